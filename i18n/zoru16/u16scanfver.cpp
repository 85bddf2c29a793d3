// Version check of the UTF-16 library.
#include <cstdio>
#include <cstring>

#include "i18n/zoru16/nlsuip.h"
#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16scanf.h"

namespace {

// "@(#) libzoru16.0001" is the name and major version (19 characters), ".0025"
// the patch; the build's date and time follow after two blanks.
const char kVersion[] = "@(#) libzoru16.0001.0025  " __DATE__ " " __TIME__;
constexpr size_t kNameLen = 19;

void traceLine(const char *text) {
  // The pointer is loaded once, so the null test and the call use the same function even if
  // another thread changes the trace meanwhile.
  U16_TRACE_FUNC f = u16_trace_func.load();
  if (f) f(text, std::strlen(text));
}

// Reads the four digits at offsets 20 to 23, so v must hold at least 24 characters; "0025" gives
// 25. A non-digit leaves *patch untouched.
bool patchOf(const char *v, int *patch) {
  int p = 0;
  for (size_t i = 20; i < 24; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    p = p * 10 + (v[i] - '0');
  }
  *patch = p;
  return true;
}

}  // namespace

const char *u16VersionText() { return kVersion; }

int checkVersionLibu16U16(const char *callerVersion, int verbose) {
  bool match = false;
  // The length test comes first because offset 19 and the patch digits are read without further
  // bounds checks.
  if (callerVersion && strnlen(callerVersion, 24) >= 24 &&
      std::strncmp(callerVersion, kVersion, kNameLen) == 0 && callerVersion[19] == '.') {
    int mine = 0, theirs = 0;
    // An older or equal caller patch matches: 0025 here accepts 0024 but refuses 0026.
    match = patchOf(kVersion, &mine) && patchOf(callerVersion, &theirs) && mine >= theirs;
  }
  const int level = u16_trace_level.load();
  char line[256];
  std::snprintf(line, sizeof line, "libzoru16[..] version: %.80s [%.60s %d] pid = %d", kVersion,
                "u16_vers_mt", 105, NlsuiPGetPid());
  // Level 5 and up, or verbose, reports a match too; levels 1 to 4 report only a mismatch.
  if (level > 4 || verbose) {
    if (!match) traceLine("libzoru16[..]: Wrong version.");
    traceLine(line);
  } else if (level > 0 && !match) {
    traceLine("libzoru16[..]: Wrong version.");
    traceLine(line);
  }
  return match ? 0 : 4;
}

size_t getVersionLibu16U16(ZOR_UTF16 *dst, size_t max) {
  // Leading zeros are skipped but the last digit stays, so 0001.0025 starts at "1.0025" and a
  // major of 0000 would keep one zero.
  const char *p = kVersion + 15;  // the major number
  while (*p == '0' && p[1] != '.') ++p;
  return ascii7bitToU16(dst, p, max);
}

void setTraceLibu16U16(U16_TRACE_FUNC func, int level) { u16_set_trace(func, level); }
