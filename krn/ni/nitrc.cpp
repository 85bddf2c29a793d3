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

// Readers of error information know the layer by its modules, not by how
// this tree splits them into files: start-up, parameters, framing,
// connect, listen and accept, wake-ups and the accept list are "nixxi",
// the select sets "nixxsel", the buffered layer "nibuf" (its control
// messages and handle passing too), the host and
// service caches "nixxhs" with one module per cache kind, the local host
// "nixxlh", the access lists "nixxacl", the reverse-invoke stubs "nixxri"
// and the platform's resolver and interface list "niuxi". Other files name
// themselves.
constexpr struct {
  const ZOR_UC *file;
  const ZOR_UC *module;
} kModules[] = {
    {cU("niinit.cpp"), cU("nixxi")},     {cU("nitab.cpp"), cU("nixxi")},
    {cU("niparam.cpp"), cU("nixxi")},    {cU("niio.cpp"), cU("nixxi")},
    {cU("nicheck.cpp"), cU("nixxi")},    {cU("nirw.cpp"), cU("nixxi")},
    {cU("niconn.cpp"), cU("nixxi")},     {cU("nilisten.cpp"), cU("nixxi")},
    {cU("niverify.cpp"), cU("nixxi")},   {cU("niwakeup.cpp"), cU("nixxi")},
    {cU("nial.cpp"), cU("nixxi")},       {cU("nisel.cpp"), cU("nixxsel")},
    {cU("nibuf.cpp"), cU("nibuf")},      {cU("nibufhdl.cpp"), cU("nibuf")},
    {cU("nibufin.cpp"), cU("nibuf")},    {cU("nibufout.cpp"), cU("nibuf")},
    {cU("nibufsel.cpp"), cU("nibuf")},   {cU("nihs.cpp"), cU("nixxhs")},
    {cU("nihsdump.cpp"), cU("nixxhs")},  {cU("nisl.cpp"), cU("nixxsl")},
    {cU("nihl.cpp"), cU("nixxhl")},      {cU("nihl6.cpp"), cU("nixxhl6")},
    {cU("nilh.cpp"), cU("nixxlh")},      {cU("niacl.cpp"), cU("nixxacl")},
    {cU("niaclpux.cpp"), cU("nixxacl")}, {cU("niri.cpp"), cU("nixxri")},
    {cU("nimsg.cpp"), cU("nibuf")},      {cU("nipass.cpp"), cU("nibuf")},
    {cU("nipux.cpp"), cU("niuxi")},      {cU("nipuxaddr.cpp"), cU("niuxi")},
    {cU("nipuxres.cpp"), cU("niuxi")},
};
}  // namespace

const ZOR_UC *NiIModule(const ZOR_UC *file) {
  for (const auto &m : kModules)
    if (strcmpUc(file, m.file) == 0) return m.module;
  return file;
}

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
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, NiIModule(BaseName(file)), line, 0, text, rc, detail,
             nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  return rc;
}

int NiIParamInvalid(const ZOR_UC *fn, const ZOR_UC *cond, const ZOR_UC *file, int line) {
  ZOR_UC detail[400];
  snprintfUc(detail, std::size(detail), cU("%s: parameter invalid (%s)"), fn, cond);
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, NiIModule(BaseName(file)), line, 0, NI_EINVAL_STR,
             NIEINVAL, detail, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, NiIModule(BaseName(file)), line, DpTrcWarn, tf, cU("%s\n"),
               detail);
  return NIEINVAL;
}
