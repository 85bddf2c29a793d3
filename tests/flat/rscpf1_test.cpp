// The F1 filter: its answers for the pairs the filter's rules name, every
// map it answers with against the code-page repository's converters over
// all 256 bytes, the repository's pages the maps are made from current, no
// "not sure" between pages glibc's iconv or ICU know, the generator's output
// current, and the environment switches and stops in fresh processes.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flat/rscpf1.h"
#include "flat/rscpf1int.h"
#include "tests/flat/rscpf1_pages.h"
#include "tests/krn/rscp/rscp_child.h"
#include "tests/lib/test_source.h"

extern unsigned char t_1100_to_0120[256];

namespace {

using rscptest::InChild;
using rscptest::RunChild;

std::string Src() { return zortest::SourceDir(); }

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

// Whether glibc's iconv or ICU ("icu:" names) has a converter of the name
// both ways.
bool Known(const std::string &name) {
  if (name.rfind("icu:", 0) == 0) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name.c_str() + 4, &e);
    if (c != nullptr) ucnv_close(c);
    return U_SUCCESS(e) && c != nullptr;
  }
  const iconv_t none = reinterpret_cast<iconv_t>(-1);
  const iconv_t dec = iconv_open("UTF-32LE", name.c_str()),
                enc = iconv_open(name.c_str(), "UTF-32LE");
  if (dec != none) iconv_close(dec);
  if (enc != none) iconv_close(enc);
  return dec != none && enc != none;
}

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

// The repository's pages the maps are made from, as its converters give
// them now: a change of the repository shows here first (write the file with
// rscpf1_pages, then run flat/gen_f1maps.py).
TEST(F1Filter, PagesFileIsTheRepositorys) {
  f1pages::LargeQuietCache();
  std::FILE *f = std::fopen((Src() + "/flat/f1pages.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string file;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.append(buf, n);
  std::fclose(f);
  EXPECT_TRUE(file == f1pages::PagesText())
      << "flat/f1pages.txt is not the repository's: rscpf1_pages > flat/f1pages.txt";
}

// Every map the filter answers with, over all 256 bytes against the
// repository's converter of the map's own pair (t_<src>_to_<dst>): a byte
// both pages convert comes out as the converter gives it; for the rest the
// generator's rule holds (a byte the source leaves unassigned, or a control
// code the destination lacks, stays; another character becomes its base
// letter, or else the destination's "#"). And every other pair the filter
// answers with a plain table translation (17), as when two pages share a
// character set and manufacturer, converts as the map does; "half-hearted"
// answers (49, 81) say that the map is a neighbour's.
TEST(F1Filter, EveryMapIsTheRepositorysConversionOverAllBytes) {
  f1pages::LargeQuietCache();
  rfccp1_init();
  // Each byte alone through the pair's converter: the byte, or -1.
  auto converted = [](f1pages::RepoConv &conv) {
    std::vector<int> out(256, -1);
    for (int b = 0; b < 256; ++b) {
      std::string o;
      if (conv.Run(std::string(1, static_cast<char>(b)), &o) && o.size() == 1)
        out[b] = static_cast<unsigned char>(o[0]);
    }
    return out;
  };
  int compared = 0, byRule = 0;
  for (int i = 0; i < rscpf1::kMapCount; ++i) {
    const rscpf1::MapInfo &m = rscpf1::kMaps[i];
    const std::string name = m.name, src = name.substr(2, 4), dst = name.substr(10, 4);
    f1pages::RepoConv conv(src, dst);
    f1pages::Page from(src), to(dst);
    ASSERT_TRUE(conv.Ok() && from.Ok() && to.Ok()) << name;
    unsigned char hash = 0;
    ASSERT_TRUE(to.Encode('#', &hash)) << name;
    const std::vector<int> want = converted(conv);
    for (int b = 0; b < 256; ++b) {
      if (want[b] >= 0) {
        EXPECT_EQ(m.map[b], want[b]) << name << " byte " << b;
        ++compared;
        continue;
      }
      uint32_t u = 0;
      const bool assigned = from.Decode(b, &u);
      const bool control = assigned && (u < 0x20 || (u >= 0x7F && u <= 0x9F));
      unsigned char rule = static_cast<unsigned char>(b);
      // A control the source writes on a byte it does not read alone is
      // that control: the destination's byte for it, when it has one.
      if (!assigned)
        for (uint32_t c = 0; c < 0xA0; c = c == 0x1F ? 0x7F : c + 1) {
          unsigned char on = 0;
          if (from.Encode(c, &on) && on == b) {
            if (!to.Encode(c, &rule)) rule = static_cast<unsigned char>(b);
            break;
          }
        }
      if (assigned && !control) {
        uint32_t base = 0;
        if (!BaseLetter(u, &base) || !to.Encode(base, &rule)) rule = hash;
      }
      EXPECT_EQ(m.map[b], rule) << name << " byte " << b << " U+" << std::hex << u;
      ++byRule;
    }
  }
  int pairs = 0;
  for (const std::string &src : f1pages::FilterPages())
    for (const std::string &dst : f1pages::FilterPages()) {
      const unsigned char *map = nullptr;
      const char *text = nullptr;
      if (Ask(src.c_str(), dst.c_str(), 0, &map, &text) != RSCPF1_TABLE) continue;
      // A page the repository lacks (0160, 1150, 1151, most blended ones)
      // has no converter to compare with.
      f1pages::RepoConv conv(src, dst);
      if (!conv.Ok()) continue;
      ++pairs;
      const std::vector<int> want = converted(conv);
      for (int b = 0; b < 256; ++b)
        if (want[b] >= 0)
          EXPECT_EQ(map[b], want[b]) << src << "->" << dst << " " << text << " byte " << b;
    }
  EXPECT_GT(compared, 50000);
  EXPECT_GT(byRule, 0);
  EXPECT_GT(pairs, 100);
}

// The bytes the maps used to put elsewhere: EBCDIC Thai's C1 controls, and
// cp875's "|" and no-break space.
TEST(F1Filter, MapsKeepControlsAndGraphicsOfTheRepositorysPages) {
  struct Case {
    const char *src, *dst;
    std::vector<std::pair<int, int>> bytes;
  } cases[] = {
      {"0860", "8600", {{0x04, 0x9C}, {0x15, 0x85}, {0x20, 0x80}, {0x35, 0x95}}},
      {"0700", "1700", {{0x6A, 0x7C}, {0x74, 0xA0}}},
  };
  for (const Case &c : cases) {
    const unsigned char *map = nullptr;
    ASSERT_EQ(Ask(c.src, c.dst, 1, &map), RSCPF1_TABLE) << c.src << " " << c.dst;
    for (const auto &[in, out] : c.bytes)
      EXPECT_EQ(map[in], out) << c.src << "->" << c.dst << " byte " << in;
  }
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
    const bool known = s == "rules" || (s.rfind("glibc:", 0) == 0 && Known(s.substr(6)));
    if (!known && !(s.rfind("icu:", 0) == 0 && Known(s))) continue;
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
      // The repository's 1810 has the direction marks on 0xFD, 0xFE, which
      // its 1800 lacks.
      EXPECT_EQ(Ask("1810", "1800"), RSCPF1_TABLE);
      const rscpCpInfo *row = nullptr;
      rscpfac_ask_codepage("1810", &row);
      EXPECT_EQ(row->manufacturer, 13);
    }
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (InChild()) return;
  const std::string self = "F1Filter.EnvironmentSwitches";
  // The stop: set and not beginning with "0", the empty value too. The
  // filter is off for a non-empty value other than "0", "01" too.
  const struct {
    const char *want, *setting;
  } cases[] = {
      {"stop", "NLS_F1_STOP_UTF8=1"},   {"stop", "NLS_F1_STOP_UTF8="},
      {"nostop", "NLS_F1_STOP_UTF8=0"}, {"nostop", "NLS_F1_STOP_UTF8=01"},
      {"off", "NLS_F1_FILTER_OFF=1"},   {"off", "NLS_F1_FILTER_OFF=01"},
      {"on", "NLS_F1_FILTER_OFF=0"},    {"on", "NLS_F1_FILTER_OFF="},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RunChild(self, {std::string("F1_CASE=") + c.want, c.setting}), 0) << c.setting;
}

}  // namespace
