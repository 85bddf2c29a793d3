// Fuzz target: whole compressed streams through the decompressor (lzh).
#include "cs_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CsFuzzStream(data, size, 0x12);
  return 0;
}
