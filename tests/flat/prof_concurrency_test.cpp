// Eight threads making the first lookup at once see one store, built once.
#include <atomic>
#include <latch>
#include <thread>

#include "tests/flat/prof_util.h"

namespace {

class ProfConcurrency : public ProfTest {};

TEST_F(ProfConcurrency, FirstLookupsFromEightThreadsBuildOneStore) {
  for (int round = 0; round < 20; ++round) {
    PfIResetForTest(nullptr);
    int builds_before = PfIG().builds;
    constexpr int kThreads = 8;
    std::latch go(kThreads);
    const ZOR_UC *seen[kThreads] = {};
    int counts[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        seen[t] = zorgparam(cU("DIR_PROFILE"));
        counts[t] = zorparam_get_count();
        for (int i = 0; i < 50; ++i) zorgparam(cU("snc/enable"));
      });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(PfIG().builds - builds_before, 1);
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_NE(seen[t], nullptr);
      EXPECT_EQ(seen[t], seen[0]);  // the very same text of one store
      EXPECT_EQ(counts[t], 1857);
    }
    EXPECT_EQ(Val("__ZORPROFILE_CALLS"), "00409");  // 8 x 51 counted lookups and this one
  }
}

}  // namespace
