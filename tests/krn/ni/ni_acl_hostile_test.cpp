// Loads of a listen handle's access list that wait for their file while
// other calls change the list: the empty list a load puts in force
// meanwhile is nobody's last good list, and a load that fails keeps a
// complete list that another call loaded while it waited.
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

class NiAclHostile : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(NiServerHandleForPort(&port_, &lis_), 0);
    ASSERT_NE(mkdtemp(dir_), nullptr);
    path_ = std::string(dir_) + "/acl";
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (loader_.joinable()) Finish();
    unlink(path_.c_str());
    rmdir(dir_);
    if (lis_ != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(lis_), 0);
    }
    NiFixture::TearDown();
  }
  // A load from the pipe: it waits in the open until Finish opens the
  // other end; returns once its empty list that denies unmatched peers is
  // in force.
  void StartWaitingLoad() {
    file_ = Widen(path_);
    loader_ = std::thread([this] { loadRc_ = NiAclCreate(lis_, nullptr, file_.c_str()); });
    int seen = NIEINVAL;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((seen = NiAclCheckAddr(lis_, &peer_)) == NIEINVAL &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_EQ(seen, NIEACL_DENIED);
  }
  // A pipe has no size to read: the waiting load fails.
  int Finish() {
    const int fd = open(path_.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    loader_.join();
    return loadRc_.load();
  }
  NI_HDL lis_ = NI_INVALID_HDL;
  uint16_t port_ = 0;
  char dir_[32] = "/tmp/zoraclhostXXXXXX";
  std::string path_;
  UcString file_;
  const NI_NODEADDR peer_ = nitest::Addr("10.1.2.3");
  std::atomic<int> loadRc_{1};
  std::thread loader_;
};

TEST_F(NiAclHostile, FailedLoadKeepsACompleteListMadeWhileItWaited) {
  // One heap for every thread, as in a process whose threads share one:
  // the list freed by one thread is handed to the next list of another,
  // at the address of the waiting load's empty list.
  mallopt(M_ARENA_MAX, 1);
  StartWaitingLoad();
  EXPECT_EQ(NiAclDelete(lis_), 0);
  EXPECT_EQ(NiAclCreate(lis_, cU("permit 10.0.0.0/8"), nullptr), 0);
  EXPECT_EQ(NiAclCreate(lis_, cU("permit 10.0.0.0/8"), nullptr), 0);
  EXPECT_EQ(NiAclCheckAddr(lis_, &peer_), 0);
  EXPECT_EQ(loadRc_.load(), 1) << "the load is still waiting for its file";
  EXPECT_EQ(Finish(), NIEACL_LAST_GOOD);
  EXPECT_EQ(NiAclCheckAddr(lis_, &peer_), 0) << "the complete list stays in force";
  EXPECT_EQ(NiAclGetStatus(lis_), 0);
}

TEST_F(NiAclHostile, EmptyListOfAWaitingLoadIsNoLastGoodList) {
  StartWaitingLoad();
  // A load that fails meanwhile has no good list to fall back on: its own
  // failed list is in force, and its caller learns that nothing loaded.
  EXPECT_EQ(NiAclCreate(lis_, cU("permit"), nullptr), NIEINVAL);
  EXPECT_EQ(NiAclGetStatus(lis_), NIEINVAL);
  // The waiting load then fails too, and has no good list either.
  const int rc = Finish();
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, NIEACL_LAST_GOOD);
  EXPECT_EQ(NiAclGetStatus(lis_), rc);
  EXPECT_EQ(NiAclCheckAddr(lis_, &peer_), NIEACL_DENIED);
}

}  // namespace
