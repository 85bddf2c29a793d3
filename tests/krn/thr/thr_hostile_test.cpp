// Thread-list entries under a hostile reading: an id the platform hands out
// again after its thread ended.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/krn/thr/thrfix.h"

#ifndef _WIN32

namespace {

std::atomic<bool> g_detached_ran{false};
void *MarkRan(void *) {
  g_detached_ran.store(true);
  g_detached_ran.notify_all();
  return nullptr;
}

std::atomic<bool> g_go{false};
void *WaitForGo(void *arg) {
  g_go.wait(false);
  return arg;
}

using ThrListIds = ThrThreaded;

// A detached thread stays listed after it ended, under an id that the
// platform gives to the next thread it starts. A join of that new thread
// must join it, not take the dead thread's entry for its own.
TEST_F(ThrListIds, JoinOfANewThreadIsNotAnsweredByAnEndedDetachedThread) {
  THR_ATTR attr{};
  attr.detachState = THR_DETACHED;
  THR_ID dead = THR_ID_NONE;
  ASSERT_EQ(ThrCreate2(&attr, MarkRan, nullptr, &dead, nullptr, nullptr), THR_ERR_OK);
  g_detached_ran.wait(false);

  // Keep every thread started until one carries the ended thread's id, so
  // that only the ended thread's stack is free to be taken again.
  g_go.store(false);
  std::vector<THR_ID> started;
  THR_ID reused = THR_ID_NONE;
  for (int i = 0; i < 200 && reused == THR_ID_NONE; ++i) {
    THR_ID id = THR_ID_NONE;
    ASSERT_EQ(ThrCreate(WaitForGo, nullptr, &id), THR_ERR_OK);
    if (ThrIdEqual(id, dead))
      reused = id;
    else
      started.push_back(id);
    std::this_thread::yield();
  }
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
