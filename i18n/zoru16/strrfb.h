// Bounded string, memory and formatting functions on 8-bit characters.
//
// Every function takes the size of its destination (in bytes, room for the
// terminating NUL included) and reports, instead of overrunning it, when the
// result does not fit. The whole system copies text through these functions
// instead of the unbounded C library calls.
//
// Common rules:
// - Results: 0 on success, 34 (ERANGE) when the result does not fit.
// - A destination emptied by a failed string call holds NUL in its first
//   byte; one emptied by a failed memory call holds zero bytes only.
// - No function allocates memory or touches the per-thread error
//   information; the result is the only report.
// - Null pointers are outside the contract.
// - All functions are thread-safe as far as the buffers they are given are
//   not shared (strtok_rRFB keeps its state in the caller's cursor).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "zortypes.h"

// The C library's ERANGE on every platform this system is built for.
#define ZOR_STR_ERANGE 34

// Copy src with its NUL into dst of size bytes.
// Returns 0 (also for size 0, where nothing is written), or 34 when src does
// not fit: dst then reads as the empty string (its first byte is NUL).
int strcpy_sRFB(char *dst, size_t size, const char *src);

// Append src behind the text in dst (size bytes).
// Returns 0; 34 with dst unchanged when dst holds no NUL within its size
// (size 0 included); 34 with dst emptied when the joined text does not fit.
int strcat_sRFB(char *dst, size_t size, const char *src);

// Copy at most n characters of src and always terminate, cutting silently.
// Copies min(n, size - 1, strlen(src)) characters and a NUL; nothing is
// written for size 0; the rest of dst is not padded. Always returns 0.
int strncpy_sRFB(char *dst, size_t size, const char *src, size_t n);

// Append at most n characters of src behind the text in dst (size bytes).
// Returns 0; 34 with dst unchanged when dst holds no NUL within its size;
// 34 with dst emptied when the appended part (min(n, strlen(src))) does not
// fit behind the text.
int strncat_sRFB(char *dst, size_t size, const char *src, size_t n);

// Copy n bytes into dst of size bytes (memmove_sRFB: the ranges may overlap).
// Returns 0 when n <= size (n 0 copies nothing); otherwise zeroes all size
// bytes of dst and returns 34.
int memcpy_sRFB(void *dst, size_t size, const void *src, size_t n);
int memmove_sRFB(void *dst, size_t size, const void *src, size_t n);

// Length of s: the index of its first NUL among the first max bytes, or max
// when there is none (0 for max 0). Reads no byte at or beyond s + max.
size_t strnlenRFB(const char *s, size_t max);

// Reentrant tokeniser. s starts a new text, null continues at *cursor.
// Returns the next token (its delimiter overwritten with NUL) or null at the
// end, where *cursor becomes null; a call with s and *cursor both null sets
// errno to 22 (EINVAL) and returns null.
char *strtok_rRFB(char *s, const char *delims, char **cursor);

// Bounded printf formatting (the C library's printf format language).
// Returns the length written (without NUL) when the whole text fits; -1 for
// size 0 (nothing written), for a cut text and for a formatting failure: dst
// then holds the text cut to size - 1 characters and a NUL in its last byte.
int sprintf_sRFB(char *dst, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsprintf_sRFB(char *dst, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Bounded printf formatting that reports a cut by returning size.
// Returns the length written when the text fits; 0 for size 0 (nothing
// written); size when the text was cut or formatting failed (NUL in the last
// byte of dst).
int snprintf_sRFB(char *dst, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf_sRFB(char *dst, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Copies for callers that want overlapping ranges caught (U: system
// characters, R: raw bytes; both count bytes here). Copy n bytes and return
// dst. When [src, src + n) and [dst, dst + n) overlap, the copy is done as a
// move (so the result is always the source's content) and the overlap is
// reported through the string error hook, with the caller's file and line:
// every overlap when the environment variable ZORMEMCPYCHK is "0", else the
// first of the process (the one that would stop it). They never stop the
// process.
void *memcpyUChk(void *dst, const void *src, size_t n, const char *file, int line);
void *memcpyRChk(void *dst, const void *src, size_t n, const char *file, int line);

// Number of overlaps the two checked copies met so far (all of them, not only
// the reported one). Statistics: read without a lock.
unsigned long memcpyChkOverlapCount();

// The C library's mblen(s, n).
int mblenU(const char *s, size_t n);

// Sink for the few error lines of the string and character functions (the
// copy-overlap report, the scratch-ring fall-back). The default writes the
// line to stderr. The trace writer installs its own at start-up; null
// restores the default. The hook receives one NUL-terminated line ending in
// "\n"; it must not call back into the checked copies. Setting the hook is
// not synchronised against concurrent reports: set it once at start-up.
typedef void (*StrErrHook)(const char *line);
void StrErrHookSet(StrErrHook hook);

// Writes one error line through the installed hook (used by this module's
// own files; exposed so that the hook can be tested).
void StrErrReport(const char *line);
