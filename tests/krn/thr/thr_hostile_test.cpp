// Thread-list entries under a hostile reading: an id the platform hands out
// again once its thread is gone (ended detached, or joined).
#include <atomic>
#include <thread>
#include <vector>

#include "tests/krn/thr/thrfix.h"

namespace {

using ThrListIds = ThrThreaded;

// Raised by the end of a thread's own storage, which comes after the
// library has seen the thread's function end: a test that waits for it
// knows the thread is over for the library.
std::atomic<bool> g_over{false};
struct OverSignal {
  bool armed = false;
  ~OverSignal() {
    if (!armed) return;
    g_over.store(true);
    g_over.notify_all();
  }
};
thread_local OverSignal t_over;

void *ReturnWhenOver(void *) {
  t_over.armed = true;
  return nullptr;
}
void *ExitWhenOver(void *) {
  t_over.armed = true;
  ThrExit(nullptr);
}

// However a detached thread ends, and whether it was detached at its start
// or later, it is off the list once it is over: the platform may give its
// id to the next thread at once, and a call on the old id must not reach
// that thread.
TEST_F(ThrListIds, DetachedThreadIsUnlistedWhenItIsOver) {
  struct Case {
    const char *name;
    THR_FUNC func;
    bool detach_at_start;
  };
  const Case cases[] = {
      {"returns, detached at start", ReturnWhenOver, true},
      {"exits, detached at start", ExitWhenOver, true},
      {"returns, detached after its end", ReturnWhenOver, false},
      {"exits, detached after its end", ExitWhenOver, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_over.store(false);
    THR_ATTR attr{};
    attr.detachState = c.detach_at_start ? THR_DETACHED : THR_JOINABLE;
    THR_ID id = THR_ID_NONE;
    ASSERT_EQ(ThrCreate2(&attr, c.func, nullptr, &id, nullptr, nullptr), THR_ERR_OK);
    g_over.wait(false);
    if (!c.detach_at_start) {
      EXPECT_TRUE(ThrIListed(id)) << "a joinable thread stays listed for its join";
      EXPECT_EQ(ThrDetach(id), THR_ERR_OK);
    }
    EXPECT_FALSE(ThrIListed(id));
    EXPECT_EQ(ThrIListSize(), 1u);
    EXPECT_EQ(ThrWait(id, nullptr), THR_ERR_INVALID_ID);
  }
}

}  // namespace

#ifndef _WIN32

namespace {

std::atomic<bool> g_go{false};
void *WaitForGo(void *arg) {
  g_go.wait(false);
  return arg;
}

// Starts threads that wait for g_go until one carries `id`, the id of a
// thread that is gone; keeps the others in `started`. THR_ID_NONE when the
// platform gave the id to none of them.
THR_ID StartUntilIdComesBack(THR_ID id, std::vector<THR_ID> &started) {
  for (int i = 0; i < 200; ++i) {
    THR_ID next = THR_ID_NONE;
    if (ThrCreate(WaitForGo, nullptr, &next) != THR_ERR_OK) break;
    if (ThrIdEqual(next, id)) return next;
    started.push_back(next);
    std::this_thread::yield();
  }
  return THR_ID_NONE;
}

std::vector<THR_ID> g_started;
THR_ID g_reused = THR_ID_NONE;

// A thread started by another caller between the end of a join and the
// join's taking off its entry gets the joined thread's id: the join may
// take off only its own entry, not the new thread's.
TEST_F(ThrListIds, JoinTakesOffOnlyItsOwnEntryWhenTheIdIsGivenOutAgain) {
  g_go.store(false);
  g_started.clear();
  g_reused = THR_ID_NONE;
  ThrISetJoinedHook([](THR_ID id) {
    ThrISetJoinedHook(nullptr);
    g_reused = StartUntilIdComesBack(id, g_started);
  });
  THR_ID first = THR_ID_NONE;
  ASSERT_EQ(ThrCreate([](void *a) -> void * { return a; }, nullptr, &first), THR_ERR_OK);
  EXPECT_EQ(ThrWait(first, nullptr), THR_ERR_OK);
  ThrISetJoinedHook(nullptr);
  g_go.store(true);
  g_go.notify_all();
  for (THR_ID id : g_started) EXPECT_EQ(ThrWait(id, nullptr), THR_ERR_OK);
  if (g_reused == THR_ID_NONE) GTEST_SKIP() << "the platform gave no id out again";
  EXPECT_TRUE(ThrIListed(g_reused));
  void *value = reinterpret_cast<void *>(1);
  EXPECT_EQ(ThrWait(g_reused, &value), THR_ERR_OK);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(ThrIListSize(), 1u);
}

std::atomic<bool> g_detached_ran{false};
void *MarkRan(void *) {
  g_detached_ran.store(true);
  g_detached_ran.notify_all();
  return nullptr;
}

// glibc gives an ended detached thread's id to the next thread with the
// same stack size. A join of that new thread must join it, not take the
// dead thread's entry for its own.
TEST_F(ThrListIds, JoinOfANewThreadIsNotAnsweredByAnEndedDetachedThread) {
  THR_ATTR attr{};
  attr.detachState = THR_DETACHED;
  THR_ID dead = THR_ID_NONE;
  g_detached_ran.store(false);
  ASSERT_EQ(ThrCreate2(&attr, MarkRan, nullptr, &dead, nullptr, nullptr), THR_ERR_OK);
  g_detached_ran.wait(false);

  // Keep every thread started until one carries the ended thread's id, so
  // that only the ended thread's stack is free to be taken again.
  g_go.store(false);
  std::vector<THR_ID> started;
  const THR_ID reused = StartUntilIdComesBack(dead, started);
  g_go.store(true);
  g_go.notify_all();
  for (THR_ID id : started) EXPECT_EQ(ThrWait(id, nullptr), THR_ERR_OK);
  if (reused == THR_ID_NONE) GTEST_SKIP() << "the platform gave no id out again";

  void *value = reinterpret_cast<void *>(1);
  EXPECT_EQ(ThrWait(reused, &value), THR_ERR_OK);
  EXPECT_EQ(value, nullptr);
  if (ThrIListed(reused)) (void)ThrWait(reused, nullptr);
}

}  // namespace

#endif
