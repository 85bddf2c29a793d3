// Tree index inside a caller's block: a radix tree on the first differing
// key byte, linked by offsets so the block may live in shared memory.

#include <cstring>
#include <mutex>
#include <vector>

#include "krn/fi/fi.h"
#include "krn/fi/fiint.h"

namespace {

using fiint::Align8;
using fiint::PadName;

// Process-wide descriptors. The block itself is serialised by its caller,
// but two threads may open indexes on different blocks at once, and both
// take descriptors from this one table.
FI_IDX_DESC fiIdxDescriptors[256];
std::mutex fiDescMtx;

char *Base(FI_AREA *a) { return reinterpret_cast<char *>(a); }
template <class T>
T *At(FI_AREA *a, int32_t off) {
  // An offset of 0 means none throughout: the block's own header lies there, so no pool element
  // can. Test for 0 before turning an offset into a pointer.
  return reinterpret_cast<T *>(Base(a) + off);
}
int32_t *Int(FI_AREA *a, int32_t off) { return At<int32_t>(a, off); }

int32_t Take(FI_AREA *a, int32_t *top) { return fiint::StackTake(Base(a), top); }
void Give(FI_AREA *a, int32_t *top, int32_t off) { fiint::StackGive(Base(a), top, off); }

FI_NODE *Node(FI_AREA *a, int32_t off) { return At<FI_NODE>(a, off); }
// Leaves are read through FI_NODE as well, so testPos and the link fields must lie at the same
// place in FI_LEAF and FI_NODE. Only the mark in testPos tells the two apart.
bool IsLeaf(FI_AREA *a, int32_t off) { return Node(a, off)->testPos == FI_LEAF_MARK; }

FI_IDX_HEAD *Head(FI_IDX_DESC *d) { return At<FI_IDX_HEAD>(d->area, d->headOff); }

const uint8_t *LeafKey(FI_IDX_DESC *d, int32_t leafOff) {
  // A leaf stores the key's distance from dataBase, not its bytes. The key must therefore stay in
  // place and unchanged for as long as its leaf is in the tree.
  return reinterpret_cast<const uint8_t *>(d->dataBase + At<FI_LEAF>(d->area, leafOff)->keyOff);
}

// Inner nodes always have at least two children, so n leaves never need more than n - 1 of them.
// From 1000 leaves on, without FI_FLAG_ALL_NODES, only 0.6 times as many are kept (1000 leaves
// give 600 nodes), and FiInsert can then run out of nodes while leaves are still free.
int32_t NodeCapacity(int leaves, int flags) {
  if ((flags & FI_FLAG_ALL_NODES) || leaves < 1000) return leaves;
  return static_cast<int32_t>(static_cast<float>(leaves) * 0.6f);
}

// Child of an inner node hanging under byte b, or 0.
int32_t Child(FI_AREA *a, int32_t nodeOff, uint8_t b) {
  // The bucket is the low half of the byte, so 0x41 and 0x51 share bucket 1 and the chain must be
  // compared on the full branch byte.
  for (int32_t c = Node(a, nodeOff)->buckets[b & 15]; c != 0; c = Node(a, c)->nextInBucket)
    if (Node(a, c)->branch == b) return c;
  return 0;
}

// Hangs child under parent with byte b: front of its bucket chain and of the
// child list.
void Link(FI_AREA *a, int32_t parentOff, int32_t childOff, uint8_t b) {
  FI_NODE *p = Node(a, parentOff);
  FI_NODE *c = Node(a, childOff);
  c->branch = b;
  c->parent = parentOff;
  c->nextInBucket = p->buckets[b & 15];
  p->buckets[b & 15] = childOff;
  c->prevSib = 0;
  c->nextSib = p->firstChild;
  if (p->firstChild) Node(a, p->firstChild)->prevSib = childOff;
  p->firstChild = childOff;
  p->nChildren++;
  // Flag 2 says that a child hangs under the wildcard byte; it spares FiFind a lookup at nodes
  // that have none.
  if (b == a->wildcard) p->flags |= 2;
}

// Unhooks child from its parent's bucket chain and child list. false when
// the child is not in the chain of its branch byte.
bool Unlink(FI_AREA *a, int32_t parentOff, int32_t childOff) {
  FI_NODE *p = Node(a, parentOff);
  FI_NODE *c = Node(a, childOff);
  int32_t *link = &p->buckets[c->branch & 15];
  while (*link != 0 && *link != childOff) link = &Node(a, *link)->nextInBucket;
  if (*link == 0) return false;
  *link = c->nextInBucket;
  if (c->prevSib)
    Node(a, c->prevSib)->nextSib = c->nextSib;
  else
    p->firstChild = c->nextSib;
  if (c->nextSib) Node(a, c->nextSib)->prevSib = c->prevSib;
  // The child keeps its parent and branch, and the parent keeps flag 2. Relinking under the same
  // byte leaves the flag right; whoever drops a wildcard child for good has to clear it.
  c->nextInBucket = c->nextSib = c->prevSib = 0;
  p->nChildren--;
  return true;
}

void ReturnNode(FI_AREA *a, int32_t off) {
  std::memset(Node(a, off), 0, sizeof(FI_NODE));
  Give(a, &a->nodeTop, off);
}
void ReturnLeaf(FI_AREA *a, int32_t off) {
  // Zeroing also clears the parent, so a second FiRemove of this offset finds parent 0 and answers
  // FI_NOTFOUND, as long as the slot has not been taken again.
  std::memset(At<FI_LEAF>(a, off), 0, sizeof(FI_LEAF));
  Give(a, &a->leafTop, off);
}

// Frees the whole tree below the root of head, depth-first on the block's
// work stack; root and entry count are cleared, the head kept.
void RemoveTree(FI_AREA *a, FI_IDX_HEAD *h) {
  if (h->root == 0) return;
  // The stack holds just the path from the root to the current node, so its depth is the height of
  // the tree.
  int32_t *stack = Int(a, a->workStack);
  int sp = 0;
  stack[sp++] = h->root;
  while (sp > 0) {
    int32_t top = stack[sp - 1];
    // Each freed child is unhooked first, which moves its parent's firstChild on to the next
    // sibling. A node thus comes back to the top until it has no children left and is freed
    // itself.
    if (!IsLeaf(a, top) && Node(a, top)->firstChild != 0) {
      stack[sp++] = Node(a, top)->firstChild;
      continue;
    }
    int32_t parent = Node(a, top)->parent;
    if (parent != 0) Unlink(a, parent, top);
    if (IsLeaf(a, top))
      ReturnLeaf(a, top);
    else
      ReturnNode(a, top);
    sp--;
  }
  h->root = 0;
  h->entries = 0;
  h->resumeLeaf = 0;
}

// Mode 4 takes a descriptor inside the block, which the caller's own serialising already covers.
// Other modes use the process-wide table. Both return null when every descriptor is in use.
FI_IDX_DESC *TakeDescriptor(FI_AREA *a, int mode) {
  if (mode == 4) {
    for (auto &raw : a->innerDesc) {
      auto *d = reinterpret_cast<FI_IDX_DESC *>(raw);
      if (!d->inUse) {
        std::memset(d, 0, sizeof *d);
        d->inUse = 1;
        return d;
      }
    }
    return nullptr;
  }
  // Held over the search and the marking, so that two threads cannot pick the same entry.
  std::lock_guard<std::mutex> g(fiDescMtx);
  for (auto &d : fiIdxDescriptors) {
    if (!d.inUse) {
      std::memset(&d, 0, sizeof d);
      d.inUse = 1;
      return &d;
    }
  }
  return nullptr;
}

void ReleaseDescriptor(FI_IDX_DESC *d) {
  std::lock_guard<std::mutex> g(fiDescMtx);
  d->inUse = 0;
}

int32_t FindHead(FI_AREA *a, int keyId) {
  for (int32_t h = a->firstHead; h != 0; h = At<FI_IDX_HEAD>(a, h)->next)
    if (At<FI_IDX_HEAD>(a, h)->keyId == keyId) return h;
  return 0;
}

bool Matches(const uint8_t *key, const uint8_t *pattern, int k, uint8_t wild) {
  // The wildcard counts on either side: with '*' as wildcard, the key "A*C" matches the pattern
  // "ABC" and the other way round.
  for (int i = 0; i < k; i++)
    if (key[i] != pattern[i] && key[i] != wild && pattern[i] != wild) return false;
  return true;
}

}  // namespace

// Must be asked with the same heads, leaves and flags as FiInit, which lays out the pools from
// them. The element sizes 100, 32 and 48 stand for FI_NODE, FI_IDX_HEAD and FI_LEAF and have to
// follow those structs. For 1 head and 10 leaves: 8400 + 160 + 1048 + 40 + 528 = 10176 bytes.
long FiGetAdmSize(int heads, int leaves, int, int flags) {
  long n = NodeCapacity(leaves, flags), h = heads, e = leaves;
  return 8400 + 16 * e + Align8(Align8(4 * n + 4) + 100 * n) + Align8(Align8(4 * h + 4) + 32 * h) +
         Align8(Align8(4 * e + 4) + 48 * e);
}

int FiInit(void *block, const char *name, int flags, int heads, int leaves, int keyLen,
           uint8_t wildcard, uint8_t endByte, FI_AREA **outArea) {
  if (!block || (reinterpret_cast<uintptr_t>(block) & 7) || leaves < 2 ||
      (flags != 0 && !(flags & FI_FLAG_ALL_NODES)) || heads < 0)
    return FI_BADARG;
  auto *a = static_cast<FI_AREA *>(block);
  if (outArea) *outArea = a;
  char padded[16];
  PadName(name, padded);
  // A block that already carries this name is kept with its contents, and the other arguments are
  // ignored. FI_EXISTS then still comes with a usable *outArea.
  if (std::memcmp(a->name, padded, 16) == 0) return FI_EXISTS;

  int32_t nodes = NodeCapacity(leaves, flags);
  std::memset(a, 0, sizeof(FI_AREA));
  std::memcpy(a->name, padded, 16);
  a->wildcard = wildcard;
  a->endByte = endByte;
  a->capHeads = heads;
  a->capLeaves = leaves;
  a->keyLen = keyLen;
  a->capNodes = nodes;

  long off = FI_POOL_START;
  auto layPool = [&](int32_t count, int32_t elemSize, int32_t *stackField, int32_t *topField) {
    fiint::LayPool(Base(a), &off, count, elemSize, stackField, topField);
  };
  layPool(heads, sizeof(FI_IDX_HEAD), &a->headStack, &a->headTop);
  layPool(nodes, sizeof(FI_NODE), &a->nodeStack, &a->nodeTop);
  layPool(leaves, sizeof(FI_LEAF), &a->leafStack, &a->leafTop);
  // The work stack has no pool of its own; it starts where the leaf pool ends. Its entries always
  // stand for separate subtrees or for one path, so it never holds more offsets than the tree has
  // leaves.
  a->workStack = static_cast<int32_t>(off);
  a->workSaved = 0;
  return FI_OK;
}

int FiDestroy(FI_AREA *area) {
  // A padded name contains no zero bytes, so after this no name matches and FiInit sets the block
  // up afresh.
  if (area) std::memset(area->name, 0, 16);
  return FI_OK;
}

int FiOpenIndex(FI_AREA *a, int keyId, int mode, void *dataBase, int keyLen,
                FI_IDX_DESC **outDesc) {
  if (!a) return FI_BADARG;
  FI_IDX_DESC *d = TakeDescriptor(a, mode);
  if (!d) return FI_NOSPACE;
  int rc = FI_OK;
  int32_t h = FindHead(a, keyId);
  if (h != 0) {
    // FI_EXISTS is not a failure here: the descriptor is filled and handed out as for a new index.
    // The head keeps its own key length and keyLen is ignored.
    rc = FI_EXISTS;
  } else {
    h = Take(a, &a->headTop);
    if (h == 0) {
      // The descriptor was taken before the head, so it has to go back or it would stay in use.
      ReleaseDescriptor(d);
      return FI_NOSPACE;
    }
    auto *head = At<FI_IDX_HEAD>(a, h);
    std::memset(head, 0, sizeof *head);
    head->keyId = keyId;
    head->keyLen = keyLen;
    head->next = a->firstHead;
    if (a->firstHead) At<FI_IDX_HEAD>(a, a->firstHead)->prev = h;
    a->firstHead = h;
    // Counts the heads in the chain, not the descriptors: opening an existing index or attaching
    // to it leaves it unchanged. FiAnalyze checks the chain against it.
    a->openCount++;
  }
  d->keyId = keyId;
  d->area = a;
  d->dataBase = static_cast<char *>(dataBase);
  d->headOff = h;
  if (outDesc) *outDesc = d;
  return rc;
}

int FiAttachIndex(FI_AREA *a, int keyId, void *dataBase, FI_IDX_DESC **outDesc) {
  if (!a) return FI_BADARG;
  // The head is looked up before a descriptor is taken, so a miss has nothing to give back. Unlike
  // FiOpenIndex, this never creates an index.
  int32_t h = FindHead(a, keyId);
  if (h == 0) return FI_NOTFOUND;
  FI_IDX_DESC *d = TakeDescriptor(a, 0);
  if (!d) return FI_NOSPACE;
  d->keyId = keyId;
  d->area = a;
  d->dataBase = static_cast<char *>(dataBase);
  d->headOff = h;
  if (outDesc) *outDesc = d;
  return FI_OK;
}

// Gives up the descriptor only; the index and its entries stay in the block, where FiCloseIndex
// would delete them.
int FiDetachIndex(FI_IDX_DESC *d) {
  if (!d || !d->inUse) return FI_BADARG;
  ReleaseDescriptor(d);
  return FI_OK;
}

int FiCloseIndex(FI_IDX_DESC *d) {
  if (!d) return FI_BADARG;
  FI_AREA *a = d->area;
  if (!a || a->firstHead == 0) return FI_NOTFOUND;
  int32_t h = FindHead(a, d->keyId);
  if (h == 0) return FI_NOTFOUND;
  auto *head = At<FI_IDX_HEAD>(a, h);
  // The tree goes first, because its root is known only through the head that is wiped below.
  RemoveTree(a, head);
  if (head->prev)
    At<FI_IDX_HEAD>(a, head->prev)->next = head->next;
  else
    a->firstHead = head->next;
  if (head->next) At<FI_IDX_HEAD>(a, head->next)->prev = head->prev;
  std::memset(head, 0, sizeof *head);
  Give(a, &a->headTop, h);
  a->openCount--;
  ReleaseDescriptor(d);
  return FI_OK;
}

int FiInsert(FI_IDX_DESC *d, const void *keyPtr, const void *recPtr, int32_t *outLeaf) {
  if (!d || !d->area || !keyPtr) return FI_BADARG;
  FI_AREA *a = d->area;
  FI_IDX_HEAD *h = Head(d);
  const auto *key = static_cast<const uint8_t *>(keyPtr);
  const int k = h->keyLen;

  // The leaf is taken before the tree is touched, so running out of leaves changes nothing. Each
  // later way out without an insertion returns it.
  int32_t leaf = Take(a, &a->leafTop);
  if (leaf == 0) return FI_NOSPACE;
  auto *lf = At<FI_LEAF>(a, leaf);
  std::memset(lf, 0, sizeof *lf);
  lf->testPos = FI_LEAF_MARK;
  lf->keyOff = static_cast<int32_t>(reinterpret_cast<const char *>(keyPtr) - d->dataBase);
  lf->recOff = static_cast<int32_t>(reinterpret_cast<const char *>(recPtr) - d->dataBase);

  if (h->root == 0) {
    h->root = leaf;
    h->entries++;
    if (outLeaf) *outLeaf = leaf;
    return FI_OK;
  }

  int32_t cur = h->root;
  // Looks for some leaf that shares the longest possible prefix with the key. Where the key's byte
  // has no child, any child will do: all leaves below a node agree on the bytes before its
  // testPos, so the comparison afterwards still finds the first differing byte.
  while (!IsLeaf(a, cur)) {
    FI_NODE *n = Node(a, cur);
    int32_t c = Child(a, cur, key[n->testPos]);
    cur = c ? c : n->firstChild;
  }
  const uint8_t *other = LeafKey(d, cur);
  int diff = 0;
  while (diff < k && key[diff] == other[diff]) diff++;
  // The caller gets the leaf already present, and its record is not replaced.
  if (diff == k) {
    ReturnLeaf(a, leaf);
    if (outLeaf) *outLeaf = cur;
    return FI_DUPLICATE;
  }
  const uint8_t b = key[diff], c = other[diff];

  // testPos grows on the way down, so climbing ends at the deepest ancestor that tests diff or an
  // earlier byte. With "ABCD" and "ABXY" under a root testing byte 2, "AZCD" differs at byte 1:
  // the climb passes the root, and a new root testing byte 1 gets the old tree under 'B' and the
  // new leaf under 'Z'.
  int32_t p = Node(a, cur)->parent;
  while (p != 0 && Node(a, p)->testPos > diff) p = Node(a, p)->parent;

  // This node already tests the differing byte and has no child for the key's value, or the
  // descent would have followed it. The leaf becomes one more child: "ABQQ" would join 'C' and 'X'
  // under 'Q'.
  if (p != 0 && Node(a, p)->testPos == diff) {
    Link(a, p, leaf, b);
  } else {
    int32_t inner = Take(a, &a->nodeTop);
    if (inner == 0) {
      ReturnLeaf(a, leaf);
      return FI_NOSPACE;
    }
    FI_NODE *n = Node(a, inner);
    std::memset(n, 0, sizeof *n);
    n->testPos = diff;
    int32_t subtree;
    if (p == 0) {
      subtree = h->root;
      h->root = inner;
    } else {
      // p tests a byte before diff, where the key agrees with the tree, so this child exists. The
      // new node takes its place under the same byte.
      subtree = Child(a, p, key[Node(a, p)->testPos]);
      uint8_t under = Node(a, subtree)->branch;
      Unlink(a, p, subtree);
      Link(a, p, inner, under);
    }
    // The subtree first, so that the new leaf ends first in the child list.
    Link(a, inner, subtree, c);
    Link(a, inner, leaf, b);
    if (p == 0) Node(a, inner)->parent = 0;
  }
  h->entries++;
  if (outLeaf) *outLeaf = leaf;
  return FI_OK;
}

int FiRemove(FI_IDX_DESC *d, int32_t leafOff) {
  if (!d || !d->area || leafOff <= 0) return FI_BADARG;
  FI_AREA *a = d->area;
  FI_IDX_HEAD *h = Head(d);
  auto *lf = At<FI_LEAF>(a, leafOff);
  int32_t parent = lf->parent;
  if (parent == 0) {
    // A leaf without a parent can only be the root; otherwise the offset is not in this tree.
    if (h->root != leafOff) return FI_NOTFOUND;
    h->root = 0;
  } else {
    // Read before Unlink and ReturnLeaf, as the leaf is wiped at the end.
    const bool underWild = lf->branch == a->wildcard;
    if (!Unlink(a, parent, leafOff)) return FI_NOTFOUND;
    FI_NODE *pn = Node(a, parent);
    // An inner node with one child decides nothing, so it is replaced by that child. If the root
    // tests byte 1 and its 'B' child tests byte 2 over "ABCD" and "ABXY", removing "ABXY" hangs
    // "ABCD" directly under the root's 'B'.
    if (pn->nChildren == 1) {
      int32_t only = pn->firstChild;
      int32_t grand = pn->parent;
      // The surviving child takes over the node's byte in the grandparent, not its own, since the
      // grandparent tests another position.
      uint8_t under = pn->branch;
      Unlink(a, parent, only);
      if (grand == 0) {
        h->root = only;
        Node(a, only)->parent = 0;
        Node(a, only)->branch = 0;
      } else {
        Unlink(a, grand, parent);
        Link(a, grand, only, under);
      }
      ReturnNode(a, parent);
    } else if (underWild) {
      pn->flags &= ~2;
    }
  }
  if (h->resumeLeaf == leafOff) h->resumeLeaf = 0;  // its paused search ends
  ReturnLeaf(a, leafOff);
  h->entries--;
  return FI_OK;
}

int FiFindExact(FI_IDX_DESC *d, const void *keyPtr, int32_t *outLeaf) {
  if (!d || !d->area || !keyPtr) return FI_BADARG;
  FI_AREA *a = d->area;
  FI_IDX_HEAD *h = Head(d);
  const auto *key = static_cast<const uint8_t *>(keyPtr);
  int32_t cur = h->root;
  if (cur == 0) return FI_NOTFOUND;
  // Follows a single path and treats the wildcard as an ordinary byte, so no work stack is needed.
  while (!IsLeaf(a, cur)) {
    cur = Child(a, cur, key[Node(a, cur)->testPos]);
    if (cur == 0) return FI_NOTFOUND;
  }
  // The descent looked only at the tested positions; the bytes between them may still differ.
  if (std::memcmp(LeafKey(d, cur), key, h->keyLen) != 0) return FI_NOTFOUND;
  if (outLeaf) *outLeaf = cur;
  return FI_OK;
}

int FiFind(FI_IDX_DESC *d, const void *patternPtr, int capacity, int32_t *outLeaves, int *outCount,
           int *state) {
  if (!d || !d->area || !patternPtr || !state || !outCount) return FI_BADARG;
  FI_AREA *a = d->area;
  FI_IDX_HEAD *h = Head(d);
  const auto *pat = static_cast<const uint8_t *>(patternPtr);
  const uint8_t wild = a->wildcard;
  // The walk runs on the block's one work stack, which any search of
  // another index on the block overwrites. So a paused search keeps no
  // stack: its index head keeps the leaf it goes on from, and a continued
  // search walks its own tree again from the root, passing over the leaves
  // before that one. The walk's order is fixed by the tree and the pattern.
  int32_t resume = 0;
  if (*state == 1) {
    resume = h->resumeLeaf;
    if (resume == 0) {
      *state = 0;
      *outCount = 0;
      return FI_OK;
    }
  }
  // An index remembers one paused search at a time: starting another on it drops the earlier one.
  // A search is continued with the same pattern, since the leaf is found again only on the same
  // walk.
  h->resumeLeaf = 0;
  int32_t *stack = Int(a, a->workStack);
  int sp = 0;
  if (h->root != 0) stack[sp++] = h->root;
  int found = 0;
  while (sp > 0) {
    int32_t top = stack[--sp];
    if (!IsLeaf(a, top)) {
      FI_NODE *n = Node(a, top);
      if (n->testPos < 0 || n->testPos >= h->keyLen) continue;  // a damaged block
      uint8_t pb = pat[n->testPos];
      if (pb == wild) {
        for (int32_t c = n->firstChild; c != 0; c = Node(a, c)->nextSib) stack[sp++] = c;
      } else {
        int32_t c = Child(a, top, pb);
        // Without a child for this byte the first one is walked instead; Matches then turns away
        // its leaves unless they hold the wildcard at this position. The test w != c below keeps
        // such a wildcard child from being visited twice.
        if (c == 0) c = n->firstChild;
        stack[sp++] = c;
        if (n->flags & 2) {
          int32_t w = Child(a, top, wild);
          if (w != 0 && w != c) stack[sp++] = w;  // on top: visited first
        }
      }
      continue;
    }
    if (resume != 0) {
      if (top != resume) continue;
      resume = 0;
    }
    if (!Matches(LeafKey(d, top), pat, h->keyLen, wild)) continue;
    // Checked only once a further match has turned up, so state 1 means that at least one more is
    // waiting. With capacity 2 and exactly 2 matches the search ends with state 0; with capacity 0
    // it pauses at the first match.
    if (found >= capacity) {
      h->resumeLeaf = top;
      *state = 1;
      *outCount = found;
      return FI_OK;
    }
    outLeaves[found++] = top;
  }
  *state = 0;
  *outCount = found;
  return FI_OK;
}

namespace {

// Follows the key's bytes down and remembers each end-byte child passed on the way. These are
// tried last in, first out, so the deepest, and thus longest, stored path wins. cur == 0 marks a
// dead end: a missing child, an empty tree or a rejected leaf.
int LongestPath(FI_IDX_DESC *d, const uint8_t *key, int len, bool old, uint8_t sep1, uint8_t sep2,
                int32_t *outLeaf) {
  FI_AREA *a = d->area;
  FI_IDX_HEAD *h = Head(d);
  const int k = h->keyLen;
  const uint8_t endB = a->endByte;
  int32_t *stack = Int(a, a->workStack);
  int sp = 0;
  int32_t cur = h->root;
  for (;;) {
    if (cur == 0) {
      if (sp == 0) return FI_NOTFOUND;
      cur = stack[--sp];
      continue;
    }
    if (!IsLeaf(a, cur)) {
      FI_NODE *n = Node(a, cur);
      int32_t endChild = Child(a, cur, endB);
      // Past the end of a short key there is no byte to read; only a stored path that ends here
      // can match. The old form reads keyLen bytes whatever the caller's length.
      int32_t next = (old || n->testPos < len) ? Child(a, cur, key[n->testPos]) : endChild;
      if (endChild != 0 && endChild != next) stack[sp++] = endChild;
      cur = next;
      continue;
    }
    const uint8_t *s = LeafKey(d, cur);
    int cmp = old ? k : (len < k ? len : k);
    int i = 0;
    while (i < cmp && s[i] == key[i]) i++;
    bool match;
    // With '*' as end byte and '/' as separator, take keys of 8 bytes "usr*****" and "usr/lib*"
    // and look for "usr/bin". The '/' child fails at byte 4, 'l' against 'b'. The stacked '*'
    // child then stops at byte 3 with '*' against '/', which is a match. The old form accepts only
    // a leaf equal in all keyLen bytes.
    if (i == cmp)
      match = old || k == len || (cmp < k && s[cmp] == endB);
    else
      match = !old && s[i] == endB && (key[i] == sep1 || key[i] == sep2);
    if (match) {
      if (outLeaf) *outLeaf = cur;
      return FI_OK;
    }
    cur = 0;
  }
}

}  // namespace

int FiFindLongestPath(FI_IDX_DESC *d, const void *key, int keyLen, uint8_t sep1, uint8_t sep2,
                      int32_t *outLeaf) {
  if (!d || !d->area || !key || keyLen < 0) return FI_BADARG;
  return LongestPath(d, static_cast<const uint8_t *>(key), keyLen, false, sep1, sep2, outLeaf);
}

int FiFindLongestPathOld(FI_IDX_DESC *d, const void *key, uint8_t sep1, uint8_t sep2,
                         int32_t *outLeaf) {
  if (!d || !d->area || !key) return FI_BADARG;
  return LongestPath(d, static_cast<const uint8_t *>(key), Head(d)->keyLen, true, sep1, sep2,
                     outLeaf);
}

namespace {

void DisplayTree(FI_IDX_DESC *d, int32_t off, int depth, FILE *out) {
  FI_AREA *a = d->area;
  for (int i = 0; i < depth; i++) std::fputs("    ", out);
  FI_NODE *n = Node(a, off);
  std::fprintf(out, " %c> ", n->parent == 0 ? '-' : n->branch);
  if (!IsLeaf(a, off)) {
    std::fprintf(out, "[%d]\n", n->testPos);
    for (int32_t c = n->firstChild; c != 0; c = Node(a, c)->nextSib)
      DisplayTree(d, c, depth + 1, out);
    return;
  }
  const uint8_t *k = LeafKey(d, off);
  for (int i = 0; i < Head(d)->keyLen; i++)
    std::fputc(k[i] >= 0x20 && k[i] < 0x7F ? k[i] : '.', out);
  std::fputc('\n', out);
}

// A full stack of n offsets has its top at stackOff + 4 * (n + 1); the one taken off is the 0 at
// the bottom.
int StackDepth(FI_AREA *a, int32_t stackOff, int32_t top) { return (top - stackOff) / 4 - 1; }

}  // namespace

int FiDisplay(FI_IDX_DESC *d, FILE *out) {
  if (!d || !d->area || !out) return FI_BADARG;
  FI_IDX_HEAD *h = Head(d);
  std::fprintf(out, " PT : %d keys\n", h->entries);
  if (h->root) DisplayTree(d, h->root, 0, out);
  return FI_OK;
}

int FiAnalyze(FI_IDX_DESC *d, FI_ANALYSIS *out) {
  if (!d || !d->area || !out) return FI_BADARG;
  FI_AREA *a = d->area;
  *out = FI_ANALYSIS{};
  std::memcpy(out->name, a->name, 16);
  out->capHeads = a->capHeads;
  out->capNodes = a->capNodes;
  out->capLeaves = a->capLeaves;
  out->openIndexes = a->openCount;
  out->freeHeads = StackDepth(a, a->headStack, a->headTop);
  out->freeNodes = StackDepth(a, a->nodeStack, a->nodeTop);
  out->freeLeaves = StackDepth(a, a->leafStack, a->leafTop);
  out->nodesInUse = a->capNodes - out->freeNodes;
  int heads = 0;
  // The limit stops a chain that runs in a circle; by then heads exceeds capHeads, which the final
  // check reports.
  for (int32_t hh = a->firstHead; hh != 0 && heads <= a->capHeads;
       hh = At<FI_IDX_HEAD>(a, hh)->next) {
    heads++;
    out->entriesAll += At<FI_IDX_HEAD>(a, hh)->entries;
  }

  // Walk the descriptor's tree without the work stack, so that a paused
  // FiFind survives an analysis.
  long depthSum = 0, bucketSum = 0;
  long childSum[16] = {}, nodesAt[16] = {};
  std::vector<std::pair<int32_t, int>> todo;
  if (Head(d)->root) todo.emplace_back(Head(d)->root, 0);
  // Bounded by the pool sizes for the same reason, in case damaged links lead round in a loop.
  while (!todo.empty() && out->treeNodes + out->treeLeaves <= a->capNodes + a->capLeaves) {
    auto [off, depth] = todo.back();
    todo.pop_back();
    if (depth > out->maxDepth) out->maxDepth = depth;
    if (IsLeaf(a, off)) {
      out->treeLeaves++;
      depthSum += depth;
      continue;
    }
    FI_NODE *n = Node(a, off);
    out->treeNodes++;
    for (int32_t b : n->buckets) bucketSum += b != 0;
    // The per-depth averages cover the first 16 levels; deeper nodes still count in the totals and
    // in maxDepth.
    if (depth < 16) {
      childSum[depth] += n->nChildren;
      nodesAt[depth]++;
    }
    for (int32_t c = n->firstChild; c != 0; c = Node(a, c)->nextSib)
      todo.emplace_back(c, depth + 1);
  }
  if (out->treeLeaves) out->avgLeafDepth = static_cast<double>(depthSum) / out->treeLeaves;
  if (out->treeNodes) out->avgBucketsPerNode = static_cast<double>(bucketSum) / out->treeNodes;
  for (int i = 0; i < 16; i++)
    if (nodesAt[i]) out->avgChildrenAtDepth[i] = static_cast<double>(childSum[i]) / nodesAt[i];

  // Every leaf is either free or an entry of some index: with 100 leaves and two indexes of 30 and
  // 20 entries, 50 must be free. Heads are balanced the same way, and the walked leaves must equal
  // this index's own entry count.
  bool bad = heads != a->openCount || out->entriesAll + out->freeLeaves != a->capLeaves ||
             heads + out->freeHeads != a->capHeads || out->treeLeaves != Head(d)->entries;
  return bad ? FI_INCONSIST : FI_OK;
}

int FiGetPstat(void *, int *out) {
  if (out) *out = -1;
  return FI_NOTAVAIL;
}

FI_LEAF *FiLeafAt(FI_IDX_DESC *d, int32_t leafOff) { return At<FI_LEAF>(d->area, leafOff); }

// The offset is not checked; it must be that of a leaf now in the tree, as FiInsert and the
// searches give it.
void *FiLeafRecord(FI_IDX_DESC *d, int32_t leafOff) {
  return d->dataBase + At<FI_LEAF>(d->area, leafOff)->recOff;
}
