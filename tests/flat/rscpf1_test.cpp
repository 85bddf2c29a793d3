// The F1 filter: its answers for the pairs the filter's rules name, the
// generated maps against glibc's iconv over all 256 bytes, the generator's
// output current, and the environment switches and stops in fresh processes.
#include <gtest/gtest.h>
#include <iconv.h>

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
      {"1100", "1100", 1, 0},  {"1100", "1160", 1, 0},
      {"1100", "9999", 1, 4},  {"9999", "1100", 1, 1},
      {"9999", "9998", 1, 5},  {"1100", "0120", 1, 17},
      {"1101", "1100", 1, 0},  {"1100", "4102", 1, 4},
      {"1401", "1404", 1, 17}, {"8000", "8004", 1, 19},
      {"1100", "8000", 0, 16}, {"6100", "1160", 1, 64},
      {"1401", "1180", 1, 17}, {"0410", "1180", 1, 17},
      {"8450", "8400", 1, 0},  {"1100", "1401", 1, 32},
      {"1100", "1401", 0, 16}, {"1160", "1401", 1, 49},
      {"8600", "8604", 1, 11}, {"\xF1\xF1\xF0\xF0", "0120", 1, 17},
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

// Every map against glibc's iconv, byte by byte: where iconv converts the
// byte, the map gives iconv's byte; where it cannot, the map follows the
// generator's rule (the byte itself for unassigned bytes and controls, the
// base letter, or the destination's "#").
TEST(F1Filter, MapsEqualIconvOverAllBytes) {
  const std::map<std::string, const char *> charsets = {
      {"0100", "IBM273"},     {"0120", "IBM500"},     {"0410", "IBM870"},
      {"0610", "IBM1026"},    {"0700", "IBM875"},     {"0800", "IBM424"},
      {"1100", "ISO-8859-1"}, {"1103", "IBM850"},     {"1101", "ANSI_X3.4-1968"},
      {"1127", "MACINTOSH"},  {"1160", "CP1252"},     {"1180", "ISO-8859-1"},
      {"1401", "ISO-8859-2"}, {"1404", "CP1250"},     {"1500", "ISO-8859-5"},
      {"1504", "CP1251"},     {"1610", "ISO-8859-9"}, {"1614", "CP1254"},
      {"1700", "ISO-8859-7"}, {"1704", "CP1253"},     {"1800", "ISO-8859-8"},
      {"1804", "CP1255"},     {"1810", "ISO-8859-8"}, {"1824", "CP1255"},
      {"1900", "ISO-8859-4"}, {"1904", "CP1257"},     {"8600", "TIS-620"},
      {"8700", "ISO-8859-6"}, {"8704", "CP1256"}};
  rfccp1_init();
  int converted = 0, byRule = 0;
  for (int i = 0; i < rscpf1::kMapCount; ++i) {
    const rscpf1::MapInfo &m = rscpf1::kMaps[i];
    const std::string name = m.name, src = name.substr(2, 4), dst = name.substr(10, 4);
    ASSERT_TRUE(charsets.count(src) && charsets.count(dst)) << name;
    iconv_t cd = iconv_open(charsets.at(dst), charsets.at(src));
    iconv_t dec = iconv_open("UTF-32LE", charsets.at(src));
    iconv_t enc = iconv_open(charsets.at(dst), "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
    char hash = '#';
    {
      const uint32_t u = '#';
      char *ip = reinterpret_cast<char *>(const_cast<uint32_t *>(&u)), *op = &hash;
      size_t il = 4, ol = 1;
      iconv(enc, &ip, &il, &op, &ol);
    }
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b), out[8];
      char *ip = &in, *op = out;
      size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Flushed: a converter may hold a letter back for the points after it.
      const bool ok = iconv(cd, &ip, &il, &op, &ol) == 0 &&
                      iconv(cd, nullptr, nullptr, &op, &ol) == 0 && op - out == 1;
      if (ok) {
        EXPECT_EQ(m.map[b], static_cast<unsigned char>(out[0])) << name << " byte " << b;
        ++converted;
        continue;
      }
      uint32_t u = 0;
      ip = &in;
      il = 1;
      char *up = reinterpret_cast<char *>(&u);
      size_t ul = 4;
      iconv(dec, nullptr, nullptr, nullptr, nullptr);
      const bool assigned = iconv(dec, &ip, &il, &up, &ul) == 0 &&
                            iconv(dec, nullptr, nullptr, &up, &ul) == 0 && ul == 0;
      const bool control = assigned && (u < 0x20 || (u >= 0x7F && u <= 0x9F));
      if (!assigned || control)
        EXPECT_EQ(m.map[b], b) << name << " byte " << b;
      else
        EXPECT_TRUE(m.map[b] == static_cast<unsigned char>(hash) || m.map[b] != b)
            << name << " byte " << b << " U+" << std::hex << u;
      ++byRule;
    }
    iconv_close(cd);
    iconv_close(dec);
    iconv_close(enc);
  }
  EXPECT_GT(converted, 19000);
  EXPECT_GT(byRule, 0);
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
