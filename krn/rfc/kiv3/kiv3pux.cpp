// Platform layer of library load, POSIX build.
#include <unistd.h>

#include "i18n/zoru16/strrfb.h"
#include "krn/rfc/kiv3/kiv3int.h"

int Kiv3PTraceFileName(char *name, size_t size) {
  return sprintf_sRFB(name, size, "KIVNATIVE_%d.trc", static_cast<int>(getpid())) < 0 ? -1 : 0;
}
