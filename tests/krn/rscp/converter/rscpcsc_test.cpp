// Shortcut types with their reason lines, the length of a first character
// and the basic unit of code pages.
#include "krn/rscp/converter/rscpcsc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/rscp/core/rscpe.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

// The trace hook is a plain function without a context argument, so Keep and the tests share this
// one list. SetUp empties it, so a test sees only its own lines.
std::vector<std::string> &Lines() {
  static std::vector<std::string> l;
  return l;
}
// The reason lines among what goes to trace function 1.
void Keep(const ZOR_UC *text, int len) {
  const std::string line = Narrow(text, static_cast<size_t>(len));
  // rfind from position 0 matches a prefix only. Other trace output is dropped, which lets a test
  // count lines and take back() as the latest reason.
  if (line.rfind("rscpNoShortCutConversion", 0) == 0) Lines().push_back(line);
}

class ShortCut : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    Lines().clear();
    // Hooked in after Cache::SetUp, so what that traces is not collected. The function replaced is
    // kept for TearDown to put back.
    previous_ = rscpst_set_trace(Keep, 1);
  }
  void TearDown() override {
    rscpst_set_trace(previous_, 1);
    Cache::TearDown();
  }
  // The checks are EXPECT because gtest's ASSERT macros need a void function, so a failed step is
  // reported and the object still comes back.
  static rscpCObj_t ForJava(const char *in, const char *out) {
    rscpCObj_t o;
    EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), 1, rscpbroken_like_miss,
                        rscpfill_never),
              0);
    // Both modes replace those from rscpCInit and are set before activation. With rscpCInit's own
    // modes 4103->1100 gives type 0 instead of 3, as TypeZeroTellsWhy shows.
    rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try);
    rscpCSetZOROwnChCv(&o, rscpZOROwnChCv_ignore);
    EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out;
    return o;
  }
  rscpTraceFunc previous_ = nullptr;
};

TEST_F(ShortCut, TypesOfPairs) {
  struct Case {
    const char *in, *out;
    int type;
  };
  // Single-byte pages to UTF-16 give 1 and double-byte ones 2; the reverse directions give 3 and
  // 4. Between two UTF-16 pages, 6 means the same byte order and 5 the opposite one.
  const Case cases[] = {
      {"1100", "4103", 1}, {"1101", "4103", 1}, {"0120", "4103", 1}, {"8000", "4103", 2},
      {"8400", "4102", 2}, {"4103", "1100", 3}, {"4102", "0120", 3}, {"4103", "8000", 4},
      {"4103", "4103", 6}, {"4102", "4103", 5}, {"4103", "4102", 5}, {"4102", "4102", 6},
  };
  for (const Case &c : cases) {
    rscpCObj_t o = ForJava(c.in, c.out);
    EXPECT_EQ(rscpCGetShortCutType(&o), c.type) << c.in << "->" << c.out;
  }
  // Checked before the null call, so it covers the typed pairs alone: a type other than 0 leaves
  // no reason line.
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(rscpCGetShortCutType(nullptr), 0);
}

TEST_F(ShortCut, TypeZeroTellsWhy) {
  rscpCObj_t stop = ForJava("1100", "4103");
  // Changed after activation and not activated again: this mode alone turns the pair's type from 1
  // to 0.
  rscpCSetDrop(&stop, drop_stop);
  EXPECT_EQ(rscpCGetShortCutType(&stop), 0);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].rfind("rscpNoShortCutConversion (1100->4103): ctrl: t=try, own: i=ignore, "
                             "meth: tab, drop: .=stop  in  [rscpc:",
                             0),
            0u)
      << Lines()[0];

  rscpCObj_t own = Activated("4103", "1100");  // rscpCInit's modes
  EXPECT_EQ(rscpCGetShortCutType(&own), 0);
  EXPECT_NE(
      Lines().back().find(
          "(4103->1100): ctrl: i=illegal, own: t=try, meth: su16get_tab, drop: m=like_miss in  [rscpc:"),
      std::string::npos)
      << Lines().back();

  rscpCObj_t utf8 = ForJava("1100", "4110");
  EXPECT_EQ(rscpCGetShortCutType(&utf8), 0);
  EXPECT_NE(Lines().back().find("(1100->4110): out_cp_kind = Utf8 in  [rscpc:"), std::string::npos)
      << Lines().back();
  rscpCObj_t fromUtf8 = ForJava("4110", "4103");
  EXPECT_EQ(rscpCGetShortCutType(&fromUtf8), 0);
  // The blank before the closing parenthesis belongs to the expected text: the in_cp_kind lines
  // have it, the out_cp_kind and maxln lines do not.
  EXPECT_NE(Lines().back().find("(4110->4103 ): in_cp_kind = Utf8 in  [rscpc:"), std::string::npos)
      << Lines().back();
  // GB 18030's kind is none of the byte kinds: no table.
  rscpCObj_t gb = ForJava("8402", "4103");
  EXPECT_EQ(rscpCGetShortCutType(&gb), 0);
  EXPECT_NE(Lines().back().find("(8402->4103 ): in_cp_kind = Unknown in  [rscpc:"),
            std::string::npos)
      << Lines().back();
  // No loadable page has a longest code of three bytes beside UTF-16; an
  // object from Java may claim one.
  rscpCObj_t wide = ForJava("4103", "8000");
  // Without this change the pair has type 4, so the length alone causes the refusal.
  wide.out_maxln = 3;
  EXPECT_EQ(rscpCGetShortCutType(&wide), 0);
  EXPECT_NE(Lines().back().find("(4103->8000): out_maxln = 3 in  [rscpc:"), std::string::npos)
      << Lines().back();
  rscpCObj_t deep = ForJava("8000", "4103");
  deep.in_maxln = 3;
  EXPECT_EQ(rscpCGetShortCutType(&deep), 0);
  EXPECT_NE(Lines().back().find("(8000->4103): in_maxln = 3 in  [rscpc:"), std::string::npos)
      << Lines().back();
}

TEST_F(ShortCut, FirstCharacterLengths) {
  struct Case {
    const char *cp;
    std::string text;
    int rc, len;
  };
  // Only the first character counts: "x" followed by a lone 82 succeeds with 1, while 82 by itself
  // is incomplete and gives RSCPEUNIQ with length 0.
  const Case cases[] = {
      {"8000", "\x82\xA0x", 0, 2},           {"8000", "x\x82", 0, 1},
      {"8000", "\x82", RSCPEUNIQ, 0},        {"1100", "\xE9", 0, 1},
      {"4110", "\xE2\x82\xAC", 0, 3},        {"4110", "\xE2\x82", RSCPEUNIQ, 0},
      {"4103", std::string("A\0", 2), 0, 2}, {"8400", "\x81\x40", 0, 2},
  };
  for (const Case &c : cases) {
    rscpCObj_t o = ForJava(c.cp, c.cp[0] == '4' ? "1100" : "4103");
    // Starts at -1, so an expected 0 proves that the failing call wrote the length.
    int len = -1;
    EXPECT_EQ(
        rscplfc_length_of_1st_char(reinterpret_cast<const uint8_t *>(c.text.data()),
                                   static_cast<int>(c.text.size()), &o, &len, RSCP_EXPECT_ALL),
        c.rc)
        << c.cp << " " << c.text.size();
    EXPECT_EQ(len, c.len) << c.cp << " " << c.text.size();
  }
  int len = -1;
  EXPECT_EQ(rscplfc_length_of_1st_char(reinterpret_cast<const uint8_t *>("x"), 1, nullptr, &len,
                                       RSCP_EXPECT_ALL),
            RSCPENOCONV);
  EXPECT_EQ(LastKey(), "F38");
  EXPECT_EQ(len, 0);
}

TEST_F(ShortCut, BasicUnits) {
  rscpCObj_t o = ForJava("1100", "4103");  // starts the cache
  (void)o;
  EXPECT_EQ(rscpLengthOfBasicChar(cU("1100")), 1);
  // The unit, not the longest character: 8000 gives 1 although its 82 A0 takes two bytes.
  EXPECT_EQ(rscpLengthOfBasicChar(cU("8000")), 1);
  EXPECT_EQ(rscpLengthOfBasicChar(cU("4103")), 2);
  EXPECT_EQ(rscpLengthOfBasicChar(cU("4105")), 4);
  EXPECT_EQ(rscpLengthOfBasicChar(cU("9999")), 0);
  Params()["rscp/shortcut_many_converters"] = "1";
  EXPECT_EQ(rscpLengthOfBasicChar(cU("1234")), 1);
  EXPECT_EQ(rscpLengthOfBasicChar(cU("4110")), 1);
  EXPECT_EQ(rscpLengthOfBasicChar(cU("4102")), 2);
  EXPECT_EQ(rscpLengthOfBasicChar(cU("4104")), 4);
}

}  // namespace
