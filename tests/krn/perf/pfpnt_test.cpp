// The Windows clocks, timer choice, UUIDs and the invalid-parameter handler,
// run under wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <io.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krn/perf/pfclock.h"
#include "krn/perf/pfpnt.h"
#include "krn/perf/pfuuid.h"

namespace {

uint64_t Qpc() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return static_cast<uint64_t>(v.QuadPart);
}

// Runs this program again with one test case and extra environment; gives
// its standard output and error together.
std::string RunChild(const char *test, const char *env) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string saved_env = env;
  std::string cmd = std::string("\"\"") + self + "\" --gtest_filter=" + test + " 2>&1\"";
  for (size_t at = 0; at < saved_env.size();) {
    size_t end = saved_env.find(';', at);
    if (end == std::string::npos) end = saved_env.size();
    std::string kv = saved_env.substr(at, end - at);
    _putenv(kv.c_str());
    at = end + 1;
  }
  _putenv("ZOR_PF_CHILD=1");
  std::string out;
  FILE *p = _popen(cmd.c_str(), "r");
  if (p != nullptr) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    _pclose(p);
  }
  _putenv("ZOR_PF_CHILD=");
  for (size_t at = 0; at < saved_env.size();) {
    size_t end = saved_env.find(';', at);
    if (end == std::string::npos) end = saved_env.size();
    std::string kv = saved_env.substr(at, saved_env.find('=', at) - at + 1);
    _putenv(kv.c_str());
    at = end + 1;
  }
  return out;
}

TEST(NtClock, MicrosecondDeltasAgreeWithTheSystemCounters) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  auto us = [&](uint64_t ticks) {
    return static_cast<double>(ticks) * 1e6 / static_cast<double>(f.QuadPart);
  };
  // Each clock reading bracketed by two counter readings, so that a thread
  // preempted between them widens the bounds instead of failing the check.
  uint64_t q0a = Qpc(), t0 = GetTickCount64();
  uint32_t c0 = pfclock1();
  uint64_t q0b = Qpc();
  Sleep(40);
  uint64_t q1a = Qpc();
  uint32_t c1 = pfclock1();
  uint64_t q1b = Qpc(), t1 = GetTickCount64();
  double clock_us = static_cast<double>(c1 - c0);
  EXPECT_GE(clock_us, us(q1a - q0b) - 2);
  EXPECT_LE(clock_us, us(q1b - q0a) + 2);
  // The tick count moves in coarse steps under wine.
  EXPECT_NEAR(clock_us, static_cast<double>(t1 - t0) * 1000.0, 40000);
  EXPECT_GE(clock_us, 30000);
  EXPECT_EQ(pfclks_per_mu, 1u);
  EXPECT_EQ(max_pfclock_val, 0xFFFFFFFFu);
}

TEST(NtClock, TicksToMicrosNeitherOverflowsNorDividesByZero) {
  struct Case {
    uint64_t ticks, frequency, micros;
  } cases[] = {
      {10000000, 10000000, 1000000},
      // A year of a 10 MHz counter: ticks * 10^6 would overflow 64 bits.
      {315360000000000ull, 10000000, 31536000000000ull},
      {999, 999, 1000000},  // below 1000 per second the old form divided by 0
      {5, 0, 5000000},      // a missing frequency counts as 1
      {0xFFFFFFFFFFFFFFFFull, 3000000000ull, 6148914691236517ull},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NtTicksToMicros(c.ticks, c.frequency), c.micros) << c.ticks << " / " << c.frequency;
}

TEST(NtClock, TimeOfDayClockAdvancesInMilliseconds) {
  uint32_t first = pfclock2(), last = first;
  int steps = 0;
  while (steps < 3) {
    uint32_t now = pfclock2();
    if (now != last) {
      EXPECT_EQ((now - last) % 1000u, 0u);
      last = now;
      steps++;
    }
  }
}

TEST(NtTimer, EnvironmentForcesThePerformanceCounter) {
  _putenv("ZOR_USE_WIN_TIMER=1");
  NtTimerReset();
  uint64_t v = 0;
  EXPECT_EQ(NtTimerFunc.load()(&v), 1);
  EXPECT_NE(v, 0u);
  EXPECT_EQ(NtTimerFunc.load(), NtTimerQpc);
  _putenv("ZOR_USE_WIN_TIMER=");
}

TEST(NtTimer, TimeStampCounterOnlyWhenItTicksWithThePerformanceCounter) {
  NtTimerReset();
  uint64_t v = 0;
  NtTimerFunc.load()(&v);
  if (!check_RDTSC_freq()) EXPECT_EQ(NtTimerFunc.load(), NtTimerQpc);
  if (NtTimerFunc.load() == NtTimerRdtsc) EXPECT_EQ(NtCheckRdtscSync(), 1);
}

TEST(NtTimer, TwoFirstReadersBothGetAValueAndOneChooses) {
  for (int round = 0; round < 20; round++) {
    NtTimerReset();
    int before = NtTimerChoices.load();
    uint64_t a = 0, b = 0;
    std::thread t1([&] { NtTimerFunc.load()(&a); });
    std::thread t2([&] { NtTimerFunc.load()(&b); });
    t1.join();
    t2.join();
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_EQ(NtTimerChoices.load() - before, 1);
    EXPECT_NE(NtTimerFunc.load(), NtTimerInit);
  }
}

// A reader that finds the choice taken but not yet published sleeps 100 ms
// at a time until it is; here the third sleep sees it published.
TEST(NtTimer, ReadersWaitForTheChoiceInSleepsOfATenthOfASecond) {
  NtTimerReset();
  uint64_t v = 0;
  NtTimerInit(&v);  // takes the choice
  static NT_TIMER_FUNC chosen;
  static std::vector<unsigned long> sleeps;
  chosen = NtTimerFunc.load();
  sleeps.clear();
  NtTimerFunc.store(NtTimerInit);  // as while the choice is being made
  NtTimerSetWaitSleep([](unsigned long ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 3) NtTimerFunc.store(chosen);
  });
  v = 0;
  EXPECT_EQ(NtTimerInit(&v), 1);
  NtTimerSetWaitSleep(nullptr);
  EXPECT_NE(v, 0u);
  EXPECT_EQ(sleeps, (std::vector<unsigned long>{100, 100, 100}));
  EXPECT_EQ(NtTimerFunc.load(), chosen);
}

TEST(NtTimer, ReportFormatsOnlyWithAnOutputFunction) {
  static std::string got;
  NtTimerReport(nullptr, 1, "error %d\n", 5);
  NtTimerReport([](int level, const char *text) { got = std::to_string(level) + text; }, 2,
                "error SetThreadAffinityMask() %d\n", 87);
  EXPECT_EQ(got, "2error SetThreadAffinityMask() 87\n");
}

// Child of ClockVariablesChooseTheTimerClock: prints what it sees.
TEST(NtClockChild, Report) {
  if (getenv("ZOR_PF_CHILD") == nullptr) GTEST_SKIP();
  uint32_t a = pfclock1(), b = pfclock(), c = pfclock1();
  printf("general=%s\n", a <= b && b <= c ? "timer" : "other");
  uint32_t s0 = PfStatisticClock(), s1 = s0;
  while (s1 == s0) s1 = PfStatisticClock();
  printf("stat=%d step=%s\n", PfGetStatisticClock(), (s1 - s0) % 1000u == 0 ? "ms" : "us");
  fflush(stdout);
}

TEST(NtClock, ClockVariablesChooseTheTimerClock) {
  if (getenv("ZOR_PF_CHILD") != nullptr) GTEST_SKIP();
  std::string bad = RunChild("NtClockChild.Report", "PFCLOCK=bogus;PFSTATCLOCK=gettimeofday");
  EXPECT_NE(bad.find("*** ERROR => bad PFCLOCK variable >bogus<"), std::string::npos) << bad;
  EXPECT_NE(bad.find("general=timer"), std::string::npos) << bad;
  EXPECT_NE(bad.find("stat=1 step=ms"), std::string::npos) << bad;
  std::string named = RunChild("NtClockChild.Report", "PFCLOCK=zor_clock");
  EXPECT_EQ(named.find("*** ERROR"), std::string::npos) << named;
  EXPECT_NE(named.find("general=timer"), std::string::npos) << named;
  EXPECT_NE(named.find("stat=2"), std::string::npos) << named;
  // The parent runs with both variables unset.
  uint32_t a = pfclock1(), b = pfclock(), c = pfclock1();
  EXPECT_TRUE(a <= b && b <= c);
}

// Child of StoredCalibrationLeavesTheTimerClockInMicroseconds.
TEST(NtClockChild, StoredCalibration) {
  if (getenv("ZOR_PF_CHILD") == nullptr) GTEST_SKIP();
  pfset_adjust(50, 30);
  pfclock1();
  printf("per_mu=%u null=%u interval=%u null10=%u get3=%u\n", pfclks_per_mu, pfclk_null_time,
         max_interval_sec, pfclk_null_time10, pfget3_clk_null_time());
  // Values stored after the first reading do not scale the readings either.
  pfset_adjust(50, 30);
  uint32_t before = static_cast<uint32_t>(PfPProcessMicros());
  uint32_t reading = pfclock1();
  uint32_t after = static_cast<uint32_t>(PfPProcessMicros());
  printf("reading=%s\n", reading - before <= after - before ? "micros" : "scaled");
  fflush(stdout);
}

// The first reading ends the set-up with one tick per microsecond, a reading
// cost of 0 and 4294 seconds, whatever calibration was stored before it.
TEST(NtClock, StoredCalibrationLeavesTheTimerClockInMicroseconds) {
  if (getenv("ZOR_PF_CHILD") != nullptr) GTEST_SKIP();
  std::string out = RunChild("NtClockChild.StoredCalibration", "");
  EXPECT_NE(out.find("per_mu=1 null=0 interval=4294 null10=30 get3=3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("reading=micros\n"), std::string::npos) << out;
}

TEST(NtUuid, SequentialUuidsAreVersionOneAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; i++) {
    unsigned char g[16];
    ASSERT_EQ(pfget_uuid(g), 0);
    EXPECT_EQ(g[6] >> 4, 1);
    EXPECT_GE(g[8], 0x80);
    EXPECT_LE(g[8], 0xBF);
    seen.insert(std::string(reinterpret_cast<char *>(g), 16));
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(NtRuntime, InvalidParametersReturnErrorsInsteadOfEndingTheProcess) {
  errno = 0;
  EXPECT_EQ(_write(-7, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(_close(-7), -1);
}

}  // namespace
