// Diagnostic lines about single entries of the cache's tables (see
// rscpcsc.h). The key comes from whoever asks and names tables by number:
// every index, offset and slot is checked against the block before a byte
// of it is read, and what lies outside prints as "*sorry:".
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "krn/rscp/converter/rscpcsc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"
#include "zoruc.h"

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpc.cpp#1 $ ZOR withTHREAD_SAFE");

// Capacity of a line buffer in characters, terminator included. A full dump line takes 72
// characters, or 74 with an eight-digit offset, so it fits.
constexpr int kLine = 100;

// Callers pass their own __LINE__, so the report points at the check that failed and not at this
// helper. kWhat + 4 steps over the "@(#)" marker.
int Fail(int rc, int errmask, int line, const ZOR_UC *text, const ZOR_UC *key) {
  return rscpe__error(rc, cU('C'), errmask, kWhat + 4, 0, line, text, key, nullptr, -1, nullptr, 0);
}

// Key bytes each type reads (the trace shows them).
int KeyBytes(int type) {
  // These counts must agree with the bytes Look takes from the key: type 2 reads four offset bytes
  // and three code bytes, hence 7. A type with 0 needs no key, so Look accepts a null pointer for
  // it.
  switch (type) {
    case 1: return 4;
    case 4: return 6;
    case 2:
    case 5: return 7;
    case 6:
    case 7: return 4;
    default: return 0;
  }
}

// The first byte is the most significant, so 12 34 gives 0x1234 on any machine. With n above 4 the
// leading bytes would be shifted out of the result.
uint32_t Be(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The block as the lines read it: bounds of the table areas, checked once.
class Tables {
 public:
  explicit Tables(const rscpCCC_t *b) : b_(reinterpret_cast<const uint8_t *>(b)) {
    len_ = b->length;
    t1First_ = b->first_t1;
    // An end beyond the block's length becomes 0, which closes the whole area: every later range
    // check against it then fails, so the lines print "*sorry:" and no byte is read.
    t1End_ = b->end_t1 <= len_ ? b->end_t1 : 0;
    t2First_ = b->first_t2;
    t2End_ = b->end_t2 <= len_ ? b->end_t2 : 0;
    t7First_ = b->first_t7;
    t7End_ = b->end_t7 <= len_ ? b->end_t7 : 0;
    // Rounds up to whole blocks of 128 code points. A maximum of 0xFFFF gives (65535 + 127) >> 7 =
    // 512 entries.
    blocks_ = (b->max_enhanced_uchar + 127u) >> 7;
  }
  // Entry `slot` of the T1 of an index; false outside the block.
  bool T1(uint64_t index, uint32_t slot, uint32_t *e) const {
    // The product is formed in 64 bits because the index may be any 32-bit number from the key; in
    // 32 bits it could wrap back into the area.
    const uint64_t off = index * RSCP_T1_SIZE;
    if (index == 0 || slot >= RSCP_T1_SLOTS || off < t1First_ || off + RSCP_T1_SIZE > t1End_)
      return false;
    std::memcpy(e, b_ + off + 4 * slot, 4);
    return true;
  }
  // The T3s lie in the same area as the T1s and are checked against the same bounds, but with
  // their own table size and 128 slots, one for each code point of a block.
  bool T3(uint64_t index, uint32_t slot, uint32_t *e) const {
    const uint64_t off = index * RSCP_T3_SIZE;
    if (index == 0 || slot >= 128 || off < t1First_ || off + RSCP_T3_SIZE > t1End_) return false;
    std::memcpy(e, b_ + off + 4 * slot, 4);
    return true;
  }
  // The entries of a T2 at a byte offset: their number, 0 outside the area.
  uint32_t T2Blocks(uint64_t off) const {
    // The whole table has to fit, not just its first entry, so a caller that keeps its block below
    // the returned number needs no further check.
    if (off < t2First_ || off + uint64_t{blocks_} * 2 > t2End_) return 0;
    return blocks_;
  }
  // Does no check of its own: the caller must have got a count from T2Blocks for this offset and
  // keep `block` below it.
  uint16_t T2(uint64_t off, uint32_t block) const {
    uint16_t e;
    std::memcpy(&e, b_ + off + 2 * block, 2);
    return e;
  }
  // n code bytes in the cache07 area, or null.
  const uint8_t *Code7(uint32_t off, uint32_t n) const {
    if (off < t7First_ || uint64_t{off} + n > t7End_) return nullptr;
    return b_ + off;
  }
  const uint8_t *base() const { return b_; }
  uint32_t length() const { return len_; }

 private:
  // Borrowed from the reader in Look, which has to outlive this object.
  const uint8_t *b_;
  uint32_t len_, t1First_, t1End_, t2First_, t2End_, t7First_, t7End_, blocks_;
};

class Printer {
 public:
  explicit Printer(rscpLookFunc fn) : fn_(fn) {}
  // Gives direct access for lines built piece by piece; such a caller fills the buffer and then
  // calls Put itself.
  ZOR_UC *buf() { return line_; }
  // The callback gets a pointer into the shared buffer, which the next line overwrites, so it must
  // use or copy the text before it returns.
  void Put() { fn_(line_, static_cast<int>(strlenUc(line_))); }
  // Members count `this` as the first argument.
  ZOR_UC_PRINTF(2, 3) void Line(const ZOR_UC *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf_sUc(line_, kLine, format, args);
    va_end(args);
    Put();
  }

 private:
  rscpLookFunc fn_;
  ZOR_UC line_[kLine];
};

const ZOR_UC *T1KindText(uint32_t kind) {
  switch (kind) {
    case RSCPCCT1E_KIND_RULE: return cU("rule");
    case 4: return cU("1 byte");
    case 5: return cU("2 bytes");
    case RSCPCCT1E_KIND_NONE:  // an empty entry reads as the code 0
    case RSCPCCT1E_KIND_CHAR: return cU("code");
    case RSCPCCT1E_KIND_NEXT: return cU("next tab");
    default: return cU("ERROR");
  }
}

void T1Line(Printer *p, const Tables &t, uint64_t index, uint32_t slot) {
  ZOR_UC at[16];
  if (slot < 256)
    snprintf_sUc(at, 16, cU("[%02x]"), static_cast<unsigned>(slot));
  else if (slot == 256)
    snprintf_sUc(at, 16, cU("[tr]"));
  else
    snprintf_sUc(at, 16, cU("[0x%x]"), static_cast<unsigned>(slot));
  uint32_t e = 0;
  if (!t.T1(index, slot, &e)) {
    p->Line(cU("T1[%lu]%s= *sorry:  no such entry in the cache"), static_cast<unsigned long>(index),
            at);
    return;
  }
  // The kind decides which low bits are the value. For a rule, bits 0 to 12 are the value and bits
  // 13 to 18 the attribute: low bits 0x6005 print as value 5 and attr 3. The other kinds keep 8,
  // 16 or 24 bits.
  const uint32_t kind = rscpT1Kind(e);
  const bool rule = kind == RSCPCCT1E_KIND_RULE;
  uint32_t value = e & 0xFFFFFF;
  if (rule)
    value = e & 0x1FFF;
  else if (kind == 4)
    value = e & 0xFF;
  else if (kind == 5)
    value = e & 0xFFFF;
  // The parts start empty, so one that does not apply prints as blanks and the columns stay
  // aligned.
  ZOR_UC hex[16] = {0}, len[16] = {0}, attr[16] = {0};
  if (!rule) snprintf_sUc(hex, 16, cU("=%8x"), static_cast<unsigned>(value));
  const long codeLen = static_cast<long>((e >> 24) & 0x1F);
  if (codeLen != 0) snprintf_sUc(len, 16, cU("len=%ld"), codeLen);
  if (rule) snprintf_sUc(attr, 16, cU("attr=%2d"), static_cast<int>((e >> 13) & 0x3F));
  p->Line(cU("T1[%d]%s= %-8.8s %7d %-9.9s  %-8.8s %-12.12s"), static_cast<int>(index), at,
          T1KindText(kind), static_cast<int>(value), hex, len, attr);
}

// The code points of a T2 block as "[%06lx..%06lx]".
void BlockText(ZOR_UC *dst, uint32_t block) {
  // Block 1 gives [000080..0000ff]. The buffer must hold 24 characters.
  snprintf_sUc(dst, 24, cU("[%06lx..%06lx]"), static_cast<unsigned long>(block) << 7,
               (static_cast<unsigned long>(block) << 7) + 127);
}

// One T2 entry; `at` names the block ("%d" or "%3d*128"). False for an
// entry without rule or T3.
bool T2Line(Printer *p, unsigned long off, const ZOR_UC *at, uint32_t block, uint16_t e,
            bool sorryToo) {
  ZOR_UC range[24];
  BlockText(range, block);
  // The T3 test has to come first, since the rule range lies below it. In a rule entry the low 7
  // bits are the rule and the next 6 the attribute: low bits 0x185 mean rule 5 with attribute 3.
  if (e >= RSCPCCT2E_KIND_T3) {
    p->Line(cU("T2[%lu][%s]   /* %s */ = T3 index 0x%04x"), off, at, range,
            static_cast<unsigned>(e & 0x7FFF));
  } else if (e >= RSCPCCT2E_KIND_RULE && e < 0x6000) {
    const int id = e & 0x7F, attr = (e >> 7) & 0x3F;
    const ZOR_UC *name = rscpnor__name_outrule(static_cast<uint16_t>(id));
    if (attr != 0)
      p->Line(cU("T2[%lu][%s]   /* %s */ = %s   (%3d) a=%3d"), off, at, range, name, id, attr);
    else
      p->Line(cU("T2[%lu][%s]   /* %s */ = %s   (%3d)"), off, at, range, name, id);
  } else {
    if (sorryToo)
      p->Line(cU("T2[%lu][%s]   /* %s */ = *sorry:          (%04lx)"), off, at, range,
              static_cast<unsigned long>(e));
    return false;
  }
  return true;
}

void T3Line(Printer *p, const Tables &t, uint64_t index, uint32_t slot) {
  const unsigned long i = static_cast<unsigned long>(index);
  const int x = static_cast<int>(slot);
  uint32_t e = 0;
  if (!t.T3(index, slot, &e)) {
    p->Line(cU("T3[%lu][x+%3d]= *sorry:  no such entry in the cache"), i, x);
    return;
  }
  // The rule flag is tested before the top byte is taken as a length, because the flag means that
  // the entry holds no code bytes.
  if (e & RSCPCCT3E_KIND_RULE) {
    p->Line(cU("T3[%lu][x+%3d]=           Rule %d  (0x%04x)"), i, x, static_cast<int>(e & 0x7F),
            static_cast<unsigned>((e >> 8) & 0xFFFF));
    return;
  }
  // The top byte is the length of the output code. Up to three bytes stand in the entry itself,
  // first byte highest: 0x02814000 is the code 81 40. From 4 to 126 bytes the low 24 bits are an
  // offset into the cache07 area. Length 0, a longer one or an offset outside the area prints the
  // raw bytes after "(!)".
  const uint32_t n = e >> 24;
  uint8_t inl[3] = {static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8),
                    static_cast<uint8_t>(e)};
  const uint8_t *code = n >= 1 && n <= 3 ? inl : n <= 126 ? t.Code7(e & 0xFFFFFF, n) : nullptr;
  if (n == 0 || code == nullptr) {
    p->Line(cU("T3[%lu][x+%3d]=  (!)   %02x/%02x %02x %02x"), i, x, static_cast<unsigned>(e >> 24),
            static_cast<unsigned>(inl[0]), static_cast<unsigned>(inl[1]),
            static_cast<unsigned>(inl[2]));
    return;
  }
  ZOR_UC *s = p->buf();
  int w = n > 5 ? snprintf_sUc(s, kLine, cU("T3[%lu][x+%3d]= (len=%3d)"), i, x, static_cast<int>(n))
                : snprintf_sUc(s, kLine, cU("T3[%lu][x+%3d]="), i, x);
  // At most five bytes are shown; longer codes got their length in the prefix above and end in
  // "...".
  for (uint32_t k = 0; k < n && k < 5 && w > 0 && w < kLine; ++k)
    w += snprintf_sUc(s + w, static_cast<size_t>(kLine - w), cU(" %02x"),
                      static_cast<unsigned>(code[k]));
  if (n > 5 && w > 0 && w < kLine) snprintf_sUc(s + w, static_cast<size_t>(kLine - w), cU("..."));
  p->Put();
}

// Lines of 72 characters: the offset, 16 bytes and the bytes as characters;
// a run of two or more zero lines (32 bytes and more) prints "..." once.
void Dump(Printer *p, const Tables &t) {
  static const uint8_t kZero[16] = {};
  const uint8_t *b = t.base();
  const uint32_t n = t.length();
  bool inRun = false;
  for (uint32_t off = 0; off < n; off += 16) {
    const uint32_t k = n - off < 16 ? n - off : 16;
    // A short last line is not counted as zero, so the end of the block is printed even when it
    // holds zeros.
    const bool zero = k == 16 && std::memcmp(b + off, kZero, 16) == 0;
    const bool nextZero = zero && off + 32 <= n && std::memcmp(b + off + 16, kZero, 16) == 0;
    // A lone zero line prints in full, because it neither continues a run nor has a zero line
    // after it. With zero lines at 0x20, 0x30 and 0x40, the first prints "..." and the other two
    // are skipped.
    if (zero && (inRun || nextZero)) {
      if (!inRun) p->Line(cU("..."));
      inRun = true;
      continue;
    }
    inRun = false;
    ZOR_UC *s = p->buf();
    int w = snprintf_sUc(s, kLine, cU("%6X"), off);
    for (uint32_t j = 0; j < 16; ++j)
      w += j < k ? snprintf_sUc(s + w, static_cast<size_t>(kLine - w), cU(" %02X"),
                                static_cast<unsigned>(b[off + j]))
                 : snprintf_sUc(s + w, static_cast<size_t>(kLine - w), cU("   "));
    s[w++] = cU('|');
    for (uint32_t j = 0; j < 16; ++j) {
      // Positions past the end of the block show as blanks, which keeps the closing bar in its
      // column.
      const uint8_t c = j < k ? b[off + j] : ' ';
      s[w++] = c >= 0x20 && c < 0x7F ? static_cast<ZOR_UC>(c) : cU('.');
    }
    s[w++] = cU('|');
    s[w] = 0;
    p->Put();
  }
}

// Checks the parameters, then takes the cache block through a reader and sends the type to its
// line routine. The result is 0 also when a line says "*sorry:"; an error code means that the call
// was wrong or no cache was available. Type 9 needs no cache and is answered before it is looked
// for.
int Look(int type, const uint8_t *key, rscpLookFunc fn, int errmask) {
  if (type < 1 || type > 9 || fn == nullptr || (key == nullptr && KeyBytes(type) > 0))
    return Fail(RSCPEINTERN, errmask, __LINE__, cU("illegal parameter"), cU("F44"));
  Printer p(fn);
  if (type == 9) {
    p.Line(cU("| rscpCActivate has no thread-safe cache"));
    return 0;
  }
  if (!rscpCCCUsable())
    return Fail(RSCPENOCONV, errmask, __LINE__, cU("CCC not proper initialized"), cU("F34"));
  // Holds the block for the rest of the function; b and t point into it.
  rscpCCCReader reader;
  if (reader.get() == nullptr)
    return Fail(RSCPENOCONV, errmask, __LINE__, cU("CCC not proper initialized"), cU("F34"));
  const rscpCCC_t *b = reader.get();
  const Tables t(b);
  switch (type) {
    // Types 1 and 4 print the same line and differ in the index, which takes two key bytes in type
    // 1 and four in type 4.
    case 1: T1Line(&p, t, Be(key, 2), Be(key + 2, 2)); break;
    case 4: T1Line(&p, t, Be(key, 4), Be(key + 4, 2)); break;
    case 2: {
      // The three bytes after the offset are a code point, turned into its block: 00 4E 00 gives
      // 0x4E00 >> 7 = 156.
      const uint32_t off = Be(key, 4), block = (Be(key + 4, 3) >> 7) & 0x1FFFF;
      ZOR_UC at[16];
      snprintf_sUc(at, 16, cU("%d"), static_cast<int>(block));
      // T2Blocks gives 0 for a table outside the area, so this one test catches a bad offset as
      // well as a block past the end.
      if (block >= t.T2Blocks(off)) {
        ZOR_UC range[24];
        BlockText(range, block);
        p.Line(cU("T2[%lu][%s]   /* %s */ = *sorry:  no such entry in the cache"),
               static_cast<unsigned long>(off), at, range);
        break;
      }
      T2Line(&p, off, at, block, t.T2(off, block), true);
      break;
    }
    case 3:
      p.Line(cU("max.ZOR char.no=%ld"), static_cast<long>(b->max_zor_code));
      p.Line(cU("max.  U char.no=%ld"), static_cast<long>(b->max_enhanced_uchar));
      break;
    // The last key byte holds the low bits of the code point, and its low 7 bits are the slot
    // within the block.
    case 5: T3Line(&p, t, Be(key, 4), key[6] & 0x7Fu); break;
    case 6: {
      const uint32_t off = Be(key, 4), blocks = t.T2Blocks(off);
      if (blocks == 0)
        p.Line(cU("T2[%lu]   *sorry:  no such table in the cache"),
               static_cast<unsigned long>(off));
      // Goes false at the first entry without rule or T3, so a sparse table reports one such entry
      // and stays silent about the rest.
      bool sorry = true;
      for (uint32_t k = 0; k < blocks; ++k) {
        ZOR_UC at[16];
        snprintf_sUc(at, 16, cU("%3d*128"), static_cast<int>(k));
        if (!T2Line(&p, off, at, k, t.T2(off, k), sorry)) sorry = false;
      }
      break;
    }
    case 7:
      for (uint32_t slot = 0; slot < 128; ++slot) T3Line(&p, t, Be(key, 4), slot);
      break;
    default: Dump(&p, t); break;
  }
  return 0;
}

}  // namespace

int rscpls__look_single(int type, const uint8_t *key, rscpLookFunc fn, int errmask) {
  ZOR_UC work[64];
  const bool trace = rscph_function_trace_on();
  // Runs before Look has checked anything, hence the test for a null key; an unknown type counts
  // as 0 key bytes. The return hook gets the same work area as the entry hook.
  if (trace)
    rscpHook_rstrwcf__(cU("rscpls__look_single"), 19, key, key != nullptr ? KeyBytes(type) : 0,
                       work);
  const int rc = Look(type, key, fn, errmask);
  if (trace) rscpHook_rstrwrf__(rc, nullptr, 0, work);
  return rc;
}
