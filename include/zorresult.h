// Storage for results that a function hands out "valid until the next call".
//
// A result handed out in a thread's own copy that the thread's end frees, in
// one buffer every thread shares, or in a table's copy that the next change
// frees, reads garbage in a caller that still holds it. ZorResultStore<T>
// gives each thread a slot of its own:
//  - a slot lives as long as the process and is never freed while it runs;
//  - it is the calling thread's while that thread lives; when the thread
//    ends the slot goes back to the store untouched, and a later thread
//    takes it over, so a pointer into it stays readable until a later call
//    overwrites it (on Windows a thread's slots stay its own for the
//    process: see zorresult.cpp);
//  - no two live threads ever share a slot.
//
// Use: one store per result, at namespace scope, wrapped in ZorLasting so
// that no exit destroys it while a thread still ends:
//   ZorLasting<ZorResultStore<std::string>> gTextResult;
//   std::string &out = gTextResult.value.Mine();
// Mine() is thread-safe; what the slot holds is the calling thread's alone.
// It throws std::bad_alloc when the first slot of a thread cannot be made.
// A function that a C or Java caller reaches, which must never see an
// exception, asks MineOrNull() instead and answers a fixed text (or its
// error) on null:
//   ZOR_UC *text = gText.value.MineOrNull();
//   if (text == nullptr) return cU("...");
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
    virtual ~SlotBase() = default;
  };
  // Called at a thread's end for every slot it held.
  void GiveBack(SlotBase *s) noexcept;

 protected:
  ZOR_RESULT_CONSTEXPR ZorResultStoreBase() = default;
  // The thread's slot of this store, or null when it has none yet.
  SlotBase *Find() const noexcept;
  // Records that the calling thread holds slot s of this store; on failure
  // the slot goes back and std::bad_alloc is thrown.
  void Hold(SlotBase *s);
  // As Hold, but answers false instead of throwing.
  bool TryHold(SlotBase *s) noexcept;
  SlotBase *TakeFree() noexcept;

 private:
  // Guards mFree for a pop or a push: a flag, which every platform makes
  // without running code (the Windows build's std::mutex cannot be made at
  // compile time, and a store must be whole before any start-up code runs).
  std::atomic_flag mBusy;
  SlotBase *mFree = nullptr;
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
  // thread that ended left, holding that thread's last result.
  T &Mine() {
    if (SlotBase *s = Find()) return static_cast<Slot *>(s)->mValue;
    SlotBase *s = TakeFree();
    if (s == nullptr) s = new Slot;  // never deleted: see above
    Hold(s);
    return static_cast<Slot *>(s)->mValue;
  }

  // The calling thread's slot as Mine() gives it, or null when the thread
  // has none and none can be had (no memory for a slot or for the record
  // of the thread's slots). Never throws.
  T *MineOrNull() noexcept {
    if (SlotBase *s = Find()) return &static_cast<Slot *>(s)->mValue;
    SlotBase *s = TakeFree();
    if (s == nullptr) {
      try {
        s = new Slot;  // never deleted: see above
      } catch (...) {  // bad_alloc, or what T's construction throws
        return nullptr;
      }
    }
    if (!TryHold(s)) return nullptr;
    return &static_cast<Slot *>(s)->mValue;
  }
};
