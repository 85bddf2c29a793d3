// The NLS major kinds (families of code pages), one row each: the kind's
// value, its name (object dumps, reports, traces) and its longest character
// in bytes. rscpnn__name_nlsmajor and NLS_max_length_of_char read this one
// table; a family is added by its value in rscpnm.h and its row here, and
// the build stops when a row is missing or out of order.
#pragma once

#include <cstddef>

#include "krn/rscp/core/rscpnm.h"

struct rscpFamilyRow {
  rscpnlsmajor kind;
  const ZOR_UC *name;  // never null
  int maxLen;          // longest character in bytes; 0: not known for the kind
};

// True when rows has exactly count rows in rising order of kind, each with
// a name: what the build asks of the table below (and a test of a table of
// its own).
template <size_t N>
constexpr bool rscpFamilyRowsComplete(const rscpFamilyRow (&rows)[N], int count) {
  if (static_cast<int>(N) != count) return false;
  for (size_t i = 0; i < N; ++i)
    if (rows[i].name == nullptr || (i > 0 && rows[i].kind <= rows[i - 1].kind)) return false;
  return true;
}

inline constexpr rscpFamilyRow rscpFamilies[] = {
    {NLS_not, cU("NLS_not"), 0},
    {NLS_EUC, cU("NLS_EUC"), 3},
    {NLS_JIS, cU("NLS_JIS"), 8},
    {NLS_shiftJIS, cU("NLS_shiftJIS"), 2},
    {NLS_tradiCh, cU("NLS_tradiCh"), 2},
    {NLS_GBK_Ch, cU("NLS_GBK_Ch"), 2},
    {NLS_corea, cU("NLS_corea"), 2},
    {NLS_HK_PUA_Ch, cU("NLS_HK_PUA_Ch"), 2},
    {NLS_HK_U31_Ch, cU("NLS_HK_U31_Ch"), 0},
    {NLS_UCS_2h, cU("NLS_UCS_2h"), 2},
    {NLS_UCS_4h, cU("NLS_UCS_4h"), 4},
    {NLS_UTF_8, cU("NLS_UTF_8"), 6},
    {NLS_UTF_16h, cU("NLS_UTF_16h"), 4},
    {NLS_UCS_2l, cU("NLS_UCS_2l"), 2},
    {NLS_UCS_4l, cU("NLS_UCS_4l"), 4},
    {NLS_UTF_16l, cU("NLS_UTF_16l"), 4},
    {NLS_ZOR16, cU("NLS_ZOR16"), 2},
    {NLS_GOF_A, cU("NLS_GOF_A"), 6},
    {NLS_GOF_E, cU("NLS_GOF_E"), 6},
    {NLS_2312_80_Ch, cU("NLS_2312_80_Ch"), 2},
    {NLS_18030_Ch, cU("NLS_18030_Ch"), 4},
    {NLS_shiftJIS_L1, cU("NLS_shiftJIS_L1"), 2},
    {NLS_tradiCh_sJIS_L1, cU("NLS_tradiCh+sJIS_L1"), 2},
    {NLS_simplCh_sJIS_L1, cU("NLS_simplCh+sJIS_L1"), 2},
    {NLS_corea_sJIS_L1, cU("NLS_corea+sJIS_L1"), 2},
    {NLS_AsianUni, cU("NLS_AsianUni"), 2},
};
static_assert(rscpFamilyRowsComplete(rscpFamilies, RSCP_NOOF_NLSMAJORS),
              "one row per NLS major kind, in the order of their values");

// The kind's row, or null for a value without one.
constexpr const rscpFamilyRow *rscpFamilyOf(int kind) {
  for (const rscpFamilyRow &r : rscpFamilies)
    if (r.kind == kind) return &r;
  return nullptr;
}
