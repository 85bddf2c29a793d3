// Minimal writer used until the full one lands: every line goes straight to
// its stream.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "krn/dptrc/dptrc.h"

// Formats trace lines and writes them straight to a stdio stream, without consulting the level or
// adding a time or thread prefix. The ordinary, error and warning entry points are generated by
// macros and end in vline, which sends a null handle to stderr. Error and warning lines, and the
// DpELog family, also carry the source location last stored by CTrcSaveLocation, so that call has
// to come first. The administration part opens and closes files and remembers the first as the
// default; other functions just give fixed answers.
FILE *tf = nullptr;
int ct_level = 0;
int ct_time_res = 1;
int EntLev = 2;
int ct_log_level = 3;

namespace {
// Recursive, so a thread already inside DpLock can still call CTrcInit or CTrcSetFpTf, which lock
// it again.
std::recursive_mutex dp_mtx;
// Twelve characters of file name, blank-padded, then the line number; the fixed split at offset 12
// replaces a separator. While nothing is saved both parts print as blank or empty.
char savloc[32];
FILE *out(FILE *h) { return h ? h : stderr; }
void vline(FILE *h, const char *pre, const char *fmt, va_list ap, bool loc) {
  FILE *f = out(h);
  fputs(pre, f);
  vfprintf(f, fmt, ap);
  if (loc) fprintf(f, " [%-12.12s %.5s]\n", savloc, savloc + 12);
  // Flushed per call, so the text has left the process's buffer even if it crashes right
  // afterwards.
  fflush(f);
}
} // namespace

// errno is put back so that a perrno after locking still reports the caller's error.
int DpLock(void) { int e = errno; dp_mtx.lock(); errno = e; return 0; }
int DpUnlock(void) { int e = errno; dp_mtx.unlock(); errno = e; return 0; }
// Keeps only what follows the last '/'. For "krn/dptrcstub.cpp" and 42 the name is cut to 12
// characters, giving "dptrcstub.cp42". file must not be null.
int CTrcSaveLocation(const ZOR_UC *file, int line) {
  const char *b = strrchr(file, '/');
  return snprintf(savloc, sizeof savloc, "%-12.12s%d", b ? b + 1 : file, line);
}

// vline takes a plain char format, so the ZOR_UC instances compile only where ZOR_UC is char.
#define ORD(name, T)                                                           \
  void name(FILE *h, const T *fmt, ...) { va_list ap; va_start(ap, fmt); vline(h, "", fmt, ap, false); va_end(ap); }
// The caller keeps ownership of ap and calls va_end; vline has consumed it, so it can't be reused
// without a copy.
#define ORDV(name, T) void name(FILE *h, const T *fmt, va_list ap) { vline(h, "", fmt, ap, false); }
#define ERRF(name, T, tag)                                                     \
  int name(FILE *h, const T *fmt, ...) { va_list ap; va_start(ap, fmt); vline(h, tag, fmt, ap, true); va_end(ap); return 0; }
#define ERRV(name, T, tag) int name(FILE *h, const T *fmt, va_list ap) { vline(h, tag, fmt, ap, true); return 0; }
ORD(DpTrc, ZOR_UC) ORD(DpTrcNoThr, ZOR_UC) ORD(DpTrcNoTi, ZOR_UC) ORD(DpTrcNoTiNoThr, ZOR_UC)
ORDV(DpTrcVar, ZOR_UC) ORDV(DpTrcNoThrVar, ZOR_UC) ORDV(DpTrcNoTiVar, ZOR_UC) ORDV(DpTrcNoTiNoThrVar, ZOR_UC)
ORD(DpTrcA7, char) ORD(DpTrcNoThrA7, char) ORD(DpTrcNoTiA7, char) ORD(DpTrcNoTiNoThrA7, char)
ORDV(DpTrcVarA7, char) ORDV(DpTrcA7Fmt, char) ORDV(DpTrcNoThrVarA7, char) ORDV(DpTrcNoTiVarA7, char)
ORDV(DpTrcNoTiNoThrVarA7, char)
ERRF(DpTrcErr, ZOR_UC, "*** ERROR => ") ERRF(DpTrcErrNoThr, ZOR_UC, "*** ERROR => ")
ERRV(DpTrcErrVar, ZOR_UC, "*** ERROR => ") ERRF(DpTrcErrA7, char, "*** ERROR => ")
ERRF(DpTrcErrNoThrA7, char, "*** ERROR => ")
ERRF(DpTrcWarn, ZOR_UC, "*** WARNING => ") ERRF(DpTrcWarnNoThr, ZOR_UC, "*** WARNING => ")
ERRV(DpTrcWarnVar, ZOR_UC, "*** WARNING => ") ERRV(DpTrcWarnNoThrVar, ZOR_UC, "*** WARNING => ")
ERRF(DpTrcWarnA7, char, "*** WARNING => ") ERRF(DpTrcWarnNoThrA7, char, "*** WARNING => ")
ERRF(DpSysErr, ZOR_UC, "*** ERROR => ") ERRF(DpSysErrNoThr, ZOR_UC, "*** ERROR => ")
ERRF(DpSysErrA7, char, "*** ERROR => ") ERRF(DpSysErrNoThrA7, char, "*** ERROR => ")

void DpTrcTime(FILE *) {}
void DpTrcTimeNoThr(FILE *) {}
// Continues the current line: no line end and no flush, for example " (2: No such file or
// directory)" on Linux.
void perrno(FILE *h) { fprintf(out(h), " (%d: %s)", errno, strerror(errno)); }
FILE *CTrcFp(FILE *h) { return out(h); }
int CTrcCompLev(FILE *) { return 3; }
// Each result pointer may be null and is then skipped.
void CTrcTransHdl(FILE *h, FILE **fp, ZOR_UC *l, int *lv) { if (fp) *fp = out(h); if (l) *l = 0; if (lv) *lv = 0; }
int CTrcSetOutputMethod(DPTRC_OUTPUT_FUNC, void *) { return 0; }
DPTRC_OUTPUT_FUNC CTrcGetOutputFunc(void) { return nullptr; }
void DpTrcSetCriticalSectionHook(DPTRC_CS_BEGIN_CB, DPTRC_CS_END_CB) {}
int DpTrcGetRecursionCount(void) { return 0; }
int CTrcSetContextInfoHook(DPTRC_CONTEXTINFO_FUNC, void *, int o) { return o ? 1 : 0; }
int DpTrcAddPattern(const ZOR_UC *, DPTRC_PATTERN_HOOK) { return 0; }
int DpTrcRmPattern(const ZOR_UC *) { return 0; }
int DpTrcRmAllPattern(void) { return 0; }
int DpTrcGetPatterns(const ZOR_UC **, int) { return 0; }
int DpTrcPatternMatch(const ZOR_UC *, const ZOR_UC *, int, int) { return 0; }
int DpTrcStringMatch(const ZOR_UC *, const ZOR_UC *) { return 0; }
int DpTrcSetFileSizeHook(long, DPTRC_FILESIZE_HOOK) { return 0; }
int DpTrcRmFileSizeHook(void) { return 0; }
long DpTrcGetFileSize(void) { return -1; }
// The id is cut or left-padded to three characters: "ABCD" prints as "ABC", "A1" as " A1".
void DpELogErr(FILE *h, const ZOR_UC *id, const ZOR_UC *fmt, ...) {
  va_list ap; va_start(ap, fmt); fprintf(out(h), "***LOG %3.3s=> ", id); vline(h, "", fmt, ap, true); va_end(ap);
}
void DpELogFun(const ZOR_UC *id, const ZOR_UC *t1, const ZOR_UC *t2, const ZOR_UC *fmt, ...) {
  va_list ap; va_start(ap, fmt); fprintf(out(tf), "***LOG %3.3s=> %s, %s (", id, t1, t2); vline(tf, "", fmt, ap, true); va_end(ap);
}
// Has no handle parameter, so it writes to tf, or to stderr while tf is null.
void DpELog(const ZOR_UC *id, const ZOR_UC *fmt, ...) {
  va_list ap; va_start(ap, fmt); fprintf(out(tf), "***LOG %3.3s=> ", id); vline(tf, "", fmt, ap, true); va_end(ap);
}
void DpSLogErr(FILE *, const ZOR_UC *, const ZOR_UC *, ...) {}
void DpSLogFun(const ZOR_UC *, const ZOR_UC *, const ZOR_UC *, const ZOR_UC *, ...) {}
void DpSLog(const ZOR_UC *, const ZOR_UC *, ...) {}
void CTrcHookRslg(DPTRC_RSLG_1PARAM, DPTRC_RSLG_WRITE, DPTRC_RSLG_STRFCPY) {}
long CTrcRslgw1param(const ZOR_UC *, long) { return 0; }
void RstrTrc(FILE *, const ZOR_UC *, ...) {}
void RstrTrcA7(FILE *, const char *, ...) {}

// Administration
static FILE *ctrc_fp_stub;
// Never returns null: a missing path or a failed open yields stderr. The header is written for any
// given path, even on that fallback, and shows the base name only.
FILE *CTrcOpen(const ZOR_UC *path, const ZOR_UC *mode) {
  FILE *f = path ? fopen(path, mode) : nullptr;
  if (!f) f = stderr;
  const char *b = path ? strrchr(path, '/') : nullptr;
  if (path) fprintf(f, "\n---------------------------------------------------\ntrc file: \"%s\", trc level: %d, release: \"%s\"\n---------------------------------------------------\n", b ? b + 1 : path, ct_level, CTRC_RELEASE);
  fflush(f);
  return f;
}
// The level is set before CTrcOpen because the header prints it. While a default file exists,
// later calls open and return another file but change neither level nor default. Mode 1 truncates,
// any other value appends.
FILE *CTrcInit(const ZOR_UC *path, int m, int level) {
  std::lock_guard<std::recursive_mutex> g(dp_mtx);
  if (!ctrc_fp_stub) ct_level = level;
  FILE *f = CTrcOpen(path, m == 1 ? "w" : "a");
  if (!ctrc_fp_stub) ctrc_fp_stub = f;
  return f;
}
int CTrcInitLib(void) { return 0; }
// Unlike CTrcInit, this changes the level on every call; only the default file stays with the
// first one set.
FILE *CTrcSetFp(FILE *fp, int level) { ct_level = level; if (!ctrc_fp_stub) ctrc_fp_stub = fp; return fp; }
void CTrcSetFpTf(FILE *fp) { std::lock_guard<std::recursive_mutex> g(dp_mtx); tf = fp; }
FILE *CTrcGetFpTf(void) { return tf; }
void CTrcSetTraceLevelFct(int level) { ct_level = level; }
int CTrcGetTraceLevelFct(void) { return ct_level; }
// Forgetting the default lets the next CTrcInit set level and file again. stderr is left open
// because CTrcOpen hands it out as a fallback.
int CTrcFileClose(FILE *h) { if (h == ctrc_fp_stub) ctrc_fp_stub = nullptr; if (h && h != stderr) fclose(h); return 0; }
int CTrcFileTrunc(FILE *) { return 0; }
void CTrcProcExit(void) {}
int CTrcSignal(void) { return 0; }
// Reports failure yet still sets a usable handle, so a caller that ignores the result traces to
// stderr.
int CTrcNewComp(ZOR_UC, FILE **h, CTRC_HOOK) { *h = stderr; return -1; }
int CTrcLastComp(ZOR_UC, FILE **h, CTRC_HOOK) { *h = nullptr; return -1; }
int CTrcSetParam(FILE *, int, void *) { return -1; }
int CTrcGetParam(FILE *, int, void *) { return -1; }
int CTrcSwitch(const ZOR_UC *, int, int, ZOR_UC **, int *) { return -1; }
const ZOR_UC *CTrcActComps(ZOR_UC *b, int) { return b; }
int CTrcPrintAct(void) { return -1; }
// A null handle passed on to the line functions ends up on stderr through out.
FILE *CTrcThrOpen(const ZOR_UC *, int, int) { return nullptr; }
int CTrcThrClose(FILE *) { return -1; }
int CTrcThrSetTraceLevel(FILE *, int) { return -1; }
int CTrcThrGetTraceLevel(FILE *) { return -1; }
void CTrcThrResetTrace(void) {}
int CTrcSetGlobalIndent(int) { return 0; }
int CTrcChangeGlobalIndent(int) { return 0; }
int CTrcSetHdlIndent(FILE *, int) { return 0; }
int CTrcChangeHdlIndent(FILE *, int) { return 0; }
int CTrcPrintPgmHeaderExt2(FILE *, int, int, int, int, const ZOR_UC *, const ZOR_UC *, const ZOR_UC *) { return 0; }
int CTrcPrintPgmHeaderExt(FILE *, int, int, int, int, const ZOR_UC *, const ZOR_UC *) { return 0; }
int CTrcPrintPgmHeader(FILE *, int, int, int, int) { return 0; }
int CTrcGetLoggingInfo(const ZOR_UC *, CTRC_LOGGING_INFO *) { return -1; }
void CTrcGetHookDbSl(CTRC_HOOK *) {}
