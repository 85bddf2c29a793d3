// Developer-trace entry points: the hexadecimal dump and thin wrappers of
// the C library.
#include <cctype>
#include <clocale>
#include <unistd.h>

#include "krn/rscp/rscpint.h"
#include "krn/runt/rtint.h"
#include "krn/runt/runt.h"

namespace {

unsigned char local_swb[32];

#if ZOR_UC_WIDTH == 16
bool Console(FILE *file) { return file == stdout || file == stderr; }
#endif

}  // namespace

int RtVPrint(FILE *file, const ZOR_UC *format, va_list args) {
#if ZOR_UC_WIDTH == 16
  if (Console(file)) return vfprintfU16(file, format, args);
#endif
  return vfprintfUc(file, format, args);
}

int RtPrint(FILE *file, const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  int n = RtVPrint(file, format, args);
  va_end(args);
  return n;
}

int RtPuts(const ZOR_UC *text, FILE *file) {
#if ZOR_UC_WIDTH == 16
  if (Console(file)) return fputsU16(text, file) < 0 ? EOF : 0;
#endif
  return fputsUc(text, file);
}

int RtPutc(int c, FILE *file) {
#if ZOR_UC_WIDTH == 16
  if (Console(file)) return fputcU16(c, file) < 0 ? EOF : c;
  const ZOR_UC unit = static_cast<ZOR_UC>(c);
  return fwrite(&unit, sizeof unit, 1, file) == 1 ? unit : EOF;
#else
  return putc(c, file);
#endif
}

unsigned char *rstrswbptr = local_swb;

int rstrdump(FILE *file, const void *data, int count, const ZOR_UC *head, const ZOR_UC *line,
             long offset, int flag) {
  const auto *bytes = static_cast<const ZOR_RAW *>(data);
  bool offsets = (flag & 8) != 0;
  RtPuts(head != nullptr ? head : cU(""), file);
  if (offsets) RtPrint(file, cU("%08lx"), static_cast<unsigned long>(offset));
  int pos = static_cast<int>(offset % 16);
  for (int i = 0; i < pos; ++i) RtPuts(cU("   "), file);
  // The right-hand column shows each printable byte as the character of
  // that code (7-bit, so the same in either width).
  ZOR_UC chars[17] = {};
  int n = 0;
  for (int i = 0; i < count; ++i) {
    RtPrint(file, cU(" %02x"), bytes[i]);
    chars[n++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<ZOR_UC>(bytes[i]) : cU('.');
    if (++pos < 16) continue;
    chars[n] = 0;
    RtPrint(file, cU(" |%-16.16s|\n"), chars);
    pos = n = 0;
    if (i + 1 < count) {
      RtPuts(line != nullptr ? line : cU(""), file);
      if (offsets) RtPrint(file, cU("%08lx"), static_cast<unsigned long>(offset + i + 1));
    }
  }
  if (pos != 0) {
    for (; pos < 16; ++pos) RtPuts(cU("   "), file);
    chars[n] = 0;
    RtPrint(file, cU(" |%-16.16s|\n"), chars);
  }
  return 0;
}

unsigned rstr_sleep(unsigned seconds) { return rscpPSleep(seconds); }

// The call would be traced when the user trace is on, which rstrcusr never
// answers in this library.
// Locale names are 7-bit texts; in the 16-bit width the answer lives in one
// of the calling thread's scratch buffers until its next conversions.
ZOR_UC *rstr_setlocale(int category, const ZOR_UC *locale) {
#if ZOR_UC_WIDTH == 16
  const char *answer = setlocale(category, locale != nullptr ? UcsToA7sVola(locale) : nullptr);
  return answer != nullptr ? A7sToUcsVola(answer) : nullptr;
#else
  return setlocale(category, locale);
#endif
}

int rstrpts(const ZOR_UC *text, FILE *file) { return RtPuts(text, file); }
int rstrptc(int c, FILE *file) { return RtPutc(c, file); }
int rstrpteol(FILE *file, int flush) {
  int rc = RtPutc('\n', file);
  if (flush) fflush(file);
  return rc;
}
size_t rstrfwriteU(const void *buf, size_t size, size_t count, FILE *file) {
  return fwrite(buf, size, count, file);
}
size_t rstrfwriteR(const void *buf, size_t size, size_t count, FILE *file) {
  return fwrite(buf, size, count, file);
}
size_t rstrfreadU(void *buf, size_t size, size_t count, FILE *file) {
  return fread(buf, size, count, file);
}
size_t rstrfreadR(void *buf, size_t size, size_t count, FILE *file) {
  return fread(buf, size, count, file);
}
long rstrreadU(int fd, void *buf, size_t len) { return read(fd, buf, len); }
long rstrreadR(int fd, void *buf, size_t len) { return read(fd, buf, len); }
long rstrwriteU(int fd, const void *buf, size_t len) { return write(fd, buf, len); }
long rstrwriteR(int fd, const void *buf, size_t len) { return write(fd, buf, len); }
