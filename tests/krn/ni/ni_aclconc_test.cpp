// Checks of a listen handle's access list from several threads while
// another thread reloads it with lists that load and lists that fail: a
// check always meets a complete list (the last good one), never a
// half-read or empty one. Clean under ThreadSanitizer.
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ni_nettest.h"

namespace {

class NiAclConc : public nitest::NiFixture {};

TEST_F(NiAclConc, ChecksDuringReloadsSeeAWholeList) {
  NI_HDL lis;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  ASSERT_EQ(NiAclCreate(lis, cU("permit 10.0.0.0/8\ndeny ::/0"), nullptr), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::latch start(5);
  std::vector<std::thread> checkers;
  for (int t = 0; t < 4; ++t) {
    checkers.emplace_back([&] {
      const NI_NODEADDR in = nitest::Addr("10.1.2.3"), out = nitest::Addr("192.0.2.1");
      start.arrive_and_wait();
      while (!stop) {
        if (NiAclCheckAddr(lis, &in) != 0) ++wrong;
        if (NiAclCheckAddr(lis, &out) != NIEACL_DENIED) ++wrong;
      }
    });
  }
  start.arrive_and_wait();
  // Every good list permits 10/8 and denies the rest; every failing one
  // would permit nothing, were it ever seen.
  for (int i = 0; i < 300; ++i) {
    const int rc = i % 2 ? NiAclCreate(lis, cU("permit 10.0.0.0/8\nbroken line"), nullptr)
                         : NiAclCreate(lis, cU("deny 192.0.2.0/24\npermit 10.0.0.0/8"), nullptr);
    if (rc != (i % 2 ? NIEACL_LAST_GOOD : 0)) ++wrong;
  }
  stop = true;
  for (auto &th : checkers) th.join();
  EXPECT_EQ(wrong, 0);
  NiCloseHandle(lis);
}

}  // namespace
