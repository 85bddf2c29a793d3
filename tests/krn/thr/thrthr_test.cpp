// Threads of the library, events, read-write locks and semaphores.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

#include "tests/krn/thr/thrfix.h"

using Clock = std::chrono::steady_clock;

namespace {

void *ReturnArg(void *arg) { return arg; }

// A gate the library's threads wait at until the test opens it. An opening
// lets through every thread that waited before it, even when the next test
// closes the gate again before such a thread has woken.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> g(mtx_);
      open_ = true;
      ++openings_;
    }
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> g(mtx_);
    open_ = false;
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mtx_);
    const unsigned long seen = openings_;
    cv_.wait(l, [&] { return open_ || openings_ != seen; });
  }

 private:
  std::mutex mtx_;
  std::condition_variable cv_;
  bool open_ = false;
  unsigned long openings_ = 0;
};

// The gates the tests' detached and cancelled threads touch are never
// destroyed: nothing orders such a thread's last touch of one before the
// end of the process, and ThreadSanitizer saw the destructor race with it.
Gate &g_release = *new Gate;
void *WaitForRelease(void *arg) {
  g_release.Wait();
  return arg;
}

#ifndef _WIN32
void *BlockUntilCancelled(void *) {
  for (;;) pause();  // a cancellation point
  return nullptr;
}
#endif

long Ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Reads a read-write lock's bookkeeping under its guard.
int WaitingWriters(THR_RWL *l) {
  ThrMtxLock(&l->guard);
  int n = l->waitingWriters;
  ThrMtxUnlock(&l->guard);
  return n;
}

// Waits for a state that no event announces (a thread has reached a wait
// inside the library). The bound only keeps a broken library from hanging
// the run; a correct one meets the state long before.
void WaitUntil(const std::function<bool()> &cond) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  bool met = cond();
  while (!met && Clock::now() < deadline) {
    std::this_thread::yield();
    met = cond();
  }
  ASSERT_TRUE(met);
}

}  // namespace

// ------------------------------------------------------------------ threads

TEST_F(ThrNotSetUp, CreateBeforeProcInitRefuses) {
  THR_ID id = 1;
  EXPECT_EQ(ThrCreate(ReturnArg, nullptr, &id), THR_ERR_NOT_INIT);
  EXPECT_EQ(id, THR_ID_NONE);
  EXPECT_EQ(ThrWait(THR_ID_NONE, nullptr), THR_ERR_NOT_INIT);
}

TEST_F(ThrThreaded, CreateAndWait) {
  int token = 0;
  THR_ID id;
  ASSERT_EQ(ThrCreate(ReturnArg, &token, &id), THR_ERR_OK);
  EXPECT_TRUE(ThrIListed(id));
  void *v = nullptr;
  EXPECT_EQ(ThrWait(id, &v), THR_ERR_OK);
  EXPECT_EQ(v, &token);
  EXPECT_FALSE(ThrIListed(id));
  EXPECT_EQ(ThrWait(id, &v), THR_ERR_INVALID_ID) << "joined already";
  EXPECT_EQ(ThrWait(ThrGetCurrentId(), &v), THR_ERR_DEADLOCK);
}

TEST_F(ThrThreaded, ExitCodeOfRunningAndEndedThread) {
  g_release.Close();
  int token = 0;
  THR_ID id;
  ASSERT_EQ(ThrCreate(WaitForRelease, &token, &id), THR_ERR_OK);
  void *v = nullptr;
  EXPECT_EQ(ThrExitCode(id, &v), THR_ERR_STILL_ALIVE);
  EXPECT_EQ(ThrExitCode(ThrGetCurrentId(), &v), THR_ERR_STILL_ALIVE);
  g_release.Open();
  unsigned rc = THR_ERR_STILL_ALIVE;
  WaitUntil([&] { return (rc = ThrExitCode(id, &v)) != THR_ERR_STILL_ALIVE; });
  EXPECT_EQ(rc, THR_ERR_OK);
  EXPECT_EQ(v, &token);
  EXPECT_FALSE(ThrIListed(id));
  EXPECT_EQ(ThrExitCode(id, &v), THR_ERR_INVALID_ID);
}

TEST_F(ThrThreaded, WaitForAllThreads) {
  int tokens[3];
  THR_ID ids[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ThrCreate(ReturnArg, &tokens[i], &ids[i]), THR_ERR_OK);
  EXPECT_EQ(ThrIListSize(), 4u);
  void *v = nullptr;
  EXPECT_EQ(ThrWait(THR_ID_NONE, &v), THR_ERR_OK);
  EXPECT_EQ(v, &tokens[2]) << "the last exit value";
  EXPECT_EQ(ThrIListSize(), 1u);
  EXPECT_TRUE(ThrIListed(ThrGetCurrentId()));
}

TEST_F(ThrThreaded, WaitAllReturnsAnEndedThread) {
  THR_ID id = 0;
  void *v = nullptr;
  EXPECT_EQ(ThrWaitAll(&id, &v), THR_ERR_DEADLOCK) << "nothing but the caller";
  EXPECT_EQ(id, THR_ID_NONE);

  g_release.Close();
  int slow = 0, fast = 0;
  THR_ID s, f;
  ASSERT_EQ(ThrCreate(WaitForRelease, &slow, &s), THR_ERR_OK);
  ASSERT_EQ(ThrCreate(ReturnArg, &fast, &f), THR_ERR_OK);
  EXPECT_EQ(ThrWaitAll(&id, &v), THR_ERR_OK);
  EXPECT_EQ(id, f);
  EXPECT_EQ(v, &fast);
  g_release.Open();
  EXPECT_EQ(ThrWait(s, &v), THR_ERR_OK);
}

TEST_F(ThrThreaded, DetachedThreads) {
  g_release.Close();
  THR_ID id;
  ASSERT_EQ(ThrCreate(WaitForRelease, nullptr, &id), THR_ERR_OK);
  EXPECT_EQ(ThrDetach(id), THR_ERR_OK);
  EXPECT_EQ(ThrDetach(id), THR_ERR_INVALID_ID) << "detached already";
  EXPECT_EQ(ThrDetach(12345), THR_ERR_INVALID_ID) << "not listed";
  THR_ID w;
  void *v;
  EXPECT_EQ(ThrWaitAll(&w, &v), THR_ERR_DEADLOCK) << "a detached thread is never waited for";
  EXPECT_EQ(ThrWait(id, &v), THR_ERR_INVALID_ID);
  EXPECT_FALSE(ThrIListed(id));
  g_release.Open();

  // The thread opens a gate as its last step, so that it has done its work
  // before the fixture takes the library down. Not a std::latch: the
  // Windows build's C++ library (gcc 12, no futex) now and then misses the
  // wake-up of a latch's wait, and the test hung under wine. The gate
  // is never destroyed: nothing orders the thread's last touch of it before
  // the end of the process.
  static Gate &ran = *new Gate;
  ran.Close();
  THR_ATTR attr{THR_SCOPE_SYSTEM, THR_DETACHED, 100};  // tiny stack raised to the floor
  ASSERT_EQ(ThrCreate2(
                &attr,
                [](void *g) -> void * {
                  static_cast<Gate *>(g)->Open();
                  return nullptr;
                },
                &ran, &id, nullptr, nullptr),
            THR_ERR_OK);
  EXPECT_EQ(ThrExitCode(id, &v), THR_ERR_INVALID_ID);
  ran.Wait();
}

TEST_F(ThrThreaded, AttributesAndSignals) {
  THR_ATTR attrs[] = {
      {0, 0, 0},
      {THR_SCOPE_PROCESS, THR_JOINABLE, 0},
      {THR_SCOPE_SYSTEM, 0, 8192},
      {THR_SCOPE_SYSTEM, 0, 1 << 20},
  };
  for (const auto &a : attrs) {
    g_release.Close();
    THR_ID id;
    ASSERT_EQ(ThrCreate2(&a, WaitForRelease, nullptr, &id, nullptr, nullptr), THR_ERR_OK);
    EXPECT_EQ(ThrKill(id, 0), THR_ERR_OK);
    EXPECT_EQ(ThrKill(id, 9999), THR_ERR_INVALID_PARAM);
    g_release.Open();
    EXPECT_EQ(ThrWait(id, nullptr), THR_ERR_OK);
    EXPECT_EQ(ThrKill(id, 0), THR_ERR_INVALID_ID);
  }
}

// Windows has no cancellation points: the request is refused there.
#ifndef _WIN32
Gate &g_cancelHeld = *new Gate;
Gate &g_cancelGo = *new Gate;
// Holds a cancel off until the test has looked at the thread, which is
// alive until then; then acts on it.
void *HoldOffCancel(void *) {
  int old;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  g_cancelHeld.Open();
  g_cancelGo.Wait();
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
  pthread_testcancel();
  return nullptr;
}

// The detach state of a thread that is still alive, -1 when unknown.
int DetachState(THR_ID id) {
  int state = -1;
  pthread_attr_t attr;
  if (pthread_getattr_np(static_cast<pthread_t>(id), &attr) == 0) {
    pthread_attr_getdetachstate(&attr, &state);
    pthread_attr_destroy(&attr);
  }
  return state;
}

// A cancelled thread leaves the list, so no call of the library can join
// it any more: the platform must reap it, or its stack and record would
// stay for the life of the process.
TEST_F(ThrThreaded, CancelUnlistsAndLeavesNoUnjoinedThread) {
  g_cancelHeld.Close();
  g_cancelGo.Close();
  THR_ID id;
  ASSERT_EQ(ThrCreate(HoldOffCancel, nullptr, &id), THR_ERR_OK);
  g_cancelHeld.Wait();
  EXPECT_EQ(ThrCancel(id), THR_ERR_OK);
  EXPECT_FALSE(ThrIListed(id));
  EXPECT_EQ(ThrWait(id, nullptr), THR_ERR_INVALID_ID);
  const int state = DetachState(id);
  g_cancelGo.Open();
  EXPECT_EQ(state, PTHREAD_CREATE_DETACHED);

  // A thread that ends at once is reaped the same way.
  ASSERT_EQ(ThrCreate(BlockUntilCancelled, nullptr, &id), THR_ERR_OK);
  EXPECT_EQ(ThrCancel(id), THR_ERR_OK);
  EXPECT_FALSE(ThrIListed(id));
}

// A thread whose list entry cannot be made runs unlisted: the platform,
// not a join of the library, must reap it.
TEST_F(ThrThreaded, UnlistedThreadIsLeftToThePlatform) {
  g_release.Close();
  ThrIFailNextListEntry();
  THR_ID id;
  ASSERT_EQ(ThrCreate(WaitForRelease, nullptr, &id), THR_ERR_OK);
  EXPECT_FALSE(ThrIListed(id));
  EXPECT_EQ(ThrWait(id, nullptr), THR_ERR_INVALID_ID);
  const int state = DetachState(id);
  g_release.Open();
  EXPECT_EQ(state, PTHREAD_CREATE_DETACHED);
}
#endif

TEST_F(ThrThreaded, CleanupUnlistsTheCaller) {
  EXPECT_TRUE(ThrIListed(ThrGetCurrentId()));
  ThrCleanup();
  EXPECT_FALSE(ThrIListed(ThrGetCurrentId()));
  EXPECT_EQ(ThrIIDFree(ThrGetCurrentId()), THR_ERR_INVALID_ID);
}

TEST_F(ThrThreaded, ExitEndsTheThreadWithItsValue) {
  int token = 0;
  THR_ID id;
  ASSERT_EQ(ThrCreate([](void *a) -> void * { ThrExit(a); }, &token, &id), THR_ERR_OK);
  void *v = nullptr;
  EXPECT_EQ(ThrWait(id, &v), THR_ERR_OK);
  EXPECT_EQ(v, &token);
}

// ------------------------------------------------------------------- events

TEST_F(ThrThreaded, EventStates) {
  THR_EVT e;
  ASSERT_EQ(ThrEvtInit(&e), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_TIMEOUT);
  EXPECT_EQ(ThrEvtSet(&e), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_OK) << "stays set";
  EXPECT_EQ(ThrEvtWaitReset(&e, 0), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_TIMEOUT) << "reset by the wait";
  ThrEvtSet(&e);
  EXPECT_EQ(ThrEvtReset(&e), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_TIMEOUT);

  auto t0 = Clock::now();
  EXPECT_EQ(ThrEvtWait(&e, 60), THR_ERR_TIMEOUT);
  EXPECT_GE(Ms(Clock::now() - t0), 59);

  EXPECT_EQ(ThrEvtDelete(&e), THR_ERR_OK);
}

// Two threads hand a turn back and forth through two events, waiting
// without limit: every wait ends by the other's set, whether it was already
// blocked or not, and each set is consumed by exactly one wait.
TEST_F(ThrThreaded, EventsWakeWaitersWithoutLimit) {
  THR_EVT ping, pong;
  ASSERT_EQ(ThrEvtInit(&ping), THR_ERR_OK);
  ASSERT_EQ(ThrEvtInit(&pong), THR_ERR_OK);
  constexpr int kRounds = 500;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(ThrEvtWaitReset(&ping, -1), THR_ERR_OK);
      EXPECT_EQ(ThrEvtSet(&pong), THR_ERR_OK);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(ThrEvtSet(&ping), THR_ERR_OK);
    EXPECT_EQ(ThrEvtWaitReset(&pong, -1), THR_ERR_OK);
  }
  other.join();
  EXPECT_EQ(ThrEvtWait(&ping, 0), THR_ERR_TIMEOUT) << "every set was consumed";
  EXPECT_EQ(ThrEvtWait(&pong, 0), THR_ERR_TIMEOUT);
  EXPECT_EQ(ThrEvtDelete(&ping), THR_ERR_OK);
  EXPECT_EQ(ThrEvtDelete(&pong), THR_ERR_OK);
}

// --------------------------------------------------------- read-write locks

TEST_F(ThrThreaded, ReadersShareWritersExclude) {
  THR_RWL l;
  ASSERT_EQ(ThrRwlInit(&l), THR_ERR_OK);
  EXPECT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  EXPECT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(ThrRwlExclusiveLock(&l, 0), THR_ERR_TIMEOUT);
  EXPECT_EQ(l.waitingWriters, 0) << "a writer that gave up is not counted";
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_NOT_LOCKED)
      << "nothing held: refused, not turned into a writer";
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(ThrRwlExclusiveLock(&l, 0), THR_ERR_OK);
  EXPECT_EQ(l.count, -1);
  EXPECT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_TIMEOUT);
  EXPECT_EQ(ThrRwlSharedLock(&l, 30), THR_ERR_TIMEOUT);
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
  EXPECT_EQ(ThrRwlDelete(&l), THR_ERR_OK);
}

TEST_F(ThrThreaded, WaitingWriterKeepsNewReadersOut) {
  THR_RWL l;
  ASSERT_EQ(ThrRwlInit(&l), THR_ERR_OK);
  ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  std::atomic<bool> wrote{false};
  std::thread w([&] {
    EXPECT_EQ(ThrRwlExclusiveLock(&l, -1), THR_ERR_OK);
    wrote = true;
    ThrRwlUnlock(&l);
  });
  WaitUntil([&] { return WaitingWriters(&l) == 1; });
  EXPECT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_TIMEOUT);
  EXPECT_FALSE(wrote.load());
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
  w.join();
  EXPECT_TRUE(wrote.load());
  EXPECT_EQ(ThrRwlSharedLock(&l, 100), THR_ERR_OK);
  ThrRwlUnlock(&l);
}

// The wait ran out, but the last try without waiting finds the lock free.
TEST_F(ThrThreaded, ExclusiveLockLastTryAfterTimeout) {
  THR_RWL l;
  ASSERT_EQ(ThrRwlInit(&l), THR_ERR_OK);
  ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  unsigned rc = 99;
  std::thread w([&] { rc = ThrRwlExclusiveLock(&l, 150); });
  WaitUntil([&] { return WaitingWriters(&l) == 1; });
  // Free the lock behind the writer's back: no wake-up reaches it.
  ThrMtxLock(&l.guard);
  l.count = 0;
  ThrMtxUnlock(&l.guard);
  w.join();
  EXPECT_EQ(rc, THR_ERR_OK);
  EXPECT_EQ(l.count, -1);
  EXPECT_EQ(l.waitingWriters, 0);
}

// A writer that gives up lets the readers it had shut out go on at once,
// not only when the current readers leave.
TEST_F(ThrThreaded, WriterTimeoutReleasesBlockedReaders) {
  THR_RWL l;
  ASSERT_EQ(ThrRwlInit(&l), THR_ERR_OK);
  ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  std::thread w([&] { EXPECT_EQ(ThrRwlExclusiveLock(&l, 100), THR_ERR_TIMEOUT); });
  WaitUntil([&] { return WaitingWriters(&l) == 1; });
  std::atomic<bool> read{false};
  std::thread r([&] {
    EXPECT_EQ(ThrRwlSharedLock(&l, 3000), THR_ERR_OK);
    read = true;
    ThrRwlUnlock(&l);
  });
  w.join();
  WaitUntil([&] { return read.load(); });
  r.join();
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
}

// --------------------------------------------------------------- semaphores

TEST_F(ThrThreaded, SemaphoreUnits) {
  THR_SEM s;
  ASSERT_EQ(ThrSemInit(&s, 1), THR_ERR_OK);
  EXPECT_EQ(ThrSemDown(&s, 2), THR_ERR_NOT_SUPPORTED);
  EXPECT_EQ(ThrSemUp(&s, 0), THR_ERR_INVALID_PARAM);
  EXPECT_EQ(ThrSemDown(&s, 1), THR_ERR_OK);
  std::atomic<int> passed{0};
  std::thread a([&] {
    ThrSemDown(&s, 1);
    ++passed;
  });
  std::thread b([&] {
    ThrSemDown(&s, 1);
    ++passed;
  });
  EXPECT_EQ(passed.load(), 0) << "no unit, no way through";
  EXPECT_EQ(ThrSemUp(&s, 2), THR_ERR_OK) << "two units wake both waiters";
  a.join();
  b.join();
  EXPECT_EQ(passed.load(), 2);
  EXPECT_EQ(s.value, 0);
  EXPECT_EQ(ThrSemDelete(&s), THR_ERR_OK);
}

TEST_F(ThrSetUpIdle, WaitingPrimitivesNeedThreadedMode) {
  THR_SEM s;
  THR_RWL l;
  ASSERT_EQ(ThrSemInit(&s, 0), THR_ERR_OK);
  ASSERT_EQ(ThrRwlInit(&l), THR_ERR_OK);
  // Idle mode cannot wait for another thread: refused instead of spinning.
  EXPECT_EQ(ThrSemDown(&s, 1), THR_ERR_NOT_INIT);
  EXPECT_EQ(ThrSemUp(&s, 1), THR_ERR_NOT_INIT);
  EXPECT_EQ(ThrRwlSharedLock(&l, -1), THR_ERR_NOT_INIT);
  EXPECT_EQ(ThrRwlExclusiveLock(&l, -1), THR_ERR_NOT_INIT);
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_NOT_INIT);
  EXPECT_EQ(ThrSemDelete(&s), THR_ERR_OK);
  EXPECT_EQ(ThrRwlDelete(&l), THR_ERR_OK);
}

// ----------------------------------------------------------------- counters

TEST_F(ThrNotSetUp, CountersAndAllocation) {
  long n = 5;
  EXPECT_EQ(ThrVarIncrement(&n), 6);
  EXPECT_EQ(ThrVarDecrement(&n), 5);
  void *slot = nullptr;
  EXPECT_EQ(ThrVarSet(&slot, &n), &n);
  EXPECT_EQ(slot, &n);
  void *p = ThrMalloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ThrFree(p), THR_ERR_OK);
}
