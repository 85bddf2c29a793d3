// A framed round trip (4-byte big-endian length, then the payload; the far
// end answers with the same frame) over a loopback TCP connection, through
// the socket interface and through the raw system calls, to show what the
// wrappers cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <cstdlib>

#include "krn/si/si.h"

namespace {

struct Pair {
  SI_SOCK c{-1, 0, 0, 0}, s{-1, 0, 0, 0};
  Pair() {
    SI_SOCK l;
    uint16_t port = 0;
    // A pair that is not made ends the benchmark: its loops would measure
    // failures.
    if (SiSocketIPv4(SI_SOCK_STREAM, &l) != SI_OK ||
        SiBind(&l, SI_INADDR_LOOPBACK, 4, nullptr) != SI_OK || SiListen(&l, 1) != SI_OK ||
        SiGetSockName(&l, nullptr, 0, &port) != SI_OK ||
        SiSocketIPv4(SI_SOCK_STREAM, &c) != SI_OK ||
        SiConnect(&c, SI_INADDR_LOOPBACK, 4, &port) != SI_OK ||
        SiAccept(&l, nullptr, 0, nullptr, &s) != SI_OK)
      std::abort();
    (void)SiClose(&l);  // cleanup: the checks are done
    unsigned char on = 1;
    SI_OPT_VAL v{};
    v.pValue = &on;
    // Without it the numbers wait on the peer's delayed acknowledgement; the
    // loops still run.
    (void)SiSetSockOpt(&c, SI_IPPROTO_TCP, SI_TCP_NODELAY, &v);
    (void)SiSetSockOpt(&s, SI_IPPROTO_TCP, SI_TCP_NODELAY, &v);
  }
  ~Pair() {
    (void)SiClose(&c);  // cleanup: the checks are done
    (void)SiClose(&s);  // cleanup: the checks are done
  }
};

bool SiWriteAll(SI_SOCK *s, const unsigned char *p, unsigned n) {
  while (n > 0) {
    unsigned sent = 0;
    int rc = SiSend(s, p, n, 0, &sent);
    if (rc == SI_EINTR) continue;
    if (rc != SI_OK) return false;
    p += sent;
    n -= sent;
  }
  return true;
}

bool SiReadAll(SI_SOCK *s, unsigned char *p, unsigned n) {
  while (n > 0) {
    unsigned got = 0;
    int rc = SiRecv(s, p, n, 0, &got);
    if (rc == SI_EINTR) continue;
    if (rc != SI_OK || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool RawWriteAll(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool RawReadAll(int fd, unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// One frame out and back through the wrappers.
void BM_SiFramedRoundTrip(benchmark::State &state) {
  Pair p;
  const unsigned len = static_cast<unsigned>(state.range(0));
  std::vector<unsigned char> frame(4 + len, 0x5a), in(4 + len);
  uint32_t be = htonl(len);
  std::memcpy(frame.data(), &be, 4);
  for (auto _ : state) {
    if (!SiWriteAll(&p.c, frame.data(), 4 + len)) state.SkipWithError("send");
    if (!SiReadAll(&p.s, in.data(), 4)) state.SkipWithError("recv");
    if (!SiReadAll(&p.s, in.data() + 4, len)) state.SkipWithError("recv");
    if (!SiWriteAll(&p.s, in.data(), 4 + len)) state.SkipWithError("send");
    if (!SiReadAll(&p.c, in.data(), 4)) state.SkipWithError("recv");
    if (!SiReadAll(&p.c, in.data() + 4, len)) state.SkipWithError("recv");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (4 + len));
}

// The same with send and recv called directly.
void BM_RawFramedRoundTrip(benchmark::State &state) {
  Pair p;
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> frame(4 + len, 0x5a), in(4 + len);
  uint32_t be = htonl(static_cast<uint32_t>(len));
  std::memcpy(frame.data(), &be, 4);
  for (auto _ : state) {
    if (!RawWriteAll(p.c.socketNo, frame.data(), 4 + len)) state.SkipWithError("send");
    if (!RawReadAll(p.s.socketNo, in.data(), 4)) state.SkipWithError("recv");
    if (!RawReadAll(p.s.socketNo, in.data() + 4, len)) state.SkipWithError("recv");
    if (!RawWriteAll(p.s.socketNo, in.data(), 4 + len)) state.SkipWithError("send");
    if (!RawReadAll(p.c.socketNo, in.data(), 4)) state.SkipWithError("recv");
    if (!RawReadAll(p.c.socketNo, in.data() + 4, len)) state.SkipWithError("recv");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (4 + len));
}

BENCHMARK(BM_SiFramedRoundTrip)->Arg(64)->Arg(4096)->Arg(32000);
BENCHMARK(BM_RawFramedRoundTrip)->Arg(64)->Arg(4096)->Arg(32000);

}  // namespace
