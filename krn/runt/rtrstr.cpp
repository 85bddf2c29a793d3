// Developer-trace entry points: the hexadecimal dump and thin wrappers of
// the C library.
#include <cctype>
#include <clocale>
#include <unistd.h>

#include "i18n/zoru16/u16text.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/runt/rtint.h"
#include "krn/runt/runt.h"

namespace {

unsigned char local_swb[32];

}  // namespace

unsigned char *rstrswbptr = local_swb;

int rstrdump(FILE *file, const void *data, int count, const ZOR_UC *head, const ZOR_UC *line,
             long offset, int flag) {
  const auto *bytes = static_cast<const ZOR_RAW *>(data);
  bool offsets = (flag & 8) != 0;
  fputsText(head != nullptr ? head : cU(""), file);
  // Offsets print as 32-bit words, whatever the width of long: the low
  // word of a negative or a very large offset, the running offset wrapping
  // with it.
  const unsigned start = static_cast<unsigned>(offset);
  if (offsets) fprintfText(file, cU("%08x"), start);
  // The column of the first byte: a negative offset counts back from the
  // next multiple of 16 below it, as its printed two's complement does.
  int pos = static_cast<int>(start % 16);
  for (int i = 0; i < pos; ++i) fputsText(cU("   "), file);
  // The right-hand column shows each printable byte as the character of
  // that code (7-bit, so the same in either width).
  ZOR_UC chars[17] = {};
  int n = 0;
  for (int i = 0; i < count; ++i) {
    fprintfText(file, cU(" %02x"), bytes[i]);
    chars[n++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<ZOR_UC>(bytes[i]) : cU('.');
    if (++pos < 16) continue;
    chars[n] = 0;
    fprintfText(file, cU(" |%-16.16s|\n"), chars);
    pos = n = 0;
    if (i + 1 < count) {
      fputsText(line != nullptr ? line : cU(""), file);
      if (offsets) fprintfText(file, cU("%08x"), start + static_cast<unsigned>(i) + 1);
    }
  }
  if (pos != 0) {
    for (; pos < 16; ++pos) fputsText(cU("   "), file);
    chars[n] = 0;
    fprintfText(file, cU(" |%-16.16s|\n"), chars);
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

int rstrpts(const ZOR_UC *text, FILE *file) { return fputsText(text, file); }
int rstrptc(int c, FILE *file) { return fputcText(c, file); }
int rstrpteol(FILE *file, int flush) {
  int rc = fputcText('\n', file);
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
