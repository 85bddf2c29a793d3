// Clock choice, differences with wrap-around and the calibration values.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "krn/perf/pfclock.h"

uint32_t pfclks_per_mu = 1;
uint32_t pfclks_per_mu10 = 10;
uint32_t pfclk_null_time10 = 0;
uint32_t pfclk_null_time = 0;
uint32_t max_pfclock_val = 0;
uint64_t max_pfnanoclock_val = 0xFFFFFFFFFFFFFFFFull;
uint32_t max_interval_sec = 0;

namespace {

// The Windows processor clock is a high-resolution timer that the platform
// turns into microseconds with the counter's own frequency: stored
// calibration values do not scale its readings, and its first reading leaves
// one tick per microsecond, no reading cost and the full 4294 seconds.
#if defined(_WIN32)
constexpr bool kTimerCountsMicros = true;
#else
constexpr bool kTimerCountsMicros = false;
#endif

// 0 not chosen yet, else PF_CLOCK_TOD or PF_CLOCK_PROC.
std::atomic<int> actClock{0}, actRuntimeClock{0}, actStatClock{0};
std::atomic<bool> pfsetCalled{false};
std::once_flag calibrateOnce, procFirstUse;
uint32_t lastStamp;
std::mutex lastStampMtx;
std::atomic<PF_TOD_SOURCE> todSource{nullptr};

void TimeOfDay(uint32_t *seconds, uint32_t *microseconds) {
  PF_TOD_SOURCE src = todSource.load(std::memory_order_relaxed);
  if (src != nullptr)
    src(seconds, microseconds);
  else
    PfPTimeOfDay(seconds, microseconds);
}

int ChooseFromEnv(const char *var) {
  const char *v = getenv(var);
  if (!v || strcmp(v, "zor_clock") == 0) return PF_CLOCK_PROC;
  if (strcmp(v, "gettimeofday") == 0) return PF_CLOCK_TOD;
  fprintf(stderr, "*** ERROR => bad %s variable >%s<\n", var, v);
  return PF_CLOCK_PROC;
}

int Chosen(std::atomic<int> &slot, const char *var) {
  int k = slot.load(std::memory_order_acquire);
  if (k == 0) {
    int fresh = ChooseFromEnv(var);
    // Two first readers choose alike; a setter that raced wins.
    slot.compare_exchange_strong(k, fresh);
    k = slot.load(std::memory_order_acquire);
  }
  return k;
}

uint32_t Read(int kind) { return kind == PF_CLOCK_TOD ? pfclock2() : pfclock1(); }

void Derive() {
  pfclks_per_mu = (pfclks_per_mu10 + 5) / 10;
  if (pfclks_per_mu == 0) pfclks_per_mu = 1;
  pfclk_null_time = (pfclk_null_time10 + 5) / 10;
}

void Calibrate() {
  pfsetCalled = true;
  pfclks_per_mu10 = adjust_clock();
  pfclk_null_time10 = clock_null_time();
  Derive();
  max_pfclock_val = 0xFFFFFFFFu / pfclks_per_mu;
}

void EnsureCalibrated() {
  std::call_once(calibrateOnce, [] {
    if (!pfsetCalled) Calibrate();
  });
}

// b - a of two readings; a smaller b wrapped past max_pfclock_val. The sum
// is a 32-bit one, as the readings and the largest value are.
uint32_t Wrapped(uint32_t a, uint32_t b) { return b >= a ? b - a : max_pfclock_val - a + b + 1; }

uint32_t Diff(uint32_t prev, uint32_t now) { return prev == 0 ? 0 : Wrapped(prev, now); }

}  // namespace

void PfISetTimeOfDaySource(PF_TOD_SOURCE source) {
  todSource.store(source, std::memory_order_relaxed);
}

uint32_t pfclock1(void) {
  // Another first reader waits for the set-up rather than read the values
  // while they are being written.
  std::call_once(procFirstUse, [] {
    EnsureCalibrated();
    if (kTimerCountsMicros) {
      pfclks_per_mu = 1;
      pfclk_null_time = 0;
      max_interval_sec = 4294;
    } else {
      Derive();
      max_interval_sec = 4294 / pfclks_per_mu;
    }
  });
  uint32_t micros = static_cast<uint32_t>(PfPProcessMicros());
  return kTimerCountsMicros ? micros : micros / pfclks_per_mu;
}

uint32_t pfclock2(void) {
  uint32_t s, us;
  TimeOfDay(&s, &us);
  return s * 1000000u + us;
}

void pfclock3(uint32_t *seconds, uint32_t *microseconds) {
  uint32_t s, us;
  TimeOfDay(&s, &us);
  if (seconds) *seconds = s;
  if (microseconds) *microseconds = us;
}

uint32_t PfStatisticClock(void) { return Read(Chosen(actStatClock, "PFSTATCLOCK")); }
uint32_t pfclock(void) { return Read(Chosen(actClock, "PFCLOCK")); }

uint32_t PfRuntimeClock(int kind) {
  switch (kind) {
    case 0: return Read(Chosen(actRuntimeClock, "PFCLOCK"));
    case PF_CLOCK_TOD: return pfclock2();
    case PF_CLOCK_PROC: return pfclock1();
    default: return 0;
  }
}

int PfTime(int kind, uint32_t *diff) {
  std::lock_guard<std::mutex> g(lastStampMtx);
  return PfTime2(kind, &lastStamp, diff);
}

int PfTime2(int kind, uint32_t *memory, uint32_t *diff) {
  if (!memory) return PfTime(kind, diff);
  uint32_t now = PfRuntimeClock(kind);
  if (diff) *diff = Diff(*memory, now);
  *memory = now;
  return 0;
}

int PfSetClock(int kind) {
  if (kind == PF_CLOCK_TOD || kind == PF_CLOCK_PROC) actClock = kind;
  return 0;
}
int PfSetRuntimeClock(int kind) {
  if (kind == 0) kind = PF_CLOCK_PROC;
  if (kind == PF_CLOCK_TOD || kind == PF_CLOCK_PROC) actRuntimeClock = kind;
  return 0;
}
int PfSetStatisticClock(int kind) {
  if (kind == PF_CLOCK_TOD || kind == PF_CLOCK_PROC) actStatClock = kind;
  return 0;
}
int PfGetRuntimeClock(void) { return actRuntimeClock == PF_CLOCK_PROC ? 2 : 1; }
int PfGetStatisticClock(void) { return actStatClock == PF_CLOCK_PROC ? 2 : 1; }

uint64_t pfnanoclock(void) { return static_cast<uint64_t>(pfclock1()) * 1000; }
uint64_t PfNanoClockInterval(void) { return max_pfnanoclock_val / 1000000000ull; }
uint64_t PfNanoClockResolution(void) { return 1; }
uint32_t PfClock2Interval(void) { return 4294; }
uint32_t PfClock1Interval(void) {
  pfclock1();
  return max_interval_sec;
}
uint32_t PfIntervalSize(int kind) {
  if (kind == PF_CLOCK_TOD) return 4294;
  if (kind == PF_CLOCK_PROC) return PfClock1Interval();
  return 0;
}

uint32_t pfclock_diff(uint32_t earlier, uint32_t later) {
  uint32_t d = Wrapped(earlier, later);
  return d >= 4293967296u ? 0 : d;
}

int timeval_diff(const struct timeval *earlier, const struct timeval *later) {
  return static_cast<int>((later->tv_sec - earlier->tv_sec) * 1000000L +
                          (later->tv_usec - earlier->tv_usec));
}

long delay_usec(long usec) {
  // The delay is a duration: on the steady clock. On the time of day a
  // clock set an hour back kept the caller spinning for that hour, and one
  // set forward ended the delay at once. A test's scripted time of day
  // still drives it, to pin the readings.
  if (todSource.load(std::memory_order_relaxed) == nullptr) {
    const auto start = std::chrono::steady_clock::now();
    long waited;
    do {
      waited = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
    } while (waited <= usec);
    return waited;
  }
  uint32_t s0, u0, s, u;
  TimeOfDay(&s0, &u0);
  long waited;
  do {
    TimeOfDay(&s, &u);
    waited = (static_cast<long>(s) - s0) * 1000000L + (static_cast<long>(u) - u0);
  } while (waited <= usec);
  return waited;
}

// The processor clock of this platform counts microseconds, so the ticks per
// microsecond follow from its unit; measuring them against the time of day
// would only busy-wait in the first caller's thread for seconds.
uint32_t adjust_clock(void) {
  max_pfclock_val = 0x80000000u;
  pfclks_per_mu10 = 10;
  pfclks_per_mu = 1;
  return 10;
}

// Ten times the cost of one reading: the smallest span of 20 readings below
// 160 units, halved; 0 when every span was wider. About a millisecond.
uint32_t clock_null_time(void) {
  uint32_t best = 160;
  for (int round = 0; round < 200; round++) {
    uint32_t first = static_cast<uint32_t>(PfPProcessMicros()), last = first;
    for (int i = 0; i < 20; i++) last = static_cast<uint32_t>(PfPProcessMicros());
    uint32_t span = last - first;
    if (span < best) best = span;
  }
  return best < 160 ? best / 2 : 0;
}

int pfinit_clock(uint32_t *clks_per_mu10, uint32_t *null_time10) {
  pfsetCalled = true;
  uint32_t a = adjust_clock();
  uint32_t b = clock_null_time();
  pfclks_per_mu10 = a;
  Derive();
  max_pfclock_val = 0xFFFFFFFFu / pfclks_per_mu;
  if (clks_per_mu10) *clks_per_mu10 = a;
  if (null_time10) *null_time10 = b;
  return 0;
}

int pfset_adjust(uint32_t clks_per_mu10, uint32_t null_time10) {
  pfsetCalled = true;
  pfclks_per_mu10 = clks_per_mu10;
  pfclk_null_time10 = null_time10;
  Derive();
  max_pfclock_val = 0xFFFFFFFFu / pfclks_per_mu;
  return 0;
}

uint32_t pfget1_clks_per_mu(void) {
  EnsureCalibrated();
  return (pfclks_per_mu10 + 5) / 10;
}
uint32_t pfget2_clks_per_mu10(void) {
  EnsureCalibrated();
  return pfclks_per_mu10;
}
uint32_t pfget3_clk_null_time(void) {
  EnsureCalibrated();
  return (pfclk_null_time10 + 5) / 10;
}
uint32_t pfget4_clk_null_time10(void) {
  EnsureCalibrated();
  return pfclk_null_time10;
}
int pfget5_adjust(uint32_t *a, uint32_t *b) {
  EnsureCalibrated();
  if (a) *a = (pfclks_per_mu10 + 5) / 10;
  if (b) *b = (pfclk_null_time10 + 5) / 10;
  return 0;
}
int pfget6_adjust10(uint32_t *a, uint32_t *b) {
  if (a) *a = pfclks_per_mu10;
  if (b) *b = pfclk_null_time10;
  return 0;
}
