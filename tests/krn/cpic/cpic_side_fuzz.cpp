// Side-information files of any bytes read for a destination, and their
// lines and DEST values through the parser and the matching. First byte:
// the destination (index into a few, or a DEST value of the file), a kept
// open file (bit 7). The rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "krn/cpic/cpicside.h"
#include "krn/dptrc/err.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kDests[] = {cU("XY"),          cU("ABC_7"),        cU("ABC_21"),
                                cU("COMMON_PART"), cU("Q_2147483648"), cU("A B")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  static const std::string path = "/tmp/cpic_side_fuzz." + std::to_string(getpid());
  if (size == 0) return 0;
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);
  ZOR_UC tp[65], host[101], password[11];
  ZOR_UC protocol = 0;
  unsigned char mode = 0;
  int trace = 0;
  int16_t small = 0;
  CPIC_SI_ROW rows[] = {
      {cU("TP"), 2, tp, 64, CPIC_SI_STRING, 0, 0, 0},
      {cU("GWHOST"), 6, host, 100, CPIC_SI_STRING, 0, 0, 0},
      {cU("SEC_PASSWORD"), 12, password, 10, CPIC_SI_STRING, 0, 0, 0},
      {cU("PROTOCOL"), 8, &protocol, 1, CPIC_SI_CHAR, 0, 0, 0},
      {cU("SNC_MODE"), 8, &mode, 1, CPIC_SI_DIGIT, 0, 0, 0},
      {cU("CPIC_TRACE"), 10, &trace, 1, CPIC_SI_INT, 0, 0, 0},
      {cU("BUFFERING"), 9, &small, 1, CPIC_SI_SHORT, 0, 0, 0},
      {cU("LU"), 2, tp, 64, 9, 0, 0, 0},  // a kind the reader does not know
      {nullptr, 0, nullptr, 0, 0, 0, 0, 0},
  };
  const ZOR_UC *dest = kDests[(data[0] & 0x7F) % (sizeof kDests / sizeof kDests[0])];
  int detail = 0;
  const std::basic_string<ZOR_UC> widePath(path.begin(), path.end());
  STIReadSideInfo(widePath.c_str(), dest, rows, data[0] >> 7, &detail, 3, sink);
  STIReadSideInfo(widePath.c_str(), cU("XY"), rows, 0, &detail, 3, sink);
  STISideInfoExit();
  unlink(path.c_str());  // nothing of a run stays behind in /tmp
  // Each line of the input as a DEST value against a few destinations.
  ZOR_UC line[CPIC_SI_LINE_MAX + 1], key[CPIC_SI_LINE_MAX + 1], value[CPIC_SI_LINE_MAX + 1];
  for (size_t at = 1; at < size;) {
    size_t n = 0;
    while (at + n < size && n < CPIC_SI_LINE_MAX && data[at + n] != '\n' && data[at + n] != 0) ++n;
    for (size_t i = 0; i < n; ++i) line[i] = static_cast<ZOR_UC>(data[at + i]);
    line[n] = 0;
    at += n + 1;
    if (STIReadSideInfoLine(key, value, line) == 1)
      for (const ZOR_UC *d : kDests) STIDestMatches(value, d);
  }
  ErrClear();
  return 0;
}
