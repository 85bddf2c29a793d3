// Processor time and time of day from the system.

#include <sys/time.h>
#include <time.h>

#include "krn/perf/pfclock.h"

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
