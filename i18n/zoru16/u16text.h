// System text for a stream. The standard streams are read by people and
// log collectors: with 16-bit characters their text goes out as the
// platform's text (UTF-8). Any other stream is a trace file and holds system
// characters as the trace writer writes them (fprintfUc: units in the 16-bit
// width). In the 8-bit width both are the bytes as they stand.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "include/zoruc.h"
#if ZOR_UC_WIDTH == 16
#include "i18n/zoru16/u16printf.h"
#include "i18n/zoru16/u16stdio.h"
#endif

inline bool IsStdStream(FILE *file) { return file == stdout || file == stderr; }

// vfprintf's and fprintf's results: characters written, or -1.
ZOR_UC_PRINTF(2, 0)
inline int vfprintfText(FILE *file, const ZOR_UC *format, va_list args) {
#if ZOR_UC_WIDTH == 16
  if (IsStdStream(file)) return vfprintfU16(file, format, args);
#endif
  return vfprintfUc(file, format, args);
}

ZOR_UC_PRINTF(2, 3)
inline int fprintfText(FILE *file, const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vfprintfText(file, format, args);
  va_end(args);
  return n;
}

// fputs's result.
inline int fputsText(const ZOR_UC *text, FILE *file) {
#if ZOR_UC_WIDTH == 16
  if (IsStdStream(file)) return fputsU16(text, file) < 0 ? EOF : 0;
#endif
  return fputsUc(text, file);
}

// fwrite's result for len system characters: the characters written.
inline size_t fwriteText(const ZOR_UC *text, size_t len, FILE *file) {
#if ZOR_UC_WIDTH == 16
  if (IsStdStream(file)) {
    long n = fwriteU16(text, 1, len, file);
    return n < 0 ? 0 : static_cast<size_t>(n);
  }
#endif
  return std::fwrite(text, sizeof(ZOR_UC), len, file);
}

// putc's result: the character (one system character) or EOF.
inline int fputcText(int c, FILE *file) {
#if ZOR_UC_WIDTH == 16
  if (IsStdStream(file)) return fputcU16(c, file) < 0 ? EOF : c;
  const ZOR_UC unit = static_cast<ZOR_UC>(c);
  return std::fwrite(&unit, sizeof unit, 1, file) == 1 ? unit : EOF;
#else
  return putc(c, file);
#endif
}
