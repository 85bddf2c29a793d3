// The code tables of the ICM link and their lookups. Lookups walk the rows
// in stored order: the tables are short and the first match wins.
#include "icm/icmtab.h"

#include "zoruc.h"

// Translates numeric codes into display texts and, for protocols and connection types, names back
// into codes. Each table row holds a code with its text in a wide and a narrow form, both made
// from one literal by the R macro. Find returns the first row with a given code, and ICM_LOOKUP
// builds on it a wide function and a narrow A7 twin for each table, both with a fixed fallback
// text. The tables are also listed by name in icm_text_tables. The data is constant, so lookups
// share no changing state.
#define R(code, text) \
  { code, cU(text), text }

namespace {

// clang-format off
const ICM_TEXT_ROW icm_protocol_tab[] = {
    R(-1, "NONE"),    R(1, "HTTP"),     R(2, "HTTPS"),    R(3, "NNTP"),     R(4, "SMTP"),
    R(5, "FTP"),      R(6, "MONITOR"),  R(9, "P4"),       R(10, "P4SEC"),   R(8, "LCOM"),
    R(11, "IIOP"),    R(12, "IIOPSEC"), R(7, "TELNET"),   R(13, "ENC"),     R(14, "JPROXY"),
    R(15, "FASTCGI"), R(16, "ROUTER"),  R(19, "WEBPROXY"),
};
// clang-format on
const ICM_TEXT_ROW icm_conn_type_tab[] = {R(0, "NONE"), R(1, "RAW"), R(2, "SSL")};
// clang-format off
const ICM_TEXT_ROW icm_thread_tab[] = {
    R(-1, "MAIN"),  R(-2, "WATCHDOG"), R(-3, "SIGNAL"),       R(-4, "PROXY"),
    R(-5, "MPLX"),  R(-6, "JSESS"),    R(-7, "MPI_WATCHDOG"),
};
const ICM_TEXT_ROW icm_timeout_reason_tab[] = {
    R(0, "ICM timeout reason undefined"), R(1, "ICM keep-alive timeout"),
    R(2, "ICM processing timeout"),       R(3, "ICM traffic control timeout"),
};
// Codes 7 to 9 and 12 have no row and give the fallback text, like any other unknown number.
const ICM_TEXT_ROW icm_mplx_op_tab[] = {
    R(1, "ICM_OP_CHNG_SET"),         R(2, "ICM_OP_CHNG_CLEAR"),
    R(3, "ICM_OP_ASYNC_ACCEPT_RC"),  R(4, "ICM_OP_ASYNC_CONN_RC"),
    R(5, "ICM_OP_ASYNC_READ_RC"),    R(6, "ICM_OP_ASYNC_WRITE_RC"),
    R(10, "ICM_OP_HANDLE_JDATA"),    R(11, "ICM_OP_SERV_UPLOAD"),
    R(13, "ICM_OP_NOP"),             R(14, "ICM_OP_UPDATE_SERV_STATE"),
    R(15, "ICM_OP_LBCOUNT_CHANGED"),
};
// The codes are zero or negative. They run from 0 to -33 and continue with -37 and -38; -34 to -36
// come out as "*** Unknown error ***".
const ICM_TEXT_ROW icm_error_tab[] = {
    R(0, "OK"),
    R(-1, "Internal ICM error"),
    R(-2, "Invalid parameter"),
    R(-3, "No more memory"),
    R(-4, "Version error"),
    R(-5, "Timeout occured"),
    R(-6, "Service not available"),
    R(-7, "MPI block full"),
    R(-8, "Network error (NI)"),
    R(-9, "Connection closed"),
    R(-10, "Thread rolled out"),
    R(-11, "Session no longer exists"),
    R(-12, "No more connections available"),
    R(-13, "Permission denied"),
    R(-14, "SSL error"),
    R(-15, "No data available"),
    R(-16, "Wrong data received"),
    R(-17, "No more data available"),
    R(-18, "Protocol error: wrong len"),
    R(-19, "No SSL on HTTPS port"),
    R(-20, "Connection request to partner failed"),
    R(-21, "Protocol error"),
    R(-22, "Resource in use"),
    R(-23, "Object already exists"),
    R(-24, "Proxy error"),
    R(-25, "Error from communication partner"),
    R(-26, "Dispatching error"),
    R(-27, "Maintenance mode"),
    R(-28, "Resource not found"),
    R(-29, "Authorization required"),
    R(-30, "Unknown hostname"),
    R(-31, "Unknown service"),
    R(-32, "Not Implemented"),
    R(-33, "Resource temporarily unavailable"),
    R(-37, "Maximum sessions exceeded"),
    R(-38, "SSL required but not available"),
};
// Code 0 has no row, so it yields the empty fallback text of this lookup.
const ICM_TEXT_ROW icm_proxy_connection_tab[] = {
    R(2, "Connected"), R(1, "Connection in progress"), R(3, "Closed")};
// clang-format on
const ICM_TEXT_ROW icm_proxy_failover_tab[] = {R(0, "Busy"), R(1, "Ok"), R(2, "Failover allowed")};
// clang-format off
const ICM_TEXT_ROW icm_proxy_message_tab[] = {
    R(1, "WAKEUP"), R(2, "DELETE"), R(3, "DELETE_SINGLE"), R(4, "ROLL_OUT"), R(5, "ACK"), R(6, "NACK"),
};
const ICM_TEXT_ROW icm_proxy_action_tab[] = {
    R(1, "SOCKET"),       R(2, "CLOSE"),        R(3, "BIND"),         R(4, "LISTEN"),
    R(5, "ACCEPT"),       R(6, "CONNECT"),      R(7, "SENDMSG"),      R(8, "RECVMSG"),
    R(9, "SHUTDOWN"),     R(10, "GETSOCKNAME"), R(11, "GETPEERNAME"), R(12, "GETSOCKOPT"),
    R(13, "SETSOCKOPT"),  R(14, "SETBLOCKMODE"), R(15, "POLL"),       R(16, "PEEK"),
    R(17, "RECVLENGTH"),  R(18, "NICONNECT"),   R(19, "NIWRITE"),     R(20, "NIREAD"),
    R(21, "NICLOSE"),     R(22, "CPIC_CTX1"),   R(23, "CPIC_CTX2"),   R(24, "CPIC_CTX3"),
    R(25, "CPIC_MARK"),
};
// Two ranges, 0 to 6 and 100 to 102; the search by code makes the jump between them harmless.
const ICM_TEXT_ROW icm_roll_reason_tab[] = {
    R(0, "ICM_ROLL_NONE"),
    R(1, "ICM_ROLL_NETTIMEOUT"),
    R(2, "ICM_ROLL_LOWMEMORY"),
    R(3, "ICM_ROLL_APPL_HOLD_CONTEXT"),
    R(4, "ICM_ROLL_APPL_REL_CONTEXT"),
    R(5, "ICM_ROLL_MPI_TIMEOUT"),
    R(6, "ICM_ROLL_MPI_NOMEM"),
    R(100, "ICM_ROLL_APPL_SELECT"),
    R(101, "ICM_ROLL_APPL_NETTIMEOUT"),
    R(102, "ICM_ROLL_CLIENT_STORED"),
};
// Rows 1 and 2 name the application server's two stacks.
const ICM_TEXT_ROW icm_context_type_tab[] = {
    R(0, "Undefined"), R(1, "ZIFA"), R(2, "Java"), R(3, "Proxy"), R(4, "Network"),
};
// The lookup compares only the low byte of its argument, so a code added here must lie between 0
// and 255 to be found.
const ICM_TEXT_ROW icm_wp_status_tab[] = {
    R(0, "INIT"), R(1, "ROLLED IN"), R(2, "ROLLED OUT"), R(99, "ERROR")};
// clang-format on
const ICM_TEXT_ROW icm_role_tab[] = {R(1, "Server"), R(2, "Client")};
// The programs of the communication-manager family.
// clang-format off
const ICM_TEXT_ROW icm_app_tab[] = {
    R(1, "ICM"), R(2, "ICMon"), R(3, "WebProxy"), R(4, "WebProxyJ"), R(5, "Watchdog"),
};
// Carries the same codes as icm_thread_status_tab, with short texts. A new status needs a row in
// both, or one of the two lookups reports it as illegal.
const ICM_TEXT_ROW icm_thread_status_short_tab[] = {
    R(0, "-"), R(1, "idle"), R(2, "running"), R(3, "ended")};
const ICM_TEXT_ROW icm_thread_status_tab[] = {
    R(0, "ICM_THR_STATUS_NONE"), R(1, "ICM_THR_STATUS_IDLE"),
    R(2, "ICM_THR_STATUS_RUN"),  R(3, "ICM_THR_STATUS_DEAD"),
};
// Pairs with icm_status_tab over codes 0 to 5 in the same way, so the two have to grow together.
const ICM_TEXT_ROW icm_status_short_tab[] = {
    R(0, "none"), R(1, "init"), R(2, "running"), R(3, "shutdown"), R(4, "down"), R(5, "maintenance"),
};
const ICM_TEXT_ROW icm_status_tab[] = {
    R(0, "ICM_STATUS_NONE"),     R(1, "ICM_STATUS_INIT"), R(2, "ICM_STATUS_RUN"),
    R(3, "ICM_STATUS_SHUTDOWN"), R(4, "ICM_STATUS_DOWN"), R(5, "ICM_STATUS_MAINT"),
};
// The rows are not sorted by code, which is fine for a linear search but rules out a binary search
// or direct indexing. Codes 7 to 15 and 18 to 63 have no row.
const ICM_TEXT_ROW icm_request_type_tab[] = {
    R(0, "NOP"),
    R(1, "READ_REQUEST"),
    R(2, "READ_RESPONSE"),
    R(3, "WRITE_REQUEST"),
    R(4, "WRITE_RESPONSE"),
    R(16, "WAIT_FOR_RESPONSE"),
    R(17, "WAIT_FOR_REQUEST"),
    R(5, "WAIT_FOR_DATA"),
    R(6, "INIT"),
    R(64, "ACCEPT_CONNECTION"),
    R(65, "CONNECT_TO_SERV"),
    R(66, "ADMMSG"),
    R(67, "SHUTDOWN"),
    R(68, "CLOSE_CONNECTION"),
    R(73, "ACCEPT_SSL_CONNECTION"),
    R(74, "SSL_CONNECT_TO_SERVER"),
    R(75, "ASYNC_SSL_OPERATION"),
    R(69, "SCHEDULER"),
    R(70, "JAVAPROXY"),
    R(71, "SSL_INIT_CLIENT"),
    R(72, "SSL_INIT_SERVER"),
};
// clang-format on

template <size_t N>
const ICM_TEXT_ROW *Find(const ICM_TEXT_ROW (&tab)[N], int code) {
  // Walking the rows copes with negative codes and gaps, where using the code as an index would
  // not. N comes from the array type, so added rows are included without further change.
  for (const ICM_TEXT_ROW &row : tab)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

// arg is an expression over the generated function's parameter, so it has to use the name code.
// unknown has to be a string literal, because the wide function applies cU to it while the A7 one
// returns it bare. Results point to constant data and must not be freed.
#define ICM_LOOKUP(name, tab, unknown, arg)          \
  const ZOR_UC *name(int code) {                     \
    const ICM_TEXT_ROW *row = Find(tab, arg);        \
    return row != nullptr ? row->text : cU(unknown); \
  }                                                  \
  const char *name##A7(int code) {                   \
    const ICM_TEXT_ROW *row = Find(tab, arg);        \
    return row != nullptr ? row->text_a7 : unknown;  \
  }

// A fallback does not always show that a code is unknown: IcmContextTypeToString gives "Undefined"
// for 0 as well as for numbers without a row. IcmWPStatusToString masks first, so 0x102 is looked
// up as 2 and gives "ROLLED OUT".
ICM_LOOKUP(IcmProtocolToString, icm_protocol_tab, "***illegal protocol***", code)
ICM_LOOKUP(IcmConnTypeToString, icm_conn_type_tab, "***illegal connection type***", code)
ICM_LOOKUP(IcmCoreThreadToString, icm_thread_tab, "UNKNOWN", code)
ICM_LOOKUP(IcmTimeoutReasonToString, icm_timeout_reason_tab, "*** Unknown Timeout Reason ***", code)
ICM_LOOKUP(IcmMplxOpToString, icm_mplx_op_tab, "*** Unknown mplx operation ***", code)
ICM_LOOKUP(IcmErrToString, icm_error_tab, "*** Unknown error ***", code)
ICM_LOOKUP(IcmProxyConnectionStateToString, icm_proxy_connection_tab, "", code)
ICM_LOOKUP(IcmProxyFailoverStateToString, icm_proxy_failover_tab, "Unknown", code)
ICM_LOOKUP(IcmProxyMsgTypeToString, icm_proxy_message_tab, "*** unknown msg_type ***", code)
ICM_LOOKUP(IcmProxyActionToString, icm_proxy_action_tab, "*** unknown proxy action ***", code)
ICM_LOOKUP(IcmRollReasonToString, icm_roll_reason_tab, "*** Illegal Roll Reason ***", code)
ICM_LOOKUP(IcmContextTypeToString, icm_context_type_tab, "Undefined", code)
ICM_LOOKUP(IcmWPStatusToString, icm_wp_status_tab, "*** Illegal WP status **", code & 0xFF)
ICM_LOOKUP(IcmRoleToString, icm_role_tab, "Unknown", code)
ICM_LOOKUP(IcmAppToString, icm_app_tab, "Unknown", code)
ICM_LOOKUP(IcmThrStatusToShortString, icm_thread_status_short_tab, "illegal", code)
ICM_LOOKUP(IcmThrStatusToString, icm_thread_status_tab, "*** Illegal Thread status **", code)
ICM_LOOKUP(IcmStatusToShortString, icm_status_short_tab, "unknown", code)
ICM_LOOKUP(IcmStatusToString, icm_status_tab, "*** Illegal ICM status **", code)
ICM_LOOKUP(IcmReqToString, icm_request_type_tab, "*** Illegal Request Type ***", code)

ZOR_UC *IcmThrIdxToString(int index, ZOR_UC *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // The named threads have negative codes and other indexes are printed as numbers, so -2 gives
  // WATCHDOG and 12 gives "12". IcmCoreThreadToString answers UNKNOWN for the latter.
  const ICM_TEXT_ROW *row = Find(icm_thread_tab, index);
  if (row != nullptr)
    strcpy_sUc(buffer, size, row->text);
  else if (const int n = snprintf_sUc(buffer, size, cU("%d"), index);
           n < 0 || static_cast<size_t>(n) >= size)
    buffer[0] = 0;  // a cut number would be another index
  return buffer;
}

// Narrow twin of IcmThrIdxToString over the same rows; a change in one belongs in the other. Index
// 12 needs three places with its terminator, so a size of 2 leaves the buffer empty.
char *IcmThrIdxToStringA7(int index, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  const ICM_TEXT_ROW *row = Find(icm_thread_tab, index);
  if (row != nullptr)
    strcpy_sRFB(buffer, size, row->text_a7);
  else if (const int n = snprintf_sRFB(buffer, size, "%d", index);
           n < 0 || static_cast<size_t>(n) >= size)
    buffer[0] = 0;  // a cut number would be another index
  return buffer;
}

// The comparison is exact, including case. IcmParseService takes ICM_PROT_NONE as the sign of an
// unknown name and rejects the service.
int IcmStringToProtocol(const ZOR_UC *text) {
  if (text == nullptr) return ICM_PROT_NONE;
  for (const ICM_TEXT_ROW &row : icm_protocol_tab)
    if (strcmpUc(row.text, text) == 0) return row.code;
  return ICM_PROT_NONE;
}

// 0 is also the code of the NONE row, so an unknown name, a null text and "NONE" look the same to
// the caller.
int IcmStringToConnType(const ZOR_UC *text) {
  if (text == nullptr) return 0;
  for (const ICM_TEXT_ROW &row : icm_conn_type_tab)
    if (strcmpUc(row.text, text) == 0) return row.code;
  return 0;
}

// Records a table's name, rows and row count. The sizeof division gives the count only for a true
// array, not for a pointer. The closing null row lets a reader walk the list without knowing its
// length, so new tables go before it.
#define T(tab) \
  { #tab, tab, static_cast < int>(sizeof(tab) / sizeof(tab[0])) }
// clang-format off
const ICM_TEXT_TABLE icm_text_tables[] = {
    T(icm_protocol_tab),         T(icm_conn_type_tab),
    T(icm_thread_tab),           T(icm_timeout_reason_tab),
    T(icm_mplx_op_tab),          T(icm_error_tab),
    T(icm_proxy_connection_tab), T(icm_proxy_failover_tab),
    T(icm_proxy_message_tab),    T(icm_proxy_action_tab),
    T(icm_roll_reason_tab),      T(icm_context_type_tab),
    T(icm_wp_status_tab),        T(icm_role_tab),
    T(icm_app_tab),              T(icm_thread_status_short_tab),
    T(icm_thread_status_tab),    T(icm_status_short_tab),
    T(icm_status_tab),           T(icm_request_type_tab),
    {nullptr, nullptr, 0},
};
// clang-format on
