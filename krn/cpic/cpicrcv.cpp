// Receiving data: the read of an answer with its time-outs, pings, checks
// and SNC unwrapping, shared with the combined send; the receive verb and
// the listen of a registered server's conversation.
#include <algorithm>
#include <cstring>

#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwhdr.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

int HdrLen(const CONV_PROTO *e) { return e->hdr_len > 0 ? e->hdr_len : APPC_HDR_LEN; }

// The time-out exit of a receive.
int TimeoutExit(CONV_PROTO *e, const ZOR_UC *fn, const CPIC_RCV_ASK &ask, int pings) {
  if (ask.pings && pings > 0 && e->in_selset) {
    STISelSet(e, e->read_hdl, NI_READ, e->sel_data);
    CPIC_VTRC(e, cU("%s: return after ping from STIAsRcvFromGw\n"), fn);
    if (e->buffer_state == CPIC_BUFFER_DISABLED) e->listen_unbuffered = 1;
    CpicStateBuffer(e, fn, CPIC_BUFFER_LISTEN);
    return CM_ZOR_PING_RECEIVED;
  }
  if (!ask.pending_only) {
    STIVerbTimedOut(e, fn, ask.interrupt_code);
  } else {
    CPIC_VTRC(e, cU("%s: return ok after pending data\n"), fn);
  }
  if (ask.pings && e->in_selset) {
    STISelSet(e, e->read_hdl, NI_READ, e->sel_data);
    CPIC_VTRC(e, cU("%s: return after timeout from STIAsRcvFromGw\n"), fn);
  }
  return CM_ZOR_TIMEOUT_RETRY;
}

// Unwraps the SNC block of an answer into the data area and holds it.
int Unwrap(CONV_PROTO *e, const char *id, const ZOR_UC *fn, int behind, int result, bool combined) {
  ZOR_RAW *hdr = e->send_buf + CPIC_SEND_HDR_OFF;
  const int hl = HdrLen(e);
  if (combined) {
    // The combined send shows the wrapped data alone, under its own line.
    CPIC_VTRC(e, cU("data before SNC\n"));
    STIVerbDump(e, cU("received raw data from gateway (user data)"), hdr + hl, behind);
  } else if (!e->trace_raw && e->trace_level >= DPTRC_FLOW) {
    // The raw trace has shown the message as it came; without it the block
    // is shown here before it is unwrapped.
    CPIC_VTRC(e, cU("data before snc\n"));
    STIDumpMessage(e, false, hdr, hl + behind, hl);
  }
  CPIC_VTRC(e, cU("---> start snc processing\n"));
  char gwId[CPIC_CONV_ID_LEN];
  e->gw_conv_id.Load(gwId);
  const ZOR_RAW *plain = nullptr;
  int plainLen = 0;
  bool ended = false;
  const int code = STISncIn(gwId, e, e->send_buf + APPC_HDR_LEN, hdr + hl, behind, &plain,
                            &plainLen, nullptr, &ended);
  if (code != CM_OK || plainLen < 0 || plainLen > CPIC_SEND_BUF_SIZE - CPIC_SEND_DATA_OFF ||
      (plainLen > 0 && plain == nullptr)) {
    const int failed = code != CM_OK ? code : CM_PRODUCT_SPECIFIC_ERROR;
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file, cU("%s:STISncIn failed %d"),
                 fn, failed);
    if (!ended) ZOR_CMSENDERRINFO(id, C_SNC_ERROR, CM_SECURITY_NOT_VALID, nullptr);
    return failed;
  }
  // The indicators belong to the answer that carried the data: after a
  // handshake token that is the gateway's answer to it, which took the
  // header area.
  const GwHdrRead answer(hdr);
  const int indicators[3] = {answer.S32(GwHdrAt::data_received),
                             answer.S32(GwHdrAt::status_received), answer.S32(GwHdrAt::rts)};
  ZOR_RAW *area = e->send_buf + CPIC_SEND_DATA_OFF;
  if (plainLen > 0) std::memmove(area, plain, static_cast<size_t>(plainLen));
  e->snc_data_ptr = plainLen > 0 ? area : nullptr;
  e->snc_offset = 0;
  e->snc_avail = plainLen;
  e->snc_saved_status[0] = indicators[0];
  e->snc_saved_status[1] = indicators[1];
  e->snc_saved_status[2] = indicators[2];
  e->snc_saved_status[3] = result;
  CPIC_VTRC(e, cU("<--- end snc processing\n"));
  return CM_OK;
}

// Hands out held SNC data, at most what the caller can take.
int HandOut(CONV_PROTO *e, const CPIC_RCV_ASK &ask, CPIC_RCV_OUT *out) {
  if (ask.requested < e->snc_avail) {
    std::memcpy(ask.target, e->snc_data_ptr + e->snc_offset, static_cast<size_t>(ask.requested));
    out->received_length = ask.requested;
    out->data_received = 3;  // CM_INCOMPLETE_DATA_RECEIVED
    out->status_received = 0;
    out->rts = 0;
    e->snc_offset += ask.requested;
    e->snc_avail -= ask.requested;
    return CM_OK;
  }
  if (e->snc_avail > 0)
    std::memcpy(ask.target, e->snc_data_ptr + e->snc_offset, static_cast<size_t>(e->snc_avail));
  out->received_length = e->snc_avail;
  out->data_received = e->snc_saved_status[0];
  out->status_received = e->snc_saved_status[1];
  out->rts = e->snc_saved_status[2];
  e->snc_offset = 0;
  e->snc_avail = 0;
  e->snc_data_ptr = nullptr;
  return e->snc_saved_status[3];
}

// The receive request asking for at most ask bytes.
CPIC_REQ ReceiveRequest(int ask) {
  return {.request = F_RECEIVE, .info = SYNC_CPIC_FUNCTION, .length = static_cast<uint32_t>(ask)};
}

}  // namespace

int STIVerbReceive(CONV_PROTO *e, const char *id, const ZOR_UC *fn, const CPIC_RCV_ASK &ask,
                   CPIC_RCV_OUT *out) {
  const bool snc = e->snc_state == CPIC_SNC_ON;
  // Data of an earlier answer still to hand out: unprotected SNC data, or
  // the rest of a listen's answer.
  const bool held = e->snc_avail > 0;
  const bool whole = !snc && !held && ask.listen_ask > 0;
  ZOR_RAW *buf = STIGetSendBuf(e);
  if (buf == nullptr) return CM_RESOURCE_FAILURE_NO_RETRY;
  ZOR_RAW *hdr = buf + CPIC_SEND_HDR_OFF;
  const int hl = HdrLen(e);
  int result = CM_OK;
  if (!held) {
    if (snc) GwHdrView(hdr).AddInfo2(GW_SNC_ACTIVE);
    const int timeout = STIVerbTimeout(e);
    if (timeout == 0 && e->call_interrupted == 0) {
      // A poll sends the request now and reads in the repeated call.
      // The combined send and the receive each write their own line.
      if (ask.combined) {
        CPIC_VTRC(e, cU("%s:  don't return data in first call with timeout == 0\n"), fn);
      } else {
        CPIC_VTRC(e, cU("%s:  don't return data in CMRCV's first call with timeout == 0\n"), fn);
      }
      return TimeoutExit(e, fn, ask, 0);
    }
    int size = 0, pings = 0, appcRc = 0;
    // A listen asked for more than this receive may take: its answer is
    // read whole into the data area and handed out in pieces.
    const int room = whole ? ask.listen_ask : ask.requested;
    const int capacity = snc ? CPIC_SNC_RECEIVE_MAX : room;
    ZOR_RAW *into = snc ? nullptr : whole ? buf + CPIC_SEND_DATA_OFF : ask.target;
    const int got = STIAsRcvFromGw(e, hdr, into, capacity, &size, timeout,
                                   ask.pings ? &pings : nullptr, &appcRc);
    if (got == CPIC_RCV_TIMEOUT) return TimeoutExit(e, fn, ask, pings);
    e->listen_ask = 0;
    if (got != CPIC_RCV_OK) {
      STIDEAL(e);
      return CM_PRODUCT_SPECIFIC_ERROR;
    }
    const GwHdrRead h(hdr);
    e->dt_counter = static_cast<int>(h.DtCounter());
    if (e->dt != nullptr) std::memcpy(e->dt + CPIC_DT_OFF_COUNTER, h.At(GwHdrAt::dt_counter), 4);
    result = appcRc;
    if (result != CM_OK && result != CM_DEALLOCATED_NORMAL) {
      if (STIVerbReleases(result)) STIDEAL(e);
      return result;
    }
    if ((h.Info3() & GW_WITH_CODE_PAGE) != 0) {
      std::memcpy(e->rem_codepage, h.At(GwHdrAt::rem_codepage), sizeof e->rem_codepage);
      CPIC_VTRC(e, cU("%s: rem code page = >%.*s<\n"), fn, 4,
                GwConvNetToUc(e->rem_codepage, 4, 0, 0));
    }
    STIVerbAnswered(e, fn);
    const int behind = std::max(0, size - hl);
    if (!snc) {
      // Only bytes that arrived may be reported: a longer claim would hand
      // the caller stale buffer contents as data.
      const uint32_t claimed = h.U32(GwHdrAt::rcv_length);
      if (claimed > static_cast<uint32_t>(std::min(behind, room))) {
        CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, INVALID_LEN);
        DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file,
                     cU("%s: received_length %lu, %d bytes received"), fn,
                     static_cast<unsigned long>(claimed), behind);
        STIDEAL(e);
        return CM_PRODUCT_SPECIFIC_ERROR;
      }
      if (whole) {
        e->snc_data_ptr = buf + CPIC_SEND_DATA_OFF;
        e->snc_offset = 0;
        e->snc_avail = static_cast<int>(claimed);
        e->snc_saved_status[0] = h.S32(GwHdrAt::data_received);
        e->snc_saved_status[1] = h.S32(GwHdrAt::status_received);
        e->snc_saved_status[2] = h.S32(GwHdrAt::rts);
        e->snc_saved_status[3] = result;
      } else {
        out->received_length = static_cast<int>(claimed);
        out->data_received = h.S32(GwHdrAt::data_received);
        out->status_received = h.S32(GwHdrAt::status_received);
        out->rts = h.S32(GwHdrAt::rts);
      }
    } else {
      const int code = Unwrap(e, id, fn, behind, result, ask.combined);
      if (code != CM_OK) return code;
    }
  }
  if (snc || held || whole) result = HandOut(e, ask, out);
  if (e->trace_level >= DPTRC_FLOW) {
    ZOR_UC a[CPIC_NAME_SIZE], b[CPIC_NAME_SIZE], c[CPIC_NAME_SIZE];
    CPIC_VTRC(e, cU("%s: data_received: %s\n"), fn, ZOR_CMGETDATARCVSTR(out->data_received, a));
    CPIC_VTRC(e, cU("%s: received_length: %d\n"), fn, out->received_length);
    CPIC_VTRC(e, cU("%s: status_received: %s\n"), fn, ZOR_CMGETSTATUSSTR(out->status_received, b));
    CPIC_VTRC(e, cU("%s: request_to_send_received: %s\n"), fn, ZOR_CMGETRTSSTR(out->rts, c));
  }
  STIVerbDump(e, cU("received raw data from gateway (user data)"), ask.target,
              out->received_length);
  if (result == CM_DEALLOCATED_NORMAL)
    CPIC_VTRC(e, cU("%s : %s (ok)\n"), fn, cU("CM_DEALLOCATED_NORMAL"));
  if (STIVerbReleases(result)) STIDEAL(e);
  return result;
}

int STIRCV(const char *id, ZOR_RAW *buffer, int *requestedLength, int *dataReceived,
           int *receivedLength, int *statusReceived, int *rts, int pendingOnly, int *rc) {
  static const ZOR_UC *const fn = cU("STIRCV");
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CMRCV, fn, &result);
  if (e == nullptr) return Done(rc, result);
  CpicVerbErrTrace errTrace(e);
  STITraceCallOpening(fn, e);
  if (buffer == nullptr) return Done(rc, STIVerbParamError(fn, cU("buffer"), nullptr));
  if (dataReceived == nullptr) return Done(rc, STIVerbParamError(fn, cU("data"), nullptr));
  if (statusReceived == nullptr) return Done(rc, STIVerbParamError(fn, cU("status"), nullptr));
  if (rts == nullptr) return Done(rc, STIVerbParamError(fn, cU("rts"), nullptr));
  if (receivedLength == nullptr)
    return Done(rc, STIVerbParamError(fn, cU("received_length"), nullptr));
  if (requestedLength == nullptr)
    return Done(rc, STIVerbParamError(fn, cU("requested_length"), nullptr));
  STITraceCallBanner(fn, id, e);
  CPIC_VTRC(e, cU("%s: requested_length: %d bytes\n"), fn, *requestedLength);
  if (STIGetGlob() == nullptr) return Done(rc, CM_RESOURCE_FAILURE_RETRY);
  *receivedLength = *statusReceived = *dataReceived = *rts = 0;
  // Checked in every state: the length bounds the copy into the caller's
  // buffer whichever road the answer takes.
  const int requested = *requestedLength;
  if (static_cast<unsigned>(requested) > CPIC_MAX_DATA)
    return Done(rc, STIVerbLengthError(fn, cU("requested_length"), requested));
  const bool snc = e->snc_state == CPIC_SNC_ON;
  const int ask = snc && e->snc_avail == 0 ? CPIC_SNC_RECEIVE_MAX : requested;
  const int state = e->buffer_state;
  if (state == CPIC_BUFFER_DATA) {
    CPIC_VTRC(e, cU("%s: send %d buffered bytes before receive\n"), fn, e->buf_len);
    ZOR_RAW *held = STIGetSendBuf(e);
    if (held == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    CpicStateBuffer(e, fn, CPIC_BUFFER_DATA2);
    int length = e->buf_len;
    const int code = STISEND(id, held + CPIC_SEND_DATA_OFF, buffer, &length, requestedLength,
                             dataReceived, receivedLength, statusReceived, rts, nullptr, CMRCV,
                             CPIC_VSEND_RECEIVE | CPIC_VSEND_ACCEPTED);
    if (STIVerbAlive(e, id)) CpicStateBuffer(e, fn, CPIC_BUFFER_EMPTY);
    if (code == CM_OK) CPIC_VTRC(e, cU("%s: ok\n"), fn);
    if (code == CM_DEALLOCATED_NORMAL) CPIC_VTRC(e, cU("%s: ok (CM_DEALLOCATED_NORMAL)\n"), fn);
    return Done(rc, code);
  }
  if (state == CPIC_BUFFER_LISTEN) {
    // The listen sent the request and the select set reported its answer.
    if (STIVerbHeader(e, ReceiveRequest(ask)) == nullptr)
      return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    CPIC_VTRC(e, cU("%s: after ZOR_CMLISTEN3()\n"), fn);
    // A conversation whose buffering was off keeps it off.
    CpicStateBuffer(e, fn, e->listen_unbuffered ? CPIC_BUFFER_DISABLED : CPIC_BUFFER_EMPTY);
    e->listen_unbuffered = 0;
  } else {
    if (state != CPIC_BUFFER_DISABLED && state != CPIC_BUFFER_LISTEN3)
      CpicStateBuffer(e, fn, CPIC_BUFFER_EMPTY);
    if (e->snc_avail > 0) {
      CPIC_VTRC(e, cU("%s after SNC (offset=%d,bytes_to_read=%d)\n"), fn, e->snc_offset,
                e->snc_avail);
    } else if (e->call_interrupted == 0) {
      if (STIVerbHeader(e, ReceiveRequest(ask)) == nullptr)
        return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
      e->listen_ask = 0;
      if (!pendingOnly && STIVerbWrite(e, APPC_HDR_LEN) != CM_OK)
        return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
    } else {
      CPIC_VTRC(e, cU("%s after timeout\n"), fn);
    }
    if (state == CPIC_BUFFER_LISTEN3) {
      CPIC_VTRC(e, cU("%s: send only rcv request, return immediately\n"), fn);
      return Done(rc, CM_OK);
    }
  }
  CPIC_RCV_OUT out{};
  CPIC_RCV_ASK how{buffer, requested, ask, CMRCV, true, pendingOnly != 0};
  // The answer to a listen's request, until it is read, is as long as the
  // listen asked.
  how.listen_ask = snc ? 0 : e->listen_ask;
  result = STIVerbReceive(e, id, fn, how, &out);
  *dataReceived = out.data_received;
  *receivedLength = out.received_length;
  *statusReceived = out.status_received;
  *rts = out.rts;
  if (result != CM_OK && !STIVerbReleases(result)) return Done(rc, result);
  if (result == CM_OK && STIVerbAlive(e, id)) CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return Done(rc, result);
}

int STRCV(const char *id, ZOR_RAW *buffer, int *requestedLength, int *dataReceived,
          int *receivedLength, int *statusReceived, int *rts, int *rc) {
  return STIRCV(id, buffer, requestedLength, dataReceived, receivedLength, statusReceived, rts, 0,
                rc);
}

int STRCV2(const char *id, ZOR_RAW *buffer, int *requestedLength, int *dataReceived,
           int *receivedLength, int *statusReceived, int *rts, int pendingOnly, int *rc) {
  return STIRCV(id, buffer, requestedLength, dataReceived, receivedLength, statusReceived, rts,
                pendingOnly, rc);
}

int ZOR_CMLISTEN3(const char *id, int *requestedLength, int *rc) {
  static const ZOR_UC *const fn = cU("ZOR_CMLISTEN3");
  int requested = requestedLength != nullptr ? *requestedLength : CPIC_MAX_DATA;
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CM_LISTEN3, fn, &result);
  if (e == nullptr) return Done(rc, result);
  CpicVerbErrTrace errTrace(e);
  STITraceCallOpening(fn, e);
  if (static_cast<unsigned>(requested) > CPIC_MAX_DATA)
    return Done(rc, STIVerbLengthError(fn, cU("requested_length"), requested));
  if (!STISelSetReady()) {
    CPIC_VTRC(e, cU("%s: not initialized\n"), fn);
    return Done(rc, CM_UNSUCCESSFUL);
  }
  STITraceCallBanner(fn, id, e);
  int code = CM_OK;
  const int state = e->buffer_state;
  // The length the answer on its way was asked with: this listen's, or,
  // behind a receive that timed out, that receive's (at most CPIC_MAX_DATA).
  int answerAsk = 0;
  if (state == CPIC_BUFFER_DATA) {
    answerAsk = requested;
    CpicStateBuffer(e, fn, CPIC_BUFFER_DATA2);
    CPIC_VTRC(e, cU("%s: send %d buffered bytes\n"), fn, e->buf_len);
    int length = e->buf_len;
    ZOR_RAW *held = STIGetSendBuf(e);
    if (held == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    ZOR_RAW *data = held + CPIC_SEND_DATA_OFF;
    code = STISEND(id, data, data, &length, &requested, nullptr, nullptr, nullptr, nullptr, nullptr,
                   CMRCV, CPIC_VSEND_RECEIVE | CPIC_VSEND_ACCEPTED | CPIC_VSEND_LISTEN);
  } else if (state != CPIC_BUFFER_LISTEN && state != CPIC_BUFFER_LISTEN3) {
    // Buffering off (DISABLED) too: a listen that asks for nothing would
    // leave the set waiting for an answer that never comes.
    CPIC_VTRC(e, cU("%s: send rcv request\n"), fn);
    e->listen_unbuffered = state == CPIC_BUFFER_DISABLED ? 1 : 0;
    answerAsk = e->call_interrupted != 0 ? CPIC_MAX_DATA : requested;
    CpicStateBuffer(e, fn, CPIC_BUFFER_LISTEN3);
    ZOR_RAW scratch[1];
    int dr = 0, rl = 0, sr = 0, rts = 0;
    code = STIRCV(id, scratch, &requested, &dr, &rl, &sr, &rts, 0, nullptr);
  }
  // A request that did not go out has released the conversation: the
  // caller learns it here rather than from a receive on a freed id.
  if (code != CM_OK) return Done(rc, code);
  CpicStateBuffer(e, fn, CPIC_BUFFER_LISTEN);
  if (e->snc_avail > 0) {
    // The answer lies in memory already (SNC data held): nothing will
    // arrive on the handle, so the set is told to report it at once.
    STISelReady(e, e->read_hdl, e->sel_data);
  } else {
    if (answerAsk != 0 && e->snc_state != CPIC_SNC_ON) e->listen_ask = answerAsk;
    STISelSet(e, e->write_hdl, NI_READ, e->sel_data);
  }
  CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return Done(rc, CM_OK);
}
