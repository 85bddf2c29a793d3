// Fixed-record tables, the key hash and the key list: small containers in a
// caller's block that never allocate after set-up.

#include <cstdint>
#include <cstring>

#include "krn/fi/fi.h"
#include "krn/fi/fiint.h"

namespace {

using fiint::Align8;
using fiint::PadName;

char *Base(FT_TABLE *t) { return reinterpret_cast<char *>(t); }
FT_SLOT *Slot(FT_TABLE *t, int32_t off) { return reinterpret_cast<FT_SLOT *>(Base(t) + off); }
// A record starts 8 bytes into its slot, behind the prev and next links, so this is right only for
// addresses handed out by this table.
int32_t SlotOfRec(FT_TABLE *t, const void *rec) {
  return static_cast<int32_t>(static_cast<const char *>(rec) - Base(t)) - 8;
}

void PushUsed(FT_TABLE *t, int32_t s) {
  // prev is 0 for the first slot in use and -1 for a free one, so the two cannot be confused.
  Slot(t, s)->prev = 0;
  Slot(t, s)->next = t->usedFirst;
  if (t->usedFirst) Slot(t, t->usedFirst)->prev = s;
  t->usedFirst = s;
}

template <class InUse>
void Rebuild(FT_TABLE *t, InUse inUse) {
  t->usedFirst = 0;
  t->freeFirst = 0;
  int32_t freeTail = 0;
  // Slots are taken in address order. The free list is appended to and stays ascending, while the
  // list in use is pushed at the front and comes out descending.
  for (int32_t i = 0; i < t->slots; i++) {
    int32_t s = 40 + i * t->slotSize;
    int verdict = inUse(s);  // 1 in use, 0 free, -1 in neither list
    if (verdict > 0) {
      PushUsed(t, s);
    } else if (verdict == 0) {
      // Marked free as FtInit and FtReturnRec mark it: the mark is what
      // keeps a second return of the slot and FtAutoRebuild from taking it
      // for one in use.
      Slot(t, s)->prev = -1;
      Slot(t, s)->next = 0;
      if (freeTail)
        Slot(t, freeTail)->next = s;
      else
        t->freeFirst = s;
      freeTail = s;
    }
  }
}

}  // namespace

long FtGetAdmSize(const char *, int records, int recSize) {
  // Record sizes are rounded up to 8: 10 records of 20 bytes take 40 + 10 * (24 + 8) = 360 bytes.
  return 40 + static_cast<long>(records) * (Align8(recSize) + 8);
}

int FtInit(void *block, const char *name, int flags, int records, int recSize,
           FT_TABLE **outTable) {
  if (!block || records < 1 || recSize < 0) return FI_BADARG;
  auto *t = static_cast<FT_TABLE *>(block);
  if (outTable) *outTable = t;
  char padded[16];
  PadName(name, padded);
  // A table already carrying the name is kept as it is, with the record count and size it was made
  // with.
  if (std::memcmp(t->name, padded, 16) == 0) return FI_EXISTS;
  // Attaching never creates: without the name in place the block is left unwritten.
  if (flags & FT_FLAG_ATTACH) return FI_NOTFOUND;
  std::memcpy(t->name, padded, 16);
  // The size check runs in 64 bits: a record size near 2^31 would wrap the
  // 32-bit slot size negative and let the slots be written outside the block.
  const long slotSize = Align8(recSize) + 8;
  t->slots = records;
  t->slotSize = static_cast<int32_t>(slotSize);
  t->usedFirst = 0;
  t->freeFirst = 40;
  t->spare = 0;
  t->firstRec = 48;
  if (static_cast<long long>(records) * slotSize + 40 >= (1LL << 31)) return FI_NOSPACE;
  // Chains the slots in address order, with 0 after the last. For records of 20 bytes they lie at
  // 40, 72, 104 and so on.
  for (int32_t i = 0; i < records; i++) {
    int32_t s = 40 + i * t->slotSize;
    Slot(t, s)->prev = -1;
    Slot(t, s)->next = i + 1 < records ? s + t->slotSize : 0;
  }
  return FI_OK;
}

int FtDestroy(FT_TABLE *t) {
  if (t) std::memset(t->name, ' ', 16);
  return FI_OK;
}

int FtRebuild(FT_TABLE *t, int (*inUse)(void *)) {
  if (!t || !inUse) return FI_BADARG;
  // The callback alone decides, whatever list the slot was in before. It is given the record's
  // address, and the record's bytes are not changed here.
  Rebuild(t, [&](int32_t s) { return inUse(Base(t) + s + 8) ? 1 : 0; });
  return FI_OK;
}

int FtRebuild2(FT_TABLE *t, int (*inUse)(void *, void *), void *value) {
  if (!t || !inUse) return FI_BADARG;
  Rebuild(t, [&](int32_t s) { return inUse(Base(t) + s + 8, value) ? 1 : 0; });
  return FI_OK;
}

int FtAutoRebuild(FT_TABLE *t) {
  if (!t) return FI_BADARG;
  Rebuild(t, [&](int32_t s) {
    FT_SLOT *sl = Slot(t, s);
    // Goes by the marks in the slots: prev -1 is free, and -1 in both links keeps the slot out of
    // both lists. Rebuild changes links only in slots it has already judged, so the marks still to
    // be read are intact.
    if (sl->prev != -1) return 1;
    return sl->next != -1 ? 0 : -1;
  });
  return FI_OK;
}

// Returns null when all records are taken. The record is not cleared and holds whatever its last
// user left.
void *FtTakeRec(FT_TABLE *t) {
  int32_t s = t->freeFirst;
  if (s == 0) return nullptr;
  t->freeFirst = Slot(t, s)->next;
  PushUsed(t, s);
  return Base(t) + s + 8;
}

void FtReturnRec(FT_TABLE *t, void *rec) {
  int32_t s = SlotOfRec(t, rec);
  FT_SLOT *sl = Slot(t, s);
  // A free slot is left as it is: unlinking it from the list in use would
  // bridge over links it does not have (its -1 would make the free list's
  // successor the head of the list in use), and the slot would stand twice
  // in the free list, to be given to two takers.
  if (sl->prev == -1) return;
  if (sl->next) Slot(t, sl->next)->prev = sl->prev;
  if (sl->prev > 0)
    Slot(t, sl->prev)->next = sl->next;
  else
    t->usedFirst = sl->next;
  // The slot goes to the front of the free list and is the next one FtTakeRec gives out.
  sl->prev = -1;
  sl->next = t->freeFirst;
  t->freeFirst = s;
}

int FtRecIndex(const FT_TABLE *t, const void *rec) {
  // With slots of 32 bytes, a record at offset 112 gives (112 - 48) / 32 = 2. The result is not
  // checked against the number of slots.
  return static_cast<int>(
      (static_cast<const char *>(rec) - reinterpret_cast<const char *>(t) - 48) / t->slotSize);
}

void *FtRecAt(FT_TABLE *t, int index) {
  // Only the range is checked; the record may be a free one.
  if (index < 0 || index >= t->slots) return nullptr;
  return Base(t) + 48 + static_cast<long>(index) * t->slotSize;
}

void *FtFirstUsed(FT_TABLE *t) { return t->usedFirst ? Base(t) + t->usedFirst + 8 : nullptr; }

void *FtNextUsed(FT_TABLE *t, void *rec) {
  // Once a record is returned, its next leads into the free list. A loop that returns records must
  // fetch the next one first.
  int32_t n = Slot(t, SlotOfRec(t, rec))->next;
  return n ? Base(t) + n + 8 : nullptr;
}

// ---- key hash ---------------------------------------------------------------

uint32_t FiHshKey(const void *key, int keyLen) {
  const auto *p = static_cast<const uint8_t *>(key);
  uint32_t h = 0;
  // Bytes 1 and 2 give 1, then 1 ^ 2 ^ 32 = 35. An empty key hashes to 0.
  for (int i = 0; i < keyLen; i++) h = h ^ p[i] ^ (h << 5);
  return h;
}

namespace {

FI_HSH_ENTRY *EntryOf(void *rec) {
  // Each record lies directly behind its entry, so the two are found from each other without a
  // lookup.
  return reinterpret_cast<FI_HSH_ENTRY *>(static_cast<char *>(rec) - sizeof(FI_HSH_ENTRY));
}
void *RecOf(FI_HSH_ENTRY *e) { return reinterpret_cast<char *>(e) + sizeof(FI_HSH_ENTRY); }

FI_HSH_ENTRY **BucketOf(FI_HSH *t, const void *key) {
  // The hash is reduced as an unsigned value, so the index cannot be negative: hash 35 in a table
  // for 10 entries, with 11 buckets, falls in bucket 2.
  return &t->buckets[FiHshKey(key, t->keyLen) % static_cast<uint32_t>(t->nBuckets)];
}

FI_HSH_ENTRY *Lookup(FI_HSH *t, const void *key) {
  for (FI_HSH_ENTRY *e = *BucketOf(t, key); e; e = e->nextBucket)
    if (std::memcmp(e->key, key, t->keyLen) == 0) return e;
  return nullptr;
}

}  // namespace

long FiHshGetAdmSize(int, int entries, int, int recSize) {
  // In long throughout: a caller's record size near INT_MAX plus the 48
  // bytes of an entry would wrap in int and give a block far too small.
  const long n = entries;
  // The parts are the table head, one pointer for each of the n + 1 buckets, and the entries with
  // their records rounded up to 8.
  return 48 + 8 * (n + 1) + n * Align8(static_cast<long>(recSize) + 48);
}

int FiHshInit(void *block, int, int entries, int keyLen, int recSize, FI_HSH **out) {
  if (!block || (reinterpret_cast<uintptr_t>(block) & 7) || entries < 2 || keyLen < 0 ||
      recSize < 0)
    return FI_BADARG;
  // The entry size, rounded up, is kept in 32 bits: a record size near 2^31
  // would wrap it negative and place the entries outside the block.
  if ((static_cast<long long>(recSize) + 48 + 7) / 8 * 8 > INT32_MAX || entries == INT32_MAX)
    return FI_NOSPACE;
  auto *t = static_cast<FI_HSH *>(block);
  std::memset(t, 0, sizeof *t);
  t->entries = entries;
  t->keyLen = keyLen;
  t->nBuckets = entries + 1;
  t->entrySize = static_cast<int32_t>(Align8(recSize + 48));
  // Buckets and entries are linked by real addresses, not by offsets as in the tree index, so the
  // block cannot be moved or used at another address.
  t->buckets = reinterpret_cast<FI_HSH_ENTRY **>(reinterpret_cast<char *>(t) + sizeof *t);
  std::memset(t->buckets, 0, sizeof(FI_HSH_ENTRY *) * t->nBuckets);
  char *first = reinterpret_cast<char *>(t->buckets + t->nBuckets);
  // Filled from the back, so that the free list hands out entries from the lowest address up.
  for (int i = entries - 1; i >= 0; i--) {
    auto *e = reinterpret_cast<FI_HSH_ENTRY *>(first + static_cast<long>(i) * t->entrySize);
    std::memset(e, 0, sizeof *e);
    e->nextUsed = t->firstFree;
    t->firstFree = e;
  }
  if (out) *out = t;
  return FI_OK;
}

int FiHshInsert(FI_HSH *t, const void *key, void **outRec) {
  if (!t || !key) return FI_BADARG;
  // *outRec is not set for a duplicate; FiHshFind gives the record already there.
  if (Lookup(t, key)) return FI_DUPLICATE;
  FI_HSH_ENTRY *e = t->firstFree;
  if (!e) return FI_NOSPACE;
  t->firstFree = e->nextUsed;
  FI_HSH_ENTRY **bucket = BucketOf(t, key);
  // Only the pointer is kept, so the caller's key must stay in place and unchanged while the entry
  // is in the table.
  e->key = key;
  e->bucket = bucket;
  e->prevBucket = nullptr;
  e->nextBucket = *bucket;
  if (*bucket) (*bucket)->prevBucket = e;
  *bucket = e;
  e->prevUsed = nullptr;
  // The free list runs through nextUsed as well, which is why firstFree had to be moved on before
  // this line.
  e->nextUsed = t->firstUsed;
  if (t->firstUsed) t->firstUsed->prevUsed = e;
  t->firstUsed = e;
  // The record's bytes are not cleared for the new owner.
  if (outRec) *outRec = RecOf(e);
  // Callers have to test for this value on success, not for FI_OK.
  return FI_NOTAVAIL;  // 7: inserted
}

void *FiHshFind(FI_HSH *t, const void *key) {
  if (!t || !key) return nullptr;
  FI_HSH_ENTRY *e = Lookup(t, key);
  return e ? RecOf(e) : nullptr;
}

int FiHshRemove(FI_HSH *t, void *rec) {
  if (!t || !rec) return FI_BADARG;
  FI_HSH_ENTRY *e = EntryOf(rec);
  // The entry remembers its bucket, so removal needs neither the key nor its hash. rec must be in
  // the table now, since these links are followed unchecked.
  if (e->prevBucket)
    e->prevBucket->nextBucket = e->nextBucket;
  else
    *e->bucket = e->nextBucket;
  if (e->nextBucket) e->nextBucket->prevBucket = e->prevBucket;
  if (e->prevUsed)
    e->prevUsed->nextUsed = e->nextUsed;
  else
    t->firstUsed = e->nextUsed;
  if (e->nextUsed) e->nextUsed->prevUsed = e->prevUsed;
  std::memset(e, 0, sizeof *e);
  e->nextUsed = t->firstFree;
  t->firstFree = e;
  return FI_OK;
}

// Insertion is at the front, so this is the newest entry still in the table.
void *FiHshFirst(FI_HSH *t) { return t && t->firstUsed ? RecOf(t->firstUsed) : nullptr; }

void *FiHshNext(void) { return nullptr; }

// ---- key list ---------------------------------------------------------------

namespace {

// The list's links live in this node of their own, while the leaf has the same form as in the tree
// index. All three fields are offsets in the block, with 0 for none.
struct FI_LNODE {
  int32_t leaf;
  int32_t prev;
  int32_t next;
};
// FiLGetAdmSize counts 12 bytes for each node.
static_assert(sizeof(FI_LNODE) == 12);

char *Base(FI_LIST *l) { return reinterpret_cast<char *>(l); }
FI_LNODE *LNode(FI_LIST *l, int32_t off) { return reinterpret_cast<FI_LNODE *>(Base(l) + off); }

int32_t Take(FI_LIST *l, int32_t *top) { return fiint::StackTake(Base(l), top); }
void Give(FI_LIST *l, int32_t *top, int32_t off) { fiint::StackGive(Base(l), top, off); }

// Where the pools begin; FiLGetAdmSize and FiLInit must use the same value.
constexpr int32_t kListPools = 160;

}  // namespace

long FiLGetAdmSize(int c) {
  // One pool of nodes and one of leaves, each with its free stack. For 10 entries: 160 + 168 + 528
  // = 856 bytes.
  return kListPools + Align8(Align8(4L * c + 4) + 12L * c) + Align8(Align8(4L * c + 4) + 48L * c);
}

int FiLInit(void *block, void *dataBase, int entries, int keyLen, uint8_t wildcard, uint8_t second,
            FI_LIST **out) {
  if (!block || (reinterpret_cast<uintptr_t>(block) & 7) || entries < 0 || keyLen < 0)
    return FI_BADARG;
  auto *l = static_cast<FI_LIST *>(block);
  // There is no name to recognise an earlier list by: each call starts an empty one. With 0
  // entries both stacks are empty, and every insert answers FI_NOSPACE.
  std::memset(l, 0, sizeof *l);
  l->capacity = entries;
  l->keyLen = keyLen;
  l->wildcard = wildcard;
  l->second = second;
  l->dataBase = static_cast<char *>(dataBase);
  long off = kListPools;
  auto layPool = [&](int32_t elemSize, int32_t *top) {
    fiint::LayPool(Base(l), &off, entries, elemSize, nullptr, top);
  };
  layPool(sizeof(FI_LNODE), &l->nodeTop);
  layPool(sizeof(FI_LEAF), &l->leafTop);
  if (out) *out = l;
  return FI_OK;
}

FI_LEAF *FiLLeafAt(FI_LIST *l, int32_t leafOff) {
  return reinterpret_cast<FI_LEAF *>(Base(l) + leafOff);
}

int FiLInsert(FI_LIST *l, const void *key, const void *rec, int32_t *outLeaf) {
  if (!l || !key) return FI_BADARG;
  int32_t node = Take(l, &l->nodeTop);
  if (node == 0) return FI_NOSPACE;
  int32_t leaf = Take(l, &l->leafTop);
  if (leaf == 0) {
    // The node goes back, so that both pools keep the same number of free elements.
    Give(l, &l->nodeTop, node);
    return FI_NOSPACE;
  }
  FI_LEAF *lf = FiLLeafAt(l, leaf);
  std::memset(lf, 0, sizeof *lf);
  lf->testPos = FI_LEAF_MARK;
  lf->keyOff = static_cast<int32_t>(static_cast<const char *>(key) - l->dataBase);
  lf->recOff = static_cast<int32_t>(static_cast<const char *>(rec) - l->dataBase);
  // In a list, parent holds the offset of the leaf's node, which lets FiLRemove find it without a
  // search.
  lf->parent = node;
  FI_LNODE *n = LNode(l, node);
  n->leaf = leaf;
  n->prev = 0;
  // New entries go in front and equal keys are not refused, so FiLFind meets the newest of them
  // first.
  n->next = l->firstNode;
  if (l->firstNode) LNode(l, l->firstNode)->prev = node;
  l->firstNode = node;
  l->count++;
  if (outLeaf) *outLeaf = leaf;
  return FI_OK;
}

int FiLFind(FI_LIST *l, const void *keyPtr, int32_t *outLeaf) {
  if (outLeaf) *outLeaf = 0;
  if (!l || !keyPtr) return FI_BADARG;
  const auto *key = static_cast<const uint8_t *>(keyPtr);
  for (int32_t n = l->firstNode; n != 0; n = LNode(l, n)->next) {
    int32_t leaf = LNode(l, n)->leaf;
    const auto *k = reinterpret_cast<const uint8_t *>(l->dataBase + FiLLeafAt(l, leaf)->keyOff);
    bool match = true;
    // The wildcard matches on either side, and an exact key has no precedence: if "A*C" was
    // inserted after "ABC" with '*' as wildcard, a search for "ABC" gives "A*C".
    for (int i = 0; i < l->keyLen && match; i++)
      match = k[i] == key[i] || k[i] == l->wildcard || key[i] == l->wildcard;
    if (match) {
      if (outLeaf) *outLeaf = leaf;
      return FI_OK;
    }
  }
  return FI_NOTFOUND;
}

int FiLRemove(FI_LIST *l, int32_t leafOff) {
  if (!l) return FI_BADARG;
  if (l->firstNode == 0) return FI_EMPTY;
  // Read before the leaf is wiped below. leafOff must belong to an entry now in the list; only an
  // empty list is recognised here.
  int32_t node = FiLLeafAt(l, leafOff)->parent;
  FI_LNODE *n = LNode(l, node);
  if (n->prev)
    LNode(l, n->prev)->next = n->next;
  else
    l->firstNode = n->next;
  if (n->next) LNode(l, n->next)->prev = n->prev;
  std::memset(n, 0, sizeof *n);
  std::memset(FiLLeafAt(l, leafOff), 0, sizeof(FI_LEAF));
  // Node and leaf go back together, so the two stacks stay equally deep.
  Give(l, &l->nodeTop, node);
  Give(l, &l->leafTop, leafOff);
  l->count--;
  return FI_OK;
}

int FiLDestroy(FI_LIST *) { return FI_OK; }

int FiLDisplay(FI_LIST *l, FILE *out) {
  if (!l || !out) return FI_BADARG;
  std::fprintf(out, "PTL: %d keys.\n", l->capacity);  // the entries the list was made for
  int pos = 0;
  for (int32_t n = l->firstNode; n != 0; n = LNode(l, n)->next) {
    const auto *k =
        reinterpret_cast<const uint8_t *>(l->dataBase + FiLLeafAt(l, LNode(l, n)->leaf)->keyOff);
    std::fprintf(out, "#%3d  ", pos++);
    for (int i = 0; i < l->keyLen; i++) std::fputc(k[i] >= 0x20 && k[i] < 0x7F ? k[i] : '.', out);
    std::fputc('\n', out);
  }
  return FI_OK;
}
