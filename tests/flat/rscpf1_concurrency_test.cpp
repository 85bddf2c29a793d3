// The F1 filter from many threads: first use started by eight threads at
// once, asks running while a code page and a pair are stopped; every answer
// is the one before or the one after the stop, never a half-changed row.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "flat/rscpf1.h"

namespace {

TEST(F1FilterConcurrency, AsksBesideStops) {
  constexpr int kThreads = 8;
  std::latch start(kThreads + 1);
  std::atomic<bool> stopped{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < kThreads; ++i)
    askers.emplace_back([&] {
      start.arrive_and_wait();
      for (int n = 0; n < 20000; ++n) {
        const bool after = stopped.load();
        const unsigned char *map = nullptr;
        const char *text = nullptr;
        const int pair = rscpfacc2_ask_codeconv("1404", "1401", &map, &text, 1);
        if (!(pair == RSCPF1_TABLE && map != nullptr && text != nullptr) && pair != RSCPF1_NOT_SURE)
          bad.fetch_add(1);
        const int page = rscpfacc2_ask_codeconv("1504", "1500", nullptr, nullptr, 1);
        if (page != RSCPF1_TABLE && page != RSCPF1_SRC_STOPPED) bad.fetch_add(1);
        if (rscpfacc2_ask_codeconv("1100", "0120", nullptr, nullptr, 1) != RSCPF1_TABLE)
          bad.fetch_add(1);
        if (after && pair != RSCPF1_NOT_SURE) bad.fetch_add(1);
      }
    });
  start.arrive_and_wait();
  rscpfsp_stop_codepage_pair("1404", "1401");
  rscpfsc_stop_codepage("1504");
  stopped.store(true);
  for (std::thread &t : askers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(rscpfacc2_ask_codeconv("1404", "1401", nullptr, nullptr, 1), RSCPF1_NOT_SURE);
  EXPECT_EQ(rscpfac_ask_codepage("1504", nullptr), 2);
}

}  // namespace
