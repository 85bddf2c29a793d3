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

}  // namespace
