// Locks and start-up of the thread library: plain and recursive mutexes,
// critical sections, thread ids, return-code texts.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "krn/thr/thrint.h"
#include "krn/thr/thrp.h"

// The field order of the lock records is part of their contract.
static_assert(offsetof(THR_CS, magic) == 0 && offsetof(THR_CS, lockCount) == 4 &&
              offsetof(THR_CS, owner) == 8 && offsetof(THR_CS, mutex) == 16 &&
              offsetof(THR_CS, tag) == 16 + THR_PMTX_SIZE);
// The owner is as wide as a thread id: 8 bytes on Linux, 4 on Windows.
static_assert(offsetof(THR_REC_MTX, lockCount) == 0 &&
              offsetof(THR_REC_MTX, owner) == sizeof(THR_ID) &&
              offsetof(THR_REC_MTX, mutex) == 2 * sizeof(THR_ID) &&
              offsetof(THR_REC_MTX, tag) == 2 * sizeof(THR_ID) + THR_PMTX_SIZE);

std::atomic<int> thr_init_done{0};
std::atomic<int> thr_threaded{0};
std::mutex cs_thrlib;
std::mutex cs_thrtab;
std::mutex cs_thrinc;

namespace {

std::atomic<int> thr_shr_lib{0};

// Serialises set-up and shut-down: set-up can be reached lazily from any
// thread (ThrCSInit2, ThrTtyname) before ThrProcInit ran.
std::mutex thr_init_lock;
std::once_flag thr_atexit_once;

// Makes creation and deletion of critical sections atomic with respect to
// each other; that is what lets two threads lazily initialise one section.
// Never destroyed.
std::mutex cs_mutex;

std::atomic<THR_CS_BEGIN_HOOK> ThrBeginCsCb{nullptr};
std::atomic<THR_CS_END_HOOK> ThrEndCsCb{nullptr};
std::atomic<THR_ERR_HOOK> thr_err_hook{nullptr};
std::atomic<unsigned long> thr_unlock_errors{0};

constexpr const char *thr_err_text[] = {
    "Operation completed successfully.",
    "Thread still alive.",
    "Invalid parameter passed.",
    "Attempt was made to initialize an item which already exists.",
    "Thread library internal error.",
    "Thread ID is invalid.",
    "Thread specific data key is invalid.",
    "Error occurred while attempting to allocate memory.",
    "Thread library not yet initialized.",
    "Attempt was made to unlock a critical section which is not currently locked.",
    "Attempt was made to unlock a critical section owned by another thread.",
    "Threads not supported on this platform.",
    "Operating system error occurred.",
    "Operation would cause the calling thread to deadlock.",
    "Operation failed due to lack of resources.",
    "Operation timed out.",
};
static_assert(sizeof(thr_err_text) / sizeof(thr_err_text[0]) == 16);

// The owner field is written by the holder and read by any thread that
// unlocks: atomic access keeps that check free of data races.
THR_ID LoadOwner(THR_ID &owner) {
  return std::atomic_ref<THR_ID>(owner).load(std::memory_order_relaxed);
}
void StoreOwner(THR_ID &owner, THR_ID v) {
  std::atomic_ref<THR_ID>(owner).store(v, std::memory_order_relaxed);
}

uint32_t LoadMagic(THR_CS *cs) {
  return std::atomic_ref<uint32_t>(cs->magic).load(std::memory_order_acquire);
}
void StoreMagic(THR_CS *cs, uint32_t v) {
  std::atomic_ref<uint32_t>(cs->magic).store(v, std::memory_order_release);
}

char *CopyTag(const char *tag, bool *failed) {
  *failed = false;
  if (tag == nullptr) return nullptr;
  size_t n = std::strlen(tag) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy == nullptr)
    *failed = true;
  else
    std::memcpy(copy, tag, n);
  return copy;
}

// An unlock that matches no lock of the calling thread. Ending the process
// would take the whole Java VM down with it, so the breach is reported,
// counted and returned as a code; the lock itself is left as it was.
unsigned UnlockBreach(const char *func, THR_ID owner, const char *tag) {
  char line[512];
  std::snprintf(line, sizeof line, "%s: PANIC: #unlock > #lock, tag: \"%s\"\n", func,
                tag != nullptr ? tag : "not set");
  thr_unlock_errors.fetch_add(1, std::memory_order_relaxed);
  THR_ERR_HOOK hook = thr_err_hook.load(std::memory_order_acquire);
  if (hook != nullptr)
    hook(line);
  else
    std::fputs(line, stderr);
  return (owner == THR_ID_NONE || owner == 0) ? THR_ERR_NOT_LOCKED : THR_ERR_NOT_OWNER;
}

// Count-then-unlock shared by THR_CS and THR_REC_MTX.
unsigned RecUnlock(const char *func, int32_t &count, THR_ID &ownerField, THR_PMTX *mtx,
                   const char *tag) {
  THR_ID self = ThrPGetCurrentId();
  THR_ID owner = LoadOwner(ownerField);
  if (owner == THR_ID_NONE || !ThrPIdEqual(owner, self)) return UnlockBreach(func, owner, tag);
  --count;
  if (count == 0) StoreOwner(ownerField, THR_ID_NONE);
  if (ThrPMtxUnlock(mtx) != 0) {
    if (count++ == 0) StoreOwner(ownerField, self);
    return THR_ERR_INVALID_PARAM;
  }
  return THR_ERR_OK;
}

unsigned RecLock(int32_t &count, THR_ID &ownerField, THR_PMTX *mtx) {
  if (ThrPMtxLock(mtx) != 0) return THR_ERR_INVALID_PARAM;
  if (count++ == 0) StoreOwner(ownerField, ThrPGetCurrentId());
  return THR_ERR_OK;
}

}  // namespace

// ------------------------------------------------- start-up and shut-down

void ThrSharedLibraryAware(void) { thr_shr_lib.store(1); }

int ThrIIsInitDone(void) { return thr_init_done.load(std::memory_order_acquire); }

unsigned ThrIInit(void) { return THR_ERR_OK; }
unsigned ThrIExit(void) { return THR_ERR_OK; }
unsigned ThrPModInit(void) { return THR_ERR_OK; }
unsigned ThrPModExit(void) { return THR_ERR_OK; }
void ThrSetMemHdl(void) {}

namespace {

// Set-up proper; the caller holds thr_init_lock.
unsigned ProcInitLocked() {
  if (thr_init_done.load(std::memory_order_relaxed)) return THR_ERR_OK;
  unsigned rc = ThrIInit();
  if (rc == THR_ERR_OK) rc = ThrPModInit();
  if (rc != THR_ERR_OK) return rc;
  ThrIListAddSelf();
  thr_init_done.store(1, std::memory_order_release);
  if (!thr_shr_lib.load()) {
    // One handler per process is enough: ThrProcExit is idempotent, and
    // registering on every set-up cycle would grow the exit list.
    try {
      std::call_once(thr_atexit_once, [] { ThrPAtExit(ThrProcExit); });
    } catch (...) {
    }
  }
  return THR_ERR_OK;
}

}  // namespace

unsigned ThrIProcInit(void) {
  if (thr_init_done.load(std::memory_order_acquire)) return THR_ERR_OK;
  ThrILock g(thr_init_lock);
  if (!g.ok) return THR_ERR_OS;
  return ProcInitLocked();
}

unsigned ThrProcInit(void) {
  // Under the set-up lock, so that a racing ThrProcExit cannot leave the
  // process threaded but not set up.
  ThrILock g(thr_init_lock);
  if (!g.ok) return THR_ERR_OS;
  unsigned rc = ProcInitLocked();
  if (rc == THR_ERR_OK) thr_threaded.store(1, std::memory_order_release);
  return rc;
}

void ThrProcExit(void) {
  ThrILock g(thr_init_lock);
  if (!g.ok) return;
  // Keys are made in every state (library load comes before ThrProcInit),
  // so they go in every state too: at library unload no key of this
  // library may stay with the platform.
  ThrIRentExit();
  ThrIKeyDelAll();
  if (!thr_init_done.load()) return;
  ThrIIDFree(THR_ID_NONE);
  ThrPModExit();
  ThrIExit();
  thr_threaded.store(0, std::memory_order_release);
  thr_init_done.store(0, std::memory_order_release);
}

int ThrIsThreaded(void) { return thr_threaded.load(std::memory_order_acquire); }

// ------------------------------------------------------------ plain mutex

unsigned ThrMtxInit(THR_MTX *m, const char *name) {
  return ThrPMtxInit(m, 0) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

unsigned ThrMtxILock(THR_MTX *m) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  return ThrPMtxLock(m) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

unsigned ThrMtxITryLock(THR_MTX *m) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  return ThrPMtxTryLock(m) == 0 ? THR_ERR_OK : THR_ERR_NOT_OWNER;
}

unsigned ThrMtxIUnlock(THR_MTX *m) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  return ThrPMtxUnlock(m) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

unsigned ThrMtxLock(THR_MTX *m) {
  unsigned rc = ThrMtxILock(m);
  if (rc == THR_ERR_OK) {
    THR_CS_BEGIN_HOOK hook = ThrBeginCsCb.load(std::memory_order_acquire);
    if (hook != nullptr) hook("ThrMutex");
  }
  return rc;
}

unsigned ThrMtxTryLock(THR_MTX *m) {
  unsigned rc = ThrMtxITryLock(m);
  if (rc == THR_ERR_OK) {
    THR_CS_BEGIN_HOOK hook = ThrBeginCsCb.load(std::memory_order_acquire);
    if (hook != nullptr) hook("ThrMutex");
  }
  return rc;
}

unsigned ThrMtxUnlock(THR_MTX *m) {
  unsigned rc = ThrMtxIUnlock(m);
  THR_CS_END_HOOK hook = ThrEndCsCb.load(std::memory_order_acquire);
  if (hook != nullptr) hook();
  return rc;
}

unsigned ThrMtxDelete(THR_MTX *m) {
  if (!ThrIIsInitDone()) return THR_ERR_NOT_INIT;
  return ThrPMtxDestroy(m) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

void ThrSetCriticalSectionHook(THR_CS_BEGIN_HOOK begin, THR_CS_END_HOOK end) {
  ThrBeginCsCb.store(begin, std::memory_order_release);
  ThrEndCsCb.store(end, std::memory_order_release);
}

THR_ERR_HOOK ThrSetErrorHook(THR_ERR_HOOK hook) {
  return thr_err_hook.exchange(hook, std::memory_order_acq_rel);
}

unsigned long ThrUnlockErrorCount(void) {
  return thr_unlock_errors.load(std::memory_order_relaxed);
}

// -------------------------------------------------------- recursive mutex

unsigned ThrRecMtxInit(THR_REC_MTX *m, const char *tag) {
  bool failed;
  char *copy = CopyTag(tag, &failed);
  // No memory for the tag is the system refusing, as for the mutex itself:
  // callers know only the two answers.
  if (failed) return THR_ERR_OS;
  if (ThrPMtxInit(&m->mutex, 1) != 0) {
    std::free(copy);
    return THR_ERR_OS;
  }
  m->lockCount = 0;
  StoreOwner(m->owner, THR_ID_NONE);
  m->tag = copy;
  return THR_ERR_OK;
}

unsigned ThrRecMtxLock(THR_REC_MTX *m) { return RecLock(m->lockCount, m->owner, &m->mutex); }

unsigned ThrRecMtxUnlock(THR_REC_MTX *m) {
  return RecUnlock("ThrRecMtxUnlock", m->lockCount, m->owner, &m->mutex, m->tag);
}

unsigned ThrRecMtxDelete(THR_REC_MTX *m) {
  if (!ThrIIsInitDone()) return THR_ERR_NOT_INIT;
  std::free(m->tag);
  m->tag = nullptr;
  return ThrPMtxDestroy(&m->mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

// -------------------------------------------------------- critical section

unsigned ThrCSInit2(THR_CS *cs, const char *tag) {
  if (!ThrIIsInitDone()) {
    unsigned rc = ThrIProcInit();
    if (rc != THR_ERR_OK) return rc;
  }
  ThrILock g(cs_mutex);
  if (!g.ok) return THR_ERR_OS;
  if (LoadMagic(cs) == THR_CS_MAGIC) return THR_ERR_EXISTS;
  bool failed;
  char *copy = CopyTag(tag, &failed);
  if (failed) return THR_ERR_OS;  // as for ThrRecMtxInit
  if (ThrPMtxInit(&cs->mutex, 1) != 0) {
    std::free(copy);
    return THR_ERR_OS;
  }
  cs->lockCount = 0;
  StoreOwner(cs->owner, THR_ID_NONE);
  cs->tag = copy;
  // Published last: a thread that sees the magic sees a ready section.
  StoreMagic(cs, THR_CS_MAGIC);
  return THR_ERR_OK;
}

unsigned ThrCSLock(THR_CS *cs) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  if (!ThrIIsInitDone()) {
    unsigned rc = ThrIProcInit();
    if (rc != THR_ERR_OK) return rc;
  }
  if (LoadMagic(cs) != THR_CS_MAGIC) {
    (void)ThrCSInit2(cs, nullptr);  // 3 from a racing first use is fine
    if (LoadMagic(cs) != THR_CS_MAGIC) return THR_ERR_INTERNAL;
  }
  return RecLock(cs->lockCount, cs->owner, &cs->mutex);
}

unsigned ThrCSUnlock(THR_CS *cs) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  if (!ThrIIsInitDone() || LoadMagic(cs) != THR_CS_MAGIC) return THR_ERR_NOT_INIT;
  return RecUnlock("ThrCSUnlock", cs->lockCount, cs->owner, &cs->mutex, cs->tag);
}

unsigned ThrCSDelete(THR_CS *cs) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  if (!ThrIIsInitDone()) return THR_ERR_NOT_INIT;
  ThrILock g(cs_mutex);
  if (!g.ok) return THR_ERR_OS;
  if (LoadMagic(cs) != THR_CS_MAGIC) return THR_ERR_NOT_INIT;
  StoreMagic(cs, 0);
  std::free(cs->tag);
  cs->tag = nullptr;
  return ThrPMtxDestroy(&cs->mutex) == 0 ? THR_ERR_OK : THR_ERR_OS;
}

// ------------------------------------------------------ thread ids, texts

THR_ID ThrGetCurrentId(void) { return ThrPGetCurrentId(); }

int ThrIdEqual(THR_ID a, THR_ID b) { return ThrPIdEqual(a, b); }

char *ThrId2Str(char *buf, THR_ID id) {
  std::snprintf(buf, 21, "%lu", id);
  return buf;
}

const char *ThrErrToStr(unsigned code) {
  if (code < sizeof(thr_err_text) / sizeof(thr_err_text[0])) return thr_err_text[code];
  return "Error code not defined by the thread library.";
}
