// The clocks' and the UUIDs' platform functions: processor time, time of
// day, the system's UUID generator and the process id.

#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "krn/perf/pfclock.h"
#include "krn/perf/pfuuid.h"

uint64_t PfPProcessMicros(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void PfPTimeOfDay(uint32_t *seconds, uint32_t *microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *seconds = static_cast<uint32_t>(tv.tv_sec);
  *microseconds = static_cast<uint32_t>(tv.tv_usec);
}

void PfPUuidGenerate(unsigned char g[16]) { uuid_generate_time(g); }

uint32_t PfPProcessId(void) { return static_cast<uint32_t>(getpid()); }
