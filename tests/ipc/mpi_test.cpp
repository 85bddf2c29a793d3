#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "flat/pf.h"
#include "ipc/evt.h"
#include "ipc/mpiint.h"
#include "ipc/shm.h"
#include "ipc/shmint.h"
#include "tests/ipc/mpi_fixture.h"
#include "tests/lib/malloc_fail.h"
#include "tests/lib/scratch_dir.h"
#include "tests/lib/test_source.h"

namespace {

// ---- administration ---------------------------------------------------------

struct SizeCase {
  std::initializer_list<std::pair<const char *, const char *>> params;
  uint64_t total, bufsize;
  int flags;
  int pipes, cap, rec, bufs, limit, reserved, quota;
};

TEST_F(MpiTest, SizesFromArgumentsAndSettings) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "one thread over large areas: nothing for ThreadSanitizer to check, slowest there";
#endif
  const SizeCase cases[] = {
      {{}, 0, 0, 0, 4000, 65536, 65584, 31, 524288, 9, 10},
      {{}, 0, 1000, 0, 4000, 1008, 1056, 1985, 524288, 595, 10},
      {{}, 0, 1024, 0, 4000, 1024, 1072, 1956, 524288, 586, 10},
      {{}, 4194304, 0, 0, 4000, 65536, 65584, 63, 1048576, 18, 10},
      {{{"mpi/max_pipes", "50000"}}, 0, 0, 0, 45000, 65536, 65584, 31, 524288, 9, 10},
      {{{"mpi/max_pipes", "50000"}}, 0, 0, MPI_INIT_NOCAP, 50000, 65536, 65584, 31, 524288, 9, 10},
      {{{"mpi/dynamic_quota", "2"}}, 0, 0, 0, 4000, 65536, 65584, 31, 524288, 9, 4},
      {{{"mpi/dynamic_quota", "300"}}, 0, 0, 0, 4000, 65536, 65584, 31, 524288, 9, 100},
      {{{"mpi/reserved_quota", "150"}}, 0, 0, 0, 4000, 65536, 65584, 31, 524288, 46, 10},
      {{{"mpi/max_pipe_size_KB", "1"}, {"mpi/reserved_quota", "50"}},
       0,
       0,
       0,
       4000,
       65536,
       65584,
       31,
       65584,
       15,
       10},
  };
  for (const SizeCase &c : cases) {
    FreshStore(c.params);
    ASSERT_EQ(MPI_OK, MpiIInit(c.total, c.bufsize, MPI_INIT_HEAP | c.flags)) << c.pipes;
    MPI_ADM_INFO info{};
    ASSERT_EQ(MPI_OK, MpiGetAdmInfo(&info));
    MPI_ADM *a = MpiIAdm();
    EXPECT_EQ(c.pipes, info.maxPipes);
    EXPECT_EQ(c.cap, info.cap);
    EXPECT_EQ(c.rec, info.recSize);
    EXPECT_EQ(c.bufs, info.totalBufs);
    EXPECT_EQ(c.limit, a->maxPipeSize);
    EXPECT_EQ(c.reserved, info.reservedBufs);
    EXPECT_EQ(c.bufs - c.reserved, info.nonReservedBufs);
    EXPECT_EQ(c.quota, info.quota);
    EXPECT_EQ(2 * c.pipes, a->evtSlots);
    MpiLayout lay = MpiIComputeLayout(c.pipes, c.bufs, c.rec);
    EXPECT_EQ(lay.bufTab, a->bufTab);
    EXPECT_EQ(304 + 40 + 416L * c.pipes, a->bufTab);
    int index;
    // Without event flags only pipes of mode 2 can be made.
    EXPECT_EQ((c.flags & MPI_INIT_NOCAP) ? MPI_EEVT : MPI_OK, MpiICreate(nullptr, 0, 0, &index));
    EXPECT_EQ(MPI_OK, MpiICreate(nullptr, 0, MPI_CREATE_NOEVT, &index));
    ASSERT_EQ(MPI_OK, MpiCleanup());
  }
}

TEST_F(MpiTest, EventRecordsHandedOutFromTheTop) {
  FreshStore({{"mpi/max_pipes", "10"}});
  Heap();
  const MPI_ADM *a = MpiIAdm();
  auto key_of = [&](int32_t off) {
    return reinterpret_cast<const MPI_EVT_REC *>(mpiLoc.adm + off)->key;
  };
  EXPECT_EQ(9019, key_of(a->evtFree));
  int index;
  ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 0, 0, &index));
  const MPI_PIPE_REC *p = MpiIPipeAt(index);
  EXPECT_EQ(9019, key_of(p->rdEvt));
  EXPECT_EQ(9018, key_of(p->wrEvt));
  MPI_HDL set;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&set));
  EXPECT_EQ(9017, key_of(static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, set.index))->event));
}

TEST_F(MpiTest, SecondInitAndAttach) {
  ASSERT_EQ(MPI_OK, MpiIInit(0, 0, 0));
  char *first = mpiLoc.adm;
  int index;
  ASSERT_EQ(MPI_OK, MpiICreate(cU("kept"), 0, 0, &index));
  EXPECT_EQ(MPI_OK, MpiIInit(0, 0, 0));  // already initialised: nothing touched
  EXPECT_EQ(first, mpiLoc.adm);
  EXPECT_EQ(MPI_OK, MpiIInit(0, 0, MPI_INIT_ATTACH));
  int again;
  EXPECT_EQ(MPI_EXISTS, MpiICreate(cU("kept"), 0, 0, &again));
  EXPECT_EQ(index, again);
  // Another process attaches by creating: the segment exists.
  pid_t child = ForkChild([] {
    MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
    ShmIForget();
    MpiIResetForTest();
    MPI_HDL h;
    if (MpiIInit(0, 0, 0) != MPI_OK) return 1;
    return MpiOpen(cU("kept"), -1, MPI_OPEN_WRITE, &h) == MPI_OK ? 0 : 2;
  });
  EXPECT_EQ(0, WaitChild(child));
}

TEST_F(MpiTest, VersionMismatchLeavesTheProcessUninitialised) {
  ASSERT_EQ(MPI_OK, MpiIInit(0, 0, 0));
  MpiIAdm()->version = 700004;
  ASSERT_EQ(MPI_OK, MpiDetachAdm());
  EXPECT_EQ(MPI_EVERSION, MpiIInit(0, 0, MPI_INIT_ATTACH));
  EXPECT_EQ(MPI_EVERSION, MpiIInit(0, 0, 0));  // still not initialised
  int index;
  EXPECT_EQ(MPI_ERROR, MpiICreate(nullptr, 0, 0, &index));
  void *addr = nullptr;
  ASSERT_EQ(SHM_OK, ShmCreate(MPI_SHM_KEY, 0, SHM_ATTACH, &addr));
  static_cast<MPI_ADM *>(addr)->version = MPI_VERSION;
  ShmDelete2(MPI_SHM_KEY, 0);
  EXPECT_EQ(MPI_OK, MpiIInit(0, 0, MPI_INIT_ATTACH));
}

TEST_F(MpiTest, DetachAndInitAgain) {
  Heap();
  ASSERT_EQ(MPI_OK, MpiDetachAdm());
  int index;
  EXPECT_EQ(MPI_ERROR, MpiICreate(nullptr, 0, 0, &index));
  Heap();  // a new area; the old one is not leaked
  EXPECT_EQ(MPI_OK, MpiICreate(nullptr, 0, 0, &index));
}

// Eight threads start the process-memory area at once: one start-up, the
// others wait for it, and every caller finds the one sound area.
TEST_F(MpiTest, EightThreadsStartTheProcessAreaOnce) {
  constexpr int kThreads = 8, kRounds = 5;
  FreshStore({{"mpi/max_pipes", "1000"}});  // enough tables to format for the race
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    int rc[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        rc[t] = MpiIInit(8 * 1072, 1024, MPI_INIT_HEAP | MPI_INIT_NOCAP);
      });
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(MPI_OK, rc[t]) << round << "/" << t;
    MPI_ADM_INFO info{};
    ASSERT_EQ(MPI_OK, MpiGetAdmInfo(&info)) << round;
    EXPECT_EQ(8, info.totalBufs) << round;
    Pipe p = Open(nullptr, MPI_CREATE_NOEVT);  // no event flags: the area alone
    ASSERT_EQ(MPI_OK, Send(p.w, "sound")) << round;
    EXPECT_EQ(std::make_pair(static_cast<int>(MPI_OK), std::string("sound")), Take(p.r)) << round;
    ASSERT_EQ(MPI_OK, MpiCleanup()) << round;
  }
}

// Under the mutex layer's OLD form, threads of the process share the caller
// id that the area's mutexes are held by: the pipes' mutexes still keep
// them apart (before, a second thread re-entered a held record, and the
// event free list and pipe lists were changed by two threads at once).
TEST_F(MpiTest, ThreadsKeepApartUnderTheOldMutexForm) {
  constexpr int kThreads = 4, kRounds = 20;
  ASSERT_EQ(MTX_OK, MtxInit(static_cast<int>(getpid()), MTX_IMPL_OLD, 0));
  Heap(kThreads * 2);
  std::atomic<int> ready{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        int index = -1;
        MPI_HDL r{}, w{};
        if (MpiICreate(nullptr, 0, 0, &index) != MPI_OK ||
            MpiOpen(nullptr, index, MPI_OPEN_READ, &r) != MPI_OK ||
            MpiOpen(nullptr, index, MPI_OPEN_WRITE, &w) != MPI_OK || Send(w, "apart") != MPI_OK ||
            Take(r) != std::make_pair(static_cast<int>(MPI_OK), std::string("apart")) ||
            MpiFreeInbufById(r, -1) != MPI_OK || MpiClose(w, MPI_CLOSE_DELETE) != MPI_OK ||
            MpiClose(r, MPI_CLOSE_DELETE) != MPI_OK)
          failures.fetch_add(1);
      }
    });
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  MPI_ADM_INFO info{};
  ASSERT_EQ(MPI_OK, MpiGetAdmInfo(&info));
  EXPECT_EQ(0, info.usedPipes);
  EXPECT_EQ(0, info.usedBufs);
  ASSERT_EQ(MPI_OK, MpiCleanup());
  ASSERT_EQ(MTX_OK, MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0));
}

// The area's figures and the dump's summary read the used and peak counts
// while other threads take and free buffers and make and delete pipes
// (before, plain reads beside writes under another lock: a data race).
TEST_F(MpiTest, FiguresReadWhileOtherThreadsUseTheArea) {
  constexpr int kBufs = 4, kRounds = 100;
  Heap(kBufs);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      MPI_ADM_INFO info{};
      if (MpiGetAdmInfo(&info) != MPI_OK || info.usedBufs < 0 || info.usedBufs > kBufs ||
          info.peakBufs > kBufs)
        bad.fetch_add(1);
      ZOR_UC *text = nullptr;
      if (MpiDumpAdm(nullptr, &text, nullptr, nullptr, nullptr) != MPI_OK) bad.fetch_add(1);
      std::free(text);
    }
  });
  // Buffers come and go under MPIBUF and the pipe's mutex alone, pipes under
  // MTXGLOB.
  Pipe p = Open();
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(MPI_OK, Send(p.w, "counted"));
    EXPECT_EQ(MPI_OK, Take(p.r).first);
    EXPECT_EQ(MPI_OK, MpiFreeInbufById(p.r, -1));
  }
  for (int i = 0; i < kRounds / 10; ++i) {
    Pipe q = Open();
    EXPECT_EQ(MPI_OK, MpiClose(q.w, MPI_CLOSE_DELETE));
    EXPECT_EQ(MPI_OK, MpiClose(q.r, MPI_CLOSE_DELETE));
  }
  EXPECT_EQ(MPI_OK, MpiClose(p.w, MPI_CLOSE_DELETE));
  EXPECT_EQ(MPI_OK, MpiClose(p.r, MPI_CLOSE_DELETE));
  done.store(true);
  reader.join();
  EXPECT_EQ(0, bad.load());
  MPI_ADM_INFO info{};
  ASSERT_EQ(MPI_OK, MpiGetAdmInfo(&info));
  EXPECT_EQ(0, info.usedBufs);
  EXPECT_EQ(1, info.peakBufs);
  EXPECT_EQ(0, info.usedPipes);
}

// A pipe's state read while another thread sets its limit: every read
// shows one of the limits set, whole (before, the limit was read ahead of
// the pipe's mutex that the setter holds: a data race).
TEST_F(MpiTest, InfoReadWhileAnotherThreadSetsTheLimit) {
  constexpr int kRounds = 200, kLow = 4096, kHigh = 1 << 20;
  Heap();
  Pipe p = Open();
  ASSERT_EQ(MPI_OK, MpiSetQuota(p.w, kLow));
  std::atomic<bool> done{false}, reading{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      MPI_INFO info{};
      if (MpiGetInfo(p.r, &info) != MPI_OK || (info.limit != kLow && info.limit != kHigh))
        bad.fetch_add(1);
      reading.store(true);
    }
  });
  while (!reading.load()) std::this_thread::yield();
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(MPI_OK, MpiSetQuota(p.w, i % 2 ? kLow : kHigh));
  done.store(true);
  reader.join();
  EXPECT_EQ(0, bad.load());
  MPI_INFO info{};
  ASSERT_EQ(MPI_OK, MpiGetInfo(p.r, &info));
  EXPECT_EQ(kLow, info.limit);
  EXPECT_EQ(MPI_OK, MpiClose(p.w, MPI_CLOSE_DELETE));
  EXPECT_EQ(MPI_OK, MpiClose(p.r, MPI_CLOSE_DELETE));
}

TEST_F(MpiTest, CallsAfterCleanupAreRefused) {
  Heap();
  Pipe p = Open();
  ASSERT_EQ(MPI_OK, MpiCleanup());
  MPI_HDL h;
  int index;
  char *data;
  size_t len;
  EXPECT_EQ(MPI_ERROR, MpiICreate(nullptr, 0, 0, &index));
  EXPECT_EQ(MPI_ERROR, MpiOpen(nullptr, 0, 0, &h));
  EXPECT_EQ(MPI_ERROR, MpiGetOutbuf(p.w, 0, 0, &data, &len));
  EXPECT_EQ(MPI_ERROR, MpiIGetInbuf(p.r, -1, 0, 0, nullptr, nullptr, &data, &len));
  EXPECT_EQ(MPI_ERROR, MpiSelCreateSet(&h));
  EXPECT_EQ(MPI_ERROR, MpiForceCancelAll());
  EXPECT_EQ(MPI_ERROR, MpiDumpAdm(nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The lines that end a detach and a clean-up are written to the module's
// own trace file only, never to stderr in its place.
TEST_F(MpiTest, EndLinesOnlyWithATraceFile) {
  const int saved_level = ct_level;
  ct_level = 2;
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own trace file" : "none");
    std::FILE *f = std::tmpfile();
    ASSERT_TRUE(f);
    std::fflush(stderr);
    const int saved_err = dup(2);
    if (own)
      MpiSetTraceFile(f);
    else
      dup2(fileno(f), 2);
    ASSERT_EQ(MPI_OK, MpiIInit(8 * 1072, 1024, 0));
    ASSERT_EQ(MPI_OK, MpiDetachAdm());
    ASSERT_EQ(MPI_OK, MpiCleanup());
    std::fflush(stderr);
    dup2(saved_err, 2);
    close(saved_err);
    MpiSetTraceFile(nullptr);
    const std::string text = TraceFileText(f);
    std::fclose(f);
    EXPECT_EQ(own, text.find("MpiDetachAdm() -> MPI_OK") != std::string::npos) << text;
    EXPECT_EQ(own, text.find("MpiCleanup() -> MPI_OK") != std::string::npos) << text;
  }
  ct_level = saved_level;
}

// The clean-up removes every event-flag set of the area, whoever opened it:
// here a child makes a pipe and a select set (opening their flags) and ends,
// and the process that cleans up never opened a flag, attached or not.
TEST_F(MpiTest, CleanupRemovesFlagSetsOpenedByAnotherProcess) {
  // Predefined keys 9000.. lie in sets of 60 at OS keys 3000000 + (key - 1) / 60.
  auto flag_sets = [] {
    int n = 0;
    for (const ProcSem &r : ProcSems()) n += r.key >= 3000000 + 8999 / 60 && r.key <= 3001649;
    return n;
  };
  for (bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "attached" : "never attached");
    if (attached) ASSERT_EQ(MPI_OK, MpiIInit(8 * 1072, 1024, 0));
    pid_t child = ForkChild([attached] {
      MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
      if (!attached && MpiIInit(8 * 1072, 1024, 0) != MPI_OK) return 1;
      int index;
      MPI_HDL r, set;
      if (MpiICreate(cU("flags"), 0, 0, &index) != MPI_OK) return 2;
      if (MpiOpen(nullptr, index, MPI_OPEN_READ, &r) != MPI_OK) return 3;
      if (MpiSelCreateSet(&set) != MPI_OK) return 4;
      return 0;
    });
    ASSERT_EQ(0, WaitChild(child));
    ASSERT_GT(flag_sets(), 0);
    EXPECT_EQ(MPI_OK, MpiCleanup());
    EXPECT_EQ(0, flag_sets());
    MpiIResetForTest();
    EvtRmMgt();
    ShmIForget();
  }
}

// The "#" of an operation's line is the pipe's operation counter as the
// handle check found it, before its own increment: a new pipe counts 1 and
// each open adds one, so the first operations on a pipe opened on both
// sides are #3 and #4.
TEST_F(MpiTest, OperationNumberIsTheCounterBeforeTheOperation) {
  Heap();
  Pipe p = Open();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  MpiSetTraceFile(f);
  const int saved = ct_level;
  ct_level = 2;
  EXPECT_EQ(MPI_OK, MpiCancel(p.w, 0));
  EXPECT_EQ(MPI_OK, MpiCancel(p.r, 0));
  ct_level = saved;
  MpiSetTraceFile(nullptr);
  const std::string text = TraceFileText(f);
  std::fclose(f);
  for (int n : {3, 4}) {
    char want[64];
    std::snprintf(want, sizeof want, "MPI<%x>%x#%d Cancel 0 -> MPI_OK\n",
                  static_cast<unsigned>(p.w.serial), static_cast<unsigned>(p.index), n);
    EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;
  }
}

TEST(MpiErrInfo, TextsAndUnknownCodesPerThread) {
  EXPECT_EQ("MPI_EDONE: operation already complete/nothing to", Narrow(MpiGetErrInfo(MPI_EDONE)));
  EXPECT_EQ("MPI_ENOEVT: no event flag(s)", Narrow(MpiGetErrInfo(MPI_ENOEVT)));
  const ZOR_UC *t19 = MpiGetErrInfo(19);
  std::string other;
  std::thread([&] { other = Narrow(MpiGetErrInfo(-3)); }).join();
  EXPECT_EQ("MpiGetErrInfo: unknon error code: 19", Narrow(t19));
  EXPECT_EQ("MpiGetErrInfo: unknon error code: -3", other);
}

// ---- handles and pipes -----------------------------------------------------

TEST_F(MpiTest, CreateNamesAndTableFull) {
  FreshStore({{"mpi/max_pipes", "3"}});
  Heap();
  int a, b, c, d;
  EXPECT_EQ(MPI_OK, MpiICreate(cU("abc"), 0, 0, &a));
  EXPECT_EQ(MPI_EXISTS, MpiICreate(cU("abc"), 0, 0, &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(MPI_EINVARG, MpiICreate(cU("123456789012345678901234567890123"), 0, 0, &c));
  EXPECT_EQ(MPI_OK, MpiICreate(cU("12345678901234567890123456789012"), 0, 0, &c));
  MPI_HDL h;
  EXPECT_EQ(MPI_OK, MpiOpen(cU("12345678901234567890123456789012"), -1, MPI_OPEN_READ, &h));
  EXPECT_EQ(c, h.index);
  EXPECT_EQ(MPI_OK, MpiICreate(nullptr, 0, 0, &d));
  EXPECT_EQ(MPI_ENOMEM, MpiICreate(nullptr, 0, 0, &d));
  EXPECT_EQ(-1, d);
  EXPECT_EQ(MPI_ENOTFOUND, MpiOpen(cU("nope"), -1, MPI_OPEN_READ, &h));
  EXPECT_EQ(MPI_ENOTFOUND, MpiOpen(nullptr, -1, MPI_OPEN_READ, &h));
  EXPECT_TRUE(MpiINullHdl(h));
}

TEST_F(MpiTest, OpenCloseAndStaleHandles) {
  Heap();
  int i, s;
  ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 0, 0, &i));
  ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 0, MPI_CREATE_SINGLE_OPEN, &s));
  MPI_HDL r1, r2, w;
  ASSERT_EQ(MPI_OK, MpiOpen(nullptr, i, MPI_OPEN_READ, &r1));
  EXPECT_EQ(MPI_EXISTS, MpiOpen(nullptr, i, MPI_OPEN_READ, &r2));
  EXPECT_EQ(r1.serial, r2.serial);  // a usable second handle of the shared side
  ASSERT_EQ(MPI_OK, MpiOpen(nullptr, s, MPI_OPEN_READ, &r2));
  EXPECT_EQ(MPI_EXISTS, MpiOpen(nullptr, s, MPI_OPEN_READ, &r2));
  EXPECT_EQ(0, r2.serial);
  EXPECT_EQ(0u, r2.eye);
  ASSERT_EQ(MPI_OK, MpiOpen(nullptr, i, MPI_OPEN_WRITE, &w));
  EXPECT_EQ(MPI_OK, MpiClose(w, MPI_CLOSE_DELETE));  // the reader is still open
  MPI_INFO info;
  EXPECT_EQ(MPI_OK, MpiGetInfo(r1, &info));
  EXPECT_EQ(MPI_OK, MpiClose(r1, MPI_CLOSE_DELETE));
  EXPECT_EQ(MPI_ESTALE, MpiGetInfo(r1, &info));
  EXPECT_EQ(MPI_ESTALE, MpiClose(r1, 0));
  EXPECT_EQ(MPI_ESTALE, MpiCancel(w, 7));
  Pipe p = Open();
  MPI_HDL bad = p.r;
  bad.eye = 0x12345678;
  EXPECT_EQ(MPI_EINVARG, MpiCancel(bad, 7));
  bad.index = 1 << 20;
  EXPECT_EQ(MPI_EINVARG, MpiCancel(bad, 7));
  EXPECT_EQ(MPI_EINVARG, MpiCancel(MPI_HDL{}, 7));
  EXPECT_EQ(MPI_OK, MpiClose(p.r, 0));
  EXPECT_EQ(MPI_EINTERNAL, MpiClose(p.r, 0));  // not open for reading
  // The index of the deleted pipe is reused: the old handle's serial is not.
  EXPECT_EQ(i, p.index);
  EXPECT_EQ(MPI_ESTALE, MpiGetInfo(r1, &info));
}

TEST_F(MpiTest, CancelBreakAndDelete) {
  Heap();
  Pipe p = Open(nullptr, 0, 5);
  Pipe q = Open(nullptr, 0, 6);
  ASSERT_EQ(MPI_OK, Send(p.w, "x"));
  EXPECT_EQ(MPI_OK, MpiCancel(p.r, MPI_EBROKEN));
  EXPECT_EQ(MPI_EBROKEN, Take(p.r).first);
  EXPECT_EQ(MPI_EBROKEN, Send(p.w, "y"));
  EXPECT_EQ(MPI_OK, MpiCancel(p.w, 0));
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "x"}), Take(p.r));
  EXPECT_EQ(MPI_OK, MpiCancelAll(5));
  EXPECT_EQ(MPI_EBROKEN, Send(p.w, "z"));
  EXPECT_EQ(MPI_OK, Send(q.w, "z"));
  EXPECT_EQ(MPI_OK, MpiCancelAll(0));
  EXPECT_EQ(MPI_EBROKEN, Send(q.w, "z"));
  // Closing the writer with a break: the reader sees 7.
  Pipe b = Open();
  EXPECT_EQ(MPI_OK, MpiClose(b.w, MPI_CLOSE_BREAK));
  EXPECT_EQ(MPI_EBROKEN, Take(b.r).first);
  // Delete with open sides: buffers freed, record freed.
  MPI_ADM_INFO before{}, after{};
  Pipe d = Open();
  ASSERT_EQ(MPI_OK, MpiCancel(d.w, 0));
  ASSERT_EQ(MPI_OK, Send(d.w, "1"));
  ASSERT_EQ(MPI_OK, Send(d.w, "2"));
  MpiGetAdmInfo(&before);
  EXPECT_EQ(MPI_ENOTIMPL, MpiDelete(cU("x"), d.index));
  EXPECT_EQ(MPI_OK, MpiDelete(nullptr, d.index));
  MpiGetAdmInfo(&after);
  EXPECT_EQ(before.usedBufs - 2, after.usedBufs);
  EXPECT_EQ(before.usedPipes - 1, after.usedPipes);
  EXPECT_EQ(MPI_EINVARG, MpiDelete(nullptr, d.index));  // free record
  EXPECT_EQ(MPI_OK, MpiDeleteAll(0));
  MpiGetAdmInfo(&after);
  EXPECT_EQ(0, after.usedPipes);
  EXPECT_EQ(0, after.usedBufs);
}

// A dump whose record array cannot be allocated still hands back the text
// it wrote and a count of 0.
TEST_F(MpiTest, DumpWithoutRecordsHandsBackTextAndCount) {
#ifdef ZOR_MALLOC_FAIL_SANITIZED
  GTEST_SKIP() << "a sanitizer brings its own allocator";
#else
  Heap();
  Open();
  const size_t room = static_cast<size_t>(std::min(45000, mpiLoc.pipes.count));
  ZOR_UC own = 0;
  ZOR_UC *text = &own;  // what the caller's variable held before
  MPI_PIPE_INFO *recs = reinterpret_cast<MPI_PIPE_INFO *>(&own);
  int n = -7;
  zortest::g_mallocFailSize = sizeof(MPI_PIPE_INFO) * room;
  const int rc = MpiDumpAdm(nullptr, &text, nullptr, &recs, &n);
  zortest::g_mallocFailSize = 0;
  EXPECT_EQ(MPI_ENOMEM, rc);
  EXPECT_EQ(nullptr, recs);
  EXPECT_EQ(0, n);
  ASSERT_NE(&own, text);
  ASSERT_NE(nullptr, text);
  EXPECT_NE(nullptr, strstrUc(text, cU("MPI Summary")));
  std::free(text);
#endif
}

TEST_F(MpiTest, DeleteAllBeyondTheCap) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "one thread over large areas: nothing for ThreadSanitizer to check, slowest there";
#endif
  FreshStore({{"mpi/max_pipes", "45010"}});
  Heap(8, MPI_INIT_NOCAP);
  int index;
  for (int i = 0; i < 45010; ++i)
    ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 0, MPI_CREATE_NOEVT, &index)) << i;
  // More pipes than dump records: none are handed out, but the pipes visited
  // are counted and their text is.
  MPI_PIPE_INFO *recs = nullptr;
  ZOR_UC *text = nullptr;
  int n = 0;
  EXPECT_EQ(MPI_ERROR, MpiDumpAdm(nullptr, &text, nullptr, &recs, &n));
  EXPECT_EQ(nullptr, recs);
  EXPECT_EQ(45000, n);
  ASSERT_NE(nullptr, text);
  EXPECT_NE(nullptr, strstrUc(text, cU("'ANON'")));
  std::free(text);
  EXPECT_EQ(MPI_OK, MpiDeleteAll(0));
  MPI_ADM_INFO info{};
  MpiGetAdmInfo(&info);
  EXPECT_EQ(0, info.usedPipes);
}

TEST_F(MpiTest, WakeupAndCallbacks) {
  Heap();
  Pipe p = Open();
  ASSERT_EQ(MPI_OK, MpiWakeup(p.w, MPI_WAKE_READER));
  // The reader waits, finds the wake-up flag and answers 10.
  EXPECT_EQ(MPI_EAGAIN, Take(p.r, MPI_WAIT).first);
  auto fill = [](void *data, char *area) { std::memcpy(area, data, 4); };
  char word[4] = {'u', 's', 'e', 'r'};
  EXPECT_EQ(MPI_OK, MpiUserCallback(p.r, fill, word));
  EXPECT_EQ(MPI_OK, MpiUserCallback(p.r, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(MpiIPipeAt(p.index)->user, "user", 4));
  EXPECT_EQ(MPI_OK, MpiCheck(p.r, 0, 0));
  EXPECT_EQ(MPI_OK, MpiForceClose(nullptr, p.index, 1, -1, 0));
  EXPECT_EQ(0, MpiIPipeAt(p.index)->wrOpen);
  EXPECT_EQ(MPI_EINVARG, MpiForceClose(nullptr, p.index, 7, -1, 0));
}

// ---- buffers ----------------------------------------------------------------

TEST_F(MpiTest, FlushOrderCodesAndPeek) {
  Heap();
  Pipe p = Open();
  char *a, *b;
  size_t cap;
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &a, &cap));
  EXPECT_EQ(1024u, cap);
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &b, &cap));
  std::memcpy(a, "A", 1);
  std::memcpy(b, "B", 1);
  EXPECT_EQ(MPI_EINVARG, MpiFlushOutbuf(p.w, cap + 1, 0));  // longer than the buffer
  EXPECT_EQ(MPI_OK, MpiFlushOutbufById(p.w, MpiGetBufId(p.w, b), 1, MPI_EOS));
  EXPECT_EQ(MPI_OK, MpiFlushOutbuf(p.w, 0, 0));  // the whole capacity
  EXPECT_EQ(MPI_EDONE, MpiFlushOutbuf(p.w, 0, 0));
  char peek[8] = {};
  size_t n = sizeof peek;
  EXPECT_EQ(MPI_EOS, MpiPeekInbuf(p.r, 0, 0, peek, &n));
  EXPECT_EQ(1u, n);
  n = sizeof peek;
  EXPECT_EQ(MPI_EOS, MpiPeekInbuf(p.r, 0, 0, peek, &n));
  EXPECT_EQ('B', peek[0]);
  EXPECT_EQ((std::pair<int, std::string>{MPI_EOS, "B"}), Take(p.r));
  auto [rc, text] = Take(p.r);
  EXPECT_EQ(MPI_OK, rc);
  EXPECT_EQ(1024u, text.size());
  EXPECT_EQ('A', text[0]);
  EXPECT_EQ(MPI_EAGAIN, Take(p.r).first);
  // Both taken: the iterator sees them oldest first.
  char *it = nullptr;
  size_t len;
  EXPECT_EQ(MPI_EOS, MpiGetMyInbufs(p.r, &it, &len));
  EXPECT_EQ(b, it);
  EXPECT_EQ(MPI_OK, MpiGetMyInbufs(p.r, &it, &len));
  EXPECT_EQ(a, it);
  EXPECT_EQ(MPI_OK, MpiGetMyInbufs(p.r, &it, &len));
  EXPECT_EQ(nullptr, it);
  EXPECT_EQ(MPI_OK, MpiFreeInbufById(p.r, -1));
  EXPECT_EQ(MPI_OK, MpiFreeInbufById(p.r, MpiGetBufId(p.r, a)));
  EXPECT_EQ(MPI_EDONE, MpiFreeInbufById(p.r, -1));
  EXPECT_EQ(MpiGetBufAddr(p.r, MpiGetBufId(p.r, a)), a - 32);
  EXPECT_EQ(MpiGetBufId(p.r, a + 1000), MpiGetBufId(p.r, a - 32));
}

// A free of the oldest taken buffer leaves "first taken" on the flushed
// buffer at the cursor; a buffer then taken by id from behind it (or moved
// before it by a peek by id, then taken) is still listed and freed as the
// oldest taken one.
TEST_F(MpiTest, BufferTakenByIdAfterAFreeIsTheOldestTaken) {
  Heap();
  for (bool peekFirst : {false, true}) {
    SCOPED_TRACE(peekFirst ? "peek by id, then take" : "take by id");
    Pipe p = Open();
    ASSERT_EQ(MPI_OK, MpiSetQuota(p.w, 1 << 20));
    char *bufs[3];
    for (char *&b : bufs) {
      size_t cap;
      ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &b, &cap));
      ASSERT_EQ(MPI_OK, MpiFlushOutbuf(p.w, 1, 0));
    }
    char *data;
    size_t len;
    ASSERT_EQ(MPI_OK, MpiIGetInbuf(p.r, -1, 0, MPI_NO_WAIT, nullptr, nullptr, &data, &len));
    ASSERT_EQ(bufs[0], data);
    ASSERT_EQ(MPI_OK, MpiFreeInbufById(p.r, -1));
    const int c = MpiGetBufId(p.r, bufs[2]);
    if (peekFirst) {
      ASSERT_EQ(MPI_OK,
                MpiIGetInbuf(p.r, c, MPI_GET_PEEK, MPI_NO_WAIT, nullptr, nullptr, &data, &len));
    }
    ASSERT_EQ(MPI_OK,
              MpiIGetInbuf(p.r, peekFirst ? -1 : c, 0, MPI_NO_WAIT, nullptr, nullptr, &data, &len));
    ASSERT_EQ(bufs[2], data);
    char *it = nullptr;
    EXPECT_EQ(MPI_OK, MpiGetMyInbufs(p.r, &it, &len));
    EXPECT_EQ(bufs[2], it);
    EXPECT_EQ(MPI_OK, MpiFreeInbufById(p.r, -1));
    ASSERT_EQ(MPI_OK, MpiIGetInbuf(p.r, -1, 0, MPI_NO_WAIT, nullptr, nullptr, &data, &len));
    EXPECT_EQ(bufs[1], data);
    EXPECT_EQ(MPI_OK, MpiFreeInbufById(p.r, -1));
    EXPECT_EQ(MPI_EDONE, MpiFreeInbufById(p.r, -1));
    MPI_INFO info;
    ASSERT_EQ(MPI_OK, MpiGetInfo(p.r, &info));
    EXPECT_EQ(0, info.held);
    ASSERT_EQ(MPI_OK, MpiDelete(nullptr, p.index));
  }
}

TEST_F(MpiTest, LimitsPoolAndMemoryQueue) {
  Heap(2);
  Pipe p = Open();
  Pipe q = Open();
  char *d;
  size_t cap;
  ASSERT_EQ(MPI_OK, MpiSetQuota(p.w, 10));  // below one buffer: the first still comes
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &d, &cap));
  EXPECT_EQ(MPI_EAGAIN, MpiGetOutbuf(p.w, 0, 0, &d, &cap));
  EXPECT_EQ(nullptr, d);
  ASSERT_EQ(MPI_OK, MpiFlushOutbuf(p.w, 1, 0));
  ASSERT_EQ(MPI_OK, MpiSetQuota(q.w, 1 << 20));
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(q.w, 0, 0, &d, &cap));
  // The pool is empty: q waits in the memory queue.
  EXPECT_EQ(MPI_EAGAIN, MpiGetOutbuf(q.w, 0, 0, &d, &cap));
  EXPECT_TRUE(MpiIFlags(MpiIPipeAt(q.index)) & MPI_PF_MEMWAIT);
  EXPECT_EQ(MPI_OK, Take(p.r).first);
  EXPECT_EQ(MPI_OK, MpiFreeInbufById(p.r, -1));  // p's writer does not wait: q is woken
  EXPECT_FALSE(MpiIFlags(MpiIPipeAt(q.index)) & MPI_PF_MEMWAIT);
  EXPECT_EQ(MPI_OK, MpiGetOutbuf(q.w, 0, MPI_WAIT, &d, &cap));  // its event is set
  MPI_ADM_INFO info{};
  MpiGetAdmInfo(&info);
  EXPECT_EQ(2, info.usedBufs);
  EXPECT_EQ(2, info.peakBufs);
}

// A pipe that the memory wait queue still holds when the queue cannot be
// locked is not deleted: its record would go back to the free list while
// the queue links it.
TEST_F(MpiTest, DeleteKeepsAPipeTheMemoryQueueStillHolds) {
  Heap(1);
  Pipe p = Open();
  Pipe q = Open();
  char *d;
  size_t cap;
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &d, &cap));  // the pool is empty now
  EXPECT_EQ(MPI_EAGAIN, MpiGetOutbuf(q.w, 0, 0, &d, &cap));
  MPI_PIPE_REC *qr = MpiIPipeAt(q.index);
  ASSERT_TRUE(MpiIFlags(qr) & MPI_PF_MEMWAIT);
  MPI_ADM *a = MpiIAdm();
  const auto eye = a->buf.eye;
  a->buf.eye = 0;  // "MPIBUF" cannot be locked
  EXPECT_EQ(MPI_ELOCK, MpiDelete(nullptr, q.index));
  a->buf.eye = eye;
  EXPECT_EQ(MPI_EYE_PIPE, qr->eye);
  EXPECT_TRUE(MpiIFlags(qr) & MPI_PF_MEMWAIT);
  EXPECT_EQ(MpiIOffOf(qr), a->waitHead);
  ASSERT_EQ(MPI_OK, MpiDelete(nullptr, q.index));
  EXPECT_EQ(0, a->waitHead);
}

TEST_F(MpiTest, ForeignBuffersMovesAndDiscards) {
  Heap();
  Pipe p = Open();
  Pipe q = Open();
  char *d, *e;
  size_t cap;
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &d, &cap));
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(q.w, 0, 0, &e, &cap));
  int dp = MpiGetBufId(p.w, d), eq = MpiGetBufId(q.w, e);
  // Another pipe's buffer is refused by every operation by id.
  EXPECT_EQ(MPI_EINVARG, MpiFlushOutbufById(p.w, eq, 1, 0));
  EXPECT_EQ(MPI_EINVARG, MpiDiscardOutbufById(p.w, eq));
  EXPECT_EQ(MPI_EINVARG, MpiFreeInbufById(p.r, eq));
  EXPECT_EQ(MPI_EINVARG, MpiReassignOutbufById(p.w, q.w, eq));
  EXPECT_EQ(MPI_EINVARG, MpiFlushOutbufById(p.w, 1 << 20, 1, 0));
  // Reassign an unflushed buffer: the charge moves.
  ASSERT_EQ(MPI_OK, MpiReassignOutbufById(p.w, q.w, dp));
  MPI_INFO pi, qi;
  MpiGetInfo(p.r, &pi);
  MpiGetInfo(q.r, &qi);
  EXPECT_EQ(0, pi.held);
  EXPECT_EQ(2 * 1072, qi.held);
  std::memcpy(e, "E", 1);
  std::memcpy(d, "D", 1);
  ASSERT_EQ(MPI_OK, MpiFlushOutbufById(q.w, dp, 1, 0));
  EXPECT_EQ(MPI_EINVARG, MpiReassignOutbufById(q.w, p.w, dp));  // flushed
  ASSERT_EQ(MPI_OK, MpiDiscardOutbuf(q.w));                     // e
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "D"}), Take(q.r));
  // Reflush the taken buffer to p; p's reader gets it.
  ASSERT_EQ(MPI_OK, MpiReflushInbufById(q.r, p.w, dp));
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "D"}), Take(p.r));
  // A move whose destination is gone returns the buffer to the pool.
  Pipe gone = Open();
  ASSERT_EQ(MPI_OK, MpiClose(gone.w, 0));
  ASSERT_EQ(MPI_OK, MpiClose(gone.r, MPI_CLOSE_DELETE));
  MPI_ADM_INFO before{}, after{};
  MpiGetAdmInfo(&before);
  EXPECT_EQ(MPI_ESTALE, MpiReflushInbufById(p.r, gone.w, dp));
  MpiGetAdmInfo(&after);
  EXPECT_EQ(before.usedBufs - 1, after.usedBufs);
  MpiGetInfo(p.r, &pi);
  EXPECT_EQ(0, pi.held);
}

TEST_F(MpiTest, OutOfBandMessages) {
  Heap();
  Pipe p = Open();
  char msg[65] = {};
  for (int i = 0; i < 65; ++i) msg[i] = static_cast<char>(i);
  EXPECT_EQ(MPI_EINVARG, MpiWriteOutOfBand(p.w, 0, msg, 65));
  EXPECT_EQ(MPI_EINVARG, MpiWriteOutOfBand(p.w, 1, msg, 4));
  ASSERT_EQ(MPI_OK, Send(p.w, "data"));
  ASSERT_EQ(MPI_OK, MpiWriteOutOfBand(p.w, 0, msg, 64));
  EXPECT_EQ(MPI_EOUTOFBAND, Take(p.r).first);
  char got[64];
  size_t n = 0;
  EXPECT_EQ(MPI_EAGAIN, MpiReadOutOfBand(p.w, 0, got, &n));  // none for the writer
  ASSERT_EQ(MPI_OK, MpiReadOutOfBand(p.r, 0, got, &n));
  EXPECT_EQ(64u, n);
  EXPECT_EQ(0, std::memcmp(got, msg, 64));
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "data"}), Take(p.r));
  // Toward the writer: its next get answers 12 until it reads.
  ASSERT_EQ(MPI_OK, MpiWriteOutOfBand(p.r, 0, "stop", 4));
  char *d;
  size_t cap;
  EXPECT_EQ(MPI_EOUTOFBAND, MpiGetOutbuf(p.w, 0, 0, &d, &cap));
  ASSERT_EQ(MPI_OK, MpiReadOutOfBand(p.w, MPI_WAIT, got, &n));
  EXPECT_EQ(4u, n);
  // A pipe without event flags cannot wait for a buffer.
  Pipe quiet = Open(nullptr, MPI_CREATE_NOEVT);
  EXPECT_EQ(MPI_ENOTIMPL, Take(quiet.r, MPI_WAIT).first);
  ASSERT_EQ(MPI_OK, Send(quiet.w, "q"));  // the flush finds no waiter to wake
  ASSERT_EQ(MPI_OK, MpiSetQuota(quiet.w, 1));
  EXPECT_EQ(MPI_ENOMEM,
            MpiGetOutbuf(quiet.w, 0, MPI_WAIT, &d, &cap));  // full, and no flag to wait on
}

// Without event flags nothing can wake a reader of the out-of-band slot: it
// looks again until the message is there. The writer sends once the reader
// is seen waiting (under the pipe lock), and a while later, so that the
// reader has gone round more than once.
TEST_F(MpiTest, OutOfBandReadOnAPipeWithoutEventsWaitsForTheMessage) {
  Heap();
  Pipe quiet = Open(nullptr, MPI_CREATE_NOEVT);
  MPI_PIPE_REC *rec = MpiIPipeAt(quiet.index);
  auto readerWaits = [&] {
    EXPECT_EQ(MPI_OK, MpiILock(&rec->mtx));
    bool waits = rec->rdWait == 1;
    EXPECT_EQ(MPI_OK, MpiIUnlock(&rec->mtx));
    return waits;
  };
  int sent = -1;
  std::thread writer([&] {
    while (!readerWaits()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sent = MpiWriteOutOfBand(quiet.w, 0, "late", 4);
  });
  char got[64] = {};
  size_t n = 0;
  int rc = MpiReadOutOfBand(quiet.r, MPI_WAIT, got, &n);
  writer.join();
  ASSERT_EQ(MPI_OK, rc);
  EXPECT_EQ(MPI_OK, sent);
  EXPECT_EQ("late", std::string(got, n));
  // An error state ends the wait as a message does.
  std::thread breaker([&] {
    while (!readerWaits()) std::this_thread::yield();
    MpiCancel(quiet.w, MPI_EBROKEN);
  });
  rc = MpiReadOutOfBand(quiet.r, MPI_WAIT, got, &n);
  breaker.join();
  EXPECT_EQ(MPI_EBROKEN, rc);
}

// Progress lines at trace level 2 name the pipe's operation counter, and the
// set-up of a reused record names the event records it keeps.
TEST_F(MpiTest, ProgressLinesCarryTheOperationCounter) {
  Heap();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  MpiSetTraceFile(f);
  int saved = ct_level;
  ct_level = 2;
  int first;
  ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 0, 0, &first));
  ASSERT_EQ(MPI_OK, MpiDelete(nullptr, first));
  Pipe p = Open();  // the same record again, with its event records
  ASSERT_EQ(first, p.index);
  Pipe q = Open();
  char *d;
  size_t cap;
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &d, &cap));
  ASSERT_EQ(MPI_OK, MpiFlushOutbuf(p.w, 1, 0));
  size_t len;
  ASSERT_EQ(MPI_OK, MpiIGetInbuf(p.r, -1, 0, 0, nullptr, nullptr, &d, &len));
  char *mine = nullptr;
  ASSERT_EQ(MPI_OK, MpiGetMyInbufs(p.r, &mine, &len));
  ASSERT_EQ(d, mine);
  ASSERT_EQ(MPI_OK, MpiReflushInbufById(p.r, q.w, MpiGetBufId(p.r, d)));
  ASSERT_EQ(MPI_OK, MpiIGetInbuf(q.r, -1, 0, 0, nullptr, nullptr, &d, &len));
  ASSERT_EQ(MPI_OK, MpiFreeInbufById(q.r, -1));
  EXPECT_EQ(MPI_EAGAIN, MpiIGetInbuf(p.r, -1, MPI_GET_PEEK, 0, nullptr, nullptr, &d, &len));
  ASSERT_EQ(MPI_OK, MpiUserCallback(p.r, nullptr, nullptr));
  ASSERT_EQ(MPI_OK, MpiWriteOutOfBand(p.w, 0, "stop", 4));
  char got[64];
  ASSERT_EQ(MPI_OK, MpiReadOutOfBand(p.r, 0, got, &len));
  EXPECT_EQ(MPI_EAGAIN, MpiReadOutOfBand(p.r, 0, got, &len));
  ASSERT_EQ(MPI_OK, MpiCancel(p.w, 0));
  ASSERT_EQ(MPI_OK, MpiClose(p.w, 0));
  ct_level = saved;
  MpiSetTraceFile(nullptr);
  std::string text = TraceFileText(f);
  std::fclose(f);

  const MPI_PIPE_REC *rec = MpiIPipeAt(p.index);
  auto evt = [](int32_t off) { return reinterpret_cast<const MPI_EVT_REC *>(mpiLoc.adm + off); };
  for (int32_t off : {rec->rdEvt, rec->wrEvt}) {
    std::string line = "MPI " + std::to_string(p.index) +
                       ": event flag already open:" + std::to_string(evt(off)->index) +
                       " key=" + std::to_string(evt(off)->key) + "\n";
    EXPECT_NE(std::string::npos, text.find(line)) << line << text;
  }
  // One line of each kind, every one with a counter above 0.
  const char *kinds[] = {
      R"(GetOutbuf 0 [0-9a-f]+ \d+ \(0\) -> \S+ 1024 MPI_OK)",
      R"(FlushOutbuf -1 1 0 [0-9a-f]+ \d+ 1 -> \S+ MPI_OK)",
      R"(GetInbuf 0 [0-9a-f]+ 1 \(0\) -> MPI_OK)",
      R"(MpiGetMyInbufs \S+ -> [0-9a-f]+ MPI_OK)",
      R"(<[0-9a-f]+>[0-9a-f]+#[1-9]\d* MpiReflushInbufById \d+ 1 -> MPI_OK)",
      R"(FreeInbuf#\d+ -1 [0-9a-f]+ .* -> MPI_OK)",
      R"(PeekSelectInbuf 0 0 0 \(0\) -> MPI_EAGAIN)",
      R"(UserCallback \S+ \S+ -> MPI_OK)",
      R"(WriteOOB 73746F70 )",
      R"(ReadOOB 73746F70 +-> MPI_OK)",
      R"(ReadOOB checking)",
      R"(ReadOOB -> MPI_EAGAIN)",
      R"(Cancel 0 -> MPI_OK)",
      R"(Close\( [0-9a-f]+ \) opt=0 del=0\( 1 0 \) wakeup=0-> MPI_OK)",
  };
  for (const char *k : kinds) {
    std::regex line(std::string(R"(MPI<[0-9a-f]+>[0-9a-f]+#[1-9]\d*:? )") + k);
    EXPECT_TRUE(std::regex_search(text, line)) << k << "\n" << text;
  }
  std::regex zero(R"(MPI<[0-9a-f]+>[0-9a-f]+#0\b)");
  EXPECT_FALSE(std::regex_search(text, zero)) << text;
}

// The open line names the index as the caller gave it (-1 for a look-up by
// name, not the index found), and the select lines the pipe's operation
// counter; a failing lock of the select table has lines of its own.
TEST_F(MpiTest, OpenAndSelectLinesAndTheSelectTableLock) {
  Heap();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  MpiSetTraceFile(f);
  int saved = ct_level;
  ct_level = 2;
  int i;
  ASSERT_EQ(MPI_OK, MpiICreate(cU("named"), 0, 0, &i));
  MPI_HDL r, w, set;
  ASSERT_EQ(MPI_OK, MpiOpen(cU("named"), -1, MPI_OPEN_READ, &r));
  ASSERT_EQ(MPI_OK, MpiOpen(nullptr, i, MPI_OPEN_WRITE, &w));
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&set));
  ASSERT_EQ(MPI_OK, MpiSelSet(set, r, 1, nullptr));
  ASSERT_EQ(MPI_OK, MpiSelClear(set, r, 1));
  MTX_REC &sel = MpiIAdm()->sel;
  const uint32_t eye = sel.eye;
  sel.eye = 0;
  MPI_HDL other;
  EXPECT_EQ(MPI_ELOCK, MpiSelCreateSet(&other));
  sel.eye = eye;
  ct_level = saved;
  MpiSetTraceFile(nullptr);
  std::string text = TraceFileText(f);
  std::fclose(f);
  const std::string lines[] = {
      R"(Open\( named -1 0 \) -> )" + std::to_string(i) + "\n",
      R"(Open\( ANONYMOUS )" + std::to_string(i) + R"( 1 \) -> )" + std::to_string(i) + "\n",
      R"(MPI<[0-9a-f]+>[0-9a-f]+#[1-9]\d* SelSet [0-9a-f]+ 1 )",
      R"(MPI<[0-9a-f]+>[0-9a-f]+#[1-9]\d* SelClear [0-9a-f]+ 1 )",
      R"(\*\*\* ERROR => MtxLock (0x)?[0-9a-f]+ failed \d+ )",
  };
  for (const std::string &k : lines)
    EXPECT_TRUE(std::regex_search(text, std::regex(k))) << k << "\n" << text;
  EXPECT_EQ(std::string::npos, text.find("MtxLock(")) << text;
}

// A close with deletion deletes a pipe whose sides are both closed, also
// when the closed side was not open any more (it still answers 9).
TEST_F(MpiTest, CloseWithDeletionAfterANotOpenSide) {
  Heap();
  int i;
  ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 0, 0, &i));
  MPI_HDL w;
  ASSERT_EQ(MPI_OK, MpiOpen(nullptr, i, MPI_OPEN_WRITE, &w));
  ASSERT_EQ(MPI_OK, MpiClose(w, 0));
  MPI_ADM_INFO before{}, after{};
  MpiGetAdmInfo(&before);
  EXPECT_EQ(MPI_EINTERNAL, MpiClose(w, MPI_CLOSE_DELETE));
  MpiGetAdmInfo(&after);
  EXPECT_EQ(before.usedPipes - 1, after.usedPipes);
  MPI_INFO info;
  EXPECT_EQ(MPI_ESTALE, MpiGetInfo(w, &info));
}

// A pipe whose lock fails is not broken, so the deletion of all pipes
// leaves it and still answers 0 for the others.
TEST_F(MpiTest, DeleteAllLeavesAPipeItCouldNotBreak) {
  Heap();
  Pipe stuck = Open(), other = Open();
  MTX_REC &m = MpiIPipeAt(stuck.index)->mtx;
  const uint32_t eye = m.eye;
  m.eye = 0;
  EXPECT_EQ(MPI_OK, MpiDeleteAll(0));
  m.eye = eye;
  MPI_INFO info;
  EXPECT_EQ(MPI_ESTALE, MpiGetInfo(other.r, &info));
  EXPECT_EQ(MPI_OK, MpiGetInfo(stuck.r, &info));
  EXPECT_EQ(MPI_OK, Send(stuck.w, "still whole"));
}

// Runs `then` once, right after the next release of `mutex`: the moment
// between a lock that found a pipe and a delete made after it.
class AfterUnlock {
 public:
  AfterUnlock(MTX_REC *mutex, std::function<void()> then) {
    mutex_ = mutex;
    then_ = std::move(then);
    real_ = MtxUnlock;
    MtxUnlock = Unlock;
  }
  ~AfterUnlock() { MtxUnlock = real_; }

 private:
  static int Unlock(MTX_REC *m) {
    int rc = real_(m);
    if (m == mutex_ && then_) {
      auto then = std::move(then_);
      then_ = nullptr;
      then();
    }
    return rc;
  }
  static inline MTX_REC *mutex_ = nullptr;
  static inline std::function<void()> then_;
  static inline MTX_REC_FN real_ = nullptr;
};

// The deletion that follows a break or a close deletes only the pipe it
// found: a pipe created at the same index meanwhile stays, and one already
// deleted counts as done.
TEST_F(MpiTest, DeleteAfterTheLockTakesOnlyThePipeItFound) {
  Heap();
  struct Case {
    const char *what;
    bool byClose;   // MpiClose(option 4), else MpiDeleteAll(5)
    bool recreate;  // another tag's pipe takes the index
  };
  for (const Case &c :
       {Case{"delete all, index reused", false, true}, Case{"delete all, pipe gone", false, false},
        Case{"close, index reused", true, true}, Case{"close, pipe gone", true, false}}) {
    SCOPED_TRACE(c.what);
    Pipe first = Open(nullptr, 0, 5), second = Open(nullptr, 0, 5);
    int other = -1;
    auto replace = [&] {
      ASSERT_EQ(MPI_OK, MpiDelete(nullptr, second.index));
      if (c.recreate) ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 7, 0, &other));
    };
    int rc;
    if (c.byClose) {
      ASSERT_EQ(MPI_OK, MpiClose(second.w, 0));
      AfterUnlock hook(&MpiIPipeAt(second.index)->mtx, replace);
      rc = MpiClose(second.r, MPI_CLOSE_DELETE);
    } else {
      AfterUnlock hook(&MpiIAdm()->glob, replace);
      rc = MpiDeleteAll(5);
    }
    EXPECT_EQ(MPI_OK, rc);
    MPI_INFO info;
    EXPECT_EQ(c.byClose ? MPI_OK : MPI_ESTALE, MpiGetInfo(first.r, &info));
    if (c.recreate) {
      ASSERT_EQ(second.index, other);
      MPI_HDL h;
      EXPECT_EQ(MPI_OK, MpiOpen(nullptr, other, MPI_OPEN_WRITE, &h)) << "the new pipe is gone";
      EXPECT_EQ(MPI_OK, MpiDelete(nullptr, other));
    }
    MpiDeleteAll(0);
  }
}

// A call by index that holds the record's mutex when it finds the record
// free keeps that hold while another thread creates a pipe in the record:
// the creation neither resets the mutex under it nor has its own lock
// released by it, and the new pipe is not opened by the call that failed.
TEST_F(MpiTest, CallByIndexHoldingAFreedRecordWhileAPipeIsCreatedThere) {
  Heap();
  int index = -1, other = -1;
  ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 5, 0, &index));
  ASSERT_EQ(MPI_OK, MpiDelete(nullptr, index));
  MTX_REC *m = &MpiIPipeAt(index)->mtx;
  static MTX_REC *watched;
  static std::function<void()> then;
  static MTX_REC_FN realTry;
  watched = m;
  realTry = MtxTrylock;
  std::thread creator;
  std::atomic<int> createRc{-100};
  then = [&] {
    creator = std::thread([&] { createRc = MpiICreate(nullptr, 7, 0, &other); });
    // The creation either finishes in the record (the fault) or waits for
    // this hold; the result below is the same whichever it is doing.
    for (int i = 0; i < 200 && createRc == -100; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  MtxTrylock = [](MTX_REC *r) {
    const int rc = realTry(r);
    if (rc == MTX_OK && r == watched && then) {
      auto run = std::move(then);
      then = nullptr;
      run();
    }
    return rc;
  };
  MPI_HDL h{};
  const int rc = MpiOpen(nullptr, index, MPI_OPEN_READ, &h);
  creator.join();
  MtxTrylock = realTry;
  EXPECT_EQ(MPI_EINVARG, rc) << "the record was free when the open held it";
  EXPECT_TRUE(MpiINullHdl(h));
  EXPECT_EQ(MPI_OK, createRc.load());
  ASSERT_EQ(index, other);
  MPI_HDL r{}, w{};
  EXPECT_EQ(MPI_OK, MpiOpen(nullptr, other, MPI_OPEN_READ, &r)) << "a reader nobody holds";
  EXPECT_EQ(MPI_OK, MpiOpen(nullptr, other, MPI_OPEN_WRITE, &w));
  EXPECT_EQ(MPI_OK, MpiClose(w, 0));
  EXPECT_EQ(MPI_OK, MpiClose(r, MPI_CLOSE_DELETE));
  EXPECT_EQ(MPI_ESTALE, MpiClose(r, 0));
}

// An open by name acts on the pipe that bears the name when it is locked:
// a pipe deleted after the name was found, its record given to another
// pipe, is not opened in its place.
TEST_F(MpiTest, OpenByNameAfterThePipeWasReplaced) {
  Heap();
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "name created again elsewhere" : "name gone");
    int named = -1, other = -1, renamed = -1;
    ASSERT_EQ(MPI_OK, MpiICreate(cU("abc"), 0, 0, &named));
    // Right after the look-up released MTXGLOB: when the pipe found is not
    // held by then, another thread may replace it.
    bool replaced = false;
    auto replace = [&] {
      MTX_REC *m = &MpiIPipeAt(named)->mtx;
      if (MtxTrylock(m) != MTX_OK) return;
      MtxUnlock(m);
      replaced = true;
      ASSERT_EQ(MPI_OK, MpiDelete(nullptr, named));
      ASSERT_EQ(MPI_OK, MpiICreate(nullptr, 7, 0, &other));
      if (again) ASSERT_EQ(MPI_OK, MpiICreate(cU("abc"), 0, 0, &renamed));
    };
    const int32_t life = MpiIPipeAt(named)->serial;
    MPI_HDL h{};
    int rc;
    {
      AfterUnlock hook(&MpiIAdm()->glob, replace);
      rc = MpiOpen(cU("abc"), -1, MPI_OPEN_READ, &h);
    }
    if (!replaced) {
      // Found and held at once: the pipe opened is the one of that name.
      EXPECT_EQ(MPI_OK, rc);
      EXPECT_EQ(life, h.serial);
      EXPECT_EQ(named, h.index);
    } else {
      ASSERT_EQ(named, other);
      EXPECT_EQ(again ? MPI_OK : MPI_ENOTFOUND, rc);
      EXPECT_EQ(again ? renamed : 0, h.index);
      EXPECT_EQ(0, MpiIPipeAt(other)->rdOpen) << "the other pipe was opened";
    }
    MpiDeleteAll(0);
  }
}

// Two threads that delete all pipes of one tag while others create,
// use and delete pipes of another tag: no pipe of another tag is lost.
TEST_F(MpiTest, DeleteAllBesideOtherTagsUnderLoad) {
  Heap(64);
  const char *env = std::getenv("ZOR_MPI_STRESS_ROUNDS");
  const int rounds = env ? std::atoi(env) : 300;
  std::atomic<bool> lost{false};
  auto owner = [&](int tag) {
    for (int n = 0; n < rounds && !lost; ++n) {
      int i;
      if (MpiICreate(nullptr, tag, 0, &i) != MPI_OK) continue;
      MPI_HDL w;
      if (MpiOpen(nullptr, i, MPI_OPEN_WRITE, &w) != MPI_OK) lost = true;
      MPI_INFO info;
      if (MpiGetInfo(w, &info) != MPI_OK) lost = true;
      if (MpiClose(w, MPI_CLOSE_DELETE) != MPI_OK) lost = true;
    }
  };
  auto sweeper = [&](int tag) {
    for (int n = 0; n < rounds && !lost; ++n) {
      int i;
      MpiICreate(nullptr, tag, 0, &i);
      if (MpiDeleteAll(tag) != MPI_OK) lost = true;
    }
  };
  std::thread a(owner, 1), b(owner, 2), c(sweeper, 3), d(sweeper, 3);
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_FALSE(lost);
}

// ---- status, dump -----------------------------------------------------------

TEST_F(MpiTest, InfoAndDump) {
  Heap();
  Pipe anon = Open();
  Pipe named = Open(cU("dumped"), 0, 9);
  ASSERT_EQ(MPI_OK, MpiSetQuota(named.w, 1 << 20));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(MPI_OK, Send(named.w, "x"));
  int n = -1;
  EXPECT_EQ(MPI_OK, MpiDumpAdm(nullptr, nullptr, nullptr, nullptr, &n));
  EXPECT_EQ(2, n);
  MPI_PIPE_INFO *recs = nullptr;
  ZOR_UC *text = nullptr;
  MPI_ADM_INFO info{};
  info.totalSpace = -5;  // not filled by the dump
  ASSERT_EQ(MPI_OK, MpiDumpAdm(nullptr, &text, &info, &recs, &n));
  EXPECT_EQ(-5, info.totalSpace);
  EXPECT_EQ(1072, info.dumpRecSize);
  ASSERT_NE(nullptr, recs);
  EXPECT_STREQ("dumped", recs[0].name);  // most recently created first
  EXPECT_EQ(3, recs[0].bufs);
  EXPECT_EQ((1 << 20) / 1072, recs[0].limitBufs);
  EXPECT_EQ(9, recs[0].tag);
  EXPECT_STREQ("ANON", recs[1].name);
  std::string t = Narrow(text);
  EXPECT_NE(std::string::npos,
            t.find("'dumped' " + std::to_string(named.index) + " 9 20 0 3 3(978) 1("));
  EXPECT_NE(std::string::npos, t.find("'ANON'"));
  EXPECT_NE(std::string::npos, t.find("max. Pipes = 4000 / used = 2\n"));
  free(text);
  free(recs);
  MPI_INFO pi{};
  ASSERT_EQ(MPI_OK, MpiClose(anon.r, 0));
  ASSERT_EQ(MPI_OK, MpiClose(anon.w, MPI_CLOSE_DELETE));
  EXPECT_EQ(MPI_OK, MpiGetInfoById(anon.index, &pi));  // a free record's last values
  EXPECT_EQ(8 * 1072 / 4, pi.limit);                   // a quarter of the buffer space
  EXPECT_EQ(MPI_EINVARG, MpiGetInfoById(-1, &pi));
}

}  // namespace

namespace {

// The area and a dump's records as a reader written from the byte layout
// (Python's struct module) sees them.
TEST_F(MpiTest, LayoutReadBackByAStructReader) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "one thread over large areas: nothing for ThreadSanitizer to check, slowest there";
#endif
  FreshStore({{"mpi/max_pipes", "4"}});
  ASSERT_EQ(MPI_OK, MpiIInit(4 * 1072, 1024, MPI_INIT_HEAP));
  Pipe p = Open(cU("layout"), 0, 7);
  ASSERT_EQ(MPI_OK, MpiSetQuota(p.w, 4 * 1072));
  MPI_HDL set;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&set));
  ASSERT_EQ(MPI_OK, Send(p.w, "hello", MPI_EOS));
  ASSERT_EQ(MPI_OK, Send(p.w, "world"));
  ASSERT_EQ(MPI_EOS, Take(p.r).first);
  char *d;
  size_t cap;
  ASSERT_EQ(MPI_OK, MpiGetOutbuf(p.w, 0, 0, &d, &cap));
  ASSERT_EQ(MPI_OK, MpiWriteOutOfBand(p.w, 0, "note", 4));
  MPI_PIPE_INFO *recs = nullptr;
  int n = 0;
  ASSERT_EQ(MPI_OK, MpiDumpAdm(nullptr, nullptr, nullptr, &recs, &n));
  zortest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.File("mpi_area.bin"), std::ios::binary)
      .write(mpiLoc.adm, static_cast<long>(mpiLoc.size));
  std::ofstream(dir.File("mpi_dump.bin"), std::ios::binary)
      .write(reinterpret_cast<char *>(recs), static_cast<long>(n * sizeof(MPI_PIPE_INFO)));
  free(recs);
  std::string cmd = "python3 " + zortest::SourceDir() + "/tests/ipc/mpi_area.py " +
                    dir.File("mpi_area.bin") + " " + dir.File("mpi_dump.bin");
  FILE *py = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, py);
  std::string got;
  char line[512];
  while (fgets(line, sizeof line, py)) got += line;
  ASSERT_EQ(0, pclose(py));
  const std::string want =
      "version 700005\nmutex MTXGLOB\nmutex MPIEVT\nmutex MPIBUF\nmutex MPISEL\n"
      "state 1\nreserved 0\npipe_slots 4\nsel_slots 4\nevt_slots 8\nbuf_slots 4\nused_bufs 3\npeak_bufs 3\n"
      "total_bufs 4\nreserved_bufs 1\nnonreserved_bufs 3\nmax_pipes 4\nused_pipes 1\nserial 3\nevt_free 6512\n"
      "wait_head 0\nwait_tail 0\nevt_tab 6368\npipe_tab 304\nsel_tab 6600\nbuf_tab 2008\nquota 26\n"
      "total_space 4288\nmax_pipe_size 1072\ndata_off 32\ncap 1024\nrec_size 1072\nfoot_off 1056\n"
      "table MPI-PIPE-ADM 4 416 48\ntable MPI-BUF-ADM 4 1080 48\ntable MPI-EVT-ADM 8 24 48\n"
      "table MPI-SEL-ADM 4 104 48\n"
      "pipe 4d50494d 0 layout 7 20 1 3216 4288 1 1\npipe_events 9007 9006\noob_to_reader 12 4 note\n"
      "buffer 4d504942 4d504942 1072 1024 5 6 6 hello T\n"
      "buffer 4d504942 4d504942 1072 1024 5 2 0 world R\n"
      "buffer 4d504942 4d504942 1072 1024 0 0 0  U\n"
      "evt_free_keys 9004 9003 9002\nselect 4d504953 0 MPIS0 3 9005\n"
      "record 2 4d50494d 20 layout 0 7 0 1 3 4 1 1\n";
  EXPECT_EQ(want, got);
}

}  // namespace
