// UCS-4 to and from UTF-16, machine byte order.
#include "krn/rscp/characters/rscpuimp.h"

using namespace rscpu;

namespace {
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpu46r.cpp#1 $ ZOR");
}

int U4nToUtf16n(const rscpU32 **src, const rscpU32 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd) {
  const rscpU32 *s = *src;
  rscpU16 *d = *dst;
  int rc = 0;
  // A refusal leaves by break, which skips ++s, so *src stays on the value that was not written.
  for (; s < srcEnd; ++s) {
    rscpU32 v = *s;
    if (v > kMaximumUCS2 && v <= kMaximumUTF16) {
      // Room for both halves is tested before either is stored, so a full destination never ends
      // in a lone high half. For 0x1F600 the offset is 0xF600, giving 0xD83D and 0xDE00.
      if (dstEnd - d < 2) {
        rc = Report(kWhat, RSCPETOOLONG, 2, __LINE__, kOverflow);
        break;
      }
      *d++ = static_cast<rscpU16>(0xD800 + ((v - 0x10000) >> 10));
      *d++ = static_cast<rscpU16>(0xDC00 + ((v - 0x10000) & 0x3FF));
      continue;
    }
    if (d >= dstEnd) {
      rc = Report(kWhat, RSCPETOOLONG, 1, __LINE__, kOverflow);
      break;
    }
    // Bit 31 included: UTF-16 has no form for anything above its range.
    *d++ = static_cast<rscpU16>(v > kMaximumUTF16 ? rscpReplacementCharacter : v);
  }
  *src = s;
  *dst = d;
  return rc;
}

int Utf16nToU4n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU32 **dst, rscpU32 *dstEnd) {
  const rscpU16 *s = *src;
  rscpU32 *d = *dst;
  int rc = 0;
  while (s < srcEnd) {
    rscpU32 v = *s;
    int units = 1;
    if (IsHigh(v)) {
      // This test must come before s[1] is read, or the read would pass the source end.
      if (s + 1 == srcEnd) {
        rc = Report(kWhat, RSCPEUNIQ, 3, __LINE__, cU("half surrogate at end"));
        break;
      }
      // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If no low half follows,
      // units stays 1 and the next unit is read on its own.
      if (IsLow(s[1])) {
        v = 0x10000 + ((v - 0xD800) << 10) + (s[1] - 0xDC00u);
        units = 2;
      }
    }
    if (d >= dstEnd) {
      rc = Report(kWhat, RSCPETOOLONG, 4, __LINE__, kOverflow);
      break;
    }
    *d++ = v;
    s += units;
  }
  *src = s;
  *dst = d;
  return rc;
}
