// Diagnostic lines of single table entries: T1 entries of a Shift-JIS tree
// and a single-byte page, T2 blocks and T3 codes of the output side, the
// cache's highest numbers, whole T2/T3 walks, the hex dump of the block,
// and keys that name nothing in the cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpcsc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/cache/rscpmr.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

std::vector<std::string> &Got() {
  static std::vector<std::string> l;
  return l;
}
void Keep(const ZOR_UC *text, int len) {
  EXPECT_EQ(static_cast<size_t>(len), Narrow(text).size());
  Got().push_back(Narrow(text, static_cast<size_t>(len)));
}

std::vector<uint8_t> Key(std::initializer_list<std::pair<uint32_t, int>> fields) {
  std::vector<uint8_t> k(8, 0);
  size_t at = 0;
  for (const auto &f : fields)
    for (int i = f.second - 1; i >= 0; --i) k[at++] = static_cast<uint8_t>(f.first >> (8 * i));
  return k;
}

class LookSingle : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    Got().clear();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
  static std::vector<std::string> Look(int type, const std::vector<uint8_t> &key) {
    Got().clear();
    EXPECT_EQ(rscpls__look_single(type, key.data(), Keep, RSCP_EXPECT_ALL), 0) << type;
    return Got();
  }
  static std::string One(int type, const std::vector<uint8_t> &key) {
    const std::vector<std::string> l = Look(type, key);
    EXPECT_EQ(l.size(), 1u);
    return l.empty() ? "" : l[0];
  }
};

TEST_F(LookSingle, T1EntriesOfATree) {
  rscpCObj_t sjis = Activated("8000", "4103");
  const uint32_t root = sjis.in_no;
  // Shift-JIS: 0x81 leads to a deeper table whose 0x98 is U+00A7.
  const std::string lead = One(1, Key({{root, 2}, {0x81, 2}}));
  const std::string head = "T1[" + std::to_string(root) + "][81]= next tab ";
  ASSERT_EQ(lead.substr(0, head.size()), head) << lead;
  const uint32_t next = static_cast<uint32_t>(std::stoul(lead.substr(head.size())));
  char want[128];
  snprintf(want, sizeof want, "T1[%u][98]= code         167 =      a7  %-8s %-12s", next, "", "");
  EXPECT_EQ(One(1, Key({{next, 2}, {0x98, 2}})), want);
  // The 4-byte index form reads the same entry.
  EXPECT_EQ(One(4, Key({{next, 4}, {0x98, 2}})), want);
  snprintf(want, sizeof want, "T1[%u]", root);
  EXPECT_EQ(One(1, Key({{root, 2}, {0x41, 2}})),
            std::string(want) + "[41]= code          65 =      41  " + std::string(21, ' '));
  // The end-of-input slot and the slot of a continued code are named apart.
  EXPECT_EQ(One(1, Key({{next, 2}, {256, 2}})).substr(0, 3 + std::to_string(next).size() + 6),
            "T1[" + std::to_string(next) + "][tr]=");
  EXPECT_NE(One(1, Key({{next, 2}, {257, 2}})).find("][0x101]= "), std::string::npos);
}

TEST_F(LookSingle, T1RulesShowAttributeAndLength) {
  // UTF-8 input: lead bytes are rules covering their sequence.
  rscpCObj_t utf8 = Activated("4110", "1100");
  bool rule = false;
  for (uint32_t slot = 0xC2; slot < 0xF5 && !rule; ++slot) {
    const std::string l = One(1, Key({{utf8.in_no, 2}, {slot, 2}}));
    if (l.find("= rule ") == std::string::npos) continue;
    rule = true;
    // Rule id, no hex column, the sequence's length and the attribute.
    char want[128];
    int id = 0, len = 0, attr = 0;
    ASSERT_EQ(sscanf(l.c_str() + l.find("rule") + 4, "%d len=%d attr=%d", &id, &len, &attr), 3)
        << l;
    snprintf(want, sizeof want, "T1[%u][%02x]= rule     %7d %-9s  len=%-4d attr=%2d     ",
             static_cast<unsigned>(utf8.in_no), static_cast<unsigned>(slot), id, "", len, attr);
    EXPECT_EQ(l, want);
    EXPECT_GE(len, 2);
  }
  EXPECT_TRUE(rule) << "no rule among the UTF-8 lead bytes";
}

TEST_F(LookSingle, T2BlocksAndT3Codes) {
  rscpCObj_t toLatin1 = Activated("4103", "1100");
  rscpCObj_t toSjis = Activated("4103", "8000");
  rscpCObj_t toUtf8 = Activated("4103", "4110");
  const uint32_t t2 = toLatin1.out_no;
  // 'A' lies in block 0, which has a T3.
  const std::string block0 = One(2, Key({{t2, 4}, {0x41, 3}}));
  const std::string head =
      "T2[" + std::to_string(t2) + "][0]   /* [000000..00007f] */ = T3 index 0x";
  ASSERT_EQ(block0.substr(0, head.size()), head) << block0;
  const uint32_t t3 = static_cast<uint32_t>(std::stoul(block0.substr(head.size()), nullptr, 16));
  EXPECT_EQ(One(5, Key({{t3, 4}, {0, 2}, {0x41, 1}})), "T3[" + std::to_string(t3) + "][x+ 65]= 41");
  // CJK has no code in ISO-8859-1.
  EXPECT_EQ(
      One(2, Key({{t2, 4}, {0x4E00, 3}})),
      "T2[" + std::to_string(t2) + "][156]   /* [004e00..004e7f] */ = *sorry:          (0000)");
  // Two bytes of Shift-JIS: U+3042 is 82 A0.
  const std::string kana = One(2, Key({{toSjis.out_no, 4}, {0x3042, 3}}));
  const size_t at = kana.find("T3 index 0x");
  ASSERT_NE(at, std::string::npos) << kana;
  const uint32_t kanaT3 = static_cast<uint32_t>(std::stoul(kana.substr(at + 11), nullptr, 16));
  EXPECT_EQ(One(5, Key({{kanaT3, 4}, {0, 2}, {0x42, 1}})),
            "T3[" + std::to_string(kanaT3) + "][x+ 66]= 82 a0");
  // UTF-8 output: whole blocks are rules.
  const std::string rule = One(2, Key({{toUtf8.out_no, 4}, {0x4E00, 3}}));
  EXPECT_NE(rule.find("*/ = out_rule_"), std::string::npos) << rule;
}

TEST_F(LookSingle, LongCodesFromTheCodeArea) {
  // GB 18030 writes U+00A5 as the four bytes 81 30 84 36, kept outside the T3.
  rscpCObj_t gb = Activated("4103", "8402");
  const std::string block = One(2, Key({{gb.out_no, 4}, {0xA5, 3}}));
  const size_t at = block.find("T3 index 0x");
  ASSERT_NE(at, std::string::npos) << block;
  const uint32_t t3 = static_cast<uint32_t>(std::stoul(block.substr(at + 11), nullptr, 16));
  EXPECT_EQ(One(5, Key({{t3, 4}, {0, 2}, {0xA5, 1}})),
            "T3[" + std::to_string(t3) + "][x+ 37]= 81 30 84 36");
}

TEST_F(LookSingle, WalksAndHighestNumbers) {
  rscpCObj_t toLatin1 = Activated("4103", "1100");
  const std::vector<std::string> t2 = Look(6, Key({{toLatin1.out_no, 4}}));
  ASSERT_GE(t2.size(), 3u);
  EXPECT_EQ(t2[0].find("T2[" + std::to_string(toLatin1.out_no) +
                       "][  0*128]   /* [000000..00007f] */ = T3 index 0x"),
            0u)
      << t2[0];
  int sorry = 0;
  for (const std::string &l : t2) sorry += l.find("*sorry:") != std::string::npos;
  EXPECT_EQ(sorry, 1) << "one line for the first empty block";
  // Block 1 (U+0080..U+00FF) has its T3 too; its 128 entries one by one.
  const size_t at = t2[1].find("T3 index 0x");
  ASSERT_NE(at, std::string::npos) << t2[1];
  const uint32_t t3 = static_cast<uint32_t>(std::stoul(t2[1].substr(at + 11), nullptr, 16));
  const std::vector<std::string> entries = Look(7, Key({{t3, 4}}));
  ASSERT_EQ(entries.size(), 128u);
  EXPECT_EQ(entries[0x69], "T3[" + std::to_string(t3) + "][x+105]= e9");

  const std::vector<std::string> most = Look(3, {});
  ASSERT_EQ(most.size(), 2u);
  rscpCCCReader r;
  EXPECT_EQ(most[0], "max.ZOR char.no=" + std::to_string(r->max_zor_code));
  EXPECT_EQ(most[1], "max.  U char.no=" + std::to_string(r->max_enhanced_uchar));
}

TEST_F(LookSingle, HexDumpOfTheBlock) {
  const std::vector<std::string> d = Look(8, {});
  uint32_t length = 0;
  {
    rscpCCCReader r;
    length = r->length;
  }
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].substr(0, 7), "     0 ");
  bool dots = false;
  uint32_t next = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == "...") {
      EXPECT_FALSE(dots) << "one line for a run of zeroes, at " << i;
      dots = true;
      continue;
    }
    ASSERT_EQ(d[i].size(), 72u) << d[i];
    EXPECT_EQ(d[i][54], '|');
    EXPECT_EQ(d[i][71], '|');
    const uint32_t off = static_cast<uint32_t>(std::stoul(d[i].substr(0, 6), nullptr, 16));
    if (dots)
      EXPECT_GE(off, next + 32) << "a run of 32 zero bytes at least";
    else
      EXPECT_EQ(off, next);
    next = off + 16;
    dots = false;
  }
  // The block ends in zeroes (the free gap of the table area at least).
  EXPECT_TRUE(dots);
  EXPECT_LE(next + 32, length);
  // The header's eye-catcher stands in the character column.
  bool eye = false;
  for (size_t i = 0; i < 4 && i < d.size(); ++i) eye |= d[i].find(">>RSCP") != std::string::npos;
  EXPECT_TRUE(eye);
}

TEST_F(LookSingle, KeysOutsideTheCacheAndBadTypes) {
  EXPECT_EQ(One(9, {}), "| rscpCActivate has no thread-safe cache");
  EXPECT_EQ(One(1, Key({{0, 2}, {0x41, 2}})), "T1[0][41]= *sorry:  no such entry in the cache");
  EXPECT_EQ(One(1, Key({{0xFFFF, 2}, {0, 2}})),
            "T1[65535][00]= *sorry:  no such entry in the cache");
  rscpCObj_t sjis = Activated("8000", "4103");
  EXPECT_NE(One(1, Key({{sjis.in_no, 2}, {258, 2}})).find("][0x102]= *sorry:"), std::string::npos);
  EXPECT_NE(One(2, Key({{1, 4}, {0x41, 3}})).find("*sorry:"), std::string::npos);
  EXPECT_NE(One(5, Key({{0x7FFFFFFF, 4}, {0, 3}})).find("*sorry:"), std::string::npos);
  EXPECT_NE(One(6, Key({{0xFFFFFFF0u, 4}})).find("*sorry:"), std::string::npos);

  for (int type : {0, 10, -1}) {
    rscpce_clear_error();
    Got().clear();
    const uint8_t key[8] = {};
    EXPECT_EQ(rscpls__look_single(type, key, Keep, RSCP_EXPECT_ALL), RSCPEINTERN) << type;
    EXPECT_EQ(LastKey(), "F44");
    EXPECT_EQ(LastText(), "illegal parameter");
    EXPECT_TRUE(Got().empty());
  }
  EXPECT_EQ(rscpls__look_single(1, nullptr, Keep, RSCP_EXPECT_ALL), RSCPEINTERN);
  const uint8_t key[8] = {};
  EXPECT_EQ(rscpls__look_single(1, key, nullptr, RSCP_EXPECT_ALL), RSCPEINTERN);

  // Any key of any type reads only inside the block (AddressSanitizer
  // watches the bytes around it).
  std::mt19937 rng(41);
  for (int i = 0; i < 3000; ++i) {
    uint8_t k[8];
    for (uint8_t &b : k) b = static_cast<uint8_t>(rng());
    const int type = 1 + static_cast<int>(rng() % 7);
    Got().clear();
    EXPECT_EQ(rscpls__look_single(type == 3 ? 5 : type, k, Keep, RSCP_EXPECT_ALL), 0);
  }
}

TEST_F(LookSingle, NeedsAStartedCache) {
  rscpf_finish(-1);
  const uint8_t key[8] = {};
  EXPECT_EQ(rscpls__look_single(1, key, Keep, RSCP_EXPECT_ALL), RSCPENOCONV);
  EXPECT_EQ(LastKey(), "F34");
  EXPECT_EQ(One(9, {}), "| rscpCActivate has no thread-safe cache");
}

}  // namespace
