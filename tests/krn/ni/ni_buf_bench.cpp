// Buffered handles beside plain ones: the same loopback TCP echo peer (a
// thread echoing framed messages with NiRead/NiWrite on its own plain
// handle) answers a client that writes and reads either with
// NiWrite/NiRead on a plain handle (the peer to compare against) or with
// NiBufSend/NiBufReceive on a buffered handle. Bytes per second for both in
// one run, and the allocations each buffered message costs (send buffers
// come from a pool kept by their release function; received ones from the
// handle's allocation function, which counts).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/ni/niint.h"
#include "krn/thr/thr.h"

namespace {

std::atomic<long> g_allocs{0};
int CountingAlloc(NIBUFFER **pp, unsigned length, const ZOR_UC *name) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return NiBufIAllocDefault(pp, length, name);
}

NIBUFFER *g_pool = nullptr;  // one send buffer, handed back by its release function
void BackToPool(NIBUFFER **pp) {
  g_pool = *pp;
  *pp = nullptr;
}

// The echo peer and the client's handle for one benchmark run.
class Echo {
 public:
  explicit Echo(bool buffered) {
    ThrProcInit();
    NiInit();
    uint16_t port = 0;
    NiServerHandleForPort(&port, &lis_);
    const std::string serv = std::to_string(port);
    // TCP only: the comparison is about the layer, not the socket kind.
    if (buffered)
      NiBufHandleForProto("127.0.0.1", serv.c_str(), NI_PROTO_FAM_IPv4, -1, &cli_);
    else
      NiHandleForProto("127.0.0.1", serv.c_str(), NI_PROTO_FAM_IPv4, -1, &cli_);
    NiAcceptEx(lis_, -1, &srv_, nullptr, nullptr);
    peer_ = std::thread([this] {
      std::vector<ZOR_RAW> buf(1 << 20);
      for (;;) {
        unsigned r = 0, w = 0;
        if (NiRead(srv_, buf.data(), static_cast<int>(buf.size()), -1, &r) != 0) break;
        if (NiWrite(srv_, buf.data(), static_cast<int>(r), -1, &w) != 0) break;
      }
    });
  }
  ~Echo() {
    (void)NiCloseHandle(cli_);  // a bench measures the exchange; its handle just goes
    peer_.join();
    (void)NiCloseHandle(srv_);  // a bench measures the exchange; its handle just goes
    (void)NiCloseHandle(lis_);  // a bench measures the exchange; its handle just goes
    NiExit();
  }
  NI_HDL cli() const { return cli_; }

 private:
  NI_HDL lis_ = NI_INVALID_HDL, cli_ = NI_INVALID_HDL, srv_ = NI_INVALID_HDL;
  std::thread peer_;
};

void BM_PlainWriteRead(benchmark::State &st) {
  const unsigned n = static_cast<unsigned>(st.range(0));
  Echo echo(false);
  std::vector<ZOR_RAW> out(n, 0x5A), in(n);
  for (auto _ : st) {
    unsigned w = 0, r = 0;
    if (NiWrite(echo.cli(), out.data(), static_cast<int>(n), -1, &w) != 0 ||
        NiRead(echo.cli(), in.data(), static_cast<int>(n), -1, &r) != 0 || r != n) {
      st.SkipWithError("plain round trip failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n * 2);
}

void BM_BufferedSendReceive(benchmark::State &st) {
  const unsigned n = static_cast<unsigned>(st.range(0));
  Echo echo(true);
  NITAB *h = &nitab[NiISlotOf(echo.cli())];
  NI_PARAM_DATA p{};
  p.param = NIHP_ALLOC_FUNC;
  p.datatype = NI_DT_ALLOCFUNC;
  p.value.allocfunc_val = CountingAlloc;
  unsigned char handled = 0;
  NiBufISetHdlParam(h, h->mXHdl, &p, &handled);
  NiBufAlloc2(&g_pool, static_cast<int>(n), "bench", BackToPool);
  memset(g_pool->mpSpace, 0x5A, n);
  g_allocs = 0;
  for (auto _ : st) {
    NIBUFFER *b = g_pool;
    g_pool = nullptr;
    b->mDataLen = n;
    NIBUFFER *got = nullptr;
    if (NiBufSend(echo.cli(), &b, -1) != 0 || NiBufReceive(echo.cli(), &got, -1) != 0 ||
        got->mDataLen != n || g_pool == nullptr) {
      st.SkipWithError("buffered round trip failed");
      break;
    }
    NiBufFree(&got);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n * 2);
  st.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(g_allocs.load()) /
                                                 static_cast<double>(st.iterations()));
  NiBufFree2(&g_pool);
}

BENCHMARK(BM_PlainWriteRead)->Arg(64)->Arg(4096)->Arg(32000)->UseRealTime();
BENCHMARK(BM_BufferedSendReceive)->Arg(64)->Arg(4096)->Arg(32000)->UseRealTime();

}  // namespace
