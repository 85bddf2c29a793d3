// Platform part of the code-page layer (POSIX): process ids for the cache
// header, the system's name for the TCP0C key, the database code pages from
// TCPDB, the short form of the legacy caller list.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "krn/rscp/names/rscpctr.h"
#include "krn/rscp/core/rscpint.h"

void rscpPGetPids(int32_t pids[2]) {
  pids[0] = static_cast<int32_t>(getpid());
  pids[1] = static_cast<int32_t>(getppid());
}

void rscpPSystemName(char *out, size_t size) {
  struct utsname u {};
  std::snprintf(out, size, "%s", uname(&u) == 0 ? u.sysname : "");
}

bool rscpPDbUtf16Only() { return false; }

unsigned rscpPSleep(unsigned seconds) { return sleep(seconds); }

void rscpcTR__consolidate_TCP0I_RFCDES() { rscpTRe__consolidate_empty(); }
