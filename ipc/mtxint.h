// Internals of the mutex module shared by its files (and the read-write
// locks to come).
#pragma once

#include <atomic>
#include <cstdint>

#include "ipc/mtx.h"
#include "ipc/mtxp.h"

// Atomic access to a field of a shared record.
template <typename T>
T MtxILoad(T &field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void MtxIStore(T &field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_release);
}
// The statistics counters may lose an increment when two callers meet (they
// are only statistics), but never tear; a locked add would cost every
// uncontended lock as much as the guard does.
inline void MtxIBump(uint32_t &field) {
  std::atomic_ref<uint32_t> f(field);
  f.store(f.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The guard word: 0 free, else the holder's pid, with this bit while a
// waiter may be asleep on it.
constexpr uint32_t MTX_GUARD_WAITERS = 0x80000000u;
// The waits of MtxIGuardTake after the first compare-and-swap failed
// (`seen` is the word it saw).
int MtxIGuardTakeContended(uint32_t *word, uint32_t seen);
// Wakes every waiter asleep on the word.
void MtxIGuardWakeAll(uint32_t *word);

// Takes the guard word; MTX_OK or MTX_ENOTAVAIL after MTX_GUARD_BOUND_MS
// (with an error line). Takes over a guard whose holder process is gone.
// The free case is one compare-and-swap, inline: it is most of the cost of
// an uncontended lock.
inline int MtxIGuardTake(uint32_t *word) {
  uint32_t cur = 0;
  if (std::atomic_ref<uint32_t>(*word).compare_exchange_strong(cur, IpcPOwnPid(),
                                                               std::memory_order_acquire))
    return MTX_OK;
  return MtxIGuardTakeContended(word, cur);
}
// Releases it, waking waiters. MTX_OK.
//
// One exchange both frees the word and shows whether a waiter marked it: a
// plain store after a separate look would lose a mark set in between, and
// that waiter would sleep its whole nap with the guard free.
inline int MtxIGuardRelease(uint32_t *word) {
  if (std::atomic_ref<uint32_t>(*word).exchange(0, std::memory_order_release) & MTX_GUARD_WAITERS)
    MtxIGuardWakeAll(word);
  return MTX_OK;
}

// The holder and its depth (owner, count) lie side by side in the record.
// Where they fill one aligned 8-byte word, the SPIN form takes a free record
// and gives up a single hold with one compare-and-swap of that word and no
// guard (the guard's take and release would be two more locked operations).
// So every guarded change of the two goes through MtxISwapHold, which never
// overwrites what such a swap did in between, and waiters poll the owner
// rather than sleeping on the guard, so a guard-less release wakes nobody.
inline bool MtxIHoldWordAligned(const MTX_REC *m) {
  return (reinterpret_cast<uintptr_t>(&m->owner) & 7u) == 0;
}
inline uint64_t MtxIHoldWord(int32_t owner, int32_t count) {
  return static_cast<uint32_t>(owner) | static_cast<uint64_t>(static_cast<uint32_t>(count)) << 32;
}
// The word overlays two int32_t fields, hence a type that may alias them.
typedef uint64_t MtxIHoldWordT __attribute__((may_alias));
inline MtxIHoldWordT *MtxIHoldPtr(MTX_REC *m) {
  return reinterpret_cast<MtxIHoldWordT *>(&m->owner);
}
// One compare-and-swap of the aligned word from (`owner`, `count`).
inline bool MtxIHoldCas(MTX_REC *m, int32_t owner, int32_t count, int32_t new_owner,
                        int32_t new_count) {
  uint64_t seen = MtxIHoldWord(owner, count);
  return __atomic_compare_exchange_n(MtxIHoldPtr(m), &seen, MtxIHoldWord(new_owner, new_count),
                                     false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}
inline void MtxIReadHold(MTX_REC *m, int32_t *owner, int32_t *count) {
  if (MtxIHoldWordAligned(m)) {
    uint64_t w = __atomic_load_n(MtxIHoldPtr(m), __ATOMIC_ACQUIRE);
    *owner = static_cast<int32_t>(static_cast<uint32_t>(w));
    *count = static_cast<int32_t>(static_cast<uint32_t>(w >> 32));
    return;
  }
  *owner = MtxILoad(m->owner);
  *count = MtxILoad(m->count);
}
// Under the guard: from what MtxIReadHold gave to the new pair; false when a
// guard-less swap changed them in between (read again and decide anew).
inline bool MtxISwapHold(MTX_REC *m, int32_t owner, int32_t count, int32_t new_owner,
                         int32_t new_count) {
  if (MtxIHoldWordAligned(m)) return MtxIHoldCas(m, owner, count, new_owner, new_count);
  MtxIStore(m->owner, new_owner);
  MtxIStore(m->count, new_count);
  return true;
}
// Sets the pair whatever it was (open, force).
inline void MtxISetHold(MTX_REC *m, int32_t owner, int32_t count) {
  if (MtxIHoldWordAligned(m)) {
    __atomic_store_n(MtxIHoldPtr(m), MtxIHoldWord(owner, count), __ATOMIC_RELEASE);
    return;
  }
  MtxIStore(m->count, count);
  MtxIStore(m->owner, owner);
}

// Eyecatcher check with one yield and a second look. MTX_OK or MTX_EINVAL.
int MtxICheckEye(uint32_t *eye, void *rec);
inline int MtxICheck(MTX_REC *mutex) {
  if (MtxILoad(mutex->eye) == MTX_EYE) return MTX_OK;
  return MtxICheckEye(&mutex->eye, mutex);
}
// The recursion rule: the caller may take the record again.
bool MtxIMayReenter(MTX_REC *mutex);
// Under the guard: one more level for a free record or one the caller may
// re-enter (owner the caller, count + 1): MTX_OK; MTX_EBUSY when it is
// neither. A forced close does not take the guard and leaves the record
// free: a record closed before or during the take is not taken (MTX_EINVAL),
// or a waiter would come back holding a record that is no mutex any more.
inline int MtxITakeUnderGuard(MTX_REC *m) {
  for (;;) {
    if (MtxILoad(m->eye) != MTX_EYE) return MTX_EINVAL;
    int32_t owner, count;
    MtxIReadHold(m, &owner, &count);
    if (owner != MTX_FREE_OWNER && !MtxIMayReenter(m)) return MTX_EBUSY;
    const auto me = static_cast<int32_t>(MtxMyCid);
    if (!MtxISwapHold(m, owner, count, me, count + 1)) continue;
    if (MtxILoad(m->eye) == MTX_EYE) return MTX_OK;
    MtxISwapHold(m, me, count + 1, MTX_FREE_OWNER, 0);  // as the close left it
    return MTX_EINVAL;
  }
}
// Critical-section tracking: a lock adds 1 to its kind's counter and leaves
// the record's name in its tag slot; an unlock takes 1 off while above 0.
// Threads of one process share the counters, so every access is atomic; the
// steps are a relaxed load and store rather than a locked add, which would
// cost every uncontended lock as much as the guard does (two threads meeting
// on one counter may lose a step, as the statistics may).
enum MtxTrack { MTX_TRACK_PLAIN, MTX_TRACK_RW_EXCL, MTX_TRACK_RW_SHRD };
struct MtxITrackSlots {
  std::atomic<int *> count;
  std::atomic<const char **> tag;
};
extern MtxITrackSlots mtxCSTrack[3];
inline void MtxITrackLock(MtxTrack kind, const char *name) {
  MtxITrackSlots &slots = mtxCSTrack[kind];
  std::atomic_ref<int> count(*slots.count.load(std::memory_order_relaxed));
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_ref<const char *>(*slots.tag.load(std::memory_order_relaxed))
      .store(name, std::memory_order_relaxed);
}
inline void MtxITrackUnlock(MtxTrack kind) {
  std::atomic_ref<int> count(*mtxCSTrack[kind].count.load(std::memory_order_relaxed));
  int n = count.load(std::memory_order_relaxed);
  if (n > 0) count.store(n - 1, std::memory_order_relaxed);
}

// The three implementations' function tables.
struct MtxImpl {
  int (*startup)();
  MTX_OPEN_FN open;
  MTX_CLOSE_FN close;
  MTX_LOCK_FN lock;
  MTX_REC_FN trylock;
  MTX_REC_FN unlock;
  MTX_FORCE_FN force;
  MTX_INFO_FN info;
};
extern const MtxImpl mtx_spin, mtx_old, mtx_sema;
int MtxSpinSetAttr(MTX_REC *mutex, int recursive);
int MtxIOpen(MTX_REC *mutex, const ZOR_UC *name);
// A record's 8-byte name (not necessarily terminated) as system text for
// the trace formats.
inline void MtxINameText(const char *name, ZOR_UC out[9]) {
  int i = 0;
  for (; i < 8 && name[i] != 0; ++i)
    out[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(name[i]));
  out[i] = 0;
}

// Tests: no implementation chosen, every pointer refusing, as before the
// process's first MtxInit.
void MtxIForgetImpl();

// Under the guard: true when a statistics line is due (and the threshold
// doubled, capped at 1000000000).
bool MtxIReportDue(uint32_t &threshold, uint32_t requests);
// Name and counters into a statistics record. MTX_OK.
int MtxICopyStatistics(const char *name, uint32_t &requests, uint32_t &collisions, uint32_t &waits,
                       MTX_STATISTICS *stats);
// The statistics line to mtxTrc at level 1.
void MtxIReport(const char *name, const void *rec, uint32_t requests, uint32_t collisions,
                uint32_t waits);

// The wait of the spinning locks: rounds of mtxSpinCount unguarded looks,
// mtxYieldCount rounds ended by a yield, then sleeps from 2 ms growing by
// half up to 0.7 s. A time-out is a budget of milliseconds of sleeping; an
// endless wait writes "<label> ... deadlock ?" each mtxWaitWarnTimeMs: a
// warning line, or a plain line at level 1 for the read-write locks, whose
// labels carry their own "WARNING:".
class MtxIWaiter {
 public:
  enum Line { kWarningLine, kPlainLine };
  MtxIWaiter(const void *rec, const char *name, int32_t *owner, const ZOR_UC *label, int timeout_ms,
             Line line = kWarningLine)
      : rec_(rec),
        name_(name),
        owner_(owner),
        label_(label),
        timeout_ms_(timeout_ms),
        line_(line) {}
  // Waits until `looks()` holds in a round. MTX_OK, MTX_ETIMEOUT, MTX_ESYSCALL.
  template <typename Looks>
  int Until(Looks looks, uint32_t &waits) {
    for (;;) {
      for (int i = 0; i < mtxSpinCount; ++i)
        if (looks()) return MTX_OK;
      MtxIBump(waits);
      int rc = Pause();
      if (rc != MTX_OK) return rc;
    }
  }

 private:
  int Pause();
  const void *rec_;
  const char *name_;
  int32_t *owner_;
  const ZOR_UC *label_;
  int timeout_ms_;
  Line line_;
  int yields_ = 0;
  long sleep_us_ = 0, waited_ms_ = 0;
};
