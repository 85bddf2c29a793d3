// The trace writer: lock, location, time-stamp lines, ordinary, error and
// system-error lines. All shared buffers and memories are guarded by the
// trace lock; every writer takes it itself as well (it is recursive), so a
// caller that forgot DpLock still cannot interleave lines.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/dptrcint.h"
#include "krn/thr/thr.h"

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

const ZOR_UC *dptrc_error_tag = "*** ERROR => ";
const ZOR_UC *dptrc_warn_tag = "*** WARNING => ";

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

DPTRC_FILESIZE_HOOK ctrc_file_size_hook = nullptr;
long ctrc_max_file_size = -1;

DPTRC_NOW_FUNC now_fn = DpPNow;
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
  memcpy(line_buf + *pos, s, n);
  *pos += n;
  line_buf[*pos] = 0;
}

void PutS(size_t *pos, const ZOR_UC *s) { Put(pos, s, strlen(s)); }

void PutBlanks(size_t *pos, size_t n) {
  size_t room = DPTRC_LINE_SIZE - 1 - *pos;
  if (n > room) n = room;
  memset(line_buf + *pos, ' ', n);
  *pos += n;
  line_buf[*pos] = 0;
}

// Cuts a format to at most 1024 characters without leaving a conversion
// half-way, and drops a final newline. Returns true when it was longer.
bool CutFormat(const ZOR_UC *fmt, ZOR_UC *out /* 1025 */) {
  size_t n = strlen(fmt);
  bool longer = n > 1024;
  if (longer) n = 1024;
  memcpy(out, fmt, n);
  out[n] = 0;
  if (longer) {
    // A conversion that the cut left unfinished would be undefined
    // behaviour in the formatter: drop it.
    size_t i = 0;
    while (i < n) {
      if (out[i] != '%') { i++; continue; }
      size_t j = i + 1;
      while (j < n && strchr("#0- +'123456789.*hlLqjzt$", out[j]) != nullptr) j++;
      if (j >= n) { out[i] = 0; n = i; break; }
      i = j + 1;
    }
  }
  if (n > 0 && out[n - 1] == '\n') out[n - 1] = 0;
  return longer;
}

void WriteIllegalEncoding(FILE *fp, int enc, int line) {
  DpIOutF(fp, "*** ERROR => Illegal encoding(%d) for Trace [%s %d]\n", enc, "dptrc.cpp", line);
  DpIFlush(fp);
}

void WriteFormatError(FILE *fp, int enc, int e, int line) {
  if (enc == DPTRC_ENC_A7)
    DpIOutF(fp, "*** ERROR => vsnprintf err, errno=%d [%s %d]\n", e, "dptrc.cpp", line);
  else
    DpIOutF(fp, "*** ERROR => vsnprintfU err, errno=%d [%s %d]\n", e, "dptrc.cpp", line);
  DpIFlush(fp);
}

// Formats into line_buf at *pos within the room left of the first 8191
// characters. Returns -1 on a formatter failure, 1 when the text was cut,
// 0 otherwise. The 7-bit forms share the path: in this build a 7-bit text
// is already a system-character text.
int FormatText(size_t *pos, const ZOR_UC *fmt, va_list ap, bool literal) {
  size_t room = DPTRC_LINE_SIZE - 1 - *pos;
  if (room == 0) return 1;
  size_t n;
  bool cut = false;
  if (literal) {
    n = strlen(fmt);
    if (n >= room) { n = room - 1; cut = true; }
    memcpy(line_buf + *pos, fmt, n);
    line_buf[*pos + n] = 0;
  } else {
    va_list cp;
    va_copy(cp, ap);
    // A copy of the caller's format (cut to its bound), checked at the caller.
    ZOR_DATA_FORMAT_BEGIN
    int r = vsnprintf(line_buf + *pos, room, fmt, cp);
    ZOR_DATA_FORMAT_END
    va_end(cp);
    if (r < 0) {
      line_buf[*pos] = 0;
      return -1;
    }
    if ((size_t)r >= room) cut = true;
    // A line never holds a NUL: an embedded one ends the text.
    n = strnlen(line_buf + *pos, room - 1);
  }
  *pos += n;
  line_buf[*pos] = 0;
  return cut ? 1 : 0;
}

void TruncationNote(FILE *fp) { DpIOutF(fp, "\n%sdata was truncated\n", dptrc_warn_tag); }

void SearchPatterns(FILE *hdl, FILE *fp) {
  for (int i = 0; i < DPTRC_MAX_PATTERNS && ctrc_pattern[i].text != nullptr; i++) {
    if (DpTrcStringMatch(line_buf, ctrc_pattern[i].text)) {
      DpIOutF(fp, "\nDpTrc: found match for pattern >%s< in output\n", ctrc_pattern[i].text);
      DpIFlush(fp);
      if (ctrc_pattern[i].hook != nullptr) ctrc_pattern[i].hook(hdl, ctrc_pattern[i].text);
    }
  }
}

void FileSizeWatch(FILE *hdl, const DPTRC_HDL_INFO &h) {
  if (ctrc_max_file_size <= 0) return;
  struct timeval tv;
  if (now_fn(&tv) != 0) return;
  time_t *mem = (h.row && h.adm && h.adm->last_check != -1) ? &h.adm->last_check : &last_check_time;
  if (!(tv.tv_sec - *mem > 10)) return;
  *mem = tv.tv_sec;
  if (output_func != nullptr) return;
  long size = DpPFileSize(h.fp);
  if (size < 0 || size <= ctrc_max_file_size) return;
  DpIOutF(h.fp, "\nDpTrc: maximum file size reached: %ld\n", size);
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

} // namespace

// ---------------------------------------------------------------------------
// Injection
// ---------------------------------------------------------------------------

void DpISetClock(DPTRC_NOW_FUNC now, DPTRC_LOCAL_FUNC local) {
  DpIRawGuard g;
  now_fn = now ? now : DpPNow;
  local_fn = local ? local : DpILocalTimeDefault;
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
  fwrite(text, sizeof(ZOR_UC), len, Stream(fp));
}

void DpIOutS(FILE *fp, const ZOR_UC *text) { DpIOut(fp, text, strlen(text)); }

void DpIOutV(FILE *fp, const ZOR_UC *fmt, va_list ap) {
  if (output_func != nullptr) {
    // On the stack: an output method that writes a header or a trace line
    // of its own must not overwrite the piece it is being handed.
    ZOR_UC out_buf[DPTRC_LINE_SIZE];
    int r = vsnprintf(out_buf, sizeof out_buf, fmt, ap);
    if (r < 0) return;
    DpIOut(fp, out_buf, strnlen(out_buf, sizeof out_buf - 1));
    return;
  }
  vfprintf(Stream(fp), fmt, ap);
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
    snprintf(buf, size, "[Thr %2s] ", "???");
  else
    snprintf(buf, size, "[Thr %2lu] ", id);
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
  const ZOR_UC *base = file ? file : "";
  const ZOR_UC *slash = strrchr(base, '/');
  if (slash != nullptr) base = slash + 1;
  int n = snprintf(savloc, sizeof savloc, "%-12.12s%d", base, line);
  if (n < 0) return 0;
  return n < (int)sizeof savloc ? n : (int)sizeof savloc - 1;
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
            "ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n"
            "         hdl                      =%p\n"
            "         ctrcadm                  =%p\n"
            "         next_free_comp           =%d\n"
            "         ctrcadm + next_free_comp =%p\n",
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
  size_t n = 0;
  auto add = [&](const ZOR_UC *s) {
    size_t l = strlen(s);
    if (l > sizeof buf - 1 - n) l = sizeof buf - 1 - n;
    memcpy(buf + n, s, l);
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
      add("\n");
    }
  } else if (comp) {
    ZOR_UC p[3] = {h.letter, ' ', 0};
    add(p);
  }
  if (flags & DPTRC_F_THR) {
    ZOR_UC thr[48];
    DpIThrPrefix(thr, sizeof thr);
    add(thr);
  }
  struct tm tmv;
  time_t sec = tv.tv_sec;
  struct tm *lt = local_fn(&sec, &tmv);
  bool write = true;
  if (!fine) {
    ZOR_UC abuf[64];
    if (lt != nullptr && DpIAsctime(lt, abuf) != nullptr) {
      ZOR_UC d[32];
      snprintf(d, sizeof d, "%.24s\n", abuf);
      add(d);
    } else {
      add("ERROR IN THRASCTIME\n");
    }
  } else {
    ZOR_UC tbuf[64];
    if (lt == nullptr || strftime(tbuf, sizeof tbuf, "%a %b %e %H:%M:%S", lt) == 0) {
      write = false;
    } else {
      if (lt->tm_mday >= 1 && lt->tm_mday <= 9 && strlen(tbuf) > 8) tbuf[8] = ' ';
      ZOR_UC d[64];
      snprintf(d, sizeof d, "%.24s:%03ld %4.4d\n", tbuf, (long)tv.tv_usec / 1000, lt->tm_year + 1900);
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
  if (fmt == nullptr) fmt = "";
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
    memset(prefix + 3, ' ', ind);
    prefix_len = 3 + ind;
    if (h.letter != last_compid) {
      if (!newline_written) {
        Put(&pos, "\n", 1);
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
    DpIThrPrefix(thr, sizeof thr);
    thr_len = strlen(thr);
    Put(&pos, thr, thr_len);
  }
  size_t text_start = pos;
  int fr = FormatText(&pos, fmt, ap, strchr(fmt, '%') == nullptr);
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
  if (fmt == nullptr) fmt = "";

  ZOR_UC ctx[512];
  int ctx_len = 0;
  if (contextinfo_hook_func != nullptr && dptrc_recursion_count.load(std::memory_order_relaxed) <= 1) {
    int len = 511;
    int r = contextinfo_hook_func(1, ctx, &len);
    if (r != 0) {
      DpIOutF(h.fp, "\n%s contextinfo_hook_func failed %d\n", dptrc_warn_tag, r);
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
    DpIThrPrefix(thr, sizeof thr);
    PutS(&pos, thr);
  }
  size_t prefix_end = pos;
  PutS(&pos, (flags & DPTRC_F_WARN) ? dptrc_warn_tag : dptrc_error_tag);

  ZOR_UC f[1025];
  if (CutFormat(fmt, f)) {
    DpIOutS(h.fp, "*** ERROR => Dptrc fmt string truncated\n");
  }
  int fr = FormatText(&pos, f, ap, false);
  if (fr < 0) {
    WriteFormatError(h.fp, enc, errno, __LINE__);
    return 0;
  }
  if (pos < DPTRC_LINE_SIZE - 1) {
    int r = snprintf(line_buf + pos, DPTRC_LINE_SIZE - pos, " [%-12.12s %.5s]\n", savloc, savloc + 12);
    if (r > 0) pos += strlen(line_buf + pos);
  }
  if (ctx_len > 0 && DPTRC_LINE_SIZE - 1 - pos > 80) {
    Put(&pos, line_buf, prefix_end);
    if ((size_t)ctx_len + 1 < DPTRC_LINE_SIZE - 1 - pos) Put(&pos, ctx, (size_t)ctx_len);
    if (pos < DPTRC_LINE_SIZE - 1) Put(&pos, "\n", 1);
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
  if (fmt == nullptr) fmt = "";
  if (flags & DPTRC_F_TIME) DpITrcTime(h, flags);

  size_t pos = 0;
  line_buf[0] = 0;
  PutCompPrefix(&pos, h, false);
  if (flags & DPTRC_F_THR) {
    ZOR_UC thr[48];
    DpIThrPrefix(thr, sizeof thr);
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
    int r = snprintf(line_buf + pos, DPTRC_LINE_SIZE - pos, " (%d: %s) [%-12.12s %.5s]\n", caller_errno, et,
                     savloc, savloc + 12);
    if (r > 0) pos += strlen(line_buf + pos);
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
    DpIOutF(h.fp, " (%d: %s)", k.e, text);
  else if (t == 1)
    DpIOutF(h.fp, " (%d) - illegal errno", k.e);
  else
    DpIOutF(h.fp, " (%d) - error text too long", k.e);
  DpIFlush(h.fp);
}

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------

#define DP_ORD(name, T, enc, flags)                                            \
  void name(FILE *hdl, const T *fmt, ...) {                                    \
    va_list ap;                                                                \
    va_start(ap, fmt);                                                         \
    DpITrc(hdl, enc, flags, fmt, ap);                                          \
    va_end(ap);                                                                \
  }
#define DP_ORDV(name, T, enc, flags)                                           \
  void name(FILE *hdl, const T *fmt, va_list ap) { DpITrc(hdl, enc, flags, fmt, ap); }
#define DP_INT(name, T, fn, enc, flags)                                        \
  int name(FILE *hdl, const T *fmt, ...) {                                     \
    va_list ap;                                                                \
    va_start(ap, fmt);                                                         \
    int r = fn(hdl, enc, flags, fmt, ap);                                      \
    va_end(ap);                                                                \
    return r;                                                                  \
  }
#define DP_INTV(name, T, fn, enc, flags)                                       \
  int name(FILE *hdl, const T *fmt, va_list ap) { return fn(hdl, enc, flags, fmt, ap); }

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
    DpIOutF(ctrc_fp, "CTrcSetInfoOutputFunc: option %d not supported.\n", option);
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
    ZOR_UC *copy = strdup(text);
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
    if (strcmp(ctrc_pattern[i].text, text) == 0) {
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
  DpTrcEntry entry;
  int n = 0;
  while (n < DPTRC_MAX_PATTERNS && ctrc_pattern[n].text != nullptr) {
    if (array != nullptr && n < count) array[n] = ctrc_pattern[n].text;
    n++;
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
  local_fn = DpILocalTimeDefault;
  thrid_fn = DpIThreadIdDefault;
  CTrcIResetForTest();
}
