// The record guard's waits: a compare-and-swap word with a process-shared
// futex (the free case is inline in mtxint.h).
#include <atomic>
#include <cerrno>

#include "ipc/ipc.h"
#include "ipc/mtxint.h"
#include "ipc/mtxp.h"

constexpr const ZOR_UC *kIpcModule = cU("mtxxx_mt");

namespace {

constexpr long kNapUs = 10000;  // a waiter looks for a dead holder this often
// Looks before a waiter marks the word and sleeps: a guard is held for a
// few stores only, so a waiter that sleeps at once mostly sleeps for nothing.
constexpr int kSpins = 200;

}  // namespace

int MtxIGuardTakeContended(uint32_t *word, uint32_t cur) {
  std::atomic_ref<uint32_t> w(*word);
  const uint32_t me = IpcPOwnPid();
  for (int i = 0; i < kSpins && cur != 0; ++i) {
    __builtin_ia32_pause();
    cur = w.load(std::memory_order_relaxed);
    if (cur == 0 && w.compare_exchange_strong(cur, me, std::memory_order_acquire)) return MTX_OK;
  }
  long long deadline = IpcPNowMs() + MTX_GUARD_BOUND_MS;
  for (;;) {
    if (cur == 0) {
      // Someone may be asleep: keep the mark so that our release wakes them.
      if (w.compare_exchange_strong(cur, me | MTX_GUARD_WAITERS, std::memory_order_acquire))
        return MTX_OK;
      continue;
    }
    uint32_t holder = cur & ~MTX_GUARD_WAITERS;
    if (holder != me && !IpcPProcessAlive(holder)) {
      // The holder died inside its update; the record is as it left it.
      if (w.compare_exchange_strong(cur, me | MTX_GUARD_WAITERS, std::memory_order_acquire)) {
        IPC_TRCWARN(ipc_tf, cU("mutex guard %p taken over from ended process %u"),
                    static_cast<void *>(word), holder);
        return MTX_OK;
      }
      continue;
    }
    if (IpcPNowMs() >= deadline) {
      IPC_TRCERR(ipc_tf, cU("mutex guard %p held by process %u too long"),
                 static_cast<void *>(word), holder);
      return MTX_ENOTAVAIL;
    }
    if (!(cur & MTX_GUARD_WAITERS) &&
        !w.compare_exchange_strong(cur, cur | MTX_GUARD_WAITERS, std::memory_order_relaxed))
      continue;
    IpcPFutexWait(word, cur | MTX_GUARD_WAITERS, kNapUs);
    cur = w.load(std::memory_order_relaxed);
  }
}

void MtxIGuardWakeAll(uint32_t *word) { IpcPFutexWakeAll(word); }
