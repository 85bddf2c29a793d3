// Names and texts of the message-server client's numbers, one table per
// function (the tables as the component defines them), and the small
// utilities with the hex dump against the Python reference formatter.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"

namespace {

// One error code with what three functions must give for it: name is expected from both
// MsIErrorText and MsErrorText, text from MsTxt. A new code therefore needs a single row here, and
// the loop in ErrorTextAndCodeTexts checks it everywhere.
struct CodeRow {
  int code;
  const char *name;  // the decimal value for a code without a name
  // Compared character for character, so placeholders such as %d and %s stay unfilled, and line
  // breaks and the blank that ends the text of -1 count as well.
  const char *text;
};
// A number and its name, for the tables CheckTable takes. A gap in the numbers is an expectation
// too: CheckTable wants the decimal value for a number that has no row, so leaving out a row
// changes what is tested.
struct NumName {
  int number;
  const char *name;
};

// clang-format off
const CodeRow kCodes[] = {
    {-1, "MSEINTERN", "internal error "},
    {-2, "MSENOMSG", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-3, "MSEINVAL", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-4, "MSENOTFOUND", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-5, "MSEWAKEUP", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-6, "MSEWRONGNAME", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-7, "MSEWRONGTYPE", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-8, "MSEPARTNERDIED", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-9, "MSEPARTNERUNKNOWN", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-10, "MSENOTUNIQUE", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-11, "MSEMSGDESTROYED", "The message is destroyed, received %d bytes.\nAre you really connected to the message server?\nPlease check your connection parameters.\n(%s / %s)"},
    {-12, "MSEWRONGVERSION", "invalid client version"},
    {-13, "MSEREPLYTOOLARGE", "internal error"},
    {-14, "MSESHUTDOWN", "message server shutdown"},
    {-15, "MSENOSLOTFREE", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-16, "MSESOCKTOOLARGE", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-17, "MSEADMIN", "internal error (this retcode should be handled by caller of MS-layer)"},
    {-18, "MSEREADINCOMPLETE", "timeout (%d msecs) while waiting for complete message (%d bytes read)"},
    {-19, "MSEWRITEINCOMPLETE", "timeout (%d msecs), incomplete write (%d of %d bytes)"},
    {-20, "MSEACCESSDENIED", "access denied (this retcode must be handled by caller of MS-layer)"},
    {-21, "MSETYPESNOTALLOWED", "internal error"},
    {-22, "MSEHEADERINCOMPLETE", "MSEHEADERINCOMPLETE: received buffer too small (%d bytes)"},
    {-23, "MSENOMEM", "MSENOMEM: can't allocate %d bytes"},
    {-24, "-24", "%s"},
    {-25, "MSESOFTSHUTDOWN", "message server soft shutdown"},
    {-26, "MSEDUPKEY", "internal error"},
    {-27, "MSESNDTYPEFAILED", "internal error"},
    {-28, "MSEMOREDATA", "internal error"},
    {-29, "MSEWRONGSERVER", "The message received isn't from a message server.\nAre you really connected to the message server?\nPlease check your connection parameters.\n(%s / %s)"},
    {-30, "MSEINVHDL", "internal error"},
    {-31, "MSEALREADYINIT", "internal error"},
    {-32, "MSENOTINIT", "internal error"},
    {-33, "MSETESTSOFTSHUTDOWN", "internal error"},
    {-34, "MSEINCOMPATIBLEKERNEL", "internal error"},
    {-35, "-35", "The connection to the specified message server\n(%s / %s) failed. Please check the trace file\nof the message server. If a network filter has\nbeen activated (see message server parameters\nms/acl_file_...) please check the configuration"},
    {-36, "-36", "Reading data from the message server (%s / %s) failed.\nPlease check the trace file of the message server."},
    {-37, "MSECLIENTVERSREQUIRED", "internal error"},
    {-100, "MSENILAYER", "error in NI-layer"},
    {-101, "MSENIQUEUE", "internal error"},
    {-102, "MSENISELREAD", "internal error"},
    {-103, "MSENISELWRITE", "internal error"},
    {-104, "MSERECONNECTION", "internal error"}};

// The non-negative results of MsIErrorText, which also names the negative codes of kCodes. There
// is no row for 8, so "8" is expected for it.
const NumName kOpResults[] = {
    {0, "MSOP_OK"},
    {1, "MSOP_UNKNOWN_OPCODE"},
    {2, "MSOP_NOMEM"},
    {3, "MSOP_SECURITY_KEY_NOTSET"},
    {4, "MSOP_UNKNOWN_CLIENT"},
    {5, "MSOP_ACCESS_DENIED"},
    {6, "MSOP_REQUEST_REQUIRED"},
    {7, "MSOP_NAME_REQUIRED"},
    {9, "MSOP_SEND_FAILED"},
    {10, "MSOP_UNKNOWN_DOMAIN"},
    {11, "MSOP_UNKNOWN_SERVER"},
    {12, "MSOP_NO_DOMAIN_SERVER"},
    {13, "MSOP_INVALID_URL"},
    {14, "MSOP_UNKNOWN_DUMP_REQ"},
    {15, "MSOP_FILENOTFOUND"},
    {16, "MSOP_UNKNOWN_RELOAD_REQ"},
    {17, "MSOP_FILENOTDEFINED"},
    {18, "MSOP_CONVERT_FAILED"},
    {19, "MSOP_NOTSET"},
    {20, "MSOP_COUNTER_EXCEEDED"},
    {21, "MSOP_COUNTER_NOTFOUND"},
    {22, "MSOP_COUNTER_DELETED"},
    {23, "MSOP_COUNTER_EXISTS"},
    {24, "MSOP_EINVAL"},
    {25, "MSOP_NO_J2EE_CLUSTERNODE"},
    {26, "MSOP_UNKNOWN_PROPERTY"},
    {27, "MSOP_UNKNOWN_VERSION"},
    {28, "MSOP_ICTERROR"},
    {29, "MSOP_KERNEL_INCOMPATIBLE"},
    {30, "MSOP_NIACLCREATE_FAILED"},
    {31, "MSOP_NIACLSYNTAX_ERROR"},
    {32, "MSOP_CLIENT_VER_REQUIRED"}};

// The numbers 0, 10, 72 and 73 have no row and must come out as decimals, as must everything from
// 77 up to the end of the sweep at 255.
const NumName kOpcodes[] = {
    {1, "MS_SERVER_CHG"},
    {2, "MS_SERVER_ADD"},
    {3, "MS_SERVER_SUB"},
    {4, "MS_SERVER_MOD"},
    {5, "MS_SERVER_LST"},
    {6, "MS_CHANGE_IP"},
    {7, "MS_SET_SECURITY_KEY"},
    {8, "MS_GET_SECURITY_KEY"},
    {9, "MS_GET_SECURITY_KEY2"},
    {11, "MS_INCRE_TRACE"},
    {12, "MS_DECRE_TRACE"},
    {13, "MS_RESET_TRACE"},
    {14, "MS_ACT_STATISTIC"},
    {15, "MS_DEACT_STATISTIC"},
    {16, "MS_RESET_STATISTIC"},
    {17, "MS_GET_STATISTIC"},
    {18, "MS_DUMP_NIBUFFER"},
    {19, "MS_RESET_NIBUFFER"},
    {20, "MS_OPEN_REQ_LST"},
    {21, "MS_SERVER_INFO"},
    {22, "MS_SERVER_LIST"},
    {23, "MS_SERVER_ENTRY"},
    {24, "MS_DOMAIN_INFO"},
    {25, "MS_DOMAIN_LIST"},
    {26, "MS_DOMAIN_ENTRY"},
    {27, "MS_MAP_URL_TO_ADDR"},
    {28, "MS_GET_CODEPAGE"},
    {29, "MS_SOFT_SHUTDOWN"},
    {30, "MS_DUMP_INFO"},
    {31, "MS_FILE_RELOAD"},
    {32, "MS_RESET_DOMAIN_CONN"},
    {33, "MS_NOOP"},
    {34, "MS_SET_TXT"},
    {35, "MS_GET_TXT"},
    {36, "MS_COUNTER_CREATE"},
    {37, "MS_COUNTER_DELETE"},
    {38, "MS_COUNTER_INCREMENT"},
    {39, "MS_COUNTER_DECREMENT"},
    {40, "MS_COUNTER_REGISTER"},
    {41, "MS_COUNTER_GET"},
    {42, "MS_COUNTER_LST"},
    {43, "MS_SET_LOGON"},
    {44, "MS_GET_LOGON"},
    {45, "MS_DEL_LOGON"},
    {46, "MS_SERVER_DISC"},
    {47, "MS_SERVER_SHUTDOWN"},
    {48, "MS_SERVER_SOFT_SHUTDOWN"},
    {49, "MS_J2EE_CLUSTERNODE_CHG"},
    {50, "MS_J2EE_CLUSTERNODE_ADD"},
    {51, "MS_J2EE_CLUSTERNODE_SUB"},
    {52, "MS_J2EE_CLUSTERNODE_MOD"},
    {53, "MS_J2EE_CLUSTERNODE_LST"},
    {54, "MS_J2EE_SERVICE_REG"},
    {55, "MS_J2EE_SERVICE_UNREG"},
    {56, "MS_J2EE_SERVICE_LST"},
    {57, "MS_J2EE_SERVICE_ADD"},
    {58, "MS_J2EE_SERVICE_SUB"},
    {59, "MS_J2EE_SERVICE_MOD"},
    {60, "MS_J2EE_MOD_STATE"},
    {61, "MS_J2EE_SERVICE_GET"},
    {62, "MS_J2EE_SERVICE_REG2"},
    {63, "MS_NITRACE_SETGET"},
    {64, "MS_SERVER_LONG_LIST"},
    {65, "MS_J2EE_DEBUG_ENABLE"},
    {66, "MS_J2EE_DEBUG_DISABLE"},
    {67, "MS_SET_PROPERTY"},
    {68, "MS_GET_PROPERTY"},
    {69, "MS_DEL_PROPERTY"},
    {70, "MS_IP_PORT_TO_NAME"},
    {71, "MS_CHECK_ACL"},
    {74, "MS_SERVER_TEST_SOFT_SHUTDOWN"},
    {75, "MS_J2EE_RECONNECT_P1"},
    {76, "MS_J2EE_RECONNECT_P2"}};

// Numbered from 0 without a gap. Besides the name sweep, StringToLogon uses these rows for a round
// trip from number to short name and back.
const NumName kLogons[] = {
    {0, "MS_LOGON_DIAG_LB"},
    {1, "MS_LOGON_DIAG_LBS"},
    {2, "MS_LOGON_DIAG"},
    {3, "MS_LOGON_DIAGS"},
    {4, "MS_LOGON_RFC"},
    {5, "MS_LOGON_RFCS"},
    {6, "MS_LOGON_HTTP"},
    {7, "MS_LOGON_HTTPS"},
    {8, "MS_LOGON_FTP"},
    {9, "MS_LOGON_SMTP"},
    {10, "MS_LOGON_NNTP"},
    {11, "MS_LOGON_DIAG_E"},
    {12, "MS_LOGON_DIAGS_E"},
    {13, "MS_LOGON_RFC_E"},
    {14, "MS_LOGON_RFCS_E"},
    {15, "MS_LOGON_HTTP_E"},
    {16, "MS_LOGON_HTTPS_E"},
    {17, "MS_LOGON_FTP_E"},
    {18, "MS_LOGON_SMTP_E"},
    {19, "MS_LOGON_NNTP_E"},
    {20, "MS_LOGON_J2EE"},
    {21, "MS_LOGON_J2EES"},
    {22, "MS_LOGON_J2EE_E"},
    {23, "MS_LOGON_J2EES_E"},
    {24, "MS_LOGON_P4"},
    {25, "MS_LOGON_P4S"},
    {26, "MS_LOGON_IIOP"},
    {27, "MS_LOGON_IIOPS"},
    {28, "MS_LOGON_SDM"},
    {29, "MS_LOGON_TELNET"},
    {30, "MS_LOGON_DEBUG"},
    {31, "MS_LOGON_DPROXY"},
    {32, "MS_LOGON_P4HTTP"},
    {33, "MS_LOGON_HTTPRI"},
    {34, "MS_LOGON_HTTPSRI"},
    {35, "MS_LOGON_J2EERI"},
    {36, "MS_LOGON_J2EESRI"},
    {37, "MS_LOGON_TRXNS"}};

const NumName kReloads[] = {
    {1, "MS_RELOAD_CLIENT_TAB"},
    {2, "MS_RELOAD_SERVER_TAB"},
    {3, "MS_RELOAD_DOMAIN_TAB"},
    {4, "MS_RELOAD_URLMAP"},
    {5, "MS_RELOAD_URLPREFIX"},
    {6, "MS_RELOAD_ACL_INFO"},
    {7, "MS_RELOAD_PERMISSION_TABLE"},
    {8, "MS_RELOAD_STOC"},
    {9, "MS_RELOAD_ACL_FILE_EXT"},
    {10, "MS_RELOAD_ACL_FILE_INT"},
    {11, "MS_RELOAD_ACL_FILE_ADMIN"},
    {12, "MS_RELOAD_ACL_FILE_EXTBND"},
    {13, "MS_RELOAD_ACL_FILE_HTTP"},
    {14, "MS_RELOAD_ACL_FILE_HTTPS"}};

const NumName kDumps[] = {
    {1, "MS_DUMP_MSADM"},
    {2, "MS_DUMP_CON"},
    {3, "MS_DUMP_PARAMS"},
    {4, "MS_DUMP_ALL_CLIENTS"},
    {5, "MS_DUMP_ALL_SERVER"},
    {6, "MS_DUMP_ALL_DOMAIN"},
    {7, "MS_DUMP_DOMAIN_CONN"},
    {8, "MS_DUMP_RELEASE"},
    {9, "MS_DUMP_SIZEOF"},
    {10, "MS_DUMP_FIADM"},
    {11, "MS_DUMP_FICON"},
    {12, "MS_DUMP_COUNTER"},
    {13, "MS_DUMP_STATISTIC"},
    {14, "MS_DUMP_NIBUF"},
    {15, "MS_DUMP_URLMAP"},
    {16, "MS_DUMP_URLPREFIX"},
    {17, "MS_DUMP_URLHANDLER"},
    {18, "MS_DUMP_NOSERVER"},
    {19, "MS_DUMP_ACLINFO"},
    {20, "MS_DUMP_PERMISSION_TABLE"},
    {21, "MS_DUMP_J2EE_CLUSTER_STAT"},
    {22, "MS_DUMP_ACL_FILE_EXT"},
    {23, "MS_DUMP_ACL_FILE_INT"},
    {24, "MS_DUMP_ACL_FILE_ADMIN"},
    {25, "MS_DUMP_ACL_FILE_EXTBND"},
    {26, "MS_DUMP_ACL_FILE_HTTP"},
    {27, "MS_DUMP_ACL_FILE_HTTPS"}};

// Shared by MsIFlagText and MsFlagText, so a changed row changes what is expected of both.
const NumName kFlags[] = {
    {1, "MS_ONE_WAY"},
    {2, "MS_REQUEST"},
    {3, "MS_REPLY"},
    {4, "MS_ADMIN"}};

const NumName kParams[] = {
    {1, "MSP_TIMEOUT_SHORT"},
    {2, "MSP_TIMEOUT_LONG"},
    {3, "MSP_BUFFER_LN"},
    {4, "MSP_TIMEOUT_RETRY"}};

// Here 0 has a name of its own, so UNKNOWN is expected for 0 alone; a number past 6 gives its
// decimal value, not UNKNOWN.
const NumName kStates[] = {
    {0, "UNKNOWN"},
    {1, "ACTIVE"},
    {2, "INACTIVE"},
    {3, "SHUTDOWN"},
    {4, "STOP"},
    {5, "STARTING"},
    {6, "INIT"}};

const NumName kDomains[] = {
    {0, "WAS"},
    {1, "J2EE"},
    {2, "JSTARTUP"}};

// The sweep in NameTables stops at 253, so the row for 254 is not reached there;
// ByteAndWholeNumber names 254 and 255 explicitly.
const NumName kServices[] = {
    {0, "NONE"},
    {1, "TAVO"},
    {2, "J2EE"},
    {254, "SVER"}};

const NumName kProperties[] = {
    {1, "TEXT"},
    {2, "VHOST"},
    {3, "IPADR"},
    {4, "PARAM"},
    {5, "SERVICE"},
    {6, "DELALT"}};
// clang-format on

typedef const ZOR_UC *(*NameFn)(int, ZOR_UC *);

// Every row gives its name; every number in [lo, hi] without a row gives
// its decimal value (or `unnamed`).
template <size_t N>
void CheckTable(const char *what, NameFn fn, const NumName (&rows)[N], int lo, int hi,
                const char *unnamed = nullptr) {
  // Both ends are included. Callers choose a range wider than the rows, so that the numbers just
  // outside the table are checked along with those inside it.
  for (int n = lo; n <= hi; ++n) {
    // Start from the answer for a number without a row and let a matching row replace it. For
    // kOpcodes, 5 ends as "MS_SERVER_LST" while 10 keeps "10".
    std::string expect = unnamed ? unnamed : std::to_string(n);
    for (const NumName &r : rows)
      if (r.number == n) expect = r.name;
    // Room for the longest name in the tables, MS_SERVER_TEST_SOFT_SHUTDOWN with 28 characters and
    // its terminator. The functions get no buffer size, so a longer name needs a larger array
    // here.
    ZOR_UC buf[40];
    const ZOR_UC *got = fn(n, buf);
    EXPECT_EQ(Narrow(got), expect) << what << " " << n;
    // The caller's buffer is checked as well as the returned pointer: a function that returned a
    // constant name without filling the buffer would pass the line above and fail here.
    EXPECT_EQ(Narrow(buf), expect) << what << " " << n;
  }
}

TEST(MsTexts, ErrorTextAndCodeTexts) {
  // MsIErrorText and MsErrorText must agree on every row. MsTxt takes no buffer and gives the
  // message template rather than the name.
  for (const CodeRow &r : kCodes) {
    ZOR_UC buf[40];
    EXPECT_EQ(Narrow(MsIErrorText(r.code, buf)), r.name);
    EXPECT_EQ(Narrow(MsErrorText(r.code, buf)), r.name);
    EXPECT_EQ(Narrow(MsTxt(r.code)), r.text) << r.code;
  }
  ZOR_UC buf[40];
  // Codes around the gaps of kCodes: -38 follows the last row before the jump to -100, -99 and
  // -105 lie on either side of the last block. The smallest int is written as a subtraction
  // because 2147483648 does not fit an int literal; its decimal text must come out right although
  // its negation would overflow.
  for (int rc : {-38, -99, -105, -1000, -2147483647 - 1})
    EXPECT_EQ(Narrow(MsIErrorText(rc, buf)), std::to_string(rc));
  // The fallback text has no blank at its end, unlike the text of -1, so the two are not
  // interchangeable.
  EXPECT_EQ(Narrow(MsTxt(-38)), "internal error");
  EXPECT_EQ(Narrow(MsTxt(-105)), "internal error");
  // The same function again, now from 0 upwards: the sign of the number decides which of the two
  // tables applies. 33 to 40 lie beyond the last row and give decimals.
  CheckTable("MsIErrorText", MsIErrorText, kOpResults, 0, 40);
}

// Sweeps of each name function over its table. An upper end of 255 covers every value of one byte;
// the ranges that begin below 0 check that negative numbers come out as decimals too.
TEST(MsTexts, NameTables) {
  CheckTable("MsIOpcodeText", MsIOpcodeText, kOpcodes, 0, 255);
  CheckTable("MsLogonText", MsLogonText, kLogons, -2, 40);
  CheckTable("MsIReloadText", MsIReloadText, kReloads, 0, 255);
  CheckTable("MsIDumpText", MsIDumpText, kDumps, -1, 40);
  CheckTable("MsIFlagText", MsIFlagText, kFlags, 0, 255);
  CheckTable("MsFlagText", MsFlagText, kFlags, 0, 10);
  CheckTable("MsIParamText", MsIParamText, kParams, 0, 255);
  CheckTable("MsParamText", MsParamText, kParams, 0, 10);
  CheckTable("MsStateText", MsStateText, kStates, 0, 255);
  CheckTable("MsServiceText", MsServiceText, kServices, 0, 253);
  // Goes past 255 on purpose: this function looks at the whole number, so 257 must give "257" and
  // not the name of 1.
  CheckTable("MsPropertyText", MsPropertyText, kProperties, -1, 300);
}

// Tells the functions that look at the low byte from those that look at the whole number.
// MsIOpcodeText gets 261, which is 0x105, and names opcode 5; MsLogonText gets 256 and must answer
// "256" rather than the name of 0. A function moved from one kind to the other fails here even if
// its sweep in NameTables still passes.
TEST(MsTexts, ByteAndWholeNumber) {
  struct Case {
    NameFn fn;
    // Handed to the function as it is, without being cut to a byte first; the cut is the behaviour
    // under test.
    int number;
    const char *text;
  } cases[] = {
      {MsIOpcodeText, 261, "MS_SERVER_LST"},
      {MsIOpcodeText, 73, "73"},
      {MsIOpcodeText, 0, "0"},
      {MsOpcodeText, 0x100 | 76, "MS_J2EE_RECONNECT_P2"},
      {MsLogonText, 37, "MS_LOGON_TRXNS"},
      {MsLogonText, 38, "38"},
      {MsLogonText, 256, "256"},
      {MsLogonText2, 24, "P4"},
      {MsLogonText2, 37, "TRXNS"},
      {MsLogonText2, 38, "38"},
      {MsDomText, 32, "WAS"},
      {MsDomText, 3, "3"},
      {MsDomText, 0x100 | 1, "J2EE"},
      {MsDomText, 2, "JSTARTUP"},
      {MsServiceText, 254, "SVER"},
      {MsServiceText, 256, "NONE"},
      {MsServiceText, 255, "255"},
      {MsStateText, 0x106, "INIT"},
      {MsPropertyText, 0x101, "257"},
      {MsIDumpText, 0x101, "257"},
      {MsIReloadText, 0x10E, "MS_RELOAD_ACL_FILE_HTTPS"},
      {MsIGetMsiflag, 11, "-        "},
      {MsIGetMsiflag, 0, "-        "},
      {MsIGetMsiflag, 19, "-        "},
      {MsIGetMsiflag, 0x112, "MS_J2EE_LOGIN_4"},
      {MsIGetMsiflag, 14, "MS_SEND_TYPE_ACK"},
      {MsIErrorText, 8, "8"},
      {MsIErrorText, 33, "33"},
      {MsIErrorText, -24, "-24"},
      {MsIErrorText, -35, "-35"},
      {MsIErrorText, -36, "-36"},
  };
  for (const Case &c : cases) {
    ZOR_UC buf[40];
    EXPECT_EQ(Narrow(c.fn(c.number, buf)), c.text) << c.number;
  }
  // A coarse check of MsIGetMsiflag over 1 to 18: 11 must not give a name beginning with MS_, and
  // the others must not give the dash with blanks that stands for a number without a name. Exact
  // names are compared only for the rows in the table above.
  for (int n = 1; n <= 18; ++n) {
    ZOR_UC buf[40];
    EXPECT_NE(Narrow(MsIGetMsiflag(n, buf)).substr(0, 3), n == 11 ? "MS_" : "-  ") << n;
  }
}

// The lookup takes the short name, without MS_LOGON_, and matches it exactly: lower case, the full
// name and a trailing blank each give -1.
TEST(MsTexts, StringToLogon) {
  struct Case {
    const char *text;
    int number;
  } cases[] = {{"DIAG", 2},   {"DIAG_LB", 0},        {"J2EESRI", 36}, {"HTTPS_E", 16}, {"diag", -1},
               {"TRXNS", -1}, {"MS_LOGON_DIAG", -1}, {"", -1},        {"DIAG ", -1}};
  for (const Case &c : cases) EXPECT_EQ(MsStringToLogon(Widen(c.text).c_str()), c.number) << c.text;
  EXPECT_EQ(MsStringToLogon(nullptr), -1);
  for (const NumName &r : kLogons) {
    ZOR_UC buf[40];
    // The round trip stops at 36 because 37 works in one direction only: MsLogonText2 gives
    // "TRXNS" for it, but MsStringToLogon answers -1 for that text.
    if (r.number <= 36) EXPECT_EQ(MsStringToLogon(MsLogonText2(r.number, buf)), r.number);
  }
}

// Turns a bit field into a list of service names, each followed by a blank. Bits count from the
// lowest of the first byte, so 0x07 sets 0, 1 and 2 and gives NONE, TAVO and J2EE.
TEST(MsTexts, ServiceText2) {
  const ZOR_RAW bits[4] = {0x07, 0, 0, 0};
  ZOR_UC buf[64];
  EXPECT_EQ(Narrow(MsServiceText2(bits, 4, buf, 64)), "NONE TAVO J2EE ");
  // A name that does not fit is dropped whole, never cut. "NONE TAVO " takes 10 characters and a
  // terminator, which fits in 12; adding "J2EE " would need 16.
  EXPECT_EQ(Narrow(MsServiceText2(bits, 4, buf, 12)), "NONE TAVO ");
  // The exact limit: 15 characters and the terminator fill 16. With 15 in the next call the last
  // name goes.
  EXPECT_EQ(Narrow(MsServiceText2(bits, 4, buf, 16)), "NONE TAVO J2EE ");
  EXPECT_EQ(Narrow(MsServiceText2(bits, 4, buf, 15)), "NONE TAVO ");
  // No bytes, or a negative count, gives an empty text, while a missing buffer or a size of 0
  // below gives a null pointer. Callers have to tell the two apart.
  EXPECT_EQ(Narrow(MsServiceText2(bits, 0, buf, 64)), "");
  EXPECT_EQ(Narrow(MsServiceText2(bits, -1, buf, 64)), "");
  EXPECT_EQ(MsServiceText2(bits, 4, nullptr, 64), nullptr);
  EXPECT_EQ(MsServiceText2(bits, 4, buf, 0), nullptr);
  ZOR_RAW high[32] = {0};
  // Bit 3 has no service name, so its number is printed. Bit 254 is bit 6 of byte 31, since 31 * 8
  // + 6 = 254.
  high[0] = 0x08;
  high[31] = 0x40;  // bit 254
  EXPECT_EQ(Narrow(MsServiceText2(high, 32, buf, 64)), "3 SVER ");
}

// Blanks and tabs at both ends go, and a run of them inside shrinks to its first character: "a\t
// b" keeps the tab, while " \t " between two letters leaves a blank.
TEST(MsUtil, TrimString) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {{"  a \t b  ", "a b"}, {"a\t  b", "a\tb"}, {"", ""},           {"   ", ""},
               {" x", "x"},           {"x ", "x"},        {"a  b c", "a b c"}};
  for (const Case &c : cases) {
    UcString s = Widen(c.in);
    // Works in place, so each case needs its own writable copy. The string object keeps its old
    // length; reading it through c_str() below stops at the new terminator.
    MsITrimString(s.data());
    EXPECT_EQ(Narrow(s.c_str()), c.out) << "[" << c.in << "]";
  }
  MsITrimString(nullptr);
}

// Finds the last occurrence and returns a pointer into the searched text. In "abcXYabcZ" the text
// "abc" begins at 0 and at 5, and the result must be s + 5.
TEST(MsUtil, StrRStr) {
  const ZOR_UC *s = cU("abcXYabcZ");
  EXPECT_EQ(MsIstrrstr(s, cU("abc")), s + 5);
  EXPECT_EQ(MsIstrrstr(s, cU("Z")), s + 8);
  EXPECT_EQ(MsIstrrstr(s, cU("abcXYabcZ")), s);
  EXPECT_EQ(MsIstrrstr(s, cU("")), s);
  EXPECT_EQ(MsIstrrstr(s, cU("q")), nullptr);
  // A search text longer than the searched one gives null, so the search must not start before the
  // beginning of the text.
  EXPECT_EQ(MsIstrrstr(cU("ab"), cU("abc")), nullptr);
  EXPECT_EQ(MsIstrrstr(nullptr, cU("a")), nullptr);
  EXPECT_EQ(MsIstrrstr(s, nullptr), nullptr);
}

// The dump's rows in a trace file, against the Python formatter.
TEST(MsUtil, DumpAgreesWithReference) {
  // One reference process answers for all the lengths below; each Dump call reads its reply up to
  // the first line that is not a row, which leaves the peer ready for the next question.
  mstest::Ref ref;
  std::vector<ZOR_RAW> data(40);
  // The values climb in steps of 13 from 30 and wrap past 255 at index 18 (264 becomes 8), so the
  // dump meets both printable and unprintable bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<ZOR_RAW>(i * 13 + 30);
  // No bytes at all, a few, and the lengths on either side of 16, then one well beyond it.
  for (int n : {0, 1, 4, 15, 16, 17, 40}) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // ct_level is a global that other tests share, so it is put back after the two calls.
    const int saved = ct_level;
    ct_level = 2;
    MsIPrintBinary(f, data.data(), n);
    ct_level = 1;
    // Writes to the same file as the call before, so anything it printed would appear as extra
    // rows in the comparison.
    MsIPrintBinary(f, data.data(), n);  // nothing below level 2
    ct_level = saved;
    std::string bytes;
    rewind(f);
    char b[4096];
    size_t got;
    while ((got = fread(b, 1, sizeof b, f)) > 0) bytes.append(b, got);
    fclose(f);
    std::string text = TraceText(bytes);
    std::vector<std::string> rows;
    // Splits the text into lines. A final line break adds no empty row, and a last line without
    // one still counts: "a\nb\n" and "a\nb" both give two rows.
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      rows.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    EXPECT_EQ(rows, ref.Dump(mstest::Hex(data.data(), static_cast<size_t>(n)))) << n << " bytes";
  }
}

// A key becomes 16 upper-case hex digits, two for each byte in order, with leading zeros kept: a
// last byte of 1 gives fifteen zeros and a 1.
TEST(MsKeyText, Vectors) {
  struct Case {
    ZOR_RAW key[8];
    const char *text;
  } cases[] = {{{0, 0, 0, 0, 0, 0, 0, 0}, "-"},
               {{0, 0, 0, 0, 0, 0, 0, 1}, "0000000000000001"},
               {{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xFF}, "0A0B0C0D0E0F10FF"}};
  for (const Case &c : cases) EXPECT_EQ(Narrow(MsKeyToStr(c.key)), c.text);
  EXPECT_EQ(MsVersion(), 4);
}

// The request is built into a caller's buffer, here an int used as four bytes. Traced runs the
// call at level 2 and returns what it wrote to the trace.
TEST(MsClientListBuf, RequestBytes) {
  int request = 0, len = 0;
  const std::string text =
      mstest::Traced(2, [&] { ASSERT_EQ(MsClientListBuf(&request, &len), 0); });
  EXPECT_NE(text.find("MsIClientList: buffer filled\n"), std::string::npos) << text;
  EXPECT_EQ(len, 4);
  // Compares the bytes in memory order, not the value of the int, which would differ with the
  // machine's byte order.
  EXPECT_EQ(mstest::Hex(&request, 4), "05006801");
  EXPECT_EQ(MsClientListBuf(nullptr, &len), MSEINVAL);
}

}  // namespace
