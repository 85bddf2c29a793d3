// Internal state shared by the portable files of the thread library.
#pragma once

#include <atomic>
#include <mutex>

#include "krn/thr/thr.h"

// 1 once the internals are set up (ThrIProcInit succeeded).
extern std::atomic<int> thr_init_done;
// 1 once ThrProcInit succeeded: the locks are live.
extern std::atomic<int> thr_threaded;

// Library locks. They are plain C++ mutexes, constant-initialised, so they
// work from library load on and need neither creation nor destruction; they
// are taken in every state, which keeps lists built before ThrProcInit sound
// when callers are already concurrent.
extern std::mutex cs_thrlib;  // key list
extern std::mutex cs_thrtab;  // thread list
extern std::mutex cs_thrinc;  // counters and the wait-all flag

// 1 when the internals are set up (for tests and the other files).
int ThrIIsInitDone(void);

// Thread list (thrthr.cpp): enters the calling thread at set-up and drops
// every entry at shut-down.
void ThrIListAddSelf(void);
// Number of listed threads and whether id is listed (for tests).
size_t ThrIListSize(void);
int ThrIListed(THR_ID id);
// Makes the next entry into the thread list fail as an allocation failure
// would (for tests).
void ThrIFailNextListEntry(void);
// Called by a join right after the platform's join of id succeeded, before
// the thread's entry leaves the list; null for none (for tests).
void ThrISetJoinedHook(void (*hook)(THR_ID id));

// Key list (thrkey.cpp): number of listed keys and whether key is listed.
size_t ThrIKeyListSize(void);
int ThrIKeyListed(THR_KEY key);
// The listed keys, newest first, into out (at most n); returns how many.
size_t ThrIKeyListSnapshot(THR_KEY *out, size_t n);
// Deletes every listed key, sets its variable back to -1 and empties the
// list (ThrProcExit). Destructors are not run: values of the calling thread
// are for their modules to free first; those of other living threads stay
// with them.
void ThrIKeyDelAll(void);
// Frees the calling thread's record of the reentrant wrappers and deletes
// their key (ThrProcExit).
void ThrIRentExit(void);

// Takes a library lock for one scope; `ok` is false when the platform
// refused (std::mutex reports that by throwing, which must not escape).
struct ThrILock {
  explicit ThrILock(std::mutex &m) : mtx(m) {
    try {
      mtx.lock();
      ok = true;
    } catch (...) {
      ok = false;
    }
  }
  ~ThrILock() {
    if (ok) mtx.unlock();
  }
  ThrILock(const ThrILock &) = delete;
  ThrILock &operator=(const ThrILock &) = delete;
  std::mutex &mtx;
  bool ok;
};
