// The legacy caller list (see rscpctr.h).
#include "krn/rscp/names/rscpctr.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpst.h"
#include "zoruc.h"

// Gathers rows from two sources into linked lists, joins them into pairs of system id and data,
// and stores these in the conversion cache as the legacy caller list. The add functions come
// first, in either order; one of the two consolidate functions then ends the round. The full one
// matches TCP0I rows to RFCDES rows by destination, then adds RFCDES rows with a system id of
// their own. Both free the lists, so the next round starts empty. The list heads are globals used
// without a lock, so calls must not overlap.
rscpTRNode_t *rscpTR_TCP0I = nullptr;
rscpTRNode_t *rscpTR_RFCDES = nullptr;

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpll.cpp#1 $ ZOR");
const ZOR_UC kTitle[] = cU("TCP0I/RFCDES consolidation");
const ZOR_UC kTCP0ITitle[] = cU("TCP0I legacy caller");

// Messages of at most 200 characters through trace function 1.
#define Message(...) rscpTfTo(rscptf1, 200, __VA_ARGS__)

// A copy of len characters as a terminated text on the heap (null when
// memory runs out).
ZOR_UC *Dup(const ZOR_UC *s, int len) {
  // One character more than len, for the NUL: a len of 0 gives an empty text, and null means just
  // that memory ran out.
  auto *d = static_cast<ZOR_UC *>(std::malloc((static_cast<size_t>(len) + 1) * sizeof(ZOR_UC)));
  if (d == nullptr) return nullptr;
  if (len > 0) std::memcpy(d, s, static_cast<size_t>(len) * sizeof(ZOR_UC));
  d[len] = 0;
  return d;
}

// Copies the three texts, so the caller's row may change afterwards. The node goes to the front,
// so later walks meet the newest row first.
void Push(rscpTRNode_t **head, const ZOR_UC *sid, int sidLen, const ZOR_UC *dest, int destLen,
          const ZOR_UC *data, int dataLen) {
  auto *n = static_cast<rscpTRNode_t *>(std::malloc(sizeof(rscpTRNode_t)));
  if (n == nullptr) return;
  n->sid = Dup(sid, sidLen);
  n->destination = Dup(dest, destLen);
  n->data = Dup(data, dataLen);
  // All or nothing: a node in a list has three non-null texts. free accepts null, so it does not
  // matter which copy failed.
  if (n->sid == nullptr || n->destination == nullptr || n->data == nullptr) {
    std::free(n->sid);
    std::free(n->destination);
    std::free(n->data);
    std::free(n);
    return;
  }
  n->next = *head;
  *head = n;
}

void FreeList(rscpTRNode_t **head) {
  for (rscpTRNode_t *n = *head; n != nullptr;) {
    // Read before the node is freed, as n->next is gone afterwards.
    rscpTRNode_t *next = n->next;
    std::free(n->sid);
    std::free(n->destination);
    std::free(n->data);
    std::free(n);
    n = next;
  }
  *head = nullptr;
}

bool Empty(const ZOR_UC *s) { return s == nullptr || s[0] == 0; }

bool Equal(const ZOR_UC *a, const ZOR_UC *b) {
  // Two nulls do not count as equal.
  return a != nullptr && b != nullptr && strcmpUc(a, b) == 0;
}

// The pairs being built: terminated texts back to back.
struct Pairs {
  // For "ABC" with data "xy" this holds ABC, NUL, xy, NUL, and len is 7.
  ZOR_UC *buf = nullptr;
  size_t len = 0;  // characters
  bool failed = false;
  ~Pairs() { std::free(buf); }
  void Add(const ZOR_UC *sid, const ZOR_UC *data) {
    if (failed) return;
    const size_t a = strlenUc(sid) + 1, b = strlenUc(data) + 1;
    // The result goes into its own pointer: when realloc fails, buf is still valid and the
    // destructor can free it.
    auto *grown = static_cast<ZOR_UC *>(std::realloc(buf, (len + a + b) * sizeof(ZOR_UC)));
    if (grown == nullptr) {
      // The pairs so far stay; the rest is not added.
      failed = true;
      rscpe__error(RSCPEINTERN, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                   cU("assertion failed"), cU("F6S"), cU("realloc failed"), -1, nullptr, 0);
      return;
    }
    buf = grown;
    std::memcpy(buf + len, sid, a * sizeof(ZOR_UC));
    std::memcpy(buf + len + a, data, b * sizeof(ZOR_UC));
    len += a + b;
  }
  // Steps over a system id and then its data, so data that looks like a system id is not taken for
  // one. With the pair "ABC", "xy", at goes 0, 4, 7 and the loop ends.
  bool HasSid(const ZOR_UC *sid) const {
    for (size_t at = 0; at < len;) {
      const ZOR_UC *s = buf + at;
      if (strcmpUc(s, sid) == 0) return true;
      at += strlenUc(s) + 1;
      at += strlenUc(buf + at) + 1;
    }
    return false;
  }
};

void SetEmpty() {
  if (rscpCCC_t *ccc = rscpmwGet()) {
    ccc->legacy_list_offset = 0;
    ccc->legacy_list_len = 0;
  }
}

}  // namespace

void rscpTRa__add_TCP0I(const ZOR_UC *row) {
  // Name (20): "rfcMDMPinc_" and the system id; 1 flag; 14 time stamp;
  // value (240): the destination.
  const ZOR_UC *sid = row + 11;
  // The system id has the rest of the name field, 20 - 11 = 9 characters.
  const int sidLen = rscpTrim(sid, 9);
  // The value starts after 20 + 1 + 14 = 35 characters.
  const ZOR_UC *dest = row + 35;
  const int destLen = rscpTrim(dest, 240);
  if (sidLen == 0 || destLen == 0) {
    Message(cU("%s. sid(%d) or destination(%d) empty: omit."), kTCP0ITitle, sidLen, destLen);
    return;
  }
  for (const rscpTRNode_t *n = rscpTR_TCP0I; n != nullptr; n = n->next) {
    // Lengths are compared first, so "AB" does not match "ABC" and memcmp stays inside the stored
    // text. The first row added for a system id wins.
    if (static_cast<int>(strlenUc(n->sid)) == sidLen &&
        std::memcmp(n->sid, sid, static_cast<size_t>(sidLen) * sizeof(ZOR_UC)) == 0) {
      Message(cU("%s. duplicate for sid `%.*s' with timestmp=`%.*s': omit!"), kTCP0ITitle, sidLen,
              sid, 14, row + 21);
      return;
    }
  }
  // The data is left empty; the pair takes it from the matching RFCDES row.
  Push(&rscpTR_TCP0I, sid, sidLen, dest, destLen, cU(""), 0);
}

// Duplicates are accepted here. As the newest row is met first, the last one added is used for a
// destination or system id.
void rscpTRr__add_RFCDES(const ZOR_UC *sid, const ZOR_UC *destination, const ZOR_UC *data) {
  Push(&rscpTR_RFCDES, sid, rscpLen(sid), destination, rscpLen(destination), data, rscpLen(data));
}

void rscpTRf__consolidate_full() {
  Pairs pairs;
  int explicitPairs = 0, implicitPairs = 0;
  for (const rscpTRNode_t *t = rscpTR_TCP0I; t != nullptr; t = t->next) {
    const rscpTRNode_t *r = rscpTR_RFCDES;
    while (r != nullptr && !(!Empty(t->destination) && Equal(r->destination, t->destination)))
      r = r->next;
    if (r == nullptr) {
      Message(cU("%s. TCP0I: destination `%s' for `%s' not in RFCDES: omit."), kTitle,
              t->destination != nullptr ? t->destination : cU(""), t->sid);
      continue;
    }
    pairs.Add(t->sid, r->data);
    ++explicitPairs;
  }
  // Must follow the first pass, whose pairs take precedence. If TCP0I sends ABC to D1 and an
  // RFCDES row names ABC with destination D2, the data of D1 is kept and the D2 row is left out.
  for (const rscpTRNode_t *r = rscpTR_RFCDES; r != nullptr; r = r->next) {
    if (Empty(r->sid)) continue;
    if (pairs.HasSid(r->sid)) {
      Message(cU("%s. RFCDES: SID `%s' already picked up: omit.%s"), kTitle, r->sid, cU(""));
      continue;
    }
    pairs.Add(r->sid, r->data);
    ++implicitPairs;
    Message(cU("%s. RFCDES: `%s' from destination `%s'."), kTitle, r->sid, r->destination);
  }
  // Clears the old entry first, so that without pairs, or when storing fails, the header shows an
  // empty list instead of an outdated one.
  SetEmpty();
  rscpCCC_t *ccc = rscpmwGet();
  if (pairs.len > 0 && ccc != nullptr) {
    // The store call takes bytes, while the header and the limit below count characters.
    const size_t bytes = pairs.len * sizeof(ZOR_UC);
    uint32_t offset = 0;
    // The header counts the characters in 16 bits: a longer list does not
    // fit it any more than a full cache.
    if (pairs.len > 0xFFFF ||
        rscpsc7__store_in_cache_7(pairs.buf, static_cast<uint32_t>(bytes), &offset, nullptr) != 0) {
      Message(
          cU("%s. RFC legacy MDMP caller list (len=%d): not stored due to CCC overflow (set to empty)."),
          kTitle, static_cast<int>(bytes));
    } else {
      // Set only once the pairs are stored, so offset and length describe data that is there.
      ccc->legacy_list_offset = static_cast<int32_t>(offset);
      ccc->legacy_list_len = static_cast<uint16_t>(pairs.len);
    }
  }
  // Freed after the messages above, which print texts from the nodes; pairs holds copies of its
  // own.
  FreeList(&rscpTR_TCP0I);
  FreeList(&rscpTR_RFCDES);
  if (explicitPairs + implicitPairs > 0)
    Message(cU("%s. Final Destinations: explicit %d, implicit %d."), kTitle, explicitPairs,
            implicitPairs);
}

// Ends a round without using the collected rows; a list stored earlier is also dropped from the
// header.
void rscpTRe__consolidate_empty() {
  FreeList(&rscpTR_TCP0I);
  FreeList(&rscpTR_RFCDES);
  SetEmpty();
}
