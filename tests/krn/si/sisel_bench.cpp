// One wait plus one walk over the results, with many members and few of
// them ready: the select sets against the system's poll(2) and epoll.
// Members are both ends of socket pairs; four of them have data waiting.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "krn/si/sisel.h"
#include "krn/si/siselpoll.h"
#include "krn/si/siselsel.h"

namespace {

// Each benchmark builds a Pool of connected sockets, registers them once outside the timed loop,
// then repeats a wait with zero timeout and a pass over what it reported. The waiting bytes are
// never read, so every iteration finds the same ready members and needs no reset. A pool that came
// out short, or a count of ready members other than kReady, marks the run as an error instead of
// giving a misleading time.
constexpr int kReady = 4;

// `members` sockets, kReady of them readable, closed at the end.
struct Pool {
  std::vector<SI_SOCK> socks;
  explicit Pool(int members) {
    // The largest runs need about 10000 descriptors, often above the soft limit, so it is raised
    // to the hard one. A failure here is not reported; it shows up when socketpair fails and
    // Complete() returns false.
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    socks.reserve(static_cast<size_t>(members));
    for (int i = 0; i < members / 2; ++i) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) break;
      socks.push_back(SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0});
      socks.push_back(SI_SOCK{fds[1], SI_AF_UNIX, SI_SOCK_STREAM, 0});
    }
    // Spread the ready ones over the set: write to the partner of each.
    for (int k = 0; k < kReady && !socks.empty(); ++k) {
      // With 100 members the stride is 25, giving 0, 25, 50, 75; rounding down to even gives 0,
      // 24, 50, 74. Pairs sit at (even, odd), so i + 1 is always the partner, and the byte written
      // there makes member i readable.
      size_t i = (socks.size() / kReady) * static_cast<size_t>(k);
      i -= i % 2;
      (void)!write(socks[i + 1].socketNo, "x", 1);
    }
  }
  ~Pool() {
    for (auto &s : socks) close(s.socketNo);
  }
  bool Complete(int members) const { return static_cast<int>(socks.size()) == members; }
};

template <typename Set>
void SetSelectWalk(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Pool pool(n);
  if (!pool.Complete(n)) {
    state.SkipWithError("not enough descriptors");
    return;
  }
  auto set = std::make_unique<Set>();
  if (set->init(SI_FD_SETSIZE) != SI_OK) {
    state.SkipWithError("init failed");
    return;
  }
  // The address of the pool's element serves as both member and data; socks no longer grows, so
  // these pointers stay valid.
  for (auto &s : pool.socks) set->set(&s, SISEL::READ, &s, 0);
  for (auto _ : state) {
    unsigned sel = 0;
    set->select(0, &sel);
    unsigned char rd;
    const SI_SOCK *who;
    const void *data;
    int seen = 0;
    // A null who ends the walk, so next() runs once more than there are members reported.
    for (set->next(&rd, nullptr, nullptr, &who, &data); who != nullptr;
         set->next(&rd, nullptr, nullptr, &who, &data))
      ++seen;
    if (seen != kReady) state.SkipWithError("wrong number ready");
    benchmark::DoNotOptimize(seen);
  }
}

void SystemPoll(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Pool pool(n);
  if (!pool.Complete(n)) {
    state.SkipWithError("not enough descriptors");
    return;
  }
  std::vector<pollfd> fds;
  for (auto &s : pool.socks) fds.push_back(pollfd{s.socketNo, POLLIN, 0});
  for (auto _ : state) {
    poll(fds.data(), fds.size(), 0);
    int seen = 0;
    // poll returns only a count, so finding the ready members means scanning all n entries; that
    // scan belongs to the measured cost.
    for (auto &f : fds) seen += (f.revents & POLLIN) != 0;
    if (seen != kReady) state.SkipWithError("wrong number ready");
    benchmark::DoNotOptimize(seen);
  }
}

void Epoll(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Pool pool(n);
  if (!pool.Complete(n)) {
    state.SkipWithError("not enough descriptors");
    return;
  }
  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (auto &s : pool.socks) {
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered, as the sets are
    ev.data.ptr = &s;
    epoll_ctl(ep, EPOLL_CTL_ADD, s.socketNo, &ev);
  }
  epoll_event out[64];
  for (auto _ : state) {
    // Only ready members are written to out, and 64 slots hold all four in one call, so no scan
    // over n follows.
    int seen = epoll_wait(ep, out, 64, 0);
    if (seen != kReady) state.SkipWithError("wrong number ready");
    void *first = out[0].data.ptr;
    benchmark::DoNotOptimize(first);
  }
  close(ep);
}

// Arguments are member counts and must be even, since Pool creates sockets in pairs and an odd
// count would fail Complete().
BENCHMARK(SetSelectWalk<SISEL_POLL>)
    ->Name("SiSelPoll_select_walk")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000);
BENCHMARK(SetSelectWalk<SISEL_SELECT>)
    ->Name("SiSelSelect_select_walk")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000);
BENCHMARK(SetSelectWalk<SISEL_SEL_NT>)
    ->Name("SiSelNt_select_walk")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000);
BENCHMARK(SystemPoll)->Name("poll2_scan")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(Epoll)->Name("epoll_wait")->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
