#include "zorresult.h"

#include <cstring>
#include <thread>

#include "zorresultp.h"

namespace {

// Stores a process (or a loaded library) may hold: each takes one place in
// every thread's record on its first use. A store past them answers as
// without memory.
constexpr int kMaxStores = 256;

// The slots the calling thread holds, by store. Plain storage that the
// thread's end needs no code of this library for (see zorresult.h): the
// thread-end hook gives the slots back. generation tells a record made
// before an unload's release, whose slots are gone, from a current one.
struct ThreadSlots {
  unsigned generation;
  bool watched;  // the thread-end hook is armed for this record
  ZorResultStoreBase::SlotBase *held[kMaxStores];
};

thread_local ThreadSlots tSlots;

// Guards the store places, the hook's arming and a thread end's give-back
// against the release: a flag, which needs no start-up code.
std::atomic_flag gRegistryBusy;
std::atomic<ZorResultStoreBase *> gStores[kMaxStores];
std::atomic<int> gStoreCount{0};
// Raised by every release; records of an earlier one count as empty.
std::atomic<unsigned> gGeneration{1};

// Holds a flag for a few instructions.
class FlagHold {
 public:
  explicit FlagHold(std::atomic_flag &busy) noexcept : mBusy(busy) {
    while (mBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~FlagHold() { mBusy.clear(std::memory_order_release); }
  FlagHold(const FlagHold &) = delete;
  FlagHold &operator=(const FlagHold &) = delete;

 private:
  std::atomic_flag &mBusy;
};

}  // namespace

int ZorResultStoreBase::Index() noexcept {
  int i = mIndex.load(std::memory_order_acquire);
  if (i >= 0) return i;
  FlagHold hold(gRegistryBusy);
  i = mIndex.load(std::memory_order_relaxed);
  if (i >= 0) return i;
  const int n = gStoreCount.load(std::memory_order_relaxed);
  if (n == kMaxStores) return -1;
  gStores[n].store(this, std::memory_order_release);
  gStoreCount.store(n + 1, std::memory_order_release);
  mIndex.store(n, std::memory_order_release);
  return n;
}

ZorResultStoreBase::SlotBase *ZorResultStoreBase::Find() const noexcept {
  const int i = mIndex.load(std::memory_order_acquire);
  if (i < 0) return nullptr;
  const ThreadSlots &t = tSlots;
  if (t.generation != gGeneration.load(std::memory_order_acquire)) return nullptr;
  return t.held[i];
}

bool ZorResultStoreBase::TryHold(SlotBase *s) noexcept {
  const int i = Index();
  if (i < 0) {
    GiveBack(s);
    return false;
  }
  ThreadSlots &t = tSlots;
  const unsigned g = gGeneration.load(std::memory_order_acquire);
  if (t.generation != g) {
    std::memset(t.held, 0, sizeof t.held);
    t.watched = false;
    t.generation = g;
  }
  if (!t.watched) {
    FlagHold hold(gRegistryBusy);
    if (!ZorResultPWatchThreadEnd(&t)) {
      GiveBack(s);
      return false;
    }
    t.watched = true;
  }
  t.held[i] = s;
  return true;
}

void ZorResultThreadEnded(void *record) noexcept {
  ThreadSlots *t = static_cast<ThreadSlots *>(record);
  FlagHold hold(gRegistryBusy);
  // A record from before a release: its slots are gone with it.
  if (t->generation != gGeneration.load(std::memory_order_relaxed)) return;
  const int n = gStoreCount.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    if (t->held[i] == nullptr) continue;
    gStores[i].load(std::memory_order_relaxed)->GiveBack(t->held[i]);
    t->held[i] = nullptr;
  }
  // A later call from the thread's own end (another key's destructor)
  // takes a slot and arms the hook again.
  t->watched = false;
}

void ZorResultStoresRelease() noexcept {
  FlagHold hold(gRegistryBusy);
  gGeneration.fetch_add(1, std::memory_order_acq_rel);
  ZorResultPStopWatching();
  const int n = gStoreCount.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) gStores[i].load(std::memory_order_relaxed)->FreeAll();
}

ZorResultStoreBase::SlotBase *ZorResultStoreBase::TakeFree() noexcept {
  FlagHold hold(mBusy);
  SlotBase *s = mFree;
  if (s != nullptr) {
    mFree = s->mNextFree;
    s->mNextFree = nullptr;
  }
  return s;
}

void ZorResultStoreBase::GiveBack(SlotBase *s) noexcept {
  FlagHold hold(mBusy);
  s->mNextFree = mFree;
  mFree = s;
}

void ZorResultStoreBase::Made(SlotBase *s) noexcept {
  FlagHold hold(mBusy);
  s->mNextMade = mMade;
  mMade = s;
}

void ZorResultStoreBase::FreeAll() noexcept {
  SlotBase *s = nullptr;
  {
    FlagHold hold(mBusy);
    s = mMade;
    mMade = nullptr;
    mFree = nullptr;
  }
  while (s != nullptr) {
    SlotBase *next = s->mNextMade;
    delete s;
    s = next;
  }
}
