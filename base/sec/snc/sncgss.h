// The GSS-API version 2 C bindings (RFC 2744) as far as SNC uses them: the
// types, status codes and function signatures of the libraries that SNC
// loads at run time. Written from the published standard so that the portable
// code needs no GSS-API header of the system; the layouts are the standard's
// and must match every GSS-API library SNC binds.
#pragma once

#include <cstddef>
#include <cstdint>

// Supplies the binary interface for calling a GSS-API library through function pointers. Callers
// pass counted buffers, OIDs and opaque handles; each function returns a major status and writes a
// mechanism-specific code through minor. GSS_ERROR separates failure from success, while the
// supplementary bits qualify the result, above all by asking for another token during context
// setup. Names and credentials feed the init and accept calls, whose finished context then serves
// the MIC, wrap and export calls. Storage that the library allocates goes back through its own
// release functions, not through free or delete.
typedef uint32_t OM_uint32;

// elements holds neither the DER tag nor the length byte: Kerberos 5, 1.2.840.113554.1.2.2, is
// stored as 9 bytes. Two descriptors name the same OID when length and bytes agree, even if their
// pointers differ.
struct gss_OID_desc {
  OM_uint32 length;  // bytes of elements
  void *elements;    // the DER contents octets of the OID
};
typedef gss_OID_desc *gss_OID;
typedef const gss_OID_desc *gss_const_OID;

// elements points to one contiguous array of descriptors, not to an array of pointers, so entry i
// is elements[i].
struct gss_OID_set_desc {
  size_t count;
  gss_OID elements;  // count descriptors
};
typedef gss_OID_set_desc *gss_OID_set;

// length alone bounds the data. value need not end in a NUL, so text from the library must be
// printed or copied by length.
struct gss_buffer_desc {
  size_t length;
  void *value;
};
typedef gss_buffer_desc *gss_buffer_t;

// Opaque handles of the library.
typedef struct gss_name_struct *gss_name_t;
// A null handle starts a new context in the init and accept calls; the library replaces it, and
// the same variable must go into every later round.
typedef struct gss_ctx_id_struct *gss_ctx_id_t;
// A null credential handle asks for the default credential.
typedef struct gss_cred_id_struct *gss_cred_id_t;

// Both peers must supply matching bindings where the mechanism checks them; a mismatch is reported
// as GSS_S_BAD_BINDINGS.
struct gss_channel_bindings_struct {
  OM_uint32 initiator_addrtype;
  gss_buffer_desc initiator_address;
  OM_uint32 acceptor_addrtype;
  gss_buffer_desc acceptor_address;
  gss_buffer_desc application_data;
};
typedef gss_channel_bindings_struct *gss_channel_bindings_t;

typedef OM_uint32 gss_qop_t;
typedef int gss_cred_usage_t;

// Status-code kinds of gss_display_status.
constexpr int GSS_C_GSS_CODE = 1;
// Selects the text for a minor status. Such codes have meaning only within one mechanism, so the
// matching mechanism OID belongs in the same call.
constexpr int GSS_C_MECH_CODE = 2;

// Credential usage.
constexpr gss_cred_usage_t GSS_C_BOTH = 0;
constexpr gss_cred_usage_t GSS_C_INITIATE = 1;
constexpr gss_cred_usage_t GSS_C_ACCEPT = 2;

// Stands for an unlimited lifetime where other values count seconds. Test for it before doing
// arithmetic, since adding it to a 32-bit clock value would wrap.
constexpr OM_uint32 GSS_C_INDEFINITE = 0xFFFFFFFFu;

// A major status holds three parts: the calling error (bits 24-31), the
// routine error (bits 16-23) and supplementary information (bits 0-15).
constexpr OM_uint32 GSS_C_CALLING_ERROR_OFFSET = 24;
constexpr OM_uint32 GSS_C_ROUTINE_ERROR_OFFSET = 16;
constexpr OM_uint32 GSS_C_SUPPLEMENTARY_OFFSET = 0;
// Octal 0377 is 0xFF, the width of one error field before it is shifted into place.
constexpr OM_uint32 GSS_C_CALLING_ERROR_MASK = 0377u;
constexpr OM_uint32 GSS_C_ROUTINE_ERROR_MASK = 0377u;
constexpr OM_uint32 GSS_C_SUPPLEMENTARY_MASK = 0177777u;

// The field is masked but not shifted down: 0x02010000 yields 0x02000000, which compares directly
// with GSS_S_CALL_INACCESSIBLE_WRITE.
constexpr OM_uint32 GSS_CALLING_ERROR(OM_uint32 x) {
  return x & (GSS_C_CALLING_ERROR_MASK << GSS_C_CALLING_ERROR_OFFSET);
}
// Removes the other two parts before a comparison: 0x00090002 yields 0x00090000, which is
// GSS_S_DEFECTIVE_TOKEN.
constexpr OM_uint32 GSS_ROUTINE_ERROR(OM_uint32 x) {
  return x & (GSS_C_ROUTINE_ERROR_MASK << GSS_C_ROUTINE_ERROR_OFFSET);
}
constexpr OM_uint32 GSS_SUPPLEMENTARY_INFO(OM_uint32 x) {
  return x & (GSS_C_SUPPLEMENTARY_MASK << GSS_C_SUPPLEMENTARY_OFFSET);
}
// Supplementary bits do not count as failure: GSS_S_CONTINUE_NEEDED (0x00000001) gives false,
// GSS_S_FAILURE (0x000D0000) gives true.
constexpr bool GSS_ERROR(OM_uint32 x) {
  return (x & ((GSS_C_CALLING_ERROR_MASK << GSS_C_CALLING_ERROR_OFFSET) |
               (GSS_C_ROUTINE_ERROR_MASK << GSS_C_ROUTINE_ERROR_OFFSET))) != 0;
}

// Comparing with this value is stricter than !GSS_ERROR, because a successful status with a
// supplementary bit set is not equal to it.
constexpr OM_uint32 GSS_S_COMPLETE = 0;
// Calling errors.
constexpr OM_uint32 GSS_S_CALL_INACCESSIBLE_READ = 1u << GSS_C_CALLING_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_CALL_INACCESSIBLE_WRITE = 2u << GSS_C_CALLING_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_CALL_BAD_STRUCTURE = 3u << GSS_C_CALLING_ERROR_OFFSET;
// Routine errors.
constexpr OM_uint32 GSS_S_BAD_MECH = 1u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_BAD_NAME = 2u << GSS_C_ROUTINE_ERROR_OFFSET;
// Routine errors are numbers, not flags: 3 shares its bits with BAD_MECH (1) and BAD_NAME (2).
// Compare the result of GSS_ROUTINE_ERROR for equality instead of testing bits.
constexpr OM_uint32 GSS_S_BAD_NAMETYPE = 3u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_BAD_BINDINGS = 4u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_BAD_STATUS = 5u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_BAD_SIG = 6u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_NO_CRED = 7u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_NO_CONTEXT = 8u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_DEFECTIVE_TOKEN = 9u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_DEFECTIVE_CREDENTIAL = 10u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_CREDENTIALS_EXPIRED = 11u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_CONTEXT_EXPIRED = 12u << GSS_C_ROUTINE_ERROR_OFFSET;
// The general failure code; the useful detail is in the minor status.
constexpr OM_uint32 GSS_S_FAILURE = 13u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_BAD_QOP = 14u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_UNAUTHORIZED = 15u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_UNAVAILABLE = 16u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_DUPLICATE_ELEMENT = 17u << GSS_C_ROUTINE_ERROR_OFFSET;
constexpr OM_uint32 GSS_S_NAME_NOT_MN = 18u << GSS_C_ROUTINE_ERROR_OFFSET;
// Supplementary information.
constexpr OM_uint32 GSS_S_CONTINUE_NEEDED = 1u << 0;
// From here on the values are independent bits that may occur together, so each is tested with a
// bitwise AND.
constexpr OM_uint32 GSS_S_DUPLICATE_TOKEN = 1u << 1;
constexpr OM_uint32 GSS_S_OLD_TOKEN = 1u << 2;
constexpr OM_uint32 GSS_S_UNSEQ_TOKEN = 1u << 3;
constexpr OM_uint32 GSS_S_GAP_TOKEN = 1u << 4;

// The signatures SNC calls through its function table (RFC 2744, 5.x).
typedef OM_uint32 (*GSS_ACQUIRE_CRED_FN)(OM_uint32 *minor, gss_name_t name, OM_uint32 time_req,
                                         gss_OID_set mechs, gss_cred_usage_t usage,
                                         gss_cred_id_t *cred, gss_OID_set *actual_mechs,
                                         OM_uint32 *time_rec);
// Takes the address of the handle so that the library can reset it to null after freeing the
// credential.
typedef OM_uint32 (*GSS_RELEASE_CRED_FN)(OM_uint32 *minor, gss_cred_id_t *cred);
// One status can have several messages. Start with *message_context at 0, repeat the call until it
// is 0 again, and release each returned string.
typedef OM_uint32 (*GSS_DISPLAY_STATUS_FN)(OM_uint32 *minor, OM_uint32 status, int status_type,
                                           gss_OID mech, OM_uint32 *message_context,
                                           gss_buffer_t status_string);
typedef OM_uint32 (*GSS_INDICATE_MECHS_FN)(OM_uint32 *minor, gss_OID_set *mech_set);
typedef OM_uint32 (*GSS_RELEASE_NAME_FN)(OM_uint32 *minor, gss_name_t *name);
typedef OM_uint32 (*GSS_RELEASE_BUFFER_FN)(OM_uint32 *minor, gss_buffer_t buffer);
typedef OM_uint32 (*GSS_RELEASE_OID_SET_FN)(OM_uint32 *minor, gss_OID_set *set);
typedef OM_uint32 (*GSS_IMPORT_NAME_FN)(OM_uint32 *minor, gss_buffer_t input, gss_OID name_type,
                                        gss_name_t *output);
// Produces a name bound to one mechanism. gss_export_name needs such a name and otherwise reports
// GSS_S_NAME_NOT_MN.
typedef OM_uint32 (*GSS_CANONICALIZE_NAME_FN)(OM_uint32 *minor, gss_name_t input, gss_OID mech,
                                              gss_name_t *output);
typedef OM_uint32 (*GSS_EXPORT_NAME_FN)(OM_uint32 *minor, gss_name_t name, gss_buffer_t exported);
typedef OM_uint32 (*GSS_DISPLAY_NAME_FN)(OM_uint32 *minor, gss_name_t name, gss_buffer_t output,
                                         gss_OID *name_type);
typedef OM_uint32 (*GSS_INQUIRE_CRED_FN)(OM_uint32 *minor, gss_cred_id_t cred, gss_name_t *name,
                                         OM_uint32 *lifetime, gss_cred_usage_t *usage,
                                         gss_OID_set *mechs);
typedef OM_uint32 (*GSS_DELETE_SEC_CONTEXT_FN)(OM_uint32 *minor, gss_ctx_id_t *context,
                                               gss_buffer_t output_token);
// Called in rounds: send any output token to the peer, and while GSS_S_CONTINUE_NEEDED is set,
// pass the peer's reply as input. ret_flags shows which of the requested services were granted.
typedef OM_uint32 (*GSS_INIT_SEC_CONTEXT_FN)(OM_uint32 *minor, gss_cred_id_t cred,
                                             gss_ctx_id_t *context, gss_name_t target, gss_OID mech,
                                             OM_uint32 req_flags, OM_uint32 time_req,
                                             gss_channel_bindings_t bindings, gss_buffer_t input,
                                             gss_OID *actual_mech, gss_buffer_t output,
                                             OM_uint32 *ret_flags, OM_uint32 *time_rec);
// The acceptor's half of the same exchange. It learns the peer's name through source, and an
// output token must be sent even when the status is already complete.
typedef OM_uint32 (*GSS_ACCEPT_SEC_CONTEXT_FN)(OM_uint32 *minor, gss_ctx_id_t *context,
                                               gss_cred_id_t cred, gss_buffer_t input,
                                               gss_channel_bindings_t bindings, gss_name_t *source,
                                               gss_OID *mech, gss_buffer_t output,
                                               OM_uint32 *ret_flags, OM_uint32 *time_rec,
                                               gss_cred_id_t *delegated);
typedef OM_uint32 (*GSS_CONTEXT_TIME_FN)(OM_uint32 *minor, gss_ctx_id_t context,
                                         OM_uint32 *time_rec);
typedef OM_uint32 (*GSS_GET_MIC_FN)(OM_uint32 *minor, gss_ctx_id_t context, gss_qop_t qop,
                                    gss_buffer_t message, gss_buffer_t token);
typedef OM_uint32 (*GSS_VERIFY_MIC_FN)(OM_uint32 *minor, gss_ctx_id_t context, gss_buffer_t message,
                                       gss_buffer_t token, gss_qop_t *qop_state);
// A nonzero conf_req only requests encryption. conf_state reports whether it was applied, so a
// successful status alone does not prove privacy.
typedef OM_uint32 (*GSS_WRAP_FN)(OM_uint32 *minor, gss_ctx_id_t context, int conf_req,
                                 gss_qop_t qop, gss_buffer_t input, int *conf_state,
                                 gss_buffer_t output);
typedef OM_uint32 (*GSS_UNWRAP_FN)(OM_uint32 *minor, gss_ctx_id_t context, gss_buffer_t input,
                                   gss_buffer_t output, int *conf_state, gss_qop_t *qop_state);

// Context flags (RFC 2744).
constexpr OM_uint32 GSS_C_DELEG_FLAG = 1;
constexpr OM_uint32 GSS_C_MUTUAL_FLAG = 2;
constexpr OM_uint32 GSS_C_REPLAY_FLAG = 4;
constexpr OM_uint32 GSS_C_SEQUENCE_FLAG = 8;
constexpr OM_uint32 GSS_C_CONF_FLAG = 16;
constexpr OM_uint32 GSS_C_INTEG_FLAG = 32;
// Takes the context's address because a successful export ends its use in this process and clears
// the handle; the token then carries it to gss_import_sec_context.
typedef OM_uint32 (*GSS_EXPORT_SEC_CONTEXT_FN)(OM_uint32 *minor, gss_ctx_id_t *context,
                                               gss_buffer_t token);
typedef OM_uint32 (*GSS_IMPORT_SEC_CONTEXT_FN)(OM_uint32 *minor, gss_buffer_t token,
                                               gss_ctx_id_t *context);
