// Names of converter settings: every family as a table of values and
// texts, with the fallbacks of unknown values.
#include "krn/rscp/core/rscpnm.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/include/uctest.h"

namespace {

// One row of a table: the number handed to a naming function and the exact text expected back,
// kept as a plain string and compared after Narrow.
struct Case {
  int value;
  const char *text;
};

// F is whatever can be called with an int and gives a text that Narrow takes, so one helper serves
// all the families although each has a function of its own. The checks are EXPECT, not ASSERT: a
// wrong row does not hide the rows after it, and the value added to the message tells which row
// failed.
template <class F>
void ExpectNames(F name, std::initializer_list<Case> cases) {
  for (const Case &c : cases)
    EXPECT_EQ(Narrow(name(c.value)), Narrow(c.text)) << "value " << c.value;
}

TEST(RscpNames, MethodsEveryValueAndFallback) {
  // The position in this list is the method's number, so a name put in the wrong place fails for
  // itself and for those it shifts. "unknownMeth" is the regular name of value 0 and differs from
  // the fallback text, which carries the number.
  const char *all[] = {
      "unknownMeth",    "deactivated",      "direct",         "static",         "tab",
      "l_tab",          "mbconv_tab",       "l_mbconv_tab",   "mbget_tab",      "l_mbget_tab",
      "tab_mbtunnel",   "tab_mbcopy",       "1B_to_1B",       "U2_to_U8",       "U2sw_to_U8",
      "U8_to_U2",       "U8_to_U2sw",       "U4_to_U8",       "U4sw_to_U8",     "U8_to_U4",
      "U8_to_U4sw",     "U6_to_U8",         "U6sw_to_U8",     "U8_to_U6",       "U8_to_U6sw",
      "U2_swap",        "U4_swap",          "mbs16_tab",      "l_mbs16_tab",    "BRUTE_A_U2B",
      "BRUTE_A_U2L",    "BRUTE_U2B_A",      "BRUTE_U2L_A",    "nu16be_get_tab", "l_nu16be_get_tab",
      "nu16le_get_tab", "l_nu16le_get_tab", "ncu16get_tab",   "l_ncu16get_tab", "su16get_tab",
      "l_su16get_tab",  "2022_tab",         "mbconv_2022tab", "tab_i1b",        "tab_i1b_o1b",
      "tab_i1b_o1s",    "tab_o1b",          "tab_o1s",        "A7_to_U6",       "A7_to_U6sw"};
  // The loop below runs to RSCP_NOOF_METHODS and indexes this list with it. Without this check a
  // new method would make the loop read past the end, and surplus names would go untested.
  static_assert(sizeof all / sizeof all[0] == RSCP_NOOF_METHODS);
  for (int m = 0; m < RSCP_NOOF_METHODS; ++m)
    EXPECT_EQ(Narrow(rscpnm__name_method(m)), Narrow(all[m]));
  // The loop works with bare numbers; this line ties the last one, 49, to its constant, so that a
  // reordered enumeration is noticed.
  EXPECT_EQ(Narrow(rscpnm__name_method(rscpm_A7_to_U6sw)), "A7_to_U6sw");
  // 50 is the first number after the list and -1 the one before it. Both are printed in decimal,
  // the sign included.
  ExpectNames(rscpnm__name_method, {{50, "unknown(50)"}, {-1, "unknown(-1)"}});
}

TEST(RscpNames, NlsMajorKinds) {
  // The numbers of these kinds have holes, so each row carries its value instead of relying on its
  // position.
  ExpectNames(rscpnn__name_nlsmajor, {{0, "NLS_not"},
                                      {1, "NLS_EUC"},
                                      {2, "NLS_JIS"},
                                      {3, "NLS_shiftJIS"},
                                      {4, "NLS_tradiCh"},
                                      {5, "NLS_GBK_Ch"},
                                      {6, "NLS_corea"},
                                      {7, "NLS_HK_PUA_Ch"},
                                      {8, "NLS_HK_U31_Ch"},
                                      {10, "NLS_UCS_2h"},
                                      {11, "NLS_UCS_4h"},
                                      {12, "NLS_UTF_8"},
                                      {13, "NLS_UTF_16h"},
                                      {14, "NLS_UCS_2l"},
                                      {15, "NLS_UCS_4l"},
                                      {16, "NLS_UTF_16l"},
                                      {19, "NLS_ZOR16"},
                                      {20, "NLS_GOF_A"},
                                      {21, "NLS_GOF_E"},
                                      {25, "NLS_2312_80_Ch"},
                                      {29, "NLS_18030_Ch"},
                                      {30, "NLS_shiftJIS_L1"},
                                      {34, "NLS_tradiCh+sJIS_L1"},
                                      {35, "NLS_simplCh+sJIS_L1"},
                                      {36, "NLS_corea+sJIS_L1"},
                                      {39, "NLS_AsianUni"}});
  // The holes of the table above, then 40 just past its end and the negative -5. Table and holes
  // together cover 0 to 39 without overlap (26 named, 14 not): a kind that gets a name must move
  // from this list to the table.
  for (int gap : {9, 17, 18, 22, 23, 24, 26, 27, 28, 31, 32, 33, 37, 38, 40, -5})
    EXPECT_EQ(Narrow(rscpnn__name_nlsmajor(gap)), "unknown(" + std::to_string(gap) + ")");
}

TEST(RscpNames, RulesShareValuesWithTheirOwnPrefix) {
  // Endings common to output and input rules. Value 10, for example, must give "out_rule_U2h" from
  // one function and "in_rule_U2h" from the other.
  const Case suffixes[] = {{10, "U2h"},    {11, "U4h"},    {12, "U8_1"},   {13, "U22h"},
                           {14, "U2l"},    {15, "U4l"},    {16, "U22l"},   {40, "IconA"},
                           {41, "IconE"},  {42, "Icon2h"}, {43, "Icon2l"}, {44, "IconC"},
                           {50, "U8_2"},   {51, "U8_3"},   {52, "U8_4"},   {53, "UIconh"},
                           {54, "UIconl"}, {55, "UIcon8"}, {56, "UIconH"}, {57, "UIconL"},
                           {68, "URange"}, {72, "ZRange"}};
  for (const Case &c : suffixes) {
    EXPECT_EQ(Narrow(rscpnor__name_outrule(c.value)), std::string("out_rule_") + c.text);
    EXPECT_EQ(Narrow(rscpnir__name_inrule(c.value)), std::string("in_rule_") + c.text);
  }
  // 71 is named for input only. The same number asked as an output rule gives the fallback, so the
  // two functions cannot simply share one table with a different prefix.
  EXPECT_EQ(Narrow(rscpnir__name_inrule(71)), "in_rule_2022_SW");
  EXPECT_EQ(Narrow(rscpnor__name_outrule(71)), "unknown_out_rule(71)");
  // The largest 16-bit value comes back as 65535, not as -1: the number is not narrowed to a
  // signed 16-bit type on its way into the text.
  EXPECT_EQ(Narrow(rscpnor__name_outrule(65535)), "unknown_out_rule(65535)");
  EXPECT_EQ(Narrow(rscpnir__name_inrule(0)), "unknown_in_rule(0)");
}

TEST(RscpNames, ModesWithTheirFallbacks) {
  // Unlike the methods and kinds, the fallbacks in this test are fixed texts without the number.
  // They are compared letter by letter, spelling included, so a changed text in a function needs
  // the same change here.
  ExpectNames(rscpnf__name_fill, {{0, ".=never"},
                                  {1, "0=nulls"},
                                  {2, "s=spaces"},
                                  {3, "t=and_trunc_spaces"},
                                  {4, "?illigal_rscpfill"},
                                  {-1, "?illigal_rscpfill"}});
  ExpectNames(rscpnb__name_broken, {{0, ".=stop_finally"},
                                    {1, "m=like_miss"},
                                    {2, "r=stop_restartable"},
                                    {3, "?illigal_rscpbroken"}});
  // The signs before "=" are those that rscpCParseDrop turns into these modes in the test
  // ParseDropLetters.
  ExpectNames(
      rscpnd__name_drop,
      {{0, ".=stop"}, {1, "m=like_miss"}, {2, "r=remove"}, {3, "s=space"}, {4, "?illegal_drop"}});
  // The one family in this test whose values start at 1: 0 is no mode here and gives the same
  // fallback as 6.
  ExpectNames(rscpnf1__name_useF1, {{0, "?illegal_useF1"},
                                    {1, "n=not"},
                                    {2, "o=only"},
                                    {3, "e=enforce"},
                                    {4, "t=try"},
                                    {5, "c=customizable"},
                                    {6, "?illegal_useF1"}});
  ExpectNames(rscpncc__name_CtrlCodeCv,
              {{0, "i=illegal"}, {1, "t=try"}, {2, "?illegal_rscpCtrlCodeCv"}});
  ExpectNames(rscpnoc__name_ZOROwnChCv,
              {{0, "i=ignore"}, {1, "t=try"}, {2, "?illegal_rscpZOROwnChCv"}});
  ExpectNames(
      rscpnmi__name_miss,
      {{0, ".=stop"}, {1, "s=substitute"}, {2, "t=try"}, {3, "c=copy"}, {4, "?illigal_rscpmiss"}});
}

TEST(RscpNames, BackEndEnumerations) {
  // The first four families of this test answer an unknown value with a fixed text; the last two,
  // rscpnlb__name_lang_by and rscpnccec__name_cctlErrCode, put the number into it.
  ExpectNames(rscpntk__name_tab_kind, {{0, "normal_tab"},
                                       {1, "clustered_tab"},
                                       {2, "dynprosource_tab"},
                                       {3, "zifasource_tab"},
                                       {4, "?tab_kind"}});
  ExpectNames(rscpnDBCPS__name_DBCPStatus,
              {{0, "AskTALVO"}, {1, "Normal"}, {2, "Migrate"}, {3, "?DBCPStatus_t"}});
  ExpectNames(rscpncsf__name_charsize_factor, {{0, "factor_unknown"},
                                               {1, "factor_other"},
                                               {2, "1_to_1"},
                                               {3, "2_to_2"},
                                               {4, "1_to_2"},
                                               {5, "2_to_1"},
                                               {6, "?charsize_factor_t"}});
  ExpectNames(rscpnck__name_container_kind, {{0, "textlike"},
                                             {1, "D(direct)"},
                                             {2, "E(direct key)"},
                                             {3, "I(indirect)"},
                                             {4, "J(indirect key)"},
                                             {5, "K(ind.short CD key)"},
                                             {6, "L(ind.long CD key)"},
                                             {7, "structref"},
                                             {8, "R(replace)"},
                                             {9, "binary"},
                                             {10, "?container_kind"}});
  ExpectNames(rscpnlb__name_lang_by, {{0, "lang_unknown"},
                                      {1, "lang_via_defCp"},
                                      {2, "lang_by_langFld"},
                                      {3, "lang_via_inconsCp"},
                                      {4, "lang_by_vocab"},
                                      {5, "lang_by_commonFld"},
                                      {6, "lang_by_plugin"},
                                      {7, "lang_via_CP"},
                                      {8, "lang_by_lateLangFld"},
                                      {9, "unknown_lang_by(9)"}});
  // The last row asks for one of the longest texts: 20 characters up to the bracket, 11 for the
  // signed number and the closing bracket make 32, plus the terminator. A buffer cut for small
  // numbers would show here.
  ExpectNames(rscpnccec__name_cctlErrCode,
              {{0, "Row from UMGCCTL is fine"},
               {1, "Row from UMGCCTL is not available"},
               {2, "LangFldPos has illegal value"},
               {3, "LangFldPos has illegal value; table category ignored"},
               {4, "LangFldPos missing; table category ignored"},
               {5, "TabCat has illegal value"},
               {6, "Guess has illegal value"},
               {-2147483647, "unknown_cctlErrCode(-2147483647)"}});
}

TEST(RscpNames, TableIds) {
  // The position is the table id. Several ids share a name (7, 8 and 9 are "TCP0F", 17 and 18
  // "UMGCCTL"), so a name does not lead back to one id. A new id needs its name here: a list
  // shorter than the array still compiles and leaves null pointers at the end.
  const char *all[RSCP_NOOF_TABNAMES] = {
      "TCP00",    "TCP00A",       "TCP01",       "TCP09",   "TCP0C",      "TCP0D",      "TCPDB",
      "TCP0F",    "TCP0F",        "TCP0F",       "TCP0I",   "TCPSBUILD",  "TCPSEG",     "TCPSPTL",
      "TCPSPTS",  "TCPSRULE",     "CPS_RPT",     "UMGCCTL", "UMGCCTL",    "UMGSTAT",    "UMGPMIG",
      "UMGPMDIC", "UMGLANGCP",    "UMGLNOCP",    "UMGSEP",  "UMGSETTING", "UMGCOMCHAR", "UMGSEPCP",
      "RFCDES",   "UMGCONTAINER", "UMGSETTINGS", "UMGNTCD6"};
  for (int id = 0; id < RSCP_NOOF_TABNAMES; ++id)
    EXPECT_EQ(Narrow(rscpnt__name_table(id)), Narrow(all[id]));
  EXPECT_EQ(Narrow(rscpnt__name_table(tid_RFCDES)), "RFCDES");
  ExpectNames(rscpnt__name_table, {{32, "unknown table"}, {-1, "unknown table"}});
}

TEST(RscpNames, ParseDropLetters) {
  // Upper and lower case count alike, and a letter that is not known, a blank or 0 means like_miss
  // rather than stop. The last row is 0x173: only its low byte, 's', decides.
  const struct {
    int letter, drop;
  } cases[] = {{'.', drop_stop},      {'r', drop_remove},       {'R', drop_remove},
               {'s', drop_space},     {'S', drop_space},        {'m', drop_like_miss},
               {'M', drop_like_miss}, {'x', drop_like_miss},    {' ', drop_like_miss},
               {0, drop_like_miss},   {0x100 + 's', drop_space}};
  for (const auto &c : cases) EXPECT_EQ(rscpCParseDrop(c.letter), c.drop) << c.letter;
}

TEST(RscpNames, ThaiCells) {
  for (int b = 0; b < 256; ++b) {
    // The 16 byte values that attach to the character before them: 1 + 7 + 8 from the three
    // ranges. The other 240 must answer 1, the ASCII half included.
    bool combining = b == 0xD1 || (b >= 0xD4 && b <= 0xDA) || (b >= 0xE7 && b <= 0xEE);
    EXPECT_EQ(iLeadByteLookup(b), combining ? 0 : 1) << b;
  }
  // A byte sequence and the length of the cell at its start. In the first row 0xA1 leads, 0xD1 and
  // 0xE8 combine with it and 0x41 ends the run, which gives 3; the last row shows that three
  // combining bytes in a row are still counted, which gives 4.
  struct Cell {
    std::basic_string<ZOR_RAW> text;
    int len;
  } cells[] = {
      {{0xA1, 0xD1, 0xE8, 0x41}, 3},
      {{0xA1, 0x41}, 1},
      {{0x41}, 1},
      {{0xA1, 0xD1, 0xE8}, 3},  // the terminating NUL ends the run
      {{0x41, 0xD1}, 1},        // below 0xA0: always one byte
      {{0xD1, 0xD4}, 1},        // a combining byte does not lead
      {{0xA1, 0xD4, 0xD5, 0xE7, 0xA1}, 4},
  };
  for (const Cell &c : cells) EXPECT_EQ(IsTHAILeadByte(c.text.c_str()), c.len);
}

TEST(RscpNames, UnknownTextsBelongToTheirThread) {
  // The pointer is kept, not the text: what it points to must survive a call of the same function
  // elsewhere.
  const ZOR_UC *mine = rscpnm__name_method(77);
  // The join puts the other thread's call before the comparison below. With one buffer for all
  // threads, mine would then read "unknown(88)".
  std::thread([] { EXPECT_EQ(Narrow(rscpnm__name_method(88)), "unknown(88)"); }).join();
  EXPECT_EQ(Narrow(mine), "unknown(77)");
}

// A trace line that names an unknown method and an unknown kind, or an
// unknown output and input rule, shows each as it was asked for.
TEST(RscpNames, UnknownTextsOfTwoFunctionsStayApart) {
  // All six pointers are fetched before the first text is read. If the functions shared a buffer,
  // several entries would show the text written last, "unknown_cctlErrCode(7)".
  const ZOR_UC *texts[] = {rscpnm__name_method(50),   rscpnn__name_nlsmajor(9),
                           rscpnor__name_outrule(71), rscpnir__name_inrule(99),
                           rscpnlb__name_lang_by(9),  rscpnccec__name_cctlErrCode(7)};
  const char *want[] = {"unknown(50)",         "unknown(9)",         "unknown_out_rule(71)",
                        "unknown_in_rule(99)", "unknown_lang_by(9)", "unknown_cctlErrCode(7)"};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(Narrow(texts[i]), want[i]);
}

// All three calls answer 0, even where a page or numbers are passed in, and the first is given a
// null second argument.
TEST(RscpNames, F4RepositoryIsAbsent) {
  EXPECT_EQ(rscpf4g1_get_codepage("1100", nullptr), 0);
  EXPECT_EQ(rscpf4g2_get_codepage(), 0);
  EXPECT_EQ(rscpf4gi_get_f4_codepage_info(1, 2, 3), 0);
}

}  // namespace
