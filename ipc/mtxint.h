// Internals of the mutex module shared by its files (and the read-write
// locks to come).
#pragma once

#include <atomic>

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
  if (std::atomic_ref<uint32_t>(*word).compare_exchange_strong(cur, IpcPOwnPid(), std::memory_order_acquire))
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

// Eyecatcher check with one yield and a second look. MTX_OK or MTX_EINVAL.
int MtxICheckEye(uint32_t *eye, void *rec);
inline int MtxICheck(MTX_REC *mutex) {
  if (MtxILoad(mutex->eye) == MTX_EYE) return MTX_OK;
  return MtxICheckEye(&mutex->eye, mutex);
}
// The recursion rule: the caller may take the record again.
bool MtxIMayReenter(MTX_REC *mutex);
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
  std::atomic_ref<const char *>(*slots.tag.load(std::memory_order_relaxed)).store(name, std::memory_order_relaxed);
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

// Under the guard: true when a statistics line is due (and the threshold
// doubled, capped at 1000000000).
bool MtxIReportDue(uint32_t &threshold, uint32_t requests);
// Name and counters into a statistics record. MTX_OK.
int MtxICopyStatistics(const char *name, uint32_t &requests, uint32_t &collisions, uint32_t &waits,
                       MTX_STATISTICS *stats);
// The statistics line to mtxTrc at level 1.
void MtxIReport(const char *name, const void *rec, uint32_t requests, uint32_t collisions, uint32_t waits);

// The wait of the spinning locks: rounds of mtxSpinCount unguarded looks,
// mtxYieldCount rounds ended by a yield, then sleeps from 2 ms growing by
// half up to 0.7 s. A time-out is a budget of milliseconds of sleeping; an
// endless wait warns "<label> ... deadlock ?" each mtxWaitWarnTimeMs.
class MtxIWaiter {
 public:
  MtxIWaiter(const void *rec, const char *name, int32_t *owner, const ZOR_UC *label, int timeout_ms)
      : rec_(rec), name_(name), owner_(owner), label_(label), timeout_ms_(timeout_ms) {}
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
  int yields_ = 0;
  long sleep_us_ = 0, waited_ms_ = 0;
};
