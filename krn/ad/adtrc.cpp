// The AD trace level and the admin layer's trace lines.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "flat/pf.h"
#include "krn/ad/adint.h"

namespace {

std::atomic<int> g_ad_level{0};
std::once_flag g_param_once;

// The profile is asked once per process; a value found sets the level.
void ReadParam() {
  // Threads that arrive during the first call wait here until the profile's level is stored, so
  // none goes on with the initial 0 by mistake.
  std::call_once(g_param_once, [] {
    const ZOR_UC *v = zorgparam(cU("ad/TRACE"));
    if (v != nullptr) g_ad_level.store(AdParseTrcLevel(v), std::memory_order_relaxed);
  });
}

void Write(int entry_level, const char *fmt, va_list ap) DPTRC_PRINTF_A7(2, 0);
void Write(int entry_level, const char *fmt, va_list ap) {
  DpTrcEntry entry(entry_level);
  DpTrcVarA7(tf, fmt, ap);
}

// An error line with the source's location; a system error line also shows
// the errno the failed call left.
void Located(const ZOR_UC *source, bool sys, const char *fmt, va_list ap) DPTRC_PRINTF_A7(3, 0);
void Located(const ZOR_UC *source, bool sys, const char *fmt, va_list ap) {
  // Formatting and opening the entry may change errno, so it is kept here and put back just before
  // the error line is written.
  const int saved = errno;
  char line[512];
  vsnprintf(line, sizeof line, fmt, ap);
  DpTrcEntry entry;
  CTrcSaveLocation(source, __LINE__);
  errno = saved;
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again.
  if (sys)
    DpSysErrA7(tf, "%s", line);
  else
    DpTrcErrA7(tf, "%s", line);
}

}  // namespace

int AdParseTrcLevel(const ZOR_UC *v) {
  while (*v == ' ' || (*v >= '\t' && *v <= '\r')) ++v;
  bool neg = *v == '-';
  if (*v == '-' || *v == '+') ++v;
  int n = 0;
  // The limit is tested before each digit is added, so at most six significant digits count and n
  // cannot overflow: "1234567" gives 123456.
  for (; *v >= '0' && *v <= '9' && n < 100000; ++v) n = n * 10 + (*v - '0');
  return neg ? -n : n;
}

int AdTrcLevel(void) {
  ReadParam();
  return g_ad_level.load(std::memory_order_relaxed);
}

void AdSetTrcLevel(int level) {
  // The profile is read first; otherwise a later first read could overwrite the level set here.
  ReadParam();
  g_ad_level.store(level, std::memory_order_relaxed);
}

// At ct_level 0 nothing is written, whatever the AD trace level, and the profile is not asked.
bool AdFlowOn(void) { return ct_level >= 2 || (ct_level >= 1 && AdTrcLevel() >= 2); }
bool AdDetailOn(void) { return ct_level >= 3 || (ct_level >= 1 && AdTrcLevel() >= 4); }

void AdTrcFlow(const char *fmt, ...) {
  if (!AdFlowOn()) return;
  va_list ap;
  va_start(ap, fmt);
  // At ct_level 1 the AD trace level let the line through, so it is entered at level 1.
  Write(ct_level >= 2 ? 2 : 1, fmt, ap);
  va_end(ap);
}

void AdTrcDetail(const char *fmt, ...) {
  if (!AdDetailOn()) return;
  va_list ap;
  va_start(ap, fmt);
  Write(ct_level >= 3 ? 3 : 1, fmt, ap);
  va_end(ap);
}

void AdTrcLevel1(const char *fmt, ...) {
  if (ct_level < 1) return;
  va_list ap;
  va_start(ap, fmt);
  Write(1, fmt, ap);
  va_end(ap);
}

void AdTrcSysErr(const ZOR_UC *source, const char *fmt, ...) {
  if (ct_level < 1) return;
  va_list ap;
  va_start(ap, fmt);
  Located(source, true, fmt, ap);
  va_end(ap);
}

void AdTrcError(const ZOR_UC *source, const char *fmt, ...) {
  if (ct_level < 1) return;
  va_list ap;
  va_start(ap, fmt);
  Located(source, false, fmt, ap);
  va_end(ap);
}
