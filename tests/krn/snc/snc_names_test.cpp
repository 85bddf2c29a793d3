// SNC names, ACL keys and credentials with the system's Kerberos library,
// in a throw-away realm; python3-gssapi is the independent GSS-API user
// whose exported names the ACL keys must carry.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/krn/snc/snc_testutil.h"

// The system's Kerberos library keeps one principal (70 bytes in 4 blocks)
// when gss_acquire_cred fails for an acceptor name that is missing from the
// key table; the same call made directly, outside SNC, leaves the same
// bytes. Suppressed for this binary alone, by the library function.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
  return "leak:krb5_copy_principal\n";
}

namespace {

// SNC up as a client (the Kerberos library bound, no credentials checked).
class SncNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SncForget();
    unsigned char sec = 0;
    ASSERT_EQ(SncInit(9, nullptr, &sec), SNCERR_OK);
    ASSERT_EQ(sec, 1);
    def_ = snc_ads[0]->default_hdl;
  }
  void TearDown() override { SncForget(); }
  SNC_HDL def_ = nullptr;
};

TEST_F(SncNamesTest, PrintableNamesParse) {
  struct Row {
    std::string in;
    int rc;
    uint32_t nt;
    const char *stored;
  };
  const std::string a252(252, 'a'), a253(253, 'a');
  const std::vector<Row> rows = {
      {"  'p:CN=Alice'  ", SNCERR_OK, 6, "p:CN=Alice"},
      {"\t\"p:CN=Alice\"\r\n", SNCERR_OK, 6, "p:CN=Alice"},
      {"p/krb5:alice", SNCERR_OK, 6, "p/krb5:alice"},
      {"p/:alice", SNCERR_OK, 6, "p:alice"},
      {"u:alice", SNCERR_OK, 2, "u:alice"},
      {"s:host@server", SNCERR_OK, 4, "s:host@server"},
      {"n:alice", SNCERR_OK, 1, "n:alice"},
      {"p/krb:alice", SNCERR_UNKNOWN_MECH, 0, ""},
      {"p/tessik:alice", SNCERR_UNKNOWN_MECH, 0, ""},
      {"p/krb5alice", SNCERR_BAD_MECH_PREFIX, 0, ""},
      {"q:alice", SNCERR_INVALID_NAMETYPE, 0, ""},
      {"c:alice", SNCERR_INVALID_NAMETYPE, 0, ""},
      {"x:alice", SNCERR_INVALID_NAMETYPE, 0, ""},  // no private-2 type in this mechanism
      {":", SNCERR_BAD_NT_PREFIX, 0, ""},
      {"", SNCERR_BAD_NT_PREFIX, 0, ""},
      {"p", SNCERR_BAD_NT_PREFIX, 0, ""},
      {"p-alice", SNCERR_BAD_NT_PREFIX, 0, ""},
      {"p:", SNCERR_INVALID_NAME, 0, ""},
      {"'p:'", SNCERR_INVALID_NAME, 0, ""},
      {std::string("p:al\0ice", 8), SNCERR_INVALID_NAME, 0, ""},
      {"p:" + a252, SNCERR_OK, 6, nullptr},        // 254 characters
      {"p:" + a253, SNCERR_NAME_TOO_LONG, 0, ""},  // 255 characters
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("\"" + r.in + "\"");
    SNC_NAME_ID rec{};
    EXPECT_EQ(SncPImportPrName(nullptr, "test", r.in.c_str(), r.in.size(), &rec), r.rc);
    EXPECT_EQ(rec.nt, r.nt);
    EXPECT_STREQ(rec.printable, r.stored ? r.stored : r.in.c_str());
    SncPFreeName(&rec);
  }
  const char *start = nullptr;
  EXPECT_STREQ(SncPStripQuotesTrBlanks("  'p:x' ", 0, &start), "p:x' ");
}

TEST_F(SncNamesTest, DisplayTexts) {
  char buf[32];
  EXPECT_STREQ(SncPMechPrefix(2, buf), "\"krb5\"    (0x0002)");
  EXPECT_STREQ(SncPMechPrefix(7, buf), "mid0007 (0x0007)");
  EXPECT_STREQ(SncPMechPrefix(10002, buf), "mid0002 (0x0002)");
  EXPECT_STREQ(SncPMechPrefix(4, buf), "\"zorntlm\" (0x0004)");
  EXPECT_STREQ(SncPCredLifetime(3725), "01h 02m 05s");
  EXPECT_STREQ(SncPCredLifetime(GSS_C_INDEFINITE), "Indefinite");
  EXPECT_STREQ(SncPCredLifetime(0), "Expired");
  EXPECT_STREQ(SncINTName(6), "PRIVATE 1");
  EXPECT_STREQ(SncINTName(10), "????");
}

TEST_F(SncNamesTest, AclKeysAreTheMechanismsExportedNamesBehindTheId) {
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  struct Row {
    const char *in;
    const char *principal;
    const char *printable;
  };
  const Row rows[] = {
      {"p:alice@ZOR.TEST", "alice@ZOR.TEST", "p:alice@ZOR.TEST"},
      {"p/krb5:bob", "bob@ZOR.TEST", "p/krb5:bob@ZOR.TEST"},
      {"p:zorsrv/host1@ZOR.TEST", "zorsrv/host1@ZOR.TEST", "p:zorsrv/host1@ZOR.TEST"},
      {"  \"p:carol\" ", "carol@ZOR.TEST", "p:carol@ZOR.TEST"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in);
    SNC_NAME_ID rec{};
    ASSERT_EQ(SncPSetNewName(def_, &rec, r.in, 0, false), SNCERR_OK);
    EXPECT_STREQ(rec.printable, r.printable);
    ASSERT_NE(rec.xp_name, nullptr);
    EXPECT_EQ(SncHex(rec.xp_name, rec.xp_len), "0002" + SncPythonExportHex(r.principal));
    // The key turns back into the same canonical name.
    SNC_NAME_ID back{};
    ASSERT_EQ(SncPSetNewName(def_, &back, rec.xp_name, rec.xp_len, true), SNCERR_OK);
    EXPECT_STREQ(back.printable, (std::string("p:") + r.principal).c_str());
    bool equal = false;
    ASSERT_EQ(SncPCompareXPName(&rec, &back, &equal), SNCERR_OK);
    EXPECT_TRUE(equal);  // printable forms may differ, the keys do not
    SncPFreeName(&back);
    SncPFreeName(&rec);
  }
  SNC_NAME_ID rec{};
  const unsigned char one[] = {0x00};
  EXPECT_EQ(SncPSetNewName(def_, &rec, one, 1, true), SNCERR_INVALID_NAME);
  const unsigned char unknown[] = {0x00, 0x63, 0x04, 0x01, 0x00};
  EXPECT_EQ(SncPSetNewName(def_, &rec, unknown, sizeof unknown, true), SNCERR_UNKNOWN_MECH);
  // Exported names whose inner lengths lie: refused before the library
  // sees them (one of them aborts the process inside the library).
  const std::vector<std::vector<unsigned char>> bad = {
      {0x00, 0x02, 0x04, 0x01, 0x00, 0x0b, 0x06},
      {0x00, 0x02, 0x04, 0x01, 0x00, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01,
       0x02, 0x02, 0x00, 0x00, 0x00, 0x0e, 'a',  'l',  'i',  'c',  'e',  '@',  0x02, 0x5a},
      {0x00, 0x02, 0x04, 0x01, 0x00, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
       0xf7, 0x12, 0x01, 0x02, 0x02, 0x00, 0x00, 0x00, 0x01, 'a',  'b'},
      {0x00, 0x02, 0x04, 0x01, 0x00, 0xff, 0x06, 0x09, 0x2a, 0x00, 0x00, 0x00, 0x00},
  };
  for (const auto &key : bad) {
    EXPECT_EQ(SncPSetNewName(def_, &rec, key.data(), key.size(), true), SNCERR_INVALID_NAME);
    EXPECT_EQ(rec.xp_name, nullptr);  // a failed name leaves the record as it was
  }
  ASSERT_EQ(SncPSetNewName(def_, &rec, "", 0, false), SNCERR_OK);
  EXPECT_EQ(rec.nt, 0u);
}

struct CredRow {
  unsigned prg;
  const char *param;
  bool accepting, initiating;
};

class SncCredTest : public ::testing::TestWithParam<CredRow> {
 protected:
  // Held loaded to the end of the process, so that the leak check names the
  // library's functions (see the suppression above).
  void SetUp() override {
    static void *held = dlopen("libgssapi_krb5.so.2", RTLD_NOW);
    (void)held;
  }
  void TearDown() override { SncForget(); }
};

TEST_P(SncCredTest, IdentityInTheKeytabPassesOneMissingFailsAndLeavesNothing) {
  const CredRow row = GetParam();
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  SncForget();
  SncProfile({std::string("snc/") + row.param + " = p:carol@ZOR.TEST"});
  {
    SncTraceCapture cap(1);
    unsigned char sec = 1;
    EXPECT_EQ(SncInit(row.prg, nullptr, &sec), SNCERR_GSSAPI) << cap.Text();
    EXPECT_EQ(sec, 0);
    EXPECT_EQ(snc_initialized.load(), 0);
    EXPECT_EQ(snc_ads_count, 0);
    EXPECT_EQ(snc_ads[0], nullptr);
    const std::string out = cap.Text();
    if (row.accepting) {
      EXPECT_NE(
          out.find("FATAL SNCERR -- Accepting Credentials:    \"krb5\"    (0x0002) not available!"),
          std::string::npos)
          << out;
      EXPECT_NE(out.find("(debug hint: "), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("FATAL SNCERR -- Initiating Credendtials"), std::string::npos) << out;
    }
  }
  // The next call tries again, with the keytab's principal.
  SncForget();
  SncProfile({std::string("snc/") + row.param + " = p:zorsrv/host1@ZOR.TEST"});
  SncTraceCapture cap(1);
  unsigned char sec = 0;
  ASSERT_EQ(SncInit(row.prg, nullptr, &sec), SNCERR_OK) << cap.Text();
  EXPECT_EQ(sec, 1);
  const std::string out = cap.Text();
  EXPECT_NE(
      out.find(std::string("SncInit(): :    snc/") + row.param + "=p:zorsrv/host1@ZOR.TEST\n"),
      std::string::npos)
      << out;
  if (row.accepting)
    EXPECT_NE(out.find("SncInit(): Accepting  Cred:    \"krb5\"    (0x0002) ok, lifetime="),
              std::string::npos)
        << out;
  if (row.initiating)
    EXPECT_NE(out.find("SncInit(): Initiating Cred:    \"krb5\"    (0x0002) ok, lifetime="),
              std::string::npos)
        << out;
  EXPECT_STREQ(snc_ads[0]->default_hdl->me.printable, "p:zorsrv/host1@ZOR.TEST");
}

INSTANTIATE_TEST_SUITE_P(ServerKinds, SncCredTest,
                         ::testing::Values(CredRow{1, "identity/as", true, true},
                                           CredRow{4, "identity/ms", true, false},
                                           CredRow{7, "identity/gw", true, true}),
                         [](const ::testing::TestParamInfo<CredRow> &i) {
                           return "Kind" + std::to_string(i.param.prg);
                         });

}  // namespace
