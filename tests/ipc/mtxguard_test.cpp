// The record guard between threads (ThreadSanitizer sees its ordering):
// a plain counter updated only under the guard ends exact, also when
// holders are slow enough that waiters go to sleep on the futex.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "ipc/mtxint.h"

namespace {

TEST(MtxGuard, ThreadsCountExactly) {
  constexpr int kThreads = 8, kRounds = 20000;
  uint32_t guard = 0;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(MTX_OK, MtxIGuardTake(&guard));
        long v = counter;
        // Now and then a holder gives its core away, so that waiters mark
        // the word and sleep, and the release has to wake them.
        if ((i + t) % 512 == 0) sched_yield();
        counter = v + 1;
        ASSERT_EQ(MTX_OK, MtxIGuardRelease(&guard));
      }
    });
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
  EXPECT_EQ(0u, guard);
}

}  // namespace
