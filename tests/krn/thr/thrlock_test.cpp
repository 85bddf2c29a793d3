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

bool AllZero(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Try-lock from another thread: tells whether the lock really is held.
unsigned TryLockElsewhere(THR_MTX *m) {
  // The checks in this file compare with other codes than 99, so a probe that stored no result
  // would fail them.
  unsigned rc = 99;
  std::thread t([&] {
    // The try needs a thread of its own because the caller may hold the lock itself. After a
    // success the same thread unlocks again, or the probe would leave the lock held and change
    // what the test sees next.
    rc = ThrMtxTryLock(m);
    if (rc == THR_ERR_OK) ThrMtxUnlock(m);
  });
  // rc is a plain variable written by t; the join puts that write before the read below.
  t.join();
  return rc;
}

}  // namespace

// ------------------------------------------- lock-before-start-up table

// The start-up rule as one table: each operation's code on fresh objects in
// the three states (not set up, set up but idle, threaded).
TEST(ThrStartUpRule, CodesPerState) {
  // The values 0, 1 and 2 index both want and the letters "NST" in the failure message, so all
  // three must keep the same order.
  enum State { N, S, T };
  struct Row {
    const char *op;
    // Lambdas without captures convert to this plain function pointer, so rows share nothing but
    // the library's own state.
    unsigned (*run)();
    unsigned want[3];
  };
  static const Row rows[] = {
      {"ThrMtxLock",
       [] {
         THR_MTX m{};
         ThrMtxInit(&m, nullptr);
         return ThrMtxLock(&m) | ThrMtxUnlock(&m);
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_OK}},
      {"ThrMtxTryLock",
       [] {
         THR_MTX m{};
         ThrMtxInit(&m, nullptr);
         return ThrMtxTryLock(&m) | ThrMtxUnlock(&m);
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_OK}},
      {"ThrMtxDelete",
       [] {
         THR_MTX m{};
         ThrMtxInit(&m, nullptr);
         return ThrMtxDelete(&m);
       },
       {THR_ERR_NOT_INIT, THR_ERR_OK, THR_ERR_OK}},
      {"ThrRecMtxLock",
       [] {
         THR_REC_MTX r;
         ThrRecMtxInit(&r, nullptr);
         return ThrRecMtxLock(&r) | ThrRecMtxUnlock(&r);
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_OK}},
      {"ThrRecMtxDelete",
       [] {
         THR_REC_MTX r;
         ThrRecMtxInit(&r, nullptr);
         return ThrRecMtxDelete(&r);
       },
       {THR_ERR_NOT_INIT, THR_ERR_OK, THR_ERR_OK}},
      {"ThrCSLock zero-filled",
       [] {
         THR_CS c{};
         // When threaded, this lock initialises the section, so the unlock and delete after it
         // have real work to do; in the other two states all three calls are idle. The row reports
         // the lock's code alone.
         unsigned rc = ThrCSLock(&c);
         ThrCSUnlock(&c);
         ThrCSDelete(&c);
         return rc;
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_OK}},
      {"ThrCSUnlock zero-filled",
       [] {
         THR_CS c{};
         // While idle, the missing initialisation does not matter. Once threaded it does, because
         // an unlock, unlike a lock, does not initialise the section.
         return ThrCSUnlock(&c);
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_NOT_INIT}},
      {"ThrCSDelete zero-filled",
       [] {
         THR_CS c{};
         return ThrCSDelete(&c);
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_NOT_INIT}},
      {"ThrCSInit2",
       [] {
         THR_CS c{};
         unsigned rc = ThrCSInit2(&c, nullptr);
         // ThrCSDelete does nothing until the library is threaded, so a section made in state N or
         // S would stay behind without this call. rc is already taken and keeps the code of the
         // state under test.
         ThrProcInit();
         ThrCSDelete(&c);
         return rc;
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_OK}},
      {"ThrEvtDelete",
       [] {
         THR_EVT e;
         ThrEvtInit(&e);
         return ThrEvtDelete(&e);
       },
       {THR_ERR_NOT_INIT, THR_ERR_OK, THR_ERR_OK}},
      {"ThrEvtWait reset, 0 ms",
       [] {
         THR_EVT e;
         ThrEvtInit(&e);
         // The event has not been set, so a live wait of 0 ms times out, while an idle one reports
         // success.
         unsigned rc = ThrEvtWait(&e, 0);
         // ThrEvtDelete refuses in state N, so the library is set up first, but after the wait,
         // which must still see the state under test.
         ThrIProcInit();
         ThrEvtDelete(&e);
         return rc;
       },
       {THR_ERR_OK, THR_ERR_OK, THR_ERR_TIMEOUT}},
      {"ThrCreate",
       [] {
         THR_ID id;
         unsigned rc = ThrCreate([](void *) -> void * { return nullptr; }, nullptr, &id);
         // There is a thread to wait for only after a successful create. The wait also makes sure
         // that it has ended before the next row calls ThrProcExit.
         if (rc == THR_ERR_OK) ThrWait(id, nullptr);
         return rc;
       },
       {THR_ERR_NOT_INIT, THR_ERR_NOT_INIT, THR_ERR_OK}},
      {"ThrSemDown",
       [] {
         THR_SEM s;
         ThrSemInit(&s, 1);
         unsigned rc = ThrSemDown(&s, 1);
         ThrIProcInit();
         ThrSemDelete(&s);
         return rc;
       },
       {THR_ERR_NOT_INIT, THR_ERR_NOT_INIT, THR_ERR_OK}},
  };
  for (State st : {N, S, T}) {
    for (const Row &r : rows) {
      // Rows may move the library on, so the state is rebuilt for each one. In state N the
      // ThrCSInit2 row ends threaded; without this reset the ThrEvtDelete row after it would get
      // THR_ERR_OK instead of THR_ERR_NOT_INIT.
      ThrProcExit();
      if (st == S) {
        ASSERT_EQ(ThrIProcInit(), THR_ERR_OK);
      } else if (st == T) {
        ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
      }
      // For state S, st is 1: the code is compared with want[1] and the message ends in "NST"[1],
      // the letter S.
      EXPECT_EQ(r.run(), r.want[st]) << r.op << " in state "
                                     << "NST"[st];
    }
  }
  ThrProcExit();
}

// Not set up (both flags 0): THR_MTX and THR_CS do nothing, deletes say 8.
TEST_F(ThrNotSetUp, IdleLocksBeforeStartUp) {
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, "m"), THR_ERR_OK);
  EXPECT_EQ(ThrMtxLock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxLock(&m), THR_ERR_OK) << "a real plain mutex would deadlock here";
  // The try succeeds although m has been locked twice and not yet unlocked, which shows that no
  // platform mutex is held.
  EXPECT_EQ(TryLockElsewhere(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxUnlock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxUnlock(&m), THR_ERR_OK);

  THR_CS cs{};
  EXPECT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  // One unlock more than there were locks: an idle section keeps no count, so this is not a
  // breach.
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
  EXPECT_TRUE(AllZero(&cs, sizeof cs)) << "no lazy initialisation before start-up";
  // None of the calls above may set the library up on the quiet, as the refusals below depend on
  // it.
  EXPECT_EQ(ThrIIsInitDone(), 0);

  // Deletes refuse before set-up and destroy nothing: the mutexes still work.
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, "r"), THR_ERR_OK);
  EXPECT_EQ(ThrMtxDelete(&m), THR_ERR_NOT_INIT);
  EXPECT_EQ(ThrRecMtxDelete(&r), THR_ERR_NOT_INIT);
  ASSERT_NE(r.tag, nullptr);
  EXPECT_STREQ(r.tag, "r");
  EXPECT_EQ(ThrRecMtxLock(&r), THR_ERR_OK);
  EXPECT_EQ(r.lockCount, 1);
  EXPECT_EQ(ThrRecMtxUnlock(&r), THR_ERR_OK);

  THR_EVT e;
  ASSERT_EQ(ThrEvtInit(&e), THR_ERR_OK);
  EXPECT_EQ(ThrEvtDelete(&e), THR_ERR_NOT_INIT);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_OK) << "events are idle too";

  // This sets up the internals without making the library threaded, which is all these deletes
  // need. The objects whose deletes were refused above are now released, as the cleared tag shows.
  ASSERT_EQ(ThrIProcInit(), THR_ERR_OK);
  EXPECT_EQ(ThrRecMtxDelete(&r), THR_ERR_OK);
  EXPECT_EQ(r.tag, nullptr);
  EXPECT_EQ(ThrMtxDelete(&m), THR_ERR_OK);
  EXPECT_EQ(ThrEvtDelete(&e), THR_ERR_OK);
}

// Set up but not threaded (a section created with ThrCSInit2 before
// ThrProcInit): locks still idle, deletes now work.
TEST_F(ThrNotSetUp, CSInitBeforeProcInitSetsUpButStaysIdle) {
  THR_CS cs{};
  // The call sets the library up as a side effect, so no ThrProcInit or ThrIProcInit has to come
  // first.
  ASSERT_EQ(ThrCSInit2(&cs, "early"), THR_ERR_OK);
  EXPECT_EQ(ThrIIsInitDone(), 1);
  EXPECT_EQ(ThrIsThreaded(), 0);
  EXPECT_EQ(cs.magic, THR_CS_MAGIC);
  EXPECT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.lockCount, 0) << "count untouched while idle";
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  // The delete reports success but leaves the section intact, so it has to be repeated after
  // ThrProcInit below.
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.magic, THR_CS_MAGIC) << "delete is idle as well";

  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, nullptr), THR_ERR_OK);
  EXPECT_EQ(ThrMtxLock(&m), THR_ERR_OK);
  EXPECT_EQ(TryLockElsewhere(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxUnlock(&m), THR_ERR_OK);
  // ThrMtxDelete stops refusing once the library is set up, whereas the delete of a section does
  // its work only when threaded.
  EXPECT_EQ(ThrMtxDelete(&m), THR_ERR_OK);

  // Threaded from here: the early section becomes live.
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  EXPECT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  // The same lock left the count at 0 before ThrProcInit.
  EXPECT_EQ(cs.lockCount, 1);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.magic, 0u);
  EXPECT_EQ(cs.tag, nullptr);
}

TEST_F(ThrThreaded, PlainMutexLocksWhenThreaded) {
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, "x"), THR_ERR_OK);
  ASSERT_EQ(ThrMtxLock(&m), THR_ERR_OK);
  // A busy lock is reported as THR_ERR_NOT_OWNER, the same code that an unlock by the wrong thread
  // gets from the recursive mutex.
  EXPECT_EQ(TryLockElsewhere(&m), THR_ERR_NOT_OWNER);
  EXPECT_EQ(ThrMtxUnlock(&m), THR_ERR_OK);
  EXPECT_EQ(TryLockElsewhere(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxTryLock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxUnlock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxDelete(&m), THR_ERR_OK);
}

// The recursive mutex locks in every state: a second thread blocks even
// before ThrProcInit.
TEST_F(ThrNotSetUp, RecursiveMutexAlwaysLocks) {
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, nullptr), THR_ERR_OK);
  EXPECT_EQ(r.tag, nullptr);
  EXPECT_EQ(r.owner, THR_ID_NONE);
  ASSERT_EQ(ThrRecMtxLock(&r), THR_ERR_OK);
  ASSERT_EQ(ThrRecMtxLock(&r), THR_ERR_OK);
  EXPECT_EQ(r.lockCount, 2);
  // Whether the platform mutex is free for another thread, asked without
  // waiting from a thread of its own.
  auto heldElsewhere = [&r] {
    int rc = 0;
    std::thread probe([&] {
      // This asks the platform mutex directly, past the owner and count kept in r. A successful
      // try must be undone at once, or the probe itself would make the mutex look held.
      rc = ThrPMtxTryLock(&r.mutex);
      if (rc == 0) ThrPMtxUnlock(&r.mutex);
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
  // heldElsewhere does not depend on how far t has got, so it carries the proof that the mutex is
  // held; got agrees with it by staying false.
  EXPECT_FALSE(got.load());
  EXPECT_EQ(ThrRecMtxUnlock(&r), THR_ERR_OK);
  // One of two unlocks takes the count from 2 to 1. The platform mutex is given up, and t let
  // through, when the count reaches 0.
  EXPECT_TRUE(heldElsewhere()) << "still held once";
  EXPECT_FALSE(got.load()) << "still held once";
  EXPECT_EQ(ThrRecMtxUnlock(&r), THR_ERR_OK);
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(r.lockCount, 0);
}

// ------------------------------------------------------ critical sections

TEST_F(ThrThreaded, ZeroFilledSectionInitialisesOnFirstLock) {
  static THR_CS cs;  // zero-filled static storage, as modules declare them
  // The static object outlives the test, so clearing it restores the zero-filled start if the test
  // runs again in the same process.
  std::memset(&cs, 0, sizeof cs);
  ASSERT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.magic, THR_CS_MAGIC);
  EXPECT_EQ(cs.tag, nullptr);
  EXPECT_EQ(cs.lockCount, 1);
  ASSERT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.lockCount, 2);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.lockCount, 0);
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
  // The first delete took the section back to uninitialised, so a second one is an error and not a
  // silent success.
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_NOT_INIT);
}

TEST_F(ThrThreaded, SectionInitAndStateErrors) {
  THR_CS cs{};
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_NOT_INIT) << "unlock of a zero-filled section";
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_NOT_INIT);
  ASSERT_EQ(ThrCSInit2(&cs, "first"), THR_ERR_OK);
  // A second init is refused before it changes anything: the section keeps its first tag.
  EXPECT_EQ(ThrCSInit2(&cs, "second"), THR_ERR_EXISTS);
  EXPECT_STREQ(cs.tag, "first");
  EXPECT_EQ(cs.owner, THR_ID_NONE);
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
}

// ---------------------------------------------- unlock breaches (mended)

// More unlocks than locks used to end the process. Now the breach is
// reported with the same line, counted and returned; the lock stays usable.
TEST_F(ThrThreaded, SectionUnlockBreachIsReportedNotFatal) {
  ThrErrCapture cap;
  // The captured lines live in static storage shared by all captures, so lines left by an earlier
  // test must go before this one counts its own.
  ThrErrCapture::Clear();
  // The error count belongs to the whole process, so the test compares it with its value at the
  // start and not with 0.
  unsigned long before = ThrUnlockErrorCount();
  THR_CS cs{};
  ASSERT_EQ(ThrCSInit2(&cs, "conv_proto_cs"), THR_ERR_OK);
  ASSERT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  // The count is already 0 here. The unlock must fail without taking it to -1, or the next lock
  // would start from a wrong count.
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_NOT_LOCKED);
  EXPECT_EQ(cs.lockCount, 0);
  EXPECT_EQ(ThrUnlockErrorCount(), before + 1);
  auto lines = ThrErrCapture::Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ThrCSUnlock: PANIC: #unlock > #lock, tag: \"conv_proto_cs\"\n");

  // Still a working lock afterwards, for this thread and for others.
  ASSERT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  // A second thread can take the section only if the refused unlock left neither an owner nor a
  // held mutex behind.
  std::thread t([&] {
    EXPECT_EQ(ThrCSLock(&cs), THR_ERR_OK);
    EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  });
  t.join();
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
}

TEST_F(ThrNotSetUp, RecMutexUnlockBreaches) {
  ThrErrCapture cap;
  ThrErrCapture::Clear();
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, nullptr), THR_ERR_OK);
  EXPECT_EQ(ThrRecMtxUnlock(&r), THR_ERR_NOT_LOCKED) << "never locked";

  // Held here, unlocked by another thread: refused, the holder keeps it.
  ASSERT_EQ(ThrRecMtxLock(&r), THR_ERR_OK);
  // Written by t and read after the join, so it needs no atomic.
  unsigned other = 0;
  std::thread t([&] { other = ThrRecMtxUnlock(&r); });
  t.join();
  // The owner is checked as well as the count: the count is 1, yet an unlock from the wrong thread
  // must not lower it.
  EXPECT_EQ(other, THR_ERR_NOT_OWNER);
  EXPECT_EQ(r.lockCount, 1);
  EXPECT_EQ(r.owner, ThrGetCurrentId());
  EXPECT_EQ(ThrRecMtxUnlock(&r), THR_ERR_OK);
  EXPECT_EQ(r.owner, THR_ID_NONE);

  auto lines = ThrErrCapture::Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Both breaches, with their different return codes, give the same line. A null tag is printed as
  // "not set".
  for (const auto &l : lines)
    EXPECT_EQ(l, "ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"not set\"\n");
}

TEST(ThrErrorHook, DefaultReportGoesToStderr) {
  // A null hook selects the built-in report, whatever hook was set before.
  ThrSetErrorHook(nullptr);
  THR_REC_MTX r;
  ASSERT_EQ(ThrRecMtxInit(&r, "dptrace"), THR_ERR_OK);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ThrRecMtxUnlock(&r), THR_ERR_NOT_LOCKED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"dptrace\"\n");
  // The breach above needed no set-up, but ThrRecMtxDelete refuses without it and would keep the
  // copied tag.
  ASSERT_EQ(ThrIProcInit(), THR_ERR_OK);
  EXPECT_EQ(ThrRecMtxDelete(&r), THR_ERR_OK);
  ThrProcExit();
}

// ------------------------------------------------ start-up and shut-down

TEST_F(ThrNotSetUp, ProcInitTwiceAndExitStartsAfresh) {
  EXPECT_EQ(ThrProcInit(), THR_ERR_OK);
  // The second call succeeds without listing the thread again, so the list size below is 1 and not
  // 2.
  EXPECT_EQ(ThrProcInit(), THR_ERR_OK);
  EXPECT_EQ(ThrIsThreaded(), 1);
  EXPECT_EQ(ThrIListSize(), 1u) << "the initialising thread is listed once";
  EXPECT_TRUE(ThrIListed(ThrGetCurrentId()));
  ThrProcExit();
  EXPECT_EQ(ThrIsThreaded(), 0);
  EXPECT_EQ(ThrIIsInitDone(), 0);
  EXPECT_EQ(ThrIListSize(), 0u);
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, nullptr), THR_ERR_OK);
  EXPECT_EQ(ThrMtxLock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrMtxLock(&m), THR_ERR_OK) << "idle again after ThrProcExit";
  ThrProcExit();  // harmless when not set up
  EXPECT_EQ(ThrProcInit(), THR_ERR_OK);
  EXPECT_EQ(ThrIListSize(), 1u);
}

namespace {
// Runs after ThrProcExit would have run (exit handlers go in reverse order
// of registration) and tells by the exit code whether it did.
void ReportThreadedAtExit() { _exit(ThrIsThreaded() ? 3 : 4); }
}  // namespace

// Inside the Java VM the library must not hook process exit: its unload
// code shuts the thread library down itself.
TEST(ThrExitHandler, RegisteredOnlyOutsideASharedLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process per case
  // The handler is registered before ThrProcInit, so it runs after the library's own. Its _exit
  // ends the process at once, and its code 4 replaces the 0 given to std::exit.
  EXPECT_EXIT(
      {
        std::atexit(ReportThreadedAtExit);
        ThrProcInit();
        std::exit(0);
      },
      testing::ExitedWithCode(4), "")
      << "a plain process gets ThrProcExit at exit";
  // ThrSharedLibraryAware comes before ThrProcInit, which then registers no handler; the library
  // is still threaded at exit and the code is 3. The setting stays in the child process and cannot
  // affect other tests.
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
// Atomic because the hooks run on whichever thread takes or leaves a lock.
std::atomic<int> g_begin{0}, g_end{0};
std::string g_section;
void BeginHook(const char *s) {
  g_section = s;
  ++g_begin;
}
void EndHook() { ++g_end; }
}  // namespace

TEST_F(ThrNotSetUp, CriticalSectionHooksRunInBothStates) {
  g_begin = g_end = 0;
  ThrSetCriticalSectionHook(BeginHook, EndHook);
  THR_MTX m{};
  ASSERT_EQ(ThrMtxInit(&m, nullptr), THR_ERR_OK);
  ThrMtxLock(&m);
  ThrMtxUnlock(&m);
  // The hooks ran although the idle lock took no mutex, so they follow the calls and not the
  // platform lock.
  EXPECT_EQ(g_begin, 1);
  EXPECT_EQ(g_end, 1);
  EXPECT_EQ(g_section, "ThrMutex");
  ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  ThrMtxLock(&m);
  std::thread t([&] { EXPECT_EQ(ThrMtxTryLock(&m), THR_ERR_NOT_OWNER); });  // busy: no begin hook
  t.join();
  ThrMtxUnlock(&m);
  // One pair comes from the idle lock and one from the threaded lock; the busy try adds nothing,
  // which leaves 2.
  EXPECT_EQ(g_begin, 2);
  EXPECT_EQ(g_end, 2);
  // The hooks are global to the library and would go on counting in later tests if they were not
  // removed.
  ThrSetCriticalSectionHook(nullptr, nullptr);
  ThrMtxLock(&m);
  ThrMtxUnlock(&m);
  EXPECT_EQ(g_begin, 2);
}

TEST(ThrIds, CurrentIdAndText) {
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
#ifndef _WIN32  // a thread id is 32 bits wide on Windows
      {~0UL, "18446744073709551615"},
#endif
  };
  for (const auto &r : rows) {
    // The largest 64-bit value has 20 digits, and the NUL makes 21.
    char buf[21];
    // The filler makes a missing NUL visible: for the id 0, the text would read "0xxx" and so on
    // instead of "0".
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ThrId2Str(buf, r.id), buf);
    EXPECT_STREQ(buf, r.text);
  }
}

TEST(ThrErrToStr, SentenceTable) {
  struct {
    unsigned code;
    const char *text;
  } rows[] = {
      {THR_ERR_OK, "Operation completed successfully."},
      {THR_ERR_STILL_ALIVE, "Thread still alive."},
      {THR_ERR_INVALID_PARAM, "Invalid parameter passed."},
      {THR_ERR_EXISTS, "Attempt was made to initialize an item which already exists."},
      {THR_ERR_INTERNAL, "Thread library internal error."},
      {THR_ERR_INVALID_ID, "Thread ID is invalid."},
      {THR_ERR_INVALID_KEY, "Thread specific data key is invalid."},
      {THR_ERR_NO_MEMORY, "Error occurred while attempting to allocate memory."},
      {THR_ERR_NOT_INIT, "Thread library not yet initialized."},
      {THR_ERR_NOT_LOCKED,
       "Attempt was made to unlock a critical section which is not currently locked."},
      {THR_ERR_NOT_OWNER, "Attempt was made to unlock a critical section owned by another thread."},
      {THR_ERR_NOT_SUPPORTED, "Threads not supported on this platform."},
      {THR_ERR_OS, "Operating system error occurred."},
      {THR_ERR_DEADLOCK, "Operation would cause the calling thread to deadlock."},
      {THR_ERR_NO_RESOURCES, "Operation failed due to lack of resources."},
      {THR_ERR_TIMEOUT, "Operation timed out."},
      {16, "Error code not defined by the thread library."},
      {0xFFFFFFFFu, "Error code not defined by the thread library."},
  };
  // Codes outside the table, here 16 and 0xFFFFFFFF, share one sentence, so a caller can print the
  // result without a null check.
  for (const auto &r : rows) EXPECT_STREQ(ThrErrToStr(r.code), r.text) << r.code;
}
