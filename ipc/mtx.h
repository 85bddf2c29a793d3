// Mutexes in caller memory (usually shared memory) owned by a caller id that
// each process registers with MtxInit, used through function pointers that
// MtxInit sets: SPIN (spinning, yielding and sleeping waits with time-outs,
// recursion and statistics), OLD (a simpler form) or SEMA (refuses all).
//
// Owner and lock count change under the record's guard: an atomic 32-bit
// word in the record holding the holder's process id, taken by
// compare-and-swap and waited on with a process-shared futex, held only for
// the update. A waiter takes over a guard whose holder process is gone.
// Where owner and count fill one aligned 8-byte word, SPIN takes a free
// record and gives up a single hold with one compare-and-swap of that word
// instead; the guarded changes swap against it.
// A guard that a live process keeps longer than MTX_GUARD_BOUND_MS answers
// MTX_ENOTAVAIL. Fields read outside the guard are read atomically.
//
// Before MtxInit every API pointer refuses with MTX_ENOTAVAIL.
// Warnings and statistics go to mtxTrc; errors to ipc_tf.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zortypes.h"

enum : int {
  MTX_OK = 0,
  MTX_EBUSY = 2,        // trylock: held by another caller
  MTX_EINVAL = 4,       // wrong eyecatcher, invalid state or code
  MTX_ENOTOWNER = 5,    // OLD unlock by a caller that does not hold it
  MTX_ESYSCALL = 6,     // the sleep or yield failed
  MTX_EOPEN = 7,        // MtxOpen: the record is open already
  MTX_ENOTAVAIL = 8,    // guard not to be had, SEMA, not initialised, refused code
  MTX_ETIMEOUT = 11,    // MtxLock: time-out or would block
  MTX_ENOTLOCKED = 12,  // unlock of a record that is not locked
  MTX_RECOVERED = 13,   // MtxRecover freed the record
};

enum : int {
  MTX_UNLOCKED = 0,  // MtxForce states
  MTX_LOCKED = 1,
  MTX_ANONYMOUS = -2,   // caller id of nobody in particular
  MTX_FREE_OWNER = -1,  // owner of a free record
};

// Implementation codes of MtxInit.
enum : int {
  MTX_IMPL_SPIN = 0,
  MTX_IMPL_NONE = 1,
  MTX_IMPL_SPIN2 = 2,
  MTX_IMPL_SEMA = 3,
  MTX_IMPL_OLD = 4
};
// MtxInit flags.
enum : int { MTX_FLAG_STATISTICS = 1, MTX_FLAG_NOT_RECURSIVE = 2 };

constexpr uint32_t MTX_EYE = 0x584D5458;
constexpr int MTX_GUARD_BOUND_MS = 2000;

// The record; its layout is shared between processes.
struct MTX_REC {
  uint32_t eye;         // MTX_EYE while open
  char name[8];         // not necessarily terminated
  uint32_t guard;       // 0 free, else holder's pid (top bit: someone waits)
  int32_t owner;        // caller id of the holder, -1 free
  int32_t count;        // recursion depth of the holder
  int32_t recursive;    // <0 process default, 0 never, >0 always
  uint32_t requests;    // lock and trylock calls
  uint32_t collisions;  // calls that found it taken
  uint32_t waits;       // spin rounds without success
  uint32_t threshold;   // request count of the next statistics line
};
static_assert(sizeof(MTX_REC) == 44);

struct MTX_STATISTICS {
  char name[9];
  uint64_t requests;
  uint64_t reserved;  // left untouched
  uint64_t collisions;
  uint64_t waits;
};

// Chooses the implementation and registers `cid`. MTX_OK; MTX_EINVAL for a
// code above 4; MTX_ENOTAVAIL for code 1 (nothing changes) and SEMA. Flags
// set statistics and the recursion default even when the code is refused.
int MtxInit(int cid, int code, int flags);

typedef int (*MTX_OPEN_FN)(MTX_REC *mutex, const ZOR_UC *name);
typedef int (*MTX_CLOSE_FN)(MTX_REC *mutex, int force);
typedef int (*MTX_LOCK_FN)(MTX_REC *mutex, int timeout_ms);
typedef int (*MTX_REC_FN)(MTX_REC *mutex);
typedef int (*MTX_FORCE_FN)(MTX_REC *mutex, int state, int owner);
typedef int (*MTX_INFO_FN)(MTX_REC *mutex, int *locked, int *owner);
typedef int (*MTX_ATTR_FN)(MTX_REC *mutex, int recursive);
typedef void (*MTX_SYNC_FN)();

// MtxOpen: MTX_OK, MTX_EOPEN. MtxClose: force resets whatever the state;
// otherwise MTX_EINVAL for a record that is held. MtxLock: timeout 0 never
// waits, -1 waits without limit, else a budget of milliseconds of sleeping;
// MTX_OK, MTX_ETIMEOUT. MtxTrylock: MTX_OK, MTX_EBUSY. MtxUnlock: MTX_OK,
// MTX_ENOTLOCKED (OLD: MTX_ENOTOWNER). MtxForce: state MTX_UNLOCKED frees,
// MTX_LOCKED gives it to `owner`; another state MTX_EINVAL. MtxGetInfo:
// *locked 0/1 and *owner. MtxSetAttr: the recursion attribute. Every record
// operation: MTX_EINVAL for a wrong eyecatcher, MTX_ENOTAVAIL when the
// guard is not to be had.
extern MTX_OPEN_FN MtxOpen;
extern MTX_CLOSE_FN MtxClose;
extern MTX_LOCK_FN MtxLock;
extern MTX_REC_FN MtxTrylock;
extern MTX_REC_FN MtxUnlock;
extern MTX_FORCE_FN MtxForce;
extern MTX_INFO_FN MtxGetInfo;
extern MTX_ATTR_FN MtxSetAttr;
extern MTX_SYNC_FN MtxMemsync;

// Process settings (set at start-up, read without lock).
extern int MtxMyCid;
extern int mtxSpinCount, mtxIntSpinCount, mtxYieldCount, mtxWaitWarnTimeMs, mtxRecursive,
    mtxStatistics;
extern FILE *mtxTrc;

void MtxSetSpinCount(int n);
void MtxSetYieldCount(int n);
int MtxSetWaitWarningTimeout(int seconds);
void MtxSetStatisticOptions(int options);
int MtxSetTraceFile(FILE *handle);
// Null arguments keep their pointer. MTX_OK.
int MtxSetCriticalSectionTrackPtr(int *count, const char **tag, int *rw_excl_count,
                                  const char **rw_excl_tag, int *rw_shrd_count,
                                  const char **rw_shrd_tag);
// Waits 100 microseconds / `micros` microseconds. MTX_OK or MTX_ESYSCALL.
int MtxYield();
int MtxMicrosleep(long micros);
// Copies name and counters; no eyecatcher check. MTX_OK.
int MtxGetStatistics(MTX_REC *mutex, MTX_STATISTICS *stats);
// Frees a record this process's caller id holds: MTX_RECOVERED; 1 when the
// force failed; 0 for a record held by someone else or free.
int MtxRecover(MTX_REC *mutex);
