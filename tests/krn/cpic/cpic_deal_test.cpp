// The end of a conversation, the error sent to the partner and cancel, over
// a scripted gateway connection.
#include <gtest/gtest.h>

#include <cerrno>

#include "cpic_gwio_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

// Runs the calls that end or cancel a conversation against a GwScript, which plays the gateway:
// queued answers are read from it and written messages are kept in it. The fixture takes one
// conversation, DEAL0001, and attaches the script. A test queues the answers before its call, then
// checks the result, the header bytes in script.written, the slot's in_use and the thread's error
// record. The clock, the close counter and the script pointer are globals, so the fixture sets
// them for each test.
int g_closes = 0;
int CountClose(NI_HDL, int) {
  ++g_closes;
  return 0;
}

class Deal : public ::testing::Test {
 protected:
  // The conversation can be taken only after STInitGlobals. A failed ASSERT here leaves e null,
  // and gtest then skips the test body but still runs TearDown.
  void SetUp() override {
    FreshCpicLayer();
    g_clock = 1000;
    g_closes = 0;
    CpicIoSetClock(ScriptClock);
    int rc = -1;
    ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
    e = TakeConv(Id("DEAL0001"));
    ASSERT_NE(e, nullptr);
    AttachScript(e, &script);
    e->close_fn = CountClose;
  }
  void TearDown() override {
    CpicIoSetClock(nullptr);
    // The script is a member and dies with the fixture, so the global must not keep pointing to
    // it.
    g_script = nullptr;
    CpicProExit();
  }
  void Queue(std::vector<unsigned char> m) { script.steps.push_back({0, std::move(m), -1}); }

  GwScript script;
  CONV_PROTO *e = nullptr;
};

TEST_F(Deal, AClientConversationClosesItsHandleOnceAndFreesItsSlot) {
  Queue(Response(CM_DEALLOCATED_NORMAL, GW_SHUTDOWN));
  e->write_hdl = 7;  // the same handle as read_hdl
  ErrSet(cU("OWN"), 1, cU("own.c"), 1, cU("cause"), C_TP_START, cU(""));
  // Set to a known value beforehand, so that a change made by the drain or the close would show.
  errno = EPIPE;
  EXPECT_EQ(STIDEAL(e), CM_DEALLOCATED_NORMAL);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(g_closes, 1);
  EXPECT_EQ(e->in_use.load(), 0);
  EXPECT_EQ(STIDEAL(nullptr), CM_OK);
}

// The record of the failure that ends a conversation is kept before the
// drain: a pending answer that clears or replaces the thread's record
// leaves it as it was.
TEST_F(Deal, ThePendingAnswerLeavesTheThreadsRecord) {
  struct Case {
    const char *what;
    unsigned zorRc;
    int result;
  } cases[] = {{"an answer without a code", 0, CM_OK},
               {"the gateway's shutdown", GW_SHUTDOWN, CM_DEALLOCATED_NORMAL}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // STIDEAL frees the slot, so each round takes a conversation of its own; the fixture's
    // DEAL0001 is not ended here.
    CONV_PROTO *d = TakeConv(Id("DEAL0002"));
    ASSERT_NE(d, nullptr);
    AttachScript(d, &script);
    d->close_fn = CountClose;
    Queue(Response(0, c.zorRc));
    ErrSet(cU("OWN"), 1, cU("own.c"), 1, cU("cause"), C_TP_START, cU(""));
    // The two answers give different results, yet the record set above must survive both.
    EXPECT_EQ(STIDEAL(d), c.result);
    EXPECT_EQ(LastZorRc(), C_TP_START);
  }
}

TEST_F(Deal, AnAcceptedConversationHandsTheConnectionBack) {
  CONV_PROTO *reg = TakeConv(Id("REG00001"));
  ASSERT_NE(reg, nullptr);
  reg->is_registration = 1;
  reg->reg_state = REG_RUNNING;
  reg->read_hdl = reg->write_hdl = 7;
  e->reg_state = REG_RUNNING;
  // The link to the registration is its slot index, not a pointer.
  e->reg_hook = reg->conv_idx;
  EXPECT_EQ(STIDEAL(e), CM_OK);
  // The connection lives on with the registration: nothing is closed, its slot stays in use and
  // its state goes from REG_RUNNING back to REG_INIT, while the conversation's own slot is freed.
  EXPECT_EQ(g_closes, 0);
  EXPECT_EQ(reg->reg_state, REG_INIT);
  EXPECT_EQ(reg->in_use.load(), 1);
  EXPECT_EQ(e->in_use.load(), 0);
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(script.written[0][1], F_ZOR_UNACCPTP);
}

TEST_F(Deal, CancelTypesAndTheConfirmation) {
  struct Case {
    int type;
    unsigned char info3;
  } cases[] = {{ZOR_CM_CANCEL_HARD, GW_CANCEL_HARD}, {ZOR_CM_CANCEL_SOFT, GW_CANCEL_SOFT}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    // Assigning in place empties the written messages but keeps the address that AttachScript was
    // given, so the count of one below holds in each round.
    script = GwScript{};
    e->call_interrupted = 1;
    e->interrupted_func = CMRCV;
    e->cancel_req = 1;
    Queue(Response(CM_OK));  // the cancelled call's late answer
    Queue(Response(CM_CANCEL_REQUEST));
    EXPECT_EQ(ZOR_CMCANCEL(Id("DEAL0001").b, &c.type, nullptr), CM_OK);
    ASSERT_EQ(script.written.size(), 1u);
    EXPECT_EQ(script.written[0][1], F_ZOR_CANCEL);
    // Byte 16 of the request header tells a hard cancel from a soft one.
    EXPECT_EQ(script.written[0][16], c.info3);
    EXPECT_EQ(e->call_interrupted, 0);
    EXPECT_EQ(e->cancel_req, 0);
  }
  int rc = -1;
  const int hard = ZOR_CM_CANCEL_HARD, bad = 2;
  // The loop left call_interrupted at 0, so a valid cancel is now refused by state. The bad type
  // below still yields CM_PARAMETER_ERROR, which shows that parameters are checked before the
  // state.
  EXPECT_EQ(ZOR_CMCANCEL(Id("DEAL0001").b, &hard, &rc), CM_PROGRAM_STATE_CHECK);
  EXPECT_EQ(LastZorRc(), C_STATE_CHECK);
  EXPECT_NE(UcString(ErrGetFld(ERR_FLD_DETAIL)).find(cU("without interruption=0")), UcString::npos);
  EXPECT_EQ(ZOR_CMCANCEL(Id("DEAL0001").b, &bad, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMCANCEL(Id("DEAL0001").b, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMCANCEL(nullptr, &hard, &rc), CM_PARAMETER_ERROR);
}

TEST_F(Deal, CanceledNeedsARequest) {
  int rc = -1;
  EXPECT_EQ(ZOR_CMCANCELED(Id("DEAL0001").b, &rc), CM_PROGRAM_STATE_CHECK);
  EXPECT_EQ(LastZorRc(), C_STATE_CHECK);
  EXPECT_TRUE(script.written.empty());
  e->cancel_req = 1;
  // Received data still waiting in the buffer is dropped by the call.
  e->buffer_state = CPIC_BUFFER_DATA;
  EXPECT_EQ(ZOR_CMCANCELED(Id("DEAL0001").b, &rc), CM_OK);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_EMPTY);
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(script.written[0][1], F_ZOR_CANCELED);
}

TEST_F(Deal, SendErrInfoCarriesTheRecordAndEndsTheConversation) {
  ErrSet(cU("APP"), 1, cU("app.c"), 3, cU("application failed"), C_TP_START, cU(""));
  int rc = -1;
  EXPECT_EQ(ZOR_CMSENDERRINFO(Id("DEAL0001").b, C_TP_START, CM_DEALLOCATED_ABEND, &rc), CM_OK);
  ASSERT_EQ(script.written.size(), 1u);
  const std::vector<unsigned char> &m = script.written[0];
  ASSERT_GT(m.size(), 80u);
  EXPECT_EQ(m[1], F_DEALLOCATE);
  EXPECT_EQ(m[30], SYNC_CPIC_FUNCTION | WITH_ERR_INFO);
  // Bytes 8 and 9 hold the length behind the 80-byte header, high byte first: a message of 380
  // bytes has 300 there, so 1 and 44.
  EXPECT_EQ(static_cast<size_t>((m[8] << 8) | m[9]), m.size() - 80);
  EXPECT_EQ(0, memcmp(m.data() + 80, "*ERR*", 5));
  EXPECT_EQ(e->in_use.load(), 0);
  // The thread keeps its own record.
  EXPECT_EQ(LastZorRc(), C_TP_START);
}

// The call opens the conversation's trace once the checks passed, and the
// gateway's last answer, read while the conversation ends, leaves the
// caller's record.
TEST_F(Deal, SendErrInfoTracesItsBannerAndKeepsTheRecordPastThePendingAnswer) {
  ScopedTraceFile trace(e->trace_file, e->trace_level, 2);
  ASSERT_TRUE(trace.Ok());
  Queue(Response(0, 0));
  ErrSet(cU("APP"), 1, cU("app.c"), 3, cU("application failed"), C_TP_START, cU(""));
  EXPECT_EQ(ZOR_CMSENDERRINFO(Id("DEAL0001").b, C_TP_START, CM_DEALLOCATED_ABEND, nullptr), CM_OK);
  EXPECT_EQ(LastZorRc(), C_TP_START);
  const std::string text = trace.Text();
  const size_t banner = text.find("*************** ZOR_CMSENDERRINFO ***************\n");
  ASSERT_NE(banner, std::string::npos) << text;
  // Each search starts at the previous hit, so the order of the lines is checked too.
  const size_t id = text.find("] ZOR_CMSENDERRINFO: conversation_ID: DEAL0001\n", banner);
  ASSERT_NE(id, std::string::npos) << text;
  EXPECT_NE(text.find("] ZOR_CMSENDERRINFO: (", id), std::string::npos) << text;
}

TEST_F(Deal, SendErrInfoWithoutRecordSendsTheHeaderAlone) {
  // A record left on the thread would be sent along and set WITH_ERR_INFO in byte 30.
  ErrClear();
  EXPECT_EQ(ZOR_CMSENDERRINFO(Id("DEAL0001").b, 0, CM_DEALLOCATED_NORMAL, nullptr), CM_OK);
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(script.written[0].size(), 80u);
  EXPECT_EQ(script.written[0][30], SYNC_CPIC_FUNCTION);
}

}  // namespace
