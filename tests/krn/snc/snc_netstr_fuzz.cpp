// Names that arrive inside SNC frames: network text of any bytes turned into
// local text, into a caller's buffer and into a new block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "krn/snc/sncint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ct_level = data[0] & 3;  // the unrecognised-byte line from level 2
  static FILE *sink = fopen("/dev/null", "w");
  ntf = sink;
  const char *net = reinterpret_cast<const char *>(data + 1);
  const size_t n = size - 1;
  const size_t maximum = data[0] >> 2;
  if (char *local = SncPLocalizeString(net, n, maximum * 8)) {
    size_t len = strlen(local);
    if (len > n || len > maximum * 8) __builtin_trap();
    for (size_t i = 0; i < len; ++i)
      if (local[i] != '?' && (local[i] < 0x20 || local[i] > 0x7E)) __builtin_trap();
    SncPXFree(&local);
  }
  // A counted copy so the caller-buffer form sees a terminated text.
  char *copy = new char[n + 1];
  memcpy(copy, net, n);
  copy[n] = '\0';
  char out[64];
  size_t count = SncPNetToString(out, copy, 1 + maximum % sizeof out);
  if (count >= sizeof out || out[count] != '\0') __builtin_trap();
  char back[64];
  SncPStringToNet(back, out, sizeof back);
  delete[] copy;
  return 0;
}
