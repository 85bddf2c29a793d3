// The handle table: entries, states, the handle check, creation and close.
#include <cerrno>
#include <cstring>
#include <ctime>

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

void NiISetStat(NITAB *pHdl, NI_STAT state, const ZOR_UC *caller) {
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: state of hdl %d %s\n"), caller, pHdl->mHdl, NiIGetStatName(state));
  pHdl->mType = state;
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
// The handle this thread last passed through the handle check, and the name
// of the public function that checked it: a hold on the same handle reports
// a handle lost in a wait under that name, as the check would have.
struct CheckedHdl {
  const NITAB *pHdl = nullptr;
  NI_HDL hdl = NI_INVALID_HDL;
  const ZOR_UC *fn = nullptr;
};
thread_local CheckedHdl t_checked;
// The entry whose handle the last hold of this thread found gone.
thread_local const NITAB *t_lost = nullptr;
// Openings of slots so far, under hdl_section.
uint32_t g_openings = 0;

NITAB *InvalidHdl(NI_HDL hdl, const ZOR_UC *fn) {
  NI_ERR_SET(NIEINVAL, cU("%s: invalid hdl %d"), fn, hdl);
  if (hdl == NI_INVALID_HDL)
    NI_TRC(nullptr, 2, cU("%s: invalid hdl %d\n"), fn, hdl);
  else
    NI_TRC_WARN(nullptr, cU("%s: invalid hdl %d\n"), fn, hdl);
  return nullptr;
}
}  // namespace

NITAB *NiIGetHdl(NI_HDL hdl, const ZOR_UC *fn) {
  if (hdl >= 0 && NiISlotOf(hdl) < ni_max_hdls && nitab != nullptr) {
    NITAB *p = &nitab[NiISlotOf(hdl)];
    if (p->mType >= NI_STAT_USABLE && p->mHdl == hdl) {
      t_checked = CheckedHdl{p, hdl, fn};
      t_lost = nullptr;
      return p;
    }
  }
  return InvalidHdl(hdl, fn);
}

NiIHdlSection::NiIHdlSection() { ThrRecMtxLock(&hdl_section); }
NiIHdlSection::~NiIHdlSection() { ThrRecMtxUnlock(&hdl_section); }

NiIHdlHold::NiIHdlHold(const NITAB *pHdl, const ZOR_UC *fn) : pHdl_(pHdl), fn_(fn) {
  t_lost = nullptr;
  HdlLock lock;
  hdl_ = pHdl->mHdl;
  opening_ = pHdl->mOpening;
  if (t_checked.pHdl == pHdl && t_checked.hdl == hdl_) fn_ = t_checked.fn;
}

bool NiIHdlHold::Gone() const {
  {
    HdlLock lock;
    if (pHdl_->mHdl == hdl_ && pHdl_->mOpening == opening_ && pHdl_->mType != NI_FREE) return false;
  }
  t_lost = pHdl_;
  InvalidHdl(hdl_, fn_);
  return true;
}

bool NiIHdlLost(const NITAB *pHdl) { return pHdl != nullptr && t_lost == pHdl; }

int NiICreateHandle(NITAB **ppHdl, NI_STAT kind, DPTRC_HDL_VAR *ppTrc) {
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
    int oldGen = p->mHdl & 7;
    memset(static_cast<void *>(p), 0, sizeof *p);
    p->mHdl = (slot << 3) | ((oldGen + 1) & 7);
    p->mOpening = ++g_openings;
    p->mType = kind;
    p->mNext = g_pActiveHdlList;
    if (g_pActiveHdlList) g_pActiveHdlList->mPrev = p;
    g_pActiveHdlList = p;
  }
  p->mStartTime = time(nullptr);
  p->mTrace = nip_trace_all;
  p->mTraceFile = ppTrc;
  p->mBlockMode = 1;
  p->mInTcList = 0;
  switch (kind) {
    case NI_INITIAL_LIS:
      p->lis.mIPSocket.socketNo = NI_INVALID_SOCK;
      p->lis.mUDSocket.socketNo = NI_INVALID_SOCK;
      p->lis.mAcl = nullptr;
      break;
    case NI_INITIAL_RIL:
      p->ril.mSocket.socketNo = NI_INVALID_SOCK;
      p->ril.mAddr1 = NI_ADDR_ANY_INIT;
      p->ril.mAddr2 = NI_ADDR_ANY_INIT;
      break;
    default:
      p->con.mSocket.socketNo = NI_INVALID_SOCK;
      p->con.mPeerAddr = NI_ADDR_ANY_INIT;
      break;
  }
  t_lost = nullptr;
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

int NiICloseHandle(NITAB *pHdl, unsigned char removePath) {
  static const ZOR_UC *fn = cU("NiICloseHandle");
  const NI_STAT st = pHdl->mType;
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

  int rc = 0;
  if (NI_IS_LISTEN_KIND(st)) {
    if (pHdl->lis.mAcl) NiIAclDelete(pHdl);
    if (pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK)
      rc = CloseSock(pHdl, &pHdl->lis.mIPSocket, fn);
    SI_SOCK *uds = &pHdl->lis.mUDSocket;
    if (uds->socketNo != NI_INVALID_SOCK) {
      if (removePath) NiIUdsRemoveOwn(pHdl, fn);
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
    if (pHdl->con.mInAcceptList) {
      ThrMtxLock(&accListMutex);
      if (niAcceptList) {
        int i = NiIAlFindEntry(&pHdl->con.mPeerAddr, 0, nullptr);
        if (i >= 0 && niAcceptList[i].count > 0) --niAcceptList[i].count;
      }
      pHdl->con.mInAcceptList = 0;
      ThrMtxUnlock(&accListMutex);
    }
    if (pHdl->con.mSocket.socketNo != NI_INVALID_SOCK) rc = CloseSock(pHdl, &pHdl->con.mSocket, fn);
    NiIAheadFree(pHdl);
    pHdl->con.mPendDataLenToRead = 0;
    pHdl->con.mPendHdrLenToRead = 0;
    pHdl->con.mPendDataLenToWrite = 0;
    pHdl->con.mPendHdrLenToWrite = 0;
    pHdl->mXHdl = nullptr;
    pHdl->mXHdlOps = nullptr;
  }
  if (NiITcInList(pHdl)) NiITcDelHdl(pHdl);

  HdlLock lock;
  if (pHdl->mType == NI_FREE) {
    NI_TRC_WARN(nullptr, cU("%s: hdl %d closed in the meantime; race? (old rc=%d)\n"), fn,
                pHdl->mHdl, rc);
    return NIEINVAL;
  }
  pHdl->mType = NI_FREE;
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

namespace {
int CloseChecked(NI_HDL handle, unsigned char removePath, const ZOR_UC *fn) {
  NITAB *pHdl = NiIGetHdl(handle, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_DG_UNCONNECTED);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_DG_CONNECTED);
  return NiICloseHandle(pHdl, removePath);
}
}  // namespace

int NiCloseHandle(NI_HDL handle) { return CloseChecked(handle, 1, cU("NiCloseHandle")); }

int NiCloseHandleKP(NI_HDL handle) { return CloseChecked(handle, 0, cU("NiCloseHandleKP")); }

int NiCloseAll(void) {
  if (niIsInitialized.load() <= 0) return 0;
  HdlLock lock;
  for (int i = 0; i < ni_max_hdls; ++i)
    if (nitab[i].mType != NI_FREE) NiICloseHandle(&nitab[i], 1);
  return 0;
}
