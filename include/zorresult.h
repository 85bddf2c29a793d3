// Storage for results that a function hands out "valid until the next call".
//
// A result handed out in a thread's own copy that the thread's end frees, in
// one buffer every thread shares, or in a table's copy that the next change
// frees, reads garbage in a caller that still holds it. ZorResultStore<T>
// gives each thread a slot of its own:
//  - a slot lives as long as the process (or, in the shared library, until
//    its unload) and is never freed while it runs;
//  - it is the calling thread's while that thread lives; when the thread
//    ends the slot goes back to the store untouched, and a later thread
//    takes it over, so a pointer into it stays readable until a later call
//    overwrites it (on Windows a thread's slots stay its own for the
//    process: see zorresultpnt.cpp);
//  - no two live threads ever share a slot.
//
// Use: one store per result, at namespace scope, wrapped in ZorLasting so
// that no exit destroys it while a thread still ends:
//   ZorLasting<ZorResultStore<Text>> gText;
//   Text *mine = gText.value.MineOrNull();
//   if (mine == nullptr) return cU("...");
// MineOrNull() is thread-safe; what the slot holds is the calling thread's
// alone. It never throws: the functions that hand results out are reached
// from C and Java, which must never see an exception, so when a thread's
// first slot cannot be made (no memory) the caller answers a fixed text or
// its documented failure instead.
//
// Nothing of the facility is a thread_local with a destructor: the C
// library keeps a shared library whose threads still owe such a destructor
// mapped until those threads end, so a store on the load path would keep
// the library loaded after its unload. A thread's record of its slots is
// plain thread storage; its end is seen through a thread key (POSIX) that
// the unload deletes (ZorResultStoresRelease).
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "zorlasting.h"

// The Windows run time's std::mutex (winpthreads) has no constexpr
// constructor: there a store is initialised dynamically, before main, as
// no static initialiser uses one.
#ifdef _WIN32
#define ZOR_RESULT_CONSTEXPR
#else
#define ZOR_RESULT_CONSTEXPR constexpr
#endif

class ZorResultStoreBase {
 public:
  struct SlotBase {
    SlotBase *mNextFree = nullptr;
    // Every slot the store made, for the unload that frees them.
    SlotBase *mNextMade = nullptr;
    virtual ~SlotBase() = default;
  };
  // Gives a slot an ended thread held back to its store.
  void GiveBack(SlotBase *s) noexcept;
  // Frees every slot the store made (library unload: see
  // ZorResultStoresRelease).
  void FreeAll() noexcept;

 protected:
  ZOR_RESULT_CONSTEXPR ZorResultStoreBase() = default;
  // The thread's slot of this store, or null when it has none yet.
  SlotBase *Find() const noexcept;
  // Records that the calling thread holds slot s of this store; on failure
  // (no room for another store, the thread's end cannot be watched) the
  // slot goes back and the answer is false.
  bool TryHold(SlotBase *s) noexcept;
  SlotBase *TakeFree() noexcept;
  // Lists a slot just made, so that the unload finds it.
  void Made(SlotBase *s) noexcept;

 private:
  // This store's place in every thread's record of slots: -1 until its
  // first slot is held.
  int Index() noexcept;

  // Guards mFree and mMade for a pop or a push: a flag, which every
  // platform makes without running code (the Windows build's std::mutex
  // cannot be made at compile time, and a store must be whole before any
  // start-up code runs).
  std::atomic_flag mBusy;
  std::atomic<int> mIndex{-1};
  SlotBase *mFree = nullptr;
  SlotBase *mMade = nullptr;
};

template <class T>
class ZorResultStore : public ZorResultStoreBase {
  struct Slot : SlotBase {
    T mValue{};
  };

 public:
  ZOR_RESULT_CONSTEXPR ZorResultStore() = default;
  ZorResultStore(const ZorResultStore &) = delete;
  ZorResultStore &operator=(const ZorResultStore &) = delete;

  // The calling thread's slot: its own since its first call, or one a
  // thread that ended left, holding that thread's last result. Null when
  // the thread has none and none can be had (no memory for a slot).
  T *MineOrNull() noexcept {
    if (SlotBase *s = Find()) return &static_cast<Slot *>(s)->mValue;
    SlotBase *s = TakeFree();
    if (s == nullptr) {
      try {
        s = new Slot;  // freed only by the unload: see above
      } catch (...) {  // bad_alloc, or what T's construction throws
        return nullptr;
      }
      Made(s);
    }
    if (!TryHold(s)) return nullptr;
    return &static_cast<Slot *>(s)->mValue;
  }

  // The calling thread's slot when it holds one, else null; makes none (for
  // a wipe of what the thread was handed).
  T *HeldOrNull() const noexcept {
    SlotBase *s = Find();
    return s != nullptr ? &static_cast<Slot *>(s)->mValue : nullptr;
  }
};

// Library unload: stops watching thread ends (the POSIX thread key goes, so
// that no destructor of an unmapped library is left with the platform) and
// frees every slot of every store; a thread's record of slots counts as
// empty from then on. Called only when no call is inside the library. A
// later MineOrNull starts afresh.
void ZorResultStoresRelease() noexcept;
