// UCS-4 to and from UTF-8, swapped byte order.
#include "krn/rscp/characters/rscpuimp.h"

using namespace rscpu;

namespace {
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpu84w.cpp#1 $ ZOR");
}

// The swap comes before the bit 31 test, so a stored 0x00000080 is the one refused, while
// 0x41000000 is a plain 0x41.
int U4nSwToUtf8n(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU4, true, W::kPlain>(kWhat, src, srcEnd, dst, dstEnd);
}
int U4nSwToUtf8nGD(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU4, true, W::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
int U4nSwToUtf8nNoCC(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU4, true, W::kNoCC>(kWhat, src, srcEnd, dst, dstEnd);
}
// Decoding works in machine order and only the store swaps: E2 82 AC gives 0x20AC, stored as
// 0xAC200000.
int Utf8nToU4nSwGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd) {
  return FromUtf8<kU4, true, R::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
// The count is only ever incremented, never cleared, so a caller can add up several calls or must
// zero it first.
int Utf8nToU4nSwSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                      const int *subst, int *count) {
  return FromUtf8<kU4, true, R::kSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
// A bad follow-up byte costs only the start byte: E2 41 42 gives one substitute, then 0x41 and
// 0x42 as characters.
int Utf8nToU4nSwNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                          const int *subst, int *count) {
  return FromUtf8<kU4, true, R::kNoCCSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
