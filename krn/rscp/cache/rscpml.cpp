// The table store of the conversion cache (see rscpml.h).
#include "krn/rscp/cache/rscpml.h"

#include <cstdio>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"

namespace {

// The identification text that Error passes to rscpe__error as the source of each record made
// through it.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpml.cpp#1 $ ZOR");

// A real tree is at most 126 levels deep (the longest code); a walk deeper
// than this has met a loop.
constexpr int kMaxDepth = 128;

// The longest input code or rule a T1 entry's length bits (24-28) hold.
constexpr int kMaxT1Length = 31;

// Saved state of the allocation (one loader at a time, under the semaphore).
uint32_t last_end_t1, last_first_t2;
// Only the ends and counts are saved; the spare and freed T3 are not, so rscppt__pop_tabs sets
// those to 0.
uint16_t last_noof_t1, last_noof_t2, last_noof_t3;

// Copying session: one flag byte per T1 or T3 index.
uint8_t *h_t1_copied_ptr = nullptr;
// Number of flag bytes; 0 means that no copying session runs, and every index then counts as not
// copied.
uint16_t h_t1_copy_cachesize = 0;

// Table links are offsets or indexes from the start of the block, so each address is formed from
// this byte pointer.
uint8_t *Base(rscpCCC_t *ccc) { return reinterpret_cast<uint8_t *>(ccc); }

// Records the error and hands back what rscpe__error returns, so callers can return it directly as
// their own code. p2 is optional and gets length 0 when it is missing.
int Error(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
          const ZOR_UC *p2 = nullptr) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line, text, key, p1, -1, p2,
                      p2 != nullptr ? -1 : 0);
}

// Marks the block with overflow 1 and reports the current size: a block of length 6000000 gives
// "cachesize&6000000&?&". A null block is reported with size 0.
int CacheTooSmall(rscpCCC_t *ccc, int line) {
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("cachesize&%ld&?&"),
               ccc != nullptr ? static_cast<long>(ccc->length) : 0L);
  if (ccc != nullptr) ccc->overflow = 1;
  return Error(RSCPETOOLONG, line, cU("ZORPARAM(rsts/ccc/cachesize) too small"), cU("F1A"), param);
}

// Reports the whole cache07 area, end_t7 - end_t2, not what is left of it. Unlike CacheTooSmall it
// leaves the overflow mark alone, and ccc must not be null.
int Cache07Small(rscpCCC_t *ccc, int line) {
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("cache07&%ld&?&"),
               static_cast<long>(ccc->end_t7) - static_cast<long>(ccc->end_t2));
  return Error(RSCPETOOLONG, line, cU("ZORPARAM(rsts/ccc/cache07) small"), cU("F1A"), param);
}

int CodeLenError(const ZOR_UC *table, int len, const ZOR_UC *text, int line) {
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("%s&%d&%s&"), table != nullptr ? table : cU(""), len, cU("CPCODELEN"));
  return Error(RSCPEINTERN, line, text, cU("F22"), param);
}

// A T3 for a T2 entry: the spare half block, a freed T3, or a new block
// whose upper half becomes the spare. 0 when the gap is full (overflow 1).
uint16_t TakeT3(rscpCCC_t *ccc) {
  // T1 and T3 tables grow upward from end_t1 and T2 tables grow downward from first_t2, so all
  // three share one gap. The cheap sources are tried first, and each is set to 0 when taken so
  // that no T3 is handed out twice. Nothing is cleared here: a caller gets an empty T3 only
  // because the free part of the gap and a freed T3 are kept zeroed.
  uint16_t index = 0;
  if (ccc->frag_t3 != 0) {
    index = static_cast<uint16_t>(ccc->frag_t3);
    ccc->frag_t3 = 0;
  } else if (ccc->free_t3 != 0) {
    index = static_cast<uint16_t>(ccc->free_t3);
    ccc->free_t3 = 0;
  } else if (static_cast<uint64_t>(ccc->end_t1) + RSCP_T1_SIZE <= ccc->first_t2) {
    // T3 indexes count in units of RSCP_T3_SIZE. If end_t1 lies at unit 200, the caller gets 200,
    // unit 201 becomes the spare, and end_t1 moves by a full T1 so that T1 indexes stay whole
    // numbers.
    index = static_cast<uint16_t>(ccc->end_t1 / RSCP_T3_SIZE);
    ccc->frag_t3 = index + 1u;
    ccc->end_t1 += RSCP_T1_SIZE;
  } else {
    ccc->overflow = 1;
    return 0;
  }
  // Counts T3 tables in use; the spare is counted when it is taken, not when its block is cut.
  ++ccc->noof_t3;
  return index;
}

// The T3 behind the T2 entry of cp, or null (recorded as "F5K" by the
// callers that say so).
uint32_t *T3Of(uint16_t *t2, uint32_t cp, int copy) {
  // Each T2 entry covers 128 code points: U+20AC uses entry 0x41 (0x20AC >> 7), and the callers
  // then take slot 0x2C (its low 7 bits).
  uint16_t index = rscpn3__next_t3(&t2[cp >> 7], copy);
  return index != 0 ? rscpT3(index) : nullptr;
}

// Must be asked before t2[cp >> 7] is touched, because T3Of has no range check. The count is
// rounded up: a limit of 1200000 gives 9375 entries, so 1199999 is the last code point that fits.
bool CodePointFits(uint32_t cp) {
  rscpCCC_t *ccc = rscpmwGet();
  return ccc != nullptr && (cp >> 7) < ((ccc->max_enhanced_uchar + 127) >> 7);
}

int CodePointError(uint32_t cp, int line) {
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("U+%06lx"), static_cast<unsigned long>(cp));
  return Error(RSCPEINVAL, line, cU("code point beyond the output tables"), cU("F5K"), param);
}

// Reached when the gap is full and also when the T2 entry holds a rule for its whole block, since
// rscpn3__next_t3 answers 0 for both.
int NoT3(uint32_t cp, int line) {
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("U+%06lx"), static_cast<unsigned long>(cp));
  return Error(RSCPETOOLONG, line, cU("enter output char, but no T3"), cU("F5K"), param);
}

// Stores len bytes at first_t7 - len (no alignment); the offset, or 0 when
// cache07 is full.
uint32_t StoreLong(rscpCCC_t *ccc, const uint8_t *bytes, int len) {
  // Long codes are stacked downward from first_t7 to end_t2: with first_t7 at 5000, four bytes go
  // to 4996. The signed 64-bit position lets a length greater than first_t7 show up as negative
  // instead of wrapping.
  int64_t pos = static_cast<int64_t>(ccc->first_t7) - len;
  if (pos < static_cast<int64_t>(ccc->end_t2)) return 0;
  ccc->first_t7 = static_cast<uint32_t>(pos);
  memcpy(Base(ccc) + pos, bytes, static_cast<size_t>(len));
  return static_cast<uint32_t>(pos);
}

// Overflow 2 tells a damaged table tree apart from a block that is merely full, which gets 1.
int Inconsistent(rscpCCC_t *ccc, const ZOR_UC *table, int line) {
  ccc->overflow = 2;
  return Error(RSCPETOOLONG, line, cU("Inconsistencies in T1"), cU("CQ4"),
               table != nullptr ? table : cU(""));
}

// Puts a short code's character into the open slots of the table behind entry and of the tables
// below it. With copy 1, each table is made private before it is written. *count grows by the
// number of slots changed.
int FillBelow(uint32_t *entry, uint32_t fill, int length, int copy, int depth, int *count) {
  rscpCCC_t *ccc = rscpmwGet();
  if (depth > kMaxDepth) return Inconsistent(ccc, cU("fillCharInAllEmptySlots"), __LINE__);
  uint16_t index = rscpn1__next_t1(entry, copy, 0);
  uint32_t *t = index != 0 ? rscpT1(index) : nullptr;
  if (t == nullptr) return CacheTooSmall(ccc, __LINE__);
  // The mask clears length bits 24-28 of the fill so that the new length can be added without a
  // carry; a length of 2 adds 0x02000000.
  const uint32_t value = (static_cast<uint32_t>(length) << 24) + (fill & 0xE0FFFFFFu);
  for (int i = 0; i <= RSCP_T1_END_SLOT; ++i) {
    uint32_t &slot = t[i];
    // Catches a table that links back to itself. A loop through several tables is ended by the
    // depth limit above.
    if (&slot == entry) {
      // The line readers of the process's errors know; the table's record
      // follows in place of the abort, which would end the Java process.
      fprintf(stderr, "rscpml(%d): fillCharInAllEmptySlots falls into a T1-loop. Abort.\n\n'",
              __LINE__);
      return Inconsistent(ccc, cU("fillCharInAllEmptySlots"), __LINE__);
    }
    const uint32_t kind = rscpT1Kind(slot);
    const int have = static_cast<int>((slot >> 24) & 0x1F);
    // Length 0 marks a character entered for exactly this code, which stays, as rules do. A fill
    // gives way only to a longer prefix: length 2 replaces a fill of length 1 but not one of
    // length 3.
    if (kind == RSCPCCT1E_KIND_NONE ||
        (kind == RSCPCCT1E_KIND_CHAR && have != 0 && have < length)) {
      slot = value;
      ++*count;
    } else if (kind == RSCPCCT1E_KIND_NEXT) {
      int rc = FillBelow(&slot, fill, length, copy, depth + 1, count);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// Descends from root through slot group (0-11); a group above 11 is
// recorded into *groupRc and the root kept. Null when no table could be had.
uint32_t *Group(uint32_t *root, const ZOR_UC *table, int group, int copy, int *groupRc) {
  // A negative group means that the codes start directly in the root. For a group above 11 the
  // caller still makes its entry in the root and returns *groupRc at the end, unless another error
  // comes first.
  if (group < 0) return root;
  if (group > 11) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("%s&%s&%s&%d&&"), table != nullptr ? table : cU(""), cU("ISO-2022"),
                 cU("group"), group);
    *groupRc = Error(RSCPEINTERN, __LINE__, cU("prefix ill.value [-1..11]"), cU("CQ4"), param);
    return root;
  }
  uint16_t index = rscpn1__next_t1(&root[group], copy, 0);
  return index != 0 ? rscpT1(index) : nullptr;
}

}  // namespace

// Index 0 stands for "no table" and gives null. The index counts in units of RSCP_T1_SIZE, so the
// same number passed to rscpT3 means another address.
uint32_t *rscpT1(uint16_t index) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || index == 0) return nullptr;
  return reinterpret_cast<uint32_t *>(Base(ccc) + static_cast<size_t>(index) * RSCP_T1_SIZE);
}

uint32_t *rscpT3(uint16_t index) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || index == 0) return nullptr;
  return reinterpret_cast<uint32_t *>(Base(ccc) + static_cast<size_t>(index) * RSCP_T3_SIZE);
}

// T2 tables are addressed by byte offset, not by index, because their size follows
// max_enhanced_uchar.
uint16_t *rscpT2(uint32_t offset) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || offset == 0) return nullptr;
  return reinterpret_cast<uint16_t *>(Base(ccc) + offset);
}

uint32_t rscpT2Size() {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return 0;
  // Four bytes are reserved per 128 code points, rounded up to a multiple of 8: a limit of 1200000
  // gives 9375 * 4 = 37500, hence 37504.
  uint32_t size = ((ccc->max_enhanced_uchar + 127) >> 7) * 4;
  return (size + 7) & ~7u;
}

// The outputs are cleared first, so a failed call leaves null and 0. The new table is not zeroed
// here; callers that link it as empty depend on the gap being zero.
int rscpaT1__allocate_a_T1(uint32_t **t1, uint16_t *index) {
  rscpCCC_t *ccc = rscpmwGet();
  if (t1 != nullptr) *t1 = nullptr;
  if (index != nullptr) *index = 0;
  if (ccc == nullptr || static_cast<uint64_t>(ccc->end_t1) + RSCP_T1_SIZE > ccc->first_t2)
    return CacheTooSmall(ccc, __LINE__);
  // Exact only while end_t1 is a multiple of RSCP_T1_SIZE, which is why TakeT3 also advances it by
  // that amount.
  const uint16_t n = static_cast<uint16_t>(ccc->end_t1 / RSCP_T1_SIZE);
  ccc->end_t1 += RSCP_T1_SIZE;
  ++ccc->noof_t1;
  if (t1 != nullptr) *t1 = rscpT1(n);
  if (index != nullptr) *index = n;
  return 0;
}

// A failure takes back all T1, T2 and T3 space used since the last rscpsst__save_state_of_tabs,
// not just this table. After a 0 the caller must give up the load, as tables made during it are
// cleared.
uint16_t rscpc1__create_t1() {
  uint16_t index = 0;
  if (rscpaT1__allocate_a_T1(nullptr, &index) != 0) {
    rscppt__pop_tabs(nullptr, cU("rscpc1__create_t1"));
    return 0;
  }
  return index;
}

int rscpaT2__allocate_a_T2(uint16_t **t2, uint32_t *offset) {
  rscpCCC_t *ccc = rscpmwGet();
  if (t2 != nullptr) *t2 = nullptr;
  if (offset != nullptr) *offset = 0;
  const uint32_t size = rscpT2Size();
  // The first comparison keeps the unsigned subtraction from wrapping. A T2 that would fill the
  // gap exactly is refused too.
  if (ccc == nullptr || ccc->first_t2 < ccc->end_t1 || size >= ccc->first_t2 - ccc->end_t1)
    return CacheTooSmall(ccc, __LINE__);
  ccc->first_t2 -= size;
  ++ccc->noof_t2;
  if (t2 != nullptr) *t2 = rscpT2(ccc->first_t2);
  if (offset != nullptr) *offset = ccc->first_t2;
  return 0;
}

uint32_t rscpc2__create_t2() {
  uint32_t offset = 0;
  if (rscpaT2__allocate_a_T2(nullptr, &offset) != 0) {
    rscppt__pop_tabs(nullptr, cU("rscpc2__create_t2"));
    return 0;
  }
  return offset;
}

// Copies the entries only, so both T2 tables refer to the same T3 tables until rscpn3__next_t3 in
// mode 1 gives the new one its own. A failure undoes the load as in rscpc2__create_t2.
uint32_t rscpd2__duplicate_t2(uint32_t from) {
  const uint16_t *source = rscpT2(from);
  uint32_t offset = 0;
  uint16_t *t2 = nullptr;
  if (source == nullptr || rscpaT2__allocate_a_T2(&t2, &offset) != 0) {
    rscppt__pop_tabs(nullptr, cU("rscpd2__duplicate_t2"));
    return 0;
  }
  rscpCCC_t *ccc = rscpmwGet();
  memcpy(t2, source, ((ccc->max_enhanced_uchar + 127) >> 7) * 4);
  return offset;
}

// A flat copy: its links still lead to the tables of the source, and rscpn1__next_t1 in mode 1
// duplicates those one by one as a walk reaches them.
uint16_t rscpd1__duplicate_t1(uint16_t from) {
  const uint32_t *source = rscpT1(from);
  if (source == nullptr) return 0;
  uint16_t index = rscpc1__create_t1();
  if (index != 0) memcpy(rscpT1(index), rscpT1(from), RSCP_T1_SIZE);
  return index;
}

// Moves the content one level down while the old index stays the entry point, so links to it
// remain valid. A code stored under 41 is afterwards found under 00 41.
uint16_t rscpp1__prepend_t1(uint16_t from) {
  if (rscpT1(from) == nullptr) return 0;
  uint16_t index = rscpc1__create_t1();
  if (index == 0) return 0;
  uint32_t *old = rscpT1(from);
  memcpy(rscpT1(index), old, RSCP_T1_SIZE);
  memset(old, 0, RSCP_T1_SIZE);
  old[0] = RSCPCCT1E_NEXT + index;
  return index;
}

// A full gap gives 0 with overflow 1 but, unlike the T1 and T2 versions, does not roll back the
// load.
uint16_t rscpd3__duplicate_t3(uint16_t from) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || rscpT3(from) == nullptr) return 0;
  uint16_t index = TakeT3(ccc);
  if (index != 0) memcpy(rscpT3(index), rscpT3(from), RSCP_T3_SIZE);
  return index;
}

// Asks for room for one row more than there are char codes: with 10 codes, the header and 11 rows
// must end at or before end_t2.
int rscpcst1__check_space_for_a_T1() {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc != nullptr &&
      RSCP_CCC_HEADER_SIZE + sizeof(rscpLookupRow_t) * (ccc->noof_char_codes + 1u) <= ccc->end_t2)
    return 0;
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("cachesize&%ld&?&"),
               ccc != nullptr ? static_cast<long>(ccc->length) : 0L);
  return Error(RSCPEINTERN, __LINE__, cU("ZORPARAM(rsts/ccc/cachesize) too small"), cU("F24"),
               param);
}

// Call it before a load starts; rscpat__ask_tabs and rscppt__pop_tabs measure from this point. A
// second call replaces the first, so saves do not nest.
void rscpsst__save_state_of_tabs() {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  last_end_t1 = ccc->end_t1;
  last_first_t2 = ccc->first_t2;
  last_noof_t1 = ccc->noof_t1;
  last_noof_t2 = ccc->noof_t2;
  last_noof_t3 = ccc->noof_t3;
}

// Gives the growth since the last save: 40 tables now against 37 saved gives 3. Any of the three
// pointers may be null.
void rscpat__ask_tabs(uint16_t *t1, uint16_t *t2, uint16_t *t3) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  if (t1 != nullptr) *t1 = static_cast<uint16_t>(ccc->noof_t1 - last_noof_t1);
  if (t2 != nullptr) *t2 = static_cast<uint16_t>(ccc->noof_t2 - last_noof_t2);
  if (t3 != nullptr) *t3 = static_cast<uint16_t>(ccc->noof_t3 - last_noof_t3);
}

void rscppt__pop_tabs(rscpLookupRow_t *, const ZOR_UC *) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return;
  // The released ranges are zeroed before the ends are moved back, because later allocations hand
  // out this memory as empty tables. The length test keeps a bad end from clearing beyond the
  // block.
  if (ccc->end_t1 > last_end_t1 && ccc->end_t1 <= ccc->length)
    memset(Base(ccc) + last_end_t1, 0, ccc->end_t1 - last_end_t1);
  if (last_first_t2 > ccc->first_t2 && last_first_t2 <= ccc->length)
    memset(Base(ccc) + ccc->first_t2, 0, last_first_t2 - ccc->first_t2);
  // Both may point into the range just cleared; kept, they would hand out a T3 above end_t1 that a
  // later T1 also covers.
  ccc->frag_t3 = ccc->free_t3 = 0;
  ccc->end_t1 = last_end_t1;
  ccc->first_t2 = last_first_t2;
  ccc->noof_t1 = last_noof_t1;
  ccc->noof_t2 = last_noof_t2;
  ccc->noof_t3 = last_noof_t3;
}

// Opens a session for indexes 0 to n - 1. An n outside 1 to 65535 is ignored, since the size is
// held in 16 bits.
void rscpsct1__start_copying_of_t1_tables(long n) {
  if (n <= 0 || n > 0xFFFF) return;
  void *flags = rscpHook_rstg_get(2, 0, cU("RSCPML  "), static_cast<size_t>(n), 0, 0);
  if (flags == nullptr) {
    fprintf(stderr, "rscpml: Cannot get %ld bytes.\n", n);
    h_t1_copy_cachesize = 0;
    return;
  }
  memset(flags, 0, static_cast<size_t>(n));
  h_t1_copied_ptr = static_cast<uint8_t *>(flags);
  h_t1_copy_cachesize = static_cast<uint16_t>(n);
}

// Marks a table as private to this session, so that mode 1 walks write to it in place. An index
// beyond the session's size is ignored and goes on counting as shared.
void rscpct1__copied_t1_table(uint16_t index) {
  if (h_t1_copied_ptr != nullptr && index < h_t1_copy_cachesize) h_t1_copied_ptr[index] = 1;
}

// Harmless without a session, as a null pointer is not freed. Afterwards rscpIsCopied answers
// false for every index.
void rscpfct1__finish_copying_of_t1_tables(long) {
  if (h_t1_copied_ptr != nullptr) rscpHook_rstg_free(2, h_t1_copied_ptr, 254, 0);
  h_t1_copied_ptr = nullptr;
  h_t1_copy_cachesize = 0;
}

uint16_t rscpCopyingLength() { return h_t1_copy_cachesize; }

bool rscpIsCopied(uint16_t index) {
  return h_t1_copied_ptr != nullptr && index < h_t1_copy_cachesize && h_t1_copied_ptr[index] != 0;
}

// Returns the T1 behind an entry, creating it if need be. Mode 0 changes the tables in place and
// mode 1 copies a shared table before it is changed; any other mode only reads the low 16 bits,
// without looking at the kind. level is the number of code bytes used up to this entry.
uint16_t rscpn1__next_t1(uint32_t *entry, int mode, int level) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || entry == nullptr) return 0;
  if (mode != 0 && mode != 1) return static_cast<uint16_t>(*entry & 0xFFFF);
  const uint32_t e = *entry;
  const uint32_t kind = rscpT1Kind(e);
  // The T1 that holds the entry (when it lies in the T1 area).
  const uint16_t holder =
      static_cast<uint16_t>((reinterpret_cast<uint8_t *>(entry) - Base(ccc)) / RSCP_T1_SIZE);
  if (kind == RSCPCCT1E_KIND_NEXT) {
    const uint16_t index = static_cast<uint16_t>(e & 0xFFFF);
    if (mode == 0 || rscpIsCopied(index)) return index;
    const uint16_t copy = rscpd1__duplicate_t1(index);
    if (copy == 0) return 0;
    rscpct1__copied_t1_table(copy);
    // Only a private table may be relinked, since others may still use a shared one. The root of a
    // mode 1 walk must therefore be marked by rscpct1__copied_t1_table beforehand; otherwise the
    // copy is returned but the entry keeps its old link.
    if (rscpIsCopied(holder))
      *entry = RSCPCCT1E_NEXT + copy;
    else
      fprintf(stderr, "*** Problem: rscpn1__next_t1 modifies T1 %d\n", holder);
    return copy;
  }
  const uint16_t index = rscpc1__create_t1();
  if (index == 0) return 0;
  if (mode == 1) rscpct1__copied_t1_table(index);
  if (kind != RSCPCCT1E_KIND_NONE) {
    // A character or rule ends here: push it one level down into every slot.
    uint32_t down = e;
    // Stamps the length of the code that ended here, unless it already has one. If 41 is a
    // character and 41 42 is entered, level is 1, so all slots below 41 hold that character with
    // length 1 and slot 42 can be recognised as a mere fill.
    if (((down >> 24) & 0x1F) == 0) down |= (static_cast<uint32_t>(level) & 0x1F) << 24;
    uint32_t *t = rscpT1(index);
    for (int i = 0; i <= RSCP_T1_END_SLOT; ++i) t[i] = down;
  }
  *entry = RSCPCCT1E_NEXT + index;
  return index;
}

// The T2 counterpart of rscpn1__next_t1, with the same copying in mode 1. An entry that holds a
// rule for all 128 code points has no T3 and yields 0.
uint16_t rscpn3__next_t3(uint16_t *t2entry, int mode) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || t2entry == nullptr) return 0;
  const uint16_t e = *t2entry;
  if (e >= RSCPCCT2E_KIND_RULE && e < 0x6000) {
    fprintf(stderr, "rscpn3__next_t3 navigating onto T2-rule %d\n", e & 0x7F);
    return 0;
  }
  // No T3 yet. A new one belongs to this session from the start, so it is marked at once and not
  // copied again on the next call.
  if (e < 0x2000) {
    uint16_t index = TakeT3(ccc);
    if (index == 0) return 0;
    if (mode == 1) rscpct1__copied_t1_table(index);
    *t2entry = static_cast<uint16_t>(RSCPCCT2E_KIND_T3 + index);
    return index;
  }
  const uint16_t index = static_cast<uint16_t>(e & 0x7FFF);
  if (e >= RSCPCCT2E_KIND_T3 && mode == 1 && !rscpIsCopied(index)) {
    uint16_t copy = TakeT3(ccc);
    if (copy == 0) return 0;
    memcpy(rscpT3(copy), rscpT3(index), RSCP_T3_SIZE);
    rscpct1__copied_t1_table(copy);
    *t2entry = static_cast<uint16_t>(RSCPCCT2E_KIND_T3 + copy);
    return copy;
  }
  return index;
}

// An occupied slot is kept and 0 returned, except in modes 1 and 3, which overwrite. Byte 0x41 is
// stored as 0x01410000. When no T3 can be had, the code is returned without an error record of its
// own.
int rscpeo1__enter_out_1code(uint16_t *t2, const ZOR_UC *, uint32_t cp, int byte, int mode,
                             int copy) {
  if (!CodePointFits(cp)) return CodePointError(cp, __LINE__);
  uint32_t *t3 = T3Of(t2, cp, copy);
  if (t3 == nullptr) return RSCPETOOLONG;
  uint32_t &slot = t3[cp & 0x7F];
  if (slot == 0 || mode == 1 || mode == 3)
    slot = 0x01000000u + ((static_cast<uint32_t>(byte) & 0xFF) << 16);
  return 0;
}

int rscpeo4__enter_out_4code(uint16_t *t2, const ZOR_UC *, uint32_t cp, int len, int b0, int b1,
                             int b2, int b3, int mode, int copy) {
  if (len < 1 || len > 4) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("%d"), len);
    return Error(RSCPEINTERN, __LINE__, cU("field CPCODELEN ill.value [1..4]"), cU("F22"), param);
  }
  if (!CodePointFits(cp)) return CodePointError(cp, __LINE__);
  uint32_t *t3 = T3Of(t2, cp, copy);
  if (t3 == nullptr) return NoT3(cp, __LINE__);
  uint32_t &slot = t3[cp & 0x7F];
  // The first code entered for a code point wins unless mode is 1; the caller gets 0 either way.
  if (slot != 0 && mode != 1) return 0;
  const uint32_t u0 = b0 & 0xFF, u1 = b1 & 0xFF, u2 = b2 & 0xFF;
  switch (len) {
    case 1: slot = 0x01000000u + (u0 << 16); break;
    case 2: slot = 0x02000000u + (u0 << 16) + (u1 << 8); break;
    // Up to three bytes fit into the slot itself behind the length: E2 82 AC becomes 0x03E282AC.
    case 3: slot = 0x03000000u + (u0 << 16) + (u1 << 8) + u2; break;
    default: {
      rscpCCC_t *ccc = rscpmwGet();
      const uint8_t bytes[4] = {static_cast<uint8_t>(u0), static_cast<uint8_t>(u1),
                                static_cast<uint8_t>(u2), static_cast<uint8_t>(b3 & 0xFF)};
      const uint32_t offset = StoreLong(ccc, bytes, 4);
      if (offset == 0) return Cache07Small(ccc, __LINE__);
      // Four bytes no longer fit beside the length, so the slot keeps the offset of the stored
      // bytes: offset 4996 gives 0x04001384.
      slot = 0x04000000u + offset;
    }
  }
  return 0;
}

int rscpeo6__enter_out_126code(uint16_t *t2, const ZOR_UC *table, uint32_t cp, int len,
                               const uint8_t *bytes, int mode, int copy) {
  if (len < 5 || len > 126) {
    // The parameter only chooses how a bad length is reported: unset or beginning with "0" it is
    // RSCPEINTERN, otherwise a line on stderr and the warning RSCPENOOBJ. Nothing is stored in
    // either case.
    const ZOR_UC *ignore = rscpHook_zorgparam(cU("rscp/ignore_error/tcp07_cpcodelen"));
    if (ignore == nullptr || ignore[0] == cU('0'))
      return CodeLenError(table, len, cU("field CPCODELEN ill.value [5..126]"), __LINE__);
    uint8_t b[4] = {};
    for (int i = 0; i < 4 && i < len && bytes != nullptr; ++i) b[i] = bytes[i];
    fprintf(stderr, "T=%s C=%05ld : len=%03d bytes=%02x %02x %02x %02x..\n", rscpToA7(table).c,
            static_cast<long>(cp), len, b[0], b[1], b[2], b[3]);
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("%s&%d&%s&"), table != nullptr ? table : cU(""), len,
                 cU("CPCODELEN"));
    return Error(RSCPENOOBJ, __LINE__, cU("(W) field CPCODELEN ill.value [5..126]"), cU("F22"),
                 param);
  }
  if (!CodePointFits(cp)) return CodePointError(cp, __LINE__);
  uint32_t *t3 = T3Of(t2, cp, copy);
  if (t3 == nullptr) return NoT3(cp, __LINE__);
  uint32_t &slot = t3[cp & 0x7F];
  if (slot != 0 && mode != 1) return 0;
  rscpCCC_t *ccc = rscpmwGet();
  const uint32_t offset = StoreLong(ccc, bytes, len);
  if (offset == 0) return Cache07Small(ccc, __LINE__);
  // The length takes the top byte and the offset the lower 24 bits, which suffice because
  // RSCP_CCC_MAX_SIZE is below 2^24. Six bytes at offset 4990 give 0x0600137E.
  slot = (static_cast<uint32_t>(len) << 24) + offset;
  return 0;
}

// Enters a rule for one code point without ever replacing anything: the same entry again is 0,
// while a different rule or a code in the slot is RSCPEUNIQ, whatever the mode.
int rscpeor__enter_out_rule(uint16_t *t2, const ZOR_UC *, uint32_t cp, int rule, int attr, int mode,
                            int copy) {
  if (!CodePointFits(cp)) return CodePointError(cp, __LINE__);
  rscpCCC_t *ccc = rscpmwGet();
  uint16_t &e = t2[cp >> 7];
  if (e >= RSCPCCT2E_KIND_RULE && e < 0x6000)
    return (e & 0x1FFF) == static_cast<uint32_t>(rule) ? 0 : RSCPEUNIQ;
  if ((e >= 0x2000 && e < RSCPCCT2E_KIND_RULE) || (e >= 0x6000 && e < RSCPCCT2E_KIND_T3))
    return RSCPEUNIQ;
  const uint16_t index = rscpn3__next_t3(&e, copy);
  if (index == 0) return RSCPETOOLONG;
  uint32_t *t3 = rscpT3(index);
  const uint32_t entry =
      RSCPCCT3E_KIND_RULE + ((static_cast<uint32_t>(attr) & 0xFFFF) << 8) + (rule & 0x7F);
  uint32_t &slot = t3[cp & 0x7F];
  if (slot == 0)
    slot = entry;
  else if (slot != entry)
    return RSCPEUNIQ;
  (void)mode;
  // Folding is tried only at the last code point of a block, such as U+E07F, so a block folds only
  // if its other 127 rules were entered before.
  if ((cp & 0x7F) != 127) return 0;
  // A T3 of 128 equal rules with a small attribute folds into its T2 entry.
  const uint32_t first = t3[0];
  // The attribute limit comes from the T2 entry, where attribute and rule share 13 bits: (63 << 7)
  // + 127 is 0x1FFF. Only one freed T3 can be remembered, so while free_t3 is in use the block
  // stays unfolded.
  if ((first & RSCPCCT3E_KIND_RULE) == 0 || ((first >> 8) & 0xFFFF) >= 64 || ccc->free_t3 != 0)
    return 0;
  for (int i = 1; i < 128; ++i) {
    if ((t3[i] & RSCPCCT3E_KIND_RULE) == 0 || (t3[i] & 0x7F) != (first & 0x7F) ||
        ((t3[i] >> 8) & 0xFF) != ((first >> 8) & 0xFF))
      return 0;
  }
  const uint32_t a = (first >> 8) & 0xFFFF;
  e = static_cast<uint16_t>(RSCPCCT2E_KIND_RULE + (a << 7) + (first & 0x7F));
  // TakeT3 hands the freed T3 out again without clearing it, so it must be zeroed here.
  memset(t3, 0, RSCP_T3_SIZE);
  ccc->free_t3 = index;
  --ccc->noof_t3;
  return 0;
}

// Enters rule 72 with attribute 0. In mode 1 a code already in the slot gives way to it, but
// another rule does not, and RSCPEUNIQ is returned.
int rscpeod__enter_out_drop(uint16_t *t2, const ZOR_UC *table, uint32_t cp, int mode, int copy) {
  constexpr int kDrop = 72;
  const int rc = rscpeor__enter_out_rule(t2, table, cp, kDrop, 0, mode, copy);
  // Only a T3 can hold a code; a whole block of rules is another rule.
  if (rc != RSCPEUNIQ || mode != 1 || t2[cp >> 7] < RSCPCCT2E_KIND_T3) return rc;
  uint32_t *t3 = T3Of(t2, cp, copy);
  if (t3 == nullptr) return NoT3(cp, __LINE__);
  uint32_t &slot = t3[cp & 0x7F];
  if ((slot & RSCPCCT3E_KIND_RULE) != 0) return rc;
  // rscpeor__enter_out_rule accepts only an empty or equal slot, so the code is removed before the
  // second try.
  slot = 0;
  return rscpeor__enter_out_rule(t2, table, cp, kDrop, 0, mode, copy);
}

// *count receives the number of slots changed even when the fill stops with an error.
int fillCharInAllEmptySlots(uint32_t *entry, uint32_t fill, int length, int copy, int *count) {
  int n = 0;
  int rc = FillBelow(entry, fill, length, copy, 0, &n);
  if (count != nullptr) *count = n;
  return rc;
}

// Follows the bytes of a code from the root or its group table, creating tables on the way, and
// stores the character at the last byte. Existing characters are replaced only in mode 1. A bad
// group comes back as the return code although the character has been entered.
int rscpei6__enter_in_126code(uint32_t *root, const ZOR_UC *table, uint32_t uni, int copy, int len,
                              const uint8_t *bytes, int mode, int group) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || root == nullptr) return RSCPECALL;
  int groupRc = 0;
  uint32_t *t = Group(root, table, group, copy, &groupRc);
  if (t == nullptr) return CacheTooSmall(ccc, __LINE__);
  // The length bits of a T1 entry hold at most 31: a longer code's length,
  // stored with a fill of a code that continues it, would carry into the
  // entry's kind. Such a code is refused with the length error.
  if (len <= 0 || len > kMaxT1Length)
    return CodeLenError(table, len, cU("field CPCODELEN ill.value [1..126]"), __LINE__);
  // i + 1 is the number of bytes used so far; rscpn1__next_t1 writes it into a shorter code's
  // character when it pushes that character down.
  for (int i = 0; i < len - 1; ++i) {
    uint16_t index = rscpn1__next_t1(&t[bytes[i]], copy, i + 1);
    if (index == 0) return CacheTooSmall(ccc, __LINE__);
    t = rscpT1(index);
  }
  uint32_t &slot = t[bytes[len - 1]];
  const uint32_t character = RSCPCCT1E_CHAR + (uni & 0xFFFFFF);
  // A fill entry left there by a shorter code is no character of this code.
  const int fillLen = static_cast<int>((slot >> 24) & 0x1F);
  // With 41 entered before 41 42, slot 42 holds a fill of length 1; since 1 < 2 it is treated as
  // empty and overwritten even outside mode 1.
  const bool fill = rscpT1Kind(slot) == RSCPCCT1E_KIND_CHAR && fillLen != 0 && fillLen < len;
  switch (fill ? RSCPCCT1E_KIND_NONE : rscpT1Kind(slot)) {
    case RSCPCCT1E_KIND_NONE: slot = character; break;
    case RSCPCCT1E_KIND_RULE:
      // A rule gives way only in mode 1 and only to a code at least as long as the rule's own
      // sequence; otherwise the rule stays and no error is reported.
      if (mode == 1 && len >= static_cast<int>((slot >> 24) & 0x1F)) slot = character;
      break;
    case RSCPCCT1E_KIND_NEXT: {
      // A longer code continues this one: the character fills the deeper
      // table's empty slots and is kept in slot 257 with its length.
      int count = 0;
      int rc = fillCharInAllEmptySlots(&slot, character, len, copy, &count);
      if (rc != 0) return rc;
      uint32_t &prefix = t[RSCP_T1_PREFIX_SLOT];
      const uint32_t kind = rscpT1Kind(prefix);
      const int have = static_cast<int>((prefix >> 24) & 0x1F);
      // An exact character or a fill of the same or greater length stays in the prefix slot.
      if (kind == RSCPCCT1E_KIND_NONE || (kind == RSCPCCT1E_KIND_CHAR && have != 0 && have < len))
        prefix = (static_cast<uint32_t>(len) << 24) + character;
      else if (kind == RSCPCCT1E_KIND_NEXT) {
        rc = fillCharInAllEmptySlots(&prefix, character, len, copy, &count);
        if (rc != 0) return rc;
      }
      break;
    }
    default:
      if (mode == 1) slot = character;
  }
  return groupRc;
}

// Walks the bytes like rscpei6__enter_in_126code but may stop early: characters and longer codes
// on the path are left alone, and the call still returns groupRc. With keep set, the rule goes
// into the first empty slot on the path instead of the slot of its last byte.
int rscpeir__enter_in_rule(uint32_t *root, const ZOR_UC *table, int copy, int rule, int attr,
                           int len, const uint8_t *bytes, int mode, int keep, int group) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || root == nullptr) return RSCPECALL;
  // A rule always stores its length in the entry's five length bits.
  if (len < 1 || len > kMaxT1Length) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("%d&"), len);
    return Error(RSCPEINVAL, __LINE__, cU("rscpeir__enter_in_rule(..p_codelen..)"), cU("F1A"),
                 param);
  }
  if (attr > 63) {
    fprintf(stderr, "rscpeir__enter_in_rule: attr  %d  is too large to fit.\n", attr);
    return Error(RSCPEINTERN, __LINE__, cU("rule attr does not fit into T1"), cU("CQ4"),
                 table != nullptr ? table : cU(""));
  }
  // The low 13 bits hold the rule, the next 6 the attribute and bits 24-28 the length: rule 72
  // with attribute 1 and length 2 adds 0x02002048 to the kind. Hence the limit of 63 on attr.
  const uint32_t entry = RSCPCCT1E_RULE + (static_cast<uint32_t>(len) << 24) +
                         ((static_cast<uint32_t>(attr) & 0x3F) << 13) + (rule & 0x1FFF);
  int groupRc = 0;
  uint32_t *t = Group(root, table, group, copy, &groupRc);
  if (t == nullptr) {
    ccc->overflow = 1;
    return Error(RSCPETOOLONG, __LINE__, cU("CCC overflow by rscpeir__enter_in_rule"), cU("F1A"),
                 table != nullptr ? table : cU(""));
  }
  for (int i = 0; i < len; ++i) {
    uint32_t &slot = t[bytes[i]];
    const uint32_t kind = rscpT1Kind(slot);
    if (kind == RSCPCCT1E_KIND_RULE) {
      // Compares rule and attribute but not the length. An equal rule, or any rule outside mode 1,
      // is left as it is.
      if ((slot & 0x7FFFF) != (entry & 0x7FFFF) && mode == 1) {
        const int walked = i + 1;
        const int oldLen = static_cast<int>((slot >> 24) & 0x1F);
        // Both rules run on beyond this byte, so they can still part further down: the old rule is
        // spread over a new table and the walk goes on there. Two four-byte rules meeting at byte
        // 1 are split this way; if either one ends here, the new rule takes the slot.
        if (walked < len && walked < oldLen) {
          uint32_t old = slot;
          if (((old >> 24) & 0x1F) == 0) old |= static_cast<uint32_t>(walked) << 24;
          uint16_t index = rscpc1__create_t1();
          if (index == 0) return CacheTooSmall(ccc, __LINE__);
          if (copy == 1) rscpct1__copied_t1_table(index);
          uint32_t *nt = rscpT1(index);
          for (int k = 0; k <= RSCP_T1_END_SLOT; ++k) nt[k] = old;
          slot = RSCPCCT1E_NEXT + index;
          // The new rule goes no higher than where the old rule's character
          // ends: placed at the next byte, it would take over every
          // character of the old rule that merely begins like it (with the
          // four-byte icon prefix 00 00 F8 FD, all of plane 0 in UCS-4
          // big-endian).
          t = nt;
          continue;
        } else {
          slot = entry;
        }
      }
      return groupRc;
    }
    if (kind == RSCPCCT1E_KIND_NEXT) {
      // Longer codes continue past the rule's last byte; their table stays and the rule is not
      // entered.
      if (i == len - 1) return groupRc;
      uint16_t index = rscpn1__next_t1(&slot, copy, i + 1);
      if (index == 0) return CacheTooSmall(ccc, __LINE__);
      t = rscpT1(index);
      continue;
    }
    if (kind != RSCPCCT1E_KIND_NONE) return groupRc;  // a character covers the sequence
    if (keep != 0 || i == len - 1) {
      slot = entry;
      return groupRc;
    }
    uint16_t index = rscpn1__next_t1(&slot, copy, i + 1);
    if (index == 0) return CacheTooSmall(ccc, __LINE__);
    t = rscpT1(index);
    // The slot was empty, so the table behind it has just been created and must be zero. Anything
    // found at the rule's last byte means that the gap was not clean, and the load is stopped.
    if (t[bytes[i + 1]] != 0 && i + 1 == len - 1) return Inconsistent(ccc, table, __LINE__);
  }
  return groupRc;
}
