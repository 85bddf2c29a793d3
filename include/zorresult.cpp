#include "zorresult.h"

#include <vector>

namespace {

// The slots the calling thread holds, one per store it used (a handful);
// the thread's end gives them back to their stores, which are never
// destroyed.
struct ThreadSlots {
  std::vector<std::pair<ZorResultStoreBase *, ZorResultStoreBase::SlotBase *>> held;
  ~ThreadSlots() {
    for (auto &[store, slot] : held) store->GiveBack(slot);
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

ZorResultStoreBase::SlotBase *ZorResultStoreBase::TakeFree() noexcept {
  std::lock_guard<std::mutex> hold(mMu);
  SlotBase *s = mFree;
  if (s != nullptr) {
    mFree = s->mNextFree;
    s->mNextFree = nullptr;
  }
  return s;
}

void ZorResultStoreBase::GiveBack(SlotBase *s) noexcept {
  std::lock_guard<std::mutex> hold(mMu);
  s->mNextFree = mFree;
  mFree = s;
}
