// The layer's error recording helpers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
const ZOR_UC *BaseName(const ZOR_UC *file) {
  const ZOR_UC *s = strrchrUc(file, '/');
  return s ? s + 1 : file;
}
}  // namespace

int NiIErrSet(int rc, const ZOR_UC *file, int line, const ZOR_UC *detailFmt, ...) {
  ZOR_UC detail[512];
  va_list ap;
  va_start(ap, detailFmt);
  vsnprintfUc(detail, std::size(detail), detailFmt, ap);
  va_end(ap);
  // The text of rc carries no argument here: its "%s" read "?".
  ZOR_UC text[256];
  ZOR_DATA_FORMAT_BEGIN
  snprintfUc(text, std::size(text), NiIErrorText(rc, nullptr), cU("?"), cU("?"), cU("?"), cU("?"));
  ZOR_DATA_FORMAT_END
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, BaseName(file), line, 0, text, rc, detail, nullptr, 0,
             nullptr, nullptr, nullptr, nullptr);
  return rc;
}

int NiIParamInvalid(const ZOR_UC *fn, const ZOR_UC *cond, const ZOR_UC *file, int line) {
  ZOR_UC detail[400];
  snprintfUc(detail, std::size(detail), cU("%s: parameter invalid (%s)"), fn, cond);
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, BaseName(file), line, 0, NI_EINVAL_STR, NIEINVAL, detail,
             nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, file, line, DpTrcWarn, tf, cU("%s\n"), detail);
  return NIEINVAL;
}
