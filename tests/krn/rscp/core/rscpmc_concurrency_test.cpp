// The cache's object ids and the thread memories under concurrent threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "krn/rscp/core/rscpnm.h"
#include "tests/krn/rscp/rscp_block.h"

namespace {

// Eight threads at a time work on the converter's shared and per-thread state. The tests check
// that object ids are handed out once, that pending counters reach the cache block without loss,
// that error records and method names do not leak between threads, and that thread memories can be
// released. Results are compared after the joins, except for the per-thread records, which only
// their own thread can read.
TEST(RscpConcurrency, ObjectIdsFromEightThreadsAreUnique) {
  TestBlock ccc;
  constexpr int kThreads = 8, kEach = 500;
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      rscpThrMem_t *mem = rscpgtm__get_thread_mem();
      // A start barrier: no thread asks for an id until all eight have their memory, which makes
      // the calls really overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        mem->pendingLookups += 1;  // flushed under the locks by every call
        uint64_t id = 0;
        ASSERT_EQ(rscpGetNewICUObjectID(&id), 0);
        ids[t].push_back(id);
      }
    });
  for (std::thread &t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto &v : ids) {
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.rbegin(), static_cast<uint64_t>(kThreads * kEach));
  EXPECT_EQ(ccc->ICUObjID, static_cast<uint64_t>(kThreads * kEach));
  // One pending lookup per call gives 8 * 500 = 4000; a lost flush would make it smaller.
  EXPECT_EQ(ccc->lookups, static_cast<uint32_t>(kThreads * kEach));
}

TEST(RscpConcurrency, ErrorRecordsAndNamesStayWithTheirThread) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        rscpe__error(RSCPENOCONV, 'C', RSCP_EXPECT_ALL, "@(#) x.c#1", t, i, "t", "K", nullptr, 0,
                     nullptr, 0);
        ASSERT_EQ(rscple_last_error()->entry[0].location, t);
        ASSERT_EQ(rscpnm__name_method(1000 + t), "unknown(" + std::to_string(1000 + t) + ")");
      }
    });
  for (std::thread &t : threads) t.join();
  // 8 * 200 = 1600 calls come from here; the counter is not reset first, so earlier calls may add
  // to it.
  EXPECT_GE(rscpe_callcnt.load(), 1600);
}

// Under AddressSanitizer a memory left behind by an ended thread or by the
// unload would be reported as a leak when this program ends.
TEST(RscpConcurrency, ThreadMemoriesAreFreedByTheKeyAndAtUnload) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] { rscpgtm__get_thread_mem()->pendingLookups = 1; });
  for (std::thread &t : threads) t.join();
  // Gives the main thread a memory too, so the unload has one of a living thread to deal with.
  rscpgtm__get_thread_mem();
  EXPECT_EQ(rscp_rfcpro_exit(), 0u);
}

}  // namespace
