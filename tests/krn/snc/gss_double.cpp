// A GSS-API library that SNC's loader binds in place of a real one. Each
// double is this file built with a few switches, so that it reaches a path
// the system's Kerberos library cannot: a missing function, only the
// version-1 protection names, another mechanism, an adapter library of
// SNC's own kind, the single-sign-on crypto libraries' extras.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sec/snc/sncadpt.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifdef DOUBLE_ADAPTER
#define GSSNAME(n) zorgss_##n
#else
#define GSSNAME(n) gss_##n
#endif
// A function whose arguments the binding tests never pass.
#define UNUSED_FN(n) \
  EXPORT OM_uint32 GSSNAME(n)(void) { return GSS_S_FAILURE; }

namespace {
#ifndef DOUBLE_MECH
#define DOUBLE_MECH 0
#endif
[[maybe_unused]] unsigned char krb5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
[[maybe_unused]] unsigned char krb5_pre[] = {0x2b, 0x05, 0x01, 0x05, 0x02};
[[maybe_unused]] unsigned char other[] = {0x2a, 0x03, 0x04, 0x05};  // 1.2.3.4.5
[[maybe_unused]] unsigned char sso[] = {0x2b, 0x24, 0x03, 0x01, 0x25, 0x01};
[[maybe_unused]] unsigned char ntlm[] = {0x2b, 0x06, 0x01, 0x04, 0x01,
                                         0x81, 0xfd, 0x59, 0x01, 0x02};
#if DOUBLE_MECH == 0
gss_OID_desc mechs[] = {{sizeof krb5, krb5}};
#elif DOUBLE_MECH == 1
// The RFC 1964 OID first: table order, not set order, must decide.
gss_OID_desc mechs[] = {{sizeof krb5, krb5}, {sizeof krb5_pre, krb5_pre}};
#elif DOUBLE_MECH == 2
gss_OID_desc mechs[] = {{sizeof other, other}};
#elif DOUBLE_MECH == 3
gss_OID_desc mechs[] = {{sizeof other, other}, {sizeof sso, sso}};
#elif DOUBLE_MECH == 4
gss_OID_desc mechs[] = {{sizeof ntlm, ntlm}};
#endif
[[maybe_unused]] gss_OID_set_desc mech_set = {sizeof mechs / sizeof mechs[0], mechs};
}  // namespace

EXPORT OM_uint32 GSSNAME(indicate_mechs)(OM_uint32 *minor, gss_OID_set *set) {
  *minor = 0;
#ifdef DOUBLE_MECHS_FAIL
  *set = nullptr;
  *minor = 0x2a;
  return GSS_S_FAILURE;
#else
  *set = &mech_set;
  return GSS_S_COMPLETE;
#endif
}

EXPORT OM_uint32 GSSNAME(release_oid_set)(OM_uint32 *minor, gss_OID_set *set) {
  *minor = 0;
  *set = nullptr;
  return GSS_S_COMPLETE;
}

EXPORT OM_uint32 GSSNAME(display_status)(OM_uint32 *minor, OM_uint32 status, int type, gss_OID,
                                         OM_uint32 *ctx, gss_buffer_t out) {
  char text[64];
  snprintf(text, sizeof text, "double %s status 0x%x", type == GSS_C_GSS_CODE ? "major" : "minor",
           status);
  out->length = strlen(text);
  out->value = strdup(text);
  *ctx = 0;
  *minor = 0;
  return GSS_S_COMPLETE;
}

EXPORT OM_uint32 GSSNAME(release_buffer)(OM_uint32 *minor, gss_buffer_t buf) {
  free(buf->value);
  buf->value = nullptr;
  buf->length = 0;
  *minor = 0;
  return GSS_S_COMPLETE;
}

#ifndef DOUBLE_NO_ACQUIRE
UNUSED_FN(acquire_cred)
#endif
UNUSED_FN(release_cred)
UNUSED_FN(init_sec_context)
UNUSED_FN(accept_sec_context)
UNUSED_FN(delete_sec_context)
UNUSED_FN(context_time)
#ifdef DOUBLE_V1
UNUSED_FN(wrap)
UNUSED_FN(unwrap)
UNUSED_FN(seal)
UNUSED_FN(unseal)
UNUSED_FN(sign)
UNUSED_FN(verify)
#else
UNUSED_FN(get_mic)
UNUSED_FN(verify_mic)
UNUSED_FN(wrap)
UNUSED_FN(unwrap)
#endif
UNUSED_FN(compare_name)
UNUSED_FN(display_name)
// Called when a further library's identity is imported: a call through the
// binding's pointer must meet a function of the same type.
EXPORT OM_uint32 GSSNAME(import_name)(OM_uint32 *minor, gss_buffer_t, gss_OID, gss_name_t *out) {
  if (minor) *minor = 0;
  if (out) *out = nullptr;
  return GSS_S_FAILURE;
}
UNUSED_FN(release_name)
UNUSED_FN(inquire_cred)
UNUSED_FN(inquire_context)
#ifndef DOUBLE_NO_EXPORT
UNUSED_FN(export_sec_context)
#endif
UNUSED_FN(import_sec_context)
UNUSED_FN(canonicalize_name)
UNUSED_FN(export_name)

#ifdef DOUBLE_ADAPTER
// DOUBLE_ADAPTER: 1 describes itself, 2 declines, 3 fails, 4 an 8-character prefix.
EXPORT int zorsnc_init_adapter(SNC_ADAPTER_PUB *r, size_t size, int slot) {
  if (DOUBLE_ADAPTER == 3) return 1;
  r->if_major = 1;
  r->ident = "Test double adapter";
  r->mech_id = DOUBLE_ADAPTER == 2 ? 0 : 77;
  r->integ_avail = 1;
  r->wrap_overhead = 300;
  r->prefix = DOUBLE_ADAPTER == 4 ? "abcdefgh" : "dbl";
  r->product_version = "double 1.0";
  return 0;
}
#endif

#ifdef DOUBLE_CRVER_MAJOR
namespace {
struct CrVersion {
  uint32_t major, minor;
  unsigned char pad[32];
  uint32_t length;
  unsigned char pad2[12];
  const char *text;
};
static_assert(offsetof(CrVersion, length) == 40 && offsetof(CrVersion, text) == 56);
CrVersion version = {DOUBLE_CRVER_MAJOR, DOUBLE_CRVER_MINOR, {}, 64, {}, "CryptoDouble 8.5.1"};
}  // namespace
EXPORT int zorcr_get_version(const void **out) {
  *out = &version;
  return 0;
}
#endif
#ifdef DOUBLE_TESSIKDIR
EXPORT int zorcr_get_tessikdir(const char **source, const char **dir) {
  *source = "environment";
  *dir = "/tmp/double-sec";
  return 0;
}
#endif
#ifdef DOUBLE_BRELMONT
EXPORT int tessik_module_init(void) { return 0; }
#endif
