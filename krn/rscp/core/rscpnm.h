// Names of converter settings: every setting and state of the converter
// that is held as a small integer, its value names, and the function that
// turns a value into its fixed text. The texts appear in object dumps, the
// cache report, traces and the table-export texts; other modules use the
// value names below, never the bare numbers.
//
// Every name function returns a constant, NUL-terminated text that the caller
// must not free or change. Functions whose fallback contains a number
// ("unknown(%d)" and the like) format an unknown value into a buffer of the
// calling thread: the text stays valid until the same thread asks the same
// function for another unknown value. All functions are thread-safe.
#pragma once

#include <cstdint>

#include "zortypes.h"

// ------------------------------------------------------- conversion method

// Field `method` of the converter object. U2 UCS-2, U4 UCS-4, U6 UTF-16,
// U8 UTF-8, A7 7-bit ASCII; "sw" the byte-swapped form of the one before.
enum rscpmethod : int {
  rscpm_unknownMeth = 0,
  rscpm_deactivated = 1,
  rscpm_direct = 2,
  rscpm_static = 3,
  rscpm_tab = 4,
  rscpm_l_tab = 5,
  rscpm_mbconv_tab = 6,
  rscpm_l_mbconv_tab = 7,
  rscpm_mbget_tab = 8,
  rscpm_l_mbget_tab = 9,
  rscpm_tab_mbtunnel = 10,
  rscpm_tab_mbcopy = 11,
  rscpm_1B_to_1B = 12,
  rscpm_U2_to_U8 = 13,
  rscpm_U2sw_to_U8 = 14,
  rscpm_U8_to_U2 = 15,
  rscpm_U8_to_U2sw = 16,
  rscpm_U4_to_U8 = 17,
  rscpm_U4sw_to_U8 = 18,
  rscpm_U8_to_U4 = 19,
  rscpm_U8_to_U4sw = 20,
  rscpm_U6_to_U8 = 21,
  rscpm_U6sw_to_U8 = 22,
  rscpm_U8_to_U6 = 23,
  rscpm_U8_to_U6sw = 24,
  rscpm_U2_swap = 25,
  rscpm_U4_swap = 26,
  rscpm_mbs16_tab = 27,
  rscpm_l_mbs16_tab = 28,
  rscpm_BRUTE_A_U2B = 29,
  rscpm_BRUTE_A_U2L = 30,
  rscpm_BRUTE_U2B_A = 31,
  rscpm_BRUTE_U2L_A = 32,
  rscpm_nu16be_get_tab = 33,
  rscpm_l_nu16be_get_tab = 34,
  rscpm_nu16le_get_tab = 35,
  rscpm_l_nu16le_get_tab = 36,
  rscpm_ncu16get_tab = 37,
  rscpm_l_ncu16get_tab = 38,
  rscpm_su16get_tab = 39,
  rscpm_l_su16get_tab = 40,
  rscpm_2022_tab = 41,
  rscpm_mbconv_2022tab = 42,
  rscpm_tab_i1b = 43,
  rscpm_tab_i1b_o1b = 44,
  rscpm_tab_i1b_o1s = 45,
  rscpm_tab_o1b = 46,
  rscpm_tab_o1s = 47,
  rscpm_A7_to_U6 = 48,
  rscpm_A7_to_U6sw = 49,
};
// The number of methods; each has its row in krn/rscp/engine/rscpmeth.h.
constexpr int RSCP_NOOF_METHODS = 50;

// Method text; "unknown(%d)" for values outside 0 to 49.
const ZOR_UC *rscpnm__name_method(int method);

// ---------------------------------------------------------- NLS major kind

// The multi-byte or Unicode family of a code page (fields in_major,
// out_major, active_major, langu_dep_in_major). "h" big-endian, "l"
// little-endian. Values 10 to 16 equal the rule ids of the same forms.
enum rscpnlsmajor : int {
  NLS_not = 0,
  NLS_EUC = 1,
  NLS_JIS = 2,
  NLS_shiftJIS = 3,
  NLS_tradiCh = 4,
  NLS_GBK_Ch = 5,
  NLS_corea = 6,
  NLS_HK_PUA_Ch = 7,
  NLS_HK_U31_Ch = 8,
  NLS_UCS_2h = 10,
  NLS_UCS_4h = 11,
  NLS_UTF_8 = 12,
  NLS_UTF_16h = 13,
  NLS_UCS_2l = 14,
  NLS_UCS_4l = 15,
  NLS_UTF_16l = 16,
  NLS_ZOR16 = 19,
  NLS_GOF_A = 20,
  NLS_GOF_E = 21,
  NLS_2312_80_Ch = 25,
  NLS_18030_Ch = 29,
  NLS_shiftJIS_L1 = 30,
  NLS_tradiCh_sJIS_L1 = 34,
  NLS_simplCh_sJIS_L1 = 35,
  NLS_corea_sJIS_L1 = 36,
  NLS_AsianUni = 39,
};
// The number of kinds above; each has its row in rscpfam.h.
constexpr int RSCP_NOOF_NLSMAJORS = 26;

// Kind text ("NLS_tradiCh+sJIS_L1" for 34); "unknown(%d)" for unnamed values.
const ZOR_UC *rscpnn__name_nlsmajor(int major);

// ------------------------------------------------------ input/output rules

// Rule ids of conversion-table entries (unsigned 16-bit), shared by input
// and output rules; rscpr_2022_SW exists only as an input rule.
enum rscprule : uint16_t {
  rscpr_U2h = 10,
  rscpr_U4h = 11,
  rscpr_U8_1 = 12,
  rscpr_U22h = 13,
  rscpr_U2l = 14,
  rscpr_U4l = 15,
  rscpr_U22l = 16,
  rscpr_IconA = 40,
  rscpr_IconE = 41,
  rscpr_Icon2h = 42,
  rscpr_Icon2l = 43,
  rscpr_IconC = 44,
  rscpr_U8_2 = 50,
  rscpr_U8_3 = 51,
  rscpr_U8_4 = 52,
  rscpr_UIconh = 53,
  rscpr_UIconl = 54,
  rscpr_UIcon8 = 55,
  rscpr_UIconH = 56,
  rscpr_UIconL = 57,
  rscpr_URange = 68,
  rscpr_2022_SW = 71,
  rscpr_ZRange = 72,
};

// "out_rule_<suffix>" / "in_rule_<suffix>"; "unknown_out_rule(%u)" and
// "unknown_in_rule(%u)" for other ids (printed as unsigned 16-bit numbers).
const ZOR_UC *rscpnor__name_outrule(uint16_t rule);
const ZOR_UC *rscpnir__name_inrule(uint16_t rule);

// -------------------------------------------------- modes of the converter

enum rscpfill : int {  // field fill_rest
  rscpfill_never = 0,
  rscpfill_nulls = 1,
  rscpfill_spaces = 2,
  rscpfill_and_trunc_spaces = 3,
};
enum rscpbroken : int {  // field broken
  rscpbroken_stop_finally = 0,
  rscpbroken_like_miss = 1,
  rscpbroken_stop_restartable = 2,
};
enum rscpdrop : int {  // field on_drop
  drop_stop = 0,
  drop_like_miss = 1,
  drop_remove = 2,
  drop_space = 3,
};
enum rscpuseF1 : int {  // field enforce_f1; 0 has no name
  useF1_not = 1,
  useF1_only = 2,
  useF1_enforce = 3,
  useF1_try = 4,
  useF1_customizable = 5,
};
enum rscpCtrlCodeCv : int {  // field ctrlcodes
  rscpCtrlCodeCv_illegal = 0,
  rscpCtrlCodeCv_try = 1,
};
enum rscpZOROwnChCv : int {  // field ownCh
  rscpZOROwnChCv_ignore = 0,
  rscpZOROwnChCv_try = 1,
};
enum rscpmiss : int {  // miss handling (no object field)
  rscpmiss_stop = 0,
  rscpmiss_substitute = 1,
  rscpmiss_try = 2,
  rscpmiss_copy = 3,
};

// Mode texts: one letter, "=", the word ("s=spaces"); a fixed "?..." text
// for values outside the enumeration.
const ZOR_UC *rscpnf__name_fill(int fill);
const ZOR_UC *rscpnb__name_broken(int broken);
const ZOR_UC *rscpnd__name_drop(int drop);
const ZOR_UC *rscpnf1__name_useF1(int useF1);
const ZOR_UC *rscpncc__name_CtrlCodeCv(int mode);
const ZOR_UC *rscpnoc__name_ZOROwnChCv(int mode);
const ZOR_UC *rscpnmi__name_miss(int miss);

// Drop mode of a letter (low byte of c): "." stop, "R"/"r" remove,
// "S"/"s" space, any other letter like_miss.
int rscpCParseDrop(int c);

// ------------------------------- enumerations of the back end's tables

enum tab_kind : int { normal_tab = 0, clustered_tab = 1, dynprosource_tab = 2, zifasource_tab = 3 };
enum DBCPStatus_t : int { DBCP_AskTALVO = 0, DBCP_Normal = 1, DBCP_Migrate = 2 };
enum charsize_factor_t : int {
  factor_unknown = 0,
  factor_other = 1,
  factor_1_to_1 = 2,
  factor_2_to_2 = 3,
  factor_1_to_2 = 4,
  factor_2_to_1 = 5,
};
enum container_kind : int {
  ck_textlike = 0,
  ck_direct = 1,
  ck_direct_key = 2,
  ck_indirect = 3,
  ck_indirect_key = 4,
  ck_ind_short_cd_key = 5,
  ck_ind_long_cd_key = 6,
  ck_structref = 7,
  ck_replace = 8,
  ck_binary = 9,
};
enum lang_by : int {
  lang_unknown = 0,
  lang_via_defCp = 1,
  lang_by_langFld = 2,
  lang_via_inconsCp = 3,
  lang_by_vocab = 4,
  lang_by_commonFld = 5,
  lang_by_plugin = 6,
  lang_via_CP = 7,
  lang_by_lateLangFld = 8,
};
enum cctlErrCode : int {
  cctl_fine = 0,
  cctl_not_available = 1,
  cctl_langfldpos_illegal = 2,
  cctl_langfldpos_illegal_cat_ignored = 3,
  cctl_langfldpos_missing = 4,
  cctl_tabcat_illegal = 5,
  cctl_guess_illegal = 6,
};

const ZOR_UC *rscpntk__name_tab_kind(int kind);            // "?tab_kind"
const ZOR_UC *rscpnDBCPS__name_DBCPStatus(int status);     // "?DBCPStatus_t"
const ZOR_UC *rscpncsf__name_charsize_factor(int factor);  // "?charsize_factor_t"
const ZOR_UC *rscpnck__name_container_kind(int kind);      // "?container_kind"
const ZOR_UC *rscpnlb__name_lang_by(int by);               // "unknown_lang_by(%d)"
const ZOR_UC *rscpnccec__name_cctlErrCode(int code);       // "unknown_cctlErrCode(%d)"

// ------------------------------------------------- repository table ids

// Ids of the repository tables (index of the cache's read counters).
// Several ids share one name (7 to 9 "TCP0F", 17 and 18 "UMGCCTL").
enum rscptabid : int {
  tid_TCP00 = 0,
  tid_TCP00A = 1,
  tid_TCP01 = 2,
  tid_TCP09 = 3,
  tid_TCP0C = 4,
  tid_TCP0D = 5,
  tid_TCPDB = 6,
  tid_TCP0F = 7,
  tid_TCP0I = 10,
  tid_TCPSBUILD = 11,
  tid_TCPSEG = 12,
  tid_TCPSPTL = 13,
  tid_TCPSPTS = 14,
  tid_TCPSRULE = 15,
  tid_CPS_RPT = 16,
  tid_UMGCCTL = 17,
  tid_UMGSTAT = 19,
  tid_UMGPMIG = 20,
  tid_UMGPMDIC = 21,
  tid_UMGLANGCP = 22,
  tid_UMGLNOCP = 23,
  tid_UMGSEP = 24,
  tid_UMGSETTING = 25,
  tid_UMGCOMCHAR = 26,
  tid_UMGSEPCP = 27,
  tid_RFCDES = 28,
  tid_UMGCONTAINER = 29,
  tid_UMGSETTINGS = 30,
  tid_UMGNTCD6 = 31,
};
constexpr int RSCP_NOOF_TABNAMES = 32;

// Table name of an id; "unknown table" below 0 or above 31.
const ZOR_UC *rscpnt__name_table(int id);

// -------------------------------------------------------- Thai cells

// 256 entries by TIS-620 byte: 0 for the combining bytes 0xD1, 0xD4-0xDA,
// 0xE7-0xEE, 1 for every other byte (NUL included).
extern const int iASCIIThaiLeadByteHashTabl[256];

// The table entry of the low byte of c.
int iLeadByteLookup(int c);
// Length in bytes of the Thai cell at text: 1 when the first byte is below
// 0xA0, is itself combining, or the second byte is not combining; else 1
// plus the run of combining bytes that follows (a NUL ends the run).
int IsTHAILeadByte(const ZOR_RAW *text);

// --------------------------------------- F4 repository (not carried)

// This build carries no F4-format repository; each ignores its arguments
// and returns 0.
int rscpf4g1_get_codepage(...);
int rscpf4g2_get_codepage(...);
int rscpf4gi_get_f4_codepage_info(...);
