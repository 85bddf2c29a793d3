// Lines of "ps" output of any bytes through the program-name parser, into
// buffers of several sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "krn/cpic/cpicattach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t room = data[0] % 8 == 0 ? CPIC_PS_LINE_SIZE : data[0] % 8;
  const std::string line(reinterpret_cast<const char *>(data + 1), size - 1);
  char name[CPIC_PS_LINE_SIZE];
  if (CpicPsName(line.c_str(), name, room)) {
    const size_t n = strlen(name);
    if (n >= room || (n == 0 && room > 1)) __builtin_trap();
    if (line.find(name) == std::string::npos) __builtin_trap();
  }
  return 0;
}
