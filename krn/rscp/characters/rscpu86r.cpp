// UTF-16 to and from UTF-8, machine byte order.
#include "krn/rscp/characters/rscpuimp.h"

using namespace rscpu;

namespace {
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpu86r.cpp#1 $ ZOR");
}

// A lone half stops the pass with *src on it, after everything before it has been written.
int Utf16nToUtf8n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kUtf16, false, W::kPlain>(kWhat, src, srcEnd, dst, dstEnd);
}
int Utf16nToUtf8nNoCC(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kUtf16, false, W::kNoCC>(kWhat, src, srcEnd, dst, dstEnd);
}
// A lone half inside the text is written as its own three bytes, 0xD800 as ED A0 80. A high half
// as the last unit still ends the pass with RSCPEUNIQ, since its partner may be in the next piece
// of source.
int Utf16nToUtf8nGD(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd) {
  return ToUtf8<kUtf16, false, W::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
int Utf8nToUtf16nGD(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd) {
  return FromUtf8<kUtf16, false, R::kGD>(kWhat, src, srcEnd, dst, dstEnd);
}
// F4 90 80 80 decodes to 0x110000, above the UTF-16 range, and all four bytes go for one
// substitute.
int Utf8nToUtf16nSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                       const int *subst, int *count) {
  return FromUtf8<kUtf16, false, R::kSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
int Utf8nToUtf16nNoCCSubst(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                           const int *subst, int *count) {
  return FromUtf8<kUtf16, false, R::kNoCCSubst>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}

// The two forms that never refuse live with the machine-order members only.
int Utf16nToUtf8nSubst(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst, rscpU8 *dstEnd,
                       int subst) {
  // Six UTF-8 bytes carry 31 bits, so a negative value must be replaced before it reaches PutUtf8.
  // Any other value is taken as a code point: 0x1F600 needs four bytes of room for each lone half.
  uint32_t sv = subst < 0 ? rscpReplacementCharacter : static_cast<uint32_t>(subst);
  return ToUtf8<kUtf16, false, W::kSubst>(kWhat, src, srcEnd, dst, dstEnd, sv);
}
int Utf16nToUtf8nSubstAll(const rscpU16 **src, const rscpU16 *srcEnd, rscpU8 **dst,
                          rscpU8 *dstEnd) {
  // With no substitute passed, the default argument of ToUtf8 applies, and each lone half becomes
  // EF BF BD.
  return ToUtf8<kUtf16, false, W::kSubst>(kWhat, src, srcEnd, dst, dstEnd);
}
int Utf8nToUtf16nSubstAll(const rscpU8 **src, const rscpU8 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd,
                          const int *subst, int *count) {
  // A result of 0 does not prove that the source was used up: 41 E2 82 gives 0x41 and 0xFFFD and
  // leaves *src on the 82. A full destination still returns the overflow result.
  return FromUtf8<kUtf16, false, R::kSubstAll>(kWhat, src, srcEnd, dst, dstEnd, subst, count);
}
