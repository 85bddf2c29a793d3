// Input side of buffered handles: reading until a message is whole into a
// buffer of its exact length (raw data in chunks of one segment), control
// messages taken out on the way, and the packet slot from which users take
// whole messages. A message completed while the slot is taken waits
// behind it, never in its place.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {

// One TCP segment without options over IPv4 and over IPv6.
constexpr unsigned kRawChunk4 = 1460;
constexpr unsigned kRawChunk6 = 1440;

bool Framed(const NI_XHDL *x) { return x->mHandshake != 0 || x->mTalkMode != NI_RAW_IO; }

unsigned RawChunk(const NITAB *pHdl) {
  return pHdl->con.mSocket.family == SI_AF_INET6 && !NI_IS_ADDR_IPv4(&pHdl->con.mPeerAddr)
             ? kRawChunk6
             : kRawChunk4;
}

// The whole message moves to the slot, or behind the message already there.
void Complete(NITAB *pHdl, NI_XHDL *x) {
  NIBUFFER *p = x->mpInFragment;
  x->mpInFragment = nullptr;
  if (x->mpInPacket == nullptr) {
    x->mpInPacket = p;
  } else {
    p->mpNext = nullptr;
    NIBUFFER **tail = &x->mpInBacklog;
    while (*tail != nullptr) tail = &(*tail)->mpNext;
    *tail = p;
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: packet of hdl %d waits behind the one in the slot\n"),
               cU("NiBufIIn"), pHdl->mHdl);
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: packet complete for hdl %d\n"), cU("NiBufIIn"), pHdl->mHdl);
}

// The slot was emptied: the oldest message that waited behind it moves in.
void Refill(NI_XHDL *x) {
  if (x->mpInPacket != nullptr || x->mpInBacklog == nullptr) return;
  NIBUFFER *p = x->mpInBacklog;
  x->mpInBacklog = p->mpNext;
  p->mpNext = nullptr;
  x->mpInPacket = p;
}

void SelUpdateTraced(NITAB *pHdl, NI_XHDL *x, const ZOR_UC *fn) {
  int rc = NiBufISelUpdate(pHdl, x);
  if (rc != 0) NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISelUpdate failed (rc=%d)\n"), fn, rc);
}

// The announced length of the next framed message gets its buffer.
int TakeLength(NITAB *pHdl, NI_XHDL *x) {
  static const ZOR_UC *fn = cU("NiBufIIn");
  const uint32_t len = pHdl->con.mPendDataLenToRead;
  if (len > x->mMaxMsgLen) {
    ZOR_UC peer[NI_NODEADDR_STR_LEN + NI_SERVNO_STR_LEN + 2];
    NiAddrToStr(&pHdl->con.mPeerAddr, peer, std::size(peer), 1);
    NiIAddAddrPortSep(peer, std::size(peer));
    size_t n = strlenUc(peer);
    snprintfUc(peer + n, std::size(peer) - n, cU("%d"), NiHostServno(pHdl->con.mPeerPort));
    NI_TRC_ERR(pHdl->mTraceFile,
               cU("%s: invalid data (len=%d;0x%x;max=%d;hdl %d;peer=%s;local=%d)\n"), fn,
               static_cast<int>(len), static_cast<unsigned>(len), static_cast<int>(x->mMaxMsgLen),
               pHdl->mHdl, peer, NiILocalPort(pHdl));
    return NI_ERR_SET(NIETOO_BIG, cU("%s: message length %d exceeds max (%d)"), fn,
                      static_cast<int>(len), static_cast<int>(x->mMaxMsgLen));
  }
  return NiBufICallAlloc(pHdl, x, &x->mpInFragment, len, cU("NIBUF-IN"));
}

// The control-message step on a whole framed message: 0 deliver it,
// 1 consumed (read on), or the code for the caller in *pRc.
int Examine(NITAB *pHdl, NI_XHDL *x, int *pRc) {
  static const ZOR_UC *fn = cU("NiBufIIn");
  NIBUFFER *f = x->mpInFragment;
  unsigned len = f->mDataLen;
  int peerRc = 0;
  int rc = NiBufIProcMsg(pHdl, x, f->mpData, &len, &peerRc, nullptr);
  f->mDataLen = len;
  if (rc == NIEPING || rc == NIEOPCODE) {
    NiBufFree(&x->mpInFragment);
    SelUpdateTraced(pHdl, x, fn);
    if (rc == NIEOPCODE) {
      *pRc = peerRc;
      return 1;
    }
    if (x->mStatus == NI_BUFSTAT_CONN_WAIT) {
      // The router's confirmation: the route stands.
      NiBufISetStatus(pHdl, x, NI_BUFSTAT_OK);
      *pRc = NiBufISetHS(pHdl, x, 0);
      return 1;
    }
    *pRc = NIEPING;
    return 1;
  }
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufIProcMsg failed (rc=%d)\n"), fn, rc);
    // The message was taken, though its step failed: the next read starts
    // on the next message rather than behind this one's bytes.
    NiBufFree(&x->mpInFragment);
    SelUpdateTraced(pHdl, x, fn);
    *pRc = rc;
    return 1;
  }
  if (x->mStatus == NI_BUFSTAT_CONN_WAIT) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid data received (hdl %d;len=%d;msg=%d)\n"), fn,
               pHdl->mHdl, static_cast<int>(f->mDataLen), static_cast<int>(pHdl->mInMsgs));
    NiBufFree(&x->mpInFragment);
    *pRc = NI_ERR_SET(NIEINTERN, cU("%s: invalid data received"), fn);
    return 1;
  }
  return 0;
}

}  // namespace

int NiBufIIn(NITAB *pHdl, NI_XHDL *pXHdl, int timeout) {
  static const ZOR_UC *fn = cU("NiBufIIn");
  NI_XHDL *x = pXHdl;
  // A handle is being passed to this process: its sockets come next.
  if (x->mStatus == NI_BUFSTAT_ACCEPTING) return NiBufIAcceptSentHdl(pHdl, x, timeout);
  const NiIDeadline deadline(timeout);
  for (;;) {
    ZOR_RAW *target = nullptr;
    unsigned room = 0;
    if (x->mpInFragment == nullptr && !Framed(x)) {
      int rc = NiBufICallAlloc(pHdl, x, &x->mpInFragment, RawChunk(pHdl), cU("NIBUF-IN"));
      if (rc != 0) return rc;
      rc = NiBufISelUpdate(pHdl, x);
      if (rc != 0) return rc;
    }
    NIBUFFER *f = x->mpInFragment;
    if (f != nullptr) {
      target = f->mpData + f->mDataLen;
      room = static_cast<unsigned>(f->mpSpace + f->mSpaceLen - target);
    }
    unsigned got = 0;
    int rc = NiIRead(pHdl, target, room, deadline.Left(), Framed(x) ? NI_MESG_IO : NI_RAW_IO, &got);
    if (rc == NIETOO_SMALL) {
      if (f != nullptr || !Framed(x)) {
        NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NIETOO_SMALL with allocated buffer (hdl %d)\n"), fn,
                   pHdl->mHdl);
        return NI_ERR_SET(NIEINTERN, cU("%s: NIETOO_SMALL with allocated buffer"), fn);
      }
      rc = TakeLength(pHdl, x);
      if (rc != 0) return rc;
      continue;
    }
    if (rc == NIETIMEOUT) {
      if (f != nullptr) {
        f->mDataLen += got;
        NI_HDL_TRC(pHdl, 3, 2, cU("%s: NIBUF len=%d\n"), fn, static_cast<int>(f->mDataLen));
      }
      return NIETIMEOUT;
    }
    if (rc != 0) return rc;
    if (f == nullptr) {
      rc = NiBufICallAlloc(pHdl, x, &x->mpInFragment, 0, cU("NIBUF-IN"));
      if (rc != 0) return rc;
      SelUpdateTraced(pHdl, x, fn);
      f = x->mpInFragment;
    }
    f->mDataLen += got;
    NI_HDL_TRC(pHdl, 3, 2, cU("%s: NIBUF len=%d\n"), fn, static_cast<int>(f->mDataLen));
    if (x->mTalkMode == NI_MESG_IO || x->mHandshake != 0 || x->mStatus == NI_BUFSTAT_CONN_WAIT) {
      int result = 0;
      if (Examine(pHdl, x, &result) != 0) return result;
    }
    NiBufIPeerMovedOn(pHdl, x);
    Complete(pHdl, x);
    // The call may be no read of the set (a peek, a status query): the set
    // learns of the message here, or its select waits on a silent socket.
    SelUpdateTraced(pHdl, x, fn);
    return 0;
  }
}

bool NiBufIHoldsInput(const NITAB *pHdl, const NI_XHDL *pXHdl) {
  const NI_CON_PART &c = pHdl->con;
  const NIBUFFER *f = pXHdl->mpInFragment;
  const NIBUFFER *p = pXHdl->mpInPacket;
  const bool packet = p != nullptr && p != &NIPING_BUFFER && pXHdl->mStatus != NI_BUFSTAT_ERR;
  const bool headerBegun = c.mPendHdrLenToRead != 0 && c.mPendHdrLenToRead != 4;
  return packet || pXHdl->mpInBacklog != nullptr || (f != nullptr && f->mDataLen > 0) ||
         headerBegun || c.mPendDataLenToRead != 0;
}

int NiBufITryToRead(NITAB *pHdl, NI_XHDL *pXHdl, int timeout) {
  static const ZOR_UC *fn = cU("NiBufITryToRead");
  // One deadline for the call: the waits for writing the list and the read
  // share it.
  const NiIDeadline deadline(timeout);
  bool writable = false;
  while (pXHdl->mpNextReady != nullptr) {
    SI_POLL_FD pfd{pHdl->con.mSocket.socketNo,
                   static_cast<int16_t>(SI_POLLIN | SI_POLLPRI | SI_POLLOUT), 0};
    int rc = NiIPoll(&pfd, 1, deadline.Left(), nullptr);
    if (rc != 0) return rc;
    if (pfd.revents & SI_POLLOUT) writable = true;
    if (writable) {
      rc = NiBufIEmptyOutQueue(pHdl, pXHdl, 0);
      if (rc != 0 && rc != NIETIMEOUT) {
        NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufIEmptyOutQueue failed (rc=%d)\n"), fn, rc);
        return rc;
      }
    }
    if (pfd.revents & (SI_POLLIN | SI_POLLPRI | SI_POLLERR | SI_POLLHUP | SI_POLLNVAL)) break;
  }
  return NiBufIIn(pHdl, pXHdl, deadline.Left());
}

namespace {
// The marker in the slot: a received handle waits (NIEACCEPT, the marker
// stays) or a keep-alive answer is reported once (NIEPING).
int TakeMarker(NITAB *pHdl, NI_XHDL *x, const ZOR_UC *fn) {
  if (x->mAccepted) return NIEACCEPT;
  x->mpInPacket = nullptr;
  Refill(x);
  SelUpdateTraced(pHdl, x, fn);
  return NIEPING;
}

// A whole message or marker in the slot, reading for one when none waits.
int NextPacket(NITAB *pHdl, NI_XHDL *x, int timeout, const ZOR_UC *fn) {
  if (x->mpInPacket == &NIPING_BUFFER) return TakeMarker(pHdl, x, fn);
  // A consumed control message does not end a read that may still wait.
  const NiIDeadline deadline(timeout);
  while (x->mpInPacket == nullptr) {
    int rc = NiBufITryToRead(pHdl, x, deadline.Left());
    if (rc != 0) return rc;
    if (x->mpInPacket == nullptr && deadline.Left() == 0) return NIETIMEOUT;
  }
  if (x->mpInPacket == &NIPING_BUFFER) return TakeMarker(pHdl, x, fn);
  return 0;
}
}  // namespace

int NiBufIRead(NITAB *pHdl, NI_XHDL *pXHdl, ZOR_RAW *pBuffer, unsigned size, int timeout,
               unsigned *pRead) {
  static const ZOR_UC *fn = cU("NiBufIRead");
  NI_HDL_TRC(pHdl, 3, 2, cU("\n%s starting\n"), fn);
  *pRead = 0;
  int rc = NiBufICheckError(pHdl, pXHdl);
  if (rc != 0) return rc;
  rc = NextPacket(pHdl, pXHdl, timeout, fn);
  if (rc != 0) return rc;
  NIBUFFER *p = pXHdl->mpInPacket;
  const unsigned n = p->mDataLen < size ? p->mDataLen : size;
  if (n) memcpy(pBuffer, p->mpData, n);
  *pRead = n;
  if (p->mDataLen > size) {
    NI_HDL_TRC(pHdl, 3, 2, cU("%s: NIBUF len=%d\n"), fn, static_cast<int>(p->mDataLen));
    NI_ERR_SET(NIETOO_SMALL, cU("%s: buffer too small (%d<%d)"), fn, static_cast<int>(size),
               static_cast<int>(p->mDataLen));
    p->mpData += n;
    p->mDataLen -= n;
    return NIETOO_SMALL;
  }
  NiBufFree(&pXHdl->mpInPacket);
  Refill(pXHdl);
  SelUpdateTraced(pHdl, pXHdl, fn);
  return 0;
}

int NiBufReceive(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout) {
  static const ZOR_UC *fn = cU("NiBufReceive");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, ppBuffer == NULL);
  *ppBuffer = nullptr;
  NI_HDL_TRC(pHdl, 3, 2, cU("\n%s starting\n"), fn);
  const NiBufITurn turn(pHdl, timeout);
  if (!turn.Held()) return pHdl.Result(turn.Refused(fn));
  NI_XHDL *x = nullptr;
  int rc = NiBufIEnterHeld(pHdl, fn, &x);
  if (rc != 0) return rc;
  // A packet of a handle closed meanwhile goes with the handle.
  rc = pHdl.Result(NextPacket(pHdl, x, timeout, fn));
  if (rc != 0) return rc;
  *ppBuffer = x->mpInPacket;
  x->mpInPacket = nullptr;
  Refill(x);
  SelUpdateTraced(pHdl, x, fn);
  return 0;
}
