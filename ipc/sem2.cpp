// Sem2 locks: test-and-set under one System V semaphore.
#include "ipc/sem2.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ipc/ipc.h"
#include "ipc/sem.h"
#include "ipc/semp.h"
#include "zoruc.h"

// Keeps small locks in caller memory and makes their test-and-set atomic between processes with
// one semaphore. Sem2Init stores the eye that the lock, unlock and state calls insist on, and each
// of them opens the semaphore through OpenGuard if this process has not done so. Only Sem2Lock
// takes the semaphore; unlocking and reading the state work on the field directly.
constexpr const ZOR_UC *kIpcModule = cU("sem2xx0_mt");

namespace {

// Belongs to this process and is set only after a successful open, so a failed one is tried again
// at the next call.
std::atomic<bool> guard_open{false};

// The fields live in memory other processes write: every access is atomic.
long Load(long &field) { return std::atomic_ref<long>(field).load(std::memory_order_acquire); }
// Release pairs with the acquire in Load: whoever sees the lock free also sees what its last
// holder wrote before unlocking.
void Store(long &field, long v) {
  std::atomic_ref<long>(field).store(v, std::memory_order_release);
}

int OpenGuard() {
  if (guard_open.load(std::memory_order_acquire)) return SEM_OK;
  // -1 is negative as an int, so SemInit leaves the semaphore's value alone. Setting it to 1 while
  // another process is inside the test-and-set would let a second one in.
  int rc = SemInit(SEM2_GUARD_KEY, static_cast<unsigned>(-1));
  if (rc == SEM_OK) guard_open.store(true, std::memory_order_release);
  return rc;
}

void Announce(const ZOR_UC *name, const SEM2_LOCK *lock) {
  if (ct_level < DPTRC_FLOW) return;
  DpTrcEntry entry;
  DpTrc(ipc_tf, cU("%s: LockObjPtr = %p\n"), name, static_cast<const void *>(lock));
  DpTrc(ipc_tf, cU("%s: slow semaphore based implementation\n"), name);
}

bool EyeOk(const ZOR_UC *name, SEM2_LOCK *lock) {
  if (Load(lock->eye) == SEM2_EYE) return true;
  IPC_TRCERR(ipc_tf, cU("%s(): %p invalid eyecatcher"), name, static_cast<void *>(lock));
  return false;
}

constexpr long kFree = 1;
constexpr long kLocked = 0;

}  // namespace

int Sem2Init(SEM2_LOCK *lock) {
  Announce(cU("Sem2Init"), lock);
  int rc = OpenGuard();
  if (rc != SEM_OK) {
    IPC_TRCERR(ipc_tf, cU("Sem2Init: SemInit(%d),.. failed, rtc=%d"), SEM2_GUARD_KEY, rc);
    return SEM2_ERROR;
  }
  Store(lock->state, kFree);
  // Stored after the state, so a process that sees the eye also finds a valid state.
  Store(lock->eye, SEM2_EYE);
  return SEM2_OK;
}

int Sem2Lock(SEM2_LOCK *lock, unsigned yield) {
  if (ct_level >= DPTRC_FLOW) {
    DpTrcEntry entry;
    DpTrc(ipc_tf, cU("Sem2Lock: LockObjPtr = %p, Yield = %d\n"), static_cast<void *>(lock),
          static_cast<int>(yield));
    DpTrc(ipc_tf, cU("Sem2Lock: slow semaphore based implementation\n"));
  }
  if (!EyeOk(cU("Sem2Lock"), lock)) return SEM2_BAD_EYE;
  int rc = OpenGuard();
  if (rc != SEM_OK) {
    IPC_TRCERR(ipc_tf, cU("Sem2Lock: %p SemInit(%d,..) failed, rtc =%d"), static_cast<void *>(lock),
               SEM2_GUARD_KEY, rc);
    return SEM2_ERROR;
  }
  int result = SEM2_BUSY;
  // A lock seen as taken is reported busy without any semaphore call.
  if (Load(lock->state) != kLocked) {
    rc = SemRq(SEM2_GUARD_KEY, 1, 1);
    if (rc != SEM_OK) {
      IPC_TRCERR(ipc_tf, cU("Sem2Lock: %p SemRq(%d,..) failed, rtc =%d"), static_cast<void *>(lock),
                 SEM2_GUARD_KEY, rc);
      return SEM2_ERROR;
    }
    // Looked at again because the first look was unguarded: if two processes both read 1, the
    // first stores 0 and the second now reads 0 and returns SEM2_BUSY.
    if (Load(lock->state) == kFree) {
      Store(lock->state, kLocked);
      result = SEM2_OK;
    }
    rc = SemRel(SEM2_GUARD_KEY, 1);
    if (rc != SEM_OK)
      IPC_TRCERR(ipc_tf, cU("Sem2Lock: %p SemRel(%d,..) failed, rtc =%d"),
                 static_cast<void *>(lock), SEM2_GUARD_KEY, rc);
  }
  // Pauses only after the semaphore is given back, so other processes are not held up.
  if (yield && result == SEM2_BUSY) Sem2Yield();
  return result;
}

int Sem2Unlock(SEM2_LOCK *lock) {
  Announce(cU("Sem2Unlock"), lock);
  if (!EyeOk(cU("Sem2Unlock"), lock)) return SEM2_BAD_EYE;
  int rc = OpenGuard();
  if (rc != SEM_OK) {
    IPC_TRCERR(ipc_tf, cU("Sem2Init: %p SemInit(%d,..) failed, rtc =%d"), static_cast<void *>(lock),
               SEM2_GUARD_KEY, rc);
    return SEM2_ERROR;
  }
  long state = Load(lock->state);
  if (state != kLocked && state != kFree) {
    IPC_TRCERR(ipc_tf, cU("Sem2Unlock: %p invalid lock state %ld"), static_cast<void *>(lock),
               state);
    return SEM2_ERROR;
  }
  // Needs no semaphore: Sem2Lock writes the state only when it finds it free. No owner is
  // recorded, so any caller can unlock.
  Store(lock->state, kFree);
  return SEM2_OK;
}

int Sem2RdState(SEM2_LOCK *lock) {
  Announce(cU("Sem2RdState"), lock);
  if (!EyeOk(cU("Sem2RdState"), lock)) return SEM2_BAD_EYE;
  int rc = OpenGuard();
  if (rc != SEM_OK) {
    IPC_TRCERR(ipc_tf, cU("Sem2Init: %p SemInit(%d),.. failed, rtc =%d"), static_cast<void *>(lock),
               SEM2_GUARD_KEY, rc);
    return SEM2_ERROR;
  }
  long state = Load(lock->state);
  if (state == kLocked) return SEM2_LOCKED;
  if (state == kFree) return SEM2_FREE;
  IPC_TRCERR(ipc_tf, cU("Sem2RdState: %p invalid lock state %ld"), static_cast<void *>(lock),
             state);
  return SEM2_ERROR;
}

int Sem2Yield() {
  if (IpcPMicroSleep(10) == 0) return SEM2_OK;
  // Saved at once, since the calls that write the error line may change errno.
  int e = errno;
  IPC_TRCERR(ipc_tf, cU("Sem2Yield: select() micro-sleep errno=%d (%s)"), e,
             SysToUc(strerror(e)).c_str());
  return SEM2_ERROR;
}
