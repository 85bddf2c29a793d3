// Binding GSS-API libraries: the system's Kerberos library as the oracle of
// a real one, and the doubles of gss_double.cpp for what it cannot show.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <regex>
#include <string>

#include "krn/dptrc/err.h"
#include "tests/krn/snc/snc_testutil.h"

namespace {

// A bare library name, so the dynamic loader finds it on its search path. The first test also
// expects this exact text, unresolved, in the trace.
constexpr const char *kMit = "libgssapi_krb5.so.2";

// Builds the path by text alone: "gssd_v1" gives SNC_DOUBLES followed by "/libgssd_v1.so". Nothing
// checks that the file exists, and the "no_such_gss_library" row relies on that to provoke a load
// failure.
std::string Double(const char *name) {
  std::string path = SNC_DOUBLES;
  path.append("/lib").append(name).append(".so");
  return path;
}

// Leaves every slot empty after a test.
struct Slots {
  // Resetting on entry as well keeps the counts a test expects independent of what ran before it.
  // The destructor also runs when an ASSERT returns early.
  Slots() { Reset(); }
  ~Slots() { Reset(); }
  static void Reset() {
    // Every index is freed, bound or not, so SncPDLFree must accept an empty slot. The count and
    // the overhead are then zeroed by hand, because the tests compare them with absolute values
    // such as 1 and 100.
    for (int i = 0; i < SNC_MAX_ADAPTERS; ++i) SncPDLFree(i);
    snc_ads_count = 0;
    snc_max_wrap_overhead = 0;
  }
};

TEST(SncPDLInit, BindsTheSystemKerberosLibraryAsInternalAdapterTwo) {
  Slots slots;
  SncTraceCapture cap(3);
  ASSERT_EQ(SncPDLInit(0, kMit, true), SNCERR_OK) << cap.Text();
  ASSERT_EQ(snc_ads_count, 1);
  SNC_ADAPTER *ad = snc_ads[0];
  ASSERT_NE(ad, nullptr);
  // The OID tells which stub row was chosen; mech_id cannot. Row 1 gives 2 here, and the
  // "gssd_bothkrb5" double, which binds row 0, gives 2 as well.
  EXPECT_TRUE(SncPCompareOID(ad->mech_oid, snc_internal_stubs[1].oids));
  EXPECT_STREQ(snc_internal_stubs[1].description, "Kerberos5 GSS-API v2 (RFC1964)");
  EXPECT_EQ(ad->pub.mech_id, 2);
  EXPECT_STREQ(ad->short_name, "krb5");
  EXPECT_EQ(ad->qop_max, SNC_QOP_PRIVACY);
  EXPECT_EQ(ad->internal, 1);
  EXPECT_STREQ(ad->ident, "Internal SNC-Adapter (Rev 1.0) to Kerberos 5/GSS-API v2");
  EXPECT_EQ(snc_max_wrap_overhead, 100u);
  // The mechanism set is the library's own answer.
  void *lib = dlopen(kMit, RTLD_LAZY | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only if the library is already resident, so a non-null result
  // shows that the binding keeps it loaded. The handle counts as one more reference, which the
  // dlclose below gives back without unloading the adapter's library.
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(reinterpret_cast<void *>(ad->fn[SNC_FN_INDICATE_MECHS]),
            dlsym(lib, "gss_indicate_mechs"));
  EXPECT_EQ(reinterpret_cast<void *>(ad->fn[SNC_FN_GET_MIC]), dlsym(lib, "gss_get_mic"));
  EXPECT_EQ(reinterpret_cast<void *>(ad->fn[SNC_FN_EXPORT_SEC_CONTEXT]),
            dlsym(lib, "gss_export_sec_context"));
  auto indicate = reinterpret_cast<GSS_INDICATE_MECHS_FN>(dlsym(lib, "gss_indicate_mechs"));
  OM_uint32 minor = 0;
  gss_OID_set set = nullptr;
  // The library allocates this set, so its own gss_release_oid_set has to free it. Only the number
  // of mechanisms is compared with the adapter's copy.
  ASSERT_EQ(indicate(&minor, &set), GSS_S_COMPLETE);
  EXPECT_EQ(ad->mechs->count, set->count);
  reinterpret_cast<GSS_RELEASE_OID_SET_FN>(dlsym(lib, "gss_release_oid_set"))(&minor, &set);
  dlclose(lib);
  const std::string out = cap.Text();
  EXPECT_NE(out.find("  File \"libgssapi_krb5.so.2\" dynamically loaded as GSS-API v2 library.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  The internal Adapter for the loaded GSS-API mechanism identifies as:\n"
                     "  Internal SNC-Adapter (Rev 1.0) to Kerberos 5/GSS-API v2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  <<- SncPDLInit()==ZOR_O_K\n"), std::string::npos);
}

TEST(SncPDLInit, DoublesReachWhatTheSystemLibraryCannot) {
  struct Case {
    const char *lib;
    // Decides whether a missing context export is fatal: "gssd_noexport" binds with false and
    // fails with SNCERR_INIT with true.
    bool ctx_mandatory;
    int rc;
    // Kept apart from rc because success does not imply an adapter: "gssd_decline" returns
    // SNCERR_OK and leaves the slot empty.
    bool bound;         // the slot holds an adapter afterwards
    const char *ident;  // expected identification when bound
    const char *short_name;
    int mech_id;
    // This and errtext are printf formats whose only argument is the library path. A text without
    // %s ignores the argument, a literal percent sign would have to be doubled, and null skips the
    // check.
    const char *trace;    // a line the trace must hold
    const char *errtext;  // the error information's text, when recorded
  } cases[] = {
      {"gssd_noacquire", false, SNCERR_INIT, false, nullptr, nullptr, 0,
       "Unresolved GSS-API function: gss_acquire_cred",
       "Missing GSS-API Function Pointers\nin Shared Library \"%s\""},
      {"gssd_unknown", false, SNCERR_INIT, false, nullptr, nullptr, 0,
       "None of the gss-api mechanisms\n    in \"%s\" are recognized", nullptr},
      {"gssd_mechsfail", false, SNCERR_INIT, false, nullptr, nullptr, 0,
       "gss_indicate_mechs() failed",
       "GSS-API(maj): double major status 0xd0000\nGSS-API(min): double minor status 0x2a\nSTOP! -- initial call to gss_indicate_mechs() failed"},
      {"gssd_bothkrb5", false, SNCERR_OK, true,
       "Internal SNC-Adapter (Rev 1.0) to Kerberos 5/GSS-API v2", "krb5", 2, nullptr, nullptr},
      {"gssd_v1", false, SNCERR_OK, true, "Internal SNC-Adapter (Rev 1.0) to Kerberos 5/GSS-API v2",
       "krb5", 2, "dynamically loaded as GSS-API v1 library", nullptr},
      {"gssd_noexport", false, SNCERR_OK, true,
       "Internal SNC-Adapter (Rev 1.0) to Kerberos 5/GSS-API v2", "krb5", 2, nullptr, nullptr},
      {"gssd_noexport", true, SNCERR_INIT, false, nullptr, nullptr, 0,
       "Unresolved GSS-API function: gss_export_sec_context", nullptr},
      {"gssd_ntlm", false, SNCERR_OK, true,
       "Internal SNC-Adapter (Rev 1.0) to ZOR's GSS-API v2 over NTLM(SSPI) Adapter", "zorntlm", 4,
       nullptr, nullptr},
      {"gssd_adapter", false, SNCERR_OK, true, "Test double adapter", "dbl", 77,
       "dynamically loaded as external SNC-Adapter", nullptr},
      {"gssd_decline", false, SNCERR_OK, false, nullptr, nullptr, 0, "  ... and will be ignored.\n",
       nullptr},
      {"gssd_adfail", false, SNCERR_INIT, false, nullptr, nullptr, 0, "snc_init_adapter() failed",
       nullptr},
      {"gssd_longname", false, SNCERR_OK, true, "Test double adapter", "abcdefg", 77, nullptr,
       nullptr},
      {"gssd_sso", false, SNCERR_OK, true,
       "Internal SNC-Adapter (Rev 1.1) to ZOR Single Sign-On GSS-API v2", "zorsso", 3, nullptr,
       nullptr},
      {"gssd_sso_quendal", false, SNCERR_OK, true, "Internal SNC-Adapter (Rev 1.1) to Quendal",
       "zorsso", 3, "\"/tmp/double-sec\" (from environment)", nullptr},
      {"gssd_sso_plinth", false, SNCERR_OK, true, "Internal SNC-Adapter (Rev 1.1) to Plinthcrypt",
       "zorsso", 3, "  Product Version = CryptoDouble 8.5.1\n", nullptr},
      {"gssd_sso_brelmont", false, SNCERR_OK, true,
       "Internal SNC-Adapter (Rev 1.1) to ZOR Brelmont Single Sign-On v1.x", "zorsso", 3, nullptr,
       nullptr},
      {"no_such_gss_library", false, SNCERR_INIT, false, nullptr, nullptr, 0, "not loaded",
       "SncPDLInit()==SNCERR_INIT\nUnable to load GSS-API Shared Library\nnamed \"%s\""},
  };
  for (const Case &c : cases) {
    // Declared inside the loop, so each row binds into an empty slot 0 and is unloaded before the
    // next row starts.
    Slots slots;
    const std::string path = Double(c.lib);
    SncTraceCapture cap(3);
    // Without this, error information recorded by an earlier row could still be there when this
    // row's text is compared.
    ErrClear();
    EXPECT_EQ(SncPDLInit(0, path.c_str(), c.ctx_mandatory), c.rc) << c.lib;
    const std::string out = cap.Text();
    EXPECT_EQ(snc_ads_count, c.bound ? 1 : 0) << c.lib;
    EXPECT_EQ(snc_ads[0] != nullptr, c.bound) << c.lib;
    EXPECT_EQ(snc_dl_hdl[0] >= 0, c.bound) << c.lib << ": unloaded unless bound";
    // The slot is null for rows that do not bind, so its fields may be read only under this
    // condition.
    if (c.bound) {
      EXPECT_STREQ(snc_ads[0]->ident, c.ident) << c.lib;
      EXPECT_STREQ(snc_ads[0]->short_name, c.short_name) << c.lib;
      EXPECT_EQ(snc_ads[0]->pub.mech_id, c.mech_id) << c.lib;
    }
    if (c.trace) {
      char want[300];
      ZOR_DATA_FORMAT_BEGIN snprintf(want, sizeof want, c.trace, path.c_str());
      ZOR_DATA_FORMAT_END
      EXPECT_NE(out.find(want), std::string::npos) << c.lib << "\n" << out;
    }
    // The recorded text must match completely, whereas the trace is only searched for a fragment.
    // Each row with an errtext expects SNCERR_INIT, which is why the return code field is fixed at
    // "-1".
    if (c.errtext) {
      char want[400];
      ZOR_DATA_FORMAT_BEGIN snprintf(want, sizeof want, c.errtext, path.c_str());
      ZOR_DATA_FORMAT_END
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), want) << c.lib;
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), SNC_COMPONENT);
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-1");
    }
    if (c.rc != SNCERR_OK)
      EXPECT_NE(out.find(") not loaded"), std::string::npos) << c.lib << "\n" << out;
  }
}

TEST(SncPDLInit, FlagsAndSlotsOfTheDoubles) {
  // One Slots object serves the whole test, so the bindings pile up in slots 0 to 3 and the count
  // reaches 4.
  Slots slots;
  SncTraceCapture cap(0);
  const std::string v1 = Double("gssd_v1");
  ASSERT_EQ(SncPDLInit(0, v1.c_str(), false), SNCERR_OK);
  void *lib = dlopen(v1.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  // All four protection slots hold the version-1 functions.
  EXPECT_EQ(reinterpret_cast<void *>(snc_ads[0]->fn[SNC_FN_WRAP]), dlsym(lib, "gss_seal"));
  EXPECT_EQ(reinterpret_cast<void *>(snc_ads[0]->fn[SNC_FN_UNWRAP]), dlsym(lib, "gss_unseal"));
  EXPECT_EQ(reinterpret_cast<void *>(snc_ads[0]->fn[SNC_FN_GET_MIC]), dlsym(lib, "gss_sign"));
  EXPECT_EQ(reinterpret_cast<void *>(snc_ads[0]->fn[SNC_FN_VERIFY_MIC]), dlsym(lib, "gss_verify"));
  dlclose(lib);
  // Both Kerberos OIDs offered: the pre-RFC 1964 row wins.
  const std::string both = Double("gssd_bothkrb5");
  ASSERT_EQ(SncPDLInit(1, both.c_str(), false), SNCERR_OK);
  EXPECT_TRUE(SncPCompareOID(snc_ads[1]->mech_oid, snc_internal_stubs[0].oids));
  EXPECT_EQ(snc_ads_count, 2);
  // A missing export is only a flag without the mandatory flag.
  const std::string noexp = Double("gssd_noexport");
  ASSERT_EQ(SncPDLInit(2, noexp.c_str(), false), SNCERR_OK);
  EXPECT_TRUE(snc_ads[2]->missing_flags & SNC_MISS_CTX_EXPORT);
  // The slot holds the dummy's address instead of null, so a non-null slot does not prove that the
  // library has the function; missing_flags does.
  EXPECT_EQ(snc_ads[2]->fn[SNC_FN_EXPORT_SEC_CONTEXT],
            reinterpret_cast<SNC_GSS_FUNC>(&SncIDummy_no_func));
  // The single-sign-on flags.
  const std::string sso = Double("gssd_sso_quendal");
  ASSERT_EQ(SncPDLInit(3, sso.c_str(), false), SNCERR_OK);
  EXPECT_EQ(snc_ads[3]->version_query, 1);
  EXPECT_EQ(snc_ads[3]->newer_generation, 1);
  // Index 4 is refused although the same library was just bound in slot 3, and the failed call
  // leaves the count at 4.
  EXPECT_EQ(SncPDLInit(4, sso.c_str(), false), SNCERR_INTERNAL);
  EXPECT_EQ(snc_ads_count, 4);
}

TEST(SncPDLInit, SsoFlagsOfEachGeneration) {
  // The three doubles share the short name "zorsso" and mech_id 3, so these flags are what
  // separates them. They vary independently: "gssd_sso_brelmont" is newer but has no version
  // query.
  struct Case {
    const char *lib;
    int version_query, newer;
  } cases[] = {{"gssd_sso", 0, 0}, {"gssd_sso_plinth", 1, 1}, {"gssd_sso_brelmont", 0, 1}};
  for (const Case &c : cases) {
    Slots slots;
    SncTraceCapture cap(0);
    ASSERT_EQ(SncPDLInit(0, Double(c.lib).c_str(), false), SNCERR_OK);
    EXPECT_EQ(snc_ads[0]->version_query, c.version_query) << c.lib;
    EXPECT_EQ(snc_ads[0]->newer_generation, c.newer) << c.lib;
  }
}

// The recorder with the system library's own status texts.
TEST(SncPErrFunc, StatusTextsFromTheSystemLibrary) {
  Slots slots;
  SncTraceCapture cap(1);
  ASSERT_EQ(SncPDLInit(0, kMit, false), SNCERR_OK);
  SNC_ADAPTER *ad = snc_ads[0];
  auto display = SncPFn<GSS_DISPLAY_STATUS_FN>(ad, SNC_FN_DISPLAY_STATUS);
  // Asks the bound library itself for a status text, to serve as the expected value. It makes one
  // call with a message context of 0, so it gets the first message only, and copies by length
  // before the library's release function frees the buffer.
  auto text = [&](OM_uint32 code, int kind) {
    OM_uint32 minor = 0, ctx = 0;
    gss_buffer_desc b{0, nullptr};
    display(&minor, code, kind, ad->mech_oid, &ctx, &b);
    std::string t(static_cast<const char *>(b.value), b.length);
    SncPFn<GSS_RELEASE_BUFFER_FN>(ad, SNC_FN_RELEASE_BUFFER)(&minor, &b);
    return t;
  };
  // A real minor status: initiating credentials from a cache that does not exist.
  setenv("KRB5CCNAME", "FILE:/nonexistent/snc-test-ccache", 1);
  OM_uint32 kMinor = 0;
  gss_cred_id_t cred = nullptr;
  const OM_uint32 acq = SncPFn<GSS_ACQUIRE_CRED_FN>(ad, SNC_FN_ACQUIRE_CRED)(
      &kMinor, nullptr, 0, nullptr, GSS_C_INITIATE, &cred, nullptr, nullptr);
  ASSERT_TRUE(GSS_ERROR(acq));
  // The minor code must be non-zero, since each case below reuses it with a made-up major status
  // to compare real mechanism texts.
  ASSERT_NE(kMinor, 0u);
  // One part of a combined major status is shown. A generic failure yields to anything more
  // specific: 0xd0000 with the duplicate-token bit 0x2 gives 0x2, and with the calling error
  // 0x2000000 gives that. A specific routine error stays ahead of a supplementary bit: 0x60004
  // gives 0x60000.
  struct Case {
    OM_uint32 maj;
    OM_uint32 shown;
  } cases[] = {
      {GSS_S_NO_CRED, GSS_S_NO_CRED},
      {GSS_S_FAILURE, GSS_S_FAILURE},
      {GSS_S_FAILURE | GSS_S_CALL_INACCESSIBLE_WRITE, GSS_S_CALL_INACCESSIBLE_WRITE},
      {GSS_S_FAILURE | GSS_S_DUPLICATE_TOKEN, GSS_S_DUPLICATE_TOKEN},
      {GSS_S_BAD_SIG | GSS_S_OLD_TOKEN, GSS_S_BAD_SIG},
  };
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  for (const Case &c : cases) {
    // The first failure sticks, as the end of this test shows, so the session's count and record
    // and the thread's error information must all be cleared before each case.
    s->err_count = 0;
    SncPXFree(&s->last_error);
    ErrClear();
    SncPErrFunc(s, nullptr, SNCERR_GSSAPI, "SncTest", "gss_acquire_cred", c.maj, kMinor,
                "acquiring", nullptr, nullptr, 0, "mod", 9, SNC_ERR_ERRINFO);
    ASSERT_NE(s->last_error, nullptr);
    const std::string maj = "GSS-API(maj): " + text(c.shown, GSS_C_GSS_CODE);
    const std::string min = "GSS-API(min): " + text(kMinor, GSS_C_MECH_CODE);
    EXPECT_EQ(s->last_error->maj_text, maj);
    EXPECT_EQ(s->last_error->min_text, min);
    EXPECT_EQ(s->last_error->maj_stat, c.shown);
    EXPECT_EQ(s->last_error->display_failed, 0);
    // The session keeps the full texts, but the error information cuts the major line at 60
    // characters and the minor line at 70. The 14-character prefix counts, leaving 46 and 56 for
    // the library's words.
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)),
              maj.substr(0, 60) + "\n" + min.substr(0, 70) + "\nacquiring");
  }
  // If the library returned empty texts, the comparisons above would match without proving
  // anything.
  EXPECT_NE(text(kMinor, GSS_C_MECH_CODE), "") << "the oracle answers";
  // Two failures in one call: the first stays, in the session and the thread.
  s->err_count = 0;
  SncPXFree(&s->last_error);
  ErrClear();
  SncPErrFunc(s, nullptr, SNCERR_GSSAPI, "SncFirst", "gss_init_sec_context", GSS_S_NO_CRED, 0,
              "one", nullptr, nullptr, 0, "mod", 1, SNC_ERR_ERRINFO);
  // Nothing is reset between the two calls, so this one meets an existing record. The "-4" checked
  // below therefore belongs to SNCERR_GSSAPI from the first call.
  SncPErrFunc(s, nullptr, SNCERR_INVALID_NAME, "SncSecond", "gss_import_name", GSS_S_BAD_NAME, 0,
              "two", nullptr, nullptr, 0, "mod", 2, SNC_ERR_ERRINFO);
  EXPECT_STREQ(s->last_error->function, "SncFirst");
  EXPECT_EQ(s->last_maj_stat, GSS_S_NO_CRED);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL)), "SncFirst");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-4");
  // Cleanup releases what the session holds but not the structure, which the test frees
  // afterwards. Both happen while the adapter is still bound, because slots is destroyed only when
  // the test returns.
  SncPSessionCleanup(s, false, true);
  free(s);
  ErrClear();
}

}  // namespace
