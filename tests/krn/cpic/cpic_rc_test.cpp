// CPI-C return codes, ZorRc texts and names, the recording pattern and the
// readers of the error information, and a partner's EBCDIC error record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"

namespace {

// Checks the texts behind the CPI-C and ZorRc codes, the recording of failures and the decoding of
// a partner's error record. Tables of expected values drive the lookup tests, which compare both
// the returned pointer's text and the caller's buffer. The recording test follows one failure from
// the macro that stores it, through the filled-in formats, to the functions that read it back.
// Error information persists between calls, so that test clears it before and after. The partner
// tests build EBCDIC records byte by byte and watch the length, which goes in as the record's size
// and comes out as the text's.
struct ZorRcCase {
  int code;
  // Expected both as the return value of ZOR_CMGETZORERRSTR and as the content of its buffer.
  const char *name;
  // The raw format with its placeholders unfilled: the lookup is given just the code, so 235 must
  // read "%s table error". Arguments are put in when a failure is recorded.
  const char *description;
  // A second raw format, kept apart from the description; it is empty for codes that have no
  // detail, and CpicErrTxt must then return an empty text.
  const char *detail;
};

// Every ZorRc with its name, description and detail format.
const ZorRcCase kZorRc[] = {
    {0, "ZOR_O_K", "", ""},
    {221, "CPIC_ERROR", "cpic error", ""},
    {222, "CANT_GET_MEMORY", "can't get memory", ""},
    {223, "NI_READ_FAILED", "connection to client broken (read)", ""},
    {224, "NI_WRITE_FAILED", "connection to client broken (write)", ""},
    {225, "INVALID_REQUEST", "invalid cpic request", ""},
    {226, "NOT_YET_CONNECTED", "not yet connected", ""},
    {227, "GW_WP_DIED", "ZOR gateway workprocess died", ""},
    {228, "SHM_READ_FAILED", "shared memory error", ""},
    {229, "SHM_WRITE_FAILED", "shared memory error", ""},
    {230, "CONN_EXCEEDED", "max no of connections (%d) exceeded", ""},
    {231, "NO_MORE_WP", "max no of ZOR gateway workprocess exceeded", ""},
    {232, "CANT_START_WORKPROCESS", "can't start ZOR gateway workprocess", ""},
    {233, "WRONG_COMM_TYPE", "wrong protocol value %c", ""},
    {234, "CONNECT_FAILED", "connect failed", ""},
    {235, "GW_TABLE_ERROR", "%s table error", ""},
    {236, "GW_CONNECT_FAILED", "connect to ZOR gateway failed (host %s, service %s)", ""},
    {237, "GW_DISCONNECTED", "disconnected from ZOR gateway", ""},
    {238, "WRITE_TO_GW_FAILED", "write to ZOR gateway failed", ""},
    {239, "READ_FROM_GW_FAILED", "read from ZOR gateway failed",
     "received incomplete data (%d bytes)"},
    {240, "INVALID_LEN", "invalid length", ""},
    {241, "INVALID_ENVIRONMENT", "invalid environment", ""},
    {242, "GW_TIMEOUT", "timeout during allocate", ""},
    {243, "GW_CONNECT_TO_DAQ", "connect to Daq failed", ""},
    {244, "SYSTEM_DISCONNECTED", "connection to CPIC client closed", ""},
    {245, "MEM_OVERFLOW", "memory overflow", ""},
    {246, "WRONG_APPCHDR_VERSION", "client with wrong appc header version rejected",
     "client version %d, gateway version %d (%s/%s)"},
    {247, "GW_APPC_SERVER_DOWN", "appc server not running", ""},
    {248, "TXCOM_TABLE_FAILED", "TXCOM table error", ""},
    {249, "GW_TABLE_OVERFLOW", "%s table overflow", ""},
    {450, "C_NO_MEM", "no memory available (%d bytes)", ""},
    {451, "C_NO_SIDE_INFO", "open of side info file %s failed", ""},
    {452, "C_TP_START", "start of TP >%-.*s< failed",
     "failed with primary rc: 0x%x, secondary rc: 0x%lx"},
    {453, "C_NO_INIT", "no CMINIT/CMACCP executed before", ""},
    {454, "C_GETLU", "getlu failed", ""},
    {455, "C_SIGNAL", "signal failed", ""},
    {456, "C_TIMEOUT", "timeout during allocate to LU %s, TP %s after %d sec", ""},
    {457, "C_ALLC", "allocate to LU %s, TP %s failed",
     "failed with primary rc: 0x%x, secondary rc: 0x%lx"},
    {458, "C_SEND", "send failed", "failed with primary rc: 0x%x, secondary rc: 0x%lx"},
    {459, "C_PREPARE", "prepare failed", ""},
    {460, "C_FLUSH", "flush failed", ""},
    {461, "C_RECEIVE", "receive failed", "failed with primary rc: 0x%x, secondary rc: 0x%lx"},
    {462, "C_NO_ARGUMENT", "arguments missing", ""},
    {463, "C_GET_ALLOCATE", "get_allocate/receive_allocate failed", ""},
    {464, "C_DEAL", "deallocate failed", ""},
    {465, "C_TP_END", "tp_end failed", ""},
    {466, "C_MAX_CONV", "max no of %d conversations exceeded", ""},
    {467, "C_SNAOPEN", "snaopen of LU %s failed", ""},
    {468, "C_SNACTL", "snactl failed", ""},
    {469, "C_NO_FLUSH", "no flush in IBM environment", ""},
    {470, "C_SNACLSE", "snaclse failed", ""},
    {471, "C_STATE_CHECK", "program state check for conversation %.8s",
     "called function %s in state %s"},
    {472, "C_NO_SIDE_INFO_ENTRY", "no side info entry for dest %.8s found", ""},
    {473, "C_NO_CONV", "no conversation found with id %.8s", ""},
    {474, "C_MANUAL_CANCELD", "connection canceled manually", ""},
    {475, "C_AUTO_CANCELD", "connection canceled automatically", ""},
    {476, "C_NO_PARTNER", "no partner found", ""},
    {477, "C_CONFIRM", "confirm failed", ""},
    {478, "C_CONFIRMED", "confirmed failed", ""},
    {479, "C_NO_HOST_IN_SIDE_INFO", "missing GWHOST in side info entry %.8s", ""},
    {480, "C_NO_SERV_IN_SIDE_INFO", "missing GWSERV in side info entry %.8s", ""},
    {481, "C_NO_PROT_IN_SIDE_INFO", "missing PROTOCOL in side info entry %.8s", ""},
    {482, "C_NO_LU_IN_SIDE_INFO", "missing LU in side info entry %.8s", ""},
    {483, "C_NO_TP_IN_SIDE_INFO", "missing TP in side info entry %.8s", ""},
    {484, "C_NO_GATEWAY_CONNECTION", "no connection to ZOR gateway", ""},
    {485, "C_GETHOSTNAME", "gethostname failed", ""},
    {486, "C_NO_ZOR_CMACCP", "no ZOR_CMACCP executed before", ""},
    {487, "C_NO_PROGRAM_NAME_ARG", "no program name in argument list", ""},
    {488, "C_NO_HOST_ARG", "no host name in argument list", ""},
    {489, "C_NO_SERV_ARG", "no service name in argument list", ""},
    {490, "C_NO_CONVID_ARG", "no conversation ID in argument list", ""},
    {491, "C_ILLEGAL_PARAMETER", "illegal parameter value", ""},
    {492, "C_LU62CVCT", "LU62CVCT failed", ""},
    {493, "C_LU62ATTACH", "LU62ATTCH failed", "rc: %d, mode: %s"},
    {494, "C_NO_CONV_TABLE", "file %s, with convert table not found", ""},
    {495, "C_ILL_CONV_TABLE", "file %s, illegal convert table, %s", ""},
    {496, "C_ILL_MOD_VALUES", "file %s, illegal parameter for convert modification, %s", ""},
    {497, "C_NIHOSTTOADDR", "NiHostToAddr failed", ""},
    {498, "C_NIADDRTOHOST", "NiAddrToHost failed", ""},
    {499, "C_THOST_FAILED", "read of table THOST failed", ""},
    {630, "INVALID_MODE", "invalid user session", ""},
    {631, "MAX_NO_OF_GATEWAYS", "max no of gateway's", ""},
    {632, "MISSING_LU_SPEC", "missing lu specification (no CMSPLN)", ""},
    {633, "MAX_CPIC_CLIENTS", "max no of cpic clients", ""},
    {634, "MISSING_TP_SPEC", "bad tp name", ""},
    {635, "FORK_FAILED", "fork failed", ""},
    {636, "BAD_NI_HANDLE", "bad ni handle", ""},
    {637, "REXEC_FAILED", "rexec failed", ""},
    {638, "TP_START_FAILED", "start of remote tp failed", ""},
    {639, "NI_DG_SEND_FAILED", "send of datagram failed", ""},
    {640, "INTERNAL_ERROR", "internal error", ""},
    {664, "GW_HOST_UNKNOWN", "host unknown", ""},
    {665, "GW_SERVICE_UNKNOWN", "service unknown", ""},
    {666, "GW_NI_ERROR", "error in zor network interface", ""},
    {667, "GW_EXEC_FAILED", "Start of %s %s failed", ""},
    {668, "YURT_RESTARTED", "Yurt restarted, please logon again", ""},
    {669, "SYM_DEST_TOO_LONG", "Symbolic destination too long", ""},
    {670, "NO_MORE_SIDE_INFO_ENTRY", "no more side info entry found", ""},
    {672, "DAQ_LOGIN_FAILED", "log on to Daq on host %s with service %s failed", ""},
    {673, "IMS_ERROR_PURGING", "", ""},
    {674, "PENDING_TERM_OUTPUT", "", ""},
    {676, "GW_SECURITY_ERROR", "", ""},
    {677, "GW_TIMEOUT_REG_PRGM", "", ""},
    {678, "TP_REGISTERED", "LU %s, TP = %s on gateway %s registered", ""},
    {679, "TP_NOTREGISTERED", "timeout during accept for handle %d after %d sec", ""},
    {720, "TP_REG_SECU_ERROR", "", ""},
    {721, "GW_SNC_DISABLED", "", ""},
    {722, "GW_SNC_REQUIRED", "", ""},
    {723, "GW_SNC_NAME_NOT_SET", "", ""},
    {724, "GW_SNC_NAME_NO_DEFAULT", "", ""},
    {725, "GW_SNC_PROT_NOT_SUPP", "", ""},
    {726, "GW_DAQ_NOT_CONNECTED", "", ""},
    {727, "GW_SNC_REQUIRED_FOR_LU_TP", "", ""},
    {728, "CONV_ID_NOT_FOUND", "", ""},
    {729, "GW_SNC_SECURE_PORT", "", ""},
    {730, "GW_SNC_START_EXT_DIS", "", ""},
    {731, "GW_SHUTDOWN", "gateway shutdown", ""},
    {732, "GW_REM_PRGM_DISABLED", "", ""},
    {733, "GW_STOLEN_CONVID", "", ""},
    {734, "GW_NET_CONV_ERROR", "", ""},
    {735, "GW_MONITOR_DISABLED", "", ""},
    {736, "GW_DUPLICATE_CVID", "duplicate conversation id %.8s from %s/%s and %s/%s received", ""},
    {737, "GW_CONNECT_TIMEOUT", "", ""},
    {738, "GW_REQ_TO_DP_FAILED", "", ""},
    {739, "GW_CLIENT_ALREADY_DISC", "", ""},
    {740, "GW_NO_HOST_IN_ROUTE", "", ""},
    {741, "GW_ROUTE_CONNECT_DIS", "", ""},
    {742, "GW_CONN_IS_FREE", "", ""},
    {743, "GW_CONN_IS_DISC", "", ""},
    {744, "GW_REQBLK_ADM_ERROR", "", ""},
    {745, "GW_BUFINFO_ERROR", "", ""},
    {746, "GW_HDLINFO_ERROR", "", ""},
    {747, "TP_REG_NOREG_ERROR", "", ""},
    {748, "TP_REG_ACCESS_DENIED", "", ""},
    {749, "GW_PARAM_NOT_FOUND", "", ""},
    {750, "GW_PRXY_ACCESS_DENIED", "", ""},
    {751, "GW_ACCEPT_TIMEOUT", "", ""},
    {752, "GW_WRONG_SERVER", "", ""},
    {760, "C_NO_SIDE_INFO_GW", "open side info file %s on %s failed", ""},
    {761, "C_RECEIVE_WITH_PAR", "receive failed, %s",
     "failed with cpic rc: %d, primary rc: 0x%x, secondary rc: 0x%lx"},
    {762, "C_NO_SNC_LIB_ARG", "no parameter SNC_LIB in argument list or environment", ""},
    {763, "C_NO_SNC_NAME_ARG", "no parameter SNC in argument list or environment", ""},
    {764, "C_SNC_INV_HANDLE", "invalid SNC handle, conversation id %.8s", ""},
    {765, "C_SNC_DISABLED", "SNC disabled for conversation %.8s, tp = %s", ""},
    {766, "C_SNC_ERROR", "", ""},
    {767, "C_SNC_MODE_ON", "SNC required (SNC_MODE=ON defined) for conversation %.8s, tp = %s", ""},
    {768, "C_SNC_NOT_AVAILABLE", "SNC not available (%s)", ""},
    {769, "C_ILLEGAL_PARAMETER2",
     "illegal parameter value ( function=%s / parameter=%s / value=%s )", ""},
    {770, "C_AREA_TOO_SMALL", "%s too small ( function=%s / (%d/%d) bytes)", ""},
    {771, "C_SNC_INV_STATE", "illegal SNC mode ( %s / %d )", ""},
    {772, "C_RETURN_CODES", "Return codes ( function=%s / CPIC-RC=%s / ZOR-RC=%s )", ""},
    {773, "C_REG_STATE_CHECK", "Invalid register state (%s) to perform function %s", ""},
    {774, "C_CPICTERR", "%s / CPIC-RC=%s / ZOR-RC=%s ", ""},
    {775, "C_NO_SYMDEST", "no symbolic destination specified", ""},
    {776, "C_FUNCTION_NOT_SUPPORTED", "not supported with this version", ""},
    {777, "C_NET_CONV_ERROR", "converting to/from net format failed", "field = %s, rc=%d"},
    {778, "C_SIDEINFO_DISABLED", "usage of sideinfo file disabled with ZOR_CMUSESIDEINFO", ""},
    {779, "C_TIMEOUT_BLOCK", "timeout during blocking read", ""},
    {780, "C_FAILOVER_ERROR", "failover error occured (%s)", ""},
    {781, "C_PROXY_ERROR", "proxy error occured (%s)", ""},
    {782, "C_MPI_ERROR", "memory pipe error occured (%s)", ""},
    {783, "C_MTX_ERROR", "mutex error occured (%s)", ""},
    {784, "C_CS_ERROR", "critical section error occured (%s)", ""},
};

// A code and its name without further texts; return codes and function codes share this shape.
struct NameCase {
  int code;
  const char *name;
};

// The codes have gaps, for example 4, 5 and 7, and jump from 36 to 10001, so a name cannot be
// found by using the code as a plain position in this list.
const NameCase kCpicRc[] = {
    {0, "CM_OK"},
    {1, "CM_ALLOCATE_FAILURE_NO_RETRY"},
    {2, "CM_ALLOCATE_FAILURE_RETRY"},
    {3, "CM_CONVERSATION_TYPE_MISMATCH"},
    {6, "CM_SECURITY_NOT_VALID"},
    {8, "CM_SYNC_LVL_NOT_SUPPORTED_PGM"},
    {9, "CM_TPN_NOT_RECOGNIZED"},
    {10, "CM_TP_NOT_AVAILABLE_NO_RETRY"},
    {11, "CM_TP_NOT_AVAILABLE_RETRY"},
    {17, "CM_DEALLOCATED_ABEND"},
    {18, "CM_DEALLOCATED_NORMAL"},
    {19, "CM_PARAMETER_ERROR"},
    {20, "CM_PRODUCT_SPECIFIC_ERROR"},
    {21, "CM_PROGRAM_ERROR_NO_TRUNC"},
    {22, "CM_PROGRAM_ERROR_PURGING"},
    {23, "CM_PROGRAM_ERROR_TRUNC"},
    {24, "CM_PROGRAM_PARAMETER_CHECK"},
    {25, "CM_PROGRAM_STATE_CHECK"},
    {26, "CM_RESOURCE_FAILURE_NO_RETRY"},
    {27, "CM_RESOURCE_FAILURE_RETRY"},
    {28, "CM_UNSUCCESSFUL"},
    {35, "CM_OPERATION_INCOMPLETE"},
    {36, "CM_SYSTEM_EVENT"},
    {10001, "CM_ZOR_TIMEOUT_RETRY"},
    {10002, "CM_CANCEL_REQUEST"},
    {10003, "CM_ZOR_PING_RECEIVED"},
};

// These codes all fit in one byte, which lets CpicFuncName ignore the higher bits. Code 2 is
// absent, and the test of unknown codes depends on that.
const NameCase kFunctions[] = {
    {0, "CM_NO_FUNCTION"},
    {1, "CMINIT"},
    {3, "CMACCP"},
    {5, "CMALLC"},
    {7, "CMSEND"},
    {9, "CMRCV"},
    {11, "CMDEAL"},
    {17, "CMSTPN"},
    {19, "CMSPLN"},
    {21, "CMSCSP"},
    {23, "CMSCSU"},
    {25, "CMSCST"},
    {27, "CMCFM"},
    {29, "CMFLUS"},
    {31, "CMCFMD"},
    {33, "CMPTR"},
    {35, "CMETPN"},
    {37, "CMELUN"},
    {39, "CMEMN"},
    {41, "CMSMN"},
    {43, "CM_GET_SIDE_INFO"},
    {45, "CM_SET_KEEP_SESSION"},
    {46, "CM_ZOR_SYNC"},
    {47, "CMSRT"},
    {48, "CMSCT"},
    {49, "CM_ACCPTP"},
    {50, "CM_REGTP"},
    {51, "CM_UNREGTP"},
    {52, "CM_SNCNAME"},
    {53, "CM_ACLKEY"},
    {54, "CM_SNCNAMETOACLKEY"},
    {55, "CM_ACLKEYTOSNCNAME"},
    {56, "CM_SENDERROR"},
    {57, "CM_SNCMODE"},
    {58, "CM_UNACCPTP"},
    {59, "CM_CANCEL"},
    {60, "CM_CANCELED"},
    {61, "CM_SENDERRINFO"},
    {62, "CM_LISTEN3"},
    {63, "CM_SETTRACE"},
    {64, "CM_DELETE"},
    {65, "CM_GETDT"},
};

TEST(CpicRc, EveryZorRcHasItsNameDescriptionAndDetail) {
  for (const ZorRcCase &c : kZorRc) {
    // Puts the code into the message of any check that fails below, since the loop runs over the
    // whole table.
    SCOPED_TRACE(c.code);
    // A fresh zeroed buffer for each row keeps the name of the row before from passing as this
    // one's.
    ZOR_UC buffer[CPIC_NAME_SIZE] = {};
    EXPECT_EQ(Narrow(ZOR_CMGETZORERRSTR(c.code, buffer)), c.name);
    EXPECT_EQ(Narrow(buffer), c.name);
    // Code 0 expects an empty description, the same as an unknown code does, so an empty text
    // alone does not tell success from an unknown code.
    EXPECT_EQ(Narrow(CpicErrDescr(c.code)), c.description);
    EXPECT_EQ(Narrow(CpicErrTxt(c.code)), c.detail);
  }
}

TEST(CpicRc, EveryReturnCodeAndFunctionHasItsName) {
  for (const NameCase &c : kCpicRc) {
    ZOR_UC buffer[CPIC_NAME_SIZE] = {};
    // The returned text and the buffer are checked separately, because a function could return the
    // right name and still leave the caller's buffer unwritten.
    EXPECT_EQ(Narrow(ZOR_CMGETCPICERRSTR(c.code, buffer)), c.name) << c.code;
    EXPECT_EQ(Narrow(buffer), c.name);
  }
  for (const NameCase &c : kFunctions) {
    ZOR_UC buffer[CPIC_NAME_SIZE] = {};
    // Compares pointers, not texts: with a usable buffer the function must return that very
    // buffer.
    EXPECT_EQ(CpicFuncName(c.code, buffer, CPIC_NAME_SIZE), buffer);
    EXPECT_EQ(Narrow(buffer), c.name) << c.code;
    // Only the low byte counts.
    EXPECT_EQ(Narrow(CpicFuncName(c.code + 0x300, buffer, CPIC_NAME_SIZE)), c.name);
  }
}

TEST(CpicRc, UnknownCodesGiveTheirNumber) {
  ZOR_UC buffer[CPIC_NAME_SIZE] = {};
  // 10 is missing from the ZorRc table, so its decimal text goes into the caller's buffer and that
  // buffer is returned.
  EXPECT_EQ(ZOR_CMGETZORERRSTR(10, buffer), buffer);
  EXPECT_EQ(Narrow(buffer), "10");
  // The smallest int is written as a subtraction because 2147483648 does not fit in an int. Its
  // text takes 11 characters and a NUL, the longest a 32-bit value can need.
  EXPECT_EQ(ZOR_CMGETCPICERRSTR(-2147483647 - 1, buffer), buffer);
  EXPECT_EQ(Narrow(buffer), "-2147483648");
  // Descriptions and details differ from names here: an unknown code gives an empty text and not
  // its number.
  EXPECT_EQ(Narrow(CpicErrDescr(9999)), "");
  EXPECT_EQ(Narrow(CpicErrTxt(9999)), "");
  EXPECT_EQ(Narrow(CpicFuncName(2, buffer, CPIC_NAME_SIZE)), "2");
  // The number shown is the low byte, not the argument: 0x1FF is 511, its low byte is 0xFF, and
  // the text is "255".
  EXPECT_EQ(Narrow(CpicFuncName(0x1FF, buffer, CPIC_NAME_SIZE)), "255");
  // Null buffers: null, except the CPI-C code's name, which gives "".
  EXPECT_EQ(ZOR_CMGETZORERRSTR(C_ALLC, nullptr), nullptr);
  EXPECT_EQ(Narrow(ZOR_CMGETCPICERRSTR(CM_ZOR_TIMEOUT_RETRY, nullptr)), "");
  EXPECT_EQ(ZOR_CMGETSTATUSSTR(CM_SEND_RECEIVED, nullptr), nullptr);
  EXPECT_EQ(CpicFuncName(CMINIT, nullptr, 8), nullptr);
  // With size 0 there is no room even for a NUL, so the function treats the buffer as if it were
  // missing.
  EXPECT_EQ(CpicFuncName(CMINIT, buffer, 0), nullptr);
}

// The size counts the terminating NUL: 5 leaves four characters of "CM_SNCNAMETOACLKEY", which
// gives "CM_S".
TEST(CpicRc, FunctionNameIsBoundedBySize) {
  ZOR_UC buffer[8];
  // Filling the buffer first gives the check behind the cut name a known value to find unchanged.
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  EXPECT_EQ(Narrow(CpicFuncName(CM_SNCNAMETOACLKEY, buffer, 5)), "CM_S");
  // Index 5 is the first element past the size passed in, so a write there would break the bound
  // although the array itself is larger.
  EXPECT_EQ(buffer[5], 'x');
}

TEST(CpicRc, EnumerationNames) {
  struct Case {
    // The four enumeration lookups share this signature, so one loop can run them all from the
    // table.
    const ZOR_UC *(*fn)(int, ZOR_UC *);
    int value;
    const char *name;
  };
  // Each lookup is tried with known values, and three of them also with one outside their range
  // (2, 4 and -1), which must come back as a decimal number.
  const Case cases[] = {
      {ZOR_CMGETCANCELTYPESTR, ZOR_CM_CANCEL_HARD, "ZOR_CM_CANCEL_HARD"},
      {ZOR_CMGETCANCELTYPESTR, ZOR_CM_CANCEL_SOFT, "ZOR_CM_CANCEL_SOFT"},
      {ZOR_CMGETCANCELTYPESTR, 2, "2"},
      {ZOR_CMGETRTSSTR, CM_REQ_TO_SEND_NOT_RECEIVED, "CM_REQ_TO_SEND_NOT_RECEIVED"},
      {ZOR_CMGETRTSSTR, CM_REQ_TO_SEND_RECEIVED, "CM_REQ_TO_SEND_RECEIVED"},
      {ZOR_CMGETDATARCVSTR, CM_NO_DATA_RECEIVED, "CM_NO_DATA_RECEIVED"},
      {ZOR_CMGETDATARCVSTR, CM_INCOMPLETE_DATA_RECEIVED, "CM_INCOMPLETE_DATA_RECEIVED"},
      {ZOR_CMGETDATARCVSTR, 4, "4"},
      {ZOR_CMGETSTATUSSTR, CM_NO_STATUS_RECEIVED, "CM_NO_STATUS_RECEIVED"},
      {ZOR_CMGETSTATUSSTR, CM_CONFIRM_DEALLOC_RECEIVED, "CM_CONFIRM_DEALLOC_RECEIVED"},
      {ZOR_CMGETSTATUSSTR, -1, "-1"},
  };
  for (const Case &c : cases) {
    ZOR_UC buffer[CPIC_NAME_SIZE] = {};
    // The row's own function is called through the pointer, and the next check makes sure that it
    // also filled the buffer.
    EXPECT_EQ(Narrow(c.fn(c.value, buffer)), c.name);
    EXPECT_EQ(Narrow(buffer), c.name);
  }
}

TEST(CpicRc, StateNamesAndUnknownStatesPerThread) {
  EXPECT_EQ(Narrow(CpicStateName(CPIC_STATE_RESET)), "RESET");
  EXPECT_EQ(Narrow(CpicStateName(CPIC_STATE_SEND_PENDING)), "SEND PENDING");
  EXPECT_EQ(Narrow(CpicStateName(CPIC_STATE_CONFIRM_DEALLOCATE)), "CONFIRM DEALLOCATE");
  // 6 names no state, so the text has to be composed at run time. The pointer is kept to see
  // whether a later call elsewhere overwrites it.
  const ZOR_UC *mine = CpicStateName(6);
  EXPECT_EQ(Narrow(mine), "unknown state 6");
  // Another thread's unknown state leaves this thread's text alone.
  std::string other;
  // The text is copied into a string inside the thread, since storage that belongs to the thread
  // may be gone once it ends.
  std::thread t([&] { other = Narrow(CpicStateName(-2147483647 - 1)); });
  // Joining first makes the copy in other complete before it is read, and ensures that the other
  // thread's call has happened before mine is checked again.
  t.join();
  EXPECT_EQ(other, "unknown state -2147483648");
  // Had both threads shared one buffer, this would now read "unknown state -2147483648".
  EXPECT_EQ(Narrow(mine), "unknown state 6");
}

TEST(CpicRc, RecordedFailureReadsBack) {
  // Errors left by an earlier test would make the checks for an empty state fail.
  ErrClear();
  int rc = -1;
  // With nothing recorded the call itself reports failure, yet it still sets rc, from -1 to 0.
  EXPECT_EQ(ZOR_CMERRNO(&rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Narrow(ZOR_CMPERR()), "no ZOR ErrInfo available");
  EXPECT_EQ(Narrow(ZOR_CMPERRL(' ')), "no ZOR ErrInfo available");

  // The arguments after the code fill the description first and then the detail: the two names go
  // into "allocate to LU %s, TP %s failed", then 0x12 and 0x34 into the two rc fields. The last
  // one is a long because its placeholder is 0x%lx.
  CPIC_ERRSET(CPIC_ERR_COMPONENT, cU("cpic_rc_test.cpp"), C_ALLC, cU("LUHOST"), cU("TPNAME"), 0x12,
              0x34L);
  EXPECT_EQ(ZOR_CMERRNO(&rc), CM_OK);
  EXPECT_EQ(rc, C_ALLC);
  const ZOR_UC *component = nullptr, *version = nullptr, *text = nullptr, *detail = nullptr,
               *module = nullptr;
  // Resetting rc keeps the value from ZOR_CMERRNO from passing as one that ZOR_CMGERR delivered.
  rc = 0;
  // Null is allowed for outputs the caller does not want; the rest must still be filled.
  EXPECT_EQ(ZOR_CMGERR(&component, &version, &module, nullptr, &text, &rc, &detail, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            CM_OK);
  // CPIC_ERR_COMPONENT gives this longer name, while the local variant used further down gives
  // plain "CPIC".
  EXPECT_EQ(Narrow(component), "CPIC (TCP/IP)");
  EXPECT_EQ(Narrow(version), "3");
  EXPECT_EQ(Narrow(module), "cpic_rc_test.cpp");
  EXPECT_EQ(Narrow(text), "allocate to LU LUHOST, TP TPNAME failed");
  EXPECT_EQ(Narrow(detail), "failed with primary rc: 0x12, secondary rc: 0x34");
  EXPECT_EQ(rc, C_ALLC);
  // Only a part is searched for, because the printable report holds more than the description.
  EXPECT_NE(Narrow(ZOR_CMPERR()).find("allocate to LU LUHOST"), std::string::npos);
  EXPECT_EQ(ZOR_CMRSTERRNO(), 0);

  // The system form takes the name of the failed call and a number before the format arguments, so
  // "/no/such" is what fills the %s of the description.
  CPIC_ERRSETSYS(CPIC_ERR_COMPONENT_LOCAL, cU("cpic_rc_test.cpp"), C_NO_CONV_TABLE, cU("fopen"), 2,
                 cU("/no/such"));
  const ZOR_UC *syscall = nullptr;
  // Component, text and rc still hold the first failure's values, so the checks below also show
  // that the second failure has replaced it.
  EXPECT_EQ(ZOR_CMGERRL(' ', &component, nullptr, nullptr, nullptr, &text, &rc, nullptr, &syscall,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            CM_OK);
  EXPECT_EQ(Narrow(component), "CPIC");
  EXPECT_EQ(Narrow(text), "file /no/such, with convert table not found");
  EXPECT_EQ(Narrow(syscall), "fopen");
  EXPECT_EQ(rc, C_NO_CONV_TABLE);
  // Leaves no recorded failure behind for tests that run later in the same process.
  ErrClear();
}

// A partner's error record: EBCDIC "FREE", 8 more prefix bytes, the text.
std::vector<ZOR_RAW> ErrorRecord(const std::vector<ZOR_RAW> &text) {
  // The first four bytes are the mark by which a record is recognised. The eight after it are
  // arbitrary non-blank values, so they would spoil the text if the reader started too early.
  const ZOR_RAW prefix[CPIC_CERR_PREFIX] = {0xC6, 0xD9, 0xC5, 0xC5, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<ZOR_RAW> record(prefix, prefix + CPIC_CERR_PREFIX);
  for (ZOR_RAW byte : text) record.push_back(byte);
  return record;
}

TEST(CpicRc, PartnerErrorRecord) {
  // "  ABCDEF" in EBCDIC (Python's cp500).
  std::vector<ZOR_RAW> record = ErrorRecord({0x40, 0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6});
  // The length is both input and output: it starts as the whole record, 12 prefix bytes plus 8 of
  // text, and ends as the count of characters returned.
  int length = static_cast<int>(record.size());
  const ZOR_UC *text = ZOR_CMCERR(record.data(), &length);
  ASSERT_NE(text, nullptr);
  // Of the 8 text bytes the two leading blanks are dropped, which leaves 6.
  EXPECT_EQ(length, 6);
  // The text is read by its reported length and not up to a NUL.
  EXPECT_EQ(Narrow(text, 6), "ABCDEF");

  // All blanks: an empty text.
  record = ErrorRecord({0x40, 0x40});
  length = static_cast<int>(record.size());
  // A record without visible text is still a valid record, so the result is a non-null pointer
  // with length 0; null is kept for data that is no record.
  ASSERT_NE(ZOR_CMCERR(record.data(), &length), nullptr);
  EXPECT_EQ(length, 0);

  // More than 256 characters: cut to 256, and the length says so.
  record = ErrorRecord(std::vector<ZOR_RAW>(1000, 0xA7));  // 'x'
  // 12 prefix bytes and 1000 of text make 1012 going in, and the limit brings it down to 256
  // coming out.
  length = static_cast<int>(record.size());
  text = ZOR_CMCERR(record.data(), &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, CPIC_CERR_TEXT_MAX);
  EXPECT_EQ(Narrow(text, static_cast<size_t>(length)), std::string(256, 'x'));
}

TEST(CpicRc, NotAnErrorRecord) {
  // One text byte makes the record 13 bytes long, just past the prefix, so each case below can
  // spoil a single property of it.
  std::vector<ZOR_RAW> record = ErrorRecord({0xC1});
  struct Case {
    const ZOR_RAW *data;
    int length;
  };
  // A copy, so that overwriting the mark with ASCII bytes leaves the EBCDIC record intact for the
  // other cases.
  std::vector<ZOR_RAW> ascii = record;
  memcpy(ascii.data(), "FREE", 4);
  const Case cases[] = {
      {nullptr, 13},                      // no data
      {record.data(), CPIC_CERR_PREFIX},  // the prefix alone
      {record.data(), -5},                // a negative length
      {ascii.data(), 13},                 // "FREE" not in EBCDIC
  };
  for (const Case &c : cases) {
    // The call takes a pointer to the length, so it gets a local copy that can be compared with
    // the original value afterwards.
    int length = c.length;
    EXPECT_EQ(ZOR_CMCERR(c.data, &length), nullptr) << c.length;
    // A refused record must leave the length as it was, so the caller cannot mistake it for the
    // size of a text.
    EXPECT_EQ(length, c.length);
  }
  // The data is well formed here; the missing length alone is reason enough to return null.
  EXPECT_EQ(ZOR_CMCERR(record.data(), nullptr), nullptr);
}

}  // namespace
