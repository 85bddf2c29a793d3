#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "krn/fi/fi.h"

// Each thread formats its own block and opens indexes on it; the process-wide
// descriptor table is shared and must hand each descriptor out once.
TEST(FiThreads, OpeningIndexesConcurrently) {
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> ts;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([t, &failures] {
      std::vector<uint64_t> mem(FiGetAdmSize(8, 16, 4, 0) / 8 + 1);
      FI_AREA *a = nullptr;
      if (FiInit(mem.data(), "T", 0, 8, 16, 4, '*', '-', &a) != FI_OK) failures[t]++;
      for (int r = 0; r < kRounds; r++) {
        FI_IDX_DESC *d[4] = {};
        for (int k = 0; k < 4; k++)
          if (FiOpenIndex(a, k, 0, nullptr, 4, &d[k]) != FI_OK) failures[t]++;
        for (int k = 0; k < 4; k++)
          if (!d[k] || d[k]->area != a || d[k]->keyId != k || FiCloseIndex(d[k]) != FI_OK)
            failures[t]++;
      }
    });
  }
  for (auto &th : ts) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}
