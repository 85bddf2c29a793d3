// Shared by the memory-pipe fuzz targets: a small process-memory area
// without event flags (so nothing reaches the host's System V objects and
// no operation can wait), a few pipes in every buffer state, and one call
// of every operation that takes a handle, whose answer must be a code.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/mpiint.h"

namespace mpifuzz {

constexpr int kPipes = 4;

struct Live {
  int index[kPipes];
  MPI_HDL r[kPipes], w[kPipes];
};

inline void Start() {
  // Clean-up removes segment 62 by its key: in a namespace of its own that
  // can never be anybody else's.
  (void)unshare(CLONE_NEWIPC);
  PfIResetForTest(nullptr);
  zorpardem();
  ZORPARAM_PAIR p[] = {{"mpi/max_pipes", "8"}, {nullptr, nullptr}};
  zorsetparam(p, 0);
  MtxInit(static_cast<int>(getpid()), MTX_IMPL_SPIN, 0);
  ct_level = 0;  // the error lines of refused calls would be most of the time
}

// Operations that hand a pipe's error state or a buffer's flush code
// through may answer any number a caller once gave; the others answer the
// module's codes only.
inline void Check(int rc, bool passes_codes = false) {
  if (!passes_codes && (rc < 0 || rc > MPI_ENOEVT)) std::abort();
}

// A fresh area with pipes holding taken, flushed and unflushed buffers and
// out-of-band messages both ways.
inline Live Build() {
  static bool started = false;
  if (!started) {
    Start();
    started = true;
  }
  MpiCleanup();
  if (MpiIInit(12 * 1072, 1024, MPI_INIT_HEAP | MPI_INIT_NOCAP) != MPI_OK) std::abort();
  Live l{};
  for (int i = 0; i < kPipes; ++i) {
    if (MpiICreate(i == 0 ? cU("named") : nullptr, i, MPI_CREATE_NOEVT, &l.index[i]) != MPI_OK)
      std::abort();
    MpiOpen(nullptr, l.index[i], MPI_OPEN_READ, &l.r[i]);
    MpiOpen(nullptr, l.index[i], MPI_OPEN_WRITE, &l.w[i]);
    MpiSetQuota(l.w[i], 1 << 20);
    for (int k = 0; k < 2; ++k) {
      char *d;
      size_t cap;
      if (MpiGetOutbuf(l.w[i], 0, MPI_NO_WAIT, &d, &cap) == MPI_OK) {
        d[0] = static_cast<char>(k);
        (void)MpiFlushOutbuf(l.w[i], 1, 0);  // a fuzz run: any answer is one
      }
    }
    char *d;
    size_t len;
    MpiIGetInbuf(l.r[i], -1, 0, MPI_NO_WAIT, nullptr, nullptr, &d, &len);
    size_t cap;
    MpiGetOutbuf(l.w[i], 0, MPI_NO_WAIT, &d, &cap);
    if (i % 2)
      (void)MpiWriteOutOfBand(l.w[i], 0, "oob", 3);  // a fuzz run: any answer is one
    else
      (void)MpiWriteOutOfBand(l.r[i], 0, "oob", 3);  // a fuzz run: any answer is one
  }
  return l;
}

// Operation `op` on handle h (a second handle h2, an id and a length from
// the input).
inline void Run(unsigned op, MPI_HDL h, MPI_HDL h2, int id, size_t len) {
  char *d = nullptr;
  size_t n = 0;
  char buf[MPI_OOB_MAX + 1024];
  MPI_INFO info;
  switch (op % 24) {
    case 0: Check(MpiGetOutbuf(h, 0, MPI_NO_WAIT, &d, &n), true); break;
    case 1: Check(MpiFlushOutbuf(h, len, id & 7)); break;
    case 2: Check(MpiFlushOutbufById(h, id, len, 0)); break;
    case 3: Check(MpiDiscardOutbuf(h)); break;
    case 4: Check(MpiDiscardOutbufById(h, id)); break;
    case 5: Check(MpiIGetInbuf(h, -1, 0, MPI_NO_WAIT, nullptr, nullptr, &d, &n), true); break;
    case 6: Check(MpiIGetInbuf(h, id, 0, MPI_NO_WAIT, nullptr, nullptr, &d, &n), true); break;
    case 7:
      n = sizeof buf;
      Check(MpiPeekInbuf(h, 0, 0, buf, &n), true);
      break;
    case 8: Check(MpiFreeInbufById(h, -1)); break;
    case 9: Check(MpiFreeInbufById(h, id)); break;
    case 10: Check(MpiReflushInbufById(h, h2, id)); break;
    case 11: Check(MpiReassignOutbufById(h, h2, id)); break;
    case 12:
      d = nullptr;
      for (int k = 0; k < 40; ++k) {
        int rc = MpiGetMyInbufs(h, &d, &n);
        Check(rc, true);
        if (!d) break;
      }
      break;
    case 13:
      d = nullptr;
      for (int k = 0; k < 40; ++k) {
        int rc = MpiGetMyOutbufs(h, &d, &n);
        Check(rc, true);
        if (!d) break;
      }
      break;
    case 14: Check(MpiWriteOutOfBand(h, 0, "fuzz", len % 5)); break;
    case 15: Check(MpiReadOutOfBand(h, MPI_NO_WAIT, buf, &n), true); break;
    case 16: Check(MpiCancel(h, id & 15)); break;
    case 17: Check(MpiWakeup(h, MPI_WAKE_READER | MPI_WAKE_WRITER)); break;
    case 18: Check(MpiGetInfo(h, &info)); break;
    case 19: Check(MpiGetInfoById(id, &info)); break;
    case 20: Check(MpiCheck(h, 0, 0)); break;
    case 21: Check(MpiSetQuota(h, id)); break;
    case 22:
      Check(MpiClose(h, static_cast<int>(len) & (MPI_CLOSE_BREAK | MPI_CLOSE_DELETE)));
      break;
    default: {
      int count = 0;
      MPI_PIPE_INFO *recs = nullptr;
      Check(MpiDumpAdm(nullptr, nullptr, nullptr, &recs, &count));
      std::free(recs);
      Check(MpiCancelAll(id & 3));
      if (len & 1) Check(MpiDelete(nullptr, id));
      break;
    }
  }
  (void)MpiGetBufId(h, d);
  (void)MpiGetBufAddr(h, id);
}

}  // namespace mpifuzz
