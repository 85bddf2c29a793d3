// The state machine over the scripted adapter, for what a real Kerberos
// library cannot be made to do in a test: several continue steps, a short
// context lifetime reaching the refresh threshold, refused refreshes,
// failures and shutdowns, unwraps that lie, missing mutual authentication,
// another mechanism.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "krn/dptrc/err.h"
#include "snc_scripted_gss.h"
#include "tests/krn/snc/snc_testutil.h"

namespace {

std::string Frame(int type, const std::string &token = "", const std::string &data = "",
                  unsigned flags = 0, unsigned mech = 2) {
  std::string f = "SNCFRAME";
  f += static_cast<char>(type);
  f += static_cast<char>(6);
  f += std::string("\x00\x18", 2);
  for (size_t v : {token.size(), data.size()})
    for (int i = 3; i >= 0; --i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  f += static_cast<char>(mech >> 8);
  f += static_cast<char>(mech);
  f += static_cast<char>(flags >> 8);
  f += static_cast<char>(flags);
  return f + token + data;
}

struct Step {
  int rc;
  int flags;
  int reply_type;  // -1: none
  std::string data;
};

class SncScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SncScriptedSetup();
    snc_initialized = 1;
    snc_sec_avail = 1;
    g_ctx_marker = 400;
    ASSERT_EQ(SncPSessionInit(&hdl_, SNC_TRANSPORT_APP), SNCERR_OK);
    hdl_->qop_min = SNC_QOP_INTEGRITY;
    hdl_->qop_use = hdl_->qop_max = hdl_->qop_maxavail = SNC_QOP_PRIVACY;
  }
  void TearDown() override {
    if (hdl_ != nullptr) {      // an export frees the session
      SncPUnlinkSession(hdl_);  // an imported one is among the live sessions
      SncPDeleteContext(&g_ad, "test", __LINE__, true, &hdl_->gss_ctx, hdl_);
      SncPSessionCleanup(hdl_, true, true);
      SncPFreeName(&hdl_->me);
      SncPFreeName(&hdl_->peer);
      SncPXFree(&hdl_);
    }
    g_export_fault = 0;
    g_export_size = 0;
    snc_ads[0] = nullptr;
    snc_ads_count = 0;
    snc_initialized = 0;
    snc_sec_avail = 0;
  }
  void Acceptor() {
    ASSERT_EQ(SncPSessionStart(hdl_, 0, SNC_ACCEPT, GSS_C_ACCEPT), SNCERR_OK);
    hdl_->state = SNC_STATE_DO_ACCEPT;
  }
  void Initiator(unsigned auth) {
    const unsigned char key[] = {0x00, 0x02, 0x04, 0x01, 0x00, 0x0b, 0x06, 0x09,
                                 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02,
                                 0x02, 0x00, 0x00, 0x00, 0x03, 's',  'r',  'v'};
    ASSERT_EQ(SncPSetName(SNC_NT_EXPORTED, 0, reinterpret_cast<const char *>(key + 2),
                          sizeof key - 2, &hdl_->peer),
              SNCERR_OK);
    ASSERT_EQ(SncPSessionStart(hdl_, 0, SNC_INITIATE, GSS_C_INITIATE), SNCERR_OK);
    hdl_->auth_type = static_cast<int>(auth);
    hdl_->state = SNC_STATE_DO_INITIATE;
  }
  Step In(const std::string &frame) {
    SNC_BUFFER in{reinterpret_cast<unsigned char *>(const_cast<char *>(frame.data())), 0, 0,
                  frame.size()};
    const void *data = nullptr;
    size_t len = 0, consumed = 0;
    Step s{};
    s.rc = SncPFrameIn(hdl_, &in, &hdl_->out_buf, &data, &len, &consumed, &s.flags);
    s.reply_type = (s.flags & SNC_FLOW_SEND) && hdl_->out_buf.used > 8 ? hdl_->out_buf.data[8] : -1;
    if (data) s.data.assign(static_cast<const char *>(data), len);
    return s;
  }
  Step Out(const std::string &user) {
    SNC_BUFFER in{reinterpret_cast<unsigned char *>(const_cast<char *>(user.data())), 0, 0,
                  user.size()};
    size_t consumed = 0;
    Step s{};
    s.rc = SncPFrameOut(hdl_, &in, &hdl_->out_buf, &consumed, &s.flags);
    s.reply_type = (s.flags & SNC_FLOW_SEND) && hdl_->out_buf.used > 8 ? hdl_->out_buf.data[8] : -1;
    return s;
  }
  uint16_t OutFlags() const {
    return static_cast<uint16_t>((hdl_->out_buf.data[22] << 8) | hdl_->out_buf.data[23]);
  }
  SNC_HDL hdl_ = nullptr;
};

TEST_F(SncScriptedTest, AcceptorThroughSeveralContinueSteps) {
  Acceptor();
  Step s = In(Frame(FR_INIT,
                    "\x01"
                    "a",
                    "peer ident"));
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.reply_type, FR_ACCEPT);
  EXPECT_EQ(s.flags, SNC_FLOW_SEND | SNC_FLOW_HANDSHAKE);
  EXPECT_EQ(hdl_->state, SNC_STATE_ACCEPTING);
  EXPECT_EQ(hdl_->ctx_movable, 0);  // a half-built context stays here
  EXPECT_STREQ(hdl_->peer_adapter, "peer ident");
  s = In(Frame(FR_INIT,
               "\x01"
               "b"));
  EXPECT_EQ(hdl_->state, SNC_STATE_ACCEPTING);
  s = In(Frame(FR_INIT, std::string("\x00", 1) + "c"));
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.reply_type, FR_ACCEPT);
  EXPECT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
  EXPECT_STREQ(hdl_->peer.printable, "p:alice");
  EXPECT_EQ(hdl_->refresh_at, 200);  // half of a 400-second context below the watermark
  // Data: a wrap without confidentiality and one that grows are refused.
  EXPECT_EQ(In(Frame(FR_DATA_WRAP, "\x04secret")).rc, SNCERR_GSSAPI);
  EXPECT_EQ(In(Frame(FR_DATA_WRAP, "\x08secret")).rc, SNCERR_GSSAPI);
  EXPECT_EQ(In(Frame(FR_DATA_WRAP, "\x02secret")).rc, SNCERR_CONTEXT_EXPIRED);
  s = In(Frame(FR_DATA_WRAP, std::string("\x00", 1) + "plain"));
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.data, std::string("\x00", 1) + "plain");
  EXPECT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
}

TEST_F(SncScriptedTest, AcceptorRefreshRequestedAndRejected) {
  Acceptor();
  ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
  ASSERT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
  gss_ctx_id_t old = hdl_->gss_ctx;
  g_ctx_marker = 150;  // the lifetime falls to the threshold
  Step s = Out("data");
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.reply_type, FR_INIT_REQ);
  EXPECT_EQ(hdl_->state, SNC_STATE_DO_ACC_REFR);
  EXPECT_TRUE(OutFlags() & SNC_FRF_REFRESH);
  EXPECT_EQ(hdl_->refresh_at, 0);  // 200 less the acceptor's 240, not below 0
  s = In(Frame(FR_REJECTED, "", "", SNC_FRF_REFRESH));
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
  EXPECT_EQ(hdl_->gss_ctx, old);  // the old context keeps protecting data
  hdl_->refresh_at = -1;
  s = Out("data");
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.reply_type, FR_DATA_WRAP);
}

TEST_F(SncScriptedTest, AcceptorRefreshCycleTakesTheNewContext) {
  Acceptor();
  ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
  Step s = In(Frame(FR_INIT, std::string("\x00", 1), "", SNC_FRF_REFRESH));
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.reply_type, FR_ACCEPT);
  EXPECT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
  // A refresh by another principal is refused.
  s = In(Frame(FR_INIT, "\x40", "", SNC_FRF_REFRESH));
  EXPECT_EQ(s.rc, SNCERR_REFRESH_WRONG_CRED);
  EXPECT_EQ(hdl_->state, SNC_STATE_ERROR);
}

TEST_F(SncScriptedTest, InitiatorRefreshesWhenItsContextRunsLow) {
  Initiator(1);
  hdl_->peer_version = 6;  // a peer of version 0 or 1 is never refreshed
  Step s = Out("data");
  EXPECT_EQ(s.reply_type, FR_INIT);
  EXPECT_EQ(s.flags, SNC_FLOW_SEND);  // one step completes the scripted context
  ASSERT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
  g_ctx_marker = 150;
  s = Out("data");
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.reply_type, FR_INIT);
  EXPECT_TRUE(OutFlags() & SNC_FRF_REFRESH);
  EXPECT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
  EXPECT_EQ(hdl_->refresh_at, 75);  // half of the new 150-second context
}

TEST_F(SncScriptedTest, ExportTooLargeForTheBufferKeepsTheSession) {
  Acceptor();
  ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
  ASSERT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
  g_export_size = 30000;
  std::string buf(28000, '\x55');
  size_t len = 7;
  unsigned char fix = 0;
  SNC_HDL h = hdl_;
  EXPECT_EQ(SncExportContext_r(&h, buf.data(), buf.size(), &len, &fix), SNCERR_BUFFER_TOO_SMALL);
  g_export_size = 0;
  EXPECT_EQ(h, hdl_);  // the session stays here
  EXPECT_EQ(fix, 1);
  EXPECT_EQ(len, 0u);
  EXPECT_NE(hdl_->gss_ctx, nullptr);  // its context came back in
  Step s = Out("still protected");
  EXPECT_EQ(s.rc, SNCERR_OK);
  EXPECT_EQ(s.reply_type, FR_DATA_WRAP);
}

// The session is checked before the places of the answer: a refused
// buffer or length leaves *fix_proc saying the session stays here, and a
// bad session together with a bad buffer is refused for the session.
TEST_F(SncScriptedTest, ExportChecksTheSessionBeforeTheAnswersPlaces) {
  Acceptor();
  ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
  std::string buf(28000, '\x55');
  size_t len = 7;
  const void *out = nullptr;
  int out_len = 0;
  SNC_HDL bad = nullptr;
  struct Row {
    const char *what;
    SNC_HDL *hdl;
    std::function<int(SNC_HDL *, unsigned char *)> call;
    int rc;
    unsigned char fix;  // what *fix_proc holds afterwards
  };
  const Row rows[] = {
      {"null buffer", &hdl_,
       [&](SNC_HDL *h, unsigned char *f) { return SncExportContext_r(h, nullptr, 28000, &len, f); },
       SNCERR_FUNC_ARGS, 1},
      {"short buffer", &hdl_,
       [&](SNC_HDL *h, unsigned char *f) {
         return SncExportContext_r(h, buf.data(), 27999, &len, f);
       },
       SNCERR_FUNC_ARGS, 1},
      {"null length", &hdl_,
       [&](SNC_HDL *h, unsigned char *f) {
         return SncExportContext_r(h, buf.data(), buf.size(), nullptr, f);
       },
       SNCERR_FUNC_ARGS, 1},
      {"null context length", &hdl_,
       [&](SNC_HDL *h, unsigned char *f) { return SncExportContext(h, &out, nullptr, f); },
       SNCERR_FUNC_ARGS, 1},
      {"bad session and null buffer", &bad,
       [&](SNC_HDL *h, unsigned char *f) { return SncExportContext_r(h, nullptr, 28000, &len, f); },
       SNCERR_BAD_SNC_HDL, 9},
      {"bad session and null context", &bad,
       [&](SNC_HDL *h, unsigned char *f) { return SncExportContext(h, nullptr, &out_len, f); },
       SNCERR_BAD_SNC_HDL, 9},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    unsigned char fix = 9;
    EXPECT_EQ(r.call(r.hdl, &fix), r.rc);
    EXPECT_EQ(fix, r.fix);
  }
  ASSERT_NE(hdl_, nullptr);  // refused: the session stays
  EXPECT_NE(hdl_->gss_ctx, nullptr);
}

std::string ErrField(int f) { return Narrow(ErrGetFld(f)); }

// Every failed export writes its result line with the sizes it knew, puts
// its code into the thread's error information (once: a recorded step's
// code is not recorded again) and leaves the session here, usable.
TEST_F(SncScriptedTest, FailedExportsTraceTheirSizesAndRecordTheirCode) {
  const std::string snc = std::to_string(8 + sizeof(SNC_HDL_DESC));
  struct Row {
    const char *what;
    int rc;
    const char *line;    // the result line's head
    const char *detail;  // an error line before it, or ""
    std::string sizes;   // what the result line reports
  };
  const Row rows[] = {
      {"the library's export fails", SNCERR_GSSAPI, "<<- SncExportContext()==SNCERR_GSSAPI\n",
       "Export of security context failed", "0 bytes (snc=" + snc + "/me=0/peer=P  gssapi=0)"},
      {"adapter index out of range", SNCERR_INTERNAL,
       "<<- ERROR: SncExportContext()==SNCERR_INTERNAL\n",
       "SncExportContext(): p_snc_hdl->idx(7) invalid!",
       "0 bytes (snc=" + snc + "/me=0/peer=P  gssapi=0)"},
      {"another transport", SNCERR_WRONG_TRANSPORT,
       "<<- ERROR: SncExportContext()==SNCERR_WRONG_TRANSPORT\n", "",
       "0 bytes (snc=" + snc + "/me=0/peer=P  gssapi=0)"},
      {"buffer too small", SNCERR_BUFFER_TOO_SMALL,
       "<<- ERROR: SncExportContext()==SNCERR_BUFFER_TOO_SMALL\n",
       "Buffer too small: need=", "T bytes (snc=" + snc + "/me=0/peer=P  gssapi=30000)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    Acceptor();
    ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
    ASSERT_EQ(hdl_->state, SNC_STATE_ESTABLISHED);
    const size_t peer = hdl_->peer.xp_len;
    ASSERT_GT(peer, 0u);
    std::string sizes = r.sizes;
    sizes.replace(sizes.find('P'), 1, std::to_string(peer));
    if (sizes[0] == 'T')
      sizes.replace(0, 1, std::to_string(8 + sizeof(SNC_HDL_DESC) + 30000 + peer));
    if (r.rc == SNCERR_GSSAPI) g_export_fault = 1;
    if (r.rc == SNCERR_INTERNAL) hdl_->idx = 7;
    if (r.rc == SNCERR_WRONG_TRANSPORT) hdl_->transport = SNC_TRANSPORT_APP + 1;
    if (r.rc == SNCERR_BUFFER_TOO_SMALL) g_export_size = 30000;
    ErrClear();
    std::string buf(28000, '\x55');
    size_t len = 7;
    unsigned char fix = 0;
    SNC_HDL h = hdl_;
    std::string trace;
    {
      SncTraceCapture cap(1);
      EXPECT_EQ(SncExportContext_r(&h, buf.data(), buf.size(), &len, &fix), r.rc);
      trace = cap.Text();
    }
    hdl_->idx = 0;
    hdl_->transport = SNC_TRANSPORT_APP;
    g_export_fault = 0;
    g_export_size = 0;
    EXPECT_EQ(h, hdl_);
    EXPECT_EQ(fix, 1);
    EXPECT_EQ(len, 0u);
    const std::string result = std::string(r.line) + "     in: result = \"" + sizes + "\"\n";
    const size_t at = trace.find(result);
    EXPECT_NE(at, std::string::npos) << trace;
    EXPECT_LE(trace.find(r.detail), at) << trace;
    EXPECT_EQ(trace.find("hexdump"), std::string::npos) << trace;
    EXPECT_EQ(ErrField(ERR_FLD_COMPONENT), SNC_COMPONENT);
    EXPECT_EQ(ErrField(ERR_FLD_RC), std::to_string(r.rc));
    EXPECT_EQ(ErrField(ERR_FLD_DETAIL), "SncExportContext");
    ErrClear();
    // Still here and still protecting: the context is the session's.
    ASSERT_NE(hdl_->gss_ctx, nullptr);
    Step s = Out("still protected");
    EXPECT_EQ(s.rc, SNCERR_OK);
    EXPECT_EQ(s.reply_type, FR_DATA_WRAP);
  }
  // A standing context of an exporting library is free to move.
  SncTraceCapture cap(3);
  unsigned char fix = 9;
  EXPECT_EQ(SncQueryFixProcess(hdl_, &fix), SNCERR_OK);
  EXPECT_EQ(fix, 0);
  EXPECT_NE(cap.Text().find("->> SncQueryFixProcess(snc_hdl="), std::string::npos) << cap.Text();
}

// At level 3 both forms name the session they export, once its arguments
// passed, between their entry line and their result.
TEST_F(SncScriptedTest, ExportTracesItsSessionAtLevelThree) {
  for (int form : {0, 1}) {
    for (int level : {2, 3}) {
      SCOPED_TRACE(std::to_string(form) + " at level " + std::to_string(level));
      TearDown();
      SetUp();
      Acceptor();
      ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
      char name[64];
      snprintf(name, sizeof name, "\n     snc_hdl=%p\n", static_cast<void *>(hdl_));
      std::string buf(28000, '\0');
      size_t len = 0;
      const void *out = nullptr;
      int out_len = 0;
      unsigned char fix = 9;
      std::string trace;
      {
        SncTraceCapture cap(level);
        ASSERT_EQ(form ? SncExportContext_r(&hdl_, buf.data(), buf.size(), &len, &fix)
                       : SncExportContext(&hdl_, &out, &out_len, &fix),
                  SNCERR_OK);
        trace = cap.Text();
      }
      ASSERT_EQ(hdl_, nullptr);
      const size_t entry = trace.find("->> SncExportContext(&snc_hdl=");
      const size_t at = trace.find(name);
      const size_t result = trace.find("<<- SncExportContext()==");
      ASSERT_NE(result, std::string::npos) << trace;
      if (level < 3) {
        EXPECT_EQ(at, std::string::npos) << trace;
        continue;
      }
      ASSERT_NE(entry, std::string::npos) << trace;
      EXPECT_EQ(trace.find('\n', entry), at) << trace;  // the line after the entry
      EXPECT_LT(at, result) << trace;
    }
  }
}

// An export that succeeds with what a library should not do: an empty
// token for a standing context. One whose library keeps the context it
// exported is refused: the session stays here with that context.
TEST_F(SncScriptedTest, ExportsWithALibraryThatMisbehavesSayHuh) {
  struct Row {
    int fault;
    int rc;
    unsigned char fix;
    const char *line;
  };
  const Row rows[] = {
      {2, SNCERR_OK, 0, "SncExportContext(): Huh? Exported gssapi sec_context has 0 bytes?\n"},
      {3, SNCERR_STRANGE_GSSAPI, 1,
       "Huh? SncExportContext() fails -- persistent GSS-API object(s): context "},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.fault);
    TearDown();
    SetUp();
    Acceptor();
    ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
    const gss_ctx_id_t ctx = hdl_->gss_ctx;
    g_export_fault = r.fault;
    const void *out = nullptr;
    int len = 0;
    unsigned char fix = 9;
    SNC_HDL h = hdl_;
    std::string trace;
    int rc = 0;
    {
      SncTraceCapture cap(1);
      rc = SncExportContext(&h, &out, &len, &fix);
      trace = cap.Text();
    }
    g_export_fault = 0;
    if (h == nullptr) hdl_ = nullptr;  // gone with the export
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(fix, r.fix);
    EXPECT_NE(trace.find(r.line), std::string::npos) << trace;
    if (r.rc == SNCERR_OK) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    // Refused: the session and the context the library kept stay here.
    ASSERT_NE(hdl_, nullptr);
    ASSERT_EQ(h, hdl_);
    EXPECT_EQ(hdl_->gss_ctx, ctx);
    EXPECT_EQ(out, nullptr);
    Step s = Out("still protected");
    EXPECT_EQ(s.rc, SNCERR_OK);
    EXPECT_EQ(s.reply_type, FR_DATA_WRAP);
  }
}

// A session bound to this process (credentials of a handshake under way, a
// context its library cannot export) is not exported: the export is
// refused and the session stays here, whole, rather than being freed with
// its context or credentials live and out of anyone's reach. Both forms.
TEST_F(SncScriptedTest, ExportOfASessionBoundHereKeepsIt) {
  struct Row {
    const char *what;
    bool established;
    bool movable;
  };
  const Row rows[] = {
      {"an initiator's credentials, its handshake under way", false, true},
      {"an initiator's credentials, not movable", false, false},
      {"a context that cannot be exported", true, false},
  };
  for (const Row &r : rows) {
    for (int form : {0, 1}) {
      SCOPED_TRACE(std::string(r.what) + (form ? " (buffer)" : " (pointer)"));
      TearDown();
      SetUp();
      const int creds_before = g_live_creds;
      if (r.established) {
        Acceptor();
        ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
      } else {
        Initiator(0);
      }
      hdl_->ctx_movable = r.movable ? 1 : 0;
      const gss_ctx_id_t ctx = hdl_->gss_ctx;
      const gss_cred_id_t cred = hdl_->gss_cred;
      ASSERT_TRUE(ctx != nullptr || cred != nullptr);
      const int live = g_live_creds;
      std::string buf(28000, '\x55');
      size_t len = 7;
      const void *out = nullptr;
      int out_len = 0;
      unsigned char fix = 9;
      SNC_HDL h = hdl_;
      const int rc = form ? SncExportContext_r(&h, buf.data(), buf.size(), &len, &fix)
                          : SncExportContext(&h, &out, &out_len, &fix);
      if (h == nullptr) hdl_ = nullptr;  // gone with the export
      EXPECT_EQ(rc, SNCERR_SESSION_ACTIVE);
      EXPECT_EQ(fix, 1);
      ASSERT_NE(hdl_, nullptr);  // still here
      ASSERT_EQ(h, hdl_);
      EXPECT_EQ(hdl_->gss_ctx, ctx);
      EXPECT_EQ(g_live_creds, live);
      EXPECT_EQ(len, form ? 0u : 7u);
      EXPECT_EQ(out_len, 0);
      if (r.established) {
        Step s = Out("still protected");
        EXPECT_EQ(s.rc, SNCERR_OK);
        EXPECT_EQ(s.reply_type, FR_DATA_WRAP);
      } else {
        EXPECT_EQ(hdl_->gss_cred, cred);
        EXPECT_EQ(hdl_->state, SNC_STATE_DO_INITIATE);
      }
      TearDown();
      EXPECT_EQ(g_live_creds, creds_before);  // nothing left live once it ends
      SetUp();
    }
  }
}

// The import checks the adapter index of a record that brings a token:
// one of no loaded adapter writes its line and fails -9; a good import
// names the new session as its out argument.
TEST_F(SncScriptedTest, ImportChecksTheAdapterIndexAndNamesTheSession) {
  Acceptor();
  ASSERT_EQ(In(Frame(FR_INIT, std::string("\x00", 1))).rc, SNCERR_OK);
  std::vector<unsigned char> buf(28000);
  size_t len = 0;
  unsigned char fix = 9;
  ASSERT_EQ(SncExportContext_r(&hdl_, buf.data(), buf.size(), &len, &fix), SNCERR_OK);
  ASSERT_EQ(hdl_, nullptr);
  buf.resize(len);
  uint32_t g = 0;
  memcpy(&g, buf.data() + 4, sizeof g);
  ASSERT_GT(g, 0u);
  std::vector<unsigned char> bad = buf;
  const uint32_t seven = 7;
  memcpy(bad.data() + 8 + offsetof(SNC_HDL_DESC, idx), &seven, sizeof seven);
  SNC_HDL h = nullptr;
  std::string trace;
  {
    SncTraceCapture cap(1);
    EXPECT_EQ(SncImportContext(bad.data(), static_cast<int>(bad.size()), &h), -9);
    trace = cap.Text();
  }
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(trace.find("SncImportContext(): Invalid idx(7) in exported context -- can not import!"),
            std::string::npos)
      << trace;
  {
    SncTraceCapture cap(2);
    ASSERT_EQ(SncImportContext(buf.data(), static_cast<int>(buf.size()), &h), SNCERR_OK);
    trace = cap.Text();
  }
  ASSERT_NE(h, nullptr);
  char addr[64];
  snprintf(addr, sizeof addr, "%p", static_cast<void *>(h));
  EXPECT_NE(trace.find("    out: &snc_hdl = " + std::string(addr) + "\n"), std::string::npos)
      << trace;
  hdl_ = h;  // the fixture ends it
}

TEST_F(SncScriptedTest, FailuresAndEndings) {
  struct Row {
    const char *what;
    bool initiator;
    std::string frame;
    int rc, state;
  };
  const Row rows[] = {
      {"mutual authentication not returned", true, Frame(FR_ACCEPT, "\x10"), SNCERR_MISSING_FEATURE,
       SNC_STATE_ERROR},
      {"accept failed", true, Frame(FR_ACCEPT_FAILED), SNCERR_AUTH_FAILED, SNC_STATE_DEAD},
      {"shutdown", true, Frame(FR_SHUTDOWN), SNCERR_SHUTDOWN, SNC_STATE_DEAD},
      {"shutdown with message", false, Frame(FR_SHUTDOWN_MSG, "", "bye"), SNCERR_SHUTDOWN_MSG,
       SNC_STATE_DEAD},
      {"another mechanism", false, Frame(FR_INIT, std::string("\x00", 1), "", 0, 77),
       SNCERR_INCOMPAT_MECH, SNC_STATE_ERROR},
      {"handshake step fails", false, Frame(FR_INIT, "\x02"), SNCERR_GSSAPI, SNC_STATE_ERROR},
      {"no source name", false, Frame(FR_INIT, "\x20"), SNCERR_AUTH_FAILED, SNC_STATE_ERROR},
      // A status beside the answer is no success: a replayed context token
      // is fatal while the context is built.
      {"replayed token, complete", false, Frame(FR_INIT, "\x80"), SNCERR_GSSAPI, SNC_STATE_ERROR},
      {"replayed token, continue", true, Frame(FR_ACCEPT, "\x81"), SNCERR_GSSAPI, SNC_STATE_ERROR},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    if (r.initiator) {
      Initiator(1);
      hdl_->auth_type = 1;
      // A first step that continues, so that FR_ACCEPT is expected.
      hdl_->state = SNC_STATE_INITIATING;
    } else {
      Acceptor();
    }
    Step s = In(r.frame);
    EXPECT_EQ(s.rc, r.rc);
    EXPECT_EQ(hdl_->state, r.state);
    if (r.rc == SNCERR_SHUTDOWN_MSG) EXPECT_EQ(s.data, "bye");
    if (r.state == SNC_STATE_DEAD) {
      EXPECT_EQ(In(Frame(FR_DATA_OPEN, "", "x")).rc, SNCERR_DEAD);
      EXPECT_EQ(Out("x").rc, SNCERR_DEAD);
    }
  }
}

// An acceptor that expects a peer of the second library stays undecided:
// the peer's first frame chooses the library, the authenticated name then
// must be the expected one.
TEST_F(SncScriptedTest, AcceptFromLeavesTheLibraryUndecided) {
  SNC_ADAPTER second = g_ad;
  second.pub.mech_id = 3;
  snprintf(second.short_name, sizeof second.short_name, "zorsso");
  snc_ads[1] = &second;
  snc_ads_count = 2;
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  EXPECT_EQ(SncSessionAcceptFrom(s, 0, "p/zorsso:alice"), SNCERR_OK);
  EXPECT_EQ(s->idx, SNC_IDX_UNDECIDED);
  EXPECT_EQ(s->peer.idx, 1);
  EXPECT_EQ(s->state, SNC_STATE_DO_ACCEPT);
  EXPECT_EQ(SncSessionDone(&s), SNCERR_OK);
  snc_ads[1] = nullptr;
  snc_ads_count = 1;
}

// Names: a name without a canonical form is exported as it was given (the
// failed canonicalisation only recorded); credentials acquired for a name
// whose record names no library are released again.
TEST_F(SncScriptedTest, NameExportAndCredentialsAfterFailures) {
  gss_name_t name = NewName("~bob");
  const gss_name_t given = name;
  SNC_NAME_ID rec{};
  SncTraceCapture cap(1);
  EXPECT_EQ(SncPExportGSSName(hdl_, 0, &name, &rec, true, true), SNCERR_OK);
  EXPECT_EQ(name, given);
  ASSERT_NE(rec.xp_name, nullptr);
  EXPECT_STREQ(rec.printable, "p:~bob");
  EXPECT_NE(cap.Text().find("Canonicalization of a name failed"), std::string::npos) << cap.Text();
  SncPReleaseName(&g_ad, "test", __LINE__, &name, hdl_);
  SncPFreeName(&rec);

  rec = SNC_NAME_ID{};
  ASSERT_EQ(SncPSetName(6, 0, "alice", 5, &rec), SNCERR_OK);
  rec.idx = 5;
  const int live = g_live_creds;
  OM_uint32 life = 1;
  EXPECT_EQ(SncPNameFromCred(hdl_, &rec, GSS_C_INITIATE, &life), SNCERR_INTERNAL);
  EXPECT_EQ(g_live_creds, live);
  SncPFreeName(&rec);
}

// The state machine's lines appear from their level on, not below it.
TEST_F(SncScriptedTest, StateMachineLinesAtTheirLevels) {
  constexpr unsigned kTriple3 = (3 << 1) | (3 << 3) | (3 << 5);  // min, max and use 3
  struct Row {
    const char *what;
    int level;
    std::function<void()> run;
    const char *line;
  };
  const Row rows[] = {
      {"acceptor takes the initiator's higher QOP", 3,
       [this] {
         Acceptor();
         hdl_->qop_use = SNC_QOP_INTEGRITY;
         In(Frame(FR_INIT, "\x01", "peer", kTriple3));
       },
       "  SncPFrameIn(): data_protection raised to initiator's qop = 3 (Privacy)\n"},
      {"initiator takes the acceptor's minimum", 2,
       [this] {
         Initiator(1);
         hdl_->qop_use = SNC_QOP_INTEGRITY;
         In(Frame(FR_INIT_REQ, "", "", kTriple3));
       },
       "  SncPFrameIn(): data_protection RAISED to acceptor's qop_min = 3 (Privacy)\n"},
      {"acceptor adjusts to its first data", 2,
       [this] {
         Acceptor();
         In(Frame(FR_INIT, std::string("\x00", 1)));
         hdl_->qop_min = SNC_QOP_OPEN;
         In(Frame(FR_DATA_MIC, std::string("\x00", 1), "data"));
       },
       "  SncPFrameIn(): adjusting QOP to 2 (Integrity)\n"},
      {"expected peer authenticated", 2,
       [this] {
         ASSERT_EQ(SncPSetNewName(hdl_, &hdl_->peer, "p:alice", 0, false), SNCERR_OK);
         Acceptor();
         In(Frame(FR_INIT, std::string("\x00", 1)));
       },
       "  SncPEstablishContext(): requested authentication succeeded for\n"
       "    peer = \"p:alice\"\n"},
      {"another peer than the expected one", 1,
       [this] {
         ASSERT_EQ(SncPSetNewName(hdl_, &hdl_->peer, "p:alice", 0, false), SNCERR_OK);
         Acceptor();
         In(Frame(FR_INIT, "\x40"));
       },
       "*** ERROR => SncPEstablishContext(): SNCERR_AUTH_MISMATCH -- wrong peer!\n"
       "   expecting   = \"p:alice\"\n   but peer is = \"p:mallory\"\n"},
      {"refresh refused by the initiator", 3,
       [this] {
         Acceptor();
         In(Frame(FR_INIT, std::string("\x00", 1)));
         hdl_->state = SNC_STATE_DO_ACC_REFR;
         In(Frame(FR_REJECTED, "", "", SNC_FRF_REFRESH));
       },
       "SncPFrameIn(): Refresh request rejected\n"},
  };
  for (const Row &r : rows) {
    for (int level : {r.level, r.level - 1}) {
      SCOPED_TRACE(std::string(r.what) + " at level " + std::to_string(level));
      TearDown();
      SetUp();
      SncTraceCapture cap(level);
      r.run();
      EXPECT_EQ(cap.Text().find(r.line) != std::string::npos, level == r.level) << cap.Text();
    }
  }
}

}  // namespace
