// Number parsing on UTF-16 text: the C library's strtol, strtoul and strtod
// for ZOR_UTF16 strings.
//
// White space is isspaceU16's (u16.h), which is wider than the C locale's
// (U+001C..U+001F, U+0085, U+00A0, U+2000.. and others count). Digits and
// signs are ASCII units only. The functions keep no state (apart from
// errno) and are thread-safe; s must be a valid string, end may be null.
#pragma once

#include "zortypes.h"

// strtol / strtoul on units. base 0 (prefix "0x"/"0X": 16, "0": 8, else
// 10) or 2..36; digits 0-9, then a-z / A-Z for 10..35.
// - A base below 0, 1 or above 36: errno EINVAL, *end = s, 0 (reported
//   through the diagnostics at a trace level above 15).
// - No digit: 0 with *end = s, except after "0x" without a hex digit, where
//   the "0" is the number and *end points at the "x".
// - strtolU16: out of range gives LONG_MAX (LONG_MIN with "-") and errno
//   ERANGE. strtoulU16: ULONG_MAX and ERANGE on overflow; a "-" negates the
//   value in unsigned arithmetic, as strtoul does.
// Every digit of the number is consumed, also after an overflow.
long strtolU16(const ZOR_UTF16 *s, ZOR_UTF16 **end, int base);
unsigned long strtoulU16(const ZOR_UTF16 *s, ZOR_UTF16 **end, int base);

// strtod on units, decimal forms only: [sign] digits [point digits]
// [e [sign] digits], the point being the locale's (its first byte; "." when
// that is not ASCII), "inf"/"infinity" (all lower or all upper case after
// the first letter) and "nan" (three letters, no payload). A hexadecimal
// form is not taken: "0x1p3" gives 0 with *end at the "x". All digits take
// part in the rounding, so the result is the correctly rounded double the C
// library gives for the same text; overflow gives +-HUGE_VAL and underflow
// 0 or a denormal, both with errno ERANGE. No number: 0 with *end = s.
double strtodU16(const ZOR_UTF16 *s, ZOR_UTF16 **end);

// Placeholders of the 8-bit build: nothing calls them; they return 0 (0.0)
// without reading their arguments. tol_dummy_function returns 1.
long strtolU(const char *s, char **end, int base);
unsigned long strtoulU(const char *s, char **end, int base);
double strtodU(const char *s, char **end);
int tol_dummy_function();
