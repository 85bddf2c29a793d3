// rscpCConvert with the table walk and single-byte methods (tab, l_tab,
// tab_mbtunnel, tab_mbcopy, direct, 1B_to_1B) on random input, random output
// room and random modes; with the mode byte's top bit the activated object's
// bytes are mutated first (the object comes from Java and is trusted
// nowhere). Every result is 0 or one converter code, the cursors stay inside
// their buffers and nothing is written past the output end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/rscp/rscpc.h"
#include "krn/rscp/rscpcv.h"
#include "krn/rscp/rscph.h"
#include "krn/rscp/rscpmi.h"
#include "fuzz/rscp_conv_check.h"

namespace {
using rscpfuzz::Require;

struct Pair {
  const char *in, *out;
  int f1;
  int method;  // 0: as activated
};
const Pair kPairs[] = {
    {"1100", "4110", 0, 0}, {"4110", "1100", 0, 0}, {"0120", "4103", 0, 0},
    {"1160", "1101", 0, 0}, {"1100", "1100", 0, 0}, {"1100", "0120", useF1_enforce, 0},
    {"8000", "4110", 0, 0}, {"8000", "1100", 0, rscpm_tab_mbtunnel},
    {"8000", "1160", 0, rscpm_tab_mbcopy}, {"1100", "4102", 0, rscpm_l_tab},
    {"4110", "0120", 0, 0}, {"1160", "4103", 0, 0},
};
constexpr size_t kN = sizeof kPairs / sizeof kPairs[0];
rscpCObj_t g_objs[kN];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    if (rscpi_init(-1) != 0) return false;
    for (size_t i = 0; i < kN; ++i) {
      rscpCObj_t &o = g_objs[i];
      if (rscpCInit(&o, kPairs[i].in, kPairs[i].out, 1, 0, 0) != 0) return false;
      if (kPairs[i].f1 != 0) rscpCSetUseF1(&o, kPairs[i].f1);
      if (rscpCActivate(&o) != 0) return false;
      if (kPairs[i].method != 0) o.method = kPairs[i].method;
    }
    return true;
  }();
  Require(started);
  if (size < 4) return 0;
  rscpCObj_t o = g_objs[data[0] % kN];
  const int room = data[1];
  const uint8_t mode = data[2];
  rscpCSwitchSubst(&o, mode & 3, (mode >> 2) & 3);
  o.fill_rest = (mode >> 4) & 3;
  rscpCSetDrop(&o, (data[3] >> 4) & 3);
  data += 4;
  size -= 4;
  if (mode & 0x80) {
    // Mutations: pairs of (offset, value) over the object's bytes.
    const size_t n = size < 16 ? size & ~size_t{1} : 16;
    auto *bytes = reinterpret_cast<uint8_t *>(&o);
    for (size_t i = 0; i + 1 < n; i += 2) bytes[data[i] % sizeof o] ^= data[i + 1];
    data += n;
    size -= n;
  }
  std::vector<ZOR_RAW> in(data, data + size);
  std::vector<ZOR_RAW> out(static_cast<size_t>(room) + 8, 0xA5);
  const ZOR_RAW *ip = in.data();
  ZOR_RAW *op = out.data();
  const int rc = rscpCConvert(&o, &op, out.data() + room, &ip, in.data() + in.size());
  for (size_t i = static_cast<size_t>(room); i < out.size(); ++i) Require(out[i] == 0xA5);
  // The table methods consume the whole input on success.
  const bool table = o.method == rscpm_tab || o.method == rscpm_l_tab ||
                     o.method == rscpm_tab_mbtunnel || o.method == rscpm_tab_mbcopy;
  rscpfuzz::RequireConverted(rc, table, in.data(), ip, in.data() + in.size(), out.data(), op, out.data() + room);
  return 0;
}
