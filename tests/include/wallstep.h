// The wall clock of a test program that steps it: the system's, moved by
// g_wallStep seconds. Included by one source of a program linked with
// -Wl,--wrap=time (not on Windows).
#pragma once

#include <atomic>
#include <ctime>

inline std::atomic<time_t> g_wallStep{0};
extern "C" time_t __real_time(time_t *);
extern "C" time_t __wrap_time(time_t *p) {
  const time_t now = __real_time(nullptr) + g_wallStep.load();
  if (p != nullptr) *p = now;
  return now;
}
