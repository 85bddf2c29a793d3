// System V semaphores found by a small key number.
//
// Keys (with the built-in counts):
//   private  1 .. 78     one semaphore each at OS key bottom + key + 100 x system number
//   variable 80 .. 98    the same keys, handed out by SemCreate, removed by SemClose
//   global   1001 .. 1005 the five semaphores of one set at OS key bottom + 9999,
//                         shared by every system of the host (semaphore key - 1001)
// Key 79 and every other key are invalid. The OS key bottom is
// "ipc/sem_os_key_bottom" (20000); the counts are "ipc/sem_pr_count",
// "ipc/sem_vr_count" and "ipc/sem_gl_count"; the system number is the decimal
// value of "ZORSYSTEM" (0 when it is not a number). A key whose OS key the bottom
// brings to 0, the system's private key, does not open (SEM_ERROR) and
// is never handed out: every process would get a semaphore of its own.
//
// A request takes units with SEM_UNDO, so the system gives them back when the
// process dies; the process remembers the units it holds and a release gives
// back exactly those. A set that another process created is used as it is,
// whatever its id, and is never removed on the way in.
//
// Thread safety: the table is process-wide and unguarded, and the units held
// are counted per process, not per thread: callers serialise their use. A
// second request of a held key fails (SEM_ERROR) instead of blocking.
// Error lines go to ipc_tf (ipc/ipc.h) at trace level 1; entry and exit
// lines of request and release and the recovery warnings go to tf.
#pragma once

#include <ctime>

#include "zortypes.h"

enum : int {
  SEM_OK = 0,       // done
  SEM_ERROR = 1,    // a system call failed, no table, wrong state
  SEM_INVALID = 2,  // invalid key or arguments
  SEM_BUSY = 11,    // SemRq without wait: the units are not free
};

// Key ranges and table size.
enum : int {
  SEM_PR_KEY_MAX = 78,  // highest private key any setting allows
  SEM_VR_KEY_LOW = 80,
  SEM_VR_KEY_MAX = 98,
  SEM_GL_KEY_LOW = 1001,
  SEM_GL_KEY_MAX = 1005,
  SEM_GL_SET_SIZE = 5,  // semaphores in the global set
  SEM_TABLE_SLOTS = 102,
  SEM_TOP_OFFSET = 9999,  // global set: OS key bottom + this
};

// Reads the settings (every call); sets the table up on the first. SEM_OK.
int SemInMgt();
// Hands out a free variable key in *key. SEM_OK; SEM_ERROR when none is
// left or the table cannot be set up.
int SemCreate(int *key);
// Opens the key's semaphore, creating it (value 1) when missing; then sets
// its value unless `value` is negative as an int. SEM_OK, SEM_INVALID for
// an invalid key, SEM_ERROR when a system call fails.
int SemInit(int key, unsigned value);
// Takes `units` (1 .. 32767) of the key's semaphore; wait 0 never blocks,
// any other value waits without limit. SEM_OK; SEM_BUSY (wait 0, not free);
// SEM_INVALID for an invalid key or units outside 1 .. 32767 (nothing
// taken); SEM_ERROR for a key already held by this process or a failed
// system call.
int SemRq(int key, int units, int wait);
// Gives back the units held. SEM_OK; SEM_INVALID for an invalid key or
// units other than those held (they stay held); SEM_ERROR when none are
// held, no table, or the system call fails.
int SemRel(int key, unsigned units);
// Forgets the key's semaphore; a variable key's set is also removed. SEM_OK
// (also for an invalid or closed key); SEM_ERROR without table or when the
// removal fails. The units held stay counted.
[[nodiscard]] int SemClose(int key);
// Releases every unit this process still holds, with a warning each.
void SemCheckAndRecoverAll();
// Removes every set of the table and ends the management. SEM_OK; SEM_ERROR
// when there was no table and it was never removed.
int SemRmMgt();
// Ends the management without removing anything. Codes as SemRmMgt.
int SemRmLocalMgt();
// Iterator over the open keys from `key` on (private, variable, global):
// the first open key's number, units held, OS key as "%010d" (11
// characters; one below -999999999 as its unsigned value), id, semaphore number, initial value,
// current value and time of the last operation (value and stamp may be null), and the pid of the
// last operation. SEM_OK; SEM_INVALID with *found_key 0 when none is left.
int SemInfo(int key, int *found_key, ZOR_UC *os_key_text, int *handle, int *number, int *initial,
            int *value, int *state, unsigned long *pid, time_t *stamp);
// Units held; *failed (when given) 1 when the last request's semop failed;
// current value, time of the last operation and its pid only when pid,
// stamp and value are all given. Opens the key when needed. SEM_OK,
// SEM_INVALID, SEM_ERROR.
int SemStat2(int key, int *state, int *failed, int *pid, time_t *stamp, int *value);
int SemStat(int key, int *state);
// Access mode of a key: "ipc/sem_permission_%02d" (keys below 1000) or
// "ipc/sem_permission_%04d" read as octal, else 0770 for the global keys
// and 0740 for the others; plus group write 020 when SemSetPermissionWrite
// asked for it.
unsigned SemKeyPermission(int key);
// Adds (write != 0) or drops group write for a key (10 keys at most; more
// are refused with an error line). SEM_OK; SEM_INVALID for an invalid key.
int SemSetPermissionWrite(int key, char write);
// Single-threaded mode: a request that finds its semaphore taken by this
// very process fails instead of waiting for itself. Returns the pid.
int SemSetSingleThreaded(int on);
// 1 allows a request to re-open a vanished semaphore once, 0 forbids it,
// any other value keeps the setting; afterwards
// "ipc/sem_allow_implicit_reinit" is no longer read.
void SemImplReInit(int mode);
// Callbacks stored for callers that look at them; this module never calls
// them.
typedef void (*SEM_CB)(int key);
void SemSetCb(SEM_CB try_lock, SEM_CB locked, SEM_CB released, SEM_CB try_error);
// Turns monitoring off. SEM_OK.
int SemDisableMonitoring();
