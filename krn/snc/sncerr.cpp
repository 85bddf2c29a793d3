// SNC return codes: names, descriptions, and the calls that turn a code into
// the thread's error information or report a session's saved error.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "krn/dptrc/err.h"
#include "krn/snc/sncint.h"
#include "zorresult.h"

namespace {

// Translates SNC return codes into names and descriptions and gives callers access to the error
// saved in a session. Names and descriptions come from one table, searched linearly.
// SncErrorInformation and SncGetErrorText read a session's last_error under the SNC mutex and copy
// it out, the first into storage of the calling thread, the second into the caller's buffer. Texts
// that have to be built at run time also live per thread, so a returned pointer is overwritten
// only by a later call of the same kind.
struct SncErrRow {
  int code;
  const char *name;
  const char *description;
};

// Looked up by the first row with the code; the last row ends the table and
// answers for code 1.
// clang-format off
constexpr SncErrRow sncerr_list[] = {
    {SNCERR_OK, "ZOR_O_K", ""},
    {SNCERR_INIT, "SNCERR_INIT", "Resource problem or gssapi library invalid/missing"},
    {SNCERR_NO_SEC, "SNCERR_NO_SEC", "BUG: SNC not active -- the app mustn't call this routine"},
    {SNCERR_NO_RESOURCE, "SNCERR_NO_RESOURCE", "Resource shortage -- memory allocation failed"},
    {SNCERR_GSSAPI, "SNCERR_GSSAPI", "An operation failed at the GSS-API level"},
    {SNCERR_QOP_UNAVAIL, "SNCERR_QOP_UNAVAIL", "Installed product lacks requested protection level"},
    {SNCERR_AUTH_FAILED, "SNCERR_AUTH_FAILED", "Authentication failure, no peer name available"},
    {SNCERR_FUNC_ARGS, "SNCERR_FUNC_ARGS", "(bug) Invalid arguments supplied for SNC-API call"},
    {SNCERR_NI, "SNCERR_NI", "NI layer returned an error"},
    {SNCERR_INTERNAL, "SNCERR_INTERNAL", "(bug) SNC-layer is confused."},
    {SNCERR_DEAD, "SNCERR_DEAD", "The referenced session has already been shut down"},
    {SNCERR_INVALID_FRAME, "SNCERR_INVALID_FRAME", "A received frame is invalid/truncated or is no SNC-frame"},
    {SNCERR_CONTEXT_EXPIRED, "SNCERR_CONTEXT_EXPIRED", "The security context of the current session has expired"},
    {SNCERR_TRY_LATER, "SNCERR_TRY_LATER", "(bug) information not yet available -- must be handled gracefully"},
    {SNCERR_NOT_AVAIL, "SNCERR_NOT_AVAIL", "(bug) The requested service/info is not available"},
    {SNCERR_WRONG_FRAME, "SNCERR_WRONG_FRAME", "(bug) Received frame(-type) unexpected for current state"},
    {SNCERR_NAME_TOO_LONG, "SNCERR_NAME_TOO_LONG", "Name exceeds the size of the internal static buffer"},
    {SNCERR_INVALID_NAME, "SNCERR_INVALID_NAME", "The supplied name looks invalid (syntax error?)"},
    {SNCERR_INVALID_NAMETYPE, "SNCERR_INVALID_NAMETYPE", "Nametype prefix is not recognized or missing"},
    {SNCERR_SESSION_ACTIVE, "SNCERR_SESSION_ACTIVE", "(bug) Invalid operation for an active session was requested"},
    {SNCERR_MISSING_FEATURE, "SNCERR_MISSING_FEATURE", "Established context lacks requested data protection services"},
    {SNCERR_BUFFER_TOO_SMALL, "SNCERR_BUFFER_TOO_SMALL", "(bug) The requested information exceeds the buffer size"},
    {SNCERR_INIT_FIRST, "SNCERR_INIT_FIRST", "(bug) SncInit() has to be called first!"},
    {SNCERR_WRONG_TRANSPORT, "SNCERR_WRONG_TRANSPORT", "(bug) A session handle is used with inappropriate API calls"},
    {SNCERR_BAD_SNC_HDL, "SNCERR_BAD_SNC_HDL", "(bug) Bad/invalid session handle passed to SNC-call"},
    {SNCERR_SHLIBS_UNSUP, "SNCERR_SHLIBS_UNSUP", "Runtime loading of shared libs not avail on this platform"},
    {SNCERR_INSECURE, "SNCERR_INSECURE", "A message with insufficient data protection was received"},
    {SNCERR_OVERSECURE, "SNCERR_OVERSECURE", "A message with excessive data protection was received"},
    {SNCERR_SHUTDOWN_MSG, "SNCERR_SHUTDOWN_MSG", "Peer has terminated the session and sent a notification"},
    {SNCERR_SHUTDOWN, "SNCERR_SHUTDOWN", "Peer has terminated the session"},
    {SNCERR_REFRESH_WRONG_CRED, "SNCERR_REFRESH_WRONG_CRED", "The new security context authenticated a different user"},
    {SNCERR_UNKNOWN_PARAM, "SNCERR_UNKNOWN_PARAM", "(bug) The specified parameter type is unknown/undefined"},
    {SNCERR_PARAM_DENIED, "SNCERR_PARAM_DENIED", "(bug) A parameter can't be set/changed in current state"},
    {SNCERR_BAD_QOP_VALUE, "SNCERR_BAD_QOP_VALUE", "(bug) An invalid QOP value was requested"},
    {SNCERR_BAD_NT_PREFIX, "SNCERR_BAD_NT_PREFIX", "The nametype prefix is garbled or missing in name"},
    {SNCERR_BAD_MECH_PREFIX, "SNCERR_BAD_MECH_PREFIX", "The mechanism prefix is garbled or missing in name"},
    {SNCERR_PLAUSI, "SNCERR_PLAUSI", "Releasing a gssapi object failed.  (bug in SNC or GSSAPI)"},
    {SNCERR_UNKNOWN_MECH, "SNCERR_UNKNOWN_MECH", "The mechanism within the name is not known/available"},
    {SNCERR_STRANGE_GSSAPI, "SNCERR_STRANGE_GSSAPI", "(bug) The GSS-API mechanism exercises unexpected behaviour"},
    {SNCERR_WRONG_TARGET, "SNCERR_WRONG_TARGET", "The target's name differs from the name that you provided"},
    {SNCERR_AUTH_MISMATCH, "SNCERR_AUTH_MISMATCH", "Authenticated user differs from expected peer (ACLentry)"},
    {SNCERR_EXPNAME_UNSUPP, "SNCERR_EXPNAME_UNSUPP", "The loaded gssapi library doesn't support exported names"},
    {SNCERR_UNICODE_MISSING, "SNCERR_UNICODE_MISSING", "This function is not implementted for the ZOR UNICODE environment"},
    {SNCERR_UNICODE_CONVERSION, "SNCERR_UNICODE_CONVERSION", "A printable string could not be converted from UNICODE to 8-bit chars"},
    {SNCERR_THREAD_MALFUNCT, "SNCERR_THREAD_MALFUNCT", "The SNC Mutex could not be initialized"},
    {SNCERR_MUTEX_LOCKED, "SNCERR_MUTEX_LOCKED", "The (global) SNC Mutex is currently locked"},
    {SNCERR_MUTEX_ERROR, "SNCERR_MUTEX_ERROR", "ThrMtxTryLock(snc_global_mtx) failed unexpectedly"},
    {SNCERR_INCOMPAT_MECH, "SNCERR_INCOMPAT_MECH", "The peer's SNC library is non-interoperable with ours"},
    {1, "Unknown error", ""},
};
// clang-format on

const SncErrRow *FindRow(int rc) {
  // Code 1 has a row of its own and is found like the others. Null means that the code is not
  // listed, and both callers supply their own answer for that.
  for (const SncErrRow &r : sncerr_list)
    if (r.code == rc) return &r;
  return nullptr;
}

// The adapter #1 default session, or what a given handle names; null with
// *rc set when neither serves.
SNC_HDL_DESC *SessionFor(SNC_HDL hdl, int *rc) {
  if (hdl == nullptr) {
    // The default session belongs to the adapter in slot 0 alone; one held by a later adapter is
    // not considered. This reads shared state, so the caller must hold the SNC mutex.
    if (snc_ads_count < 1 || snc_ads[0] == nullptr || snc_ads[0]->default_hdl == nullptr) {
      *rc = SNCERR_BAD_SNC_HDL;
      return nullptr;
    }
    return snc_ads[0]->default_hdl;
  }
  // A given handle is checked before anything reads through it. It does not fall back to the
  // default session when it is invalid.
  if (!SncPValidHdl(hdl)) {
    *rc = SNCERR_BAD_SNC_HDL;
    return nullptr;
  }
  return hdl;
}

// The texts SncErrorInformation hands out. A saved error belongs to its
// session, and the default session is everyone's: another thread's failing
// call frees its record while this caller still reads it. So each thread
// reads its own copy, valid until its next SncErrorInformation.
struct ErrorInfoTexts {
  // The strings stay in the thread's slot between calls, because SNC_ERROR_INFO holds only
  // pointers into them.
  std::string err_name, function, module, message, gss_call, maj_text, min_text, argument;
};
ZorLasting<ZorResultStore<ErrorInfoTexts>> gErrorInfoTexts;

// An unknown code's name, the calling thread's: a caller that traces the
// name of one unknown code never sees another thread's code in its line,
// and the name stays readable after its thread ended until a later thread
// takes the slot.
struct UnknownName {
  char text[64];
};
ZorLasting<ZorResultStore<UnknownName>> gUnknownName;

}  // namespace

// Listed codes return a constant from the table. For others the number is formatted: if 99 has no
// row, the result is "Unknown errorcode 99". Two unlisted codes named in one trace call would
// share the same buffer, so copy the first name before asking for the second.
const char *SncErrorName(int rc) {
  if (const SncErrRow *r = FindRow(rc)) return r->name;
  UnknownName *mine = gUnknownName.value.MineOrNull();
  if (mine == nullptr) return "Unknown errorcode";
  snprintf(mine->text, sizeof mine->text, "Unknown errorcode %d", rc);
  return mine->text;
}

// Both outcomes are string constants, so the pointer stays valid for the life of the program and
// is never null.
const char *SncErrorDescription(int rc) {
  const SncErrRow *r = FindRow(rc);
  return r ? r->description : "";
}

void SncErrSet(int rc) {
  SncPMutexGuard lock;
  // If the error information already carries this code it was set closer to the cause and may hold
  // more detail, which the bare entry below would wipe out.
  if (SncPErrHasSncCode(rc)) return;
  SncPErrSet(nullptr, 0, nullptr, rc, nullptr);
}

// Copies the saved error of a session, or of the default session for a null handle, into *info.
// After the null check *info is cleared, so on each later failure it holds empty fields and not
// those of an earlier call.
int SncErrorInformation(SNC_HDL hdl, int rc, SNC_ERROR_INFO *info) {
  if (ct_level >= 3)
    SncPDevTrace(3, "->> %.32s(snc_hdl=%p, rc=%d, &error_info=%p)\n", "SncErrorInformation",
                 static_cast<void *>(hdl), rc, static_cast<void *>(info));
  if (info == nullptr) return SNCERR_FUNC_ARGS;
  *info = SNC_ERROR_INFO{};
  if (!snc_sec_avail) return snc_initialized ? SNCERR_NO_SEC : SNCERR_INIT_FIRST;
  SncPMutexGuard lock;
  // Asked again under the lock, as the state can change while this thread waits for it. The first
  // test lets a caller leave without taking the mutex when SNC is off.
  if (!snc_sec_avail) return snc_initialized ? SNCERR_NO_SEC : SNCERR_INIT_FIRST;
  int bad = SNCERR_OK;
  SNC_HDL_DESC *s = SessionFor(hdl, &bad);
  if (s == nullptr) return bad;
  const SNC_SAVED_ERROR *e = s->last_error;
  // The saved error is handed out only for the code the caller asks about. If the session has
  // since failed with another code, the answer is SNCERR_NOT_AVAIL and not a description of the
  // wrong error.
  if (e == nullptr || e->code != rc) return SNCERR_NOT_AVAIL;
  ErrorInfoTexts *mine = gErrorInfoTexts.value.MineOrNull();
  if (mine == nullptr) return SNCERR_NO_RESOURCE;  // nothing that stays readable
  try {
    ErrorInfoTexts &t = *mine;
    // Copied as well, because for an unlisted code SncErrorName returns a buffer that the thread's
    // next unlisted code overwrites.
    t.err_name = SncErrorName(rc);
    t.function = e->function;
    t.module = e->module;
    t.message = e->message;
    t.gss_call = e->gss_call;
    t.maj_text = e->maj_text;
    t.min_text = e->min_text;
    // An argument not marked printable is replaced by an empty text, as it cannot be read as a C
    // string.
    t.argument = e->arg_printable ? static_cast<const char *>(e->argument) : "";
    // The pointers are taken only after all the strings are assigned. An assignment may move a
    // string's storage, and one that throws must not leave *info pointing at half-updated texts.
    info->err_name = t.err_name.c_str();
    info->function = t.function.c_str();
    info->module = t.module.c_str();
    info->message = t.message.c_str();
    info->gss_call = t.gss_call.c_str();
    info->maj_text = t.maj_text.c_str();
    info->min_text = t.min_text.c_str();
    info->argument = t.argument.c_str();
  } catch (const std::bad_alloc &) {
    // Without room for the copy there is nothing that stays readable.
    *info = SNC_ERROR_INFO{};
    return SNCERR_NO_RESOURCE;
  }
  // Needs no copy, since descriptions are constants. It and the numbers below cannot throw, so
  // they are filled in after the try block.
  info->description = SncErrorDescription(rc);
  info->line = static_cast<int>(e->line);
  info->rc = e->code;
  return SNCERR_OK;
}

// Copies one text of the session's saved error, whatever its code, and returns 1 if there was
// something to copy, otherwise 0. Each exit is traced with its reason, which the return value
// cannot express. Unlike SncErrorInformation, no default session stands in for an invalid handle.
unsigned char SncGetErrorText(SNC_HDL hdl, int number, char *buffer, unsigned len) {
  static const char *const kFn = "SncGetErrorText";
  if (ct_level >= 3)
    SncPDevTrace(3, "%.32s(snc_hdl=%p, number=%d, buffer=%p, buffer_len=%u)\n", kFn,
                 static_cast<void *>(hdl), number, static_cast<void *>(buffer), len);
  SncPMutexGuard lock;
  if (!snc_initialized) {
    SncPApiTrace(hdl, kFn, SNCERR_INIT_FIRST, 0);
    return 0;
  }
  if (!snc_sec_avail) {
    SncPApiTrace(hdl, kFn, SNCERR_NO_SEC, 0);
    return 0;
  }
  if (buffer == nullptr || len == 0) {
    SncPApiTrace(hdl, kFn, SNCERR_FUNC_ARGS, 0);
    return 0;
  }
  if (!SncPValidHdl(hdl)) {
    SncPApiTrace(hdl, kFn, SNCERR_BAD_SNC_HDL, 0);
    return 0;
  }
  unsigned char copied = 0;
  // Without a saved error the buffer is not touched at all, so a caller must look at the result
  // before reading it.
  if (const SNC_SAVED_ERROR *e = hdl->last_error) {
    buffer[0] = '\0';
    buffer[len - 1] = '\0';  // whatever fits, the last byte is the caller's terminator
    // 0 selects the major status text and 1 the minor one. Any other number gives null, which
    // leaves an empty string in the buffer and the result 0.
    const char *text = number == 0 ? e->maj_text : number == 1 ? e->min_text : nullptr;
    if (text != nullptr && text[0] != '\0') {
      // Longer text is cut to fit: with len 8, an 11-character text gives 7 characters and the
      // terminator. Truncation is not reported, and with len 1 the result is 1 although only the
      // terminator fits.
      const size_t n = std::min(strlen(text), static_cast<size_t>(len) - 1);
      memcpy(buffer, text, n);
      buffer[n] = '\0';
      copied = 1;
    }
  }
  SncPApiTrace(hdl, kFn, SNCERR_OK, 0);
  return copied;
}
