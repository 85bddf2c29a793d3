// SNC parameters of a conversation from the argument vector and the
// environment, the reporting calls on conversations with and without SNC,
// and the name/ACL-key conversions against the throw-away Kerberos realm
// (python3-gssapi as the oracle of the exported name).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../snc/snc_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicsnc.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

constexpr const char *kSncEnv[] = {"SNC_MODE", "SNC_PARTNERNAME", "SNC_MYNAME",
                                   "SNC_QOP",  "SNC_ROLE",        "SNC_LIB"};

class CpicSncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    for (const char *name : kSncEnv) unsetenv(name);
    int rc = 0;
    ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  }
  void TearDown() override {
    StSetArgv(nullptr);
    for (const char *name : kSncEnv) unsetenv(name);
  }
};

TEST_F(CpicSncTest, ParametersComeFromTheArgumentVectorBeforeTheEnvironment) {
  struct Row {
    std::vector<std::string> argv;  // elements after the program name
    std::vector<std::string> env;   // NAME=value
    int fromArgv;
    int result;
    int mode, qop, role;
    const char *partner, *myname, *lib;
  };
  const Row rows[] = {
      {{},
       {"SNC_MODE=1", "SNC_ROLE=INITIATOR", "SNC_QOP=3", "SNC_PARTNERNAME=p:gw@R"},
       1,
       CM_OK,
       1,
       3,
       1,
       "p:gw@R",
       "",
       ""},
      {{}, {"SNC_MODE=1", "SNC_ROLE=2"}, 1, CM_OK, 1, 0, 2, "", "", ""},
      {{}, {"SNC_MODE=1", "SNC_ROLE=acceptor"}, 1, CM_OK, 1, 0, 0, "", "", ""},
      // The argument vector wins, and only it names the library.
      {{"SNC_MODE=1", "SNC_LIB=/l/gss.so", "SNC_PARTNERNAME=p:a"},
       {"SNC_MODE=0", "SNC_LIB=/env/gss.so", "SNC_PARTNERNAME=p:b", "SNC_MYNAME=p:me"},
       1,
       CM_OK,
       1,
       0,
       0,
       "p:a",
       "p:me",
       "/l/gss.so"},
      // Flag 0: the argument vector is not searched.
      {{"SNC_MODE=1", "SNC_LIB=/l/gss.so"}, {"SNC_MODE=2"}, 0, CM_OK, 2, 0, 0, "", "", ""},
      // Refused: the record keeps the mode it had (2: from the environment).
      {{}, {"SNC_MODE=3"}, 1, CM_PARAMETER_ERROR, 2, 0, 0, "", "", ""},
      // Mode 0: nothing else is read.
      {{}, {"SNC_MODE=0", "SNC_PARTNERNAME=p:x"}, 1, CM_OK, 0, 0, 0, "", "", ""},
      {{},
       {"SNC_MODE=1", "SNC_PARTNERNAME=\"p:quoted\""},
       1,
       CM_OK,
       1,
       0,
       0,
       "\"p:quoted\"",
       "",
       ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.env.empty() ? std::string("-") : r.env[0]);
    for (const char *name : kSncEnv) unsetenv(name);
    for (const std::string &kv : r.env) putenv(const_cast<char *>(kv.c_str()));
    std::vector<std::string> storage = r.argv;
    std::vector<char *> argv{const_cast<char *>("prog")};
    for (std::string &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    StSetArgv(argv.data());
    CONV_PROTO *entry = TakeConv(Id("SNCENV"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(STISncGetEnv(entry, r.fromArgv), r.result);
    if (r.result == CM_PARAMETER_ERROR) EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);
    const snc_data *d = entry->snc_data;
    EXPECT_EQ(d->mode, r.mode);
    EXPECT_EQ(d->qop, r.qop);
    EXPECT_EQ(d->role, r.role);
    EXPECT_EQ(Narrow(d->partnername), r.partner);
    EXPECT_EQ(Narrow(d->myname), r.myname);
    EXPECT_EQ(Narrow(d->lib), r.lib);
    StSetArgv(nullptr);
    for (const char *name : kSncEnv) unsetenv(name);  // before the strings go
    int rc = 0;
    ZOR_CMDELETE(Id("SNCENV").b, &rc);
  }
}

TEST_F(CpicSncTest, ReportingCallsRefuseConversationsWithoutASession) {
  CONV_PROTO *entry = TakeConv(Id("NOSNC"));
  ASSERT_NE(entry, nullptr);
  const Id id("NOSNC");
  unsigned char mode = 9;
  int rc = -1;
  EXPECT_EQ(ZOR_CMSNCMODE(id.b, &mode, &rc), CM_OK);
  EXPECT_EQ(mode, 0);
  ZOR_UC name[64];
  unsigned char key[64];
  int len = 0;
  EXPECT_EQ(ZOR_CMSNCNAME(id.b, name, 64, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_SNC_DISABLED);
  EXPECT_EQ(ZOR_CMACLKEY(id.b, key, 64, &len, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_SNC_DISABLED);
  EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
  // On, but no session.
  entry->snc_state = CPIC_SNC_ON;
  EXPECT_EQ(ZOR_CMSNCMODE(id.b, &mode, &rc), CM_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(ZOR_CMSNCNAME(id.b, name, 64, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_SNC_INV_HANDLE);
  EXPECT_EQ(ZOR_CMACLKEY(id.b, key, 64, &len, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_SNC_INV_HANDLE);
  entry->snc_state = 7;
  EXPECT_EQ(ZOR_CMSNCMODE(id.b, &mode, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_SNC_INV_STATE);
  entry->snc_state = CPIC_SNC_OFF;
  // Null arguments and unknown conversations.
  EXPECT_EQ(ZOR_CMSNCMODE(id.b, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);
  EXPECT_EQ(ZOR_CMACLKEY(id.b, key, 64, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMSNCNAME(Id("NOTHERE").b, name, 64, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
  EXPECT_EQ(ZOR_CMNAMETOACLKEY(nullptr, cU("p:x"), key, 64, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMACLKEYTONAME(nullptr, nullptr, 3, name, 64, &rc), CM_PARAMETER_ERROR);
}

// The conversions open the trace and write their banner before they look at
// their arguments: a refused call still shows.
TEST_F(CpicSncTest, ConversionsWriteTheirBannerBeforeRefusingANullPointer) {
  ScopedTraceFile trace(tf, ct_level, 2);
  ASSERT_TRUE(trace.Ok());
  ZOR_UC name[64];
  int rc = -1;
  EXPECT_EQ(ZOR_CMACLKEYTONAME(nullptr, nullptr, 3, name, 64, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMNAMETOACLKEY(nullptr, cU("p:x"), nullptr, 64, nullptr, &rc), CM_PARAMETER_ERROR);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("********* ZOR_CMACLKEYTONAME *********"), std::string::npos) << text;
  EXPECT_NE(text.find("********* ZOR_CMNAMETOACLKEY *********"), std::string::npos) << text;
}

// Before any conversation: the conversions start the layer and SNC (kind 0)
// themselves, and the key is the one python3-gssapi exports.
TEST_F(CpicSncTest, NamesAndAclKeysRoundTripBeforeAnyConversation) {
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  // SNC ended here behind the layer's back: the layer must start it anew
  // (an earlier run of this test left it started).
  SncForget();
  STISncReset();
  CpicProExit();
  unsigned char key[512];
  int keyLen = 0;
  int rc = -1;
  const UcString lib = Widen("libgssapi_krb5.so.2");
  ASSERT_EQ(ZOR_CMNAMETOACLKEY(lib.c_str(), cU("p:alice@ZOR.TEST"), key, sizeof key, &keyLen, &rc),
            CM_OK);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_TRUE(STISncInitialized());
  EXPECT_EQ(SncHex(key, static_cast<size_t>(keyLen)),
            "0002" + SncPythonExportHex("alice@ZOR.TEST"));
  ZOR_UC name[128];
  ASSERT_EQ(ZOR_CMACLKEYTONAME(nullptr, key, keyLen, name, 128, &rc), CM_OK);
  EXPECT_EQ(Narrow(name), "p:alice@ZOR.TEST");
  // Too small a key buffer: refused with the SNC error recorded.
  EXPECT_EQ(ZOR_CMNAMETOACLKEY(nullptr, cU("p:alice@ZOR.TEST"), key, 4, &keyLen, &rc),
            CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(ZOR_CMACLKEYTONAME(nullptr, key, 1, name, 128, &rc), CM_PRODUCT_SPECIFIC_ERROR);
}

// Two entries given their sessions by STISncInit (names in double quotes),
// their tokens relayed here; the server entry then reports the client.
class CpicSncRealmTest : public CpicSncTest {
 protected:
  void SetUp() override {
    CpicSncTest::SetUp();
    realm_ = std::make_unique<SncRealm>();
    if (!realm_->skip.empty()) GTEST_SKIP() << realm_->skip;
  }
  std::unique_ptr<SncRealm> realm_;
};

TEST_F(CpicSncRealmTest, SessionsOfBothRolesAndTheServerReportsItsClient) {
  CONV_PROTO *client = TakeConv(Id("CLIENT"));
  CONV_PROTO *server = TakeConv(Id("SERVER"));
  ASSERT_NE(client, nullptr);
  ASSERT_NE(server, nullptr);
  SetName(client->snc_data->partnername, "\"p:zorsrv/host1@ZOR.TEST\"");
  client->snc_data->qop = 3;
  SetName(server->snc_data->myname, "\"p:zorsrv/host1@ZOR.TEST\"");
  ASSERT_EQ(STISncInit(client, 1), CM_OK);
  ASSERT_EQ(STISncInit(server, 2), CM_OK);
  EXPECT_EQ(Narrow(client->snc_data->partnername), "p:zorsrv/host1@ZOR.TEST");
  EXPECT_EQ(Narrow(server->snc_data->myname), "p:zorsrv/host1@ZOR.TEST");
  EXPECT_EQ(client->snc_state, CPIC_SNC_ON);
  SNC_HDL first = client->snc_hdl;
  EXPECT_EQ(STISncInit(client, 1), CM_OK);  // on already: the same session
  EXPECT_EQ(client->snc_hdl, first);
  std::string got;
  ASSERT_TRUE(Relay(client->snc_hdl, server->snc_hdl, "marker data", &got));
  EXPECT_EQ(got, "marker data");
  int min = 0, max = 0, use = 0;
  ASSERT_EQ(SncGetQOP(client->snc_hdl, &min, &max, &use, nullptr), SNCERR_OK);
  EXPECT_EQ(min, 3);
  EXPECT_EQ(use, 3);

  const Id id("SERVER");
  const std::string principal = "p:alice@ZOR.TEST";
  const int len = static_cast<int>(principal.size());
  ZOR_UC name[64];
  int rc = -1;
  EXPECT_EQ(ZOR_CMSNCNAME(id.b, name, len, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_AREA_TOO_SMALL);
  ASSERT_EQ(ZOR_CMSNCNAME(id.b, name, len + 1, &rc), CM_OK);
  EXPECT_EQ(Narrow(name), principal);
  unsigned char key[512];
  int keyLen = 0;
  ASSERT_EQ(ZOR_CMACLKEY(id.b, key, sizeof key, &keyLen, &rc), CM_OK);
  EXPECT_EQ(SncHex(key, static_cast<size_t>(keyLen)),
            "0002" + SncPythonExportHex("alice@ZOR.TEST"));
  EXPECT_EQ(ZOR_CMACLKEY(id.b, key, keyLen - 1, &keyLen, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_AREA_TOO_SMALL);
  unsigned char mode = 0;
  EXPECT_EQ(ZOR_CMSNCMODE(id.b, &mode, &rc), CM_OK);
  EXPECT_EQ(mode, 1);
  // The sessions end here, as the conversations' end would end them: the
  // next test's fresh layer drops the table, not the sessions.
  SncSessionDone(&client->snc_hdl);
  SncSessionDone(&server->snc_hdl);
}

// A role SNC refuses leaves the entry off and without a session, so the
// conversation cannot go on in the clear.
TEST_F(CpicSncRealmTest, RefusedPartnerNameLeavesSncOff) {
  CONV_PROTO *entry = TakeConv(Id("BADNAME"));
  ASSERT_NE(entry, nullptr);
  SetName(entry->snc_data->partnername, "q:nobody");
  EXPECT_EQ(STISncInit(entry, 1), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(entry->snc_state, CPIC_SNC_OFF);
  EXPECT_EQ(entry->snc_hdl, nullptr);
}

// The handshake requests byte by byte: the set-up frame keeps the caller's
// header and block but for the SNC fields, a further one is a fresh ZOR_SEND
// (never the gateway's last answer sent back).
TEST_F(CpicSncTest, HandshakeFramesCarryTokenAndParameterBlock) {
  CONV_PROTO *entry = TakeConv(Id("FRAMES"));
  ASSERT_NE(entry, nullptr);
  const Id id("GWCONVID");
  const std::vector<ZOR_RAW> token(50, 'T');
  std::vector<ZOR_RAW> params(CPIC_SNC_INIT_PARAMS, 0xAB);
  std::vector<ZOR_RAW> out(CPIC_SEND_BUF_SIZE, 0x11);
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | out[at + static_cast<size_t>(i)];
    return v;
  };
  struct Row {
    const ZOR_RAW *params;
    bool first;
    int total, request, blockLen, initFlag;
  };
  const Row rows[] = {{params.data(), true, 50 + 420, 202, 340, 1},
                      {params.data(), false, 50 + 88, 203, 8, 0},
                      {nullptr, true, 50 + 88, 203, 8, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.total + r.first);
    std::fill(out.begin(), out.end(), 0x11);
    ASSERT_EQ(STISncBuildFrame(entry, id.b, token.data(), 50, r.params, r.first, out.data(),
                               static_cast<int>(out.size())),
              r.total);
    EXPECT_EQ(out[1], r.request);
    EXPECT_EQ(out[10], 0x28);
    EXPECT_EQ(be(26, 2), static_cast<uint32_t>(r.blockLen));
    EXPECT_EQ(out[30], 0x05);
    EXPECT_EQ(out[31], 12);
    EXPECT_EQ(be(48, 4), 34048u);
    EXPECT_EQ(out[73], r.initFlag);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data()) + 40, 8), id.str());
    // A caller's set-up header stays in the set-up frame; every other frame
    // is on a fresh version-6 header.
    EXPECT_EQ(out[0], r.request == 202 ? 0x11 : 6);
    EXPECT_EQ(std::vector<ZOR_RAW>(out.begin() + 80, out.begin() + 130), token);
    const size_t block = 130;
    if (r.blockLen == 340) {
      EXPECT_EQ(std::vector<ZOR_RAW>(out.begin() + block, out.begin() + block + 260),
                std::vector<ZOR_RAW>(260, 0xAB));
      EXPECT_EQ(be(block + 260, 4), 50u);
      EXPECT_EQ(be(block + 264, 4), 34048u);
      EXPECT_EQ(out[block + 268], 0xAB);
    } else {
      EXPECT_EQ(be(block, 4), 50u);
      EXPECT_EQ(be(block + 4, 4), 34048u);
    }
    EXPECT_EQ(out[static_cast<size_t>(r.total)], 0x11);  // nothing written behind
  }
  // A token that leaves no room for the block is refused.
  EXPECT_EQ(STISncBuildFrame(entry, id.b, token.data(), 50, params.data(), true, out.data(),
                             80 + 50 + 339),
            -1);
  EXPECT_EQ(
      STISncBuildFrame(entry, id.b, token.data(), 50, nullptr, false, out.data(), 80 + 50 + 8),
      80 + 50 + 8);
}

TEST_F(CpicSncTest, LibraryThatCannotLoadLeavesSncDown) {
  if (STISncInitialized()) GTEST_SKIP() << "SNC is already up in this process";
  SncForget();
  CONV_PROTO *entry = TakeConv(Id("NOLIB"));
  ASSERT_NE(entry, nullptr);
  SetName(entry->snc_data->lib, "/nonexistent/libgss.so");
  SetName(entry->snc_data->partnername, "p:zorsrv/host1@ZOR.TEST");
  EXPECT_EQ(STISncInit(entry, 1), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(entry->snc_state, CPIC_SNC_OFF);
  EXPECT_EQ(entry->snc_hdl, nullptr);
  EXPECT_FALSE(STISncInitialized());
  SncForget();
}

}  // namespace
