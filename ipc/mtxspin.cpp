// The SPIN mutex: spinning, yielding and sleeping waits with time-outs.
#include <cstring>

#include "ipc/ipc.h"
#include "ipc/mtxint.h"

namespace {

constexpr uint32_t kFirstThreshold = 1024;
constexpr uint32_t kMaxThreshold = 1000000000;
constexpr long kFirstSleepUs = 2000;
constexpr long kMaxSleepUs = 700000;

bool Free(MTX_REC *m) { return MtxILoad(m->owner) == MTX_FREE_OWNER; }

// Under the guard.
void Acquire(MTX_REC *m) {
  MtxIStore(m->owner, static_cast<int32_t>(MtxMyCid));
  MtxIStore(m->count, MtxILoad(m->count) + 1);
}

int SpinOpen(MTX_REC *m, const ZOR_UC *name) { return MtxIOpen(m, name); }

int SpinClose(MTX_REC *m, int force) {
  if (force) {
    MtxIStore(m->eye, 0u);
    MtxIStore(m->count, 0);
    MtxIStore(m->recursive, -1);
    MtxIStore(m->owner, static_cast<int32_t>(MTX_FREE_OWNER));
    MtxIStore(m->guard, 0u);
    return MTX_OK;
  }
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
  if (!Free(m)) rc = MTX_EINVAL;
  else MtxIStore(m->eye, 0u);
  MtxIGuardRelease(&m->guard);
  return rc;
}

// One spin round of unguarded looks; true when the record looks takeable.
bool SpinRound(MTX_REC *m) {
  for (int i = 0; i < mtxSpinCount; ++i)
    if (Free(m) || MtxIMayReenter(m)) return true;
  return false;
}

int SpinLock(MTX_REC *m, int timeout_ms) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  MtxIBump(m->requests);
  bool waiting = false;
  int yields = 0;
  long sleep_us = 0, waited_ms = 0;
  for (;;) {
    if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
    if (Free(m) || MtxIMayReenter(m)) {
      Acquire(m);
      MtxIGuardRelease(&m->guard);
      MtxITrackLock(m);
      return MTX_OK;
    }
    MtxIGuardRelease(&m->guard);
    if (!waiting) {
      MtxIBump(m->collisions);
      if (timeout_ms == 0) return MTX_ETIMEOUT;
      waiting = true;
    }
    // Wait until a round of looks finds it takeable, then decide again
    // under the guard (another caller may have been quicker).
    while (!SpinRound(m)) {
      MtxIBump(m->waits);
      if (yields < mtxYieldCount) {
        if ((rc = MtxYield()) != MTX_OK) return rc;
        ++yields;
        continue;
      }
      if (sleep_us == 0) {
        sleep_us = kFirstSleepUs;
        waited_ms = 0;
        continue;
      }
      if (timeout_ms < 0) {
        if (waited_ms > mtxWaitWarnTimeMs) {
          waited_ms = 0;
          if (ct_level >= DPTRC_ERR) {
            DpTrcEntry entry;
            DpTrcWarn(mtxTrc, cU(" MtxLock %p %8.8s owner=%d deadlock ?\n"), static_cast<void *>(m), m->name,
                      static_cast<int>(MtxILoad(m->owner)));
          }
        }
      } else if (waited_ms >= timeout_ms) {
        return MTX_ETIMEOUT;
      }
      if ((rc = MtxMicrosleep(sleep_us)) != MTX_OK) return rc;
      sleep_us = sleep_us * 3 / 2 > kMaxSleepUs ? kMaxSleepUs : sleep_us * 3 / 2;
      waited_ms += sleep_us / 1000;
    }
  }
}

int SpinTrylock(MTX_REC *m) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  MtxIBump(m->requests);
  if (Free(m) || MtxIMayReenter(m)) {
    if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
    bool take = Free(m) || MtxIMayReenter(m);
    if (take) Acquire(m);
    MtxIGuardRelease(&m->guard);
    if (take) {
      MtxITrackLock(m);
      return MTX_OK;
    }
  }
  MtxIBump(m->collisions);
  return MTX_EBUSY;
}

int SpinUnlock(MTX_REC *m) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
  int32_t count = MtxILoad(m->count);
  bool report = false;
  if (count > 0) {
    MtxIStore(m->count, count - 1);
    if (count == 1) MtxIStore(m->owner, static_cast<int32_t>(MTX_FREE_OWNER));
    uint32_t threshold = MtxILoad(m->threshold);
    if (mtxStatistics && MtxILoad(m->requests) >= threshold && threshold < kMaxThreshold) {
      MtxIStore(m->threshold, threshold > kMaxThreshold / 2 ? kMaxThreshold : threshold * 2);
      report = true;
    }
  }
  MtxIGuardRelease(&m->guard);
  if (count <= 0) return MTX_ENOTLOCKED;
  MtxITrackUnlock();
  if (report && ct_level >= DPTRC_ERR) {
    uint32_t req = MtxILoad(m->requests), col = MtxILoad(m->collisions);
    DpTrcEntry entry;
    DpTrc(mtxTrc, cU("MTXSTAT %8.8s %p %u %u %u %u%%\n"), m->name, static_cast<void *>(m), req, col,
          MtxILoad(m->waits), req ? col * 100u / req : 0u);
  }
  return MTX_OK;
}

int SpinForce(MTX_REC *m, int state, int owner) {
  int rc = MtxICheck(m);
  if (rc != MTX_OK) return rc;
  if (state != MTX_UNLOCKED && state != MTX_LOCKED) {
    DPTRCERR(ipc_tf, cU("MtxForce() invalid state %d."), state);
    return MTX_EINVAL;
  }
  if ((rc = MtxIGuardTake(&m->guard)) != MTX_OK) return rc;
  MtxIStore(m->owner, static_cast<int32_t>(state == MTX_LOCKED ? owner : MTX_FREE_OWNER));
  MtxIStore(m->count, state == MTX_LOCKED ? 1 : 0);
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

int MtxIOpen(MTX_REC *m, const ZOR_UC *name) {
  if (MtxILoad(m->eye) == MTX_EYE) return MTX_EOPEN;
  MtxIStore(m->guard, 0u);
  std::memset(m->name, ' ', sizeof m->name);
  if (name) std::memcpy(m->name, name, strnlen(name, sizeof m->name));
  MtxIStore(m->owner, static_cast<int32_t>(MTX_FREE_OWNER));
  MtxIStore(m->count, 0);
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

const MtxImpl mtx_spin = {SpinStartup, SpinOpen, SpinClose, SpinLock, SpinTrylock, SpinUnlock, SpinForce, SpinInfo};
