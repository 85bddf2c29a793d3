// Invalidation, reorganisation and reconnect of the conversion cache, and
// the readers' side of the block.
//
// A rebuild never touches a block that readers may hold: it builds the new
// block aside (rscpmw, rscpmc.h), publishes it in rscpmp with one atomic
// store, and retires the old one, which is freed (ReleaseCCCC hook) only
// when no reader that could have seen it is still inside a read section.
// Readers announce themselves per thread (an epoch slot) and never lock;
// a read section costs one store and one load of atomics.
//
// Writers (invalidation, rebuild, start-up, finish) hold the cache
// semaphore; the invalidation and the readers' version check never wait for
// a reader.
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpmc.h"

// ------------------------------------------------------ readers' side

// Frees whatever retired blocks no reader holds any more; the number still
// waiting.
int rscprc__reclaim_blocks();

// Enters a read section on the calling thread (sections nest) and returns
// the current block, null when none (or when no memory is left for the
// thread's reader slot; no section is entered then). The block stays allocated until the
// matching rscprs__read_end, even when a rebuild replaces it meanwhile.
rscpCCC_t *rscprb__read_begin();
void rscpre__read_end();

// ------------------------------------------------ a thread's hot state
//
// What every conversion of a thread reaches, its reader slot and its thread
// memory, in one record reached by one call per conversion (in the shared
// library every reach of a thread-local asks the dynamic linker). The
// inline read section on that record is rscprb__read_begin /
// rscpre__read_end without their calls.

// A reading thread's epoch slot (rscpmr.cpp, "epochs").
struct rscpReaderSlot {
  std::atomic<uint64_t> epoch{0};
  std::atomic<bool> owned{true};
  bool asymmetric = false;  // the process-wide barrier serves (decided once)
  int depth = 0;
  rscpReaderSlot *next = nullptr;
};

struct rscpThreadHot {
  rscpReaderSlot *slot;    // null until the thread's first read section
  rscpThrMem_t *mem;       // the thread memory as its key holds it, valid
  unsigned memGeneration;  // while the key's generation is this one
};
// The calling thread's record (rscptm.cpp).
rscpThreadHot *rscpThreadHotGet();
// The thread's slot, taken from the registry on first use; null when no
// memory is left for a new one.
rscpReaderSlot *rscprsSlotOf(rscpThreadHot *hot);

extern std::atomic<uint64_t> rscp_reader_epoch;
extern std::atomic<bool> rscp_retired_waiting;
extern std::atomic<unsigned> rscp_thr_key_generation;

inline rscpCCC_t *rscprbHotBegin(rscpThreadHot *hot) {
  rscpReaderSlot *slot = hot->slot != nullptr ? hot->slot : rscprsSlotOf(hot);
  if (slot == nullptr) return nullptr;  // no section: the matching end finds no slot
  if (slot->depth++ == 0) {
    // acquire: an epoch the retirer raised comes with the block it published.
    const uint64_t e = rscp_reader_epoch.load(std::memory_order_acquire);
    if (slot->asymmetric) {
      slot->epoch.store(e, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      slot->epoch.store(e, std::memory_order_seq_cst);
    }
  }
  return rscpmp.load(std::memory_order_seq_cst);
}

inline void rscpreHotEnd(rscpThreadHot *hot) {
  rscpReaderSlot *slot = hot->slot;
  if (slot == nullptr || slot->depth == 0 || --slot->depth != 0) return;
  // release: what the section read is done before a retirer sees the 0.
  if (slot->asymmetric) {
    slot->epoch.store(0, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    slot->epoch.store(0, std::memory_order_seq_cst);
  }
  // The last reader of a retired block frees it: the retirer raised the
  // flag before it looked at the slots, so either it saw this 0 or this
  // reader sees the flag.
  if (rscp_retired_waiting.load(std::memory_order_seq_cst)) rscprc__reclaim_blocks();
}

// rscpgtm__get_thread_mem through the record.
inline rscpThrMem_t *rscpgtmHot(rscpThreadHot *hot) {
  if (hot->mem != nullptr &&
      hot->memGeneration == rscp_thr_key_generation.load(std::memory_order_acquire))
    return hot->mem;
  return rscpgtm__get_thread_mem();
}

// A read section for a scope.
class rscpCCCReader {
 public:
  rscpCCCReader() : ccc_(rscprb__read_begin()) {}
  ~rscpCCCReader() { rscpre__read_end(); }
  rscpCCCReader(const rscpCCCReader &) = delete;
  rscpCCCReader &operator=(const rscpCCCReader &) = delete;
  rscpCCC_t *get() const { return ccc_; }
  rscpCCC_t *operator->() const { return ccc_; }

 private:
  rscpCCC_t *ccc_;
};

// The header fields that readers poll while writers change them (the
// version inline: every conversion compares it).
inline uint32_t rscpReorgVersion(const rscpCCC_t *ccc) {
  return std::atomic_ref<const uint32_t>(ccc->reorg_version).load(std::memory_order_acquire);
}
void rscpSetReorgVersion(rscpCCC_t *ccc, uint32_t version);
int rscpReorgDone(const rscpCCC_t *ccc);
void rscpSetReorgDone(rscpCCC_t *ccc, int done);

// Hands a block that was replaced (or finished) to the deferred free: it is
// released through the ReleaseCCCC hook (location 23) as soon as no reader
// can still hold it, possibly at once. Caller holds the semaphore or runs at
// unload. 0 or the hook's code when it ran now.
int rscprt__retire_block(rscpCCC_t *block);

// ------------------------------------------------------- invalidation

// Marks the tables out of date (reorg_version + 1, reorg_done 0) under the
// write permission: 0 in state 0, the last failing table flush's code, or
// RSCPEINTERN ("F44") in states 1 and 3. reason null: the function's name.
int rscpict3_invalidate_convert_tables(void *, void *, const ZOR_UC *reason, int reason_len,
                                       int errmask);
int rscpict3__invalidate_convert_tables(void *, void *, const ZOR_UC *reason, int reason_len,
                                        int errmask);
// The same for a named table; a name beginning with "DD" (a trailing "*"
// not counted) only raises the data-dictionary version and returns 0.
int rscpict4_invalidate_convert_tables(const ZOR_UC *table, int table_len, void *, void *,
                                       const ZOR_UC *reason, int reason_len, int errmask);
int rscpict4__invalidate_convert_tables(const ZOR_UC *table, int table_len, void *, void *,
                                        const ZOR_UC *reason, int reason_len, int errmask);

// ------------------------------------------------------ reorganisation

// Rebuilds the tables when reorg_done is 0. mode 1: the caller holds the
// semaphore; mode 2: the caller holds semaphore and write permission (and
// the block's address is recorded); any other mode takes and releases the
// semaphore here. 0; RSCPEIO when data cannot be loaded ("F34") or the
// rebuild met an I/O error ("CQD", state 5); a lock code; the build's code
// (state 3).
int rscpnr__need_reorg(int mode, int errmask);
// Readers' version check: 0 at once when *version is the block's
// reorg_version; otherwise a reorganisation, then *base and *version of the
// current block. The reorganisation's code.
int rscpcwr__check_and_wait_for_reorg(rscpCCC_t **base, uint32_t *version);
// Leaves state 5: 0 (state 2); RSCPENOCONV ("F34") in states other than 2
// and 5 or while the block looks no better; RSCPEIO when data is still out
// of reach; RSCPEINTERN ("F37") for a bad block version (state 4).
int rscpr__reconnect(int errmask);
// The queries' shared check: when *known differs from the block's
// reorg_version, a reorganisation (mode 0) and *known := the new version.
// 0 or its code.
int rscpvc__version_check(uint32_t *known);

// Tests: the data-dictionary version of the process.
extern uint32_t h_rscp_dd_reorg_version;
