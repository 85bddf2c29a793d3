// UCS-2 to and from UTF-8, swapped byte order.
#include "krn/rscp/characters/rscpuimp.h"

using namespace rscpu;

namespace {
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpu82w.cpp#1 $ ZOR");
}

// Units are swapped as they are read, so 0x4100 becomes the single byte 0x41. Surrogates are not
// paired in this form; each is written as three bytes of its own.
int U2nSwToUtf8n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU2, true, W::kPlain>(kWhat, src, srcEnd, dst, dstEnd);
}
int U2nSwToUtf8nNoCC(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kU2, true, W::kNoCC>(kWhat, src, srcEnd, dst, dstEnd);
}
// A sequence above 0xFFFF has no UCS-2 form and becomes 0xFFFD, stored as 0xFDFF.
int Utf8nToU2nSwGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd) {
  return FromUtf8<kU2, true, R::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
// The caller gives the substitute in machine order; 0x23 is stored as 0x2300.
int Utf8nToU2nSwSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                      const int *subst, int *count) {
  return FromUtf8<kU2, true, R::kSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
// C2 85 is one control code, so both bytes go for one substitute.
int Utf8nToU2nSwNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                          const int *subst, int *count) {
  return FromUtf8<kU2, true, R::kNoCCSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
