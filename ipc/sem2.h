// Sem2 locks: small lock objects in caller memory (usually shared memory),
// all guarded by private semaphore 37 (ipc/sem.h) for the moment of a
// test-and-set. A lock attempt gets the lock or reports it busy; waiting is
// the caller's loop. Unlocking is a plain store.
//
// Thread safety: the guard semaphore is held per process, so a thread that
// locks while another thread of its process is inside Sem2Lock gets
// SEM2_ERROR; callers serialise Sem2 use within a process. Between
// processes the test-and-set is atomic.
#pragma once

enum : int {
  SEM2_OK = 0,
  SEM2_ERROR = 1,    // the guard semaphore failed, or the state is neither locked nor free
  SEM2_BAD_EYE = 2,  // the object was never initialised or was overwritten
  SEM2_BUSY = 3,     // Sem2Lock: held by someone else
  SEM2_LOCKED = 4,   // Sem2RdState
  SEM2_FREE = 8,     // Sem2RdState
};

// The guard semaphore's key.
enum : int { SEM2_GUARD_KEY = 37 };

// Layout in caller memory; both fields are read by other processes.
struct SEM2_LOCK {
  long eye;    // SEM2_EYE once initialised
  long state;  // 1 free, 0 locked
};
constexpr long SEM2_EYE = 0x22222222;

// Makes the object a free lock. SEM2_OK, SEM2_ERROR when the guard cannot be opened.
int Sem2Init(SEM2_LOCK *lock);
// One attempt; `yield` != 0 pauses about 10 microseconds after a busy
// attempt. SEM2_OK (taken), SEM2_BUSY, SEM2_ERROR, SEM2_BAD_EYE. A state
// other than 0 or 1 counts as busy and is left as it is.
int Sem2Lock(SEM2_LOCK *lock, unsigned yield);
// Frees the lock (a free lock stays free). SEM2_OK; SEM2_ERROR for another
// state; SEM2_BAD_EYE.
int Sem2Unlock(SEM2_LOCK *lock);
// SEM2_LOCKED, SEM2_FREE, SEM2_ERROR (other state or guard failure), SEM2_BAD_EYE.
int Sem2RdState(SEM2_LOCK *lock);
// Pauses about 10 microseconds. SEM2_OK, SEM2_ERROR when the pause failed.
int Sem2Yield();
