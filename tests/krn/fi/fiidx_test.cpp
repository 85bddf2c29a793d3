/*
 * Tests an index kept in one caller-supplied memory block, where leaves refer to keys held in the
 * caller's records. The Index fixture formats a block, opens index 1 on it and owns both the
 * memory and the records, so tests work mostly through Insert, leaf numbers and Value. Small tests
 * fix return codes, wildcard and path searches, paused searches and the release of heads and
 * descriptors. The two model tests run seeded random operations beside a std::map and compare
 * results as they go. A search state starts at -1, comes back as 1 while hits remain and as 0 once
 * it is complete, and must be passed on unchanged between pages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "krn/fi/fi.h"

namespace {

// A block, its records and one index over fixed-length keys in the records.
struct Index {
  static constexpr int kKey = 8;
  struct Rec {
    char key[kKey];
    int value;
  };
  // Elements of eight bytes give the block the alignment FiInit insists on; an address four bytes
  // further on is refused.
  std::vector<uint64_t> mem;
  // The start of this array is handed to FiOpenIndex and record addresses go to FiInsert, so it
  // must not be resized once the constructor has run.
  std::vector<Rec> recs;
  FI_AREA *area = nullptr;
  FI_IDX_DESC *desc = nullptr;

  // The division rounds down, hence the extra element. There are eight more records than leaves,
  // so a test can still fill a record when the index is full, such as slot 8 with 8 leaves.
  explicit Index(int leaves, int flags = 0, uint8_t wild = '*', uint8_t end = '-',
                 int keyLen = kKey) {
    mem.resize(FiGetAdmSize(4, leaves, keyLen, flags) / 8 + 1);
    recs.resize(leaves + 8);
    EXPECT_EQ(FiInit(mem.data(), "TEST", flags, 4, leaves, keyLen, wild, end, &area), FI_OK);
    EXPECT_EQ(FiOpenIndex(area, 1, 0, recs.data(), keyLen, &desc), FI_OK);
  }
  // Some tests detach the descriptor themselves, and a second detach would give FI_BADARG, so
  // inUse is asked first. The block is still alive here because members are destroyed after this
  // body.
  ~Index() {
    if (desc && desc->inUse) {
      EXPECT_EQ(FiDetachIndex(desc), FI_OK);
    }
  }
  // Fills the key up to eight bytes with '-', so "abc" is stored as "abc-----". The key must not
  // be longer than kKey, and the slot must lie within recs. The slot number becomes the value by
  // which tests recognise the record.
  Rec &Put(int slot, const std::string &k) {
    std::memset(recs[slot].key, '-', kKey);
    std::memcpy(recs[slot].key, k.data(), k.size());
    recs[slot].value = slot;
    return recs[slot];
  }
  // The record is overwritten before the index is asked, even if the insert then fails, so the
  // slot must not belong to a leaf still in the index. On a duplicate, leaf receives the number of
  // the entry already there.
  int Insert(int slot, const std::string &k, int32_t *leaf = nullptr) {
    Rec &r = Put(slot, k);
    int32_t l = 0;
    int rc = FiInsert(desc, r.key, &r, &l);
    if (leaf) *leaf = l;
    return rc;
  }
  int Value(int32_t leaf) { return static_cast<Rec *>(FiLeafRecord(desc, leaf))->value; }
  bool Consistent() {
    FI_ANALYSIS an;
    return FiAnalyze(desc, &an) == FI_OK;
  }
};

TEST(FiInit, SizesAndArguments) {
  // 1000 leaves without the all-nodes flag: 0.6 inner nodes per leaf.
  std::vector<uint64_t> mem(FiGetAdmSize(2, 1000, 4, 0) / 8 + 1);
  FI_AREA *a = nullptr;
  // 1000 leaves times 0.6 gives the 600 nodes expected below; the short name is filled with blanks
  // to 16 characters.
  ASSERT_EQ(FiInit(mem.data(), "SISEL", 0, 2, 1000, 4, '*', '-', &a), FI_OK);
  EXPECT_EQ(a->capNodes, 600);
  EXPECT_EQ(std::string(a->name, 16), "SISEL           ");
  // A block that is already formatted is recognised and reported instead of being formatted again.
  EXPECT_EQ(FiInit(mem.data(), "SISEL", 0, 2, 1000, 4, '*', '-', &a), FI_EXISTS);
  std::vector<uint64_t> other(FiGetAdmSize(2, 10, 4, 0) / 8 + 1);
  // The refused calls must leave this block unformatted, or the good call with flag 2 would give
  // FI_EXISTS. Refused are a single leaf, a misaligned address and flag 1 by itself.
  EXPECT_EQ(FiInit(other.data(), "X", 0, 2, 1, 4, '*', '-', &a), FI_BADARG);
  EXPECT_EQ(FiInit(reinterpret_cast<char *>(other.data()) + 4, "X", 0, 2, 10, 4, '*', '-', &a),
            FI_BADARG);
  EXPECT_EQ(FiInit(other.data(), "X", 1, 2, 10, 4, '*', '-', &a), FI_BADARG);
  EXPECT_EQ(FiInit(other.data(), "X", 2, 2, 10, 4, '*', '-', &a), FI_OK);
  // With flag 2 there is one node per leaf, 10 for 10, where the 0.6 ratio would give 6.
  EXPECT_EQ(a->capNodes, 10);
  // Destroying the block takes away its formatted state, which is what lets the same memory be
  // formatted once more.
  EXPECT_EQ(FiDestroy(a), FI_OK);
  EXPECT_EQ(FiInit(other.data(), "X", 0, 2, 10, 4, '*', '-', &a), FI_OK);
  int v = 0;
  EXPECT_EQ(FiGetPstat(nullptr, &v), FI_NOTAVAIL);
  EXPECT_EQ(v, -1);
}

TEST(FiInsert, DuplicateGivesFirstLeaf) {
  Index ix(16);
  int32_t first = 0, again = 0;
  ASSERT_EQ(ix.Insert(0, "abc", &first), FI_OK);
  EXPECT_EQ(ix.Insert(1, "abc", &again), FI_DUPLICATE);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(ix.Consistent());
}

// The two keys share seven bytes and part only at the eighth, the last position where a branch can
// be. With one removed nothing is left to branch on, so the inner nodes must be given back while
// the other leaf keeps its number.
TEST(FiRemove, LastByteSiblingsCollapse) {
  Index ix(16);
  int32_t a = 0, b = 0;
  ASSERT_EQ(ix.Insert(0, "abcdefg1", &a), FI_OK);
  ASSERT_EQ(ix.Insert(1, "abcdefg2", &b), FI_OK);
  ASSERT_EQ(FiRemove(ix.desc, a), FI_OK);
  int32_t found = 0;
  ASSERT_EQ(FiFindExact(ix.desc, ix.recs[1].key, &found), FI_OK);
  EXPECT_EQ(found, b);
  FI_ANALYSIS an;
  ASSERT_EQ(FiAnalyze(ix.desc, &an), FI_OK);
  EXPECT_EQ(an.treeNodes, 0);
  EXPECT_EQ(an.nodesInUse, 0);
}

TEST(FiFind, WildcardsBothWays) {
  Index ix(16);
  ix.Insert(0, "aaaa");
  ix.Insert(1, "abcd");
  ix.Insert(2, "ab*d");  // a stored wildcard matches any pattern byte
  ix.Insert(3, "zzzz");
  // Pattern "abxd----" shows the stored side at work: "abcd" fails on c against x, while "ab*d"
  // passes because its own third byte is the wildcard.
  struct Case {
    const char *pattern;
    std::vector<int> values;
  } cases[] = {
      {"********", {0, 1, 2, 3}}, {"ab******", {1, 2}}, {"abxd----", {2}},
      {"abcd----", {1, 2}},       {"q*******", {}},
  };
  for (const auto &c : cases) {
    int32_t leaves[8];
    int n = 0, state = -1;
    ASSERT_EQ(FiFind(ix.desc, c.pattern, 8, leaves, &n, &state), FI_OK);
    EXPECT_EQ(state, 0);
    std::vector<int> got;
    for (int i = 0; i < n; i++) got.push_back(ix.Value(leaves[i]));
    // Only the set of hits is checked, not the order in which the search delivers them.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.values) << c.pattern;
  }
}

TEST(FiFind, ResumesWhenResultArrayIsFull) {
  Index ix(16);
  ix.Insert(0, "k1");
  ix.Insert(1, "k2");
  ix.Insert(2, "k3");
  std::vector<int> got;
  int state = -1;
  for (int call = 0; call < 3; call++) {
    int32_t leaf = 0;
    int n = 0;
    ASSERT_EQ(FiFind(ix.desc, "k*------", 1, &leaf, &n, &state), FI_OK);
    ASSERT_EQ(n, 1);
    got.push_back(ix.Value(leaf));
    // The third page is full as well, yet reports 0: the search notices that nothing remains, so
    // no extra empty call is needed.
    EXPECT_EQ(state, call < 2 ? 1 : 0) << "call " << call;
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

// A paused search whose elements were freed before it continues finds
// nothing more, and reads nothing outside the block.
TEST(FiFind, PausedSearchOverFreedElementsEndsQuietly) {
  Index ix(16);
  int32_t leaves[3];
  ix.Insert(0, "k1", &leaves[0]);
  ix.Insert(1, "k2", &leaves[1]);
  ix.Insert(2, "k3", &leaves[2]);
  int32_t got = 0;
  int n = 0, state = -1;
  // A search that finds its only hit ends at once with 0; the state has to be set back to -1
  // before the next one.
  ASSERT_EQ(FiFind(ix.desc, "k1------", 1, &got, &n, &state), FI_OK);
  ASSERT_EQ(state, 0);
  state = -1;
  ASSERT_EQ(FiFind(ix.desc, "k*------", 1, &got, &n, &state), FI_OK);
  ASSERT_EQ(state, 1);
  for (int32_t l : leaves) ASSERT_EQ(FiRemove(ix.desc, l), FI_OK);
  // Continues with state 1 although all three leaves are gone, and with another pattern than the
  // one that was paused.
  ASSERT_EQ(FiFind(ix.desc, "k2------", 1, &got, &n, &state), FI_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(ix.Consistent());
}

// Two indexes on one block, with keys of different lengths in records of
// their own: each paused search goes on with its own index's leaves,
// whichever index searched last.
TEST(FiFind, PausedSearchesOfTwoIndexesOnOneBlockKeepTheirPlaces) {
  Index a(64);
  std::vector<Index::Rec> bRecs(4);
  FI_IDX_DESC *b = nullptr;
  ASSERT_EQ(FiOpenIndex(a.area, 2, 0, bRecs.data(), 4, &b), FI_OK);
  std::set<int32_t> aLeaves, bLeaves;
  for (int i = 0; i < 3; i++) {
    int32_t leaf = 0;
    ASSERT_EQ(a.Insert(60 + i, "a" + std::to_string(i), &leaf), FI_OK);
    aLeaves.insert(leaf);
    // Copies exactly the four key bytes, for example "b0--", without the terminator.
    std::memcpy(bRecs[i].key, ("b" + std::to_string(i) + "--").c_str(), 4);
    ASSERT_EQ(FiInsert(b, bRecs[i].key, &bRecs[i], &leaf), FI_OK);
    bLeaves.insert(leaf);
  }
  struct Search {
    FI_IDX_DESC *desc;
    const char *pattern;
    int state = -1;
    std::set<int32_t> got{};
    // Fetches one leaf per call. Because got is a set, a leaf delivered twice would leave it one
    // short in the final comparison.
    void Page(int expectState) {
      int32_t leaf = 0;
      int n = 0;
      ASSERT_EQ(FiFind(desc, pattern, 1, &leaf, &n, &state), FI_OK);
      ASSERT_EQ(n, 1);
      EXPECT_EQ(state, expectState);
      got.insert(leaf);
    }
  } sa{a.desc, "a*------"}, sb{b, "b*--"};
  // Each search is interrupted by the other between its pages: a runs once, b once, a twice to its
  // end, then b twice.
  sa.Page(1);
  sb.Page(1);
  sa.Page(1);
  sa.Page(0);
  sb.Page(1);
  sb.Page(0);
  EXPECT_EQ(sa.got, aLeaves);
  EXPECT_EQ(sb.got, bLeaves);
  EXPECT_TRUE(a.Consistent());
  // The fixture's destructor gives back only its own descriptor, so this one is detached by hand
  // while the block still exists.
  EXPECT_EQ(FiDetachIndex(b), FI_OK);
}

TEST(FiFindLongestPath, PrefixPaths) {
  Index ix(16);
  ix.Insert(0, "/a");
  ix.Insert(1, "/a/b");
  ix.Insert(2, "/x/y");
  struct Case {
    const char *key;
    int rc;
    int value;
  } cases[] = {
      {"/a/b/c", FI_OK, 1}, {"/a/b", FI_OK, 1},      {"/a/c", FI_OK, 0},
      {"/a", FI_OK, 0},     {"/ab", FI_NOTFOUND, 0}, {"/q", FI_NOTFOUND, 0},
  };
  // A stored path counts only if the key ends there or goes on with a separator: "/a/c" falls back
  // to "/a", but "/ab" finds nothing since b follows "/a".
  for (const auto &c : cases) {
    int32_t leaf = 0;
    int rc = FiFindLongestPath(ix.desc, c.key, static_cast<int>(strlen(c.key)), '/', '/', &leaf);
    EXPECT_EQ(rc, c.rc) << c.key;
    if (rc == FI_OK) {
      EXPECT_EQ(ix.Value(leaf), c.value) << c.key;
    }
  }
  // This form takes no length, so the key is written out to the full eight bytes with the end
  // byte.
  int32_t leaf = 0;
  EXPECT_EQ(FiFindLongestPathOld(ix.desc, "/a/b----", '/', '/', &leaf), FI_OK);
  EXPECT_EQ(ix.Value(leaf), 1);
  // The old form compares whole keys: a longer path finds nothing.
  EXPECT_EQ(FiFindLongestPathOld(ix.desc, "/a/b/c--", '/', '/', &leaf), FI_NOTFOUND);

  // The second separator ends a path as well; a stored path that the key
  // does not continue with a separator gives way to a shorter one.
  struct Case2 {
    const char *key;
    int rc;
    int value;
  } cases2[] = {
      {"/a.x", FI_OK, 0},     {"/a/b.c", FI_OK, 1},
      {"/a/b-c", FI_OK, 0},  // not /a/b: "-" is no separator; back to /a
      {"/a/b----", FI_OK, 1}, {"/x/y/z/w", FI_OK, 2},
      {"", FI_NOTFOUND, 0},
  };
  // The end bytes in "/a/b----" close the key, so "/a/b" matches, whereas the '-' in "/a/b-c" is
  // followed by more text and counts as an ordinary byte.
  for (const auto &c : cases2) {
    int rc = FiFindLongestPath(ix.desc, c.key, static_cast<int>(strlen(c.key)), '/', '.', &leaf);
    EXPECT_EQ(rc, c.rc) << c.key;
    if (rc == FI_OK) {
      EXPECT_EQ(ix.Value(leaf), c.value) << c.key;
    }
  }
}

TEST(FiOpenIndex, TwoDescriptorsOneIndexAndClose) {
  Index ix(8);
  FI_IDX_DESC *second = nullptr;
  // FI_EXISTS is no failure here: second is a usable descriptor for the index that ix.desc already
  // has open.
  EXPECT_EQ(FiOpenIndex(ix.area, 1, 4, ix.recs.data(), Index::kKey, &second), FI_EXISTS);
  for (int i = 0; i < 8; i++) ASSERT_EQ(ix.Insert(i, "key" + std::to_string(i)), FI_OK);
  EXPECT_EQ(ix.Insert(8, "more"), FI_NOSPACE);
  // Closing through one descriptor removes the index itself, although ix.desc still refers to it.
  // Its eight leaves return to the block, as the analysis of the fresh index shows, and attaching
  // to id 1 then fails.
  ASSERT_EQ(FiCloseIndex(second), FI_OK);
  FI_IDX_DESC *fresh = nullptr;
  ASSERT_EQ(FiOpenIndex(ix.area, 2, 0, ix.recs.data(), Index::kKey, &fresh), FI_OK);
  FI_ANALYSIS an;
  ASSERT_EQ(FiAnalyze(fresh, &an), FI_OK);
  EXPECT_EQ(an.freeLeaves, 8);
  EXPECT_EQ(an.freeNodes, 8);
  // Of the four heads only the one of the fresh index is taken.
  EXPECT_EQ(an.freeHeads, 3);
  EXPECT_EQ(FiAttachIndex(ix.area, 1, ix.recs.data(), &second), FI_NOTFOUND);
  (void)FiCloseIndex(fresh);  // cleanup: the checks are done
  // The descriptor outlives its index and can still be detached; the destructor then finds it no
  // longer in use.
  EXPECT_EQ(FiDetachIndex(ix.desc), FI_OK);
}

// Running out of index heads or descriptors gives 2 and gives the
// descriptor taken for the attempt back.
TEST(FiOpenIndex, ExhaustedHeadsAndDescriptors) {
  Index ix(8);  // 4 heads, one of them open
  std::vector<FI_IDX_DESC *> open;
  for (int id = 2; id <= 4; id++) {
    FI_IDX_DESC *d = nullptr;
    ASSERT_EQ(FiOpenIndex(ix.area, id, 4, ix.recs.data(), Index::kKey, &d), FI_OK) << id;
    open.push_back(d);
  }
  int inUse = 0;
  for (auto &raw : ix.area->innerDesc) inUse += reinterpret_cast<FI_IDX_DESC *>(raw)->inUse;
  // Four indexes are open but three descriptors are counted: those opened with flag 4 come from
  // inside the block, the fixture's own, opened with 0, does not.
  EXPECT_EQ(inUse, 3);
  FI_IDX_DESC *none = nullptr;
  EXPECT_EQ(FiOpenIndex(ix.area, 5, 4, ix.recs.data(), Index::kKey, &none), FI_NOSPACE);
  inUse = 0;
  for (auto &raw : ix.area->innerDesc) inUse += reinterpret_cast<FI_IDX_DESC *>(raw)->inUse;
  EXPECT_EQ(inUse, 3) << "the descriptor of the failed open is free again";
  // The 256 descriptors inside the block, all on one existing index.
  std::vector<FI_IDX_DESC *> more;
  // Each round adds a descriptor to index 2, which needs no new head, so only the descriptors can
  // run out. Three were taken before, which leaves 253 rounds.
  for (;;) {
    FI_IDX_DESC *d = nullptr;
    int rc = FiOpenIndex(ix.area, 2, 4, ix.recs.data(), Index::kKey, &d);
    if (rc != FI_EXISTS) {
      EXPECT_EQ(rc, FI_NOSPACE);
      break;
    }
    more.push_back(d);
  }
  EXPECT_EQ(more.size(), 256u - 3u);
  // Detaching frees the descriptors but keeps index 2, which is closed afterwards through the
  // descriptors in open.
  for (auto *d : more) EXPECT_EQ(FiDetachIndex(d), FI_OK);
  EXPECT_EQ(FiDetachIndex(more[0]), FI_BADARG) << "no longer in use";
  for (auto *d : open) EXPECT_EQ(FiCloseIndex(d), FI_OK);
  FI_ANALYSIS an;
  ASSERT_EQ(FiAnalyze(ix.desc, &an), FI_OK);
  EXPECT_EQ(an.openIndexes, 1);
  EXPECT_EQ(an.freeHeads, 3);
}

TEST(FiDisplay, TreeLines) {
  Index ix(8, 0, '*', '-', 2);
  ix.Insert(0, "ab");
  ix.Insert(1, "ac");
  char buf[256] = {};
  FILE *f = fmemopen(buf, sizeof buf, "w");
  FiDisplay(ix.desc, f);
  // Closing the stream flushes the text into buf, so it has to come before the comparison.
  fclose(f);
  EXPECT_STREQ(buf, " PT : 2 keys\n -> [1]\n     c> ac\n     b> ab\n");
}

// 100,000 random inserts, removes and look-ups against std::map; the
// analysis must find the index consistent throughout.
TEST(FiModel, RandomOperationsAgreeWithMap) {
  constexpr int kCap = 512;
  // The wildcard and end bytes lie outside the alphabet a to d, so in this test every key byte is
  // an ordinary one.
  Index ix(kCap, 0, 0xFF, 0xFE);
  std::map<std::string, int32_t> model;  // key -> leaf
  std::vector<int> freeSlots;
  // Filled from the top down so that slot 0 is handed out first. There are as many slots as
  // leaves, so an insert is never tried on a full index.
  for (int i = kCap - 1; i >= 0; i--) freeSlots.push_back(i);
  std::map<int32_t, int> slotOfLeaf;
  std::mt19937 rng(7);
  // A random start of one to eight letters is followed by 'a' up to the full length, such as
  // "cbaaaaaa". Duplicates and long shared beginnings are therefore frequent.
  auto randomKey = [&] {
    std::string k(Index::kKey, 'a');
    int len = 1 + rng() % Index::kKey;
    for (int i = 0; i < len; i++) k[i] = "abcd"[rng() % 4];
    return k;
  };
  for (int op = 0; op < 100000; op++) {
    std::string k = randomKey();
    switch (rng() % 3) {
      case 0: {
        if (freeSlots.empty()) break;
        int slot = freeSlots.back();
        int32_t leaf = 0;
        // The slot leaves the free list only on success; after a duplicate its record was written
        // but no leaf refers to it.
        int rc = ix.Insert(slot, k, &leaf);
        if (model.count(k)) {
          ASSERT_EQ(rc, FI_DUPLICATE);
          ASSERT_EQ(leaf, model[k]);
        } else {
          ASSERT_EQ(rc, FI_OK);
          model[k] = leaf;
          slotOfLeaf[leaf] = slot;
          freeSlots.pop_back();
        }
        break;
      }
      case 1: {
        // A random key is often not stored, so the next stored key at or above it is removed;
        // beyond the last key nothing happens.
        auto it = model.lower_bound(k);
        if (it == model.end()) break;
        ASSERT_EQ(FiRemove(ix.desc, it->second), FI_OK);
        freeSlots.push_back(slotOfLeaf[it->second]);
        slotOfLeaf.erase(it->second);
        model.erase(it);
        break;
      }
      default: {
        char probe[Index::kKey];
        std::memcpy(probe, k.data(), Index::kKey);
        int32_t leaf = 0;
        int rc = FiFindExact(ix.desc, probe, &leaf);
        auto it = model.find(k);
        ASSERT_EQ(rc, it == model.end() ? FI_NOTFOUND : FI_OK) << k;
        if (it != model.end()) {
          ASSERT_EQ(leaf, it->second);
        }
      }
    }
    if (op % 1000 == 0) {
      ASSERT_TRUE(ix.Consistent()) << "after op " << op;
    }
  }
  FI_ANALYSIS an;
  ASSERT_EQ(FiAnalyze(ix.desc, &an), FI_OK);
  EXPECT_EQ(an.treeLeaves, static_cast<int>(model.size()));
}

// Keys and patterns over a small alphabet that holds the wildcard: pattern
// searches, paged through a small result array, must return exactly the
// stored keys that match byte for byte (either side's wildcard matching
// anything), while inserts and removes keep moving wildcard children.
TEST(FiModel, PatternSearchAgreesWithBruteForce) {
  constexpr int kCap = 256, kLen = 4;
  Index ix(kCap, 0, '*', '-', kLen);
  std::map<std::string, int32_t> model;
  std::vector<int> freeSlots;
  for (int i = kCap - 1; i >= 0; i--) freeSlots.push_back(i);
  std::map<int32_t, int> slotOfLeaf;
  std::mt19937 rng(11);
  auto word = [&](const char *alphabet, int n) {
    std::string k(kLen, 'a');
    for (auto &c : k) c = alphabet[rng() % n];
    return k;
  };
  // The leaf must be one the model knows: at() throws for any other, so a hit on a removed leaf
  // ends the test.
  auto keyOf = [&](int32_t leaf) { return std::string(ix.recs[slotOfLeaf.at(leaf)].key, kLen); };
  for (int op = 0; op < 20000; op++) {
    std::string k = word("ab*", 3);
    int kind = rng() % 4;
    if (kind == 0 && !freeSlots.empty()) {
      int32_t leaf = 0;
      int rc = ix.Insert(freeSlots.back(), k, &leaf);
      ASSERT_EQ(rc, model.count(k) ? FI_DUPLICATE : FI_OK) << k;
      if (rc == FI_OK) {
        model[k] = leaf;
        slotOfLeaf[leaf] = freeSlots.back();
        freeSlots.pop_back();
      }
    } else if (kind == 1 && !model.empty()) {
      auto it = model.lower_bound(k);
      if (it == model.end()) it = model.begin();
      ASSERT_EQ(FiRemove(ix.desc, it->second), FI_OK);
      freeSlots.push_back(slotOfLeaf[it->second]);
      slotOfLeaf.erase(it->second);
      model.erase(it);
    } else {
      // No stored key contains c, so a c in the pattern can be met only by a stored wildcard.
      std::string pat = word("abc*", 4);
      // Multisets make a leaf that is delivered on two pages show up as a difference.
      std::multiset<std::string> want, got;
      for (const auto &[key, leaf] : model) {
        bool m = true;
        for (int i = 0; i < kLen; i++)
          m = m && (key[i] == pat[i] || key[i] == '*' || pat[i] == '*');
        if (m) want.insert(key);
      }
      int state = -1, pages = 0;
      do {
        int32_t leaves[3];
        int n = 0;
        ASSERT_EQ(FiFind(ix.desc, pat.data(), 3, leaves, &n, &state), FI_OK);
        // Checked before the loop below reads that many entries from the array of three.
        ASSERT_LE(n, 3);
        for (int i = 0; i < n; i++) got.insert(keyOf(leaves[i]));
        // Bounds the paging, so a search that never reports its end fails the test instead of
        // running forever.
        ASSERT_LT(++pages, kCap);
      } while (state == 1);
      ASSERT_EQ(state, 0);
      ASSERT_EQ(got, want) << "pattern " << pat << " after op " << op;
    }
    if (op % 500 == 0) {
      ASSERT_TRUE(ix.Consistent()) << "after op " << op;
    }
  }
}

}  // namespace
