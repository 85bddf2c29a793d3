// The number text fields, the block writer with its self-identification
// record and room limit, and the reader's checks and walk.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "tests/include/uctest.h"

namespace {

// The field starts as question marks, so a position the call leaves unwritten shows up in the
// comparison.
std::string NumField(int value, int width, int *rc) {
  std::string f(static_cast<size_t>(width), '?');
  *rc = AdNumToUtf8(value, f.data(), width);
  return f;
}

// Numbers stand right-aligned behind blanks. One that does not fit gives -1 and a "*" followed by
// its last width - 1 digits: 1234 in 3 columns becomes "*34", and -123 becomes "*23" without its
// sign. INT_MIN would fill 11 columns exactly but is refused with blanks after the "*"; it has no
// positive int counterpart.
TEST(AdNum, WriteFieldsTable) {
  struct Case {
    int value;
    int width;
    const char *text;
    int rc;
  } cases[] = {
      {7, 3, "  7", 0},
      {-7, 3, " -7", 0},
      {1234, 3, "*34", -1},
      {-123, 3, "*23", -1},
      {0, 1, "0", 0},
      {104, 11, "        104", 0},
      {INT_MIN, 11, "*          ", -1},
      {INT_MAX, 10, "2147483647", 0},
      {-99, 3, "-99", 0},
  };
  for (const Case &c : cases) {
    int rc = 0;
    EXPECT_EQ(NumField(c.value, c.width, &rc), c.text) << c.value;
    EXPECT_EQ(rc, c.rc) << c.value;
    // The system-character form gives the same.
    UcString u(static_cast<size_t>(c.width), cU('?'));
    EXPECT_EQ(AdNumToStr(c.value, u.data(), c.width), c.rc);
    EXPECT_EQ(Narrow(u), c.text);
  }
}

// Reading skips leading blanks, takes an optional minus directly before the digits and stops at
// the first other character, so "12ab" is 12. Without a digit the result is -1, which a caller
// cannot tell from a stored -1. A plus sign is not accepted. Large numbers wrap: 4294967297 is
// 2^32 + 1 and reads as 1.
TEST(AdNum, ReadFieldsTable) {
  struct Case {
    const char *text;
    int width;
    int value;
  } cases[] = {
      {"  -12", 5, -12}, {"12ab", 4, 12}, {" - 5", 4, -1},  {"    ", 4, -1},
      {"7", 0, -1},      {"  -", 3, -1},  {"-", 1, -1},     {"4294967297", 10, 1},
      {" 42x9", 5, 42},  {"+5", 2, -1},   {"00012", 5, 12},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AdUtf8ToNum(c.text, c.width), c.value) << c.text;
    UcString u = Widen(c.text);
    EXPECT_EQ(AdStrToNum(u.c_str(), c.width), c.value) << c.text;
  }
}

// Differential against the plain decimal form: every value that fits reads
// back, every one that does not carries the "*".
TEST(AdNum, RoundTripAgainstDecimal) {
  for (int width = 1; width <= 11; ++width) {
    for (long long v :
         {0LL, 1LL, -1LL, 9LL, -9LL, 10LL, 99999LL, -99999LL, 2147483647LL, -2147483647LL}) {
      std::string dec = std::to_string(v);
      int rc = 0;
      std::string f = NumField(static_cast<int>(v), width, &rc);
      // The length of the decimal text, sign included, decides whether the value fits. INT_MIN is
      // not in the list, because it is refused even where its text would fit.
      if (static_cast<int>(dec.size()) <= width) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(f, std::string(static_cast<size_t>(width) - dec.size(), ' ') + dec);
        EXPECT_EQ(AdUtf8ToNum(f.data(), width), v);
      } else {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(f[0], '*');
        // For 99999 in 3 columns this starts at 5 - 3 + 1 = 3 and leaves "99". With width 1 it
        // starts at the end of the text and gives an empty string, as only the "*" is written.
        EXPECT_EQ(f.substr(1), dec.substr(dec.size() - static_cast<size_t>(width) + 1));
      }
    }
  }
}

AD_REC Rec(unsigned char opcode) {
  AD_REC r;
  AdInitRec(&r);
  r.opcode = opcode;
  return r;
}

// The header takes 36 bytes and a record 104, so record 1 begins at 140. Nothing checks i; it must
// be below the block's record count.
const AD_REC_EXT *RecAt(const AD_BLK_HEAD *b, int i) {
  return reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(b) + AD_HEAD_SIZE +
                                              AD_REC_SIZE * i);
}

TEST(AdWrite, BlockBegunWithTimeInfoHasSelfIdentFirst) {
  AD_BLK_HEAD *b = nullptr;
  int len = 0;
  AD_REC r = Rec(AD_TIMEINFO);
  // The second argument 1 begins a new block and 2 appends to the current one. The writer hands
  // out the block and its whole length through the last two arguments.
  ASSERT_EQ(AdWriteRec(&r, 1, &b, &len), AD_O_K);
  // 36 + 2 * 104: one record was passed in, and the writer put a self-identification before it.
  EXPECT_EQ(len, 244);
  // Twelve bytes: the eleven letters and their terminating zero.
  EXPECT_EQ(std::memcmp(b->eyecatcher, "AD-EYECATCH", 12), 0);
  EXPECT_EQ(b->version, 1);
  EXPECT_EQ(b->type, AD_REQUEST);
  // The number fields have no terminating zero, so their width of 11 must be given.
  EXPECT_EQ(std::string(b->rec_size, 11), "        104");
  EXPECT_EQ(std::string(b->rec_count, 11), "          2");
  EXPECT_EQ(RecAt(b, 0)->opcode, AD_SELFIDENT);
  EXPECT_EQ(RecAt(b, 0)->data[75], 0);
  EXPECT_EQ(std::string(RecAt(b, 0)->data + 76, 24), std::string(24, ' '));
  EXPECT_EQ(RecAt(b, 1)->opcode, AD_TIMEINFO);
  EXPECT_EQ(std::string(RecAt(b, 1)->data, 100), std::string(100, ' '));
}

TEST(AdWrite, StorageAndNullStarts) {
  AD_BLK_HEAD *b = nullptr;
  int len = 0;
  AD_REC r = Rec(AD_RZL_STRG);
  ASSERT_EQ(AdWriteRec(&r, 1, &b, &len), AD_O_K);
  // A block begun with a storage record gets no self-identification, so its length is 36 + 104.
  EXPECT_EQ(len, 140);
  ASSERT_EQ(AdWriteRec(&r, 2, &b, &len), AD_O_K);
  EXPECT_EQ(len, 244);
  EXPECT_EQ(std::string(b->rec_count, 11), "          2");

  // A null start leaves the outputs alone; the next record is the first.
  AD_BLK_HEAD *kept = reinterpret_cast<AD_BLK_HEAD *>(0x1);
  int kept_len = 77;
  ASSERT_EQ(AdWriteRec(nullptr, 1, &kept, &kept_len), AD_O_K);
  EXPECT_EQ(kept, reinterpret_cast<AD_BLK_HEAD *>(0x1));
  EXPECT_EQ(kept_len, 77);
  AD_REC p = Rec(AD_PROFILE);
  // Although it asks to append, this record is the first after the null start: the length is 140
  // and no self-identification precedes it.
  ASSERT_EQ(AdWriteRec(&p, 2, &b, &len), AD_O_K);
  EXPECT_EQ(len, 140);
  EXPECT_EQ(RecAt(b, 0)->opcode, AD_PROFILE);
}

TEST(AdWrite, RoomEndsAfter295Records) {
  AD_BLK_HEAD *b = nullptr;
  int len = 0;
  AD_REC r = Rec(AD_PROFILE);
  ASSERT_EQ(AdWriteRec(&r, 1, &b, &len), AD_O_K);  // self-ident + 1
  // The first call made two records and this loop adds 293, which gives 295.
  for (int i = 2; i < 295; ++i) ASSERT_EQ(AdWriteRec(&r, 2, &b, &len), AD_O_K) << i;
  EXPECT_EQ(len, 36 + 295 * 104);
  AD_BLK_HEAD *b2 = nullptr;
  int len2 = -5;
  // Fresh variables show that a refused record sets neither output. The block handed out before
  // keeps its count of 295.
  EXPECT_EQ(AdWriteRec(&r, 2, &b2, &len2), ADEBLKTOOLARGE);
  EXPECT_EQ(b2, nullptr);
  EXPECT_EQ(len2, -5);
  EXPECT_EQ(AdUtf8ToNum(b->rec_count, 11), 295);
}

// A reply block built by hand: header, then records.
std::vector<char> Block(const std::vector<unsigned char> &opcodes, const char *count = nullptr,
                        unsigned char version = 1) {
  // Blanks everywhere is the resting state of the text fields. The one-byte fields are set below,
  // as a blank would read there as 32.
  std::vector<char> v(AD_HEAD_SIZE + AD_REC_SIZE * opcodes.size(), ' ');
  auto *h = reinterpret_cast<AD_BLK_HEAD *>(v.data());
  std::memcpy(h->eyecatcher, "AD-EYECATCH", 12);
  h->version = version;
  h->type = AD_REPLY;
  AdNumToUtf8(104, h->rec_size, 11);
  // A given count is copied as it stands, so it can contradict the real number of records. It must
  // have at least 11 characters.
  if (count != nullptr)
    std::memcpy(h->rec_count, count, 11);
  else
    AdNumToUtf8(static_cast<int>(opcodes.size()), h->rec_count, 11);
  for (size_t i = 0; i < opcodes.size(); ++i) {
    auto *r = reinterpret_cast<AD_REC_EXT *>(v.data() + AD_HEAD_SIZE + AD_REC_SIZE * i);
    r->opcode = opcodes[i];
    r->serial = static_cast<unsigned char>(i);
    r->executed = 1;
    r->errnum = 0;
  }
  return v;
}

TEST(AdRead, SkipsLeadingSelfIdentAndWalks) {
  auto v = Block({AD_SELFIDENT, AD_PROFILE, AD_TIMEINFO});
  auto *b = reinterpret_cast<const AD_BLK_HEAD *>(v.data());
  // The state steers the walk: 1 starts at the head, 2 means that more records follow, 3 that the
  // end is reached.
  char state = 1;
  // Set to null before every call, because at the end the reader returns AD_O_K and leaves the
  // pointer untouched. A null pointer afterwards is the sign that no record came.
  AD_REC *rec = nullptr;
  ASSERT_EQ(AdReadRec(b, static_cast<int>(v.size()), &state, &rec), AD_O_K);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->opcode, AD_PROFILE);
  EXPECT_EQ(state, 2);
  rec = nullptr;
  ASSERT_EQ(AdReadRec(b, static_cast<int>(v.size()), &state, &rec), AD_O_K);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->opcode, AD_TIMEINFO);
  EXPECT_EQ(state, 3);
  rec = nullptr;
  ASSERT_EQ(AdReadRec(b, static_cast<int>(v.size()), &state, &rec), AD_O_K);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(state, 3);
}

// A block with nothing but a self-identification is valid and ends at once without a record. In
// second place the same record is handed out like others, since only a leading one is skipped.
TEST(AdRead, OnlySelfIdentAndSecondPlaceSelfIdent) {
  auto only = Block({AD_SELFIDENT});
  char state = 1;
  AD_REC *rec = nullptr;
  ASSERT_EQ(AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(only.data()),
                      static_cast<int>(only.size()), &state, &rec),
            AD_O_K);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(rec, nullptr);

  auto second = Block({AD_PROFILE, AD_SELFIDENT}, nullptr, 0);  // version 0 passes
  state = 1;
  std::vector<int> seen;
  // The body must run once before the state says anything. The last record arrives together with
  // state 3, so it is taken before the condition ends the loop.
  do {
    rec = nullptr;
    ASSERT_EQ(AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(second.data()),
                        static_cast<int>(second.size()), &state, &rec),
              AD_O_K);
    if (rec != nullptr) seen.push_back(rec->opcode);
  } while (state == 2);
  EXPECT_EQ(seen, (std::vector<int>{AD_PROFILE, AD_SELFIDENT}));
}

// Each block breaks one rule of the header. A count of 3, for example, needs 36 + 3 * 104 = 348
// bytes where 244 are given, and a length of 20 does not even cover the header. A refusal leaves
// state and record as they were.
TEST(AdRead, HeaderChecksRefuseAndKeepState) {
  auto good = Block({AD_PROFILE, AD_PROFILE});
  struct Case {
    const char *what;
    std::vector<char> v;
    int len;
  } cases[] = {
      {"count 3 for 244 bytes", Block({AD_SELFIDENT, AD_PROFILE}, "          3"), 244},
      {"eyecatcher", good, 0},
      {"version 2", Block({AD_PROFILE}, nullptr, 2), 140},
      {"record size", good, 0},
      {"negative count", Block({}, "         -1"), 36},
      // 104 * 536870913 wraps to 104 in 32 bits.
      {"count that wraps", Block({AD_PROFILE}, "  536870913"), 140},
      {"short length", good, 20},
  };
  // Indexes 1 and 3 are the rows "eyecatcher" and "record size"; a row inserted above them shifts
  // these numbers. Their lengths of 0 are placeholders until the true length is set here.
  cases[1].v[3] = 'x';
  cases[1].len = static_cast<int>(good.size());
  AdNumToUtf8(100, reinterpret_cast<AD_BLK_HEAD *>(cases[3].v.data())->rec_size, 11);
  cases[3].len = static_cast<int>(good.size());
  for (auto &c : cases) {
    char state = 1;
    AD_REC *rec = nullptr;
    EXPECT_EQ(AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(c.v.data()), c.len, &state, &rec),
              ADEHEAD_DESTROYED)
        << c.what;
    EXPECT_EQ(state, 1) << c.what;
    EXPECT_EQ(rec, nullptr) << c.what;
  }
}

// The reader's record starts blank before each conversion: a short layout
// (time information, 42 bytes) after a full one shows nothing of it.
TEST(AdRead, RecordCarriesNothingOfThePreviousOne) {
  auto v = Block({AD_PROFILE, AD_TIMEINFO});
  auto *r0 = reinterpret_cast<AD_REC_EXT *>(v.data() + AD_HEAD_SIZE);
  // Fills the full layout with a visible letter, so that any remainder in the shorter record after
  // it would show.
  std::memset(r0->data, 'P', 100);
  char state = 1;
  AD_REC *rec = nullptr;
  ASSERT_EQ(AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(v.data()), static_cast<int>(v.size()),
                      &state, &rec),
            AD_O_K);
  EXPECT_EQ(Narrow(rec->data, 100), std::string(100, 'P'));
  ASSERT_EQ(AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(v.data()), static_cast<int>(v.size()),
                      &state, &rec),
            AD_O_K);
  // Both calls use the reader's one record, so a caller that needs the first one must copy it
  // before reading on.
  EXPECT_EQ(Narrow(rec->data, 100), std::string(100, ' '));
}

TEST(AdText, ErrorNamesAndSizes) {
  ZOR_UC buf[21];
  EXPECT_EQ(Narrow(AdErrorText(ADEHEAD_DESTROYED, buf)), "ADEHEAD_DESTROYED");
  EXPECT_EQ(Narrow(buf), "ADEHEAD_DESTROYED");
  // A code without a name is written as its number. The caller's buffer is returned, so the result
  // lives only as long as that buffer.
  EXPECT_EQ(AdErrorText(7, buf), buf);
  EXPECT_EQ(Narrow(buf), "7");
  EXPECT_EQ(Narrow(AdErrorText(AD_O_K, buf)), "ZOR_O_K");
  int recs = 0, bytes = 0;
  AdSizeInfo(&recs, &bytes);
  // 36 + 297 * 104 = 30924. The writer stops at 295 records, two fewer than this figure.
  EXPECT_EQ(recs, 297);
  EXPECT_EQ(bytes, 30924);
}

}  // namespace
