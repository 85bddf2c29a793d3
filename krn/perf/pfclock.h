// Cheap 32-bit microsecond clocks for measuring durations, and the entry
// points of a performance-statistics service that this system does not have.
//
// Two clocks: the time-of-day clock (kind 1, pfclock2: microseconds of the
// time of day modulo 2^32, wrapping every 4294 s) and the processor clock
// (kind 2, pfclock1: processor time of the process in microseconds). Which
// one serves as the general, run-time and statistics clock is chosen on first
// use from PFCLOCK / PFSTATCLOCK ("zor_clock" or unset: processor clock;
// "gettimeofday": time of day; anything else: an error line on stderr and the
// processor clock) or set by a call. On this platform the processor clock
// counts microseconds exactly, so the calibration is arithmetic: it never
// busy-waits.
//
// Thread safety: all functions may be called from any thread; the one-time
// set-up runs once.
#pragma once

#include <sys/time.h>

#include <cstdint>

extern uint32_t pfclks_per_mu;      // processor-clock ticks per µs; never 0
extern uint32_t pfclks_per_mu10;    // the same times 10
extern uint32_t pfclk_null_time10;  // cost of one reading, tenths of a unit
extern uint32_t pfclk_null_time;    // the same, rounded
extern uint32_t max_pfclock_val;    // largest value of the clock, for wrap-around
extern uint64_t max_pfnanoclock_val;
extern uint32_t max_interval_sec;  // longest interval of the processor clock

enum : int { PF_CLOCK_TOD = 1, PF_CLOCK_PROC = 2 };

uint32_t PfStatisticClock(void);
uint32_t pfclock(void);
// 0: the run-time clock, PF_CLOCK_TOD, PF_CLOCK_PROC; any other kind
// reads 0.
uint32_t PfRuntimeClock(int kind);
// Difference to the previous reading (0 on the first), with wrap-around.
int PfTime(int kind, uint32_t *diff);
int PfTime2(int kind, uint32_t *memory, uint32_t *diff);
int PfSetClock(int kind);
int PfSetRuntimeClock(int kind);  // also 0 for the processor clock
int PfSetStatisticClock(int kind);
int PfGetRuntimeClock(void);  // PF_CLOCK_PROC, else PF_CLOCK_TOD
int PfGetStatisticClock(void);

// The processor clock: processor time divided by pfclks_per_mu; in the
// Windows build the high-resolution timer's microseconds, whatever
// calibration was stored.
uint32_t pfclock1(void);
uint32_t pfclock2(void);
void pfclock3(uint32_t *seconds, uint32_t *microseconds);
uint64_t pfnanoclock(void);
uint64_t PfNanoClockInterval(void);
uint64_t PfNanoClockResolution(void);
uint32_t PfClock2Interval(void);
uint32_t PfClock1Interval(void);
uint32_t PfIntervalSize(int kind);

// later - earlier with wrap-around; 0 for a reading that went backwards
// (a result of 2^32 - 1000000 or more).
uint32_t pfclock_diff(uint32_t earlier, uint32_t later);
int timeval_diff(const struct timeval *earlier, const struct timeval *later);
// Waits busily for more than usec µs of the time of day; returns the µs waited.
long delay_usec(long usec);

uint32_t adjust_clock(void);
uint32_t clock_null_time(void);
int pfinit_clock(uint32_t *clks_per_mu10, uint32_t *null_time10);
int pfset_adjust(uint32_t clks_per_mu10, uint32_t null_time10);
uint32_t pfget1_clks_per_mu(void);
uint32_t pfget2_clks_per_mu10(void);
uint32_t pfget3_clk_null_time(void);
uint32_t pfget4_clk_null_time10(void);
int pfget5_adjust(uint32_t *a, uint32_t *b);
int pfget6_adjust10(uint32_t *a, uint32_t *b);

// Statistics entry points: no statistics service exists here; the arguments
// are never read.
int PfStatInit(...);
int PfGetTab(...);
int PfTabStatOn(...);
int PfReset(...);
int PfResetFile(...);
int PfCall(...);
int PfNewBtcStep(...);
int PfRecCreate(...);
int PfRecInsert(...);
int PfRecUpdate(...);
int PfRecGet(...);
int PfRecClose(...);
int PfRecDelete(...);
int PfRecExists(...);
int PfRecLen(...);
int PfOpenInterval(...);
int PfOpenInterval2(...);
int PfCloseInterval(...);
int PfCloseInterval2(...);
int PfCloseIntervalClass(...);
int PfAddInterval(...);
int PfRegisterHook(...);
int PfCloseScratchFile(...);
int PfClearAllRec(...);
int PfClearSpa(...);
int PfGetActDiaRec(...);
int PfGetLastDiaRec(...);
const char *PfHookEventText(...);
void PfStatCreate(...);
void PfStatHeader(...);
void PfStatBegin(...);
void PfStatEnd(...);
void PfStatWrite(...);
void PfCheckFile(...);
void PfStatErr(...);
void PfSetTcode(...);
void PfSetVBTcode(...);
void PfSetDyRep(...);
void PfSetVBDyRep(...);
void PfEnqBegin(...);
void PfEnqEnd(...);
void PfSetVBHost(...);
void PfSetVBStTime(...);
void PfNewIntervalLoop(...);
void PfAStatRecUpdate(...);

// Platform layer: processor time in µs and the time of day.
uint64_t PfPProcessMicros(void);
void PfPTimeOfDay(uint32_t *seconds, uint32_t *microseconds);

// Test seam: the time of day that pfclock2, pfclock3 and delay_usec read
// comes from `source` (null restores PfPTimeOfDay), so that a test can feed
// chosen readings instead of waiting for the real clock to move.
typedef void (*PF_TOD_SOURCE)(uint32_t *seconds, uint32_t *microseconds);
void PfISetTimeOfDaySource(PF_TOD_SOURCE source);
