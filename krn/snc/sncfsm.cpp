// The frame state machine of a session: what one output call sends (the
// handshake's next frame or protected user data) and what one received frame
// does (handshake steps in both roles, data checks, refusals, errors,
// shutdown).
#include <cstring>

#include "krn/snc/sncint.h"

namespace {

// Both names go into trace and error texts, and kIn and kOut are also passed to the buffer and
// context release calls so that a trace shows which direction did the work.
constexpr const char *kOut = "SncPFrameOut";
constexpr const char *kIn = "SncPFrameIn";
// Seconds by which RefreshCheck lowers refresh_at after each attempt. They set how often a context
// close to its end asks again, so a smaller step means more attempts.
constexpr int kRefreshStepAcceptor = 240;
constexpr int kRefreshStepInitiator = 120;
constexpr int kRefreshStepKind5 = 5;
constexpr int kRefreshMargin = 600;
constexpr int kRefreshShort = 300;
constexpr size_t kPeerAdapterMax = 159;

// Falls back to the first adapter while the session's index is still out of range, and gives null
// only when no adapter is loaded. MatchMechanism may set the index later, so an adapter fetched
// before it can be another one than the session ends up with.
SNC_ADAPTER *AdapterOf(const SNC_HDL_DESC *hdl) {
  if (hdl->idx < static_cast<uint32_t>(snc_ads_count)) return snc_ads[hdl->idx];
  return snc_ads_count > 0 ? snc_ads[0] : nullptr;
}

// A view, not a copy: the memory stays with its owner and must outlive each use of the result.
// That is why the handshake steps release a GSS token only after Build has made the frame from it.
SNC_BUFFER Borrowed(const void *data, size_t n) {
  return SNC_BUFFER{static_cast<unsigned char *>(const_cast<void *>(data)), 0, 0, n};
}

// The adapter's identification text, sent in FR_INIT and FR_ACCEPT.
SNC_BUFFER Ident(const SNC_ADAPTER *ad) {
  // strnlen keeps the length inside the array even if the text fills it without a NUL. Without an
  // adapter the buffer is empty.
  return ad ? Borrowed(ad->ident, strnlen(ad->ident, sizeof ad->ident)) : SNC_BUFFER{};
}

int Build(SNC_HDL hdl, const SNC_BUFFER *token, const SNC_BUFFER *data, int type, uint16_t extra,
          const SNC_FRAME_EXT *ext, SNC_BUFFER *out) {
  // A handshake frame that cannot be built ends the session: the next output call finds the error
  // state and answers SNCERR_DEAD. Protect calls SncPMakeFrame directly, so a failed data frame
  // does not change the state here.
  int rc = SncPMakeFrame(hdl, token, data, type, extra, ext, out);
  if (rc != SNCERR_OK) hdl->state = SNC_STATE_ERROR;
  return rc;
}

// Only traces and returns the code; the state stays as it is. A caller that wants the session to
// fail must set the state itself, as the FR_REJECTED case does.
int Unexpected(SNC_HDL hdl, const SNC_FRAME_INFO &fi) {
  SncPDevTraceErr(
      __FILE__, __LINE__,
      "SncPFrameIn(): Unexpected situation -- I'm confused\n   I received frame FR_%.32s(len=%d/token=%d/data=%d)\n   during state=SNC_STATE_%.32s, role=SNC_%.32s",
      SncIFrameName(fi.type), static_cast<int>(fi.total_len), static_cast<int>(fi.token.length),
      static_cast<int>(fi.data.length), SncIStateName(hdl->state), SncIRoleName(hdl->role));
  return SNCERR_WRONG_FRAME;
}

void KeepPeerAdapter(SNC_HDL hdl, const SNC_FRAME_INFO &fi) {
  const size_t n = fi.data.length < kPeerAdapterMax ? fi.data.length : kPeerAdapterMax;
  // The zero fill ends the text, since at most 159 bytes are copied and the frame brings no NUL of
  // its own. MatchMechanism prints the array and AcceptReceipt searches it with strstr, so the
  // array must stay longer than kPeerAdapterMax. It also removes the rest of a longer earlier
  // text.
  memset(hdl->peer_adapter, 0, sizeof hdl->peer_adapter);
  if (n) memcpy(hdl->peer_adapter, fi.data.value, n);
}

// The peer's QOP triple may raise what this side uses, never lower it.
void RaiseToPeerMinimum(SNC_HDL hdl, const SNC_FRAME_INFO &fi, const char *fn) {
  // A zero minimum is taken as a frame without a triple, and the peer values learned earlier stay.
  if (fi.qop_min == 0) return;
  hdl->peer_qop_min = fi.qop_min;
  hdl->peer_qop_max = fi.qop_max;
  hdl->peer_qop_use = fi.qop_use;
  if (hdl->qop_use < fi.qop_min) {
    hdl->qop_use = fi.qop_min;
    // Keeps use within max. With use 1, max 1 and a peer minimum of 3, both become 3.
    if (hdl->qop_max < hdl->qop_use) hdl->qop_max = hdl->qop_use;
    if (ct_level >= 2)
      SncPDevTrace(DPTRC_FLOW,
                   "  %.32s(): data_protection RAISED to acceptor's qop_min = %d (%.30s)\n", fn,
                   hdl->qop_use, SncIQOPName(hdl->qop_use));
  }
}

// Deletes the context after the peer ended the session.
void EndContext(SNC_HDL hdl, SNC_ADAPTER *ad) {
  // The dead state stops both directions: SncPFrameOut returns SNCERR_DEAD, and SncPFrameIn does
  // so before it parses anything.
  SncPDeleteContext(ad, kIn, __LINE__, false, &hdl->gss_ctx, hdl);
  hdl->state = SNC_STATE_DEAD;
}

// Handshake step A of an initiator: the first (or a refresh's first) FR_INIT.
int FirstInit(SNC_HDL hdl, SNC_BUFFER *out, int *flags) {
  SNC_ADAPTER *ad = AdapterOf(hdl);
  // A step that completes clears the refresh bit; the frame still carries
  // it, so that the acceptor knows a refresh from a new session.
  const uint16_t before = hdl->frame_flags;
  gss_buffer_desc token{0, nullptr};
  // There is no peer token yet, hence the null input. The call may also move the state to
  // established when the mechanism needs a single step, which the flags below depend on.
  int rc = SncPEstablishContext(hdl, nullptr, &token);
  if (rc != SNCERR_OK) {
    hdl->state = SNC_STATE_ERROR;
    return rc;
  }
  SNC_FRAME_EXT ext{};
  // CheckTarget on the acceptor's side reads this field. A missing name is traced but not fatal:
  // the frame then goes out without the field, and the acceptor treats a zero length as nothing to
  // check.
  if (hdl->peer.xp_name != nullptr)
    ext.field[SNC_EXT_XPNAME] = SNC_FRAME_FIELD{hdl->peer.xp_len, hdl->peer.xp_name};
  else
    SncPDevTraceErr(__FILE__, __LINE__, "OOPS!: Where is my canonical peer name?");
  SNC_BUFFER tok = Borrowed(token.value, token.length);
  SNC_BUFFER ident = Ident(ad);
  rc = Build(hdl, &tok, &ident, FR_INIT, before, &ext, out);
  SncPReleaseBuffer(ad, kOut, __LINE__, &token, hdl);
  // Bit 2 tells the caller that out holds a frame to send, bit 4 that the handshake still waits
  // for the peer. A context finished in this one step gives 2, otherwise 6.
  if (rc == SNCERR_OK) *flags = hdl->state == SNC_STATE_ESTABLISHED ? 2 : 6;
  return rc;
}

// Decides on a refresh of an established context; *again when the state
// moved on.
int RefreshCheck(SNC_HDL hdl, SNC_ADAPTER *ad, bool *again, uint16_t *request_bits) {
  *again = false;
  // An explicit request is served once and comes before the lifetime checks. An initiator
  // refreshes without looking at its credentials; an acceptor sends the forced bit, which makes
  // RefreshRequest on the other side skip its credential check too.
  if (hdl->refresh_req) {
    hdl->refresh_req = 0;
    if (hdl->role == SNC_ACCEPT) {
      *request_bits = SNC_FRF_FORCED;
      hdl->state = SNC_STATE_DO_ACC_REFR;
      if (ct_level >= 3)
        SncPDevTrace(DPTRC_DETAIL, "%.32s(): REQUESTING security context refresh\n", kOut);
    } else {
      hdl->init_req = 0;
      hdl->state = SNC_STATE_DO_INI_REFR;
      if (ct_level >= 3)
        SncPDevTrace(DPTRC_DETAIL, "%.32s(): INITIATING security context refresh\n", kOut);
    }
    *again = true;
    return SNCERR_OK;
  }
  OM_uint32 left = 0;
  int rc = SncPContextTime(hdl, ad, &left);
  if (rc != SNCERR_OK) return rc;
  // Nothing is due while refresh_at is negative (switched off), while the lifetime is indefinite,
  // or while more time is left than the threshold.
  if (hdl->refresh_at < 0 || left == GSS_C_INDEFINITE ||
      static_cast<int64_t>(left) > hdl->refresh_at)
    return SNCERR_OK;
  // The last attempt: -1 switches the lifetime check off, so that an expired context does not
  // start a refresh on each later output call.
  if (left == 0 || hdl->refresh_at == 0) {
    hdl->refresh_at = -1;
    if (ct_level >= 3) SncPDevTrace(DPTRC_DETAIL, "%.32s(): Security context expired\n", kOut);
  } else {
    const int step = hdl->role == SNC_ACCEPT ? kRefreshStepAcceptor
                     : snc_prg == 5          ? kRefreshStepKind5
                                             : kRefreshStepInitiator;
    // Lowering the threshold spaces the attempts out. An acceptor with refresh_at 600 and 590
    // seconds left asks now and sets 360; it asks again once 360 or fewer remain, then at 120,
    // then at 0.
    hdl->refresh_at = hdl->refresh_at > step ? hdl->refresh_at - step : 0;
    if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL, "%.32s(): *** security context expires in %.64s\n", kOut,
                   SncPCredLifetime(left));
  }
  // An acceptor cannot start a handshake itself, so it asks the initiator. Without the forced bit
  // the initiator may decline with FR_REJECTED, which brings this side back to established.
  if (hdl->role == SNC_ACCEPT) {
    *request_bits = 0;
    hdl->state = SNC_STATE_DO_ACC_REFR;
    if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL, "%.32s(): REQUESTING security context refresh\n", kOut);
    *again = true;
    return SNCERR_OK;
  }
  if (hdl->role != SNC_INITIATE) return SNCERR_INTERNAL;
  OM_uint32 cred = 0;
  rc = SncPCheckCred(hdl, GSS_C_INITIATE, &cred);
  if (rc != SNCERR_OK) return rc;
  // Widened to signed 64 bits, because adding a margin to an unsigned 32-bit lifetime could wrap
  // and turn the comparisons round.
  const int64_t ctx = left, cl = cred;
  // A refresh is worth it only if the credentials outlast the present context clearly. With a
  // watermark of 600 and 1000 seconds left, credentials of 1700 pass (more than 1600) and 1500 do
  // not. With 200 left the short rule helps: 550 is not above 800, but it is above 500.
  if (cred == GSS_C_INDEFINITE ||
      (ctx < snc_refresh_watermark + kRefreshMargin && cl > ctx + kRefreshMargin) ||
      (ctx <= kRefreshShort && cl > ctx + kRefreshShort)) {
    hdl->init_req = 0;
    hdl->state = SNC_STATE_DO_INI_REFR;
    if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL, "%.32s(): INITIATING security context refresh\n", kOut);
    *again = true;
  } else if (ct_level >= 3) {
    // Not an error: again stays false, and DataStep goes on to protect the data under the old
    // context.
    SncPDevTrace(DPTRC_DETAIL, "%.32s(): Credentials too old! (lifetime = %.64s)\n", kOut,
                 SncPCredLifetime(cred));
  }
  return SNCERR_OK;
}

// User data protected at the used QOP into one data frame.
int Protect(SNC_HDL hdl, SNC_ADAPTER *ad, const SNC_BUFFER *in, SNC_BUFFER *out, size_t *consumed,
            int *flags) {
  gss_buffer_desc msg{in->used, in->data};
  gss_buffer_desc token{0, nullptr};
  OM_uint32 minor = 0, maj = 0;
  int rc = SNCERR_OK;
  // Open data goes into the frame as it is, without a call to the adapter.
  if (hdl->qop_use == SNC_QOP_OPEN) {
    rc = SncPMakeFrame(hdl, nullptr, in, FR_DATA_OPEN, 0, nullptr, out);
  } else if (hdl->qop_use == SNC_QOP_INTEGRITY) {
    maj = SncPFn<GSS_GET_MIC_FN>(ad, SNC_FN_GET_MIC)(&minor, hdl->gss_ctx, 0, &msg, &token);
    if (GSS_ERROR(maj)) {
      // Expiry has its own code, so a caller can tell a context that ran out from other GSS-API
      // failures.
      rc = GSS_ROUTINE_ERROR(maj) == GSS_S_CONTEXT_EXPIRED ? SNCERR_CONTEXT_EXPIRED : SNCERR_GSSAPI;
      SncPErrFunc(hdl, ad, rc, kOut, "gss_get_mic", maj, minor,
                  "Integrity protection of data failed", "input data", in->data,
                  in->used < 64 ? in->used : 64, __FILE__, __LINE__,
                  SNC_ERR_TRACE | SNC_ERR_ERRINFO);
    } else {
      // The MIC is separate from the message, so the frame carries both: the token and the
      // readable data.
      SNC_BUFFER mic = Borrowed(token.value, token.length);
      rc = SncPMakeFrame(hdl, &mic, in, FR_DATA_MIC, 0, nullptr, out);
    }
  } else if (hdl->qop_use == SNC_QOP_PRIVACY) {
    int conf = 0;
    maj = SncPFn<GSS_WRAP_FN>(ad, SNC_FN_WRAP)(&minor, hdl->gss_ctx, 1, 0, &msg, &conf, &token);
    if (GSS_ERROR(maj)) {
      rc = GSS_ROUTINE_ERROR(maj) == GSS_S_CONTEXT_EXPIRED ? SNCERR_CONTEXT_EXPIRED : SNCERR_GSSAPI;
      SncPErrFunc(hdl, ad, rc, kOut, "gss_wrap", maj, minor, "Privacy protection of data failed",
                  "input data", in->data, in->used < 64 ? in->used : 64, __FILE__, __LINE__,
                  SNC_ERR_TRACE | SNC_ERR_ERRINFO);
    } else if (!conf) {
      rc = SNCERR_GSSAPI;
      SncPErrFunc(hdl, ad, rc, kOut, "gss_wrap", maj, minor,
                  "Privacy protection refused? (*conf_state==FALSE)!", nullptr, nullptr, 0,
                  __FILE__, __LINE__, SNC_ERR_TRACE | SNC_ERR_ERRINFO);
    } else {
      // The wrapped token already contains the data, so the frame's data part stays empty.
      SNC_BUFFER wrapped = Borrowed(token.value, token.length);
      rc = SncPMakeFrame(hdl, &wrapped, nullptr, FR_DATA_WRAP, 0, nullptr, out);
    }
  } else {
    rc = SNCERR_INTERNAL;
  }
  // Each branch above reaches this line, also the failed ones, so the token is released once
  // whatever happened. It must come after the frame is made, because mic and wrapped only borrow
  // its memory.
  SncPReleaseBuffer(ad, kOut, __LINE__, &token, hdl);
  // All or nothing: on an error consumed stays 0, and the caller still holds the whole input.
  if (rc == SNCERR_OK) {
    *flags = 2;
    *consumed = in->used;
  }
  return rc;
}

int DataStep(SNC_HDL hdl, const SNC_BUFFER *in, SNC_BUFFER *out, size_t *consumed, int *flags,
             bool *again, uint16_t *request_bits) {
  *again = false;
  // Without user data there is no refresh check either, so an idle session does not start a
  // refresh from here.
  if (in == nullptr || in->used == 0) return SNCERR_OK;
  SNC_ADAPTER *ad = AdapterOf(hdl);
  // Before the first data arrives, an initiator makes the level it sends with its minimum. With
  // min 1 and use 3, min becomes 3, and DataReceipt then answers an open first reply with
  // SNCERR_INSECURE.
  if (hdl->role == SNC_INITIATE && hdl->qop_last_in == 0 && hdl->peer_version >= 4 &&
      hdl->qop_min < hdl->qop_use)
    hdl->qop_min = hdl->qop_use;
  int rc = RefreshCheck(hdl, ad, again, request_bits);
  // When again is set, no data was consumed: the handshake frame goes out first, and the caller
  // has to offer the same data again.
  if (rc != SNCERR_OK || *again) return rc;
  return Protect(hdl, ad, in, out, consumed, flags);
}

// Established data frames: checked, returned, QOP of the peer learned.
int DataReceipt(SNC_HDL hdl, SNC_ADAPTER *ad, const SNC_FRAME_INFO &fi, const void **data,
                size_t *len, int *flags) {
  // Frees the plaintext of the previous wrapped frame. A data pointer handed out for that frame is
  // therefore valid only until the next data frame is received.
  SncPReleaseBuffer(ad, kIn, __LINE__, &hdl->unwrapped, hdl);
  OM_uint32 minor = 0, maj = 0;
  gss_qop_t qop_state = 0;
  int q = 0;
  gss_buffer_desc dbuf = fi.data, tbuf = fi.token;
  if (fi.type == FR_DATA_OPEN) {
    *data = fi.data.value;
    *len = fi.data.length;
    q = SNC_QOP_OPEN;
  } else if (fi.type == FR_DATA_MIC) {
    maj = SncPFn<GSS_VERIFY_MIC_FN>(ad, SNC_FN_VERIFY_MIC)(&minor, hdl->gss_ctx, &dbuf, &tbuf,
                                                           &qop_state);
    // Returning before data and len are set leaves them null and 0, as SncPFrameIn prepared them,
    // so unverified data does not reach the caller.
    if (GSS_ERROR(maj)) {
      const int rc =
          GSS_ROUTINE_ERROR(maj) == GSS_S_CONTEXT_EXPIRED ? SNCERR_CONTEXT_EXPIRED : SNCERR_GSSAPI;
      SncPErrFunc(hdl, ad, rc, kIn, "gss_verify_mic", maj, minor, "Integrity check on data failed",
                  "input data", fi.data.value, fi.data.length < 64 ? fi.data.length : 64, __FILE__,
                  __LINE__, SNC_ERR_TRACE | SNC_ERR_ERRINFO);
      return rc;
    }
    *data = fi.data.value;
    *len = fi.data.length;
    q = SNC_QOP_INTEGRITY;
  } else {
    int conf = 0;
    maj = SncPFn<GSS_UNWRAP_FN>(ad, SNC_FN_UNWRAP)(&minor, hdl->gss_ctx, &tbuf, &hdl->unwrapped,
                                                   &conf, &qop_state);
    const char *problem = nullptr;
    int rc = SNCERR_OK;
    if (GSS_ERROR(maj)) {
      rc = GSS_ROUTINE_ERROR(maj) == GSS_S_CONTEXT_EXPIRED ? SNCERR_CONTEXT_EXPIRED : SNCERR_GSSAPI;
      problem = "Recovery of privacy protected data failed";
    } else if (hdl->unwrapped.length > fi.token.length) {
      rc = SNCERR_GSSAPI;
      problem = "unexpected data growth when unwrapping";
    } else if (!conf) {
      rc = SNCERR_GSSAPI;
      problem = "Privacy violation?? (*conf_state==FALSE)!";
    }
    if (rc != SNCERR_OK) {
      SncPErrFunc(hdl, ad, rc, kIn, "gss_unwrap", maj, minor, problem, "input data", fi.token.value,
                  fi.token.length < 64 ? fi.token.length : 64, __FILE__, __LINE__,
                  SNC_ERR_TRACE | SNC_ERR_ERRINFO);
      // Plaintext that failed a check is not kept in the session.
      SncPReleaseBuffer(ad, kIn, __LINE__, &hdl->unwrapped, hdl);
      return rc;
    }
    *data = hdl->unwrapped.value;
    *len = hdl->unwrapped.length;
    q = SNC_QOP_PRIVACY;
  }
  *flags = 8;
  // Runs for the first data frame only, since qop_last_in is set below. With min 1 and use 3, a
  // first frame at 2 raises min to 2 and brings use down to 2. With min 3 and a first frame at 1,
  // nothing changes and the result is SNCERR_INSECURE.
  if (hdl->role == SNC_ACCEPT && hdl->qop_last_in == 0) {
    // The first data may raise the minimum, never lower it: the frame
    // type is not protected.
    if (q > hdl->qop_min) hdl->qop_min = q;
    if (hdl->qop_use != q && q >= hdl->qop_min) {
      hdl->qop_use = q;
      if (hdl->qop_max < q) hdl->qop_max = q;
      if (ct_level >= 2)
        SncPDevTrace(DPTRC_FLOW, "  %.32s(): adjusting QOP to %u (%.30s)\n", kIn,
                     static_cast<unsigned>(q), SncIQOPName(q));
    }
  }
  hdl->qop_last_in = q;
  // Data, length and flag are already filled in when this returns SNCERR_INSECURE, so a caller
  // must go by the return code and not by the flag.
  return q < hdl->qop_min ? SNCERR_INSECURE : SNCERR_OK;
}

int RefreshRequest(SNC_HDL hdl, const SNC_FRAME_INFO &fi, SNC_BUFFER *out, size_t *consumed_out,
                   int *flags) {
  SNC_BUFFER empty{};
  // SncPFrameOut resets its consumed argument. A local takes that, because the caller's value
  // already holds the length of the received frame and must survive.
  size_t ignored = 0;
  (void)consumed_out;
  if (fi.flags & SNC_FRF_FORCED) {
    if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL,
                   "      %.32s(): Refresh request from remote application received\n", kIn);
    hdl->state = SNC_STATE_DO_INI_REFR;
    return SncPFrameOut(hdl, &empty, out, &ignored, flags);
  }
  // This side's own FR_INIT for a refresh is already under way, so the request needs no second
  // one.
  if (hdl->state == SNC_STATE_INI_REFR) return SNCERR_OK;
  OM_uint32 cred = 0, ctx = 0;
  int rc = SncPCheckCred(hdl, GSS_C_INITIATE, &cred);
  if (rc == SNCERR_OK) rc = SncPContextTime(hdl, AdapterOf(hdl), &ctx);
  if (rc != SNCERR_OK) return rc;
  // The peer's request counts as an attempt, so this side's own check fires later: a threshold of
  // 600 becomes 480.
  if (snc_prg != 5 && ctx != GSS_C_INDEFINITE && hdl->refresh_at > kRefreshStepInitiator)
    hdl->refresh_at -= kRefreshStepInitiator;
  const int64_t c = ctx, cl = cred;
  // The same weighing as in RefreshCheck, with one more case: with 59 seconds or less left the
  // refresh is tried whatever the credentials' lifetime.
  if (cred == GSS_C_INDEFINITE || c <= 59 ||
      (c < snc_refresh_watermark + kRefreshMargin && cl > c + kRefreshMargin) ||
      (c <= kRefreshShort && cl > c + kRefreshShort)) {
    hdl->state = SNC_STATE_DO_INI_REFR;
    return SncPFrameOut(hdl, &empty, out, &ignored, flags);
  }
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL,
                 "%.32s(): Refresh Request ignored, Credentials near expiration (%.64s)\n", kIn,
                 SncPCredLifetime(cred));
  // The refresh bit matters: with it the acceptor returns from its request state to established,
  // without it the FR_REJECTED case puts the session into the error state.
  rc = Build(hdl, nullptr, nullptr, FR_REJECTED, SNC_FRF_REFRESH, nullptr, out);
  if (rc != SNCERR_OK) return rc;
  hdl->frame_flags &= static_cast<uint16_t>(~SNC_FRF_REFRESH);
  *flags |= 2;
  hdl->init_req = 0;
  return SNCERR_OK;
}

int InitRequest(SNC_HDL hdl, const SNC_FRAME_INFO &fi, SNC_BUFFER *out, size_t *consumed,
                int *flags) {
  if (hdl->role != SNC_INITIATE) return Unexpected(hdl, fi);
  // Remembers that the peer asked. AcceptReceipt reads it when the handshake ends without a token,
  // to decide whether an FR_INIT_ACK is due.
  hdl->init_req = 1;
  if (fi.flags & SNC_FRF_REFRESH) return RefreshRequest(hdl, fi, out, consumed, flags);
  RaiseToPeerMinimum(hdl, fi, kIn);
  SNC_BUFFER empty{};
  size_t ignored = 0;
  switch (hdl->state) {
    // The request crossed an FR_INIT already sent, and the acceptor will answer that one.
    case SNC_STATE_INITIATING: return SNCERR_OK;
    case SNC_STATE_NONE:
    case SNC_STATE_UNDECIDED: return Unexpected(hdl, fi);
    case SNC_STATE_DO_INITIATE: return SncPFrameOut(hdl, &empty, out, &ignored, flags);
    default: {
      if (ct_level >= 2)
        SncPDevTrace(DPTRC_FLOW, "%.32s(): FR_INIT_REQ received, %.32s sec_context.\n", kIn,
                     hdl->gss_ctx ? "replacing existing" : "initiating new");
      // The peer wants a new session although this side has moved past the start, so the old
      // context is given up and the handshake begins again. A dead session does not get here, as
      // SncPFrameIn stops it earlier.
      int rc = SncPReplaceContext(hdl, SNC_STATE_DO_INITIATE);
      if (rc != SNCERR_OK) return rc;
      return SncPFrameOut(hdl, &empty, out, &ignored, flags);
    }
  }
}

// The adapter for the peer's mechanism; SNCERR_INCOMPAT_MECH without one.
int MatchMechanism(SNC_HDL hdl, const SNC_FRAME_INFO &fi) {
  // A session already tied to an adapter is never switched to another one: a different mechanism
  // ends the attempt. Only a session without a valid index takes the first adapter with the peer's
  // mechanism.
  if (hdl->idx < static_cast<uint32_t>(snc_ads_count)) {
    const SNC_ADAPTER *ad = snc_ads[hdl->idx];
    if (ad->pub.mech_id == fi.mech_id) return SNCERR_OK;
    char detail[440];
    snprintf(detail, sizeof detail,
             "  Peer SNC-Adapter = \"%.200s\"\n  Our  SNC-Adapter = \"%.200s\"", hdl->peer_adapter,
             ad->ident);
    SncPDevTraceErr(__FILE__, __LINE__,
                    "%.32s(): Peer's SNC library is non-interoperable with ours!\n%.400s", kIn,
                    detail);
    return SNCERR_INCOMPAT_MECH;
  }
  for (int i = 0; i < snc_ads_count; ++i)
    if (snc_ads[i]->pub.mech_id == fi.mech_id) {
      SncPSessionUpdate(hdl, static_cast<unsigned>(i));
      return SNCERR_OK;
    }
  char mech[40], detail[440];
  int n = snprintf(detail, sizeof detail, "  Peer SNC-Adapter = %.32s\n  Our SNC-Adapters = ",
                   SncPMechPrefix(fi.mech_id, mech));
  // snprintf returns the length it would have needed, so n can pass the array's size. The test
  // before each round keeps the remaining size from wrapping.
  for (int i = 0; i < snc_ads_count && n > 0 && static_cast<size_t>(n) < sizeof detail; ++i)
    n += snprintf(detail + n, sizeof detail - n, "%.32s%.4s",
                  SncPMechPrefix(snc_ads[i]->pub.mech_id, mech), i + 1 < snc_ads_count ? ", " : "");
  SncPDevTraceErr(__FILE__, __LINE__,
                  "%.32s(): Peer's SNC library is non-interoperable with ours!\n%.400s", kIn,
                  detail);
  return SNCERR_INCOMPAT_MECH;
}

// The target the initiator named. An acceptor without an own name takes
// it: it can acquire credentials only for a name it holds keys of, and the
// GSS-API acceptance still authenticates the initiator. An own name of the
// same adapter stays and the acceptance decides. SNCERR_OK to go on, or
// *refused with an FR_ERROR built.
int CheckTarget(SNC_HDL hdl, const SNC_FRAME_INFO &fi, SNC_BUFFER *out, int *flags, bool *refused) {
  *refused = false;
  const SNC_FRAME_FIELD &f = fi.ext[SNC_EXT_XPNAME];
  if (f.length == 0) return SNCERR_OK;
  SNC_NAME_ID target{};
  int rc = SncPSetNewName(hdl, &target, f.value, f.length, true);
  // A name that cannot be parsed is no reason to refuse; the GSS-API acceptance decides.
  if (rc != SNCERR_OK) {
    if (ct_level >= 2)
      SncPDevTrace(DPTRC_FLOW, "%.32s(): parsing of supplied\n    canonical name failed (%.32s)\n",
                   kIn, SncErrorName(rc));
    SncPFreeName(&target);
    return SNCERR_OK;
  }
  if (hdl->me.xp_name == nullptr) {
    if (ct_level >= 2) {
      const int mech = target.idx < snc_ads_count ? snc_ads[target.idx]->pub.mech_id : hdl->mech_id;
      char prefix[40];
      SncPDevTrace(DPTRC_FLOW,
                   "%.32s(): Trying acceptor name from FR_INIT frame (%.32s):\n    \"%.256s\"\n",
                   kIn, SncPMechPrefix(mech, prefix), target.printable);
    }
    SncPFreeName(&hdl->me);
    // Ownership of the name moves to the session, so target is not freed on this path. The other
    // paths past this point free it at the end.
    hdl->me = target;
    return SNCERR_OK;
  }
  if (target.idx != hdl->me.idx) {
    bool equal = false;
    if (SncPCompareXPName(&hdl->me, &target, &equal) != SNCERR_OK) {
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): SncPCompareXPName failed?!", kIn);
      hdl->state = SNC_STATE_ERROR;
      rc = SNCERR_INTERNAL;
    } else if (!equal) {
      if (ct_level >= 2)
        SncPDevTrace(
            DPTRC_FLOW,
            "%.32s(): rejecting init request since we don't match this\n    target name: \"%.256s\"\n",
            kIn, target.printable);
      rc = SncPMakeErrorFrame(hdl, SNCERR_WRONG_TARGET, 0, out);
      if (rc != SNCERR_OK) {
        hdl->state = SNC_STATE_ERROR;
      } else {
        // Back to waiting for an FR_INIT, so the initiator can try again on the same session with
        // another name.
        hdl->state = SNC_STATE_DO_ACCEPT;
        *flags |= 2;
        *refused = true;
      }
    }
  }
  SncPFreeName(&target);
  return rc;
}

int InitReceipt(SNC_HDL hdl, const SNC_FRAME_INFO &fi, SNC_BUFFER *out, int *flags) {
  // The first FR_INIT decides the role of a session that has none yet.
  if (hdl->state == SNC_STATE_UNDECIDED) {
    int rc = SncPSessionStart(hdl, 0, SNC_ACCEPT, GSS_C_ACCEPT);
    if (rc != SNCERR_OK) {
      hdl->state = SNC_STATE_ERROR;
      return rc;
    }
    hdl->state = SNC_STATE_DO_ACCEPT;
  }
  if (hdl->role != SNC_ACCEPT) return Unexpected(hdl, fi);
  KeepPeerAdapter(hdl, fi);
  if ((fi.flags & SNC_FRF_REFRESH) &&
      (hdl->state == SNC_STATE_ESTABLISHED || hdl->state == SNC_STATE_DO_ACC_REFR)) {
    if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL, "%.32s(): ACCEPTING security context refresh cycle\n", kIn);
    // The old context goes before the new handshake starts. The state set here then leads into the
    // refresh branch further down.
    int rc = SncPReplaceContext(hdl, SNC_STATE_DO_ACC_REFR);
    if (rc != SNCERR_OK) {
      hdl->state = SNC_STATE_ERROR;
      return rc;
    }
  }
  int rc = MatchMechanism(hdl, fi);
  if (rc != SNCERR_OK) {
    hdl->state = SNC_STATE_ERROR;
    return rc;
  }
  SncPSessionUpdate(hdl, hdl->idx);
  // A mechanism with several round trips sends more than one FR_INIT, so the accepting states
  // accept themselves again. An established session gets here only without the refresh bit, and is
  // refused.
  if (hdl->state == SNC_STATE_DO_ACCEPT || hdl->state == SNC_STATE_ACCEPTING)
    hdl->state = SNC_STATE_ACCEPTING;
  else if (hdl->state == SNC_STATE_DO_ACC_REFR || hdl->state == SNC_STATE_ACC_REFR)
    hdl->state = SNC_STATE_ACC_REFR;
  else
    return Unexpected(hdl, fi);
  if (fi.qop_min != 0) {
    hdl->peer_qop_min = fi.qop_min;
    hdl->peer_qop_max = fi.qop_max;
    hdl->peer_qop_use = fi.qop_use;
    // The initiator's level raises this side's freely. It lowers it only before any data, when
    // this side asked for the handshake, for frame versions up to 5, and not below the own
    // minimum: use 3 with min 2 and a peer use of 2 becomes 2.
    if (fi.qop_use > hdl->qop_use) {
      hdl->qop_use = fi.qop_use;
      if (hdl->qop_max < hdl->qop_use) hdl->qop_max = hdl->qop_use;
      if (ct_level >= 3)
        SncPDevTrace(DPTRC_DETAIL,
                     "  %.32s(): data_protection raised to initiator's qop = %d (%.30s)\n", kIn,
                     hdl->qop_use, SncIQOPName(hdl->qop_use));
    } else if (hdl->qop_use > fi.qop_use && fi.qop_use >= hdl->qop_min && hdl->init_req &&
               hdl->qop_last_in == 0 && fi.version <= 5) {
      hdl->qop_use = fi.qop_use;
    }
  }
  bool refused = false;
  rc = CheckTarget(hdl, fi, out, flags, &refused);
  if (rc != SNCERR_OK || refused) return rc;
  SNC_ADAPTER *ad = AdapterOf(hdl);
  // Must follow CheckTarget, which may just have supplied the name. The credentials stay in the
  // session, so later steps do not acquire them again.
  if (hdl->gss_cred == nullptr) {
    rc = SncPAcquireCred(hdl, &hdl->me, GSS_C_ACCEPT, false, &hdl->gss_cred, nullptr);
    if (rc != SNCERR_OK) {
      hdl->state = SNC_STATE_ERROR;
      return rc;
    }
  }
  const uint16_t before = hdl->frame_flags;
  gss_buffer_desc token{0, nullptr};
  rc = SncPEstablishContext(hdl, &fi.token, &token);
  if (rc != SNCERR_OK) {
    hdl->state = SNC_STATE_ERROR;
    return rc;
  }
  if (hdl->state == SNC_STATE_ACCEPTING || hdl->state == SNC_STATE_ACC_REFR) {
    // While the context is unfinished the peer can go on only with a token from here, so an empty
    // one would leave both sides waiting.
    if (token.length == 0) {
      SncPDevTraceErr(
          __FILE__, __LINE__,
          "%.32s(): while processing an FR_INIT\n   gss_accept_sec_context() failed to return a token!",
          kIn);
      return SNCERR_INTERNAL;
    }
    *flags |= 4;
  }
  // A token is sent even when this side is finished, because the initiator may need it to finish
  // too. With no token, an FR_ACCEPT_ACK goes out only if this side did not ask for the handshake.
  if (token.length != 0) {
    SNC_BUFFER tok = Borrowed(token.value, token.length), ident = Ident(ad);
    rc = Build(hdl, &tok, &ident, FR_ACCEPT, before, nullptr, out);
    if (rc == SNCERR_OK) *flags |= 2;
  } else if (!hdl->init_req) {
    rc = Build(hdl, nullptr, nullptr, FR_ACCEPT_ACK, 0, nullptr, out);
    if (rc == SNCERR_OK) *flags |= 2;
  }
  SncPReleaseBuffer(ad, kIn, __LINE__, &token, hdl);
  hdl->init_req = 0;
  return rc;
}

int AcceptReceipt(SNC_HDL hdl, const SNC_FRAME_INFO &fi, SNC_BUFFER *out, int *flags) {
  const bool refresh = (fi.flags & SNC_FRF_REFRESH) != 0;
  // The refresh bit must fit the state, so that an answer belonging to the first handshake is not
  // fed into a refresh, or the other way round.
  if (hdl->role != SNC_INITIATE || !((hdl->state == SNC_STATE_INITIATING && !refresh) ||
                                     (hdl->state == SNC_STATE_INI_REFR && refresh)))
    return Unexpected(hdl, fi);
  // KeepPeerAdapter clears the old text first, so an empty field must not reach it.
  if (fi.data.length) KeepPeerAdapter(hdl, fi);
  RaiseToPeerMinimum(hdl, fi, kIn);
  SNC_ADAPTER *ad = AdapterOf(hdl);
  const uint16_t before = hdl->frame_flags;
  gss_buffer_desc token{0, nullptr};
  int rc = SncPEstablishContext(hdl, &fi.token, &token);
  if (rc != SNCERR_OK) {
    hdl->state = SNC_STATE_ERROR;
    return rc;
  }
  if (hdl->state == SNC_STATE_INITIATING || hdl->state == SNC_STATE_INI_REFR) {
    if (token.length == 0) {
      SncPDevTraceErr(
          __FILE__, __LINE__,
          "%.32s(): while processing an FR_ACCEPT\n   gss_init_sec_context() failed to return a token!",
          kIn);
      return SNCERR_INTERNAL;
    }
    *flags |= 4;
  }
  if (token.length != 0) {
    SNC_BUFFER tok = Borrowed(token.value, token.length), ident = Ident(ad);
    rc = Build(hdl, &tok, &ident, FR_INIT, before, nullptr, out);
    if (rc == SNCERR_OK) *flags |= 2;
  } else if (hdl->init_req && strstr(hdl->peer_adapter, "sncxxiad") == nullptr) {
    rc = Build(hdl, nullptr, nullptr, FR_INIT_ACK, 0, nullptr, out);
    if (rc == SNCERR_OK) *flags |= 2;
  }
  SncPReleaseBuffer(ad, kIn, __LINE__, &token, hdl);
  hdl->init_req = 0;
  return rc;
}

}  // namespace

int SncPFrameOut(SNC_HDL hdl, const SNC_BUFFER *in, SNC_BUFFER *out, size_t *consumed, int *flags) {
  *consumed = 0;
  *flags = 0;
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "  ->> %.32s(): state=%.32s, role=%.32s, p_in->len=%d\n", kOut,
                 SncIStateName(hdl->state), SncIRoleName(hdl->role),
                 static_cast<int>(in ? in->used : 0));
  // Lives across the loop's steps: RefreshCheck sets it in the established state, and the request
  // state reads it in the next round. A call that starts in the request state sends an unforced
  // request.
  uint16_t request_bits = 0;
  // Each state moves on at most a few times before it sends or returns.
  for (int step = 0; step < 8; ++step) {
    switch (hdl->state) {
      case SNC_STATE_DO_INITIATE:
        // Set before the step, because establishing the context may already move the state on to
        // established.
        hdl->state = SNC_STATE_INITIATING;
        return FirstInit(hdl, out, flags);
      case SNC_STATE_DO_ACCEPT: {
        // The state is not advanced: until an FR_INIT arrives, each output call sends the request
        // again.
        int rc = Build(hdl, nullptr, nullptr, FR_INIT_REQ, 0, nullptr, out);
        if (rc != SNCERR_OK) return rc;
        *flags = 6;
        hdl->init_req = 1;
        return SNCERR_OK;
      }
      case SNC_STATE_DO_INI_REFR: {
        int rc = SncPReplaceContext(hdl, SNC_STATE_DO_INI_REFR);
        if (rc != SNCERR_OK) return rc;
        hdl->state = SNC_STATE_INI_REFR;
        return FirstInit(hdl, out, flags);
      }
      case SNC_STATE_DO_ACC_REFR: {
        // Has to precede Build, which gets at most the forced bit as extra. The initiator tells a
        // refresh from a new session by this bit.
        hdl->frame_flags |= SNC_FRF_REFRESH;
        int rc = Build(hdl, nullptr, nullptr, FR_INIT_REQ, request_bits, nullptr, out);
        if (rc != SNCERR_OK) return rc;
        *flags = 6;
        hdl->init_req = 1;
        return SNCERR_OK;
      }
      case SNC_STATE_INITIATING:
      case SNC_STATE_ACCEPTING:
      case SNC_STATE_INI_REFR:
      // The peer has to move first: nothing is sent and no input is consumed.
      case SNC_STATE_ACC_REFR: *flags = 4; return SNCERR_OK;
      case SNC_STATE_ESTABLISHED: {
        bool again = false;
        int rc = DataStep(hdl, in, out, consumed, flags, &again, &request_bits);
        if (rc != SNCERR_OK || !again) return rc;
        continue;
      }
      case SNC_STATE_DEAD:
      case SNC_STATE_ERROR: return SNCERR_DEAD;
      default: return SNCERR_INTERNAL;
    }
  }
  return SNCERR_INTERNAL;
}

int SncPFrameIn(SNC_HDL hdl, const SNC_BUFFER *in, SNC_BUFFER *reply, const void **data,
                size_t *len, size_t *consumed, int *flags) {
  *data = nullptr;
  *len = 0;
  *consumed = 0;
  *flags = 0;
  reply->used = 0;
  SNC_ADAPTER *ad = AdapterOf(hdl);
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "  ->> %.32s(): state=%.32s, role=%.32s, p_in->used=%d\n", kIn,
                 SncIStateName(hdl->state), SncIRoleName(hdl->role),
                 static_cast<int>(in ? in->used : 0));
  if (in == nullptr || in->used == 0) return SNCERR_OK;
  // Only the dead state is refused here. In the error state frames are still parsed, so a shutdown
  // or error frame of the peer can take effect.
  if (hdl->state == SNC_STATE_DEAD) return SNCERR_DEAD;
  SNC_FRAME_INFO fi{};
  // consumed is still 0 here, as a damaged header gives no length to skip by.
  if (SncPUnFrame(hdl, in, &fi) != SNCERR_OK) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): SNCFRAME header invalid, damaged or missing!",
                    kIn);
    return SNCERR_INVALID_FRAME;
  }
  *consumed = fi.total_len;
  hdl->peer_version = fi.version;
  hdl->peer_mech_id = fi.mech_id;
  const bool data_frame =
      fi.type == FR_DATA_OPEN || fi.type == FR_DATA_MIC || fi.type == FR_DATA_WRAP;
  if (data_frame && hdl->state == SNC_STATE_ESTABLISHED && ad != nullptr)
    return DataReceipt(hdl, ad, fi, data, len, flags);
  if (data_frame || fi.type >= SNC_FRAME_TYPES) return SNCERR_OK;  // consumed and ignored
  switch (fi.type) {
    case FR_REVERSE_REQ:
      return hdl->state == SNC_STATE_UNDECIDED ? SNCERR_INTERNAL : Unexpected(hdl, fi);
    case FR_INIT_REQ: return InitRequest(hdl, fi, reply, consumed, flags);
    case FR_INIT: return InitReceipt(hdl, fi, reply, flags);
    case FR_INIT_ACK:
      if (hdl->role == SNC_ACCEPT && hdl->state == SNC_STATE_ESTABLISHED) {
        hdl->init_req = 0;
        return SNCERR_OK;
      }
      return Unexpected(hdl, fi);
    case FR_ACCEPT: return AcceptReceipt(hdl, fi, reply, flags);
    case FR_ACCEPT_ACK:
      if (hdl->role == SNC_INITIATE && hdl->state == SNC_STATE_ESTABLISHED) {
        hdl->init_req = 0;
        return SNCERR_OK;
      }
      return Unexpected(hdl, fi);
    case FR_ACCEPT_FAILED:
      // Also valid when established: the initiator may have finished with its last token while the
      // acceptor still had to check it.
      if (hdl->role == SNC_INITIATE &&
          (hdl->state == SNC_STATE_INITIATING || hdl->state == SNC_STATE_ESTABLISHED)) {
        EndContext(hdl, ad);
        return SNCERR_AUTH_FAILED;
      }
      return Unexpected(hdl, fi);
    case FR_SHUTDOWN: EndContext(hdl, ad); return SNCERR_SHUTDOWN;
    case FR_SHUTDOWN_MSG:
      // The closing message is delivered together with an error code, so a caller has to look at
      // data before it drops the session.
      EndContext(hdl, ad);
      *data = fi.data.value;
      *len = fi.data.length;
      *flags = 8;
      return SNCERR_SHUTDOWN_MSG;
    case FR_REJECTED:
      if ((fi.flags & SNC_FRF_REFRESH) && hdl->state == SNC_STATE_DO_ACC_REFR) {
        if (ct_level >= 3) SncPDevTrace(DPTRC_DETAIL, "%.32s(): Refresh request rejected\n", kIn);
        hdl->state = SNC_STATE_ESTABLISHED;
        hdl->frame_flags &= static_cast<uint16_t>(~SNC_FRF_REFRESH);
        return SNCERR_OK;
      }
      // Relies on the order of the state constants: from the first handshake state to the last, a
      // refusal is fatal. Outside that range it is ignored.
      if (hdl->state >= SNC_STATE_DO_INITIATE && hdl->state <= SNC_STATE_DO_ACC_REFR) {
        hdl->state = SNC_STATE_ERROR;
        return Unexpected(hdl, fi);
      }
      return SNCERR_OK;
    case FR_ERROR: return SncPReceiveErrorFrame(hdl, &fi);
    default: return Unexpected(hdl, fi);
  }
}
