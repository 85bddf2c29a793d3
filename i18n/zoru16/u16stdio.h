// UTF-16 reading and writing of UTF-8 streams.
//
// Files and the standard streams hold UTF-8; callers hold ZOR_UTF16 units.
// Output converts each unit by itself (1 to 3 bytes; a surrogate unit is 3
// bytes, so a pair becomes 6). Input decodes UTF-8 (1- to 4-byte sequences;
// overlong forms and 3-byte surrogates decode as they are), stores a value
// above U+FFFF as a surrogate pair where the reader stores units, and
// replaces an invalid sequence by "#" (or the caller's subst in the line and
// word readers). Invalid input never stops a reader; it is reported through
// the library's diagnostics (u16.h) at a trace level above 0: fgetcU16
// rate-limited process-wide, the other readers once per call.
//
// Reading in pieces gives the units of one call, and a reader keeps
// nothing of a stream between calls: a character that does not fit in the
// room left (a character above U+FFFF when one unit is left, told by its
// lead byte; an invalid sequence whose units do not all fit in the line and
// word readers) stays in the stream as the file's own bytes and the call
// ends before it, also when it has stored nothing; a caller whose call took
// nothing gives a larger room. Every other reader of the stream (fgetc,
// fread, ftell and fseek, fflush) then sees the file's bytes as they are.
// Where more than the byte just read has to go back (such an invalid
// sequence, or the begun item of freadU16) and the stream can neither take
// them back nor step back over them (a pipe read by the Windows run-time,
// behind a refill of its buffer), the call reports an error on the stream
// (errno EIO) instead of losing them unsaid.
//
// Unless said otherwise a function works on the caller's stream and buffers
// only and is as thread-safe as the C library's stream functions. Null
// streams and buffers are outside the contract.
#pragma once

#include <cstddef>
#include <cstdio>

#include "zortypes.h"
#include "i18n/zoru16/u16.h"

// ------------------------------------------------------------------ output

// Write count items of size units each from src as UTF-8 (bytes, when not
// null, receives the bytes written). Returns count; 0 (and *bytes 0) for a
// count or size of 0; after a short write the items written so far (the
// failed chunk's bytes counted as 3 per unit, at least one unit of it as not
// written); -1 when failOnZero is set and a write wrote nothing.
long fwrite_unlockedU16(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f, size_t *bytes,
                        int failOnZero);
// The same without failOnZero (fwriteU16 also without bytes).
[[nodiscard]] long fwriteU16(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f);
[[nodiscard]] long u16_fwriteU16(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f,
                                 size_t *bytes);
[[nodiscard]] long u16_fwriteU(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f,
                               size_t *bytes);
long fwriteU16_impl(const ZOR_UTF16 *src, size_t size, size_t count, FILE *f, size_t *bytes);

// The string s as UTF-8: the bytes written, or -1 when not all of it could
// be written. putsU16 writes to stdout and adds a newline (counted).
int fputsU16(const ZOR_UTF16 *s, FILE *f);
int putsU16(const ZOR_UTF16 *s);

// One unit as 1 to 3 bytes: returns the unit, or -1 on the first failure.
int fputcU16(int unit, FILE *f);
int putc_unlockedU16(int unit, FILE *f);

// ------------------------------------------------------------------- input

// Decode one character: a code point (up to 0x10FFFF), -1 at the end of the
// stream, or "#" for an invalid sequence (a bad lead byte, a byte that is
// not a continuation byte, the end inside a sequence, a 4-byte value above
// 0x10FFFF): its bytes, the breaking byte included (it is consumed), go to
// seq when not null, and errno and *err (when not null) become EILSEQ.
int getc_unlockedU16_errno(FILE *f, U16_INVALID_SEQ *seq, int *err);
int getc_unlockedU16(FILE *f, U16_INVALID_SEQ *seq);

// One UTF-16 unit: a character above U+FFFF gives U+FFFD, an invalid
// sequence "#"; -1 at the end. Both are invalid events: at a trace level
// above 0 the first events are reported with a dump of the bad bytes (and,
// when NLSUI_FILE_TRACE is set and not "0", of the next up to 80 bytes of
// the stream, which stay unread); the event that reaches the maximum
// silences the reports for the interval, after which the next event writes
// a reset message and the count starts again. The counter is process-wide
// and atomic; at level 0 it is not touched.
int fgetcU16(FILE *f);

// Sets the maximum number of reported events and the silent interval in
// seconds (defaults 100 and 3600); a negative argument keeps its value.
void u16_set_fgetcU_error_parameters(int max, long interval);

// Up to n - 1 units; ends after a stored newline or at the end; always
// terminates. Returns buf, or null when the input ended before any unit or
// the stream has an error (n below 1 also gives null). n 1: empty string.
// A character above U+FFFF takes two units; when one unit of room is left
// it stays unread and the call ends (with n 2: an empty string).
ZOR_UTF16 *fgetsU16(ZOR_UTF16 *buf, int n, FILE *f);

// A line of stdin without its newline, at most n - 1 units (the rest of a
// longer line stays unread). n 0: null; n 1: empty string, nothing read.
// Null at the end before any unit; on a stream error buf is emptied and
// null returned.
ZOR_UTF16 *gets_sU16(ZOR_UTF16 *buf, size_t n);

// The body of getsU16: gets_sU16 whose report of invalid input names
// getsU16's own place.
ZOR_UTF16 *u16IGetsArray(ZOR_UTF16 *buf, size_t n);

// gets_sU16 with the size of the caller's array: a line reader without a
// bound cannot be used safely, so only arrays are accepted.
template <size_t N>
ZOR_UTF16 *getsU16(ZOR_UTF16 (&buf)[N]) {
  return u16IGetsArray(buf, N);
}

// Up to count * size units (no terminator); returns the units read / size.
// size 0: 0. A character above U+FFFF that meets the last unit of room
// stays unread, and so do the units of the item it would have ended: the
// call then returns fewer items before the end of the input, 0 when that
// item is its first (feof and ferror then tell the end from a room too
// small).
size_t freadU16(ZOR_UTF16 *buf, size_t size, size_t count, FILE *f);

// One line including its newline, at most n - 1 units, terminated whenever
// room remains. An invalid sequence stores one unit per byte (subst for a
// byte >= 0x80, the byte itself below); a newline byte among them ends the
// line. Returns the units stored; -2 when invalid input was met (the line is
// stored all the same); -1 when the input ended before any unit or on a
// stream error. n 1: an empty string and 0, nothing read; n below 1: -1.
// A character or invalid sequence that does not fit stays unread and the
// call ends before it (with nothing stored: an empty string and 0).
int fget_lineU16(ZOR_UTF16 *buf, int n, FILE *f, ZOR_UTF16 subst);

// One word: skips white space (isspaceU16), stores units up to the next
// white space (consumed, not stored), the end or n - 1 units; invalid bytes
// as fget_lineU16, where a last invalid byte that is ASCII white space ends
// the word. Results as fget_lineU16 (n 1: an empty string and 0).
int fget_strU16(ZOR_UTF16 *buf, int n, FILE *f, ZOR_UTF16 subst);

// A decimal number after white space and an optional sign. errno is set to
// 0 first. Returns 0 with *value; 1 when out of range (int forms: clamped to
// INT_MAX/INT_MIN with errno ERANGE; long forms: LONG_MAX/LONG_MIN with
// ERANGE); -2 when the first unit after the white space and sign is not a
// digit (its value is stored in *value and it is consumed); -1 at the end or
// on a stream error. The first unit behind the digits stays unread.
int fget_intU16(int *value, FILE *f);
int fget_longU16(long *value, FILE *f);

// Byte forms of the line, word and number readers (no decoding, the C
// library's isspace, no subst: -2 never comes from the line and word forms).
int fget_lineR(char *buf, int n, FILE *f);
int fget_strR(char *buf, int n, FILE *f);
int fget_intR(int *value, FILE *f);
int fget_longR(long *value, FILE *f);

// A line of stdin in bytes, as gets_sU16.
char *gets_sRFB(char *buf, size_t n);

// Placeholders of the 8-bit build: nothing calls them; each returns 0
// without reading its arguments.
int fputcU(int c, FILE *f);
int fputsU(const char *s, FILE *f);
int putsU(const char *s);
int fgetcU(FILE *f);
char *fgetsU(char *buf, int n, FILE *f);
char *getsU(char *buf);
size_t freadU(void *buf, size_t size, size_t count, FILE *f);
