// The UTF-16 library: string and memory functions on ZOR_UTF16 units, their
// bounded twins, character classes and simple case mapping, conversion
// between UTF-16 and UTF-8, the converted command line and environment, and
// the library's own diagnostics through a replaceable trace function.
//
// Common rules:
// - A UTF-16 string is a NUL-terminated array of ZOR_UTF16 units. Lengths
//   and sizes of UTF-16 buffers count units, sizes of UTF-8 buffers count
//   bytes. The string functions never look at surrogate pairs: every unit is
//   one character, compared as an unsigned 16-bit value.
// - Null pointers are outside the contract unless a function says otherwise.
// - The string, class, case and conversion functions keep no state and may
//   run on any thread (strtokU16 is the one exception). The process-wide
//   settings (trace level and function, stored command line,
//   ZorWith7bitUnicode) are meant to be set once at start-up.
// - The library never ends the process: failures come back as results and
//   errno, and are reported through the diagnostics below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "zortypes.h"

// The C library's ERANGE, the result of a bounded function that does not fit.
#define ZOR_U16_ERANGE 34

// ---------------------------------------------------------------------------
// String and memory functions (the C library's contracts on units)
// ---------------------------------------------------------------------------

// Units before the terminator; strnlenU16 reads at most max units and
// returns max when none of them is the terminator.
size_t strlenU16(const ZOR_UTF16 *s);
size_t strnlenU16(const ZOR_UTF16 *s, size_t max);

// Copy src with its terminator to dst / append it behind dst's text.
// Return dst. dst must be large enough.
ZOR_UTF16 *strcpyU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src);
ZOR_UTF16 *strcatU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src);

// Copy at most n units of src; when src is shorter, pad with zero units up
// to n (like strncpy: no terminator when src has n units or more). Returns dst.
ZOR_UTF16 *strncpyU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src, size_t n);

// Append at most n units of src behind dst's text and terminate. Returns dst.
ZOR_UTF16 *strncatU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src, size_t n);

// Difference of the first differing units as unsigned values (a - b), 0 when
// equal (strncmpU16: over at most n units).
int strcmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b);
int strncmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b, size_t n);

// First / last unit equal to (ZOR_UTF16)c, or null; c 0 finds the terminator.
ZOR_UTF16 *strchrU16(const ZOR_UTF16 *s, int c);
ZOR_UTF16 *strrchrU16(const ZOR_UTF16 *s, int c);

// As strpbrk, strspn, strcspn and strstr (an empty needle finds hay).
ZOR_UTF16 *strpbrkU16(const ZOR_UTF16 *s, const ZOR_UTF16 *accept);
size_t strspnU16(const ZOR_UTF16 *s, const ZOR_UTF16 *accept);
size_t strcspnU16(const ZOR_UTF16 *s, const ZOR_UTF16 *reject);
ZOR_UTF16 *strstrU16(const ZOR_UTF16 *hay, const ZOR_UTF16 *needle);

// Heap copy (free with free()), null when memory is short.
ZOR_UTF16 *strdupU16(const ZOR_UTF16 *s);

// Reentrant tokeniser, same algorithm as strtok_rRFB: s starts a new text,
// null continues at *cursor; returns the next token (its delimiter
// overwritten with 0) or null at the end, where *cursor becomes null; s and
// *cursor both null set errno to 22 (EINVAL) and return null.
ZOR_UTF16 *strtok_rU16(ZOR_UTF16 *s, const ZOR_UTF16 *delims, ZOR_UTF16 **cursor);

// The same with one process-wide saved position: not for concurrent use.
ZOR_UTF16 *strtokU16(ZOR_UTF16 *s, const ZOR_UTF16 *delims);

// memcmp / memchr / memset on n units (c taken as a unit).
int memcmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b, size_t n);
ZOR_UTF16 *memchrU16(const ZOR_UTF16 *s, int c, size_t n);
ZOR_UTF16 *memsetU16(ZOR_UTF16 *s, int c, size_t n);

// The C library's byte copies (n counts bytes) and allocation functions.
void *memcpyU(void *dst, const void *src, size_t n);
void *memmoveU(void *dst, const void *src, size_t n);
void *mallocU(size_t n);
void *callocU(size_t count, size_t size);
void *reallocU(void *p, size_t n);

// Bounded twins of the _sRFB family (sizes in units, room for the
// terminator included). Results 0 or 34 (ZOR_U16_ERANGE):
// - strcpy_sU16: 0 (also size 0, nothing written); 34 with dst emptied
//   (dst[0] = 0) when src does not fit.
// - strcat_sU16: 34 with dst untouched when dst has no terminator within
//   size (size 0 included); 34 with dst emptied when the result does not fit.
// - strncat_sU16: appends at most n units; 34 untouched as strcat_sU16; 34
//   with dst emptied when n and src both reach the room left behind dst's
//   text; else appends min(n, strlen(src)) units and the terminator.
// - strncpy_sU16: copies min(n, size - 1, strlen(src)) units and a
//   terminator (nothing for size 0); no padding; always 0.
// - memcpy_sU16 / memmove_sU16 (ranges may overlap): n <= size copies n
//   units and returns 0; otherwise zeroes all size units and returns 34.
int strcpy_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src);
int strcat_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src);
int strncat_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n);
int strncpy_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n);
int memcpy_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n);
int memmove_sU16(ZOR_UTF16 *dst, size_t size, const ZOR_UTF16 *src, size_t n);

// Narrow placeholders of the 8-bit build: nothing calls them (8-bit code
// uses the C library directly); each returns 0 or null without looking at
// its arguments.
size_t strlenU(const char *s);
char *strcatU(char *dst, const char *src);
char *strchrU(const char *s, int c);
int strcmpU(const char *a, const char *b);
char *strcpyU(char *dst, const char *src);
size_t strcspnU(const char *s, const char *reject);
char *strdupU(const char *s);
char *strncatU(char *dst, const char *src, size_t n);
int strncmpU(const char *a, const char *b, size_t n);
char *strncpyU(char *dst, const char *src, size_t n);
char *strpbrkU(const char *s, const char *accept);
char *strrchrU(const char *s, int c);
size_t strspnU(const char *s, const char *accept);
char *strstrU(const char *hay, const char *needle);
char *strtokU(char *s, const char *delims);
char *strtok_rU(char *s, const char *delims, char **cursor);
int memcmpU(const void *a, const void *b, size_t n);
void *memchrU(const void *s, int c, size_t n);
void *memsetU(void *s, int c, size_t n);

// ---------------------------------------------------------------------------
// Character classes and simple case mapping of single units
// ---------------------------------------------------------------------------
// Locale-independent, built from the general categories and simple case
// mappings of Unicode 3.1 for the Basic Multilingual Plane (tables generated
// from the Unicode data by gen/u16ctype_gen.cpp). Surrogates have no class
// and no mapping; a value outside 0..0xFFFF belongs to no class and maps to
// itself. Predicates return 1 or 0. Constant time, no locks, thread-safe.
// In the Windows build the nine functions of the Unicode ctype table (all
// below but isgraph, ispunct and isxdigit, which build on them) answer from
// ICU, loaded by the first call (i18n/zoru16/nlsuiicu.h), or from its 7-bit
// fallbacks when ICU cannot be used.
int isupperU16(int c);   // Lu
int islowerU16(int c);   // Ll
int isalphaU16(int c);   // Lu Ll Lt Lm Lo
int isalnumU16(int c);   // alpha, Nd Nl No
int isprintU16(int c);   // assigned and not Cc Cf Cs Co
int isgraphU16(int c);   // print, not U+0020
int ispunctU16(int c);   // print, not alnum, not U+0020
int isxdigitU16(int c);  // 0-9 a-f A-F
int isspaceU16(int c);   // fixed list (tabs to CR, 1C-20, 85, A0, 1680, 2000-200B, ...)
int iscntrlU16(int c);   // fixed list (00-1F, 7F-9F, 070F, 180B-180E, 200C-200F, ...)
int tolowerU16(int c);   // simple lowercase mapping, or c
int toupperU16(int c);   // simple uppercase mapping, or c

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// Process-wide flag, 0 at load; nlsui_set7bitUnicode sets it to 1. Nothing in
// the 8-bit build reads it.
extern std::atomic<int> ZorWith7bitUnicode;

void nlsui_initialize();                          // nothing in this build
void nlsui_addIcuSearchPath(const ZOR_UC *path);  // nothing in this build
int useFallBackCtype();                           // 0
void nlsui_set7bitUnicode();

// Joins argv with single blanks, replaces bytes >= 0x80 by '#', cuts at 256
// bytes and stores the text for the diagnostics (u16_set_cmdline): the next
// message shows it. argv may be null when argc is 0.
void nlsui_store_cmdline(int argc, char **argv);

// Constant identification text of the module (static storage).
const char *nlsmchk_id();

// ---------------------------------------------------------------------------
// UTF-16 <-> UTF-8
// ---------------------------------------------------------------------------
// Written UTF-8: each unit by itself, 1 byte below 0x80, 2 below 0x800, else
// 3 (surrogates included, so a pair gives two 3-byte sequences).
// Accepted UTF-8: 1- to 4-byte sequences; overlong forms and 3-byte
// surrogates are taken as they decode; a 4-byte value above 0x10FFFF, a
// stray continuation byte and 0xF8..0xFF are invalid. Values above 0xFFFF
// become surrogate pairs. Each converter has two names with one behaviour.

// Convert the NUL-terminated src into dst of dstSize bytes. dst null: the
// bytes the whole text needs (no NUL). dstSize 0: 0. A character that does
// not fit whole is dropped with the rest and a NUL is written where it would
// begin; when the bytes reach dstSize exactly, returns dstSize without a NUL.
// Otherwise returns the bytes written before the NUL.
size_t U2sToUtf8s(char *dst, const ZOR_UTF16 *src, size_t dstSize);
size_t U16s_To_Utf8s_U16(char *dst, const ZOR_UTF16 *src, size_t dstSize);

// Convert exactly n units (NULs included, no bound, no terminator). Returns
// the bytes written, -1 when dst is null.
ptrdiff_t U2nToUtf8(char *dst, const ZOR_UTF16 *src, size_t n);
ptrdiff_t U16n_To_Utf8_U16(char *dst, const ZOR_UTF16 *src, size_t n);

// Convert srcLen units ((size_t)-1: up to and including the NUL) into dst of
// dstSize bytes. srcLen 0: 0. dst null or dstSize 0: the bytes needed (with
// -1: up to the NUL, plus one for it). Returns the bytes written, or 0 with
// errno ERANGE when they do not fit (what was written stays, unterminated).
size_t U2snToUtf8n(char *dst, size_t dstSize, const ZOR_UTF16 *src, size_t srcLen);
size_t U16n_To_Utf8n_U16(char *dst, size_t dstSize, const ZOR_UTF16 *src, size_t srcLen);

// Decode srcLen bytes ((size_t)-1: up to and including the NUL) into dst of
// dstLen units. errCount, when given, is cleared first. srcLen 0: 0. dst null
// or dstLen 0: count only. An invalid or cut sequence: without errCount a
// zero unit is stored (when writing), errno EILSEQ, result 0; with errCount
// it counts, subst takes its place and decoding resumes after the lead byte.
// With srcLen -1 returns after the NUL, counting it. A pair with room for one
// unit stores its high unit only. Returns the units produced, or 0 with errno
// ERANGE when dstLen units are produced and input remains. Never writes
// dst[dstLen] or beyond.
size_t Utf8snToU2n(ZOR_UTF16 *dst, size_t dstLen, const char *src, size_t srcLen, size_t *errCount,
                   ZOR_UTF16 subst);
size_t Utf8n_To_U16(ZOR_UTF16 *dst, size_t dstLen, const char *src, size_t srcLen, size_t *errCount,
                    ZOR_UTF16 subst);

// Decode the NUL-terminated src into dst of dstLen units. dst null: count
// only. dstLen 0: 0. Returns the units before the stored NUL; dstLen without
// a terminator when dstLen units come before the NUL; -1 with errno EILSEQ at
// the first invalid sequence (a NUL inside a sequence included), leaving what
// was written. A pair with room for one unit stores its high unit only. Never
// writes dst[dstLen] or beyond.
ptrdiff_t Utf8sToU2s(ZOR_UTF16 *dst, const char *src, size_t dstLen);
ptrdiff_t Utf8s_To_U16(ZOR_UTF16 *dst, const char *src, size_t dstLen);

// Widen a NUL-terminated byte text unit by unit (no check), at most max units
// including the NUL. Returns the index of the NUL, or max when none was copied.
size_t ascii7bitToU16(ZOR_UTF16 *dst, const char *src, size_t max);

// Checked conversions: the trailing arguments name the caller for the
// diagnostics (source file, line, function, destination array, its size
// constant).
// U2sToUtf8s with dst (dst null: the bytes needed). A result equal to size is
// reported as an array too short, with errno ENAMETOOLONG. Never -1.
size_t nlsui_U2sToUtf8s_checked(char *dst, const ZOR_UTF16 *src, size_t size, const char *file,
                                int line, const char *function, const char *arrayName,
                                const char *sizeName);
// Utf8sToU2s; -1 is reported as invalid UTF-8 (errno EILSEQ), a result
// equal to size as an array too short (errno ENAMETOOLONG).
ptrdiff_t nlsui_Utf8sToU2s_checked(ZOR_UTF16 *dst, const char *src, size_t size, const char *file,
                                   int line, const char *function, const char *arrayName,
                                   const char *sizeName);

// ---------------------------------------------------------------------------
// Converted command line and environment
// ---------------------------------------------------------------------------
// Results are null-terminated arrays of heap UTF-16 strings owned by the
// caller; free them with nlsui_freeenvironU.

// argv[0..argc-1] converted (a null argv[i] as ""). Null (reported, errno
// EILSEQ) when an argument is not valid UTF-8, null (reported, errno ENOMEM)
// when memory is short, null (errno EINVAL) for argc < 0 or a null argv.
ZOR_UTF16 **nlsui_alloc_wcsar(int argc, char **argv);

// The null-terminated envp converted; entries that are not valid UTF-8 are
// reported and left out. Null for a null envp, and (reported, errno ENOMEM)
// when memory is short.
ZOR_UTF16 **nlsui_alloc_env(char **envp);

// The process environment converted as nlsui_alloc_env; null when the process
// has none.
ZOR_UTF16 **nlsui_getenvironU();

// Frees every string and the array; returns 1, also for null.
int nlsui_freeenvironU(ZOR_UTF16 **array);

// ---------------------------------------------------------------------------
// Case functions on UTF-16 strings
// ---------------------------------------------------------------------------
// Units below 0x80 by the ASCII rule, others through tolowerU16/toupperU16;
// simple mappings only (no ß -> SS). The converting functions return their
// first argument.
ZOR_UTF16 *strtolowerU16(ZOR_UTF16 *s);
ZOR_UTF16 *strtoupperU16(ZOR_UTF16 *s);
ZOR_UTF16 *strntolowerU16(ZOR_UTF16 *s, size_t n);  // up to the NUL or n units
ZOR_UTF16 *strntoupperU16(ZOR_UTF16 *s, size_t n);
ZOR_UTF16 *strcpytolowerU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src);  // with the NUL
ZOR_UTF16 *strcpytoupperU16(ZOR_UTF16 *dst, const ZOR_UTF16 *src);
// Compare the lowercase mappings; the difference of the first differing
// mapped units (unsigned 16-bit), 0 when equal or a == b.
int strcasecmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b);
int strncasecmpU16(const ZOR_UTF16 *a, const ZOR_UTF16 *b, size_t n);

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------
// Errors are written as framed messages:
//   "--- Unicode interface [<file> line <n>] pid = <pid> time = <s>:"
//   text
//   "--- Unicode interface ------ End of message ------"
// through a replaceable trace function, each message (or dump line) in one
// call. Nothing is reported back to the caller except errno.

// Trace function: a byte text and its length (no terminator needed).
typedef void (*U16_TRACE_FUNC)(const char *text, size_t len);

// Named trace levels. Reports need a level above 0, bad format strings above
// 3, traces of file opens, environment tables and number bases above 15.
enum { U16_TRACE_NONE = 0, U16_TRACE_LOW = 1, U16_TRACE_MEDIUM = 4, U16_TRACE_HIGH = 16 };

// Process-wide level (initially 4) and trace function (initially
// u16_trace_to_stderr). Set them at start-up with u16_set_trace.
extern std::atomic<int> u16_trace_level;
extern std::atomic<U16_TRACE_FUNC> u16_trace_func;

// Writes text and a newline to stderr.
void u16_trace_to_stderr(const char *text, size_t len);

// Replaces the trace function; null keeps the current one.
void u16_set_trace_func(U16_TRACE_FUNC func);

// Sets the level and (when not null) the function, then reports
// "U16 trace level set to <name>" unless the old level was 4 or below and
// the new one is 0.
void u16_set_trace(U16_TRACE_FUNC func, int level);

// Stores up to 256 bytes of text as the command line; the next message
// shows it once ("Cmdline : ...").
void u16_set_cmdline(const char *text);

// One framed message (header, command line when not yet shown, text cut to
// a 1024-byte message; withEnd adds the end line). Written regardless of the
// level: callers test it.
void u16_traceMsg(const char *text, const char *file, int line, int withEnd);
void u16_endTraceMsg();

// Hexadecimal dumps, one trace-function call per line; n <= 0 writes nothing.
void u16_rawDump(const unsigned char *bytes, int n);  // 16 bytes a line
void u16_charDump(const ZOR_UTF16 *units, int n);     // 8 units a line

// An invalid UTF-8 sequence met by a reader: count (1..4), then the bytes.
struct U16_INVALID_SEQ {
  unsigned char count;     // number of bytes used in bytes[]
  unsigned char bytes[4];  // the sequence as read
};

// The record's bytes, "Characters previously read:", then the last up to 80
// units of [first, end).
void u16_rawAndCharDump(const U16_INVALID_SEQ *seq, const ZOR_UTF16 *first, const ZOR_UTF16 *end);
// Dump of up to 80 bytes of text.
void u16_rawStrDump(const char *text);
// When NLSUI_FILE_TRACE is set and not "0": reads (consumes) up to 80 bytes
// of f and dumps them.
void u16_rawFileDumpOpt(FILE *f);

// Reports (written at a level above 0):
// "<name> : malloc : Out of memory." to stderr and as a message; errno
// ENOMEM at every level.
void u16_malloc_error(const char *name, const char *file, int line);
// "Function <function> :\nArray <arrayName> length <sizeName> is too small."
void u16_array_short(const char *sizeName, const char *function, const char *arrayName,
                     const char *file, int line);
// "<function> encountered invalid UTF-8" with dumps of the bad sequence, the
// units before it (decoded again into dst when given, at most n) and src.
void u16_utf8conv_error(ZOR_UTF16 *dst, const char *src, size_t n, const char *file, int line,
                        const char *function);
// "Internal error".
void u16_internalErrorMsg(const char *file, int line);
// Above level 3: "Error in format string at or near '<unit>':\n<spec>".
// spec: the format from the start of the bad conversion.
void u16_unknownFormatStr(const ZOR_UTF16 *spec, int unit, const char *file, int line);
// "<function, 10 chars> \"<path>\" (fileno 0x<fd>)"; callers call it above
// level 15.
void u16_traceFopen(const char *path, int fd, const char *function, const char *file, int line);

// Reports an odd (unaligned) p once per nesting; always returns p.
const ZOR_UTF16 *dbgAlignCheckStringU16(const ZOR_UTF16 *p);

// Checks a raw pointer before it is used as ZOR_UTF16*. An even p (or null)
// is returned silently. An odd p is reported as a message ("ERROR: Casting
// an odd adress ...", with the file converted to UTF-8 and the line) and null
// is returned with errno EINVAL, unless ZORCASTRAW2UCCHK is "0", which lets p
// through after the report. Never ends the process.
void *nlsui_cast_raw2uc(void *p, const ZOR_UTF16 *file, int line);

// Forwarders with the diagnostics' arguments.
void nlsui_malloc_error(const char *name, const char *file, int line);
void nlsui_utf8conv_error(ZOR_UTF16 *dst, const char *src, size_t n, const char *file, int line,
                          const char *function);
void nlsui_array_short(const char *sizeName, const char *function, const char *arrayName,
                       const char *file, int line);
void nlsui_internalErrorMsg(const char *file, int line);
void nlsui_set_trace_func(U16_TRACE_FUNC func);
void nlsui_set_trace(U16_TRACE_FUNC func, int level);
// Passes the low bytes of the last 80 units of path to u16_traceFopen.
void nlsui_traceFopen(const ZOR_UTF16 *path, int fd, const char *function, const char *file,
                      int line);
