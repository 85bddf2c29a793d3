// Formatted input of the UTF-16 library (scanf on ZOR_UTF16 formats) and
// the library's version check.
//
// Format and string input are UTF-16; file input is UTF-8, read unit by
// unit through fgetcU16 (u16stdio.h: invalid UTF-8 reads as "#", a
// character above U+FFFF as U+FFFD). %s, %c and %[ store UTF-16 units.
// Numbers are collected as narrow text and converted by the C library at
// 64 bits on every platform (strtoll, strtoull), floating-point values
// at the width they are stored with (strtof, strtod, strtold), so that a
// float is rounded once.
//
// Format language:
//   white space   skips any white space (isspaceU16) in the input
//   other units   must match the input ("%%" matches "%", without skipping
//                 white space); a match counts as a matched item, and once
//                 the input has ended the rest are passed over
//   %[*][width][length]conversion
//     *           read, do not store (no pointer is taken)
//     width       digits, or "*" taking an int before the pointer
//     length      hh (char) h (short) l ll z L (long), none, j and t:
//                 int; for e f g a: l ll z double, L long double, none
//                 float
//     d (base 10) i (0: "0x" 16, "0" 8) o u x X (8, 10, 16, 16)
//     p           hex into a pointer-sized long, "(nil)" in any case is 0
//     e E f F g G a A  decimal floating point, "nan", "inf", "infinity"
//                 in any case; no hexadecimal forms
//     c           width units (1 without width), no terminator
//     s           units up to white space, then a NUL
//     [set]       units in (or, with ^, not in) the set, then a NUL; "a-z"
//                 ranges in either order; "]" or "-" first is literal
//     n           units read so far (not counted as a value)
// A unit that ends a conversion is left unread, also in a file: a non-ASCII
// character given back goes back into the stream whole, so the next read
// of the stream gets it again. A number without digits (nothing, or only
// a sign) is the exception: it fails with the unit after it consumed, so
// that %d over "x1" or "+x9" leaves the input at "1" or "9" (a %p whose
// unit is no "(nil)" gives back the unit that differs).
//
// Results: the number of values stored; -1 when the input ended before
// anything matched (a sign that is the last unit of the input counts as
// the end) (also a null stdin or file: errno EBADF; a null format or
// a null string without a file: errno EINVAL); 0 when the first item did
// not match. A bad conversion character is reported through the
// diagnostics at a trace level above 3 and ends the call with the values
// stored so far.
// u16scanfrec.h has the engine's records, for a program that drives it a
// step at a time.
//
// No global state; thread-safe for distinct arguments.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "zortypes.h"
#include "i18n/zoru16/u16.h"

int scanfU16(const ZOR_UTF16 *format, ...);  // stdin
int fscanfU16(FILE *file, const ZOR_UTF16 *format, ...);
int sscanfU16(const ZOR_UTF16 *string, const ZOR_UTF16 *format, ...);
int vsscanfU16(const ZOR_UTF16 *string, const ZOR_UTF16 *format, va_list args);

// The common entry: the file when not null, else the string.
int vvfscanfU16(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, va_list args);

// As vvfscanfU16; extra is ignored and no buffer sizes are taken from the
// argument list.
int vvfscanf_sU16(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, int extra,
                  va_list args);

// The bounded form: every %s, %c and %[ that stores takes, after its
// pointer, a size_t with the size of the destination in units (for %s and
// %[ the terminator included). A field that does not fit is a failed
// conversion: nothing is written beyond the size, the destination is
// emptied (its first unit 0, for %s and %[), and the call ends with the
// values stored so far. A size of 0 fails without writing.
int vvfscanf_sizedU16(const ZOR_UTF16 *string, FILE *file, const ZOR_UTF16 *format, va_list args);

// ------------------------------------------------------------ version check

// The library's version text: "@(#) libzoru16.0001.0025", two blanks and the
// build's date and time ("Mmm dd yyyy hh:mm:ss").
const char *u16VersionText();

// Compares callerVersion (a version text as above) with the library's: they
// match when the first 19 characters are equal and the library's four-digit
// patch number (characters 21 to 24) is not lower than the caller's. Writes
// through the library's trace function: at level 0 nothing (unless
// verbose); a mismatch at levels 1 to 4 "libzoru16[..]: Wrong version." and
// the version line; at a level above 4 or with verbose the version line
// always. Returns 0 on a match, 4 on a mismatch (a null text included).
int checkVersionLibu16U16(const char *callerVersion, int verbose);

// Copies the version from the major number on, without its leading zeros
// ("1.0025  Mmm dd yyyy hh:mm:ss"), into dst of max units (the terminator
// included when it fits). Returns the index of the terminator, or max when
// the text was cut (no terminator then).
size_t getVersionLibu16U16(ZOR_UTF16 *dst, size_t max);

// u16_set_trace (u16.h) under the library's version-check name.
void setTraceLibu16U16(U16_TRACE_FUNC func, int level);
