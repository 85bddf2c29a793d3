// The OIDs SNC knows: the mechanisms of its internal adapters, their name
// types, and the standard name types of RFC 2744. Contents octets of the
// DER encoding.
#include "krn/snc/sncint.h"

namespace {

unsigned char krb5_pre[] = {0x2b, 0x05, 0x01, 0x05, 0x02};  // 1.3.5.1.5.2
unsigned char krb5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                        0x12, 0x01, 0x02, 0x02};  // 1.2.840.113554.1.2.2
unsigned char krb5_nt[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x01};  // ...2.2.1
unsigned char sso[] = {0x2b, 0x24, 0x03, 0x01, 0x25, 0x01};          // 1.3.36.3.1.37.1
unsigned char sso_nt[] = {0x2b, 0x24, 0x03, 0x01, 0x26, 0x01};       // 1.3.36.3.1.38.1
unsigned char pkix1[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x01, 0x01};  // 1.3.6.1.5.5.1.1
unsigned char pkix2[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x01, 0x02};  // 1.3.6.1.5.5.1.2
unsigned char nt_user[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x01};
unsigned char nt_service_old[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
unsigned char nt_machine_uid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x02};
unsigned char nt_string_uid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x03};
unsigned char nt_service[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x02};  // 1.3.6.1.5.6.2
unsigned char nt_anonymous[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x03};
unsigned char nt_export[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x04};
// The NTLM adapter's mechanism and name type sit under the private-
// enterprise number that IANA keeps for documentation (32473), so they
// can never collide with a mechanism someone registered:
// 1.3.6.1.4.1.32473.1.2 and its name type 1.3.6.1.4.1.32473.1.2.1.
unsigned char ntlm[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x81, 0xfd, 0x59, 0x01, 0x02};
unsigned char ntlm_nt[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x81, 0xfd, 0x59, 0x01, 0x02, 0x01};

template <size_t N>
constexpr gss_OID_desc Oid(unsigned char (&bytes)[N]) {
  return gss_OID_desc{static_cast<OM_uint32>(N), bytes};
}

gss_OID_desc snc_krb5_oids[] = {Oid(krb5_pre), Oid(krb5), Oid(krb5_nt), {0, nullptr}};
gss_OID_desc snc_tessik_oids[] = {Oid(sso),     Oid(pkix1),  Oid(pkix2),
                                  Oid(nt_user), Oid(sso_nt), {0, nullptr}};

}  // namespace

gss_OID_desc snc_zorntlm_oids[3] = {Oid(ntlm), Oid(ntlm_nt), {0, nullptr}};
gss_OID_desc pluvak_nt_krb5_principal_name = Oid(krb5_nt);
gss_OID_desc pluvak_nt_tessik_name = Oid(sso_nt);
gss_OID_desc pluvak_nt_zorntlm_name = Oid(ntlm_nt);
gss_OID_desc snc_gss_oids[7] = {Oid(nt_user),       Oid(nt_service_old), Oid(nt_machine_uid),
                                Oid(nt_string_uid), Oid(nt_service),     Oid(nt_anonymous),
                                Oid(nt_export)};

// In table order: the first row whose first OID a library offers describes
// it, so the pre-RFC 1964 Kerberos OID wins over the RFC 1964 one.
const SNC_INTERNAL_STUB snc_internal_stubs[4] = {
    {&snc_krb5_oids[0], "Kerberos5 GSS-API v2 (pre-RFC1964)", snc_krb5_init_adapter},
    {&snc_krb5_oids[1], "Kerberos5 GSS-API v2 (RFC1964)", snc_krb5_init_adapter},
    {&snc_tessik_oids[0], "ZOR Single Sign-On GSS-API v2", snc_tessik_init_adapter},
    {&snc_zorntlm_oids[0], "ZOR's GSS-API v2 over NTLM(SSPI)", snc_zorntlm_init_adapter},
};
