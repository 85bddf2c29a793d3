// Memory pipes beside the kernel's own byte channels between two processes:
// - a stream of 64 KB messages from a writer to a reader process (time
//   per message, throughput, and the latency from the writer's stamp to the
//   reader's look as p50/p99 counters), over a memory pipe, a
//   socketpair(AF_UNIX) and a pipe(2);
// - an 80-byte round trip to an echoing process over the same three.
// The memory pipe fills its buffer in place and the reader reads it in
// place; the byte channels write from and read into a buffer of their own.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/mpi.h"
#include "ipc/mtx.h"
#include "ipc/sem.h"
#include "ipc/evt.h"

namespace {

constexpr size_t kBig = 65536, kSmall = 80;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool Full(int fd, void *p, size_t n, bool rd) {
  char *c = static_cast<char *>(p);
  while (n) {
    ssize_t k = rd ? read(fd, c, n) : write(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The reader's latencies, sent back when the stream ends.
void ReportLatency(int fd, std::vector<int64_t> &lat) {
  int64_t pct[2] = {0, 0};
  if (!lat.empty()) {
    std::sort(lat.begin(), lat.end());
    pct[0] = lat[lat.size() / 2];
    pct[1] = lat[lat.size() * 99 / 100];
  }
  Full(fd, pct, sizeof pct, false);
}
void ReadLatency(benchmark::State &state, int fd) {
  int64_t pct[2] = {0, 0};
  Full(fd, pct, sizeof pct, true);
  state.counters["p50_us"] = static_cast<double>(pct[0]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(pct[1]) / 1000.0;
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// An area of its own in a private IPC namespace.
bool StartArea(uint64_t total, uint64_t bufsize) {
  static const bool ns = unshare(CLONE_NEWIPC) == 0;
  (void)ns;
  MpiCleanup();
  PfIResetForTest(nullptr);
  zorpardem();
  MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
  return MpiIInit(total, bufsize, 0) == MPI_OK;
}

void BM_MpiStream64K(benchmark::State &state) {
  if (!StartArea(16 * (kBig + 48), kBig)) {
    state.SkipWithError("no area");
    return;
  }
  int idx;
  MpiICreate(nullptr, 0, 0, &idx);
  MPI_HDL w, r;
  MpiOpen(nullptr, idx, MPI_OPEN_READ, &r);
  MpiOpen(nullptr, idx, MPI_OPEN_WRITE, &w);
  MpiSetQuota(w, 8 * (kBig + 48));
  int back[2];
  if (pipe(back) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
    std::vector<int64_t> lat;
    for (;;) {
      char *d;
      size_t len;
      int rc = MpiIGetInbuf(r, -1, 0, MPI_WAIT, nullptr, nullptr, &d, &len);
      if (rc == MPI_EAGAIN) continue;
      if (rc != MPI_OK && rc != MPI_EOS) break;
      int64_t stamp;
      std::memcpy(&stamp, d, sizeof stamp);
      if (rc == MPI_OK) lat.push_back(NowNs() - stamp);
      MpiFreeInbufById(r, -1);
      if (rc == MPI_EOS) break;
    }
    ReportLatency(back[1], lat);
    _exit(0);
  }
  std::vector<char> src(kBig, 'm');
  for (auto _ : state) {
    char *d;
    size_t cap;
    while (MpiGetOutbuf(w, 0, MPI_WAIT, &d, &cap) == MPI_EAGAIN) {
    }
    std::memcpy(d, src.data(), kBig);
    int64_t stamp = NowNs();
    std::memcpy(d, &stamp, sizeof stamp);
    (void)MpiFlushOutbuf(w, kBig, MPI_OK);  // a bench: a lost buffer shows at the reader
  }
  char *d;
  size_t cap;
  while (MpiGetOutbuf(w, 0, MPI_WAIT, &d, &cap) == MPI_EAGAIN) {
  }
  (void)MpiFlushOutbuf(w, 8, MPI_EOS);  // a bench: a lost buffer shows at the reader
  ReadLatency(state, back[0]);
  WaitFor(child);
  close(back[0]);
  close(back[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBig));
  MpiCleanup();
}
BENCHMARK(BM_MpiStream64K)->UseRealTime();

// The same stream over a byte channel: fds[0] the reader's, fds[1] the
// writer's end.
void ChannelStream(benchmark::State &state, int fds[2]) {
  int back[2];
  if (pipe(back) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    close(fds[1]);
    std::vector<char> buf(kBig);
    std::vector<int64_t> lat;
    while (Full(fds[0], buf.data(), kBig, true)) {
      int64_t stamp;
      std::memcpy(&stamp, buf.data(), sizeof stamp);
      lat.push_back(NowNs() - stamp);
    }
    ReportLatency(back[1], lat);
    _exit(0);
  }
  close(fds[0]);
  std::vector<char> src(kBig, 'm');
  for (auto _ : state) {
    int64_t stamp = NowNs();
    std::memcpy(src.data(), &stamp, sizeof stamp);
    Full(fds[1], src.data(), kBig, false);
  }
  close(fds[1]);
  ReadLatency(state, back[0]);
  WaitFor(child);
  close(back[0]);
  close(back[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBig));
}

void BM_SocketpairStream64K(benchmark::State &state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  ChannelStream(state, sv);
}
BENCHMARK(BM_SocketpairStream64K)->UseRealTime();

void BM_PipeStream64K(benchmark::State &state) {
  int fds[2];
  if (pipe(fds) != 0) return;
  ChannelStream(state, fds);
}
BENCHMARK(BM_PipeStream64K)->UseRealTime();

void BM_MpiRoundTrip80(benchmark::State &state) {
  if (!StartArea(16 * 1072, 1024)) {
    state.SkipWithError("no area");
    return;
  }
  int there, back;
  MpiICreate(nullptr, 0, 0, &there);
  MpiICreate(nullptr, 0, 0, &back);
  MPI_HDL tw, tr, bw, br;
  MpiOpen(nullptr, there, MPI_OPEN_WRITE, &tw);
  MpiOpen(nullptr, there, MPI_OPEN_READ, &tr);
  MpiOpen(nullptr, back, MPI_OPEN_WRITE, &bw);
  MpiOpen(nullptr, back, MPI_OPEN_READ, &br);
  pid_t child = fork();
  if (child == 0) {
    MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
    for (;;) {
      char *d, *o;
      size_t len, cap;
      int rc = MpiIGetInbuf(tr, -1, 0, MPI_WAIT, nullptr, nullptr, &d, &len);
      if (rc == MPI_EAGAIN) continue;
      if (rc != MPI_OK) break;
      while (MpiGetOutbuf(bw, 0, MPI_WAIT, &o, &cap) == MPI_EAGAIN) {
      }
      std::memcpy(o, d, len);
      MpiFreeInbufById(tr, -1);
      (void)MpiFlushOutbuf(bw, len, MPI_OK);  // a bench: a lost buffer shows at the reader
    }
    _exit(0);
  }
  char msg[kSmall];
  std::memset(msg, 'p', sizeof msg);
  for (auto _ : state) {
    char *d;
    size_t cap, len;
    while (MpiGetOutbuf(tw, 0, MPI_WAIT, &d, &cap) == MPI_EAGAIN) {
    }
    std::memcpy(d, msg, kSmall);
    (void)MpiFlushOutbuf(tw, kSmall, MPI_OK);  // a bench: a lost buffer shows at the reader
    while (MpiIGetInbuf(br, -1, 0, MPI_WAIT, nullptr, nullptr, &d, &len) == MPI_EAGAIN) {
    }
    benchmark::DoNotOptimize(d[0]);
    MpiFreeInbufById(br, -1);
  }
  char *d;
  size_t cap;
  MpiGetOutbuf(tw, 0, MPI_WAIT, &d, &cap);
  (void)MpiFlushOutbuf(tw, 1, MPI_EOS);  // a bench: a lost buffer shows at the reader
  WaitFor(child);
  MpiCleanup();
}
BENCHMARK(BM_MpiRoundTrip80)->UseRealTime();

// An echo over two one-way channels (a socketpair is used both ways).
void ChannelRoundTrip(benchmark::State &state, int there[2], int back[2]) {
  pid_t child = fork();
  if (child == 0) {
    close(there[1]);
    if (back[0] != there[1]) close(back[0]);
    char buf[kSmall];
    while (Full(there[0], buf, kSmall, true) && Full(back[1], buf, kSmall, false)) {
    }
    _exit(0);
  }
  char msg[kSmall];
  std::memset(msg, 'p', sizeof msg);
  for (auto _ : state) {
    Full(there[1], msg, kSmall, false);
    Full(back[0], msg, kSmall, true);
  }
  close(there[1]);
  if (there[1] != back[0]) close(back[0]);
  WaitFor(child);
  close(there[0]);
  if (there[0] != back[1]) close(back[1]);
}

void BM_SocketpairRoundTrip80(benchmark::State &state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  int there[2] = {sv[1], sv[0]}, back[2] = {sv[0], sv[1]};
  ChannelRoundTrip(state, there, back);
}
BENCHMARK(BM_SocketpairRoundTrip80)->UseRealTime();

void BM_PipeRoundTrip80(benchmark::State &state) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) return;
  ChannelRoundTrip(state, there, back);
}
BENCHMARK(BM_PipeRoundTrip80)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
