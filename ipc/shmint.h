// Internals of the shared-memory modules shared by their files.
#pragma once

#include "ipc/shm.h"

// This process's attachment of a key.
struct ShmLocSlot {
  void *ptr;  // null when not attached here
  int prot;   // SHM_PROT_RW, SHM_PROT_RO, 0 not attached
  int mode;   // the key's mode when it was attached
};
// What this process knows of a key's segment (for a pool member: OS key and
// handle are the pool's key, size the member's).
struct ShmAdmSlot {
  int os_key;
  int handle;          // shared-memory id; any value, 0 included, once `used`
  unsigned long size;  // as the system reports it
  bool used;           // ids start at 0, so the id cannot say
};
struct ShmAdmTable {
  char header[64];  // read and written by nothing
  ShmAdmSlot slot[SHM_SLOTS];
};

extern ShmLocSlot shm_loc[SHM_SLOTS];
extern ShmAdmTable *ShmAdm;  // null until GetShmAdm
// The admin table; the first call reads the settings.
ShmAdmTable *GetShmAdm();

// The shared-memory system number, the heap reserve of the first attach and
// whether it happened (set directly by ShmAlCreate and ShmAlDelete).
extern int shm_system_nr;
extern long shm_malloc_reserve;
extern bool shm_first_attach_done;

// The OS key of a key's own segment for a system number (host-wide keys
// ignore it), with this process's settings; callers pass valid keys.
int ShmIOsKey(int key, int system_nr);
// False when the key's own segment would be the segment of another key of
// the host (a host-wide key, or another key of any system number) under
// this process's settings: such a key is refused.
bool ShmIOwnSegment(int key);

// Slot index of a key: key - 1 for 1 .. 89, key - 912 for 1001 .. 1010;
// -1 for any other key.
int ShmISlot(int key);
// The key's mode row, null for a key without one (1006 .. 1010, invalid).
int *ShmIModeRow(int key);
inline int ShmIMode(int key) {
  int *row = ShmIModeRow(key);
  return row ? *row : 0;
}
// The key's slots; callers pass valid keys.
ShmLocSlot &ShmILoc(int key);
ShmAdmSlot &ShmIAdm(int key);
// True when this process has the key attached and its admin slot is in use.
bool ShmIAttached(int key);
// Clears both slots of a key.
void ShmIClear(int key);
// The keys in key order (1 .. 89, then 1001 .. 1010), for walks.
int ShmINextKey(int key);  // 0 after the last

// The pool branch of ShmCreate2 (pool = -mode of key).
int ShmIPoolGet(int pool, int key, unsigned long size, int flag, void **addr);

// Pool image: a header, a directory entry per slot, then the members, each
// framed by eye-catcher blocks.
enum : int {
  SHM_POOL_LOCK = 0,
  SHM_POOL_NEXT_FREE = 8,
  SHM_POOL_LIMIT = 12,
  SHM_POOL_DIR_END = 1600,
  SHM_EYE_SIZE = 52,
  SHM_EYE_TEXT = 8,  // "SHM_EYE_CATCHER" and its NUL
  SHM_EYE_KEY = 32,
  SHM_EYE_OFFSET = 36,
  SHM_EYE_LENGTH = 40,
};
struct ShmDirEntry {
  int data_offset, size, lead_offset, trail_offset;
};
// Directory entry of a slot: at 16 x (slot + 1).
inline int ShmIDirOffset(int slot) { return 16 * (slot + 1); }
// The pool granularity (fixed at first use).
long ShmIGranularity();
// Waits of the pool lock; tests replace them so that a dead holder costs
// no real seconds.
typedef void (*SHM_SLEEP_FN)(long ms);
void ShmISetSleep(SHM_SLEEP_FN fn);
// The clock of the lock test ("ShmGet_LockTest"), in milliseconds; tests
// replace it so that its ten seconds pass at once.
typedef long long (*SHM_CLOCK_FN)();
void ShmISetClock(SHM_CLOCK_FN fn);
// Tests: called in a carve between the read of the next free offset and its
// check, with the pool's address, so that a test can play a writer that
// ignores the lock.
typedef void (*SHM_CARVE_FN)(char *pool);
void ShmISetCarveHook(SHM_CARVE_FN fn);
// Compares a member's real size with its estimate (first pool request of
// the process computes the estimates).
void ShmIMemberSizeCheck(int pool, int key, unsigned long size);

// Tests: detaches whatever this process attached and forgets every table
// and setting, as in a fresh process.
void ShmIForget();
void ShmIForgetPool();  // the granularity and the sleep hook

// One row of the size table.
struct ShmPsizeRow {
  long setting;
  unsigned long estimate;
  unsigned long sum;  // of the members' estimates (+128 each)
  int members;
};
// The row of a key: the key for 1 .. 99, key - 900 for 1001 .. 1020, 121 for
// 58900100 .. 58900198, else 0.
int ShmIPsizeIndex(long key);
ShmPsizeRow ShmIPsizeRow(long key);
// The table without the system probes (which create up to 200 segments).
void ShmIComputeEstimates();
// Java machines counted from "rdisp/max_jvm" ("REM"/"RFC" followed by
// "DEFAULT" or a count), plus 2; 0 when Java machines are off.
long ShmIJavaMachines(long wp_no);
// The system figures of the last ComputeShmPsizes.
struct ShmSystemFigures {
  long nr_of_shm, max_nr_of_shm;
  unsigned long max_size_of_shm, req_size_of_all, req_max_size, req_max_pool, req_non_pool,
      req_max_non_pool, adv_max_size;
};
ShmSystemFigures ShmISystemFigures();
bool ShmIEstimatesDone();
void ShmIForgetEstimates();
