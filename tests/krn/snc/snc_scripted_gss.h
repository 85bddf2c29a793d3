// A scripted GSS-API adapter for the SNC fuzz targets: no library, each
// call answers from the first byte of the token it is given, so that
// handshakes, refreshes, data checks and their failures are all reachable.
// SncScriptedSetup() installs it as adapter 0.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/snc/sncint.h"

namespace {

// A null or empty buffer reads as 0, which has no script bit set, so a call without a token takes
// the plain success path.
unsigned char First(const gss_buffer_desc *b) {
  return (b != nullptr && b->length > 0) ? static_cast<const unsigned char *>(b->value)[0] : 0;
}

// The copy comes from malloc because ReleaseBuffer gives it back with free. At least one byte is
// requested, so an empty text does not depend on what malloc(0) returns.
void Give(gss_buffer_t out, const char *text, size_t n) {
  out->value = malloc(n ? n : 1);
  memcpy(out->value, text, n);
  out->length = n;
}

// A name handle is a heap string in disguise. Whoever receives one owns it and ends it through
// ReleaseName, which deletes it as the same type.
gss_name_t NewName(const std::string &s) {
  return reinterpret_cast<gss_name_t>(new std::string(s));
}
std::string *AsName(gss_name_t n) { return reinterpret_cast<std::string *>(n); }

unsigned char nt_bytes[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x01};
gss_OID_desc nt_oid = {sizeof nt_bytes, nt_bytes};
// ExportName copies 9 bytes of this array and writes lengths that depend on that number, so a
// change of size must be made there too.
unsigned char mech_bytes[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
gss_OID_desc mech_oid = {sizeof mech_bytes, mech_bytes};
// Seconds of lifetime that ContextTime reports for whichever context is asked about; tests lower
// it to bring a refresh on.
int g_ctx_marker;
// Size of the context token the scripted export gives (9 when 0).
size_t g_export_size;
// How the scripted export goes wrong: 0 not, 1 it fails, 2 it hands out an
// empty token, 3 it keeps the context it exported.
int g_export_fault;

// Credentials acquired and not yet released.
int g_live_creds;

OM_uint32 AcquireCred(OM_uint32 *minor, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t,
                      gss_cred_id_t *cred, gss_OID_set *, OM_uint32 *time_rec) {
  *minor = 0;
  // ReleaseCred counts down again, so a test that compares the counter before and after a session
  // sees a credential left behind.
  ++g_live_creds;
  *cred = reinterpret_cast<gss_cred_id_t>(new int(1));
  if (time_rec) *time_rec = 3600;
  return GSS_S_COMPLETE;
}
OM_uint32 ReleaseCred(OM_uint32 *minor, gss_cred_id_t *cred) {
  *minor = 0;
  --g_live_creds;
  delete reinterpret_cast<int *>(*cred);
  *cred = nullptr;
  return GSS_S_COMPLETE;
}
// Token byte: bit 0 continue, bit 1 fail, bit 2 no output token, bit 3
// without confidentiality, bit 4 without mutual authentication, bit 7 the
// supplementary status of a replayed token beside the answer.
OM_uint32 ScriptedStep(gss_ctx_id_t *ctx, gss_buffer_t input, gss_buffer_t out,
                       OM_uint32 *ret_flags, OM_uint32 *life) {
  const unsigned char b = First(input);
  // The fail bit is tested before anything is written, so a refused token leaves the context,
  // output, flags and lifetime as the caller had them.
  if (b & 2) return GSS_S_DEFECTIVE_TOKEN;
  // Only the first step creates the context; later continue steps find the handle set and keep it.
  if (*ctx == nullptr) *ctx = reinterpret_cast<gss_ctx_id_t>(new int(2));
  if (!(b & 4)) Give(out, "\x01tok", 4);
  if (ret_flags)
    *ret_flags = GSS_C_INTEG_FLAG | GSS_C_SEQUENCE_FLAG | ((b & 8) ? 0 : GSS_C_CONF_FLAG) |
                 ((b & 16) ? 0 : GSS_C_MUTUAL_FLAG);
  // This lifetime is fixed and does not follow g_ctx_marker, which only ContextTime reads.
  if (life) *life = 400;
  // The supplementary bit is added to either answer: 0x80 gives GSS_S_DUPLICATE_TOKEN alone and
  // 0x81 gives it together with GSS_S_CONTINUE_NEEDED. Neither equals GSS_S_COMPLETE.
  return ((b & 1) ? GSS_S_CONTINUE_NEEDED : GSS_S_COMPLETE) |
         ((b & 0x80) ? GSS_S_DUPLICATE_TOKEN : 0);
}
OM_uint32 InitSec(OM_uint32 *minor, gss_cred_id_t, gss_ctx_id_t *ctx, gss_name_t, gss_OID,
                  OM_uint32, OM_uint32, gss_channel_bindings_t, gss_buffer_t input, gss_OID *,
                  gss_buffer_t out, OM_uint32 *flags, OM_uint32 *life) {
  *minor = 0;
  // An initiator's opening call has no input token, so it reads as 0: the context completes in one
  // step and still yields an output token.
  return ScriptedStep(ctx, input, out, flags, life);
}
OM_uint32 AcceptSec(OM_uint32 *minor, gss_ctx_id_t *ctx, gss_cred_id_t, gss_buffer_t input,
                    gss_channel_bindings_t, gss_name_t *source, gss_OID *, gss_buffer_t out,
                    OM_uint32 *flags, OM_uint32 *life, gss_cred_id_t *) {
  *minor = 0;
  const OM_uint32 maj = ScriptedStep(ctx, input, out, flags, life);
  // Two more token bits matter here: bit 5 withholds the source name and bit 6 changes it. So 0x00
  // yields "alice", 0x40 "mallory" and 0x20 no name. The exact comparison also keeps a name from a
  // continuing or replayed step.
  if (maj == GSS_S_COMPLETE && source && *source == nullptr && !(First(input) & 32))
    *source = NewName(First(input) & 64 ? "mallory" : "alice");
  return maj;
}
OM_uint32 DeleteSec(OM_uint32 *minor, gss_ctx_id_t *ctx, gss_buffer_t) {
  *minor = 0;
  // Deleting null does nothing, so a context that was never built, or was already deleted, can be
  // passed.
  delete reinterpret_cast<int *>(*ctx);
  *ctx = nullptr;
  return GSS_S_COMPLETE;
}
OM_uint32 ContextTime(OM_uint32 *minor, gss_ctx_id_t, OM_uint32 *t) {
  *minor = 0;
  *t = static_cast<OM_uint32>(g_ctx_marker);
  return GSS_S_COMPLETE;
}
OM_uint32 GetMic(OM_uint32 *minor, gss_ctx_id_t, gss_qop_t, gss_buffer_t, gss_buffer_t tok) {
  *minor = 0;
  // The first byte is 'm' (0x6d) with bit 0 set, so VerifyMic answers GSS_S_BAD_SIG to a token
  // made here. A test that wants a good signature supplies its own token, such as a zero byte.
  Give(tok, "mic", 3);
  return GSS_S_COMPLETE;
}
OM_uint32 VerifyMic(OM_uint32 *minor, gss_ctx_id_t, gss_buffer_t, gss_buffer_t tok, gss_qop_t *) {
  *minor = 0;
  return (First(tok) & 1) ? GSS_S_BAD_SIG : GSS_S_COMPLETE;
}
OM_uint32 Wrap(OM_uint32 *minor, gss_ctx_id_t, int, gss_qop_t, gss_buffer_t in, int *conf,
               gss_buffer_t out) {
  *minor = 0;
  // The data goes out unchanged, so the first byte of the user's text becomes the script byte if
  // the result is given to Unwrap.
  Give(out, static_cast<const char *>(in->value), in->length);
  *conf = 1;
  return GSS_S_COMPLETE;
}
// Wrapped token byte: bit 0 fail, bit 1 expired, bit 2 no confidentiality,
// bit 3 grows.
OM_uint32 Unwrap(OM_uint32 *minor, gss_ctx_id_t, gss_buffer_t in, gss_buffer_t out, int *conf,
                 gss_qop_t *) {
  *minor = 0;
  const unsigned char b = First(in);
  // Expiry is tested before failure, so a byte of 3 reports an expired context. Both returns leave
  // the output untouched.
  if (b & 2) return GSS_S_CONTEXT_EXPIRED;
  if (b & 1) return GSS_S_BAD_SIG;
  std::string data(static_cast<const char *>(in->value), in->length);
  // Five bytes are added, so the 7 bytes of "\x08secret" come back as 12, more than were wrapped.
  // The script byte itself stays part of the data.
  if (b & 8) data += "grown";
  Give(out, data.data(), data.size());
  *conf = (b & 4) ? 0 : 1;
  return GSS_S_COMPLETE;
}
OM_uint32 DisplayStatus(OM_uint32 *minor, OM_uint32, int, gss_OID, OM_uint32 *ctx,
                        gss_buffer_t out) {
  *minor = 0;
  *ctx = 0;
  // The zero message context set above tells a caller that loops over status texts that this one
  // is the last.
  Give(out, "scripted", 8);
  return GSS_S_COMPLETE;
}
// An exported name (the layout ExportName gives) comes back as the name in it.
OM_uint32 ImportName(OM_uint32 *minor, gss_buffer_t in, gss_OID, gss_name_t *out) {
  *minor = 0;
  std::string s(static_cast<const char *>(in->value), in->length);
  // Ten bytes are enough to read the length field at offsets 2 and 3; anything shorter or without
  // the two leading bytes is taken as plain text.
  if (s.size() >= 10 && s.compare(0, 2, "\x04\x01") == 0) {
    const size_t at =
        4 + ((static_cast<unsigned char>(s[2]) << 8) | static_cast<unsigned char>(s[3]));
    // For an exported "srv" the length field holds 11, so at is 15 and the name starts at 19 of 22
    // bytes. The check keeps substr from throwing when the field points past the end; such input
    // stays whole as the name.
    if (at + 4 <= s.size()) s = s.substr(at + 4);
  }
  *out = NewName(s);
  return GSS_S_COMPLETE;
}
// A name that begins with "~" has no canonical form.
OM_uint32 Canonicalize(OM_uint32 *minor, gss_name_t in, gss_OID, gss_name_t *out) {
  *minor = 0;
  // On refusal the output is not set and the input name stays valid. On success the caller holds
  // two separate names and must release both.
  if (AsName(in)->compare(0, 1, "~") == 0) return GSS_S_BAD_NAME;
  *out = NewName(*AsName(in));
  return GSS_S_COMPLETE;
}
OM_uint32 ExportName(OM_uint32 *minor, gss_name_t n, gss_buffer_t out) {
  *minor = 0;
  // The RFC 2743 layout around the name, so that it can come back in.
  std::string s = std::string("\x04\x01\x00\x0b\x06\x09", 6) +
                  std::string(reinterpret_cast<char *>(mech_bytes), 9);
  const std::string &name = *AsName(n);
  // The name length takes four bytes, high byte first, with the upper two fixed at zero, so it
  // holds up to 65535. "alice" gives 0, 0, 0, 5 and a token of 6 + 9 + 4 + 5 = 24 bytes.
  s += static_cast<char>(0);
  s += static_cast<char>(0);
  s += static_cast<char>(name.size() >> 8);
  s += static_cast<char>(name.size());
  s += name;
  Give(out, s.data(), s.size());
  return GSS_S_COMPLETE;
}
OM_uint32 DisplayName(OM_uint32 *minor, gss_name_t n, gss_buffer_t out, gss_OID *type) {
  *minor = 0;
  const std::string &name = *AsName(n);
  Give(out, name.data(), name.size());
  // The type is a static object, the one SncScriptedSetup registers, and must not be freed by the
  // caller.
  if (type) *type = &nt_oid;
  return GSS_S_COMPLETE;
}
OM_uint32 ReleaseName(OM_uint32 *minor, gss_name_t *n) {
  *minor = 0;
  delete AsName(*n);
  *n = nullptr;
  return GSS_S_COMPLETE;
}
OM_uint32 ReleaseBuffer(OM_uint32 *minor, gss_buffer_t b) {
  *minor = 0;
  free(b->value);
  // Clearing the pointer makes a second release of the same buffer harmless.
  b->value = nullptr;
  b->length = 0;
  return GSS_S_COMPLETE;
}

template <typename F>
SNC_GSS_FUNC Fn(F f) {
  // The cast drops the signature, so the compiler cannot notice a function put in the wrong slot;
  // each must be called through its own type again.
  return reinterpret_cast<SNC_GSS_FUNC>(f);
}

OM_uint32 ExportCtx(OM_uint32 *minor, gss_ctx_id_t *ctx, gss_buffer_t token) {
  *minor = 0;
  // Fault 1 returns before the token or context is touched, so the caller keeps a working context.
  if (g_export_fault == 1) return GSS_S_UNAVAILABLE;
  if (g_export_fault == 2) {
    *token = gss_buffer_desc{0, nullptr};
  } else if (g_export_size == 0) {
    Give(token, "ctx-token", 9);
  } else {
    std::string big(g_export_size, 'k');
    Give(token, big.data(), big.size());
  }
  // Fault 3 has already handed out a token here, yet leaves the context alive. The other
  // successful paths, the empty token included, go on to consume it.
  if (g_export_fault == 3) return GSS_S_COMPLETE;
  delete reinterpret_cast<int *>(*ctx);
  *ctx = nullptr;
  return GSS_S_COMPLETE;
}
OM_uint32 ImportCtx(OM_uint32 *minor, gss_buffer_t token, gss_ctx_id_t *ctx) {
  *minor = 0;
  // Only a leading 0xFF is refused. Otherwise the token's content is ignored and a fresh context
  // made, so both "ctx-token" and the 'k' filler come back in.
  if (First(token) == 0xFF) return GSS_S_DEFECTIVE_TOKEN;
  *ctx = reinterpret_cast<gss_ctx_id_t>(new int(3));
  return GSS_S_COMPLETE;
}

// Static storage keeps the pointer in snc_ads good between tests. The unnamed namespace gives each
// source file that includes this header its own adapter and counters.
SNC_ADAPTER g_ad;

void SncScriptedSetup() {
  // Every slot gets the dummy first, so calls without a scripted version do not hold null. This
  // must precede the assignments below, which it would otherwise overwrite.
  for (SNC_GSS_FUNC &f : g_ad.fn) f = reinterpret_cast<SNC_GSS_FUNC>(&SncIDummy_no_func);
  g_ad.fn[SNC_FN_ACQUIRE_CRED] = Fn(&AcquireCred);
  g_ad.fn[SNC_FN_RELEASE_CRED] = Fn(&ReleaseCred);
  g_ad.fn[SNC_FN_INIT_SEC_CONTEXT] = Fn(&InitSec);
  g_ad.fn[SNC_FN_ACCEPT_SEC_CONTEXT] = Fn(&AcceptSec);
  g_ad.fn[SNC_FN_DELETE_SEC_CONTEXT] = Fn(&DeleteSec);
  g_ad.fn[SNC_FN_CONTEXT_TIME] = Fn(&ContextTime);
  g_ad.fn[SNC_FN_GET_MIC] = Fn(&GetMic);
  g_ad.fn[SNC_FN_VERIFY_MIC] = Fn(&VerifyMic);
  g_ad.fn[SNC_FN_WRAP] = Fn(&Wrap);
  g_ad.fn[SNC_FN_UNWRAP] = Fn(&Unwrap);
  g_ad.fn[SNC_FN_DISPLAY_STATUS] = Fn(&DisplayStatus);
  g_ad.fn[SNC_FN_IMPORT_NAME] = Fn(&ImportName);
  g_ad.fn[SNC_FN_CANONICALIZE_NAME] = Fn(&Canonicalize);
  g_ad.fn[SNC_FN_EXPORT_NAME] = Fn(&ExportName);
  g_ad.fn[SNC_FN_DISPLAY_NAME] = Fn(&DisplayName);
  g_ad.fn[SNC_FN_RELEASE_NAME] = Fn(&ReleaseName);
  g_ad.fn[SNC_FN_RELEASE_BUFFER] = Fn(&ReleaseBuffer);
  g_ad.fn[SNC_FN_EXPORT_SEC_CONTEXT] = Fn(&ExportCtx);
  g_ad.fn[SNC_FN_IMPORT_SEC_CONTEXT] = Fn(&ImportCtx);
  // The same id that the tests' Frame() writes by default; a frame with another one, such as 77,
  // is refused as an incompatible mechanism.
  g_ad.pub.mech_id = 2;
  g_ad.pub.integ_avail = g_ad.pub.conf_avail = 1;
  g_ad.pub.mutual_auth = g_ad.pub.replay_detect = 1;
  g_ad.pub.ctx_exportable = 1;
  g_ad.mech_oid = &mech_oid;
  g_ad.qop_max = SNC_QOP_PRIVACY;
  snprintf(g_ad.short_name, sizeof g_ad.short_name, "krb5");
  snprintf(g_ad.ident, sizeof g_ad.ident, "scripted adapter");
  g_ad.std_nametypes[3] = &snc_gss_oids[6];
  g_ad.mech_nametypes[0] = g_ad.mech_nametypes[1] = &nt_oid;
  snc_ads[0] = &g_ad;
  snc_ads_count = 1;
  // The scripted lifetimes lie below this mark, where the refresh point becomes half the lifetime:
  // 400 seconds give 200, and 150 give 75.
  snc_refresh_watermark = 600;
}

}  // namespace
