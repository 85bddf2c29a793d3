// Control messages inside the framing of a plain handle: the keep-alive
// pair, and "NI_RTERR" messages carrying a peer's error, a version request
// or a version reply. A plain handle answers only while no message of its
// caller is half written, since an answer there would break the framing.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {

constexpr ZOR_RAW kRtErr[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};
constexpr unsigned kCtlHdr = 20;  // eyecatcher .. error-information length
constexpr unsigned kCtlMin = 24;  // header and the 4 reserved bytes at the end

// A message of the caller's own is half written while either of its
// counters is owed: an empty message has only its header to go. The
// layer's own bytes owed are no bar: an answer queues behind them.
bool MayWrite(const NITAB *pHdl) { return NiIMayWriteOwn(pHdl); }

int32_t GetBe32(const ZOR_RAW *p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | p[3]);
}
void PutBe32(ZOR_RAW *p, uint32_t v) {
  p[0] = static_cast<ZOR_RAW>(v >> 24);
  p[1] = static_cast<ZOR_RAW>(v >> 16);
  p[2] = static_cast<ZOR_RAW>(v >> 8);
  p[3] = static_cast<ZOR_RAW>(v);
}

// A code from a peer that this side's caller would read as a condition of
// its own call (success, a partial read, a time-out, a consumed control
// message) is not taken over as it stands.
bool LooksLocal(int rc) {
  return rc >= 0 || rc == NIETIMEOUT || rc == NIETOO_SMALL || rc == NIEPING || rc == NIEOPCODE ||
         rc == NIEACCEPT;
}

int ProcPing(NITAB *pHdl, const ZOR_UC *fn) {
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received NI_PING, reply NI_PONG\n"), fn, pHdl->mHdl);
  if (pHdl->mXHdl == nullptr &&
      std::atomic_ref<const unsigned char>(pHdl->con.mOffered).load() != 0) {
    // The handle writes nothing while it is offered; the answer waits for
    // the passing to fail.
    std::atomic_ref<unsigned char>(pHdl->con.mPongDue).store(1);
    NI_TRC_WARN(pHdl->mTraceFile, cU("%s: hdl %d is being passed, NI_PONG postponed\n"), fn,
                pHdl->mHdl);
    return NIEOPCODE;
  }
  if (!MayWrite(pHdl)) {
    NI_TRC_WARN(pHdl->mTraceFile, cU("%s: hdl %d mPendDataLenToWrite > 0 (%d), do not send PONG\n"),
                fn, pHdl->mHdl, static_cast<int>(pHdl->con.mPendDataLenToWrite));
    return NIEOPCODE;
  }
  int rc = NiICheck(pHdl, 0, 0, nullptr, true);
  if (rc == NIECALL) {
    // Another thread's message is under way: the answer goes out with the
    // next call that sends the layer's own bytes.
    std::atomic_ref<unsigned char>(pHdl->con.mPongDue).store(1);
    NI_TRC_WARN(pHdl->mTraceFile,
                cU("%s: hdl %d is being written by another thread, NI_PONG postponed\n"), fn,
                pHdl->mHdl);
    return NIEOPCODE;
  }
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiICheck failed (rc=%d)\n"), fn, rc);
    return rc;
  }
  return NIEOPCODE;
}

int ProcPong(NITAB *pHdl, const ZOR_UC *fn) {
  NI_CON_PART &c = pHdl->con;
  if (c.mPingsOut > 0) c.mPingsOut--;
  if (c.mLatePongs > 0) {
    c.mLatePongs--;
    if (c.mCheckState != 0) c.mLateTaken = 1;
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received NI_PONG\n"), fn, pHdl->mHdl);
    return NIEOPCODE;
  }
  if (c.mCheckState == 1) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received NI_PONG, check o.k.\n"), fn, pHdl->mHdl);
    c.mCheckState = 0;
    c.mLateTaken = 0;
    return NIEPING;
  }
  if (c.mCheckState == NI_CHECKINT) {
    c.mCheckAnswers++;
    c.mLateTaken = 0;
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received NI_PONG: wait_count: %d\n"), fn, pHdl->mHdl,
               static_cast<int>(c.mCheckAnswers));
    return NIEOPCODE;
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d received NI_PONG\n"), fn, pHdl->mHdl);
  return NIEOPCODE;
}

// Opcode 0: the peer's error information becomes this thread's.
int ProcPeerError(NITAB *pHdl, const ZOR_UC *fn, const ZOR_RAW *pData, unsigned errLen,
                  int *pPeerRc) {
  int rc = GetBe32(pData + 12);
  if (ErrCpNetToInt(pData + kCtlHdr, errLen) != ERR_OK) {
    // A block this side cannot read still tells that the peer failed.
    NI_ERR_SET(NIEINTERN, cU("%s: hdl %d unreadable error information from peer (rc=%d)"), fn,
               pHdl->mHdl, rc);
    rc = NIEINTERN;
  } else if (LooksLocal(rc)) {
    rc = NIEINTERN;
  }
  *pPeerRc = rc;
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d received rc=%d (%s) from peer\n"), fn, pHdl->mHdl, rc,
             NiIErrorName(rc, pHdl->mTraceFile));
  return NIEOPCODE;
}

}  // namespace

int NiBufIProcMsg(NITAB *pHdl, NI_XHDL *pXHdl, ZOR_RAW *pData, unsigned *pLen, int *pPeerRc,
                  unsigned char *pVersion) {
  static const ZOR_UC *fn = cU("NiBufIProcMsg");
  *pPeerRc = 0;
  const unsigned len = *pLen;
  if (len == 8 && memcmp(pData, NI_PING_MSG, 8) == 0) {
    *pLen = 0;
    return ProcPing(pHdl, fn);
  }
  if (len == 8 && memcmp(pData, NI_PONG_MSG, 8) == 0) {
    *pLen = 0;
    return ProcPong(pHdl, fn);
  }
  if (len < kCtlMin || memcmp(pData, kRtErr, sizeof kRtErr) != 0) return 0;
  NI_HDL_TRC(pHdl, 3, 3, cU("%s: message detected\n"), fn);
  const unsigned errLen = static_cast<unsigned>(GetBe32(pData + 16));
  if (errLen > len - kCtlMin) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid error-msg received (%d>%d)\n"), fn,
               static_cast<int>(errLen), static_cast<int>(len - kCtlMin));
    return 0;
  }
  const unsigned char version = pData[9];
  if (pVersion) *pVersion = version;
  const unsigned char opcode = version > 28 ? pData[10] : 0;
  *pLen = 0;
  if (opcode == 0) {
    if (pXHdl != nullptr && NiBufIPeerRefused(pHdl, pXHdl)) return NIEOPCODE;
    return ProcPeerError(pHdl, fn, pData, errLen, pPeerRc);
  }
  if (pXHdl != nullptr) NiBufIPeerMovedOn(pHdl, pXHdl);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: hdl %d processing opcode %d (len=%d; vers=%d)\n"), fn, pHdl->mHdl,
             opcode, static_cast<int>(len - errLen - kCtlMin), version);
  if (opcode == NI_OPC_VERSION_REQ) {
    if (!MayWrite(pHdl)) {
      NI_TRC_WARN(pHdl->mTraceFile,
                  cU("%s: hdl %d mPendDataLenToWrite > 0 (%d), do not send VERSION\n"), fn,
                  pHdl->mHdl, static_cast<int>(pHdl->con.mPendDataLenToWrite));
      return NIEOPCODE;
    }
    int rc = NiBufISendMsg(pHdl, pXHdl, 0, NI_OPC_VERSION_REPLY, nullptr, 0);
    if (rc != 0) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISendMsg failed (rc=%d)\n"), fn, rc);
      return rc;
    }
    return NIEOPCODE;
  }
  if (opcode == NI_OPC_VERSION_REPLY) {
    // The answer belongs to the calls that ask: it waits in the handle for
    // them, and no read hands it out as a message of the peer. A reply that
    // comes when no call asks is consumed.
    NI_CON_PART &c = pHdl->con;
    if (std::atomic_ref<uint32_t>(c.mVersionRequested).load() != 0) {
      std::atomic_ref<unsigned char>(c.mPeerVersion).store(version);
      std::atomic_ref<unsigned char>(c.mVersionAnswered).store(1);
    }
    return NIEOPCODE;
  }
  // Passing a handle between processes, on buffered connections only.
  if (pXHdl != nullptr && NiBufIIsPassOpcode(opcode))
    return NiBufIProcPassMsg(pHdl, pXHdl, opcode, pData + kCtlHdr + errLen, len - errLen - kCtlMin);
  // A registered processor may take the rest.
  NI_EXT_OPCODE_FUNC ext = NiBufIExtOpcodeFunc();
  if (pXHdl != nullptr && ext != nullptr) {
    int rc = ext(pHdl, pXHdl, opcode, 0, pData + kCtlHdr + errLen, len - errLen - kCtlMin);
    if (rc != NIEINVAL) return rc;
  }
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: unknown opcode %d received (hdl %d)\n"), fn, opcode,
             pHdl->mHdl);
  NI_ERR_SET(NIEVERSION, cU("%s: unknown opcode %d received"), fn, opcode);
  if (!MayWrite(pHdl)) {
    NI_TRC_WARN(pHdl->mTraceFile,
                cU("%s: hdl %d mPendDataLenToWrite > 0 (%d), do not send ERROR-INFO\n"), fn,
                pHdl->mHdl, static_cast<int>(pHdl->con.mPendDataLenToWrite));
    return NIEOPCODE;
  }
  int rc = NiBufISendErr(pHdl, pXHdl, 0, NIEVERSION);
  if (rc != 0) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: NiBufISendErr failed (rc=%d)\n"), fn, rc);
    return NIEINTERN;
  }
  return NIEOPCODE;
}

int NiBufISendMsg2(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, int rc, unsigned char opcode,
                   const ZOR_RAW *pData, unsigned length) {
  static const ZOR_UC *fn = cU("NiBufISendMsg2");
  ZOR_UC *area = nullptr;
  unsigned areaLen = 0;
  int erc = ErrGetAttr(&area, &areaLen);
  if (erc != ERR_OK) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: ErrGetAttr failed (rc=%d) for hdl %d\n"), fn, erc,
               pHdl->mHdl);
    return NI_ERR_SET(NIEINTERN, cU("%s: ErrGetAttr failed (rc=%d)"), fn, erc);
  }
  const unsigned room = 2 * areaLen;
  const size_t size = size_t{length} + room + kCtlMin;
  ZOR_RAW *msg = static_cast<ZOR_RAW *>(calloc(1, size));
  if (msg == nullptr) {
    NI_TRC_SYS(pHdl->mTraceFile, cU("%s: malloc failed for %d bytes (hdl %d)\n"), fn,
               static_cast<int>(size), pHdl->mHdl);
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, static_cast<int>(size));
  }
  memcpy(msg, kRtErr, sizeof kRtErr);
  msg[9] = static_cast<ZOR_RAW>(NI_VERSION);
  msg[10] = opcode;
  PutBe32(msg + 12, static_cast<uint32_t>(rc));
  unsigned errLen = 0;
  if (ErrCpIntToNet(msg + kCtlHdr, &errLen, static_cast<int>(room)) != ERR_OK) errLen = 0;
  PutBe32(msg + 16, errLen);
  if (length) memcpy(msg + kCtlHdr + errLen, pData, length);
  ErrClear();
  unsigned total = kCtlMin + errLen + length;
  if ((opcode == NI_OPC_VERSION_REQ || opcode == NI_OPC_VERSION_REPLY) && length == 0) {
    total = kCtlMin;  // bytes 20..23 keep the start of the information; nobody reads them
    PutBe32(msg + 16, 0);
  }
  int wrc;
  if (pXHdl != nullptr) {
    if (pXHdl->mTalkMode == NI_RAW_IO && pXHdl->mHandshake == 0) {
      NI_TRC_ERR(pHdl->mTraceFile, cU("%s: invalid talkmode of hdl %d\n"), fn, pHdl->mHdl);
      wrc = NI_ERR_SET(NIEINVAL, cU("%s: invalid talkmode of hdl %d"), fn, pHdl->mHdl);
    } else {
      // A message the socket does not take now waits in the ready segment.
      wrc = NiBufIPrivWrite(pHdl, pXHdl, nullptr, msg, total, timeout);
      if (wrc == NIETIMEOUT) wrc = 0;
    }
  } else {
    // A request of this side's caller that the socket took nothing of is
    // the caller's to repeat; an answer to the peer is not.
    wrc = NiIWriteOwn(pHdl, msg, total, timeout, opcode != NI_OPC_VERSION_REQ);
    if (wrc == NIECALL) {
      // An answer behind another thread's message is not sent, as while a
      // message of the caller is half written.
      NI_TRC_WARN(pHdl->mTraceFile,
                  cU("%s: hdl %d is being written by another thread, %d bytes not sent\n"), fn,
                  pHdl->mHdl, static_cast<int>(total));
      wrc = 0;
    }
  }
  free(msg);
  if (wrc != 0)
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: send for hdl %d failed (rc=%d)\n"), fn, pHdl->mHdl, wrc);
  return wrc;
}

int NiBufISendMsg(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, unsigned char opcode,
                  const ZOR_RAW *pData, unsigned length) {
  static const ZOR_UC *fn = cU("NiBufISendMsg");
  NI_ERR_SET(NIEVERSION, cU("%s: local hdl %d"), fn, pHdl->mHdl);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: send opCode %d to hdl %d (dataLen=%d)\n"), fn, opcode, pHdl->mHdl,
             static_cast<int>(length));
  return NiBufISendMsg2(pHdl, pXHdl, timeout, NIEVERSION, opcode, pData, length);
}

int NiBufISendErr(NITAB *pHdl, NI_XHDL *pXHdl, int timeout, int rc) {
  static const ZOR_UC *fn = cU("NiBufISendErr");
  if (!ErrIsAInfo()) {
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: no errInfo set for hdl %d\n"), fn, pHdl->mHdl);
    NI_ERR_SET(NIEINTERN, cU("%s: error in hdl %d"), fn, pHdl->mHdl);
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: send ni-error rc %d to hdl %d\n"), fn, rc, pHdl->mHdl);
  return NiBufISendMsg2(pHdl, pXHdl, timeout, rc, 0, nullptr, 0);
}
