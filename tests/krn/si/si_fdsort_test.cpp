// The sorted socket sets of the Windows select masks against std::set: random
// insert/remove/test sequences up to the full 32768 handles, the refusal of a
// full mask, and the order after a system call compacted a mask its own way.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "krn/si/sifdsort.h"

namespace {

// A mask of the Windows layout with room for N handles.
template <uint32_t N>
struct Mask {
  uint32_t count = 0;
  uint32_t pad = 0;
  uint64_t h[N];
};

template <uint32_t N>
void ExpectSame(const Mask<N> &m, const std::set<uint64_t> &ref) {
  ASSERT_EQ(m.count, ref.size());
  uint32_t i = 0;
  for (uint64_t v : ref) ASSERT_EQ(m.h[i++], v) << "position " << i - 1;
}

// Random sequences over a handle range that is a little larger than the mask,
// so that full-mask refusals, duplicates and misses all occur.
TEST(SiFdSort, RandomSequencesAgreeWithStdSet) {
  struct Case {
    uint32_t capacity;
    uint64_t range;
    int steps;
  };
  const Case cases[] = {{1, 4, 200}, {2, 6, 500}, {64, 100, 20000}, {32768, 40000, 200000}};
  static Mask<32768> m;
  std::mt19937_64 rng(64);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    m.count = 0;
    std::set<uint64_t> ref;
    for (int s = 0; s < c.steps; s++) {
      uint64_t h = rng() % c.range * 4;  // socket handles are multiples of 4
      switch (rng() % 3) {
        case 0: {
          int rc = si_sorted::Insert(m.count, m.h, c.capacity, h);
          bool present = ref.count(h) != 0;
          if (!present && ref.size() >= c.capacity) {
            ASSERT_EQ(rc, -1);
          } else {
            ASSERT_EQ(rc, 0);
            ref.insert(h);
          }
          break;
        }
        case 1: ASSERT_EQ(si_sorted::Remove(m.count, m.h, h), ref.erase(h) == 1); break;
        default: ASSERT_EQ(si_sorted::Contains(m.count, m.h, h), ref.count(h) == 1); break;
      }
    }
    ExpectSame(m, ref);
  }
}

TEST(SiFdSort, FullMaskRefusesAndStaysUnchanged) {
  static Mask<32768> m;
  m.count = 0;
  // Descending fill: every insert lands at the front.
  for (uint64_t h = 32768; h >= 1; h--)
    ASSERT_EQ(si_sorted::Insert(m.count, m.h, 32768u, h * 4), 0);
  ASSERT_EQ(m.count, 32768u);
  EXPECT_EQ(si_sorted::Insert(m.count, m.h, 32768u, uint64_t{2}), -1);
  EXPECT_EQ(si_sorted::Insert(m.count, m.h, 32768u, uint64_t{1} << 40), -1);
  EXPECT_EQ(si_sorted::Insert(m.count, m.h, 32768u, uint64_t{400}), 0)
      << "a member is no new entry";
  EXPECT_EQ(m.count, 32768u);
  for (uint32_t i = 0; i < m.count; i++) ASSERT_EQ(m.h[i], (i + 1) * uint64_t{4});

  Mask<32> small;
  for (uint64_t h = 0; h < 32; h++) ASSERT_EQ(si_sorted::Insert(small.count, small.h, 32u, h), 0);
  EXPECT_EQ(si_sorted::Insert(small.count, small.h, 32u, uint64_t{99}), -1) << "the 33rd socket";
  EXPECT_EQ(small.count, 32u);
  EXPECT_FALSE(si_sorted::Contains(small.count, small.h, uint64_t{99}));
}

TEST(SiFdSort, EdgesOfTheRange) {
  Mask<8> m;
  EXPECT_FALSE(si_sorted::Contains(m.count, m.h, uint64_t{5}));
  EXPECT_FALSE(si_sorted::Remove(m.count, m.h, uint64_t{5}));
  for (uint64_t h : {uint64_t{40}, uint64_t{8}, uint64_t{24}})
    si_sorted::Insert(m.count, m.h, 8u, h);
  EXPECT_FALSE(si_sorted::Contains(m.count, m.h, uint64_t{4})) << "below the first";
  EXPECT_FALSE(si_sorted::Contains(m.count, m.h, uint64_t{44})) << "above the last";
  EXPECT_FALSE(si_sorted::Contains(m.count, m.h, uint64_t{16})) << "a gap inside";
  EXPECT_TRUE(si_sorted::Remove(m.count, m.h, uint64_t{40}));
  EXPECT_TRUE(si_sorted::Remove(m.count, m.h, uint64_t{8}));
  ASSERT_EQ(m.count, 1u);
  EXPECT_EQ(m.h[0], 24u);
}

// select hands the ready handles back compacted in its own order.
TEST(SiFdSort, SortRestoresOrderForSearch) {
  Mask<8> m;
  const uint64_t after[] = {300, 12, 88, 4};
  m.count = 4;
  std::copy(std::begin(after), std::end(after), m.h);
  si_sorted::Sort(m.count, m.h);
  EXPECT_EQ(std::vector<uint64_t>(m.h, m.h + 4), (std::vector<uint64_t>{4, 12, 88, 300}));
  for (uint64_t h : after) EXPECT_TRUE(si_sorted::Contains(m.count, m.h, h));
}

}  // namespace
