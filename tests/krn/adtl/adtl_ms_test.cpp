// The admin queries and storage reads against the fake message server: the
// profile value by its answer's errno and the buffer size, the time
// information, the wait bounded by the connection's long time-out, and 580
// group records read in two positioned read-alls of 290.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "krn/adtl/adtl.h"
#include "krn/adtl/adtlint.h"
#include "krn/ms/msad.h"
#include "tests/krn/ms/ms_testutil.h"

using mstest::FakeMs;
using mstest::Hex;

namespace {

class AdMsTest : public mstest::AttachedClient {
 public:
  AdMsTest() : AttachedClient(cU("ADTEST")) {}

  static std::string Data(const std::string &text, char fill) {
    std::string d = text;
    d.resize(100, fill);
    return Hex(d.data(), d.size());
  }
};

TEST_F(AdMsTest, ProfileValueByErrnoAndSize) {
  // The NUL ends the value inside the 100 data bytes. Without it the fill counts too: 100 less the
  // 12 of "ZOR_RELEASE=" leaves 88 characters, "753" and 85 blanks, which fit a size of 100 but
  // not of 10.
  std::string with_nul = std::string("ZOR_RELEASE=753") + '\0';
  struct Case {
    int err;
    std::string data;
    int size;
    std::string value;  // "?" untouched
  } cases[] = {
      {0, Data(with_nul, ' '), 50, "753"},
      {6, Data(with_nul, ' '), 50, "753"},
      {0, Data(with_nul, ' '), 3, ""},  // does not fit: empty
      {3, Data("ZOR_RELEASE=753", ' '), 100, "753" + std::string(85, ' ')},
      {3, Data("ZOR_RELEASE=753", ' '), 10, ""},
      {1, Data(with_nul, ' '), 50, "?"},           // other errno: untouched
      {0, Data("ZOR_RELEASE 753", ' '), 50, "?"},  // no "=": untouched
  };
  for (const Case &c : cases) {
    ASSERT_EQ(ms_.Do("adparam ZOR_RELEASE " + std::to_string(c.err) + " " + c.data), "OK");
    ms_.Start("adserve");
    ZOR_UC value[128];
    // The preset "?" tells a value left alone from one that was emptied.
    value[0] = cU('?');
    value[1] = 0;
    EXPECT_EQ(MsAdGetProfileValue(cU("ZOR_RELEASE"), value, c.size), c.err) << c.err;
    EXPECT_EQ(ms_.Result(), "ADMIN 2");
    EXPECT_EQ(Narrow(value), c.value) << c.err << " size " << c.size;
  }
}

TEST_F(AdMsTest, TimeInfoOnlyWhatIsAsked) {
  // Fixed fields without separators: a number in 11 characters, then 14 and 6 characters of text,
  // then a second number in 11, so they start at 0, 11, 25 and 31.
  std::string d =
      "         17"
      "20261213011500"
      "abcdef"
      "         42";
  ASSERT_EQ(ms_.Do("adtime 0 " + Data(d, ' ')), "OK");
  ms_.Start("adserve");
  int number_b = -1;
  EXPECT_EQ(MsAdGetTimeInfo(nullptr, nullptr, nullptr, &number_b), 0);
  ms_.Result();
  EXPECT_EQ(number_b, 42);
  ms_.Start("adserve");
  // Exactly as wide as the fields, with no room for a terminator, so the checks below must pass
  // the lengths.
  ZOR_UC a[14], b[6];
  int64_t na = 0;
  EXPECT_EQ(MsAdGetTimeInfo(a, &na, b, nullptr), 0);
  ms_.Result();
  EXPECT_EQ(na, 17);
  EXPECT_EQ(Narrow(a, 14), "20261213011500");
  EXPECT_EQ(Narrow(b, 6), "abcdef");
}

// A server that never answers: the query gives up after ms_timeL.
TEST_F(AdMsTest, SilentServerEndsAfterLongTimeout) {
  MsGetMyConn()->ms_timeL = 200;
  ZOR_UC value[8] = {cU('?'), 0};
  int rc = MsAdGetProfileValue(cU("ZOR_RELEASE"), value, 8);
  EXPECT_TRUE(rc == MSENOMSG || rc == MSEWAKEUP) << rc;
  EXPECT_EQ(Narrow(value), "?");
}

TEST_F(AdMsTest, GroupRecordsInTwoPositionedReads) {
  ASSERT_EQ(ms_.Do("adgroups 580"), "OK");
  int seen = 0;
  for (int position : {0, 290}) {
    ASSERT_EQ(AdtlStartRq(), AD_O_K);
    AD_REC rq;
    AdInitRec(&rq);
    rq.opcode = AD_RZL_STRG;
    ASSERT_EQ(AdtlStrgBldRqReadallText2(reinterpret_cast<ADTL_STRG_RQ *>(rq.data), position, 290),
              AD_STRG_OK);
    AD_BLK_HEAD *block = nullptr;
    int len = 0;
    ASSERT_EQ(AdWriteRec(&rq, 2, &block, &len), AD_O_K);
    ms_.Start("adserve");
    ZOR_RAW key[8] = {0};
    ASSERT_EQ(MsSndAdmin(block, len, key), 0);
    ZOR_RAW *data = nullptr;
    int dlen = 0;
    ASSERT_EQ(MsReceive(&data, &dlen, key, nullptr, nullptr, 5000), 0);
    EXPECT_EQ(ms_.Result(), "ADMIN 290");
    // Goes in as 1 for the first record; AdReadRec updates it, and the loop runs on while it is 2.
    char state = 1;
    int here = 0;
    do {
      AD_REC *rec = nullptr;
      ASSERT_EQ(AdReadRec(reinterpret_cast<AD_BLK_HEAD *>(data), dlen, &state, &rec), AD_O_K);
      // In a do-while, continue still tests the state, so a skipped record cannot restart or stall
      // the loop; it is missing from the count of 290 instead.
      if (rec == nullptr || rec->opcode != AD_RZL_STRG || rec->errnum != 0) continue;
      const auto *a = reinterpret_cast<const ADTL_STRG_RQ *>(rec->data);
      ZOR_UC *name, *value;
      int nl, nt, vl, vt;
      ASSERT_EQ(AdtlStrgRspGetText(a, &name, &nl, &nt, &value, &vl, &vt), AD_STRG_OK);
      // Record 5 of the second read is 290 + 5 = 295: name "GRP295", version 1 + 295 % 4 = 4.
      int i = position + here;
      EXPECT_EQ(Narrow(name, static_cast<size_t>(nt)), "GRP" + std::to_string(i));
      EXPECT_EQ(Narrow(value, 9), "LG_EYECAT");
      // The group record's places in the store's form of the value.
      const auto *bytes = reinterpret_cast<const unsigned char *>(value);
      // The places count bytes, not characters, hence the byte pointer even where ZOR_UC is wider
      // than one byte.
      EXPECT_EQ(static_cast<int>(bytes[kAdtlGrpVersion]), 1 + i % 4);
      EXPECT_EQ(Narrow(reinterpret_cast<const ZOR_UC *>(bytes + kAdtlGrpRelease), 4), "753 ");
      ++here;
    } while (state == 2);
    EXPECT_EQ(here, 290);
    seen += here;
  }
  EXPECT_EQ(seen, 580);
}

TEST(AdBuilders, ProfileNameCutAt100) {
  std::string name(120, 'N');
  AD_BLK_HEAD *block = nullptr;
  int len = 0;
  ASSERT_EQ(MsAdProfile(&block, &len, Widen(name).c_str()), AD_O_K);
  ASSERT_EQ(len, 244);
  // A block of 244 bytes is a 36-byte header and two records of 104; the query is the second, at
  // 36 + 104 = 140.
  const auto *r = reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(block) + 140);
  EXPECT_EQ(r->opcode, AD_PROFILE);
  EXPECT_EQ(std::string(r->data, 100), std::string(100, 'N'));
  // r is not set again, so this and the next check rely on the builders reusing one block buffer.
  ASSERT_EQ(MsAdClientList(&block, &len), AD_O_K);
  EXPECT_EQ(std::string(r->data, 4), std::string("\x05\x00\x04\x01", 4));
  ASSERT_EQ(MsAdTimeInfo(&block, &len), AD_O_K);
  EXPECT_EQ(r->opcode, AD_TIMEINFO);
}

}  // namespace
