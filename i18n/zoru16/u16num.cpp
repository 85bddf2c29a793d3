// Number parsing on UTF-16 text.
#include "i18n/zoru16/u16num.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/u16.h"

namespace {

// A unit that is neither an ASCII digit nor an ASCII letter, the terminator included, gives 99.
// That is above the largest base, 36, so the single test d >= base in scanInt also ends the number
// at the end of the string.
int digitValue(ZOR_UTF16 u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'z') return u - 'a' + 10;
  if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
  return 99;
}

// The common scanner of strtolU16 and strtoulU16.
struct IntScan {
  uint64_t value = 0;
  // The sign is kept apart from value, which holds the magnitude; strtolU16 and strtoulU16 apply
  // it in their own ways.
  bool negative = false;
  // Once this is set, value is a partial number and must not be used.
  bool overflow = false;
  bool digits = false;
};

IntScan scanInt(const ZOR_UTF16 *s, ZOR_UTF16 **end, int base) {
  IntScan r;
  if (base < 0 || base == 1 || base > 36) {
    if (u16_trace_level.load() > 15) {
      char text[64];
      std::snprintf(text, sizeof text, "Illegal base %d in strtolU16", base);
      u16_traceMsg(text, "u16_tol", 52, 1);
    }
    if (end) *end = const_cast<ZOR_UTF16 *>(s);
    errno = EINVAL;
    return r;
  }
  const ZOR_UTF16 *p = s;
  while (isspaceU16(*p)) ++p;
  if (*p == '-' || *p == '+') {
    r.negative = *p == '-';
    ++p;
  }
  const ZOR_UTF16 *xAt = nullptr;
  // The prefix is skipped before it is known that a hex digit follows. For "0xg" no digit is
  // found, and xAt lets *end point at the "x", so the "0" counts as the number.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    xAt = p + 1;
    p += 2;
    base = 16;
  } else if (base == 0) {
    // The "0" that selects octal is not skipped: it is read again as a digit, so a plain "0" sets
    // digits. "08" gives 0 with *end at the "8".
    base = p[0] == '0' ? 8 : 10;
  }
  const uint64_t ubase = static_cast<uint64_t>(base);
  for (;; ++p) {
    int d = digitValue(*p);
    if (d >= base) break;
    r.digits = true;
    if (r.overflow) continue;
    // Tests value * ubase + d > UINT64_MAX without computing it. In base 10, with value
    // 1844674407370955161, the digit 5 still fits (the quotient is the same number), while 6
    // lowers the quotient to ...160 and is an overflow.
    if (r.value > (UINT64_MAX - static_cast<uint64_t>(d)) / ubase) {
      r.overflow = true;
      continue;
    }
    r.value = r.value * ubase + static_cast<uint64_t>(d);
  }
  if (end) {
    if (r.digits)
      *end = const_cast<ZOR_UTF16 *>(p);
    else if (xAt)
      *end = const_cast<ZOR_UTF16 *>(xAt);
    else
      *end = const_cast<ZOR_UTF16 *>(s);
  }
  return r;
}

}  // namespace

long strtolU16(const ZOR_UTF16 *s, ZOR_UTF16 **end, int base) {
  IntScan r = scanInt(s, end, base);
  if (!r.digits) return 0;
  // The magnitude of LONG_MIN is one above LONG_MAX, so a negative number may be larger by one.
  // With a 64-bit long the limits are 9223372036854775808 and 9223372036854775807.
  const uint64_t limit =
      r.negative ? static_cast<uint64_t>(LONG_MAX) + 1 : static_cast<uint64_t>(LONG_MAX);
  if (r.overflow || r.value > limit) {
    errno = ERANGE;
    return r.negative ? LONG_MIN : LONG_MAX;
  }
  // The magnitude of LONG_MIN does not fit in a long, so it cannot be converted and then negated;
  // it is returned directly.
  if (r.negative) return r.value == limit ? LONG_MIN : -static_cast<long>(r.value);
  return static_cast<long>(r.value);
}

unsigned long strtoulU16(const ZOR_UTF16 *s, ZOR_UTF16 **end, int base) {
  IntScan r = scanInt(s, end, base);
  if (!r.digits) return 0;
  if (r.overflow || r.value > ULONG_MAX) {
    errno = ERANGE;
    return ULONG_MAX;
  }
  unsigned long v = static_cast<unsigned long>(r.value);
  // The range test has looked at the magnitude alone, so "-1" gives ULONG_MAX without ERANGE.
  return r.negative ? 0UL - v : v;
}

namespace {

// Narrow copy of the number's units for the C library's strtod; a fixed
// start, the heap for long texts.
struct NarrowText {
  char fixed[128];
  // Points into the object itself until the text outgrows fixed, so a NarrowText must not be
  // copied or moved.
  char *p = fixed;
  size_t len = 0, cap = sizeof fixed;
  bool failed = false;
  ~NarrowText() {
    if (p != fixed) std::free(p);
  }
  void add(char c) {
    if (failed) return;
    // Keeps one place for the terminator: 127 characters fit in fixed, and the 128th moves the
    // text to a heap block of 256.
    if (len + 1 >= cap) {
      size_t ncap = cap * 2;
      char *np = p == fixed ? static_cast<char *>(std::malloc(ncap))
                            : static_cast<char *>(std::realloc(p, ncap));
      // A failed realloc leaves the old block valid; p still holds it, and the destructor frees
      // it.
      if (!np) {
        failed = true;
        return;
      }
      if (p == fixed) std::memcpy(np, fixed, len);
      p = np;
      cap = ncap;
    }
    p[len++] = c;
    p[len] = 0;
  }
};

bool isDigit(ZOR_UTF16 u) { return u >= '0' && u <= '9'; }

bool matchSame(const ZOR_UTF16 *p, const char *lower, const char *upper) {
  size_t n = std::strlen(lower);
  bool lo = true, up = true;
  for (size_t i = 0; i < n && (lo || up); ++i) {  // never past the terminator
    if (p[i] != static_cast<ZOR_UTF16>(lower[i])) lo = false;
    if (p[i] != static_cast<ZOR_UTF16>(upper[i])) up = false;
  }
  return lo || up;
}

}  // namespace

double strtodU16(const ZOR_UTF16 *s, ZOR_UTF16 **end) {
  const char *dp = std::localeconv()->decimal_point;
  const unsigned char point = (dp && dp[0] && static_cast<unsigned char>(dp[0]) < 0x80)
                                  ? static_cast<unsigned char>(dp[0])
                                  : '.';
  // Set before anything is parsed, so that the early returns of 0 below report "no number" without
  // setting it again.
  if (end) *end = const_cast<ZOR_UTF16 *>(s);
  const ZOR_UTF16 *p = s;
  while (isspaceU16(*p)) ++p;
  const ZOR_UTF16 *start = p;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  if (*p == 'i' || *p == 'I') {
    size_t n = 0;
    // The long name is tried first. "infinit" fails it and is then taken as "inf", with *end at
    // the second "i".
    if (matchSame(p + 1, "nfinity", "NFINITY"))
      n = 8;
    else if (matchSame(p + 1, "nf", "NF"))
      n = 3;
    if (!n) return 0;
    if (end) *end = const_cast<ZOR_UTF16 *>(p + n);
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (*p == 'n' || *p == 'N') {
    // Only "aN", "AN" or "an" may follow: "nAn" and "NAn" are no number.
    const bool tail = (p[1] == 'a' && (p[2] == 'N' || p[2] == 'n')) || (p[1] == 'A' && p[2] == 'N');
    if (!tail) return 0;
    if (end) *end = const_cast<ZOR_UTF16 *>(p + 3);
    return negative ? -std::nan("") : std::nan("");
  }
  if (!(isDigit(*p) || (*p == point && isDigit(p[1])))) return 0;

  // Every digit goes to strtod, however many: a mantissa cut at 24
  // significant digits would round a text just above the halfway point of
  // two doubles to the lower one, a wrong result.
  NarrowText text;
  for (const ZOR_UTF16 *q = start; q < p; ++q) text.add(static_cast<char>(*q));
  bool nonZero = false, withPoint = false, withExp = false;
  for (; isDigit(*p); ++p) {
    if (*p != '0') nonZero = true;
    text.add(static_cast<char>(*p));
  }
  if (*p == point) {
    withPoint = true;
    text.add(static_cast<char>(point));
    for (++p; isDigit(*p); ++p) {
      if (*p != '0') nonZero = true;
      text.add(static_cast<char>(*p));
    }
  }
  if (*p == 'e' || *p == 'E') {
    const ZOR_UTF16 *e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    // Without a digit the exponent does not belong to the number: "1e+" gives 1 with *end at the
    // "e".
    if (isDigit(*e)) {
      withExp = true;
      for (const ZOR_UTF16 *q = p; q < e; ++q) text.add(static_cast<char>(*q));
      for (p = e; isDigit(*p); ++p) text.add(static_cast<char>(*p));
    }
  }
  // Plain zeros need no strtod, and "-0" keeps its sign. The test stands before the one for
  // text.failed, so a long row of zeros gives its result even when memory ran out.
  if (!nonZero && !withPoint && !withExp) {
    if (end) *end = const_cast<ZOR_UTF16 *>(p);
    return negative ? -0.0 : 0.0;
  }
  if (text.failed) {
    u16_malloc_error("strtodU16", "u16_tod_mt", 300);
    return 0;
  }
  char *stop = nullptr;
  double v = std::strtod(text.p, &stop);
  if (stop == text.p) return 0;
  size_t used = static_cast<size_t>(stop - text.p);
  if (used != text.len && u16_trace_level.load() > 0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "strtod accepted %d characters (expected %d)",
                  static_cast<int>(used), static_cast<int>(text.len));
    u16_traceMsg(msg, "u16_tod_mt", 377, 0);
    u16_charDump(s, static_cast<int>(strnlenU16(s, 80)));
    u16_endTraceMsg();
  }
  // One char was added for one unit from start on, so the count strtod used is also the distance
  // in units.
  if (end) *end = const_cast<ZOR_UTF16 *>(start + used);
  return v;
}

long strtolU(const char *, char **, int) { return 0; }
unsigned long strtoulU(const char *, char **, int) { return 0; }
double strtodU(const char *, char **) { return 0.0; }
int tol_dummy_function() { return 1; }
