// SNC's initialisation against the system's Kerberos GSS-API library (no
// realm needed for the kinds that check no credentials) and the doubles:
// settings from environment and profile, library names, further libraries,
// failures that leave nothing behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "krn/dptrc/err.h"
#include "tests/krn/snc/snc_testutil.h"

// The program is linked with calloc wrapped (-Wl,--wrap=calloc): while a size
// is armed, the armed number of its requests on the arming thread pass and
// the next one is refused.
extern "C" void *__real_calloc(size_t count, size_t size);
namespace {
thread_local size_t t_failSize = 0;
thread_local int t_failAfter = 0;
}  // namespace
extern "C" void *__wrap_calloc(size_t count, size_t size) {
  if (t_failSize != 0 && count == 1 && size == t_failSize && t_failAfter-- == 0) {
    t_failSize = 0;
    return nullptr;
  }
  return __real_calloc(count, size);
}

namespace {

constexpr const char *kMit = "libgssapi_krb5.so.2";
const char *const kSncVars[] = {"SNC_LIB",   "SNC_LIB_64",        "SNC_LIB_2",       "SNC_LIB_64_2",
                                "SNC_LIB_3", "SNC_LIB_64_3",      "SNC_LIB_4",       "SNC_LIB_64_4",
                                "SNC_QOP",   "SNC_REF_WATERMARK", "SNC_CTX_LIFETIME"};

std::string Double(const char *name) {
  std::string path = SNC_DOUBLES;
  path.append("/lib").append(name).append(".so");
  return path;
}

// SNC down, no SNC variable set, the library names forgotten, the profile
// store rebuilt from the built-in table (plus the test's command line).
class SncInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : kSncVars) env_.emplace_back(new SncEnv(v, nullptr));
    Reset();
  }
  void TearDown() override {
    Reset();
    env_.clear();
  }
  static void Reset() { SncForget(); }
  static void Profile(const std::vector<std::string> &lines) { SncProfile(lines); }
  void Env(const char *name, const char *value) { env_.emplace_back(new SncEnv(name, value)); }
  static void ExpectDown() {
    EXPECT_EQ(snc_initialized.load(), 0);
    EXPECT_EQ(snc_sec_avail.load(), 0);
    // The mutex itself outlives the layer: calls may still wait for it.
    EXPECT_EQ(snc_threads_available.load(), 0);
    EXPECT_EQ(snc_ads_count, 0);
    for (int i = 0; i < SNC_MAX_ADAPTERS; ++i) {
      EXPECT_EQ(snc_ads[i], nullptr) << i;
      EXPECT_EQ(snc_dl_hdl[i], -1) << i;
    }
  }

  std::vector<std::unique_ptr<SncEnv>> env_;
};

struct InitRow {
  const char *what;
  unsigned prg;
  std::vector<std::pair<const char *, const char *>> env;
  std::vector<std::string> profile;
  int min, max, use;
  int watermark, lifetime;
};

TEST_F(SncInitTest, SettingsFromEnvironmentAndProfile) {
  const std::vector<InitRow> rows = {
      {"nothing configured, client kind", 9, {}, {}, 2, 3, 3, 600, -1},
      {"nothing configured, kind 0", 0, {}, {}, 3, 3, 3, 600, -1},
      {"kind 0, SNC_QOP 1", 0, {{"SNC_QOP", "1"}}, {}, 1, 3, 1, 600, -1},
      {"kind 0, SNC_QOP 2", 0, {{"SNC_QOP", "2"}}, {}, 2, 3, 2, 600, -1},
      {"kind 0, SNC_QOP 7 ignored", 0, {{"SNC_QOP", "7"}}, {}, 3, 3, 3, 600, -1},
      {"kind 0 reads no profile", 0, {}, {"snc/data_protection/max=1"}, 3, 3, 3, 600, -1},
      {"max 7 counts as 3", 9, {}, {"snc/data_protection/max=7"}, 2, 3, 3, 600, -1},
      {"max 0 counts as 1", 9, {}, {"snc/data_protection/max=0"}, 1, 1, 1, 600, -1},
      {"max -4 counts as 1", 9, {}, {"snc/data_protection/max=-4"}, 1, 1, 1, 600, -1},
      {"min 3 with max 2",
       9,
       {},
       {"snc/data_protection/min=3", "snc/data_protection/max=2"},
       2,
       2,
       2,
       600,
       -1},
      {"use below min is raised", 9, {}, {"snc/data_protection/use=1"}, 2, 3, 2, 600, -1},
      {"use 2", 9, {}, {"snc/data_protection/use=2"}, 2, 3, 2, 600, -1},
      {"use 2abc counts as 2", 9, {}, {"snc/data_protection/use=  2abc"}, 2, 3, 2, 600, -1},
      {"use abc counts as 0", 9, {}, {"snc/data_protection/use=abc"}, 2, 3, 2, 600, -1},
      {"watermark 30 keeps 600", 9, {{"SNC_REF_WATERMARK", "30"}}, {}, 2, 3, 3, 600, -1},
      {"watermark 100000 gives 21600",
       9,
       {{"SNC_REF_WATERMARK", "100000"}},
       {},
       2,
       3,
       3,
       21600,
       -1},
      {"watermark 21599 taken", 9, {{"SNC_REF_WATERMARK", "21599"}}, {}, 2, 3, 3, 21599, -1},
      {"lifetime 5 gives watermark + 10", 9, {{"SNC_CTX_LIFETIME", "5"}}, {}, 2, 3, 3, 600, 610},
      {"lifetime 0 mechanism default", 9, {{"SNC_CTX_LIFETIME", "0"}}, {}, 2, 3, 3, 600, 0},
      {"lifetime negative indefinite", 9, {{"SNC_CTX_LIFETIME", "-3"}}, {}, 2, 3, 3, 600, -1},
      {"lifetime 9999 taken",
       9,
       {{"SNC_CTX_LIFETIME", "9999"}, {"SNC_REF_WATERMARK", "700"}},
       {},
       2,
       3,
       3,
       700,
       9999},
  };
  for (const InitRow &r : rows) {
    SCOPED_TRACE(r.what);
    Reset();
    std::vector<std::unique_ptr<SncEnv>> scoped;
    for (auto &[n, v] : r.env) scoped.emplace_back(new SncEnv(n, v));
    if (!r.profile.empty()) Profile(r.profile);
    SncTraceCapture cap(1);
    unsigned char sec = 0;
    ASSERT_EQ(SncInit(r.prg, nullptr, &sec), SNCERR_OK) << cap.Text();
    EXPECT_EQ(sec, 1);
    EXPECT_EQ(sncqop_min, r.min);
    EXPECT_EQ(sncqop_max, r.max);
    EXPECT_EQ(sncqop_use, r.use);
    EXPECT_EQ(snc_refresh_watermark, r.watermark);
    EXPECT_EQ(snc_req_lifetime, r.lifetime);
    const std::string out = cap.Text();
    EXPECT_NE(
        out.find("Trying builtin default as\n    gssapi library name: \"libgssapi_krb5.so.2\".\n"),
        std::string::npos)
        << out;
    // The adapter's default record takes the process values.
    ASSERT_EQ(snc_ads_count, 1);
    SNC_HDL def = snc_ads[0]->default_hdl;
    ASSERT_TRUE(SncPValidHdl(def));
    EXPECT_EQ(def->qop_min, r.min);
    EXPECT_EQ(def->qop_use, r.use);
    EXPECT_EQ(def->mech_id, 2);
  }
}

TEST_F(SncInitTest, SecondCallReturnsTheFirstResultAndBadArgumentsChangeNothing) {
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  SNC_ADAPTER *ad = snc_ads[0];
  EXPECT_EQ(SncInit(10, nullptr, &sec), SNCERR_FUNC_ARGS);
  EXPECT_EQ(SncInit(9, nullptr, nullptr), SNCERR_FUNC_ARGS);
  EXPECT_EQ(snc_initialized.load(), 1);
  EXPECT_EQ(snc_ads[0], ad);
  sec = 0;
  SncTraceCapture cap(3);
  EXPECT_EQ(SncInit(0, "ignored.ini", &sec), SNCERR_OK);
  EXPECT_EQ(sec, 1);
  EXPECT_NE(cap.Text().find("SncInit(): already initialized, ignoring this call\n"),
            std::string::npos);
  EXPECT_EQ(sncqop_min, 2);  // still the first call's client settings
  EXPECT_EQ(SncSetParam(SNC_PARAM_LIBNAME, "other.so"), SNCERR_PARAM_DENIED);
}

// An ini file name is kept whole or refused: Windows reads its settings
// from the file of that name, and one cut to its room would be another
// file. A refusal starts nothing and leaves a running start-up alone.
TEST_F(SncInitTest, AnIniNamePastItsRoomIsRefusedNotCut) {
  const std::string at(256, 'i'), past(257, 'i');
  unsigned char sec = 7;
  EXPECT_EQ(SncInit(9, past.c_str(), &sec), SNCERR_FUNC_ARGS);
  EXPECT_EQ(SncInitU(9, Widen(past).c_str(), &sec), SNCERR_FUNC_ARGS);
  EXPECT_EQ(sec, 7);
  EXPECT_EQ(snc_initialized.load(), 0);
  ASSERT_EQ(SncInitU(9, Widen(at).c_str(), &sec), SNCERR_OK);
  EXPECT_EQ(snc_initialized.load(), 1);
  SNC_ADAPTER *ad = snc_ads[0];
  EXPECT_EQ(SncInit(9, past.c_str(), &sec), SNCERR_FUNC_ARGS);
  EXPECT_EQ(snc_ads[0], ad);
}

TEST_F(SncInitTest, EnableZeroOfKindThreeLeavesSncWithoutSecurity) {
  SncTraceCapture cap(1);
  unsigned char sec = 1;
  ASSERT_EQ(SncInit(3, nullptr, &sec), SNCERR_OK);
  EXPECT_EQ(sec, 0);
  EXPECT_EQ(snc_initialized.load(), 1);
  EXPECT_EQ(snc_ads_count, 0);
  EXPECT_NE(cap.Text().find("SncInit(): snc/enable=0, external security disabled\n"),
            std::string::npos)
      << cap.Text();
  const char *text = "x";
  int value = 5;
  EXPECT_EQ(SncGetParam(SNC_PARAM_MECH, &text, &value), SNCERR_NO_SEC);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(SncGetSessionParam(nullptr, SNC_PARAM_SESSION_MECH, &text, &value), SNCERR_NO_SEC);
}

TEST_F(SncInitTest, LibraryNameByPrecedence) {
  struct Row {
    const char *what;
    const char *lib64, *lib, *profile, *api;
    const char *want;
  };
  // A library name past 1023 characters is taken whole (it was cut there:
  // another library's name).
  const std::string longLib = "/" + std::string(1500, 'p') + ".so";
  const Row rows[] = {
      {"long profile value", nullptr, nullptr, longLib.c_str(), nullptr, longLib.c_str()},
      {"built-in", nullptr, nullptr, nullptr, nullptr, kMit},
      {"SNC_LIB", nullptr, "env.so", nullptr, nullptr, "env.so"},
      {"SNC_LIB_64 over SNC_LIB", "env64.so", "env.so", nullptr, nullptr, "env64.so"},
      {"profile over both", "env64.so", "env.so", "prof.so", nullptr, "prof.so"},
      {"SncSetParam over all", "env64.so", "env.so", "prof.so", "api.so", "api.so"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Reset();
    SncEnv e64("SNC_LIB_64", r.lib64), e("SNC_LIB", r.lib);
    if (r.profile) Profile({std::string("snc/gssapi_lib=") + r.profile});
    if (r.api) ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME_1, r.api), SNCERR_OK);
    const char *text = nullptr;
    ASSERT_EQ(SncGetParam(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, r.want);
  }
  // No second library configured: 0 and no text.
  const char *text = "x";
  EXPECT_EQ(SncGetParam(SNC_PARAM_LIBNAME_2, &text, nullptr), SNCERR_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(SncSetParam(4, "x.so"), SNCERR_UNKNOWN_PARAM);
  EXPECT_EQ(SncGetParam(3, &text, nullptr), SNCERR_UNKNOWN_PARAM);
  EXPECT_EQ(SncGetParam(SNC_PARAM_MECH, &text, nullptr), SNCERR_INIT_FIRST);
}

TEST_F(SncInitTest, FurtherLibrariesStopAtTheFirstWithoutName) {
  const std::string dbl = Double("gssd_ntlm"), dbl4 = Double("gssd_krb5");
  Env("SNC_LIB_2", dbl.c_str());
  Env("SNC_LIB_4", dbl4.c_str());  // #3 is unnamed: #4 is never tried
  SncTraceCapture cap(2);
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK) << cap.Text();
  EXPECT_EQ(snc_ads_count, 2);
  const char *text = nullptr;
  int id = 0;
  ASSERT_EQ(SncGetParam(SNC_PARAM_MECH_2, &text, &id), SNCERR_OK);
  EXPECT_STREQ(text, "zorntlm");
  EXPECT_EQ(id, 4);
  ASSERT_EQ(SncGetParam(SNC_PARAM_MECH_3, &text, &id), SNCERR_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(SncGetSessionParam(nullptr, SNC_PARAM_SESSION_MECH, &text, &id), SNCERR_OK);
  EXPECT_STREQ(text, "krb5");
  ASSERT_EQ(SncGetSessionParam(nullptr, SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
  EXPECT_STREQ(text, kMit);
  EXPECT_EQ(SncGetSessionParam(nullptr, SNC_PARAM_LIBNAME, nullptr, &id), SNCERR_FUNC_ARGS);
  EXPECT_EQ(SncGetSessionParam(nullptr, SNC_PARAM_VERSION_QUERY, &text, nullptr), SNCERR_FUNC_ARGS);
  EXPECT_EQ(SncGetSessionParam(nullptr, 11, &text, &id), SNCERR_UNKNOWN_PARAM);
  SNC_HDL_DESC fake{};
  EXPECT_EQ(SncGetSessionParam(&fake, SNC_PARAM_SESSION_MECH, &text, &id), SNCERR_BAD_SNC_HDL);
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  EXPECT_EQ(SncGetSessionParam(s, SNC_PARAM_SESSION_MECH, &text, &id), SNCERR_TRY_LATER);
  SncPSessionCleanup(s, true, true);
  SncPXFree(&s);
  const std::string out = cap.Text();
  EXPECT_NE(out.find("gssapi library name #2: \"" + dbl + "\""), std::string::npos) << out;
  EXPECT_EQ(out.find("gssapi library name #4"), std::string::npos) << out;
}

// A text SncGetParam handed out stays as it was when another thread sets
// the library's name again (which frees the name it read) or ends SNC
// (which frees the adapter whose short name it read).
TEST_F(SncInitTest, ParamTextsOutliveAnotherThreadsChanges) {
  ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME, "first-gss-lib.so"), SNCERR_OK);
  const char *lib = nullptr;
  ASSERT_EQ(SncGetParam(SNC_PARAM_LIBNAME, &lib, nullptr), SNCERR_OK);
  ASSERT_STREQ(lib, "first-gss-lib.so");
  std::thread([] {
    EXPECT_EQ(SncSetParam(SNC_PARAM_LIBNAME, "second-gss-lib.so"), SNCERR_OK);
  }).join();
  std::vector<std::string> filler;  // whatever freed storage goes to next
  for (int i = 0; i < 64; ++i) filler.emplace_back(16, 'Z');
  EXPECT_STREQ(lib, "first-gss-lib.so");

  const std::string dbl = Double("gssd_krb5");
  ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME, dbl.c_str()), SNCERR_OK);
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  const char *mech = nullptr;
  int id = 0;
  ASSERT_EQ(SncGetParam(SNC_PARAM_MECH, &mech, &id), SNCERR_OK);
  ASSERT_STREQ(mech, "krb5");
  std::thread([] { SncDone(); }).join();
  for (int i = 0; i < 256; ++i) filler.emplace_back(static_cast<size_t>(i % 40 + 1), 'Y');
  EXPECT_STREQ(mech, "krb5");
}

// Library #2 declines, library #3 becomes the second adapter: its lines and
// its identity parameter name library 3, not the adapter's slot.
TEST_F(SncInitTest, FurtherAdapterLinesNameTheLibraryNumber) {
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  const std::string decline = Double("gssd_decline"), ntlm = Double("gssd_ntlm");
  Env("SNC_LIB_2", decline.c_str());
  Env("SNC_LIB_3", ntlm.c_str());
  Profile({"snc/identity/ms = p:zorsrv/host1@ZOR.TEST", "snc/identity/ms_3 = p:other@ZOR.TEST"});
  SncTraceCapture cap(1);
  unsigned char sec = 1;
  EXPECT_NE(SncInit(4, nullptr, &sec), SNCERR_OK) << cap.Text();
  const std::string out = cap.Text();
  EXPECT_NE(out.find("SncInit():  #3: snc/identity/ms_3=p:other@ZOR.TEST\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("SncInit():  #2:"), std::string::npos) << out;
  EXPECT_EQ(out.find("identity/ms_2"), std::string::npos) << out;
}

TEST_F(SncInitTest, FailedLoadLeavesNothingAndTheNextCallTriesAgain) {
  const std::string missing = std::string(SNC_DOUBLES) + "/libnone.so";
  ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME, missing.c_str()), SNCERR_OK);
  unsigned char sec = 1;
  SncTraceCapture cap(1);
  EXPECT_EQ(SncInit(9, nullptr, &sec), SNCERR_INIT);
  EXPECT_EQ(sec, 0);
  ExpectDown();
  // A library that lacks a mandatory function: loaded, refused, unloaded.
  const std::string noacq = Double("gssd_noacquire");
  ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME, noacq.c_str()), SNCERR_OK);
  EXPECT_EQ(SncInit(9, nullptr, &sec), SNCERR_INIT);
  ExpectDown();
  EXPECT_EQ(dlopen(noacq.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
  // An adapter library that declines: initialised without security.
  const std::string decline = Double("gssd_decline");
  ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME, decline.c_str()), SNCERR_OK);
  EXPECT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  EXPECT_EQ(sec, 0);
  EXPECT_EQ(snc_initialized.load(), 1);
  SncDone();
  ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME, ""), SNCERR_OK);  // back to the built-in name
  EXPECT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
  EXPECT_EQ(sec, 1);
  SncDone();
  ExpectDown();
  const char *text = nullptr;
  ASSERT_EQ(SncGetParam(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
  EXPECT_STREQ(text, kMit);  // the names outlive SncDone
}

// The default record of library #2 cannot be made: the call answers -3 and
// leaves neither mutex, nor library, nor adapter behind, for a server kind
// (whose credential checks run over every adapter first) and for kind 0.
TEST_F(SncInitTest, NoMemoryForAFurtherDefaultRecordLeavesNothing) {
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  // A copy no other test loads: a layer that ended stays mapped, so the
  // double itself may be in the process already.
  const std::string ntlm =
      testing::TempDir() + "libgssd_ntlm_nomem" + std::to_string(getpid()) + ".so";
  std::filesystem::copy_file(Double("gssd_ntlm"), ntlm,
                             std::filesystem::copy_options::overwrite_existing);
  Env("SNC_LIB_2", ntlm.c_str());
  Profile({"snc/identity/ms = p:zorsrv/host1@ZOR.TEST", "snc/identity/ms_2 = p:other@ZOR.TEST"});
  for (unsigned prg : {4u, 0u}) {
    SncTraceCapture cap(1);
    unsigned char sec = 1;
    t_failSize = sizeof(SNC_HDL_DESC);
    t_failAfter = 1;  // adapter 0's record is made, adapter 1's is refused
    EXPECT_EQ(SncInit(prg, nullptr, &sec), SNCERR_NO_RESOURCE) << prg << cap.Text();
    EXPECT_EQ(t_failSize, 0u) << "the refusal was never met";
    t_failSize = 0;
    EXPECT_EQ(sec, 0) << prg;
    ExpectDown();
    EXPECT_EQ(dlopen(ntlm.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << prg;
    // Nothing was left half set: the next call starts afresh and succeeds.
    if (prg == 0) {
      EXPECT_EQ(SncInit(prg, nullptr, &sec), SNCERR_OK);
      EXPECT_EQ(snc_ads_count, 2);
      SncDone();
    }
  }
  std::filesystem::remove(ntlm);
}

TEST_F(SncInitTest, MissingIdentityParameterFailsServerKinds) {
  for (unsigned prg : {1u, 4u, 7u}) {
    SCOPED_TRACE(prg);
    Reset();
    SncTraceCapture cap(1);
    unsigned char sec = 1;
    EXPECT_EQ(SncInit(prg, nullptr, &sec), SNCERR_INIT);
    EXPECT_EQ(sec, 0);
    EXPECT_NE(cap.Text().find("Missing profile parameter \"snc/identity/"), std::string::npos)
        << cap.Text();
    ExpectDown();
  }
}

// A null caller default is the caller's fault: it is said every time, also
// when the profile or the built-in table gives the value.
TEST_F(SncInitTest, NullDefaultIsTracedWhateverValueWins) {
  Profile({"snc/data_protection/max=2"});
  const struct {
    const char *name, *value;
    bool is_default;
    int number;
  } rows[] = {
      {"data_protection/max", "2", false, 2},  // the profile's value
      {"enable", "0", false, 0},               // the table's value
      {"identity/gw", "", true, 0},            // none: the empty text
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    SncTraceCapture cap(1);
    bool is_default = !r.is_default;
    char value[64] = "x";
    EXPECT_EQ(SncIProfileParam("snc", r.name, nullptr, &is_default, value, sizeof value), r.number);
    EXPECT_EQ(is_default, r.is_default);
    EXPECT_STREQ(value, r.value);
    EXPECT_NE(cap.Text().find("*** ERROR => SncIProfileParam(): p_default = (NULL) !?"),
              std::string::npos)
        << cap.Text();
  }
  // A value longer than the caller's room is taken as none, never cut.
  Profile({"snc/identity/as=p:CN=" + std::string(100, 'n')});
  SncTraceCapture cap(1);
  bool is_default = false;
  char value[64] = "x";
  EXPECT_EQ(SncIProfileParam("snc", "identity/as", "", &is_default, value, sizeof value), 0);
  EXPECT_TRUE(is_default);
  EXPECT_STREQ(value, "");
  EXPECT_NE(cap.Text().find("snc/identity/as longer than 63 characters"), std::string::npos)
      << cap.Text();
}

TEST_F(SncInitTest, WrappersPassThrough) {
  const ZOR_UC *text = nullptr;
  ASSERT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, cU("api.so")), SNCERR_OK);
  ASSERT_EQ(SncGetParamU(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::basic_string<ZOR_UC>(text), std::basic_string<ZOR_UC>(cU("api.so")));
  int id = 7;
  EXPECT_EQ(SncGetParamU(SNC_PARAM_MECH, nullptr, &id), SNCERR_INIT_FIRST);
  ASSERT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, nullptr), SNCERR_OK);
  unsigned char sec = 0;
  ASSERT_EQ(SncInitU(9, nullptr, &sec), SNCERR_OK);
  EXPECT_EQ(SncGetSessionParamU(nullptr, SNC_PARAM_SESSION_MECH, nullptr, &id), SNCERR_OK);
  EXPECT_EQ(id, 2);
}

// A library name comes back whole through the system-character form, at
// every length a caller can set through it; a longer one, set through the
// 8-bit call, is refused, never handed out cut as another library's name.
TEST_F(SncInitTest, WrappersHandLibraryNamesOutWholeOrNotAtAll) {
  const std::string n300 = "/opt/" + std::string(292, 'l') + "/api.so";
  const std::string n1024 = "/opt/" + std::string(1012, 'l') + "/api.so";
  for (const std::string &name : {n300, n1024}) {
    SCOPED_TRACE(name.size());
    ASSERT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, Widen(name).c_str()), SNCERR_OK);
    const ZOR_UC *text = nullptr;
    ASSERT_EQ(SncGetParamU(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Narrow(text), name);
  }
  const std::string n1025 = n1024 + "x";
  ASSERT_EQ(SncSetParam(SNC_PARAM_LIBNAME, n1025.c_str()), SNCERR_OK);
  const ZOR_UC *text = cU("x");
  if constexpr (sizeof(ZOR_UC) > 1) {
    EXPECT_EQ(SncGetParamU(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_NAME_TOO_LONG);
    EXPECT_EQ(text, nullptr);
  } else {
    EXPECT_EQ(SncGetParamU(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
    EXPECT_EQ(Narrow(text), n1025);
  }
  ASSERT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, nullptr), SNCERR_OK);
}

// The system-character forms narrow each character to its low byte. A
// character above U+00FF has no such form in the 16-bit width: the text is
// refused, never passed on as another name (U+0141 would become "A"). In the
// 8-bit width the same literal is its UTF-8 bytes and passes.
constexpr bool kWide = sizeof(ZOR_UC) > 1;

TEST_F(SncInitTest, WrapperTextsWithoutAnEightBitFormAreRefused) {
  const ZOR_UC *text = nullptr;
  ASSERT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, cU("api.so")), SNCERR_OK);
  ErrClear();
  EXPECT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, cU("\u0141pi.so")),
            kWide ? SNCERR_UNICODE_CONVERSION : SNCERR_OK);
  if (kWide) {
    ASSERT_EQ(SncGetParamU(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
    EXPECT_EQ(Narrow(text), "api.so") << "the refused name changes nothing";
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-44");
    const UcString too_long(1100, static_cast<ZOR_UC>('a'));
    EXPECT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, too_long.c_str()), SNCERR_NAME_TOO_LONG)
        << "never cut";
    const void *key = nullptr;
    int len = 0;
    EXPECT_EQ(SncNameToAclKeyU(cU("p:\u0141ukasz@ZOR.TEST"), &key, &len),
              SNCERR_UNICODE_CONVERSION);
    EXPECT_EQ(SncSetMyNameU(nullptr, cU("p:\u0141ukasz@ZOR.TEST")), SNCERR_UNICODE_CONVERSION);
  }
  // Characters of 8 bits come back as they went in.
  ASSERT_EQ(SncSetParamU(SNC_PARAM_LIBNAME, cU("\u00fcber.so")), SNCERR_OK);
  ASSERT_EQ(SncGetParamU(SNC_PARAM_LIBNAME, &text, nullptr), SNCERR_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(UcString(text), UcString(cU("\u00fcber.so")));
  ErrClear();
}

}  // namespace
