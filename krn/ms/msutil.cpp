// Small utilities of the message-server client: trimming, a search from
// the end and the hex dump of its message traces.
#include <cstdlib>
#include <cstring>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {
bool IsBlank(ZOR_UC c) { return c == ' ' || c == '\t'; }
}  // namespace

// Works in place: drops leading and trailing blanks and keeps the first of each inner run, so "  a
// \t b  " becomes "a b". If no memory is available, the string stays unchanged.
void MsITrimString(ZOR_UC *str) {
  if (str == nullptr) return;
  const size_t size = strlenUc(str) + 1;
  ZOR_UC *copy = static_cast<ZOR_UC *>(malloc(size * sizeof(ZOR_UC)));
  if (copy == nullptr) return;
  const ZOR_UC *p = str;
  while (IsBlank(*p)) ++p;
  size_t n = 0;
  for (; *p; ++p) {
    if (IsBlank(*p) && n > 0 && IsBlank(copy[n - 1])) continue;
    copy[n++] = *p;
  }
  // Runs are already reduced to one character, so removing one is enough.
  if (n > 1 && IsBlank(copy[n - 1])) --n;
  copy[n] = 0;
  strcpy_sUc(str, size, copy);
  free(copy);
}

// Finds the last occurrence: "ab" in "abcab" is found at index 3. An empty text matches at the
// start of str, not at its end.
const ZOR_UC *MsIstrrstr(const ZOR_UC *str, const ZOR_UC *text) {
  if (str == nullptr || text == nullptr) return nullptr;
  const size_t n = strlenUc(text);
  if (n == 0) return str;
  const size_t len = strlenUc(str);
  if (n > len) return nullptr;
  // Tests before decrementing, so the unsigned index covers len - n down to 0 without wrapping
  // inside the loop.
  for (size_t i = len - n + 1; i-- > 0;)
    if (memcmpUc(str + i, text, n) == 0) return str + i;
  return nullptr;
}

void MsIPrintBinary(FILE *trace, const void *data, int size) {
  if (ct_level < 2) return;
  MsIPrintBinaryRaised(trace, data, size);
}

// Dumps without checking the trace level. Twenty bytes give two rows, at offsets 0 and 16, the
// second padded with blanks.
void MsIPrintBinaryRaised(FILE *trace, const void *data, int size) {
  static const ZOR_UC kSep[] =
      cU("+--------+-------------------------------------+------------------+\n");
  const ZOR_RAW *bytes = static_cast<const ZOR_RAW *>(data);
  if (size < 0 || bytes == nullptr) size = 0;
  DpTrcEntry entry;
  DpTrcNoTiNoThr(trace, cU("%s"), kSep);
  DpTrcNoTiNoThr(trace, cU("%c Offset %c Data (%d bytes)\n"), '|', '|', size);
  DpTrcNoTiNoThr(trace, cU("%s"), kSep);
  int offset = 0;
  // Runs at least once, so empty or null data still shows one blank row.
  do {
    ZOR_UC line[128];
    int n = snprintfUc(line, 128, cU("%c %06d %c "), '|', offset, '|');
    ZOR_UC chars[17];
    for (int i = 0; i < 16; ++i) {
      const int at = offset + i;
      if (at < size) {
        n += snprintfUc(line + n, 128 - n, cU("%2.2x"), bytes[at]);
        chars[i] = bytes[at] >= 0x20 && bytes[at] <= 0x7E ? static_cast<ZOR_UC>(bytes[at]) : '.';
      } else {
        line[n++] = ' ';
        line[n++] = ' ';
        chars[i] = ' ';
      }
      if (i % 4 == 3) line[n++] = ' ';
    }
    chars[16] = 0;
    line[n] = 0;
    DpTrcNoTiNoThr(trace, cU("%s| %s |\n"), line, chars);
    offset += 16;
  } while (offset < size);
  DpTrcNoTiNoThr(trace, cU("%s"), kSep);
}
