// Names of gateway codes and flag bytes.
#include "krn/gw/gwname.h"

#include "krn/cpic/cpiccnv.h"
#include "krn/cpic/cpicrc.h"
#include "krn/gw/gwhdr.h"
#include "zorresult.h"
#include "zoruc.h"

namespace {

// Turns the gateway's numeric codes and flag bytes into readable text. A code function searches
// its constant table and returns the literal found there. A code without a row is written in
// decimal into a text that belongs to the calling thread and the kind of code, so two such results
// of the same kind overwrite each other. The flag functions and GwPrintRemStart instead write into
// the caller's buffer and return it. A few byte conversions and the address of the data behind a
// header close the set.
struct GwNameRow {
  int code;
  // A literal that is handed out as it stands, so a found name stays valid for the whole run,
  // unlike the decimal texts.
  const ZOR_UC *name;
};

// clang-format off
constexpr GwNameRow k_regstate[] = {
    {0, cU("NOT_USED")}, {1, cU("INIT")}, {2, cU("WAITING")}, {3, cU("RUNNING")},
    {4, cU("SECU_ERROR")}, {5, cU("NOREG_ERROR")}, {6, cU("NORULE_ERROR")},
};
constexpr GwNameRow k_state[] = {
    {0, cU("RESET")}, {1, cU("INIT")}, {2, cU("WAIT_FOR_ACCEPT")}, {3, cU("SEND")},
    {4, cU("RECEIVE")}, {5, cU("RECEIVE_WAIT_FOR_DATA")}, {6, cU("WAIT_FOR_SYNC")},
    {7, cU("DO_ACCEPT")}, {8, cU("SEND_DO_ACCEPT")}, {9, cU("RECEIVE_DO_ACCEPT")},
    {10, cU("WAIT_FOR_CANCEL")}, {11, cU("WAIT_FOR_ERROR")}, {12, cU("ERROR_DURING_ACCEPT")},
};
constexpr GwNameRow k_connstate[] = {
    {0, cU("FREE")}, {1, cU("INIT")}, {2, cU("INITIALIZED")}, {3, cU("CONNECT")},
    {4, cU("CONNECTED")}, {5, cU("DISCONNECT")}, {6, cU("DISCONNECTED")}, {7, cU("CVID_PENDING")},
    {8, cU("CVID_SEND_OK")},
};
// Rows are matched by their code and not by position, so their order is free, but a new state
// needs its own row or it prints as a number.
constexpr GwNameRow k_netstat[] = {
    {0, cU("NET_NORMAL")}, {1, cU("CONNECT_PENDING_READ")}, {2, cU("CONNECT_PENDING_WRITE")},
    {3, cU("REG_CONNECT_PENDING_READ")}, {4, cU("DATAGRAM_PENDING")},
    {5, cU("SEND_CONN_TO_REM_GW_PENDING")}, {6, cU("RECV_CONN_FROM_REM_GW_PENDING")},
    {7, cU("ECHO_CONN_TO_REM_GW_PENDING")}, {8, cU("INFO_PENDING")}, {9, cU("RC_PENDING")},
    {10, cU("MONITOR_ANSW_PENDING")}, {11, cU("ERR_INFO_PENDING")},
    {12, cU("REGISTRATION_INFO_PENDING")}, {13, cU("READ_ZOR_WP_RQ_PENDING")},
    {14, cU("WRITE_ZOR_WP_RQ_PENDING")}, {15, cU("WAKEUP_TO_DISP_PENDING")},
    {16, cU("MONITOR_NEXT_CMD")}, {17, cU("CONNECT_TO_REM_GW_PENDING")},
    {18, cU("RC_PENDING_AND_DELETE")}, {19, cU("GET_PEER_VERSION_FROM_REM_GW")},
    {20, cU("GET_PEER_VERSION_FROM_REM_GW_PENDING")},
    {21, cU("GET_PEER_VERSION_FROM_REM_GW_READY")}, {22, cU("SEND_CVID_PENDING")},
    {23, cU("NICHECK_PENDING")},
};
constexpr GwNameRow k_conntype[] = {
    {0, cU("NO_CONN_TYPE")}, {1, cU("DATAGRAM")}, {2, cU("NORMAL_CONNECT")}, {3, cU("SNC_CONNECT")},
    {4, cU("DAQ_WORKPROCESS")}, {5, cU("DISPATCHER")}, {6, cU("SNA_WORKPROCESS")},
    {7, cU("CLIENT")}, {8, cU("REM_GW")}, {9, cU("CONTAINER")},
};
constexpr GwNameRow k_wpstate[] = {
    {0, cU("FREE")}, {1, cU("READY")}, {2, cU("BUSY")}, {3, cU("PENDING")}, {4, cU("DEAD")},
};
constexpr GwNameRow k_admstate[] = {
    {0, cU("INIT")}, {1, cU("RUNNING")}, {2, cU("SHUTDOWN")}, {3, cU("STOP")}, {4, cU("MISMATCH")},
};
constexpr GwNameRow k_swp[] = {
    {0, cU("SWP_NOT_CONNECTED")}, {1, cU("SWP_CONN_PENDING")}, {2, cU("SWP_CONNECTED")},
    {3, cU("SWP_WAITING")},
};
constexpr GwNameRow k_sysstate[] = {
    {0, cU("FREE")}, {1, cU("CONN_PENDING")}, {2, cU("CONNECTED")},
};
// The numbering differs from k_sysstate: here 2 is CONNECTED and 3 CONN_PENDING, there 1 is
// CONN_PENDING and 2 CONNECTED, so the tables can't stand in for each other. There is no row for
// 0, which prints as "0".
constexpr GwNameRow k_gwstate[] = {
    {1, cU("FREE")}, {2, cU("CONNECTED")}, {3, cU("CONN_PENDING")},
};
// The texts are the CMD_ constants of gwmon.h without their prefix, so a new command needs a row
// here too. Codes 21 to 24 have neither constant nor row and print as numbers.
constexpr GwNameRow k_cmd[] = {
    {1, cU("NOOP")}, {2, cU("DELETE_CONN")}, {3, cU("CANCEL_CONN")}, {4, cU("RST_SINGLE_ERR_CNT")},
    {5, cU("RST_ALL_ERR_CNT")}, {6, cU("INCREASE_TRACE")}, {7, cU("DECREASE_TRACE")},
    {8, cU("READ_SEC_INFO")}, {9, cU("REFRESH_SEC_INFO")}, {10, cU("READ_GWSYS_TBL")},
    {11, cU("READ_CONN_TBL")}, {12, cU("READ_PROC_TBL")}, {13, cU("READ_CONN_ATTR")},
    {14, cU("READ_MEMORY")}, {15, cU("READ_REQ_BLK")}, {16, cU("ACT_STATISTIC")},
    {17, cU("DEACT_STATISTIC")}, {18, cU("READ_STATISTIC")}, {19, cU("RESET_STATISTIC")},
    {20, cU("READ_PARAMETER")}, {25, cU("DUMP_NIBUFFER")}, {26, cU("RESET_NIBUFFER")},
    {27, cU("ACT_EXTPGM_TRACE")}, {28, cU("DEACT_EXTPGM_TRACE")}, {29, cU("ACT_CONN_TRACE")},
    {30, cU("DEACT_CONN_TRACE")}, {31, cU("RESET_TRACE")}, {32, cU("SUICIDE")},
    {33, cU("READ_SEC_INFO2")}, {34, cU("CANCEL_REG_TP")}, {35, cU("DUMP")},
    {36, cU("READ_GWSYS_TBL2")}, {37, cU("CHANGE_PARAMETER")}, {38, cU("GET_CONN_PARTNER")},
    {39, cU("DELETE_CLIENT")}, {40, cU("DELETE_REMGW")}, {41, cU("DISCONNECT")},
    {42, cU("ENABLE_RESTART")}, {43, cU("DISABLE_RESTART")}, {44, cU("NI_TRACE")},
    {45, cU("CLI_INFO")}, {46, cU("GW_INFO")}, {47, cU("CONVID_INFO")}, {48, cU("GET_NO_REG_TP")},
    {49, cU("CV_INFO")}, {50, cU("SO_KEEPALIVE")}, {51, cU("READ_CONN_TBL2")},
    {52, cU("READ_GWSYS_TBL3")}, {53, cU("RELOAD_ACL")},
};
// The longest names have 12 characters and just fit, with their NUL, the 13 that GwPrintRemStart
// writes; a longer name needs a larger limit there and in the callers' buffers.
constexpr GwNameRow k_remstart[] = {
    {1, cU("REMOTE_SHELL")}, {2, cU("REXEC")}, {3, cU("DISABLED")}, {4, cU("SECURE_SHELL")},
};
// Codes 4 and 17 share the text REMOTE_GATEWAY, so the text alone doesn't tell which of the two
// was meant.
constexpr GwNameRow k_connstr[] = {
    {0, cU("UNDEF_TYPE")}, {1, cU("CHECK_GATEWAY")}, {2, cU("CONNECT_GWWP")},
    {3, cU("NORMAL_CLIENT")}, {4, cU("REMOTE_GATEWAY")}, {5, cU("STOP_GATEWAY")},
    {6, cU("LOCAL_DAQ")}, {7, cU("SEND_INTERNAL_ERROR")}, {8, cU("SEND_INFO")}, {9, cU("SEND_CMD")},
    {10, cU("WORKPROCESS_DIED")}, {11, cU("REGISTER_TP")}, {12, cU("UNREGISTER_TP")},
    {13, cU("CONNECT_DISP")}, {14, cU("GET_NO_REGISTER_TP")}, {15, cU("ZOR_WP_CLIENT")},
    {16, cU("CANCEL_REGISTER_TP")}, {17, cU("REMOTE_GATEWAY")}, {18, cU("CONTAINER_RECEIVED")},
};
// clang-format on

// One buffer per code function and thread for unnamed values: a shared
// buffer could change under a caller that still reads it.
enum GwNameBuf {
  // The values index Unnamed::text, so they have to start at 0 and run without gaps.
  B_FUNC,
  B_PROT,
  B_CLIENT,
  B_CONNSTR,
  B_REGSTATE,
  B_STATE,
  B_CONNSTATE,
  B_NETSTAT,
  B_CONNTYPE,
  B_WPSTATE,
  B_ADMSTATE,
  B_SWP,
  B_SYSSTATE,
  B_GWSTATE,
  B_REQUEST,
  B_DATARCV,
  B_STATUSRCV,
  B_RQTS,
  B_APPCRC,
  B_ZORRC,
  B_CMD,
  // Has to stay last: its value, 21 here, is the number of texts each thread gets.
  B_COUNT
};
// The texts of codes without a name, one a kind of code: valid until the
// calling thread's next one of that kind, and after the thread ended until
// a later thread takes its slot.
struct Unnamed {
  // With one slot a kind, GwStateName(50) followed by GwStateName(60) leaves both pointers reading
  // "60", while GwConnState(50) in between would disturb neither.
  ZOR_UC text[B_COUNT][GW_NAME_BUF_SIZE];
};
ZorLasting<ZorResultStore<Unnamed>> gUnnamed;

// Without room for the number: "?".
const ZOR_UC *Decimal(GwNameBuf which, int value) {
  Unnamed *mine = gUnnamed.value.MineOrNull();
  // A literal instead of null lets callers print the result without a test.
  if (mine == nullptr) return cU("?");
  ZOR_UC *b = mine->text[which];
  snprintf_sUc(b, GW_NAME_BUF_SIZE, cU("%d"), value);
  return b;
}

// Takes the table by reference so that its size is deduced and can't go out of step with the rows.
// The first matching row wins; null means no row, and the caller picks the fallback.
template <size_t N>
const ZOR_UC *Lookup(const GwNameRow (&table)[N], int code) {
  for (const GwNameRow &row : table)
    if (row.code == code) return row.name;
  return nullptr;
}

// Compares the whole int, so -1 finds no row and prints as "-1".
template <size_t N>
const ZOR_UC *NameOf(const GwNameRow (&table)[N], int code, GwNameBuf which) {
  const ZOR_UC *name = Lookup(table, code);
  return name != nullptr ? name : Decimal(which, code);
}

// For codes that travel as one byte: the mask undoes the sign extension of a char and drops higher
// bits. With k_connstr, 0x109 becomes 9 and gives SEND_CMD. The fallback prints the masked value
// too, so -1 appears as "255".
template <size_t N>
const ZOR_UC *ByteNameOf(const GwNameRow (&table)[N], int code, GwNameBuf which) {
  return NameOf(table, code & 0xFF, which);
}

// A name of the CPI-C layer's tables without its "CM_" prefix.
const ZOR_UC *WithoutCm(const ZOR_UC *(*fn)(int, ZOR_UC *), int code, GwNameBuf which) {
  // A name is the table's own; a number goes into the thread's text.
  ZOR_UC b[GW_NAME_BUF_SIZE];
  const ZOR_UC *name = fn(code, b);
  // The test against b comes first because b ends with this call and must not be returned, not
  // even in part. Skipping 3 characters leaves a pointer into the table's own text. A name without
  // the prefix is dropped in favour of the number.
  if (name != b && name != nullptr && strncmpUc(name, cU("CM_"), 3) == 0) return name + 3;
  return Decimal(which, code);
}

// The CPI-C layer's name of a code: the table's own, or the number it
// wrote, then kept in the thread's text of its kind.
const ZOR_UC *Kept(const ZOR_UC *(*fn)(int, ZOR_UC *), int code, GwNameBuf which) {
  ZOR_UC b[GW_NAME_BUF_SIZE];
  const ZOR_UC *name = fn(code, b);
  // Returning b would leave the caller a dangling pointer, so the number is written again from the
  // code into the thread's text.
  return name == b ? Decimal(which, code) : name;
}

// The codes that the gateway itself sends; the CPI-C layer's own codes
// (450 to 497, 499, 760 to 784) share its name table but print in decimal.
bool IsGatewayZorRc(int code) {
  // The bounds are inclusive: 753 passes and 760 doesn't, and 498 is let in alone between 497 and
  // 499. Negative codes fail.
  return code == 0 || (code >= 221 && code <= 249) || code == 498 || (code >= 630 && code <= 640) ||
         (code >= 664 && code <= 679) || (code >= 720 && code <= 753);
}

// The names of one flag byte's bits, 0x01 first; null for an unnamed bit.
struct GwFlagNames {
  // Index i stands for the bit 1 << i, so a name's place in the list is its meaning; a gap has to
  // be kept with a null.
  const ZOR_UC *bit[8];
  bool blankAfterTop;  // a blank after the name of bit 0x80
};

constexpr GwFlagNames k_info = {
    {cU("SYNC_CPIC_FUNCTION"), cU("WITH_HOSTADDR"), cU("WITH_GW_ZOR_PARAMS_HDR"),
     cU("CPIC_SYNC_REQ"), cU("WITH_ERR_INFO"), cU("DATA_WITH_TERM_OUTPUT"),
     cU("DATA_WITH_TERM_INPUT"), cU("DAQ_CPIC_LOGIN_WITH_TERM")},
    false};
constexpr GwFlagNames k_info2 = {
    {cU("WITH_LONG_LU_NAME"), cU("WITH_LONG_HOSTADDR"), cU("GW_IMMEDIATE"), cU("GW_SNC_ACTIVE"),
     cU("GW_WAIT_LOOK_UP"), cU("SNC_INIT_PHASE"), cU("GW_STATELESS"), cU("GW_NO_STATE_CHECK")},
    true};
constexpr GwFlagNames k_info3 = {
    {cU("GW_WITH_CODE_PAGE"), cU("GW_ASYNC_RFC"), cU("GW_CANCEL_HARD"), cU("GW_CANCEL_SOFT"),
     cU("GW_WITH_GUI_TIMEOUT"), cU("GW_TERMIO_ERROR"), cU("GW_EXTENDED_INIT_OPTIONS"),
     cU("GW_DIST_TRACE")},
    false};
// Only 0x01 has a name; other set bits leave no trace in the text. The blank setting has no effect
// while bit 0x80 is unnamed.
constexpr GwFlagNames k_info4 = {
    {cU("GW_WITH_DBG_CTL"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, true};
// The upper three bits carry their hex value as name, so they still show up when set, whereas a
// null would hide them.
constexpr GwFlagNames k_vector = {
    {cU("F_V_INITIALIZE_CONVERSATION"), cU("F_V_ALLOCATE"), cU("F_V_SEND_DATA"), cU("F_V_RECEIVE"),
     cU("F_V_FLUSH"), cU("0x20"), cU("0x40"), cU("0x80")},
    true};
constexpr GwFlagNames k_accept = {
    {cU("EINFO"), cU("PING"), cU("SNC"), cU("CONN_EINFO"), cU("CODE_PAGE"), cU("NIPING"),
     cU("EXTINITOPT"), cU("GW_ACCEPT_DIST_TRACE")},
    false};

// Appends the names of the set bits, lowest first, into a buffer that must hold GW_FLAG_TEXT_SIZE
// characters. With k_accept, 0x05 gives "EINFO SNC " with a blank at the end, and 0x81 gives
// "EINFO GW_ACCEPT_DIST_TRACE" without one.
ZOR_UC *FlagText(const GwFlagNames &names, int flags, ZOR_UC *buffer) {
  // This result is a shared literal despite its non-const type; callers must not write to it.
  if (buffer == nullptr) return const_cast<ZOR_UC *>(cU(""));
  // The appends below need a terminated text to start from; with no named bit set, this empty text
  // is the result.
  buffer[0] = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(flags & (1 << i)) || names.bit[i] == nullptr) continue;
    strcat_sUc(buffer, GW_FLAG_TEXT_SIZE, names.bit[i]);
    // The names of the lower seven bits are always followed by a blank; for 0x80 the table
    // decides.
    if (i < 7 || names.blankAfterTop) strcat_sUc(buffer, GW_FLAG_TEXT_SIZE, cU(" "));
  }
  return buffer;
}

}  // namespace

const ZOR_UC *GwFuncName(int code) {
  // The names come from the gateway's request table, not from a list kept here, so a request added
  // there is named here as well.
  const GwRequestRow *row = GwRequestRowOf(code & 0xFF);
  return row != nullptr ? row->name : Decimal(B_FUNC, code & 0xFF);
}

const ZOR_UC *GwConnProt(int code) {
  // Each protocol is listed under its constant and under a letter, so both notations give the same
  // text; 'F' stands for NE.
  static constexpr GwNameRow prot[] = {{GW_PROTO_YURTPR, cU("YURTPR")},
                                       {GW_PROTO_INT, cU("INT")},
                                       {GW_PROTO_EXT, cU("EXT")},
                                       {GW_PROTO_CPIC, cU("CPIC")},
                                       {GW_PROTO_NE, cU("NE")},
                                       {GW_PROTO_REG, cU("REG")},
                                       {'I', cU("INT")},
                                       {'E', cU("EXT")},
                                       {'C', cU("CPIC")},
                                       {'F', cU("NE")},
                                       {'R', cU("REG")}};
  return ByteNameOf(prot, code, B_PROT);
}

const ZOR_UC *GwGetClientInfo(int code) {
  static constexpr GwNameRow client[] = {{GW_NO_CLIENT_INFO, cU("NO_CLIENT_INFO")},
                                         {GW_EXTERNAL_CLIENT, cU("EXTERNAL_CLIENT")},
                                         {GW_DAQ_CLIENT, cU("DAQ_CLIENT")}};
  return ByteNameOf(client, code, B_CLIENT);
}

const ZOR_UC *GwGetConnStr(int code) { return ByteNameOf(k_connstr, code, B_CONNSTR); }
const ZOR_UC *GwRegStateName(int code) { return NameOf(k_regstate, code, B_REGSTATE); }
const ZOR_UC *GwStateName(int code) { return NameOf(k_state, code, B_STATE); }
const ZOR_UC *GwConnState(int code) { return NameOf(k_connstate, code, B_CONNSTATE); }
const ZOR_UC *GwGetNetStat(int code) { return NameOf(k_netstat, code, B_NETSTAT); }
const ZOR_UC *GwGetConnType(int code) { return ByteNameOf(k_conntype, code, B_CONNTYPE); }
const ZOR_UC *GwWpState(int code) { return NameOf(k_wpstate, code, B_WPSTATE); }
const ZOR_UC *GwGetAdmState(int code) { return NameOf(k_admstate, code, B_ADMSTATE); }
const ZOR_UC *GwGetSWP(int code) { return NameOf(k_swp, code, B_SWP); }
const ZOR_UC *GwSysState(int code) { return NameOf(k_sysstate, code, B_SYSSTATE); }
// Masks to a byte, unlike GwSysState: 257 gives FREE here and "257" there.
const ZOR_UC *GwGwState(int code) { return ByteNameOf(k_gwstate, code, B_GWSTATE); }

const ZOR_UC *GwRequestStr(int code) {
  static constexpr GwNameRow request[] = {{APPC_REQ, cU("APPC_REQ")},
                                          {APPC_RESPONSE, cU("APPC_RESPONSE")}};
  return ByteNameOf(request, code, B_REQUEST);
}

const ZOR_UC *GwCpicDataReceived(int code) {
  return WithoutCm(ZOR_CMGETDATARCVSTR, code, B_DATARCV);
}
const ZOR_UC *GwCpicStatusReceived(int code) {
  return WithoutCm(ZOR_CMGETSTATUSSTR, code, B_STATUSRCV);
}
const ZOR_UC *GwCpicRqtsReceived(int code) { return WithoutCm(ZOR_CMGETRTSSTR, code, B_RQTS); }

const ZOR_UC *GwGetAppcRc(int code) {
  // The ping marker is the CPI-C layer's own and has no text here.
  if (code == CM_ZOR_PING_RECEIVED) return Decimal(B_APPCRC, code);
  return Kept(ZOR_CMGETCPICERRSTR, code, B_APPCRC);
}

const ZOR_UC *GwGetZorRc(int code) {
  // Answered before the range test, so this name depends neither on the ranges nor on the CPI-C
  // layer's table.
  if (code == TP_REG_NORULE_ERROR) return cU("TP_REG_NORULE_ERROR");
  // Keeps the CPI-C layer's own codes from appearing under a name as if the gateway had sent them.
  if (!IsGatewayZorRc(code)) return Decimal(B_ZORRC, code);
  return Kept(ZOR_CMGETZORERRSTR, code, B_ZORRC);
}

const ZOR_UC *GwGetCmdStr(int code) { return ByteNameOf(k_cmd, code, B_CMD); }

// This and the five functions after it differ only in their table; the choice of function decides
// what a bit means, as the flags don't say which byte they came from.
ZOR_UC *GwGetInfo(int flags, ZOR_UC *buffer) { return FlagText(k_info, flags, buffer); }
ZOR_UC *GwGetInfo2(int flags, ZOR_UC *buffer) { return FlagText(k_info2, flags, buffer); }
ZOR_UC *GwGetInfo3(int flags, ZOR_UC *buffer) { return FlagText(k_info3, flags, buffer); }
ZOR_UC *GwGetInfo4(int flags, ZOR_UC *buffer) { return FlagText(k_info4, flags, buffer); }
ZOR_UC *GwGetVector(int flags, ZOR_UC *buffer) { return FlagText(k_vector, flags, buffer); }
ZOR_UC *GwGetAcceptInfo(int flags, ZOR_UC *buffer) { return FlagText(k_accept, flags, buffer); }

// Writes both names and numbers into the caller's buffer of at least 13 characters, so the result
// doesn't depend on the thread's texts. The longest int, with sign, takes 11 characters and its
// NUL.
ZOR_UC *GwPrintRemStart(int type, ZOR_UC *buffer) {
  if (buffer == nullptr) return const_cast<ZOR_UC *>(cU(""));
  const ZOR_UC *name = Lookup(k_remstart, type);
  if (name != nullptr)
    strcpy_sUc(buffer, 13, name);
  else
    snprintf_sUc(buffer, 13, cU("%d"), type);
  return buffer;
}

// Keeps the low byte unconverted, with the same signature as ToASCII and ToEbcdic, so it can take
// their place where no conversion is wanted.
unsigned char Echo(int c) { return static_cast<unsigned char>(c); }

unsigned char ToASCII(int c) {
  ZOR_RAW b = static_cast<ZOR_RAW>(c);
  int len = 1;
  // Converts the single byte in place, which is why b and len are local copies passed by address.
  // ToEbcdic differs only in calling STCNVO, the opposite direction.
  STCNVI(&b, &len, nullptr);
  return b;
}

unsigned char ToEbcdic(int c) {
  ZOR_RAW b = static_cast<ZOR_RAW>(c);
  int len = 1;
  STCNVO(&b, &len, nullptr);
  return b;
}

// Finds the data directly behind a header by adding the length that GwHdrLen reports. A length of
// 0 gives null, so callers have to test the result. It doesn't check that data follows; the caller
// must know how much was received.
unsigned char *GwDataAdr(const void *header) {
  const int len = GwHdrLen(header);
  if (len == 0) return nullptr;
  // The const is removed for callers that change the data; writing is allowed only when the memory
  // behind header is itself writable.
  return const_cast<unsigned char *>(static_cast<const unsigned char *>(header)) + len;
}
