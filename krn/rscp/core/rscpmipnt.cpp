// Platform part of the code-page layer (Windows): process ids for the cache
// header, the system's name for the TCP0C key, a database in UTF-16 alone,
// the full consolidation of the legacy caller list.
#include <winsock2.h>  // before windows.h, as ntdload.h has it
#include <windows.h>

#include <cstdio>

#include "krn/ntport/ntdload.h"
#include "krn/rscp/names/rscpctr.h"
#include "krn/rscp/core/rscpint.h"

// Windows tells no process its parent: the header records the number that
// the starter left in PPID (0 without one).
void rscpPGetPids(int32_t pids[2]) {
  pids[0] = static_cast<int32_t>(GetCurrentProcessId());
  pids[1] = static_cast<int32_t>(NtGetppid());
}

void rscpPSystemName(char *out, size_t size) { std::snprintf(out, size, "%s", "Windows NT"); }

bool rscpPDbUtf16Only() { return true; }

unsigned rscpPSleep(unsigned seconds) { return NtSleep(seconds); }

void rscpcTR__consolidate_TCP0I_RFCDES() { rscpTRf__consolidate_full(); }
