// The width-chosen system-text functions give the bounded family's results
// in either width, and %s in a system format takes system text.
#include <gtest/gtest.h>

#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

TEST(SystemText, BoundedCopiesAndSearches) {
  ZOR_UC buf[6];
  EXPECT_EQ(strcpy_sUc(buf, 6, cU("abcde")), 0);
  EXPECT_EQ(strlenUc(buf), 5u);
  EXPECT_EQ(strcpy_sUc(buf, 6, cU("abcdef")), ZOR_STR_ERANGE);
  EXPECT_EQ(Narrow(buf), "");
  EXPECT_EQ(strcpy_sUc(buf, 6, cU("ab")), 0);
  EXPECT_EQ(strcat_sUc(buf, 6, cU("cd")), 0);
  EXPECT_EQ(strncat_sUc(buf, 6, cU("xyz"), 1), 0);
  EXPECT_EQ(Narrow(buf), "abcdx");
  EXPECT_EQ(strncpy_sUc(buf, 6,
                        cU("\xE4\xF6\xFC"
                           "long"),
                        4),
            0);
  EXPECT_EQ(Narrow(buf),
            "\xE4\xF6\xFC"
            "l");
  EXPECT_EQ(strchrUc(buf, 0xF6), buf + 1);
  EXPECT_EQ(strrchrUc(cU("a.b.c"), '.') - cU("a.b.c"), 3);
  EXPECT_EQ(strstrUc(buf, cU("\xFC"
                             "l")),
            buf + 2);
  EXPECT_LT(strcmpUc(cU("a"), cU("\xE4")), 0);  // compared unsigned
  EXPECT_EQ(strncmpUc(cU("abX"), cU("abY"), 2), 0);
}

TEST(SystemText, BoundedFormatting) {
  ZOR_UC buf[8];
  EXPECT_EQ(snprintf_sUc(buf, 8, cU("%s=%d"), cU("k\xE4"), 42), 5);
  EXPECT_EQ(Narrow(buf), "k\xE4=42");
  EXPECT_EQ(snprintf_sUc(buf, 8, cU("%s"), cU("0123456789")), 8);
  EXPECT_EQ(Narrow(buf), "0123456");
  EXPECT_EQ(sprintf_sUc(buf, 8, cU("%s"), cU("0123456789")), -1);
  EXPECT_EQ(sprintf_sUc(buf, 8, cU("%c%-3s|"), cU('x'), cU("y")), 5);
  EXPECT_EQ(Narrow(buf), "xy  |");
  // A %c or "0x" that meets the full buffer is a cut here in both widths,
  // as the C library's vsnprintf has it.
  EXPECT_GE(snprintfUc(buf, 3, cU("abc%c"), cU('x')), 3);
  EXPECT_EQ(Narrow(buf), "ab");
  EXPECT_EQ(snprintf_sUc(buf, 5, cU("abc%#x"), 0x12), 5);
  EXPECT_EQ(Narrow(buf), "abc0");
}

}  // namespace
