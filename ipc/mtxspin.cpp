// The SPIN mutex: spinning, yielding and sleeping waits with time-outs.
#include <cstring>

#include "ipc/ipc.h"
#include "ipc/mtxint.h"
#include "zoruc.h"

constexpr const ZOR_UC *kIpcModule = cU("mtxxx_mt");

namespace {

constexpr uint32_t kFirstThreshold = 1024;
constexpr uint32_t kMaxThreshold = 1000000000;
constexpr long kFirstSleepUs = 2000;
constexpr long kMaxSleepUs = 700000;

bool Free(MTX_REC *m) { return MtxILoad(m->owner) == MTX_FREE_OWNER; }

// Without the guard: a free record with one swap of its aligned holder word.
bool TakeFree(MTX_REC *m) {
  return MtxIHoldWordAligned(m) &&
         MtxIHoldCas(m, MTX_FREE_OWNER, 0, static_cast<int32_t>(MtxMyCid), 1);
}

int SpinOpen(MTX_REC *m, const ZOR_UC *name) { return MtxIOpen(m, name); }

int SpinClose(MTX_REC *m, int force) {
  if (force) {
    MtxIStore(m->eye, 0u);
    MtxISetHold(m, MTX_FREE_OWNER, 0);
    MtxIStore(m->recursive, -1);
    MtxIStore(m->guard, 0u);
    return MTX_OK;
  }
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
  if (!Free(m))
    rc = MTX_EINVAL;
  else
    MtxIStore(m->eye, 0u);
  MtxIGuardRelease(&m->guard);
  return rc;
}

// The waits of a lock that found the record taken (or its guard busy); kept
// out of line so that the free case sets up no waiter.
[[gnu::noinline]] int SpinLockWait(MTX_REC *m, int timeout_ms) {
  bool waiting = false;
  MtxIWaiter waiter(m, m->name, &m->owner, cU(" MtxLock"), timeout_ms);
  for (;;) {
    int rc = MtxIGuardTake(&m->guard);
    if (rc != MTX_OK) return rc;
    rc = MtxITakeUnderGuard(m);
    MtxIGuardRelease(&m->guard);
    if (rc == MTX_OK) {
      MtxITrackLock(MTX_TRACK_PLAIN, m->name);
      return MTX_OK;
    }
    // Closed while this caller waited: the record check answers (and a
    // record opened again meanwhile is waited for as any other).
    if (rc == MTX_EINVAL && (rc = MtxICheck(m)) != MTX_OK) return rc;
    if (!waiting) {
      MtxIBump(m->collisions);
      if (timeout_ms == 0) return MTX_ETIMEOUT;
      waiting = true;
    }
    // Wait until a round of looks finds it takeable, then decide again
    // under the guard (another caller may have been quicker).
    rc = waiter.Until([m] { return Free(m) || MtxIMayReenter(m); }, m->waits);
    if (rc != MTX_OK) return rc;
  }
}

int SpinLock(MTX_REC *m, int timeout_ms) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  MtxIBump(m->requests);
  // A free record takes one swap; re-entry, a taken record and a record
  // whose holder word is not aligned go through the guard.
  if (!TakeFree(m)) return SpinLockWait(m, timeout_ms);
  MtxITrackLock(MTX_TRACK_PLAIN, m->name);
  return MTX_OK;
}

int SpinTrylock(MTX_REC *m) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  MtxIBump(m->requests);
  if (TakeFree(m)) {
    MtxITrackLock(MTX_TRACK_PLAIN, m->name);
    return MTX_OK;
  }
  if (Free(m) || MtxIMayReenter(m)) {
    if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
    rc = MtxITakeUnderGuard(m);
    MtxIGuardRelease(&m->guard);
    if (rc == MTX_OK) {
      MtxITrackLock(MTX_TRACK_PLAIN, m->name);
      return MTX_OK;
    }
    if (rc == MTX_EINVAL && (rc = MtxICheck(m)) != MTX_OK) return rc;
  }
  MtxIBump(m->collisions);
  return MTX_EBUSY;
}

// Every unlock but the swap of a single hold; out of line, so that the swap
// saves no registers.
[[gnu::noinline]] int SpinUnlockGuarded(MTX_REC *m) {
  int rc = MtxIGuardTake(&m->guard);
  if (rc != MTX_OK) return rc;
  int32_t owner, count;
  do MtxIReadHold(m, &owner, &count);
  while (count > 0 &&
         !MtxISwapHold(m, owner, count, count == 1 ? MTX_FREE_OWNER : owner, count - 1));
  bool report = count > 0 && mtxStatistics && MtxIReportDue(m->threshold, MtxILoad(m->requests));
  MtxIGuardRelease(&m->guard);
  if (count <= 0) return MTX_ENOTLOCKED;
  MtxITrackUnlock(MTX_TRACK_PLAIN);
  if (report)
    MtxIReport(m->name, m, MtxILoad(m->requests), MtxILoad(m->collisions), MtxILoad(m->waits));
  return MTX_OK;
}

int SpinUnlock(MTX_REC *m) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  // The caller's single hold is given up with one swap unless a statistics
  // line may be due (decided under the guard).
  if (!mtxStatistics && MtxIHoldWordAligned(m) &&
      MtxIHoldCas(m, static_cast<int32_t>(MtxMyCid), 1, MTX_FREE_OWNER, 0)) {
    MtxITrackUnlock(MTX_TRACK_PLAIN);
    return MTX_OK;
  }
  return SpinUnlockGuarded(m);
}

int SpinForce(MTX_REC *m, int state, int owner) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  if (state != MTX_UNLOCKED && state != MTX_LOCKED) {
    IPC_TRCERR(ipc_tf, cU("MtxForce() invalid state %d."), state);
    return MTX_EINVAL;
  }
  // Locked for the free marker would read free: anyone would take it.
  if (state == MTX_LOCKED && owner == MTX_FREE_OWNER) {
    IPC_TRCERR(ipc_tf, cU("MtxForce() invalid owner %d."), owner);
    return MTX_EINVAL;
  }
  if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
  MtxISetHold(m, static_cast<int32_t>(state == MTX_LOCKED ? owner : MTX_FREE_OWNER),
              state == MTX_LOCKED ? 1 : 0);
  return MtxIGuardRelease(&m->guard);
}

int SpinInfo(MTX_REC *m, int *locked, int *owner) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  *owner = MtxILoad(m->owner);
  *locked = *owner != MTX_FREE_OWNER;
  return MTX_OK;
}

int SpinStartup() { return MTX_OK; }

}  // namespace

bool MtxIReportDue(uint32_t &threshold, uint32_t requests) {
  if (!mtxStatistics) return false;
  uint32_t t = MtxILoad(threshold);
  if (requests < t || t >= kMaxThreshold) return false;
  MtxIStore(threshold, t > kMaxThreshold / 2 ? kMaxThreshold : t * 2);
  return true;
}

void MtxIReport(const char *name, const void *rec, uint32_t requests, uint32_t collisions,
                uint32_t waits) {
  if (ct_level < DPTRC_ERR) return;
  // The record keeps its name as up to 8 bytes of 7-bit text.
  ZOR_UC shown[9];
  int n = static_cast<int>(strnlen(name, 8));
  A7nToUcn(shown, name, n);
  shown[n] = 0;
  DpTrcEntry entry;
  DpTrc(mtxTrc, cU("MTXSTAT %8.8s %p %u %u %u %u%%\n"), shown, rec, requests, collisions, waits,
        requests ? collisions * 100u / requests : 0u);
}

int MtxIWaiter::Pause() {
  if (yields_ < mtxYieldCount) {
    ++yields_;
    return MtxYield();
  }
  if (sleep_us_ == 0) {
    sleep_us_ = kFirstSleepUs;
    waited_ms_ = 0;
    return MTX_OK;
  }
  if (timeout_ms_ < 0) {
    if (waited_ms_ > mtxWaitWarnTimeMs) {
      waited_ms_ = 0;
      ZOR_UC name[9];
      MtxINameText(name_, name);
      const int owner = static_cast<int>(MtxILoad(*owner_));
      if (line_ == kWarningLine)
        IPC_TRCWARN(mtxTrc, cU("%s %p %8.8s owner=%d deadlock ?\n"), label_, rec_, name, owner);
      else
        DPTRC(1, mtxTrc, cU("%s %p %8.8s owner=%d deadlock ?\n"), label_, rec_, name, owner);
    }
  } else if (waited_ms_ >= timeout_ms_) {
    return MTX_ETIMEOUT;
  }
  int rc = MtxMicrosleep(sleep_us_);
  sleep_us_ = sleep_us_ * 3 / 2 > kMaxSleepUs ? kMaxSleepUs : sleep_us_ * 3 / 2;
  waited_ms_ += sleep_us_ / 1000;
  return rc;
}

int MtxIOpen(MTX_REC *m, const ZOR_UC *name) {
  if (MtxILoad(m->eye) == MTX_EYE) return MTX_EOPEN;
  MtxIStore(m->guard, 0u);
  std::memset(m->name, ' ', sizeof m->name);
#if ZOR_UC_WIDTH == 16
  // The shared record keeps the name as 7-bit bytes.
  if (name) UcnToA7n(m->name, name, static_cast<int>(strnlenUc(name, sizeof m->name)));
#else
  if (name) std::memcpy(m->name, name, strnlen(name, sizeof m->name));
#endif
  MtxISetHold(m, MTX_FREE_OWNER, 0);
  MtxIStore(m->recursive, -1);
  MtxIStore(m->requests, 0u);
  MtxIStore(m->collisions, 0u);
  MtxIStore(m->waits, 0u);
  MtxIStore(m->threshold, kFirstThreshold);
  // Last: a record counts as open only once it is whole.
  MtxIStore(m->eye, MTX_EYE);
  return MTX_OK;
}

int MtxSpinSetAttr(MTX_REC *m, int recursive) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
  MtxIStore(m->recursive, static_cast<int32_t>(recursive));
  return MtxIGuardRelease(&m->guard);
}

const MtxImpl mtx_spin = {SpinStartup, SpinOpen,   SpinClose, SpinLock,
                          SpinTrylock, SpinUnlock, SpinForce, SpinInfo};
