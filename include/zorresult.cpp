#include "zorresult.h"

#include <thread>
#include <vector>

namespace {

// The slots the calling thread holds, one per store it used (a handful);
// the thread's end gives them back to their stores, which are never
// destroyed.
struct ThreadSlots {
  std::vector<std::pair<ZorResultStoreBase *, ZorResultStoreBase::SlotBase *>> held;
  // Windows (mingw-w64's run time under wine): a thread's end that gives a
  // slot back hung once a thread had taken over another's slot, so there a
  // thread's slots stay its own for the process: one slot per thread and
  // store, never freed, which keeps every handed-out result readable.
  ~ThreadSlots() {
#ifndef _WIN32
    for (auto &[store, slot] : held) store->GiveBack(slot);
#endif
  }
};

// The registry of this thread's slots: the one thread_local of the
// facility, whose end is the point of it.
thread_local ThreadSlots tSlots;

}  // namespace

ZorResultStoreBase::SlotBase *ZorResultStoreBase::Find() const noexcept {
  for (auto &[store, slot] : tSlots.held)
    if (store == this) return slot;
  return nullptr;
}

void ZorResultStoreBase::Hold(SlotBase *s) {
  try {
    tSlots.held.emplace_back(this, s);
  } catch (...) {
    GiveBack(s);
    throw;
  }
}

bool ZorResultStoreBase::TryHold(SlotBase *s) noexcept {
  try {
    tSlots.held.emplace_back(this, s);
    return true;
  } catch (...) {
    GiveBack(s);
    return false;
  }
}

namespace {

// Holds a store's free list for one pop or push (a few instructions).
class ListHold {
 public:
  explicit ListHold(std::atomic_flag &busy) noexcept : mBusy(busy) {
    while (mBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~ListHold() { mBusy.clear(std::memory_order_release); }
  ListHold(const ListHold &) = delete;
  ListHold &operator=(const ListHold &) = delete;

 private:
  std::atomic_flag &mBusy;
};

}  // namespace

ZorResultStoreBase::SlotBase *ZorResultStoreBase::TakeFree() noexcept {
  ListHold hold(mBusy);
  SlotBase *s = mFree;
  if (s != nullptr) {
    mFree = s->mNextFree;
    s->mNextFree = nullptr;
  }
  return s;
}

void ZorResultStoreBase::GiveBack(SlotBase *s) noexcept {
  ListHold hold(mBusy);
  s->mNextFree = mFree;
  mFree = s;
}
