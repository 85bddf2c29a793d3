// Memory pipes and select sets as a hostile caller uses them: a handle of
// a deleted pipe, a set deleted by another thread while a select waits.
#include <atomic>
#include <chrono>
#include <thread>

#include "ipc/mpiint.h"
#include "tests/ipc/mpi_fixture.h"

namespace {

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
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, p.r, 0x01, nullptr));
  auto *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, s.index));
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
  ASSERT_EQ(MPI_OK, MpiSelCreateSet(&s));
  ASSERT_EQ(MPI_OK, MpiSelSet(s, p.r, 0x01, nullptr));
  auto *rec = static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, s.index));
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

}  // namespace
