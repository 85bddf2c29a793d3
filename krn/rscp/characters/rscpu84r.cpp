// UCS-4 to and from UTF-8, machine byte order.
#include "krn/rscp/characters/rscpuimp.h"

using namespace rscpu;

namespace {
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpu84r.cpp#1 $ ZOR");
}

// Values are not capped at 0x10FFFF: 0x200000 takes five bytes and 0x4000000 takes six.
int U4nToUtf8n(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU4, false, W::kPlain>(kWhat, src, srcEnd, dst, dstEnd);
}
// The checks this kind drops concern surrogate halves, which the UCS-4 form does not test anyway.
// The output therefore equals that of U4nToUtf8n, and only the overflow message number differs, 2
// instead of 13.
int U4nToUtf8nGD(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU4, false, W::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
int U4nToUtf8nNoCC(const rscpU32 **src, const rscpU32 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU4, false, W::kNoCC>(kWhat, src, srcEnd, dst, dstEnd);
}
int Utf8nToU4nGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd) {
  return FromUtf8<kU4, false, R::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
// Five- and six-byte sequences are accepted too, since the upper limit is tested for the 16-bit
// targets only. The substitute keeps its full 32 bits here.
int Utf8nToU4nSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                    const int *subst, int *count) {
  return FromUtf8<kU4, false, R::kSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
int Utf8nToU4nNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd,
                        const int *subst, int *count) {
  return FromUtf8<kU4, false, R::kNoCCSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
