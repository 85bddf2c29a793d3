// Patches of the tables with any direction, index and text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "krn/cpic/cpiccnv.h"
#include "krn/dptrc/err.h"

// Takes direction and index from the first two ints and the patch text from the rest, up to its
// first zero byte. STCNVO then runs on sixteen zero bytes, and ErrClear drops any error before the
// next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 * sizeof(int)) return 0;
  int direction, index;
  memcpy(&direction, data, sizeof direction);
  memcpy(&index, data + sizeof direction, sizeof index);
  std::string hex(reinterpret_cast<const char *>(data) + 2 * sizeof(int), size - 2 * sizeof(int));
  int rc = 0;
  ZOR_CMMODCONVTAB(direction, index, hex.c_str(), &rc);
  ZOR_RAW buffer[16] = {};
  int length = 16;
  STCNVO(buffer, &length, &rc);
  ErrClear();
  return 0;
}
