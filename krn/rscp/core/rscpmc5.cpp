// The cache block's process-side state, its locking protocol, the counter
// flush and the small services that read or write the header.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/strrfb.h"
#include "include/zoruc.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"

// Holds this process's pointers to the shared cache header and serves the small operations on it.
// The state is kept beside the pointers, with a short history. Writers take the semaphore first,
// then write permission, and release both in reverse order; gaining them this way also adds the
// calling thread's pending statistics to the header. Space is handed out from the top of the cache
// 7 area downwards. Shift sequence pairs are appended under the semaphore but looked up without
// it, so the order of stores matters there.
std::atomic<rscpCCC_t *> rscpmp{nullptr};
std::atomic<rscpCCC_t *> rscpmw{nullptr};
std::atomic<int> h_ccc_state{CCC_fresh};
// Entry 0 is the newest. The first entry carries a fixed stamp, because no clock has been asked
// before the first state change.
rscpStateHist_t h_ccc_state_history[RSCP_STATE_HISTORY] = {
    {CCC_fresh, {'2', '0', '0', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '0', '0'}},
};
uint32_t h_last_reorg_version_seen = 0;
std::atomic<uint32_t> h_2022_pairs_since{0};
std::atomic<int> h_CCCC_destroyed{0};
std::atomic<int> h_ccc_during_reorg{0};
uint64_t h_table_reads[RSCP_NOOF_TABNAMES];
uint64_t h_table_new_reads[RSCP_NOOF_TABNAMES];
std::atomic<int> h_ccc_init_nice{0};
// Exactly 30 units, padded with blanks and without a terminator: 12 for the text, 18 blanks. Read
// and write it only under InitFuncLock.
ZOR_UC h_ccc_init_func[30] = {'c', 'o', 'm', 'p', 'i', 'l', 'e', '_', 't', 'i',
                              'm', 'e', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmc5.cpp#1 $ ZOR, withTHREAD_SAFE");

// Describes the semaphore after a failed release, through trace function 1.
void DescribeFailedRelease(const ZOR_UC *title, int call_id) {
  int idle = 0;
  rscpHook_DescrSemaphore(title, call_id, rscpep2_line_using_proc_wrapper,
                          reinterpret_cast<void *>(&rscptf1), 3, &idle);
}

// Adds the calling thread's pending statistics into the header. Only with
// a built block: the pending values then wait for the next flush.
void FlushCounters() {
  rscpCCC_t *ccc = rscpmpGet();
  rscpThrMem_t *mem = rscpPeekThreadMem();
  if (h_ccc_state.load(std::memory_order_acquire) != CCC_initialized || ccc == nullptr ||
      mem == nullptr)
    return;
  if (mem->pendingBytesIn != 0) ccc->conv_bytes_in += mem->pendingBytesIn;
  if (mem->pendingBytesOut != 0) ccc->conv_bytes_out += mem->pendingBytesOut;
  ccc->lookups += mem->pendingLookups;
  ccc->create_objects += mem->pendingObjects;
  // Clearing right after adding makes a second flush in the same write phase harmless: it adds
  // zeros. rscpuaa__update_attach_address relies on this.
  mem->pendingBytesIn = mem->pendingBytesOut = 0;
  mem->pendingLookups = mem->pendingObjects = 0;
  for (int i = 0; i < RSCP_CLONE_COUNTS; ++i) {
    ccc->clone_counts[i] += mem->pendingClones[i];
    mem->pendingClones[i] = 0;
  }
  for (int i = 0; i < RSCP_NOOF_TABNAMES; ++i) {
    // Only the low 32 bits of a thread's pending count are added.
    ccc->table_reads[i] += static_cast<uint32_t>(mem->tabReadsPending[i]);
    mem->tabReadsPending[i] = 0;
  }
}

ZOR_RAW *Base(rscpCCC_t *ccc) { return reinterpret_cast<ZOR_RAW *>(ccc); }

// The lengths are compared first, so memcmp never runs over bytes beyond a stored sequence, and a
// sequence that is merely a prefix of another does not match.
bool SamePair(const rscp2022Pair_t &p, int strt_len, const ZOR_RAW *strt, int back_len,
              const ZOR_RAW *back) {
  return p.strtLen == strt_len && p.backLen == back_len &&
         memcmp(p.strt, strt, static_cast<size_t>(strt_len)) == 0 &&
         memcmp(p.back, back, static_cast<size_t>(back_len)) == 0;
}

// Caps the count from the header at the array size, so that loops over iso2022_pairs stay inside
// it whatever the header says.
int PairCount(const rscpCCC_t *ccc) {
  return ccc->noof_iso2022_p > RSCP_MAX_ISO2022 ? RSCP_MAX_ISO2022 : ccc->noof_iso2022_p;
}

}  // namespace

namespace {
// The mutex is a function-local static: it is created on first use, so callers running during
// static initialisation of other files find it ready.
std::mutex &InitFuncLock() {
  static std::mutex m;
  return m;
}
}  // namespace

// Copies the whole field under the lock, so a name being replaced is never seen half written. The
// caller's buffer must hold 30 units; no terminator is added.
void rscpGetInitFunc(ZOR_UC out[30]) {
  std::lock_guard<std::mutex> g(InitFuncLock());
  memcpy(out, h_ccc_init_func, sizeof h_ccc_init_func);
}

void rscpSetInitFunc(const ZOR_UC *name, int len) {
  std::lock_guard<std::mutex> g(InitFuncLock());
  rscpFill(h_ccc_init_func, 30, name, len);
}

void rscpTf(int number, const ZOR_UC *format, ...) {
  ZOR_UC line[512];
  va_list args;
  va_start(args, format);
  vsnprintf_sUc(line, 512, format, args);
  va_end(args);
  (number == 1 ? rscptf1 : rscptf2)(line, rscpLen(line));
}

// The limit counts text units, and one more is added for the terminator: 80 gives a size of 81, a
// negative limit gives 1, and 600 is cut to 511 and gives 512, the size of the buffer.
void rscpTfTo(rscpTraceFunc to, int limit, const ZOR_UC *format, ...) {
  if (to == nullptr) return;
  ZOR_UC line[512];
  va_list args;
  va_start(args, format);
  vsnprintf_sUc(line,
                static_cast<size_t>(limit < 0     ? 0
                                    : limit > 511 ? 511
                                                  : limit) +
                    1,
                format, args);
  va_end(args);
  to(line, rscpLen(line));
}

// The switch is read once, here. The destructor tests on_ instead of asking again, so entry and
// exit lines stay paired even if tracing is switched in between.
rscpFnTrace::rscpFnTrace(const ZOR_UC *name) : on_(rscph_function_trace_on()) {
  if (!on_) return;
  ZOR_UC work[64];
  rscpHook_rstrwcf__(name, rscpLen(name), nullptr, 0, work);
}

rscpFnTrace::~rscpFnTrace() {
  if (!on_) return;
  ZOR_UC work[64];
  rscpHook_rstrwrf__(rc_, nullptr, 0, work);
}

rscpCCC_t *rscpmpGet() { return rscpmp.load(std::memory_order_acquire); }

// Prefers rscpmw and falls back to rscpmp. Both can be null, so the result needs a check before
// use.
rscpCCC_t *rscpmwGet() {
  rscpCCC_t *w = rscpmw.load(std::memory_order_acquire);
  return w != nullptr ? w : rscpmpGet();
}

// Shifts from the oldest end, so each entry is copied before it is overwritten and the last one
// drops out. The state itself is stored last, with release order: a thread that reads the new
// state with acquire also sees its history entry.
void rscpss__set_h_ccc_state(int state) {
  for (int i = RSCP_STATE_HISTORY - 1; i > 0; --i)
    h_ccc_state_history[i] = h_ccc_state_history[i - 1];
  h_ccc_state_history[0].state = state;
  rscpHook_rslgtstamp(h_ccc_state_history[0].stamp);
  h_ccc_state.store(state, std::memory_order_release);
}

int rscpqs__request_sema(int call_id) { return rscpHook_GetSemaphore(call_id, 0); }

int rscprs__release_sema(int call_id) {
  int rc = rscpHook_RelSemaphore(call_id, 0);
  if (rc != 0) DescribeFailedRelease(cU("after failing rscprs__release_sema"), call_id);
  return rc;
}

// Returns 0 with both held, or an error with neither: when write permission fails, the semaphore
// is given back here. After an error the caller must therefore not call the release function.
int rscpRequestSemaAndWritePermission(int call_id) {
  int rc = rscpHook_GetSemaphore(call_id, 0);
  if (rc != 0) return rc;
  rc = rscpHook_GetWritePermission(call_id, 0);
  if (rc != 0) {
    rscpHook_RelSemaphore(call_id, 0);
    return rc;
  }
  FlushCounters();
  return 0;
}

// Write permission goes first, while the semaphore still keeps others out. The semaphore is
// released even if that step failed, and its error takes precedence over the other one.
int rscpReleaseWritePermissionAndSema(int call_id) {
  int wrc = rscpHook_RelWritePermission(call_id, 0);
  int src = rscpHook_RelSemaphore(call_id, 0);
  if (src != 0) {
    DescribeFailedRelease(cU("after failing rscpReleaseWritePermissionAndSema"), call_id);
    return src;
  }
  return wrc;
}

void rscp1agwp__once_after_i_got_write_permission() { FlushCounters(); }

// Allocates downwards from first_t7 and rounds the start down to the alignment. With first_t7
// 1000, len 30 and align 8, the position goes from 970 to 968, and first_t7 becomes 968. align
// must not be 0. On failure the outputs are 0 and null and first_t7 is unchanged. The header must
// be writable, so hold write permission.
int rscpsc7p__place_in_cache_7(const void *data, uint32_t len, uint32_t align, uint32_t *offset,
                               void **pointer) {
  if (offset != nullptr) *offset = 0;
  if (pointer != nullptr) *pointer = nullptr;
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return RSCPECALL;
  // Computed in 64 bits: a length above first_t7 must fail, not wrap.
  int64_t pos = static_cast<int64_t>(ccc->first_t7) - len;
  while (pos > 0 && pos % align != 0) --pos;
  // end_t2 is the lower limit: a block may start exactly there. A negative position, from a length
  // above first_t7, fails here too.
  if (pos < static_cast<int64_t>(ccc->end_t2)) return RSCPETOOLONG;
  ccc->first_t7 = static_cast<uint32_t>(pos);
  memcpy(Base(ccc) + pos, data, len);
  if (offset != nullptr) *offset = static_cast<uint32_t>(pos);
  if (pointer != nullptr) *pointer = Base(ccc) + pos;
  return 0;
}

// Reports the whole span between end_t2 and end_t7, not what is still free below first_t7. Without
// a header it reports 0.
void rscpsc7s__cache_7_size(ZOR_UC *param, size_t size) {
  const rscpCCC_t *ccc = rscpmwGet();
  const long room =
      ccc == nullptr ? 0 : static_cast<long>(ccc->end_t7) - static_cast<long>(ccc->end_t2);
  snprintf_sUc(param, size, cU("cache07&%ld&?&"), room);
}

int rscpsc7__store_in_cache_7(const void *data, uint32_t len, uint32_t *offset, void **pointer) {
  const int rc = rscpsc7p__place_in_cache_7(data, len, 8, offset, pointer);
  // Only lack of room becomes a full error message; a missing header returns its code silently.
  if (rc != RSCPETOOLONG) return rc;
  ZOR_UC param[64];
  rscpsc7s__cache_7_size(param, std::size(param));
  return rscpe__error(RSCPETOOLONG, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                      cU("ZORPARAM(rsts/ccc/cache07) small"), cU("F1A"), param, -1, nullptr, 0);
}

void rscpmd_memory_destroy(uint32_t offset, uint32_t len, int fill) {
  rscpCCC_t *ccc = rscpmwGet();
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
  // overflow of offset + len. With length 100, offset 90 and len 20, 20 exceeds the remaining 10
  // and nothing is filled.
  if (ccc == nullptr || offset > ccc->length || len > ccc->length - offset) return;
  memset(Base(ccc) + offset, fill, len);
}

// The caller must already hold the semaphore and write permission, as add2022 does. Equal pairs
// are not detected here; a lookup returns the lower index.
int add2022WithoutSema(int strt_len, const ZOR_RAW *strt, int back_len, const ZOR_RAW *back) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return RSCPECALL;
  // Negative lengths must stop here: cast to size_t for memcpy, they would become huge.
  if (strt_len > RSCP_ISO2022_SEQ || back_len > RSCP_ISO2022_SEQ || strt_len < 0 || back_len < 0) {
    ZOR_UC param[64];
    snprintf_sUc(param, std::size(param), cU("TCPSRULE&CPATTR*&?&%d/%d"), strt_len, back_len);
    return rscpe__error(RSCPEINTERN, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                        cU("Shift-Out or Shift-In too long"), cU("CPU"), param, -1, nullptr, 0);
  }
  if (ccc->noof_iso2022_p >= RSCP_MAX_ISO2022) {
    ZOR_UC param[64];
    snprintf_sUc(param, std::size(param), cU("More than %d distinct STRT/BACK sequences"),
                 RSCP_MAX_ISO2022);
    return rscpe__error(RSCPETOOLONG, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                        cU("Too many distinct Shift-Out or Shift-In sequences"), cU("CP6"), param,
                        -1, nullptr, 0);
  }
  rscp2022Pair_t &p = ccc->iso2022_pairs[ccc->noof_iso2022_p];
  memset(&p, 0, sizeof p);
  p.strtLen = static_cast<uint16_t>(strt_len);
  p.backLen = static_cast<uint16_t>(back_len);
  memcpy(p.strt, strt, static_cast<size_t>(strt_len));
  memcpy(p.back, back, static_cast<size_t>(back_len));
  // Converters read the pairs without the semaphore: the pair is whole
  // before the count shows it.
  std::atomic_ref<uint16_t>(ccc->noof_iso2022_p)
      .store(static_cast<uint16_t>(ccc->noof_iso2022_p + 1), std::memory_order_release);
  return 0;
}

// Returns the result of adding; the result of the release is not passed on.
int add2022(int strt_len, const ZOR_RAW *strt, int back_len, const ZOR_RAW *back) {
  int rc = rscpRequestSemaAndWritePermission(86);
  if (rc != 0) return rc;
  rc = add2022WithoutSema(strt_len, strt, back_len, back);
  rscpReleaseWritePermissionAndSema(87);
  return rc;
}

// Returns 1 when the index exists, else 0 with the outputs untouched. The sequences are pointers
// into the header, not copies. Outputs that are not wanted may be null.
int get2022ByIx(int index, int *strt_len, const ZOR_RAW **strt, int *back_len,
                const ZOR_RAW **back) {
  rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr || index < 0 || index >= PairCount(ccc)) return 0;
  const rscp2022Pair_t &p = ccc->iso2022_pairs[index];
  if (strt_len != nullptr) *strt_len = p.strtLen;
  if (strt != nullptr) *strt = p.strt;
  if (back_len != nullptr) *back_len = p.backLen;
  if (back != nullptr) *back = p.back;
  return 1;
}

int get2022IxBy2022(int strt_len, const ZOR_RAW *strt, int back_len, const ZOR_RAW *back) {
  rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr || strt_len < 0 || back_len < 0) return -1;
  for (int i = 0; i < PairCount(ccc); ++i)
    if (SamePair(ccc->iso2022_pairs[i], strt_len, strt, back_len, back)) return i;
  return -1;
}

// Compares the back sequence alone. Several pairs may share one, and then the lowest index wins.
int get2022IxBySi(int back_len, const ZOR_RAW *back) {
  rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr || back_len < 0) return -1;
  for (int i = 0; i < PairCount(ccc); ++i) {
    const rscp2022Pair_t &p = ccc->iso2022_pairs[i];
    if (p.backLen == back_len && memcmp(p.back, back, static_cast<size_t>(back_len)) == 0) return i;
  }
  return -1;
}

// Records where this process has the block, unless the address is already listed. Mode 2 writes at
// once, without requesting anything. Otherwise nothing happens when want is 0; mode 1 requests
// write permission only, other modes the semaphore as well. What was requested here is still held
// on return, with *state set to 2.
int rscpuaa__update_attach_address(int mode, int want, int *state) {
  rscpCCC_t *ccc = rscpmpGet();
  if (ccc == nullptr) return 0;
  uint64_t here = reinterpret_cast<uintptr_t>(ccc);
  int slot = -1;
  for (int i = 0; i < RSCP_ATTACH_SLOTS; ++i) {
    if (ccc->attach_addresses[i] == here) return 0;
    // Remembers the first free slot but keeps searching, since the address may stand behind a gap:
    // with {0, here} the loop returns at index 1 and writes nothing.
    if (slot < 0 && ccc->attach_addresses[i] == 0) slot = i;
  }
  // A full table is not an error; the address just goes unrecorded.
  if (slot < 0) return 0;
  if (mode == 2) {
    ccc->attach_addresses[slot] = here;
    if (state != nullptr) *state = 2;
    return 0;
  }
  if (want == 0) return 0;
  int rc;
  if (mode == 1) {
    rc = rscpHook_GetWritePermission(122, 1);
    if (rc != 0) return rc;
  } else {
    rc = rscpRequestSemaAndWritePermission(123);
    if (rc != 0) return rc;
  }
  FlushCounters();
  ccc->attach_addresses[slot] = here;
  if (state != nullptr) *state = 2;
  return 0;
}

// Raises the counter in the shared header under the semaphore, so two processes cannot draw the
// same number: 41 becomes 42, and 42 is returned. Both locks are released on either path, and an
// earlier error wins over one from the release.
int rscpGetNewICUObjectID(uint64_t *id) {
  int rc = rscpRequestSemaAndWritePermission(101);
  if (rc != 0) return rc;
  rscpCCC_t *ccc = rscpmpGet();
  if (ccc != nullptr) {
    ++ccc->ICUObjID;
    if (id != nullptr) *id = ccc->ICUObjID;
  } else {
    rc = RSCPECALL;
  }
  int rel = rscpReleaseWritePermissionAndSema(102);
  return rc != 0 ? rc : rel;
}

// The order is by bytes, not by character value: with 16-bit units on a little-endian machine,
// 0x0100 sorts before 0x0001. Sorting and searching a table must therefore use the same function.
int rscpccp__cmp_codepage(const void *a, const void *b) { return memcmp(a, b, 4 * sizeof(ZOR_UC)); }
int rscpcl__cmp_lookup(const void *a, const void *b) { return memcmp(a, b, 4 * sizeof(ZOR_UC)); }

int rscps_status(rscpCCC_t **base, ZOR_UC *name, int name_len, uint32_t *length) {
  rscpCCC_t *ccc = rscpmpGet();
  if (base != nullptr) *base = ccc;
  if (length != nullptr) *length = ccc != nullptr ? ccc->length : 0;
  if (name != nullptr) {
    if (ccc != nullptr)
      rscpFill(name, name_len, ccc->kind_of_memory, 12);
    else
      rscpFill(name, name_len, cU("no memory"), 9);
  }
  return h_ccc_state.load(std::memory_order_acquire);
}

const ZOR_UC *rscpmc5Id(int kind) {
  switch (kind) {
    case 1: return rscpwfp__what_from_perforce(kWhat);
    case 2: return rscpvfp__version_from_perforce(kWhat);
    case 3: return cU("0");
    default: return kWhat;
  }
}

rscpThrMem_t *rscpitrc__incr_table_read_counter(int table_id) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  // An id out of range is not counted, but the caller still gets its thread memory.
  if (table_id < 0 || table_id >= RSCP_NOOF_TABNAMES) return mem;
  ++h_table_reads[table_id];
  ++h_table_new_reads[table_id];
  ++mem->tabReadsTotal[table_id];
  ++mem->tabReadsSinceLast[table_id];
  return mem;
}
