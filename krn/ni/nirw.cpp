// The public reads and writes of a handle: argument checks, then the
// buffered layer's operations for a buffered handle's messages, else the
// framing of a plain handle and, for a message read, its control-message
// step. Raw calls move bytes straight on the socket, also for a buffered
// handle, as long as its layer holds no data of the same direction.
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {

// A buffered handle that holds data of the call's direction (or is in the
// middle of a control exchange) refuses a raw call: raw bytes would land
// inside the layer's stream. The framing's own counters are not such data:
// a framed read that found nothing still waits for 4 header bytes, and a
// raw write cut by its time-out keeps its rest for the caller to go on.
int RawRefused(NITAB *pHdl, bool reading, const ZOR_UC *fn) {
  const NI_XHDL *x = pHdl->mXHdl;
  const bool queued = reading ? NiBufIHoldsInput(pHdl, x) : x->mpOutQueue != nullptr;
  const bool busy = x->mStatus == NI_BUFSTAT_CONN_WAIT || x->mStatus == NI_BUFSTAT_ACCEPTING ||
                    x->mStatus == NI_BUFSTAT_SENDING || x->mHandshake != 0;
  if (!queued && !busy) return 0;
  NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d holds buffered data; no raw %s\n"), fn, pHdl->mHdl,
             reading ? cU("read") : cU("write"));
  return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d holds buffered data; no raw %s"), fn, pHdl->mHdl,
                    reading ? cU("read") : cU("write"));
}

// A keep-alive that came while the handle was offered (or while another
// thread wrote on it) is answered once the handle is no longer offered
// (its socket stayed here) and no message of the caller is half written;
// a failure is the next write's to report.
void AnswerPostponedPing(NITAB *pHdl) {
  if (std::atomic_ref<const unsigned char>(pHdl->con.mPongDue).load() == 0 || !NiIMayWriteOwn(pHdl))
    return;
  std::atomic_ref<unsigned char>(pHdl->con.mPongDue).store(0);
  // Behind another thread's message it stays due.
  if (NiICheck(pHdl, 0, 0, nullptr, true) == NIECALL)
    std::atomic_ref<unsigned char>(pHdl->con.mPongDue).store(1);
}

int Read(NI_HDL hdl, ZOR_RAW *pBuffer, int bufferLen, int timeout, unsigned *pRead,
         unsigned char mode, const ZOR_UC *fn) {
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pBuffer == NULL && bufferLen != 0);
  NI_CHECK_PARAM(fn, bufferLen < 0);
  NI_CHECK_PARAM(fn, pRead == NULL);
  // A listen handle has no connection fields to read into.
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  const unsigned size = static_cast<unsigned>(bufferLen);
  if (pHdl->mXHdl != nullptr && pHdl->mXHdlOps != nullptr) {
    if (mode != NI_RAW_IO)
      return pHdl.Result(pHdl->mXHdlOps->read(pHdl, pHdl->mXHdl, pBuffer, size, timeout, pRead));
    *pRead = 0;
    if (int rc = RawRefused(pHdl, true, fn); rc != 0) return rc;
  }
  if (pHdl->mXHdl == nullptr) AnswerPostponedPing(pHdl);
  if (mode == NI_MESG_IO) return pHdl.Result(NiIReadMsg(pHdl, pBuffer, size, timeout, pRead));
  if (NiIHoldsMsg(pHdl)) {
    // A message kept for the caller, or the beginning of one kept for the
    // control step: raw bytes would be those behind it.
    *pRead = 0;
    NI_TRC_ERR(pHdl->mTraceFile, cU("%s: hdl %d holds %d bytes of a message; no raw read\n"), fn,
               pHdl->mHdl, static_cast<int>(NiIHeldIn(pHdl)));
    return NI_ERR_SET(NIEINVAL, cU("%s: hdl %d holds %d bytes of a message; no raw read"), fn,
                      pHdl->mHdl, static_cast<int>(NiIHeldIn(pHdl)));
  }
  return pHdl.Result(NiIRead(pHdl, pBuffer, size, timeout, mode, pRead));
}

int Write(NI_HDL hdl, const void *pData, int dataLen, int timeout, unsigned *pWritten,
          unsigned char mode, const ZOR_UC *fn) {
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  if (mode == NI_RAW_IO)
    NI_CHECK_PARAM(fn, pData == NULL);
  else
    NI_CHECK_PARAM(fn, pData == NULL && dataLen != 0);
  NI_CHECK_PARAM(fn, dataLen < 0);
  const bool buffered = pHdl->mXHdl != nullptr && pHdl->mXHdlOps != nullptr;
  // A buffered handle's message write queues what the socket does not take
  // and needs no count; a raw write always reports one.
  if (!buffered || mode == NI_RAW_IO) NI_CHECK_PARAM(fn, pWritten == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  const unsigned len = static_cast<unsigned>(dataLen);
  if (buffered && mode != NI_RAW_IO)
    return pHdl.Result(pHdl->mXHdlOps->write(pHdl, pHdl->mXHdl, pData, len, timeout, pWritten));
  if (buffered) {
    *pWritten = 0;
    if (int rc = RawRefused(pHdl, false, fn); rc != 0) return rc;
  }
  // Only between the caller's framed messages: raw bytes may be the parts of
  // a frame the caller builds itself.
  if (pHdl->mXHdl == nullptr && mode != NI_RAW_IO) AnswerPostponedPing(pHdl);
  return pHdl.Result(
      NiIWrite(pHdl, static_cast<const ZOR_RAW *>(pData), len, timeout, mode, pWritten));
}

}  // namespace

int NiRead(NI_HDL hdl, ZOR_RAW *pBuffer, int bufferLen, int timeout, unsigned *pRead) {
  return Read(hdl, pBuffer, bufferLen, timeout, pRead, NI_MESG_IO, cU("NiRead"));
}

int NiRawRead(NI_HDL hdl, ZOR_RAW *pBuffer, int bufferLen, int timeout, unsigned *pRead) {
  return Read(hdl, pBuffer, bufferLen, timeout, pRead, NI_RAW_IO, cU("NiRawRead"));
}

int NiWrite(NI_HDL hdl, const void *pData, int dataLen, int timeout, unsigned *pWritten) {
  return Write(hdl, pData, dataLen, timeout, pWritten, NI_MESG_IO, cU("NiWrite"));
}

int NiRawWrite(NI_HDL hdl, const void *pData, int dataLen, int timeout, unsigned *pWritten) {
  return Write(hdl, pData, dataLen, timeout, pWritten, NI_RAW_IO, cU("NiRawWrite"));
}
