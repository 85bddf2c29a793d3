// The handle table: entries, states, the handle check, creation and close.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

NITAB *nitab = nullptr;
int ni_max_hdls = 0;
FT_TABLE *nitab_free_hdl = nullptr;
NITAB *g_pActiveHdlList = nullptr;
NITAB *g_pTcHdlList = nullptr;
THR_REC_MTX hdl_section;
THR_REC_MTX tcListMutex;
THR_MTX param_section;
THR_MTX wakeupMutex;
THR_MTX trcPeerMutex;
THR_MTX accListMutex;
THR_KEY nithr_key = static_cast<THR_KEY>(-1);
unsigned char g_connectAcl = 0;
std::atomic<int16_t> niIsInitialized{0};

namespace {
struct HdlLock {
  HdlLock() { ThrRecMtxLock(&hdl_section); }
  ~HdlLock() { ThrRecMtxUnlock(&hdl_section); }
};

constexpr struct {
  NI_STAT state;
  const ZOR_UC *name;
} kStatNames[] = {
    {NI_FREE, cU("NI_FREE")},
    {NI_INITIAL_LIS, cU("NI_INITIAL_LIS")},
    {NI_INITIAL_RIL, cU("NI_INITIAL_RIL")},
    {NI_INITIAL_CON, cU("NI_INITIAL_CON")},
    {NI_LISTEN, cU("NI_LISTEN")},
    {NI_RI_LISTEN, cU("NI_RI_LISTEN")},
    {NI_CONN_WAIT, cU("NI_CONN_WAIT")},
    {NI_CONNECTED, cU("NI_CONNECTED")},
    {NI_ACCEPTED, cU("NI_ACCEPTED")},
    {NI_DG_CONNECTED, cU("NI_DG_CONNECTED")},
    {NI_DG_UNCONNECTED, cU("NI_DG_UNCONNECTED")},
};
}  // namespace

const ZOR_UC *NiIGetStatName(NI_STAT state, const ZOR_UC *unknown) {
  for (const auto &r : kStatNames)
    if (r.state == state) return r.name;
  return unknown;
}

void NiITcUnlink(NITAB *pHdl) {
  if (!NiITcInList(pHdl)) return;
  if (pHdl->mTcPrev)
    pHdl->mTcPrev->mTcNext = pHdl->mTcNext;
  else
    g_pTcHdlList = pHdl->mTcNext;
  if (pHdl->mTcNext) pHdl->mTcNext->mTcPrev = pHdl->mTcPrev;
  pHdl->mTcNext = pHdl->mTcPrev = nullptr;
  NiITcSetInList(pHdl, false);
}

int NiITcDelHdl(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiITcDelHdl");
  NI_CHECK_PARAM(fn, pHdl == NULL);
  ThrRecMtxLock(&tcListMutex);
  int rc = NIEINVAL;
  if (NiITcInList(pHdl)) {
    NiITcUnlink(pHdl);
    NI_TRC(nullptr, 2, cU("%s: removed hdl %d from traffic control list\n"), fn, pHdl->mHdl);
    rc = 0;
  }
  ThrRecMtxUnlock(&tcListMutex);
  return rc;
}

namespace {
constexpr uint64_t kClosed = NI_LIFE_CLOSED;
constexpr uint64_t kHold = NI_LIFE_HOLD;
inline uint32_t Holds(uint64_t life) { return static_cast<uint32_t>(life >> 32) & 0x7FFFFFFFu; }
// Openings of slots so far, under hdl_section.
uint32_t g_openings = 0;

// The way into the table (NiITableEntry): calls on it are counted in
// stripes of their own lines, so that threads on different handles do not
// meet on one counter; an exit shuts the way, then waits for the counts.
constexpr unsigned kStripes = 16;
struct alignas(64) Stripe {
  std::atomic<uint32_t> inside{0};
};
Stripe g_stripes[kStripes];
std::atomic<unsigned> g_nextStripe{0};
std::atomic<bool> g_tableUp{false};
thread_local unsigned t_stripe = g_nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
// How deep the calling thread is on the way (a callback's calls nest).
thread_local unsigned t_onTheWay = 0;

NITAB *InvalidHdl(NI_HDL hdl, const ZOR_UC *fn) {
  NI_ERR_SET(NIEINVAL, cU("%s: invalid hdl %d"), fn, hdl);
  if (hdl == NI_INVALID_HDL)
    NI_TRC(nullptr, 2, cU("%s: invalid hdl %d\n"), fn, hdl);
  else
    NI_TRC_WARN(nullptr, cU("%s: invalid hdl %d\n"), fn, hdl);
  return nullptr;
}

// The number is read by checks of other threads without a lock, as the
// state is (NiIStatOf).
NI_HDL HdlOf(const NITAB *p) {
  return std::atomic_ref<NI_HDL>(const_cast<NI_HDL &>(p->mHdl)).load(std::memory_order_relaxed);
}

// Takes a hold on p while it is open and still(its life word) is true; a
// close or a new opening in between changes the word and the test is
// made again.
template <class Still>
bool TryHold(NITAB *p, Still still) {
  uint64_t life = p->mLife.load(std::memory_order_acquire);
  while ((life & kClosed) == 0 && still(life))
    if (p->mLife.compare_exchange_weak(life, life + kHold, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      return true;
  return false;
}
}  // namespace

NiITableEntry::NiITableEntry() : stripe_(t_stripe) {
  // Counted before the test: an exit that shuts the way after this count
  // waits for it, and one that shut it before is seen here.
  g_stripes[stripe_].inside.fetch_add(1, std::memory_order_seq_cst);
  ++t_onTheWay;
  ok_ = g_tableUp.load(std::memory_order_seq_cst);
}

NiITableEntry::~NiITableEntry() {
  --t_onTheWay;
  g_stripes[stripe_].inside.fetch_sub(1, std::memory_order_release);
}

bool NiIOnTheWay(void) { return t_onTheWay != 0; }

bool NiIWayOpen(void) { return g_tableUp.load(std::memory_order_seq_cst); }

NiILayerEntry::NiILayerEntry(const ZOR_UC *fn) {
  // A layer that is not up is started (and entered again); one whose count
  // still stands while the way is shut is being released.
  for (int tries = 0; tries < 2; ++tries) {
    way_.emplace();
    if (way_->ok()) return;
    way_.reset();
    if (niIsInitialized.load() > 0) break;
    rc_ = NiIEnsureInit();
    if (rc_ != 0) return;
  }
  NI_ERR_SET(NIECALL, cU("%s: NI library being released"), fn);
  NI_TRC_WARN(nullptr, cU("%s: NI library being released\n"), fn);
  rc_ = NIECALL;
}

NiILayerEntry::~NiILayerEntry() = default;

void NiITableUp(void) { g_tableUp.store(true, std::memory_order_seq_cst); }

void NiITableShut(void) {
  g_tableUp.store(false, std::memory_order_seq_cst);
  for (const Stripe &s : g_stripes)
    while (s.inside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

NI_STAT NiIStatOf(const NITAB *pHdl) {
  return std::atomic_ref<NI_STAT>(const_cast<NI_STAT &>(pHdl->mType))
      .load(std::memory_order_acquire);
}

void NiISetStat(NITAB *pHdl, NI_STAT state, const ZOR_UC *caller) {
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: state of hdl %d %s\n"), caller, pHdl->mHdl, NiIGetStatName(state));
  std::atomic_ref<NI_STAT>(pHdl->mType).store(state, std::memory_order_release);
}

NiIHdlRef NiIHoldOf(NI_HDL hdl) {
  const NiITableEntry way;
  if (way.ok() && hdl >= 0 && NiISlotOf(hdl) < ni_max_hdls) {
    NITAB *p = &nitab[NiISlotOf(hdl)];
    if (TryHold(p, [&](uint64_t) { return NiIStatOf(p) >= NI_STAT_USABLE && HdlOf(p) == hdl; }))
      return NiIHdlRef(p, hdl, nullptr);
  }
  return NiIHdlRef();
}

NiIHdlRef NiIGetHdl(NI_HDL hdl, const ZOR_UC *fn) {
  NiIHdlRef held = NiIHoldOf(hdl);
  if (!held) {
    InvalidHdl(hdl, fn);
    return held;
  }
  held.fn_ = fn;
  return held;
}

NiIHdlRef NiIHoldOf(NI_HDL hdl, uint32_t opening) {
  const NiITableEntry way;
  if (way.ok() && hdl >= 0 && NiISlotOf(hdl) < ni_max_hdls) {
    NITAB *p = &nitab[NiISlotOf(hdl)];
    if (TryHold(p, [&](uint64_t life) {
          return static_cast<uint32_t>(life) == opening && NiIStatOf(p) >= NI_STAT_USABLE &&
                 HdlOf(p) == hdl;
        }))
      return NiIHdlRef(p, hdl, nullptr);
  }
  return NiIHdlRef();
}

NiIHdlRef NiIGetHdlOf(NI_HDL hdl, uint32_t opening, const ZOR_UC *fn) {
  NiIHdlRef held = NiIHoldOf(hdl, opening);
  if (!held) {
    InvalidHdl(hdl, fn);
    return held;
  }
  held.fn_ = fn;
  return held;
}

NiIHdlRef NiIHoldEntry(NITAB *pHdl, const ZOR_UC *fn) {
  if (!TryHold(pHdl, [](uint64_t) { return true; })) return NiIHdlRef();
  return NiIHdlRef(pHdl, pHdl->mHdl, fn);
}

bool NiIHdlAlive(NI_HDL hdl, uint32_t opening) {
  const NiITableEntry way;
  if (!way.ok() || hdl < 0 || NiISlotOf(hdl) >= ni_max_hdls) return false;
  const uint64_t life = nitab[NiISlotOf(hdl)].mLife.load(std::memory_order_acquire);
  return (life & kClosed) == 0 && static_cast<uint32_t>(life) == opening;
}

NiIHdlRef &NiIHdlRef::operator=(NiIHdlRef &&o) noexcept {
  if (this != &o) {
    Drop();
    p_ = o.p_;
    hdl_ = o.hdl_;
    fn_ = o.fn_;
    o.p_ = nullptr;
  }
  return *this;
}

int NiIHdlRef::ClosedResult() const {
  InvalidHdl(hdl_, fn_);
  return NIEINVAL;
}

int NiICreateHandle(NITAB **ppHdl, NI_STAT kind, DPTRC_HDL_VAR *ppTrc, bool creating) {
  static const ZOR_UC *fn = cU("NiICreateHandle");
  if (niIsInitialized.load() < 1) {
    int rc = NiIEnsureInit();
    if (rc != 0) {
      NI_TRC_ERR(ppTrc, cU("%s: NiInit failed (rc=%d)\n"), fn, rc);
      return rc;
    }
  }
  if (*ppHdl != nullptr) NI_TRC_ERR(ppTrc, cU("%s: *ppHdl should be NULL\n"), fn);
  if (kind != NI_INITIAL_LIS && kind != NI_INITIAL_RIL && kind != NI_INITIAL_CON) {
    NI_ERR_SET(NIEINVAL, cU("%s: invalid type (%d)"), fn, kind);
    NI_TRC_WARN(ppTrc, cU("%s: invalid type (%d)\n"), fn, kind);
    return NIEINVAL;
  }
  NITAB *p = nullptr;
  {
    const NiITableEntry way;
    if (!way.ok()) {
      NI_ERR_SET(NIECALL, cU("%s: NI library being released"), fn);
      NI_TRC_WARN(ppTrc, cU("%s: NI library being released\n"), fn);
      return NIECALL;
    }
    HdlLock lock;
    void *rec = nitab_free_hdl ? FtTakeRec(nitab_free_hdl) : nullptr;
    if (nitab_free_hdl == nullptr)
      NI_TRC_WARN(nullptr, cU("%s: nitab_free_hdl=NULL; niIsInitialized=%d\n"), fn,
                  static_cast<int>(niIsInitialized.load()));
    if (rec == nullptr) {
      NI_ERR_SET(NIEINVAL, cU("%s: no more free handles (%d)"), fn, ni_max_hdls);
      NI_TRC_WARN(ppTrc, cU("%s: no more free handles (%d)\n"), fn, ni_max_hdls);
      return NIEINVAL;
    }
    int slot = FtRecIndex(nitab_free_hdl, rec);
    p = &nitab[slot];
    const int oldGen = p->mHdl & 7;
    // Number, state and life are read by checks of stale numbers at any
    // time: they are stored, never wiped.
    memset(static_cast<void *>(p), 0, offsetof(NITAB, mHdl));
    char *rest = reinterpret_cast<char *>(p) + offsetof(NITAB, mType) + sizeof(NI_STAT);
    memset(rest, 0, offsetof(NITAB, mLife) - (offsetof(NITAB, mType) + sizeof(NI_STAT)));
    std::atomic_ref<NI_HDL>(p->mHdl).store((slot << 3) | ((oldGen + 1) & 7),
                                           std::memory_order_relaxed);
    std::atomic_ref<NI_STAT>(p->mType).store(kind, std::memory_order_relaxed);
    // The descriptors say "none" before any other thread can meet the entry.
    switch (kind) {
      case NI_INITIAL_LIS:
        p->lis.mIPSocket.socketNo = NI_INVALID_SOCK;
        p->lis.mUDSocket.socketNo = NI_INVALID_SOCK;
        break;
      case NI_INITIAL_RIL: p->ril.mSocket.socketNo = NI_INVALID_SOCK; break;
      default: p->con.mSocket.socketNo = NI_INVALID_SOCK; break;
    }
    // A creating call holds its entry from here on: an exit, which counts
    // holds, waits for it.
    std::atomic_ref<unsigned char>(p->mCreating).store(creating ? 1 : 0, std::memory_order_relaxed);
    p->mLife.store(++g_openings + (creating ? kHold : 0), std::memory_order_release);
    p->mNext = g_pActiveHdlList;
    if (g_pActiveHdlList) g_pActiveHdlList->mPrev = p;
    g_pActiveHdlList = p;
  }
  p->mStartTime = time(nullptr);
  p->mTrace = nip_trace_all.load();
  p->mTraceFile = ppTrc;
  p->mBlockMode = 1;
  p->mInTcList = 0;
  switch (kind) {
    case NI_INITIAL_LIS: p->lis.mAcl = nullptr; break;
    case NI_INITIAL_RIL:
      p->ril.mAddr1 = NI_ADDR_ANY_INIT;
      p->ril.mAddr2 = NI_ADDR_ANY_INIT;
      break;
    default: p->con.mPeerAddr = NI_ADDR_ANY_INIT; break;
  }
  *ppHdl = p;
  NI_HDL_TRC(p, 2, 1, cU("%s: hdl %d state %s\n"), fn, p->mHdl, NiIGetStatName(kind));
  return 0;
}

namespace {
int CloseSock(const NITAB *pHdl, SI_SOCK *s, const ZOR_UC *fn) {
  int sirc;
  do {
    sirc = SiClose(s);
  } while (sirc == SI_EINTR);
  int rc = 0;
  if (sirc != SI_OK)
    rc = NiISystemError({sirc, SI_ID_SiClose, pHdl, s, s->lastError}, NI_HERE(fn), 1);
  s->socketNo = NI_INVALID_SOCK;
  return rc;
}
}  // namespace

namespace {
void TraceClose(NITAB *pHdl, NI_STAT st, const ZOR_UC *fn) {
  if (st == NI_CONN_WAIT)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: called for hdl %d while waiting for connection\n"), fn,
               pHdl->mHdl);
  if (st == NI_INITIAL_LIS || st == NI_INITIAL_RIL || st == NI_INITIAL_CON)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: closing initial hdl %d\n"), fn, pHdl->mHdl);
  else if (st == NI_LISTEN)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: shutdown and close hdl %d/sock %d - sock %d\n"), fn, pHdl->mHdl,
               pHdl->lis.mIPSocket.socketNo, pHdl->lis.mUDSocket.socketNo);
  else if (st == NI_RI_LISTEN)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: shutdown and close pseudo listen hdl %d/sock %d\n"), fn,
               pHdl->mHdl, pHdl->ril.mSocket.socketNo);
  else
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: shutdown and close hdl %d/sock %d\n"), fn, pHdl->mHdl,
               pHdl->con.mSocket.socketNo);
}

// Wakes the calls that wait on a closed handle's sockets (poll, receive,
// send and accept return); the sockets stay the holders' until the release.
// Only the descriptor is read: the socket records are the holders'.
void Wake(const NITAB *pHdl, NI_STAT st) {
  const auto down = [](const SI_SOCK &s) {
    const int fd = std::atomic_ref<int>(const_cast<int &>(s.socketNo)).load();
    if (fd == NI_INVALID_SOCK) return;
    SI_SOCK copy{fd, s.family, s.type, 0};
    // Only a wake-up: a socket that is shut down or closed already has none waiting.
    (void)SiShutdown(&copy, SI_SHUT_RDWR);
  };
  if (NI_IS_LISTEN_KIND(st)) {
    down(pHdl->lis.mIPSocket);
    down(pHdl->lis.mUDSocket);
  } else if (NI_IS_CON_KIND(st) &&
             std::atomic_ref<const unsigned char>(pHdl->con.mOffered).load() != 2) {
    // A passed handle's socket serves the receiver now: shut down, it
    // would break the receiver's connection. Its own calls refuse to wait
    // on it (NIEPASSED), so none is there to wake but one that began
    // before the socket left, which ends at its time-out or at the
    // socket's next event.
    down(pHdl->con.mSocket);
  }
}

// What the handle owns goes, and the slot goes back (the close, or the
// last call that held the handle after its close).
int ReleaseEntry(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiICloseHandle");
  const NI_STAT st = pHdl->mType;
  int rc = 0;
  if (NI_IS_LISTEN_KIND(st)) {
    if (pHdl->lis.mAcl) NiIAclDelete(pHdl);
    if (pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK)
      rc = CloseSock(pHdl, &pHdl->lis.mIPSocket, fn);
    SI_SOCK *uds = &pHdl->lis.mUDSocket;
    if (uds->socketNo != NI_INVALID_SOCK) {
      if (pHdl->mRemovePath) NiIUdsRemoveOwn(pHdl, fn);
      int sirc;
      do {
        sirc = SiClose(uds);
      } while (sirc == SI_EINTR);
      uds->socketNo = NI_INVALID_SOCK;
    }
  } else if (NI_IS_RI_KIND(st)) {
    rc = NiIRiSrvCloseHandle(pHdl);
  } else {
    if (pHdl->mXHdl && pHdl->mXHdlOps && pHdl->mXHdlOps->close)
      pHdl->mXHdlOps->close(pHdl, pHdl->mXHdl);
    NiIAlGiveBack(pHdl);
    if (pHdl->con.mSocket.socketNo != NI_INVALID_SOCK) rc = CloseSock(pHdl, &pHdl->con.mSocket, fn);
    NiIOwnMsgFree(pHdl);
    NiIWriteRestFree(pHdl);
    NiIHeldFree(pHdl);
    pHdl->con.mPendDataLenToRead = 0;
    pHdl->con.mPendHdrLenToRead = 0;
    pHdl->con.mPendDataLenToWrite = 0;
    pHdl->con.mPendHdrLenToWrite = 0;
    std::atomic_ref<unsigned char>(pHdl->con.mOffered).store(0);
    std::atomic_ref<unsigned char>(pHdl->con.mPongDue).store(0);
    pHdl->mXHdl = nullptr;
    pHdl->mXHdlOps = nullptr;
    pHdl->mShownExt.store(0, std::memory_order_relaxed);
  }
  if (NiITcInList(pHdl)) NiITcDelHdl(pHdl);

  HdlLock lock;
  std::atomic_ref<NI_STAT>(pHdl->mType).store(NI_FREE, std::memory_order_relaxed);
  // Closed with no holds (a release by the close drops the close's own
  // hold here), before the slot can be given out again.
  pHdl->mLife.store(kClosed | static_cast<uint32_t>(pHdl->mLife.load()), std::memory_order_release);
  int slot = static_cast<int>(pHdl - nitab);
  // The free list is a stack: the slot freed last is given out next, with
  // the next generation, which is what keeps a stale number from matching.
  FtReturnRec(nitab_free_hdl, FtRecAt(nitab_free_hdl, slot));
  if (pHdl->mPrev)
    pHdl->mPrev->mNext = pHdl->mNext;
  else
    g_pActiveHdlList = pHdl->mNext;
  if (pHdl->mNext) pHdl->mNext->mPrev = pHdl->mPrev;
  pHdl->mNext = pHdl->mPrev = nullptr;
  return rc;
}

// The close: `held` tells whether the caller's own hold goes with it.
int CloseEntry(NITAB *pHdl, unsigned char removePath, bool held) {
  static const ZOR_UC *fn = cU("NiICloseHandle");
  const NI_STAT st = pHdl->mType;
  uint64_t life = pHdl->mLife.load(std::memory_order_acquire);
  // Closed, and held by this close until it has done its part.
  for (;;) {
    if ((life & kClosed) != 0) {
      NI_TRC_WARN(nullptr, cU("%s: hdl %d closed in the meantime; race? (old rc=%d)\n"), fn,
                  pHdl->mHdl, 0);
      if (held) {
        const uint64_t left = pHdl->mLife.fetch_sub(kHold, std::memory_order_acq_rel) - kHold;
        if (Holds(left) == 0) ReleaseEntry(pHdl);
      }
      return NIEINVAL;
    }
    const uint64_t want = (life | kClosed) + (held ? 0 : kHold);
    if (pHdl->mLife.compare_exchange_weak(life, want, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      life = want;
      break;
    }
  }
  TraceClose(pHdl, st, fn);
  pHdl->mRemovePath = removePath;
  if (Holds(life) == 1) {
    // Nobody else inside: released now, as a close always did.
    return ReleaseEntry(pHdl);
  }
  Wake(pHdl, st);
  const uint64_t left = pHdl->mLife.fetch_sub(kHold, std::memory_order_acq_rel) - kHold;
  return Holds(left) == 0 ? ReleaseEntry(pHdl) : 0;
}
}  // namespace

void NiIReleaseClosed(NITAB *pHdl) { ReleaseEntry(pHdl); }

int NiICloseHandle(NITAB *pHdl, unsigned char removePath) {
  const bool own =
      std::atomic_ref<unsigned char>(pHdl->mCreating).exchange(0, std::memory_order_acq_rel) != 0;
  return CloseEntry(pHdl, removePath, own);
}

void NiIEndCreating(NITAB *pHdl) {
  if (std::atomic_ref<unsigned char>(pHdl->mCreating).exchange(0, std::memory_order_acq_rel) != 0)
    NiIDropPlace(pHdl);
}

int NiIHdlRef::Close(unsigned char removePath) {
  NITAB *p = p_;
  p_ = nullptr;
  return p == nullptr ? NIEINVAL : CloseEntry(p, removePath, true);
}

namespace {
int CloseChecked(NI_HDL handle, unsigned char removePath, const ZOR_UC *fn) {
  NiIHdlRef pHdl = NiIGetHdl(handle, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_DG_UNCONNECTED);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_DG_CONNECTED);
  return pHdl.Close(removePath);
}
}  // namespace

int NiCloseHandle(NI_HDL handle) { return CloseChecked(handle, 1, cU("NiCloseHandle")); }

int NiCloseHandleKP(NI_HDL handle) { return CloseChecked(handle, 0, cU("NiCloseHandleKP")); }

namespace {
// A handle some call still holds, or one closed whose last holder has not
// released it yet (under hdl_section for the state).
bool InUse(const NITAB &e) {
  const uint64_t life = e.mLife.load(std::memory_order_acquire);
  return Holds(life) != 0 || ((life & kClosed) != 0 && NiIStatOf(&e) != NI_FREE);
}
bool AnyInUse() {
  HdlLock lock;
  for (int i = 0; i < ni_max_hdls; ++i)
    if (InUse(nitab[i])) return true;
  return false;
}
}  // namespace

bool NiIAwaitHolders(int boundMs) {
  if (nitab == nullptr) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (AnyInUse()) {
    // The handles of calls inside are closed, which wakes their waits; the
    // last holder of each releases it. An entry still being created is its
    // creator's until it hands it out or closes it.
    for (int i = 0; i < ni_max_hdls; ++i) {
      if (Holds(nitab[i].mLife.load(std::memory_order_acquire)) == 0 || NiICreating(&nitab[i]))
        continue;
      NiIHdlRef held = NiIHoldEntry(&nitab[i], cU("NiExit"));
      if (held != nullptr) held.Close(1);
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int NiCloseAll(void) {
  if (niIsInitialized.load() <= 0) return 0;
  const NiITableEntry way;
  if (!way.ok()) return 0;
  // No table lock over the walk: a close takes the traffic list's lock,
  // which a traffic callback holds while it closes (and so takes the
  // table's lock). Each entry is held by the opening it was seen in.
  for (int i = 0; i < ni_max_hdls; ++i) {
    NITAB *p = &nitab[i];
    const uint64_t seen = p->mLife.load(std::memory_order_acquire);
    // An entry still being set up, or not yet handed out by the call that
    // made it, is its creator's, who closes it on failure; only handles
    // that stand are NI's to close here.
    if ((seen & kClosed) != 0 || NiIStatOf(p) < NI_STAT_USABLE || NiICreating(p)) continue;
    NiIHdlRef held = NiIHoldOf(HdlOf(p), static_cast<uint32_t>(seen));
    if (held != nullptr) held.Close(1);
  }
  return 0;
}
