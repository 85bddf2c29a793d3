// The lazy set-up of the CPI-C layer: table, NI, own host, critical
// sections, thread key, the CPIC_* environment, DT identity and the
// conversion table, once per process.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "krn/cpic/cpiccnv.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpictrc.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;
constexpr ZOR_UC kFn[] = cU("STInitGlobals");
constexpr ZOR_UC kLocation[] = cU("CPIC (TCP/IP) on local host");

// Where the set-up traces: the caller's file and level, or the CPI-C
// trace. The CPI-C trace's file is read inside each line, with the trace
// lock held: a switch during the set-up (a look-up may wait long) closes
// the file it began with.
struct InitTrace {
  FILE *own;
  int level;
  FILE *File() const { return own != nullptr ? own : static_cast<FILE *>(cpic_tf); }
};

// atoi without its undefined overflow: leading blanks, a sign and digits,
// held to the int range; anything else ends the number (no digits: 0).
int EnvInt(const ZOR_UC *value) {
  while (*value == cU(' ') || (*value >= cU('\t') && *value <= cU('\r'))) ++value;
  bool negative = false;
  if (*value == cU('+') || *value == cU('-')) negative = *value++ == cU('-');
  long long n = 0;
  for (; *value >= cU('0') && *value <= cU('9'); ++value) {
    n = n * 10 + (*value - cU('0'));
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

// The integer of a variable; false when it is not set.
bool EnvValue(const ZOR_UC *name, int *out) {
  const ZOR_UC *value = STIGetenv(name);
  if (value == nullptr) return false;
  *out = EnvInt(value);
  return true;
}

int Fail(int *rc, int code) {
  *rc = code;
  return code;
}

// Error information of a critical section or key that could not be made.
int CsError(const InitTrace &t, const ZOR_UC *what, unsigned code, int *rc) {
  ZOR_UC text[64];
  snprintf_sUc(text, sizeof text / sizeof text[0], cU("%s failed (%d)"), what,
               static_cast<int>(code));
  CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_CS_ERROR, text);
  DPTRC_LOC_IF(t.level >= DPTRC_ERR, DpTrcErr, t.File(), cU("%s: %s"), kFn, text);
  return Fail(rc, CM_PRODUCT_SPECIFIC_ERROR);
}

// DT identity: version, creator id, root id from the start time.
void MakeDtIdentity(const InitTrace &t) {
  cpic_dt_version = 1;
  strcpy_sUc(cpic_creator_id, 9, cU("CPIC"));
  memcpy(cpic_creator_id_a7, "CPIC    ", sizeof cpic_creator_id_a7);
  const auto start = static_cast<unsigned>(time(nullptr) - 1);
  snprintf(cpic_root_id, sizeof cpic_root_id, "%08X%08X", start, start);
  DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: cpic_root_id created\n"), kFn);
}

int MakeTable(const InitTrace &t) {
  if (cpic_max_conv.load(std::memory_order_acquire) >= 0) {
    DPTRC_IF(t.level >= DPTRC_FLOW, t.File(),
             cU("%s: conversation slots already allocated, cpic_max_conv=%d\n"), kFn,
             cpic_max_conv.load(std::memory_order_relaxed));
    return CM_OK;
  }
  // A missing, empty or non-positive value keeps the default: atoi makes 0
  // of any text that is no number.
  int count = CPIC_DEFAULT_MAX_CONV;
  if (EnvValue(cU("CPIC_MAX_CONV"), &count) && count <= 0) count = CPIC_DEFAULT_MAX_CONV;
  DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: cpic_max_conv=%d\n"), kFn, count);
  return STIAllocConvMem(count);
}

// The own host name and address. A name the resolver does not know is only
// a warning: containers often have one, and the gateway handshake takes the
// connected socket's local address instead.
int OwnHost(const InitTrace &t, int hostFlag, int *rc) {
  ZOR_UC name[CPIC_HOSTNAME_SIZE];
  const int ni = NiMyHostName(name, CPIC_HOSTNAME_SIZE);
  if (ni != 0) {
    if (hostFlag == 1) {
      CPIC_ERRSETSYS(CPIC_ERR_COMPONENT, kModule, C_GETHOSTNAME, cU("NiMyHostName"), errno);
      return Fail(rc, CM_PRODUCT_SPECIFIC_ERROR);
    }
    std::lock_guard<std::mutex> lock(settings_mtx);
    my_hostaddr = {};
    cpic_location[0] = cU('\0');
    return CM_OK;
  }
  NI_NODEADDR addr = {};
  const bool known = NiHostToAddr(name, &addr) == 0;
  ZOR_UC addrText[64];
  NiAddrToStr2(&addr, addrText, 64, 0);
  if (!known) {
    addr = {};
    DPTRC_LOC_IF(t.level >= DPTRC_ERR, DpTrcWarn, t.File(),
                 cU("%s: NiHostToAddr (%s) failed, own address unknown"), kFn, name);
  }
  bool ascii = true;
  for (const ZOR_UC *c = name; *c != cU('\0'); ++c)
    if (static_cast<unsigned>(*c) >= 0x80) ascii = false;
  if (!ascii && known) strcpy_sUc(name, CPIC_HOSTNAME_SIZE, addrText);
  std::lock_guard<std::mutex> lock(settings_mtx);
  strcpy_sUc(my_hostname, CPIC_HOSTNAME_SIZE, name);
  my_hostaddr = addr;
  snprintf_sUc(cpic_location, CPIC_LOCATION_SIZE, cU("%s %s"), kLocation, my_hostname);
  if (t.level >= DPTRC_FLOW) {
    DpTrcEntry trace;
    DpTrc(t.File(), cU("%s: hostname=%s\n"), kFn, my_hostname);
    DpTrc(t.File(), cU("%s: hostaddr=%s\n"), kFn, known ? addrText : cU("<unknown>"));
  }
  return CM_OK;
}

int CreateSections(const InitTrace &t, int *rc) {
  struct Section {
    THR_CS *cs;
    const char *tag;
    const ZOR_UC *what;
  };
  const Section sections[] = {{&sideinfo_cs, "sideinfo_cs", cU("ThrCSInit(sideinfo_cs)")},
                              {&wakeup_cs, "wakeup_cs", cU("ThrCSInit(wakeup_cs)")},
                              {&snc_cs, "snc_cs", cU("ThrCSInit(snc_cs)")}};
  for (const Section &s : sections) {
    const unsigned code = ThrCSInit2(s.cs, s.tag);
    if (code != THR_ERR_OK && code != THR_ERR_EXISTS) return CsError(t, s.what, code, rc);
  }
  // The thread key: made by the first record.
  if (STIGetGlob() == nullptr) return CsError(t, cU("ThrKeyGet"), THR_ERR_NO_RESOURCES, rc);
  return CM_OK;
}

// A variable with a range: a value outside it takes the fallback, with an
// error line naming the side it left by.
struct Ranged {
  const ZOR_UC *name;
  int low, high, fallback;
  const ZOR_UC *belowText, *aboveText;  // formats with the function's name
};

void RangedEnv(const InitTrace &t, const Ranged &r, DpRelaxed<int> &setting) {
  int v = 0;
  if (!EnvValue(r.name, &v)) return;
  if (v >= r.low && v <= r.high) {
    setting = v;
    return;
  }
  ZOR_DATA_FORMAT_BEGIN
  DPTRC_LOC_IF(t.level >= DPTRC_ERR, DpTrcErr, t.File(), v < r.low ? r.belowText : r.aboveText,
               kFn);
  ZOR_DATA_FORMAT_END
  setting = r.fallback;
}

void ReadEnvironment(const InitTrace &t) {
  int v = 0;
  if (cpic_use_uds < 0) cpic_use_uds = EnvValue(cU("CPIC_USE_UDS"), &v) ? (v > 0 ? 1 : 0) : 1;
  NiSetParam(NIP_CONNLOCAL, cpic_use_uds);
  const ZOR_UC *text = STIGetenv(cU("CPIC_COMPATIBILITY"));
  if (text != nullptr) gw_compatibility = text[0] == cU('1') ? 1 : 0;
  if (EnvValue(cU("CPIC_TRACE_LEN"), &v)) cpic_trace_len = v < 0 ? CPIC_DEFAULT_TRACE_LEN : v;
  text = STIGetenv(cU("CPIC_BUFFERING"));
  if (text != nullptr) {
    cpic_buffering = text[0] == cU('0') ? 0 : 1;
    cpic_buffering_set = 1;
  }
  if (EnvValue(cU("CPIC_WITH_LU_ADDR"), &v) && v == 1) {
    cpic_with_lu_addr = 1;
    DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: with lu addr\n"), kFn);
  }
  if (EnvValue(cU("CPIC_CONNECT_TIMEOUT"), &v)) cpic_connect_timeout = v;
  if (EnvValue(cU("CPIC_TRACE_RAW"), &v)) {
    cpic_trace_raw = v;
    cpic_trace_raw_set = 1;
  }
  if (EnvValue(cU("CPIC_TRACE_APPCHDR"), &v)) {
    cpic_trace_appchdr = v;
    cpic_trace_appchdr_set = 1;
  }
  if (cpic_ping_set == 0) {
    if (EnvValue(cU("CPIC_PING"), &v)) cpic_ping = static_cast<unsigned char>(v);
    if (EnvValue(cU("CPIC_PING_REPLY"), &v)) cpic_ping_reply = v;
    RangedEnv(t,
              {cU("CPIC_PING_PERIOD"), CPIC_PING_PERIOD_MIN, CPIC_PING_PERIOD_MAX,
               CPIC_PING_PERIOD_FALLBACK, cU("%s: ping_period < 10 sec, adapt to default: 300sec"),
               cU("%s: ping_period > 86400 sec (24H), adapt to default: 300 sec")},
              cpic_ping_period);
    if (EnvValue(cU("CPIC_PING_TIMEOUT"), &v)) cpic_ping_timeout = v;
  }
  RangedEnv(t,
            {cU("CPIC_SELECT_CHECK_PERIOD"), CPIC_SELECT_CHECK_PERIOD_MIN, CPIC_PING_PERIOD_MAX,
             CPIC_SELECT_CHECK_PERIOD_DEFAULT,
             cU("%s: cpic_select_check_period < 10 sec, set to default 30sec(active)!!"),
             cU("%s: cpic_select_check_period > 86400 sec (24H), set to default 30sec "
                "(active)!!!")},
            cpic_select_check_period);
  RangedEnv(t,
            {cU("CPIC_SELECT_CHECK_TIMEOUT"), CPIC_SELECT_CHECK_TIMEOUT_MIN, CPIC_PING_PERIOD_MAX,
             CPIC_SELECT_CHECK_TIMEOUT_DEFAULT,
             cU("%s: cpic_select_check_timeout < 1 sec, set to default = 2 sec!!!"),
             cU("%s: cpic_select_check_timeout > 86400 sec (24H), set to default 2 sec!!!")},
            cpic_select_check_timeout);
  if (EnvValue(cU("CPIC_NO_NICHECK"), &v)) cpic_no_nicheck = v;
  if (EnvValue(cU("CPIC_ACCEPT_REMOTE_TRACE"), &v)) cpic_accept_remote_trace = v > 0 ? 1 : 0;
  if (t.level >= DPTRC_FLOW) {
    DpTrcEntry trace;
    DpTrc(t.File(), cU("%s: use_uds=%d, compatibility=%d, trace_len=%d, buffering=%d\n"), kFn,
          static_cast<int>(cpic_use_uds), static_cast<int>(gw_compatibility),
          static_cast<int>(cpic_trace_len), static_cast<int>(cpic_buffering));
    DpTrc(t.File(), cU("%s: connect_timeout=%d, trace_raw=%d, trace_appchdr=%d\n"), kFn,
          static_cast<int>(cpic_connect_timeout), static_cast<int>(cpic_trace_raw),
          static_cast<int>(cpic_trace_appchdr));
    DpTrc(t.File(), cU("%s: ping=%d, ping_reply=%d, ping_period=%d, ping_timeout=%d\n"), kFn,
          static_cast<int>(cpic_ping), static_cast<int>(cpic_ping_reply),
          static_cast<int>(cpic_ping_period), static_cast<int>(cpic_ping_timeout));
    DpTrc(t.File(),
          cU("%s: select_check_period=%d, select_check_timeout=%d, no_nicheck=%d, "
             "accept_remote_trace=%d\n"),
          kFn, static_cast<int>(cpic_select_check_period),
          static_cast<int>(cpic_select_check_timeout), static_cast<int>(cpic_no_nicheck),
          static_cast<int>(cpic_accept_remote_trace));
  }
}

void OwnTpName(const InitTrace &t) {
  char **argv = StGetArgv();
  const char *name = argv != nullptr ? CMGetDest(argv) : nullptr;
  if (name == nullptr) return;
  std::lock_guard<std::mutex> lock(settings_mtx);
  const size_t n = strnlen(name, CPIC_TP_NAME_MAX);
  A7nToUcn(my_TP_name, name, static_cast<int>(n));
  my_TP_name[n] = cU('\0');
  DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: tpname=%s\n"), kFn, my_TP_name);
}

// Steps 6 to 14 with conv_proto_cs held and the layer not yet set up.
int SetUpLocked(const InitTrace &t, int hostFlag, int *rc) {
  ErrSetMyLocation(cU("%s"), kLocation);
  MakeDtIdentity(t);
  const int table = MakeTable(t);
  if (table != CM_OK) return Fail(rc, table);
  if (!cpic_ni_started) {
    if (NiInit2(CPIC_NI_HANDLES) != 0) return Fail(rc, CM_PRODUCT_SPECIFIC_ERROR);
    cpic_ni_started = true;
  }
  if (OwnHost(t, hostFlag, rc) != CM_OK) return *rc;
  if (CreateSections(t, rc) != CM_OK) return *rc;
  ReadEnvironment(t);
  OwnTpName(t);
  int ignored = CM_OK;
  ZOR_CMLOADCONVTAB(nullptr, &ignored);
  {
    std::lock_guard<std::mutex> lock(settings_mtx);
    if (cpic_location[0] != cU('\0')) ErrSetMyLocation(cU("%s"), cpic_location);
  }
  cpic_initialized.store(true, std::memory_order_release);
  DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: ok\n"), kFn);
  return Fail(rc, CM_OK);
}

}  // namespace

bool cpic_ni_started = false;

int STInitGlobals(int *rc, int hostFlag, FILE *traceFile, int traceLevel) {
  int local = CM_OK;
  if (rc == nullptr) rc = &local;
  const InitTrace t =
      traceFile != nullptr ? InitTrace{traceFile, traceLevel} : InitTrace{nullptr, cpic_tl};
  if (cpic_initialized.load(std::memory_order_acquire)) {
    DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: already initialized\n"), kFn);
    return Fail(rc, CM_OK);
  }
  if (CTrcInitLib() == 0)
    DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: trace lib initialized\n"), kFn);
  std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
  if (cpic_initialized.load(std::memory_order_acquire)) {
    DPTRC_IF(t.level >= DPTRC_FLOW, t.File(), cU("%s: already initialized, after STInitCS\n"), kFn);
    return Fail(rc, CM_OK);
  }
  return SetUpLocked(t, hostFlag, rc);
}
