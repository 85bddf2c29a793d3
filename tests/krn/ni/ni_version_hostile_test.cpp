// A question for the peer's version that ends without its answer (a
// time-out, a refused read): the answer that arrives later belongs to
// nobody, and the next read of the caller gets the peer's next message, not
// the version byte; a question still waiting keeps its answer.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using nitest::Hex;

class NiVersionHostile : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    if (HasFatalFailure()) return;
    int fds[2], family = 0;
    ASSERT_TRUE(nitest::MakeLink(nitest::Link::kPair, fds, &family));
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    peer_ = std::make_unique<nitest::Peer>(std::vector<std::string>{std::to_string(fds[1])},
                                           nitest::PeerScript("ni_frame_peer.py"));
    close(fds[1]);
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, nullptr), 0);
    p->con.mSocket = SI_SOCK{fds[0], family, SI_SOCK_STREAM, 0};
    NiISetStat(p, NI_CONNECTED, cU("test"));
    hdl_ = p->mHdl;
    entry_ = p;
  }
  void TearDown() override {
    if (hdl_ != -1) {
      EXPECT_EQ(NiCloseHandle(hdl_), 0);
    }
    peer_.reset();
    NiFixture::TearDown();
  }
  std::string Do(const std::string &cmd) {
    peer_->Send(cmd);
    return peer_->Line();
  }
  std::unique_ptr<nitest::Peer> peer_;
  NI_HDL hdl_ = -1;
  NITAB *entry_ = nullptr;
};

TEST_F(NiVersionHostile, LateVersionReplyIsNotTheNextReadersMessage) {
  unsigned char version = 0;
  // The peer has not answered yet: the question ends with a time-out.
  ASSERT_EQ(NiGetPeerVersion(hdl_, 0, &version), NIETIMEOUT);
  // Then the peer reads the request, answers it and sends a message of its
  // own, "hello".
  ASSERT_EQ(Do("recvmsg").substr(0, 7), "MSG 24 ");
  ASSERT_EQ(Do("ctl 2 -13"), "SENT");
  ASSERT_EQ(Do("send 0000000568656c6c6f"), "SENT");
  ZOR_RAW buf[64];
  unsigned read = 0;
  int rc;
  int consumed = 0;
  // A control message the reader consumes reads as NIEPING; the caller's
  // next message follows.
  while ((rc = NiRead(hdl_, buf, sizeof buf, 5000, &read)) == NIEPING && ++consumed < 3) {
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Hex(buf, read), "68656c6c6f")
      << "the late answer to a question that timed out is handed out as the caller's message";
}

// A second question on the handle while the first waits in its read is
// refused (one reader at a time); its end leaves the first one's question
// standing, and the first gets the peer's reply.
TEST_F(NiVersionHostile, RefusedSecondQuestionLeavesTheWaitingOneItsReply) {
  std::atomic<int> firstRc{1};
  unsigned char first = 0;
  std::thread asker([&] { firstRc = NiGetPeerVersion(hdl_, 5000, &first); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::atomic_ref<unsigned char>(entry_->mReading).load() == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  unsigned char second = 0;
  EXPECT_EQ(NiGetPeerVersion(hdl_, 0, &second), NIEINTERN);
  ASSERT_EQ(Do("recvmsg").substr(0, 7), "MSG 24 ");
  ASSERT_EQ(Do("ctl 2 -13"), "SENT");
  asker.join();
  EXPECT_EQ(firstRc.load(), 0);
  EXPECT_EQ(first, 40);
}

}  // namespace
