// Memory pipes: the event records of the area and the event flags behind
// them, opened lazily in each process; waking readers and select sets.
#include <atomic>

#include "ipc/evt.h"
#include "ipc/mpiint.h"

namespace {

MPI_EVT_REC *EvtRec(int32_t off) { return MpiIRec<MPI_EVT_REC>(mpiLoc.evts, off); }

// Opens the record's flag in this process (MPIEVT held). Its handle, or 0.
int OpenFlag(MPI_EVT_REC *e) {
  int idx = MpiIIndexOf(mpiLoc.evts, e);
  if (idx < 0 || idx >= MPI_EVT_HANDLES) return 0;
  if (mpiLoc.evtHdl[idx] == 0) {
    int h = 0;
    int rc = EvtOpen(e->key, &h);
    if (rc != EVT_OK) {
      MPI_ERR(cU("EvtOpen(%d) failed: %d \n"), e->key, rc);
      return 0;
    }
    std::atomic_ref<int>(mpiLoc.evtHdl[idx]).store(h, std::memory_order_release);
  }
  return mpiLoc.evtHdl[idx];
}

// The record's handle in this process, opened when needed under MPIEVT.
// MPI_OK, MPI_ELOCK (lock or open), MPI_EINTERNAL (bad offset).
int Handle(int32_t off, int *handle, MPI_EVT_REC **rec = nullptr) {
  *handle = 0;
  MPI_EVT_REC *e = EvtRec(off);
  if (!e) return MPI_EINTERNAL;
  if (rec) *rec = e;
  // A flag opened here before needs no lock: every set and wait would
  // otherwise meet the other side's on MPIEVT.
  int idx = MpiIIndexOf(mpiLoc.evts, e);
  if (idx >= 0 && idx < MPI_EVT_HANDLES &&
      (*handle = std::atomic_ref<int>(mpiLoc.evtHdl[idx]).load(std::memory_order_acquire)) != 0)
    return MPI_OK;
  int rc = MpiILock(&MpiIAdm()->evt);
  if (rc != MPI_OK) return rc;
  *handle = OpenFlag(e);
  rc = MpiIUnlock(&MpiIAdm()->evt);
  if (rc != MPI_OK) return rc;
  return *handle ? MPI_OK : MPI_ELOCK;
}

}  // namespace

int MpiIEvtInit(bool created, bool first) {
  MPI_ADM *a = MpiIAdm();
  int rc = MpiILock(&a->evt);
  if (rc != MPI_OK) {
    MPI_ERR(cU("MpiIEvtInit(%d) failed %d\n"), created ? 1 : 0, MPI_ELOCK);
    return MPI_EEVT;
  }
  int cause = MPI_OK;
  if (first) {
    int erc = EvtInMgt();
    if (erc != EVT_OK) {
      MPI_ERR(cU("EvtInMgt() failed: %d \n"), erc);
      cause = MPI_EEVT;
    }
  }
  if (cause == MPI_OK && created) {
    int key = MPI_EVT_KEY_LOW;
    bool damaged = false;
    while (key <= MPI_EVT_KEY_MAX) {
      auto *e = static_cast<MPI_EVT_REC *>(MpiIFtAlloc(mpiLoc.evts, &damaged));
      if (!e) break;
      e->index = MpiIIndexOf(mpiLoc.evts, e);
      e->key = key++;
      e->prev = 0;
      e->next = a->evtFree;
      if (a->evtFree) {
        if (MPI_EVT_REC *head = EvtRec(a->evtFree)) head->prev = MpiIOffOf(e);
      }
      a->evtFree = MpiIOffOf(e);
    }
  }
  if (MpiIUnlock(&a->evt) != MPI_OK && cause == MPI_OK) cause = MPI_ELOCK;
  if (cause != MPI_OK) {
    MPI_ERR(cU("MpiIEvtInit(%d) failed %d\n"), created ? 1 : 0, cause);
    return MPI_EEVT;
  }
  return MPI_OK;
}

int MpiIEvtOpen(int32_t *offset) {
  *offset = 0;
  MPI_ADM *a = MpiIAdm();
  for (;;) {
    if (MpiILock(&a->evt) != MPI_OK) return MPI_ELOCK;
    int rc = MPI_OK;
    int32_t head = a->evtFree;
    MPI_EVT_REC *e = head ? EvtRec(head) : nullptr;
    bool opened = false;
    if (!head) {
      MPI_ERR(cU("no more free event-flags.\n"));
      rc = MPI_EEVT;
    } else if (!e || (e->next && !EvtRec(e->next))) {
      rc = MPI_EINTERNAL;
    } else {
      a->evtFree = e->next;
      if (MPI_EVT_REC *n = EvtRec(e->next)) n->prev = 0;
      e->next = e->prev = 0;
      int h = OpenFlag(e);
      if (h) {
        opened = true;
        int erc = EvtRst(h);
        if (erc != EVT_OK) {
          MPI_ERR(cU("EvtRst(%d) failed: %d \n"), h, erc);
          rc = MPI_ELOCK;
        } else {
          *offset = head;
        }
      }
    }
    if (MpiIUnlock(&a->evt) != MPI_OK) rc = MPI_ELOCK;
    if (rc != MPI_OK || opened) {
      MPI_TRC(cU("MpiEvtOpen %d %d -> %s\n"), e ? e->index : -1, e ? e->key : -1,
              MpiGetErrInfo(rc));
      return rc;
    }
    // The flag of this key cannot be opened here: the record stays out of
    // the free list for good and the next key is tried.
    MPI_SUM(cU("MpiIEvtOpen: retry with next key\n"));
  }
}

int MpiIEvtSet(int32_t offset) {
  if (offset == 0) return MPI_ENOEVT;
  int h;
  int rc = Handle(offset, &h);
  if (rc != MPI_OK) return rc;
  int erc = EvtSet(h);
  if (erc != EVT_OK) {
    MPI_ERR(cU("EvtSet(%d) failed: %d\n"), EvtRec(offset)->key, erc);
    return MPI_ELOCK;
  }
  return MPI_OK;
}

int MpiIEvtReset(int32_t offset) {
  int h;
  MPI_EVT_REC *e = nullptr;
  int rc = Handle(offset, &h, &e);
  if (rc == MPI_EINTERNAL) return rc;
  int erc = h ? EvtRst(h) : EVT_INVALID;
  if (erc != EVT_OK) {
    MPI_ERR(cU("EvtRst(%d) failed: %d \n"), e ? e->index : -1, erc);
    return MPI_ELOCK;
  }
  return rc;
}

int MpiIEvtWait(int32_t offset, int mode) {
  if (offset == 0) return MPI_ENOEVT;
  int h;
  int rc = Handle(offset, &h);
  if (rc != MPI_OK) return rc;
  int erc = EvtWtRst(h, mode);
  if (erc == EVT_OK) return MPI_OK;
  if (erc == EVT_NOT_SET || erc == EVT_INTERRUPTED) return MPI_EAGAIN;
  MPI_ERR(cU("EvtWtRst(%d) failed: %d\n"), EvtRec(offset)->key, erc);
  return MPI_ELOCK;
}

int MpiIEvtClose(int32_t offset) {
  if (offset == 0) return MPI_ENOEVT;
  MPI_EVT_REC *e = EvtRec(offset);
  if (!e) return MPI_EINTERNAL;
  MPI_ADM *a = MpiIAdm();
  if (MpiILock(&a->evt) != MPI_OK) return MPI_ELOCK;
  int rc = MPI_OK;
  int h = OpenFlag(e);
  if (!h) {
    rc = MPI_ELOCK;
  } else {
    int erc = EvtClose(h);
    if (erc != EVT_OK) {
      MPI_ERR(cU("EvtClose(%d) failed: %d \n"), h, erc);
      rc = MPI_ELOCK;
    }
  }
  int idx = MpiIIndexOf(mpiLoc.evts, e);
  if (idx >= 0 && idx < MPI_EVT_HANDLES) std::atomic_ref<int>(mpiLoc.evtHdl[idx]).store(0);
  e->prev = 0;
  e->next = a->evtFree;
  if (MPI_EVT_REC *head = EvtRec(a->evtFree)) head->prev = offset;
  a->evtFree = offset;
  if (MpiIUnlock(&a->evt) != MPI_OK) rc = MPI_ELOCK;
  MPI_TRC(cU("MpiEvtClose %d %d -> %s\n"), e->index, e->key, MpiGetErrInfo(rc));
  return rc;
}

void MpiIEvtCloseAll(int *rc) {
  for (int &h : mpiLoc.evtHdl) {
    if (h == 0) continue;
    int erc = EvtClose(h);
    if (erc != EVT_OK) {
      MPI_ERR(cU("EvtClose failed %d\n"), erc);
      *rc = MPI_ERROR;
    }
    h = 0;
  }
}

int MpiIWakeupReader(MPI_PIPE_REC *pipe, int *woken) {
  if (woken) *woken = 0;
  int rc = MPI_OK;
  if (pipe->selSet) {
    auto *s = MpiIRec<MPI_SEL_REC>(mpiLoc.sels, pipe->selSet);
    if (!s || s->eye != MPI_EYE_SEL) {
      MPI_ERR(cU("invalid eyecatcher (SelAdm) %lx\n"),
              s ? static_cast<unsigned long>(s->eye) : 0UL);
      return MPI_ERROR;
    }
    if (std::atomic_ref<int32_t>(s->waiting).exchange(0) == 1) {
      if (woken) *woken = 2;
      rc = MpiIEvtSet(s->event);
    }
  }
  // A reader that waits on the pipe itself is woken also when the pipe is
  // in a select set: it would otherwise sleep through every flush.
  if (pipe->rdWait == 1) {
    pipe->rdWait = 0;
    if (woken && *woken == 0) *woken = 1;
    // Nothing can sleep on a pipe without event flags.
    if (pipe->rdEvt == 0 && (MpiIFlags(pipe) & MPI_PF_NOEVT)) return rc;
    int erc = MpiIEvtSet(pipe->rdEvt);
    if (rc == MPI_OK) rc = erc;
  }
  return rc;
}
