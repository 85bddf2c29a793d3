// What the admin layer writes to the trace: the block dump, the reader's
// error line with both lengths, and flow lines under the AD trace level.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "krn/ad/adint.h"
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

// Each failed header check writes its own line, named by the reader or the
// executor that found it.
TEST(AdTrc, HeaderCheckLinesOfReaderAndExecutor) {
  struct Case {
    int field;  // what is spoilt: 0 eyecatcher, 1 version, 2 record size, 3 count
    const char *line;
  } cases[] = {{0, "header destroyed"},
               {1, "2 wrong version (1 expected)"},
               {2, "105 wrong recsize (104 expected)"},
               {3, "len 244, header 312"}};
  for (const Case &c : cases) {
    auto v = Reply(c.field == 3 ? 3 : 2, 2);
    auto *h = reinterpret_cast<AD_BLK_HEAD *>(v.data());
    if (c.field == 0) h->eyecatcher[2] = '_';
    if (c.field == 1) h->version = 2;
    if (c.field == 2) AdNumToUtf8(105, h->rec_size, 11);
    const std::string want_rd = std::string("AdReadRec: ") + c.line;
    const std::string want_ex =
        std::string("AdIExecBlkConv: ") + (c.field == 3 ? "received " : "") + c.line;
    std::string text = Traced(1, [&] {
      char state = 1;
      AD_REC *rec = nullptr;
      EXPECT_EQ(AdReadRec(h, 244, &state, &rec), ADEHEAD_DESTROYED);
      AD_BLK_HEAD *reply = nullptr;
      int len = 0;
      EXPECT_EQ(AdExecBlk(h, 244, &reply, &len), ADEHEAD_DESTROYED);
    });
    EXPECT_NE(text.find("*** ERROR => " + want_rd), std::string::npos) << text;
    EXPECT_NE(text.find("*** ERROR => " + want_ex), std::string::npos) << text;
  }
}

// A profile value of "ad/TRACE" is read as atoi reads it.
TEST(AdTrc, TraceParameterReadsAsAtoi) {
  const struct {
    const ZOR_UC *text;
    int level;
  } cases[] = {{cU("2"), 2},  {cU("+3"), 3}, {cU("\t 4"), 4}, {cU(" -1"), -1},
               {cU("5x"), 5}, {cU("x5"), 0}, {cU("+-1"), 0},  {cU(""), 0}};
  for (const auto &c : cases) EXPECT_EQ(AdParseTrcLevel(c.text), c.level) << Narrow(c.text);
}

// The default pairs are registered in the order of their list, so their
// flow lines come in that order; the pass-through pairs follow.
TEST(AdTrc, DefaultPairsRegisterInListOrder) {
  std::string text = Traced(2, [] { AdRegisterDefaultCvtFunctions(); });
  std::vector<int> seen;
  const std::string mark = "AdRegisterCvtFunctions( ";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    seen.push_back(std::atoi(text.c_str() + at + mark.size()));
  const std::vector<int> want = {0,  17, 1,  2,  3,  4,  5,  16, 6,  7,  8,  9,  13, 18, 21,
                                 22, 23, 25, 26, 27, 28, 29, 31, 41, 43, 46, 67, 48, 60, 61,
                                 62, 63, 68, 69, 74, 76, 77, 14, 15, 19, 32, 33, 40, 42, 44,
                                 45, 47, 49, 50, 51, 52, 53, 64, 65, 66, 71, 75, 78, 79};
  EXPECT_EQ(seen, want) << text;
  EXPECT_NE(text.find("AdRegisterCvtFunctions( 21(AD_RZL_STRG), "), std::string::npos) << text;
}

#if ZOR_UC_WIDTH == 16
// An EM-ADM text that does not fit its field on the wire is reported by a
// plain line from trace level 1, not as an error line, and the record still
// goes out.
TEST(AdTrc, EmAdmFieldThatDoesNotFitIsAPlainLine) {
  AD_REC in;
  AdInitRec(&in);
  in.opcode = AD_EM;
  in.data[2] = cU('2');
  for (int i = 23; i < 39; ++i) in.data[i] = 0xE9;  // two bytes each in UTF-8
  AD_REC_EXT ex;
  AdInitRecExt(&ex);
  std::string text = Traced(1, [&] { AdCvtRecEmAdmToExt(in.data, ex.data); });
  EXPECT_NE(text.find("EmAdmCvtToExt: failed to convert Info (32)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("*** ERROR =>"), std::string::npos) << text;
  EXPECT_EQ(std::memcmp(ex.data, "  2", 3), 0);
  EXPECT_EQ(Traced(0, [&] { AdCvtRecEmAdmToExt(in.data, ex.data); }), "");
}
#endif

}  // namespace
