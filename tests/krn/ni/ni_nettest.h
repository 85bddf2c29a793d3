// Helpers of the NI network tests: network namespaces made by the test,
// the Python wire peer, and counts of descriptors and handles.
#pragma once

#ifdef _WIN32
#include "tests/include/hostproc_win.h"
#else
#include <dirent.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#ifndef _WIN32
#include "krn/si/sipuxsys.h"
#include "tests/include/pypeer.h"
#endif
#include "krn/thr/thr.h"
#include "ni_testutil.h"
#include "tests/lib/test_source.h"

namespace nitest {

#ifndef _WIN32
// Runs `body` in a child process inside a fresh network namespace set up
// by `setup` (shell commands, "ip ..."); the child's report comes back as
// text. Ports and addresses there belong to the test alone.
struct NsResult {
  bool ran = false;
  std::string report;
};

inline bool CanMakeNamespace() {
  static int ok = -1;
  if (ok < 0)
    ok = system("unshare -rn true >/dev/null 2>&1") == 0 ||
         system("unshare -n true >/dev/null 2>&1") == 0;
  return ok == 1;
}

template <typename Body>
NsResult InNamespace(const std::string &setup, Body body) {
  NsResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(3);
    if (system(setup.c_str()) != 0) _exit(4);
    std::string out = body();
    ssize_t w = write(fds[1], out.data(), out.size());
    (void)w;
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

#define NEED_NAMESPACE()                                                        \
  if (!nitest::CanMakeNamespace())                                              \
  GTEST_SKIP() << "cannot make a network namespace here (unshare -n refused); " \
                  "this case needs addresses and ports of its own"

// A namespace with a loopback and a link holding 192.0.2.10/24, with
// multicast routed over it; 198.51.100.7 is no address of it.
inline const char *kNsWithLink =
    "ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v0 up && "
    "ip link set v1 up && ip addr add 192.0.2.10/24 dev v0 && "
    "ip route add 224.0.0.0/4 dev v0";

// An NI message as it travels: its 4-byte big-endian length, then the body.
inline std::string Framed(const std::string &body) {
  const uint32_t n = htonl(static_cast<uint32_t>(body.size()));
  return std::string(reinterpret_cast<const char *>(&n), 4) + body;
}

// Bytes that arrive at fd within the bound (at most `most`).
inline std::string Received(int fd, size_t most, int boundMs = 2000) {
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

// A plain TCP listener on the IPv4 loopback, outside NI: the peer end of
// NI's connections, whose own listen lines and handles it adds nothing to.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        listen(fd_, 8) == 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackListener(const LoopbackListener &) = delete;
  LoopbackListener &operator=(const LoopbackListener &) = delete;
  // 0 when the listener could not be set up.
  uint16_t Port() const { return port_; }
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

enum class Link { kPair, kTcp, kUnix };

// Two connected stream descriptors over the given link.
inline bool MakeLink(Link link, int fds[2], int *family) {
  if (link == Link::kPair) {
    *family = SI_AF_UNIX;
    return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
  }
  int lis = -1;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (link == Link::kTcp) {
    *family = SI_AF_INET;
    auto *in = reinterpret_cast<sockaddr_in *>(&ss);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *in;
    lis = socket(AF_INET, SOCK_STREAM, 0);
  } else {
    *family = SI_AF_UNIX;
    auto *un = reinterpret_cast<sockaddr_un *>(&ss);
    un->sun_family = AF_UNIX;
    snprintf(un->sun_path, sizeof un->sun_path, "/tmp/ni_link_%d.sock", getpid());
    unlink(un->sun_path);
    len = sizeof *un;
    lis = socket(AF_UNIX, SOCK_STREAM, 0);
  }
  if (lis < 0 || bind(lis, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(lis, 1) != 0)
    return false;
  getsockname(lis, reinterpret_cast<sockaddr *>(&ss), &len);
  fds[1] = socket(ss.ss_family, SOCK_STREAM, 0);
  bool ok = connect(fds[1], reinterpret_cast<sockaddr *>(&ss), len) == 0;
  fds[0] = ok ? accept(lis, nullptr, nullptr) : -1;
  close(lis);
  if (link == Link::kUnix) unlink(reinterpret_cast<sockaddr_un *>(&ss)->sun_path);
  return fds[0] >= 0;
}

// A connected plain handle of NI over descriptor fd (family SI_AF_*), as
// the layer makes them; null when no handle could be made.
inline NITAB *ConnectedHandle(int fd, int family) {
  NITAB *p = nullptr;
  if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) return nullptr;
  p->con.mSocket = SI_SOCK{fd, family, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, cU("test"));
  return p;
}

#endif

inline std::string PeerScript(const char *name = "ni_peer.py") {
  return zortest::SourceDir() + "/tests/peers/" + name;
}

// The Python peer: started with its arguments, read line by line, ended
// by closing its standard input.
#ifdef _WIN32
class Peer {
 public:
  explicit Peer(const std::vector<std::string> &args, const std::string &script = PeerScript())
      : host_(Argv(args, script)) {}
  std::string Line(int boundMs = 20000) { return host_.Line(boundMs); }
  std::string Value(const std::string &key) {
    std::string l = Line();
    return l.rfind(key + " ", 0) == 0 ? l.substr(key.size() + 1) : "";
  }
  void Send(const std::string &line) { host_.Send(line); }
  void Stop() { host_.Stop(); }

 private:
  static std::vector<std::string> Argv(const std::vector<std::string> &args,
                                       const std::string &script) {
    std::vector<std::string> all = {"/usr/bin/python3", script};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  wintest::HostProcess host_;
};
#else
class Peer {
 public:
  explicit Peer(const std::vector<std::string> &args, const std::string &script = PeerScript()) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    // Built before the fork: the child of a threaded test only execs.
    std::vector<std::string> all = {pypeer::Python(), script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    fcntl(to_, F_SETFD, FD_CLOEXEC);
    fcntl(from_, F_SETFD, FD_CLOEXEC);
  }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;
  ~Peer() { Stop(); }

  // The next line, without its end; "" when the peer said nothing within
  // the bound (a correct peer answers at once).
  std::string Line(int boundMs = 20000) {
    std::string line;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, boundMs) <= 0) return "";
      char b[512];
      ssize_t n = read(from_, b, sizeof b);
      if (n <= 0) return "";
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  // The value after "KEY " of the next line.
  std::string Value(const std::string &key) {
    std::string l = Line();
    return l.rfind(key + " ", 0) == 0 ? l.substr(key.size() + 1) : "";
  }
  void Send(const std::string &line) {
    std::string s = line + "\n";
    ssize_t w = write(to_, s.data(), s.size());
    (void)w;
  }
  void Stop() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    to_ = from_ = -1;
    if (pid_ > 0) {
      int st;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
};

// Open descriptors of the process.
inline int FdCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}
#endif

// Handles in use.
inline int HandleCount() {
  int n = 0;
  ThrRecMtxLock(&hdl_section);
  for (NITAB *p = g_pActiveHdlList; p; p = p->mNext) ++n;
  ThrRecMtxUnlock(&hdl_section);
  return n;
}

#ifndef _WIN32
inline bool HaveIPv6Loopback() {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

inline NI_NODEADDR Addr(const char *text) {
  NI_NODEADDR a{};
  NiStrToAddr(&a, W(text));
  return a;
}

inline std::string Text(const NI_NODEADDR &a) {
  ZOR_UC t[NI_NODEADDR_STR_LEN];
  NiAddrToStr(&a, t, std::size(t), 1);
  return Narrow(t);
}

// A folder of this process for local stream sockets (mode `mode`), made
// the pattern NIP_UDS_PATH "<folder>/s%d": parallel tests never meet. The
// caller removes it. Empty when the pattern is refused.
inline std::string UseUdsDir(const std::string &name, unsigned mode = 0700) {
  std::string dir = ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), mode);
  chmod(dir.c_str(), mode);
  NI_PARAM_DATA d{};
  d.param = NIP_UDS_PATH;
  d.datatype = NI_DT_UCPTR;
  UcString pattern = Widen(dir + "/s%d");
  d.value.ucptr_val = pattern.data();
  return NiSetParamEx(&d) == 0 ? dir : std::string();
}

// A test with NI started and a clean error record; whatever the test
// arranged at the socket layer's seam and whatever it left open goes with it.
class NiFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ThrProcInit(); }
  void SetUp() override {
    ASSERT_EQ(NiInit(), 0);
    ErrFree();
  }
  void TearDown() override {
    SiPInjectClear();
    // An exit refused for a handle that stays held is refused for ever:
    // the test fails naming the entries that keep the layer, not hangs.
    while (niIsInitialized.load() > 0) {
      const int rc = NiExit();
      if (rc != 0 && niIsInitialized.load() > 0) {
        ADD_FAILURE() << "NiExit refused (" << rc << "); entries in use:" << EntriesInUse();
        break;
      }
    }
  }
  // The entries that keep an exit waiting: held, or closed and not yet
  // released.
  static std::string EntriesInUse() {
    std::string out;
    for (int i = 0; nitab != nullptr && i < ni_max_hdls; ++i) {
      const NITAB &e = nitab[i];
      const uint64_t life = e.mLife.load();
      const unsigned holds = static_cast<unsigned>(life >> 32) & 0x7FFFFFFFu;
      const bool closed = (life & NI_LIFE_CLOSED) != 0;
      if (holds == 0 && !(closed && NiIStatOf(&e) != NI_FREE)) continue;
      out += "\n  hdl " + std::to_string(e.mHdl) + " state " + std::to_string(NiIStatOf(&e)) +
             " holds " + std::to_string(holds) + (closed ? " closed" : "") +
             (NiICreating(&e) ? " creating" : "");
    }
    return out;
  }
};

// For tests that follow a thread into its system calls: skipped where the
// system does not show a thread's system call.
class NiSyscallFixture : public NiFixture {
 protected:
  void SetUp() override {
    std::ifstream own("/proc/self/syscall");
    std::string first;
    if (!(own >> first)) GTEST_SKIP() << "the system does not show a thread's system call here";
    NiFixture::SetUp();
  }
};

// True once thread `tid` is inside one of the system calls `calls` (by
// their numbers) and, with `asleep`, sleeps there rather than being merely
// preempted inside it; false when `done` came first or `bound` passed. The
// thread's state is read as the system reports it.
inline bool InSyscall(pid_t tid, std::initializer_list<long> calls, bool asleep,
                      const std::atomic<bool> &done, std::chrono::steady_clock::duration bound) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until && !done.load()) {
    std::ifstream in(task + "/syscall");
    std::string first;
    if (in >> first && first != "running" &&
        std::find(calls.begin(), calls.end(), std::strtol(first.c_str(), nullptr, 10)) !=
            calls.end()) {
      if (!asleep) return true;
      std::ifstream st(task + "/stat");
      std::string line;
      std::getline(st, line);
      const size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
        return true;
    }
    std::this_thread::yield();
  }
  return false;
}
#endif

}  // namespace nitest
