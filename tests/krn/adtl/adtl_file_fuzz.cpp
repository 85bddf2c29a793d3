// Arbitrary files through the storage file loader, and the area it leaves
// written out again. The file lives in memory (memfd) and is reached by its
// /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "krn/adtl/adtl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = -1;
  static char path[64];
  if (fd < 0) {
    AdDefOpcodeSec(AD_RZL_STRG, AdXStrgSec);
    fd = memfd_create("adtl_file_fuzz", 0);
    if (fd < 0) return 0;
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  if (size > 200000) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  // The write-back runs the serializer over what was read; /dev/null takes it all.
  if (AdtlDeserialize(path) == AD_STRG_OK) (void)AdtlSerialize("/dev/null", 1);
  AdtlFree();
  return 0;
}
