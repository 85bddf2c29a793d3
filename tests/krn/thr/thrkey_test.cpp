// Thread keys: creation on first use, the key list, deletion, and the
// destructor that the platform runs when a thread ends.
#include <atomic>
#include <future>
#include <new>
#include <thread>

#include "tests/krn/thr/thrfix.h"

namespace {

std::atomic<int> g_first{0}, g_second{0};
void FirstDtor(void *) { ++g_first; }
void SecondDtor(void *) { ++g_second; }

// Runs fn on a fresh thread and waits until it ended (destructors included).
template <class F>
void OnThread(F fn) {
  std::thread t(fn);
  t.join();
}

class ThrKeys : public ThrThreaded {
 protected:
  void TearDown() override {
    for (THR_KEY *k : {&a, &b})
      if (*k != THR_KEY_NONE) ThrKeyDel(k);
    ThrThreaded::TearDown();
  }
  THR_KEY a = THR_KEY_NONE;
  THR_KEY b = THR_KEY_NONE;
};

}  // namespace

TEST_F(ThrKeys, SecondGetKeepsTheFirstDestructor) {
  g_first = g_second = 0;
  ASSERT_EQ(ThrKeyGet(&a, FirstDtor), THR_ERR_OK);
  THR_KEY created = a;
  EXPECT_TRUE(ThrIKeyListed(a));
  EXPECT_EQ(ThrKeyGet(&a, SecondDtor), THR_ERR_EXISTS);
  EXPECT_EQ(a, created);
  OnThread([&] { EXPECT_EQ(ThrKeyVarSet(&a, &a), THR_ERR_OK); });
  EXPECT_EQ(g_first, 1);
  EXPECT_EQ(g_second, 0);
}

#ifndef _WIN32
TEST_F(ThrKeys, DestructorRunsOnlyForThreadsWithAValue) {
  g_first = 0;
  ASSERT_EQ(ThrKeyGet(&a, FirstDtor), THR_ERR_OK);
  OnThread([] {});
  OnThread([&] { EXPECT_EQ(ThrKeyVarGet(&a), nullptr); });
  EXPECT_EQ(g_first, 0);
  OnThread([&] {
    ThrKeyVarSet(&a, &a);
    ThrKeyVarSet(&a, nullptr);
  });
  EXPECT_EQ(g_first, 0) << "a value set back to null is not destroyed";
}
#else
// Windows runs no destructors of its own: the library runs every key's
// destructor at each thread's end, with null where the thread set nothing,
// and clears the slot first.
void *g_seen = &g_first;
void RecordDtor(void *value) {
  ++g_first;
  g_seen = value;
}

TEST_F(ThrKeys, DestructorRunsForEveryEndingThreadEvenWithNull) {
  g_first = 0;
  ASSERT_EQ(ThrKeyGet(&a, RecordDtor), THR_ERR_OK);
  OnThread([] {});
  EXPECT_EQ(g_first, 1);
  EXPECT_EQ(g_seen, nullptr);
  OnThread([&] { EXPECT_EQ(ThrKeyVarSet(&a, &b), THR_ERR_OK); });
  EXPECT_EQ(g_first, 2);
  EXPECT_EQ(g_seen, &b);
}

// A destructor may itself create and delete keys: it runs after the key
// list's lock is released.
THR_KEY g_inner = THR_KEY_NONE;
void KeyTouchingDtor(void *) {
  ++g_first;
  if (ThrKeyGet(&g_inner, nullptr) == THR_ERR_OK) ThrKeyDel(&g_inner);
}

TEST_F(ThrKeys, DestructorThatTouchesKeysDoesNotDeadlock) {
  g_first = 0;
  ASSERT_EQ(ThrKeyGet(&a, KeyTouchingDtor), THR_ERR_OK);
  OnThread([&] { ThrKeyVarSet(&a, &a); });
  EXPECT_EQ(g_first, 1);
  EXPECT_EQ(g_inner, THR_KEY_NONE);
}
#endif

#ifdef _WIN32
// Out of memory for the key's node: 7, and the key stays in the variable,
// usable but unlisted, so the next get replaces it by a listed one.
namespace {
thread_local int t_failNothrowNew = 0;  // the next n nothrow allocations fail
}  // namespace

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  if (t_failNothrowNew > 0) {
    --t_failNothrowNew;
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

TEST_F(ThrKeys, NoMemoryForTheNodeKeepsTheKeyUnlisted) {
  for (int fail : {1, 2}) {  // the platform's node, then the list's
    SCOPED_TRACE(fail);
    t_failNothrowNew = fail;
    EXPECT_EQ(ThrKeyGet(&a, FirstDtor), THR_ERR_NO_MEMORY);
    t_failNothrowNew = 0;
    ASSERT_NE(a, THR_KEY_NONE);
    EXPECT_FALSE(ThrIKeyListed(a));
    EXPECT_EQ(ThrKeyVarSet(&a, &a), THR_ERR_OK);
    EXPECT_EQ(ThrKeyVarGet(&a), &a);
    EXPECT_EQ(ThrKeyVarSet(&a, nullptr), THR_ERR_OK);
    const THR_KEY unlisted = a;
    EXPECT_EQ(ThrKeyGet(&a, FirstDtor), THR_ERR_OK);
    EXPECT_NE(a, unlisted);
    EXPECT_TRUE(ThrIKeyListed(a));
    EXPECT_EQ(ThrKeyDel(&a), THR_ERR_OK);
    THR_KEY old = unlisted;
    EXPECT_EQ(ThrKeyDel(&old), THR_ERR_OK);  // gives the index back
  }
}
#endif

TEST_F(ThrKeys, StaleVariableGetsANewKey) {
  a = 100000;  // beyond every platform key: listed nowhere
  EXPECT_EQ(ThrKeyGet(&a, nullptr), THR_ERR_OK);
  EXPECT_NE(a, 100000u);
  EXPECT_NE(a, THR_KEY_NONE);
  EXPECT_TRUE(ThrIKeyListed(a));
}

TEST_F(ThrKeys, LazyCreationWithoutDestructor) {
  g_first = 0;
  EXPECT_EQ(ThrKeyVarGet(&a), nullptr);
  ASSERT_NE(a, THR_KEY_NONE);
  EXPECT_TRUE(ThrIKeyListed(a));
  EXPECT_EQ(ThrKeyGet(&a, FirstDtor), THR_ERR_EXISTS) << "too late for a destructor";
  OnThread([&] { ThrKeyVarSet(&a, &a); });
  EXPECT_EQ(g_first, 0);

  EXPECT_EQ(ThrKeyVarSet(&b, &b), THR_ERR_OK);
  ASSERT_NE(b, THR_KEY_NONE);
  EXPECT_EQ(ThrKeyVarGet(&b), &b);
}

TEST_F(ThrKeys, ValuesArePerThread) {
  int mine = 1, theirs = 2;
  ASSERT_EQ(ThrKeyVarSet(&a, &mine), THR_ERR_OK);
  OnThread([&] {
    EXPECT_EQ(ThrKeyVarGet(&a), nullptr);
    ThrKeyVarSet(&a, &theirs);
    EXPECT_EQ(ThrKeyVarGet(&a), &theirs);
  });
  EXPECT_EQ(ThrKeyVarGet(&a), &mine);
}

TEST_F(ThrKeys, DeleteAndTheListOrder) {
  EXPECT_EQ(ThrKeyDel(&a), THR_ERR_INVALID_PARAM) << "never created";
  ASSERT_EQ(ThrKeyGet(&a, nullptr), THR_ERR_OK);
  ASSERT_EQ(ThrKeyGet(&b, nullptr), THR_ERR_OK);
  THR_KEY snap[2];
  size_t before = ThrIKeyListSize();
  ASSERT_EQ(ThrIKeyListSnapshot(snap, 2), 2u);
  EXPECT_EQ(snap[0], b) << "newest first";
  EXPECT_EQ(snap[1], a);

  THR_KEY olda = a;
  EXPECT_EQ(ThrKeyDel(&a), THR_ERR_OK);
  EXPECT_EQ(a, THR_KEY_NONE);
  EXPECT_FALSE(ThrIKeyListed(olda));
  EXPECT_TRUE(ThrIKeyListed(b));
  EXPECT_EQ(ThrIKeyListSize(), before - 1);
  EXPECT_EQ(ThrKeyDel(&a), THR_ERR_INVALID_PARAM);
}

// Library unload: no key may stay with the platform, or it would call a
// destructor of unmapped code for a thread that ends later with a value.
TEST_F(ThrKeys, ProcExitDeletesEveryListedKey) {
  g_first = 0;
  ASSERT_EQ(ThrKeyGet(&a, FirstDtor), THR_ERR_OK);
  ASSERT_EQ(ThrKeyVarSet(&b, &b), THR_ERR_OK);  // made lazily, in the list too
  std::promise<void> set, gone;
  std::thread holder([&] {
    ThrKeyVarSet(&a, &a);
    set.set_value();
    gone.get_future().wait();
  });
  set.get_future().wait();
  ThrProcExit();
  EXPECT_EQ(ThrIKeyListSize(), 0u);
  EXPECT_EQ(a, THR_KEY_NONE);
  EXPECT_EQ(b, THR_KEY_NONE);
  gone.set_value();
  holder.join();
  EXPECT_EQ(g_first, 0) << "the destructor of a deleted key ran";

  // The next use makes the key afresh, with its destructor.
  ASSERT_EQ(ThrKeyGet(&a, FirstDtor), THR_ERR_OK);
  EXPECT_EQ(ThrKeyVarGet(&a), nullptr);
  OnThread([&] { ThrKeyVarSet(&a, &a); });
  EXPECT_EQ(g_first, 1);
}

// Keys may be made before ThrProcInit (library load) and stay good after.
TEST_F(ThrNotSetUp, KeysWorkInEveryState) {
  THR_KEY k = THR_KEY_NONE;
  int v = 7;
  ASSERT_EQ(ThrKeyGet(&k, nullptr), THR_ERR_OK);
  ASSERT_EQ(ThrKeyVarSet(&k, &v), THR_ERR_OK);
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  EXPECT_EQ(ThrKeyVarGet(&k), &v);
  EXPECT_EQ(ThrKeyGet(&k, nullptr), THR_ERR_EXISTS);
  EXPECT_EQ(ThrKeyDel(&k), THR_ERR_OK);
}
