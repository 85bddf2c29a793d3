// The output side of the engine: one Unicode value into the bytes of the
// output code page through its T2/T3 tables and output rules, the rule
// writers (Unicode forms, icons, ISO-2022 sets, ranges, drop), the checked
// single-character encoders and the ZOR-number conversions.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"

// Two values matter in the code here: 1 turns on copy mode in the double-byte methods, and 3 makes
// write_subst_or_copy write one substitute per source byte.
extern std::atomic<int32_t> h_mbc_copy;

namespace {

// The error calls pass kWhat + 4, which steps over the four characters "@(#)", so a recorded
// position starts at the blank before "$Id".
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpc.cpp#1 $ ZOR withTHREAD_SAFE");

// Records the error and hands back the library's return value, so a caller can report and leave in
// one return statement. The line argument is the caller's __LINE__; taken in here it would name
// this helper instead.
int Error(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
          const ZOR_UC *p2 = nullptr) {
  return rscpecl__error_at_line(kWhat + 4, rc, line, text, key, p1, p2);
}

// A damaged cache: the table names a rule that no table writer produces.
// The lines on stderr stay for whoever reads the process's log; the call
// ends with an internal error instead of the process.
int UnknownRule(const rscpCvCall *c, uint32_t rule, uint32_t entry, bool inT3) {
  if (inT3) {
    fprintf(stderr, "rscpc(%d;2754): rule=%lu. abort()\n", __LINE__,
            static_cast<unsigned long>(rule));
  } else {
    fprintf(stderr, "rscpc: t2 at %p\n", static_cast<const void *>(c->t2));
    fprintf(stderr, "rscpc: t2_ent  = %04lx\n", static_cast<unsigned long>(entry));
    fprintf(stderr, "rscpc: rule id = %d\n", static_cast<int>(rule));
    fprintf(stderr, "rscpc(%d): abort()\n", __LINE__);
  }
  fflush(stderr);
  ZOR_UC p1[32];
  rscpcvFmt(p1, 32, "rule&%lu&", static_cast<unsigned long>(rule));
  return Error(RSCPEINTERN, __LINE__, cU("unknown rule in conversion table"), cU("F5R"), p1);
}

inline int Room(const rscpCvCall *c) { return static_cast<int>(c->outEnd - c->out); }

// All or nothing: without room for n bytes nothing is written and c->out stays put. A full buffer
// therefore ends the output on a character boundary, and the same character can be tried again
// later.
int Put(rscpCvCall *c, const uint8_t *b, int n) {
  if (Room(c) < n) return RSCPCV_FULL;
  memcpy(c->out, b, static_cast<size_t>(n));
  c->out += n;
  return 0;
}

// The length n comes from the output rule and is not derived from u; bits that do not fit the
// chosen form are masked away. With n = 3, U+20AC gives 0xE0|2, 0x80|2, 0x80|0x2C, that is E2 82
// AC. The default branch serves n = 4.
int PutUtf8(rscpCvCall *c, uint32_t u, int n) {
  uint8_t b[4];
  switch (n) {
    case 2:
      b[0] = static_cast<uint8_t>(0xC0 | ((u >> 6) & 0x1F));
      b[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      break;
    case 3:
      b[0] = static_cast<uint8_t>(0xE0 | ((u >> 12) & 0x0F));
      b[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      b[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      break;
    default:
      b[0] = static_cast<uint8_t>(0xF0 | ((u >> 18) & 0x07));
      b[1] = static_cast<uint8_t>(0x80 | ((u >> 12) & 0x3F));
      b[2] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      b[3] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      break;
  }
  return Put(c, b, n);
}

// Icons (rules 53-57): the icon introducer and the two id characters in the
// Unicode form of the rule.
int PutIcon(rscpCvCall *c, uint32_t u, uint32_t rule) {
  rscpIconBytes ib;
  rscpIconBytesOf(static_cast<int32_t>(u), &ib);
  // The six bytes are read as three big-endian 16-bit units: the introducer in bytes 0 and 1, the
  // id characters in the low bytes 3 and 5. The high bytes 2 and 4 are not read; the wide forms
  // below write zeros in their place.
  const uint8_t i1 = ib.b[0], i2 = ib.b[1], c1 = ib.b[3], c2 = ib.b[5];
  uint8_t b[12];
  int n = 0;
  switch (rule) {
    case rscpr_UIconh: {
      const uint8_t x[6] = {i1, i2, 0, c1, 0, c2};
      memcpy(b, x, 6);
      n = 6;
      break;
    }
    case rscpr_UIconl: {
      const uint8_t x[6] = {i2, i1, c1, 0, c2, 0};
      memcpy(b, x, 6);
      n = 6;
      break;
    }
    // The UTF-8 form is the shortest, five bytes: a three-byte introducer, then the id characters
    // as single bytes without padding.
    case rscpr_UIcon8: {
      const uint8_t x[5] = {rscpIcon2IntroU8_1, rscpIcon2IntroU8_2, rscpIcon2IntroU8_3, c1, c2};
      memcpy(b, x, 5);
      n = 5;
      break;
    }
    case rscpr_UIconH: {
      const uint8_t x[12] = {0, 0, i1, i2, 0, 0, 0, c1, 0, 0, 0, c2};
      memcpy(b, x, 12);
      n = 12;
      break;
    }
    // This is rscpr_UIconL, the little-endian four-byte form. OutRule sends just the five icon
    // rules here, so no other rule reaches the default.
    default: {
      const uint8_t x[12] = {i2, i1, 0, 0, c1, 0, 0, 0, c2, 0, 0, 0};
      memcpy(b, x, 12);
      n = 12;
      break;
    }
  }
  return Put(c, b, n);
}

}  // namespace

// ------------------------------------------------------------ rule writers

int XMLRuleOut(const rscpRuleInfo_t *rule, uint32_t u, ZOR_RAW *out, int *written, int room) {
  // Results: 0 written, 1 no room, 2 below the range, 3 above it or past a byte's limit, 4
  // unusable rule. OutRule turns 1 into a full buffer and the other failures into a missing
  // mapping, so the numbers must keep their meaning.
  const int n = rule->seqLen;
  if (n < 1 || n > 4) return 4;
  if (room < n) return 1;
  // uidFirst is the code point of the sequence whose bytes are all at their minimum, uniFirst the
  // first one the range covers. Testing both keeps d below from going negative.
  if (static_cast<int64_t>(u) < rule->uidFirst || u < rule->uniFirst) return 2;
  if (u > rule->uniLast) return 3;
  // Each byte position counts `weight` code points per step and has
  // `width` steps.
  const int64_t d = static_cast<int64_t>(u) - rule->uidFirst;
  // The bytes are collected here first, so a failure at a later position leaves out and *written
  // untouched.
  uint8_t b[4];
  for (int i = 0; i < n; ++i) {
    const rscpRuleByte_t &rb = rule->bytes[i];
    if (rb.weight <= 0 || rb.width <= 0) return 4;
    const int64_t step = d / rb.weight;
    // Later positions wrap through the modulo because their overflow is carried by the byte
    // before. The first byte has nothing before it, so its overflow means the value lies past the
    // range. Example: weights 10 and 1, widths 126 and 10, minimums 0x81 and 0x30. For d = 25 the
    // steps are 2 and 25 % 10 = 5, giving 83 35.
    if (i == 0 && step >= rb.width) return 3;
    const int64_t v = rb.min + step % rb.width;
    // Catches a rule whose width counts more steps than fit between min and max.
    if (v > rb.max) return 3;
    b[i] = static_cast<uint8_t>(v);
  }
  memcpy(out, b, static_cast<size_t>(n));
  *written = n;
  return 0;
}

// The inverse of XMLRuleOut: each byte's distance from its minimum times its weight is added to
// uidFirst, so 83 35 in the example there gives 2 x 10 + 5 = 25 again. Result 1 covers both too
// few bytes and a byte outside its limits; 3 and 4 are below and above the range, 5 an unusable
// rule. *u is set on success alone.
int XMLRuleIn(const rscpRuleInfo_t *rule, uint32_t *u, const ZOR_RAW *bytes, int available) {
  const int n = rule->seqLen;
  if (n < 1 || n > 4) return 5;
  if (available < n) return 1;
  int64_t v = rule->uidFirst;
  for (int i = 0; i < n; ++i) {
    const rscpRuleByte_t &rb = rule->bytes[i];
    if (bytes[i] < rb.min || bytes[i] > rb.max) return 1;
    v += static_cast<int64_t>(bytes[i] - rb.min) * rb.weight;
  }
  // The bytes may be well formed and still name a code point before the range, since uidFirst can
  // be smaller than uniFirst.
  if (v < static_cast<int64_t>(rule->uniFirst)) return 3;
  if (v > static_cast<int64_t>(rule->uniLast)) return 4;
  *u = static_cast<uint32_t>(v);
  return 0;
}

namespace {

// ISO-2022 output (rules 58-67 two bytes, 73-82 one byte): escape of the
// set, the character, shift-back; a shift-back of the set in force that
// ends the output so far is reused. Only one this call wrote: the object's
// set may be left from an earlier text, and a shift-back that a Japanese
// string converter or a copy wrote is not that set's, so a new text (or a
// call that goes on from a stop) would otherwise join other bytes than one
// call joins. Every character keeps room for the shift-back, so a stop comes
// at the character that does not fit, with the run closed; the restartable
// mode's stop keeps the run open instead (rscpcvOpenRun), and its next call
// goes on in it.
int Put2022(rscpCvCall *c, int d, const uint8_t *ch, int chLen) {
  const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
  const int pairs = rscp2022PairCountOf(h);
  if (d < 0 || d >= RSCP_MAX_ISO2022 || d >= pairs) return RSCPCV_NOMAP;
  const rscp2022Pair_t &p = h->iso2022_pairs[d];
  // Both lengths come from the table and are capped at RSCP_ISO2022_SEQ before they steer a
  // memcpy.
  const int sl = p.strtLen <= RSCP_ISO2022_SEQ ? p.strtLen : RSCP_ISO2022_SEQ;
  const int bl = p.backLen <= RSCP_ISO2022_SEQ ? p.backLen : RSCP_ISO2022_SEQ;
  rscpCObj_t *o = c->obj;
  // The object keeps the set number plus one, so a stored 0 becomes -1 here: no set in force.
  const int prev = static_cast<int>(rscpOut2022Last(o)) - 1;
  const bool known = prev >= 0 && prev < pairs && prev < RSCP_MAX_ISO2022;
  ZOR_RAW *at = c->out;
  bool escape = true;
  // The call before left its run open and nothing has been written yet, so there is no shift-back
  // in this buffer to take away.
  if (known && c->owed && c->out == c->out0) {
    escape = prev != d;  // the open run goes on; another set's escape ends it
  } else if (known && c->jisEnd == c->out) {
    const rscp2022Pair_t &q = h->iso2022_pairs[prev];
    const int ql = q.backLen <= RSCP_ISO2022_SEQ ? q.backLen : RSCP_ISO2022_SEQ;
    // The bytes themselves are compared before they are overwritten. With a 3-byte escape, a
    // 3-byte shift-back and 2-byte characters, the first character takes 8 bytes; the second
    // starts 3 bytes back, writes 2 + 3, and the output grows by 2.
    if (ql > 0 && c->out - c->out0 >= ql && memcmp(c->out - ql, q.back, ql) == 0) {
      at = c->out - ql;
      escape = prev != d;
    }
  }
  const int need = (escape ? sl : 0) + chLen + bl;
  // Room is measured from at and not from c->out, because a reused shift-back gives its bytes
  // back.
  if (c->outEnd - at < need) {
    // Remembers where the closing shift-back begins, so that rscpcvOpenRun can cut it off in the
    // restartable mode. Null says there was no run at this point to go on with.
    c->jisOpen = at != c->out ? at : nullptr;
    return RSCPCV_FULL;
  }
  if (escape) {
    memcpy(at, p.strt, sl);
    at += sl;
  }
  memcpy(at, ch, chLen);
  at += chLen;
  memcpy(at, p.back, bl);
  c->out = at + bl;
  c->jisEnd = c->out;
  c->owed = false;
  // Clears the old set number and the open flag together, then stores d + 1 in bits 24 to 27. The
  // rule ranges limit d to 0 to 9, so the sum fits the four bits.
  o->iso2022 =
      (o->iso2022 & ~(0xFu << 24 | rscpOut2022Open)) | (static_cast<uint32_t>(d + 1) << 24);
  return 0;
}

// Rule 72 in a T3 entry: the drop mode decides.
int Drop(rscpCvCall *c, uint32_t u) {
  rscpCObj_t *o = c->obj;
  uint32_t with;
  switch (o->on_drop) {
    // Success with no byte written and c->out unmoved; the removal is not counted in noof_subst.
    case drop_remove: return 0;
    case drop_like_miss: with = o->subst_code_U4; break;
    case drop_space: with = 0x20; break;
    default:  // ".=stop" and values no setter writes
      return RSCPCV_STOP;
  }
  // Ends the recursion through rscpcvEncode and OutRule: if the replacement is itself a drop
  // character, the inner call arrives here with u equal to it and reports a missing mapping.
  if (with == u) return RSCPCV_NOMAP;
  const int rc = rscpcvEncode(c, with);
  if (rc == 0) o->noof_subst++;
  return rc;
}

// Carries out the rule of a table entry. For a T2 entry the rule holds for a whole block of 128
// code points, for a T3 entry for one; inT3 tells them apart because the drop and ISO-2022 rules
// are accepted from T3 alone. The entry value is passed on just for the diagnostic output.
int OutRule(rscpCvCall *c, uint32_t u, uint32_t rule, uint32_t attr, uint32_t entry, bool inT3) {
  uint8_t b[4];
  switch (rule) {
    case rscpr_U2h:
      b[0] = static_cast<uint8_t>(u >> 8), b[1] = static_cast<uint8_t>(u);
      return Put(c, b, 2);
    case rscpr_U4h:
      b[0] = static_cast<uint8_t>(u >> 24), b[1] = static_cast<uint8_t>(u >> 16);
      b[2] = static_cast<uint8_t>(u >> 8), b[3] = static_cast<uint8_t>(u);
      return Put(c, b, 4);
    case rscpr_U8_1: b[0] = static_cast<uint8_t>(u & 0x7F); return Put(c, b, 1);
    case rscpr_U22h:
    case rscpr_U22l: {
      // Surrogate pairs exist for this range alone, and the subtraction below relies on the lower
      // bound. U+1F600 gives v = F600, hi = D800 + 3D = D83D and lo = DC00 + 200 = DE00.
      if (u < 0x10000 || u > 0x10FFFF) return RSCPCV_NOMAP;
      const uint32_t v = u - 0x10000;
      const uint32_t hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
      if (rule == rscpr_U22h) {
        b[0] = static_cast<uint8_t>(hi >> 8), b[1] = static_cast<uint8_t>(hi);
        b[2] = static_cast<uint8_t>(lo >> 8), b[3] = static_cast<uint8_t>(lo);
      } else {
        b[0] = static_cast<uint8_t>(hi), b[1] = static_cast<uint8_t>(hi >> 8);
        b[2] = static_cast<uint8_t>(lo), b[3] = static_cast<uint8_t>(lo >> 8);
      }
      return Put(c, b, 4);
    }
    case rscpr_U2l:
      b[0] = static_cast<uint8_t>(u), b[1] = static_cast<uint8_t>(u >> 8);
      return Put(c, b, 2);
    case rscpr_U4l:
      b[0] = static_cast<uint8_t>(u), b[1] = static_cast<uint8_t>(u >> 8);
      b[2] = static_cast<uint8_t>(u >> 16), b[3] = static_cast<uint8_t>(u >> 24);
      return Put(c, b, 4);
    case rscpr_U8_2: return PutUtf8(c, u, 2);
    case rscpr_U8_3: return PutUtf8(c, u, 3);
    case rscpr_U8_4: return PutUtf8(c, u, 4);
    case rscpr_UIconh:
    case rscpr_UIconl:
    case rscpr_UIcon8:
    case rscpr_UIconH:
    case rscpr_UIconL: return PutIcon(c, u, rule);
    case rscpr_URange: {
      const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
      // The attribute is the index into rule_info, so it is held against both the fixed limit and
      // the count of the table before use.
      if (attr >= 30 || static_cast<int32_t>(attr) >= rscpRuleInfoCount(h)) return RSCPCV_NOMAP;
      int written = 0;
      const int r = XMLRuleOut(&h->rule_info[attr], u, c->out, &written, Room(c));
      if (r == 1) return RSCPCV_FULL;
      if (r != 0) return RSCPCV_NOMAP;
      c->out += written;
      return 0;
    }
    case rscpr_ZRange: return inT3 ? Drop(c, u) : RSCPCV_NOMAP;
    default: break;
  }
  // For these rules the attribute is the character code itself, lead byte in the high half, and
  // the distance from rule 58 is the number of the ISO-2022 set.
  if (inT3 && rule >= 58 && rule <= 67) {
    b[0] = static_cast<uint8_t>(attr >> 8), b[1] = static_cast<uint8_t>(attr);
    return Put2022(c, static_cast<int>(rule) - 58, b, 2);
  }
  if (inT3 && rule >= 73 && rule <= 82) {
    b[0] = static_cast<uint8_t>(attr);
    return Put2022(c, static_cast<int>(rule) - 73, b, 1);
  }
  // A T2 entry that names an ISO-2022 rule also ends here, since those ranges are tested for T3
  // entries alone.
  return UnknownRule(c, rule, entry, inT3);
}

}  // namespace

// Encodes one value in two steps: the bits above the low seven pick the T2 entry of a
// 128-character block, the low seven the entry in its T3. U+20AC uses block 0x41, entry 0x2C.
// Failures come back as RSCPCV codes without a recorded error, apart from an unknown rule;
// rscpcvEncodeChar turns them into errors.
int rscpcvEncode(rscpCvCall *c, uint32_t u) {
  // The T2 has (maxU + 127) >> 7 entries: maxU itself lies past them when it
  // begins a block (1200000 = 9375 x 128).
  if (u > c->maxU || (u >> 7) >= ((c->maxU + 127) >> 7) || c->t2 == nullptr) return RSCPCV_NOMAP;
  const uint16_t e = c->t2[u >> 7];
  if (e >= RSCPCCT2E_KIND_T3) {
    const uint32_t *t3 = rscpcvT3(c, e);
    if (t3 == nullptr) return RSCPCV_NOMAP;
    const uint32_t t = t3[u & 0x7F];
    if (t & RSCPCCT3E_KIND_RULE) return OutRule(c, u, t & 0x7F, (t >> 8) & 0xFFFF, t, true);
    // Without the rule flag the top byte is the code length. Up to three bytes sit left-aligned in
    // the low 24 bits: length 2 with 82A000 writes 82 A0. A longer code is stored elsewhere in the
    // cache and the low bits are its offset from c->ccc.
    const uint32_t n = t >> 24;
    if (n == 0) return RSCPCV_NOMAP;
    if (n <= 3) {
      if (Room(c) < static_cast<int>(n)) return RSCPCV_FULL;
      c->out[0] = static_cast<ZOR_RAW>(t >> 16);
      if (n >= 2) c->out[1] = static_cast<ZOR_RAW>(t >> 8);
      if (n == 3) c->out[2] = static_cast<ZOR_RAW>(t);
      c->out += n;
      return 0;
    }
    const uint32_t off = t & 0xFFFFFF;
    // The whole code must lie inside the cache block, or the copy would read past its end.
    if (off + n > c->cccLen) return RSCPCV_NOMAP;
    return Put(c, c->ccc + off, static_cast<int>(n));
  }
  // Here the rule number is the low seven bits and the attribute the six above them, a narrower
  // field than the 16 bits of a T3 entry.
  if (e >= RSCPCCT2E_KIND_RULE && e < 0x6000)
    return OutRule(c, u, e & 0x7F, (e >> 7) & 0x3F, e, false);
  return RSCPCV_NOMAP;
}

// ------------------------------------------------------- checked encoders

namespace {

// A call record over the current block for the single-character encoders.
struct OneCall {
  rscpCvCall c{};
  explicit OneCall(rscpCObj_t *obj, ZOR_RAW *out, ZOR_RAW *end) {
    c.obj = obj;
    c.method = obj->method;
    c.out0 = c.out = out;
    c.outEnd = end;
    // An empty input: there is no source text behind a single-character call, so the three input
    // pointers coincide.
    c.in0 = c.in = c.inEnd = out;
  }
  ~OneCall() {
    // Ends the read section on each way out of the scope, early error returns included. A copy of
    // this object would end it a second time, so keep it a plain local.
    if (c.held) rscpre__read_end();
  }
};

}  // namespace

namespace {

// The bytes a code entry of u needs; 0 for a rule output or no entry.
int CodeBytes(const rscpCvCall *c, uint32_t u) {
  // Same bounds as in rscpcvEncode, since this repeats its lookup. The result feeds the "want"
  // number of the buffer error and decides nothing.
  if (u > c->maxU || (u >> 7) >= ((c->maxU + 127) >> 7) || c->t2 == nullptr) return 0;
  const uint16_t e = c->t2[u >> 7];
  if (e < RSCPCCT2E_KIND_T3) return 0;
  const uint32_t *t3 = rscpcvT3(c, e);
  if (t3 == nullptr || (t3[u & 0x7F] & RSCPCCT3E_KIND_RULE) != 0) return 0;
  return static_cast<int>(t3[u & 0x7F] >> 24);
}

}  // namespace

// One character with substitution and recorded errors. A missing mapping or a drop stop tries the
// object's substitute once; a full buffer does not, because a different character would hide the
// real cause from the caller.
int rscpcvEncodeChar(rscpCvCall *c, uint32_t u) {
  if (u > c->maxU) {
    ZOR_UC p1[48];
    rscpcvFmt(p1, 48, "UChar %08lx > %08lx (uchar_max)", static_cast<unsigned long>(u),
              static_cast<unsigned long>(c->maxU));
    return Error(RSCPENOCONV, __LINE__, cU("character number out of range"), cU("F40"), p1);
  }
  // The character last tried: the substitute once it stands in, whose own
  // length or missing mapping the error then names.
  uint32_t tried = u;
  int rc = rscpcvEncode(c, u);
  // When u is the substitute itself a second try would fail the same way, so it is skipped.
  if ((rc == RSCPCV_NOMAP || rc == RSCPCV_STOP) && c->obj->use_c_subst &&
      u != c->obj->subst_code_U4) {
    tried = c->obj->subst_code_U4;
    rc = rscpcvEncode(c, tried);
    if (rc == 0) c->obj->noof_subst++;
  }
  if (rc == RSCPCV_FULL) {
    ZOR_UC p1[48];
    // "must" is the room that was left. "want" is 0 when the character is written by a rule, whose
    // length CodeBytes does not know.
    rscpcvFmt(p1, 48, "want&%d&must&%d&", CodeBytes(c, tried),
              static_cast<int>(c->outEnd - c->out));
    return Error(RSCPETOOLONG, __LINE__, cU("char code longer than output buffer"), cU("F42"), p1);
  }
  if (rc == RSCPCV_NOMAP || rc == RSCPCV_STOP) {
    ZOR_UC p1[8], p2[16];
    // Copies four characters of the output code page name and adds the terminator here, without
    // relying on one in outcode.
    for (int i = 0; i < 4; ++i) p1[i] = c->obj->outcode[i];
    p1[4] = 0;
    rscpcvFmt(p2, 16, "&%08lx&", static_cast<unsigned long>(tried));
    return Error(RSCPENOCONV, __LINE__, cU("character not possible"), cU("CPP"), p1, p2);
  }
  // Reached with 0 or with an error already recorded below, such as the unknown-rule one, which
  // passes through unchanged.
  return rc;
}

// Prepares the object for encoding: looks up its tables on first use, looks them up again when the
// cache has been reorganised since, and last requires an output code page. It must run before
// rscpeu__EncodeU4, as both callers in this code do.
int rscpieu__InitEncodeU4(rscpCObj_t *obj) {
  if (obj->out_set == 0) {
    const int keep = obj->method;
    const int rc = lookup_convert_tables(obj, 0, 0, 1, RSCP_EXPECT_ALL);
    if (rc != 0) return rc;
    // The lookup's method stands unless the object came in with one of these numbers; then the
    // earlier value is put back. The stale branch below applies the same list, so change both
    // together.
    if ((keep >= 0 && keep <= 3) || (keep >= 12 && keep <= 32) || keep == 48 || keep == 49)
      obj->method = keep;
  }
  bool stale;
  {
    // The reader lives in a block of its own so that it is gone before the reorganisation and the
    // new lookup start.
    rscpCCCReader reader;
    stale = reader.get() != nullptr && rscpReorgVersion(reader.get()) != obj->timestamp;
  }
  if (stale) {
    const bool trace = rscph_function_trace_on();
    if (trace) {
      ZOR_UC work[64];
      rscpHook_rstrwcf__(cU("rscpmreorg"), 10, nullptr, 0, work);
    }
    // The counter is raised for the time of the rebuild. Nothing between here and the matching
    // fetch_sub returns, which keeps it balanced when a step fails; keep it that way.
    h_ccc_during_reorg.fetch_add(1);
    int rc = rscpnr__need_reorg(0, RSCP_EXPECT_ALL);
    if (rc == 0) {
      const int keep = obj->method;
      rc = lookup_convert_tables(obj, 0, obj->in_no != 0 ? 1 : 0, 1, RSCP_EXPECT_ALL);
      if ((keep >= 0 && keep <= 3) || (keep >= 12 && keep <= 32) || keep == 48 || keep == 49)
        obj->method = keep;
    }
    h_ccc_during_reorg.fetch_sub(1);
    if (rc != 0) return rc;
  }
  if (obj->out_no == 0)
    return Error(RSCPENOCONV, __LINE__, cU("missing char code param"), cU("F38"), nullptr);
  return 0;
}

// Moves *out forward on success alone, so a caller can retry or fall back from the same position.
int rscpeu__EncodeU4(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *end, uint32_t u) {
  OneCall one(obj, *out, end);
  int rc = rscpcvTables(&one.c);
  if (rc != 0) return rc;
  rc = rscpcvEncodeChar(&one.c, u);
  if (rc == 0) *out = one.c.out;
  return rc;
}

namespace {

// Cache state checks of the checked encoders.
int CheckedState() {
  // Read once before the checks: the reconnect at the end is decided on this value, not on what
  // the state has become after a reorganisation.
  const int s = h_ccc_state.load();
  if (!rscpCCCUsable())
    return Error(RSCPENOCONV, __LINE__, cU("CCC not proper initialized"), cU("F34"), nullptr);
  bool pending;
  {
    // Scoped so that the read is over before rscpnr__need_reorg is called.
    rscpCCCReader reader;
    pending = reader.get() != nullptr && rscpReorgDone(reader.get()) == 0;
  }
  if (pending) {
    const int rc = rscpnr__need_reorg(0, RSCP_EXPECT_ALL);
    if (rc != 0) return rc;
  }
  if (s == CCC_reinitialize) return rscpr__reconnect(RSCP_EXPECT_ALL);
  return 0;
}

// Encodes and books the statistics of the thread: one unit in per character, whatever its size,
// and the bytes really written out. Failed calls are not counted.
int EncodeCounted(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *end, uint32_t u) {
  int rc = rscpieu__InitEncodeU4(obj);
  if (rc != 0) return rc;
  ZOR_RAW *const start = *out;
  rc = rscpeu__EncodeU4(obj, out, end, u);
  if (rc == 0) {
    rscpThrMem_t *tm = rscpgtm__get_thread_mem();
    tm->pendingBytesIn += 1;
    tm->pendingBytesOut += static_cast<uint64_t>(*out - start);
  }
  return rc;
}

}  // namespace

int rscpCEncodeU4(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *end, uint32_t u) {
  if (obj == nullptr)
    return Error(RSCPEINVAL, __LINE__, cU("missing converter object address"), cU("F38"), cU("0"));
  const int rc = CheckedState();
  if (rc != 0) return rc;
  return EncodeCounted(obj, out, end, u);
}

// Turns the ZOR number into its Unicode value through the cache's map and goes on like
// rscpCEncodeU4. The map is read inside its own block, so that reader is closed before
// EncodeCounted opens another.
int rscpCEncodeZor(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *end, uint16_t n) {
  if (obj == nullptr)
    return Error(RSCPENOCONV, __LINE__, cU("missing char code param"), cU("F38"), nullptr);
  int rc = CheckedState();
  if (rc != 0) return rc;
  uint32_t u = 0;
  {
    rscpCCCReader reader;
    const rscpCCC_t *h = reader.get();
    if (h == nullptr)
      return Error(RSCPENOCONV, __LINE__, cU("CCC not proper initialized"), cU("F34"), nullptr);
    // TCP01mapMax is the last valid number, not a count, hence the plain greater-than.
    if (n > h->TCP01mapMax) {
      ZOR_UC p1[64];
      rscpcvFmt(p1, 64, "ZORchar %ld > %ld (TCP01mapMax)", static_cast<long>(n),
                static_cast<long>(h->TCP01mapMax));
      return Error(RSCPENOCONV, __LINE__, cU("character number out of range"), cU("F40"), p1);
    }
    // The map holds three bytes per number, high byte first: number 100 begins 300 bytes into it.
    const uint8_t *m = reinterpret_cast<const uint8_t *>(h) + h->tcp01_map_offset + 3u * n;
    u = (static_cast<uint32_t>(m[0]) << 16) | (m[1] << 8) | m[2];
  }
  // 0 marks a number without a Unicode value. This returns the bare code with no error text
  // recorded, unlike the other failures of this function.
  if (u == 0) return RSCPENOCONV;
  return EncodeCounted(obj, out, end, u);
}

// *size is the room on entry and the bytes written on return. A negative room counts as 0, and
// after a failure *size is 0 because p has not moved.
int rscpec_encode_char(ZOR_RAW *buffer, int *size, uint16_t n, rscpCObj_t *obj) {
  ZOR_RAW *p = buffer;
  const int rc = rscpCEncodeZor(obj, &p, buffer + (*size > 0 ? *size : 0), n);
  *size = static_cast<int>(p - buffer);
  return rc;
}

int rscpIdToU4FromZor(uint32_t *u, uint16_t n) {
  rscpCCCReader reader;
  const rscpCCC_t *h = reader.get();
  if (h == nullptr)
    return Error(RSCPENOCONV, __LINE__, cU("CCC not proper initialized"), cU("F34"), nullptr);
  ZOR_UC p1[64];
  if (n > h->TCP01mapMax) {
    rscpcvFmt(p1, 64, "ZORchar %ld > %ld (TCP01mapMax)", static_cast<long>(n),
              static_cast<long>(h->TCP01mapMax));
    return Error(RSCPENOCONV, __LINE__, cU("character number ot of range"), cU("F40"), p1);
  }
  const uint8_t *m = reinterpret_cast<const uint8_t *>(h) + h->tcp01_map_offset + 3u * n;
  const uint32_t v = (static_cast<uint32_t>(m[0]) << 16) | (m[1] << 8) | m[2];
  // A zero entry normally means "no mapping"; number 2404 is the one whose real value is 0. *u is
  // left alone on the error paths.
  if (v == 0 && n != 2404) {
    rscpcvFmt(p1, 64, "ZORchar %05ld without Unicode mapping", static_cast<long>(n));
    return Error(RSCPENOCONV, __LINE__, cU("character number ot of range"), cU("F40"), p1);
  }
  *u = v;
  return 0;
}

int rscpIdToZorFromU4(uint16_t *n, uint32_t u) {
  // Must come before the search: unmapped numbers hold 0 in the map as well, so a search for 0
  // could stop at one of them.
  if (u == 0) {
    *n = 2404;
    return 0;
  }
  rscpCCCReader reader;
  const rscpCCC_t *h = reader.get();
  // Without a cache the search is skipped and the call ends in the same error as a value that is
  // not found.
  if (h != nullptr) {
    const uint8_t *m = reinterpret_cast<const uint8_t *>(h) + h->tcp01_map_offset;
    // There is no reverse index, so the map is walked from number 0 and the lowest matching number
    // wins. A value without a match costs the whole walk.
    for (uint32_t i = 0; i <= h->TCP01mapMax; ++i, m += 3)
      if (((static_cast<uint32_t>(m[0]) << 16) | (m[1] << 8) | m[2]) == (u & 0xFFFFFF)) {
        *n = static_cast<uint16_t>(i);
        return 0;
      }
  }
  ZOR_UC p1[64];
  rscpcvFmt(p1, 64, "charid %06lx has no aequivalent ZOR-charno", static_cast<unsigned long>(u));
  return Error(RSCPENOCONV, __LINE__, cU("charid without matching ZOR-charno"), cU("F40"), p1);
}

int rscpCDecodeU4(rscpCObj_t *) {
  fprintf(stderr, "Not implemented: \"%s\"\n", "rscpCDecodeU4");
  fflush(stderr);
  return Error(RSCPEINTERN, __LINE__, cU("Not implemented: \"rscpCDecodeU4\""), cU("F4C"),
               cU("rscpCDecodeU4"));
}

// Handles a source piece that could not be converted. Returns 0 when written, 1 for an error given
// in *rc, 2 when the room is too small, and 3 when the object allows neither substitute nor copy.
// Substitution takes precedence over copying. *out moves only when the whole replacement fits.
int write_subst_or_copy(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *outEnd, const ZOR_RAW *srcEnd,
                        const ZOR_RAW *src, int *rc) {
  *rc = 0;
  if (obj->use_c_subst) {
    int r = rscpieu__InitEncodeU4(obj);
    if (r == 0) {
      ZOR_RAW *p = *out;
      r = rscpeu__EncodeU4(obj, &p, outEnd, obj->subst_code_U4);
      // In this mode the replacement has as many substitutes as the source has bytes: the first is
      // already written, so a three-byte piece adds two more. They go through the local p, so
      // running out of room halfway leaves *out where it was, and the whole group counts once in
      // noof_subst.
      if (r == 0 && h_mbc_copy.load(std::memory_order_relaxed) == 3)
        for (const ZOR_RAW *s = src + 1; r == 0 && s < srcEnd; ++s)
          r = rscpeu__EncodeU4(obj, &p, outEnd, obj->subst_code_U4);
      if (r == 0) {
        *out = p;
        obj->noof_subst++;
        return 0;
      }
    }
    *rc = r;
    return r == RSCPETOOLONG ? 2 : 1;
  }
  if (obj->use_1_copy) {
    const long n = srcEnd - src;
    // Too little room is reported by the result 2 alone; *rc stays 0 on this path.
    if (n > outEnd - *out) return 2;
    if (n > 0) memcpy(*out, src, static_cast<size_t>(n));
    *out += n;
    obj->noof_subst++;
    return 0;
  }
  return 3;
}

// Length of the escape of set d, or 0 when there is no cache or no such set, so callers need no
// check of their own.
int rscpcv2022Escape(const rscpCvCall *c, int d) {
  const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
  if (h == nullptr || d < 0 || d >= RSCP_MAX_ISO2022 || d >= rscp2022PairCountOf(h)) return 0;
  const int n = h->iso2022_pairs[d].strtLen;
  return n <= RSCP_ISO2022_SEQ ? n : RSCP_ISO2022_SEQ;
}

int rscpcv2022Back(const rscpCvCall *c, int d, const ZOR_RAW **bytes) {
  const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
  if (h == nullptr || d < 0 || d >= RSCP_MAX_ISO2022 || d >= rscp2022PairCountOf(h)) return 0;
  // The pointer leads into the cache block and is no copy, so it must not outlive the caller's
  // hold on the cache. It is not set when the function returns 0 for an unknown set.
  if (bytes != nullptr) *bytes = reinterpret_cast<const ZOR_RAW *>(h->iso2022_pairs[d].back);
  const int n = h->iso2022_pairs[d].backLen;
  return n <= RSCP_ISO2022_SEQ ? n : RSCP_ISO2022_SEQ;
}

// Finds the set whose escape begins the len bytes at p, or -1. Sets with an empty escape are
// passed over because they would match anything; if several fit, the lowest number is returned.
int rscpcv2022SetAt(const rscpCvCall *c, const ZOR_RAW *p, long len) {
  const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
  if (h == nullptr) return -1;
  const int pairs = rscp2022PairCountOf(h);
  for (int d = 0; d < pairs && d < RSCP_MAX_ISO2022; ++d) {
    const int sl = rscpcv2022Escape(c, d);
    if (sl > 0 && sl <= len && memcmp(p, h->iso2022_pairs[d].strt, sl) == 0) return d;
  }
  return -1;
}

// Settles at the end of a call whether the ISO-2022 run stays open for the next one. in0 and
// subst0 are the input position and substitute count to return to if the whole call has to be
// undone. Normally rc comes back unchanged.
int rscpcvOpenRun(rscpCvCall *c, int rc, const ZOR_RAW *in0, uint32_t subst0) {
  rscpCObj_t *o = c->obj;
  const bool restartable = o->broken == rscpbroken_stop_restartable;
  const int prev = static_cast<int>(rscpOut2022Last(o)) - 1;
  const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
  // A run found open that no character went on from: a text that went on
  // otherwise (or ended) first closes the run it was left in.
  if (c->owed && (c->out != c->out0 || rc == 0)) {
    const int bl = rscpcv2022Back(c, prev);
    if (bl > 0 && h != nullptr) {
      // The shift-back has to come before what this call wrote, so without room for it none of
      // that output can stand: input, output and substitute count return to their starting values.
      // The open run stays recorded because owed is not cleared on this path.
      if (c->outEnd - c->out < bl) {
        c->in = in0;
        c->out = c->out0;
        o->noof_subst = subst0;
        c->jisOpen = nullptr;
        return rscpcvFull(c);
      }
      // Shifts the call's output right to make room in front, and the two run pointers with it.
      // With 10 bytes written and a 3-byte shift-back, the old bytes end up at 3 to 12 and the
      // shift-back at 0 to 2. The regions overlap, hence memmove.
      memmove(c->out0 + bl, c->out0, static_cast<size_t>(c->out - c->out0));
      memcpy(c->out0, h->iso2022_pairs[prev].back, static_cast<size_t>(bl));
      c->out += bl;
      if (c->jisOpen != nullptr) c->jisOpen += bl;
      if (c->jisEnd != nullptr) c->jisEnd += bl;
    }
    c->owed = false;
  }
  bool open = c->owed;  // nothing written: the run stays as it was left
  // The run may be reopened only if its shift-back is the last thing in the output; the test of
  // jisEnd against c->out makes sure that the cut removes nothing else.
  if (restartable && rc == RSCPETOOLONG && c->jisOpen != nullptr && c->jisEnd == c->out &&
      c->jisOpen < c->out) {
    // One call goes on in the run here: the shift-back is the next call's.
    c->out = c->jisOpen;
    open = true;
  }
  // An open run keeps its set number next to the flag, for the next call to compare with.
  // Otherwise both are cleared and the next call starts with no set in force.
  if (open)
    o->iso2022 |= rscpOut2022Open;
  else
    o->iso2022 &= ~(0xFu << 24 | rscpOut2022Open);
  return rc;
}
