// Case functions on raw 8-bit characters (see strf.h).
//
// They follow the calling thread's C locale. In a multibyte locale the
// second byte of a two-byte character can look like an ASCII letter, so both
// bytes of such a character are left as they are.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "flat/strf.h"

namespace {

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

// Whether s[i] starts a two-byte character that lies wholly before n.
// mbrlen with a fresh state answers as mblen would, without mblen's hidden
// state shared by all threads.
inline bool StartsDouble(const char *s, size_t i, size_t n) {
  if (U8(s[i]) < 0x80 || i + 1 >= n || s[i + 1] == 0) return false;
  std::mbstate_t st{};
  return std::mbrlen(s + i, 2, &st) == 2;
}

template <bool Upper>
char MapCase(char c) {
  unsigned char b = U8(c);
  if (b < 0x80) {
    if (Upper) return b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : c;
    return b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : c;
  }
  return static_cast<char>(Upper ? std::toupper(b) : std::tolower(b));
}

// Convert src into dst (the same buffer for the in-place forms) up to its
// NUL or n bytes; the copying forms also copy the NUL.
template <bool Upper>
void ConvertCase(char *dst, const char *src, size_t n, bool copy_nul) {
  bool mb = MB_CUR_MAX > 1;
  size_t i = 0;
  while (i < n) {
    char c = src[i];
    if (c == 0) {
      if (copy_nul) dst[i] = 0;
      return;
    }
    if (mb && StartsDouble(src, i, n)) {
      dst[i] = c;
      dst[i + 1] = src[i + 1];
      i += 2;
      continue;
    }
    dst[i] = MapCase<Upper>(c);
    ++i;
  }
}

// Byte i of s as the comparison sees it; trail tells that s[i] is the
// second byte of a two-byte character begun at s[i - 1].
inline unsigned CompareByte(const char *s, size_t i, size_t n, bool mb, bool &trail) {
  unsigned char b = U8(s[i]);
  if (trail) {
    trail = false;
    return b;
  }
  if (mb && StartsDouble(s, i, n)) {
    trail = true;
    return b;
  }
  return static_cast<unsigned char>(std::tolower(b));
}

int CompareCase(const char *a, const char *b, size_t n) {
  if (a == b || n == 0) return 0;
  bool mb = MB_CUR_MAX > 1;
  bool trail_a = false, trail_b = false;
  for (size_t i = 0; i < n; ++i) {
    unsigned ma = CompareByte(a, i, n, mb, trail_a);
    unsigned mbyte = CompareByte(b, i, n, mb, trail_b);
    if (ma != mbyte) return static_cast<int>(ma) - static_cast<int>(mbyte);
    if (a[i] == 0) return 0;
  }
  return 0;
}

}  // namespace

char *strtolowerR(char *s) {
  ConvertCase<false>(s, s, SIZE_MAX, false);
  return s;
}

char *strtoupperR(char *s) {
  ConvertCase<true>(s, s, SIZE_MAX, false);
  return s;
}

char *strntolowerR(char *s, size_t n) {
  ConvertCase<false>(s, s, n, false);
  return s;
}

char *strntoupperR(char *s, size_t n) {
  ConvertCase<true>(s, s, n, false);
  return s;
}

char *strcpytolowerR(char *dst, const char *src) {
  ConvertCase<false>(dst, src, SIZE_MAX, true);
  return dst;
}

char *strcpytoupperR(char *dst, const char *src) {
  ConvertCase<true>(dst, src, SIZE_MAX, true);
  return dst;
}

int strcasecmpR(const char *a, const char *b) { return CompareCase(a, b, SIZE_MAX); }

int strncasecmpR(const char *a, const char *b, size_t n) { return CompareCase(a, b, n); }
