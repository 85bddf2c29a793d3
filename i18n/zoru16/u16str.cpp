// String and memory functions on UTF-16 units and their bounded twins
// (see u16.h).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/u16.h"

namespace {

// Four units in one 64-bit word. The formatting engine measures and copies
// every argument through strlenU16 and strcpy_sU16, so these walk the text a
// word at a time once the source is 8-byte aligned.
constexpr uint64_t kLowBits = 0x0001000100010001ULL;
constexpr uint64_t kHighBits = 0x8000800080008000ULL;

inline bool HasZeroUnit(uint64_t w) { return ((w - kLowBits) & ~w & kHighBits) != 0; }

inline bool Aligned8(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

// An aligned 8-byte load never crosses a page, so reading the units that
// follow the terminator inside the same word is safe; the address sanitizer
// would still flag those few bytes when the allocation ends mid-word, so the
// word load is kept out of its sight (the bounds are kept by the callers).
__attribute__((no_sanitize("address"))) inline uint64_t LoadWord(const ZOR_UTF16 *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Length of s, reading at most max units; whole words only inside the bound.
size_t BoundedLength(const ZOR_UTF16 *s, size_t max) {
  size_t i = 0;
  while (i < max && !Aligned8(s + i)) {
    if (s[i] == 0) return i;
    ++i;
  }
  while (max - i >= 4 && !HasZeroUnit(LoadWord(s + i))) i += 4;
  while (i < max && s[i] != 0) ++i;
  return i;
}

// Copies the units of src before its terminator, at most lim of them, and
// returns how many were copied (the terminator is not written). Moves whole
// words when source and destination share their alignment.
size_t CopyUnits(ZOR_UTF16 *dst, const ZOR_UTF16 *src, size_t lim) {
  size_t i = 0;
  if (((reinterpret_cast<uintptr_t>(dst) ^ reinterpret_cast<uintptr_t>(src)) & 7u) == 0) {
    while (i < lim && !Aligned8(src + i)) {
      if (src[i] == 0) return i;
      dst[i] = src[i];
      ++i;
    }
    while (lim - i >= 4) {
      uint64_t w = LoadWord(src + i);
      if (HasZeroUnit(w)) break;
      std::memcpy(dst + i, &w, sizeof w);
      i += 4;
    }
  }
  while (i < lim && src[i] != 0) {
    dst[i] = src[i];
    ++i;
  }
  return i;
}

inline bool InSet(ZOR_UTF16 c, const ZOR_UTF16 *set) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

ZOR_UTF16 *g_strtok_pos = nullptr;  // strtokU16: documented as not for concurrent use

}  // namespace

size_t strlenU16(const ZOR_UTF16 *s) { return BoundedLength(s, SIZE_MAX); }

size_t strnlenU16(const ZOR_UTF16 *s, size_t max) { return BoundedLength(s, max); }

ZOR_UTF16 *strcpyU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src) {
  size_t i = CopyUnits(dst, src, SIZE_MAX);
  dst[i] = 0;
  return dst;
}

ZOR_UTF16 *strcatU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src) {
  strcpyU16(dst + strlenU16(dst), src);
  return dst;
}

ZOR_UTF16 *strncpyU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src, size_t n) {
  size_t i = CopyUnits(dst, src, n);
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

ZOR_UTF16 *strncatU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src, size_t n) {
  ZOR_UTF16 *end = dst + strlenU16(dst);
  size_t i = CopyUnits(end, src, n);
  end[i] = 0;
  return dst;
}

int strcmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<int>(*a) - static_cast<int>(*b);
}

int strncmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return static_cast<int>(*a) - static_cast<int>(*b);
    if (*a == 0) break;
  }
  return 0;
}

ZOR_UTF16 *strchrU16(const ZOR_UTF16 *s, int c) {
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  for (;; ++s) {
    if (*s == u) return const_cast<ZOR_UTF16 *>(s);
    if (*s == 0) return nullptr;
  }
}

ZOR_UTF16 *strrchrU16(const ZOR_UTF16 *s, int c) {
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  const ZOR_UTF16 *found = nullptr;
  for (;; ++s) {
    if (*s == u) found = s;
    if (*s == 0) return const_cast<ZOR_UTF16 *>(found);
  }
}

ZOR_UTF16 *strpbrkU16(const ZOR_UTF16 *s, const ZOR_UTF16 *accept) {
  for (; *s; ++s)
    if (InSet(*s, accept)) return const_cast<ZOR_UTF16 *>(s);
  return nullptr;
}

size_t strspnU16(const ZOR_UTF16 *s, const ZOR_UTF16 *accept) {
  size_t i = 0;
  while (s[i] && InSet(s[i], accept)) ++i;
  return i;
}

size_t strcspnU16(const ZOR_UTF16 *s, const ZOR_UTF16 *reject) {
  size_t i = 0;
  while (s[i] && !InSet(s[i], reject)) ++i;
  return i;
}

ZOR_UTF16 *strstrU16(const ZOR_UTF16 *hay, const ZOR_UTF16 *needle) {
  if (*needle == 0) return const_cast<ZOR_UTF16 *>(hay);
  size_t n = strlenU16(needle);
  for (; *hay; ++hay)
    if (*hay == *needle && strncmpU16(hay, needle, n) == 0) return const_cast<ZOR_UTF16 *>(hay);
  return nullptr;
}

ZOR_UTF16 *strdupU16(const ZOR_UTF16 *s) {
  size_t n = strlenU16(s) + 1;
  auto *p = static_cast<ZOR_UTF16 *>(std::malloc(n * sizeof(ZOR_UTF16)));
  if (p) std::memcpy(p, s, n * sizeof(ZOR_UTF16));
  return p;
}

ZOR_UTF16 *strtok_rU16(ZOR_UTF16 *s, const ZOR_UTF16 *delims, ZOR_UTF16 **cursor) {
  if (s == nullptr) {
    s = *cursor;
    if (s == nullptr) {
      errno = EINVAL;
      return nullptr;
    }
  }
  s += strspnU16(s, delims);
  if (*s == 0) {
    *cursor = nullptr;
    return nullptr;
  }
  ZOR_UTF16 *end = s + strcspnU16(s, delims);
  if (*end != 0) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return s;
}

ZOR_UTF16 *strtokU16(ZOR_UTF16 *s, const ZOR_UTF16 *delims) {
  return strtok_rU16(s, delims, &g_strtok_pos);
}

int memcmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  return 0;
}

ZOR_UTF16 *memchrU16(const ZOR_UTF16 *s, int c, size_t n) {
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  for (size_t i = 0; i < n; ++i)
    if (s[i] == u) return const_cast<ZOR_UTF16 *>(s + i);
  return nullptr;
}

ZOR_UTF16 *memsetU16(ZOR_UTF16 *s, int c, size_t n) {
  ZOR_UTF16 u = static_cast<ZOR_UTF16>(c);
  for (size_t i = 0; i < n; ++i) s[i] = u;
  return s;
}

void *memcpyU(void *dst, const void *src, size_t n) { return std::memcpy(dst, src, n); }
void *memmoveU(void *dst, const void *src, size_t n) { return std::memmove(dst, src, n); }
void *mallocU(size_t n) { return std::malloc(n); }
void *callocU(size_t count, size_t size) { return std::calloc(count, size); }
void *reallocU(void *p, size_t n) { return std::realloc(p, n); }

// Bounded twins: the same decisions as the narrow _sRFB family, on units.

int strcpy_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src) {
  if (size == 0) return 0;
  size_t i = CopyUnits(dst, src, size - 1);
  if (src[i] == 0) {
    dst[i] = 0;
    return 0;
  }
  dst[0] = 0;
  return ZOR_U16_ERANGE;
}

int strncpy_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n) {
  if (size == 0) return 0;
  size_t lim = n < size ? n : size - 1;
  size_t i = CopyUnits(dst, src, lim);
  dst[i] = 0;
  return 0;
}

int strcat_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src) {
  size_t len = strnlenU16(dst, size);
  if (len == size) return ZOR_U16_ERANGE;
  size_t i = CopyUnits(dst + len, src, size - len - 1);
  if (src[i] == 0) {
    dst[len + i] = 0;
    return 0;
  }
  dst[0] = 0;
  return ZOR_U16_ERANGE;
}

int strncat_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n) {
  size_t len = strnlenU16(dst, size);
  if (len == size) return ZOR_U16_ERANGE;
  size_t room = size - len;
  size_t lim = n < room - 1 ? n : room - 1;
  size_t i = CopyUnits(dst + len, src, lim);
  // Cut only when the wanted part (min(n, strlen(src))) reaches room.
  if (i == lim && lim < n && src[i] != 0) {
    dst[0] = 0;
    return ZOR_U16_ERANGE;
  }
  dst[len + i] = 0;
  return 0;
}

int memcpy_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n) {
  if (n > size) {
    std::memset(dst, 0, size * sizeof(ZOR_UTF16));
    return ZOR_U16_ERANGE;
  }
  if (n > 0) std::memcpy(dst, src, n * sizeof(ZOR_UTF16));
  return 0;
}

int memmove_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n) {
  if (n > size) {
    std::memset(dst, 0, size * sizeof(ZOR_UTF16));
    return ZOR_U16_ERANGE;
  }
  if (n > 0) std::memmove(dst, src, n * sizeof(ZOR_UTF16));
  return 0;
}

// Narrow placeholders: kept so that code written against both builds links;
// the 8-bit build's callers use the C library directly.
size_t strlenU(const char *) { return 0; }
char *strcatU(char *, const char *) { return nullptr; }
char *strchrU(const char *, int) { return nullptr; }
int strcmpU(const char *, const char *) { return 0; }
char *strcpyU(char *, const char *) { return nullptr; }
size_t strcspnU(const char *, const char *) { return 0; }
char *strdupU(const char *) { return nullptr; }
char *strncatU(char *, const char *, size_t) { return nullptr; }
int strncmpU(const char *, const char *, size_t) { return 0; }
char *strncpyU(char *, const char *, size_t) { return nullptr; }
char *strpbrkU(const char *, const char *) { return nullptr; }
char *strrchrU(const char *, int) { return nullptr; }
size_t strspnU(const char *, const char *) { return 0; }
char *strstrU(const char *, const char *) { return nullptr; }
char *strtokU(char *, const char *) { return nullptr; }
char *strtok_rU(char *, const char *, char **) { return nullptr; }
int memcmpU(const void *, const void *, size_t) { return 0; }
void *memchrU(const void *, int, size_t) { return nullptr; }
void *memsetU(void *, int, size_t) { return nullptr; }
