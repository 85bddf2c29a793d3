// The combined send and receive: user data and the receive request in one
// ZOR_SEND request, whose 8-byte trailer says how much answer the sender
// can take.
#include <algorithm>
#include <cstring>

#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwhdr.h"
#include "zoruc.h"

namespace {

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

void Set(int *p, int v) {
  if (p != nullptr) *p = v;
}

// The bytes cleared behind the data, where the trailer goes.
constexpr int kTrailerClear = GW_ZOR_PARAMS_LEN;

// A call of this kind, or the synchronisation of an earlier send, timed
// out: its repetition sends nothing again.
bool Resuming(const CONV_PROTO *e, int interruptCode) {
  return e->call_interrupted != 0 &&
         (e->interrupted_func == interruptCode || e->interrupted_func == CM_ZOR_SYNC);
}

}  // namespace

int STISEND(const char *id, const ZOR_RAW *data, ZOR_RAW *receiveBuffer, int *sendLength,
            int *requestedLength, int *dataReceived, int *receivedLength, int *statusReceived,
            int *rts, int *rc, int interruptCode, int flags) {
  static const ZOR_UC *const fn = cU("STISEND");
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CMSEND, fn, &result);
  if (e == nullptr) return Done(rc, result);
  CpicVerbErrTrace errTrace(e);
  STITraceCallOpening(fn, e);
  const bool receive = (flags & CPIC_VSEND_RECEIVE) != 0;
  if (sendLength == nullptr) return Done(rc, STIVerbParamError(fn, cU("send_length"), nullptr));
  if (data == nullptr) return Done(rc, STIVerbParamError(fn, cU("buffer"), nullptr));
  if (receive && (flags & CPIC_VSEND_LISTEN) == 0) {
    if (receiveBuffer == nullptr) return Done(rc, STIVerbParamError(fn, cU("buffer"), nullptr));
    if (requestedLength == nullptr)
      return Done(rc, STIVerbParamError(fn, cU("requested_length"), nullptr));
    if (dataReceived == nullptr) return Done(rc, STIVerbParamError(fn, cU("data"), nullptr));
    if (receivedLength == nullptr)
      return Done(rc, STIVerbParamError(fn, cU("received_length"), nullptr));
    if (statusReceived == nullptr) return Done(rc, STIVerbParamError(fn, cU("status"), nullptr));
  }
  if (receive && requestedLength == nullptr)
    return Done(rc, STIVerbParamError(fn, cU("requested_length"), nullptr));
  STITraceCallBanner(fn, id, e);
  CPIC_VTRC(e, cU("%s: sending %d bytes\n"), fn, *sendLength);
  if (STIGetGlob() == nullptr) return Done(rc, CM_RESOURCE_FAILURE_RETRY);
  Set(rts, 0);
  const bool snc = e->snc_state == CPIC_SNC_ON;
  // Checked on every road, the repeat after a time-out included: it bounds
  // the copy into the caller's buffer. A request to send names its flags
  // and send length first.
  const int requested = receive ? *requestedLength : 0;
  const bool requestedBad = receive && static_cast<unsigned>(requested) > CPIC_MAX_DATA;
  const bool sending = e->snc_avail <= 0 && !Resuming(e, interruptCode);
  // A combined send that reads an answer (or leaves one to come, with a
  // listen) while another call's answer is still to come would take that
  // one: refused before anything goes out.
  // A held block that goes out first counts as a send.
  const int sends = e->send_count + (e->buffer_state == CPIC_BUFFER_DATA ? 1 : 0);
  if (sending && (receive || sends > 4) && STIVerbAnswerOwed(e, interruptCode))
    return Done(rc, STIVerbAnswerOwedError(e, id, fn));
  if (requestedBad && !sending)
    return Done(rc, STIVerbLengthError(fn, cU("requested_length"), requested));
  const int ask = snc ? CPIC_SNC_RECEIVE_MAX : requested;
  bool sent = false;
  if (e->snc_avail > 0) {
    CPIC_VTRC(e, cU("%s after SNC (offset=%d,bytes_to_read=%d)\n"), fn, e->snc_offset,
              e->snc_avail);
    if (!receive || *sendLength != 0) {
      CPIC_VTRC(e, cU("%s: read all data before send\n"), fn);
      CPIC_ERRSET(CPIC_ERR_COMPONENT, CPIC_ERR_MODULE, C_STATE_CHECK, CpicIdText(id).text,
                  cU("203"), cU("RECEIVE"));
      Set(dataReceived, 3);  // CM_INCOMPLETE_DATA_RECEIVED
      Set(statusReceived, 0);
      Set(rts, 0);
      return Done(rc, CM_PROGRAM_STATE_CHECK);
    }
  } else if (!sending) {
    CPIC_VTRC(e, cU("%s after timeout\n"), fn);
  } else {
    ZOR_RAW *buf = STIGetSendBuf(e);
    if (buf == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    if ((flags & ~CPIC_VSEND_ALL) != 0) {
      ZOR_UC text[16];
      snprintf_sUc(text, 16, cU("%x"), static_cast<unsigned>(flags));
      return Done(rc, STIVerbParamError(fn, cU("opcode"), text));
    }
    int length = *sendLength;
    if (length < 0 || length > CPIC_MAX_DATA)
      return Done(rc, STIVerbLengthError(fn, cU("send_length"), length));
    if (requestedBad) return Done(rc, STIVerbLengthError(fn, cU("requested_length"), requested));
    // A block a send holds lies where this call's data go: it goes out
    // first, as before a flush, instead of being overwritten. (The receive
    // and the listen that carry it set another state before they come.)
    if (e->buffer_state == CPIC_BUFFER_DATA) {
      CPIC_VTRC(e, cU("%s: send %d buffered bytes first\n"), fn, e->buf_len);
      const int held = STIVerbSendHeld(e, id);
      if (held != CM_OK) return Done(rc, held);
      if (!STIVerbAlive(e, id)) return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
    }
    const bool async = e->send_count <= 4 && !receive;
    CPIC_VTRC(e, async ? cU("%s: send asynchronously\n") : cU("%s: send synchronously\n"), fn);
    ZOR_RAW *area = buf + CPIC_SEND_DATA_OFF;
    if (data != area) {
      CPIC_VTRC(e, cU("%s: memcpy needed for %d bytes\n"), fn, length);
      if (length > 0) std::memmove(area, data, static_cast<size_t>(length));
    }
    STIVerbDump(e, cU("send raw data to gateway (user data)"), area, length);
    if (snc && length > 0) {
      const int code = STIVerbSncOut(e, id, fn, area, length, kTrailerClear, &length);
      if (code != CM_OK) return Done(rc, code);
    }
    const bool flush = (flags & CPIC_VSEND_FLUSH) != 0 && !receive;
    STIVerbHeader(e, {.request = async ? F_AZOR_SEND : F_ZOR_SEND,
                      .info = WITH_GW_ZOR_PARAMS_HDR | CpicBits(!async, SYNC_CPIC_FUNCTION),
                      .info2 = CpicBits(snc, GW_SNC_ACTIVE),
                      .vector = CpicBits(length > 0, F_V_SEND_DATA) | CpicBits(flush, F_V_FLUSH) |
                                CpicBits(receive, F_V_RECEIVE),
                      .params_len = GW_ZOR_PARAMS_SEND_LEN});
    // The block behind the data: the send length and the requested length.
    ZOR_RAW *trailer = area + length;
    std::memset(trailer, 0,
                static_cast<size_t>(
                    std::min(kTrailerClear, CPIC_SEND_BUF_SIZE - CPIC_SEND_DATA_OFF - length)));
    GwPut32(GwParamsField(trailer, GwParamsAt::send_length), static_cast<uint32_t>(length));
    if (receive)
      GwPut32(GwParamsField(trailer, GwParamsAt::req_length), static_cast<uint32_t>(ask));
    CPIC_VTRC(e, cU("%s GW_TOTAL_ZORSEND_HDR_LEN: %d\n"), fn,
              APPC_HDR_LEN + GW_ZOR_PARAMS_SEND_LEN);
    if (STIVerbWrite(e, APPC_HDR_LEN + length + GW_ZOR_PARAMS_SEND_LEN) != CM_OK)
      return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
    sent = true;
    // What went out, once it went out.
    if (snc && e->trace_level >= DPTRC_FLOW && !e->trace_raw) {
      CPIC_VTRC(e, cU("data after SNC\n"));
      STIVerbDump(e, cU("send raw data to gateway (user data)"), area, length);
    }
  }
  if ((flags & CPIC_VSEND_LISTEN) != 0) {
    CPIC_VTRC(e, cU("%s: return (V_LISTEN)\n"), fn);
    return Done(rc, CM_OK);
  }
  if (sent && e->send_count <= 4 && !receive) {
    Set(dataReceived, 0);
    Set(receivedLength, 0);
    Set(statusReceived, 0);
    ++e->send_count;
    CPIC_VTRC(e, cU("%s: ok\n"), fn);
    return Done(rc, CM_OK);
  }
  if (e->interrupted_func == CM_ZOR_SYNC) {
    const int sync = STSYNC(id, nullptr);
    if (STIVerbSyncEnds(sync)) return Done(rc, sync);
    Set(dataReceived, 0);
    Set(receivedLength, 0);
    Set(statusReceived, 0);
    if (STIVerbAlive(e, id)) CPIC_VTRC(e, cU("%s: ok\n"), fn);
    return Done(rc, sync);
  }
  CPIC_RCV_OUT out{};
  ZOR_RAW none[1];
  const CPIC_RCV_ASK how{
      receive ? receiveBuffer : none, requested, ask, interruptCode, false, false, true};
  result = STIVerbReceive(e, id, fn, how, &out);
  if (result == CM_OK || result == CM_DEALLOCATED_NORMAL) {
    Set(dataReceived, out.data_received);
    Set(receivedLength, out.received_length);
    Set(statusReceived, out.status_received);
    Set(rts, out.rts);
  }
  if (result != CM_OK || !STIVerbAlive(e, id)) return Done(rc, result);
  if (result == CM_OK && (GwHdrRead(e->send_buf + CPIC_SEND_HDR_OFF).Info() & CPIC_SYNC_REQ) != 0) {
    const int sync = STSYNC(id, nullptr);
    if (STIVerbSyncEnds(sync)) return Done(rc, sync);
  }
  if (STIVerbAlive(e, id)) CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return Done(rc, result);
}

int ZOR_CMVSEND(const char *id, ZOR_RAW *buffer, int *sendLength, int *requestedLength,
                int *dataReceived, int *receivedLength, int *statusReceived, int *rts, int *rc,
                int flags) {
  return STISEND(id, buffer, buffer, sendLength, requestedLength, dataReceived, receivedLength,
                 statusReceived, rts, rc, CMSEND, flags);
}
