// Helpers of the select-set tests: the three kinds of set behind one
// factory, a recorder of the owner's callbacks, socket pairs and a captured
// library trace.
#pragma once

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zoruc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/si/sisel.h"
#include "krn/si/siselint.h"
#include "krn/si/siselpoll.h"
#include "krn/si/siselsel.h"
#if defined(_WIN32)
#include "krn/si/siselntfc.h"
#include "tests/krn/si/si_trccap.h"
#else
#include "tests/krn/si/si_testutil.h"
#endif

namespace seltest {

// kSelNtFc, the counted set, exists in the Windows build only.
enum Kind { kPoll, kSelect, kSelNt, kSelNtFc };
inline const char *KindName(Kind k) {
  return k == kPoll ? "Poll" : k == kSelect ? "Select" : k == kSelNt ? "SelNt" : "SelNtFc";
}
inline std::string KindParamName(const testing::TestParamInfo<Kind> &i) {
  return KindName(i.param);
}

inline std::unique_ptr<SISEL_SPEC> Make(Kind k) {
  switch (k) {
    case kPoll: return std::make_unique<SISEL_POLL>();
    case kSelect: return std::make_unique<SISEL_SELECT>();
#if defined(_WIN32)
    case kSelNtFc: return std::make_unique<SISEL_SEL_NT_FC>();
#endif
    default: return std::make_unique<SISEL_SEL_NT>();
  }
}

// One callback as the owner saw it.
struct Cb {
  char op;  // 'c'reate 'a'dd 'm'ove 'r'emove 'R'eset 's'elect 'd'ump
  int a;
  int b;
  bool operator==(const Cb &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const Cb &c) {
  return os << c.op << "(" << c.a << "," << c.b << ")";
}

struct Recorder : SISEL_SPEC::CB_FUNCS {
  std::vector<Cb> log;
  void createMsg(unsigned count) override { log.push_back({'c', static_cast<int>(count), 0}); }
  void addMsg(unsigned pos) override { log.push_back({'a', static_cast<int>(pos), 0}); }
  void moveMsg(unsigned from, unsigned to) override {
    log.push_back({'m', static_cast<int>(from), static_cast<int>(to)});
  }
  void removeMsg(unsigned pos) override { log.push_back({'r', static_cast<int>(pos), 0}); }
  void resetMsg() override { log.push_back({'R', 0, 0}); }
  void selectMsg(unsigned pos) override { log.push_back({'s', static_cast<int>(pos), 0}); }
  void dumpEntryMsg(FILE *file, int pos) override {
    fprintfUc(file, cU(" <%d>"), pos);
    log.push_back({'d', pos, 0});
  }
  std::vector<Cb> Take() {
    std::vector<Cb> out;
    out.swap(log);
    return out;
  }
};

#if defined(_WIN32)
// A connected loopback TCP pair (WinSock has no Unix-domain pairs),
// non-blocking, closed at the end.
struct Pair {
  SI_SOCK a{-1, SI_AF_INET, SI_SOCK_STREAM, 0};  // the member
  SI_SOCK b{-1, SI_AF_INET, SI_SOCK_STREAM, 0};  // its peer
  Pair() {
    static const bool started = SiInit(nullptr) == SI_OK;
    if (!started) return;
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0), s = INVALID_SOCKET;
    if (bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(l, 1) == 0 &&
        getsockname(l, reinterpret_cast<sockaddr *>(&sa), &len) == 0 &&
        connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
      s = accept(l, nullptr, nullptr);
    closesocket(l);
    if (s == INVALID_SOCKET) {
      closesocket(c);
      return;
    }
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    ioctlsocket(c, FIONBIO, &on);
    a.socketNo = static_cast<int>(s);
    b.socketNo = static_cast<int>(c);
  }
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;
  ~Pair() {
    CloseA();
    CloseB();
  }
  static SOCKET H(const SI_SOCK &s) {
    return static_cast<SOCKET>(static_cast<unsigned>(s.socketNo));
  }
  void CloseA() {
    if (a.socketNo >= 0) closesocket(H(a));
    a.socketNo = -1;
  }
  void CloseB() {
    if (b.socketNo >= 0) closesocket(H(b));
    b.socketNo = -1;
  }
  // Makes the member readable; loopback TCP delivers on its own time, so
  // this waits until the byte has arrived.
  void Feed() {
    (void)send(H(b), "x", 1, 0);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(H(a), &r);
    (void)select(0, &r, nullptr, nullptr, nullptr);
  }
  // Reads everything waiting at the member.
  void Drain() {
    char buf[4096];
    while (recv(H(a), buf, sizeof buf, 0) > 0) {
    }
  }
  // Fills the member's way out until it is no longer writable.
  void Choke() {
    static char buf[4096];
    while (send(H(a), buf, sizeof buf, 0) > 0) {
    }
  }
};

inline void RaiseFdLimit() {}
#else
// A connected Unix-domain stream pair, non-blocking, closed at the end.
struct Pair {
  SI_SOCK a{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};  // the member
  SI_SOCK b{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};  // its peer
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      a.socketNo = fds[0];
      b.socketNo = fds[1];
      fcntl(fds[0], F_SETFL, O_NONBLOCK);
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
    }
  }
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;
  ~Pair() {
    CloseA();
    CloseB();
  }
  void CloseA() {
    if (a.socketNo >= 0) close(a.socketNo);
    a.socketNo = -1;
  }
  void CloseB() {
    if (b.socketNo >= 0) close(b.socketNo);
    b.socketNo = -1;
  }
  // Makes the member readable.
  void Feed() { (void)!send(b.socketNo, "x", 1, MSG_NOSIGNAL); }
  // Reads everything waiting at the member.
  void Drain() {
    char buf[4096];
    while (read(a.socketNo, buf, sizeof buf) > 0) {
    }
  }
  // Fills the member's way out until it is no longer writable.
  void Choke() {
    static char buf[4096];
    while (send(a.socketNo, buf, sizeof buf, MSG_NOSIGNAL) > 0) {
    }
  }
};

// The soft descriptor limit raised to the hard one, for tests that open
// many sockets.
inline void RaiseFdLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

#endif

// Sends the library trace to a temporary file at `level` while it lives.
using TraceCapture = sitest::TraceCapture;

// Drops the seams of the calling thread around a test.
struct SeamGuard {
  SeamGuard() { Clear(); }
  ~SeamGuard() { Clear(); }
  static void Clear() {
    SiSelIInjectClear();
    SiSelISetWaitHooks(nullptr, nullptr);
  }
};

using Clock = std::chrono::steady_clock;
inline long MsSince(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// One step of a walk: the result, the reported member and the flags.
struct Step {
  int rc;
  const SI_SOCK *sock;
  const void *data;
  unsigned char rd, rp, wr;
};
inline Step Next(SISEL *s, bool rd = true, bool rp = true, bool wr = true) {
  Step st{};
  st.rd = st.rp = st.wr = 9;
  st.rc = s->next(rd ? &st.rd : nullptr, rp ? &st.rp : nullptr, wr ? &st.wr : nullptr, &st.sock,
                  &st.data);
  return st;
}
// The members a full walk reports, in order.
inline std::vector<const SI_SOCK *> Walk(SISEL *s) {
  std::vector<const SI_SOCK *> out;
  for (int guard = 0; guard < 100000; ++guard) {
    Step st = Next(s);
    if (st.sock == nullptr) break;
    out.push_back(st.sock);
  }
  return out;
}

}  // namespace seltest
