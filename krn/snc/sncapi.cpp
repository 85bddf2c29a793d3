// The public session calls: the checked, locked and traced entry to the
// SNC core (roles, data in and out, refresh, mutex query) and the quality
// of protection of a session or of the process.
#include <cstdio>
#include <cstring>

#include "krn/snc/sncint.h"

namespace {

// Availability before locking: -23 before SncInit, -2 without security.
int NeedSecurity() {
  // Order decides the code: a layer that is not initialised answers SNCERR_INIT_FIRST before the
  // security flag is looked at. Callers test this once without the lock and again under it,
  // because SncDone on another thread may have ended the layer while they waited.
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (!snc_sec_avail) return SNCERR_NO_SEC;
  return SNCERR_OK;
}

// Adapter #1's default session record, the context of calls without a
// session; null before SncInit.
SNC_HDL FirstDefault() {
  // The count is tested before the slot, so snc_ads[0] is read only when at least one adapter is
  // there.
  return (snc_ads_count > 0 && snc_ads[0]) ? snc_ads[0]->default_hdl : nullptr;
}

// Failures are traced at every level, successes only from level 2. An invalid handle is replaced
// by null, so the trace never reads from a record that failed the check.
void Trace(SNC_HDL hdl, const char *fn, int rc) {
  if (rc != SNCERR_OK || ct_level >= 2) SncPApiTrace(SncPValidHdl(hdl) ? hdl : nullptr, fn, rc, 0);
}

// Data dumps of the two data calls: the first 256 bytes at level 3, all of
// them above (or always all, when the caller asks for it).
void DumpData(const char *title, const void *bytes, size_t len, bool whole) {
  if (ct_level < 3) return;
  // The condition groups as (whole || level 4 and above) ? len : 256, so len stays the true size
  // and only the last argument, the limit, changes. A 1000-byte block at level 3 is passed with
  // limit 256, or 1000 when whole is set.
  SncPHexDump(DPTRC_DETAIL, title, bytes, len, whole || ct_level >= 4 ? len : 256);
}

// The success line of a data call: the return values, then the dumps.
void TraceReturnValues(SNC_HDL hdl, const char *fn, const char *values) {
  SncPApiTrace(hdl, fn, SNCERR_OK, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "return values",
               static_cast<const void *>(values), 0L);
}

// A role call: the peer name (printable or ACL key) parsed into peer, then
// the role started. A session that never had a role and fails here ends in
// ERROR, so that it can no longer pass data through in the clear.
int StartRole(SNC_HDL hdl, const void *name, size_t len, bool acl_key, int role, size_t hint) {
  // Taken before anything changes the session, since both the choice of the name record and the
  // ERROR rule at the end depend on it. The test relies on the numeric order of the states: those
  // up to SNC_STATE_UNDECIDED count as having no role yet.
  const bool fresh = hdl->state <= SNC_STATE_UNDECIDED;
  int rc = SNCERR_OK;
  if (name != nullptr && !fresh) {
    // The session start refuses a session that already has a role; the name
    // is still checked (its code comes first), but into a scratch record, so
    // the refused call leaves the authenticated peer name as it was.
    SNC_NAME_ID scratch{};
    rc = SncPSetNewName(hdl, &scratch, name, len, acl_key);
    SncPFreeName(&scratch);
  } else if (name != nullptr) {
    // Only a fresh session has its peer record written. With a null name (an acceptor for any
    // peer) neither branch runs and the peer record stays as it was.
    rc = SncPSetNewName(hdl, &hdl->peer, name, len, acl_key);
    // The initiator's target chooses its library; an acceptor's expected
    // peer does not: the peer's first frame does. (A session that already
    // has a role keeps its adapter: its context and credentials must be
    // released by the library that made them.)
    if (rc == SNCERR_OK && !acl_key && role == SNC_INITIATE) hdl->idx = hdl->peer.idx;
  }
  // Runs only after the name was accepted, so a bad name never reaches the session start and its
  // code is the one returned.
  if (rc == SNCERR_OK)
    rc = SncPSessionStart(hdl, hint, role, role == SNC_INITIATE ? GSS_C_INITIATE : GSS_C_ACCEPT);
  // The state moves only here, after both steps succeeded. A failure on a session that already had
  // a role leaves its state alone, so a mistaken second role call does not break a running
  // connection; SNCERR_SESSION_ACTIVE never forces ERROR.
  if (rc == SNCERR_OK)
    hdl->state = role == SNC_INITIATE ? SNC_STATE_DO_INITIATE : SNC_STATE_DO_ACCEPT;
  else if (fresh && rc != SNCERR_SESSION_ACTIVE)
    hdl->state = SNC_STATE_ERROR;
  // The caller must hold the SNC mutex and have checked the handle; neither is tested in this
  // function.
  return rc;
}

}  // namespace

// Creates the session under the mutex, then links it; SncSessionDone undoes both by unlinking
// before it frees. A null hdl is refused only after the initialisation checks, so before SncInit
// it gives SNCERR_INIT_FIRST, not SNCERR_FUNC_ARGS.
int SncSessionInit(SNC_HDL *hdl) {
  static const char *const kFn = "SncSessionInit";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(&snc_hdl=%p)\n", kFn, static_cast<void *>(hdl));
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  SncPMutexGuard lock;
  // Repeated because the first test ran without the lock: the layer may have ended between that
  // test and the moment the mutex was obtained.
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  int rc = hdl == nullptr ? SNCERR_FUNC_ARGS : SncPSessionInit(hdl, SNC_TRANSPORT_APP);
  SNC_HDL made = hdl ? *hdl : nullptr;
  // Linked only on success, so a failed creation leaves no entry behind.
  if (rc == SNCERR_OK) SncPLinkSession(made);
  SncPApiTrace(SncPValidHdl(made) ? made : nullptr, kFn, rc, SncArgs(SNC_ARG_ADDR | SNC_ARG_OUT),
               "snc_hdl", static_cast<const void *>(made), 0L);
  return rc;
}

// Takes one of two routes. A stale session loses only SNC's own parts and its record; a live one
// first has its context deleted and its credentials cleaned up through its adapter. Only
// initialisation is required, not security, so a session can also be ended when security is
// unavailable.
int SncSessionDone(SNC_HDL *hdl) {
  static const char *const kFn = "SncSessionDone";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(&snc_hdl=%p)\n", kFn, static_cast<void *>(hdl));
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  SncPMutexGuard lock;
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (hdl == nullptr) {
    Trace(nullptr, kFn, SNCERR_FUNC_ARGS);
    return SNCERR_FUNC_ARGS;
  }
  // The local copy keeps the record reachable through the steps below; the caller's variable is
  // touched only by the final free, which takes its address.
  SNC_HDL s = *hdl;
  if (SncPStaleHdl(s)) {
    // A session that outlived an end of the layer: its context, credentials
    // and GSS-API names belong to the library that end unloaded, and the
    // library loaded now must never be handed them; only SNC's own parts
    // are freed.
    if (ct_level >= 3) SncPDevTrace(DPTRC_DETAIL, "     snc_hdl=%p\n", static_cast<void *>(s));
    SncPFreeName(&s->me);
    SncPFreeName(&s->peer);
    SncPFreeBuffer(&s->aux_buf);
    SncPFreeBuffer(&s->out_buf);
    SncPXFree(&s->last_error);
    // Unlinking has to come before the free, while the record can still be read. The eyecatcher is
    // cleared next, so the memory given back no longer carries the session's mark.
    SncPUnlinkSession(s);
    s->eyecatcher = 0;
    SncPXFree(hdl);
    Trace(nullptr, kFn, SNCERR_OK);
    return SNCERR_OK;
  }
  if (!SncPValidHdl(s)) {
    Trace(nullptr, kFn, SNCERR_BAD_SNC_HDL);
    return SNCERR_BAD_SNC_HDL;
  }
  SncPClearStatus(s);
  if (ct_level >= 3) SncPDevTrace(DPTRC_DETAIL, "     snc_hdl=%p\n", static_cast<void *>(s));
  int rc = SNCERR_OK;
  // With security the clean-up's code becomes the result; without it the context step is skipped
  // and the call reports SNCERR_OK. In both cases the code continues to the free, so a caller must
  // not use the handle again after an error from here.
  if (snc_sec_avail) {
    // The adapter number is checked against the loaded adapters before it indexes snc_ads. The
    // context goes before the session clean-up that follows.
    if (s->idx < static_cast<uint32_t>(snc_ads_count))
      SncPDeleteContext(snc_ads[s->idx], kFn, __LINE__, false, &s->gss_ctx, s);
    rc = SncPSessionCleanup(s, true, true);
  } else {
    SncPSessionCleanup(s, false, true);
  }
  SncPFreeName(&s->me);
  SncPFreeName(&s->peer);
  // Traced while the record still exists: a failure names the session's
  // adapter and GSS status (and saves its error there, freed with it).
  Trace(s, kFn, rc);
  // The saved error is freed only after the trace, which may have just created it, and before the
  // record that holds the pointer to it.
  SncPXFree(&s->last_error);
  SncPUnlinkSession(s);
  s->eyecatcher = 0;
  SncPXFree(hdl);
  return rc;
}

// Starts the initiator role from a printable name. The sequence is the one RoleCall gives the
// other role calls: security, lock, security again, handle, status, arguments, role, trace.
int SncSessionInitiator(SNC_HDL hdl, unsigned auth_type, size_t buf_size_hint, const char *target) {
  static const char *const kFn = "SncSessionInitiator";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL,
                 "->> %.32s(snc_hdl=%p, auth_type=%u, buf_size_hint=%u,\n     target='%.260s')\n",
                 kFn, static_cast<void *>(hdl), auth_type, static_cast<unsigned>(buf_size_hint),
                 target ? target : "(Null)");
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  int rc = SNCERR_OK;
  if (!SncPValidHdl(hdl)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else {
    SncPClearStatus(hdl);
    // These refusals happen before StartRole, so they leave the session's state and peer name as
    // they were. auth_type may be 0 or 1.
    if (target == nullptr || target[0] == '\0' || auth_type >= 2) {
      rc = SNCERR_FUNC_ARGS;
    } else {
      // Length 0 goes with a printable name, which ends at its terminator; only ACL keys carry an
      // explicit length.
      rc = StartRole(hdl, target, 0, false, SNC_INITIATE, buf_size_hint);
      // Stored only once the role has started, so a refused call on an active session cannot
      // change the authentication type it runs with.
      if (rc == SNCERR_OK) hdl->auth_type = static_cast<int>(auth_type);
    }
  }
  // The handle is tested again because this trace also serves the bad-handle case, where no peer
  // name can be read.
  if (rc != SNCERR_OK || ct_level >= 2)
    SncPApiTrace(SncPValidHdl(hdl) ? hdl : nullptr, kFn, rc,
                 SncArgs(SNC_ARG_TEXT | SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_OUT), "target   ",
                 static_cast<const void *>(target ? target : ""), 0L, "parses to",
                 static_cast<const void *>(SncPValidHdl(hdl) ? hdl->peer.printable : ""), 0L);
  return rc;
}

namespace {

// The frame of the role calls after their entry line: security, lock,
// handle, status, then work() (argument checks included) and trace(rc),
// which writes the call's API trace with its arguments.
template <typename Work, typename Tracer>
int RoleCall(SNC_HDL hdl, Work work, Tracer trace) {
  // Without security the call returns from here or from the repeated check below, and then neither
  // work nor trace runs: such refusals leave only the entry line that the caller wrote.
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  // Preset to the bad-handle code, which stands unless the handle passes the check; work can
  // therefore use hdl without testing it.
  int rc = SNCERR_BAD_SNC_HDL;
  if (SncPValidHdl(hdl)) {
    SncPClearStatus(hdl);
    rc = work();
  }
  // Runs while the lock is still held, for success and failure alike. The tracer gets null for a
  // bad handle, which is why PeerParsed accepts null.
  trace(SncPValidHdl(hdl) ? hdl : nullptr, rc);
  return rc;
}

// The printable peer name of a role call's API trace.
const void *PeerParsed(SNC_HDL ctx) { return ctx != nullptr ? ctx->peer.printable : ""; }

// The bytes of an ACL key at level 3 (all of them from level 4).
void DumpKey(const char *title, const void *key, size_t len) {
  // A null key is dumped with length 0, whatever length the caller gave, so no bytes are read
  // through it.
  if (ct_level >= 3)
    SncPHexDump(DPTRC_DETAIL, title, key, key ? len : 0, ct_level >= 4 ? len : 256);
}

}  // namespace

// The ACL-key form of SncSessionInitiator: the same role start, but the target is counted bytes,
// so target_len must be above 0 and no terminator is looked for.
int SncSessionInitiatorAK(SNC_HDL hdl, unsigned auth_type, size_t buf_size_hint, const void *target,
                          size_t target_len) {
  static const char *const kFn = "SncSessionInitiatorAK";
  if (ct_level >= 3)
    SncPDevTrace(
        DPTRC_DETAIL,
        "->> %.32s(snc_hdl=%p, auth_type=%u, buf_size_hint=%u,\n     target=%p, target_len=%u)\n",
        kFn, static_cast<void *>(hdl), auth_type, static_cast<unsigned>(buf_size_hint), target,
        static_cast<unsigned>(target_len));
  return RoleCall(
      hdl,
      [&] {
        // The cast is needed because the other return of this lambda is an int: without it the two
        // returns would deduce different types and the lambda would not compile.
        if (target == nullptr || target_len == 0 || auth_type >= 2)
          return static_cast<int>(SNCERR_FUNC_ARGS);
        const int rc = StartRole(hdl, target, target_len, true, SNC_INITIATE, buf_size_hint);
        if (rc == SNCERR_OK) hdl->auth_type = static_cast<int>(auth_type);
        return rc;
      },
      [&](SNC_HDL ctx, int rc) {
        SncPApiTrace(ctx, kFn, rc, SncArgs(SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_OUT),
                     "target_acl_key", target,
                     target != nullptr ? static_cast<long>(target_len) : 0L, "parses to     ",
                     PeerParsed(ctx), 0L);
      });
}

// Passes a null name, so StartRole skips the name step and only the session start can fail.
int SncSessionAcceptor(SNC_HDL hdl, size_t buf_size_hint) {
  static const char *const kFn = "SncSessionAcceptor";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, buf_size_hint=%u)\n", kFn,
                 static_cast<void *>(hdl), static_cast<unsigned>(buf_size_hint));
  return RoleCall(
      hdl, [&] { return StartRole(hdl, nullptr, 0, false, SNC_ACCEPT, buf_size_hint); },
      [&](SNC_HDL ctx, int rc) { Trace(ctx, kFn, rc); });
}

// Accepts only the named peer. The name is parsed into the session's peer record before the role
// starts; it does not choose the adapter, unlike an initiator's printable target.
int SncSessionAcceptFrom(SNC_HDL hdl, size_t buf_size_hint, const char *from_name) {
  static const char *const kFn = "SncSessionAcceptFrom";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL,
                 "->> %.32s(snc_hdl=%p, buf_size_hint=%u,\n     from_name='%.260s')\n", kFn,
                 static_cast<void *>(hdl), static_cast<unsigned>(buf_size_hint),
                 from_name ? from_name : "(Null)");
  return RoleCall(
      hdl,
      [&] {
        if (from_name == nullptr || from_name[0] == '\0') return static_cast<int>(SNCERR_FUNC_ARGS);
        return StartRole(hdl, from_name, 0, false, SNC_ACCEPT, buf_size_hint);
      },
      [&](SNC_HDL ctx, int rc) {
        SncPApiTrace(ctx, kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "name parses to",
                     PeerParsed(ctx), 0L);
      });
}

// Same as SncSessionAcceptFrom, with the expected peer given as counted key bytes. The key is
// dumped before any check, so the trace shows it also for a call that is then refused.
int SncSessionAcceptFromAK(SNC_HDL hdl, size_t buf_size_hint, const void *from_aclkey,
                           size_t aclkey_len) {
  static const char *const kFn = "SncSessionAcceptFromAK";
  if (ct_level >= 3) {
    SncPDevTrace(DPTRC_DETAIL,
                 "->> %.32s(snc_hdl=%p, buf_size_hint=%u,\n     from_aclkey=%p, aclkey_len=%u)\n",
                 kFn, static_cast<void *>(hdl), static_cast<unsigned>(buf_size_hint), from_aclkey,
                 static_cast<unsigned>(aclkey_len));
    DumpKey("from_aclkey", from_aclkey, aclkey_len);
  }
  return RoleCall(
      hdl,
      [&] {
        if (from_aclkey == nullptr || aclkey_len == 0) return static_cast<int>(SNCERR_FUNC_ARGS);
        return StartRole(hdl, from_aclkey, aclkey_len, true, SNC_ACCEPT, buf_size_hint);
      },
      [&](SNC_HDL ctx, int rc) {
        SncPApiTrace(ctx, kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "name parses to",
                     PeerParsed(ctx), 0L);
      });
}

// Only marks the session: no frame is built and nothing is sent by this call. A success therefore
// means that the request was noted, not that the context has been renewed.
int SncRefreshContext(SNC_HDL hdl) {
  static const char *const kFn = "SncRefreshContext";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p)\n", kFn, static_cast<void *>(hdl));
  return RoleCall(
      hdl,
      [&] {
        // Compares by the numeric order of the states: everything below SNC_STATE_ESTABLISHED, a
        // session without a role included, is told to try later.
        if (hdl->state < SNC_STATE_ESTABLISHED) return static_cast<int>(SNCERR_TRY_LATER);
        hdl->refresh_req = 1;
        return static_cast<int>(SNCERR_OK);
      },
      [&](SNC_HDL ctx, int rc) {
        SncPApiTrace(ctx, kFn, rc, SncArgs(SNC_ARG_ADDR | SNC_ARG_IN), "snc_hdl",
                     static_cast<const void *>(hdl), 0L);
      });
}

// Turns one outgoing block into at most one frame through SncPFrameOut. During a handshake the
// frame may carry no user data, so the caller has to look at *idone and *oused separately: one
// says whether its data was taken, the other whether there is something to send.
int SncProcessOutput(SNC_HDL hdl, const void *ibuf, int ilen, unsigned char *idone,
                     const void **obuf, int *oused) {
  static const char *const kFn = "SncProcessOutput";
  if (ct_level >= 2)
    SncPDevTrace(
        DPTRC_FLOW,
        "->> %.32s(snc_hdl=%p, ibuf=%p, ilen=%u,\n          &idone=%p, &obuf=%p, &oused=%p)\n", kFn,
        static_cast<void *>(hdl), ibuf, static_cast<unsigned>(ilen), static_cast<void *>(idone),
        static_cast<void *>(obuf), static_cast<void *>(oused));
  if (ilen > 0) DumpData("ibuf", ibuf, static_cast<size_t>(ilen), false);
  // Only initialisation is demanded here, not NeedSecurity: without security the data is passed
  // through further down instead of being refused.
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  SncPMutexGuard lock;
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (!SncPValidHdl(hdl)) {
    Trace(nullptr, kFn, SNCERR_BAD_SNC_HDL);
    return SNCERR_BAD_SNC_HDL;
  }
  SncPClearStatus(hdl);
  // A null ibuf is allowed with ilen 0, which is how a caller drives the handshake without having
  // data to send.
  if (idone == nullptr || obuf == nullptr || oused == nullptr || ilen < 0 ||
      (ilen > 0 && ibuf == nullptr)) {
    Trace(hdl, kFn, SNCERR_FUNC_ARGS);
    return SNCERR_FUNC_ARGS;
  }
  // Pass-through hands back the caller's own buffer without copying, so *obuf lives only as long
  // as ibuf does. A session whose role start failed is in SNC_STATE_ERROR, not SNC_STATE_NONE, and
  // so does not take this path.
  if (!snc_sec_avail || (hdl->transport == SNC_TRANSPORT_APP && hdl->state == SNC_STATE_NONE)) {
    *obuf = ibuf;
    *oused = ilen;
    *idone = 1;
    Trace(hdl, kFn, SNCERR_OK);
    return SNCERR_OK;
  }
  // Tested after the pass-through, so without security a session of any transport still gets its
  // data back. SncProcessInput tests the transport first.
  if (hdl->transport != SNC_TRANSPORT_APP) {
    Trace(hdl, kFn, SNCERR_WRONG_TRANSPORT);
    return SNCERR_WRONG_TRANSPORT;
  }
  *idone = 0;
  *oused = 0;
  *obuf = nullptr;
  // The session's one output buffer is reused by each call, which is why a frame handed out
  // earlier is no longer valid from here on.
  hdl->out_buf.used = 0;
  // A view of the caller's bytes, not a copy. The const is cast away only because the buffer type
  // holds a non-const pointer.
  SNC_BUFFER in{static_cast<unsigned char *>(const_cast<void *>(ibuf)), 0, 0,
                static_cast<size_t>(ilen)};
  size_t consumed = 0;
  int flags = 0;
  int rc = SncPFrameOut(hdl, &in, &hdl->out_buf, &consumed, &flags);
  // If the core takes 0 of 100 bytes, *idone stays 0 and the caller must offer the same 100 bytes
  // again after sending the frame; if it takes all 100, *idone is 1. With ilen 0, *idone becomes 1
  // only when the session is established and no frame is waiting, which tells a handshake loop
  // that it is finished.
  if (ilen > 0) {
    if (consumed == static_cast<size_t>(ilen)) {
      *idone = 1;
    } else if (consumed > 0) {
      *idone = 1;
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Huh? used only %u of %u bytes !?", kFn,
                      static_cast<unsigned>(consumed), static_cast<unsigned>(ilen));
    }
  } else if (!(flags & SNC_FLOW_SEND) && hdl->state == SNC_STATE_ESTABLISHED) {
    *idone = 1;
  }
  // Done before rc is examined, so a frame that the core wants sent reaches the caller even when
  // the call returns an error.
  if ((flags & SNC_FLOW_SEND) && hdl->out_buf.used != 0) {
    *obuf = hdl->out_buf.data;
    *oused = static_cast<int>(hdl->out_buf.used);
  }
  if (rc != SNCERR_OK || ct_level < 2) {
    Trace(hdl, kFn, rc);
    return rc;
  }
  char values[160];
  snprintf(values, sizeof values, "(%.32s) in=%lu of %lu, out=%lu",
           consumed > 0 ? SncIQOPName(hdl->qop_use) : "no data",
           static_cast<unsigned long>(consumed), static_cast<unsigned long>(ilen),
           static_cast<unsigned long>(*oused));
  TraceReturnValues(hdl, kFn, values);
  // A handshake frame is dumped whole, user data only in its head.
  if (*oused > 0) DumpData("obuf", *obuf, static_cast<size_t>(*oused), consumed == 0);
  return rc;
}

// Takes frames from the received block with frame_in, at most two per call, and sorts the results:
// user data into *obuf, an answer for the peer into *backbuf. Both can be set by one call, so a
// caller has to handle each of them whatever the other holds.
int SncProcessInput(SNC_HDL hdl, const void *ibuf, int ilen, const void **obuf, int *olen,
                    const void **backbuf, int *backlen) {
  static const char *const kFn = "SncProcessInput";
  if (ct_level >= 2)
    SncPDevTrace(
        DPTRC_FLOW,
        "->> %.32s(snc_hdl=%p, ibuf=%p, ilen=%u, &obuf=%p,\n          &olen=%p, &backbuf=%p, &backlen=%p)\n",
        kFn, static_cast<void *>(hdl), ibuf, static_cast<unsigned>(ilen), static_cast<void *>(obuf),
        static_cast<void *>(olen), static_cast<void *>(backbuf), static_cast<void *>(backlen));
  if (ilen > 0 && ibuf != nullptr) DumpData("ibuf", ibuf, static_cast<size_t>(ilen), true);
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  SncPMutexGuard lock;
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (!SncPValidHdl(hdl)) {
    Trace(nullptr, kFn, SNCERR_BAD_SNC_HDL);
    return SNCERR_BAD_SNC_HDL;
  }
  SncPClearStatus(hdl);
  if (hdl->transport != SNC_TRANSPORT_APP) {
    Trace(hdl, kFn, SNCERR_WRONG_TRANSPORT);
    return SNCERR_WRONG_TRANSPORT;
  }
  // Unlike in SncProcessOutput, ibuf must not be null even when ilen is 0.
  if (ibuf == nullptr || obuf == nullptr || olen == nullptr || backbuf == nullptr ||
      backlen == nullptr || ilen < 0) {
    Trace(hdl, kFn, SNCERR_FUNC_ARGS);
    return SNCERR_FUNC_ARGS;
  }
  *obuf = nullptr;
  *olen = 0;
  *backbuf = nullptr;
  *backlen = 0;
  // As on the output side, the caller's own buffer is returned without a copy, and there is
  // nothing to send back.
  if (!snc_sec_avail || hdl->state == SNC_STATE_NONE) {
    *obuf = ibuf;
    *olen = ilen;
    if (ct_level >= 2) {
      char values[160];
      snprintf(values, sizeof values, "(no data) in=%lu, back=0, out=%lu",
               static_cast<unsigned long>(ilen), static_cast<unsigned long>(ilen));
      TraceReturnValues(hdl, kFn, values);
    }
    return SNCERR_OK;
  }
  hdl->out_buf.used = 0;
  const auto *bytes = static_cast<const unsigned char *>(ibuf);
  // Counts the input bytes taken so far and is shared with frame_in through its capture. With ilen
  // 0 no frame is read, so the call succeeds with every output cleared.
  size_t at = 0;
  int rc = SNCERR_OK;
  bool delivered = false;
  // One frame from the front of the rest; a frame to send back goes out
  // through backbuf, user data through obuf. false when the core failed.
  const auto frame_in = [&](bool first) {
    SNC_BUFFER in{const_cast<unsigned char *>(bytes + at), 0, 0, static_cast<size_t>(ilen) - at};
    const void *data = nullptr;
    size_t len = 0, consumed = 0;
    int flags = 0;
    rc = SncPFrameIn(hdl, &in, &hdl->out_buf, &data, &len, &consumed, &flags);
    // Advanced before rc is looked at, so the count also covers what a failing frame consumed.
    at += consumed;
    if (data != nullptr && len > 0) {
      *obuf = data;
      *olen = static_cast<int>(len);
      delivered = true;
    }
    if (flags & SNC_FLOW_SEND) {
      if (!first) {
        // The frame went where the first one still waits to be sent: that
        // one is no longer whole and must not go out.
        SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Ooops! I've messed up my buffer !?", kFn);
        *backbuf = nullptr;
        *backlen = 0;
        // An error the core already reported is kept; SNCERR_INTERNAL is set only when there was
        // none.
        if (rc == SNCERR_OK) rc = SNCERR_INTERNAL;
      } else if (hdl->out_buf.used == 0) {
        // A request to send with an empty buffer contradicts itself, so it is reported as an
        // internal error rather than as an answer of 0 bytes.
        rc = SNCERR_INTERNAL;
      } else {
        *backbuf = hdl->out_buf.data;
        *backlen = static_cast<int>(hdl->out_buf.used);
        // Only the fill count is reset: the bytes stay in place and *backbuf and *backlen already
        // describe them. The count then shows whether a second frame wrote something of its own.
        hdl->out_buf.used = 0;
      }
    }
    // True only when the frame succeeded and left an answer, so a second frame is never tried
    // after plain data. Example: a block of 130 bytes holds a 50-byte token that needs an answer
    // and an 80-byte data frame. The first call moves at to 50 and returns true, the second takes
    // the remaining 80 and delivers the data, and both outputs are set.
    return rc == SNCERR_OK && (flags & SNC_FLOW_SEND);
  };
  // A frame that needs an answer may come with the peer's next frame in
  // one block (an answer token followed by data): that one is taken too,
  // unless the first brought data that the second would replace.
  if (ilen > 0 && frame_in(true) && !delivered && at < static_cast<size_t>(ilen)) frame_in(false);
  if (rc == SNCERR_OK && at < static_cast<size_t>(ilen))
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Ooops, remaining input data= %u !?", kFn,
                    static_cast<unsigned>(static_cast<size_t>(ilen) - at));
  if (rc != SNCERR_OK || ct_level < 2) {
    Trace(hdl, kFn, rc);
    return rc;
  }
  char values[160];
  snprintf(values, sizeof values, "(%.32s) in=%lu, back=%lu, out=%lu",
           delivered ? SncIQOPName(hdl->qop_last_in) : "no data", static_cast<unsigned long>(at),
           static_cast<unsigned long>(*backlen), static_cast<unsigned long>(*olen));
  TraceReturnValues(hdl, kFn, values);
  // The answer frame is dumped whole, user data only in its head below level 4.
  if (*backlen > 0) DumpData("backbuf", *backbuf, static_cast<size_t>(*backlen), true);
  if (*olen > 0) DumpData("outbuf", *obuf, static_cast<size_t>(*olen), false);
  return rc;
}

unsigned char SncDetectFrame(const void *ptr, size_t len) {
  static const char *const kFn = "SncDetectFrame";
  if (ct_level >= 3) {
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(ptr=%p, len=%lu)\n", kFn, ptr,
                 static_cast<unsigned long>(len));
    DumpData("ptr", ptr, ptr != nullptr ? len : 0, false);
  }
  SncPMutexGuard lock;
  // The null and length tests come first, so memcmp reads its 8 bytes only when they are there.
  // The mark alone is not enough: exactly 8 bytes give 0, the same 8 followed by one more give 1.
  const unsigned char answer = ptr != nullptr && len > 8 && memcmp(ptr, "SNCFRAME", 8) == 0 ? 1 : 0;
  if (ct_level >= 2)
    SncPApiTrace(FirstDefault(), kFn, SNCERR_OK, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "result",
                 static_cast<const void *>(answer ? "true" : "false"), 0L);
  return answer;
}

// Takes no SncPMutexGuard, unlike the other session calls: waiting for the mutex would defeat the
// question. It tries the lock once instead and never blocks on it.
int SncQueryMutex(SNC_HDL hdl) {
  if (int rc = NeedSecurity()) return rc;
  if (hdl != nullptr && !SncPValidHdl(hdl)) return SNCERR_BAD_SNC_HDL;
  THR_MTX *m = snc_global_mtx_addr.load();
  // When no mutex exists nobody can be holding it, so this counts as free.
  if (m == nullptr) return SNCERR_OK;
  const unsigned r = ThrMtxTryLock(m);
  if (r == THR_ERR_NOT_OWNER) return SNCERR_MUTEX_LOCKED;
  if (r != THR_ERR_OK) return SNCERR_MUTEX_ERROR;
  // Released at once, so SNCERR_OK describes only the moment of the call; another thread may take
  // the mutex before the caller acts on the answer.
  ThrMtxUnlock(m);
  return SNCERR_OK;
}

// ------------------------------------------------------------ QOP

namespace {

// Accepts only real protection levels. The relative requests (minimum, keep, maximum) lie outside
// this range and are handled separately by ResolveQop.
bool StoredQop(unsigned v) { return v >= SNC_QOP_OPEN && v <= SNC_QOP_PRIVACY; }

// The three requests against the current values and the available
// maximum; nothing is stored unless all three are valid.
int ResolveQop(unsigned req_min, unsigned req_max, unsigned req_use, unsigned avail, unsigned *min,
               unsigned *max, unsigned *use) {
  // Works on copies in the order maximum, minimum, use, since each step builds on the one before;
  // the caller's values are written only at the end. When requests conflict, the later one wins.
  // Example: current 1/3/2 (min/max/use), 3 available, request min 3, max 2, use keep: the maximum
  // becomes 2, the minimum 3 lifts it to 3, the kept use 2 is raised to 3, giving 3/3/3.
  unsigned nmax, nmin, nuse;
  if (req_max == SNC_QOP_DEFAULT || req_max == SNC_QOP_MAX_DEFAULT)
    nmax = *max;
  else if (req_max == SNC_QOP_MIN_DEFAULT)
    nmax = *min;
  else if (StoredQop(req_max))
    nmax = req_max;
  else
    return SNCERR_BAD_QOP_VALUE;
  // A maximum above what is available is lowered without an error; only an explicit use request
  // can give SNCERR_QOP_UNAVAIL.
  if (nmax > avail) nmax = avail;
  if (req_min == SNC_QOP_MIN_DEFAULT || req_min == SNC_QOP_DEFAULT) {
    nmin = *min;
  } else if (req_min == SNC_QOP_MAX_DEFAULT) {
    // Uses the maximum just resolved, not the old one, which is why the adjustment below is
    // skipped for this request.
    nmin = nmax;
  } else if (StoredQop(req_min)) {
    nmin = req_min;
  } else {
    return SNCERR_BAD_QOP_VALUE;
  }
  if (req_min != SNC_QOP_MAX_DEFAULT) {
    // A minimum above the maximum lifts the maximum. If it is also above what is available, both
    // drop to that level: minimum 3 with 2 available gives 2 for both.
    if (nmin > nmax) nmax = nmin;
    if (nmin > avail) nmin = nmax = avail;
  }
  bool raise = true;
  if (req_use == SNC_QOP_DEFAULT) {
    nuse = *use;
  } else if (req_use == SNC_QOP_MIN_DEFAULT) {
    nuse = nmin;
  } else if (req_use == SNC_QOP_MAX_DEFAULT) {
    nuse = nmax;
    // The use equals the new maximum, which is already within what is available, so the correction
    // below has nothing to do.
    raise = false;
  } else if (StoredQop(req_use)) {
    // An explicit level is refused rather than lowered, so a caller never gets less protection
    // than it named without being told.
    if (req_use > avail) return SNCERR_QOP_UNAVAIL;
    nuse = req_use;
  } else {
    return SNCERR_BAD_QOP_VALUE;
  }
  if (raise) {
    // The use may lift the maximum: use 3 with maximum 2 and 3 available gives maximum 3. A kept
    // use above what is available is lowered together with the maximum.
    if (nuse > nmax) nmax = nuse;
    if (nuse > avail) nuse = nmax = avail;
  }
  // Last, so that minimum <= use holds in the result; the minimum was already limited to what is
  // available.
  if (nuse < nmin) nuse = nmin;
  *min = nmin;
  *max = nmax;
  *use = nuse;
  return SNCERR_OK;
}

}  // namespace

// Loads the session's or the process's values into locals, lets ResolveQop work on them and writes
// them back only on success. A null hdl changes the process-wide values; the default session then
// serves only as the context for status and trace.
int SncSetQOP(SNC_HDL hdl, int min, unsigned max, int use) {
  static const char *const kFn = "SncSetQOP";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, min=%.30s, max=%.30s, qop=%.30s)\n", kFn,
                 static_cast<void *>(hdl), SncIQOPName(min), SncIQOPName(static_cast<int>(max)),
                 SncIQOPName(use));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (hdl != nullptr && !SncPValidHdl(hdl)) {
    Trace(nullptr, kFn, SNCERR_BAD_SNC_HDL);
    return SNCERR_BAD_SNC_HDL;
  }
  SNC_HDL ctx = hdl ? hdl : FirstDefault();
  SncPClearStatus(ctx);
  unsigned cmin, cmax, cuse, avail;
  if (hdl) {
    cmin = hdl->qop_min, cmax = hdl->qop_max, cuse = hdl->qop_use, avail = hdl->qop_maxavail;
  } else {
    cmin = sncqop_min, cmax = sncqop_max, cuse = sncqop_use, avail = sncqop_maxavail;
  }
  // Kept for the trace, because ResolveQop overwrites the working values.
  const unsigned omin = cmin, omax = cmax, ouse = cuse;
  // A negative request becomes a large unsigned number here, matches no valid value and ends as
  // SNCERR_BAD_QOP_VALUE.
  int rc = ResolveQop(static_cast<unsigned>(min), max, static_cast<unsigned>(use), avail, &cmin,
                      &cmax, &cuse);
  if (rc == SNCERR_OK) {
    if (hdl) {
      hdl->qop_min = static_cast<int>(cmin), hdl->qop_max = static_cast<int>(cmax),
      hdl->qop_use = static_cast<int>(cuse);
    } else {
      sncqop_min = static_cast<int>(cmin), sncqop_max = static_cast<int>(cmax),
      sncqop_use = static_cast<int>(cuse);
    }
  }
  if (rc != SNCERR_OK || ct_level >= 2) {
    char req[160], res[120];
    snprintf(req, sizeof req, "min=%u (%.30s), max=%u (%.30s), use=%u (%.30s)",
             static_cast<unsigned>(min), SncIQOPName(min), max, SncIQOPName(static_cast<int>(max)),
             static_cast<unsigned>(use), SncIQOPName(use));
    snprintf(res, sizeof res, "min=%u (old:%u), max=%u (old:%u), use=%u (old:%u)", cmin, omin, cmax,
             omax, cuse, ouse);
    // The resulting values are traced only on success; after an error nothing was changed and the
    // request alone is shown.
    if (rc == SNCERR_OK)
      SncPApiTrace(ctx, kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_OUT),
                   "qop values", static_cast<const void *>(req), 0L, " resulting",
                   static_cast<const void *>(res), 0L);
    else
      SncPApiTrace(ctx, kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_IN), "qop values",
                   static_cast<const void *>(req), 0L);
  }
  return rc;
}

// Reads the values under the lock, so the four outputs belong to one moment and cannot mix two
// SncSetQOP calls. The process-wide set has no last received level and reports 0 for it.
int SncGetQOP(SNC_HDL hdl, int *min, int *max, int *qop, int *last_in) {
  static const char *const kFn = "SncGetQOP";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, &min=%p, &max=%p, &qop=%p, &last_in=%p)\n",
                 kFn, static_cast<void *>(hdl), static_cast<void *>(min), static_cast<void *>(max),
                 static_cast<void *>(qop), static_cast<void *>(last_in));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (hdl != nullptr && !SncPValidHdl(hdl)) {
    Trace(nullptr, kFn, SNCERR_BAD_SNC_HDL);
    return SNCERR_BAD_SNC_HDL;
  }
  const int vmin = hdl ? hdl->qop_min : sncqop_min, vmax = hdl ? hdl->qop_max : sncqop_max;
  const int vuse = hdl ? hdl->qop_use : sncqop_use, vlast = hdl ? hdl->qop_last_in : 0;
  if (min) *min = vmin;
  if (max) *max = vmax;
  if (qop) *qop = vuse;
  if (last_in) *last_in = vlast;
  SNC_HDL ctx = hdl ? hdl : FirstDefault();
  SncPClearStatus(ctx);
  if (ct_level >= 2) {
    char values[160];
    snprintf(values, sizeof values, "min=%.30s, max=%.30s, use=%.30s, last_in=%.30s",
             SncIQOPName(vmin), SncIQOPName(vmax), SncIQOPName(vuse), SncIQOPName(vlast));
    SncPApiTrace(SncPValidHdl(ctx) ? ctx : nullptr, kFn, SNCERR_OK,
                 SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "qop values",
                 static_cast<const void *>(values), 0L);
  }
  return SNCERR_OK;
}

// Answers yes or no without an error code: a missing layer, a bad handle and an unfinished
// handshake all give 0. The reason for the first two is found only in the trace.
unsigned char SncQueryProtection(SNC_HDL hdl, int qop) {
  static const char *const kFn = "SncQueryProtection";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, qop=%.30s)\n", kFn, static_cast<void *>(hdl),
                 SncIQOPName(qop));
  SncPMutexGuard lock;
  if (!snc_initialized || !snc_sec_avail) {
    // Not initialised is no security either: the answer's only error code.
    SncPApiTrace(nullptr, kFn, SNCERR_NO_SEC, 0);
    return 0;
  }
  if (hdl != nullptr && !SncPValidHdl(hdl)) {
    SncPApiTrace(nullptr, kFn, SNCERR_BAD_SNC_HDL, 0);
    return 0;
  }
  SNC_HDL s = hdl ? hdl : FirstDefault();
  // The established state is demanded only of a session the caller named; for null, the default
  // session answers with its availability flags whatever its state.
  if (!SncPValidHdl(s) || (hdl != nullptr && s->state != SNC_STATE_ESTABLISHED)) return 0;
  // Remains 0 for a qop that is none of the three levels, so the relative requests accepted by
  // SncSetQOP are answered with no.
  unsigned char answer = 0;
  if (qop == SNC_QOP_OPEN)
    answer = 1;
  else if (qop == SNC_QOP_INTEGRITY)
    answer = s->integ_avail;
  else if (qop == SNC_QOP_PRIVACY)
    answer = s->conf_avail;
  Trace(s, kFn, SNCERR_OK);
  return answer;
}
