// The F1 filter: its answers for the pairs the filter's rules name, the
// generated maps against glibc's iconv (ICU for the page glibc lacks) over
// all 256 bytes, no "not sure" between pages those converters know, the
// generator's output current, and the environment switches and stops in
// fresh processes.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "flat/rscpf1.h"
#include "flat/rscpf1int.h"
#include "tests/krn/rscp/rscp_child.h"

extern unsigned char t_1100_to_0120[256];

namespace {

using rscptest::InChild;
using rscptest::RunChild;

std::string Src() {
  const char *s = std::getenv("ZOR_SRC");
  return s != nullptr ? s : ".";
}

int Ask(const char *src, const char *dst, int unify = 1, const unsigned char **map = nullptr,
        const char **text = nullptr) {
  return rscpfacc2_ask_codeconv(src, dst, map, text, unify);
}

TEST(F1Filter, AnswersOfTheRules) {
  struct Case {
    const char *src, *dst;
    int unify, answer;
  } cases[] = {
      {"1100", "1100", 1, 0},  {"1100", "1160", 1, 0},  {"1100", "9999", 1, 4},
      {"9999", "1100", 1, 1},  {"9999", "9998", 1, 5},  {"1100", "0120", 1, 17},
      {"1101", "1100", 1, 0},  {"1100", "4102", 1, 4},  {"1401", "1404", 1, 17},
      {"8000", "8004", 1, 19}, {"1100", "8000", 0, 16}, {"6100", "1160", 1, 64},
      {"1401", "1180", 1, 17}, {"0410", "1180", 1, 17}, {"8450", "8400", 1, 0},
      {"1100", "1401", 1, 32}, {"1100", "1401", 0, 16}, {"1160", "1401", 1, 49},
      {"8600", "8604", 1, 0},  {"8604", "8600", 1, 17}, {"1500", "0500", 1, 17},
      {"0860", "8604", 0, 17}, {"0100", "1810", 1, 49}, {"\xF1\xF1\xF0\xF0", "0120", 1, 17},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Ask(c.src, c.dst, c.unify), c.answer) << c.src << " " << c.dst << " " << c.unify;
  const unsigned char *map = nullptr;
  const char *text = nullptr;
  ASSERT_EQ(Ask("1100", "0120", 1, &map, &text), RSCPF1_TABLE);
  EXPECT_STREQ(text, "t_1100_to_0120 1.0");
  EXPECT_EQ(map, t_1100_to_0120);
  EXPECT_EQ(map['A'], 0xC1);
  EXPECT_EQ(rscpfacc_ask_codeconv("1100", "0120", nullptr, nullptr), RSCPF1_TABLE);
  EXPECT_EQ(rscpfacc_ask_codeconv("1160", "1401", nullptr, nullptr), RSCPF1_TABLE);
  EXPECT_EQ(rscpfacc_ask_codeconv("1100", "1401", nullptr, nullptr), 0);
  EXPECT_EQ(rscpfacc_ask_codeconv("6100", "1160", nullptr, nullptr), 0);
  EXPECT_EQ(rscpfac_ask_codepage("1100", nullptr), 0);
  const rscpCpInfo *row = nullptr;
  EXPECT_EQ(rscpfac_ask_codepage("4711", &row), 1);
  EXPECT_EQ(std::string(row->cp, 4), "4711");
  EXPECT_EQ(row->charset, 28);
  EXPECT_EQ(rscpfac_ask_codepage("\xF1\xF1\xF0\xF0", nullptr), 1);  // no EBCDIC here
  rscpCpInfo copy;
  EXPECT_EQ(rscpAskCPButMergeAlikes("1810", &copy), 0);
  EXPECT_EQ(copy.manufacturer, 2);
  EXPECT_EQ(rscpfac_ask_codepage("1810", &row), 0);
  EXPECT_EQ(row->manufacturer, 13);
}

TEST(F1Filter, Texts) {
  EXPECT_STREQ(rscpf1mft(13), "slightly modified ISO 8859-x");
  EXPECT_STREQ(rscpf1mft(15), "rscpf1: manufacturer 15");
  EXPECT_STREQ(rscpf1cst(6), "Japnese");
  EXPECT_STREQ(rscpf1cst(24), "rscpf1: character set 24");
  EXPECT_STREQ(rscpf1et(81), "table translation and than simmilar by unification");
  EXPECT_STREQ(rscpf1et(3), "rscpf1: error code 3");
}

// One page's converter, glibc's iconv or ICU's ("icu:" names), one byte or
// one character at a time; flushed, since a converter may hold a letter back
// for the marks after it.
class Codec {
 public:
  explicit Codec(const std::string &name) {
    if (name.rfind("icu:", 0) == 0) {
      UErrorCode e = U_ZERO_ERROR;
      icu_ = ucnv_open(name.c_str() + 4, &e);
      if (U_SUCCESS(e)) {
        ucnv_setToUCallBack(icu_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setFromUCallBack(icu_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
      }
      if (U_FAILURE(e)) icu_ = nullptr;
      return;
    }
    dec_ = iconv_open("UTF-32LE", name.c_str());
    enc_ = iconv_open(name.c_str(), "UTF-32LE");
  }
  ~Codec() {
    if (icu_ != nullptr) ucnv_close(icu_);
    if (dec_ != kNone) iconv_close(dec_);
    if (enc_ != kNone) iconv_close(enc_);
  }
  bool Open() const { return icu_ != nullptr || (dec_ != kNone && enc_ != kNone); }
  // The character of byte b, when the page assigns one.
  bool Decode(int b, uint32_t *u) {
    const char in = static_cast<char>(b);
    if (icu_ != nullptr) {
      UErrorCode e = U_ZERO_ERROR;
      UChar out[4];
      const int32_t n = ucnv_toUChars(icu_, out, 4, &in, 1, &e);
      return U_SUCCESS(e) && n == 1 && !U16_IS_SURROGATE(out[0]) && (*u = out[0], true);
    }
    char out[8];
    return Run(dec_, &in, 1, out, sizeof out) == 4 && (std::memcpy(u, out, 4), true);
  }
  // The byte the page writes for u, when it has one.
  bool Encode(uint32_t u, unsigned char *b) {
    char out[8];
    if (icu_ != nullptr) {
      UErrorCode e = U_ZERO_ERROR;
      const UChar c = static_cast<UChar>(u);
      const int32_t n = u > 0xFFFF ? 0 : ucnv_fromUChars(icu_, out, sizeof out, &c, 1, &e);
      return U_SUCCESS(e) && n == 1 && (*b = static_cast<unsigned char>(out[0]), true);
    }
    return Run(enc_, reinterpret_cast<const char *>(&u), 4, out, sizeof out) == 1 &&
           (*b = static_cast<unsigned char>(out[0]), true);
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  static size_t Run(iconv_t cd, const char *in, size_t n, char *out, size_t size) {
    char *ip = const_cast<char *>(in), *op = out;
    size_t il = n, ol = size;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) != 0 || iconv(cd, nullptr, nullptr, &op, &ol) != 0) return 0;
    return static_cast<size_t>(op - out);
  }
  iconv_t dec_ = kNone, enc_ = kNone;
  UConverter *icu_ = nullptr;
};

// The letter u is made of without its marks (ICU's compatibility
// decomposition), when that is one character other than u.
bool BaseLetter(uint32_t u, uint32_t *base) {
  UErrorCode e = U_ZERO_ERROR;
  const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&e);
  UChar in[2], out[16];
  int32_t n = 0;
  U16_APPEND_UNSAFE(in, n, u);
  const int32_t len = unorm2_normalize(nfkd, in, n, out, 16, &e);
  uint32_t found = 0;
  int kept = 0;
  for (int32_t i = 0; U_SUCCESS(e) && i < len;) {
    UChar32 c;
    U16_NEXT(out, i, len, c);
    if (u_getCombiningClass(c) == 0) found = static_cast<uint32_t>(c), ++kept;
  }
  return kept == 1 && (*base = found, true);
}

// Every map against the converters, byte by byte: where the source's
// character has a byte in the destination, the map gives that byte; where
// not, the map follows the generator's rule (the byte itself for unassigned
// bytes and controls, the base letter, or the destination's "#"). The pages
// glibc converts are compared with glibc's iconv, the one it lacks with ICU.
TEST(F1Filter, MapsEqualIconvOverAllBytes) {
  const std::map<std::string, std::string> charsets = {
      {"0100", "IBM273"},     {"0120", "IBM500"},         {"0410", "IBM870"},
      {"0500", "IBM1025"},    {"0610", "IBM1026"},        {"0700", "IBM875"},
      {"0800", "IBM424"},     {"0860", "icu:ibm-838"},    {"1100", "ISO-8859-1"},
      {"1103", "IBM850"},     {"1101", "ANSI_X3.4-1968"}, {"1127", "MACINTOSH"},
      {"1160", "CP1252"},     {"1180", "ISO-8859-1"},     {"1401", "ISO-8859-2"},
      {"1404", "CP1250"},     {"1500", "ISO-8859-5"},     {"1504", "CP1251"},
      {"1610", "ISO-8859-9"}, {"1614", "CP1254"},         {"1700", "ISO-8859-7"},
      {"1704", "CP1253"},     {"1800", "ISO-8859-8"},     {"1804", "CP1255"},
      {"1810", "ISO-8859-8"}, {"1824", "CP1255"},         {"1900", "ISO-8859-4"},
      {"1904", "CP1257"},     {"6510", "ISO-8859-1"},     {"6570", "ISO-8859-7"},
      {"8600", "TIS-620"},    {"8604", "CP874"},          {"8700", "ISO-8859-6"},
      {"8704", "CP1256"}};
  rfccp1_init();
  std::map<std::string, int> converted;
  int byRule = 0;
  for (int i = 0; i < rscpf1::kMapCount; ++i) {
    const rscpf1::MapInfo &m = rscpf1::kMaps[i];
    const std::string name = m.name, src = name.substr(2, 4), dst = name.substr(10, 4);
    ASSERT_TRUE(charsets.count(src) && charsets.count(dst)) << name;
    Codec from(charsets.at(src)), to(charsets.at(dst));
    ASSERT_TRUE(from.Open() && to.Open()) << name;
    unsigned char hash = 0;
    ASSERT_TRUE(to.Encode('#', &hash)) << name;
    for (int b = 0; b < 256; ++b) {
      uint32_t u = 0;
      unsigned char out = 0;
      const bool assigned = from.Decode(b, &u);
      if (assigned && to.Encode(u, &out)) {
        EXPECT_EQ(m.map[b], out) << name << " byte " << b;
        ++converted[src];
        continue;
      }
      const bool control = assigned && (u < 0x20 || (u >= 0x7F && u <= 0x9F));
      unsigned char want = static_cast<unsigned char>(b);
      if (assigned && !control) {
        uint32_t base = 0;
        if (!BaseLetter(u, &base) || !to.Encode(base, &want)) want = hash;
      }
      EXPECT_EQ(m.map[b], want) << name << " byte " << b << " U+" << std::hex << u;
      ++byRule;
    }
  }
  int total = 0;
  for (const auto &[cp, n] : converted) total += n;
  EXPECT_GT(total, 19000);
  EXPECT_GT(byRule, 0);
  // The pages read from glibc's converters or ICU have maps like the others.
  for (const char *cp : {"0500", "0860", "8604"}) EXPECT_GT(converted[cp], 1000) << cp;
}

// Every pair of the repository's pages that the filter knows, both read by
// glibc's iconv or ICU from one table (or computed, as ASCII and the Unicode
// forms): none is "not sure", with unification or without. The pages
// listed by the repository's generator with their sources; blended pages (two
// sources) are neither converter's. The one exception is the filter's own
// rule: a page of a character set without a table (1180 of "Western Europe &
// East", 6500 of "diocletian") answers "not sure" with the 7-bit pages
// whatever the maps.
TEST(F1Filter, NoRepositoryPairIsNotSureWhereTheConvertersKnowBoth) {
  const std::string cmd = "python3 '" + Src() + "/krn/rscp/repository/gen_f5.py' --sources";
  FILE *f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> pages;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char cp[8], src[128], next[128] = "";
    if (std::sscanf(line, "%7s %127s %127s", cp, src, next) < 2 || std::strlen(cp) != 4) continue;
    const std::string s = src, n = next;
    if (n.rfind("glibc:", 0) == 0 || n.rfind("icu:", 0) == 0 || n.rfind("py:", 0) == 0)
      continue;  // a blended page
    const bool known = s == "rules" || (s.rfind("glibc:", 0) == 0 && Codec(s.substr(6)).Open());
    if (!known && !(s.rfind("icu:", 0) == 0 && Codec(s).Open())) continue;
    if (rscpfac_ask_codepage(cp, nullptr) == 0) pages.push_back(cp);
  }
  ASSERT_EQ(pclose(f), 0) << cmd;
  const auto set = [](const std::string &cp) {
    const rscpCpInfo *row = nullptr;
    rscpfac_ask_codepage(cp.c_str(), &row);
    return row->charset;
  };
  const auto noTable = [&](const std::string &cp) {
    return (set(cp) >= 12 && set(cp) <= 21) || set(cp) == 26;
  };
  int asked = 0;
  for (const std::string &a : pages)
    for (const std::string &b : pages)
      for (int unify = 0; unify < 2; ++unify) {
        if ((noTable(a) && set(b) == 24) || (noTable(b) && set(a) == 24)) continue;
        EXPECT_NE(Ask(a.c_str(), b.c_str(), unify), RSCPF1_NOT_SURE)
            << a << " " << b << " unify " << unify;
        ++asked;
      }
  EXPECT_GT(pages.size(), 40u);
  EXPECT_GT(asked, 3000);
}

TEST(F1Filter, GeneratedSourceIsCurrent) {
  const std::string cmd = "python3 '" + Src() + "/flat/gen_f1maps.py' --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(F1Filter, EnumerationListsTheAllowedRowsInOrder) {
  if (InChild()) {
    const rscpCpInfo *first = rscpfg1_get_codepage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->cp, 4), "0100");
    rscpfsc_stop_codepage("0120");
    int n = 1;
    while (const rscpCpInfo *r = rscpfg2_get_codepage()) {
      EXPECT_NE(std::string(r->cp, 4), "0120");
      ++n;
    }
    EXPECT_EQ(n, 84);
    EXPECT_EQ(rscpfg1_get_codepage(), nullptr);
    if (::testing::Test::HasFailure()) std::exit(1);
    return;
  }
  EXPECT_EQ(RunChild("F1Filter.EnumerationListsTheAllowedRowsInOrder", {}), 0);
}

TEST(F1Filter, StopsInAFreshProcess) {
  if (InChild()) {
    const rscpCpInfo *r = rscpfsc_stop_codepage("1100");
    EXPECT_EQ(r->allowed, 0);
    EXPECT_EQ(Ask("1100", "0120"), RSCPF1_SRC_STOPPED);
    EXPECT_EQ(Ask("0120", "1100"), RSCPF1_DST_STOPPED);
    EXPECT_EQ(rscpfac_ask_codepage("1100", nullptr), 2);
    EXPECT_EQ(Ask("9999", "1100"), RSCPF1_SRC_UNKNOWN | RSCPF1_DST_STOPPED);
    EXPECT_EQ(std::string(rscpfsc_stop_codepage("4711")->cp, 4), "4711");
    ASSERT_EQ(Ask("1401", "1404"), RSCPF1_TABLE);
    rscpfsp_stop_codepage_pair("1401", "1404");
    const char *text = nullptr;
    EXPECT_EQ(Ask("1401", "1404", 1, nullptr, &text), RSCPF1_NOT_SURE);
    EXPECT_EQ(Ask("1404", "1401"), RSCPF1_TABLE);
    if (::testing::Test::HasFailure()) std::exit(1);
    return;
  }
  EXPECT_EQ(RunChild("F1Filter.StopsInAFreshProcess", {}), 0);
}

TEST(F1Filter, EnvironmentSwitches) {
  const char *mode = std::getenv("F1_CASE");
  if (InChild() && mode != nullptr) {
    if (std::strcmp(mode, "stop") == 0) {
      EXPECT_EQ(Ask("4110", "1101"), RSCPF1_SRC_STOPPED);
      EXPECT_EQ(Ask("1101", "4110"), RSCPF1_DST_STOPPED);
    } else if (std::strcmp(mode, "nostop") == 0) {
      EXPECT_EQ(Ask("4110", "1101"), 0);
    } else if (std::strcmp(mode, "off") == 0) {
      const rscpCpInfo *row = nullptr;
      EXPECT_EQ(rscpfac_ask_codepage("1810", &row), 0);
      EXPECT_EQ(row->manufacturer, 2);
      EXPECT_EQ(Ask("1810", "1800"), 0);
    } else if (std::strcmp(mode, "on") == 0) {
      EXPECT_EQ(Ask("1810", "1800"), 0);  // the maps of 1810 and 1800 agree
      const rscpCpInfo *row = nullptr;
      rscpfac_ask_codepage("1810", &row);
      EXPECT_EQ(row->manufacturer, 13);
    }
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (InChild()) return;
  const std::string self = "F1Filter.EnvironmentSwitches";
  EXPECT_EQ(RunChild(self, {"F1_CASE=stop", "NLS_F1_STOP_UTF8=1"}), 0);
  EXPECT_EQ(RunChild(self, {"F1_CASE=nostop", "NLS_F1_STOP_UTF8=0"}), 0);
  EXPECT_EQ(RunChild(self, {"F1_CASE=off", "NLS_F1_FILTER_OFF=1"}), 0);
  EXPECT_EQ(RunChild(self, {"F1_CASE=on", "NLS_F1_FILTER_OFF=0"}), 0);
}

}  // namespace
