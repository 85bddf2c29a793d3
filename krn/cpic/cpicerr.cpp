// Tables of the CPI-C return codes and ZorRc codes with their names and
// texts, and the name functions of traces.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "krn/cpic/cpicrc.h"
#include "krn/ni/ni.h"
#include "zorresult.h"
#include "zoruc.h"

namespace {

// Turns the numeric codes of CPI-C calls into names and texts for traces and error records.
// Constant tables in three row shapes feed one search template, CpicFindRow, and CpicNameOf adds
// the fallback that most name functions share: a code without a row is written as its number into
// the caller's buffer. The public functions mainly choose the table, so a new code usually needs a
// new row and no new logic. States are the exception: they index their table directly, and an
// unknown one is written into a slot of the calling thread, because CpicStateName takes no buffer.
// The tables are constant, so concurrent lookups need no lock.
struct CpicNameRow {
  int code;
  const ZOR_UC *name;
};

// The description is a printf format rather than a finished text. The one of C_TIMEOUT takes two
// strings and an int, which is the order in which STISetUpTimedOut passes LU, TP and seconds to
// CPIC_ERRSET. Changing the type or order of a placeholder therefore means changing every place
// that raises the code.
struct CpicZorRcRow {
  int code;
  const ZOR_UC *name;
  const ZOR_UC *description;
};

// A second, more specific format for a code that also has its name and description in cpic_zor_rc,
// which is why no name is kept here. The placeholders must match what is passed when the code is
// raised: READ_FROM_GW_FAILED takes one int, the byte count that STIAsRcvFromGw hands over, and
// WRONG_APPCHDR_VERSION takes two ints and then host and service.
struct CpicDetailRow {
  int code;
  const ZOR_UC *format;
};

// clang-format off
constexpr CpicZorRcRow cpic_zor_rc[] = {
    {ZOR_O_K, cU("ZOR_O_K"), cU("")},
    {CPIC_ERROR, cU("CPIC_ERROR"), cU("cpic error")},
    {CANT_GET_MEMORY, cU("CANT_GET_MEMORY"), cU("can't get memory")},
    {NI_READ_FAILED, cU("NI_READ_FAILED"), cU("connection to client broken (read)")},
    {NI_WRITE_FAILED, cU("NI_WRITE_FAILED"), cU("connection to client broken (write)")},
    {INVALID_REQUEST, cU("INVALID_REQUEST"), cU("invalid cpic request")},
    {NOT_YET_CONNECTED, cU("NOT_YET_CONNECTED"), cU("not yet connected")},
    {GW_WP_DIED, cU("GW_WP_DIED"), cU("ZOR gateway workprocess died")},
    {SHM_READ_FAILED, cU("SHM_READ_FAILED"), cU("shared memory error")},
    {SHM_WRITE_FAILED, cU("SHM_WRITE_FAILED"), cU("shared memory error")},
    {CONN_EXCEEDED, cU("CONN_EXCEEDED"), cU("max no of connections (%d) exceeded")},
    {NO_MORE_WP, cU("NO_MORE_WP"), cU("max no of ZOR gateway workprocess exceeded")},
    {CANT_START_WORKPROCESS, cU("CANT_START_WORKPROCESS"), cU("can't start ZOR gateway workprocess")},
    {WRONG_COMM_TYPE, cU("WRONG_COMM_TYPE"), cU("wrong protocol value %c")},
    {CONNECT_FAILED, cU("CONNECT_FAILED"), cU("connect failed")},
    {GW_TABLE_ERROR, cU("GW_TABLE_ERROR"), cU("%s table error")},
    {GW_CONNECT_FAILED, cU("GW_CONNECT_FAILED"), cU("connect to ZOR gateway failed (host %s, service %s)")},
    {GW_DISCONNECTED, cU("GW_DISCONNECTED"), cU("disconnected from ZOR gateway")},
    {WRITE_TO_GW_FAILED, cU("WRITE_TO_GW_FAILED"), cU("write to ZOR gateway failed")},
    {READ_FROM_GW_FAILED, cU("READ_FROM_GW_FAILED"), cU("read from ZOR gateway failed")},
    {INVALID_LEN, cU("INVALID_LEN"), cU("invalid length")},
    {INVALID_ENVIRONMENT, cU("INVALID_ENVIRONMENT"), cU("invalid environment")},
    {GW_TIMEOUT, cU("GW_TIMEOUT"), cU("timeout during allocate")},
    {GW_CONNECT_TO_DAQ, cU("GW_CONNECT_TO_DAQ"), cU("connect to Daq failed")},
    {SYSTEM_DISCONNECTED, cU("SYSTEM_DISCONNECTED"), cU("connection to CPIC client closed")},
    {MEM_OVERFLOW, cU("MEM_OVERFLOW"), cU("memory overflow")},
    {WRONG_APPCHDR_VERSION, cU("WRONG_APPCHDR_VERSION"), cU("client with wrong appc header version rejected")},
    {GW_APPC_SERVER_DOWN, cU("GW_APPC_SERVER_DOWN"), cU("appc server not running")},
    {TXCOM_TABLE_FAILED, cU("TXCOM_TABLE_FAILED"), cU("TXCOM table error")},
    {GW_TABLE_OVERFLOW, cU("GW_TABLE_OVERFLOW"), cU("%s table overflow")},
    {C_NO_MEM, cU("C_NO_MEM"), cU("no memory available (%d bytes)")},
    {C_NO_SIDE_INFO, cU("C_NO_SIDE_INFO"), cU("open of side info file %s failed")},
    {C_TP_START, cU("C_TP_START"), cU("start of TP >%-.*s< failed")},
    {C_NO_INIT, cU("C_NO_INIT"), cU("no CMINIT/CMACCP executed before")},
    {C_GETLU, cU("C_GETLU"), cU("getlu failed")},
    {C_SIGNAL, cU("C_SIGNAL"), cU("signal failed")},
    {C_TIMEOUT, cU("C_TIMEOUT"), cU("timeout during allocate to LU %s, TP %s after %d sec")},
    {C_ALLC, cU("C_ALLC"), cU("allocate to LU %s, TP %s failed")},
    {C_SEND, cU("C_SEND"), cU("send failed")},
    {C_PREPARE, cU("C_PREPARE"), cU("prepare failed")},
    {C_FLUSH, cU("C_FLUSH"), cU("flush failed")},
    {C_RECEIVE, cU("C_RECEIVE"), cU("receive failed")},
    {C_NO_ARGUMENT, cU("C_NO_ARGUMENT"), cU("arguments missing")},
    {C_GET_ALLOCATE, cU("C_GET_ALLOCATE"), cU("get_allocate/receive_allocate failed")},
    {C_DEAL, cU("C_DEAL"), cU("deallocate failed")},
    {C_TP_END, cU("C_TP_END"), cU("tp_end failed")},
    {C_MAX_CONV, cU("C_MAX_CONV"), cU("max no of %d conversations exceeded")},
    {C_SNAOPEN, cU("C_SNAOPEN"), cU("snaopen of LU %s failed")},
    {C_SNACTL, cU("C_SNACTL"), cU("snactl failed")},
    {C_NO_FLUSH, cU("C_NO_FLUSH"), cU("no flush in IBM environment")},
    {C_SNACLSE, cU("C_SNACLSE"), cU("snaclse failed")},
    {C_STATE_CHECK, cU("C_STATE_CHECK"), cU("program state check for conversation %.8s")},
    {C_NO_SIDE_INFO_ENTRY, cU("C_NO_SIDE_INFO_ENTRY"), cU("no side info entry for dest %.8s found")},
    {C_NO_CONV, cU("C_NO_CONV"), cU("no conversation found with id %.8s")},
    {C_MANUAL_CANCELD, cU("C_MANUAL_CANCELD"), cU("connection canceled manually")},
    {C_AUTO_CANCELD, cU("C_AUTO_CANCELD"), cU("connection canceled automatically")},
    {C_NO_PARTNER, cU("C_NO_PARTNER"), cU("no partner found")},
    {C_CONFIRM, cU("C_CONFIRM"), cU("confirm failed")},
    {C_CONFIRMED, cU("C_CONFIRMED"), cU("confirmed failed")},
    {C_NO_HOST_IN_SIDE_INFO, cU("C_NO_HOST_IN_SIDE_INFO"), cU("missing GWHOST in side info entry %.8s")},
    {C_NO_SERV_IN_SIDE_INFO, cU("C_NO_SERV_IN_SIDE_INFO"), cU("missing GWSERV in side info entry %.8s")},
    {C_NO_PROT_IN_SIDE_INFO, cU("C_NO_PROT_IN_SIDE_INFO"), cU("missing PROTOCOL in side info entry %.8s")},
    {C_NO_LU_IN_SIDE_INFO, cU("C_NO_LU_IN_SIDE_INFO"), cU("missing LU in side info entry %.8s")},
    {C_NO_TP_IN_SIDE_INFO, cU("C_NO_TP_IN_SIDE_INFO"), cU("missing TP in side info entry %.8s")},
    {C_NO_GATEWAY_CONNECTION, cU("C_NO_GATEWAY_CONNECTION"), cU("no connection to ZOR gateway")},
    {C_GETHOSTNAME, cU("C_GETHOSTNAME"), cU("gethostname failed")},
    {C_NO_ZOR_CMACCP, cU("C_NO_ZOR_CMACCP"), cU("no ZOR_CMACCP executed before")},
    {C_NO_PROGRAM_NAME_ARG, cU("C_NO_PROGRAM_NAME_ARG"), cU("no program name in argument list")},
    {C_NO_HOST_ARG, cU("C_NO_HOST_ARG"), cU("no host name in argument list")},
    {C_NO_SERV_ARG, cU("C_NO_SERV_ARG"), cU("no service name in argument list")},
    {C_NO_CONVID_ARG, cU("C_NO_CONVID_ARG"), cU("no conversation ID in argument list")},
    {C_ILLEGAL_PARAMETER, cU("C_ILLEGAL_PARAMETER"), cU("illegal parameter value")},
    {C_LU62CVCT, cU("C_LU62CVCT"), cU("LU62CVCT failed")},
    {C_LU62ATTACH, cU("C_LU62ATTACH"), cU("LU62ATTCH failed")},
    {C_NO_CONV_TABLE, cU("C_NO_CONV_TABLE"), cU("file %s, with convert table not found")},
    {C_ILL_CONV_TABLE, cU("C_ILL_CONV_TABLE"), cU("file %s, illegal convert table, %s")},
    {C_ILL_MOD_VALUES, cU("C_ILL_MOD_VALUES"), cU("file %s, illegal parameter for convert modification, %s")},
    {C_NIHOSTTOADDR, cU("C_NIHOSTTOADDR"), cU("NiHostToAddr failed")},
    {C_NIADDRTOHOST, cU("C_NIADDRTOHOST"), cU("NiAddrToHost failed")},
    {C_THOST_FAILED, cU("C_THOST_FAILED"), cU("read of table THOST failed")},
    {INVALID_MODE, cU("INVALID_MODE"), cU("invalid user session")},
    {MAX_NO_OF_GATEWAYS, cU("MAX_NO_OF_GATEWAYS"), cU("max no of gateway's")},
    {MISSING_LU_SPEC, cU("MISSING_LU_SPEC"), cU("missing lu specification (no CMSPLN)")},
    {MAX_CPIC_CLIENTS, cU("MAX_CPIC_CLIENTS"), cU("max no of cpic clients")},
    {MISSING_TP_SPEC, cU("MISSING_TP_SPEC"), cU("bad tp name")},
    {FORK_FAILED, cU("FORK_FAILED"), cU("fork failed")},
    {BAD_NI_HANDLE, cU("BAD_NI_HANDLE"), cU("bad ni handle")},
    {REXEC_FAILED, cU("REXEC_FAILED"), cU("rexec failed")},
    {TP_START_FAILED, cU("TP_START_FAILED"), cU("start of remote tp failed")},
    {NI_DG_SEND_FAILED, cU("NI_DG_SEND_FAILED"), cU("send of datagram failed")},
    {INTERNAL_ERROR, cU("INTERNAL_ERROR"), cU("internal error")},
    {GW_HOST_UNKNOWN, cU("GW_HOST_UNKNOWN"), cU("host unknown")},
    {GW_SERVICE_UNKNOWN, cU("GW_SERVICE_UNKNOWN"), cU("service unknown")},
    {GW_NI_ERROR, cU("GW_NI_ERROR"), cU("error in zor network interface")},
    {GW_EXEC_FAILED, cU("GW_EXEC_FAILED"), cU("Start of %s %s failed")},
    {YURT_RESTARTED, cU("YURT_RESTARTED"), cU("Yurt restarted, please logon again")},
    {SYM_DEST_TOO_LONG, cU("SYM_DEST_TOO_LONG"), cU("Symbolic destination too long")},
    {NO_MORE_SIDE_INFO_ENTRY, cU("NO_MORE_SIDE_INFO_ENTRY"), cU("no more side info entry found")},
    {DAQ_LOGIN_FAILED, cU("DAQ_LOGIN_FAILED"), cU("log on to Daq on host %s with service %s failed")},
    {IMS_ERROR_PURGING, cU("IMS_ERROR_PURGING"), cU("")},
    {PENDING_TERM_OUTPUT, cU("PENDING_TERM_OUTPUT"), cU("")},
    {GW_SECURITY_ERROR, cU("GW_SECURITY_ERROR"), cU("")},
    {GW_TIMEOUT_REG_PRGM, cU("GW_TIMEOUT_REG_PRGM"), cU("")},
    {TP_REGISTERED, cU("TP_REGISTERED"), cU("LU %s, TP = %s on gateway %s registered")},
    {TP_NOTREGISTERED, cU("TP_NOTREGISTERED"), cU("timeout during accept for handle %d after %d sec")},
    {TP_REG_SECU_ERROR, cU("TP_REG_SECU_ERROR"), cU("")},
    {GW_SNC_DISABLED, cU("GW_SNC_DISABLED"), cU("")},
    {GW_SNC_REQUIRED, cU("GW_SNC_REQUIRED"), cU("")},
    {GW_SNC_NAME_NOT_SET, cU("GW_SNC_NAME_NOT_SET"), cU("")},
    {GW_SNC_NAME_NO_DEFAULT, cU("GW_SNC_NAME_NO_DEFAULT"), cU("")},
    {GW_SNC_PROT_NOT_SUPP, cU("GW_SNC_PROT_NOT_SUPP"), cU("")},
    {GW_DAQ_NOT_CONNECTED, cU("GW_DAQ_NOT_CONNECTED"), cU("")},
    {GW_SNC_REQUIRED_FOR_LU_TP, cU("GW_SNC_REQUIRED_FOR_LU_TP"), cU("")},
    {CONV_ID_NOT_FOUND, cU("CONV_ID_NOT_FOUND"), cU("")},
    {GW_SNC_SECURE_PORT, cU("GW_SNC_SECURE_PORT"), cU("")},
    {GW_SNC_START_EXT_DIS, cU("GW_SNC_START_EXT_DIS"), cU("")},
    {GW_SHUTDOWN, cU("GW_SHUTDOWN"), cU("gateway shutdown")},
    {GW_REM_PRGM_DISABLED, cU("GW_REM_PRGM_DISABLED"), cU("")},
    {GW_STOLEN_CONVID, cU("GW_STOLEN_CONVID"), cU("")},
    {GW_NET_CONV_ERROR, cU("GW_NET_CONV_ERROR"), cU("")},
    {GW_MONITOR_DISABLED, cU("GW_MONITOR_DISABLED"), cU("")},
    {GW_DUPLICATE_CVID, cU("GW_DUPLICATE_CVID"), cU("duplicate conversation id %.8s from %s/%s and %s/%s received")},
    {GW_CONNECT_TIMEOUT, cU("GW_CONNECT_TIMEOUT"), cU("")},
    {GW_REQ_TO_DP_FAILED, cU("GW_REQ_TO_DP_FAILED"), cU("")},
    {GW_CLIENT_ALREADY_DISC, cU("GW_CLIENT_ALREADY_DISC"), cU("")},
    {GW_NO_HOST_IN_ROUTE, cU("GW_NO_HOST_IN_ROUTE"), cU("")},
    {GW_ROUTE_CONNECT_DIS, cU("GW_ROUTE_CONNECT_DIS"), cU("")},
    {GW_CONN_IS_FREE, cU("GW_CONN_IS_FREE"), cU("")},
    {GW_CONN_IS_DISC, cU("GW_CONN_IS_DISC"), cU("")},
    {GW_REQBLK_ADM_ERROR, cU("GW_REQBLK_ADM_ERROR"), cU("")},
    {GW_BUFINFO_ERROR, cU("GW_BUFINFO_ERROR"), cU("")},
    {GW_HDLINFO_ERROR, cU("GW_HDLINFO_ERROR"), cU("")},
    {TP_REG_NOREG_ERROR, cU("TP_REG_NOREG_ERROR"), cU("")},
    {TP_REG_ACCESS_DENIED, cU("TP_REG_ACCESS_DENIED"), cU("")},
    {GW_PARAM_NOT_FOUND, cU("GW_PARAM_NOT_FOUND"), cU("")},
    {GW_PRXY_ACCESS_DENIED, cU("GW_PRXY_ACCESS_DENIED"), cU("")},
    {GW_ACCEPT_TIMEOUT, cU("GW_ACCEPT_TIMEOUT"), cU("")},
    {GW_WRONG_SERVER, cU("GW_WRONG_SERVER"), cU("")},
    {C_NO_SIDE_INFO_GW, cU("C_NO_SIDE_INFO_GW"), cU("open side info file %s on %s failed")},
    {C_RECEIVE_WITH_PAR, cU("C_RECEIVE_WITH_PAR"), cU("receive failed, %s")},
    {C_NO_SNC_LIB_ARG, cU("C_NO_SNC_LIB_ARG"), cU("no parameter SNC_LIB in argument list or environment")},
    {C_NO_SNC_NAME_ARG, cU("C_NO_SNC_NAME_ARG"), cU("no parameter SNC in argument list or environment")},
    {C_SNC_INV_HANDLE, cU("C_SNC_INV_HANDLE"), cU("invalid SNC handle, conversation id %.8s")},
    {C_SNC_DISABLED, cU("C_SNC_DISABLED"), cU("SNC disabled for conversation %.8s, tp = %s")},
    {C_SNC_ERROR, cU("C_SNC_ERROR"), cU("")},
    {C_SNC_MODE_ON, cU("C_SNC_MODE_ON"), cU("SNC required (SNC_MODE=ON defined) for conversation %.8s, tp = %s")},
    {C_SNC_NOT_AVAILABLE, cU("C_SNC_NOT_AVAILABLE"), cU("SNC not available (%s)")},
    {C_ILLEGAL_PARAMETER2, cU("C_ILLEGAL_PARAMETER2"), cU("illegal parameter value ( function=%s / parameter=%s / value=%s )")},
    {C_AREA_TOO_SMALL, cU("C_AREA_TOO_SMALL"), cU("%s too small ( function=%s / (%d/%d) bytes)")},
    {C_SNC_INV_STATE, cU("C_SNC_INV_STATE"), cU("illegal SNC mode ( %s / %d )")},
    {C_RETURN_CODES, cU("C_RETURN_CODES"), cU("Return codes ( function=%s / CPIC-RC=%s / ZOR-RC=%s )")},
    {C_REG_STATE_CHECK, cU("C_REG_STATE_CHECK"), cU("Invalid register state (%s) to perform function %s")},
    {C_CPICTERR, cU("C_CPICTERR"), cU("%s / CPIC-RC=%s / ZOR-RC=%s ")},
    {C_NO_SYMDEST, cU("C_NO_SYMDEST"), cU("no symbolic destination specified")},
    {C_FUNCTION_NOT_SUPPORTED, cU("C_FUNCTION_NOT_SUPPORTED"), cU("not supported with this version")},
    {C_NET_CONV_ERROR, cU("C_NET_CONV_ERROR"), cU("converting to/from net format failed")},
    {C_SIDEINFO_DISABLED, cU("C_SIDEINFO_DISABLED"), cU("usage of sideinfo file disabled with ZOR_CMUSESIDEINFO")},
    {C_TIMEOUT_BLOCK, cU("C_TIMEOUT_BLOCK"), cU("timeout during blocking read")},
    {C_FAILOVER_ERROR, cU("C_FAILOVER_ERROR"), cU("failover error occured (%s)")},
    {C_PROXY_ERROR, cU("C_PROXY_ERROR"), cU("proxy error occured (%s)")},
    {C_MPI_ERROR, cU("C_MPI_ERROR"), cU("memory pipe error occured (%s)")},
    {C_MTX_ERROR, cU("C_MTX_ERROR"), cU("mutex error occured (%s)")},
    {C_CS_ERROR, cU("C_CS_ERROR"), cU("critical section error occured (%s)")},
};

// The first row with a code counts.
constexpr CpicDetailRow cpic_detail[] = {
    {C_TP_START, cU("failed with primary rc: 0x%x, secondary rc: 0x%lx")},
    {C_ALLC, cU("failed with primary rc: 0x%x, secondary rc: 0x%lx")},
    {C_SEND, cU("failed with primary rc: 0x%x, secondary rc: 0x%lx")},
    {C_RECEIVE, cU("failed with primary rc: 0x%x, secondary rc: 0x%lx")},
    {READ_FROM_GW_FAILED, cU("received incomplete data (%d bytes)")},
    {WRONG_APPCHDR_VERSION, cU("client version %d, gateway version %d (%s/%s)")},
    {C_LU62ATTACH, cU("rc: %d, mode: %s")},
    {C_STATE_CHECK, cU("called function %s in state %s")},
    {C_RECEIVE_WITH_PAR, cU("failed with cpic rc: %d, primary rc: 0x%x, secondary rc: 0x%lx")},
    {C_NET_CONV_ERROR, cU("field = %s, rc=%d")},
};

// CPI-C return codes are a code set apart from the ZorRc codes, and a gateway answer carries one
// of each. RecordGatewayCodes looks up the first here and the second in cpic_zor_rc, so a number
// must go to the table of its own set to get the right name. A return code without a row still
// shows up in traces, but only as its number.
constexpr CpicNameRow cpic_rc_names[] = {
    {CM_OK, cU("CM_OK")},
    {CM_ALLOCATE_FAILURE_NO_RETRY, cU("CM_ALLOCATE_FAILURE_NO_RETRY")},
    {CM_ALLOCATE_FAILURE_RETRY, cU("CM_ALLOCATE_FAILURE_RETRY")},
    {CM_CONVERSATION_TYPE_MISMATCH, cU("CM_CONVERSATION_TYPE_MISMATCH")},
    {CM_SECURITY_NOT_VALID, cU("CM_SECURITY_NOT_VALID")},
    {CM_SYNC_LVL_NOT_SUPPORTED_PGM, cU("CM_SYNC_LVL_NOT_SUPPORTED_PGM")},
    {CM_TPN_NOT_RECOGNIZED, cU("CM_TPN_NOT_RECOGNIZED")},
    {CM_TP_NOT_AVAILABLE_NO_RETRY, cU("CM_TP_NOT_AVAILABLE_NO_RETRY")},
    {CM_TP_NOT_AVAILABLE_RETRY, cU("CM_TP_NOT_AVAILABLE_RETRY")},
    {CM_DEALLOCATED_ABEND, cU("CM_DEALLOCATED_ABEND")},
    {CM_DEALLOCATED_NORMAL, cU("CM_DEALLOCATED_NORMAL")},
    {CM_PARAMETER_ERROR, cU("CM_PARAMETER_ERROR")},
    {CM_PRODUCT_SPECIFIC_ERROR, cU("CM_PRODUCT_SPECIFIC_ERROR")},
    {CM_PROGRAM_ERROR_NO_TRUNC, cU("CM_PROGRAM_ERROR_NO_TRUNC")},
    {CM_PROGRAM_ERROR_PURGING, cU("CM_PROGRAM_ERROR_PURGING")},
    {CM_PROGRAM_ERROR_TRUNC, cU("CM_PROGRAM_ERROR_TRUNC")},
    {CM_PROGRAM_PARAMETER_CHECK, cU("CM_PROGRAM_PARAMETER_CHECK")},
    {CM_PROGRAM_STATE_CHECK, cU("CM_PROGRAM_STATE_CHECK")},
    {CM_RESOURCE_FAILURE_NO_RETRY, cU("CM_RESOURCE_FAILURE_NO_RETRY")},
    {CM_RESOURCE_FAILURE_RETRY, cU("CM_RESOURCE_FAILURE_RETRY")},
    {CM_UNSUCCESSFUL, cU("CM_UNSUCCESSFUL")},
    {CM_OPERATION_INCOMPLETE, cU("CM_OPERATION_INCOMPLETE")},
    {CM_SYSTEM_EVENT, cU("CM_SYSTEM_EVENT")},
    {CM_ZOR_TIMEOUT_RETRY, cU("CM_ZOR_TIMEOUT_RETRY")},
    {CM_CANCEL_REQUEST, cU("CM_CANCEL_REQUEST")},
    {CM_ZOR_PING_RECEIVED, cU("CM_ZOR_PING_RECEIVED")},
};

// The two types that ZOR_CMCANCEL accepts. Any other value has no row, so a trace of a bad type
// shows the number the caller passed.
constexpr CpicNameRow cpic_cancel_names[] = {
    {ZOR_CM_CANCEL_HARD, cU("ZOR_CM_CANCEL_HARD")},
    {ZOR_CM_CANCEL_SOFT, cU("ZOR_CM_CANCEL_SOFT")},
};

// Names for the request-to-send indicator, which CPI-C calls hand back separately from their
// return code.
constexpr CpicNameRow cpic_rts_names[] = {
    {CM_REQ_TO_SEND_NOT_RECEIVED, cU("CM_REQ_TO_SEND_NOT_RECEIVED")},
    {CM_REQ_TO_SEND_RECEIVED, cU("CM_REQ_TO_SEND_RECEIVED")},
};

// A CPI-C receive reports what data came and what status came as two separate values. Each has its
// own table, so the same number can have one name here and another in cpic_status_names.
constexpr CpicNameRow cpic_data_names[] = {
    {CM_NO_DATA_RECEIVED, cU("CM_NO_DATA_RECEIVED")},
    {CM_DATA_RECEIVED, cU("CM_DATA_RECEIVED")},
    {CM_COMPLETE_DATA_RECEIVED, cU("CM_COMPLETE_DATA_RECEIVED")},
    {CM_INCOMPLETE_DATA_RECEIVED, cU("CM_INCOMPLETE_DATA_RECEIVED")},
};

// The status half of a receive's result, to be looked up only with the status value and not with
// the data value of cpic_data_names.
constexpr CpicNameRow cpic_status_names[] = {
    {CM_NO_STATUS_RECEIVED, cU("CM_NO_STATUS_RECEIVED")},
    {CM_SEND_RECEIVED, cU("CM_SEND_RECEIVED")},
    {CM_CONFIRM_RECEIVED, cU("CM_CONFIRM_RECEIVED")},
    {CM_CONFIRM_SEND_RECEIVED, cU("CM_CONFIRM_SEND_RECEIVED")},
    {CM_CONFIRM_DEALLOC_RECEIVED, cU("CM_CONFIRM_DEALLOC_RECEIVED")},
};

// CpicFuncName searches this table with the low byte of the function value only. A code added here
// must therefore lie between 0 and 255, since a larger one could not match.
constexpr CpicNameRow cpic_func_names[] = {
    {CM_NO_FUNCTION, cU("CM_NO_FUNCTION")},
    {CMINIT, cU("CMINIT")},
    {CMACCP, cU("CMACCP")},
    {CMALLC, cU("CMALLC")},
    {CMSEND, cU("CMSEND")},
    {CMRCV, cU("CMRCV")},
    {CMDEAL, cU("CMDEAL")},
    {CMSTPN, cU("CMSTPN")},
    {CMSPLN, cU("CMSPLN")},
    {CMSCSP, cU("CMSCSP")},
    {CMSCSU, cU("CMSCSU")},
    {CMSCST, cU("CMSCST")},
    {CMCFM, cU("CMCFM")},
    {CMFLUS, cU("CMFLUS")},
    {CMCFMD, cU("CMCFMD")},
    {CMPTR, cU("CMPTR")},
    {CMETPN, cU("CMETPN")},
    {CMELUN, cU("CMELUN")},
    {CMEMN, cU("CMEMN")},
    {CMSMN, cU("CMSMN")},
    {CM_GET_SIDE_INFO, cU("CM_GET_SIDE_INFO")},
    {CM_SET_KEEP_SESSION, cU("CM_SET_KEEP_SESSION")},
    {CM_ZOR_SYNC, cU("CM_ZOR_SYNC")},
    {CMSRT, cU("CMSRT")},
    {CMSCT, cU("CMSCT")},
    {CM_ACCPTP, cU("CM_ACCPTP")},
    {CM_REGTP, cU("CM_REGTP")},
    {CM_UNREGTP, cU("CM_UNREGTP")},
    {CM_SNCNAME, cU("CM_SNCNAME")},
    {CM_ACLKEY, cU("CM_ACLKEY")},
    {CM_SNCNAMETOACLKEY, cU("CM_SNCNAMETOACLKEY")},
    {CM_ACLKEYTOSNCNAME, cU("CM_ACLKEYTOSNCNAME")},
    {CM_SENDERROR, cU("CM_SENDERROR")},
    {CM_SNCMODE, cU("CM_SNCMODE")},
    {CM_UNACCPTP, cU("CM_UNACCPTP")},
    {CM_CANCEL, cU("CM_CANCEL")},
    {CM_CANCELED, cU("CM_CANCELED")},
    {CM_SENDERRINFO, cU("CM_SENDERRINFO")},
    {CM_LISTEN3, cU("CM_LISTEN3")},
    {CM_SETTRACE, cU("CM_SETTRACE")},
    {CM_DELETE, cU("CM_DELETE")},
    {CM_GETDT, cU("CM_GETDT")},
};

// Indexed by the state itself, without a search. The order must follow the state constants from
// CPIC_STATE_RESET, which has to be 0, up to CPIC_STATE_CONFIRM_DEALLOCATE without a gap. A state
// added at the end needs its name here and the upper bound in CpicStateName moved, while one
// inserted in the middle shifts every later name.
constexpr const ZOR_UC *cpic_state_names[] = {
    cU("RESET"), cU("INIT"), cU("SEND"), cU("SEND PENDING"), cU("RECEIVE"), cU("CONFIRM DEALLOCATE"),
};
// clang-format on

template <typename Row, size_t N>
const Row *CpicFindRow(const Row (&table)[N], int code) {
  // The array is taken by reference, so its length is part of the type and the tables need neither
  // a count nor an end row. The search is linear and stops at the first match: where a code
  // appears twice, the later row is not reached.
  for (const Row &row : table)
    if (row.code == code) return &row;
  // Null is how an unknown code is reported, and the caller picks the substitute. CpicErrDescr and
  // CpicErrTxt fall back to a constant text, CpicNameOf and CpicFuncName to the decimal number.
  return nullptr;
}

// The scheme every name function shares: the name copied into the buffer
// and returned as a constant, or the number written into the buffer.
template <typename Row, size_t N>
const ZOR_UC *CpicNameOf(const Row (&table)[N], int code, ZOR_UC *buffer) {
  // Without a buffer even a known code gives null, although its constant name could be returned.
  // Callers thus see the same result for known and unknown codes, and ZOR_CMGETCPICERRSTR tests
  // the buffer itself because it answers differently.
  if (buffer == nullptr) return nullptr;
  const Row *row = CpicFindRow(table, code);
  if (row == nullptr) {
    // The bound is the fixed CPIC_NAME_SIZE, not a size from the caller, so every buffer passed in
    // must have at least that many characters. A code without a row, say 4711, gives the text
    // 4711.
    snprintfUc(buffer, CPIC_NAME_SIZE, cU("%d"), code);
    // Here the result is the caller's buffer and lives only as long as that. Two names used in one
    // trace need two buffers, as in RecordGatewayCodes: with a shared one, two unknown codes would
    // both print the second number.
    return buffer;
  }
  // The buffer is filled for known codes too, so a caller may ignore the result and read the
  // buffer after either outcome.
  snprintfUc(buffer, CPIC_NAME_SIZE, cU("%s"), row->name);
  // The constant is returned rather than the copy, so a known name is not limited by
  // CPIC_NAME_SIZE and stays valid after the buffer is gone. A caller must not rely on the result
  // pointing into its buffer.
  return row->name;
}

}  // namespace

// Gives the description as a format with its placeholders still in it: for CONN_EXCEEDED it
// contains a %d that the caller has to supply.
const ZOR_UC *CpicErrDescr(int zorRc) {
  const CpicZorRcRow *row = CpicFindRow(cpic_zor_rc, zorRc);
  // An unknown code gives a constant text instead of null, so the result can be used as a format
  // without a null test.
  return row != nullptr ? row->description : cU("");
}

// Looks in cpic_detail only. A code can be known to CpicErrDescr and still have no detail format
// here, as with C_TIMEOUT, whose arguments all belong to its description.
const ZOR_UC *CpicErrTxt(int zorRc) {
  const CpicDetailRow *row = CpicFindRow(cpic_detail, zorRc);
  return row != nullptr ? row->format : cU("");
}

// The buffer needs CPIC_NAME_SIZE characters. A null buffer gives null, unlike in
// ZOR_CMGETCPICERRSTR, so the result may go into a %s only when a buffer was passed.
const ZOR_UC *ZOR_CMGETZORERRSTR(int zorRc, ZOR_UC *buffer) {
  return CpicNameOf(cpic_zor_rc, zorRc, buffer);
}

const ZOR_UC *ZOR_CMGETCPICERRSTR(int rc, ZOR_UC *buffer) {
  // Takes the null case away from CpicNameOf, which would answer null. With this test the function
  // returns a printable pointer for every input.
  if (buffer == nullptr) return cU("");
  return CpicNameOf(cpic_rc_names, rc, buffer);
}

// The result is either a constant or the given buffer, depending on whether the value is known, so
// it must be neither freed nor written to.
const ZOR_UC *ZOR_CMGETCANCELTYPESTR(int value, ZOR_UC *buffer) {
  return CpicNameOf(cpic_cancel_names, value, buffer);
}

const ZOR_UC *ZOR_CMGETRTSSTR(int value, ZOR_UC *buffer) {
  return CpicNameOf(cpic_rts_names, value, buffer);
}

const ZOR_UC *ZOR_CMGETDATARCVSTR(int value, ZOR_UC *buffer) {
  return CpicNameOf(cpic_data_names, value, buffer);
}

// Same contract as the other lookups through CpicNameOf: null for a null buffer, the constant name
// for a known status, the number in the buffer for the rest.
const ZOR_UC *ZOR_CMGETSTATUSSTR(int value, ZOR_UC *buffer) {
  return CpicNameOf(cpic_status_names, value, buffer);
}

// Does not go through CpicNameOf, because the caller states the size of its buffer and always gets
// that buffer back. The result is therefore writable, but lives no longer than the buffer, even
// for a known function.
ZOR_UC *CpicFuncName(int function, ZOR_UC *buffer, int size) {
  // The size has to be tested before the casts below: a negative int turned into size_t would
  // become a huge bound and no longer limit the write.
  if (buffer == nullptr || size <= 0) return nullptr;
  // Only the low byte identifies the function, and higher bits are dropped before the search. A
  // value of 0x105 is looked up as 5, and if the masked code has no row it is the masked number
  // that gets printed, so 0x1FF would show as 255 and not 511.
  const int code = function & 0xFF;
  const CpicNameRow *row = CpicFindRow(cpic_func_names, code);
  // Both branches write within the caller's size, so a short buffer holds a shortened name, and
  // callers that need the full one must provide the room.
  if (row != nullptr)
    snprintfUc(buffer, static_cast<size_t>(size), cU("%s"), row->name);
  else
    snprintfUc(buffer, static_cast<size_t>(size), cU("%d"), code);
  return buffer;
}

namespace {
// An unknown state's name, the calling thread's: two threads tracing
// unknown states never overwrite the text the other still prints, and a
// name stays readable after its thread ended until a later thread takes
// the slot.
struct UnknownState {
  // Large enough for any int: the fixed words with their trailing blank take 14 characters, the
  // longest number, -2147483648, takes 11, and the terminator brings it to 26 of 32.
  ZOR_UC text[32];
};
// A thread has one slot, reused for each unknown state it names. Two calls with different unknown
// states inside one trace statement return the same pointer, so both places would print whichever
// was written last.
ZorLasting<ZorResultStore<UnknownState>> gUnknownState;
}  // namespace

// Takes no buffer, so it can be called directly as a trace argument, and it returns a printable
// text for every input. A known state's name is constant, while an unknown one's holds only until
// this thread names the next.
const ZOR_UC *CpicStateName(int state) {
  // Both bounds matter because the state is a signed int used as an index: a negative value would
  // read in front of the table, one past CPIC_STATE_CONFIRM_DEALLOCATE behind it.
  if (state >= CPIC_STATE_RESET && state <= CPIC_STATE_CONFIRM_DEALLOCATE)
    return cpic_state_names[state];
  UnknownState *mine = gUnknownState.value.MineOrNull();
  // When the thread gets no slot, the number is given up and a constant is returned, so tracing
  // goes on without a null pointer.
  if (mine == nullptr) return cU("unknown state");
  // State 42, for example, lies beyond the six names of the table and becomes "unknown state 42",
  // which keeps the odd value visible in the trace.
  snprintfUc(mine->text, std::size(mine->text), cU("unknown state %d"), state);
  return mine->text;
}
