// A handle closed by another thread while a call waits on it, its slot and
// descriptor taken at once by the next handle opened: the waiting call
// fails as a call with the closed handle does, and neither reads, writes,
// accepts nor installs anything on the handle that now holds the slot.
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
#include <vector>

#include <gtest/gtest.h>

#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);  // never met by a working program
const std::string kSecret = "SECRET-FOR-C2";

std::string Framed(const std::string &body) {
  const uint32_t n = htonl(static_cast<uint32_t>(body.size()));
  return std::string(reinterpret_cast<const char *>(&n), 4) + body;
}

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
  static const long kWaits[] = {SYS_poll,    SYS_ppoll,  SYS_select,  SYS_pselect6, SYS_recvfrom,
                                SYS_recvmsg, SYS_accept, SYS_accept4, SYS_open,     SYS_openat};
  const auto until = Clock::now() + kBound;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
  while (Clock::now() < until && !done.load()) {
    std::ifstream in(path);
    std::string first;
    if (in >> first && first != "running") {
      const long nr = std::strtol(first.c_str(), nullptr, 10);
      // Asleep, not merely preempted inside the call.
      std::ifstream st(stat);
      std::string line;
      std::getline(st, line);
      const size_t close = line.rfind(')');
      const bool asleep =
          close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
      if (asleep)
        for (long w : kWaits)
          if (nr == w) return true;
    }
    std::this_thread::yield();
  }
  return false;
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

// Bytes that arrived at fd within the bound (at most `most`).
std::string Received(int fd, size_t most, int boundMs = 2000) {
  std::string got;
  while (got.size() < most) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, boundMs) <= 0) break;
    char b[256];
    const ssize_t n = recv(fd, b, std::min(sizeof b, most - got.size()), 0);
    if (n <= 0) break;
    got.append(b, static_cast<size_t>(n));
  }
  return got;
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
      if (d < 0 || d > fd) {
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

// Closes old and connects a new handle to peers at once, so that it takes
// old's slot and, with every lower descriptor held, old's descriptor fd:
// *next is the new handle, *nextPeer the listener's end of it.
void TakeSlotAndDescriptor(NI_HDL old, int fd, LoopbackListener &peers, NI_HDL *next,
                           int *nextPeer) {
  const NI_NODEADDR loop = Loopback();
  {
    const LowestFree lowest(fd);
    ASSERT_EQ(NiCloseHandle(old), 0);
    ASSERT_EQ(NiHandleForAddr(&loop, peers.Port(), 5000, next), 0);
  }
  *nextPeer = peers.Accept();
  ASSERT_GE(*nextPeer, 0);
  ASSERT_NE(*next, old);
  ASSERT_EQ(NiISlotOf(*next), NiISlotOf(old));
  ASSERT_EQ(SockOf(*next), fd);
}

class NiStale : public nitest::NiFixture {
 protected:
  void SetUp() override {
    std::ifstream own("/proc/self/syscall");
    std::string first;
    if (!(own >> first)) GTEST_SKIP() << "the system does not show a thread's system call here";
    nitest::NiFixture::SetUp();
  }
};

/* ------------------------------------------- calls on a connection handle */

enum class Wake {
  kByte,    // the old connection's peer sends a byte
  kLength,  // it sends a message length whose body never follows
  kDrain,   // it reads what the old connection sent
};

struct ConnCase {
  const char *name;  // one word: the case's name in the test list
  bool buffered;     // the old handle is a buffered one
  bool blocking;     // the old handle's socket blocks
  bool fill;         // the old handle's send side is full before the call
  Wake wake;
  std::function<int(NI_HDL)> call;  // the call on the old handle
};

int ReadCall(NI_HDL h, int timeout) {
  ZOR_RAW buf[64];
  unsigned n = 0;
  return NiRead(h, buf, sizeof buf, timeout, &n);
}

int BufSendCall(NI_HDL h) {
  NIBUFFER *b = nullptr;
  if (NiBufAlloc(&b, 3, cU("stale")) != 0) return NIEINTERN;
  memcpy(b->mpData, "OLD", 3);
  b->mDataLen = 3;
  const int rc = NiBufSend(h, &b, 10000);
  if (b != nullptr) NiBufFree(&b);
  return rc;
}

const ConnCase kConnCases[] = {
    {"FramedRead", false, false, false, Wake::kByte, [](NI_HDL h) { return ReadCall(h, 10000); }},
    {"RawRead", false, false, false, Wake::kByte,
     [](NI_HDL h) {
       ZOR_RAW buf[64];
       unsigned n = 0;
       return NiRawRead(h, buf, sizeof buf, 10000, &n);
     }},
    {"ReadWaitingInItsReceive", false, false, false, Wake::kLength,
     [](NI_HDL h) { return ReadCall(h, -1); }},
    {"ReadOnABlockingSocket", false, true, false, Wake::kLength,
     [](NI_HDL h) { return ReadCall(h, -1); }},
    {"Peek", false, false, false, Wake::kByte, [](NI_HDL h) { return NiPeek(h, 10000); }},
    {"Write", false, false, true, Wake::kDrain,
     [](NI_HDL h) {
       unsigned n = 0;
       return NiWrite(h, "OLD", 3, 10000, &n);
     }},
    {"RawWrite", false, false, true, Wake::kDrain,
     [](NI_HDL h) {
       unsigned n = 0;
       return NiRawWrite(h, "OLD", 3, 10000, &n);
     }},
    {"WriteCheck", false, false, true, Wake::kDrain, [](NI_HDL h) { return NiWriteOK(h, 10000); }},
    {"KeepAlive", false, false, true, Wake::kDrain,
     [](NI_HDL h) {
       unsigned n = 0;
       return NiCheckEx(h, 10000, 0, &n);
     }},
    {"BufferedReceive", true, false, false, Wake::kByte,
     [](NI_HDL h) {
       NIBUFFER *b = nullptr;
       const int rc = NiBufReceive(h, &b, 10000);
       if (b != nullptr) NiBufFree(&b);
       return rc;
     }},
    {"BufferedRead", true, false, false, Wake::kByte, [](NI_HDL h) { return ReadCall(h, 10000); }},
    {"BufferedSend", true, false, true, Wake::kDrain, BufSendCall},
};

// The hostile run: every call that waits on a connection, its handle closed
// during the wait and the slot and descriptor taken by a new connection,
// whose peer then sends (or waits for) its own bytes.
class NiStaleConn : public NiStale, public ::testing::WithParamInterface<ConnCase> {};

TEST_P(NiStaleConn, CallThatWaitsLeavesTheNextConnectionAlone) {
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
      NiCloseHandle(old);
      close(oldPeer);
      continue;
    }

    NI_HDL next = NI_INVALID_HDL;
    int nextPeer = -1;
    ASSERT_NO_FATAL_FAILURE(TakeSlotAndDescriptor(old, fd, peers, &next, &nextPeer));
    if (!c.fill) {
      SendAll(nextPeer, Framed(kSecret));
      ASSERT_TRUE(Readable(fd));
    }

    switch (c.wake) {
      case Wake::kByte: SendAll(oldPeer, "x"); break;
      case Wake::kLength: SendAll(oldPeer, Framed(kSecret).substr(0, 4)); break;
      case Wake::kDrain: {
        char b[65536];
        while (!caller.Done())
          if (recv(oldPeer, b, sizeof b, MSG_DONTWAIT) <= 0) std::this_thread::yield();
        break;
      }
    }
    EXPECT_EQ(caller.Join(), NIEINVAL);
    // As the same call with the closed handle fails at once.
    const std::string threadErr = caller.Err();
    ErrClear();
    EXPECT_EQ(c.call(old), NIEINVAL);
    EXPECT_EQ(threadErr, ErrSnapshot());

    if (c.fill) {
      // Nothing of the old call's reached the new connection's peer.
      unsigned n = 0;
      ASSERT_EQ(NiRawWrite(next, "NEW", 3, 5000, &n), 0);
      EXPECT_EQ(Received(nextPeer, 3), "NEW");
    } else {
      ZOR_RAW buf[64] = {};
      unsigned n = 0;
      EXPECT_EQ(NiRead(next, buf, sizeof buf, 5000, &n), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), kSecret);
    }
    NiCloseHandle(next);
    close(oldPeer);
    close(nextPeer);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWait, NiStaleConn, ::testing::ValuesIn(kConnCases),
                         [](const ::testing::TestParamInfo<ConnCase> &i) {
                           return std::string(i.param.name);
                         });

// An accept waiting on a listen handle that is closed, the slot and
// descriptor taken by a new listen handle with a connection waiting.
TEST_F(NiStale, AcceptLeavesTheNextListenHandleAlone) {
  NI_NODEADDR loop = Loopback();
  uint16_t oldPort = 0;
  NI_HDL old = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleEx(&loop, &oldPort, NI_PROTO_FAM_IPv4, 0, &old), 0);
  const int fd = SockOf(old);
  ASSERT_GE(fd, 0);
  const auto call = [&] {
    NI_HDL got = NI_INVALID_HDL;
    const int rc = NiAcceptEx(old, 10000, &got, nullptr, nullptr);
    if (rc == 0) NiCloseHandle(got);
    return rc;
  };
  Caller caller(call);
  ASSERT_TRUE(caller.Started());

  NI_HDL next = NI_INVALID_HDL;
  uint16_t nextPort = 0;
  {
    const LowestFree lowest(fd);
    ASSERT_EQ(NiCloseHandle(old), 0);
    ASSERT_EQ(NiServerHandleEx(&loop, &nextPort, NI_PROTO_FAM_IPv4, 0, &next), 0);
  }
  ASSERT_EQ(NiISlotOf(next), NiISlotOf(old));
  ASSERT_EQ(SockOf(next), fd);
  const int nextClient = ConnectRaw(nextPort);
  ASSERT_GE(nextClient, 0);
  // The old listening socket lives on inside the wait: a connection to it
  // ends the wait.
  const int oldClient = ConnectRaw(oldPort);
  EXPECT_EQ(caller.Join(), NIEINVAL);
  const std::string threadErr = caller.Err();
  ErrClear();
  EXPECT_EQ(call(), NIEINVAL);
  EXPECT_EQ(threadErr, ErrSnapshot());

  NI_HDL got = NI_INVALID_HDL;
  uint16_t peerPort = 0;
  ASSERT_EQ(NiAcceptEx(next, 5000, &got, nullptr, &peerPort), 0);
  EXPECT_EQ(peerPort, LocalPort(nextClient));
  NiCloseHandle(got);
  NiCloseHandle(next);
  close(nextClient);
  if (oldClient >= 0) close(oldClient);
}

// A connect still in progress (its first attempt dropped by a peer whose
// queue of connections is full) whose handle is closed while a call waits
// for the connect to complete; the connect completes once the peer takes
// its queued connection and the attempt is repeated.
TEST_F(NiStale, PendingConnectLeavesTheNextConnectionAlone) {
  const NI_NODEADDR loop = Loopback();
  const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(full, 0), 0);
  ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr *>(&a), &len), 0);
  const uint16_t fullPort = ntohs(a.sin_port);
  const int queued = ConnectRaw(fullPort);
  ASSERT_GE(queued, 0);
  NI_HDL old = NI_INVALID_HDL;
  ASSERT_EQ(NiBufHandleForAddr(&loop, fullPort, 0, &old), NIECONN_PENDING);
  // Asking the handle for its descriptor would complete the connect first.
  const int fd = nitab[NiISlotOf(old)].con.mSocket.socketNo;
  ASSERT_GE(fd, 0);
  const auto call = [&] { return NiBufCheckPendingConn(old, 10000); };
  Caller caller(call);
  ASSERT_TRUE(caller.Started());

  LoopbackListener peers;
  NI_HDL next = NI_INVALID_HDL;
  int nextPeer = -1;
  ASSERT_NO_FATAL_FAILURE(TakeSlotAndDescriptor(old, fd, peers, &next, &nextPeer));
  // Room in the peer's queue: the repeated attempt of the old connect gets
  // through and ends the wait.
  const int taken = accept4(full, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_EQ(caller.Join(), NIEINVAL);
  const std::string threadErr = caller.Err();
  ErrClear();
  EXPECT_EQ(call(), NIEINVAL);
  EXPECT_EQ(threadErr, ErrSnapshot());
  unsigned n = 0;
  ASSERT_EQ(NiRawWrite(next, "NEW", 3, 5000, &n), 0);
  EXPECT_EQ(Received(nextPeer, 3), "NEW");
  NiCloseHandle(next);
  for (int d : {taken, queued, nextPeer, full})
    if (d >= 0) close(d);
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
  // Closes the old handle and opens the new one in its slot.
  void Replace() {
    NI_NODEADDR loop = Loopback();
    uint16_t port = 0;
    ASSERT_EQ(NiCloseHandle(old_), 0);
    ASSERT_EQ(NiServerHandleEx(&loop, &port, NI_PROTO_FAM_IPv4, 0, &next_), 0);
    ASSERT_EQ(NiISlotOf(next_), NiISlotOf(old_));
  }
  // The load failed as a call with the closed handle fails, and the new
  // handle has no list: every peer is admitted, none is refused.
  void ExpectNothingInstalled() {
    const int rc = loader_->Join();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(rc, NIEINVAL);
    const std::string loadErr = loader_->Err();
    ErrClear();
    EXPECT_EQ(NiAclCreate(old_, cU("permit 10.0.0.0/8"), nullptr), NIEINVAL);
    EXPECT_EQ(loadErr, ErrSnapshot());
    EXPECT_EQ(NiAclGetStatus(next_), NIEINVAL) << "the new handle has no list";
    NI_NODEADDR in = nitest::Addr("10.1.2.3");
    EXPECT_EQ(NiAclCheckAddr(next_, &in), NIEINVAL) << "the new handle has no list";
    NiCloseHandle(next_);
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

}  // namespace
