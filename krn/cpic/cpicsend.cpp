// Sending data: the verb prologue and request header the verbs share, the
// send with its buffering states and counter, and the synchronisation.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/dptrc/pr.h"
#include "krn/gw/gwhdr.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

int HdrLen(const CONV_PROTO *e) { return e->hdr_len > 0 ? e->hdr_len : APPC_HDR_LEN; }

// The room an answer without user data may use behind the header area of
// the send buffer (error information, a stray data block).
constexpr int kAnswerRoom = CPIC_SEND_BUF_SIZE - CPIC_SEND_HDR_OFF - APPC_HDR_MAX_LEN;

}  // namespace

// ---------------------------------------------------------------------------
// Shared by the verbs
// ---------------------------------------------------------------------------

int STIVerbParamError(const ZOR_UC *fn, const ZOR_UC *parameter, const ZOR_UC *value) {
  CPIC_ERRSETSYS(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, cU(""), 0, fn, parameter,
                 value == nullptr ? cU("<NULL>") : value);
  return CM_PARAMETER_ERROR;
}

int STIVerbLengthError(const ZOR_UC *fn, const ZOR_UC *parameter, long value) {
  ZOR_UC text[24];
  snprintf_sUc(text, 24, cU("%ld"), value);
  return STIVerbParamError(fn, parameter, text);
}

int STIVerbStateError(const char *id, const ZOR_UC *fn, const ZOR_UC *why) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_STATE_CHECK, CpicIdText(id).text, fn, why);
  return CM_PROGRAM_STATE_CHECK;
}

CONV_PROTO *STIVerbEntry(const char *id, int function, const ZOR_UC *fn, int *result) {
  ErrClear();
  if (id == nullptr) {
    *result = STIVerbParamError(fn, cU("convid"), nullptr);
    return nullptr;
  }
  CONV_PROTO *e = STISearchUserConv(id, 1);
  if (e == nullptr) {
    *result = CM_PARAMETER_ERROR;
    return nullptr;
  }
  CpicVerbErrTrace errTrace(e);
  if (STIDAQLocCheckState(id, function, e, result) != CM_OK) return nullptr;
  *result = CM_OK;
  return e;
}

ZOR_RAW *STIVerbHeader(CONV_PROTO *e, const CPIC_REQ &req) {
  ZOR_RAW *buf = STIGetSendBuf(e);
  if (buf == nullptr) return nullptr;
  STIBuildReqHdr(e, buf + CPIC_SEND_HDR_OFF, req);
  return buf;
}

int STIVerbWrite(CONV_PROTO *e, int total) {
  if (STIAsSendToGw(e, e->send_buf + CPIC_SEND_HDR_OFF, nullptr, e->hdr_version, HdrLen(e),
                    total) == CM_OK)
    return CM_OK;
  STIDEAL(e);
  return CM_PRODUCT_SPECIFIC_ERROR;
}

int STIVerbTimeout(const CONV_PROTO *e) {
  return e->timeout_set ? e->timeout : static_cast<int>(cpic_timeout);
}

bool STIVerbAnswerOwed(const CONV_PROTO *e, int function) {
  if (e->buffer_state == CPIC_BUFFER_LISTEN || e->buffer_state == CPIC_BUFFER_LISTEN3) return true;
  if (e->call_interrupted == 0 || e->interrupted_func == CM_NO_FUNCTION) return false;
  if (e->interrupted_func == function) return false;
  return !(function == CMSEND && e->interrupted_func == CM_ZOR_SYNC);
}

int STIVerbAnswerOwedError(const CONV_PROTO *e, const char *id, const ZOR_UC *fn) {
  ZOR_UC why[CPIC_NAME_SIZE + CPIC_BUFFER_STATE_TEXT_SIZE + 16];
  ZOR_UC text[CPIC_NAME_SIZE + CPIC_BUFFER_STATE_TEXT_SIZE];
  const int size = static_cast<int>(sizeof why / sizeof why[0]);
  if (e->buffer_state == CPIC_BUFFER_LISTEN || e->buffer_state == CPIC_BUFFER_LISTEN3)
    snprintf_sUc(why, size, cU("state=%s"),
                 STICpicBufferStateText(e->buffer_state, text, CPIC_BUFFER_STATE_TEXT_SIZE));
  else
    snprintf_sUc(why, size, cU("interrupted=%s"),
                 CpicFuncName(e->interrupted_func, text, CPIC_NAME_SIZE));
  CPIC_VTRC(e, cU("%s: the answer of another call is still to come\n"), fn);
  return STIVerbStateError(id, fn, why);
}

ZOR_RAW *STIVerbAnswerArea(CONV_PROTO *e, int *capacity) {
  ZOR_RAW *buf = STIGetSendBuf(e);
  if (buf == nullptr) return nullptr;
  int held = 0;
  if (e->buffer_state == CPIC_BUFFER_DATA) held = std::max(held, e->buf_len);
  if (e->snc_avail > 0 && e->snc_data_ptr != nullptr) {
    const std::ptrdiff_t end =
        (e->snc_data_ptr - (buf + CPIC_SEND_DATA_OFF)) + e->snc_offset + e->snc_avail;
    held = std::max(held, static_cast<int>(std::clamp<std::ptrdiff_t>(end, 0, CPIC_MAX_DATA)));
  }
  if (held <= 0) {
    *capacity = kAnswerRoom;
    return buf + CPIC_SEND_HDR_OFF;
  }
  *capacity = CPIC_SEND_BUF_SIZE - CPIC_SEND_DATA_OFF - held - APPC_HDR_MAX_LEN;
  return buf + CPIC_SEND_DATA_OFF + held;
}

void STIVerbAnswerHeader(CONV_PROTO *e, const ZOR_RAW *area) {
  ZOR_RAW *hdr = e->send_buf + CPIC_SEND_HDR_OFF;
  if (area != hdr) std::memmove(hdr, area, APPC_HDR_LEN);
}

bool STIVerbReleases(int code) {
  return code == CM_DEALLOCATED_ABEND || code == CM_DEALLOCATED_NORMAL ||
         code == CM_RESOURCE_FAILURE_NO_RETRY || code == CM_RESOURCE_FAILURE_RETRY;
}

bool STIVerbAlive(const CONV_PROTO *e, const char *id) {
  return e->in_use.load() != 0 && e->ext_conv_id.Is(id);
}

bool STIVerbSyncEnds(int code) { return code == CM_ZOR_TIMEOUT_RETRY || code == CM_CANCEL_REQUEST; }

int STIVerbTimedOut(CONV_PROTO *e, const ZOR_UC *fn, int function) {
  CpicStateInterrupt(e, fn, function);
  return CM_ZOR_TIMEOUT_RETRY;
}

void STIVerbAnswered(CONV_PROTO *e, const ZOR_UC *fn) {
  CpicStateResume(e, fn);
  e->send_count = 0;
  if (e->conn_idx != -1) return;
  e->conn_idx = static_cast<int16_t>(GwHdrRead(e->send_buf + CPIC_SEND_HDR_OFF).ConnIdx());
  CPIC_VTRC(e, cU("%s: set conn_idx (%d)\n"), fn, static_cast<int>(e->conn_idx));
}

void STIVerbDump(const CONV_PROTO *e, const ZOR_UC *title, const ZOR_RAW *data, int length) {
  if (e->trace_raw || e->trace_level < DPTRC_DETAIL || length <= 0) return;
  const int shown = std::min(length, static_cast<int>(cpic_trace_len));
  DpTrcEntry trace;
  PrAppc2All(e->trace_file, title, data, shown,
             e->gw_protocol == GW_PROTO_CPIC ? PR_CONV_TO_ASCII : PR_CONV_NONE);
}

int STIVerbSncOut(CONV_PROTO *e, const char *id, const ZOR_UC *fn, const ZOR_RAW *data, int length,
                  int room, int *outLength) {
  CPIC_VTRC(e, cU("---> start snc processing\n"));
  char gwId[CPIC_CONV_ID_LEN];
  e->gw_conv_id.Load(gwId);
  const ZOR_RAW *out = nullptr;
  int outLen = 0, code = CM_OK;
  bool ended = false;
  code = STISncOut(gwId, e, e->send_buf + APPC_HDR_LEN, data, length, &out, &outLen, nullptr,
                   nullptr, &ended);
  const int fits = CPIC_SEND_BUF_SIZE - CPIC_SEND_DATA_OFF - room;
  if (code == CM_OK && (out == nullptr || outLen < 0 || outLen > fits)) {
    // A protected block that does not fit the send buffer with its trailer
    // would be cut on the wire.
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, INVALID_LEN);
    code = CM_PRODUCT_SPECIFIC_ERROR;
  }
  if (code != CM_OK) {
    DPTRC_LOC_IF(e->trace_level >= DPTRC_ERR, DpTrcErr, e->trace_file, cU("%s:STISncOut failed %d"),
                 fn, code);
    if (!ended) ZOR_CMSENDERRINFO(id, C_SNC_ERROR, CM_SECURITY_NOT_VALID, nullptr);
    return code;
  }
  std::memmove(e->send_buf + CPIC_SEND_DATA_OFF, out, static_cast<size_t>(outLen));
  *outLength = outLen;
  CPIC_VTRC(e, cU("<--- end snc processing\n"));
  return CM_OK;
}

// ---------------------------------------------------------------------------
// Send and synchronisation
// ---------------------------------------------------------------------------

namespace {

// Writes length bytes of data as one data request (ASEND_DATA while the
// counter allows, or when forced; else SEND_DATA), through SNC when on.
int SendData(CONV_PROTO *e, const char *id, const ZOR_UC *fn, const ZOR_RAW *data, int length,
             bool forceAsync) {
  STIVerbDump(e, cU("send raw data to gateway (user data)"), data, length);
  ZOR_RAW *buf = e->send_buf;
  if (data != buf + CPIC_SEND_DATA_OFF && length > 0)
    std::memmove(buf + CPIC_SEND_DATA_OFF, data, static_cast<size_t>(length));
  if (e->snc_state == CPIC_SNC_ON && length > 0) {
    const int code = STIVerbSncOut(e, id, fn, buf + CPIC_SEND_DATA_OFF, length, 0, &length);
    if (code != CM_OK) return code;
  }
  const bool async = forceAsync || e->send_count <= 4;
  const bool snc = e->snc_state == CPIC_SNC_ON;
  STIVerbHeader(e, {.request = async ? F_ASEND_DATA : F_SEND_DATA,
                    .info = CpicBits(!async, SYNC_CPIC_FUNCTION),
                    .info2 = CpicBits(snc, GW_SNC_ACTIVE),
                    .length = static_cast<uint32_t>(length)});
  CPIC_VTRC(e, async ? cU("%s: send asynchronously\n") : cU("%s: send synchronously\n"), fn);
  if (snc && e->trace_level >= DPTRC_FLOW && !e->trace_raw) {
    CPIC_VTRC(e, cU("data after snc\n"));
    STIVerbDump(e, cU("send raw data to gateway (user data)"), buf + CPIC_SEND_DATA_OFF, length);
  }
  return STIVerbWrite(e, APPC_HDR_LEN + length);
}

// Reads the answer to a synchronous request (no user data) into the header
// area. CPIC_RCV_* with *appcRc.
int ReadAnswer(CONV_PROTO *e, int timeout, int *pings, int *appcRc) {
  int size = 0;
  return STIAsRcvFromGw(e, e->send_buf + CPIC_SEND_HDR_OFF, nullptr, kAnswerRoom, &size, timeout,
                        pings, appcRc);
}

// The end of a verb that read an answer: a code that ends the conversation
// releases it.
int Finish(CONV_PROTO *e, const ZOR_UC *fn, int result) {
  if (STIVerbReleases(result))
    STIDEAL(e);
  else
    CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return result;
}

// The synchronisation of the sixth send (or of a send whose answer asks
// for one). The answer's code, CM_ZOR_TIMEOUT_RETRY or
// CM_PRODUCT_SPECIFIC_ERROR; *ended when the code is one of STSYNC's that
// ends the send at once.
int Synchronize(CONV_PROTO *e, const char *id, const ZOR_UC *fn, bool *ended) {
  *ended = false;
  if (e->interrupted_func == CM_ZOR_SYNC) {
    const int sync = STSYNC(id, nullptr);
    *ended = STIVerbSyncEnds(sync);
    return sync;
  }
  CPIC_VTRC(e, cU("%s: synchronize with partner\n"), fn);
  int appcRc = 0, pings = 0, got;
  for (;;) {
    // Awaited with the conversation's time-out rather than for ever: a
    // partner that never answers would otherwise hold the calling thread;
    // a time-out leaves the send to be repeated.
    got = ReadAnswer(e, STIVerbTimeout(e), &pings, &appcRc);
    if (got == CPIC_RCV_TIMEOUT && pings > 0 && e->in_selset) {
      CPIC_VTRC(e, cU("%s: received ping from partner\n"), fn);
      CPIC_VTRC(e, cU("%s: attempt to synchronize again\n"), fn);
      continue;
    }
    break;
  }
  if (got == CPIC_RCV_TIMEOUT) return STIVerbTimedOut(e, fn, CMSEND);
  if (got != CPIC_RCV_OK) {
    STIDEAL(e);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  CpicStateResume(e, fn);
  if ((GwHdrRead(e->send_buf + CPIC_SEND_HDR_OFF).Info() & CPIC_SYNC_REQ) != 0 && appcRc == CM_OK) {
    const int sync = STSYNC(id, nullptr);
    *ended = STIVerbSyncEnds(sync);
    if (*ended) return sync;
  }
  return appcRc;
}

}  // namespace

int STIntSend(const char *id, const ZOR_RAW *buffer, int *sendLength, int *rts, int dtCounter,
              const ZOR_UC *fn, int *rc) {
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CMSEND, fn, &result);
  if (e == nullptr) return Done(rc, result);
  CpicVerbErrTrace errTrace(e);
  STITraceCallOpening(fn, e);
  if (buffer == nullptr) return Done(rc, STIVerbParamError(fn, cU("buffer"), nullptr));
  if (rts == nullptr) return Done(rc, STIVerbParamError(fn, cU("rts"), nullptr));
  if (sendLength == nullptr) return Done(rc, STIVerbParamError(fn, cU("send_length"), nullptr));
  STITraceCallBanner(fn, id, e);
  if (STIGetGlob() == nullptr) return Done(rc, CM_RESOURCE_FAILURE_RETRY);
  *rts = 0;
  if (e->cancel_req) return Done(rc, STIVerbStateError(id, fn, cU("cancel request received")));
  // Unread SNC data lie where a send would put its own.
  if (e->snc_avail > 0) return Done(rc, STIVerbStateError(id, fn, cU("RECEIVE")));
  if (dtCounter >= 0) {
    e->dt_counter = dtCounter;
    if (e->dt != nullptr) GwPut32(e->dt + CPIC_DT_OFF_COUNTER, static_cast<uint32_t>(dtCounter));
  }
  // Only a send or a synchronisation that timed out is continued; after an
  // interrupted receive a send is a new one.
  const bool resuming = e->call_interrupted != 0 &&
                        (e->interrupted_func == CMSEND || e->interrupted_func == CM_ZOR_SYNC);
  // While a receive's answer is still to come (it timed out), a send that
  // would wait for an answer (the sixth) would take that answer for its
  // own: refused before anything goes out. Nor is a send held then: the
  // receive's repetition sends no request that could carry it.
  const bool owed = !resuming && STIVerbAnswerOwed(e, CMSEND);
  if (owed && e->send_count > 4) return Done(rc, STIVerbAnswerOwedError(e, id, fn));
  if (resuming) {
    CPIC_VTRC(e, cU("%s after timeout\n"), fn);
  } else {
    if (*sendLength < 0 || *sendLength > CPIC_MAX_DATA)
      return Done(rc, STIVerbLengthError(fn, cU("send_length"), *sendLength));
    ZOR_RAW *buf = STIGetSendBuf(e);
    if (buf == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    const ZOR_RAW *data = buffer;
    int length = *sendLength;
    const int state = e->buffer_state;
    switch (state) {
      case CPIC_BUFFER_DISABLED:
      case CPIC_BUFFER_DEACT:
      case CPIC_BUFFER_FLUSH: break;
      case CPIC_BUFFER_EMPTY:
        if (owed) {
          CPIC_VTRC(e, cU("%s: receive pending, not buffered\n"), fn);
          break;
        }
        CpicStateBuffer(e, fn, CPIC_BUFFER_DATA);
        if (length > 0 && buffer != buf + CPIC_SEND_DATA_OFF)
          std::memmove(buf + CPIC_SEND_DATA_OFF, buffer, static_cast<size_t>(length));
        e->buf_len = length;
        CPIC_VTRC(e, cU("%s: %d bytes buffered\n"), fn, length);
        return Done(rc, CM_OK);
      case CPIC_BUFFER_DATA:
        // The held block goes first; the caller's length waits in buf_len.
        length = e->buf_len;
        e->buf_len = *sendLength;
        data = buf + CPIC_SEND_DATA_OFF;
        CpicStateBuffer(e, fn, CPIC_BUFFER_DATA2);
        CPIC_VTRC(e, cU("%s: sending %d bytes\n"), fn, length);
        break;
      default: {
        ZOR_UC why[CPIC_BUFFER_STATE_TEXT_SIZE + 8], text[CPIC_BUFFER_STATE_TEXT_SIZE];
        snprintf_sUc(why, CPIC_BUFFER_STATE_TEXT_SIZE + 8, cU("state=%s"),
                     STICpicBufferStateText(state, text, CPIC_BUFFER_STATE_TEXT_SIZE));
        return Done(rc, STIVerbStateError(id, fn, why));
      }
    }
    // The held block's answer is never awaited, so it must not ask for one.
    const int sent = SendData(e, id, fn, data, length, state == CPIC_BUFFER_DATA);
    if (sent != CM_OK) return Done(rc, sent);
    if (state == CPIC_BUFFER_DATA) {
      CpicStateBuffer(e, fn, CPIC_BUFFER_DEACT);
      CPIC_VTRC(e, cU("%s: switch off buffering\n"), fn);
      CPIC_VTRC(e, cU("%s: send %d bytes buffered data now\n"), fn, e->buf_len);
      *sendLength = e->buf_len;
      const int nested = STIntSend(id, buffer, sendLength, rts, -1, cU("STSEND"), rc);
      if (nested == CM_OK) CPIC_VTRC(e, cU("%s: ok\n"), fn);
      if (nested == CM_DEALLOCATED_NORMAL) CPIC_VTRC(e, cU("%s: ok (CM_DEALLOCATED_NORMAL)\n"), fn);
      return Done(rc, nested);
    }
  }
  if (!resuming && e->send_count <= 4) {
    ++e->send_count;
    CPIC_VTRC(e, cU("%s: ok\n"), fn);
    return Done(rc, CM_OK);
  }
  bool ended = false;
  result = Synchronize(e, id, fn, &ended);
  if (ended || result == CM_ZOR_TIMEOUT_RETRY || !STIVerbAlive(e, id)) return Done(rc, result);
  *rts = 0;
  STIVerbAnswered(e, fn);
  return Done(rc, Finish(e, fn, result));
}

int STSEND(const char *id, const ZOR_RAW *buffer, int *sendLength, int *rts, int *rc) {
  return STIntSend(id, buffer, sendLength, rts, -1, cU("STSEND"), rc);
}

int STSEND2(const char *id, const ZOR_RAW *buffer, int *sendLength, int *rts, int dtCounter,
            int *rc) {
  return STIntSend(id, buffer, sendLength, rts, dtCounter, cU("STSEND2"), rc);
}

int STSYNC(const char *id, int *rc) {
  static const ZOR_UC *const fn = cU("STSYNC");
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CM_ZOR_SYNC, fn, &result);
  if (e == nullptr) return Done(rc, result);
  CpicVerbErrTrace errTrace(e);
  STITraceCallStart(fn, id, e);
  // After a receive that timed out its answer comes first: read here, it
  // would be lost to the receive.
  if (STIVerbAnswerOwed(e, CM_ZOR_SYNC)) return Done(rc, STIVerbAnswerOwedError(e, id, fn));
  if (e->call_interrupted != 0) {
    CPIC_VTRC(e, cU("%s after timeout\n"), fn);
  } else {
    if (STIVerbHeader(e, {.request = F_ZOR_SYNC, .info = SYNC_CPIC_FUNCTION}) == nullptr)
      return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    if (STIVerbWrite(e, APPC_HDR_LEN) != CM_OK) return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  // Behind a held block: an answer with error information must not
  // overwrite it.
  int capacity = 0, size = 0, appcRc = 0;
  ZOR_RAW *area = STIVerbAnswerArea(e, &capacity);
  if (area == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  const int got =
      STIAsRcvFromGw(e, area, nullptr, capacity, &size, STIVerbTimeout(e), nullptr, &appcRc);
  if (got == CPIC_RCV_TIMEOUT) return Done(rc, STIVerbTimedOut(e, fn, CM_ZOR_SYNC));
  if (got != CPIC_RCV_OK) {
    STIDEAL(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  STIVerbAnswerHeader(e, area);
  STIVerbAnswered(e, fn);
  return Done(rc, Finish(e, fn, appcRc));
}
