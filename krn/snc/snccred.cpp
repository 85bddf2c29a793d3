// GSS-API credentials for an SNC name, and the release of GSS objects with
// the recording of a failed release.
#include <cstdio>

#include "krn/snc/sncint.h"

namespace {

// The module the release records name: the caller's line is theirs.
constexpr const char *kCallerModule = "sncxx*.c";

// GSS_C_BOTH, like any value other than the two tested, yields an empty string. The trailing space
// lets the callers join the word straight onto "credentials" in their format.
const char *UsageText(gss_cred_usage_t usage) {
  return usage == GSS_C_ACCEPT ? "ACCEPTING " : usage == GSS_C_INITIATE ? "INITIATING " : "";
}

// False stands for the default identity: no exported name and a zero nt. The answer picks the
// message wording here, and in SncPAcquireCred it also decides which adapter wins when the record
// and the session disagree.
bool Named(const SNC_NAME_ID *rec) { return rec->xp_name != nullptr || rec->nt != 0; }

// One failed release: the handle as "ptr: %p".
void RecordRelease(SNC_HDL hdl, SNC_ADAPTER *ad, const char *caller, int line, const char *call,
                   OM_uint32 maj, OM_uint32 minor, const char *message, const char *arg_name,
                   const void *handle) {
  // 40 bytes hold "ptr: " plus a 64-bit pointer in the usual 0x form, 5 + 18 characters and the
  // terminator; snprintf would cut anything longer.
  char text[40];
  snprintf(text, sizeof text, "ptr: %p", handle);
  // The handle goes in as text, with length 0 and SNC_ERR_ARGTEXT, and the line is that of whoever
  // asked for the release, not of this helper.
  SncPErrFunc(hdl, ad, SNCERR_PLAUSI, caller, call, maj, minor, message, arg_name, text, 0,
              kCallerModule, static_cast<unsigned long>(line), SNC_ERR_TRACE | SNC_ERR_ARGTEXT);
}

}  // namespace

// Nothing is returned, so cleanup paths can call this without losing their own result code. A null
// pointer, null handle or null adapter makes it return at once.
void SncPReleaseCred(SNC_ADAPTER *ad, const char *caller, int line, gss_cred_id_t *cred,
                     SNC_HDL hdl) {
  if (cred == nullptr || *cred == nullptr || ad == nullptr) return;
  // Copied first because the library gets the address of the handle and may clear it, while the
  // record has to show the old value.
  const void *was = *cred;
  OM_uint32 minor = 0;
  OM_uint32 maj = SncPFn<GSS_RELEASE_CRED_FN>(ad, SNC_FN_RELEASE_CRED)(&minor, cred);
  // A failed release is recorded, yet the handle is still nulled below, so a second call cannot
  // hand the same credential to the library again.
  if (GSS_ERROR(maj))
    RecordRelease(hdl, ad, caller, line, "gss_release_cred", maj, minor,
                  "Cleanup: trying to release credentials failed", "gss_cred_id_t", was);
  *cred = nullptr;
}

void SncPReleaseName(SNC_ADAPTER *ad, const char *caller, int line, gss_name_t *name, SNC_HDL hdl) {
  if (name == nullptr || *name == nullptr) return;
  // Unlike the credential release, a missing adapter is traced here. There is no function table to
  // call through, so the handle is only cleared. SncPAcquireCred takes this path when it finds no
  // adapter for its imported name.
  if (ad == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Huh -- pads==NULL ?? (%.32s)", caller,
                    "gss_name");
    *name = nullptr;
    return;
  }
  const void *was = *name;
  OM_uint32 minor = 0;
  OM_uint32 maj = SncPFn<GSS_RELEASE_NAME_FN>(ad, SNC_FN_RELEASE_NAME)(&minor, name);
  if (GSS_ERROR(maj))
    RecordRelease(hdl, ad, caller, line, "gss_release_name", maj, minor,
                  "Cleanup: trying to release GSSAPI internal name", "gss_name_t", was);
  *name = nullptr;
}

void SncPReleaseBuffer(SNC_ADAPTER *ad, const char *caller, int line, gss_buffer_desc *buffer,
                       SNC_HDL hdl) {
  // The test is on value, not on length. Since the descriptor is zeroed at the end, releasing the
  // same buffer twice is harmless.
  if (buffer == nullptr || buffer->value == nullptr || ad == nullptr) return;
  OM_uint32 minor = 0;
  OM_uint32 maj = SncPFn<GSS_RELEASE_BUFFER_FN>(ad, SNC_FN_RELEASE_BUFFER)(&minor, buffer);
  if (GSS_ERROR(maj))
    SncPErrFunc(hdl, ad, SNCERR_PLAUSI, caller, "gss_release_buffer", maj, minor,
                "Cleanup: trying to release buffer failed", "gss_buffer_desc", buffer->value,
                buffer->length < 64 ? buffer->length : 64, kCallerModule,
                static_cast<unsigned long>(line), SNC_ERR_TRACE);
  *buffer = gss_buffer_desc{0, nullptr};
}

// With quiet set, a failed delete goes only to the developer trace; otherwise it is recorded
// through SncPErrFunc against the caller's line. The handshake failure path and the context
// replacement both pass quiet.
void SncPDeleteContext(SNC_ADAPTER *ad, const char *caller, int line, bool quiet,
                       gss_ctx_id_t *context, SNC_HDL hdl) {
  if (context == nullptr || *context == nullptr || ad == nullptr) return;
  const void *was = *context;
  OM_uint32 minor = 0;
  // The null third argument asks for no output token, so the library produces nothing that would
  // have to be sent to the peer.
  OM_uint32 maj =
      SncPFn<GSS_DELETE_SEC_CONTEXT_FN>(ad, SNC_FN_DELETE_SEC_CONTEXT)(&minor, context, nullptr);
  if (GSS_ERROR(maj)) {
    if (quiet)
      SncPDevTraceErr(
          __FILE__, __LINE__,
          "%.32s(): Huh? gss_delete_sec_context(ctx=%p) failed (maj_stat=0x%08x, min_stat=0x%08x)",
          caller, was, maj, minor);
    else
      RecordRelease(hdl, ad, caller, line, "gss_delete_sec_context", maj, minor,
                    "Cleanup: trying to delete security context failed", "gss_ctx_id_t", was);
  }
  *context = nullptr;
}

// On SNCERR_OK the caller owns *cred and must release it through the same adapter. With quiet and
// a lifetime pointer, SNCERR_OK may also come with a null *cred and lifetime 0, meaning no usable
// credentials. The early error returns leave *lifetime unwritten, so callers preset it.
int SncPAcquireCred(SNC_HDL hdl, SNC_NAME_ID *rec, gss_cred_usage_t usage, bool quiet,
                    gss_cred_id_t *cred, OM_uint32 *lifetime) {
  static const char *const kFn = "SncPAcquireCred";
  *cred = nullptr;
  gss_name_t name = nullptr;
  unsigned i = 0;
  // The import yields both the GSS name and i, the index of the adapter it belongs to. From here
  // on the name must be released on every way out.
  int rc = SncPGSSImportName(hdl, rec, &name, &i);
  if (rc != SNCERR_OK) return rc;
  const bool named = Named(rec);
  if (SncPValidHdl(hdl)) {
    // The record and the session point to different adapters. A named record wins and moves the
    // session; the default identity follows the session instead.
    if (i != hdl->idx) {
      if (named) {
        SncPDevTraceErr(
            __FILE__, __LINE__,
            "%.32s(): Huh--Bug? p_id->idx(%d)!= p_snc_hdl->idx(%d)\n\tsecurity context establishment might fail",
            kFn, static_cast<int>(i), static_cast<int>(hdl->idx));
        // An existing context belongs to the session's present adapter, so the index can no longer
        // be moved without handing that context to the wrong library.
        if (hdl->gss_ctx != nullptr) {
          SncPReleaseName(snc_ads[i], kFn, __LINE__, &name, hdl);
          return SNCERR_INTERNAL;
        }
        hdl->idx = i;
      } else {
        // With two adapters, a session index of 1 is kept, while an index of 5 falls back to
        // adapter 0.
        i = hdl->idx < static_cast<uint32_t>(snc_ads_count) ? hdl->idx : 0;
      }
    }
  }
  SNC_ADAPTER *ad = i < static_cast<unsigned>(snc_ads_count) ? snc_ads[i] : nullptr;
  if (ad == nullptr) {
    SncPReleaseName(nullptr, kFn, __LINE__, &name, hdl);
    return SNCERR_INTERNAL;
  }
  if (SncPValidHdl(hdl)) hdl->mech_id = ad->pub.mech_id;
  // A set holding just the adapter's own mechanism keeps the library from choosing its default
  // mechanisms.
  gss_OID_set_desc mechs{1, ad->mech_oid};
  OM_uint32 minor = 0, got = 0;
  OM_uint32 maj = SncPFn<GSS_ACQUIRE_CRED_FN>(ad, SNC_FN_ACQUIRE_CRED)(
      &minor, name, GSS_C_INDEFINITE, &mechs, usage, cred, nullptr, &got);
  if (GSS_ERROR(maj)) {
    const OM_uint32 routine = GSS_ROUTINE_ERROR(maj);
    // Missing or expired credentials are an answer for a quiet caller, not an error. The lifetime
    // pointer is required because the zero stored there is how such a caller learns of it.
    if (quiet && lifetime != nullptr &&
        (routine == GSS_S_CREDENTIALS_EXPIRED || routine == GSS_S_NO_CRED)) {
      got = 0;
    } else {
      char message[80];
      // A named acceptor gives "ACCEPTING credentials for"; the default identity of an initiator
      // gives "DEFAULT INITIATING credentials".
      snprintf(message, sizeof message, "Could't acquire %.16s%.16scredentials%.8s\n",
               named ? "" : "DEFAULT ", UsageText(usage), named ? " for" : "");
      int flags = SNC_ERR_TRACE | SNC_ERR_ARGTEXT | (quiet ? 0 : SNC_ERR_ERRINFO);
      SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, "gss_acquire_cred", maj, minor, message,
                  named ? "name" : nullptr, named ? rec->printable : nullptr, 0, __FILE__, __LINE__,
                  flags);
      rc = SNCERR_GSSAPI;
    }
    // Runs for both the tolerated and the reported failure, so *cred is null after either.
    SncPReleaseCred(ad, kFn, __LINE__, cred, hdl);
  }
  if (lifetime != nullptr) *lifetime = got;
  // The name served only the acquire call and is released on success too; the credential does not
  // depend on the caller keeping it.
  SncPReleaseName(ad, kFn, __LINE__, &name, hdl);
  return rc;
}

// A probe whose return value is SNCERR_OK on every path; the result is *lifetime, where 0 covers a
// bad handle, a failed acquire and absent or expired credentials alike.
int SncPCheckCred(SNC_HDL hdl, gss_cred_usage_t usage, OM_uint32 *lifetime) {
  static const char *const kFn = "SncPCheckCred";
  *lifetime = 0;
  if (!SncPValidHdl(hdl) || hdl->idx >= static_cast<uint32_t>(snc_ads_count)) {
    SncPDevTraceErr(__FILE__, __LINE__, "%s(): snc_hdl->idx(%d) > snc_ads_count(%d) !?", kFn,
                    SncPValidHdl(hdl) ? static_cast<int>(hdl->idx) : -1, snc_ads_count);
    return SNCERR_OK;
  }
  gss_cred_id_t cred = nullptr;
  OM_uint32 got = 0;
  // Passing quiet and &got selects the tolerant branch of SncPAcquireCred, which returns SNCERR_OK
  // with a null credential and got 0.
  if (SncPAcquireCred(hdl, &hdl->me, usage, true, &cred, &got) != SNCERR_OK) return SNCERR_OK;
  *lifetime = got;
  if (ct_level >= 3 && got != 0)
    SncPDevTrace(DPTRC_DETAIL, "%.32s(): Credentials available, lifetime = %.64s\n", kFn,
                 SncPCredLifetime(got));
  // hdl->idx is read again here because SncPAcquireCred may have moved the session to another
  // adapter, and the credential has to go back to the one that issued it. A null credential is
  // ignored.
  SncPReleaseCred(snc_ads[hdl->idx], kFn, __LINE__, &cred, hdl);
  return SNCERR_OK;
}

// Acquires credentials for rec, asks the library whose they are and exports that name back into
// rec, which is how a default identity gets its real name. The credential lives only for the
// duration of the call.
int SncPNameFromCred(SNC_HDL hdl, SNC_NAME_ID *rec, gss_cred_usage_t usage, OM_uint32 *lifetime) {
  static const char *const kFn = "SncPNameFromCred";
  if (lifetime != nullptr) *lifetime = 0;
  gss_cred_id_t cred = nullptr;
  int rc = SncPAcquireCred(hdl, rec, usage, false, &cred, nullptr);
  if (rc != SNCERR_OK) return rc;
  if (rec->idx >= static_cast<unsigned>(snc_ads_count)) {
    SncPDevTraceErr(__FILE__, __LINE__, "%s(): Uh-oh -- p_id->idx(%d) > snc_ads_count(%d) !?\n",
                    kFn, static_cast<int>(rec->idx), snc_ads_count);
    // The credential already exists at this point, so it is released through the session's
    // adapter, or through adapter 0 when the session gives no valid index.
    SncPReleaseCred(SncPValidHdl(hdl) && hdl->idx < static_cast<uint32_t>(snc_ads_count)
                        ? snc_ads[hdl->idx]
                        : snc_ads[0],
                    kFn, __LINE__, &cred, hdl);
    return SNCERR_INTERNAL;
  }
  SNC_ADAPTER *ad = snc_ads[rec->idx];
  gss_name_t name = nullptr;
  OM_uint32 minor = 0, got = 0;
  OM_uint32 maj = SncPFn<GSS_INQUIRE_CRED_FN>(ad, SNC_FN_INQUIRE_CRED)(&minor, cred, &name, &got,
                                                                       nullptr, nullptr);
  // Expired credentials are let through because the library may still deliver their name; without
  // a name, rec stays as it is and the result is SNCERR_OK.
  if (GSS_ERROR(maj) && GSS_ROUTINE_ERROR(maj) != GSS_S_CREDENTIALS_EXPIRED) {
    const bool named = Named(rec);
    char message[80];
    snprintf(message, sizeof message, "Could't inquire %.16s%.16scredentials%.8s\n",
             named ? "" : "DEFAULT ", UsageText(usage), named ? " for" : "");
    SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, "gss_inquire_cred", maj, minor, message,
                named ? "name" : nullptr, named ? rec->printable : nullptr, 0, __FILE__, __LINE__,
                SNC_ERR_TRACE | SNC_ERR_ARGTEXT | SNC_ERR_ERRINFO);
    rc = SNCERR_GSSAPI;
  } else if (name != nullptr) {
    rc = SncPExportGSSName(hdl, rec->idx, &name, rec, true, true);
  }
  // Reached after success and failure alike; a name that was never delivered is null and is
  // skipped.
  SncPReleaseName(ad, kFn, __LINE__, &name, hdl);
  SncPReleaseCred(ad, kFn, __LINE__, &cred, hdl);
  if (lifetime != nullptr) *lifetime = got;
  return rc;
}
