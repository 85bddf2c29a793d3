// Conversion between UTF-16 and UTF-8 (see u16.h).
//
// Writing converts each unit by itself (surrogates become 3-byte sequences),
// so every unit converts and the byte count of a text is known from its
// units alone. Reading accepts 1- to 4-byte sequences without checking for
// overlong forms or encoded surrogates, which lets text written here come
// back unit for unit.
#include <cerrno>
#include <cstdint>

#include "i18n/zoru16/u16.h"

namespace {

constexpr size_t kToNul = static_cast<size_t>(-1);

inline size_t Utf8Len(ZOR_UTF16 u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

inline size_t PutUnit(char *dst, ZOR_UTF16 u) {
  auto *d = reinterpret_cast<unsigned char *>(dst);
  if (u < 0x80) {
    d[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    d[0] = static_cast<unsigned char>(0xC0 | u >> 6);
    d[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  d[0] = static_cast<unsigned char>(0xE0 | u >> 12);
  d[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
  d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

// Number of continuation bytes a lead byte asks for, or -1 for a byte that
// cannot start a sequence.
inline int Trail(unsigned char b) {
  if (b < 0x80) return 0;
  if (b < 0xC0) return -1;
  if (b < 0xE0) return 1;
  if (b < 0xF0) return 2;
  if (b < 0xF8) return 3;
  return -1;
}

// Decodes one sequence starting at p[0], reading at most avail bytes (avail
// kToNul: the text is NUL-terminated, and the NUL stops a sequence because
// it is no continuation byte). Returns the bytes used, or 0 when the
// sequence is invalid or cut.
inline size_t Decode(const unsigned char *p, size_t avail, char32_t *v) {
  int t = Trail(p[0]);
  if (t < 0) return 0;
  char32_t val = t == 0 ? p[0] : p[0] & (0x3F >> t);
  for (int j = 1; j <= t; ++j) {
    if (avail != kToNul && static_cast<size_t>(j) >= avail) return 0;
    if ((p[j] & 0xC0) != 0x80) return 0;
    val = val << 6 | (p[j] & 0x3F);
  }
  if (val > 0x10FFFF) return 0;
  *v = val;
  return static_cast<size_t>(t) + 1;
}

inline ZOR_UTF16 High(char32_t v) { return static_cast<ZOR_UTF16>(0xD7C0 + (v >> 10)); }
inline ZOR_UTF16 Low(char32_t v) { return static_cast<ZOR_UTF16>(0xDC00 | (v & 0x3FF)); }

}  // namespace

size_t U2sToUtf8s(char *dst, const ZOR_UTF16 *src, size_t dstSize) {
  if (!dst) {
    size_t need = 0;
    for (; *src; ++src) need += Utf8Len(*src);
    return need;
  }
  if (dstSize == 0) return 0;
  size_t k = 0;
  for (;; ++src) {
    ZOR_UTF16 u = *src;
    // k < dstSize here: a full buffer returned below.
    if (u == 0 || k + Utf8Len(u) > dstSize) {
      dst[k] = 0;
      return k;
    }
    k += PutUnit(dst + k, u);
    // A full buffer is returned as dstSize without a NUL: the caller tells a
    // cut or exactly filled buffer by the result equal to the size.
    if (k == dstSize) return dstSize;
  }
}

ptrdiff_t U2nToUtf8(char *dst, const ZOR_UTF16 *src, size_t n) {
  if (!dst) return -1;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) k += PutUnit(dst + k, src[i]);
  return static_cast<ptrdiff_t>(k);
}

size_t U2snToUtf8n(char *dst, size_t dstSize, const ZOR_UTF16 *src, size_t srcLen) {
  if (srcLen == 0) return 0;
  bool toNul = srcLen == kToNul;
  if (!dst || dstSize == 0) {
    size_t need = 0;
    for (size_t i = 0; toNul || i < srcLen; ++i) {
      if (toNul && src[i] == 0) return need + 1;
      need += Utf8Len(src[i]);
    }
    return need;
  }
  size_t k = 0;
  for (size_t i = 0; toNul || i < srcLen; ++i) {
    ZOR_UTF16 u = src[i];
    size_t len = toNul && u == 0 ? 1 : Utf8Len(u);
    if (k + len > dstSize) {
      errno = ERANGE;
      return 0;
    }
    k += PutUnit(dst + k, u);
    if (toNul && u == 0) return k;
  }
  return k;
}

size_t Utf8snToU2n(ZOR_UTF16 *dst, size_t dstLen, const char *src, size_t srcLen, size_t *errCount,
                   ZOR_UTF16 subst) {
  if (errCount) *errCount = 0;
  if (srcLen == 0) return 0;
  bool toNul = srcLen == kToNul;
  bool counting = !dst || dstLen == 0;
  const auto *p = reinterpret_cast<const unsigned char *>(src);
  size_t pos = 0, out = 0;
  while (toNul || pos < srcLen) {
    if (!counting && out == dstLen) {
      errno = ERANGE;
      return 0;
    }
    char32_t v = 0;
    size_t used = Decode(p + pos, toNul ? kToNul : srcLen - pos, &v);
    if (used == 0) {
      if (!errCount) {
        if (!counting) dst[out] = 0;
        errno = EILSEQ;
        return 0;
      }
      // Go on after the lead byte only: the byte that broke the sequence may
      // start a good one.
      ++*errCount;
      if (!counting) dst[out] = subst;
      ++out;
      ++pos;
      continue;
    }
    pos += used;
    if (v > 0xFFFF) {
      if (counting) {
        out += 2;
      } else {
        // A pair is stored whole or not at all: with its high unit alone
        // and the input used up, the caller would take a lone surrogate
        // for the whole text.
        if (dstLen - out < 2) {
          errno = ERANGE;
          return 0;
        }
        dst[out++] = High(v);
        dst[out++] = Low(v);
      }
    } else {
      if (!counting) dst[out] = static_cast<ZOR_UTF16>(v);
      ++out;
      if (toNul && v == 0) return out;
    }
  }
  return out;
}

ptrdiff_t Utf8sToU2s(ZOR_UTF16 *dst, const char *src, size_t dstLen) {
  bool counting = !dst;
  if (!counting && dstLen == 0) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(src);
  size_t out = 0;
  for (;;) {
    if (!counting && out == dstLen) return static_cast<ptrdiff_t>(dstLen);
    char32_t v = 0;
    size_t used = Decode(p, kToNul, &v);
    if (used == 0) {
      errno = EILSEQ;
      return -1;
    }
    p += used;
    if (v == 0) {
      if (!counting) dst[out] = 0;
      return static_cast<ptrdiff_t>(out);
    }
    if (v > 0xFFFF) {
      if (counting) {
        out += 2;
        continue;
      }
      dst[out++] = High(v);
      if (out == dstLen) continue;  // room for the high unit only
      dst[out++] = Low(v);
    } else {
      if (!counting) dst[out] = static_cast<ZOR_UTF16>(v);
      ++out;
    }
  }
}

size_t ascii7bitToU16(ZOR_UTF16 *dst, const char *src, size_t max) {
  for (size_t i = 0; i < max; ++i) {
    dst[i] = static_cast<unsigned char>(src[i]);
    if (src[i] == 0) return i;
  }
  return max;
}

// The names of the library's own sources.
size_t U16s_To_Utf8s_U16(char *dst, const ZOR_UTF16 *src, size_t dstSize) {
  return U2sToUtf8s(dst, src, dstSize);
}
ptrdiff_t U16n_To_Utf8_U16(char *dst, const ZOR_UTF16 *src, size_t n) {
  return U2nToUtf8(dst, src, n);
}
size_t U16n_To_Utf8n_U16(char *dst, size_t dstSize, const ZOR_UTF16 *src, size_t srcLen) {
  return U2snToUtf8n(dst, dstSize, src, srcLen);
}
size_t Utf8n_To_U16(ZOR_UTF16 *dst, size_t dstLen, const char *src, size_t srcLen, size_t *errCount,
                    ZOR_UTF16 subst) {
  return Utf8snToU2n(dst, dstLen, src, srcLen, errCount, subst);
}
ptrdiff_t Utf8s_To_U16(ZOR_UTF16 *dst, const char *src, size_t dstLen) {
  return Utf8sToU2s(dst, src, dstLen);
}
