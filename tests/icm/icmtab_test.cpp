// The code tables: every row through its lookup and A7 twin, the unknown
// texts, and the string-to-code conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "icm/icmtab.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

// Checks the code tables through a list of lookups and then through literal values. For each list
// entry, the first test finds the table by name in icm_text_tables and sends every row's code
// through the wide function and its 7-bit twin. It then asks both for a code that has no row. The
// remaining tests use literals for selected codes, for thread indexes written into a caller's
// buffer, and for the way back from text to code. The tests share only constant data, so they can
// run in any order.
struct Lookup {
  const char *table;
  const ZOR_UC *(*text)(int);
  const char *(*text_a7)(int);
  int rows;
  // Must be a code that no row has. Codes need not run from 0 without gaps: the protocol table has
  // 18 rows, yet 17 is unknown there and 19 is WEBPROXY.
  int unknown_code;
  const char *unknown;
};

// The test loops over this list and not over icm_text_tables, so a new table is checked only once
// it has an entry here. The row count is exact and has to change with the table.
const Lookup kLookups[] = {
    {"icm_protocol_tab", IcmProtocolToString, IcmProtocolToStringA7, 18, 17,
     "***illegal protocol***"},
    {"icm_conn_type_tab", IcmConnTypeToString, IcmConnTypeToStringA7, 3, 3,
     "***illegal connection type***"},
    {"icm_thread_tab", IcmCoreThreadToString, IcmCoreThreadToStringA7, 7, -8, "UNKNOWN"},
    {"icm_timeout_reason_tab", IcmTimeoutReasonToString, IcmTimeoutReasonToStringA7, 4, 4,
     "*** Unknown Timeout Reason ***"},
    {"icm_mplx_op_tab", IcmMplxOpToString, IcmMplxOpToStringA7, 11, 7,
     "*** Unknown mplx operation ***"},
    {"icm_error_tab", IcmErrToString, IcmErrToStringA7, 36, -34, "*** Unknown error ***"},
    {"icm_proxy_connection_tab", IcmProxyConnectionStateToString, IcmProxyConnectionStateToStringA7,
     3, 0, ""},
    {"icm_proxy_failover_tab", IcmProxyFailoverStateToString, IcmProxyFailoverStateToStringA7, 3, 3,
     "Unknown"},
    {"icm_proxy_message_tab", IcmProxyMsgTypeToString, IcmProxyMsgTypeToStringA7, 6, 0,
     "*** unknown msg_type ***"},
    {"icm_proxy_action_tab", IcmProxyActionToString, IcmProxyActionToStringA7, 25, 26,
     "*** unknown proxy action ***"},
    {"icm_roll_reason_tab", IcmRollReasonToString, IcmRollReasonToStringA7, 10, 7,
     "*** Illegal Roll Reason ***"},
    {"icm_context_type_tab", IcmContextTypeToString, IcmContextTypeToStringA7, 5, 5, "Undefined"},
    {"icm_wp_status_tab", IcmWPStatusToString, IcmWPStatusToStringA7, 4, -1,
     "*** Illegal WP status **"},
    {"icm_role_tab", IcmRoleToString, IcmRoleToStringA7, 2, 0, "Unknown"},
    {"icm_app_tab", IcmAppToString, IcmAppToStringA7, 5, 6, "Unknown"},
    {"icm_thread_status_short_tab", IcmThrStatusToShortString, IcmThrStatusToShortStringA7, 4, 4,
     "illegal"},
    {"icm_thread_status_tab", IcmThrStatusToString, IcmThrStatusToStringA7, 4, -1,
     "*** Illegal Thread status **"},
    {"icm_status_short_tab", IcmStatusToShortString, IcmStatusToShortStringA7, 6, 6, "unknown"},
    {"icm_status_tab", IcmStatusToString, IcmStatusToStringA7, 6, 6, "*** Illegal ICM status **"},
    {"icm_request_type_tab", IcmReqToString, IcmReqToStringA7, 21, 7,
     "*** Illegal Request Type ***"},
};

// The table list ends at an entry whose name is null. A name that is not found gives nullptr,
// which the caller must check.
const ICM_TEXT_TABLE *TableNamed(const char *name) {
  for (const ICM_TEXT_TABLE *t = icm_text_tables; t->name != nullptr; t++)
    if (std::strcmp(t->name, name) == 0) return t;
  return nullptr;
}

TEST(IcmTables, EveryRowAndTheUnknownTextOfEveryLookup) {
  for (const Lookup &l : kLookups) {
    SCOPED_TRACE(l.table);
    const ICM_TEXT_TABLE *t = TableNamed(l.table);
    // ASSERT rather than EXPECT, because t is dereferenced next. A failure ends the whole test, so
    // later tables are not tried.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, l.rows);
    for (int i = 0; i < t->count; i++) {
      const ICM_TEXT_ROW &row = t->rows[i];
      EXPECT_EQ(Narrow(row.text), row.text_a7);
      // Both sides are pointers, so this compares addresses: the lookup has to return the row's
      // own string, not an equal copy.
      EXPECT_EQ(l.text(row.code), row.text) << row.code;
      EXPECT_EQ(l.text_a7(row.code), row.text_a7) << row.code;
      // Compares each row with the earlier ones only, which covers every pair once.
      for (int j = 0; j < i; j++) EXPECT_NE(t->rows[j].code, row.code) << "codes are unique";
    }
    EXPECT_EQ(Narrow(l.text(l.unknown_code)), l.unknown);
    EXPECT_STREQ(l.text_a7(l.unknown_code), l.unknown);
  }
}

// The loop over the tables takes its expected texts from the rows themselves, so a wrong text or
// code in a row would pass there. These literals pin selected codes independently.
TEST(IcmTables, NamedCases) {
  struct Case {
    const ZOR_UC *got;
    const char *want;
  } cases[] = {
      {IcmProtocolToString(19), "WEBPROXY"},
      {IcmProtocolToString(0), "***illegal protocol***"},
      {IcmErrToString(-38), "SSL required but not available"},
      {IcmErrToString(ICM_ENOTFOUND), "Resource not found"},
      {IcmWPStatusToString(256), "INIT"},   // low 8 bits only
      {IcmWPStatusToString(355), "ERROR"},  // 99 + 256
      {IcmContextTypeToString(3), "Proxy"},
      {IcmReqToString(75), "ASYNC_SSL_OPERATION"},
  };
  for (const Case &c : cases) EXPECT_EQ(Narrow(c.got), c.want);
}

TEST(IcmTables, ThreadIndexIntoBuffer) {
  ZOR_UC buf[24];
  // The unknown code of icm_thread_tab comes out as its number here, not as "UNKNOWN".
  EXPECT_EQ(Narrow(IcmThrIdxToString(-8, buf, 24)), "-8");
  EXPECT_EQ(Narrow(IcmThrIdxToString(-2, buf, 24)), "WATCHDOG");
  EXPECT_EQ(Narrow(IcmThrIdxToString(-7, buf, 8)),
            "");  // MPI_WATCHDOG does not fit: empty, never cut
  char a7[24];
  EXPECT_STREQ(IcmThrIdxToStringA7(-3, a7, 24), "SIGNAL");
  EXPECT_STREQ(IcmThrIdxToStringA7(12345, a7, 24), "12345");
  // With size 0 only the returned pointer is checked, not the buffer's content.
  EXPECT_EQ(IcmThrIdxToStringA7(1, a7, 0), a7);
  // An unknown index that does not fit leaves the buffer empty too, never
  // a cut number (12345 was "123", another index).
  EXPECT_EQ(Narrow(IcmThrIdxToString(12345, buf, 4)), "");
  // The size includes the terminator: five digits need exactly 6.
  EXPECT_EQ(Narrow(IcmThrIdxToString(12345, buf, 6)), "12345");
  EXPECT_STREQ(IcmThrIdxToStringA7(12345, a7, 4), "");
  EXPECT_STREQ(IcmThrIdxToStringA7(-1234, a7, 6), "-1234");
}

// Matching is case-sensitive, and an unknown text gives ICM_PROT_NONE or connection type 0. The
// text "NONE" therefore yields the same protocol as an unknown one.
TEST(IcmTables, TextToCode) {
  struct Case {
    const ZOR_UC *text;
    int protocol;
    int conn_type;
  } cases[] = {
      {cU("HTTPS"), ICM_PROT_HTTPS, 0}, {cU("https"), ICM_PROT_NONE, 0},
      {cU("NONE"), ICM_PROT_NONE, 0},   {cU("WEBPROXY"), ICM_PROT_WEBPROXY, 0},
      {cU("SSL"), ICM_PROT_NONE, 2},    {cU("RAW"), ICM_PROT_NONE, 1},
      {cU("TLS"), ICM_PROT_NONE, 0},    {cU(""), ICM_PROT_NONE, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IcmStringToProtocol(c.text), c.protocol) << Narrow(c.text);
    EXPECT_EQ(IcmStringToConnType(c.text), c.conn_type) << Narrow(c.text);
  }
  EXPECT_EQ(IcmStringToProtocol(nullptr), ICM_PROT_NONE);
}

}  // namespace
