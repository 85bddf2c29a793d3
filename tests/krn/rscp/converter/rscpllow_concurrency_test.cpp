// The prepared UTF-8 converters under eight threads whose users hold
// different code pages: preparation and conversion race on the shared
// records, and every conversion still gives the text of one of the two
// pages, never a mixture or a torn object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/converter/rscpcone.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/converter/rscpllow.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"

namespace {

thread_local const char *t_page = "1100";

int ThreadPage(ZOR_UC *cp) {
  std::memcpy(cp, t_page, 4);
  return 0;
}

TEST(Utf8StringConcurrency, PreparedRecordsUnderEightThreads) {
  rscpSetHook_GetUserUsingCodePage(ThreadPage);
  const std::string in = "\xC3\xA9\xE2\x82\xAC";  // e-acute, euro sign
  const std::string as1100 = "\xE9#", as1160 = "\xE9\x80";
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      t_page = (t % 2 == 0) ? "1100" : "1160";
      for (int n = 0; n < 200; ++n) {
        if (Utf8nToUcn_3prep() != 0 || Utf8nToUcn_2prep() != 0) ++bad;
        char out[8];
        ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(out);
        const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(in.data());
        if (Utf8nToUcn_3(&o, o + 8, &i, i + in.size()) != 0) ++bad;
        const std::string got(out, reinterpret_cast<char *>(o) - out);
        if (got != as1100 && got != as1160) ++bad;
        // The string form runs on an object of its own: always its page.
        char s[8];
        if (Utf8sToUcs(s, 8, nullptr, in.c_str()) != 0 ||
            std::string(s) != (t % 2 == 0 ? as1100 : as1160))
          ++bad;
      }
    });
  }
  for (auto &th : threads) th.join();
  rscpSetHook_GetUserUsingCodePage(nullptr);
  EXPECT_EQ(bad.load(), 0);
}

// The unit-wise conversions look sides without a known blank up under the
// cache semaphore while another thread invalidates every table again and
// again: each call finds its object stale or its side gone, looks it up
// again and still converts its character.
TEST(OneCharConcurrency, BlanksLookedUpWhileTablesAreInvalidated) {
  rscpSetHook_rstr_sleep(rscptest::NoSleep);
  struct Job {
    const char *from, *to;
    bool oneChar;
    std::string in, want;
  };
  // One pair: every page loaded costs more than all the calls.
  const Job jobs[] = {
      {"1100", "4110", true, "\xE9", "\xC3\xA9"},
      {"1100", "4110", false, "a\xE9", "a\xC3\xA9"},
  };
  // Each invalidation makes the next call rebuild the cache and load its
  // pages again: one to two seconds under ThreadSanitizer. The disturber spreads a
  // few over the calls (by the calls done, not by time).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kCalls = 10, kInvalidations = 1;
#else
  constexpr int kCalls = 40, kInvalidations = 6;
#endif
  std::atomic<int> bad{0}, calls{0}, invalidations{0};
  std::thread disturber([&] {
    for (int i = 1; i <= kInvalidations; ++i) {
      while (calls.load() < i * 6 * kCalls / (kInvalidations + 1)) std::this_thread::yield();
      if (rscpict3_invalidate_convert_tables(nullptr, nullptr, cU("test"), 4, -1) != 0) ++bad;
      ++invalidations;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const Job &j = jobs[t % 2];
      rscpCObj_t o = rscptest::Activated(j.from, j.to, 0);
      for (int n = 0; n < kCalls; ++n) {
        o.in_space = rscpSpace_t{};
        o.out_space = rscpSpace_t{};
        char out[8];
        ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(out);
        const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(j.in.data());
        const ZOR_RAW *end = ip + j.in.size();
        const int rc = j.oneChar ? rscpCConvOneChar(&o, &op, op + 8, &ip, end)
                                 : rscpCConvBaseChars(&o, &op, op + 8, &ip, end);
        if (rc != 0 || std::string(out, reinterpret_cast<char *>(op) - out) != j.want) ++bad;
        ++calls;
      }
    });
  }
  for (auto &th : threads) th.join();
  disturber.join();
  rscpSetHook_rstr_sleep(nullptr);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(invalidations.load(), kInvalidations);
}

}  // namespace
