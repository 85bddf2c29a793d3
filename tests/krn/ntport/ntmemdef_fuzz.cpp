// The Windows memory defaults over any PHYS_MEMSIZE text and machine size:
// every parameter gets a decimal number within its limits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/ntport/ntpfdef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  uint64_t physMB;
  memcpy(&physMB, data, 8);
  size_t outSize = data[8] % (NT_MEM_DEFAULT_MAX + 1);
  std::string text(reinterpret_cast<const char *>(data + 9), size - 9);
  const char *phys = text.empty() ? nullptr : text.c_str();  // a 0 byte ends the text early
  for (int i = 0; NtMemDefaultNames[i]; ++i) {
    char out[NT_MEM_DEFAULT_MAX + 1];
    memset(out, 'x', sizeof out);
    int rc = NtComputeMemDefaultFor(phys, NtMemDefaultNames[i], out, outSize, physMB);
    if (outSize == 0) {
      if (rc != 0) abort();
      continue;
    }
    if (rc != 1) abort();
    size_t n = strnlen(out, outSize);
    if (n == outSize) abort();  // unterminated
    for (size_t k = 0; k < n; ++k)
      if (out[k] < '0' || out[k] > '9') abort();
    if (n == 0) continue;  // the number did not fit
    unsigned long long v = strtoull(out, nullptr, 10);
    if (i >= 2 && i <= 5 && (v < 1024 || v > 32768)) abort();
    if (i == 6 && (v < 96 || v > 512)) abort();
  }
  return 0;
}
