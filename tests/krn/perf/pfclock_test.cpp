#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "krn/perf/pfclock.h"

namespace {

// The clock choice is made once per process, so each environment case runs
// in a child process of its own.
template <class F>
int InChild(F f) {
  pid_t pid = fork();
  if (pid == 0) _exit(f());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(PfClock, StatisticClockChosenByEnvironment) {
  struct Case {
    const char *value;  // null: unset
    int kind;
  } cases[] = {{nullptr, PF_CLOCK_PROC},
               {"zor_clock", PF_CLOCK_PROC},
               {"gettimeofday", PF_CLOCK_TOD},
               {"bogus", PF_CLOCK_PROC}};
  for (const auto &c : cases) {
    int rc = InChild([&] {
      if (c.value)
        setenv("PFSTATCLOCK", c.value, 1);
      else
        unsetenv("PFSTATCLOCK");
      uint32_t v = PfStatisticClock();
      if (PfGetStatisticClock() != c.kind) return 1;
      if (c.kind == PF_CLOCK_TOD) {
        uint32_t tod = pfclock2();
        if (tod - v > 1000000u) return 2;  // time of day modulo 2^32
      } else if (v > 10000000u) {
        return 3;  // processor time of a fresh child: well under 10 s
      }
      return 0;
    });
    EXPECT_EQ(rc, 0) << (c.value ? c.value : "(unset)");
  }
}

TEST(PfClock, DifferencesWrapAround) {
  uint32_t saved = max_pfclock_val;
  max_pfclock_val = 0xFFFFFFFFu;
  uint32_t mem = 0xFFFFFFFFu - 295, diff = 1;
  // Previous reading 296 below 2^32, new reading 200: 496.
  PfSetRuntimeClock(PF_CLOCK_TOD);
  uint32_t fresh = 0;
  PfTime2(PF_CLOCK_TOD, &fresh, &diff);
  EXPECT_EQ(diff, 0u) << "the first reading gives 0";
  struct Case {
    uint32_t earlier, later, diff;
  } cases[] = {
      {0xFFFFFFFFu - 295, 200, 496},
      {1000, 500, 0},  // went backwards by less than 1000000
      {100, 1100, 1000},
      {0, 0, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(pfclock_diff(c.earlier, c.later), c.diff) << c.earlier;
  // The same wrap through a remembered reading: the time-of-day reading n
  // lies below the remembered one, so the difference is 296 + n.
  ASSERT_EQ(PfTime2(PF_CLOCK_TOD, &mem, &diff), 0);
  EXPECT_EQ(diff, 296u + mem) << "new reading " << mem;
  max_pfclock_val = saved;
}

// A 32-bit wrap: with the largest value still 0 (no clock set up), a later
// reading 3000000000 below the earlier one comes to 2^32 - 3000000000 + 1001.
TEST(PfClock, DifferenceWrapsInThirtyTwoBits) {
  const uint32_t saved = max_pfclock_val;
  max_pfclock_val = 0;
  EXPECT_EQ(pfclock_diff(3000000000u, 1000), 1294968297u);
  max_pfclock_val = 0xFFFFFFFFu;
  EXPECT_EQ(pfclock_diff(3000000000u, 1000), 1294968296u);
  max_pfclock_val = saved;
}

// Stored calibration values rule the processor clock: 50 tenths of a tick
// per microsecond make a reading a fifth of the processor microseconds.
TEST(PfClock, StoredCalibrationDividesTheProcessorClock) {
  int rc = InChild([] {
    pfset_adjust(50, 30);
    if (pfget1_clks_per_mu() != 5 || pfget3_clk_null_time() != 3) return 1;
    volatile uint64_t spin = 0;
    while (PfPProcessMicros() < 20000) spin = spin + 1;  // some processor time to divide
    uint64_t before = PfPProcessMicros();
    uint32_t reading = pfclock1();
    uint64_t after = PfPProcessMicros();
    if (reading < before / 5 || reading > after / 5) return 2;
    if (max_pfclock_val != 0xFFFFFFFFu / 5) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The first processor-clock reading sets the clock up without measuring it
// against the time of day: a busy-waiting calibration would burn at least
// 600 ms of processor time in the first caller's thread. Processor time, not
// wall time, so that a loaded machine does not fail the test.
TEST(PfClock, FirstProcessorReadingDoesNotBusyWait) {
  int rc = InChild([] {
    struct timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    pfclock1();
    pfget2_clks_per_mu10();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    long used = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
    return used < 200000 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(PfClock, SettersGettersAndIntervals) {
  PfSetRuntimeClock(PF_CLOCK_PROC);
  PfSetClock(0);  // changes nothing
  EXPECT_EQ(PfGetRuntimeClock(), PF_CLOCK_PROC);
  PfSetRuntimeClock(PF_CLOCK_TOD);
  EXPECT_EQ(PfGetRuntimeClock(), PF_CLOCK_TOD);
  PfSetRuntimeClock(0);
  EXPECT_EQ(PfGetRuntimeClock(), PF_CLOCK_PROC);
  EXPECT_EQ(PfIntervalSize(PF_CLOCK_TOD), 4294u);
  EXPECT_EQ(PfIntervalSize(3), 0u);
  EXPECT_EQ(PfClock2Interval(), 4294u);
  EXPECT_EQ(pfget2_clks_per_mu10(), 10u) << "the processor clock counts microseconds";
  EXPECT_EQ(pfget1_clks_per_mu(), 1u);
  EXPECT_EQ(PfClock1Interval(), 4294u);
  EXPECT_EQ(max_pfclock_val, 0xFFFFFFFFu);
  EXPECT_EQ(PfNanoClockResolution(), 1u);
  struct timeval a = {10, 999999}, b = {12, 1};
  EXPECT_EQ(timeval_diff(&a, &b), 1000002);
}

// A scripted time of day: the first reading is `start` µs since the epoch,
// each further one `step` µs later. Differences come out exact and nothing
// waits for the real clock.
struct ScriptedTimeOfDay {
  static inline uint64_t now = 0;
  static inline uint64_t step = 0;
  static void Read(uint32_t *seconds, uint32_t *microseconds) {
    *seconds = static_cast<uint32_t>(now / 1000000u);
    *microseconds = static_cast<uint32_t>(now % 1000000u);
    now += step;
  }
  ScriptedTimeOfDay(uint64_t start, uint64_t stepUs) {
    now = start;
    step = stepUs;
    PfISetTimeOfDaySource(Read);
  }
  ~ScriptedTimeOfDay() { PfISetTimeOfDaySource(nullptr); }
};

TEST(PfClock, TimeOfDayDifferences) {
  const uint32_t saved = max_pfclock_val;
  max_pfclock_val = 0xFFFFFFFFu;
  struct Case {
    uint64_t first;  // µs since the epoch
    uint64_t later;
    uint32_t diff;
  } cases[] = {
      {1000000000u, 1000250000u, 250000},  // a quarter second
      {1000999999u, 1001000001u, 2},       // across a second
      {4294967000u, 4294967596u, 596},     // across 2^32 µs: the reading wraps to 300
  };
  for (const auto &c : cases) {
    ScriptedTimeOfDay clock(c.first, c.later - c.first);
    uint32_t mem = 0, diff = 99;
    ASSERT_EQ(PfTime2(PF_CLOCK_TOD, &mem, &diff), 0);
    EXPECT_EQ(diff, 0u) << "the first reading gives 0";
    EXPECT_EQ(mem, static_cast<uint32_t>(c.first));
    ASSERT_EQ(PfTime2(PF_CLOCK_TOD, &mem, &diff), 0);
    EXPECT_EQ(diff, c.diff) << c.first;
  }
  {
    ScriptedTimeOfDay clock(1234567890u, 0);
    uint32_t s = 0, us = 0;
    pfclock3(&s, &us);
    EXPECT_EQ(s, 1234u);
    EXPECT_EQ(us, 567890u);
  }
  {
    // delay_usec reads until more than the delay has passed: 400, 800, 1200.
    ScriptedTimeOfDay clock(5000000u, 400);
    EXPECT_EQ(delay_usec(1000), 1200);
  }
  max_pfclock_val = saved;
}

TEST(PfStat, EntryPointsReturnTheirConstants) {
  EXPECT_EQ(PfStatInit(1, "x"), 0);
  EXPECT_EQ(PfRecGet(nullptr), 0);
  EXPECT_EQ(PfClearSpa(), 0);
  EXPECT_EQ(PfGetActDiaRec(), -1);
  EXPECT_EQ(PfGetLastDiaRec(3), -1);
  EXPECT_STREQ(PfHookEventText(7), "");
  PfStatWrite(1, 2, 3);
}

}  // namespace
