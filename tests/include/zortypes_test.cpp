#include <gtest/gtest.h>

#include "zortypes.h"

TEST(SharedTypes, Widths) {
  EXPECT_EQ(sizeof(ZOR_UC), 1u);
  EXPECT_EQ(sizeof(ZOR_RAW), 1u);
  EXPECT_EQ(sizeof(ZOR_UTF16), 2u);
}
