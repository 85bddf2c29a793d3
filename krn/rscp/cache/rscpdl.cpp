// Rules of the built-in repository entered into the tables (see rscpdl.h).
#include "krn/rscp/cache/rscpdl.h"

#include <cstdio>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/characters/nlsjcnv.h"
#include "krn/rscp/repository/rscpf5.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/characters/rscpiter.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"

namespace {

// Errors of the rule application belong to the table store's module.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpml.cpp#1 $ ZOR");
const ZOR_UC kTable[] = cU("TCPSRULE");

int Error(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
          const ZOR_UC *p2 = nullptr) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line, text, key, p1, -1, p2,
                      p2 != nullptr ? -1 : 0);
}

int HexDigit(ZOR_UC c) {
  if (c >= cU('0') && c <= cU('9')) return c - cU('0');
  if (c >= cU('A') && c <= cU('F')) return c - cU('A') + 10;
  if (c >= cU('a') && c <= cU('f')) return c - cU('a') + 10;
  return -1;
}

// Hexadecimal pairs of text[*pos..len) into out (at most room bytes) up to
// the first character that is no digit; the number of bytes.
int HexPairs(const ZOR_UC *text, int len, int *pos, uint8_t *out, int room) {
  int n = 0;
  while (*pos + 1 < len && n < room) {
    const int h = HexDigit(text[*pos]), l = HexDigit(text[*pos + 1]);
    if (h < 0 || l < 0) break;
    out[n++] = static_cast<uint8_t>(h * 16 + l);
    *pos += 2;
  }
  return n;
}

// At most max hexadecimal digits from text[*pos..len).
uint32_t HexNumber(const ZOR_UC *text, int len, int *pos, int max) {
  uint32_t v = 0;
  for (int i = 0; i < max && *pos < len; ++i) {
    const int d = HexDigit(text[*pos]);
    if (d < 0) break;
    v = v * 16 + static_cast<uint32_t>(d);
    ++*pos;
  }
  return v;
}

void SkipSeparator(const ZOR_UC *text, int len, int *pos) {
  if (*pos < len && (text[*pos] == cU(',') || text[*pos] == cU(';'))) ++*pos;
}

// What one rule does to the variant it loads into.
struct Target {
  bool input;
  uint32_t *t1;  // root T1 (input)
  uint16_t *t2;  // T2 (output)
  int mode;      // the side's overwrite mode
  int copy;
  uint32_t *chars;
  uint8_t *maxln;
};

// Whether a code point passes the selector's bits 2-3.
bool Passes(int selector, uint32_t cp) {
  switch (selector & 0xC) {
    case 4: return cp <= 0x10FFFF;
    case 8: return cp > 0x10FFFF;
    default: return true;
  }
}

// The highest code point a range of the selector can enter: none above the
// cache's code space (the output side reports it, the input side has no
// character for it), none above U+10FFFF under selector 4. Ranges go in
// ascending code points, so a loop ends there instead of walking up to
// sixteen million (or two thousand million) code points it cannot use.
uint32_t Highest(const Target &t, int selector) {
  const rscpCCC_t *ccc = rscpmwGet();
  uint32_t top =
      t.input && ccc != nullptr ? static_cast<uint32_t>(ccc->max_enhanced_uchar) : 0x7FFFFFFF;
  if ((selector & 0xC) == 4 && top > 0x10FFFF) top = 0x10FFFF;
  return top;
}

// The explicit code of cp where an output rule met another entry: entered
// so that an entry already there stays (the one-byte form overwrites).
int OfferCode(const Target &t, uint32_t cp, int len, const uint8_t *b) {
  const int mode = t.mode == 1 ? 3 : t.mode;
  if (len == 1) return rscpeo1__enter_out_1code(t.t2, kTable, cp, b[0], mode, t.copy);
  if (len <= 4)
    return rscpeo4__enter_out_4code(t.t2, kTable, cp, len, b[0], len > 1 ? b[1] : 0,
                                    len > 2 ? b[2] : 0, len > 3 ? b[3] : 0, mode, t.copy);
  return rscpeo6__enter_out_126code(t.t2, kTable, cp, len, b, mode, t.copy);
}

// One character of a rule: on the output side the rule entry for cp (its
// explicit bytes where the slot holds something else), on the input side the
// input rule at its bytes. 0 or the failing code.
int EnterRule(const Target &t, int rule, int attr, uint32_t cp, int len, const uint8_t *b) {
  if (t.input)
    return rscpeir__enter_in_rule(t.t1, kTable, t.copy, rule, attr, len, b, t.mode, 1, -1);
  const int rc = rscpeor__enter_out_rule(t.t2, kTable, cp, rule, attr, t.mode, t.copy);
  if (rc != RSCPEUNIQ) return rc;
  return OfferCode(t, cp, len, b);
}

// An explicit code on either side (input mode 3 where the build row allows
// overwriting, so that a longer rule entry is not cut).
int EnterCode(const Target &t, uint32_t cp, int len, const uint8_t *b, int group) {
  if (!t.input) return OfferCode(t, cp, len, b);
  return rscpei6__enter_in_126code(t.t1, kTable, cp, t.copy, len, b, t.mode == 1 ? 3 : t.mode,
                                   group);
}

void TraceStop(int rule, int rc, const ZOR_UC *a1, int l1, const ZOR_UC *a2, int l2) {
  ZOR_UC line[128];
  int n =
      snprintf_sUc(line, 128, cU("rscpdl(%d): rule %d(%.*s,%.*s)"), __LINE__, rule, l1, a1, l2, a2);
  rscptf1(line, n < 0 ? 0 : n >= 128 ? 127 : n);
  n = snprintf_sUc(line, 128, cU("rscpdl: rc=%d"), rc);
  rscptf1(line, n < 0 ? 0 : n >= 128 ? 127 : n);
}

void Put16(uint8_t *b, uint32_t v, bool big) {
  b[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  b[big ? 1 : 0] = static_cast<uint8_t>(v);
}
void Put32(uint8_t *b, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b[big ? i : 3 - i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The Unicode forms: every code point of the form's set with its bytes.
int UnicodeForm(const Target &t, int rule, int *count) {
  uint8_t b[4];
  int rc = 0;
  auto one = [&](int id, uint32_t cp, int len) {
    rc = EnterRule(t, id, 0, cp, len, b);
    if (rc == 0) ++*count;
    return rc == 0;
  };
  switch (rule) {
    case RSCP_RULE_U2h:
    case RSCP_RULE_U2l: {
      int state = rscp__IterUCS2Start(), cp;
      while (rscp__IterUCS2Next(&state, &cp) != 0) {
        Put16(b, static_cast<uint32_t>(cp), rule == RSCP_RULE_U2h);
        if (!one(rule, static_cast<uint32_t>(cp), 2)) break;
      }
      return rc;
    }
    case RSCP_RULE_U4h:
    case RSCP_RULE_U4l: {
      rscpIterCp st;
      int cp;
      rscp__IterUTF32bStart(&st);
      while (rscp__IterUTF32bNext(&st, &cp) != 0) {
        Put32(b, static_cast<uint32_t>(cp), rule == RSCP_RULE_U4h);
        if (!one(rule, static_cast<uint32_t>(cp), 4)) break;
      }
      return rc;
    }
    case RSCP_RULE_U8_1: {
      int cp;
      rscpIterUtf8 s1 = rscp__IterUTF8_1Start();
      while (rc == 0 && rscp__IterUTF8_1Next(&s1, &cp, &b[0]) != 0)
        one(RSCP_RULE_U8_1, static_cast<uint32_t>(cp), 1);
      rscpIterUtf8 s2 = rscp__IterUTF8_2Start();
      while (rc == 0 && rscp__IterUTF8_2Next(&s2, &cp, &b[0], &b[1]) != 0)
        one(RSCP_RULE_U8_2, static_cast<uint32_t>(cp), 2);
      rscpIterUtf8 s3 = rscp__IterUTF8_3Start();
      while (rc == 0 && rscp__IterUTF8_3Next(&s3, &cp, &b[0], &b[1], &b[2]) != 0)
        one(RSCP_RULE_U8_3, static_cast<uint32_t>(cp), 3);
      rscpIterUtf8 s4;
      rscp__IterUTF8_4Start(&s4);
      while (rc == 0 && rscp__IterUTF8_4Next(&s4, &cp, &b[0], &b[1], &b[2], &b[3]) != 0)
        one(RSCP_RULE_U8_4, static_cast<uint32_t>(cp), 4);
      return rc;
    }
    case RSCP_RULE_U22h:
    case RSCP_RULE_U22l: {
      const bool big = rule == RSCP_RULE_U22h;
      const int bmp = big ? RSCP_RULE_U2h : RSCP_RULE_U2l;
      rscpIterCp st;
      int cp;
      rscp__IterUTF16_2bStart(&st);
      while (rscp__IterUTF16_2bNext(&st, &cp) != 0) {
        Put16(b, static_cast<uint32_t>(cp), big);
        if (!one(bmp, static_cast<uint32_t>(cp), 2)) return rc;
      }
      int state = rscp__IterUTF16_4bStart();
      uint8_t p[4];
      while (rscp__IterUTF16_4bNext(&state, &cp, &p[0], &p[1], &p[2], &p[3]) != 0) {
        if (big) {
          memcpy(b, p, 4);
        } else {
          b[0] = p[1];
          b[1] = p[0];
          b[2] = p[3];
          b[3] = p[2];
        }
        if (!one(rule, static_cast<uint32_t>(cp), 4)) break;
      }
      return rc;
    }
    default: return 0;
  }
}

// Icons in the code page's own bytes: explicit codes on both sides.
int IconBytes(const Target &t, int rule, const rscpLookupRow_t *row, const ZOR_UC *a1, int l1,
              const ZOR_UC *a2, int l2, int *count) {
  rscpIterIconAttr st;
  rscp__IterIconAttrStart(&st, 0, rule, a1, l1, a2, l2);
  const int group = (row->iso2022 & RSCP_ROW_ISO2022_MASK) != 0 ? 0 : -1;
  uint8_t buf[32];
  int cp, len;
  while (rscp__IterIconAttrNext(&st, &cp, buf, sizeof buf, &len) != 0) {
    const int rc = EnterCode(t, static_cast<uint32_t>(cp), len, buf, group);
    if (rc == RSCPENOOBJ || rc == RSCPEUNIQ) continue;
    if (rc != 0) return rc;
    ++*count;
  }
  return 0;
}

// Icons in a Unicode form: the introducer U+F8FD and the two id characters,
// as UTF-16 or UTF-32 units or in UTF-8.
int IconUnicode(const Target &t, int rule, int *count) {
  rscpIterIcon st = rscp__IterIconStart(0);
  int cp;
  ZOR_UC id[2];
  while (rscp__IterIconNext(&st, &cp, id) != 0) {
    uint8_t b[12];
    int len;
    const uint32_t units[3] = {0xF8FD, static_cast<uint32_t>(id[0]) & 0xFFFF,
                               static_cast<uint32_t>(id[1]) & 0xFFFF};
    switch (rule) {
      case RSCP_RULE_UIconh:
      case RSCP_RULE_UIconl:
        for (int i = 0; i < 3; ++i) Put16(b + 2 * i, units[i], rule == RSCP_RULE_UIconh);
        len = 6;
        break;
      case RSCP_RULE_UIconH:
      case RSCP_RULE_UIconL:
        for (int i = 0; i < 3; ++i) Put32(b + 4 * i, units[i], rule == RSCP_RULE_UIconH);
        len = 12;
        break;
      default:  // UTF-8: 0xEF 0xA3 0xBD and two ASCII characters
        b[0] = 0xEF;
        b[1] = 0xA3;
        b[2] = 0xBD;
        b[3] = static_cast<uint8_t>(units[1]);
        b[4] = static_cast<uint8_t>(units[2]);
        len = 5;
        break;
    }
    const int rc = EnterRule(t, rule, 0, static_cast<uint32_t>(cp), len, b);
    if (rc == RSCPENOOBJ) continue;
    if (rc != 0) return rc;
    ++*count;
  }
  return 0;
}

int Range(const Target &t, int selector, const ZOR_UC *a1, int l1, const ZOR_UC *a2, int l2,
          int *count) {
  uint8_t first[4], lo[4], hi[4];
  int n;
  uint32_t uFirst, uLast;
  rscpgra__getRangeAttr(a1, l1, a2, l2, first, lo, hi, &n, &uFirst, &uLast);
  if (n < 1) return 0;
  int index = 0;
  int rc = prepareXMLRule(a1, l1, a2, l2, uFirst, uLast, n, first, lo, hi, &index);
  if (rc != 0) return rc;
  const bool asRules = uLast > uFirst && uLast - uFirst > 100;
  rscpIterXML st;
  rscp__IterXMLRangeStart(&st, static_cast<int>(uFirst), static_cast<int>(uLast), n, first, lo, hi);
  int cp;
  uint8_t b[4];
  const uint32_t top = Highest(t, selector);
  while (rscp__IterXMLRangeNext(&st, &cp, &b[0], &b[1], &b[2], &b[3]) != 0) {
    if (static_cast<uint32_t>(cp) > top) break;
    if (!Passes(selector, static_cast<uint32_t>(cp))) continue;
    rc = asRules ? EnterRule(t, RSCP_RULE_URange, index, static_cast<uint32_t>(cp), n, b)
                 : EnterCode(t, static_cast<uint32_t>(cp), n, b, -1);
    if (rc == RSCPENOOBJ || rc == RSCPEUNIQ) continue;
    if (rc != 0) return rc;
    ++*count;
  }
  return 0;
}

// Dropped code points (output only). A code point the page maps keeps its
// code unless the build row may overwrite output entries (mode 1), and the
// range goes on past it: every other code point of it is still dropped.
int Drop(const Target &t, int selector, const ZOR_UC *a1, int l1, const ZOR_UC *a2, int l2,
         int *count) {
  if (t.input) return 0;
  uint32_t first, last;
  rscpgra2__getRangeAttr2(a1, l1, a2, l2, &first, &last);
  const uint32_t top = Highest(t, selector);
  for (uint32_t cp = (selector & 0xC) == 8 && first <= 0x10FFFF ? 0x110000 : first;
       cp <= last && cp <= top; ++cp) {
    const int rc = rscpeod__enter_out_drop(t.t2, kTable, cp, t.mode, t.copy);
    if (rc == RSCPEUNIQ) continue;
    if (rc != 0) {
      TraceStop(RSCP_RULE_ZRange, rc, a1, l1, a2, l2);
      return rc;
    }
    ++*count;
  }
  return 0;
}

uint16_t T1Index(const uint32_t *t1) {
  const uint8_t *base = reinterpret_cast<const uint8_t *>(rscpmwGet());
  return static_cast<uint16_t>((reinterpret_cast<const uint8_t *>(t1) - base) / RSCP_T1_SIZE);
}

int Iso2022(const Target &t, rscpLookupRow_t *row, int selector, const ZOR_UC *a1, int l1,
            const ZOR_UC *a2, int l2, int *count) {
  int unsj = 0, uneuc = 0, strtLen = 0, backLen = 0;
  uint8_t strt[10], back[10];
  ZOR_UC segid[5];
  int rc = rscppia__parse_iso2022_attr(row, a1, l1, a2, l2, &unsj, &uneuc, &strtLen, strt, &backLen,
                                       back, segid);
  if (rc != 0) return rc;
  int group = get2022IxBy2022(strtLen, strt, backLen, back);
  if (group < 0) {
    rc = add2022WithoutSema(strtLen, strt, backLen, back);
    if (rc != 0) return rc;
    group = get2022IxBy2022(strtLen, strt, backLen, back);
    if (group < 0) return RSCPEINTERN;
  }
  // A designation of a set the repository lacks, or of one without one- or
  // two-byte rows, designates nothing: the page's tables stay as they were
  // (no group bit, no table level in front, no escape sequences), so that
  // its escape cannot switch to an empty group. The pair stays registered:
  // converters read the pair table without the semaphore.
  char key[5];
  for (int i = 0; i < 5; ++i) key[i] = static_cast<char>(segid[i] & 0x7F);
  const F5MappingSeg *seg = rscpf5m__mapping(rscpf5gsr_get_f5_segment_raw(key));
  if (seg == nullptr || (seg->count[F5_SPT1] == 0 && seg->count[F5_SPT2] == 0)) return 0;
  const bool wasEmpty = (row->iso2022 & RSCP_ROW_ISO2022_MASK) == 0;
  row->iso2022 = static_cast<uint16_t>(row->iso2022 | (1u << group));
  if (t.input && wasEmpty && rscpp1__prepend_t1(T1Index(t.t1)) == 0) return RSCPETOOLONG;

  auto result = [&](int r) -> int {
    if (r == RSCPENOOBJ) return 0;
    if (r == RSCPEUNIQ || r == 0) {
      ++*count;
      return 0;
    }
    if (r == RSCPEROLLBACK) Error(r, __LINE__, cU("Tryed to ignore a rollback"), cU("F26"), kTable);
    ZOR_UC cp[5] = {row->codepage[0], row->codepage[1], row->codepage[2], row->codepage[3], 0};
    return Error(r, __LINE__, cU("rscpeor__enter_out_rule problem"), cU("F5L"), cp);
  };
  const unsigned char *r1 = seg->rows[F5_SPT1];
  for (uint32_t i = 0; i < seg->count[F5_SPT1]; ++i, r1 += 4) {
    const uint32_t cp = r1[0] | (r1[1] << 8) | (static_cast<uint32_t>(r1[2]) << 16);
    if (!Passes(selector, cp)) continue;
    uint8_t b = r1[3];
    if (unsj != 0 || uneuc != 0) {
      ZOR_UC p[64];
      snprintf_sUc(p, 64, cU("TCPSPTS&MBLEN&%.*s&%06lX&"), 5, segid,
                   static_cast<unsigned long>(cp));
      Error(RSCPENOCONV, __LINE__, cU("rscpeor__enter_out_rule unshift only 2 bytes"), cU("CPU"),
            p);
      continue;
    }
    rc = t.input ? rscpei6__enter_in_126code(t.t1, kTable, cp, t.copy, 1, &b, t.mode, group + 1)
                 : rscpeor__enter_out_rule(t.t2, kTable, cp, RSCP_RULE_2022_1B + group, b, t.mode,
                                           t.copy);
    if ((rc = result(rc)) != 0) return rc;
  }
  const unsigned char *r2 = seg->rows[F5_SPT2];
  for (uint32_t i = 0; i < seg->count[F5_SPT2]; ++i, r2 += 8) {
    const uint32_t cp = r2[0] | (r2[1] << 8) | (static_cast<uint32_t>(r2[2]) << 16);
    if (!Passes(selector, cp)) continue;
    uint8_t b[2] = {r2[3], r2[4]};
    if (unsj != 0) {
      if (b[0] > 239) continue;
      nls_sjis_jis(&b[0], &b[1]);
    } else if (uneuc != 0) {
      b[0] = static_cast<uint8_t>(b[0] - 0x80);
      b[1] = static_cast<uint8_t>(b[1] - 0x80);
    }
    rc = t.input ? rscpei6__enter_in_126code(t.t1, kTable, cp, t.copy, 2, b, t.mode, group + 1)
                 : rscpeor__enter_out_rule(t.t2, kTable, cp, RSCP_RULE_2022_2B + group,
                                           b[0] * 256 + b[1], t.mode, t.copy);
    if ((rc = result(rc)) != 0) return rc;
  }
  if (!t.input) return 0;
  // Every designated table knows every escape sequence.
  const unsigned set = row->iso2022 & RSCP_ROW_ISO2022_MASK;
  for (int p = -1; p < RSCP_MAX_ISO2022; ++p) {
    if (p >= 0 && (set & (1u << p)) == 0) continue;
    for (int i = 0; i < RSCP_MAX_ISO2022; ++i) {
      if ((set & (1u << i)) == 0) continue;
      int sl, bl;
      const ZOR_RAW *s, *bk;
      if (get2022ByIx(i, &sl, &s, &bl, &bk) == 0) continue;
      rc = rscpeir__enter_in_rule(t.t1, kTable, t.copy, RSCP_RULE_2022_SW, i + 1, sl, s, t.mode, 0,
                                  p + 1);
      if (rc == 0)
        rc = rscpeir__enter_in_rule(t.t1, kTable, t.copy, RSCP_RULE_2022_SW, 0, bl, bk, t.mode, 0,
                                    p + 1);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

uint32_t rscph6tb__hex6_to_bin(const ZOR_UC *text) {
  if (text == nullptr) return 0;
  ZOR_UC t[6];
  for (int i = 0; i < 6; ++i) t[i] = text[i];
  if (t[0] == cU('U')) {
    fprintf(stderr, "rscpdl,%d  [%-6.6s]\n", __LINE__, rscpToA7(text, 6).c);
    t[0] = cU('0');
    t[1] = cU('0');
  }
  int pos = 0;
  return HexNumber(t, 6, &pos, 6);
}

void rscpgra__getRangeAttr(const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2,
                           uint8_t first[4], uint8_t min[4], uint8_t max[4], int *count,
                           uint32_t *uniFirst, uint32_t *uniLast) {
  memset(first, 0, 4);
  memset(min, 0, 4);
  memset(max, 0, 4);
  int pos = 0;
  *uniFirst = HexNumber(attr1, len1, &pos, 6);
  SkipSeparator(attr1, len1, &pos);
  *uniLast = HexNumber(attr1, len1, &pos, 6);
  SkipSeparator(attr1, len1, &pos);
  *count = HexPairs(attr1, len1, &pos, first, 4);
  pos = 0;
  const int nMin = HexPairs(attr2, len2, &pos, min, *count);
  SkipSeparator(attr2, len2, &pos);
  const int nMax = HexPairs(attr2, len2, &pos, max, *count);
  // Bounds missing for a position leave it free.
  for (int i = nMin; i < *count; ++i) min[i] = 0x00;
  for (int i = nMax; i < *count; ++i) max[i] = 0xFF;
}

void rscpgra2__getRangeAttr2(const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2,
                             uint32_t *uniFirst, uint32_t *uniLast) {
  int pos = 0;
  *uniFirst = HexNumber(attr1, len1, &pos, 8);
  pos = 0;
  *uniLast = HexNumber(attr2, len2, &pos, 8);
}

int prepareXMLRule(const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2, uint32_t uniFirst,
                   uint32_t uniLast, int count, const uint8_t first[4], const uint8_t min[4],
                   const uint8_t max[4], int *index) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return RSCPECALL;
  len1 = len1 < 0 ? 0 : len1 > 20 ? 20 : len1;
  len2 = len2 < 0 ? 0 : len2 > 20 ? 20 : len2;
  count = count < 1 ? 1 : count > 4 ? 4 : count;
  int n = ccc->ruleInfo_count;
  if (n < 0 || n > 30) rscpSetRuleInfoCount(ccc, n = 0);
  int i = 0;
  for (; i < n; ++i) {
    const rscpRuleInfo_t &r = ccc->rule_info[i];
    if (r.attr1Len == len1 && r.attr2Len == len2 &&
        memcmp(r.attr1, attr1, sizeof(ZOR_UC) * len1) == 0 &&
        memcmp(r.attr2, attr2, sizeof(ZOR_UC) * len2) == 0)
      break;
  }
  // The records are referenced by number from every loaded table: a 31st
  // range is refused rather than written over an existing one.
  if (i == n && n >= 30) {
    fprintf(stderr, "rscpdl: prepareXMLRule: ruleInfo_count overfow !\n");
    return Error(RSCPETOOLONG, __LINE__, cU("prepareXMLRule: too many ranges"), cU("F5L"), kTable);
  }
  rscpRuleInfo_t r;
  memset(&r, 0, sizeof r);
  r.ruleId[0] = cU('6');
  r.ruleId[1] = cU('8');
  rscpFill(r.attr1, 20, attr1, len1);
  rscpFill(r.attr2, 20, attr2, len2);
  r.attr1Len = static_cast<uint8_t>(len1);
  r.attr2Len = static_cast<uint8_t>(len2);
  r.uniFirst = uniFirst;
  r.uniLast = uniLast;
  r.seqLen = count;
  int32_t weight = 1;
  for (int k = count - 1; k >= 0; --k) {
    r.bytes[k].first = first[k];
    r.bytes[k].min = min[k];
    r.bytes[k].max = max[k];
    r.bytes[k].width = max[k] >= min[k] ? max[k] - min[k] + 1 : 1;
    r.bytes[k].weight = weight;
    weight *= r.bytes[k].width;
  }
  int64_t uid = uniFirst;
  for (int k = 0; k < count; ++k)
    uid -= static_cast<int64_t>(first[k] - min[k]) * r.bytes[k].weight;
  r.uidFirst = static_cast<int32_t>(uid);
  *index = i;
  // Converters read a published record while pages load: one that is
  // already there as it stands is left alone (every variant of a page
  // enters its ranges again), and a new one is whole before the count
  // shows it.
  if (i < n && memcmp(&ccc->rule_info[i], &r, sizeof r) == 0) return 0;
  memcpy(&ccc->rule_info[i], &r, sizeof r);
  if (i == n) rscpSetRuleInfoCount(ccc, n + 1);
  return 0;
}

int rscppia__parse_iso2022_attr(const rscpLookupRow_t *row, const ZOR_UC *attr1, int len1,
                                const ZOR_UC *attr2, int len2, int *unsj, int *uneuc, int *strtLen,
                                uint8_t strt[10], int *backLen, uint8_t back[10], ZOR_UC segid[5]) {
  (void)row;
  len1 = len1 < 0 ? 0 : len1 > 20 ? 20 : len1;
  len2 = len2 < 0 ? 0 : len2 > 20 ? 20 : len2;
  ZOR_UC text[48];
  int n = 0;
  for (int i = 0; i < len1; ++i) text[n++] = attr1[i];
  if (len1 < 20 && len1 > 0 && len2 > 0 && attr1[len1 - 1] != cU(' ') &&
      attr1[len1 - 1] != cU(',') && attr2[0] != cU(' ') && attr2[0] != cU(','))
    text[n++] = cU(' ');
  for (int i = 0; i < len2; ++i) text[n++] = attr2[i];
  *unsj = *uneuc = *strtLen = *backLen = 0;
  memset(strt, 0, 10);
  memset(back, 0, 10);
  rscpFill(segid, 5, nullptr, 0);
  int rc = 0;
  auto fail = [&](const ZOR_UC *why) {
    ZOR_UC p[96];
    snprintf_sUc(p, 96, cU("TCPSRULE&ATTR1/2&%d/%d&%.*s,%.*s&"), len1, len2, len1, attr1, len2,
                 attr2);
    rc = Error(RSCPENOCONV, __LINE__, why, cU("F5L"), p);
  };
  int word = 0;  // 0 id, then sequences: 1 STRT, 2 BACK, 3 beyond
  int pos = 0;
  while (pos < n) {
    while (pos < n && (text[pos] == cU(' ') || text[pos] == cU(','))) ++pos;
    if (pos >= n) break;
    int end = pos;
    while (end < n && text[end] != cU(' ') && text[end] != cU(',')) ++end;
    const int len = end - pos;
    const ZOR_UC *w = text + pos;
    pos = end;
    auto is = [&](const char *s) {
      for (int i = 0; i < len; ++i)
        if (s[i] == 0 || w[i] != static_cast<ZOR_UC>(s[i])) return false;
      return s[len] == 0;
    };
    if (word == 0) {
      if (len > 5) fail(cU("STRT-BACK-rule: segment name too long"));
      rscpFill(segid, 5, w, len > 5 ? 5 : len);
      word = 1;
      continue;
    }
    if (is("unsj") || is("UNSJ") || is("uneuc") || is("UNEUC")) {
      if (is("unsj") || is("UNSJ"))
        *unsj = 1;
      else
        *uneuc = 1;
      if (*unsj != 0 && *uneuc != 0) fail(cU("STRT-BACK-rule: Don't un-shift twice"));
      continue;
    }
    if (word > 2) {
      fail(cU("STRT-BACK-rule: too many words"));
      continue;
    }
    if (len > 21) fail(cU("STRT-BACK-rule: sequence too long"));
    int p = 0;
    const int got = HexPairs(w, len, &p, word == 1 ? strt : back, 10);
    (word == 1 ? *strtLen : *backLen) = got;
    ++word;
  }
  return rc;
}

int ApplyRuleF5(int rule, int kind, rscpLookupRow_t *row, const ZOR_UC *segid, uint32_t *t1,
                uint16_t *t2, int selector, int outMode, int inMode, int depth, int copy,
                const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2) {
  (void)segid;
  (void)depth;
  if (row == nullptr) return RSCPECALL;
  len1 = len1 < 0 ? 0 : len1 > 20 ? 20 : len1;
  len2 = len2 < 0 ? 0 : len2 > 20 ? 20 : len2;
  const bool unicodeForm = rule >= RSCP_RULE_U2h && rule <= RSCP_RULE_U22l;
  const bool icon = (rule >= RSCP_RULE_IconA && rule <= 46) ||
                    (rule >= RSCP_RULE_UIconh && rule <= RSCP_RULE_UIconL);
  // A copied variant has the Unicode forms of its source; the plain
  // variants never hold the system's own characters.
  if ((kind & 0xC) == 8 && unicodeForm) return 0;
  if ((kind & 0xC) == 4 && icon) return 0;
  const int slot = ((kind & 0xC) - 4) / 2 + ((kind & 3) - 1);
  if (slot < 0 || slot > 3) return RSCPEINVAL;
  Target t;
  t.input = kind <= 10;
  t.t1 = t1;
  t.t2 = t2;
  t.mode = t.input ? inMode : outMode;
  t.copy = copy;
  t.chars = t.input ? &row->in[slot].chars : &row->out[slot].chars;
  t.maxln = t.input ? &row->in[slot].maxln : &row->out[slot].maxln;
  if (t.input ? t1 == nullptr : t2 == nullptr) return RSCPECALL;
  int count = 0, rc = 0;
  if (unicodeForm) {
    rc = UnicodeForm(t, rule, &count);
  } else if (rule >= RSCP_RULE_IconA && rule <= 46) {
    rc = IconBytes(t, rule, row, attr1, len1, attr2, len2, &count);
  } else if (rule >= RSCP_RULE_UIconh && rule <= RSCP_RULE_UIconL) {
    rc = IconUnicode(t, rule, &count);
  } else if (rule == RSCP_RULE_URange) {
    rc = Range(t, selector, attr1, len1, attr2, len2, &count);
  } else if (rule == RSCP_RULE_ZRange) {
    rc = Drop(t, selector, attr1, len1, attr2, len2, &count);
  } else if (rule == RSCP_RULE_2022 || rule == RSCP_RULE_2022_2B || rule == RSCP_RULE_2022_1B) {
    rc = Iso2022(t, row, selector, attr1, len1, attr2, len2, &count);
  }
  if (rc != 0 && rule != RSCP_RULE_ZRange) TraceStop(rule, rc, attr1, len1, attr2, len2);
  *t.chars += static_cast<uint32_t>(count);
  if (count != 0 && rule != RSCP_RULE_ZRange && *t.maxln <= 126) *t.maxln = 127;
  return rc;
}
