// UTF-16 to and from UTF-8, swapped byte order.
#include "krn/rscp/characters/rscpuimp.h"

using namespace rscpu;

namespace {
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpu86w.cpp#1 $ ZOR");
}

// Surrogates are recognised after the swap: 0x3DD8 0x00DE is read as 0xD83D 0xDE00 and gives F0 9F
// 98 80.
int Utf16nSwToUtf8n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kUtf16, true, W::kPlain>(kWhat, src, srcEnd, dst, dstEnd);
}
// The control test also sees the swapped value, so 0x0A00 is refused as 0x000A.
int Utf16nSwToUtf8nNoCC(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kUtf16, true, W::kNoCC>(kWhat, src, srcEnd, dst, dstEnd);
}
int Utf16nSwToUtf8nGD(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kUtf16, true, W::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
// Each half of a pair is swapped by itself and the high half still comes first, so 0x1F600 is
// stored as 0x3DD8 0x00DE.
int Utf8nToUtf16nSwGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd) {
  return FromUtf8<kUtf16, true, R::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
// When a single unit of room is left for a pair, neither half is written and *src stays on the
// start byte.
int Utf8nToUtf16nSwSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                         const int *subst, int *count) {
  return FromUtf8<kUtf16, true, R::kSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
int Utf8nToUtf16nSwNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst,
                             rscpU16 *dstEnd, const int *subst, int *count) {
  return FromUtf8<kUtf16, true, R::kNoCCSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
