// The public functions on a handle's socket: shutting it down and handing
// out its descriptor.
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

// Only connection handles reach the shutdown: both listen kinds and any howto outside the three
// NI_SHUT values are refused first. The reference taken here is held until NiIShutdownHandle has
// returned.
int NiShutdownHandle(NI_HDL hdl, int howto) {
  static const ZOR_UC *fn = cU("NiShutdownHandle");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  if (NiISockGone(pHdl)) return NiIGoneRefused(pHdl, fn);
  return NiIShutdownHandle(pHdl, howto);
}

namespace {
// Shared body of the two public calls below; fn carries the caller's name so that refusals and
// traces show the function really called.
int HdlToSock(NI_HDL hdl, int *pSocketNo, const ZOR_UC *fn) {
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pSocketNo == NULL);
  *pSocketNo = NI_INVALID_SOCK;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  if (NiISockGone(pHdl)) return NiIGoneRefused(pHdl, fn);
  // A connect still under way is checked before its socket is given out. NIESERV_USED from that
  // check reaches the caller as NIECONN_REFUSED.
  if (pHdl->mType == NI_CONN_WAIT) {
    int rc = pHdl.Result(NiICheckPendConnection(pHdl, -1, 1));
    if (rc != 0) return rc == NIESERV_USED ? NIECONN_REFUSED : rc;
  }
  if (pHdl->mType == NI_LISTEN) {
    // One open socket is enough. The IP socket wins: with IP 7 and local 9 the caller gets 7, with
    // only the local one open it gets 9.
    NI_CHECK_PARAM(fn, pHdl->lis.mIPSocket.socketNo == NI_INVALID_SOCK &&
                           pHdl->lis.mUDSocket.socketNo == NI_INVALID_SOCK);
    // Its taker accepts on it in the handle's mode.
    std::atomic_ref<unsigned char>(pHdl->lis.mSockShown).store(1);
    if (pHdl->mBlockMode) {
      const int rc = NiIBlockMode(pHdl, 1, 0);
      if (rc != 0) return rc;
    }
    *pSocketNo = pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK ? pHdl->lis.mIPSocket.socketNo
                                                                 : pHdl->lis.mUDSocket.socketNo;
    return 0;
  }
  NI_CHECK_PARAM(fn, pHdl->con.mSocket.socketNo == NI_INVALID_SOCK);
  // The number is written only after the hand-out succeeded, so a failure leaves NI_INVALID_SOCK
  // with the caller.
  const int rc = pHdl.Result(NiISockHandOut(pHdl, fn));
  if (rc != 0) return rc;
  *pSocketNo = pHdl->con.mSocket.socketNo;
  return 0;
}
}  // namespace

int NiHdlToSock(NI_HDL hdl, int *pSocketNo) { return HdlToSock(hdl, pSocketNo, cU("NiHdlToSock")); }

int NiGetRawSocket(NI_HDL hdl, int *pSocketNo) {
  return HdlToSock(hdl, pSocketNo, cU("NiGetRawSocket"));
}
