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

#include <cstdarg>
#include <cstring>
#include <string>

#include "i18n/zoru16/strrfb.h"
#include "zortypes.h"
#if ZOR_UC_WIDTH == 16
#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16printf.h"
#endif

inline size_t strlenUc(const ZOR_UC *s) { return std::char_traits<ZOR_UC>::length(s); }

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
  return vsnprintf_sU16(dst, size, format, args);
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
