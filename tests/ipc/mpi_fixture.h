// Shared set-up of the memory-pipe tests: a private IPC namespace, the
// mutex layer started for this process, and the area removed afterwards.
#pragma once

#include <string>

#include "ipc/mpi.h"
#include "ipc/mtx.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/include/uctest.h"

class MpiTest : public IpcNsTest {
 protected:
  void SetUp() override {
    IpcNsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(MTX_OK, MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0));
  }
  void TearDown() override {
    MpiCleanup();
    IpcNsTest::TearDown();
  }
  // A process-memory area of `bufs` buffers of 1024 bytes.
  void Heap(int bufs = 8, int flags = 0) {
    ASSERT_EQ(MPI_OK, MpiIInit(static_cast<uint64_t>(bufs) * 1072, 1024, MPI_INIT_HEAP | flags));
  }
  // A pipe with both sides open.
  struct Pipe {
    int index = -1;
    MPI_HDL r{}, w{};
  };
  Pipe Open(const ZOR_UC *name = nullptr, int mode = 0, int tag = 0) {
    Pipe p;
    EXPECT_EQ(MPI_OK, MpiICreate(name, tag, mode, &p.index));
    EXPECT_EQ(MPI_OK, MpiOpen(nullptr, p.index, MPI_OPEN_READ, &p.r));
    EXPECT_EQ(MPI_OK, MpiOpen(nullptr, p.index, MPI_OPEN_WRITE, &p.w));
    return p;
  }
  // Writes `text` into a new buffer and flushes it with `code`.
  static int Send(const MPI_HDL &w, const std::string &text, int code = MPI_OK) {
    char *data;
    size_t cap;
    int rc = MpiGetOutbuf(w, 0, MPI_NO_WAIT, &data, &cap);
    if (rc != MPI_OK) return rc;
    text.copy(data, cap);
    return MpiFlushOutbuf(w, text.size(), code);
  }
  // Takes the next buffer: its code and text ("" when none).
  static std::pair<int, std::string> Take(const MPI_HDL &r, int timeout = MPI_NO_WAIT) {
    char *data;
    size_t len;
    int rc = MpiIGetInbuf(r, -1, 0, timeout, nullptr, nullptr, &data, &len);
    return {rc, data ? std::string(data, len) : std::string()};
  }
};
