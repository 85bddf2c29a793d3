// The two clocks of a test program that moves them (ZorWallSec and
// ZorSteadyMs of include/zorclock.h): each is the system's, moved on by the
// test's steps. Frozen, each stands still but for the steps, so that a step
// to a lifetime's edge is never cut by a second that happens to pass.
//
// Included by one source of a program set up with zor_clock_step(target)
// (cmake/zor.cmake: it wraps time() and the steady clock's now(); not on
// Windows). Not with wallstep.h, which wraps time() alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace clockstep {
inline std::atomic<int64_t> wallStepSec{0};
inline std::atomic<int64_t> steadyStepNs{0};
inline std::atomic<bool> frozen{false};

// The wall clock alone is set back or forward (an administrator, NTP, a
// machine resumed): what ages on the steady clock does not see it.
inline void StepWall(int64_t seconds) { wallStepSec += seconds; }
// Time passes: both clocks move.
inline void Pass(int64_t seconds) {
  wallStepSec += seconds;
  steadyStepNs += seconds * 1000000000;
}
// From now on the clocks move only with the steps.
inline void Freeze() { frozen = true; }
}  // namespace clockstep

extern "C" time_t __real_time(time_t *);
extern "C" time_t __wrap_time(time_t *p) {
  static const time_t start = __real_time(nullptr);
  const time_t base = clockstep::frozen.load() ? start : __real_time(nullptr);
  const time_t now = base + static_cast<time_t>(clockstep::wallStepSec.load());
  if (p != nullptr) *p = now;
  return now;
}

// std::chrono::steady_clock::now(): its time point is one 64-bit count of
// nanoseconds, returned as such on this platform.
extern "C" int64_t __real__ZNSt6chrono3_V212steady_clock3nowEv();
extern "C" int64_t __wrap__ZNSt6chrono3_V212steady_clock3nowEv() {
  static const int64_t start = __real__ZNSt6chrono3_V212steady_clock3nowEv();
  const int64_t base =
      clockstep::frozen.load() ? start : __real__ZNSt6chrono3_V212steady_clock3nowEv();
  return base + clockstep::steadyStepNs.load();
}
