// The names of gateway codes and flag bytes, one table per family, plus the
// one-byte translations and the data address behind a header.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <thread>

#include "krn/cpic/cpiccnv.h"
#include "krn/cpic/cpicrc.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"
#include "tests/include/uctest.h"

namespace {

// One expected pair. The tables hold no end row, so their length travels in Family::count; name is
// plain char text and is compared with the function's answer after Narrow.
struct NameRow {
  int code;
  const char *name;
};
// Ties one name function to its table, so that one loop can check them alike; fn is only the label
// printed when a check fails.
struct Family {
  const char *fn;
  const ZOR_UC *(*name)(int);
  const NameRow *rows;
  size_t count;
  // True where the function looks at the low 8 bits alone, so 257 answers as 1; false where the
  // whole int counts, so 258 has to stay "258" and not turn into the name of 2.
  bool byte;
};

// Tables copied from the protocol's text by a script: code, name.
// clang-format off
const NameRow k_func[] = {
    {0, "NO_REQUEST"}, {1, "INITIALIZE_CONVERSATION"}, {3, "ACCEPT_CONVERSATION"}, {5, "ALLOCATE"},
    {7, "SEND_DATA"}, {8, "ASEND_DATA"}, {9, "RECEIVE"}, {10, "ARECEIVE"}, {11, "DEALLOCATE"},
    {13, "SET_TP_NAME"}, {15, "SET_PARTNER_LU_NAME"}, {17, "SET_SECURITY_PASSWORD"},
    {19, "SET_SECURITY_USER_ID"}, {21, "SET_SECURITY_TYPE"}, {23, "SET_CONVERSATION_TYPE"},
    {25, "EXTRACT_TP_NAME"}, {27, "FLUSH"}, {201, "ZOR_ALLOCATE"}, {202, "ZOR_INIT"},
    {203, "ZOR_SEND"}, {204, "AZOR_SEND"}, {205, "ZOR_SYNC"}, {206, "ZOR_PING"}, {207, "ZOR_REGTP"},
    {208, "ZOR_UNREGTP"}, {209, "ZOR_ACCPTP"}, {210, "ZOR_UNACCPTP"}, {211, "ZOR_CANCTP"},
    {212, "ZOR_SET_UID"}, {213, "ZOR_CANCEL"}, {214, "ZOR_CANCELED"},
};
const NameRow k_connstr[] = {
    {0, "UNDEF_TYPE"}, {1, "CHECK_GATEWAY"}, {2, "CONNECT_GWWP"}, {3, "NORMAL_CLIENT"},
    {4, "REMOTE_GATEWAY"}, {5, "STOP_GATEWAY"}, {6, "LOCAL_DAQ"}, {7, "SEND_INTERNAL_ERROR"},
    {8, "SEND_INFO"}, {9, "SEND_CMD"}, {10, "WORKPROCESS_DIED"}, {11, "REGISTER_TP"},
    {12, "UNREGISTER_TP"}, {13, "CONNECT_DISP"}, {14, "GET_NO_REGISTER_TP"}, {15, "ZOR_WP_CLIENT"},
    {16, "CANCEL_REGISTER_TP"}, {17, "REMOTE_GATEWAY"}, {18, "CONTAINER_RECEIVED"},
};
const NameRow k_regstate[] = {
    {0, "NOT_USED"}, {1, "INIT"}, {2, "WAITING"}, {3, "RUNNING"}, {4, "SECU_ERROR"},
    {5, "NOREG_ERROR"}, {6, "NORULE_ERROR"},
};
const NameRow k_state[] = {
    {0, "RESET"}, {1, "INIT"}, {2, "WAIT_FOR_ACCEPT"}, {3, "SEND"}, {4, "RECEIVE"},
    {5, "RECEIVE_WAIT_FOR_DATA"}, {6, "WAIT_FOR_SYNC"}, {7, "DO_ACCEPT"}, {8, "SEND_DO_ACCEPT"},
    {9, "RECEIVE_DO_ACCEPT"}, {10, "WAIT_FOR_CANCEL"}, {11, "WAIT_FOR_ERROR"},
    {12, "ERROR_DURING_ACCEPT"},
};
const NameRow k_connstate[] = {
    {0, "FREE"}, {1, "INIT"}, {2, "INITIALIZED"}, {3, "CONNECT"}, {4, "CONNECTED"},
    {5, "DISCONNECT"}, {6, "DISCONNECTED"}, {7, "CVID_PENDING"}, {8, "CVID_SEND_OK"},
};
const NameRow k_netstat[] = {
    {0, "NET_NORMAL"}, {1, "CONNECT_PENDING_READ"}, {2, "CONNECT_PENDING_WRITE"},
    {3, "REG_CONNECT_PENDING_READ"}, {4, "DATAGRAM_PENDING"}, {5, "SEND_CONN_TO_REM_GW_PENDING"},
    {6, "RECV_CONN_FROM_REM_GW_PENDING"}, {7, "ECHO_CONN_TO_REM_GW_PENDING"}, {8, "INFO_PENDING"},
    {9, "RC_PENDING"}, {10, "MONITOR_ANSW_PENDING"}, {11, "ERR_INFO_PENDING"},
    {12, "REGISTRATION_INFO_PENDING"}, {13, "READ_ZOR_WP_RQ_PENDING"},
    {14, "WRITE_ZOR_WP_RQ_PENDING"}, {15, "WAKEUP_TO_DISP_PENDING"}, {16, "MONITOR_NEXT_CMD"},
    {17, "CONNECT_TO_REM_GW_PENDING"}, {18, "RC_PENDING_AND_DELETE"},
    {19, "GET_PEER_VERSION_FROM_REM_GW"}, {20, "GET_PEER_VERSION_FROM_REM_GW_PENDING"},
    {21, "GET_PEER_VERSION_FROM_REM_GW_READY"}, {22, "SEND_CVID_PENDING"}, {23, "NICHECK_PENDING"},
};
const NameRow k_conntype[] = {
    {0, "NO_CONN_TYPE"}, {1, "DATAGRAM"}, {2, "NORMAL_CONNECT"}, {3, "SNC_CONNECT"},
    {4, "DAQ_WORKPROCESS"}, {5, "DISPATCHER"}, {6, "SNA_WORKPROCESS"}, {7, "CLIENT"}, {8, "REM_GW"},
    {9, "CONTAINER"},
};
const NameRow k_wpstate[] = {
    {0, "FREE"}, {1, "READY"}, {2, "BUSY"}, {3, "PENDING"}, {4, "DEAD"},
};
const NameRow k_admstate[] = {
    {0, "INIT"}, {1, "RUNNING"}, {2, "SHUTDOWN"}, {3, "STOP"}, {4, "MISMATCH"},
};
const NameRow k_swp[] = {
    {0, "SWP_NOT_CONNECTED"}, {1, "SWP_CONN_PENDING"}, {2, "SWP_CONNECTED"}, {3, "SWP_WAITING"},
};
const NameRow k_sysstate[] = {
    {0, "FREE"}, {1, "CONN_PENDING"}, {2, "CONNECTED"},
};
// Starts at 1: code 0 has no name here and the sweep expects the text "0" for it, unlike the table
// above, which names 0.
const NameRow k_gwstate[] = {
    {1, "FREE"}, {2, "CONNECTED"}, {3, "CONN_PENDING"},
};
// The gaps count as much as the rows: 4, 5, 7 or 12 is not listed, so the sweep demands its
// decimal text.
const NameRow k_appcrc[] = {
    {0, "CM_OK"}, {1, "CM_ALLOCATE_FAILURE_NO_RETRY"}, {2, "CM_ALLOCATE_FAILURE_RETRY"},
    {3, "CM_CONVERSATION_TYPE_MISMATCH"}, {6, "CM_SECURITY_NOT_VALID"},
    {8, "CM_SYNC_LVL_NOT_SUPPORTED_PGM"}, {9, "CM_TPN_NOT_RECOGNIZED"},
    {10, "CM_TP_NOT_AVAILABLE_NO_RETRY"}, {11, "CM_TP_NOT_AVAILABLE_RETRY"},
    {17, "CM_DEALLOCATED_ABEND"}, {18, "CM_DEALLOCATED_NORMAL"}, {19, "CM_PARAMETER_ERROR"},
    {20, "CM_PRODUCT_SPECIFIC_ERROR"}, {21, "CM_PROGRAM_ERROR_NO_TRUNC"},
    {22, "CM_PROGRAM_ERROR_PURGING"}, {23, "CM_PROGRAM_ERROR_TRUNC"},
    {24, "CM_PROGRAM_PARAMETER_CHECK"}, {25, "CM_PROGRAM_STATE_CHECK"},
    {26, "CM_RESOURCE_FAILURE_NO_RETRY"}, {27, "CM_RESOURCE_FAILURE_RETRY"},
    {28, "CM_UNSUCCESSFUL"}, {35, "CM_OPERATION_INCOMPLETE"}, {36, "CM_SYSTEM_EVENT"},
    {10001, "CM_ZOR_TIMEOUT_RETRY"}, {10002, "CM_CANCEL_REQUEST"},
};
// Also read by CasesOfNote, which asks the CPI-C layer for the same codes. A row added here must
// therefore be named alike by both functions, or be excepted there as 754 is.
const NameRow k_zorrc[] = {
    {0, "ZOR_O_K"}, {221, "CPIC_ERROR"}, {222, "CANT_GET_MEMORY"}, {223, "NI_READ_FAILED"},
    {224, "NI_WRITE_FAILED"}, {225, "INVALID_REQUEST"}, {226, "NOT_YET_CONNECTED"},
    {227, "GW_WP_DIED"}, {228, "SHM_READ_FAILED"}, {229, "SHM_WRITE_FAILED"},
    {230, "CONN_EXCEEDED"}, {231, "NO_MORE_WP"}, {232, "CANT_START_WORKPROCESS"},
    {233, "WRONG_COMM_TYPE"}, {234, "CONNECT_FAILED"}, {235, "GW_TABLE_ERROR"},
    {236, "GW_CONNECT_FAILED"}, {237, "GW_DISCONNECTED"}, {238, "WRITE_TO_GW_FAILED"},
    {239, "READ_FROM_GW_FAILED"}, {240, "INVALID_LEN"}, {241, "INVALID_ENVIRONMENT"},
    {242, "GW_TIMEOUT"}, {243, "GW_CONNECT_TO_DAQ"}, {244, "SYSTEM_DISCONNECTED"},
    {245, "MEM_OVERFLOW"}, {246, "WRONG_APPCHDR_VERSION"}, {247, "GW_APPC_SERVER_DOWN"},
    {248, "TXCOM_TABLE_FAILED"}, {249, "GW_TABLE_OVERFLOW"}, {498, "C_NIADDRTOHOST"},
    {630, "INVALID_MODE"}, {631, "MAX_NO_OF_GATEWAYS"}, {632, "MISSING_LU_SPEC"},
    {633, "MAX_CPIC_CLIENTS"}, {634, "MISSING_TP_SPEC"}, {635, "FORK_FAILED"},
    {636, "BAD_NI_HANDLE"}, {637, "REXEC_FAILED"}, {638, "TP_START_FAILED"},
    {639, "NI_DG_SEND_FAILED"}, {640, "INTERNAL_ERROR"}, {664, "GW_HOST_UNKNOWN"},
    {665, "GW_SERVICE_UNKNOWN"}, {666, "GW_NI_ERROR"}, {667, "GW_EXEC_FAILED"},
    {668, "YURT_RESTARTED"}, {669, "SYM_DEST_TOO_LONG"}, {670, "NO_MORE_SIDE_INFO_ENTRY"},
    {672, "DAQ_LOGIN_FAILED"}, {673, "IMS_ERROR_PURGING"}, {674, "PENDING_TERM_OUTPUT"},
    {676, "GW_SECURITY_ERROR"}, {677, "GW_TIMEOUT_REG_PRGM"}, {678, "TP_REGISTERED"},
    {679, "TP_NOTREGISTERED"}, {720, "TP_REG_SECU_ERROR"}, {721, "GW_SNC_DISABLED"},
    {722, "GW_SNC_REQUIRED"}, {723, "GW_SNC_NAME_NOT_SET"}, {724, "GW_SNC_NAME_NO_DEFAULT"},
    {725, "GW_SNC_PROT_NOT_SUPP"}, {726, "GW_DAQ_NOT_CONNECTED"},
    {727, "GW_SNC_REQUIRED_FOR_LU_TP"}, {728, "CONV_ID_NOT_FOUND"}, {729, "GW_SNC_SECURE_PORT"},
    {730, "GW_SNC_START_EXT_DIS"}, {731, "GW_SHUTDOWN"}, {732, "GW_REM_PRGM_DISABLED"},
    {733, "GW_STOLEN_CONVID"}, {734, "GW_NET_CONV_ERROR"}, {735, "GW_MONITOR_DISABLED"},
    {736, "GW_DUPLICATE_CVID"}, {737, "GW_CONNECT_TIMEOUT"}, {738, "GW_REQ_TO_DP_FAILED"},
    {739, "GW_CLIENT_ALREADY_DISC"}, {740, "GW_NO_HOST_IN_ROUTE"}, {741, "GW_ROUTE_CONNECT_DIS"},
    {742, "GW_CONN_IS_FREE"}, {743, "GW_CONN_IS_DISC"}, {744, "GW_REQBLK_ADM_ERROR"},
    {745, "GW_BUFINFO_ERROR"}, {746, "GW_HDLINFO_ERROR"}, {747, "TP_REG_NOREG_ERROR"},
    {748, "TP_REG_ACCESS_DENIED"}, {749, "GW_PARAM_NOT_FOUND"}, {750, "GW_PRXY_ACCESS_DENIED"},
    {751, "GW_ACCEPT_TIMEOUT"}, {752, "GW_WRONG_SERVER"}, {754, "TP_REG_NORULE_ERROR"},
};
const NameRow k_cmd[] = {
    {1, "NOOP"}, {2, "DELETE_CONN"}, {3, "CANCEL_CONN"}, {4, "RST_SINGLE_ERR_CNT"},
    {5, "RST_ALL_ERR_CNT"}, {6, "INCREASE_TRACE"}, {7, "DECREASE_TRACE"}, {8, "READ_SEC_INFO"},
    {9, "REFRESH_SEC_INFO"}, {10, "READ_GWSYS_TBL"}, {11, "READ_CONN_TBL"}, {12, "READ_PROC_TBL"},
    {13, "READ_CONN_ATTR"}, {14, "READ_MEMORY"}, {15, "READ_REQ_BLK"}, {16, "ACT_STATISTIC"},
    {17, "DEACT_STATISTIC"}, {18, "READ_STATISTIC"}, {19, "RESET_STATISTIC"},
    {20, "READ_PARAMETER"}, {25, "DUMP_NIBUFFER"}, {26, "RESET_NIBUFFER"}, {27, "ACT_EXTPGM_TRACE"},
    {28, "DEACT_EXTPGM_TRACE"}, {29, "ACT_CONN_TRACE"}, {30, "DEACT_CONN_TRACE"},
    {31, "RESET_TRACE"}, {32, "SUICIDE"}, {33, "READ_SEC_INFO2"}, {34, "CANCEL_REG_TP"},
    {35, "DUMP"}, {36, "READ_GWSYS_TBL2"}, {37, "CHANGE_PARAMETER"}, {38, "GET_CONN_PARTNER"},
    {39, "DELETE_CLIENT"}, {40, "DELETE_REMGW"}, {41, "DISCONNECT"}, {42, "ENABLE_RESTART"},
    {43, "DISABLE_RESTART"}, {44, "NI_TRACE"}, {45, "CLI_INFO"}, {46, "GW_INFO"},
    {47, "CONVID_INFO"}, {48, "GET_NO_REG_TP"}, {49, "CV_INFO"}, {50, "SO_KEEPALIVE"},
    {51, "READ_CONN_TBL2"}, {52, "READ_GWSYS_TBL3"}, {53, "RELOAD_ACL"},
};
// A family listed here is swept without further code. The flag at the end must fit the function:
// marking a whole-int function as a byte one makes the check with code + 256 fail.
const Family kFamilies[] = {
    {"GwFuncName", GwFuncName, k_func, std::size(k_func), true},
    {"GwGetConnStr", GwGetConnStr, k_connstr, std::size(k_connstr), true},
    {"GwRegStateName", GwRegStateName, k_regstate, std::size(k_regstate), false},
    {"GwStateName", GwStateName, k_state, std::size(k_state), false},
    {"GwConnState", GwConnState, k_connstate, std::size(k_connstate), false},
    {"GwGetNetStat", GwGetNetStat, k_netstat, std::size(k_netstat), false},
    {"GwGetConnType", GwGetConnType, k_conntype, std::size(k_conntype), true},
    {"GwWpState", GwWpState, k_wpstate, std::size(k_wpstate), false},
    {"GwGetAdmState", GwGetAdmState, k_admstate, std::size(k_admstate), false},
    {"GwGetSWP", GwGetSWP, k_swp, std::size(k_swp), false},
    {"GwSysState", GwSysState, k_sysstate, std::size(k_sysstate), false},
    {"GwGwState", GwGwState, k_gwstate, std::size(k_gwstate), true},
    {"GwGetAppcRc", GwGetAppcRc, k_appcrc, std::size(k_appcrc), false},
    {"GwGetZorRc", GwGetZorRc, k_zorrc, std::size(k_zorrc), false},
    {"GwGetCmdStr", GwGetCmdStr, k_cmd, std::size(k_cmd), true},
};
// clang-format on

// Every named code gives its name; every other code its decimal value, the
// byte functions reading only the low 8 bits.
TEST(GwName, EveryFamilyByItsTable) {
  for (const Family &f : kFamilies) {
    std::set<int> named;
    for (size_t i = 0; i < f.count; ++i) {
      named.insert(f.rows[i].code);
      EXPECT_EQ(Narrow(f.name(f.rows[i].code)), f.rows[i].name) << f.fn << " " << f.rows[i].code;
      // Adding 256 leaves the low 8 bits alone: 214 + 256 = 470 must still give ZOR_CANCELED. This
      // works because no byte table holds a code above 255.
      if (f.byte) EXPECT_EQ(Narrow(f.name(f.rows[i].code + 256)), f.rows[i].name) << f.fn;
    }
    // Starts below zero to catch a lookup that mishandles negative codes, and runs past 10002, the
    // highest code in the tables. For a byte function -3 is expected as "253", which holds as long
    // as no byte table names 253 to 255.
    for (int code = -3; code < 11000; ++code) {
      // A byte function repeats from 256 on, so 257 would give the name of 1 although 257 is not
      // in the set; the sweep stops there for those.
      if (named.count(code) != 0 || (f.byte && code >= 256)) continue;
      // Thins out the wide unnamed stretch: between 301 and 9999 only multiples of 7 and codes
      // right behind a named one are asked. With k_zorrc, 671 is checked because 670 is named, 700
      // because it is 7 * 100, while 701 is skipped.
      if (code > 300 && code < 10000 && code % 7 != 0 && !named.count(code - 1)) continue;
      // Stops the test at the first mismatch; going on could print thousands of failures for one
      // broken function.
      ASSERT_EQ(Narrow(f.name(code)), std::to_string(f.byte ? code & 0xFF : code))
          << f.fn << " " << code;
    }
  }
}

TEST(GwName, CasesOfNote) {
  // 463 - 256 = 207, so the byte function finds the name of 207.
  EXPECT_EQ(Narrow(GwFuncName(463)), "ZOR_REGTP");
  // The low byte of 258 is 2, which has a name; the number shows that this function compares the
  // whole int.
  EXPECT_EQ(Narrow(GwRegStateName(258)), "258");
  EXPECT_EQ(Narrow(GwGetAppcRc(-1)), "-1");
  EXPECT_EQ(Narrow(GwGetAppcRc(CM_ZOR_PING_RECEIVED)), "10003");
  EXPECT_EQ(Narrow(GwGetConnType(255)), "255");
  EXPECT_EQ(Narrow(GwGetConnStr(17)), "REMOTE_GATEWAY");
  EXPECT_EQ(Narrow(GwGetConnStr(4)), "REMOTE_GATEWAY");
  // Letters are accepted besides small numbers: 82 is the ASCII code of R and gives the same name
  // as 7.
  EXPECT_EQ(Narrow(GwConnProt(82)), "REG");
  EXPECT_EQ(Narrow(GwConnProt(5)), "5");
  // The CPI-C layer's own codes share the name table but are not the gateway's.
  EXPECT_EQ(Narrow(GwGetZorRc(466)), "466");
  EXPECT_EQ(Narrow(GwGetZorRc(777)), "777");
  EXPECT_EQ(Narrow(GwGetZorRc(498)), "C_NIADDRTOHOST");
  // The CPI-C layer's name function gives the gateway's codes the same
  // names, all but 754.
  for (const NameRow &row : k_zorrc) {
    ZOR_UC buffer[CPIC_NAME_SIZE];
    EXPECT_EQ(Narrow(ZOR_CMGETZORERRSTR(row.code, buffer)), row.code == 754 ? "754" : row.name)
        << row.code;
  }
}

TEST(GwName, SmallFamilies) {
  struct Row {
    const ZOR_UC *(*fn)(int);
    int code;
    const char *name;
  } rows[] = {
      {GwConnProt, 1, "YURTPR"},
      {GwConnProt, 2, "INT"},
      {GwConnProt, 3, "EXT"},
      {GwConnProt, 4, "CPIC"},
      {GwConnProt, 6, "NE"},
      {GwConnProt, 7, "REG"},
      {GwConnProt, 'I', "INT"},
      {GwConnProt, 'E', "EXT"},
      {GwConnProt, 'C', "CPIC"},
      {GwConnProt, 'F', "NE"},
      {GwConnProt, 0, "0"},
      {GwGetClientInfo, 0, "NO_CLIENT_INFO"},
      {GwGetClientInfo, 1, "EXTERNAL_CLIENT"},
      {GwGetClientInfo, 2, "DAQ_CLIENT"},
      {GwGetClientInfo, 259, "3"},
      {GwRequestStr, 1, "APPC_REQ"},
      {GwRequestStr, 2, "APPC_RESPONSE"},
      {GwRequestStr, 0, "0"},
      {GwCpicDataReceived, 0, "NO_DATA_RECEIVED"},
      {GwCpicDataReceived, 3, "INCOMPLETE_DATA_RECEIVED"},
      {GwCpicDataReceived, 4, "4"},
      {GwCpicStatusReceived, 4, "CONFIRM_DEALLOC_RECEIVED"},
      {GwCpicStatusReceived, 1, "SEND_RECEIVED"},
      {GwCpicStatusReceived, -2, "-2"},
      {GwCpicRqtsReceived, 0, "REQ_TO_SEND_NOT_RECEIVED"},
      {GwCpicRqtsReceived, 1, "REQ_TO_SEND_RECEIVED"},
      {GwCpicRqtsReceived, 2, "2"},
  };
  // The row with 259 shows the order of steps in a byte function: the value is cut to 259 - 256 =
  // 3 first, 3 has no name, and so the text is "3" and not "259".
  for (auto &r : rows) EXPECT_EQ(Narrow(r.fn(r.code)), r.name) << r.code;
  ZOR_UC b[16];
  // The index is the argument; 0 and 5 lie outside the named values 1 to 4 and give their digits.
  const char *rem[] = {"0", "REMOTE_SHELL", "REXEC", "DISABLED", "SECURE_SHELL", "5"};
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(Narrow(GwPrintRemStart(i, b)), rem[i]);
  // The lowest int is written as a difference because 2147483648 does not fit an int before the
  // minus is applied.
  EXPECT_EQ(Narrow(GwPrintRemStart(-2147483647 - 1, b)), "-2147483648");
  EXPECT_EQ(Narrow(GwPrintRemStart(1, nullptr)), "");
}

TEST(GwName, FlagTexts) {
  ZOR_UC b[GW_FLAG_TEXT_SIZE];
  struct Row {
    ZOR_UC *(*fn)(int, ZOR_UC *);
    int flags;
    // Compared with its trailing blank, which depends on the flag that comes last: GwGetAcceptInfo
    // ends 0x14 with one but 0xCB without.
    std::string text;
  } rows[] = {
      {GwGetInfo, 0x81, "SYNC_CPIC_FUNCTION DAQ_CPIC_LOGIN_WITH_TERM"},
      {GwGetInfo2, 0x81, "WITH_LONG_LU_NAME GW_NO_STATE_CHECK "},
      {GwGetVector, 0x24, "F_V_SEND_DATA 0x20 "},
      {GwGetInfo, 0, ""},
      {GwGetInfo4, 0xFE, ""},
      {GwGetInfo4, 0x01, "GW_WITH_DBG_CTL "},
      {GwGetInfo3, 0xC0, "GW_EXTENDED_INIT_OPTIONS GW_DIST_TRACE"},
      {GwGetAcceptInfo, 0xCB, "EINFO PING CONN_EINFO EXTINITOPT GW_ACCEPT_DIST_TRACE"},
      {GwGetAcceptInfo, 0x14, "SNC CODE_PAGE "},
  };
  // Lower bits come first in the text: 0x81 is 0x80 + 0x01, and the name for 0x01 leads. A set bit
  // without a name is either shown as a number, as 0x20 in GwGetVector, or dropped, as the bits of
  // 0xFE in GwGetInfo4.
  for (auto &r : rows) EXPECT_EQ(Narrow(r.fn(r.flags, b)), r.text) << r.flags;
  struct Len {
    ZOR_UC *(*fn)(int, ZOR_UC *);
    // Length of the text with the eight low bits set; a flag name that grows, shrinks or goes
    // missing shows here even if no row above uses it.
    size_t len;
  } lens[] = {{GwGetInfo, 151},  {GwGetInfo3, 135},     {GwGetInfo2, 126},
              {GwGetVector, 92}, {GwGetAcceptInfo, 74}, {GwGetInfo4, 16}};
  for (auto &l : lens) {
    EXPECT_EQ(Narrow(l.fn(0xFF, b)).size(), l.len);
    // The ninth bit must add nothing, so 0x1FF has the length of 0xFF.
    EXPECT_EQ(Narrow(l.fn(0x1FF, b)).size(), l.len);
    EXPECT_EQ(Narrow(l.fn(0xFF, nullptr)), "");
  }
}

// Unnamed values of one function on two threads never share a buffer.
TEST(GwName, UnnamedBuffersArePerThread) {
  // The pointer leads into a buffer of the function, so this thread makes no further call with an
  // unnamed code until the compare.
  const ZOR_UC *mine = GwGetZorRc(12345);
  std::thread t([] {
    // A buffer common to both threads would now hold "99999".
    for (int i = 0; i < 1000; ++i) GwGetZorRc(99999);
  });
  // Joined before the compare, so that the other thread's writes are finished and cannot race with
  // the read.
  t.join();
  EXPECT_EQ(Narrow(mine), "12345");
}

TEST(GwName, OneByteTranslations) {
  ZOR_RAW a2e[256], e2a[256];
  CpicGetConvTab(CPIC_CONV_ASCII_TO_EBCDIC, a2e);
  CpicGetConvTab(CPIC_CONV_EBCDIC_TO_ASCII, e2a);
  for (int c = 0; c < 256; ++c) {
    // The offsets 512 and 256 leave the low byte as it is and show that higher bits are cut off.
    EXPECT_EQ(Echo(c + 512), c);
    EXPECT_EQ(ToEbcdic(c), a2e[c]) << c;
    EXPECT_EQ(ToASCII(c + 256), e2a[c]) << c;
  }
  // Fixed values besides the table: if both sides drew on one wrong table, the loop above would
  // still pass.
  EXPECT_EQ(ToEbcdic('A'), 0xC1);
  EXPECT_EQ(ToASCII(0xF0), '0');
}

TEST(GwName, DataBehindHeadersOfEveryVersion) {
  // Large enough for the farthest offset expected, 138, so that the expected addresses stay inside
  // the array.
  unsigned char h[140] = {};
  // The index is the version in the header's first byte, the value the distance to the data. 0
  // stands for a version without a data address: 0 and 7 must give null.
  const int expect[] = {0, 76, 100, 100, 138, 78, 80, 0};
  for (int v = 0; v <= 7; ++v) {
    h[0] = static_cast<unsigned char>(v);
    EXPECT_EQ(GwDataAdr(h), expect[v] ? h + expect[v] : nullptr) << v;
  }
  EXPECT_EQ(GwDataAdr(nullptr), nullptr);
}

}  // namespace
