// The table store of the conversion cache on a block built by hand.
#include "krn/rscp/cache/rscpml.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/krn/rscp/rscp_block.h"
#include "tests/include/uctest.h"

namespace {

class Store : public ::testing::Test {
 protected:
  Store() : block_(200000, 4096) {
    block_->max_enhanced_uchar = 1200000;
    rscpsst__save_state_of_tabs();
  }
  // Every byte of the free gap is zero.
  bool GapIsZero() const {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(block_.get());
    for (uint32_t i = block_->end_t1; i < block_->first_t2; ++i)
      if (p[i] != 0) return false;
    return true;
  }
  TestBlock block_;
};

TEST_F(Store, TwoT3sShareOneBlock) {
  const uint32_t end = block_->end_t1;
  uint32_t t2off = rscpc2__create_t2();
  ASSERT_NE(t2off, 0u);
  EXPECT_EQ(rscpT2Size(), 37504u);
  uint16_t *t2 = rscpT2(t2off);
  ASSERT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 0x41, 0xC1, 0, 0), 0);
  EXPECT_EQ(block_->end_t1, end + 1032);
  EXPECT_EQ(t2[0], 0x8000 + end / 516);
  ASSERT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 0x80, 0x20, 0, 0), 0);
  EXPECT_EQ(block_->end_t1, end + 1032) << "the second T3 is the upper half";
  EXPECT_EQ(t2[1], 0x8000 + end / 516 + 1);
  EXPECT_EQ(block_->noof_t3, 2);
  EXPECT_EQ(rscpT3(t2[0] & 0x7FFF)[0x41], 0x01C10000u);
  // Mode 0 keeps what is there, mode 1 overwrites.
  EXPECT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 0x41, 0x42, 0, 0), 0);
  EXPECT_EQ(rscpT3(t2[0] & 0x7FFF)[0x41], 0x01C10000u);
  EXPECT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 0x41, 0x42, 1, 0), 0);
  EXPECT_EQ(rscpT3(t2[0] & 0x7FFF)[0x41], 0x01420000u);
}

TEST_F(Store, OutputCodesOfEveryLength) {
  uint16_t *t2 = rscpT2(rscpc2__create_t2());
  ASSERT_NE(t2, nullptr);
  const uint32_t t7 = block_->first_t7;
  EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 0x100, 2, 0x81, 0x40, 0, 0, 0, 0), 0);
  EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 0x101, 3, 1, 2, 3, 0, 0, 0), 0);
  EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 0x102, 4, 1, 2, 3, 4, 0, 0), 0);
  const uint32_t *t3 = rscpT3(t2[2] & 0x7FFF);
  EXPECT_EQ(t3[0], 0x02814000u);
  EXPECT_EQ(t3[1], 0x03010203u);
  EXPECT_EQ(t3[2], 0x04000000u + t7 - 4);
  const uint8_t *base = reinterpret_cast<const uint8_t *>(block_.get());
  EXPECT_EQ(memcmp(base + t7 - 4, "\1\2\3\4", 4), 0);
  const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(rscpeo6__enter_out_126code(t2, cU("T"), 0x103, 7, seven, 0, 0), 0);
  EXPECT_EQ(t3[3], (7u << 24) + t7 - 11);
  EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 0x104, 5, 0, 0, 0, 0, 0, 0), RSCPEINTERN);
  EXPECT_EQ(rscpeo6__enter_out_126code(t2, cU("T"), 0x104, 4, seven, 0, 0), RSCPEINTERN);
  EXPECT_EQ(rscpeo6__enter_out_126code(t2, cU("T"), 0x104, 127, seven, 0, 0), RSCPEINTERN);
  // A full cache07 area is reported, nothing written.
  uint8_t big[126] = {};
  int rc = 0;
  for (int i = 0; i < 40 && rc == 0; ++i)
    rc = rscpeo6__enter_out_126code(t2, cU("T"), 0x110 + i, 126, big, 0, 0);
  EXPECT_EQ(rc, RSCPETOOLONG);
  EXPECT_GE(block_->first_t7, block_->end_t2);
  // A code point beyond the T2 is refused.
  EXPECT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 1200128, 1, 0, 0), RSCPEINVAL);
}

TEST_F(Store, UniformRulesFoldIntoTheT2) {
  uint16_t *t2 = rscpT2(rscpc2__create_t2());
  for (uint32_t cp = 0x4E00; cp < 0x4E80; ++cp)
    ASSERT_EQ(rscpeor__enter_out_rule(t2, cU("T"), cp, 5, 3, 0, 0), 0) << cp;
  EXPECT_EQ(t2[0x4E00 >> 7], 0x4000 + (3 << 7) + 5);
  EXPECT_NE(block_->free_t3, 0u);
  EXPECT_EQ(block_->noof_t3, 0);
  // Entering into a block folded with attribute 3 conflicts.
  const uint32_t freed = block_->free_t3;
  EXPECT_EQ(rscpeor__enter_out_rule(t2, cU("T"), 0x4E05, 5, 3, 0, 0), RSCPEUNIQ);
  // The spare half block goes first, then the freed T3.
  ASSERT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 0x41, 0x41, 0, 0), 0);
  ASSERT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 0x81, 0x41, 0, 0), 0);
  EXPECT_EQ(t2[1] & 0x7FFFu, freed);
  // A rule folded with attribute 0 matches its id whatever the attribute.
  for (uint32_t cp = 0x4F00; cp < 0x4F80; ++cp)
    ASSERT_EQ(rscpeor__enter_out_rule(t2, cU("T"), cp, 6, 0, 0, 0), 0) << cp;
  EXPECT_EQ(t2[0x4F00 >> 7], 0x4000 + 6);
  EXPECT_EQ(rscpeor__enter_out_rule(t2, cU("T"), 0x4F05, 6, 9, 0, 0), 0);
  EXPECT_EQ(rscpeor__enter_out_rule(t2, cU("T"), 0x4F05, 7, 0, 0, 0), RSCPEUNIQ);
  block_->free_t3 = 0;
  // An attribute of 64 keeps the T3.
  for (uint32_t cp = 0x5000; cp < 0x5080; ++cp)
    ASSERT_EQ(rscpeor__enter_out_rule(t2, cU("T"), cp, 5, 64, 0, 0), 0);
  EXPECT_GE(t2[0x5000 >> 7], 0x8000);
  EXPECT_EQ(rscpeor__enter_out_rule(t2, cU("T"), 0x5000, 6, 64, 0, 0), RSCPEUNIQ);
}

TEST_F(Store, PrefixCharacterSitsAtTheEndSlotOfTheDeeperTable) {
  uint16_t root = rscpc1__create_t1();
  ASSERT_NE(root, 0);
  uint32_t *t = rscpT1(root);
  const uint8_t longer[2] = {0x81, 0x40}, shorter[1] = {0x81};
  ASSERT_EQ(rscpei6__enter_in_126code(t, cU("T"), 0x3000, 0, 2, longer, 0, -1), 0);
  ASSERT_EQ(rscpei6__enter_in_126code(t, cU("T"), 0x41, 0, 1, shorter, 0, -1), 0);
  ASSERT_EQ(rscpT1Kind(t[0x81]), RSCPCCT1E_KIND_NEXT);
  const uint32_t *deeper = rscpT1(t[0x81] & 0xFFFF);
  EXPECT_EQ(deeper[0x40], 0x20003000u);
  EXPECT_EQ(deeper[256], (1u << 24) + 0x20000041u);
  EXPECT_EQ(deeper[0x41], (1u << 24) + 0x20000041u);
  EXPECT_EQ(t[257], (1u << 24) + 0x20000041u);
  // The other order: the shorter code first is pushed down with its length.
  uint32_t *t2 = rscpT1(rscpc1__create_t1());
  ASSERT_EQ(rscpei6__enter_in_126code(t2, cU("T"), 0x41, 0, 1, shorter, 0, -1), 0);
  ASSERT_EQ(rscpei6__enter_in_126code(t2, cU("T"), 0x3000, 0, 2, longer, 0, -1), 0);
  const uint32_t *d2 = rscpT1(t2[0x81] & 0xFFFF);
  EXPECT_EQ(d2[256], (1u << 24) + 0x20000041u);
  EXPECT_EQ(d2[0x40], 0x20003000u);
  // A different character on the same code stays unless mode 1.
  ASSERT_EQ(rscpei6__enter_in_126code(t2, cU("T"), 0x3001, 0, 2, longer, 0, -1), 0);
  EXPECT_EQ(d2[0x40], 0x20003000u);
  ASSERT_EQ(rscpei6__enter_in_126code(t2, cU("T"), 0x3001, 0, 2, longer, 1, -1), 0);
  EXPECT_EQ(d2[0x40], 0x20003001u);
  EXPECT_EQ(rscpei6__enter_in_126code(t2, cU("T"), 0x3001, 0, 0, longer, 1, -1), RSCPEINTERN);
  EXPECT_EQ(rscpei6__enter_in_126code(t2, cU("T"), 0x3001, 0, 2, longer, 1, 12), RSCPEINTERN);
}

TEST_F(Store, RollBackRestoresTheStateAndZeroesTheGap) {
  const uint32_t end = block_->end_t1, first = block_->first_t2;
  rscpsst__save_state_of_tabs();
  uint32_t *t = rscpT1(rscpc1__create_t1());
  const uint8_t code[3] = {1, 2, 3};
  ASSERT_EQ(rscpei6__enter_in_126code(t, cU("T"), 0x41, 0, 3, code, 0, -1), 0);
  uint16_t *t2 = rscpT2(rscpc2__create_t2());
  ASSERT_EQ(rscpeo1__enter_out_1code(t2, cU("T"), 0x41, 1, 0, 0), 0);
  uint16_t n1 = 0, n2 = 0, n3 = 0;
  rscpat__ask_tabs(&n1, &n2, &n3);
  EXPECT_EQ(n1, 3);
  EXPECT_EQ(n2, 1);
  EXPECT_EQ(n3, 1);
  EXPECT_FALSE(GapIsZero() && block_->end_t1 == end);
  rscppt__pop_tabs(nullptr, nullptr);
  EXPECT_EQ(block_->end_t1, end);
  EXPECT_EQ(block_->first_t2, first);
  EXPECT_EQ(block_->noof_t1, 0);
  EXPECT_EQ(block_->noof_t2, 0);
  EXPECT_EQ(block_->noof_t3, 0);
  EXPECT_EQ(block_->frag_t3, 0u);
  EXPECT_TRUE(GapIsZero());
  // A failing allocation rolls back by itself and leaves the flag.
  int made = 0;
  while (rscpc1__create_t1() != 0) ++made;
  EXPECT_GT(made, 100);
  EXPECT_EQ(block_->overflow, 1);
  EXPECT_EQ(block_->end_t1, end);
  EXPECT_TRUE(GapIsZero());
}

TEST_F(Store, CopyOnWriteRedirectsOnlyFlaggedHolders) {
  uint16_t root = rscpc1__create_t1();
  uint32_t *t = rscpT1(root);
  const uint8_t code[2] = {0x81, 0x40};
  ASSERT_EQ(rscpei6__enter_in_126code(t, cU("T"), 0x3000, 0, 2, code, 0, -1), 0);
  const uint16_t shared = t[0x81] & 0xFFFF;
  // A copied root gets its own copy of the deeper table on write.
  const uint16_t copy = rscpd1__duplicate_t1(root);
  rscpsct1__start_copying_of_t1_tables(4096);
  ASSERT_EQ(rscpCopyingLength(), 4096);
  rscpct1__copied_t1_table(copy);
  uint32_t *c = rscpT1(copy);
  ASSERT_EQ(rscpei6__enter_in_126code(c, cU("T"), 0x3001, 1, 2, code, 1, -1), 0);
  EXPECT_NE(c[0x81] & 0xFFFF, shared);
  EXPECT_EQ(rscpT1(shared)[0x40], 0x20003000u) << "the shared table is untouched";
  EXPECT_EQ(rscpT1(c[0x81] & 0xFFFF)[0x40], 0x20003001u);
  rscpfct1__finish_copying_of_t1_tables(4096);
  EXPECT_EQ(rscpCopyingLength(), 0);
}

TEST_F(Store, ALoopInTheTreeIsReportedNotFollowed) {
  uint16_t root = rscpc1__create_t1();
  uint32_t *t = rscpT1(root);
  // Slot 0x81 points back at its own table.
  t[0x81] = RSCPCCT1E_NEXT + root;
  int count = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fillCharInAllEmptySlots(&t[0x81], 0x20000041, 1, 0, &count), RSCPETOOLONG);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("): fillCharInAllEmptySlots falls into a T1-loop. Abort.\n\n'"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.compare(0, 7, "rscpml("), 0) << err;
  EXPECT_EQ(block_->overflow, 2);
  // A longer loop through two tables as well.
  block_->overflow = 0;
  uint16_t other = rscpc1__create_t1();
  t[0x81] = RSCPCCT1E_NEXT + other;
  rscpT1(other)[0x40] = RSCPCCT1E_NEXT + root;
  EXPECT_EQ(fillCharInAllEmptySlots(&t[0x81], 0x20000041, 1, 0, &count), RSCPETOOLONG);
  EXPECT_EQ(block_->overflow, 2);
}

TEST_F(Store, InputRules) {
  uint32_t *t = rscpT1(rscpc1__create_t1());
  const uint8_t seq[2] = {0x90, 0x30};
  // Kept: the rule covers every sequence that begins with 0x90.
  ASSERT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 7, 3, 2, seq, 0, 1, -1), 0);
  EXPECT_EQ(t[0x90], 0x60000000u + (2u << 24) + (3u << 13) + 7);
  // A different rule in mode 1 splits the old one where both are longer.
  ASSERT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 8, 1, 2, seq, 1, 1, -1), 0);
  ASSERT_EQ(rscpT1Kind(t[0x90]), RSCPCCT1E_KIND_NEXT);
  const uint32_t *d = rscpT1(t[0x90] & 0xFFFF);
  EXPECT_EQ(d[0x30], 0x60000000u + (2u << 24) + (1u << 13) + 8);
  EXPECT_EQ(d[0x31], 0x60000000u + (2u << 24) + (3u << 13) + 7);
  // A longer rule splits the old one level by level down to where the old
  // rule's character ends, and no higher: the other sequences on the way
  // stay the old rule's.
  const uint8_t icon[12] = {0, 0, 0xF8, 0xFD, 0, 0, 0, 0x30, 0, 0, 0, 0x31};
  const uint32_t u4 = 0x60000000u + (4u << 24) + 11;
  t[0x00] = u4;
  ASSERT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 56, 0, 12, icon, 1, 1, -1), 0);
  const uint32_t *l = t;
  for (int depth = 0; depth < 3; ++depth) {
    ASSERT_EQ(rscpT1Kind(l[icon[depth]]), RSCPCCT1E_KIND_NEXT) << depth;
    EXPECT_EQ(l[icon[depth] ^ 1], depth == 0 ? 0u : u4) << depth;
    l = rscpT1(l[icon[depth]] & 0xFFFF);
  }
  EXPECT_EQ(l[0xFD], 0x60000000u + (12u << 24) + 56);
  EXPECT_EQ(l[0xFC], u4);
  EXPECT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 8, 64, 2, seq, 1, 1, -1), RSCPEINTERN);
  EXPECT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 8, 1, 0, seq, 1, 1, -1), RSCPEINVAL);
  // Without keep the levels are created down to the last byte.
  const uint8_t three[3] = {0xA0, 0xA1, 0xA2};
  ASSERT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 9, 0, 3, three, 0, 0, -1), 0);
  const uint32_t *l1 = rscpT1(t[0xA0] & 0xFFFF);
  const uint32_t *l2 = rscpT1(l1[0xA1] & 0xFFFF);
  EXPECT_EQ(l2[0xA2], 0x60000000u + (3u << 24) + 9);
}

// The length bits of a T1 entry hold 1 to 31. A longer rule or a longer
// code that another code continues would carry its length into the entry's
// kind (a rule of 33 bytes became a shortcut entry, the fill of a 32-byte
// code a pointer): both are refused; 31 is the longest kept.
TEST_F(Store, LengthsBeyondTheLengthBitsAreRefused) {
  uint8_t code[126];
  for (int i = 0; i < 126; ++i) code[i] = static_cast<uint8_t>(0x40 + i % 64);
  for (int len : {32, 33, 126}) {
    uint32_t *t = rscpT1(rscpc1__create_t1());
    EXPECT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 7, 3, len, code, 0, 1, -1), RSCPEINVAL) << len;
    EXPECT_EQ(t[code[0]], 0u) << len;
    EXPECT_EQ(rscpei6__enter_in_126code(t, cU("T"), 0x3000, 0, len, code, 0, -1), RSCPEINTERN)
        << len;
    EXPECT_EQ(t[code[0]], 0u) << len;
  }
  uint32_t *t = rscpT1(rscpc1__create_t1());
  ASSERT_EQ(rscpeir__enter_in_rule(t, cU("T"), 0, 7, 3, 31, code, 0, 1, -1), 0);
  EXPECT_EQ(t[code[0]], 0x60000000u + (31u << 24) + (3u << 13) + 7);
  // A 30-byte code continued by a 31-byte one: the fill below and slot 257
  // stay characters that carry the length 30.
  t = rscpT1(rscpc1__create_t1());
  ASSERT_EQ(rscpei6__enter_in_126code(t, cU("T"), 0x3001, 0, 31, code, 0, -1), 0);
  ASSERT_EQ(rscpei6__enter_in_126code(t, cU("T"), 0x3000, 0, 30, code, 0, -1), 0);
  const uint32_t *l = t;
  for (int depth = 0; depth < 29; ++depth) l = rscpT1(l[code[depth]] & 0xFFFF);
  EXPECT_EQ(l[257], (30u << 24) + 0x20003000u);
  const uint32_t *last = rscpT1(l[code[29]] & 0xFFFF);
  EXPECT_EQ(last[code[30]], 0x20003001u);
  EXPECT_EQ(last[256], (30u << 24) + 0x20003000u);
  EXPECT_EQ(rscpT1Kind(last[code[30] ^ 1]), RSCPCCT1E_KIND_CHAR);
}

}  // namespace
