// Memory pipes: select sets — one reader waits for several pipes.
//
// A set's member list lives in the memory of the process that created the
// set (its process id is kept in the record): every operation that follows
// the list checks the set handle and that process id first, so a stale or
// foreign handle never reaches another process's pointers.
//
// The set mutex guards only the record's identity, and a deletion closes
// it; the member list, which only threads of the builder follow, is kept by
// a lock of the process: every call that reads or changes a set's members
// or ends its life holds it (a select holds it except while it sleeps on
// the set's event). A set deleted while selects wait on it is marked dead
// and its event set; the last select that leaves gives up its record,
// mutex and event, so no select is left on a closed event or a reused
// record.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "ipc/mpiint.h"

namespace {

std::mutex sel_lock;
// Selects inside a set, by set index (under sel_lock): its record stays
// the set's, dead or alive, until the count is back at 0.
std::unordered_map<int32_t, int> sel_inside;

MPI_SEL_REC *SelAt(int index) { return static_cast<MPI_SEL_REC *>(MpiIRecAt(mpiLoc.sels, index)); }

// The select table's free-list mutex reports its failures in lines of its
// own, unlike the pipes' mutexes.
int LockSelTable() {
  MTX_REC *m = &MpiIAdm()->sel;
  int rc = MtxLock(m, -1);
  if (rc == MTX_OK) return MPI_OK;
  MPI_ERR(cU("MtxLock %p failed %d\n"), static_cast<void *>(m), rc);
  return MPI_ELOCK;
}
int UnlockSelTable() {
  MTX_REC *m = &MpiIAdm()->sel;
  int rc = MtxUnlock(m);
  if (rc == MTX_OK) return MPI_OK;
  MPI_ERR(cU("MtxUnlock %p failed %d\n"), static_cast<void *>(m), rc);
  return MPI_ELOCK;
}

// Index, identity under the set mutex, and builder: MPI_OK with *set; else
// MPI_EINVARG, MPI_ESTALE, MPI_ELOCK, MPI_ERROR.
int EnterSet(MPI_HDL h, MPI_SEL_REC **set) {
  *set = nullptr;
  int rc = MpiICheckIndex(h, mpiLoc.sels);
  if (rc != MPI_OK) return rc;
  MPI_SEL_REC *s = SelAt(h.index);
  // A deleted set's mutex is closed: its handle is answered without it.
  if (s->eye != MPI_EYE_SEL) return MpiICompare(h, s->eye, s->serial, MPI_EYE_SEL);
  if (MpiILock(&s->mtx) != MPI_OK) return MPI_ELOCK;
  rc = MpiICompare(h, s->eye, s->serial, MPI_EYE_SEL);
  if (rc == MPI_OK && s->builder != static_cast<int32_t>(getpid())) {
    MPI_ERR(cU("select set %lx belongs to process %d\n"), static_cast<unsigned long>(h.index),
            s->builder);
    rc = MPI_EINVARG;
  }
  if (MpiIUnlock(&s->mtx) != MPI_OK && rc == MPI_OK) rc = MPI_ELOCK;
  if (rc == MPI_OK) *set = s;
  return rc;
}

bool SameHdl(const MPI_HDL &a, const MPI_HDL &b) {
  return a.eye == b.eye && a.serial == b.serial && a.mode == b.mode && a.index == b.index;
}

MPI_SEL_ELEM *Find(MPI_SEL_REC *s, MPI_HDL pipe) {
  for (MPI_SEL_ELEM *e = s->members; e; e = e->next)
    if (SameHdl(e->pipe, pipe)) return e;
  return nullptr;
}

void Unlink(MPI_SEL_REC *s, MPI_SEL_ELEM *e) {
  if (e->prev)
    e->prev->next = e->next;
  else
    s->members = e->next;
  if (e->next) e->next->prev = e->prev;
  if (s->cursor == e) s->cursor = nullptr;
  std::free(e);
}

// The pipe's binding after a change of its bits in set s (pipe mutex taken
// here): `bits` are all the bits the pipe keeps in s. A pipe wakes one set
// only, the one it was last added to; a clear in a set it has since moved
// away from leaves that binding alone, or the set it is in would never be
// woken again. *ops receives the operation's number.
int BindPipe(MPI_SEL_REC *s, MPI_HDL pipe, bool set, uint32_t bits, int32_t *ops = nullptr) {
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(pipe, &p);
  if (rc != MPI_OK) return rc;
  const int32_t here = MpiIOffOf(s);
  if (set || p->selSet == here) {
    p->selMask = static_cast<int32_t>(bits);
    p->selSet = bits ? here : 0;
  }
  if (ops) *ops = MpiIOpNumber(p);
  return MpiIPipeLeave(p, MPI_OK);
}

}  // namespace

int MpiISelElemSetClear(MPI_SEL_REC *s, MPI_SEL_ELEM *member, int set_or_clear, MPI_HDL pipe,
                        int events, void *user) {
  uint32_t bits = static_cast<uint32_t>(events);
  const uint32_t had = member ? member->events : 0;
  MPI_SEL_ELEM *fresh = nullptr;
  if (!set_or_clear) {
    if (!member) {
      MPI_ERR(cU("MpiSelSet/Clear() MPI %lx not in select set %lx\n"),
              static_cast<unsigned long>(pipe.index), static_cast<unsigned long>(s->index));
      return MPI_EINVARG;
    }
    member->events &= ~static_cast<uint32_t>(events);
    bits = member->events;
    if (bits == 0) Unlink(s, member);
  } else if (member) {
    member->events |= static_cast<uint32_t>(events);
    bits = member->events;
  } else {
    fresh = static_cast<MPI_SEL_ELEM *>(std::calloc(1, sizeof(MPI_SEL_ELEM)));
    if (!fresh) {
      MPI_ERR(cU("MpiSelSet/Clear() malloc(%lu) failed\n"),
              static_cast<unsigned long>(sizeof(MPI_SEL_ELEM)));
      return MPI_ENOMEM;
    }
    fresh->pipe = pipe;
    fresh->events = bits;
    fresh->user = user;
    fresh->result = MPI_EAGAIN;
  }
  int32_t ops = 0;
  int rc = BindPipe(s, pipe, set_or_clear != 0, bits, &ops);
  // A set that the pipe refused (a stale or foreign handle) leaves the
  // members as they were: a new member is not linked, an old one keeps its
  // bits. A clear of a pipe that is gone still removes its member.
  if (set_or_clear && rc != MPI_OK) {
    if (member) member->events = had;
    std::free(fresh);
  } else if (fresh) {
    fresh->next = s->members;
    if (s->members) s->members->prev = fresh;
    s->members = fresh;
  } else if (member && set_or_clear && user) {
    member->user = user;
  }
  MPI_TRC(cU("MPI<%lx>%lx#%d Sel%s %lx %x %p -> %s\n"), static_cast<unsigned long>(pipe.serial),
          static_cast<unsigned long>(pipe.index), ops, set_or_clear ? cU("Set") : cU("Clear"),
          static_cast<unsigned long>(s->index), static_cast<unsigned>(events), user,
          MpiGetErrInfo(rc));
  return rc;
}

int MpiISelSetClear(MPI_HDL set, MPI_HDL pipe, int set_or_clear, int events, void *user) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  int rc = MpiICheckIndex(pipe, mpiLoc.pipes);
  if (rc != MPI_OK) return rc;
  std::lock_guard<std::mutex> hold(sel_lock);
  MPI_SEL_REC *s;
  if ((rc = EnterSet(set, &s)) != MPI_OK) return rc;
  return MpiISelElemSetClear(s, Find(s, pipe), set_or_clear, pipe, events, user);
}

int MpiSelSet(MPI_HDL set, MPI_HDL pipe, int events, void *user) {
  return MpiISelSetClear(set, pipe, 1, events & 0xFF, user);
}
int MpiSelClear(MPI_HDL set, MPI_HDL pipe, int events) {
  return MpiISelSetClear(set, pipe, 0, events & 0xFF, nullptr);
}

int MpiSelCreateSet(MPI_HDL *set) {
  *set = MPI_HDL{};
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  if (LockSelTable() != MPI_OK) return MPI_ELOCK;
  bool damaged = false;
  auto *s = static_cast<MPI_SEL_REC *>(MpiIFtAlloc(mpiLoc.sels, &damaged));
  if (UnlockSelTable() != MPI_OK) return MPI_ELOCK;
  if (!s) {
    if (!damaged) MPI_ERR(cU("FtAlloc(ftSelAdm) failed.\n"));
    return damaged ? MPI_EINTERNAL : MPI_ENOMEM;
  }
  MPI_ADM *a = MpiIAdm();
  int rc = MpiILock(&a->glob);
  int32_t serial = rc == MPI_OK ? MpiINextSerial() : 0;
  if (rc == MPI_OK) rc = MpiIUnlock(&a->glob);
  int index = MpiIIndexOf(mpiLoc.sels, s);
  if (rc == MPI_OK) {
    s->serial = serial;
    s->event = 0;
    s->reserved = 0;
    s->waiting = 0;
    s->members = s->cursor = nullptr;
    s->index = index;
    s->builder = static_cast<int32_t>(getpid());
    MtxClose(&s->mtx, 1);
    ZOR_UC name[16];
    snprintf_sUc(name, sizeof name / sizeof name[0], cU("MPIS%d"), index);
    int mrc = MtxOpen(&s->mtx, name);
    if (mrc != MTX_OK) {
      MPI_ERR(cU("MtxOpen(%p) failed: %d \n"), static_cast<void *>(&s->mtx), mrc);
      rc = MPI_ELOCK;
    } else {
      MtxSetAttr(&s->mtx, 0);
    }
  }
  if (rc == MPI_OK) {
    int erc = MpiIEvtOpen(&s->event);
    if (erc != MPI_OK) {
      MPI_ERR(cU("MpiIEvtOpen(0) failed: %d \n"), erc);
      rc = erc == MPI_EINTERNAL ? erc : MPI_EEVT;
    }
  }
  if (rc == MPI_OK) {
    s->eye = MPI_EYE_SEL;
    *set = MPI_HDL{MPI_EYE_SEL, serial, 0, index};
  } else {
    s->eye = 0;
    if (LockSelTable() == MPI_OK) {
      MpiIFtRelease(mpiLoc.sels, s, false);
      UnlockSelTable();
    }
  }
  MPI_TRC(cU("MpiSelCreateSet( ) %lx -> %s\n"), static_cast<unsigned long>(index),
          MpiGetErrInfo(rc));
  return rc;
}

namespace {

// Each member is cleared with all bits as a single clear is, progress line
// included; the result is the OR of the members' results.
int ClearMembers(MPI_SEL_REC *s, bool deleting) {
  int rc = MPI_OK;
  while (MPI_SEL_ELEM *e = s->members) {
    int prc = MpiISelElemSetClear(s, e, 0, e->pipe, ~0, nullptr);
    // A deleted pipe has no binding left to clear: for a deletion its stale
    // handle is no failure, or a set with such a member could never be
    // deleted. A set-wide clear reports it, as a single clear does.
    if (!(deleting && prc == MPI_ESTALE)) rc |= prc;
  }
  return rc;
}

}  // namespace

int MpiSelClearSet(MPI_HDL set) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  std::lock_guard<std::mutex> hold(sel_lock);
  MPI_SEL_REC *s;
  int rc = EnterSet(set, &s);
  if (rc != MPI_OK) return rc;
  rc = ClearMembers(s, false);
  MPI_TRC(cU("MpiSelClearSet( %lx ) -> %s\n"), static_cast<unsigned long>(set.index),
          MpiGetErrInfo(rc));
  return rc;
}

namespace {

// Gives up a dead set's mutex, event and record (under sel_lock, with no
// select inside). rc is the deletion's result so far.
int ReleaseSet(MPI_SEL_REC *s, int rc) {
  int mrc = MtxClose(&s->mtx, 1);
  if (mrc != MTX_OK) {
    MPI_ERR(cU("MtxClose(%p) failed: %d \n"), static_cast<void *>(&s->mtx), mrc);
    rc = MPI_ELOCK;
  }
  int erc = MpiIEvtClose(s->event);
  if (erc != MPI_OK) {
    MPI_ERR(cU("MpiIEvtClose() failed: %d \n"), erc);
    rc = MPI_ELOCK;
  }
  s->event = 0;
  if (LockSelTable() == MPI_OK) {
    MpiIFtRelease(mpiLoc.sels, s, false);
    UnlockSelTable();
  }
  return rc;
}

}  // namespace

int MpiSelDeleteSet(MPI_HDL set) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  std::lock_guard<std::mutex> hold(sel_lock);
  MPI_SEL_REC *s;
  int rc = EnterSet(set, &s);
  if (rc != MPI_OK) return rc;
  // The set is marked gone under its mutex before a member is cleared: a
  // deletion refused at that lock leaves the set and its members as they
  // were. The members are this process's, under sel_lock.
  if (MpiILock(&s->mtx) != MPI_OK) return MPI_ELOCK;
  s->serial = 0;
  s->eye = 0;
  const bool unlocked = MpiIUnlock(&s->mtx) == MPI_OK;
  rc = ClearMembers(s, true);
  s->members = s->cursor = nullptr;
  if (sel_inside.count(set.index) != 0) {
    // The selects inside wake, find the set gone and answer MPI_ESTALE;
    // the last one out gives the record up.
    int erc = MpiIEvtSet(s->event);
    if (!unlocked) return MPI_ELOCK;
    if (rc != MPI_OK) return rc;
    rc = erc;
  } else {
    if (!unlocked) return MPI_ELOCK;
    if (rc != MPI_OK) return rc;
    rc = ReleaseSet(s, rc);
  }
  MPI_TRC(cU("MpiSelDeleteSet( %lx ) -> %s\n"), static_cast<unsigned long>(set.index),
          MpiGetErrInfo(rc));
  return rc;
}

namespace {

// One round of looks at every member; true when one reports.
bool Poll(MPI_SEL_REC *s) {
  s->cursor = nullptr;
  for (MPI_SEL_ELEM *e = s->members; e; e = e->next) {
    int r = MpiIPollMember(s, e->pipe, e->events);
    if (r != MPI_EAGAIN) {
      e->result = r;
      if (!s->cursor) s->cursor = e;
    }
  }
  return s->cursor != nullptr;
}

}  // namespace

int MpiSelSelect(MPI_HDL set, int timeout) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  std::unique_lock<std::mutex> hold(sel_lock);
  MPI_SEL_REC *s;
  int rc = EnterSet(set, &s);
  if (rc != MPI_OK) return rc;
  try {
    ++sel_inside[set.index];
  } catch (const std::bad_alloc &) {
    return MPI_ENOMEM;
  }
  for (;;) {
    if (Poll(s)) {
      rc = MPI_OK;
      break;
    }
    MPI_TRC(cU("MpiSelect: %d %s\n"), 0,
            timeout ? cU("waiting for events") : cU("polling for events"));
    if (timeout == MPI_NO_WAIT) {
      rc = MPI_EAGAIN;
      break;
    }
    const int32_t event = s->event;
    hold.unlock();
    int wrc = MpiIEvtWait(event, timeout);
    hold.lock();
    // Deleted by another thread meanwhile: the members are gone.
    if (s->eye != MPI_EYE_SEL || s->serial != set.serial) {
      rc = MPI_ESTALE;
      break;
    }
    if (wrc != MPI_OK && wrc != MPI_EAGAIN) {
      rc = wrc;
      break;
    }
  }
  const auto inside = sel_inside.find(set.index);
  if (--inside->second == 0) {
    sel_inside.erase(inside);
    if (s->eye != MPI_EYE_SEL) ReleaseSet(s, MPI_OK);
  } else if (rc == MPI_ESTALE) {
    MpiIEvtSet(s->event);  // the next select inside is woken in turn
  }
  MPI_TRC(cU("MpiSelSelect( %lx %ld ) -> %s\n"), static_cast<unsigned long>(set.index),
          static_cast<long>(timeout), MpiGetErrInfo(rc));
  return rc;
}

int MpiSelNext(MPI_HDL set, int *result, int *second, void **user) {
  *second = MPI_EAGAIN;
  MpiIUse use;
  if (!use) return MPI_ERROR;
  std::lock_guard<std::mutex> hold(sel_lock);
  MPI_SEL_REC *s;
  int rc = EnterSet(set, &s);
  if (rc != MPI_OK) return rc;
  MPI_SEL_ELEM *e = s->cursor;
  if (!e) return MPI_EAGAIN;
  *result = e->result;
  *user = e->user;
  e->result = MPI_EAGAIN;
  MPI_SEL_ELEM *n = e->next;
  while (n && n->result == MPI_EAGAIN) n = n->next;
  s->cursor = n;
  return MPI_OK;
}
