// An OP message and its answer over a loopback TCP connection: through the
// external link (IcmExecuteOp on a buffered NI handle, IcmRecMsg of the
// answer) beside a raw socket loop of the same framed bytes (a 4-byte
// big-endian length and 72 bytes). The far end of both is a thread that
// echoes each frame with plain system calls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "icm/icmext.h"
#include "icm/icmtab.h"

namespace {

bool ReadAll(int fd, unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Echoes frames on the first connection to lis until it closes.
void Echo(int lis) {
  int s = accept(lis, nullptr, nullptr);
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  unsigned char buf[4 + 4096];
  for (;;) {
    if (!ReadAll(s, buf, 4)) break;
    const uint32_t n = ntohl(*reinterpret_cast<uint32_t *>(buf));
    if (n > 4096 || !ReadAll(s, buf + 4, n)) break;
    if (send(s, buf, 4 + n, 0) != static_cast<ssize_t>(4 + n)) break;
  }
  close(s);
}

int Listener(uint16_t *port) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(l, 1);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return l;
}

void BM_IcmOpRoundTrip(benchmark::State &state) {
  NiInit();
  uint16_t port = 0;
  int l = Listener(&port);
  std::thread echo(Echo, l);
  NI_HDL h = NI_INVALID_HDL;
  // A TCP peer: the link's handle connects by address, not the local socket.
  NiSetParam(NIP_CONNLOCAL, 0);
  if (IcmConnect(&h, "127.0.0.1", port, 10000) != 0) state.SkipWithError("connect");
  NiSetTCP_NoDelay(h, 1);
  for (auto _ : state) {
    NIBUFFER *b = nullptr;
    int niRc = 0;
    if (IcmExecuteOp(h, 122, 1, 2, 3, 4) != ICM_OK || IcmRecMsg(h, &b, -1, &niRc) != ICM_OK) {
      state.SkipWithError("round trip");
      NiBufFree(&b);
      break;
    }
    NiBufFree(&b);
  }
  (void)NiCloseHandle(h);  // a bench measures the exchange; its handle just goes
  echo.join();
  close(l);
  NiSetParam(NIP_CONNLOCAL, 1);
  NiExit();
}
BENCHMARK(BM_IcmOpRoundTrip)->UseRealTime();

void BM_RawFramedRoundTrip(benchmark::State &state) {
  uint16_t port = 0;
  int l = Listener(&port);
  std::thread echo(Echo, l);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
  int on = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  unsigned char msg[4 + ICM_OP_LEN] = {};
  *reinterpret_cast<uint32_t *>(msg) = htonl(ICM_OP_LEN);
  unsigned char in[sizeof msg];
  for (auto _ : state) {
    if (send(c, msg, sizeof msg, 0) != static_cast<ssize_t>(sizeof msg) ||
        !ReadAll(c, in, sizeof in)) {
      state.SkipWithError("round trip");
      break;
    }
  }
  close(c);
  echo.join();
  close(l);
}
BENCHMARK(BM_RawFramedRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
