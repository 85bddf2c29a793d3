// A load of a listen handle's access list that waits for its file while
// another thread deletes the list and loads complete ones: when the waiting
// load fails, the complete list in force stays (NIEACL_LAST_GOOD); the load
// may replace only the empty list it attached itself, which it must know
// otherwise than by the address it had.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

class NiAclHostile : public nitest::NiFixture {};

TEST_F(NiAclHostile, FailedLoadKeepsACompleteListMadeWhileItWaited) {
  // One heap for every thread, as in a process whose threads share one:
  // a list freed by one thread is handed to the next list of another.
  mallopt(M_ARENA_MAX, 1);
  NI_HDL lis;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  char dir[] = "/tmp/zoraclhostXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/acl";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const NI_NODEADDR peer = nitest::Addr("10.1.2.3");
  UcString file = Widen(path);
  std::atomic<int> loadRc{1};
  // The load waits in the open of the pipe until the test opens its other
  // end; its empty list that denies unmatched peers is in force meanwhile.
  std::thread loader([&] { loadRc = NiAclCreate(lis, nullptr, file.c_str()); });
  int seen = NIEINVAL;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((seen = NiAclCheckAddr(lis, &peer)) == NIEINVAL &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_EQ(seen, NIEACL_DENIED);
  // Meanwhile the list is deleted and two complete lists are loaded.
  EXPECT_EQ(NiAclDelete(lis), 0);
  EXPECT_EQ(NiAclCreate(lis, cU("permit 10.0.0.0/8"), nullptr), 0);
  EXPECT_EQ(NiAclCreate(lis, cU("permit 10.0.0.0/8"), nullptr), 0);
  EXPECT_EQ(NiAclCheckAddr(lis, &peer), 0);
  EXPECT_EQ(loadRc.load(), 1) << "the load is still waiting for its file";
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  loader.join();
  // A pipe has no size to read: the waiting load fails.
  EXPECT_EQ(loadRc.load(), NIEACL_LAST_GOOD);
  EXPECT_EQ(NiAclCheckAddr(lis, &peer), 0) << "the complete list stays in force";
  EXPECT_EQ(NiAclGetStatus(lis), 0);
  unlink(path.c_str());
  rmdir(dir);
  NiCloseHandle(lis);
}

}  // namespace
