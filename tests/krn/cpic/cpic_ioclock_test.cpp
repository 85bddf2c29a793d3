// The clock of the conversations' time-outs and ping periods against a wall
// clock that the program steps (linked with --wrap=time).
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "krn/cpic/cpicgwio.h"
#include "tests/include/wallstep.h"

namespace {

// A wall clock set a day forward or back moves no time-out: before, every
// waiting read ended at once after a step forward, and one set back waited a
// day longer than it was given.
TEST(CpicIoClock, WallClockStepsMoveNoTimeout) {
  CpicIoSetClock(nullptr);
  for (const time_t step : {static_cast<time_t>(86400), static_cast<time_t>(-86400)}) {
    g_wallStep = 0;
    const time_t start = CpicIoNow();
    g_wallStep = step;
    const time_t elapsed = CpicIoNow() - start;
    EXPECT_GE(elapsed, 0) << step;
    EXPECT_LE(elapsed, 5) << step;
  }
  g_wallStep = 0;
}

}  // namespace
