// System-text functions chosen by the width of ZOR_UC: the same call builds
// in the 8-bit width (the C library and the bounded _sRFB family) and in the
// 16-bit width (the UTF-16 library's U16 functions). Portable code calls
// these for system text; wire records, EBCDIC and other bytes keep the
// narrow functions by name.
//
// Formats: a format of system text is written with cU and formats system
// text for every %s and %c in both widths (in the 16-bit width through the
// UTF-16 formatting engine, which has no conversion for narrow text: convert
// bytes first, e.g. with A7sToUcsVola). The compiler checks these formats in
// the 8-bit width only.
//
// Sizes and lengths count characters. Results are those of the bounded
// family (strrfb.h, u16.h, u16printf.h). Link ${ZOR_UC_LIBS}.
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "i18n/zoru16/strrfb.h"
#include "i18n/zoru16/chrprim.h"
#include "zortypes.h"
#if ZOR_UC_WIDTH == 16
#include "i18n/zoru16/nlsui_clib.h"
#include "i18n/zoru16/u16num.h"
#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16printf.h"
#include "i18n/zoru16/u16stdio.h"
#endif

// A system text of its own, on the heap.
using UcString = std::basic_string<ZOR_UC>;

inline size_t strlenUc(const ZOR_UC *s) { return std::char_traits<ZOR_UC>::length(s); }

// Characters before the terminator, at most max.
inline size_t strnlenUc(const ZOR_UC *s, size_t max) {
#if ZOR_UC_WIDTH == 16
  return strnlenU16(s, max);
#else
  return strnlen(s, max);
#endif
}

// Copy n characters (no terminator added).
inline ZOR_UC *memcpyUc(ZOR_UC *dst, const ZOR_UC *src, size_t n) {
  return static_cast<ZOR_UC *>(std::memcpy(dst, src, n * sizeof(ZOR_UC)));
}

// Character classes and simple case mapping of one system character (the C
// library's in the 8-bit width, the UTF-16 library's in the 16-bit width).
// isdigitUc is 0-9 only in both.
inline bool isdigitUc(ZOR_UC c) { return c >= '0' && c <= '9'; }
#if ZOR_UC_WIDTH == 16
inline bool isalphaUc(ZOR_UC c) { return isalphaU16(c) != 0; }
inline bool isspaceUc(ZOR_UC c) { return isspaceU16(c) != 0; }
inline bool isprintUc(ZOR_UC c) { return isprintU16(c) != 0; }
inline ZOR_UC toupperUc(ZOR_UC c) { return static_cast<ZOR_UC>(toupperU16(c)); }
inline ZOR_UC tolowerUc(ZOR_UC c) { return static_cast<ZOR_UC>(tolowerU16(c)); }
#else
inline bool isalphaUc(ZOR_UC c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
inline bool isspaceUc(ZOR_UC c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
inline bool isprintUc(ZOR_UC c) { return std::isprint(static_cast<unsigned char>(c)) != 0; }
inline ZOR_UC toupperUc(ZOR_UC c) {
  return static_cast<ZOR_UC>(std::toupper(static_cast<unsigned char>(c)));
}
inline ZOR_UC tolowerUc(ZOR_UC c) {
  return static_cast<ZOR_UC>(std::tolower(static_cast<unsigned char>(c)));
}
#endif

// Reentrant tokeniser on system text (strtok_rRFB's contract).
inline ZOR_UC *strtok_rUc(ZOR_UC *s, const ZOR_UC *delims, ZOR_UC **cursor) {
#if ZOR_UC_WIDTH == 16
  return strtok_rU16(s, delims, cursor);
#else
  return strtok_rRFB(s, delims, cursor);
#endif
}

// Heap copy (free with free()), null when memory is short.
inline ZOR_UC *strdupUc(const ZOR_UC *s) {
#if ZOR_UC_WIDTH == 16
  return strdupU16(s);
#else
  return strdup(s);
#endif
}

// The C library's file and environment calls with system-text names: the
// platform seam of the two widths (the UTF-16 library's wrappers convert
// names to UTF-8 and read text files as UTF-8).
inline FILE *fopenUc(const ZOR_UC *path, const ZOR_UC *mode) {
#if ZOR_UC_WIDTH == 16
  return fopenU16(path, mode);
#else
  return std::fopen(path, mode);
#endif
}
inline ZOR_UC *fgetsUc(ZOR_UC *buf, int n, FILE *f) {
#if ZOR_UC_WIDTH == 16
  return fgetsU16(buf, n, f);
#else
  return std::fgets(buf, n, f);
#endif
}
inline const ZOR_UC *getenvUc(const ZOR_UC *name) {
#if ZOR_UC_WIDTH == 16
  return getenvU16(name);
#else
  return std::getenv(name);
#endif
}

// memmove, memchr, memcmp and memset on n characters.
inline ZOR_UC *memmoveUc(ZOR_UC *dst, const ZOR_UC *src, size_t n) {
  return static_cast<ZOR_UC *>(std::memmove(dst, src, n * sizeof(ZOR_UC)));
}
inline const ZOR_UC *memchrUc(const ZOR_UC *s, int c, size_t n) {
  return std::char_traits<ZOR_UC>::find(s, n, static_cast<ZOR_UC>(c));
}
inline int memcmpUc(const ZOR_UC *a, const ZOR_UC *b, size_t n) {
  return std::char_traits<ZOR_UC>::compare(a, b, n);
}
inline ZOR_UC *memsetUc(ZOR_UC *s, int c, size_t n) {
  return std::char_traits<ZOR_UC>::assign(s, n, static_cast<ZOR_UC>(c));
}

// True when the character c is one of the 7-bit characters of set (a
// narrow literal): a wide character never matches by its low byte.
inline bool IsOneOfA7(ZOR_UC c, const char *set) {
  auto v = static_cast<std::make_unsigned_t<ZOR_UC>>(c);
  return v != 0 && v < 0x80 && std::strchr(set, static_cast<char>(v)) != nullptr;
}

// Numbers in system text with the C library's contract (leading blanks, sign,
// base prefix, end pointer, ERANGE); the UTF-16 library's in the 16-bit
// width, where long long reads the leading 7-bit run through the C library
// and maps the end pointer back.
#if ZOR_UC_WIDTH == 16
template <class T, class F>
inline T ZorStrtoUc(const ZOR_UC *s, ZOR_UC **end, int base, F f) {
  std::string a7;
  for (const ZOR_UC *p = s; *p != 0 && *p < 0x80; ++p) a7 += static_cast<char>(*p);
  char *e = nullptr;
  T v = f(a7.c_str(), &e, base);
  if (end != nullptr) *end = const_cast<ZOR_UC *>(s) + (e - a7.c_str());
  return v;
}
#endif
inline long strtolUc(const ZOR_UC *s, ZOR_UC **end, int base) {
#if ZOR_UC_WIDTH == 16
  return strtolU16(s, end, base);
#else
  return std::strtol(s, end, base);
#endif
}
inline unsigned long strtoulUc(const ZOR_UC *s, ZOR_UC **end, int base) {
#if ZOR_UC_WIDTH == 16
  return strtoulU16(s, end, base);
#else
  return std::strtoul(s, end, base);
#endif
}
inline long long strtollUc(const ZOR_UC *s, ZOR_UC **end, int base) {
#if ZOR_UC_WIDTH == 16
  return ZorStrtoUc<long long>(s, end, base, std::strtoll);
#else
  return std::strtoll(s, end, base);
#endif
}
inline double strtodUc(const ZOR_UC *s, ZOR_UC **end) {
#if ZOR_UC_WIDTH == 16
  return strtodU16(s, end);
#else
  return std::strtod(s, end);
#endif
}
inline int atoiUc(const ZOR_UC *s) {
#if ZOR_UC_WIDTH == 16
  return static_cast<int>(strtolUc(s, nullptr, 10));
#else
  return std::atoi(s);
#endif
}

// The text to a stream as fprintfUc writes it (trace files): bytes in the
// 8-bit width, UTF-16 units in the 16-bit width. Result as fputs's.
inline int fputsUc(const ZOR_UC *s, FILE *f) {
#if ZOR_UC_WIDTH == 16
  size_t n = strlenUc(s);
  return std::fwrite(s, sizeof(ZOR_UC), n, f) == n ? 0 : EOF;
#else
  return std::fputs(s, f);
#endif
}

inline int strcmpUc(const ZOR_UC *a, const ZOR_UC *b) {
#if ZOR_UC_WIDTH == 16
  return strcmpU16(a, b);
#else
  return std::strcmp(a, b);
#endif
}

inline int strncmpUc(const ZOR_UC *a, const ZOR_UC *b, size_t n) {
#if ZOR_UC_WIDTH == 16
  return strncmpU16(a, b, n);
#else
  return std::strncmp(a, b, n);
#endif
}

inline const ZOR_UC *strchrUc(const ZOR_UC *s, int c) {
#if ZOR_UC_WIDTH == 16
  return strchrU16(s, c);
#else
  return std::strchr(s, c);
#endif
}

inline const ZOR_UC *strrchrUc(const ZOR_UC *s, int c) {
#if ZOR_UC_WIDTH == 16
  return strrchrU16(s, c);
#else
  return std::strrchr(s, c);
#endif
}

inline const ZOR_UC *strstrUc(const ZOR_UC *hay, const ZOR_UC *needle) {
#if ZOR_UC_WIDTH == 16
  return strstrU16(hay, needle);
#else
  return std::strstr(hay, needle);
#endif
}

// The searches on a writable text give a writable position, as the C++
// library's overloads do.
inline ZOR_UC *strchrUc(ZOR_UC *s, int c) {
  return const_cast<ZOR_UC *>(strchrUc(static_cast<const ZOR_UC *>(s), c));
}
inline ZOR_UC *strrchrUc(ZOR_UC *s, int c) {
  return const_cast<ZOR_UC *>(strrchrUc(static_cast<const ZOR_UC *>(s), c));
}
inline ZOR_UC *strstrUc(ZOR_UC *hay, const ZOR_UC *needle) {
  return const_cast<ZOR_UC *>(strstrUc(static_cast<const ZOR_UC *>(hay), needle));
}

inline int strcpy_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *src) {
#if ZOR_UC_WIDTH == 16
  return strcpy_sU16(dst, size, src);
#else
  return strcpy_sRFB(dst, size, src);
#endif
}

inline int strcat_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *src) {
#if ZOR_UC_WIDTH == 16
  return strcat_sU16(dst, size, src);
#else
  return strcat_sRFB(dst, size, src);
#endif
}

inline int strncpy_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *src, size_t n) {
#if ZOR_UC_WIDTH == 16
  return strncpy_sU16(dst, size, src, n);
#else
  return strncpy_sRFB(dst, size, src, n);
#endif
}

inline int strncat_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *src, size_t n) {
#if ZOR_UC_WIDTH == 16
  return strncat_sU16(dst, size, src, n);
#else
  return strncat_sRFB(dst, size, src, n);
#endif
}

#if ZOR_UC_WIDTH == 16
// The UTF-16 engine fails a call whose %c value or "0x" prefix meets the
// full buffer, leaving the text cut like any other: to the callers here it
// is a cut (size), so that a trace line that just fills its buffer is kept.
inline int zorUcCutResult(int r, const ZOR_UC *dst, size_t size) {
  if (r < 0 && size > 0 && strnlenU16(dst, size) == size - 1) return static_cast<int>(size);
  return r;
}
#endif

// The C library's vsnprintf contract in either width: the text cut to
// size - 1 characters and terminated; a result of size or more means it was
// cut (in the 16-bit width exactly size), -1 a formatting failure.
ZOR_UC_PRINTF(3, 0)
inline int vsnprintfUc(ZOR_UC *dst, size_t size, const ZOR_UC *format, va_list args) {
#if ZOR_UC_WIDTH == 16
  return zorUcCutResult(vsnprintfU16(dst, size, format, args), dst, size);
#else
  return std::vsnprintf(dst, size, format, args);
#endif
}

ZOR_UC_PRINTF(3, 4)
inline int snprintfUc(ZOR_UC *dst, size_t size, const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vsnprintfUc(dst, size, format, args);
  va_end(args);
  return rc;
}

// sprintf_sRFB's and snprintf_sRFB's results in either width.
ZOR_UC_PRINTF(3, 0)
inline int vsprintf_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *format, va_list args) {
#if ZOR_UC_WIDTH == 16
  return vsprintf_sU16(dst, size, format, args);
#else
  return vsprintf_sRFB(dst, size, format, args);
#endif
}

ZOR_UC_PRINTF(3, 0)
inline int vsnprintf_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *format, va_list args) {
#if ZOR_UC_WIDTH == 16
  return zorUcCutResult(vsnprintf_sU16(dst, size, format, args), dst, size);
#else
  return vsnprintf_sRFB(dst, size, format, args);
#endif
}

ZOR_UC_PRINTF(3, 4)
inline int sprintf_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vsprintf_sUc(dst, size, format, args);
  va_end(args);
  return rc;
}

ZOR_UC_PRINTF(3, 4)
inline int snprintf_sUc(ZOR_UC *dst, size_t size, const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vsnprintf_sUc(dst, size, format, args);
  va_end(args);
  return rc;
}

// printf to a stream in system characters, as trace files hold them: bytes
// in the 8-bit width, UTF-16 units in the machine's order in the 16-bit
// width (formatted first, at most 8191 characters a call). Result as
// fprintf's: characters written, or -1.
ZOR_UC_PRINTF(2, 0)
inline int vfprintfUc(FILE *f, const ZOR_UC *format, va_list args) {
#if ZOR_UC_WIDTH == 16
  ZOR_UC buf[8192];
  int r = vsnprintfUc(buf, sizeof buf / sizeof buf[0], format, args);
  if (r < 0) return -1;
  size_t n = strnlenU16(buf, sizeof buf / sizeof buf[0] - 1);
  return std::fwrite(buf, sizeof(ZOR_UC), n, f) == n ? static_cast<int>(n) : -1;
#else
  return std::vfprintf(f, format, args);
#endif
}

ZOR_UC_PRINTF(2, 3)
inline int fprintfUc(FILE *f, const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vfprintfUc(f, format, args);
  va_end(args);
  return rc;
}

// Texts crossing the platform seam (P functions only): the platform's narrow
// text is UTF-8; in the 8-bit width both are the same bytes and nothing is
// copied. UcToSys(path).c_str() hands a system text to a system call,
// SysToUc(text).c_str() a system's text back.
template <class Out, class In>
class ZorSeamText {
 public:
  explicit ZorSeamText(const In *s) {
    if constexpr (std::is_same_v<Out, In>) {
      p_ = s;
    } else {
      // UTF-8 needs at most 3 bytes per UTF-16 unit, UTF-16 at most one
      // unit per UTF-8 byte.
      size_t len = std::char_traits<In>::length(s);
      buf_.resize((sizeof(Out) == 1 ? 3 : 1) * len + 1);
      unsigned written = 0;
      if constexpr (sizeof(Out) == 1)
        UcsToUtf8sFast(buf_.data(), static_cast<unsigned>(buf_.size()), &written, s);
      else
        Utf8sToUcsFast(buf_.data(), static_cast<unsigned>(buf_.size()), &written, s);
      buf_.resize(written);
      p_ = buf_.c_str();
    }
  }
  const Out *c_str() const { return p_; }

 private:
  std::basic_string<Out> buf_;
  const Out *p_;
};
using UcToSys = ZorSeamText<char, ZOR_UC>;
using SysToUc = ZorSeamText<ZOR_UC, char>;
