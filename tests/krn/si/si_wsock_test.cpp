// The socket interface over WinSock, under wine: TCP and UDP on loopback,
// masks and waits, the non-blocking connect's pending and broken sets, the
// options, the error texts, and a socket handed to a second wine process.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "krn/si/si.h"
#include "krn/si/sint.h"
#include "tests/include/hostproc_win.h"

namespace {

class Env : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SiInit(nullptr), SI_OK); }
};
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

double NowMs() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

struct Sock : SI_SOCK {
  Sock() : SI_SOCK{-1, 0, 0, 0} {}
  ~Sock() {
    if (socketNo >= 0) (void)SiClose(this);  // cleanup: the checks are done
  }
  Sock(const Sock &) = delete;
};

// A listener on a free loopback port.
void Listen(Sock &l, uint16_t *port, int family = SI_AF_INET) {
  ASSERT_EQ(SiSocket(family, SI_SOCK_STREAM, 0, &l), SI_OK);
  const void *any =
      family == SI_AF_INET ? static_cast<const void *>(SI_INADDR_LOOPBACK) : SI_IN6ADDR_LOOPBACK;
  ASSERT_EQ(SiBind(&l, any, family == SI_AF_INET ? 4 : 16, nullptr), SI_OK);
  ASSERT_EQ(SiListen(&l, 8), SI_OK);
  ASSERT_EQ(SiGetSockName(&l, nullptr, 0, port), SI_OK);
}

void Pair(Sock &c, Sock &s) {
  Sock l;
  uint16_t port = 0;
  Listen(l, &port);
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &c), SI_OK);
  ASSERT_EQ(SiConnect(&c, SI_INADDR_LOOPBACK, 4, &port), SI_OK);
  ASSERT_EQ(SiAccept(&l, nullptr, 0, nullptr, &s), SI_OK);
}

std::u16string Text(int err) {
  ZOR_UC buf[256];
  return SiGetErrorText(err, buf, 256);
}

TEST(SiWsock, TcpLoopbackBothFamilies) {
  for (int family : {SI_AF_INET, SI_AF_INET6}) {
    SCOPED_TRACE(family);
    Sock l, c, s;
    uint16_t port = 0;
    Listen(l, &port, family);
    ASSERT_NE(port, 0);
    ASSERT_EQ(SiSocket(family, SI_SOCK_STREAM, 0, &c), SI_OK);
    EXPECT_EQ(c.family, family);
    EXPECT_EQ(c.type, SI_SOCK_STREAM);
    const void *lo =
        family == SI_AF_INET ? static_cast<const void *>(SI_INADDR_LOOPBACK) : SI_IN6ADDR_LOOPBACK;
    unsigned alen = family == SI_AF_INET ? 4 : 16;
    ASSERT_EQ(SiConnect(&c, lo, alen, &port), SI_OK);
    unsigned char peer[16] = {};
    uint16_t peerPort = 0;
    ASSERT_EQ(SiAccept(&l, peer, sizeof peer, &peerPort, &s), SI_OK);
    EXPECT_EQ(std::memcmp(peer, lo, alen), 0);
    uint16_t cPort = 0;
    ASSERT_EQ(SiGetSockName(&c, nullptr, 0, &cPort), SI_OK);
    EXPECT_EQ(peerPort, cPort);
    EXPECT_EQ(s.family, family);

    char a[] = "head", b[] = "-tail";
    SI_IOVEC iov[2] = {{a, 4}, {b, 5}};
    unsigned sent = 0, got = 0;
    ASSERT_EQ(SiSendV(&c, iov, 2, &sent), SI_OK);
    EXPECT_EQ(sent, 9u);
    char buf[32] = {};
    unsigned total = 0;
    while (total < 9 && SiRecv(&s, buf + total, sizeof buf - total, 0, &got) == SI_OK && got > 0)
      total += got;
    EXPECT_EQ(std::string(buf, total), "head-tail");
    uint16_t pp = 0;
    ASSERT_EQ(SiGetPeerName(&s, nullptr, 0, &pp), SI_OK);
    EXPECT_EQ(pp, cPort);
    ASSERT_EQ(SiShutdown(&c, SI_SHUT_WR), SI_OK);
    ASSERT_EQ(SiRecv(&s, buf, sizeof buf, 0, &got), SI_OK);
    EXPECT_EQ(got, 0u) << "orderly end after shutdown";
  }
}

// QoS on accepted sockets through the seam: the provider, the record and
// SIO_SET_QOS are stand-ins (wine has no QoS provider), the test socket and
// its bind are the system's, so that only a peer of this machine gets QoS.
namespace qos {
WSAPROTOCOL_INFOW g_provider;
QOS g_record;
int g_binds, g_sets, g_setRc;
SOCKET g_setOn;
DWORD g_setLen;
sockaddr_in g_bound;
const WSAPROTOCOL_INFOW *Provider() { return &g_provider; }
QOS *Record() { return &g_record; }
SOCKET TestSocket(int family, int type) {
  return WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
}
int Bind(SOCKET s, const sockaddr *sa, int len) {
  ++g_binds;
  std::memcpy(&g_bound, sa, sizeof g_bound);
  return bind(s, sa, len);
}
int Close(SOCKET s) { return closesocket(s); }
int SetQos(SOCKET s, QOS *, DWORD len) {
  ++g_sets;
  g_setOn = s;
  g_setLen = len;
  return g_setRc;
}
const SI_W_QOS_CALLS kCalls = {Provider, Record, TestSocket, Bind, Close, SetQos};
}  // namespace qos

TEST(SiWsock, QosOnlyForPeersOfThisMachine) {
  qos::g_binds = qos::g_sets = qos::g_setRc = 0;
  SiWSetQosCallsForTest(&qos::kCalls);
  {
    Sock c, s;
    Pair(c, s);  // a peer on 127.0.0.1
    EXPECT_EQ(qos::g_binds, 1);
    EXPECT_EQ(qos::g_bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(qos::g_bound.sin_port, 0);
    ASSERT_EQ(qos::g_sets, 1);
    EXPECT_EQ(qos::g_setOn, static_cast<SOCKET>(static_cast<unsigned>(s.socketNo)));
    EXPECT_EQ(qos::g_setLen, sizeof(QOS));
    EXPECT_EQ(s.lastError, 0);

    // A peer of another machine: the test socket cannot bind to its address.
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(4711);
    remote.sin_addr.s_addr = inet_addr("198.51.100.77");
    SiWApplyQos(&s, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
    EXPECT_EQ(qos::g_binds, 2);
    EXPECT_EQ(qos::g_sets, 1);
    EXPECT_EQ(s.lastError, 0);
  }
  {
    // A refused setting marks the accepted socket, which still works.
    qos::g_setRc = SOCKET_ERROR;
    Sock c, s;
    Pair(c, s);
    EXPECT_EQ(qos::g_sets, 2);
    EXPECT_EQ(s.lastError, 2050);
    unsigned sent = 0;
    EXPECT_EQ(SiSend(&s, "x", 1, 0, &sent), SI_OK);
    qos::g_setRc = 0;
  }
  // With QoS off (the system's calls here) nothing is tried.
  SiWSetQosCallsForTest(nullptr);
  {
    Sock c, s;
    Pair(c, s);
    EXPECT_EQ(qos::g_binds, 3);
    EXPECT_EQ(qos::g_sets, 2);
    EXPECT_EQ(s.lastError, 0);
  }
}

TEST(SiWsock, UdpLoopback) {
  Sock a, b;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &a), SI_OK);
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &b), SI_OK);
  ASSERT_EQ(SiBind(&b, SI_INADDR_LOOPBACK, 4, nullptr), SI_OK);
  uint16_t port = 0;
  ASSERT_EQ(SiGetSockName(&b, nullptr, 0, &port), SI_OK);
  unsigned sent = 0, got = 0;
  ASSERT_EQ(SiSendTo(&a, "datagram", 8, 0, SI_INADDR_LOOPBACK, 4, &port, &sent), SI_OK);
  ASSERT_EQ(SiPeek(&b, SI_PEEK_RD, 2000), SI_OK);
  char buf[16];
  unsigned char from[4];
  uint16_t fromPort = 0;
  ASSERT_EQ(SiRecvFrom(&b, buf, sizeof buf, 0, from, 4, &fromPort, &got), SI_OK);
  EXPECT_EQ(std::string(buf, got), "datagram");
  EXPECT_EQ(std::memcmp(from, SI_INADDR_LOOPBACK, 4), 0);
  uint16_t aPort = 0;
  SiGetSockName(&a, nullptr, 0, &aPort);
  EXPECT_EQ(fromPort, aPort);
}

TEST(SiWsock, RefusedArgumentsWithoutSystemCall) {
  Sock s;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &s), SI_OK);
  uint16_t port = 0;
  EXPECT_EQ(SiBind(&s, SI_INADDR_LOOPBACK, 16, &port), SI_EINTERN);
  EXPECT_EQ(s.lastError, 2050);
  {
    // The family goes to the system, which decides: a system without local
    // sockets refuses it, one with them makes one.
    Sock u;
    int rc = SiSocketUDS(SI_SOCK_STREAM, &u);
    if (rc == SI_OK) {
      EXPECT_EQ(u.family, SI_AF_UNIX);
    } else {
      EXPECT_EQ(rc, SI_EINVAL);
      EXPECT_EQ(u.lastError, WSAEAFNOSUPPORT);
    }
  }
  SI_SOCK closed{-1, SI_AF_INET, SI_SOCK_STREAM, 0};
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &closed), SI_OK);
  ASSERT_EQ(SiClose(&closed), SI_OK);
  EXPECT_EQ(SiListen(&closed, 1), SI_EINVAL_SOCK);
  EXPECT_EQ(closed.lastError, WSAENOTSOCK);
  SI_SOCK odd{static_cast<int>(s.socketNo), 99, SI_SOCK_STREAM, 0};
  EXPECT_EQ(SiGetSockName(&odd, nullptr, 0, &port), SI_EINVAL_FAMI);
}

TEST(SiWsock, OptionsAndLinger) {
  Sock s;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &s), SI_OK);
  unsigned char on = 1;
  int secs = 30;
  SI_OPT_VAL lv{};
  lv.pOnOff = &on;
  lv.pTimeout = &secs;
  ASSERT_EQ(SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, &lv), SI_OK);
  linger l{};
  int len = sizeof l;
  ASSERT_EQ(getsockopt(static_cast<SOCKET>(static_cast<unsigned>(s.socketNo)), SOL_SOCKET,
                       SO_LINGER, reinterpret_cast<char *>(&l), &len),
            0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 30);
  int v = 0;
  SI_OPT_VAL gv{};
  gv.pValue = &v;
  gv.valueLen = sizeof v;
  EXPECT_EQ(SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_LINGER, &gv), SI_EINVAL_OPT);
  EXPECT_EQ(s.lastError, 2049);
  int size = 65536;
  SI_OPT_VAL sv{};
  sv.pValue = &size;
  sv.valueLen = sizeof size;
  ASSERT_EQ(SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_RCVBUF, &sv), SI_OK);
  ASSERT_EQ(SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_RCVBUF, &gv), SI_OK);
  EXPECT_EQ(v, 65536);
  ASSERT_EQ(SiGetSockOpt(&s, SI_SOL_SOCKET, SI_SO_ERROR, &gv), SI_OK);
  EXPECT_EQ(v, 0);
  unsigned char yes = 1;
  SI_OPT_VAL bv{};
  bv.pValue = &yes;
  EXPECT_EQ(SiSetSockOpt(&s, SI_IPPROTO_TCP, SI_TCP_NODELAY, &bv), SI_OK);
  EXPECT_EQ(SiSetSockOpt(&s, SI_SOL_SOCKET, SI_SO_REUSEPORT, &bv), SI_EINVAL_OPT);
  EXPECT_EQ(SiSetCloseExec(&s, 1), SI_OK);
  unsigned char ce = 0;
  ASSERT_EQ(SiGetCloseExec(&s, &ce), SI_OK);
  EXPECT_EQ(ce, 1);
}

TEST(SiWsock, TextsAndNames) {
  EXPECT_EQ(Text(10048), u"WSAEADDRINUSE: Address already in use");
  EXPECT_EQ(Text(0), u"");
  EXPECT_EQ(Text(123456789), u"");
  EXPECT_EQ(Text(2051), u"platform does not support a implementation");
  EXPECT_EQ(Text(2050),
            u"unexpected value retured from system call, which cause invalid internal status");
  ZOR_UC small[8];
  EXPECT_EQ(std::u16string(SiGetErrorText(10048, small, 8)), u"WSAEADD");
  EXPECT_EQ(std::u16string(SiGetLibFuncName(SI_ID_SiSendV)), u"WSASend");
  EXPECT_EQ(std::u16string(SiGetLibFuncName(SI_ID_SiRecvSocket)),
            u"recv, WSASocket, SetHandleInformation");
  EXPECT_EQ(SiGetLibFuncName(47), nullptr);
}

TEST(SiWsock, SelectMasksAndPeeks) {
  Sock c1, s1, c2, s2;
  Pair(c1, s1);
  Pair(c2, s2);
  static SI_FD_MASK rd, wr;
  SI_FD_ZERO(&rd);
  // Inserted in descending order: the mask keeps them ascending.
  SI_FD_SET(&s2, &rd);
  SI_FD_SET(&s1, &rd);
  SI_FD_SET(&s1, &rd);
  ASSERT_EQ(rd.fd_count, 2u);
  EXPECT_LT(rd.fd_array[0], rd.fd_array[1]);
  EXPECT_EQ(SiPeek(&s1, SI_PEEK_RD, 0), SI_ETIMEOUT);
  unsigned sent = 0;
  ASSERT_EQ(SiSend(&c2, "x", 1, 0, &sent), SI_OK);
  unsigned ready = 0, err = 0;
  ASSERT_EQ(SiSelect(0, &rd, nullptr, nullptr, 2000, &ready, &err), SI_OK);
  EXPECT_EQ(ready, 1u);
  EXPECT_TRUE(SI_FD_ISSET(&s2, &rd));
  EXPECT_FALSE(SI_FD_ISSET(&s1, &rd));
  EXPECT_EQ(SiPeek(&s2, SI_PEEK_RD | SI_PEEK_WR, 0), SI_OK);
  SI_FD_ZERO(&wr);
  SI_FD_SET(&c1, &wr);
  SI_FD_SET(&c2, &wr);
  ASSERT_EQ(SiSelect(0, nullptr, &wr, nullptr, 0, &ready, &err), SI_OK);
  EXPECT_EQ(ready, 2u);
  EXPECT_LT(wr.fd_array[0], wr.fd_array[1]) << "sorted again after select";
  SI_FD_CLR(&c1, &wr);
  EXPECT_FALSE(SI_FD_ISSET(&c1, &wr));
  EXPECT_TRUE(SI_FD_ISSET(&c2, &wr));

  // No socket in any mask: a sleep of the time-out, no select.
  SI_FD_ZERO(&rd);
  double t0 = NowMs();
  ASSERT_EQ(SiSelect(0, &rd, nullptr, nullptr, 60, &ready, &err), SI_OK);
  EXPECT_GE(NowMs() - t0, 55.0);
  EXPECT_EQ(ready, 0u);

  SI_SOCK gone{s1.socketNo, SI_AF_INET, SI_SOCK_STREAM, 0};
  ASSERT_EQ(SiClose(&s1), SI_OK);
  s1.socketNo = -1;
  EXPECT_EQ(SiPeek(&gone, SI_PEEK_RD, 0), SI_EINVAL_SOCK);
}

TEST(SiWsock, PollOverWsaPoll) {
  Sock c, s;
  Pair(c, s);
  unsigned ready = 9, err = 0;
  double t0 = NowMs();
  ASSERT_EQ(SiPoll(nullptr, 0, 50, &ready, &err), SI_OK);
  EXPECT_GE(NowMs() - t0, 45.0);
  EXPECT_EQ(ready, 0u);
  SI_POLL_FD e[2] = {{s.socketNo, static_cast<int16_t>(SI_POLLIN), 0},
                     {-1, static_cast<int16_t>(SI_POLLIN), 0}};
  ASSERT_EQ(SiPoll(e, 2, 0, &ready, &err), SI_OK);
  EXPECT_EQ(ready, 0u);
  unsigned sent = 0;
  ASSERT_EQ(SiSend(&c, "p", 1, 0, &sent), SI_OK);
  ASSERT_EQ(SiPoll(e, 2, 2000, &ready, &err), SI_OK);
  EXPECT_EQ(ready, 1u);
  EXPECT_NE(e[0].revents & SI_POLLIN, 0);
}

// A non-blocking connect to a closed loopback port: pending, reported
// readable and writable by the select of its write mask, collected from the
// broken set as refused.
TEST(SiWsock, RefusedConnectThroughTheBrokenSet) {
  uint16_t port = 0;
  {
    Sock l;
    Listen(l, &port);
  }  // closed: nobody listens there now
  for (bool viaSelect : {true, false}) {
    SCOPED_TRACE(viaSelect);
    Sock c;
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &c), SI_OK);
    ASSERT_EQ(SiSetBlockMode(&c, 0), SI_OK);
    ASSERT_EQ(SiConnect(&c, SI_INADDR_LOOPBACK, 4, &port), SI_ECONN_INPROG);
    EXPECT_EQ(c.lastError, WSAEWOULDBLOCK);
    if (viaSelect) {
      static SI_FD_MASK rd, wr;
      SI_FD_ZERO(&rd);
      SI_FD_ZERO(&wr);
      SI_FD_SET(&c, &wr);
      unsigned ready = 0, err = 0;
      ASSERT_EQ(SiSelect(0, &rd, &wr, nullptr, 5000, &ready, &err), SI_OK);
      EXPECT_TRUE(SI_FD_ISSET(&c, &rd)) << "a failed connect reads as readable";
      EXPECT_TRUE(SI_FD_ISSET(&c, &wr));
    }
    EXPECT_EQ(SiPeekPendConn(&c, 5000), SI_ECONN_REFUSE);
    EXPECT_EQ(c.lastError, WSAECONNREFUSED);
    if (viaSelect) {
      EXPECT_EQ(SiPeekPendConn(&c, 0), SI_ECONN_REFUSE) << "stays in the broken set until closed";
    }
  }
  Sock fresh;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &fresh), SI_OK);
  double t0 = NowMs();
  EXPECT_EQ(SiPeekPendConn(&fresh, 5000), SI_OK);
  EXPECT_LT(NowMs() - t0, 1000.0) << "a socket that never connected answers at once";
}

// A refused connect among more than 64 pending ones of a write mask ends the
// wait too, without an except mask of the caller's: connects to a listener
// whose queue is full stay pending, and the refused one has the highest
// handle, so it comes last among them.
TEST(SiWsock, ARefusedConnectBehind64PendingOnesEndsTheWait) {
  uint16_t closed = 0;
  {
    Sock l;
    Listen(l, &closed);
  }
  Sock full;
  uint16_t port = 0;
  ASSERT_EQ(SiSocket(SI_AF_INET, SI_SOCK_STREAM, 0, &full), SI_OK);
  ASSERT_EQ(SiBind(&full, SI_INADDR_LOOPBACK, 4, nullptr), SI_OK);
  ASSERT_EQ(SiListen(&full, 1), SI_OK);
  ASSERT_EQ(SiGetSockName(&full, nullptr, 0, &port), SI_OK);
  constexpr int kCount = 80;
  Sock socks[kCount];
  int last = 0;
  for (int i = 0; i < kCount; i++) {
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &socks[i]), SI_OK);
    ASSERT_EQ(SiSetBlockMode(&socks[i], 0), SI_OK);
    if (socks[i].socketNo > socks[last].socketNo) last = i;
  }
  static SI_FD_MASK rd, wr;
  SI_FD_ZERO(&rd);
  SI_FD_ZERO(&wr);
  int pending = 0;
  bool queueFull = false;
  for (int i = 0; i < kCount; i++) {
    if (i == last) continue;
    int rc = SiConnect(&socks[i], SI_INADDR_LOOPBACK, 4, &port);
    ASSERT_TRUE(rc == SI_ECONN_INPROG || rc == SI_OK) << rc;
    if (rc == SI_OK) continue;
    // Until the listener's queue is full, connects complete; after that
    // they stay pending.
    if (!queueFull && SiPeekPendConn(&socks[i], 300) != SI_ETIMEOUT) continue;
    queueFull = true;
    SI_FD_SET(&socks[i], &wr);
    pending++;
  }
  ASSERT_GT(pending, 64);
  ASSERT_EQ(SiConnect(&socks[last], SI_INADDR_LOOPBACK, 4, &closed), SI_ECONN_INPROG);
  SI_FD_SET(&socks[last], &wr);
  unsigned ready = 0, err = 0;
  const double t0 = NowMs();
  ASSERT_EQ(SiSelect(0, &rd, &wr, nullptr, 4000, &ready, &err), SI_OK);
  EXPECT_LT(NowMs() - t0, 3000.0);
  EXPECT_GT(ready, 0u);
  EXPECT_TRUE(SI_FD_ISSET(&socks[last], &rd)) << "the refused connect was not watched";
  EXPECT_EQ(SiPeekPendConn(&socks[last], 0), SI_ECONN_REFUSE);
}

TEST(SiWsock, PendingConnectEstablished) {
  Sock l, c, s;
  uint16_t port = 0;
  Listen(l, &port);
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &c), SI_OK);
  ASSERT_EQ(SiSetBlockMode(&c, 0), SI_OK);
  int rc = SiConnect(&c, SI_INADDR_LOOPBACK, 4, &port);
  ASSERT_TRUE(rc == SI_ECONN_INPROG || rc == SI_OK) << rc;
  EXPECT_EQ(SiPeekPendConn(&c, 5000), SI_OK);
  ASSERT_EQ(SiAccept(&l, nullptr, 0, nullptr, &s), SI_OK);
}

/* ------------------------------------------------------ socket passing */

// One record made for this process from a socket of our own.
TEST(SiWsock, ReceivedRecordsOfBothFormsAndRefusals) {
  Sock c, s, extra, extraPeer;
  Pair(c, s);
  Pair(extra, extraPeer);
  // The narrow record (372 bytes) creates a working socket.
  WSAPROTOCOL_INFOA narrow;
  ASSERT_EQ(WSADuplicateSocketA(static_cast<SOCKET>(static_cast<unsigned>(extra.socketNo)),
                                GetCurrentProcessId(), &narrow),
            0);
  unsigned sent = 0;
  ASSERT_EQ(SiSend(&c, &narrow, sizeof narrow, 0, &sent), SI_OK);
  ASSERT_EQ(sent, 372u);
  Sock got;
  ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
  ASSERT_EQ(SiRecvSocket(&s, &got), SI_OK);
  EXPECT_EQ(got.family, SI_AF_INET);
  EXPECT_EQ(got.type, SI_SOCK_STREAM);
  ASSERT_EQ(SiSend(&got, "dup", 3, 0, &sent), SI_OK);
  char buf[8];
  unsigned n = 0;
  ASSERT_EQ(SiRecv(&extraPeer, buf, sizeof buf, 0, &n), SI_OK);
  EXPECT_EQ(std::string(buf, n), "dup");

  // 500 bytes are no record.
  char junk[500] = {};
  ASSERT_EQ(SiSend(&c, junk, sizeof junk, 0, &sent), SI_OK);
  ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
  Sock none;
  EXPECT_EQ(SiRecvSocket(&s, &none), SI_EINTERN);
  EXPECT_EQ(s.lastError, 2050);
  EXPECT_EQ(none.socketNo, -1);

  // Random 628-byte records: an error code, never a crash.
  std::mt19937 rng(628);
  int refused = 0;
  for (int i = 0; i < 50; i++) {
    unsigned char rec[628];
    for (auto &b : rec) b = static_cast<unsigned char>(rng());
    ASSERT_EQ(SiSend(&c, rec, sizeof rec, 0, &sent), SI_OK);
    ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
    Sock r;
    int rc = SiRecvSocket(&s, &r);
    ASSERT_TRUE(rc == SI_EINTERN || rc == SI_OK) << rc;
    refused += rc == SI_EINTERN;
  }
  EXPECT_GT(refused, 40);
}

// A record is taken whole, also when it arrives in two pieces: the first
// piece is read by the call, the rest comes after it and is read by the same
// call, and nothing of it stays on the line for the next record.
TEST(SiWsock, ARecordInTwoPiecesIsTakenWhole) {
  Sock c, s, extra, extraPeer;
  Pair(c, s);
  Pair(extra, extraPeer);
  WSAPROTOCOL_INFOW wide;
  ASSERT_EQ(WSADuplicateSocketW(static_cast<SOCKET>(static_cast<unsigned>(extra.socketNo)),
                                GetCurrentProcessId(), &wide),
            0);
  const char *bytes = reinterpret_cast<const char *>(&wide);
  unsigned sent = 0;
  ASSERT_EQ(SiSend(&c, bytes, 256, 0, &sent), SI_OK);
  ASSERT_EQ(sent, 256u);
  ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
  // The rest leaves once the receiver has taken the first piece off the line.
  std::thread rest([&] {
    const SOCKET h = static_cast<SOCKET>(static_cast<unsigned>(s.socketNo));
    u_long pending = 1;
    while (ioctlsocket(h, FIONREAD, &pending) == 0 && pending != 0) SwitchToThread();
    unsigned n = 0;
    EXPECT_EQ(SiSend(&c, bytes + 256, 628 - 256, 0, &n), SI_OK);
  });
  Sock got;
  EXPECT_EQ(SiRecvSocket(&s, &got), SI_OK);
  rest.join();
  EXPECT_EQ(got.family, SI_AF_INET);
  ASSERT_EQ(SiSend(&got, "one", 3, 0, &sent), SI_OK);
  char buf[8];
  unsigned n = 0;
  ASSERT_EQ(SiRecv(&extraPeer, buf, sizeof buf, 0, &n), SI_OK);
  EXPECT_EQ(std::string(buf, n), "one");
  // The next record is read as one.
  ASSERT_EQ(SiSendSocket(&c, GetCurrentProcessId(), &extra), SI_OK);
  ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
  Sock next;
  EXPECT_EQ(SiRecvSocket(&s, &next), SI_OK);
  EXPECT_EQ(next.family, SI_AF_INET);
}

// Sends that WinSock cuts short: the first takes 100 bytes of the record;
// the next send takes the rest, or fails with no error number.
int gShortSends = 0;
bool gRestFails = false;
int ShortSend(SOCKET h, const char *buf, int len, int flags) {
  if (gShortSends > 0) {
    --gShortSends;
    return send(h, buf, len < 100 ? len : 100, flags);
  }
  if (gRestFails) {
    WSASetLastError(0);
    return SOCKET_ERROR;
  }
  return send(h, buf, len, flags);
}
int PlainWsaSend(SOCKET h, WSABUF *bufs, DWORD count, DWORD *sent, DWORD flags) {
  return WSASend(h, bufs, count, sent, flags, nullptr, nullptr);
}
const SI_W_SEND_CALLS kShortSends = {ShortSend, PlainWsaSend};

// A short send is finished by the call; one it cannot finish is refused and
// followed by the end of the sending, so the peer reads no later message as
// the record's rest.
TEST(SiWsock, AShortSentRecordIsFinishedOrEndsTheSending) {
  struct Case {
    bool restFails;
    int rc;
  } cases[] = {{false, SI_OK}, {true, SI_EINTERN}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.restFails ? "the rest fails" : "the rest goes");
    Sock c, s, extra, extraPeer;
    Pair(c, s);
    Pair(extra, extraPeer);
    gShortSends = 1;
    gRestFails = k.restFails;
    SiWSetSendCallsForTest(&kShortSends);
    const int rc = SiSendSocket(&c, GetCurrentProcessId(), &extra);
    SiWSetSendCallsForTest(nullptr);
    gShortSends = 0;
    gRestFails = false;
    EXPECT_EQ(rc, k.rc);
    ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
    Sock got;
    if (!k.restFails) {
      EXPECT_EQ(SiRecvSocket(&s, &got), SI_OK);
      EXPECT_EQ(got.type, SI_SOCK_STREAM);
      continue;
    }
    EXPECT_EQ(c.lastError, 2050);
    EXPECT_EQ(SiRecvSocket(&s, &got), SI_EINTERN);
    EXPECT_EQ(got.socketNo, -1);
    unsigned n = 0;
    EXPECT_NE(SiSend(&c, "late", 4, 0, &n), SI_OK) << "the sending goes on after a part";
  }
}

// 500 bytes that a Python peer on the Linux side sends are no record either.
TEST(SiWsock, AShortRecordFromAPythonPeerIsRefused) {
  Sock l;
  uint16_t port = 0;
  Listen(l, &port);
  sockaddr_in a{};
  int len = sizeof a;
  ASSERT_EQ(getsockname(static_cast<SOCKET>(static_cast<unsigned>(l.socketNo)),
                        reinterpret_cast<sockaddr *>(&a), &len),
            0);
  wintest::HostProcess py(
      {"/usr/bin/python3", "-c",
       "import socket,sys;s=socket.create_connection(('127.0.0.1',int(sys.argv[1])));"
       "s.sendall(bytes(500));print('SENT',flush=True);sys.stdin.read()",
       std::to_string(ntohs(a.sin_port))});
  ASSERT_TRUE(py.Ok());
  ASSERT_EQ(py.Line(), "SENT");
  Sock s;
  ASSERT_EQ(SiAccept(&l, nullptr, 0, nullptr, &s), SI_OK);
  ASSERT_EQ(SiPeek(&s, SI_PEEK_RD, 2000), SI_OK);
  Sock none;
  EXPECT_EQ(SiRecvSocket(&s, &none), SI_EINTERN);
  EXPECT_EQ(s.lastError, 2050);
  EXPECT_EQ(none.socketNo, -1);
}

// Runs this program again with a test filter and one variable set for it;
// its exit code. The child starts before the parent goes on.
struct Child {
  PROCESS_INFORMATION pi{};
  Child(const char *var, const std::string &value, const wchar_t *filter) {
    std::string set = std::string(var) + "=" + value, unset = std::string(var) + "=";
    _putenv(set.c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    started = CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &pi) != 0;
    _putenv(unset.c_str());
  }
  DWORD Wait() {
    WaitForSingleObject(pi.hProcess, 20000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  ~Child() {
    if (started) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  bool started = false;
};

// The child: connects to the parent's port, sends its process id, receives
// a socket and writes through it.
TEST(SiWsockChild, ReceiveAndUse) {
  const char *portText = std::getenv("ZOR_SI_PASS_PORT");
  if (portText == nullptr) GTEST_SKIP() << "run by the parent only";
  uint16_t port = SiHtoNs(static_cast<uint16_t>(std::atoi(portText)));
  Sock ch;
  ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &ch), SI_OK);
  ASSERT_EQ(SiConnect(&ch, SI_INADDR_LOOPBACK, 4, &port), SI_OK);
  DWORD pid = GetCurrentProcessId();
  unsigned sent = 0;
  ASSERT_EQ(SiSend(&ch, &pid, sizeof pid, 0, &sent), SI_OK);
  Sock got;
  ASSERT_EQ(SiPeek(&ch, SI_PEEK_RD, 10000), SI_OK);
  ASSERT_EQ(SiRecvSocket(&ch, &got), SI_OK);
  ASSERT_EQ(SiSend(&got, "from child", 10, 0, &sent), SI_OK);
}

TEST(SiWsock, SocketPassedToAnotherProcess) {
  if (std::getenv("ZOR_SI_PASS_PORT") != nullptr) GTEST_SKIP();
  Sock l, a, b, ch;
  uint16_t port = 0;
  Listen(l, &port);
  Pair(a, b);
  Child child("ZOR_SI_PASS_PORT", std::to_string(SiNtoHs(port)), L"SiWsockChild.*");
  ASSERT_TRUE(child.started);
  ASSERT_EQ(SiPeek(&l, SI_PEEK_RD, 20000), SI_OK);
  ASSERT_EQ(SiAccept(&l, nullptr, 0, nullptr, &ch), SI_OK);
  DWORD childPid = 0;
  unsigned n = 0;
  ASSERT_EQ(SiPeek(&ch, SI_PEEK_RD, 20000), SI_OK);
  ASSERT_EQ(SiRecv(&ch, &childPid, sizeof childPid, 0, &n), SI_OK);
  ASSERT_EQ(n, sizeof childPid);
  EXPECT_EQ(childPid, child.pi.dwProcessId);
  EXPECT_EQ(SiSendSocket(&ch, &a), SI_ENOTIMPL) << "no target process, no record";
  ASSERT_EQ(SiSendSocket(&ch, childPid, &a), SI_OK);
  char buf[16];
  ASSERT_EQ(SiPeek(&b, SI_PEEK_RD, 20000), SI_OK);
  ASSERT_EQ(SiRecv(&b, buf, sizeof buf, 0, &n), SI_OK);
  EXPECT_EQ(std::string(buf, n), "from child");
  EXPECT_EQ(child.Wait(), 0u);
}

// Without WSAPoll (NOPOLL set before the first binding) SiPoll answers that
// the platform lacks it; checked in a child run, the binding is per process.
TEST(SiWsockChild, NoPoll) {
  if (std::getenv("NOPOLL") == nullptr) GTEST_SKIP() << "run by the parent only";
  unsigned ready = 0, err = 0;
  EXPECT_EQ(SiPoll(nullptr, 0, 0, &ready, &err), SI_ENOTIMPL);
  EXPECT_EQ(err, 2051u);
}

TEST(SiWsock, NoPollInAChild) {
  if (std::getenv("NOPOLL") != nullptr) GTEST_SKIP();
  Child child("NOPOLL", "1", L"SiWsockChild.NoPoll");
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.Wait(), 0u);
}

}  // namespace
