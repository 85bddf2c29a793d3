// Keep-alive checks of a connection ("NI_PING" answered by "NI_PONG"), a
// single check or a periodic one counting the answers, and the peer's NI
// version asked for by a control message.
#include <atomic>
#include <cstdlib>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {

// A refused step of the periodic check is error information for the
// caller.
int BadStatus(NITAB *pHdl, const ZOR_UC *fn) {
  const unsigned char state = pHdl->con.mCheckState;
  if (state == 1)
    return NI_ERR_SET(NIEINVAL, cU("%s: mixed usage of hdl %d with NiCheck()"), fn, pHdl->mHdl);
  return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d in illegal status %d"), fn, pHdl->mHdl, state);
}

// The public calls show the refusal as an error line as well; `state` is
// the status the refused step found.
int TraceRefusal(NITAB *pHdl, const ZOR_UC *fn, unsigned char state, int rc) {
  if (rc != NIEINVAL || state == 0 || state == NI_CHECKINT) return rc;
  if (state == 1)
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: mixed usage of hdl %d with NiCheck()\n"), fn, pHdl->mHdl);
  else
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d in illegal status %d\n"), fn, pHdl->mHdl, state);
  return rc;
}

// A new check begins (or the periodic one is given up): answers still to
// come are those of earlier pings, not the next one's (see mLateTaken).
void CountLateAnswers(NI_CON_PART &c) {
  if (c.mLateTaken != 0 && c.mPingsOut > 0) c.mPingsOut--;
  c.mLateTaken = 0;
  c.mLatePongs = c.mPingsOut;
}

}  // namespace

int NiICheck(NITAB *pHdl, int timeout, unsigned char kind, unsigned *sentCount, bool answer) {
  static const ZOR_UC *fn = cU("NiICheck");
  const ZOR_UC *name = kind == 1 ? cU("NI_PING") : cU("NI_PONG");
  const unsigned start = sentCount && *sentCount < 8 ? *sentCount : 0;
  const ZOR_RAW *msg = (kind == 1 ? NI_PING_MSG : NI_PONG_MSG) + start;
  if (pHdl->mXHdl != nullptr) {
    // What the socket does not take waits in the buffered layer's list.
    int rc = NiBufIWriteUserMsg(pHdl, pHdl->mXHdl, msg, 8 - start, timeout);
    if (rc != 0) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufIWriteUserMsg failed (rc=%d)\n"), fn, rc);
      return rc;
    }
    if (kind == 1) pHdl->con.mPingsOut++;
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d sent %s to partner\n"), fn, pHdl->mHdl, name);
    return 0;
  }
  unsigned written = 0;
  // Without a count the caller cannot go on with it: the layer finishes
  // what the socket did not take.
  int rc = sentCount ? NiIWrite(pHdl, msg, 8 - start, timeout, NI_MESG_IO, &written)
                     : NiIWriteOwn(pHdl, msg, 8, timeout, answer && kind != 1);
  // An answer that waits behind another thread's message: the caller
  // postpones it (nothing recorded).
  if (rc == NIECALL && answer) return rc;
  if (rc == NIETIMEOUT && sentCount) {
    *sentCount += written;
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: send incomplete (%d)\n"), fn, static_cast<int>(*sentCount));
    return rc;
  }
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiIWrite failed (rc=%d)\n"), fn, rc);
    return rc;
  }
  // Out, or owed whole by the layer: its answer will come.
  if (kind == 1) pHdl->con.mPingsOut++;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d sent %s to partner\n"), fn, pHdl->mHdl, name);
  return 0;
}

int NiICheck2(NITAB *pHdl, int timeout, unsigned *pendingCount) {
  static const ZOR_UC *fn = cU("NiICheck2");
  NI_CON_PART &c = pHdl->con;
  *pendingCount = 0;
  if (c.mCheckState == 0) {
    c.mCheckState = NI_CHECKINT;
    c.mCheckAnswers = 0;
    CountLateAnswers(c);
    int rc = NiICheck(pHdl, timeout, 1, nullptr);
    if (rc != 0) {
      // Nothing went out: the next step sends the ping again instead of
      // waiting for an answer to it.
      c.mCheckState = 0;
      return rc;
    }
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d sent NI_PING to partner\n"), fn, pHdl->mHdl);
    return 0;
  }
  if (c.mCheckState != NI_CHECKINT) return BadStatus(pHdl, fn);
  if (c.mCheckAnswers == 0) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: no answer since last NiCheck2 call\n"), fn);
    return NIENO_ANSWER;
  }
  c.mCheckAnswers--;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: number of pending messages: %d\n"), fn,
             static_cast<int>(c.mCheckAnswers));
  if (c.mCheckAnswers == 0) c.mCheckState = 0;
  *pendingCount = c.mCheckAnswers;
  return 0;
}

int NiICheck2Cancel(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiICheck2Cancel");
  NI_CON_PART &c = pHdl->con;
  if (c.mCheckState == 0) return 0;
  if (c.mCheckState != NI_CHECKINT) return BadStatus(pHdl, fn);
  CountLateAnswers(c);
  c.mCheckState = 0;
  c.mCheckAnswers = 0;
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: reset hdl %d from status NI_CHECKINT\n"), fn, pHdl->mHdl);
  return 0;
}

int NiCheckEx(NI_HDL hdl, int timeout, unsigned char ping, unsigned *pSent) {
  static const ZOR_UC *fn = cU("NiCheckEx");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  if (ping == 1) {
    NI_CON_PART &c = pHdl->con;
    // A new check (not the rest of a cut ping): answers still to come are
    // those of earlier pings, not this one's.
    if (pSent == nullptr || *pSent == 0 || *pSent >= 8) CountLateAnswers(c);
    c.mCheckState = 1;
  }
  return pHdl.Result(NiICheck(pHdl, timeout, ping, pSent));
}

int NiCheck2(NI_HDL hdl, int timeout, unsigned *pFailCount) {
  static const ZOR_UC *fn = cU("NiCheck2");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pFailCount == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  const unsigned char state = pHdl->con.mCheckState;
  return pHdl.Result(TraceRefusal(pHdl, fn, state, NiICheck2(pHdl, timeout, pFailCount)));
}

int NiCheck2Cancel(NI_HDL hdl) {
  static const ZOR_UC *fn = cU("NiCheck2Cancel");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  const unsigned char state = pHdl->con.mCheckState;
  return TraceRefusal(pHdl, fn, state, NiICheck2Cancel(pHdl));
}

namespace {

// The caller's data came before the answer (*pLen: its length).
constexpr int kDataFirst = 1;

// The control step of any reader of the handle stores the answer.
bool Answered(NI_CON_PART &c) { return std::atomic_ref<unsigned char>(c.mVersionAnswered).load(); }

// Reads until the version answer has come: control messages are consumed
// on the way, the answer by the control step into the handle. The
// caller's data end the wait and stay the caller's, for its next read: the
// question may not take them, nor read past them. 0, kDataFirst, or the
// read's failure.
int AwaitVersion(NITAB *pHdl, int timeout, unsigned *pLen) {
  static const ZOR_UC *fn = cU("NiGetPeerVersion");
  NI_CON_PART &c = pHdl->con;
  constexpr unsigned kRoom = 1024;
  const NiIDeadline deadline(timeout);
  // The first read gets the caller's time-out as it is (its trace lines
  // name it), a later one what is left of it.
  int left = timeout;
  for (;; left = deadline.Left()) {
    if (Answered(c)) return 0;
    if (NI_XHDL *x = pHdl->mXHdl; x != nullptr) {
      if (int rc = NiBufICheckError(pHdl, x); rc != 0) return rc;
      const NIBUFFER *packet = x->mpInPacket;
      if (packet != nullptr && packet != &NIPING_BUFFER) {
        *pLen = packet->mDataLen;
        return kDataFirst;
      }
      const int rc = NiBufITryToRead(pHdl, x, left);
      if (rc != 0 && rc != NIEPING) return rc;
      if (!Answered(c) && x->mpInPacket == nullptr && deadline.Left() == 0) return NIETIMEOUT;
      continue;
    }
    // What the read keeps for the next one is looked at and changed under
    // the read hold: a select wait of another thread looks at it too.
    NiIReadHold reading(pHdl);
    if (!reading.Held()) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d is being read by another thread\n"), fn,
                 pHdl->mHdl);
      return NI_ERR_SET(NIECALL, cU("%s: hdl %d is being read by another thread"), fn, pHdl->mHdl);
    }
    // A message partly handed out, or one kept for the next read.
    if (NiIHeldReady(pHdl) ||
        (c.mCtlMsg == nullptr && c.mPendHdrLenToRead == 0 && c.mPendDataLenToRead != 0)) {
      *pLen = NiIHeldIn(pHdl) + c.mPendDataLenToRead;
      return kDataFirst;
    }
    auto *buffer = static_cast<ZOR_RAW *>(malloc(kRoom));
    if (buffer == nullptr) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: malloc failed for %d bytes (hdl %d)\n"), fn,
                 static_cast<int>(kRoom), pHdl->mHdl);
      return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                        static_cast<int>(kRoom));
    }
    unsigned read = 0;
    const int rc = NiIReadMsg(pHdl, buffer, kRoom, left, &read, true);
    if (rc == 0 || read > 0) {
      if (c.mCtlMsg != nullptr) {
        // The bytes came out of a message the handle kept and still keeps
        // the rest of (longer than this room): they go back into it, which
        // stays the caller's whole.
        c.mCtlGiven -= read;
        free(buffer);
      } else {
        // The beginning of a message of the peer (its rest still in the
        // socket when it did not fit or came in part).
        NiIKeepForRead(pHdl, buffer, read);
      }
      ErrClear();
      *pLen = NiIHeldIn(pHdl) + c.mPendDataLenToRead;
      return kDataFirst;
    }
    free(buffer);
    if (rc != NIEPING) return rc;
  }
}

}  // namespace

int NiGetPeerVersion(NI_HDL hdl, int timeout, unsigned char *pPeerVersion) {
  static const ZOR_UC *fn = cU("NiGetPeerVersion");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  NI_CHECK_PARAM(fn, pPeerVersion == NULL);
  // The question lasts as long as this call: a reply that comes after it
  // ended (a time-out, a failed send, a read refused or given a message of
  // the peer instead) is consumed as a control message, never handed to
  // the next read as the peer's data; another call still waiting keeps its
  // own question.
  struct Asking {
    explicit Asking(NI_CON_PART &c) : count_(c.mVersionRequested) {
      // The first to ask takes no answer that came before its question.
      if (count_.fetch_add(1) == 0) std::atomic_ref<unsigned char>(c.mVersionAnswered).store(0);
    }
    ~Asking() { count_.fetch_sub(1); }
    std::atomic_ref<uint32_t> count_;
  } asking(pHdl->con);
  int rc = pHdl.Result(NiBufISendMsg(pHdl, pHdl->mXHdl, timeout, NI_OPC_VERSION_REQ, nullptr, 0));
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISendMsg failed for hdl %d (rc=%d; %d)\n"), fn,
               pHdl->mHdl, rc, timeout);
    if (rc == NIETIMEOUT)
      return NI_ERR_SET(NIEINTERN, cU("%s: send timed out for hdl %d (%dms)"), fn, pHdl->mHdl,
                        timeout);
    return rc == NIETOO_BIG ? NIEINTERN : rc;
  }
  unsigned dataLen = 0;
  rc = pHdl.Result(AwaitVersion(pHdl, timeout, &dataLen));
  if (rc == NIETIMEOUT) {
    NI_HDL_TRC(pHdl, 3, 1, cU("%s: hdl %d read timed out (%dms)\n"), fn, pHdl->mHdl, timeout);
    return NIETIMEOUT;
  }
  if (rc == kDataFirst) {
    // No answer of one byte: the message is the peer's data, not a version.
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: wrong data length received (%d; hdl %d)\n"), fn,
               static_cast<int>(dataLen), pHdl->mHdl);
    return NI_ERR_SET(NIEINTERN, cU("%s: wrong data length received (%d; hdl %d)"), fn,
                      static_cast<int>(dataLen), pHdl->mHdl);
  }
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiRead failed for hdl %d (rc=%d)\n"), fn, pHdl->mHdl, rc);
    return rc == NIECONN_BROKEN || rc == NIECONN_REFUSED || rc == NIEINVAL ? rc : NIEINTERN;
  }
  const unsigned char version = std::atomic_ref<unsigned char>(pHdl->con.mPeerVersion).load();
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d peer version %d\n"), fn, pHdl->mHdl, version);
  *pPeerVersion = version;
  return 0;
}
