// What the admin layer writes to the trace: the block dump, the reader's
// error line with both lengths, and flow lines under the AD trace level.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "krn/dptrc/dptrc.h"
#include "tests/include/uctest.h"
#include "tests/krn/ad/ad_testutil.h"

namespace {

using adtest::Traced;

std::vector<char> Reply(int count_field, int records) {
  std::vector<char> v(AD_HEAD_SIZE + AD_REC_SIZE * records, ' ');
  auto *h = reinterpret_cast<AD_BLK_HEAD *>(v.data());
  std::memcpy(h->eyecatcher, "AD-EYECATCH", 12);
  h->version = 1;
  h->type = AD_REPLY;
  AdNumToUtf8(104, h->rec_size, 11);
  AdNumToUtf8(count_field, h->rec_count, 11);
  for (int i = 0; i < records; ++i) {
    auto *r = reinterpret_cast<AD_REC_EXT *>(v.data() + AD_HEAD_SIZE + AD_REC_SIZE * i);
    r->opcode = static_cast<unsigned char>(i == 0 ? AD_SELFIDENT : AD_PROFILE);
    r->serial = 0;
    r->executed = 1;
    r->errnum = static_cast<unsigned char>(i);
  }
  return v;
}

TEST(AdTrc, BlockDumpAndReaderError) {
  auto v = Reply(3, 3);
  std::string text = Traced(2, [&] {
    AdTraceBlk(reinterpret_cast<const AD_BLK_HEAD *>(v.data()), static_cast<int>(v.size()));
  });
  EXPECT_NE(text.find("eyec AD-EYECATCH   vers 1   type AD_REPLY     rec_size 104   rec_no 3"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("R# Op S# Ex Er  |  Data"), std::string::npos);
  EXPECT_NE(text.find(" 2  1  0  1  2  |  "), std::string::npos) << text;

  // A count the bytes do not hold is not dumped past them.
  auto lying = Reply(200, 2);
  text = Traced(3, [&] {
    AdTraceBlk(reinterpret_cast<const AD_BLK_HEAD *>(lying.data()), static_cast<int>(lying.size()));
  });
  EXPECT_NE(text.find(" 1  1  0  1  1  |  "), std::string::npos) << text;
  EXPECT_EQ(text.find(" 2  "), std::string::npos) << text;

  auto wrong = Reply(3, 2);
  text = Traced(1, [&] {
    char state = 1;
    AD_REC *rec = nullptr;
    EXPECT_EQ(AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(wrong.data()), 244, &state, &rec),
              ADEHEAD_DESTROYED);
  });
  EXPECT_NE(text.find("*** ERROR => AdReadRec: len 244, header 312"), std::string::npos) << text;
}

TEST(AdTrc, FlowLinesFollowTheAdLevel) {
  AD_REC r;
  AdInitRec(&r);
  r.opcode = AD_PROFILE;
  AD_REC_EXT e;
  AdSetTrcLevel(0);
  std::string quiet = Traced(1, [&] { AdCvtRecToExt(&r, &e); });
  EXPECT_EQ(quiet.find("AdCvtRecToExt"), std::string::npos) << quiet;
  AdSetTrcLevel(2);
  std::string flow = Traced(1, [&] { AdCvtRecToExt(&r, &e); });
  AdSetTrcLevel(0);
  EXPECT_NE(flow.find("AdCvtRecToExt: opcode 1 (AD_PROFILE), ser 0, ex 0, errno 0"),
            std::string::npos)
      << flow;
  EXPECT_EQ(flow.find("AdCallRegisteredCvtToExt"), std::string::npos) << flow;
  std::string detail = Traced(3, [&] { AdCvtRecToExt(&r, &e); });
  EXPECT_NE(detail.find("AdCallRegisteredCvtToExt: opcode 1 exit rc=ZOR_O_K"), std::string::npos)
      << detail;
}

}  // namespace
