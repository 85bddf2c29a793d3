// The life of handles against hostile timing: the exit of the layer while
// calls create handles, the wake-up layer after NiCloseAll gave its
// handles' slots to strangers, every public call on a handle while another
// thread closes it and a third opens connections into the freed slots and
// descriptors, and a random run of many threads over the whole layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

// Closes a handle the test may have lost already (taken by a close-all or an
// exit it races, or never made): whatever the close answers judges nothing.
void CloseMaybeGone(NI_HDL h) { (void)NiCloseHandle(h); }

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);  // never met by a working program
using nitest::LoopbackListener;

NI_NODEADDR Loopback() { return nitest::Addr("127.0.0.1"); }

using nitest::Framed;
using nitest::Received;

// Bytes waiting at fd now, at most `most` (nothing waits: "").
std::string Waiting(int fd, size_t most = 4096) {
  std::string got;
  char b[512];
  for (;;) {
    const ssize_t n = recv(fd, b, std::min(sizeof b, most - got.size()), MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(b, static_cast<size_t>(n));
    if (got.size() >= most) break;
  }
  return got;
}

uint16_t PortOf(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (peer)
    getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len);
  else
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

// A connection's descriptor, read from the table (asking NI for it would
// mark it handed out).
int SockOf(NI_HDL h) { return nitab[NiISlotOf(h)].con.mSocket.socketNo; }

// A datagram socket of the test on the loopback: where a stray send lands.
struct DgSink {
  DgSink() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    port = PortOf(fd, false);
  }
  ~DgSink() { close(fd); }
  void SendTo(uint16_t to, const std::string &s) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
  int fd = -1;
  uint16_t port = 0;
};

// True once thread `tid` sleeps in a pause of its own (the exit's wait for
// holders); false when `done` came first or the bound passed.
bool Pausing(pid_t tid, const std::atomic<bool> &done) {
  return nitest::InSyscall(tid, {SYS_nanosleep, SYS_clock_nanosleep}, false, done, kBound);
}

// A connection of the test: the NI handle and the peer's end.
struct Conn {
  NI_HDL hdl = NI_INVALID_HDL;
  int peer = -1;
};

Conn Connect(LoopbackListener &peers, bool buffered = false) {
  const NI_NODEADDR loop = Loopback();
  Conn c;
  const int rc = buffered ? NiBufHandleForAddr(&loop, peers.Port(), 5000, &c.hdl)
                          : NiHandleForAddr(&loop, peers.Port(), 5000, &c.hdl);
  if (rc != 0) return Conn{};
  c.peer = peers.Accept();
  return c;
}

void Drop(Conn &c) {
  if (c.hdl != NI_INVALID_HDL) {
    EXPECT_EQ(NiCloseHandle(c.hdl), 0);
  }
  if (c.peer >= 0) close(c.peer);
  c = Conn{};
}

// Drops every reference (the fixture's, those of calls that started the
// layer themselves): the next NiInit builds a new layer.
void ReleaseLayer() {
  while (niIsInitialized.load() > 0) NiExit();
}

class NiLife : public nitest::NiSyscallFixture {};

/* ------------------------------------------- the wake-up layer's handles */

// NiCloseAll closes a wake-up server's and its client's datagram handles;
// a TCP connection and a datagram handle of strangers take their slots.
// Every later wake-up call fails as on the closed handles, and the
// strangers' peers, data and handles stay as they were.
TEST_F(NiLife, WakeupCallsAfterCloseAllLeaveTheStrangersInTheirSlotsAlone) {
  NI_WAKEUP_SERVER *srv = nullptr;
  NI_WAKEUP_CLIENT *cl = nullptr;
  ASSERT_EQ(NiWakeupOpen(&srv), 0);
  ASSERT_EQ(NiWakeupAttach(srv, &cl), 0);
  const NI_HDL srvHdl = NiWakeupGetNiHdl(srv);
  ASSERT_NE(srvHdl, NI_INVALID_HDL);
  ASSERT_EQ(NiCloseAll(), 0);

  // The slot freed last is given out first: the client's, then the
  // server's (NiCloseAll walks the slots upwards).
  LoopbackListener peers;
  Conn tcp = Connect(peers);
  ASSERT_GE(tcp.peer, 0);
  NI_HDL dg = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&dg), 0);
  uint16_t dgPort = 0;
  const NI_NODEADDR loop = Loopback();
  ASSERT_EQ(NiDgHdlBind3(dg, &loop, &dgPort), 0);
  ASSERT_EQ(NiISlotOf(dg), NiISlotOf(srvHdl));
  ASSERT_NE(NiISlotOf(tcp.hdl), NiISlotOf(dg));
  const DgSink outsider;
  outsider.SendTo(dgPort, "STRANGER-DATAGRAM");
  ASSERT_EQ(send(tcp.peer, Framed("STRANGER-STREAM").data(), 19, 0), 19);

  EXPECT_EQ(NiWakeupExec(cl), NIEINVAL);
  const std::string secret = "vSECRET";
  EXPECT_EQ(NiWakeupExec2(cl, secret.data(), static_cast<unsigned>(secret.size())), NIEINVAL);
  unsigned count = 0;
  EXPECT_EQ(NiWakeupCollect(srv, &count), NIEINVAL);
  EXPECT_EQ(count, 0u);
  char buf[64] = {};
  unsigned len = 0;
  EXPECT_EQ(NiWakeupCollect2(srv, buf, sizeof buf, &len), NIEINVAL);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(NiWakeupGetNiHdl(srv), NI_INVALID_HDL) << "a number another handle has by now";
  EXPECT_EQ(NiWakeupDetach(&cl), NIEINVAL);
  EXPECT_EQ(cl, nullptr);
  EXPECT_EQ(NiWakeupClose(&srv), NIEINVAL);
  EXPECT_EQ(srv, nullptr);

  // The strangers: nothing sent to the stream's peer, their data theirs,
  // both still open.
  EXPECT_EQ(Waiting(tcp.peer), "");
  ZOR_RAW in[64] = {};
  unsigned n = 0;
  EXPECT_EQ(NiRead(tcp.hdl, in, sizeof in, 5000, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(in), n), "STRANGER-STREAM");
  ASSERT_EQ(NiRawWrite(tcp.hdl, "MINE", 4, 5000, &n), 0);
  EXPECT_EQ(Received(tcp.peer, 4, 5000), "MINE");
  ASSERT_EQ(NiHdlSetBlockmode(dg, 0), 0);
  EXPECT_EQ(NiDgHdlRecvFrom(dg, nullptr, nullptr, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "STRANGER-DATAGRAM");
  EXPECT_EQ(NiDgHdlClose(dg), 0);
  Drop(tcp);
}

/* -------------------------------------------- the exit against creators */

// A plain connect through a router waits for the router's answer with
// its new handle not handed out yet: NiExit waits for it rather than free
// the table under it, and releases the layer once the connect is done.
TEST_F(NiLife, ExitWaitsForAConnectStillMakingItsHandle) {
  LoopbackListener router;
  ASSERT_NE(router.Port(), 0);
  const std::string route = "/H/127.0.0.1/S/" + std::to_string(router.Port()) + "/H/h2/S/3300";
  std::atomic<int> connectRc{1};
  std::thread connect([&] {
    NI_HDL h = NI_INVALID_HDL;
    connectRc = NiHandle(Widen(route).c_str(), cU("3300"), 10000, &h);
  });
  const int routerEnd = router.Accept();
  ASSERT_GE(routerEnd, 0);
  ASSERT_FALSE(Received(routerEnd, 24, 5000).empty());  // the route has come: the connect waits
  std::atomic<pid_t> exitTid{0};
  std::atomic<bool> exited{false};
  std::atomic<int> exitRc{1};
  std::thread exiter([&] {
    exitTid = static_cast<pid_t>(syscall(SYS_gettid));
    exitRc = NiExit();
    exited = true;
  });
  while (exitTid.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(Pausing(exitTid.load(), exited)) << "the exit went on without the connect";
  Waiting(routerEnd);
  const std::string pong = Framed(std::string("NI_PONG\0", 8));
  send(routerEnd, pong.data(), pong.size(), MSG_NOSIGNAL);
  connect.join();
  exiter.join();
  EXPECT_EQ(connectRc.load(), 0);
  EXPECT_EQ(exitRc.load(), 0);
  EXPECT_EQ(niIsInitialized.load(), 0);
  close(routerEnd);
}

// Every kind of call that makes a handle but the connect (which the case
// above holds inside; a connect's thread block, made under a thread key
// an exit then deletes, would outlive the key), each in a thread of its own,
// while this thread ends and starts the layer again and again: no call
// reaches a freed table or a released entry (the sanitizer trees see it),
// every exit either releases the layer or refuses while a creator is
// inside, and every call returns.
TEST_F(NiLife, ExitRacingEveryKindOfCreator) {
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  const auto counted = [&](int rc) {
    if (rc == 0) ++made;
  };
  std::vector<std::thread> creators;
  creators.emplace_back([&] {  // listens, and accepts on them
    const NI_NODEADDR loop = Loopback();
    while (!stop.load()) {
      uint16_t port = 0;
      NI_HDL lis = NI_INVALID_HDL;
      const int rc = NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &lis);
      counted(rc);
      if (rc != 0) continue;
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
      NI_HDL got = NI_INVALID_HDL;
      if (NiAcceptEx(lis, 1000, &got, nullptr, nullptr) == 0) {
        ++made;
        CloseMaybeGone(got);
      }
      CloseMaybeGone(lis);
      close(c);
    }
  });
  creators.emplace_back([&] {  // datagram handles
    while (!stop.load()) {
      NI_HDL h = NI_INVALID_HDL;
      const int rc = NiDgHdlCreate(&h);
      counted(rc);
      if (rc == 0) (void)NiDgHdlClose(h);  // cleanup: the checks are done
    }
  });
  creators.emplace_back([&] {  // wake-up servers and clients
    while (!stop.load()) {
      NI_WAKEUP_SERVER *srv = nullptr;
      NI_WAKEUP_CLIENT *cl = nullptr;
      const int rc = NiWakeupOpen(&srv);
      counted(rc);
      if (rc != 0) continue;
      counted(NiWakeupAttach(srv, &cl));
      if (cl != nullptr) NiWakeupDetach(&cl);
      // Refused (NIECALL) while an exit runs: the server stays the caller's.
      while (NiWakeupClose(&srv) == NIECALL) std::this_thread::yield();
    }
  });
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  int exits = 0;
  bool sound = true;
  while (sound && Clock::now() < until) {
    while (sound && niIsInitialized.load() > 0) {
      const int rc = NiExit();
      sound = rc == 0 || rc == NIEINVAL;
      EXPECT_TRUE(sound) << rc;
      if (rc != 0) break;
      ++exits;
    }
    EXPECT_EQ(NiInit(), 0);
  }
  stop = true;
  for (auto &t : creators) t.join();
  EXPECT_GT(exits, 0);
  EXPECT_GT(made.load(), 0);
}

/* ------------------------------ every call against a close under it */

enum class Kind { kPlain, kBuffered, kAccepted, kListen, kDatagram };

// Where a call's strays would land: the peers of connections, a datagram
// sink, a select set, an NI listen handle for accepted connections.
struct Scene {
  LoopbackListener peers;
  DgSink sink;
  NISEL_IMPL *set = nullptr;
  NI_HDL lis = NI_INVALID_HDL;
  uint16_t lisPort = 0;
  int victimFd = -1;  // the handle's descriptor, read before the race
};

using Call = std::function<int(NI_HDL, Scene &)>;
struct Row {
  const char *fn;
  Kind kind;
  Call call;
};

int ReadIt(NI_HDL h, bool raw) {
  ZOR_RAW b[64];
  unsigned n = 0;
  return raw ? NiRawRead(h, b, sizeof b, 0, &n) : NiRead(h, b, sizeof b, 0, &n);
}
int WriteIt(NI_HDL h, bool raw) {
  unsigned n = 0;
  return raw ? NiRawWrite(h, "OLD", 3, 0, &n) : NiWrite(h, "OLD", 3, 0, &n);
}
template <class F>
int Param(NI_HDL h, uint8_t param, uint8_t type, F fill, bool set) {
  NI_PARAM_DATA d{};
  d.param = param;
  d.datatype = type;
  fill(d);
  return set ? NiSetHdlParamEx(h, &d) : NiGetHdlParamEx(h, &d);
}
// Results that are values: 0 for a value, NIEINVAL for the "invalid" one.
int Value(bool invalid) { return invalid ? NIEINVAL : 0; }

// Every public function of ni.h, of the buffered layer and of the select
// set that takes a handle, on a handle of the kind it serves.
const std::vector<Row> &Rows() {
  static const std::vector<Row> rows = {
      {"NiCloseHandle", Kind::kPlain, [](NI_HDL h, Scene &) { return NiCloseHandle(h); }},
      {"NiCloseHandleKP", Kind::kListen, [](NI_HDL h, Scene &) { return NiCloseHandleKP(h); }},
      {"NiAcceptEx", Kind::kListen,
       [](NI_HDL h, Scene &) {
         NI_HDL got = NI_INVALID_HDL;
         return NiAcceptEx(h, 0, &got, nullptr, nullptr);
       }},
      {"NiAcceptEx2", Kind::kListen,
       [](NI_HDL h, Scene &) {
         NI_HDL got = NI_INVALID_HDL;
         return NiAcceptEx2(h, 0, &tf, &got, nullptr, nullptr);
       }},
      {"NiReadPending", Kind::kPlain,
       [](NI_HDL h, Scene &) { return Value(NiReadPending(h) == -1); }},
      {"NiWritePending", Kind::kPlain,
       [](NI_HDL h, Scene &) { return Value(NiWritePending(h) == -1); }},
      {"NiRead", Kind::kPlain, [](NI_HDL h, Scene &) { return ReadIt(h, false); }},
      {"NiWrite", Kind::kPlain, [](NI_HDL h, Scene &) { return WriteIt(h, false); }},
      {"NiRawRead", Kind::kPlain, [](NI_HDL h, Scene &) { return ReadIt(h, true); }},
      {"NiRawWrite", Kind::kPlain, [](NI_HDL h, Scene &) { return WriteIt(h, true); }},
      {"NiCheckEx", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         unsigned sent = 0;
         return NiCheckEx(h, 0, 1, &sent);
       }},
      {"NiCheck2", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         unsigned fails = 0;
         return NiCheck2(h, 0, &fails);
       }},
      {"NiCheck2Cancel", Kind::kPlain, [](NI_HDL h, Scene &) { return NiCheck2Cancel(h); }},
      {"NiGetPeerVersion", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         unsigned char v = 0;
         return NiGetPeerVersion(h, 0, &v);
       }},
      {"NiShutdownHandle", Kind::kPlain,
       [](NI_HDL h, Scene &) { return NiShutdownHandle(h, SHUT_RDWR); }},
      {"NiHdlToSock", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int fd = -1;
         return NiHdlToSock(h, &fd);
       }},
      {"NiGetRawSocket", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int fd = -1;
         return NiGetRawSocket(h, &fd);
       }},
      {"NiPeekEx", Kind::kPlain, [](NI_HDL h, Scene &) { return NiPeekEx(h, NI_READ, 0, 0); }},
      {"NiPeek", Kind::kPlain, [](NI_HDL h, Scene &) { return NiPeek(h, 0); }},
      {"NiWriteOK", Kind::kPlain, [](NI_HDL h, Scene &) { return NiWriteOK(h, 0); }},
      {"NiRawPeek", Kind::kPlain, [](NI_HDL h, Scene &) { return NiRawPeek(h, 0); }},
      {"NiRawWriteOK", Kind::kPlain, [](NI_HDL h, Scene &) { return NiRawWriteOK(h, 0); }},
      {"NiHdlDump", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         NiHdlDump(h);
         return 0;
       }},
      {"NiHdlDump2", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         ZOR_UC b[2048];
         return NiHdlDump2(h, b, 2048);
       }},
      {"NiBufSend", Kind::kBuffered,
       [](NI_HDL h, Scene &) {
         NIBUFFER *b = nullptr;
         if (NiBufAlloc(&b, 3, cU("life")) != 0) return NIEINTERN;
         memcpy(b->mpData, "OLD", 3);
         b->mDataLen = 3;
         const int rc = NiBufSend(h, &b, 0);
         if (b != nullptr) NiBufFree(&b);
         return rc;
       }},
      {"NiBufReceive", Kind::kBuffered,
       [](NI_HDL h, Scene &) {
         NIBUFFER *b = nullptr;
         const int rc = NiBufReceive(h, &b, 0);
         if (b != nullptr) NiBufFree(&b);
         return rc;
       }},
      {"NiBufCheckPendingConn", Kind::kBuffered,
       [](NI_HDL h, Scene &) { return NiBufCheckPendingConn(h, 0); }},
      {"NiBufSendHandle", Kind::kBuffered,
       [](NI_HDL h, Scene &s) { return NiBufSendHandle(h, s.lis, 0, 1); }},
      {"NiBufSendHandle(passed)", Kind::kPlain,
       [](NI_HDL h, Scene &s) { return NiBufSendHandle(s.lis, h, 0, 1); }},
      {"NiBufGetSentHdl", Kind::kBuffered,
       [](NI_HDL h, Scene &) {
         NI_HDL got = NI_INVALID_HDL;
         return NiBufGetSentHdl(h, 0, &got);
       }},
      {"NiAclCreate", Kind::kListen,
       [](NI_HDL h, Scene &) { return NiAclCreate(h, cU("permit 127.0.0.1"), nullptr); }},
      {"NiAclCheckAddr", Kind::kListen,
       [](NI_HDL h, Scene &) {
         const NI_NODEADDR a = Loopback();
         return NiAclCheckAddr(h, &a);
       }},
      {"NiAclGetStatus", Kind::kListen, [](NI_HDL h, Scene &) { return NiAclGetStatus(h); }},
      {"NiAclFlush", Kind::kListen, [](NI_HDL h, Scene &) { return NiAclFlush(h); }},
      {"NiAclDump", Kind::kListen,
       [](NI_HDL h, Scene &) {
         ZOR_UC b[512];
         return NiAclDump(h, nullptr, b, 512);
       }},
      {"NiAclDelete", Kind::kListen, [](NI_HDL h, Scene &) { return NiAclDelete(h); }},
      {"NiAlChangeType", Kind::kAccepted,
       [](NI_HDL h, Scene &) { return NiAlChangeType(h, NI_AL_TYPE_FRIENDLY); }},
      {"NiSetTCP_NoDelay", Kind::kPlain, [](NI_HDL h, Scene &) { return NiSetTCP_NoDelay(h, 0); }},
      {"NiSetIP_MulticastTTL", Kind::kDatagram,
       [](NI_HDL h, Scene &) { return NiSetIP_MulticastTTL(h, 5); }},
      {"NiSetIP_MulticastIF", Kind::kDatagram,
       [](NI_HDL h, Scene &) { return NiSetIP_MulticastIF(h, Loopback()); }},
      {"NiSetSO_RcvBuf", Kind::kPlain, [](NI_HDL h, Scene &) { return NiSetSO_RcvBuf(h, 12345); }},
      {"NiSetSO_SndBuf", Kind::kPlain, [](NI_HDL h, Scene &) { return NiSetSO_SndBuf(h, 23456); }},
      {"NiSetSO_Linger", Kind::kPlain, [](NI_HDL h, Scene &) { return NiSetSO_Linger(h, 1, 7); }},
      {"NiSetSO_KeepAlive", Kind::kPlain,
       [](NI_HDL h, Scene &) { return NiSetSO_KeepAlive(h, 1); }},
      {"NiSetSO_ReuseAddr", Kind::kPlain,
       [](NI_HDL h, Scene &) { return NiSetSO_ReuseAddr(h, 1); }},
      {"NiGetTCP_NoDelay", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int v = 0;
         return NiGetTCP_NoDelay(h, &v);
       }},
      {"NiGetIP_MulticastTTL", Kind::kDatagram,
       [](NI_HDL h, Scene &) {
         int v = 0;
         return NiGetIP_MulticastTTL(h, &v);
       }},
      {"NiGetIP_MulticastIF", Kind::kDatagram,
       [](NI_HDL h, Scene &) {
         NI_NODEADDR a{};
         return NiGetIP_MulticastIF(h, &a);
       }},
      {"NiGetSO_RcvBuf", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int v = 0;
         return NiGetSO_RcvBuf(h, &v);
       }},
      {"NiGetSO_SndBuf", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int v = 0;
         return NiGetSO_SndBuf(h, &v);
       }},
      {"NiGetSO_Linger", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int on = 0, t = 0;
         return NiGetSO_Linger(h, &on, &t);
       }},
      {"NiGetSO_KeepAlive", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int v = 0;
         return NiGetSO_KeepAlive(h, &v);
       }},
      {"NiGetSO_ReuseAddr", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int v = 0;
         return NiGetSO_ReuseAddr(h, &v);
       }},
      {"NiGetHdlTblIdx", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         const int i = NiGetHdlTblIdx(h);
         return i == -1 ? NIEINVAL : (i == NiISlotOf(h) ? 0 : 1);
       }},
      {"NiHdlGetStartTime", Kind::kPlain,
       [](NI_HDL h, Scene &) { return Value(NiHdlGetStartTime(h) == 0); }},
      {"NiHdlGetInMsgs", Kind::kPlain,
       [](NI_HDL h, Scene &) { return static_cast<int>(NiHdlGetInMsgs(h)); }},
      {"NiHdlGetOutMsgs", Kind::kPlain,
       [](NI_HDL h, Scene &) { return static_cast<int>(NiHdlGetOutMsgs(h)); }},
      {"NiHdlGetInOctets", Kind::kPlain,
       [](NI_HDL h, Scene &) { return static_cast<int>(NiHdlGetInOctets(h)); }},
      {"NiHdlGetOutOctets", Kind::kPlain,
       [](NI_HDL h, Scene &) { return static_cast<int>(NiHdlGetOutOctets(h)); }},
      {"NiHdlGetConStat", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         const int st = NiHdlGetConStat(h);
         return st == 0 ? NIEINVAL : (st == NI_CONNECTED ? 0 : 1);
       }},
      {"NiHdlGetTrace", Kind::kPlain, [](NI_HDL h, Scene &) { return int{NiHdlGetTrace(h)}; }},
      {"NiHdlSetTrace", Kind::kPlain, [](NI_HDL h, Scene &) { return NiHdlSetTrace(h, 1); }},
      {"NiHdlGetBlockmode", Kind::kPlain,
       [](NI_HDL h, Scene &) { return int{NiHdlGetBlockmode(h)}; }},
      {"NiHdlSetBlockmode", Kind::kPlain,
       [](NI_HDL h, Scene &) { return NiHdlSetBlockmode(h, 1); }},
      {"NiHdlGetStatus", Kind::kPlain, [](NI_HDL h, Scene &) { return NiHdlGetStatus(h); }},
      {"NiHdlGetName", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         uint16_t port = 0;
         return NiHdlGetName(h, nullptr, &port, nullptr);
       }},
      {"NiHdlGetPeer", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         uint16_t port = 0;
         return NiHdlGetPeer(h, nullptr, &port, nullptr);
       }},
      {"NiHdlGetSavedPeer", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         NI_NODEADDR a{};
         uint16_t port = 0;
         return NiHdlGetSavedPeer(h, &a, &port);
       }},
      {"NiGetSiSocket", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         SI_SOCK so{};
         return NiGetSiSocket(h, &so);
       }},
      {"NiGetHdlProto", Kind::kPlain,
       [](NI_HDL h, Scene &) { return Value(NiGetHdlProto(h) == NIEINVAL); }},
      {"NiGetSingleRead", Kind::kPlain,
       [](NI_HDL h, Scene &) { return int{NiGetSingleRead(h)}; }},
      {"NiSetSingleRead", Kind::kPlain, [](NI_HDL h, Scene &) { return NiSetSingleRead(h, 1); }},
      {"NiGetHdlParamEx", Kind::kBuffered,
       [](NI_HDL h, Scene &) {
         return Param(
             h, NIHP_TALKMODE, NI_DT_RAW, [](NI_PARAM_DATA &) {}, false);
       }},
      {"NiSetHdlParamEx", Kind::kBuffered,
       [](NI_HDL h, Scene &) {
         return Param(
             h, NIHP_MAX_QUEUE, NI_DT_UINT, [](NI_PARAM_DATA &d) { d.value.uint_val = 3; }, true);
       }},
      {"NiGetHdlParam", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         int v = 0;
         return NiGetHdlParam(h, NIHP_SINGLE_READ, &v);
       }},
      {"NiSetHdlParam", Kind::kPlain,
       [](NI_HDL h, Scene &) {
         const unsigned char one = 1;
         return NiSetHdlParam(h, NIHP_SINGLE_READ, &one);
       }},
      {"NiDgHdlBind3", Kind::kDatagram,
       [](NI_HDL h, Scene &) {
         uint16_t port = 0;
         const NI_NODEADDR a = Loopback();
         return NiDgHdlBind3(h, &a, &port);
       }},
      {"NiDgHdlBindName", Kind::kDatagram,
       [](NI_HDL h, Scene &) { return NiDgHdlBindName(h, cU("127.0.0.1"), cU("0")); }},
      {"NiDgHdlConnect", Kind::kDatagram,
       [](NI_HDL h, Scene &s) {
         const NI_NODEADDR a = Loopback();
         return NiDgHdlConnect(h, &a, s.sink.port);
       }},
      {"NiDgHdlSend", Kind::kDatagram,
       [](NI_HDL h, Scene &) {
         unsigned sent = 0;
         return NiDgHdlSend(h, "OLD", 3, &sent);
       }},
      {"NiDgHdlSendTo", Kind::kDatagram,
       [](NI_HDL h, Scene &s) {
         unsigned sent = 0;
         const NI_NODEADDR a = Loopback();
         return NiDgHdlSendTo(h, &a, s.sink.port, "OLD", 3, &sent);
       }},
      {"NiDgHdlRecvFrom", Kind::kDatagram,
       [](NI_HDL h, Scene &) {
         char b[64];
         unsigned n = 0;
         return NiDgHdlRecvFrom(h, nullptr, nullptr, b, sizeof b, &n);
       }},
      {"NiDgHdlJoinGroup", Kind::kDatagram,
       [](NI_HDL h, Scene &) {
         const NI_NODEADDR g = nitest::Addr("239.1.2.3");
         return NiDgHdlJoinGroup(h, &g);
       }},
      {"NiDgHdlLeaveGroup", Kind::kDatagram,
       [](NI_HDL h, Scene &) {
         const NI_NODEADDR g = nitest::Addr("239.1.2.3");
         return NiDgHdlLeaveGroup(h, &g);
       }},
      {"NiDgHdlClose", Kind::kDatagram, [](NI_HDL h, Scene &) { return NiDgHdlClose(h); }},
      {"NiTcAddHdl", Kind::kAccepted,
       [](NI_HDL h, Scene &) {
         NI_TC_PARAM p{};
         NiTcInitParam(&p);
         p.checkTime = 1000;
         p.inMsgs = 1;
         return NiTcAddHdl(h, &p);
       }},
      {"NiTcDelHdl", Kind::kAccepted, [](NI_HDL h, Scene &) { return NiTcDelHdl(h); }},
      {"NiSelSet", Kind::kBuffered,
       [](NI_HDL h, Scene &s) { return NiSelSet(s.set, h, NI_WRITE, nullptr); }},
      {"NiSelClear", Kind::kBuffered,
       [](NI_HDL h, Scene &s) { return NiSelClear(s.set, h, NI_READ); }},
      {"NiSelIsMember", Kind::kPlain,
       [](NI_HDL h, Scene &s) { return NiSelIsMember(s.set, h) != 0 ? 0 : NIEINVAL; }},
      {"remove", Kind::kBuffered, [](NI_HDL h, Scene &s) { return s.set->remove(h, 0); }},
      {"getMode", Kind::kPlain,
       [](NI_HDL h, Scene &s) {
         unsigned char m = 0;
         return s.set->getMode(h, &m);
       }},
      {"getStat", Kind::kBuffered,
       [](NI_HDL h, Scene &s) {
         unsigned char st = 0;
         return s.set->getStat(h, &st);
       }},
      {"getData", Kind::kPlain,
       [](NI_HDL h, Scene &s) {
         const void *d = nullptr;
         return s.set->getData(h, &d);
       }},
      {"setData", Kind::kBuffered, [](NI_HDL h, Scene &s) { return s.set->setData(h, &s); }},
      {"NiSockToHdl", Kind::kPlain,
       [](NI_HDL, Scene &s) {
         NI_HDL got = NI_INVALID_HDL;
         return NiSockToHdl(s.victimFd, &got);
       }},
  };
  return rows;
}

// A fresh handle of the kind; the peer's end for connections (-1 else).
Conn MakeVictim(Kind kind, Scene &s) {
  const NI_NODEADDR loop = Loopback();
  Conn c;
  switch (kind) {
    case Kind::kPlain:
    case Kind::kBuffered: return Connect(s.peers, kind == Kind::kBuffered);
    case Kind::kAccepted: {
      c.peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(s.lisPort);
      connect(c.peer, reinterpret_cast<sockaddr *>(&a), sizeof a);
      if (NiAcceptEx(s.lis, 5000, &c.hdl, nullptr, nullptr) != 0) c.hdl = NI_INVALID_HDL;
      return c;
    }
    case Kind::kListen: {
      uint16_t port = 0;
      NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &c.hdl);
      return c;
    }
    case Kind::kDatagram: {
      uint16_t port = 0;
      if (NiDgHdlCreate(&c.hdl) == 0) {
        NiDgHdlBind3(c.hdl, &loop, &port);
        NiHdlSetBlockmode(c.hdl, 0);  // a receive answers at once
      }
      return c;
    }
  }
  return c;
}

int CloseVictim(Kind kind, NI_HDL h) {
  return kind == Kind::kDatagram ? NiDgHdlClose(h) : NiCloseHandle(h);
}

// What a stranger's socket and handle are: options, mode and switches.
struct Traits {
  int rcvbuf = 0, sndbuf = 0, nodelay = 0, keepalive = 0, flags = 0;
  linger lg{};
  int blockmode = 0, trace = 0, single = 0;
  bool operator==(const Traits &o) const {
    return rcvbuf == o.rcvbuf && sndbuf == o.sndbuf && nodelay == o.nodelay &&
           keepalive == o.keepalive && flags == o.flags && lg.l_onoff == o.lg.l_onoff &&
           lg.l_linger == o.lg.l_linger && blockmode == o.blockmode && trace == o.trace &&
           single == o.single;
  }
};
Traits TraitsOf(NI_HDL h) {
  Traits t;
  const int fd = SockOf(h);
  socklen_t len = sizeof(int);
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &t.rcvbuf, &len);
  len = sizeof(int);
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &t.sndbuf, &len);
  len = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &t.nodelay, &len);
  len = sizeof(int);
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &t.keepalive, &len);
  len = sizeof t.lg;
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &t.lg, &len);
  t.flags = fcntl(fd, F_GETFL) & O_NONBLOCK;
  t.blockmode = NiHdlGetBlockmode(h);
  t.trace = NiHdlGetTrace(h);
  t.single = NiGetSingleRead(h);
  return t;
}

// A stranger after the race: its options those of a connection nobody
// touched, no member of the set, connected to its own peer, its peer's
// message its own and whole, nothing of anyone else's sent to its peer, and
// its own traffic reaching its peer.
void ExpectUntouched(const Conn &c, const Traits &fresh, Scene &s, const char *fn) {
  SCOPED_TRACE(fn);
  EXPECT_TRUE(TraitsOf(c.hdl) == fresh) << "options of a stranger changed";
  EXPECT_EQ(NiSelIsMember(s.set, c.hdl), 0);
  EXPECT_EQ(NiHdlGetConStat(c.hdl), NI_CONNECTED);
  uint16_t own = 0, peer = 0;
  EXPECT_EQ(NiHdlGetName(c.hdl, nullptr, &own, nullptr), 0);
  EXPECT_EQ(own, PortOf(c.peer, true));
  EXPECT_EQ(NiHdlGetPeer(c.hdl, nullptr, &peer, nullptr), 0);
  EXPECT_EQ(peer, s.peers.Port());
  EXPECT_EQ(Waiting(c.peer), "") << "bytes of another handle reached a stranger's peer";
  ZOR_RAW b[64] = {};
  unsigned n = 0;
  EXPECT_EQ(NiRead(c.hdl, b, sizeof b, 5000, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b), n), "STRANGER");
  EXPECT_EQ(NiHdlGetInMsgs(c.hdl), 1u);
  EXPECT_EQ(NiHdlGetOutMsgs(c.hdl), 0u);
  ASSERT_EQ(NiRawWrite(c.hdl, "MINE", 4, 5000, &n), 0);
  EXPECT_EQ(Received(c.peer, 4, 5000), "MINE");
}

int Iterations() {
  const char *v = getenv("ZOR_NI_TABLE_ROUNDS");
  return v != nullptr && atoi(v) > 0 ? atoi(v) : 3;
}

// Each row: its result on a handle nobody closes, then rounds in which
// another thread closes the handle at a random moment of the call and a
// third opens connections as soon as it is closed (they take the freed
// slot and descriptor once the call has let go). Each call returns its
// result or NIEINVAL, and the strangers are as a fresh connection is.
TEST_F(NiLife, EveryCallOnAHandleClosedUnderItLeavesTheStrangersAlone) {
  Scene s;
  ASSERT_NE(s.peers.Port(), 0);
  ASSERT_EQ(NiSelNewSet2(&s.set, 64), 0);
  const NI_NODEADDR loop = Loopback();
  ASSERT_EQ(NiServerHandleEx(&loop, &s.lisPort, NI_PROTO_FAM_IPv4, 0, &s.lis), 0);
  Conn ref = Connect(s.peers);
  ASSERT_GE(ref.peer, 0);
  const Traits fresh = TraitsOf(ref.hdl);
  Drop(ref);
  std::mt19937 random(114);
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.fn);
    Conn base = MakeVictim(row.kind, s);
    ASSERT_NE(base.hdl, NI_INVALID_HDL);
    const bool member = row.kind == Kind::kPlain || row.kind == Kind::kBuffered;
    if (member) NiSelSet(s.set, base.hdl, NI_READ, nullptr);
    s.victimFd = row.kind == Kind::kListen ? -1 : SockOf(base.hdl);
    const int result = row.call(base.hdl, s);
    CloseVictim(row.kind, base.hdl);
    if (base.peer >= 0) close(base.peer);
    for (int round = 0; round < Iterations(); ++round) {
      Conn victim = MakeVictim(row.kind, s);
      ASSERT_NE(victim.hdl, NI_INVALID_HDL);
      if (member) NiSelSet(s.set, victim.hdl, NI_READ, nullptr);
      s.victimFd = row.kind == Kind::kListen ? -1 : SockOf(victim.hdl);
      ErrClear();
      const unsigned delay = random() % 20000;
      std::atomic<bool> closed{false};
      std::vector<Conn> strangers;
      std::thread closer([&] {
        std::atomic<unsigned> spin{0};
        while (spin.fetch_add(1, std::memory_order_relaxed) < delay) {
        }
        CloseVictim(row.kind, victim.hdl);
        closed = true;
      });
      std::thread opener([&] {
        while (!closed.load()) std::this_thread::yield();
        for (int i = 0; i < 2; ++i) {
          Conn c = Connect(s.peers);
          if (c.peer < 0) continue;
          const std::string m = Framed("STRANGER");
          send(c.peer, m.data(), m.size(), MSG_NOSIGNAL);
          strangers.push_back(c);
        }
      });
      const int rc = row.call(victim.hdl, s);
      closer.join();
      opener.join();
      EXPECT_TRUE(rc == result || rc == NIEINVAL)
          << "round " << round << ": " << rc << " (alone: " << result << ")";
      EXPECT_EQ(strangers.size(), 2u);
      for (Conn &c : strangers) {
        ExpectUntouched(c, fresh, s, row.fn);
        Drop(c);
      }
      if (victim.peer >= 0) close(victim.peer);
      Waiting(s.sink.fd);
    }
  }
  NiSelDestroySet(&s.set);
  EXPECT_EQ(NiCloseHandle(s.lis), 0);
}

/* --------------------------------------------------- the random run */

// Seconds of the random run: a short one by default, longer on request.
int StressSeconds() {
  const char *v = getenv("ZOR_NI_STRESS_SECONDS");
  return v != nullptr && atoi(v) > 0 ? atoi(v) : 2;
}

// The clock of the traffic checks in the random run: each reading is a
// second later, so registrations fall due at once.
std::atomic<time_t> g_stressNow{1000000};
time_t StressNow() { return g_stressNow.fetch_add(1); }
std::atomic<unsigned> g_stressActs{0};

// A traffic callback of the random run: in turn nothing, a new
// registration, a close of its handle, its removal, NiCloseAll, and an exit
// (refused with NIECALL while it would release the layer; else counted
// down, and the count is given back).
void StressCallback(NI_HDL hdl, void *) {
  switch (g_stressActs.fetch_add(1) % 8) {
    case 1: {
      NI_TC_PARAM p;
      NiTcInitParam(&p);
      p.checkTime = 1;
      p.inMsgs = 1000;
      p.callback = StressCallback;
      NiTcAddHdl(hdl, &p);
      break;
    }
    case 2:
    case 5: (void)NiCloseHandle(hdl); break;  // beside close-alls and exits: any answer is one
    case 3: NiTcDelHdl(hdl); break;
    case 4:
      if (g_stressActs.load() % 5 == 0) NiCloseAll();
      break;
    case 6:
      if (NiExit() == 0) NiInit();
      break;
    case 7: NiTcCheck(); break;
    default: break;
  }
}

// Eight threads over the whole layer at random: connections plain and
// buffered, listen handles with access lists, datagram handles, select
// sets of their own, wake-up servers and clients, the accept list, reads,
// writes and options on handles of their own (one thread at a time uses a
// handle), closes of the handles of any thread, traffic checks whose
// callbacks call the layer, and now and then NiCloseAll; a ninth thread
// ends the layer and starts it anew between runs of calls. Nothing may
// crash or hang, and the sanitizer trees must see nothing; every call
// returns.
TEST_F(NiLife, RandomRunOfEightThreadsOverTheLayer) {
  NiITcSetClock(StressNow);
  LoopbackListener peers;
  ASSERT_NE(peers.Port(), 0);
  const DgSink sink;
  constexpr int kThreads = 8, kCells = 3;
  std::atomic<NI_HDL> cells[kThreads][kCells];
  for (auto &row : cells)
    for (auto &c : row) c = NI_INVALID_HDL;
  std::atomic<bool> stop{false}, cycled{false};
  std::atomic<long> calls{0};
  const NI_NODEADDR loop = Loopback();
  ASSERT_EQ(NiAlInit(16, 4, 8, 2), 0);
  const uint64_t niMask = niTraceMask, siMask = siTraceMask;

  // The peers: each new connection gets a message, and the oldest peers go.
  std::thread peerSide([&] {
    std::vector<int> held;
    const std::string m = Framed("PEER");
    while (!stop.load()) {
      const int fd = peers.Accept();
      if (fd < 0) continue;
      send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      held.push_back(fd);
      if (held.size() > 64) {
        close(held.front());
        held.erase(held.begin());
      }
    }
    for (int fd : held) close(fd);
  });

  const auto worker = [&](unsigned me) {
    std::mt19937 r(1140 + me);
    NISEL_IMPL *set = nullptr;
    NiSelNewSet2(&set, 64);
    NI_WAKEUP_SERVER *srv = nullptr;
    NI_WAKEUP_CLIENT *cl = nullptr;
    // A handle of this thread; one another thread closed is forgotten at
    // its first failure.
    std::atomic<NI_HDL> *cell = &cells[me][0];
    const auto pick = [&] {
      cell = &cells[me][r() % kCells];
      return cell->load();
    };
    const auto seen = [&](int rc) {
      if (rc == NIEINVAL) cell->store(NI_INVALID_HDL);
    };
    const auto put = [&](NI_HDL h) {
      const NI_HDL old = cells[me][r() % kCells].exchange(h);
      if (old != NI_INVALID_HDL) CloseMaybeGone(old);
    };
    // Any thread's handle, closed here.
    const auto steal = [&] { return cells[r() % kThreads][r() % kCells].exchange(NI_INVALID_HDL); };
    while (!stop.load()) {
      ++calls;
      ZOR_RAW b[128];
      unsigned n = 0;
      switch (r() % 30) {
        case 0: {
          NI_HDL h = NI_INVALID_HDL;
          if (NiHandleForAddr(&loop, peers.Port(), 2000, &h) == 0) put(h);
          break;
        }
        case 1: {
          NI_HDL h = NI_INVALID_HDL;
          if (NiBufHandleForAddr(&loop, peers.Port(), 2000, &h) == 0) put(h);
          break;
        }
        case 2: {
          uint16_t port = 0;
          NI_HDL h = NI_INVALID_HDL;
          if (NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, r() % 2, &h) == 0) put(h);
          break;
        }
        case 3: {
          NI_HDL h = NI_INVALID_HDL;
          if (NiDgHdlCreate(&h) == 0) {
            uint16_t port = 0;
            NiDgHdlBind3(h, &loop, &port);
            NiHdlSetBlockmode(h, 0);
            put(h);
          }
          break;
        }
        case 4: (void)NiCloseHandle(steal()); break;  // a stolen handle: any answer is one
        case 5: (void)NiDgHdlClose(steal()); break;   // a stolen handle: any answer is one
        case 6: seen(NiRead(pick(), b, sizeof b, 0, &n)); break;
        case 7: seen(NiRawWrite(pick(), "x", 1, 0, &n)); break;
        case 8: {
          NIBUFFER *buf = nullptr;
          seen(NiBufReceive(pick(), &buf, 0));
          if (buf != nullptr) NiBufFree(&buf);
          break;
        }
        case 9: seen(NiWrite(pick(), "msg", 3, 0, &n)); break;
        case 10: seen(NiPeek(pick(), r() % 3)); break;
        case 11: seen(NiSetSO_RcvBuf(pick(), 8192 + static_cast<int>(r() % 4096))); break;
        case 12: seen(NiSetTCP_NoDelay(pick(), static_cast<int>(r() % 2))); break;
        case 13: seen(NiSelSet(set, pick(), NI_READ | NI_WRITE, nullptr)); break;
        case 14: seen(NiSelClear(set, pick(), NI_WRITE)); break;
        case 15:
          if (NiSelSelect(set, 0) == 0) {
            unsigned char rd = 0, wr = 0, cn = 0;
            const void *data = nullptr;
            while (NiSelNext(set, &rd, &wr, &cn, &data) != NI_INVALID_HDL) {
            }
          }
          break;
        case 16: {
          if (srv == nullptr) {
            NiWakeupOpen(&srv);
            if (srv != nullptr) NiWakeupAttach(srv, &cl);
            if (srv != nullptr) NiSelSet(set, NiWakeupGetNiHdl(srv), NI_READ, nullptr);
          }
          if (cl != nullptr) NiWakeupExec(cl);
          break;
        }
        case 17:
          if (srv != nullptr) {
            unsigned got = 0;
            if (NiWakeupCollect(srv, &got) == NIEINVAL) {
              if (cl != nullptr) NiWakeupDetach(&cl);
              (void)NiWakeupClose(&srv);  // cleanup: the checks are done
            }
          }
          break;
        case 18: {
          const NI_HDL h = pick();
          seen(NiAclCreate(h, cU("permit 127.0.0.1\ndeny 10.0.0.0/8"), nullptr));
          const NI_NODEADDR a = nitest::Addr("10.1.2.3");
          NiAclCheckAddr(h, &a);
          if (r() % 2) NiAclDelete(h);
          break;
        }
        case 19: {
          NI_HDL got = NI_INVALID_HDL;
          const int rc = NiAcceptEx(pick(), 0, &got, nullptr, nullptr);
          seen(rc);
          if (rc == 0) put(got);
          break;
        }
        case 20: seen(NiAlChangeType(pick(), NI_AL_TYPE_SUSPICIOUS)); break;
        case 21: {
          unsigned sent = 0;
          seen(NiDgHdlSendTo(pick(), &loop, sink.port, "dg", 2, &sent));
          seen(NiDgHdlRecvFrom(pick(), nullptr, nullptr, b, sizeof b, &n));
          break;
        }
        case 22: {
          uint16_t port = 0;
          seen(NiHdlGetPeer(pick(), nullptr, &port, nullptr));
          NiHdlGetInMsgs(pick());
          seen(NiHdlSetBlockmode(pick(), static_cast<int>(r() % 2)));
          break;
        }
        case 23:
          if (r() % 50 == 0) NiCloseAll();
          break;
        case 24: {
          // Only accepted connections register; the others answer NIEINVAL.
          NI_TC_PARAM p;
          NiTcInitParam(&p);
          p.checkTime = 1;
          p.inMsgs = 1000;
          p.callback = StressCallback;
          NiTcAddHdl(pick(), &p);
          break;
        }
        case 25: NiTcCheck(); break;
        // The switches of every handle and of the layer, beside the calls
        // that read them, and a dump of entries other threads change.
        case 26:
          if (r() % 2)
            NiSetTraceAll();
          else
            NiClearTraceAll();
          break;
        case 27: NiDumpNiHdls(); break;
        case 28:
          switch (r() % 4) {
            case 0: NiSetParam(NIP_CONNLOCAL, static_cast<int>(r() % 2)); break;
            case 1: NiSetParam(NIP_QUEUE_LEN, 20 + static_cast<int>(r() % 2)); break;
            case 2: NiSetParam(NIP_TRACE_ALL, static_cast<int>(r() % 2)); break;
            default: NiSetParam(NIP_SOCK_BUFFER_SIZE, 32768 + static_cast<int>(r() % 2) * 4096);
          }
          break;
        case 29: {
          const uint64_t bit = uint64_t{1} << (8 + me);  // a bit of this thread's own
          if (r() % 2) {
            NiEnableTrace(bit);
            NiEnableSiTrace(bit);
          } else {
            NiDisableTrace(bit);
            NiDisableSiTrace(bit);
          }
          break;
        }
      }
    }
    // The records are given back in a life of the layer (an exit that is
    // still running refuses them).
    while (!cycled.load()) std::this_thread::yield();
    if (cl != nullptr) NiWakeupDetach(&cl);
    if (srv != nullptr) (void)NiWakeupClose(&srv);  // cleanup: the checks are done
    NiSelDestroySet(&set);
  };
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      worker(i);
      ++finished;
    });
  std::thread drainSink([&] {
    while (!stop.load()) {
      pollfd p{sink.fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) Waiting(sink.fd);
    }
  });
  // Lives of the layer: each ends after a run of calls of the others.
  std::atomic<int> lives{0};
  std::thread cycler([&] {
    while (!stop.load()) {
      const long at = calls.load();
      while (!stop.load() && calls.load() < at + 2000) std::this_thread::yield();
      ReleaseLayer();
      NiInit();
      ++lives;
    }
  });
  const auto until = Clock::now() + std::chrono::seconds(StressSeconds());
  while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  cycler.join();
  cycled = true;
  // A thread may wait in a blocking receive of a handle it made blocking:
  // closing every handle ends such waits.
  while (finished.load() < kThreads) {
    NiCloseAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto &t : threads) t.join();
  drainSink.join();
  NI_HDL last = NI_INVALID_HDL;
  if (NiHandleForAddr(&loop, peers.Port(), 5000, &last) == 0) {
    EXPECT_EQ(NiCloseHandle(last), 0);
  }
  peerSide.join();
  NiCloseAll();
  NiAlRelease();
  NiITcSetClock(nullptr);
  niTraceMask = niMask;
  siTraceMask = siMask;
  NiSetParam(NIP_CONNLOCAL, 1);
  NiSetParam(NIP_QUEUE_LEN, 20);
  NiSetParam(NIP_TRACE_ALL, 0);
  NiSetParam(NIP_SOCK_BUFFER_SIZE, 32768);
  EXPECT_GT(calls.load(), 1000);
  EXPECT_GT(lives.load(), 0);
}

/* ------------------------------------- the layer's exit against every call */

// A call that needs no handle of the test, or makes and drops its own.
struct AnyCall {
  const char *fn;
  std::function<int()> call;
};

int Param(uint8_t param, uint8_t type, bool set, std::function<void(NI_PARAM_DATA &)> fill = {}) {
  NI_PARAM_DATA d{};
  d.param = param;
  d.datatype = type;
  if (fill) fill(d);
  return set ? NiSetParamEx(&d) : NiGetParamEx(&d);
}

// Every public NI function that reaches the layer's process-wide state (the
// caches, the lists, the settings, the thread blocks, the table's walks),
// and those that make handles, each as its own caller would use it.
const std::vector<AnyCall> &AnyCalls() {
  static const std::vector<AnyCall> calls = {
      {"NiHostToAddr",
       [] {
         NI_NODEADDR a;
         return NiHostToAddr(cU("localhost"), &a);
       }},
      {"NiHostToAddr2",
       [] {
         NI_NODEADDR a;
         return NiHostToAddr2(cU("localhost"), NI_PROTO_FAM_IPv4, &a);
       }},
      {"NiHostToAddr3",
       [] {
         NI_NODEADDR *list = nullptr;
         unsigned n = 0;
         const int rc = NiHostToAddr3(cU("localhost"), 0, &list, &n);
         free(list);
         return rc;
       }},
      {"NiAddrToHost",
       [] {
         const NI_NODEADDR a = Loopback();
         return NiAddrToHost(&a) != nullptr ? 0 : NIEINTERN;
       }},
      {"NiAddrToHost2",
       [] {
         const NI_NODEADDR a = Loopback();
         ZOR_UC b[NI_MAX_HOSTNAME_LEN];
         return NiAddrToHost2(&a, b, NI_MAX_HOSTNAME_LEN);
       }},
      {"NiAddrToHostCanon2",
       [] {
         const NI_NODEADDR a = Loopback();
         ZOR_UC b[NI_MAX_HOSTNAME_LEN];
         return NiAddrToHostCanon2(&a, b, NI_MAX_HOSTNAME_LEN);
       }},
      {"NiServToNo",
       [] {
         uint16_t no = 0;
         return NiServToNo(cU("ssh"), &no);
       }},
      {"NiNoToServ2",
       [] {
         ZOR_UC b[NI_MAX_SERVNAME_LEN];
         return NiNoToServ2(22, b, NI_MAX_SERVNAME_LEN);
       }},
      {"NiGetLoopbackAddr",
       [] {
         NI_NODEADDR a;
         return NiGetLoopbackAddr(&a);
       }},
      {"NiHSBufGetAll",
       [] {
         ZOR_UC *data = nullptr;
         int len = 0;
         const int rc = NiHSBufGetAll(&data, &len);
         free(data);
         return rc;
       }},
      {"NiHBufPrintBuf",
       [] {
         ZOR_UC b[4096];
         int len = 4096;
         ZOR_UC done = 0;
         return NiHBufPrintBuf(b, &len, &done);
       }},
      {"NiGetHostBufTimeout",
       [] {
         unsigned s = 0;
         return NiGetHostBufTimeout(&s);
       }},
      {"NiSetHostBufTimeout", [] { return NiSetHostBufTimeout(600); }},
      {"NiSetHostBufTimeoutInvalid", [] { return NiSetHostBufTimeoutInvalid(600); }},
      {"NiGuessDistance", [] { return NiGuessDistance(cU("localhost"), cU("127.0.0.1")); }},
      {"NiLocalCheck",
       [] {
         const NI_NODEADDR a = Loopback();
         return NiLocalCheck(&a) == 1 ? 0 : NIEINTERN;
       }},
      {"NiMyHostName",
       [] {
         ZOR_UC b[NI_MAX_HOSTNAME_LEN];
         return NiMyHostName(b, NI_MAX_HOSTNAME_LEN);
       }},
      {"NiGetNodeAddrList",
       [] {
         NI_NODEADDR a[16];
         unsigned n = 0;
         return NiGetNodeAddrList(a, nullptr, 16, &n);
       }},
      {"NiAddrToStrStatic",
       [] {
         const NI_NODEADDR a = Loopback();
         return NiAddrToStrStatic(&a, 1) != nullptr ? 0 : NIEINTERN;
       }},
      {"NiThrInit", [] { return NiThrInit(); }},
      {"NiThrExit",
       [] {
         NiThrExit(nullptr);
         return 0;
       }},
      {"NiSetParamEx",
       [] {
         return Param(NIP_MAXPORT, NI_DT_USHORT, true,
                      [](NI_PARAM_DATA &d) { d.value.ushort_val = 1023; });
       }},
      {"NiGetParamEx", [] { return Param(NIP_MAXPORT, NI_DT_USHORT, false); }},
      {"NiGetParamEx(NIP_LOCAL_ADDR)", [] { return Param(NIP_LOCAL_ADDR, NI_DT_NODEADDR, false); }},
      {"NiSetParamEx(NIP_HSBUF_INDEX_SIZE)",
       [] {
         return Param(NIP_HSBUF_INDEX_SIZE, NI_DT_UINT, true,
                      [](NI_PARAM_DATA &d) { d.value.uint_val = 100; });
       }},
      {"NiSetParam", [] { return NiSetParam(NIP_CONNLOCAL, 1); }},
      {"NiGetParam", [] { return NiGetParam(NIP_CONNLOCAL) >= 0 ? 0 : NIEINTERN; }},
      {"NiSetPfParam", [] { return NiSetPfParam(cU("is/socket_buffer_size"), cU("32768")); }},
      {"NiAlInit",
       [] {
         const int rc = NiAlInit(16, 4, 8, 2);
         NiAlRelease();
         return rc;
       }},
      {"NiAlGetList",
       [] {
         NI_NODEADDR *addrs = nullptr;
         unsigned char *types = nullptr;
         int n = 0;
         const int rc = NiAlGetList(&addrs, &types, nullptr, &n);
         free(addrs);
         free(types);
         return rc;
       }},
      {"NiAlChangeType2",
       [] {
         const NI_NODEADDR a = nitest::Addr("192.0.2.7");
         return NiAlChangeType2(&a, NI_AL_TYPE_FRIENDLY, 1);
       }},
      {"NiAlRelease", [] { return NiAlRelease(); }},
      {"NiSetTraceForPeer",
       [] {
         const NI_NODEADDR a = nitest::Addr("192.0.2.8");
         return NiSetTraceForPeer(&a, nullptr);
       }},
      {"NiClearTraceForPeer",
       [] {
         const NI_NODEADDR a = nitest::Addr("192.0.2.8");
         return NiClearTraceForPeer(&a, nullptr);
       }},
      {"NiGetTraceForPeerList",
       [] {
         NI_NODEADDR a[4], m[4];
         int n = 0;
         return NiGetTraceForPeerList(a, m, 4, &n);
       }},
      {"NiCloseAll", [] { return NiCloseAll(); }},
      {"NiTcCheck", [] { return NiTcCheck(); }},
      {"NiSetTraceAll",
       [] {
         NiSetTraceAll();
         NiClearTraceAll();
         return 0;
       }},
      {"NiDumpNiHdls",
       [] {
         NiDumpNiHdls();
         return 0;
       }},
      {"NiSockToHdl",
       [] {
         NI_HDL h = NI_INVALID_HDL;
         return NiSockToHdl(0, &h);
       }},
      {"NiHandleForAddr",
       [] {
         const NI_NODEADDR a = Loopback();
         uint16_t port = 0;
         NI_HDL lis = NI_INVALID_HDL, h = NI_INVALID_HDL;
         int rc = NiServerHandleEx(&a, &port, NI_PROTO_FAM_IPv4, 0, &lis);
         if (rc == 0) rc = NiHandleForAddr(&a, port, 2000, &h);
         unsigned n = 0;
         if (rc == 0) rc = NiWrite(h, "x", 1, 0, &n);
         CloseMaybeGone(h);
         CloseMaybeGone(lis);
         return rc;
       }},
      {"NiDgHdlCreate",
       [] {
         NI_HDL h = NI_INVALID_HDL;
         const int rc = NiDgHdlCreate(&h);
         (void)NiDgHdlClose(h);  // cleanup: the checks are done
         return rc;
       }},
      {"NiWakeupOpen",
       [] {
         NI_WAKEUP_SERVER *srv = nullptr;
         NI_WAKEUP_CLIENT *cl = nullptr;
         int rc = NiWakeupOpen(&srv);
         if (rc == 0) rc = NiWakeupAttach(srv, &cl);
         if (rc == 0) rc = NiWakeupExec(cl);
         // Refused while the layer is being released (the records stay the
         // caller's): asked again until the next life takes them.
         while (cl != nullptr && NiWakeupDetach(&cl) == NIECALL) std::this_thread::yield();
         while (srv != nullptr && NiWakeupClose(&srv) == NIECALL) std::this_thread::yield();
         return rc;
       }},
      {"NiSelNewSet2",
       [] {
         NISEL_IMPL *set = nullptr;
         const int rc = NiSelNewSet2(&set, 8);
         if (set != nullptr) NiSelSelect(set, 0);
         NiSelDestroySet(&set);
         return rc;
       }},
      {"NiBufAlloc",
       [] {
         NIBUFFER *b = nullptr;
         const int rc = NiBufAlloc(&b, 16, cU("life"));
         if (b != nullptr) NiBufFree(&b);
         return rc;
       }},
  };
  return calls;
}

// Each call, again and again, while another thread ends the layer and
// starts it anew: every call returns (its result, or the error of a call
// that meets a layer being released), nothing is used after its release,
// and no lock is left waiting (the sanitizer trees watch the rest).
TEST_F(NiLife, EveryCallWhileAnotherThreadCyclesExitAndInit) {
  ReleaseLayer();
  for (const AnyCall &row : AnyCalls()) {
    SCOPED_TRACE(row.fn);
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread cycler([&] {
      while (!stop.load()) {
        NiInit();
        ReleaseLayer();
        ++cycles;
      }
    });
    // Enough calls to meet several lives of the layer, and at least a few.
    for (int i = 0; i < 20000 && (i < 50 || cycles.load() < 6); ++i) row.call();
    stop = true;
    cycler.join();
    ErrClear();
  }
  NiInit();
  EXPECT_EQ(NiExit(), 0);
}

// Eight threads go through every call that can start the layer itself,
// while a ninth starts it and ends it again and again: a call that enters
// while a start-up is publishing the layer must not wait for the start-up
// lock while an exit waits for it. A watchdog ends the process when no
// thread moves on within the bound (each round is short).
TEST_F(NiLife, StartUpsAndExitsCycledAgainstCallsThatStartTheLayer) {
  // The C library sets up its name look-up state at its first reverse
  // look-up under a lock the thread checker cannot see: made here, before
  // the threads, so that only the layer's own sharing is judged.
  {
    const NI_NODEADDR a = Loopback();
    (void)NiAddrToHost(&a);
  }
  ReleaseLayer();
  constexpr int kThreads = 8;
  const std::vector<AnyCall> &calls = AnyCalls();
  // The calls that read the layer's state or start it, the three quick ones
  // that ask for the thread's block first: six threads make only these, so
  // that calls meet the start-up's last steps often, two all the others.
  std::vector<const AnyCall *> rows;
  for (const char *fn :
       {"NiAddrToStrStatic", "NiGetParamEx(NIP_LOCAL_ADDR)", "NiAddrToHost", "NiGetParamEx",
        "NiAddrToHost2", "NiHostToAddr", "NiServToNo", "NiLocalCheck", "NiMyHostName", "NiThrInit",
        "NiThrExit", "NiSetParamEx", "NiGetParam", "NiGuessDistance", "NiGetLoopbackAddr"})
    for (const AnyCall &row : calls)
      if (row.fn == std::string(fn)) rows.push_back(&row);
  ASSERT_EQ(rows.size(), 15u);
  std::atomic<bool> stop{false};
  std::atomic<long> progress[kThreads + 1] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); !stop.load(); ++i) {
        rows[t < 6 ? i % 3 : 3 + i % (rows.size() - 3)]->call();
        ++progress[t];
      }
      ErrClear();
    });
  threads.emplace_back([&] {
    while (!stop.load()) {
      NiInit();
      ReleaseLayer();
      ++progress[kThreads];
    }
  });
  const auto end = Clock::now() + std::chrono::seconds(StressSeconds());
  long seen[kThreads + 1] = {};
  auto last = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool all = true;
    for (int t = 0; t <= kThreads; ++t) all = all && progress[t].load() != seen[t];
    if (all) {
      for (int t = 0; t <= kThreads; ++t) seen[t] = progress[t].load();
      last = Clock::now();
    } else if (Clock::now() - last > kBound) {
      ADD_FAILURE() << "a thread has not moved on for " << kBound.count() << " s (cycles "
                    << progress[kThreads].load() << ")";
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  stop = true;
  for (auto &t : threads) t.join();
  EXPECT_GT(progress[kThreads].load(), 0);
  NiInit();
  EXPECT_EQ(NiExit(), 0);
}

/* -------------------------------------------- calls from traffic callbacks */

std::atomic<time_t> g_tcNow{1000000};
time_t TcNow() { return g_tcNow.load(); }

// A callback's action and its result.
struct TcCase {
  const char *what;
  std::function<int(NI_HDL own, NI_HDL other)> act;
  int expect;
};
struct TcRun {
  const TcCase *tc = nullptr;
  NI_HDL other = NI_INVALID_HDL;
  int rc = -1000;
  int calls = 0;
};
void TcAct(NI_HDL hdl, void *user) {
  auto *run = static_cast<TcRun *>(user);
  ++run->calls;
  run->rc = run->tc->act(hdl, run->other);
}

// An accepted connection and its client, made on the loopback.
struct Accepted {
  NI_HDL lis = NI_INVALID_HDL, cli = NI_INVALID_HDL, acc = NI_INVALID_HDL;
  bool Make() {
    const NI_NODEADDR a = Loopback();
    uint16_t port = 0;
    return NiServerHandleEx(&a, &port, NI_PROTO_FAM_IPv4, 0, &lis) == 0 &&
           NiHandleForAddr(&a, port, 5000, &cli) == 0 &&
           NiAcceptEx(lis, 5000, &acc, nullptr, nullptr) == 0;
  }
};

int Register(NI_HDL h, int64_t checkTime, TcRun *run) {
  NI_TC_PARAM p;
  NiTcInitParam(&p);
  p.checkTime = checkTime;
  p.inMsgs = 1;
  p.callback = TcAct;
  p.userData = run;
  return NiTcAddHdl(h, &p);
}

// Runs f on a thread of its own; false when it has not returned within the
// bound (a deadlock: the process cannot go on, and ends).
bool ReturnsInTime(const std::function<void()> &f) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([f, done] {
    f();
    done->store(true);
  });
  const auto until = Clock::now() + kBound;
  while (!done->load() && Clock::now() < until) std::this_thread::yield();
  if (!done->load()) {
    ADD_FAILURE() << "the call never returned";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  t.join();
  return true;
}

class NiLifeTc : public NiLife {
 protected:
  void SetUp() override {
    NiLife::SetUp();
    NiITcSetClock(TcNow);
  }
  void TearDown() override {
    NiITcSetClock(nullptr);
    NiLife::TearDown();
  }
};

// A callback may call any public NI function: each returns, and the check
// goes on. NiExit there would release the layer under the check that runs
// the callback: it is refused with NIECALL (counted down when it is not the
// last reference).
TEST_F(NiLifeTc, EveryCallFromInsideACallbackReturns) {
  const std::vector<TcCase> cases = {
      {"NiExit of the last reference", [](NI_HDL, NI_HDL) { return NiExit(); }, NIECALL},
      {"NiInit and NiExit",
       [](NI_HDL, NI_HDL) {
         const int rc = NiInit();
         return rc != 0 ? rc : NiExit();
       },
       0},
      {"NiCloseAll", [](NI_HDL, NI_HDL) { return NiCloseAll(); }, 0},
      {"NiCloseHandle of its own", [](NI_HDL own, NI_HDL) { return NiCloseHandle(own); }, 0},
      {"NiCloseHandle of another", [](NI_HDL, NI_HDL other) { return NiCloseHandle(other); }, 0},
      {"NiTcCheck", [](NI_HDL, NI_HDL) { return NiTcCheck(); }, 0},
      {"NiTcDelHdl", [](NI_HDL own, NI_HDL) { return NiTcDelHdl(own); }, 0},
      {"NiSetParamEx",
       [](NI_HDL, NI_HDL) {
         return Param(NIP_MAXPORT, NI_DT_USHORT, true,
                      [](NI_PARAM_DATA &d) { d.value.ushort_val = 1023; });
       },
       0},
      {"NiAlInit",
       [](NI_HDL, NI_HDL) {
         const int rc = NiAlInit(16, 4, 8, 2);
         return rc != 0 ? rc : NiAlRelease();
       },
       0},
      {"NiSetTraceForPeer",
       [](NI_HDL, NI_HDL) {
         const NI_NODEADDR a = nitest::Addr("192.0.2.9");
         const int rc = NiSetTraceForPeer(&a, nullptr);
         return rc != 0 ? rc : NiClearTraceForPeer(&a, nullptr);
       },
       0},
      {"NiSetTraceAll",
       [](NI_HDL, NI_HDL) {
         NiSetTraceAll();
         NiClearTraceAll();
         return 0;
       },
       0},
      {"NiAddrToStrStatic",
       [](NI_HDL, NI_HDL) {
         const NI_NODEADDR a = Loopback();
         return Narrow(NiAddrToStrStatic(&a, 1)) == "127.0.0.1" ? 0 : NIEINTERN;
       },
       0},
  };
  for (const TcCase &c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseLayer();
    ASSERT_EQ(NiInit(), 0);
    Accepted a, b;
    ASSERT_TRUE(a.Make());
    ASSERT_TRUE(b.Make());
    TcRun run;
    run.tc = &c;
    run.other = b.acc;
    ASSERT_EQ(Register(a.acc, 10, &run), 0);
    g_tcNow += 20;
    int rc = -1;
    ReturnsInTime([&] { rc = NiTcCheck(); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.rc, c.expect);
    EXPECT_GT(niIsInitialized.load(), 0) << "the layer went under its own check";
    NiCloseAll();
  }
}

// NiCloseAll of another thread waits for the traffic list while a callback
// holds it (the walk releases a listed handle); the callback then closes a
// handle the walk has not reached yet (its own, or another): both calls
// return.
TEST_F(NiLifeTc, CloseAllBesideACallbackThatClosesAHandle) {
  const std::vector<TcCase> cases = {
      {"its own", [](NI_HDL own, NI_HDL) { return NiCloseHandle(own); }, 0},
      {"another", [](NI_HDL, NI_HDL other) { return NiCloseHandle(other); }, 0},
  };
  for (const TcCase &c : cases) {
    SCOPED_TRACE(c.what);
    Accepted made[3];
    for (Accepted &m : made) ASSERT_TRUE(m.Make());
    // By their slots, the order of the walk: the first accepted handle is
    // listed but not due (the walk waits there), the callback's and the
    // other one lie behind it.
    NI_HDL acc[3] = {made[0].acc, made[1].acc, made[2].acc};
    std::sort(std::begin(acc), std::end(acc),
              [](NI_HDL x, NI_HDL y) { return NiISlotOf(x) < NiISlotOf(y); });
    std::atomic<pid_t> closerTid{0};
    std::atomic<bool> closed{false};
    std::thread closer;
    TcCase inCallback{c.what,
                      [&](NI_HDL own, NI_HDL o) {
                        closer = std::thread([&] {
                          closerTid = static_cast<pid_t>(syscall(SYS_gettid));
                          NiCloseAll();
                          closed = true;
                        });
                        while (closerTid.load() == 0) std::this_thread::yield();
                        nitest::InSyscall(closerTid.load(), {SYS_futex}, true, closed, kBound);
                        return c.act(own, o);
                      },
                      0};
    TcRun run, idle;
    run.tc = &inCallback;
    run.other = acc[2];
    idle.tc = &inCallback;
    ASSERT_EQ(Register(acc[0], 1000, &idle), 0);  // not due: only listed
    ASSERT_EQ(Register(acc[1], 10, &run), 0);
    g_tcNow += 20;
    ReturnsInTime([&] { NiTcCheck(); });
    const auto until = Clock::now() + kBound;
    while (!closed.load() && Clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(closed.load()) << "NiCloseAll never returned";
    closer.join();
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(idle.calls, 0);
    for (NI_HDL h : acc) EXPECT_EQ(NiCloseHandle(h), NIEINVAL) << "closed already";
  }
}

/* ------------------------------------------ shared state and its readers */

// Two threads, one writing a piece of shared state as the layer does, one
// reading it as another call does; ThreadSanitizer sees each read ordered
// against the writes (a lock, an atomic, or a hold).
struct RacePair {
  const char *what;
  std::function<void(int)> writer, reader;
};

void RegisterDue(NI_HDL h, int64_t checkTime, void (*cb)(NI_HDL, void *), void *user) {
  NI_TC_PARAM p;
  NiTcInitParam(&p);
  p.checkTime = checkTime;
  p.inMsgs = 1;
  p.callback = cb;
  p.userData = user;
  NiTcAddHdl(h, &p);
}

TEST_F(NiLifeTc, ReadsOfSharedStateAreOrderedAgainstTheirWriters) {
  LoopbackListener peers;
  ASSERT_NE(peers.Port(), 0);
  const NI_NODEADDR loop = Loopback();
  uint16_t lisPort = 0;
  NI_HDL lis = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleEx(&loop, &lisPort, NI_PROTO_FAM_IPv4, 0, &lis), 0);
  // A plain connection with input waiting: every select reports it.
  Conn shared = Connect(peers);
  ASSERT_GE(shared.peer, 0);
  const std::string m = Framed("READY");
  ASSERT_EQ(send(shared.peer, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
  const auto connectAndDrop = [&](int) {
    Conn c = Connect(peers);
    Drop(c);
  };
  const auto acceptOne = [&](int) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(lisPort);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    NI_HDL h = NI_INVALID_HDL;
    if (NiAcceptEx(lis, 5000, &h, nullptr, nullptr) == 0) {
      EXPECT_EQ(NiCloseHandle(h), 0);
    }
    close(fd);
  };
  const auto selectShared = [&](int) {
    NISEL_IMPL *set = nullptr;
    NiSelNewSet2(&set, 8);
    NiSelSet(set, shared.hdl, NI_READ, nullptr);
    for (int i = 0; i < 20; ++i) {
      if (NiSelSelect(set, 0) != 0) continue;
      unsigned char rd = 0, wr = 0, cn = 0;
      const void *data = nullptr;
      while (NiSelNext(set, &rd, &wr, &cn, &data) != NI_INVALID_HDL) {
      }
    }
    NiSelDestroySet(&set);
  };
  // The callback of the first listed handle closes the one behind it,
  // whose slot the other thread's connections take at once.
  struct Pair {
    NI_HDL behind = NI_INVALID_HDL;
  };
  static const auto closeBehind = [](NI_HDL, void *user) {
    EXPECT_EQ(NiCloseHandle(static_cast<Pair *>(user)->behind), 0);
  };
  const auto checkClosingTheNext = [&](int) {
    Accepted first, behind;
    if (!behind.Make() || !first.Make()) return;
    Pair pair{behind.acc};
    RegisterDue(behind.acc, 1000, closeBehind, &pair);  // listed behind, not due
    RegisterDue(first.acc, 1, closeBehind, &pair);
    g_tcNow += 2;
    NiTcCheck();
    for (NI_HDL h : {first.acc, first.cli, first.lis, behind.cli, behind.lis})
      EXPECT_EQ(NiCloseHandle(h), 0);
  };
  const std::vector<RacePair> pairs = {
      {"NiSockToHdl beside creating calls", connectAndDrop,
       [](int i) {
         NI_HDL h = NI_INVALID_HDL;
         NiSockToHdl(3 + i % 64, &h);
       }},
      {"an accept beside the trace-for-peer list",
       [](int i) {
         const NI_NODEADDR a = nitest::Addr(i % 2 ? "192.0.2.10" : "192.0.2.11");
         NiSetTraceForPeer(&a, nullptr);
         NiClearTraceForPeer(&a, nullptr);
       },
       acceptOne},
      {"a traffic check whose callback closes the next handle", connectAndDrop,
       checkClosingTheNext},
      {"two sets holding one plain handle", selectShared, selectShared},
  };
  for (const RacePair &p : pairs) {
    SCOPED_TRACE(p.what);
    constexpr int kRounds = 200;
    std::thread w([&] {
      for (int i = 0; i < kRounds; ++i) p.writer(i);
    });
    for (int i = 0; i < kRounds; ++i) p.reader(i);
    w.join();
  }
  Drop(shared);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

/* ------------------------------------------------------- thread blocks */

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NI_LIFE_HEAP_COUNTED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NI_LIFE_HEAP_COUNTED 1
#endif
#ifdef NI_LIFE_HEAP_COUNTED
// The sanitizers' allocators count the bytes in use (every compiler's runtime
// has it; not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// A text a thread got from NiAddrToStrStatic or NiAddrToHost stays its own
// until its next call, whatever another thread's final exit releases
// meanwhile, and the thread's next call in the next life works (and finds
// the new life's default local address). NiThrExit and the thread's end
// free the block.
TEST_F(NiLife, TextsOfALiveThreadOutliveAnotherThreadsExit) {
  struct Case {
    const char *fn;
    const ZOR_UC *(*text)(const NI_NODEADDR *);
  } cases[] = {
      {"NiAddrToStrStatic", [](const NI_NODEADDR *a) { return NiAddrToStrStatic(a, 1); }},
      {"NiAddrToHost", [](const NI_NODEADDR *a) { return NiAddrToHost(a); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fn);
    ReleaseLayer();
    ASSERT_EQ(NiInit(), 0);
    std::barrier sync(2);
    std::string before, after, again;
    int localRc = -1;
    NI_PARAM_DATA local{};
    std::thread reader([&] {
      const NI_NODEADDR a = Loopback();
      const ZOR_UC *text = c.text(&a);
      before = Narrow(text);
      NI_PARAM_DATA own{};
      own.param = NIP_LOCAL_ADDR;
      own.datatype = NI_DT_NODEADDR;
      own.value.nodeaddr_val = nitest::Addr("127.0.0.1");
      NiSetParamEx(&own);      // this life's address of the thread
      sync.arrive_and_wait();  // the text is handed out
      sync.arrive_and_wait();  // another thread's exit released the layer
      after = Narrow(text);
      sync.arrive_and_wait();  // a new life
      again = Narrow(c.text(&a));
      local.param = NIP_LOCAL_ADDR;
      local.datatype = NI_DT_NODEADDR;
      localRc = NiGetParamEx(&local);
      NiThrExit(nullptr);
      again += Narrow(c.text(&a)) == again ? "" : " (changed)";
    });
    sync.arrive_and_wait();
    ASSERT_EQ(NiExit(), 0);
    EXPECT_EQ(niIsInitialized.load(), 0);
    sync.arrive_and_wait();
    ASSERT_EQ(NiInit(), 0);
    sync.arrive_and_wait();
    reader.join();
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(after, before);
    EXPECT_EQ(again, before);
    ASSERT_EQ(localRc, 0);
    EXPECT_TRUE(NI_ADDR_EQUAL(&local.value.nodeaddr_val, &nip_local_addr));
    ReleaseLayer();
  }
}

// NiThrExit with another thread's block leaves it to its thread, whose
// text and next calls go on in it.
TEST_F(NiLife, AThreadsBlockIsNotFreedByAnother) {
  std::barrier sync(2);
  NI_THR_GLOB *block = nullptr;
  std::string before, after;
  std::thread owner([&] {
    const NI_NODEADDR a = Loopback();
    const ZOR_UC *text = NiAddrToStrStatic(&a, 1);
    before = Narrow(text);
    block = NiIGetThrGlob();
    sync.arrive_and_wait();  // the block is handed to another thread
    sync.arrive_and_wait();  // which asked to free it
    after = Narrow(text) + "|" + Narrow(NiAddrToStrStatic(&a, 1));
  });
  sync.arrive_and_wait();
  ASSERT_NE(block, nullptr);
  NiThrExit(block);
  sync.arrive_and_wait();
  owner.join();
  EXPECT_EQ(after, before + "|" + before);
}

// Threads that live through many lives of the layer, each taking its NI
// block in every life: each keeps its one block from life to life, so the
// heap does not grow with the lives.
TEST_F(NiLife, BlocksOfLiveThreadsDoNotGrowWithTheLives) {
#ifndef NI_LIFE_HEAP_COUNTED
  GTEST_SKIP() << "the heap is counted by the sanitizers' allocators";
#else
  constexpr int kThreads = 4, kLives = 120;
  ReleaseLayer();
  std::barrier sync(kThreads + 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      const NI_NODEADDR a = Loopback();
      for (;;) {
        sync.arrive_and_wait();  // the layer is up
        if (stop.load()) return;
        EXPECT_EQ(Narrow(NiAddrToStrStatic(&a, 1)), "127.0.0.1");
        sync.arrive_and_wait();  // the blocks are taken
      }
    });
  const auto life = [&] {
    ASSERT_EQ(NiInit(), 0);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    ASSERT_EQ(NiExit(), 0);
  };
  for (int i = 0; i < 5; ++i) life();
  const size_t before = __sanitizer_get_current_allocated_bytes();
  for (int i = 0; i < kLives; ++i) life();
  const size_t after = __sanitizer_get_current_allocated_bytes();
  stop = true;
  sync.arrive_and_wait();
  for (auto &t : threads) t.join();
  // A block is 128 bytes (more with 16-bit characters): kept blocks would
  // add 60 KiB here.
  EXPECT_LT(after, before + 16 * 1024) << "grew by " << (after - before) << " bytes";
#endif
}

}  // namespace
