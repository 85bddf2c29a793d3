// Network interface hot paths: address texts both ways, the handle
// table's create/close pair, and framed round trips over loopback TCP and a
// Unix-domain socket pair beside a hand-written send/recv loop with the
// same 4-byte length prefix (the peer to compare against).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "krn/ni/niint.h"
#include "krn/thr/thr.h"

namespace {

// The address benchmarks time one conversion per round, while the handle benchmarks set up the
// thread and network layers first and end with NiExit. For a round trip, Connected makes a joined
// pair of sockets. One end goes to a thread running Echo, the other into a handle table entry. The
// framed and the hand-written variant then drive that same descriptor, so they differ just in the
// code above it. The thread ends when its peer closes, so the handle is closed before the join.
void BM_StrToAddrV4(benchmark::State& st) {
  NI_NODEADDR a;
  for (auto _ : st) benchmark::DoNotOptimize(NiStrToAddr(&a, "192.168.100.200"));
}
BENCHMARK(BM_StrToAddrV4);

void BM_StrToAddrMaskV6(benchmark::State& st) {
  NI_NODEADDR a, m;
  for (auto _ : st) benchmark::DoNotOptimize(NiStrToAddrMask("2001:db8:1:2::/64", &a, &m, nullptr));
}
BENCHMARK(BM_StrToAddrMaskV6);

void BM_AddrToStrV6(benchmark::State& st) {
  NI_NODEADDR a;
  NiStrToAddr(&a, "2001:db8:1:2:3:4:5:6");
  ZOR_UC t[NI_NODEADDR_STR_LEN];
  for (auto _ : st) benchmark::DoNotOptimize(NiAddrToStr(&a, t, sizeof t, 1));
}
BENCHMARK(BM_AddrToStrV6);

void BM_CreateClose(benchmark::State& st) {
  ThrProcInit();
  NiInit();
  for (auto _ : st) {
    NITAB* p = nullptr;
    NiICreateHandle(&p, NI_INITIAL_CON, &tf);
    NiISetStat(p, NI_CONNECTED, "bench");
    NiCloseHandle(p->mHdl);
  }
  NiExit();
}
BENCHMARK(BM_CreateClose);

// A stream socket may hand over fewer bytes than asked for, so the loop continues behind what has
// arrived. End of connection (0) and an error both give false, even after part of the data. With n
// = 0 it returns true without a call.
bool RecvAll(int fd, void* p, size_t n) {
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
bool SendAll(int fd, const void* p, size_t n) {
  auto* b = static_cast<const char*>(p);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
    // end the process.
    ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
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
    // The prefix goes back as received, still in network byte order; just the resize needs the
    // host value.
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
  // The port stays 0, so bind picks a free one. getsockname then writes it into the address that
  // connect uses.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(lis, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(lis, 1) != 0 ||
      getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  fds[0] = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can do both ends: the listen queue completes the connection before accept is
  // called.
  if (connect(fds[0], reinterpret_cast<sockaddr*>(&a), len) != 0) return false;
  fds[1] = accept(lis, nullptr, nullptr);
  close(lis);
  int one = 1;
  // Echo sends prefix and body separately. Without TCP_NODELAY the body could wait for the
  // acknowledgement of the prefix, and the timing would show that delay.
  setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fds[1] >= 0;
}

// Round trips of range(0)-byte messages; range(1) 1 for TCP; range(2) 1
// for NiWrite/NiRead, 0 for the hand-written loop.
void BM_RoundTrip(benchmark::State& st) {
  const unsigned size = static_cast<unsigned>(st.range(0));
  const bool framed = st.range(2) != 0;
  ThrProcInit();
  NiInit();
  int fds[2];
  if (!Connected(st.range(1) != 0, fds)) {
    st.SkipWithError("no connection");
    return;
  }
  std::thread peer(Echo, fds[1]);
  std::vector<ZOR_RAW> out(size, 0x5a), in(size);
  NITAB* p = nullptr;
  NiICreateHandle(&p, NI_INITIAL_CON, &tf);
  p->con.mSocket = SI_SOCK{fds[0], st.range(1) ? SI_AF_INET : SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, "bench");
  for (auto _ : st) {
    if (framed) {
      unsigned n = 0;
      if (NiWrite(p->mHdl, out.data(), static_cast<int>(size), -1, &n) != 0 ||
          NiRead(p->mHdl, in.data(), static_cast<int>(size), -1, &n) != 0) {
        st.SkipWithError("NI failed");
        break;
      }
    } else {
      uint32_t be = htonl(size);
      // Prefix and body leave in one call: for 80 bytes, sendmsg must report 84. A short count is
      // treated as failure and not resumed.
      iovec iov[2] = {{&be, 4}, {out.data(), size}};
      msghdr mh{};
      mh.msg_iov = iov;
      mh.msg_iovlen = 2;
      if (sendmsg(fds[0], &mh, MSG_NOSIGNAL) != static_cast<ssize_t>(size + 4) ||
          !RecvAll(fds[0], &be, 4) || !RecvAll(fds[0], in.data(), size)) {
        st.SkipWithError("raw failed");
        break;
      }
    }
  }
  // Payload counts once per direction, without prefixes: 160 bytes per round at size 80.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size * 2);
  NiCloseHandle(p->mHdl);  // closes fds[0]; the echo ends
  peer.join();
  NiExit();
}
// Eight combinations run. Wall-clock time is used because the echo works in another thread, which
// this thread's processor time would leave out.
BENCHMARK(BM_RoundTrip)
    ->ArgNames({"bytes", "tcp", "framed"})
    ->ArgsProduct({{80, 32768}, {0, 1}, {0, 1}})
    ->UseRealTime();

}  // namespace
