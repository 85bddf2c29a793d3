// The conversation table under many threads: taking, finding and freeing
// while another thread grows the table and a trace switch walks it; racing
// first calls of the set-up. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpic_tab_testutil.h"
#include "tests/include/uctest.h"

namespace {

// Besides the load, this fixes the bound checked on the table's peak: a worker holds at most two
// slots at once, the kept one and the new one, so 16 threads hold at most 32.
constexpr int kThreads = 16;

TEST(CpicTabConc, TakeFindFreeWhileTheTableGrows) {
  FreshCpicLayer();
  // 24 slots are fewer than the 32 the workers can hold together, so a take may find the table
  // full until the grower has added room.
  ASSERT_EQ(ZOR_CMMAXCONV(24), CM_OK);
  constexpr int kRounds = 300;
  // The workers plus the grower and the trace switcher. The count must equal the number of threads
  // that arrive, or they all wait forever.
  std::latch start(kThreads + 2);
  std::atomic<int> working{kThreads};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      CONV_PROTO *kept = nullptr;  // held across rounds, so across growths
      int keptSlot = -1;
      char keptId[CPIC_CONV_ID_LEN];
      for (int round = 0; round < kRounds; ++round) {
        int slot = -1;
        const int rc = STIGetNewConv(cU("conc"), &slot);
        if (rc != CM_OK) {
          if (rc != CM_PRODUCT_SPECIFIC_ERROR) ++failures;
          continue;  // full: the grower makes room
        }
        CONV_PROTO *entry = STIConvAt(slot);
        char id[CPIC_CONV_ID_LEN + 1];
        // The id fills exactly eight characters, for example "T05R0123", and the ninth byte takes
        // the terminator. The thread number keeps ids of different threads apart.
        snprintf(id, sizeof id, "T%02dR%04d", t, round % 10000);
        entry->gw_conv_id.Store(id);
        entry->ext_conv_id.Store(id);
        if (STISearchConv(id, 0, 0) != entry) ++failures;
        if (kept != nullptr) {
          // Found again, at the same place, after whatever grew meanwhile.
          if (STISearchConv(keptId, 0, 0) != kept || STIConvAt(keptSlot) != kept) ++failures;
          STIInitConvProto(kept, 1);
        }
        // The previous entry is freed by now, so the thread is back to one held slot.
        kept = entry;
        keptSlot = slot;
        memcpy(keptId, id, CPIC_CONV_ID_LEN);
      }
      // Frees the entry left from the last successful round; without this the current count would
      // not end at 0.
      if (kept != nullptr) STIInitConvProto(kept, 1);
      // Counted down only after the last free, since the grower and the trace switcher run until
      // this reaches 0.
      --working;
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int size = 25; working > 0 && size < 2000; ++size)
      if (ZOR_CMMAXCONV(size) != CM_OK) ++failures;
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    while (working > 0) {
      // Scoped to one pass, so the trace lock is released before the next walk.
      DpTrcEntry lock;
      STIChangeTraceLevelAll();
    }
  });
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures, 0);
  int cur = -1, peak = -1, max = -1;
  ZOR_CMGETCONVINFO(&cur, &peak, &max);
  EXPECT_EQ(cur, 0);
  EXPECT_LE(peak, 2 * kThreads);
  // Only a lower bound: the workers may finish before the grower has made its first call.
  EXPECT_GE(max, 24);
  CpicProExit();
}

// Each thread's last slot is its own: after one scan, each finds its own
// conversation again without one.
TEST(CpicTabConc, EachThreadFindsItsOwnWithoutAScan) {
  FreshCpicLayer();
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  FILE *trace = tmpfile();
  ASSERT_EQ(ZOR_CMSETTRACEPTR(trace, nullptr, 3), CM_OK);
  std::latch taken(2);
  std::atomic<int> failures{0};
  auto body = [&](const char *mine, const char *other) {
    CONV_PROTO *own = TakeConv(Id(mine));
    CONV_PROTO *second = TakeConv(Id(other));  // the last slot is this one now
    // Both threads have taken both their slots before either searches.
    taken.arrive_and_wait();
    if (STISearchConv(Id(mine).b, 0, 0) != own) ++failures;  // a scan
    for (int i = 0; i < 3; ++i)
      if (STISearchConv(Id(mine).b, 0, 0) != own) ++failures;  // the last slot
    // The scan above must have moved the thread's last slot from the second entry back to its own.
    if (STIGetGlob()->last_slot != own->conv_idx) ++failures;
    (void)second;
  };
  std::thread a(body, "AAAAAAAA", "AAAAAAA2"), b(body, "BBBBBBBB", "BBBBBBB2");
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  ZOR_CMCLOSETRACEFILE(cU("test"));
  std::istringstream lines(TraceFileText(trace));
  int scans = 0, direct = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("STISearchConv: found conv after search") != std::string::npos) ++scans;
    if (line.find("STISearchConv: found conv without search") != std::string::npos) ++direct;
  }
  fclose(trace);
  // One scan in each of two threads, then three direct finds in each, which makes 6.
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(direct, 6);
  CpicProExit();
}

TEST(CpicTabConc, RacingFirstCallsSetUpOnce) {
  FreshCpicLayer();
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  std::latch start(kThreads);
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      int rc = -1;
      // Each thread writes only its own element, so the vector needs no lock; it is read after the
      // joins.
      results[static_cast<size_t>(t)] = STInitGlobals(&rc, 0, trace, 2);
    });
  for (std::thread &th : threads) th.join();
  for (int r : results) EXPECT_EQ(r, CM_OK);
  std::istringstream lines(TraceFileText(trace));
  int setUps = 0, tables = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("STInitGlobals: ok") != std::string::npos) ++setUps;
    if (line.find("STInitGlobals: cpic_max_conv=") != std::string::npos) ++tables;
  }
  fclose(trace);
  // All 16 calls return CM_OK, yet only one may write the set-up's lines.
  EXPECT_EQ(setUps, 1);
  EXPECT_EQ(tables, 1);
  EXPECT_EQ(cpic_max_conv, CPIC_DEFAULT_MAX_CONV);
  CpicProExit();
}

}  // namespace
