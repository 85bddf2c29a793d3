// One logon-entry read (MsGetNextLogon: request built, sent, the reply
// found and its record read) beside one raw NI request and reply of the
// same sizes (NiBufSend, NiBufReceive on a buffered handle), both against
// the same fake message server answering every message with the same
// logon answer, and the same request and reply by a plain C client on a
// plain blocking socket. The difference to raw NI is what the
// message-server layer costs; to the plain client, what the layers cost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "krn/ms/msint.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

constexpr int kRounds = 100000000;

// The fake message server in its answering loop.
struct Server {
  nitest::Peer peer{{"serve"}, nitest::PeerScript("fake_msgserver.py")};
  std::string port = peer.Value("PORT");
  void Loop() { peer.Send("loop " + std::to_string(kRounds) + " 3 3200 10.1.2.3"); }
};

void BM_MsGetNextLogon(benchmark::State& state) {
  Server srv;
  MsInit();
  MsIReset(MsGetMyConn());
  srv.peer.Send("accept");
  srv.peer.Send("recv");
  srv.peer.Send("answer");
  std::basic_string<ZOR_UC> serv(srv.port.begin(), srv.port.end());
  if (MsAttach(cU("bench"), cU("-"), MS_DIA, cU("127.0.0.1"), serv.c_str()) != 0) {
    state.SkipWithError("attach failed");
    return;
  }
  for (int i = 0; i < 3; ++i) srv.peer.Line();
  srv.Loop();
  NI_NODEADDR addr;
  uint16_t port = 0;
  for (auto _ : state) {
    if (MsGetNextLogon(3, nullptr, 0, &addr, &port, nullptr, 0, 1, 10000) != 0) {
      state.SkipWithError("no logon entry");
      break;
    }
  }
  MsIReset(MsGetMyConn());
  srv.peer.Line();
}
BENCHMARK(BM_MsGetNextLogon)->UseRealTime();

void BM_RawNiRequestReply(benchmark::State& state) {
  Server srv;
  MsInit();
  srv.peer.Send("accept");
  NI_HDL h = NI_INVALID_HDL;
  std::basic_string<ZOR_UC> serv(srv.port.begin(), srv.port.end());
  if (NiBufHandleForProto(cU("127.0.0.1"), serv.c_str(), NI_PROTO_FAM_IPv4, -1, &h) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  srv.peer.Line();
  srv.Loop();
  // The request of the read above: a header and 23 data bytes.
  std::vector<ZOR_RAW> req(MS_HDR_LEN + 23, 0);
  for (auto _ : state) {
    NIBUFFER* b = nullptr;
    if (NiBufAlloc(&b, static_cast<int>(req.size()), cU("bench")) != 0) break;
    memcpy(b->mpData, req.data(), req.size());
    b->mDataLen = static_cast<unsigned>(req.size());
    if (NiBufSend(h, &b, -1) != 0) {
      state.SkipWithError("send failed");
      break;
    }
    NIBUFFER* r = nullptr;
    if (NiBufReceive(h, &r, -1) != 0) {
      state.SkipWithError("receive failed");
      break;
    }
    NiBufFree(&r);
  }
  NiCloseHandle(h);
  srv.peer.Line();
}
BENCHMARK(BM_RawNiRequestReply)->UseRealTime();

// The request of the read above (a header and 23 data bytes) with its
// length in one send, the reply's length and body by one blocking receive
// each.
void BM_PlainSocketRequestReply(benchmark::State& state) {
  Server srv;
  srv.peer.Send("accept");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(srv.port)));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    state.SkipWithError("connect failed");
    return;
  }
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  srv.peer.Line();
  srv.Loop();
  std::vector<ZOR_RAW> frame(4 + MS_HDR_LEN + 23, 0), in(4096);
  const uint32_t n = htonl(MS_HDR_LEN + 23);
  memcpy(frame.data(), &n, 4);
  for (auto _ : state) {
    uint32_t len = 0;
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
        recv(fd, &len, 4, MSG_WAITALL) != 4 || (len = ntohl(len)) > in.size() ||
        recv(fd, in.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len)) {
      state.SkipWithError("plain socket exchange failed");
      break;
    }
  }
  close(fd);
  srv.peer.Line();
}
BENCHMARK(BM_PlainSocketRequestReply)->UseRealTime();

}  // namespace
