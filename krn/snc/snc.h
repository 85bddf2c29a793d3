// Secure Network Communication: the public calls that exist so far (error
// codes and texts, the error information of a failed call, the trace file).
// The session calls and initialisation build on the internal header
// sncint.h.
//
// Every SNC call returns ZOR_O_K (0) or one of the negative SNCERR_* codes
// below; -10 and -45 are not used. SNC keeps its names and texts as 8-bit
// characters; the U forms take and give system characters (ZOR_UC).
#pragma once

#include <cstdio>

#include "zortypes.h"

// Return codes (name, then the description SncErrorDescription gives).
enum : int {
  SNCERR_OK = 0,            // "ZOR_O_K"
  SNCERR_INIT = -1,         // resource problem or gssapi library invalid/missing
  SNCERR_NO_SEC = -2,       // SNC not active
  SNCERR_NO_RESOURCE = -3,  // memory allocation failed
  SNCERR_GSSAPI = -4,       // an operation failed at the GSS-API level
  SNCERR_QOP_UNAVAIL = -5,
  SNCERR_AUTH_FAILED = -6,
  SNCERR_FUNC_ARGS = -7,  // invalid arguments
  SNCERR_NI = -8,
  SNCERR_INTERNAL = -9,
  SNCERR_DEAD = -11,
  SNCERR_INVALID_FRAME = -12,
  SNCERR_CONTEXT_EXPIRED = -13,
  SNCERR_TRY_LATER = -14,
  SNCERR_NOT_AVAIL = -15,
  SNCERR_WRONG_FRAME = -16,
  SNCERR_NAME_TOO_LONG = -17,
  SNCERR_INVALID_NAME = -18,
  SNCERR_INVALID_NAMETYPE = -19,
  SNCERR_SESSION_ACTIVE = -20,
  SNCERR_MISSING_FEATURE = -21,
  SNCERR_BUFFER_TOO_SMALL = -22,
  SNCERR_INIT_FIRST = -23,  // SncInit has not run
  SNCERR_WRONG_TRANSPORT = -24,
  SNCERR_BAD_SNC_HDL = -25,  // bad session handle
  SNCERR_SHLIBS_UNSUP = -26,
  SNCERR_INSECURE = -27,
  SNCERR_OVERSECURE = -28,
  SNCERR_SHUTDOWN_MSG = -29,
  SNCERR_SHUTDOWN = -30,
  SNCERR_REFRESH_WRONG_CRED = -31,
  SNCERR_UNKNOWN_PARAM = -32,
  SNCERR_PARAM_DENIED = -33,
  SNCERR_BAD_QOP_VALUE = -34,
  SNCERR_BAD_NT_PREFIX = -35,
  SNCERR_BAD_MECH_PREFIX = -36,
  SNCERR_PLAUSI = -37,  // releasing a GSS-API object failed
  SNCERR_UNKNOWN_MECH = -38,
  SNCERR_STRANGE_GSSAPI = -39,
  SNCERR_WRONG_TARGET = -40,
  SNCERR_AUTH_MISMATCH = -41,
  SNCERR_EXPNAME_UNSUPP = -42,
  SNCERR_UNICODE_MISSING = -43,
  SNCERR_UNICODE_CONVERSION = -44,
  SNCERR_THREAD_MALFUNCT = -46,
  SNCERR_MUTEX_LOCKED = -47,
  SNCERR_MUTEX_ERROR = -48,
  SNCERR_INCOMPAT_MECH = -49,
};

// The component name of SNC's entries in the thread's error information.
extern const char *const SNC_COMPONENT;
// Its component version there.
constexpr int SNC_COMPONENT_VERSION = 6;

// A session; opaque to callers.
struct SNC_HDL_DESC;
typedef SNC_HDL_DESC *SNC_HDL;

// What SncErrorInformation reports about a session's saved error. The texts
// point into SNC's storage of the calling thread and stay valid until its
// next SncErrorInformation, whatever another thread's failure or the
// session's end frees.
struct SNC_ERROR_INFO {
  const char *err_name;     // SncErrorName of the code
  const char *function;     // SNC function that recorded it, or "?"
  const char *module;       // source module, or "?"
  const char *description;  // SncErrorDescription of the code
  const char *message;      // the recorder's message, or ""
  const char *gss_call;     // failing GSS-API function, or ""
  const char *maj_text;     // "GSS-API(maj): ..." or ""
  const char *min_text;     // "GSS-API(min): ..." or ""
  const char *argument;     // name="value" of the offending argument, or ""
  int line;                 // source line
  int rc;                   // the SNC code
};

// The name of a code ("SNCERR_INIT"; "ZOR_O_K" for 0; "Unknown error" for 1).
// A code without a name gives "Unknown errorcode <n>" in a buffer of the
// calling thread that its next such call replaces (readable after the
// thread ended until a later thread's call), or "Unknown errorcode" when no
// room for it can be had. Thread-safe, no lock.
const char *SncErrorName(int rc);
// The one-line description of a code; "" for 0 and for unknown codes.
const char *SncErrorDescription(int rc);
// Records rc in the calling thread's error information (component
// SNC_COMPONENT, version 6, text the name, detail the description) unless
// it already holds an SNC entry with that code. Under the SNC mutex when it
// exists.
void SncErrSet(int rc);
// Fills *info from the saved error of a session (null: adapter #1's default
// session) when its code is rc. SNCERR_OK; SNCERR_FUNC_ARGS for a null info;
// SNCERR_INIT_FIRST before initialisation, SNCERR_NO_SEC without security;
// SNCERR_BAD_SNC_HDL; SNCERR_NOT_AVAIL when no saved error of that code
// exists, SNCERR_NO_RESOURCE without memory for the texts (*info cleared).
int SncErrorInformation(SNC_HDL hdl, int rc, SNC_ERROR_INFO *info);
// Copies the major (number 0) or minor (1) status text of a session's saved
// error into buffer (len bytes, always terminated). 1 when a text was
// copied, else 0.
unsigned char SncGetErrorText(SNC_HDL hdl, int number, char *buffer, unsigned len);
// Points SNC's trace at fp (owned by the caller, never closed by SNC).
// Returns SNCERR_OK.
int SncSetTraceFile(FILE *fp);

// Parameter ids of SncSetParam, SncGetParam and SncGetSessionParam.
enum : int {
  SNC_PARAM_LIBNAME = 1,           // name of library #1 (of the session's library)
  SNC_PARAM_MECH = 2,              // short name and mechanism id of adapter #1
  SNC_PARAM_SESSION_MECH = 3,      // the same for the session's adapter
  SNC_PARAM_VERSION_QUERY = 4,     // the session's library offers the version query
  SNC_PARAM_NEWER_GENERATION = 5,  // the session's library is of the newer generation
  SNC_PARAM_MECH_2 = 6,
  SNC_PARAM_MECH_3 = 7,
  SNC_PARAM_LIBNAME_1 = 8,
  SNC_PARAM_LIBNAME_2 = 9,
  SNC_PARAM_LIBNAME_3 = 10,
};

// The longest ini file name SncInit keeps.
inline constexpr size_t SNC_INI_NAME_MAX = 256;
// Brings SNC up once per process for program kind prg (0..9): settings from
// the environment and the "snc/*" profile parameters, up to four GSS-API
// libraries, and for server-like kinds (1-4, 6-8) the configured identity
// with its credentials. ini_filename is stored (Windows reads the
// settings from that file). *sec_avail becomes 1 when security is
// available. SNCERR_OK (also when "snc/enable" is 0 or library #1
// declined: *sec_avail 0); SNCERR_FUNC_ARGS for prg above 9, a null
// sec_avail or an ini_filename longer than SNC_INI_NAME_MAX (a running
// initialisation stays untouched);
// SNCERR_THREAD_MALFUNCT; the loader's SNCERR_INIT, SNCERR_NO_RESOURCE,
// SNCERR_SHLIBS_UNSUP, SNCERR_INTERNAL; SNCERR_INIT for a missing identity
// parameter; a name or credential code (SNCERR_GSSAPI, SNCERR_BAD_NT_PREFIX
// ...). A failure leaves SNC uninitialised with nothing loaded, so the next
// call tries again; once initialised every call returns the first result.
// Serialised with SncDone by a lock of its own: concurrent first calls
// initialise once.
int SncInit(unsigned prg, const char *ini_filename, unsigned char *sec_avail);
// Ends SNC: libraries unloaded, adapters freed, the SNC mutex deleted. The
// configured library names stay for a later SncInit.
void SncDone();
// Sets the name of library #1 (ids 1, 8), #2 (9) or #3 (10) before SncInit;
// an empty or null value recomputes it. SNCERR_OK; SNCERR_UNKNOWN_PARAM;
// SNCERR_PARAM_DENIED once initialised; SNCERR_NO_RESOURCE when the slot
// ends without a name.
int SncSetParam(int id, const char *value);
// Either out-parameter may be null; both are cleared first. Library ids 1,
// 8, 9, 10: the computed name (null when none; SNCERR_OK). Ids 2, 6, 7:
// short name and mechanism id of adapter #1, #2, #3 (cleared when that slot
// is empty), SNCERR_INIT_FIRST before SncInit, SNCERR_NO_SEC without
// security. Anything else SNCERR_UNKNOWN_PARAM. A text is a copy of the
// calling thread's, valid until its second SncGetParam after this one,
// whatever other threads set or end (readable after the thread ended until
// a later thread takes its copies); SNCERR_NO_RESOURCE (text null) when no
// copy can be had.
int SncGetParam(int id, const char **text, int *value);
// For one session (null: adapter #1's default session): id 1 its library
// name (text needed), 3 short name and mechanism id (one output needed), 4
// and 5 the library's version-query and newer-generation flags (value
// needed); SNCERR_FUNC_ARGS when the needed output is null. SNCERR_INIT_FIRST,
// SNCERR_NO_SEC; SNCERR_UNKNOWN_PARAM for other ids; SNCERR_BAD_SNC_HDL;
// SNCERR_TRY_LATER for a session whose context is not yet being made.
int SncGetSessionParam(SNC_HDL hdl, int id, const char **text, int *value);

// ---------------------------------------------------------------- sessions
//
// A session protects one connection: give it a role, then pass every
// outgoing block through SncProcessOutput and every received block through
// SncProcessInput, send whatever frame they hand back, and end it with
// SncSessionDone. Every call returns SNCERR_OK or: SNCERR_INIT_FIRST before
// SncInit, SNCERR_NO_SEC without security (the data calls then pass data
// through), SNCERR_BAD_SNC_HDL, SNCERR_FUNC_ARGS for a null pointer, empty
// name, zero length or auth_type 2 or more; the data and role calls also any
// code of the handshake or the protection (SNCERR_GSSAPI, SNCERR_DEAD,
// SNCERR_INVALID_FRAME, SNCERR_INSECURE ...). Every call holds the one SNC
// mutex. Pointers handed out stay valid until the next call on the session.

// A new session (transport 1) in *hdl; SNCERR_NO_RESOURCE.
int SncSessionInit(SNC_HDL *hdl);
// Deletes the context, frees the session and sets *hdl null (also when the
// clean-up's code is returned).
int SncSessionDone(SNC_HDL *hdl);
// Initiator towards target (printable name or ACL key); auth_type 1 asks
// for mutual authentication. A session that never had a role and whose role
// call fails (name or credentials) ends in SNC_STATE_ERROR and passes no
// data in the clear; SNCERR_SESSION_ACTIVE for one that has a role.
int SncSessionInitiator(SNC_HDL hdl, unsigned auth_type, size_t buf_size_hint, const char *target);
int SncSessionInitiatorAK(SNC_HDL hdl, unsigned auth_type, size_t buf_size_hint, const void *target,
                          size_t target_len);
// Acceptor for any peer, or only for the named one.
int SncSessionAcceptor(SNC_HDL hdl, size_t buf_size_hint);
int SncSessionAcceptFrom(SNC_HDL hdl, size_t buf_size_hint, const char *from_name);
int SncSessionAcceptFromAK(SNC_HDL hdl, size_t buf_size_hint, const void *from_aclkey,
                           size_t aclkey_len);
// User data (ilen bytes, 0 allowed) into one frame, or the handshake's next
// frame: *idone 1 when the data was taken, *obuf/*oused the frame to send
// (0 bytes: nothing). SNCERR_WRONG_TRANSPORT; SNCERR_DEAD after an error.
int SncProcessOutput(SNC_HDL hdl, const void *ibuf, int ilen, unsigned char *idone,
                     const void **obuf, int *oused);
// Received bytes: every frame is taken until one delivers user data
// (*obuf/*olen) or needs an answer (*backbuf/*backlen); input left after
// that gives SNCERR_INVALID_FRAME (traced), never dropped in silence.
int SncProcessInput(SNC_HDL hdl, const void *ibuf, int ilen, const void **obuf, int *olen,
                    const void **backbuf, int *backlen);
// 1 when len is above 8 and the bytes begin with "SNCFRAME". No lock.
unsigned char SncDetectFrame(const void *ptr, size_t len);
// Asks for a renewal of an established context; SNCERR_TRY_LATER before.
int SncRefreshContext(SNC_HDL hdl);
// SNCERR_OK when the SNC mutex is free right now, SNCERR_MUTEX_LOCKED when
// another thread is inside an SNC call, SNCERR_MUTEX_ERROR.
int SncQueryMutex(SNC_HDL hdl);

// Quality of protection: 1 open, 2 integrity, 3 privacy; requests 7 take
// the minimum, 8 keep, 9 take the maximum. hdl null: the process-wide
// values. SNCERR_BAD_QOP_VALUE for other requests, SNCERR_QOP_UNAVAIL for a
// used QOP above what is available; an error changes nothing.
int SncSetQOP(SNC_HDL hdl, int min, unsigned max, int use);
// Every output may be null.
int SncGetQOP(SNC_HDL hdl, int *min, int *max, int *qop, int *last_in);
// 1 when an established session (null: adapter #1) offers qop, else 0.
unsigned char SncQueryProtection(SNC_HDL hdl, int qop);

// ------------------------------------------------------- names and ACL keys
//
// Printable names ("p:alice@REALM") and ACL keys (2-byte mechanism id and
// the GSS-API exported name). Pointer forms return records of the calling
// thread, valid until its next conversion of the same kind; buffer forms
// (_r) give SNCERR_BUFFER_TOO_SMALL (buffer left empty) when the result
// does not fit (texts need room for their terminator, keys do not). Null
// handle: adapter #1's default session. Codes as for the session calls,
// plus the parsing codes (SNCERR_BAD_NT_PREFIX, SNCERR_INVALID_NAME ...).
int SncNameToAclKey(const char *name, const void **aclkey, int *aclkey_len);
int SncNameToAclKey_r(const char *name, void *buf, size_t buf_max, size_t *buf_len);
int SncAclKeyToName(const void *aclkey, int aclkey_len, const char **name);
int SncAclKeyToName_r(const void *aclkey, size_t aclkey_len, char *buf, size_t buf_max);
// The own name (from the initiating credentials when none was set).
int SncGetMyName(SNC_HDL hdl, const char **myname);
int SncGetMyName_r(SNC_HDL hdl, char *buf, size_t buf_max);
int SncGetMyAclKey(SNC_HDL hdl, const void **aclkey, int *aclkey_len);
int SncGetMyAclKey_r(SNC_HDL hdl, void *buf, size_t buf_max, size_t *buf_len);
// The peer: SNCERR_TRY_LATER before its authentication, SNCERR_NOT_AVAIL
// when it will not come.
int SncGetPeerName(SNC_HDL hdl, const char **peer_name);
int SncGetPeerAclKey(SNC_HDL hdl, const void **peer_aclkey, int *peer_aclkey_len);
// The own name of role (1 initiate, 2 accept) into name_buf (zero-filled);
// with check, from that role's credentials and their lifetime (-1 unlimited).
int SncGetIdentity(SNC_HDL hdl, char *name_buf, size_t name_len_max, int role, int check,
                   int *lifetime);
// Sets the own name before the session has a role (SNCERR_NOT_AVAIL after).
int SncSetMyName(SNC_HDL hdl, const char *myname);
int SncSetMyAclKey(SNC_HDL hdl, const void *aclkey, size_t aclkey_len);
int SncGetPeerAdapterName(SNC_HDL hdl, char *name, size_t max_len);
int SncGetAdapterName(SNC_HDL hdl, unsigned slot, char *name, size_t max_len);

// ------------------------------------------------------------ context moves
//
// An established session handed to another process of the same build. The
// export ends the session here (*hdl null) and gives its bytes: in SNC's
// shared export buffer (valid until the next export or SncDone) or in the
// caller's buffer of at least 28000 bytes (SNCERR_FUNC_ARGS below that;
// SNCERR_BUFFER_TOO_SMALL when it does not fit, the session staying here
// with its context). A session that cannot leave (a context the library
// cannot export, credentials of a handshake under way) is not exported:
// SNCERR_SESSION_ACTIVE, or SNCERR_STRANGE_GSSAPI when the library kept a
// context it said it exported; the session stays here, usable. *fix_proc
// 1 when the session stays bound to this process, also when a valid
// session's call is refused for its other arguments (a bad session wins
// over them: SNCERR_BAD_SNC_HDL). The bytes carry session keys: they are
// never traced.
int SncExportContext(SNC_HDL *hdl, const void **ctx, int *ctx_len, unsigned char *fix_proc);
int SncExportContext_r(SNC_HDL *hdl, void *buf, size_t buf_max, size_t *buf_len,
                       unsigned char *fix_proc);
// A session from exported bytes: only plain fields and the two names are
// taken; SNCERR_INTERNAL for bytes that are not a consistent export (wrong
// lengths, an out-of-range state, role, QOP or adapter), SNCERR_GSSAPI when
// the library refuses the context. Nothing is left allocated on failure.
int SncImportContext(const void *ctx, int ctx_len, SNC_HDL *hdl);
// *fix_process 1 when the session cannot leave this process.
int SncQueryFixProcess(SNC_HDL hdl, unsigned char *fix_process);

// System-character forms.
const ZOR_UC *SncErrorNameU(int rc);
const ZOR_UC *SncErrorDescriptionU(int rc);
// Copy at most len-1 characters and a terminator into buffer and return
// it; null for a null buffer or len 0.
ZOR_UC *SncErrorNameU_r(int rc, ZOR_UC *buffer, unsigned len);
ZOR_UC *SncErrorDescriptionU_r(int rc, ZOR_UC *buffer, unsigned len);
// As SncErrorInformation; *info is cleared first, filled through a record of
// the wrapper's own and copied whole. SNCERR_FUNC_ARGS for a null info.
int SncErrorInformationU(SNC_HDL hdl, int rc, SNC_ERROR_INFO *info);
// As SncGetErrorText; 0 without calling for a null buffer or len 0, the
// buffer emptied first otherwise.
unsigned char SncGetErrorTextU(SNC_HDL hdl, int number, ZOR_UC *buffer, unsigned len);
int SncSetTraceFileU(FILE *fp);
int SncInitU(unsigned prg, const ZOR_UC *ini_filename, unsigned char *sec_avail);
int SncSetParamU(int id, const ZOR_UC *value);
// As SncGetParam/SncGetSessionParam; the text reaches the caller only when
// it asked for it (a missing text out-parameter never gives
// SNCERR_FUNC_ARGS). In a wide build the text is a copy of the calling
// thread's that its next such call replaces.
int SncGetParamU(int id, const ZOR_UC **text, int *value);
int SncGetSessionParamU(SNC_HDL hdl, int id, const ZOR_UC **text, int *value);
int SncSessionInitiatorU(SNC_HDL hdl, unsigned auth_type, size_t buf_size_hint,
                         const ZOR_UC *target);
int SncSessionAcceptFromU(SNC_HDL hdl, size_t buf_size_hint, const ZOR_UC *from_name);
int SncSetMyNameU(SNC_HDL hdl, const ZOR_UC *myname);
int SncNameToAclKeyU(const ZOR_UC *name, const void **aclkey, int *aclkey_len);
int SncNameToAclKeyU_r(const ZOR_UC *name, void *buf, size_t buf_max, size_t *buf_len);
// Texts through the wrapper's own pointer: in a wide build a copy of the
// calling thread's that its next such call replaces.
int SncAclKeyToNameU(const void *aclkey, int aclkey_len, const ZOR_UC **name);
int SncAclKeyToNameU_r(const void *aclkey, size_t aclkey_len, ZOR_UC *buf, size_t buf_max);
int SncGetPeerNameU(SNC_HDL hdl, const ZOR_UC **peer_name);
int SncGetMyNameU(SNC_HDL hdl, const ZOR_UC **myname);
int SncGetMyNameU_r(SNC_HDL hdl, ZOR_UC *buf, size_t buf_max);
int SncGetIdentityU(SNC_HDL hdl, ZOR_UC *name_buf, size_t name_len_max, int role, int check,
                    int *lifetime);
int SncGetPeerAdapterNameU(SNC_HDL hdl, ZOR_UC *name, size_t max_len);
int SncGetAdapterNameU(SNC_HDL hdl, unsigned slot, ZOR_UC *name, size_t max_len);
