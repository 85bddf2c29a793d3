// Oracles of the UTF-16 library: the built-in classes against the general
// categories of Python's Unicode 3.2 data (ICU's are today's), the case
// tables against ICU's Unicode data as it stood in version 3.1, the
// generated table source against a fresh run of its generator, and the
// string functions against ICU's u_str* functions on random inputs.
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16.h"
#include "i18n/zoru16/u16ctab.h"
#include "tests/lib/test_source.h"

namespace {

// ---------------------------------------------------------------- tables

bool InV31(UChar32 c) {
  UVersionInfo v;
  u_charAge(c, v);
  if (v[0] == 0 && v[1] == 0) return false;
  return v[0] < 3 || (v[0] == 3 && v[1] <= 1);
}

// The 3.1 mapping: ICU's, unless its target is newer than 3.1; then the
// mapping of the single-character compatibility decomposition, if that is old.
UChar32 MapV31(UChar32 c, bool upper) {
  if (!InV31(c)) return c;
  UChar32 m = upper ? u_toupper(c) : u_tolower(c);
  if (m == c || InV31(m)) return m;
  UErrorCode e = U_ZERO_ERROR;
  UChar d[4];
  int32_t n = unorm2_getRawDecomposition(unorm2_getNFKDInstance(&e), c, d, 4, &e);
  if (U_FAILURE(e) || n != 1) return c;
  UChar32 dm = upper ? u_toupper(d[0]) : u_tolower(d[0]);
  return dm != d[0] && InV31(dm) ? dm : c;
}

// The general category of every BMP code point as Python's Unicode 3.2
// data gives it (two letters each, in code point order).
std::string CategoriesOfUnicode32() {
  FILE *p = popen(
      "python3 -c \"import unicodedata,sys;"
      "sys.stdout.write(''.join(unicodedata.ucd_3_2_0.category(chr(c)) for c in range(65536)))\"",
      "r");
  std::string cats;
  if (!p) return cats;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) cats.append(buf, n);
  pclose(p);
  return cats;
}

// The classes as the categories of Unicode 3.1 give them. Python's data is
// of 3.2: what 3.2 added (ICU dates it 3.2) was unassigned in 3.1.
TEST(U16Tables, ClassesFollowTheCategoriesOfUnicode31) {
  const std::string cats = CategoriesOfUnicode32();
  ASSERT_EQ(cats.size(), 2u * 0x10000) << "python3 oracle failed";
  int bad = 0;
  for (UChar32 c = 0; c <= 0xFFFF && bad < 10; ++c) {
    UVersionInfo age;
    u_charAge(c, age);
    const bool added32 = age[0] == 3 && age[1] == 2;
    const std::string cat = added32 ? "Cn" : cats.substr(2 * static_cast<size_t>(c), 2);
    const bool letter = cat == "Lu" || cat == "Ll" || cat == "Lt" || cat == "Lm" || cat == "Lo";
    const bool number = cat == "Nd" || cat == "Nl" || cat == "No";
    const bool noPrint = cat == "Cn" || cat == "Cc" || cat == "Cf" || cat == "Cs" || cat == "Co";
    int want[] = {cat == "Lu", cat == "Ll", letter, letter || number, !noPrint};
    int got[] = {isupperU16(c), islowerU16(c), isalphaU16(c), isalnumU16(c), isprintU16(c)};
    for (int i = 0; i < 5; ++i) {
      if (want[i] != got[i]) {
        ADD_FAILURE() << "class " << i << " of U+" << std::hex << c << ": " << got[i];
        ++bad;
      }
    }
    // The derived classes follow the print and alnum tables.
    EXPECT_EQ(isgraphU16(c), got[4] && c != 0x20);
    EXPECT_EQ(ispunctU16(c), got[4] && !got[3] && c != 0x20);
  }
}

TEST(U16Tables, CaseMappingsAgreeWithIcuAtVersion31) {
  int lower = 0, upper = 0, bad = 0;
  for (UChar32 c = 0; c <= 0xFFFF && bad < 10; ++c) {
    UChar32 l = MapV31(c, false), u = MapV31(c, true);
    lower += l != c;
    upper += u != c;
    if (tolowerU16(c) != l || toupperU16(c) != u) {
      ADD_FAILURE() << "U+" << std::hex << c << " lower " << tolowerU16(c) << "/" << l << " upper "
                    << toupperU16(c) << "/" << u;
      ++bad;
    }
  }
  // Unicode 3.1 has exactly these many simple mappings in the BMP.
  EXPECT_EQ(lower, 697);
  EXPECT_EQ(upper, 707);
  EXPECT_EQ(u16_case_lower.mappings, 697);
  EXPECT_EQ(u16_case_upper.mappings, 707);
}

TEST(U16Tables, CommittedSourceIsWhatTheGeneratorWrites) {
  std::string out = testing::TempDir() + "u16ctype_tab_" + std::to_string(getpid()) + ".cpp";
  std::string cmd = "python3 '" + zortest::SourceDir() +
                    "/i18n/zoru16/gen/u16ctype_cat.py' | ASAN_OPTIONS=detect_leaks=0 '" +
                    U16CTYPE_GEN + "' '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto slurp = [](const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  std::string committed = slurp(zortest::SourceDir() + "/i18n/zoru16/u16ctype_tab.cpp");
  std::string fresh = slurp(out);
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(committed == fresh)
      << "regenerate: python3 u16ctype_cat.py | u16ctype_gen > i18n/zoru16/u16ctype_tab.cpp";
  std::remove(out.c_str());
}

// --------------------------------------------------------------- strings

// Random texts over a small alphabet that mixes ASCII, high units and
// surrogates, so that matches happen and comparisons cross 0x8000.
struct Gen {
  std::mt19937 rng{20261212};
  std::vector<char16_t> alpha{u'a',   u'b',   u'c',   0x00E9, 0x7FFF,
                              0x8000, 0xD800, 0xDC00, 0xFF00, 0xFFFF};
  std::u16string Text(size_t maxLen) {
    std::u16string s(std::uniform_int_distribution<size_t>(0, maxLen)(rng), u'a');
    for (auto &u : s) u = alpha[std::uniform_int_distribution<size_t>(0, alpha.size() - 1)(rng)];
    return s;
  }
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); }
};

bool HasPair(const std::u16string &s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (U16_IS_LEAD(s[i]) && U16_IS_TRAIL(s[i + 1])) return true;
  return false;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// The text placed at a random unit offset of an 8-byte aligned buffer, so
// that the word-at-a-time paths start at every alignment.
struct Placed {
  std::vector<uint64_t> store;
  ZOR_UTF16 *p;
  Placed(const std::u16string &s, size_t off, size_t extra = 0)
      : store((s.size() + off + extra + 8) / 4 + 1, 0x5A5A5A5A5A5A5A5AULL) {
    p = reinterpret_cast<ZOR_UTF16 *>(store.data()) + off;
    std::copy(s.begin(), s.end(), p);
    p[s.size()] = 0;
  }
};

TEST(U16Strings, AgreeWithIcuOnRandomTexts) {
  Gen g;
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::u16string a = g.Text(40), b = g.Text(40);
    if (round % 3 == 0 && !a.empty()) b = a.substr(0, g.Below(a.size()));  // shared prefixes
    Placed pa(a, g.Below(3)), pb(b, g.Below(3));
    const UChar *ua = reinterpret_cast<const UChar *>(pa.p),
                *ub = reinterpret_cast<const UChar *>(pb.p);
    size_t n = g.Below(45);
    char16_t c = g.alpha[g.Below(g.alpha.size() - 1)];
    SCOPED_TRACE(round);

    EXPECT_EQ(strlenU16(pa.p), static_cast<size_t>(u_strlen(ua)));
    EXPECT_EQ(strnlenU16(pa.p, n), std::min(n, a.size()));
    EXPECT_EQ(Sign(strcmpU16(pa.p, pb.p)), Sign(u_strcmp(ua, ub)));
    EXPECT_EQ(Sign(strncmpU16(pa.p, pb.p, n)), Sign(u_strncmp(ua, ub, static_cast<int32_t>(n))));
    EXPECT_EQ(strchrU16(pa.p, 0), pa.p + a.size());
    // ICU's searches keep surrogate pairs whole; ours see single units (as
    // the C library would), so they are compared on texts without a pair.
    std::u16string needle = a.empty() ? b : a.substr(g.Below(a.size() - 1), g.Below(3));
    Placed pn(needle, g.Below(3));
    if (!HasPair(a) && !HasPair(b) && !HasPair(needle)) {
      EXPECT_EQ(strchrU16(pa.p, c), reinterpret_cast<ZOR_UTF16 *>(u_strchr(ua, c)));
      EXPECT_EQ(strrchrU16(pa.p, c), reinterpret_cast<ZOR_UTF16 *>(u_strrchr(ua, c)));
      EXPECT_EQ(strpbrkU16(pa.p, pb.p), reinterpret_cast<ZOR_UTF16 *>(u_strpbrk(ua, ub)));
      EXPECT_EQ(strspnU16(pa.p, pb.p), static_cast<size_t>(u_strspn(ua, ub)));
      EXPECT_EQ(strcspnU16(pa.p, pb.p), static_cast<size_t>(u_strcspn(ua, ub)));
      EXPECT_EQ(strstrU16(pa.p, pn.p),
                reinterpret_cast<ZOR_UTF16 *>(u_strstr(ua, reinterpret_cast<const UChar *>(pn.p))));
      EXPECT_EQ(memchrU16(pa.p, c, a.size()),
                reinterpret_cast<ZOR_UTF16 *>(u_memchr(ua, c, static_cast<int32_t>(a.size()))));
      ++compared;
    }
    size_t m = std::min({n, a.size(), b.size()});
    EXPECT_EQ(Sign(memcmpU16(pa.p, pb.p, m)), Sign(u_memcmp(ua, ub, static_cast<int32_t>(m))));

    // Copies: ours and ICU's into equal canary-filled buffers.
    size_t off = g.Below(3);
    Placed mine(b, off, 48), icu(b, off, 48);
    EXPECT_EQ(strcatU16(mine.p, pa.p), mine.p);
    u_strcat(reinterpret_cast<UChar *>(icu.p), ua);
    EXPECT_EQ(mine.store, icu.store);
    Placed mine2(u"", off, 90), icu2(u"", off, 90);
    strncatU16(strcpyU16(mine2.p, pb.p), pa.p, n);
    u_strncat(u_strcpy(reinterpret_cast<UChar *>(icu2.p), ub), ua, static_cast<int32_t>(n));
    EXPECT_EQ(mine2.store, icu2.store);
    // ICU's u_strncpy does not pad, ours does: compare the copied part and
    // check the padding separately.
    Placed mine3(u"", off, 50);
    strncpyU16(mine3.p, pa.p, n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(mine3.p[i], i < a.size() ? a[i] : 0) << i;
    if (n > 0) {
      EXPECT_NE(mine3.p[n], 0);  // nothing written beyond n
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(U16Strings, TokensAgreeWithIcu) {
  Gen g;
  g.alpha = {u'a', u',', u';', 0xFF0C, 0xD800};
  for (int round = 0; round < 500; ++round) {
    std::u16string s = g.Text(30);
    std::u16string mine = s, icu = s;
    const ZOR_UTF16 delims[] = {u',', 0xFF0C, 0};
    ZOR_UTF16 *cur = nullptr;
    UChar *icuCur = nullptr;
    ZOR_UTF16 *t = strtok_rU16(mine.data(), delims, &cur);
    UChar *it = u_strtok_r(reinterpret_cast<UChar *>(icu.data()),
                           reinterpret_cast<const UChar *>(delims), &icuCur);
    for (int k = 0; k < 40; ++k) {
      ASSERT_EQ(t == nullptr, it == nullptr) << round;
      if (!t) break;
      EXPECT_EQ(t - reinterpret_cast<ZOR_UTF16 *>(mine.data()),
                it - reinterpret_cast<UChar *>(icu.data()));
      EXPECT_EQ(std::u16string(t), std::u16string(reinterpret_cast<char16_t *>(it)));
      t = strtok_rU16(nullptr, delims, &cur);
      it = u_strtok_r(nullptr, reinterpret_cast<const UChar *>(delims), &icuCur);
    }
  }
}

}  // namespace
