// Windows high-resolution timer behind the default clock: the performance
// counter or the processor's time-stamp counter, chosen once per process by
// the first reader. Only the Windows build has it.
#pragma once

#include <atomic>
#include <cstdint>

typedef int (*NT_TIMER_FUNC)(uint64_t *value);

// The timer in use; starts at NtTimerInit, which makes the choice and
// replaces itself. Other readers that come while the choice is being made
// sleep 100 ms at a time until it is published. Always returns 1.
extern std::atomic<NT_TIMER_FUNC> NtTimerFunc;
int NtTimerInit(uint64_t *value);
int NtTimerQpc(uint64_t *value);
int NtTimerRdtsc(uint64_t *value);

// 1 when the time-stamp counter and the performance counter read nearly the
// same value (the counter then ticks at the performance frequency).
int check_RDTSC_freq(void);
// 1 when the time-stamp counter may be used: it ticks at the performance
// frequency and never goes back from one processor to the next.
int NtCheckRdtscSync(void);

typedef void (*NT_TIMER_OUT)(int level, const char *text);
// Formats a message of the timer checks and hands it to out; nothing
// without an output function (the timer passes none).
void NtTimerReport(NT_TIMER_OUT out, int level, const char *format, ...);

// Performance-counter ticks per second (1 when the counter is missing).
uint64_t NtPerfFrequency(void);
// ticks as microseconds at the given frequency, without overflow for any
// uptime and without dividing by zero.
uint64_t NtTicksToMicros(uint64_t ticks, uint64_t frequency);

// Test seam: how often a timer choice ran, and a fresh choice on next use.
extern std::atomic<int> NtTimerChoices;
void NtTimerReset(void);
// Test seam: the sleep of a thread that waits for another's timer choice
// (null restores the system's Sleep), so that a test can see each wait.
typedef void (*NT_TIMER_SLEEP)(unsigned long ms);
void NtTimerSetWaitSleep(NT_TIMER_SLEEP sleep);
