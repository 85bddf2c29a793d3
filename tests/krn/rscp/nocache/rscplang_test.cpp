// Language keys: every 8-bit and 16-bit key and every pair of printable
// 7-bit characters, both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krn/rscp/nocache/rscplang.h"

namespace {

std::string Code(const char c[2]) { return std::string(c, 2); }

TEST(LangKeys, TableVectors) {
  char code[2];
  EXPECT_STREQ(rscpolk__old_language_keys(), "&(),./:;0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdi");
  ASSERT_EQ(rscpLangZorToIso(code, 'D'), 0);
  EXPECT_EQ(Code(code), "DE");
  char key = 0;
  for (const char *c : {"de", "DE", "dE"}) {
    ASSERT_EQ(rscpLangIsoToZor(&key, c), 0) << c;
    EXPECT_EQ(key, 'D');
  }
  ASSERT_EQ(rscpLangIsoToZor(&key, "ZH"), 0);
  EXPECT_EQ(key, '1');
  ASSERT_EQ(rscpLangIsoToZor(&key, "Z9"), 0);
  EXPECT_EQ(key, '&');
  EXPECT_EQ(rscpLangIsoToZor(&key, "XX"), 1);
  uint16_t k16 = 0;
  ASSERT_EQ(rscpLangIsoToZorU16(&k16, "XX"), 0);
  EXPECT_EQ(k16, 0xC138);
  ASSERT_EQ(rscpLangZorU16ToIso(code, 0xC138), 0);
  EXPECT_EQ(Code(code), "XX");
  EXPECT_EQ(rscpLangZorU16ToIso(code, 0xBA0E), 1);  // "EN" has the key "E"
  EXPECT_EQ(rscpLangZorToIso(code, 'e'), 1);
  EXPECT_EQ(rscpLangZorU16ToIso(code, 0xCFFF), 1);
  const char sevenF[2] = {0x7F, 0x7F};
  ASSERT_EQ(rscpLangIsoToZorU16(&k16, sevenF), 0);
  EXPECT_EQ(k16, 0xCFFF);
  EXPECT_EQ(rscpLangZorToIso(code, static_cast<char>(0x80)), 1);
}

// Every key: the 49 listed ones go to their code and back; nothing else
// gives a code.
TEST(LangKeys, EveryEightBitKey) {
  const std::string keys = rscpolk__old_language_keys();
  for (int k = 0; k < 256; ++k) {
    char code[2] = {'?', '?'};
    const int rc = rscpLangZorToIso(code, static_cast<char>(k));
    const bool listed = k != 0 && keys.find(static_cast<char>(k)) != std::string::npos;
    ASSERT_EQ(rc, listed ? 0 : 1) << k;
    if (!listed) {
      EXPECT_EQ(Code(code), "??") << "nothing written for " << k;
      continue;
    }
    char back = 0;
    ASSERT_EQ(rscpLangIsoToZor(&back, code), 0);
    EXPECT_EQ(back, static_cast<char>(k));
    uint16_t k16 = 0;
    ASSERT_EQ(rscpLangIsoToZorU16(&k16, code), 0);
    EXPECT_EQ(k16, k);
  }
}

// Every 16-bit key: computed keys round-trip unless their code has a row;
// every code of two printable 7-bit characters maps to a key that maps back.
TEST(LangKeys, EverySixteenBitKeyAndCode) {
  int computed = 0;
  for (int k = 0; k < 0x10000; ++k) {
    char code[2];
    if (rscpLangZorU16ToIso(code, static_cast<uint16_t>(k)) != 0) continue;
    // Back through the upper-casing search: the same key unless the code
    // has a small letter.
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    const char upper[2] = {static_cast<char>(up(code[0])), static_cast<char>(up(code[1]))};
    char rowKey = 0;
    const int want = rscpLangIsoToZor(&rowKey, upper) == 0
                         ? static_cast<unsigned char>(rowKey)
                         : 0xAC00 + (static_cast<unsigned char>(upper[0]) - 32) * 96 +
                               (static_cast<unsigned char>(upper[1]) - 32);
    uint16_t back = 0;
    ASSERT_EQ(rscpLangIsoToZorU16(&back, code), 0) << k;
    EXPECT_EQ(back, k < 0x80 || (upper[0] == code[0] && upper[1] == code[1]) ? k : want) << k;
    if (k >= 0x80) ++computed;
  }
  EXPECT_EQ(computed, 96 * 96 - 1 - 49);  // 0xCFFF excluded, rows keep their keys
  for (int c1 = 0; c1 < 256; ++c1)
    for (int c2 = 0; c2 < 256; ++c2) {
      const char code[2] = {static_cast<char>(c1), static_cast<char>(c2)};
      uint16_t key = 0;
      const int rc = rscpLangIsoToZorU16(&key, code);
      char key8 = 0;
      const bool row = rscpLangIsoToZor(&key8, code) == 0;
      auto up = [](int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
      const bool printable = up(c1) >= 0x20 && up(c1) < 0x80 && up(c2) >= 0x20 && up(c2) < 0x80;
      ASSERT_EQ(rc, row || printable ? 0 : 1) << c1 << " " << c2;
      if (row) EXPECT_EQ(key, static_cast<unsigned char>(key8));
    }
}

}  // namespace
