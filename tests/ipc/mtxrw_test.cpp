/*
 * Exercises read-write lock records, first inside one process and then between forked ones. The
 * fixture gives each of its tests a newly opened record under caller id 1; tests then set owner,
 * shared count or waiting mark directly or through MtxRwForce to stand in for other holders.
 * Helper threads run under the same process-wide caller id, so a foreign holder is played by
 * another number, such as 9 or 99. The process tests map the record shared and open it before
 * forking, and each child calls MtxInit for an id of its own. Trace stream, trace level and wait
 * settings are process-wide too, so a test that changes them has to set them again before it ends.
 */
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ipc/mtx.h"
#include "ipc/mtxrw.h"
#include "krn/dptrc/dptrc.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/ipc/mtx_stat_capture.h"
#include "tests/include/uctest.h"

namespace {

// The record is a member, so no holder or count passes from one test to the next, and a test may
// end with its locks still held.
class MtxRwTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MTX_OK, MtxInit(1, MTX_IMPL_SPIN, 0));
    ASSERT_EQ(MTX_OK, MtxRwOpen(&rw_));
  }
  MTX_RW_INFO Info() {
    MTX_RW_INFO info{};
    EXPECT_EQ(MTX_OK, MtxRwGetInfo2(&rw_, &info));
    return info;
  }
  MTX_RW_REC rw_{};
};

// A lock that waits on a record which another thread then closes does not
// come back holding the closed record, exclusive or shared.
TEST_F(MtxRwTest, LocksWaitingAcrossACloseAreRefused) {
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const int open = MtxRwOpen(&rw_);  // open from the set-up, closed by the round before
    ASSERT_TRUE(open == MTX_OK || open == MTX_EOPEN) << open;
    std::atomic_ref<int32_t>(rw_.owner).store(9);  // another process holds it
    // Taken before the waiter starts, because the count may already be above 0 in the second
    // round; comparing with 0 could end the spin below before the waiter has met the owner.
    const uint32_t seen = std::atomic_ref<uint32_t>(rw_.collisions).load();
    std::atomic<int> result{-1};
    std::thread waiter([&] {
      result = exclusive ? MtxRwExclusiveLock(&rw_, 5000, 0) : MtxRwSharedLock(&rw_, 5000, 0);
    });
    while (std::atomic_ref<uint32_t>(rw_.collisions).load() == seen) std::this_thread::yield();
    // Closing only after a new collision is counted proves that the waiter had found the record
    // open and held. A lock that began after the close would also give MTX_EINVAL, without testing
    // the wait.
    ASSERT_EQ(MTX_OK, MtxRwClose(&rw_));
    waiter.join();
    EXPECT_EQ(MTX_EINVAL, result.load());
    EXPECT_EQ(0, std::atomic_ref<int32_t>(rw_.shared).load());
    // 1 is the caller id of this process, so this value would mean that the waiter took the closed
    // record.
    EXPECT_NE(1, std::atomic_ref<int32_t>(rw_.owner).load());
  }
}

// A statistics line that falls due at a shared unlock is written also when
// the unlock finds no holder.
TEST_F(MtxRwTest, StatisticsLineAtASharedUnlockWithoutHolder) {
  MtxStatCapture capture;
  // Each round makes one request, which leaves the count at 1023, one short of the count at which
  // a line falls due.
  for (int i = 0; i < 1023; ++i) {
    ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));
    ASSERT_EQ(MTX_OK, MtxRwSharedUnlock(&rw_));
  }
  ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));  // the 1024th request
  // The last argument is added to the shared count, 1 - 1 = 0, and the 0 before it leaves the
  // owner alone.
  ASSERT_EQ(MTX_OK, MtxRwForce(&rw_, 0, 0, -1));   // its holder is gone
  EXPECT_EQ(MTX_RW_NO_SHARED, MtxRwSharedUnlock(&rw_));
  const std::string text = capture.Text();
  EXPECT_NE(std::string::npos, text.find("MTXSTAT ")) << text;
  EXPECT_NE(std::string::npos, text.find(" 1024 0 0 0%")) << text;
}

TEST_F(MtxRwTest, SharedUnlockAndForce) {
  EXPECT_EQ(MTX_EOPEN, MtxRwOpen(&rw_));
  EXPECT_EQ(MTX_RW_NO_SHARED, MtxRwSharedUnlock(&rw_));
  // The refused unlock does not step the generation.
  EXPECT_EQ(0u, Info().generation);
  ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));
  ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));
  EXPECT_EQ(MTX_OK, MtxRwSharedUnlock(&rw_));
  EXPECT_EQ(1, Info().shared);
  EXPECT_EQ(1u, Info().generation);
  ASSERT_EQ(MTX_OK, MtxRwForce(&rw_, 0, 0, 2));
  rw_.waiting_excl = 4;
  // The shared count is 1 + 2 = 3 here, and 3 - 5 would be -2; it stops at 0. The same call sets
  // owner 7 and clears the waiting mark. The two forces bring the generation from 1 to 3.
  ASSERT_EQ(MTX_OK, MtxRwForce(&rw_, 7, 1, -5));
  MTX_RW_INFO info = Info();
  EXPECT_EQ(7, info.owner);
  EXPECT_EQ(0, info.shared);
  EXPECT_EQ(0, info.waiting_excl);
  EXPECT_EQ(3u, info.generation);
}

TEST_F(MtxRwTest, ExclusiveAgainstShared) {
  ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));
  // Clears what the shared lock counted, so that the one refused exclusive lock shows as exactly
  // one request and one collision.
  rw_.requests = rw_.collisions = 0;
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwExclusiveLock(&rw_, 0, 0));
  EXPECT_EQ(1u, rw_.requests);
  EXPECT_EQ(1u, rw_.collisions);
  EXPECT_EQ(0, Info().waiting_excl);
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwExclusiveLock(&rw_, 5, 1));
  EXPECT_EQ(0, Info().waiting_excl);  // a waiter that gives up leaves no mark
  // The only shared holder becomes the exclusive owner.
  EXPECT_EQ(MTX_OK, MtxRwTryPromoteLock(&rw_));
  EXPECT_EQ(1, Info().owner);
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwSharedLock(&rw_, 0, 0));
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwExclusiveLock(&rw_, 0, 0));  // not recursive
  EXPECT_EQ(MTX_OK, MtxRwExclusiveUnlock(&rw_));
  ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));
  ASSERT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));
  // Both shared holds come from the same caller id, yet promotion is refused: it goes by the
  // number of holds, and here that is 2.
  EXPECT_EQ(MTX_EBUSY, MtxRwTryPromoteLock(&rw_));
}

TEST_F(MtxRwTest, WaitingExclusiveHoldsSharedBack) {
  rw_.waiting_excl = 1;  // no one holds it, but a writer is queued
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwSharedLock(&rw_, 0, 0));
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwSharedLock(&rw_, 10, 1));
  rw_.waiting_excl = 0;
  EXPECT_EQ(MTX_OK, MtxRwSharedLock(&rw_, 0, 0));
}

TEST_F(MtxRwTest, ForceSharedDropsHoldersThatStay) {
  ASSERT_EQ(MTX_OK, MtxRwForce(&rw_, 0, 0, 2));  // two holders that died
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwForceShared(&rw_, 0));
  // Nobody will ever unlock these two holds, so the call succeeds only by dropping them once its
  // time-out has passed.
  EXPECT_EQ(MTX_OK, MtxRwForceShared(&rw_, 10));
  MTX_RW_INFO info = Info();
  EXPECT_EQ(0, info.shared);
  EXPECT_EQ(0, info.waiting_excl);
  EXPECT_EQ(MTX_OK, MtxRwExclusiveLock(&rw_, 0, 0));
}

// An endless wait that passes the warning time writes its "deadlock ?"
// line to the mutexes' trace: a warning line for a mutex, a plain level-1
// line for the read-write locks, whose text carries its own "WARNING:".
TEST_F(MtxRwTest, EndlessWaitsWriteDeadlockLines) {
  char path[] = "/tmp/mtxtrcXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  FILE *f = std::fopen(path, "a");  // appends also after the file is emptied
  ASSERT_NE(f, nullptr);
  // Unbuffered, so that the waiter's line reaches the file while it still waits; the loop below
  // reads the file by its path, not through this stream.
  std::setvbuf(f, nullptr, _IONBF, 0);
  FILE *saved_trc = mtxTrc;
  const int saved_level = ct_level;
  mtxTrc = f;
  ct_level = 1;
  // With a warning time of 0 an endless wait is overdue at once, and the test need not sit through
  // a real delay.
  MtxSetWaitWarningTimeout(0);
  MtxSetYieldCount(0);
  MTX_REC rec{};
  ASSERT_EQ(MTX_OK, MtxOpen(&rec, cU("waiting1")));
  // MtxRwOpen takes no name, so the eight characters are put in directly, without a terminating
  // zero.
  std::memcpy(rw_.name, "waiting2", 8);
  const struct {
    const char *line;  // what the waiter writes, up to its record
    bool warning;      // written as a warning line
    std::function<void()> hold, wait, release;
  } rows[] = {
      {" MtxLock ", true, [&] { rec.owner = 99; }, [&] { EXPECT_EQ(MTX_OK, MtxLock(&rec, -1)); },
       [&] { EXPECT_EQ(MTX_OK, MtxForce(&rec, MTX_UNLOCKED, MTX_ANONYMOUS)); }},
      {"WARNING: MtxRwExclusiveLock ", false, [&] { MtxRwForce(&rw_, 99, 1, 0); },
       [&] { EXPECT_EQ(MTX_OK, MtxRwExclusiveLock(&rw_, -1, 0)); },
       [&] { MtxRwForce(&rw_, -1, 1, 0); }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.line);
    r.hold();
    std::thread waiter(r.wait);
    // The waiter's line tells that it waits; then the holder goes.
    std::string text;
    // The bound makes a missing line fail the test instead of hanging it.
    for (int i = 0; i < 200000 && text.find(r.line) == std::string::npos; ++i) {
      std::this_thread::yield();
      std::ifstream in(path);
      std::stringstream all;
      all << in.rdbuf();
      text = TraceText(all.str());
    }
    // Release and join come before the assertion on the text: leaving the test with the thread
    // still joinable would terminate the whole program.
    r.release();
    waiter.join();
    const size_t at = text.find(r.line);
    ASSERT_NE(at, std::string::npos) << text;
    // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
    const size_t begin = text.rfind('\n', at) + 1;
    const std::string line = text.substr(begin, text.find('\n', at) - begin);
    EXPECT_NE(line.find("owner=99 deadlock ?"), std::string::npos) << line;
    EXPECT_EQ(line.find("*** WARNING => ") != std::string::npos, r.warning) << line;
    if (r.warning) EXPECT_NE(line.find(" [mtxxx_mt "), std::string::npos) << line;
    std::fclose(std::fopen(path, "w"));  // the next row starts on an empty file
  }
  // The first row's waiter thread left the mutex locked; this thread can unlock it because both
  // have the same caller id.
  EXPECT_EQ(MTX_OK, MtxUnlock(&rec));
  MtxClose(&rec, 1);
  MtxSetWaitWarningTimeout(900);
  MtxSetYieldCount(30);
  ct_level = saved_level;
  mtxTrc = saved_trc;
  std::fclose(f);
  std::remove(path);
}

TEST_F(MtxRwTest, DamagedRecordsAreRefused) {
  MTX_RW_REC bad = rw_;
  bad.eye = 1;
  MTX_RW_INFO info;
  // The endless time-out shows that the record is checked before any waiting; otherwise this call
  // might not return.
  EXPECT_EQ(MTX_EINVAL, MtxRwExclusiveLock(&bad, -1, 0));
  EXPECT_EQ(MTX_EINVAL, MtxRwSharedLock(&bad, -1, 0));
  EXPECT_EQ(MTX_EINVAL, MtxRwExclusiveUnlock(&bad));
  EXPECT_EQ(MTX_EINVAL, MtxRwSharedUnlock(&bad));
  EXPECT_EQ(MTX_EINVAL, MtxRwTryPromoteLock(&bad));
  EXPECT_EQ(MTX_EINVAL, MtxRwForce(&bad, 1, 1, 0));
  EXPECT_EQ(MTX_EINVAL, MtxRwForceShared(&bad, 0));
  EXPECT_EQ(MTX_EINVAL, MtxRwGetInfo2(&bad, &info));
  EXPECT_EQ(MTX_OK, MtxRwClose(&rw_));
  EXPECT_EQ(MTX_EINVAL, MtxRwSharedLock(&rw_, 0, 0));
}

// Writers change two fields together, readers check they agree; four
// processes, a quarter of the rounds writing.
TEST(MtxRwProcesses, ReadersSeeWholeWrites) {
  constexpr int kProcs = 4, kRounds = 100000;
  struct Shared {
    MTX_RW_REC rw;
    long a, b, torn, writes;
  };
  void *mem =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, mem);
  Shared *sh = new (mem) Shared{};
  ASSERT_EQ(MTX_OK, MtxInit(1, MTX_IMPL_SPIN, 0));
  ASSERT_EQ(MTX_OK, MtxRwOpen(&sh->rw));
  Signal start;
  pid_t pids[kProcs];
  for (int p = 0; p < kProcs; ++p)
    pids[p] = ForkChild([sh, &start, p] {
      if (MtxInit(20 + p, MTX_IMPL_SPIN, 0) != MTX_OK || !start.Wait()) return 1;
      for (int i = 0; i < kRounds; ++i) {
        if (i % 4 == 0) {
          if (MtxRwExclusiveLock(&sh->rw, -1, 0) != MTX_OK) return 2;
          // Relaxed accesses add no ordering of their own, so a and b agree for readers only if
          // the lock orders and excludes properly.
          long a = __atomic_load_n(&sh->a, __ATOMIC_RELAXED);
          __atomic_store_n(&sh->a, a + 1, __ATOMIC_RELAXED);
          __atomic_store_n(&sh->b, a + 1, __ATOMIC_RELAXED);
          // A plain increment on purpose: two writers inside at once could lose a step, and the
          // total at the end would fall short.
          ++sh->writes;
          if (MtxRwExclusiveUnlock(&sh->rw) != MTX_OK) return 3;
        } else {
          int rc;
          // The short time-out with a retry also sends readers through the give-up path while
          // writers come and go.
          while ((rc = MtxRwSharedLock(&sh->rw, 1, 0)) == MTX_ETIMEOUT) {
          }
          if (rc != MTX_OK) return 4;
          if (__atomic_load_n(&sh->a, __ATOMIC_RELAXED) !=
              __atomic_load_n(&sh->b, __ATOMIC_RELAXED))
            __atomic_add_fetch(&sh->torn, 1, __ATOMIC_SEQ_CST);
          if (MtxRwSharedUnlock(&sh->rw) != MTX_OK) return 5;
        }
      }
      return 0;
    });
  for (int p = 0; p < kProcs; ++p) start.Post();
  for (pid_t pid : pids) EXPECT_EQ(0, WaitChild(pid));
  // Rounds 0, 4, 8 and so on write, 25000 in each process and 100000 in all.
  EXPECT_EQ(static_cast<long>(kProcs) * kRounds / 4, sh->writes);
  EXPECT_EQ(sh->writes, sh->a);
  EXPECT_EQ(0, sh->torn);
  MTX_RW_INFO info;
  ASSERT_EQ(MTX_OK, MtxRwGetInfo2(&sh->rw, &info));
  EXPECT_EQ(MTX_FREE_OWNER, info.owner);
  EXPECT_EQ(0, info.shared);
  EXPECT_EQ(0, info.waiting_excl);
  munmap(mem, sizeof(Shared));
}

TEST(MtxRwProcesses, KilledWriterIsForcedOut) {
  MTX_RW_REC *rw = static_cast<MTX_RW_REC *>(
      mmap(nullptr, sizeof(MTX_RW_REC), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void *>(rw));
  ASSERT_EQ(MTX_OK, MtxInit(1, MTX_IMPL_SPIN, 0));
  ASSERT_EQ(MTX_OK, MtxRwOpen(rw));
  Signal held;
  pid_t writer = ForkChild([&] {
    if (MtxInit(9, MTX_IMPL_SPIN, 0) != MTX_OK || MtxRwExclusiveLock(rw, -1, 0) != MTX_OK) return 1;
    // Posted only once the lock is held, so the kill is sure to hit an owner.
    held.Post();
    for (;;) pause();
  });
  ASSERT_TRUE(held.Wait());
  kill(writer, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, WaitChild(writer));
  // The death of the owner frees nothing by itself; the record stays taken until someone forces
  // it.
  EXPECT_EQ(MTX_ETIMEOUT, MtxRwSharedLock(rw, 5, 0));
  ASSERT_EQ(MTX_OK, MtxRwForce(rw, MTX_FREE_OWNER, 1, 0));
  EXPECT_EQ(MTX_OK, MtxRwSharedLock(rw, 0, 0));
  munmap(rw, sizeof(MTX_RW_REC));
}

}  // namespace
