// Dumps of gateway messages: masking by request code and of EBCDIC CONN
// data, anonymous-id hiding, all conversions. The dump must leave the
// caller's buffer exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krn/dptrc/pr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  if (size < 1) return 0;
  int conv = data[0] % 3;
  int withHeader = (data[0] >> 2) & 1;
  int print = (data[0] >> 3) & 1;
  std::vector<uint8_t> msg(data + 1, data + size);
  std::vector<uint8_t> copy = msg;
  const uint8_t *p = msg.empty() ? nullptr : msg.data();
  PrAppc2(sink, "fuzz", p, static_cast<int>(msg.size()), conv, print, withHeader);
  DpPrintBin(sink, "fuzz", p, static_cast<int>(msg.size()), conv, print, data[0] >> 4);
  if (msg != copy) abort();
  return 0;
}
