// The settings of the CPI-C layer: their values at library load, the
// environment reader, the process defaults, the own TP name and the
// setters.
#include "krn/cpic/cpicset.h"

#include <cstring>
#include <new>
#include <string>

#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpictrc.h"
#include "zorresult.h"
#include "zoruc.h"

// Cleared only by CpicResetSettings within this file, with a release store.
std::atomic<bool> cpic_initialized{false};
CPIC_SETTINGS cpic_settings;

// Guards the text-like settings: the own TP name, gateway host and service, protocol letter,
// outgoing adapter and cpic_text_settings. It is not recursive, so a helper called with it held,
// such as TpNameFromArgv, must not take it again. The integer switches set further down are
// written without it, and STIGetenv has a lock of its own.
std::mutex settings_mtx;
CPIC_TEXT_SETTINGS cpic_text_settings;
ZOR_UC cpic_creator_id[9];
char cpic_creator_id_a7[8];
char cpic_root_id[17];
unsigned char cpic_dt_version = 0;

THR_CS sideinfo_cs;
THR_CS wakeup_cs;
THR_CS snc_cs;

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;

// getenv_cs. A plain mutex that exists from library load on, so that a read
// before the thread library's start-up is serialised too.
std::mutex getenv_cs;

// The value STIGetenv hands out: the calling thread's, valid until its next
// read, and after the thread ended until a later thread takes its slot.
ZorLasting<ZorResultStore<std::basic_string<ZOR_UC>>> gGetenvValue;

// The return code pointer is optional throughout the setters; with null the caller relies on the
// function result, which carries the same code.
void SetRc(int *rc, int value) {
  if (rc != nullptr) *rc = value;
}

// Records the error and hands back the code it stores in rc, so a setter can report and leave in
// one return statement. The value must not be null here; callers pass the text <NULL> instead.
int ParamError(const ZOR_UC *function, const ZOR_UC *parameter, const ZOR_UC *value, int *rc) {
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_ILLEGAL_PARAMETER2, function, parameter, value);
  SetRc(rc, CM_PARAMETER_ERROR);
  return CM_PARAMETER_ERROR;
}

// "%d (max: %d)" of a length beyond its limit.
int LengthError(const ZOR_UC *function, const ZOR_UC *parameter, size_t length, int max, int *rc) {
  ZOR_UC value[48];
  // 48 characters are ample: two int values of at most 11 characters each, 8 fixed characters and
  // the terminator make 31.
  snprintf_sUc(value, sizeof value / sizeof value[0], cU("%d (max: %d)"), static_cast<int>(length),
               max);
  return ParamError(function, parameter, value, rc);
}

// The own TP name from an argument vector's program name, under
// settings_mtx.
void TpNameFromArgv(char **argv) {
  // A null result keeps the present name. Otherwise at most CPIC_TP_NAME_MAX characters are taken
  // and a longer name is cut without an error, unlike in STSLTP, which refuses it. The terminator
  // may land at index CPIC_TP_NAME_MAX, so the array needs one element more than that.
  const char *name = CMGetDest(argv);
  if (name == nullptr) return;
  const size_t n = strnlen(name, CPIC_TP_NAME_MAX);
  A7nToUcn(my_TP_name, name, static_cast<int>(n));
  my_TP_name[n] = cU('\0');
}

}  // namespace

const ZOR_UC *STIGetenv(const ZOR_UC *name) {
  // Held over the copy as well as the lookup, so that no other STIGetenv call can run getenvUc
  // while the value it returned is still being read.
  std::lock_guard<std::mutex> lock(getenv_cs);
  const ZOR_UC *value = getenvUc(name);
  if (value == nullptr) return nullptr;
  // Without room for the copy the variable reads as not set, the one
  // failure a reader knows.
  std::basic_string<ZOR_UC> *copy = gGetenvValue.value.MineOrNull();
  if (copy == nullptr) return nullptr;
  try {
    copy->assign(value, value + strlenUc(value));
  } catch (const std::bad_alloc &) {
    // Emptied so that the text of an earlier read does not linger in the thread's slot after a
    // failed copy.
    copy->clear();
    return nullptr;
  }
  return copy->c_str();
}

// Handles the arguments in the order vector, service, host, protocol letter, and returns at the
// first bad one. What was stored before that point stays: a host that is too long still leaves the
// new service in force. A null or empty service or host, or a blank letter, leaves that setting as
// it was.
int ZOR_STINIT(char **argv, const ZOR_UC *gwHost, const ZOR_UC *gwServ, int protocolLetter) {
  CpicTrcInit(true, false, 0, false, cU("ZOR_STINIT"));
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("*************** %s ***************\n"),
           cU("ZOR_STINIT"));
  ErrClear();
  std::lock_guard<std::mutex> lock(settings_mtx);
  if (argv != nullptr) StSetArgv(argv);
  // Uses the stored vector, not the argument, so a call with a null argv derives the name again
  // from a vector given earlier. A name set through STSLTP in between is then replaced.
  if (StGetArgv() != nullptr) TpNameFromArgv(StGetArgv());
  if (gwServ != nullptr && gwServ[0] != cU('\0')) {
    const size_t n = strlenUc(gwServ);
    // Equality is refused too, because the terminator needs the last element: with a size of 32,
    // 31 characters would be the longest service accepted.
    if (n >= CPIC_GW_SERV_SIZE)
      return LengthError(cU("ZOR_STINIT"), cU("gwserv_length"), n, CPIC_GW_SERV_SIZE, nullptr);
    strcpy_sUc(gw_service, CPIC_GW_SERV_SIZE, gwServ);
    service_initialized = 1;
  }
  if (gwHost != nullptr && gwHost[0] != cU('\0')) {
    const size_t n = strlenUc(gwHost);
    if (n >= CPIC_GW_HOST_SIZE)
      return LengthError(cU("ZOR_STINIT"), cU("gwhost_length"), n, CPIC_GW_HOST_SIZE, nullptr);
    strcpy_sUc(gw_hostname, CPIC_GW_HOST_SIZE, gwHost);
    hostname_initialized = 1;
  }
  if (protocolLetter != ' ') {
    if (protocolLetter != 'C' && protocolLetter != 'E' && protocolLetter != 'F' &&
        protocolLetter != 'I' && protocolLetter != 'R') {
      CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, WRONG_COMM_TYPE, protocolLetter);
      return CM_PARAMETER_ERROR;
    }
    cpic_protocol = static_cast<ZOR_UC>(protocolLetter);
    protocol_initialized = 1;
  }
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: ok\n"), cU("ZOR_STINIT"));
  return CM_OK;
}

// The name needs no terminator, since exactly *length characters are copied and one is appended. A
// length of 0 is valid and empties the name; CPIC_TP_NAME_MAX itself is still accepted.
int STSLTP(const ZOR_UC *name, const int *length, int *rc) {
  if (name == nullptr) return ParamError(cU("STSLTP"), cU("tpname"), cU("<NULL>"), rc);
  if (length == nullptr) return ParamError(cU("STSLTP"), cU("namelen"), cU("<NULL>"), rc);
  if (*length > CPIC_TP_NAME_MAX || *length < 0) {
    ZOR_UC value[48];
    snprintf_sUc(value, sizeof value / sizeof value[0], cU("%d (max: %d)"), *length,
                 CPIC_TP_NAME_MAX);
    return ParamError(cU("STSLTP"), cU("TP_name_length"), value, rc);
  }
  std::lock_guard<std::mutex> lock(settings_mtx);
  memcpyUc(my_TP_name, name, static_cast<size_t>(*length));
  my_TP_name[*length] = cU('\0');
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMGETOWNNAME(ZOR_UC *buffer, int *length, int *rc) {
  CPIC_GLOB *glob = STIGetGlob();
  if (glob == nullptr) {
    SetRc(rc, CM_RESOURCE_FAILURE_RETRY);
    return CM_RESOURCE_FAILURE_RETRY;
  }
  // The name is fetched once per CPIC_GLOB and then kept, so a later STSLTP or ZOR_STINIT does not
  // change what this call reports there. While the name is still empty the length stays 0 and the
  // next call looks again.
  if (glob->own_name_len == 0) {
    std::lock_guard<std::mutex> lock(settings_mtx);
    strcpy_sUc(glob->own_name, CPIC_OWN_NAME_SIZE, my_TP_name);
    glob->own_name_len = static_cast<int>(strlenUc(glob->own_name));
  }
  if (buffer == nullptr)
    return ParamError(cU("ZOR_CMGETOWNNAME"), cU("own_name"), cU("<NULL>"), rc);
  if (length == nullptr)
    return ParamError(cU("ZOR_CMGETOWNNAME"), cU("own_name_length"), cU("<NULL>"), rc);
  if (CTrcInitLib() != 0) {
    fprintf(stderr, "%s: CTrcInitLib() failed\n", "ZOR_CMGETOWNNAME");
    SetRc(rc, CM_UNSUCCESSFUL);
    return CM_UNSUCCESSFUL;
  }
  int n = glob->own_name_len;
  // On entry *length is the buffer's capacity including the terminator, on return the number of
  // characters without it. With an 8 character name and a capacity of 5, n becomes 4, the buffer
  // gets 4 characters and a terminator, and the call still returns CM_OK. A capacity of 0 gives n
  // = -1, raised to 0, and the buffer is not touched.
  if (n > *length - 1) n = *length - 1;
  if (n < 0) n = 0;
  if (*length > 0) {
    memcpyUc(buffer, glob->own_name, static_cast<size_t>(n));
    buffer[n] = cU('\0');
  }
  *length = n;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: my own name: %s (length=%d)\n"),
           cU("ZOR_CMGETOWNNAME"), glob->own_name, n);
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMUSESIDEINFO(int flag, int *rc) {
  cpic_use_sideinfo = flag;
  SetRc(rc, CM_OK);
  return CM_OK;
}

int ZOR_CMACCEPT_REMOTE_TRACE(int flag) {
  // A negative flag counts as off here, whereas ZOR_CMUSEUDS rejects it.
  cpic_accept_remote_trace = flag > 0 ? 1 : 0;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: accept remote trace = %s\n"),
           cU("ZOR_CMACCEPT_REMOTE_TRACE"), flag > 0 ? cU("TRUE") : cU("FALSE"));
  return CM_OK;
}

int ZOR_CMUSEUDS(int flag) {
  if (flag < 0) return CM_PARAMETER_ERROR;
  cpic_use_uds = flag > 0 ? 1 : 0;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: use unix domain sockets = %s\n"),
           cU("ZOR_CMUSEUDS"), flag > 0 ? cU("TRUE") : cU("FALSE"));
  return CM_OK;
}

int ZOR_CMSETPING(int on, int reply, int period, int timeoutMs, int *rc) {
  constexpr int kPeriodMin = 5;
  // Periods from 5 up to and including CPIC_PING_PERIOD_MAX seconds pass.
  if (period < kPeriodMin) {
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf,
                 cU("%s: ping_period < 5 sec, attempt to set to %d"), cU("ZOR_CMSETPING"), period);
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  if (period > CPIC_PING_PERIOD_MAX) {
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf,
                 cU("%s: ping_period > 86400 sec (24h), attempt to set to %d"), cU("ZOR_CMSETPING"),
                 period);
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  cpic_ping_period = period;
  if (timeoutMs < 0) {
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf, cU("%s: ping_timeout < 0"),
                 cU("ZOR_CMSETPING"));
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  cpic_ping_timeout = timeoutMs;
  cpic_ping = static_cast<unsigned char>(on);
  cpic_ping_reply = reply;
  // Reached only when both period and timeout were accepted. In the trace line below, the label
  // timeout shows the period and timeout2 the timeout in milliseconds.
  cpic_ping_set = 1;
  DPTRC_IF(cpic_tl >= DPTRC_ERR, cpic_tf,
           cU("%s: active=%d, withreply=%d, timeout=%d, timeout2 (write)=%d\n"),
           cU("ZOR_CMSETPING"), on, reply, period, timeoutMs);
  SetRc(rc, CM_OK);
  return CM_OK;
}

// Only stores the address; STISetLocalAddr passes it on to NI. Here funcRc is mandatory and holds
// a detail, not a CM code: 0 for success, 1 for a null name, 2 for a length of 0 or less, 3 for
// one too long, otherwise the code of NiHostToAddr.
int ZOR_CMSETLOCALADDR(const ZOR_UC *name, int length, int *funcRc) {
  constexpr ZOR_UC kFn[] = cU("ZOR_CMSETLOCALADDR");
  if (funcRc == nullptr) {
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: func_rc is NULL\n"), kFn);
    return CM_PARAMETER_ERROR;
  }
  *funcRc = 0;
  if (name == nullptr) {
    *funcRc = 1;
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf,
                 cU("%s: hostname has illegal value (NULL)"), kFn);
    return CM_PARAMETER_ERROR;
  }
  if (length <= 0) {
    *funcRc = 2;
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf, cU("%s: address string has zero length "),
                 kFn);
    return CM_PARAMETER_ERROR;
  }
  if (length >= CPIC_LOCAL_ADDR_MAX) {
    *funcRc = 3;
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf,
                 cU("%s: address string has illegal length ( >= %d )"), kFn, CPIC_LOCAL_ADDR_MAX);
    return CM_PARAMETER_ERROR;
  }
  // The caller's length counts, not a terminator it may lack.
  ZOR_UC host[CPIC_LOCAL_ADDR_MAX];
  // Stops at a terminator inside the given length: a length of 10 over a 4 character name yields
  // 4. The check above keeps n below CPIC_LOCAL_ADDR_MAX, which leaves room for the terminator.
  const size_t n = strnlenUc(name, static_cast<size_t>(length));
  memcpyUc(host, name, n);
  host[n] = cU('\0');
  NI_NODEADDR addr;
  // Resolved into a local before the lock is taken, so a slow lookup does not hold up other users
  // of settings_mtx and a failed one leaves the previous adapter in place.
  const int ni = NiHostToAddr(host, &addr);
  if (ni != 0) {
    *funcRc = ni;
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf,
                 cU("%s: NiHostToAddr (%s) failed (rc=%d)"), kFn, host, ni);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  {
    std::lock_guard<std::mutex> lock(settings_mtx);
    outgoing_adapter = addr;
  }
  if (cpic_tl >= DPTRC_FLOW) {
    ZOR_UC text[64];
    DpTrcEntry trace;
    DpTrc(cpic_tf, cU("%s: NiHostToAddr of %s translates to %s\n"), kFn, host,
          NiAddrToStr2(&addr, text, 64, 0));
  }
  return CM_OK;
}

int STISetLocalAddr() {
  NI_PARAM_DATA param = {};
  {
    // The address is copied out under the lock, so the NI call below runs without holding it.
    std::lock_guard<std::mutex> lock(settings_mtx);
    param.value.nodeaddr_val = outgoing_adapter;
  }
  const NI_NODEADDR unspecified = {};
  // An all-zero address counts as none chosen: NI's parameter is left alone and the call succeeds.
  if (NI_ADDR_EQUAL(&param.value.nodeaddr_val, &unspecified)) {
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: still initial\n"), cU("STISetLocalAddr"));
    return CM_OK;
  }
  param.param = NIP_LOCAL_ADDR;
  param.datatype = NI_DT_NODEADDR;
  const int ni = NiSetParamEx(&param);
  if (ni != 0) {
    DPTRC_LOC_IF(cpic_tl >= DPTRC_ERR, DpTrcErr, cpic_tf,
                 cU("%s: NiSetParamEx(NIP_LOCAL_ADDR) failed (rc=%d)"), cU("STISetLocalAddr"), ni);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  return CM_OK;
}

namespace {

// ZOR_CMGWHOST and ZOR_CMGWSERV: the element at index (1 host, 2 service)
// of the stored vector, never read past its end.
int ArgvElement(const ZOR_UC *function, const ZOR_UC *parameter, int index, int missing,
                const char **out, int *rc) {
  if (out == nullptr) return ParamError(function, parameter, cU("<NULL>"), rc);
  char **argv = StGetArgv();
  if (argv == nullptr) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_ZOR_CMACCP);
    SetRc(rc, CM_PARAMETER_ERROR);
    return CM_PARAMETER_ERROR;
  }
  // Walks the vector element by element, since anything behind the first null pointer is out of
  // bounds. For index 2 and a vector of program name and null, the loop stops at i = 1 and reports
  // the service as missing, without reading argv[2].
  int code = argv[0] == nullptr ? C_NO_PROGRAM_NAME_ARG : 0;
  for (int i = 1; code == 0 && i <= index; ++i)
    if (argv[i] == nullptr) code = missing;
  if (code != 0) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, code);
    SetRc(rc, CM_PRODUCT_SPECIFIC_ERROR);
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  *out = argv[index];
  SetRc(rc, CM_OK);
  return CM_OK;
}

}  // namespace

// On success *host is the stored vector's own element, not a copy; on an error it is left
// unchanged.
int ZOR_CMGWHOST(const char **host, int *rc) {
  return ArgvElement(cU("ZOR_CMGWHOST"), cU("gwhost"), 1, C_NO_HOST_ARG, host, rc);
}

int ZOR_CMGWSERV(const char **service, int *rc) {
  return ArgvElement(cU("ZOR_CMGWSERV"), cU("gwserv"), 2, C_NO_SERV_ARG, service, rc);
}

int ZOR_CMGETCONVINFO(int *current, int *peak, int *max) {
  // Read into locals first, so that the outputs and the trace line show the same numbers. The
  // three are read one after the other without a lock and need not belong to the same instant.
  // Each output pointer may be null.
  const int cur = cpic_curr_conv, pk = cpic_peak_conv;
  const int mx = cpic_max_conv.load(std::memory_order_acquire);
  if (current != nullptr) *current = cur;
  if (peak != nullptr) *peak = pk;
  if (max != nullptr) *max = mx;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: current=%d, peak=%d, max=%d\n"),
           cU("ZOR_CMGETCONVINFO"), cur, pk, mx);
  return CM_OK;
}

// Assigning fresh objects gives every member its default, so a setting added to either struct is
// covered by its own initialiser. The separate globals at the top, such as cpic_creator_id,
// cpic_root_id and cpic_dt_version, keep their values.
void CpicResetSettings() {
  cpic_initialized.store(false, std::memory_order_release);
  cpic_settings = CPIC_SETTINGS{};
  std::lock_guard<std::mutex> lock(settings_mtx);
  cpic_text_settings = CPIC_TEXT_SETTINGS{};
}
