// Sending on buffered handles: the output list of a handle (the ready
// segment, written before anything else, and the user queue of whole
// messages behind it), and every write path of the buffered layer. A send
// never waits beyond its time-out and never starts a message inside
// another: what the socket does not take waits in the list.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {

unsigned char WriteMode(const NI_XHDL *x) {
  return x->mHandshake != 0 ? NI_MESG_IO : x->mTalkMode == NI_RAW_IO ? NI_RAW_IO : NI_MESG_IO;
}

// Takes p out of the list, its neighbours (or the head) taking its links.
void Unlink(NI_XHDL *x, NIBUFFER *p) {
  if (p->mpPrev != nullptr)
    p->mpPrev->mpNext = p->mpNext;
  else
    x->mpOutQueue = p->mpNext;
  if (p->mpNext != nullptr) p->mpNext->mpPrev = p->mpPrev;
  p->mpNext = p->mpPrev = nullptr;
}

// The newest place of the ready segment: right behind the user queue's
// oldest buffer (toward the older end), or the head without a user queue.
void LinkReady(NI_XHDL *x, NIBUFFER *p) {
  if (x->mpNextUser != nullptr) {
    NIBUFFER *u = x->mpNextUser;
    p->mpPrev = u;
    p->mpNext = u->mpNext;
    if (u->mpNext != nullptr) u->mpNext->mpPrev = p;
    u->mpNext = p;
  } else {
    p->mpPrev = nullptr;
    p->mpNext = x->mpOutQueue;
    if (x->mpOutQueue != nullptr) x->mpOutQueue->mpPrev = p;
    x->mpOutQueue = p;
  }
}

// The rest of a message that the peer has begun to receive could not be
// kept: nothing may follow it on this connection, so the handle keeps the
// failure for its next call.
int BrokenRest(NITAB *pHdl, NI_XHDL *x, int rc) {
  static const ZOR_UC *fn = cU("NiBufIPrivWrite");
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: rest of a message on hdl %d could not be kept (rc=%d)\n"),
             fn, pHdl->mHdl, rc);
  NI_ERR_SET(NIECONN_BROKEN, cU("%s: rest of a message on hdl %d could not be kept (rc=%d)"), fn,
             pHdl->mHdl, rc);
  NiBufISetError(pHdl, x, NIECONN_BROKEN);
  return NIECONN_BROKEN;
}

}  // namespace

unsigned NiBufIGetOutQueueLen(const NI_XHDL *pXHdl) { return pXHdl->mUserQueueLen; }

void NiBufIDumpOutQueue(NITAB *pHdl, NI_XHDL *pXHdl, int level) {
  if (pXHdl->mpOutQueue == nullptr || ct_level < level) return;
  DPTRC_HDL_VAR *t = pHdl->mTraceFile;
  NI_TRC(t, level, cU("\n%s: mpOutQueue for hdl %d\n"), cU("NiBufIDumpOutQueue"), pHdl->mHdl);
  bool metUser = false;
  unsigned counted = 0;
  const NIBUFFER *before = nullptr;
  const NIBUFFER *p = pXHdl->mpOutQueue;
  for (; p != nullptr && p != pXHdl->mpNextReady; before = p, p = p->mpNext) {
    if (p->mpPrev != before) {
      NI_TRC(t, level, cU("%c%p (%d), prev %p, break loop\n"), p == pXHdl->mpNextUser ? '_' : ' ',
             static_cast<const void *>(p), static_cast<int>(p->mDataLen),
             static_cast<const void *>(p->mpPrev));
      p = nullptr;
      break;
    }
    if (p == pXHdl->mpNextUser) metUser = true;
    counted++;
    NI_TRC(t, level, cU("%c%p (%d)\n"), p == pXHdl->mpNextUser ? '_' : ' ',
           static_cast<const void *>(p), static_cast<int>(p->mDataLen));
  }
  if (p != nullptr)
    NI_TRC(t, level, cU(">%p (%d)\n"), static_cast<const void *>(p), static_cast<int>(p->mDataLen));
  if (!metUser && pXHdl->mpNextUser != nullptr)
    NI_TRC(t, level, cU("mpNextUser %p: prev %p, next %p\n"),
           static_cast<void *>(pXHdl->mpNextUser), static_cast<void *>(pXHdl->mpNextUser->mpPrev),
           static_cast<void *>(pXHdl->mpNextUser->mpNext));
  if (counted != pXHdl->mUserQueueLen)
    NI_TRC(t, level, cU("mUserQueueLen %d<>%d\n"), static_cast<int>(counted),
           static_cast<int>(pXHdl->mUserQueueLen));
  NI_TRC(t, level, cU("\n"));
}

void NiBufIFreeOutQueue(NITAB *pHdl, NI_XHDL *pXHdl) {
  static const ZOR_UC *fn = cU("NiBufIClose");
  // The ready segment first, oldest to newest, up to the user queue; what
  // is left is the user queue, which the count must match.
  for (NIBUFFER *p = pXHdl->mpNextReady; p != nullptr && p != pXHdl->mpNextUser;) {
    NIBUFFER *newer = p->mpPrev;
    Unlink(pXHdl, p);
    NiBufFree(&p);
    p = newer;
  }
  pXHdl->mpNextReady = nullptr;
  NIBUFFER *p = pXHdl->mpOutQueue;
  while (p != nullptr) {
    NIBUFFER *older = p->mpNext;
    p->mpNext = p->mpPrev = nullptr;
    NiBufFree(&p);
    p = older;
    pXHdl->mUserQueueLen--;
  }
  if (pXHdl->mUserQueueLen != 0)
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: mUserQueueLen=%d after freeing queue\n"), fn,
               static_cast<int>(pXHdl->mUserQueueLen));
  pXHdl->mUserQueueLen = 0;
  pXHdl->mpOutQueue = pXHdl->mpNextUser = pXHdl->mpNextReady = nullptr;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: freed out-queue (hdl %d, heap %u)\n"), fn, pHdl->mHdl,
             NiBufIHeapSize());
}

int NiBufISendReadyQueue(NITAB *pHdl, NI_XHDL *pXHdl, int timeout) {
  while (pXHdl->mpNextReady != nullptr) {
    NIBUFFER *p = pXHdl->mpNextReady;
    pXHdl->mWriteSeen = 0;
    unsigned written = 0;
    int rc = NiIWrite(pHdl, p->mpData, p->mDataLen, timeout, WriteMode(pXHdl), &written);
    if (rc == NIETIMEOUT) {
      if (written > 0) {
        p->mpData += written;
        p->mDataLen -= written;
        pXHdl->mQueueProgress = 1;
      }
      return NIETIMEOUT;
    }
    if (rc != 0) return rc;
    pXHdl->mQueueProgress = 1;
    pXHdl->mpNextReady = p->mpPrev;
    Unlink(pXHdl, p);
    NiBufFree(&p);
    if (pXHdl->mpNextReady == pXHdl->mpNextUser) {
      pXHdl->mpNextReady = nullptr;
      return NiBufISelUpdate(pHdl, pXHdl);
    }
  }
  return 0;
}

int NiBufIPrivWrite(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, const ZOR_RAW *pData,
                    unsigned length, int timeout) {
  static const ZOR_UC *fn = cU("NiBufIPrivWrite");
  if (ppBuffer != nullptr && *ppBuffer != nullptr) {
    pData = (*ppBuffer)->mpData;
    length = (*ppBuffer)->mDataLen;
  }
  int rc = 0;
  unsigned written = 0;
  const NiIDeadline deadline(timeout);
  if (pXHdl->mpNextReady != nullptr) rc = NiBufISendReadyQueue(pHdl, pXHdl, deadline.Left());
  if (rc == 0) {
    pXHdl->mWriteSeen = 0;
    rc = NiIWrite(pHdl, pData, length, deadline.Left(), WriteMode(pXHdl), &written);
  }
  // NIETIMEOUT: the unwritten part (all of it when the ready segment still
  // blocks) joins the ready segment, so a control message is never lost.
  if (rc != NIETIMEOUT) {
    if (ppBuffer != nullptr) NiBufFree(ppBuffer);
    return rc;
  }
  NIBUFFER *rest = ppBuffer != nullptr ? *ppBuffer : nullptr;
  if (ppBuffer != nullptr) *ppBuffer = nullptr;  // the list owns it from here, whatever follows
  int crc = NiBufICopyTo(pHdl, pXHdl, &rest, pData + written, length - written);
  if (crc != 0) {
    NiBufFree(&rest);
    // A message nobody has seen a byte of can still be dropped; one that
    // began on the wire cannot.
    if (written > 0 || pHdl->con.mPendDataLenToWrite > 0) return BrokenRest(pHdl, pXHdl, crc);
    return crc;
  }
  LinkReady(pXHdl, rest);
  if (pXHdl->mpNextReady == nullptr) {
    pXHdl->mpNextReady = rest;
    int src = NiBufISelUpdate(pHdl, pXHdl);
    if (src != 0) return src;
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: put buffer %p in ready-queue for hdl %d\n"), fn,
             static_cast<void *>(rest), pHdl->mHdl);
  NiBufIDumpOutQueue(pHdl, pXHdl, 3);
  return NIETIMEOUT;
}

void NiBufIRemoveFromUserQueue(NITAB *pHdl, NI_XHDL *pXHdl, unsigned char toReady) {
  static const ZOR_UC *fn = cU("NiBufIRemoveFromUserQueue");
  NIBUFFER *p = pXHdl->mpNextUser;
  if (p == nullptr) return;
  pXHdl->mpNextUser = p->mpPrev;
  pXHdl->mUserQueueLen--;
  if (toReady) {
    if (pXHdl->mpNextReady == nullptr) pXHdl->mpNextReady = p;
  } else {
    Unlink(pXHdl, p);
    NiBufFree(&p);
  }
  int rc = NiBufISelUpdate(pHdl, pXHdl);
  if (rc != 0) NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISelUpdate failed (rc=%d)\n"), fn, rc);
  if (pXHdl->mpNextUser == nullptr) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: free user-queue (hdl %d, heap now %d)\n"), fn, pHdl->mHdl,
               static_cast<int>(NiBufIHeapSize()));
    if (pXHdl->mpNextReady == nullptr && pXHdl->mpOutQueue != nullptr) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: internal status error\n"), fn);
      pXHdl->mpOutQueue = nullptr;
    }
  } else {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: reduced user-queue (hdl %d, %d packets, heap now %d)\n"), fn,
               pHdl->mHdl, static_cast<int>(pXHdl->mUserQueueLen),
               static_cast<int>(NiBufIHeapSize()));
  }
  NiBufIDumpOutQueue(pHdl, pXHdl, 3);
}

int NiBufIEmptyOutQueue(NITAB *pHdl, NI_XHDL *pXHdl, int timeout) {
  static const ZOR_UC *fn = cU("NiBufIEmptyOutQueue");
  const NiIDeadline deadline(timeout);
  if (pXHdl->mHandshake != 0) {
    int rc = NiBufIFinishHandshake(pHdl, pXHdl, deadline.Left());
    if (rc == NIEPING) {
      // The reader learns of the keep-alive answer through the marker; a
      // whole message already in the slot keeps its place and the answer
      // is dropped.
      if (pXHdl->mpInPacket == nullptr) pXHdl->mpInPacket = &NIPING_BUFFER;
      return NIETIMEOUT;
    }
    if (rc != 0 && rc != NIEACCEPT) return rc;
  }
  if (pXHdl->mpNextReady != nullptr) {
    int rc = NiBufISendReadyQueue(pHdl, pXHdl, deadline.Left());
    if (rc != 0) return rc;
  }
  while (pXHdl->mpOutQueue != nullptr) {
    if (pXHdl->mHandshake != 0) return NIETIMEOUT;
    if (pXHdl->mpNextUser == nullptr) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: no more packets in user- or ready-queue?\n"), fn);
      NiBufIDumpOutQueue(pHdl, pXHdl, 1);
      return NIETIMEOUT;
    }
    NiBufIRemoveFromUserQueue(pHdl, pXHdl, 1);
    int rc = NiBufISendReadyQueue(pHdl, pXHdl, deadline.Left());
    if (rc != 0) return rc;
  }
  return 0;
}

int NiBufIAddToUserQueue(NITAB *pHdl, NI_XHDL *pXHdl, NIBUFFER **ppBuffer, const ZOR_RAW *pData,
                         unsigned length) {
  static const ZOR_UC *fn = cU("NiBufIAddToUserQueue");
  if (pXHdl->mUserQueueLen >= pXHdl->mMaxQueueLen) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: queue for hdl %d full (%d packets)\n"), fn, pHdl->mHdl,
               static_cast<int>(pXHdl->mUserQueueLen));
    return NIETIMEOUT;
  }
  NIBUFFER *p = nullptr;
  if (ppBuffer != nullptr && *ppBuffer != nullptr) {
    p = *ppBuffer;
    *ppBuffer = nullptr;
  } else {
    int rc = NiBufICopyTo(pHdl, pXHdl, &p, pData, length);
    if (rc != 0) return rc;
  }
  p->mpPrev = nullptr;
  p->mpNext = pXHdl->mpOutQueue;
  if (pXHdl->mpOutQueue != nullptr) pXHdl->mpOutQueue->mpPrev = p;
  pXHdl->mpOutQueue = p;
  if (pXHdl->mpNextUser == nullptr) pXHdl->mpNextUser = p;
  pXHdl->mUserQueueLen++;
  if (pXHdl->mHandshake == 0) {
    int rc = NiBufISelUpdate(pHdl, pXHdl);
    if (rc != 0) return rc;
  }
  const uint32_t heap = NiBufIHeapSize();
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: added buffer %p to out-queue (hdl %d, %d packets, heap %d)\n"), fn,
             static_cast<void *>(p), pHdl->mHdl, static_cast<int>(pXHdl->mUserQueueLen),
             static_cast<int>(heap));
  NiBufIDumpOutQueue(pHdl, pXHdl, 3);
  if (pXHdl->mUserQueueLen + pXHdl->mWarnQueueLen < pXHdl->mMaxQueueLen) {
    NI_PARAM_DATA limit{};
    limit.param = NIP_WARN_HEAP_SIZE;
    unsigned char handled = 0;
    NiBufIGetParam(&limit, &handled);
    const uint32_t warn = limit.value.uint_val;
    if (warn != 0 && static_cast<int32_t>(warn - heap) <= 0) {
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: heap-space exhausted (%d > limit %d)\n"), fn,
                 static_cast<int>(heap), static_cast<int>(warn));
      return NIEQUE_FULL;
    }
    return 0;
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: out-queue for hdl %d down to %d packets\n"), fn, pHdl->mHdl,
             static_cast<int>(pXHdl->mMaxQueueLen - pXHdl->mUserQueueLen));
  return NIEQUE_FULL;
}

namespace {
// What NiBufSend and NiBufIWrite share: the list is written first, and a
// new message waits behind what could not go.
int SendOne(NITAB *pHdl, NI_XHDL *x, NIBUFFER **ppBuffer, const ZOR_RAW *pData, unsigned length,
            int timeout) {
  const NiIDeadline deadline(timeout);
  int rc = NiBufIEmptyOutQueue(pHdl, x, deadline.Left());
  if (rc != 0 && rc != NIETIMEOUT) {
    if (ppBuffer != nullptr) NiBufFree(ppBuffer);
    return rc;
  }
  if (rc == NIETIMEOUT) {
    rc = NiBufIAddToUserQueue(pHdl, x, ppBuffer, pData, length);
    if (rc != 0 && rc != NIEQUE_FULL) return rc;
  } else {
    rc = NiBufIPrivWrite(pHdl, x, ppBuffer, pData, length, deadline.Left());
    if (rc == NIETIMEOUT) rc = 0;  // the rest waits in the ready segment: sent
    if (rc != 0) return rc;
  }
  return NiBufISelUpdate(pHdl, x) != 0 ? NIEINTERN : rc;
}
}  // namespace

int NiBufSend(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout) {
  static const ZOR_UC *fn = cU("NiBufSend");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, ppBuffer == NULL);
  NI_CHECK_PARAM(fn, *ppBuffer == NULL);
  NI_HDL_TRC(pHdl, 3, 2, cU("\n%s starting\n"), fn);
  const NiBufITurn turn(pHdl, timeout);
  if (!turn.Held()) return pHdl.Result(turn.Refused(fn));
  NI_XHDL *x = nullptr;
  const int rc = NiBufIEnterHeld(pHdl, fn, &x);
  if (rc != 0) return rc;
  return pHdl.Result(SendOne(pHdl, x, ppBuffer, nullptr, 0, timeout));
}

int NiBufIWrite(NITAB *pHdl, NI_XHDL *pXHdl, const void *pData, unsigned length, int timeout,
                unsigned *pWritten) {
  static const ZOR_UC *fn = cU("NiBufIWrite");
  NI_HDL_TRC(pHdl, 3, 2, cU("\n%s starting\n"), fn);
  if (pWritten) *pWritten = 0;
  int rc = NiBufICheckError(pHdl, pXHdl);
  if (rc != 0) return rc;
  rc = SendOne(pHdl, pXHdl, nullptr, static_cast<const ZOR_RAW *>(pData), length, timeout);
  // All or nothing: a rest in the ready segment and a queued copy count as
  // written.
  if ((rc == 0 || rc == NIEQUE_FULL) && pWritten) *pWritten = length;
  return rc;
}

int NiBufIWriteUserMsg(NITAB *pHdl, NI_XHDL *pXHdl, const ZOR_RAW *pData, unsigned length,
                       int timeout) {
  static const ZOR_UC *fn = cU("NiBufIWriteUserMsg");
  int rc = NiBufICheckError(pHdl, pXHdl);
  if (rc != 0) return rc;
  if (pXHdl->mTalkMode == NI_RAW_IO && pXHdl->mHandshake == 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid talkmode of hdl %d\n"), fn, pHdl->mHdl);
    return NI_ERR_SET(NIEINVAL, cU("%s: invalid talkmode of hdl %d"), fn, pHdl->mHdl);
  }
  rc = NiBufIPrivWrite(pHdl, pXHdl, nullptr, pData, length, timeout);
  return rc == NIETIMEOUT ? 0 : rc;
}
