// NI return codes: the name and text table, unknown codes, and NiErrSet.
#include <gtest/gtest.h>

#include "krn/ni/nisel.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::Fld;
using nitest::TraceCapture;

namespace {

// Shared by three rows of the table (-7, -8 and -11) and compared with NI_EINVAL_STR further down,
// so a change of wording has to be made here once.
constexpr const char *kInval =
    "internal error\n(this retcode should be handled by caller of NI-layer)";

// Name and text are independent: 0, -23 and -103 have a name but no text, while a code without a
// name is marked by the placeholder string in name and has no text either.
struct CodeCase {
  int rc;
  const char *name;
  const char *text;  // null: "*** ERROR ***"
};

// The rows cover two unbroken runs, 0 to -26 and -89 to -105, plus 1. The gaps inside a run (-9,
// -14) and the codes just past its ends (-25, -26, -89, -105, 1) are listed on purpose: a look-up
// that is off by one would return a neighbour's name there.
const CodeCase kCodeCases[] = {
    {0, "ZOR_O_K", nullptr},
    {-1, "NIEINTERN", "internal error"},
    {-2, "NIEHOST_UNKNOWN", "hostname '%s' unknown"},
    {-3, "NIESERV_UNKNOWN", "service '%s' unknown"},
    {-4, "NIESERV_USED", "service '%s' in use"},
    {-5, "NIETIMEOUT", "timeout occured"},
    {-6, "NIECONN_BROKEN", "connection to partner '%s' broken"},
    {-7, "NIETOO_SMALL", kInval},
    {-8, "NIEINVAL", kInval},
    {-9, "*** ERROR ***", nullptr},
    {-10, "NIECONN_REFUSED", "partner '%s' not reached"},
    {-11, "NIEPING", kInval},
    {-12, "NIECONN_PENDING", "timeout while pending for route completion"},
    {-13, "NIEVERSION", "invalid client version"},
    {-14, "*** ERROR ***", nullptr},
    {-15, "NIENOFREEPORT", "no free connect port found within range"},
    {-16, "NIEMYHOST_VERIFY", "verify own hostname '%s' failed"},
    {-17, "NIESNC_FAILURE", "SNC processing failed:\n%s"},
    {-18, "NIEOPCODE", "Opcode received"},
    {-19, "NIEQUE_FULL", "Queue overflow"},
    {-20, "NIETOO_BIG", "Network packet too big"},
    {-21, "NIEACCEPT", "Accepted handle pending"},
    {-22, "NIEPASSED", "Handle passed to other process"},
    {-23, "NIENO_ANSWER", nullptr},
    {-24, "NIECALL", "Unexpected function call"},
    {-25, "*** ERROR ***", nullptr},
    {-26, "*** ERROR ***", nullptr},
    {-89, "*** ERROR ***", nullptr},
    {-90, "NIEROUT_HOST_UNKNOWN", "hostname '%s' unknown"},
    {-91, "NIEROUT_SERV_UNKNOWN", "service '%s' unknown"},
    {-92, "NIEROUT_CONN_REFUSED", "partner '%s' not reached"},
    {-93, "NIEROUT_INTERN", "internal error"},
    {-94, "NIEROUT_PERM_DENIED", "%s: route permission denied (%s to %s, %s)"},
    {-95, "NIEROUT_CONN_BROKEN", "connection to %s, %s broken"},
    {-96, "NIEROUT_VERSION", "invalid client version"},
    {-97, "NIEROUT_CANCELED", "route canceled by administator"},
    {-98, "NIEROUT_SHUTDOWN", "router shutdown"},
    {-99, "NIEROUT_INFO_DENIED", "info access denied (%s to %s, %s)"},
    {-100, "NIEROUT_OVERFLOW", "maximum number of clients reached"},
    {-101, "NIEROUT_MODE_DENIED", "talkmode Native2 not allowed"},
    {-102, "NIEROUT_NOCLIENT", "invalid client requested"},
    {-103, "NIEROUT_EXTERN", nullptr},
    {-104, "NIEROUT_SNC_FAILURE", "SNC processing failed:\n%s"},
    {-105, "*** ERROR ***", nullptr},
    {1, "*** ERROR ***", nullptr},
};

TEST(NiErr, NamesAndTextsOfEveryCode) {
  // Level 1 is the lowest at which the look-ups report an unknown code; at level 0 the checks for
  // such lines below would fail.
  TraceCapture trc(1);
  for (const CodeCase &c : kCodeCases) {
    SCOPED_TRACE(c.rc);
    const bool nameless = std::string(c.name) == "*** ERROR ***";
    // The closing newline pins the end of the line, so the code must be the last thing on it.
    const std::string unknown = "NiIErrorName: unknown error " + std::to_string(c.rc) + "\n";
    // Cleared before each look-up, so that a line can only come from the call checked next.
    trc.Clear();
    // NiErrStr is the name look-up writing to the global trace file: its
    // line is the look-up's own.
    EXPECT_EQ(Narrow(NiErrStr(c.rc)), Narrow(c.name));
    // Compared with a flag rather than expected true, so both directions are tested: -9 must leave
    // the line, -1 must not.
    EXPECT_EQ(trc.Has(unknown), nameless) << trc.Text();
    EXPECT_FALSE(trc.Has("NiErrStr:")) << trc.Text();
    trc.Clear();
    EXPECT_EQ(Narrow(NiIErrorName(c.rc, nullptr)), Narrow(c.name));
    EXPECT_EQ(trc.Has(unknown), nameless);
    trc.Clear();
    // For -23 the name look-up succeeds, yet the text look-up returns the placeholder and traces
    // its own line.
    EXPECT_EQ(Narrow(NiIErrorText(c.rc, nullptr)), Narrow(c.text ? c.text : "*** ERROR ***"));
    EXPECT_EQ(trc.Has("NiIErrorText: unknown error " + std::to_string(c.rc)), c.text == nullptr);
  }
}

TEST(NiErr, UnknownCodeLineOnlyFromLevelOne) {
  // The level affects the trace alone: the placeholder is still returned.
  TraceCapture trc(0);
  EXPECT_EQ(Narrow(NiErrStr(-9)), "*** ERROR ***");
  EXPECT_EQ(trc.Text(), "");
}

// These strings are the raw formats, with %s still in place.
TEST(NiErr, TheSharedTextPointers) {
  EXPECT_EQ(Narrow(NI_COMPNAME_STR), "NI (network interface)");
  EXPECT_EQ(Narrow(NI_EINVAL_STR), Narrow(kInval));
  EXPECT_EQ(Narrow(NI_ECONN_REFUSED_STR), "partner '%s' not reached");
  EXPECT_EQ(Narrow(NI_EMYHOST_VERIFY_STR), "verify own hostname '%s' failed");
}

class NiErrSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrFree();
    // Set again for each test because RecordFromElsewhereStays leaves another location behind, and
    // NiErrSet uses the location to decide whether a record may be replaced.
    ErrSetMyLocation(cU("%s"), cU(""));
  }
};

// NiErrSet receives only a code and has nothing to fill the formats with, so each %s becomes a
// question mark: four of them for NIEROUT_PERM_DENIED.
TEST_F(NiErrSetTest, RecordsTheTextWithQuestionMarks) {
  struct {
    int rc;
    const char *text;
  } cases[] = {
      {NIEINVAL, kInval},
      {NIEHOST_UNKNOWN, "hostname '?' unknown"},
      {NIEROUT_PERM_DENIED, "?: route permission denied (? to ?, ?)"},
      {NIECONN_REFUSED, "partner '?' not reached"},
  };
  for (const auto &c : cases) {
    ErrFree();
    EXPECT_EQ(NiErrSet(c.rc), c.rc);
    EXPECT_EQ(Fld(ERR_FLD_ERROR), c.text);
    EXPECT_EQ(nitest::Rc(), c.rc);
    EXPECT_EQ(Fld(ERR_FLD_COMPONENT), "NI (network interface)");
    EXPECT_EQ(Fld(ERR_FLD_VERSION), "40");
    // Module and line stay empty because the caller passes no place; only the detail tells where
    // the record came from.
    EXPECT_EQ(Fld(ERR_FLD_MODULE), "");
    EXPECT_EQ(Fld(ERR_FLD_LINE), "");
    EXPECT_EQ(Detail(), "NiErrSet");
  }
}

// Error information names the module that recorded it: "nixxi" for the
// start-up, parameters, framing, connect, listen and accept, wake-ups and
// the accept list, "nixxsel" for select sets, "nixxacl" for access lists,
// "nibuf" for the buffered layer, "nixxlh" for the local host, "nixxri"
// for the reverse-invoke stubs; elsewhere the recording file's name. The
// error or warning line of the refusal names the same module as its place.
TEST_F(NiErrSetTest, ModuleOfTheRecordingLayer) {
  struct {
    const char *what;
    // Lambdas without captures convert to this plain pointer. Calls that fail in another way
    // translate their expected result to NIEINVAL and anything else to 0, so the loop can check
    // one value for all rows.
    int (*call)();
    const char *module;
  } cases[] = {
      {"NiSetParamEx", [] { return NiSetParamEx(nullptr); }, "nixxi"},
      {"NiWakeupOpen", [] { return NiWakeupOpen(nullptr); }, "nixxi"},
      {"NiCloseHandle", [] { return NiCloseHandle(-2); }, "nixxi"},
      {"NiAlInit", [] { return NiAlInit(5, 1, 1, 1); }, "nixxi"},
      {"NiSelSet", [] { return NiSelSet(nullptr, 0, NI_READ, nullptr); }, "nixxsel"},
      {"NiAclCreate", [] { return NiAclCreate(0, nullptr, nullptr); }, "nixxacl"},
      {"NiStrToAddr", [] { return NiStrToAddr(nullptr, cU("1.2.3.4")); }, "niaddrstr.cpp"},
      {"NiILocalCheck", [] { return NiILocalCheck(nullptr, nullptr) == 0 ? NIEINVAL : 0; },
       "nixxlh"},
      {"NiBufAlloc",
       [] {
         NIBUFFER *b = nullptr;
         // One above the limit, so the request is refused for its size.
         return NiBufAlloc(&b, NIBUF_MAXALLOC + 1, cU("t")) == NIETOO_BIG ? NIEINVAL : 0;
       },
       "nibuf"},
      {"NiIRiCliAccept", [] { return NiIRiCliAccept() == NIEINTERN ? NIEINVAL : 0; }, "nixxri"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrFree();
    nitest::TraceCapture trace(1);
    EXPECT_EQ(c.call(), NIEINVAL);
    EXPECT_EQ(Fld(ERR_FLD_COMPONENT), "NI (network interface)");
    EXPECT_EQ(Fld(ERR_FLD_VERSION), "40");
    EXPECT_EQ(Fld(ERR_FLD_MODULE), c.module);
    // Lines end " [<module, 12 wide> <line>]".
    std::string place = std::string(c.module).substr(0, 12);
    // "nixxi" gets 7 blanks. "niaddrstr.cpp" has 13 characters and was cut to "niaddrstr.cp";
    // uncut, the unsigned subtraction 12 - 13 would wrap round to a huge count.
    place = " [" + place + std::string(12 - place.size(), ' ') + " ";
    // The search stops before the line number, so moving code in the layer does not break the
    // test.
    EXPECT_NE(trace.Text().find(place), std::string::npos) << place << "\n" << trace.Text();
  }
}

TEST_F(NiErrSetTest, SameCodeKeepsTheRecordAnotherReplacesIt) {
  NiErrSet(NIETIMEOUT);
  // Copied before the second call, since a replaced record shows itself by a new counter.
  std::string counter = Fld(ERR_FLD_COUNTER), time = Fld(ERR_FLD_TIME);
  NiErrSet(NIETIMEOUT);
  EXPECT_EQ(Fld(ERR_FLD_COUNTER), counter);
  EXPECT_EQ(Fld(ERR_FLD_TIME), time);
  NiErrSet(NIECONN_BROKEN);
  EXPECT_EQ(nitest::Rc(), NIECONN_BROKEN);
  EXPECT_NE(Fld(ERR_FLD_COUNTER), counter);
}

TEST_F(NiErrSetTest, SameCodeOfAnotherComponentIsReplaced) {
  // The code equals the one set next, so only the differing component can cause the replacement.
  ErrSet(cU("CPIC (TCP/IP)"), 3, cU("x"), 1, cU("gateway gone"), NIETIMEOUT, cU("detail"));
  NiErrSet(NIETIMEOUT);
  EXPECT_EQ(Fld(ERR_FLD_COMPONENT), "NI (network interface)");
  EXPECT_EQ(Fld(ERR_FLD_ERROR), "timeout occured");
}

TEST_F(NiErrSetTest, RecordFromElsewhereStays) {
  // A record whose location is not this thread's came from a peer.
  ErrSetMyLocation(cU("peer"));
  // Code and component both differ from what NiErrSet would record, which by the tests above would
  // replace it; the foreign location alone keeps it.
  ErrSet(cU("GW"), 2, cU("gw"), 7, cU("peer said no"), -99, cU("remote detail"));
  ErrSetMyLocation(cU("here"));
  NiErrSet(NIEINVAL);
  EXPECT_EQ(Fld(ERR_FLD_ERROR), "peer said no");
  EXPECT_EQ(Fld(ERR_FLD_COMPONENT), "GW");
}

// Although code and component differ, the record is not rebuilt: the SNC layer's text, detail and
// line survive, and the table's text for NIESNC_FAILURE is not used.
TEST_F(NiErrSetTest, SncFailureOnlyRenamesComponentAndCode) {
  ErrSet(cU("SNC (Secure Network Communication)"), 5, cU("snc"), 9, cU("GSS failed"), -3,
         cU("snc detail"));
  NiErrSet(NIESNC_FAILURE);
  EXPECT_EQ(Fld(ERR_FLD_COMPONENT), "NI (network interface)");
  EXPECT_EQ(nitest::Rc(), NIESNC_FAILURE);
  EXPECT_EQ(Fld(ERR_FLD_ERROR), "GSS failed");
  EXPECT_EQ(Detail(), "snc detail");
  EXPECT_EQ(Fld(ERR_FLD_LINE), "9");
}

}  // namespace
