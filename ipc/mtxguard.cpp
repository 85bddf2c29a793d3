// The record guard: a compare-and-swap word with a process-shared futex.
#include <atomic>
#include <cerrno>

#include "ipc/ipc.h"
#include "ipc/mtxint.h"
#include "ipc/mtxp.h"

namespace {

constexpr uint32_t kWaiters = 0x80000000u;
constexpr long kNapUs = 10000;  // a waiter looks for a dead holder this often

}  // namespace

int MtxIGuardTake(uint32_t *word) {
  std::atomic_ref<uint32_t> w(*word);
  const uint32_t me = IpcPOwnPid();
  uint32_t cur = 0;
  if (w.compare_exchange_strong(cur, me, std::memory_order_acquire)) return MTX_OK;
  long long deadline = IpcPNowMs() + MTX_GUARD_BOUND_MS;
  for (;;) {
    if (cur == 0) {
      // Someone may be asleep: keep the mark so that our release wakes them.
      if (w.compare_exchange_strong(cur, me | kWaiters, std::memory_order_acquire)) return MTX_OK;
      continue;
    }
    uint32_t holder = cur & ~kWaiters;
    if (holder != me && !IpcPProcessAlive(holder)) {
      // The holder died inside its update; the record is as it left it.
      if (w.compare_exchange_strong(cur, me | kWaiters, std::memory_order_acquire)) {
        DPTRCWARN(ipc_tf, cU("mutex guard %p taken over from ended process %u"), static_cast<void *>(word), holder);
        return MTX_OK;
      }
      continue;
    }
    if (IpcPNowMs() >= deadline) {
      DPTRCERR(ipc_tf, cU("mutex guard %p held by process %u too long"), static_cast<void *>(word), holder);
      return MTX_ENOTAVAIL;
    }
    if (!(cur & kWaiters) && !w.compare_exchange_strong(cur, cur | kWaiters, std::memory_order_relaxed)) continue;
    IpcPFutexWait(word, cur | kWaiters, kNapUs);
    cur = w.load(std::memory_order_relaxed);
  }
}

int MtxIGuardRelease(uint32_t *word) {
  uint32_t old = std::atomic_ref<uint32_t>(*word).exchange(0, std::memory_order_release);
  if (old & kWaiters) IpcPFutexWakeAll(word);
  return MTX_OK;
}
