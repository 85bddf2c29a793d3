// Code-page names: the documented vectors of the Windows, HTTP and browser
// look-ups, the normalisation, the name cache (and its refill after a
// rebuilt conversion cache), and every table name checked against the JDK
// (Java names, in the repository's test) and Python's codecs (HTTP names; ICU for the two names
// Python does not carry).
#include "krn/rscp/names/rscpcpn.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "krn/rscp/cache/rscpmr.h"
#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_cache.h"

namespace {

std::string Cp(const ZOR_UC *cp) { return Narrow(cp, 4); }

std::string LastKeyText() {
  rscpErr_t *e = rscple_last_error();
  if (e->count <= 0) return "";
  const rscpErrEntry_t &x =
      e->entry[(e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES : e->count) - 1];
  std::string t = Narrow(x.text, RSCPE_TEXT_LEN);
  return Narrow(x.key, 3) + ":" + t.substr(0, t.find_last_not_of(' ') + 1);
}

std::string LastParam1() {
  rscpErr_t *e = rscple_last_error();
  if (e->count <= 0) return "";
  const rscpErrEntry_t &x =
      e->entry[(e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES : e->count) - 1];
  return Narrow(x.p1, x.p1Len);
}

TEST(CpNames, WindowsNumbers) {
  struct Case {
    int number;
    const char *cp;
    int rc;
  } cases[] = {{1252, "1160", 0},       {65001, "4110", 0},         {874, "8604", 0},
               {936, "8400", 0},        {1257, "1904", 0},          {437, "0000", RSCPEODATA},
               {0, "0000", RSCPEODATA}, {-1252, "0000", RSCPEODATA}};
  for (const Case &c : cases) {
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    rscpce_clear_error();
    EXPECT_EQ(rscpCPFromMS(cp, c.number), c.rc) << c.number;
    EXPECT_EQ(Cp(cp), c.cp) << c.number;
    if (c.rc != 0) {
      EXPECT_EQ(LastKeyText(), "CP3:Windows code page number not in TCP00A or static mem.");
      EXPECT_EQ(LastParam1(), std::to_string(c.number));
    }
  }
}

TEST(CpNames, HttpNames) {
  const std::string long73(73, 'a'), long72 = "utf8" + std::string(68, ' ');
  struct Case {
    std::string name;
    int len;
    const char *cp;
    int rc;
  } cases[] = {
      {"utf8", -1, "4110", 0},
      {"UTF-8", -1, "4110", 0},
      {"Utf_8", -1, "4110", 0},
      {"ISO-8859-1", -1, "1100", 0},  // first row of that name
      {"iso-8859-8-i", -1, "1800", 0},
      {"Big5-HKSCS", -1, "8340", 0},
      {"big5hkscs", -1, "8340", 0},            // loose form only
      {"windows-1252 ;q=1", -1, "1160", 0},    // cut at the blank
      {"utf-8xyz", 5, "4110", 0},              // counted
      {long72, 72, "4110", 0},                 // blanks after the name
      {"ISO 8859-1", -1, "0000", RSCPENOOBJ},  // only "iso" is compared
      {long73, -1, "0000", RSCPENOOBJ},
      {"utf8" + std::string(69, ' '), 73, "0000", RSCPENOOBJ},
      {"", -1, "0000", RSCPENOOBJ},
      {"x-zor-6100", -1, "6100", 0},
  };
  for (const Case &c : cases) {
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    rscpce_clear_error();
    EXPECT_EQ(rscpCPFromHttp(cp, Widen(c.name).c_str(), c.len), c.rc) << c.name;
    EXPECT_EQ(Cp(cp), c.cp) << c.name;
    if (c.rc != 0) EXPECT_EQ(LastKeyText(), "CP3:Name of code page not in static mem.") << c.name;
  }
}

TEST(CpNames, BrowserUtf8ShortcutOnlyForItsExactForms) {
  struct Case {
    const char *name;
    int len;
    const char *cp;
    int rc;
  } cases[] = {
      {"utf-8", -1, "4110", 0},          {"utf-8", 5, "4110", 0},         {"utf-8\0", 6, "4110", 0},
      {"utf-8x", 6, "0000", RSCPENOOBJ},  // no NUL sixth: the table, no name
      {"UTF-8", -1, "4110", 0},           // through the table
      {"utf-16le", -1, "4103", 0},       {"latin", 3, "0000", RSCPENOOBJ}};
  for (const Case &c : cases) {
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    const UcString name =
        Widen(std::string(c.name, c.len < 0 ? std::strlen(c.name) : static_cast<size_t>(c.len)));
    EXPECT_EQ(rscpGetCPFromBrowser(cp, name.c_str(), c.len), c.rc) << c.name;
    EXPECT_EQ(Cp(cp), c.cp) << c.name;
  }
}

TEST(CpNames, CompareTwoNames) {
  EXPECT_EQ(compareTwoUNames(cU("UTF-8"), 5, cU("utf-8"), -1, 0), 1);
  EXPECT_EQ(compareTwoUNames(cU("UTF-8"), 5, cU("utf8"), -1, 0), 0);
  EXPECT_EQ(compareTwoUNames(cU("UTF-8"), 5, cU("utf8"), -1, 1), 1);
  EXPECT_EQ(compareTwoUNames(cU("a b"), 3, cU("a"), 1, 0), 1);
  EXPECT_EQ(compareTwoUNames(cU("abc"), 2, cU("ab"), 2, 0), 1);
  EXPECT_EQ(compareTwoUNames(cU("a\0b"), 3, cU("a"), 1, 0), 1);
  EXPECT_EQ(compareTwoUNames(cU("x"), 1, cU("y"), 1, 7), 1);  // no comparison in other modes
  const UcString n73(73, cU('a'));
  EXPECT_EQ(compareTwoUNames(n73.c_str(), 73, n73.c_str(), 73, 0), 0);
  EXPECT_EQ(compareTwoUNames(n73.c_str(), 72, n73.c_str(), 72, 0), 1);
}

TEST(CpNames, NameOfCodePage) {
  ZOR_UC out[RSCP_CPNAME_OUT];
  EXPECT_EQ(rscpJavaNameOfCP(out, cU("4103")), 0);
  EXPECT_EQ(Narrow(out), "UnicodeLittleUnmarked");
  EXPECT_EQ(rscpJavaNameOfCP(out, cU("9999")), 0);
  EXPECT_EQ(Narrow(out), "");
  EXPECT_EQ(rscpHttpNameOfCP(out, cU("1180")), 0);
  EXPECT_EQ(Narrow(out), "iso-8859-1");
  EXPECT_EQ(rscpMimeNameOfCP(out, cU("8341")), 0);
  EXPECT_EQ(Narrow(out), "Big5-HKSCS");
  EXPECT_EQ(rscpJavaNameOfCP(out, cU("8341")), 0);
  EXPECT_EQ(Narrow(out), "");
}

// Tests with a started conversion cache, which classes the code pages.
class CpNameCache : public rscptest::Cache {};

TEST_F(CpNameCache, NameForBrowser) {
  ASSERT_EQ(rscpi_init(-1), 0);
  struct Case {
    const char *cp;
    int size;
    int rc;
    const char *name;
    const char *cpOut;
  } cases[] = {
      {"6100", 11, 0, "utf-8", "4110"},
      {"1100", 11, 0, "iso-8859-1", "1100"},
      {"1100", 10, RSCPETOOLONG, "utf-8", "4110"},
      {"4110", 5, RSCPETOOLONG, "?", "????"},
      {"4103", 6, 0, "utf-8", "4110"},  // 2-byte Unicode
      {"4102", 40, 0, "utf-8", "4110"},
      {"9999", 2, 0, "", "9999"},  // no name: empty, the code page kept
      {"8000", 40, 0, "shift_jis", "8000"},
  };
  for (const Case &c : cases) {
    ZOR_UC name[64] = cU("?");
    ZOR_UC cp[4] = {'?', '?', '?', '?'};
    rscpce_clear_error();
    EXPECT_EQ(rscpGetCPForBrowser(cp, name, c.size, Widen(c.cp).c_str()), c.rc)
        << c.cp << " " << c.size;
    EXPECT_EQ(Narrow(name), Narrow(c.name)) << c.cp << " " << c.size;
    EXPECT_EQ(Cp(cp), c.cpOut) << c.cp << " " << c.size;
  }
  rscpce_clear_error();
  ZOR_UC name[8], cp[4];
  EXPECT_EQ(rscpGetCPForBrowser(cp, name, 10, cU("1100")), RSCPETOOLONG);
  EXPECT_EQ(LastKeyText(), "F12:param too short for HTTP name");
  EXPECT_EQ(LastParam1(), "10&<&10&");
}

// The name cache: the last hit lands in slot 0 and the preloaded names
// answer without the table; a rebuilt conversion cache refills it.
TEST_F(CpNameCache, RefilledAfterTheConversionCacheIsRebuilt) {
  rscpcpnResetCacheForTests();
  ZOR_UC cp[4];
  ASSERT_EQ(rscpCPFromHttp(cp, cU("shift-jis"), -1), 0);  // filled without a cache
  EXPECT_EQ(Cp(cp), "8000");
  ASSERT_EQ(rscpi_init(-1), 0);
  ASSERT_EQ(rscpCPFromHttp(cp, cU("utf-16be"), -1), 0);
  EXPECT_EQ(Cp(cp), "4102");
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, -1), 0);
  ASSERT_EQ(rscpnr__need_reorg(0, -1), 0);
  ASSERT_EQ(rscpCPFromHttp(cp, cU("ISO_8859-2"), -1), 0);
  EXPECT_EQ(Cp(cp), "1401");
  // The repeated look-up of the last hit.
  ASSERT_EQ(rscpCPFromHttp(cp, cU("iso88592"), -1), 0);
  EXPECT_EQ(Cp(cp), "1401");
}

// ------------------------------------------------ the names against peers

std::string TempFile(const std::string &text) {
  char path[] = "/tmp/cpnamesXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  return n == static_cast<ssize_t>(text.size()) ? path : "";
}

std::string RunCommand(const std::string &cmd, int *status) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  *status = pclose(p);
  return out;
}

// Every Java name leads back to a code page of that name (that the JDK
// supports each of them is F5Tables.EveryJavaAliasResolvesInTheJdk).
TEST(CpNamesPeers, EveryJavaNameLeadsBackToItsCodePage) {
  for (const F5AliasRow *r = F5_TCP00A_JAVA; r->name != nullptr; ++r) {
    ZOR_UC out[RSCP_CPNAME_OUT];
    ASSERT_EQ(rscpJavaNameOfCP(out, Widen(std::string(r->cp, 4)).c_str()), 0);
    ZOR_UC cp[4];
    ASSERT_EQ(findNameInTCP00A(cp, out, -1, RSCP_CPNAME_MAX, F5_TCP00A_JAVA, 1), 0) << Narrow(out);
    ZOR_UC again[RSCP_CPNAME_OUT];
    rscpJavaNameOfCP(again, cp);
    EXPECT_EQ(Narrow(again), Narrow(out));
  }
}

TEST(CpNamesPeers, EveryHttpNameIsKnownToPythonOrIcu) {
  std::string names;
  std::set<std::string> seen;
  for (const F5AliasRow *r = F5_TCP00A_HTTP; r->name != nullptr; ++r) {
    ZOR_UC out[RSCP_CPNAME_OUT];
    ASSERT_EQ(rscpHttpNameOfCP(out, Widen(std::string(r->cp, 4)).c_str()), 0);
    const std::string name = Narrow(out);
    if (name.rfind("x-zor-", 0) == 0 || !seen.insert(name).second) continue;
    names += name + "\n";
  }
  const std::string path = TempFile(names);
  ASSERT_FALSE(path.empty());
  int status = 0;
  const std::string unknown = RunCommand(
      "python3 -c 'import codecs,sys\n"
      "for n in open(sys.argv[1]).read().split():\n"
      "  try: codecs.lookup(n)\n"
      "  except LookupError: print(n)' " +
          path,
      &status);
  ASSERT_EQ(status, 0);
  unlink(path.c_str());
  // Python 3.11 carries neither ISO-8859-8-I nor windows-874; ICU's alias
  // table must know whatever Python does not.
  size_t at = 0;
  int left = 0;
  while (at < unknown.size()) {
    const size_t nl = unknown.find('\n', at);
    const std::string n = unknown.substr(at, nl - at);
    at = nl == std::string::npos ? unknown.size() : nl + 1;
    UErrorCode err = U_ZERO_ERROR;
    UConverter *c = ucnv_open(n.c_str(), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << n << " unknown to Python and ICU";
    if (c != nullptr) ucnv_close(c);
    ++left;
  }
  EXPECT_LE(left, 2) << unknown;
}

}  // namespace
