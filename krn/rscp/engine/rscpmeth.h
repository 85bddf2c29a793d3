// The conversion methods, one row each: the value of the converter object's
// `method` field, its name (object dumps, reports, traces), the function the
// engine runs for it and what that function needs before it runs. The
// engine's dispatch and rscpnm__name_method read this one table; a method
// is added by its value in rscpnm.h and its row here, and the build stops
// when a row is missing or out of place.
#pragma once

#include <cstddef>

#include "krn/rscp/core/rscpnm.h"
#include "krn/rscp/engine/rscpcv.h"

// What a method needs before its function runs.
enum rscpMethodNeeds : unsigned {
  rscpmn_none = 0,
  rscpmn_tables = 1,  // the cache's tables: prologue, read section, object checked with the block
  rscpmn_langu = 2,   // the language check first (an l_ method)
  rscpmn_f1 = 4,      // the cache07 table of 1B_to_1B
};

struct rscpMethodRow {
  rscpmethod method;   // equals the row's index
  const ZOR_UC *name;  // never null
  rscpCvMethod_t fn;   // null: the engine refuses the method
  rscpmethod runsAs;   // the method value the call runs as (an l_ method runs its plain twin)
  unsigned needs;      // rscpMethodNeeds
};

// True when rows has exactly count rows, row i stands for value i and each
// has a name: what the build asks of the table below (and a test of a table
// of its own).
template <size_t N>
constexpr bool rscpMethodRowsComplete(const rscpMethodRow (&rows)[N], int count) {
  if (static_cast<int>(N) != count) return false;
  for (size_t i = 0; i < N; ++i)
    if (static_cast<size_t>(rows[i].method) != i || rows[i].name == nullptr) return false;
  return true;
}

inline constexpr rscpMethodRow rscpMethods[] = {
    {rscpm_unknownMeth, cU("unknownMeth"), nullptr, rscpm_unknownMeth, rscpmn_none},
    {rscpm_deactivated, cU("deactivated"), nullptr, rscpm_deactivated, rscpmn_none},
    {rscpm_direct, cU("direct"), rscpcv_direct, rscpm_direct, rscpmn_none},
    {rscpm_static, cU("static"), nullptr, rscpm_static, rscpmn_none},
    {rscpm_tab, cU("tab"), rscpcv_tab, rscpm_tab, rscpmn_tables},
    {rscpm_l_tab, cU("l_tab"), rscpcv_tab, rscpm_tab, rscpmn_tables | rscpmn_langu},
    {rscpm_mbconv_tab, cU("mbconv_tab"), rscpcv_mbconv_tab, rscpm_mbconv_tab, rscpmn_tables},
    {rscpm_l_mbconv_tab, cU("l_mbconv_tab"), rscpcv_mbconv_tab, rscpm_mbconv_tab,
     rscpmn_tables | rscpmn_langu},
    {rscpm_mbget_tab, cU("mbget_tab"), rscpcv_mbget_tab, rscpm_mbget_tab, rscpmn_tables},
    {rscpm_l_mbget_tab, cU("l_mbget_tab"), rscpcv_mbget_tab, rscpm_mbget_tab,
     rscpmn_tables | rscpmn_langu},
    {rscpm_tab_mbtunnel, cU("tab_mbtunnel"), rscpcv_tab_mbtunnel, rscpm_tab_mbtunnel,
     rscpmn_tables},
    {rscpm_tab_mbcopy, cU("tab_mbcopy"), rscpcv_tab_mbcopy, rscpm_tab_mbcopy, rscpmn_tables},
    {rscpm_1B_to_1B, cU("1B_to_1B"), rscpcv_1B_to_1B, rscpm_1B_to_1B, rscpmn_f1},
    {rscpm_U2_to_U8, cU("U2_to_U8"), rscpcv_U2_to_U8, rscpm_U2_to_U8, rscpmn_none},
    {rscpm_U2sw_to_U8, cU("U2sw_to_U8"), rscpcv_U2sw_to_U8, rscpm_U2sw_to_U8, rscpmn_none},
    {rscpm_U8_to_U2, cU("U8_to_U2"), rscpcv_U8_to_U2, rscpm_U8_to_U2, rscpmn_none},
    {rscpm_U8_to_U2sw, cU("U8_to_U2sw"), rscpcv_U8_to_U2sw, rscpm_U8_to_U2sw, rscpmn_none},
    {rscpm_U4_to_U8, cU("U4_to_U8"), rscpcv_U4_to_U8, rscpm_U4_to_U8, rscpmn_none},
    {rscpm_U4sw_to_U8, cU("U4sw_to_U8"), rscpcv_U4sw_to_U8, rscpm_U4sw_to_U8, rscpmn_none},
    {rscpm_U8_to_U4, cU("U8_to_U4"), rscpcv_U8_to_U4, rscpm_U8_to_U4, rscpmn_none},
    {rscpm_U8_to_U4sw, cU("U8_to_U4sw"), rscpcv_U8_to_U4sw, rscpm_U8_to_U4sw, rscpmn_none},
    {rscpm_U6_to_U8, cU("U6_to_U8"), rscpcv_U6_to_U8, rscpm_U6_to_U8, rscpmn_none},
    {rscpm_U6sw_to_U8, cU("U6sw_to_U8"), rscpcv_U6sw_to_U8, rscpm_U6sw_to_U8, rscpmn_none},
    {rscpm_U8_to_U6, cU("U8_to_U6"), rscpcv_U8_to_U6, rscpm_U8_to_U6, rscpmn_none},
    {rscpm_U8_to_U6sw, cU("U8_to_U6sw"), rscpcv_U8_to_U6sw, rscpm_U8_to_U6sw, rscpmn_none},
    {rscpm_U2_swap, cU("U2_swap"), rscpcv_U2_swap, rscpm_U2_swap, rscpmn_none},
    {rscpm_U4_swap, cU("U4_swap"), rscpcv_U4_swap, rscpm_U4_swap, rscpmn_none},
    {rscpm_mbs16_tab, cU("mbs16_tab"), rscpcv_mbs16_tab, rscpm_mbs16_tab, rscpmn_tables},
    {rscpm_l_mbs16_tab, cU("l_mbs16_tab"), rscpcv_mbs16_tab, rscpm_mbs16_tab,
     rscpmn_tables | rscpmn_langu},
    {rscpm_BRUTE_A_U2B, cU("BRUTE_A_U2B"), rscpcv_BRUTE_A_U2B, rscpm_BRUTE_A_U2B, rscpmn_none},
    {rscpm_BRUTE_A_U2L, cU("BRUTE_A_U2L"), rscpcv_BRUTE_A_U2L, rscpm_BRUTE_A_U2L, rscpmn_none},
    {rscpm_BRUTE_U2B_A, cU("BRUTE_U2B_A"), rscpcv_BRUTE_U2B_A, rscpm_BRUTE_U2B_A, rscpmn_none},
    {rscpm_BRUTE_U2L_A, cU("BRUTE_U2L_A"), rscpcv_BRUTE_U2L_A, rscpm_BRUTE_U2L_A, rscpmn_none},
    {rscpm_nu16be_get_tab, cU("nu16be_get_tab"), rscpcv_nu16be_get_tab, rscpm_nu16be_get_tab,
     rscpmn_tables},
    {rscpm_l_nu16be_get_tab, cU("l_nu16be_get_tab"), rscpcv_nu16be_get_tab, rscpm_nu16be_get_tab,
     rscpmn_tables | rscpmn_langu},
    {rscpm_nu16le_get_tab, cU("nu16le_get_tab"), rscpcv_nu16le_get_tab, rscpm_nu16le_get_tab,
     rscpmn_tables},
    {rscpm_l_nu16le_get_tab, cU("l_nu16le_get_tab"), rscpcv_nu16le_get_tab, rscpm_nu16le_get_tab,
     rscpmn_tables | rscpmn_langu},
    {rscpm_ncu16get_tab, cU("ncu16get_tab"), rscpcv_ncu16get_tab, rscpm_ncu16get_tab,
     rscpmn_tables},
    {rscpm_l_ncu16get_tab, cU("l_ncu16get_tab"), rscpcv_ncu16get_tab, rscpm_ncu16get_tab,
     rscpmn_tables | rscpmn_langu},
    {rscpm_su16get_tab, cU("su16get_tab"), rscpcv_su16get_tab, rscpm_su16get_tab, rscpmn_tables},
    {rscpm_l_su16get_tab, cU("l_su16get_tab"), rscpcv_su16get_tab, rscpm_su16get_tab,
     rscpmn_tables | rscpmn_langu},
    {rscpm_2022_tab, cU("2022_tab"), rscpcv_2022_tab, rscpm_2022_tab, rscpmn_tables},
    {rscpm_mbconv_2022tab, cU("mbconv_2022tab"), rscpcv_mbconv_2022tab, rscpm_mbconv_2022tab,
     rscpmn_tables},
    // Methods the engine refuses.
    {rscpm_tab_i1b, cU("tab_i1b"), nullptr, rscpm_tab_i1b, rscpmn_none},
    {rscpm_tab_i1b_o1b, cU("tab_i1b_o1b"), nullptr, rscpm_tab_i1b_o1b, rscpmn_none},
    {rscpm_tab_i1b_o1s, cU("tab_i1b_o1s"), nullptr, rscpm_tab_i1b_o1s, rscpmn_none},
    {rscpm_tab_o1b, cU("tab_o1b"), nullptr, rscpm_tab_o1b, rscpmn_none},
    {rscpm_tab_o1s, cU("tab_o1s"), nullptr, rscpm_tab_o1s, rscpmn_none},
    {rscpm_A7_to_U6, cU("A7_to_U6"), rscpcv_A7_to_U6, rscpm_A7_to_U6, rscpmn_none},
    {rscpm_A7_to_U6sw, cU("A7_to_U6sw"), rscpcv_A7_to_U6sw, rscpm_A7_to_U6sw, rscpmn_none},
};
static_assert(rscpMethodRowsComplete(rscpMethods, RSCP_NOOF_METHODS),
              "one row per conversion method, in the order of their values");
