// Socket options of NI handles against getsockopt(2) read by the test on
// the handle's own descriptor, after our setter and after the test changed
// the option itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "krn/si/sipuxsys.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::TraceCapture;

namespace {

int SysInt(int fd, int level, int option) {
  int v = -1;
  socklen_t len = sizeof v;
  EXPECT_EQ(getsockopt(fd, level, option, &v, &len), 0);
  return v;
}

class NiOpt : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    uint16_t port = 0;
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis_), 0);
    ASSERT_EQ(NiHandleForAddr(&lo, port, 10000, &cli_), 0);
    ASSERT_EQ(NiAcceptEx(lis_, 10000, &acc_, nullptr, nullptr), 0);
    fd_ = nitab[NiISlotOf(cli_)].con.mSocket.socketNo;
    // An IPv4 datagram handle.
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, nullptr), 0);
    p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_DGRAM, 0};
    ASSERT_EQ(NiIInitSocket(p, &p->con.mSocket), 0);
    NiISetStat(p, NI_DG_UNCONNECTED, cU("test"));
    dg_ = p->mHdl;
    dgFd_ = p->con.mSocket.socketNo;
  }
  void TearDown() override {
    EXPECT_EQ(NiCloseHandle(acc_), 0);
    EXPECT_EQ(NiCloseHandle(cli_), 0);
    EXPECT_EQ(NiCloseHandle(lis_), 0);
    EXPECT_EQ(NiICloseHandle(&nitab[NiISlotOf(dg_)], 0), 0);
    NiFixture::TearDown();
  }
  NI_HDL lis_ = -1, cli_ = -1, acc_ = -1, dg_ = -1;
  int fd_ = -1, dgFd_ = -1;
};

// Each int option: our setter reaches the descriptor, our getter reads what
// the descriptor holds, also after the test set it behind our back.
TEST_F(NiOpt, GettersAgreeWithTheDescriptor) {
  struct Row {
    const char *name;
    bool datagram;
    int level, option;
    std::function<int(NI_HDL, int)> set;
    std::function<int(NI_HDL, int *)> get;
    int ours, theirs;
    bool flag;
  } rows[] = {
      {"TCP_NODELAY", false, IPPROTO_TCP, TCP_NODELAY, NiSetTCP_NoDelay, NiGetTCP_NoDelay, 1, 0,
       true},
      {"SO_KEEPALIVE", false, SOL_SOCKET, SO_KEEPALIVE, NiSetSO_KeepAlive, NiGetSO_KeepAlive, 1, 0,
       true},
      {"SO_REUSEADDR", false, SOL_SOCKET, SO_REUSEADDR, NiSetSO_ReuseAddr, NiGetSO_ReuseAddr, 1, 0,
       true},
      {"SO_RCVBUF", false, SOL_SOCKET, SO_RCVBUF, NiSetSO_RcvBuf, NiGetSO_RcvBuf, 8192, 20000,
       false},
      {"SO_SNDBUF", false, SOL_SOCKET, SO_SNDBUF, NiSetSO_SndBuf, NiGetSO_SndBuf, 8192, 20000,
       false},
      {"IP_MULTICAST_TTL", true, IPPROTO_IP, IP_MULTICAST_TTL, NiSetIP_MulticastTTL,
       NiGetIP_MulticastTTL, 5, 9, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const NI_HDL h = r.datagram ? dg_ : cli_;
    const int fd = r.datagram ? dgFd_ : fd_;
    ASSERT_EQ(r.set(h, r.ours), 0);
    const int sys = SysInt(fd, r.level, r.option);
    if (r.flag)
      EXPECT_NE(sys, 0);
    else if (r.option == IP_MULTICAST_TTL)
      EXPECT_EQ(sys, r.ours);
    int got = 0x7F7F7F7F;  // the whole int is written
    ASSERT_EQ(r.get(h, &got), 0);
    EXPECT_EQ(got, r.flag ? 1 : sys);
    int theirs = r.theirs;
    if (r.option == IP_MULTICAST_TTL) {
      unsigned char ttl = static_cast<unsigned char>(theirs);
      ASSERT_EQ(setsockopt(fd, r.level, r.option, &ttl, 1), 0);
    } else {
      ASSERT_EQ(setsockopt(fd, r.level, r.option, &theirs, sizeof theirs), 0);
    }
    got = 0x7F7F7F7F;
    ASSERT_EQ(r.get(h, &got), 0);
    EXPECT_EQ(got, r.flag ? 0 : SysInt(fd, r.level, r.option));
  }
}

TEST_F(NiOpt, LingerAndMulticastInterface) {
  ASSERT_EQ(NiSetSO_Linger(cli_, 1, 7), 0);
  linger l{};
  socklen_t len = sizeof l;
  ASSERT_EQ(getsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, &len), 0);
  EXPECT_NE(l.l_onoff, 0);
  EXPECT_EQ(l.l_linger, 7);
  int on = 0x7F7F7F7F, secs = -1;
  ASSERT_EQ(NiGetSO_Linger(cli_, &on, &secs), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(secs, 7);
  l = linger{0, 0};
  ASSERT_EQ(setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  ASSERT_EQ(getsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, &len), 0);
  ASSERT_EQ(NiGetSO_Linger(cli_, &on, &secs), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(secs, l.l_linger);  // the system keeps the time while lingering is off

  ASSERT_EQ(NiSetIP_MulticastIF(dg_, NI_ADDR_LOCAL_I4_INIT), 0);
  in_addr a{};
  len = sizeof a;
  ASSERT_EQ(getsockopt(dgFd_, IPPROTO_IP, IP_MULTICAST_IF, &a, &len), 0);
  EXPECT_EQ(a.s_addr, htonl(INADDR_LOOPBACK));
  NI_NODEADDR got{};
  ASSERT_EQ(NiGetIP_MulticastIF(dg_, &got), 0);
  EXPECT_EQ(nitest::Text(got), "127.0.0.1");
  EXPECT_TRUE(NI_IS_ADDR_IPv4(&got));
  // Not an IPv4 socket: refused with a clear detail, nothing set.
  ErrFree();
  EXPECT_EQ(NiSetIP_MulticastIF(acc_, NI_ADDR_LOCAL_I4_INIT), NIEINVAL);
  EXPECT_EQ(nitest::Rc(), NIEINVAL);
  NITAB *accTab = &nitab[NiISlotOf(acc_)];
  if (accTab->con.mSocket.family != SI_AF_INET) {
    EXPECT_NE(nitest::Detail().find("needs an IPv4 socket"), std::string::npos) << nitest::Detail();
    EXPECT_EQ(NiGetIP_MulticastIF(acc_, &got), NIEINVAL);
  }
}

// The refusals, in the order the functions check.
TEST_F(NiOpt, Refusals) {
  struct Row {
    const char *what;
    std::function<int()> call;
    const char *detail;
  } rows[] = {
      {"rcvbuf on listen", [&] { return NiSetSO_RcvBuf(lis_, 4096); },
       "NiSetSO_RcvBuf: parameter invalid (pHdl->mType == NI_LISTEN)"},
      {"nodelay on listen", [&] { return NiSetTCP_NoDelay(lis_, 1); },
       "NiSetTCP_NoDelay: parameter invalid (pHdl->mType == NI_LISTEN)"},
      {"linger null time on listen",
       [&] {
         int on;
         return NiGetSO_Linger(lis_, &on, nullptr);
       },
       "NiGetSO_Linger: parameter invalid (pTimeout == NULL)"},
      {"linger null on/off", [&] { return NiGetSO_Linger(cli_, nullptr, nullptr); },
       "NiGetSO_Linger: parameter invalid (pOnOff == NULL)"},
      {"ttl null", [&] { return NiGetIP_MulticastTTL(dg_, nullptr); },
       "NiGetIP_MulticastTTL: parameter invalid (pHops == NULL)"},
      {"mcast if null", [&] { return NiGetIP_MulticastIF(dg_, nullptr); },
       "NiGetIP_MulticastIF: parameter invalid (pAddr == NULL)"},
      {"rcvbuf getter on listen",
       [&] {
         int v;
         return NiGetSO_RcvBuf(lis_, &v);
       },
       "NiGetSO_RcvBuf: parameter invalid (pHdl->mType == NI_LISTEN)"},
      {"keepalive null", [&] { return NiGetSO_KeepAlive(cli_, nullptr); },
       "NiGetSO_KeepAlive: parameter invalid (pValue == NULL)"},
      {"invalid handle", [&] { return NiSetSO_SndBuf(12345, 4096); },
       "NiSetSO_SndBuf: invalid hdl 12345"},
  };
  for (const Row &r : rows) {
    ErrFree();
    EXPECT_EQ(r.call(), NIEINVAL) << r.what;
    EXPECT_EQ(nitest::Detail(), r.detail) << r.what;
  }
  // The reuse pair takes listen handles.
  EXPECT_EQ(NiSetSO_ReuseAddr(lis_, 1), 0);
  int v = 7;
  EXPECT_EQ(NiGetSO_ReuseAddr(lis_, &v), 0);
  EXPECT_EQ(v, 1);
}

// Address reuse on a datagram handle also shares the port; a stream
// handle makes one option call. Counted at the socket layer's seam.
TEST_F(NiOpt, ReuseAddrCallsByKind) {
  struct Row {
    NI_HDL *hdl;
    unsigned long calls;
  } rows[] = {{&dg_, 2}, {&cli_, 1}};
  for (const Row &r : rows) {
    SiPCountStart();
    EXPECT_EQ(NiSetSO_ReuseAddr(*r.hdl, 1), 0);
    const unsigned long n = SiPCount(SI_P_SETSOCKOPT);
    SiPCountStop();
    EXPECT_EQ(n, r.calls);
  }
  EXPECT_NE(SysInt(dgFd_, SOL_SOCKET, SO_REUSEPORT), 0);
}

// The low byte decides the trace text; the value goes on as given.
TEST_F(NiOpt, OnOffTraceTakesTheLowByte) {
  {
    TraceCapture trc(2);
    EXPECT_EQ(NiSetTCP_NoDelay(cli_, 257), 0);
    EXPECT_TRUE(trc.Has("to TRUE")) << trc.Text();
  }
  EXPECT_NE(SysInt(fd_, IPPROTO_TCP, TCP_NODELAY), 0);
  {
    TraceCapture trc(2);
    EXPECT_EQ(NiSetSO_Linger(cli_, 2, 3), 0);
    EXPECT_TRUE(trc.Has("to OFF")) << trc.Text();
  }
}

// A connection NI sets up carries the defaults without switching off what a
// new socket has off, and reads its own buffer sizes (nothing else); an
// accepted socket, which takes its listener's options, is switched off.
TEST_F(NiOpt, DefaultsOfNewAndAcceptedSockets) {
  uint16_t port = 0;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  NI_HDL lis = -1, cli = -1, acc = -1;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  int on = 1;
  ASSERT_EQ(setsockopt(nitab[NiISlotOf(lis)].lis.mIPSocket.socketNo, SOL_SOCKET, SO_KEEPALIVE, &on,
                       sizeof on),
            0);
  SiPCountStart();
  ASSERT_EQ(NiHandleForAddr(&lo, port, 10000, &cli), 0);
  const unsigned long reads = SiPCount(SI_P_GETSOCKOPT);
  SiPCountStop();
  // Both buffer sizes, and the outcome of a connect still in progress.
  EXPECT_GE(reads, 2u);
  EXPECT_LE(reads, 3u);
  ASSERT_EQ(NiAcceptEx(lis, 10000, &acc, nullptr, nullptr), 0);
  for (NI_HDL h : {cli, acc}) {
    SCOPED_TRACE(h == cli ? "connected" : "accepted");
    const int fd = nitab[NiISlotOf(h)].con.mSocket.socketNo;
    EXPECT_NE(SysInt(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(SysInt(fd, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_EQ(SysInt(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_GE(SysInt(fd, SOL_SOCKET, SO_RCVBUF), niSockBufferSize);
    EXPECT_GE(SysInt(fd, SOL_SOCKET, SO_SNDBUF), niSockBufferSize);
  }
  EXPECT_EQ(NiCloseHandle(acc), 0);
  EXPECT_EQ(NiCloseHandle(cli), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// The system's default buffer sizes fall while the process runs: a later
// socket is still raised to the layer's minimum (the sizes of the first
// socket were once taken as every later one's, and a socket then kept the
// system's smaller size). Inside a namespace whose TCP defaults the test sets.
TEST(NiOptSizes, SocketsAfterTheSystemDefaultFellAreRaised) {
  NEED_NAMESPACE();
  nitest::NsResult r = nitest::InNamespace("ip link set lo up", [] {
    ThrProcInit();
    if (NiInit() != 0) return std::string("no NI");
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    uint16_t port = 0;
    NI_HDL lis = NI_INVALID_HDL;
    if (NiServerHandleForAddr(&lo, &port, &lis) != 0) return std::string("no listen");
    auto sizes = [&](const char *rmem, const char *wmem) {
      for (const auto &[file, value] : {std::pair{"/proc/sys/net/ipv4/tcp_rmem", rmem},
                                        std::pair{"/proc/sys/net/ipv4/tcp_wmem", wmem}}) {
        FILE *f = fopen(file, "w");
        if (f == nullptr) return false;
        const bool written = fputs(value, f) >= 0;
        if (fclose(f) != 0 || !written) return false;
      }
      return true;
    };
    std::string out;
    for (const auto &[rmem, wmem] : {std::pair{"4096 131072 6291456", "4096 131072 4194304"},
                                     std::pair{"4096 8192 6291456", "4096 8192 4194304"}}) {
      if (!sizes(rmem, wmem)) return std::string("skip: TCP defaults not writable here");
      NI_HDL cli = NI_INVALID_HDL, acc = NI_INVALID_HDL;
      if (NiHandleForAddr(&lo, port, 10000, &cli) != 0 ||
          NiAcceptEx(lis, 10000, &acc, nullptr, nullptr) != 0)
        return std::string("no connection");
      for (NI_HDL h : {cli, acc}) {
        const int fd = nitab[NiISlotOf(h)].con.mSocket.socketNo;
        out += std::to_string(SysInt(fd, SOL_SOCKET, SO_RCVBUF) >= 32768) +
               std::to_string(SysInt(fd, SOL_SOCKET, SO_SNDBUF) >= 32768) + " ";
      }
      EXPECT_EQ(NiCloseHandle(acc), 0);
      EXPECT_EQ(NiCloseHandle(cli), 0);
    }
    EXPECT_EQ(NiCloseHandle(lis), 0);
    return out;
  });
  if (r.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << r.report;
  ASSERT_TRUE(r.ran);
  // Connected and accepted, before and after the defaults fell.
  EXPECT_EQ(r.report, "11 11 11 11 ");
}

}  // namespace
