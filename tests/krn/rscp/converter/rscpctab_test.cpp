// Flat conversion tables of activated objects: every entry against the
// engine's own conversion with the same object, the single-byte pages
// against glibc's iconv, the double-byte pages against iconv with the
// differences listed, the refusals, and objects changed behind the cache.
#include "krn/rscp/converter/rscpctab.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/cache/rscpmr.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_conv.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

// An object as the Java side activates it: substitution on, broken
// "m=like_miss", control codes "t=try", own characters "i=ignore".
rscpCObj_t ForJava(const char *in, const char *out) {
  rscpCObj_t o;
  EXPECT_EQ(
      rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), 1, rscpbroken_like_miss, rscpfill_never),
      0);
  rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try);
  rscpCSetZOROwnChCv(&o, rscpZOROwnChCv_ignore);
  EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out;
  return o;
}

std::string Le(uint32_t u) {
  std::string s;
  if (u > 0xFFFF) {
    const uint32_t hi = 0xD800 + ((u - 0x10000) >> 10), lo = 0xDC00 + (u & 0x3FF);
    return Le(hi) + Le(lo);
  }
  s += static_cast<char>(u & 0xFF);
  s += static_cast<char>(u >> 8);
  return s;
}

std::string Bytes(uint32_t code) {
  std::string s;
  if (code > 0xFF) s += static_cast<char>(code >> 8);
  s += static_cast<char>(code & 0xFF);
  return s;
}

struct Sb {
  std::vector<unsigned char> fromU = std::vector<unsigned char>(RSCP_TAB_UNITS);
  int length = 0;
  unsigned char toU[512] = {};
  int toURc = -1;  // a page that leaves bytes out has no table to Unicode
};

Sb SingleByteTables(const char *cp) {
  Sb t;
  rscpCObj_t from = ForJava("4103", cp), to = ForJava(cp, "4103");
  EXPECT_EQ(rscpCGetUnicode2SingleByteTab(&from, t.fromU.data(), &t.length), 0) << cp;
  t.toURc = rscpCGetSingleByte2UnicodeTab(&to, t.toU);
  return t;
}

struct Db {
  std::vector<unsigned short> first = std::vector<unsigned short>(RSCP_TAB_UNITS);
  std::vector<unsigned short> second =
      std::vector<unsigned short>(RSCP_TAB_MAX_BLOCKS * RSCP_TAB_BLOCK);
  int blocks = 0;
  unsigned char leadLen[256] = {};
  unsigned char leadValue[512] = {};
  unsigned char broken[512] = {};
  std::vector<int> values = std::vector<int>(RSCP_TAB_UNITS);
  int rows = -1;
  // The code of u from the two levels.
  uint32_t Code(uint32_t u) const {
    if (u <= 0xFFFF) return first[u];
    const uint32_t hi = 0xD800 + ((u - 0x10000) >> 10), lo = u & 0x3FF;
    return second[static_cast<size_t>(first[hi]) * RSCP_TAB_BLOCK + lo];
  }
  // The UTF-16LE of a code of the page, "" when the tables give none.
  std::string Decode(const std::string &code) const {
    const auto b = static_cast<unsigned char>(code[0]);
    if (leadLen[b] == 1)
      return code.size() == 1 ? std::string(reinterpret_cast<const char *>(leadValue) + 2 * b, 2)
                              : "";
    if (code.size() != 2) return "";
    uint16_t row = 0;
    std::memcpy(&row, leadValue + 2 * b, 2);
    const auto v = static_cast<uint32_t>(
        values[static_cast<size_t>(row) + static_cast<unsigned char>(code[1])]);
    if (v == 0xFFFF) return "";
    return v > 0xFFFF ? Le(v >> 16) + Le(v & 0xFFFF) : Le(v);
  }
};

Db DoubleByteTables(const char *cp) {
  Db t;
  rscpCObj_t from = ForJava("4103", cp), to = ForJava(cp, "4103");
  EXPECT_EQ(rscpCGetUnicode2DoubleByteTab(&from, t.first.data(), t.second.data(), &t.blocks), 0)
      << cp;
  EXPECT_EQ(rscpCGetDoubleByte2UnicodeTab(&to, t.leadLen, t.leadValue, t.values.data(), &t.rows,
                                          t.broken),
            0)
      << cp;
  return t;
}

bool Surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

using Tabs = Cache;

// ------------------------------------------------ against the engine

// Every entry of both single-byte tables is what the engine writes with the
// same object: the substitute where the page lacks a character included.
TEST_F(Tabs, SingleByteTablesAreTheEnginesConversions) {
  for (const char *cp : {"1100", "1160", "1401", "0120", "1700", "8600"}) {
    const Sb t = SingleByteTables(cp);
    rscpCObj_t from = ForJava("4103", cp), to = ForJava(cp, "4103");
    std::string units, bytes;
    for (uint32_t u = 0; u < 0x10000; ++u)
      if (!Surrogate(u)) units += Le(u);
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    const Result down = Convert(from, units), up = Convert(to, bytes);
    ASSERT_EQ(down.rc, 0) << cp;
    ASSERT_EQ(up.rc, 0) << cp;
    ASSERT_EQ(down.out.size(), units.size() / 2) << cp;
    const char subst = Convert(from, Le('#')).out.at(0);
    size_t i = 0;
    int highest = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
      if (Surrogate(u)) continue;
      const char b = down.out[i++];
      ASSERT_EQ(static_cast<unsigned char>(b), t.fromU[u]) << cp << " U+" << std::hex << u;
      if (b != subst || u == '#') highest = static_cast<int>(u) + 1;
    }
    EXPECT_EQ(t.length, highest) << cp;
    if (t.toURc == 0)
      EXPECT_EQ(up.out, std::string(reinterpret_cast<const char *>(t.toU), 512)) << cp;
  }
}

// The double-byte tables: every BMP code point (and every supplementary
// one of the pages that have some), every single byte and every pair.
TEST_F(Tabs, DoubleByteTablesAreTheEnginesConversions) {
  for (const char *cp : {"8000", "8400", "8300", "8500", "8340"}) {
    const Db t = DoubleByteTables(cp);
    rscpCObj_t from = ForJava("4103", cp), to = ForJava(cp, "4103");
    // All code points in one call (the supplementary planes beyond plane 2
    // sampled) against the codes of the tables one after another.
    std::string units, codes;
    for (uint32_t u = 0; u < 0x110000; ++u) {
      if (Surrogate(u) || (u > 0x2FFFF && u % 97 != 0)) continue;
      units += Le(u);
      codes += Bytes(t.Code(u));
    }
    const Result down = Convert(from, units);
    ASSERT_EQ(down.rc, 0) << cp;
    ASSERT_TRUE(down.out == codes) << cp;
    // Every single byte and every pair the tables decode in one call; each
    // broken pair on its own: the lead byte's character first.
    std::string text, want;
    int rows = 0;
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      if (t.leadLen[b] == 1) {
        text += one;
        want += t.Decode(one);
        continue;
      }
      ASSERT_EQ(t.leadLen[b], 2) << cp << " " << b;
      ++rows;
      for (int s = 0; s < 256; ++s) {
        const std::string pair = one + static_cast<char>(s);
        const std::string unit = t.Decode(pair);
        if (!unit.empty()) {
          text += pair;
          want += unit;
        } else if (s % 5 == 0) {
          // The lead byte's character, or "#" for a gap in a row whose
          // lead byte has a character of its own.
          const std::string first = Convert(to, pair).out.substr(0, 2);
          ASSERT_TRUE(first == std::string(reinterpret_cast<const char *>(t.broken) + 2 * b, 2) ||
                      first == Le('#'))
              << cp << " " << b << " " << s;
        }
      }
    }
    const Result up = Convert(to, text);
    ASSERT_EQ(up.rc, 0) << cp;
    ASSERT_TRUE(up.out == want) << cp;
    EXPECT_EQ(t.rows, rows) << cp;
  }
}

// ------------------------------------------------ against glibc's iconv

// glibc's iconv of one code or code point, opened once; false when it has
// no conversion.
class Iconv1 {
 public:
  Iconv1(const char *to, const char *from) : cd_(iconv_open(to, from)) {
    EXPECT_NE(cd_, reinterpret_cast<iconv_t>(-1)) << from << "->" << to;
  }
  ~Iconv1() { iconv_close(cd_); }
  bool operator()(const std::string &in, std::string *out) {
    char buf[16];
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in.data()), *dst = buf;
    size_t srcLeft = in.size(), dstLeft = sizeof buf;
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0)
      return false;
    out->assign(buf, sizeof buf - dstLeft);
    return true;
  }

 private:
  iconv_t cd_;
};

struct Oracle {
  const char *cp, *iconv;
  // Differences listed with their reason: pattern and count.
  std::vector<std::pair<const char *, int>> known;
};

void ExpectListed(const std::vector<std::string> &diffs, const Oracle &o) {
  std::vector<int> seen(o.known.size());
  std::vector<std::regex> patterns;
  for (const auto &k : o.known) patterns.emplace_back(k.first);
  for (const std::string &d : diffs) {
    bool listed = false;
    for (size_t k = 0; k < o.known.size() && !listed; ++k)
      if (std::regex_match(d, patterns[k])) listed = (++seen[k], true);
    EXPECT_TRUE(listed) << o.cp << " " << o.iconv << ": " << d;
  }
  for (size_t k = 0; k < o.known.size(); ++k)
    EXPECT_EQ(seen[k], o.known[k].second) << o.cp << " " << o.known[k].first;
}

std::string Hex(const std::string &s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) snprintf(b, sizeof b, "%02X", c), h += b;
  return h;
}

TEST_F(Tabs, SingleByteTablesEqualIconv) {
  const Oracle pages[] = {
      {"1100", "ISO-8859-1", {}}, {"1160", "CP1252", {}},     {"1401", "ISO-8859-2", {}},
      {"0120", "IBM500", {}},     {"1700", "ISO-8859-7", {}},
  };
  for (const Oracle &o : pages) {
    const Sb t = SingleByteTables(o.cp);
    Iconv1 decode("UTF-16LE", o.iconv), encode(o.iconv, "UTF-16LE");
    std::vector<std::string> diffs;
    // A page that leaves a byte out exports no table to Unicode: the first
    // such byte is named.
    int gap = -1;
    for (int b = 255; b >= 0; --b) {
      std::string u;
      if (!decode(std::string(1, static_cast<char>(b)), &u)) gap = b;
    }
    if (gap >= 0) {
      EXPECT_EQ(t.toURc, RSCPENOCONV) << o.cp;
      EXPECT_EQ(LastKey(), "CP9");
      char data[32];
      snprintf(data, sizeof data, "len=1,data=%02x", gap);
      EXPECT_EQ(LastParam(1), data) << o.cp;
      EXPECT_EQ(LastParam(2), std::string("(") + o.cp + "->4103): kind of T1 entry 0");
    } else {
      EXPECT_EQ(t.toURc, 0) << o.cp;
    }
    for (int b = 0; b < 256 && gap < 0; ++b) {
      std::string u;
      const std::string got(reinterpret_cast<const char *>(t.toU) + 2 * b, 2);
      const bool has = decode(std::string(1, static_cast<char>(b)), &u);
      if (has ? u != got : got != Le('#'))
        diffs.push_back("in " + Hex(std::string(1, static_cast<char>(b))) + ": " +
                        (has ? Hex(u) : "none") + ", got " + Hex(got));
    }
    std::string subst;
    ASSERT_TRUE(encode(Le('#'), &subst));
    int highest = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
      if (Surrogate(u)) continue;
      std::string b;
      const bool has = encode(Le(u), &b);
      if (has) highest = static_cast<int>(u) + 1;
      const std::string got(1, static_cast<char>(t.fromU[u]));
      if (has ? b != got : got != subst)
        diffs.push_back("out " + Hex(Le(u)) + ": " + (has ? Hex(b) : "none") + ", got " + Hex(got));
    }
    ExpectListed(diffs, o);
    EXPECT_EQ(t.length, highest) << o.cp;
  }
}

TEST_F(Tabs, DoubleByteTablesEqualIconv) {
  // The page's control-code variant writes (and for 0x80, 0x85, 0x86 of
  // Shift-JIS reads) the C1 controls U+0080-U+009F as single bytes; glibc
  // has none of them.
  const std::pair<const char *, int> c1Out{R"(out (8[0-9A-F]|9[0-9A-F])00: none, got \1)", 32};
  const Oracle pages[] = {
      {"8000",
       "CP932",
       {c1Out,
        {R"(in (80|85|86): none, got (80|85|86)00)", 3},
        // glibc's CP932 also writes the JIS code points of cent, pound, yen,
        // not, dashes, overline, minus and wave dash; the page writes what
        // it reads.
        {"out (A200|A300|A500|AC00|1420|1620|3E20|1222|1C30): .*, got 23", 9}}},
      {"8400",
       "GBK",
       {c1Out,
        // glibc takes 0x80 as the euro sign; the page's source has no 0x80.
        {"in 80: AC20, got 8000", 1},
        {"out AC20: 80, got 23", 1},
        // GB 2312's A1A4 for U+30FB, in the segment the GBK pages share: they
        // write it one-way (A1A4 reads as U+00B7).
        {"out FB30: none, got A1A4", 1}}},
      {"8300",
       "CP950",
       {{R"(out (8[0-9A-F]|9[0-9A-F])00: none, got \1)", 31},
        // Only the normalising page decodes windows-950's one-way codes; glibc
        // writes four box drawings with A2A4-A2A7, the page with F9F9 and
        // F9E9-F9EB.
        {"in (A2A[4-7]|A2C[CE]|F9F[A-D]): .*, got none", 10},
        {"out (5025|5E25|6125|6A25): A2A[4-7], got F9..", 4},
        // The page maps Big5's user-defined areas (and the one byte 0xFF) to
        // private use; glibc leaves them undefined.
        {"in (....|FF): none, got ..(E.|F[0-8])", 5810},
        {"out ..(E.|F[0-8]): none, got ..(..)?", 5810}}},
  };
  for (const Oracle &o : pages) {
    const Db t = DoubleByteTables(o.cp);
    Iconv1 decode("UTF-16LE", o.iconv), encode(o.iconv, "UTF-16LE");
    std::vector<std::string> diffs;
    for (int b = 0; b < 256; ++b) {
      std::vector<std::string> codes;
      if (t.leadLen[b] == 1)
        codes.push_back(std::string(1, static_cast<char>(b)));
      else
        for (int s = 0x21; s < 256; ++s)
          codes.push_back(std::string(1, static_cast<char>(b)) + static_cast<char>(s));
      for (const std::string &code : codes) {
        std::string u;
        const bool has = decode(code, &u);
        const std::string got = t.Decode(code);
        if (has ? u != got : !(got.empty() || got == Le('#')))
          diffs.push_back("in " + Hex(code) + ": " + (has ? Hex(u) : "none") + ", got " +
                          (got.empty() ? "none" : Hex(got)));
        else if (has && got.empty())
          diffs.push_back("in " + Hex(code) + ": " + Hex(u) + ", got none");
      }
    }
    for (uint32_t u = 0; u < 0x10000; ++u) {
      if (Surrogate(u)) continue;
      std::string b;
      const bool has = encode(Le(u), &b);
      const std::string got = Bytes(t.first[u]);
      if (has ? b != got : got != "#")
        diffs.push_back("out " + Hex(Le(u)) + ": " + (has ? Hex(b) : "none") + ", got " + Hex(got));
    }
    ExpectListed(diffs, o);
  }
}

// ------------------------------------------- refusals and the tables' edges

TEST_F(Tabs, ObjectsWithoutSuchTableAreRefused) {
  std::vector<unsigned char> tab(RSCP_TAB_UNITS);
  int length = 0;
  rscpCObj_t tab4 = ForJava("1100", "4103");
  EXPECT_EQ(rscpCGetUnicode2SingleByteTab(&tab4, tab.data(), &length), RSCPEINVAL);
  EXPECT_EQ(LastKey(), "CP9");
  // (parameters are cut to 64 characters)
  EXPECT_EQ(LastParam(1), "(1100->4103): ctrl: t=try, own: i=ignore, meth: tab, drop: m=lik");
  EXPECT_EQ(length, 0);

  // rscpCInit's own-character mode "t=try" is refused by all but the 7-bit
  // one; the single-byte export writes its reason without blanks.
  rscpCObj_t own;
  ASSERT_EQ(rscpCInit(&own, cU("1100"), cU("4103"), 1, 1, 0), 0);
  rscpCSetCtrlCodeCv(&own, rscpCtrlCodeCv_try);
  ASSERT_EQ(rscpCActivate(&own), 0);
  EXPECT_EQ(rscpCGetSingleByte2UnicodeTab(&own, tab.data()), RSCPEINVAL);
  EXPECT_EQ(LastParam(1), "(1100->4103): ctrl:t=try, own:t=try, meth:tab, drop:m=like_miss");
  rscpCObj_t seven = ForJava("1101", "4103");
  ASSERT_EQ(seven.method, rscpm_A7_to_U6);
  ASSERT_EQ(rscpCGetSingleByte2UnicodeTab(&seven, tab.data()), 0);
  for (int b = 0; b < 256; ++b)
    ASSERT_EQ(std::string(reinterpret_cast<char *>(tab.data()) + 2 * b, 2), Le(b < 128 ? b : '#'))
        << b;

  // The other exports and modes.
  Db d;
  rscpCObj_t stop = ForJava("4103", "8000");
  rscpCSetDrop(&stop, drop_stop);
  EXPECT_EQ(rscpCGetUnicode2DoubleByteTab(&stop, d.first.data(), d.second.data(), &d.blocks),
            RSCPEINVAL);
  rscpCObj_t down = ForJava("4103", "8000");
  EXPECT_EQ(rscpCGetDoubleByte2UnicodeTab(&down, d.leadLen, d.leadValue, d.values.data(), &d.rows,
                                          d.broken),
            RSCPEINVAL);
  EXPECT_EQ(LastParam(1), "(4103->8000): ctrl: t=try, own: i=ignore, meth: nu16le_get_tab, ");
  EXPECT_EQ(
      rscpCGetDoubleByte2UnicodeTab(&down, d.leadLen, d.leadValue, nullptr, &d.rows, d.broken),
      RSCPEINVAL);
  EXPECT_EQ(rscpCGetUnicode2SingleByteTab(nullptr, tab.data(), &length), RSCPEINVAL);
}

TEST_F(Tabs, LengthBlocksAndBrokenPairs) {
  // One more than the highest character, far above the page's last byte:
  // ISO-8859-7 (2003) ends with the drachma sign U+20AF.
  EXPECT_EQ(SingleByteTables("1700").length, 0x20B0);

  // No supplementary character: no block counted, every high surrogate at
  // the shared substitution block 0, which holds substitutes only.
  const Db gbk = DoubleByteTables("8400");
  EXPECT_EQ(gbk.blocks, 0);
  for (uint32_t h = 0xD800; h < 0xDC00; ++h) ASSERT_EQ(gbk.first[h], 0) << h;
  for (int i = 0; i < RSCP_TAB_BLOCK; ++i) ASSERT_EQ(gbk.second[static_cast<size_t>(i)], '#');

  // The later HKSCS table has CJK extension B: blocks with real mappings,
  // the others at the first block substituted throughout.
  const Db hk = DoubleByteTables("8341");
  EXPECT_GT(hk.blocks, 0);
  std::map<int, int> users;
  for (uint32_t h = 0xD800; h < 0xDC00; ++h) ++users[hk.first[h]];
  int sharedBlock = -1;
  for (auto [block, n] : users) {
    if (n > 1) {
      EXPECT_EQ(sharedBlock, -1) << "one shared block";
      sharedBlock = block;
    }
  }
  ASSERT_GE(sharedBlock, 0);
  for (int i = 0; i < RSCP_TAB_BLOCK; ++i)
    ASSERT_EQ(hk.second[static_cast<size_t>(sharedBlock) * RSCP_TAB_BLOCK + i], '#');

  // Shift-JIS: a lead byte whose row holds pairs that consume the lead byte
  // alone has its character (C1 U+0080-U+009F, as the control-code
  // variant reads the lead bytes alone) or, where its row has gaps, the
  // substitute in the broken-character table, each such pair 0xFFFF.
  const Db sj = DoubleByteTables("8000");
  std::map<std::string, int> brokenBy;
  for (int b = 0; b < 256; ++b) {
    if (sj.leadLen[b] != 2) continue;
    uint16_t row = 0;
    std::memcpy(&row, sj.leadValue + 2 * b, 2);
    for (int s = 0; s < 256; ++s)
      if (sj.values[static_cast<size_t>(row + s)] == 0xFFFF) {
        const std::string ch(reinterpret_cast<const char *>(sj.broken) + 2 * b, 2);
        ASSERT_TRUE(ch == Le(static_cast<uint32_t>(b)) || ch == Le('#')) << b;
        ++brokenBy[ch == Le('#') ? "#" : "lead"];
      }
  }
  EXPECT_GT(brokenBy["lead"], 1000);
  EXPECT_GT(brokenBy["#"], 100);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(sj.broken) + 2 * 0xE0, 2), Le('#'));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(sj.broken) + 2 * 0x82, 2), Le(0x82));
  EXPECT_EQ(sj.Decode("\x82\xA0"), Le(0x3042));
}

// Windows-1252 leaves 0x81 out (a gap every outside table has): no table to
// Unicode, with the first such byte and the kind of its entry named.
TEST_F(Tabs, PageThatLeavesBytesOutExportsNoTableToUnicode) {
  rscpCObj_t o = ForJava("1160", "4103");
  unsigned char tab[512];
  EXPECT_EQ(rscpCGetSingleByte2UnicodeTab(&o, tab), 2048);
  EXPECT_EQ(LastKey(), "CP9");
  EXPECT_EQ(LastParam(1), "len=1,data=81");
  EXPECT_EQ(LastParam(2), "(1160->4103): kind of T1 entry 0");
}

TEST_F(Tabs, StaleObjectIsLookedUpFirst) {
  rscpCObj_t o = ForJava("1401", "4103");
  const uint32_t before = o.timestamp;
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, RSCP_EXPECT_ALL), 0);
  unsigned char tab[512];
  ASSERT_EQ(rscpCGetSingleByte2UnicodeTab(&o, tab), 0) << LastText();
  EXPECT_NE(o.timestamp, before);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(tab) + 2 * 0xA1, 2), Le(0x0104));
}

// ------------------------------------------- objects changed behind the cache

// A field changed that the cache gives otherwise: 4096 with a record, never
// a read outside the cache; nothing is written for a refused object.
TEST_F(Tabs, ChangedObjectsAreRefusedBeforeAnyTableIsRead) {
  rscpCObj_t good = ForJava("4103", "1100");
  struct Case {
    const char *what;
    void (*change)(rscpCObj_t *);
  };
  const Case cases[] = {
      {"in_no", [](rscpCObj_t *o) { o->in_no += 1; }},
      {"out_no", [](rscpCObj_t *o) { o->out_no = 0xFFFFFFF0u; }},
      {"out_no odd", [](rscpCObj_t *o) { o->out_no += 1; }},
      {"out_no another page", [](rscpCObj_t *o) { o->out_no = ForJava("4103", "1401").out_no; }},
      {"method", [](rscpCObj_t *o) { o->method = rscpm_nu16be_get_tab; }},
      {"outcode", [](rscpCObj_t *o) { memcpyUc(o->outcode, cU("1401"), 4); }},
      {"outcode unknown",
       [](rscpCObj_t *o) {
         memcpyUc(o->outcode,
                  cU("9\x01\xFF"
                     "9"),
                  4);
       }},
  };
  std::vector<unsigned char> tab(RSCP_TAB_UNITS, 0xEE);
  for (const Case &c : cases) {
    rscpCObj_t o = good;
    c.change(&o);
    int length = 0;
    EXPECT_EQ(rscpCGetUnicode2SingleByteTab(&o, tab.data(), &length), RSCPEBADO) << c.what;
    EXPECT_EQ(LastKey(), "CP8") << c.what;
    EXPECT_EQ(length, 0) << c.what;
    EXPECT_EQ(tab[0x41], 0xEE) << c.what;
  }

  // Every byte of the object set to random values: some code, and the
  // tables read only inside the cache (AddressSanitizer watches).
  std::mt19937 rng(7);
  const rscpCObj_t proto[] = {ForJava("4103", "1100"), ForJava("1160", "4103"),
                              ForJava("8000", "4103"), ForJava("4103", "8000")};
  Db d;
  for (int i = 0; i < 200; ++i) {
    rscpCObj_t o = proto[i % 4];
    auto *bytes = reinterpret_cast<unsigned char *>(&o);
    for (int k = 0; k < 1 + i % 3; ++k) bytes[rng() % sizeof o] = static_cast<unsigned char>(rng());
    int rc = 0;
    switch (i % 4) {
      case 0: rc = rscpCGetUnicode2SingleByteTab(&o, tab.data(), &d.blocks); break;
      case 1: rc = rscpCGetSingleByte2UnicodeTab(&o, tab.data()); break;
      case 2:
        rc = rscpCGetDoubleByte2UnicodeTab(&o, d.leadLen, d.leadValue, d.values.data(), &d.rows,
                                           d.broken);
        break;
      default:
        rc = rscpCGetUnicode2DoubleByteTab(&o, d.first.data(), d.second.data(), &d.blocks);
        break;
    }
    EXPECT_TRUE(rc == 0 || rc == RSCPEINVAL || rc == RSCPEBADO || rc == RSCPENOCONV ||
                rc == RSCPENOOBJ || rc == RSCPETOOLONG)
        << i << " rc " << rc;
  }
}

}  // namespace
