// East Asian multi-byte and ISO-2022 conversion methods.
//
// mbconv_tab rewrites double-byte characters straight from one East Asian
// encoding into another where both allow it (a copy, a text form, or the
// Japanese arithmetic of nlsjcnv.h) and sends every other character through
// the table walk; mbget_tab measures each character first and converts
// double-byte characters through their ZOR character numbers; mbs16_tab reads
// 16-bit ZOR numbers; 2022_tab walks an ISO-2022 input from the table of
// the group its escape sequences selected. Everything a method cannot
// handle itself goes to the frame's helpers (rscpcv.h), which own the
// output-full, broken-input and unconvertible-character rules.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "krn/rscp/characters/nlsjcnv.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/engine/rscpcvm.h"
#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/characters/rscplen.h"
#include "krn/rscp/core/rscpnm.h"
#include "zoruc.h"

extern std::atomic<int32_t> h_mbc_copy;

namespace {

bool In(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }
bool SjisLead(unsigned b) { return In(b, 0x81, 0x9F) || b >= 0xE0; }
bool SjisTrail(unsigned b) { return In(b, 0x40, 0x7E) || b >= 0x80; }
bool L1Lead(unsigned b) { return In(b, 0x81, 0x9F); }
bool L1Trail(unsigned b) { return In(b, 0x40, 0x7E) || In(b, 0x80, 0xFC); }
bool L1Pair(unsigned b0, unsigned b1) { return L1Lead(b0) && L1Trail(b1); }
// The pairs the Japanese string converters themselves take for Shift-JIS
// double bytes; a wider lead (0xF0-0xFF, the user-defined rows) would pass
// them unconverted into an EUC or JIS text.
bool ConvSjisPair(unsigned b0, unsigned b1) {
  return (In(b0, 0x81, 0x9F) || In(b0, 0xE0, 0xEF)) && L1Trail(b1);
}

bool IsLevel1Kind(int k) {
  return k == NLS_shiftJIS_L1 || k == NLS_tradiCh_sJIS_L1 || k == NLS_simplCh_sJIS_L1 ||
         k == NLS_corea_sJIS_L1;
}
bool IsGof(int k) { return k == NLS_GOF_A || k == NLS_GOF_E; }

ZOR_RAW Introducer(int kind) { return kind == NLS_GOF_E ? 0x5F : 0x5E; }

// ------------------------------------------------------------- GOF texts

struct GofLetter {
  char ascii;
  ZOR_RAW ebcdic;
  int bytes;  // bytes that follow as two hex digits each
  int kind;   // the output kind whose bytes they are
};
constexpr GofLetter kGofLetters[] = {
    {'J', 0xD1, 2, NLS_shiftJIS}, {'M', 0xD4, 2, NLS_tradiCh},   {'C', 0xC3, 2, NLS_GBK_Ch},
    {'K', 0xD2, 2, NLS_corea},    {'H', 0xC8, 2, NLS_HK_PUA_Ch}, {'E', 0xC5, 2, NLS_EUC},
    {'e', 0x85, 3, NLS_EUC},      {'j', 0x91, 2, NLS_JIS},       {'k', 0x92, 1, NLS_JIS},
    {'s', 0xA2, 2, NLS_JIS},      {'u', 0xA4, 2, NLS_UCS_2h},    {'U', 0xE4, 4, NLS_UCS_4h},
};

const GofLetter *LetterOf(int kind, ZOR_RAW b) {
  for (const GofLetter &l : kGofLetters)
    if ((kind == NLS_GOF_E ? l.ebcdic : static_cast<ZOR_RAW>(l.ascii)) == b) return &l;
  return nullptr;
}

ZOR_RAW Digit(int kind, int v) {
  if (kind == NLS_GOF_E) return static_cast<ZOR_RAW>(v < 10 ? 0xF0 + v : 0xC1 + v - 10);
  return static_cast<ZOR_RAW>(v < 10 ? '0' + v : 'A' + v - 10);
}

// The value of an upper-case hex digit of the text form, or -1.
int HexValue(int kind, ZOR_RAW b) {
  if (kind == NLS_GOF_E) {
    if (In(b, 0xF0, 0xF9)) return b - 0xF0;
    if (In(b, 0xC1, 0xC6)) return b - 0xC1 + 10;
    return -1;
  }
  if (In(b, '0', '9')) return b - '0';
  if (In(b, 'A', 'F')) return b - 'A' + 10;
  return -1;
}

int DecValue(int kind, ZOR_RAW b) {
  const unsigned zero = kind == NLS_GOF_E ? 0xF0 : '0';
  return In(b, zero, zero + 9) ? b - zero : -1;
}

// The output kind a letter's bytes belong to equals the object's output
// kind (the simplified-Chinese letter serves both Chinese kinds, the
// Hong Kong letter both Hong Kong kinds).
bool SameKind(int letterKind, int out) {
  if (letterKind == out) return true;
  if (letterKind == NLS_GBK_Ch) return out == NLS_2312_80_Ch;
  if (letterKind == NLS_HK_PUA_Ch) return out == NLS_HK_U31_Ch;
  return false;
}

}  // namespace

int rscpcvmGofWrite(int kind, char letter, const ZOR_RAW *bytes, int n, ZOR_RAW *out,
                    const ZOR_RAW *outEnd) {
  const int len = 2 + 2 * n;
  if (outEnd - out < len) return 0;
  const GofLetter *l = LetterOf(NLS_GOF_A, static_cast<ZOR_RAW>(letter));
  out[0] = Introducer(kind);
  out[1] = kind == NLS_GOF_E && l != nullptr ? l->ebcdic : static_cast<ZOR_RAW>(letter);
  for (int i = 0; i < n; ++i) {
    out[2 + 2 * i] = Digit(kind, bytes[i] >> 4);
    out[3 + 2 * i] = Digit(kind, bytes[i] & 0xF);
  }
  return len;
}

// ---------------------------------------------------- double-byte classes

namespace {

// Which row of the mbconv table a character takes.
enum Row {
  kWalk,        // no double-byte character of the kind: the table walk
  kIncomplete,  // a lead (or the text form's introducer) cut by the end
  kSjis,        // Shift-JIS
  kSjisL1,      // Shift-JIS level 1, also the level-1 part of a blended kind
  kEuc,
  kTradi,  // traditional Chinese
  kGbk,
  kGb2312,
  kCorea,
  kHongKong,
  kBlended,  // the Chinese or Korean part of a blended kind
  kGof,      // a six-byte text character
};

// The kind whose rules a ZOR16 input follows, or -1 for the walk.
int RuleKind(const rscpCObj_t *o, const ZOR_RAW *s) {
  if (o->in_major != NLS_ZOR16) return o->in_major;
  if (s[0] < 0x20 || o->active_major == NLS_EUC || o->active_major == NLS_ZOR16) return -1;
  return o->active_major;
}

Row Classify(int kind, const ZOR_RAW *s, long n) {
  const unsigned b0 = s[0], b1 = n >= 2 ? s[1] : 0;
  const bool two = n >= 2;
  switch (kind) {
    case NLS_EUC:
      if (!two) return b0 > 0xA0 || b0 == 0x8E ? kIncomplete : kWalk;
      return (b0 >= 0xA1 || b0 == 0x8E) && In(b1, 0xA1, 0xFE) ? kEuc : kWalk;
    case NLS_shiftJIS:
      if (!two) return SjisLead(b0) ? kIncomplete : kWalk;
      return SjisLead(b0) && SjisTrail(b1) ? kSjis : kWalk;
    case NLS_shiftJIS_L1:
      if (!two) return L1Lead(b0) ? kIncomplete : kWalk;
      return L1Pair(b0, b1) ? kSjisL1 : kWalk;
    case NLS_tradiCh:
    case NLS_GBK_Ch:
    case NLS_HK_PUA_Ch:
    case NLS_HK_U31_Ch:
    case NLS_corea: {
      if (!two) return b0 > (kind == NLS_corea ? 0x9Fu : 0x80u) ? kIncomplete : kWalk;
      if (b0 < 0x81 || b1 < 0x40) return kWalk;
      return kind == NLS_tradiCh  ? kTradi
             : kind == NLS_GBK_Ch ? kGbk
             : kind == NLS_corea  ? kCorea
                                  : kHongKong;
    }
    case NLS_2312_80_Ch:
      if (!two) return b0 > 0xA0 ? kIncomplete : kWalk;
      return b0 >= 0xA1 && b1 >= 0xA1 ? kGb2312 : kWalk;
    case NLS_tradiCh_sJIS_L1:
    case NLS_simplCh_sJIS_L1:
    case NLS_corea_sJIS_L1:
    case NLS_AsianUni: {
      const bool chineseLead = kind == NLS_tradiCh_sJIS_L1   ? b0 >= 0xA0
                               : kind == NLS_simplCh_sJIS_L1 ? b0 >= 0xA1
                                                             : b0 >= 0x81;
      if (!two) return L1Lead(b0) || chineseLead ? kIncomplete : kWalk;
      if (L1Pair(b0, b1)) return kSjisL1;
      const bool trail = kind == NLS_simplCh_sJIS_L1 ? b1 >= 0xA1 : b1 >= 0x40;
      return chineseLead && trail ? kBlended : kWalk;
    }
    case NLS_GOF_A:
    case NLS_GOF_E:
      if (b0 != Introducer(kind)) return kWalk;
      return n < 6 ? kIncomplete : kGof;
    default: return kWalk;
  }
}

// The text-form letter of a blended or AsianUni character, 0 when none.
char BlendedLetter(const rscpCObj_t *o, int kind) {
  int k = kind == NLS_AsianUni ? o->langu_dep_in_major : kind;
  switch (k) {
    case NLS_shiftJIS: return 'J';
    case NLS_tradiCh:
    case NLS_tradiCh_sJIS_L1: return 'M';
    case NLS_GBK_Ch:
    case NLS_2312_80_Ch:
    case NLS_simplCh_sJIS_L1: return 'C';
    case NLS_corea:
    case NLS_corea_sJIS_L1: return 'K';
    case NLS_HK_PUA_Ch: return 'H';
    default: return 0;
  }
}

// The blended kinds copy their Chinese or Korean part to themselves, to
// their single-language kind and to the AsianUni kind.
bool BlendedCopies(int kind, int out) {
  if (out == kind || out == NLS_AsianUni) return true;
  switch (kind) {
    case NLS_tradiCh_sJIS_L1:
      return out == NLS_tradiCh || out == NLS_HK_PUA_Ch || out == NLS_HK_U31_Ch;
    case NLS_simplCh_sJIS_L1: return out == NLS_GBK_Ch || out == NLS_2312_80_Ch;
    case NLS_corea_sJIS_L1: return out == NLS_corea;
    default: return false;
  }
}

// ------------------------------------------------------------ the actions

bool CopyMode(const rscpCvCall *c) {
  return c->obj->use_1_copy != 0 || h_mbc_copy.load(std::memory_order_relaxed) == 1;
}

int LeadCopyOrWalk(rscpCvCall *c) { return CopyMode(c) ? rscpcvCopy(c, 1) : rscpcvWalkOne(c); }
int PairCopyOrWalk(rscpCvCall *c) { return CopyMode(c) ? rscpcvCopy(c, 2) : rscpcvWalkOne(c); }

int Gof(rscpCvCall *c, char letter, int n) {
  const int wrote = rscpcvmGofWrite(c->obj->out_major, letter, c->in, n, c->out, c->outEnd);
  if (wrote == 0) return rscpcvFull(c);
  c->out += wrote;
  c->in += n;
  return RSCPCV_GO;
}

// Recorded only: the character still goes through the walk.
void NotImpl(int location, const ZOR_UC *text, const ZOR_UC *p1) {
  rscpcvError(RSCPENOCONV, location, text, cU("F2K"), p1, cU("... "));
}

int TooLong(rscpCvCall *c, int location) {
  (void)c;
  return rscpcvError(RSCPETOOLONG, location, cU("char code too long"), cU("F42"), nullptr);
}

// A Japanese string converter over the run of characters from c->in that
// take the same row; the caller gives the run's end.
enum Conv { kSjisEuc, kSjisJis, kL1Euc, kL1Jis, kEucJis, kEucSjis };

// Output bytes of the character at s for the converters that write one
// character per input character without shifts.
int PlainWidth(Conv conv, const ZOR_RAW *s) { return conv == kEucSjis && s[0] == 0x8E ? 1 : 2; }

int RunConverter(rscpCvCall *c, Conv conv, const ZOR_RAW *runEnd, int location) {
  const ZOR_RAW *src = c->in;
  const long room = c->outEnd - c->out;
  int srcLen = static_cast<int>(runEnd - src);
  int dstLen = room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(room);
  int rc;
  if (conv == kSjisJis || conv == kL1Jis || conv == kEucJis) {
    // The converter takes its input whole, with the shifts around it, or
    // fails, and only for want of room. A run that does not fit gives as
    // many of its characters as fit, in a run of their own closed by its
    // shift-back: a room smaller than the run moves on.
    const auto jis = [&](int *in, int *out) {
      if (conv == kEucJis) return nls_str_euc_jis(c->out, out, src, in);
      if (conv == kSjisJis) return nls_str_sjis_some_jis(c->obj->outcode, c->out, out, src, in);
      return nls_str_sjisl1_some_jis(c->obj->outcode, c->out, out, src, in);
    };
    int k = std::min(srcLen / 2, dstLen / 2), in = 0, out = 0;
    for (; k >= 1; --k) {
      in = 2 * k;
      out = dstLen;
      if (jis(&in, &out) == 0 && out >= 0 && out <= room) break;
    }
    if (k < 1) return TooLong(c, location);
    ZOR_RAW *const w = c->out;
    const int d = rscpcv2022SetAt(c, w, out);
    if (c->owed && w == c->out0 && d >= 0) {
      // The run the call before left open goes on: its escape stays out.
      const int sl = rscpcv2022Escape(c, d);
      if (d == static_cast<int>(rscpOut2022Last(c->obj)) - 1 && sl <= out) {
        memmove(w, w + sl, static_cast<size_t>(out - sl));
        out -= sl;
      }
      c->owed = false;
    }
    c->out += out;
    c->in = src + 2 * k;
    if (c->in == runEnd) return RSCPCV_GO;
    // A stop inside the run: the restartable mode keeps it open.
    const ZOR_RAW *back = nullptr;
    const int bl = rscpcv2022Back(c, d, &back);
    if (bl > 0 && out >= bl && memcmp(c->out - bl, back, static_cast<size_t>(bl)) == 0) {
      c->jisOpen = c->out - bl;
      c->jisEnd = c->out;
      c->obj->iso2022 = (c->obj->iso2022 & ~(0xFu << 24 | rscpOut2022Open)) |
                        (static_cast<uint32_t>(d + 1) << 24);
    }
    return rscpcvFull(c);
  }
  // One output character per input character: hand over as many as fit,
  // so that the converter's written length tells what it consumed.
  long want = 0;
  const ZOR_RAW *end = src;
  while (end < runEnd && want + PlainWidth(conv, end) <= room) {
    want += PlainWidth(conv, end);
    end += 2;
  }
  if (end == src) return rscpcvFull(c);
  srcLen = static_cast<int>(end - src);
  dstLen = static_cast<int>(want);
  if (conv == kSjisEuc)
    rc = nls_str_sjis_euc(c->out, &dstLen, src, &srcLen);
  else if (conv == kL1Euc)
    rc = nls_str_o_sjisl1_euc(c->out, &dstLen, src, &srcLen);
  else
    rc = nls_str_euc_sjis(c->out, &dstLen, src, &srcLen);
  if (rc != 0 || dstLen != want) return TooLong(c, location);
  c->out += dstLen;
  c->in = end;
  return end == runEnd ? RSCPCV_GO : rscpcvFull(c);
}

// The end of the run of double-byte characters from c->in that the
// converter takes.
const ZOR_RAW *RunEnd(const rscpCvCall *c, bool (*take)(const ZOR_RAW *)) {
  const ZOR_RAW *p = c->in;
  while (c->inEnd - p >= 2 && take(p)) p += 2;
  return p;
}

bool TakeSjis(const ZOR_RAW *p) { return ConvSjisPair(p[0], p[1]); }
bool TakeL1(const ZOR_RAW *p) { return L1Pair(p[0], p[1]); }
bool TakeEucPair(const ZOR_RAW *p) { return p[0] >= 0xA1 && In(p[1], 0xA1, 0xFE); }
bool TakeEuc(const ZOR_RAW *p) { return (p[0] >= 0xA1 || p[0] == 0x8E) && In(p[1], 0xA1, 0xFE); }

// The group an escape sequence selects in the input tables (the attribute
// of its shift rule in the table the walk starts from), 1 when the tables
// do not know it.
uint32_t ShiftGroup(const rscpCvCall *c, const char *seq, int len) {
  const uint32_t *t = c->root;
  for (int i = 0; i < len && t != nullptr; ++i) {
    const uint32_t e = t[static_cast<uint8_t>(seq[i])];
    if ((e >> 29) == 3 && (e & 0x1FFF) == rscpr_2022_SW) return ((e >> 13) & 0x3F) & 0xF;
    t = (e >> 29) == 2 ? rscpcvT1(c, e & 0xFFFFFF) : nullptr;
  }
  return 1;
}

// JIS input to Shift-JIS, its level 1 or EUC, with the arithmetic of the
// string converters (nlsjcnv.h), read here one character at a time: the
// converters do not report how much they read when the output runs out,
// and their shift state would not cross a call boundary. The state is the
// input shift state of the object (kept between calls in the restartable
// mode); an escape sequence or a pair cut by the end of the input is an
// incomplete character.
int JisInput(rscpCvCall *c) {
  const int om = c->obj->out_major;
  const char to = IsLevel1Kind(om)                           ? '1'
                  : om == NLS_shiftJIS || om == NLS_AsianUni ? 'S'
                  : om == NLS_EUC                            ? 'E'
                                                             : 0;
  if (to == 0) {
    NotImpl(127, cU("from JIS to non SJIS (not impl)"), cU("JIS "));
    return rscpcvWalkOne(c);
  }
  bool dbl = rscpIn2022Last(c->obj) != 0;
  while (c->in < c->inEnd) {
    const ZOR_RAW *s = c->in;
    const long n = c->inEnd - s;
    if (s[0] == 0x1B) {
      const bool dblShift = n >= 2 && s[1] == '$', sglShift = n >= 2 && s[1] == '(';
      if (n == 1 || (n == 2 && (dblShift || sglShift))) return rscpcvBroken(c);
      if ((dblShift && s[2] == 'B') || (sglShift && (s[2] == 'J' || s[2] == 'B'))) {
        dbl = dblShift;
        rscpcvSetIn2022(c, dbl ? ShiftGroup(c, "\x1B$B", 3) : 0);
        c->in += 3;
        continue;
      }
    }
    if (s[0] >= 0x20 && dbl) {
      if (n < 2) return rscpcvBroken(c);
      if (c->outEnd - c->out < 2) return rscpcvFull(c);
      nlsByte b1 = s[0], b2 = s[1];
      if (to == 'E')
        nls_jis_euc(&b1, &b2);
      else if (to == '1')
        nls_jis_sjisl1(&b1, &b2);
      else
        nls_jis_sjis(&b1, &b2);
      c->out[0] = b1;
      c->out[1] = b2;
      c->out += 2;
      c->in += 2;
      continue;
    }
    if (to == 'E' && In(s[0], 0xA1, 0xDF)) {
      if (c->outEnd - c->out < 2) return rscpcvFull(c);
      c->out[0] = 0x8E;
      c->out[1] = s[0];
      c->out += 2;
      ++c->in;
      continue;
    }
    const int rc = rscpcvCopy(c, 1);
    if (rc != RSCPCV_GO) return rc;
  }
  return RSCPCV_GO;
}

// The half-width range of Shift-JIS cannot take a Chinese or Korean lead
// byte: one byte is substituted or copied.
int HalfWidthLead(rscpCvCall *c) {
  if (c->obj->use_c_subst != 0) {
    const int rc = rscpcvSubst(c);
    if (rc == RSCPCV_GO) ++c->in;
    return rc;
  }
  if (c->obj->use_1_copy != 0) {
    const int rc = rscpcvCopy(c, 1);
    if (rc == RSCPCV_GO) ++c->obj->noof_subst;
    return rc;
  }
  return rscpcvNotConv(c, 1);
}

// One character of mbconv_tab at c->in.
int MbConvOne(rscpCvCall *c) {
  rscpCObj_t *o = c->obj;
  const ZOR_RAW *s = c->in;
  const long n = c->inEnd - s;
  const int kind = RuleKind(o, s);
  if (kind < 0) return rscpcvWalkOne(c);
  if (kind == NLS_JIS) return JisInput(c);
  const Row row = Classify(kind, s, n);
  const int om = o->out_major;
  const bool toGof = IsGof(om);
  switch (row) {
    case kWalk: return rscpcvWalkOne(c);
    case kIncomplete: return rscpcvBroken(c);
    case kSjis:
      if (om == NLS_shiftJIS || om == NLS_AsianUni) return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, 'J', 2);
      if (om == NLS_EUC || om == NLS_JIS) {
        if (!ConvSjisPair(s[0], s[1])) return PairCopyOrWalk(c);
        return RunConverter(c, om == NLS_EUC ? kSjisEuc : kSjisJis, RunEnd(c, TakeSjis), 120);
      }
      if (IsLevel1Kind(om)) return L1Pair(s[0], s[1]) ? rscpcvCopy(c, 2) : PairCopyOrWalk(c);
      return LeadCopyOrWalk(c);
    case kSjisL1:
      if (om == NLS_shiftJIS || IsLevel1Kind(om) || om == NLS_AsianUni) return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, 'J', 2);
      if (om == NLS_EUC) return RunConverter(c, kL1Euc, RunEnd(c, TakeL1), 121);
      if (om == NLS_JIS) return RunConverter(c, kL1Jis, RunEnd(c, TakeL1), 122);
      return PairCopyOrWalk(c);
    case kEuc: {
      const int len = nls_euc_lg(s, static_cast<int>(n > 3 ? 3 : n));
      if (om == NLS_EUC) return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, len == 2 ? 'E' : 'e', len);
      if (om == NLS_JIS)
        return RunConverter(c, kEucJis,
                            RunEnd(c, TakeEucPair) == s ? s + 2 : RunEnd(c, TakeEucPair), 123);
      if (om == NLS_shiftJIS || om == NLS_ZOR16)
        return RunConverter(c, kEucSjis, RunEnd(c, TakeEuc), 124);
      if (IsLevel1Kind(om) || om == NLS_AsianUni) {
        if (!In(s[0], 0xA1, 0xD0)) return LeadCopyOrWalk(c);
        if (c->outEnd - c->out < 2) return rscpcvFull(c);
        ZOR_RAW *w = c->out;
        const int rc = rscpcvCopy(c, 2);
        if (rc == RSCPCV_GO) nls_euc_sjisl1(&w[0], &w[1]);
        return rc;
      }
      if (CopyMode(c)) return rscpcvCopy(c, len);
      NotImpl(128, cU("from EUC to .. (not impl)"), cU("EUC "));
      return rscpcvWalkOne(c);
    }
    case kTradi:
      if (om == NLS_tradiCh) return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, 'M', 2);
      if ((om == NLS_tradiCh_sJIS_L1 || om == NLS_AsianUni) && s[0] >= 0xA0)
        return rscpcvCopy(c, 2);
      return LeadCopyOrWalk(c);
    case kGbk:
      if (om == NLS_GBK_Ch) return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, 'C', 2);
      if ((om == NLS_2312_80_Ch || om == NLS_simplCh_sJIS_L1 || om == NLS_AsianUni) &&
          s[0] >= 0xA1 && s[1] >= 0xA1)
        return rscpcvCopy(c, 2);
      return LeadCopyOrWalk(c);
    case kGb2312:
      if (om == NLS_2312_80_Ch || om == NLS_GBK_Ch || om == NLS_simplCh_sJIS_L1 ||
          om == NLS_AsianUni)
        return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, 'C', 2);
      return LeadCopyOrWalk(c);
    case kCorea:
      if (om == NLS_corea || om == NLS_corea_sJIS_L1 || om == NLS_AsianUni) return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, 'K', 2);
      return LeadCopyOrWalk(c);
    case kHongKong:
      if (om == NLS_HK_PUA_Ch || om == NLS_tradiCh) return rscpcvCopy(c, 2);
      if (toGof) return Gof(c, 'H', 2);
      return LeadCopyOrWalk(c);
    case kBlended: {
      if (BlendedCopies(kind, om)) return rscpcvCopy(c, 2);
      if (toGof) {
        const char letter = BlendedLetter(o, kind);
        return letter != 0 ? Gof(c, letter, 2) : PairCopyOrWalk(c);
      }
      if (om == NLS_shiftJIS && In(s[0], 0xA1, 0xDF) && o->in_major != NLS_ZOR16)
        return HalfWidthLead(c);
      return PairCopyOrWalk(c);
    }
    case kGof:
      if (om == kind) return rscpcvCopy(c, 6);
      if (kind == NLS_GOF_A)
        NotImpl(123, cU("from GOF_A to .. (not impl)"), cU("GOFa"));
      else
        NotImpl(124, cU("from GOF_E to .. (not impl)"), cU("GOFe"));
      return rscpcvWalkOne(c);
  }
  return rscpcvWalkOne(c);
}

int MbConv(rscpCvCall *c) {
  while (c->in < c->inEnd) {
    const int rc = MbConvOne(c);
    if (rc != RSCPCV_GO) return rc;
  }
  return 0;
}

// ------------------------------------------------------- ZOR numbers

// The Unicode value of a ZOR character number: 1 with *u, 0 when the
// number has none, -1 above the map.
int ZorValue(const rscpCvCall *c, uint32_t n, uint32_t *u) {
  const rscpCCC_t *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
  if (n > h->TCP01mapMax) return -1;
  const uint64_t at = static_cast<uint64_t>(h->tcp01_map_offset) + 3u * n;
  if (h->tcp01_map_offset <= 0 || at + 3 > c->cccLen) return -1;
  const uint8_t *m = c->ccc + at;
  *u = static_cast<uint32_t>(m[0]) << 16 | static_cast<uint32_t>(m[1]) << 8 | m[2];
  // Number 2404 is the NUL character, the only one whose value is 0.
  return *u != 0 || n == 2404 ? 1 : 0;
}

// Writes the character of ZOR number n for the len input bytes at c->in,
// which count as that many units of the input for the substitutes.
int PutZor(rscpCvCall *c, uint32_t n, int len, int units) {
  uint32_t u = 0;
  const int found = ZorValue(c, n, &u);
  if (found < 0) {
    ZOR_UC p1[64];
    const rscpCCC_t *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
    snprintf_sUc(p1, 64, cU("ZORchar %ld > %ld (TCP01mapMax)"), static_cast<long>(n),
                 static_cast<long>(h->TCP01mapMax));
    return rscpcvError(RSCPENOCONV, 161, cU("character number out of range"), cU("F40"), p1);
  }
  if (found == 0) return rscpcvMiss(c, len, rscpcvSubstCount(c, units));
  return rscpcvPutU4(c, u, len, false);
}

// ------------------------------------------------------- mbget_tab

int MultiByteProblem(rscpCvCall *c, int line) {
  fprintf(stderr, "rscpc: multi-byte problem. Line %d\n", line);
  fprintf(stderr, "rscpc: ccci_langu_dep_in_major = %d\n", c->obj->langu_dep_in_major);
  ZOR_UC p1[32];
  snprintf_sUc(p1, 32, cU("langu_dep_in_major&%d&"), c->obj->langu_dep_in_major);
  return rscpcvError(RSCPEBADO, 162, cU("multi-byte problem"), cU("CQ4"), p1);
}

// A UTF-16 big-endian character of len bytes: private use through the
// walk, an icon through its id, everything else through the encoder.
int Utf16Char(rscpCvCall *c, int len) {
  const ZOR_RAW *s = c->in;
  const uint32_t unit = static_cast<uint32_t>(s[0]) << 8 | s[1];
  if (len == 6 && unit == 0xF8FD) {
    const int32_t icon = rscp__GetIcon_AA_i(s[3], s[5]);
    if (icon <= 0) return rscpcvMiss(c, 6, rscpcvSubstCount(c, 6));
    return rscpcvPutU4(c, static_cast<uint32_t>(icon), 6, false);
  }
  if (In(unit, 0xE000, 0xF8FF)) return rscpcvWalkOne(c);
  if (In(unit, 0xD800, 0xDBFF)) {
    // The length comes from the input kind, which need not be UTF-16 in an
    // object whose kinds disagree: the low unit is read only when measured.
    const uint32_t low = len == 4 ? static_cast<uint32_t>(s[2]) << 8 | s[3] : 0;
    if (!In(low, 0xDC00, 0xDFFF)) return rscpcvMiss(c, 2, rscpcvSubstCount(c, 2));
    return rscpcvPutU4(c, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 4, false);
  }
  return rscpcvPutU4(c, unit, 2, false);
}

// A text-form character of len bytes (its first byte an introducer).
int GofChar(rscpCvCall *c, int len) {
  rscpCObj_t *o = c->obj;
  const int kind = o->langu_dep_in_major;
  const ZOR_RAW *s = c->in;
  const ZOR_RAW hash = kind == NLS_GOF_E ? 0x7B : 0x23, at = kind == NLS_GOF_E ? 0xB5 : 0x40;
  if (s[0] == hash || s[0] == at) {
    const int digits = s[0] == hash ? 3 : 4;
    uint32_t v = 0;
    int read = 1;
    for (; read <= digits && read < len; ++read) {
      const int d = DecValue(kind, s[read]);
      if (d < 0) break;
      v = v * 10 + static_cast<uint32_t>(d);
    }
    // The four-digit form numbers the characters above 65535; ZOR numbers
    // are 16 bits wide, so it lands on the number of the digits themselves.
    const uint32_t number = s[0] == hash ? v : (65536 + v) & 0xFFFF;
    // A text form stands for one character, whatever its length.
    return PutZor(c, number, read, c->obj->in_space.len);
  }
  if (s[0] != Introducer(kind)) return rscpcvNotConv(c, len);
  const GofLetter *l = LetterOf(kind, s[1]);
  if (l == nullptr) return rscpcvMiss(c, len, 1);
  if (c->outEnd - c->out < l->bytes) return rscpcvFull(c);
  const long textLen = 2 + 2L * l->bytes;
  if (SameKind(l->kind, o->out_major) && c->inEnd - s >= textLen) {
    ZOR_RAW bytes[4];
    bool ok = true;
    for (int i = 0; i < l->bytes && ok; ++i) {
      const int hi = HexValue(kind, s[2 + 2 * i]), lo = HexValue(kind, s[3 + 2 * i]);
      ok = hi >= 0 && lo >= 0;
      bytes[i] = static_cast<ZOR_RAW>(hi << 4 | lo);
    }
    if (ok) {
      std::memcpy(c->out, bytes, static_cast<size_t>(l->bytes));
      c->out += l->bytes;
      c->in += textLen;
      return RSCPCV_GO;
    }
  }
  // Another encoding: the character cannot be written here.
  const int take = static_cast<int>(std::min<long>(textLen, c->inEnd - s));
  if (o->use_c_subst != 0) {
    const int rc = rscpcvSubst(c);
    if (rc == RSCPCV_GO) c->in += take;
    return rc;
  }
  if (o->use_1_copy != 0) {
    if (c->outEnd - c->out < 2) return rscpcvFull(c);
    c->out[0] = s[0];
    c->out[1] = s[1];
    c->out += 2;
    c->in += take;
    ++o->noof_subst;
    return RSCPCV_GO;
  }
  return rscpcvNotConv(c, take);
}

int MbGetOne(rscpCvCall *c) {
  rscpCObj_t *o = c->obj;
  const long n = c->inEnd - c->in;
  const int len = rscpFastLengthOf1stChar(c->in, n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n),
                                          o->in_major);
  if (len > n) return rscpcvBroken(c);
  if (len <= 0) return rscpcvmBrokenRest(c);
  if (len == 1) return rscpcvWalkOne(c);
  const ZOR_RAW *s = c->in;
  const int kind = o->langu_dep_in_major;
  switch (kind) {
    case NLS_shiftJIS:
    case NLS_shiftJIS_L1:
    case NLS_tradiCh:
    case NLS_GBK_Ch:
    case NLS_corea:
    case NLS_HK_PUA_Ch:
    case NLS_2312_80_Ch:
    case NLS_tradiCh_sJIS_L1:
    case NLS_simplCh_sJIS_L1:
    case NLS_corea_sJIS_L1:
    case NLS_AsianUni: {
      const Row row = Classify(kind, s, 2);
      if (len != 2 || row == kWalk || row == kIncomplete) return rscpcvNotConv(c, len);
      return PutZor(c, static_cast<uint32_t>(s[0]) << 8 | s[1], 2, 2);
    }
    case NLS_UTF_16h: return Utf16Char(c, len);
    case NLS_GOF_A:
    case NLS_GOF_E: return GofChar(c, len);
    default: return MultiByteProblem(c, __LINE__);
  }
}

}  // namespace

int rscpcvmBrokenRest(rscpCvCall *c) {
  // "input character broken" for the rest of the input, whatever the
  // broken mode says: the frame's stopping mode does exactly that.
  rscpCObj_t *o = c->obj;
  const int32_t broken = o->broken;
  o->broken = o->broken == rscpbroken_stop_restartable ? broken : rscpbroken_stop_finally;
  const int rc = rscpcvBroken(c);
  o->broken = broken;
  return rc;
}

// ------------------------------------------------------------ the methods

int rscpcv_mbconv_tab(rscpCvCall *c) { return MbConv(c); }

int rscpcv_mbget_tab(rscpCvCall *c) {
  while (c->in < c->inEnd) {
    const int rc = MbGetOne(c);
    if (rc != RSCPCV_GO) return rc;
  }
  return 0;
}

int rscpcv_mbs16_tab(rscpCvCall *c) {
  while (c->in < c->inEnd) {
    if (c->inEnd - c->in < 2) return rscpcvBroken(c);
    const int rc = PutZor(c, static_cast<uint32_t>(c->in[0]) << 8 | c->in[1], 2, 2);
    if (rc != RSCPCV_GO) return rc;
  }
  return 0;
}

namespace {

// The table of the input group g (slot g of the page's root), or null
// after recording "T1 not prepared for ISO-2022 status". Groups 12 to 15
// would name byte slots of the root: they are refused like a slot that
// holds no table.
const uint32_t *GroupTable(rscpCvCall *c, const uint32_t *root, uint32_t g, int location, int *rc) {
  const uint32_t e = g < 12 ? root[g] : 0;
  const uint32_t *t = (e >> 29) == 2 ? rscpcvT1(c, e & 0xFFFFFF) : nullptr;
  if (t == nullptr) {
    ZOR_UC p2[16];
    snprintf_sUc(p2, 16, cU("%d"), static_cast<int>(g));
    *rc = rscpcvError(RSCPEINTERN, location, cU("T1 not prepared for ISO-2022 status"), cU("???"),
                      cU("JIS? &"), p2);
  }
  return t;
}

// Runs f with c->root set to t and puts the page's root back.
template <typename F>
int WithRoot(rscpCvCall *c, const uint32_t *t, F f) {
  const uint32_t *root = c->root;
  c->root = t;
  const int rc = f();
  c->root = root;
  return rc;
}

}  // namespace

int rscpcv_2022_tab(rscpCvCall *c) {
  const uint32_t *root = c->root;
  int rc = 0;
  const uint32_t *t = GroupTable(c, root, rscpIn2022Last(c->obj), 250, &rc);
  if (t == nullptr) return rc;
  while (c->in < c->inEnd) {
    rc = WithRoot(c, t, [&] { return rscpcvWalkOne(c); });
    if (rc != RSCPCV_GO) return rc;
    // A shift met by the walk selected another group for what follows.
    t = GroupTable(c, root, rscpIn2022Last(c->obj), 251, &rc);
    if (t == nullptr) return rc;
  }
  return 0;
}

int rscpcv_mbconv_2022tab(rscpCvCall *c) {
  int rc = 0;
  const uint32_t *t = GroupTable(c, c->root, 0, 253, &rc);
  if (t == nullptr) return rc;
  return WithRoot(c, t, [&] { return MbConv(c); });
}
