// Character lengths by NLS major kind.
#include "krn/rscp/characters/rscplen.h"

#include "krn/rscp/characters/nlsjcnv.h"
#include "krn/rscp/repository/rscpf5if.h"
#include "krn/rscp/core/rscpfam.h"
#include "krn/rscp/core/rscpnm.h"

namespace {

// Shift-JIS level 1 inside the blended kinds.
int Level1(unsigned b0, unsigned b1) {
  // The second byte leaves out 0x7F and anything above 0xFC; a pair that fails counts as a single
  // byte.
  return b0 >= 0x81 && b0 <= 0x9F && ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFC)) ? 2
                                                                                                : 1;
}

// Kinds 4, 5, 7 and 39 (and 29 and 6 beyond their first byte).
int BigFive(unsigned b0, unsigned b1) { return b0 <= 0x80 ? 1 : b1 >= 0x40 ? 2 : 1; }

// Judges the lead byte alone: continuation bytes, FE and FF give 0, and the five- and six-byte
// forms are accepted.
int Utf8(unsigned b0) {
  if (b0 < 0x80) return 1;
  if (b0 < 0xC0) return 0;
  if (b0 < 0xE0) return 2;
  if (b0 < 0xF0) return 3;
  if (b0 < 0xF8) return 4;
  if (b0 < 0xFC) return 5;
  if (b0 < 0xFE) return 6;
  return 0;
}

// UTF-16 with the icon (x FD, 6 bytes) and frame (x FC, 4 bytes)
// introducers; hi/lo say which of a unit's bytes is the high one.
int Utf16(const unsigned char *s, int n, int hi, int lo) {
  // An index beyond the text yields -1, which equals no byte value, so a cut sequence fails the
  // introducer tests without being read past its end.
  auto at = [&](int i) { return i < n ? static_cast<int>(s[i]) : -1; };
  int h = at(hi);
  if (h >= 0xD8 && h <= 0xDB) return 4;
  if (h >= 0xDC && h <= 0xDF) return 0;
  // An icon needs zero high bytes in both id units. F8 FD 00 41 00 31 big-endian gives 6, but the
  // first four bytes alone give 2.
  if (h == 0xF8 && at(lo) == 0xFD && at(2 + hi) == 0 && at(4 + hi) == 0) return 6;
  if (h == 0xF8 && at(lo) == 0xFC && (at(2 + hi) == 0x25 || at(2 + hi) == 0x26)) return 4;
  return 2;
}

}  // namespace

// With only one byte at hand, most double-byte kinds answer from the lead byte, so the result may
// exceed n and tells the caller that more bytes are needed. With two bytes the second is checked
// as well, and a bad pair gives 1 so that scanning moves on by one byte.
int rscpFastLengthOf1stChar(const unsigned char *s, int n, int kind) {
  if (n <= 0) return 0;
  unsigned b0 = s[0];
  bool two = n >= 2;
  unsigned b1 = two ? s[1] : 0;
  switch (kind) {
    case NLS_EUC: return nls_euc_lg(s, n);
    case NLS_JIS: return nls_jis_lg(s, n);
    case NLS_shiftJIS: {
      bool lead = (b0 >= 0x81 && b0 <= 0x9F) || b0 >= 0xE0;
      if (!two) return lead ? 2 : 1;
      return lead && ((b1 >= 0x40 && b1 <= 0x7E) || b1 >= 0x80) ? 2 : 1;
    }
    case NLS_tradiCh:
    case NLS_GBK_Ch:
    case NLS_HK_PUA_Ch:
    case NLS_AsianUni:
      if (!two) return b0 > 0x80 ? 2 : 1;
      return BigFive(b0, b1);
    case NLS_corea:
      if (!two) return b0 >= 0xA0 ? 2 : 1;
      return BigFive(b0, b1);
    // Fixed-width kinds return their unit size whatever the bytes are, even if n is smaller.
    case NLS_UCS_2h:
    case NLS_UCS_2l:
    case NLS_ZOR16: return 2;
    case NLS_UCS_4h:
    case NLS_UCS_4l: return 4;
    case NLS_UTF_8: return Utf8(b0);
    case NLS_UTF_16h: return Utf16(s, n, 0, 1);
    case NLS_UTF_16l: return Utf16(s, n, 1, 0);
    case NLS_GOF_A: return b0 == '#' ? 4 : b0 == '@' ? 5 : b0 == '^' ? 6 : 1;
    case NLS_GOF_E: return b0 == 0x7B ? 4 : b0 == 0xB5 ? 5 : b0 == 0x5F ? 6 : 1;
    case NLS_2312_80_Ch:
      if (!two) return b0 > 0xA0 ? 2 : 1;
      return b0 > 0xA0 && b1 > 0xA0 ? 2 : 1;
    case NLS_18030_Ch: {
      if (!two) return b0 > 0x80 ? 2 : 1;
      bool lead = b0 >= 0x81 && b0 <= 0xFE;
      // A digit as second byte marks a four-byte character. 81 30 81 30 gives 4, and 81 30 alone
      // gives 4 as a presumption; 81 30 41 42 fails the later test and falls to BigFive, where
      // 0x30 is below 0x40 and gives 1.
      if (lead && b1 >= '0' && b1 <= '9') {
        if (n < 4) return 4;
        unsigned b2 = s[2], b3 = s[3];
        if (b2 >= 0x81 && b2 <= 0xFE && b3 >= '0' && b3 <= '9') return 4;
      }
      return BigFive(b0, b1);
    }
    case NLS_shiftJIS_L1:
      if (!two) return b0 >= 0x81 && b0 <= 0x9F ? 2 : 1;
      return Level1(b0, b1);
    case NLS_tradiCh_sJIS_L1:
      if (!two) return b0 >= 0x81 ? 2 : 1;
      // The Chinese lead range is tested first; leads from 0x81 to 0x9F are left to the stricter
      // Level1 test.
      return b0 >= 0xA0 && b1 >= 0x40 ? 2 : Level1(b0, b1);
    case NLS_simplCh_sJIS_L1:
      if (!two) return b0 > 0xA0 || (b0 >= 0x81 && b0 <= 0x9F) ? 2 : 1;
      return b0 > 0xA0 && b1 > 0xA0 ? 2 : Level1(b0, b1);
    case NLS_corea_sJIS_L1:
      if (!two) return b0 >= 0x81 ? 2 : 1;
      return b0 > 0x80 && b1 >= 0x40 ? 2 : Level1(b0, b1);
    default: return 0;
  }
}

int NLS_max_length_of_char(int kind) {
  const rscpFamilyRow *r = rscpFamilyOf(kind);
  return r != nullptr ? r->maxLen : 0;
}

int rscpLCreate(rscpL_t *obj, const ZOR_UC cp[4]) {
  obj->cp = 0;
  // Packs the low bytes first to last: "8200" becomes 0x38323030.
  for (int i = 0; i < 4; ++i) obj->cp = obj->cp << 8 | (static_cast<uint32_t>(cp[i]) & 0xFF);
  obj->kind = rscpF5__nls_major(cp);
  // On failure the object still holds the code page and the negative kind.
  return obj->kind < 0 ? RSCPENOCONV : 0;
}

// Only the code page is reset, to "0000" in packed form; the kind stays as it was.
void rscpLFinish(rscpL_t *obj) { obj->cp = 0x30303030; }

uint32_t rscpLGetCpUnsafe(const rscpL_t *obj) { return obj->cp; }

int rscpLMaxLen(const rscpL_t *obj) {
  int n = NLS_max_length_of_char(obj->kind);
  return n != 0 ? n : 1;
}

// Raising 0 to 1 lets a scanning loop pass bytes that start no character. It also gives 1 for n <=
// 0, so the caller has to test for the end of the text itself.
int rscpLLen(const rscpL_t *obj, const unsigned char *str, int n) {
  int len = rscpFastLengthOf1stChar(str, n, obj->kind);
  return len != 0 ? len : 1;
}
