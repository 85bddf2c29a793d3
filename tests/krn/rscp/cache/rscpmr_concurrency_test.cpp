// The conversion cache under threads: one start for many racing starts, and
// readers that stay correct while another thread invalidates and rebuilds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "krn/rscp/cache/rscpmq.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "zoruc.h"

using namespace rscptest;

namespace {

std::atomic<int> allocations{0};
int CountingAllocate(void **block, int *flag, int *attached, const ZOR_UC **allocator, size_t size,
                     int location, int n1, int n2) {
  allocations.fetch_add(1);
  return rscph_AllocateCCCC(block, flag, attached, allocator, size, location, n1, n2);
}

// Waits until all n threads arrived (no sleeping: they spin on the count).
void Arrive(std::atomic<int> &count, int n) {
  count.fetch_add(1);
  while (count.load() < n) std::this_thread::yield();
}

TEST(CacheThreads, RacingLazyStartsBuildOneBlock) {
  rscpf_finish(-1);
  rscpSetHook_AllocateCCCC(CountingAllocate);
  rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
  allocations = 0;
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      Arrive(ready, kThreads);
      results[i] = rscpi_init_just_in_case(cU("racer"));
    });
  for (std::thread &t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_EQ(allocations.load(), 1);
  EXPECT_EQ(h_ccc_state.load(), CCC_initialized);
  EXPECT_EQ(rscpmpGet()->attaches, 1u);
  rscpf_finish(-1);
  rscpSetHook_AllocateCCCC(nullptr);
  rscpSetHook_rstr_sleep(nullptr);
}

TEST(CacheThreads, ReadersStayCorrectWhileTheCacheIsRebuilt) {
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
  // A small block: each of the rebuilds below zeroes and fills it anew
  // (the default block cost 8 s for them under wine).
  Params()["rsts/ccc/cachesize"] = "1000000";
  rscpSetHook_zorgparam(ParamHook);
  ASSERT_EQ(rscpi_init(-1), 0);
  // The process code page stands for the database's (no TCPDB.DAT).
  const UcString dbCpUc(rscpmpGet()->db_codepages[0], 4);
  constexpr int kReaders = 4, kRebuilds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> ready{0};
  std::atomic<long> reads{0}, bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      Arrive(ready, kReaders + 1);
      while (!done.load()) {
        {
          // What a conversion does: one section over a block it may hold
          // while the block is replaced.
          rscpCCCReader reader;
          const rscpCCC_t *ccc = reader.get();
          if (ccc == nullptr || ccc->noof_char_codes != 396 ||
              memcmpUc(ccc->eyecatcher, cU(">>RSCPCCC<<"), 11) != 0) {
            ++bad;
          } else {
            const rscpLookupRow_t *rows = Rows(ccc);
            for (int k = 1; k < ccc->noof_char_codes; ++k)
              if (memcmpUc(rows[k - 1].codepage, rows[k].codepage, 4) >= 0) ++bad;
            if (memcmpUc(ccc->db_codepages[0], dbCpUc.c_str(), 4) != 0) ++bad;
          }
        }
        // And a query with its own version check now and then.
        if (i == 0 && rscpcpa_codepage_allowed(dbCpUc.c_str(), nullptr, -1) != 0) ++bad;
        ++reads;
      }
    });
  Arrive(ready, kReaders + 1);
  for (int i = 0; i < kRebuilds; ++i) {
    ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, cU("loop"), 4, -1), 0);
    ASSERT_EQ(rscpnr__need_reorg(0, -1), 0);
  }
  done = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(rscprc__reclaim_blocks(), 0) << "every replaced block freed";
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep(nullptr);
  rscpSetHook_zorgparam(nullptr);
  Params().clear();
}

// A conversion that runs longer than the wait before the old tables are
// cleared (a long text on a slow thread): the rebuild's wait passes while
// the section is still open, yet the block the section holds is freed only
// after the section ends; the section reads all of it meanwhile (under
// ASan a read of a freed block would report).
std::atomic<int> releases{0};
std::atomic<void *> released{nullptr};
int CountingRelease(void *block, int location, int *destroyed) {
  released.store(block);
  releases.fetch_add(1);
  return rscph_ReleaseCCCC(block, location, destroyed);
}

TEST(CacheThreads, ASectionLongerThanTheClearingWaitKeepsItsBlock) {
  rscpf_finish(-1);
  std::atomic<int> waits{0};
  static std::atomic<int> *waitCount;
  waitCount = &waits;
  // The wait before clearing passes at once: the section below outlasts it.
  rscpSetHook_rstr_sleep([](unsigned) {
    waitCount->fetch_add(1);
    return 0u;
  });
  Params()["rsts/ccc/cachesize"] = "1000000";
  rscpSetHook_zorgparam(ParamHook);
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpSetHook_ReleaseCCCC(CountingRelease);
  releases = 0;
  std::atomic<const rscpCCC_t *> held{nullptr};
  std::atomic<bool> rebuilt{false};
  long bad = -1;
  std::thread slow([&] {
    rscpCCCReader reader;
    const rscpCCC_t *ccc = reader.get();
    held = ccc;
    while (!rebuilt.load()) std::this_thread::yield();
    // The whole block, after the rebuild replaced it.
    long wrong = ccc == nullptr || ccc->noof_char_codes != 396 ||
                 memcmpUc(ccc->eyecatcher, cU(">>RSCPCCC<<"), 11) != 0;
    if (wrong == 0) {
      const rscpLookupRow_t *rows = Rows(ccc);
      for (int k = 1; k < ccc->noof_char_codes; ++k)
        if (memcmpUc(rows[k - 1].codepage, rows[k].codepage, 4) >= 0) ++wrong;
      const auto *bytes = reinterpret_cast<const volatile unsigned char *>(ccc);
      unsigned sum = 0;
      for (uint32_t i = 0; i < ccc->length; ++i) sum += bytes[i];
      (void)sum;
    }
    bad = wrong;
  });
  while (held.load() == nullptr) std::this_thread::yield();
  const rscpCCC_t *old = held.load();
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, cU("slow"), 4, -1), 0);
  ASSERT_EQ(rscpnr__need_reorg(0, -1), 0);
  EXPECT_GE(waits.load(), 1) << "the rebuild waited before clearing";
  EXPECT_NE(rscpmpGet(), old) << "a new block is published";
  EXPECT_EQ(releases.load(), 0) << "the held block is not freed while its section is open";
  rebuilt = true;
  slow.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(rscprc__reclaim_blocks(), 0);
  EXPECT_EQ(releases.load(), 1) << "freed once its section ended";
  EXPECT_EQ(released.load(), static_cast<const void *>(old));
  rscpf_finish(-1);
  rscpSetHook_ReleaseCCCC(nullptr);
  rscpSetHook_rstr_sleep(nullptr);
  rscpSetHook_zorgparam(nullptr);
  Params().clear();
}

}  // namespace
