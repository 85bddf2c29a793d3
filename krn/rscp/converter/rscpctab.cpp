// Flat conversion tables of an activated converter object (see rscpctab.h).
//
// The object comes from outside (Java keeps it as a byte array), so before
// any table is read it is compared with what the cache gives its code pages
// now: a copy of it is looked up afresh and its table numbers and method
// must be the object's. The tables are then read inside a read section, every
// T1 and T3 through the engine's checked views (rscpcvT1, rscpcvT3).
#include "krn/rscp/converter/rscpctab.h"

#include <cstdint>
#include <cstring>

#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"
#include "zoruc.h"

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpctab.cpp#1 $ ZOR withTHREAD_SAFE");

// How often the start looks the object up again when the block moves
// between the lookup and the read section.
constexpr int kRetries = 64;
constexpr uint32_t kValue = 0xFFFFFF;

int Fail(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
         const ZOR_UC *p2 = nullptr) {
  return rscpecl__error_at_line(kWhat + 4, rc, line, text, key, p1, p2);
}

uint32_t CurrentVersion(bool *ok) {
  rscpCCCReader r;
  *ok = r.get() != nullptr;
  return *ok ? rscpReorgVersion(r.get()) : 0;
}

// Which export asks: the methods and modes it needs.
enum class Want { kFromUnicode, kSingleToUnicode, kDoubleToUnicode };

bool Modes(const rscpCObj_t *o) {
  return o->ctrlcodes == rscpCtrlCodeCv_try && o->ownCh == rscpZOROwnChCv_ignore &&
         o->on_drop == drop_like_miss;
}

bool Fits(const rscpCObj_t *o, Want w) {
  switch (w) {
    case Want::kFromUnicode:
      return (o->method == rscpm_nu16le_get_tab || o->method == rscpm_nu16be_get_tab) && Modes(o);
    case Want::kSingleToUnicode:
      if (o->method == rscpm_A7_to_U6 || o->method == rscpm_A7_to_U6sw) return true;
      return o->method == rscpm_tab && Modes(o);
    default: return o->method == rscpm_tab && Modes(o);
  }
}

int NoTable(const rscpCObj_t *o, Want w, int line) {
  ZOR_UC p[160];
  // The single-byte export writes its reason without blanks.
  if (w == Want::kSingleToUnicode)
    snprintf_sUc(p, 160, cU("(%.*s->%.*s): ctrl:%s, own:%s, meth:%s, drop:%s"), 4, o->incode, 4,
                 o->outcode, rscpncc__name_CtrlCodeCv(o->ctrlcodes),
                 rscpnoc__name_ZOROwnChCv(o->ownCh), rscpnm__name_method(o->method),
                 rscpnd__name_drop(o->on_drop));
  else
    snprintf_sUc(p, 160, cU("(%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s"), 4, o->incode, 4,
                 o->outcode, rscpncc__name_CtrlCodeCv(o->ctrlcodes),
                 rscpnoc__name_ZOROwnChCv(o->ownCh), rscpnm__name_method(o->method),
                 rscpnd__name_drop(o->on_drop));
  return Fail(RSCPEINVAL, line, cU("no shortcut conversion table"), cU("CP9"), p);
}

int BadObject(int line, const char *field, unsigned long value) {
  ZOR_UC p[64];
  ZOR_UC name[24];
  int i = 0;
  for (; field[i] != 0 && i < 23; ++i) name[i] = static_cast<ZOR_UC>(field[i]);
  name[i] = 0;
  snprintf_sUc(p, 64, cU("%s&%lu&"), name, value);
  return Fail(RSCPEBADO, line, cU("A handle is invalid or corrupted"), cU("CP8"), p);
}

// The common start of the four exports. On 0 a read section on the block of
// the object's tables is held until the end of the session, and c holds the
// engine's checked views of them (root T1, output T2, bounds).
class Session {
 public:
  Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  ~Session() {
    if (held_) rscpre__read_end();
  }

  int Open(rscpCObj_t *o, Want w) {
    c.obj = o;
    if (!rscpCCCUsable())
      return Fail(RSCPEINTERN, __LINE__, cU("CCC not initialized"), cU("F34"), nullptr);
    for (int round = 0; round < kRetries; ++round) {
      bool ok = false;
      const uint32_t version = CurrentVersion(&ok);
      if (!ok) return Fail(RSCPEINTERN, __LINE__, cU("CCC not initialized"), cU("F34"), nullptr);
      if (o->timestamp != version) {
        const int rc = rscpctRefresh(o, true, false);
        if (rc != 0) return rc;
      }
      if (round == 0 && !Fits(o, w)) return NoTable(o, w, __LINE__);
      // What the cache gives the object's code pages and settings now.
      rscpCObj_t fresh = *o;
      if (lookup_convert_tables(&fresh, 0, 1, 1, RSCP_EXPECT_ALL) != 0) {
        rscpeas__append_source();
        return BadObject(__LINE__, "lookup", 0);
      }
      rscpCCC_t *b = rscprb__read_begin();
      if (b == nullptr || rscpReorgVersion(b) != o->timestamp || fresh.timestamp != o->timestamp) {
        rscpre__read_end();
        continue;  // the block moved meanwhile: once more
      }
      held_ = true;
      if (fresh.method != o->method) return BadObject(__LINE__, "method", o->method);
      if (fresh.in_no != o->in_no) return BadObject(__LINE__, "in_no", o->in_no);
      if (fresh.out_no != o->out_no) return BadObject(__LINE__, "out_no", o->out_no);
      return Views(b);
    }
    return Fail(RSCPEINTERN, __LINE__, cU("CCC not initialized"), cU("F34"), nullptr);
  }

  rscpCvCall c{};

 private:
  // The bounds the engine checks every table against: the whole table area
  // [first_t1, end_t2), whose inner ends move while pages are loaded.
  int Views(const rscpCCC_t *b) {
    c.ccc = reinterpret_cast<const uint8_t *>(b);
    c.cccLen = b->length;
    c.t1First = b->first_t1;
    c.end_t2 = b->end_t2 <= b->length ? b->end_t2 : 0;
    c.t1End = c.end_t2;
    c.maxU = b->max_enhanced_uchar;
    const rscpCObj_t *o = c.obj;
    const uint64_t t2Bytes = ((static_cast<uint64_t>(c.maxU) + 127) >> 7) * 2;
    if (o->out_no < c.t1First || o->out_no % 2 != 0 || o->out_no + t2Bytes > c.end_t2)
      return BadObject(__LINE__, "out_no", o->out_no);
    c.t2 = reinterpret_cast<const uint16_t *>(c.ccc + o->out_no);
    if (o->method == rscpm_tab) {
      c.root = rscpcvT1(&c, o->in_no);
      if (c.root == nullptr) return BadObject(__LINE__, "in_no", o->in_no);
    }
    return 0;
  }

  bool held_ = false;
};

// ------------------------------------------------------ the output side

// What the output side writes for one Unicode value.
struct Code {
  enum Kind { kSubst, kBytes, kRule, kBadT2 } kind;
  int len = 0;         // kBytes: how many
  uint32_t bytes = 0;  // kBytes (up to two): the first in the higher byte
  int rule = 0;        // kRule
  unsigned t2kind = 0;
};

Code Resolve(const rscpCvCall &c, uint32_t u) {
  if (u > c.maxU) return {Code::kSubst};
  const uint16_t e = c.t2[u >> 7];
  if (e == 0) return {Code::kSubst};
  int rule;
  if (e >= RSCPCCT2E_KIND_T3) {
    const uint32_t *t3 = rscpcvT3(&c, e);
    if (t3 == nullptr) return {Code::kBadT2, 0, 0, 0, static_cast<unsigned>(e >> 13)};
    const uint32_t t = t3[u & 0x7F];
    if ((t & RSCPCCT3E_KIND_RULE) == 0) {
      const int n = static_cast<int>(t >> 24);
      if (n == 0) return {Code::kSubst};
      if (n == 1) return {Code::kBytes, 1, (t >> 16) & 0xFF};
      if (n == 2) return {Code::kBytes, 2, (t >> 8) & 0xFFFF};
      return {Code::kBytes, n};
    }
    rule = static_cast<int>(t & 0x7F);
  } else if (e >= RSCPCCT2E_KIND_RULE && e < 0x6000) {
    // A group of 128 equal rules is folded into its T2 entry.
    rule = e & 0x7F;
  } else {
    return {Code::kBadT2, 0, 0, 0, static_cast<unsigned>(e >> 13)};
  }
  if (rule == rscpr_ZRange) return {Code::kSubst};  // dropped: like a missing character
  return {Code::kRule, 0, 0, rule};
}

// Why a walk stopped.
enum class Why { kRule, kLength, kT2Kind, kT1Kind };
struct Stop {
  Why why;
  unsigned value;
};

// The record of a stop at a Unicode value (len 2, its two low bytes low byte
// first) or at a code of len bytes.
int Stopped(const rscpCObj_t *o, int line, const Stop &s, int len, uint32_t data) {
  ZOR_UC p1[32], p2[96];
  if (len == 2)
    snprintf_sUc(p1, 32, cU("len=2,data=%02x%02x"), (data >> 8) & 0xFF, data & 0xFF);
  else
    snprintf_sUc(p1, 32, cU("len=1,data=%02x"), data & 0xFF);
  switch (s.why) {
    case Why::kRule:
      snprintf_sUc(p2, 96, cU("(%.*s->%.*s): inv. rule: %s"), 4, o->incode, 4, o->outcode,
                   rscpnor__name_outrule(static_cast<uint16_t>(s.value)));
      break;
    case Why::kLength:
      snprintf_sUc(p2, 96, cU("(%.*s->%.*s): char output length %d"), 4, o->incode, 4, o->outcode,
                   static_cast<int>(s.value));
      break;
    case Why::kT2Kind:
      snprintf_sUc(p2, 96, cU("(%.*s->%.*s): kind of T2 entry %u"), 4, o->incode, 4, o->outcode,
                   s.value);
      break;
    default:
      snprintf_sUc(p2, 96, cU("(%.*s->%.*s): kind of T1 entry %u"), 4, o->incode, 4, o->outcode,
                   s.value);
      break;
  }
  return Fail(RSCPENOCONV, line, cU("no shortcut conversion table"), cU("CP9"), p1, p2);
}

// The Unicode value of a Unicode walk as its two low bytes, low byte first.
uint32_t LowFirst(uint32_t u) { return ((u & 0xFF) << 8) | ((u >> 8) & 0xFF); }

// The code of u in a byte page: one byte or first x 256 + second, the
// substitute for what the page lacks; false with the reason otherwise.
bool PageCode(const rscpCvCall &c, uint32_t u, int maxLen, uint32_t subst, uint32_t *code,
              bool *real, Stop *stop) {
  const Code k = Resolve(c, u);
  *real = false;
  switch (k.kind) {
    case Code::kSubst: *code = subst; return true;
    case Code::kBytes:
      if (k.len < 1 || k.len > maxLen) {
        *stop = {Why::kLength, static_cast<unsigned>(k.len)};
        return false;
      }
      *code = k.bytes;
      *real = true;
      return true;
    case Code::kRule: *stop = {Why::kRule, static_cast<unsigned>(k.rule)}; return false;
    default: *stop = {Why::kT2Kind, k.t2kind}; return false;
  }
}

// The UTF-16 unit of a BMP value in a two-byte output page, as its two
// output bytes (first in bits 8-15); *subst when the page lacks it.
bool Unit(const rscpCvCall &c, uint32_t u, uint32_t *bytes, bool *subst, Stop *stop) {
  const Code k = Resolve(c, u);
  *subst = false;
  switch (k.kind) {
    case Code::kSubst: *subst = true; return true;
    case Code::kBytes:
      if (k.len != 2) {
        *stop = {Why::kLength, static_cast<unsigned>(k.len)};
        return false;
      }
      *bytes = k.bytes;
      return true;
    case Code::kRule:
      if (u <= 0xFFFF && (k.rule == rscpr_U2l || k.rule == rscpr_U22l)) {
        *bytes = LowFirst(u);
        return true;
      }
      if (u <= 0xFFFF && (k.rule == rscpr_U2h || k.rule == rscpr_U22h)) {
        *bytes = u;
        return true;
      }
      *stop = {Why::kRule, static_cast<unsigned>(k.rule)};
      return false;
    default: *stop = {Why::kT2Kind, k.t2kind}; return false;
  }
}

void Put2(unsigned char *p, uint32_t bytes) {
  p[0] = static_cast<unsigned char>(bytes >> 8);
  p[1] = static_cast<unsigned char>(bytes);
}

// The substitute's unit in a UTF-16 output page.
int SubstUnit(const rscpCvCall &c, uint32_t *bytes) {
  bool none = false;
  Stop stop{};
  const uint32_t u = c.obj->subst_code_U4;
  if (!Unit(c, u, bytes, &none, &stop)) return Stopped(c.obj, __LINE__, stop, 2, LowFirst(u));
  if (none) return Stopped(c.obj, __LINE__, {Why::kLength, 0}, 2, LowFirst(u));
  return 0;
}

// The substitute in a byte page: the code the page has for the object's
// substitute character (what the engine writes), else the low byte of its
// character number.
uint32_t SubstCode(const rscpCvCall &c, int maxLen) {
  const Code k = Resolve(c, c.obj->subst_code_U4);
  if (k.kind == Code::kBytes && k.len >= 1 && k.len <= maxLen) return k.bytes;
  return c.obj->subst_code & 0xFF;
}

// The UTF-16 value of a T1 character entry of a byte walk (two output bytes
// first in bits 8-15, or a supplementary character as high x 65536 + low
// surrogate with the bytes of each surrogate in output order when wide is
// allowed); *broken for a pair that consumes only its lead byte.
bool T1Value(const rscpCvCall &c, uint32_t e, uint32_t substUnit, bool wide, uint32_t *v,
             bool *wideOut, Stop *stop) {
  *wideOut = false;
  const uint32_t kind = rscpT1Kind(e);
  if (kind == 5) {  // a shortcut of two output bytes
    *v = e & 0xFFFF;
    return true;
  }
  if (kind == RSCPCCT1E_KIND_NONE) {  // a code the page leaves out: the substitute
    *v = substUnit;
    return true;
  }
  if (kind != RSCPCCT1E_KIND_CHAR) {
    *stop = {Why::kT1Kind, kind};
    return false;
  }
  const uint32_t u = e & kValue;
  if (wide && u > 0xFFFF) {
    const Code k = Resolve(c, u);
    if (k.kind == Code::kRule && (k.rule == rscpr_U22l || k.rule == rscpr_U22h)) {
      const uint32_t hi = 0xD800 + ((u - 0x10000) >> 10), lo = 0xDC00 + (u & 0x3FF);
      *v = k.rule == rscpr_U22l ? (hi << 16) | lo : (LowFirst(hi) << 16) | LowFirst(lo);
      *wideOut = true;
      return true;
    }
    if (k.kind == Code::kSubst) {
      *v = substUnit;
      return true;
    }
    if (k.kind == Code::kRule)
      *stop = {Why::kRule, static_cast<unsigned>(k.rule)};
    else if (k.kind == Code::kBytes)
      *stop = {Why::kLength, static_cast<unsigned>(k.len)};
    else
      *stop = {Why::kT2Kind, k.t2kind};
    return false;
  }
  bool none = false;
  if (!Unit(c, u, v, &none, stop)) return false;
  if (none) *v = substUnit;
  return true;
}

}  // namespace

// ------------------------------------------------------------ the exports

int rscpctRefresh(rscpCObj_t *o, bool both, bool inputAnyway) {
  bool ok = false;
  if (o->timestamp == CurrentVersion(&ok) && ok && !inputAnyway) return 0;
  const bool trace = rscpHook_rstrswbptr()[1] != 0;
  if (trace) rscpHook_rstrwefb__(cU("rscpmreorg"));
  h_ccc_during_reorg.fetch_add(1);
  int rc = rscpnr__need_reorg(0, RSCP_EXPECT_ALL);
  if (rc == 0 && both) {
    rc = lookup_convert_tables(o, 0, 1, 1, RSCP_EXPECT_ALL);
  } else if (rc == 0) {
    const int method = o->method;
    rc = lookup_convert_tables(o, 0, 1, 0, RSCP_EXPECT_ALL);
    o->method = method;
  }
  h_ccc_during_reorg.fetch_sub(1);
  if (trace) rscpHook_rstrwlfb__(cU("rscpmreorg"));
  return rc;
}

int rscpCGetUnicode2SingleByteTab(rscpCObj_t *obj, unsigned char *tab, int *length) {
  if (obj == nullptr || tab == nullptr || length == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("missing parameter"), cU("CP9"), nullptr);
  Session s;
  int rc = s.Open(obj, Want::kFromUnicode);
  if (rc != 0) return rc;
  const auto subst = static_cast<unsigned char>(SubstCode(s.c, 1));
  for (uint32_t u = 0; u < RSCP_TAB_UNITS; ++u) {
    uint32_t code = 0;
    bool real = false;
    Stop stop{};
    if (!PageCode(s.c, u, 1, subst, &code, &real, &stop))
      return Stopped(obj, __LINE__, stop, 2, LowFirst(u));
    tab[u] = static_cast<unsigned char>(code);
    if (real) *length = static_cast<int>(u) + 1;
  }
  return 0;
}

int rscpCGetSingleByte2UnicodeTab(rscpCObj_t *obj, unsigned char *tab) {
  if (obj == nullptr || tab == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("missing parameter"), cU("CP9"), nullptr);
  int rc = 0;
  {
    Session s;
    rc = s.Open(obj, Want::kSingleToUnicode);
    if (rc != 0) return rc;
    if (obj->method == rscpm_tab) {
      uint32_t substUnit = 0;
      if ((rc = SubstUnit(s.c, &substUnit)) != 0) return rc;
      // Only the 7-bit page may leave bytes out: a byte no character stands
      // for has no place in a table the Java side converts with alone. The
      // character entries of a T1 that no pair's shortcut rewrote (the
      // built-in directory flags no page for one) are read through the
      // output tables, which give the bytes a shortcut entry would hold.
      const bool sevenBit = std::memcmp(obj->incode, cU("1101"), 4 * sizeof(ZOR_UC)) == 0;
      for (int b = 0; b < 256; ++b) {
        uint32_t v = 0;
        bool wide = false;
        Stop stop{};
        if (rscpT1Kind(s.c.root[b]) == RSCPCCT1E_KIND_NONE && !sevenBit)
          return Stopped(obj, __LINE__, {Why::kT1Kind, RSCPCCT1E_KIND_NONE}, 1,
                         static_cast<uint32_t>(b));
        if (!T1Value(s.c, s.c.root[b], substUnit, false, &v, &wide, &stop))
          return Stopped(obj, __LINE__, stop, 1, static_cast<uint32_t>(b));
        Put2(tab + 2 * b, v);
      }
      return 0;
    }
  }
  // 7-bit ASCII: the bytes above 127 are the substitute; the engine's
  // encoder writes each value in the output page (its own lookups run
  // outside the session's read section).
  for (int b = 0; b < 256; ++b) {
    ZOR_RAW *p = tab + 2 * b;
    const uint32_t u = b < 128 ? static_cast<uint32_t>(b) : obj->subst_code_U4;
    if ((rc = rscpCEncodeU4(obj, &p, tab + 2 * b + 2, u)) != 0) return rc;
    if (p != tab + 2 * b + 2)
      return Stopped(obj, __LINE__, {Why::kLength, static_cast<unsigned>(p - (tab + 2 * b))}, 1,
                     static_cast<uint32_t>(b));
  }
  return 0;
}

int rscpCGetUnicode2DoubleByteTab(rscpCObj_t *obj, unsigned short *first, unsigned short *second,
                                  int *blocks) {
  if (obj == nullptr || first == nullptr || second == nullptr || blocks == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("missing parameter"), cU("CP9"), nullptr);
  Session s;
  int rc = s.Open(obj, Want::kFromUnicode);
  if (rc != 0) return rc;
  const uint32_t subst = SubstCode(s.c, 2);
  uint32_t code = 0;
  bool real = false;
  Stop stop{};
  for (uint32_t u = 0; u < RSCP_TAB_UNITS; ++u) {
    if (!PageCode(s.c, u, 2, subst, &code, &real, &stop))
      return Stopped(obj, __LINE__, stop, 2, LowFirst(u));
    first[u] = static_cast<unsigned short>(code);
  }
  // The supplementary planes in runs of 1024 values under one high
  // surrogate; runs without any real mapping share the first such block.
  int block = 0, shared = -1;
  for (uint32_t run = 0; run < RSCP_TAB_MAX_BLOCKS; ++run) {
    const uint32_t high = 0xD800 + run;
    first[high] = static_cast<unsigned short>(block);
    bool any = false;
    unsigned short *out = second + static_cast<size_t>(block) * RSCP_TAB_BLOCK;
    for (uint32_t i = 0; i < RSCP_TAB_BLOCK; ++i) {
      const uint32_t u = 0x10000 + run * RSCP_TAB_BLOCK + i;
      if (!PageCode(s.c, u, 2, subst, &code, &real, &stop))
        return Stopped(obj, __LINE__, stop, 2, LowFirst(u));
      out[i] = static_cast<unsigned short>(code);
      if (real) any = true;
    }
    if (any) {
      *blocks = block + 1;
      ++block;
    } else if (shared < 0) {
      shared = block++;
    } else {
      first[high] = static_cast<unsigned short>(shared);
    }
  }
  return 0;
}

int rscpCGetDoubleByte2UnicodeTab(rscpCObj_t *obj, unsigned char *lead_length,
                                  unsigned char *lead_value, int *values, int *rows,
                                  unsigned char *broken) {
  if (obj == nullptr || lead_length == nullptr || lead_value == nullptr || values == nullptr ||
      rows == nullptr || broken == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("missing parameter"), cU("CP9"), nullptr);
  Session s;
  int rc = s.Open(obj, Want::kDoubleToUnicode);
  if (rc != 0) return rc;
  *rows = 0;
  std::memset(broken, 0, 2 * RSCP_TAB_ROW);  // lead bytes without broken pairs: 0
  uint32_t substUnit = 0;
  if ((rc = SubstUnit(s.c, &substUnit)) != 0) return rc;
  for (int b = 0; b < 256; ++b) {
    const uint32_t e = s.c.root[b];
    uint32_t v = 0;
    bool wide = false;
    Stop stop{};
    if (rscpT1Kind(e) != RSCPCCT1E_KIND_NEXT) {
      if (!T1Value(s.c, e, substUnit, false, &v, &wide, &stop))
        return Stopped(obj, __LINE__, stop, 1, static_cast<uint32_t>(b));
      lead_length[b] = 1;
      Put2(lead_value + 2 * b, v);
      continue;
    }
    const uint32_t *t = rscpcvT1(&s.c, e & kValue);
    if (t == nullptr)
      return Stopped(obj, __LINE__, {Why::kT1Kind, RSCPCCT1E_KIND_NEXT}, 1,
                     static_cast<uint32_t>(b));
    const int row = (*rows)++;
    lead_length[b] = 2;
    const auto index = static_cast<uint16_t>(row * RSCP_TAB_ROW);  // a number: native order
    std::memcpy(lead_value + 2 * b, &index, 2);
    int *vals = values + static_cast<size_t>(row) * RSCP_TAB_ROW;
    bool ownBroken = false;
    for (int sb = 0; sb < 256; ++sb) {
      const uint32_t se = t[sb];
      const uint32_t pair = (static_cast<uint32_t>(b) << 8) | static_cast<uint32_t>(sb);
      if (!T1Value(s.c, se, substUnit, true, &v, &wide, &stop))
        return Stopped(obj, __LINE__, stop, 2, pair);
      // A pair that consumes only its lead byte: the lead byte's own
      // character, then the second byte anew; no value for the pair. An empty
      // slot is such a pair whose lead byte is the substitute (the engine's
      // miss consumes the lead byte alone).
      // A row may hold both; the table has one character per lead byte: the
      // lead byte's own character wins over the substitute of a gap.
      if (rscpT1Kind(se) == RSCPCCT1E_KIND_NONE || ((se >> 24) & 0x1F) == 1) {
        if (wide) return Stopped(obj, __LINE__, {Why::kLength, 4}, 2, pair);
        if (rscpT1Kind(se) != RSCPCCT1E_KIND_NONE) {
          Put2(broken + 2 * b, v);
          ownBroken = true;
        } else if (!ownBroken) {
          Put2(broken + 2 * b, substUnit);
        }
        vals[sb] = 0xFFFF;
        continue;
      }
      vals[sb] = static_cast<int>(wide ? v : LowFirst(v));
    }
  }
  return 0;
}
