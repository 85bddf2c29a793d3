// Memory pipes and select sets as a hostile caller uses them: a handle of
// a deleted pipe, a set deleted by another thread while a select waits.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ipc/mpiint.h"
#include "tests/ipc/mpi_fixture.h"

namespace {

// A select set whose one member is a pipe's reader, and its record.
void SetOfItsReader(const MPI_HDL &reader, MPI_HDL *s, MPI_SEL_REC **rec) {
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(s));
  ASSERT_EQ(MPI_OK, MpiSelSet(*s, reader, 0x01, nullptr));
  *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, s->index));
}

// A force close names a pipe by its index only; once that pipe is deleted
// the index names nothing, and the call must not report a close.
TEST_F(MpiTest, ForceCloseOfADeletedPipeIsRefused) {
  Heap();
  Pipe p = Open();
  ASSERT_EQ(MPI_OK, MpiClose(p.r, 0));
  ASSERT_EQ(MPI_OK, MpiClose(p.w, MPI_CLOSE_DELETE));
  EXPECT_EQ(MPI_EINVARG, MpiForceClose(nullptr, p.index, 0, -1, 0));
  EXPECT_EQ(MPI_EINVARG, MpiForceClose(nullptr, p.index, 1, -1, MPI_CLOSE_BREAK));
}

// A select that waits holds its set: another thread's delete ends the wait
// with an error instead of leaving it on an event nobody sets any more.
TEST_F(MpiTest, DeleteOfASetEndsAWaitingSelect) {
  Heap();
  Pipe p = Open();
  MPI_HDL s;
  MPI_SEL_REC *rec = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetOfItsReader(p.r, &s, &rec));
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = MpiSelSelect(s, MPI_WAIT); });
  while (std::atomic_ref<int32_t>(rec->waiting).load() == 0) std::this_thread::yield();
  EXPECT_EQ(MPI_OK, MpiSelDeleteSet(s));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (result == -1 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_NE(-1, result.load()) << "the select still waits on the deleted set";
  EXPECT_NE(MPI_OK, result.load());
  if (result == -1) {
    waiter.detach();
    return;
  }
  waiter.join();
}

// Every select inside a deleted set comes back with MPI_ESTALE, and the
// last one out gives the record, its mutex and its event up, so that the
// set's record is free again and a new set works.
TEST_F(MpiTest, DeleteOfASetEndsEverySelectInsideAndFreesItOnce) {
  Heap();
  Pipe p = Open();
  MPI_HDL s;
  MPI_SEL_REC *rec = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetOfItsReader(p.r, &s, &rec));
  std::atomic_ref<int32_t> waiting(rec->waiting);
  std::atomic<int> results[2] = {-1, -1};
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) {
    // The flag is set by each select's poll, so each is seen inside.
    waiting.store(0);
    waiters[i] = std::thread([&, i] { results[i] = MpiSelSelect(s, MPI_WAIT); });
    while (waiting.load() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(MPI_OK, MpiSelDeleteSet(s));
  for (auto &w : waiters) w.join();
  for (auto &r : results) EXPECT_EQ(MPI_ESTALE, r.load());
  EXPECT_EQ(0, rec->event) << "the set's event outlived its last select";
  EXPECT_EQ(MPI_ESTALE, MpiSelSelect(s, MPI_NO_WAIT));
  MPI_HDL again;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&again));
  ASSERT_EQ(MPI_OK, MpiSelSet(again, p.r, 0x01, nullptr));
  ASSERT_EQ(MPI_OK, Send(p.w, "x"));
  EXPECT_EQ(MPI_OK, MpiSelSelect(again, MPI_WAIT));
  EXPECT_EQ(MPI_OK, MpiSelDeleteSet(again));
}

// Members changed by another thread while a select polls and waits: the
// select sees a whole list each time and reports the member set last.
TEST_F(MpiTest, MembersChangedWhileASelectWaits) {
  Heap();
  Pipe a = Open(), b = Open();
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, a.r, 0x01, nullptr));
  auto *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, s.index));
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = MpiSelSelect(s, MPI_WAIT); });
  while (std::atomic_ref<int32_t>(rec->waiting).load() == 0) std::this_thread::yield();
  int tag = 7;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(MPI_OK, MpiSelSet(s, b.r, 0x01, &tag));
    ASSERT_EQ(MPI_OK, MpiSelClear(s, b.r, 0x01));
  }
  ASSERT_EQ(MPI_OK, MpiSelSet(s, b.r, 0x01, &tag));
  ASSERT_EQ(MPI_OK, Send(b.w, "y"));
  waiter.join();
  EXPECT_EQ(MPI_OK, result.load());
  int got = -1, second = -1;
  void *user = nullptr;
  ASSERT_EQ(MPI_OK, MpiSelNext(s, &got, &second, &user));
  EXPECT_EQ(&tag, user);
  EXPECT_EQ(MPI_OK, MpiSelDeleteSet(s));
}

// A check that recovers a lock acts only on the pipe its handle names: for
// a handle whose pipe was deleted and whose record a new pipe now uses, the
// lock it cannot take is not forced and the new pipe is not broken.
TEST_F(MpiTest, RecoveringCheckOfAStaleHandleLeavesTheNewPipe) {
  Heap();
  Pipe old = Open();
  ASSERT_EQ(MPI_OK, MpiClose(old.r, 0));
  ASSERT_EQ(MPI_OK, MpiClose(old.w, MPI_CLOSE_DELETE));
  Pipe now = Open();
  ASSERT_EQ(old.index, now.index);
  std::atomic<int> phase{0};
  std::thread holder([&] {
    MpiUserCallback(
        now.w,
        [](void *d, char *) {
          auto *ph = static_cast<std::atomic<int> *>(d);
          ph->store(1);
          while (ph->load() != 2) std::this_thread::yield();
        },
        &phase);
  });
  while (phase.load() != 1) std::this_thread::yield();
  EXPECT_EQ(MPI_ESTALE, MpiCheck(old.r, 50, MPI_CHECK_RECOVER));
  phase = 2;
  holder.join();
  EXPECT_EQ(MPI_OK, Send(now.w, "kept"));
  EXPECT_EQ((std::pair<int, std::string>{MPI_OK, "kept"}), Take(now.r));
}

// The pipes' trace as a stream that damages a set's mutex when the first
// member of a deletion is cleared: the set's lock then fails from there on.
struct Damage {
  uint32_t *eye = nullptr;
  uint32_t kept = 0;
  std::string text;
};
ssize_t DamagingWrite(void *cookie, const char *buf, size_t n) {
  auto *d = static_cast<Damage *>(cookie);
  d->text.append(buf, n);
  if (d->eye && TraceText(d->text).find("SelClear") != std::string::npos) {
    d->kept = *d->eye;
    *d->eye = 0;
    d->eye = nullptr;
  }
  return static_cast<ssize_t>(n);
}

// A deletion is whole or none: refused at the set's lock it has cleared no
// member; once it cleared them the set is gone.
TEST_F(MpiTest, ADeletionOfASetIsWholeOrNone) {
  Heap();
  Pipe p = Open();
  MPI_HDL s;
  MPI_SEL_REC *rec = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetOfItsReader(p.r, &s, &rec));
  Damage damage;
  damage.eye = &rec->mtx.eye;
  cookie_io_functions_t io{};
  io.write = DamagingWrite;
  FILE *f = fopencookie(&damage, "w", io);
  ASSERT_TRUE(f);
  setvbuf(f, nullptr, _IONBF, 0);
  MpiSetTraceFile(f);
  const int saved = ct_level;
  ct_level = 2;
  const int rc = MpiSelDeleteSet(s);
  ct_level = saved;
  MpiSetTraceFile(nullptr);
  fclose(f);
  ASSERT_EQ(nullptr, damage.eye) << "no member was cleared";
  rec->mtx.eye = damage.kept;
  const bool gone = rec->eye != MPI_EYE_SEL;
  EXPECT_TRUE(gone || rc == MPI_ELOCK) << rc;
  if (gone) {
    EXPECT_EQ(0, MpiIPipeAt(p.index)->selSet);
    EXPECT_EQ(MPI_ESTALE, MpiSelSelect(s, MPI_NO_WAIT));
  } else {
    EXPECT_NE(0, MpiIPipeAt(p.index)->selSet) << "a refused deletion cleared the member";
    EXPECT_EQ(MPI_OK, MpiSelDeleteSet(s));
  }
}

// A detach, a re-attach or a clean-up would unmap or replace the area under
// a thread inside an operation: each is refused while one is inside, the
// operation ends as if alone, and each goes through once nothing is inside.
TEST_F(MpiTest, TheAreaStaysWhileAnOperationIsInside) {
  ASSERT_EQ(MPI_OK, MpiIInit(0, 0, 0));
  Pipe p = Open();
  const struct {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"detach", [] { return MpiDetachAdm(); }},
      {"re-attach", [] { return MpiIInit(0, 0, MPI_INIT_ATTACH); }},
      {"clean-up", [] { return MpiCleanup(); }},
  };
  for (const auto &c : cases) {
    std::atomic<int> phase{0};
    int inside = -1, own = -1;
    std::thread t([&] {
      struct Arg {
        std::atomic<int> *phase;
        int *own;
      } arg{&phase, &own};
      inside = MpiUserCallback(
          p.w,
          [](void *d, char *) {
            auto *a = static_cast<Arg *>(d);
            *a->own = MpiDetachAdm();  // from inside its own operation
            a->phase->store(1);
            while (a->phase->load() != 2) std::this_thread::yield();
          },
          &arg);
    });
    while (phase.load() != 1) std::this_thread::yield();
    EXPECT_EQ(MPI_EINUSE, c.call()) << c.what;
    phase = 2;
    t.join();
    EXPECT_EQ(MPI_EINUSE, own) << c.what;
    EXPECT_EQ(MPI_OK, inside) << c.what;
    ASSERT_EQ(MPI_OK, Send(p.w, c.what)) << c.what;
    EXPECT_EQ((std::pair<int, std::string>{MPI_OK, c.what}), Take(p.r));
  }
  EXPECT_EQ(MPI_OK, MpiIInit(0, 0, MPI_INIT_ATTACH));
  EXPECT_EQ(MPI_OK, MpiDetachAdm());
}

// A set that the pipe refuses (the handle of a deleted pipe) adds no member
// to the set: a select then finds nothing to report.
TEST_F(MpiTest, ASetThePipeRefusesAddsNoMember) {
  Heap();
  Pipe p = Open();
  ASSERT_EQ(MPI_OK, MpiClose(p.r, 0));
  ASSERT_EQ(MPI_OK, MpiClose(p.w, MPI_CLOSE_DELETE));
  MPI_HDL s;
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  EXPECT_EQ(MPI_ESTALE, MpiSelSet(s, p.r, 0x01, nullptr));
  EXPECT_EQ(MPI_EAGAIN, MpiSelSelect(s, MPI_NO_WAIT));
  EXPECT_EQ(MPI_EINVARG, MpiSelClear(s, p.r, 0x01));  // not in the set
  EXPECT_EQ(MPI_OK, MpiSelDeleteSet(s));
}

}  // namespace
