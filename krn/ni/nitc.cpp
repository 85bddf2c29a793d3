// Traffic control: accepted connections that must carry a minimum of
// traffic within a time, checked when the server asks.
#include <atomic>
#include <limits>
#include <vector>

#include "krn/ni/niint.h"

namespace {

std::atomic<time_t (*)(void)> g_clock{nullptr};

// Seconds on a clock that only goes forward: a step of the wall clock
// would make every watched handle due at once, or none for as long as the
// step.
time_t Now() {
  time_t (*clock)(void) = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : static_cast<time_t>(NiPNowSec());
}

struct TcLock {
  TcLock() { ThrRecMtxLock(&tcListMutex); }
  ~TcLock() { ThrRecMtxUnlock(&tcListMutex); }
  TcLock(const TcLock &) = delete;
  TcLock &operator=(const TcLock &) = delete;
};

// counter + minimum without wrapping: a wrapped limit would read as reached.
template <typename T>
T Limit(T counter, T minimum) {
  return counter > std::numeric_limits<T>::max() - minimum ? std::numeric_limits<T>::max()
                                                           : counter + minimum;
}

// The record's faults as error lines, no error information.
bool ParamUsable(const NI_TC_PARAM *p) {
  static const ZOR_UC *fn = cU("NiITcCheckParam");
  bool ok = true;
  if (p->checkTime <= 0) {
    NI_TRC_ERR(nullptr, cU("%s: invalid TC checktime '%lld'\n"), fn,
               static_cast<long long>(p->checkTime));
    ok = false;
  }
  if (p->inOctets == 0 && p->outOctets == 0 && p->inMsgs == 0 && p->outMsgs == 0) {
    NI_TRC_ERR(
        nullptr,
        cU("%s: invalid TC thresholds\ninOctets = '%lu', outOctets = '%lu'\ninMsgs = '%lu', ")
            cU("outMsgs = '%lu'\n"),
        fn, static_cast<unsigned long>(p->inOctets), static_cast<unsigned long>(p->outOctets),
        static_cast<unsigned long>(p->inMsgs), static_cast<unsigned long>(p->outMsgs));
    ok = false;
  }
  if (p->callback == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: invalid TC callback\n"), fn);
    ok = false;
  }
  return ok;
}

bool ShortOfTraffic(const NITAB *p) {
  return (p->mTcInBytesLimit != 0 && NiICounter(p->mInBytes) < p->mTcInBytesLimit) ||
         (p->mTcOutBytesLimit != 0 && NiICounter(p->mOutBytes) < p->mTcOutBytesLimit) ||
         (p->mTcInMsgsLimit != 0 && NiICounter(p->mInMsgs) < p->mTcInMsgsLimit) ||
         (p->mTcOutMsgsLimit != 0 && NiICounter(p->mOutMsgs) < p->mTcOutMsgsLimit);
}

bool Called(const std::vector<NITAB *> &called, const NITAB *p) {
  for (const NITAB *c : called)
    if (c == p) return true;
  return false;
}

}  // namespace

void NiITcSetClock(time_t (*clock)(void)) { g_clock.store(clock, std::memory_order_release); }

int NiITcAddHdl(NITAB *pHdl, const NI_TC_PARAM *pParam) {
  static const ZOR_UC *fn = cU("NiITcAddHdl");
  NI_CHECK_PARAM(fn, pHdl == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType != NI_ACCEPTED);
  NI_CHECK_PARAM(cU("NiITcCheckParam"), pParam == NULL);
  if (!ParamUsable(pParam)) return NIEINVAL;
  const SI_SOCK &s = pHdl->con.mSocket;
  if (s.type != SI_SOCK_STREAM ||
      (s.family != SI_AF_INET && s.family != SI_AF_INET6 && s.family != SI_AF_UNIX))
    return NIEINVAL;
  const time_t now = Now();
  TcLock lock;
  // A handle closed by another thread since the caller's check has left
  // the list with its mark (the caller's hold reports the close).
  if (NiIMarkedClosed(pHdl)) return NIEINVAL;
  const bool add = !NiITcInList(pHdl);
  if (add) {
    pHdl->mTcPrev = nullptr;
    pHdl->mTcNext = g_pTcHdlList;
    if (g_pTcHdlList) g_pTcHdlList->mTcPrev = pHdl;
    g_pTcHdlList = pHdl;
    NiITcSetInList(pHdl, true);
  }
  // A check time beyond what the clock can hold never comes.
  const time_t maxTime = std::numeric_limits<time_t>::max();
  pHdl->mTcDeadline = pParam->checkTime > maxTime - now ? maxTime : now + pParam->checkTime;
  pHdl->mTcInBytesLimit = Limit(NiICounter(pHdl->mInBytes), pParam->inOctets);
  pHdl->mTcOutBytesLimit = Limit(NiICounter(pHdl->mOutBytes), pParam->outOctets);
  pHdl->mTcInMsgsLimit = Limit(NiICounter(pHdl->mInMsgs), pParam->inMsgs);
  pHdl->mTcOutMsgsLimit = Limit(NiICounter(pHdl->mOutMsgs), pParam->outMsgs);
  pHdl->mTcUserData = pParam->userData;
  pHdl->mTcCallback = pParam->callback;
  NI_TRC(nullptr, 2, cU("%s: %s hdl %d in traffic control list\n"), fn,
         add ? cU("add") : cU("update"), pHdl->mHdl);
  return 0;
}

int NiITcCheck(void) {
  static const ZOR_UC *fn = cU("NiITcCheck");
  // A check from one of this check's callbacks would call that callback
  // again, without end: the running check covers the list.
  static thread_local bool t_checking = false;
  if (t_checking) return 0;
  const time_t now = Now();
  TcLock lock;
  t_checking = true;
  struct Done {
    ~Done() { t_checking = false; }
  } done;
  // Each handle's callback runs at most once a check, however the
  // callbacks change the list.
  std::vector<NITAB *> called;
  NITAB *p = g_pTcHdlList;
  while (p != nullptr) {
    NITAB *next = p->mTcNext;
    // A closed handle has left the list with its close, which does not
    // wait for the list (a check may sit in a slow callback): it goes now,
    // and no callback hears of its number again.
    if (NiIMarkedClosed(p)) {
      NiITcUnlink(p);
      NI_TRC(nullptr, 2, cU("%s: hdl %d removed from traffic control list\n"), fn, p->mHdl);
    } else if (!ShortOfTraffic(p)) {
      NI_TRC_WARN(nullptr, cU("%s: invalid status of hdl %d - remove handle with NiTcDelHdl()\n"),
                  fn, p->mHdl);
      NiITcUnlink(p);
    } else if (p->mTcDeadline > now || Called(called, p)) {
      // not yet due
    } else if (p->mTcCallback == nullptr) {
      NI_TRC_ERR(nullptr, cU("%s: invalid TC callback for hdl %d\nremove handle form list\n"), fn,
                 p->mHdl);
      NiITcUnlink(p);
    } else {
      // Held through the callback: a close in it (or by another thread)
      // leaves the entry to this check until the hold goes, so the slot
      // is nobody else's while the check still reads it.
      NiIHdlRef held = NiIHoldEntry(p, fn);
      if (held == nullptr) {
        NiITcUnlink(p);
        p = next;
        continue;
      }
      NI_TRC(nullptr, 2, cU("%s: calling traffic control callback for hdl %d\n"), fn, p->mHdl);
      const time_t deadline = p->mTcDeadline;
      called.push_back(p);
      p->mTcCallback(p->mHdl, p->mTcUserData);
      if (NiITcInList(p) && NiIMarkedClosed(p)) {
        // Closed meanwhile: off the list as the close's release takes it.
        NiITcDelHdl(p);
      } else if (NiITcInList(p) && p->mTcDeadline == deadline) {
        NI_TRC_ERR(nullptr,
                   cU("%s: hdl %d must be removed from application\nremove handle form list\n"), fn,
                   p->mHdl);
        NiITcUnlink(p);
      }
      held = NiIHdlRef();  // a close meanwhile releases the entry here
      // The callback may have closed or taken off other handles, the
      // successor among them, whose slots other threads may fill anew: the
      // walk starts again from the head (each handle is called once).
      next = g_pTcHdlList;
    }
    p = next;
  }
  return 0;
}

int NiTcInitParam(NI_TC_PARAM *pParam) {
  NI_CHECK_PARAM(cU("NiTcInitParam"), pParam == NULL);
  *pParam = NI_TC_PARAM{};
  return 0;
}

int NiTcAddHdl(NI_HDL hdl, const NI_TC_PARAM *pParam) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiTcAddHdl"));
  return p == nullptr ? NIEINVAL : p.Result(NiITcAddHdl(p, pParam));
}

int NiTcDelHdl(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiTcDelHdl"));
  return p == nullptr ? NIEINVAL : NiITcDelHdl(p);
}

int NiTcCheck(void) {
  // Not while the layer is released: the list's lock goes with it.
  const NiITableEntry way;
  return way.ok() ? NiITcCheck() : 0;
}
