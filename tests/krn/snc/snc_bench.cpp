// SNC data protection of 32000-byte blocks through SncProcessOutput and
// SncProcessInput (wrap and frame, unframe and unwrap) beside a direct
// gss_wrap/gss_unwrap loop on the same Kerberos contexts (the peer to
// compare against), and the same round trip from 1, 2, 4 and 8 threads,
// each on its own session pair: the one SNC mutex shows in the curve.
// Needs the throw-away realm of tests/peers/krb5_realm.py; without it the
// benchmarks report an error and skip.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "flat/pf.h"
#include "tests/krn/snc/snc_testutil.h"

namespace {

constexpr int kBlock = 32000;
constexpr int kPairs = 8;

struct BenchPair {
  SNC_HDL ini = nullptr, acc = nullptr;
};

// Hands frames between the two sessions until nothing is left.
bool Pump(BenchPair &p, SNC_HDL to, std::string frame) {
  std::deque<std::pair<SNC_HDL, std::string>> wire{{to, std::move(frame)}};
  while (!wire.empty()) {
    auto [dst, bytes] = wire.front();
    wire.pop_front();
    const void *out = nullptr, *back = nullptr;
    int olen = 0, blen = 0;
    if (SncProcessInput(dst, bytes.data(), static_cast<int>(bytes.size()), &out, &olen, &back,
                        &blen) != SNCERR_OK)
      return false;
    if (blen > 0)
      wire.emplace_back(dst == p.acc ? p.ini : p.acc,
                        std::string(static_cast<const char *>(back), blen));
  }
  return true;
}

bool Establish(BenchPair &p) {
  if (SncSessionInit(&p.ini) || SncSessionInit(&p.acc)) return false;
  if (SncSessionInitiator(p.ini, 1, 0, "p:zorsrv/host1@ZOR.TEST") || SncSessionAcceptor(p.acc, 0))
    return false;
  SncSetQOP(p.ini, 3, 9, 3);
  SncSetQOP(p.acc, 3, 9, 3);
  const std::string block(kBlock, 'b');
  for (int round = 0; round < 6; ++round) {
    unsigned char idone = 0;
    const void *obuf = nullptr;
    int oused = 0;
    if (SncProcessOutput(p.ini, block.data(), kBlock, &idone, &obuf, &oused) != SNCERR_OK)
      return false;
    if (oused > 0 && !Pump(p, p.acc, std::string(static_cast<const char *>(obuf), oused)))
      return false;
    if (idone) return true;
  }
  return false;
}

struct World {
  World() {
    PfSetStartupWarnings(0);  // as the library's load does
    realm = std::make_unique<SncRealm>();
    if (!realm->skip.empty()) return;
    unsigned char sec = 0;
    if (SncInit(9, nullptr, &sec) != SNCERR_OK || !sec) return;
    pairs.resize(kPairs);
    for (BenchPair &p : pairs)
      if (!Establish(p)) return;
    ready = true;
  }
  std::unique_ptr<SncRealm> realm;
  std::vector<BenchPair> pairs;
  bool ready = false;
};

World &TheWorld() {
  static World w;
  return w;
}

// One block from the initiator to the acceptor through both SNC calls.
void RoundTrip(BenchPair &p, const std::string &block, benchmark::State &st) {
  unsigned char idone = 0;
  const void *obuf = nullptr, *out = nullptr, *back = nullptr;
  int oused = 0, olen = 0, blen = 0;
  if (SncProcessOutput(p.ini, block.data(), kBlock, &idone, &obuf, &oused) != SNCERR_OK || !idone ||
      SncProcessInput(p.acc, obuf, oused, &out, &olen, &back, &blen) != SNCERR_OK || olen != kBlock)
    st.SkipWithError("SNC round trip failed");
}

void BM_SncProcessOutputInput(benchmark::State &st) {
  World &w = TheWorld();
  if (!w.ready) {
    st.SkipWithError("no Kerberos realm");
    return;
  }
  BenchPair &p = w.pairs[static_cast<size_t>(st.thread_index())];
  const std::string block(kBlock, 'x');
  for (auto _ : st) RoundTrip(p, block, st);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kBlock);
}
BENCHMARK(BM_SncProcessOutputInput)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The peer: gss_wrap and gss_unwrap straight on the same contexts.
void BM_DirectGssWrapUnwrap(benchmark::State &st) {
  World &w = TheWorld();
  if (!w.ready) {
    st.SkipWithError("no Kerberos realm");
    return;
  }
  BenchPair &p = w.pairs[0];
  SNC_ADAPTER *ad = snc_ads[0];
  auto wrap = SncPFn<GSS_WRAP_FN>(ad, SNC_FN_WRAP);
  auto unwrap = SncPFn<GSS_UNWRAP_FN>(ad, SNC_FN_UNWRAP);
  auto release = SncPFn<GSS_RELEASE_BUFFER_FN>(ad, SNC_FN_RELEASE_BUFFER);
  std::string block(kBlock, 'x');
  for (auto _ : st) {
    OM_uint32 minor = 0;
    int conf = 0;
    gss_qop_t qop = 0;
    gss_buffer_desc in{block.size(), block.data()}, wrapped{0, nullptr}, plain{0, nullptr};
    if (GSS_ERROR(wrap(&minor, p.ini->gss_ctx, 1, 0, &in, &conf, &wrapped)) ||
        GSS_ERROR(unwrap(&minor, p.acc->gss_ctx, &wrapped, &plain, &conf, &qop)) ||
        plain.length != block.size())
      st.SkipWithError("gss round trip failed");
    release(&minor, &wrapped);
    release(&minor, &plain);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kBlock);
}
BENCHMARK(BM_DirectGssWrapUnwrap)->UseRealTime();

}  // namespace
