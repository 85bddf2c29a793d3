// The converter object and its activation: initialisation and setters,
// snapshots, keys and dumps, the method chosen for pairs of every kind,
// language-dependent code pages, ISO-2022 pages, overflows and the
// T1shortcut of single-byte pairs.
#include "krn/rscp/converter/rscpc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "flat/rscpf1.h"
#include "include/zoruc.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_golden.h"
#include "tests/krn/rscp/rscp_load.h"

using namespace rscptest;

namespace {

std::string Cp4(const ZOR_UC *cp) { return Narrow(cp, 4); }

class Obj : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
  // An object of the pair with the control-code and own-character modes.
  static rscpCObj_t Make(const char *in, const char *out, int ctrl = rscpCtrlCodeCv_illegal,
                         int own = rscpZOROwnChCv_try) {
    rscpCObj_t o;
    EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), 1, rscpbroken_stop_finally,
                        rscpfill_never),
              0);
    rscpCSetCtrlCodeCv(&o, ctrl);
    rscpCSetZOROwnChCv(&o, own);
    return o;
  }
  static std::vector<std::string> &Lines() {
    static std::vector<std::string> v;
    return v;
  }
  static int Collect(const ZOR_UC *text, int len) {
    Lines().push_back(Narrow(text, len));
    return 7;
  }
};

TEST_F(Obj, InitSetsTheModes) {
  rscpCObj_t o;
  ASSERT_EQ(rscpCInit(&o, cU("1100"), cU("4103"), 2, 1, 3), 0);
  EXPECT_EQ(Cp4(o.incode), "1100");
  EXPECT_EQ(Cp4(o.outcode), "4103");
  EXPECT_EQ(o.use_c_subst, 1);
  EXPECT_EQ(o.use_1_copy, 1);
  EXPECT_EQ(o.broken, 1);
  EXPECT_EQ(o.fill_rest, 3u);
  EXPECT_EQ(o.enforce_f1, useF1_not);
  EXPECT_EQ(o.ownCh, rscpZOROwnChCv_try);
  EXPECT_EQ(o.on_drop, drop_like_miss);
  EXPECT_EQ(o.subst_code, 35);
  EXPECT_EQ(o.subst_code_U4, 0x23u);
  EXPECT_EQ(Cp4(o.ccci_3rdCP), "0000");
  ASSERT_EQ(rscpCInit(&o, cU("1100"), cU("4103"), 7, 0, 0), 0);
  EXPECT_EQ(o.use_c_subst, 0);
  EXPECT_EQ(o.use_1_copy, 0);
  ASSERT_EQ(rscpCSwitchSubst(&o, 3, 2), 0);
  EXPECT_EQ(o.use_c_subst, 0);
  EXPECT_EQ(o.use_1_copy, 1);
  EXPECT_EQ(o.broken, 2);
}

TEST_F(Obj, CodePagesOnlyOfAnActiveObject) {
  rscpCObj_t o = Make("1100", "4103");
  ZOR_UC cp[4];
  rscpCGetInCp(&o, cp);
  EXPECT_EQ(Cp4(cp), "0000") << "not yet active";
  ASSERT_EQ(rscpCActivate(&o), 0) << LastText();
  rscpCGetInCp(&o, cp);
  EXPECT_EQ(Cp4(cp), "1100");
  const rscpSpace_t s = rscpCGetOutSpace(&o);
  EXPECT_EQ(s.len, 2);
  EXPECT_EQ(s.balg[0], ' ');
  rscpCFinish(&o);
  EXPECT_EQ(o.method, rscpm_deactivated);
  rscpCGetInCp(&o, cp);
  EXPECT_EQ(Cp4(cp), "0000");
  rscpCGetInCpUnsafe(&o, cp);
  EXPECT_EQ(Cp4(cp), "1100");
  const rscpSpace_t marker = rscpCGetInSpace(&o);
  EXPECT_EQ(marker.len, 0);
  EXPECT_EQ(memcmp(marker.balg, "\xDE\xBA\x0D\xAD", 4), 0);
}

TEST_F(Obj, LanguageSnapshotAndKey) {
  rscpCObj_t o = Make("1100", "4103");
  ASSERT_EQ(rscpCActivate(&o), 0);
  const uint32_t t = o.timestamp;
  ASSERT_NE(t, 0u);
  o.ccci_langu = 'E';
  rscpCSwitchLangu(&o, cU("E"));
  EXPECT_EQ(o.timestamp, t) << "the same language keeps the object";
  EXPECT_EQ(o.ccci_explicit_langu, 1);
  rscpCSwitchLangu(&o, cU("D"));
  EXPECT_EQ(o.timestamp, 0u);
  EXPECT_EQ(o.ccci_langu, 'D');

  uint8_t snap[8];
  memset(snap, 0xFF, sizeof snap);
  rscpCTakeSnapshot(&o, snap);
  EXPECT_EQ(snap[7] & 0xF0, 0xF0) << "the top bits stay the caller's";
  o.noof_subst += 3;
  EXPECT_TRUE(rscpCCmpSnapshot(&o, snap));
  o.iso2022 |= 1u << 24;  // the output shifted in
  EXPECT_FALSE(rscpCCmpSnapshot(&o, snap));

  rscpCObj_t a = Make("1100", "4103"), b = a;
  b.ccci_langu = 'J';
  uint8_t ka[16], kb[16];
  const uint32_t v = 5;
  rscpGetCObjKey(ka, &a, &v);
  rscpGetCObjKey(kb, &b, &v);
  EXPECT_EQ(memcmp(ka, kb, 16), 0);
  EXPECT_EQ(rscpCmpCObjKey(ka, kb), 0);
  // 1100 / 4103 packed, subst on, ownCh try, enforce_f1 1, drop 1.
  const uint8_t want[16] = {0x11, 0x00, 0x14, 0x30, 0x01, 0x92, 0, 0,
                            0x00, 0x18, 0x01, 0x00, 5,    0,    0, 0};
  EXPECT_EQ(memcmp(ka, want, 16), 0);
  b.incode[3] = '1';
  rscpGetCObjKey(kb, &b, &v);
  EXPECT_EQ(rscpCmpCObjKey(ka, kb), -1);
  EXPECT_EQ(rscpCmpCObjKey_cmp(kb, ka), 1);
  std::string dumped;
  rscpCObjKeyDump(
      ka,
      [](const ZOR_UC *text, int len, void *arg) {
        *static_cast<std::string *>(arg) = Narrow(text, len);
        return 0;
      },
      &dumped);
  EXPECT_EQ(dumped, "11 00 14 30,01 92 00 00;00 18 01 00,05 00 00 00");

  // The object cache counts into clone entry 17, not into created objects.
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  const uint32_t clones = mem->pendingClones[17], objects = mem->pendingObjects;
  EXPECT_EQ(rscpIncObjCacheCnt(nullptr, 3), mem);
  EXPECT_EQ(mem->pendingClones[17], clones + 3);
  EXPECT_EQ(mem->pendingObjects, objects);
}

TEST_F(Obj, SubstitutesThroughTheCharacterMap) {
  rscpCObj_t o = Make("1100", "4103");
  o.use_c_subst = 0;
  ASSERT_EQ(rscpCSetSubstZOR(&o, 60000), 0);
  EXPECT_EQ(LastKey(), "F40");
  EXPECT_EQ(o.subst_code_U4, 0u);
  EXPECT_EQ(o.use_c_subst, 1);
  EXPECT_EQ(o.subst_code, 60000);
  // A number's value from the map, and back to the first number with it.
  ASSERT_EQ(rscpCSetSubstZOR(&o, 100), 0);
  const uint32_t u = o.subst_code_U4;
  EXPECT_NE(u, 0u);
  o.subst_code = 0;
  ASSERT_EQ(rscpCPreSetSubstU4(&o, u), 0);
  EXPECT_GT(o.subst_code, 0);
  EXPECT_LE(o.subst_code, 100);
  ASSERT_EQ(rscpCSetSubstU4(&o, 0x10FFFF), 0);
  EXPECT_EQ(o.subst_code, 0) << "no number maps to it";
}

TEST_F(Obj, Dumps) {
  rscpCObj_t o = Make("1100", "4103");
  ASSERT_EQ(rscpCActivate(&o), 0);
  Lines().clear();
  EXPECT_EQ(rscpCDumpObject(&o, Collect, 0), 7);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"---------------------",
                                               "| The contents of a rscpCObj_t is privat.",
                                               "---------------------"}));
  Lines().clear();
  rscpCDumpObject(&o, Collect, 21);
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[1], "|method         04   tab");
  Lines().clear();
  rscpCDumpObject(&o, Collect, 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"---------------------",
                                               "|method              tab",
                                               "---------------------",
                                               "|incode              1100",
                                               "---------------------",
                                               "|outcode             4103",
                                               "---------------------",
                                               "|subst_code          35",
                                               "|subst_code_U4       35",
                                               "|use_c_subst         TRUE",
                                               "|use_1_copy          false",
                                               "|allow_bytes         false",
                                               "|allow_columns       false",
                                               "|noof_subst          0",
                                               "|broken              .=stop_finally",
                                               "|fill_rest           .=never",
                                               "|do_filter           false",
                                               "|enforce_f1          n=not",
                                               "|on_drop             m=like_miss",
                                               "|ctrlcodes           i=illegal",
                                               "|ownCh               t=try",
                                               "---------------------"}));
  // Against another object: only what differs, in its group.
  rscpCObj_t other = o;
  other.noof_subst = 9;
  Lines().clear();
  rscpCDump2ndObject(&o, Collect, 3, &other);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"---------------------", "---------------------",
                                               "|noof_subst          0", "---------------------"}));
  Lines().clear();
  rscpCDump2ndObject(&o, Collect, 4, &o);
  EXPECT_GT(Lines().size(), 50u) << "the same object dumps in full";
}

// An object whose input kind no longer fits its UTF-16 method is refused
// as corrupted, and the two lines it leaves on stderr are text in either
// width of the system character.
TEST_F(Obj, Utf16MethodOfAForeignInputKind) {
  rscpCObj_t o = Make("4103", "1100");
  ASSERT_EQ(rscpCActivate(&o), 0) << LastText();
  ASSERT_EQ(o.method, rscpm_su16get_tab) << Narrow(rscpnm__name_method(o.method));
  o.in_major = NLS_UTF_8;
  const ZOR_RAW in[] = {'a', 0};
  ZOR_RAW buf[8];
  const ZOR_RAW *ip = in;
  ZOR_RAW *op = buf;
  testing::internal::CaptureStderr();
  const int rc = rscpCConvert(&o, &op, buf + sizeof buf, &ip, in + sizeof in);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, RSCPEBADO);
  EXPECT_EQ(LastKey(), "CP8");
  EXPECT_EQ(err.rfind("rscpc: multi-byte problem. Line ", 0), 0u) << err;
  EXPECT_NE(err.find("\nrscpc: ccci_langu_dep_in_major = "), std::string::npos) << err;
}

// Full dumps (levels 2 to 4) of activated objects against a golden file.
TEST_F(Obj, GoldenDumps) {
  std::ostringstream text;
  struct Case {
    const char *in, *out;
    int level;
  } cases[] = {{"1100", "4103", 2}, {"8200", "4110", 3}, {"6100", "4103", 4}};
  for (const Case &c : cases) {
    rscpCObj_t o = Make(c.in, c.out);
    if (c.level == 4) rscpCSwitchLangu(&o, cU("J"));
    ASSERT_EQ(rscpCActivate(&o), 0) << LastText();
    // The stamp counts every cache the process built before.
    ASSERT_NE(o.timestamp, 0u);
    o.timestamp = 1;
    Lines().clear();
    rscpCDumpObject(&o, Collect, c.level);
    text << c.in << "->" << c.out << " level " << c.level << "\n";
    for (const std::string &l : Lines()) text << l << "\n";
  }
  rscptest::ExpectGolden("cobj_dumps.txt", text.str());
}

struct PairCase {
  const char *in, *out;
  int ctrl, own, filter;
  int method;
};

// Methods by the kinds of both code pages.
TEST_F(Obj, MethodsOfPairs) {
  const int T = rscpCtrlCodeCv_try, I = rscpCtrlCodeCv_illegal;
  const PairCase cases[] = {
      {"1100", "1100", I, 1, 0, rscpm_direct},
      {"1100", "1100", I, 1, 1, rscpm_tab},
      {"1100", "0120", I, 1, 0, rscpm_tab},
      {"1100", "4103", I, 1, 0, rscpm_tab},
      {"1101", "4103", T, 1, 0, rscpm_A7_to_U6},
      {"1101", "4102", T, 1, 0, rscpm_A7_to_U6sw},
      {"1101", "4103", I, 1, 0, rscpm_tab},
      {"4102", "4103", I, 1, 0, rscpm_U2_swap},
      {"4103", "4103", I, 1, 1, rscpm_tab},
      {"4103", "4110", I, 1, 0, rscpm_U6_to_U8},
      {"4102", "4110", I, 1, 0, rscpm_U6sw_to_U8},
      {"4110", "4102", I, 1, 0, rscpm_U8_to_U6sw},
      {"4110", "4103", I, 1, 0, rscpm_U8_to_U6},
      {"4110", "4101", I, 1, 0, rscpm_U8_to_U2},
      {"4110", "4100", I, 1, 0, rscpm_U8_to_U2sw},
      {"4110", "4105", I, 1, 0, rscpm_U8_to_U4},
      {"4110", "4104", I, 1, 0, rscpm_U8_to_U4sw},
      {"4101", "4110", I, 1, 0, rscpm_U2_to_U8},
      {"4105", "4110", I, 1, 0, rscpm_U4_to_U8},
      {"4104", "4105", I, 1, 0, rscpm_U4_swap},
      {"4110", "1100", I, 1, 0, rscpm_tab},
      {"4103", "1100", I, 0, 0, rscpm_ncu16get_tab},
      {"4103", "1100", I, 1, 0, rscpm_su16get_tab},
      {"4103", "1100", T, 0, 0, rscpm_nu16le_get_tab},
      {"4102", "1100", T, 0, 0, rscpm_nu16be_get_tab},
      {"4103", "8000", I, 0, 0, rscpm_ncu16get_tab},
      {"8000", "4103", I, 1, 0, rscpm_tab},
      {"8000", "1100", I, 1, 0, rscpm_tab},
      {"8400", "8402", I, 1, 0, rscpm_tab},
      {"8402", "4103", I, 1, 0, rscpm_tab},
      {"8200", "8000", I, 1, 0, rscpm_mbconv_2022tab},
      {"8200", "4103", I, 1, 0, rscpm_2022_tab},
      {"8200", "8300", I, 1, 0, rscpm_2022_tab},
      {"8300", "8500", I, 1, 0, rscpm_tab},
      {"8341", "4103", I, 1, 0, rscpm_tab},
      {"4103", "8341", I, 0, 0, rscpm_ncu16get_tab},
      {"6200", "1100", I, 1, 0, rscpm_tab_mbtunnel},
      {"6200", "4103", I, 1, 0, rscpm_l_tab},
      {"6100", "4103", I, 1, 0, rscpm_l_tab},
      {"4103", "6100", I, 1, 0, rscpm_l_su16get_tab},
      {"4110", "6200", I, 1, 0, rscpm_l_tab},
  };
  for (const PairCase &c : cases) {
    SCOPED_TRACE(std::string(c.in) + "->" + c.out);
    rscpCObj_t o = Make(c.in, c.out, c.ctrl, c.own);
    rscpCSetFilter(&o, c.filter);
    EXPECT_EQ(rscpCActivate(&o), 0) << LastText();
    EXPECT_EQ(o.method, c.method) << Narrow(rscpnm__name_method(o.method));
  }
}

// The choice reads the pages' kinds, the same in either width, and loads
// every page of the table: the 8-bit trees run it.
#if ZOR_UC_WIDTH == 8
// The method-choice table over one page of every kind the repository
// loads (control codes "i=illegal", own characters "t=try", language 'E'):
// row the input page, column the output page. T tab, L l_tab, M
// tab_mbtunnel, B mbconv_tab, b l_mbconv_tab, 2 2022_tab, Z mbconv_2022tab,
// S su16get_tab, s l_su16get_tab, D direct, a U2_swap, e U4_swap, c
// U2sw_to_U8, d U2_to_U8, f U4sw_to_U8, g U4_to_U8, h U8_to_U2sw, i U8_to_U2,
// j U8_to_U4sw, k U8_to_U4, l U8_to_U6sw, m U8_to_U6, n U6sw_to_U8, o
// U6_to_U8; X refused ("cannot combine"); "." the page itself.
TEST_F(Obj, MethodChoiceTable) {
  const char *cols[] = {"1100", "0120", "8200", "8000", "8300", "8400", "8500", "8340",
                        "8341", "4100", "4104", "4110", "4102", "4101", "4105", "4103",
                        "8450", "8402", "6101", "6230", "6240", "6250", "6200"};
  const char *rows[][2] = {
      {"1100", ".TTTTTTTTTTTTTTTTTTTTTT"}, {"0120", "T.TTTTTTTTTTTTTTTTTTTTT"},
      {"8200", "XX.Z22222222222222ZZZZZ"}, {"8000", "TTB.TTTTTTTTTTTTTTTTTTB"},
      {"8300", "TTBT.TTTTTTTTTTTTTTTTTB"}, {"8400", "TTBTT.TTTTTTTTTTTTTTTTB"},
      {"8500", "TTBTTT.TTTTTTTTTTTTTTTB"}, {"8340", "TTBTTTT.TTTTTTTTTTTTTTB"},
      {"8341", "TTTTTTTT.TTTTTTTTTTTTTL"}, {"4100", "TTTTTTTTT.TcDaTaTTTTTTL"},
      {"4104", "TTTTTTTTTT.fTTeTTTTTTTL"}, {"4110", "TTTTTTTTThj.likmTTTTTTL"},
      {"4102", "SSTSSSSSSSSn.SSaSTSSSSs"}, {"4101", "TTTTTTTTTaTda.TDTTTTTTL"},
      {"4105", "TTTTTTTTTTegTT.TTTTTTTL"}, {"4103", "SSTSSSSSSSSoaSS.STSSSSs"},
      {"8450", "TTBTTTTTTTTTTTTT.TTTTTB"}, {"8402", "TTTTTTTTTTTTTTTTT.TTTTL"},
      {"6101", "TTBTTTTTTTTTTTTTTT.TTTB"}, {"6230", "TTBTTTTTTTTTTTTTTTT.TTB"},
      {"6240", "TTBTTTTTTTTTTTTTTTTT.TB"}, {"6250", "TTBTTTTTTTTTTTTTTTTTT.B"},
      {"6200", "MMbBBBBbLLLLLLLLBLBBBB."},
  };
  const std::string letters = "TLMBb2ZSsDaecdfghijklmno";
  const int methods[] = {
      rscpm_tab,           rscpm_l_tab,    rscpm_tab_mbtunnel,   rscpm_mbconv_tab,
      rscpm_l_mbconv_tab,  rscpm_2022_tab, rscpm_mbconv_2022tab, rscpm_su16get_tab,
      rscpm_l_su16get_tab, rscpm_direct,   rscpm_U2_swap,        rscpm_U4_swap,
      rscpm_U2sw_to_U8,    rscpm_U2_to_U8, rscpm_U4sw_to_U8,     rscpm_U4_to_U8,
      rscpm_U8_to_U2sw,    rscpm_U8_to_U2, rscpm_U8_to_U4sw,     rscpm_U8_to_U4,
      rscpm_U8_to_U6sw,    rscpm_U8_to_U6, rscpm_U6sw_to_U8,     rscpm_U6_to_U8};
  for (const auto &r : rows)
    for (int c = 0; c < 23; ++c) {
      const char want = r[1][c];
      if (want == '.') continue;
      SCOPED_TRACE(std::string(r[0]) + "->" + cols[c]);
      rscpCObj_t o = Make(r[0], cols[c]);
      const int rc = rscpCActivate(&o);
      if (want == 'X') {
        EXPECT_EQ(rc, RSCPENOCONV);
        EXPECT_EQ(LastKey(), "CPR");
        continue;
      }
      ASSERT_EQ(rc, 0) << LastText();
      EXPECT_EQ(o.method, methods[letters.find(want)]) << Narrow(rscpnm__name_method(o.method));
    }
}
#endif

TEST_F(Obj, FixedMethodsWhenTheProfileAsksForThem) {
  Params()["rscp/shortcut_many_converters"] = "1";
  const PairCase cases[] = {
      {"1100", "1401", 0, 1, 0, rscpm_direct},      {"1100", "4102", 0, 1, 0, rscpm_BRUTE_A_U2B},
      {"4110", "4103", 0, 1, 0, rscpm_BRUTE_A_U2L}, {"4100", "1100", 0, 1, 0, rscpm_BRUTE_U2B_A},
      {"4105", "4110", 0, 1, 0, rscpm_BRUTE_U2L_A}, {"4102", "4104", 0, 1, 0, rscpm_direct},
      {"4102", "4103", 0, 1, 0, rscpm_U2_swap},     {"8000", "4103", 0, 1, 0, rscpm_tab},
  };
  for (const PairCase &c : cases) {
    SCOPED_TRACE(std::string(c.in) + "->" + c.out);
    rscpCObj_t o = Make(c.in, c.out);
    ASSERT_EQ(rscpCActivate(&o), 0) << LastText();
    EXPECT_EQ(o.method, c.method) << Narrow(rscpnm__name_method(o.method));
  }
  Params()["rscp/shortcut_many_converters"] = "0";
  rscpCObj_t o = Make("1100", "4102");
  ASSERT_EQ(rscpCActivate(&o), 0);
  EXPECT_EQ(o.method, rscpm_tab);
}

TEST_F(Obj, PairsWithoutAMethod) {
  struct Case {
    const char *in, *out;
    const char *key;
  } cases[] = {
      {"8200", "1100", "CPR"},  // tab_mbtunnel cannot serve an ISO-2022 input
      {"9999", "4103", "F43"},
      {"1100", "9999", "F43"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.in) + "->" + c.out);
    rscpCObj_t o = Make(c.in, c.out);
    EXPECT_EQ(rscpCActivate(&o), RSCPENOCONV);
    EXPECT_EQ(LastKey(), c.key) << LastText();
    EXPECT_EQ(o.method, rscpm_unknownMeth);
  }
}

// UTF-8 and the GOF kinds have no method either way; a GOF input to UTF-8
// is refused as well, not activated without a method (a success that every
// conversion of the object then refused). The repository has no GOF page:
// one page is given the kind for the test.
TEST_F(Obj, GofAndUtf8AreAnUnsupportedPair) {
  rscpLookupRow_t *row = rscpFindLookupRow(cU("0120"));
  ASSERT_NE(row, nullptr);
  const uint16_t major = row->major;
  row->major = NLS_GOF_E;
  struct Case {
    const char *in, *out, *text;
  } cases[] = {
      {"0120", "4110", "code page '0120'->'4110' unsupported pair NLS_GOF_E->NLS_UTF_8"},
      {"4110", "0120", "code page '4110'->'0120' unsupported pair NLS_UTF_8->NLS_GOF_E"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.in) + "->" + c.out);
    rscpCObj_t o = Make(c.in, c.out);
    EXPECT_EQ(rscpCActivate(&o), RSCPENOCONV);
    EXPECT_EQ(LastKey(), "CPR");
    EXPECT_EQ(LastText(), c.text);
    EXPECT_EQ(o.method, rscpm_unknownMeth);
  }
  row->major = major;
}

TEST_F(Obj, DirectBeforeTheCacheStarts) {
  rscpf_finish(-1);
  rscpCObj_t o;
  memset(&o, 0, sizeof o);
  o = rscpeci_empty_ccc_info_s;
  memcpyUc(o.incode, cU("1100"), 4);
  memcpyUc(o.outcode, cU("1100"), 4);
  EXPECT_EQ(rscpCActivate(&o), 0);
  EXPECT_EQ(o.method, rscpm_direct);
  EXPECT_EQ(o.timestamp, 0u);
  memcpyUc(o.outcode, cU("4103"), 4);
  EXPECT_EQ(rscpCActivate(&o), RSCPENOCONV) << "no cache, no tables";
  EXPECT_EQ(LastKey(), "F34");
}

TEST_F(Obj, LanguageDependentInput) {
  rscpCObj_t o = Make("6100", "4103");
  rscpCSwitchLangu(&o, cU("J"));
  ASSERT_EQ(rscpCActivate(&o), 0) << LastText();
  EXPECT_EQ(o.use_other_in, 1);
  EXPECT_EQ(Cp4(o.used_incode), "6101");
  EXPECT_EQ(o.method, rscpm_l_tab) << Narrow(rscpnm__name_method(o.method));
  const rscpLookupRow_t *r6101 = rscpFindLookupRow(cU("6101"));
  ASSERT_NE(r6101, nullptr);
  EXPECT_EQ(o.in_no, r6101->in[RSCP_VAR_s].in_anchor);

  ZOR_UC r[4];
  const struct {
    const char *cp;
    char lang;
    const char *in, *out;
  } table[] = {{"6100", 'D', "6110", "6102"}, {"6100", 'T', "6190", "6103"},
               {"6100", 'G', "6170", "6102"}, {"6200", '1', "6240", "6240"},
               {"6500", 'F', "6510", "6502"}, {"1100", 'J', "1100", "1100"}};
  for (const auto &t : table) {
    SCOPED_TRACE(t.cp + std::string(1, t.lang));
    const ZOR_UC l = t.lang;
    uint8_t ambig = 9;
    ZOR_UC third[4] = {'0', '0', '0', '0'};
    InCodepagePlusLangu(Widen(t.cp).c_str(), &l, &ambig, third, r);
    EXPECT_EQ(Cp4(r), t.in);
    OutCodepagePlusLangu(Widen(t.cp).c_str(), &l, &ambig, third, r);
    EXPECT_EQ(Cp4(r), t.out);
  }
}

// An input shifted in a designation is looked up again only where the
// designation still means the same pair: the page uses it, and the pairs
// kept their indexes since the object's lookup (a rebuilt block carries
// them over; a block built afresh does not). Otherwise the lookup refuses.
TEST_F(Obj, ShiftedIso2022StateIsLookedUpAgainOnlyForThePairItNames) {
  rscpCObj_t active = Make("8200", "4103");
  ASSERT_EQ(rscpCActivate(&active), 0);
  EXPECT_EQ(rscpIn2022All(&active), 3u);
  ASSERT_GT(active.timestamp, 0u);
  struct Case {
    const char *what;
    uint32_t group, timestamp;
    int rc;
  };
  const uint32_t since = h_2022_pairs_since.load();
  const Case cases[] = {
      {"a designation of the page", 2, active.timestamp, 0},
      {"a designation the page does not use", 3, active.timestamp, RSCPENOCONV},
      {"no stamp of the lookup", 2, 0, RSCPENOCONV},
      {"looked up before the pairs began", 2, since - 1, RSCPENOCONV},
  };
  for (const Case &k : cases) {
    if (k.timestamp == since - 1 && since <= 1) continue;
    rscpCObj_t o = active;
    o.iso2022 |= k.group << 10;
    o.timestamp = k.timestamp;
    EXPECT_EQ(lookup_convert_tables(&o, 0, 1, 1, -1), k.rc) << k.what;
    if (k.rc == 0) {
      EXPECT_EQ(rscpIn2022Last(&o), k.group) << k.what;
      EXPECT_EQ(o.method, rscpm_2022_tab) << k.what;
    } else {
      EXPECT_EQ(LastText(), "Cannot re-org during shifted ISO-2022 input state") << k.what;
    }
  }
}

// A mask other than "all expected" is only questioned on stderr, under the
// line number the warning has always carried; the lookup goes on.
TEST_F(Obj, LookupWithAForeignErrorMaskWarnsAndGoesOn) {
  rscpCObj_t o = Make("1100", "4103");
  testing::internal::CaptureStderr();
  const int rc = lookup_convert_tables(&o, 1, 1, 1, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0) << LastText();
  EXPECT_EQ(err, "rscpc(16173): p_errmask = 0 / h_errmask = " +
                     std::string(sizeof(long) == 8 ? "ffffffffffffffff" : "ffffffff") + " ?\n");
}

TEST_F(Obj, QueriesOfTheDirectory) {
  // A blank is known once a page was loaded.
  EXPECT_EQ(rscpKindiOfCP(cU("1100")), 0);
  for (const char *cp : {"1100", "0120", "4110", "4102", "4103", "4104", "4105", "8000"}) {
    rscpCObj_t o = Make(cp, "4103");
    rscpCSetFilter(&o, 1);
    ASSERT_EQ(rscpCActivate(&o), 0) << cp;
  }
  EXPECT_EQ(rscpKindiOfCP(cU("1100")), 3);
  EXPECT_EQ(rscpKindiOfCP(cU("0120")), 2);
  EXPECT_EQ(rscpKindiOfCP(cU("4110")), 4);
  EXPECT_EQ(rscpKindiOfCP(cU("4102")), 5);
  EXPECT_EQ(rscpKindiOfCP(cU("4103")), 6);
  EXPECT_EQ(rscpKindiOfCP(cU("4104")), 7);
  EXPECT_EQ(rscpKindiOfCP(cU("4105")), 8);
  EXPECT_EQ(rscpKindiOfCP(cU("8000")), 3);
  EXPECT_EQ(rscpKindiOfCP(cU("9999")), 0);
  EXPECT_EQ(rscpDBKindOfCP(cU("1100")), 'A');
  EXPECT_EQ(rscpDBKindOfCP(cU("0120")), 'E');
  EXPECT_EQ(rscpDBKindOfCP(cU("4103")), 'U');
  EXPECT_EQ(rscpDBKindOfCP(cU("\xF1\xF1\xF0\xF0")), 'A') << "EBCDIC digits";
  EXPECT_EQ(rscpDBKindOfCP(cU("0999")), 'E');
  EXPECT_EQ(rscpDBKindOfCP(cU("4999")), 0);
  EXPECT_EQ(rscpcpe_code_page_exists(cU("1100")), 0);
  EXPECT_EQ(rscpcpe_code_page_exists(cU("9999")), RSCPENOCONV);
  EXPECT_EQ(rscpcpe__w_lock(cU("9999")), RSCPENOCONV);
  rscpLookupRow_t row;
  ASSERT_EQ(GetCPInfo(cU("4103"), &row), 0);
  EXPECT_EQ(row.major, NLS_UTF_16l);
  EXPECT_EQ(rscpCtrlCodeKindOfLookup(&row), 6);
  ASSERT_EQ(GetCPInfo(cU("1100"), &row), 0);
  EXPECT_EQ(rscpCtrlCodeKindOfLookup(&row), 3);
  const uint64_t sp = getSpaceOfCP(cU("0120"));
  EXPECT_EQ(sp, (uint64_t{1} << 32) | 0x40) << "after any load of the page";
}

std::vector<std::string> g_entered;
void Entered(const ZOR_UC *function, int len, const void *, int, ZOR_UC *) {
  g_entered.push_back(Narrow(function, static_cast<size_t>(len)));
}

// Each query that reads the cache writes its entry to the function trace
// while the switch is on; rscpDBKindOfCP under the name "rscpKindiOfCP".
TEST_F(Obj, QueriesOfTheCacheAreTraced) {
  static unsigned char on[32] = {0, 1};
  const struct {
    const char *name;
    std::function<void()> call;
  } cases[] = {
      {"rscpKindiOfCP", [] { rscpKindiOfCP(cU("1100")); }},
      {"rscpKindiOfCP", [] { rscpDBKindOfCP(cU("1100")); }},
      {"rscpIsStacking", [] { rscpIsStacking(cU("1100")); }},
      {"getSpaceOfCP", [] { getSpaceOfCP(cU("1100")); }},
      {"GetCPInfo",
       [] {
         rscpLookupRow_t row;
         GetCPInfo(cU("1100"), &row);
       }},
      {"rscpcpe_code_page_exists", [] { rscpcpe_code_page_exists(cU("1100")); }},
  };
  rscpSetHook_rstrswbptr(on);
  rscpSetHook_rstrwcf__(Entered);
  for (const auto &c : cases) {
    g_entered.clear();
    c.call();
    EXPECT_FALSE(g_entered.empty()) << c.name;
    if (!g_entered.empty()) EXPECT_EQ(g_entered.front(), c.name);
  }
  rscpSetHook_rstrwcf__(nullptr);
  rscpSetHook_rstrswbptr(nullptr);
}

// A pair of single-byte pages with control codes: the input side becomes a
// table from input bytes straight to output bytes, each the bytes of the
// two-step walk through Unicode.
TEST_F(Obj, ShortcutGivesTheBytesOfTheTwoSteps) {
  // Pages marked for shortcuts in the directory: 1101, 1160 and 8341.
  const char *pairs[][2] = {{"1101", "1160"}, {"1160", "1101"}, {"1160", "8341"}};
  for (const auto &p : pairs) {
    SCOPED_TRACE(std::string(p[0]) + "->" + p[1]);
    const rscpLookupRow_t *known = rscpFindLookupRow(Widen(p[0]).c_str());
    const int chained = known != nullptr ? known->in_chain_count : 0;
    rscpCObj_t o = Make(p[0], p[1], rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore);
    ASSERT_EQ(rscpCActivate(&o), 0) << LastText();
    ASSERT_EQ(o.method, rscpm_tab);
    const rscpLookupRow_t *in = rscpFindLookupRow(Widen(p[0]).c_str()),
                          *out = rscpFindLookupRow(Widen(p[1]).c_str());
    const uint16_t plain = in->in[RSCP_VAR_C].in_anchor;
    ASSERT_NE(o.in_no, plain) << "a rewritten copy";
    ASSERT_EQ(in->in_chain_count, chained + 1);
    const rscpT1shortcut_t *rec = reinterpret_cast<const rscpT1shortcut_t *>(
        reinterpret_cast<const uint8_t *>(rscpmwGet()) + in->in_chain);
    EXPECT_EQ(rec->t1, o.in_no);
    EXPECT_EQ(Cp4(rec->outcode), p[1]);
    const uint32_t *sc = rscpT1(static_cast<uint16_t>(o.in_no)), *t1 = rscpT1(plain);
    int shortcuts = 0;
    for (int b = 0; b < 256; ++b) {
      const uint32_t e = t1[b];
      if (rscpT1Kind(e) != RSCPCCT1E_KIND_CHAR) {
        EXPECT_EQ(sc[b], e) << b;
        continue;
      }
      const std::string bytes = OutBytes(OutEntry(out->out[RSCP_VAR_C].out_anchor, e & 0xFFFFFF));
      const uint32_t s = sc[b];
      if (bytes.size() == 1) {
        EXPECT_EQ(s, 0x80000000u + (e & 0x1F000000) + static_cast<uint8_t>(bytes[0])) << b;
      } else if (bytes.size() == 2) {
        EXPECT_EQ(s, 0xA0000000u + (e & 0x1F000000) + (static_cast<uint8_t>(bytes[0]) << 8) +
                         static_cast<uint8_t>(bytes[1]))
            << b;
      } else {
        EXPECT_EQ(s, e) << b << " has no short code";
        continue;
      }
      ++shortcuts;
    }
    EXPECT_GT(shortcuts, 90);
    // A second activation finds the record.
    rscpCObj_t again = Make(p[0], p[1], rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore);
    ASSERT_EQ(rscpCActivate(&again), 0);
    EXPECT_EQ(again.in_no, o.in_no);
    EXPECT_EQ(in->in_chain_count, chained + 1);
  }
  // A page without the mark keeps its own input table.
  rscpCObj_t plain = Make("1100", "1160", rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore);
  ASSERT_EQ(rscpCActivate(&plain), 0);
  EXPECT_EQ(plain.in_no, rscpFindLookupRow(cU("1100"))->in[RSCP_VAR_C].in_anchor);
}

// A small cache: a page that does not fit next to the loaded ones fits
// after the tables were invalidated; one that does not fit at all gives 32.
TEST_F(Obj, OverflowsAreRetriedOnce) {
  rscpf_finish(-1);
  Params()["rsts/ccc/cachesize"] = "420000";
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCObj_t first = Make("1100", "4103");
  ASSERT_EQ(rscpCActivate(&first), 0);
  rscpCObj_t second = Make("8000", "4103");
  ASSERT_EQ(rscpCActivate(&second), 0) << LastText();
  rscpCObj_t big = Make("8400", "8300");
  const uint32_t before = rscpReorgVersion(rscpmpGet());
  EXPECT_EQ(rscpCActivate(&big), RSCPETOOLONG);
  EXPECT_GT(rscpReorgVersion(rscpmpGet()), before) << "the tables were invalidated";
  EXPECT_EQ(big.method, rscpm_unknownMeth);
  EXPECT_NE(first.timestamp, rscpReorgVersion(rscpmpGet())) << "older objects are stale";
  // What fits alone loads after the invalidation of the others.
  rscpCObj_t third = Make("8300", "4103");
  ASSERT_EQ(rscpCActivate(&third), 0) << LastText();
  EXPECT_EQ(third.timestamp, rscpReorgVersion(rscpmpGet()));
  EXPECT_EQ(rscpmpGet()->overflow, 0);
}

// The older one-byte converter's tables: stored once in cache07 and named
// in the header's list; pairs it converts directly need no table.
TEST_F(Obj, F1TablesForOneBytePairs) {
  auto f1 = [](const char *in, const char *out, int useF1, rscpCObj_t *o) {
    *o = Make(in, out);
    rscpCSetUseF1(o, useF1);
    return rscpCActivate(o);
  };
  rscpCObj_t a, b, c;
  ASSERT_EQ(f1("1100", "0120", useF1_enforce, &a), 0) << LastText();
  EXPECT_EQ(a.method, rscpm_1B_to_1B);
  ASSERT_NE(a.ccci_f1_in_7, 0u);
  const unsigned char *map = nullptr;
  const char *name = nullptr;
  ASSERT_EQ(rscpfacc2_ask_codeconv("1100", "0120", &map, &name, 1), 17);
  EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t *>(rscpmpGet()) + a.ccci_f1_in_7, map, 256), 0);
  ASSERT_EQ(f1("1100", "0120", useF1_try, &b), 0);
  EXPECT_EQ(b.ccci_f1_in_7, a.ccci_f1_in_7) << "found in the list";
  ASSERT_EQ(f1("0120", "1100", useF1_customizable, &c), 0);
  EXPECT_EQ(c.method, rscpm_1B_to_1B);
  EXPECT_NE(c.ccci_f1_in_7, a.ccci_f1_in_7);
  EXPECT_EQ(rscpmpGet()->loaded_f1_count, 2);
  ASSERT_EQ(f1("1100", "1160", useF1_enforce, &c), 0);
  EXPECT_EQ(c.method, rscpm_direct) << "the filter converts the pair as it is";
  EXPECT_EQ(f1("1100", "4110", useF1_only, &c), RSCPEINVAL);
  EXPECT_EQ(LastText(), "F1 cannot handle pair");
  ASSERT_EQ(f1("1100", "4110", useF1_enforce, &c), 0);
  EXPECT_EQ(c.method, rscpm_tab) << "UTF-8 never goes through the filter";
}

TEST_F(Obj, DefaultCountry) {
  ZOR_UC c[3];
  EXPECT_EQ(rscpldc_lookup_default_country(c, -1), 0);
  EXPECT_EQ(Narrow(c, 3), "   ");
  EXPECT_EQ(rscpldc_lookup_default_country(nullptr, -1), RSCPENOCONV);
  rscpf_finish(-1);
  EXPECT_EQ(rscpldc_lookup_default_country(c, -1), RSCPENOCONV);
  EXPECT_EQ(LastKey(), "F34");
}

}  // namespace

// The report sections that only loaded tables fill: lookup rows with their
// variants and T1shortcuts, the ISO-2022 pairs and rule records, and the
// segments with their designations and longest codes.
#include "tests/krn/rscp/rscp_child.h"
#include "tests/krn/rscp/rscp_golden.h"
#include "tests/include/uctest.h"

namespace {

TEST(ReportGolden, SectionsOfLoadedTables) {
  if (!rscptest::InChild()) {
    EXPECT_EQ(rscptest::RunChild("ReportGolden.SectionsOfLoadedTables", {}), 0);
    return;
  }
  rscptest::FixedTime();
  ASSERT_EQ(rscpi_init(-1), 0);
  struct Pair {
    const char *in, *out;
    int ctrl, own;
  } pairs[] = {{"1101", "1160", rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore},
               {"8200", "4103", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try},
               {"8402", "4110", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try}};
  for (const Pair &p : pairs) {
    rscpCObj_t o;
    ASSERT_EQ(rscpCInit(&o, Widen(p.in).c_str(), Widen(p.out).c_str(), 0, 0, 0), 0);
    rscpCSetCtrlCodeCv(&o, p.ctrl);
    rscpCSetZOROwnChCv(&o, p.own);
    ASSERT_EQ(rscpCActivate(&o), 0) << p.in;
  }
  rscptest::ExpectReportAsGolden(0x52, "ccc_report_loaded.txt");
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
