// Windows forms of the clocks' and the UUIDs' platform functions: the
// default clock reads a high-resolution timer (performance counter or
// time-stamp counter), the time of day comes from _ftime64, UUIDs from the
// system's sequential generator, loaded from the system directory on first
// use. Also installs the C run time's handler for invalid parameters.
#include <windows.h>
#include <sys/timeb.h>
#include <x86intrin.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "krn/perf/pfclock.h"
#include "krn/perf/pfpnt.h"
#include "krn/perf/pfuuid.h"

// ------------------------------------------------------------------ timer

std::atomic<NT_TIMER_FUNC> NtTimerFunc{NtTimerInit};
std::atomic<int> NtTimerChoices{0};

namespace {

// 1 until a thread takes the choice upon itself.
std::atomic<int> timerChoiceOpen{1};

void SystemSleep(unsigned long ms) { Sleep(ms); }
std::atomic<NT_TIMER_SLEEP> waitSleep{SystemSleep};

uint64_t ReadQpc() {
  LARGE_INTEGER v;
  if (!QueryPerformanceCounter(&v)) return 0;
  return static_cast<uint64_t>(v.QuadPart);
}

}  // namespace

void NtTimerReport(NT_TIMER_OUT out, int level, const char *format, ...) {
  if (out == nullptr) return;
  va_list ap, ap2;
  va_start(ap, format);
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n >= 0) {
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (text != nullptr) {
      vsnprintf(text, static_cast<size_t>(n) + 1, format, ap2);
      out(level, text);
      free(text);
    }
  }
  va_end(ap2);
}

int NtTimerQpc(uint64_t *value) {
  *value = ReadQpc();
  return 1;
}

int NtTimerRdtsc(uint64_t *value) {
  *value = __rdtsc();
  return 1;
}

int check_RDTSC_freq(void) {
  uint64_t tsc = __rdtsc();
  uint64_t qpc = ReadQpc();
  if (qpc == 0) return 0;
  double q = static_cast<double>(tsc) / static_cast<double>(qpc);
  return std::isfinite(q) && q > 0.9 && q < 1.1 ? 1 : 0;
}

namespace {

// Whether the counter read on the processor of mask went back behind the
// reading on the previous one (reported).
bool WentBack(NT_TIMER_OUT out, uint64_t now, uint64_t previous, DWORD_PTR mask,
              DWORD_PTR previousMask) {
  if (now >= previous) return false;
  NtTimerReport(out, 1,
                "error. Non synchronized timestamp counters detected. Counter went back %+lld "
                "ticks. Thread affinity mask=0x%x, previous mask=0x%x\n",
                static_cast<long long>(now - previous), static_cast<unsigned>(mask),
                static_cast<unsigned>(previousMask));
  return true;
}

}  // namespace

int NtCheckRdtscSync(void) {
  NT_TIMER_OUT out = nullptr;
  LARGE_INTEGER freq;
  if (!QueryPerformanceFrequency(&freq)) {
    NtTimerReport(out, 1, "error QueryPerformanceFrequency() %d\n",
                  static_cast<int>(GetLastError()));
    return 0;
  }
  if (!check_RDTSC_freq()) {
    NtTimerReport(out, 1, "error check_RDTSC_freq()\n");
    return 0;
  }
  HANDLE process = GetCurrentProcess();
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(process, &processMask, &systemMask)) {
    NtTimerReport(out, 1, "error GetProcessAFfinityMask() %d\n", static_cast<int>(GetLastError()));
    return 0;
  }
  bool widened = false;
  if (processMask != systemMask) {
    if (!SetProcessAffinityMask(process, systemMask)) {
      NtTimerReport(out, 1, "error SetProcessAffinityMask() %d\n",
                    static_cast<int>(GetLastError()));
      return 0;
    }
    widened = true;
  }
  HANDLE thread = GetCurrentThread();
  DWORD_PTR original = 0, previousMask = 0, firstMask = 0;
  bool kept = false;
  int answer = 1;
  uint64_t previous = 0;
  for (int bit = 0; bit < static_cast<int>(sizeof(DWORD_PTR) * 8) && answer; bit++) {
    DWORD_PTR mask = static_cast<DWORD_PTR>(1) << bit;
    if ((systemMask & mask) == 0) continue;
    DWORD_PTR old = SetThreadAffinityMask(thread, mask);
    if (old == 0) {
      NtTimerReport(out, 1, "error SetThreadAffinityMask() %d\n", static_cast<int>(GetLastError()));
      answer = 0;
      break;
    }
    if (!kept) {
      original = old;
      kept = true;
      firstMask = mask;
    }
    uint64_t now = __rdtsc();
    if (previousMask != 0 && WentBack(out, now, previous, mask, previousMask)) answer = 0;
    previous = now;
    previousMask = mask;
  }
  if (answer && kept) {
    if (SetThreadAffinityMask(thread, firstMask) == 0) {
      NtTimerReport(out, 1, "error SetThreadAffinityMask %d\n", static_cast<int>(GetLastError()));
      answer = 0;
    } else {
      if (WentBack(out, __rdtsc(), previous, firstMask, previousMask)) answer = 0;
    }
  }
  if (kept) SetThreadAffinityMask(thread, original);
  if (widened && !SetProcessAffinityMask(process, processMask))
    NtTimerReport(out, 1, "error SetProcessAffinityMask: %d\n", static_cast<int>(GetLastError()));
  return answer;
}

int NtTimerInit(uint64_t *value) {
  int open = 1;
  if (timerChoiceOpen.compare_exchange_strong(open, 0)) {
    NtTimerChoices.fetch_add(1);
    NT_TIMER_FUNC chosen =
        getenv("ZOR_USE_WIN_TIMER") != nullptr || !NtCheckRdtscSync() ? NtTimerQpc : NtTimerRdtsc;
    NtTimerFunc.exchange(chosen);
    return chosen(value);
  }
  // Every way through the choice above ends in the exchange (nothing on it
  // fails or throws), so the pointer changes as soon as the choosing thread
  // is done and no waiter is left behind.
  NT_TIMER_FUNC f;
  while ((f = NtTimerFunc.load()) == NtTimerInit) waitSleep.load()(100);
  return f(value);
}

void NtTimerReset(void) {
  NtTimerFunc.store(NtTimerInit);
  timerChoiceOpen.store(1);
}

void NtTimerSetWaitSleep(NT_TIMER_SLEEP sleep) {
  waitSleep.store(sleep != nullptr ? sleep : SystemSleep);
}

uint64_t NtPerfFrequency(void) {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 1;
  }();
  return frequency;
}

uint64_t NtTicksToMicros(uint64_t ticks, uint64_t frequency) {
  if (frequency == 0) frequency = 1;
  // Whole seconds and the remainder apart: ticks * 10^6 overflows 64 bits
  // after a few weeks at a 10 MHz counter.
  return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

// ------------------------------------------------------- platform functions

uint64_t PfPProcessMicros(void) {
  uint64_t ticks = 0;
  NtTimerFunc.load()(&ticks);
  return NtTicksToMicros(ticks, NtPerfFrequency());
}

void PfPTimeOfDay(uint32_t *seconds, uint32_t *microseconds) {
  struct __timeb64 tb;
  _ftime64(&tb);
  *seconds = static_cast<uint32_t>(tb.time);
  *microseconds = static_cast<uint32_t>(tb.millitm) * 1000u;
}

namespace {

typedef long(WINAPI *UUID_SEQ)(UUID *);
UUID_SEQ uuidCreateSequential = nullptr;
std::once_flag uuidBind;

// The generator lives in a system library: loaded from the system directory
// only, never from the current one, and kept for the life of the process.
void BindUuid() {
  HMODULE lib = LoadLibraryExW(L"rpcrt4.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib == nullptr) return;
  FARPROC f = GetProcAddress(lib, "UuidCreateSequential");
  if (f == nullptr) {
    FreeLibrary(lib);
    return;
  }
  uuidCreateSequential = reinterpret_cast<UUID_SEQ>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

// Network byte order; all zero (neither version 1 nor the RFC variant, so
// the caller reports it) when the generator is missing or reports anything
// but success, such as a UUID that is unique on this computer only.
void PfPUuidGenerate(unsigned char g[16]) {
  std::call_once(uuidBind, BindUuid);
  UUID u;
  if (uuidCreateSequential == nullptr || uuidCreateSequential(&u) != 0) {
    memset(g, 0, 16);
    return;
  }
  for (int i = 0; i < 4; i++) g[i] = static_cast<unsigned char>(u.Data1 >> (24 - 8 * i));
  g[4] = static_cast<unsigned char>(u.Data2 >> 8);
  g[5] = static_cast<unsigned char>(u.Data2);
  g[6] = static_cast<unsigned char>(u.Data3 >> 8);
  g[7] = static_cast<unsigned char>(u.Data3);
  memcpy(g + 8, u.Data4, 8);
  // Some generators (wine's) store the clock sequence low byte first, so
  // that the variant bits land in byte 9: the two bytes are put back in the
  // order of the standard form. Windows' own generator never needs this.
  if ((g[8] & 0xC0) != 0x80 && (g[9] & 0xC0) == 0x80) {
    unsigned char t = g[8];
    g[8] = g[9];
    g[9] = t;
  }
}

uint32_t PfPProcessId(void) { return static_cast<uint32_t>(GetCurrentProcessId()); }

// ------------------------------------------------- invalid-parameter handler

namespace {

// Run-time functions that meet an invalid parameter return their error code
// instead of ending the process (inside the JVM).
void IgnoreInvalidParameter(const wchar_t *, const wchar_t *, const wchar_t *, unsigned,
                            uintptr_t) {}

const bool invalidParameterHandlerSet = [] {
  _set_invalid_parameter_handler(IgnoreInvalidParameter);
  return true;
}();

}  // namespace
