// The layer's error recording helpers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
const char* BaseName(const char* file) {
  const char* s = strrchr(file, '/');
  return s ? s + 1 : file;
}
}  // namespace

int NiIErrSet(int rc, const char* file, int line, const char* detailFmt, ...) {
  char detail[512];
  va_list ap;
  va_start(ap, detailFmt);
  vsnprintf(detail, sizeof detail, detailFmt, ap);
  va_end(ap);
  // The text of rc carries no argument here: its "%s" read "?".
  char text[256];
  ZOR_DATA_FORMAT_BEGIN
  snprintf(text, sizeof text, NiIErrorText(rc, nullptr), "?", "?", "?", "?");
  ZOR_DATA_FORMAT_END
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, BaseName(file), line, 0, text, rc, detail, nullptr, 0,
             nullptr, nullptr, nullptr, nullptr);
  return rc;
}

int NiIParamInvalid(const char* fn, const char* cond, const char* file, int line) {
  char detail[400];
  snprintf(detail, sizeof detail, "%s: parameter invalid (%s)", fn, cond);
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, BaseName(file), line, 0, NI_EINVAL_STR, NIEINVAL, detail,
             nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, file, line, DpTrcWarn, tf, "%s\n", detail);
  return NIEINVAL;
}
