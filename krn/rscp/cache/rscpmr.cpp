// Readers' side of the cache block, invalidation, reorganisation and
// reconnect (see rscpmr.h).
#include "krn/rscp/cache/rscpmr.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscpli.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/engine/rscpcv.h"
#include "zorlasting.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

uint32_t h_rscp_dd_reorg_version = 0;
std::atomic<uint64_t> rscp_reader_epoch{1};
std::atomic<bool> rscp_retired_waiting{false};

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmc.cpp#1 $ ZOR");

// ------------------------------------------------------------- epochs
//
// Each reading thread owns a slot holding the epoch it entered its read
// section in (0 outside). A retired block carries the epoch after its
// replacement was published; it may be freed once no slot holds a smaller
// non-zero epoch, because a reader that saw the old block had its slot
// stored before the retirer looked at the slots.
//
// That order needs a full barrier between the reader's slot store and its
// load of the block, and between the retirer's publication and its look at
// the slots. Readers are many and retirers rare (one per rebuild), so where
// the system can put a barrier into every thread of the process at once the
// retirer pays for both and a reader's section costs two plain stores; the
// compiler alone is kept from reordering. Elsewhere both sides use
// sequentially consistent accesses.

#if defined(__linux__)
bool RegisterProcessBarrier() {
  const long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (cmds < 0 || (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
bool ProcessBarrier() {
  return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}
#elif defined(_WIN32)
bool RegisterProcessBarrier() { return true; }
bool ProcessBarrier() {
  FlushProcessWriteBuffers();
  return true;
}
#else
bool RegisterProcessBarrier() { return false; }
bool ProcessBarrier() { return false; }
#endif

// Decided once per process, before any reader relies on it: every reader
// and retirer sees the same answer.
bool Asymmetric() {
  static const bool ready = RegisterProcessBarrier();
  return ready;
}

using ReaderSlot = rscpReaderSlot;

struct Retired {
  rscpCCC_t *block;
  uint64_t epoch;
  bool fenced;  // the process-wide barrier ran after its replacement was published
};

std::mutex &RegistryLock() {
  static std::mutex m;
  return m;
}
// Slots are never freed: a slot whose thread ended is taken by the next new
// reader, so the list grows only with the number of threads alive at once.
ReaderSlot *gSlots = nullptr;  // under RegistryLock
// Under RegistryLock. Never destroyed: a conversion still running while the
// process exits retires and reclaims blocks; the list holds no storage once
// every block in it is freed.
constinit ZorLasting<std::vector<Retired>> gRetiredKept;
constinit std::vector<Retired> &gRetired = gRetiredKept.value;

// The thread's slot goes back to the list when the thread ends (through a
// thread key: a thread_local with a destructor would pin the library in
// memory after dlclose).
THR_KEY h_rscp_reader_key = THR_KEY_NONE;
void ReleaseSlot(void *p) {
  auto *slot = static_cast<ReaderSlot *>(p);
  // Runs on the slot's own thread (its end, or the key's deletion): a read
  // section after it takes a slot anew.
  rscpThreadHot *hot = rscpThreadHotGet();
  if (hot->slot == slot) hot->slot = nullptr;
  slot->depth = 0;
  slot->epoch.store(0, std::memory_order_seq_cst);
  slot->owned.store(false, std::memory_order_release);
}
constinit rscpKeyOnce readerKey(&h_rscp_reader_key, ReleaseSlot);

}  // namespace

ReaderSlot *rscprsSlotOf(rscpThreadHot *hot) {
  if (hot->slot != nullptr) return hot->slot;
  ReaderSlot *slot = nullptr;
  {
    std::lock_guard<std::mutex> g(RegistryLock());
    for (ReaderSlot *s = gSlots; s != nullptr && slot == nullptr; s = s->next) {
      bool expected = false;
      if (s->owned.compare_exchange_strong(expected, true)) slot = s;
    }
    if (slot == nullptr) {
      // Without memory for a slot the thread reads no block, as while the
      // cache is not started: its callers answer that.
      slot = new (std::nothrow) ReaderSlot;
      if (slot == nullptr) return nullptr;
      slot->next = gSlots;
      gSlots = slot;
    }
  }
  slot->asymmetric = Asymmetric();
  if (readerKey.Ready()) ThrKeyVarSet(&h_rscp_reader_key, slot);
  hot->slot = slot;
  return slot;
}

namespace {

// The smallest epoch a reader is in, or UINT64_MAX. Under RegistryLock.
uint64_t OldestReader() {
  uint64_t oldest = UINT64_MAX;
  for (ReaderSlot *s = gSlots; s != nullptr; s = s->next) {
    const uint64_t e = s->epoch.load(std::memory_order_seq_cst);
    if (e != 0 && e < oldest) oldest = e;
  }
  return oldest;
}

// Frees the retired blocks no reader holds (under RegistryLock); the
// blocks to release are returned so that the hook runs outside the lock.
std::vector<rscpCCC_t *> Collect(size_t *left) {
  std::vector<rscpCCC_t *> free;
  const uint64_t oldest = OldestReader();
  std::vector<Retired> keep;
  for (const Retired &r : gRetired)
    (r.fenced && r.epoch <= oldest ? free.push_back(r.block) : keep.push_back(r));
  gRetired.swap(keep);
  *left = gRetired.size();
  bool waiting = false;
  for (const Retired &r : gRetired) waiting = waiting || r.fenced;
  rscp_retired_waiting.store(waiting, std::memory_order_release);
  return free;
}

int Release(const std::vector<rscpCCC_t *> &blocks) {
  int rc = 0;
  for (rscpCCC_t *b : blocks) {
    // The engine's flat tables of the block go with it.
    rscpcvDropFlat(b);
    // What threads keep of a block between calls is known by its address
    // and the epoch read inside a call. A reader that entered before the
    // block's retirement reads the retirement's epoch while it still holds
    // the block; a block later made at the same address is published
    // before the next retirement raises the epoch, and a call in between
    // would read the same epoch again and take what was kept of the freed
    // block (its freed pair rows among it). Raised once more here, every
    // epoch read with a later block at this address differs.
    rscp_reader_epoch.fetch_add(1, std::memory_order_seq_cst);
    int destroyed = 0;
    rc = rscpHook_ReleaseCCCC(b, 23, &destroyed);
    if (destroyed != 0) h_CCCC_destroyed = 1;
  }
  return rc;
}

// ------------------------------------------------------------- helpers

int Record(int rc, int errmask, int line, const ZOR_UC *text, const ZOR_UC *key,
           const ZOR_UC *p1 = nullptr, const ZOR_UC *p2 = nullptr) {
  return rscpe__error(rc, cU('C'), errmask, kWhat, 0, line, text, key, p1, p1 != nullptr ? -1 : 0,
                      p2, p2 != nullptr ? -1 : 0);
}

int State() { return h_ccc_state.load(std::memory_order_acquire); }

ZOR_UC Letter(int done) { return done != 0 ? cU('T') : cU('f'); }

void SetReason(rscpCCC_t *ccc, const ZOR_UC *reason, int len, const ZOR_UC *fallback) {
  if (reason == nullptr || len <= 0)
    rscpFill(ccc->reorg_reason, 36, fallback, rscpLen(fallback));
  else
    rscpFill(ccc->reorg_reason, 36, reason, len);
}

int RollbackAgain() {
  return rscpe__error(RSCPEROLLBACK, cU('C'), 0, kWhat, 0, __LINE__,
                      cU("Tryed to ignore a rollback"), cU("F26"), nullptr, 0, nullptr, 0);
}

// The sizes of a rebuild: the old ones when they are sound, else fresh.
struct Sizes {
  int32_t length, cache07, max_code;
  bool fresh;
};

int ChooseSizes(const rscpCCC_t *old, Sizes *s) {
  const int64_t L = old->length;
  int64_t C = old->cache07_size;
  if (C == 0 || C >= L / 2) C = L - old->end_t2;
  const bool keep = L >= RSCP_CCC_MIN_SIZE && L <= RSCP_CCC_MAX_SIZE && C >= RSCP_CCC_MIN_CACHE07 &&
                    C <= L / 2 && old->max_zor_code > RSCP_MAX_INTERN_CODE - 1 &&
                    old->max_enhanced_uchar > RSCP_MAX_ENHANCED_UCHAR - 1 &&
                    memcmp(old->eyecatcher, cU(">>RSCPCCC<<"), 11 * sizeof(ZOR_UC)) == 0 &&
                    old->buffer_version != RSCP_BUFVER_HALF &&
                    old->buffer_version != RSCP_BUFVER_THREE_QUARTER;
  if (keep) {
    *s = {static_cast<int32_t>(L), static_cast<int32_t>(C), static_cast<int32_t>(old->max_zor_code),
          false};
    return 0;
  }
  s->fresh = true;
  s->max_code = RSCP_MAX_INTERN_CODE;
  const ZOR_UC *p = rscpHook_zorgparam(cU("rscp/ccc/max_intern_code"));
  int v = 0;
  if (p != nullptr && rscpParseInt(p, &v) && v > RSCP_MAX_INTERN_CODE - 1) s->max_code = v & 0xFFFF;
  rscpHook_zorgparam(cU("rscp/ccc/max_intern_uchar"));
  return find_cachesizes(&s->length, &s->cache07);
}

// Carries the statistics and identity of the old header into a rebuilt one
// of the same sizes.
void CarrySame(rscpCCC_t *n, const rscpCCC_t *o) {
  n->header_id = o->header_id;
  memcpy(n->createdate, o->createdate, sizeof n->createdate);
  memcpy(n->creator_pid, o->creator_pid, sizeof n->creator_pid);
  rscpSetReorgVersion(n, rscpReorgVersion(o));
  memcpy(n->reorganizer_pid, o->reorganizer_pid, sizeof n->reorganizer_pid);
  memcpy(n->invalidator_pid, o->invalidator_pid, sizeof n->invalidator_pid);
  n->noof_reorgs = o->noof_reorgs;
  n->attaches = o->attaches;
  n->lookups = o->lookups;
  n->create_objects = o->create_objects;
  n->conv_bytes_in = o->conv_bytes_in;
  n->conv_bytes_out = o->conv_bytes_out;
  n->fill_space_out = o->fill_space_out;
  n->fill_bytes_out = o->fill_bytes_out;
  n->trunc_bytes_in = o->trunc_bytes_in;
  n->max_zor_code = o->max_zor_code;
  n->max_enhanced_uchar = o->max_enhanced_uchar;
  n->mbc_in_sbcs = o->mbc_in_sbcs;
  n->mbc_copy = o->mbc_copy;
  n->rfc_trace_mdmp = o->rfc_trace_mdmp;
  n->rfc_trace_conversions = o->rfc_trace_conversions;
  n->ICUObjID = o->ICUObjID;
  for (int i = 0; i < RSCP_CLONE_COUNTS; ++i) n->clone_counts[i] += o->clone_counts[i];
  for (int i = 0; i < RSCP_NOOF_TABNAMES; ++i) n->table_reads[i] += o->table_reads[i];
  h_last_reorg_version_seen = rscpReorgVersion(n);
}

void CarryFresh(rscpCCC_t *n, const rscpCCC_t *o) {
  uint32_t v = rscpReorgVersion(o);
  if (v < 2 || v > 999999) v = 1;
  if (o->noof_reorgs > v && o->noof_reorgs <= 999999) v = o->noof_reorgs;
  rscpSetReorgVersion(n, (v > h_last_reorg_version_seen ? v : h_last_reorg_version_seen) + 1);
  rscpPGetPids(n->reorganizer_pid);
  n->noof_reorgs = o->noof_reorgs;
  for (int i = 0; i < RSCP_NOOF_TABNAMES; ++i) n->table_reads[i] += o->table_reads[i];
  n->rfc_trace_mdmp = o->rfc_trace_mdmp;
  n->rfc_trace_conversions = o->rfc_trace_conversions;
  n->ICUObjID = o->ICUObjID;
  h_last_reorg_version_seen = rscpReorgVersion(n);
}

// write_stderr: "%*.*s" and CR LF.
void StderrLine(const ZOR_UC *line, int len) {
  for (int i = 0; i < len; ++i)
    fputc(static_cast<unsigned>(line[i]) < 0x80 ? static_cast<int>(line[i]) : '#', stderr);
  fputs("\r\n", stderr);
}

// Rebuilds old aside and publishes the new block: the build's code; a block
// is published whenever the build could start (0 or an I/O error).
int Rebuild(rscpCCC_t *old, int errmask) {
  const ZOR_UC *dump = rscpHook_zorgparam(cU("rscp/ccc/dump"));
  if (dump != nullptr && dump[0] != cU('0')) {
    fprintf(stderr, "rscpmc:rscpnr__need_reorg()\n      : Last state before reorganizing:\n");
    rscpcs_cache_status(0x3FF, StderrLine);
  }
  ZOR_UC block[65], sizeText[10];
  snprintf_sUc(sizeText, 10, cU("%*ld"), 9, static_cast<long>(old->length));
  rscpFill(block, 8, cU("RSCPCCC"), 7);
  rscpFill(block + 8, 9, sizeText, 9);
  rscpFill(block + 17, 47, old->reorg_reason, 36);
  block[64] = 0;
  rscpHook_rslgwri2('i', cU("E14"), block);
  rscpTf(2, cU("CCC cache with %ld bytes reorganizing because of %.*s."),
         static_cast<long>(old->length), 36, old->reorg_reason);
  rscpHook_WaitBefClearCCCC(2);

  Sizes s{};
  int rc = ChooseSizes(old, &s);
  if (rc != 0) return rc;
  void *mem = nullptr;
  int flag = 0, attached = 0;
  const ZOR_UC *allocator = cU("malloc");
  rc = rscpHook_AllocateCCCC(&mem, &flag, &attached, &allocator, static_cast<size_t>(s.length), 64,
                             24, 12);
  if (rc != 0 || mem == nullptr) return rc != 0 ? rc : RSCPEINTERN;
  rscpCCC_t *n = static_cast<rscpCCC_t *>(mem);
  ZOR_UC kind[13];
  memcpy(kind, old->kind_of_memory, 12 * sizeof(ZOR_UC));
  kind[rscpTrim(kind, 12)] = 0;
  rscpmw.store(n, std::memory_order_release);
  rc = rscpmi__memory_init(s.length, s.cache07, s.max_code, kind, errmask);
  rscpmw.store(nullptr, std::memory_order_release);
  if (rc != 0 && rc != RSCPEIO) {
    rscpHook_ReleaseCCCC(n, 23, nullptr);
    return rc;
  }
  // The ISO-2022 pairs keep their indexes: an object holding an input shift
  // in the restartable mode names its pair by index, and a text in pieces
  // goes on after another thread's overflow rebuilt the tables. The pages
  // loaded into the new block find their pairs there and add only new ones.
  if (n->noof_iso2022_p == 0 && old->noof_iso2022_p <= RSCP_MAX_ISO2022) {
    memcpy(n->iso2022_pairs, old->iso2022_pairs, sizeof n->iso2022_pairs);
    n->noof_iso2022_p = old->noof_iso2022_p;
  }
  if (s.fresh) {
    CarryFresh(n, old);
    rscpmiSlogSize(s.length, sizeText);
    rscpTf(2, cU("CCC cache with %ld bytes reorganized."), static_cast<long>(s.length));
  } else {
    CarrySame(n, old);
  }
  rscpmp.store(n, std::memory_order_seq_cst);
  rscprt__retire_block(old);
  return rc;
}

}  // namespace

// --------------------------------------------------------- readers' side

rscpCCC_t *rscprb__read_begin() { return rscprbHotBegin(rscpThreadHotGet()); }

void rscpre__read_end() { rscpreHotEnd(rscpThreadHotGet()); }

void rscpSetReorgVersion(rscpCCC_t *ccc, uint32_t version) {
  std::atomic_ref<uint32_t>(ccc->reorg_version).store(version, std::memory_order_release);
}
int rscpReorgDone(const rscpCCC_t *ccc) {
  return std::atomic_ref<const uint8_t>(ccc->reorg_done).load(std::memory_order_acquire);
}
void rscpSetReorgDone(rscpCCC_t *ccc, int done) {
  std::atomic_ref<uint8_t>(ccc->reorg_done).store(done != 0, std::memory_order_release);
}

int rscprt__retire_block(rscpCCC_t *block) {
  std::vector<rscpCCC_t *> free;
  {
    std::lock_guard<std::mutex> g(RegistryLock());
    const uint64_t epoch = rscp_reader_epoch.fetch_add(1, std::memory_order_seq_cst) + 1;
    rscp_retired_waiting.store(true, std::memory_order_seq_cst);
    // A failed barrier (never seen after a good registration) keeps the
    // block for good rather than freeing it under a reader.
    const bool fenced = !Asymmetric() || ProcessBarrier();
    gRetired.push_back({block, epoch, fenced});
    size_t left = 0;
    free = Collect(&left);
  }
  return Release(free);
}

unsigned rscprk__reader_key_exit() {
  rscpThreadHotGet()->slot = nullptr;
  const unsigned rc = readerKey.Delete(ReleaseSlot);
  // Slots of ended threads (and this one's) go back to the heap, so that an
  // unloaded library leaves nothing behind; slots of living threads stay.
  std::lock_guard<std::mutex> g(RegistryLock());
  for (ReaderSlot **p = &gSlots; *p != nullptr;) {
    ReaderSlot *s = *p;
    if (s->owned.load(std::memory_order_acquire)) {
      p = &s->next;
    } else {
      *p = s->next;
      delete s;
    }
  }
  return rc;
}

int rscprc__reclaim_blocks() {
  std::vector<rscpCCC_t *> free;
  size_t left = 0;
  {
    std::lock_guard<std::mutex> g(RegistryLock());
    free = Collect(&left);
  }
  Release(free);
  return static_cast<int>(left);
}

// ---------------------------------------------------------- invalidation

int rscpict3__invalidate_convert_tables(void *, void *, const ZOR_UC *reason, int reason_len,
                                        int errmask) {
  const int state = State();
  if (state == CCC_fresh) return 0;
  if (state != CCC_initialized && state != CCC_wrong_version && state != CCC_reinitialize) {
    ZOR_UC param[16];
    snprintf_sUc(param, 16, cU("%d&"), state);
    return Record(RSCPEINTERN, errmask, __LINE__, cU("CCC in illegal state"), cU("F44"), param);
  }
  static const ZOR_UC *const kTables[] = {
      cU("TCP00"),  cU("TCP00A"),  cU("TCP01"),   cU("TCP09"),   cU("TCP0C"),
      cU("TCP0D"),  cU("TCPDB"),   cU("TCP0F"),   cU("TCP0I"),   cU("TCPSBUILD"),
      cU("TCPSEG"), cU("TCPSPTL"), cU("TCPSPTS"), cU("TCPSRULE")};
  int result = 0, mask = errmask;
  for (const ZOR_UC *t : kTables) {
    int rc = rscpf1t__flush_one_table(t, 0, 0, 0, mask);
    if (rc == RSCPEROLLBACK) {
      RollbackAgain();
      mask = 0;
    }
    if (rc != 0) result = rc;
  }
  rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr) return result;
  const uint32_t v = rscpReorgVersion(ccc) + 1;
  rscpSetReorgVersion(ccc, v);
  h_last_reorg_version_seen = v;
  rscpSetReorgDone(ccc, 0);
  rscpPGetPids(ccc->invalidator_pid);
  SetReason(ccc, reason, reason_len, cU("rscpict3_invalidate_convert_tables"));
  return result;
}

// The invalidations also take the semaphore: they write the header that a
// rebuild on another thread reads.
int rscpict3_invalidate_convert_tables(void *a, void *b, const ZOR_UC *reason, int reason_len,
                                       int errmask) {
  int rc = rscpRequestSemaAndWritePermission(95);
  if (rc != 0) return rc;
  rc = rscpict3__invalidate_convert_tables(a, b, reason, reason_len, errmask);
  int rel = rscpReleaseWritePermissionAndSema(96);
  return rc != 0 ? rc : rel;
}

int rscpict4__invalidate_convert_tables(const ZOR_UC *table, int table_len, void *a, void *b,
                                        const ZOR_UC *reason, int reason_len, int errmask) {
  int n = table != nullptr ? table_len : 0;
  if (n > 0 && table[n - 1] == cU('*')) --n;
  if (n > 0 && table_len >= 2 && table[0] == cU('D') && table[1] == cU('D')) {
    rscpCCC_t *ccc = rscpmpGet();
    if (ccc == nullptr) return 0;
    ++ccc->dd_reorg_version;
    rscpSetReorgVersion(ccc, rscpReorgVersion(ccc) + 1);
    ccc->dd_reorg_done = 0;
    rscpSetReorgDone(ccc, 0);
    rscpPGetPids(ccc->invalidator_pid);
    SetReason(ccc, reason, reason_len, cU("rscpict4_invalidate_convert_tables"));
    return 0;
  }
  return rscpict3__invalidate_convert_tables(
      a, b, reason != nullptr && reason_len > 0 ? reason : cU("rscpict4_invalidate_convert_tables"),
      reason != nullptr && reason_len > 0 ? reason_len : 34, errmask);
}

int rscpict4_invalidate_convert_tables(const ZOR_UC *table, int table_len, void *a, void *b,
                                       const ZOR_UC *reason, int reason_len, int errmask) {
  int rc = rscpRequestSemaAndWritePermission(97);
  if (rc != 0) return rc;
  rc = rscpict4__invalidate_convert_tables(table, table_len, a, b, reason, reason_len, errmask);
  int rel = rscpReleaseWritePermissionAndSema(98);
  return rc != 0 ? rc : rel;
}

// -------------------------------------------------------- reorganisation

int rscpnr__need_reorg(int mode, int errmask) {
  const bool ownSema = mode != 1 && mode != 2;
  int rc = 0;
  if (ownSema && (rc = rscpHook_GetSemaphore(130, 0)) != 0) return rc;
  rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr) {
    if (ownSema) rscpHook_RelSemaphore(53, 0);
    return RSCPECALL;
  }
  if (mode == 2) rscpuaa__update_attach_address(2, 1, nullptr);
  rscpsv__set_verbose(ccc->verbose);
  bool ownWp = false, attempted = false;
  int result = 0;
  if (rscpReorgDone(ccc) == 0) {
    attempted = true;
    if (rscplp__load_possible() != 0) {
      rscpTf(
          1,
          cU("CCC cache with %ld bytes needs reorganization because of %.*s, but data access seems to be missing."),
          static_cast<long>(ccc->length), 36, ccc->reorg_reason);
      rscpeas__append_source();
      rc = Record(RSCPEIO, errmask, __LINE__, cU("Could not load data into CCC"), cU("F34"));
      if (ownSema) rscpHook_RelSemaphore(146, 0);
      return rc;
    }
    if (mode != 2) {
      if ((rc = rscpHook_GetWritePermission(121, 1)) != 0) {
        if (ownSema) rscpHook_RelSemaphore(119, 0);
        return rc;
      }
      ownWp = mode == 0;
    }
    rscp1agwp__once_after_i_got_write_permission();
    const int oldDone = rscpReorgDone(ccc);
    rc = Rebuild(ccc, errmask);
    ccc = rscpmpGet();
    if (rc == 0) {
      rscpSetReorgDone(ccc, 1);
      rscpPGetPids(ccc->reorganizer_pid);
      ++ccc->noof_reorgs;
      if (State() == CCC_reinitialize) {
        rscpTf(1, cU("Code page converter switched back to initialized state. CCC.reorg_done=%c."),
               Letter(1));
        rscpmiSlogInitialized(cU("135"));
      }
      rscpss__set_h_ccc_state(CCC_initialized);
    } else if (rc == RSCPEIO && State() == CCC_reinitialize) {
      rscpTf(
          2,
          cU("I/O error again. Code page converter stays in reinitialize state. CCC.reorg_done=%c."),
          Letter(rscpReorgDone(ccc)));
    } else if (rc == RSCPEIO) {
      rscpss__set_h_ccc_state(CCC_reinitialize);
      rscpSetReorgDone(ccc, 0);
      rscpTf(1, cU("Code page converter switched to reinitialize state. CCC.reorg_done:%c->f."),
             Letter(oldDone));
      rc = Record(RSCPEIO, errmask, __LINE__, cU("converter switched to reinitialize state"),
                  cU("CQD"));
    } else {
      rscpss__set_h_ccc_state(CCC_not_good);
    }
    result = rc;
  }
  if (ccc->dd_reorg_version > h_rscp_dd_reorg_version) {
    rc = rscpgdi__general_db_init();
    if (rc == 0) {
      h_rscp_dd_reorg_version = ccc->dd_reorg_version;
      if (ccc->dd_reorg_done == 0) ccc->dd_reorg_done = 1;
    } else {
      result = rc;
    }
  }
  const int normalize = ccc->normalize_input;
  // The check reads header fields an invalidation writes under the
  // semaphore, so it runs before the semaphore is given back.
  if (attempted) check_once_per_shm_reinit();
  if (ownSema) {
    const int wp = ownWp ? rscpHook_RelWritePermission(53, 1) : 0;
    const int sema = rscpHook_RelSemaphore(53, 0);
    if (sema != 0) {
      int idle = 0;
      rscpHook_DescrSemaphore(cU("after failing rscpReleaseWritePermissionAndSema"), 53,
                              rscpep2_line_using_proc_wrapper, reinterpret_cast<void *>(&rscptf1),
                              3, &idle);
      result = sema;
    }
    if (result == RSCPEROLLBACK) result = RollbackAgain();
    if (wp != 0) result = wp;
  }
  rscpmiPassNormalization(normalize);
  return result;
}

namespace {

// One more caller inside a rebuild, announced to the function-trace hooks.
void EnterReorg() {
  h_ccc_during_reorg.fetch_add(1);
  if (rscph_function_trace_on()) {
    ZOR_UC work[64];
    rscpHook_rstrwcf__(cU("rscpmreorg"), 10, nullptr, 0, work);
  }
}

}  // namespace

int rscpcwr__check_and_wait_for_reorg(rscpCCC_t **base, uint32_t *version) {
  rscpCCCReader reader;
  rscpCCC_t *ccc = reader.get();
  if (ccc != nullptr && *version == rscpReorgVersion(ccc)) return 0;
  EnterReorg();
  int rc = rscpnr__need_reorg(0, RSCP_EXPECT_ALL);
  h_ccc_during_reorg.fetch_sub(1);
  if (rc == 0 && (ccc = rscpmpGet()) != nullptr) {
    if (base != nullptr) *base = ccc;
    *version = rscpReorgVersion(ccc);
  }
  return rc;
}

int rscpvc__version_check(uint32_t *known) {
  rscpCCCReader reader;
  rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr || *known == rscpReorgVersion(ccc)) return 0;
  return rscpcwr__check_and_wait_for_reorg(nullptr, known);
}

int rscpr__reconnect(int errmask) {
  rscpFnTrace trace(cU("rscpr__reconnect"));
  const int state = State();
  if (state == CCC_initialized) return 0;
  if (state != CCC_reinitialize)
    return Record(RSCPENOCONV, errmask, __LINE__, cU("CCC not proper initialized"), cU("F34"));
  rscpCCC_t *ccc = rscpmpGet();
  if (rscplp__load_possible() != 0) {
    rscpTf(1, cU("Data still not accessible. So I do not try to reconnect at %p in state: %d ."),
           static_cast<void *>(ccc), state);
    rscpeas__append_source();
    return Record(RSCPEIO, errmask, __LINE__, cU("Could not load data into CCC"), cU("F34"));
  }
  rscpTf(1, cU("Try CCC reconnect at %p in state: %d . (CCC not in reach.)"),
         static_cast<void *>(ccc), state);
  int rc = rscpHook_GetSemaphore(26, 0);
  if (rc != 0) return rc;
  ccc = rscpmpGet();
  if (ccc == nullptr) {
    rscpHook_RelSemaphore(59, 0);
    return Record(RSCPENOCONV, errmask, __LINE__, cU("CCC not proper initialized"), cU("F34"));
  }
  bool ownWp = false;
  if (rscpReorgVersion(ccc) < h_last_reorg_version_seen ||
      (rscpReorgVersion(ccc) == h_last_reorg_version_seen && h_CCCC_destroyed != 0)) {
    if ((rc = rscpHook_GetWritePermission(138, 1)) != 0) {
      rscpHook_RelSemaphore(59, 0);
      return rc;
    }
    ownWp = true;
    rscpSetReorgVersion(ccc, h_last_reorg_version_seen + 1);
  }
  rscpTf(1, cU("In reinitialize state reuse shared memory at %p. CCC.reorg_done=%c."),
         static_cast<void *>(ccc), Letter(rscpReorgDone(ccc)));
  auto release = [&](int code) {
    if (ownWp) rscpHook_RelWritePermission(59, 1);
    rscpHook_RelSemaphore(59, 0);
    return code;
  };
  if (rscpReorgDone(ccc) != 0) {
    const ZOR_UC *stamp = h_ccc_state_history[0].stamp;
    const int cmp = memcmp(stamp, ccc->lastreorgdate, 14 * sizeof(ZOR_UC));
    rscpTf(1, cU("rscpr__reconnect: %14.14s <-> %14.14s"), cU("h_ccc_state"),
           cU("CCC.lastreorgdate"));
    rscpTf(1, cU("rscpr__reconnect: %14.14s <-> %14.14s  => %d"), stamp, ccc->lastreorgdate, cmp);
    if (cmp >= 0) {
      rscpTf(1, cU("rscpr__reconnect: database seems to be still offline and/or CCC not good."));
      rc = Record(RSCPENOCONV, errmask, __LINE__, cU("DB offline and/or CCC not good"), cU("F34"));
      return release(rc);
    }
    rscpTf(1, cU("rscpr__reconnect: I may work again."));
  } else {
    EnterReorg();
    rc = rscpnr__need_reorg(ownWp ? 2 : 1, errmask);
    h_ccc_during_reorg.fetch_sub(1);
    if (rc != 0) return release(rc);
    ccc = rscpmpGet();
  }
  if (ccc->buffer_version == RSCP_BUFVER_INITIALIZED) {
    rscpTf(1, cU("Code page converter switched back to initialized state. CCC.reorg_done=%c."),
           Letter(rscpReorgDone(ccc)));
    rscpmiSlogInitialized(cU("132"));
    rscpss__set_h_ccc_state(CCC_initialized);
    // Taken while the semaphore is held: once it is given back, another
    // thread's reorganisation may retire and free this block.
    const int normalize = ccc->normalize_input;
    const int wp = ownWp ? rscpHook_RelWritePermission(120, 1) : 0;
    const int sema = rscpHook_RelSemaphore(59, 0);
    h_CCCC_destroyed = 0;
    rscpmiPassNormalization(normalize);
    return sema != 0 ? sema : wp;
  }
  rc = rscpmiWrongVersion(errmask, ccc->buffer_version);
  if (ownWp) rscpHook_RelWritePermission(63, 1);
  rscpHook_RelSemaphore(63, 0);
  return rc;
}
