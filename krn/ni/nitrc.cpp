// The layer's trace idiom and its error recording helpers.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
const char* BaseName(const char* file) {
  const char* s = strrchr(file, '/');
  return s ? s + 1 : file;
}

// The line level of a component handle follows the line's own level.
void WriteVar(FILE* hdl, int level, const char* fmt, va_list ap) {
  DpLock();
  EntLev = level;
  DpTrcVar(hdl, fmt, ap);
  EntLev = 2;
  DpUnlock();
}
}  // namespace

void NiITrc(DPTRC_HDL_VAR* ppTrc, int level, const char* fmt, ...) {
  if (ct_level < level) return;
  va_list ap;
  va_start(ap, fmt);
  WriteVar(NiITf(ppTrc), level, fmt, ap);
  va_end(ap);
}

void NiIHdlTrc(const NITAB* pHdl, int level, int tracedLevel, const char* fmt, ...) {
  int lv = (pHdl && pHdl->mTrace) ? tracedLevel : level;
  if (ct_level < lv) return;
  va_list ap;
  va_start(ap, fmt);
  WriteVar(NiITf(pHdl ? pHdl->mTraceFile : nullptr), lv, fmt, ap);
  va_end(ap);
}

void NiITrcErr(DPTRC_HDL_VAR* ppTrc, const char* file, int line, const char* fmt, ...) {
  if (ct_level < 1) return;
  va_list ap;
  va_start(ap, fmt);
  DpLock();
  CTrcSaveLocation(file, line);
  DpTrcErrVar(NiITf(ppTrc), fmt, ap);
  DpUnlock();
  va_end(ap);
}

void NiITrcWarn(DPTRC_HDL_VAR* ppTrc, const char* file, int line, const char* fmt, ...) {
  if (ct_level < 1) return;
  va_list ap;
  va_start(ap, fmt);
  DpLock();
  CTrcSaveLocation(file, line);
  DpTrcWarnVar(NiITf(ppTrc), fmt, ap);
  DpUnlock();
  va_end(ap);
}

void NiITrcSys(DPTRC_HDL_VAR* ppTrc, const char* file, int line, const char* fmt, ...) {
  if (ct_level < 1) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  DpLock();
  CTrcSaveLocation(file, line);
  DpSysErr(NiITf(ppTrc), "%s", text);
  DpUnlock();
}

int NiIErrSet(int rc, const char* file, int line, const char* detailFmt, ...) {
  char detail[512];
  va_list ap;
  va_start(ap, detailFmt);
  vsnprintf(detail, sizeof detail, detailFmt, ap);
  va_end(ap);
  // The text of rc carries no argument here: its "%s" read "?".
  char text[256];
  snprintf(text, sizeof text, NiIErrorText(rc, nullptr), "?", "?", "?", "?");
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, BaseName(file), line, 0, text, rc, detail, nullptr, 0,
             nullptr, nullptr, nullptr, nullptr);
  return rc;
}

int NiIParamInvalid(const char* fn, const char* cond, const char* file, int line) {
  char detail[400];
  snprintf(detail, sizeof detail, "%s: parameter invalid (%s)", fn, cond);
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, BaseName(file), line, 0, NI_EINVAL_STR, NIEINVAL, detail,
             nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  NiITrcWarn(nullptr, file, line, "%s\n", detail);
  return NIEINVAL;
}
