// Buffered handles in NI select sets: a buffered handle can be ready with
// its socket silent (a whole message waits in its packet slot), needs
// socket events nobody asked for (a handshake reads, queued output writes),
// and its socket events are processed here (reading, writing, finishing a
// connect) rather than handed to the user. Per handle the extension keeps
// the NI events asked for, the socket events registered and the NI events
// the handle reports by itself; a handle that reports something stands in
// its set's ready list.
#include <atomic>
#include <mutex>

#include "krn/ni/niint.h"
#include "krn/ni/nisel.h"

namespace {

// A buffered handle belongs to at most one set.
int SameSet(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet, const ZOR_UC *fn) {
  if (x->mpSelSet == nullptr || x->mpSelSet == pSet) return 0;
  NI_ERR_SET(NIEINVAL, cU("%s:  invalid set (%p<>%p)"), fn, static_cast<void *>(pSet),
             static_cast<void *>(x->mpSelSet));
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid set (%p<>%p) for hdl %d\n"), fn,
             static_cast<void *>(pSet), static_cast<void *>(x->mpSelSet), pHdl->mHdl);
  return NIEINVAL;
}

// The socket events the handle needs and the NI events it reports now.
void Derive(const NITAB *pHdl, const NI_XHDL *x, unsigned char *pSockMode, unsigned char *pStat) {
  const bool connWait = pHdl->mType == NI_CONN_WAIT;
  unsigned char sock = 0, stat = 0;
  if (x->mStatus == NI_BUFSTAT_ERR) {
    // The stored error reaches the user on the next read or write.
    stat = NI_WRITE;
    if (!connWait || (x->mSelMode & NI_READ)) stat |= NI_READ;
  } else {
    if (x->mpInPacket != nullptr)
      stat = x->mAccepted ? NI_CONNECT : NI_READ;
    else if (x->mpInFragment != nullptr || x->mHandshake != 0 ||
             (x->mSelMode & (NI_READ | NI_CONNECT)))
      sock |= SISEL::READ;
    if (x->mpNextReady != nullptr || connWait ||
        (x->mHandshake == 0 && (x->mpOutQueue != nullptr || (x->mSelMode & NI_WRITE))))
      sock |= SISEL::WRITE;
    if (x->mWriteSeen && x->mpOutQueue == nullptr && x->mHandshake == 0 && !connWait)
      stat |= NI_WRITE;
  }
  *pSockMode = sock;
  *pStat = stat & x->mSelMode;
}

ZOR_UC Bit(unsigned char v, unsigned char bit, ZOR_UC letter) { return (v & bit) ? letter : '-'; }

// A handle names its set only while it stands in the set's chain of
// buffered members, so that the set can reach it to the end.
void Join(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet) {
  NI_XHDL **head = pSet->bufMembers();
  x->mpSelSet = pSet;
  x->mSelHdl = pHdl->mHdl;
  x->mSelOpening = NiIOpeningOf(pHdl);
  x->mpSelPrev = nullptr;
  x->mpSelNext = *head;
  if (*head != nullptr) (*head)->mpSelPrev = x;
  *head = x;
}

// Out of the set's chain (the set's part of the extension).
void Unchain(NISEL_IMPL *set, NI_XHDL *x) {
  if (x->mpSelPrev != nullptr)
    x->mpSelPrev->mpSelNext = x->mpSelNext;
  else
    *set->bufMembers() = x->mpSelNext;
  if (x->mpSelNext != nullptr) x->mpSelNext->mpSelPrev = x->mpSelPrev;
  x->mpSelPrev = x->mpSelNext = nullptr;
}

void Part(NI_XHDL *x) {
  NISEL_IMPL *set = x->mpSelSet;
  if (set == nullptr) return;
  Unchain(set, x);
  x->mpSelSet = nullptr;
}

// Bits of NI_XHDL::mSelGone.
constexpr unsigned char kHdlGone = 1;
constexpr unsigned char kSetGone = 2;
unsigned char LetGo(NI_XHDL *x, unsigned char who) {
  return std::atomic_ref<unsigned char>(x->mSelGone).fetch_or(who, std::memory_order_acq_rel);
}

bool SetLetGo(NI_XHDL *x) {
  return (std::atomic_ref<unsigned char>(x->mSelGone).load(std::memory_order_acquire) & kSetGone) !=
         0;
}

// A member whose handle was closed leaves the set without its handle: out
// of the ready list at once (its place goes at the next select, as a plain
// member's does), its extension once the handle has let go of it too. The
// handle's part of the extension (mpSelSet among it) is not touched: a
// call that still holds the closed handle may read it.
void ClosedMemberLeaves(NISEL_IMPL *pSet, NI_XHDL *x) {
  pSet->leaveReadyList(x->mSelHdl, x->mSelOpening);
  Unchain(pSet, x);
  if (LetGo(x, kSetGone) & kHdlGone) NiBufIFreeExt(x);
}

// A member the caller holds leaves pSet: 0, or the failure of a member that
// stays (with force 1 it forgets the set all the same: the set goes away).
int RemoveHeld(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet);

int MemberLeaves(NITAB *p, NI_XHDL *x, NISEL_IMPL *pSet, unsigned char force) {
  int rc = RemoveHeld(p, x, pSet);
  if (x->mpSelSet != pSet) return 0;
  if (!force) return rc;
  Part(x);
  x->mSelMode = 0;
  x->mSelStat = 0;
  return 0;
}

}  // namespace

bool NiBufISelHdlGone(NI_XHDL *x) {
  return x->mpSelSet != nullptr && (LetGo(x, kHdlGone) & kSetGone) == 0;
}

void NiBufISelSweep(NISEL_IMPL *pSet) {
  for (NI_XHDL *x = *pSet->bufMembers(); x != nullptr;) {
    NI_XHDL *next = x->mpSelNext;
    if (!NiIHdlAlive(x->mSelHdl, x->mSelOpening)) ClosedMemberLeaves(pSet, x);
    x = next;
  }
}

namespace {
// The set learns the handle's new socket mode and status (under its guard,
// outside its wait), the old ones being those it has.
int Apply(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *set, unsigned char oldSock, unsigned char oldStat,
          const void *pData, unsigned char force, unsigned char removing) {
  static const ZOR_UC *fn = cU("NiBufISelUpdate");
  if (!removing && (x->mSockMode != oldSock || force)) {
    NI_HDL_TRC(pHdl, 3, 2, cU("%s: new MODE %c%c (%c%c) for hdl %d in set%s\n"), fn,
               Bit(x->mSockMode, SISEL::READ, 'r'), Bit(x->mSockMode, SISEL::WRITE, 'w'),
               Bit(oldSock, SISEL::READ, 'r'), Bit(oldSock, SISEL::WRITE, 'w'), pHdl->mHdl,
               set->name());
    unsigned char mode = x->mSockMode;
    if (mode & SISEL::READ) mode |= SISEL::READ_PRI;
    int sirc = set->spec()->set(&pHdl->con.mSocket, mode, pData, 1);
    if (sirc != SI_OK) {
      set->setError(sirc, fn, pHdl->mHdl);
      return NIEINTERN;
    }
  }
  const bool enter = x->mSelStat != 0 && (oldStat == 0 || force) && !removing;
  const bool leave = oldStat != 0 && (x->mSelStat == 0 || removing);
  if (!enter && !leave) return 0;
  if (!removing)
    NI_HDL_TRC(pHdl, 3, 2, cU("%s: new STAT %c%c%c (%c%c%c) for hdl %d in set%s\n"), fn,
               Bit(x->mSelStat, NI_READ, 'r'), Bit(x->mSelStat, NI_WRITE, 'w'),
               Bit(x->mSelStat, NI_CONNECT, 'c'), Bit(oldStat, NI_READ, 'r'),
               Bit(oldStat, NI_WRITE, 'w'), Bit(oldStat, NI_CONNECT, 'c'), pHdl->mHdl, set->name());
  unsigned pos = 0;
  int sirc = set->spec()->getSocketPos(&pHdl->con.mSocket, &pos);
  if (sirc != SI_OK) {
    NI_ERR_SET(NIEINTERN, cU("%s: getSocketPos failed for hdl %d (rc=%d)"), fn, pHdl->mHdl, sirc);
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: getSocketPos failed (sirc=%d;hdl %d)\n"), fn, sirc,
               pHdl->mHdl);
    return NIEINTERN;
  }
  if (enter)
    set->listInsert(set->readyList(), static_cast<int16_t>(pos));
  else
    set->listRemove(set->readyList(), static_cast<int16_t>(pos));
  return 0;
}
}  // namespace

int NiBufISelUpdate(NITAB *pHdl, NI_XHDL *x, const void *pData, unsigned char force,
                    unsigned char removing) {
  // The set is named and changed only in the handle's turn, so it stays
  // while this call runs.
  NISEL_IMPL *set = x->mpSelSet;
  if (set == nullptr) {
    Derive(pHdl, x, &x->mSockMode, &x->mSelStat);
    return 0;
  }
  // Another thread may be the set's user: the set's registration of this
  // handle changes in the set's guard only.
  const std::lock_guard<std::recursive_mutex> guard(set->guard());
  unsigned char oldSock = x->mSockMode, oldStat = x->mSelStat;
  if (x->mSelChanged) {
    oldSock = x->mSelOldSock;
    oldStat = x->mSelOldStat;
    x->mSelChanged = 0;
  }
  Derive(pHdl, x, &x->mSockMode, &x->mSelStat);
  // Closed, and let go by the set: the set holds nothing of it any more.
  if (SetLetGo(x)) return 0;
  if (set->waiting()) {
    // The wait reads the registrations without the guard: the set applies
    // the change when the wait ends, before it looks at any event.
    x->mSelChanged = 1;
    x->mSelOldSock = oldSock;
    x->mSelOldStat = oldStat;
    set->noteChanged();
    return 0;
  }
  return Apply(pHdl, x, set, oldSock, oldStat, pData, force, removing);
}

void NiBufISelApplyChanged(NISEL_IMPL *pSet) {
  for (NI_XHDL *x = *pSet->bufMembers(); x != nullptr; x = x->mpSelNext) {
    if (!x->mSelChanged) continue;
    x->mSelChanged = 0;
    // A member closed meanwhile leaves at the next sweep.
    const NiIHdlRef p = NiIHoldOf(x->mSelHdl, x->mSelOpening);
    if (!p || p->mXHdl != x) continue;
    Apply(p, x, pSet, x->mSelOldSock, x->mSelOldStat, nullptr, 0, 0);
  }
}

int NiBufISelSet(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet, unsigned char mode, const void *pData,
                 unsigned char replace) {
  static const ZOR_UC *fn = cU("NiBufISelSet");
  if (x->mpSelSet != nullptr) {
    if (SameSet(pHdl, x, pSet, fn) != 0) return NIEINVAL;
    x->mSelMode = replace ? mode : static_cast<unsigned char>(x->mSelMode | mode);
    return NiBufISelUpdate(pHdl, x, pData, 0, 0);
  }
  NI_HDL_TRC(pHdl, 3, 2, cU("%s: add hdl %d to set%s\n"), fn, pHdl->mHdl, pSet->name());
  Join(pHdl, x, pSet);
  x->mSelMode = mode;
  // The socket enters the socket-level set even with no event, and a
  // handle that is ready already enters the ready list.
  int rc = NiBufISelUpdate(pHdl, x, pData, 1, 0);
  if (rc != 0) {
    // A refused set leaves the handle outside every set.
    if (pSet->spec()->isMember(&pHdl->con.mSocket)) pSet->spec()->remove(&pHdl->con.mSocket, 0);
    Part(x);
    x->mSelMode = 0;
    Derive(pHdl, x, &x->mSockMode, &x->mSelStat);
  }
  return rc;
}

int NiBufISelClear(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet, unsigned char mode) {
  if (SameSet(pHdl, x, pSet, cU("NiBufISelClear")) != 0) return NIEINVAL;
  x->mSelMode &= static_cast<unsigned char>(~mode);
  return NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
}

int NiBufISelRemove(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet, unsigned char /*optimize*/) {
  return RemoveHeld(pHdl, x, pSet);
}

namespace {
// NiBufISelRemove in the handle's turn.
int RemoveHeld(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet) {
  static const ZOR_UC *fn = cU("NiBufISelRemove");
  if (SameSet(pHdl, x, pSet, fn) != 0) return NIEINVAL;
  NI_HDL_TRC(pHdl, 3, 2, cU("%s: remove hdl %d from set%s\n"), fn, pHdl->mHdl, pSet->name());
  x->mSelMode = 0;
  int rc = NiBufISelUpdate(pHdl, x, nullptr, 0, 1);
  if (rc == 0) Part(x);
  return rc;
}
}  // namespace

int NiBufISelRemoveAll(NISEL_IMPL *pSet, unsigned char force) {
  // Members leave in the order of the set's places; the chain then lets
  // none stay that no place names, closed ones among them. A member's turn
  // is waited for outside the set's guard (a member in its turn takes the
  // guard), and what was read under the guard is read again after.
  std::recursive_mutex &mu = pSet->guard();
  for (uint32_t pos = 0;; ++pos) {
    NI_HDL hdl = -1;
    uint32_t opening = 0;
    {
      const std::lock_guard<std::recursive_mutex> guard(mu);
      const NISEL_IMPL::ENTRY *places = pSet->entries();
      if (places == nullptr || pos >= pSet->maxEntries()) break;
      hdl = places[pos].hdl;
      opening = places[pos].opening;
    }
    if (hdl < 0) continue;
    const NiIHdlRef p = NiIHoldOf(hdl, opening);
    NI_XHDL *x = p ? p->mXHdl : nullptr;
    if (x == nullptr) continue;
    // (A handle closed meanwhile leaves as it did without its turn.)
    const NiBufITurn turn(p, -1);
    const std::lock_guard<std::recursive_mutex> guard(mu);
    if (x->mpSelSet != pSet) continue;
    const int rc = MemberLeaves(p, x, pSet, force);
    if (rc != 0) return rc;
  }
  for (;;) {
    NI_XHDL *x = nullptr;
    NiIHdlRef p;
    {
      const std::lock_guard<std::recursive_mutex> guard(mu);
      x = *pSet->bufMembers();
      if (x == nullptr) break;
      p = NiIHoldOf(x->mSelHdl, x->mSelOpening);
      if (!p || p->mXHdl != x) {
        ClosedMemberLeaves(pSet, x);
        continue;
      }
    }
    // Only this thread lets go of the set's members, so x stays.
    const NiBufITurn turn(p, -1);
    const std::lock_guard<std::recursive_mutex> guard(mu);
    if (x->mpSelSet != pSet) continue;
    const int rc = MemberLeaves(p, x, pSet, force);
    if (rc != 0) return rc;
  }
  return 0;
}

int NiBufISelIsMember(NITAB * /*pHdl*/, NI_XHDL *x, NISEL_IMPL *pSet) {
  return x->mpSelSet == pSet ? 1 : 0;
}

int NiBufISelGetStat(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet, unsigned char *pStat) {
  if (SameSet(pHdl, x, pSet, cU("NiBufISelGetStat")) != 0) return NIEINVAL;
  *pStat = x->mSelStat;
  return 0;
}

int NiBufISelGetMode(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet, unsigned char *pMode) {
  if (SameSet(pHdl, x, pSet, cU("NiBufISelGetMode")) != 0) return NIEINVAL;
  *pMode = x->mSelMode;
  return 0;
}

void NiBufISelProcess(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL * /*pSet*/, unsigned /*pos*/,
                      unsigned char read, unsigned char write) {
  static const ZOR_UC *fn = cU("NiBufISelProcess");
  NI_HDL_TRC(pHdl, 3, 3, cU("%s: hdl %d process %c%c\n"), fn, pHdl->mHdl, read ? 'r' : '-',
             write ? 'w' : '-');
  // A call of the handle's inside its extension meets the events itself.
  const NiBufITurn turn(pHdl, 0);
  if (!turn.Held()) return;
  // A passed handle's socket is the receiver's: what arrives is its own.
  if (NiISockGone(pHdl)) return;
  // Errors stay in the handle: its user meets them on the next call, and
  // the ERR status makes it ready for that call.
  if (write) {
    if (pHdl->mType == NI_CONN_WAIT) {
      int rc = NiICheckPendConnection(pHdl, 0, 1);
      if (rc == NIETIMEOUT) {
        NI_TRC_WARN(pHdl->mTraceFile,
                    cU("%s: hdl %d connection still in progress after write event\n"), fn,
                    pHdl->mHdl);
        NiBufISelUpdate(pHdl, x);
        return;
      }
      if (rc != 0) {
        NiBufISetError(pHdl, x, rc == NIESERV_USED ? NIECONN_REFUSED : rc);
        return;
      }
    }
    if (x->mpOutQueue != nullptr) {
      int rc = NiBufIEmptyOutQueue(pHdl, x, 0);
      if (rc != 0 && rc != NIETIMEOUT) {
        NiBufISetError(pHdl, x, rc);
        return;
      }
    }
    x->mWriteSeen = 1;
  }
  if (read) {
    int rc = NiBufIIn(pHdl, x, 0);
    if (rc == NIEPING) {
      if (x->mpInPacket == nullptr) x->mpInPacket = &NIPING_BUFFER;
    } else if (rc != 0 && rc != NIEACCEPT && rc != NIETIMEOUT) {
      NiBufISetError(pHdl, x, rc);
      return;
    }
  }
  NiBufISelUpdate(pHdl, x);
}

void NiBufISelError(NITAB *pHdl, NI_XHDL *x, NISEL_IMPL *pSet) {
  NiBufISelProcess(pHdl, x, pSet, 0, 1, 1);
}

void NiBufISelLeave(NITAB *pHdl, NI_XHDL *x) {
  NISEL_IMPL *set = x->mpSelSet;
  if (set == nullptr) return;
  const std::lock_guard<std::recursive_mutex> guard(set->guard());
  SISEL_SPEC *spec = set->spec();
  const unsigned char want = x->mSelMode & (NI_READ | NI_WRITE);
  unsigned char mode = want;
  if (mode & SISEL::READ) mode |= SISEL::READ_PRI;
  if (SetLetGo(x)) {
    // Closed, and let go by the set already: nothing of it stands there,
    // nor in the set's chain.
    x->mpSelSet = nullptr;
    x->mSelStat = 0;
    return;
  }
  if (set->waiting()) {
    // The set applies it after its wait (the wait reads the registrations
    // unguarded), out of the ready list too.
    set->deferPlainMode(pHdl->con.mSocket.socketNo, mode);
  } else {
    // A handle left in the ready list would make every select return at
    // once with nothing for the walk to report.
    unsigned pos = 0;
    if (x->mSelStat != 0 && spec->getSocketPos(&pHdl->con.mSocket, &pos) == SI_OK)
      set->listRemove(set->readyList(), static_cast<int16_t>(pos));
    if (want != x->mSockMode) spec->set(&pHdl->con.mSocket, mode, nullptr, 1);
  }
  Part(x);
  x->mSelStat = 0;
}

void NiBufISelDump(NITAB * /*pHdl*/, NI_XHDL * /*x*/, FILE *file) { fputsUc(cU(" buf"), file); }
