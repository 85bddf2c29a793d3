// Activations on many threads while another thread loads new code pages:
// every activation succeeds with the same method, and every table reachable
// from an object activated earlier stays as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_load.h"

using namespace rscptest;

namespace {

TEST(ActivationThreads, PairsWhileOtherPagesLoad) {
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
  ASSERT_EQ(rscpi_init(-1), 0);
  const char *pairs[][2] = {{"1100", "4103"}, {"4103", "1100"}, {"0120", "4110"}, {"4110", "0120"},
                            {"1160", "4103"}, {"4102", "4103"}, {"8000", "4103"}, {"4103", "8000"}};
  // One activation of each pair first: its tables and method.
  std::vector<rscpCObj_t> first;
  std::vector<std::string> in, out;
  for (const auto &p : pairs) {
    rscpCObj_t o;
    ASSERT_EQ(rscpCInit(&o, p[0], p[1], 1, 0, 0), 0);
    ASSERT_EQ(rscpCActivate(&o), 0) << p[0] << "->" << p[1];
    first.push_back(o);
    in.push_back(o.in_no != 0 ? Tree(static_cast<uint16_t>(o.in_no)) : "");
    out.push_back(o.out_no != 0 ? Out(o.out_no) : "");
  }
  const char *others[] = {"1401", "1500", "1600", "1610", "1700", "1800", "1900",
                          "0100", "0410", "0500", "8300", "8500", "8200", "4105"};
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread loader([&] {
    for (const char *cp : others) {
      rscpCObj_t o;
      rscpCInit(&o, cp, "4103", 1, 0, 0);
      rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try);
      if (rscpCActivate(&o) != 0) failures.fetch_add(1);
    }
    done = true;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      int rounds = 0;
      while (!done.load() || rounds < 20) {
        const size_t i = (t + rounds++) % first.size();
        rscpCObj_t o;
        rscpCInit(&o, pairs[i][0], pairs[i][1], 1, 0, 0);
        if (rscpCActivate(&o) != 0 || o.method != first[i].method || o.in_no != first[i].in_no ||
            o.out_no != first[i].out_no)
          failures.fetch_add(1);
      }
    });
  for (std::thread &t : threads) t.join();
  loader.join();
  EXPECT_EQ(failures.load(), 0);
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    if (first[i].in_no != 0) EXPECT_TRUE(Tree(static_cast<uint16_t>(first[i].in_no)) == in[i]);
    if (first[i].out_no != 0) EXPECT_TRUE(Out(first[i].out_no) == out[i]);
  }
  rscpf_finish(-1);
}

// A row's blank, read without the cache's lock, stays the page's blank
// while the row's "s" and "S" variants load and pass its plain rows again.
TEST(ActivationThreads, BlankStaysWhileAnotherVariantLoads) {
  rscpf_finish(-1);
  rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpLookupRow_t *row = FindRow("1100");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(Load(5, row), 0);
  ASSERT_EQ(Load(21, row), 0);
  const uint64_t blank = uint64_t{1} << 32 | ' ';
  ASSERT_EQ(getSpaceOfCP(cU("1100")), blank);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, wrong{0};
  std::thread reader([&] {
    while (!done.load() || reads.load() < 100) {
      if (getSpaceOfCP(cU("1100")) != blank) wrong.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  EXPECT_EQ(Load(10, row), 0);
  EXPECT_EQ(Load(26, row), 0);
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  rscpf_finish(-1);
}

}  // namespace
