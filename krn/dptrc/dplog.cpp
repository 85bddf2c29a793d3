// Log lines: "***LOG " lines in the trace and fixed-width records for a
// system log that an embedding program may attach. The library attaches
// none, so normally only the trace lines appear.
#include <cerrno>
#include <cstring>

#include <algorithm>

#include "krn/dptrc/dptrcint.h"
#include "zoruc.h"

DpRelaxed<int> ct_log_level = 3;

namespace {

DPTRC_RSLG_1PARAM ct_rslgw1param = nullptr;
DPTRC_RSLG_WRITE ct_rslgwri2 = nullptr;
DPTRC_RSLG_STRFCPY ct_strfcpy = nullptr;

// Log writers also run inside hooks' reach; like the line writers they drop
// a log line that a hook of the writer itself tries to write.
bool log_busy = false;

inline const ZOR_UC *Txt(const ZOR_UC *s) { return s ? s : cU(""); }

// The opening of every trace log line: stamp with thread id, "[Thr <id>] ",
// the component letter and indent. False when the handle writes nothing.
bool Opening(FILE *hdl, DPTRC_HDL_INFO *h) {
  *h = DpITransHdl(hdl);
  if (!h->valid || (h->row && h->letter && h->level <= 0)) return false;
  DpITrcTime(*h, DPTRC_F_TIME | DPTRC_F_THR);
  ZOR_UC thr[48];
  DpIThrPrefix(thr, sizeof thr / sizeof thr[0]);
  DpIOutS(h->fp, thr);
  if (h->row && h->letter) {
    DpIOutF(h->fp, cU("%c  "), h->letter);
    // Two blanks per step, however deep: the line goes straight to the
    // stream, so no buffer bounds it (unlike the 31 of ordinary lines).
    static const ZOR_UC blanks[] = cU("                                ");
    constexpr size_t kChunk = sizeof blanks / sizeof blanks[0] - 1;
    for (size_t n = (size_t)h->indent * 2; n > 0;) {
      size_t k = std::min(n, kChunk);
      DpIOut(h->fp, blanks, k);
      n -= k;
    }
  }
  return true;
}

// Formats into 100 characters (99 at most), first filled with blanks, and
// squeezes runs of blanks to one when asked.
DPTRC_PRINTF(2, 0) int Format100(ZOR_UC *text, const ZOR_UC *fmt, va_list ap, bool squeeze) {
  std::fill_n(text, 100, cU(' '));
  int r = fmt ? vsnprintfUc(text, 100, fmt, ap) : 0;
  if (r <= 0) text[0] = 0;
  if (squeeze) {
    size_t o = 0;
    for (size_t i = 0; text[i]; i++) {
      if (text[i] == ' ' && o > 0 && text[o - 1] == ' ') continue;
      text[o++] = text[i];
    }
    text[o] = 0;
  }
  return r;
}

}  // namespace

void DpELogErr(FILE *hdl, const ZOR_UC *id, const ZOR_UC *fmt, ...) {
  DpIKeepErrno keep;
  DpIRawGuard g;
  if (log_busy) return;
  log_busy = true;
  DPTRC_HDL_INFO h;
  if (Opening(hdl, &h)) {
    DpIOutF(h.fp, cU("***LOG %3.3s=> "), Txt(id));
    va_list ap;
    va_start(ap, fmt);
    if (fmt) DpIOutV(h.fp, fmt, ap);
    va_end(ap);
    DpIOutF(h.fp, cU(" [%-12.12s %.5s]\n"), savloc, savloc + 12);
    DpIFlush(h.fp);
  }
  log_busy = false;
}

DPTRC_PRINTF(5, 0)
static void ELog(const ZOR_UC *id, const ZOR_UC *text1, const ZOR_UC *text2, bool fun,
                 const ZOR_UC *fmt, va_list ap) {
  DpIKeepErrno keep;
  DpIRawGuard g;
  if (log_busy) return;
  log_busy = true;
  DPTRC_HDL_INFO h;
  if (Opening(tf, &h)) {
    ZOR_UC text[100];
    Format100(text, fmt, ap, true);
    if (fun)
      DpIOutF(h.fp, cU("***LOG %3.3s=> %s, %s (%s) [%-12.12s %.5s]\n"), Txt(id), Txt(text1),
              Txt(text2), text, savloc, savloc + 12);
    else
      DpIOutF(h.fp, cU("***LOG %3.3s=> %s [%-12.12s %.5s]\n"), Txt(id), text, savloc, savloc + 12);
    DpIFlush(h.fp);
  }
  log_busy = false;
}

void DpELogFun(const ZOR_UC *id, const ZOR_UC *text1, const ZOR_UC *text2, const ZOR_UC *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ELog(id, text1, text2, true, fmt, ap);
  va_end(ap);
}

void DpELog(const ZOR_UC *id, const ZOR_UC *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ELog(id, nullptr, nullptr, false, fmt, ap);
  va_end(ap);
}

void DpSLogErr(FILE *hdl, const ZOR_UC *id, const ZOR_UC *fmt, ...) {
  DpIKeepErrno keep;
  DpIRawGuard g;
  if (ct_rslgwri2 == nullptr) return;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (!h.valid || (h.row && h.letter && h.level <= 0)) return;
  ZOR_UC text[100];
  va_list ap;
  va_start(ap, fmt);
  int r = Format100(text, fmt, ap, false);
  va_end(ap);
  size_t n = strlenUc(text);
  if (r >= 0 && n < 99) {
    size_t room = 99 - n;
    size_t l = strnlenUc(savloc, sizeof savloc / sizeof savloc[0]);
    if (l > room) l = room;
    memcpyUc(text + n, savloc, l);
    text[n + l] = 0;
  }
  ct_rslgwri2(32, Txt(id), text);
}

// The close of a record of type 108 or 109: the saved location's file name
// (8 characters) at 52 and its line (4, NUL-padded) at 60. The line is
// taken up to its end: behind it savloc may still hold digits of a longer
// line saved before.
static void PutLocation(ZOR_UC *rec) {
  ZOR_UC file[9];
  memcpyUc(file, savloc, 8);
  file[8] = 0;
  ct_strfcpy(rec + 52, file, 8);
  const size_t n = strnlenUc(savloc + 12, 4);
  memcpyUc(rec + 60, savloc + 12, n);
  std::fill(rec + 60 + n, rec + 64, ZOR_UC(0));
}

static void SLog(const ZOR_UC *id, const ZOR_UC *text) {
  // Record of type 108 (text, file, line) for short texts, 32 otherwise.
  ZOR_UC rec[65];
  std::fill_n(rec, 64, cU(' '));
  rec[64] = 0;
  if (strlenUc(text) <= 52) {
    ct_strfcpy(rec, text, 52);
    PutLocation(rec);
    ct_rslgwri2(108, Txt(id), rec);
  } else {
    ct_strfcpy(rec, text, 64);
    ct_rslgwri2(32, Txt(id), rec);
  }
}

void DpSLog(const ZOR_UC *id, const ZOR_UC *fmt, ...) {
  DpIKeepErrno keep;
  DpIRawGuard g;
  if (ct_rslgwri2 == nullptr || ct_strfcpy == nullptr) return;
  ZOR_UC text[100];
  va_list ap;
  va_start(ap, fmt);
  Format100(text, fmt, ap, false);
  va_end(ap);
  SLog(id, text);
}

void DpSLogFun(const ZOR_UC *id, const ZOR_UC *text1, const ZOR_UC *text2, const ZOR_UC *fmt, ...) {
  DpIKeepErrno keep;
  DpIRawGuard g;
  if (ct_rslgwri2 == nullptr || ct_strfcpy == nullptr) return;
  ZOR_UC text[100];
  va_list ap;
  va_start(ap, fmt);
  Format100(text, fmt, ap, false);
  va_end(ap);
  if (strlenUc(text) <= 38) {
    ZOR_UC rec[65];
    std::fill_n(rec, 64, cU(' '));
    rec[64] = 0;
    ct_strfcpy(rec, text, 38);
    ct_strfcpy(rec + 38, Txt(text1), 7);
    ct_strfcpy(rec + 45, Txt(text2), 7);
    PutLocation(rec);
    ct_rslgwri2(109, Txt(id), rec);
  } else {
    SLog(id, text);
  }
}

void CTrcHookRslg(DPTRC_RSLG_1PARAM param1, DPTRC_RSLG_WRITE write, DPTRC_RSLG_STRFCPY strfcpy) {
  DpIRawGuard g;
  ct_rslgw1param = param1;
  ct_rslgwri2 = write;
  ct_strfcpy = strfcpy;
}

long CTrcRslgw1param(const ZOR_UC *text, long value) {
  DPTRC_RSLG_1PARAM f;
  {
    DpIRawGuard g;
    f = ct_rslgw1param;
  }
  return f ? f(text, value) : 0;
}

void RstrTrc(FILE *hdl, const ZOR_UC *fmt, ...) {
  ZOR_UC area[512];
  va_list ap;
  va_start(ap, fmt);
  if (fmt) vsnprintfUc(area, sizeof area / sizeof area[0], fmt, ap);
  va_end(ap);
}

void RstrTrcA7(FILE *hdl, const char *fmt, ...) {
  char area[512];
  va_list ap;
  va_start(ap, fmt);
  if (fmt) vsnprintf(area, sizeof area, fmt, ap);
  va_end(ap);
}
