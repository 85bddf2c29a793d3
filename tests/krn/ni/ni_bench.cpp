// Network interface hot paths: address texts both ways, the handle
// table's create/close pair, and framed messages over loopback TCP and a
// Unix-domain socket pair (round trips and one-way streams) beside a
// hand-written send/recv loop with the same 4-byte length prefix (the peer
// to compare against), with the system calls per message of each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "krn/ni/niint.h"
#include "krn/si/sipuxsys.h"
#include "krn/thr/thr.h"

namespace {

// A bench measures its exchange: a failed close of its handle changes no figure.
void CloseBenchHdl(NI_HDL h) { (void)NiCloseHandle(h); }

void BM_StrToAddrV4(benchmark::State &st) {
  NI_NODEADDR a;
  for (auto _ : st) benchmark::DoNotOptimize(NiStrToAddr(&a, "192.168.100.200"));
}
BENCHMARK(BM_StrToAddrV4);

void BM_StrToAddrMaskV6(benchmark::State &st) {
  NI_NODEADDR a, m;
  for (auto _ : st) benchmark::DoNotOptimize(NiStrToAddrMask("2001:db8:1:2::/64", &a, &m, nullptr));
}
BENCHMARK(BM_StrToAddrMaskV6);

void BM_AddrToStrV6(benchmark::State &st) {
  NI_NODEADDR a;
  NiStrToAddr(&a, "2001:db8:1:2:3:4:5:6");
  ZOR_UC t[NI_NODEADDR_STR_LEN];
  for (auto _ : st) benchmark::DoNotOptimize(NiAddrToStr(&a, t, sizeof t, 1));
}
BENCHMARK(BM_AddrToStrV6);

void BM_CreateClose(benchmark::State &st) {
  ThrProcInit();
  NiInit();
  for (auto _ : st) {
    NITAB *p = nullptr;
    NiICreateHandle(&p, NI_INITIAL_CON, &tf);
    NiISetStat(p, NI_CONNECTED, "bench");
    CloseBenchHdl(p->mHdl);
  }
  NiExit();
}
BENCHMARK(BM_CreateClose);

// calls (optional) counts the system calls made.
bool RecvAll(int fd, void *p, size_t n, unsigned long *calls = nullptr) {
  auto *b = static_cast<char *>(p);
  while (n > 0) {
    if (calls) ++*calls;
    ssize_t r = recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
bool SendAll(int fd, const void *p, size_t n) {
  auto *b = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The hand-written sender: the 4-byte length and the data in one gather
// write, then, should the socket take less, the rest with plain sends.
// *calls counts the system calls made.
bool SendPrefixed(int fd, const void *data, unsigned size, unsigned long *calls) {
  uint32_t be = htonl(size);
  iovec iov[2] = {{&be, 4}, {const_cast<void *>(data), size}};
  msghdr mh{};
  mh.msg_iov = iov;
  mh.msg_iovlen = 2;
  ++*calls;
  ssize_t sent = sendmsg(fd, &mh, MSG_NOSIGNAL);
  if (sent < 0) return false;
  size_t done = static_cast<size_t>(sent);
  for (int i = 0; i < 2; ++i) {
    if (done >= iov[i].iov_len) {
      done -= iov[i].iov_len;
      continue;
    }
    auto *b = static_cast<const char *>(iov[i].iov_base) + done;
    size_t n = iov[i].iov_len - done;
    done = 0;
    while (n > 0) {
      ++*calls;
      ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      b += r;
      n -= static_cast<size_t>(r);
    }
  }
  return true;
}

// The far end: echoes length-prefixed messages with plain calls until the
// connection closes.
void Echo(int fd) {
  std::vector<char> buf;
  uint32_t be;
  while (RecvAll(fd, &be, 4)) {
    buf.resize(ntohl(be));
    if (!RecvAll(fd, buf.data(), buf.size()) || !SendAll(fd, &be, 4) ||
        !SendAll(fd, buf.data(), buf.size()))
      break;
  }
  close(fd);
}

bool Connected(bool tcp, int fds[2]) {
  if (!tcp) return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
  int lis = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(lis, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(lis, 1) != 0 ||
      getsockname(lis, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return false;
  fds[0] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fds[0], reinterpret_cast<sockaddr *>(&a), len) != 0) return false;
  fds[1] = accept(lis, nullptr, nullptr);
  close(lis);
  int one = 1;
  setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fds[1] >= 0;
}

// System calls at the socket layer's seam, per thread.
struct CallCount {
  void Start() { SiPCountStart(); }
  unsigned long Stop() {
    unsigned long n = SiPCountAll();
    SiPInjectClear();
    return n;
  }
};

// NI started and a connected pair of the kind asked for.
bool Start(benchmark::State &st, bool tcp, int fds[2]) {
  ThrProcInit();
  NiInit();
  if (Connected(tcp, fds)) return true;
  st.SkipWithError("no connection");
  return false;
}

NITAB *Handle(int fd, bool tcp) {
  NITAB *p = nullptr;
  NiICreateHandle(&p, NI_INITIAL_CON, &tf);
  p->con.mSocket = SI_SOCK{fd, tcp ? SI_AF_INET : SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, "bench");
  return p;
}

// Round trips of `bytes`-byte messages against an echo thread of plain
// calls; framed 1: NiWrite/NiRead, 0: the hand-written loop (one sendmsg of
// prefix and data, then recv until the prefix and the data are in). The
// pairs run side by side. calls/msg: system calls of this side per round trip.
void BM_RoundTrip(benchmark::State &st) {
  const bool framed = st.range(0) != 0;
  const unsigned size = static_cast<unsigned>(st.range(1));
  const bool tcp = st.range(2) != 0;
  int fds[2];
  if (!Start(st, tcp, fds)) return;
  std::thread peer(Echo, fds[1]);
  std::vector<ZOR_RAW> out(size, 0x5a), in(size);
  NITAB *p = Handle(fds[0], tcp);
  unsigned long rawCalls = 0;
  CallCount count;
  count.Start();
  for (auto _ : st) {
    if (framed) {
      unsigned n = 0;
      if (NiWrite(p->mHdl, out.data(), static_cast<int>(size), -1, &n) != 0 ||
          NiRead(p->mHdl, in.data(), static_cast<int>(size), -1, &n) != 0) {
        st.SkipWithError("NI failed");
        break;
      }
    } else {
      uint32_t be = 0;
      if (!SendPrefixed(fds[0], out.data(), size, &rawCalls) ||
          !RecvAll(fds[0], &be, 4, &rawCalls) || !RecvAll(fds[0], in.data(), size, &rawCalls)) {
        st.SkipWithError("raw failed");
        break;
      }
    }
  }
  const unsigned long calls = framed ? count.Stop() : (count.Stop(), rawCalls);
  st.counters["calls/msg"] = static_cast<double>(calls) / static_cast<double>(st.iterations());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size * 2);
  CloseBenchHdl(p->mHdl);  // closes fds[0]; the echo ends
  peer.join();
  NiExit();
}
BENCHMARK(BM_RoundTrip)
    ->ArgNames({"framed", "bytes", "tcp"})
    ->ArgsProduct({{0, 1}, {80, 32768}, {0, 1}})
    ->UseRealTime();

// One-way throughput of `bytes`-byte messages: a writer thread sends as fast
// as the reader (the timed thread) takes them. framed 1: NiWrite and NiRead
// on both ends; 0: the hand-written loop on both ends. rd/wr calls/msg: the
// system calls of each side per message.
void BM_Stream(benchmark::State &st) {
  const bool framed = st.range(0) != 0;
  const unsigned size = static_cast<unsigned>(st.range(1));
  const bool tcp = st.range(2) != 0;
  int fds[2];
  if (!Start(st, tcp, fds)) return;
  NITAB *rd = Handle(fds[0], tcp);
  NITAB *wr = Handle(fds[1], tcp);
  std::atomic<unsigned long> wrCalls{0}, wrMsgs{0};
  std::thread writer([&] {
    std::vector<ZOR_RAW> out(size, 0x5a);
    unsigned long calls = 0, msgs = 0;
    CallCount count;
    count.Start();
    for (;;) {
      if (framed) {
        unsigned n = 0;
        if (NiWrite(wr->mHdl, out.data(), static_cast<int>(size), -1, &n) != 0) break;
      } else if (!SendPrefixed(fds[1], out.data(), size, &calls)) {
        break;
      }
      ++msgs;
    }
    const unsigned long seam = count.Stop();
    wrCalls = framed ? seam : calls;
    wrMsgs = msgs;
  });
  std::vector<ZOR_RAW> in(size);
  unsigned long rawCalls = 0;
  CallCount count;
  count.Start();
  for (auto _ : st) {
    if (framed) {
      unsigned n = 0;
      if (NiRead(rd->mHdl, in.data(), static_cast<int>(size), -1, &n) != 0) {
        st.SkipWithError("NI failed");
        break;
      }
    } else {
      uint32_t be = 0;
      if (!RecvAll(fds[0], &be, 4, &rawCalls) ||
          !RecvAll(fds[0], in.data(), ntohl(be), &rawCalls)) {
        st.SkipWithError("raw failed");
        break;
      }
    }
  }
  const unsigned long rdCalls = framed ? count.Stop() : (count.Stop(), rawCalls);
  // Closing the reader with data unread resets the connection: the writer's
  // send fails.
  CloseBenchHdl(rd->mHdl);
  writer.join();
  st.counters["rd calls/msg"] = static_cast<double>(rdCalls) / static_cast<double>(st.iterations());
  st.counters["wr calls/msg"] =
      wrMsgs ? static_cast<double>(wrCalls) / static_cast<double>(wrMsgs) : 0.0;
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size);
  CloseBenchHdl(wr->mHdl);
  NiExit();
}
BENCHMARK(BM_Stream)
    ->ArgNames({"framed", "bytes", "tcp"})
    ->ArgsProduct({{0, 1}, {32768}, {0, 1}})
    ->UseRealTime();

// A request and its answer on a non-blocking handle, as a conversation
// exchanges them: `bytes`-byte messages against the echo thread, the read
// with time-out `timeout` (-1 or a bounded wait). calls/msg: system calls of
// this side per exchange.
void BM_FramedExchange(benchmark::State &st) {
  const unsigned size = static_cast<unsigned>(st.range(0));
  const int timeout = static_cast<int>(st.range(1));
  int fds[2];
  if (!Start(st, true, fds)) return;
  std::thread peer(Echo, fds[1]);
  std::vector<ZOR_RAW> out(size, 0x5a), in(size);
  NITAB *p = Handle(fds[0], true);
  NiIBlockMode(p, 0, 0);
  CallCount count;
  count.Start();
  for (auto _ : st) {
    unsigned n = 0;
    if (NiWrite(p->mHdl, out.data(), static_cast<int>(size), timeout, &n) != 0 ||
        NiRead(p->mHdl, in.data(), static_cast<int>(size), timeout, &n) != 0) {
      st.SkipWithError("NI failed");
      break;
    }
  }
  st.counters["calls/msg"] =
      static_cast<double>(count.Stop()) / static_cast<double>(st.iterations());
  CloseBenchHdl(p->mHdl);
  peer.join();
  NiExit();
}
BENCHMARK(BM_FramedExchange)
    ->ArgNames({"bytes", "timeout"})
    ->ArgsProduct({{80, 32768}, {-1, 1000}})
    ->UseRealTime();

// The case that pays for reading no byte past its message: a writer thread
// queues `bytes`-byte messages as fast as it can (one plain send each) and
// the reader takes them one by one into a 64 KiB buffer on a non-blocking
// handle. rd calls/msg: the reader's system calls per message.
void BM_QueuedSmallIntoLargeBuffer(benchmark::State &st) {
  const unsigned size = static_cast<unsigned>(st.range(0));
  int fds[2];
  if (!Start(st, false, fds)) return;
  NITAB *rd = Handle(fds[0], false);
  NiIBlockMode(rd, 0, 0);
  std::thread writer([&] {
    std::vector<char> frame(4 + size, 0x5a);
    const uint32_t be = htonl(size);
    memcpy(frame.data(), &be, 4);
    while (SendAll(fds[1], frame.data(), frame.size())) {
    }
  });
  std::vector<ZOR_RAW> in(64 * 1024);
  CallCount count;
  count.Start();
  for (auto _ : st) {
    unsigned n = 0;
    if (NiRead(rd->mHdl, in.data(), static_cast<int>(in.size()), -1, &n) != 0 || n != size) {
      st.SkipWithError("NI failed");
      break;
    }
  }
  st.counters["rd calls/msg"] =
      static_cast<double>(count.Stop()) / static_cast<double>(st.iterations());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size);
  shutdown(fds[1], SHUT_RDWR);  // the writer's send fails
  writer.join();
  CloseBenchHdl(rd->mHdl);
  close(fds[1]);
  NiExit();
}
BENCHMARK(BM_QueuedSmallIntoLargeBuffer)->ArgName("bytes")->Arg(16)->Arg(200)->UseRealTime();

// Calls on a handle that is ready at once, each thread on a handle of its
// own over a socket pair of its own, with a time-out (so that the call
// takes its timed way): the cost of the call itself beside the system
// calls, and whether threads on different handles meet anywhere.
// peek: NiPeek on a pair whose peer wrote one byte once; read: the peer's
// end writes an 8-byte message (a plain send, the same in every build)
// and NiRead takes it.
void BM_Ready(benchmark::State &st) {
  const bool read = st.range(0) != 0;
  static std::once_flag started;
  std::call_once(started, [] {
    ThrProcInit();
    NiInit();
  });
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    st.SkipWithError("no socket pair");
    return;
  }
  NITAB *p = Handle(fds[0], false);
  const NI_HDL h = p->mHdl;
  static const unsigned char kMsg[12] = {0, 0, 0, 8, 'r', 'e', 'a', 'd', 'y', 'm', 's', 'g'};
  if (!read) SendAll(fds[1], "x", 1);
  ZOR_RAW in[16];
  for (auto _ : st) {
    if (read) {
      unsigned n = 0;
      if (!SendAll(fds[1], kMsg, sizeof kMsg) || NiRead(h, in, sizeof in, 1000, &n) != 0) {
        st.SkipWithError("NiRead failed");
        break;
      }
    } else if (NiPeek(h, 1000) != 0) {
      st.SkipWithError("NiPeek failed");
      break;
    }
  }
  CloseBenchHdl(h);
  close(fds[1]);
}
BENCHMARK(BM_Ready)->ArgName("read")->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
