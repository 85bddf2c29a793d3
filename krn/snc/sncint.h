// SNC internals: the process-wide state, the adapter record of a loaded
// GSS-API library, the session record with its names and buffers, the
// saved error record, and the private functions (SncP*, SncI*) that the
// SNC core shares. Everything here runs under the SNC mutex (taken by every
// public call) unless its comment says otherwise.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/sec/snc/sncadpt.h"
#include "base/sec/snc/sncgss.h"
#include "krn/dl/dl.h"
#include "krn/dptrc/dptrc.h"
#include "krn/snc/snc.h"
#include "krn/thr/thr.h"

// ---------------------------------------------------------------------------
// Buffers and names
// ---------------------------------------------------------------------------

// A byte buffer of the SNC layer. capacity 0: the data is borrowed (the
// caller's memory) and never freed here.
struct SNC_BUFFER {
  unsigned char *data;
  size_t capacity;  // size of the heap block, 0 when borrowed
  size_t usable;    // capacity less the largest wrap overhead less 56
  size_t used;      // bytes in use
};

// Room a frame keeps beside the payload and the wrap overhead.
constexpr size_t SNC_BUFFER_RESERVE = 56;

// Printable name: at most 255 characters used.
constexpr int SNC_PRNAME_SIZE = 262;
constexpr int SNC_PRNAME_MAX = 255;
// xp_type of a name that holds an exported form.
constexpr uint32_t SNC_XP_EXPORTED = 3;

// One SNC name in its printable and its exported form (the ACL key).
struct SNC_NAME_ID {
  unsigned char *xp_name;  // heap: 2-byte big-endian mechanism id, exported name, NUL
  uint32_t xp_type;        // SNC_XP_EXPORTED when xp_name holds a form, else 0
  uint32_t nt;             // name type of the printable form (1..9), 0 none
  uint16_t xp_offset;      // offset of the exported name in xp_name (2)
  uint16_t xp_len;         // length of xp_name without the NUL
  uint16_t pr_offset;      // offset of the name text in printable
  uint16_t idx;            // adapter the name belongs to
  uint8_t with_mech;       // printable carries a mechanism prefix
  uint8_t tessik_mech;     // that prefix is "/tessik:"
  char printable[SNC_PRNAME_SIZE];
};

// ---------------------------------------------------------------------------
// Saved error record
// ---------------------------------------------------------------------------

// One recorded error: a single heap block, the texts behind the record.
// Owned by a session's last_error, or freed at once.
struct SNC_SAVED_ERROR {
  const char *function;  // SNC function, or "?"
  const char *module;    // source module, or "?"
  const char *gss_call;  // failing GSS-API call, or ""
  const char *maj_text;  // "GSS-API(maj): ..." or ""
  const char *min_text;  // "GSS-API(min): ..." or ""
  const char *adapter;   // identification of the adapter, or null
  const char *message;   // fixed message, or ""
  const void *argument;  // display form (printable) or raw bytes, NUL-terminated
  size_t arg_len;
  OM_uint32 maj_stat;  // major status as displayed
  OM_uint32 min_stat;
  unsigned long line;
  int code;
  uint8_t display_failed;
  uint8_t arg_printable;
};

// Recording flags of SncPErrFunc.
enum : int {
  SNC_ERR_TRACE = 1,    // write to the SNC trace
  SNC_ERR_ARGTEXT = 2,  // the argument is text
  SNC_ERR_ERRINFO = 8,  // record in the thread's error information
  SNC_ERR_LOG = 16,     // log the recorded error information as well
};

// ---------------------------------------------------------------------------
// Session record
// ---------------------------------------------------------------------------

constexpr uint32_t SNC_EYECATCHER = 0x0CAFFEE0u;
constexpr uint32_t SNC_IDX_UNDECIDED = 0xFFFFu;
constexpr int SNC_TRANSPORT_APP = 1;  // frames handed to and from the application

enum : int {
  SNC_STATE_NONE = 0,
  SNC_STATE_UNDECIDED,
  SNC_STATE_DO_INITIATE,
  SNC_STATE_DO_ACCEPT,
  SNC_STATE_DO_INI_REFR,
  SNC_STATE_DO_ACC_REFR,
  SNC_STATE_INITIATING,
  SNC_STATE_ACCEPTING,
  SNC_STATE_INI_REFR,
  SNC_STATE_ACC_REFR,
  SNC_STATE_ESTABLISHED,
  SNC_STATE_SHUTDOWN,
  SNC_STATE_SHUTDOWN_MSG,
  SNC_STATE_DEAD,
  SNC_STATE_ERROR,
};

enum : int { SNC_NO_ROLE = 0, SNC_INITIATE = 1, SNC_ACCEPT = 2, SNC_HIDDEN_INITIATE = 3 };

// Quality of protection.
enum : int {
  SNC_QOP_NONE = 0,
  SNC_QOP_OPEN = 1,
  SNC_QOP_INTEGRITY = 2,
  SNC_QOP_PRIVACY = 3,
  SNC_QOP_MIN_DEFAULT = 7,
  SNC_QOP_DEFAULT = 8,
  SNC_QOP_MAX_DEFAULT = 9,
};

// A session record: every field starts as its initialiser gives it
// (SncPNewHdl). The eyecatcher stays 0 until the library made the record,
// so that a record of zeros is never taken for a session.
struct SNC_HDL_DESC {
  uint32_t eyecatcher = 0;  // SNC_EYECATCHER while valid
  uint32_t idx = 0;         // adapter index; SNC_IDX_UNDECIDED while undecided
  int transport = 0;
  int state = SNC_STATE_NONE;
  int role = SNC_NO_ROLE;
  int auth_type = 0;
  int mech_id = 0;
  OM_uint32 last_maj_stat = 0, last_min_stat = 0;  // of the first error since the last call
  uint16_t frame_flags = 0;
  uint8_t conf_avail = 0, integ_avail = 0;
  int qop_use = 0, qop_min = 0, qop_max = 0, qop_maxavail = 0;
  int qop_last_in = 0;
  int peer_qop_min = 0, peer_qop_max = 0, peer_qop_use = 0;
  uint32_t frames_in = 0, frames_out = 0;
  SNC_SAVED_ERROR *last_error = nullptr;  // first error since the last reset, or null
  SNC_BUFFER aux_buf{};
  SNC_BUFFER out_buf{};
  gss_ctx_id_t gss_ctx = nullptr;
  gss_name_t gss_name = nullptr;
  gss_cred_id_t gss_cred = nullptr;
  gss_buffer_desc unwrapped{};
  SNC_NAME_ID me{};
  SNC_NAME_ID peer{};
  int64_t refresh_at = 0;
  uint32_t peer_mech_id = 0;
  char peer_adapter[160] = {};
  uint8_t peer_version = 0;
  uint8_t err_count = 0;  // errors since the last API call (wraps at 256)
  uint8_t ctx_movable = 0;
  uint8_t init_req = 0;
  uint8_t refresh_req = 0;
  uint8_t me_set = 0;
  uint8_t bound = 0;
  // snc_load_gen when the record was made: a record of a load that ended
  // holds objects of a library that is gone, and is never handed to the
  // library loaded since.
  uint32_t load_gen = 0;
  // Links of the sessions handed to callers (SncPLinkSession), under the
  // SNC mutex.
  SNC_HDL_DESC *live_prev = nullptr, *live_next = nullptr;
};

// ---------------------------------------------------------------------------
// Adapter record of a loaded library
// ---------------------------------------------------------------------------

constexpr int SNC_MAX_ADAPTERS = 4;
constexpr int SNC_FUNC_SLOTS = 30;
constexpr int SNC_SHORTNAME_SIZE = 8;
constexpr int SNC_IDENT_SIZE = 160;

// Slots of the function table (slot 0: the adapter's initialisation).
enum : int {
  SNC_FN_INIT_ADAPTER = 0,
  SNC_FN_ACQUIRE_CRED = 1,
  SNC_FN_RELEASE_CRED = 2,
  SNC_FN_INIT_SEC_CONTEXT = 3,
  SNC_FN_ACCEPT_SEC_CONTEXT = 4,
  SNC_FN_PROCESS_CONTEXT_TOKEN = 5,
  SNC_FN_DELETE_SEC_CONTEXT = 6,
  SNC_FN_CONTEXT_TIME = 7,
  SNC_FN_GET_MIC = 8,
  SNC_FN_VERIFY_MIC = 9,
  SNC_FN_WRAP = 10,
  SNC_FN_UNWRAP = 11,
  SNC_FN_DISPLAY_STATUS = 12,
  SNC_FN_INDICATE_MECHS = 13,
  SNC_FN_COMPARE_NAME = 14,
  SNC_FN_DISPLAY_NAME = 15,
  SNC_FN_IMPORT_NAME = 16,
  SNC_FN_RELEASE_NAME = 17,
  SNC_FN_RELEASE_BUFFER = 18,
  SNC_FN_RELEASE_OID_SET = 19,
  SNC_FN_INQUIRE_CRED = 20,
  SNC_FN_INQUIRE_CRED_BY_MECH = 21,
  SNC_FN_INQUIRE_CONTEXT = 22,
  SNC_FN_WRAP_SIZE_LIMIT = 23,
  SNC_FN_EXPORT_SEC_CONTEXT = 24,
  SNC_FN_IMPORT_SEC_CONTEXT = 25,
  SNC_FN_INQUIRE_NAMES_FOR_MECH = 26,
  SNC_FN_INQUIRE_MECHS_FOR_NAME = 27,
  SNC_FN_CANONICALIZE_NAME = 28,
  SNC_FN_EXPORT_NAME = 29,
};

typedef void (*SNC_GSS_FUNC)(void);

struct SNC_ADAPTER {
  SNC_ADAPTER_PUB pub;  // filled by the adapter's initialisation
  SNC_HDL default_hdl;  // the adapter's default session (own name, credentials)
  gss_OID_set mechs;    // what gss_indicate_mechs returned
  gss_OID mech_oid;     // the adapter's mechanism
  char short_name[SNC_SHORTNAME_SIZE];
  SNC_GSS_FUNC fn[SNC_FUNC_SLOTS];
  int qop_max;  // 3 privacy, 2 integrity, else 1
  gss_OID std_nametypes[SNC_ADAPTER_NAMETYPES];
  gss_OID mech_nametypes[SNC_ADAPTER_NAMETYPES];
  char ident[SNC_IDENT_SIZE];
  uint8_t internal;          // an internal adapter describes the library
  uint8_t newer_generation;  // single-sign-on crypto library of the newer kind
  uint8_t version_query;     // it offers the version query
  char product_version[SNC_IDENT_SIZE];
  unsigned missing_flags;  // what SncIResolveFunctions found missing
};

// A bound GSS-API function of an adapter, by slot and signature.
template <typename F>
inline F SncPFn(const SNC_ADAPTER *ad, int slot) {
  return reinterpret_cast<F>(ad->fn[slot]);
}

// ---------------------------------------------------------------------------
// Process-wide state (zero at load; filled by SNC's initialisation)
// ---------------------------------------------------------------------------

// Read by every call before it takes the mutex.
extern std::atomic<uint8_t> snc_initialized;
extern std::atomic<uint8_t> snc_sec_avail;
extern int snc_init_rc;
extern int snc_prg;
extern THR_MTX snc_global_mtx;
// Address of snc_global_mtx once it exists; every call locks through it
// and skips locking when it is null. The mutex is made once and lives as
// long as the process: an end of the layer that deleted it would pull it
// from under the calls that hold it or wait for it.
extern std::atomic<THR_MTX *> snc_global_mtx_addr;
extern std::atomic<uint8_t> snc_threads_available;
// Counts the ends of the layer (SncDone, or a start-up that failed): the
// records of one load carry its number (changed only under the mutex).
extern std::atomic<uint32_t> snc_load_gen;
extern int sncqop_min, sncqop_max, sncqop_use, sncqop_maxavail;
extern int snc_refresh_watermark;  // seconds (default 600)
extern int snc_req_lifetime;       // seconds; -1 indefinite, 0 the mechanism's default
extern unsigned snc_max_wrap_overhead;
extern SNC_ADAPTER *snc_ads[SNC_MAX_ADAPTERS];
extern int snc_ads_count;
extern DL_HDL snc_dl_hdl[SNC_MAX_ADAPTERS];
extern char *snc_libname[SNC_MAX_ADAPTERS];
extern int snc_libsrc[SNC_MAX_ADAPTERS];
extern const char *snc_trcbegin[SNC_MAX_ADAPTERS];
extern char snc_nametype_prefix[10];
extern SNC_BUFFER snc_export_buf;
// The SNC trace file; null until set (writes then go to stderr).
extern DPTRC_HDL_VAR ntf;

// The SNC mutex, made at the first call that asks (once for the process);
// null when it could not be made.
THR_MTX *SncPGlobalMutex();

// Holds the SNC mutex for a scope when it exists. A call reads the layer's
// state again once it holds it: an end or a start-up may have run between
// the call's first look and its lock.
class SncPMutexGuard {
 public:
  SncPMutexGuard() noexcept : m_(SncPGlobalMutex()) {
    if (m_) ThrMtxLock(m_);
  }
  ~SncPMutexGuard() {
    if (m_) ThrMtxUnlock(m_);
  }
  SncPMutexGuard(const SncPMutexGuard &) = delete;
  SncPMutexGuard &operator=(const SncPMutexGuard &) = delete;

 private:
  THR_MTX *m_;
};

// True for a session record with a valid eyecatcher, made under the load
// of the GSS-API libraries now in place (null is not valid).
bool SncPValidHdl(const SNC_HDL_DESC *hdl);
// True for a record with a valid eyecatcher made under a load that ended.
bool SncPStaleHdl(const SNC_HDL_DESC *hdl);
// The sessions handed to callers (SncSessionInit, SncImportContext), so
// that the layer's end releases their GSS-API objects while the library
// that made them is still loaded. All three under the SNC mutex; unlinking
// a record that is not linked does nothing.
void SncPLinkSession(SNC_HDL_DESC *hdl);
void SncPUnlinkSession(SNC_HDL_DESC *hdl);
// Releases the context, credentials, names and unwrapped data of every
// linked session through its adapter and empties the list (SncDone).
void SncPReleaseLiveSessions();
// The adapter of a session, or null when its index is not a loaded one.
SNC_ADAPTER *SncPAdapterOf(const SNC_HDL_DESC *hdl);
// Clears a valid session's error count and GSS status, so that a call's
// errors start afresh and its error information names its own.
void SncPClearStatus(SNC_HDL_DESC *hdl);

// ---------------------------------------------------------------------------
// Trace
// ---------------------------------------------------------------------------

#if defined(__GNUC__)
#define SNC_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define SNC_PRINTF(f, a)
#endif

// One entry at entry level `level` (callers test ct_level first). The text
// is cut at 1023 characters.
void SncPDevTrace(int level, const char *format, ...) SNC_PRINTF(2, 3);
void SncPDevTraceVar(int level, const char *format, va_list ap) SNC_PRINTF(2, 0);
// One error entry "*** ERROR => <text> [<file> <line>]", written at every
// level, even 0 (the caller does not test the level).
void SncPDevTraceErr(const char *file, int line, const char *format, ...) SNC_PRINTF(3, 4);
// One entry with one text argument; format must hold one "%s".
void SncPCallDpTrc(int level, const char *format, const char *text) SNC_PRINTF(2, 0);

// Argument descriptors of SncPApiTrace: up to three of 6 bits each (first
// argument in bits 0-5, second in 6-11, third in 12-17). Each described
// argument takes three variable arguments: label (const char *), value
// (const void *), length (long).
enum : unsigned {
  SNC_ARG_TEXT = 1,     // value is text, printed quoted (length 0: whole)
  SNC_ARG_IN = 2,       // input argument
  SNC_ARG_OUT = 4,      // output argument: not printed when the call failed
  SNC_ARG_ADDR = 8,     // print only the value's address
  SNC_ARG_FORMAT = 16,  // value is a printf format (null: "%lu") over the length
  SNC_ARG_HIDE = 32,    // do not print
};
constexpr unsigned SncArgs(unsigned a1, unsigned a2 = 0, unsigned a3 = 0) {
  return (a1 & 63) | ((a2 & 63) << 6) | ((a3 & 63) << 12);
}
// The result line of a public call (see snctrc.cpp): nothing for success
// below level 2; a failure is recorded in the thread's error information
// once ("<<- ERROR: "), a repeated code only traced ("<<- ").
void SncPApiTrace(SNC_HDL hdl, const char *function, int rc, unsigned flags, ...);
// The module name the API trace records for the public calls.
extern const char *const SNC_API_MODULE;

// ---------------------------------------------------------------------------
// Error recording, dumps, network strings
// ---------------------------------------------------------------------------

// The one recorder of SNC failures (see sncrec.cpp). adapter may be null
// (the session's is taken); gss_call, message, arg_name, arg_value may be
// null; arg_len 0 takes the string length of a text argument.
void SncPErrFunc(SNC_HDL hdl, SNC_ADAPTER *adapter, int rc, const char *function,
                 const char *gss_call, OM_uint32 maj_stat, OM_uint32 min_stat, const char *message,
                 const char *arg_name, const void *arg_value, size_t arg_len, const char *module,
                 unsigned long line, int flags);

// Dump of length bytes (at most maximum) under a title, at entry level
// `level`, when tracing is on at all.
void SncPHexDump(int level, const char *title, const void *address, size_t length, size_t maximum);
// One line of at most 16 bytes at offset.
void SncPHexDumpLine(int level, const void *address, size_t offset, size_t count);
// Formats that line (without newline) into out (at least 80 characters).
void SncPFormatDumpLine(char *out, size_t size, const unsigned char *bytes, size_t offset,
                        size_t count);

// Network (7-bit ASCII) text to local and back into a caller's buffer of
// size bytes: at most size-1 characters, the rest NUL-filled; returns the
// number converted (0 for size 0 or 1).
size_t SncPNetToString(char *dst, const char *net, size_t size);
size_t SncPStringToNet(char *dst, const char *local, size_t size);
// New heap copies (the caller frees with SncPXFree): a local text as
// network text of at most maximum characters (null for an absent or empty
// text, *converted 0), and a counted network text as local text.
char *SncPExternalizeString(const char *local, size_t length, size_t maximum, size_t *converted);
char *SncPLocalizeString(const char *net, size_t length, size_t maximum);
void SncPInitCharTable();

// ---------------------------------------------------------------------------
// Session record and memory
// ---------------------------------------------------------------------------

// SNCERR_OK, or SNCERR_NO_RESOURCE (*hdl null).
int SncPSessionInit(SNC_HDL *hdl, int transport);
// A new session record of adapter idx (SNC_IDX_UNDECIDED while none is
// chosen; its names belong to the same), marked valid; null when memory is
// short. Freed with SncPXFree.
SNC_HDL_DESC *SncPNewHdl(uint32_t idx);
// Binds the session to adapter i once; SNCERR_OK.
int SncPSessionUpdate(SNC_HDL hdl, unsigned i);
// Releases the GSS objects (release) and the buffers and saved error
// (free_buffers). SNCERR_OK. The security context is never touched.
int SncPSessionCleanup(SNC_HDL hdl, bool release, bool free_buffers);
// The largest need a block serves: the rule's sum must fit in 31 bits.
inline constexpr size_t SNC_BLOCK_NEED_MAX = 0x7FFFFFFFu - 2087;
// Block size of the rule for needed bytes: ((n + 2087) & 0x7FFFF800) - 40;
// 0 (no block) above SNC_BLOCK_NEED_MAX.
size_t SncPBlockSize(size_t needed);
// Makes room for n payload bytes (plus the wrap overhead and 56).
// SNCERR_OK, or SNCERR_NO_RESOURCE with the buffer unchanged (also for a
// need above SNC_BLOCK_NEED_MAX).
int SncPAllocBuffer(SNC_BUFFER *buf, size_t n, bool keep);
void SncPFreeBuffer(SNC_BUFFER *buf);
void *SncPXAlloc(size_t size, bool zeroed);
void SncPXFree(void *pointer_address);  // takes the address of a pointer
char *SncPNewString(const char *text, long length);
// Copies a name with its own exported-form block; false when that copy
// failed (the exported part then stays empty).
bool SncPCopyName(SNC_NAME_ID *dst, const SNC_NAME_ID *src);
void SncPFreeName(SNC_NAME_ID *name);
const char *SncIStateName(int state);
const char *SncIRoleName(int role);
const char *SncIQOPName(int qop);

// ---------------------------------------------------------------------------
// Loading and binding a GSS-API library
// ---------------------------------------------------------------------------

// Missing-function flags of SncIResolveFunctions.
enum : unsigned {
  SNC_MISS_MANDATORY = 1,
  SNC_MISS_CTX_EXPORT = 2,
  SNC_MISS_ADAPTER = 4,
  SNC_MISS_8 = 8,
  SNC_MISS_PROTECTION = 0x10,
};

// One row of a function table.
struct SNC_DL_CALL {
  const char *name;  // without prefix; null ends the table
  int slot;
  int type;  // 0 optional, 1 mandatory, 2 context export, 4 adapter entry, 16 protection
  int reserved;
};

// Loads library_name into adapter slot (0..3; callers pass snc_ads_count).
// SNCERR_OK (with the slot still empty when an adapter library declined),
// SNCERR_INIT, SNCERR_NO_RESOURCE, SNCERR_INTERNAL, SNCERR_SHLIBS_UNSUP.
// After a failure the slot is empty, the library unloaded and
// snc_ads_count unchanged.
int SncPDLInit(int slot, const char *library_name, bool ctx_mandatory);
int SncIResolveFunctions(DL_HDL handle, const SNC_DL_CALL *table, SNC_GSS_FUNC *slots,
                         const char *prefix, bool ctx_mandatory, unsigned *flags_out);
// Frees adapter slot's record (with its mechanism set) and unloads its
// library; snc_ads_count is the caller's.
void SncPDLFree(int slot);
// The placeholder of an unbound slot: GSS_S_FAILURE.
OM_uint32 SncIDummy_no_func(...);
const char *SncIDLErrName(int code);
bool SncPOIDinOIDset(gss_const_OID oid, const gss_OID_set_desc *set);
bool SncPCompareOID(gss_const_OID a, gss_const_OID b);

// Internal adapters (base/sec/snc).
int snc_krb5_init_adapter(SNC_ADAPTER_PUB *record, size_t pub_size, int slot);
int snc_tessik_init_adapter(SNC_ADAPTER_PUB *record, size_t pub_size, int slot);
int snc_zorntlm_init_adapter(SNC_ADAPTER_PUB *record, size_t pub_size, int slot);
struct SNC_INTERNAL_STUB {
  const gss_OID_desc *oids;  // ended by a descriptor of length 0; only the first is matched
  const char *description;
  SNC_ADAPTER_INIT_FN init;
};
extern const SNC_INTERNAL_STUB snc_internal_stubs[4];
// Name-type OIDs: the mechanisms' own and the standard ones of RFC 2744.
extern gss_OID_desc pluvak_nt_krb5_principal_name;
extern gss_OID_desc pluvak_nt_tessik_name;
extern gss_OID_desc pluvak_nt_zorntlm_name;
extern gss_OID_desc snc_gss_oids[7];  // user, host service, machine uid, string uid, host service
                                      // v2, anonymous, exported
extern gss_OID_desc snc_zorntlm_oids[3];

// ---------------------------------------------------------------------------
// Kernel-service thunks: SNC reaches loader, profile parameters and error
// information only through these.
// ---------------------------------------------------------------------------

int SncPDlLoadLib(const char *name, DL_HDL *handle);
int SncPDlLoadFunc(DL_HDL handle, const char *name, int unused, SNC_GSS_FUNC *function);
// The profile parameter's value (or its default), narrowed, whole into
// *value: a text cut to a fixed room would name another library or
// identity. False when there is none (or no memory for it).
bool SncPzorgparam(const char *name, std::string *value);
bool SncPzorgdefparam(const char *name, std::string *value);
// Records a new entry of SNC's component; the texts are taken as they are
// (never as formats). A null text means the code's name with its
// description as detail.
void SncPErrSet(const char *module, int line, const char *text, int rc, const char *detail);
void SncPErrSetSys(const char *module, int line, int log_flag, const char *text, int rc,
                   const char *detail, const char *system_call);
char *SncPErrGetFld(int field, char *buffer, size_t size);
bool SncPErrIsAInfo();
// True when the thread's error information holds an SNC entry of code rc.
bool SncPErrHasSncCode(int rc);

// ---------------------------------------------------------------------------
// Initialisation (sncinit.cpp)
// ---------------------------------------------------------------------------

// Reads one profile parameter "<prefix>/<name>": its effective value when
// that is non-empty (then *is_default false), else the table default when
// non-empty, else dflt. The text goes into value (size bytes, terminated);
// a text longer than size - 1 is taken as none (an empty value, *is_default
// true, an error line), never cut. The result is its integer value (0 for a
// text that is not a number).
int SncIProfileParam(const char *prefix, const char *name, const char *dflt, bool *is_default,
                     char *value, size_t size);
// The name of GSS-API library slot (0..3), computed once from the built-in
// default, environment and profile; null when none. With a caller name the
// "Trying" line is traced.
const char *SncPGetLibname(const char *caller, unsigned slot);
// Sets (non-empty value) or recomputes (empty or null) the name of slot.
// SNCERR_OK when the slot then has a name, else SNCERR_NO_RESOURCE.
int SncPSetLibname(const char *value, unsigned slot);
// The default session record of adapter index. SNCERR_OK or
// SNCERR_NO_RESOURCE.
int SncIInit(int trace_level, SNC_HDL *out, unsigned index);
// Frees every adapter with its default session record and unloads its
// library; snc_ads_count 0.
void SncIDone();
void SncPShowMyCredDebugHint(const char *identity, SNC_HDL rec, int role, int rc);
// The built-in library name of slot 0 on this platform.
extern const char *const SNC_DEFAULT_LIBNAME;

// ---------------------------------------------------------------------------
// Names, ACL keys and credentials (sncname.cpp, snccred.cpp)
// ---------------------------------------------------------------------------

constexpr size_t SNC_XPNAME_MAX = 1023;  // an ACL key with its mechanism id
// Name types of SNC_NAME_ID::nt.
enum : uint32_t {
  SNC_NT_NATIVE = 1,
  SNC_NT_USER = 2,
  SNC_NT_EXPORTED = 3,
  SNC_NT_SERVICE = 4,
  SNC_NT_CNAME = 5,
  SNC_NT_PRIVATE1 = 6,
  SNC_NT_PRIVATE4 = 9,
};
// The GSS-API name-type OID of type for adapter ad: *known false when the
// adapter has none (the native type's OID is null and always known).
gss_OID SncPNameTypeOID(const SNC_ADAPTER *ad, uint32_t type, bool *known);

int SncPImportPrName(SNC_HDL hdl, const char *caller, const char *text, size_t length,
                     SNC_NAME_ID *out);
int SncPSetName(uint32_t type, unsigned i, const char *text, size_t n, SNC_NAME_ID *rec);
int SncPSetNewName(SNC_HDL hdl, SNC_NAME_ID *rec, const void *text, size_t n, bool is_acl_key);
int SncPImportAclKey(SNC_HDL hdl, SNC_NAME_ID *rec, const unsigned char *key, size_t n);
int SncPGSSImportName(SNC_HDL hdl, SNC_NAME_ID *rec, gss_name_t *name, unsigned *index);
int SncPExportGSSName(SNC_HDL hdl, unsigned i, gss_name_t *name, SNC_NAME_ID *rec,
                      bool canonicalise, bool display);
int SncPDisplayGSSName(SNC_HDL hdl, unsigned i, gss_name_t name, SNC_NAME_ID *rec);
int SncPGetName(const SNC_NAME_ID *rec, const void **text, size_t *length, gss_OID *name_type,
                uint32_t *type, unsigned *index);
int SncPCompareXPName(const SNC_NAME_ID *a, const SNC_NAME_ID *b, bool *equal);
// Deep copy; SNCERR_OK or SNCERR_NO_RESOURCE (exported part left empty).
int SncPCopyID(SNC_NAME_ID *dst, const SNC_NAME_ID *src);
inline void SncPFreeXPName(SNC_NAME_ID *rec) { SncPFreeName(rec); }
// The start of text after the trimming of printable names (blanks, tabs,
// line ends, one pair of quotes); length 0 takes the string length.
const char *SncPStripQuotesTrBlanks(const char *text, size_t length, const char **start);
// Writes the display text of a mechanism id into buffer (at least 32
// bytes) and returns it.
char *SncPMechPrefix(int mech_id, char *buffer);
// "Indefinite", "Expired" or "%02uh %02um %02us", in a buffer of the
// calling thread that its next call replaces.
const char *SncPCredLifetime(OM_uint32 seconds);
const char *SncINTName(uint32_t type);
void SncPShowCurrentUser();
// The process's user id and its account name (false when the user database
// has none). Platform layer.
bool SncPUserAccount(unsigned long *uid, char *name, size_t size);
// Platform layer: the value of key in section "snc" of the INI file SncInit
// was given (buffer of size bytes, at most 254 characters); false when the
// file gives none ("void") or the platform reads no INI files (POSIX).
bool SncPIniValue(const char *ini_file, const char *key, char *value, size_t size);
// Platform layer: traces the file version of a loaded GSS-API library that
// reports no product version itself (nothing on POSIX).
void SncPTraceFileVersion(const char *library_file);
// Platform layer: the word for the kind of library that the loader's error
// texts name ("Shared Library" on POSIX, "DLL" on Windows).
const char *SncPLibKind();

int SncPAcquireCred(SNC_HDL hdl, SNC_NAME_ID *rec, gss_cred_usage_t usage, bool quiet,
                    gss_cred_id_t *cred, OM_uint32 *lifetime);
int SncPCheckCred(SNC_HDL hdl, gss_cred_usage_t usage, OM_uint32 *lifetime);
int SncPNameFromCred(SNC_HDL hdl, SNC_NAME_ID *rec, gss_cred_usage_t usage, OM_uint32 *lifetime);
// Release one GSS object, record a failure (SNCERR_PLAUSI, in hdl's saved
// error when a session is given), clear the handle.
void SncPReleaseCred(SNC_ADAPTER *ad, const char *caller, int line, gss_cred_id_t *cred,
                     SNC_HDL hdl = nullptr);
void SncPReleaseName(SNC_ADAPTER *ad, const char *caller, int line, gss_name_t *name,
                     SNC_HDL hdl = nullptr);
void SncPReleaseBuffer(SNC_ADAPTER *ad, const char *caller, int line, gss_buffer_desc *buffer,
                       SNC_HDL hdl = nullptr);
void SncPDeleteContext(SNC_ADAPTER *ad, const char *caller, int line, bool quiet,
                       gss_ctx_id_t *context, SNC_HDL hdl = nullptr);

// ---------------------------------------------------------------------------
// Frames (sncframe.cpp)
// ---------------------------------------------------------------------------

enum SNC_FRAME_T : int {
  FR_REVERSE_REQ = 0,
  FR_INIT_REQ = 1,
  FR_INIT = 2,
  FR_INIT_ACK = 3,
  FR_ACCEPT = 4,
  FR_ACCEPT_ACK = 5,
  FR_ACCEPT_FAILED = 6,
  FR_DATA_OPEN = 7,
  FR_DATA_MIC = 8,
  FR_DATA_WRAP = 9,
  FR_SHUTDOWN = 10,
  FR_SHUTDOWN_MSG = 11,
  FR_REJECTED = 12,
  FR_ERROR = 13,
};
constexpr int SNC_FRAME_TYPES = 14;
constexpr size_t SNC_FRAME_HEADER = 24;
constexpr uint8_t SNC_PROTOCOL_VERSION = 6;
constexpr int SNC_EXT_FIELDS = 8;
// Extension fields.
enum : int { SNC_EXT_XPNAME = 0, SNC_EXT_PRNAME = 2, SNC_EXT_ERRCODE = 3, SNC_EXT_ERRTEXT = 4 };
// Flags word.
constexpr uint16_t SNC_FRF_REFRESH = 0x0001;
constexpr uint16_t SNC_FRF_FORCED = 0x0100;

struct SNC_FRAME_FIELD {
  size_t length;
  const unsigned char *value;  // null: absent (writer) / length 0 (reader)
};
// What the writer adds to the header.
struct SNC_FRAME_EXT {
  SNC_FRAME_FIELD field[SNC_EXT_FIELDS];
};
// One frame as read: every pointer points into the caller's input, which
// must outlive it.
struct SNC_FRAME_INFO {
  int type;
  uint8_t version;
  uint16_t mech_id;
  uint16_t flags;
  size_t header_len;
  size_t total_len;
  int qop_min, qop_max, qop_use;  // 0 when absent or inconsistent
  uint32_t ext_bitmap;
  SNC_FRAME_FIELD ext[SNC_EXT_FIELDS];
  gss_buffer_desc token;
  gss_buffer_desc data;
};

// Builds one frame into out (used = its length). hdl may be null (flags
// and mechanism id 0). SNCERR_OK; SNCERR_INTERNAL for a bad type, lengths
// against the type's rule or extension fields too long for their 16-bit
// lengths; SNCERR_NO_RESOURCE (out untouched).
int SncPMakeFrame(SNC_HDL hdl, const SNC_BUFFER *token, const SNC_BUFFER *data, int type,
                  uint16_t extra_flags, const SNC_FRAME_EXT *ext, SNC_BUFFER *out);
// Reads the frame at in's first byte within its used length. SNCERR_OK
// (fi->total_len >= 24), or SNCERR_INVALID_FRAME. Never reads past used.
int SncPUnFrame(SNC_HDL hdl, const SNC_BUFFER *in, SNC_FRAME_INFO *fi);
// 1 when the lengths obey the type's rule, else 0 (0 for types above 13).
int SncPCheckFrame(int type, size_t token_len, size_t data_len);
const char *SncIFrameName(int type);
// SNCERR_WRONG_TARGET only; anything else SNCERR_INTERNAL.
int SncPMakeErrorFrame(SNC_HDL hdl, int code, uint16_t extra_flags, SNC_BUFFER *out);
// The SNC code an FR_ERROR carries, or SNC_ERR_NO_CODE; hdl ends in
// SNC_STATE_ERROR. The peer's names are information only.
int SncPReceiveErrorFrame(SNC_HDL hdl, const SNC_FRAME_INFO *fi);
// What SncPReceiveErrorFrame gives for a frame without a readable code.
constexpr int SNC_ERR_NO_CODE = -10;

// ---------------------------------------------------------------------------
// Context establishment and the frame state machine (sncctx.cpp, sncfsm.cpp)
// ---------------------------------------------------------------------------

// Result flags of one machine step.
enum : int {
  SNC_FLOW_SEND = 2,       // a frame stands in the output buffer
  SNC_FLOW_HANDSHAKE = 4,  // the handshake still runs
  SNC_FLOW_DATA = 8,       // user data was received
};

// Starts a role (SNC_INITIATE imports the peer name and acquires
// credentials with usage). SNCERR_OK, SNCERR_BAD_SNC_HDL,
// SNCERR_SESSION_ACTIVE, SNCERR_NO_RESOURCE or the name/credential code.
int SncPSessionStart(SNC_HDL hdl, size_t hint, int role, gss_cred_usage_t usage);
// Restarts the session for a new (type 2, 3) or refreshed (4, 5) context;
// the state becomes type, or SNC_STATE_ERROR on failure.
int SncPReplaceContext(SNC_HDL hdl, int type);
// One handshake step; out is released by the caller through the adapter.
int SncPEstablishContext(SNC_HDL hdl, const gss_buffer_desc *in, gss_buffer_desc *out);
// Remaining context lifetime; SNCERR_INTERNAL outside ESTABLISHED.
int SncPContextTime(SNC_HDL hdl, SNC_ADAPTER *ad, OM_uint32 *seconds);
// One output step: at most one frame into out; *consumed the user data
// taken (all or nothing).
int SncPFrameOut(SNC_HDL hdl, const SNC_BUFFER *in, SNC_BUFFER *out, size_t *consumed, int *flags);
// One received frame from the front of in: *consumed its length, user
// data (into in or the session's unwrapped buffer) and a reply frame.
int SncPFrameIn(SNC_HDL hdl, const SNC_BUFFER *in, SNC_BUFFER *reply, const void **data,
                size_t *len, size_t *consumed, int *flags);
