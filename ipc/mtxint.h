// Internals of the mutex module shared by its files (and the read-write
// locks to come).
#pragma once

#include <atomic>

#include "ipc/mtx.h"

// Atomic access to a field of a shared record.
template <typename T>
T MtxILoad(T &field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void MtxIStore(T &field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_release);
}
// Counters that may lose an increment between processes, but not tear.
inline void MtxIBump(uint32_t &field) { std::atomic_ref<uint32_t>(field).fetch_add(1, std::memory_order_relaxed); }

// Takes the guard word; MTX_OK or MTX_ENOTAVAIL after MTX_GUARD_BOUND_MS
// (with an error line). Takes over a guard whose holder process is gone.
int MtxIGuardTake(uint32_t *word);
// Releases it, waking waiters. MTX_OK.
int MtxIGuardRelease(uint32_t *word);

// Eyecatcher check with one yield and a second look. MTX_OK or MTX_EINVAL.
int MtxICheck(MTX_REC *mutex);
// The recursion rule: the caller may take the record again.
bool MtxIMayReenter(MTX_REC *mutex);
// Tracking counters.
void MtxITrackLock(MTX_REC *mutex);
void MtxITrackUnlock();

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
