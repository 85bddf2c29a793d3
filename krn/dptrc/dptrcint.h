// Internals shared by the trace writer (dptrc*.cpp), the log lines
// (dplog.cpp) and the trace administration (ctrc*.cpp). Not for other
// modules, except tests, which use the clock and thread-id injection.
#pragma once

#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "krn/dptrc/dptrc.h"

// ---------------------------------------------------------------------------
// Component table and per-thread admin
// ---------------------------------------------------------------------------

// Per-thread admin, created zero-filled on first use and kept under the
// thread key; its destructor frees it at thread end.
struct CTRC_THR_ADM {
  FILE *own_fp;          // the thread's own trace file, or null
  int level;             // own level, used while per-thread levels are in force
  time_t last_sec;       // last once-a-second stamp; -1: use the process memory
  time_t last_fine_sec;  // last millisecond stamp, seconds; -1: process memory
  int last_fine_usec;    // ... and its microseconds
  time_t last_check;     // last file-size check; -1: process memory
};

// One row of the component table. A handle is the row's address cast to
// FILE*; rows 1 .. next_free_comp-1 are in use.
struct CTRC_ADM {
  ZOR_UC letter;          // upper-case letter; 0: row of a thread's own file
  int level;              // the component's level
  int indent;             // indentation in steps of two blanks, >= 0
  CTRC_HOOK hook;         // called with the effective level
  CTRC_THR_ADM *thr_adm;  // admin of the thread that created the row
};

enum { CTRC_MAX_COMP = 2000, DPTRC_LINE_SIZE = 8192, DPTRC_MAX_PATTERNS = 32 };

extern CTRC_ADM ctrcadm[CTRC_MAX_COMP];
extern int next_free_comp;
extern FILE *ctrc_fp;
extern int ct_no_new_comps;
extern int thr_spec_trace;

// Process-wide stamp and size-check memories (guarded by the trace lock).
extern time_t last_worldtime;
extern struct timeval last_timeval;
extern time_t last_check_time;

// Output method (see CTrcSetOutputMethod).
extern DPTRC_OUTPUT_FUNC output_func;
extern void *output_info;
extern FILE *output_stream;

extern const ZOR_UC *dptrc_error_tag;
extern const ZOR_UC *dptrc_warn_tag;

// The calling thread's admin, created on first use; null when the thread
// key or memory is missing (a note is then written to ctrc_fp).
CTRC_THR_ADM *CTrcIGetThrAdm(void);
// Frees the calling thread's admin.
void CTrcIFreeThrAdm(void);
// Frees an admin (the thread key's destructor) after clearing every row
// that still names it.
void CTrcIDropThrAdm(CTRC_THR_ADM *adm);
// Creates the trace lock if needed (idempotent, thread-safe).
void DpICreateLock(void);

// A handle translated under the trace lock.
struct DPTRC_HDL_INFO {
  FILE *fp;           // stream to write to (stderr for null)
  CTRC_ADM *row;      // the component row, or null for streams
  CTRC_THR_ADM *adm;  // the calling thread's admin for component rows
  ZOR_UC letter;      // row letter (0 for streams and own-file rows)
  int level;          // row level (0 for streams)
  int indent;         // row indent (0 for streams)
  bool valid;         // false: a pointer into the table that is no row in use
};
// Translates a handle; reports a pointer into the free rows on ctrc_fp.
DPTRC_HDL_INFO DpITransHdl(FILE *hdl);
// Row of a handle when it is a row in use, else null.
CTRC_ADM *CTrcIRow(FILE *hdl);

// Writer flags and encodings.
enum { DPTRC_F_TIME = 1, DPTRC_F_THR = 2, DPTRC_F_WARN = 4 };
enum { DPTRC_ENC_A7 = 1, DPTRC_ENC_UC = 2 };

void DpITrc(FILE *hdl, int enc, int flags, const ZOR_UC *fmt, va_list ap);
int DpITrcErr(FILE *hdl, int enc, int flags, const ZOR_UC *fmt, va_list ap);
int DpISysErr(FILE *hdl, int enc, int flags, const ZOR_UC *fmt, va_list ap);
// Time-stamp line for a translated handle with the writer's flags.
void DpITrcTime(const DPTRC_HDL_INFO &h, int flags);

// Writes one piece of output (to the output method or the stream).
void DpIOut(FILE *fp, const ZOR_UC *text, size_t len);
void DpIOutS(FILE *fp, const ZOR_UC *text);
// printf-style piece (through the output buffer with an output method).
void DpIOutF(FILE *fp, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
void DpIOutV(FILE *fp, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
// Flushes the stream unless an output method is installed.
void DpIFlush(FILE *fp);

// The saved location (see CTrcSaveLocation): 12 characters of the file
// name, then the line number.
extern ZOR_UC savloc[32];

// "[Thr <id>] " of the calling thread into buf (at least 40 characters).
void DpIThrPrefix(ZOR_UC *buf, size_t size);

// ---------------------------------------------------------------------------
// Injection points for tests: a replaceable clock, local-time conversion and
// thread id. Pass null to restore the defaults (time of day, continuous
// local time, the thread library's id). Call only while nothing traces.
// ---------------------------------------------------------------------------
typedef int (*DPTRC_NOW_FUNC)(struct timeval *tv);
typedef struct tm *(*DPTRC_LOCAL_FUNC)(const time_t *t, struct tm *tm);
typedef unsigned long (*DPTRC_THRID_FUNC)(void);
void DpISetClock(DPTRC_NOW_FUNC now, DPTRC_LOCAL_FUNC local);
// The steady clock in seconds of the file-size watch (null: the default).
typedef long (*DPTRC_STEADY_FUNC)(void);
void DpISetSteadyClock(DPTRC_STEADY_FUNC steady);
void DpISetThreadIdFunc(DPTRC_THRID_FUNC fn);

// Back to the state at load, for tests: stamp memories, saved location,
// patterns, hooks, levels, the component table and the default file (not
// closed), and the calling thread's admin. Call only while nothing traces.
void DpIResetForTest(void);
void CTrcIResetForTest(void);

// Thread id value meaning "no thread".
#define DPTRC_NO_THREAD 0xFFFFFFFFUL

// ---------------------------------------------------------------------------
// Trace lock, thread key and defaults over the thread library (dptrclock.cpp)
// ---------------------------------------------------------------------------
// Creates the recursive mutex "dptrace" once (thread-safe).
void DpICreateLockRaw(void);
// True once the trace lock exists.
bool DpILockExists(void);
// Library unload: gives back the trace lock's tag, a heap copy of its name
// (the lock lives as long as the library and stays usable without it). Not
// a static destructor: the process's exit would free the tag under a call
// still locking inside the library.
void DpIDropLockTag(void);
// Takes / releases the trace lock without the lock hooks.
void DpIRawLock(void);
void DpIRawUnlock(void);
// Holds the trace lock without the lock hooks for a scope: the writers' and
// the administration's own short spans, which the hooks must not see.
class DpIRawGuard {
 public:
  DpIRawGuard() { DpIRawLock(); }
  ~DpIRawGuard() { DpIRawUnlock(); }
  DpIRawGuard(const DpIRawGuard &) = delete;
  DpIRawGuard &operator=(const DpIRawGuard &) = delete;
};
// Puts the caller's errno back at the end of a scope: the writers promise
// callers that tracing never changes errno, whichever way they return.
class DpIKeepErrno {
 public:
  DpIKeepErrno() : e(errno) {}
  ~DpIKeepErrno() { errno = e; }
  DpIKeepErrno(const DpIKeepErrno &) = delete;
  DpIKeepErrno &operator=(const DpIKeepErrno &) = delete;
  const int e;  // the caller's errno
};
// The thread library's id of the calling thread.
unsigned long DpIThreadIdDefault(void);
// Continuous local time.
struct tm *DpILocalTimeDefault(const time_t *t, struct tm *tm);
// asctime text of tm into buf (>= 26 characters); null on failure.
char *DpIAsctime(const struct tm *tm, char *buf);
// The calling thread's admin under the thread key (created once with the
// admin's destructor); *key_ok false when the key cannot be had.
CTRC_THR_ADM *CTrcIGetAdmSlot(bool *key_ok);
int CTrcISetAdmSlot(CTRC_THR_ADM *adm);
// Library unload: frees the calling thread's admin and deletes the key.
// Admins of other threads still alive stay theirs (the unload no longer
// frees them); the next use makes the key anew.
void CTrcIKeyExit(void);

// ---------------------------------------------------------------------------
// Platform functions (dptrcpux.cpp; the Windows build brings its own)
// ---------------------------------------------------------------------------
// Time of day; 0 or -1.
int DpPNow(struct timeval *tv);
// The C library's text for errno e in buf; 0, 1 when the library has none,
// 2 when it has 256 characters or more or size is 0 (a text that does not
// fit otherwise is cut to size - 1 characters and its NUL).
int DpPErrnoText(int e, char *buf, size_t size);
// Size of the stream's file in bytes, -1 when unknown.
long DpPFileSize(FILE *fp);
// Rewinds the stream and truncates its file; 0 or -1.
int DpPTruncate(FILE *fp);
// Opens path with a C mode without touching the process umask; a file that
// did not exist is created with mode 0600. For writing, a link at path is
// not followed and an existing file is taken only when it is a regular file
// of the process's user (else EPERM); "w" truncates it after that check.
// Null on failure (errno set).
FILE *CTrcPOpen(const ZOR_UC *path, const ZOR_UC *mode);
// Keeps a trace stream from being inherited by child processes (Windows:
// the GUI launcher's child must not hold the trace file open); nothing on
// POSIX.
void CTrcPNoInherit(FILE *fp);
// Process id.
int DpPGetPid(void);
// The build platform's system id of the program header; its text (e.g.
// "Linux x86_64") goes into text of size characters, always terminated.
int CTrcPSystemId(ZOR_UC *text, size_t size);
