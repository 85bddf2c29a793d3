// Select sets, and what one process does to another through the shared
// area: a break that wakes a waiting reader, recovery of a pipe whose
// holder died.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ipc/mpiint.h"
#include "tests/ipc/mpi_fixture.h"

namespace {

void *User(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

// A waiter's first round on `set` finds nothing and arms the set; a flush
// through `writer` (by the fixture's `send`) must set the event its wait
// sleeps on, and the next round (with `mode`) names the pipe by `user`.
using SendFn = int (*)(const MPI_HDL &, const std::string &, int);
void ExpectSendWakes(const MPI_HDL &set, const MPI_HDL &writer, void *user, int mode, SendFn send) {
  auto *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, set.index));
  ASSERT_EQ(MPI_EAGAIN, MpiSelSelect(set, MPI_NO_WAIT));
  EXPECT_EQ(1, rec->waiting);
  ASSERT_EQ(MPI_OK, send(writer, "x", MPI_OK));
  EXPECT_EQ(0, rec->waiting);
  EXPECT_EQ(MPI_OK, MpiIEvtWait(rec->event, MPI_NO_WAIT));
  int result, other;
  void *got;
  ASSERT_EQ(MPI_OK, MpiSelSelect(set, mode));
  ASSERT_EQ(MPI_OK, MpiSelNext(set, &result, &other, &got));
  EXPECT_EQ(user, got);
}

TEST_F(MpiTest, SelectMembersBitsAndOrder) {
  Heap();
  Pipe a = Open(), b = Open(), c = Open();
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, a.r, 0x01, User(1)));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, a.r, 0x02, nullptr));  // the pointer stays
  MPI_PIPE_REC *pa = MpiIPipeAt(a.index);
  EXPECT_EQ(3, pa->selMask);
  EXPECT_NE(0, pa->selSet);
  EXPECT_EQ(MPI_EINVARG, MpiSelClear(s, b.r, 0x01));  // not a member
  ASSERT_EQ(MPI_OK, MpiSelSet(s, b.r, 0x01, User(2)));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, c.r, 0x01, User(3)));
  // Nothing flushed: the set is armed, and a flush sets its event.
  EXPECT_EQ(MPI_EAGAIN, MpiSelSelect(s, MPI_NO_WAIT));
  auto *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, s.index));
  EXPECT_EQ(1, rec->waiting);
  ASSERT_EQ(MPI_OK, Send(a.w, "a"));
  EXPECT_EQ(0, rec->waiting);
  ASSERT_EQ(MPI_OK, Send(c.w, "c", MPI_EOS));
  ASSERT_EQ(MPI_OK, MpiSelSelect(s, MPI_WAIT));
  int result, second;
  void *user;
  // Most recently added first: c, then a.
  ASSERT_EQ(MPI_OK, MpiSelNext(s, &result, &second, &user));
  EXPECT_EQ(User(3), user);
  EXPECT_EQ(MPI_EOS, result);
  EXPECT_EQ(MPI_EAGAIN, second);
  ASSERT_EQ(MPI_OK, MpiSelNext(s, &result, &second, &user));
  EXPECT_EQ(User(1), user);
  EXPECT_EQ(MPI_OK, result);
  EXPECT_EQ(MPI_EAGAIN, MpiSelNext(s, &result, &second, &user));
  // A deleted member pipe reports a stale handle.
  ASSERT_EQ(MPI_OK, MpiDelete(nullptr, b.index));
  ASSERT_EQ(MPI_OK, MpiSelSelect(s, MPI_NO_WAIT));
  int stale = 0;
  while (MpiSelNext(s, &result, &second, &user) == MPI_OK)
    if (user == User(2)) stale = result;
  EXPECT_EQ(MPI_ESTALE, stale);
  ASSERT_EQ(MPI_OK, MpiSelClear(s, a.r, 0x01));
  EXPECT_EQ(2, pa->selMask);
  ASSERT_EQ(MPI_OK, MpiSelClear(s, a.r, 0x02));
  EXPECT_EQ(0, pa->selSet);
  EXPECT_EQ(MPI_EINVARG, MpiSelClear(s, a.r, 0x02));
  // b's pipe is gone: its member's clear reports the stale handle.
  EXPECT_EQ(MPI_ESTALE, MpiSelClearSet(s));
  EXPECT_EQ(0, MpiIPipeAt(c.index)->selSet);
  ASSERT_EQ(MPI_OK, MpiSelDeleteSet(s));
  // The old handle names a free record.
  EXPECT_EQ(MPI_ESTALE, MpiSelSet(s, a.r, 1, nullptr));
  EXPECT_EQ(MPI_ESTALE, MpiSelClearSet(s));
  EXPECT_EQ(MPI_ESTALE, MpiSelSelect(s, MPI_NO_WAIT));
  EXPECT_EQ(MPI_ESTALE, MpiSelNext(s, &result, &second, &user));
  EXPECT_EQ(MPI_ESTALE, MpiSelDeleteSet(s));
  EXPECT_EQ(MPI_EINVARG, MpiSelSelect(MPI_HDL{}, 0));
}

// A set-wide clear clears each member as a single clear does, each with its
// progress line and all bits.
TEST_F(MpiTest, ClearSetWritesEachMembersClearLine) {
  Heap();
  Pipe a = Open(), b = Open();
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, a.r, 0x01, User(1)));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, b.r, 0x04, User(2)));
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  MpiSetTraceFile(f);
  const int saved = ct_level;
  ct_level = 2;
  EXPECT_EQ(MPI_OK, MpiSelClearSet(s));
  ct_level = saved;
  MpiSetTraceFile(nullptr);
  const std::string text = TraceFileText(f);
  std::fclose(f);
  for (const Pipe &p : {a, b}) {
    char pipe[32], clear[48];
    std::snprintf(pipe, sizeof pipe, ">%x#", static_cast<unsigned>(p.index));
    std::snprintf(clear, sizeof clear, " SelClear %x ffffffff ", static_cast<unsigned>(s.index));
    int lines = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      if (line.find(pipe) != std::string::npos && line.find(clear) != std::string::npos &&
          line.ends_with("-> MPI_OK"))
        ++lines;
    }
    EXPECT_EQ(1, lines) << p.index << "\n" << text;
  }
  EXPECT_EQ(0, MpiIPipeAt(a.index)->selSet);
  EXPECT_EQ(0, MpiIPipeAt(b.index)->selSet);
  ASSERT_EQ(MPI_OK, MpiSelDeleteSet(s));
}

// A set-wide clear answers as its members' clears do: a member whose pipe
// was deleted gives the stale handle (and is removed all the same). A
// deletion takes no account of it, or such a set could never be deleted.
TEST_F(MpiTest, SetWideClearReportsADeletedMemberPipe) {
  Heap();
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "clear");
    Pipe live = Open(), gone = Open();
    MPI_HDL s;
    ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
    ASSERT_EQ(MPI_OK, MpiSelSet(s, live.r, 0x01, User(1)));
    ASSERT_EQ(MPI_OK, MpiSelSet(s, gone.r, 0x01, User(2)));
    ASSERT_EQ(MPI_OK, MpiDelete(nullptr, gone.index));
    if (!deleting) {
      EXPECT_EQ(MPI_ESTALE, MpiSelClearSet(s));
      EXPECT_EQ(0, MpiIPipeAt(live.index)->selSet);
      EXPECT_EQ(MPI_EINVARG, MpiSelClear(s, live.r, 0x01));  // no member left
    }
    EXPECT_EQ(MPI_OK, MpiSelDeleteSet(s));
    ASSERT_EQ(MPI_OK, MpiDelete(nullptr, live.index));
  }
}

// A pipe added to a second set wakes that set, whatever then becomes of its
// place in the first: all its bits cleared there, some of them, or the
// first set deleted. A reader waiting on the second set would otherwise
// sleep with data in the pipe.
TEST_F(MpiTest, PipeInASecondSetWakesThatSet) {
  Heap();
  struct Case {
    const char *name;
    int cleared;  // bits cleared in the first set; -1 deletes it
  } const cases[] = {{"all bits cleared", 0x03}, {"some bits cleared", 0x01}, {"deleted", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p = Open();
    MPI_HDL first, second;
    ASSERT_EQ(MPI_OK, MpiSelCreateSet(&first));
    ASSERT_EQ(MPI_OK, MpiSelCreateSet(&second));
    ASSERT_EQ(MPI_OK, MpiSelSet(first, p.r, 0x03, User(1)));
    ASSERT_EQ(MPI_OK, MpiSelSet(second, p.r, 0x04, User(2)));
    if (c.cleared < 0)
      ASSERT_EQ(MPI_OK, MpiSelDeleteSet(first));
    else
      ASSERT_EQ(MPI_OK, MpiSelClear(first, p.r, c.cleared));
    ExpectSendWakes(second, p.w, User(2), MPI_WAIT, Send);
    if (c.cleared >= 0) ASSERT_EQ(MPI_OK, MpiSelDeleteSet(first));
    ASSERT_EQ(MPI_OK, MpiSelDeleteSet(second));
    EXPECT_EQ(0, MpiIPipeAt(p.index)->selSet);
    ASSERT_EQ(MPI_OK, MpiDelete(nullptr, p.index));
  }
}

// A pipe taken out of the set it last moved to still wakes the set it
// was in before and is still a member of: a reader waiting there would
// otherwise sleep with data in the pipe.
TEST_F(MpiTest, PipeClearedFromItsSecondSetWakesTheFirst) {
  Heap();
  Pipe p = Open();
  MPI_HDL first, second;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&first));
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&second));
  ASSERT_EQ(MPI_OK, MpiSelSet(first, p.r, 0x01, User(1)));
  ASSERT_EQ(MPI_OK, MpiSelSet(second, p.r, 0x02, User(2)));
  ASSERT_EQ(MPI_OK, MpiSelClear(second, p.r, 0x02));
  ExpectSendWakes(first, p.w, User(1), MPI_NO_WAIT, Send);
  ASSERT_EQ(MPI_OK, MpiSelDeleteSet(second));
  ASSERT_EQ(MPI_OK, MpiSelDeleteSet(first));
  EXPECT_EQ(0, MpiIPipeAt(p.index)->selSet);
  ASSERT_EQ(MPI_OK, MpiDelete(nullptr, p.index));
}

// Either get flag of select mode arms the set of a pipe with nothing to
// read: a peek (0x08) as a select (0x10) does.
TEST_F(MpiTest, PeekWithNothingArmsTheSet) {
  Heap();
  Pipe a = Open();
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, a.r, 0x01, User(1)));
  auto *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, s.index));
  char *data;
  size_t len;
  for (int flags : {0x08, 0x10}) {
    SCOPED_TRACE(flags);
    rec->waiting = 0;
    EXPECT_EQ(MPI_EAGAIN, MpiIGetInbuf(a.r, -1, flags, MPI_NO_WAIT, nullptr, nullptr, &data, &len));
    EXPECT_EQ(1, rec->waiting);
    EXPECT_EQ(0, MpiIPipeAt(a.index)->rdWait);
  }
  ASSERT_EQ(MPI_OK, MpiSelDeleteSet(s));
}

// A reflush whose wake-up of the destination's set fails has still linked
// the buffer there: it stays the destination's alone, and no other writer
// is handed it from the pool.
TEST_F(MpiTest, ReflushWithAFailedWakeUpKeepsTheBufferInOnePipe) {
  Heap(4);
  Pipe src = Open(), dst = Open(), third = Open();
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, dst.r, 0x01, User(1)));
  ASSERT_EQ(MPI_OK, Send(src.w, "payload-A"));
  char *data;
  size_t len;
  ASSERT_EQ(MPI_OK, MpiIGetInbuf(src.r, -1, 0, MPI_NO_WAIT, nullptr, nullptr, &data, &len));
  int id = MpiGetBufId(src.r, data);
  auto *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, s.index));
  int32_t eye = rec->eye;
  rec->eye = 0;  // a damaged set record
  MPI_ADM_INFO before{};
  MpiGetAdmInfo(&before);
  EXPECT_EQ(MPI_ERROR, MpiReflushInbufById(src.r, dst.w, id));
  rec->eye = eye;
  MPI_ADM_INFO after{};
  MpiGetAdmInfo(&after);
  EXPECT_EQ(before.usedBufs, after.usedBufs);
  MPI_INFO di{};
  MpiGetInfo(dst.r, &di);
  EXPECT_EQ(1072, di.held);
  ASSERT_EQ(MPI_OK, Send(third.w, "payload-C"));
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "payload-A"}), Take(dst.r));
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "payload-C"}), Take(third.r));
  ASSERT_EQ(MPI_OK, MpiSelDeleteSet(s));
}

TEST_F(MpiTest, SelectSetOfAnotherProcessIsRefused) {
  ASSERT_EQ(MPI_OK, MpiIInit(0, 0, 0));
  Pipe a = Open();
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, a.r, 1, User(1)));
  ASSERT_EQ(MPI_OK, Send(a.w, "a"));
  pid_t child = ForkChild([&] {
    MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
    int result, second;
    void *user;
    // The member list lives in the parent: the child never follows it.
    if (MpiSelSelect(s, MPI_NO_WAIT) != MPI_EINVARG) return 1;
    if (MpiSelNext(s, &result, &second, &user) != MPI_EINVARG) return 2;
    if (MpiSelSet(s, a.r, 2, nullptr) != MPI_EINVARG) return 3;
    if (MpiSelDeleteSet(s) != MPI_EINVARG) return 4;
    return 0;
  });
  EXPECT_EQ(0, WaitChild(child));
  EXPECT_EQ(MPI_OK, MpiSelSelect(s, MPI_NO_WAIT));
}

// A reader that waits in a plain get on a pipe of a select set is woken by
// a flush too: waking only the set would leave it asleep for good.
TEST_F(MpiTest, FlushWakesABlockingReaderOfAPipeInASet) {
  Heap();
  Pipe p = Open();
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, p.r, 0x01, nullptr));
  std::pair<int, std::string> got;
  std::thread reader([&] { got = Take(p.r, MPI_WAIT); });
  // The reader's waiting mark is set under the pipe's mutex: read it there.
  MPI_PIPE_REC *rec = MpiIPipeAt(p.index);
  for (bool waiting = false; !waiting; sched_yield()) {
    ASSERT_EQ(MTX_OK, MtxLock(&rec->mtx, -1));
    waiting = rec->rdWait == 1;
    ASSERT_EQ(MTX_OK, MtxUnlock(&rec->mtx));
  }
  ASSERT_EQ(MPI_OK, Send(p.w, "woken"));
  reader.join();
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "woken"}), got);
  EXPECT_EQ(MPI_OK, MpiSelDeleteSet(s));
}

TEST_F(MpiTest, BreakWakesAReaderInAnotherProcess) {
  ASSERT_EQ(MPI_OK, MpiIInit(0, 0, 0));
  Pipe p = Open();
  Signal waiting;
  pid_t reader = ForkChild([&] {
    MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
    waiting.Post();
    return Take(p.r, MPI_WAIT).first;
  });
  ASSERT_TRUE(waiting.Wait());
  // The child is inside its wait, or about to enter it: either way the
  // break reaches it (a set flag ends a wait that starts later).
  while (MpiIPipeAt(p.index)->rdWait == 0) sched_yield();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(MPI_OK, MpiClose(p.w, MPI_CLOSE_BREAK));
  EXPECT_EQ(MPI_EBROKEN, WaitChild(reader));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(MpiTest, CheckRecoversAPipeWhoseHolderWasKilled) {
  ASSERT_EQ(MPI_OK, MpiIInit(0, 0, 0));
  Pipe p = Open();
  Signal inside;
  pid_t writer = ForkChild([&] {
    MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
    // Holds the pipe's mutex for ever inside a callback.
    MpiUserCallback(
        p.w,
        [](void *sig, char *) {
          static_cast<Signal *>(sig)->Post();
          for (;;) pause();
        },
        &inside);
    return 0;
  });
  ASSERT_TRUE(inside.Wait());
  kill(writer, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, WaitChild(writer));
  EXPECT_EQ(MPI_ELOCK, MpiCheck(p.r, 50, 0));
  EXPECT_EQ(MPI_OK, MpiCheck(p.r, 50, MPI_CHECK_RECOVER));
  EXPECT_EQ(MPI_EBROKEN, Take(p.r).first);
  EXPECT_EQ(MPI_OK, MpiCheck(p.r, 50, 0));  // the lock is free again
}

TEST_F(MpiTest, ForceCancelAllOnFreeLocksChangesNothing) {
  Heap();
  Pipe p = Open();
  ASSERT_EQ(MPI_OK, Send(p.w, "kept"));
  std::string before(reinterpret_cast<char *>(MpiIPipeAt(p.index)), sizeof(MPI_PIPE_REC));
  EXPECT_EQ(MPI_OK, MpiForceCancelAll());
  std::string after(reinterpret_cast<char *>(MpiIPipeAt(p.index)), sizeof(MPI_PIPE_REC));
  // Only the mutex statistics move.
  size_t stats = offsetof(MPI_PIPE_REC, mtx) + offsetof(MTX_REC, requests);
  before.replace(stats, 16, 16, '\0');
  after.replace(stats, 16, 16, '\0');
  EXPECT_EQ(before, after);
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "kept"}), Take(p.r));
}

}  // namespace
