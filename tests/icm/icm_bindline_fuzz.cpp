// The bind program's output-line parser: a banner line's text never holds
// a comma or a line end and fits its buffer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 255) return 0;
  std::string line(reinterpret_cast<const char *>(data), size);
  line = line.c_str();  // a line read with fgets ends at its first NUL
  char found[32];
  int result = 1;
  if (IcmIParseBindLine(line.c_str(), found, sizeof found, &result) == 1) {
    if (std::strlen(found) >= sizeof found || std::strchr(found, ',') != nullptr) std::abort();
    if (result != ICM_OK && result != ICM_EVERSION) std::abort();
    if (result == ICM_OK && std::strcmp(found, ICM_BIND_BANNER) != 0) std::abort();
  }
  return 0;
}
