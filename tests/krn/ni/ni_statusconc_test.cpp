// Calls of other threads on a plain connection that its owner uses: a
// status call while the owner switches the block mode and reads, a select
// wait while the owner asks for the peer's version. Each run is bounded to
// a second or so; the ThreadSanitizer tree runs them too.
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
    NiRawWrite(pair.client, &b, 1, 1000, &n);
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
