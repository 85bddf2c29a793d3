// Logon languages and locales, installed languages, migration code pages,
// legacy partners and the legacy caller list. "TCP0C.DAT" fixtures live in
// a temporary working directory and the locales they name are built by
// localedef into a temporary LOCPATH, so the C library itself says whether
// a locale can be set. Anything that changes the working directory, the C
// locale, the task area or the cache runs in a fresh process.
#include <gtest/gtest.h>
#include <jni.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flat/pf.h"
#include "include/zoruc.h"
#include "krn/rscp/names/rscpctr.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/names/rscploc.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/names/rscpmc2.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/nocache/zorlcp.h"
#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/krn/rscp/rscp_child.h"
#include "tests/krn/rscp/rscp_width.h"

extern "C" jint Java_com_zor_conn_rfc_driver_CpicDriver_INIT(JNIEnv *, jclass);

namespace {

using rscptest::InChild;
using rscptest::kProcessCp;
using rscptest::RunChild;

std::string Cp(const ZOR_UC *cp) { return Narrow(cp, 4); }
// A narrow test text as system text, for the end of the full expression.
UcString U(const std::string &s) { return Widen(s); }

// The locales of the fixtures: two names of one ISO 8859-1 locale (the C
// source compiles quickest), built once by localedef and shared by the test
// processes of this build tree (built aside and renamed into place, so a
// process sees either none or all of it). They live in the build tree, which
// CTest names in ZOR_BIN, not in the shared temporary directory; a program
// started by hand without it builds them beside itself.
std::string BuildTree() {
  const char *bin = std::getenv("ZOR_BIN");
  if (bin != nullptr && *bin != 0) return bin;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string exe(self, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

const std::string &LocPath() {
  static const std::string path = [] {
    const std::string base = BuildTree();
    if (base.empty()) return std::string();
    const std::string final = base + "/rscploc_locales_v1";
    if (access((final + "/en_US.ISO-8859-1").c_str(), R_OK) == 0) return final;
    std::string pattern = base + "/rscploc_locpath_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    const std::string d = pattern;
    const std::string cmd = "localedef -i C -f ISO-8859-1 '" + d +
                            "/de_DE.ISO-8859-1' >/dev/null 2>&1 && "
                            "cp -r '" +
                            d + "/de_DE.ISO-8859-1' '" + d + "/en_US.ISO-8859-1'";
    const bool built = std::system(cmd.c_str()) == 0;
    if (built && rename(d.c_str(), final.c_str()) == 0) return final;
    std::system(("rm -rf '" + d + "'").c_str());
    return access((final + "/en_US.ISO-8859-1").c_str(), R_OK) == 0 ? final : std::string();
  }();
  return path;
}

// A fresh working directory holding the given TCP0C.DAT (none for null),
// removed when the child ends.
void WorkIn(const char *tcp0c) {
  static char dir[] = "/tmp/rscploc_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  std::atexit([] { std::system((std::string("rm -rf '") + dir + "'").c_str()); });
  if (tcp0c != nullptr) std::ofstream("TCP0C.DAT") << tcp0c;
}

// The rows the locale tests read: D and E set in the built locales, J has
// a row of another platform.
#define TCP0C_DE                                                   \
  ";TCP0C\n"                                                       \
  "# platform;language;country;modifier;code page;unused;locale\n" \
  "Linux;D; ; ;1100;x;de_DE.ISO-8859-1\n"                          \
  "Linux;E; ; ;1100  ;x;en_US.ISO-8859-1\n"                        \
  "HP-UX;J; ; ;8000;x;ja_JP.SJIS\n"
const char kTcp0c[] = TCP0C_DE;
// The same and F, whose locale the C library does not have.
const char kTcp0cF[] = TCP0C_DE "Linux;F; ; ;1100;x;fr_FR.NOPE\n";

// Runs the child part of a test (the body) or starts the child with the
// locales and the environment given.
#define IN_CHILD(test, env, ...)                                                  \
  if (InChild()) {                                                                \
    __VA_ARGS__;                                                                  \
    std::exit(::testing::Test::HasFailure() ? 1 : 0);                             \
  }                                                                               \
  if (LocPath().empty()) GTEST_SKIP() << "localedef could not build the locales"; \
  {                                                                               \
    std::vector<std::string> vars = env;                                          \
    vars.push_back("LOCPATH=" + LocPath());                                       \
    EXPECT_EQ(RunChild(test, vars), 0);                                           \
  }

std::string LastKey() {
  rscpErr_t *e = rscple_last_error();
  if (e->count <= 0) return "";
  const rscpErrEntry_t &x =
      e->entry[(e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES : e->count) - 1];
  return Narrow(x.key, 3);
}
std::string LastParam() {
  rscpErr_t *e = rscple_last_error();
  if (e->count <= 0) return "";
  const rscpErrEntry_t &x =
      e->entry[(e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES : e->count) - 1];
  return Narrow(x.p1, x.p1Len);
}

// Counts the C locale changes asked through the hook (and makes them).
std::vector<std::string> localeCalls;
ZOR_UC *CountingSetlocale(int category, const ZOR_UC *locale) {
  if (locale != nullptr) localeCalls.push_back(std::to_string(category) + "=" + Narrow(locale));
  return dummy_rstr_setlocale(category, locale);
}

void Quiet() {
  rscpst_set_trace([](const ZOR_UC *, int) {}, 1);
  rscpSetHook_rslgw1param([](const ZOR_UC *, int) {});
}

// A child's start: the working directory with its TCP0C.DAT, quiet traces
// and the task area set up from the built-in profile (language E, "1100").
void StartTask(const char *tcp0c) {
  WorkIn(tcp0c);
  Quiet();
  zori1lcl_init1_lang_cp_loc();
  zori2lcl_init2_lang_cp_loc();
}

// ------------------------------------------------------- TCP0C look-up

TEST(RscpLoc, WithoutTcp0cTheProcessCodePageAndC) {
  IN_CHILD("RscpLoc.WithoutTcp0cTheProcessCodePageAndC", {}, {
    WorkIn(nullptr);
    Quiet();
    ZOR_UC cp[5], locale[256];
    EXPECT_EQ(rscpclg__codepage_and_locale_get(cU("E"), 2, cp, locale, -1, 0), RSCPENOOBJ);
    EXPECT_EQ(Narrow(cp), "1100");
    EXPECT_EQ(Narrow(locale), "C");
    EXPECT_EQ(LastKey(), "CQA");
    // The whole parameter: the C library's error number and the table.
    EXPECT_EQ(LastParam(), "2&TCP0C&");
  });
}

TEST(RscpLoc, KeyRulesAndTrimmedResults) {
  IN_CHILD("RscpLoc.KeyRulesAndTrimmedResults", {}, {
    WorkIn(kTcp0c);
    Quiet();
    ZOR_UC cp[5], locale[256];
    // The key's trailing blanks do not count; the row's code page comes
    // without its trailing blanks.
    EXPECT_EQ(rscpclg__codepage_and_locale_get(cU("E"), 2, cp, locale, -1, 0), 0);
    EXPECT_EQ(Narrow(cp), "1100");
    EXPECT_EQ(Narrow(locale), "en_US.ISO-8859-1");
    // Mode 1 without a cache: the language data are missing, then TCP0C.
    EXPECT_EQ(rscpclg__codepage_and_locale_get(cU("D"), 1, cp, locale, -1, 0), 0);
    EXPECT_EQ(Narrow(locale), "de_DE.ISO-8859-1");
    // Another platform's row and a language without a row.
    EXPECT_EQ(rscpclg__codepage_and_locale_get(cU("J"), 2, cp, locale, -1, 0), RSCPENOOBJ);
    EXPECT_EQ(rscpclg__codepage_and_locale_get(cU("K"), 2, nullptr, nullptr, -1, 0), RSCPENOOBJ);
    rscpTCP0C_t row;
    std::fill_n(row.platform, sizeof row / sizeof(ZOR_UC), cU(' '));
    memcpyUc(row.platform, cU("Linux"), 5);
    row.language[0] = 'D';
    EXPECT_EQ(rscps0c__select_from_TCP0C(&row, -1), 0);
    EXPECT_EQ(Cp(row.codepage), "1100");
    EXPECT_EQ(Narrow(row.locale), "de_DE.ISO-8859-1");
  });
}

// A matching row answers only when its code page and locale can be taken
// whole; a comment longer than the line limit holds no row in its rest.
TEST(RscpLoc, MatchedRowsThatCannotBeTakenWholeAreErrors) {
  IN_CHILD("RscpLoc.MatchedRowsThatCannotBeTakenWholeAreErrors", {}, {
    std::string file = ";TCP0C\n";
    file += "Linux;D; ; ;1100\n";                                  // five fields
    file += "Linux;E; ; ;11000;x;en_US.ISO-8859-1\n";              // a code page of 5
    file += "Linux;F; ; ;1100;x;" + std::string(300, 'f') + "\n";  // a locale of 300
    file += "Linux;H; ; ;1100;x; ;y\n";                            // a blank locale
    // A comment longer than the limit, whose rest would read as a row.
    file += "# " + std::string(495, 'c') + "Linux;G; ; ;4103;x;xx_XX\n";
    WorkIn(file.c_str());
    Quiet();
    for (const ZOR_UC *lang : {cU("D"), cU("E"), cU("F"), cU("G"), cU("H")}) {
      SCOPED_TRACE(Narrow(lang));
      ZOR_UC cp[5], locale[256];
      EXPECT_EQ(rscpclg__codepage_and_locale_get(lang, 2, cp, locale, -1, 0), RSCPENOOBJ);
      EXPECT_EQ(Narrow(cp), "1100");
      EXPECT_EQ(Narrow(locale), "C");
      EXPECT_EQ(LastKey(), "CQA");
    }
  });
}

TEST(RscpLoc, ShowKeys) {
  rscpTCP0C_t row;
  std::fill_n(row.platform, sizeof row / sizeof(ZOR_UC), cU(' '));
  memcpyUc(row.platform, cU("HP-UX"), 5);
  row.language[0] = 'D';
  memcpyUc(row.country, cU("DE"), 2);
  memcpyUc(row.modifier, cU("euro"), 4);
  EXPECT_EQ(Narrow(rscpk0c__show_key(&row)), "(     HP-UX,D,DE ,euro    )");
  memcpyUc(row.platform, cU("Linux-x86_64X"), 13);
  EXPECT_EQ(Narrow(rscpk0c__show_key(&row)), "(Linux-x86_64X,D,DE ,euro    )");
  rscpTCP09Key_t key{{'E'}, {'1', '1', '0', '0'}};
  EXPECT_EQ(Narrow(rscpk09__show_key(&key)), "(E,1100)");
  EXPECT_EQ(rscps09__select_from_TCP09(&key, -1), RSCPENOOBJ);
  EXPECT_EQ(LastKey(), "F12");
}

// ------------------------------------------------ setting the language

TEST(RscpLoc, SetsTheRowsLocaleAsTheCLibraryReportsIt) {
  IN_CHILD("RscpLoc.SetsTheRowsLocaleAsTheCLibraryReportsIt", {}, {
    StartTask(kTcp0cF);
    EXPECT_EQ(rscpcll_codepage_locale_login(cU("D"), 0), 0);
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "de_DE.ISO-8859-1");
    EXPECT_EQ(zttaptr->language, 'D');
    EXPECT_EQ(Cp(zttaptr->usingCodePage), "1100");
    EXPECT_EQ(Cp(spauptr->loginCodePage), "1100");
    // A locale the C library does not have: both attempts fail, the task
    // stays as it was.
    EXPECT_EQ(rscpcls_codepage_and_locale_set(cU("F"), 1, -1), RSCPENOOBJ);
    EXPECT_EQ(LastKey(), "CPG");
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "de_DE.ISO-8859-1");
    EXPECT_EQ(zttaptr->language, 'D');
    // No row at all: read TCP0C failed, the system's settings are set.
    EXPECT_EQ(rscpcls_codepage_and_locale_set(cU("K"), 1, -1), RSCPENOOBJ);
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(zttaptr->language, 'E');
  });
}

TEST(RscpLoc, OldCacheAnswersARepeatedLanguageUntilTheCodePageChanges) {
  IN_CHILD("RscpLoc.OldCacheAnswersARepeatedLanguageUntilTheCodePageChanges", {}, {
    const ZORPARAM_PAIR pairs[] = {{cU("rscp/rscploc/oldcache"), cU("yes")}, {nullptr, nullptr}};
    ASSERT_EQ(zorsetparam(pairs, 0), 0);
    StartTask(kTcp0c);
    rscpSetHook_rstr_setlocale(CountingSetlocale);
    ASSERT_EQ(rscpcls_codepage_and_locale_set(cU("D"), 1, -1), 0);
    const size_t first = localeCalls.size();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(rscpcls_codepage_and_locale_set(cU("D"), 1, -1), 0);
    EXPECT_EQ(localeCalls.size(), first);  // no look-up, no locale change
    memcpyUc(zttaptr->usingCodePage, cU("1160"), 4);
    EXPECT_EQ(rscpcls_codepage_and_locale_set(cU("D"), 1, -1), 0);
    EXPECT_GT(localeCalls.size(), first);
  });
}

TEST(RscpLoc, WithoutOldCacheEveryCallLooksUp) {
  IN_CHILD("RscpLoc.WithoutOldCacheEveryCallLooksUp", {}, {
    StartTask(kTcp0c);
    rscpSetHook_rstr_setlocale(CountingSetlocale);
    ASSERT_EQ(rscpcls_codepage_and_locale_set(cU("D"), 1, -1), 0);
    const size_t first = localeCalls.size();
    ASSERT_EQ(rscpcls_codepage_and_locale_set(cU("D"), 1, -1), 0);
    EXPECT_EQ(localeCalls.size(), 2 * first);
  });
}

// ------------------------------------------------ installed languages

TEST(RscpLoc, InstalledLanguagesAndTheirList) {
  IN_CHILD("RscpLoc.InstalledLanguagesAndTheirList", {}, {
    StartTask(kTcp0c);
    ZOR_UC list[8];
    // Without a cache: "E".
    EXPECT_EQ(rscpGetPossibleLangList(list, 4), 0);
    EXPECT_EQ(Narrow(list, 4), "E   ");
    ASSERT_EQ(rscpi_init(-1), 0);
    EXPECT_EQ(rscpGetPossibleLangList(list, 4), 0);
    EXPECT_EQ(Narrow(list, 4), "DE  ");
    EXPECT_EQ(rscpGetPossibleLangList(list, 1), RSCPETOOLONG);
    EXPECT_EQ(list[0], 'D');
    EXPECT_EQ(rscpGetPossibleLangListLen(), 2);
    EXPECT_EQ(rscpIsLangPossible('E'), 1);
    EXPECT_EQ(rscpIsLangPossible('F'), 0);
    // The build set the task back to its language, with that language's
    // locale.
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "en_US.ISO-8859-1");
    EXPECT_EQ(zttaptr->language, 'E');
    int size = 0;
    ASSERT_EQ(rscpLangCPListGetSize(&size), 0);
    EXPECT_EQ(size, 9);
    ZOR_RAW bytes[16];
    EXPECT_EQ(rscpLangCPListGet(bytes, 8), RSCPETOOLONG);
    EXPECT_EQ(rscpLangCPListGet(nullptr, 16), RSCPETOOLONG);
    EXPECT_EQ(rscpGetPossibleLangList(nullptr, 4), RSCPEINVAL);
    ASSERT_EQ(rscpLangCPListGet(bytes, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 9), std::string("\x01"
                                                                           "1100"
                                                                           "\x02"
                                                                           "DE\0",
                                                                           9));
    ZOR_UC cp[4], locale[256];
    EXPECT_EQ(rscpGetCodePageForLanguage('D', cp, locale), 0);
    EXPECT_EQ(Cp(cp), "1100");
    EXPECT_EQ(Narrow(locale), "de_DE.ISO-8859-1");
    EXPECT_EQ(rscpGetCodePageForLanguage(0x1F, cp, locale), RSCPETOOLONG);
    EXPECT_EQ(Cp(cp), "1100");
    EXPECT_EQ(rscpGetCodePageForLanguage('Q', cp, nullptr), RSCPETOOLONG);  // none assigned
    // Customer languages: only they are asked for; Z has no code page here.
    TraceCapture tf1(1);
    ASSERT_EQ(rscpso_set_option(16, 1, -1), 0);
    memcpyUc(cp, cU("????"), 4);
    EXPECT_EQ(getLocalZnCP(cp, 'D'), RSCPENOCONV);
    EXPECT_EQ(getLocalZnCP(cp, 'Z'), RSCPETOOLONG);
    EXPECT_EQ(Cp(cp), "????");
    // The trace comes in pieces of 62 characters.
    std::string trace;
    for (const std::string &l : tf1.lines) trace += l;
    const size_t skip = trace.find("SKIP No Zn lang"), miss = trace.find("MISS Zn lang, but no CP");
    EXPECT_NE(skip, std::string::npos) << trace;
    EXPECT_NE(trace.find("NN NNNN", skip), std::string::npos) << trace;
    EXPECT_LT(skip, miss) << trace;
    EXPECT_NE(trace.find("Z1 NNNN", miss), std::string::npos) << trace;
    // A decision line names the function, the status, the code page and
    // the language.
    tf1.lines.clear();
    EXPECT_EQ(readLangCPlistA(cp, cU("A1100DE$$"), 'E'), 0);
    trace.clear();
    for (const std::string &l : tf1.lines) trace += l;
    EXPECT_EQ(trace.rfind("readLClistA(", 0), 0u) << trace;
    EXPECT_NE(trace.find("ZOR_O_K 1100 lang=E(45)"), std::string::npos) << trace;
    // A language byte above 0x7F shows by its own code.
    tf1.lines.clear();
    readLangCPlistA(cp, cU("A1100DE$$"), static_cast<ZOR_UC>(0xE4));
    trace.clear();
    for (const std::string &l : tf1.lines) trace += l;
    EXPECT_NE(trace.find("(E4) con=----"), std::string::npos) << trace;
  });
}

// K has no row and F a locale the C library refuses: both leave the
// installed languages; F stays in the list as a language known from its
// row.
TEST(RscpLoc, ALanguageWhoseLocaleCannotBeSetIsDropped) {
  IN_CHILD("RscpLoc.ALanguageWhoseLocaleCannotBeSetIsDropped", {}, {
    const ZORPARAM_PAIR pairs[] = {{cU("zcsa/installed_languages"), cU("DKFE")},
                                   {nullptr, nullptr}};
    ASSERT_EQ(zorsetparam(pairs, 0), 0);
    StartTask(kTcp0cF);
    ASSERT_EQ(rscpi_init(-1), 0);
    ZOR_UC list[5];
    EXPECT_EQ(rscpGetPossibleLangList(list, 5), 0);
    EXPECT_EQ(Narrow(list, 5), "DE   ");
    ZOR_RAW bytes[16];
    ASSERT_EQ(rscpLangCPListGet(bytes, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 10), std::string("\x01"
                                                                            "1100"
                                                                            "\x03"
                                                                            "DEF\0",
                                                                            10));
    const rscpCCC_t *ccc = rscpmpGet();
    EXPECT_EQ(ccc->lang_map['D' - 32].status, 2);
    EXPECT_EQ(ccc->lang_map['F' - 32].status, 1);
    EXPECT_EQ(ccc->lang_map['K' - 32].status, 0);
  });
}

// A full cache07 is recorded as the build's own messages: 85 when the
// text and its list find no room, 91 for the locale of an installed
// language, 92 for that of a language known from its row only. Each
// recording starts a new chain, so the user trace collects them:
// "<module> (<message> (<parameters>)" of each "ZORPARAM(rsts/ccc/cache07) small".
std::vector<std::string> cache07Records;
void RecordCache07(int, const ZOR_UC *, int, const ZOR_UC *text, int len) {
  const std::string line = len < 0 ? Narrow(text) : Narrow(text, len);
  const size_t at = line.find(" at "), paren = line.find(';');
  if (line.find("\"ZORPARAM(rsts/ccc/cache07) small\"") != std::string::npos &&
      at != std::string::npos && paren != std::string::npos)
    cache07Records.push_back(line.substr(at + 4, paren - at - 4) + line.substr(line.rfind(" (")));
}
void TraceRecords() {
  cache07Records.clear();
  rscpSetHook_rstrcusr([] { return 1; });
  rscpSetHook_rstrw2usrU(RecordCache07);
}

TEST(RscpLoc, AFullCache07IsRecordedAsTheBuildsMessages) {
  IN_CHILD("RscpLoc.AFullCache07IsRecordedAsTheBuildsMessages", {}, {
    StartTask(kTcp0cF);
    ASSERT_EQ(rscpi_init(-1), 0);
    // Look the languages up once, so that the build itself stores nothing
    // but its own data.
    ZOR_UC cp[5], locale[256];
    for (ZOR_UC l : {cU('D'), cU('E'), cU('F')})
      rscpclg__codepage_and_locale_get(&l, 1, cp, locale, RSCP_EXPECT_ALL, 2);
    rscpCCC_t *ccc = rscpmwGet();
    const std::string size = " (cache07&" + std::to_string(ccc->end_t7 - ccc->end_t2) + "&?&,)";
    // Room for "DE" and its list (2 + 408 bytes, rounded to 412) alone: no
    // locale name fits.
    ccc->first_t7 = ((ccc->end_t2 + 3) & ~3u) + 412;
    TraceRecords();
    ZOR_UC list[2];
    EXPECT_EQ(rscpGetPossibleLangList(list, 2), 0);
    EXPECT_EQ(Narrow(list, 2), "DE");
    EXPECT_EQ(cache07Records, (std::vector<std::string>{"rscpmi2 (91" + size, "rscpmi2 (91" + size,
                                                        "rscpmi2 (92" + size}));
    EXPECT_EQ(ccc->lang_map['D' - 32].localeOffset, 0);
    EXPECT_EQ(ccc->lang_map['F' - 32].status, 1);
  });
}

// Without "TCP0C.DAT" no installed language can be set and every one is
// dropped: the built list is empty (blanks, 0), as its length says, and no
// language is possible. "E" stands only for missing or unusable data.
TEST(RscpLoc, NoLanguageCouldBeSetGivesAnEmptyList) {
  IN_CHILD("RscpLoc.NoLanguageCouldBeSetGivesAnEmptyList", {}, {
    StartTask(nullptr);
    ASSERT_EQ(rscpi_init(-1), 0);
    ZOR_UC list[4];
    EXPECT_EQ(rscpGetPossibleLangList(list, 4), 0);
    EXPECT_EQ(Narrow(list, 4), "    ");
    EXPECT_EQ(rscpGetPossibleLangListLen(), 0);
    EXPECT_EQ(rscpIsLangPossible('E'), 0);
  });
}

TEST(RscpLoc, NoRoomForTheInstalledLanguagesIsMessage85) {
  IN_CHILD("RscpLoc.NoRoomForTheInstalledLanguagesIsMessage85", {}, {
    StartTask(kTcp0c);
    ASSERT_EQ(rscpi_init(-1), 0);
    rscpCCC_t *ccc = rscpmwGet();
    const std::string size = " (cache07&" + std::to_string(ccc->end_t7 - ccc->end_t2) + "&?&,)";
    ccc->first_t7 = ccc->end_t2 + 100;
    TraceRecords();
    EXPECT_EQ(rscpGetPossibleLangListLen(), 0);
    EXPECT_EQ(cache07Records, (std::vector<std::string>{"rscpmi2 (85" + size}));
    int listSize = -1;
    ASSERT_EQ(rscpLangCPListGetSize(&listSize), 0);
    EXPECT_EQ(listSize, 0);
  });
}

TEST(RscpLoc, RfcTraceInPiecesOf62) {
  IN_CHILD("RscpLoc.RfcTraceInPiecesOf62", {}, {
    WorkIn(nullptr);
    TraceCapture tf1(1);
    const std::string text(130, 'x');
    RFCtrace(U(text).c_str(), 1);  // no cache: nothing
    EXPECT_TRUE(tf1.lines.empty());
    ASSERT_EQ(rscpi_init(-1), 0);
    RFCtrace(U(text).c_str(), 1);  // option 16 off
    EXPECT_TRUE(tf1.lines.empty());
    ASSERT_EQ(rscpso_set_option(16, 1, -1), 0);
    RFCtrace(U(text).c_str(), 1);
    ASSERT_EQ(tf1.lines.size(), 3u);
    EXPECT_EQ(tf1.lines[0].size(), 62u);
    EXPECT_EQ(tf1.lines[1].size(), 62u);
    EXPECT_EQ(tf1.lines[2].size(), 6u);
    tf1.lines.clear();
    RFCtrace(U(std::string(257, 'y')).c_str(), 77);
    ASSERT_EQ(tf1.lines.size(), 1u);
    EXPECT_EQ(tf1.lines[0], "INTERNAL ERROR: trc buf overflow rscpmc2;77");
  });
}

TEST(RscpLoc, DisplaySwitches) {
  IN_CHILD("RscpLoc.DisplaySwitches", {}, {
    int v = 7;
    EXPECT_EQ(rscpccv_cfont_cache_version(&v), RSCPETOOLONG);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(rscpi_init(-1), 0);
    rscpmpGet()->indic_digits = 1;
    EXPECT_EQ(rscppin_print_indic_digits(&v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(rscpbcf_bidi_ctrl_filter(&v), 0);
    EXPECT_EQ(v, 0);
    // A question from inside the build while the data are not built.
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(rscpiGetMBCodePageForLanguage('D', cp, nullptr, 1), RSCPEBUSY);
    EXPECT_EQ(Cp(cp), "????");
    // The database language: the cache's, else the system language.
    ZOR_UC lang = 0;
    EXPECT_EQ(rscpGetDBLang(&lang), RSCPENOOBJ);
    EXPECT_EQ(lang, 'E');
    rscpmpGet()->def_language[0] = 'D';
    EXPECT_EQ(rscpGetDBLang(&lang), 0);
    EXPECT_EQ(lang, 'D');
  });
}

TEST(RscpLoc, StandInsOfTheDatabaseTables) {
  IN_CHILD("RscpLoc.StandInsOfTheDatabaseTables", {}, {
    int sw = 0;
    EXPECT_EQ(rscpumgGetExportToSw(&sw), RSCPEODATA);
    EXPECT_EQ(sw, 1);
    EXPECT_EQ(LastKey(), "CQB");
    sw = 0;
    EXPECT_EQ(rscpumgGetDAQtransSw(&sw), RSCPEODATA);
    EXPECT_EQ(sw, 1);
    ZOR_UC cp[4];
    EXPECT_EQ(rscpumgGetFallBackCP(cp), RSCPEODATA);
    EXPECT_EQ(Cp(cp), kProcessCp) << "the user's using code page";
    int found = 0;
    EXPECT_EQ(rscpGetUmgCctlLine(nullptr, &found), RSCPENOOBJ);
    EXPECT_EQ(found, 1);
    static std::vector<std::string> lines;
    const rscpTraceFunc collect = [](const ZOR_UC *t, int n) { lines.push_back(Narrow(t, n)); };
    EXPECT_EQ(rscpLoadUmgCctlCacheWF(collect), RSCPEODATA);
    rscpUmgCctlStatistic(collect);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"no DB => no UMGCCTL",
                                        "As there is no database connect included in this module,",
                                        "  the cache for UMGCCTL is empty."}));
    int like = 7, uncertain = 0;
    EXPECT_EQ(rscpIsCPLikeSystemCP(cU("1100"), &like, &uncertain), 0);
    EXPECT_EQ(like, 0);
    EXPECT_EQ(uncertain, 1);
    uncertain = 0;
    EXPECT_EQ(rscpGetCPForImportFrom(cp, &uncertain), RSCPENOOBJ);
    EXPECT_EQ(uncertain, 1);
    // Import: no conversion for equal code pages, unknown code pages 2,
    // Latin-2 read as Windows-1252 1.
    EXPECT_EQ(rscpConvInImportFrom(cU("1100"), cU("1100")), 0);
    EXPECT_EQ(rscpConvInImportFrom(cU("1100"), cU("9999")), 2);
    EXPECT_EQ(rscpConvInImportFrom(cU("1401"), cU("1160")), 1);
  });
}

// Nothing reached from an export builds the language data, so the C locale
// stays as it was.
TEST(RscpLoc, TheExportedStartLeavesTheLanguageDataUnbuilt) {
  IN_CHILD("RscpLoc.TheExportedStartLeavesTheLanguageDataUnbuilt", {}, {
    WorkIn(kTcp0c);
    rscpSetHook_rstr_setlocale(CountingSetlocale);
    EXPECT_EQ(Java_com_zor_conn_rfc_driver_CpicDriver_INIT(nullptr, nullptr), 0);
    EXPECT_TRUE(localeCalls.empty());
    rscpCCC_t *ccc = rscpmpGet();
    ASSERT_NE(ccc, nullptr);
    EXPECT_EQ(ccc->inst_langs_state, 0);
    EXPECT_EQ(ccc->lang_map_state, 0);
    // The caller list after the cache fill: empty.
    EXPECT_EQ(ccc->legacy_list_offset, 0);
    EXPECT_EQ(ccc->legacy_list_len, 0);
  });
}

// ------------------------------------------------------------ migration

TEST(RscpLoc, MigrationCodePagesAndLanguageMap) {
  IN_CHILD("RscpLoc.MigrationCodePagesAndLanguageMap", {}, {
    StartTask(kTcp0c);
    ASSERT_EQ(rscpi_init(-1), 0);
    ZOR_UC cps[4][4], def[4];
    rscpMigLang_t map[4];
    int ncps = -1, nlangs = -1;
    EXPECT_EQ(GetDBMigrateCodePagesLangs9(def, cps, 4, &ncps, map, 257, &nlangs, nullptr, 1),
              RSCPEINVAL);
    EXPECT_EQ(ncps, 0);
    EXPECT_EQ(nlangs, 0);
    // One entry of room for the two possible languages: the full number,
    // one entry copied.
    ASSERT_EQ(GetDBMigrateCodePagesLangs9(def, cps, 4, &ncps, map, 1, &nlangs, nullptr, 1), 0);
    EXPECT_EQ(ncps, 1);
    EXPECT_EQ(Cp(cps[0]), "1100");
    EXPECT_EQ(nlangs, 2);
    EXPECT_EQ(map[0].language, 'D');
    EXPECT_EQ(map[0].sources, RSCP_LANGSRC_POSSIBLE);
    EXPECT_EQ(map[0].cpIndex, 0);
    EXPECT_EQ(Cp(def), "1100");
    // The second call comes from the cache (TCP0C is gone now) and holds
    // the whole map.
    ASSERT_EQ(unlink("TCP0C.DAT"), 0);
    rscpSetHook_rstr_setlocale(CountingSetlocale);
    std::memset(map, 0, sizeof map);
    ASSERT_EQ(GetDBMigrateCodePagesLangs9(def, cps, 4, &ncps, map, 4, &nlangs, nullptr, 1), 0);
    EXPECT_TRUE(localeCalls.empty());
    EXPECT_EQ(nlangs, 2);
    EXPECT_EQ(map[1].language, 'E');
    EXPECT_EQ(map[1].cpIndex, 0);
    EXPECT_EQ(rscpmpGet()->DBMCPL_n_cached.cached, 1);
    EXPECT_EQ(rscpmpGet()->DBMCPL_n_cached.noOfLangs, 2);
    // The stored answer does not fit a caller's room of no code pages: the
    // call fails as a fresh one does (16, "GetDBCodePages returned 32"),
    // and the stored answer stays for the callers it fits.
    ncps = nlangs = -1;
    EXPECT_EQ(GetDBMigrateCodePagesLangs9(def, cps, 0, &ncps, map, 4, &nlangs, nullptr, 1),
              RSCPEINVAL);
    EXPECT_EQ(ncps, 0);
    EXPECT_EQ(nlangs, 0);
    EXPECT_EQ(rscpmpGet()->DBMCPL_n_cached.cached, 1);
    ASSERT_EQ(GetDBMigrateCodePagesLangs9(def, cps, 1, &ncps, map, 4, &nlangs, nullptr, 1), 0);
    EXPECT_EQ(ncps, 1);
    EXPECT_EQ(nlangs, 2);
  });
}

TEST(RscpLoc, MigrationTraceOfMode2) {
  IN_CHILD("RscpLoc.MigrationTraceOfMode2", {}, {
    WorkIn(kTcp0c);
    Quiet();
    ASSERT_EQ(rscpi_init(-1), 0);
    static std::vector<std::string> lines;
    ZOR_UC cps[4][4], def[4];
    rscpMigLang_t map[4];
    int ncps = 0, nlangs = 0;
    ASSERT_EQ(GetDBMigrateCodePagesLangs9(
                  def, cps, 4, &ncps, map, 4, &nlangs,
                  [](const ZOR_UC *t, int n) { lines.push_back(Narrow(t, n)); }, 2),
              0);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[1], "GetDBMigrateCodePagesLangs: reading UMGLANGCP, UMGLNOCP:");
    EXPECT_EQ(lines[2], "  matches           :  0");
    EXPECT_EQ(lines[8], "no DB => no UMGCCTL");
    EXPECT_EQ(Cp(def), kProcessCp) << "the fallback: the user's using code page";
    EXPECT_EQ(rscpmpGet()->DBMCPL_m_cached.cached, 1);
  });
}

// --------------------------------------------------------- legacy partners

const char kLegacy[] = "A1100DEF$8000J$$";

TEST(RscpLegacy, ReadLegacyList) {
  struct Case {
    const char *list;
    char lang;
    int rc;
    const char *cp;
  } cases[] = {{kLegacy, 'J', 0, "8000"},
               {kLegacy, 'E', 0, "1100"},
               {kLegacy, 'K', RSCPENOCONV, "????"},
               {"A1100DEF$8000J$", 'J', RSCPEINVAL, "????"},
               {"A11$0DE$$", 'D', RSCPEINVAL, "????"},
               {"A$$", 'D', RSCPENOCONV, "????"},
               {"", 'D', RSCPEINVAL, "????"},
               {"$$", 'D', RSCPEINVAL, "????"}};
  for (const Case &c : cases) {
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(readLangCPlistA(cp, U(c.list).c_str(), c.lang), c.rc) << c.list << " " << c.lang;
    EXPECT_EQ(Cp(cp), c.cp) << c.list << " " << c.lang;
  }
}

TEST(RscpLegacy, TryTableWithoutALegacyList) {
  struct Case {
    const char *con;
    char lang;
    int rc;
    const char *cp;
  } cases[] = {
      {"0100", 'E', 0, "0120"}, {"1100", 'J', 0, "8000"}, {"0100", 'J', RSCPENOCONV, "????"},
      {"4110", 'J', 0, "4110"}, {"4110", 'E', 0, "4110"}, {"6100", 'E', 0, "1100"},
      {"6300", 'E', 0, "6300"}, {"1180", 'B', 0, "1180"}, {"1100", 'B', 0, "1800"},
      {"1100", ' ', 0, "1100"}, {"1100", 'Z', 0, "1100"}, {"1100", '!', 0, "1100"}};
  for (const Case &c : cases) {
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(rscpLangCPListGetCPtry(cp, c.lang, U(c.con).c_str(), cU("SID")), c.rc)
        << c.con << " " << c.lang;
    EXPECT_EQ(Cp(cp), c.cp) << c.con << " " << c.lang;
  }
}

TEST(RscpLegacy, LanguageCodePageList) {
  const ZOR_RAW list[] = {2, '1', '1', '0', '0', 2, 'D', 'E', '8', '0', '0', '0', 1, 'J', 0};
  struct Case {
    char lang;
    int len;
    int rc;
    const char *cp;
  } cases[] = {{'E', sizeof list, 0, "1100"}, {'J', sizeof list, 0, "8000"},
               {' ', sizeof list, 0, "4110"}, {'K', sizeof list, 0, "4110"},
               {'J', 9, RSCPEINVAL, "????"},  {'D', 0, RSCPEINVAL, "????"}};
  for (const Case &c : cases) {
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(rscpLangCPListGetCP(cp, list, c.len, c.lang, cU("4110"), nullptr), c.rc) << c.lang;
    EXPECT_EQ(Cp(cp), c.cp) << c.lang;
  }
  const ZOR_RAW many[] = {51, '1', '1', '0', '0', 1, 'D', 0};
  ZOR_UC cp[4];
  EXPECT_EQ(rscpLangCPListGetCP(cp, many, sizeof many, 'D', cU("4110"), nullptr), RSCPEINVAL);
  const ZOR_RAW none[] = {1, '1', '1', '0', '0', 0, 0};
  EXPECT_EQ(rscpLangCPListGetCP(cp, none, sizeof none, 'D', cU("4110"), nullptr), RSCPENOOBJ);
  EXPECT_EQ(Cp(cp), "1100");
}

TEST(RscpLegacy, DestinationLists) {
  ZOR_UC cp[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(rscpLangCPListGetCPdst(cp, U(kLegacy).c_str(), 'J', cU("1100"), cU("DEST")), 0);
  EXPECT_EQ(Cp(cp), "8000");
  EXPECT_EQ(rscpLangCPListGetCPdst(cp, cU("A1100D-E$$"), 'E', cU("1160"), cU("DEST")),
            0);  // "-" read as ","
  EXPECT_EQ(Cp(cp), "1100");
  EXPECT_EQ(rscpLangCPListGetCPdst(cp, cU("B1100D$$"), 'D', cU("1160"), cU("DEST")), RSCPEINVAL);
  EXPECT_EQ(rscpLangCPListGetCPdst(cp, U(kLegacy).c_str(), 'K', cU("1160"), cU("DEST")),
            RSCPENOCONV);
  EXPECT_EQ(rscpLangCPListGetCPdst(cp, U(kLegacy).c_str(), '!', cU("1160"), cU("DEST")), 0);
  EXPECT_EQ(Cp(cp), "1160");
  // A list of more than 250 characters with a "-" is refused: recorded
  // (as an unexpected error, which never ends the process) and 16.
  std::string longList = "A1100D-E";
  longList += std::string(250, 'X') + "$$";
  rscpce_clear_error();
  memcpyUc(cp, cU("????"), 4);
  EXPECT_EQ(rscpLangCPListGetCPdst(cp, U(longList).c_str(), 'E', cU("1160"), cU("DEST")),
            RSCPEINVAL);
  EXPECT_EQ(LastKey(), "F6S");
  EXPECT_EQ(Cp(cp), "????");
}

// ------------------------------------------------- the legacy caller list

// A TCP0I row "rfcMDMPinc_<sid>" with the destination as its value.
std::string Tcp0iRow(const std::string &sid, const std::string &dest) {
  std::string row(287, ' ');
  const std::string name = "rfcMDMPinc_" + sid;
  row.replace(0, name.size(), name);
  row[20] = 'X';
  row.replace(21, 14, "20261213000000");
  row.replace(35, dest.size(), dest);
  return row;
}

// Runs the full rule on a started cache, as the fill would; the messages
// it writes.
std::vector<std::string> Consolidate(TraceCapture &tf1) {
  tf1.lines.clear();
  EXPECT_EQ(rscpRequestSemaAndWritePermission(1), 0);
  rscpTRf__consolidate_full();
  EXPECT_EQ(rscpReleaseWritePermissionAndSema(1), 0);
  EXPECT_EQ(rscpTR_TCP0I, nullptr);
  EXPECT_EQ(rscpTR_RFCDES, nullptr);
  return tf1.lines;
}

class CallerList : public rscptest::Cache {
 protected:
  void SetUp() override {
    rscptest::Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
};

TEST_F(CallerList, TCP0IWithoutRfcdesGivesAnEmptyList) {
  TraceCapture tf1(1);
  rscpTRa__add_TCP0I(U(Tcp0iRow("AB1", "DEST_ONE")).c_str());
  rscpTRa__add_TCP0I(U(Tcp0iRow("AB2", "DEST_TWO")).c_str());
  rscpTRa__add_TCP0I(U(Tcp0iRow("AB1", "DEST_3")).c_str());  // duplicate
  rscpTRa__add_TCP0I(U(Tcp0iRow("", "DEST_4")).c_str());     // no system id
  ASSERT_EQ(tf1.lines.size(), 2u);
  EXPECT_EQ(tf1.lines[0],
            "TCP0I legacy caller. duplicate for sid `AB1' with timestmp=`20261213000000': omit!");
  EXPECT_EQ(tf1.lines[1], "TCP0I legacy caller. sid(0) or destination(6) empty: omit.");
  const std::vector<std::string> lines = Consolidate(tf1);
  ASSERT_EQ(lines.size(), 2u);
  // Newest first.
  EXPECT_EQ(
      lines[0],
      "TCP0I/RFCDES consolidation. TCP0I: destination `DEST_TWO' for `AB2' not in RFCDES: omit.");
  EXPECT_EQ(
      lines[1],
      "TCP0I/RFCDES consolidation. TCP0I: destination `DEST_ONE' for `AB1' not in RFCDES: omit.");
  EXPECT_EQ(rscpmpGet()->legacy_list_len, 0);
  EXPECT_EQ(legacyInfoGet(cU("AB1")), nullptr);
}

TEST_F(CallerList, ExplicitPairAndAnRfcdesSidAlreadyPickedUp) {
  rscpTRa__add_TCP0I(U(Tcp0iRow("AB1", "DEST_ONE")).c_str());
  rscpTRr__add_RFCDES(cU("AB1"), cU("DEST_ONE"), U(kLegacy).c_str());
  TraceCapture tf1(1);
  const std::vector<std::string> lines = Consolidate(tf1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TCP0I/RFCDES consolidation. RFCDES: SID `AB1' already picked up: omit.");
  EXPECT_EQ(lines[1], "TCP0I/RFCDES consolidation. Final Destinations: explicit 1, implicit 0.");
  EXPECT_EQ(rscpmpGet()->legacy_list_len, 4 + sizeof kLegacy);
  // The partner's legacy list answers by system id.
  ASSERT_NE(legacyInfoGet(cU("AB1 trailing")), nullptr);
  EXPECT_EQ(Narrow(legacyInfoGet(cU("AB1"))), Narrow(kLegacy));
  ZOR_UC cp[4];
  EXPECT_EQ(rscpLangCPListGetCPtry(cp, 'J', cU("1100"), cU("AB1")), 0);
  EXPECT_EQ(Cp(cp), "8000");
  // Not in the partner's list: an old language key is unknown, any other
  // language takes the connection code page.
  EXPECT_EQ(rscpLangCPListGetCPtry(cp, 'K', cU("1100"), cU("AB1")), RSCPEINVAL);
  EXPECT_EQ(rscpLangCPListGetCPtry(cp, '!', cU("1160"), cU("AB1")), 0);
  EXPECT_EQ(Cp(cp), "1160");
  const ZOR_RAW lc[] = {0, 0};
  EXPECT_EQ(rscpLangCPListGetCP(cp, lc, sizeof lc, 'J', cU("4110"), cU("AB1")), 0);
  EXPECT_EQ(Cp(cp), "8000");
}

TEST_F(CallerList, ImplicitPairAndTheFinalLine) {
  rscpTRr__add_RFCDES(cU(""), cU("NO_SID"), cU("A1100D$$"));  // passed over silently
  rscpTRr__add_RFCDES(cU("XY9"), cU("DEST_X"), cU("A8000J$$"));
  TraceCapture tf1(1);
  const std::vector<std::string> lines = Consolidate(tf1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TCP0I/RFCDES consolidation. RFCDES: `XY9' from destination `DEST_X'.");
  EXPECT_EQ(lines[1], "TCP0I/RFCDES consolidation. Final Destinations: explicit 0, implicit 1.");
  EXPECT_EQ(Narrow(legacyInfoGet(cU("XY9"))), "A8000J$$");
  EXPECT_EQ(legacyInfoGet(cU("XY")), nullptr);
}

TEST_F(CallerList, AFullCacheLeavesTheListEmpty) {
  std::string big(60000, 'x');
  rscpTRr__add_RFCDES(cU("S1"), cU("D1"), U(big).c_str());
  rscpTRr__add_RFCDES(cU("S2"), cU("D2"), U(big).c_str());
  TraceCapture tf1(1);
  const std::vector<std::string> lines = Consolidate(tf1);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[2].find("not stored due to CCC overflow (set to empty)"), std::string::npos)
      << lines[2];
  EXPECT_EQ(rscpmpGet()->legacy_list_len, 0);
}

}  // namespace
