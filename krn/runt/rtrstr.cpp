// Developer-trace entry points: the hexadecimal dump and thin wrappers of
// the C library.
#include <cctype>
#include <clocale>
#include <unistd.h>

#include "krn/runt/runt.h"

namespace {

unsigned char local_swb[32];

}  // namespace

unsigned char *rstrswbptr = local_swb;

int rstrdump(FILE *file, const void *data, int count, const ZOR_UC *head, const ZOR_UC *line,
             long offset, int flag) {
  const auto *bytes = static_cast<const ZOR_RAW *>(data);
  bool offsets = (flag & 8) != 0;
  fputs(head != nullptr ? head : cU(""), file);
  if (offsets) fprintf(file, "%08lx", static_cast<unsigned long>(offset));
  int pos = static_cast<int>(offset % 16);
  for (int i = 0; i < pos; ++i) fputs("   ", file);
  char chars[17] = {};
  int n = 0;
  for (int i = 0; i < count; ++i) {
    fprintf(file, " %02x", bytes[i]);
    chars[n++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    if (++pos < 16) continue;
    chars[n] = 0;
    fprintf(file, " |%-16.16s|\n", chars);
    pos = n = 0;
    if (i + 1 < count) {
      fputs(line != nullptr ? line : cU(""), file);
      if (offsets) fprintf(file, "%08lx", static_cast<unsigned long>(offset + i + 1));
    }
  }
  if (pos != 0) {
    for (; pos < 16; ++pos) fputs("   ", file);
    chars[n] = 0;
    fprintf(file, " |%-16.16s|\n", chars);
  }
  return 0;
}

unsigned rstr_sleep(unsigned seconds) { return sleep(seconds); }

// The call would be traced when the user trace is on, which rstrcusr never
// answers in this library.
ZOR_UC *rstr_setlocale(int category, const ZOR_UC *locale) { return setlocale(category, locale); }

int rstrpts(const ZOR_UC *text, FILE *file) { return fputs(text, file); }
int rstrptc(int c, FILE *file) { return putc(c, file); }
int rstrpteol(FILE *file, int flush) {
  int rc = putc('\n', file);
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
