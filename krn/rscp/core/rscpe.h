// Converter error records and reports. The code-page layer keeps its own
// error information, apart from the kernel's: every failing function records
// its error with rscpe__error in the calling thread's record (a chain of up
// to five entries), and reads or prints it with the functions below.
//
// A code the caller did not expect (no bit in common with the expected mask)
// is reported as fatal: the boxed report goes to stderr (for the first 19 such
// errors of the process), the syslog print runs, rscpe_abortcnt counts it and
// the message-exit hook receives it; then the code is returned like any
// other, because this layer runs inside a Java process that it must never
// end.
//
// Thread safety: the record and the append flag belong to the calling
// thread (they live in its converter memory, rscpmc.h). The counters are
// atomic; the options, trace functions and files are process-wide settings
// for start-up; the results of the what-string and code-text functions are
// per thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "krn/rscp/core/rscp.h"

// ----------------------------------------------------------------- layout

constexpr int RSCPE_MAX_ENTRIES = 5;
constexpr int RSCPE_PARAM_LEN = 64;
constexpr int RSCPE_TEXT_LEN = 68;

// One entry of a chain. Character fields are fixed width, blank padded and
// never terminated.
struct rscpErrEntry_t {
  ZOR_UC source;                // letter of the error source ("C", "F", ...)
  int32_t rc;                   // converter return code
  ZOR_UC module[8];             // module name from the caller's what-string
  int location;                 // the caller's number of the place
  int line;                     // source line
  ZOR_UC msgArea[20];           // message area: "TS"
  ZOR_UC msgNo[3];              // message number of the code ("012"), blanks if none
  ZOR_UC key[3];                // three-character key ("F33")
  ZOR_UC p1[RSCPE_PARAM_LEN];   // first parameter
  uint8_t p1Len;                // its length, at most 64
  ZOR_UC p2[RSCPE_PARAM_LEN];   // second parameter
  uint8_t p2Len;                // its length, at most 64
  ZOR_UC text[RSCPE_TEXT_LEN];  // error text
  uint8_t printed;              // 1 once the syslog print handled the entry
  int64_t seqNo;                // rscpe_callcnt when the entry was written
};

// The thread's error record.
struct rscpErr_t {
  int16_t count;  // entries of the current chain (counts past 5)
  rscpErrEntry_t entry[RSCPE_MAX_ENTRIES];
  int sysErrno;          // errno of the first error after a clear
  ZOR_UC reserved[12];   // kept blank
  int rtabCode;          // table-access code (source "T")
  int ntabCode;          // name-table code (source "N")
  int rsqlCode;          // general-table code (source "S")
  int sqlCode;           // SQL code (source "Q")
  ZOR_UC sqlMsg[68];     // SQL message
  ZOR_RAW rtabBytes[2];  // two bytes of the table-access error
  ZOR_UC tabName[30];    // table name
  ZOR_UC dbKey[30];      // database key
  ZOR_UC fsText[72];     // file-system text (source "F")
  ZOR_UC initFunc[30];   // who started the cache impromptu, else blank
};

static_assert(sizeof(ZOR_UC) != 1 || sizeof(rscpErrEntry_t) == 264, "entry layout");
static_assert(sizeof(ZOR_UC) != 1 || sizeof(rscpErr_t) == 1592, "record layout");

// ----------------------------------------------------- process-wide state

extern std::atomic<int64_t> rscpe_callcnt;   // recordings so far; sequence numbers
extern std::atomic<int64_t> rscpe_abortcnt;  // fatal (unexpected) errors so far

// Report style: 1 boxed (default), 2 short.
constexpr int RSCPE_STYLE_BOXED = 1;
constexpr int RSCPE_STYLE_SHORT = 2;

// ------------------------------------------------------------- recording

// Records an error in the calling thread's record and returns rc.
// source: letter of the error source; expected: mask of the codes the caller
// handles (RSCP_EXPECT_ALL; 0 makes every code fatal, see the head of this
// file); what: the caller's what-string ("@(#) $Id: //path/module.c#4 $ ...",
// "?modul?" recorded for null); location, line: the place; text: the error
// text ("?text?" for null); key: three characters; p1/l1, p2/l2: two
// parameters, -1 meaning NUL-terminated, cut to 64 characters.
int rscpe__error(int rc, ZOR_UC source, int expected, const ZOR_UC *what, int location, int line,
                 const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1, int l1, const ZOR_UC *p2,
                 int l2);

// A converter record (source "C", every code expected) at a source line of
// the module whose what-string is `what`; two NUL-terminated parameters.
inline int rscpecl__error_at_line(const ZOR_UC *what, int rc, int line, const ZOR_UC *text,
                                  const ZOR_UC *key, const ZOR_UC *p1, const ZOR_UC *p2 = nullptr) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, what, 0, line, text, key, p1, -1, p2, -1);
}

// The next recording extends the chain instead of starting a new one.
void rscpeas__append_source();

// Entries of lower layers; each extends the chain like an append and sets
// the append flag so that the caller's rscpe__error follows it.
// File system (source "F"): errno value and text (len < 1: NUL-terminated).
void rscpeff__err_from_filesystem(int err, const ZOR_UC *text, int len);
// SQL (source "Q"): code and message (len 0: blanks; TAB, LF, CR become blanks).
void rscpefq__err_from_sql(int sqlcode, const ZOR_UC *msg, int len);
void rscpefs__err_from_rsql(int code);  // source "S"
void rscpefn__err_from_ntab(int code);  // source "N"
// Table access (source "T"): code, two bytes, table name, database key.
void rscpeft__err_from_rtab(int code, int b1, int b2, const ZOR_UC *table, const ZOR_UC *dbkey);

// Clears the calling thread's record / a given record.
void rscpce_clear_error();
void rscpcei_clear_error_info(rscpErr_t *rec);
// Copies a saved record over the calling thread's record.
void rscproe__remember_old_error(const rscpErr_t *saved);

// --------------------------------------------------------------- reading

// The calling thread's record, valid until the thread ends. Never null.
rscpErr_t *rscple_last_error();

// Codes of the first and the last entry (the last is index count-1, at most
// the fifth); RSCPEINVAL for a null record.
int rscpeStartingErrorCode(const rscpErr_t *rec);
int rscpeFinalErrorCode(const rscpErr_t *rec);
// Copies of the last entry without trailing blanks, cut to size; the count
// copied (no terminator). A null record gives 0 and 0 lengths.
int rscpeFinalErrorText(const rscpErr_t *rec, ZOR_UC *buf, int size);
int rscpeFinalErrorTextU8(const rscpErr_t *rec, char *buf, int size);  // "#" outside ASCII
int rscpeFinalErrorParams(const rscpErr_t *rec, ZOR_UC *b1, int *l1, int s1, ZOR_UC *b2, int *l2,
                          int s2);  // returns l1 + l2
int rscpeFinalErrorProc(const rscpErr_t *rec, ZOR_UC *buf, int size, int *location);
int rscpeFinalSqlCode(const rscpErr_t *rec);
int rscpeFinalSqlMsg(const rscpErr_t *rec, ZOR_UC *buf, int size);

// "%s&%d&%ld&%.*s&" of name, first table byte, rc and table name; and
// "%5ld" of rc. Texts in a buffer of the calling thread (valid until its
// next call of the same, and after the thread ended until a later thread's;
// "" without room for them); return the length.
int rscprti__rtab_info(long rc, const ZOR_UC *name, const ZOR_UC **text, int *len);
int rscpr2s__returncode_to_string(long rc, const ZOR_UC **text, int *len);

// -------------------------------------------------------------- printing

// The full report of rec in the current style, one line at a time.
void rscpep4_err_print4(const rscpErr_t *rec, rscpLineFunc line, void *user);
void rscpep2_err_print2(const rscpErr_t *rec, rscpLineProc line);
// A line of one blank, then the report to file ("%*.*s\n"), flushed.
void rscpep1_err_print1(const rscpErr_t *rec, FILE *file);
// The short list: text, parameters and place of each entry.
void rscpep4s_err_print4_short(const rscpErr_t *rec, rscpLineFunc line, void *user);
void rscpep2s_err_print2_short(const rscpErr_t *rec, rscpLineProc line);
// Syslog print of every entry of rec not yet printed (through the syslog
// hooks of rscph.h); marks them printed.
void rscpep3_err_print3(rscpErr_t *rec);
// Adapter of a rscpLineProc (passed as user) to a rscpLineFunc.
void rscpep2_line_using_proc_wrapper(const ZOR_UC *line, int len, void *proc);

// ------------------------------------------------------------- options

void rscpsps__set_pri_style(int style);  // RSCPE_STYLE_SHORT for 2, else boxed
int rscpgps__get_pri_style();
void rscpspwn__set_pri_w_no(int value);  // print sequence numbers: on only for 1
int rscpgpwn__get_pri_w_no();
void rscpspwm__set_pri_w_me(int value);  // source heading also for "C": on for non-zero
int rscpgpwm__get_pri_w_me();
// Level <= 0 both flags off, 1 the first, >= 2 both; returns the previous level.
int rscpsv__set_verbose(int level);    // h_rscp_some_stderr, h_rscp_verbose_stderr
int rscpsv__set_err_trace(int level);  // h_rscp_each_err_stderr, h_rscp_each_err_trace
extern std::atomic<int> h_rscp_some_stderr;
extern std::atomic<int> h_rscp_verbose_stderr;

// Trace functions: number 1 or 2, any other number is 3. Set returns the
// previous one (null restores nothing: a null function traces nowhere).
rscpTraceFunc rscpst_set_trace(rscpTraceFunc f, int number);
rscpTraceFunc rscpgt_get_trace(int number);
// Write through trace function 1, 2 or 3.
void rscptf1(const ZOR_UC *line, int len);
void rscptf2(const ZOR_UC *line, int len);
void rscptf3(const ZOR_UC *line, int len);

typedef void (*rscpStackTraceFunc)(FILE *file);
rscpStackTraceFunc rscpsst_set_stack_trace(rscpStackTraceFunc f);
FILE *rscpstf_set_trace_file(FILE *file);  // returns the previous, stderr when none
FILE *rscpgtf_get_trace_file();            // as set; null by default
void rscpsrts_rstr_to_stderr(int flag);
int rscpgrts_rstr_to_stderr();

// The built-in trace functions: "%*.*s\n" to stderr; the same to the file
// last given to rscpep1_err_print1; nowhere.
void rscpwes__write_err_stderr(const ZOR_UC *line, int len);
void write_err_prot(const ZOR_UC *line, int len);
void rscpwen__write_err_nowhere(const ZOR_UC *line, int len);

// --------------------------------------------------------- what-strings

// Module name of a what-string: 8 characters, blank padded, terminated, in
// a buffer of the calling thread, or a pointer into the string when the name
// is 8 characters or longer; "?modul?" when no room for the buffer can be
// had (for a null what-string it is the caller's).
const ZOR_UC *myModulnameFromWhatstring(const ZOR_UC *what);
// The what-string behind "@(#)", " ", "$Id:", " " (as far as present).
const ZOR_UC *rscpwfp__what_from_perforce(const ZOR_UC *what);
// The revision after the second "#" up to a blank or "$" (1 to 10
// characters), in a buffer of the calling thread; "0" otherwise, or when
// no room for the buffer can be had.
const ZOR_UC *rscpvfp__version_from_perforce(const ZOR_UC *what);

// The symbolic name (13 characters) and text of a code; null for no single
// code of the table.
const ZOR_UC *rscpe_code_text(int rc);
