// Buffered handles: the extension of a connection handle, its set-up and
// removal, the operations through which the public NI functions reach it,
// its handle parameters, its status, the error stored for the next call,
// allocation through the handle and the handshake counter.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nibuf");

// The public reads, writes and waits of a buffered handle take their turn
// in it (the close comes with the last hold, when no call is inside).
int TurnRead(NITAB *pHdl, NI_XHDL *pXHdl, ZOR_RAW *pBuffer, unsigned size, int timeout,
             unsigned *pRead) {
  *pRead = 0;
  const NiBufITurn turn(pHdl, timeout);
  if (!turn.Held()) return turn.Refused(cU("NiBufIRead"));
  return NiBufIRead(pHdl, pXHdl, pBuffer, size, timeout, pRead);
}

int TurnWrite(NITAB *pHdl, NI_XHDL *pXHdl, const void *pData, unsigned length, int timeout,
              unsigned *pWritten) {
  if (pWritten) *pWritten = 0;
  const NiBufITurn turn(pHdl, timeout);
  if (!turn.Held()) return turn.Refused(cU("NiBufIWrite"));
  return NiBufIWrite(pHdl, pXHdl, pData, length, timeout, pWritten);
}

int TurnCheck(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, unsigned *pLen, unsigned char mode) {
  if (pLen) *pLen = 0;
  // A handle whose socket went to another process is ready at once, as its
  // stored error makes it (NiBufICheck): its next call meets the error.
  // Another thread's call inside it meanwhile is no reason to answer a
  // short wait with a time-out, which would tell the caller to wait on.
  if (NiISockGone(pHdl)) return 0;
  const NiBufITurn turn(pHdl, timeout);
  if (!turn.Held()) return turn.Refused(cU("NiBufICheck"));
  return NiBufICheck(pHdl, pXHdl, timeout, pLen, mode);
}

const NI_XHDL_OPS kBufHdlOps = {NiBufIClose,       TurnRead,          TurnWrite,
                                NiBufIGetHdlParam, NiBufISetHdlParam, TurnCheck};

const ZOR_UC *StatusText(unsigned char status, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *const names[] = {cU("OFF"), cU("CONN_WAIT"), cU("OK"),
                                        cU("ERR"), cU("ACCEPTING"), cU("SENDING")};
  if (status < 6) return names[status];
  NI_TRC(ppTrc, 2, cU("%s: unknown status %d\n"), cU("NiBufIStatusText"), status);
  return cU("???");
}

const ZOR_UC *TalkModeName(unsigned char mode) {
  return mode == NI_MESG_IO ? cU("MESG_IO") : mode == NI_RAW_IO ? cU("RAW_IO") : cU("ROUT_IO");
}

int ParamInvalid(const ZOR_UC *fn, const ZOR_UC *cond) {
  return NiIParamInvalid(fn, cond, kModule, __LINE__);
}

// Buffering is switched off only when nothing the layer holds would go with
// it: output the socket does not take now would be lost (and the plain
// handle left inside the half-sent message), and so would received bytes
// nobody has taken. Such a switch is refused rather than answered with
// success; the caller sends or reads first (a write check flushes the
// list). A handle whose stream failed (status ERR) leaves its state so.
int SwitchOffRefused(NITAB *pHdl, NI_XHDL *x, const ZOR_UC *fn) {
  if (x->mStatus == NI_BUFSTAT_ERR) return 0;
  if (x->mpOutQueue != nullptr && x->mHandshake == 0) {
    const int rc = NiBufIEmptyOutQueue(pHdl, x, 0);
    if (rc != 0 && rc != NIETIMEOUT) return rc;
  }
  const bool out = x->mpOutQueue != nullptr;
  const bool in = NiBufIHoldsInput(pHdl, x);
  if (!out && !in) return 0;
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d holds buffered data (%c%c); bufstat stays on\n"), fn,
             pHdl->mHdl, in ? 'r' : '-', out ? 'w' : '-');
  return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d holds buffered data (%c%c); bufstat stays on"), fn,
                    pHdl->mHdl, in ? 'r' : '-', out ? 'w' : '-');
}

// Empties the packet slot (the marker is only taken out) and the fragment.
void DropInput(NI_XHDL *x) {
  if (x->mpInPacket != &NIPING_BUFFER) NiBufFree(&x->mpInPacket);
  x->mpInPacket = nullptr;
  NiBufFree(&x->mpInFragment);
  while (x->mpInBacklog != nullptr) {
    NIBUFFER *p = x->mpInBacklog;
    x->mpInBacklog = p->mpNext;
    NiBufFree(&p);
  }
}

// Writes the ready segment without waiting before a change of the
// handshake counter; a blocked socket is no failure here.
int FreeReadyQueue(NITAB *pHdl, NI_XHDL *x, bool traceInConnWait, const ZOR_UC *fn) {
  if (x->mpNextReady == nullptr) return 0;
  int rc = NiBufISendReadyQueue(pHdl, x, 0);
  if (rc == NIETIMEOUT) {
    if (traceInConnWait || pHdl->mType != NI_CONN_WAIT)
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: ready-queue could not be freed (hdl %d)\n"), fn, pHdl->mHdl);
    if (x->mpInFragment != nullptr)
      NI_TRC_WARN(pHdl->mTraceFile, cU("%s: hdl %d in fragment read\n"), fn, pHdl->mHdl);
    return 0;
  }
  return rc;
}

void SelUpdateTraced(NITAB *pHdl, NI_XHDL *x, const ZOR_UC *fn) {
  int rc = NiBufISelUpdate(pHdl, x);
  if (rc != 0) NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISelUpdate failed (rc=%d)\n"), fn, rc);
}
}  // namespace

int NiBufIHdlInit(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiBufIHdlInit");
  NI_HDL_TRC(pHdl, 3, 2, cU("%s: init for hdl %d\n"), fn, pHdl->mHdl);
  if (pHdl->mXHdl != nullptr || pHdl->mXHdlOps != nullptr) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: called with filled extension (%p;%p)\n"), fn,
               static_cast<void *>(pHdl->mXHdl), static_cast<const void *>(pHdl->mXHdlOps));
    return NI_ERR_SET(NIEINTERN, cU("%s: called with filled extension"), fn);
  }
  auto *x = static_cast<NI_XHDL *>(calloc(1, sizeof(NI_XHDL)));
  if (x == nullptr) {
    NI_TRC_SYS(pHdl->mTraceFile, cU("%s: malloc failed for %d bytes (hdl %d\n"), fn,
               static_cast<int>(sizeof(NI_XHDL)), pHdl->mHdl);
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                      static_cast<int>(sizeof(NI_XHDL)));
  }
  x->mStatus = NI_BUFSTAT_OK;
  x->mTalkMode = NI_MESG_IO;
  x->mpAllocFunc = NiBufIAllocDefault;
  x->mMaxMsgLen = NIBUF_MAXALLOC;
  x->mSendHdlPossible = static_cast<unsigned char>(NiISendHdlPossible(pHdl));
  // A descriptor a plain read switched for its wait gets the handle's mode
  // back: the buffered layer's transfers of descriptors do not ask not to
  // wait.
  if (NI_IS_CON_KIND(pHdl->mType)) NiIRecvWaitsEnd(pHdl);
  pHdl->mXHdl = x;
  pHdl->mXHdlOps = &kBufHdlOps;
  NiBufIShowExt(pHdl);
  return 0;
}

void NiBufIShowExt(NITAB *pHdl) {
  const NI_XHDL *x = pHdl->mXHdl;
  unsigned char shown = 0;
  if (x != nullptr)
    shown = NI_SHOWN_BUFFERED | (NiBufIGetExtText(x) != nullptr ? NI_SHOWN_PROTECTED : 0);
  pHdl->mShownExt.store(shown, std::memory_order_relaxed);
}

int NiBufIGetBufHdl(NITAB *pHdl, NI_XHDL **ppXHdl) {
  *ppXHdl = pHdl->mXHdl;
  if (pHdl->mXHdl == nullptr || pHdl->mXHdlOps == nullptr) {
    *ppXHdl = nullptr;
    return NIEINVAL;
  }
  return 0;
}

void **NiBufIGetExt(NI_XHDL *pXHdl) { return &pXHdl->mpExtData; }

const ZOR_UC *NiBufIGetExtText(const NI_XHDL *pXHdl) {
  return pXHdl->mpExtOps != nullptr ? cU("SNC") : nullptr;
}

int NiBufIEnterHeld(NITAB *pHdl, const ZOR_UC *fn, NI_XHDL **ppXHdl) {
  if (NiBufIGetBufHdl(pHdl, ppXHdl) != 0) return ParamInvalid(fn, cU("*ppBufHdl == NULL"));
  return NiBufICheckError(pHdl, *ppXHdl);
}

bool NiITakeTurn(unsigned char &turn, int timeout, const NITAB *pClosedOf) {
  std::atomic_ref<unsigned char> flag(turn);
  const NiIDeadline deadline(timeout);
  for (int tries = 0;; ++tries) {
    unsigned char none = 0;
    if (flag.compare_exchange_strong(none, 1, std::memory_order_acquire)) return true;
    if ((pClosedOf != nullptr && NiIMarkedClosed(pClosedOf)) || deadline.Left() == 0) return false;
    if (tries < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

NiBufITurn::NiBufITurn(NITAB *pHdl, int timeout)
    : pHdl_(pHdl), held_(NiITakeTurn(pHdl->mBufTurn, timeout, pHdl)) {}

NiBufITurn::~NiBufITurn() {
  if (held_) std::atomic_ref<unsigned char>(pHdl_->mBufTurn).store(0, std::memory_order_release);
}

int NiBufITurn::Refused(const ZOR_UC *fn) const {
  // Another thread's call holds a handle whose socket went to another
  // process: a wait for the turn would not make it the caller's again.
  if (NiISockGone(pHdl_)) return NiIGoneRefused(pHdl_, fn);
  NI_HDL_TRC(pHdl_, 2, 1, cU("%s: hdl %d is in use by another thread\n"), fn, pHdl_->mHdl);
  return NI_ERR_SET(NIETIMEOUT, cU("%s: hdl %d is in use by another thread"), fn, pHdl_->mHdl);
}

NiIHdlRef NiBufIEnter(NI_HDL hdl, const ZOR_UC *fn, NI_XHDL **ppXHdl, int *pRc) {
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) {
    *pRc = NIEINVAL;
    return NiIHdlRef();
  }
  *pRc = NiBufIEnterHeld(pHdl, fn, ppXHdl);
  return *pRc == 0 ? std::move(pHdl) : NiIHdlRef();
}

void NiBufISetStatus(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char status) {
  if (pXHdl->mStatus == status) return;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d changed from %s to %s\n"), cU("NiBufISetStatus"),
             pHdl->mHdl, StatusText(pXHdl->mStatus, pHdl->mTraceFile),
             StatusText(status, pHdl->mTraceFile));
  pXHdl->mStatus = status;
}

int NiBufISetError(NITAB *pHdl, NI_XHDL *pXHdl, int rc) {
  static const ZOR_UC *fn = cU("NiBufISetError");
  if (pXHdl->mStatus == NI_BUFSTAT_ERR) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: discarding error %d due to older error\n"), fn, rc);
    return rc;
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: save rc %d in buffer (hdl %d)\n"), fn, rc, pHdl->mHdl);
  DropInput(pXHdl);
  NiBufISetStatus(pHdl, pXHdl, NI_BUFSTAT_ERR);
  ZOR_UC *area = nullptr;
  unsigned areaLen = 0;
  int erc = ErrGetAttr(&area, &areaLen);
  if (erc != ERR_OK || areaLen == 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: ErrGetAttr failed (rc=%d) for hdl %d\n"), fn, erc,
               pHdl->mHdl);
    NI_ERR_SET(NIEINTERN, cU("%s: no error information found"), fn);
  } else {
    // The saved copy comes from NiBufAlloc whatever the handle's allocation
    // function is (the user never sees this buffer); given to the copy as
    // its buffer, it is filled there without a second allocation.
    const unsigned bytes = areaLen * static_cast<unsigned>(sizeof(ZOR_UC));
    NIBUFFER *saved = nullptr;
    if (NiBufAlloc(&saved, static_cast<int>(bytes), cU("NIBUF")) == 0 &&
        NiBufICopyTo(pHdl, pXHdl, &saved, reinterpret_cast<const ZOR_RAW *>(area), bytes) == 0)
      pXHdl->mpInPacket = saved;
    else
      NiBufFree(&saved);
  }
  return NiBufISelUpdate(pHdl, pXHdl) != 0 ? NIEINTERN : rc;
}

int NiBufICheckError(NITAB *pHdl, NI_XHDL *pXHdl) {
  static const ZOR_UC *fn = cU("NiBufICheckError");
  if (pXHdl->mStatus != NI_BUFSTAT_ERR) return 0;
  NIBUFFER *saved = pXHdl->mpInPacket;
  if (saved == nullptr || saved == &NIPING_BUFFER) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: buffer of hdl %d in stat err without errinfo"), fn, pHdl->mHdl);
    return NIEINTERN;
  }
  ErrClear();
  ErrCpTo(reinterpret_cast<const ZOR_UC *>(saved->mpData),
          saved->mDataLen / static_cast<unsigned>(sizeof(ZOR_UC)));
  int rc = atoiUc(ErrGetFld(ERR_FLD_RC));
  if (rc == 0) rc = NIEINTERN;  // a stored error is never success
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: setting errInfo for hdl %d (rc=%d)\n"), fn, pHdl->mHdl, rc);
  NiBufFree(&pXHdl->mpInPacket);
  return rc;
}

int NiBufICallAlloc(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, unsigned length,
                    const ZOR_UC *name) {
  static const ZOR_UC *fn = cU("NiBufICallAlloc");
  *ppBuffer = nullptr;
  int rc = pXHdl->mpAllocFunc(ppBuffer, length, name);
  if (rc != 0) return rc;
  NIBUFFER *p = *ppBuffer;
  if (p == nullptr) return NI_ERR_SET(NIEINTERN, cU("%s: allocfunc returned no buffer"), fn);
  if (p->mSpaceLen >= length) {
    p->mpData = p->mpSpace;
    p->mDataLen = 0;
    return 0;
  }
  ZOR_UC peer[NI_NODEADDR_STR_LEN];
  NiAddrToStr(&pHdl->con.mPeerAddr, peer, std::size(peer), 1);
  NI_TRC_ERR(pHdl->mTraceFile,
             cU("%s: allocfunc returned small buffer (%d<%d;hdl %d;peer=%s;local=%d)\n"), fn,
             static_cast<int>(p->mSpaceLen), static_cast<int>(length), pHdl->mHdl, peer,
             NiILocalPort(pHdl));
  NI_ERR_SET(NIETOO_BIG, cU("%s: retured buffer too small (%d<%d)"), fn,
             static_cast<int>(p->mSpaceLen), static_cast<int>(length));
  NiBufFree(ppBuffer);
  return NIETOO_BIG;
}

int NiBufICopyTo(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, const ZOR_RAW *pData,
                 unsigned length) {
  static const ZOR_UC *fn = cU("NiBufICopyTo");
  NIBUFFER *p = *ppBuffer;
  if (p != nullptr && pData >= p->mpSpace && pData + length <= p->mpSpace + p->mSpaceLen) {
    p->mpData = const_cast<ZOR_RAW *>(pData);
    p->mDataLen = length;
    NI_HDL_TRC(pHdl, 3, 2, cU("%s: Adjusting data in NIBUF len=%d\n"), fn,
               static_cast<int>(length));
    return 0;
  }
  if (p == nullptr || p->mSpaceLen < length || p->mType == NIBUF_DUPLICATE) {
    NiBufFree(ppBuffer);
    int rc = NiBufICallAlloc(pHdl, pXHdl, ppBuffer, length, cU("NIBUF"));
    if (rc != 0) return rc;
    p = *ppBuffer;
  }
  if (length) memmove(p->mpSpace, pData, length);
  p->mpData = p->mpSpace;
  p->mDataLen = length;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: save data in NIBUF len=%d\n"), fn, static_cast<int>(length));
  return 0;
}

int NiBufISetHS(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char on) {
  static const ZOR_UC *fn = cU("NiBufISetHS");
  if (on == 1) {
    if (pXHdl->mHandshake == 0) {
      int rc = FreeReadyQueue(pHdl, pXHdl, false, fn);
      if (rc != 0) return rc;
    }
    if (pXHdl->mHandshake++ == 0) SelUpdateTraced(pHdl, pXHdl, fn);
  } else {
    if (pXHdl->mHandshake == 0)
      return NI_ERR_SET(NIEINTERN, cU("%s: invalid status for hdl %d"), fn, pHdl->mHdl);
    if (pXHdl->mHandshake == 1) {
      int rc = FreeReadyQueue(pHdl, pXHdl, true, fn);
      if (rc != 0) return rc;
    }
    if (--pXHdl->mHandshake == 0) {
      SelUpdateTraced(pHdl, pXHdl, fn);
      if (pXHdl->mpOutQueue != nullptr) {
        int rc = NiBufIEmptyOutQueue(pHdl, pXHdl, 0);
        if (rc != 0 && rc != NIETIMEOUT) return rc;
      }
    }
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("handshake for hdl %d = %d\n"), pHdl->mHdl, pXHdl->mHandshake);
  return 0;
}

int NiBufIFinishHandshake(NITAB *pHdl, NI_XHDL *pXHdl, int timeout) {
  static const ZOR_UC *fn = cU("NiBufIFinishHandshake");
  // One deadline for the whole call, however many steps the exchange takes.
  const NiIDeadline deadline(timeout);
  while (pXHdl->mHandshake != 0) {
    int rc;
    if (pXHdl->mpNextReady != nullptr) {
      rc = NiBufISendReadyQueue(pHdl, pXHdl, deadline.Left());
    } else {
      rc = NiBufIIn(pHdl, pXHdl, deadline.Left());
      if (rc == NIEPING)
        NI_TRC_WARN(pHdl->mTraceFile, cU("%s: PONG received during handshake\n"), fn);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int NiBufIClose(NITAB *pHdl, NI_XHDL *pXHdl) {
  static const ZOR_UC *fn = cU("NiBufIClose");
  NI_HDL_TRC(pHdl, 3, 2, cU("%s: clear extension for hdl %d\n"), fn, pHdl->mHdl);
  if (pXHdl->mAccepted) {
    // Closed by its number, unless someone did so already.
    pXHdl->mAccepted = 0;
    // (Silently: the close may be the release at the end of a call whose
    // error information stands.)
    NiIHdlRef taken = NiIHoldOf(pXHdl->mAcceptedHdlNo, pXHdl->mAcceptedHdlOpening);
    if (taken != nullptr) taken.Close(0);
  }
  free(pXHdl->mpPassHdlData);
  pXHdl->mpPassHdlData = nullptr;
  NiBufIDropPassing(pXHdl);
  if ((pXHdl->mpInFragment != nullptr && pXHdl->mpInFragment->mDataLen != 0) ||
      pXHdl->mpNextReady != nullptr)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: called while buffer filled %c%c\n"), fn,
               pXHdl->mpInFragment != nullptr ? 'r' : '-',
               pXHdl->mpNextReady != nullptr ? 'w' : '-');
  NiBufIFreeOutQueue(pHdl, pXHdl);
  DropInput(pXHdl);
  pHdl->mXHdl = nullptr;
  pHdl->mXHdlOps = nullptr;
  NiBufIShowExt(pHdl);
  if (!NiBufISelHdlGone(pXHdl)) NiBufIFreeExt(pXHdl);
  return 0;
}

void NiBufIFreeExt(NI_XHDL *pXHdl) {
  // A handle used after its extension went away meets this pattern, not
  // plausible pointers.
  memset(pXHdl, 0x76, sizeof *pXHdl);
  free(pXHdl);
}

int NiBufISetHdlParam(NITAB *pHdl, NI_XHDL *pXHdl, const NI_PARAM_DATA *pParam,
                      unsigned char *pHandled) {
  static const ZOR_UC *fn = cU("NiBufISetHdlParam");
  *pHandled = 1;
  switch (pParam->param) {
    case NIHP_TALKMODE: {
      if (pParam->datatype != NI_DT_RAW)
        return ParamInvalid(fn, cU("pParamData->datatype != NI_DT_RAW"));
      const unsigned char v = pParam->value.raw_val;
      if (v != NI_MESG_IO && v != NI_ROUT_IO && v != NI_RAW_IO)
        return ParamInvalid(
            fn,
            cU("pParamData->value.raw_val != NI_MESG_IO && pParamData->value.raw_val != NI_ROUT_IO && pParamData->value.raw_val != NI_RAW_IO"));
      pXHdl->mTalkMode = (v == NI_RAW_IO && pXHdl->mpExtOps != nullptr) ? NI_ROUT_IO : v;
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: set talkmode of hdl %d to %s%s\n"), fn, pHdl->mHdl,
                 TalkModeName(pXHdl->mTalkMode), pXHdl->mHandshake != 0 ? cU(" (saved)") : cU(""));
      return 0;
    }
    case NIHP_BUFSTAT:
      if (pParam->datatype != NI_DT_RAW)
        return ParamInvalid(fn, cU("pParamData->datatype != NI_DT_RAW"));
      if (pParam->value.raw_val != NI_BUFSTAT_OFF)
        return ParamInvalid(fn, cU("pParamData->value.raw_val != NI_BUFSTAT_OFF"));
      {
        if (int rc = SwitchOffRefused(pHdl, pXHdl, fn); rc != 0) return rc;
        // The handle stays in its set as a plain one (the caller is the
        // set's user).
        NiBufISelLeave(pHdl, pXHdl);
        const int rc = NiBufIClose(pHdl, pXHdl);
        NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d, bufstat %d\n"), fn, pHdl->mHdl,
                   pParam->value.raw_val);
        return rc;
      }
    case NIHP_CHECK_QUEUE:
      if (pXHdl->mpOutQueue != nullptr) pXHdl->mQueueProgress = 0;
      return 0;
    case NIHP_ALLOC_FUNC:
      if (pParam->datatype != NI_DT_ALLOCFUNC)
        return ParamInvalid(fn, cU("pParamData->datatype != NI_DT_ALLOCFUNC"));
      // A null function would leave the handle unable to receive.
      pXHdl->mpAllocFunc =
          pParam->value.allocfunc_val != nullptr ? pParam->value.allocfunc_val : NiBufIAllocDefault;
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: set alloc function for hdl %d to %p\n"), fn, pHdl->mHdl,
                 reinterpret_cast<void *>(pXHdl->mpAllocFunc));
      return 0;
    case NIHP_MAX_QUEUE:
    case NIHP_WARN_QUEUE:
    case NIHP_MAX_MSGLEN: {
      if (pParam->datatype != NI_DT_UINT)
        return ParamInvalid(fn, cU("pParamData->datatype != NI_DT_UINT"));
      const uint32_t v = pParam->value.uint_val;
      const int n = static_cast<int>(v);
      if (pParam->param == NIHP_MAX_QUEUE) {
        pXHdl->mMaxQueueLen = v;
        NI_HDL_TRC(pHdl, 2, 1, cU("%s: set max queue for hdl %d to %d\n"), fn, pHdl->mHdl, n);
      } else if (pParam->param == NIHP_WARN_QUEUE) {
        pXHdl->mWarnQueueLen = v;
        NI_HDL_TRC(pHdl, 2, 1, cU("%s: set warn queue for hdl %d to %d\n"), fn, pHdl->mHdl, n);
      } else {
        pXHdl->mMaxMsgLen = v;
        NI_HDL_TRC(pHdl, 2, 1, cU("%s: set max message length for hdl %d to %d\n"), fn, pHdl->mHdl,
                   n);
      }
      return 0;
    }
    default: *pHandled = 0; return 0;
  }
}

int NiBufIGetHdlParam(NITAB * /*pHdl*/, NI_XHDL *pXHdl, NI_PARAM_DATA *pParam,
                      unsigned char *pHandled) {
  *pHandled = 1;
  switch (pParam->param) {
    case NIHP_TALKMODE:
      pParam->datatype = NI_DT_RAW;
      pParam->value.raw_val = pXHdl->mTalkMode;
      return 0;
    case NIHP_CHECK_QUEUE:
      pParam->datatype = NI_DT_RAW;
      pParam->value.raw_val = pXHdl->mpOutQueue == nullptr ? 0 : pXHdl->mQueueProgress ? 1 : 2;
      return 0;
    case NIHP_ALLOC_FUNC:
      pParam->datatype = NI_DT_ALLOCFUNC;
      pParam->value.allocfunc_val = pXHdl->mpAllocFunc;
      return 0;
    case NIHP_MAX_QUEUE:
    case NIHP_WARN_QUEUE:
    case NIHP_MAX_MSGLEN:
      pParam->datatype = NI_DT_UINT;
      pParam->value.uint_val = pParam->param == NIHP_MAX_QUEUE    ? pXHdl->mMaxQueueLen
                               : pParam->param == NIHP_WARN_QUEUE ? pXHdl->mWarnQueueLen
                                                                  : pXHdl->mMaxMsgLen;
      return 0;
    default: *pHandled = 0; return 0;
  }
}

int NiBufICheck(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, unsigned *pLen, unsigned char mode) {
  // A stored error makes the handle ready: the next read or write meets
  // it. Its socket is not waited on nor read (a passed handle's serves
  // another process now).
  if (pXHdl->mStatus == NI_BUFSTAT_ERR) {
    if (pLen) *pLen = 0;
    return 0;
  }
  if (mode != NI_READ) {
    if (pLen) *pLen = 0;
    return NiBufIEmptyOutQueue(pHdl, pXHdl, timeout);
  }
  // A control message of the peer that a read consumed is no message for
  // the caller: the wait goes on for what is left of its time.
  const NiIDeadline deadline(timeout);
  for (bool first = true; pXHdl->mpInFragment != nullptr || pXHdl->mpInPacket == nullptr;
       first = false) {
    const int left = first ? timeout : deadline.Left();
    if (!first && left == 0) break;
    int rc = NiBufITryToRead(pHdl, pXHdl, left);
    if (rc == NIETIMEOUT) break;
    if (rc != 0) return rc;
  }
  const NIBUFFER *in = pXHdl->mpInPacket;
  if (pLen)
    *pLen = in != nullptr                    ? in->mDataLen
            : pXHdl->mpInFragment != nullptr ? pXHdl->mpInFragment->mDataLen
                                             : 0;
  return in != nullptr ? 0 : NIETIMEOUT;
}

// Handles are not passed between processes in this system: a buffered
// connection never offers one, so there is nothing to take.
