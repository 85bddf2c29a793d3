// Internals of the memory pipes shared by their files: the process's view
// of the area, checked record look-ups, the handle check and the lock
// helpers.
#pragma once

#include <atomic>

#include "ipc/mpi.h"
#include "krn/dptrc/dptrc.h"
#include "krn/fi/fi.h"
#include "zoruc.h"

// One table of the area as this process laid it out or checked it at
// attach. Every look-up uses these copies, never the table header in the
// area, which another process may have damaged.
struct MpiTab {
  FT_TABLE *ft;     // this process's address of the table
  int32_t off;      // table offset in the area
  int32_t count;    // records
  int32_t slot;     // slot size
  int32_t recSize;  // record size
};

enum MpiState : int { MPI_ST_NONE = 0, MPI_ST_READY = 1, MPI_ST_CLEANED = 2 };

struct MpiLocal {
  std::atomic<int> state{MPI_ST_NONE};
  char *adm = nullptr;   // mpiLocAdm
  char *heap = nullptr;  // mpiHeapAdm: the area when it is process memory
  size_t size = 0;       // bytes of the area
  MpiTab pipes{}, bufs{}, evts{}, sels{};
  int32_t cap = 0, recSize = 0;
  bool noEvents = false;
  int evtHdl[MPI_EVT_HANDLES] = {};  // mpiEvtHdl, under MPIEVT
};
extern MpiLocal mpiLoc;

// An operation inside this process's view of the area, for its whole
// length (waits included). A detach, a re-attach or a clean-up would unmap
// or replace the area under it: they are refused while one is inside, and
// an operation that starts while one of them runs is refused (false).
// Calls made from inside an operation count with it.
class MpiIUse {
 public:
  MpiIUse();
  ~MpiIUse();
  MpiIUse(const MpiIUse &) = delete;
  MpiIUse &operator=(const MpiIUse &) = delete;
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

inline MPI_ADM *MpiIAdm() { return reinterpret_cast<MPI_ADM *>(mpiLoc.adm); }
inline bool MpiIReady() { return mpiLoc.state.load(std::memory_order_acquire) == MPI_ST_READY; }

// Lay-out of an area for the given counts (table offsets and total size).
struct MpiLayout {
  long pipeTab, bufTab, evtTab, selTab, size;
};
MpiLayout MpiIComputeLayout(int pipes, int bufs, int recSize);

// The record at area offset `off` of table t, or null when off does not
// name the start of one of its records inside the area.
void *MpiIRecAtOff(const MpiTab &t, int32_t off);
// The record of index i, null out of range.
void *MpiIRecAt(const MpiTab &t, int i);
// Area offset of a record of the table.
int32_t MpiIOffOf(const void *rec);
int MpiIIndexOf(const MpiTab &t, const void *rec);
template <typename T>
T *MpiIRec(const MpiTab &t, int32_t off) {
  return static_cast<T *>(MpiIRecAtOff(t, off));
}

// Free-list operations on a table's lists (offsets of slots from the
// table). Take returns null when the list is empty or damaged (*damaged set).
void *MpiIFtAlloc(const MpiTab &t, bool *damaged);
void *MpiIFtInsert(const MpiTab &t, bool *damaged);
// Pushes a record at the head of the free list (unlinking it from the used
// list first when `used`). false when a link is damaged.
bool MpiIFtRelease(const MpiTab &t, void *rec, bool used);
// Used-list walk: first and next record (null at the end); *damaged when a
// link is bad or the walk is longer than the table.
void *MpiIFtFirstUsed(const MpiTab &t, bool *damaged);
void *MpiIFtNextUsed(const MpiTab &t, void *rec, bool *damaged);

// Locks on area mutexes: MPI_OK or MPI_ELOCK (with the line).
int MpiILock(MTX_REC *m, int timeout_ms = -1);
int MpiIUnlock(MTX_REC *m);
// The next serial under MTXGLOB (held by the caller).
int32_t MpiINextSerial();

// Handle check: MPI_OK with the pipe's mutex held and *pipe set; else the
// code (MPI_EINVARG, MPI_ESTALE, MPI_ELOCK, MPI_ERROR) with nothing held.
int MpiIPipeEnter(MPI_HDL h, MPI_PIPE_REC **pipe);
// A select set's look at a member pipe (a peek in select mode that never
// waits); a pipe bound to no set is bound to `set` with `bits`.
int MpiIPollMember(MPI_SEL_REC *set, MPI_HDL pipe, uint32_t bits);
// The "#" number of an operation's trace lines: the operation counter as
// the handle check found it, before its own increment (pipe mutex held).
inline int32_t MpiIOpNumber(const MPI_PIPE_REC *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p->opCount) - 1u);
}
// Releases the pipe mutex; MPI_ELOCK replaces rc when that fails.
int MpiIPipeLeave(MPI_PIPE_REC *pipe, int rc);
// Index check only (null handle, index out of range): MPI_OK, MPI_EINVARG.
int MpiICheckIndex(MPI_HDL h, const MpiTab &t);
// Compares a handle with a record under its lock: MPI_OK, MPI_ESTALE,
// MPI_EINVARG.
int MpiICompare(MPI_HDL h, uint32_t eye, int32_t serial, uint32_t want_eye);
bool MpiINullHdl(MPI_HDL h);

// Wakes (pipe mutex held).
int MpiIWakeWriter(MPI_PIPE_REC *pipe);
int MpiIWakeupReader(MPI_PIPE_REC *pipe, int *woken);
int MpiIBreak(MPI_PIPE_REC *pipe);
// Memory wait queue (MPIBUF held): false when a link is damaged.
bool MpiIQueueRemove(MPI_PIPE_REC *pipe);
bool MpiIQueueAppend(MPI_PIPE_REC *pipe);

// Event records.
int MpiIEvtInit(bool created, bool first);
int MpiIEvtOpen(int32_t *offset);
int MpiIEvtSet(int32_t offset);
int MpiIEvtReset(int32_t offset);
int MpiIEvtWait(int32_t offset, int mode);
int MpiIEvtClose(int32_t offset);
void MpiIEvtCloseAll(int *rc);

// Frees a buffer of the pipe (pipe mutex held): its charge, the pool, and
// at most one writer woken. *woken carries over between calls of one loop.
int MpiIFreeBuffer(MPI_PIPE_REC *pipe, int32_t limit, MPI_BUF_REC *buf, int *used_before,
                   bool *woken, int32_t *other_serial);
// Frees every buffer of the pipe (pipe mutex held).
int MpiIFreeAllBuffers(MPI_PIPE_REC *pipe);

// Names: UTF-8 bytes of a system text, at most 32; false when longer.
bool MpiINameBytes(const ZOR_UC *name, char out[MPI_MAX_NAME + 1]);
// The in-use pipe of that name (MTXGLOB held): its index or -1; *damaged.
int MpiIFindName(const char *name, bool *damaged);

// Trace.
// Error lines are located in the pipes' module, as the kernel's trace
// readers know it, whichever file writes them.
#define MPI_MODULE cU("mpixx_mt")
#define MPI_ERR(...) DPTRCERR_IN(MPI_MODULE, mpiTrc, __VA_ARGS__)
#define MPI_TRC(...) DPTRC(2, mpiTrc, __VA_ARGS__)
#define MPI_SUM(...) DPTRC_LEV_IF(ct_level >= 1, 1, mpiTrc, __VA_ARGS__)

// Counters in the area change with wrap-around: a damaged value must not
// make the arithmetic itself undefined.
inline void MpiIAdd(int32_t &field, int32_t d) {
  field = static_cast<int32_t>(static_cast<uint32_t>(field) + static_cast<uint32_t>(d));
}

// The header's used and peak counts: their writers hold MPIBUF (buffers)
// or MTXGLOB (pipes), while the area's figures read them under MTXGLOB
// alone and the dump's summary before any lock.
inline int32_t MpiICount(int32_t &field) {
  return std::atomic_ref<int32_t>(field).load(std::memory_order_relaxed);
}
inline void MpiICountAdd(int32_t &field, int32_t d) {
  std::atomic_ref<int32_t>(field).fetch_add(d, std::memory_order_relaxed);
}
inline void MpiICountSet(int32_t &field, int32_t v) {
  std::atomic_ref<int32_t>(field).store(v, std::memory_order_relaxed);
}

// A pipe's flags word: the memory-wait bit of a queued pipe is cleared by
// whoever frees a buffer, under MPIBUF and not the pipe's own mutex.
inline int32_t MpiIFlags(MPI_PIPE_REC *p) { return std::atomic_ref<int32_t>(p->flags).load(); }
inline void MpiIFlagSet(MPI_PIPE_REC *p, int32_t f) {
  std::atomic_ref<int32_t>(p->flags).fetch_or(f);
}
inline void MpiIFlagClr(MPI_PIPE_REC *p, int32_t f) {
  std::atomic_ref<int32_t>(p->flags).fetch_and(~f);
}
// A pipe record's eye-catcher as the walks of the used list read it under
// MTXGLOB alone: a record enters that list before its creation fills it
// under its own mutex, and leaves it only after its deletion marked it free.
// The creation publishes the record by its eye-catcher, written last; a walk
// that reads any other value leaves the record alone.
inline uint32_t MpiIEye(MPI_PIPE_REC *p) {
  return std::atomic_ref<uint32_t>(p->eye).load(std::memory_order_acquire);
}
inline void MpiISetEye(MPI_PIPE_REC *p, uint32_t eye) {
  std::atomic_ref<uint32_t>(p->eye).store(eye, std::memory_order_release);
}
inline MPI_PIPE_REC *MpiIPipeAt(int index) {
  return static_cast<MPI_PIPE_REC *>(MpiIRecAt(mpiLoc.pipes, index));
}

// Forgets this process's view of the area without touching it, as a fresh
// process starts (for forked test children).
void MpiIResetForTest();
