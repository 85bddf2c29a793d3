/*
 * Exercises the SEM2 lock object through its state cycle, its handling of damaged objects and its
 * exclusion between processes. The lock is plain memory, an eye and a state, so a test can build a
 * broken one by hand or place one in a shared mapping. A semaphore guards the attempts, and the
 * first test looks it up in the system's own table.
 */
#include <sys/mman.h>
#include <sys/sem.h>

#include <cstring>

#include "ipc/sem.h"
#include "ipc/sem2.h"
#include "tests/ipc/ipc_ns.h"

namespace {

using Sem2Test = IpcNsTest;

TEST_F(Sem2Test, LockCycle) {
  SEM2_LOCK lock;
  ASSERT_EQ(SEM2_OK, Sem2Init(&lock));
  EXPECT_EQ(SEM2_FREE, Sem2RdState(&lock));
  EXPECT_EQ(SEM2_OK, Sem2Lock(&lock, 0));
  EXPECT_EQ(SEM2_LOCKED, Sem2RdState(&lock));
  EXPECT_EQ(SEM2_BUSY, Sem2Lock(&lock, 0));
  // The holder itself gets busy with either second argument, so the lock does not nest.
  EXPECT_EQ(SEM2_BUSY, Sem2Lock(&lock, 1));
  EXPECT_EQ(SEM2_OK, Sem2Unlock(&lock));
  EXPECT_EQ(SEM2_FREE, Sem2RdState(&lock));
  EXPECT_EQ(SEM2_OK, Sem2Unlock(&lock));  // a free lock stays free
  EXPECT_EQ(SEM2_FREE, Sem2RdState(&lock));
  EXPECT_EQ(SEM2_OK, Sem2Yield());
  // The guard is private semaphore 37, left at 1 between attempts.
  auto rows = ProcSems();
  const ProcSem *guard = FindProcSem(rows, 20037);
  ASSERT_TRUE(guard);
  EXPECT_EQ(1, semctl(guard->id, 0, GETVAL));
}

TEST_F(Sem2Test, DamagedObjectsAreRefusedUnchanged) {
  struct Case {
    long eye, state;
    int lock, unlock, read;
  } const cases[] = {
      {0x11111111, 1, SEM2_BAD_EYE, SEM2_BAD_EYE, SEM2_BAD_EYE},
      {0, 0, SEM2_BAD_EYE, SEM2_BAD_EYE, SEM2_BAD_EYE},
      {SEM2_EYE, 7, SEM2_BUSY, SEM2_ERROR, SEM2_ERROR},
      {SEM2_EYE, -1, SEM2_BUSY, SEM2_ERROR, SEM2_ERROR},
  };
  for (const Case &c : cases) {
    SEM2_LOCK lock{c.eye, c.state};
    // With a valid eye, a state such as 7 counts as taken here, while unlock and read report an
    // error.
    EXPECT_EQ(c.lock, Sem2Lock(&lock, 0)) << c.eye << "/" << c.state;
    EXPECT_EQ(c.unlock, Sem2Unlock(&lock)) << c.eye << "/" << c.state;
    EXPECT_EQ(c.read, Sem2RdState(&lock)) << c.eye << "/" << c.state;
    EXPECT_EQ(c.eye, lock.eye);
    EXPECT_EQ(c.state, lock.state);
  }
}

// Four processes count under one lock in shared memory; a lost update or a
// lock taken twice shows as a wrong total.
TEST_F(Sem2Test, ProcessesCountExactly) {
  constexpr int kProcs = 4, kRounds = 100000;
  struct Shared {
    SEM2_LOCK lock;
    long count;
    long inside;
    long overlaps;
  };
  void *mem =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, mem);
  // Mapped and set up before the forks, so that the children inherit one lock and one set of
  // counters.
  Shared *sh = new (mem) Shared{};
  ASSERT_EQ(SEM2_OK, Sem2Init(&sh->lock));
  pid_t pids[kProcs];
  Signal start;  // all begin together, so that they do meet
  for (pid_t &pid : pids)
    pid = ForkChild([sh, &start] {
      if (!start.Wait()) return 3;
      for (int i = 0; i < kRounds; ++i) {
        int rc;
        while ((rc = Sem2Lock(&sh->lock, 1)) == SEM2_BUSY) {
        }
        if (rc != SEM2_OK) return 1;
        if (__atomic_add_fetch(&sh->inside, 1, __ATOMIC_SEQ_CST) != 1)
          __atomic_add_fetch(&sh->overlaps, 1, __ATOMIC_SEQ_CST);
        // Deliberately not atomic: if two processes both read 7, both write 8 and one round is
        // lost.
        sh->count = sh->count + 1;
        // Must come before the unlock, or the next holder could count 2 inside and report a false
        // overlap.
        __atomic_sub_fetch(&sh->inside, 1, __ATOMIC_SEQ_CST);
        if (Sem2Unlock(&sh->lock) != SEM2_OK) return 2;
      }
      return 0;
    });
  for (int p = 0; p < kProcs; ++p) start.Post();
  for (pid_t pid : pids) EXPECT_EQ(0, WaitChild(pid));
  EXPECT_EQ(static_cast<long>(kProcs) * kRounds, sh->count);
  EXPECT_EQ(0, sh->overlaps);
  EXPECT_EQ(SEM2_FREE, Sem2RdState(&sh->lock));
  munmap(mem, sizeof(Shared));
}

}  // namespace
