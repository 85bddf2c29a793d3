#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ipc/mtx.h"
#include "ipc/mtxint.h"
#include "krn/dptrc/dptrc.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/ipc/mtx_stat_capture.h"
#include "tests/include/uctest.h"

namespace {

// Before any implementation is chosen (as in a fresh process).
TEST(MtxBeforeInit, EveryPointerRefuses) {
  MtxIForgetImpl();
  MTX_REC rec{};
  int locked, owner;
  EXPECT_EQ(MTX_ENOTAVAIL, MtxOpen(&rec, cU("m")));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxLock(&rec, -1));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxTrylock(&rec));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxUnlock(&rec));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxForce(&rec, MTX_UNLOCKED, MTX_ANONYMOUS));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxGetInfo(&rec, &locked, &owner));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxSetAttr(&rec, 1));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxClose(&rec, 1));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxInit(5, MTX_IMPL_NONE, 0));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxOpen(&rec, cU("m")));  // code 1 changes nothing
}

// A record in memory that forked children share.
class SharedMtx {
 public:
  SharedMtx() {
    mem_ = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(MAP_FAILED, mem_);
  }
  ~SharedMtx() { munmap(mem_, 4096); }
  // At offset 4 the holder and depth share no aligned word, and every change
  // of them goes through the guard.
  MTX_REC *rec(int offset = 0) {
    return reinterpret_cast<MTX_REC *>(static_cast<char *>(mem_) + offset);
  }
  long *counter() { return reinterpret_cast<long *>(static_cast<char *>(mem_) + 64); }
  long *inside() { return reinterpret_cast<long *>(static_cast<char *>(mem_) + 72); }
  long *overlaps() { return reinterpret_cast<long *>(static_cast<char *>(mem_) + 80); }

 private:
  void *mem_;
};

class MtxTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MTX_OK, MtxInit(1, MTX_IMPL_SPIN, 0));
    ASSERT_EQ(MTX_OK, MtxOpen(&rec_, cU("REC1")));
  }
  alignas(8) MTX_REC rec_{};  // holder word aligned: free locks skip the guard
};

TEST(MtxInitTest, CodesAndFlags) {
  EXPECT_EQ(MTX_EINVAL, MtxInit(5, 7, 0));
  EXPECT_EQ(MTX_OK, MtxInit(5, MTX_IMPL_SPIN, MTX_FLAG_STATISTICS | MTX_FLAG_NOT_RECURSIVE));
  EXPECT_EQ(1, mtxStatistics);
  EXPECT_EQ(0, mtxRecursive);
  EXPECT_EQ(5, MtxMyCid);
  MTX_REC rec{};
  EXPECT_EQ(MTX_ENOTAVAIL, MtxInit(6, MTX_IMPL_SEMA, 0));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxOpen(&rec, cU("s")));
  EXPECT_EQ(MTX_ENOTAVAIL, MtxLock(&rec, 0));
  EXPECT_EQ(MTX_OK, MtxInit(7, MTX_IMPL_OLD, 0));
  EXPECT_EQ(1, mtxRecursive);
  struct {
    int n, spin, internal;
  } const counts[] = {{2, 2, 1}, {-5, 1, -1}, {300, 300, 100}, {0, 1, 1}};
  for (auto &c : counts) {
    MtxSetSpinCount(c.n);
    EXPECT_EQ(c.spin, mtxSpinCount) << c.n;
    EXPECT_EQ(c.internal, mtxIntSpinCount) << c.n;
  }
  MtxSetSpinCount(100);
}

TEST_F(MtxTest, OwnerCountsAndRecursion) {
  int locked = -1, owner = 0;
  EXPECT_EQ(MTX_EOPEN, MtxOpen(&rec_, cU("again")));
  ASSERT_EQ(MTX_OK, MtxLock(&rec_, 0));
  ASSERT_EQ(MTX_OK, MtxGetInfo(&rec_, &locked, &owner));
  EXPECT_EQ(1, locked);
  EXPECT_EQ(1, owner);
  EXPECT_EQ(MTX_OK, MtxLock(&rec_, 0));  // recursive by the process default
  EXPECT_EQ(2, rec_.count);
  EXPECT_EQ(MTX_EINVAL, MtxClose(&rec_, 0));  // held
  // Another caller id.
  MtxMyCid = 2;
  EXPECT_EQ(MTX_ETIMEOUT, MtxLock(&rec_, 0));
  EXPECT_EQ(MTX_EBUSY, MtxTrylock(&rec_));
  EXPECT_EQ(MTX_ETIMEOUT, MtxLock(&rec_, 20));
  EXPECT_EQ(5u, rec_.requests);
  EXPECT_EQ(3u, rec_.collisions);
  // The anonymous id never re-enters, even a record "it" holds.
  MtxMyCid = MTX_ANONYMOUS;
  rec_.owner = MTX_ANONYMOUS;
  EXPECT_EQ(MTX_EBUSY, MtxTrylock(&rec_));
  rec_.owner = 1;
  MtxMyCid = 1;
  // Attribute 0: never recursive.
  ASSERT_EQ(MTX_OK, MtxSetAttr(&rec_, 0));
  EXPECT_EQ(MTX_EBUSY, MtxTrylock(&rec_));
  EXPECT_EQ(MTX_OK, MtxUnlock(&rec_));
  EXPECT_EQ(MTX_OK, MtxUnlock(&rec_));
  EXPECT_EQ(MTX_ENOTLOCKED, MtxUnlock(&rec_));
  ASSERT_EQ(MTX_OK, MtxGetInfo(&rec_, &locked, &owner));
  EXPECT_EQ(0, locked);
  EXPECT_EQ(MTX_FREE_OWNER, owner);
  EXPECT_EQ(MTX_OK, MtxClose(&rec_, 0));
  EXPECT_EQ(MTX_EINVAL, MtxLock(&rec_, 0));
}

// -1 marks a free record: as a caller id, a holder would leave the record
// reading free and a second process would take it too. Refused, and the
// refusal changes nothing.
TEST_F(MtxTest, TheFreeMarkerIsNoCallerId) {
  EXPECT_EQ(MTX_EINVAL, MtxInit(MTX_FREE_OWNER, MTX_IMPL_SPIN, MTX_FLAG_STATISTICS));
  EXPECT_EQ(1, MtxMyCid);
  EXPECT_EQ(0, mtxStatistics);
  EXPECT_EQ(MTX_EINVAL, MtxForce(&rec_, MTX_LOCKED, MTX_FREE_OWNER));
  EXPECT_EQ(MTX_FREE_OWNER, rec_.owner);
  EXPECT_EQ(0, rec_.count);
  // Held by this process, the record is refused to another caller id.
  ASSERT_EQ(MTX_OK, MtxLock(&rec_, 0));
  MtxMyCid = 5;
  EXPECT_EQ(MTX_ETIMEOUT, MtxLock(&rec_, 0));
  MtxMyCid = 1;
  EXPECT_EQ(MTX_OK, MtxUnlock(&rec_));
}

TEST_F(MtxTest, ForceAndRecover) {
  EXPECT_EQ(MTX_OK, MtxForce(&rec_, MTX_LOCKED, 9));
  EXPECT_EQ(9, rec_.owner);
  EXPECT_EQ(MTX_ETIMEOUT, MtxLock(&rec_, 0));
  EXPECT_EQ(0, MtxRecover(&rec_));  // not ours
  EXPECT_EQ(MTX_EINVAL, MtxForce(&rec_, 5, 1));
  EXPECT_EQ(MTX_OK, MtxForce(&rec_, MTX_UNLOCKED, MTX_ANONYMOUS));
  ASSERT_EQ(MTX_OK, MtxLock(&rec_, 0));
  EXPECT_EQ(MTX_RECOVERED, MtxRecover(&rec_));
  EXPECT_EQ(MTX_FREE_OWNER, rec_.owner);
  EXPECT_EQ(MTX_OK, MtxClose(&rec_, 1));
  EXPECT_EQ(0u, rec_.eye);
  EXPECT_EQ(MTX_OK, MtxOpen(&rec_, cU("REC2")));
}

// Damaged records answer with codes, within their time-outs.
TEST_F(MtxTest, DamagedRecords) {
  MTX_REC bad = rec_;
  bad.eye = 0x12345678;
  int locked, owner;
  EXPECT_EQ(MTX_EINVAL, MtxLock(&bad, -1));
  EXPECT_EQ(MTX_EINVAL, MtxTrylock(&bad));
  EXPECT_EQ(MTX_EINVAL, MtxUnlock(&bad));
  EXPECT_EQ(MTX_EINVAL, MtxGetInfo(&bad, &locked, &owner));
  EXPECT_EQ(MTX_EINVAL, MtxForce(&bad, MTX_UNLOCKED, 1));
  EXPECT_EQ(MTX_EINVAL, MtxSetAttr(&bad, 1));
  rec_.count = -3;
  EXPECT_EQ(MTX_ENOTLOCKED, MtxUnlock(&rec_));
  rec_.count = 0;
  // A guard left by a process that has ended is taken over at once.
  pid_t gone = ForkChild([] { return 0; });
  WaitChild(gone);
  rec_.guard = static_cast<uint32_t>(gone);
  EXPECT_EQ(MTX_OK, MtxSetAttr(&rec_, 1));
  EXPECT_EQ(0u, rec_.guard);
  // A guard a live process keeps is given up on after its bound; the free
  // case of a lock and a single hold's unlock never need the guard.
  rec_.guard = 1;  // init lives as long as the machine
  EXPECT_EQ(MTX_OK, MtxLock(&rec_, 0));
  EXPECT_EQ(MTX_OK, MtxUnlock(&rec_));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MTX_ENOTAVAIL, MtxForce(&rec_, MTX_UNLOCKED, 0));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(MTX_GUARD_BOUND_MS * 3));
  rec_.guard = 0;
}

TEST_F(MtxTest, StatisticsLinesAtDoublingCounts) {
  MtxStatCapture capture;
  for (int i = 0; i < 2048; ++i) {
    ASSERT_EQ(MTX_OK, MtxLock(&rec_, 0));
    ASSERT_EQ(MTX_OK, MtxUnlock(&rec_));
  }
  const std::string text = capture.Text();
  EXPECT_NE(std::string::npos, text.find("MTXSTAT REC1    ")) << text;
  EXPECT_NE(std::string::npos, text.find(" 1024 0 0 0%"));
  EXPECT_NE(std::string::npos, text.find(" 2048 0 0 0%"));
  MTX_STATISTICS st;
  MtxGetStatistics(&rec_, &st);
  EXPECT_STREQ("REC1    ", st.name);
  EXPECT_EQ(2048u, st.requests);
}

// Four processes, each its own caller id, count under one record with
// plain locks, trylocks, time-outs and recursion mixed in; with the holder
// word aligned and not.
class MtxProcessesAt : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Offsets, MtxProcessesAt, testing::Values(0, 4),
                         [](const testing::TestParamInfo<int> &i) {
                           return "At" + std::to_string(i.param);
                         });
TEST_P(MtxProcessesAt, CountExactly) {
  constexpr int kProcs = 4, kRounds = 100000;
  SharedMtx sh;
  MTX_REC *rec = sh.rec(GetParam());
  ASSERT_EQ(MTX_OK, MtxInit(1, MTX_IMPL_SPIN, 0));
  ASSERT_EQ(MTX_OK, MtxOpen(rec, cU("STRESS")));
  pid_t pids[kProcs];
  Signal start;  // all begin together, so that they do meet
  for (int p = 0; p < kProcs; ++p)
    pids[p] = ForkChild([&sh, &start, rec, p] {
      if (MtxInit(10 + p, MTX_IMPL_SPIN, 0) != MTX_OK || !start.Wait()) return 1;
      for (int i = 0; i < kRounds; ++i) {
        int rc;
        switch (i % 4) {
          case 0: rc = MtxLock(rec, -1); break;
          case 1:
            while ((rc = MtxTrylock(rec)) == MTX_EBUSY) {
            }
            break;
          case 2:
            while ((rc = MtxLock(rec, 1)) == MTX_ETIMEOUT) {
            }
            break;
          default:
            rc = MtxLock(rec, -1);
            if (rc == MTX_OK) rc = MtxLock(rec, 0);
            break;
        }
        if (rc != MTX_OK) return 2;
        if (__atomic_add_fetch(sh.inside(), 1, __ATOMIC_SEQ_CST) != 1)
          __atomic_add_fetch(sh.overlaps(), 1, __ATOMIC_SEQ_CST);
        *sh.counter() = *sh.counter() + 1;
        if (i % 8192 == 0) sched_yield();  // now and then, make the others wait
        __atomic_sub_fetch(sh.inside(), 1, __ATOMIC_SEQ_CST);
        if (i % 4 == 3 && MtxUnlock(rec) != MTX_OK) return 3;
        if (MtxUnlock(rec) != MTX_OK) return 3;
      }
      return 0;
    });
  for (int p = 0; p < kProcs; ++p) start.Post();
  for (pid_t pid : pids) EXPECT_EQ(0, WaitChild(pid));
  EXPECT_EQ(static_cast<long>(kProcs) * kRounds, *sh.counter());
  EXPECT_EQ(0, *sh.overlaps());
  EXPECT_EQ(MTX_FREE_OWNER, rec->owner);
  EXPECT_EQ(0, rec->count);
}

// A caller killed while holding the record: a process that takes over its
// caller id recovers it; anyone may force it free.
TEST(MtxProcesses, KilledHolder) {
  SharedMtx sh;
  ASSERT_EQ(MTX_OK, MtxInit(1, MTX_IMPL_SPIN, 0));
  ASSERT_EQ(MTX_OK, MtxOpen(sh.rec(), cU("DEAD")));
  for (bool recover : {true, false}) {
    Signal held;
    pid_t holder = ForkChild([&] {
      if (MtxInit(7, MTX_IMPL_SPIN, 0) != MTX_OK || MtxLock(sh.rec(), -1) != MTX_OK) return 1;
      held.Post();
      for (;;) pause();
    });
    ASSERT_TRUE(held.Wait());
    kill(holder, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, WaitChild(holder));
    EXPECT_EQ(MTX_ETIMEOUT, MtxLock(sh.rec(), 10));
    if (recover) {
      ASSERT_EQ(MTX_OK, MtxInit(7, MTX_IMPL_SPIN, 0));
      EXPECT_EQ(MTX_RECOVERED, MtxRecover(sh.rec()));
      ASSERT_EQ(MTX_OK, MtxInit(1, MTX_IMPL_SPIN, 0));
    } else {
      EXPECT_EQ(MTX_OK, MtxForce(sh.rec(), MTX_UNLOCKED, MTX_ANONYMOUS));
    }
    EXPECT_EQ(MTX_OK, MtxLock(sh.rec(), 0));
    EXPECT_EQ(MTX_OK, MtxUnlock(sh.rec()));
  }
}

TEST(MtxOld, LockUnlockAndOwnership) {
  MTX_REC rec{};
  ASSERT_EQ(MTX_OK, MtxInit(3, MTX_IMPL_OLD, 0));
  ASSERT_EQ(MTX_OK, MtxOpen(&rec, cU("OLD")));
  EXPECT_EQ(MTX_OK, MtxLock(&rec, -1));
  EXPECT_EQ(MTX_OK, MtxTrylock(&rec));
  MtxMyCid = 4;
  EXPECT_EQ(MTX_EBUSY, MtxTrylock(&rec));
  EXPECT_EQ(MTX_ETIMEOUT, MtxLock(&rec, 0));
  EXPECT_EQ(MTX_ENOTOWNER, MtxUnlock(&rec));
  EXPECT_EQ(MTX_EINVAL, MtxForce(&rec, MTX_LOCKED, 4));
  MtxMyCid = 3;
  EXPECT_EQ(MTX_OK, MtxUnlock(&rec));
  EXPECT_EQ(3, rec.owner);
  EXPECT_EQ(MTX_OK, MtxUnlock(&rec));
  EXPECT_EQ(MTX_FREE_OWNER, rec.owner);
  EXPECT_EQ(MTX_OK, MtxClose(&rec, 0));
  EXPECT_EQ(MTX_EINVAL, MtxClose(&rec, 0));
}

// The OLD form re-enters a record by the recursion rule: a record made never
// recursive, or held by the anonymous caller id, is busy for a second take
// of the same caller id, which is what another thread of the holder's
// process is. Before, the OLD form re-entered on the caller id alone.
TEST(MtxOld, ReentryFollowsTheRecursionRule) {
  struct {
    int cid, attr;  // attr 2: left as the open made it (the process default)
    int want;
  } const rows[] = {
      {3, 2, MTX_OK}, {3, 1, MTX_OK}, {3, 0, MTX_EBUSY}, {MTX_ANONYMOUS, 2, MTX_EBUSY}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "cid " << r.cid << " attribute " << r.attr);
    MTX_REC rec{};
    ASSERT_EQ(MTX_OK, MtxInit(r.cid, MTX_IMPL_OLD, 0));
    ASSERT_EQ(MTX_OK, MtxOpen(&rec, cU("OLD")));
    if (r.attr != 2) MtxSetAttr(&rec, r.attr);
    ASSERT_EQ(MTX_OK, MtxLock(&rec, -1));
    int second = -1;
    std::thread other([&] { second = MtxTrylock(&rec); });
    other.join();
    EXPECT_EQ(r.want, second);
    EXPECT_EQ(r.want == MTX_OK ? MTX_OK : MTX_ETIMEOUT, MtxLock(&rec, 0));
    EXPECT_EQ(r.want == MTX_OK ? 3 : 1, rec.count);
    while (rec.count > 0) ASSERT_EQ(MTX_OK, MtxUnlock(&rec));
    EXPECT_EQ(MTX_FREE_OWNER, rec.owner);
    EXPECT_EQ(MTX_OK, MtxClose(&rec, 0));
  }
}

}  // namespace

// A lock that waits on a record which another thread then closes by force
// does not come back holding the closed record.
TEST_F(MtxTest, LockWaitingAcrossAForcedCloseIsRefused) {
  ASSERT_EQ(MTX_OK, MtxForce(&rec_, MTX_LOCKED, 9));  // another process holds it
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = MtxLock(&rec_, 5000); });
  while (std::atomic_ref<uint32_t>(rec_.collisions).load() == 0) std::this_thread::yield();
  ASSERT_EQ(MTX_OK, MtxClose(&rec_, 1));
  waiter.join();
  EXPECT_EQ(MTX_EINVAL, result.load());
  EXPECT_NE(static_cast<int32_t>(MtxMyCid), rec_.owner);
}
