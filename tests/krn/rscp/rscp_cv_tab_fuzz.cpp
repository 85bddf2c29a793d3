// rscpCConvert with the table walk and single-byte methods (tab, l_tab,
// tab_mbtunnel, tab_mbcopy, direct, 1B_to_1B) on random input, random output
// room and random modes; with the mode byte's top bit the activated object's
// bytes are mutated first (the object comes from Java and is trusted
// nowhere). Every result is 0 or one converter code, the cursors stay inside
// their buffers and nothing is written past the output end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "rscp_conv_check.h"
#include "rscp_objs_fuzz.h"

namespace {
using rscpfuzz::Require;

// Objects with rscpCInit's own modes; some with an F1 table or another
// method of the family put in after activation.
const rscpfuzz::ObjSpec kPairs[] = {
    {"1100", "4110", false},
    {"4110", "1100", false},
    {"0120", "4103", false},
    {"1160", "1101", false},
    {"1100", "1100", false},
    {"1100", "0120", false, useF1_enforce},
    {"8000", "4110", false},
    {"8000", "1100", false, 0, rscpm_tab_mbtunnel},
    {"8000", "1160", false, 0, rscpm_tab_mbcopy},
    {"1100", "4102", false, 0, rscpm_l_tab},
    {"4110", "0120", false},
    {"1160", "4103", false},
};
constexpr size_t kN = sizeof kPairs / sizeof kPairs[0];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const rscpCObj_t *objs = rscpfuzz::Activated(kPairs);
  if (size < 4) return 0;
  rscpCObj_t o = objs[data[0] % kN];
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
    rscpfuzz::Mutate(&o, data, n / 2);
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
  rscpfuzz::RequireConverted(rc, table, in.data(), ip, in.data() + in.size(), out.data(), op,
                             out.data() + room);
  return 0;
}
