// Unicode-form methods and UTF-16 input methods of the conversion engine.
//
// The Unicode-form methods convert between the 16- and 32-bit forms and
// UTF-8 by running one member of the UTF family (rscpu.h) over the whole
// run; they read no table, and the output side's encoder serves only to
// write substitutes. The swaps, the "brute" single-byte conversions and the
// 7-bit ASCII ones need no member at all.
//
// The UTF-16 input methods read UTF-16 themselves, one unit or surrogate
// pair at a time, and write every character through the output side's
// tables; they differ in what they do with control codes and with the
// system's own characters in the private-use areas.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"
#include "krn/rscp/characters/rscpu.h"
#include "zoruc.h"

namespace {

// ------------------------------------------------------- alignment detours

// The members read and write whole 16- and 32-bit units, so a buffer of
// those forms must start at a multiple of its unit. A misaligned buffer up
// to this size goes through an aligned local copy; a longer one is refused.
constexpr long kDetour = rscpcvDetour;

int Misaligned(int location, const void *at) {
  ZOR_UC p[32];
  snprintfUc(p, 32, cU("%p&"), at);
  return rscpcvError(RSCPEINVAL, location, cU("Unicode requires aligned addresses"), cU("CP7"), p);
}

bool Aligned(const void *p, size_t unit) { return reinterpret_cast<uintptr_t>(p) % unit == 0; }

// Runs body(c, detour) with c->in aligned to unit: from the caller's input,
// or from a local copy whose cursor is carried back afterwards. Helpers
// that end the call see the copy, and an offset they report is one into it.
template <class Body>
int OnAlignedInput(rscpCvCall *c, size_t unit, int location, Body body) {
  if (Aligned(c->in, unit)) return body(c, false);
  const long len = c->inEnd - c->in;
  if (len > kDetour) return Misaligned(location, c->in);
  alignas(8) ZOR_RAW buf[kDetour];
  std::memcpy(buf, c->in, static_cast<size_t>(len));
  const ZOR_RAW *in = c->in, *inEnd = c->inEnd, *in0 = c->in0;
  c->in = c->in0 = buf;
  c->inEnd = buf + len;
  const int rc = body(c, true);
  c->in = in + (c->in - buf);
  c->inEnd = inEnd;
  c->in0 = in0;
  return rc;
}

// The same for the output: the method writes into an aligned local area of
// the caller's room, whose bytes are copied out afterwards. The engine's
// fill, which runs after the method, writes into the caller's area itself.
template <class Body>
int OnAlignedOutput(rscpCvCall *c, size_t unit, int location, Body body) {
  if (Aligned(c->out, unit)) return body(c, false);
  const long room = c->outEnd - c->out;
  if (room > kDetour) return Misaligned(location, c->out);
  alignas(8) ZOR_RAW buf[kDetour];
  ZOR_RAW *out = c->out, *outEnd = c->outEnd, *out0 = c->out0;
  c->out = c->out0 = buf;
  c->outEnd = buf + room;
  const int rc = body(c, true);
  const size_t written = static_cast<size_t>(c->out - buf);
  std::memcpy(out, buf, written);
  c->out = out + written;
  c->outEnd = outEnd;
  c->out0 = out0;
  return rc;
}

// ------------------------------------------------------------ into UTF-8

template <class In>
using Writer = int (*)(const In **, const In *, rscpU8 **, rscpU8 *);

struct Places {
  int aligned;  // "Unicode requires aligned addresses"
  int other;    // the member's unexpected code
};

template <class In>
int IntoUtf8(rscpCvCall *call, Writer<In> plain, Writer<In> noCC, Places at,
             const ZOR_UC *otherText) {
  return OnAlignedInput(call, sizeof(In), at.aligned, [&](rscpCvCall *c, bool) {
    // Only "i=illegal" refuses control codes on the way into UTF-8.
    const Writer<In> member = c->obj->ctrlcodes != rscpCtrlCodeCv_illegal ? plain : noCC;
    for (;;) {
      const In *s = reinterpret_cast<const In *>(c->in);
      const In *sEnd = s + (c->inEnd - c->in) / static_cast<long>(sizeof(In));
      rscpU8 *d = c->out;
      const int rc = member(&s, sEnd, &d, c->outEnd);
      c->in = reinterpret_cast<const ZOR_RAW *>(s);
      c->out = d;
      switch (rc) {
        case 0:
          // Bytes short of a unit are a character the input ends in.
          return c->in == c->inEnd ? 0 : rscpcvBroken(c);
        case RSCPEUNIQ: return rscpcvBroken(c);
        case RSCPETOOLONG: return rscpcvFull(c);
        case RSCPENOCONV: {
          if (c->obj->use_c_subst == 0) return rscpcvNotConv(c, sizeof(In));
          const int r = rscpcvSubst(c);
          if (r != RSCPCV_GO) return r;
          c->in += sizeof(In);
          break;
        }
        default: return rscpcvError(rc, at.other, otherText, nullptr, nullptr);
      }
    }
  });
}

// ---------------------------------------------------------- out of UTF-8

template <class Out>
using Reader = int (*)(const rscpU8 **, const rscpU8 *, Out **, Out *, const int *, int *);

template <class Out>
int FromUtf8(rscpCvCall *call, Reader<Out> plain, Reader<Out> noCC, Places at,
             const ZOR_UC *otherText) {
  return OnAlignedOutput(call, sizeof(Out), at.aligned, [&](rscpCvCall *c, bool) {
    rscpCObj_t *o = c->obj;
    const Reader<Out> member = o->ctrlcodes == rscpCtrlCodeCv_try ? plain : noCC;
    const int subst = static_cast<int>(o->subst_code_U4);
    for (;;) {
      Out *d = reinterpret_cast<Out *>(c->out);
      Out *dEnd = d + (c->outEnd - c->out) / static_cast<long>(sizeof(Out));
      const rscpU8 *s = c->in;
      int count = 0;
      const int rc = member(&s, c->inEnd, &d, dEnd, o->use_c_subst != 0 ? &subst : nullptr, &count);
      o->noof_subst += static_cast<uint32_t>(count);
      c->in = s;
      c->out = reinterpret_cast<ZOR_RAW *>(d);
      switch (rc) {
        case 0: return 0;
        case RSCPEUNIQ: return rscpcvBroken(c);
        case RSCPETOOLONG: return rscpcvFull(c);
        case RSCPENOCONV: {
          // A member given a substitute never refuses; this is the road
          // without one, kept whole for a member that would.
          if (o->use_c_subst == 0) return rscpcvNotConv(c, 1);
          const int r = rscpcvSubst(c);
          if (r != RSCPCV_GO) return r;
          ++c->in;
          break;
        }
        default: return rscpcvError(rc, at.other, otherText, nullptr, nullptr);
      }
    }
  });
}

const ZOR_UC kOtherU2[] = cU("other error in UCS-2 to UTF-8 conversion");
const ZOR_UC kOtherU4[] = cU("other error in UCS-4 to UTF-8 conversion");
const ZOR_UC kOtherU6[] = cU("other error in UTF-16 to UTF-8 conversion");
const ZOR_UC kOther8U2[] = cU("other error in UTF-8 to UCS-2 conversion");
const ZOR_UC kOther8U4[] = cU("other error in UTF-8 to UCS-4 conversion");
const ZOR_UC kOther8U6[] = cU("other error in UTF-8 to UTF-16 conversion");

// ------------------------------------------------------------------ swaps

template <int W>
int Swap(rscpCvCall *c, int oddLocation) {
  long n = std::min(c->inEnd - c->in, c->outEnd - c->out) / W;
  if constexpr (W == 2) {
    // A stop for room never parts a surrogate pair: the next call would
    // begin with its low half.
    if (n > 0 && n < (c->inEnd - c->in) / 2) {
      const int major = c->obj->in_major;
      const bool big = major == NLS_UCS_2h || major == NLS_UTF_16h ||
                       (major == 0 && (c->obj->incode[3] - cU('0')) % 2 == 0);
      const ZOR_RAW high = c->in[2 * (n - 1) + (big ? 0 : 1)];
      if (high >= 0xD8 && high <= 0xDB) --n;
    }
  }
  const ZOR_RAW *s = c->in;
  ZOR_RAW *d = c->out;
  for (long i = 0; i < n; ++i, s += W, d += W) {
    if constexpr (W == 2) {
      uint16_t v;
      std::memcpy(&v, s, 2);
      v = __builtin_bswap16(v);
      std::memcpy(d, &v, 2);
    } else {
      uint32_t v;
      std::memcpy(&v, s, 4);
      v = __builtin_bswap32(v);
      std::memcpy(d, &v, 4);
    }
  }
  c->in = s;
  c->out = d;
  const long left = c->inEnd - c->in;
  if (left >= W) return rscpcvFull(c);
  if (left > 0)
    return rscpcvError(RSCPEUNIQ, oddLocation, cU("Unicode and odd bytes"), cU("F40"), nullptr);
  return 0;
}

// ------------------------------------------------------------------ brute

// Single bytes to 16-bit units and back, unchecked: as many as the input and
// the output hold, and always a success.
template <bool HighFirst>
int ByteToUnit(rscpCvCall *c) {
  const long n = std::min(c->inEnd - c->in, (c->outEnd - c->out) / 2);
  for (long i = 0; i < n; ++i) {
    c->out[2 * i + (HighFirst ? 0 : 1)] = 0;
    c->out[2 * i + (HighFirst ? 1 : 0)] = c->in[i];
  }
  c->in += n;
  c->out += 2 * n;
  return 0;
}

template <bool HighFirst>
int UnitToByte(rscpCvCall *c) {
  const long n = std::min((c->inEnd - c->in) / 2, c->outEnd - c->out);
  for (long i = 0; i < n; ++i) c->out[i] = c->in[2 * i + (HighFirst ? 1 : 0)];
  c->in += 2 * n;
  c->out += n;
  return 0;
}

// ---------------------------------------------------------------- 7-bit

int NotSevenBit(int location, ZOR_RAW b) {
  ZOR_UC p[8];
  snprintfUc(p, 8, cU("0x%02X"), b);
  return rscpcvError(RSCPENOCONV, location, cU("Input is not 7-bit"), cU("F40"), p);
}

// Bytes below 0x80 as 16-bit units; a byte above becomes the substitute's
// low 16 bits. Swapped writes high byte first.
template <bool Swapped>
int SevenBit(rscpCvCall *c, bool detour) {
  rscpCObj_t *o = c->obj;
  const long n = std::min(c->inEnd - c->in, (c->outEnd - c->out) / 2);
  for (long i = 0; i < n; ++i) {
    const ZOR_RAW b = c->in[i];
    uint16_t u = b;
    if (b >= 0x80) {
      if (o->use_c_subst == 0) {
        c->in += i;
        c->out += 2 * i;
        return NotSevenBit(Swapped ? 313 : detour ? 309 : 311, b);
      }
      u = static_cast<uint16_t>(o->subst_code_U4);
      ++o->noof_subst;
    }
    if constexpr (Swapped) {
      c->out[2 * i] = static_cast<ZOR_RAW>(u >> 8);
      c->out[2 * i + 1] = static_cast<ZOR_RAW>(u);
    } else {
      std::memcpy(c->out + 2 * i, &u, 2);  // the machine's byte order
    }
  }
  c->in += n;
  c->out += 2 * n;
  if (c->in == c->inEnd) return 0;
  // A byte that could not be converted anyway is reported as such rather
  // than as a full output.
  if (*c->in >= 0x80 && o->use_c_subst == 0) return NotSevenBit(Swapped ? 313 : 312, *c->in);
  return rscpcvFull(c);
}

// ---------------------------------------------------------- UTF-16 input

enum class U16Kind {
  kPlain,   // every unit encoded
  kNoCtrl,  // control codes unconvertible
  kSystem,  // control codes by ctrlcodes; own characters through the input tables
};

template <bool BigEndian>
inline uint32_t UnitAt(const ZOR_RAW *p) {
  return BigEndian ? static_cast<uint32_t>(p[0]) << 8 | p[1]
                   : static_cast<uint32_t>(p[1]) << 8 | p[0];
}

inline bool IsControl(uint32_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }

// Encodes u for the character of len bytes at c->in. A value without an
// output mapping takes the encoder's road, which substitutes it or refuses
// it ("character not possible") as it does for every caller.
int Put(rscpCvCall *c, uint32_t u, long len) {
  int r = rscpcvEncode(c, u);
  if (r == RSCPCV_NOMAP || r == RSCPCV_STOP) r = rscpcvEncodeChar(c, u);
  if (r == 0) {
    c->in += len;
    return RSCPCV_GO;
  }
  if (r == RSCPCV_FULL || r == RSCPETOOLONG) return rscpcvFull(c);
  return r;
}

// The short road of the UTF-16 input methods: units whose output is a code
// of one to three bytes in a T3 (the bulk of text into any code page), with
// the T3 of the last block kept. It stops, with the cursors on the unit, at
// anything else: surrogates, the units a method treats apart, rules, missing
// codes, a full output.
// The T3s of the blocks below U+0800 as a call meets them (text moves
// between a few of them all the time); a bit per block says which are
// found, so that no call clears the table first.
struct LowT3 {
  uint32_t found;
  const uint32_t *t3[16];
};

// The one-byte codes of U+0000-U+00FF for the output tables of the last
// calls, kept in the thread (key: block, version, output T2, which name the
// same tables exactly while they are equal). Each entry is found when first
// met and stamped with the tables' number, so that a short call of another
// pair costs nothing: 0x100 | the byte for a one-byte T3 code, plus 0x200
// for a control code, 0 for anything else. A long text, or the few calls
// after the first with the same tables, ask for the whole table once and
// with it for the ranges of units whose code is their own low byte (ASCII
// and Latin-1 into most Latin pages), which then go eight or sixteen at a
// time in texts of any length.
struct LowBytes {
  uint16_t stamp;
  const uint8_t *ccc;
  uint32_t version, out;
  uint64_t epoch;       // of the last block replacement (as the walk's root outputs)
  uint32_t calls;       // calls of this stamp before the ranges were asked for
  uint32_t entry[256];  // stamp << 16 | value
  bool rangesFor;       // the ranges and bytes below are those of this stamp
  // Every unit below U+0100 has a one-byte code (with, without the
  // controls); then byte[u] is it.
  bool dense[2];
  // The ranges below are worth a test (not where the byte table serves and
  // they are short: EBCDIC).
  bool wide[2];
  uint8_t byte[256];
  // [lo, lo + n) of units that are their own byte, with and without the
  // control codes; n 0: none.
  uint16_t lo[2][2], n[2][2];
};
thread_local LowBytes tLow;
// Reached through a call the compiler cannot see into (as the walk's root
// outputs): in the shared library every reach of a thread_local asks the
// dynamic linker, and a pointer from a call stays in a register.
__attribute__((noinline)) LowBytes *ThreadLow() { return &tLow; }

uint16_t LowValue(const rscpCvCall *c, uint32_t u, uint32_t limit) {
  if (u > limit) return 0;
  const uint16_t e = c->t2[u >> 7];
  const uint32_t off = static_cast<uint32_t>(e & 0x7FFF) * RSCP_T3_SIZE;
  if (e < RSCPCCT2E_KIND_T3 || off < c->t1First || off + RSCP_T3_SIZE > c->t1End) return 0;
  const uint32_t t = reinterpret_cast<const uint32_t *>(c->ccc + off)[u & 0x7F];
  if ((t >> 24) != 1) return 0;
  return static_cast<uint16_t>(0x100 | ((t >> 16) & 0xFF) | (IsControl(u) ? 0x200 : 0));
}

LowBytes &LowFor(const rscpCvCall *c) {
  LowBytes &l = *ThreadLow();
  const rscpCObj_t *o = c->obj;
  const uint64_t epoch = rscp_reader_epoch.load(std::memory_order_acquire);
  if (l.ccc != c->ccc || l.version != o->timestamp || l.out != o->out_no || l.epoch != epoch ||
      l.stamp == 0) {
    rscpcvNextStamp(l.stamp, l.entry);
    l.ccc = c->ccc;
    l.epoch = epoch;
    l.version = o->timestamp;
    l.out = o->out_no;
    l.calls = 0;
    l.rangesFor = false;
  }
  return l;
}

inline uint16_t LowAt(const rscpCvCall *c, LowBytes &l, uint32_t u, uint32_t limit) {
  uint32_t e = l.entry[u];
  if ((e >> 16) != l.stamp)
    e = l.entry[u] = static_cast<uint32_t>(l.stamp) << 16 | LowValue(c, u, limit);
  return static_cast<uint16_t>(e);
}

// The longest run [lo, hi) inside [from, to) of units that are their own
// byte, as (lo, n).
void OwnByteRange(const rscpCvCall *c, LowBytes &l, uint32_t limit, uint32_t from, uint32_t to,
                  bool fromTop, uint16_t *lo, uint16_t *n) {
  uint32_t a = from, b = from;
  if (!fromTop) {
    while (b < to && (LowAt(c, l, b, limit) & 0x1FF) == (0x100 | b)) ++b;
  } else {
    a = b = to;
    while (a > from && (LowAt(c, l, a - 1, limit) & 0x1FF) == (0x100 | (a - 1))) --a;
  }
  *lo = static_cast<uint16_t>(a);
  *n = static_cast<uint16_t>(b - a);
}

void FindRanges(const rscpCvCall *c, LowBytes &l, uint32_t limit) {
  // With the controls: from U+0000 up and from U+00FF down; without them
  // the same from U+0020 to U+007E and from U+00A0 up.
  OwnByteRange(c, l, limit, 0, 256, false, &l.lo[0][0], &l.n[0][0]);
  OwnByteRange(c, l, limit, 0, 256, true, &l.lo[0][1], &l.n[0][1]);
  OwnByteRange(c, l, limit, 0x20, 0x7F, false, &l.lo[1][0], &l.n[1][0]);
  OwnByteRange(c, l, limit, 0xA0, 256, true, &l.lo[1][1], &l.n[1][1]);
  for (int k = 0; k < 2; ++k) {  // an empty range repeats the other
    const int e = l.n[k][0] == 0 ? 0 : l.n[k][1] == 0 ? 1 : -1;
    if (e >= 0) l.lo[k][e] = l.lo[k][1 - e], l.n[k][e] = l.n[k][1 - e];
  }
  // Without the controls, dense asks for a code of every other unit: the
  // groups that hold a control code leave the byte table (Dense8).
  l.dense[0] = l.dense[1] = true;
  for (uint32_t u = 0; u < 256; ++u) {
    const uint16_t v = LowAt(c, l, u, limit);
    l.byte[u] = static_cast<uint8_t>(v);
    if ((v & 0x100) == 0) l.dense[0] = false;
    if ((v & 0x100) == 0 && !IsControl(u)) l.dense[1] = false;
  }
  for (int k = 0; k < 2; ++k)
    l.wide[k] = l.n[k][0] != 0 && !(l.dense[k] && l.n[k][0] + l.n[k][1] < 64);
  l.rangesFor = true;
}

// A long text, or this many calls of the same tables, make a call ask for
// the whole table of the low units: a thread that changes pairs with every
// short call never pays for it.
constexpr uint32_t kWarmCalls = 4;

#if defined(__SSE2__)
// Eight units at in in host order; all ones in the lanes that lie in one of
// the two ranges (u - lo, saturated above max = n - 1, is 0 exactly inside
// [lo, lo + n)).
template <bool BigEndian>
inline __m128i Units8(const ZOR_RAW *in) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  if constexpr (BigEndian) a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
  return a;
}
inline __m128i InRanges(__m128i a, __m128i lo0, __m128i max0, __m128i lo1, __m128i max1) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(a, lo0), max0), zero),
                      _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(a, lo1), max1), zero));
}

// Sixteen units at in that all lie in one of the two ranges, as their low
// bytes at out; false (nothing written) otherwise.
template <bool BigEndian>
inline bool Own16(const ZOR_RAW *in, ZOR_RAW *out, __m128i lo0, __m128i max0, __m128i lo1,
                  __m128i max1) {
  const __m128i a = Units8<BigEndian>(in), b = Units8<BigEndian>(in + 16);
  const __m128i ina = InRanges(a, lo0, max0, lo1, max1), inb = InRanges(b, lo0, max0, lo1, max1);
  if (_mm_movemask_epi8(_mm_and_si128(ina, inb)) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(a, b));
  return true;
}
// The same for eight units (the short texts and the tails).
template <bool BigEndian>
inline bool Own8(const ZOR_RAW *in, ZOR_RAW *out, __m128i lo0, __m128i max0, __m128i lo1,
                 __m128i max1) {
  const __m128i a = Units8<BigEndian>(in);
  if (_mm_movemask_epi8(InRanges(a, lo0, max0, lo1, max1)) != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(a, a));
  return true;
}

// The two ranges of control mode k as the tests above take them.
struct OwnRanges {
  __m128i lo0, max0, lo1, max1;
};
inline OwnRanges RangesOf(const LowBytes &lb, int k) {
  return {_mm_set1_epi16(static_cast<short>(lb.lo[k][0])),
          _mm_set1_epi16(static_cast<short>(lb.n[k][0] - 1)),
          _mm_set1_epi16(static_cast<short>(lb.lo[k][1])),
          _mm_set1_epi16(static_cast<short>(lb.n[k][1] - 1))};
}
#endif

// Eight units at in that all lie below U+0100 (with noCtrl: none a control
// code), through the byte table of a page that has a one-byte code for each
// of them; false (nothing written) otherwise.
template <bool BigEndian>
inline bool Dense8(const ZOR_RAW *in, ZOR_RAW *out, const uint8_t *byte, bool noCtrl) {
  constexpr int kLowByte = BigEndian ? 1 : 0;
#if defined(__SSE2__)
  // Inside [0x20, 0x7E] or [0xA0, 0xFF] without the controls, else below
  // 0x100 (either range the whole of it).
  const __m128i lo0 = _mm_set1_epi16(noCtrl ? 0x20 : 0),
                max0 = _mm_set1_epi16(noCtrl ? 0x5E : 0xFF);
  const __m128i lo1 = _mm_set1_epi16(noCtrl ? 0xA0 : 0),
                max1 = _mm_set1_epi16(noCtrl ? 0x5F : 0xFF);
  if (_mm_movemask_epi8(InRanges(Units8<BigEndian>(in), lo0, max0, lo1, max1)) != 0xFFFF)
    return false;
#else
  constexpr uint64_t kHighBytes = (std::endian::native == std::endian::little) != BigEndian
                                      ? 0xFF00FF00FF00FF00u
                                      : 0x00FF00FF00FF00FFu;
  uint64_t w0, w1;
  memcpy(&w0, in, 8);
  memcpy(&w1, in + 8, 8);
  if (((w0 | w1) & kHighBytes) != 0) return false;
  if (noCtrl)
    for (int i = 0; i < 8; ++i)
      if (IsControl(in[2 * i + kLowByte])) return false;
#endif
  // One store of the eight bytes: stores between the loads of the input
  // would have the loads wait on them.
  uint64_t bytes = 0;
  for (int i = 0; i < 8; ++i) {
    const int at = std::endian::native == std::endian::little ? i : 7 - i;
    bytes |= uint64_t{byte[in[2 * i + kLowByte]]} << (8 * at);
  }
  memcpy(out, &bytes, 8);
  return true;
}

// The short road of a short text whose units go eight at a time by the
// runs above, for the tables of the thread's last calls: true when it took the
// whole text; otherwise the cursors stand after the groups it took and the
// rest takes the long road (which also finds the runs when they are due).
template <bool BigEndian>
bool ByRuns(rscpCvCall *c, bool controlsPass) {
  const ZOR_RAW *in = c->in;
  ZOR_RAW *out = c->out;
  const long units = (c->inEnd - in) / 2;
  // Longer texts go sixteen at a time on the long road.
  if (units < 8 || units > 64 || c->outEnd - out < units) return false;
  LowBytes &lb = LowFor(c);
  const int k = controlsPass ? 0 : 1;
  if (!lb.rangesFor) return false;
  const ZOR_RAW *const stop = in + 16 * (units / 8);
#if defined(__SSE2__)
  if (lb.wide[k]) {
    const OwnRanges r = RangesOf(lb, k);
    while (in < stop && Own8<BigEndian>(in, out, r.lo0, r.max0, r.lo1, r.max1)) in += 16, out += 8;
  }
#endif
  if (lb.dense[k])
    while (in < stop && Dense8<BigEndian>(in, out, lb.byte, k == 1)) in += 16, out += 8;
  c->in = in;
  c->out = out;
  return in == c->inEnd;
}

// The highest unit the output tables answer for: units above the highest
// code point or in no entry of the T2 (counted as the frame's object check
// counts them) take the output step's own road. False when there is none.
bool UnitLimit(const rscpCvCall *c, uint32_t *limit) {
  const uint32_t entries = (c->maxU + 127) >> 7;
  if (c->t2 == nullptr || entries == 0) return false;
  *limit = std::min(c->maxU, entries * 128 - 1);
  return true;
}

// The short road into a page of a multi-byte family, by the flat codes:
// every unit with a code of one to three bytes, with room for four bytes
// (one store) left for each. Stops, with the cursors on the unit, where
// Utf16Run's own road would stop or the flat table holds no code, and at a
// full output. The table holds no code for units above the limit.
template <bool BigEndian, U16Kind Kind>
void Utf16Flat(rscpCvCall *c, bool controlsPass, const uint32_t *flat) {
  const ZOR_RAW *in = c->in;
  const ZOR_RAW *const inEnd = c->inEnd;
  ZOR_RAW *out = c->out;
  ZOR_RAW *const outEnd = c->outEnd;
  for (;;) {
    const long k = std::min<long>((inEnd - in) / 2, (outEnd - out - 1) / 3);
    if (k <= 0) break;
    const ZOR_RAW *const stop = in + 2 * k;
    while (in < stop) {
      const uint32_t u = UnitAt<BigEndian>(in);
      const uint32_t w = flat[u];
      if (w == 0) goto done;
      // Control codes and the private-use area (surrogates have no code)
      // only where the method treats them apart.
      if constexpr (Kind != U16Kind::kPlain) {
        if (!controlsPass && IsControl(u)) goto done;
      }
      if constexpr (Kind == U16Kind::kSystem) {
        if (u >= 0xE000 && u <= 0xF8FF) goto done;
      }
      if constexpr (std::endian::native == std::endian::little) {
        memcpy(out, &w, 4);
      } else {
        out[0] = static_cast<ZOR_RAW>(w), out[1] = static_cast<ZOR_RAW>(w >> 8);
        out[2] = static_cast<ZOR_RAW>(w >> 16);
      }
      out += w >> 24;
      in += 2;
    }
  }
done:
  c->in = in;
  c->out = out;
}

}  // namespace

uint32_t *rscpcvBuildFlatCodes(const rscpCvCall *c) {
  uint32_t limit = 0;
  if (!UnitLimit(c, &limit)) return nullptr;
  limit = std::min<uint32_t>(limit, 0xFFFF);
  uint32_t *flat = new (std::nothrow) uint32_t[0x10000];
  if (flat == nullptr) return nullptr;
  memset(flat, 0, 0x10000 * sizeof *flat);
  for (uint32_t block = 0; block <= limit >> 7; ++block) {
    const uint16_t e = c->t2[block];
    const uint32_t off = static_cast<uint32_t>(e & 0x7FFF) * RSCP_T3_SIZE;
    if (e < RSCPCCT2E_KIND_T3 || off < c->t1First || off + RSCP_T3_SIZE > c->t1End) continue;
    const uint32_t *t3 = reinterpret_cast<const uint32_t *>(c->ccc + off);
    for (uint32_t i = 0; i < 128 && block * 128 + i <= limit; ++i) {
      const uint32_t u = block * 128 + i;
      // Surrogates are never a unit's own character.
      if ((u & 0xF800) == 0xD800) continue;
      const uint32_t t = t3[i], n = t >> 24;
      // The short road's codes: one to three bytes from the entry itself.
      const uint32_t v = n == 1 ? t & 0x01FF0000u : n == 2 ? t & 0x02FFFF00u : n == 3 ? t : 0;
      flat[u] = (v & 0xFF000000u) | ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
    }
  }
  return flat;
}

namespace {

// flat: the flat codes of the output tables; into a page of a multi-byte
// family they serve every unit first (Utf16Flat), into a single-byte page
// the units above U+00FF that the runs and the byte table leave.
template <bool BigEndian, U16Kind Kind>
void Utf16Run(rscpCvCall *c, bool controlsPass, const uint32_t *flat, bool multi, LowT3 &low) {
  uint32_t limit = 0;
  if (!UnitLimit(c, &limit)) return;
  if (flat != nullptr && multi) {
    Utf16Flat<BigEndian, Kind>(c, controlsPass, flat);
    if (c->in == c->inEnd) return;
  }
  const uint16_t *const t2 = c->t2;
  const ZOR_RAW *in = c->in;
  const ZOR_RAW *const inEnd = c->inEnd;
  ZOR_RAW *out = c->out;
  ZOR_RAW *const outEnd = c->outEnd;
  const uint8_t *const ccc = c->ccc;
  const uint32_t t1First = c->t1First, t1End = c->t1End;
  uint32_t lastBlock = 0;  // above U+07FF: the T3 of the last block
  const uint32_t *last = nullptr;
  LowBytes &lb = LowFor(c);
  // A unit below U+0100 goes by its stamped entry when the masked value is
  // 0x100 | byte (a control code passes only when controls pass).
  const uint32_t ctrlMask = controlsPass ? 0x100 : 0x300;
  if (!lb.rangesFor && (((inEnd - in) / 2 >= 64 && outEnd - out >= 64) || ++lb.calls >= kWarmCalls))
    FindRanges(c, lb, limit);
  // Into a page with a one-byte code for every unit below U+0100: eight
  // units at a time while they all lie there.
  const int mode = controlsPass ? 0 : 1;
  const bool dense = lb.rangesFor && lb.dense[mode];
#if defined(__SSE2__)
  // Runs of units that are their own byte: sixteen or eight at a time.
  const bool wide = lb.rangesFor && lb.wide[mode];
  const OwnRanges r = wide ? RangesOf(lb, mode) : OwnRanges{};
  const __m128i lo0 = r.lo0, max0 = r.max0, lo1 = r.lo1, max1 = r.max1;
  const ZOR_RAW *nextWide = in;  // after a miss, some units go one by one
#endif
  const ZOR_RAW *nextDense = in;
  for (;;) {
    // As many units as the input holds and the output holds single bytes
    // need no room check each; a longer code leaves the inner loop.
    const long k = std::min((inEnd - in) / 2, outEnd - out);
    if (k <= 0) break;
    const ZOR_RAW *const stop = in + 2 * k;
    uint32_t t = 0;
    while (in < stop) {
#if defined(__SSE2__)
      if (wide && in >= nextWide && stop - in >= 16) {
        if (stop - in >= 32 && Own16<BigEndian>(in, out, lo0, max0, lo1, max1)) {
          in += 32;
          out += 16;
          continue;
        }
        if (Own8<BigEndian>(in, out, lo0, max0, lo1, max1)) {
          in += 16;
          out += 8;
          continue;
        }
        nextWide = in + 16;
      }
#endif
      if (dense && in >= nextDense && stop - in >= 16) {
        if (Dense8<BigEndian>(in, out, lb.byte, mode == 1)) {
          in += 16;
          out += 8;
          continue;
        }
        nextDense = in + 16;
      }
      const uint32_t u = UnitAt<BigEndian>(in);
      if (u < 0x100) {
        const uint32_t v = LowAt(c, lb, u, limit);
        if ((v & ctrlMask) == 0x100) {
          *out++ = static_cast<ZOR_RAW>(v);
          in += 2;
          continue;
        }
      }
      if ((u & 0xF800) == 0xD800 || u > limit) goto done;
      if constexpr (Kind != U16Kind::kPlain) {
        if (!controlsPass && IsControl(u)) goto done;
      }
      if constexpr (Kind == U16Kind::kSystem) {
        if (u >= 0xE000 && u <= 0xF8FF) goto done;
      }
      if (flat != nullptr) {
        // One load for the unit's code (none: the output step's road); a
        // longer code is written below, with its own room check.
        const uint32_t w = flat[u];
        if (w == 0) goto done;
        if ((w >> 24) == 1) {
          *out++ = static_cast<ZOR_RAW>(w);
          in += 2;
          continue;
        }
        t = (w & 0xFF000000u) | (w & 0xFF) << 16 | (w & 0xFF00) | (w >> 16 & 0xFF);
        break;
      }
      const uint32_t block = u >> 7;
      const uint32_t *t3 = block < 16 ? ((low.found >> block) & 1 ? low.t3[block] : nullptr)
                           : block == lastBlock ? last
                                                : nullptr;
      if (t3 == nullptr) {
        // The T3 must lie in the table area (rscpcvT3's check).
        const uint16_t e = t2[block];
        const uint32_t off = static_cast<uint32_t>(e & 0x7FFF) * RSCP_T3_SIZE;
        if (e < RSCPCCT2E_KIND_T3 || off < t1First || off + RSCP_T3_SIZE > t1End) goto done;
        t3 = reinterpret_cast<const uint32_t *>(ccc + off);
        if (block < 16) {
          low.t3[block] = t3;
          low.found |= 1u << block;
        } else {
          lastBlock = block;
          last = t3;
        }
      }
      t = t3[u & 0x7F];
      if ((t >> 24) != 1) break;
      *out++ = static_cast<ZOR_RAW>(t >> 16);
      in += 2;
    }
    if (in == stop) continue;
    // A code of two or three bytes, or none the short road writes.
    const uint32_t n = t >> 24;
    if (n - 2 > 1 || outEnd - out < static_cast<long>(n)) break;
    out[0] = static_cast<ZOR_RAW>(t >> 16);
    out[1] = static_cast<ZOR_RAW>(t >> 8);
    if (n == 3) out[2] = static_cast<ZOR_RAW>(t);
    out += n;
    in += 2;
  }
done:
  c->in = in;
  c->out = out;
}

template <bool BigEndian, U16Kind Kind>
int Utf16In(rscpCvCall *c) {
  const bool controlsPass = Kind == U16Kind::kPlain ||
                            (Kind == U16Kind::kSystem && c->obj->ctrlcodes == rscpCtrlCodeCv_try);
  // Into a page of a multi-byte family, the flat codes of the tables serve
  // every unit they hold; other pages take the runs of units that are their
  // own byte in short texts.
  // Single-byte pages find the flat codes only when the runs of a short
  // text leave units.
  const bool multi = c->obj->out_major != NLS_not;
  const uint32_t *flat = multi ? rscpcvFlatCodes(c) : nullptr;
  if (flat == nullptr && ByRuns<BigEndian>(c, controlsPass)) return 0;
  if (!multi) flat = rscpcvFlatCodes(c);
  // The T3s of the blocks below U+0800 as they are met: text moves between
  // a few of them all the time.
  LowT3 lowT3;
  lowT3.found = 0;
  for (;;) {
    Utf16Run<BigEndian, Kind>(c, controlsPass, flat, multi, lowT3);
    const long left = c->inEnd - c->in;
    if (left == 0) return 0;
    if (left == 1) return rscpcvBroken(c);
    const uint32_t u = UnitAt<BigEndian>(c->in);
    int r;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (left < 4) return rscpcvBroken(c);
      const uint32_t low = UnitAt<BigEndian>(c->in + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        r = Put(c, u, 2);
      } else if (Kind == U16Kind::kSystem && u >= 0xDB80) {
        r = rscpcvWalkOne(c);  // planes 15 and 16: the system's own characters
      } else {
        r = Put(c, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 4);
      }
    } else if (Kind != U16Kind::kPlain && !controlsPass && IsControl(u)) {
      r = rscpcvMiss(c, 2, rscpcvSubstCount(c, 2));
    } else if (Kind == U16Kind::kSystem && u >= 0xE000 && u <= 0xF8FF) {
      r = RSCPCV_GO;
      bool done = false;
      if (u == static_cast<uint32_t>(rscpIcon2Intro) && left >= 6) {
        const uint32_t a = UnitAt<BigEndian>(c->in + 2), b = UnitAt<BigEndian>(c->in + 4);
        const int32_t icon = a < 0x100 && b < 0x100
                                 ? rscp__GetIcon_AA_i(static_cast<int>(a), static_cast<int>(b))
                                 : 0;
        r = icon != 0 ? Put(c, static_cast<uint32_t>(icon), 6) : Put(c, u, 2);
        done = true;
      }
      if (!done) r = rscpcvWalkOne(c);
    } else {
      r = Put(c, u, 2);
    }
    if (r != RSCPCV_GO) return r;
  }
}

// The byte order of ncu16get_tab and su16get_tab comes from the input's
// kind; any other kind means the object and its tables disagree.
template <U16Kind Kind>
int Utf16ByKind(rscpCvCall *c) {
  switch (c->obj->in_major) {
    case NLS_UTF_16h: return Utf16In<true, Kind>(c);
    case NLS_UTF_16l: return Utf16In<false, Kind>(c);
    default: break;
  }
  rscpStderrF(cU("rscpc: multi-byte problem. Line %d\n"), __LINE__);
  rscpStderrF(cU("rscpc: ccci_langu_dep_in_major = %d\n"),
              static_cast<int>(c->obj->langu_dep_in_major));
  std::fflush(stderr);
  ZOR_UC p[24];
  snprintfUc(p, 24, cU("in_major&%d&"), static_cast<int>(c->obj->in_major));
  return rscpcvError(RSCPEBADO, 93, cU("A handle is invalid or corrupted"), cU("CP8"), p);
}

}  // namespace

// ------------------------------------------------------ the methods

int rscpcv_U2_to_U8(rscpCvCall *c) {
  return IntoUtf8<rscpU16>(c, U2nToUtf8n, U2nToUtf8nNoCC, {136, 187}, kOtherU2);
}
int rscpcv_U2sw_to_U8(rscpCvCall *c) {
  return IntoUtf8<rscpU16>(c, U2nSwToUtf8n, U2nSwToUtf8nNoCC, {138, 191}, kOtherU2);
}
int rscpcv_U4_to_U8(rscpCvCall *c) {
  return IntoUtf8<rscpU32>(c, U4nToUtf8n, U4nToUtf8nNoCC, {156, 203}, kOtherU4);
}
int rscpcv_U4sw_to_U8(rscpCvCall *c) {
  return IntoUtf8<rscpU32>(c, U4nSwToUtf8n, U4nSwToUtf8nNoCC, {160, 207}, kOtherU4);
}
int rscpcv_U6_to_U8(rscpCvCall *c) {
  return IntoUtf8<rscpU16>(c, Utf16nToUtf8n, Utf16nToUtf8nNoCC, {157, 219}, kOtherU6);
}
int rscpcv_U6sw_to_U8(rscpCvCall *c) {
  return IntoUtf8<rscpU16>(c, Utf16nSwToUtf8n, Utf16nSwToUtf8nNoCC, {161, 223}, kOtherU6);
}
int rscpcv_U8_to_U2(rscpCvCall *c) {
  return FromUtf8<rscpU16>(c, Utf8nToU2nSubst, Utf8nToU2nNoCCSubst, {137, 195}, kOther8U2);
}
int rscpcv_U8_to_U2sw(rscpCvCall *c) {
  return FromUtf8<rscpU16>(c, Utf8nToU2nSwSubst, Utf8nToU2nSwNoCCSubst, {231, 199}, kOther8U2);
}
int rscpcv_U8_to_U4(rscpCvCall *c) {
  return FromUtf8<rscpU32>(c, Utf8nToU4nSubst, Utf8nToU4nNoCCSubst, {158, 211}, kOther8U4);
}
int rscpcv_U8_to_U4sw(rscpCvCall *c) {
  return FromUtf8<rscpU32>(c, Utf8nToU4nSwSubst, Utf8nToU4nSwNoCCSubst, {241, 215}, kOther8U4);
}
int rscpcv_U8_to_U6(rscpCvCall *c) {
  return FromUtf8<rscpU16>(c, Utf8nToUtf16nSubst, Utf8nToUtf16nNoCCSubst, {159, 183}, kOther8U6);
}
int rscpcv_U8_to_U6sw(rscpCvCall *c) {
  return FromUtf8<rscpU16>(c, Utf8nToUtf16nSwSubst, Utf8nToUtf16nSwNoCCSubst, {242, 227},
                           kOther8U6);
}

int rscpcv_U2_swap(rscpCvCall *c) { return Swap<2>(c, 98); }
int rscpcv_U4_swap(rscpCvCall *c) { return Swap<4>(c, 99); }

int rscpcv_BRUTE_A_U2B(rscpCvCall *c) { return ByteToUnit<true>(c); }
int rscpcv_BRUTE_A_U2L(rscpCvCall *c) { return ByteToUnit<false>(c); }
int rscpcv_BRUTE_U2B_A(rscpCvCall *c) { return UnitToByte<true>(c); }
int rscpcv_BRUTE_U2L_A(rscpCvCall *c) { return UnitToByte<false>(c); }

int rscpcv_A7_to_U6(rscpCvCall *c) { return OnAlignedOutput(c, 2, 310, SevenBit<false>); }
int rscpcv_A7_to_U6sw(rscpCvCall *c) { return SevenBit<true>(c, false); }

int rscpcv_nu16be_get_tab(rscpCvCall *c) { return Utf16In<true, U16Kind::kPlain>(c); }
int rscpcv_nu16le_get_tab(rscpCvCall *c) { return Utf16In<false, U16Kind::kPlain>(c); }
int rscpcv_ncu16get_tab(rscpCvCall *c) { return Utf16ByKind<U16Kind::kNoCtrl>(c); }
int rscpcv_su16get_tab(rscpCvCall *c) { return Utf16ByKind<U16Kind::kSystem>(c); }
