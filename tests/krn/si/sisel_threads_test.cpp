// Sets on many threads at once: each set is one thread's, but the poll set
// and SISEL_SEL_NT take their index descriptors from one process-wide table.
#include <atomic>
#include <thread>

#include "tests/krn/si/sisel_testutil.h"

namespace {

using namespace seltest;

TEST(SelThreads, SetsComeAndGoOnEightThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures, t] {
      Pair p[4];
      for (int round = 0; round < 100; ++round) {
        std::unique_ptr<SISEL_SPEC> set = Make(round % 2 == 0 ? kPoll : kSelNt);
        if (set->init(8) != SI_OK) {
          ++failures;
          continue;
        }
        for (auto &x : p) set->set(&x.a, SISEL::READ, &x, 0);
        p[(t + round) % 4].Feed();
        unsigned n = 0;
        if (set->select(1000, &n) != SI_OK || n != 1) ++failures;
        if (Walk(set.get()) != std::vector<const SI_SOCK *>{&p[(t + round) % 4].a}) ++failures;
        p[(t + round) % 4].Drain();
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
