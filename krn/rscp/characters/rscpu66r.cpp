// UTF-16 to UTF-16 with a check of the surrogate pairs.
#include "krn/rscp/characters/rscpuimp.h"

using namespace rscpu;

namespace {
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpu66r.cpp#1 $ ZOR");
}

int Utf16nToUtf16n(const rscpU16 **src, const rscpU16 *srcEnd, rscpU16 **dst, rscpU16 *dstEnd) {
  const rscpU16 *s = *src;
  rscpU16 *d = *dst;
  int rc = 0;
  while (s < srcEnd) {
    rscpU16 u = *s;
    // The bounds test must stand before IsLow(s[1]), which would otherwise read past srcEnd.
    if (IsHigh(u) && s + 1 < srcEnd && IsLow(s[1])) {
      if (dstEnd - d < 2) {
        rc = Report(kWhat, RSCPETOOLONG, 8, __LINE__, kOverflow);
        break;
      }
      *d++ = u;
      *d++ = s[1];
      s += 2;
      continue;
    }
    // Room is tested before the lone half is judged, so a half that does not fit is not reported
    // as repaired, and the overflow result replaces any earlier one in rc.
    if (d >= dstEnd) {
      rc = Report(kWhat, RSCPETOOLONG, 8, __LINE__, kOverflow);
      break;
    }
    // A lone half is repaired and reported, and the copy goes on.
    if (IsHigh(u) && s + 1 == srcEnd)
      rc = Report(kWhat, RSCPEUNIQ, 6, __LINE__, cU("Half surrogate at end"));
    else if (IsHigh(u))
      rc = Report(kWhat, RSCPENOCONV, 5, __LINE__, cU("Half surrogate in middle"));
    else if (IsLow(u))
      rc = Report(kWhat, RSCPENOCONV, 7, __LINE__, cU("Half low surrogate in middle"));
    *d++ = IsHigh(u) || IsLow(u) ? rscpU16{0x23} : u;
    // One unit is consumed even after a high half, so 0xD800 0xD800 0xDC00 gives 0x23 and then the
    // intact pair.
    ++s;
  }
  *src = s;
  *dst = d;
  // Later good units do not reset rc: 0xDC00 0x0041 is copied to the end as 0x23 0x41 and still
  // returns the hook's result for the first unit.
  return rc;
}
