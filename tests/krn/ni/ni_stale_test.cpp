// A handle closed by another thread while a call waits on it without a
// time-out, the next handle opened at once and the one after the call
// taking the closed handle's slot and descriptor: the close ends the wait,
// the call fails as a call with the closed handle does, and neither reads,
// writes, accepts nor installs anything on the handles that come after it.
// Each case orders its threads by the state the system reports for the
// waiting thread (blocked in its wait) and by the peers' own moves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "krn/dptrc/dptrcint.h"
#include "krn/ni/nisel.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);  // never met by a working program
const std::string kSecret = "SECRET-FOR-C2";

using nitest::Framed;
using nitest::Received;

// The thread's error information, all but its time and counters.
std::string ErrSnapshot() {
  std::string s;
  for (int f : {ERR_FLD_ERROR, ERR_FLD_RC, ERR_FLD_COMPONENT, ERR_FLD_VERSION, ERR_FLD_MODULE,
                ERR_FLD_LINE, ERR_FLD_DETAIL, ERR_FLD_SYSCALL, ERR_FLD_ERRNO})
    s += nitest::Fld(f) + "|";
  return s;
}

// True once thread `tid` sleeps in one of the system calls NI waits in (for
// a socket, a connection or a file to open): the call it was started for
// has reached its wait. The thread's state is read as the system reports it.
bool BlockedInCall(pid_t tid, const std::atomic<bool> &done) {
  return nitest::InSyscall(
      tid,
      {SYS_poll, SYS_ppoll, SYS_select, SYS_pselect6, SYS_recvfrom, SYS_recvmsg, SYS_sendto,
       SYS_sendmsg, SYS_accept, SYS_accept4, SYS_open, SYS_openat},
      true, done, kBound);
}

// Runs `call` on a thread of its own; Started() returns once it waits.
class Caller {
 public:
  explicit Caller(std::function<int()> call)
      : thread_([this, call] {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          rc_ = call();
          err_ = ErrSnapshot();
          done_ = true;
        }) {}
  ~Caller() {
    if (thread_.joinable()) thread_.join();
  }
  // False also when the call ended without waiting.
  bool Started() {
    while (tid_.load() == 0) std::this_thread::yield();
    return BlockedInCall(tid_.load(), done_);
  }
  bool Done() const { return done_.load(); }
  int Join() {
    thread_.join();
    return rc_;
  }
  const std::string &Err() const { return err_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  int rc_ = 0;
  std::string err_;
  std::thread thread_;
};

using nitest::LoopbackListener;

int ConnectRaw(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

void SendAll(int fd, const std::string &s) {
  ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 5000) == 1;
}

// Fills the socket's send side until no acknowledgement can make room
// before the peer reads: the system takes no more, nothing is in flight and
// bytes wait unsent (the peer's window is closed).
bool FillSendSide(int fd) {
  std::vector<char> junk(65536, 'j');
  const auto until = Clock::now() + kBound;
  while (Clock::now() < until) {
    bool took = false;
    for (size_t chunk = junk.size(); chunk > 0;) {
      if (send(fd, junk.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
        chunk /= 2;
      else
        took = true;
    }
    tcp_info ti{};
    socklen_t len = sizeof ti;
    int unsent = 0;
    if (!took && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && ti.tcpi_unacked == 0 &&
        ioctl(fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0)
      return true;
    std::this_thread::yield();
  }
  return false;
}

// Every free descriptor below `fd` taken until the object goes: the
// descriptor freed next is the one the next socket gets.
class LowestFree {
 public:
  explicit LowestFree(int fd) {
    for (;;) {
      const int d = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (d < 0 || d >= fd) {
        if (d >= 0) close(d);
        break;
      }
      held_.push_back(d);
    }
  }
  ~LowestFree() {
    for (int d : held_) close(d);
  }

 private:
  std::vector<int> held_;
};

int SockOf(NI_HDL h) {
  int fd = -1;
  NiHdlToSock(h, &fd);
  return fd;
}

NI_NODEADDR Loopback() { return nitest::Addr("127.0.0.1"); }

// A connection of the test to peers: the handle and the peer's end.
struct Conn {
  NI_HDL hdl = NI_INVALID_HDL;
  int peer = -1;
};

Conn Connect(LoopbackListener &peers) {
  const NI_NODEADDR loop = Loopback();
  Conn c;
  if (NiHandleForAddr(&loop, peers.Port(), 5000, &c.hdl) != 0) return Conn{};
  c.peer = peers.Accept();
  return c;
}

// A connection's data, counts and peer are its own: its peer's message
// arrives whole and alone, its own bytes reach its peer alone, and the
// counts and the peer's port are those of this connection.
void ExpectUntouched(const Conn &c) {
  EXPECT_EQ(NiHdlGetInMsgs(c.hdl), 0u);
  EXPECT_EQ(NiHdlGetOutMsgs(c.hdl), 0u);
  uint16_t port = 0;
  ASSERT_EQ(NiHdlGetPeer(c.hdl, nullptr, &port, nullptr), 0);
  EXPECT_EQ(port, LocalPort(c.peer));
  SendAll(c.peer, Framed(kSecret));
  ZOR_RAW buf[64] = {};
  unsigned n = 0;
  EXPECT_EQ(NiRead(c.hdl, buf, sizeof buf, 5000, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), kSecret);
  ASSERT_EQ(NiRawWrite(c.hdl, "NEW", 3, 5000, &n), 0);
  EXPECT_EQ(Received(c.peer, 8, 300), "NEW");
  EXPECT_EQ(NiHdlGetInMsgs(c.hdl), 1u);
}

// The close of a call's handle from this thread, the next connection
// opened at once (it takes the slot only when the call has left), and,
// once the call has ended, a connection that takes the closed handle's
// slot and descriptor: the call fails as with the closed handle, promptly,
// and the connections after it are untouched. `close` closes the handle;
// `unblock` ends the wait from the peer's side should the close not end it.
void CloseDuringCall(Caller &caller, NI_HDL old, int fd, const std::function<int()> &call,
                     const std::function<void()> &unblock,
                     const std::function<int(NI_HDL)> &close = NiCloseHandle) {
  LoopbackListener peers;
  ASSERT_NE(peers.Port(), 0);
  ASSERT_EQ(close(old), 0);
  const Conn next = Connect(peers);
  ASSERT_GE(next.peer, 0);
  const auto until = Clock::now() + kBound / 2;
  while (!caller.Done() && Clock::now() < until) std::this_thread::yield();
  if (!caller.Done()) {
    ADD_FAILURE() << "the close leaves the call waiting";
    unblock();
  }
  EXPECT_EQ(caller.Join(), NIEINVAL);
  // As the same call with the closed handle fails at once.
  const std::string threadErr = caller.Err();
  ErrClear();
  EXPECT_EQ(call(), NIEINVAL);
  EXPECT_EQ(threadErr, ErrSnapshot());
  ExpectUntouched(next);
  Conn later;
  if (NiISlotOf(next.hdl) != NiISlotOf(old)) {
    // The call was still inside when next came: the slot (and the
    // descriptor, unless the next connection came while the call let go of
    // it) were the call's, and are free now.
    const LowestFree lowest(fd);
    later = Connect(peers);
    ASSERT_GE(later.peer, 0);
    EXPECT_EQ(NiISlotOf(later.hdl), NiISlotOf(old));
    EXPECT_TRUE(SockOf(next.hdl) == fd || next.peer == fd || SockOf(later.hdl) == fd);
    ExpectUntouched(later);
  } else {
    EXPECT_EQ(SockOf(next.hdl), fd);
  }
  for (const Conn *c : {&next, static_cast<const Conn *>(&later)}) {
    if (c->hdl != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(c->hdl), 0);
    }
    if (c->peer >= 0) ::close(c->peer);
  }
}

class NiStale : public nitest::NiSyscallFixture {};

/* ------------------------------------------- calls on a connection handle */

struct ConnCase {
  const char *name;                 // one word: the case's name in the test list
  bool buffered;                    // the old handle is a buffered one
  bool blocking;                    // the old handle's socket blocks
  bool fill;                        // the old handle's send side is full before the call
  std::function<int(NI_HDL)> call;  // the call on the old handle
};

int ReadCall(NI_HDL h) {
  ZOR_RAW buf[64];
  unsigned n = 0;
  return NiRead(h, buf, sizeof buf, -1, &n);
}

int RawReadCall(NI_HDL h) {
  ZOR_RAW buf[64];
  unsigned n = 0;
  return NiRawRead(h, buf, sizeof buf, -1, &n);
}

int WriteCall(NI_HDL h) {
  unsigned n = 0;
  return NiWrite(h, "OLD", 3, -1, &n);
}

int RawWriteCall(NI_HDL h) {
  unsigned n = 0;
  return NiRawWrite(h, "OLD", 3, -1, &n);
}

int KeepAliveCall(NI_HDL h) {
  unsigned n = 0;
  return NiCheckEx(h, -1, 0, &n);
}

int BufSendCall(NI_HDL h) {
  NIBUFFER *b = nullptr;
  if (NiBufAlloc(&b, 3, cU("stale")) != 0) return NIEINTERN;
  memcpy(b->mpData, "OLD", 3);
  b->mDataLen = 3;
  const int rc = NiBufSend(h, &b, -1);
  if (b != nullptr) NiBufFree(&b);
  return rc;
}

int BufReceiveCall(NI_HDL h) {
  NIBUFFER *b = nullptr;
  const int rc = NiBufReceive(h, &b, -1);
  if (b != nullptr) NiBufFree(&b);
  return rc;
}

const ConnCase kConnCases[] = {
    {"FramedRead", false, false, false, ReadCall},
    {"RawRead", false, false, false, RawReadCall},
    {"ReadOnABlockingSocket", false, true, false, ReadCall},
    {"RawReadOnABlockingSocket", false, true, false, RawReadCall},
    {"Peek", false, false, false, [](NI_HDL h) { return NiPeek(h, -1); }},
    {"Write", false, false, true, WriteCall},
    {"RawWrite", false, false, true, RawWriteCall},
    {"WriteInBlockingMode", false, true, true, WriteCall},
    {"RawWriteInBlockingMode", false, true, true, RawWriteCall},
    {"WriteCheck", false, false, true, [](NI_HDL h) { return NiWriteOK(h, -1); }},
    {"KeepAlive", false, false, true, KeepAliveCall},
    {"KeepAliveInBlockingMode", false, true, true, KeepAliveCall},
    {"BufferedReceive", true, false, false, BufReceiveCall},
    {"BufferedRead", true, false, false, ReadCall},
    {"BufferedSend", true, false, true, BufSendCall},
    {"BufferedSendInBlockingMode", true, true, true, BufSendCall},
};

// The hostile run: every call that waits on a connection, its handle closed
// during the wait.
class NiStaleConn : public NiStale, public ::testing::WithParamInterface<ConnCase> {};

TEST_P(NiStaleConn, CloseEndsTheCallAndLeavesTheNextConnectionsAlone) {
  const NI_NODEADDR loop = Loopback();
  const ConnCase &c = GetParam();
  // A full send side can still take a few bytes when the peer's system
  // compacts what it holds and opens its window again: a write that went
  // through without waiting is tried again on a new connection.
  for (int attempt = 1;; ++attempt) {
    LoopbackListener peers;
    ASSERT_NE(peers.Port(), 0);
    NI_HDL old = NI_INVALID_HDL;
    ASSERT_EQ(c.buffered ? NiBufHandleForAddr(&loop, peers.Port(), 5000, &old)
                         : NiHandleForAddr(&loop, peers.Port(), 5000, &old),
              0);
    const int oldPeer = peers.Accept();
    ASSERT_GE(oldPeer, 0);
    const int fd = SockOf(old);
    ASSERT_GE(fd, 0);
    if (c.blocking) ASSERT_EQ(NiHdlSetBlockmode(old, 1), 0);
    if (c.fill) ASSERT_TRUE(FillSendSide(fd));

    Caller caller([&] { return c.call(old); });
    if (!caller.Started()) {
      ASSERT_TRUE(c.fill && caller.Done() && attempt < 5) << "the call never waited";
      caller.Join();
      EXPECT_EQ(NiCloseHandle(old), 0);
      close(oldPeer);
      continue;
    }
    const auto unblock = [&] {
      SendAll(oldPeer, Framed(kSecret));
      char b[65536];
      while (!caller.Done())
        if (recv(oldPeer, b, sizeof b, MSG_DONTWAIT) <= 0) std::this_thread::yield();
    };
    ASSERT_NO_FATAL_FAILURE(CloseDuringCall(
        caller, old, fd, [&] { return c.call(old); }, unblock));
    // Nothing of the old call's went out after the close.
    if (c.fill) {
      char b[65536];
      while (recv(oldPeer, b, sizeof b, MSG_DONTWAIT) > 0) {
      }
    }
    close(oldPeer);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWait, NiStaleConn, ::testing::ValuesIn(kConnCases),
                         [](const ::testing::TestParamInfo<ConnCase> &i) {
                           return std::string(i.param.name);
                         });

// An accept waiting on a listen handle that is closed.
TEST_F(NiStale, AcceptEndsAndLeavesTheNextHandlesAlone) {
  NI_NODEADDR loop = Loopback();
  uint16_t oldPort = 0;
  NI_HDL old = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleEx(&loop, &oldPort, NI_PROTO_FAM_IPv4, 0, &old), 0);
  const int fd = SockOf(old);
  ASSERT_GE(fd, 0);
  const auto call = [&] {
    NI_HDL got = NI_INVALID_HDL;
    const int rc = NiAcceptEx(old, -1, &got, nullptr, nullptr);
    if (rc == 0) {
      EXPECT_EQ(NiCloseHandle(got), 0);
    }
    return rc;
  };
  Caller caller(call);
  ASSERT_TRUE(caller.Started());
  int oldClient = -1;
  ASSERT_NO_FATAL_FAILURE(
      CloseDuringCall(caller, old, fd, call, [&] { oldClient = ConnectRaw(oldPort); }));
  if (oldClient >= 0) close(oldClient);
}

// A connect still in progress (its first attempt dropped by a peer whose
// queue of connections is full) whose handle is closed while a call waits
// for the connect to complete.
TEST_F(NiStale, PendingConnectEndsAndLeavesTheNextConnectionsAlone) {
  const NI_NODEADDR loop = Loopback();
  const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(full, 0), 0);
  ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr *>(&a), &len), 0);
  const int queued = ConnectRaw(ntohs(a.sin_port));
  ASSERT_GE(queued, 0);
  NI_HDL old = NI_INVALID_HDL;
  ASSERT_EQ(NiBufHandleForAddr(&loop, ntohs(a.sin_port), 0, &old), NIECONN_PENDING);
  // Asking the handle for its descriptor would complete the connect first.
  const int fd = nitab[NiISlotOf(old)].con.mSocket.socketNo;
  ASSERT_GE(fd, 0);
  const auto call = [&] { return NiBufCheckPendingConn(old, -1); };
  Caller caller(call);
  ASSERT_TRUE(caller.Started());
  int taken = -1;
  ASSERT_NO_FATAL_FAILURE(CloseDuringCall(caller, old, fd, call, [&] {
    // Room in the peer's queue: the repeated attempt gets through.
    taken = accept4(full, nullptr, nullptr, SOCK_CLOEXEC);
  }));
  if (taken >= 0) close(taken);
  close(queued);
  close(full);
}

// A buffered connect through a router that takes the route and never
// confirms it: a read waits for the confirmation.
TEST_F(NiStale, RoutedConnectEndsAndLeavesTheNextConnectionsAlone) {
  LoopbackListener router;
  ASSERT_NE(router.Port(), 0);
  const std::string route = "/H/127.0.0.1/S/" + std::to_string(router.Port()) + "/H/h2/S/3300";
  NI_HDL old = NI_INVALID_HDL;
  ASSERT_EQ(NiBufHandle(Widen(route).c_str(), cU("3300"), 5000, &old), 0);
  const int routerEnd = router.Accept();
  ASSERT_GE(routerEnd, 0);
  const int fd = SockOf(old);
  ASSERT_GE(fd, 0);
  const auto call = [&] { return ReadCall(old); };
  Caller caller(call);
  ASSERT_TRUE(caller.Started());
  ASSERT_NO_FATAL_FAILURE(
      CloseDuringCall(caller, old, fd, call, [&] { SendAll(routerEnd, Framed(kSecret)); }));
  close(routerEnd);
}

// A datagram handle (blocking, as they are made) receiving.
TEST_F(NiStale, DatagramReceiveEndsAndLeavesTheNextConnectionsAlone) {
  NI_HDL old = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&old), 0);
  uint16_t port = 0;
  ASSERT_EQ(NiDgHdlBind3(old, nullptr, &port), 0);
  const int fd = SockOf(old);
  ASSERT_GE(fd, 0);
  const auto call = [&] {
    char buf[64];
    unsigned n = 0;
    return NiDgHdlRecvFrom(old, nullptr, nullptr, buf, sizeof buf, &n);
  };
  Caller caller(call);
  ASSERT_TRUE(caller.Started());
  const auto unblock = [&] {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(s, kSecret.data(), kSecret.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
  };
  ASSERT_NO_FATAL_FAILURE(CloseDuringCall(caller, old, fd, call, unblock, NiDgHdlClose));
}

// A handle offered to the peer of a buffered local connection that never
// answers: the offer waits for the peer's process id.
TEST_F(NiStale, HandlePassingEndsAndLeavesTheNextConnectionsAlone) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, nullptr), 0);
  p->con.mSocket = SI_SOCK{sv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, cU("test"));
  ASSERT_EQ(NiBufIHdlInit(p), 0);
  const NI_HDL old = p->mHdl;
  LoopbackListener passPeers;
  const Conn pass = Connect(passPeers);
  ASSERT_GE(pass.peer, 0);
  const auto call = [&] { return NiBufSendHandle(old, pass.hdl, -1, 0); };
  Caller caller(call);
  ASSERT_TRUE(caller.Started());
  ASSERT_NO_FATAL_FAILURE(
      CloseDuringCall(caller, old, sv[0], call, [&] { shutdown(sv[1], SHUT_RDWR); }));
  // The handle that was offered stays the sender's.
  ExpectUntouched(pass);
  EXPECT_EQ(NiCloseHandle(pass.hdl), 0);
  close(pass.peer);
  close(sv[1]);
}

// The traffic check's clock, and a callback that stays inside until the
// test lets it go (the check holds its list meanwhile).
std::atomic<time_t> g_tcNow{1000000};
time_t TcNow() { return g_tcNow.load(); }
struct HeldCallback {
  std::atomic<bool> in{false};
  std::atomic<bool> go{false};
};
void HoldingCallback(NI_HDL, void *user) {
  auto *h = static_cast<HeldCallback *>(user);
  h->in = true;
  const auto until = Clock::now() + kBound;
  while (!h->go.load() && Clock::now() < until) std::this_thread::yield();
}

// A buffered receive waits on a handle under traffic control; another
// thread closes the handle while a traffic check sits in a slow callback
// of another handle, which holds up whatever of the close needs the
// traffic list. The receive must not go on with the extension the close
// frees: it fails as on the closed handle, while the callback still runs.
TEST_F(NiStale, SlowTrafficCallbackKeepsTheClosedExtensionFromAWaitingReceive) {
  // Traffic control takes accepted handles.
  NI_NODEADDR loop = Loopback();
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL, old = NI_INVALID_HDL;
  Conn other;
  ASSERT_EQ(NiServerHandleForAddr(&loop, &port, &lis), 0);
  const int oldPeer = ConnectRaw(port);
  ASSERT_EQ(NiAcceptEx(lis, 5000, &old, nullptr, nullptr), 0);
  ASSERT_EQ(NiBufIHdlInit(&nitab[NiISlotOf(old)]), 0);
  other.peer = ConnectRaw(port);
  ASSERT_EQ(NiAcceptEx(lis, 5000, &other.hdl, nullptr, nullptr), 0);
  NiITcSetClock(TcNow);
  HeldCallback held;
  NI_TC_PARAM due{}, later{};
  ASSERT_EQ(NiTcInitParam(&due), 0);
  ASSERT_EQ(NiTcInitParam(&later), 0);
  due.checkTime = 1;
  due.inMsgs = 1;
  due.callback = HoldingCallback;
  due.userData = &held;
  later.checkTime = 1000000;
  later.inMsgs = 1;
  later.callback = HoldingCallback;
  later.userData = &held;
  ASSERT_EQ(NiTcAddHdl(other.hdl, &due), 0);
  ASSERT_EQ(NiTcAddHdl(old, &later), 0);
  g_tcNow += 10;
  Caller receive([&] {
    NIBUFFER *b = nullptr;
    const int rc = NiBufReceive(old, &b, 1500);
    NiBufFree(&b);
    return rc;
  });
  ASSERT_TRUE(receive.Started());
  std::thread check([] { NiTcCheck(); });
  const auto until = Clock::now() + kBound;
  while (!held.in.load() && Clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(held.in.load());
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_EQ(NiCloseHandle(old), 0);
    closed = true;
  });
  // The callback goes on until the close has returned or the receive has
  // ended; then everything finishes. Whichever of the two lets go of the
  // handle last unlinks it from the traffic list, and that waits for the
  // check: so one of them ends while the callback still runs, not both.
  const auto bound = Clock::now() + kBound;
  while (!closed.load() && !receive.Done() && Clock::now() < bound) std::this_thread::yield();
  EXPECT_TRUE(closed.load() || receive.Done())
      << "the close and the receive both wait for the check";
  held.go = true;
  check.join();
  closer.join();
  EXPECT_EQ(receive.Join(), NIEINVAL);
  EXPECT_NE(receive.Err().find("invalid hdl"), std::string::npos) << receive.Err();
  NiITcSetClock(nullptr);
  NiTcDelHdl(other.hdl);
  EXPECT_EQ(NiCloseHandle(other.hdl), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
  for (int fd : {oldPeer, other.peer}) ::close(fd);
}

// A plain connect through a router waits for the router's answer with its
// new handle not yet handed out; NiCloseAll meanwhile leaves that handle to
// its creator, whose connect then completes with a working handle.
TEST_F(NiStale, CloseAllLeavesARoutedConnectItsNewHandle) {
  LoopbackListener router;
  ASSERT_NE(router.Port(), 0);
  const std::string route = "/H/127.0.0.1/S/" + std::to_string(router.Port()) + "/H/h2/S/3300";
  std::atomic<NI_HDL> made{NI_INVALID_HDL};
  Caller connect([&] {
    NI_HDL h = NI_INVALID_HDL;
    const int rc = NiHandle(Widen(route).c_str(), cU("3300"), 10000, &h);
    made = h;
    return rc;
  });
  const int routerEnd = router.Accept();
  ASSERT_GE(routerEnd, 0);
  ASSERT_TRUE(Readable(routerEnd));
  ASSERT_FALSE(Received(routerEnd, 4096, 100).empty());  // the route
  ASSERT_TRUE(connect.Started());
  EXPECT_EQ(NiCloseAll(), 0);
  SendAll(routerEnd, Framed(std::string("NI_PONG\0", 8)));
  EXPECT_EQ(connect.Join(), 0) << connect.Err();
  unsigned n = 0;
  EXPECT_EQ(NiRawWrite(made.load(), "NEW", 3, 5000, &n), 0);
  EXPECT_EQ(Received(routerEnd, 3), "NEW");
  EXPECT_EQ(NiCloseHandle(made.load()), 0);
  close(routerEnd);
}

// NiExit while a read of another thread waits without a time-out: the exit
// ends the read, which fails as on a closed handle, and frees the table
// only after it has left. A call that stays inside (here a hold the test
// keeps) makes the exit refuse, the layer staying as it is.
TEST_F(NiStale, ExitEndsTheCallsInsideBeforeTheTableGoes) {
  LoopbackListener peers;
  const Conn c = Connect(peers);
  ASSERT_GE(c.peer, 0);
  Caller reader([&] {
    ZOR_RAW buf[64];
    unsigned n = 0;
    return NiRead(c.hdl, buf, sizeof buf, 60000, &n);
  });
  ASSERT_TRUE(reader.Started());
  EXPECT_EQ(NiExit(), 0);
  EXPECT_EQ(reader.Join(), NIEINVAL);
  EXPECT_EQ(niIsInitialized.load(), 0);
  ::close(c.peer);

  ASSERT_EQ(NiInit(), 0);
  const Conn d = Connect(peers);
  ASSERT_GE(d.peer, 0);
  {
    NiIHdlRef inside = NiIHoldEntry(&nitab[NiISlotOf(d.hdl)], cU("test"));
    ASSERT_TRUE(inside);
    ErrClear();
    EXPECT_EQ(NiExit(), NIEINVAL);
    EXPECT_NE(nitest::Detail().find("still in use"), std::string::npos) << nitest::Detail();
    EXPECT_EQ(niIsInitialized.load(), 1);
    EXPECT_TRUE(inside.Closed());
  }
  EXPECT_EQ(NiExit(), 0);
  ::close(d.peer);
}

// A select on a set of one member, closed during the wait: the wait ends
// with nothing ready and the set no longer names the closed handle; the
// next handles in the slot are no members.
TEST_F(NiStale, SelectEndsAndLeavesTheNextConnectionsAlone) {
  LoopbackListener peers;
  const Conn old = Connect(peers);
  ASSERT_GE(old.peer, 0);
  const int fd = SockOf(old.hdl);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 8), 0);
  int data = 0;
  ASSERT_EQ(NiSelSet(set, old.hdl, NI_READ, &data), 0);
  Caller caller(std::function<int()>([&] { return NiSelSelect(set, -1); }));
  ASSERT_TRUE(caller.Started());
  ASSERT_EQ(NiCloseHandle(old.hdl), 0);
  const auto until = Clock::now() + kBound / 2;
  while (!caller.Done() && Clock::now() < until) std::this_thread::yield();
  if (!caller.Done()) {
    ADD_FAILURE() << "the close leaves the select waiting";
    SendAll(old.peer, "x");
  }
  EXPECT_EQ(caller.Join(), NIETIMEOUT);
  const LowestFree lowest(fd);
  const Conn next = Connect(peers);
  ASSERT_GE(next.peer, 0);
  EXPECT_EQ(NiISlotOf(next.hdl), NiISlotOf(old.hdl));
  EXPECT_EQ(SockOf(next.hdl), fd);
  EXPECT_EQ(NiSelIsMember(set, next.hdl), 0);
  SendAll(next.peer, Framed(kSecret));
  ASSERT_TRUE(Readable(fd));
  EXPECT_EQ(NiSelSelect(set, 0), NIETIMEOUT) << "the next handle is no member";
  ExpectUntouched(next);
  NiSelDestroySet(&set);
  EXPECT_EQ(NiCloseHandle(next.hdl), 0);
  close(next.peer);
  close(old.peer);
}

/* --------------------------------------------- access lists being loaded */

// A listen handle whose list is being loaded from a file that keeps the
// load waiting, closed meanwhile and its slot given to a new listen handle.
class NiStaleAcl : public NiStale {
 protected:
  void SetUp() override {
    NiStale::SetUp();
    if (IsSkipped()) return;
    char dir[] = "/tmp/zorstaleaclXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/acl";
    NI_NODEADDR loop = Loopback();
    uint16_t port = 0;
    ASSERT_EQ(NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &old_), 0);
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    NiStale::TearDown();
  }
  // Starts the load; returns once it waits for its file.
  void StartLoad() {
    file_ = Widen(path_);
    loader_ =
        std::make_unique<Caller>([this] { return NiAclCreate(old_, nullptr, file_.c_str()); });
    ASSERT_TRUE(loader_->Started());
  }
  // Closes the old handle and opens the new one: the load in its file
  // still holds the old handle, so the new one gets another slot.
  void Replace() {
    NI_NODEADDR loop = Loopback();
    uint16_t port = 0;
    ASSERT_EQ(NiCloseHandle(old_), 0);
    ASSERT_EQ(NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &next_), 0);
    ASSERT_NE(NiISlotOf(next_), NiISlotOf(old_));
  }
  // The load failed as a call with the closed handle fails, and neither the
  // new handle nor the one that takes the old slot after the load has a
  // list: every peer is admitted, none is refused. What the load installed
  // went with the old handle (the leak check of the sanitizer tree sees it).
  void ExpectNothingInstalled() {
    const int rc = loader_->Join();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(rc, NIEINVAL);
    const std::string loadErr = loader_->Err();
    ErrClear();
    EXPECT_EQ(NiAclCreate(old_, cU("permit 10.0.0.0/8"), nullptr), NIEINVAL);
    EXPECT_EQ(loadErr, ErrSnapshot());
    NI_NODEADDR loop = Loopback();
    uint16_t port = 0;
    NI_HDL heir = NI_INVALID_HDL;
    ASSERT_EQ(NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &heir), 0);
    EXPECT_EQ(NiISlotOf(heir), NiISlotOf(old_));
    for (NI_HDL h : {next_, heir}) {
      EXPECT_EQ(NiAclGetStatus(h), NIEINVAL) << "a new handle has no list";
      NI_NODEADDR in = nitest::Addr("10.1.2.3");
      EXPECT_EQ(NiAclCheckAddr(h, &in), NIEINVAL) << "a new handle has no list";
      EXPECT_EQ(NiCloseHandle(h), 0);
    }
  }

  std::string dir_, path_;
  UcString file_;
  NI_HDL old_ = NI_INVALID_HDL, next_ = NI_INVALID_HDL;
  std::unique_ptr<Caller> loader_;
};

// The file is a pipe: the load waits in its open until a writer comes (and
// then fails, a pipe having no size to read).
TEST_F(NiStaleAcl, LoadThatWouldFailInstallsNothing) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  StartLoad();
  Replace();
  const int w = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(w, 0);
  close(w);
  ExpectNothingInstalled();
}

// The file is a good list under a lease of the test: the load's open waits
// until the test gives the lease up, and would then load the list.
TEST_F(NiStaleAcl, LoadThatWouldSucceedInstallsNothing) {
  {
    std::ofstream out(path_);
    out << "permit 192.0.2.1\ndeny 10.0.0.0/8\n";
  }
  const int lease = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lease, 0);
  // The lease break is told by a signal; the test asks for the lease state.
  struct sigaction ign {
  }, was{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ign, &was);
  if (fcntl(lease, F_SETLEASE, F_WRLCK) != 0) {
    close(lease);
    sigaction(SIGIO, &was, nullptr);
    GTEST_SKIP() << "no file leases here: " << strerror(errno);
  }
  StartLoad();
  // The open of the load is what breaks the lease.
  const auto until = Clock::now() + kBound;
  while (fcntl(lease, F_GETLEASE) == F_WRLCK && Clock::now() < until) std::this_thread::yield();
  Replace();
  fcntl(lease, F_SETLEASE, F_UNLCK);
  close(lease);
  ExpectNothingInstalled();
  sigaction(SIGIO, &was, nullptr);
}

/* --------------------------------------- calls that do not wait, and sets */

// A point where a call of another thread stops until the test lets it go.
// The thread arms a seam just before its call; the call stops at its next
// pass of that seam: its next socket option (the test stands in for the
// system call) or its next trace line.
struct Pause {
  std::atomic<bool> in{false};
  std::atomic<bool> go{false};
  void Stop() {
    in = true;
    const auto until = Clock::now() + kBound;
    while (!go.load() && Clock::now() < until) std::this_thread::yield();
  }
  bool Reached() const {
    const auto until = Clock::now() + kBound;
    while (!in.load() && Clock::now() < until) std::this_thread::yield();
    return in.load();
  }
};
thread_local Pause *t_pauseAtOption = nullptr;
thread_local Pause *t_pauseAtTrace = nullptr;
void PauseAtTrace(const char *) {
  if (Pause *p = std::exchange(t_pauseAtTrace, nullptr)) p->Stop();
}

// A call on a thread of its own that stops at the seam it arms (its next
// socket option, or its next trace line) until Finish lets it go on.
class PausedCall {
 public:
  PausedCall(bool atTrace, std::function<int()> call)
      : thread_([this, atTrace, call] {
          (atTrace ? t_pauseAtTrace : t_pauseAtOption) = &pause_;
          rc_ = call();
          t_pauseAtTrace = t_pauseAtOption = nullptr;
        }) {}
  ~PausedCall() {
    if (thread_.joinable()) Finish();
  }
  bool Reached() const { return pause_.Reached(); }
  // The call's result: its own, or NIEINVAL for the handle closed under it.
  void Finish() {
    pause_.go = true;
    thread_.join();
    EXPECT_TRUE(rc_.load() == 0 || rc_.load() == NIEINVAL) << rc_.load();
  }

 private:
  Pause pause_;
  std::atomic<int> rc_{1};
  std::thread thread_;
};

int SockOpt(int fd, int level, int option) {
  int v = -1;
  socklen_t len = sizeof v;
  if (level == SOL_SOCKET && option == SO_LINGER) {
    linger l{};
    len = sizeof l;
    return getsockopt(fd, level, option, &l, &len) == 0 ? l.l_onoff : -1;
  }
  return getsockopt(fd, level, option, &v, &len) == 0 ? v : -1;
}

// A socket option set while another thread closes the handle, the next
// connection taking the closed handle's slot and descriptor: the option
// lands on the closed handle's own socket, never on the next connection's.
TEST_F(NiStale, SocketOptionNeverReachesTheNextConnection) {
  // Each row sets what the next connection does not have (value: as the
  // option then reads back), or the landing could not be seen.
  const struct {
    const char *name;
    int level, option, value;
    std::function<int(NI_HDL)> set;
  } rows[] = {
      {"NiSetTCP_NoDelay", IPPROTO_TCP, TCP_NODELAY, 0,
       [](NI_HDL h) { return NiSetTCP_NoDelay(h, 0); }},
      {"NiSetSO_RcvBuf", SOL_SOCKET, SO_RCVBUF, 24690,
       [](NI_HDL h) { return NiSetSO_RcvBuf(h, 12345); }},
      {"NiSetSO_SndBuf", SOL_SOCKET, SO_SNDBUF, 24690,
       [](NI_HDL h) { return NiSetSO_SndBuf(h, 12345); }},
      {"NiSetSO_Linger", SOL_SOCKET, SO_LINGER, 1,
       [](NI_HDL h) { return NiSetSO_Linger(h, 1, 7); }},
      {"NiSetSO_KeepAlive", SOL_SOCKET, SO_KEEPALIVE, 1,
       [](NI_HDL h) { return NiSetSO_KeepAlive(h, 1); }},
      {"NiSetSO_ReuseAddr", SOL_SOCKET, SO_REUSEADDR, 0,
       [](NI_HDL h) { return NiSetSO_ReuseAddr(h, 0); }},
  };
  LoopbackListener peers;
  ASSERT_NE(peers.Port(), 0);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const Conn old = Connect(peers);
    ASSERT_GE(old.peer, 0);
    const int fd = SockOf(old.hdl);
    PausedCall setter(false, [&] { return row.set(old.hdl); });
    ASSERT_TRUE(setter.Reached());
    EXPECT_EQ(NiCloseHandle(old.hdl), 0);
    Conn next;
    int before = -1;
    {
      const LowestFree lowest(fd);
      next = Connect(peers);
      ASSERT_GE(next.peer, 0);
      before = SockOpt(SockOf(next.hdl), row.level, row.option);
    }
    EXPECT_NE(before, row.value) << "the next connection has the value already";
    setter.Finish();
    EXPECT_EQ(SockOpt(SockOf(next.hdl), row.level, row.option), before);
    EXPECT_EQ(NiCloseHandle(next.hdl), 0);
    ::close(next.peer);
    ::close(old.peer);
  }
}

// A handle parameter set while another thread closes the handle and the
// next connection takes its slot: the next connection stays a plain one.
TEST_F(NiStale, HandleParameterNeverReachesTheNextConnection) {
  nitest::TraceCapture trc(1);
  DpTrcSetCriticalSectionHook(PauseAtTrace, nullptr);
  LoopbackListener peers;
  const Conn old = Connect(peers);
  ASSERT_GE(old.peer, 0);
  NI_PARAM_DATA d{};
  d.param = NIHP_BUFSTAT;
  d.datatype = NI_DT_RAW;
  d.value.raw_val = NI_BUFSTAT_ON;
  // Stops at its warning about select sets.
  PausedCall setter(true, [&] { return NiSetHdlParamEx(old.hdl, &d); });
  ASSERT_TRUE(setter.Reached());
  EXPECT_EQ(NiCloseHandle(old.hdl), 0);
  const Conn next = Connect(peers);
  ASSERT_GE(next.peer, 0);
  setter.Finish();
  DpTrcSetCriticalSectionHook(nullptr, nullptr);
  EXPECT_EQ(nitab[NiISlotOf(next.hdl)].mXHdl, nullptr);
  ExpectUntouched(next);
  EXPECT_EQ(NiCloseHandle(next.hdl), 0);
  ::close(next.peer);
  ::close(old.peer);
}

// A buffered handle set into a select set while another thread closes it:
// the set works on the handle it checked (ASan: not on its freed
// extension), the handle leaves the set at the set's next call, and the
// next connection in its slot and descriptor is no member.
TEST_F(NiStale, SelectSetCallKeepsTheHandleItChecked) {
  nitest::TraceCapture trc(2);
  DpTrcSetCriticalSectionHook(PauseAtTrace, nullptr);
  LoopbackListener peers;
  const NI_NODEADDR loop = Loopback();
  NI_HDL old = NI_INVALID_HDL;
  ASSERT_EQ(NiBufHandleForAddr(&loop, peers.Port(), 5000, &old), 0);
  const int oldPeer = peers.Accept();
  ASSERT_GE(oldPeer, 0);
  const int fd = SockOf(old);
  ASSERT_EQ(NiHdlSetTrace(old, 1), 0);  // its "add hdl" line, before the extension is used
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 8), 0);
  PausedCall setter(true, [&] { return NiSelSet(set, old, NI_READ, nullptr); });
  ASSERT_TRUE(setter.Reached());
  EXPECT_EQ(NiCloseHandle(old), 0);
  setter.Finish();
  DpTrcSetCriticalSectionHook(nullptr, nullptr);
  Conn next;
  {
    const LowestFree lowest(fd);
    next = Connect(peers);
    ASSERT_GE(next.peer, 0);
  }
  SendAll(next.peer, Framed(kSecret));  // the next connection's descriptor is readable
  EXPECT_EQ(NiSelSelect(set, 2000), NIETIMEOUT);
  EXPECT_EQ(NiSelIsMember(set, next.hdl), 0);
  unsigned char read = 0;
  EXPECT_EQ(NiSelNext(set, &read, nullptr, nullptr, nullptr), NI_INVALID_HDL);
  EXPECT_EQ(NiSelDestroySet(&set), 0);
  ExpectUntouched(next);
  EXPECT_EQ(NiCloseHandle(next.hdl), 0);
  ::close(next.peer);
  ::close(oldPeer);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The "[Thr N] " prefix of the calling thread's trace lines.
std::string ThreadPrefix() {
  ZOR_UC buf[64];
  DpIThrPrefix(buf, std::size(buf));
  return Narrow(buf);
}

// A buffered member that is ready (a whole message waits) closed by
// another thread: the set is its user's thread's, so the member leaves the
// set's lists there, at the set's next call, never in the closing thread.
TEST_F(NiStale, BufferedMemberLeavesItsSetInTheSetsThread) {
  nitest::TraceCapture trc(3);
  LoopbackListener peers;
  const NI_NODEADDR loop = Loopback();
  NI_HDL b = NI_INVALID_HDL;
  ASSERT_EQ(NiBufHandleForAddr(&loop, peers.Port(), 5000, &b), 0);
  const int peer = peers.Accept();
  ASSERT_GE(peer, 0);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet2(&set, 8), 0);
  ASSERT_EQ(NiSelSet(set, b, NI_READ, nullptr), 0);
  SendAll(peer, Framed(kSecret));
  ASSERT_EQ(NiSelSelect(set, 5000), 0);
  unsigned char read = 0;
  ASSERT_EQ(NiSelNext(set, &read, nullptr, nullptr, nullptr), b);
  std::string closer;
  std::thread([&] {
    closer = ThreadPrefix();
    EXPECT_EQ(NiCloseHandle(b), 0);
  }).join();
  const std::string line = "from buf-list";
  for (const std::string &l : Lines(trc.Text()))
    EXPECT_FALSE(l.find(line) != std::string::npos && l.rfind(closer, 0) == 0) << l;
  trc.Clear();
  EXPECT_EQ(NiSelSelect(set, 0), NIETIMEOUT);
  bool left = false;
  for (const std::string &l : Lines(trc.Text()))
    left |= l.find(line) != std::string::npos && l.rfind(ThreadPrefix(), 0) == 0;
  EXPECT_TRUE(left) << trc.Text().substr(0, 3000);
  EXPECT_EQ(NiSelDestroySet(&set), 0);
  ::close(peer);
}

// A select without a time-out whose member is closed by another thread:
// whether the close comes just before the select takes its holds or during
// its wait, the select ends with nothing ready, and the set no longer names
// the closed handle. (A second member lets the select end also where the
// close before it would leave it waiting.)
TEST_F(NiStale, SelectEndsAlikeWhenTheMemberClosesBeforeOrDuringIt) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "closed during the wait" : "closed before the select");
    LoopbackListener peers;
    const Conn a = Connect(peers), escape = Connect(peers);
    ASSERT_GE(a.peer, 0);
    ASSERT_GE(escape.peer, 0);
    NISEL_IMPL *set = nullptr;
    ASSERT_EQ(NiSelNewSet2(&set, 8), 0);
    ASSERT_EQ(NiSelSet(set, a.hdl, NI_READ, nullptr), 0);
    ASSERT_EQ(NiSelSet(set, escape.hdl, NI_READ, nullptr), 0);
    if (!during) std::thread([&] { EXPECT_EQ(NiCloseHandle(a.hdl), 0); }).join();
    Caller select([&] { return NiSelSelect(set, -1); });
    if (during) {
      ASSERT_TRUE(select.Started());
      EXPECT_EQ(NiCloseHandle(a.hdl), 0);
    }
    const auto until = Clock::now() + kBound / 2;
    while (!select.Done() && Clock::now() < until) std::this_thread::yield();
    const bool ended = select.Done();
    if (!ended) SendAll(escape.peer, Framed(kSecret));
    EXPECT_TRUE(ended) << "the select waits on";
    EXPECT_EQ(select.Join(), NIETIMEOUT);
    EXPECT_EQ(NiSelIsMember(set, a.hdl), 0);
    SendAll(escape.peer, Framed(kSecret));
    EXPECT_EQ(NiSelSelect(set, 5000), 0);
    unsigned char read = 0;
    EXPECT_EQ(NiSelNext(set, &read, nullptr, nullptr, nullptr), escape.hdl);
    EXPECT_EQ(NiSelDestroySet(&set), 0);
    EXPECT_EQ(NiCloseHandle(escape.hdl), 0);
    for (int p : {a.peer, escape.peer}) ::close(p);
  }
}

void NoteCall(NI_HDL hdl, void *user) { static_cast<std::vector<NI_HDL> *>(user)->push_back(hdl); }

// A handle under traffic control closed while a call of another thread is
// still inside it: the check never calls back with the closed handle's
// number, and its entry is off the list before its holder lets go.
TEST_F(NiStale, TrafficCheckNeverCallsBackAClosedHandle) {
  NI_NODEADDR loop = Loopback();
  uint16_t port = 0;
  NI_HDL lis = NI_INVALID_HDL, acc = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleForAddr(&loop, &port, &lis), 0);
  const int peer = ConnectRaw(port);
  ASSERT_EQ(NiAcceptEx(lis, 5000, &acc, nullptr, nullptr), 0);
  NiITcSetClock(TcNow);
  std::vector<NI_HDL> called;
  NI_TC_PARAM due{};
  ASSERT_EQ(NiTcInitParam(&due), 0);
  due.checkTime = 1;
  due.inMsgs = 1;
  due.callback = NoteCall;
  due.userData = &called;
  ASSERT_EQ(NiTcAddHdl(acc, &due), 0);
  g_tcNow += 10;
  NITAB *entry = &nitab[NiISlotOf(acc)];
  {
    const NiIHdlRef inside = NiIHoldEntry(entry, cU("test"));  // a call of another thread
    ASSERT_TRUE(inside);
    std::thread([&] { EXPECT_EQ(NiCloseHandle(acc), 0); }).join();
    EXPECT_EQ(NiTcCheck(), 0);
    EXPECT_TRUE(called.empty()) << called.front();
    ThrRecMtxLock(&tcListMutex);
    for (NITAB *p = g_pTcHdlList; p != nullptr; p = p->mTcNext) EXPECT_NE(p, entry);
    ThrRecMtxUnlock(&tcListMutex);
  }
  NiITcSetClock(nullptr);
  EXPECT_EQ(NiCloseHandle(lis), 0);
  ::close(peer);
}

}  // namespace

// The socket layer's option call, made here so that a call can stop at it
// (t_pauseAtOption); every other call goes straight to the system.
extern "C" int setsockopt(int fd, int level, int option, const void *value, socklen_t len) {
  if (Pause *p = std::exchange(t_pauseAtOption, nullptr)) p->Stop();
  return static_cast<int>(syscall(SYS_setsockopt, fd, level, option, value, len));
}
