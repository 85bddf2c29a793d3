// Process code page, languages and locales: the getters' fallbacks, the
// code-page forms, the database code pages, the set-up family with locales
// built by localedef, the error throttle, the switches and the allowed-list
// retries. Anything that changes process state runs in a fresh process.
#include <gtest/gtest.h>
#include <jni.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flat/pf.h"
#include "flat/rscpf1.h"
#include "include/zoruc.h"
#include "krn/rscp/nocache/nlsvocia.h"
#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/characters/rscpu.h"
#include "krn/rscp/nocache/rscputf7.h"
#include "krn/rscp/nocache/zorlcp.h"
#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_child.h"
#include "tests/krn/rscp/rscp_width.h"

// Declared by hand so that the start-up test can call this JNI entry as a plain function; that
// test passes null for both arguments and expects 0.
extern "C" jint Java_com_zor_conn_rfc_driver_CpicDriver_INIT(JNIEnv *, jclass);

namespace {

using rscptest::InChild;
using rscptest::kProcessCp;
using rscptest::RunChild;

// The code page fields hold exactly four characters with no terminator, so the length is fixed
// here. Passing such a field to the one-argument Narrow would run past its end.
std::string Cp(const ZOR_UC *cp4) { return Narrow(cp4, 4); }

// The child's part of a test: runs body in the child and exits with its
// verdict; the parent runs the child with env.
#define IN_CHILD(test, env, ...)                      \
  if (InChild()) {                                    \
    __VA_ARGS__;                                      \
    std::exit(::testing::Test::HasFailure() ? 1 : 0); \
  }                                                   \
  EXPECT_EQ(RunChild(test, env), 0)

// With no code page in the task area the getters still fill the output with the process code page
// and return RSCPENOOBJ, so that return code marks a fallback and not an unusable result.
TEST(ZorLcp, SystemCodePageRoadGivesTheProcessCodePage) {
  ZOR_UC cp[4] = {};
  EXPECT_EQ(rscpGetUserUsingCodePage(cp), RSCPENOOBJ);
  EXPECT_EQ(Cp(cp), kProcessCp);
  EXPECT_EQ(rscpGetUserLoginCodePage(cp), RSCPENOOBJ);
  EXPECT_EQ(Cp(cp), kProcessCp);
  EXPECT_EQ(Narrow(GetProcessCodePageU()), kProcessCp);
  ZOR_UC four[4];
  // The return value is the fourth character of the code page, compared with the last character of
  // kProcessCp, and not a return code.
  EXPECT_EQ(GetProcessCodePageR(four), kProcessCp[3]);
  // A null output is accepted by the front code page getter and gives the same return code as a
  // real buffer.
  EXPECT_EQ(rscpGetUserFrontCodePage(nullptr), RSCPENOOBJ);
  EXPECT_EQ(rscpGetUserFrontCodePage(cp), RSCPENOOBJ);
}

// Four zeros, four blanks and four NULs each count as "not set" and fall back to the process code
// page. A mixture does not: "0 0 " comes back unchanged with return code 0, so the check must look
// for one filler in all four places.
TEST(ZorLcp, EmptyCodePageForms) {
  struct Case {
    const char *cp;
    int rc;
    std::string want;
  } cases[] = {{"0000", RSCPENOOBJ, kProcessCp},
               {"    ", RSCPENOOBJ, kProcessCp},
               {"\0\0\0\0", RSCPENOOBJ, kProcessCp},
               {"0 0 ", 0, "0 0 "},
               {"4110", 0, "4110"}};
  for (const Case &c : cases) {
    for (int k = 0; k < 4; ++k) zttaptr->usingCodePage[k] = static_cast<unsigned char>(c.cp[k]);
    ZOR_UC out[4];
    EXPECT_EQ(rscpGetUserUsingCodePage(out), c.rc) << c.want;
    EXPECT_EQ(Cp(out), c.want);
  }
  // The test runs in the shared process and its last case leaves 4110 in the task area. Without
  // this reset, a test that expects the fallback and runs later would get 4110 with return code 0.
  std::memset(zttaptr->usingCodePage, 0, sizeof zttaptr->usingCodePage);
}

// The number comes back as four ASCII characters packed into 32 bits, whatever form the raw bytes
// had: ASCII, EBCDIC digits, or UTF-16 in either byte order.
TEST(ZorLcp, UnderstandCodePageNumber) {
  auto packed = [](const char *s) {
    // The first character goes into the lowest byte, independent of the machine's byte order:
    // "4103" is 0x34, 0x31, 0x30, 0x33 and packs to 0x33303134.
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
  };
  // Eight raw bytes leave room for four two-byte characters. The x bytes in the first case show
  // that a one-byte form is read from the first four bytes only. The last two cases contain
  // blanks, so they are not four digits in any form, and their first four bytes are returned as
  // they are, with no conversion from EBCDIC.
  struct Case {
    unsigned char raw[8];
    const char *want;
  } cases[] = {
      {{'4', '1', '0', '3', 'x', 'x', 'x', 'x'}, "4103"},
      {{0xF4, 0xF1, 0xF0, 0xF3, 0, 0, 0, 0}, "4103"},
      {{'4', 0, '1', 0, '0', 0, '3', 0}, "4103"},
      {{0, '4', 0, '1', 0, '0', 0, '3'}, "4103"},
      {{'4', '1', ' ', ' ', 0, 0, 0, 0}, "41  "},
      {{0xF4, 0xF1, 0xF0, 0x40, 0, 0, 0, 0}, "\xF4\xF1\xF0\x40"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rscpUnderstandCodePageNumber(c.raw), packed(c.want)) << c.want;
}

// Walks the language fallbacks in order: first nothing is set, then the system language, then the
// task's own language. The steps build on each other through the shared areas, so their order
// matters.
TEST(ZorLcp, Languages) {
  ZOR_UC l = 0;
  EXPECT_EQ(rscpGetASLang(&l), RSCPENOOBJ);
  EXPECT_EQ(l, 'E');
  EXPECT_EQ(rscpGetUserLoginLang(&l), RSCPENOOBJ);
  EXPECT_EQ(l, 'E');
  EXPECT_EQ(rscpGetUserUsingLang(&l), RSCPENOOBJ);
  EXPECT_EQ(l, 'E');
  EXPECT_EQ(rscpGet2ndLang(&l), RSCPENOOBJ);
  EXPECT_EQ(l, 'E');
  // Once a system language is set, the second language is found with return code 0: D when the
  // system language is E, and E when it is F. Before that, E was only the fallback, with
  // RSCPENOOBJ.
  zcsaptr->systemLanguage = 'E';
  EXPECT_EQ(rscpGet2ndLang(&l), 0);
  EXPECT_EQ(l, 'D');
  zcsaptr->systemLanguage = 'F';
  EXPECT_EQ(rscpGet2ndLang(&l), 0);
  EXPECT_EQ(l, 'E');
  // The task has no language of its own yet, so the system language F is handed out, still with
  // RSCPENOOBJ. Only the task's own J, set next, gives 0.
  EXPECT_EQ(rscpGetUserUsingLang(&l), RSCPENOOBJ);
  EXPECT_EQ(l, 'F');
  zorsl__set_lang_only(cU("J"));
  EXPECT_EQ(rscpGetUserUsingLang(&l), 0);
  EXPECT_EQ(l, 'J');
  // Clears both languages, so that the list checks below see the unset state again and later tests
  // in this process do not inherit J or F.
  zttaptr->language = 0;
  zcsaptr->systemLanguage = 0;
  ZOR_UC list[4];
  // No room at all is an error. With room for four, the fallback list is the single language E,
  // padded with blanks to the full size.
  EXPECT_EQ(rscpGetASLoginLangList(list, 0), RSCPETOOLONG);
  EXPECT_EQ(rscpGetASLoginLangList(list, 4), RSCPENOOBJ);
  EXPECT_EQ(Narrow(list, 4), "E   ");
  EXPECT_EQ(rscpIsLangASLogin('E'), 1);
  EXPECT_EQ(rscpIsLangASLogin('D'), 0);
  EXPECT_EQ(rscpGetLoadedLangList(list, 4), 1);
  EXPECT_EQ(rscpIsLangAllowed(), 0);
}

// Runs in a child because the database and process code pages set here stay set. A profile value
// that is too short ("41") or not numeric ("ABCD") is accepted with 0 but stores nothing, so the
// next query still finds no page.
TEST(ZorLcp, DatabaseCodePages) {
  // With room for zero pages the query returns RSCPETOOLONG but still sets the count to 1, which
  // tells a caller how much room is needed. After a callback is registered, setting a page from
  // the profile returns 1 and the callback's page is the one delivered. For the process code page,
  // the second and later calls from the environment return 1 and change nothing, while the profile
  // still replaces 4110 by 1160.
  IN_CHILD("ZorLcp.DatabaseCodePages", {}, {
    ZOR_UC cps[2][4];
    int count = -1;
    EXPECT_EQ(GetDBCodePages(cps, 2, &count, nullptr), RSCPENOOBJ);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SetDBCodePageFromProfile(cU("41")), 0);
    EXPECT_EQ(GetDBCodePages(cps, 2, &count, nullptr), RSCPENOOBJ);
    EXPECT_EQ(SetDBCodePageFromProfile(cU("ABCD")), 0);
    EXPECT_EQ(GetDBCodePages(cps, 2, &count, nullptr), RSCPENOOBJ);
    EXPECT_EQ(SetDBCodePageFromProfile(cU("1100")), 0);
    EXPECT_EQ(GetDBCodePages(cps, 2, &count, nullptr), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Cp(cps[0]), "1100");
    EXPECT_EQ(GetDBCodePages(cps, 0, &count, nullptr), RSCPETOOLONG);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(SetDBCodePageFromRSCP([](ZOR_UC(*c)[4], int, int *n, void *) {
                // Writes the first slot without looking at the capacity, so queries made after
                // this registration need room for at least one page; the one below offers two.
                memcpyUc(c[0], cU("8000"), 4);
                *n = 1;
                // An arbitrary nonzero value: the query below must return this same 7, which
                // proves that the callback's return code is passed through.
                return 7;
              }),
              0);
    EXPECT_EQ(SetDBCodePageFromProfile(cU("4110")), 1);
    EXPECT_EQ(GetDBCodePages(cps, 2, &count, nullptr), 7);
    EXPECT_EQ(Cp(cps[0]), "8000");
    // The process code page: the environment's once, then the profile's.
    EXPECT_EQ(SetProcessCodePageFromEnv(cU("4110")), 0);
    EXPECT_EQ(SetProcessCodePageFromEnv(cU("4110")), 1);
    EXPECT_EQ(SetProcessCodePageFromEnv(cU("8000")), 1);
    EXPECT_EQ(Narrow(GetProcessCodePageU()), "4110");
    EXPECT_EQ(SetProcessCodePageFromProfile(cU("1160")), 0);
    EXPECT_EQ(Narrow(GetProcessCodePageU()), "1160");
  });
}

// ------------------------------------------------------------ the switches

void ExpectSwitches(int ignore, int front, int mnls, int anyCollate, int individual) {
  EXPECT_EQ(zoritee_ignore_textenv_errors(), ignore);
  EXPECT_EQ(zorfc_FRONT_CONVERSION(), front);
  EXPECT_EQ(zormnc_MNLS_CONVERSION(), mnls);
  // These two switches run opposite to the first two: they are 1 by default and drop to 0 when the
  // parameters are turned on.
  EXPECT_EQ(zorsac_set_any_collate(), anyCollate);
  EXPECT_EQ(zorsil_set_individual_locale(), individual);
}

void SetParams(const char *ignore, const char *skipAll, const char *front) {
  // The widened strings are kept in locals because the pairs hold only pointers to them;
  // temporaries would be gone before zorsetparam reads them.
  const UcString i = Widen(ignore), s = Widen(skipAll), f = Widen(front);
  const ZORPARAM_PAIR pairs[] = {{cU("zifa/set_textenv/ignore_errors"), i.c_str()},
                                 {cU("zifa/set_textenv/skip_all"), s.c_str()},
                                 {cU("install/codepage/FRONT_CONVERSION"), f.c_str()},
                                 {nullptr, nullptr}};
  // A failed ASSERT leaves only this helper, not the calling test. The caller runs on, but the
  // failure is recorded and the child exits with 1.
  ASSERT_EQ(zorsetparam(pairs, 0), 0);
}

// Each mode gets its own child, so parameters set for one mode cannot carry over into the next.
// SW_CASE tells the child which mode to check.
TEST(ZorLcp, SwitchesFromTheirParameters) {
  const char *mode = std::getenv("SW_CASE");
  if (InChild() && mode != nullptr) {
    if (std::strcmp(mode, "defaults") == 0) {
      // No parameter is set here, and the expected values are the same as in the "zero" mode:
      // leaving a parameter out equals turning it off.
      ExpectSwitches(0, 0, 0, 1, 1);
    } else if (std::strcmp(mode, "on") == 0) {
      SetParams("1", "1", "yes");
      ExpectSwitches(1, 1, 0, 0, 0);
    } else if (std::strcmp(mode, "zero") == 0) {
      // "0x" and "00" must count as off just like a plain "0", so a comparison with the exact text
      // "0" would not be enough.
      SetParams("0x", "00", "0");
      ExpectSwitches(0, 0, 0, 1, 1);
    }
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  // A child started without SW_CASE stops here. Otherwise it would go on to the loop below and
  // start children of its own.
  if (InChild()) return;
  for (const char *c : {"defaults", "on", "zero"})
    EXPECT_EQ(RunChild("ZorLcp.SwitchesFromTheirParameters", {std::string("SW_CASE=") + c}), 0)
        << c;
}

// ------------------------------------------- set-up with a recording hook

std::vector<std::string> calls;
// When true, Recording answers null, which is how setlocale reports a refused locale. The call is
// recorded all the same.
bool refuse = false;
// Stands in for setlocale and notes each call as "category=locale", for example "1=C", or "?" when
// the locale is null and the call is only a query. It answers "C" whatever was asked for.
ZOR_UC *Recording(int category, const ZOR_UC *locale) {
  calls.push_back(std::to_string(category) + "=" + (locale != nullptr ? Narrow(locale) : "?"));
  // Static because the caller receives a pointer to it, which must stay valid after the return.
  static ZOR_UC answer[] = cU("C");
  return refuse ? nullptr : answer;
}

// The first step fills the system area (code page, languages, locale) and the second issues the
// locale calls, so they must run in this order. The test function then compares the task area with
// that state: 0 when they agree, 4 when only the locale differs, 5 when the language differs too.
TEST(ZorLcp, SetUpStepsAndTheirTest) {
  // Arguments are checked before anything happens: a null or "0000" code page or an empty locale
  // gives 2, and the hook sees no call at all. A locale the hook refuses gives 1, and the task
  // area must then still hold E and 1100, so the new values may be stored only after the locale
  // calls succeed.
  IN_CHILD("ZorLcp.SetUpStepsAndTheirTest", {}, {
    rscpSetHook_rstr_setlocale(Recording);
    EXPECT_EQ(zori1lcl_init1_lang_cp_loc(), 0);
    EXPECT_EQ(Cp(zcsaptr->processCodePage), "1100");
    EXPECT_EQ(zcsaptr->systemLanguage, 'E');
    EXPECT_EQ(zcsaptr->secondLanguage, 'D');
    EXPECT_EQ(Narrow(zcsaptr->installedLanguages, 3), "DE ");
    EXPECT_EQ(Narrow(zcsaptr->locale), "C");
    EXPECT_EQ(zori2lcl_init2_lang_cp_loc(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"1=C", "2=C", "4=C"}));
    EXPECT_EQ(zortlcl_test_lang_cp_loc(), 0);
    strcpy_sUc(zttaptr->locale, std::size(zttaptr->locale), cU("de_DE"));
    EXPECT_EQ(zortlcl_test_lang_cp_loc(), 4);
    zttaptr->language = 'D';
    EXPECT_EQ(zortlcl_test_lang_cp_loc(), 5);
    strcpy_sUc(zttaptr->locale, std::size(zttaptr->locale), cU("C"));
    zttaptr->language = 'E';
    ZOR_UC lang, cp[5], loc[256], front[5];
    EXPECT_EQ(zorclcl_cur_lang_cp_loc(&lang, cp, loc, front), 0);
    EXPECT_EQ(lang, 'E');
    EXPECT_EQ(Narrow(cp), "1100");
    EXPECT_EQ(Narrow(loc), "C");
    EXPECT_EQ(Narrow(front), "");
    // Missing arguments: 2, nothing changed.
    calls.clear();
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), nullptr, cU("1100"), cU("C")), 2);
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("0000"), cU("1100"), cU("C")), 2);
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1100"), cU("1100"), cU("")), 2);
    EXPECT_TRUE(calls.empty());
    // A refused locale: 1, task area as it was.
    refuse = true;
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1160"), cU("1160"), cU("de_DE")), 1);
    EXPECT_EQ(zttaptr->language, 'E');
    EXPECT_EQ(Cp(zttaptr->usingCodePage), "1100");
    refuse = false;
  });
}

// ------------------------------------------------------ the error throttle

std::vector<long> reported;
// Keeps only message 32 with an id starting with CPM, so other system-log entries do not disturb
// the list of counts.
void CaptureSlog(int number, const ZOR_UC *id, const ZOR_UC *record) {
  if (number == 32 && Narrow(id, 3) == "CPM") {
    // "%s&%s&%.80s&%ld&": the count is the fourth field.
    std::string r = Narrow(record);
    // Each round moves just behind the next separator. In "xx&1160&text&28&" the position goes
    // from 0 to 3, 8 and 13, and atol then reads 28 and stops at the following separator.
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at = r.find('&', at) + 1;
    reported.push_back(std::atol(r.c_str() + at));
  }
}

// A record whose locale the C library refuses (the hook refuses all), with
// the system-log entries captured.
zorLangCpLoc RefusedRecord() {
  // Both hooks apply to the whole process and stay installed after the return, which is why the
  // tests call this function inside a child.
  rscpSetHook_rstr_setlocale([](int, const ZOR_UC *) -> ZOR_UC * { return nullptr; });
  rscpSetHook_rslgwri2(CaptureSlog);
  // Zeroed first, so that fields not set below have a defined value.
  zorLangCpLoc rec{};
  rec.language = 'D';
  strcpy_sUc(rec.locale, std::size(rec.locale), cU("de_DE"));
  memcpyUc(rec.codePage, cU("1160"), 4);
  return rec;
}

// All 80 calls return 1; only the logging is thinned out. Counts 1 to 7 are written, then every
// 21st after 7: 28, 49 and 70. The next would be 91, beyond the loop. The throttle applies because
// SetParams turns ignore_errors on.
TEST(ZorLcp, ErrorThrottleReportsOneToSevenThenEvery21st) {
  IN_CHILD("ZorLcp.ErrorThrottleReportsOneToSevenThenEvery21st", {}, {
    SetParams("1", "0", "0");
    const zorLangCpLoc rec = RefusedRecord();
    for (int i = 0; i < 80; ++i) EXPECT_EQ(zor1alcl_assess_lang_cp_loc(&rec), 1);
    EXPECT_EQ(reported, (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 28, 49, 70}));
  });
}

// No parameters are set, so ignore_errors has its default of 0. The same refused record still
// returns 1 on each call, but no counted CPM entry is written.
TEST(ZorLcp, ErrorsAreReturnedUnthrottledWhenNotIgnored) {
  IN_CHILD("ZorLcp.ErrorsAreReturnedUnthrottledWhenNotIgnored", {}, {
    const zorLangCpLoc rec = RefusedRecord();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zor1alcl_assess_lang_cp_loc(&rec), 1);
    EXPECT_TRUE(reported.empty());
  });
}

// ----------------------------------------------- allowed-list retries

std::vector<std::string> slogIds;
std::vector<std::string> w1;
// Counts how often the set-up asked for the allowed list. Some answers below also derive their
// content from it, so it is set back to 0 between the scenarios that rely on it.
int answerCalls = 0;
// Joins the first three characters of the id with the record, which is why the expected texts
// start with "CPKD&" or "CPLD&": the D already belongs to the record.
void CaptureIds(int, const ZOR_UC *id, const ZOR_UC *record) {
  slogIds.push_back(Narrow(id, 3) + Narrow(record));
}
// The text is taken by its length and need not be terminated.
void CaptureW1(const ZOR_UC *text, int len) { w1.push_back(Narrow(text, len)); }

// Four answer functions are installed one after the other in the same child, so each scenario
// depends on the counters and captured texts being cleared where it needs them empty. The page
// asked for is 1160 throughout.
TEST(ZorLcp, AllowedListRetriesStayInTheirArea) {
  IN_CHILD("ZorLcp.AllowedListRetriesStayInTheirArea", {}, {
    rscpSetHook_rstr_setlocale(Recording);
    rscpSetHook_rslgwri2(CaptureIds);
    rscpSetHook_rslgw1param(CaptureW1);
    // A full list of 50 code pages each time, never allowed: five retries,
    // each written behind the first list (201 + 3 + 201 characters, within
    // the 406 of the area), stable, so nothing is logged; then 4.
    rscpcpa_set_answer_for_tests([](const ZOR_UC *, ZOR_UC *list, int) {
      // Six calls are expected: the first question and five retries. Each answer writes 50 pages
      // of four characters, a period and a terminator, so 202 units in all, and is identical each
      // time.
      ++answerCalls;
      for (int i = 0; i < 50; ++i) memcpyUc(list + 4 * i, i == 0 ? cU("0000") : cU("1234"), 4);
      list[200] = cU('.');
      list[201] = 0;
      return static_cast<int>(RSCPENOOBJ);
    });
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1160"), cU("1160"), cU("C")), 4);
    EXPECT_EQ(answerCalls, 6);
    EXPECT_TRUE(w1.empty());
    EXPECT_TRUE(slogIds.empty());
    // Lists that change between tries: each retry logged with the first
    // list's length and the new one's.
    answerCalls = 0;
    rscpcpa_set_answer_for_tests([](const ZOR_UC *, ZOR_UC *list, int) {
      // The n-th answer lists n pages and so has 4n + 1 characters: 5 at first, 9 on the first
      // retry and 25 on the fifth. That gives the "5&9" in the first log record and the 24 digits
      // plus period at the end of the last trace text.
      const int n = ++answerCalls;
      for (int i = 0; i < n; ++i) memcpyUc(list + 4 * i, cU("1234"), 4);
      list[4 * n] = cU('.');
      list[4 * n + 1] = 0;
      return static_cast<int>(RSCPENOOBJ);
    });
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1160"), cU("1160"), cU("C")), 4);
    ASSERT_EQ(w1.size(), 5u);
    EXPECT_EQ(w1[0], "1234. / 12341234.");
    EXPECT_EQ(w1[4], "1234. / 123412341234123412341234.");
    ASSERT_EQ(slogIds.size(), 5u);
    EXPECT_EQ(slogIds[0].substr(0, 3 + 37), "CPKD&1160&5&9&code page list not stable&");
    EXPECT_EQ(slogIds[0].substr(3 + 53), "zorlcp   1 ");
    answerCalls = 0;
    slogIds.clear();
    w1.clear();
    // Allowed on the second try: set, with one stable retry logged nowhere.
    rscpcpa_set_answer_for_tests([](const ZOR_UC *, ZOR_UC *list, int) {
      // The size of 6 is exactly five characters plus the terminator. The list does not name 1160,
      // yet the set-up succeeds on the second try: the return code decides, not the list's text.
      strcpy_sUc(list, 6, cU("8000."));
      return ++answerCalls == 2 ? 0 : static_cast<int>(RSCPENOOBJ);
    });
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1160"), cU("1160"), cU("C")), 0);
    EXPECT_TRUE(w1.empty());
    EXPECT_EQ(Cp(zttaptr->usingCodePage), "1160");
    // An empty list from a cache that lists nothing: one warning per
    // 11-character time stamp.
    slogIds.clear();
    rscpSetHook_rslgtstamp([](ZOR_UC *stamp) { memcpyUc(stamp, cU("2026121220550000"), 16); });
    rscpcpa_set_answer_for_tests([](const ZOR_UC *, ZOR_UC *list, int) {
      // An empty list is a lone period, so two units suffice. The fixed time stamp gives both
      // set-up calls the same first 11 characters, which reach to the tens digit of the minutes;
      // all tries within such a ten-minute span share one warning.
      strcpy_sUc(list, 2, cU("."));
      return static_cast<int>(RSCPEBADO);
    });
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1160"), cU("1160"), cU("C")), 4);
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1160"), cU("1160"), cU("C")), 4);
    int cpl = 0;
    for (const std::string &s : slogIds) cpl += s.compare(0, 3, "CPL") == 0;
    EXPECT_EQ(cpl, 1);
    EXPECT_EQ(slogIds[0].substr(0, 3 + 28), "CPLD&1160&code page list empty&");
  });
}

// ------------------------------------------- locales built by localedef

std::string BuildLocales() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/zorlcp_locpath_XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  const std::string d = dir;
  // The two builds are chained, so the command succeeds only if both locales exist. Each directory
  // carries the full locale name, since the C library looks it up by that name under LOCPATH.
  const std::string cmd = "localedef -i de_DE -f ISO-8859-1 '" + d +
                          "/de_DE.ISO-8859-1' >/dev/null 2>&1 && "
                          "localedef -i en_US -f UTF-8 '" +
                          d + "/en_US.UTF-8' >/dev/null 2>&1";
  // An empty string means the locales could not be built, and the caller then skips its test.
  return std::system(cmd.c_str()) == 0 ? d : "";
}

TEST(ZorLcp, SetsTheLocaleTheCLibraryReports) {
  // The exit is written out instead of using IN_CHILD, because the parent must first build the
  // locales and hand their directory to the child in LOCPATH.
  if (InChild()) {
    for (const char *loc : {"de_DE.ISO-8859-1", "en_US.UTF-8"}) {
      EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("D"), cU("1100"), cU("1100"), Widen(loc).c_str()), 0)
          << loc;
      // A null locale only queries, so these checks read the C library's real state without
      // changing it.
      EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), loc);
      EXPECT_STREQ(setlocale(LC_COLLATE, nullptr), loc);
      // Numbers must stay in the C locale, otherwise de_DE would turn the decimal point into a
      // comma in printf and strtod.
      EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
      EXPECT_EQ(Narrow(zttaptr->locale), Narrow(loc));
      zorLangCpLoc rec{};
      rec.language = 'D';
      strcpy_sUc(rec.locale, std::size(rec.locale), Widen(loc).c_str());
      memcpyUc(rec.codePage, cU("1100"), 4);
      // The two functions report agreement differently: the test returns 1 when the record matches
      // what is set, while the assessment returns 0 when nothing is wrong.
      EXPECT_EQ(zor1tlcl_test_lang_cp_loc(&rec), 1);
      EXPECT_EQ(zor1alcl_assess_lang_cp_loc(&rec), 0);
    }
    // Refused: 1, the task area keeps en_US.UTF-8.
    EXPECT_EQ(zorslcl_set_lang_cp_loc(cU("F"), cU("1160"), cU("1160"), cU("xx_YY.NOPE")), 1);
    EXPECT_EQ(Narrow(zttaptr->locale), "en_US.UTF-8");
    EXPECT_EQ(zttaptr->language, 'D');
    EXPECT_EQ(Cp(zttaptr->usingCodePage), "1100");
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "en_US.UTF-8");
    const zorLocaleStats s = zorlcp_locale_stats();
    // One change of LC_CTYPE for each of the two good locales. LC_COLLATE is tried first, so the
    // refused name adds to that count but never reaches LC_CTYPE.
    EXPECT_EQ(s.ctypeSet, 2u);
    EXPECT_EQ(s.collateSet, 3u);  // the refused locale fails at LC_COLLATE
    EXPECT_EQ(s.ctypeRight, 4u);
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const std::string locpath = BuildLocales();
  // Skipped, not failed, because the result depends on localedef and its source files being
  // installed on the machine.
  if (locpath.empty()) GTEST_SKIP() << "localedef could not build the test locales";
  // EXPECT and not ASSERT, so that the directory is removed below even when the child fails.
  EXPECT_EQ(RunChild("ZorLcp.SetsTheLocaleTheCLibraryReports", {"LOCPATH=" + locpath}), 0);
  std::system(("rm -rf '" + locpath + "'").c_str());
}

// Nothing reached from an export changes the C locale: the start-up call and
// the conversions leave it as it was.
TEST(ZorLcp, StartUpAndConversionsLeaveTheCLocale) {
  // The locale name is copied into a string before the calls, since a later setlocale may
  // overwrite the buffer it returned. The UTF-8 sample is 7 bytes for 5 characters; its last "e"
  // is a separate literal because it would otherwise be read as part of the hex escape. The end of
  // the UTF-16 output then serves as the end of the UTF-7 input.
  IN_CHILD("ZorLcp.StartUpAndConversionsLeaveTheCLocale", {}, {
    const std::string before = setlocale(LC_ALL, nullptr);
    EXPECT_EQ(Java_com_zor_conn_rfc_driver_CpicDriver_INIT(nullptr, nullptr), 0);
    ZOR_UC cp[4];
    rscpGetUserUsingCodePage(cp);
    const unsigned char *map = nullptr;
    rscpfacc2_ask_codeconv("1100", "0120", &map, nullptr, 1);
    const char u8[] =
        "Gr\xC3\xBC\xC3\x9F"
        "e";
    uint16_t u16[16];
    const rscpU8 *s = reinterpret_cast<const rscpU8 *>(u8);
    rscpU16 *d = u16;
    Utf8nToUtf16nSubst(&s, s + sizeof u8 - 1, &d, u16 + 16, nullptr, nullptr);
    const uint16_t *s16 = u16;
    char u7[64];
    char *d7 = u7;
    U2nToUtf7n(&s16, d, &d7, u7 + sizeof u7, 0, 0);
    nlsInitializeSplitWord(nullptr, -1, nullptr);
    EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
  });
}

// ------------------------------------------------------- word separators

std::vector<std::string> traced;
void Trace(const ZOR_UC *text, int len) { traced.push_back(Narrow(text, len)); }

// The separator tables are global and each initialization replaces them, so each group of checks
// holds only for the call just above it.
TEST(SplitWord, DefaultsLongListsAndTrace) {
  traced.clear();
  // A null list selects the 32 default separators. Digits are among them, letters are not. The
  // trace gets two texts: the count, then one with 32 characters.
  nlsInitializeSplitWord(nullptr, -1, Trace);
  EXPECT_EQ(rscpWordSeperatorCnt, 32);
  EXPECT_EQ(rscpWordSeperatorFlags[' '], 1);
  EXPECT_EQ(rscpWordSeperatorFlags[','], 1);
  EXPECT_EQ(rscpWordSeperatorFlags['9'], 1);
  EXPECT_EQ(rscpWordSeperatorFlags['A'], 0);
  EXPECT_EQ(rscpWordSeperatorFlags['a'], 0);
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0], "The number of word separators is 32");
  EXPECT_EQ(traced[1].size(), 32u);
  EXPECT_EQ(rscpCommonCharCnt, 128);
  // The first 128 places hold their own character code, and places above, such as 200, hold a
  // blank.
  EXPECT_EQ(rscpCommonChars[0x41], 'A');
  EXPECT_EQ(rscpCommonChars[200], ' ');
  EXPECT_EQ(rscpCommonCharIs7Bit, 1);
  EXPECT_EQ(rscpSplitWordInitStatus, 2);
  traced.clear();
  const UcString many(300, cU('.'));
  // 300 separators are cut to 255, and this time only the count is traced, not the list.
  nlsInitializeSplitWord(many.c_str(), 300, Trace);
  EXPECT_EQ(rscpWordSeperatorCnt, 255);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0], "The number of word separators is 255");
  // A length of -1 with a list means counting up to the terminator, so "ab" gives 2.
  nlsInitializeSplitWord(cU("ab"), -1, nullptr);
  EXPECT_EQ(rscpWordSeperatorCnt, 2);
  EXPECT_EQ(rscpWordSeperators[2], 0);
  // The period was flagged by the long list before; 0 here proves that old flags are cleared.
  EXPECT_EQ(rscpWordSeperatorFlags['.'], 0);
  EXPECT_EQ(rscpWordSeperatorFlags['b'], 1);
  nlsInitializeSplitWord(cU("\xFF\x80"), -1, nullptr);  // bytes above 0x7F flag their byte value
  EXPECT_EQ(rscpWordSeperatorFlags[0xFF], 1);
  EXPECT_EQ(rscpWordSeperatorFlags[0x80], 1);
  // Any other negative length, such as -7 here, gives no separators, although the text is not
  // empty.
  nlsInitializeSplitWord(cU("ab"), -7, nullptr);
  EXPECT_EQ(rscpWordSeperatorCnt, 0);
  EXPECT_EQ(rscpLoadUMGCOMCHAR(), RSCPENOOBJ);
  // Starts at 5, so the 0 expected below shows that the function wrote the count even though it
  // found nothing. The literal is split because the digits would otherwise continue the hex
  // escape.
  int count = 5;
  EXPECT_EQ(rscpGetUMGCOMCHAR(cU("\x02"
                                 "11004110"),
                              &count),
            RSCPENOOBJ);
  EXPECT_EQ(count, 0);
}

}  // namespace
