// Read-write locks over the mutex module's guard, waits and statistics.
#include "ipc/mtxrw.h"

#include "ipc/ipc.h"
#include "ipc/mtxint.h"

namespace {

// Grants a record in shared memory to one exclusive owner or to several shared holders. A lock
// request looks at the record without the guard, then looks again and makes its change inside
// Guarded, so that decision and store belong together. Requests that find the record taken wait in
// an MtxIWaiter and start over; exclusive ones are also counted in waiting_excl, which keeps new
// shared requests out. Unlocks change the hold under the guard and write a due statistics line
// after giving the guard back.
constexpr uint32_t kFirstThreshold = 1024;

int Check(MTX_RW_REC *rw) { return MtxICheckEye(&rw->eye, rw); }

bool NoOwner(MTX_RW_REC *rw) { return MtxILoad(rw->owner) == MTX_FREE_OWNER; }
bool ExclusiveFree(MTX_RW_REC *rw) { return NoOwner(rw) && MtxILoad(rw->shared) == 0; }
bool SharedFree(MTX_RW_REC *rw) { return NoOwner(rw) && MtxILoad(rw->waiting_excl) == 0; }

// Under the guard.
void AddWaiting(MTX_RW_REC *rw, int delta) {
  // MtxRwForce sets the count to 0 while waiters are still registered, and each of them later
  // subtracts its own 1. Without the clamp 0 - 1 would leave -1, and SharedFree, which asks for
  // exactly 0, would refuse every shared request.
  int32_t w = MtxILoad(rw->waiting_excl) + delta;
  MtxIStore(rw->waiting_excl, w < 0 ? 0 : w);
}
// Load and store are two steps, so this needs the guard; counters raised outside it go through
// MtxIBump.
void Bump(uint32_t &field) { MtxIStore(field, MtxILoad(field) + 1); }

// Changes the record under its guard; `change` returns whether it took.
template <typename Change>
int Guarded(MTX_RW_REC *rw, Change change, bool *took = nullptr) {
  // MTX_OK alone does not prove that `change` ran: a record closed and opened again in between
  // also gives MTX_OK. Callers that must know pass `took`.
  if (took) *took = false;
  int rc = MtxIGuardTake(&rw->guard);
  if (rc != MTX_OK) return rc;
  // A close takes no guard: a waiter must not take a record closed while
  // it waited. The record check answers (a record opened again is waited
  // for anew).
  if (MtxILoad(rw->eye) != MTX_EYE) {
    MtxIGuardRelease(&rw->guard);
    return Check(rw);
  }
  bool t = change();
  if (took) *took = t;
  return MtxIGuardRelease(&rw->guard);
}

// The wait shared by the exclusive lock and the shared force: registered
// as a waiting exclusive request, so that no new shared holder gets in.
// `take` runs under the guard once the record looks free and says whether
// the caller is done.
template <typename Take>
int ExclusiveWait(MTX_RW_REC *rw, int timeout_ms, int retry, const ZOR_UC *label, Take take,
                  bool *expired) {
  *expired = false;
  bool registered = false, took = false;
  // One waiter serves all rounds; a new one per round would start its time-out budget afresh.
  MtxIWaiter waiter(rw, rw->name, &rw->owner, label, timeout_ms, MtxIWaiter::kPlainLine);
  for (bool last = false;;) {
    if (ExclusiveFree(rw)) {
      int rc = Guarded(
          rw,
          [&] {
            // The look before the guard may be out of date by now, so it is repeated where nobody
            // else can change the hold.
            if (!ExclusiveFree(rw)) return false;
            // Leaves the waiting count in the same guarded step that takes the record, so the
            // request is never counted as both waiting and done.
            if (registered) AddWaiting(rw, -1);
            return take();
          },
          &took);
      if (rc != MTX_OK || took) return rc;
    }
    if (last) break;
    if (!registered) {
      // Reached once per request, so a long wait counts as one collision. A zero time-out leaves
      // before registering and has nothing to undo; *expired stays false.
      MtxIBump(rw->collisions);
      if (timeout_ms == 0) return MTX_ETIMEOUT;
      int rc = Guarded(rw, [&] {
        AddWaiting(rw, 1);
        return true;
      });
      if (rc != MTX_OK) return rc;
      registered = true;
    }
    int rc = waiter.Until([rw] { return ExclusiveFree(rw); }, rw->waits);
    if (rc == MTX_ETIMEOUT && retry) {
      // The budget is spent, but the loop runs once more: a record free by now is still taken,
      // otherwise the break below ends the request.
      last = true;
      continue;
    }
    if (rc != MTX_OK) {
      if (rc == MTX_ETIMEOUT) *expired = true;
      // A request that gives up must take its registration back, or shared requests would stay
      // locked out by a waiter that is gone.
      Guarded(rw, [&] {
        AddWaiting(rw, -1);
        return true;
      });
      return rc;
    }
  }
  *expired = true;
  Guarded(rw, [&] {
    AddWaiting(rw, -1);
    return true;
  });
  return MTX_ETIMEOUT;
}

void Report(MTX_RW_REC *rw, bool due) {
  if (due)
    MtxIReport(rw->name, rw, MtxILoad(rw->requests), MtxILoad(rw->collisions), MtxILoad(rw->waits));
}

}  // namespace

int MtxRwOpen(MTX_RW_REC *rw) {
  if (MtxILoad(rw->eye) == MTX_EYE) return MTX_EOPEN;
  MtxIStore(rw->guard, 0u);
  MtxIStore(rw->owner, static_cast<int32_t>(MTX_FREE_OWNER));
  MtxIStore(rw->generation, 0u);
  MtxIStore(rw->requests, 0u);
  MtxIStore(rw->collisions, 0u);
  MtxIStore(rw->waits, 0u);
  MtxIStore(rw->threshold, kFirstThreshold);
  MtxIStore(rw->shared, 0);
  MtxIStore(rw->waiting_excl, 0);
  // Stored last, because the eye makes the record count as open; the fields above must be whole by
  // then.
  MtxIStore(rw->eye, MTX_EYE);
  return MTX_OK;
}

int MtxRwClose(MTX_RW_REC *rw) {
  // Cleared first, so that a waiter that gets the guard afterwards finds the record closed in
  // Guarded.
  MtxIStore(rw->eye, 0u);
  MtxIStore(rw->generation, 0u);
  MtxIStore(rw->owner, static_cast<int32_t>(MTX_FREE_OWNER));
  MtxIStore(rw->guard, 0u);
  return MTX_OK;
}

// Not re-entrant: ExclusiveFree does not look at who the owner is, so an owner that asks again
// waits for itself until its time-out.
int MtxRwExclusiveLock(MTX_RW_REC *rw, int timeout_ms, int retry) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  MtxIBump(rw->requests);
  bool expired;
  rc = ExclusiveWait(
      rw, timeout_ms, retry, cU("WARNING: MtxRwExclusiveLock"),
      [rw] {
        MtxIStore(rw->owner, static_cast<int32_t>(MtxMyCid));
        return true;
      },
      &expired);
  if (rc == MTX_OK) MtxITrackLock(MTX_TRACK_RW_EXCL, rw->name);
  return rc;
}

// Shared requests are not registered, so a time-out has nothing to undo. A caller that already has
// a share is held back like any other while an exclusive request waits.
int MtxRwSharedLock(MTX_RW_REC *rw, int timeout_ms, int retry) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  MtxIBump(rw->requests);
  bool collided = false, took = false, last = false;
  MtxIWaiter waiter(rw, rw->name, &rw->owner, cU("WARNING: MtxRwSharedLock"), timeout_ms,
                    MtxIWaiter::kPlainLine);
  for (;;) {
    if (SharedFree(rw)) {
      rc = Guarded(
          rw,
          [rw] {
            if (!SharedFree(rw)) return false;
            MtxIStore(rw->shared, MtxILoad(rw->shared) + 1);
            return true;
          },
          &took);
      if (rc != MTX_OK) return rc;
      if (took) {
        MtxITrackLock(MTX_TRACK_RW_SHRD, rw->name);
        return MTX_OK;
      }
    }
    if (last) return MTX_ETIMEOUT;
    if (!collided) {
      MtxIBump(rw->collisions);
      collided = true;
      if (timeout_ms == 0) return MTX_ETIMEOUT;
    }
    rc = waiter.Until([rw] { return SharedFree(rw); }, rw->waits);
    if (rc == MTX_ETIMEOUT && retry)
      last = true;
    else if (rc != MTX_OK)
      return rc;
  }
}

int MtxRwExclusiveUnlock(MTX_RW_REC *rw) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  bool due = false;
  rc = Guarded(rw, [&] {
    MtxIStore(rw->owner, static_cast<int32_t>(MTX_FREE_OWNER));
    Bump(rw->generation);
    // Decided under the guard because it also moves the threshold: with statistics on, a line
    // falls due at 1024 requests, then at 2048, and so on.
    due = MtxIReportDue(rw->threshold, MtxILoad(rw->requests));
    return true;
  });
  if (rc != MTX_OK) return rc;
  MtxITrackUnlock(MTX_TRACK_RW_EXCL);
  Report(rw, due);
  return MTX_OK;
}

int MtxRwSharedUnlock(MTX_RW_REC *rw) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  bool due = false, released = false;
  rc = Guarded(
      rw,
      [&] {
        int32_t shared = MtxILoad(rw->shared);
        // Never goes below 0, since ExclusiveFree needs exactly 0. With 1 holder the count becomes
        // 0 and the generation rises; with none both stay and the caller gets MTX_RW_NO_SHARED.
        if (shared > 0) {
          MtxIStore(rw->shared, shared - 1);
          Bump(rw->generation);
        }
        due = MtxIReportDue(rw->threshold, MtxILoad(rw->requests));
        return shared > 0;
      },
      &released);
  if (rc != MTX_OK) return rc;
  if (released) MtxITrackUnlock(MTX_TRACK_RW_SHRD);
  // A report that fell due is written also when there was no holder.
  Report(rw, due);
  if (!released) return MTX_RW_NO_SHARED;
  return MTX_OK;
}

int MtxRwTryPromoteLock(MTX_RW_REC *rw) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  MtxIBump(rw->requests);
  bool took = false;
  rc = Guarded(
      rw,
      [rw] {
        // The count must be exactly 1, and that one hold is taken to be the caller's. Waiting
        // exclusive requests are not considered, so a promotion goes ahead of them. It never
        // waits: two holders waiting to be promoted would each wait for the other's share.
        if (!NoOwner(rw) || MtxILoad(rw->shared) != 1) return false;
        MtxIStore(rw->shared, 0);
        MtxIStore(rw->owner, static_cast<int32_t>(MtxMyCid));
        return true;
      },
      &took);
  if (rc != MTX_OK) return rc;
  if (!took) {
    MtxIBump(rw->collisions);
    return MTX_EBUSY;
  }
  MtxITrackUnlock(MTX_TRACK_RW_SHRD);
  MtxITrackLock(MTX_TRACK_RW_EXCL, rw->name);
  return MTX_OK;
}

int MtxRwForce(MTX_RW_REC *rw, int owner, int set_owner, int shared_delta) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  return Guarded(rw, [&] {
    Bump(rw->generation);
    if (set_owner) MtxIStore(rw->owner, static_cast<int32_t>(owner));
    // Added as long so that, where long has 64 bits, a sum beyond int32_t is seen and clamped: 2 -
    // 5 stores 0, and INT32_MAX + 5 stores INT32_MAX.
    long shared = static_cast<long>(MtxILoad(rw->shared)) + shared_delta;
    MtxIStore(rw->shared, static_cast<int32_t>(shared < 0           ? 0
                                               : shared > INT32_MAX ? INT32_MAX
                                                                    : shared));
    MtxIStore(rw->waiting_excl, 0);
    return true;
  });
}

int MtxRwForceShared(MTX_RW_REC *rw, int timeout_ms) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  MtxIBump(rw->requests);
  bool expired = false;
  // The empty take sets no owner: success means only that the record was free for a moment, not
  // that the caller holds it.
  rc = ExclusiveWait(
      rw, timeout_ms, 0, cU("WARNING: MtxRwForceShared"), [] { return true; }, &expired);
  if (!expired || timeout_ms == 0) return rc;
  // The shared holders did not leave in time: they are taken to be gone.
  return Guarded(rw, [rw] {
    // Only the shared count is dropped; an exclusive owner keeps its hold. The generation rises by
    // 1 however many holders are dropped.
    if (MtxILoad(rw->shared) > 0) {
      MtxIStore(rw->shared, 0);
      Bump(rw->generation);
    }
    return true;
  });
}

int MtxRwGetInfo(MTX_RW_REC *rw, int *owner, int *shared) {
  MTX_RW_INFO info;
  int rc = MtxRwGetInfo2(rw, &info);
  if (rc != MTX_OK) return rc;
  *owner = info.owner;
  *shared = info.shared;
  return MTX_OK;
}

int MtxRwGetInfo2(MTX_RW_REC *rw, MTX_RW_INFO *info) {
  int rc = Check(rw);
  if (rc != MTX_OK) return rc;
  // A guard not to be had does not keep the caller from a look.
  bool guarded = MtxIGuardTake(&rw->guard) == MTX_OK;
  // Read under the guard the four values belong together; without it they may come from different
  // moments.
  info->owner = MtxILoad(rw->owner);
  info->shared = MtxILoad(rw->shared);
  info->waiting_excl = MtxILoad(rw->waiting_excl);
  info->generation = MtxILoad(rw->generation);
  if (guarded) MtxIGuardRelease(&rw->guard);
  return MTX_OK;
}

int MtxRwGetStatistics(MTX_RW_REC *rw, MTX_STATISTICS *s) {
  return MtxICopyStatistics(rw->name, rw->requests, rw->collisions, rw->waits, s);
}
