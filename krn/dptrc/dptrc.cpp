// The trace writer: lock, location, time-stamp lines, ordinary, error and
// system-error lines. All shared buffers and memories are guarded by the
// trace lock; every writer takes it itself as well (it is recursive), so a
// caller that forgot DpLock still cannot interleave lines.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "krn/dptrc/dptrcint.h"
#include "krn/thr/thr.h"
#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/u16text.h"
#include "zorresult.h"
#include "zoruc.h"

DPTRC_HDL_VAR tf = nullptr;
DpRelaxed<int> ct_level = 0;
DpRelaxed<int> ct_time_res = 1;
DpRelaxed<int> EntLev = DPTRC_FLOW;

ZOR_UC savloc[32];

time_t last_worldtime = 0;
struct timeval last_timeval = {0, 0};
time_t last_check_time = 0;
int thr_spec_trace = 0;

DPTRC_OUTPUT_FUNC output_func = nullptr;
void *output_info = nullptr;
FILE *output_stream = nullptr;

const ZOR_UC *dptrc_error_tag = cU("*** ERROR => ");
const ZOR_UC *dptrc_warn_tag = cU("*** WARNING => ");

namespace {

// The one line buffer of the process; static so that writing a line
// allocates nothing.
ZOR_UC line_buf[DPTRC_LINE_SIZE];

ZOR_UC last_compid = 0;
bool newline_written = true;

std::atomic<int> dptrc_recursion_count{0};
std::atomic<DPTRC_CS_BEGIN_CB> begin_cb{nullptr};
std::atomic<DPTRC_CS_END_CB> end_cb{nullptr};
// A lock hook that takes the trace lock itself must not recurse into the
// hook again.
thread_local bool in_cs_hook = false;

// Set while a writer runs. The lock holder alone reads and writes it, so a
// writer entered again on the same thread (from a hook under the lock) sees
// it set and drops its line instead of overwriting the shared buffer.
bool writer_busy = false;
// Guard against a second stamp while one is being converted.
bool stamp_busy = false;

DPTRC_CONTEXTINFO_FUNC contextinfo_hook_func = nullptr;

struct Pattern {
  ZOR_UC *text;             // heap copy owned by the table
  DPTRC_PATTERN_HOOK hook;  // may be null
};
Pattern ctrc_pattern[DPTRC_MAX_PATTERNS];

namespace {
// DpTrcGetPatterns' texts: each thread's last answer, readable until its
// next call.
ZorLasting<ZorResultStore<std::vector<std::basic_string<ZOR_UC>>>> gPatternCopies;
}  // namespace

DPTRC_FILESIZE_HOOK ctrc_file_size_hook = nullptr;
long ctrc_max_file_size = -1;

DPTRC_NOW_FUNC now_fn = DpPNow;
// The size watch's 10 seconds are an interval: on the steady clock, a wall
// clock set back cannot stop the watch until it has caught up again.
long SteadySeconds() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}
DPTRC_STEADY_FUNC steady_fn = SteadySeconds;
DPTRC_LOCAL_FUNC local_fn = DpILocalTimeDefault;
DPTRC_THRID_FUNC thrid_fn = DpIThreadIdDefault;

// Scoped hold of the raw trace lock (no hooks), for the writers' own spans.
// Marks a writer as running; false when one already runs on this thread.
struct BusyMark {
  bool ok;
  BusyMark() : ok(!writer_busy) { writer_busy = true; }
  ~BusyMark() {
    if (ok) writer_busy = false;
  }
};

inline FILE *Stream(FILE *fp) { return fp ? fp : stderr; }

// Appends text (cut to what fits) at *pos of line_buf; the buffer's last
// character always stays NUL.
void Put(size_t *pos, const ZOR_UC *s, size_t n) {
  size_t room = DPTRC_LINE_SIZE - 1 - *pos;
  if (n > room) n = room;
  memcpyUc(line_buf + *pos, s, n);
  *pos += n;
  line_buf[*pos] = 0;
}

void PutS(size_t *pos, const ZOR_UC *s) { Put(pos, s, strlenUc(s)); }

void PutBlanks(size_t *pos, size_t n) {
  size_t room = DPTRC_LINE_SIZE - 1 - *pos;
  if (n > room) n = room;
  std::fill_n(line_buf + *pos, n, cU(' '));
  *pos += n;
  line_buf[*pos] = 0;
}

// Cuts a format to at most 1024 characters without leaving a conversion
// half-way, and drops a final newline. Returns true when it was longer.
bool CutFormat(const ZOR_UC *fmt, ZOR_UC *out /* 1025 */) {
  size_t n = strlenUc(fmt);
  bool longer = n > 1024;
  if (longer) n = 1024;
  memcpyUc(out, fmt, n);
  out[n] = 0;
  if (longer) {
    // A conversion that the cut left unfinished would be undefined
    // behaviour in the formatter: drop it.
    size_t i = 0;
    while (i < n) {
      if (out[i] != '%') {
        i++;
        continue;
      }
      size_t j = i + 1;
      while (j < n && IsOneOfA7(out[j], "#0- +'123456789.*hlLqjzt$")) j++;
      if (j >= n) {
        out[i] = 0;
        n = i;
        break;
      }
      i = j + 1;
    }
  }
  if (n > 0 && out[n - 1] == '\n') out[n - 1] = 0;
  return longer;
}

void WriteIllegalEncoding(FILE *fp, int enc, int line) {
  DpIOutF(fp, cU("*** ERROR => Illegal encoding(%d) for Trace [%s %d]\n"), enc, cU("dptrc.cpp"),
          line);
  DpIFlush(fp);
}

void WriteFormatError(FILE *fp, int enc, int e, int line) {
  if (enc == DPTRC_ENC_A7)
    DpIOutF(fp, cU("*** ERROR => vsnprintf err, errno=%d [%s %d]\n"), e, cU("dptrc.cpp"), line);
  else
    DpIOutF(fp, cU("*** ERROR => vsnprintfU err, errno=%d [%s %d]\n"), e, cU("dptrc.cpp"), line);
  DpIFlush(fp);
}

// Formats into line_buf at *pos within the room left of the first 8191
// characters. Returns -1 on a formatter failure, 1 when the text was cut,
// 0 otherwise. The 7-bit forms share the path after their text was made
// system text.
int FormatText(size_t *pos, const ZOR_UC *fmt, va_list ap, bool literal) {
  size_t room = DPTRC_LINE_SIZE - 1 - *pos;
  if (room == 0) return 1;
  size_t n;
  bool cut = false;
  if (literal) {
    n = strlenUc(fmt);
    if (n >= room) {
      n = room - 1;
      cut = true;
    }
    memcpyUc(line_buf + *pos, fmt, n);
    line_buf[*pos + n] = 0;
  } else {
    va_list cp;
    va_copy(cp, ap);
    // A copy of the caller's format (cut to its bound), checked at the caller.
    ZOR_DATA_FORMAT_BEGIN
    int r = vsnprintfUc(line_buf + *pos, room, fmt, cp);
    ZOR_DATA_FORMAT_END
    va_end(cp);
    if (r < 0) {
      line_buf[*pos] = 0;
      return -1;
    }
    if ((size_t)r >= room) cut = true;
    // A line never holds a NUL: an embedded one ends the text.
    n = strnlenUc(line_buf + *pos, room - 1);
  }
  *pos += n;
  line_buf[*pos] = 0;
  return cut ? 1 : 0;
}

void TruncationNote(FILE *fp) { DpIOutF(fp, cU("\n%sdata was truncated\n"), dptrc_warn_tag); }

void SearchPatterns(FILE *hdl, FILE *fp) {
  for (int i = 0; i < DPTRC_MAX_PATTERNS && ctrc_pattern[i].text != nullptr; i++) {
    if (DpTrcStringMatch(line_buf, ctrc_pattern[i].text)) {
      DpIOutF(fp, cU("\nDpTrc: found match for pattern >%s< in output\n"), ctrc_pattern[i].text);
      DpIFlush(fp);
      if (ctrc_pattern[i].hook != nullptr) ctrc_pattern[i].hook(hdl, ctrc_pattern[i].text);
    }
  }
}

void FileSizeWatch(FILE *hdl, const DPTRC_HDL_INFO &h) {
  if (ctrc_max_file_size <= 0) return;
  const time_t now = static_cast<time_t>(steady_fn());
  time_t *mem = (h.row && h.adm && h.adm->last_check != -1) ? &h.adm->last_check : &last_check_time;
  // 0: not checked yet (the steady clock's epoch may be recent).
  if (*mem != 0 && !(now - *mem > 10)) return;
  *mem = now;
  if (output_func != nullptr) return;
  long size = DpPFileSize(h.fp);
  if (size < 0 || size <= ctrc_max_file_size) return;
  DpIOutF(h.fp, cU("\nDpTrc: maximum file size reached: %ld\n"), size);
  DpIFlush(h.fp);
  if (ctrc_file_size_hook != nullptr) ctrc_file_size_hook(hdl, size);
}

// Level tests shared by the line writers. ordinary: the EntLev test of
// ordinary lines, else the level-0 test of error lines.
bool Suppressed(const DPTRC_HDL_INFO &h, bool ordinary) {
  if (!h.valid) return true;
  if (h.row && h.letter) {
    if (ordinary ? h.level < EntLev : h.level <= 0) return true;
  }
  if (thr_spec_trace && h.row && h.adm && h.adm->level < EntLev) return true;
  return false;
}

// "L  " and the indent of a component row; error lines indent own-file
// rows as well and have no 31-blank limit.
void PutCompPrefix(size_t *pos, const DPTRC_HDL_INFO &h, bool limit31) {
  if (h.row == nullptr) return;
  if (h.letter) {
    ZOR_UC p[3] = {h.letter, ' ', ' '};
    Put(pos, p, 3);
  } else if (limit31) {
    return;
  }
  size_t n = (size_t)h.indent * 2;
  if (limit31 && n > 31) n = 31;
  PutBlanks(pos, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Injection
// ---------------------------------------------------------------------------

void DpISetClock(DPTRC_NOW_FUNC now, DPTRC_LOCAL_FUNC local) {
  DpIRawGuard g;
  now_fn = now ? now : DpPNow;
  local_fn = local ? local : DpILocalTimeDefault;
}

void DpISetSteadyClock(DPTRC_STEADY_FUNC steady) {
  DpIRawGuard g;
  steady_fn = steady ? steady : SteadySeconds;
}

void DpISetThreadIdFunc(DPTRC_THRID_FUNC fn) {
  DpIRawGuard g;
  thrid_fn = fn ? fn : DpIThreadIdDefault;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void DpIOut(FILE *fp, const ZOR_UC *text, size_t len) {
  if (len == 0) return;
  if (output_func != nullptr) {
    output_func(text, (int)len, output_info);
    return;
  }
  // A trace that fell back to stderr is read on a terminal or by a log
  // collector: there it is the platform's text, not the trace file's units.
  fwriteText(text, len, Stream(fp));
}

void DpIOutS(FILE *fp, const ZOR_UC *text) { DpIOut(fp, text, strlenUc(text)); }

void DpIOutV(FILE *fp, const ZOR_UC *fmt, va_list ap) {
#if ZOR_UC_WIDTH == 8
  if (output_func == nullptr) {
    vfprintf(Stream(fp), fmt, ap);
    return;
  }
#endif
  // On the stack: an output method that writes a header or a trace line
  // of its own must not overwrite the piece it is being handed. The 16-bit
  // width formats every piece here, so that the file gets UTF-16 units.
  ZOR_UC out_buf[DPTRC_LINE_SIZE];
  const size_t count = sizeof out_buf / sizeof out_buf[0];
  int r = vsnprintfUc(out_buf, count, fmt, ap);
  if (r < 0) return;
  DpIOut(fp, out_buf, strnlenUc(out_buf, count - 1));
}

void DpIOutF(FILE *fp, const ZOR_UC *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  DpIOutV(fp, fmt, ap);
  va_end(ap);
}

void DpIFlush(FILE *fp) {
  if (output_func == nullptr) fflush(Stream(fp));
}

void DpIThrPrefix(ZOR_UC *buf, size_t size) {
  unsigned long id = thrid_fn();
  // "%2s" pads like the C library's "%02s" does for strings.
  if (id == DPTRC_NO_THREAD)
    snprintfUc(buf, size, cU("[Thr %2s] "), cU("???"));
  else
    snprintfUc(buf, size, cU("[Thr %2lu] "), id);
}

// ---------------------------------------------------------------------------
// Lock and location
// ---------------------------------------------------------------------------

void DpICreateLock(void) { DpICreateLockRaw(); }

int DpLock(void) {
  DpIKeepErrno k;
  DPTRC_CS_BEGIN_CB b = begin_cb.load(std::memory_order_acquire);
  if (b != nullptr && !in_cs_hook) {
    in_cs_hook = true;
    b("DpTrcLock");
    in_cs_hook = false;
  }
  DpIRawLock();
  dptrc_recursion_count.store(1, std::memory_order_relaxed);
  return THR_ERR_OK;
}

int DpUnlock(void) {
  DpIKeepErrno k;
  DPTRC_CS_END_CB e = end_cb.load(std::memory_order_acquire);
  if (e != nullptr && !in_cs_hook) {
    in_cs_hook = true;
    e();
    in_cs_hook = false;
  }
  dptrc_recursion_count.store(0, std::memory_order_relaxed);
  DpIRawUnlock();
  return THR_ERR_OK;
}

int DpTrcGetRecursionCount(void) { return dptrc_recursion_count.load(std::memory_order_relaxed); }

void DpTrcSetCriticalSectionHook(DPTRC_CS_BEGIN_CB begin, DPTRC_CS_END_CB end) {
  begin_cb.store(begin, std::memory_order_release);
  end_cb.store(end, std::memory_order_release);
}

int CTrcSaveLocation(const ZOR_UC *file, int line) {
  DpIKeepErrno k;
  DpIRawGuard g;
  const ZOR_UC *base = file ? file : cU("");
  const ZOR_UC *slash = strrchrUc(base, '/');
  if (slash != nullptr) base = slash + 1;
  const int count = (int)(sizeof savloc / sizeof savloc[0]);
  int n = snprintfUc(savloc, count, cU("%-12.12s%d"), base, line);
  if (n < 0) return 0;
  return n < count ? n : count - 1;
}

// ---------------------------------------------------------------------------
// Handle translation
// ---------------------------------------------------------------------------

CTRC_ADM *CTrcIRow(FILE *hdl) {
  uintptr_t p = (uintptr_t)hdl;
  uintptr_t base = (uintptr_t)&ctrcadm[0];
  if (p < base || p >= base + sizeof ctrcadm) return nullptr;
  size_t off = p - base;
  if (off % sizeof(CTRC_ADM) != 0) return nullptr;
  size_t idx = off / sizeof(CTRC_ADM);
  if (idx < 1 || (int)idx >= next_free_comp) return nullptr;
  return &ctrcadm[idx];
}

DPTRC_HDL_INFO DpITransHdl(FILE *hdl) {
  DPTRC_HDL_INFO h = {stderr, nullptr, nullptr, 0, 0, 0, true};
  if (hdl == nullptr) return h;
  uintptr_t p = (uintptr_t)hdl;
  uintptr_t base = (uintptr_t)&ctrcadm[0];
  if (p < base || p >= base + sizeof ctrcadm) {
    h.fp = hdl;
    return h;
  }
  CTRC_ADM *row = CTrcIRow(hdl);
  if (row == nullptr) {
    // A pointer into the table that is no row in use (a free row, row 0 or
    // the middle of a row) is no stream either: report it and drop the line.
    DpIOutF(ctrc_fp,
            cU("ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n"
               "         hdl                      =%p\n"
               "         ctrcadm                  =%p\n"
               "         next_free_comp           =%d\n"
               "         ctrcadm + next_free_comp =%p\n"),
            (void *)hdl, (void *)ctrcadm, next_free_comp, (void *)(ctrcadm + next_free_comp));
    DpIFlush(ctrc_fp);
    h.valid = false;
    return h;
  }
  h.row = row;
  h.adm = CTrcIGetThrAdm();
  h.fp = (h.adm && h.adm->own_fp) ? h.adm->own_fp : Stream(ctrc_fp);
  h.letter = row->letter;
  h.level = row->level;
  h.indent = row->indent;
  return h;
}

FILE *CTrcFp(FILE *hdl) {
  DpIRawGuard g;
  return DpITransHdl(hdl).fp;
}

int CTrcCompLev(FILE *hdl) {
  DpIRawGuard g;
  CTRC_ADM *row = CTrcIRow(hdl);
  return row ? row->level : 3;
}

void CTrcTransHdl(FILE *hdl, FILE **fp, ZOR_UC *letter, int *level) {
  DpIRawGuard g;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (fp) *fp = h.fp;
  if (letter) *letter = h.row ? h.letter : 0;
  if (level) *level = h.row ? h.level : 0;
}

// ---------------------------------------------------------------------------
// Time-stamp lines
// ---------------------------------------------------------------------------

void DpITrcTime(const DPTRC_HDL_INFO &h, int flags) {
  if (h.row && h.letter && h.level <= 0) return;
  // One read: a resolution switched meanwhile must not reach the division.
  const int res = ct_time_res;
  if (res <= 0 || stamp_busy) return;
  DpIKeepErrno k;
  struct timeval tv;
  bool fine = res > 1;
  if (now_fn(&tv) != 0) {
    if (fine) return;
    tv.tv_sec = time(nullptr);
    tv.tv_usec = 0;
  }
  if (!fine) {
    time_t *mem = (h.row && h.adm && h.adm->last_sec != -1) ? &h.adm->last_sec : &last_worldtime;
    if (tv.tv_sec == *mem) return;
    *mem = tv.tv_sec;
  } else {
    long interval = 1000000L / res;
    bool own = h.row && h.adm && h.adm->last_fine_sec != -1;
    time_t msec = own ? h.adm->last_fine_sec : last_timeval.tv_sec;
    long musec = own ? h.adm->last_fine_usec : last_timeval.tv_usec;
    if (tv.tv_sec == msec && tv.tv_usec - musec < interval) return;
    if (own) {
      h.adm->last_fine_sec = tv.tv_sec;
      h.adm->last_fine_usec = (int)tv.tv_usec;
    } else {
      last_timeval = tv;
    }
  }

  stamp_busy = true;
  ZOR_UC buf[160];
  const size_t count = sizeof buf / sizeof buf[0];
  size_t n = 0;
  auto add = [&](const ZOR_UC *s) {
    size_t l = strlenUc(s);
    if (l > count - 1 - n) l = count - 1 - n;
    memcpyUc(buf + n, s, l);
    n += l;
    buf[n] = 0;
  };
  buf[0] = 0;
  bool comp = h.row && h.letter;
  if (ct_level == 1) {
    if (comp) {
      ZOR_UC p[7] = {h.letter, ' ', ' ', '\n', h.letter, ' ', 0};
      add(p);
    } else {
      add(cU("\n"));
    }
  } else if (comp) {
    ZOR_UC p[3] = {h.letter, ' ', 0};
    add(p);
  }
  if (flags & DPTRC_F_THR) {
    ZOR_UC thr[48];
    DpIThrPrefix(thr, sizeof thr / sizeof thr[0]);
    add(thr);
  }
  struct tm tmv;
  time_t sec = tv.tv_sec;
  struct tm *lt = local_fn(&sec, &tmv);
  bool write = true;
  if (!fine) {
    char abuf[64];
    if (lt != nullptr && DpIAsctime(lt, abuf) != nullptr) {
      ZOR_UC d[32];
      snprintfUc(d, sizeof d / sizeof d[0], cU("%.24s\n"), A7sToUcsVola(abuf));
      add(d);
    } else {
      add(cU("ERROR IN THRASCTIME\n"));
    }
  } else {
    char tbuf[64];
    if (lt == nullptr || strftime(tbuf, sizeof tbuf, "%a %b %d %H:%M:%S", lt) == 0) {
      write = false;
    } else {
      if (lt->tm_mday >= 1 && lt->tm_mday <= 9 && strlen(tbuf) > 8) tbuf[8] = ' ';
      ZOR_UC d[64];
      snprintfUc(d, sizeof d / sizeof d[0], cU("%.24s:%03ld %4.4d\n"), A7sToUcsVola(tbuf),
                 (long)tv.tv_usec / 1000, lt->tm_year + 1900);
      add(d);
    }
  }
  if (write) {
    DpIOut(h.fp, buf, n);
    DpIFlush(h.fp);
  }
  stamp_busy = false;
}

static void TrcTime(FILE *hdl, int flags) {
  DpIRawGuard g;
  BusyMark b;
  if (!b.ok) return;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (!h.valid) return;
  DpITrcTime(h, flags);
}

void DpTrcTime(FILE *hdl) { TrcTime(hdl, DPTRC_F_TIME | DPTRC_F_THR); }
void DpTrcTimeNoThr(FILE *hdl) { TrcTime(hdl, DPTRC_F_TIME); }

// ---------------------------------------------------------------------------
// Ordinary lines
// ---------------------------------------------------------------------------

void DpITrc(FILE *hdl, int enc, int flags, const ZOR_UC *fmt, va_list ap) {
  DpIKeepErrno k;
  DpIRawGuard g;
  BusyMark b;
  if (!b.ok) return;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (enc != DPTRC_ENC_A7 && enc != DPTRC_ENC_UC) {
    WriteIllegalEncoding(h.fp, enc, __LINE__);
    return;
  }
  if (Suppressed(h, true)) return;
  if (fmt == nullptr) fmt = cU("");
  if (flags & DPTRC_F_TIME) DpITrcTime(h, flags);

  bool comp = h.row && h.letter;
  size_t pos = 0;
  line_buf[0] = 0;
  // Prefix repeated before every further line of a multi-line text.
  ZOR_UC prefix[40];
  size_t prefix_len = 0;
  if (comp) {
    prefix[0] = h.letter;
    prefix[1] = ' ';
    prefix[2] = ' ';
    size_t ind = (size_t)h.indent * 2;
    if (ind > 31) ind = 31;
    std::fill_n(prefix + 3, ind, cU(' '));
    prefix_len = 3 + ind;
    if (h.letter != last_compid) {
      if (!newline_written) {
        Put(&pos, cU("\n"), 1);
        newline_written = true;
      }
      Put(&pos, prefix, prefix_len);
    } else if (newline_written) {
      Put(&pos, prefix, prefix_len);
    }
  }
  ZOR_UC thr[48] = {0};
  size_t thr_len = 0;
  if (flags & DPTRC_F_THR) {
    DpIThrPrefix(thr, sizeof thr / sizeof thr[0]);
    thr_len = strlenUc(thr);
    Put(&pos, thr, thr_len);
  }
  size_t text_start = pos;
  int fr = FormatText(&pos, fmt, ap, strchrUc(fmt, '%') == nullptr);
  if (fr < 0) {
    WriteFormatError(h.fp, enc, errno, __LINE__);
    return;
  }

  if (comp || (flags & DPTRC_F_THR)) {
    size_t start = 0;
    for (size_t i = text_start; i < pos; i++) {
      if (line_buf[i] != '\n') continue;
      bool last = i == pos - 1 || (i == pos - 2 && line_buf[pos - 1] == '\r');
      if (last) break;
      DpIOut(h.fp, line_buf + start, i + 1 - start);
      start = i + 1;
      if (comp) DpIOut(h.fp, prefix, prefix_len);
      if (flags & DPTRC_F_THR) DpIOut(h.fp, thr, thr_len);
    }
    DpIOut(h.fp, line_buf + start, pos - start);
    newline_written = (pos >= 1 && line_buf[pos - 1] == '\n') ||
                      (pos >= 2 && line_buf[pos - 2] == '\n' && line_buf[pos - 1] == '\r');
    last_compid = comp ? h.letter : 0;
  } else {
    DpIOut(h.fp, line_buf, pos);
  }
  if (fr == 1) TruncationNote(h.fp);
  DpIFlush(h.fp);
  SearchPatterns(hdl, h.fp);
  FileSizeWatch(hdl, h);
}

// ---------------------------------------------------------------------------
// Error and warning lines
// ---------------------------------------------------------------------------

int DpITrcErr(FILE *hdl, int enc, int flags, const ZOR_UC *fmt, va_list ap) {
  DpIKeepErrno k;
  DpIRawGuard g;
  BusyMark b;
  if (!b.ok) return 0;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (enc != DPTRC_ENC_A7 && enc != DPTRC_ENC_UC) {
    WriteIllegalEncoding(h.fp, enc, __LINE__);
    return 0;
  }
  if (Suppressed(h, false)) return 0;
  if (fmt == nullptr) fmt = cU("");

  ZOR_UC ctx[512];
  int ctx_len = 0;
  if (contextinfo_hook_func != nullptr &&
      dptrc_recursion_count.load(std::memory_order_relaxed) <= 1) {
    int len = 511;
    int r = contextinfo_hook_func(1, ctx, &len);
    if (r != 0) {
      DpIOutF(h.fp, cU("\n%s contextinfo_hook_func failed %d\n"), dptrc_warn_tag, r);
    } else {
      ctx_len = len < 0 ? 0 : (len > 511 ? 511 : len);
    }
  }
  if (flags & DPTRC_F_TIME) DpITrcTime(h, flags);

  size_t pos = 0;
  line_buf[0] = 0;
  PutCompPrefix(&pos, h, false);
  ZOR_UC thr[48] = {0};
  if (flags & DPTRC_F_THR) {
    DpIThrPrefix(thr, sizeof thr / sizeof thr[0]);
    PutS(&pos, thr);
  }
  size_t prefix_end = pos;
  PutS(&pos, (flags & DPTRC_F_WARN) ? dptrc_warn_tag : dptrc_error_tag);

  ZOR_UC f[1025];
  if (CutFormat(fmt, f)) {
    DpIOutS(h.fp, cU("*** ERROR => Dptrc fmt string truncated\n"));
  }
  int fr = FormatText(&pos, f, ap, false);
  if (fr < 0) {
    WriteFormatError(h.fp, enc, errno, __LINE__);
    return 0;
  }
  if (pos < DPTRC_LINE_SIZE - 1) {
    int r = snprintfUc(line_buf + pos, DPTRC_LINE_SIZE - pos, cU(" [%-12.12s %.5s]\n"), savloc,
                       savloc + 12);
    if (r > 0) pos += strlenUc(line_buf + pos);
  }
  if (ctx_len > 0 && DPTRC_LINE_SIZE - 1 - pos > 80) {
    Put(&pos, line_buf, prefix_end);
    if ((size_t)ctx_len + 1 < DPTRC_LINE_SIZE - 1 - pos) Put(&pos, ctx, (size_t)ctx_len);
    if (pos < DPTRC_LINE_SIZE - 1) Put(&pos, cU("\n"), 1);
  }
  DpIOut(h.fp, line_buf, pos);
  if (fr == 1) TruncationNote(h.fp);
  SearchPatterns(hdl, h.fp);
  DpIFlush(h.fp);
  return 0;
}

// ---------------------------------------------------------------------------
// System-error lines
// ---------------------------------------------------------------------------

int DpISysErr(FILE *hdl, int enc, int flags, const ZOR_UC *fmt, va_list ap) {
  DpIKeepErrno k;
  int caller_errno = k.e;
  DpIRawGuard g;
  BusyMark b;
  if (!b.ok) return 0;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (enc != DPTRC_ENC_A7 && enc != DPTRC_ENC_UC) {
    WriteIllegalEncoding(h.fp, enc, __LINE__);
    return 0;
  }
  if (!h.valid || (h.row && h.letter && h.level <= 0)) return 0;
  if (fmt == nullptr) fmt = cU("");
  if (flags & DPTRC_F_TIME) DpITrcTime(h, flags);

  size_t pos = 0;
  line_buf[0] = 0;
  PutCompPrefix(&pos, h, false);
  if (flags & DPTRC_F_THR) {
    ZOR_UC thr[48];
    DpIThrPrefix(thr, sizeof thr / sizeof thr[0]);
    PutS(&pos, thr);
  }
  PutS(&pos, dptrc_error_tag);
  ZOR_UC f[1025];
  CutFormat(fmt, f);
  int fr = FormatText(&pos, f, ap, false);
  if (fr < 0) {
    WriteFormatError(h.fp, enc, errno, __LINE__);
    return 0;
  }
  if (pos < DPTRC_LINE_SIZE - 1) {
    char text[256];
    int t = DpPErrnoText(caller_errno, text, sizeof text);
    const char *et = t == 0 ? text : (t == 1 ? "illegal errno" : "error text too long");
    int r = snprintfUc(line_buf + pos, DPTRC_LINE_SIZE - pos, cU(" (%d: %s) [%-12.12s %.5s]\n"),
                       caller_errno, A7sToUcsVola(et), savloc, savloc + 12);
    if (r > 0) pos += strlenUc(line_buf + pos);
  }
  DpIOut(h.fp, line_buf, pos);
  if (fr == 1) TruncationNote(h.fp);
  DpIFlush(h.fp);
  return 0;
}

void perrno(FILE *hdl) {
  DpIKeepErrno k;
  DpIRawGuard g;
  BusyMark b;
  if (!b.ok) return;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (!h.valid || (h.row && h.letter && h.level <= 0)) return;
  char text[256];
  int t = DpPErrnoText(k.e, text, sizeof text);
  if (t == 0)
    DpIOutF(h.fp, cU(" (%d: %s)"), k.e, A7sToUcsVola(text));
  else if (t == 1)
    DpIOutF(h.fp, cU(" (%d) - illegal errno"), k.e);
  else
    DpIOutF(h.fp, cU(" (%d) - error text too long"), k.e);
  DpIFlush(h.fp);
}

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------

namespace {

// The system-text forms hand their format on; the 7-bit forms in the 16-bit
// width format into a 7-bit buffer first and hand the widened text on as a
// format of its own (every "%" doubled). In the 8-bit width a 7-bit format
// is already a system-text format.
template <class R>
R Call(R (*fn)(FILE *, int, int, const ZOR_UC *, va_list), FILE *hdl, int enc, int flags,
       const ZOR_UC *fmt, va_list ap) {
  return fn(hdl, enc, flags, fmt, ap);
}

#if ZOR_UC_WIDTH == 16
template <class R>
R Call(R (*fn)(FILE *, int, int, const ZOR_UC *, va_list), FILE *hdl, int enc, int flags,
       const char *fmt, va_list ap) {
  char narrow[DPTRC_LINE_SIZE];
  va_list cp;
  va_copy(cp, ap);
  ZOR_DATA_FORMAT_BEGIN
  int r = vsnprintf(narrow, sizeof narrow, fmt != nullptr ? fmt : "", cp);
  ZOR_DATA_FORMAT_END
  va_end(cp);
  if (r < 0) narrow[0] = 0;
  ZOR_UC wide[2 * DPTRC_LINE_SIZE];
  size_t n = 0;
  for (const char *p = narrow; *p != 0; ++p) {
    if (*p == '%') wide[n++] = cU('%');
    wide[n++] = static_cast<ZOR_UC>(static_cast<unsigned char>(*p));
  }
  wide[n] = 0;
  return fn(hdl, enc, flags, wide, ap);
}
#endif

}  // namespace

#define DP_ORD(name, T, enc, flags)         \
  void name(FILE *hdl, const T *fmt, ...) { \
    va_list ap;                             \
    va_start(ap, fmt);                      \
    Call(DpITrc, hdl, enc, flags, fmt, ap); \
    va_end(ap);                             \
  }
#define DP_ORDV(name, T, enc, flags) \
  void name(FILE *hdl, const T *fmt, va_list ap) { Call(DpITrc, hdl, enc, flags, fmt, ap); }
#define DP_INT(name, T, fn, enc, flags)         \
  int name(FILE *hdl, const T *fmt, ...) {      \
    va_list ap;                                 \
    va_start(ap, fmt);                          \
    int r = Call(fn, hdl, enc, flags, fmt, ap); \
    va_end(ap);                                 \
    return r;                                   \
  }
#define DP_INTV(name, T, fn, enc, flags) \
  int name(FILE *hdl, const T *fmt, va_list ap) { return Call(fn, hdl, enc, flags, fmt, ap); }

enum {
  TT = DPTRC_F_TIME | DPTRC_F_THR,
  TO = DPTRC_F_TIME,
  OT = DPTRC_F_THR,
  OO = 0,
  W = DPTRC_F_WARN
};
enum { A7 = DPTRC_ENC_A7, UC = DPTRC_ENC_UC };

DP_ORD(DpTrc, ZOR_UC, UC, TT)
DP_ORD(DpTrcNoThr, ZOR_UC, UC, TO)
DP_ORD(DpTrcNoTi, ZOR_UC, UC, OT)
DP_ORD(DpTrcNoTiNoThr, ZOR_UC, UC, OO)
DP_ORDV(DpTrcVar, ZOR_UC, UC, TT)
DP_ORDV(DpTrcNoThrVar, ZOR_UC, UC, TO)
DP_ORDV(DpTrcNoTiVar, ZOR_UC, UC, OT)
DP_ORDV(DpTrcNoTiNoThrVar, ZOR_UC, UC, OO)
DP_ORD(DpTrcA7, char, A7, TT)
DP_ORD(DpTrcNoThrA7, char, A7, TO)
DP_ORD(DpTrcNoTiA7, char, A7, OT)
DP_ORD(DpTrcNoTiNoThrA7, char, A7, OO)
DP_ORDV(DpTrcVarA7, char, A7, TT)
DP_ORDV(DpTrcA7Fmt, char, A7, TT)
DP_ORDV(DpTrcNoThrVarA7, char, A7, TO)
DP_ORDV(DpTrcNoTiVarA7, char, A7, OT)
DP_ORDV(DpTrcNoTiNoThrVarA7, char, A7, OO)

DP_INT(DpTrcErr, ZOR_UC, DpITrcErr, UC, TT)
DP_INT(DpTrcErrNoThr, ZOR_UC, DpITrcErr, UC, TO)
DP_INTV(DpTrcErrVar, ZOR_UC, DpITrcErr, UC, TT)
DP_INT(DpTrcErrA7, char, DpITrcErr, A7, TT)
DP_INT(DpTrcErrNoThrA7, char, DpITrcErr, A7, TO)

DP_INT(DpTrcWarn, ZOR_UC, DpITrcErr, UC, TT | W)
DP_INT(DpTrcWarnNoThr, ZOR_UC, DpITrcErr, UC, TO | W)
DP_INTV(DpTrcWarnVar, ZOR_UC, DpITrcErr, UC, TT | W)
DP_INTV(DpTrcWarnNoThrVar, ZOR_UC, DpITrcErr, UC, TO | W)
DP_INT(DpTrcWarnA7, char, DpITrcErr, A7, TT | W)
DP_INT(DpTrcWarnNoThrA7, char, DpITrcErr, A7, TO | W)

DP_INT(DpSysErr, ZOR_UC, DpISysErr, UC, TT)
DP_INT(DpSysErrNoThr, ZOR_UC, DpISysErr, UC, TO)
DP_INT(DpSysErrA7, char, DpISysErr, A7, TT)
DP_INT(DpSysErrNoThrA7, char, DpISysErr, A7, TO)

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

int CTrcSetOutputMethod(DPTRC_OUTPUT_FUNC func, void *info) {
  DpIRawGuard g;
  output_func = func;
  output_info = info;
  output_stream = stderr;
  return DPTRC_OK;
}

DPTRC_OUTPUT_FUNC CTrcGetOutputFunc(void) {
  DpIRawGuard g;
  return output_func;
}

int CTrcSetContextInfoHook(DPTRC_CONTEXTINFO_FUNC func, void * /*context*/, int option) {
  DpIRawGuard g;
  if (option != 0) {
    DpIOutF(ctrc_fp, cU("CTrcSetInfoOutputFunc: option %d not supported.\n"), option);
    DpIFlush(ctrc_fp);
    return DPTRC_EOPTION;
  }
  contextinfo_hook_func = func;
  return DPTRC_OK;
}

int DpTrcAddPattern(const ZOR_UC *text, DPTRC_PATTERN_HOOK hook) {
  if (text == nullptr) return DPTRC_EFAIL;
  DpTrcEntry entry;
  int rc = DPTRC_EFAIL;
  for (int i = 0; i < DPTRC_MAX_PATTERNS; i++) {
    if (ctrc_pattern[i].text != nullptr) continue;
    size_t len = strlenUc(text) + 1;
    ZOR_UC *copy = static_cast<ZOR_UC *>(malloc(len * sizeof(ZOR_UC)));
    if (copy != nullptr) memcpyUc(copy, text, len);
    if (copy != nullptr) {
      ctrc_pattern[i].text = copy;
      ctrc_pattern[i].hook = hook;
      rc = DPTRC_OK;
    }
    break;
  }
  return rc;
}

int DpTrcRmPattern(const ZOR_UC *text) {
  if (text == nullptr) return DPTRC_OK;
  DpTrcEntry entry;
  int i = 0;
  while (i < DPTRC_MAX_PATTERNS && ctrc_pattern[i].text != nullptr) {
    if (strcmpUc(ctrc_pattern[i].text, text) == 0) {
      free(ctrc_pattern[i].text);
      for (int j = i; j + 1 < DPTRC_MAX_PATTERNS; j++) ctrc_pattern[j] = ctrc_pattern[j + 1];
      ctrc_pattern[DPTRC_MAX_PATTERNS - 1] = Pattern{nullptr, nullptr};
      // The entry that moved into place i is not compared again.
    }
    i++;
  }
  return DPTRC_OK;
}

int DpTrcRmAllPattern(void) {
  DpTrcEntry entry;
  for (Pattern &p : ctrc_pattern) {
    free(p.text);
    p = Pattern{nullptr, nullptr};
  }
  return DPTRC_OK;
}

int DpTrcGetPatterns(const ZOR_UC **array, int count) {
  // The texts handed out are the calling thread's copies: the table's own
  // are freed by the next remove, while a caller may still read them.
  DpTrcEntry entry;
  int n = 0;
  while (n < DPTRC_MAX_PATTERNS && ctrc_pattern[n].text != nullptr) n++;
  if (array == nullptr || count <= 0) return n;
  int given = count < n ? count : n;
  auto *mine = gPatternCopies.value.MineOrNull();
  if (mine == nullptr) return DPTRC_EFAIL;
  try {
    std::vector<std::basic_string<ZOR_UC>> &copies = *mine;
    copies.resize(static_cast<size_t>(given));
    for (int i = 0; i < given; i++) copies[static_cast<size_t>(i)] = ctrc_pattern[i].text;
    for (int i = 0; i < given; i++) array[i] = copies[static_cast<size_t>(i)].c_str();
  } catch (const std::bad_alloc &) {
    return DPTRC_EFAIL;
  }
  return n;
}

int DpTrcSetFileSizeHook(long size, DPTRC_FILESIZE_HOOK hook) {
  DpTrcEntry entry;
  ctrc_file_size_hook = hook;
  ctrc_max_file_size = size < 0 ? 0 : size;
  return DPTRC_OK;
}

int DpTrcRmFileSizeHook(void) {
  DpTrcEntry entry;
  ctrc_file_size_hook = nullptr;
  ctrc_max_file_size = -1;
  return DPTRC_OK;
}

long DpTrcGetFileSize(void) {
  DpIRawGuard g;
  return ctrc_max_file_size;
}

void DpIResetForTest(void) {
  DpTrcRmAllPattern();
  DpIRawGuard g;
  tf = nullptr;
  ct_level = 0;
  ct_time_res = 1;
  EntLev = 2;
  memset(savloc, 0, sizeof savloc);
  last_worldtime = 0;
  last_timeval = {0, 0};
  last_check_time = 0;
  thr_spec_trace = 0;
  output_func = nullptr;
  output_info = nullptr;
  output_stream = nullptr;
  last_compid = 0;
  newline_written = true;
  begin_cb.store(nullptr);
  end_cb.store(nullptr);
  contextinfo_hook_func = nullptr;
  ctrc_file_size_hook = nullptr;
  ctrc_max_file_size = -1;
  now_fn = DpPNow;
  steady_fn = SteadySeconds;
  local_fn = DpILocalTimeDefault;
  thrid_fn = DpIThreadIdDefault;
  CTrcIResetForTest();
}
