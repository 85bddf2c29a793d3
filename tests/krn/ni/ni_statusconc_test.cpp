// Calls of other threads on a plain connection that its owner uses: a
// status call while the owner switches the block mode and reads, a select
// wait while the owner asks for the peer's version. Each run is bounded to
// a second or so; the ThreadSanitizer tree runs them too.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
using NiStatusConc = nitest::NiFixture;

// The status thread asks while the owner switches the mode and reads with
// time-out 0. A status call must never wait (nothing comes from the peer),
// and neither call may change what the other one reads: the handle's mode
// and the socket's last error stay the owner's.
TEST_F(NiStatusConc, AStatusCallNeverWaitsNorTouchesTheOwnersMode) {
  nitest::NiPair pair;
  ASSERT_NE(pair.server, NI_INVALID_HDL);
  const NI_HDL h = pair.server;
  std::atomic<bool> stop{false};
  std::atomic<unsigned> asked{0};
  auto status = std::async(std::launch::async, [&] {
    while (!stop.load()) {
      const int rc = NiHdlGetStatus(h);
      if (rc != NIETIMEOUT) return rc;
      asked.fetch_add(1);
    }
    return NIETIMEOUT;
  });
  const auto end = Clock::now() + std::chrono::milliseconds(800);
  int readRc = NIETIMEOUT;
  for (unsigned i = 0; Clock::now() < end && readRc == NIETIMEOUT; ++i) {
    ASSERT_EQ(NiHdlSetBlockmode(h, static_cast<int>(i & 1)), 0);
    ZOR_RAW buf[16];
    unsigned n = 0;
    readRc = NiRead(h, buf, sizeof buf, 0, &n);
  }
  stop.store(true);
  const bool ended = status.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) {
    // Release the waiting peek with a byte, so that the test ends.
    ZOR_RAW b = 1;
    unsigned n = 0;
    EXPECT_EQ(NiRawWrite(pair.client, &b, 1, 1000, &n), 0);
    status.wait();
  }
  EXPECT_TRUE(ended) << "a status call waited for data";
  if (ended) EXPECT_EQ(status.get(), NIETIMEOUT);
  EXPECT_EQ(readRc, NIETIMEOUT) << nitest::Detail();
  EXPECT_GT(asked.load(), 0u);
  ErrFree();
}

// The owner asks for the peer's version and gets the peer's data first,
// which stay for its next read; another thread waits on the handle in a
// select set meanwhile. Both look at what the read keeps: the question only
// under the read hold.
TEST_F(NiStatusConc, AVersionQuestionKeepsThePeersDataUnderTheReadHold) {
  nitest::NiPair pair;
  ASSERT_NE(pair.server, NI_INVALID_HDL);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet(&set), 0);
  ASSERT_EQ(NiSelSet(set, pair.server, NI_READ, nullptr), 0);
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop.load()) {
      const int rc = NiSelSelect(set, 0);
      if (rc != 0 && rc != NIETIMEOUT) ADD_FAILURE() << "NiSelSelect: rc " << rc;
    }
  });
  const ZOR_RAW frame[5] = {0, 0, 0, 1, 'x'};
  const auto end = Clock::now() + std::chrono::milliseconds(500);
  for (int i = 0; i < 200 && Clock::now() < end; ++i) {
    unsigned n = 0;
    ASSERT_EQ(NiRawWrite(pair.client, frame, sizeof frame, 1000, &n), 0);
    unsigned char version = 0;
    // The data came first: no answer of one byte.
    ASSERT_EQ(NiGetPeerVersion(pair.server, 1000, &version), NIEINTERN) << nitest::Detail();
    ErrFree();
    ZOR_RAW buf[8];
    ASSERT_EQ(NiRead(pair.server, buf, sizeof buf, 1000, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(buf[0], 'x');
  }
  stop.store(true);
  waiter.join();
  NiSelDestroySet(&set);
}

}  // namespace

namespace {

// A buffered local connection on a descriptor (its peer a plain socket).
NITAB *BufferedOn(int fd) {
  NITAB *p = nitest::ConnectedHandle(fd, SI_AF_UNIX);
  if (p == nullptr || NiBufIHdlInit(p) != 0) return nullptr;
  return p;
}

// The owner reads, writes and switches the mode of a plain handle while
// another thread offers it again and again over a connection whose peer
// never answers: the offering call's look at the handle is made under the
// holds a read and a write of the owner take, and the owner's calls all
// end as they would alone.
TEST_F(NiStatusConc, OffersOfAHandleItsOwnerUses) {
  int ch[2], pv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ch), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  NITAB *conn = BufferedOn(ch[0]);
  NITAB *p = nitest::ConnectedHandle(pv[0], SI_AF_UNIX);
  ASSERT_TRUE(conn && p);
  const NI_HDL h = p->mHdl;
  std::atomic<bool> stop{false};
  std::thread offers([&] {
    while (!stop.load()) {
      const int rc = NiBufSendHandle(conn->mHdl, h, 0, 1);
      if (rc != NIETIMEOUT && rc != NIEINVAL) ADD_FAILURE() << "NiBufSendHandle: rc " << rc;
      ErrFree();
    }
  });
  // The peer of the connection reads whatever comes and answers nothing.
  std::thread drain([&] {
    char b[256];
    while (!stop.load()) {
      pollfd pf{ch[1], POLLIN, 0};
      if (poll(&pf, 1, 10) == 1 && read(ch[1], b, sizeof b) <= 0) break;
    }
  });
  const ZOR_RAW frame[6] = {0, 0, 0, 2, 'o', 'k'};
  const auto end = Clock::now() + std::chrono::milliseconds(800);
  for (unsigned i = 0; Clock::now() < end; ++i) {
    unsigned n = 0;
    const int set = NiHdlSetBlockmode(h, static_cast<int>(i & 1));
    if (set != 0) EXPECT_EQ(set, 0) << nitest::Detail();
    ASSERT_EQ(write(pv[1], frame, sizeof frame), 6);
    ZOR_RAW buf[8];
    const int rc = NiRead(h, buf, sizeof buf, 1000, &n);
    // Offered meanwhile, the handle stays its owner's: the read gets the frame.
    ASSERT_EQ(rc, 0) << nitest::Detail();
    EXPECT_EQ(n, 2u);
    const int wrc = NiWrite(h, "ab", 2, 1000, &n);
    if (wrc != 0) EXPECT_EQ(wrc, 0) << nitest::Detail();
    char back[6];
    ASSERT_EQ(recv(pv[1], back, sizeof back, MSG_WAITALL), 6);
    ErrFree();
  }
  stop.store(true);
  offers.join();
  drain.join();
  EXPECT_EQ(NiCloseHandle(h), 0);
  EXPECT_EQ(NiCloseHandle(conn->mHdl), 0);
  for (int fd : {ch[1], pv[1]}) close(fd);
}

}  // namespace
