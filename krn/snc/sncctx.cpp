// The security context of a session: starting a role, replacing the
// context for a new handshake or a refresh, one handshake step, the
// context's remaining lifetime.
#include <cstring>

#include "krn/snc/sncint.h"

namespace {

// Output buffer size hint used when the caller, or the context being replaced, supplies 0.
constexpr size_t kDefaultHint = 3500;

// Null for an index outside the adapter table, so callers must either test it or pass it to a
// release function that accepts null.
SNC_ADAPTER *SessionAdapter(const SNC_HDL_DESC *hdl) {
  return hdl->idx < static_cast<uint32_t>(snc_ads_count) ? snc_ads[hdl->idx] : nullptr;
}

// Releases the handshake's name and credentials (failures only recorded).
void ReleaseHandshakeObjects(SNC_HDL hdl, SNC_ADAPTER *ad, const char *fn) {
  // These belong to the handshake alone. Both handles are null afterwards, so the success and
  // failure paths can share this.
  SncPReleaseName(ad, fn, __LINE__, &hdl->gss_name, hdl);
  SncPReleaseCred(ad, fn, __LINE__, &hdl->gss_cred, hdl);
}

// The failure path of a handshake step; a token made on the way is dropped.
int Failed(SNC_HDL hdl, SNC_ADAPTER *ad, const char *fn, int rc, gss_buffer_desc *out = nullptr) {
  // The default null out is ignored by SncPReleaseBuffer, which suits callers that have dropped
  // the token already.
  SncPReleaseBuffer(ad, fn, __LINE__, out, hdl);
  SncPDeleteContext(ad, fn, __LINE__, true, &hdl->gss_ctx, hdl);
  // With the half-built context gone, nothing ties the session to this process any more.
  hdl->ctx_movable = 1;
  hdl->state = SNC_STATE_ERROR;
  ReleaseHandshakeObjects(hdl, ad, fn);
  return rc;
}

// The acceptor's check of the authenticated source against the expected
// (or, on a refresh, the earlier) peer.
int CheckSource(SNC_HDL hdl, SNC_ADAPTER *ad, bool refresh) {
  static const char *const kFn = "SncPEstablishContext";
  // An acceptor that was told no source name has nobody to authenticate, so the step fails even
  // though the library reported success.
  if (hdl->gss_name == nullptr) return SNCERR_AUTH_FAILED;
  SNC_NAME_ID source{};
  // The export works on a local copy of the handle, which is written back before any return, so
  // the later release sees whatever the export left there.
  gss_name_t name = hdl->gss_name;
  int rc = SncPExportGSSName(hdl, hdl->idx, &name, &source, true, true);
  hdl->gss_name = name;
  if (rc != SNCERR_OK) {
    SncPFreeName(&source);
    return rc;
  }
  // With no expected peer, the authenticated source becomes the peer. Its contents move into
  // hdl->peer by plain assignment, so source must not be freed on this path; the other returns do
  // free it.
  if (hdl->peer.xp_name == nullptr) {
    SncPFreeName(&hdl->peer);
    hdl->peer = source;
    return SNCERR_OK;
  }
  bool equal = false;
  // A comparison that cannot be carried out counts as an error, never as a match.
  if (SncPCompareXPName(&hdl->peer, &source, &equal) != SNCERR_OK) {
    SncPFreeName(&source);
    return SNCERR_INTERNAL;
  }
  if (!equal) {
    // A refresh must come from the same peer as before and has its own code; a first handshake
    // reports a mismatch with the expected name.
    rc = refresh ? SNCERR_REFRESH_WRONG_CRED : SNCERR_AUTH_MISMATCH;
    if (ct_level >= 1)
      SncPDevTrace(
          DPTRC_ERR,
          "%.16s%.32s(): %.32s -- wrong peer!\n   expecting   = \"%.260s\"\n   but peer is = \"%.260s\"\n",
          "*** ERROR => ", kFn, SncErrorName(rc), hdl->peer.printable, source.printable);
  } else if (ct_level >= 2) {
    SncPDevTrace(DPTRC_FLOW,
                 "  %.32s(): %.32s authentication succeeded for\n    peer = \"%.260s\"\n", kFn,
                 refresh ? "refresh" : "requested", source.printable);
  }
  SncPFreeName(&source);
  (void)ad;
  return rc;
}

}  // namespace

// An expired context is not an error here: the result is SNCERR_OK with *seconds 0, and the caller
// decides what that means. Other library failures return SNCERR_GSSAPI, also with 0.
int SncPContextTime(SNC_HDL hdl, SNC_ADAPTER *ad, OM_uint32 *seconds) {
  static const char *const kFn = "SncPContextTime";
  *seconds = 0;
  // SncPEstablishContext therefore has to set the established state before it asks for the
  // lifetime.
  if (hdl->state != SNC_STATE_ESTABLISHED || ad == nullptr) return SNCERR_INTERNAL;
  OM_uint32 minor = 0, left = 0;
  OM_uint32 maj = SncPFn<GSS_CONTEXT_TIME_FN>(ad, SNC_FN_CONTEXT_TIME)(&minor, hdl->gss_ctx, &left);
  const char *mark = "";
  int rc = SNCERR_OK;
  if (GSS_ERROR(maj)) {
    const OM_uint32 routine = GSS_ROUTINE_ERROR(maj);
    left = 0;
    if (routine == GSS_S_CONTEXT_EXPIRED || routine == GSS_S_CREDENTIALS_EXPIRED) {
      mark = "(expired)";
    } else {
      char arg[40];
      snprintf(arg, sizeof arg, "ptr: %p", static_cast<void *>(hdl->gss_ctx));
      SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, "gss_context_time", maj, minor,
                  "Inquiring for remaining lifetime of security context", "gss_ctx_id_t", arg, 0,
                  __FILE__, __LINE__, SNC_ERR_TRACE | SNC_ERR_ARGTEXT | SNC_ERR_ERRINFO);
      mark = "?!";
      rc = SNCERR_GSSAPI;
    }
  }
  *seconds = left;
  if (ct_level >= 4)
    SncPDevTrace(DPTRC_DETAIL, "      %.32s: remaining context lifetime %.64s %.64s\n", kFn,
                 SncPCredLifetime(left), mark);
  return rc;
}

// Prepares a session for its first token. An initiator needs the target name and its own
// credentials up front; an acceptor returns early with null handles, learns the name from the
// handshake and leaves the credential choice to the library.
int SncPSessionStart(SNC_HDL hdl, size_t hint, int role, gss_cred_usage_t usage) {
  if (!SncPValidHdl(hdl)) return SNCERR_BAD_SNC_HDL;
  hdl->err_count = 0;
  hdl->last_maj_stat = hdl->last_min_stat = 0;
  // A session already past the undecided state is refused, which is why SncPReplaceContext resets
  // the state before calling.
  if (hdl->state > SNC_STATE_UNDECIDED) return SNCERR_SESSION_ACTIVE;
  if (SncPAllocBuffer(&hdl->out_buf, hint ? hint : kDefaultHint, true) != SNCERR_OK)
    return SNCERR_NO_RESOURCE;
  hdl->role = role;
  // The handles are overwritten without a release, so earlier ones must have been released or
  // detached by now.
  hdl->gss_ctx = nullptr;
  hdl->gss_name = nullptr;
  hdl->gss_cred = nullptr;
  hdl->frames_in = hdl->frames_out = 0;
  hdl->init_req = 0;
  hdl->refresh_at = snc_refresh_watermark;
  if (role != SNC_INITIATE) return SNCERR_OK;
  unsigned i = 0;
  int rc = SncPGSSImportName(hdl, &hdl->peer, &hdl->gss_name, &i);
  if (rc == SNCERR_OK) {
    SncPSessionUpdate(hdl, i);
    rc = SncPAcquireCred(hdl, &hdl->me, usage, false, &hdl->gss_cred, nullptr);
  }
  // Name and credentials are local to this process, so an initiator that holds them cannot be
  // moved.
  hdl->ctx_movable = rc == SNCERR_OK ? 0 : 1;
  return rc;
}

// Type selects the role and whether this is a refresh. A type other than the four handled leaves
// rc at SNCERR_INTERNAL and the session in the error state.
int SncPReplaceContext(SNC_HDL hdl, int type) {
  static const char *const kFn = "SncPReplaceContext";
  // CheckSource adopts any source when no peer is stored, so an acceptor without a known peer
  // could not tell whether the same party came back.
  if (hdl->role == SNC_ACCEPT && hdl->peer.xp_name == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): BUG! peer aclkey requiredto validate refresh!",
                    kFn);
    hdl->state = SNC_STATE_ERROR;
    return SNCERR_INTERNAL;
  }
  // The old context is taken out of the session first, so the cleanup does not find it; it is
  // deleted only after the new start.
  gss_ctx_id_t old = hdl->gss_ctx;
  hdl->gss_ctx = nullptr;
  // Saved now because SncPSessionStart zeroes init_req; it is put back at the end. The usable
  // buffer size is likewise read before the cleanup.
  const uint8_t init_req = hdl->init_req;
  const size_t usable = hdl->out_buf.usable;
  SncPSessionCleanup(hdl, true, false);
  hdl->state = SNC_STATE_NONE;
  if (type == SNC_STATE_DO_INI_REFR || type == SNC_STATE_DO_ACC_REFR)
    hdl->frame_flags |= SNC_FRF_REFRESH;
  else
    hdl->frame_flags &= static_cast<uint16_t>(~SNC_FRF_REFRESH);
  int rc = SNCERR_INTERNAL;
  const size_t hint = usable ? usable : kDefaultHint;
  if (type == SNC_STATE_DO_INITIATE || type == SNC_STATE_DO_INI_REFR)
    rc = SncPSessionStart(hdl, hint, SNC_INITIATE, GSS_C_INITIATE);
  else if (type == SNC_STATE_DO_ACCEPT || type == SNC_STATE_DO_ACC_REFR)
    rc = SncPSessionStart(hdl, hint, SNC_ACCEPT, GSS_C_ACCEPT);
  SncPDeleteContext(SessionAdapter(hdl), kFn, __LINE__, true, &old, hdl);
  hdl->init_req = init_req;
  // Set last, since SncPSessionStart accepts only an idle session; on success the state is the
  // handshake type asked for.
  hdl->state = rc == SNCERR_OK ? type : SNC_STATE_ERROR;
  return rc;
}

// One call handles one incoming token. SNCERR_OK means either that more tokens are needed or that
// the context is complete, and hdl->state tells which. A token in out must be sent to the peer and
// released by the caller.
int SncPEstablishContext(SNC_HDL hdl, const gss_buffer_desc *in, gss_buffer_desc *out) {
  static const char *const kFn = "SncPEstablishContext";
  *out = gss_buffer_desc{0, nullptr};
  SNC_ADAPTER *ad = SessionAdapter(hdl);
  if (ad == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%s(): Uh-oh!  snc_hdl->idx(%d) > snc_ads_count(%d) !?",
                    kFn, static_cast<int>(hdl->idx), snc_ads_count);
    return SNCERR_INTERNAL;
  }
  // Read before the flag is cleared on completion, because CheckSource still needs to know which
  // kind of handshake this was.
  const bool refresh = (hdl->frame_flags & SNC_FRF_REFRESH) != 0;
  OM_uint32 want = GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;
  const bool mutual = ad->pub.mutual_auth && hdl->auth_type == 1;
  if (mutual) want |= GSS_C_MUTUAL_FLAG;
  if (ad->pub.replay_detect) want |= GSS_C_REPLAY_FLAG;
  gss_buffer_desc input = in ? *in : gss_buffer_desc{0, nullptr};
  // An empty token becomes a null pointer, which the initiator's first call expects; the acceptor
  // gets the address of an empty descriptor instead.
  gss_buffer_t in_ptr = input.length ? &input : nullptr;
  OM_uint32 minor = 0, got = 0, life = 0, maj = 0;
  const char *call = nullptr;
  if (hdl->role == SNC_INITIATE) {
    call = "gss_init_sec_context";
    // A negative setting such as -1 asks for an indefinite lifetime; 3600 is passed on as 3600
    // seconds.
    const OM_uint32 req =
        snc_req_lifetime < 0 ? GSS_C_INDEFINITE : static_cast<OM_uint32>(snc_req_lifetime);
    maj = SncPFn<GSS_INIT_SEC_CONTEXT_FN>(ad, SNC_FN_INIT_SEC_CONTEXT)(
        &minor, hdl->gss_cred, &hdl->gss_ctx, hdl->gss_name, nullptr, want, req, nullptr, in_ptr,
        nullptr, out, &got, &life);
  } else if (hdl->role == SNC_ACCEPT) {
    call = "gss_accept_sec_context";
    gss_buffer_desc empty{0, nullptr};
    maj = SncPFn<GSS_ACCEPT_SEC_CONTEXT_FN>(ad, SNC_FN_ACCEPT_SEC_CONTEXT)(
        &minor, &hdl->gss_ctx, hdl->gss_cred, in_ptr ? in_ptr : &empty, nullptr, &hdl->gss_name,
        nullptr, out, &got, &life, nullptr);
  } else {
    return SNCERR_INTERNAL;
  }
  // Tested for equality, so a continue status with a supplementary bit, such as 1 | 2 = 3 for a
  // duplicate token, does not return here but fails below.
  if (maj == GSS_S_CONTINUE_NEEDED) {
    hdl->ctx_movable = 0;  // a half-built context ties the session to this process
    return SNCERR_OK;
  }
  // Any status beside the answer fails the step: a replayed or old token is
  // fatal while a context is built, though its bits are supplementary.
  if (maj != GSS_S_COMPLETE) {
    if (hdl->role == SNC_INITIATE)
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s() failed for target='%.260s'", call,
                      hdl->peer.printable);
    else if (hdl->gss_name != nullptr)
      SncPDisplayGSSName(hdl, hdl->idx, hdl->gss_name, &hdl->peer);
    SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, call, maj, minor,
                "Unable to establish the security context",
                hdl->role == SNC_INITIATE ? "target" : "source", hdl->peer.printable, 0, __FILE__,
                __LINE__, SNC_ERR_TRACE | SNC_ERR_ARGTEXT | SNC_ERR_ERRINFO);
    SncPReleaseBuffer(ad, kFn, __LINE__, out, hdl);
    return Failed(hdl, ad, kFn, SNCERR_GSSAPI);
  }
  hdl->state = SNC_STATE_ESTABLISHED;
  hdl->frame_flags &= static_cast<uint16_t>(~SNC_FRF_REFRESH);
  OM_uint32 left = 0;
  int rc = SncPContextTime(hdl, ad, &left);
  // The mechanism may complete the handshake with a context that has no time left; such a context
  // is refused.
  if (rc == SNCERR_OK && left == 0) rc = SNCERR_CONTEXT_EXPIRED;
  if (rc != SNCERR_OK) return Failed(hdl, ad, kFn, rc, out);
  // A lifetime already under the watermark would count as due for refresh from the start, so half
  // of it is used: with a watermark of 600 and 400 seconds left, refresh_at becomes 200. An
  // indefinite lifetime keeps the watermark.
  if (left != GSS_C_INDEFINITE && static_cast<int64_t>(left) < hdl->refresh_at)
    hdl->refresh_at = left / 2;
  // Comes after the halving so that -1 overrides it for these peers.
  if (hdl->peer_version <= 1) hdl->refresh_at = -1;
  if (hdl->role == SNC_ACCEPT) {
    rc = CheckSource(hdl, ad, refresh);
    if (rc != SNCERR_OK) return Failed(hdl, ad, kFn, rc, out);
  }
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL,
                 "%.32s(): Security context established, lifetime %.64s\n      peer=\"%.260s\"\n",
                 kFn, SncPCredLifetime(left), hdl->peer.printable);
  // Confidentiality outranks integrity; with neither granted, only the open level is available.
  hdl->qop_maxavail = (got & GSS_C_CONF_FLAG)    ? SNC_QOP_PRIVACY
                      : (got & GSS_C_INTEG_FLAG) ? SNC_QOP_INTEGRITY
                                                 : SNC_QOP_OPEN;
  hdl->integ_avail = (got & GSS_C_INTEG_FLAG) ? 1 : 0;
  hdl->conf_avail = (got & GSS_C_CONF_FLAG) ? 1 : 0;
  hdl->ctx_movable = ad->pub.ctx_exportable;
  // The library may grant less than was requested, so the result is compared with what the session
  // needs: mutual authentication if asked for, integrity for the integrity level, and both
  // services for privacy.
  if ((mutual && !(got & GSS_C_MUTUAL_FLAG)) ||
      (hdl->qop_use == SNC_QOP_INTEGRITY && !hdl->integ_avail) ||
      (hdl->qop_use == SNC_QOP_PRIVACY && !(hdl->integ_avail && hdl->conf_avail)))
    return Failed(hdl, ad, kFn, SNCERR_MISSING_FEATURE, out);
  // The finished context stands on its own, and the peer's identity stays in hdl->peer.
  ReleaseHandshakeObjects(hdl, ad, kFn);
  return SNCERR_OK;
}
