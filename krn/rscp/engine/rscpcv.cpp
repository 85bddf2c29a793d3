// The conversion engine's frame: the entry, the dispatch over the methods,
// the prologue of the table methods, and the rules every method shares
// (output full, an input cut inside a character, unconvertible characters,
// the fill of the rest, the cursors and the thread counters).
#include "krn/rscp/engine/rscpcv.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"
#include "krn/rscp/engine/rscpmeth.h"

extern std::atomic<int32_t> h_mbc_copy;

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpc.cpp#1 $ ZOR withTHREAD_SAFE");

// The in-place copy: longer inputs are refused rather than converted from a
// heap copy, so the engine never allocates.
constexpr int kLocalCopy = 512;
// How often the frame looks an object up again when the block moves between
// the prologue and its read section before it gives up.
constexpr int kVersionRetries = 64;

// "%-*.*s" of a 4-character code page into 7-bit text.
void Cp7(char out[5], const ZOR_UC cp[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned>(cp[i]) < 0x80 ? static_cast<char>(cp[i]) : '#';
  out[4] = 0;
}

// "len=%d,data=" with at most 10 bytes as "%02x".
void LenData(ZOR_UC *dst, int size, const ZOR_RAW *p, int len) {
  char buf[64];
  int n = snprintf(buf, sizeof buf, "len=%d,data=", len);
  for (int i = 0; i < len && i < 10; ++i) n += snprintf(buf + n, sizeof buf - n, "%02x", p[i]);
  rscpcvFmt(dst, size, "%s", buf);
}

// The language check of an l_ method: a user whose language or front-end
// code page changed makes the object stale, so the prologue looks it up
// again and the language-dependent page is chosen anew.
void LanguCheck(rscpCObj_t *o) {
  if (o->ccci_explicit_langu == 0) {
    ZOR_UC lang[4] = {0, 0, 0, 0};
    rscpHook_GetUserUsingLang(lang);
    if (lang[0] != o->ccci_langu) o->timestamp = 0;
  }
  if (o->ccci_ambig_langu != 0 && o->ccci_explicit_3rdCP == 0) {
    ZOR_UC cp[5] = {cU('0'), cU('0'), cU('0'), cU('0'), 0};
    rscpHook_GetUserFrontCodePage(cp);
    for (int i = 0; i < 4; ++i)
      if (cp[i] != o->ccci_3rdCP[i]) o->timestamp = 0;
  }
}

// Prologue step 3: a reorganisation and a new lookup when the object is
// older than the tables. The caller holds no read section.
int Refresh(rscpCObj_t *o) {
  const bool trace = rscpHook_rstrswbptr()[1] != 0;
  if (trace) rscpHook_rstrwefb__(cU("rscpmreorg"));
  h_ccc_during_reorg.fetch_add(1);
  int rc = rscpnr__need_reorg(0, RSCP_EXPECT_ALL);
  if (rc == 0) rc = lookup_convert_tables(o, 0, 1, 1, RSCP_EXPECT_ALL);
  h_ccc_during_reorg.fetch_sub(1);
  if (trace) rscpHook_rstrwlfb__(cU("rscpmreorg"));
  return rc;
}

int BadObject(int location, const char *what, unsigned long value) {
  ZOR_UC p1[64];
  rscpcvFmt(p1, 64, "%s&%lu&", what, value);
  return rscpcvError(RSCPEBADO, location, cU("A handle is invalid or corrupted"), cU("CP8"), p1);
}

// The bounds of one call: fields of the header that stay as they are while
// the block lives. The ends of the T1 and T2 areas move while other threads
// load pages into the same block, so tables are checked against the whole
// table area [first_t1, end_t2): an index into the free gap between them
// reads zeros (no character), never memory outside the block.
void Bounds(rscpCvCall *c) {
  const auto *h = reinterpret_cast<const rscpCCC_t *>(c->ccc);
  c->cccLen = h->length;
  c->t1First = h->first_t1;
  c->end_t2 = h->end_t2 <= h->length ? h->end_t2 : 0;
  c->t1End = c->end_t2;
  c->maxU = h->max_enhanced_uchar;
  c->end_t7 = h->end_t7 <= h->length ? h->end_t7 : h->length;
}

bool GoodT2(const rscpCvCall *c, uint32_t off) {
  const uint64_t bytes = ((static_cast<uint64_t>(c->maxU) + 127) >> 7) * 2;
  return off >= c->t1First && off % 2 == 0 && off + bytes <= c->end_t2;
}

// Everything the methods read through the object must lie inside the block:
// the object comes from Java and is trusted nowhere.
int CheckObject(rscpCvCall *c, unsigned flags) {
  const rscpCObj_t *o = c->obj;
  Bounds(c);
  if (rscpIn2022Last(o) > 11 || rscpOut2022Last(o) > 11)
    return BadObject(150, "iso2022", o->iso2022);
  if (flags & rscpmn_f1) {
    if (o->ccci_f1_in_7 < c->end_t2 || o->ccci_f1_in_7 > c->end_t7 ||
        c->end_t7 - o->ccci_f1_in_7 < 256)
      return BadObject(151, "ccci_f1_in_7", o->ccci_f1_in_7);
    return 0;
  }
  if (!(flags & rscpmn_tables)) return 0;
  c->root = rscpcvT1(c, o->in_no);
  if (c->root == nullptr) return BadObject(152, "in_no", o->in_no);
  if (!GoodT2(c, o->out_no)) return BadObject(153, "out_no", o->out_no);
  c->t2 = reinterpret_cast<const uint16_t *>(c->ccc + o->out_no);
  return 0;
}

// Fill of the rest after a success (fill modes 1 to 3).
int Fill(rscpCvCall *c) {
  const rscpCObj_t *o = c->obj;
  const long room = c->outEnd - c->out;
  if (room <= 0) return 0;
  if (o->fill_rest == rscpfill_nulls) {
    memset(c->out, 0, static_cast<size_t>(room));
    c->out = c->outEnd;
    return 0;
  }
  if (o->fill_rest != rscpfill_spaces && o->fill_rest != rscpfill_and_trunc_spaces) return 0;
  const int n = o->out_space.len;
  if (n == 1) {
    memset(c->out, o->out_space.balg[0], static_cast<size_t>(room));
    c->out = c->outEnd;
    return 0;
  }
  if (n != 2 && n != 4) return 0;
  if (room % n != 0) {
    ZOR_UC p1[16];
    rscpcvFmt(p1, 16, "%ld", room);
    return rscpcvError(RSCPEUNIQ, n == 2 ? 234 : 235, cU("spaces don't fit into rest"), cU("F39"),
                       p1);
  }
  for (ZOR_RAW *p = c->out; p < c->outEnd; p += n) memcpy(p, o->out_space.balg, n);
  c->out = c->outEnd;
  return 0;
}

}  // namespace

// --------------------------------------------------------------- helpers

void rscpcvFmt(ZOR_UC *dst, int size, const char *fmt, ...) {
  if (size <= 0) return;  // no room even for the NUL
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  int i = 0;
  for (; i < size - 1 && buf[i] != 0; ++i)
    dst[i] = static_cast<ZOR_UC>(static_cast<uint8_t>(buf[i]));
  dst[i] = 0;
}

int rscpcvError(int rc, int location, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
                const ZOR_UC *p2) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat + 4, location, 0, text, key, p1, -1, p2,
                      -1);
}

int rscpcvRefuse(rscpCvCall *c) {
  char in[5], out[5];
  Cp7(in, c->obj->incode);
  Cp7(out, c->obj->outcode);
  ZOR_UC p2[32];
  rscpcvFmt(p2, 32, "&%s->%s&", in, out);
  return rscpcvError(RSCPENOCONV, 68, cU("unsupported table/NLS codepages pair"), cU("F38"),
                     rscpnm__name_method(c->obj->method), p2);
}

void rscpcvSetIn2022(rscpCvCall *c, uint32_t group) {
  c->obj->iso2022 = (c->obj->iso2022 & ~(0xFu << 10)) | ((group & 0xF) << 10);
  // Any escape sets the whole state, so the run goes from the latest one.
  if ((group & 0xF) != 0) {
    c->runIn = c->in;
    c->runOut = c->out;
    c->runSubst = c->obj->noof_subst;
  } else {
    c->runIn = nullptr;
  }
}

int rscpcvFull(rscpCvCall *c) {
  const rscpCObj_t *o = c->obj;
  ZOR_UC p1[48];
  rscpcvFmt(p1, 48, "inlen&%d&outlen&%d&", c->inLen, c->outLen);
  if (o->fill_rest == rscpfill_and_trunc_spaces || o->fill_rest == 4) {
    const int n = o->in_space.len;
    if (n == 1 || n == 2 || n == 4) {
      const long rest = c->inEnd - c->in;
      bool blanks = rest % n == 0;
      for (long i = 0; blanks && i < rest; i += n)
        blanks = memcmp(c->in + i, o->in_space.balg, n) == 0;
      if (blanks) {
        c->in = c->inEnd;
        c->noFill = true;
        return 0;
      }
    } else {
      rscpcvError(RSCPETOOLONG, 232, cU("convert output buffer overflow and no space"), cU("F39"),
                  p1);
      rscpeas__append_source();
    }
  }
  return rscpcvError(RSCPETOOLONG, 20, cU("convert output buffer overflow"), cU("F39"), p1);
}

int rscpcvBroken(rscpCvCall *c) {
  rscpCObj_t *o = c->obj;
  if (o->broken == rscpbroken_like_miss) {
    const int rc = rscpcvSubst(c);
    if (rc != RSCPCV_GO) return rc;
    c->in = c->inEnd;
    return 0;
  }
  const int len = static_cast<int>(c->inEnd - c->in);
  ZOR_UC p1[64], p2[48];
  LenData(p1, 64, c->in, len);
  char in[5], out[5];
  Cp7(in, o->incode);
  Cp7(out, o->outcode);
  rscpcvFmt(p2, 48, "&%ld&%s&%s&", static_cast<long>(c->in - c->in0), in, out);
  return rscpcvError(RSCPEUNIQ, 65, cU("input character broken"), cU("F40"), p1, p2);
}

int rscpcvNotConv(rscpCvCall *c, int len) {
  ZOR_UC p1[64], p2[16];
  LenData(p1, 64, c->in, len);
  char in[5], out[5];
  Cp7(in, c->obj->incode);
  Cp7(out, c->obj->outcode);
  rscpcvFmt(p2, 16, "&%s&%s&", in, out);
  return rscpcvError(RSCPENOCONV, 21, cU("character not convertable"), cU("F40"), p1, p2);
}

int rscpcvCopy(rscpCvCall *c, int len) {
  if (c->outEnd - c->out < len) return rscpcvFull(c);
  memcpy(c->out, c->in, static_cast<size_t>(len));
  c->out += len;
  c->in += len;
  return RSCPCV_GO;
}

int rscpcvSubstCount(const rscpCvCall *c, int n) {
  const int mbc = h_mbc_copy.load(std::memory_order_relaxed);
  const int blank = c->obj->in_space.len;
  if (n >= 2 && (mbc == 2 || mbc == 3) && blank >= 1) {
    const int k = n / blank;
    return k >= 1 ? k : 1;
  }
  return 1;
}

// The answer of a read section that found no block: a thread that could
// have no reader slot (no memory for one) entered none, and says so as a
// failed allocation does; else the cache is not started.
namespace {
int NoBlock(const rscpThreadHot *hot) {
  if (hot->slot == nullptr)
    return rscpcvError(RSCPEINTERN, 34, cU("not enough memory"), cU("F34"), nullptr);
  return rscpcvError(RSCPENOCONV, 34, cU("CCC not proper initialized"), cU("F34"), nullptr);
}
}  // namespace

int rscpcvTables(rscpCvCall *c) {
  if (c->ccc != nullptr) return 0;
  for (int i = 0; i < kVersionRetries; ++i) {
    const int rc = rscpieu__InitEncodeU4(c->obj);
    if (rc != 0) return rc;
    rscpThreadHot *const hot = rscpThreadHotGet();
    rscpCCC_t *b = rscprbHotBegin(hot);
    if (b == nullptr && hot->slot == nullptr) return NoBlock(hot);
    if (b != nullptr && rscpReorgVersion(b) == c->obj->timestamp) {
      c->ccc = reinterpret_cast<const uint8_t *>(b);
      c->held = true;
      Bounds(c);
      if (!GoodT2(c, c->obj->out_no)) return BadObject(153, "out_no", c->obj->out_no);
      c->t2 = reinterpret_cast<const uint16_t *>(c->ccc + c->obj->out_no);
      return 0;
    }
    rscpre__read_end();
    c->obj->timestamp = 0;  // looked up again on the next round
  }
  return rscpcvError(RSCPENOCONV, 34, cU("CCC not proper initialized"), cU("F34"), nullptr);
}

int rscpcvSubst(rscpCvCall *c) {
  int rc = rscpcvTables(c);
  if (rc != 0) return rc;
  rc = rscpcvEncode(c, c->obj->subst_code_U4);
  if (rc == RSCPCV_FULL) return rscpcvFull(c);
  if (rc == RSCPCV_NOMAP || rc == RSCPCV_STOP) {
    char out[5];
    Cp7(out, c->obj->outcode);
    ZOR_UC p1[8], p2[16];
    rscpcvFmt(p1, 8, "%s", out);
    rscpcvFmt(p2, 16, "&%08lx&", static_cast<unsigned long>(c->obj->subst_code_U4));
    return rscpcvError(RSCPENOCONV, 22, cU("character not possible"), cU("CPP"), p1, p2);
  }
  if (rc != 0) return rc;
  c->obj->noof_subst++;
  return RSCPCV_GO;
}

int rscpcvMiss(rscpCvCall *c, int len, int substitutes) {
  rscpCObj_t *o = c->obj;
  if (len < 1) len = 1;
  if (len > c->inEnd - c->in) len = static_cast<int>(c->inEnd - c->in);
  if (o->use_c_subst) {
    ZOR_RAW *const mark = c->out;
    const uint32_t count = o->noof_subst;
    for (int i = 0; i < (substitutes < 1 ? 1 : substitutes); ++i) {
      const int rc = rscpcvSubst(c);
      if (rc != RSCPCV_GO) {
        c->out = mark;  // a character is written whole or not at all
        o->noof_subst = count;
        return rc;
      }
    }
    o->noof_subst = count + 1;
    c->in += len;
    return RSCPCV_GO;
  }
  if (o->use_1_copy) {
    const int rc = rscpcvCopy(c, len);
    if (rc == RSCPCV_GO) o->noof_subst++;
    return rc;
  }
  return rscpcvNotConv(c, len);
}

// ------------------------------------------------------- the flat tables

namespace {

// The store of the flat tables. A block's tables sit in a set of fixed
// entries that readers search without a lock: a writer (under kFlatLock)
// stores the table before its key, with release order, and a reader that
// loads the key with acquire order finds the table. Nothing leaves a set
// while its block lives; the set goes with the block, when no reader can
// hold it any more. Each block alive at once (the published one, retired
// ones that readers still hold) has a slot.
constexpr int kFlatBlocks = 8;
constexpr int kFlatKeys = 64;  // pairs and output tables per block

enum : uint64_t { kRowsKey = 1ull << 62, kCodesKey = 2ull << 62 };

struct FlatSet {
  std::atomic<uint64_t> key[kFlatKeys];
  std::atomic<const uint32_t *> table[kFlatKeys];
  uint32_t *owned[kFlatKeys];
};

struct FlatSlot {
  std::atomic<const void *> block{nullptr};
  std::atomic<FlatSet *> set{nullptr};
};

FlatSlot gFlat[kFlatBlocks];
std::mutex gFlatLock;
int gFlatTables = 0;  // under gFlatLock
std::atomic<bool> gFlatOff{false};

// A key whose tables are none (not there or not to be had).
const uint32_t kNoTable[1] = {0};

inline uint32_t FlatHash(uint64_t key) {
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 58) % kFlatKeys;
}

// The set of the block; null when it has none (and, with make, none can be
// had). make only under gFlatLock.
FlatSet *SetOf(const void *block, bool make) {
  for (FlatSlot &s : gFlat)
    if (s.block.load(std::memory_order_acquire) == block)
      return s.set.load(std::memory_order_acquire);
  if (!make) return nullptr;
  for (FlatSlot &s : gFlat) {
    if (s.block.load(std::memory_order_relaxed) != nullptr) continue;
    FlatSet *set = new (std::nothrow) FlatSet();
    if (set == nullptr) return nullptr;
    for (int i = 0; i < kFlatKeys; ++i) set->owned[i] = nullptr;
    s.set.store(set, std::memory_order_relaxed);
    s.block.store(block, std::memory_order_release);
    return set;
  }
  return nullptr;
}

// The entry of key in set: found (*at its index), or the free entry where
// it would go (-1 when the set is full).
bool Probe(FlatSet *set, uint64_t key, int *at) {
  uint32_t i = FlatHash(key);
  for (int n = 0; n < kFlatKeys; ++n, i = (i + 1) % kFlatKeys) {
    const uint64_t k = set->key[i].load(std::memory_order_acquire);
    if (k == key) {
      *at = static_cast<int>(i);
      return true;
    }
    if (k == 0) {
      *at = static_cast<int>(i);
      return false;
    }
  }
  *at = -1;
  return false;
}

// The table of each kind (pair rows, flat codes) a thread found last, so
// that a short call does not search the store: valid for the same block,
// key and epoch of the last block replacement (a block at the address of a
// freed one is published by a later replacement, so with another epoch).
struct FlatSeen {
  const void *block;
  uint64_t key, epoch;
  const uint32_t *table;
};
thread_local FlatSeen tFlatSeen[2];
// Through a call the compiler cannot see into, as the walk's thread record.
__attribute__((noinline)) FlatSeen *ThreadFlatSeen() { return tFlatSeen; }

const uint32_t *FlatFound(FlatSeen &seen, const rscpCvCall *c, uint64_t key, uint64_t epoch,
                          const uint32_t *t) {
  seen = {c->ccc, key, epoch, t == kNoTable ? nullptr : t};
  return seen.table;
}

const uint32_t *FlatOf(const rscpCvCall *c, uint64_t key, uint32_t *(*build)(const rscpCvCall *)) {
  if (gFlatOff.load(std::memory_order_relaxed)) return nullptr;
  const uint64_t epoch = rscp_reader_epoch.load(std::memory_order_acquire);
  FlatSeen &seen = ThreadFlatSeen()[(key >> 62) - 1];
  if (seen.block == c->ccc && seen.key == key && seen.epoch == epoch) return seen.table;
  int at = 0;
  FlatSet *set = SetOf(c->ccc, false);
  if (set != nullptr && Probe(set, key, &at))
    return FlatFound(seen, c, key, epoch, set->table[at].load(std::memory_order_relaxed));
  std::lock_guard<std::mutex> lock(gFlatLock);
  set = SetOf(c->ccc, true);
  if (set == nullptr) return nullptr;
  if (Probe(set, key, &at))
    return FlatFound(seen, c, key, epoch, set->table[at].load(std::memory_order_relaxed));
  if (at < 0) return nullptr;
  uint32_t *t = build(c);
  set->owned[at] = t;
  if (t != nullptr) ++gFlatTables;
  set->table[at].store(t != nullptr ? t : kNoTable, std::memory_order_relaxed);
  set->key[at].store(key, std::memory_order_release);
  return FlatFound(seen, c, key, epoch, t);
}

// The object's tables as a call would read them, without recording
// anything: false when they do not lie inside the block.
bool Quiet(rscpCvCall *c) {
  Bounds(c);
  c->root = rscpcvT1(c, c->obj->in_no);
  if (c->root == nullptr || !GoodT2(c, c->obj->out_no)) return false;
  c->t2 = reinterpret_cast<const uint16_t *>(c->ccc + c->obj->out_no);
  return true;
}

}  // namespace

const uint32_t *rscpcvPairRows(const rscpCvCall *c) {
  return FlatOf(c,
                kRowsKey | static_cast<uint64_t>(c->obj->in_no & 0x3FFFFFFF) << 32 | c->obj->out_no,
                rscpcvBuildPairRows);
}

const uint32_t *rscpcvFlatCodes(const rscpCvCall *c) {
  return FlatOf(c, kCodesKey | c->obj->out_no, rscpcvBuildFlatCodes);
}

void rscpcvPrepare(rscpCObj_t *obj) {
  const int m = obj->method;
  if (m < 0 || m >= RSCP_NOOF_METHODS || !(rscpMethods[m].needs & rscpmn_tables)) return;
  const int runs = rscpMethods[m].runsAs;
  const bool rows = runs == rscpm_tab;
  const bool codes = runs == rscpm_nu16be_get_tab || runs == rscpm_nu16le_get_tab ||
                     runs == rscpm_ncu16get_tab || runs == rscpm_su16get_tab;
  if (!rows && !codes) return;
  rscpThreadHot *const hot = rscpThreadHotGet();
  rscpCCC_t *b = rscprbHotBegin(hot);
  if (b != nullptr && rscpReorgVersion(b) == obj->timestamp) {
    rscpCvCall c{};
    c.obj = obj;
    c.method = runs;
    c.ccc = reinterpret_cast<const uint8_t *>(b);
    if (Quiet(&c)) {
      if (rows) rscpcvPairRows(&c);
      if (codes) rscpcvFlatCodes(&c);
    }
  }
  rscpreHotEnd(hot);
}

int rscpCAsciiAlone(rscpCObj_t *obj, uint8_t others[4]) {
  if (obj == nullptr || obj->method != rscpm_tab) return -1;
  int n = -1;
  rscpThreadHot *const hot = rscpThreadHotGet();
  rscpCCC_t *b = rscprbHotBegin(hot);
  if (b != nullptr && rscpReorgVersion(b) == obj->timestamp) {
    rscpCvCall c{};
    c.obj = obj;
    c.method = rscpm_tab;
    c.ccc = reinterpret_cast<const uint8_t *>(b);
    if (Quiet(&c)) {
      n = 0;
      for (int i = 0; i < 0x80 && n >= 0; ++i) {
        // A character that ends at the root after one byte: a shift, a
        // rule or a second table would make the byte part of more.
        const uint32_t e = c.root[i], kind = rscpT1Kind(e), len = (e >> 24) & 0x1F;
        if ((kind == RSCPCCT1E_KIND_CHAR || kind == 4 || kind == 5) && len <= 1) continue;
        if (n == 4) {
          n = -1;
        } else {
          others[n++] = static_cast<uint8_t>(i);
        }
      }
    }
  }
  rscpreHotEnd(hot);
  return n;
}

void rscpcvDropFlat(const void *block) {
  std::lock_guard<std::mutex> lock(gFlatLock);
  for (FlatSlot &s : gFlat) {
    if (s.block.load(std::memory_order_relaxed) != block) continue;
    FlatSet *set = s.set.load(std::memory_order_relaxed);
    s.block.store(nullptr, std::memory_order_release);
    s.set.store(nullptr, std::memory_order_relaxed);
    for (uint32_t *t : set->owned) {
      if (t != nullptr) --gFlatTables;
      delete[] t;
    }
    delete set;
  }
}

void rscpcvFlatUse(bool on) { gFlatOff.store(!on, std::memory_order_relaxed); }

int rscpcvFlatCount() {
  std::lock_guard<std::mutex> lock(gFlatLock);
  return gFlatTables;
}

// ------------------------------------------------------------------ entry

namespace {

// A stop inside a unit that is more than one character goes back to the
// unit's start: the caller's next call, which starts there, then writes the
// unit as one call would. Outside the restartable mode a call starts
// unshifted, so a stop inside the input's shifted run (the output full, or
// a character cut by the end of the input that the caller means to
// complete) goes back to the escape that shifted it.
void Rewind(rscpCvCall *c, int rc) {
  const ZOR_RAW *in = nullptr;
  ZOR_RAW *out = nullptr;
  uint32_t subst = 0;
  if (c->runIn != nullptr && c->obj->broken != rscpbroken_stop_restartable) {
    in = c->runIn;
    out = c->runOut;
    subst = c->runSubst;
  }
  if (in == nullptr) return;
  c->in = in;
  c->out = out;
  c->obj->noof_subst = subst;
}

}  // namespace

int rscpCConvert(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                 const ZOR_RAW *in_end) {
  // The thread's reader slot and memory through one reach of its record.
  rscpThreadHot *const hot = rscpThreadHotGet();
  rscpThrMem_t *tm = rscpgtmHot(hot);
  if (out == nullptr || in == nullptr || *out == nullptr || *in == nullptr || in_end < *in ||
      out_end < *out)
    return rscpcvError(RSCPEINVAL, 19, cU("invalid buffer arguments"), cU("CP9"), nullptr);
  ZOR_RAW local[kLocalCopy];
  const ZOR_RAW *src = *in;
  const ZOR_RAW *srcEnd = in_end;
  if (static_cast<const void *>(*out) == static_cast<const void *>(*in) && in_end > *in) {
    const long n = in_end - *in;
    if (n > kLocalCopy) {
      ZOR_UC p1[64];
      rscpcvFmt(p1, 64, "rscpCConvert&%p&==&%p&", static_cast<void *>(*out),
                static_cast<void *>(*out));
      return rscpcvError(RSCPEINVAL, 140, cU("overlapping buffers"), cU("CP9"), p1);
    }
    memcpy_sRFB(local, sizeof local, *in, static_cast<size_t>(n));
    ZOR_UC line[64];
    snprintf_sUc(line, 64, cU("rscpc/140/(%d): overlapping buffers at %p ."), __LINE__,
                 static_cast<void *>(*out));
    rscptf2(line, static_cast<int>(strlenUc(line)));
    src = local;
    srcEnd = local + n;
  }
  if (obj == nullptr)
    return rscpcvError(RSCPENOCONV, 18, cU("missing char code param"), cU("F38"), nullptr);
  // Outside the restartable mode every call starts unshifted, whatever the
  // object holds: Java keeps its own copy of the object, and a mode switched
  // after a restartable text leaves that text's shift behind.
  if (obj->broken != rscpbroken_stop_restartable) {
    obj->iso2022 &= ~(0xFu << 10);
    if (obj->iso2022 & rscpOut2022Open) obj->iso2022 &= ~(0xFu << 24 | rscpOut2022Open);
  }
  const uint32_t subst0 = obj->noof_subst;

  // Every field set one by one: clearing the whole record first cost a
  // short text a tenth of its call.
  rscpCvCall c;
  c.obj = obj;
  c.method = 0;
  c.tm = tm;
  c.ccc = nullptr;
  c.in0 = c.in = src;
  c.inEnd = srcEnd;
  ZOR_RAW *const outStart = *out;
  c.out0 = c.out = outStart;
  c.outEnd = out_end;
  c.inLen = static_cast<int>(srcEnd - src);
  c.outLen = static_cast<int>(out_end - *out);
  c.root = nullptr;
  c.t2 = nullptr;
  c.t1First = c.t1End = c.cccLen = c.maxU = c.end_t2 = c.end_t7 = 0;
  c.noFill = false;
  c.held = false;
  c.runIn = nullptr;
  c.runOut = c.jisEnd = c.jisOpen = nullptr;
  c.runSubst = 0;
  c.owed = obj->broken == rscpbroken_stop_restartable && (obj->iso2022 & rscpOut2022Open) != 0 &&
           rscpOut2022Last(obj) != 0;
  const int m = obj->method;
  if (m < 0 || m >= RSCP_NOOF_METHODS || rscpMethods[m].fn == nullptr) {
    c.method = m;
    return rscpcvRefuse(&c);
  }
  const rscpMethodRow &row = rscpMethods[m];
  c.method = row.runsAs;
  if (row.needs & rscpmn_langu) LanguCheck(obj);

  if (row.needs & rscpmn_tables) {
    if (obj->in_no == 0 || obj->out_no == 0) {
      ZOR_UC p1[16], p2[16];
      rscpcvFmt(p1, 16, "%lu", static_cast<unsigned long>(obj->in_no));
      rscpcvFmt(p2, 16, "%lu", static_cast<unsigned long>(obj->out_no));
      // The UTF-16 input methods report the place of their own prologue.
      const bool u16 = c.method >= rscpm_nu16be_get_tab && c.method <= rscpm_l_su16get_tab;
      return rscpcvError(RSCPENOCONV, u16 ? 93 : 67, cU("missing char code param"), cU("F38"), p1,
                         p2);
    }
  }
  if (row.needs & (rscpmn_tables | rscpmn_f1)) {
    if (!rscpCCCUsable())
      return rscpcvError(RSCPENOCONV, 34, cU("CCC not proper initialized"), cU("F34"), nullptr);
    // The object must match the block the read section holds; a stale one
    // is looked up again outside the section (a rebuild then never frees a
    // block under this call), and a block moved meanwhile gives another
    // round. 1B_to_1B is checked too: its table lives in cache07, which a
    // rebuild of the block empties.
    for (int round = 0;; ++round) {
      rscpCCC_t *b = rscprbHotBegin(hot);
      if (b != nullptr && rscpReorgVersion(b) == obj->timestamp) {
        c.ccc = reinterpret_cast<const uint8_t *>(b);
        c.held = true;
        break;
      }
      rscpreHotEnd(hot);
      if (b == nullptr) return NoBlock(hot);
      if (round + 1 >= kVersionRetries)
        return rscpcvError(RSCPENOCONV, 34, cU("CCC not proper initialized"), cU("F34"), nullptr);
      const int rc = Refresh(obj);
      if (rc != 0) return rc;
    }
    const int rc = CheckObject(&c, row.needs);
    if (rc != 0) {
      rscpreHotEnd(hot);
      return rc;
    }
  }

  int rc = row.fn(&c);
  if (rc == RSCPCV_GO) rc = 0;  // a method that ended on a helper's go-on
  // Every output run ends with its shift-back, so no call leaves the output
  // shifted: a set still marked in force would refuse every later lookup of
  // the object (a reorganised cache, a language change) as shifted. Only the
  // restartable mode's stop inside a run leaves it open, for the call that
  // goes on.
  if (c.owed || c.jisEnd != nullptr)
    rc = rscpcvOpenRun(&c, rc, src, subst0);
  else
    obj->iso2022 &= ~(0xFu << 24 | rscpOut2022Open);
  if (c.held) rscpreHotEnd(hot);
  c.held = false;
  c.ccc = nullptr;
  if (rc == RSCPETOOLONG || rc == RSCPEUNIQ) Rewind(&c, rc);
  // The starts from registers, the cursors one by one: a load of both
  // cursor fields at once (the compiler pairs the two subtractions) waits
  // for the method's stores to leave.
  const ZOR_RAW *inAt = c.in;
  ZOR_RAW *outAt = c.out;
  rscpcvApart(inAt);
  rscpcvApart(outAt);
  const long usedIn = inAt - src, usedOut = outAt - outStart;
  // direct counts only what an output-full exit passed over.
  if (c.method != rscpm_direct || rc == RSCPETOOLONG) {
    tm->pendingBytesIn += static_cast<uint64_t>(usedIn);
    tm->pendingBytesOut += static_cast<uint64_t>(usedOut);
  }
  if (rc == 0 && !c.noFill) rc = Fill(&c);
  // Outside the restartable mode every call starts unshifted, so nothing
  // of the input's shift may outlive the call.
  if (obj->broken != rscpbroken_stop_restartable && rscpIn2022Last(obj) != 0)
    rscpcvSetIn2022(&c, 0);
  *in += c.in - src;
  *out += c.out - outStart;
  return rc;
}
