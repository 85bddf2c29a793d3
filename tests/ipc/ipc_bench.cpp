// The cross-process locks beside what they are built on:
// - MtxLock+MtxUnlock (uncontended) against lock+unlock of a process-shared
//   pthread mutex in the same kind of memory;
// - SemRq+SemRel against the raw semop pair with SEM_UNDO on the same set;
// - EvtSet+EvtWtRst against the raw SETVAL and two-operation semop they
//   make;
// - the shared-memory pool lock's take and release against the
//   process-shared pthread mutex above, and attaching a pool member by its
//   directory entry against a raw shmat+shmdt of a segment;
// - two processes taking turns on one record, against the same with a
//   process-shared pthread mutex.
// The semaphores live in a private IPC namespace when one can be made.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ipc/evt.h"
#include "ipc/mtx.h"
#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/sem.h"
#include "ipc/shmint.h"

namespace {

void *SharedPage() {
  return mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
}

pthread_mutex_t *SharedPthreadMutex() {
  auto *m = static_cast<pthread_mutex_t *>(SharedPage());
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(m, &a);
  return m;
}

bool PrivateIpc() {
  static const bool ok = unshare(CLONE_NEWIPC) == 0;
  return ok;
}

void BM_MtxLockUnlock(benchmark::State &state) {
  auto *rec = static_cast<MTX_REC *>(SharedPage());
  MtxInit(1, MTX_IMPL_SPIN, 0);
  MtxOpen(rec, "BENCH");
  for (auto _ : state) {
    MtxLock(rec, -1);
    MtxUnlock(rec);
  }
  munmap(rec, 4096);
}
BENCHMARK(BM_MtxLockUnlock);

void BM_PthreadSharedLockUnlock(benchmark::State &state) {
  pthread_mutex_t *m = SharedPthreadMutex();
  for (auto _ : state) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  pthread_mutex_destroy(m);
  munmap(m, 4096);
}
BENCHMARK(BM_PthreadSharedLockUnlock);

void BM_SemRqRel(benchmark::State &state) {
  if (!PrivateIpc()) state.SkipWithError("no private IPC namespace");
  SemInit(5, 1);
  for (auto _ : state) {
    SemRq(5, 1, 1);
    SemRel(5, 1);
  }
}
BENCHMARK(BM_SemRqRel);

void BM_RawSemopUndo(benchmark::State &state) {
  if (!PrivateIpc()) state.SkipWithError("no private IPC namespace");
  int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  semctl(id, 0, SETVAL, 1);
  struct sembuf take = {0, -1, SEM_UNDO}, give = {0, 1, SEM_UNDO};
  for (auto _ : state) {
    semop(id, &take, 1);
    semop(id, &give, 1);
  }
  semctl(id, 0, IPC_RMID);
}
BENCHMARK(BM_RawSemopUndo);

void BM_EvtSetWtRst(benchmark::State &state) {
  if (!PrivateIpc()) state.SkipWithError("no private IPC namespace");
  int h = 0;
  EvtOpen(61, &h);
  for (auto _ : state) {
    EvtSet(h);
    EvtWtRst(h, EVT_NO_WAIT);
  }
  EvtRmMgt();
}
BENCHMARK(BM_EvtSetWtRst);

void BM_RawSetvalWaitReset(benchmark::State &state) {
  if (!PrivateIpc()) state.SkipWithError("no private IPC namespace");
  int id = semget(IPC_PRIVATE, 60, IPC_CREAT | 0600);
  struct sembuf wait_reset[2] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
  for (auto _ : state) {
    semctl(id, 0, SETVAL, 0);
    semop(id, wait_reset, 2);
  }
  semctl(id, 0, IPC_RMID);
}
BENCHMARK(BM_RawSetvalWaitReset);

// A pool (key 10) with member 11 in it.
bool PoolWithMember() {
  static bool made = false;
  if (made) return true;
  PfIResetForTest(nullptr);
  zorpardem();
  ZORPARAM_PAIR p[] = {{"ipc/shm_psize_10", "1000000"},
                       {"ipc/shm_psize_10_ignore_default", "1"},
                       {nullptr, nullptr}};
  zorsetparam(p, 0);
  void *m = nullptr;
  made = ShmCreate(11, 4096, SHM_CREATE | SHM_ATTACH, &m) == SHM_OK;
  return made;
}

void BM_ShmPoolLockUnlock(benchmark::State &state) {
  if (!PrivateIpc() || !PoolWithMember()) state.SkipWithError("no private IPC namespace or pool");
  for (auto _ : state) {
    ShmPoolLock(10);
    ShmPoolUnlock(10);
  }
}
BENCHMARK(BM_ShmPoolLockUnlock);

void BM_ShmMemberAttach(benchmark::State &state) {
  if (!PrivateIpc() || !PoolWithMember()) state.SkipWithError("no private IPC namespace or pool");
  for (auto _ : state) {
    void *m = nullptr;
    ShmCreate(11, 0, SHM_ATTACH, &m);
    ShmIClear(11);  // as a process that has the pool but not yet the member
  }
}
BENCHMARK(BM_ShmMemberAttach);

void BM_RawShmatShmdt(benchmark::State &state) {
  if (!PrivateIpc()) state.SkipWithError("no private IPC namespace");
  int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  for (auto _ : state) shmdt(shmat(id, nullptr, 0));
  shmctl(id, IPC_RMID, nullptr);
}
BENCHMARK(BM_RawShmatShmdt);

// Two processes, each `state.range(0)` rounds of lock/unlock on one record;
// the time is that of both together.
template <typename Lock, typename Unlock>
void TwoProcesses(benchmark::State &state, Lock lock, Unlock unlock) {
  for (auto _ : state) {
    pid_t other = fork();
    if (other == 0) {
      for (int i = 0; i < 100000; ++i) {
        lock();
        unlock();
      }
      _exit(0);
    }
    for (int i = 0; i < 100000; ++i) {
      lock();
      unlock();
    }
    waitpid(other, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}

void BM_MtxTwoProcesses(benchmark::State &state) {
  auto *rec = static_cast<MTX_REC *>(SharedPage());
  MtxInit(1, MTX_IMPL_SPIN, 0);
  MtxOpen(rec, "BENCH2");
  // Each process is its own caller: re-register in the child.
  TwoProcesses(
      state,
      [rec] {
        static pid_t me = 0;
        if (me != getpid()) {
          me = getpid();
          MtxInit(static_cast<int>(me), MTX_IMPL_SPIN, 0);
        }
        MtxLock(rec, -1);
      },
      [rec] { MtxUnlock(rec); });
  munmap(rec, 4096);
}
BENCHMARK(BM_MtxTwoProcesses)->Unit(benchmark::kMillisecond);

void BM_PthreadTwoProcesses(benchmark::State &state) {
  pthread_mutex_t *m = SharedPthreadMutex();
  TwoProcesses(
      state, [m] { pthread_mutex_lock(m); }, [m] { pthread_mutex_unlock(m); });
  munmap(m, 4096);
}
BENCHMARK(BM_PthreadTwoProcesses)->Unit(benchmark::kMillisecond);

}  // namespace
