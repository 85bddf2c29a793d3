// Checks of a listen handle's access list from several threads while
// another thread reloads it with lists that load and lists that fail: a
// check always meets a complete list (the last good one), never a
// half-read or empty one. Clean under ThreadSanitizer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ni_nettest.h"
#include "ni_testutil.h"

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
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// The first load of a list that denies unmatched peers: while its file is
// still being read, a check meets the new list, empty, and is refused (no
// list at all would admit everybody). The file is a pipe, so the load
// waits in its open until the test opens the other end.
TEST_F(NiAclConc, CheckDuringFirstLoadIsRefused) {
  NI_HDL lis;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  char dir[] = "/tmp/zoraclfifoXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/acl";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const NI_NODEADDR peer = nitest::Addr("10.1.2.3");
  UcString file = Widen(path);
  std::atomic<int> loadRc{1};
  std::thread loader([&] { loadRc = NiAclCreate(lis, nullptr, file.c_str()); });
  // Until the list is there a check is refused as a call without a list
  // (NIEINVAL); the bound is one a working load never meets.
  int seen = NIEINVAL;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((seen = NiAclCheckAddr(lis, &peer)) == NIEINVAL &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(seen, NIEACL_DENIED);
  EXPECT_EQ(loadRc.load(), 1) << "the load is still waiting for its file";
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  loader.join();
  EXPECT_EQ(loadRc.load(), NIEINTERN) << "a pipe has no size to read";
  EXPECT_EQ(NiAclCheckAddr(lis, &peer), NIEACL_DENIED);
  unlink(path.c_str());
  rmdir(dir);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// A load on a listen handle that another thread closes and replaces with
// a new listen handle meanwhile: the load fails or completes on the handle
// it was given and nothing of it reaches the new one, whose slot the old
// one may have had; what it installed goes with the old handle (the leak
// check of the sanitizer tree counts every list).
TEST_F(NiAclConc, LoadDuringCloseLeavesTheNextListenHandleAlone) {
  const NI_NODEADDR loop = nitest::Addr("127.0.0.1");
  uint16_t port = 0;
  NI_HDL current = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &current), 0);
  std::atomic<NI_HDL> target{NI_INVALID_HDL};
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  std::thread loader([&] {
    for (int round = 1; !stop.load(); ++round) {
      NI_HDL h;
      while ((h = target.load()) == NI_INVALID_HDL && !stop.load()) std::this_thread::yield();
      if (stop.load()) break;
      target.store(NI_INVALID_HDL);
      NiAclCreate(h, cU("deny 10.0.0.0/8\npermit 0.0.0.0/0"), nullptr);
      done.store(round);
    }
  });
  int strangers = 0;
  for (int round = 1; round <= 2000; ++round) {
    target.store(current);
    while (target.load() != NI_INVALID_HDL) std::this_thread::yield();
    port = 0;
    NI_HDL next = NI_INVALID_HDL;
    EXPECT_EQ(NiCloseHandle(current), 0);
    ASSERT_EQ(NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &next), 0);
    while (done.load() != round) std::this_thread::yield();
    // Nobody loaded a list on next.
    if (NiAclGetStatus(next) != NIEINVAL) ++strangers;
    current = next;
  }
  stop.store(true);
  loader.join();
  EXPECT_EQ(strangers, 0);
  EXPECT_EQ(NiCloseHandle(current), 0);
}

}  // namespace
