#include "zorresult.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

ZorLasting<ZorResultStore<std::string>> gText;

const char *Hand(const char *text) {
  std::string *mine = gText.value.MineOrNull();
  if (mine == nullptr) return "no slot";
  *mine = text;
  return mine->c_str();
}

// What a thread handed out stays readable after the thread ended, until a
// later call overwrites it; two live threads never share a slot.
TEST(ZorResult, OutlivesItsThreadAndIsNeverShared) {
  const char *fromEnded = nullptr;
  std::thread([&] { fromEnded = Hand("alpha-result"); }).join();
  EXPECT_STREQ(fromEnded, "alpha-result");

  const char *mine = Hand("main-result");
  std::vector<const char *> seen(8);
  std::vector<std::string> readBack(8);
  std::vector<std::thread> live;
  std::atomic<int> ready{0};
  // The checks are made on this thread: the test framework's records are
  // not safe for other threads in every build.
  for (int i = 0; i < 8; ++i)
    live.emplace_back([&, i] {
      seen[i] = Hand(("thread-" + std::to_string(i)).c_str());
      // Every thread holds its slot until all have written theirs.
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      readBack[i] = seen[i];
    });
  for (auto &t : live) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(readBack[i], "thread-" + std::to_string(i));
  EXPECT_STREQ(mine, "main-result");
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j) EXPECT_NE(seen[i], seen[j]);
#ifndef _WIN32
  // The ended threads' slots are taken over, not made anew.
  const char *again = nullptr;
  std::thread([&] { again = Hand("later"); }).join();
  EXPECT_TRUE(again == fromEnded || std::find(seen.begin(), seen.end(), again) != seen.end());
#endif
}

// A value whose making fails while its thread says so, as a slot does when
// there is no memory for it.
thread_local bool t_failMaking = false;
struct Fragile {
  Fragile() {
    if (t_failMaking) throw std::bad_alloc();
  }
  int value = 0;
};
ZorLasting<ZorResultStore<Fragile>> gFragile;

// Without a slot to be had MineOrNull answers null, and the thread gets
// its slot at a later call that can make one; a slot it has is found again.
TEST(ZorResult, MineOrNullAnswersNullWithoutASlot) {
  Fragile *without = reinterpret_cast<Fragile *>(1), *with = nullptr, *again = nullptr;
  bool threw = false;
  std::thread([&] {
    t_failMaking = true;
    try {
      without = gFragile.value.MineOrNull();
    } catch (...) {
      threw = true;
    }
    t_failMaking = false;
    with = gFragile.value.MineOrNull();
    if (with != nullptr) with->value = 7;
    t_failMaking = true;
    again = gFragile.value.MineOrNull();  // found: nothing is made
    t_failMaking = false;
  }).join();
  EXPECT_FALSE(threw);
  EXPECT_EQ(without, nullptr);
  ASSERT_NE(with, nullptr);
  EXPECT_EQ(again, with);
  EXPECT_EQ(with->value, 7);
}

#ifndef _WIN32
// The lowest thread-key slot free in the process (the platform hands out
// the lowest free one).
pthread_key_t LowestFreeKey() {
  pthread_key_t k{};
  EXPECT_EQ(pthread_key_create(&k, nullptr), 0);
  EXPECT_EQ(pthread_key_delete(k), 0);
  return k;
}

// The unload's release: the thread key that sees thread ends goes with it
// (a destructor of an unmapped library must not stay with the platform),
// the slots are freed, and a thread that held one before starts afresh
// instead of writing into a freed slot; its later end gives back only what
// it took since.
TEST(ZorResult, ReleaseTakesTheThreadKeyAndEverySlot) {
  ZorResultStoresRelease();
  const pthread_key_t none = LowestFreeKey();
  std::promise<void> held, released;
  std::string before, after;
  const char *afterSlot = nullptr;
  std::thread holder([&] {
    before = Hand("held before");
    held.set_value();
    released.get_future().wait();
    afterSlot = Hand("held after");
    after = afterSlot;
  });
  held.get_future().wait();
  EXPECT_STREQ(Hand("main before"), "main before");
  EXPECT_NE(LowestFreeKey(), none) << "no key watches the thread ends";
  ZorResultStoresRelease();
  EXPECT_EQ(LowestFreeKey(), none) << "the release left its key";
  released.set_value();
  holder.join();
  EXPECT_EQ(before, "held before");
  EXPECT_EQ(after, "held after");
  // The holder's slot went back at its end: this thread, whose record
  // counts as empty since the release, takes it over.
  const char *again = Hand("main after");
  EXPECT_STREQ(again, "main after");
  EXPECT_EQ(again, afterSlot);
}
#endif

}  // namespace
