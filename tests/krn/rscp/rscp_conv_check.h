// What every conversion-engine fuzz target demands of one rscpCConvert call:
// the result is 0 or one converter code, both cursors stay inside their
// buffers, and a method of the target's family that reports success has used
// the whole input (a mutated method byte may name one that stops where the
// output ends, so the last rule holds only inside the family).
#pragma once

#include <cstdint>

#include "krn/rscp/converter/rscpc.h"

namespace rscpfuzz {

inline void Require(bool ok) {
  if (!ok) __builtin_trap();
}
inline bool OneCode(int rc) { return rc >= 0 && (rc & (rc - 1)) == 0; }

inline void RequireConverted(int rc, bool family, const ZOR_RAW *in0, const ZOR_RAW *in,
                             const ZOR_RAW *inEnd, const ZOR_RAW *out0, const ZOR_RAW *out,
                             const ZOR_RAW *outEnd) {
  Require(OneCode(rc));
  Require(in >= in0 && in <= inEnd && out >= out0 && out <= outEnd);
  Require(rc != 0 || !family || in == inEnd);
}

}  // namespace rscpfuzz
