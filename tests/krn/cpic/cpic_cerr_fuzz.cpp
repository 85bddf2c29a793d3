// A partner's error record of any bytes and length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "krn/cpic/cpicrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < sizeof(int)) return 0;
  int length;
  memcpy(&length, data, sizeof length);
  data += sizeof length;
  size -= sizeof length;
  // The caller's length may claim more than it holds only up to what the
  // buffer has; a claim below it is fine.
  if (length > static_cast<int>(size)) length = static_cast<int>(size);
  int out = length;
  const ZOR_UC *text = ZOR_CMCERR(data, &out);
  if (text != nullptr) {
    if (out < 0 || out > CPIC_CERR_TEXT_MAX || out > length) __builtin_trap();
    volatile ZOR_UC sink = 0;
    for (int i = 0; i < out; ++i) sink = static_cast<ZOR_UC>(sink ^ text[i]);
  }
  return 0;
}
