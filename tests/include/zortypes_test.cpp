#include <gtest/gtest.h>

#include "tests/include/uctest.h"
#include "zortypes.h"

TEST(SharedTypes, Widths) {
  EXPECT_EQ(sizeof(ZOR_UC) * 8, size_t(ZOR_UC_WIDTH));
  EXPECT_EQ(sizeof(ZOR_RAW), 1u);
  EXPECT_EQ(sizeof(ZOR_UTF16), 2u);
}

// A literal through cU has the system character's type in either width and
// keeps its characters, also when it is a macro such as __FILE__.
TEST(SharedTypes, SystemLiterals) {
  static_assert(std::is_same_v<decltype(cU("ab")[0]), const ZOR_UC &>);
  static_assert(std::is_same_v<decltype(cU('a')), ZOR_UC>);
  static_assert(std::is_same_v<decltype(cR("ab")[0]), const char &>);
  const ZOR_UC *s =
      cU("a\xE4"
         "b");
  EXPECT_EQ(s[0], ZOR_UC('a'));
  EXPECT_EQ(s[2], ZOR_UC('b'));
  EXPECT_EQ(s[3], ZOR_UC(0));
  EXPECT_EQ(Narrow(cU(__FILE__)), __FILE__);
}
