// SNC on conversations: parameters, the session of an entry, and the
// reporting and conversion calls.
#include "krn/cpic/cpicsnc.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicstate.h"
#include "krn/gw/gwhdr.h"
#include "krn/cpic/cpictrc.h"
#include "krn/snc/snc.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;
constexpr int kSncNameMax = 256;  // characters of a name in snc_data

// Read only under snc_cs; atomic so a caller may look without it.
std::atomic<bool> snc_initialized{false};
// The library SNC was started with, for the warning when a later
// conversation names another one.
ZOR_UC snc_started_lib[kSncNameMax + 1];

// Holds snc_cs for a scope.
struct SncCsGuard {
  // The lock is held until the scope ends, so early error returns release it too. Copying is
  // deleted because a second guard object would unlock snc_cs twice.
  SncCsGuard() { ThrCSLock(&snc_cs); }
  ~SncCsGuard() { ThrCSUnlock(&snc_cs); }
  SncCsGuard(const SncCsGuard &) = delete;
  SncCsGuard &operator=(const SncCsGuard &) = delete;
};

// Public calls accept a null rc: the same code is also their return value, so nothing is lost when
// the caller passes none.
void SetRc(int *rc, int value) {
  if (rc != nullptr) *rc = value;
}

int ParamError(const ZOR_UC *function, const ZOR_UC *parameter, int *rc) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, function, parameter, cU("<NULL>"));
  SetRc(rc, CM_PARAMETER_ERROR);
  return CM_PARAMETER_ERROR;
}

// Sets only the code. The caller has to record the error details first, since nothing here says
// what went wrong.
int Fail(int *rc) {
  SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
  return CM_PRODUCT_SPECIFIC_ERROR;
}

void TraceSncError(const ZOR_UC *function, const ZOR_UC *call, int sncRc) {
  DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, tf, cU("%s: %s (%s)"), function, call,
               SncErrorNameU(sncRc));
}

// A value from "name=" of the argument vector (fromArgv 1), else from the
// environment; source names where it came from.
struct Found {
  // Room for the longest accepted name plus its terminator. Take checks the length before it
  // copies, so text is either complete or not written.
  ZOR_UC text[kSncNameMax + 1];
  const ZOR_UC *source = nullptr;
};
// kNone and kTooLong must stay apart: after kNone a caller goes on with what it has, after
// kTooLong it has to stop, with the error already recorded.
enum class Got { kNone, kValue, kTooLong };

// A value longer than the record's kSncNameMax, refused (769, 19): cut, a
// name would name another partner, and a number would be read as another
// one (zeros before a 1 cut to 0: SNC off, the data in the clear).
Got TooLong(const char *name, size_t length) {
  // The converted name is kept in a variable because its characters are used by both the trace and
  // the error record below.
  const auto shown = SysToUc(name);
  DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, tf, cU("%s: %s too long (%d)"), cU("STISncGetEnv"),
               shown.c_str(), static_cast<int>(length));
  ZOR_UC text[48];
  snprintf_sUc(text, std::size(text), cU("%d (max: %d)"), static_cast<int>(length), kSncNameMax);
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, cU("STISncGetEnv"), shown.c_str(),
              text);
  return Got::kTooLong;
}

// The limit counts characters without the terminator: 256 are accepted and copied with their NUL
// into the 257 places of text, while 257 are refused.
Got Take(const char *name, const ZOR_UC *value, const ZOR_UC *source, Found *out) {
  const size_t length = strlenUc(value);
  if (length > static_cast<size_t>(kSncNameMax)) return TooLong(name, length);
  strcpy_sUc(out->text, kSncNameMax + 1, value);
  out->source = source;
  return Got::kValue;
}

// The argument vector goes first and settles the matter: once name= is found there, the
// environment is not asked, even if that value is then refused as too long. With envToo false a
// value can come from the argument vector only.
Got Lookup(const char *name, int fromArgv, bool envToo, Found *out) {
  if (fromArgv == 1) {
    char prefix[32];
    // The longest name looked up here, SNC_PARTNERNAME, makes a prefix of 16 characters and a NUL,
    // well within the 32 bytes. A longer name would be cut by snprintf and lose its "=".
    snprintf(prefix, sizeof prefix, "%s=", name);
    const char *value = StSearchPar(prefix, 0);
    // The converted value is a temporary that lives until the end of this statement. That is
    // enough, because Take copies the characters into out instead of keeping the pointer.
    if (value != nullptr) return Take(name, SysToUc(value).c_str(), cU("cmdline"), out);
  }
  if (!envToo) return Got::kNone;
  const ZOR_UC *value = STIGetenv(SysToUc(name).c_str());
  if (value == nullptr) return Got::kNone;
  return Take(name, value, cU("env"), out);
}

// False when the value was refused as too long (recorded).
bool FillName(ZOR_UC *field, const char *name, int fromArgv, bool envToo) {
  // A name already in the record wins over both outside sources, so Lookup is not even asked.
  if (field[0] != cU('\0')) return true;
  Found f;
  const Got got = Lookup(name, fromArgv, envToo, &f);
  // Finding nothing is a success that leaves the field empty; only kTooLong makes the result
  // false.
  if (got != Got::kValue) return got == Got::kNone;
  strcpy_sUc(field, kSncNameMax + 1, f.text);
  DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: %s from %s: %s\n"), cU("STISncGetEnv"),
           SysToUc(name).c_str(), f.source, field);
  return true;
}

// A number as atoi reads it (leading blanks, a sign, the digits up to the
// first other character; none: 0), but whole: beyond the range of a long
// long it stays beyond any range instead of wrapping into one.
long long WholeNumber(const ZOR_UC *text) { return strtoll(UcToSys(text).c_str(), nullptr, 10); }

// An SNC number out of its range: error 769 with the value, 19.
int BadNumber(const ZOR_UC *parameter, long long value) {
  // The callers pass "snc_mode", "snc_qop" or "snc_role"; adding 4 skips "snc_", so the trace
  // shows the bare word while the error record below keeps the full name.
  DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, tf, cU("%s: invalid %s (%lld)"), cU("STISncGetEnv"),
               parameter + 4, value);
  ZOR_UC text[24];
  // A value that fits an int is shown in its 32-bit form, so -1 reads 0xFFFFFFFF and 256 reads
  // 0x100. A larger one needs the long form: 4294967296 reads 0x100000000. The longest text, 0x
  // and 16 digits, fits the 24 places.
  if (value >= INT_MIN && value <= INT_MAX)
    snprintf_sUc(text, std::size(text), cU("0x%X"), static_cast<unsigned>(value));
  else
    snprintf_sUc(text, std::size(text), cU("0x%llX"), static_cast<unsigned long long>(value));
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, cU("STISncGetEnv"), parameter,
              text);
  return CM_PARAMETER_ERROR;
}

// A name without its surrounding double quotes, in place.
void StripQuotes(ZOR_UC *name, const ZOR_UC *what) {
  // A name without a leading quote is left as it is, even if it ends with one.
  if (name[0] != cU('"')) return;
  DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: strip off quotes %s\n"), cU("STISncInit"), what);
  size_t n = strlenUc(name);
  // For "AB" in quotes n is 4: the move brings A, B, the closing quote and the NUL to the front, n
  // becomes 3, and the quote at index 2 turns into the terminator. For a lone quote n drops to 0,
  // and the test n > 0 keeps the code from looking at name[-1].
  memmove(name, name + 1, n * sizeof(ZOR_UC));  // the terminator moves too
  --n;
  if (n > 0 && name[n - 1] == cU('"')) name[n - 1] = cU('\0');
}

// SNC up once per process: the flag is tested and set under snc_cs together
// with SncInit, so two first users never both start it. CM_OK or the
// failure (recorded).
int EnsureSncInit(const ZOR_UC *function, const ZOR_UC *lib, unsigned kind, int *rc) {
  SncCsGuard guard;
  if (snc_initialized.load(std::memory_order_acquire)) {
    // Only one library serves the process. A conversation that names another one still gets CM_OK
    // and runs with the first, so this trace line is the only sign of the difference. If SNC was
    // started without a library name, snc_started_lib is empty and any name given later brings the
    // warning.
    if (lib != nullptr && lib[0] != cU('\0') && strcmpUc(lib, snc_started_lib) != 0)
      DPTRC_IF(ct_level >= DPTRC_ERR, tf,
               cU("%s: SNC runs with library '%s'; '%s' of this conversation is not loaded\n"),
               function, snc_started_lib, lib);
    return CM_OK;
  }
  if (lib != nullptr && lib[0] != cU('\0')) {
    // The library name has to be set before SncInitU runs, as that call starts SNC. Without a name
    // the parameter is left untouched.
    const int set = SncSetParamU(SNC_PARAM_LIBNAME, lib);
    if (set != SNCERR_OK) {
      TraceSncError(function, cU("SncSetParam"), set);
      SncErrSet(set);
      return Fail(rc);
    }
  }
  unsigned char available = 0;
  // Success of this call is not enough: available tells separately whether there is any security
  // behind it, and is checked on its own below.
  const int init = SncInitU(kind, nullptr, &available);
  if (init != SNCERR_OK) {
    TraceSncError(function, cU("SncInit"), init);
    SncErrSet(init);
    return Fail(rc);
  }
  if (!available) {
    // Not marked initialised: the next conversation asks again and refuses
    // again, instead of a session that would pass data in the clear.
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_NOT_AVAILABLE, cU("no security"));
    // Ends the start made above, so that the next caller can go through SncInitU again from the
    // beginning.
    SncDone();
    return Fail(rc);
  }
  // The name is written before the flag is set, and both under snc_cs, so whoever takes the lock
  // and finds the flag set also finds the name that belongs to it. A null lib is stored as an
  // empty string.
  strncpy_sUc(snc_started_lib, kSncNameMax + 1, lib != nullptr ? lib : cU(""), kSncNameMax);
  snc_initialized.store(true, std::memory_order_release);
  return CM_OK;
}

// The opening of ZOR_CMSNCNAME and ZOR_CMACLKEY: the entry with SNC on and
// a session, or null with *result set.
CONV_PROTO *SncEntry(const ZOR_UC *function, const char *id, int code, int *rc, int *result) {
  // The checks run from the conversation to its session: id known, call allowed in the present
  // state, globals there, SNC on, handle there. On each refusal *result holds the code the public
  // call returns as it is, so a null entry must be followed by returning *result.
  ErrClear();
  CONV_PROTO *entry = STISearchUserConv(id, 1);
  if (entry == nullptr) {
    SetRc(rc, CM_PARAMETER_ERROR);
    *result = CM_PARAMETER_ERROR;
    return nullptr;
  }
  *result = STIDAQLocCheckState(id, code, entry, rc);
  if (*result != CM_OK) return nullptr;
  STITraceCallStart(function, id, entry);
  CPIC_GLOB *glob = STIGetGlob();
  if (glob == nullptr) {
    SetRc(rc, CM_RESOURCE_FAILURE_RETRY);
    *result = CM_RESOURCE_FAILURE_RETRY;
    return nullptr;
  }
  if (entry->snc_state != CPIC_SNC_ON) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_DISABLED, CpicIdText(id).text, glob->own_name);
    *result = Fail(rc);
    return nullptr;
  }
  // The state alone does not prove a session, so the handle is tested too. The callers pass it to
  // SNC without another check.
  if (entry->snc_hdl == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_INV_HANDLE, CpicIdText(id).text);
    *result = Fail(rc);
    return nullptr;
  }
  return entry;
}

// The opening of the two conversions: trace, set-up and SNC.
// The conversions' opening, written before any argument is looked at.
void ConversionOpening(const ZOR_UC *function) {
  CpicTrcInit(true, false, 0, true, cU("cpicsnc"));
  DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("********* %s *********\n"), function);
}

int ConversionSetUp(const ZOR_UC *function, const ZOR_UC *lib, int *rc) {
  int setRc = CM_OK;
  // The globals are set up before SNC is started. These calls have no conversation, so nothing
  // earlier can be relied on to have done either step.
  const int init = STInitGlobals(&setRc, 0, nullptr, 0);
  if (init != CM_OK) {
    SetRc(rc, init);
    return init;
  }
  return EnsureSncInit(function, lib, 0, rc);
}

}  // namespace

// Looks at the flag without taking snc_cs. The answer may be out of date by the time it is used,
// so code that depends on SNC being up goes through EnsureSncInit, which tests again under the
// lock.
bool STISncInitialized() { return snc_initialized.load(std::memory_order_acquire); }

// Clears the flag and the library name only; SNC itself is not ended by this call. The next
// EnsureSncInit then takes the full start again.
void STISncReset() {
  snc_initialized.store(false, std::memory_order_release);
  snc_started_lib[0] = cU('\0');
}

int STISncGetEnv(CONV_PROTO *entry, int fromArgv) {
  snc_data *d = entry->snc_data;
  // Each number is checked as the value it was written as: cut into an int
  // or the byte first, 256 would turn the mode into 0 (SNC off, the data in
  // the clear), a quality of protection or role into another valid one.
  long long mode = d->mode;
  // A mode set in the record is used as it stands; only CPIC_SNC_MODE_ENV sends the search
  // outside. If neither source has SNC_MODE, mode keeps that constant and goes through the range
  // check below like any other value.
  if (d->mode == CPIC_SNC_MODE_ENV) {
    Found f;
    const Got got = Lookup("SNC_MODE", fromArgv, true, &f);
    if (got == Got::kTooLong) return CM_PARAMETER_ERROR;
    if (got == Got::kValue) {
      mode = WholeNumber(f.text);
      DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: SNC_MODE from %s: %lld\n"), cU("STISncGetEnv"),
               f.source, mode);
    }
  }
  if (mode < 0 || mode >= 3) return BadNumber(cU("snc_mode"), mode);
  // A refused value leaves the record as it was found.
  const snc_data before = *d;
  // Narrowing to a byte loses nothing here, because the check above has left only 0, 1 and 2.
  d->mode = static_cast<unsigned char>(mode);
  // With SNC off, the names, quality of protection and role are not looked up, so wrong values for
  // them cannot make the call fail.
  if (d->mode == 0) return CM_OK;
  // The first refused name ends the chain, and the whole record, mode included, goes back to its
  // earlier content. SNC_LIB passes false for envToo: the library can be named on the command line
  // but not through the environment.
  if (!FillName(d->partnername, "SNC_PARTNERNAME", fromArgv, true) ||
      !FillName(d->myname, "SNC_MYNAME", fromArgv, true) ||
      !FillName(d->lib, "SNC_LIB", fromArgv, false)) {
    *d = before;
    return CM_PARAMETER_ERROR;
  }
  Found f;
  // 0 in the record means that no quality of protection was chosen, so only then are the outside
  // sources asked. The role below follows the same rule.
  Got got = d->qop == 0 ? Lookup("SNC_QOP", fromArgv, true, &f) : Got::kNone;
  if (got == Got::kTooLong) {
    *d = before;
    return CM_PARAMETER_ERROR;
  }
  if (got == Got::kValue) {
    const long long qop = WholeNumber(f.text);
    DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: SNC_QOP from %s: %lld\n"), cU("STISncGetEnv"),
             f.source, qop);
    // This check only ensures that the number fits the byte it is stored in. Whether SNC accepts
    // the level shows later, when STISncInit hands it to SncSetQOP.
    if (qop < 0 || qop > UCHAR_MAX) {
      *d = before;
      return BadNumber(cU("snc_qop"), qop);
    }
    d->qop = static_cast<unsigned char>(qop);
  }
  got = d->role == 0 ? Lookup("SNC_ROLE", fromArgv, true, &f) : Got::kNone;
  if (got == Got::kTooLong) {
    *d = before;
    return CM_PARAMETER_ERROR;
  }
  if (got == Got::kValue) {
    // The word INITIATOR stands for 1, the value STISncInit compares its role argument with. Any
    // other text is read as a number, so a word without leading digits, such as ACCEPTOR, gives 0.
    const long long role = strcmpUc(f.text, cU("INITIATOR")) == 0 ? 1 : WholeNumber(f.text);
    DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: SNC_ROLE from %s: %lld\n"), cU("STISncGetEnv"),
             f.source, role);
    if (role < 0 || role > UCHAR_MAX) {
      *d = before;
      return BadNumber(cU("snc_role"), role);
    }
    d->role = static_cast<unsigned char>(role);
  }
  return CM_OK;
}

int STISncInit(CONV_PROTO *entry, int role) {
  constexpr ZOR_UC kFn[] = cU("STISncInit");
  // Makes a repeated call harmless: a conversation that already has SNC on keeps its session and
  // handle.
  if (entry->snc_state == CPIC_SNC_ON) return CM_OK;
  snc_data *d = entry->snc_data;
  int rc = CM_OK;
  if (EnsureSncInit(kFn, d->lib, role == 1 ? 9 : 0, &rc) != CM_OK) return CM_PRODUCT_SPECIFIC_ERROR;
  // Taken only now because EnsureSncInit holds the same lock itself and has released it on return.
  // From here the lock covers the whole building of the session, including the clean-up after a
  // failure.
  SncCsGuard guard;
  SNC_HDL hdl = nullptr;
  int s = SncSessionInit(&hdl);
  // call follows each step, so that the one failure exit below can name the step that set s. A new
  // step has to update both.
  const ZOR_UC *call = cU("SncSessionInit");
  if (s == SNCERR_OK) {
    // The quotes are removed in the record itself, so later readers of the entry see the bare
    // names as well.
    StripQuotes(d->partnername, cU("SNC_PARTNERNAME"));
    StripQuotes(d->myname, cU("SNC_MYNAME"));
    // Without an own name the step is left out and the session keeps whatever identity SNC gives
    // it.
    if (d->myname[0] != cU('\0')) {
      s = SncSetMyNameU(hdl, d->myname);
      call = cU("SncSetIdentity");
    }
  }
  const int q = d->qop;
  // The two roles differ in order: the initiator is given its partner first and the quality of
  // protection after that, the acceptor gets the quality first and is made acceptor last. Any role
  // other than 1 takes the acceptor branch.
  if (s == SNCERR_OK && role == 1) {
    s = SncSessionInitiatorU(hdl, 1, 0, d->partnername);
    call = cU("SncSessionInitiator");
    if (s == SNCERR_OK && q != 0) {
      s = SncSetQOP(hdl, q, 9, q);
      call = cU("SncSetQOP");
    }
  } else if (s == SNCERR_OK) {
    // A chosen level is passed as both first and last argument, so 3 gives 3, 9, 3. With none
    // chosen the acceptor still sets 8, 9, 9, whereas the initiator makes no call at all.
    s = q != 0 ? SncSetQOP(hdl, q, 9, q) : SncSetQOP(hdl, 8, 9, 9);
    call = cU("SncSetQOP");
    if (s == SNCERR_OK) {
      s = SncSessionAcceptor(hdl, 0);
      call = cU("SncSessionAcceptor");
    }
  }
  if (s != SNCERR_OK) {
    TraceSncError(kFn, call, s);
    SncErrSet(s);
    // A half-built session is given back here. The entry has not been touched yet, so it keeps its
    // former state and never points to a released handle.
    if (hdl != nullptr) SncSessionDone(&hdl);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  // The handle is stored before the state is switched on, because the other calls take the state
  // as their first sign that a session can be used.
  entry->snc_hdl = hdl;
  CpicStateSncOn(entry, kFn);
  return CM_OK;
}

int ZOR_CMSNCMODE(const char *id, unsigned char *mode, int *rc) {
  constexpr ZOR_UC kFn[] = cU("ZOR_CMSNCMODE");
  ErrClear();
  if (id == nullptr) return ParamError(kFn, cU("convid"), rc);
  if (mode == nullptr) return ParamError(kFn, cU("snc_mode"), rc);
  CONV_PROTO *entry = STISearchUserConv(id, 1);
  if (entry == nullptr) {
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  // The state check comes before anything is written to mode, so a refused call leaves the
  // caller's byte alone.
  const int check = STIDAQLocCheckState(id, CM_SNCMODE, entry, rc);
  if (check != CM_OK) return check;
  STITraceCallStart(kFn, id, entry);
  if (entry->snc_state == CPIC_SNC_ON) {
    *mode = 1;
    DPTRC_IF(entry->trace_level >= DPTRC_FLOW, entry->trace_file, cU("%s: snc mode : ON\n"), kFn);
  } else if (entry->snc_state == CPIC_SNC_OFF) {
    *mode = 0;
    DPTRC_IF(entry->trace_level >= DPTRC_FLOW, entry->trace_file, cU("%s: snc mode : OFF\n"), kFn);
  } else {
    // A state that is neither on nor off is reported as an error, with the number found, rather
    // than as off. The caller's mode byte is not written in that case.
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_INV_STATE, kFn, entry->snc_state);
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMSNCNAME(const char *id, ZOR_UC *buffer, int size, int *rc) {
  constexpr ZOR_UC kFn[] = cU("ZOR_CMSNCNAME");
  if (id == nullptr) return ParamError(kFn, cU("convid"), rc);
  if (buffer == nullptr) return ParamError(kFn, cU("sncname"), rc);
  int result = CM_OK;
  CONV_PROTO *entry = SncEntry(kFn, id, CM_SNCNAME, rc, &result);
  if (entry == nullptr) return result;
  // Held until return, so the lock covers both the query and the copying of the name, which SNC
  // hands out only as a pointer.
  SncCsGuard guard;
  const ZOR_UC *name = nullptr;
  const int s = SncGetPeerNameU(entry->snc_hdl, &name);
  if (s != SNCERR_OK) {
    TraceSncError(kFn, cU("SncGetPeerName"), s);
    SncErrSet(s);
    return Fail(rc);
  }
  const int len = static_cast<int>(strlenUc(name));
  // size counts characters including the terminator: a name of 10 needs 11, and a size of 10 is
  // refused. Nothing is copied then, and the error record carries the size given and the length
  // without the NUL.
  if (size <= len) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_AREA_TOO_SMALL, cU("sncname"), kFn, size, len);
    return Fail(rc);
  }
  memcpy(buffer, name, (static_cast<size_t>(len) + 1) * sizeof(ZOR_UC));
  DPTRC_IF(entry->trace_level >= DPTRC_FLOW, entry->trace_file, cU("%s: SNC Name = %s\n"), kFn,
           buffer);
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMACLKEY(const char *id, unsigned char *buffer, int size, int *length, int *rc) {
  constexpr ZOR_UC kFn[] = cU("ZOR_CMACLKEY");
  if (id == nullptr) return ParamError(kFn, cU("convid"), rc);
  if (buffer == nullptr) return ParamError(kFn, cU("aclkey"), rc);
  if (length == nullptr) return ParamError(kFn, cU("retlen"), rc);
  int result = CM_OK;
  CONV_PROTO *entry = SncEntry(kFn, id, CM_ACLKEY, rc, &result);
  if (entry == nullptr) return result;
  SncCsGuard guard;
  const void *key = nullptr;
  int len = 0;
  const int s = SncGetPeerAclKey(entry->snc_hdl, &key, &len);
  if (s != SNCERR_OK) {
    TraceSncError(kFn, cU("SncGetPeerAclKey"), s);
    SncErrSet(s);
    return Fail(rc);
  }
  // The key is plain bytes without a terminator, so a buffer of exactly len bytes is enough,
  // unlike in ZOR_CMSNCNAME. On refusal neither buffer nor length is written; the needed size is
  // in the error record.
  if (size < len) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_AREA_TOO_SMALL, cU("aclkey"), kFn, size, len);
    return Fail(rc);
  }
  memcpy(buffer, key, static_cast<size_t>(len));
  *length = len;
  DPTRC_IF(entry->trace_level >= DPTRC_FLOW, entry->trace_file, cU("%s: Aclkey len = %d\n"), kFn,
           len);
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMACLKEYTONAME(const ZOR_UC *lib, const unsigned char *key, int keyLength, ZOR_UC *name,
                       int size, int *rc) {
  constexpr ZOR_UC kFn[] = cU("ZOR_CMACLKEYTONAME");
  ErrClear();
  ConversionOpening(kFn);
  if (key == nullptr) return ParamError(kFn, cU("aclkey"), rc);
  if (name == nullptr) return ParamError(kFn, cU("sncname"), rc);
  if (STIGetGlob() == nullptr) {
    SetRc(rc, CM_RESOURCE_FAILURE_RETRY);
    return CM_RESOURCE_FAILURE_RETRY;
  }
  const int up = ConversionSetUp(kFn, lib, rc);
  if (up != CM_OK) return up;
  // Both numbers are cast to size_t for the call below, where a negative one would become a huge
  // length.
  if (keyLength < 0 || size <= 0)
    return ParamError(kFn, keyLength < 0 ? cU("aclkey") : cU("sncname"), rc);
  // Works on the caller's buffers alone and needs no session. The call is made outside snc_cs,
  // which EnsureSncInit has already released.
  const int s =
      SncAclKeyToNameU_r(key, static_cast<size_t>(keyLength), name, static_cast<size_t>(size));
  if (s != SNCERR_OK) {
    TraceSncError(kFn, cU("SncAclKeyToNameU_r"), s);
    return Fail(rc);
  }
  DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: SNC Name = %s\n%s: Aclkey len = %d\n"), kFn, name,
           kFn, keyLength);
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMNAMETOACLKEY(const ZOR_UC *lib, const ZOR_UC *name, unsigned char *key, int size,
                       int *keyLength, int *rc) {
  constexpr ZOR_UC kFn[] = cU("ZOR_CMNAMETOACLKEY");
  ErrClear();
  ConversionOpening(kFn);
  if (key == nullptr) return ParamError(kFn, cU("aclkey"), rc);
  if (name == nullptr) return ParamError(kFn, cU("sncname"), rc);
  if (keyLength == nullptr) return ParamError(kFn, cU("retlen"), rc);
  const int up = ConversionSetUp(kFn, lib, rc);
  if (up != CM_OK) return up;
  if (size < 0) return ParamError(kFn, cU("aclkey"), rc);
  size_t len = 0;
  // The length comes back in a local size_t, and the caller's int is set only after success, so a
  // failure leaves *keyLength as it was.
  const int s = SncNameToAclKeyU_r(name, key, static_cast<size_t>(size), &len);
  if (s != SNCERR_OK) {
    TraceSncError(kFn, cU("SncNameToAclKeyU_r"), s);
    SncErrSet(s);
    return Fail(rc);
  }
  *keyLength = static_cast<int>(len);
  DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: SNC Name = %s\n%s: Aclkey len = %d\n"), kFn, name,
           kFn, *keyLength);
  SetRc(rc, CM_OK);
  return CM_OK;
}

int STISncBuildFrame(const CONV_PROTO *entry, const char *id, const ZOR_RAW *token, int tokenLen,
                     const ZOR_RAW *zorParams, bool first, ZOR_RAW *out, int capacity) {
  // Only the first frame of a handshake can be the F_ZOR_INIT request, and only when the caller
  // supplies its parameter block. All others go out as F_ZOR_SEND, with a parameter block of
  // another size.
  const bool init = zorParams != nullptr && first;
  const int params = init ? CPIC_SNC_INIT_PARAMS : CPIC_SNC_SEND_PARAMS;
  // The room is worked out by subtracting from capacity instead of adding to tokenLen, so a very
  // large token length cannot overflow the sum and slip through. An empty token is accepted.
  if (token == nullptr || tokenLen < 0 || out == nullptr ||
      tokenLen > capacity - APPC_HDR_LEN - params)
    return -1;
  const CPIC_REQ req = {.request = init ? F_ZOR_INIT : F_ZOR_SEND,
                        .conv_id = id,
                        .info = SYNC_CPIC_FUNCTION | WITH_GW_ZOR_PARAMS_HDR,
                        .info2 = GW_SNC_ACTIVE | SNC_INIT_PHASE,
                        .vector = F_V_SEND_DATA | F_V_RECEIVE,
                        .params_len = static_cast<unsigned>(params),
                        .length = CPIC_SNC_RECEIVE_MAX};
  // The init request works on the header already lying in out and does not use entry, so the
  // caller must have prepared that header. The send request is built from entry instead.
  if (init)
    STIRetypeReqHdr(out, req);
  else
    STIBuildReqHdr(entry, out, req);
  GwHdrView(out).Set(GwHdrAt::cli_info, init ? 1 : 0);
  ZOR_RAW *tail = out + APPC_HDR_LEN;
  // The token may lie in the same buffer as the frame, so the copy has to allow for overlap.
  memmove(tail, token, static_cast<size_t>(tokenLen));
  tail += tokenLen;
  if (init) {
    // The caller's block is taken over whole, then its two lengths are replaced: what travels in
    // this frame is the token, not the user data those parameters were written for.
    memcpy(tail, zorParams, CPIC_SNC_INIT_PARAMS);
    GwPut32(GwParamsField(tail, GwParamsAt::init_send_length), static_cast<uint32_t>(tokenLen));
    GwPut32(GwParamsField(tail, GwParamsAt::init_req_length), CPIC_SNC_RECEIVE_MAX);
  } else {
    GwPut32(GwParamsField(tail, GwParamsAt::send_length), static_cast<uint32_t>(tokenLen));
    GwPut32(GwParamsField(tail, GwParamsAt::req_length), CPIC_SNC_RECEIVE_MAX);
  }
  // The frame is header, token, then parameters, without gaps. Exchange hands this sum on as the
  // number of bytes to send.
  return APPC_HDR_LEN + tokenLen + params;
}

// ----------------------------------------------------------- the handshake

namespace {

// Exchanges of one handshake: a partner that never lets the context stand
// (answering requests for ever) is refused rather than followed.
constexpr int kMaxExchanges = 32;

int SncOutput(CONV_PROTO *e, const void *in, int len, unsigned char *done, const void **obuf,
              int *olen) {
  // The lock covers this one SNC call and not the gateway exchange that may follow, so other
  // conversations are not held up while this one waits for its partner.
  SncCsGuard guard;
  return SncProcessOutput(e->snc_hdl, in, len, done, obuf, olen);
}

int SncInput(CONV_PROTO *e, const void *in, int len, const void **data, int *dlen,
             const void **back, int *blen) {
  SncCsGuard guard;
  return SncProcessInput(e->snc_hdl, in, len, data, dlen, back, blen);
}

// The SNC error of a call recorded, CM_PRODUCT_SPECIFIC_ERROR.
int SncFailed(const ZOR_UC *function, const ZOR_UC *call, int sncRc, int *rc) {
  TraceSncError(function, call, sncRc);
  SncErrSet(sncRc);
  return Fail(rc);
}

// A failure of this layer that needs no SNC call, recorded.
int HandshakeFailed(const ZOR_UC *function, const ZOR_UC *what, int *rc) {
  DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, tf, cU("%s: %s"), function, what);
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_ERROR);
  return Fail(rc);
}

// The conversation ended after its gateway exchange failed.
int Ended(CONV_PROTO *entry, int result, int *rc, bool *ended) {
  // Callers return straight after this and do not touch entry again. The ended flag is needed
  // because the code alone does not tell: CM_PRODUCT_SPECIFIC_ERROR also comes from failures that
  // leave the conversation standing.
  STIDEAL(entry);
  if (ended != nullptr) *ended = true;
  SetRc(rc, result);
  return result;
}

// Sends one token as a handshake request built at header and reads the
// answer into header. CM_OK with the answer's data length in *answerLen
// (the data at header + hdr_len); else the conversation is ended and the
// result is 20 or the answer's AppcRc.
int Exchange(const ZOR_UC *function, char *convId, CONV_PROTO *entry, ZOR_RAW *header,
             const ZOR_RAW *token, int tokenLen, const ZOR_RAW *zorParams, bool first,
             int *answerLen, int *rc, bool *ended) {
  const int total = STISncBuildFrame(entry, convId, token, tokenLen, zorParams, first, header,
                                     CPIC_SNC_FRAME_ROOM);
  // Nothing has been sent at this point, yet the conversation is ended as after a failed exchange,
  // so every failure of this function leaves the caller in the same situation.
  if (total < 0) {
    DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, tf, cU("%s: token of %d bytes does not fit"),
                 function, tokenLen);
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, INVALID_LEN);
    return Ended(entry, CM_PRODUCT_SPECIFIC_ERROR, rc, ended);
  }
  if (STIAsSendToGw(entry, header, nullptr, entry->hdr_version, entry->hdr_len, total) != CM_OK)
    return Ended(entry, CM_PRODUCT_SPECIFIC_ERROR, rc, ended);
  int size = 0, appcRc = 0;
  if (STIAsRcvFromGw(entry, header, nullptr, CPIC_SNC_RECEIVE_MAX, &size, -1, nullptr, &appcRc) !=
      CPIC_RCV_OK)
    return Ended(entry, CM_PRODUCT_SPECIFIC_ERROR, rc, ended);
  // The exchange itself worked, but the answer carries an error of its own. That code goes to the
  // caller unchanged.
  if (appcRc != CM_OK) return Ended(entry, appcRc, rc, ended);
  // Before the first answer the caller may have no id yet. It is then taken from the answer's
  // header, so that the following frames carry it. Exactly CPIC_CONV_ID_LEN bytes are written,
  // without a terminator.
  if (convId[0] == '\0') memcpy(convId, GwHdrRead(header).ConvId(), CPIC_CONV_ID_LEN);
  *answerLen = size - entry->hdr_len;
  return CM_OK;
}

// The opening of both directions: a session to work with.
bool HasSession(const ZOR_UC *function, const CONV_PROTO *entry, int *rc) {
  if (entry->snc_state == CPIC_SNC_ON && entry->snc_hdl != nullptr) return true;
  DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, tf, cU("%s: no SNC session"), function);
  // The id for the error text is read from the entry, since the two callers do not pass theirs.
  char id[CPIC_CONV_ID_LEN];
  entry->gw_conv_id.Load(id);
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_SNC_INV_HANDLE, CpicIdText(id).text);
  Fail(rc);
  return false;
}

// Run before any check, so that every early return leaves a null pointer, length 0 and ended false
// instead of old values.
void ClearOut(const ZOR_RAW **outData, int *outLength, bool *ended) {
  *outData = nullptr;
  *outLength = 0;
  if (ended != nullptr) *ended = false;
}

}  // namespace

// Each round of the outer loop offers the user data to SNC. While the context does not stand yet,
// SNC returns a token instead of the protected data; the inner loop trades tokens with the partner
// until none is left to send, and then the same data are offered again.
int STISncOut(char *convId, CONV_PROTO *entry, ZOR_RAW *header, const ZOR_RAW *data, int length,
              const ZOR_RAW **outData, int *outLength, const ZOR_RAW *zorParams, int *rc,
              bool *ended) {
  constexpr ZOR_UC kFn[] = cU("STISncOut");
  ClearOut(outData, outLength, ended);
  // No data at all is allowed: a null pointer is refused only together with a length above 0.
  if (length < 0 || (data == nullptr && length > 0)) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, kFn, cU("length"), cU("<0>"));
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  if (!HasSession(kFn, entry, rc)) return CM_PRODUCT_SPECIFIC_ERROR;
  std::unique_ptr<ZOR_RAW[]> saved;
  const ZOR_RAW *plain = data;
  int exchanges = 0;
  for (;;) {
    unsigned char done = 0;
    const void *obuf = nullptr;
    int olen = 0;
    const int s = SncOutput(entry, plain, length, &done, &obuf, &olen);
    if (s != SNCERR_OK) return SncFailed(kFn, cU("SncProcessOutput"), s, rc);
    DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: snc_done=%d,snc_outbuflen=%d\n"), kFn,
             static_cast<int>(done), olen);
    // With the context already standing this is reached in the first round, without a copy or an
    // exchange. The result points to the buffer SNC returned, not into header.
    if (done) {
      *outData = static_cast<const ZOR_RAW *>(obuf);
      *outLength = olen;
      DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: recalculate send_length (%d/%d)\n"), kFn, length,
               olen);
      SetRc(rc, CM_OK);
      return CM_OK;
    }
    // The exchange writes and reads at header: data that may lie there (the
    // verbs place them behind the header) are kept aside first, whatever
    // the buffering state.
    if (saved == nullptr && length > 0) {
      saved.reset(new (std::nothrow) ZOR_RAW[static_cast<size_t>(length)]);
      if (saved == nullptr) {
        CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_MEM, length);
        return Fail(rc);
      }
      memcpy(saved.get(), data, static_cast<size_t>(length));
      plain = saved.get();
      DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: save data %d\n"), kFn, length);
    }
    const ZOR_RAW *token = static_cast<const ZOR_RAW *>(obuf);
    int tokenLen = olen;
    while (tokenLen > 0) {
      // Counted before sending, so 32 exchanges can go out and the 33rd is refused.
      if (++exchanges > kMaxExchanges)
        return HandshakeFailed(kFn, cU("handshake does not end"), rc);
      int answerLen = 0;
      // The count is 1 only for the very first token, so an init frame cannot be sent twice, even
      // when the outer loop comes round again.
      const int x = Exchange(kFn, convId, entry, header, token, tokenLen, zorParams, exchanges == 1,
                             &answerLen, rc, ended);
      if (x != CM_OK) return x;
      // An answer with nothing behind its header would leave SNC without input. The conversation
      // is not ended here, so ended stays false.
      if (answerLen <= 0) return HandshakeFailed(kFn, cU("no SNC data received"), rc);
      const void *user = nullptr, *back = nullptr;
      int userLen = 0, backLen = 0;
      const int in =
          SncInput(entry, header + entry->hdr_len, answerLen, &user, &userLen, &back, &backLen);
      if (in != SNCERR_OK) return SncFailed(kFn, cU("SncProcessInput"), in, rc);
      DPTRC_IF(ct_level >= DPTRC_FLOW, tf,
               cU("%s:SncProcessInput: snc_rbuflen=%d,snc_backbuflen=%d\n"), kFn, userLen, backLen);
      // User data are not expected while the context is still being set up, and this function has
      // no way to pass them to its caller, so they count as a failure rather than being dropped
      // unseen.
      if (userLen > 0) return HandshakeFailed(kFn, cU("SncProcessInput(snc_rbuflen>0)"), rc);
      token = static_cast<const ZOR_RAW *>(back);
      tokenLen = backLen;
    }
    // No exchange so far means SNC was neither done nor gave a token, and asking again would loop
    // for ever. The second test counts the new attempt as well: after a handshake of one exchange
    // the count goes from 1 to 2 and the data are offered again, but SNC cannot stay undone
    // without end.
    if (exchanges == 0 || ++exchanges > kMaxExchanges)
      return HandshakeFailed(kFn, cU("handshake does not end"), rc);
    if (saved != nullptr)
      DPTRC_IF(ct_level >= DPTRC_FLOW, tf, cU("%s: restore data %d\n"), kFn, length);
  }
}

int STISncIn(const char *convId, CONV_PROTO *entry, ZOR_RAW *header, const ZOR_RAW *data,
             int length, const ZOR_RAW **outData, int *outLength, int *rc, bool *ended) {
  constexpr ZOR_UC kFn[] = cU("STISncIn");
  (void)convId;  // the handshake answers carry the gateway's id
  ClearOut(outData, outLength, ended);
  if (length < 0 || (data == nullptr && length > 0)) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, kFn, cU("length"), cU("<0>"));
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  if (!HasSession(kFn, entry, rc)) return CM_PRODUCT_SPECIFIC_ERROR;
  // A local copy of the id, because Exchange may fill in an empty one and the caller's convId is
  // const.
  char gwId[CPIC_CONV_ID_LEN];
  entry->gw_conv_id.Load(gwId);
  const ZOR_RAW *in = data;
  int inLength = length;
  for (int exchanges = 0;; ++exchanges) {
    const void *user = nullptr, *back = nullptr;
    int userLen = 0, backLen = 0;
    const int s = SncInput(entry, in, inLength, &user, &userLen, &back, &backLen);
    if (s != SNCERR_OK) return SncFailed(kFn, cU("SncProcessInput"), s, rc);
    DPTRC_IF(ct_level >= DPTRC_FLOW, tf,
             cU("%s: SncProcessInput: snc_rbuflen=%d,snc_backbuflen=%d\n"), kFn, userLen, backLen);
    // No token to send back means that SNC is finished with the input. What it unpacked goes to
    // the caller, and a length of 0 is a valid result.
    if (backLen == 0) {
      *outData = static_cast<const ZOR_RAW *>(user);
      *outLength = userLen;
      SetRc(rc, CM_OK);
      return CM_OK;
    }
    // The counter holds the exchanges already made: 0 to 31 let another one start, and at 32 the
    // handshake is given up.
    if (exchanges >= kMaxExchanges) return HandshakeFailed(kFn, cU("handshake does not end"), rc);
    int answerLen = 0;
    // The incoming side never opens with an init request: without parameters and with first false,
    // STISncBuildFrame makes a send frame.
    const int x = Exchange(kFn, gwId, entry, header, static_cast<const ZOR_RAW *>(back), backLen,
                           nullptr, false, &answerLen, rc, ended);
    if (x != CM_OK) return x;
    if (answerLen <= 0) {
      DPTRC_LOC_IF(ct_level >= DPTRC_ERR, DpTrcErr, tf, cU("%s: no SNC data received"), kFn);
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, READ_FROM_GW_FAILED, entry->hdr_len);
      return Fail(rc);
    }
    in = header + entry->hdr_len;
    // The answer becomes the input of the next round. Unlike in STISncOut no copy of data is
    // needed, even if they lie behind header, because SncInput has taken them in before Exchange
    // overwrites that buffer.
    inLength = answerLen;
  }
}
