// Memory pipes: pipe records as a whole — create, open, close, delete,
// cancel, wake-up, user callback, quota, check and emergency clean-up.
#include <cstring>
#include <new>
#include <vector>

#include "ipc/mpiint.h"

namespace {

constexpr int kRecoverWaitMs = 20000;

// Takes MPIBUF; while recovering a lock a dead process left behind, a
// buffer mutex it may also have left is taken by force after a bound.
int LockBuf(bool recover) {
  MTX_REC *m = &MpiIAdm()->buf;
  if (!recover) return MpiILock(m);
  if (MtxLock(m, kRecoverWaitMs) == MTX_OK) return MPI_OK;
  return MtxForce(m, MTX_LOCKED, MtxMyCid) == MTX_OK ? MPI_OK : MPI_ELOCK;
}

int WakeWriter(MPI_PIPE_REC *p, bool recover) {
  bool set = false;
  int rc = MPI_OK;
  if (p->wrWait == 1) {
    p->wrWait = 0;
    set = true;
  } else if (MpiIFlags(p) & MPI_PF_MEMWAIT) {
    if ((rc = LockBuf(recover)) != MPI_OK) return rc;
    bool ok = MpiIQueueRemove(p);
    rc = MpiIUnlock(&MpiIAdm()->buf);
    if (!ok) return MPI_EINTERNAL;
    set = true;
  }
  if (!set || (p->wrEvt == 0 && (MpiIFlags(p) & MPI_PF_NOEVT))) return rc;
  int erc = MpiIEvtSet(p->wrEvt);
  return rc != MPI_OK ? rc : erc;
}

int Break(MPI_PIPE_REC *p, bool recover) {
  p->error = MPI_EBROKEN;
  int rc = WakeWriter(p, recover);
  int rrc = MpiIWakeupReader(p, nullptr);
  return rc != MPI_OK ? rc : rrc;
}

// Both event records of a new pipe life: an earlier life's are reset, a
// record without one gets a new one.
int SetUpEvents(MPI_PIPE_REC *p, bool none) {
  if (none) {
    p->rdEvt = p->wrEvt = 0;
    return MPI_OK;
  }
  for (int32_t *ev : {&p->rdEvt, &p->wrEvt}) {
    if (*ev) {
      int rc = MpiIEvtReset(*ev);
      if (rc == MPI_EINTERNAL) return rc;
      if (rc != MPI_OK) return MPI_EEVT;
      const auto *e = MpiIRec<MPI_EVT_REC>(mpiLoc.evts, *ev);
      MPI_TRC(cU("MPI %d: event flag already open:%d key=%d\n"), p->index, e ? e->index : -1,
              e ? e->key : -1);
    } else {
      int rc = MpiIEvtOpen(ev);
      if (rc != MPI_OK) {
        MPI_ERR(cU("MpiIEvtOpen(0) failed: %d \n"), rc);
        return rc == MPI_EINTERNAL ? rc : MPI_EEVT;
      }
    }
  }
  return MPI_OK;
}

void FillNew(MPI_PIPE_REC *p, int32_t serial, int tag, int mode, const char *name) {
  MPI_ADM *a = MpiIAdm();
  p->serial = serial;
  p->rdWait = p->wrWait = 0;
  int32_t flags = 0;
  if ((mode & ~MPI_CREATE_SINGLE_OPEN) == MPI_CREATE_NOEVT) flags |= MPI_PF_NOEVT;
  if (mode & MPI_CREATE_SINGLE_OPEN) flags |= MPI_PF_SINGLE;
  p->error = 0;
  p->dataOff = a->bufDataOff;
  p->cap = mpiLoc.cap;
  p->charge = mpiLoc.recSize;
  p->footOff = mpiLoc.cap + 32;
  p->flushed = 0;
  p->held = 0;
  p->opCount = 1;
  p->tag = tag;
  p->limit = a->maxPipeSize;
  p->rdOpen = p->wrOpen = 0;
  p->rdOwner = p->wrOwner = -1;
  std::memset(p->name, 0, sizeof p->name);
  if (name) {
    std::memcpy(p->name, name, strnlen(name, MPI_MAX_NAME));
    flags |= MPI_PF_NAMED;
  }
  std::memset(&p->toReader, 0, sizeof p->toReader);
  std::memset(&p->toWriter, 0, sizeof p->toWriter);
  std::memset(p->user, 0, sizeof p->user);
  p->readCur = p->tail = p->firstUnfl = p->firstTaken = 0;
  p->selSet = p->selMask = 0;
  p->wqPrev = p->wqNext = 0;
  std::atomic_ref<int32_t>(p->flags).store(flags);
  MpiISetEye(p, MPI_EYE_PIPE);
}

// Gives a record back to the free list (MTXGLOB taken here).
int Release(MPI_PIPE_REC *p) {
  MPI_ADM *a = MpiIAdm();
  if (MpiILock(&a->glob) != MPI_OK) return MPI_ELOCK;
  bool ok = MpiIFtRelease(mpiLoc.pipes, p, true);
  if (ok) MpiICountAdd(a->usedPipes, -1);
  int rc = MpiIUnlock(&a->glob);
  return ok ? rc : MPI_EINTERNAL;
}

// The pipe named `name`, found under MTXGLOB and locked before MTXGLOB is
// released: once released, the record could be deleted and given to
// another pipe, whose creation closes and re-opens its mutex.
// MPI_ENOTFOUND, MPI_ELOCK, MPI_EINTERNAL.
int ResolveLocked(const ZOR_UC *name, int *index, MPI_PIPE_REC **pipe) {
  char bytes[MPI_MAX_NAME + 1];
  if (!name || !MpiINameBytes(name, bytes)) return MPI_ENOTFOUND;
  MPI_ADM *a = MpiIAdm();
  if (MpiILock(&a->glob) != MPI_OK) return MPI_ELOCK;
  bool damaged = false;
  *index = MpiIFindName(bytes, &damaged);
  int rc = damaged ? MPI_EINTERNAL : *index < 0 ? MPI_ENOTFOUND : MPI_OK;
  MPI_PIPE_REC *p = rc == MPI_OK ? MpiIPipeAt(*index) : nullptr;
  if (p && MpiILock(&p->mtx) != MPI_OK) {
    p = nullptr;
    rc = MPI_ELOCK;
  }
  // Deleted between the look-up and the lock: under MTXGLOB it is still
  // listed, but no pipe of that name any more.
  if (p && p->eye != MPI_EYE_PIPE) {
    MpiIUnlock(&p->mtx);
    p = nullptr;
    rc = MPI_ENOTFOUND;
  }
  const int grc = MpiIUnlock(&a->glob);
  if (p && grc != MPI_OK) return MpiIPipeLeave(p, grc);
  if (rc == MPI_OK && grc != MPI_OK) rc = grc;
  if (rc == MPI_OK) *pipe = p;
  return rc;
}

int CheckIndex(int index) {
  if (index < 0 || index >= mpiLoc.pipes.count) {
    MPI_ERR(cU("invalid MPI handle: %lx\n"), static_cast<unsigned long>(index));
    return MPI_EINVARG;
  }
  return MPI_OK;
}

int DeletePipe(int index, const int32_t *life);

}  // namespace

int MpiIWakeWriter(MPI_PIPE_REC *pipe) { return WakeWriter(pipe, false); }
int MpiIBreak(MPI_PIPE_REC *pipe) { return Break(pipe, false); }

bool MpiIQueueRemove(MPI_PIPE_REC *p) {
  MPI_ADM *a = MpiIAdm();
  if (!(MpiIFlags(p) & MPI_PF_MEMWAIT)) return true;
  int32_t self = MpiIOffOf(p);
  MPI_PIPE_REC *prev = p->wqPrev ? MpiIRec<MPI_PIPE_REC>(mpiLoc.pipes, p->wqPrev) : nullptr;
  MPI_PIPE_REC *next = p->wqNext ? MpiIRec<MPI_PIPE_REC>(mpiLoc.pipes, p->wqNext) : nullptr;
  if ((p->wqPrev && !prev) || (p->wqNext && !next)) return false;
  if (prev)
    prev->wqNext = p->wqNext;
  else if (a->waitHead == self)
    a->waitHead = p->wqNext;
  if (next)
    next->wqPrev = p->wqPrev;
  else if (a->waitTail == self)
    a->waitTail = p->wqPrev;
  p->wqPrev = p->wqNext = 0;
  MpiIFlagClr(p, MPI_PF_MEMWAIT);
  return true;
}

bool MpiIQueueAppend(MPI_PIPE_REC *p) {
  MPI_ADM *a = MpiIAdm();
  int32_t self = MpiIOffOf(p);
  MPI_PIPE_REC *tail = a->waitTail ? MpiIRec<MPI_PIPE_REC>(mpiLoc.pipes, a->waitTail) : nullptr;
  if (a->waitTail && !tail) return false;
  p->wqPrev = a->waitTail;
  p->wqNext = 0;
  if (tail)
    tail->wqNext = self;
  else
    a->waitHead = self;
  a->waitTail = self;
  MpiIFlagSet(p, MPI_PF_MEMWAIT);
  return true;
}

// How long a creation waits for a call that holds a free record's mutex.
constexpr int kHeldByTheDeadMs = 2000;

int MpiICreate(const ZOR_UC *name, int tag, int mode, int *index) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  char bytes[MPI_MAX_NAME + 1];
  if (name && !MpiINameBytes(name, bytes)) return MPI_EINVARG;
  if (!MpiIReady()) {
    *index = -1;
    return MPI_ERROR;
  }
  MPI_ADM *a = MpiIAdm();
  if (MpiILock(&a->glob) != MPI_OK) {
    *index = -1;
    return MPI_ELOCK;
  }
  bool damaged = false;
  if (name) {
    int found = MpiIFindName(bytes, &damaged);
    if (found >= 0) {
      *index = found;
      int rc = MpiIUnlock(&a->glob);
      MPI_TRC(cU("MPI:%ld create pipe %p %d\n"), static_cast<long>(found),
              static_cast<void *>(MpiIPipeAt(found)), 0);
      return rc != MPI_OK ? rc : MPI_EXISTS;
    }
  }
  auto *p = damaged ? nullptr : static_cast<MPI_PIPE_REC *>(MpiIFtInsert(mpiLoc.pipes, &damaged));
  if (!p) {
    if (!damaged) MPI_ERR(cU("FtInsert(ftPipeAdm) failed.\n"));
    MpiIUnlock(&a->glob);
    *index = -1;
    return damaged ? MPI_EINTERNAL : MPI_ENOMEM;
  }
  int32_t serial = MpiINextSerial();
  MpiICountAdd(a->usedPipes, 1);
  int rc = MpiIUnlock(&a->glob);
  int idx = MpiIIndexOf(mpiLoc.pipes, p);
  p->index = idx;
  // A record used before keeps its mutex: a call by index or by a stale
  // handle may hold it right now, to find the record free. Closing it
  // would reset that hold, and this creation's own lock would then be
  // released by that call. Only a mutex that stays held (its holder died
  // within such a call) is reset.
  bool opened = std::atomic_ref<uint32_t>(p->mtx.eye).load(std::memory_order_acquire) == MTX_EYE;
  if (rc == MPI_OK && opened) {
    opened = MpiILock(&p->mtx, kHeldByTheDeadMs) == MPI_OK;
    if (opened && MpiIUnlock(&p->mtx) != MPI_OK) opened = false;
  }
  if (rc == MPI_OK && !opened) {
    MtxClose(&p->mtx, 1);
    int mrc = MtxOpen(&p->mtx, cU("MPIPIP"));
    if (mrc != MTX_OK) {
      MPI_ERR(cU("MtxOpen(%p) failed: %d \n"), static_cast<void *>(&p->mtx), mrc);
      rc = MPI_ELOCK;
    } else {
      MtxSetAttr(&p->mtx, 0);
    }
  }
  if (rc == MPI_OK) rc = SetUpEvents(p, (mode & ~MPI_CREATE_SINGLE_OPEN) == MPI_CREATE_NOEVT);
  if (rc == MPI_OK && (rc = MpiILock(&p->mtx)) == MPI_OK) {
    FillNew(p, serial, tag, mode, name ? bytes : nullptr);
    rc = MpiIUnlock(&p->mtx);
  }
  if (rc != MPI_OK) {
    MpiISetEye(p, MPI_EYE_FREE);
    Release(p);
    idx = -1;
  }
  *index = idx;
  MPI_TRC(cU("MPI:%ld create pipe %p %d\n"), static_cast<long>(idx), static_cast<void *>(p), 1);
  return rc;
}

int MpiOpen(const ZOR_UC *name, int index, int mode, MPI_HDL *handle) {
  *handle = MPI_HDL{};
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  if (index == -1 && !name) return MPI_ENOTFOUND;
  // The line names the index as the caller gave it (-1 for a look-up by name).
  const int asked = index;
  MPI_PIPE_REC *p = nullptr;
  int rc;
  if (asked == -1) {
    if ((rc = ResolveLocked(name, &index, &p)) != MPI_OK) return rc;
  } else {
    if ((rc = CheckIndex(index)) != MPI_OK) return rc;
    p = MpiIPipeAt(index);
    if (MpiILock(&p->mtx) != MPI_OK) return MPI_ELOCK;
  }
  MpiIAdd(p->opCount, 1);
  MPI_HDL h{};
  if (p->eye != MPI_EYE_PIPE) {
    MPI_ERR(cU("MPI %lx invalid eyecatcher %lx\n"), static_cast<unsigned long>(index),
            static_cast<unsigned long>(p->eye));
    rc = MPI_EINVARG;
  } else {
    bool writer = mode == MPI_OPEN_WRITE;
    int32_t &open = writer ? p->wrOpen : p->rdOpen;
    int32_t &owner = writer ? p->wrOwner : p->rdOwner;
    if (open > 0) {
      rc = MPI_EXISTS;
      MPI_TRC(writer ? cU("MPI Pipe already open for writing\n")
                     : cU("MPI Pipe already open for reading\n"));
    } else {
      MpiIAdd(open, 1);
      owner = MtxMyCid;
    }
    h.mode = writer ? 1u : 0u;
    if (!(rc == MPI_EXISTS && (MpiIFlags(p) & MPI_PF_SINGLE))) {
      p->error = 0;
      h.eye = p->eye;
      h.serial = p->serial;
      h.index = index;
    }
  }
  int32_t serial = p->serial, ops = p->opCount;
  rc = MpiIPipeLeave(p, rc);
  if (rc == MPI_OK || rc == MPI_EXISTS) *handle = h;
  MPI_TRC(cU("MPI<%lx>%lx#%d Open( %s %ld %d ) -> %ld\n"), static_cast<unsigned long>(serial),
          static_cast<unsigned long>(index), ops, name ? name : cU("ANONYMOUS"),
          static_cast<long>(asked), mode, static_cast<long>(handle->index));
  return rc;
}

int MpiClose(MPI_HDL handle, int options) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  bool writer = handle.mode & 1;
  int32_t &open = writer ? p->wrOpen : p->rdOpen;
  if (open <= 0) {
    MPI_ERR(
        writer ? cU("handle not open for writing %lx\n") : cU("handle not open for reading %lx\n"),
        static_cast<unsigned long>(handle.index));
    rc = MPI_EINTERNAL;
  } else if ((open -= 1) == 0) {
    (writer ? p->wrOwner : p->rdOwner) = -1;
  }
  bool del = (options & MPI_CLOSE_DELETE) && p->rdOpen == 0 && p->wrOpen == 0;
  int wake = 0;
  if (!del && (options & MPI_CLOSE_BREAK)) {
    p->error = MPI_EBROKEN;
    if (p->rdOpen == 0 || p->wrOpen == 0) wake = Break(p, false);
  }
  int rd = p->rdOpen, wr = p->wrOpen;
  int32_t ops = MpiIOpNumber(p);
  rc = MpiIPipeLeave(p, rc);
  // A close of a side that was not open still deletes a pipe whose sides are
  // both closed; only a failed unlock leaves it.
  if (del && rc != MPI_ELOCK) {
    int drc = DeletePipe(handle.index, &handle.serial);
    if (drc != MPI_OK) {
      MPI_ERR(cU("MpiDelete( %lx ) failed. %d\n"), static_cast<unsigned long>(handle.index), drc);
      rc = MPI_EINTERNAL;
    }
  }
  MPI_TRC(cU("MPI<%lx>%lx#%d Close( %lx ) opt=%x del=%d( %d %d ) wakeup=%d-> %s\n"),
          static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index), ops,
          static_cast<unsigned long>(handle.index), static_cast<unsigned>(options), del ? 1 : 0, rd,
          wr, wake, MpiGetErrInfo(rc));
  return rc;
}

int MpiForceClose(const ZOR_UC *name, int index, int side, int owner, int options) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  if (index == -1 && !name) return MPI_ENOTFOUND;
  MPI_PIPE_REC *p = nullptr;
  int rc;
  if (index == -1) {
    if ((rc = ResolveLocked(name, &index, &p)) != MPI_OK) return rc;
  } else {
    if (CheckIndex(index) != MPI_OK) {
      MPI_ERR(cU("MpiForceClose: invalid MPI id=%ld\n"), static_cast<long>(index));
      return MPI_EINVARG;
    }
    p = MpiIPipeAt(index);
    if (MpiILock(&p->mtx) != MPI_OK) return MPI_ELOCK;
    rc = MPI_OK;
    // The index alone names the pipe: once it is deleted there is nothing
    // to close, and a free record must not be set broken.
    if (p->eye != MPI_EYE_PIPE) {
      MPI_ERR(cU("MPI %lx invalid eyecatcher %lx\n"), static_cast<unsigned long>(index),
              static_cast<unsigned long>(p->eye));
      return MpiIPipeLeave(p, MPI_EINVARG);
    }
  }
  MpiIAdd(p->opCount, 1);
  if (side == 1 || side == 0) {
    int32_t &open = side ? p->wrOpen : p->rdOpen;
    int32_t &own = side ? p->wrOwner : p->rdOwner;
    if (owner == -1 || owner == own) {
      open = 0;
      own = -1;
    }
  } else {
    MPI_ERR(cU("unexpected MPI mode %d\n"), side);
    rc = MPI_EINVARG;
  }
  int wake = 0;
  if (options & MPI_CLOSE_BREAK) {
    p->error = MPI_EBROKEN;
    if (p->rdOpen == 0 || p->wrOpen == 0) wake = Break(p, false);
  }
  int32_t serial = p->serial, ops = p->opCount;
  rc = MpiIPipeLeave(p, rc);
  MPI_TRC(cU("MPI<%lx>%lx#%d MpiForceClose( id=%lx mode=%d owner=%d ) opt=%x wakeup=%d-> %s\n"),
          static_cast<unsigned long>(serial), static_cast<unsigned long>(index), ops,
          static_cast<unsigned long>(index), side, owner, static_cast<unsigned>(options), wake,
          MpiGetErrInfo(rc));
  return rc;
}

namespace {

// Deletes the pipe at `index`. With `life`, only that life of the record is
// deleted: a delete made after the lock that found the pipe was released
// (MpiClose with option 4, MpiDeleteAll) must not take a pipe another
// thread created at the same index meanwhile, and a pipe that is already
// gone has nothing left to delete.
int DeletePipe(int index, const int32_t *life) {
  int rc = CheckIndex(index);
  if (rc != MPI_OK) return rc;
  MPI_PIPE_REC *p = MpiIPipeAt(index);
  if (life) {
    // Under MTXGLOB a record in use cannot be released and created anew,
    // and a creation closes and re-opens the record's mutex: so the pipe
    // mutex is taken while MTXGLOB is held, and a record not in use is
    // already gone.
    MPI_ADM *a = MpiIAdm();
    // The life is compared before MTXGLOB is released: a record marked
    // free under its mutex is released under MTXGLOB alone, and created
    // anew, while its mutex would still be held here.
    if (MpiILock(&a->glob) != MPI_OK) return MPI_ELOCK;
    if (MpiIEye(p) != MPI_EYE_PIPE) return MpiIUnlock(&a->glob);
    if (MpiILock(&p->mtx) != MPI_OK) {
      MpiIUnlock(&a->glob);
      return MPI_ELOCK;
    }
    const bool gone = p->eye != MPI_EYE_PIPE || p->serial != *life;
    if (gone) MpiIUnlock(&p->mtx);
    const int grc = MpiIUnlock(&a->glob);
    if (gone) return grc;
    if (grc != MPI_OK) return MpiIPipeLeave(p, grc);
  } else if (MpiILock(&p->mtx) != MPI_OK) {
    return MPI_ELOCK;
  }
  if (p->eye != MPI_EYE_PIPE) {
    MPI_ERR(cU("MPI %lx invalid eyecatcher %lx\n"), static_cast<unsigned long>(index),
            static_cast<unsigned long>(p->eye));
    return MpiIPipeLeave(p, MPI_EINVARG);
  }
  MpiIAdd(p->opCount, 1);
  if (p->rdWait || p->wrWait || p->rdOpen || p->wrOpen)
    MPI_SUM(cU("WARNING: MPI Pipe %ld still in use %d %d %d(%d) %d(%d)\n"),
            static_cast<long>(index), p->rdWait, p->wrWait, p->rdOpen, p->rdOwner, p->wrOpen,
            p->wrOwner);
  WakeWriter(p, false);
  MpiIWakeupReader(p, nullptr);
  // Out of the wait queue too: a freed record must not stay linked there,
  // so a record the queue still holds is not freed.
  if (MpiIFlags(p) & MPI_PF_MEMWAIT) {
    if (MpiILock(&MpiIAdm()->buf) != MPI_OK) return MpiIPipeLeave(p, MPI_ELOCK);
    bool out = MpiIQueueRemove(p);
    MpiIUnlock(&MpiIAdm()->buf);
    if (!out) return MpiIPipeLeave(p, MPI_EINTERNAL);
  }
  rc = MpiIFreeAllBuffers(p);
  MpiISetEye(p, MPI_EYE_FREE);
  // The record may live again once it is released: the line reports this life.
  int32_t serial = p->serial, ops = p->opCount;
  int urc = MpiIUnlock(&p->mtx);
  if (urc != MPI_OK) return urc;
  int rrc = Release(p);
  if (rc == MPI_OK) rc = rrc;
  MPI_TRC(cU("MPI<%lx>%lx#%d Delete( %lx ) -> %s\n"), static_cast<unsigned long>(serial),
          static_cast<unsigned long>(index), ops, static_cast<unsigned long>(index),
          MpiGetErrInfo(rc));
  return rc;
}

}  // namespace

int MpiDelete(const ZOR_UC *name, int index) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  if (name || index == -1) return MPI_ENOTIMPL;
  return DeletePipe(index, nullptr);
}

namespace {

// A pipe broken by MpiDeleteAll: its index and the life that was broken.
struct Doomed {
  int index;
  int32_t serial;
};

// Breaks every pipe of the tag under MTXGLOB; with `collect` the pipes.
int BreakAll(int tag, std::vector<Doomed> *collect) {
  MPI_ADM *a = MpiIAdm();
  if (MpiILock(&a->glob) != MPI_OK) return MPI_ELOCK;
  bool damaged = false;
  int steps = 0;
  int rc = MPI_OK;
  for (void *r = MpiIFtFirstUsed(mpiLoc.pipes, &damaged); r;) {
    auto *p = static_cast<MPI_PIPE_REC *>(r);
    void *next = MpiIFtNextUsed(mpiLoc.pipes, r, &damaged);
    if (++steps > mpiLoc.pipes.count) damaged = true;
    if (damaged) break;
    // A record being created or deleted is no pipe of any tag yet, or any
    // more. Its creation writes the tag before the eye-catcher, and only
    // a creation, which needs this walk's MTXGLOB to begin, writes it.
    if (MpiIEye(p) != MPI_EYE_PIPE || (tag != 0 && p->tag != tag)) {
      r = next;
      continue;
    }
    int prc = MpiILock(&p->mtx);
    // Deleted since it was looked at: nothing left to break.
    if (prc == MPI_OK && p->eye != MPI_EYE_PIPE) {
      if (MpiIUnlock(&p->mtx) != MPI_OK) rc = MPI_ELOCK;
      r = next;
      continue;
    }
    {
      const bool broken = prc == MPI_OK;
      int32_t ops = 0, serial = 0;
      if (broken) {
        MpiIAdd(p->opCount, 1);
        ops = p->opCount;
        serial = p->serial;
        Break(p, false);
        prc = MpiIUnlock(&p->mtx);
      }
      MPI_TRC(cU("MPI<%lx>%lx#%d Cancel (tag=%d) -> %s\n"), static_cast<unsigned long>(p->serial),
              static_cast<unsigned long>(p->index), ops, tag, MpiGetErrInfo(prc));
      // Only the pipes broken here are deleted afterwards.
      if (collect && broken) {
        try {
          collect->push_back({MpiIIndexOf(mpiLoc.pipes, p), serial});
        } catch (const std::bad_alloc &) {
          rc = MPI_ENOMEM;
        }
      }
    }
    r = next;
  }
  MpiIUnlock(&a->glob);
  return damaged ? MPI_EINTERNAL : rc;
}

}  // namespace

int MpiCancelAll(int tag) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  int rc = BreakAll(tag, nullptr);
  MPI_TRC(cU("MPI CancelAll %d -> %s\n"), tag, MpiGetErrInfo(MPI_OK));
  // A damaged list is the one failure a caller must hear of.
  return rc == MPI_EINTERNAL ? rc : MPI_OK;
}

int MpiDeleteAll(int tag) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  // The list grows with the pipes: without the pipe cap there may be more
  // than 45000 of them.
  std::vector<Doomed> doomed;
  int rc = BreakAll(tag, &doomed);
  for (const Doomed &d : doomed) {
    int drc = DeletePipe(d.index, &d.serial);
    if (drc != MPI_OK) {
      MPI_ERR(cU("MpiDelete( %lx ) failed. %d\n"), static_cast<unsigned long>(d.index), drc);
      if (rc == MPI_OK) rc = MPI_EINTERNAL;
    }
  }
  MPI_TRC(cU("MPI DeleteAll %d -> %s\n"), tag, MpiGetErrInfo(rc));
  return rc;
}

int MpiCancel(MPI_HDL handle, int code) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  p->error = code;
  if (code != 0) {
    WakeWriter(p, false);
    MpiIWakeupReader(p, nullptr);
  }
  int32_t ops = MpiIOpNumber(p);
  rc = MpiIPipeLeave(p, MPI_OK);
  MPI_TRC(cU("MPI<%lx>%lx#%d Cancel %d -> %s\n"), static_cast<unsigned long>(handle.serial),
          static_cast<unsigned long>(handle.index), ops, code, MpiGetErrInfo(rc));
  return rc;
}

int MpiWakeup(MPI_HDL handle, int flags) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  MpiIFlagSet(p, MPI_PF_WAKEUP);
  // A side that is not waiting yet gets its event set all the same: its
  // next wait then ends at once and finds the flag, instead of sleeping
  // through a wake-up that came a moment early.
  if (flags & MPI_WAKE_READER) {
    int woken = 0;
    MpiIWakeupReader(p, &woken);
    if (woken != 1 && p->rdEvt) MpiIEvtSet(p->rdEvt);
  }
  if (flags & MPI_WAKE_WRITER) {
    bool waiting = p->wrWait == 1 || (MpiIFlags(p) & MPI_PF_MEMWAIT);
    WakeWriter(p, false);
    if (!waiting && p->wrEvt) MpiIEvtSet(p->wrEvt);
  }
  MPI_TRC(cU("MPI<%lx>%lx#%d Wakeup %x \n"), static_cast<unsigned long>(handle.serial),
          static_cast<unsigned long>(handle.index), MpiIOpNumber(p), static_cast<unsigned>(flags));
  return MpiIPipeLeave(p, MPI_OK);
}

int MpiUserCallback(MPI_HDL handle, MPI_USER_FN function, void *data) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  if (function) function(data, p->user);
  int32_t ops = MpiIOpNumber(p);
  rc = MpiIPipeLeave(p, MPI_OK);
  MPI_TRC(cU("MPI<%lx>%lx#%d UserCallback %p %p -> %s\n"),
          static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index), ops,
          reinterpret_cast<void *>(function), data, MpiGetErrInfo(rc));
  return rc;
}

int MpiSetQuota(MPI_HDL handle, int bytes) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  p->limit = bytes;
  return MpiIPipeLeave(p, MPI_OK);
}

int MpiCheck(MPI_HDL handle, int timeout_ms, int flags) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  int rc = MpiICheckIndex(handle, mpiLoc.pipes);
  if (rc != MPI_OK) return rc;
  MPI_PIPE_REC *p = MpiIPipeAt(handle.index);
  bool forced = false;
  if (MtxLock(&p->mtx, timeout_ms) != MTX_OK) {
    if (!(flags & MPI_CHECK_RECOVER)) return MPI_ELOCK;
    // A lock is recovered only for the pipe the handle names: a record that
    // is free or holds another pipe now keeps its holder.
    const uint32_t eye = MpiIEye(p);
    const int32_t serial = std::atomic_ref<int32_t>(p->serial).load(std::memory_order_acquire);
    rc = MpiICompare(handle, eye, serial, MPI_EYE_PIPE);
    if (rc != MPI_OK) return rc;
    MPI_ERR(cU("cleanup bad mutex lock after timeout for MPI<%lx> %d\n"),
            static_cast<unsigned long>(handle.index), timeout_ms);
    int frc = MtxForce(&p->mtx, MTX_LOCKED, MtxMyCid);
    if (frc != MTX_OK) {
      MPI_ERR(cU("MtxForce() failed %d\n"), frc);
      return MPI_ELOCK;
    }
    forced = true;
  }
  rc = MpiICompare(handle, p->eye, p->serial, MPI_EYE_PIPE);
  // Nothing of a record the handle does not name changes, recovery or not.
  if (rc != MPI_OK) return MpiIPipeLeave(p, rc);
  MpiIAdd(p->opCount, 1);
  if (forced) {
    Break(p, true);
    rc = MPI_OK;
  }
  int32_t ops = MpiIOpNumber(p);
  rc = MpiIPipeLeave(p, rc);
  MPI_TRC(cU("MPI<%lx>%lx#%d Check %x -> %s\n"), static_cast<unsigned long>(handle.serial),
          static_cast<unsigned long>(handle.index), ops, static_cast<unsigned>(flags),
          MpiGetErrInfo(rc));
  return rc;
}

int MpiForceCancelAll() {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_SUM(cU("MPI: emergency cleanup\n"));
  if (!MpiIReady()) {
    MPI_ERR(cU("MPI not initialized\n"));
    return MPI_ERROR;
  }
  MPI_ADM *a = MpiIAdm();
  int frc = MtxForce(&a->glob, MTX_LOCKED, MTX_ANONYMOUS);
  if (frc != MTX_OK) {
    MPI_ERR(cU("MtxForce(MTX_LOCKED,MTX_ANONYMOUS) failed %d"), frc);
    return MPI_ELOCK;
  }
  bool damaged = false;
  int steps = 0;
  for (void *r = MpiIFtFirstUsed(mpiLoc.pipes, &damaged); r && !damaged;
       r = MpiIFtNextUsed(mpiLoc.pipes, r, &damaged)) {
    auto *p = static_cast<MPI_PIPE_REC *>(r);
    const uint32_t eye = MpiIEye(p);
    if (eye != MPI_EYE_PIPE || ++steps > mpiLoc.pipes.count) {
      MPI_ERR(cU("MPI<%lx> invalid eyecatcher %lx\n"), static_cast<unsigned long>(p->index),
              static_cast<unsigned long>(eye));
      break;
    }
    MPI_TRC(cU("cleaning up MPI<%lx>\n"), static_cast<unsigned long>(p->index));
    if (MtxLock(&p->mtx, kRecoverWaitMs) != MTX_OK) {
      MPI_ERR(cU("cleanup bad mutex lock after timeout for MPI<%lx> %d\n"),
              static_cast<unsigned long>(p->index), kRecoverWaitMs);
      int prc = MtxForce(&p->mtx, MTX_LOCKED, MTX_ANONYMOUS);
      if (prc != MTX_OK) {
        MPI_ERR(cU("MtxForce() failed %d\n"), prc);
        continue;
      }
      Break(p, true);
    }
    int urc = MtxUnlock(&p->mtx);
    if (urc != MTX_OK) MPI_ERR(cU("MtxUnlock() failed %d"), urc);
  }
  int urc = MtxUnlock(&a->glob);
  if (urc != MTX_OK) MPI_ERR(cU("MtxUnlock() failed %d"), urc);
  return MPI_OK;
}
