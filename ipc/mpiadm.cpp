// Memory pipes: the administration area, its tables and their checked
// look-ups, handles, start-up, detach and clean-up.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <algorithm>
#include <cstdint>

#include "ipc/evt.h"
#include "ipc/ipc.h"
#include "ipc/mpiint.h"
#include "ipc/sem.h"
#include "ipc/semint.h"
#include "ipc/shm.h"
#include "zorresult.h"

DPTRC_HDL_VAR mpiTrc{nullptr};
MpiLocal mpiLoc;

namespace {

// Operations inside the area (outermost calls of their threads) and the
// mark of a detach, re-attach or clean-up under way. An operation counts
// itself before it looks at the mark, the closing call marks before it
// counts: one of the two always sees the other.
std::atomic<int> ops_inside{0};
std::atomic<bool> closing{false};
thread_local int use_depth = 0;

// A forked child has only the thread that forked.
void ChildUsers() {
  ops_inside.store(use_depth > 0 ? 1 : 0);
  closing.store(false);
}
[[maybe_unused]] const int child_users_registered = pthread_atfork(nullptr, nullptr, ChildUsers);

// Takes the area away from new operations: false, with nothing taken, while
// an operation is inside or another closing call runs.
bool BeginClosing(const ZOR_UC *who) {
  bool was = false;
  if (closing.compare_exchange_strong(was, true)) {
    const int inside = ops_inside.load();
    if (inside == 0) return true;
    closing.store(false);
    MPI_ERR(cU("%s: %d operations inside\n"), who, inside);
  } else {
    MPI_ERR(cU("%s: the area is being closed\n"), who);
  }
  return false;
}
void EndClosing() { closing.store(false); }

// Start-up, detach and clean-up of this process, one at a time: a process-
// memory area has no semaphore between its threads, and two first callers
// would each make one and free the other's while it is formatted. The
// second caller waits and finds the area ready.
std::mutex area_mtx;

constexpr uint64_t kDefaultTotal = 2097152;
constexpr int kDefaultPipes = 4000;
constexpr int kDefaultPipeLimit = 524288;
constexpr int kBufHead = 32;
constexpr int kFirstSlot = 40;  // slot of record 0; its record at 48
constexpr int kLockTries = 200, kLockSpins = 20;

const ZOR_UC *const kTexts[] = {
    cU("MPI_OK"),
    cU("MPI_ERROR: General error"),
    cU("MPI_ENOMEM: Out of memory"),
    cU("MPI_ELOCK: Locking/Mutex error"),
    cU("MPI_EINVARG: Invalid argument"),
    cU("MPI_EINUSE: Object still in use"),
    cU("MPI_EOS: End Of Stream"),
    cU("MPI_EBROKEN: pipe broken/canceled"),
    cU("MPI_ENOTIMPL: feature not yet implemented"),
    cU("MPI_EINTERNAL: Internal error"),
    cU("MPI_EAGAIN: resource busy"),
    cU("MPI_EEVT: Event flag error"),
    cU("MPI_EOUTOFBAND: out-of-band message"),
    cU("MPI_EDONE: operation already complete/nothing to"),
    cU("MPI_ESTALE: outdated MPI handle"),
    cU("MPI_ENOTFOUND: object not found"),
    cU("MPI_EXISTS: object already exists"),
    cU("MPI_EVERSION: API version mismatch"),
    cU("MPI_ENOEVT: no event flag(s)"),
};

FT_SLOT *SlotAt(const MpiTab &t, int32_t s) {
  return reinterpret_cast<FT_SLOT *>(reinterpret_cast<char *>(t.ft) + s);
}

// A slot offset (from the table) that names one of its slots.
bool SlotOk(const MpiTab &t, int32_t s) {
  if (s < kFirstSlot) return false;
  long rel = static_cast<long>(s) - kFirstSlot;
  return rel % t.slot == 0 && rel / t.slot < t.count;
}
int32_t SlotOfRec(const MpiTab &t, const void *rec) {
  return static_cast<int32_t>(static_cast<const char *>(rec) - reinterpret_cast<char *>(t.ft) - 8);
}

long ParamOr(const ZOR_UC *name, long dflt) {
  long v = 0;
  return SemIParamInt(name, 10, &v) ? v : dflt;
}

struct Sizes {
  uint64_t total;
  int pipes, cap, rec, bufs, limit, quota, reserved;
  MpiLayout lay;
};

// The sizes of a new area from the arguments and the settings.
bool ComputeSizes(uint64_t total_size, uint64_t buffer_size, int flags, Sizes *s) {
  s->total = total_size ? total_size : kDefaultTotal;
  long limit = total_size ? static_cast<long>(std::min<uint64_t>(s->total / 4, 0x7FFFFFFF))
                          : kDefaultPipeLimit;
  long pipes = ParamOr(cU("mpi/max_pipes"), kDefaultPipes);
  if (pipes > MPI_PIPE_CAP && !(flags & MPI_INIT_NOCAP)) {
    pipes = MPI_PIPE_CAP;
    DPTRCWARN_IN(MPI_MODULE, mpiTrc, cU("max. number of MPIs (mpi/max_pipes) truncated to %d"),
                 MPI_PIPE_CAP);
  }
  if (pipes < 1 || pipes > 0x7FFFFFFF / 832) return false;
  s->pipes = static_cast<int>(pipes);
  MPI_TRC(cU("MPI: max. number of pipes = %d\n"), s->pipes);
  if (buffer_size > 0x7FFFFFFFu - 1024) return false;
  if (buffer_size == 0) {
    s->cap = 65536;
  } else {
    uint64_t down = buffer_size & ~uint64_t{15};
    s->cap = static_cast<int>(buffer_size % 16 == 0 ? buffer_size : down + 16);
  }
  s->rec = s->cap + 48;
  uint64_t n = s->total / static_cast<uint64_t>(s->rec);
  if (n < 1 || n > 0x7FFFFFFF) return false;
  s->bufs = static_cast<int>(n);
  long kb = 0;
  if (SemIParamInt(cU("mpi/max_pipe_size_KB"), 10, &kb))
    limit = kb > 0x7FFFFFFF / 1024 ? 0x7FFFFFFF : kb * 1024;
  if (limit < s->rec) limit = s->rec;
  s->limit = static_cast<int>(limit);
  MPI_TRC(cU("MPI: max. pipe size = %d KB\n"), s->limit / 1024);
  long q = ParamOr(cU("mpi/dynamic_quota"), 10);
  if (q > 100) q = 100;
  if (q * s->bufs <= 99) {
    q = static_cast<long>(static_cast<uint64_t>(s->rec) * 100 / s->total) + 1;
    if (q <= 0) q = 1;
  }
  s->quota = static_cast<int>(q);
  MPI_SUM(cU("MPI: dynamic quotas disabled.\n"));
  long rq = ParamOr(cU("mpi/reserved_quota"), 30);
  // Recorded and reported only: a share above 100 % or below 0 shows as it
  // was set, held only within the field's range.
  s->reserved = static_cast<int>(std::clamp<long long>(static_cast<long long>(rq) * s->bufs / 100,
                                                       s->bufs - INT32_MAX, INT32_MAX));
  MPI_TRC(cU("MPI: reserved quota (percent total space) = %d%% (%d buffers)\n"),
          static_cast<int>(rq), s->reserved);
  MPI_SUM(cU("MPI init: pipes=%d buffers=%d reserved=%d quota=%d%% \n"), s->pipes, s->bufs,
          s->reserved, s->quota);
  s->lay = MpiIComputeLayout(s->pipes, s->bufs, s->rec);
  return s->lay.size > 0 && s->lay.size < 0x7FFFFFFF;
}

void FillHeader(MPI_ADM *a, const Sizes &s) {
  a->version = MPI_VERSION;
  a->state = 1;
  a->reserved = 0;
  a->pipeSlots = s.pipes;
  a->selSlots = s.pipes;
  a->evtSlots = 2 * s.pipes;
  a->bufSlots = s.bufs;
  a->usedBufs = a->peakBufs = 0;
  a->totalBufs = s.bufs;
  a->reservedBufs = s.reserved;
  a->nonReservedBufs = s.bufs - s.reserved;
  a->maxPipes = s.pipes;
  a->usedPipes = 0;
  a->serial = 1;
  a->evtFree = a->waitHead = a->waitTail = 0;
  a->evtTab = static_cast<int32_t>(s.lay.evtTab);
  a->pipeTab = static_cast<int32_t>(s.lay.pipeTab);
  a->selTab = static_cast<int32_t>(s.lay.selTab);
  a->bufTab = static_cast<int32_t>(s.lay.bufTab);
  a->quota = s.quota;
  a->totalSpace = static_cast<int32_t>(static_cast<uint32_t>(s.total));
  a->maxPipeSize = s.limit;
  a->bufDataOff = kBufHead;
  a->bufCap = s.cap;
  a->bufRecSize = s.rec;
  a->footOff = s.cap + kBufHead;
}

// Checks a header another process wrote against the size of the block and
// the lay-out its counts imply; MPI_OK or MPI_EINTERNAL.
int CheckHeader(const MPI_ADM *a, size_t size) {
  if (a->pipeSlots < 1 || a->bufSlots < 1 || a->bufCap < 16 || a->bufCap % 16 ||
      a->bufRecSize != a->bufCap + 48 || a->evtSlots != 2 * static_cast<long>(a->pipeSlots) ||
      a->selSlots != a->pipeSlots || a->pipeSlots > 0x7FFFFFFF / 832 || a->bufDataOff != kBufHead ||
      a->footOff != a->bufCap + kBufHead)
    return MPI_EINTERNAL;
  MpiLayout lay = MpiIComputeLayout(a->pipeSlots, a->bufSlots, a->bufRecSize);
  if (lay.size <= 0 || static_cast<size_t>(lay.size) > size || lay.pipeTab != a->pipeTab ||
      lay.bufTab != a->bufTab || lay.evtTab != a->evtTab || lay.selTab != a->selTab)
    return MPI_EINTERNAL;
  return MPI_OK;
}

int SetTable(MpiTab *t, long off, const char *name, int count, int rec_size) {
  FT_TABLE *ft = nullptr;
  int rc = FtInit(mpiLoc.adm + off, name, 0, count, rec_size, &ft);
  if (rc != FI_OK && rc != FI_EXISTS) {
    MPI_ERR(cU("FtInit(%d, %lu) failed %d\n"), count, static_cast<unsigned long>(rec_size), rc);
    return MPI_ERROR;
  }
  t->ft = ft;
  t->off = static_cast<int32_t>(off);
  t->count = count;
  t->slot = ((rec_size + 7) & ~7) + 8;
  t->recSize = rec_size;
  // A table another process laid out must agree with what its header says.
  if (ft->slots != count || ft->slotSize != t->slot || ft->firstRec != 48) return MPI_EINTERNAL;
  return MPI_OK;
}

int SetTables(const MPI_ADM *a) {
  int rc;
  if ((rc = SetTable(&mpiLoc.pipes, a->pipeTab, "MPI-PIPE-ADM", a->pipeSlots,
                     sizeof(MPI_PIPE_REC))) ||
      (rc = SetTable(&mpiLoc.bufs, a->bufTab, "MPI-BUF-ADM", a->bufSlots, a->bufRecSize)) ||
      (rc = SetTable(&mpiLoc.evts, a->evtTab, "MPI-EVT-ADM", a->evtSlots, sizeof(MPI_EVT_REC))) ||
      (rc = SetTable(&mpiLoc.sels, a->selTab, "MPI-SEL-ADM", a->selSlots, sizeof(MPI_SEL_REC))))
    return rc;
  mpiLoc.cap = a->bufCap;
  mpiLoc.recSize = a->bufRecSize;
  return MPI_OK;
}

// Semaphore 52 held for the whole start-up between processes.
class StartupLock {
 public:
  explicit StartupLock(bool use) : use_(use) {}
  int Take() {
    if (!use_) return MPI_OK;
    if (SemRq(MPI_SEM_KEY, 1, -1) != SEM_OK) return MPI_ELOCK;
    held_ = true;
    return MPI_OK;
  }
  ~StartupLock() {
    if (held_) SemRel(MPI_SEM_KEY, 1);
  }

 private:
  bool use_;
  bool held_ = false;
};

int OpenMutexes(MPI_ADM *a) {
  struct {
    MTX_REC *m;
    const ZOR_UC *name;
  } const rows[] = {{&a->glob, cU("MTXGLOB")},
                    {&a->evt, cU("MPIEVT")},
                    {&a->buf, cU("MPIBUF")},
                    {&a->sel, cU("MPISEL")}};
  for (auto &r : rows) {
    int rc = MtxOpen(r.m, r.name);
    if (rc != MTX_OK) {
      MPI_ERR(cU("MtxOpen(%p) failed: %d \n"), static_cast<void *>(r.m), rc);
      if (r.m != &a->glob) return MPI_ELOCK;
    }
    // Threads of one process share a caller id: a recursive record would
    // let a second thread in while the first holds it.
    MtxSetAttr(r.m, 0);
  }
  return MPI_OK;
}

// Attaches segment 62 and returns its size in *size.
int AttachShm(void **addr, size_t *size) {
  *addr = nullptr;
  int rc = ShmCreate(MPI_SHM_KEY, 0, SHM_ATTACH, addr);
  if (rc != SHM_OK) {
    MPI_ERR(cU("ShmCreate( ATTACH %d, %lu) failed %d\n"), MPI_SHM_KEY, 0UL, rc);
    return MPI_ERROR;
  }
  unsigned found = 0;
  unsigned long sz = 0;
  void *at = nullptr;
  int os_key, id, attached;
  if (ShmInfo64(MPI_SHM_KEY, &found, &sz, &at, nullptr, nullptr, &os_key, &id, &attached) !=
          SHM_OK ||
      found != MPI_SHM_KEY)
    return MPI_ERROR;
  *size = sz;
  return MPI_OK;
}

void Forget() {
  mpiLoc.adm = nullptr;
  mpiLoc.size = 0;
  mpiLoc.pipes = mpiLoc.bufs = mpiLoc.evts = mpiLoc.sels = MpiTab{};
}

int InitLocked(uint64_t total_size, uint64_t buffer_size, int flags, const Sizes &sz, bool first) {
  bool heap = flags & MPI_INIT_HEAP;
  bool created = false;
  void *addr = nullptr;
  size_t size = 0;
  if (!(flags & MPI_INIT_ATTACH)) {
    if (heap) {
      // An area this process detached from earlier has no other user left.
      std::free(mpiLoc.heap);
      mpiLoc.heap = nullptr;
      addr = std::calloc(1, static_cast<size_t>(sz.lay.size));
      if (!addr) {
        MPI_ERR(cU("Malloc(%ld) failed! Storing MPIs in heap memory failed!\n"), sz.lay.size);
        return MPI_ERROR;
      }
      created = true;
    } else {
      int rc = ShmCreate(MPI_SHM_KEY, static_cast<unsigned long>(sz.lay.size), SHM_CREATE, &addr);
      if (rc == SHM_OK)
        created = true;
      else if (rc != SHM_EXISTS) {
        MPI_ERR(cU("ShmCreate(%d, %lu) failed %d\n"), MPI_SHM_KEY,
                static_cast<unsigned long>(sz.lay.size), rc);
        return MPI_ERROR;
      }
    }
    size = static_cast<size_t>(sz.lay.size);
  }
  (void)total_size;
  (void)buffer_size;
  if (!created) {
    if (heap) {
      MPI_ERR(cU("ShmCreate( ATTACH %d, %lu) failed %d\n"), MPI_SHM_KEY, 0UL, SHM_INVALID);
      return MPI_ERROR;
    }
    int rc = AttachShm(&addr, &size);
    if (rc != MPI_OK) return rc;
  }
  auto *a = static_cast<MPI_ADM *>(addr);
  if (created) {
    int rc = OpenMutexes(a);
    if (rc != MPI_OK) {
      if (heap) std::free(addr);
      return rc;
    }
    FillHeader(a, sz);
  } else if (size < sizeof(MPI_ADM) || a->version != MPI_VERSION) {
    MPI_ERR(cU("ShmCreate failed: illegal MPI version: shm: %d, local: %d\n"),
            size < sizeof(MPI_ADM) ? 0 : a->version, MPI_VERSION);
    // Not initialised: the process may detach-free try again later.
    ShmDelete2(MPI_SHM_KEY, 0);
    return MPI_EVERSION;
  } else if (CheckHeader(a, size) != MPI_OK) {
    MPI_ERR(cU("MPI: damaged administration header\n"));
    ShmDelete2(MPI_SHM_KEY, 0);
    return MPI_EINTERNAL;
  }
  mpiLoc.adm = static_cast<char *>(addr);
  mpiLoc.size = size;
  if (heap) mpiLoc.heap = mpiLoc.adm;
  int rc = MpiILock(&a->glob);
  if (rc != MPI_OK) return rc;
  rc = SetTables(a);
  if (rc == MPI_OK) {
    mpiLoc.noEvents = flags & MPI_INIT_NOCAP;
    if (!mpiLoc.noEvents) rc = MpiIEvtInit(created, first);
  }
  if (rc == MPI_OK && created) {
    for (int i = 0; i < mpiLoc.pipes.count; ++i) {
      auto *p = static_cast<MPI_PIPE_REC *>(MpiIRecAt(mpiLoc.pipes, i));
      p->eye = MPI_EYE_FREE;
      p->rdEvt = p->wrEvt = 0;
    }
  }
  int urc = MpiIUnlock(&a->glob);
  if (rc == MPI_OK) rc = urc;
  if (rc != MPI_OK) {
    if (heap) {
      std::free(mpiLoc.heap);
      mpiLoc.heap = nullptr;
    } else {
      ShmDelete2(MPI_SHM_KEY, 0);
    }
    Forget();
    return rc;
  }
  MPI_TRC(created ? cU("MPI: create admin. at %p\n") : cU("MPI: attach to existing admin. at %p\n"),
          addr);
  return MPI_OK;
}

// The clean-up removes the event-flag sets this process knows, and every
// set of the area must go, whoever opened it: make each flag the area's
// event records can hold known here first. Keys count up from 9000, one per
// record. A process that never attached reads the count from the segment.
void LearnAreaFlags() {
  const char *area = mpiLoc.adm ? mpiLoc.adm : mpiLoc.heap;
  size_t size = area ? mpiLoc.size : 0;
  void *attached = nullptr;
  if (!area) {
    if (ShmCreate(MPI_SHM_KEY, 0, SHM_ATTACH, &attached) != SHM_OK) return;
    unsigned found = 0;
    unsigned long sz = 0;
    void *at = nullptr;
    int os_key, id, users;
    if (ShmInfo64(MPI_SHM_KEY, &found, &sz, &at, nullptr, nullptr, &os_key, &id, &users) ==
            SHM_OK &&
        found == MPI_SHM_KEY)
      size = sz;
    area = static_cast<const char *>(attached);
  }
  int count = 0;
  if (size >= sizeof(MPI_ADM)) {
    const auto *a = reinterpret_cast<const MPI_ADM *>(area);
    // Record 0 holds the first key once the creator built the event list;
    // an area made without event flags has none to remove.
    const long first = static_cast<long>(a->evtTab) + 48;
    if (a->version == MPI_VERSION && a->evtTab > 0 &&
        first + static_cast<long>(sizeof(MPI_EVT_REC)) <= static_cast<long>(size) &&
        reinterpret_cast<const MPI_EVT_REC *>(area + first)->key == MPI_EVT_KEY_LOW)
      count = std::clamp<int32_t>(a->evtSlots, 0, MPI_EVT_HANDLES);
  }
  if (attached) ShmDelete2(MPI_SHM_KEY, 0);
  for (int i = 0; i < count; ++i) {
    int handle = 0;
    EvtOpen(MPI_EVT_KEY_LOW + i, &handle);
  }
}

}  // namespace

MpiIUse::MpiIUse() : ok_(true) {
  if (use_depth++ > 0) return;
  ops_inside.fetch_add(1);
  if (!closing.load()) return;
  ops_inside.fetch_sub(1);
  --use_depth;
  ok_ = false;
}

MpiIUse::~MpiIUse() {
  if (!ok_) return;
  if (--use_depth == 0) ops_inside.fetch_sub(1);
}

MpiLayout MpiIComputeLayout(int pipes, int bufs, int recSize) {
  MpiLayout l{};
  l.pipeTab = sizeof(MPI_ADM);
  l.bufTab = l.pipeTab + FtGetAdmSize(nullptr, pipes, sizeof(MPI_PIPE_REC));
  l.evtTab = l.bufTab + FtGetAdmSize(nullptr, bufs, recSize);
  l.selTab = l.evtTab + FtGetAdmSize(nullptr, 2 * pipes, sizeof(MPI_EVT_REC));
  l.size = l.selTab + FtGetAdmSize(nullptr, pipes, sizeof(MPI_SEL_REC));
  return l;
}

void *MpiIRecAtOff(const MpiTab &t, int32_t off) {
  if (!t.ft || off <= 0) return nullptr;
  long rel = static_cast<long>(off) - t.off - 48;
  if (rel < 0 || rel % t.slot || rel / t.slot >= t.count) return nullptr;
  return mpiLoc.adm + off;
}

void *MpiIRecAt(const MpiTab &t, int i) {
  if (!t.ft || i < 0 || i >= t.count) return nullptr;
  return mpiLoc.adm + t.off + 48 + static_cast<long>(i) * t.slot;
}

int32_t MpiIOffOf(const void *rec) {
  return static_cast<int32_t>(static_cast<const char *>(rec) - mpiLoc.adm);
}

int MpiIIndexOf(const MpiTab &t, const void *rec) {
  return static_cast<int>((static_cast<const char *>(rec) - mpiLoc.adm - t.off - 48) / t.slot);
}

void *MpiIFtAlloc(const MpiTab &t, bool *damaged) {
  *damaged = false;
  int32_t s = t.ft->freeFirst;
  if (s == 0) return nullptr;
  if (!SlotOk(t, s) || (SlotAt(t, s)->next != 0 && !SlotOk(t, SlotAt(t, s)->next))) {
    *damaged = true;
    return nullptr;
  }
  t.ft->freeFirst = SlotAt(t, s)->next;
  SlotAt(t, s)->prev = 0;
  SlotAt(t, s)->next = 0;
  return reinterpret_cast<char *>(t.ft) + s + 8;
}

void *MpiIFtInsert(const MpiTab &t, bool *damaged) {
  int32_t head = t.ft->usedFirst;
  if (head != 0 && !SlotOk(t, head)) {
    *damaged = true;
    return nullptr;
  }
  void *rec = MpiIFtAlloc(t, damaged);
  if (!rec) return nullptr;
  int32_t s = SlotOfRec(t, rec);
  SlotAt(t, s)->prev = 0;
  SlotAt(t, s)->next = head;
  if (head) SlotAt(t, head)->prev = s;
  t.ft->usedFirst = s;
  return rec;
}

bool MpiIFtRelease(const MpiTab &t, void *rec, bool used) {
  int32_t s = SlotOfRec(t, rec);
  FT_SLOT *sl = SlotAt(t, s);
  if (used) {
    int32_t prev = sl->prev, next = sl->next;
    if ((next && !SlotOk(t, next)) || (prev > 0 && !SlotOk(t, prev))) return false;
    if (next) SlotAt(t, next)->prev = prev > 0 ? prev : 0;
    if (prev > 0)
      SlotAt(t, prev)->next = next;
    else if (t.ft->usedFirst == s)
      t.ft->usedFirst = next;
    else
      return false;
  }
  int32_t head = t.ft->freeFirst;
  if (head && !SlotOk(t, head)) return false;
  sl->prev = -1;
  sl->next = head;
  t.ft->freeFirst = s;
  return true;
}

void *MpiIFtFirstUsed(const MpiTab &t, bool *damaged) {
  int32_t s = t.ft->usedFirst;
  if (s == 0) return nullptr;
  if (!SlotOk(t, s)) {
    *damaged = true;
    return nullptr;
  }
  return reinterpret_cast<char *>(t.ft) + s + 8;
}

void *MpiIFtNextUsed(const MpiTab &t, void *rec, bool *damaged) {
  int32_t s = SlotAt(t, SlotOfRec(t, rec))->next;
  if (s == 0) return nullptr;
  if (!SlotOk(t, s)) {
    *damaged = true;
    return nullptr;
  }
  return reinterpret_cast<char *>(t.ft) + s + 8;
}

int MpiILock(MTX_REC *m, int timeout_ms) {
  // The pipes hold their mutexes for a few list operations: a short while
  // of trying and giving the processor away ends almost every collision,
  // where the mutex layer's wait would sleep 100 microseconds at once.
  // A record never opened (a pipe slot not used yet) is refused at once;
  // the mutex layer would first look twice with a pause between.
  if (std::atomic_ref<uint32_t>(m->eye).load(std::memory_order_acquire) != MTX_EYE) {
    MPI_ERR(cU("MtxLock(%p) failed: %d\n"), static_cast<void *>(m), MTX_EINVAL);
    return MPI_ELOCK;
  }
  if (timeout_ms != 0) {
    for (int i = 0; i < kLockTries; ++i) {
      int rc = MtxTrylock(m);
      if (rc == MTX_OK) return MPI_OK;
      if (rc != MTX_EBUSY) break;  // not a mutex that a wait could win
      if (i >= kLockSpins) sched_yield();
    }
  }
  int rc = MtxLock(m, timeout_ms);
  if (rc != MTX_OK) {
    MPI_ERR(cU("MtxLock(%p) failed: %d\n"), static_cast<void *>(m), rc);
    return MPI_ELOCK;
  }
  return MPI_OK;
}

int MpiIUnlock(MTX_REC *m) {
  int rc = MtxUnlock(m);
  if (rc != MTX_OK) {
    MPI_ERR(cU("MtxLock(%p) failed: %d\n"), static_cast<void *>(m), rc);
    return MPI_ELOCK;
  }
  return MPI_OK;
}

int32_t MpiINextSerial() {
  MPI_ADM *a = MpiIAdm();
  int32_t s = a->serial;
  s = (s >= 0x7FFFFFFE || s < 0) ? 1 : s + 1;
  a->serial = s;
  return s;
}

bool MpiINullHdl(MPI_HDL h) { return h.eye == 0 && h.serial == 0 && h.mode == 0 && h.index == 0; }

int MpiICheckIndex(MPI_HDL h, const MpiTab &t) {
  if (!MpiIReady()) return MPI_ERROR;
  if (MpiINullHdl(h) || h.index < 0 || h.index >= t.count) {
    MPI_ERR(cU("invalid MPI handle: %lx\n"),
            MpiINullHdl(h) ? 0UL : static_cast<unsigned long>(h.index));
    return MPI_EINVARG;
  }
  return MPI_OK;
}

int MpiICompare(MPI_HDL h, uint32_t eye, int32_t serial, uint32_t want_eye) {
  if (eye == want_eye && h.eye == eye && h.serial == serial) return MPI_OK;
  // A deleted record (a free pipe, a set with its eye-catcher cleared) makes
  // the handle stale, as a reused one does.
  if ((want_eye == MPI_EYE_PIPE && eye == MPI_EYE_FREE) || (want_eye == MPI_EYE_SEL && eye == 0) ||
      (h.eye == eye && h.serial != serial)) {
    MPI_TRC(cU("stale MPI handle. %lx %lx != %lx %lx\n"), static_cast<unsigned long>(h.eye),
            static_cast<unsigned long>(h.serial), static_cast<unsigned long>(eye),
            static_cast<unsigned long>(serial));
    return MPI_ESTALE;
  }
  MPI_ERR(cU("invalid MPI handle %lx %lx != %lx %lx \n"), static_cast<unsigned long>(h.eye),
          static_cast<unsigned long>(h.serial), static_cast<unsigned long>(eye),
          static_cast<unsigned long>(serial));
  return MPI_EINVARG;
}

int MpiIPipeEnter(MPI_HDL h, MPI_PIPE_REC **pipe) {
  *pipe = nullptr;
  int rc = MpiICheckIndex(h, mpiLoc.pipes);
  if (rc != MPI_OK) return rc;
  auto *p = static_cast<MPI_PIPE_REC *>(MpiIRecAt(mpiLoc.pipes, h.index));
  if ((rc = MpiILock(&p->mtx)) != MPI_OK) return rc;
  rc = MpiICompare(h, p->eye, p->serial, MPI_EYE_PIPE);
  if (rc != MPI_OK) {
    MpiIUnlock(&p->mtx);
    return rc;
  }
  MpiIAdd(p->opCount, 1);
  *pipe = p;
  return MPI_OK;
}

int MpiIPipeLeave(MPI_PIPE_REC *pipe, int rc) {
  int urc = MpiIUnlock(&pipe->mtx);
  return urc != MPI_OK ? urc : rc;
}

bool MpiINameBytes(const ZOR_UC *name, char out[MPI_MAX_NAME + 1]) {
  std::memset(out, 0, MPI_MAX_NAME + 1);
  UcToSys bytes(name);
  size_t n = std::strlen(bytes.c_str());
  if (n > MPI_MAX_NAME) return false;
  std::memcpy(out, bytes.c_str(), n);
  return true;
}

int MpiIFindName(const char *name, bool *damaged) {
  int steps = 0;
  for (void *r = MpiIFtFirstUsed(mpiLoc.pipes, damaged); r;
       r = MpiIFtNextUsed(mpiLoc.pipes, r, damaged)) {
    if (++steps > mpiLoc.pipes.count) {
      *damaged = true;
      return -1;
    }
    auto *p = static_cast<MPI_PIPE_REC *>(r);
    if (MpiIEye(p) == MPI_EYE_PIPE && (MpiIFlags(p) & MPI_PF_NAMED) &&
        std::strncmp(p->name, name, MPI_MAX_NAME) == 0)
      return MpiIIndexOf(mpiLoc.pipes, p);
  }
  return -1;
}

int MpiIInit(uint64_t total_size, uint64_t buffer_size, int flags) {
  bool heap = flags & MPI_INIT_HEAP;
  // The semaphore management's tables are its callers' to serialise: two
  // threads starting a shared area at once start it under the area's lock.
  std::lock_guard<std::mutex> area(area_mtx);
  if (!heap) {
    int rc = SemInMgt();
    if (rc != SEM_OK) return rc;
  }
  Sizes sz{};
  if (!(flags & MPI_INIT_ATTACH) && !ComputeSizes(total_size, buffer_size, flags, &sz)) {
    MPI_ERR(cU("MPI: sizes out of range\n"));
    return MPI_ERROR;
  }
  StartupLock startup(!heap);
  if (startup.Take() != MPI_OK) return MPI_ELOCK;
  bool first = mpiLoc.state.load() != MPI_ST_READY;
  if (!first) {
    if (!(flags & MPI_INIT_ATTACH)) {
      DPTRC(2, tf, cU("MPI: already initialized\n"));
      return MPI_OK;
    }
    DPTRC(2, tf, cU("MPI: local init already done: re-attaching\n"));
    // Re-attaching replaces this process's view; a process-memory area
    // cannot be attached to.
    if (mpiLoc.heap) return MPI_ERROR;
    if (!BeginClosing(cU("MpiIInit"))) return MPI_EINUSE;
  }
  if (mpiLoc.state.load() == MPI_ST_CLEANED) {
    mpiLoc.state.store(MPI_ST_NONE);
    Forget();
  }
  int rc = InitLocked(total_size, buffer_size, flags, sz, first);
  if (!first) EndClosing();
  if (rc != MPI_OK) {
    if (!first) mpiLoc.state.store(MPI_ST_NONE, std::memory_order_release);
    return rc;
  }
  if (first) std::memset(mpiLoc.evtHdl, 0, sizeof mpiLoc.evtHdl);
  mpiLoc.state.store(MPI_ST_READY, std::memory_order_release);
  return MPI_OK;
}

int MpiDetachAdm() {
  std::lock_guard<std::mutex> area(area_mtx);
  if (!MpiIReady()) return MPI_ERROR;
  if (!BeginClosing(cU("MpiDetachAdm"))) return MPI_EINUSE;
  int rc = MPI_OK;
  if (!mpiLoc.heap) {
    int src = ShmDelete2(MPI_SHM_KEY, 0);
    if (src != SHM_OK) {
      MPI_ERR(cU("ShmDelete2(%d) failed %d\n"), MPI_SHM_KEY, src);
      rc = MPI_ERROR;
    }
  }
  MpiIEvtCloseAll(&rc);
  mpiLoc.state.store(MPI_ST_NONE, std::memory_order_release);
  if (!mpiLoc.heap) Forget();
  EndClosing();
  // the module's summary of its end goes to its own trace file only
  if (mpiTrc != nullptr) MPI_TRC(cU("MpiDetachAdm() -> %s\n"), MpiGetErrInfo(rc));
  return rc;
}

int MpiCleanup() {
  std::lock_guard<std::mutex> area(area_mtx);
  if (!MpiIReady() && !mpiLoc.heap) {
    // A process that never attached may still clean up the system.
    if (mpiLoc.state.load() == MPI_ST_CLEANED) return MPI_ERROR;
  }
  if (!BeginClosing(cU("MpiCleanup"))) return MPI_EINUSE;
  int rc = MPI_OK;
  LearnAreaFlags();
  int erc = EvtRmMgt();
  if (erc != EVT_OK) MPI_TRC(cU("EvtRmMgt() failed %d\n"), erc);
  std::memset(mpiLoc.evtHdl, 0, sizeof mpiLoc.evtHdl);
  if (mpiLoc.heap) {
    std::free(mpiLoc.heap);
    mpiLoc.heap = nullptr;
  } else {
    int src = ShmCleanup(MPI_SHM_KEY);
    if (src != SHM_OK) {
      MPI_ERR(cU("ShmCleanup(%d) failed %d\n"), MPI_SHM_KEY, src);
      rc = MPI_ERROR;
    }
  }
  mpiLoc.state.store(MPI_ST_CLEANED, std::memory_order_release);
  Forget();
  EndClosing();
  if (mpiTrc != nullptr) MPI_TRC(cU("MpiCleanup() -> %s\n"), MpiGetErrInfo(rc));
  return rc;
}

int MpiSetTraceFile(FILE *handle) {
  mpiTrc = handle;
  return MPI_OK;
}

namespace {
// An unknown code's text: the calling thread's until its next one, and
// readable after the thread ended until a later thread takes the slot.
struct UnknownCodeText {
  ZOR_UC text[64];
};
ZorLasting<ZorResultStore<UnknownCodeText>> gUnknownCodeText;
}  // namespace

const ZOR_UC *MpiGetErrInfo(int code) {
  if (code >= 0 && code < static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return kTexts[code];
  UnknownCodeText *mine = gUnknownCodeText.value.MineOrNull();
  if (mine == nullptr) return cU("MpiGetErrInfo: unknon error code");
  snprintf_sUc(mine->text, std::size(mine->text), cU("MpiGetErrInfo: unknon error code: %d"), code);
  return mine->text;
}

void MpiIResetForTest() {
  mpiLoc.state.store(MPI_ST_NONE);
  mpiLoc.heap = nullptr;
  Forget();
  std::memset(mpiLoc.evtHdl, 0, sizeof mpiLoc.evtHdl);
}
