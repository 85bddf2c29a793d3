// Shared-memory pools used by several threads of one process.
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "ipc/shm.h"
#include "ipc/shmint.h"
#include "ipc/shmp.h"
#include "tests/ipc/ipc_ns.h"

namespace {

class ShmPoolThreadTest : public IpcNsTest {
 protected:
  void SetUp() override {
    IpcNsTest::SetUp();
    Params({{"ipc/shm_psize_10", "1000000"},
            {"ipc/shm_psize_10_ignore_default", "1"},
            {"ipc/shm_pool_alignment", "4096"}});
  }
  void *Pool() {
    void *p = nullptr;
    EXPECT_EQ(SHM_OK, ShmCreate(10, 0, SHM_IS_ATT, &p));
    return p;
  }
};

int32_t At(const void *pool, long off) {
  int32_t v;
  std::memcpy(&v, static_cast<const char *>(pool) + off, 4);
  return v;
}

// The lock word names a process. Threads of the holder process do not
// pass it on that account: a second thread waits until the holder lets go,
// and cannot free the lock under it.
std::mutex seen_mutex;
std::condition_variable seen;
bool waits_seen = false;
void NoteWait(long) {
  {
    std::lock_guard<std::mutex> hold(seen_mutex);
    waits_seen = true;
  }
  seen.notify_all();
  std::this_thread::yield();
}

// Carves member 12 of the pool on a thread of its own.
class CarveOnAnotherThread {
 public:
  CarveOnAnotherThread()
      : thread_([this] {
          void *p = nullptr;
          const int rc = ShmCreate(12, 100, SHM_CREATE, &p);
          {
            std::lock_guard<std::mutex> hold(seen_mutex);
            carved_ = rc;
            done_ = true;
          }
          seen.notify_all();
        }) {}
  ~CarveOnAnotherThread() { Join(); }
  CarveOnAnotherThread(const CarveOnAnotherThread &) = delete;
  CarveOnAnotherThread &operator=(const CarveOnAnotherThread &) = delete;
  // Until the carve waited for the pool or ended: true when it ended.
  bool EndedBeforeAWait() {
    std::unique_lock<std::mutex> hold(seen_mutex);
    seen.wait(hold, [&] { return waits_seen || done_; });
    return done_;
  }
  int Join() {
    if (thread_.joinable()) thread_.join();
    return carved_;
  }

 private:
  int carved_ = -1;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(ShmPoolThreadTest, ASecondThreadOfTheHolderWaitsForIt) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  char *pool = static_cast<char *>(Pool());
  ShmISetSleep(NoteWait);
  waits_seen = false;
  ASSERT_EQ(SHM_OK, ShmPoolLock(10));
  int unlocked = -1;
  std::thread([&] { unlocked = ShmPoolUnlock(10); }).join();
  EXPECT_EQ(SHM_ERROR, unlocked);
  EXPECT_EQ(getpid(), At(pool, 0));
  CarveOnAnotherThread other;
  EXPECT_FALSE(other.EndedBeforeAWait()) << "carved while another thread held the pool";
  EXPECT_EQ(12288, At(pool, SHM_POOL_NEXT_FREE));
  EXPECT_EQ(0, At(pool, ShmIDirOffset(ShmISlot(12))));
  EXPECT_EQ(SHM_OK, ShmPoolUnlock(10));
  EXPECT_EQ(SHM_OK, other.Join());
  EXPECT_EQ(16384, At(pool, ShmIDirOffset(ShmISlot(12))));
  EXPECT_EQ(0, At(pool, 0));
  EXPECT_EQ(SHM_OK, ShmCheck());
}

// A pool detached while a thread holds it: the holder's unlock still ends
// its hold, so that another thread that attaches the pool again locks it.
TEST_F(ShmPoolThreadTest, AHoldEndsAtItsUnlockThoughThePoolWasDetached) {
  void *m = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(11, 100, SHM_CREATE, &m));
  // Another process keeps the pool while this one leaves it.
  char *kept = static_cast<char *>(IpcPShmAt(ShmIAdm(10).handle, nullptr, false));
  ASSERT_NE(IPC_P_SHM_FAILED, kept);
  ASSERT_EQ(SHM_OK, ShmPoolLock(10));
  ASSERT_EQ(SHM_OK, ShmDelete(10));
  EXPECT_EQ(SHM_OK, ShmPoolUnlock(10));
  ShmISetSleep(NoteWait);
  waits_seen = false;
  CarveOnAnotherThread other;
  const bool ended = other.EndedBeforeAWait();
  EXPECT_TRUE(ended) << "waits for a hold that ended";
  if (!ended) ShmPoolUnlock(10);
  EXPECT_EQ(SHM_OK, other.Join());
  EXPECT_EQ(0, At(Pool(), 0));
  EXPECT_EQ(0, IpcPShmDt(kept));
}

}  // namespace
