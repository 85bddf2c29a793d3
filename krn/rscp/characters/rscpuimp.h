// The shared core of the UTF converter family (not for callers): one
// writer into UTF-8 and one reader out of it, each a template over the
// other side's form, the byte order and the kind of member. The modules
// rscpu8[246][rw].cpp instantiate them under their own identification, so
// that a report names the module of the member that made it.
#pragma once

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#define RSCPU_HAVE_PACK2 1
#endif

#include "krn/rscp/characters/rscpu.h"

namespace rscpu {

// The other side's form: UCS-2, UTF-16 or UCS-4.
enum Form { kU2, kUtf16, kU4 };

template <class T>
inline T Order(T v, bool swapped) {
  if (!swapped) return v;
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(v));
  else
    return static_cast<T>(__builtin_bswap32(v));
}

inline int Report(const ZOR_UC *what, int rc, int msg, int line, const ZOR_UC *text) {
  return rscpHook_rscpe__error(rc, cU('O'), RSCP_EXPECT_ALL, what, msg, line, text, nullptr,
                               nullptr, 0, nullptr, 0);
}

inline const ZOR_UC kOverflow[] = cU("dest buffer overflow");

inline int Utf8Length(uint32_t v) {
  if (v < 0x80) return 1;
  if (v < 0x800) return 2;
  if (v < 0x10000) return 3;
  if (v < 0x200000) return 4;
  if (v < 0x4000000) return 5;
  return 6;
}

// Fills from the last byte, as the six-byte scheme does.
inline void PutUtf8(rscpU8 *d, uint32_t v, int n) {
  switch (n) {  // the common lengths without a loop
    case 2:
      d[0] = static_cast<rscpU8>(0xC0 | v >> 6);
      d[1] = static_cast<rscpU8>(0x80 | (v & 0x3F));
      return;
    case 3:
      d[0] = static_cast<rscpU8>(0xE0 | v >> 12);
      d[1] = static_cast<rscpU8>(0x80 | (v >> 6 & 0x3F));
      d[2] = static_cast<rscpU8>(0x80 | (v & 0x3F));
      return;
    case 4:
      d[0] = static_cast<rscpU8>(0xF0 | v >> 18);
      d[1] = static_cast<rscpU8>(0x80 | (v >> 12 & 0x3F));
      d[2] = static_cast<rscpU8>(0x80 | (v >> 6 & 0x3F));
      d[3] = static_cast<rscpU8>(0x80 | (v & 0x3F));
      return;
    default: break;
  }
  for (int i = n - 1; i > 0; --i) {
    d[i] = static_cast<rscpU8>((v & 0x3F) | 0x80);
    v >>= 6;
  }
  d[0] = static_cast<rscpU8>(v | firstByteMark[n]);
}

inline bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsWriterControl(uint32_t v) { return v < 0x20 || (v >= 0x7F && v <= 0x9F); }

// ------------------------------------------------------------- writers

// Three UTF-8 bytes of a BMP unit at or above U+0800, first byte lowest.
inline uint64_t Utf8Three(uint32_t u) {
  return (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
}

// Eight units that all take three bytes (U+0800..U+FFFF outside the
// surrogates, the bulk of CJK text) as 24 bytes in three stores; false, with
// nothing written, if any of them takes another length.
template <bool Sw, class In>
inline bool Utf8Block3(const In *s, rscpU8 *d) {
  static_assert(sizeof(In) == 2);
  uint16_t u[8];
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
  if constexpr (Sw) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  const __m128i top = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  const __m128i off =
      _mm_or_si128(_mm_cmpeq_epi16(top, _mm_setzero_si128()),
                   _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
  if (_mm_movemask_epi8(off) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(u), v);
#else
  for (int i = 0; i < 8; ++i) {
    u[i] = Order(static_cast<uint16_t>(s[i]), Sw);
    if ((u[i] & 0xF800) == 0 || (u[i] & 0xF800) == 0xD800) return false;
  }
#endif
  uint64_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = Utf8Three(u[i]);
  const uint64_t w[3] = {t[0] | t[1] << 24 | t[2] << 48,
                         t[2] >> 16 | t[3] << 8 | t[4] << 32 | t[5] << 56,
                         t[5] >> 8 | t[6] << 16 | t[7] << 40};
  std::memcpy(d, w, 24);
  return true;
}

// Sixteen units below U+0080 as sixteen bytes; false, with nothing written,
// if any of them is not ASCII.
template <bool Sw, class In>
inline bool Utf8Block1(const In *s, rscpU8 *d) {
  static_assert(sizeof(In) == 2);
#if defined(__SSE2__)
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 8));
  if constexpr (Sw) {
    a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
    b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
  }
  const __m128i high =
      _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(a, b));
#else
  uint16_t any = 0;
  for (int i = 0; i < 16; ++i) any |= Order(static_cast<uint16_t>(s[i]), Sw);
  if (any >= 0x80) return false;
  for (int i = 0; i < 16; ++i) d[i] = static_cast<rscpU8>(Order(static_cast<uint16_t>(s[i]), Sw));
#endif
  return true;
}

#if defined(RSCPU_HAVE_PACK2)

// Where the byte shuffle of SSSE3 is found at run time (every x86-64
// processor of the last fifteen years has it, but the base instruction set
// does not promise it).
inline bool HavePack2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

// For each pattern of ASCII places among eight units (bit i: unit i is
// ASCII), the shuffle that keeps byte 2i of an ASCII unit and both bytes of
// any other, packed to the front.
struct Pack2Table {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t length[256];
};

constexpr Pack2Table MakePack2Table() {
  Pack2Table t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      t.shuffle[m][n++] = static_cast<uint8_t>(2 * i);
      if ((m >> i & 1) == 0) t.shuffle[m][n++] = static_cast<uint8_t>(2 * i + 1);
    }
    t.length[m] = static_cast<uint8_t>(n);
    while (n < 16) t.shuffle[m][n++] = 0x80;
  }
  return t;
}

inline constexpr Pack2Table kPack2 = MakePack2Table();

// Units below U+0800 (Latin, Greek, Cyrillic, Hebrew, Arabic text with its
// ASCII) eight at a time while eight units and sixteen bytes of room
// remain; stops at the first block that holds a unit of three or four
// bytes, with s on it. Each unit becomes its two-byte form in a 16-bit lane
// (lead byte low), ASCII units keep their one byte, and the shuffle of the
// block's ASCII pattern packs the lanes' wanted bytes together; the sixteen
// bytes stored past the packed length are overwritten by what follows.
template <bool Sw, class In>
__attribute__((target("ssse3"))) void Utf8Run2(const In *&s, const In *srcEnd, rscpU8 *&d,
                                               rscpU8 *dstEnd) {
  static_assert(sizeof(In) == 2);
  const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  while (srcEnd - s >= 8 && dstEnd - d >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    if constexpr (Sw) v = _mm_shuffle_epi8(v, swap);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) != 0xFFFF) break;
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    // lead 0xC0 | u >> 6 in the low byte, trail 0x80 | (u & 0x3F) above it
    const __m128i two =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi16(v, 6),
                                  _mm_and_si128(_mm_slli_epi16(v, 8), _mm_set1_epi16(0x3F00))),
                     _mm_set1_epi16(static_cast<short>(0x80C0)));
    const __m128i lanes = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, two));
    const int m = _mm_movemask_epi8(_mm_packs_epi16(ascii, zero));
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i *>(kPack2.shuffle[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_shuffle_epi8(lanes, order));
    d += kPack2.length[m];
    s += 8;
  }
}
#endif

enum class W { kPlain, kNoCC, kGD, kSubst };

// Message numbers of one kind of writer (0: the kind never reports it).
struct WriterMsgs {
  int halfEnd, overflow, halfMiddle, halfLow, control, bit31;
};

constexpr WriterMsgs WriterNumbers(W mode) {
  switch (mode) {
    case W::kPlain: return {12, 13, 14, 15, 0, 14};
    case W::kNoCC: return {31, 33, 35, 36, 16, 16};
    case W::kGD: return {1, 2, 0, 0, 0, 14};
    case W::kSubst: return {0, 34, 0, 0, 0, 14};
  }
  return {};
}

template <Form F, bool Sw, W Mode, class In>
int ToUtf8(const ZOR_UC *what, const In **src, const In *srcEnd, rscpU8 **dst, rscpU8 *dstEnd,
           uint32_t subst = rscpReplacementCharacter) {
  constexpr WriterMsgs m = WriterNumbers(Mode);
  const In *s = *src;
  rscpU8 *d = *dst;
  int rc = 0;
  [[maybe_unused]] int asciiRun = 0;
  while (s < srcEnd) {
    if constexpr (Mode != W::kNoCC) {
      // Characters below U+0800 and the BMP outside the surrogates need
      // none of the checks below; anything else, or a full destination,
      // leaves the short road for the steps.
      while (s < srcEnd) {
        uint32_t u = Order(*s, Sw);
        if (u < 0x80) {
          if (d >= dstEnd) break;
          *d++ = static_cast<rscpU8>(u);
          if constexpr (sizeof(In) == 2) {
            // Blocks only within long ASCII runs: in mixed text they would
            // mostly miss.
            if (++asciiRun == 16) {
              asciiRun = 0;
              ++s;
              while (srcEnd - s >= 16 && dstEnd - d >= 16 && Utf8Block1<Sw>(s, d)) {
                s += 16;
                d += 16;
              }
              continue;
            }
          }
        } else if (u < 0x800) {
          asciiRun = 0;
#if defined(RSCPU_HAVE_PACK2)
          if constexpr (sizeof(In) == 2) {
            if (srcEnd - s >= 8 && dstEnd - d >= 16 && HavePack2()) {
              const In *from = s;
              Utf8Run2<Sw>(s, srcEnd, d, dstEnd);
              if (s != from) continue;
            }
          }
#endif
          if (dstEnd - d < 2) break;
          d[0] = static_cast<rscpU8>(0xC0 | u >> 6);
          d[1] = static_cast<rscpU8>(0x80 | (u & 0x3F));
          d += 2;
        } else if (u < 0x10000 && (u < 0xD800 || u > 0xDFFF)) {
          asciiRun = 0;
          if constexpr (sizeof(In) == 2) {
            if (srcEnd - s >= 8 && dstEnd - d >= 24 && Utf8Block3<Sw>(s, d)) {
              s += 8;
              d += 24;
              continue;
            }
          }
          if (dstEnd - d < 3) break;
          d[0] = static_cast<rscpU8>(0xE0 | u >> 12);
          d[1] = static_cast<rscpU8>(0x80 | (u >> 6 & 0x3F));
          d[2] = static_cast<rscpU8>(0x80 | (u & 0x3F));
          d += 3;
        } else if constexpr (F == kUtf16) {
          // A whole pair; the steps below report everything else.
          asciiRun = 0;
          if (!IsHigh(u) || srcEnd - s < 2 || dstEnd - d < 4) break;
          const uint32_t lo = Order(s[1], Sw);
          if (!IsLow(lo)) break;
          PutUtf8(d, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), 4);
          d += 4;
          s += 2;
          continue;
        } else {
          break;
        }
        ++s;
      }
      if (s == srcEnd) break;
    }
    uint32_t v = Order(*s, Sw);
    int units = 1;
    if constexpr (F == kU4) {
      // A 31-bit form has no room for it; its bytes would not read back.
      // The forms that refuse control codes count it as one.
      if (v & 0x80000000u) {
        rc = Report(
            what, RSCPENOCONV, m.bit31, __LINE__,
            Mode == W::kNoCC ? cU("control code not allowed") : cU("UCS-4 has only 31 bits."));
        break;
      }
    }
    if constexpr (F == kUtf16) {
      if (IsHigh(v)) {
        if (s + 1 == srcEnd) {
          if constexpr (Mode == W::kSubst) {
            v = subst;
          } else {
            rc = Report(what, RSCPEUNIQ, m.halfEnd, __LINE__, cU("Half surrogate at end"));
            break;
          }
        } else if (uint32_t lo = Order(s[1], Sw); IsLow(lo)) {
          v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
          units = 2;
        } else if constexpr (Mode == W::kSubst) {
          v = subst;
        } else if constexpr (Mode != W::kGD) {
          rc = Report(what, RSCPENOCONV, m.halfMiddle, __LINE__, cU("Half surrogate in middle"));
          break;
        }
      } else if (IsLow(v)) {
        if constexpr (Mode == W::kSubst) {
          v = subst;
        } else if constexpr (Mode != W::kGD) {
          rc = Report(what, RSCPENOCONV, m.halfLow, __LINE__, cU("Half low surrogate in middle"));
          break;
        }
      }
    }
    if constexpr (Mode == W::kNoCC) {
      if (IsWriterControl(v)) {
        rc = Report(what, RSCPENOCONV, m.control, __LINE__, cU("control code not allowed"));
        break;
      }
    }
    int n = Utf8Length(v);
    if (dstEnd - d < n) {
      rc = Report(what, RSCPETOOLONG, m.overflow, __LINE__, kOverflow);
      break;
    }
    PutUtf8(d, v, n);
    d += n;
    s += units;
  }
  *src = s;
  *dst = d;
  return rc;
}

// ------------------------------------------------------------- readers

enum class R { kGD, kSubst, kNoCCSubst, kSubstAll };

struct ReaderMsgs {
  int overflow, exhausted, followUp, pairOverflow, illegalStart, illegalStartShort, beyond,
      overlong, control, controlShort, control2;
};

constexpr ReaderMsgs ReaderNumbers(R mode, Form f) {
  switch (mode) {
    case R::kGD: return {4, 3, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    case R::kSubst: return {6, 7, 8, 9, 10, 11, f == kU2 ? 12 : 32, 17, 0, 0, 0};
    case R::kNoCCSubst: return {18, 21, 25, 27, 23, 20, 26, 24, 22, 19, 28};
    case R::kSubstAll: return {29, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0};
  }
  return {};
}

// Eight bytes as eight units of the other side.
template <bool Sw, class Out>
inline void Widen8(const rscpU8 *s, Out *d) {
#if defined(__SSE2__)
  if constexpr (sizeof(Out) == 2 && !Sw) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(b, _mm_setzero_si128()));
    return;
  }
#endif
  for (int i = 0; i < 8; ++i) d[i] = Order(static_cast<Out>(s[i]), Sw);
}

// Widens plain ASCII 8 bytes at a time while both sides have room; returns
// with s on the first byte it did not take. A block that holds a non-ASCII
// byte is widened whole all the same and only its ASCII head is kept: the
// destination has room for it, and the units past the cursor are written
// again by the next step, so short runs between accented letters take no
// branch per byte.
template <bool Sw, class Out>
inline void AsciiRun(const rscpU8 *&s, const rscpU8 *srcEnd, Out *&d, Out *dstEnd) {
  while (srcEnd - s >= 8 && dstEnd - d >= 8) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    Widen8<Sw>(s, d);
    const uint64_t high = w & 0x8080808080808080ull;
    if (high != 0) {
      const int n = __builtin_ctzll(high) >> 3;
      s += n;
      d += n;
      return;
    }
    s += 8;
    d += 8;
  }
  while (s < srcEnd && d < dstEnd && *s < 0x80) *d++ = Order(static_cast<Out>(*s++), Sw);
}

template <Form F, bool Sw, R Mode, class Out>
int FromUtf8(const ZOR_UC *what, const rscpU8 **src, const rscpU8 *srcEnd, Out **dst, Out *dstEnd,
             const int *subst = nullptr, int *count = nullptr) {
  constexpr ReaderMsgs m = ReaderNumbers(Mode, F);
  constexpr bool kNoCC = Mode == R::kNoCCSubst;
  const uint8_t *classes = kNoCC ? bytesFromUTF8NoCC : bytesFromUTF8;
  const rscpU8 *s = *src;
  Out *d = *dst;
  int rc = 0;
  bool haveSubst = subst != nullptr || Mode == R::kSubstAll;
  uint32_t sv = subst != nullptr ? static_cast<uint32_t>(*subst) : rscpReplacementCharacter;
  auto put = [&](uint32_t u) { *d++ = Order(static_cast<Out>(u), Sw); };
  auto putPair = [&](uint32_t u) {
    put(0xD800 + ((u - 0x10000) >> 10));
    put(0xDC00 + ((u - 0x10000) & 0x3FF));
  };
  auto substitute = [&](int consumed) {
    put(sv);
    s += consumed;
    if (count != nullptr) ++*count;
  };
  while (s < srcEnd) {
    if constexpr (!kNoCC) {
      // Well-formed one- to three-byte characters (the bulk of Latin and
      // CJK text) take a short road with the results of the steps below;
      // anything else, or a full destination, leaves it for the steps.
      const rscpU8 *ss = s;
      Out *dd = d;
      while (ss < srcEnd && dd < dstEnd) {
        uint32_t c = *ss;
        if (c < 0x80) {
          AsciiRun<Sw>(ss, srcEnd, dd, dstEnd);
          continue;
        }
        if (c >= 0xC2 && c <= 0xDF && srcEnd - ss >= 2 && (ss[1] & 0xC0) == 0x80) {
          *dd++ = Order(static_cast<Out>((c & 0x1F) << 6 | (ss[1] & 0x3F)), Sw);
          ss += 2;
          continue;
        }
        if (c >= 0xE0 && c <= 0xEF && srcEnd - ss >= 3 && (ss[1] & 0xC0) == 0x80 &&
            (ss[2] & 0xC0) == 0x80) {
          uint32_t v3 = (c & 0x0F) << 12 | (ss[1] & 0x3Fu) << 6 | (ss[2] & 0x3F);
          if (v3 < 0x800) break;
          *dd++ = Order(static_cast<Out>(v3), Sw);
          ss += 3;
          continue;
        }
        if constexpr (F != kU2) {
          if (c >= 0xF0 && c <= 0xF4 && srcEnd - ss >= 4 && (ss[1] & 0xC0) == 0x80 &&
              (ss[2] & 0xC0) == 0x80 && (ss[3] & 0xC0) == 0x80) {
            uint32_t v4 =
                (c & 0x07) << 18 | (ss[1] & 0x3Fu) << 12 | (ss[2] & 0x3Fu) << 6 | (ss[3] & 0x3F);
            if (v4 < 0x10000 || v4 > kMaximumUTF16) break;
            if constexpr (F == kU4) {
              *dd++ = Order(static_cast<Out>(v4), Sw);
            } else {
              if (dstEnd - dd < 2) break;
              dd[0] = Order(static_cast<Out>(0xD800 + ((v4 - 0x10000) >> 10)), Sw);
              dd[1] = Order(static_cast<Out>(0xDC00 + ((v4 - 0x10000) & 0x3FF)), Sw);
              dd += 2;
            }
            ss += 4;
            continue;
          }
        }
        break;
      }
      s = ss;
      d = dd;
      if (s == srcEnd) break;
    }
    rscpU8 b0 = *s;
    int k = classes[b0];
    long follow = srcEnd - s - 1;
    if constexpr (Mode == R::kGD) {
      if (follow < k) {
        rc = Report(what, RSCPEUNIQ, m.exhausted, __LINE__, cU("source exhausted"));
        break;
      }
      uint32_t v = b0;
      int used = 1;
      if (k < 6) {
        for (int i = 1; i <= k; ++i) v = (v << 6) + s[i];
        v -= offsetsFromUTF8[k];
        used = k + 1;
      }
      if (F == kU2 && v > kMaximumUCS2) v = rscpReplacementCharacter;
      if (d >= dstEnd) {
        rc = Report(what, RSCPETOOLONG, m.overflow, __LINE__, kOverflow);
        break;
      }
      if (F == kUtf16 && v > kMaximumUCS2) {
        if (dstEnd - d < 2) {
          rc = Report(what, RSCPETOOLONG, m.pairOverflow, __LINE__, kOverflow);
          break;
        }
        putPair(v);
      } else {
        put(v);
      }
      s += used;
      continue;
    } else {
      if (d >= dstEnd) {
        rc = Report(what, RSCPETOOLONG, m.overflow, __LINE__, kOverflow);
        break;
      }
      if (k == 7) {
        if (haveSubst) {
          substitute(1);
          continue;
        }
        rc = Report(what, RSCPENOCONV, follow < 7 ? m.controlShort : m.control, __LINE__,
                    cU("control codes not allowed here"));
        break;
      }
      if (k == 6) {
        if (haveSubst) {
          substitute(1);
          continue;
        }
        rc = Report(what, RSCPENOCONV, follow < 6 ? m.illegalStartShort : m.illegalStart, __LINE__,
                    cU("illegal start byte"));
        break;
      }
      if (follow < k) {
        if constexpr (Mode == R::kSubstAll) {
          substitute(1);
          break;
        }
        rc = Report(what, RSCPEUNIQ, m.exhausted, __LINE__, cU("source exhausted within a char"));
        break;
      }
      if (k == 0) {
        put(b0);
        ++s;
        continue;
      }
      uint32_t v = b0;
      bool wellFormed = true;
      for (int i = 1; i <= k; ++i) {
        rscpU8 b = s[i];
        if ((b & 0x80) != 0x80 || (b | 0xBF) != 0xBF) {
          wellFormed = false;
          break;
        }
        v = (v << 6) + b;
      }
      if (!wellFormed) {
        // The follow-up bytes are read again as start bytes.
        if (haveSubst) {
          substitute(1);
          continue;
        }
        rc = Report(what, RSCPENOCONV, m.followUp, __LINE__, cU("illegal follow-up byte"));
        break;
      }
      v -= offsetsFromUTF8[k];
      if (v < static_cast<uint32_t>(minValForLength[k])) {
        if (haveSubst) {
          substitute(k + 1);
          continue;
        }
        rc = Report(what, RSCPENOCONV, m.overlong, __LINE__, cU("overlong UTF-8 sequence"));
        break;
      }
      if constexpr (kNoCC) {
        if (k == 1 && v >= 0x81 && v <= 0x9F) {
          if (haveSubst) {
            substitute(2);
            continue;
          }
          rc =
              Report(what, RSCPENOCONV, m.control2, __LINE__, cU("control codes not allowed here"));
          break;
        }
      }
      if (F != kU4 && v > kMaximumUCS2) {
        bool beyond = F == kU2 || v > kMaximumUTF16;
        if (beyond) {
          if (haveSubst) {
            substitute(k + 1);
            continue;
          }
          s += k;
          rc = Report(what, RSCPENOCONV, m.beyond, __LINE__,
                      F == kU2 ? cU("UTF-8 bejond UCS-2") : cU("UTF-8 bejond UTF-32"));
          break;
        }
        if (dstEnd - d < 2) {
          rc = Report(what, RSCPETOOLONG, m.pairOverflow, __LINE__, kOverflow);
          break;
        }
        putPair(v);
      } else {
        put(v);
      }
      s += k + 1;
    }
  }
  *src = s;
  *dst = d;
  return rc;
}

}  // namespace rscpu
