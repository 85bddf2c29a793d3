// The repository unpacks its mapping rows once, on the first call from any
// thread; threads that start at once all see the same finished rows, and
// each keeps its own iteration cursor.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/repository/rscpf5.h"

namespace {

TEST(F5Concurrency, FirstUseFromEightThreadsUnpacksOnceAndIterationsStayApart) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<int> sj1(8), listed(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      const F5MappingSeg *m = rscpf5m__mapping(rscpf5gsr_get_f5_segment_raw("SJ1  "));
      int section = 0;
      for (uint32_t i = 0; m != nullptr && i < m->count[F5_SPT2]; ++i)
        if (std::memcmp(m->rows[F5_SPT2] + 8 * i, "\xa7\x00\x00\x81\x98", 5) == 0) ++section;
      sj1[t] = m != nullptr ? static_cast<int>(m->count[F5_SPT2]) + 10000 * section : -1;
      rscpf5f1_get_codepage();
      int n = 0;
      while (rscpf5f2_get_codepage() != nullptr) ++n;
      listed[t] = n;
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(sj1[t], 4973 + 10000) << t;
    EXPECT_EQ(listed[t], 396) << t;
  }
}

}  // namespace
