// Names of converter settings.
#include "krn/rscp/core/rscpnm.h"

#include "i18n/zoru16/strrfb.h"
#include "include/zorresult.h"
#include "include/zoruc.h"
#include "krn/rscp/core/rscpfam.h"
#include "krn/rscp/engine/rscpmeth.h"

namespace {

// Turns numeric converter settings into readable names for output. Sparse values, the in and out
// rules, are searched in tables of pairs; dense ones index an array of texts directly. A value
// without a name gives either a fixed text or a prefix with the number, written to a buffer of the
// calling thread. The end of the file is separate: a table built at compile time marks Thai
// combining bytes, and a function uses it to measure how many bytes belong to one character.
struct Named {
  int value;
  const ZOR_UC *text;
};

// Lookup in a short table of named values; null when the value is absent.
template <size_t N>
const ZOR_UC *Find(const Named (&table)[N], int value) {
  for (const Named &n : table)
    if (n.value == value) return n.text;
  return nullptr;
}

// A dense table indexed by value, or the fallback outside it.
template <size_t N>
const ZOR_UC *Dense(const ZOR_UC *const (&table)[N], int value, const ZOR_UC *other) {
  // The range is tested before the table is touched, and a null entry counts as absent: value 0 in
  // kUseF1 yields the fallback, just as -1 does.
  if (value < 0 || value >= static_cast<int>(N) || table[value] == nullptr) return other;
  return table[value];
}

// The numbered fallbacks are the calling thread's: a shared static buffer
// would let one thread's unknown value overwrite the text another thread is
// printing; a text stays readable after its thread ended until a later
// thread takes the slot. Each name function has a store of its own
// (Owner), so that two names of unknown values in one line, a method and a
// kind, stay apart. Without a slot the name is the bare prefix.
template <int Size>
struct UnknownText {
  ZOR_UC text[Size];
};
template <int Size, int Owner>
ZorLasting<ZorResultStore<UnknownText<Size>>> gUnknownText;

template <int Size, int Owner>
const ZOR_UC *Unknown(const ZOR_UC *prefix, long value) {
  // One buffer per thread and Owner: a second unknown value through the same name function
  // overwrites the first text. Copy or print a name before asking the same function for another.
  UnknownText<Size> *mine = gUnknownText<Size, Owner>.value.MineOrNull();
  if (mine == nullptr) return prefix;
  sprintf_sUc(mine->text, Size, cU("%s(%ld)"), prefix, value);
  return mine->text;
}

// clang-format off
const Named kOutRules[] = {
    {rscpr_U2h, cU("out_rule_U2h")}, {rscpr_U4h, cU("out_rule_U4h")},
    {rscpr_U8_1, cU("out_rule_U8_1")}, {rscpr_U22h, cU("out_rule_U22h")},
    {rscpr_U2l, cU("out_rule_U2l")}, {rscpr_U4l, cU("out_rule_U4l")},
    {rscpr_U22l, cU("out_rule_U22l")}, {rscpr_IconA, cU("out_rule_IconA")},
    {rscpr_IconE, cU("out_rule_IconE")}, {rscpr_Icon2h, cU("out_rule_Icon2h")},
    {rscpr_Icon2l, cU("out_rule_Icon2l")}, {rscpr_IconC, cU("out_rule_IconC")},
    {rscpr_U8_2, cU("out_rule_U8_2")}, {rscpr_U8_3, cU("out_rule_U8_3")},
    {rscpr_U8_4, cU("out_rule_U8_4")}, {rscpr_UIconh, cU("out_rule_UIconh")},
    {rscpr_UIconl, cU("out_rule_UIconl")}, {rscpr_UIcon8, cU("out_rule_UIcon8")},
    {rscpr_UIconH, cU("out_rule_UIconH")}, {rscpr_UIconL, cU("out_rule_UIconL")},
    {rscpr_URange, cU("out_rule_URange")}, {rscpr_ZRange, cU("out_rule_ZRange")},
};

// Holds the same rules as kOutRules plus rscpr_2022_SW, which exists for input only. As an out
// rule that value comes out as unknown_out_rule with its number. A new rule for both directions
// needs a line in each table.
const Named kInRules[] = {
    {rscpr_U2h, cU("in_rule_U2h")}, {rscpr_U4h, cU("in_rule_U4h")},
    {rscpr_U8_1, cU("in_rule_U8_1")}, {rscpr_U22h, cU("in_rule_U22h")},
    {rscpr_U2l, cU("in_rule_U2l")}, {rscpr_U4l, cU("in_rule_U4l")},
    {rscpr_U22l, cU("in_rule_U22l")}, {rscpr_IconA, cU("in_rule_IconA")},
    {rscpr_IconE, cU("in_rule_IconE")}, {rscpr_Icon2h, cU("in_rule_Icon2h")},
    {rscpr_Icon2l, cU("in_rule_Icon2l")}, {rscpr_IconC, cU("in_rule_IconC")},
    {rscpr_U8_2, cU("in_rule_U8_2")}, {rscpr_U8_3, cU("in_rule_U8_3")},
    {rscpr_U8_4, cU("in_rule_U8_4")}, {rscpr_UIconh, cU("in_rule_UIconh")},
    {rscpr_UIconl, cU("in_rule_UIconl")}, {rscpr_UIcon8, cU("in_rule_UIcon8")},
    {rscpr_UIconH, cU("in_rule_UIconH")}, {rscpr_UIconL, cU("in_rule_UIconL")},
    {rscpr_URange, cU("in_rule_URange")}, {rscpr_2022_SW, cU("in_rule_2022_SW")},
    {rscpr_ZRange, cU("in_rule_ZRange")},
};
// clang-format on

const ZOR_UC *const kFill[] = {cU(".=never"), cU("0=nulls"), cU("s=spaces"),
                               cU("t=and_trunc_spaces")};
// In these setting tables the position is the value, so the order must follow the constants:
// inserting a text in the middle would rename all values after it.
const ZOR_UC *const kBroken[] = {cU(".=stop_finally"), cU("m=like_miss"), cU("r=stop_restartable")};
const ZOR_UC *const kDrop[] = {cU(".=stop"), cU("m=like_miss"), cU("r=remove"), cU("s=space")};
// Value 0 has no name here; the null keeps the other texts at their positions.
const ZOR_UC *const kUseF1[] = {nullptr,         cU("n=not"), cU("o=only"),
                                cU("e=enforce"), cU("t=try"), cU("c=customizable")};
const ZOR_UC *const kCtrl[] = {cU("i=illegal"), cU("t=try")};
const ZOR_UC *const kOwn[] = {cU("i=ignore"), cU("t=try")};
const ZOR_UC *const kMiss[] = {cU(".=stop"), cU("s=substitute"), cU("t=try"), cU("c=copy")};

const ZOR_UC *const kTabKind[] = {cU("normal_tab"), cU("clustered_tab"), cU("dynprosource_tab"),
                                  cU("zifasource_tab")};
const ZOR_UC *const kDbcps[] = {cU("AskTALVO"), cU("Normal"), cU("Migrate")};
const ZOR_UC *const kCsf[] = {cU("factor_unknown"), cU("factor_other"), cU("1_to_1"),
                              cU("2_to_2"),         cU("1_to_2"),       cU("2_to_1")};
const ZOR_UC *const kCk[] = {cU("textlike"),           cU("D(direct)"),
                             cU("E(direct key)"),      cU("I(indirect)"),
                             cU("J(indirect key)"),    cU("K(ind.short CD key)"),
                             cU("L(ind.long CD key)"), cU("structref"),
                             cU("R(replace)"),         cU("binary")};
const ZOR_UC *const kLangBy[] = {
    cU("lang_unknown"),      cU("lang_via_defCp"), cU("lang_by_langFld"),
    cU("lang_via_inconsCp"), cU("lang_by_vocab"),  cU("lang_by_commonFld"),
    cU("lang_by_plugin"),    cU("lang_via_CP"),    cU("lang_by_lateLangFld")};
// clang-format off
const ZOR_UC *const kCctl[] = {
    cU("Row from UMGCCTL is fine"),
    cU("Row from UMGCCTL is not available"),
    cU("LangFldPos has illegal value"),
    cU("LangFldPos has illegal value; table category ignored"),
    cU("LangFldPos missing; table category ignored"),
    cU("TabCat has illegal value"),
    cU("Guess has illegal value"),
};

// Indexed by table id. Several ids share one database table: 7, 8 and 9 are all TCP0F, 17 and 18
// both UMGCCTL, so a name does not lead back to a single id. If RSCP_NOOF_TABNAMES grows without a
// new text, the added entries are null and Dense answers with its fallback; too many texts do not
// compile.
const ZOR_UC *const kTables[RSCP_NOOF_TABNAMES] = {
    cU("TCP00"), cU("TCP00A"), cU("TCP01"), cU("TCP09"), cU("TCP0C"), cU("TCP0D"),
    cU("TCPDB"), cU("TCP0F"), cU("TCP0F"), cU("TCP0F"), cU("TCP0I"), cU("TCPSBUILD"),
    cU("TCPSEG"), cU("TCPSPTL"), cU("TCPSPTS"), cU("TCPSRULE"), cU("CPS_RPT"),
    cU("UMGCCTL"), cU("UMGCCTL"), cU("UMGSTAT"), cU("UMGPMIG"), cU("UMGPMDIC"),
    cU("UMGLANGCP"), cU("UMGLNOCP"), cU("UMGSEP"), cU("UMGSETTING"), cU("UMGCOMCHAR"),
    cU("UMGSEPCP"), cU("RFCDES"), cU("UMGCONTAINER"), cU("UMGSETTINGS"), cU("UMGNTCD6"),
};
// clang-format on

}  // namespace

const ZOR_UC *rscpnm__name_method(int method) {
  // The check must come before the access, since rscpMethods is indexed directly with the caller's
  // number.
  if (method >= 0 && method < RSCP_NOOF_METHODS) return rscpMethods[method].name;
  return Unknown<30, 0>(cU("unknown"), method);
}

const ZOR_UC *rscpnn__name_nlsmajor(int major) {
  const rscpFamilyRow *r = rscpFamilyOf(major);
  return r != nullptr ? r->name : Unknown<30, 1>(cU("unknown"), major);
}

const ZOR_UC *rscpnor__name_outrule(uint16_t rule) {
  const ZOR_UC *t = Find(kOutRules, rule);
  return t != nullptr ? t : Unknown<30, 2>(cU("unknown_out_rule"), rule);
}

const ZOR_UC *rscpnir__name_inrule(uint16_t rule) {
  const ZOR_UC *t = Find(kInRules, rule);
  return t != nullptr ? t : Unknown<30, 3>(cU("unknown_in_rule"), rule);
}

// This and the similar functions below answer an unknown value with a constant text. It needs no
// thread buffer and stays valid, but the number is not shown.
const ZOR_UC *rscpnf__name_fill(int v) { return Dense(kFill, v, cU("?illigal_rscpfill")); }
const ZOR_UC *rscpnb__name_broken(int v) { return Dense(kBroken, v, cU("?illigal_rscpbroken")); }
const ZOR_UC *rscpnd__name_drop(int v) { return Dense(kDrop, v, cU("?illegal_drop")); }
const ZOR_UC *rscpnf1__name_useF1(int v) { return Dense(kUseF1, v, cU("?illegal_useF1")); }
const ZOR_UC *rscpncc__name_CtrlCodeCv(int v) {
  return Dense(kCtrl, v, cU("?illegal_rscpCtrlCodeCv"));
}
const ZOR_UC *rscpnoc__name_ZOROwnChCv(int v) {
  return Dense(kOwn, v, cU("?illegal_rscpZOROwnChCv"));
}
const ZOR_UC *rscpnmi__name_miss(int v) { return Dense(kMiss, v, cU("?illigal_rscpmiss")); }

int rscpCParseDrop(int c) {
  // Only the low byte counts, so a wide character 0x0172 is taken as 'r' (0x72). 'm' has no case
  // of its own: it reaches drop_like_miss through the default, like every unlisted character, so
  // bad input is not reported.
  switch (c & 0xFF) {
    case '.': return drop_stop;
    case 'R':
    case 'r': return drop_remove;
    case 'S':
    case 's': return drop_space;
    default: return drop_like_miss;
  }
}

const ZOR_UC *rscpntk__name_tab_kind(int v) { return Dense(kTabKind, v, cU("?tab_kind")); }
const ZOR_UC *rscpnDBCPS__name_DBCPStatus(int v) { return Dense(kDbcps, v, cU("?DBCPStatus_t")); }
const ZOR_UC *rscpncsf__name_charsize_factor(int v) {
  return Dense(kCsf, v, cU("?charsize_factor_t"));
}
const ZOR_UC *rscpnck__name_container_kind(int v) { return Dense(kCk, v, cU("?container_kind")); }
const ZOR_UC *rscpnlb__name_lang_by(int v) {
  // Passing null as the fallback lets the function tell a missing name from a found one and then
  // put the number into the text.
  const ZOR_UC *t = Dense(kLangBy, v, nullptr);
  return t != nullptr ? t : Unknown<30, 4>(cU("unknown_lang_by"), v);
}
const ZOR_UC *rscpnccec__name_cctlErrCode(int v) {
  const ZOR_UC *t = Dense(kCctl, v, nullptr);
  // This prefix needs the larger buffer: 19 units, up to 13 for a number such as (-2147483648) and
  // the terminator make 33, more than the 30 that suffice for the other names.
  return t != nullptr ? t : Unknown<40, 5>(cU("unknown_cctlErrCode"), v);
}

const ZOR_UC *rscpnt__name_table(int id) { return Dense(kTables, id, cU("unknown table")); }

// Combining bytes of TIS-620: above-base vowel 0xD1, vowels 0xD4-0xDA and
// the tone and other marks 0xE7-0xEE.
static constexpr bool ThaiCombining(int b) {
  return b == 0xD1 || (b >= 0xD4 && b <= 0xDA) || (b >= 0xE7 && b <= 0xEE);
}

// Gives 0 for combining bytes and 1 for all others, including the zero byte. That last point
// matters to IsTHAILeadByte, whose loop stops at a terminator because of it.
static constexpr auto MakeThai() {
  struct T {
    int v[256];
  } t{};
  for (int b = 0; b < 256; ++b) t.v[b] = ThaiCombining(b) ? 0 : 1;
  return t;
}

// Being constexpr, it lets the public array below be filled at compile time, so the array is ready
// before any code runs.
static constexpr auto kThai = MakeThai();

// clang-format off
const int iASCIIThaiLeadByteHashTabl[256] = {
#define R16(b) kThai.v[b], kThai.v[b + 1], kThai.v[b + 2], kThai.v[b + 3], kThai.v[b + 4], \
    kThai.v[b + 5], kThai.v[b + 6], kThai.v[b + 7], kThai.v[b + 8], kThai.v[b + 9],      \
    kThai.v[b + 10], kThai.v[b + 11], kThai.v[b + 12], kThai.v[b + 13], kThai.v[b + 14], \
    kThai.v[b + 15]
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
};
// clang-format on

int iLeadByteLookup(int c) { return iASCIIThaiLeadByteHashTabl[c & 0xFF]; }

// Returns a byte count, not a yes or no: the base character plus the combining bytes after it. For
// A1 D4 E8 41 the loop passes D4 and E8, stops at 41 and returns 3. The text must end in a byte
// that is not combining, such as a zero terminator, or the loop reads on.
int IsTHAILeadByte(const ZOR_RAW *text) {
  // Three cases give 1: a byte below 0xA0, a combining byte with no base before it, and a base
  // with nothing attached. Thanks to the short circuit, text[1] is read only when the first two do
  // not apply.
  if (text[0] < 0xA0 || iLeadByteLookup(text[0]) == 0 || iLeadByteLookup(text[1]) != 0) return 1;
  int n = 1;
  while (iLeadByteLookup(text[n]) == 0) ++n;
  return n;
}

int rscpf4g1_get_codepage(...) { return 0; }
int rscpf4g2_get_codepage(...) { return 0; }
int rscpf4gi_get_f4_codepage_info(...) { return 0; }
