// Small functions of the ICM link: bounded copies, wildcard matching, names,
// UUID text, time, file helpers, files named from a template with a running
// index, a hexadecimal dump into the trace, and memory-pipe error texts.
//
// Functions with a U suffix work on system text (ZOR_UC); their twins without
// it on 8-bit bytes (the same type in the 8-bit build). Paths are system
// text. Trace and error lines go to the default trace file tf. All functions
// may run on any thread; heap results belong to the caller (free()).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "zortypes.h"

// ---------------------------------------------------------------- strings

// Copy at most n - 1 characters of src and terminate within the n places;
// n 0 leaves dst untouched. Return dst.
char *Icmstrncpy(char *dst, const char *src, size_t n);
ZOR_UC *IcmstrncpyU(ZOR_UC *dst, const ZOR_UC *src, size_t n);

// First place of needle in haystack comparing lower-case forms; an empty
// needle gives haystack, no match null.
const ZOR_UC *IcmstristrU(const ZOR_UC *haystack, const ZOR_UC *needle);

// Orders 7-bit texts by length first (the longer is greater), equal lengths
// byte by byte as unsigned values: 1, -1 or 0.
int strcmplexA7(const char *a, const char *b);

// Heap copies: 7-bit text as system text, system text as 7-bit text ("#"
// for what does not fit). Null when memory is short (or for a null text).
ZOR_UC *strdupA7sToUcs(const char *text);
char *strdupUcsToA7s(const ZOR_UC *text);

// Wildcard match of the whole string: '*' any run (none included), '?' one
// character, '\' makes the next pattern character literal (a final '\'
// matches nothing); everything else, '[' included, matches itself (after
// toupper on both sides when ignore_case is set). prefix set: the string may
// go on after the pattern's end. 1 on a match, else 0 (also for null
// arguments). Cost: at most string length x pattern length steps.
int IcmPatternMatch(const char *string, const char *pattern, int prefix, int ignore_case);
int IcmPatternMatchU(const ZOR_UC *string, const ZOR_UC *pattern, int prefix, int ignore_case);

// 1 when a part of the string matches the pattern (exact comparison): a
// pattern beginning with '*' or '?' is tied to the string's start, any other
// may begin at any place; the string may go on after the pattern's end. An
// empty pattern never matches.
int IcmStringMatch(const char *string, const char *pattern);
int IcmStringMatchU(const ZOR_UC *string, const ZOR_UC *pattern);

// ------------------------------------------------ names, time and process

// The part after the last '/', or the whole path.
const ZOR_UC *IcmBasename(const ZOR_UC *path);
// Heap copy of the path up to and including its last '/' (without one: its
// last '\'), "." when it has neither; null when memory is short (traced).
ZOR_UC *IcmDirname(const ZOR_UC *path);
// Follows symbolic links from path (a relative target counts from its
// link's folder; at most ICM_MAX_LINKS links) and copies the base name of
// the final name into buffer (emptied when it does not fit). Returns buffer.
enum { ICM_MAX_LINKS = 40 };
ZOR_UC *IcmGetRealFilename(const ZOR_UC *path, ZOR_UC *buffer, size_t size);

// Text of a 16-byte UUID (a 32-bit and two 16-bit values in the machine's
// order, then eight bytes) as "%08X-%04X-%04X-%02X%02X-%02X...": into buffer
// when size is at least 48, else the constant text "?" (nothing written).
const ZOR_UC *IcmGetPrintableUUID(const unsigned char uuid[16], ZOR_UC *buffer, size_t size);

// Fills *tm with the continuous local time of now and returns the time-zone
// offset of now in minutes with the sign inverted (-offset / 60).
int IcmGetTZOffset(struct tm *tm);
int IcmGetPid(void);
// Nothing for 0 or less; else sleeps in steps of a second until more than
// seconds seconds have passed.
void IcmSleepAfterFork(int seconds);
// Suppression of repeated log lines for conditions 0 to 11: 1 (log now)
// when the condition's slot is 0 or its time + interval lies before now,
// then now is stored; 0 (suppress) otherwise. Any other index: 1, nothing
// stored. Updates race harmlessly (a lost update changes one log line).
enum { ICM_SYSLOG_CONDITIONS = 12 };
int IcmCheckSysLogCondition(int index, int interval_seconds);

// ------------------------------------------------------------------ files

// 1 when the path exists (access F_OK), else 0.
int IcmFileExists(const ZOR_UC *path);
// ICM_EINVAL when from is not writable (access W_OK); else removes to (its
// failure ignored) and renames: ICM_OK or ICM_EINTERN.
int IcmRenameFile(const ZOR_UC *from, const ZOR_UC *to);
// Copies from to to: ICM_OK; ICM_EINTERN when from cannot be opened or
// read; ICM_EINVAL when to cannot be opened, written or closed.
[[nodiscard]] int IcmFileCopy(const ZOR_UC *from, const ZOR_UC *to);
// Rewinds the stream and truncates its file to 0 bytes: ICM_OK or
// ICM_EINTERN.
int IcmTruncFile(FILE *stream);

// Opens the file of a series named from a template: codes %y (year), %m,
// %d, %h (hour), %t (minute), %s (second) of the local time of `time`, %%
// a '%'. Writing starts the next file name_<n+1> after the newest existing
// one (name_1 after the bare name); append continues the newest. With open
// 0 only the name is built into path. With trace_file the file is opened as
// a trace file (CTrcInit). *size gets the appended file's size (else 0).
// ICM_OK; ICM_EINTERN the folder or file could not be opened; ICM_EINVAL the
// template does not fit path_size or no folder name; ICM_ENOMEM the
// expanded name does not fit.
int IcmOpenTemplFile(const ZOR_UC *templ, time_t time, FILE **stream, ZOR_UC *path,
                     size_t path_size, int open, int append, int trace_file, long *size);
// The expansion step alone (for tests and fuzzing): ICM_OK, ICM_EINVAL or
// ICM_ENOMEM as above.
int IcmExpandTemplate(const ZOR_UC *templ, time_t time, ZOR_UC *path, size_t path_size);

// Dump of length bytes at data to tf under one trace entry, whatever the
// trace level: a head with title, then 16 bytes a row (address, offset, hex,
// characters). `first` is not read.
void IcmBinDump(int first, const ZOR_UC *title, const void *data, int length);

// Constant text of a memory-pipe return code ("unknown MPI error" for any
// code outside 0 to 17).
const ZOR_UC *IcmMpiGetErrorText(int code);
