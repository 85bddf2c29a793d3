// Report options, the trace functions of the code-page layer and the
// what-string helpers.
#include <cstdarg>
#include <cstdio>

#include "i18n/zoru16/u16text.h"
#include "include/zorresult.h"
#include "include/zoruc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpint.h"

std::atomic<int> h_rscpo_err_pri_style{RSCPE_STYLE_BOXED};
std::atomic<int> h_rscpo_err_pri_w_no{0};
std::atomic<int> h_rscpo_err_pri_w_me{1};
std::atomic<int> h_rscp_some_stderr{0};
std::atomic<int> h_rscp_verbose_stderr{0};
std::atomic<int> h_rscp_each_err_stderr{0};
std::atomic<int> h_rscp_each_err_trace{0};
std::atomic<int> h_rstr_to_stderr{0};

namespace {

std::atomic<rscpTraceFunc> trace1{rscpwes__write_err_stderr};
std::atomic<rscpTraceFunc> trace2{rscpwen__write_err_nowhere};
std::atomic<rscpTraceFunc> trace3{rscpwen__write_err_nowhere};
std::atomic<rscpStackTraceFunc> stackTrace{nullptr};
std::atomic<FILE *> traceFile{nullptr};
std::atomic<FILE *> protFile{nullptr};

std::atomic<rscpTraceFunc> &TraceSlot(int number) {
  return number == 1 ? trace1 : number == 2 ? trace2 : trace3;
}

// Two flags as one level 0..2; sets them from a level and returns the old.
int SetLevel(std::atomic<int> &first, std::atomic<int> &second, int level) {
  int old = second.load() != 0 ? 2 : first.load() != 0 ? 1 : 0;
  first.store(level >= 1 ? 1 : 0);
  second.store(level >= 2 ? 1 : 0);
  return old;
}

// A line on a standard stream is text; a report file the caller hands over
// is a trace file and holds units, as the trace writer's files do.
void WriteLine(FILE *file, const ZOR_UC *line, int len) {
  if (file != nullptr) fprintfText(file, cU("%*.*s\n"), len, len, line);
}

// Skips "@(#)", a blank, "$Id:" and a blank as far as present; a "@" or "$"
// without its tail ends the skipping.
const ZOR_UC *SkipWhatPrefix(const ZOR_UC *p) {
  auto starts = [](const ZOR_UC *s, const ZOR_UC *prefix) {
    for (; *prefix != 0; ++s, ++prefix)
      if (*s != *prefix) return false;
    return true;
  };
  if (*p == cU('@')) {
    if (!starts(p, cU("@(#)"))) return p;
    p += 4;
  }
  if (*p == cU(' ')) ++p;
  if (*p == cU('$')) {
    if (!starts(p, cU("$Id:"))) return p;
    p += 4;
  }
  if (*p == cU(' ')) ++p;
  return p;
}

bool EndsName(ZOR_UC c) { return c == 0 || c == cU(' ') || c == cU('#') || c == cU('\t'); }

}  // namespace

// Module name: behind the directory part, up to ".", blank, "#" or TAB.
// lastSlashOfAll: the directory part ends at the last "/" of the whole
// string instead of the last one before the first blank, "#" or TAB.
const ZOR_UC *rscpeModuleName(const ZOR_UC *what, ZOR_UC *buf9, bool lastSlashOfAll) {
  const ZOR_UC *p = SkipWhatPrefix(what);
  if (*p == cU('/')) {
    const ZOR_UC *slash = p;
    for (const ZOR_UC *q = p; *q != 0 && (lastSlashOfAll || !EndsName(*q)); ++q)
      if (*q == cU('/')) slash = q;
    p = slash + 1;
  }
  int n = 0;
  while (!EndsName(p[n]) && p[n] != cU('.')) ++n;
  if (n >= 8) return p;
  rscpFill(buf9, 8, p, n);
  buf9[8] = 0;
  return buf9;
}

namespace {
// The texts myModulnameFromWhatstring and rscpvfp__version_from_perforce
// hand out: the calling thread's until its next call of the same, readable
// after the thread ended until a later thread takes the slot.
struct ModuleText {
  ZOR_UC text[9];
};
ZorLasting<ZorResultStore<ModuleText>> gModuleText;
struct VersionText {
  ZOR_UC text[11];
};
ZorLasting<ZorResultStore<VersionText>> gVersionText;
}  // namespace

const ZOR_UC *myModulnameFromWhatstring(const ZOR_UC *what) {
  ModuleText *mine = gModuleText.value.MineOrNull();
  if (mine == nullptr) return cU("?modul?");
  return rscpeModuleName(what, mine->text, false);
}

const ZOR_UC *rscpwfp__what_from_perforce(const ZOR_UC *what) { return SkipWhatPrefix(what); }

const ZOR_UC *rscpvfp__version_from_perforce(const ZOR_UC *what) {
  const ZOR_UC *p = what;
  int hashes = 0;
  for (; *p != 0 && hashes < 2; ++p)
    if (*p == cU('#')) ++hashes;
  int n = 0;
  if (hashes == 2)
    while (p[n] != 0 && p[n] != cU(' ') && p[n] != cU('$')) ++n;
  if (n < 1 || n > 10) return cU("0");
  VersionText *mine = gVersionText.value.MineOrNull();
  if (mine == nullptr) return cU("0");
  ZOR_UC *buf = mine->text;
  for (int i = 0; i < n; ++i) buf[i] = p[i];
  buf[n] = 0;
  return buf;
}

void rscpsps__set_pri_style(int style) {
  h_rscpo_err_pri_style.store(style == RSCPE_STYLE_SHORT ? RSCPE_STYLE_SHORT : RSCPE_STYLE_BOXED);
}
int rscpgps__get_pri_style() { return h_rscpo_err_pri_style.load(); }
void rscpspwn__set_pri_w_no(int value) { h_rscpo_err_pri_w_no.store(value == 1 ? 1 : 0); }
int rscpgpwn__get_pri_w_no() { return h_rscpo_err_pri_w_no.load(); }
void rscpspwm__set_pri_w_me(int value) { h_rscpo_err_pri_w_me.store(value != 0 ? 1 : 0); }
int rscpgpwm__get_pri_w_me() { return h_rscpo_err_pri_w_me.load(); }

int rscpsv__set_verbose(int level) {
  return SetLevel(h_rscp_some_stderr, h_rscp_verbose_stderr, level);
}
int rscpsv__set_err_trace(int level) {
  return SetLevel(h_rscp_each_err_stderr, h_rscp_each_err_trace, level);
}

rscpTraceFunc rscpst_set_trace(rscpTraceFunc f, int number) {
  return TraceSlot(number).exchange(f);
}
rscpTraceFunc rscpgt_get_trace(int number) { return TraceSlot(number).load(); }

void rscptf1(const ZOR_UC *line, int len) {
  if (rscpTraceFunc f = trace1.load()) f(line, len);
}
void rscptf2(const ZOR_UC *line, int len) {
  if (rscpTraceFunc f = trace2.load()) f(line, len);
}
void rscptf3(const ZOR_UC *line, int len) {
  if (rscpTraceFunc f = trace3.load()) f(line, len);
}

rscpStackTraceFunc rscpsst_set_stack_trace(rscpStackTraceFunc f) { return stackTrace.exchange(f); }
rscpStackTraceFunc rscpeStackTrace() { return stackTrace.load(); }

FILE *rscpstf_set_trace_file(FILE *file) {
  FILE *old = traceFile.exchange(file);
  return old != nullptr ? old : stderr;
}
FILE *rscpgtf_get_trace_file() { return traceFile.load(); }
void rscpsrts_rstr_to_stderr(int flag) { h_rstr_to_stderr.store(flag); }
int rscpgrts_rstr_to_stderr() { return h_rstr_to_stderr.load(); }

void rscpwes__write_err_stderr(const ZOR_UC *line, int len) { WriteLine(stderr, line, len); }
void write_err_prot(const ZOR_UC *line, int len) { WriteLine(protFile.load(), line, len); }
void rscpwen__write_err_nowhere(const ZOR_UC *, int) {}

void rscpStderrF(const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintfText(stderr, format, args);
  va_end(args);
}

void rscpePrintToFile(const rscpErr_t *rec, FILE *file) {
  WriteLine(file, cU(" "), 1);
  rscpep4_err_print4(
      rec, [](const ZOR_UC *l, int n, void *f) { WriteLine(static_cast<FILE *>(f), l, n); }, file);
  fflush(file);
}

void rscpep1_err_print1(const rscpErr_t *rec, FILE *file) {
  protFile.store(file);
  rscpePrintToFile(rec, file);
}
