// Formatted output of the UTF-16 library: printf on ZOR_UTF16 formats.
//
// The format, every %s and %c argument and the output are UTF-16. Output goes
// into a UTF-16 buffer of a given size (in units) or, as UTF-8, into a C
// stream. Integers, strings and padding are done here; only the digits of
// floating-point values come from the C library's snprintf and are widened.
//
// Format language (what differs from the C library's printf is marked *):
//   flags      - + blank # 0; each once ("-" may repeat); * a repeated
//              other flag ends the flags, so "%00d" or "%++d" fails
//   width      digits or "*"; * a negative "*" width gives no padding
//   precision  "." then digits or "*"; "." alone is 0
//   length     hh h l ll j z t L; * hh, h, j, z and t change nothing:
//              they take an int (unsigned for u o x X), with no cut to char
//              or short; l and ll take 64-bit values, L a long double
//              %n stores through a pointer of the length's type (none, j,
//              z and t: int, hh: char, h: short, l and ll: 64 bits)
//   conversion d i u o x X c s p n % e E f F g G a A
//   * %s and %c always take UTF-16 (a ZOR_UTF16 string, a unit in an int);
//     there is no conversion for narrow text
//   * %p prints lower-case hex digits without "0x" ("(nil)" for null)
//   * %o takes the "+" and blank sign flags like d and i
//   * a precision smaller than the width switches zero padding off for
//     every conversion, floating point included
//   * a floating-point conversion without precision uses 6, %a and %A too
//   * the "0" flag pads %s, %c and %% with zeros like numbers; a width pads
//     %% like any value; a precision cuts "(null)" like any string
//   * %o: the precision adds no zeros unless "#" is given ("%.5o" of 8 is
//     "10", "%#.5o" is "00010")
//   * %#x and %#X put "0x"/"0X" before every value other than "0", so the
//     precision zeros of a zero value get it too ("%#.3x" of 0 is "0x000")
//   * only a value below zero is negative: -0.0 and a NaN with its sign
//   bit set print as "0.000000" and "nan" (with "+" or blank by the flags);
//   inf and nan are padded with blanks, never with zeros.
//   Any other conversion character (also S, C and an unfinished "%") makes
//   the call fail with -1; the literal text before it stays written.
//
// Results: the number of UTF-16 units produced (for a file: units, not
// bytes), or -1. A bounded buffer of size n is always terminated: a text of
// up to n - 1 units returns its length; a longer one is cut to n - 1 units
// and the call returns n, except that a %c value or a unit of the "0x" or
// "0" prefix of "#" meeting the full buffer makes the call return -1 (the
// buffer still holds the cut text). u16printfrec.h has the engine's records
// and its strict mode.
//
// No global state; every function is thread-safe for distinct buffers.
// File output is locked only per write, as the C library does.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "zortypes.h"

// The common entry point. With a file (not null) the text goes to the file
// as UTF-8 and *size is not read; otherwise into buf of *size units
// ((size_t)-1: unbounded). Without a file: buf with *size 0 returns 0 and
// writes nothing; no buf and *size not 0: errno EBADF, -1; no buf and *size
// 0: 0. A null format: errno EINVAL, -1.
int vvfprintfU16(FILE *file, ZOR_UTF16 *buf, size_t *size, const ZOR_UTF16 *format, va_list args);
// The same; extra is ignored (no buffer sizes come from the argument list).
int vvfprintf_sU16(FILE *file, ZOR_UTF16 *buf, size_t *size, const ZOR_UTF16 *format, int extra,
                   va_list args);

// Into buf of size units (see the result rules above; size 0: 0).
int vsnprintfU16(ZOR_UTF16 *buf, size_t size, const ZOR_UTF16 *format, va_list args);
int snprintfU16(ZOR_UTF16 *buf, size_t size, const ZOR_UTF16 *format, ...);
// Into buf without a bound: the caller guarantees the room.
int vsprintfU16(ZOR_UTF16 *buf, const ZOR_UTF16 *format, va_list args);
int sprintfU16(ZOR_UTF16 *buf, const ZOR_UTF16 *format, ...);
// To a stream as UTF-8 (each unit by itself: 1 to 3 bytes); -1 on a write
// error. printfU16 writes to stdout.
int vfprintfU16(FILE *file, const ZOR_UTF16 *format, va_list args);
int fprintfU16(FILE *file, const ZOR_UTF16 *format, ...);
int vprintfU16(const ZOR_UTF16 *format, va_list args);
int printfU16(const ZOR_UTF16 *format, ...);

// Bounded formatting with the bounded-string conventions.
// sprintf_sU16: the length when the text fits in size - 1 units; -1 for size
// 0 (nothing written), a cut text (dst holds the first size - 1 units and a
// NUL) or a bad format (dst terminated behind what was written).
int sprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, ...);
int vsprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, va_list args);
// snprintf_sU16: the length when the text fits; 0 for size 0 (nothing
// written); size for a cut text; -1 for a bad format. dst is terminated in
// every case with size above 0.
int snprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, ...);
int vsnprintf_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *format, va_list args);
