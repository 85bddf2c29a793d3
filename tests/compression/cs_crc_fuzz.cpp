// Fuzz target: whole compressed streams through the decompressor (CRC-block framing around LZC and
// LZH).
#include "cs_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The first byte's top bit picks the codec inside the framing.
  CsFuzzStream(data, size, (size && (data[0] & 0x80)) ? 0x1A : 0x19);
  return 0;
}
