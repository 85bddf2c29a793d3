// String, name and time helpers of the ICM link.
#include "icm/icmtool.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "icm/icmint.h"
#include "icm/icmtab.h"
#include "krn/dptrc/dptrc.h"
#include "krn/uxport/contloct.h"
#include "zorclock.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxtool_mt");

namespace {

template <class C>
C *BoundedCopy(C *dst, const C *src, size_t n) {
  if (dst == nullptr || n == 0) return dst;
  size_t i = 0;
  if (src != nullptr)
    for (; i + 1 < n && src[i] != 0; i++) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

inline int Upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }
#if ZOR_UC_WIDTH == 16
inline int Upper(ZOR_UC c) { return toupperUc(c); }
#endif

template <class C>
bool Same(C a, C b, int ignore_case) {
  return a == b || (ignore_case && Upper(a) == Upper(b));
}

// The matcher behind both public forms. A leading '*' is implied when
// floating is set (a match may begin anywhere). Backtracking goes to the
// last '*' only: a later '*' can absorb whatever an earlier one would have,
// so retrying earlier stars finds nothing new and the cost stays at most
// string length x pattern length.
template <class C>
int Match(const C *s, const C *p, int prefix, int ignore_case, bool floating) {
  if (s == nullptr || p == nullptr) return 0;
  const C *star_p = floating ? p : nullptr;
  const C *star_s = s;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') p++;
      if (*p == 0) return 1;
      star_p = p;
      star_s = s;
      continue;
    }
    if (*p == 0) {
      if (prefix || *s == 0) return 1;
    } else if (*p == '\\' && p[1] == 0) {
      return 0;
    } else if (*s != 0) {
      if (*p == '?') {
        p++;
        s++;
        continue;
      }
      int escaped = *p == '\\';
      if (Same(*s, p[escaped], ignore_case)) {
        p += 1 + escaped;
        s++;
        continue;
      }
    }
    if (star_p == nullptr || *star_s == 0) return 0;
    s = ++star_s;
    p = star_p;
  }
}

template <class C>
int SubMatch(const C *string, const C *pattern) {
  if (string == nullptr || pattern == nullptr || *pattern == 0) return 0;
  if (*pattern == '*' || *pattern == '?') return Match(string, pattern, 1, 0, false);
  // Anywhere in the string, and the string may go on.
  return Match(string, pattern, 1, 0, true);
}

}  // namespace

char *Icmstrncpy(char *dst, const char *src, size_t n) { return BoundedCopy(dst, src, n); }
ZOR_UC *IcmstrncpyU(ZOR_UC *dst, const ZOR_UC *src, size_t n) { return BoundedCopy(dst, src, n); }

const ZOR_UC *IcmstristrU(const ZOR_UC *haystack, const ZOR_UC *needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  if (*needle == 0) return haystack;
  for (const ZOR_UC *h = haystack; *h; h++) {
    size_t i = 0;
    while (needle[i] != 0 && h[i] != 0 && tolowerUc(h[i]) == tolowerUc(needle[i])) i++;
    if (needle[i] == 0) return h;
    if (h[i] == 0) break;
  }
  return nullptr;
}

int strcmplexA7(const char *a, const char *b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  if (la != lb) return la > lb ? 1 : -1;
  int c = std::memcmp(a, b, la);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

ZOR_UC *strdupA7sToUcs(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  auto *out = static_cast<ZOR_UC *>(std::malloc((n + 1) * sizeof(ZOR_UC)));
  if (out != nullptr) A7sToUcs(out, text);
  return out;
}

char *strdupUcsToA7s(const ZOR_UC *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlenUc(text);
  auto *out = static_cast<char *>(std::malloc(n + 1));
  if (out != nullptr) UcsToA7sSubst(out, text, '#');
  return out;
}

int IcmPatternMatch(const char *string, const char *pattern, int prefix, int ignore_case) {
  return Match(string, pattern, prefix, ignore_case, false);
}
int IcmPatternMatchU(const ZOR_UC *string, const ZOR_UC *pattern, int prefix, int ignore_case) {
  return Match(string, pattern, prefix, ignore_case, false);
}
int IcmStringMatch(const char *string, const char *pattern) { return SubMatch(string, pattern); }
int IcmStringMatchU(const ZOR_UC *string, const ZOR_UC *pattern) {
  return SubMatch(string, pattern);
}

const ZOR_UC *IcmBasename(const ZOR_UC *path) {
  if (path == nullptr) return nullptr;
  const ZOR_UC *slash = strrchrUc(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

ZOR_UC *IcmDirname(const ZOR_UC *path) {
  const ZOR_UC *cut = path != nullptr ? strrchrUc(path, '/') : nullptr;
  if (cut == nullptr && path != nullptr) cut = strrchrUc(path, '\\');
  ZOR_UC *out;
  if (cut == nullptr) {
    out = strdupUc(cU("."));
  } else {
    size_t n = static_cast<size_t>(cut - path) + 1;
    out = static_cast<ZOR_UC *>(std::malloc((n + 1) * sizeof(ZOR_UC)));
    if (out != nullptr) {
      memcpyUc(out, path, n);
      out[n] = 0;
    }
  }
  if (out == nullptr) DPTRCERR_IN(kIcmModule, tf, cU("%s: strdup failed"), cU("IcmDirname"));
  return out;
}

ZOR_UC *IcmGetRealFilename(const ZOR_UC *path, ZOR_UC *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  if (path == nullptr) {
    buffer[0] = 0;
    return buffer;
  }
  enum { kLinkMax = 512 };
  IcmUcString current(path);
  ZOR_UC target[kLinkMax];
  // A cycle of links would otherwise be followed for ever.
  for (int links = 0; links < ICM_MAX_LINKS; links++) {
    if (!IcmPReadLink(current.c_str(), target, kLinkMax)) break;
    if (target[0] == '/') {
      current = target;
    } else {
      size_t slash = current.rfind(static_cast<ZOR_UC>('/'));
      current =
          slash == IcmUcString::npos ? IcmUcString(target) : current.substr(0, slash + 1) + target;
    }
  }
  strcpy_sUc(buffer, size, IcmBasename(current.c_str()));
  return buffer;
}

const ZOR_UC *IcmGetPrintableUUID(const unsigned char uuid[16], ZOR_UC *buffer, size_t size) {
  if (uuid == nullptr || buffer == nullptr || size < 48) return cU("?");
  uint32_t a;
  uint16_t b, c;
  std::memcpy(&a, uuid, 4);
  std::memcpy(&b, uuid + 4, 2);
  std::memcpy(&c, uuid + 6, 2);
  const unsigned char *d = uuid + 8;
  snprintf_sUc(buffer, size, cU("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"),
               static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(c), d[0],
               d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  return buffer;
}

int IcmGetTZOffset(struct tm *tm) {
  time_t now = ZorWallSec();
  if (tm != nullptr) localtime_cont_r(&now, tm);
  return static_cast<int>(-ContLoctGetTimeZoneOffset(now) / 60);
}

int IcmGetPid(void) { return IcmPGetPid(); }

void IcmSleepAfterFork(int seconds) {
  if (seconds <= 0) return;
  // On the steady clock: a wall clock set back would stretch the wait.
  const int64_t start = ZorSteadySec();
  while (ZorSteadySec() - start <= seconds) IcmPSleepSeconds(1);
}

namespace {
// The steady second of each condition's last log, plus one (0: never). The
// interval is a period: on the wall clock, a clock set an hour back kept
// every condition quiet for that hour, and one set forward logged at once.
std::atomic<int64_t> icm_syslog_slots[ICM_SYSLOG_CONDITIONS];
}  // namespace

int IcmCheckSysLogCondition(int index, int interval_seconds) {
  // An index the table lacks is logged and never stored out of bounds.
  if (index < 0 || index >= ICM_SYSLOG_CONDITIONS) return 1;
  const int64_t now = ZorSteadySec() + 1;
  const int64_t last = icm_syslog_slots[index].load(std::memory_order_relaxed);
  if (last != 0 && last + interval_seconds >= now) return 0;
  icm_syslog_slots[index].store(now, std::memory_order_relaxed);
  return 1;
}

const ZOR_UC *IcmMpiGetErrorText(int code) {
  static const ZOR_UC *const texts[] = {
      cU("no error"),
      cU("general error"),
      cU("no more memory"),
      cU("lock error"),
      cU("invalid argument"),
      cU("pipe still in use"),
      cU("end of string"),
      cU("broken pipe"),
      cU("not implemented"),
      cU("internal error"),
      cU("buffer not ready - timeout"),
      cU("event flag error"),
      cU("out-of-band-data"),
      cU("nothing more to do"),
      cU("stale MPI handle"),
      cU("named object not found"),
      cU("named object already exists"),
      cU("MPI version conflict"),
  };
  if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0]))
    return cU("unknown MPI error");
  return texts[code];
}

int IcmIAtoi(const ZOR_UC *text) {
  if (text == nullptr) return 0;
  while (isspaceUc(*text)) text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  long long v = 0;
  for (; isdigitUc(*text); text++) {
    v = v * 10 + (*text - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}
