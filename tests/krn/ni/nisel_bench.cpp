// NI select sets beside the socket interface's set beneath them: one wait
// plus one walk over 10000 members with 1% of them ready (both ends of
// socket pairs, one descriptor per member). And a wake-up round trip
// (send, wait in a set, collect) beside the same on plain datagram sockets.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/niint.h"
#include "krn/ni/nisel.h"
#include "krn/thr/thr.h"

namespace {

constexpr int kMembers = 10000;
constexpr int kReady = kMembers / 100;

// The members as plain NI handles on both ends of socket pairs; kReady of
// them hold data.
struct Pool {
  std::vector<NITAB *> hdls;
  bool ok = false;
  Pool() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    ct_level = 0;
    ThrProcInit();
    if (NiInit3(16384) != 0) return;
    for (int i = 0; i < kMembers / 2; ++i) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
      for (int fd : fds) {
        NITAB *p = nullptr;
        if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) return;
        p->con.mSocket = SI_SOCK{fd, SI_AF_UNIX, SI_SOCK_STREAM, 0};
        NiISetStat(p, NI_CONNECTED, "bench");
        hdls.push_back(p);
      }
    }
    for (int k = 0; k < kReady; ++k) {
      size_t i = (hdls.size() / kReady) * static_cast<size_t>(k);
      i -= i % 2;
      (void)!write(hdls[i + 1]->con.mSocket.socketNo, "x", 1);
    }
    ok = true;
  }
  ~Pool() {
    for (NITAB *p : hdls)
      (void)NiICloseHandle(p, 0);  // a bench measures the selects; its handles just go
    NiExit();
  }
};

void BM_NiSelSelectNext(benchmark::State &state) {
  Pool pool;
  NISEL_IMPL *set = nullptr;
  if (!pool.ok || NiSelNewSet2(&set, kMembers) != 0) {
    state.SkipWithError("set-up failed (descriptors or handles)");
    return;
  }
  for (NITAB *p : pool.hdls) NiSelSet(set, p->mHdl, NI_READ, p);
  int seen = 0;
  for (auto _ : state) {
    seen = 0;
    if (NiSelSelect(set, 0) != 0) break;
    unsigned char r;
    while (NiSelNext(set, &r, nullptr, nullptr, nullptr) >= 0) ++seen;
  }
  if (seen != kReady) state.SkipWithError("wrong number of ready members");
  NiSelDestroySet(&set);
}
BENCHMARK(BM_NiSelSelectNext)->Unit(benchmark::kMicrosecond);

// The peer: the socket interface's poll set beneath, on the same sockets.
void BM_SiSelSelectNext(benchmark::State &state) {
  Pool pool;
  SISEL_IMPL *set = nullptr;
  if (!pool.ok || SiSelNewSet(&set, kMembers) != SI_OK) {
    state.SkipWithError("set-up failed (descriptors or handles)");
    return;
  }
  for (NITAB *p : pool.hdls) SiSelSet(set, &p->con.mSocket, SISEL::READ | SISEL::READ_PRI, p);
  int seen = 0;
  for (auto _ : state) {
    seen = 0;
    unsigned n = 0;
    if (SiSelSelect(set, 0, &n) != SI_OK) break;
    for (;;) {
      unsigned char r, rp;
      const SI_SOCK *s = nullptr;
      SiSelNext(set, &r, &rp, nullptr, &s, nullptr);
      if (s == nullptr) break;
      ++seen;
    }
  }
  if (seen != kReady) state.SkipWithError("wrong number of ready members");
  SiSelDestroySet(&set);
}
BENCHMARK(BM_SiSelSelectNext)->Unit(benchmark::kMicrosecond);

// Wake-up round trip: a client sends 32 bytes, the server's handle is
// waited for in a set, the message collected.
void BM_WakeupRoundTrip(benchmark::State &state) {
  ct_level = 0;
  ThrProcInit();
  NiInit();
  NI_WAKEUP_SERVER *srv = nullptr;
  NI_WAKEUP_CLIENT *cl = nullptr;
  NISEL_IMPL *set = nullptr;
  if (NiWakeupOpen(&srv) != 0 || NiWakeupAttach(srv, &cl) != 0 || NiSelNewSet2(&set, 4) != 0 ||
      NiSelSet(set, NiWakeupGetNiHdl(srv), NI_READ, nullptr) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  unsigned char msg[32] = {1, 2, 3}, got[32];
  for (auto _ : state) {
    unsigned len = 0;
    unsigned char r = 0;
    if (NiWakeupExec2(cl, msg, sizeof msg) != 0 || NiSelSelect(set, -1) != 0 ||
        NiSelNext(set, &r, nullptr, nullptr, nullptr) < 0 ||
        NiWakeupCollect2(srv, got, sizeof got, &len) != 0 || len != sizeof msg) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  NiSelDestroySet(&set);
  NiWakeupDetach(&cl);
  (void)NiWakeupClose(&srv);  // cleanup: the checks are done
  NiExit();
}
BENCHMARK(BM_WakeupRoundTrip)->Unit(benchmark::kMicrosecond);

// The peer: the same round trip on two loopback UDP sockets connected to
// each other, with poll(2) and recv(2).
void BM_DatagramRoundTrip(benchmark::State &state) {
  int fds[2];
  sockaddr_in a[2] = {};
  for (int i = 0; i < 2; ++i) {
    fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
    a[i].sin_family = AF_INET;
    a[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a[i];
    if (bind(fds[i], reinterpret_cast<sockaddr *>(&a[i]), len) != 0 ||
        getsockname(fds[i], reinterpret_cast<sockaddr *>(&a[i]), &len) != 0) {
      state.SkipWithError("socket set-up failed");
      return;
    }
  }
  if (connect(fds[0], reinterpret_cast<sockaddr *>(&a[1]), sizeof a[1]) != 0 ||
      connect(fds[1], reinterpret_cast<sockaddr *>(&a[0]), sizeof a[0]) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  unsigned char msg[32] = {1, 2, 3}, got[32];
  for (auto _ : state) {
    pollfd pf{fds[1], POLLIN, 0};
    if (send(fds[0], msg, sizeof msg, 0) != sizeof msg || poll(&pf, 1, -1) != 1 ||
        recv(fds[1], got, sizeof got, MSG_DONTWAIT) != sizeof msg) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_DatagramRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
