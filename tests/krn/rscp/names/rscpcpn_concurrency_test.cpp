// The name cache under threads: look-ups while others empty and refill the
// cache always give the table's answer (ThreadSanitizer clean).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/names/rscpcpn.h"

namespace {

std::string Cp(const char *cp) { return std::string(cp, 4); }

TEST(CpNames, ThreadsFillAndReadTheCacheAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      static const struct {
        const char *name, *cp;
      } kNames[] = {{"utf8", "4110"},
                    {"koi8-r", "1510"},
                    {"GB18030", "8402"},
                    {"windows-1250", "1404"},
                    {"euc-jp", "8100"}};
      for (int i = 0; i < 400; ++i) {
        if ((i + t) % 50 == 0) rscpcpnResetCacheForTests();
        const auto &n = kNames[(i + t) % 5];
        char cp[4];
        if (rscpCPFromHttp(cp, n.name, -1) != 0 || Cp(cp) != n.cp) ++wrong;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
