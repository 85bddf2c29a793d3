// Offset-based containers that live inside a memory block the caller owns.
//
// Every link inside a block is an offset from the block's start, so a block
// can sit in shared memory and be used from several processes at different
// addresses. Only index descriptors hold pointers; they belong to one
// process. No function here allocates memory after set-up and none locks
// the block: a caller serialises all operations on one block. The one piece
// of process-wide state, the descriptor table of the tree index, is guarded
// by a mutex of its own so that indexes may be opened from several threads.
//
// Four containers:
//   Fi*    tree index: any number of indexes over fixed-length keys that lie
//          in the caller's records, with wildcard and longest-path searches.
//   Ft*    fixed-record table: equal-sized records with a free list and a
//          list of records in use.
//   FiHsh* key hash: a chained hash table over fixed-length keys.
//   FiL*   key list: an offset-linked list of keys with wildcard matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Results shared by all four containers.
enum : int {
  FI_OK = 0,
  FI_EMPTY = 1,      // FiLRemove: the key list holds no key
  FI_NOSPACE = 2,    // a pool or the descriptor table is exhausted
  FI_DUPLICATE = 3,  // the key is present already
  FI_NOTFOUND = 4,   // not found
  FI_INCONSIST = 5,  // inconsistency found by FiAnalyze
  FI_BADARG = 6,     // bad argument
  FI_NOTAVAIL = 7,   // not available (FiGetPstat); FiHshInsert: inserted
  FI_EXISTS = 8,     // exists already
};

// FiInit / FtInit flags.
enum : int {
  FI_FLAG_ALL_NODES = 2,  // as many inner nodes as leaves
  FT_FLAG_ATTACH = 8,     // FtInit: only attach to an existing table
};

// The marker test position of a leaf.
constexpr int32_t FI_LEAF_MARK = 0x7FFFFFFF;

// The block of a tree index. Only the fixed header is declared; pools follow
// it at FI_POOL_START. Offsets are pinned because another process may map
// the same block.
struct FI_IDX_DESC;
struct FI_AREA {
  char name[16];     // blank-padded; zeroed by FiDestroy
  uint8_t wildcard;  // matches any byte in searches
  uint8_t endByte;   // ends a path in longest-path searches
  uint8_t spare[2];
  int32_t capHeads;            // capacity of index heads
  int32_t capLeaves;           // capacity of leaves
  int32_t keyLen;              // given at FiInit; not read
  int32_t capNodes;            // capacity of inner nodes
  int32_t openCount;           // open indexes
  uint8_t innerDesc[256][32];  // descriptors for use from inside the block
  int32_t headStack;           // offset of the index-head free stack
  int32_t nodeStack;           // offset of the inner-node free stack
  int32_t leafStack;           // offset of the leaf free stack
  int32_t firstHead;           // first head of the list of indexes
  int32_t workStack;           // offset of the work stack
  int32_t workSaved;           // not used: a paused FiFind keeps its place in its index head
  int32_t headTop;             // top of the index-head free stack
  int32_t nodeTop;             // top of the inner-node free stack
  int32_t leafTop;             // top of the leaf free stack
  int32_t spare2;
};
constexpr int FI_POOL_START = 8272;
static_assert(offsetof(FI_AREA, wildcard) == 16);
static_assert(offsetof(FI_AREA, capHeads) == 20);
static_assert(offsetof(FI_AREA, openCount) == 36);
static_assert(offsetof(FI_AREA, innerDesc) == 40);
static_assert(offsetof(FI_AREA, headStack) == 8232);
static_assert(offsetof(FI_AREA, workSaved) == 8252);
static_assert(offsetof(FI_AREA, leafTop) == 8264);
static_assert(sizeof(FI_AREA) == FI_POOL_START);

// One index head, in the block's head pool.
struct FI_IDX_HEAD {
  int32_t keyId;
  int32_t keyLen;   // bytes compared per key
  int32_t entries;  // leaves in the tree
  int32_t root;     // offset of a node or leaf; 0 when empty
  int32_t prev;     // list of indexes
  int32_t next;
  int32_t resumeLeaf;  // leaf a paused FiFind goes on from; 0 when none
  int32_t spare;
};
static_assert(sizeof(FI_IDX_HEAD) == 32);

// An inner node. testPos is the key byte it branches on; children are kept
// in a doubly linked list and, for lookup, in 16 bucket chains by the low
// four bits of their branch byte.
struct FI_NODE {
  int32_t testPos;
  int32_t nChildren;
  int32_t flags;   // 2: one child hangs under the wildcard byte
  uint8_t branch;  // byte under which this node hangs in its parent
  uint8_t spare[3];
  int32_t parent;
  int32_t firstChild;
  int32_t nextSib;
  int32_t prevSib;
  int32_t nextInBucket;
  int32_t buckets[16];
};
static_assert(sizeof(FI_NODE) == 100);

// A leaf: the first nine fields of a node, then where the caller's key and
// record lie, relative to the index's data base.
struct FI_LEAF {
  int32_t testPos;  // FI_LEAF_MARK
  int32_t nChildren;
  int32_t flags;
  uint8_t branch;
  uint8_t spare[3];
  int32_t parent;
  int32_t firstChild;
  int32_t nextSib;
  int32_t prevSib;
  int32_t nextInBucket;
  int32_t keyOff;
  int32_t recOff;
  int32_t spare2;
};
static_assert(sizeof(FI_LEAF) == 48);

// How a process reaches one index. Either an entry of the process-wide
// table or one of the 256 descriptors inside the block (mode 4).
struct FI_IDX_DESC {
  int32_t keyId;
  FI_AREA *area;
  char *dataBase;  // key and record offsets count from here
  int32_t headOff;
  int32_t inUse;
};
static_assert(sizeof(FI_IDX_DESC) == 32);

// What FiAnalyze reports.
struct FI_ANALYSIS {
  char name[17];
  int capHeads, capNodes, capLeaves;
  int entriesAll;  // entries over all indexes
  int openIndexes;
  int nodesInUse;
  int freeHeads, freeNodes, freeLeaves;
  int treeNodes, treeLeaves;  // found by walking the descriptor's tree
  int maxDepth;
  double avgLeafDepth;
  double avgBucketsPerNode;
  double avgChildrenAtDepth[16];
};

// Bytes needed for a block with the given capacities.
long FiGetAdmSize(int heads, int leaves, int keyLen, int flags);

// Formats a block. FI_OK; FI_BADARG: block not 8-byte aligned, fewer than 2
// leaves, or flags neither 0 nor containing FI_FLAG_ALL_NODES; FI_EXISTS:
// the block already carries the name (left as it is). *outArea is set to
// the block on FI_OK and on FI_EXISTS.
int FiInit(void *block, const char *name, int flags, int heads, int leaves, int keyLen,
           uint8_t wildcard, uint8_t endByte, FI_AREA **outArea);
int FiDestroy(FI_AREA *area);

// Opens (creates or finds) the index of keyId. FI_OK new, FI_EXISTS
// existing (its key length stays), FI_NOSPACE no free descriptor or head,
// FI_BADARG null block. mode 4 takes a
// descriptor inside the block, any other value one of the process table.
int FiOpenIndex(FI_AREA *area, int keyId, int mode, void *dataBase, int keyLen,
                FI_IDX_DESC **outDesc);
int FiAttachIndex(FI_AREA *area, int keyId, void *dataBase, FI_IDX_DESC **outDesc);
[[nodiscard]] int FiDetachIndex(FI_IDX_DESC *desc);
[[nodiscard]] int FiCloseIndex(FI_IDX_DESC *desc);

// Inserts a key that lies at keyPtr for the record at recPtr (both inside
// the data base's reach). FI_OK inserted, FI_DUPLICATE present (*outLeaf:
// existing leaf), FI_NOSPACE no free leaf or node.
int FiInsert(FI_IDX_DESC *desc, const void *keyPtr, const void *recPtr, int32_t *outLeaf);
int FiRemove(FI_IDX_DESC *desc, int32_t leafOff);
int FiFindExact(FI_IDX_DESC *desc, const void *key, int32_t *outLeaf);

// Pattern search. *state: -1 to start, 1 to continue; set to 0 when the
// walk is done or 1 when the result array ran full. A paused search keeps
// its place (the leaf it goes on from) in its own index head, so searches of
// other indexes and every other operation on the block leave it alone; it
// goes on with the same pattern. When that leaf was removed meanwhile the
// search ends (state 0) with nothing more found.
int FiFind(FI_IDX_DESC *desc, const void *pattern, int capacity, int32_t *outLeaves, int *outCount,
           int *state);
int FiFindLongestPath(FI_IDX_DESC *desc, const void *key, int keyLen, uint8_t sep1, uint8_t sep2,
                      int32_t *outLeaf);
int FiFindLongestPathOld(FI_IDX_DESC *desc, const void *key, uint8_t sep1, uint8_t sep2,
                         int32_t *outLeaf);
int FiDisplay(FI_IDX_DESC *desc, FILE *out);
int FiAnalyze(FI_IDX_DESC *desc, FI_ANALYSIS *out);
int FiGetPstat(void *any, int *out);

// Leaf access for callers: the record and the key of a leaf.
FI_LEAF *FiLeafAt(FI_IDX_DESC *desc, int32_t leafOff);
void *FiLeafRecord(FI_IDX_DESC *desc, int32_t leafOff);

// ---- fixed-record table ----------------------------------------------------

struct FT_TABLE {
  char name[16];
  int32_t slots;
  int32_t slotSize;   // record size rounded up to 8, plus 8
  int32_t usedFirst;  // first slot in use (offset from the table), 0: none
  int32_t freeFirst;  // first free slot, 0: none
  int32_t spare;
  int32_t firstRec;  // 48
};
static_assert(sizeof(FT_TABLE) == 40);

// A slot: prev in the list in use (0 first, -1 put free by FtInit), next in
// its list, then the record.
struct FT_SLOT {
  int32_t prev;
  int32_t next;
};

long FtGetAdmSize(const char *name, int records, int recSize);
// FI_OK; FI_BADARG records below 1; FI_EXISTS a table of that name is there
// (left as it is); FI_NOTFOUND not there and FT_FLAG_ATTACH given;
// FI_NOSPACE the table would reach 2^31 bytes.
int FtInit(void *block, const char *name, int flags, int records, int recSize, FT_TABLE **outTable);
int FtDestroy(FT_TABLE *table);
int FtRebuild(FT_TABLE *table, int (*inUse)(void *rec));
int FtRebuild2(FT_TABLE *table, int (*inUse)(void *rec, void *value), void *value);
int FtAutoRebuild(FT_TABLE *table);

// Taking and returning slots; callers hold their own lock around these.
// FtTakeRec returns the record of the first free slot, moved to the front of
// the list in use, or null when none is free. FtReturnRec puts a record in
// use back at the front of the free list; a record already free is left
// where it is.
void *FtTakeRec(FT_TABLE *table);
void FtReturnRec(FT_TABLE *table, void *rec);
// Index of a record (0-based) and the record of an index.
int FtRecIndex(const FT_TABLE *table, const void *rec);
void *FtRecAt(FT_TABLE *table, int index);
// Walk of the list in use: FtFirstUsed, then FtNextUsed until null.
void *FtFirstUsed(FT_TABLE *table);
void *FtNextUsed(FT_TABLE *table, void *rec);

// ---- key hash ---------------------------------------------------------------

struct FI_HSH_ENTRY {
  FI_HSH_ENTRY *nextUsed, *prevUsed;
  FI_HSH_ENTRY *nextBucket, *prevBucket;
  FI_HSH_ENTRY **bucket;
  const void *key;  // the caller keeps the key bytes valid
};
static_assert(sizeof(FI_HSH_ENTRY) == 48);

struct FI_HSH {
  int32_t entries;
  int32_t keyLen;
  int32_t nBuckets;   // entries + 1
  int32_t entrySize;  // record size + 48, rounded up to 8
  FI_HSH_ENTRY **buckets;
  FI_HSH_ENTRY *firstFree;
  FI_HSH_ENTRY *firstUsed;
  int64_t spare;
};
static_assert(sizeof(FI_HSH) == 48);

long FiHshGetAdmSize(int unused, int entries, int unused2, int recSize);
int FiHshInit(void *block, int unused, int entries, int keyLen, int recSize, FI_HSH **out);
// FI_NOTAVAIL inserted (*outRec: the entry's record), FI_DUPLICATE key
// present, FI_NOSPACE no free entry.
int FiHshInsert(FI_HSH *hsh, const void *key, void **outRec);
void *FiHshFind(FI_HSH *hsh, const void *key);
int FiHshRemove(FI_HSH *hsh, void *rec);
void *FiHshFirst(FI_HSH *hsh);
void *FiHshNext(void);
uint32_t FiHshKey(const void *key, int keyLen);

// ---- key list ---------------------------------------------------------------

struct FI_LIST {
  int32_t capacity;
  int32_t keyLen;
  uint8_t wildcard;
  uint8_t second;  // stored, not read
  uint8_t spare[2];
  int32_t firstNode;
  int32_t nodeTop;
  int32_t leafTop;
  int32_t count;  // entries in the list
  char *dataBase;
};
static_assert(sizeof(FI_LIST) == 40);

long FiLGetAdmSize(int entries);
int FiLInit(void *block, void *dataBase, int entries, int keyLen, uint8_t wildcard, uint8_t second,
            FI_LIST **out);
int FiLInsert(FI_LIST *list, const void *key, const void *rec, int32_t *outLeaf);
int FiLFind(FI_LIST *list, const void *key, int32_t *outLeaf);
// FI_OK; FI_EMPTY when the list holds no key; FI_BADARG null list.
int FiLRemove(FI_LIST *list, int32_t leafOff);
int FiLDestroy(FI_LIST *list);
int FiLDisplay(FI_LIST *list, FILE *out);
FI_LEAF *FiLLeafAt(FI_LIST *list, int32_t leafOff);
