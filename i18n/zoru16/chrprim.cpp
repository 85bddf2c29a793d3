// Character primitives: A7, B7, E8, U2, multibyte and fast UTF-8
// conversions, blank-padded copies (see chrprim.h). Written for either width
// of ZOR_UC; what differs by width (UTF-8 forms, characters beyond 8 bits)
// is said where it happens. The scratch ring and the Vola forms are in
// chrring.cpp, the EBCDIC tables in chrtab.cpp.
#include "i18n/zoru16/chrprim.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "i18n/zoru16/chrint.h"
#include "i18n/zoru16/chrutf8.h"

namespace {

// Replacements counted by UcToA7 and B8ToA7. A statistic: relaxed atomics
// keep it exact enough without a lock.
std::atomic<uint64_t> g_a7_errors{0};
// Counted in E8Of alone. The single-character functions and the in-place forms replace without
// counting.
std::atomic<uint64_t> g_e8_errors{0};

constexpr char kA7Subst = '#';
constexpr ZOR_RAW kE8Subst = 0x7B;

// Where char is signed, byte 0xE9 is -23; unconverted it would pass a test for < 0x80 and widen to
// a wrong value.
inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }
// The value of a system character: a byte or a UTF-16 unit.
inline unsigned Unit(ZOR_UC c) { return static_cast<std::make_unsigned_t<ZOR_UC>>(c); }
#if ZOR_UC_WIDTH == 16
// B8ToA7 passes a plain char, which in this width is not a ZOR_UC. Without this overload a signed
// 0xE9 would be widened to 0xFFE9 instead of 0xE9.
inline unsigned Unit(char c) { return U8(c); }
#endif

// Replaces without counting, unlike A7Counted, so UcnToA7n leaves the error count alone.
template <class C>
inline char A7Hash(C c) {
  return Unit(c) < 0x80 ? static_cast<char>(c) : kA7Subst;
}

template <class C>
inline char A7Counted(C c) {
  if (Unit(c) < 0x80) return static_cast<char>(c);
  g_a7_errors.fetch_add(1, std::memory_order_relaxed);
  return kA7Subst;
}

inline char SubstOf(int subst) {
  // The unsigned cast turns a negative subst into a large number, so one test sends both negative
  // values and those from 0x80 up to "#".
  return static_cast<unsigned>(subst) < 0x80 ? static_cast<char>(subst) : kA7Subst;
}

// EBCDIC code of a system character; a 16-bit character beyond Latin-1 has
// none.
inline bool HasE8(ZOR_UC c) { return Unit(c) <= 0xFF; }

}  // namespace

// ---------------------------------------------------------------- UTF-8

size_t Utf8DecodeOne(const unsigned char *p, size_t avail, char32_t *cp) {
  // The first byte is read before avail is looked at, so avail must be at least 1. The result is
  // the number of bytes used, or 0 for a malformed or cut-off sequence with *cp left alone; the
  // caller must then advance by itself.
  unsigned char b = p[0];
  size_t len;
  char32_t v, min;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // C0 and C1 are not accepted as lead bytes because they could only start overlong forms of
    // characters below 0x80.
    len = 2, v = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, v = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, v = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to p[len - 1].
  if (avail < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC starts with v = 2, becomes 0x82 and then 0x20AC,
    // with len 3.
    v = (v << 6) | (p[k] & 0x3F);
  }
  // Catches what the lead byte can't show: E0 80 AF gives 0x2F, below min 0x800; F4 90 80 80 gives
  // 0x110000; ED A0 80 gives the surrogate 0xD800.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// ------------------------------------------------------------------ A7 / B7

int UcToA7(int c) { return U8(A7Counted(static_cast<ZOR_UC>(c))); }
int B8ToA7(int c) { return U8(A7Counted(static_cast<char>(c))); }

// The terminator is copied by the loop condition itself, so dst needs room for it. Bytes from 0x80
// up are not checked but keep their value.
void A7sToUcs(ZOR_UC *dst, const char *src) {
  while ((*dst++ = static_cast<ZOR_UC>(U8(*src++))) != 0) {
  }
}

void A7nToUcn(ZOR_UC *dst, const char *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<ZOR_UC>(U8(src[i]));
}

// Stops at the first character beyond 7 bits and returns 1, with dst holding the terminated part
// before it.
int UcsToA7sCheck(char *dst, const ZOR_UC *src) {
  for (;; ++src, ++dst) {
    if (Unit(*src) >= 0x80) {
      *dst = 0;
      return 1;
    }
    *dst = static_cast<char>(*src);
    if (*src == 0) return 0;
  }
}

// On failure the characters before the bad one are already in dst, and the rest of dst is
// unchanged. No terminator is added.
int UcnToA7nCheck(char *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) {
    if (Unit(src[i]) >= 0x80) return 1;
    dst[i] = static_cast<char>(src[i]);
  }
  return 0;
}

// The do loop handles the terminator like any other character: 0 is below 0x80, so it is copied
// and never replaced.
void UcsToA7sSubst(char *dst, const ZOR_UC *src, int subst) {
  char s = SubstOf(subst);
  do {
    *dst++ = Unit(*src) < 0x80 ? static_cast<char>(*src) : s;
  } while (*src++ != 0);
}

void UcnToA7nSubst(char *dst, const ZOR_UC *src, int n, int subst) {
  char s = SubstOf(subst);
  for (int i = 0; i < n; ++i) dst[i] = Unit(src[i]) < 0x80 ? static_cast<char>(src[i]) : s;
}

void UcnToA7n(char *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = A7Hash(src[i]);
}

unsigned UcsToA7s_ErrCnt() {
  return static_cast<unsigned>(g_a7_errors.load(std::memory_order_relaxed));
}
void UcsToA7s_ErrReset() { g_a7_errors.store(0, std::memory_order_relaxed); }

// Keeps the low 8 bits without a check: in the 16-bit width 0x0141 becomes 0x41.
void UcnToB7n(char *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<char>(src[i]);
}
void UcsToB7s(char *dst, const ZOR_UC *src) {
  while ((*dst++ = static_cast<char>(*src++)) != 0) {
  }
}

// -------------------------------------------------------------------- EBCDIC

int E8ToUc(int e) { return rscpuc2_E2U[e & 0xFF]; }
// The mask keeps the table index within 0 to 255 even for a sign-extended char: -63 becomes 193.
int E8ToB8(int e) { return rscpuc2_E2U[e & 0xFF]; }
// Cutting c to ZOR_UC first lets a negative char find its code in the 8-bit width. In the 16-bit
// width a value above 0xFF gives kE8Subst.
int UcToE8(int c) {
  ZOR_UC u = static_cast<ZOR_UC>(c);
  return HasE8(u) ? rscpuc2_U2E[Unit(u) & 0xFF] : kE8Subst;
}
int B8ToE8(int c) { return rscpuc2_U2E[c & 0xFF]; }
int A7ToE8(int c) { return (c & 0xFF) >= 0x80 ? kE8Subst : rscpuc2_U2E[c & 0xFF]; }
int E8ToA7(int e) {
  ZOR_RAW u = rscpuc2_E2U[e & 0xFF];
  return u < 0x80 ? u : U8(kA7Subst);
}

int E8sToUcs(ZOR_UC *dst, const ZOR_RAW *src) {
  while (*src != 0) *dst++ = static_cast<ZOR_UC>(rscpuc2_E2U[*src++]);
  *dst = 0;
  return 0;
}

void E8nToUcn(ZOR_UC *dst, const ZOR_RAW *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<ZOR_UC>(rscpuc2_E2U[src[i]]);
}

namespace {

// A character without EBCDIC code (only in the 16-bit width) is counted and
// replaced.
inline ZOR_RAW E8Of(ZOR_UC c, ZOR_RAW subst) {
  if (HasE8(c)) return rscpuc2_U2E[Unit(c) & 0xFF];
  g_e8_errors.fetch_add(1, std::memory_order_relaxed);
  return subst;
}

}  // namespace

void UcnToE8n(ZOR_RAW *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = E8Of(src[i], kE8Subst);
}

// In the 8-bit width each character has a code, so this can only return 1 in the 16-bit width,
// again with the converted part terminated.
int UcsToE8sCheck(ZOR_RAW *dst, const ZOR_UC *src) {
  for (; *src != 0; ++src) {
    if (!HasE8(*src)) {
      *dst = 0;
      return 1;
    }
    *dst++ = rscpuc2_U2E[Unit(*src) & 0xFF];
  }
  *dst = 0;
  return 0;
}

// subst is stored as an EBCDIC byte as given, neither converted nor range-checked. The result is 0
// even after replacements; UcsToE8s_ErrCnt tells of them.
int UcsToE8sSubst(ZOR_RAW *dst, const ZOR_UC *src, int subst) {
  while (*src != 0) *dst++ = E8Of(*src++, static_cast<ZOR_RAW>(subst));
  *dst = 0;
  return 0;
}

int UcnToE8nCheck(ZOR_RAW *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) {
    if (!HasE8(src[i])) return 1;
    dst[i] = rscpuc2_U2E[Unit(src[i]) & 0xFF];
  }
  return 0;
}

void UcnToE8nSubst(ZOR_RAW *dst, const ZOR_UC *src, int n, int subst) {
  for (int i = 0; i < n; ++i) dst[i] = E8Of(src[i], static_cast<ZOR_RAW>(subst));
}

// Works in place because one byte becomes exactly one byte. Zero bytes do not end it; n alone
// does.
void A7nToE8nInPlace(void *buf, int n) {
  ZOR_RAW *p = static_cast<ZOR_RAW *>(buf);
  for (int i = 0; i < n; ++i) p[i] = p[i] >= 0x80 ? kE8Subst : rscpuc2_U2E[p[i]];
}

void E8nToA7nInPlace(void *buf, int n) {
  ZOR_RAW *p = static_cast<ZOR_RAW *>(buf);
  for (int i = 0; i < n; ++i) {
    ZOR_RAW u = rscpuc2_E2U[p[i]];
    p[i] = u < 0x80 ? u : U8(kA7Subst);
  }
}

unsigned UcsToE8s_ErrCnt() {
  return static_cast<unsigned>(g_e8_errors.load(std::memory_order_relaxed));
}
void UcsToE8s_ErrReset() { g_e8_errors.store(0, std::memory_order_relaxed); }

// ------------------------------------------------- UTF-16 and multibyte forms

int UcsToU2s(ZOR_UTF16 *dst, const ZOR_UC *src) {
  while (*src != 0) *dst++ = static_cast<ZOR_UTF16>(Unit(*src++));
  *dst = 0;
  return 0;
}

// Going through Unit avoids sign extension: in the 8-bit width byte 0xE9 becomes 0x00E9.
void UcnToU2n(ZOR_UTF16 *dst, const ZOR_UC *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<ZOR_UTF16>(Unit(src[i]));
}

void UcnToNeutralUcn(void *dst, const void *src, int bytes) {
  // The length is in bytes, not characters. The test for > 0 keeps a negative length from becoming
  // a huge size_t, and memmove allows overlapping buffers.
  if (dst != src && bytes > 0) std::memmove(dst, src, static_cast<size_t>(bytes));
}

void NeutralUcnToUcn(void *dst, const void *src, int bytes) {
  if (dst != src && bytes > 0) std::memmove(dst, src, static_cast<size_t>(bytes));
}

int SwapUnicodeBuffer(void *, int) { return 0; }

// The multibyte and fast UTF-8 forms differ by width: chrutf8n.cpp (8-bit:
// 7-bit text, every other byte "#") or chrutf8w.cpp (16-bit: UTF-8).

// ------------------------------------------------------ blank-padded copies

void rscpuc_strfcpy(char *dst, const char *src, int len) {
  if (len <= 0) return;
  size_t n = static_cast<size_t>(len);
  // strnlen reads at most len bytes, so src needs no terminator if it is that long. "AB" with len
  // 5 gives "AB" and three blanks; dst gets no terminator.
  size_t k = src ? strnlen(src, n) : 0;
  if (k > 0) std::memcpy(dst, src, k);
  std::memset(dst + k, ' ', n - k);
}

void rscpuc_strffcpy(char *dst, int dst_len, const char *src, int src_len) {
  if (dst_len <= 0) return;
  if (src == nullptr) {
    // A null src with length 0 leaves dst as it was, while a null src with another length blanks
    // it. A src that is not null blanks dst even for length 0.
    if (src_len != 0) std::memset(dst, ' ', static_cast<size_t>(dst_len));
    return;
  }
  // With dst_len 5, a src_len of 3 copies 3 and pads 2, 8 copies 5 and pads none, and a negative
  // one gives only blanks.
  int k = src_len < 0 ? 0 : (src_len < dst_len ? src_len : dst_len);
  // The move must come before the padding: if the buffers overlap, blanks written first could
  // destroy source bytes not yet copied.
  if (k > 0) std::memmove(dst, src, static_cast<size_t>(k));
  std::memset(dst + k, ' ', static_cast<size_t>(dst_len - k));
}
