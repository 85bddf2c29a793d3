// Locks and start-up: the rule that THR_MTX and THR_CS stay idle until
// ThrProcInit (in each state), the recursive mutex that always locks, lazy
// initialisation of critical sections, and unlock breaches that must not end
// the process.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "krn/thr/thrp.h"
#include "tests/krn/thr/thrfix.h"

using namespace std::chrono_literals;

namespace {

bool AllZero(const void *p, size_t n)
{
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0)
      return false;
  return true;
}

// Try-lock from another thread: tells whether the lock really is held.
unsigned TryLockElsewhere(THR_MTX *m)
{
  unsigned rc = 99;
  std::thread t([&] {
    rc = ThrMtxTryLock(m);
    if (rc == 0)
      ThrMtxUnlock(m);
  });
  t.join();
  return rc;
}

} // namespace

// ------------------------------------------- lock-before-start-up table

// The start-up rule as one table: each operation's code on fresh objects in
// the three states (not set up, set up but idle, threaded).
TEST(ThrStartUpRule, CodesPerState)
{
  enum State { N, S, T };
  struct Row {
    const char *op;
    unsigned (*run)();
    unsigned want[3];
  };
  static const Row rows[] = {
    {"ThrMtxLock", [] { THR_MTX m{}; ThrMtxInit(&m, nullptr); return ThrMtxLock(&m) | ThrMtxUnlock(&m); }, {0, 0, 0}},
    {"ThrMtxTryLock", [] { THR_MTX m{}; ThrMtxInit(&m, nullptr); return ThrMtxTryLock(&m) | ThrMtxUnlock(&m); }, {0, 0, 0}},
    {"ThrMtxDelete", [] { THR_MTX m{}; ThrMtxInit(&m, nullptr); return ThrMtxDelete(&m); }, {8, 0, 0}},
    {"ThrRecMtxLock", [] { THR_REC_MTX r; ThrRecMtxInit(&r, nullptr); return ThrRecMtxLock(&r) | ThrRecMtxUnlock(&r); }, {0, 0, 0}},
    {"ThrRecMtxDelete", [] { THR_REC_MTX r; ThrRecMtxInit(&r, nullptr); return ThrRecMtxDelete(&r); }, {8, 0, 0}},
    {"ThrCSLock zero-filled", [] { THR_CS c{}; unsigned rc = ThrCSLock(&c); ThrCSUnlock(&c); ThrCSDelete(&c); return rc; }, {0, 0, 0}},
    {"ThrCSUnlock zero-filled", [] { THR_CS c{}; return ThrCSUnlock(&c); }, {0, 0, 8}},
    {"ThrCSDelete zero-filled", [] { THR_CS c{}; return ThrCSDelete(&c); }, {0, 0, 8}},
    {"ThrCSInit2", [] { THR_CS c{}; unsigned rc = ThrCSInit2(&c, nullptr); ThrProcInit(); ThrCSDelete(&c); return rc; }, {0, 0, 0}},
    {"ThrEvtDelete", [] { THR_EVT e; ThrEvtInit(&e); return ThrEvtDelete(&e); }, {8, 0, 0}},
    {"ThrEvtWait reset, 0 ms", [] { THR_EVT e; ThrEvtInit(&e); unsigned rc = ThrEvtWait(&e, 0); ThrIProcInit(); ThrEvtDelete(&e); return rc; }, {0, 0, 15}},
    {"ThrCreate", [] { THR_ID id; unsigned rc = ThrCreate([](void *) -> void * { return nullptr; }, nullptr, &id); if (rc == 0) ThrWait(id, nullptr); return rc; }, {8, 8, 0}},
    {"ThrSemDown", [] { THR_SEM s; ThrSemInit(&s, 1); unsigned rc = ThrSemDown(&s, 1); ThrIProcInit(); ThrSemDelete(&s); return rc; }, {8, 8, 0}},
  };
  for (State st : {N, S, T}) {
    for (const Row &r : rows) {
      ThrProcExit();
      if (st == S) {
        ASSERT_EQ(ThrIProcInit(), 0u);
      } else if (st == T) {
        ASSERT_EQ(ThrProcInit(), 0u);
      }
      EXPECT_EQ(r.run(), r.want[st]) << r.op << " in state " << "NST"[st];
    }
  }
  ThrProcExit();
}

// Not set up (both flags 0): THR_MTX and THR_CS do nothing, deletes say 8.
TEST_F(ThrNotSetUp, IdleLocksBeforeStartUp)
{
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, "m"), 0u);
  EXPECT_EQ(ThrMtxLock(&m), 0u);
  EXPECT_EQ(ThrMtxLock(&m), 0u) << "a real plain mutex would deadlock here";
  EXPECT_EQ(TryLockElsewhere(&m), 0u);
  EXPECT_EQ(ThrMtxUnlock(&m), 0u);
  EXPECT_EQ(ThrMtxUnlock(&m), 0u);

  THR_CS cs{};
  EXPECT_EQ(ThrCSLock(&cs), 0u);
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  EXPECT_EQ(ThrCSDelete(&cs), 0u);
  EXPECT_TRUE(AllZero(&cs, sizeof cs)) << "no lazy initialisation before start-up";
  EXPECT_EQ(ThrIIsInitDone(), 0);

  // Deletes refuse before set-up and destroy nothing: the mutexes still work.
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, "r"), 0u);
  EXPECT_EQ(ThrMtxDelete(&m), 8u);
  EXPECT_EQ(ThrRecMtxDelete(&r), 8u);
  ASSERT_NE(r.tag, nullptr);
  EXPECT_STREQ(r.tag, "r");
  EXPECT_EQ(ThrRecMtxLock(&r), 0u);
  EXPECT_EQ(r.lockCount, 1);
  EXPECT_EQ(ThrRecMtxUnlock(&r), 0u);

  THR_EVT e;
  ASSERT_EQ(ThrEvtInit(&e), 0u);
  EXPECT_EQ(ThrEvtDelete(&e), 8u);
  EXPECT_EQ(ThrEvtWait(&e, 0), 0u) << "events are idle too";

  ASSERT_EQ(ThrIProcInit(), 0u);
  EXPECT_EQ(ThrRecMtxDelete(&r), 0u);
  EXPECT_EQ(r.tag, nullptr);
  EXPECT_EQ(ThrMtxDelete(&m), 0u);
  EXPECT_EQ(ThrEvtDelete(&e), 0u);
}

// Set up but not threaded (a section created with ThrCSInit2 before
// ThrProcInit): locks still idle, deletes now work.
TEST_F(ThrNotSetUp, CSInitBeforeProcInitSetsUpButStaysIdle)
{
  THR_CS cs{};
  ASSERT_EQ(ThrCSInit2(&cs, "early"), 0u);
  EXPECT_EQ(ThrIIsInitDone(), 1);
  EXPECT_EQ(ThrIsThreaded(), 0);
  EXPECT_EQ(cs.magic, THR_CS_MAGIC);
  EXPECT_EQ(ThrCSLock(&cs), 0u);
  EXPECT_EQ(cs.lockCount, 0) << "count untouched while idle";
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  EXPECT_EQ(ThrCSDelete(&cs), 0u);
  EXPECT_EQ(cs.magic, THR_CS_MAGIC) << "delete is idle as well";

  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, nullptr), 0u);
  EXPECT_EQ(ThrMtxLock(&m), 0u);
  EXPECT_EQ(TryLockElsewhere(&m), 0u);
  EXPECT_EQ(ThrMtxUnlock(&m), 0u);
  EXPECT_EQ(ThrMtxDelete(&m), 0u);

  // Threaded from here: the early section becomes live.
  ASSERT_EQ(ThrProcInit(), 0u);
  EXPECT_EQ(ThrCSLock(&cs), 0u);
  EXPECT_EQ(cs.lockCount, 1);
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  EXPECT_EQ(ThrCSDelete(&cs), 0u);
  EXPECT_EQ(cs.magic, 0u);
  EXPECT_EQ(cs.tag, nullptr);
}

TEST_F(ThrThreaded, PlainMutexLocksWhenThreaded)
{
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, "x"), 0u);
  ASSERT_EQ(ThrMtxLock(&m), 0u);
  EXPECT_EQ(TryLockElsewhere(&m), 10u);
  EXPECT_EQ(ThrMtxUnlock(&m), 0u);
  EXPECT_EQ(TryLockElsewhere(&m), 0u);
  EXPECT_EQ(ThrMtxTryLock(&m), 0u);
  EXPECT_EQ(ThrMtxUnlock(&m), 0u);
  EXPECT_EQ(ThrMtxDelete(&m), 0u);
}

// The recursive mutex locks in every state: a second thread blocks even
// before ThrProcInit.
TEST_F(ThrNotSetUp, RecursiveMutexAlwaysLocks)
{
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, nullptr), 0u);
  EXPECT_EQ(r.tag, nullptr);
  EXPECT_EQ(r.owner, THR_ID_NONE);
  ASSERT_EQ(ThrRecMtxLock(&r), 0u);
  ASSERT_EQ(ThrRecMtxLock(&r), 0u);
  EXPECT_EQ(r.lockCount, 2);
  // Whether the platform mutex is free for another thread, asked without
  // waiting from a thread of its own.
  auto heldElsewhere = [&r] {
    int rc = 0;
    std::thread probe([&] {
      rc = ThrPMtxTryLock(&r.mutex);
      if (rc == 0)
        ThrPMtxUnlock(&r.mutex);
    });
    probe.join();
    return rc == THR_PEBUSY;
  };
  EXPECT_TRUE(heldElsewhere());
  std::atomic<bool> got{false};
  std::thread t([&] {
    ThrRecMtxLock(&r);
    got = true;
    ThrRecMtxUnlock(&r);
  });
  EXPECT_FALSE(got.load());
  EXPECT_EQ(ThrRecMtxUnlock(&r), 0u);
  EXPECT_TRUE(heldElsewhere()) << "still held once";
  EXPECT_FALSE(got.load()) << "still held once";
  EXPECT_EQ(ThrRecMtxUnlock(&r), 0u);
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(r.lockCount, 0);
}

// ------------------------------------------------------ critical sections

TEST_F(ThrThreaded, ZeroFilledSectionInitialisesOnFirstLock)
{
  static THR_CS cs; // zero-filled static storage, as modules declare them
  std::memset(&cs, 0, sizeof cs);
  ASSERT_EQ(ThrCSLock(&cs), 0u);
  EXPECT_EQ(cs.magic, THR_CS_MAGIC);
  EXPECT_EQ(cs.tag, nullptr);
  EXPECT_EQ(cs.lockCount, 1);
  ASSERT_EQ(ThrCSLock(&cs), 0u);
  EXPECT_EQ(cs.lockCount, 2);
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  EXPECT_EQ(cs.lockCount, 0);
  EXPECT_EQ(ThrCSDelete(&cs), 0u);
  EXPECT_EQ(ThrCSDelete(&cs), 8u);
}

TEST_F(ThrThreaded, SectionInitAndStateErrors)
{
  THR_CS cs{};
  EXPECT_EQ(ThrCSUnlock(&cs), 8u) << "unlock of a zero-filled section";
  EXPECT_EQ(ThrCSDelete(&cs), 8u);
  ASSERT_EQ(ThrCSInit2(&cs, "first"), 0u);
  EXPECT_EQ(ThrCSInit2(&cs, "second"), 3u);
  EXPECT_STREQ(cs.tag, "first");
  EXPECT_EQ(cs.owner, THR_ID_NONE);
  EXPECT_EQ(ThrCSDelete(&cs), 0u);
}

// ---------------------------------------------- unlock breaches (mended)

// More unlocks than locks used to end the process. Now the breach is
// reported with the same line, counted and returned; the lock stays usable.
TEST_F(ThrThreaded, SectionUnlockBreachIsReportedNotFatal)
{
  ThrErrCapture cap;
  ThrErrCapture::Clear();
  unsigned long before = ThrUnlockErrorCount();
  THR_CS cs{};
  ASSERT_EQ(ThrCSInit2(&cs, "conv_proto_cs"), 0u);
  ASSERT_EQ(ThrCSLock(&cs), 0u);
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  EXPECT_EQ(ThrCSUnlock(&cs), 9u);
  EXPECT_EQ(cs.lockCount, 0);
  EXPECT_EQ(ThrUnlockErrorCount(), before + 1);
  auto lines = ThrErrCapture::Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ThrCSUnlock: PANIC: #unlock > #lock, tag: \"conv_proto_cs\"\n");

  // Still a working lock afterwards, for this thread and for others.
  ASSERT_EQ(ThrCSLock(&cs), 0u);
  EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  std::thread t([&] {
    EXPECT_EQ(ThrCSLock(&cs), 0u);
    EXPECT_EQ(ThrCSUnlock(&cs), 0u);
  });
  t.join();
  EXPECT_EQ(ThrCSDelete(&cs), 0u);
}

TEST_F(ThrNotSetUp, RecMutexUnlockBreaches)
{
  ThrErrCapture cap;
  ThrErrCapture::Clear();
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, nullptr), 0u);
  EXPECT_EQ(ThrRecMtxUnlock(&r), 9u) << "never locked";

  // Held here, unlocked by another thread: refused, the holder keeps it.
  ASSERT_EQ(ThrRecMtxLock(&r), 0u);
  unsigned other = 0;
  std::thread t([&] { other = ThrRecMtxUnlock(&r); });
  t.join();
  EXPECT_EQ(other, 10u);
  EXPECT_EQ(r.lockCount, 1);
  EXPECT_EQ(r.owner, ThrGetCurrentId());
  EXPECT_EQ(ThrRecMtxUnlock(&r), 0u);
  EXPECT_EQ(r.owner, THR_ID_NONE);

  auto lines = ThrErrCapture::Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto &l : lines)
    EXPECT_EQ(l, "ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"not set\"\n");
}

TEST(ThrErrorHook, DefaultReportGoesToStderr)
{
  ThrSetErrorHook(nullptr);
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, "dptrace"), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ThrRecMtxUnlock(&r), 9u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"dptrace\"\n");
  ASSERT_EQ(ThrIProcInit(), 0u);
  EXPECT_EQ(ThrRecMtxDelete(&r), 0u);
  ThrProcExit();
}

// ------------------------------------------------ start-up and shut-down

TEST_F(ThrNotSetUp, ProcInitTwiceAndExitStartsAfresh)
{
  EXPECT_EQ(ThrProcInit(), 0u);
  EXPECT_EQ(ThrProcInit(), 0u);
  EXPECT_EQ(ThrIsThreaded(), 1);
  EXPECT_EQ(ThrIListSize(), 1u) << "the initialising thread is listed once";
  EXPECT_TRUE(ThrIListed(ThrGetCurrentId()));
  ThrProcExit();
  EXPECT_EQ(ThrIsThreaded(), 0);
  EXPECT_EQ(ThrIIsInitDone(), 0);
  EXPECT_EQ(ThrIListSize(), 0u);
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, nullptr), 0u);
  EXPECT_EQ(ThrMtxLock(&m), 0u);
  EXPECT_EQ(ThrMtxLock(&m), 0u) << "idle again after ThrProcExit";
  ThrProcExit(); // harmless when not set up
  EXPECT_EQ(ThrProcInit(), 0u);
  EXPECT_EQ(ThrIListSize(), 1u);
}

namespace {
// Runs after ThrProcExit would have run (exit handlers go in reverse order
// of registration) and tells by the exit code whether it did.
void ReportThreadedAtExit() { _exit(ThrIsThreaded() ? 3 : 4); }
} // namespace

// Inside the Java VM the library must not hook process exit: its unload
// code shuts the thread library down itself.
TEST(ThrExitHandler, RegisteredOnlyOutsideASharedLibrary)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process per case
  EXPECT_EXIT(
    {
      std::atexit(ReportThreadedAtExit);
      ThrProcInit();
      std::exit(0);
    },
    testing::ExitedWithCode(4), "")
    << "a plain process gets ThrProcExit at exit";
  EXPECT_EXIT(
    {
      std::atexit(ReportThreadedAtExit);
      ThrSharedLibraryAware();
      ThrProcInit();
      std::exit(0);
    },
    testing::ExitedWithCode(3), "")
    << "no exit handler after ThrSharedLibraryAware";
}

// --------------------------------------------------------- hooks, ids, texts

namespace {
std::atomic<int> g_begin{0}, g_end{0};
std::string g_section;
void BeginHook(const char *s)
{
  g_section = s;
  ++g_begin;
}
void EndHook() { ++g_end; }
} // namespace

TEST_F(ThrNotSetUp, CriticalSectionHooksRunInBothStates)
{
  g_begin = g_end = 0;
  ThrSetCriticalSectionHook(BeginHook, EndHook);
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, nullptr), 0u);
  ThrMtxLock(&m);
  ThrMtxUnlock(&m);
  EXPECT_EQ(g_begin, 1);
  EXPECT_EQ(g_end, 1);
  EXPECT_EQ(g_section, "ThrMutex");
  ASSERT_EQ(ThrProcInit(), 0u);
  ThrMtxLock(&m);
  std::thread t([&] { EXPECT_EQ(ThrMtxTryLock(&m), 10u); }); // busy: no begin hook
  t.join();
  ThrMtxUnlock(&m);
  EXPECT_EQ(g_begin, 2);
  EXPECT_EQ(g_end, 2);
  ThrSetCriticalSectionHook(nullptr, nullptr);
  ThrMtxLock(&m);
  ThrMtxUnlock(&m);
  EXPECT_EQ(g_begin, 2);
}

TEST(ThrIds, CurrentIdAndText)
{
  THR_ID self = ThrGetCurrentId();
  EXPECT_TRUE(ThrIdEqual(self, ThrGetCurrentId()));
  THR_ID other = 0;
  std::thread t([&] { other = ThrGetCurrentId(); });
  t.join();
  EXPECT_FALSE(ThrIdEqual(self, other));

  struct {
    THR_ID id;
    const char *text;
  } rows[] = {
    {0, "0"},
    {0xFFFFFFFFUL, "4294967295"},
    {~0UL, "18446744073709551615"},
  };
  for (const auto &r : rows) {
    char buf[21];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ThrId2Str(buf, r.id), buf);
    EXPECT_STREQ(buf, r.text);
  }
}

TEST(ThrErrToStr, SentenceTable)
{
  struct {
    unsigned code;
    const char *text;
  } rows[] = {
    {0, "Operation completed successfully."},
    {1, "Thread still alive."},
    {2, "Invalid parameter passed."},
    {3, "Attempt was made to initialize an item which already exists."},
    {4, "Thread library internal error."},
    {5, "Thread ID is invalid."},
    {6, "Thread specific data key is invalid."},
    {7, "Error occurred while attempting to allocate memory."},
    {8, "Thread library not yet initialized."},
    {9, "Attempt was made to unlock a critical section which is not currently locked."},
    {10, "Attempt was made to unlock a critical section owned by another thread."},
    {11, "Threads not supported on this platform."},
    {12, "Operating system error occurred."},
    {13, "Operation would cause the calling thread to deadlock."},
    {14, "Operation failed due to lack of resources."},
    {15, "Operation timed out."},
    {16, "Error code not defined by the thread library."},
    {0xFFFFFFFFu, "Error code not defined by the thread library."},
  };
  for (const auto &r : rows)
    EXPECT_STREQ(ThrErrToStr(r.code), r.text) << r.code;
}
