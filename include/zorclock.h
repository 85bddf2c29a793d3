// The two clocks of the library, and the only ones its code reads.
//
// ZorSteadyMs/ZorSteadySec: durations, ages, lifetimes, deadlines and
// periods. The steady clock never steps: a wall clock set an hour back or
// forward (by an administrator, NTP, a virtual machine's resume) neither
// keeps a 2-second cache row for an hour nor ends every row at once. Its
// origin is arbitrary, so its values mean nothing outside this process.
//
// ZorWallSec: the time of day that is shown or sent: a trace stamp, a field
// that a peer or Java reads, a file's date. Never subtract two of them to
// measure time.
//
// Thread-safe; none fails. A test program that steps the wall clock wraps
// time() (tests/include/wallstep.h); that moves ZorWallSec only.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

inline int64_t ZorSteadyMs() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t ZorSteadySec() noexcept { return ZorSteadyMs() / 1000; }

inline time_t ZorWallSec() noexcept { return std::time(nullptr); }
