// The East Asian and ISO-2022 methods of the engine on outside bytes: a
// family of pairs chosen by the first byte, the substitution, broken and
// fill modes by the second, the output room by the third, then up to three
// bytes of the activated object changed (the object comes from Java and is
// trusted nowhere), then the text. Every result is 0 or one converter code
// and both cursors stay inside their buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/core/rscpnm.h"
#include "rscp_conv_check.h"

namespace rscpfuzz {

// A pair; a method of -1 keeps the activated one, else the object is posed
// as the kinds the repository has no tables for.
struct Pair {
  const char *in;
  const char *out;
  int method;
  int inMajor;
  int outMajor;
};

inline int Run(const Pair *pairs, int count, const uint8_t *data, size_t size) {
  static bool started = [] {
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    return rscpi_init(-1) == 0;
  }();
  Require(started);
  if (size < 4) return 0;
  const Pair &p = pairs[data[0] % count];
  static const int kModes[4] = {0, 1, 3, 2};
  rscpCObj_t o;
  Require(rscpCInit(&o, p.in, p.out, kModes[data[1] & 3], (data[1] >> 2) % 3, (data[1] >> 4) & 3) ==
          0);
  if (rscpCActivate(&o) != 0) return 0;
  if (p.method >= 0) {
    o.method = p.method;
    o.in_major = o.active_major = o.langu_dep_in_major = p.inMajor;
    o.out_major = p.outMajor;
    if (p.inMajor == NLS_ZOR16) o.in_space = {{0, ' '}, 2};
  }
  size_t at = 4;
  const int changes = data[3] & 3;
  for (int i = 0; i < changes && at + 2 <= size; ++i, at += 2)
    reinterpret_cast<uint8_t *>(&o)[data[at] % sizeof o] ^= data[at + 1];
  const std::vector<ZOR_RAW> in(data + at, data + size);
  const size_t room = data[2] & 0x80 ? static_cast<size_t>(data[2] & 0x7F) * 64 : data[2];
  std::vector<ZOR_RAW> out(room + 1);
  const ZOR_RAW *ip = in.data();
  ZOR_RAW *op = out.data();
  const int rc = rscpCConvert(&o, &op, out.data() + room, &ip, in.data() + in.size());
  // The methods of this family consume the whole input on success.
  const int m = o.method;
  const bool family = (m >= rscpm_mbconv_tab && m <= rscpm_l_mbget_tab) || m == rscpm_mbs16_tab ||
                      m == rscpm_l_mbs16_tab || m == rscpm_2022_tab || m == rscpm_mbconv_2022tab;
  RequireConverted(rc, family, in.data(), ip, in.data() + in.size(), out.data(), op,
                   out.data() + room);
  return 0;
}

}  // namespace rscpfuzz
