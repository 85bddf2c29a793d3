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

}  // namespace
