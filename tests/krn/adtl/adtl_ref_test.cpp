// Number fields, block headers and storage records against the Python
// struct reference written from the byte tables (fake_msgserver.py ref).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "krn/adtl/adtl.h"
#include "tests/krn/ms/ms_testutil.h"

using mstest::Hex;

namespace {

// A built record's wire bytes in hexadecimal.
std::string WireHex(ADTL_STRG_RQ rq) {
  // Zeroed first, so that bytes the conversion leaves alone compare as 0. The record comes in by
  // value, which keeps the caller's copy out of the conversion.
  ADTL_STRG_RQ out;
  std::memset(&out, 0, sizeof out);
  AdCvtRecRzlStrgToExt(&rq, &out);
  return Hex(&out, 100);
}

TEST(AdRef, NumberFieldsAgainstPythonFormatting) {
  mstest::Ref ref;
  // Pairs such as 9 and 10 or 99 and 100 sit on either side of a change in length. The smallest
  // int is written as a subtraction because 2147483648 does not fit an int.
  const int values[] = {0,
                        7,
                        -7,
                        9,
                        10,
                        -10,
                        99,
                        -99,
                        100,
                        1234,
                        -123,
                        104,
                        65535,
                        -65536,
                        2147483647,
                        -2147483647,
                        -2147483647 - 1,
                        536870913};
  for (int width = 1; width <= 11; ++width) {
    for (int v : values) {
      // The longest value, -2147483648, takes all 11 places, so the field has no terminator and is
      // compared by width.
      char field[11];
      int rc = AdNumToUtf8(v, field, width);
      // Bytes and return code are compared together, which also covers values too long for the
      // field, such as 1234 in width 3.
      EXPECT_EQ(Hex(field, static_cast<size_t>(width)) + " " + std::to_string(rc),
                ref.Ask("adnum " + std::to_string(v) + " " + std::to_string(width)))
          << v << " in " << width;
    }
  }
}

TEST(AdRef, BlockHeadersAndStorageRecords) {
  mstest::Ref ref;
  AD_REC r;
  AdInitRec(&r);
  AD_BLK_HEAD *b = nullptr;
  int len = 0;
  r.opcode = AD_TIMEINFO;
  // One call gives two records here, 36 + 2 * 104 = 244, while the storage opcode below gives one,
  // 36 + 104 = 140.
  ASSERT_EQ(AdWriteRec(&r, 1, &b, &len), AD_O_K);
  EXPECT_EQ(len, 244);
  EXPECT_EQ(Hex(b, AD_HEAD_SIZE), ref.Ask("adhead 2"));
  r.opcode = AD_RZL_STRG;
  // Mode 1 begins the block anew, so the length falls back from 244; mode 2 below appends.
  ASSERT_EQ(AdWriteRec(&r, 1, &b, &len), AD_O_K);
  EXPECT_EQ(len, 140);
  EXPECT_EQ(Hex(b, AD_HEAD_SIZE), ref.Ask("adhead 1"));
  for (int i = 1; i < 295; ++i) ASSERT_EQ(AdWriteRec(&r, 2, &b, &len), AD_O_K);
  // One record and 294 more make 295, the most a block takes. The next is refused, and the header
  // must still count 295.
  EXPECT_EQ(AdWriteRec(&r, 2, &b, &len), ADEBLKTOOLARGE);
  EXPECT_EQ(Hex(b, AD_HEAD_SIZE), ref.Ask("adhead 295"));

  ADTL_STRG_RQ rq;
  ASSERT_EQ(AdtlStrgBldRqReadallText2(&rq, 580, 290), AD_STRG_OK);
  EXPECT_EQ(WireHex(rq), ref.Ask("adstrg readalltext2 580 290"));
  // The builder accepts negative positions and counts and passes them on as they are.
  ASSERT_EQ(AdtlStrgBldRqReadallText2(&rq, -1, -2147483647), AD_STRG_OK);
  EXPECT_EQ(WireHex(rq), ref.Ask("adstrg readalltext2 -1 -2147483647"));
  ASSERT_EQ(AdtlStrgBldRqDelIntg(&rq, cU("ABC")), AD_STRG_OK);
  EXPECT_EQ(WireHex(rq), ref.Ask("adstrg delintg ABC"));
  int v[10] = {1, -1, 2147483647, 0, 0, 0, 0, 0, 0, -2};
  // The name is given here padded to its 20 characters, whereas "ABC" above is passed short.
  ASSERT_EQ(AdtlStrgBldRqWriteIntg(&rq, cU("CNT                 "), v), AD_STRG_OK);
  EXPECT_EQ(WireHex(rq), ref.Ask("adstrg writeintg CNT 1 -1 2147483647 0 0 0 0 0 0 -2"));
}

}  // namespace
