// The trace writer: every subsystem (the code-page layer aside) writes its
// diagnostics through these functions.
//
// A trace handle is a FILE pointer of one of three kinds:
//   - null:                   the line goes to stderr;
//   - a row of the component table handed out by CTrcNewComp or CTrcThrOpen
//     (see ctrc.h): a component handle with its own letter, level and indent;
//   - any other value:        an open C stream, written directly.
//
// The call-site idiom: test the level first, so that a disabled trace costs
// one relaxed load and one comparison and takes no lock; then write the
// entry under the trace lock. The DPTRC* macros at the end of this header
// are that idiom and the one way in for call sites:
//
//     DPTRC(2, tf, "NiConnect: hdl %d\n", hdl);
//     DPTRCERR(tf, "connect to %s failed", host);   // location saved first
//
// An entry of several writes holds a DpTrcEntry for its scope:
//
//     if (ct_level >= 2) {
//         DpTrcEntry entry;
//         DpTrc(tf, "first\n");
//         DpTrcNoThr(tf, "second\n");
//     }
//
// Outside text (peer names, paths, route strings, texts of other libraries)
// must only ever reach a writer as a "%s" argument, never as the format.
//
// Thread safety: every writer must run inside an entry (a DpTrcEntry, or
// DpLock ... DpUnlock); the lock is one recursive mutex ("dptrace") for the
// whole process that serialises all trace output and guards the writer's
// shared line buffer and memories. It works from library load on, before the
// thread library is started. tf, ct_level and EntLev are relaxed atomics
// (DpRelaxed): call sites read them without the lock.
//
// Hooks (output method, lock hooks, context hook, pattern hooks, file-size
// hook, component hooks of ctrc.h) run while the trace lock is held. A hook
// must not call a trace writer or wait for another thread that traces: the
// writer drops any line that a hook tries to write from inside the writer.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <type_traits>

#include "zortypes.h"

// Formats of system text are checked in the 8-bit width; the 16-bit width
// formats them with the UTF-16 engine.
#define DPTRC_PRINTF(f, a) ZOR_UC_PRINTF(f, a)
#if defined(__MINGW32__)
// The C++ run time of the Windows build formats with mingw's own printf
// (C99 conversions such as %zu), not the system library's.
#define DPTRC_PRINTF_A7(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define DPTRC_PRINTF_A7(f, a) __attribute__((format(printf, f, a)))
#else
#define DPTRC_PRINTF_A7(f, a)
#endif

// ---------------------------------------------------------------------------
// Process-wide settings.
// ---------------------------------------------------------------------------

// A setting that call sites read without the trace lock while another
// thread may change it (a trace switch from Java, the library load). Reads
// and writes are relaxed atomic operations: no data race, and the read is
// the same single load a plain variable costs. Nothing else is ordered by
// them; what a line needs beyond the setting is guarded by the trace lock.
template <typename T>
class DpRelaxed {
 public:
  constexpr DpRelaxed(T value) noexcept : value_(value) {}
  DpRelaxed(const DpRelaxed &) = delete;
  // A value copied across: a relaxed load and a relaxed store, so that a
  // record of such fields is reset by assigning a fresh one.
  DpRelaxed &operator=(const DpRelaxed &other) noexcept { return *this = static_cast<T>(other); }

  operator T() const noexcept { return value_.load(std::memory_order_relaxed); }
  DpRelaxed &operator=(T value) noexcept {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<T> value_;
};

// A variable holding a trace handle that other threads read without the
// lock: tf, and whatever a layer keeps the address of (an NI handle keeps
// the address of the trace handle its lines go to).
typedef DpRelaxed<FILE *> DPTRC_HDL_VAR;

// Default trace file that callers pass as handle; null writes to stderr.
// Set by the library load, the CPI-C trace switches and CTrcSetFpTf.
extern DPTRC_HDL_VAR tf;
// Level of the default trace file: 0 off, 1 errors and warnings, 2 flow of
// calls, 3 details. Read at every call site without the lock.
extern DpRelaxed<int> ct_level;
// Time-stamp resolution: 0 no stamps, 1 one date line a second (default),
// n > 1 at most n stamps a second with milliseconds.
extern DpRelaxed<int> ct_time_res;
// Level of the entry being written; a component handle writes an ordinary
// line only when its level is at least EntLev (default 2). Set through a
// DpTrcEntry with an entry level, which puts the previous value back.
extern DpRelaxed<int> EntLev;
// Non-zero: callers write log lines (default 3). Read without the lock.
extern DpRelaxed<int> ct_log_level;

// Trace levels.
enum { DPTRC_OFF = 0, DPTRC_ERR = 1, DPTRC_FLOW = 2, DPTRC_DETAIL = 3 };

// Results of the functions of this header and of ctrc.h that return a code.
// (The writers' int results carry no meaning.)
enum {
  DPTRC_OK = 0,       // done
  DPTRC_EFAIL = -1,   // refused: wrong handle or id, full table, not initialised, bad text
  DPTRC_EOPTION = 1,  // CTrcSetContextInfoHook: the option is not supported
};

// ---------------------------------------------------------------------------
// Trace lock
// ---------------------------------------------------------------------------

// Takes the trace lock (created on first use; recursive). Runs the begin
// hook of DpTrcSetCriticalSectionHook first. Keeps the caller's errno.
// Returns the thread library's THR_ERR_OK (krn/thr/thr.h), which callers
// ignore. Call sites hold a DpTrcEntry instead of pairing these by hand.
int DpLock(void);
// Releases the trace lock; runs the end hook first. Keeps errno. Returns
// THR_ERR_OK.
int DpUnlock(void);

// One trace entry: holds the trace lock (DpLock ... DpUnlock) for its scope.
// Given an entry level, it sets EntLev to that level once the lock is held
// and puts the previous value back (2 outside any entry) before the lock is
// released, so that a component handle writes the entry's ordinary lines
// from that level on and an entry nested in another keeps the outer level.
class DpTrcEntry {
 public:
  DpTrcEntry() noexcept { DpLock(); }
  explicit DpTrcEntry(int entry_level) noexcept : sets_level_(true) {
    DpLock();
    saved_level_ = EntLev;
    EntLev = entry_level;
  }
  ~DpTrcEntry() {
    if (sets_level_) EntLev = saved_level_;
    DpUnlock();
  }
  DpTrcEntry(const DpTrcEntry &) = delete;
  DpTrcEntry &operator=(const DpTrcEntry &) = delete;

 private:
  bool sets_level_ = false;
  int saved_level_ = DPTRC_FLOW;
};

// Stores the source location of the next error, warning or log line: the
// base name of file (after its last '/') padded or cut to 12 characters,
// then the line in decimal. Call under the trace lock. Returns the length
// written. Keeps errno.
int CTrcSaveLocation(const ZOR_UC *file, int line);

// ---------------------------------------------------------------------------
// Writers. Each takes a handle, a printf format and its arguments. The forms
// without NoTi write a time-stamp line first when the time has moved on,
// those without NoThr begin the line with "[Thr <id>] ". A7 forms take a
// 7-bit ASCII format; Var forms take a va_list. Lines longer than the
// 8192-character line buffer are cut and followed by
// "*** WARNING => data was truncated". Failures of the stream are ignored.
// Call under the trace lock.
// ---------------------------------------------------------------------------

// Ordinary lines. A format without '%' is written literally.
void DpTrc(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
void DpTrcNoThr(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
void DpTrcNoTi(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
void DpTrcNoTiNoThr(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
void DpTrcVar(FILE *hdl, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
void DpTrcNoThrVar(FILE *hdl, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
void DpTrcNoTiVar(FILE *hdl, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
void DpTrcNoTiNoThrVar(FILE *hdl, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
void DpTrcA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
void DpTrcNoThrA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
void DpTrcNoTiA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
void DpTrcNoTiNoThrA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
void DpTrcVarA7(FILE *hdl, const char *fmt, va_list ap) DPTRC_PRINTF_A7(2, 0);
void DpTrcA7Fmt(FILE *hdl, const char *fmt, va_list ap) DPTRC_PRINTF_A7(2, 0);
void DpTrcNoThrVarA7(FILE *hdl, const char *fmt, va_list ap) DPTRC_PRINTF_A7(2, 0);
void DpTrcNoTiVarA7(FILE *hdl, const char *fmt, va_list ap) DPTRC_PRINTF_A7(2, 0);
void DpTrcNoTiNoThrVarA7(FILE *hdl, const char *fmt, va_list ap) DPTRC_PRINTF_A7(2, 0);

// Error lines: "*** ERROR => <text> [<file>       <line>]". The location is
// the one last stored by CTrcSaveLocation. At most 1024 characters of the
// format are used; a final newline of the format is dropped. The int result
// carries no meaning.
int DpTrcErr(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcErrNoThr(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcErrVar(FILE *hdl, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
int DpTrcErrA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
int DpTrcErrNoThrA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);

// Warning lines: as error lines with "*** WARNING => ".
int DpTrcWarn(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWarnNoThr(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWarnVar(FILE *hdl, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
int DpTrcWarnNoThrVar(FILE *hdl, const ZOR_UC *fmt, va_list ap) DPTRC_PRINTF(2, 0);
int DpTrcWarnA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
int DpTrcWarnNoThrA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);

// System-error lines: "*** ERROR => <text> (<errno>: <errno text>) [<loc>]"
// with the errno the caller had when calling.
int DpSysErr(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
int DpSysErrNoThr(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
int DpSysErrA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);
int DpSysErrNoThrA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);

// A time-stamp line alone (when the time has moved on), with and without
// thread id. Keeps errno. Call under the trace lock.
void DpTrcTime(FILE *hdl);
void DpTrcTimeNoThr(FILE *hdl);

// Writes " (<errno>: <text>)" for the calling thread's errno, without
// newline; " (<n>) - illegal errno" when the C library has no text.
// Call under the trace lock.
void perrno(FILE *hdl);

// ---------------------------------------------------------------------------
// Handle queries
// ---------------------------------------------------------------------------

// The stream a handle writes to: stderr for null, the calling thread's own
// file or else the administration's default file for a component handle,
// the handle itself otherwise.
FILE *CTrcFp(FILE *hdl);
// The component's level for a component handle, 3 for any other handle.
int CTrcCompLev(FILE *hdl);
// Stream, component letter and level of a handle (letter and level 0 for
// handles that are no component handles). Any out pointer may be null.
void CTrcTransHdl(FILE *hdl, FILE **fp, ZOR_UC *letter, int *level);

// ---------------------------------------------------------------------------
// Hooks. All run under the trace lock (see the note at the top). The
// library itself installs none of them.
// ---------------------------------------------------------------------------

// Output method: receives every piece of output (text, length, info) in
// place of a stream; the stream used for flushing becomes stderr.
typedef void (*DPTRC_OUTPUT_FUNC)(const ZOR_UC *text, int len, void *info);
// Installs (or with null removes) the output method; DPTRC_OK.
int CTrcSetOutputMethod(DPTRC_OUTPUT_FUNC func, void *info);
DPTRC_OUTPUT_FUNC CTrcGetOutputFunc(void);

// Hooks around the trace lock: begin gets the name "DpTrcLock" before the
// lock is taken, end runs before it is released. Either may be null.
typedef void (*DPTRC_CS_BEGIN_CB)(const char *name);
typedef void (*DPTRC_CS_END_CB)(void);
void DpTrcSetCriticalSectionHook(DPTRC_CS_BEGIN_CB begin, DPTRC_CS_END_CB end);
// 1 while a DpLock ... DpUnlock entry is open, 0 outside.
int DpTrcGetRecursionCount(void);

// Context hook of error and warning lines: called with (1, area, &len) where
// area holds 512 characters and len 511 on entry; returns 0 and sets len to
// the length of its context text, or non-zero on failure.
typedef int (*DPTRC_CONTEXTINFO_FUNC)(int option, ZOR_UC *area, int *len);
// Option 0 installs the hook (the hook receives no context: the context
// value is accepted and not used) and returns DPTRC_OK; any other option
// writes a note to the default trace file and returns DPTRC_EOPTION.
int CTrcSetContextInfoHook(DPTRC_CONTEXTINFO_FUNC func, void *context, int option);

// Patterns searched in every ordinary and error line ('?' one character,
// '*' any run, '\' quotes). A match writes a note and calls the hook.
typedef void (*DPTRC_PATTERN_HOOK)(FILE *hdl, const ZOR_UC *pattern);
// Stores a copy of text (owned by the table); DPTRC_OK, or DPTRC_EFAIL when
// all 32 entries are in use or text is null.
int DpTrcAddPattern(const ZOR_UC *text, DPTRC_PATTERN_HOOK hook);
// Removes every entry equal to text (see the source for neighbours);
// DPTRC_OK.
int DpTrcRmPattern(const ZOR_UC *text);
// Removes all patterns; DPTRC_OK.
int DpTrcRmAllPattern(void);
// Stores up to count pattern texts in array and returns the number of
// patterns. The texts are copies of the calling thread's, valid until its
// next call of DpTrcGetPatterns whatever the table does meanwhile;
// DPTRC_EFAIL when no memory is left for them.
int DpTrcGetPatterns(const ZOR_UC **array, int count);
// The matcher: 1 when pattern matches text from its first character. With
// prefix non-zero the pattern's end is a match, else the text must end too;
// with upcase non-zero both are compared in upper case.
int DpTrcPatternMatch(const ZOR_UC *text, const ZOR_UC *pattern, int prefix, int upcase);
// 1 when pattern matches anywhere in text (the pattern search of lines).
int DpTrcStringMatch(const ZOR_UC *text, const ZOR_UC *pattern);

// File-size watch: after an ordinary line, at most every 10 seconds, the
// trace file's size is compared with the limit; past it a note is written
// and the hook called with (handle, size).
typedef void (*DPTRC_FILESIZE_HOOK)(FILE *hdl, long size);
// Sets the limit (0 for a negative size, which switches the watch off);
// DPTRC_OK.
int DpTrcSetFileSizeHook(long size, DPTRC_FILESIZE_HOOK hook);
// Removes the hook, limit -1; DPTRC_OK.
int DpTrcRmFileSizeHook(void);
long DpTrcGetFileSize(void);

// ---------------------------------------------------------------------------
// Log lines: "***LOG <id>=> <text> [<location>]" in the trace, and records
// for a system log that an embedding program may attach with CTrcHookRslg.
// The location is the one stored by CTrcSaveLocation. Call under the trace
// lock.
// ---------------------------------------------------------------------------

// A log line to a handle; the text is not cut.
void DpELogErr(FILE *hdl, const ZOR_UC *id, const ZOR_UC *fmt, ...) DPTRC_PRINTF(3, 4);
// Log lines to tf: the text is cut to 99 characters and runs of blanks are
// squeezed to one. DpELogFun writes "<text1>, <text2> (<text>)".
void DpELogFun(const ZOR_UC *id, const ZOR_UC *text1, const ZOR_UC *text2, const ZOR_UC *fmt, ...)
    DPTRC_PRINTF(4, 5);
void DpELog(const ZOR_UC *id, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);

// The same events as system-log records; nothing without installed hooks.
void DpSLogErr(FILE *hdl, const ZOR_UC *id, const ZOR_UC *fmt, ...) DPTRC_PRINTF(3, 4);
void DpSLogFun(const ZOR_UC *id, const ZOR_UC *text1, const ZOR_UC *text2, const ZOR_UC *fmt, ...)
    DPTRC_PRINTF(4, 5);
void DpSLog(const ZOR_UC *id, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);

// System-log hooks: a call with one parameter, the record writer (record
// type 32, 108 or 109, message id, record) and a fixed-field copy (field,
// text, width: copies text and pads the field with blanks).
typedef long (*DPTRC_RSLG_1PARAM)(const ZOR_UC *text, long value);
typedef void (*DPTRC_RSLG_WRITE)(int type, const ZOR_UC *id, const ZOR_UC *record);
typedef void (*DPTRC_RSLG_STRFCPY)(ZOR_UC *field, const ZOR_UC *text, int width);
// Installs the three hooks; null removes them.
void CTrcHookRslg(DPTRC_RSLG_1PARAM param1, DPTRC_RSLG_WRITE write, DPTRC_RSLG_STRFCPY strfcpy);
// The one-parameter hook's result, or 0 when it is not installed.
long CTrcRslgw1param(const ZOR_UC *text, long value);

// Format their arguments into a local area and write nothing.
void RstrTrc(FILE *hdl, const ZOR_UC *fmt, ...) DPTRC_PRINTF(2, 3);
void RstrTrcA7(FILE *hdl, const char *fmt, ...) DPTRC_PRINTF_A7(2, 3);

// ---------------------------------------------------------------------------
// Call-site macros: the idiom in one statement, and the one way in for a
// single line. "cond" is the caller's level test, e.g. ct_level >= 2 or its
// own component level. The arguments are evaluated only when cond holds.
// ---------------------------------------------------------------------------

// The formatting engine of the 16-bit width reads every %s as system text
// and the compiler checks none of its formats: a narrow text among the
// arguments of a trace line stops the build there (convert it first, e.g.
// with A7sToUcsVola or SysToUc). Nothing is evaluated.
#if ZOR_UC_WIDTH == 16
template <class A>
inline constexpr bool kDpTrcNarrowArg =
    std::is_same_v<std::decay_t<A>, char *> || std::is_same_v<std::decay_t<A>, const char *> ||
    std::is_same_v<std::decay_t<A>, std::string>;
template <class... A>
std::bool_constant<!(kDpTrcNarrowArg<A> || ...)> DpTrcUcArgs(const A &...);
template <bool kOk>
struct DpTrcUcArgsOk {
  static_assert(kOk, "narrow text passed to a system-text format");
};
#define DPTRC_UC_ARGS(...) \
  static_cast<void>(sizeof(DpTrcUcArgsOk<decltype(DpTrcUcArgs(__VA_ARGS__))::value>))
#else
#define DPTRC_UC_ARGS(...) static_cast<void>(0)
#endif

// Ordinary line to hdl when cond holds.
#define DPTRC_IF(cond, hdl, ...)  \
  do {                            \
    if (cond) {                   \
      DPTRC_UC_ARGS(__VA_ARGS__); \
      DpTrcEntry dptrc_entry_;    \
      DpTrc((hdl), __VA_ARGS__);  \
    }                             \
  } while (0)

// Ordinary line to hdl when cond holds, written with EntLev at lev (a
// component handle writes it when its own level is at least lev).
#define DPTRC_LEV_IF(cond, lev, hdl, ...) \
  do {                                    \
    if (cond) {                           \
      DPTRC_UC_ARGS(__VA_ARGS__);         \
      DpTrcEntry dptrc_entry_(lev);       \
      DpTrc((hdl), __VA_ARGS__);          \
    }                                     \
  } while (0)

// A located line (writer DpTrcErr, DpTrcWarn or DpSysErr) when cond holds,
// at the location file and line (for helpers that report their caller's).
#define DPTRC_LOC_AT(cond, file, line, writer, hdl, ...) \
  do {                                                   \
    if (cond) {                                          \
      DPTRC_UC_ARGS(__VA_ARGS__);                        \
      DpTrcEntry dptrc_entry_;                           \
      CTrcSaveLocation((file), (line));                  \
      writer((hdl), __VA_ARGS__);                        \
    }                                                    \
  } while (0)

// A located line at the call site when cond holds.
#define DPTRC_LOC_IF(cond, writer, hdl, ...) \
  DPTRC_LOC_AT(cond, cU(__FILE__), __LINE__, writer, hdl, __VA_ARGS__)

// Ordinary line to hdl when ct_level >= lev.
#define DPTRC(lev, hdl, ...) DPTRC_IF(ct_level >= (lev), hdl, __VA_ARGS__)
// Error, warning and system-error lines to hdl when ct_level >= 1.
#define DPTRCERR(hdl, ...) DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, hdl, __VA_ARGS__)
#define DPTRCWARN(hdl, ...) DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcWarn, hdl, __VA_ARGS__)
#define DPSYSERR(hdl, ...) DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpSysErr, hdl, __VA_ARGS__)
// The same, located in the named module mod (a system-character text)
// instead of the source file: for components whose trace readers know
// their sources by module name.
#define DPTRCERR_IN(mod, hdl, ...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, mod, __LINE__, DpTrcErr, hdl, __VA_ARGS__)
#define DPTRCWARN_IN(mod, hdl, ...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, mod, __LINE__, DpTrcWarn, hdl, __VA_ARGS__)
#define DPSYSERR_IN(mod, hdl, ...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, mod, __LINE__, DpSysErr, hdl, __VA_ARGS__)

// A log event (trace line when ct_level and ct_log_level are set, system-log
// record when ct_log_level is set) at the caller's location. The arguments
// may be evaluated twice: pass no expressions with side effects.
#define DPLOG(id, ...)                        \
  do {                                        \
    DpTrcEntry dptrc_entry_;                  \
    CTrcSaveLocation(cU(__FILE__), __LINE__); \
    if (ct_level && ct_log_level) {           \
      DpTrcEntry dptrc_line_;                 \
      DpELog((id), __VA_ARGS__);              \
    }                                         \
    if (ct_log_level) {                       \
      DpTrcEntry dptrc_record_;               \
      DpSLog((id), __VA_ARGS__);              \
    }                                         \
  } while (0)

#include "krn/dptrc/ctrc.h"
