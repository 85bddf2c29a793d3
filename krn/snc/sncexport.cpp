// Moving an established session to another process of the same build: the
// export (session record, GSS-API context token, both exported names) ends
// the session here; the import rebuilds it from those bytes, trusting none
// of the record's pointers.
//
// Layout (machine byte order): 4-byte header length H (8 + the record),
// 4-byte token length G, the session record, the token, the own name's
// exported form (M bytes), the peer's (P bytes). The record carries M and P
// as its names' exported lengths.
#include <cstring>

#include "krn/snc/sncint.h"

namespace {

constexpr const char *kExport = "SncExportContext";
constexpr const char *kImport = "SncImportContext";
constexpr size_t kPrefix = 8;
constexpr size_t kHeader = kPrefix + sizeof(SNC_HDL_DESC);
constexpr size_t kMinBuffer = 28000;

int NeedSecurity() {
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (!snc_sec_avail) return SNCERR_NO_SEC;
  return SNCERR_OK;
}

SNC_HDL FirstDefault() {
  return (snc_ads_count > 0 && snc_ads[0]) ? snc_ads[0]->default_hdl : nullptr;
}

void PutU32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }
uint32_t GetU32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// What an export has learnt of its parts so far; a failure reports it.
struct ExportSizes {
  size_t total = 0, g = 0, m = 0, p = 0;
};

// Sizes only: an exported context carries session keys.
void SizesText(char (&text)[120], const ExportSizes &z) {
  snprintf(text, sizeof text, "%u bytes (snc=%u/me=%u/peer=%u  gssapi=%u)",
           static_cast<unsigned>(z.total), static_cast<unsigned>(kHeader),
           static_cast<unsigned>(z.m), static_cast<unsigned>(z.p), static_cast<unsigned>(z.g));
}
void TraceSizes(SNC_HDL ctx, const char *fn, int rc, const char *label, const ExportSizes &z) {
  if (rc == SNCERR_OK && ct_level < 2) return;
  char text[120];
  SizesText(text, z);
  SncPApiTrace(ctx, fn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_IN), label,
               static_cast<const void *>(text), 0L);
}

// A failed export: the token goes back to the library and the session stays
// here; the result line also puts the code into the thread's error
// information unless a step recorded it already.
int ExportFailed(SNC_HDL hdl, SNC_ADAPTER *ad, gss_buffer_desc *token, int rc,
                 const ExportSizes &z) {
  SncPReleaseBuffer(ad, kExport, __LINE__, token, hdl);
  TraceSizes(hdl, kExport, rc, "result", z);
  return rc;
}

// A failed export after its step of cleaning up: the session stays here
// and bound to this process, and a context the library exported comes
// back into it, unless the library kept it (then the token only goes).
int KeepSession(SNC_HDL hdl, SNC_ADAPTER *ad, gss_buffer_desc *token, int rc,
                unsigned char *fix_proc, const ExportSizes &z) {
  *fix_proc = 1;
  if (z.g != 0 && hdl->gss_ctx == nullptr) {
    OM_uint32 minor = 0;
    OM_uint32 maj = SncPFn<GSS_IMPORT_SEC_CONTEXT_FN>(ad, SNC_FN_IMPORT_SEC_CONTEXT)(&minor, token,
                                                                                     &hdl->gss_ctx);
    if (GSS_ERROR(maj)) {
      SncPDevTraceErr(__FILE__, __LINE__,
                      "%.32s(): Memory shortage, malloc(%u) failed\n\tSecurity context lost!",
                      kExport, static_cast<unsigned>(z.total));
      SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kExport, "gss_import_sec_context", maj, minor,
                  "Emergency re-import of security context failed", nullptr, nullptr, 0, __FILE__,
                  __LINE__, SNC_ERR_TRACE | SNC_ERR_ERRINFO);
      hdl->gss_ctx = nullptr;
      rc = SNCERR_GSSAPI;
    }
  }
  return ExportFailed(hdl, ad, token, rc, z);
}

// Both forms, once their arguments passed: the session's last error is
// forgotten and the session named.
void StartExport(SNC_HDL hdl) {
  hdl->err_count = 0;
  if (ct_level >= 3) SncPDevTrace(DPTRC_DETAIL, "     snc_hdl=%p\n", static_cast<void *>(hdl));
}

// The export itself; *out holds it in snc_export_buf on success.
int Export(SNC_HDL *phdl, const unsigned char **out, size_t *out_len, unsigned char *fix_proc,
           void *buf, size_t buf_max, size_t *buf_len) {
  SNC_HDL hdl = *phdl;
  SNC_ADAPTER *ad = nullptr;
  ExportSizes z;
  z.m = hdl->me.xp_name ? hdl->me.xp_len : 0;
  z.p = hdl->peer.xp_name ? hdl->peer.xp_len : 0;
  gss_buffer_desc token{0, nullptr};
  if (hdl->idx < static_cast<uint32_t>(snc_ads_count)) {
    ad = snc_ads[hdl->idx];
  } else if (hdl->gss_ctx || hdl->gss_cred || hdl->unwrapped.value) {
    SncPDevTraceErr(__FILE__, __LINE__, "%s(): p_snc_hdl->idx(%d) invalid!\n", kExport,
                    static_cast<int>(hdl->idx));
    return ExportFailed(hdl, ad, &token, SNCERR_INTERNAL, z);
  } else {
    ad = snc_ads_count > 0 ? snc_ads[0] : nullptr;
  }
  if (hdl->transport != SNC_TRANSPORT_APP)
    return ExportFailed(hdl, ad, &token, SNCERR_WRONG_TRANSPORT, z);
  const bool handshake = hdl->state >= SNC_STATE_UNDECIDED && hdl->state <= SNC_STATE_ACC_REFR;
  if (int rc = SncPSessionCleanup(hdl, !handshake, true); rc != SNCERR_OK)
    return ExportFailed(hdl, ad, &token, rc, z);
  if (hdl->state == SNC_STATE_DEAD || hdl->state == SNC_STATE_ERROR) {
    SncPDeleteContext(ad, kExport, __LINE__, true, &hdl->gss_ctx, hdl);
    hdl->ctx_movable = 1;
  }
  bool exported = false;
  if (hdl->gss_ctx == nullptr && hdl->gss_cred == nullptr) {
    *fix_proc = 0;
  } else if (hdl->ctx_movable) {
    if (hdl->gss_ctx != nullptr && ad != nullptr) {
      OM_uint32 minor = 0;
      OM_uint32 maj = SncPFn<GSS_EXPORT_SEC_CONTEXT_FN>(ad, SNC_FN_EXPORT_SEC_CONTEXT)(
          &minor, &hdl->gss_ctx, &token);
      if (GSS_ERROR(maj)) {
        SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kExport, "gss_export_sec_context", maj, minor,
                    "Export of security context failed", nullptr, nullptr, 0, __FILE__, __LINE__,
                    SNC_ERR_TRACE | SNC_ERR_ERRINFO);
        token = gss_buffer_desc{0, nullptr};  // nothing of a failed call is ours to release
        return ExportFailed(hdl, ad, &token, SNCERR_GSSAPI, z);
      }
      z.g = token.length;
      exported = true;
    }
    if (hdl->gss_ctx == nullptr && hdl->gss_cred == nullptr) {
      *fix_proc = 0;
    } else if (ct_level >= 1) {
      // The library kept what it should have handed over: the session
      // cannot leave this process whole.
      SncPDevTrace(DPTRC_ERR, "Huh? %.32s() fails -- persistent GSS-API object(s): %.32s %.32s",
                   kExport, hdl->gss_ctx ? "context" : "", hdl->gss_cred ? "creds" : "");
    }
  }
  z.total = kHeader + z.g + z.m + z.p;
  if (*fix_proc != 0) {
    // A context or credentials bound to this process cannot go with the
    // export, and freeing the session would leave them live with no one
    // to release them: the export is refused and the session stays, whole
    // (an exported context comes back). A library that kept a context it
    // said it exported has done what it should not.
    return KeepSession(
        hdl, ad, &token,
        exported && hdl->gss_ctx != nullptr ? SNCERR_STRANGE_GSSAPI : SNCERR_SESSION_ACTIVE,
        fix_proc, z);
  }
  int rc = SncPAllocBuffer(&snc_export_buf, z.total, false);
  if (rc == SNCERR_OK && buf != nullptr && z.total > buf_max) {
    if (ct_level >= 1)
      SncPDevTrace(DPTRC_ERR, "%.32s(): Buffer too small: need=%lu, supplied=%lu\n", kExport,
                   static_cast<unsigned long>(z.total), static_cast<unsigned long>(buf_max));
    rc = SNCERR_BUFFER_TOO_SMALL;
  }
  if (rc != SNCERR_OK) return KeepSession(hdl, ad, &token, rc, fix_proc, z);
  if (ct_level >= 1 && hdl->state >= SNC_STATE_INITIATING && hdl->state <= SNC_STATE_ESTABLISHED &&
      *fix_proc == 0 && z.g == 0)
    SncPDevTrace(DPTRC_ERR, "%.32s(): Huh? Exported gssapi sec_context has 0 bytes?\n", kExport);
  unsigned char *e = snc_export_buf.data;
  PutU32(e, static_cast<uint32_t>(kHeader));
  PutU32(e + 4, static_cast<uint32_t>(z.g));
  memcpy(e + kPrefix, hdl, sizeof(SNC_HDL_DESC));
  if (z.g) memcpy(e + kHeader, token.value, z.g);
  if (z.m) memcpy(e + kHeader + z.g, hdl->me.xp_name, z.m);
  if (z.p) memcpy(e + kHeader + z.g + z.m, hdl->peer.xp_name, z.p);
  snc_export_buf.used = z.total;
  SncPReleaseBuffer(ad, kExport, __LINE__, &token, hdl);
  if (buf != nullptr) {
    memcpy(buf, e, z.total);
    memset(static_cast<unsigned char *>(buf) + z.total, 0, buf_max - z.total);
    *buf_len = z.total;
  } else {
    *out = e;
    *out_len = z.total;
  }
  TraceSizes(hdl, kExport, SNCERR_OK, "result", z);
  SncPFreeName(&hdl->me);
  SncPFreeName(&hdl->peer);
  SncPUnlinkSession(hdl);
  hdl->eyecatcher = 0;
  SncPXFree(phdl);
  return SNCERR_OK;
}

// The plain fields of an exported record, range-checked; every pointer,
// handle and buffer of the new record starts empty.
bool TakeFields(const SNC_HDL_DESC &src, SNC_HDL_DESC *dst) {
  auto qop_ok = [](int q) { return q >= SNC_QOP_NONE && q <= SNC_QOP_PRIVACY; };
  if (src.eyecatcher != SNC_EYECATCHER || src.state < SNC_STATE_NONE ||
      src.state > SNC_STATE_ERROR || src.role < SNC_NO_ROLE || src.role > SNC_HIDDEN_INITIATE ||
      !qop_ok(src.qop_use) || !qop_ok(src.qop_min) || !qop_ok(src.qop_max) ||
      !qop_ok(src.qop_maxavail) || !qop_ok(src.qop_last_in) || src.transport != SNC_TRANSPORT_APP ||
      src.auth_type < 0 || src.auth_type > 1)
    return false;
  *dst = SNC_HDL_DESC{};
  dst->eyecatcher = SNC_EYECATCHER;
  dst->load_gen = snc_load_gen.load();
  dst->idx = src.idx;
  dst->transport = src.transport;
  dst->state = src.state;
  dst->role = src.role;
  dst->auth_type = src.auth_type;
  dst->mech_id = src.mech_id;
  dst->frame_flags = src.frame_flags & SNC_FRF_REFRESH;
  dst->conf_avail = src.conf_avail ? 1 : 0;
  dst->integ_avail = src.integ_avail ? 1 : 0;
  dst->qop_use = src.qop_use;
  dst->qop_min = src.qop_min;
  dst->qop_max = src.qop_max;
  dst->qop_maxavail = src.qop_maxavail;
  dst->qop_last_in = src.qop_last_in;
  dst->peer_qop_min = qop_ok(src.peer_qop_min) ? src.peer_qop_min : 0;
  dst->peer_qop_max = qop_ok(src.peer_qop_max) ? src.peer_qop_max : 0;
  dst->peer_qop_use = qop_ok(src.peer_qop_use) ? src.peer_qop_use : 0;
  dst->frames_in = src.frames_in;
  dst->frames_out = src.frames_out;
  dst->refresh_at = src.refresh_at;
  dst->peer_mech_id = src.peer_mech_id;
  memcpy(dst->peer_adapter, src.peer_adapter, sizeof dst->peer_adapter - 1);
  dst->peer_version = src.peer_version;
  dst->ctx_movable = src.ctx_movable ? 1 : 0;
  dst->init_req = src.init_req ? 1 : 0;
  dst->refresh_req = src.refresh_req ? 1 : 0;
  dst->me_set = src.me_set ? 1 : 0;
  dst->bound = src.bound ? 1 : 0;
  return true;
}

// A name record of the export: the printable part copied and terminated,
// the exported part from the bytes behind the token.
bool TakeName(const SNC_NAME_ID &src, const unsigned char *xp, size_t n, SNC_NAME_ID *dst) {
  *dst = SNC_NAME_ID{};
  memcpy(dst->printable, src.printable, sizeof dst->printable - 1);
  dst->nt = src.nt <= SNC_NT_PRIVATE4 ? src.nt : 0;
  dst->pr_offset = src.pr_offset < SNC_PRNAME_MAX ? src.pr_offset : 0;
  dst->idx = src.idx;
  dst->with_mech = src.with_mech ? 1 : 0;
  dst->tessik_mech = src.tessik_mech ? 1 : 0;
  if (n == 0) return true;
  dst->xp_name = static_cast<unsigned char *>(SncPXAlloc(n + 1, false));
  if (dst->xp_name == nullptr) return false;
  memcpy(dst->xp_name, xp, n);
  dst->xp_name[n] = 0;
  dst->xp_len = static_cast<uint16_t>(n);
  dst->xp_offset = 2;
  dst->xp_type = SNC_XP_EXPORTED;
  return true;
}

}  // namespace

int SncExportContext(SNC_HDL *hdl, const void **ctx, int *ctx_len, unsigned char *fix_proc) {
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(&snc_hdl=%p, &&ctx=%p, &ctx_len=%p, &fix_proc=%p)\n",
                 kExport, static_cast<void *>(hdl), static_cast<void *>(ctx),
                 static_cast<void *>(ctx_len), static_cast<void *>(fix_proc));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  // The handle is checked before the places of the answer: a session whose
  // call is refused for those still reports itself bound to this process.
  int rc = SNCERR_OK;
  if (fix_proc == nullptr || hdl == nullptr) {
    rc = SNCERR_FUNC_ARGS;
  } else if (!SncPValidHdl(*hdl)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else {
    *fix_proc = 1;
    if (ctx == nullptr || ctx_len == nullptr) {
      rc = SNCERR_FUNC_ARGS;
    } else {
      *ctx = nullptr;
      *ctx_len = 0;
      StartExport(*hdl);
      const unsigned char *out = nullptr;
      size_t len = 0;
      rc = Export(hdl, &out, &len, fix_proc, nullptr, 0, nullptr);
      if (rc == SNCERR_OK) {
        *ctx = out;
        *ctx_len = static_cast<int>(len);
      }
      return rc;
    }
  }
  SncPApiTrace(nullptr, kExport, rc, 0);
  return rc;
}

int SncExportContext_r(SNC_HDL *hdl, void *buf, size_t buf_max, size_t *buf_len,
                       unsigned char *fix_proc) {
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL,
                 "->> %.32s(&snc_hdl=%p, &buf=%p, buf_max=%lu &buf_len=%p, &fix_proc=%p)\n",
                 kExport, static_cast<void *>(hdl), buf, static_cast<unsigned long>(buf_max),
                 static_cast<void *>(buf_len), static_cast<void *>(fix_proc));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  int rc = SNCERR_OK;
  if (fix_proc == nullptr || hdl == nullptr) {
    rc = SNCERR_FUNC_ARGS;
  } else if (!SncPValidHdl(*hdl)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else {
    *fix_proc = 1;
    if (buf == nullptr || buf_max < kMinBuffer || buf_len == nullptr) {
      rc = SNCERR_FUNC_ARGS;
    } else {
      static_cast<unsigned char *>(buf)[0] = 0;
      *buf_len = 0;
      StartExport(*hdl);
      return Export(hdl, nullptr, nullptr, fix_proc, buf, buf_max, buf_len);
    }
  }
  SncPApiTrace(nullptr, kExport, rc, 0);
  return rc;
}

int SncImportContext(const void *ctx, int ctx_len, SNC_HDL *hdl) {
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(&ctx=%p, ctx_len=%u, &snc_hdl=%p)\n", kImport, ctx,
                 static_cast<unsigned>(ctx_len), static_cast<void *>(hdl));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (hdl) *hdl = nullptr;
  const auto *bytes = static_cast<const unsigned char *>(ctx);
  const size_t n = ctx_len > 0 ? static_cast<size_t>(ctx_len) : 0;
  int rc = SNCERR_OK;
  size_t g = 0, m = 0, p = 0;
  SNC_HDL s = nullptr;
  if (hdl == nullptr || ctx == nullptr || n == 0) {
    rc = SNCERR_FUNC_ARGS;
  } else if (n < kHeader) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): context_len=%u < sizeof(SNC_HDL)=%u !", kImport,
                    static_cast<unsigned>(n), static_cast<unsigned>(kHeader));
    rc = SNCERR_FUNC_ARGS;
  } else {
    SNC_HDL_DESC image;
    memcpy(&image, bytes + kPrefix, sizeof image);
    const size_t h = GetU32(bytes);
    g = GetU32(bytes + 4);
    m = image.me.xp_len;
    p = image.peer.xp_len;
    // Each length is bounded before any sum, so nothing overflows.
    if (image.eyecatcher != SNC_EYECATCHER) {
      SncPDevTraceErr(
          __FILE__, __LINE__,
          "%.32s(): invalid magic number? Is this really an\n    exported context? (context=%p,len=%u)",
          kImport, ctx, static_cast<unsigned>(n));
      rc = SNCERR_INTERNAL;
    } else if (h != kHeader) {
      SncPDevTraceErr(
          __FILE__, __LINE__,
          "%.32s(): Cannot import context --\nsizeof(SNC_HDL_DESC)=%u, but context says %u",
          kImport, static_cast<unsigned>(kHeader), static_cast<unsigned>(h));
      rc = SNCERR_INTERNAL;
    } else if (g > n || m > n || p > n || kHeader + g + m + p != n) {
      SncPDevTraceErr(
          __FILE__, __LINE__,
          "%.32s(): Bit rot?!  context should be %u bytes\n\t(snc=%u, gss=%u + me=%u + peer=%u), but it is %u",
          kImport, static_cast<unsigned>(kHeader + g + m + p), static_cast<unsigned>(kHeader),
          static_cast<unsigned>(g), static_cast<unsigned>(m), static_cast<unsigned>(p),
          static_cast<unsigned>(n));
      rc = SNCERR_INTERNAL;
    } else if ((s = static_cast<SNC_HDL>(SncPXAlloc(sizeof(SNC_HDL_DESC), true))) == nullptr) {
      rc = SNCERR_NO_RESOURCE;
    } else if (!TakeFields(image, s)) {
      rc = SNCERR_INTERNAL;
    } else if (!TakeName(image.me, bytes + kHeader + g, m, &s->me) ||
               !TakeName(image.peer, bytes + kHeader + g + m, p, &s->peer)) {
      rc = SNCERR_NO_RESOURCE;
    } else if (g == 0) {
      // Without a token an index of no loaded adapter would still reach
      // the adapter table in the session's later calls: refused as well,
      // silently, as any other field out of range.
      if (s->idx >= static_cast<uint32_t>(snc_ads_count) && s->idx != SNC_IDX_UNDECIDED)
        rc = SNCERR_INTERNAL;
    } else {
      if (s->idx >= static_cast<uint32_t>(snc_ads_count)) {
        SncPDevTraceErr(__FILE__, __LINE__,
                        "%s(): Invalid idx(%d) in exported context -- can not import!\n", kImport,
                        static_cast<int>(s->idx));
        rc = SNCERR_INTERNAL;
      } else {
        SNC_ADAPTER *ad = snc_ads[s->idx];
        gss_buffer_desc token{g, const_cast<unsigned char *>(bytes + kHeader)};
        OM_uint32 minor = 0;
        OM_uint32 maj = SncPFn<GSS_IMPORT_SEC_CONTEXT_FN>(ad, SNC_FN_IMPORT_SEC_CONTEXT)(
            &minor, &token, &s->gss_ctx);
        if (GSS_ERROR(maj)) {
          // The export goes with the record: its dump shows what was refused.
          SncPErrFunc(s, ad, SNCERR_GSSAPI, kImport, "gss_import_sec_context", maj, minor,
                      "Import of security context failed", "context", bytes, n, __FILE__, __LINE__,
                      SNC_ERR_TRACE | SNC_ERR_ERRINFO);
          s->gss_ctx = nullptr;
          rc = SNCERR_GSSAPI;
        }
      }
    }
  }
  if (rc != SNCERR_OK && s != nullptr) {
    SncPFreeName(&s->me);
    SncPFreeName(&s->peer);
    SncPXFree(&s->last_error);
    SncPXFree(&s);
  }
  if (rc == SNCERR_OK) {
    *hdl = s;
    SncPLinkSession(s);
  }
  if (rc != SNCERR_OK || ct_level >= 2) {
    char text[120];
    SizesText(text, ExportSizes{n, g, m, p});
    SncPApiTrace(FirstDefault(), kImport, rc,
                 SncArgs(SNC_ARG_TEXT | SNC_ARG_IN, SNC_ARG_ADDR | SNC_ARG_OUT), "input context",
                 static_cast<const void *>(text), 0L, "snc_hdl",
                 static_cast<const void *>(rc == SNCERR_OK ? s : nullptr), 0L);
  }
  return rc;
}

int SncQueryFixProcess(SNC_HDL hdl, unsigned char *fix_process) {
  static const char *const kFn = "SncQueryFixProcess";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, &fix_process=%p)\n", kFn,
                 static_cast<void *>(hdl), static_cast<void *>(fix_process));
  if (fix_process) *fix_process = 0;
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  int rc = SNCERR_OK;
  if (!SncPValidHdl(hdl)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else if (fix_process == nullptr) {
    rc = SNCERR_FUNC_ARGS;
  } else {
    hdl->err_count = 0;
    *fix_process =
        (hdl->state != SNC_STATE_DEAD && hdl->state != SNC_STATE_ERROR && !hdl->ctx_movable) ? 1
                                                                                             : 0;
  }
  if (rc != SNCERR_OK || ct_level >= 2)
    SncPApiTrace(SncPValidHdl(hdl) ? hdl : nullptr, kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT),
                 "fix", static_cast<const void *>((fix_process && *fix_process) ? "TRUE" : "FALSE"),
                 0L);
  return rc;
}
