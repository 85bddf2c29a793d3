// Settings of the CPI-C layer and its lazy set-up: the process-wide
// settings with their defaults, the CPIC_* environment read once by the
// first call that needs the layer (STInitGlobals), the setters a caller
// may use before or after it, the process defaults of ZOR_STINIT, the own
// TP name, the table counters and the connection counts of a gateway.
//
// Settings that setters change while conversations run (time-outs, pings,
// local sockets, ...) are relaxed atomics: a reader sees the old or the new
// value, never a torn one. Texts (own TP name, gateway defaults, own host)
// are written by the set-up and by setters that callers use before
// conversations run; their writes and reads go through settings_mtx.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/ni.h"
#include "zortypes.h"

// ---------------------------------------------------------------------------
// Process-wide settings (initial values as the library is loaded)
// ---------------------------------------------------------------------------

extern std::atomic<bool> cpic_initialized;  // STInitGlobals has completed

// Limits of the texts.
inline constexpr int CPIC_TP_NAME_MAX = 64;      // my_TP_name
inline constexpr int CPIC_GW_SERV_SIZE = 20;     // gw_service, with the NUL
inline constexpr int CPIC_GW_HOST_SIZE = 2048;   // gw_hostname, with the NUL
inline constexpr int CPIC_HOSTNAME_SIZE = 129;   // my_hostname, with the NUL
inline constexpr int CPIC_LOCATION_SIZE = 256;   // cpic_location
inline constexpr int CPIC_LOCAL_ADDR_MAX = 128;  // ZOR_CMSETLOCALADDR: lengths below this

// Defaults and ranges of the environment.
inline constexpr int CPIC_DEFAULT_MAX_CONV = 200;
// The largest table: a larger size counts as an allocation failure rather
// than reserving memory for entries no NI handle could serve.
inline constexpr int CPIC_MAX_CONV_LIMIT = 1 << 20;
inline constexpr int CPIC_DEFAULT_TRACE_LEN = 32000;
inline constexpr int CPIC_PING_PERIOD_MIN = 10;
inline constexpr int CPIC_PING_PERIOD_MAX = 86400;
inline constexpr int CPIC_PING_PERIOD_FALLBACK = 300;
inline constexpr int CPIC_SELECT_CHECK_PERIOD_MIN = 10;
inline constexpr int CPIC_SELECT_CHECK_PERIOD_DEFAULT = 30;
inline constexpr int CPIC_SELECT_CHECK_TIMEOUT_MIN = 1;
inline constexpr int CPIC_SELECT_CHECK_TIMEOUT_DEFAULT = 2;
inline constexpr int CPIC_NI_HANDLES = 32768;

// The settings a setter may change while conversations run, each with its
// value at library load. A reset assigns a fresh record: one relaxed store
// per field, so a reader sees the old or the new value.
struct CPIC_SETTINGS {
  DpRelaxed<int> timeout = -1;             // receive time-out of new conversations, ms; -1 blocks
  DpRelaxed<int> connect_timeout = 60000;  // connect time-out of new conversations, ms
  DpRelaxed<int> buffering = 1;            // new conversations buffer send data
  DpRelaxed<int> use_uds = -1;             // local stream sockets to a local gateway; -1 unset
  DpRelaxed<int> use_sideinfo = 1;         // read the side-information file
  DpRelaxed<int> accept_remote_trace = 0;  // accept a partner's trace level
  DpRelaxed<int> gw_compatibility = 0;     // compatibility mode towards older gateways
  DpRelaxed<int> with_lu_addr = 0;         // send the LU address with the set-up
  DpRelaxed<int> trace_len = CPIC_DEFAULT_TRACE_LEN;  // most user-data bytes of a raw trace
  DpRelaxed<int> trace_raw = 0;                       // raw trace of gateway messages
  DpRelaxed<int> trace_appchdr = 0;                   // header analysis trace
  // Whether the environment set these three: such a setting wins over the
  // side information.
  DpRelaxed<int> buffering_set = 0;
  DpRelaxed<int> trace_raw_set = 0;
  DpRelaxed<int> trace_appchdr_set = 0;
  DpRelaxed<int> ping = 0;           // NI pings to waiting registrations
  DpRelaxed<int> ping_reply = 0;     // ask for answers to NI pings
  DpRelaxed<int> ping_period = 10;   // seconds between NI pings
  DpRelaxed<int> ping_timeout = 50;  // write time-out of an NI ping, ms
  DpRelaxed<int> ping_set = 0;       // pings came from ZOR_CMSETPING
  // Seconds between select-set checks, and until a select-set request is lost.
  DpRelaxed<int> select_check_period = CPIC_SELECT_CHECK_PERIOD_DEFAULT;
  DpRelaxed<int> select_check_timeout = CPIC_SELECT_CHECK_TIMEOUT_DEFAULT;
  DpRelaxed<int> no_nicheck = 5;  // unanswered keep-alive checks allowed

  bool operator==(const CPIC_SETTINGS &) const = default;
};
extern CPIC_SETTINGS cpic_settings;
// Each setting under the name the layer uses.
inline DpRelaxed<int> &cpic_timeout = cpic_settings.timeout;
inline DpRelaxed<int> &cpic_connect_timeout = cpic_settings.connect_timeout;
inline DpRelaxed<int> &cpic_buffering = cpic_settings.buffering;
inline DpRelaxed<int> &cpic_use_uds = cpic_settings.use_uds;
inline DpRelaxed<int> &cpic_use_sideinfo = cpic_settings.use_sideinfo;
inline DpRelaxed<int> &cpic_accept_remote_trace = cpic_settings.accept_remote_trace;
inline DpRelaxed<int> &gw_compatibility = cpic_settings.gw_compatibility;
inline DpRelaxed<int> &cpic_with_lu_addr = cpic_settings.with_lu_addr;
inline DpRelaxed<int> &cpic_trace_len = cpic_settings.trace_len;
inline DpRelaxed<int> &cpic_trace_raw = cpic_settings.trace_raw;
inline DpRelaxed<int> &cpic_trace_appchdr = cpic_settings.trace_appchdr;
inline DpRelaxed<int> &cpic_buffering_set = cpic_settings.buffering_set;
inline DpRelaxed<int> &cpic_trace_raw_set = cpic_settings.trace_raw_set;
inline DpRelaxed<int> &cpic_trace_appchdr_set = cpic_settings.trace_appchdr_set;
inline DpRelaxed<int> &cpic_ping = cpic_settings.ping;
inline DpRelaxed<int> &cpic_ping_reply = cpic_settings.ping_reply;
inline DpRelaxed<int> &cpic_ping_period = cpic_settings.ping_period;
inline DpRelaxed<int> &cpic_ping_timeout = cpic_settings.ping_timeout;
inline DpRelaxed<int> &cpic_ping_set = cpic_settings.ping_set;
inline DpRelaxed<int> &cpic_select_check_period = cpic_settings.select_check_period;
inline DpRelaxed<int> &cpic_select_check_timeout = cpic_settings.select_check_timeout;
inline DpRelaxed<int> &cpic_no_nicheck = cpic_settings.no_nicheck;

// The texts, under settings_mtx, each with its value at library load (a
// reset assigns a fresh record).
extern std::mutex settings_mtx;
struct CPIC_TEXT_SETTINGS {
  ZOR_UC my_TP_name[CPIC_TP_NAME_MAX + 1] = cU("ZORCPIC");  // own TP name
  ZOR_UC gw_service[CPIC_GW_SERV_SIZE] = {};                // default gateway service
  int service_initialized = 0;
  ZOR_UC gw_hostname[CPIC_GW_HOST_SIZE] = {};  // default gateway host
  int hostname_initialized = 0;
  // The default protocol letter ('C', 'E', 'F', 'I', 'R'; ' ' unset).
  ZOR_UC protocol = cU(' ');
  int protocol_initialized = 0;
  NI_NODEADDR outgoing_adapter = {};              // local adapter; unspecified until set
  ZOR_UC my_hostname[CPIC_HOSTNAME_SIZE] = {};    // own host name (set-up)
  NI_NODEADDR my_hostaddr = {};                   // its address; zero when unknown
  ZOR_UC cpic_location[CPIC_LOCATION_SIZE] = {};  // "CPIC (TCP/IP) on local host %s"

  bool operator==(const CPIC_TEXT_SETTINGS &) const = default;
};
extern CPIC_TEXT_SETTINGS cpic_text_settings;
// Each text under the name the layer uses; a global named plainly
// "protocol" would shadow every parameter of that name.
inline auto &my_TP_name = cpic_text_settings.my_TP_name;
inline auto &gw_service = cpic_text_settings.gw_service;
inline int &service_initialized = cpic_text_settings.service_initialized;
inline auto &gw_hostname = cpic_text_settings.gw_hostname;
inline int &hostname_initialized = cpic_text_settings.hostname_initialized;
inline ZOR_UC &cpic_protocol = cpic_text_settings.protocol;
inline int &protocol_initialized = cpic_text_settings.protocol_initialized;
inline NI_NODEADDR &outgoing_adapter = cpic_text_settings.outgoing_adapter;
inline auto &my_hostname = cpic_text_settings.my_hostname;
inline NI_NODEADDR &my_hostaddr = cpic_text_settings.my_hostaddr;
inline auto &cpic_location = cpic_text_settings.cpic_location;

// DT identity of the process, made by the set-up.
extern ZOR_UC cpic_creator_id[9];      // "CPIC"
extern char cpic_creator_id_a7[8];     // its 7-bit network form, blank padded
extern char cpic_root_id[17];          // 16 upper-case hex digits
extern unsigned char cpic_dt_version;  // 1

// The other critical sections of the layer (created by the set-up, deleted
// by CpicProExit).
#include "krn/thr/thr.h"
extern THR_CS sideinfo_cs;
extern THR_CS wakeup_cs;
extern THR_CS snc_cs;

// ---------------------------------------------------------------------------
// Environment and set-up
// ---------------------------------------------------------------------------

// One environment variable, read under getenv_cs; null when unset (or when
// no memory is left for the copy). The value is copied into a buffer of the
// calling thread (valid until its next call, also after the thread ended),
// so a later change of the environment cannot pull it away.
const ZOR_UC *STIGetenv(const ZOR_UC *name);

// The lazy set-up; the trace file and level default to the CPI-C trace when
// file is null. hostFlag 1 makes a failure to learn the own host name from
// the system an error. Runs once per process however many threads call at
// once. CM_OK; CM_PRODUCT_SPECIFIC_ERROR (error information says why; the
// next call tries again) or the table's code. Also stored in *rc.
int STInitGlobals(int *rc, int hostFlag, FILE *traceFile, int traceLevel);

// Process defaults: the argument vector (kept; the stored one when null)
// gives the own TP name; a gateway service (at most 19 characters), host
// (at most 2047) and protocol letter ('C', 'E', 'F', 'I', 'R'; ' ' keeps it
// unset) each when given. CM_OK; CM_PARAMETER_ERROR with C_ILLEGAL_PARAMETER2
// or WRONG_COMM_TYPE, the earlier settings kept.
int ZOR_STINIT(char **argv, const ZOR_UC *gwHost, const ZOR_UC *gwServ, int protocolLetter);

// Sets the own TP name (at most 64 characters). CM_OK; CM_PARAMETER_ERROR.
int STSLTP(const ZOR_UC *name, const int *length, int *rc);

// The calling thread's copy of the own TP name (taken on its first call),
// cut to *length - 1 characters; *length receives the characters copied.
// CM_OK; CM_PARAMETER_ERROR for null arguments; CM_RESOURCE_FAILURE_RETRY
// without the thread's record; CM_UNSUCCESSFUL when the trace library
// cannot start.
int ZOR_CMGETOWNNAME(ZOR_UC *buffer, int *length, int *rc);

// Setters. ZOR_CMUSESIDEINFO: CM_OK. ZOR_CMACCEPT_REMOTE_TRACE: flag > 0;
// CM_OK. ZOR_CMUSEUDS: flag > 0, reaching NI only at the set-up;
// CM_PARAMETER_ERROR for a negative flag. ZOR_CMSETPING: pings of
// conversations taken later (the environment is then not read for them);
// CM_OK; CM_PARAMETER_ERROR for a period outside 5..86400 seconds or a
// negative write time-out (a valid period is kept all the same).
int ZOR_CMUSESIDEINFO(int flag, int *rc);
int ZOR_CMACCEPT_REMOTE_TRACE(int flag);
int ZOR_CMUSEUDS(int flag);
int ZOR_CMSETPING(int on, int reply, int period, int timeoutMs, int *rc);

// The local adapter for outgoing connections, by name or address text of
// length characters. *funcRc: 0; 1 null name, 2 length <= 0, 3 length >=
// 128 (CM_PARAMETER_ERROR); the NI code when it does not resolve
// (CM_PRODUCT_SPECIFIC_ERROR). CM_PARAMETER_ERROR for a null funcRc.
int ZOR_CMSETLOCALADDR(const ZOR_UC *name, int length, int *funcRc);
// Applies the local adapter to NI (NIP_LOCAL_ADDR of the calling thread)
// when one was set. CM_OK; CM_PRODUCT_SPECIFIC_ERROR.
int STISetLocalAddr();

// The gateway host and service a started program received in its argument
// vector (second and third element). CM_OK; CM_PARAMETER_ERROR for null or
// without a stored vector; CM_PRODUCT_SPECIFIC_ERROR when the vector lacks
// the element.
int ZOR_CMGWHOST(const char **host, int *rc);
int ZOR_CMGWSERV(const char **service, int *rc);

// The table counters into the non-null pointers. CM_OK.
int ZOR_CMGETCONVINFO(int *current, int *peak, int *max);

// Connection counts of a gateway: counts[0] TCP, counts[1] SNA. CM_OK;
// CM_PARAMETER_ERROR for null host or counts; the set-up's code;
// CM_PRODUCT_SPECIFIC_ERROR (GW_CONNECT_FAILED) when the gateway does not
// answer.
int ZOR_STINFO(const ZOR_UC *gwHost, const ZOR_UC *gwServ, unsigned *counts, int *rc);

// The set-up started NI; once, even when a later step fails and the set-up
// runs again. Under conv_proto_cs. CpicProExit forgets it: the process
// detach ends NI after it.
extern bool cpic_ni_started;

// Back to the values of library load: every setting above, the texts and
// the set-up flag. For the process end (after CpicProExit) and for tests.
void CpicResetSettings();
