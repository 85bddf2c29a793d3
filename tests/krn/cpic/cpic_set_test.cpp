// Settings of the CPI-C layer: the environment and the setters before the
// set-up as one table, the process defaults and setters with their
// refusals, the own TP name, the gateway elements of the argument vector
// and an own host name the resolver does not know.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../ni/ni_hostsfile.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/ni/ni.h"
#include "tests/include/uctest.h"

namespace {

// The settings of the layer belong to the process, so a value one case sets would still be there
// in the next. Cases derive from this fixture to start from a fresh layer and to have settings and
// environment undone after them, also when an ASSERT ends them early.
class CpicSet : public ::testing::Test {
 protected:
  void SetUp() override { FreshCpicLayer(); }
  // As the process detach: the layer's end, then NI's, which the set-up
  // started (a later case would find its own host name cached there). A
  // case's argument vector lives on its stack: none is left behind.
  void TearDown() override {
    CpicProExit();
    NiExit();
    // The reset comes after both layers have ended. AResetSettingEqualsAFreshOne relies on the
    // same order, and since that case calls CpicProExit and CpicResetSettings itself, both run a
    // second time here.
    CpicResetSettings();
    StSetArgv(nullptr);
    for (const char *name : kCpicEnv) unsetenv(name);
    unsetenv("CONVERT");
  }
};

// What a row expects after the set-up; -1 leaves a value unchecked.
struct Expect {
  // With -1 as the default of each member, a row names just the values it is about. Designated
  // initializers have to follow the order of declaration, so a new member must be placed where the
  // rows can still list it in sequence.
  int ping_period = -1, ping_timeout = -1, ping = -1, ping_reply = -1;
  int select_period = -1, select_timeout = -1, trace_len = -1, buffering = -1;
  int use_uds = -1, ni_connlocal = -1, connect_timeout = -1, compatibility = -1;
  int with_lu_addr = -1, remote_trace = -1, max_conv = -1, buffer_state = -1;
};

// One row of the table: the variables to set, the setters to call on top of them and the values
// that must result. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores and must be unique.
struct EnvCase {
  const char *name;
  std::map<std::string, std::string> env;
  // May be null, in which case the step is skipped. It runs when the variables are already set, so
  // a row that fills both shows which of the two wins.
  std::function<void()> before;  // setters called before the set-up
  Expect expect;
};

// Since -1 means unchecked, a row cannot demand that a setting be -1. The text in what tells the
// failing setting apart, because the line reported is the same for all of them.
void Check(int expected, int actual, const char *what) {
  if (expected != -1) EXPECT_EQ(actual, expected) << what;
}

class CpicEnv : public CpicSet, public ::testing::WithParamInterface<EnvCase> {};

// Sets the row's variables, calls its setters, runs the set-up and compares the settings. Then it
// changes a variable and runs the set-up again to show that a second successful call leaves the
// ping period as it was.
TEST_P(CpicEnv, SetUpTakesTheEnvironmentOnce) {
  const EnvCase &c = GetParam();
  for (const auto &[name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
  if (c.before) c.before();
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  EXPECT_EQ(rc, CM_OK);
  const Expect &e = c.expect;
  Check(e.ping_period, cpic_ping_period, "ping period");
  Check(e.ping_timeout, cpic_ping_timeout, "ping time-out");
  Check(e.ping, cpic_ping, "ping");
  Check(e.ping_reply, cpic_ping_reply, "ping reply");
  Check(e.select_period, cpic_select_check_period, "select check period");
  Check(e.select_timeout, cpic_select_check_timeout, "select check time-out");
  Check(e.trace_len, cpic_trace_len, "trace length");
  Check(e.buffering, cpic_buffering, "buffering");
  Check(e.use_uds, cpic_use_uds, "local sockets");
  // NI keeps its own copy of the local socket switch. Asking NI shows that the set-up passed the
  // value on: the rows that turn local sockets off expect 0 in both places.
  Check(e.ni_connlocal, NiGetParam(NIP_CONNLOCAL), "NI local sockets");
  Check(e.connect_timeout, cpic_connect_timeout, "connect time-out");
  Check(e.compatibility, gw_compatibility, "compatibility");
  Check(e.with_lu_addr, cpic_with_lu_addr, "lu address");
  Check(e.remote_trace, cpic_accept_remote_trace, "remote trace");
  Check(e.max_conv, cpic_max_conv, "table size");
  // Buffering is also visible in a table entry, which gets its buffer state when it is taken. An
  // entry is therefore taken only for rows that check it, and only after the set-up.
  if (e.buffer_state != -1) {
    CONV_PROTO *entry = TakeConv(Id("BUFFERED"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->buffer_state, e.buffer_state);
  }
  // Read once: a change of the environment afterwards changes nothing.
  const int period = cpic_ping_period;
  // 4711 lies between the accepted 10 and the refused 86401, and no row expects it. If the
  // variable were read again, the period would change, so an unchanged value cannot come from a
  // range check.
  setenv("CPIC_PING_PERIOD", "4711", 1);
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  EXPECT_EQ(cpic_ping_period, period);
}

// The values are the opposite of what the row PingSetterHidesTheVariables puts in the environment:
// ping 1 against 0, reply 0 against 1, period 20 against 5, time-out 70 against 1. Each of the
// four checks would fail if its variable won.
void SetPing() {
  int rc = -1;
  ASSERT_EQ(ZOR_CMSETPING(1, 0, 20, 70, &rc), CM_OK);
}

// A default and a fallback can differ: without the variable the ping period is 10, but 5 or 86401
// gives 300. Numbers are read from the leading digits, so 0abc turns buffering off and 1x turns
// compatibility on, while text without digits, such as no or many, leaves the default. A number
// beyond int ends at 2147483647. Flags differ too: 3 turns the remote trace on, but 2 leaves the
// LU address off, which wants exactly 1.
INSTANTIATE_TEST_SUITE_P(
    Rules, CpicEnv,
    ::testing::Values(
        EnvCase{"Defaults",
                {},
                nullptr,
                Expect{.ping_period = 10,
                       .ping_timeout = 50,
                       .ping = 0,
                       .ping_reply = 0,
                       .select_period = 30,
                       .select_timeout = 2,
                       .trace_len = 32000,
                       .buffering = 1,
                       .use_uds = 1,
                       .ni_connlocal = 1,
                       .connect_timeout = 60000,
                       .compatibility = 0,
                       .with_lu_addr = 0,
                       .remote_trace = 0,
                       .max_conv = 200,
                       .buffer_state = CPIC_BUFFER_EMPTY}},
        EnvCase{"PingPeriodBelowRange",
                {{"CPIC_PING_PERIOD", "5"}},
                nullptr,
                Expect{.ping_period = 300}},
        EnvCase{"PingPeriodAboveRange",
                {{"CPIC_PING_PERIOD", "86401"}},
                nullptr,
                Expect{.ping_period = 300}},
        EnvCase{"PingPeriodAtTheLowEnd",
                {{"CPIC_PING_PERIOD", "10"}},
                nullptr,
                Expect{.ping_period = 10}},
        EnvCase{"PingVariables",
                {{"CPIC_PING", "257"}, {"CPIC_PING_REPLY", "1"}, {"CPIC_PING_TIMEOUT", "99"}},
                nullptr,
                Expect{.ping_timeout = 99, .ping = 1, .ping_reply = 1}},
        EnvCase{"PingSetterHidesTheVariables",
                {{"CPIC_PING", "0"},
                 {"CPIC_PING_REPLY", "1"},
                 {"CPIC_PING_PERIOD", "5"},
                 {"CPIC_PING_TIMEOUT", "1"}},
                SetPing,
                Expect{.ping_period = 20, .ping_timeout = 70, .ping = 1, .ping_reply = 0}},
        EnvCase{"SelectCheckPeriodBelowRange",
                {{"CPIC_SELECT_CHECK_PERIOD", "9"}},
                nullptr,
                Expect{.select_period = 30}},
        EnvCase{"SelectCheckPeriodAboveRange",
                {{"CPIC_SELECT_CHECK_PERIOD", "86401"}},
                nullptr,
                Expect{.select_period = 30}},
        EnvCase{"SelectCheckTimeoutZero",
                {{"CPIC_SELECT_CHECK_TIMEOUT", "0"}},
                nullptr,
                Expect{.select_timeout = 2}},
        EnvCase{"SelectCheckTimeoutInRange",
                {{"CPIC_SELECT_CHECK_TIMEOUT", "7"}},
                nullptr,
                Expect{.select_timeout = 7}},
        EnvCase{
            "TraceLengthNegative", {{"CPIC_TRACE_LEN", "-1"}}, nullptr, Expect{.trace_len = 32000}},
        EnvCase{"TraceLengthZero", {{"CPIC_TRACE_LEN", "0"}}, nullptr, Expect{.trace_len = 0}},
        EnvCase{"BufferingOffByLeadingZero",
                {{"CPIC_BUFFERING", "0abc"}},
                nullptr,
                Expect{.buffering = 0, .buffer_state = CPIC_BUFFER_DISABLED}},
        EnvCase{"BufferingNoKeepsItOn",
                {{"CPIC_BUFFERING", "no"}},
                nullptr,
                Expect{.buffering = 1, .buffer_state = CPIC_BUFFER_EMPTY}},
        EnvCase{"LocalSocketsSetterBeatsTheVariable",
                {{"CPIC_USE_UDS", "1"}},
                [] { ASSERT_EQ(ZOR_CMUSEUDS(0), CM_OK); },
                Expect{.use_uds = 0, .ni_connlocal = 0}},
        EnvCase{"LocalSocketsOffByVariable",
                {{"CPIC_USE_UDS", "0"}},
                nullptr,
                Expect{.use_uds = 0, .ni_connlocal = 0}},
        EnvCase{
            "CompatibilityAndLuAddress",
            {{"CPIC_COMPATIBILITY", "1x"},
             {"CPIC_WITH_LU_ADDR", "1"},
             {"CPIC_ACCEPT_REMOTE_TRACE", "3"},
             {"CPIC_CONNECT_TIMEOUT", "1500"}},
            nullptr,
            Expect{
                .connect_timeout = 1500, .compatibility = 1, .with_lu_addr = 1, .remote_trace = 1}},
        EnvCase{"LuAddressOnlyForOne",
                {{"CPIC_WITH_LU_ADDR", "2"}},
                nullptr,
                Expect{.with_lu_addr = 0}},
        EnvCase{"TableSize", {{"CPIC_MAX_CONV", "70"}}, nullptr, Expect{.max_conv = 70}},
        EnvCase{"TableSizeThatIsNoNumber",
                {{"CPIC_MAX_CONV", "many"}},
                nullptr,
                Expect{.max_conv = 200}},
        EnvCase{"TableSizeSetterBeforeTheVariable",
                {{"CPIC_MAX_CONV", "70"}},
                [] { ASSERT_EQ(STIAllocConvMem(90), CM_OK); },
                Expect{.max_conv = 90}},
        EnvCase{"NumbersBeyondInt",
                {{"CPIC_CONNECT_TIMEOUT", "99999999999999999999"}},
                nullptr,
                Expect{.connect_timeout = 2147483647}}),
    [](const auto &p) { return std::string(p.param.name); });

// 2000000000 still fits an int, so the number itself is read correctly and it is the table that
// cannot be had. The set-up must report this and stay repeatable.
TEST_F(CpicSet, TableTooLargeFailsTheSetUpUntilFixed) {
  setenv("CPIC_MAX_CONV", "2000000000", 1);
  int rc = -1;
  EXPECT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_RESOURCE_FAILURE_NO_RETRY);
  EXPECT_EQ(rc, CM_RESOURCE_FAILURE_NO_RETRY);
  EXPECT_EQ(LastZorRc(), C_NO_MEM);
  // The flag must stay false after a failure. Were it set, the next call would take the layer as
  // ready and return without a table.
  EXPECT_FALSE(cpic_initialized);
  // The next call tries again.
  setenv("CPIC_MAX_CONV", "20", 1);
  // The environment is read again here because the first set-up failed; after a successful one the
  // new value 20 would be ignored.
  EXPECT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  EXPECT_EQ(cpic_max_conv, 20);
}

struct SetterCase {
  const char *name;
  // The setters have different parameters, so each row wraps its call in a function without
  // arguments that returns the call's result.
  std::function<int()> call;
  int result;
  int zorRc;  // -1: none recorded
};

class CpicSetter : public CpicSet, public ::testing::WithParamInterface<SetterCase> {};

// The rows hold accepted values as well as refused ones, mostly as neighbours on both sides of a
// limit. No set-up runs first, so the setters must work on a layer that is not initialized.
TEST_P(CpicSetter, Refusals) {
  // Clears the error recorded before, so that the code compared below can only come from this
  // row's call.
  ErrClear();
  EXPECT_EQ(GetParam().call(), GetParam().result);
  if (GetParam().zorRc != -1) EXPECT_EQ(LastZorRc(), GetParam().zorRc);
}

// Checks the detailed code here and returns the general one for the row to compare. The start
// value -7 is none of the codes the rows expect (0 to 3), so a call that leaves funcRc untouched
// is noticed.
int FuncRcOf(const ZOR_UC *name, int length, int expectedFuncRc) {
  int funcRc = -7;
  const int rc = ZOR_CMSETLOCALADDR(name, length, &funcRc);
  EXPECT_EQ(funcRc, expectedFuncRc);
  return rc;
}

// 19 characters, the longest service name the rows show as accepted; the next constant has one
// more and is refused.
const UcString kService19 = Widen("sapgw00-0123456789a");
const UcString kService20 = Widen("sapgw00-0123456789ab");

INSTANTIATE_TEST_SUITE_P(
    Rules, CpicSetter,
    ::testing::Values(
        SetterCase{"Service19",
                   [] { return ZOR_STINIT(nullptr, nullptr, kService19.c_str(), ' '); }, CM_OK, -1},
        SetterCase{"Service20",
                   [] { return ZOR_STINIT(nullptr, nullptr, kService20.c_str(), ' '); },
                   CM_PARAMETER_ERROR, C_ILLEGAL_PARAMETER2},
        SetterCase{"Host2047",
                   [] {
                     const UcString host(2047, cU('h'));
                     return ZOR_STINIT(nullptr, host.c_str(), nullptr, ' ');
                   },
                   CM_OK, -1},
        SetterCase{"Host2048",
                   [] {
                     const UcString host(2048, cU('h'));
                     return ZOR_STINIT(nullptr, host.c_str(), nullptr, ' ');
                   },
                   CM_PARAMETER_ERROR, C_ILLEGAL_PARAMETER2},
        SetterCase{"ProtocolI", [] { return ZOR_STINIT(nullptr, nullptr, nullptr, 'I'); }, CM_OK,
                   -1},
        SetterCase{"ProtocolX", [] { return ZOR_STINIT(nullptr, nullptr, nullptr, 'X'); },
                   CM_PARAMETER_ERROR, WRONG_COMM_TYPE},
        SetterCase{"LocalAddrLength128", [] { return FuncRcOf(cU("127.0.0.1"), 128, 3); },
                   CM_PARAMETER_ERROR, -1},
        SetterCase{"LocalAddrLengthZero", [] { return FuncRcOf(cU("127.0.0.1"), 0, 2); },
                   CM_PARAMETER_ERROR, -1},
        SetterCase{"LocalAddrNull", [] { return FuncRcOf(nullptr, 9, 1); }, CM_PARAMETER_ERROR, -1},
        SetterCase{"LocalAddrNoFuncRc",
                   [] { return ZOR_CMSETLOCALADDR(cU("127.0.0.1"), 9, nullptr); },
                   CM_PARAMETER_ERROR, -1},
        SetterCase{"LocalAddrNumeric", [] { return FuncRcOf(cU("127.0.0.1xyz"), 9, 0); }, CM_OK,
                   -1},
        SetterCase{"UdsNegative", [] { return ZOR_CMUSEUDS(-1); }, CM_PARAMETER_ERROR, -1},
        SetterCase{"PingPeriod4", [] { return ZOR_CMSETPING(1, 1, 4, 0, nullptr); },
                   CM_PARAMETER_ERROR, -1},
        SetterCase{"PingPeriod5", [] { return ZOR_CMSETPING(1, 1, 5, 0, nullptr); }, CM_OK, -1},
        SetterCase{"PingPeriod86401", [] { return ZOR_CMSETPING(1, 1, 86401, 0, nullptr); },
                   CM_PARAMETER_ERROR, -1},
        SetterCase{"PingTimeoutNegative", [] { return ZOR_CMSETPING(1, 1, 60, -1, nullptr); },
                   CM_PARAMETER_ERROR, -1},
        SetterCase{"TpName64",
                   [] {
                     // The name is passed with a pointer to its length, so n has to match the
                     // string built above it.
                     const UcString name(64, cU('T'));
                     const int n = 64;
                     return STSLTP(name.c_str(), &n, nullptr);
                   },
                   CM_OK, -1},
        SetterCase{"TpName65",
                   [] {
                     const UcString name(65, cU('T'));
                     const int n = 65;
                     return STSLTP(name.c_str(), &n, nullptr);
                   },
                   CM_PARAMETER_ERROR, C_ILLEGAL_PARAMETER2},
        SetterCase{"TpNameNull", [] { return STSLTP(nullptr, nullptr, nullptr); },
                   CM_PARAMETER_ERROR, C_ILLEGAL_PARAMETER2}),
    [](const auto &p) { return std::string(p.param.name); });

// A refused call is not undone as a whole: what was checked and stored before the faulty argument
// stays. Service and protocol must be those of the first call, while the host is already the new
// one.
TEST_F(CpicSet, RefusedDefaultsKeepTheEarlierOnes) {
  ASSERT_EQ(ZOR_STINIT(nullptr, cU("gwhost"), cU("sapgw01"), 'I'), CM_OK);
  EXPECT_EQ(ZOR_STINIT(nullptr, cU("other"), kService20.c_str(), 'C'), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_STINIT(nullptr, cU("other"), nullptr, 'X'), CM_PARAMETER_ERROR);
  // The settings are shared between threads and are read under their mutex. It is taken after the
  // last setter call because a std::mutex cannot be locked twice by one thread, and it is released
  // before TearDown resets the settings.
  std::lock_guard<std::mutex> lock(settings_mtx);
  EXPECT_EQ(Narrow(gw_service), "sapgw01");
  EXPECT_EQ(service_initialized, 1);
  EXPECT_EQ(cpic_protocol, cU('I'));
  // The host of the second call was valid and taken before the protocol.
  EXPECT_EQ(Narrow(gw_hostname), "other");
}

// Whatever the environment, the set-up and the setters changed, a reset
// gives back the values of library load: a fresh record of each kind.
TEST_F(CpicSet, AResetSettingEqualsAFreshOne) {
  // Gives every listed variable a value, whether 7 is in its range or not. The case needs only
  // that the settings end up different from fresh ones, which is asserted before the reset.
  for (const char *name : kCpicEnv) setenv(name, "7", 1);
  ASSERT_EQ(ZOR_CMSETPING(1, 1, 20, 70, nullptr), CM_OK);
  int rc = -1, funcRc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  char prog[] = "/opt/bin/myprog";
  char *argv[] = {prog, nullptr};
  ASSERT_EQ(ZOR_STINIT(argv, cU("gwhost"), cU("sapgw01"), 'I'), CM_OK);
  ASSERT_EQ(ZOR_CMSETLOCALADDR(cU("127.0.0.2"), 9, &funcRc), CM_OK);
  const auto fresh = std::make_unique<CPIC_TEXT_SETTINGS>();
  // Without these two checks the comparisons at the end would also pass if nothing had been
  // changed and the reset did nothing.
  ASSERT_FALSE(cpic_settings == CPIC_SETTINGS{});
  ASSERT_FALSE(cpic_text_settings == *fresh);
  CpicProExit();
  CpicResetSettings();
  EXPECT_FALSE(cpic_initialized.load());
  EXPECT_TRUE(cpic_settings == CPIC_SETTINGS{});
  EXPECT_TRUE(cpic_text_settings == *fresh);
}

// The name comes from the first element of the argument vector without directory and extension:
// /opt/bin/myprog.exe gives myprog.
TEST_F(CpicSet, OwnNameIsTheThreadsCopy) {
  char prog[] = "/opt/bin/myprog.exe";
  char *argv[] = {prog, nullptr};
  ASSERT_EQ(ZOR_STINIT(argv, nullptr, nullptr, ' '), CM_OK);
  ZOR_UC name[CPIC_OWN_NAME_SIZE];
  // Length goes in as the size of the buffer and comes out as the length of the name without its
  // terminator, here 6. It must be set again before each call, or the next one would see a buffer
  // of 6.
  int length = CPIC_OWN_NAME_SIZE;
  int rc = -1;
  ASSERT_EQ(ZOR_CMGETOWNNAME(name, &length, &rc), CM_OK);
  EXPECT_EQ(Narrow(name), "myprog");
  EXPECT_EQ(length, 6);
  // Cut to the buffer.
  length = 4;
  // A buffer of 4 has room for 3 characters and the terminator, so myprog is cut to myp and the
  // call still succeeds.
  ASSERT_EQ(ZOR_CMGETOWNNAME(name, &length, &rc), CM_OK);
  EXPECT_EQ(Narrow(name), "myp");
  EXPECT_EQ(length, 3);
  // A later change of the process's name leaves this thread's copy.
  const int n = 5;
  // This thread asked for its name above and so already has its copy. The process's name becomes
  // OTHER, yet the next query must still answer myprog.
  ASSERT_EQ(STSLTP(cU("OTHER"), &n, &rc), CM_OK);
  length = CPIC_OWN_NAME_SIZE;
  ASSERT_EQ(ZOR_CMGETOWNNAME(name, &length, &rc), CM_OK);
  EXPECT_EQ(Narrow(name), "myprog");
  EXPECT_EQ(ZOR_CMGETOWNNAME(nullptr, &length, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMGETOWNNAME(name, nullptr, &rc), CM_PARAMETER_ERROR);
}

// Element 1 is the gateway host and element 2 the service. A vector that was not set at all and
// one that is too short are reported with different codes, so a caller can tell the two apart.
TEST_F(CpicSet, GatewayElementsOfTheArgumentVector) {
  const char *out = nullptr;
  int rc = -1;
  StSetArgv(nullptr);
  EXPECT_EQ(ZOR_CMGWHOST(&out, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_ZOR_CMACCP);
  char prog[] = "prog", host[] = "gwhost", serv[] = "sapgw00";
  // The terminating null pointer marks the end of the vector. Here it stands where the service
  // would be, which makes the service query below fail while the host is found.
  char *onlyHost[] = {prog, host, nullptr};
  StSetArgv(onlyHost);
  EXPECT_EQ(ZOR_CMGWHOST(&out, &rc), CM_OK);
  EXPECT_STREQ(out, "gwhost");
  EXPECT_EQ(ZOR_CMGWSERV(&out, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_SERV_ARG);
  char *both[] = {prog, host, serv, nullptr};
  StSetArgv(both);
  EXPECT_EQ(ZOR_CMGWSERV(&out, &rc), CM_OK);
  EXPECT_STREQ(out, "sapgw00");
  char *none[] = {prog, nullptr};
  StSetArgv(none);
  EXPECT_EQ(ZOR_CMGWHOST(&out, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_HOST_ARG);
  EXPECT_EQ(ZOR_CMGWHOST(nullptr, &rc), CM_PARAMETER_ERROR);
  StSetArgv(nullptr);
}

TEST_F(CpicSet, LocalAdapterReachesNiOnlyOnceSet) {
  // A query to NI: param selects the parameter and datatype the member of the value union to use,
  // here nodeaddr_val.
  NI_PARAM_DATA param = {};
  param.param = NIP_LOCAL_ADDR;
  param.datatype = NI_DT_NODEADDR;
  EXPECT_EQ(STISetLocalAddr(), CM_OK);  // still the unspecified address: nothing set
  int funcRc = -1;
  // This only stores the address in the CPI-C settings; the following STISetLocalAddr hands it to
  // NI.
  ASSERT_EQ(ZOR_CMSETLOCALADDR(cU("127.0.0.2"), 9, &funcRc), CM_OK);
  EXPECT_EQ(funcRc, 0);
  ASSERT_EQ(STISetLocalAddr(), CM_OK);
  ASSERT_EQ(NiGetParamEx(&param), 0);
  NI_NODEADDR expected;
  // The expected address is built by NI's own conversion, so both sides of the comparison have the
  // same form.
  ASSERT_EQ(NiStrToAddr(&expected, cU("127.0.0.2")), 0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&param.value.nodeaddr_val, &expected));
}

// The own host name is one the resolver does not know: the set-up goes on
// with a warning, no own address and the name in the location.
TEST(CpicSetHost, UnknownOwnHostIsNoFailure) {
  nitest::HostsSetup setup;
  // The hosts file knows only localhost, so looking up the host name set in the next line finds
  // nothing.
  setup.hosts = "127.0.0.1 localhost\n";
  setup.hostname = "nowhere-cpic";
  // The callback collects its findings in one string instead of checking them itself; they are
  // compared as a whole once WithHostsFile has returned.
  const nitest::HostsResult r = nitest::WithHostsFile(setup, [](const std::string &) {
    FreshCpicLayer();
    FILE *trace = tmpfile();
    int rc = -1;
    const int result = STInitGlobals(&rc, 1, trace, 2);
    std::string report = "rc=" + std::to_string(result);
    const NI_NODEADDR zero = {};
    report += NI_ADDR_EQUAL(&my_hostaddr, &zero) ? " addr=zero" : " addr=set";
    report += " host=" + Narrow(my_hostname) + " location=" + Narrow(cpic_location);
    std::istringstream lines(TraceFileText(trace));
    // Each matching warning adds one more word to the report, so the comparison at the end demands
    // exactly one warning that names the host.
    for (std::string line; std::getline(lines, line);)
      if (line.find("WARNING") != std::string::npos &&
          line.find("nowhere-cpic") != std::string::npos)
        report += " warned";
    return report;
  });
  // A system that refuses the namespaces skips the case. If they were granted but the callback did
  // not run, the next line makes that a failure.
  if (r.refused) GTEST_SKIP() << "no namespaces here";
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.report,
            "rc=0 addr=zero host=nowhere-cpic location=CPIC (TCP/IP) on local host nowhere-cpic "
            "warned");
}

}  // namespace
