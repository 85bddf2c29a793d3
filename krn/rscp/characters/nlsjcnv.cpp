// Japanese double-byte arithmetic and the string converters built on it.
#include "krn/rscp/characters/nlsjcnv.h"

#include <cstring>
#include <vector>

namespace {

constexpr nlsByte kEsc = 0x1B;

// The two lead ranges leave out 0xA1 to 0xDF, the half-width katakana, so one byte can't be both a
// lead and a katakana. The level-1 set below has only the first range.
bool IsLead(nlsByte b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }
bool IsLeadL1(nlsByte b) { return b >= 0x81 && b <= 0x9F; }
// 0x7F is no trail byte; Trail and JisToSjis both step over that gap.
bool IsTrail(nlsByte b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool IsKana(nlsByte b) { return b >= 0xA1 && b <= 0xDF; }
bool IsEucTrail(nlsByte b) { return b >= 0xA1 && b <= 0xFE; }

// Folds the two halves of a Shift_JIS trail range onto 0x21 to 0x7E: 0x40 and 0x9F both give 0x21,
// 0x7E gives 0x5F and 0x80 gives 0x60. Which half it was is lost here, so the callers work it into
// the first byte.
nlsByte Trail(nlsByte s2) {
  if (s2 > 0x9E) return static_cast<nlsByte>(s2 - 0x7E);
  if (s2 >= 0x80) return static_cast<nlsByte>(s2 - 0x20);
  return static_cast<nlsByte>(s2 - 0x1F);
}

// Two JIS rows share one lead byte: the odd row takes trails up to 0x9E, the even row those from
// 0x9F. 30 21 is even: (0x31 >> 1) + 0x70 = 0x88 and 0x21 + 0x7E = 0x9F. From row 0x5F on, the
// full set adds 0xB0 instead, so the lead jumps from 0x9F to 0xE0, over the katakana.
void JisToSjis(nlsByte *b1, nlsByte *b2, bool level1) {
  nlsByte j1 = *b1, j2 = *b2;
  *b1 = static_cast<nlsByte>(((j1 + 1) >> 1) + (level1 || j1 < 0x5F ? 0x70 : 0xB0));
  if ((j1 & 1) == 0)
    *b2 = static_cast<nlsByte>(j2 + 0x7E);
  else
    *b2 = static_cast<nlsByte>(j2 < 0x60 ? j2 + 0x1F : j2 + 0x20);
}

// A Shift_JIS double-byte character at src[i] of the full or level-1 set.
bool SjisPairAt(const nlsByte *src, int i, int n, bool level1) {
  // The length test stands before the read of src[i + 1]; a lead byte at the very end is therefore
  // no pair and is treated as a single byte.
  return (level1 ? IsLeadL1(src[i]) : IsLead(src[i])) && i + 1 < n && IsTrail(src[i + 1]);
}

// 0x8E, the prefix of a half-width katakana, is below this range, so callers test for it
// separately once this has failed.
bool EucPairAt(const nlsByte *src, int i, int n) {
  return src[i] > 0xA0 && i + 1 < n && IsEucTrail(src[i + 1]);
}

// A sequence cut off by the end of the input does not match; its escape byte is then handled like
// other control bytes.
bool Shift(const nlsByte *src, int i, int n, nlsByte c1, nlsByte c2) {
  return src[i] == kEsc && i + 2 < n && src[i + 1] == c1 && src[i + 2] == c2;
}

// JIS to EUC-JP or Shift_JIS (to: 'E', 'S', '1').
int FromJis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen, char to) {
  // *dstLen comes in as the room in dst and goes out as the bytes written. Here it is set even
  // with RSCPETOOLONG, so the caller can use the part that was converted.
  int n = *srcLen, cap = *dstLen, i = 0, o = 0;
  bool dbl = false;
  while (i < n && o < cap) {
    if (Shift(src, i, n, '$', 'B')) {
      dbl = true;
      i += 3;
      continue;
    }
    if (Shift(src, i, n, '(', 'J') || Shift(src, i, n, '(', 'B')) {
      dbl = false;
      i += 3;
      continue;
    }
    nlsByte b = src[i];
    // A control byte inside a double-byte run is copied alone and leaves dbl set, so the pairs
    // after it stay aligned. The second test keeps src[i + 1] below inside the input.
    if (b < 0x20 || (dbl && i + 1 == n)) {
      dst[o++] = b;
      ++i;
    } else if (dbl) {
      // Leaves i on the unread pair, so no half character is written and the return below reports
      // RSCPETOOLONG.
      if (cap - o < 2) break;
      nlsByte b1 = b, b2 = src[i + 1];
      if (to == 'E')
        nls_jis_euc(&b1, &b2);
      else
        JisToSjis(&b1, &b2, to == '1');
      dst[o++] = b1;
      dst[o++] = b2;
      // EUC-JP needs the 0x8E prefix before a half-width katakana; in Shift_JIS the byte stands by
      // itself and takes the last branch.
      i += 2;
    } else if (to == 'E' && IsKana(b)) {
      if (cap - o < 2) break;
      dst[o++] = 0x8E;
      dst[o++] = b;
      ++i;
    } else {
      dst[o++] = b;
      ++i;
    }
  }
  *dstLen = o;
  return i < n ? RSCPETOOLONG : 0;
}

int EucToSjis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen, bool level1) {
  int n = *srcLen, cap = *dstLen, i = 0, o = 0;
  while (i < n && o < cap) {
    if (EucPairAt(src, i, n)) {
      // Unlike FromJis, this return leaves *dstLen at the caller's value.
      if (cap - o < 2) return RSCPETOOLONG;
      nlsByte b1 = src[i], b2 = src[i + 1];
      if (level1)
        nls_euc_sjisl1(&b1, &b2);
      else
        nls_euc_sjis(&b1, &b2);
      dst[o++] = b1;
      dst[o++] = b2;
      i += 2;
    } else if (src[i] == 0x8E && i + 1 < n && IsEucTrail(src[i + 1])) {
      // The level-1 set has no half-width katakana.
      dst[o++] = level1 ? nlsByte{0x23} : src[i + 1];
      i += 2;
    } else {
      dst[o++] = src[i++];
    }
  }
  *dstLen = o;
  return 0;
}

// One printer form: its shifts, the state at the start and whether a run
// of double bytes needs the single shift after it.
struct Printer {
  const char *toDouble;
  const char *toSingle;
  int start;  // 0 none, 1 single
  // True: no shifts are written, a 0x00 goes before each single byte instead, and the state never
  // changes.
  bool nec;
};

// Start state 0 matches neither mode, so the first character gets a shift even when it is
// single-byte: "A" becomes 1B 28 4A 41.
const Printer kJisForm{"\x1B$B", "\x1B(J", 0, false};
const Printer kEscpForm{"\x1C&", "\x1C.", 1, false};
// The literals are split because a hex escape takes in all hex digits that follow: unsplit, the
// digit 1 or 0 would become part of the \x1D escape.
const Printer kMacroForm{
    "\x1D"
    "1;1smM",
    "\x1D"
    "0;1smM",
    1, false};
const Printer kNecForm{"", "", 0, true};

int PrinterStream(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen,
                  const Printer &form, bool level1) {
  int n = *srcLen, cap = *dstLen, i = 0, o = 0, rc = 0;
  int state = form.start;  // 2: inside a double-byte run
  int dblShift = static_cast<int>(std::strlen(form.toDouble));
  int sglShift = static_cast<int>(std::strlen(form.toSingle));
  if (cap <= 0) {
    if (form.nec) *dstLen = 0;
    return RSCPETOOLONG;
  }
  while (i < n) {
    if (o >= cap && state != 2) break;
    // The full-set NEC form takes every byte above 0x7F except the katakana as a lead and does not
    // look at the trail byte; the other cases need a valid pair.
    bool dbl = form.nec && !level1 ? (src[i] >= 0x80 && src[i] <= 0xA0) || src[i] >= 0xE0
                                   : SjisPairAt(src, i, n, level1);
    // Only the broad NEC test can get here without a second byte; this keeps the read of src[i +
    // 1] in bounds.
    if (dbl && i + 1 == n) dbl = false;  // a lead byte with nothing after it
    if (dbl) {
      int shift = state != 2 ? dblShift : 0;
      // Shift and character are checked together, so a shift is never written without the
      // character it announces.
      if (cap - o < shift + 2) {
        rc = RSCPETOOLONG;
        break;
      }
      std::memcpy(dst + o, form.toDouble, shift);
      o += shift;
      nlsByte b1 = src[i], b2 = src[i + 1];
      if (level1)
        nls_sjisl1_jis(&b1, &b2);
      else
        nls_sjis_jis(&b1, &b2);
      dst[o++] = b1;
      dst[o++] = b2;
      if (!form.nec) state = 2;
      i += 2;
    } else {
      int shift = form.nec ? 1 : state != 1 ? sglShift : 0;
      if (cap - o < shift + 1) {
        rc = RSCPETOOLONG;
        break;
      }
      if (form.nec)
        dst[o] = 0x00;
      else
        std::memcpy(dst + o, form.toSingle, shift);
      o += shift;
      dst[o++] = src[i++];
      if (!form.nec) state = 1;
    }
  }
  // Text that ends in a double-byte run is closed with the single shift. With kJisForm, 88 9F
  // becomes 1B 24 42 30 21 1B 28 4A, eight bytes for two.
  if (rc == 0 && state == 2) {
    if (cap - o < sglShift) {
      rc = RSCPETOOLONG;
    } else {
      std::memcpy(dst + o, form.toSingle, sglShift);
      o += sglShift;
    }
  }
  // After an error only the NEC form reports the part written; the others leave *dstLen untouched.
  if (rc == 0 || form.nec) *dstLen = o;
  return rc;
}

// Compares exactly four characters, so cp needs no terminator. Every code page not named here gets
// the NEC form.
const Printer &FormFor(const ZOR_UC cp[4]) {
  auto is = [&](const char *name) {
    for (int k = 0; k < 4; ++k)
      if (cp[k] != static_cast<ZOR_UC>(name[k])) return false;
    return true;
  };
  if (is("8200")) return kJisForm;
  if (is("8210")) return kEscpForm;
  if (is("8211")) return kMacroForm;
  return kNecForm;
}

}  // namespace

// The inverse of JisToSjis. A trail below 0x9F means the odd row, hence the 1 taken off: 88 9F
// gives 0x110 - 0x60 - 0x80 = 0x30 and 0x21. For leads from 0xE0 the cast drops the carry: E0 40
// gives 0x15F, stored as 0x5F.
void nls_sjis_jis(nlsByte *b1, nlsByte *b2) {
  nlsByte s1 = *b1, s2 = *b2;
  *b1 = static_cast<nlsByte>(2 * s1 - 0x60 - (s1 < 0xA0 ? 0x80 : 0) - (s2 < 0x9F ? 1 : 0));
  *b2 = Trail(s2);
}

// Same result as the full set for leads below 0xA0, since adding 0x20 equals subtracting 0xE0 in
// one byte.
void nls_sjisl1_jis(nlsByte *b1, nlsByte *b2) {
  nlsByte s1 = *b1, s2 = *b2;
  *b1 = static_cast<nlsByte>(2 * s1 + 0x20 - (s2 < 0x9F ? 1 : 0));
  *b2 = Trail(s2);
}

void nls_sjis_euc(nlsByte *b1, nlsByte *b2) {
  nls_sjis_jis(b1, b2);
  nls_jis_euc(b1, b2);
}

void nls_sjisl1_euc(nlsByte *b1, nlsByte *b2) {
  nls_sjisl1_jis(b1, b2);
  nls_jis_euc(b1, b2);
}

void nls_jis_sjis(nlsByte *b1, nlsByte *b2) { JisToSjis(b1, b2, false); }
void nls_jis_sjisl1(nlsByte *b1, nlsByte *b2) { JisToSjis(b1, b2, true); }

void nls_euc_sjis(nlsByte *b1, nlsByte *b2) {
  nls_euc_jis(b1, b2);
  JisToSjis(b1, b2, false);
}

void nls_euc_sjisl1(nlsByte *b1, nlsByte *b2) {
  nls_euc_jis(b1, b2);
  JisToSjis(b1, b2, true);
}

void nls_jis_euc(nlsByte *b1, nlsByte *b2) {
  *b1 = static_cast<nlsByte>(*b1 + 0x80);
  *b2 = static_cast<nlsByte>(*b2 + 0x80);
}

// Adding 0x80 twice wraps round to the same byte, so one function serves both directions.
void nls_euc_jis(nlsByte *b1, nlsByte *b2) { nls_jis_euc(b1, b2); }

// Returns 0 when the byte given could start a two-byte character but its second byte is not there
// yet. A start byte with an invalid second byte counts as 1, so a caller can step over it.
int nls_euc_lg(const nlsByte *str, int len) {
  if (len <= 0) return 0;
  if (str[0] <= 0xA0 && str[0] != 0x8E) return 1;
  if (len < 2) return 0;
  return IsEucTrail(str[1]) ? 2 : 1;
}

int nls_jis_lg(const nlsByte *str, int len) {
  if (len <= 0) return 0;
  if (str[0] > 0x1F) return 1;
  if (len < 3) return 0;
  if (str[1] == '(' && str[2] == 'J') return 3;
  if (str[1] != '$' || str[2] != 'B') return 0;
  // A double-byte run counts as one unit up to and including its ESC ( J: 1B 24 42 30 21 1B 28 4A
  // gives 8. Without that end the whole length is returned.
  int i = 3;
  while (i < len) {
    if (str[i] > 0x1F) {
      i += 2;
    } else if (i + 1 < len && str[i + 1] == '$') {
      i += 3;
    } else if (i + 1 < len && str[i + 1] == '(') {
      if (i + 2 < len && str[i + 2] == 'J') return i + 3;
      i += 3;
    } else {
      i += 2;
    }
  }
  return len;
}

int nls_str_jis_euc(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return FromJis(dst, dstLen, src, srcLen, 'E');
}

int nls_str_jis_sjis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return FromJis(dst, dstLen, src, srcLen, 'S');
}

int nls_str_jis_sjisl1(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return FromJis(dst, dstLen, src, srcLen, '1');
}

int nls_str_euc_jis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  static const nlsByte kToDouble[3] = {kEsc, '$', 'B'}, kToSingle[3] = {kEsc, '(', 'J'};
  int n = *srcLen, cap = *dstLen, i = 0, o = 0;
  int state = 0;  // 0 none, 1 single, 2 double
  while (i < n) {
    if (o >= cap && state != 2) break;
    bool dbl = EucPairAt(src, i, n);
    bool kana = !dbl && src[i] == 0x8E && i + 1 < n && IsEucTrail(src[i + 1]);
    int want = dbl ? 2 : 1;
    // A shift is due only when the mode changes; state 0 differs from both modes, so the first
    // character always gets one.
    int shift = (dbl ? state != 2 : state != 1) ? 3 : 0;
    if (cap - o < shift + want) return RSCPETOOLONG;
    if (shift != 0) std::memcpy(dst + o, dbl ? kToDouble : kToSingle, 3);
    o += shift;
    if (dbl) {
      dst[o++] = static_cast<nlsByte>(src[i] - 0x80);
      dst[o++] = static_cast<nlsByte>(src[i + 1] - 0x80);
      i += 2;
    } else {
      // A half-width katakana loses its 0x8E and goes out as one byte in single mode.
      dst[o++] = src[kana ? i + 1 : i];
      i += kana ? 2 : 1;
    }
    state = dbl ? 2 : 1;
  }
  if (state == 2) {
    if (cap - o < 3) return RSCPETOOLONG;
    std::memcpy(dst + o, kToSingle, 3);
    o += 3;
  }
  *dstLen = o;
  return 0;
}

int nls_str_euc_sjis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return EucToSjis(dst, dstLen, src, srcLen, false);
}

int nls_str_euc_sjisl1(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return EucToSjis(dst, dstLen, src, srcLen, true);
}

int nls_str_sjis_euc(nlsByte *dst, int *dstLen, const nlsByte *src, int *srcLen) {
  int n = *srcLen, cap = *dstLen, i = 0, o = 0;
  if (cap <= 0) return RSCPETOOLONG;
  // Converting in place grows the text: read from a copy of all of it.
  std::vector<nlsByte> aside;
  // Any overlap leads to the copy, not just equal pointers. The vector lives until the return, so
  // src stays valid.
  if (n > 0 && dst < src + n && src < dst + cap) {
    aside.assign(src, src + n);
    src = aside.data();
  }
  // With two bytes of input, a katakana sets *srcLen to 1: B1 B2 into a two-byte buffer gives 8E
  // B1, one byte used. The loop runs on its own copy n and is not affected.
  bool oneKana = n == 2;
  while (i < n && o < cap) {
    if (SjisPairAt(src, i, n, false)) {
      if (cap - o < 2) return RSCPETOOLONG;
      nlsByte b1 = src[i], b2 = src[i + 1];
      nls_sjis_euc(&b1, &b2);
      dst[o++] = b1;
      dst[o++] = b2;
      i += 2;
    } else if (IsKana(src[i])) {
      if (cap - o < 2) return RSCPETOOLONG;
      dst[o++] = 0x8E;
      dst[o++] = src[i++];
      if (oneKana) *srcLen = 1;
    } else {
      dst[o++] = src[i++];
    }
  }
  *dstLen = o;
  return 0;
}

int nls_str_o_sjisl1_euc(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  int n = *srcLen, cap = *dstLen, i = 0, o = 0, rc = 0;
  if (cap <= 0) return RSCPETOOLONG;
  while (i < n && o < cap) {
    // Only double-byte characters are accepted. The first other byte ends the conversion with
    // RSCPENOCONV, and *dstLen then covers the pairs before it.
    if (!SjisPairAt(src, i, n, true)) {
      rc = RSCPENOCONV;
      break;
    }
    if (cap - o < 2) return RSCPETOOLONG;
    nlsByte b1 = src[i], b2 = src[i + 1];
    nls_sjisl1_euc(&b1, &b2);
    dst[o++] = b1;
    dst[o++] = b2;
    i += 2;
  }
  *dstLen = o;
  return rc;
}

int nls_str_sjis_jis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kJisForm, false);
}
int nls_str_sjisl1_jis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kJisForm, true);
}
int nls_str_sjis_escp(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kEscpForm, false);
}
int nls_str_sjisl1_escp(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kEscpForm, true);
}
int nls_str_sjis_escp_macro(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kMacroForm, false);
}
int nls_str_sjisl1_escp_macro(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kMacroForm, true);
}
// Each character takes two bytes of output, "A" becoming 00 41, so dst needs up to twice the
// source length.
int nls_str_sjis_NEC(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kNecForm, false);
}
int nls_str_sjisl1_NEC(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, kNecForm, true);
}

int nls_str_sjis_some_jis(const ZOR_UC targetCp[4], nlsByte *dst, int *dstLen, const nlsByte *src,
                          const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, FormFor(targetCp), false);
}

int nls_str_sjisl1_some_jis(const ZOR_UC targetCp[4], nlsByte *dst, int *dstLen, const nlsByte *src,
                            const int *srcLen) {
  return PrinterStream(dst, dstLen, src, srcLen, FormFor(targetCp), true);
}
