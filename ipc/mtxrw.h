// Read-write locks in shared memory: one caller id (MtxMyCid, ipc/mtx.h)
// holds a record exclusively or any number of holders share it. Exclusive
// requests take precedence: while one waits, no new shared holder gets in.
// The record guard, waits, statistics and tracking are those of the
// mutexes (ipc/mtx.h); codes are the MTX_* codes.
#pragma once

#include <cstdint>

#include "ipc/mtx.h"

struct MTX_RW_REC {
  uint32_t eye;         // MTX_EYE while open
  char name[8];         // set by the caller; not necessarily terminated
  uint32_t guard;       // the record guard (ipc/mtx.h)
  int32_t owner;        // exclusive holder's caller id, -1 none
  uint32_t generation;  // +1 at every unlock that freed a hold and every force
  uint32_t requests, collisions, waits, threshold;  // as in MTX_REC
  int32_t shared;                                   // shared holders
  int32_t waiting_excl;                             // exclusive requests waiting
};
static_assert(sizeof(MTX_RW_REC) == 48);

struct MTX_RW_INFO {
  int32_t owner, shared, waiting_excl;
  uint32_t generation;
};

enum : int { MTX_RW_NO_SHARED = 1 };  // MtxRwSharedUnlock: there was no shared holder

// MTX_OK; MTX_EOPEN when the record is open already. The name is left as it is.
int MtxRwOpen(MTX_RW_REC *rw);
// Closes without any check. MTX_OK.
int MtxRwClose(MTX_RW_REC *rw);
// timeout 0 never waits, -1 waits without limit, else a budget of
// milliseconds of sleeping; retry != 0 makes one last attempt when it is
// spent. MTX_OK, MTX_ETIMEOUT, MTX_EINVAL, MTX_ENOTAVAIL, MTX_ESYSCALL.
int MtxRwExclusiveLock(MTX_RW_REC *rw, int timeout_ms, int retry);
int MtxRwSharedLock(MTX_RW_REC *rw, int timeout_ms, int retry);
// MTX_OK (the owner is not compared with the caller).
int MtxRwExclusiveUnlock(MTX_RW_REC *rw);
// MTX_OK, MTX_RW_NO_SHARED.
int MtxRwSharedUnlock(MTX_RW_REC *rw);
// A caller holding the only shared hold becomes exclusive owner: MTX_OK;
// otherwise MTX_EBUSY and nothing changes.
int MtxRwTryPromoteLock(MTX_RW_REC *rw);
// Recovery: generation + 1; owner set when set_owner != 0; shared holders
// += shared_delta (0 when negative); no waiting exclusive request. MTX_OK.
int MtxRwForce(MTX_RW_REC *rw, int owner, int set_owner, int shared_delta);
// Waits for no exclusive owner and no shared holder (MTX_OK); when the
// time-out is spent, drops the shared holders (MTX_OK). Timeout 0:
// MTX_ETIMEOUT at the first look that finds it held.
int MtxRwForceShared(MTX_RW_REC *rw, int timeout_ms);
int MtxRwGetInfo(MTX_RW_REC *rw, int *owner, int *shared);
int MtxRwGetInfo2(MTX_RW_REC *rw, MTX_RW_INFO *info);
// Name and counters; no eyecatcher check. MTX_OK.
int MtxRwGetStatistics(MTX_RW_REC *rw, MTX_STATISTICS *stats);
