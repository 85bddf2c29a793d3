// The two clocks of a test program that moves them (ZorWallSec and
// ZorSteadyMs of include/zorclock.h): each is the system's, moved on by the
// test's steps. Frozen, each stands still but for the steps, so that a step
// to a lifetime's edge is never cut by a second that happens to pass.
//
// Included by one source of a program set up with zor_clock_step(target)
// (cmake/zor.cmake: it wraps time() and the steady clock's now(); not on
// Windows). Not with wallstep.h, which wraps time() alone.
//
// Frozen, the steady clock moves only with Pass: a wait of the library
// that takes its end from the steady clock and blocks in the kernel
// (poll, a condition variable of the standard library) never ends there.
// Thaw lets both clocks run again, on from where they stood.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

extern "C" time_t __real_time(time_t *);
// std::chrono::steady_clock::now(): its time point is one 64-bit count of
// nanoseconds, returned as such on this platform.
extern "C" int64_t __real__ZNSt6chrono3_V212steady_clock3nowEv();

namespace clockstep {
inline std::atomic<int64_t> wallStepSec{0};
inline std::atomic<int64_t> steadyStepNs{0};
inline std::atomic<bool> frozen{false};
// The system's readings when the clocks stood still.
inline std::atomic<int64_t> frozenWallSec{0};
inline std::atomic<int64_t> frozenSteadyNs{0};
// Readings of the steady clock so far: a test that steps the clocks under
// a polling wait knows by it that the wait has looked again.
inline std::atomic<uint64_t> steadyReads{0};
// While not 0: each reading of the wall clock is this many seconds behind,
// then ahead, turn by turn, starting behind: any two readings of a wait
// see the clock stepped between them.
inline std::atomic<int64_t> swingSec{0};
inline std::atomic<uint64_t> swingReads{0};

// The wall clock alone is set back or forward (an administrator, NTP, a
// machine resumed): what ages on the steady clock does not see it.
inline void StepWall(int64_t seconds) { wallStepSec += seconds; }
// Time passes: both clocks move.
inline void Pass(int64_t seconds) {
  wallStepSec += seconds;
  steadyStepNs += seconds * 1000000000;
}
// Each later reading of the wall clock alternates seconds behind and
// ahead; 0 ends the swing.
inline void SwingWall(int64_t seconds) {
  swingReads = 0;
  swingSec = seconds;
}
// From now on the clocks move only with the steps.
inline void Freeze() {
  if (frozen.load()) return;
  frozenWallSec = static_cast<int64_t>(__real_time(nullptr));
  frozenSteadyNs = __real__ZNSt6chrono3_V212steady_clock3nowEv();
  frozen = true;
}
// The clocks run again from where they stand: the time that went by while
// they were frozen is taken out of the steps. Called while no other thread
// reads them.
inline void Thaw() {
  if (!frozen.load()) return;
  wallStepSec -= static_cast<int64_t>(__real_time(nullptr)) - frozenWallSec.load();
  steadyStepNs -= __real__ZNSt6chrono3_V212steady_clock3nowEv() - frozenSteadyNs.load();
  frozen = false;
}
}  // namespace clockstep

extern "C" time_t __wrap_time(time_t *p) {
  const int64_t base = clockstep::frozen.load() ? clockstep::frozenWallSec.load()
                                                : static_cast<int64_t>(__real_time(nullptr));
  int64_t swing = clockstep::swingSec.load();
  if (swing != 0 && clockstep::swingReads.fetch_add(1) % 2 == 0) swing = -swing;
  const time_t now = static_cast<time_t>(base + clockstep::wallStepSec.load() + swing);
  if (p != nullptr) *p = now;
  return now;
}

extern "C" int64_t __wrap__ZNSt6chrono3_V212steady_clock3nowEv() {
  clockstep::steadyReads.fetch_add(1);
  const int64_t base = clockstep::frozen.load() ? clockstep::frozenSteadyNs.load()
                                                : __real__ZNSt6chrono3_V212steady_clock3nowEv();
  return base + clockstep::steadyStepNs.load();
}
