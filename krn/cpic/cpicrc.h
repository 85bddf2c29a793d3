// CPI-C return codes and the finer ZorRc codes, their names, the texts that
// fill the error information of a failed CPI-C call, and the calls with
// which a caller reads that information back.
//
// Every CPI-C function returns a CM_RETURN_CODE and records the cause of a
// failure in the calling thread's error information under a ZorRc
// (CpicErrSet below); the gateway sends the same ZorRc codes in its
// response headers. The tables are constant: every function here is safe
// from any thread; results that are not constant live in the caller's
// buffer or in a per-thread buffer, as each function says.
#pragma once

#include "krn/dptrc/err.h"
#include "zortypes.h"

// ---------------------------------------------------------------------------
// CM_RETURN_CODE: the result of every CPI-C call. The codes above 10000 are
// this library's own: a wait ended by its time-out (the call may be
// repeated), a cancel request for the conversation, a ping received.
// ---------------------------------------------------------------------------
typedef int CM_RETURN_CODE;
inline constexpr int CM_OK = 0;
inline constexpr int CM_ALLOCATE_FAILURE_NO_RETRY = 1;
inline constexpr int CM_ALLOCATE_FAILURE_RETRY = 2;
inline constexpr int CM_CONVERSATION_TYPE_MISMATCH = 3;
inline constexpr int CM_SECURITY_NOT_VALID = 6;
inline constexpr int CM_SYNC_LVL_NOT_SUPPORTED_PGM = 8;
inline constexpr int CM_TPN_NOT_RECOGNIZED = 9;
inline constexpr int CM_TP_NOT_AVAILABLE_NO_RETRY = 10;
inline constexpr int CM_TP_NOT_AVAILABLE_RETRY = 11;
inline constexpr int CM_DEALLOCATED_ABEND = 17;
inline constexpr int CM_DEALLOCATED_NORMAL = 18;
inline constexpr int CM_PARAMETER_ERROR = 19;
inline constexpr int CM_PRODUCT_SPECIFIC_ERROR = 20;
inline constexpr int CM_PROGRAM_ERROR_NO_TRUNC = 21;
inline constexpr int CM_PROGRAM_ERROR_PURGING = 22;
inline constexpr int CM_PROGRAM_ERROR_TRUNC = 23;
inline constexpr int CM_PROGRAM_PARAMETER_CHECK = 24;
inline constexpr int CM_PROGRAM_STATE_CHECK = 25;
inline constexpr int CM_RESOURCE_FAILURE_NO_RETRY = 26;
inline constexpr int CM_RESOURCE_FAILURE_RETRY = 27;
inline constexpr int CM_UNSUCCESSFUL = 28;
inline constexpr int CM_OPERATION_INCOMPLETE = 35;
inline constexpr int CM_SYSTEM_EVENT = 36;
inline constexpr int CM_ZOR_TIMEOUT_RETRY = 10001;
inline constexpr int CM_CANCEL_REQUEST = 10002;
inline constexpr int CM_ZOR_PING_RECEIVED = 10003;

// ---------------------------------------------------------------------------
// ZorRc: the cause of a failure, from the gateway or from this library. 0 is
// ZOR_O_K (defined with the NI codes). CpicErrDescr gives the description of
// a code (a printf format), CpicErrTxt its detail format.
// ---------------------------------------------------------------------------
inline constexpr int CPIC_ERROR = 221;
inline constexpr int CANT_GET_MEMORY = 222;
inline constexpr int NI_READ_FAILED = 223;
inline constexpr int NI_WRITE_FAILED = 224;
inline constexpr int INVALID_REQUEST = 225;
inline constexpr int NOT_YET_CONNECTED = 226;
inline constexpr int GW_WP_DIED = 227;
inline constexpr int SHM_READ_FAILED = 228;
inline constexpr int SHM_WRITE_FAILED = 229;
inline constexpr int CONN_EXCEEDED = 230;
inline constexpr int NO_MORE_WP = 231;
inline constexpr int CANT_START_WORKPROCESS = 232;
inline constexpr int WRONG_COMM_TYPE = 233;
inline constexpr int CONNECT_FAILED = 234;
inline constexpr int GW_TABLE_ERROR = 235;
inline constexpr int GW_CONNECT_FAILED = 236;
inline constexpr int GW_DISCONNECTED = 237;
inline constexpr int WRITE_TO_GW_FAILED = 238;
inline constexpr int READ_FROM_GW_FAILED = 239;
inline constexpr int INVALID_LEN = 240;
inline constexpr int INVALID_ENVIRONMENT = 241;
inline constexpr int GW_TIMEOUT = 242;
inline constexpr int GW_CONNECT_TO_DAQ = 243;
inline constexpr int SYSTEM_DISCONNECTED = 244;
inline constexpr int MEM_OVERFLOW = 245;
inline constexpr int WRONG_APPCHDR_VERSION = 246;
inline constexpr int GW_APPC_SERVER_DOWN = 247;
inline constexpr int TXCOM_TABLE_FAILED = 248;
inline constexpr int GW_TABLE_OVERFLOW = 249;
inline constexpr int C_NO_MEM = 450;
inline constexpr int C_NO_SIDE_INFO = 451;
inline constexpr int C_TP_START = 452;
inline constexpr int C_NO_INIT = 453;
inline constexpr int C_GETLU = 454;
inline constexpr int C_SIGNAL = 455;
inline constexpr int C_TIMEOUT = 456;
inline constexpr int C_ALLC = 457;
inline constexpr int C_SEND = 458;
inline constexpr int C_PREPARE = 459;
inline constexpr int C_FLUSH = 460;
inline constexpr int C_RECEIVE = 461;
inline constexpr int C_NO_ARGUMENT = 462;
inline constexpr int C_GET_ALLOCATE = 463;
inline constexpr int C_DEAL = 464;
inline constexpr int C_TP_END = 465;
inline constexpr int C_MAX_CONV = 466;
inline constexpr int C_SNAOPEN = 467;
inline constexpr int C_SNACTL = 468;
inline constexpr int C_NO_FLUSH = 469;
inline constexpr int C_SNACLSE = 470;
inline constexpr int C_STATE_CHECK = 471;
inline constexpr int C_NO_SIDE_INFO_ENTRY = 472;
inline constexpr int C_NO_CONV = 473;
inline constexpr int C_MANUAL_CANCELD = 474;
inline constexpr int C_AUTO_CANCELD = 475;
inline constexpr int C_NO_PARTNER = 476;
inline constexpr int C_CONFIRM = 477;
inline constexpr int C_CONFIRMED = 478;
inline constexpr int C_NO_HOST_IN_SIDE_INFO = 479;
inline constexpr int C_NO_SERV_IN_SIDE_INFO = 480;
inline constexpr int C_NO_PROT_IN_SIDE_INFO = 481;
inline constexpr int C_NO_LU_IN_SIDE_INFO = 482;
inline constexpr int C_NO_TP_IN_SIDE_INFO = 483;
inline constexpr int C_NO_GATEWAY_CONNECTION = 484;
inline constexpr int C_GETHOSTNAME = 485;
inline constexpr int C_NO_ZOR_CMACCP = 486;
inline constexpr int C_NO_PROGRAM_NAME_ARG = 487;
inline constexpr int C_NO_HOST_ARG = 488;
inline constexpr int C_NO_SERV_ARG = 489;
inline constexpr int C_NO_CONVID_ARG = 490;
inline constexpr int C_ILLEGAL_PARAMETER = 491;
inline constexpr int C_LU62CVCT = 492;
inline constexpr int C_LU62ATTACH = 493;
inline constexpr int C_NO_CONV_TABLE = 494;
inline constexpr int C_ILL_CONV_TABLE = 495;
inline constexpr int C_ILL_MOD_VALUES = 496;
inline constexpr int C_NIHOSTTOADDR = 497;
inline constexpr int C_NIADDRTOHOST = 498;
inline constexpr int C_THOST_FAILED = 499;
inline constexpr int INVALID_MODE = 630;
inline constexpr int MAX_NO_OF_GATEWAYS = 631;
inline constexpr int MISSING_LU_SPEC = 632;
inline constexpr int MAX_CPIC_CLIENTS = 633;
inline constexpr int MISSING_TP_SPEC = 634;
inline constexpr int FORK_FAILED = 635;
inline constexpr int BAD_NI_HANDLE = 636;
inline constexpr int REXEC_FAILED = 637;
inline constexpr int TP_START_FAILED = 638;
inline constexpr int NI_DG_SEND_FAILED = 639;
inline constexpr int INTERNAL_ERROR = 640;
inline constexpr int GW_HOST_UNKNOWN = 664;
inline constexpr int GW_SERVICE_UNKNOWN = 665;
inline constexpr int GW_NI_ERROR = 666;
inline constexpr int GW_EXEC_FAILED = 667;
inline constexpr int YURT_RESTARTED = 668;
inline constexpr int SYM_DEST_TOO_LONG = 669;
inline constexpr int NO_MORE_SIDE_INFO_ENTRY = 670;
inline constexpr int DAQ_LOGIN_FAILED = 672;
inline constexpr int IMS_ERROR_PURGING = 673;
inline constexpr int PENDING_TERM_OUTPUT = 674;
inline constexpr int GW_SECURITY_ERROR = 676;
inline constexpr int GW_TIMEOUT_REG_PRGM = 677;
inline constexpr int TP_REGISTERED = 678;
inline constexpr int TP_NOTREGISTERED = 679;
inline constexpr int TP_REG_SECU_ERROR = 720;
inline constexpr int GW_SNC_DISABLED = 721;
inline constexpr int GW_SNC_REQUIRED = 722;
inline constexpr int GW_SNC_NAME_NOT_SET = 723;
inline constexpr int GW_SNC_NAME_NO_DEFAULT = 724;
inline constexpr int GW_SNC_PROT_NOT_SUPP = 725;
inline constexpr int GW_DAQ_NOT_CONNECTED = 726;
inline constexpr int GW_SNC_REQUIRED_FOR_LU_TP = 727;
inline constexpr int CONV_ID_NOT_FOUND = 728;
inline constexpr int GW_SNC_SECURE_PORT = 729;
inline constexpr int GW_SNC_START_EXT_DIS = 730;
inline constexpr int GW_SHUTDOWN = 731;
inline constexpr int GW_REM_PRGM_DISABLED = 732;
inline constexpr int GW_STOLEN_CONVID = 733;
inline constexpr int GW_NET_CONV_ERROR = 734;
inline constexpr int GW_MONITOR_DISABLED = 735;
inline constexpr int GW_DUPLICATE_CVID = 736;
inline constexpr int GW_CONNECT_TIMEOUT = 737;
inline constexpr int GW_REQ_TO_DP_FAILED = 738;
inline constexpr int GW_CLIENT_ALREADY_DISC = 739;
inline constexpr int GW_NO_HOST_IN_ROUTE = 740;
inline constexpr int GW_ROUTE_CONNECT_DIS = 741;
inline constexpr int GW_CONN_IS_FREE = 742;
inline constexpr int GW_CONN_IS_DISC = 743;
inline constexpr int GW_REQBLK_ADM_ERROR = 744;
inline constexpr int GW_BUFINFO_ERROR = 745;
inline constexpr int GW_HDLINFO_ERROR = 746;
inline constexpr int TP_REG_NOREG_ERROR = 747;
inline constexpr int TP_REG_ACCESS_DENIED = 748;
inline constexpr int GW_PARAM_NOT_FOUND = 749;
inline constexpr int GW_PRXY_ACCESS_DENIED = 750;
inline constexpr int GW_ACCEPT_TIMEOUT = 751;
inline constexpr int GW_WRONG_SERVER = 752;
inline constexpr int C_NO_SIDE_INFO_GW = 760;
inline constexpr int C_RECEIVE_WITH_PAR = 761;
inline constexpr int C_NO_SNC_LIB_ARG = 762;
inline constexpr int C_NO_SNC_NAME_ARG = 763;
inline constexpr int C_SNC_INV_HANDLE = 764;
inline constexpr int C_SNC_DISABLED = 765;
inline constexpr int C_SNC_ERROR = 766;
inline constexpr int C_SNC_MODE_ON = 767;
inline constexpr int C_SNC_NOT_AVAILABLE = 768;
inline constexpr int C_ILLEGAL_PARAMETER2 = 769;
inline constexpr int C_AREA_TOO_SMALL = 770;
inline constexpr int C_SNC_INV_STATE = 771;
inline constexpr int C_RETURN_CODES = 772;
inline constexpr int C_REG_STATE_CHECK = 773;
inline constexpr int C_CPICTERR = 774;
inline constexpr int C_NO_SYMDEST = 775;
inline constexpr int C_FUNCTION_NOT_SUPPORTED = 776;
inline constexpr int C_NET_CONV_ERROR = 777;
inline constexpr int C_SIDEINFO_DISABLED = 778;
inline constexpr int C_TIMEOUT_BLOCK = 779;
inline constexpr int C_FAILOVER_ERROR = 780;
inline constexpr int C_PROXY_ERROR = 781;
inline constexpr int C_MPI_ERROR = 782;
inline constexpr int C_MTX_ERROR = 783;
inline constexpr int C_CS_ERROR = 784;

// ---------------------------------------------------------------------------
// The other enumerations whose names appear in traces.
// ---------------------------------------------------------------------------
// Cancel type.
inline constexpr int ZOR_CM_CANCEL_HARD = 0;
inline constexpr int ZOR_CM_CANCEL_SOFT = 1;
// Request to send received.
inline constexpr int CM_REQ_TO_SEND_NOT_RECEIVED = 0;
inline constexpr int CM_REQ_TO_SEND_RECEIVED = 1;
// Data received.
inline constexpr int CM_NO_DATA_RECEIVED = 0;
inline constexpr int CM_DATA_RECEIVED = 1;
inline constexpr int CM_COMPLETE_DATA_RECEIVED = 2;
inline constexpr int CM_INCOMPLETE_DATA_RECEIVED = 3;
// Status received.
inline constexpr int CM_NO_STATUS_RECEIVED = 0;
inline constexpr int CM_SEND_RECEIVED = 1;
inline constexpr int CM_CONFIRM_RECEIVED = 2;
inline constexpr int CM_CONFIRM_SEND_RECEIVED = 3;
inline constexpr int CM_CONFIRM_DEALLOC_RECEIVED = 4;
// Conversation states (names by CpicStateName).
inline constexpr int CPIC_STATE_RESET = 0;
inline constexpr int CPIC_STATE_INIT = 1;
inline constexpr int CPIC_STATE_SEND = 2;
inline constexpr int CPIC_STATE_SEND_PENDING = 3;
inline constexpr int CPIC_STATE_RECEIVE = 4;
inline constexpr int CPIC_STATE_CONFIRM_DEALLOCATE = 5;
// CPI-C function codes, one byte in request headers and conversation entries.
inline constexpr int CM_NO_FUNCTION = 0;
inline constexpr int CMINIT = 1;
inline constexpr int CMACCP = 3;
inline constexpr int CMALLC = 5;
inline constexpr int CMSEND = 7;
inline constexpr int CMRCV = 9;
inline constexpr int CMDEAL = 11;
inline constexpr int CMSTPN = 17;
inline constexpr int CMSPLN = 19;
inline constexpr int CMSCSP = 21;
inline constexpr int CMSCSU = 23;
inline constexpr int CMSCST = 25;
inline constexpr int CMCFM = 27;
inline constexpr int CMFLUS = 29;
inline constexpr int CMCFMD = 31;
inline constexpr int CMPTR = 33;
inline constexpr int CMETPN = 35;
inline constexpr int CMELUN = 37;
inline constexpr int CMEMN = 39;
inline constexpr int CMSMN = 41;
inline constexpr int CM_GET_SIDE_INFO = 43;
inline constexpr int CM_SET_KEEP_SESSION = 45;
inline constexpr int CM_ZOR_SYNC = 46;
inline constexpr int CMSRT = 47;
inline constexpr int CMSCT = 48;
inline constexpr int CM_ACCPTP = 49;
inline constexpr int CM_REGTP = 50;
inline constexpr int CM_UNREGTP = 51;
inline constexpr int CM_SNCNAME = 52;
inline constexpr int CM_ACLKEY = 53;
inline constexpr int CM_SNCNAMETOACLKEY = 54;
inline constexpr int CM_ACLKEYTOSNCNAME = 55;
inline constexpr int CM_SENDERROR = 56;
inline constexpr int CM_SNCMODE = 57;
inline constexpr int CM_UNACCPTP = 58;
inline constexpr int CM_CANCEL = 59;
inline constexpr int CM_CANCELED = 60;
inline constexpr int CM_SENDERRINFO = 61;
inline constexpr int CM_LISTEN3 = 62;
inline constexpr int CM_SETTRACE = 63;
inline constexpr int CM_DELETE = 64;
inline constexpr int CM_GETDT = 65;

// ---------------------------------------------------------------------------
// Texts and names
// ---------------------------------------------------------------------------

// Component names and version of the error information a CPI-C call
// records: the client and gateway functions, and the conversion tables and
// logon record.
#define CPIC_ERR_COMPONENT cU("CPIC (TCP/IP)")
#define CPIC_ERR_COMPONENT_LOCAL cU("CPIC")
// The module the client and gateway functions name in their records,
// whichever file records: Java and the partner read the module, and it is
// one and the same for the whole CPI-C layer.
#define CPIC_ERR_MODULE cU("daqcpic_mt")
inline constexpr int CPIC_ERR_VERSION = 3;

// Description of a ZorRc (a printf format, the ERROR text of the error
// information), "" for a code without one. Constant, never null.
const ZOR_UC *CpicErrDescr(int zorRc);
// Detail format of a ZorRc (the DETAIL text), "" for most codes. Constant,
// never null.
const ZOR_UC *CpicErrTxt(int zorRc);

// Size of the buffer of the name functions below (the longest name, 29
// characters, or an int's decimal number, and the NUL).
inline constexpr int CPIC_NAME_SIZE = 32;

// Name of a ZorRc. A known code: the name is copied into buffer and a
// constant text with the name is returned; an unknown code: its decimal
// number is written into buffer and buffer is returned. A null buffer gives
// null. The buffer needs room for CPIC_NAME_SIZE characters.
const ZOR_UC *ZOR_CMGETZORERRSTR(int zorRc, ZOR_UC *buffer);
// The same for a CM_RETURN_CODE, except that a null buffer gives "".
const ZOR_UC *ZOR_CMGETCPICERRSTR(int rc, ZOR_UC *buffer);
// The same scheme as ZOR_CMGETZORERRSTR for cancel type, request to send,
// data received and status received.
const ZOR_UC *ZOR_CMGETCANCELTYPESTR(int value, ZOR_UC *buffer);
const ZOR_UC *ZOR_CMGETRTSSTR(int value, ZOR_UC *buffer);
const ZOR_UC *ZOR_CMGETDATARCVSTR(int value, ZOR_UC *buffer);
const ZOR_UC *ZOR_CMGETSTATUSSTR(int value, ZOR_UC *buffer);

// Name of a function code (its low byte counts), or its decimal number,
// copied into buffer cut to size - 1 characters and terminated; returns
// buffer. Null buffer or size <= 0: null.
ZOR_UC *CpicFuncName(int function, ZOR_UC *buffer, int size);

// Name of a conversation state 0..5 (constant); any other value gives
// "unknown state %d" in a buffer of the calling thread, valid until the
// thread's next call and after the thread ended until a later thread's
// call; "unknown state" when no room for it can be had.
const ZOR_UC *CpicStateName(int state);

// ---------------------------------------------------------------------------
// Recording and reading the error information
// ---------------------------------------------------------------------------

// Records a failure of a CPI-C function in the calling thread's error
// information: component (CPIC_ERR_COMPONENT or CPIC_ERR_COMPONENT_LOCAL),
// CPIC_ERR_VERSION, the module name and line of the call site,
// CpicErrDescr(zorRc) filled with the first arguments and CpicErrTxt(zorRc)
// with the rest; then traces the formatted information into the CPI-C trace
// at level 2 and above. Text from outside goes in as a "%s" argument.
#define CPIC_ERRSET(component, module, zorRc, ...)                                          \
  do {                                                                                      \
    ErrSet((component), CPIC_ERR_VERSION, (module), __LINE__, CpicErrDescr(zorRc), (zorRc), \
           CpicErrTxt(zorRc) __VA_OPT__(, ) __VA_ARGS__);                                   \
    CpicTrcErrInfo();                                                                       \
  } while (0)
// The same after a failed system call: its name and errno come before the
// arguments of the two formats.
#define CPIC_ERRSETSYS(component, module, zorRc, syscall, errnoValue, ...)                        \
  do {                                                                                            \
    ErrSetSys((component), CPIC_ERR_VERSION, (module), __LINE__, 0, CpicErrDescr(zorRc), (zorRc), \
              CpicErrTxt(zorRc), (syscall), (errnoValue)__VA_OPT__(, ) __VA_ARGS__);              \
    CpicTrcErrInfo();                                                                             \
  } while (0)
// Traces the thread's formatted error information: while a verb runs on a
// conversation (CpicVerbErrTrace), into that conversation's trace at its
// level 2 and above; otherwise into the CPI-C trace at its level 2 and above.
void CpicTrcErrInfo();

struct CONV_PROTO;
// For its scope on the calling thread, the error information recorded goes
// to the trace of entry (null: the CPI-C trace, as for a failure that is the
// process's, such as memory). Scopes nest; the one left restores the one
// before.
class CpicVerbErrTrace {
 public:
  explicit CpicVerbErrTrace(const CONV_PROTO *entry);
  ~CpicVerbErrTrace();
  CpicVerbErrTrace(const CpicVerbErrTrace &) = delete;
  CpicVerbErrTrace &operator=(const CpicVerbErrTrace &) = delete;

 private:
  const CONV_PROTO *prev_;
};

// The calling thread's error information formatted for output (ErrPr), or
// "no ZOR ErrInfo available". Valid until the thread's next print.
const ZOR_UC *ZOR_CMPERR();
// The same with the texts of a language letter (32, a blank, for the
// stored texts).
const ZOR_UC *ZOR_CMPERRL(int level);

// Hands out the fields of the thread's error information in ErrGetL's order
// (each out-pointer may be null and then skips its field); the sixth, the
// return code, as a number. The texts point into the thread's record and
// stay valid until it changes. Returns CM_OK, or CM_PRODUCT_SPECIFIC_ERROR
// (and *rc = 0) when the thread has no error information.
int ZOR_ICMGERRL(int level, const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
                 const ZOR_UC **line, const ZOR_UC **text, int *rc, const ZOR_UC **detail,
                 const ZOR_UC **syscall, const ZOR_UC **errnoStr, const ZOR_UC **location,
                 const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errnoText,
                 const ZOR_UC **counter);
// ZOR_ICMGERRL with level 32 resp. the given level.
int ZOR_CMGERR(const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
               const ZOR_UC **line, const ZOR_UC **text, int *rc, const ZOR_UC **detail,
               const ZOR_UC **syscall, const ZOR_UC **errnoStr, const ZOR_UC **location,
               const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errnoText,
               const ZOR_UC **counter);
int ZOR_CMGERRL(int level, const ZOR_UC **component, const ZOR_UC **version, const ZOR_UC **module,
                const ZOR_UC **line, const ZOR_UC **text, int *rc, const ZOR_UC **detail,
                const ZOR_UC **syscall, const ZOR_UC **errnoStr, const ZOR_UC **location,
                const ZOR_UC **time, const ZOR_UC **release, const ZOR_UC **errnoText,
                const ZOR_UC **counter);
// Only the numeric return code of the thread's error information; codes as
// ZOR_ICMGERRL.
int ZOR_CMERRNO(int *rc);
// Kept for callers of the old interface: does nothing, returns 0.
int ZOR_CMRSTERRNO();

// Size of the prefix of a partner's EBCDIC error record, and the most text
// characters behind it that ZOR_CMCERR returns.
inline constexpr int CPIC_CERR_PREFIX = 12;
inline constexpr int CPIC_CERR_TEXT_MAX = 256;

// Error text of a partner's EBCDIC error record: data of *length bytes that
// begin with EBCDIC "FREE" and hold the text behind a 12-byte prefix.
// Returns the text without leading blanks, converted to system characters
// into a buffer of the calling thread (valid until its next call, and after
// the thread ended until a later thread's), and sets *length to its extent
// (a NUL follows it); at most 256 characters are taken, a longer text is
// cut. Null (and *length unchanged) for null data or length, 12 bytes or
// fewer, or another prefix, and when no room for the text can be had.
const ZOR_UC *ZOR_CMCERR(const ZOR_RAW *data, int *length);
