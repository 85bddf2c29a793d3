// Eight threads create, use and delete handles of one table at once: every
// handle is handed out to one thread at a time and every slot comes back.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"

namespace {

TEST(MsTableConc, EightThreadsCreateAndDelete) {
  constexpr int kThreads = 8;
  constexpr int kSlots = 6;  // fewer than threads: some creates meet a full table
  constexpr int kRounds = 300;
  ASSERT_EQ(MsRInit(kSlots), 0);
  std::atomic<int> owners[kSlots];
  for (auto& o : owners) o = 0;
  std::atomic<int> full{0}, bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        int h = -1;
        int rc = MsRCreateHdl(&h);
        if (rc == MSENOMEM) {
          ++full;
          continue;
        }
        if (rc != 0 || h < 0 || h >= kSlots || owners[h].exchange(t + 1) != 0) {
          ++bad;
          continue;
        }
        // The slot is this thread's: its settings are its own.
        if (MsRSetTimeS(h, t * 1000 + r) != 0) ++bad;
        int v = -1;
        if (MsRGetTimeS(h, &v) != 0 || v != t * 1000 + r) ++bad;
        owners[h] = 0;
        if (MsRDeleteHdl(&h) != 0 || h != -1) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  // Every slot is free again.
  std::vector<int> hs(kSlots);
  for (int i = 0; i < kSlots; ++i) EXPECT_EQ(MsRCreateHdl(&hs[i]), 0);
  int extra = -1;
  EXPECT_EQ(MsRCreateHdl(&extra), MSENOMEM);
}

}  // namespace
