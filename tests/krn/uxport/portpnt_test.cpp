// The Windows forms of the portability functions, under wine: temporary
// files, poll over loopback sockets, the resolver.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "krn/uxport/port.h"

namespace {

// Runs the port.h functions against the Windows file system and Winsock. The poll cases with
// sockets build a Pair, whose constructor starts Winsock before it opens anything, and then send
// on p.a and wait on p.b. Stale values in revents and bounded timeouts make a missed update or a
// lost wake-up fail the test rather than pass or hang.
std::string TempDirectory() {
  char dir[MAX_PATH];
  // The path comes back with a trailing backslash, so callers append the file name directly.
  GetTempPathA(sizeof dir, dir);
  return dir;
}

TEST(PortTempWin, ExclusiveRandomNamesKeepTheSuffix) {
  std::string base = TempDirectory() + "zorpnt_XXXXXX.trc";
  std::set<std::string> names;
  for (int i = 0; i < 20; i++) {
    std::string t = base;
    int fd = ZOR_mkstemps(t.data(), 4);
    ASSERT_GE(fd, 0) << t;
    EXPECT_EQ(t.substr(t.size() - 4), ".trc");
    EXPECT_EQ(t.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(_write(fd, "abc", 3), 3);
    // Closed here because DeleteFileA below fails on a file still open without delete sharing.
    _close(fd);
    // The files stay on disk until the loop is over, so every later call has to avoid the names
    // already taken.
    names.insert(t);
  }
  EXPECT_EQ(names.size(), 20u);
  for (const std::string &n : names) DeleteFileA(n.c_str());

  std::string bad = TempDirectory() + "zorpnt_XXXXX.trc";
  errno = 0;
  EXPECT_EQ(ZOR_mkstemps(bad.data(), 4), -1);
  EXPECT_EQ(errno, EINVAL);
  std::string missing = TempDirectory() + "no-such-dir\\zorpnt_XXXXXX";
  errno = 0;
  EXPECT_EQ(ZOR_mkstemps(missing.data(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A connected loopback pair.
struct Pair {
  SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
  Pair() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    // sin_port stays 0, so bind picks a free port, and getsockname reads it back into sa for the
    // connect.
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(l, 1);
    int len = sizeof sa;
    getsockname(l, reinterpret_cast<sockaddr *>(&sa), &len);
    a = socket(AF_INET, SOCK_STREAM, 0);
    // A blocking connect can finish before accept is called on the same thread, because the listen
    // queue takes the connection.
    connect(a, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    b = accept(l, nullptr, nullptr);
    closesocket(l);
  }
  ~Pair() {
    if (a != INVALID_SOCKET) closesocket(a);
    if (b != INVALID_SOCKET) closesocket(b);
  }
};

TEST(PortPollWin, ReadinessOfLoopbackSockets) {
  Pair p;
  ASSERT_NE(p.b, INVALID_SOCKET);
  UX_POLL_FD e[3] = {{static_cast<int>(p.a), UX_POLLIN, 7},
                     {static_cast<int>(p.b), UX_POLLIN | UX_POLLOUT, 7},
                     {-1, UX_POLLIN, 7}};
  // Both sockets are idle: p.a asks for input and has none, p.b can be written to. That makes one
  // ready entry, and the 7 in the others must become 0.
  EXPECT_EQ(UxPoll(e, 3, 0), 1);
  EXPECT_EQ(e[0].revents, 0);
  EXPECT_EQ(e[1].revents, UX_POLLOUT);
  EXPECT_EQ(e[2].revents, 0);

  std::thread writer([&] {
    // The pause makes it likely that UxPoll is already waiting when the byte arrives.
    Sleep(20);
    send(p.a, "x", 1, 0);
  });
  UX_POLL_FD r = {static_cast<int>(p.b), UX_POLLIN, 0};
  EXPECT_EQ(UxPoll(&r, 1, 5000), 1);
  EXPECT_EQ(r.revents, UX_POLLIN);
  writer.join();

  closesocket(p.a);
  p.a = INVALID_SOCKET;
  char c;
  // Takes out the "x" first, so that what the next poll reports comes from the closed peer and not
  // from leftover data.
  recv(p.b, &c, 1, 0);
  r = {static_cast<int>(p.b), UX_POLLIN, 0};
  EXPECT_EQ(UxPoll(&r, 1, 5000), 1);
  // Either bit will do, as an orderly close can show as a hang-up or as readable end of stream.
  EXPECT_NE(r.revents & (UX_POLLHUP | UX_POLLIN), 0);
}

// Entries that ask only for normal input, band input or band output: each
// becomes ready as its pair's first bit does, and returns the bit asked.
TEST(PortPollWin, NormalAndBandBitsAreWaitedFor) {
  Pair p;
  ASSERT_NE(p.b, INVALID_SOCKET);
  UX_POLL_FD w = {static_cast<int>(p.b), UX_POLLWRBAND, 0};
  EXPECT_EQ(UxPoll(&w, 1, 5000), 1);
  EXPECT_EQ(w.revents, UX_POLLWRBAND);
  UX_POLL_FD r = {static_cast<int>(p.b), UX_POLLRDNORM, 0};
  EXPECT_EQ(UxPoll(&r, 1, 0), 0);
  ASSERT_EQ(send(p.a, "x", 1, 0), 1);
  r = {static_cast<int>(p.b), UX_POLLRDNORM | UX_POLLOUT, 0};
  // Two conditions hold but the result is 1, since entries are counted and not bits.
  EXPECT_EQ(UxPoll(&r, 1, 5000), 1);
  EXPECT_EQ(r.revents, UX_POLLRDNORM | UX_POLLOUT);
  // Nothing out of band is waiting: band input alone times out.
  UX_POLL_FD band = {static_cast<int>(p.b), UX_POLLRDBAND, 0};
  EXPECT_EQ(UxPoll(&band, 1, 0), 0);
  EXPECT_EQ(band.revents, 0);
}

TEST(PortPollWin, NoDescriptorsWaitsForTheTimeout) {
  // The performance counter: wine's tick count moves in coarse steps.
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  EXPECT_EQ(UxPoll(nullptr, 0, 30), 0);
  QueryPerformanceCounter(&t1);
  // Ticks become milliseconds: at 10,000,000 ticks a second, 300,000 ticks give 30. The bound of
  // 25 leaves room for timer rounding.
  EXPECT_GE((t1.QuadPart - t0.QuadPart) * 1000 / f.QuadPart, 25);
}

TEST(PortResolverWin, CopiesLocalhostAndRefusesShortBuffers) {
  struct hostent result;
  char buf[1024];
  int herr = -1;
  ASSERT_EQ(UxGethostbyname_r("localhost", &result, buf, sizeof buf, &herr), &result);
  EXPECT_EQ(herr, 0);
  ASSERT_NE(result.h_addr_list[0], nullptr);
  EXPECT_GE(result.h_name, buf);
  EXPECT_LT(result.h_name, buf + sizeof buf);
  EXPECT_GE(result.h_addr_list[0], buf);
  EXPECT_LT(result.h_addr_list[0], buf + sizeof buf);
  // Four bytes cannot hold even the 10 of "localhost" with its NUL.
  EXPECT_EQ(UxGethostbyname_r("localhost", &result, buf, 4, &herr), nullptr);
  EXPECT_EQ(UxGethostbyname_r("localhost", &result, nullptr, 100, &herr), nullptr);
  EXPECT_EQ(UxGethostent_r(), nullptr);
  EXPECT_EQ(UxGetservent_r(), nullptr);
}

}  // namespace
