// Allocate, flush and deallocate.
#include "krn/cpic/cpicverb.h"

#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwhdr.h"
#include "zoruc.h"

namespace {

// Hands the result back both ways, as return value and through rc, so the two always agree; rc may
// be null.
int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

}  // namespace

// Writes the held block before a flush or deallocate: a data request by the
// counter rule. CM_OK or the send's code.
int STIVerbSendHeld(CONV_PROTO *e, const char *id) {
  // Tested before the buffer state is touched, so this failure leaves the held block marked as it
  // was.
  if (STIGetSendBuf(e) == nullptr) return CM_RESOURCE_FAILURE_NO_RETRY;
  CpicStateBuffer(e, cU("STSEND"), CPIC_BUFFER_FLUSH);
  int length = e->buf_len, rts = 0;
  const int code =
      STIntSend(id, e->send_buf + CPIC_SEND_DATA_OFF, &length, &rts, -1, cU("STSEND"), nullptr);
  if (code != CM_OK) return code;
  // Without this a later flush or deallocate would still find CPIC_BUFFER_DATA and send the same
  // block again; a disabled buffer stays disabled.
  if (e->buffer_state != CPIC_BUFFER_DISABLED) CpicStateBuffer(e, cU("STSEND"), CPIC_BUFFER_EMPTY);
  return CM_OK;
}

// Writes an F_ALLOCATE request and waits for its answer. When the caller's own time-out ends the
// wait, the conversation is kept for a repeated call; a set-up time-out, a failed receive or a
// refusing answer releases it through STIDEAL.
int STALLC(const char *id, int *rc) {
  static const ZOR_UC *const fn = cU("STALLC");
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CMALLC, fn, &result);
  if (e == nullptr) return Done(rc, result);
  CpicVerbErrTrace errTrace(e);
  STITraceCallStart(fn, id, e);
  if (STIGetGlob() == nullptr) return Done(rc, CM_RESOURCE_FAILURE_RETRY);
  // The answer is read with the conversation's time-out, or else the
  // process time-out; its end is a time-out to repeat. Only a caller that set
  // neither would wait without end: the allocation belongs to setting up, so
  // its answer comes within the connect time-out, or the conversation is
  // given up.
  const bool unbounded = !e->timeout_set && cpic_timeout == ZOR_CMBLOCK;
  const CpicDeadline deadline(unbounded ? e->connect_timeout : ZOR_CMBLOCK);
  if (STIVerbAnswerOwed(e, CMALLC)) return Done(rc, STIVerbAnswerOwedError(e, id, fn));
  // The request went out in the interrupted call, so a repeat goes straight to reading the answer;
  // writing it again would ask for a second allocation.
  if (e->call_interrupted != 0 && e->interrupted_func == CMALLC) {
    CPIC_VTRC(e, cU("%s after timeout\n"), fn);
  } else {
    if (STIVerbHeader(e, {.request = F_ALLOCATE, .info = SYNC_CPIC_FUNCTION}) == nullptr)
      return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
    if (STIVerbWrite(e, APPC_HDR_LEN) != CM_OK) return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  // Behind a block held by a send before the allocation, never over it.
  int capacity = 0;
  ZOR_RAW *area = STIVerbAnswerArea(e, &capacity);
  if (area == nullptr) return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  int size = 0, appcRc = 0;
  bool bySetUp = false;
  const int got = STIAsRcvFromGw(e, area, nullptr, capacity, &size,
                                 deadline.Wait(STIVerbTimeout(e), &bySetUp), nullptr, &appcRc);
  // The header is read below from the send buffer, not from area, so this has to run before hdr is
  // used.
  if (got == CPIC_RCV_OK) STIVerbAnswerHeader(e, area);
  ZOR_RAW *hdr = e->send_buf + CPIC_SEND_HDR_OFF;
  if (got == CPIC_RCV_TIMEOUT && bySetUp) {
    // The code is formed before STIDEAL because it needs the host, service and time-out held in
    // the entry.
    const int code = STISetUpTimedOut(e->gw_host, e->gw_serv, e->connect_timeout);
    STIDEAL(e);
    return Done(rc, code);
  }
  // No STIDEAL here: the entry must survive for the repeated call to resume the wait.
  if (got == CPIC_RCV_TIMEOUT) return Done(rc, STIVerbTimedOut(e, fn, CMALLC));
  if (got != CPIC_RCV_OK) {
    STIDEAL(e);
    return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  }
  if ((GwHdrRead(hdr).Info3() & GW_WITH_CODE_PAGE) != 0) {
    memcpy(e->rem_codepage, GwHdrRead(hdr).At(GwHdrAt::rem_codepage), sizeof e->rem_codepage);
    CPIC_VTRC(e, cU("%s: rem code page = >%.*s<\n"), fn, 4,
              GwConvNetToUc(e->rem_codepage, 4, 0, 0));
  }
  CpicStateResume(e, fn);
  // The partner's answer arrived but carries an error: the conversation is given up and the caller
  // gets that code unchanged.
  if (appcRc != CM_OK) {
    STIDEAL(e);
    return Done(rc, appcRc);
  }
  CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return Done(rc, CM_OK);
}

// Sends any held block first and then an F_FLUSH header, without waiting for an answer. If the
// block cannot be sent, no flush request follows and the conversation stays allocated.
int STFLUS(const char *id, int *rc) {
  static const ZOR_UC *const fn = cU("STFLUS");
  int result = CM_OK;
  CONV_PROTO *e = STIVerbEntry(id, CMFLUS, fn, &result);
  if (e == nullptr) return Done(rc, result);
  CpicVerbErrTrace errTrace(e);
  STITraceCallStart(fn, id, e);
  if (e->buffer_state == CPIC_BUFFER_DATA) {
    CPIC_VTRC(e, cU("STDEAL: send %d buffered bytes before flush\n"), e->buf_len);
    const int code = STIVerbSendHeld(e, id);
    if (code != CM_OK) return Done(rc, code);
  }
  if (STIVerbHeader(e, {.request = F_FLUSH}) == nullptr)
    return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  if (STIVerbWrite(e, APPC_HDR_LEN) != CM_OK) return Done(rc, CM_PRODUCT_SPECIFIC_ERROR);
  CPIC_VTRC(e, cU("%s: ok\n"), fn);
  return Done(rc, CM_OK);
}

// Sends any held block, then an F_DEALLOCATE header, then releases the entry. A failure before the
// header is written returns early with the conversation still allocated.
int STDEAL(const char *id, int *rc) {
  static const ZOR_UC *const fn = cU("STDEAL");
  ErrClear();
  if (id == nullptr) return Done(rc, STIVerbParamError(fn, cU("convid"), nullptr));
  CONV_PROTO *e = STISearchUserConv(id, 0);
  // An unknown id counts as already deallocated, unlike in STALLC and STFLUS, which return the
  // lookup's error.
  if (e == nullptr) return Done(rc, CM_OK);
  CpicVerbErrTrace errTrace(e);
  STITraceCallStart(fn, id, e);
  if (e->buffer_state == CPIC_BUFFER_DATA) {
    CPIC_VTRC(e, cU("%s: send %d buffered bytes before deallocate\n"), fn, e->buf_len);
    const int code = STIVerbSendHeld(e, id);
    if (code != CM_OK) return Done(rc, code);
  }
  // Copied now because the closing trace line comes after STIDEAL, when the entry may no longer be
  // read.
  const int level = e->trace_level;
  FILE *const file = e->trace_file;
  if (STIVerbHeader(e, {.request = F_DEALLOCATE}) == nullptr)
    return Done(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  // A failed write is only remembered, so the entry is released either way. The header length
  // falls back to APPC_HDR_LEN when hdr_len is 0.
  const bool written =
      STIAsSendToGw(e, e->send_buf + CPIC_SEND_HDR_OFF, nullptr, e->hdr_version,
                    e->hdr_len > 0 ? e->hdr_len : APPC_HDR_LEN, APPC_HDR_LEN) == CM_OK;
  const int released = STIDEAL(e);
  // A failed write outranks the release code: even if STIDEAL returns CM_OK, the caller sees
  // CM_PRODUCT_SPECIFIC_ERROR.
  const int result = written ? released : CM_PRODUCT_SPECIFIC_ERROR;
  ZOR_UC name[CPIC_NAME_SIZE];
  DPTRC_IF(level >= DPTRC_FLOW, file, cU("%s: %s\n"), fn, ZOR_CMGETCPICERRSTR(result, name));
  return Done(rc, result);
}
