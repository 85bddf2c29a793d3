// Platform part of the cache start-up: process ids for the header.
#include <unistd.h>

#include "krn/rscp/rscpint.h"

void rscpPGetPids(int32_t pids[2]) {
  pids[0] = static_cast<int32_t>(getpid());
  pids[1] = static_cast<int32_t>(getppid());
}
