// A wall clock that a program steps, for a process started with this
// library in LD_PRELOAD: time(), gettimeofday() and clock_gettime() of the
// real-time clocks answer the system's time moved by the seconds that the
// file named by ZOR_WALLSTEP_FILE holds (as decimal text; none or no file:
// 0). The steady clocks stay as they are. The program generator's Java
// programs write the file to step the clock of their own JVM.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, struct timespec *);

ClockGettime Real() {
  static const ClockGettime real =
      reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

// Read afresh at every call, so that a step takes effect at once.
long Step() {
  const char *path = getenv("ZOR_WALLSTEP_FILE");
  if (path == nullptr) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[32];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  return strtol(buf, nullptr, 10);
}

bool RealTime(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec *ts) {
  const ClockGettime real = Real();
  if (real == nullptr) return -1;
  const int rc = real(id, ts);
  if (rc == 0 && RealTime(id)) ts->tv_sec += Step();
  return rc;
}

__attribute__((visibility("default"))) time_t time(time_t *out) {
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return static_cast<time_t>(-1);
  if (out != nullptr) *out = ts.tv_sec;
  return ts.tv_sec;
}

__attribute__((visibility("default"))) int gettimeofday(struct timeval *tv, void *) {
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  return 0;
}

}  // extern "C"
