// Send and receive of 32000 bytes through the conversation verbs against a
// small echo gateway on loopback (cpic_echo_gw.h), beside raw
// NiWrite/NiRead of the same frames on the same gateway and a plain client
// on a plain socket (the peers to compare against); the verbs' run is a buffered STSEND and the
// STRCV that carries it as one ZOR_SEND, as a client does it.
#include <vector>

#include "cpic_echo_gw.h"
#include "krn/cpic/cpictab.h"

namespace {

using namespace cpicbench;

void BM_PlainSocket(benchmark::State &st) { PlainSocketFrames(st); }
BENCHMARK(BM_PlainSocket)->Arg(kData)->UseRealTime();

void BM_RawNiFrames(benchmark::State &st) { RawNiFrames(st); }
BENCHMARK(BM_RawNiFrames)->Arg(kData)->UseRealTime();

void BM_SendReceive(benchmark::State &st) {
  const NI_HDL h = Connect();
  int slot = -1;
  if (h == NI_INVALID_HDL || STIGetNewConv(cU("bench"), &slot) != 0) {
    st.SkipWithError("no conversation");
    return;
  }
  CONV_PROTO *e = STIConvAt(slot);
  const char id[] = "BENCH001";
  e->ext_conv_id.Store(id);
  e->gw_conv_id.Store(id);
  e->read_hdl = e->write_hdl = h;
  e->hdr_len = APPC_HDR_LEN;
  e->timeout_set = 1;
  e->timeout = -1;
  std::vector<ZOR_RAW> data(kData, 0x5A), in(kData);
  for (auto _ : st) {
    int length = kData, requested = kData, rts, dr, rl, sr;
    if (STSEND(id, data.data(), &length, &rts, nullptr) != CM_OK ||
        STRCV(id, in.data(), &requested, &dr, &rl, &sr, &rts, nullptr) != CM_OK || rl != kData) {
      st.SkipWithError("verbs failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kData * 2);
  STDEAL(id, nullptr);
}
BENCHMARK(BM_SendReceive)->UseRealTime();

}  // namespace
