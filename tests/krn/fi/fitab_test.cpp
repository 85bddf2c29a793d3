#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "krn/fi/fi.h"

namespace {

// Both walks stop one past the number of slots: a damaged list may be a
// loop, which then shows as a list longer than the table.
std::vector<int32_t> FreeList(FT_TABLE *t) {
  std::vector<int32_t> out;
  for (int32_t s = t->freeFirst; s != 0 && out.size() <= static_cast<size_t>(t->slots);
       s = reinterpret_cast<FT_SLOT *>(reinterpret_cast<char *>(t) + s)->next)
    out.push_back(s);
  return out;
}

std::vector<int> UsedIndexes(FT_TABLE *t) {
  std::vector<int> out;
  for (void *r = FtFirstUsed(t); r && out.size() <= static_cast<size_t>(t->slots);
       r = FtNextUsed(t, r))
    out.push_back(FtRecIndex(t, r));
  return out;
}

TEST(FtInit, LayoutOfNiFreeList) {
  EXPECT_EQ(FtGetAdmSize("NITAB_FREE", 3, 4), 88);
  std::vector<uint64_t> mem(11, 0);
  FT_TABLE *t = nullptr;
  ASSERT_EQ(FtInit(mem.data(), "NITAB_FREE", 0, 3, 4, &t), FI_OK);
  EXPECT_EQ(t->slotSize, 16);
  EXPECT_EQ(t->firstRec, 48);
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{40, 56, 72}));
  EXPECT_EQ(std::string(t->name, 16), "NITAB_FREE      ");
  EXPECT_EQ(FtInit(mem.data(), "NITAB_FREE", 0, 3, 4, &t), FI_EXISTS);
  std::vector<uint64_t> fresh(11, 0);
  EXPECT_EQ(FtInit(fresh.data(), "NITAB_FREE", FT_FLAG_ATTACH, 3, 4, &t), FI_NOTFOUND);
  EXPECT_EQ(FtInit(fresh.data(), "X", 0, 0, 4, &t), FI_BADARG);
  EXPECT_EQ(FtInit(fresh.data(), "BIG", 0, 1 << 27, 16, &t), FI_NOSPACE);
  // One record too large for 32-bit offsets: refused before any slot is
  // written (the header fits the 88 bytes).
  EXPECT_EQ(FtInit(fresh.data(), "HUGE", 0, 1, 0x7FFFFFFC, &t), FI_NOSPACE);
  EXPECT_EQ(FtInit(fresh.data(), "HUGE2", 0, 2, 0x7FFFFFF0, &t), FI_NOSPACE);
}

TEST(FtSlots, TakeReturnAndRebuild) {
  std::vector<uint64_t> mem(FtGetAdmSize("T", 3, 4) / 8 + 1, 0);
  FT_TABLE *t = nullptr;
  ASSERT_EQ(FtInit(mem.data(), "T", 0, 3, 4, &t), FI_OK);
  void *r0 = FtTakeRec(t), *r1 = FtTakeRec(t), *r2 = FtTakeRec(t);
  ASSERT_TRUE(r0 && r1 && r2);
  EXPECT_EQ(FtTakeRec(t), nullptr);
  EXPECT_TRUE(FreeList(t).empty());
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{2, 1, 0}));
  FtReturnRec(t, r1);
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{56}));
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{2, 0}));
  EXPECT_EQ(FtAutoRebuild(t), FI_OK);
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{56}));
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{2, 0}));

  // The first and third records in use: the list in use starts with the
  // third, the second is free.
  static void *first, *third;
  first = r0;
  third = r2;
  ASSERT_EQ(FtRebuild(t, [](void *rec) { return rec == first || rec == third ? 1 : 0; }), FI_OK);
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{2, 0}));
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{56}));
  int calls = 0;
  ASSERT_EQ(FtRebuild2(
                t,
                [](void *, void *v) {
                  ++*static_cast<int *>(v);
                  return 0;
                },
                &calls),
            FI_OK);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{40, 56, 72}));
  EXPECT_EQ(FtDestroy(t), FI_OK);
  EXPECT_EQ(std::string(t->name, 16), std::string(16, ' '));
}

// A slot that is free already, returned again (a second release, a record
// never taken, one a rebuild found free), leaves both lists as they are:
// linking it again made the free list's next slot the head of the list in
// use and put the slot twice in the free list, for two takers.
TEST(FtSlots, ReturningAFreeSlotChangesNothing) {
  std::vector<uint64_t> mem(FtGetAdmSize("T", 4, 4) / 8 + 1, 0);
  FT_TABLE *t = nullptr;
  ASSERT_EQ(FtInit(mem.data(), "T", 0, 4, 4, &t), FI_OK);
  FtReturnRec(t, FtRecAt(t, 2));  // never taken
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{40, 56, 72, 88}));
  EXPECT_TRUE(UsedIndexes(t).empty());

  void *r0 = FtTakeRec(t), *r1 = FtTakeRec(t);
  FtReturnRec(t, r0);
  FtReturnRec(t, r0);  // a second release
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{40, 72, 88}));
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{1}));

  // A rebuild that finds the second record free: returning it changes
  // nothing either, and a later rebuild from the marks keeps it free.
  static void *kept;
  kept = FtTakeRec(t);
  ASSERT_EQ(FtRebuild(t, [](void *rec) { return rec == kept ? 1 : 0; }), FI_OK);
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{0}));
  FtReturnRec(t, r1);
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{0}));
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{56, 72, 88}));
  ASSERT_EQ(FtAutoRebuild(t), FI_OK);
  EXPECT_EQ(UsedIndexes(t), (std::vector<int>{0}));
  EXPECT_EQ(FreeList(t), (std::vector<int32_t>{56, 72, 88}));
  // Every free slot is given once.
  std::set<void *> taken;
  for (void *r = FtTakeRec(t); r != nullptr; r = FtTakeRec(t)) EXPECT_TRUE(taken.insert(r).second);
  EXPECT_EQ(taken.size(), 3u);
}

struct HshRec {
  char key[8];
  int v;
};

// Sizes for a caller's largest counts and record sizes: 48 + 8 (n + 1) +
// n x (record size + 48, rounded up to 8), never wrapped.
TEST(FiHsh, AdmSizeOfLargeCountsAndRecords) {
  if (sizeof(long) < 8) GTEST_SKIP() << "long holds 32 bits here";
  EXPECT_EQ(FiHshGetAdmSize(0, 2, 0, INT_MAX - 7), 4294967448L);
  EXPECT_EQ(FiHshGetAdmSize(0, INT_MAX, 0, 0), 120259084288L);
}

TEST(FiHsh, InsertFindRemove) {
  std::vector<uint64_t> mem(FiHshGetAdmSize(0, 4, 0, sizeof(HshRec)) / 8 + 1);
  FI_HSH *h = nullptr;
  EXPECT_EQ(FiHshInit(mem.data(), 0, 1, 8, sizeof(HshRec), &h), FI_BADARG);
  // An entry size that 32 bits cannot hold once rounded up is refused, and
  // the block is left as it was.
  const std::vector<uint64_t> before = mem;
  EXPECT_EQ(FiHshInit(mem.data(), 0, 2, 8, 0x7FFFFFF0, &h), FI_NOSPACE);
  EXPECT_EQ(FiHshInit(mem.data(), 0, 2, 8, 0x7FFFFFD0, &h), FI_NOSPACE);
  EXPECT_EQ(mem, before);
  ASSERT_EQ(FiHshInit(mem.data(), 0, 4, 8, sizeof(HshRec), &h), FI_OK);
  EXPECT_EQ(FiHshFirst(h), nullptr);
  char keys[5][8] = {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
                     {},
                     {'w', 'x', 'y', 'z', 0, 0, 0, 1},
                     {'1', '2', '3', '4', '5', '6', '7', '8'},
                     {'5', '6', '7', '8', '9', '0', '1', '2'}};
  // A key whose hash has the top bit set must land in one bucket for insert
  // and search alike (the bucket comes from an unsigned modulo).
  for (uint32_t n = 1;; n++) {
    std::memcpy(keys[1], &n, 4);
    std::memcpy(keys[1] + 4, "\xff\xfe\xfd\xfc", 4);
    if (FiHshKey(keys[1], 8) & 0x80000000u) break;
  }
  void *recs[4];
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(FiHshInsert(h, keys[i], &recs[i]), FI_NOTAVAIL) << i;
    auto *r = static_cast<HshRec *>(recs[i]);
    std::memcpy(r->key, keys[i], 8);
    r->v = i;
  }
  void *dummy;
  EXPECT_EQ(FiHshInsert(h, keys[4], &dummy), FI_NOSPACE);
  EXPECT_EQ(FiHshInsert(h, keys[0], &dummy), FI_DUPLICATE);
  for (int i = 0; i < 4; i++) EXPECT_EQ(FiHshFind(h, keys[i]), recs[i]);
  EXPECT_EQ(FiHshFirst(h), recs[3]);
  EXPECT_EQ(FiHshNext(), nullptr);
  EXPECT_EQ(FiHshRemove(h, recs[1]), FI_OK);
  EXPECT_EQ(FiHshFind(h, keys[1]), nullptr);
  EXPECT_EQ(FiHshInsert(h, keys[1], &recs[1]), FI_NOTAVAIL);
}

TEST(FiL, WildcardListAndDisplay) {
  struct Rec {
    char key[3];
  } recs[3] = {{{'a', 'b', 'c'}}, {{'a', '*', 'x'}}, {{'\x01', 'y', 'z'}}};
  std::vector<uint64_t> mem(FiLGetAdmSize(3) / 8 + 1);
  FI_LIST *l = nullptr;
  ASSERT_EQ(FiLInit(mem.data(), recs, 3, 3, '*', '-', &l), FI_OK);
  int32_t leaves[3];
  for (int i = 0; i < 3; i++) ASSERT_EQ(FiLInsert(l, recs[i].key, &recs[i], &leaves[i]), FI_OK);
  int32_t extra;
  EXPECT_EQ(FiLInsert(l, recs[0].key, &recs[0], &extra), FI_NOSPACE);
  struct Case {
    const char *key;
    int rc;
    int index;
  } cases[] = {{"abc", FI_OK, 0}, {"aqx", FI_OK, 1}, {"*yz", FI_OK, 2}, {"zzz", FI_NOTFOUND, -1}};
  for (const auto &c : cases) {
    int32_t leaf = -1;
    EXPECT_EQ(FiLFind(l, c.key, &leaf), c.rc) << c.key;
    if (c.index >= 0) {
      EXPECT_EQ(leaf, leaves[c.index]) << c.key;
    } else {
      EXPECT_EQ(leaf, 0);
    }
  }
  char buf[256] = {};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  FiLDisplay(l, f);
  fclose(f);
  EXPECT_STREQ(buf, "PTL: 3 keys.\n#  0  .yz\n#  1  a*x\n#  2  abc\n");
  // The heading shows the list's number of entries, not the keys it holds.
  EXPECT_EQ(FiLRemove(l, leaves[1]), FI_OK);
  std::memset(buf, 0, sizeof buf);
  f = fmemopen(buf, sizeof buf, "w");
  FiLDisplay(l, f);
  fclose(f);
  EXPECT_STREQ(buf, "PTL: 3 keys.\n#  0  .yz\n#  1  abc\n");
  for (int i : {0, 2}) EXPECT_EQ(FiLRemove(l, leaves[i]), FI_OK);
  EXPECT_EQ(FiLRemove(l, leaves[0]), FI_EMPTY);
}

}  // namespace

namespace {

// 100,000 random takes and returns against a set of records in use; the two
// lists must always partition the slots, and a rebuild from the slot marks
// must give the same partition.
TEST(FtModel, RandomTakeAndReturn) {
  constexpr int kSlots = 64;
  std::vector<uint64_t> mem(FtGetAdmSize("M", kSlots, 12) / 8 + 1, 0);
  FT_TABLE *t = nullptr;
  ASSERT_EQ(FtInit(mem.data(), "M", 0, kSlots, 12, &t), FI_OK);
  std::set<int> used;
  std::mt19937 rng(11);
  for (int op = 0; op < 100000; op++) {
    if (rng() % 2) {
      void *r = FtTakeRec(t);
      if (used.size() == kSlots) {
        ASSERT_EQ(r, nullptr);
      } else {
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(used.insert(FtRecIndex(t, r)).second);
      }
    } else if (!used.empty()) {
      auto it = used.begin();
      std::advance(it, rng() % used.size());
      FtReturnRec(t, FtRecAt(t, *it));
      used.erase(it);
    }
    if (op % 5000 == 0) {
      if (op % 10000 == 0) {
        ASSERT_EQ(FtAutoRebuild(t), FI_OK);
      }
      std::vector<int> u = UsedIndexes(t);
      ASSERT_EQ(std::set<int>(u.begin(), u.end()), used);
      ASSERT_EQ(u.size(), used.size());
      ASSERT_EQ(FreeList(t).size() + used.size(), static_cast<size_t>(kSlots));
    }
  }
}

}  // namespace
