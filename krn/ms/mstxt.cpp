// Names and texts of the message-server client's numbers: return codes,
// opcode results, opcodes, logon protocols, states, domains, services,
// properties, reload and dump requests, flags and parameters.
#include <cstring>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

// Row for tables with one spelling per number. NameText calls its key number as well, which is
// what lets the Find template search either kind of row.
struct Name {
  int number;
  const ZOR_UC *name;
};
// Row for values with two spellings. NameOf would print the constant, TextOf prints the short
// text; the lookups below use the short text for the tables of this type.
struct NameText {
  int number;
  const ZOR_UC *name;  // the constant
  const ZOR_UC *text;  // the short text
};
// Row for the negative return codes. The key is called code, not number, so FindCode searches
// these rows and Find cannot. A row without a name still has a text, as -24 does with "%s".
struct CodeText {
  int code;
  const ZOR_UC *name;  // null: the code has no name
  const ZOR_UC *text;  // the error text
};

// clang-format off
constexpr CodeText kMsCodes[] = {
    {-1, cU("MSEINTERN"), cU("internal error ")},
    {-2, cU("MSENOMSG"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-3, cU("MSEINVAL"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-4, cU("MSENOTFOUND"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-5, cU("MSEWAKEUP"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-6, cU("MSEWRONGNAME"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-7, cU("MSEWRONGTYPE"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-8, cU("MSEPARTNERDIED"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-9, cU("MSEPARTNERUNKNOWN"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-10, cU("MSENOTUNIQUE"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-11, cU("MSEMSGDESTROYED"), cU("The message is destroyed, received %d bytes.\nAre you really connected to the message server?\nPlease check your connection parameters.\n(%s / %s)")},
    {-12, cU("MSEWRONGVERSION"), cU("invalid client version")},
    {-13, cU("MSEREPLYTOOLARGE"), cU("internal error")},
    {-14, cU("MSESHUTDOWN"), cU("message server shutdown")},
    {-15, cU("MSENOSLOTFREE"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-16, cU("MSESOCKTOOLARGE"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-17, cU("MSEADMIN"), cU("internal error (this retcode should be handled by caller of MS-layer)")},
    {-18, cU("MSEREADINCOMPLETE"), cU("timeout (%d msecs) while waiting for complete message (%d bytes read)")},
    {-19, cU("MSEWRITEINCOMPLETE"), cU("timeout (%d msecs), incomplete write (%d of %d bytes)")},
    {-20, cU("MSEACCESSDENIED"), cU("access denied (this retcode must be handled by caller of MS-layer)")},
    {-21, cU("MSETYPESNOTALLOWED"), cU("internal error")},
    {-22, cU("MSEHEADERINCOMPLETE"), cU("MSEHEADERINCOMPLETE: received buffer too small (%d bytes)")},
    {-23, cU("MSENOMEM"), cU("MSENOMEM: can't allocate %d bytes")},
    {-24, nullptr, cU("%s")},
    {-25, cU("MSESOFTSHUTDOWN"), cU("message server soft shutdown")},
    {-26, cU("MSEDUPKEY"), cU("internal error")},
    {-27, cU("MSESNDTYPEFAILED"), cU("internal error")},
    {-28, cU("MSEMOREDATA"), cU("internal error")},
    {-29, cU("MSEWRONGSERVER"), cU("The message received isn't from a message server.\nAre you really connected to the message server?\nPlease check your connection parameters.\n(%s / %s)")},
    {-30, cU("MSEINVHDL"), cU("internal error")},
    {-31, cU("MSEALREADYINIT"), cU("internal error")},
    {-32, cU("MSENOTINIT"), cU("internal error")},
    {-33, cU("MSETESTSOFTSHUTDOWN"), cU("internal error")},
    {-34, cU("MSEINCOMPATIBLEKERNEL"), cU("internal error")},
    {-35, nullptr, cU("The connection to the specified message server\n(%s / %s) failed. Please check the trace file\nof the message server. If a network filter has\nbeen activated (see message server parameters\nms/acl_file_...) please check the configuration")},
    {-36, nullptr, cU("Reading data from the message server (%s / %s) failed.\nPlease check the trace file of the message server.")},
    {-37, cU("MSECLIENTVERSREQUIRED"), cU("internal error")},
    {-100, cU("MSENILAYER"), cU("error in NI-layer")},
    {-101, cU("MSENIQUEUE"), cU("internal error")},
    {-102, cU("MSENISELREAD"), cU("internal error")},
    {-103, cU("MSENISELWRITE"), cU("internal error")},
    {-104, cU("MSERECONNECTION"), cU("internal error")}};

// Results from 0 upwards; MsIErrorText tells them from the negative codes by the sign. Number 8
// has no row, so a position in the table is not the number: index 8 holds 9. Search by number, not
// by index.
constexpr Name kOpResults[] = {
    {0, cU("MSOP_OK")},
    {1, cU("MSOP_UNKNOWN_OPCODE")},
    {2, cU("MSOP_NOMEM")},
    {3, cU("MSOP_SECURITY_KEY_NOTSET")},
    {4, cU("MSOP_UNKNOWN_CLIENT")},
    {5, cU("MSOP_ACCESS_DENIED")},
    {6, cU("MSOP_REQUEST_REQUIRED")},
    {7, cU("MSOP_NAME_REQUIRED")},
    {9, cU("MSOP_SEND_FAILED")},
    {10, cU("MSOP_UNKNOWN_DOMAIN")},
    {11, cU("MSOP_UNKNOWN_SERVER")},
    {12, cU("MSOP_NO_DOMAIN_SERVER")},
    {13, cU("MSOP_INVALID_URL")},
    {14, cU("MSOP_UNKNOWN_DUMP_REQ")},
    {15, cU("MSOP_FILENOTFOUND")},
    {16, cU("MSOP_UNKNOWN_RELOAD_REQ")},
    {17, cU("MSOP_FILENOTDEFINED")},
    {18, cU("MSOP_CONVERT_FAILED")},
    {19, cU("MSOP_NOTSET")},
    {20, cU("MSOP_COUNTER_EXCEEDED")},
    {21, cU("MSOP_COUNTER_NOTFOUND")},
    {22, cU("MSOP_COUNTER_DELETED")},
    {23, cU("MSOP_COUNTER_EXISTS")},
    {24, cU("MSOP_EINVAL")},
    {25, cU("MSOP_NO_J2EE_CLUSTERNODE")},
    {26, cU("MSOP_UNKNOWN_PROPERTY")},
    {27, cU("MSOP_UNKNOWN_VERSION")},
    {28, cU("MSOP_ICTERROR")},
    {29, cU("MSOP_KERNEL_INCOMPATIBLE")},
    {30, cU("MSOP_NIACLCREATE_FAILED")},
    {31, cU("MSOP_NIACLSYNTAX_ERROR")},
    {32, cU("MSOP_CLIENT_VER_REQUIRED")}};

// MsIOpcodeText cuts the opcode to its low byte before it searches, so a row numbered above 255
// would not be found. Between 1 and 76 the numbers 10, 72 and 73 have no row and come out as
// decimal text.
constexpr Name kOpcodes[] = {
    {1, cU("MS_SERVER_CHG")},
    {2, cU("MS_SERVER_ADD")},
    {3, cU("MS_SERVER_SUB")},
    {4, cU("MS_SERVER_MOD")},
    {5, cU("MS_SERVER_LST")},
    {6, cU("MS_CHANGE_IP")},
    {7, cU("MS_SET_SECURITY_KEY")},
    {8, cU("MS_GET_SECURITY_KEY")},
    {9, cU("MS_GET_SECURITY_KEY2")},
    {11, cU("MS_INCRE_TRACE")},
    {12, cU("MS_DECRE_TRACE")},
    {13, cU("MS_RESET_TRACE")},
    {14, cU("MS_ACT_STATISTIC")},
    {15, cU("MS_DEACT_STATISTIC")},
    {16, cU("MS_RESET_STATISTIC")},
    {17, cU("MS_GET_STATISTIC")},
    {18, cU("MS_DUMP_NIBUFFER")},
    {19, cU("MS_RESET_NIBUFFER")},
    {20, cU("MS_OPEN_REQ_LST")},
    {21, cU("MS_SERVER_INFO")},
    {22, cU("MS_SERVER_LIST")},
    {23, cU("MS_SERVER_ENTRY")},
    {24, cU("MS_DOMAIN_INFO")},
    {25, cU("MS_DOMAIN_LIST")},
    {26, cU("MS_DOMAIN_ENTRY")},
    {27, cU("MS_MAP_URL_TO_ADDR")},
    {28, cU("MS_GET_CODEPAGE")},
    {29, cU("MS_SOFT_SHUTDOWN")},
    {30, cU("MS_DUMP_INFO")},
    {31, cU("MS_FILE_RELOAD")},
    {32, cU("MS_RESET_DOMAIN_CONN")},
    {33, cU("MS_NOOP")},
    {34, cU("MS_SET_TXT")},
    {35, cU("MS_GET_TXT")},
    {36, cU("MS_COUNTER_CREATE")},
    {37, cU("MS_COUNTER_DELETE")},
    {38, cU("MS_COUNTER_INCREMENT")},
    {39, cU("MS_COUNTER_DECREMENT")},
    {40, cU("MS_COUNTER_REGISTER")},
    {41, cU("MS_COUNTER_GET")},
    {42, cU("MS_COUNTER_LST")},
    {43, cU("MS_SET_LOGON")},
    {44, cU("MS_GET_LOGON")},
    {45, cU("MS_DEL_LOGON")},
    {46, cU("MS_SERVER_DISC")},
    {47, cU("MS_SERVER_SHUTDOWN")},
    {48, cU("MS_SERVER_SOFT_SHUTDOWN")},
    {49, cU("MS_J2EE_CLUSTERNODE_CHG")},
    {50, cU("MS_J2EE_CLUSTERNODE_ADD")},
    {51, cU("MS_J2EE_CLUSTERNODE_SUB")},
    {52, cU("MS_J2EE_CLUSTERNODE_MOD")},
    {53, cU("MS_J2EE_CLUSTERNODE_LST")},
    {54, cU("MS_J2EE_SERVICE_REG")},
    {55, cU("MS_J2EE_SERVICE_UNREG")},
    {56, cU("MS_J2EE_SERVICE_LST")},
    {57, cU("MS_J2EE_SERVICE_ADD")},
    {58, cU("MS_J2EE_SERVICE_SUB")},
    {59, cU("MS_J2EE_SERVICE_MOD")},
    {60, cU("MS_J2EE_MOD_STATE")},
    {61, cU("MS_J2EE_SERVICE_GET")},
    {62, cU("MS_J2EE_SERVICE_REG2")},
    {63, cU("MS_NITRACE_SETGET")},
    {64, cU("MS_SERVER_LONG_LIST")},
    {65, cU("MS_J2EE_DEBUG_ENABLE")},
    {66, cU("MS_J2EE_DEBUG_DISABLE")},
    {67, cU("MS_SET_PROPERTY")},
    {68, cU("MS_GET_PROPERTY")},
    {69, cU("MS_DEL_PROPERTY")},
    {70, cU("MS_IP_PORT_TO_NAME")},
    {71, cU("MS_CHECK_ACL")},
    {74, cU("MS_SERVER_TEST_SOFT_SHUTDOWN")},
    {75, cU("MS_J2EE_RECONNECT_P1")},
    {76, cU("MS_J2EE_RECONNECT_P2")}};

// Each name must begin with the nine characters "MS_LOGON_", because MsLogonText2 and
// MsStringToLogon step over them without comparing them. A row with another prefix would yield a
// wrongly cut short name, and one shorter than nine characters a read beyond its end.
constexpr Name kLogons[] = {
    {0, cU("MS_LOGON_DIAG_LB")},
    {1, cU("MS_LOGON_DIAG_LBS")},
    {2, cU("MS_LOGON_DIAG")},
    {3, cU("MS_LOGON_DIAGS")},
    {4, cU("MS_LOGON_RFC")},
    {5, cU("MS_LOGON_RFCS")},
    {6, cU("MS_LOGON_HTTP")},
    {7, cU("MS_LOGON_HTTPS")},
    {8, cU("MS_LOGON_FTP")},
    {9, cU("MS_LOGON_SMTP")},
    {10, cU("MS_LOGON_NNTP")},
    {11, cU("MS_LOGON_DIAG_E")},
    {12, cU("MS_LOGON_DIAGS_E")},
    {13, cU("MS_LOGON_RFC_E")},
    {14, cU("MS_LOGON_RFCS_E")},
    {15, cU("MS_LOGON_HTTP_E")},
    {16, cU("MS_LOGON_HTTPS_E")},
    {17, cU("MS_LOGON_FTP_E")},
    {18, cU("MS_LOGON_SMTP_E")},
    {19, cU("MS_LOGON_NNTP_E")},
    {20, cU("MS_LOGON_J2EE")},
    {21, cU("MS_LOGON_J2EES")},
    {22, cU("MS_LOGON_J2EE_E")},
    {23, cU("MS_LOGON_J2EES_E")},
    {24, cU("MS_LOGON_P4")},
    {25, cU("MS_LOGON_P4S")},
    {26, cU("MS_LOGON_IIOP")},
    {27, cU("MS_LOGON_IIOPS")},
    {28, cU("MS_LOGON_SDM")},
    {29, cU("MS_LOGON_TELNET")},
    {30, cU("MS_LOGON_DEBUG")},
    {31, cU("MS_LOGON_DPROXY")},
    {32, cU("MS_LOGON_P4HTTP")},
    {33, cU("MS_LOGON_HTTPRI")},
    {34, cU("MS_LOGON_HTTPSRI")},
    {35, cU("MS_LOGON_J2EERI")},
    {36, cU("MS_LOGON_J2EESRI")},
    {37, cU("MS_LOGON_TRXNS")}};

// State 0 has a row of its own and shows as "UNKNOWN", while a number outside the table, such as
// 7, shows as "7".
constexpr NameText kStates[] = {
    {0, cU("MS_STATE_UNKNOWN"), cU("UNKNOWN")},
    {1, cU("MS_STATE_ACTIVE"), cU("ACTIVE")},
    {2, cU("MS_STATE_INACTIVE"), cU("INACTIVE")},
    {3, cU("MS_STATE_SHUTDOWN"), cU("SHUTDOWN")},
    {4, cU("MS_STATE_STOP"), cU("STOP")},
    {5, cU("MS_STATE_STARTING"), cU("STARTING")},
    {6, cU("MS_STATE_INIT"), cU("INIT")}};

// The value 32 also shows as "WAS" but has no row here, as MsDomText deals with it before it
// searches.
constexpr NameText kDomains[] = {
    {0, cU("MS_WAS"), cU("WAS")},
    {1, cU("MS_J2EE"), cU("J2EE")},
    {2, cU("MS_JSTARTUP"), cU("JSTARTUP")}};

// These numbers also serve as bit positions in MsServiceText2, so bit 1 of its bit field shows as
// "TAVO". The jump from 2 to 254 needs no filler rows because the search goes by number.
constexpr NameText kServices[] = {
    {0, cU("MS_SYSTEM_SERVICE_NONE"), cU("NONE")},
    {1, cU("MS_SYSTEM_SERVICE_TAVO"), cU("TAVO")},
    {2, cU("MS_SYSTEM_SERVICE_J2EE"), cU("J2EE")},
    {254, cU("MS_APPL_SERVICE_SVER"), cU("SVER")}};

constexpr NameText kProperties[] = {
    {1, cU("MS_PROPERTY_TEXT"), cU("TEXT")},
    {2, cU("MS_PROPERTY_VHOST"), cU("VHOST")},
    {3, cU("MS_PROPERTY_IPADR"), cU("IPADR")},
    {4, cU("MS_PROPERTY_PARAM"), cU("PARAM")},
    {5, cU("MS_PROPERTY_SERVICE"), cU("SERVICE")},
    {6, cU("MS_PROPERTY_DELALT"), cU("DELALT")}};

constexpr Name kReloads[] = {
    {1, cU("MS_RELOAD_CLIENT_TAB")},
    {2, cU("MS_RELOAD_SERVER_TAB")},
    {3, cU("MS_RELOAD_DOMAIN_TAB")},
    {4, cU("MS_RELOAD_URLMAP")},
    {5, cU("MS_RELOAD_URLPREFIX")},
    {6, cU("MS_RELOAD_ACL_INFO")},
    {7, cU("MS_RELOAD_PERMISSION_TABLE")},
    {8, cU("MS_RELOAD_STOC")},
    {9, cU("MS_RELOAD_ACL_FILE_EXT")},
    {10, cU("MS_RELOAD_ACL_FILE_INT")},
    {11, cU("MS_RELOAD_ACL_FILE_ADMIN")},
    {12, cU("MS_RELOAD_ACL_FILE_EXTBND")},
    {13, cU("MS_RELOAD_ACL_FILE_HTTP")},
    {14, cU("MS_RELOAD_ACL_FILE_HTTPS")}};

constexpr Name kDumps[] = {
    {1, cU("MS_DUMP_MSADM")},
    {2, cU("MS_DUMP_CON")},
    {3, cU("MS_DUMP_PARAMS")},
    {4, cU("MS_DUMP_ALL_CLIENTS")},
    {5, cU("MS_DUMP_ALL_SERVER")},
    {6, cU("MS_DUMP_ALL_DOMAIN")},
    {7, cU("MS_DUMP_DOMAIN_CONN")},
    {8, cU("MS_DUMP_RELEASE")},
    {9, cU("MS_DUMP_SIZEOF")},
    {10, cU("MS_DUMP_FIADM")},
    {11, cU("MS_DUMP_FICON")},
    {12, cU("MS_DUMP_COUNTER")},
    {13, cU("MS_DUMP_STATISTIC")},
    {14, cU("MS_DUMP_NIBUF")},
    {15, cU("MS_DUMP_URLMAP")},
    {16, cU("MS_DUMP_URLPREFIX")},
    {17, cU("MS_DUMP_URLHANDLER")},
    {18, cU("MS_DUMP_NOSERVER")},
    {19, cU("MS_DUMP_ACLINFO")},
    {20, cU("MS_DUMP_PERMISSION_TABLE")},
    {21, cU("MS_DUMP_J2EE_CLUSTER_STAT")},
    {22, cU("MS_DUMP_ACL_FILE_EXT")},
    {23, cU("MS_DUMP_ACL_FILE_INT")},
    {24, cU("MS_DUMP_ACL_FILE_ADMIN")},
    {25, cU("MS_DUMP_ACL_FILE_EXTBND")},
    {26, cU("MS_DUMP_ACL_FILE_HTTP")},
    {27, cU("MS_DUMP_ACL_FILE_HTTPS")}};

// The rows are plain numbers, not bits that can be combined: 3 is MS_REPLY, not MS_ONE_WAY
// together with MS_REQUEST.
constexpr Name kFlags[] = {
    {1, cU("MS_ONE_WAY")},
    {2, cU("MS_REQUEST")},
    {3, cU("MS_REPLY")},
    {4, cU("MS_ADMIN")}};

constexpr Name kParams[] = {
    {1, cU("MSP_TIMEOUT_SHORT")},
    {2, cU("MSP_TIMEOUT_LONG")},
    {3, cU("MSP_BUFFER_LN")},
    {4, cU("MSP_TIMEOUT_RETRY")}};

// Number 11 has no row. A miss in this table gives a placeholder and not the decimal number, see
// MsIGetMsiflag.
constexpr Name kMsiflags[] = {
    {1, cU("MS_SEND_NAME")},
    {2, cU("MS_SEND_TYPE")},
    {3, cU("MS_LOGIN")},
    {4, cU("MS_LOGOUT")},
    {5, cU("MS_ADM_OPCODES")},
    {6, cU("MS_MOD_MSGTYPES")},
    {7, cU("MS_SEND_TYPE_ONCE")},
    {8, cU("MS_LOGIN_2")},
    {9, cU("MS_MOD_STATE")},
    {10, cU("MS_J2EE_LOGIN")},
    {12, cU("MS_J2EE_SEND_TO_CLUSTERID")},
    {13, cU("MS_J2EE_SEND_BROADCAST")},
    {14, cU("MS_SEND_TYPE_ACK")},
    {15, cU("MS_J2EE_LOGIN_2")},
    {16, cU("MS_SEND_SERVICE")},
    {17, cU("MS_J2EE_LOGIN_3")},
    {18, cU("MS_J2EE_LOGIN_4")}};
// clang-format on

constexpr int kNameBuf = 32;

// Searches from the first row on and returns a pointer into the constant table, so the result
// stays valid and is not freed. N is deduced from the array, which means a new row needs no count
// changed elsewhere. If a number stood in two rows, the first would win.
template <typename T, size_t N>
const T *Find(const T (&table)[N], int number) {
  for (const T &row : table)
    if (row.number == number) return &row;
  // A miss is a normal outcome; the callers turn null into a fallback text.
  return nullptr;
}

// Tells the copy that buf has kNameBuf characters, whatever its real size. Every buffer that
// reaches this point must therefore hold 32 characters, and a new table name at most 31 plus the
// terminator. Returning buf lets a lookup be used directly as an argument.
const ZOR_UC *Put(ZOR_UC *buf, const ZOR_UC *text) {
  strcpy_sUc(buf, kNameBuf, text);
  return buf;
}

// Fallback for a number without a row, so that the value stays visible in the output. A 32-bit int
// needs at most 11 characters and the terminator, well inside kNameBuf.
const ZOR_UC *Decimal(ZOR_UC *buf, int number) {
  snprintfUc(buf, kNameBuf, cU("%d"), number);
  return buf;
}

// With kOpcodes, number 5 gives "MS_SERVER_LST" and number 10, which has no row, gives "10". The
// result is buf in both cases, not the table's own string, so it lives only as long as the
// caller's buffer.
template <typename T, size_t N>
const ZOR_UC *NameOf(const T (&table)[N], int number, ZOR_UC *buf) {
  const T *row = Find(table, number);
  return row ? Put(buf, row->name) : Decimal(buf, number);
}

// Counterpart of NameOf for the short texts: state 1 gives "ACTIVE" where NameOf would give
// "MS_STATE_ACTIVE".
template <size_t N>
const ZOR_UC *TextOf(const NameText (&table)[N], int number, ZOR_UC *buf) {
  const NameText *row = Find(table, number);
  return row ? Put(buf, row->text) : Decimal(buf, number);
}

// Drops everything above the lowest eight bits, so that a one-byte value widened with its sign
// finds its row again: -2 becomes 254. After a miss the decimal text shows the cut value too, for
// example "10" for 266.
int LowByte(int n) { return n & 0xFF; }

// Separate from Find because of the different key name. It returns the whole row, since
// MsIErrorText needs the name and MsTxt the text.
const CodeText *FindCode(int rc) {
  for (const CodeText &row : kMsCodes)
    if (row.code == rc) return &row;
  return nullptr;
}

// The full logon names all begin with this prefix; the short name is the
// rest.
constexpr size_t kLogonPrefix = 9;  // "MS_LOGON_"

}  // namespace

// One function for two number ranges: 5 is looked up as an opcode result and gives
// "MSOP_ACCESS_DENIED", -20 as a return code and gives "MSEACCESSDENIED". buf must hold 32
// characters.
const ZOR_UC *MsIErrorText(int rc, ZOR_UC *buf) {
  if (rc >= 0) return NameOf(kOpResults, rc, buf);
  const CodeText *row = FindCode(rc);
  // Two cases end in the decimal text: a code without a row, such as -50, and a row whose name is
  // null, such as -24. The name has to be tested before Put, which would otherwise copy from null.
  return row && row->name ? Put(buf, row->name) : Decimal(buf, rc);
}

// Only the low byte counts: 0x105 is looked up as 5 and gives "MS_SERVER_LST".
const ZOR_UC *MsIOpcodeText(int opcode, ZOR_UC *buf) {
  return NameOf(kOpcodes, LowByte(opcode), buf);
}

// Uses the whole int without masking, so 256 gives "256" and not the name of protocol 0.
const ZOR_UC *MsLogonText(int protocol, ZOR_UC *buf) { return NameOf(kLogons, protocol, buf); }

// Gives the name without its common prefix, for example "HTTP" for 6. An unknown protocol gives
// its number, with nothing cut off.
const ZOR_UC *MsLogonText2(int protocol, ZOR_UC *buf) {
  const Name *row = Find(kLogons, protocol);
  // The offset may be added only when a row was found; the decimal text has no prefix to skip.
  return row ? Put(buf, row->name + kLogonPrefix) : Decimal(buf, protocol);
}

// The low byte is looked up, so 0x101 shows as "ACTIVE" just as 1 does.
const ZOR_UC *MsStateText(int state, ZOR_UC *buf) { return TextOf(kStates, LowByte(state), buf); }

// Gives "WAS" for both 0 and 32. Without the test before the search, 32 would miss kDomains and
// come out as "32".
const ZOR_UC *MsDomText(int domain, ZOR_UC *buf) {
  // 32 is how an older partner marks the classic domain.
  if (LowByte(domain) == 32) return Put(buf, cU("WAS"));
  return TextOf(kDomains, LowByte(domain), buf);
}

// Masking matters for the high service number: 254 held in a signed byte arrives as -2 and still
// gives "SVER".
const ZOR_UC *MsServiceText(int service, ZOR_UC *buf) {
  return TextOf(kServices, LowByte(service), buf);
}

// The number is not masked here: 257 gives "257", whereas 1 gives "TEXT".
const ZOR_UC *MsPropertyText(int property, ZOR_UC *buf) {
  return TextOf(kProperties, property, buf);
}

// Masks to the low byte, so 0x104 gives "MS_RELOAD_URLMAP" like 4.
const ZOR_UC *MsIReloadText(int reload, ZOR_UC *buf) {
  return NameOf(kReloads, LowByte(reload), buf);
}

// Compares the full number, unlike the reload lookup: 0x104 gives "260" and not the name of dump
// 4.
const ZOR_UC *MsIDumpText(int dump, ZOR_UC *buf) { return NameOf(kDumps, dump, buf); }

const ZOR_UC *MsIFlagText(int flag, ZOR_UC *buf) { return NameOf(kFlags, LowByte(flag), buf); }

const ZOR_UC *MsIParamText(int param, ZOR_UC *buf) { return NameOf(kParams, LowByte(param), buf); }

// Differs from the other lookups on a miss: the caller gets a dash padded with blanks and cannot
// see which number was passed. This happens for 0 and 11, for example.
const ZOR_UC *MsIGetMsiflag(int msiflag, ZOR_UC *buf) {
  const Name *row = Find(kMsiflags, LowByte(msiflag));
  return Put(buf, row ? row->name : cU("-        "));
}

// This and the next three functions only forward, so masking, fallback texts and the 32-character
// buffer are those of the MsI functions they call. A change there changes both spellings.
const ZOR_UC *MsFlagText(int flag, ZOR_UC *buf) { return MsIFlagText(flag, buf); }
const ZOR_UC *MsParamText(int param, ZOR_UC *buf) { return MsIParamText(param, buf); }
const ZOR_UC *MsOpcodeText(int opcode, ZOR_UC *buf) { return MsIOpcodeText(opcode, buf); }
const ZOR_UC *MsErrorText(int rc, ZOR_UC *buf) { return MsIErrorText(rc, buf); }

// Returns the constant text itself, so no buffer is needed and nothing is to be freed. Several
// texts are formats whose arguments the caller must supply in order and type: -11 takes an int and
// two strings, -18 two ints, -24 one string. The conversions are not filled in here.
const ZOR_UC *MsTxt(int rc) {
  const CodeText *row = FindCode(rc);
  // The table has negative codes only, so 0 and positive values get the fallback, which contains
  // no conversions.
  return row ? row->text : cU("internal error");
}

// Reverse of MsLogonText2 for protocols 0 to 36: "HTTP" gives 6. The text must be the short name;
// "MS_LOGON_HTTP" finds nothing, because the prefix is skipped in the table's names but not in the
// argument. "TRXNS" gives -1 as well, although MsLogonText2 produces it for 37.
int MsStringToLogon(const ZOR_UC *text) {
  if (text == nullptr) return -1;
  for (const Name &row : kLogons) {
    // The last protocol is not among those a name is looked up for.
    if (row.number > 36) continue;
    if (strcmpUc(row.name + kLogonPrefix, text) == 0) return row.number;
  }
  // -1 cannot be mistaken for a protocol, as 0 is a valid one.
  return -1;
}

// Lists the services whose bits are set, each name followed by a blank. count is in bytes, size in
// characters. The single byte 0x06 has bits 1 and 2 set and gives "TAVO J2EE " with the blank at
// the end.
ZOR_UC *MsServiceText2(const ZOR_RAW *bits, int count, ZOR_UC *buf, int size) {
  // Null is returned only when there is no room even for a terminator; in the other cases the
  // result is buf.
  if (buf == nullptr || size <= 0) return nullptr;
  // Makes the result an empty string before anything else can return, so missing bits or a field
  // without set bits leave a valid text.
  buf[0] = 0;
  if (bits == nullptr || count <= 0) return buf;
  size_t used = 0;
  for (int i = 0; i < count * 8; ++i) {
    // Bit numbers count from the lowest bit of the first byte: service 10 is bit 2 of byte 1.
    if (!(bits[i / 8] & (1u << (i % 8)))) continue;
    // The local area needs the full kNameBuf characters because the lookup passes that size to its
    // copy, however short the name is.
    ZOR_UC text[kNameBuf];
    MsServiceText(i, text);
    const size_t n = strlenUc(text);
    // The 2 stands for the blank and the terminator. With size 11, "TAVO J2EE " just fits (5 + 4 +
    // 2 = 11); with size 10 the result is "TAVO ". The loop ends at the first name that does not
    // fit, so names are not cut and later, shorter ones are not tried.
    if (used + n + 2 > static_cast<size_t>(size)) break;
    memcpyUc(buf + used, text, n);
    buf[used + n] = ' ';
    used += n + 1;
    // Terminates after each name, which keeps the text valid when the loop stops early. The next
    // name overwrites this terminator.
    buf[used] = 0;
  }
  return buf;
}
