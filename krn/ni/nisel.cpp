// NI select sets over the socket interface's sets (krn/ni/nisel.h).
#include "krn/ni/nisel.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <new>
#include <optional>

#include "krn/ni/niint.h"

namespace {
// A handle's select flags, which the selects of every set that holds the
// handle write.
std::atomic_ref<unsigned char> SelMark(NITAB *p) {
  return std::atomic_ref<unsigned char>(p->mSelFlags);
}

using Guard = std::lock_guard<std::recursive_mutex>;

// Names of sets for traces: "%X" of a counter that wraps after 255. Sets
// may be created by several threads at once, so the counter is atomic.
std::atomic<uint8_t> g_nextName{0};

// The most tries of one select; a guard only, since the tries share the
// call's time-out.
constexpr unsigned kMaxTries = 20000;

// Records error information rc with the formatted detail and traces it at
// level 1 (warnings for invalid arguments, errors otherwise). Returns rc.
ZOR_UC_PRINTF(4, 5) int SelFail(int rc, bool warning, int line, const ZOR_UC *fmt, ...) {
  ZOR_UC detail[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintfUc(detail, std::size(detail), fmt, ap);
  va_end(ap);
  NiIErrSet(rc, cU(__FILE__), line, cU("%s"), detail);
  if (warning)
    NI_TRC_WARN(nullptr, cU("%s\n"), detail);
  else
    NI_TRC_ERR(nullptr, cU("%s\n"), detail);
  return rc;
}
#define SEL_ERR(rc, ...) SelFail((rc), false, __LINE__, __VA_ARGS__)
// A refused argument value that is no null pointer: traced as an error,
// as every refusal of the set but those of handles and null arguments.
#define SEL_CHECK_VALUE(fn, cond)                                                          \
  do {                                                                                     \
    if (cond) return SEL_ERR(NIEINVAL, cU("%s: parameter invalid (%s)"), (fn), cU(#cond)); \
  } while (0)

bool IsOpen(const SI_SOCK &s) { return s.socketNo != NI_INVALID_SOCK; }

// How a handle takes part in a set.
enum class Kind { LISTEN, RI_LISTEN, BUFFERED, PLAIN };
Kind KindOf(const NITAB *p) {
  if (p->mType == NI_LISTEN) return Kind::LISTEN;
  if (p->mType == NI_RI_LISTEN) return Kind::RI_LISTEN;
  return p->mXHdl != nullptr ? Kind::BUFFERED : Kind::PLAIN;
}
unsigned char KindMask(Kind k) {
  switch (k) {
    case Kind::LISTEN:
    case Kind::RI_LISTEN: return NI_CONNECT;
    case Kind::BUFFERED: return NI_READ | NI_WRITE | NI_CONNECT;
    case Kind::PLAIN: break;
  }
  return NI_READ | NI_WRITE;
}

// The handle that owns a place, held: its number in the opening that put
// it there, while that handle is open; an empty hold otherwise.
NiIHdlRef OwnerOf(const NISEL_IMPL::ENTRY &e) {
  return e.hdl >= 0 ? NiIHoldOf(e.hdl, e.opening) : NiIHdlRef();
}

// The handle check of the set's operations: the table's own check (a
// hold on the handle for the whole operation, so that a close of another
// thread cannot free what the operation uses), with the failure recorded
// as this module's.
NiIHdlRef SelHdl(NI_HDL hdl, const ZOR_UC *fn, int line) {
  NiIHdlRef p = NiIHoldOf(hdl);
  if (p) return p;
  if (hdl == NI_INVALID_HDL) {
    NiIErrSet(NIEINVAL, cU(__FILE__), line, cU("%s: invalid hdl %d"), fn, hdl);
    NI_TRC(nullptr, 2, cU("%s: invalid hdl %d\n"), fn, hdl);
  } else {
    SelFail(NIEINVAL, true, line, cU("%s: invalid hdl %d"), fn, hdl);
  }
  return p;
}
#define SEL_HDL(hdl, fn) SelHdl((hdl), (fn), __LINE__)

// Whether the socket numbered sockNo is one of the handle's own.
bool OwnsSocket(const NITAB *p, int sockNo) {
  if (p->mType == NI_LISTEN)
    return sockNo == p->lis.mIPSocket.socketNo || sockNo == p->lis.mUDSocket.socketNo;
  if (p->mType == NI_RI_LISTEN) return sockNo == p->lis.mIPSocket.socketNo;
  return sockNo == p->con.mSocket.socketNo;
}

// NI bits of a listen handle as socket bits, and back.
constexpr unsigned char kListenSockBits = SISEL::READ | SISEL::READ_PRI;
unsigned char PlainToSock(unsigned char mode) {
  unsigned char s = 0;
  if (mode & NI_READ) s |= SISEL::READ | SISEL::READ_PRI;
  if (mode & NI_WRITE) s |= SISEL::WRITE;
  return s;
}
unsigned char PlainFromSock(unsigned char s) {
  unsigned char m = s & (NI_READ | NI_WRITE);
  if (s & SISEL::READ_PRI) m |= NI_READ;
  return m;
}
unsigned char ListenFromSock(unsigned char s) { return (s & kListenSockBits) ? NI_CONNECT : 0; }

// The listening sockets of a listen handle (two) or router-interface
// listen handle (one), open or not.
int ListenSockets(NITAB *p, SI_SOCK *out[2]) {
  if (p->mType == NI_RI_LISTEN) {
    out[0] = &p->lis.mIPSocket;
    return 1;
  }
  out[0] = &p->lis.mIPSocket;
  out[1] = &p->lis.mUDSocket;
  return 2;
}

// A socket record that finds a member by descriptor.
SI_SOCK SockOf(int socketNo) { return SI_SOCK{socketNo, 0, 0, 0}; }

}  // namespace

/* --------------------------------------------------------------- creation */

struct NISEL_IMPL::HELD {
  uint32_t pos;
  NiIHdlRef hold;
};

NISEL_IMPL::NISEL_IMPL() = default;

NISEL_IMPL *NISEL_IMPL::createSet(const unsigned char *pImpl) {
  static const ZOR_UC *fn = cU("NiSelICreateSet");
  NISEL_IMPL *s = new (std::nothrow) NISEL_IMPL();
  if (s == nullptr) {
    SEL_ERR(NIEINTERN, cU("%s: addSpecImpl failed (sirc=%d)"), fn, SI_EMEMORY);
    return nullptr;
  }
  int sirc = s->addSpecImpl(pImpl);
  if (sirc != SI_OK) {
    delete s;
    SEL_ERR(NIEINTERN, cU("%s: addSpecImpl failed (sirc=%d)"), fn, sirc);
    return nullptr;
  }
  s->mCbFuncs.mSet = s;
  s->specImpl->regCBFunc(&s->mCbFuncs);
  snprintfUc(s->mName, std::size(s->mName), cU("%X"),
             static_cast<unsigned>(g_nextName.fetch_add(1)));
  NI_TRC(nullptr, 3, cU("%s: new set%s\n"), fn, s->mName);
  return s;
}

NISEL_IMPL::~NISEL_IMPL() {
  if (specImpl != nullptr) {
    {
      const Guard guard(mGuard);
      specImpl->regCBFunc(nullptr);
    }
    // Every buffered member forgets this set before it goes, also one whose
    // position the set no longer knows: a later close would follow the
    // pointer into freed memory. (The walk takes the guard itself, around
    // each member's turn.)
    NiBufISelRemoveAll(this, 1);
    const Guard guard(mGuard);
    specImpl->removeAll();
  }
  delete[] mEntries;
  // The SISEL_IMPL base deletes the socket-level implementation.
}

int NISEL_IMPL::init(unsigned maxSockets) {
  static const ZOR_UC *fn = cU("NiSelIInit");
  int sirc = specImpl->init(maxSockets);
  switch (sirc) {
    case SI_OK: break;
    case SI_EINVAL:
      return SEL_ERR(NIEINVAL, cU("%s: param maxSockets invalid (%d)"), fn,
                     static_cast<int>(maxSockets));
    case SI_EMEMORY: return SEL_ERR(NIEINTERN, cU("%s: memory allocation failed"), fn);
    case SI_EINTERN: return SEL_ERR(NIEINTERN, cU("%s: internal error"), fn);
    default: return SEL_ERR(NIEINTERN, cU("%s: unknown error %d"), fn, sirc);
  }
  if (mEntries == nullptr) return NIEINTERN;  // createMsg recorded why
  NI_TRC(nullptr, 3, cU("%s: size of set%s is %d\n"), fn, mName, static_cast<int>(mMaxEntries));
  return 0;
}

/* ------------------------------------------------------ error mapping */

int NISEL_IMPL::setError(int sirc, const ZOR_UC *function, NI_HDL hdl) {
  if (sirc == SI_EINVAL)
    return SEL_ERR(NIEINVAL, cU("%s: set failed for hdl %d set%s; maxSockets reached (%d)"),
                   function, hdl, mName, static_cast<int>(specImpl->getMaxSockNo()));
  if (sirc == SI_EINTERN)
    return SEL_ERR(NIEINTERN, cU("%s: set failed for hdl %d set%s; internal error"), function, hdl,
                   mName);
  return SEL_ERR(NIEINTERN, cU("%s: set failed for hdl %d set%s; unknown error %d"), function, hdl,
                 mName, sirc);
}

int NISEL_IMPL::clearError(int sirc, const ZOR_UC *function, NI_HDL hdl) {
  if (sirc == SI_EINVAL)
    return SEL_ERR(NIEINVAL, cU("%s: clear failed for hdl %d; handle not member of set"), function,
                   hdl);
  if (sirc == SI_EINTERN)
    return SEL_ERR(NIEINTERN, cU("%s: clear failed for hdl %d; internal error"), function, hdl);
  return SEL_ERR(NIEINTERN, cU("%s: clear failed for hdl %d; unknown error %d"), function, hdl,
                 sirc);
}

int NISEL_IMPL::removeError(int sirc, const ZOR_UC *function, NI_HDL hdl) {
  if (sirc == SI_EINVAL)
    return SEL_ERR(NIEINVAL, cU("%s: remove failed for hdl %d; handle not member of set"), function,
                   hdl);
  if (sirc == SI_EINTERN)
    return SEL_ERR(NIEINTERN, cU("%s: remove failed for hdl %d; internal error"), function, hdl);
  return SEL_ERR(NIEINTERN, cU("%s: remove failed for hdl %d; unknown error %d"), function, hdl,
                 sirc);
}

namespace {
// The getStat/getMode/getData/setData failure texts ("getStat" ...).
int QueryError(int sirc, const ZOR_UC *function, const ZOR_UC *what, NI_HDL hdl) {
  if (sirc == SI_EINVAL)
    return SEL_ERR(NIEINVAL, cU("%s: %s failed for hdl %d; handle not member of set"), function,
                   what, hdl);
  return SEL_ERR(NIEINTERN, cU("%s: %s failed for hdl %d; unknown error %d"), function, what, hdl,
                 sirc);
}
}  // namespace

/* ------------------------------------------------------ set and clear */

namespace {
// A buffered member's turn, taken before the set's guard (a member in its
// turn takes the guard to change its registration): a membership call has
// no time-out; a close ends the wait, and the call is refused.
bool TurnOf(NITAB *p, std::optional<NiBufITurn> *turn) {
  turn->emplace(p, -1);
  return (*turn)->Held();
}
}  // namespace

int NISEL_IMPL::set(NI_HDL hdl, unsigned char mode, const void *pData, unsigned char replace) {
  static const ZOR_UC *fn = cU("NiSelISet");
  NiIHdlRef p = SEL_HDL(hdl, fn);
  if (!p) return NIEINVAL;
  const Kind k = KindOf(p);
  if (mode & ~KindMask(k)) {
    if (k == Kind::LISTEN || k == Kind::RI_LISTEN)
      return SEL_ERR(NIEINVAL, cU("%s: invalid flags for listen hdl %d"), fn, hdl);
    return SEL_ERR(NIEINVAL, cU("%s: invalid flags for none listen hdl %d"), fn, hdl);
  }
  std::optional<NiBufITurn> turn;
  if (k == Kind::BUFFERED && !TurnOf(p, &turn)) return NIEINVAL;
  const Guard guard(mGuard);
  sweep();
  if (k == Kind::BUFFERED || k == Kind::PLAIN) {
    takePlace(p, &p->con.mSocket);
  } else {
    SI_SOCK *socks[2];
    const int n = ListenSockets(p, socks);
    for (int i = 0; i < n; ++i) takePlace(p, socks[i]);
  }
  // addMsg names the owner of every socket that enters now.
  mSetHdl = hdl;
  mSetOpening = NiIOpeningOf(p);
  int rc = 0;
  if (k == Kind::BUFFERED) {
    rc = NiBufISelSet(p, p->mXHdl, this, mode, pData, replace);
  } else if (k == Kind::PLAIN) {
    int sirc = specImpl->set(&p->con.mSocket, PlainToSock(mode), pData, replace);
    if (sirc != SI_OK) rc = setError(sirc, fn, hdl);
  } else {
    const unsigned char sockMode = (mode & NI_CONNECT) ? kListenSockBits : 0;
    SI_SOCK *socks[2];
    const int n = ListenSockets(p, socks);
    for (int i = 0; i < n && rc == 0; ++i) {
      if (!IsOpen(*socks[i])) continue;
      int sirc = specImpl->set(socks[i], sockMode, pData, replace);
      if (sirc != SI_OK) rc = setError(sirc, fn, hdl);
    }
  }
  mSetHdl = -1;
  return rc;
}

// A handle closed while in the set leaves its descriptor there under its
// old number, and the next handle to get that descriptor would inherit the
// place without being its owner: never reported, its events read as a
// stranger's. Such a place goes before the new owner enters, so that it
// enters afresh with its own mode and user pointer.
void NISEL_IMPL::takePlace(NITAB *p, SI_SOCK *sock) {
  static const ZOR_UC *fn = cU("NiSelISet");
  unsigned pos = 0;
  // Asked quietly first: the position call traces a socket it does not
  // find, and nearly every socket that enters a set is new to it.
  if (!IsOpen(*sock) || specImpl->isMember(sock) == 0) return;
  if (specImpl->getSocketPos(sock, &pos) != SI_OK || pos >= mMaxEntries) return;
  ENTRY &e = mEntries[pos];
  if (e.hdl == p->mHdl && e.opening == NiIOpeningOf(p)) return;
  const NiIHdlRef owner = OwnerOf(e);
  if (owner && OwnsSocket(owner, sock->socketNo)) return;
  if (KindOf(p) == Kind::BUFFERED && NiBufISelIsMember(p, p->mXHdl, this) == 1) {
    // The handle's own socket, registered by the buffered layer outside a
    // set call: the place is the handle's already, only its name was
    // missing, and the buffered layer would not register it again.
    e.hdl = p->mHdl;
    e.opening = NiIOpeningOf(p);
    return;
  }
  NI_TRC(nullptr, 2, cU("%s: sock %d left by hdl %d goes to hdl %d in set%s\n"), fn, sock->socketNo,
         e.hdl, p->mHdl, mName);
  specImpl->remove(sock, 0);
}

int NISEL_IMPL::clear(NI_HDL hdl, unsigned char mode) {
  static const ZOR_UC *fn = cU("NiSelIClear");
  NiIHdlRef p = SEL_HDL(hdl, fn);
  if (!p) return NIEINVAL;
  const Kind k = KindOf(p);
  if (mode & ~KindMask(k)) {
    if (k == Kind::LISTEN || k == Kind::RI_LISTEN)
      return SEL_ERR(NIEINVAL, cU("%s: invalid flags for listen hdl %d"), fn, hdl);
    return SEL_ERR(NIEINVAL, cU("%s: invalid flags for none listen hdl %d"), fn, hdl);
  }
  std::optional<NiBufITurn> turn;
  if (k == Kind::BUFFERED && !TurnOf(p, &turn)) return NIEINVAL;
  const Guard guard(mGuard);
  sweep();
  if (k == Kind::BUFFERED) return NiBufISelClear(p, p->mXHdl, this, mode);
  if (k == Kind::PLAIN) {
    int sirc = specImpl->clear(&p->con.mSocket, PlainToSock(mode));
    return sirc == SI_OK ? 0 : clearError(sirc, fn, hdl);
  }
  const unsigned char sockMode = (mode & NI_CONNECT) ? kListenSockBits : 0;
  SI_SOCK *socks[2];
  const int n = ListenSockets(p, socks);
  for (int i = 0; i < n; ++i) {
    if (!IsOpen(*socks[i])) continue;
    int sirc = specImpl->clear(socks[i], sockMode);
    if (sirc != SI_OK) return clearError(sirc, fn, hdl);
  }
  return 0;
}

int NISEL_IMPL::remove(NI_HDL hdl, unsigned char optimize) {
  static const ZOR_UC *fn = cU("NiSelIRemove");
  NiIHdlRef p = SEL_HDL(hdl, fn);
  if (!p) return NIEINVAL;
  const Kind k = KindOf(p);
  std::optional<NiBufITurn> turn;
  if (k == Kind::BUFFERED && !TurnOf(p, &turn)) return NIEINVAL;
  const Guard guard(mGuard);
  sweep();
  if (k == Kind::BUFFERED) {
    int rc = NiBufISelRemove(p, p->mXHdl, this, optimize);
    if (rc != 0) return rc;
  }
  if (k == Kind::BUFFERED || k == Kind::PLAIN) {
    int sirc = specImpl->remove(&p->con.mSocket, optimize);
    if (sirc != SI_OK) return removeError(sirc, fn, hdl);
  } else {
    SI_SOCK *socks[2];
    const int n = ListenSockets(p, socks);
    for (int i = 0; i < n; ++i) {
      if (!IsOpen(*socks[i])) continue;
      int sirc = specImpl->remove(socks[i], optimize);
      if (sirc != SI_OK) return removeError(sirc, fn, hdl);
    }
  }
  NI_TRC(nullptr, 3, cU("%s: removed hdl %d\n"), fn, hdl);
  return 0;
}

int NISEL_IMPL::removeAll() {
  static const ZOR_UC *fn = cU("NiSelIRemoveAll");
  // The buffered members by their own chain: a position may name a handle
  // that is gone while a buffered member still points at this set.
  int rc = NiBufISelRemoveAll(this, 0);
  if (rc != 0) return rc;
  const Guard guard(mGuard);
  int sirc = specImpl->removeAll();
  if (sirc == SI_OK) return 0;
  if (sirc == SI_EINTERN) return SEL_ERR(NIEINTERN, cU("%s: removeAll failed; internal error"), fn);
  return SEL_ERR(NIEINTERN, cU("%s: removeAll failed; unknown error %d"), fn, sirc);
}

/* ------------------------------------------------------------- lists */

void NISEL_IMPL::listInsert(LIST *pList, int16_t pos) {
  static const ZOR_UC *fn = cU("NiSelIListInsert");
  ENTRY &e = mEntries[pos];
  NI_TRC(nullptr, 3, cU("%s: add hdl %d [%d] to %s-list (%d) of set%s\n"), fn, e.hdl, pos,
         listName(pList), pList->count, mName);
  // An entry that is linked already (in either list) stays where it is: a
  // second link would make a list cyclic.
  if (e.next != -1 || e.prev != -1 || mSelList.head == pos || mReadyList.head == pos) {
    NI_TRC(nullptr, 1, cU("%s: internal status error (%d)\n"), fn, pos);
    return;
  }
  if (pList->head != -1) mEntries[pList->head].prev = pos;
  e.next = pList->head;
  e.prev = -1;
  pList->head = pos;
  ++pList->count;
}

void NISEL_IMPL::listRemove(LIST *pList, int16_t pos) {
  static const ZOR_UC *fn = cU("NiSelIListRemove");
  ENTRY &e = mEntries[pos];
  NI_TRC(nullptr, 3, cU("%s: remove hdl %d [%d] from %s-list (%d) of set%s\n"), fn, e.hdl, pos,
         listName(pList), pList->count, mName);
  const bool linked = e.next != -1 || e.prev != -1 || pList->head == pos;
  if (!linked || pList->count == 0) {
    NI_TRC(nullptr, 1, cU("%s: internal status error (hdl %d;%d)\n"), fn, e.hdl, pos);
    return;
  }
  if (mNext == pos) {
    mNext = e.next;
    if (mNext == -1 && !mInReadyList) {
      mInReadyList = 1;
      mNext = mReadyList.head;
    }
  }
  if (e.prev == -1) {
    if (pList->head != pos) {
      NI_TRC(nullptr, 1, cU("%s: internal status error (%d;%d)\n"), fn, pos, pList->head);
      e.next = -1;
      return;
    }
    pList->head = e.next;
  } else {
    mEntries[e.prev].next = e.next;
  }
  if (e.next != -1) mEntries[e.next].prev = e.prev;
  e.next = e.prev = -1;
  --pList->count;
}

void NISEL_IMPL::incNext() {
  if (mNext == -1) return;
  mNext = mEntries[mNext].next;
  if (mNext == -1 && !mInReadyList) {
    mInReadyList = 1;
    mNext = mReadyList.head;
  }
}

void NISEL_IMPL::unlinkAll(LIST *pList) {
  for (int16_t pos = pList->head; pos != -1;) {
    int16_t nxt = mEntries[pos].next;
    mEntries[pos].next = mEntries[pos].prev = -1;
    pos = nxt;
  }
  pList->head = -1;
  pList->count = 0;
}

/* ------------------------------------------------------------ select */

int NISEL_IMPL::select(int timeout, unsigned *pCount) {
  static const ZOR_UC *fn = cU("NiSelISelect");
  mErrors = 0;
  // Every try after one whose events made no handle ready waits only for
  // what is left of the call's time-out.
  NiIDeadline deadline(timeout);
  int rc = 0;
  unsigned count = 0;
  for (unsigned t = 0; t < kMaxTries; ++t) {
    mTries = t;
    unsigned char retry = 0;
    rc = selectInt(t == 0 ? timeout : deadline.Left(), &count, &retry);
    if (!retry) {
      if (pCount) *pCount = count;
      return rc;
    }
    if (timeout > 0 && deadline.Left() == 0) break;
  }
  if (mTries + 1 >= kMaxTries)
    NI_TRC_WARN(nullptr, cU("%s: select recall after %d tries\n"), fn, kMaxTries);
  if (pCount) *pCount = 0;
  return rc;
}

bool NISEL_IMPL::holdMembers() {
  bool closed = false;
  for (uint32_t pos = 0; pos < mUsedTop && pos < mMaxEntries; ++pos) {
    const ENTRY &e = mEntries[pos];
    if (e.hdl < 0) continue;
    if (NiIHdlRef held = NiIHoldOf(e.hdl, e.opening)) {
      // Plain members may hold bytes of the layer's own: looked at below,
      // in a turn that no reader or writer of theirs shares.
      const NITAB *p = held.get();
      if (p->mXHdl == nullptr && NI_IS_CON_KIND(p->mType))
        mOwedCand.push_back(static_cast<uint32_t>(mHeld.size()));
      mHeld.push_back(HELD{pos, std::move(held)});
    } else {
      closed = true;
    }
  }
  return closed;
}

void NISEL_IMPL::dropMembers() {
  mHeld.clear();
  mOwedCand.clear();
}

const NiIHdlRef *NISEL_IMPL::heldAt(uint32_t pos) const {
  // holdMembers took them in the order of their positions.
  size_t lo = 0, hi = mHeld.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (mHeld[mid].pos < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < mHeld.size() && mHeld[lo].pos == pos ? &mHeld[lo].hold : nullptr;
}

void NISEL_IMPL::dropPlace(uint32_t pos) {
  static const ZOR_UC *fn = cU("NiSelISelectInt");
  const NI_HDL hdl = mEntries[pos].hdl;
  const int sockNo = specImpl->getSocketNo(pos);
  if (hdl >= 0)
    NI_TRC(nullptr, 1, cU("%s: remove closed hdl %d/sock %d\n"), fn, hdl, sockNo);
  else
    NI_TRC(nullptr, 1, cU("%s: remove closed sock %d\n"), fn, sockNo);
  if (LIST *in = listHolding(static_cast<int16_t>(pos))) listRemove(in, static_cast<int16_t>(pos));
  SI_SOCK gone = SockOf(sockNo);
  specImpl->remove(&gone, 0);
}

void NISEL_IMPL::leaveReadyList(NI_HDL hdl, uint32_t opening) {
  for (uint32_t pos = 0; pos < mUsedTop && pos < mMaxEntries; ++pos) {
    const int16_t at = static_cast<int16_t>(pos);
    if (mEntries[pos].hdl == hdl && mEntries[pos].opening == opening &&
        listHolding(at) == &mReadyList)
      listRemove(&mReadyList, at);
  }
}

NISEL_IMPL::LIST *NISEL_IMPL::listHolding(int16_t pos) {
  if (mSelList.head == pos) return &mSelList;
  if (mReadyList.head == pos) return &mReadyList;
  if (mEntries[pos].prev == -1) return nullptr;
  // The head the entry's links lead back to (a list is never longer than
  // the set).
  int16_t at = pos;
  for (uint32_t steps = 0; mEntries[at].prev != -1 && steps < mMaxEntries; ++steps)
    at = mEntries[at].prev;
  if (at == mSelList.head) return &mSelList;
  if (at == mReadyList.head) return &mReadyList;
  return nullptr;
}

void NISEL_IMPL::sweep() { NiBufISelSweep(this); }

void NISEL_IMPL::deferPlainMode(int sockNo, unsigned char mode) {
  mChanged = true;
  try {
    mPlainModes.push_back(PLAIN_MODE{sockNo, mode});
  } catch (const std::bad_alloc &) {
    // The member keeps its buffered registration: its walk then reports
    // what the socket shows.
    NI_TRC_ERR(nullptr, cU("%s: no memory for the mode of sock %d in set%s\n"),
               cU("NiSelIDeferMode"), sockNo, mName);
  }
}

void NISEL_IMPL::applyChanged() {
  mChanged = false;
  for (const PLAIN_MODE &m : mPlainModes) {
    SI_SOCK sock = SockOf(m.sockNo);
    unsigned pos = 0;
    if (specImpl->isMember(&sock) == 0 || specImpl->getSocketPos(&sock, &pos) != SI_OK ||
        pos >= mMaxEntries)
      continue;
    const int16_t at = static_cast<int16_t>(pos);
    if (listHolding(at) == &mReadyList) listRemove(&mReadyList, at);
    specImpl->set(&sock, m.mode, nullptr, 1);
  }
  mPlainModes.clear();
  NiBufISelApplyChanged(this);
}

void NISEL_IMPL::pushOwed(bool watch) {
  for (const uint32_t i : mOwedCand) {
    const HELD &h = mHeld[i];
    if (h.hold.Closed()) continue;
    NITAB *p = h.hold.get();
    if (KindOf(p) != Kind::PLAIN || !NI_IS_CON_KIND(p->mType)) continue;
    // A passed member is ready at once (its caller meets NIEPASSED), and
    // nothing is sent on the socket that now serves the receiver.
    if (NiIGone(p)) {
      if (watch) mHeldReady.push_back(h.pos);
      continue;
    }
    bool heldReady = false;
    const bool owed = NiIOwnMsgPush(p, watch ? &heldReady : nullptr);
    if (heldReady) {
      unsigned char mode = 0;
      if (specImpl->getMode(&p->con.mSocket, &mode) == SI_OK && (mode & SISEL::READ) != 0)
        mHeldReady.push_back(h.pos);
    }
    if (!owed) continue;
    if (!watch) continue;
    unsigned char mode = 0;
    if (specImpl->getMode(&p->con.mSocket, &mode) != SI_OK || (mode & SISEL::WRITE) != 0) continue;
    if (specImpl->set(&p->con.mSocket, SISEL::WRITE, nullptr, 0) == SI_OK)
      mOwedWatch.push_back(h.pos);
  }
}

void NISEL_IMPL::unwatchOwed() {
  for (const uint32_t pos : mOwedWatch) {
    const NiIHdlRef *held = heldAt(pos);
    if (held != nullptr && !held->Closed()) specImpl->clear(&(*held)->con.mSocket, SISEL::WRITE);
  }
}

namespace {
bool InOrdered(const std::vector<uint32_t> &v, uint32_t pos) {
  size_t lo = 0, hi = v.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (v[mid] < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < v.size() && v[lo] == pos;
}
}  // namespace

bool NISEL_IMPL::owedWatched(uint32_t pos) const { return InOrdered(mOwedWatch, pos); }
bool NISEL_IMPL::heldReady(uint32_t pos) const { return InOrdered(mHeldReady, pos); }

int NISEL_IMPL::selectInt(int timeout, unsigned *pCount, unsigned char *pRetry) {
  static const ZOR_UC *fn = cU("NiSelISelectInt");
  // Held but for the wait itself, so that a member's change on another
  // thread is never held up for a wait's time-out.
  std::unique_lock<std::recursive_mutex> guard(mGuard);
  *pRetry = 0;
  unlinkAll(&mSelList);
  mNext = -1;
  // The members are held while the set waits and walks their events: one
  // closed meanwhile wakes the wait and keeps its sockets until its place
  // is gone. One closed before the wait (its hold fails) ends the select as
  // one closed during it does, so that the outcome of a close does not
  // depend on the moment the select began.
  struct Holds {
    NISEL_IMPL *set;
    ~Holds() { set->dropMembers(); }
  } holds{this};
  sweep();
  mOwedWatch.clear();
  mHeldReady.clear();
  const bool closedBefore = holdMembers();
  bool closedMember = closedBefore;
  // A caller that only waits in the set still answers its peers: what
  // plain members owe of the layer's own bytes goes out now, and the wait
  // also ends when a socket can take the rest.
  if (!mOwedCand.empty()) pushOwed(true);
  if (!mHeldReady.empty()) timeout = 0;
  if (mReadyList.count > 0 || closedMember) {
    NI_TRC(nullptr, 2, cU("%s: handles ready; reset timeout\n"), fn);
    timeout = 0;
  }
  const int limit = nip_pollTrcLimit;
  const long long before = limit > 0 && timeout >= 0 ? NiPNowMs() : 0;
  unsigned n = 0;
  int sirc = SI_OK;
  // A plain connection's socket may go to another process during the
  // wait, which nothing of this process wakes.
  bool mayLeave = false;
  for (const HELD &h : mHeld)
    if (!h.hold.Closed() && KindOf(h.hold.get()) == Kind::PLAIN && NI_IS_CON_KIND(h.hold->mType))
      mayLeave = true;
  const auto left = [](const HELD &h) {
    return h.hold.Closed() || (KindOf(h.hold.get()) == Kind::PLAIN && NiIGone(h.hold.get()));
  };
  // Members' changes meanwhile are noted, and applied before any event is
  // looked at.
  mWaiting = true;
  guard.unlock();
  const bool ended = NiIWaitClosable(
      timeout,
      [&](int ms) {
        sirc = specImpl->select(ms, &n);
        return sirc != SI_OK || n > 0;
      },
      [&] { return std::any_of(mHeld.begin(), mHeld.end(), left); }, mayLeave);
  // Cut by a member's close (a Windows wait) or its socket's going: one
  // look finds what else is ready, and the closed members' places go below
  // as a woken wait's do; a passed member is ready (its read meets
  // NIEPASSED).
  if (!ended) sirc = specImpl->select(0, &n);
  guard.lock();
  mWaiting = false;
  if (mChanged || !mPlainModes.empty()) applyChanged();
  if (!ended) {
    for (const HELD &h : mHeld)
      if (!h.hold.Closed() && left(h)) mHeldReady.push_back(h.pos);
  }
  if (!mOwedWatch.empty()) {
    unwatchOwed();
    if (sirc == SI_OK && n > 0) pushOwed(false);
  }
  if (limit > 0 && timeout >= 0) {
    const long long passed = (NiPNowMs() - before) / 1000;
    if (passed > (static_cast<long long>(timeout) + 500) / 1000 + limit)
      NI_TRC_WARN(nullptr, cU("passed over poll/select timeout (%ds>=%dms+%ds)\n"),
                  static_cast<int>(passed), timeout, limit);
  }
  if (sirc == SI_EINTERN) return SEL_ERR(NIEINTERN, cU("%s: select failed; internal error"), fn);
  if (sirc != SI_OK) return SEL_ERR(NIEINTERN, cU("%s: select failed; unknown error %d"), fn, sirc);

  if (!ended) closedMember = true;  // a member was closed during the wait
  for (;;) {
    unsigned char read = 0, readPri = 0, write = 0;
    const SI_SOCK *sock = nullptr;
    int res = specImpl->next(&read, &readPri, &write, &sock, nullptr);
    if (sock == nullptr) break;
    const uint32_t pos = mSelPos;
    const int sockNo = specImpl->getSocketNo(pos);
    const NI_HDL hdl = mEntries[pos].hdl;
    const NiIHdlRef *held = hdl >= 0 ? heldAt(pos) : nullptr;
    // A member closed during the wait is dropped as a closed socket is: its
    // events are no one's.
    const bool closedInWait = held != nullptr && held->Closed();
    NITAB *p = held != nullptr && !closedInWait ? held->get() : nullptr;
    const bool broken = res == SI_EINVAL || res == SI_EINTERN;
    // The mark is the handle's, and sets of several threads may hold it.
    if (p != nullptr && mTries == 0 &&
        (SelMark(p).load(std::memory_order_relaxed) & NI_SEL_ERR_MARK) != 0)
      SelMark(p).fetch_and(static_cast<unsigned char>(~NI_SEL_ERR_MARK), std::memory_order_relaxed);
    if (closedInWait) closedMember = true;
    if (res == SI_EINVAL_SOCK || closedInWait) {
      dropPlace(pos);
      continue;
    }
    if (broken) {
      if (hdl >= 0)
        NI_TRC(nullptr, 2, cU("%s: error detected on hdl %d/sock %d\n"), fn, hdl, sockNo);
      else
        NI_TRC(nullptr, 2, cU("%s: error detected on sock %d\n"), fn, sockNo);
    }
    if (hdl < 0) {
      listInsert(&mSelList, static_cast<int16_t>(pos));
      continue;
    }
    // The handle of this position no longer owns a socket here, or owns
    // another one: a mismatch, reported once per handle.
    bool mismatch = p == nullptr;
    const Kind k = p != nullptr ? KindOf(p) : Kind::PLAIN;
    if (p != nullptr) {
      if (k == Kind::LISTEN)
        mismatch = sockNo != p->lis.mIPSocket.socketNo && sockNo != p->lis.mUDSocket.socketNo;
      else if (k == Kind::RI_LISTEN)
        mismatch = sockNo != p->lis.mIPSocket.socketNo;
      else
        mismatch = sockNo != p->con.mSocket.socketNo;
    }
    if (mismatch) {
      if (p == nullptr ||
          !(SelMark(p).fetch_or(NI_SEL_ERR_MARK, std::memory_order_relaxed) & NI_SEL_ERR_MARK)) {
        if (p != nullptr && k == Kind::LISTEN)
          NI_TRC(nullptr, 1,
                 cU("%s: internal status error (hdl %d/sock %d !e [sock %d, sock %d])\n"), fn, hdl,
                 sockNo, p->lis.mIPSocket.socketNo, p->lis.mUDSocket.socketNo);
        else
          NI_TRC(nullptr, 1, cU("%s: internal status error (hdl %d/sock %d !e [sock %d])\n"), fn,
                 hdl, sockNo, p != nullptr ? p->con.mSocket.socketNo : -1);
        ++mErrors;
      }
      // The trace file is read and written under the trace lock: a switch
      // of the file closes the old one under it.
      if (k == Kind::BUFFERED && ct_level >= 1) {
        DpTrcEntry entry;
        dump(tf);
      }
      if (p == nullptr) {
        // Its handle was closed without a clear and the descriptor serves
        // someone the set was never given: left in, it would wake every
        // try of every select, each time without a handle to report.
        SI_SOCK stale = SockOf(sockNo);
        specImpl->remove(&stale, 0);
      }
      continue;
    }
    if (k == Kind::BUFFERED) {
      if (broken)
        NiBufISelError(p, p->mXHdl, this);
      else
        NiBufISelProcess(p, p->mXHdl, this, pos, static_cast<unsigned char>(read | readPri), write);
      continue;
    }
    // Writability the set waited for only to send the layer's own bytes.
    if (!broken && read == 0 && readPri == 0 && owedWatched(pos)) continue;
    listInsert(&mSelList, static_cast<int16_t>(pos));
  }
  // Members holding data for their reader are ready without an event.
  for (const uint32_t pos : mHeldReady) {
    const NiIHdlRef *held = heldAt(pos);
    const int16_t at = static_cast<int16_t>(pos);
    if (held != nullptr && !held->Closed() && listHolding(at) == nullptr &&
        mEntries[pos].next == -1 && mEntries[pos].prev == -1)
      listInsert(&mSelList, at);
  }
  // Closed members that showed no event (a cut wait's, or one closed
  // before the wait whose descriptor now serves another socket) leave all
  // the same.
  for (const HELD &h : mHeld) {
    if (ended || h.pos >= mMaxEntries) break;
    if (mEntries[h.pos].hdl >= 0 && h.hold.Closed()) dropPlace(h.pos);
  }
  for (uint32_t pos = 0; closedBefore && pos < mUsedTop && pos < mMaxEntries; ++pos)
    if (mEntries[pos].hdl >= 0 && heldAt(pos) == nullptr) dropPlace(pos);

  const unsigned total = static_cast<unsigned>(mSelList.count + mReadyList.count);
  if (total == 0 && (n > 0 || closedMember)) {
    // Something moved on the sockets (part of a message, a closed socket,
    // a mismatch) without making a handle ready: the caller waits again,
    // unless a member was closed under the wait, which ends it as one
    // with nothing ready.
    *pRetry = closedMember ? 0 : 1;
    *pCount = 0;
    return 0;
  }
  *pCount = total;
  startLoop();
  NI_TRC(nullptr, 2, cU("%s: %d handles selected (%d buffered)\n"), fn, static_cast<int>(total),
         static_cast<int>(mReadyList.count));
  return 0;
}

int NISEL_IMPL::startLoop() {
  const Guard guard(mGuard);
  mNext = mSelList.head;
  mInReadyList = 0;
  if (mNext == -1) {
    mNext = mReadyList.head;
    mInReadyList = 1;
  }
  return 0;
}

int NISEL_IMPL::next2(unsigned char *pRead, unsigned char *pReadPri, unsigned char *pWrite,
                      unsigned char *pConnect, const SI_SOCK **ppSock, int *pHdl,
                      const void **ppData) {
  const Guard guard(mGuard);
  return nextStep(pRead, pReadPri, pWrite, pConnect, ppSock, pHdl, ppData, ppSock != nullptr);
}

int NISEL_IMPL::nextStep(unsigned char *pRead, unsigned char *pReadPri, unsigned char *pWrite,
                         unsigned char *pConnect, const SI_SOCK **ppSock, int *pHdl,
                         const void **ppData, bool handedOut) {
  static const ZOR_UC *fn = cU("NiSelINext");
  for (;;) {
    if (mNext == -1) {
      if (ppSock) *ppSock = nullptr;
      if (pHdl) *pHdl = -1;
      return 0;
    }
    const int16_t pos = mNext;
    const NI_HDL hdl = mEntries[pos].hdl;
    if (pHdl) *pHdl = hdl;
    const int sockNo = specImpl->getSocketNo(static_cast<unsigned>(pos));
    SI_SOCK probe = SockOf(sockNo);
    unsigned char stat = 0;
    const SI_SOCK *member = nullptr;
    const void *data = nullptr;
    int sirc = specImpl->getStatEx(&probe, &stat, &member, &data);
    if (sirc != SI_OK) {
      if (sirc == SI_EINVAL || sirc == SI_EINTERN)
        SEL_ERR(NIEINTERN, cU("%s: next failed; internal error"), fn);
      else
        SEL_ERR(NIEINTERN, cU("%s: next failed; unknown error %d"), fn, sirc);
      NI_TRC(nullptr, 1, cU("%s: getStatEx failed (sirc=%d) for pos=%d; hdl %d; sock %d\n"), fn,
             sirc, pos, hdl, sockNo);
      if (ct_level >= 1) {
        DpTrcEntry entry;
        dump(tf);
      }
      return NIEINTERN;
    }
    if (ppSock) *ppSock = member;
    if (ppData) *ppData = data;
    // A handle closed since the select is looked at no further: what its
    // socket showed then is all that is reported.
    const NiIHdlRef p = OwnerOf(mEntries[pos]);
    const Kind k = p ? KindOf(p) : Kind::PLAIN;
    if (k == Kind::LISTEN || k == Kind::RI_LISTEN) {
      stat = ListenFromSock(stat);
    } else if (k == Kind::BUFFERED) {
      int rc = NiBufISelGetStat(p, p->mXHdl, this, &stat);
      if (rc != 0) return rc;
    } else if ((stat & SISEL::SOCK_ERROR) || (p && NiIGone(p))) {
      // A broken socket is ready for everything it waits for, so that its
      // owner meets the error on the next read or write; so is a passed
      // member's, whatever the receiver's socket shows.
      unsigned char mode = 0;
      specImpl->getMode(&probe, &mode);
      stat = mode;
    } else {
      if (!mOwedWatch.empty() && owedWatched(static_cast<uint32_t>(pos)))
        stat = static_cast<unsigned char>(stat & ~SISEL::WRITE);
      if (!mHeldReady.empty() && heldReady(static_cast<uint32_t>(pos))) stat |= SISEL::READ;
    }
    bool any = false;
    if (pRead) any |= (*pRead = (stat & SISEL::READ) ? 1 : 0) != 0;
    if (pReadPri) any |= (*pReadPri = (stat & SISEL::READ_PRI) ? 1 : 0) != 0;
    if (pWrite) any |= (*pWrite = (stat & SISEL::WRITE) ? 1 : 0) != 0;
    if (pConnect) any |= (*pConnect = (stat & NI_CONNECT) ? 1 : 0) != 0;
    mNext = mEntries[pos].next;
    if (mNext == -1 && !mInReadyList) {
      mInReadyList = 1;
      mNext = mReadyList.head;
    }
    if (any) {
      if (handedOut && p && NI_IS_CON_KIND(p->mType) && OwnsSocket(p, sockNo)) NiISockShown(p);
      return 0;
    }
    NI_TRC(nullptr, 3, cU("%s: not interested in event on hdl %d\n"), fn, hdl);
  }
}

int NISEL_IMPL::next(unsigned char *pRead, unsigned char *pWrite, unsigned char *pConnect,
                     int *pHdl, const void **ppData) {
  const Guard guard(mGuard);
  unsigned char readPri = 0;
  const SI_SOCK *sock = nullptr;
  int hdl = -1;
  int rc;
  do {
    rc = nextStep(pRead, pRead ? &readPri : nullptr, pWrite, pConnect, &sock, &hdl, ppData, false);
  } while (rc == 0 && hdl == -1 && sock != nullptr);
  if (pRead && readPri) *pRead = 1;
  if (pHdl) *pHdl = hdl;
  return rc;
}

/* ----------------------------------------------------------- queries */

// getStat and getMode alike: the socket-level answer in NI bits. A listen
// handle's status is its IP socket's, or its local socket's while the IP
// socket shows nothing; its mode is that of the first open socket.
int NISEL_IMPL::queryBits(NI_HDL hdl, const ZOR_UC *fn, const ZOR_UC *what, bool status,
                          unsigned char *pOut) {
  NiIHdlRef p = SEL_HDL(hdl, fn);
  if (!p) return NIEINVAL;
  const Guard guard(mGuard);
  const Kind k = KindOf(p);
  if (k == Kind::BUFFERED)
    return status ? NiBufISelGetStat(p, p->mXHdl, this, pOut)
                  : NiBufISelGetMode(p, p->mXHdl, this, pOut);
  auto get = [&](SI_SOCK *s, unsigned char *v) {
    return status ? specImpl->getStat(s, v) : specImpl->getMode(s, v);
  };
  unsigned char v = 0;
  int sirc = SI_OK;
  if (k == Kind::PLAIN) {
    sirc = get(&p->con.mSocket, &v);
    v = PlainFromSock(v);
  } else {
    SI_SOCK *socks[2];
    const int n = ListenSockets(p, socks);
    for (int i = 0; i < n; ++i) {
      if (!IsOpen(*socks[i])) continue;
      sirc = get(socks[i], &v);
      if (sirc != SI_OK || !status || v != 0) break;
    }
    v = ListenFromSock(v);
  }
  if (sirc != SI_OK) return QueryError(sirc, fn, what, hdl);
  *pOut = v & (NI_READ | NI_WRITE | NI_CONNECT);
  return 0;
}

int NISEL_IMPL::getStat(NI_HDL hdl, unsigned char *pStat) {
  return queryBits(hdl, cU("NiSelIGetStat"), cU("getStat"), true, pStat);
}

int NISEL_IMPL::getMode(NI_HDL hdl, unsigned char *pMode) {
  return queryBits(hdl, cU("NiSelIGetMode"), cU("getMode"), false, pMode);
}

int NISEL_IMPL::getData(NI_HDL hdl, const void **ppData) {
  static const ZOR_UC *fn = cU("NiSelIGetData");
  NiIHdlRef p = SEL_HDL(hdl, fn);
  if (!p) return NIEINVAL;
  const Guard guard(mGuard);
  const Kind k = KindOf(p);
  int sirc = SI_OK;
  if (k == Kind::PLAIN || k == Kind::BUFFERED) {
    sirc = specImpl->getData(&p->con.mSocket, ppData);
  } else {
    SI_SOCK *socks[2];
    const int n = ListenSockets(p, socks);
    *ppData = nullptr;
    for (int i = 0; i < n && *ppData == nullptr; ++i) {
      if (!IsOpen(*socks[i])) continue;
      sirc = specImpl->getData(socks[i], ppData);
      if (sirc != SI_OK) break;
    }
  }
  return sirc == SI_OK ? 0 : QueryError(sirc, fn, cU("getData"), hdl);
}

int NISEL_IMPL::setData(NI_HDL hdl, const void *pData) {
  static const ZOR_UC *fn = cU("NiSelISetData");
  NiIHdlRef p = SEL_HDL(hdl, fn);
  if (!p) return NIEINVAL;
  const Guard guard(mGuard);
  const Kind k = KindOf(p);
  if (k == Kind::PLAIN || k == Kind::BUFFERED) {
    int sirc = specImpl->setData(&p->con.mSocket, pData);
    return sirc == SI_OK ? 0 : QueryError(sirc, fn, cU("setData"), hdl);
  }
  SI_SOCK *socks[2];
  const int n = ListenSockets(p, socks);
  for (int i = 0; i < n; ++i) {
    if (!IsOpen(*socks[i])) continue;
    int sirc = specImpl->setData(socks[i], pData);
    if (sirc != SI_OK) return QueryError(sirc, fn, cU("setData"), hdl);
  }
  return 0;
}

unsigned char NISEL_IMPL::isMember(NI_HDL hdl) {
  const NiIHdlRef p = NiIHoldOf(hdl);
  if (!p) return 0;
  const Guard guard(mGuard);
  const Kind k = KindOf(p);
  if (k == Kind::BUFFERED) return NiBufISelIsMember(p, p->mXHdl, this) == 1 ? 1 : 0;
  // A place is the handle's only while its owner is this very opening: a
  // handle closed meanwhile leaves its descriptor's place to the owner's
  // next call, and a new handle may have that descriptor by then.
  const auto owns = [&](SI_SOCK *sock) -> unsigned char {
    unsigned pos = 0;
    if (specImpl->isMember(sock) == 0 || specImpl->getSocketPos(sock, &pos) != SI_OK ||
        pos >= mMaxEntries)
      return 0;
    const ENTRY &e = mEntries[pos];
    return e.hdl == p->mHdl && e.opening == NiIOpeningOf(p) ? 1 : 0;
  };
  if (k == Kind::PLAIN) return owns(&p->con.mSocket);
  SI_SOCK *socks[2];
  const int n = ListenSockets(p, socks);
  if (IsOpen(*socks[0])) return owns(socks[0]);
  if (n > 1 && IsOpen(*socks[1])) return owns(socks[1]);
  return 0;
}

unsigned NISEL_IMPL::getMaxSockNo() {
  const Guard guard(mGuard);
  return specImpl->getMaxSockNo();
}

/* -------------------------------------------------------------- dump */

void NISEL_IMPL::dump(FILE *file) {
  const Guard guard(mGuard);
  if (file == nullptr) file = stderr;
  fprintfUc(file, cU("NISEL set %p (%s)\n"), static_cast<void *>(this), mName);
  fprintfUc(
      file,
      cU("select list   : %d (%d)\nready list    : %d (%d)\nnext          : %d (%c)\n") cU(
          "set handle    : %d (-1)\nsel handle    : %d\nmax entries   : %d\nRI servers    : %d\n"),
      mSelList.head, mSelList.count, mReadyList.head, mReadyList.count, mNext,
      mInReadyList ? 'b' : 's', mSetHdl, static_cast<int>(mSelPos), static_cast<int>(mMaxEntries),
      static_cast<int>(mRiServers));
  specImpl->dump(file);
}

/* --------------------------------------------------------- callbacks */

void NISEL_IMPL::CB_FUNCS_IMPL::createMsg(unsigned count) {
  NISEL_IMPL *s = mSet;
  delete[] s->mEntries;
  s->mMaxEntries = 0;
  s->mEntries = new (std::nothrow) ENTRY[count];
  if (s->mEntries == nullptr) {
    SEL_ERR(NIEINTERN, cU("%s: new failed for %d*%d bytes"), cU("NiSelICreateMsg"),
            static_cast<int>(count), static_cast<int>(sizeof(ENTRY)));
    return;
  }
  for (unsigned i = 0; i < count; ++i) s->mEntries[i] = ENTRY{-1, -1, -1, 0};
  s->mMaxEntries = count;
}

void NISEL_IMPL::CB_FUNCS_IMPL::addMsg(unsigned pos) {
  static const ZOR_UC *fn = cU("NiSelIAddMsg");
  NISEL_IMPL *s = mSet;
  ENTRY &e = s->mEntries[pos];
  if (e.hdl != -1 || e.next != -1 || e.prev != -1)
    NI_TRC(nullptr, 1, cU("%s: internal status error (hdl %d;%d)\n"), fn, e.hdl,
           static_cast<int>(pos));
  e = ENTRY{s->mSetHdl, -1, -1, s->mSetOpening};
  if (pos >= s->mUsedTop) s->mUsedTop = pos + 1;
  if (s->mSetHdl >= 0)
    NI_TRC(nullptr, 3, cU("%s: added hdl %d to set%s\n"), fn, s->mSetHdl, s->mName);
}

void NISEL_IMPL::CB_FUNCS_IMPL::moveMsg(unsigned from, unsigned to) {
  NISEL_IMPL *s = mSet;
  ENTRY *en = s->mEntries;
  const int16_t f = static_cast<int16_t>(from), t = static_cast<int16_t>(to);
  if (en[t].hdl != -1 || en[t].next != -1 || en[t].prev != -1)
    NI_TRC(nullptr, 1, cU("%s: internal status error (hdl %d;%d)\n"), cU("NiSelIMoveMsg"),
           en[t].hdl, t);
  en[t] = en[f];
  en[f] = ENTRY{-1, -1, -1, 0};
  if (en[t].prev != -1)
    en[en[t].prev].next = t;
  else if (s->mSelList.head == f)
    s->mSelList.head = t;
  else if (s->mReadyList.head == f)
    s->mReadyList.head = t;
  if (en[t].next != -1) en[en[t].next].prev = t;
  if (s->mNext == f) s->mNext = t;
}

void NISEL_IMPL::CB_FUNCS_IMPL::removeMsg(unsigned pos) {
  NISEL_IMPL *s = mSet;
  ENTRY &e = s->mEntries[pos];
  const int16_t p = static_cast<int16_t>(pos);
  // The list is told by the entry's links, not by its handle, which
  // another thread may have closed: the ready list holds buffered handles,
  // which leave it before their sockets leave the set.
  if (LIST *in = s->listHolding(p)) {
    if (in == &s->mReadyList)
      NI_TRC(nullptr, 1, cU("%s: internal status error (hdl %d;%d)\n"), cU("NiSelIRemoveMsg"),
             e.hdl, p);
    s->listRemove(in, p);
  }
  e.hdl = -1;
}

void NISEL_IMPL::CB_FUNCS_IMPL::resetMsg() {
  NISEL_IMPL *s = mSet;
  s->unlinkAll(&s->mSelList);
  s->mNext = -1;
  s->mInReadyList = 0;
  if (s->mReadyList.count != 0) {
    NI_TRC(nullptr, 1, cU("%s: internal status error (%d;%d)\n"), cU("NiSelIResetMsg"),
           s->mReadyList.head, s->mReadyList.count);
    s->unlinkAll(&s->mReadyList);
  }
  for (uint32_t i = 0; i < s->mMaxEntries; ++i) s->mEntries[i] = ENTRY{-1, -1, -1, 0};
}

void NISEL_IMPL::CB_FUNCS_IMPL::selectMsg(unsigned pos) { mSet->mSelPos = pos; }

void NISEL_IMPL::CB_FUNCS_IMPL::dumpEntryMsg(FILE *file, int pos) {
  if (pos < 0) {
    fputsUc(cU(" | handle  prv nxt | t"), file);
    return;
  }
  const ENTRY &e = mSet->mEntries[pos];
  fprintfUc(file, cU(" | hdl %-3d %3d %3d |"), e.hdl, e.prev, e.next);
  const NiIHdlRef p = OwnerOf(e);
  if (!p) {
    fputsUc(cU(" -"), file);
    return;
  }
  switch (p->mType) {
    case NI_LISTEN: fputsUc(cU(" L"), file); return;
    case NI_RI_LISTEN: fputsUc(cU(" R"), file); return;
    case NI_DG_CONNECTED:
    case NI_DG_UNCONNECTED: fputsUc(cU(" D"), file); return;
    case NI_CONN_WAIT: fputsUc(cU(" W"), file); break;
    case NI_CONNECTED:
    case NI_ACCEPTED: fputsUc(cU(" C"), file); break;
    default: fputsUc(cU(" E"), file); return;
  }
  if (p->mXHdl != nullptr) NiBufISelDump(p, p->mXHdl, file);
}

/* ------------------------------------------------------- C functions */

int NiSelNewSet(NISEL_IMPL **pNewSelSet) { return NiSelNewSet2(pNewSelSet, 2048); }

int NiSelNewSet2(NISEL_IMPL **pNewSelSet, int maxSockets) {
  static const ZOR_UC *fn = cU("NiSelNewSet2");
  NI_CHECK_PARAM(fn, pNewSelSet == NULL);
  SEL_CHECK_VALUE(fn, maxSockets < 0);
  *pNewSelSet = nullptr;
  NISEL_IMPL *s = NISEL_IMPL::createSet(nullptr);
  if (s == nullptr) return NIEINTERN;
  int rc = s->init(static_cast<unsigned>(maxSockets));
  if (rc != 0) {
    delete s;
    return rc;
  }
  *pNewSelSet = s;
  return 0;
}

int NiSelNewSet3(NISEL_IMPL **pNewSelSet, int maxSockets, const unsigned char *pImpl) {
  static const ZOR_UC *fn = cU("NiSelNewSet3");
  NI_CHECK_PARAM(fn, pNewSelSet == NULL);
  SEL_CHECK_VALUE(fn, maxSockets < 0);
  SEL_CHECK_VALUE(fn, pImpl != NULL && *pImpl != SISEL_IMPL::POLL && *pImpl != SISEL_IMPL::SELECT &&
                          *pImpl != SISEL_IMPL::F_CONN);
  *pNewSelSet = nullptr;
  NISEL_IMPL *s = NISEL_IMPL::createSet(pImpl);
  if (s == nullptr) return NIEINTERN;
  int rc = s->init(static_cast<unsigned>(maxSockets));
  if (rc != 0) {
    delete s;
    return rc;
  }
  *pNewSelSet = s;
  return 0;
}

int NiSelDestroySet(NISEL_IMPL **pSelSet) {
  NI_CHECK_PARAM(cU("NiSelDestroySet"), pSelSet == NULL);
  NISEL_IMPL *s = *pSelSet;
  *pSelSet = nullptr;
  delete s;
  return 0;
}

int NiSelSet(NISEL_IMPL *pSet, NI_HDL hdl, unsigned char mode, const void *pData) {
  NI_CHECK_PARAM(cU("NiSelSet"), pSet == NULL);
  return pSet->set(hdl, mode, pData, 0);
}

int NiSelClear(NISEL_IMPL *pSet, NI_HDL hdl, unsigned char mode) {
  static const ZOR_UC *fn = cU("NiSelClear");
  NI_CHECK_PARAM(fn, pSet == NULL);
  NiIHdlRef p = SEL_HDL(hdl, fn);
  if (!p) return NIEINVAL;
  mode &= KindMask(KindOf(p));
  if (pSet->isMember(hdl) != 1) return 0;
  int rc = pSet->clear(hdl, mode);
  if (rc != 0) return rc;
  unsigned char left = 0xFF;
  pSet->getMode(hdl, &left);
  if (left == 0) pSet->remove(hdl, 1);
  return 0;
}

int NiSelClearSet(NISEL_IMPL *pSet) {
  NI_CHECK_PARAM(cU("NiSelClearSet"), pSet == NULL);
  return pSet->removeAll();
}

int NiSelSelect(NISEL_IMPL *pSet, int timeout) {
  NI_CHECK_PARAM(cU("NiSelSelect"), pSet == NULL);
  unsigned count = 0;
  int rc = pSet->select(timeout, &count);
  if (rc != 0) return rc;
  return count == 0 ? NIETIMEOUT : 0;
}

NI_HDL NiSelNext(NISEL_IMPL *pSet, unsigned char *pRead, unsigned char *pWrite,
                 unsigned char *pConnect, const void **ppData) {
  NI_CHECK_PARAM(cU("NiSelNext"), pSet == NULL);
  int hdl = -1;
  if (pSet->next(pRead, pWrite, pConnect, &hdl, ppData) != 0) return -1;
  return hdl;
}

int NiSelIsMember(NISEL_IMPL *pSet, NI_HDL hdl) {
  if (!NiIHoldOf(hdl) || pSet == nullptr) return 0;
  return pSet->isMember(hdl);
}

int NiSelGetError(NISEL_IMPL *pSet) {
  if (pSet == nullptr) {
    NiIParamInvalid(cU("NiSelGetError"), cU("pSet == NULL"), cU(__FILE__), __LINE__);
    return 0;
  }
  return static_cast<int>(pSet->getError());
}

void NiSelDump(NISEL_IMPL *pSet, FILE *pFile) {
  static const ZOR_UC *fn = cU("NiSelDump");
  if (pSet == nullptr) {
    NiIParamInvalid(fn, cU("pSet == NULL"), cU(__FILE__), __LINE__);
    return;
  }
  if (pFile == nullptr) {
    NiIParamInvalid(fn, cU("pFile == NULL"), cU(__FILE__), __LINE__);
    return;
  }
  pSet->dump(pFile);
}
