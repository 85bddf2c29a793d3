// One logon-entry read (MsGetNextLogon: request built, sent, the reply
// found and its record read) beside one raw NI request and reply of the
// same sizes (NiBufSend, NiBufReceive on a buffered handle), both against
// the same fake message server answering every message with the same
// logon answer, and the same request and reply by a plain C client on a
// plain blocking socket. The difference to raw NI is what the
// message-server layer costs; to the plain client, what the layers cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/plain_socket.h"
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

void BM_MsGetNextLogon(benchmark::State &state) {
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

void BM_RawNiRequestReply(benchmark::State &state) {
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
    NIBUFFER *b = nullptr;
    if (NiBufAlloc(&b, static_cast<int>(req.size()), cU("bench")) != 0) break;
    memcpy(b->mpData, req.data(), req.size());
    b->mDataLen = static_cast<unsigned>(req.size());
    if (NiBufSend(h, &b, -1) != 0) {
      state.SkipWithError("send failed");
      break;
    }
    NIBUFFER *r = nullptr;
    if (NiBufReceive(h, &r, -1) != 0) {
      state.SkipWithError("receive failed");
      break;
    }
    NiBufFree(&r);
  }
  (void)NiCloseHandle(h);  // a bench measures the exchange; its handle just goes
  srv.peer.Line();
}
BENCHMARK(BM_RawNiRequestReply)->UseRealTime();

// The request of the read above (a header and 23 data bytes) with its
// length in one send, the reply's length and body by one blocking receive
// each.
void BM_PlainSocketRequestReply(benchmark::State &state) {
  Server srv;
  srv.peer.Send("accept");
  const int fd = plainsock::Connect(std::stoi(srv.port));
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  srv.peer.Line();
  srv.Loop();
  const std::vector<ZOR_RAW> frame = plainsock::Framed(std::vector<ZOR_RAW>(MS_HDR_LEN + 23, 0));
  std::vector<ZOR_RAW> in(4096);
  for (auto _ : state) {
    if (!plainsock::Exchange(fd, frame, true, in)) {
      state.SkipWithError("plain socket exchange failed");
      break;
    }
  }
  close(fd);
  srv.peer.Line();
}
BENCHMARK(BM_PlainSocketRequestReply)->UseRealTime();

}  // namespace
