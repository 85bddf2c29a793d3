// Accepting on a listen handle whose caller switched it to blocking mode:
// the accept's time-out still bounds the call.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using NiAcceptHostile = nitest::NiFixture;

TEST_F(NiAcceptHostile, BlockingListenHandleKeepsTheAcceptTimeout) {
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  // An address given: the handle listens on its IP socket alone.
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  ASSERT_EQ(NiHdlSetBlockmode(lis, 1), 0);

  NI_HDL got = NI_INVALID_HDL;
  auto accept =
      std::async(std::launch::async, [&] { return NiAcceptEx(lis, 0, &got, nullptr, nullptr); });
  const bool ended = accept.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!ended) {
    // Release the waiting accept with a connection, so that the test ends.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    accept.wait();
    close(fd);
  }
  EXPECT_TRUE(ended) << "NiAcceptEx with time-out 0 waited for a connection";
  if (ended) EXPECT_EQ(accept.get(), NIETIMEOUT);
  if (got != NI_INVALID_HDL) {
    EXPECT_EQ(NiCloseHandle(got), 0);
  }
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// The descriptor handed out keeps the blocking handle's mode for its
// taker, and the handle's accepts still end at their time-out, also for
// the thread that loses a connection to another's accept.
TEST_F(NiAcceptHostile, HandedOutBlockingListenSocketKeepsTheAcceptTimeout) {
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  ASSERT_EQ(NiHdlSetBlockmode(lis, 1), 0);
  int fd = -1;
  ASSERT_EQ(NiHdlToSock(lis, &fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor is not in the handle's mode";

  const int peer = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  NI_HDL got[2] = {NI_INVALID_HDL, NI_INVALID_HDL};
  std::future<int> accepts[2];
  for (int i = 0; i < 2; ++i)
    accepts[i] = std::async(std::launch::async,
                            [&, i] { return NiAcceptEx(lis, 300, &got[i], nullptr, nullptr); });
  bool ended = true;
  for (auto &a : accepts)
    ended = a.wait_for(std::chrono::seconds(3)) == std::future_status::ready && ended;
  if (!ended) {
    // Release a waiting accept with a second connection.
    const int more = socket(AF_INET, SOCK_STREAM, 0);
    connect(more, reinterpret_cast<sockaddr *>(&to), sizeof to);
    for (auto &a : accepts) a.wait();
    close(more);
  }
  EXPECT_TRUE(ended) << "an accept waited beyond its time-out";
  if (ended) {
    const int rc0 = accepts[0].get(), rc1 = accepts[1].get();
    EXPECT_TRUE((rc0 == 0 && rc1 == NIETIMEOUT) || (rc0 == NIETIMEOUT && rc1 == 0))
        << rc0 << " " << rc1;
  }
  for (NI_HDL h : got)
    if (h != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(h), 0);
    }
  close(peer);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

}  // namespace

// The program wraps poll: while a descriptor is set here, a poll of it that
// reports a connection is followed at once by the taker's accept of it, as
// when the descriptor's taker wins the connection NI's look saw.
namespace {
std::atomic<int> g_takerFd{-1};
std::atomic<int> g_taken{-1};
}  // namespace

extern "C" int __real_poll(struct pollfd *fds, nfds_t n, int timeout);
extern "C" int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout) {
  const int rc = __real_poll(fds, n, timeout);
  const int fd = g_takerFd.load();
  for (nfds_t i = 0; fd >= 0 && rc > 0 && i < n; ++i)
    if (fds[i].fd == fd && (fds[i].revents & POLLIN) != 0 && g_taken.load() < 0)
      g_taken.store(accept(fd, nullptr, nullptr));
  return rc;
}

namespace {

// The connection NI's look saw is taken by the descriptor's taker before
// NI's own take: the take does not wait for the next connection, and the
// call ends at its time-out.
TEST_F(NiAcceptHostile, ATakeAfterTheTakerWonEndsAtTheTimeout) {
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  ASSERT_EQ(NiHdlSetBlockmode(lis, 1), 0);
  int fd = -1;
  ASSERT_EQ(NiHdlToSock(lis, &fd), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int peer = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  g_takerFd.store(fd);
  NI_HDL got = NI_INVALID_HDL;
  auto accept =
      std::async(std::launch::async, [&] { return NiAcceptEx(lis, 200, &got, nullptr, nullptr); });
  const bool ended = accept.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  g_takerFd.store(-1);
  int more = -1;
  if (!ended) {
    // Release the accept with a connection, so that the test ends.
    more = socket(AF_INET, SOCK_STREAM, 0);
    connect(more, reinterpret_cast<sockaddr *>(&to), sizeof to);
    accept.wait();
  }
  EXPECT_GE(g_taken.load(), 0) << "the taker took nothing";
  EXPECT_TRUE(ended) << "the accept waited for a later connection beyond its time-out";
  if (ended) EXPECT_EQ(accept.get(), NIETIMEOUT);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the taker's descriptor left non-blocking";
  if (got != NI_INVALID_HDL) {
    EXPECT_EQ(NiCloseHandle(got), 0);
  }
  for (int f : {peer, more, g_taken.load()})
    if (f >= 0) close(f);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

}  // namespace
