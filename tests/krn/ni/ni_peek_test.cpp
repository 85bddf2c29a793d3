// Peeks on real loopback sockets, also on descriptors numbered above 3000,
// and the own and peer address of a socket.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krn/thr/thr.h"
#include "ni_testutil.h"

namespace {

// Moves a descriptor to `high` (or leaves it where it is when high is 0).
int Lift(int fd, int high) {
  if (high == 0) return fd;
  int n = fcntl(fd, F_DUPFD, high);
  close(fd);
  return n;
}

class NiPeek : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    ThrProcInit();
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 4096 && rl.rlim_max >= 4096) {
      rl.rlim_cur = 4096;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    ASSERT_EQ(NiInit(), 0);
  }
  static void TearDownTestSuite() { NiExit(); }
  void SetUp() override {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (GetParam() != 0 && rl.rlim_cur <= static_cast<rlim_t>(GetParam() + 16))
      GTEST_SKIP() << "descriptor limit below " << GetParam();
  }

  // A listen handle with an IP socket on 127.0.0.1 and a local stream socket.
  NITAB *Listener() {
    NITAB *p = nullptr;
    EXPECT_EQ(NiICreateHandle(&p, NI_INITIAL_LIS, &tf), 0);
    int ip = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(ip, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(ip, 8), 0);
    socklen_t l = sizeof sa;
    getsockname(ip, reinterpret_cast<sockaddr *>(&sa), &l);
    ipPort_ = sa.sin_port;
    p->lis.mIPSocket = SI_SOCK{Lift(ip, GetParam()), SI_AF_INET, SI_SOCK_STREAM, 0};
    path_ = testing::TempDir() + "/ni_peek_" + std::to_string(getpid()) + "_" +
            std::to_string(GetParam());
    unlink(path_.c_str());
    int ud = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    strncpy(su.sun_path, path_.c_str(), sizeof su.sun_path - 1);
    EXPECT_EQ(bind(ud, reinterpret_cast<sockaddr *>(&su), sizeof su), 0);
    EXPECT_EQ(listen(ud, 8), 0);
    p->lis.mUDSocket =
        SI_SOCK{Lift(ud, GetParam() ? GetParam() + 1 : 0), SI_AF_UNIX, SI_SOCK_STREAM, 0};
    NiIUdsNoteBound(p, W(path_));  // the handle's own file: closing removes it
    NiISetStat(p, NI_LISTEN, cU("test"));
    return p;
  }
  int ConnectIP() {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = ipPort_;
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    return c;
  }
  int ConnectUDS() {
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    strncpy(su.sun_path, path_.c_str(), sizeof su.sun_path - 1);
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&su), sizeof su), 0);
    return c;
  }
  uint16_t ipPort_ = 0;
  std::string path_;
};

TEST_P(NiPeek, ConnectionSocket) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
  p->con.mSocket = SI_SOCK{Lift(sv[0], GetParam()), SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, cU("test"));
  nitest::TraceCapture trc(3);
  EXPECT_EQ(NiIPeek(p, SI_PEEK_RD, 0), NIETIMEOUT);  // nothing to read
  EXPECT_TRUE(trc.Has("NiIPeek: peek for hdl " + std::to_string(p->mHdl) + " timed out (r; 0ms)"));
  EXPECT_EQ(NiIPeek(p, SI_PEEK_WR, 0), 0);
  EXPECT_EQ(NiIPeek(p, SI_PEEK_RD, 50), NIETIMEOUT);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  EXPECT_EQ(NiIPeek(p, SI_PEEK_RD, 1000), 0);
  EXPECT_TRUE(trc.Has("NiIPeek: peek successful for hdl " + std::to_string(p->mHdl) + " (r)"));
  // The peer gone: reported as ready, the next read meets it.
  close(sv[1]);
  char c;
  ASSERT_EQ(read(p->con.mSocket.socketNo, &c, 1), 1);
  EXPECT_EQ(NiIPeek(p, SI_PEEK_RD, 1000), 0);
  // A descriptor that is no longer open: ready as well, traced as a failure.
  close(p->con.mSocket.socketNo);
  trc.Clear();
  EXPECT_EQ(NiIPeek(p, SI_PEEK_WR, 1000), 0);
  EXPECT_TRUE(trc.Has("NiIPeek: peek for hdl " + std::to_string(p->mHdl) + " failed (w; rc=2)"))
      << trc.Text();
  p->con.mSocket.socketNo = -1;
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
}

TEST_P(NiPeek, ListenSockets) {
  NITAB *p = Listener();
  SI_SOCK *ready = reinterpret_cast<SI_SOCK *>(1);
  EXPECT_EQ(NiIPeekListen(p, 0, &ready), NIETIMEOUT);
  EXPECT_EQ(ready, nullptr);
  int c1 = ConnectIP();
  ASSERT_EQ(NiIPeekListen(p, 1000, &ready), 0);
  EXPECT_EQ(ready, &p->lis.mIPSocket);
  // Both ready: the local stream socket is reported.
  int c2 = ConnectUDS();
  ASSERT_EQ(NiIPeekListen(p, 1000, &ready), 0);
  EXPECT_EQ(ready, &p->lis.mUDSocket);
  // Taken off the local queue, the IP connection is left.
  int a = accept(p->lis.mUDSocket.socketNo, nullptr, nullptr);
  ASSERT_GE(a, 0);
  ASSERT_EQ(NiIPeekListen(p, 1000, &ready), 0);
  EXPECT_EQ(ready, &p->lis.mIPSocket);
  close(a);
  close(c1);
  close(c2);
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);  // the socket file went with the handle
}

// The public waits on listen handles: reading waits for a connection,
// writing is refused as a time-out with an error line; the router
// interface's pseudo listen handle fails its inactive peek.
TEST_P(NiPeek, PublicWaitsOnListenHandles) {
  NITAB *p = Listener();
  const std::string h = std::to_string(p->mHdl);
  nitest::TraceCapture trc(1);
  EXPECT_EQ(::NiPeek(p->mHdl, 0), NIETIMEOUT);
  int c = ConnectUDS();
  EXPECT_EQ(::NiPeek(p->mHdl, 1000), 0);
  EXPECT_EQ(NiRawPeek(p->mHdl, 0), 0);
  EXPECT_EQ(NiWriteOK(p->mHdl, 1000), NIETIMEOUT);
  EXPECT_TRUE(trc.Has("NiPeekEx: invalid call for listen hdl " + h)) << trc.Text();
  EXPECT_EQ(NiPeekEx(p->mHdl, 3, 0, 0), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiPeekEx: parameter invalid (mode != NI_READ && mode != NI_WRITE)");
  close(c);
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  EXPECT_EQ(::NiPeek(p->mHdl, 0), NIEINVAL);

  NITAB *r = nullptr;
  ASSERT_EQ(NiICreateHandle(&r, NI_INITIAL_RIL, &tf), 0);
  NiISetStat(r, NI_RI_LISTEN, cU("test"));
  trc.Clear();
  EXPECT_EQ(::NiPeek(r->mHdl, 0), NIEINTERN);
  EXPECT_EQ(nitest::Detail(), "NiIRiSrvPeek: reverse invoke (RI) inactive");
  EXPECT_EQ(NiRawWriteOK(r->mHdl, 0), NIETIMEOUT);
  EXPECT_TRUE(trc.Has("NiPeekEx: invalid call for pseudo listen hdl " + std::to_string(r->mHdl)))
      << trc.Text();
  NiISetStat(r, NI_INITIAL_RIL, cU("test"));
  // A pseudo listen handle made by hand has no socket to shut: its close
  // frees the slot whatever it answers, and the answer is no part of this.
  (void)NiICloseHandle(r, 0);
}

TEST_P(NiPeek, OwnAndPeerAddress) {
  NITAB *l = Listener();
  int c = ConnectIP();
  int s = accept(l->lis.mIPSocket.socketNo, nullptr, nullptr);
  ASSERT_GE(s, 0);
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
  p->con.mSocket = SI_SOCK{Lift(s, GetParam() ? GetParam() + 2 : 0), SI_AF_INET, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_ACCEPTED, cU("test"));
  NI_NODEADDR addr;
  uint16_t port = 0;
  ASSERT_EQ(NiIGetSockName(p, &p->con.mSocket, &addr, &port, nullptr, 1), 0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&addr, &NI_ADDR_LOCAL_I4_INIT));
  EXPECT_EQ(port, ipPort_);
  sockaddr_in cs{};
  socklen_t len = sizeof cs;
  getsockname(c, reinterpret_cast<sockaddr *>(&cs), &len);
  ASSERT_EQ(NiIGetPeerName(p, &p->con.mSocket, &p->con.mPeerAddr, &p->con.mPeerPort, nullptr, 1),
            0);
  EXPECT_EQ(p->con.mPeerPort, cs.sin_port);
  // The peer gone: no peer name, an expected condition.
  close(c);
  SI_SOCK unconnected;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &unconnected), SI_OK);
  ErrFree();
  EXPECT_EQ(NiIGetPeerName(p, &unconnected, &addr, &port, nullptr, 0), NIEINTERN);
  EXPECT_FALSE(ErrIsAInfo());
  EXPECT_EQ(NiIGetPeerName(p, &unconnected, &addr, &port, nullptr, 1), NIECONN_BROKEN);
  EXPECT_EQ(SiClose(&unconnected), SI_OK);
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  EXPECT_EQ(NiCloseHandle(l->mHdl), 0);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, NiPeek, ::testing::Values(0, 3001),
                         [](const auto &p) { return p.param ? "Above3000" : "Low"; });

}  // namespace
