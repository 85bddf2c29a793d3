// The table walk (input bytes through the T1 tree to a Unicode value, the
// value through the output side) and the methods that consist of it: tab,
// tab_mbtunnel, tab_mbcopy; and the two methods without a walk, direct and
// 1B_to_1B.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/characters/rscplen.h"
#include "krn/rscp/repository/rscpf5if.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"

extern std::atomic<int32_t> h_mbc_copy;

namespace {

constexpr uint32_t kValue = 0xFFFFFF;

inline int LenBits(uint32_t e) { return static_cast<int>((e >> 24) & 0x1F); }

// The missed character of the plain walk: n units (of a failed rule, or the
// input blank's length), read bytes walked.
int WalkMiss(rscpCvCall *c, int read, int n) {
  if (n < 1) n = 1;
  int w = n < read ? read - 1 : n;
  if (w < 1) w = 1;
  const long left = c->inEnd - c->in;
  if (w > left) w = static_cast<int>(left);
  return rscpcvMiss(c, w, rscpcvSubstCount(c, n));
}

// The bytes at p[0..avail) that begin a well-formed UTF-8 character of need
// bytes: the lead and the continuation bytes that may follow it (after E0
// only A0-BF, after F0 only 90-BF, after F4 only 80-8F); at least 1.
int Utf8Start(const uint8_t *p, int avail, int need) {
  if (avail < 2) return 1;
  uint8_t lo = 0x80, hi = 0xBF;
  if (p[0] == 0xE0) lo = 0xA0;
  if (p[0] == 0xF0) lo = 0x90;
  if (p[0] == 0xF4) hi = 0x8F;
  if (p[1] < lo || p[1] > hi) return 1;
  int k = 2;
  while (k < need && k < avail && (p[k] & 0xC0) == 0x80) ++k;
  return k;
}

// tab_mbtunnel: an unknown multi-byte character passes through unchanged.
int TunnelMiss(rscpCvCall *c) {
  rscpCObj_t *o = c->obj;
  const int left = static_cast<int>(c->inEnd - c->in);
  int len = rscpFastLengthOf1stChar(c->in, left, o->in_major);
  if (len > left) len = left;
  const int room = static_cast<int>(c->outEnd - c->out);
  if (o->use_c_subst) {
    if (len >= 2 && len <= room) {
      const int rc = rscpcvCopy(c, len);
      if (rc == RSCPCV_GO) o->noof_subst++;
      return rc;
    }
    return rscpcvMiss(c, 1, 1);
  }
  if (o->use_1_copy) {
    if (len < 1 || len > room) len = 1;
    const int rc = rscpcvCopy(c, len);
    if (rc == RSCPCV_GO) o->noof_subst++;
    return rc;
  }
  return rscpcvNotConv(c, len < 1 ? 1 : len);
}

// tab_mbcopy: a multi-byte character the tables miss is copied, uncounted.
int McopyMiss(rscpCvCall *c) {
  rscpCObj_t *o = c->obj;
  const int left = static_cast<int>(c->inEnd - c->in);
  const int len = rscpFastLengthOf1stChar(c->in, left, o->in_major);
  if (len > left) return rscpcvBroken(c);
  if (len >= 2) return rscpcvCopy(c, len);
  if (o->use_c_subst) return rscpcvMiss(c, 1, 1);
  if (o->use_1_copy) return rscpcvCopy(c, 1);
  return rscpcvNotConv(c, 1);
}

int Miss(rscpCvCall *c, int read, int n) {
  switch (c->method) {
    case rscpm_tab_mbtunnel: return TunnelMiss(c);
    case rscpm_tab_mbcopy: return McopyMiss(c);
    default: return WalkMiss(c, read, n);
  }
}

// A shifted ISO-2022 set of two-byte characters holds only pairs of bytes
// 21-7E: an empty cell or a row the set lacks is one character of two
// bytes, and the walk goes on at the next pair. Missing its first byte
// alone, as a two-byte page whose trail may be an ASCII letter wants, would
// read its second byte as the lead of a pair that is not in the text: a
// made-up character, and the next one lost. A lead before a control or an
// escape stays a character of its own; a lead that ends the input is cut,
// like a mapped one, so that a text given in pieces converts as in one call.
inline bool Cell(uint8_t b) { return b >= 0x21 && b <= 0x7E; }

// Whether the group the walk stands at (the root of this call) has
// characters of two bytes: a lead in 21-7E that leads to a table of its own.
bool TwoByteGroup(const rscpCvCall *c) {
  for (int b = 0x21; b <= 0x7E; ++b) {
    const uint32_t e = c->root[b];
    if (rscpT1Kind(e) == RSCPCCT1E_KIND_NEXT && (e & kValue) != c->obj->in_no) return true;
  }
  return false;
}

// A byte without an entry after two or more bytes the tables took (a third
// or fourth byte, as in GB 18030's four-byte codes): where the code page's
// own structure puts the byte inside the character, the whole character is
// missed, not its start with the rest read as a cut character of its own;
// a character of that structure cut by the end of the input is incomplete.
// Elsewhere, and for two-byte codes (whose trail may be an ASCII byte the
// next character starts with), the walk's own width.
int NoEntryMiss(rscpCvCall *c, int read) {
  const int n = c->obj->in_space.len;
  if (c->method == rscpm_2022_tab && read <= 2 && rscpIn2022Last(c->obj) != 0 && Cell(c->in[0]) &&
      (read == 2 || TwoByteGroup(c))) {
    if (c->inEnd - c->in < 2) return rscpcvBroken(c);
    if (Cell(c->in[1])) return rscpcvMiss(c, 2, rscpcvSubstCount(c, n));
  }
  if (read >= 3 && c->method != rscpm_tab_mbtunnel && c->method != rscpm_tab_mbcopy) {
    const int left = static_cast<int>(c->inEnd - c->in);
    const int len = rscpFastLengthOf1stChar(c->in, left, c->obj->in_major);
    if (len >= read) {
      if (len > left) return rscpcvBroken(c);
      return rscpcvMiss(c, len, rscpcvSubstCount(c, n));
    }
  }
  return Miss(c, read, n);
}

// Bytes and units of an input rule; 0 for ids that are not decoded.
struct RuleShape {
  int bytes;
  int units;
};
RuleShape ShapeOf(const rscpCvCall *c, uint32_t rule, uint32_t attr) {
  switch (rule) {
    case rscpr_U2h:
    case rscpr_U2l:
    case rscpr_U8_2: return {2, 2};
    case rscpr_U4h:
    case rscpr_U4l:
    case rscpr_U22h:
    case rscpr_U22l:
    case rscpr_U8_4: return {4, 4};
    case rscpr_U8_1: return {1, 1};
    case rscpr_U8_3: return {3, 3};
    case rscpr_UIconh:
    case rscpr_UIconl: return {6, 2};
    case rscpr_UIcon8: return {5, 3};
    case rscpr_UIconH:
    case rscpr_UIconL: return {12, 4};
    case rscpr_URange: {
      const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
      if (attr >= 30 || static_cast<int32_t>(attr) >= rscpRuleInfoCount(h)) return {0, 0};
      const int n = h->rule_info[attr].seqLen;
      return n >= 1 && n <= 4 ? RuleShape{n, n} : RuleShape{0, 0};
    }
    default: return {0, 0};
  }
}

inline bool Cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes an input rule over bytes p[0..bytes); false when the bytes do not
// form a character of the rule.
bool Decode(const rscpCvCall *c, uint32_t rule, uint32_t attr, const uint8_t *p, int bytes,
            uint32_t *u) {
  switch (rule) {
    case rscpr_U2h: *u = (p[0] << 8) | p[1]; return true;
    case rscpr_U2l: *u = (p[1] << 8) | p[0]; return true;
    case rscpr_U4h:
      *u = (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      return true;
    case rscpr_U4l:
      *u = (static_cast<uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
      return true;
    case rscpr_U8_1: *u = p[0] & 0x7F; return true;
    case rscpr_U22h:
      if ((p[0] & 0xFC) != 0xD8 || (p[2] & 0xFC) != 0xDC) return false;
      *u = 0x10000 + ((p[0] & 3u) << 18) + (static_cast<uint32_t>(p[1]) << 10) +
           ((p[2] & 3u) << 8) + p[3];
      return true;
    case rscpr_U22l:
      if ((p[1] & 0xFC) != 0xD8 || (p[3] & 0xFC) != 0xDC) return false;
      *u = 0x10000 + ((p[1] & 3u) << 18) + (static_cast<uint32_t>(p[0]) << 10) +
           ((p[3] & 3u) << 8) + p[2];
      return true;
    // The UTF-8 rules stand at the root slot of a lead byte and so see every
    // second byte: a value the form's length cannot carry (overlong, which
    // would smuggle a NUL or a slash past a check of the bytes) or one above
    // U+10FFFF is no character of the rule.
    case rscpr_U8_2:
      if (!Cont(p[1])) return false;
      *u = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      return *u >= 0x80;
    case rscpr_U8_3:
      if (!Cont(p[1]) || !Cont(p[2])) return false;
      *u = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      return *u >= 0x800;
    case rscpr_U8_4:
      if (!Cont(p[1]) || !Cont(p[2]) || !Cont(p[3])) return false;
      *u = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      return *u >= 0x10000 && *u <= 0x10FFFF;
    case rscpr_UIconh:
    case rscpr_UIconl:
    case rscpr_UIcon8:
    case rscpr_UIconH:
    case rscpr_UIconL: {
      int a = 0, b = 0;
      switch (rule) {
        case rscpr_UIconh: a = 3, b = 5; break;
        case rscpr_UIconl: a = 2, b = 4; break;
        case rscpr_UIcon8: a = 3, b = 4; break;
        case rscpr_UIconH: a = 7, b = 11; break;
        default: a = 4, b = 8; break;
      }
      const int32_t cp = rscp__GetIcon_AA_i(p[a], p[b]);
      if (cp <= 0) return false;
      *u = static_cast<uint32_t>(cp);
      return true;
    }
    case rscpr_URange: {
      const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
      return XMLRuleIn(&h->rule_info[attr], u, p, bytes) == 0;
    }
    default: return false;
  }
}

}  // namespace

int rscpcvPutU4(rscpCvCall *c, uint32_t u, int len, bool walked) {
  const int rc = rscpcvEncode(c, u);
  if (rc == 0) {
    c->in += len;
    return RSCPCV_GO;
  }
  if (rc == RSCPCV_FULL) return rscpcvFull(c);
  if (rc == RSCPCV_STOP) return rscpcvNotConv(c, len);
  if (rc != RSCPCV_NOMAP) return rc;
  if (c->method == rscpm_tab_mbcopy && len >= 2) return rscpcvCopy(c, len);
  // A character that was read but has no code in the output page is one
  // character of the output: one substitute, one per input byte only where
  // h_mbc_copy 3 asks for it of a walked character (write_subst_or_copy).
  // The count by input units is for characters the input tables miss.
  const int perByte = walked && h_mbc_copy.load(std::memory_order_relaxed) == 3 ? len : 1;
  return rscpcvMiss(c, len, perByte);
}

int rscpcvWalkOne(rscpCvCall *c) {
  const uint8_t *const start = c->in;
  const long left = c->inEnd - start;
  const uint32_t *t = c->root;
  int read = 0;
  for (;;) {
    if (read >= left) {
      // The input ends inside a sequence.
      if (c->obj->broken == rscpbroken_like_miss) {
        const uint32_t e = t[RSCP_T1_END_SLOT];
        if (rscpT1Kind(e) == RSCPCCT1E_KIND_CHAR)
          return rscpcvPutU4(c, e & kValue, static_cast<int>(left), true);
      }
      return rscpcvBroken(c);
    }
    const uint32_t e = t[start[read]];
    ++read;
    const uint32_t kind = rscpT1Kind(e);
    int len = read;
    if (kind >= 1 && kind <= 5 && LenBits(e) != 0) len = LenBits(e);
    if (kind == RSCPCCT1E_KIND_RULE) {
      // A broken UTF-8 character misses only its valid start, as the UTF
      // family's readers do; what follows (an ASCII letter, the next
      // lead) is read again. A byte that cannot continue it makes it
      // broken even where the input ends before its length.
      const uint32_t rule = e & 0x1FFF;
      if (rule >= rscpr_U8_2 && rule <= rscpr_U8_4) {
        const int need = static_cast<int>(rule - rscpr_U8_2) + 2;
        const int k = Utf8Start(start, static_cast<int>(std::min<long>(left, need)), need);
        if (k < need && k < left)
          return c->method == rscpm_tab_mbtunnel || c->method == rscpm_tab_mbcopy
                     ? Miss(c, read, k)
                     : rscpcvMiss(c, k, rscpcvSubstCount(c, k));
      }
    }
    if (kind != RSCPCCT1E_KIND_NEXT && len > left) return rscpcvBroken(c);
    switch (kind) {
      case RSCPCCT1E_KIND_NEXT: {
        const uint32_t next = e & kValue;
        if (next == c->obj->in_no) {  // shift and escape bytes without a character
          c->in = start + read;
          return RSCPCV_GO;
        }
        t = rscpcvT1(c, next);
        if (t == nullptr) return WalkMiss(c, read, c->obj->in_space.len);
        continue;
      }
      case 4:
      case 5: {
        const int n = kind == 4 ? 1 : 2;
        if (c->outEnd - c->out < n) return rscpcvFull(c);
        if (n == 2) *c->out++ = static_cast<ZOR_RAW>(e >> 8);
        *c->out++ = static_cast<ZOR_RAW>(e);
        c->in = start + len;
        return RSCPCV_GO;
      }
      case RSCPCCT1E_KIND_CHAR: return rscpcvPutU4(c, e & kValue, len, true);
      case RSCPCCT1E_KIND_RULE: {
        const uint32_t rule = e & 0x1FFF, attr = (e >> 13) & 0x3F;
        if (rule == rscpr_2022_SW) {
          rscpcvSetIn2022(c, attr & 0xF);
          c->in = start + len;
          return RSCPCV_GO;
        }
        const RuleShape s = ShapeOf(c, rule, attr);
        if (s.bytes == 0) return Miss(c, read, c->obj->in_space.len);
        if (s.bytes > left) return rscpcvBroken(c);
        uint32_t u = 0;
        if (!Decode(c, rule, attr, start, s.bytes, &u)) return Miss(c, read, s.units);
        return rscpcvPutU4(c, u, s.bytes, true);
      }
      default: return NoEntryMiss(c, read);
    }
  }
}

// ------------------------------------------------------------- the methods

namespace {

// The Unicode-form output rules of the fast path, with room for three bytes
// checked by the caller: the bytes written, 0 for any other rule.
inline int FastRule(uint32_t rule, uint32_t u, uint8_t *out) {
  switch (rule) {
    case rscpr_U2l:
      out[0] = static_cast<uint8_t>(u), out[1] = static_cast<uint8_t>(u >> 8);
      return 2;
    case rscpr_U2h:
      out[0] = static_cast<uint8_t>(u >> 8), out[1] = static_cast<uint8_t>(u);
      return 2;
    case rscpr_U8_1: out[0] = static_cast<uint8_t>(u & 0x7F); return 1;
    case rscpr_U8_2:
      out[0] = static_cast<uint8_t>(0xC0 | ((u >> 6) & 0x1F));
      out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      return 2;
    case rscpr_U8_3:
      out[0] = static_cast<uint8_t>(0xE0 | ((u >> 12) & 0x0F));
      out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      return 3;
    default: return 0;
  }
}

// The output of code point u when it is short and fixed (an inline T3 code
// of one or two bytes, a Unicode-form rule): length << 24 and up to three
// bytes, first in bits 16-23; 0 for every other case.
uint32_t FastOutOf(const rscpCvCall *c, uint32_t u) {
  // The T2 has (maxU + 127) >> 7 entries (rscpcvEncode's bound).
  if (u > c->maxU || (u >> 7) >= ((c->maxU + 127) >> 7)) return 0;
  const uint16_t t2e = c->t2[u >> 7];
  uint32_t rule;
  if (t2e >= RSCPCCT2E_KIND_T3) {
    const uint32_t *t3 = rscpcvT3(c, t2e);
    if (t3 == nullptr) return 0;
    const uint32_t t = t3[u & 0x7F];
    const uint32_t n = t >> 24;
    if (n == 1) return t & 0x01FF0000u;
    if (n == 2) return t & 0x02FFFF00u;
    if ((t & RSCPCCT3E_KIND_RULE) == 0) return 0;
    rule = t & 0x7F;
  } else if (t2e >= RSCPCCT2E_KIND_RULE && t2e < 0x6000) {
    rule = t2e & 0x7F;
  } else {
    return 0;
  }
  uint8_t b[3] = {0, 0, 0};
  const uint32_t n = static_cast<uint32_t>(FastRule(rule, u, b));
  return n == 0 ? 0 : (n << 24) | (b[0] << 16) | (b[1] << 8) | b[2];
}

// A root byte that leads a two-byte UTF-8 character (C2-DF under the
// UTF-8 rule): its character is decoded in the run, and its output found
// there, when the next byte continues it.
constexpr uint32_t kUtf8Lead2 = 0xC0000000u;

// The output of one root byte b with entry e when it is a character whose
// code ends at the root and whose output is short and fixed (FastOutOf, or
// a one-byte shortcut): length << 24 and up to three bytes, first in bits
// 16-23; kUtf8Lead2; 0 for every other case. The UTF-8 rules may carry
// their own length as length bits, or none.
uint32_t FastOut(const rscpCvCall *c, uint32_t e, uint32_t b) {
  const uint32_t top = e >> 24;
  if (top == 0x80 || top == 0x81) return 0x01000000u | ((e & 0xFF) << 16);
  if (top == 0x20) return FastOutOf(c, e & kValue);
  const uint32_t rule = e & 0x1FFF;
  if ((top == 0x60 || top == 0x61) && rule == rscpr_U8_1) return FastOutOf(c, b & 0x7F);
  if ((top == 0x60 || top == 0x62) && rule == rscpr_U8_2 && b >= 0xC2) return kUtf8Lead2;
  return 0;
}

// The character of the two-byte UTF-8 code at p (lead C2-DF) when p[1]
// continues it, as the walk's rule decodes it; 0 otherwise.
inline uint32_t Utf8Two(const uint8_t *p) {
  return Cont(p[1]) ? ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu) : 0;
}

}  // namespace

namespace {

// The fixed outputs of the root bytes of one pair of tables, kept in the
// thread for the calls that follow with the same tables: the block, its
// version (which an object carries only while the tables it names stay as
// they are) and the two table numbers. Each entry carries the number of the
// tables it was found for; tables of another pair get a new number instead
// of a cleared table. A call that another conversion of the same thread
// interrupts (a hook of the error record) finds the entries the other call
// wrote stamped with that call's number and looks them up again.
struct RootOutputs {
  uint32_t stamp;
  const uint8_t *ccc;
  uint32_t version, in, out;
  // The epoch of the last block replacement: a rebuilt block keeps the
  // version of the one it replaces and may take its address once that is
  // freed, with other tables at the same numbers.
  uint64_t epoch;
  uint32_t calls;       // calls of this stamp before the runs were asked for
  uint64_t entry[256];  // stamp << 32 | StoreForm of the output
  // Known for this stamp (runsFor): the bytes of two ranges [ownLo[i],
  // ownLo[i] + ownN[i]) come out as themselves, as one byte (ownWidth 1) or
  // as a UTF-16 little-endian unit (b, 0; ownWidth 2), ownWidth 0: none
  // worth the test. units: every byte whose output is two fixed bytes
  // has them in unit[] (StoreForm) with bit 16 set, the others 0.
  bool runsFor, units;
  int ownWidth;
  int ownLo[2], ownN[2];
  uint32_t unit[256];
  // Every root byte has a two-byte output (a single-byte page into UTF-16):
  // the unit table serves without a test of each byte.
  bool allUnits;
  // The pair rows of the cache for these tables (rscpcvPairRows), once a
  // call of this stamp asked for them: the key above names one block
  // instance, which the rows live as long as.
  bool rowsAsked;
  const uint32_t *rows;
  // Known once the rows are (blocks): the bytes that lead to pairs lie in
  // the ranges [leadLo[i], leadLo[i] + leadN[i]] (leadRanges of them; the
  // unused ones repeat the first), save those that are control codes.
  bool blocks;
  int leadRanges;
  uint8_t leadLo[4], leadN[4];
};
// A long text, or this many calls of the same tables, make a call ask for
// the outputs of all root bytes: a thread that changes pairs with every
// short call never pays for them.
constexpr uint32_t kWarmCalls = 4;
thread_local RootOutputs tRoot;
// The thread's record through a call the compiler cannot see into: in the
// shared library every reach of a thread_local asks the dynamic linker
// (__tls_get_addr), and the compiler asked again for every character of
// the walk; a pointer it got from a call it keeps in a register.
__attribute__((noinline)) RootOutputs *ThreadRoot() { return &tRoot; }

// FastOut's output as it is stored: the length in bits 24-31 and the bytes
// from bit 0 up, so that one four-byte store writes them on a
// little-endian machine.
inline uint32_t StoreForm(uint32_t v) {
  return (v & 0xFF000000u) | ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

// The two bytes of a stored two-byte output v as the j-th of four in a
// word whose memory order is theirs.
inline uint64_t UnitWord(uint32_t v, int j) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint64_t>(v & 0xFFFF) << (16 * j);
  } else {
    const uint64_t be = ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
    return be << (16 * (3 - j));
  }
}

inline void PutStored(uint8_t *out, uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(out, &w, 4);
  } else {
    out[0] = static_cast<uint8_t>(w);
    out[1] = static_cast<uint8_t>(w >> 8);
    out[2] = static_cast<uint8_t>(w >> 16);
  }
}

// n bytes (a multiple of 16) of a page whose every byte is one UTF-16 unit
// of unit[], sixteen at a time: no byte tested, the four words written once
// all are known (a store between loads of the table would have the next
// loads wait on it).
inline void AllUnits(const uint32_t *unit, long n, const uint8_t *&in, uint8_t *&out) {
  auto word = [unit](const uint8_t *p) {
    return UnitWord(unit[p[0]], 0) | UnitWord(unit[p[1]], 1) | UnitWord(unit[p[2]], 2) |
           UnitWord(unit[p[3]], 3);
  };
  for (const uint8_t *const end = in + n; in < end; in += 16, out += 32) {
    const uint64_t w0 = word(in), w1 = word(in + 4), w2 = word(in + 8), w3 = word(in + 12);
    memcpy(out, &w0, 8);
    memcpy(out + 8, &w1, 8);
    memcpy(out + 16, &w2, 8);
    memcpy(out + 24, &w3, 8);
  }
}

// The runs of RootOutputs for the call's tables.
// The entry of root byte b for the call's stamp, found when it is not yet.
uint32_t EntryOf(const rscpCvCall *c, RootOutputs &fast, uint64_t call, int b) {
  uint64_t &e = fast.entry[b];
  if ((e & ~uint64_t{0xFFFFFFFF}) != call)
    e = call | StoreForm(FastOut(c, c->root[b], static_cast<uint32_t>(b)));
  return static_cast<uint32_t>(e);
}

void FindRuns(const rscpCvCall *c, RootOutputs &fast, uint64_t call) {
  auto entry = [&](int b) { return EntryOf(c, fast, call, b); };
  fast.ownWidth = 0;
  fast.units = false;
  fast.allUnits = false;
  // A run of one width, the width 'A' has: from U+0000 up or (control codes
  // left out) from U+0020 up, whichever is longer, and from U+00FF down.
  const uint32_t width = entry('A') >> 24;
  if (width == 1 || width == 2) {
    auto own = [&](int b) { return entry(b) == (width << 24 | static_cast<uint32_t>(b)); };
    fast.ownN[0] = 0;
    for (int lo : {0, 0x20}) {
      int b = lo;
      while (b < 256 && own(b)) ++b;
      if (b - lo > fast.ownN[0]) fast.ownLo[0] = lo, fast.ownN[0] = b - lo;
    }
    int a = 256;
    while (a > 0 && own(a - 1)) --a;
    fast.ownLo[1] = a, fast.ownN[1] = 256 - a;
    if (fast.ownN[1] == 0) fast.ownLo[1] = fast.ownLo[0], fast.ownN[1] = fast.ownN[0];
    if (fast.ownN[0] == 0) fast.ownLo[0] = fast.ownLo[1], fast.ownN[0] = fast.ownN[1];
    // Ranges too short for most text (EBCDIC) are not tried.
    if (fast.ownN[0] + fast.ownN[1] >= 64) fast.ownWidth = static_cast<int>(width);
  }
  if (width == 2) {
    for (int b = 0; b < 256; ++b) {
      const uint32_t w = entry(b);
      fast.unit[b] = w >> 24 == 2 ? 0x10000u | (w & 0xFFFF) : 0;
      fast.units = fast.units || fast.unit[b] != 0;
    }
    fast.allUnits = std::all_of(fast.unit, fast.unit + 256, [](uint32_t v) { return v != 0; });
  }
  fast.runsFor = true;
}

// Row b0 of the pair rows of the call's tables: for a first byte that
// leads to a second table (or a UTF-16 rule of two bytes), the outputs
// (StoreForm) of its pairs when the walk would read exactly the two bytes
// and write a short fixed output, 0 where the walk takes the pair; zeros
// for any other byte. False for such a byte.
// Whether root byte b0 leads to pairs: to a second table (*t), or a UTF-16
// rule of two bytes (*t null).
bool PairLead(const rscpCvCall *c, uint8_t b0, const uint32_t **t) {
  const uint32_t e0 = c->root[b0];
  const uint32_t kind = rscpT1Kind(e0), rule = e0 & 0x1FFF;
  *t = nullptr;
  if (kind == RSCPCCT1E_KIND_NEXT) {
    // Shift and escape bytes without a character (the root itself) stay
    // the walk's.
    *t = (e0 & kValue) == c->obj->in_no ? nullptr : rscpcvT1(c, e0 & kValue);
    return *t != nullptr;
  }
  // Besides second tables, the UTF-16 rules read two bytes: a unit is its
  // own character.
  return kind == RSCPCCT1E_KIND_RULE && (rule == rscpr_U2l || rule == rscpr_U2h) &&
         LenBits(e0) <= 2;
}

bool FillRow(const rscpCvCall *c, uint8_t b0, uint32_t *row) {
  const uint32_t rule = c->root[b0] & 0x1FFF;
  const uint32_t *t = nullptr;
  if (!PairLead(c, b0, &t)) {
    // The walk's (a shift, a rule, a byte without an entry).
    std::fill(row, row + 256, 0u);
    return false;
  }
  for (uint32_t b1 = 0; b1 < 256; ++b1) {
    uint32_t u = 0x110000;
    if (t == nullptr) {
      u = rule == rscpr_U2l ? b1 << 8 | b0 : b0 << 8 | b1;
    } else {
      // A character of exactly these two bytes (no length bits: the bytes
      // read; or length bits of 2), or a UTF-16 unit of the second table.
      const uint32_t e = t[b1], k = rscpT1Kind(e), r = e & 0x1FFF;
      if (k == RSCPCCT1E_KIND_CHAR && (LenBits(e) == 0 || LenBits(e) == 2)) u = e & kValue;
      if (k == RSCPCCT1E_KIND_RULE && (r == rscpr_U2l || r == rscpr_U2h) && LenBits(e) <= 2)
        u = r == rscpr_U2l ? b1 << 8 | b0 : b0 << 8 | b1;
    }
    row[b1] = u < 0x110000 ? StoreForm(FastOutOf(c, u)) : 0;
  }
  return true;
}

// What the block path needs beside the rows (RootOutputs::blocks): the
// lead bytes as at most four ranges. A lead byte outside them (the control
// codes that start the system's escapes, rare in text) is looked up as a
// byte of its own, whose output in the rows is none: the walk takes it. A
// byte inside them that is no lead finds no output in its row either. So
// ranges a few bytes apart are joined (one test less for every 16 bytes),
// and the closest ones until four are left.
void FindBlocks(const rscpCvCall *c, RootOutputs &fast) {
  fast.blocks = false;
  bool lead[256];
  int leads = 0, low = 0;
  for (int b = 0; b < 256; ++b) {
    const uint32_t *t = nullptr;
    lead[b] = PairLead(c, static_cast<uint8_t>(b), &t);
    leads += lead[b];
    low += lead[b] && b < 0x20;
  }
  const int from = leads > low ? 0x20 : 0;
  int lo[128], hi[128], n = 0;
  for (int b = from; b < 256; ++b) {
    if (!lead[b]) continue;
    if (n > 0 && hi[n - 1] == b - 1) {
      hi[n - 1] = b;
    } else {
      lo[n] = hi[n] = b;
      ++n;
    }
  }
  if (n == 0) return;
  constexpr int kJoinGap = 4;  // bytes between two ranges joined at once
  for (;;) {
    int join = 0;
    for (int i = 1; i + 1 < n; ++i)
      if (lo[i + 1] - hi[i] < lo[join + 1] - hi[join]) join = i;
    if (n <= 1 || (n <= 4 && lo[join + 1] - hi[join] - 1 > kJoinGap)) break;
    hi[join] = hi[join + 1];
    for (int i = join + 1; i + 1 < n; ++i) lo[i] = lo[i + 1], hi[i] = hi[i + 1];
    --n;
  }
  fast.leadRanges = n;
  for (int i = 0; i < 4; ++i) {
    const int k = i < n ? i : 0;
    fast.leadLo[i] = static_cast<uint8_t>(lo[k]);
    fast.leadN[i] = static_cast<uint8_t>(hi[k] - lo[k]);
  }
  fast.blocks = true;
}

#if defined(__SSE2__)
// Bit i set where in[i] (i < 64) lies in a lead range.
template <int kRanges>
inline uint64_t LeadMask(const uint8_t *in, const RootOutputs &fast) {
  __m128i lo[kRanges], top[kRanges];
  for (int r = 0; r < kRanges; ++r) {
    lo[r] = _mm_set1_epi8(static_cast<char>(fast.leadLo[r]));
    top[r] = _mm_set1_epi8(static_cast<char>(fast.leadN[r]));
  }
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * k));
    __m128i m = zero;
    for (int r = 0; r < kRanges; ++r)
      m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, lo[r]), top[r]), zero));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
  }
  return mask;
}

inline uint64_t LeadMask(const uint8_t *in, const RootOutputs &fast) {
  // Most pages lead from one range (GBK, Big5, CP949) or two (Shift-JIS).
  switch (fast.leadRanges) {
    case 1: return LeadMask<1>(in, fast);
    case 2: return LeadMask<2>(in, fast);
    case 3: return LeadMask<3>(in, fast);
    default: return LeadMask<4>(in, fast);
  }
}
#endif

// The second bytes of the pairs of a block of 64 bytes that starts at a
// character, lead holding its lead bytes: a lead byte at the start of a
// character takes the byte after it (whatever that is), so a byte is a
// second byte when the run of lead bytes just before it is of odd length.
// Bit i set for such a byte; *over: byte 64 is one.
inline uint64_t SecondBytes(uint64_t lead, uint64_t *over) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  const uint64_t follows = lead << 1;
  // Runs that start on an odd bit, added to the runs, carry past their end
  // into the bit that follows them: that bit's parity then tells.
  const uint64_t oddStarts = lead & ~kEven & ~follows;
  uint64_t sum = 0;
  *over = __builtin_add_overflow(oddStarts, lead, &sum) ? 1 : 0;
  return (kEven ^ (sum << 1)) & follows;
}

}  // namespace

uint32_t *rscpcvBuildPairRows(const rscpCvCall *c) {
  // Pages of a single-byte family lead to second tables only for rare
  // sequences (the system's own characters): the walk's.
  if (c->obj->in_major == NLS_not) return nullptr;
  uint32_t *rows = new (std::nothrow) uint32_t[kPairRowsSize];
  if (rows == nullptr) return nullptr;
  bool any = false;
  for (int b0 = 0; b0 < 256; ++b0) {
    const bool lead = FillRow(c, static_cast<uint8_t>(b0), &rows[static_cast<size_t>(b0) * 256]);
    // After the rows, the bytes that are characters of their own.
    const uint32_t w = StoreForm(FastOut(c, c->root[b0], static_cast<uint32_t>(b0)));
    rows[0x10000 + b0] = lead || w == kUtf8Lead2 ? 0 : w;
    any = lead || any;
  }
  if (!any) {
    delete[] rows;
    return nullptr;
  }
  return rows;
}

// Starts on a cache line: its sixteen-byte loop otherwise lands wherever
// the code before it ends, and a change elsewhere in the library that moved
// the function by sixteen bytes made long texts a third slower.
[[gnu::aligned(64)]] int rscpcv_tab(rscpCvCall *c) {
  // The fixed outputs of the root bytes met, each found once for the
  // tables; a byte without one, or without room, goes through the walk of
  // one character.
  RootOutputs &fast = *ThreadRoot();
  const rscpCObj_t *o = c->obj;
  const uint64_t epoch = rscp_reader_epoch.load(std::memory_order_acquire);
  if (fast.ccc != c->ccc || fast.version != o->timestamp || fast.in != o->in_no ||
      fast.out != o->out_no || fast.epoch != epoch || fast.stamp == 0) {
    rscpcvNextStamp(fast.stamp, fast.entry);
    fast.ccc = c->ccc;
    fast.epoch = epoch;
    fast.version = o->timestamp;
    fast.in = o->in_no;
    fast.out = o->out_no;
    fast.calls = 0;
    fast.runsFor = false;
    fast.rowsAsked = false;
    fast.rows = nullptr;
    fast.blocks = false;
  }
  const uint64_t call = static_cast<uint64_t>(fast.stamp) << 32;
  if (!fast.runsFor && (c->inEnd - c->in >= 64 || ++fast.calls >= kWarmCalls))
    FindRuns(c, fast, call);
  if (fast.runsFor && fast.allUnits && fast.ownWidth == 0 &&
      (c->outEnd - c->out) / 2 >= c->inEnd - c->in) {
    // Every byte one UTF-16 unit (EBCDIC) and room for all: nothing else
    // to set up or test. Sixteen at a time as below, then one by one.
    const uint32_t *const unit = fast.unit;
    const uint8_t *in = c->in;
    const uint8_t *const inEnd = c->inEnd;
    uint8_t *out = c->out;
    AllUnits(unit, (inEnd - in) & ~15L, in, out);
    for (; in < inEnd; ++in, out += 2) {
      const uint32_t v = unit[*in];
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
    }
    c->in = in;
    c->out = out;
    return 0;
  }
  // A conversion that interrupts this one on the thread (a hook of an error
  // record inside the walk) may take the record for other tables: the runs
  // then end.
  const uint32_t stamp = fast.stamp;
  // Sixteen bytes at a time: all inside the own ranges (Latin-1 into
  // UTF-16 little-endian, ASCII into ASCII), or all with a two-byte output
  // (any single-byte page into UTF-16).
  bool runs = fast.runsFor && (fast.ownWidth != 0 || fast.units);
  const uint8_t *nextRun = c->in;
#if defined(__SSE2__)
  const int ownWidth = fast.ownWidth;
  const __m128i own0 = _mm_set1_epi8(static_cast<char>(fast.ownLo[0]));
  const __m128i ownMax0 = _mm_set1_epi8(static_cast<char>(fast.ownN[0] - 1));
  const __m128i own1 = _mm_set1_epi8(static_cast<char>(fast.ownLo[1]));
  const __m128i ownMax1 = _mm_set1_epi8(static_cast<char>(fast.ownN[1] - 1));
#else
  constexpr int ownWidth = 0;
#endif
  // Double-byte characters through the pair rows of the tables, asked for
  // when a first byte without an output of its own is first met.
  const uint32_t *rows = fast.rows;
  bool blocks = rows != nullptr && fast.blocks;
  const uint32_t *const root = c->root;
  const uint8_t *in = c->in;
  const uint8_t *const inEnd = c->inEnd;
  uint8_t *out = c->out;
  uint8_t *const outEnd = c->outEnd;
  if (runs && fast.allUnits && ownWidth == 0) {
    // A single-byte page whose every byte is one UTF-16 unit and which has
    // no range of bytes that are themselves (EBCDIC; Latin-1 widens whole
    // vectors on the run path instead), with less room than the whole
    // input needs: as far as the room goes.
    AllUnits(fast.unit, std::min<long>(inEnd - in, (outEnd - out) / 2) & ~15L, in, out);
  }
  for (;;) {
    // As many characters as the output holds at three bytes each and one
    // byte to spare (the store writes four) need no room check each.
    const long room = outEnd - out;
    const long k = std::min<long>(inEnd - in, room > 0 ? (room - 1) / 3 : 0);
    const uint8_t *const stop = in + k;
    while (in < stop) {
      // A run needs its own room only (the count above reckons three bytes
      // a character: a page into itself with an output as long as its input
      // would never reach sixteen).
      if (runs && in >= nextRun && inEnd - in >= 16) {
        const long runRoom = outEnd - out;
#if defined(__SSE2__)
        if (ownWidth != 0 && runRoom >= 16 * ownWidth) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
          const __m128i zero = _mm_setzero_si128();
          const __m128i in0 = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, own0), ownMax0), zero);
          const __m128i in1 = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, own1), ownMax1), zero);
          if (_mm_movemask_epi8(_mm_or_si128(in0, in1)) == 0xFFFF) {
            if (ownWidth == 2) {
              _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(x, zero));
              _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(x, zero));
              out += 32;
            } else {
              _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
              out += 16;
            }
            in += 16;
            continue;
          }
        }
#endif
        if (fast.units) {
          // Eight bytes at a time while each has a two-byte output: the two
          // words written once all eight are known (a store between loads of
          // the table would have the next loads wait on it).
          const uint32_t *const unit = fast.unit;
          const uint8_t *p = in;
          uint8_t *q = out;
          for (const uint8_t *const end = in + (std::min<long>(inEnd - in, runRoom / 2) & ~7L);
               p < end; p += 8, q += 16) {
            const uint32_t v0 = unit[p[0]], v1 = unit[p[1]], v2 = unit[p[2]], v3 = unit[p[3]];
            const uint32_t v4 = unit[p[4]], v5 = unit[p[5]], v6 = unit[p[6]], v7 = unit[p[7]];
            if ((v0 & v1 & v2 & v3 & v4 & v5 & v6 & v7 & 0x10000) == 0) break;
            const uint64_t w0 =
                UnitWord(v0, 0) | UnitWord(v1, 1) | UnitWord(v2, 2) | UnitWord(v3, 3);
            const uint64_t w1 =
                UnitWord(v4, 0) | UnitWord(v5, 1) | UnitWord(v6, 2) | UnitWord(v7, 3);
            memcpy(q, &w0, 8);
            memcpy(q + 8, &w1, 8);
          }
          if (p != in) {
            // A short run: the next bytes go one by one for a while.
            if (p - in < 16) nextRun = p + 16;
            in = p;
            out = q;
            continue;
          }
        }
        nextRun = in + 16;
      }
#if defined(__SSE2__)
      if (blocks && stop - in > 64) {
        // Double-byte text 64 bytes at a time: where each character starts
        // is found for all at once from the lead bytes, then each is looked
        // up without a branch on its kind (a text that mixes pairs and
        // single bytes would mispredict it at every other character). The
        // first character without a stored output ends the block; the
        // bytes before it were all characters of their own. The last pair
        // may take byte 64 (inside stop, as the room for 65 characters).
        const uint64_t lead = LeadMask(in, fast);
        uint64_t over = 0;
        uint64_t m = ~SecondBytes(lead, &over);
        uint8_t *q = out;
        for (; m != 0; m &= m - 1) {
          const int i = std::countr_zero(m);
          uint16_t b01;
          memcpy(&b01, in + i, 2);
          if constexpr (std::endian::native == std::endian::little)
            b01 = static_cast<uint16_t>(b01 << 8 | b01 >> 8);
          // A lead's pair in its row, any other byte after the rows.
          const uint32_t one = 0x10000u | (b01 >> 8u);
          const uint32_t pick = 0u - static_cast<uint32_t>((lead >> i) & 1);
          const uint32_t v = rows[one ^ ((one ^ b01) & pick)];
          if (v == 0) break;
          PutStored(q, v);
          q += v >> 24;
        }
        out = q;
        if (m == 0) {
          in += 64 + over;
          continue;
        }
        in += std::countr_zero(m);
      }
#endif
      // Stamped for these tables and an output: the entry less the stamp
      // lies in [1, 2^32).
      const uint64_t d = fast.entry[*in] ^ call;
      if (d - 1 >= 0xFFFFFFFFu) {
        // A pair of a row found for these tables: two input bytes for at
        // most three output bytes, inside the room counted for them.
        if (rows != nullptr && stop - in >= 2) {
          const uint32_t pw = rows[static_cast<size_t>(*in) * 256 + in[1]];
          if (pw != 0) {
            PutStored(out, pw);
            out += pw >> 24;
            in += 2;
            continue;
          }
        }
        break;
      }
      uint32_t w = static_cast<uint32_t>(d);
      if (w == kUtf8Lead2) {
        // Two input bytes for at most three output bytes: inside the room
        // counted for them.
        if (stop - in < 2) break;
        const uint32_t u = Utf8Two(in);
        if (u == 0 || (w = FastOutOf(c, u)) == 0) break;
        w = StoreForm(w);
        PutStored(out, w);
        out += w >> 24;
        in += 2;
        continue;
      }
      PutStored(out, w);
      out += w >> 24;
      ++in;
    }
    if (in == inEnd) break;
    uint64_t e = fast.entry[*in];
    if ((e & ~uint64_t{0xFFFFFFFF}) != call)
      e = fast.entry[*in] = call | StoreForm(FastOut(c, root[*in], *in));
    const uint32_t w = static_cast<uint32_t>(e);
    const long n = w >> 24;
    if (w != 0 && w != kUtf8Lead2 && outEnd - out >= n) {
      for (long i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(w >> (8 * i));
      out += n;
      ++in;
      continue;
    }
    // A pair at the end of the room counted for the loop above (or a short
    // text's last pair): its row's output when it fits, as the walk writes
    // it.
    if (w == 0 && rows != nullptr && inEnd - in >= 2) {
      const uint32_t pw = rows[static_cast<size_t>(*in) * 256 + in[1]];
      const long pn = pw >> 24;
      if (pw != 0 && outEnd - out >= pn) {
        for (long i = 0; i < pn; ++i) out[i] = static_cast<uint8_t>(pw >> (8 * i));
        out += pn;
        in += 2;
        continue;
      }
    }
    // The first byte without an output of its own for these tables: the
    // pair rows, and the pair again (the walk takes it when its row holds no
    // output or the output has too little room).
    if (!fast.rowsAsked && w == 0 && inEnd - in >= 2 && fast.stamp == stamp) {
      fast.rowsAsked = true;
      rows = fast.rows = rscpcvPairRows(c);
      if (rows != nullptr) {
        FindBlocks(c, fast);
        blocks = fast.blocks;
        continue;
      }
    }
    c->in = in;
    c->out = out;
    const int rc = rscpcvWalkOne(c);
    if (rc != RSCPCV_GO) return rc;
    if (fast.stamp != stamp) runs = blocks = false;
    in = c->in;
    out = c->out;
  }
  c->in = in;
  c->out = out;
  return 0;
}

int rscpcv_tab_mbtunnel(rscpCvCall *c) {
  while (c->in < c->inEnd) {
    const int rc = rscpcvWalkOne(c);
    if (rc != RSCPCV_GO) return rc;
  }
  return 0;
}

int rscpcv_tab_mbcopy(rscpCvCall *c) { return rscpcv_tab_mbtunnel(c); }

namespace {

// The width of the character at p on a page of the kind: its own length,
// and at least one unit of a Unicode form (a lone low surrogate is a unit).
int DirectLen(int kind, const ZOR_RAW *p, long left) {
  const int len =
      rscpFastLengthOf1stChar(p, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left), kind);
  if (len >= 1) return len;
  switch (kind) {
    case NLS_UCS_2h:
    case NLS_UCS_2l:
    case NLS_UTF_16h:
    case NLS_UTF_16l:
    case NLS_ZOR16: return 2;
    case NLS_UCS_4h:
    case NLS_UCS_4l: return 4;
    default: return 1;
  }
}

}  // namespace

int rscpcv_direct(rscpCvCall *c) {
  // Whole characters of the page, as every other method writes them: a
  // piece that ended inside one would hand its caller half a unit, and a
  // caller that counts units would take that half again.
  const int kind = rscpF5__nls_major(c->obj->incode);
  const long inLen = c->inEnd - c->in, room = c->outEnd - c->out;
  long n = inLen < room ? inLen : room;
  bool cut = false;
  if (kind > NLS_not) {
    n = 0;
    while (n < inLen) {
      const int len = DirectLen(kind, c->in + n, inLen - n);
      if (len > inLen - n) {
        cut = true;
        break;
      }
      if (len > room - n) break;
      n += len;
    }
  }
  if (n > 0) memmove(c->out, c->in, static_cast<size_t>(n));
  c->in += n;
  c->out += n;
  if (c->in == c->inEnd) return 0;
  return cut ? rscpcvBroken(c) : rscpcvFull(c);
}

int rscpcv_1B_to_1B(rscpCvCall *c) {
  const uint8_t *f1 = c->ccc + c->obj->ccci_f1_in_7;
  const int n = c->inLen < c->outLen ? c->inLen : c->outLen;
  for (int i = 0; i < n; ++i) c->out[i] = f1[c->in[i]];
  const ZOR_RAW *start = c->in;
  c->in += n;
  c->out += n;
  if (c->inLen == c->outLen) return 0;
  char b1[48], b2[48];
  snprintf(b1, sizeof b1, "%ld <> %ld", static_cast<long>(c->inLen), static_cast<long>(c->outLen));
  snprintf(b2, sizeof b2, "&%p..%p", static_cast<const void *>(start),
           static_cast<const void *>(start + c->inLen));
  ZOR_UC p1[48], p2[48];
  int i = 0;
  for (; b1[i] != 0; ++i) p1[i] = static_cast<ZOR_UC>(b1[i]);
  p1[i] = 0;
  for (i = 0; b2[i] != 0; ++i) p2[i] = static_cast<ZOR_UC>(b2[i]);
  p2[i] = 0;
  return rscpcvError(RSCPEINVAL, 180, cU("F1 requires equal sizes"), cU("CP7"), p1, p2);
}
