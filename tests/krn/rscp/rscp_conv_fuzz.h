// Driver of the conversion-engine fuzz targets: objects of a target's pairs
// are activated once; every input takes a copy of one, sets its modes, may
// overwrite bytes of it (the object comes from Java and is trusted
// nowhere), and converts its text from a heap block of exactly its length
// into a heap block of exactly the chosen room, each at a chosen distance
// from an 8-byte boundary. Every result must be 0 or one converter code with
// both cursors inside their blocks.
//
// Input: byte 0 the pair, bytes 1-2 the room (little-endian, below 4096),
// byte 3 the modes (bits 0-1 substitution as rscpCInit's, 2-3 broken, 4-6
// fill), byte 4 the shifts (bits 0-2 input, 3-5 output) and in bit 7 that
// byte 5 holds a count (at most 8) of (offset, value) byte pairs that
// follow; the rest is the text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/core/rscpnm.h"
#include "rscp_conv_check.h"

namespace rscpfuzz {

struct Pair {
  const char *in, *out;
  int ctrl, own;
};

// Activates the pairs once (n at most 32); traps when one fails, so that a
// target never runs on objects that were not made.
inline const rscpCObj_t *Objects(const Pair *pairs, int n) {
  static rscpCObj_t objs[32];
  static bool made = [&] {
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    if (rscpi_init(-1) != 0) return false;
    for (int i = 0; i < n && i < 32; ++i) {
      if (rscpCInit(&objs[i], pairs[i].in, pairs[i].out, 1, 0, 0) != 0) return false;
      rscpCSetCtrlCodeCv(&objs[i], pairs[i].ctrl);
      rscpCSetZOROwnChCv(&objs[i], pairs[i].own);
      if (rscpCActivate(&objs[i]) != 0) return false;
    }
    return true;
  }();
  Require(made);
  return objs;
}

inline int Drive(const Pair *pairs, int n, const uint8_t *data, size_t size) {
  const rscpCObj_t *objs = Objects(pairs, n);
  if (size < 5) return 0;
  rscpCObj_t o = objs[data[0] % n];
  const size_t room = (data[1] | data[2] << 8) & 0xFFF;
  const uint8_t modes = data[3];
  o.use_c_subst = (modes & 3) == 1 || (modes & 3) == 2;
  o.use_1_copy = (modes & 3) >= 2;
  o.broken = (modes >> 2) & 3;
  o.fill_rest = (modes >> 4) & 7;
  const size_t inShift = data[4] & 7, outShift = (data[4] >> 3) & 7;
  size_t at = 5;
  if ((data[4] & 0x80) && size > at) {
    const int count = data[at++] & 7;
    for (int i = 0; i <= count && at + 2 <= size; ++i, at += 2)
      reinterpret_cast<uint8_t *>(&o)[data[at] % sizeof o] = data[at + 1];
  }
  const size_t len = size - at;
  uint8_t *inBlock = static_cast<uint8_t *>(std::malloc(inShift + len + 1));
  uint8_t *outBlock = static_cast<uint8_t *>(std::malloc(outShift + room + 1));
  uint8_t *ip = inBlock + inShift, *op = outBlock + outShift;
  if (len != 0) std::memcpy(ip, data + at, len);
  const ZOR_RAW *i = ip;
  ZOR_RAW *d = op;
  const int rc = rscpCConvert(&o, &d, op + room, &i, ip + len);
  const bool family = o.method != rscpm_BRUTE_U2B_A && o.method != rscpm_BRUTE_U2L_A &&
                      o.method != rscpm_BRUTE_A_U2B && o.method != rscpm_BRUTE_A_U2L;
  RequireConverted(rc, family, ip, i, ip + len, op, d, op + room);
  std::free(inBlock);
  std::free(outBlock);
  return 0;
}

}  // namespace rscpfuzz
