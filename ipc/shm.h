// System V shared-memory segments found by a small key number.
//
// Keys: 1 .. 89 belong to one system (OS key "ipc/shm_os_key_bottom" (10000)
// + "ipc/shm_offset_%02d" + key + 100 x "ZORSYSTEM"); 1001 .. 1010 are shared
// by the systems of the host (bottom + offset + key + 8900); key 0 is a
// private segment without a key. A key is an own segment, a pool that
// holds other keys (mode above 0: its size), or a member of pool -mode
// (keys 11 .. 17 of pool 10 and 42 .. 49 of pool 40 unless
// "ipc/shm_psize_%02d" says otherwise). Members are carved out of their pool
// once and found at the same offset by every process; a directory at the
// start of the pool records them, eye-catcher blocks frame them and a lock
// word, taken by compare-and-swap with the holder's process id, serialises
// the carving.
//
// Two keys never share a segment: a key whose OS key is that of a host-wide
// key (system 99's keys 1 .. 10 without offsets) or, through an offset, of
// another key of any system number, or that is 0 (the system's private
// key), is refused with SHM_INVALID.
//
// A segment this call just created exclusively that got id 0 is removed and
// made again; an existing segment is attached whatever its id and never
// removed on the way in.
//
// Thread safety: the tables are process-wide and unguarded; callers
// serialise. Error lines go to ipc_tf (ipc/ipc.h) at level 1, flow lines at
// level 2, entry lines at level 3.
#pragma once

#include "zortypes.h"

enum : int {
  SHM_OK = 0,
  SHM_ERROR = 1,      // a system call failed, no admin table, pool space exhausted or disturbed
  SHM_INVALID = 2,    // invalid key, flag, size or state
  SHM_NOT_EXIST = 3,  // the segment, pool or member does not exist
  SHM_EXISTS = 4,     // exclusive create of an existing segment or member
  SHM_SHORT = 5,      // ShmBigCreate: the caller's array is too short
};

// Create flags (bits).
enum : int {
  SHM_CREATE = 1,   // create; SHM_EXISTS when it exists
  SHM_ATTACH = 2,   // attach; SHM_NOT_EXIST when it does not exist (both: either)
  SHM_IS_ATT = 4,   // only the address of a key attached here; no system call
  SHM_VERBOSE = 8,  // error lines also for "does not exist" and "exists"
};

enum : int {
  SHM_KEY_MAX = 89,
  SHM_GL_KEY_LOW = 1001,
  SHM_GL_KEY_MAX = 1010,
  SHM_SLOTS = 100,
  SHM_PROT_RW = 3,
  SHM_PROT_RO = 1,
};

// 1 for keys 1 .. 89 and 1001 .. 1010, else 0.
int ShmIsValid(unsigned key);
// Creates or attaches the key's segment (a member in its pool when
// use_pool is 1) and sets *addr (on entry the wished address or null; -1
// until success). A size of 0 attaches with the recorded size. Codes above.
int ShmCreate2(int key, unsigned long size, int flag, void **addr, int use_pool);
int ShmCreate(int key, unsigned long size, int flag, void **addr);
int ShmCreateNoPool(int key, unsigned long size, int flag, void **addr);
// Read-write (SHM_PROT_RW) or read-only (any other value) for this process.
// SHM_OK; SHM_INVALID for an invalid key or one not attached here;
// SHM_ERROR without admin table or when re-attaching fails (the key is then
// detached). "ipc/shm_protect_disabled" true makes every call SHM_OK.
int ShmProtect(unsigned key, unsigned prot);
// Detaches the key (a pool once no member of it is attached here); with
// `remove`, removes a segment that nobody has attached any more.
int ShmDelete2(unsigned key, char remove);
int ShmDelete(unsigned key);
// Attaches the key when needed and removes its segment whatever its
// attachments (for a member: the pool, once no member is attached here).
int ShmCleanup(unsigned key);
// Access mode: "ipc/shm_permission_%02d"/"_%04d" (octal), else 0770 for
// keys 1001 .. 1005 and 0740 for the others; plus group write when asked.
unsigned ShmKeyPermission(int key);
// SHM_OK; SHM_INVALID for an invalid key.
int ShmSetPermissionWrite(unsigned key, char write);
// "ipc/shm_offset_%02d" of the key, 0 when absent or invalid.
int ShmGetKeyModifier(unsigned key);
// Sets the key's mode; SHM_OK, SHM_ERROR for a key without a mode row.
int ShmSetDefaultPool(int key, int mode);
typedef void (*SHM_NOTIFY_FN)(int key);
void ShmRegisterNotification(SHM_NOTIFY_FN fn);
void ShmNotify(int key);

// Pools. The pool lock is a word at the start of the pool: 0 free, 1
// challenged (by older peers), else the holder's process id; taken by
// compare-and-swap, and taken over only from a holder process that no
// longer exists.
// SHM_OK (also, without locking, for pool 0, an invalid key or a pool not
// attached here).
int ShmPoolLock(unsigned pool);
// SHM_OK; SHM_ERROR when another process holds the lock (left as it is).
int ShmPoolUnlock(unsigned pool);
// Verifies the eye-catcher blocks and reserved bytes of every member of
// the pools attached here. SHM_OK when intact; SHM_ERROR when a violation
// was found (each reported) or there is no admin table.
int ShmCheck();
// Adds `add` to *offset, rounds up to the pool granularity
// ("ipc/shm_pool_alignment" rounded down to a multiple of 16, at least 16;
// else the page size; fixed at first use), stores it and returns base plus
// the new offset.
void *AddAndAlign(int *offset, int add, void *base);

// Pool size estimates, computed once per process at its first pool
// request from the settings that size the buffers and work processes.
// Fills the size table and the system figures. 0.
int ComputeShmPsizes();
// A key's pool-size setting ("ipc/shm_psize_%02d", else its mode): above 0
// a pool's size, below 0 member of pool -value, 0 own segment. A value with
// a fraction or out of range is reported on standard output and gives 0.
long GetPsize(unsigned key);
// Traces a "WARN:" (real above the estimate) or "INFO" line at level 1 when
// a member's real size is far from its estimate.
void SHM_CHK_ESTIM_VS_EFF_SIZE(unsigned pool, unsigned key, long estimated, long effective);

// Segment tools.
//
// Iterator over the segments this process knows, from `key` on (below 1:
// 1; 90 .. 1000: 1001): the key, its size and local address (null when not
// attached here); when `used` is given, the length up to the last non-zero
// byte (at least 1; the size when not attached here) and, when `map` is
// given too, 10 characters and a NUL: "#" for each tenth of the segment's
// 8-byte words holding a non-zero one, else "_" ("?" when not attached);
// its OS key, id and attachments (0 for a pool member). SHM_OK; SHM_ERROR
// without admin table; SHM_NOT_EXIST with *found_key 0 when none is left or
// the status could not be read.
int ShmInfo64(int key, unsigned *found_key, unsigned long *size, void **addr, unsigned long *used,
              ZOR_UC *map, int *os_key, int *handle, int *attachments);
// The same with size and used as int, capped at 2147483647.
int ShmInfo(int key, unsigned *found_key, int *size, void **addr, int *used, ZOR_UC *map,
            int *os_key, int *handle, int *attachments);
// Writes "D%02d.SHM" with the whole key ("D01.SHM", "D1001.SHM") in the
// working directory (mode 0600; a symbolic link
// at that name is not followed): the key (4 bytes), the size (8), the
// stored length n (8) and the first n bytes, in the machine's byte order.
// SHM_OK; SHM_INVALID for an invalid key; SHM_ERROR for a key not attached
// here (no file), a file that cannot be made or closed, or a short write
// (the cut file stays).
[[nodiscard]] int ShmDump(int key);

// A copy of a key's local slot.
struct SHM_LOC_SLOT {
  void *ptr;
  int prot;
  int mode;
};
// Create (use_pool 1) or detach-and-remove a key on behalf of a system
// number 0 .. 99, copying the key's local slot to *out. SHM_INVALID for a
// null record or another number, else the operation's code.
int ShmAlCreate(int system_number, unsigned key, int size, unsigned flag, SHM_LOC_SLOT *out);
int ShmAlDelete(int system_number, unsigned key, SHM_LOC_SLOT *out);

// One array of a directory segment: count x size bytes at ptr.
struct SHM_BIG_ITEM {
  long count;
  long size;
  void *ptr;
};
// Directory segments, built and read under semaphore 39: with SHM_CREATE
// the segment of key is made for the *count arrays (each rounded up to 8
// bytes after a 40-byte header and 24 bytes per array); otherwise (or when
// it exists) attached. Fills *count and every descriptor. SHM_OK;
// SHM_SHORT when *count is below the stored number (set to it); SHM_INVALID
// for null items or a flag without SHM_CREATE and SHM_ATTACH; SHM_ERROR for
// the semaphore or a damaged directory; else the create operation's code.
int ShmBigCreate(int key, SHM_BIG_ITEM *items, int *count, unsigned flag);
