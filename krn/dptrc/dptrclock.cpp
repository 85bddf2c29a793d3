// The trace lock "dptrace", the thread key of the per-thread admins and the
// default clock and thread id, over the thread library.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "krn/dptrc/dptrcint.h"
#include "krn/thr/thr.h"
#include "krn/uxport/contloct.h"

namespace {

// Recursive and usable from library load on (the thread library's recursive
// mutex locks before its start-up); created once, never destroyed.
THR_REC_MTX dp_mutex;
std::once_flag dp_mutex_once;
std::atomic<bool> dp_mutex_made{false};

void CreateMutex() {
  if (ThrRecMtxInit(&dp_mutex, "dptrace") == 0)
    dp_mutex_made.store(true, std::memory_order_release);
}

// Made by the first thread that needs an admin while others test it
// without a lock; set back to -1 when the key is deleted at unload.
THR_KEY ctrc_key = THR_KEY_NONE;

void FreeAdm(void *p) { CTrcIDropThrAdm((CTRC_THR_ADM *)p); }

bool KeyReady() {
  if (std::atomic_ref<THR_KEY>(ctrc_key).load(std::memory_order_acquire) != THR_KEY_NONE)
    return true;
  unsigned rc = ThrKeyGet(&ctrc_key, FreeAdm);
  return rc == 0 || rc == 3;
}

}  // namespace

void DpICreateLockRaw(void) { std::call_once(dp_mutex_once, CreateMutex); }

bool DpILockExists(void) { return dp_mutex_made.load(std::memory_order_acquire); }

void DpIRawLock(void) {
  DpICreateLockRaw();
  ThrRecMtxLock(&dp_mutex);
}

void DpIRawUnlock(void) { ThrRecMtxUnlock(&dp_mutex); }

void DpIDropLockTag(void) {
  char *tag = dp_mutex.tag;
  dp_mutex.tag = nullptr;
  std::free(tag);
}

unsigned long DpIThreadIdDefault(void) { return (unsigned long)ThrGetCurrentId(); }

struct tm *DpILocalTimeDefault(const time_t *t, struct tm *tm) {
  return localtime_cont_r(t, tm);
}

char *DpIAsctime(const struct tm *tm, char *buf) { return ThrAsctime(tm, buf); }

CTRC_THR_ADM *CTrcIGetAdmSlot(bool *key_ok) {
  *key_ok = KeyReady();
  if (!*key_ok) return nullptr;
  return (CTRC_THR_ADM *)ThrKeyVarGet(&ctrc_key);
}

int CTrcISetAdmSlot(CTRC_THR_ADM *adm) {
  if (!KeyReady()) return -1;
  return ThrKeyVarSet(&ctrc_key, adm) == 0 ? 0 : -1;
}

void CTrcIKeyExit(void) {
  if (std::atomic_ref<THR_KEY>(ctrc_key).load(std::memory_order_acquire) == THR_KEY_NONE) return;
  CTrcIFreeThrAdm();
  ThrKeyDel(&ctrc_key);
}
