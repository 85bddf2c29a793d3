// Table files of any content through the CONVERT loader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "krn/cpic/cpiccnv.h"
#include "krn/dptrc/err.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static char path[64] = {};
  if (path[0] == '\0')
    snprintf(path, sizeof path, "/tmp/cpic_convfuzz.%d", static_cast<int>(getpid()));
  FILE *f = fopen(path, "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  int rc = 0;
  ZOR_CMLOADCONVTAB(path, &rc);
  unlink(path);  // nothing of a run stays behind in /tmp
  ErrClear();
  return 0;
}
