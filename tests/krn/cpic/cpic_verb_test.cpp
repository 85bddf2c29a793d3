// The conversation verbs over a scripted gateway connection: the send
// counter and buffering states, the combined request and its flags,
// receive with its time-outs, pings, lengths and codes, listen, allocate,
// flush and deallocate.
#include "cpic_verb_testutil.h"

#include <functional>

#include "krn/cpic/cpicchar.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"

namespace {

using Verb = VerbConv;

TEST_F(Verb, FiveSendsGoOutAsynchronouslyTheSixthWaits) {
  e->buffer_state = CPIC_BUFFER_DISABLED;
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    if (i == 6) Queue(Answer(CM_OK, 0));
    const int reads = script.reads;
    EXPECT_EQ(Send(10 * i), CM_OK);
    ASSERT_EQ(script.written.size(), static_cast<size_t>(i));
    const std::vector<unsigned char> &m = script.written.back();
    ASSERT_EQ(m.size(), 80u + 10 * i);
    EXPECT_EQ(m[1], i == 6 ? F_SEND_DATA : F_ASEND_DATA);
    EXPECT_EQ(m[30], i == 6 ? SYNC_CPIC_FUNCTION : 0);
    EXPECT_EQ(At32(m, 48), 10u * i);
    EXPECT_EQ(script.reads - reads, i == 6 ? 1 : 0);
  }
  EXPECT_EQ(e->send_count, 1);
}

TEST_F(Verb, BufferingHoldsTheFirstSendAndTheReceiveCarriesIt) {
  ASSERT_EQ(e->buffer_state, CPIC_BUFFER_EMPTY);
  const unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(Send(10, data), CM_OK);
  EXPECT_TRUE(script.written.empty());
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_DATA);
  Queue(Answer(CM_OK, 5));
  std::vector<unsigned char> got;
  EXPECT_EQ(Receive(100, &got), CM_OK);
  ASSERT_EQ(script.written.size(), 1u);
  const std::vector<unsigned char> &m = script.written[0];
  ASSERT_EQ(m.size(), 80u + 10 + 8);
  EXPECT_EQ(m[1], F_ZOR_SEND);
  EXPECT_EQ(m[30], WITH_GW_ZOR_PARAMS_HDR | SYNC_CPIC_FUNCTION);
  EXPECT_EQ(m[31], F_V_SEND_DATA | F_V_RECEIVE);
  EXPECT_EQ(GwGet16(m.data() + 26), 8u);
  EXPECT_EQ(0, memcmp(m.data() + 80, data, 10));
  EXPECT_EQ(At32(m, 90), 10u);
  EXPECT_EQ(At32(m, 94), 100u);
  EXPECT_EQ(got, (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  EXPECT_EQ(data_received, 2);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_EMPTY);
}

TEST_F(Verb, TwoSendsInARowWriteTheHeldBlockFirstAndStopBuffering) {
  EXPECT_EQ(Send(3), CM_OK);
  int length = 7, rts = -1;
  const unsigned char data[7] = {7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(STSEND(id(), data, &length, &rts, nullptr), CM_OK);
  EXPECT_EQ(length, 7);
  ASSERT_EQ(script.written.size(), 2u);
  EXPECT_EQ(script.written[0].size(), 83u);
  EXPECT_EQ(script.written[0][1], F_ASEND_DATA);
  EXPECT_EQ(script.written[1].size(), 87u);
  EXPECT_EQ(script.written[1][80], 7);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_DEACT);
  EXPECT_EQ(e->send_count, 1);  // the held block's request is not counted
}

TEST_F(Verb, LengthsOutOfRangeAreRefusedWithTheirValue) {
  e->buffer_state = CPIC_BUFFER_DISABLED;
  struct Case {
    int length;
    int result;
    const char *value;
  } cases[] = {{32000, CM_OK, nullptr},
               {32001, CM_PARAMETER_ERROR, "32001"},
               {-1, CM_PARAMETER_ERROR, "-1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(Send(c.length), c.result);
    if (c.value != nullptr) {
      EXPECT_NE(ErrText().find("parameter=send_length / value=" + std::string(c.value)),
                std::string::npos)
          << ErrText();
    }
  }
  EXPECT_EQ(script.written.size(), 1u);
  EXPECT_EQ(Receive(32001), CM_PARAMETER_ERROR);
  EXPECT_NE(ErrText().find("value=32001"), std::string::npos);
  // Also while a listen waits: the length bounds the copy.
  e->buffer_state = CPIC_BUFFER_LISTEN;
  EXPECT_EQ(Receive(40000), CM_PARAMETER_ERROR);
  EXPECT_EQ(script.written.size(), 1u);
}

// A verb's failure goes into the conversation's own trace at its level,
// whatever the CPI-C trace's level; the CPI-C trace does not get it.
TEST_F(Verb, AVerbsErrorInformationGoesToTheConversationsTrace) {
  e->buffer_state = CPIC_BUFFER_DISABLED;
  struct Case {
    const char *what;
    std::function<int()> call;
    const char *text;
  } cases[] = {
      {"send length", [&] { return Send(32001); }, "parameter=send_length / value=32001"},
      {"receive length", [&] { return Receive(32001); }, "value=32001"},
      {"cancel request pending",
       [&] {
         e->cancel_req = 1;
         const int result = Send(1);
         e->cancel_req = 0;
         return result;
       },
       "cancel request received"},
      {"conversation type out of range",
       [&] {
         const int type = 2;
         return STSCT(id(), &type, nullptr);
       },
       "parameter=conversation_type / value=2"},
      {"tp name without its length", [&] { return STSTPN(id(), cU("TP"), nullptr, nullptr); },
       "function=STSTPN / parameter=namelen"},
      {"combined send with an unknown flag",
       [&] {
         unsigned char buf[4] = {};
         int length = 0, requested = 0, dr, rl, sr, rts;
         return ZOR_CMVSEND(id(), buf, &length, &requested, &dr, &rl, &sr, &rts, nullptr, 0x01);
       },
       "parameter=opcode"},
  };
  for (const Case &c : cases) {
    for (int level : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + " at conversation level " + std::to_string(level));
      ScopedTraceFile library(cpic_tf, cpic_tl, 2);
      ScopedTraceFile conversation(e->trace_file, e->trace_level, level);
      ASSERT_TRUE(library.Ok() && conversation.Ok());
      EXPECT_NE(c.call(), CM_OK);
      const std::string own = conversation.Text(), lib = library.Text();
      EXPECT_EQ(own.find(c.text) != std::string::npos, level >= 2) << own;
      EXPECT_EQ(lib.find(c.text), std::string::npos) << lib;
    }
  }
}

TEST_F(Verb, ASynchronousSendThatTimesOutIsRepeated) {
  e->buffer_state = CPIC_BUFFER_DISABLED;
  e->send_count = 5;
  e->timeout = 100;
  EXPECT_EQ(Send(4), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(e->interrupted_func, CMSEND);
  EXPECT_EQ(e->call_interrupted, 1);
  // Another verb must wait for the send.
  EXPECT_EQ(Receive(10), CM_PRODUCT_SPECIFIC_ERROR);
  Queue(Answer(CM_OK, 0));
  EXPECT_EQ(Send(4), CM_OK);
  EXPECT_EQ(script.written.size(), 1u);
  EXPECT_EQ(e->interrupted_func, 0);
  EXPECT_EQ(e->send_count, 0);
}

// A cancel that the synchronisation of a send returns ends the send at
// once: the synchronisation's own end is the last line, whether it was
// asked for by the answer or continues one that timed out.
TEST_F(Verb, ACancelFromTheSendsSynchronisationIsReturnedAsItStands) {
  std::vector<unsigned char> asks = Answer(CM_OK, 0);
  asks[30] = CPIC_SYNC_REQ;
  for (bool timedOut : {false, true}) {
    SCOPED_TRACE(timedOut);
    e->buffer_state = CPIC_BUFFER_DISABLED;
    e->send_count = 5;
    e->timeout = timedOut ? 100 : -1;
    ScopedTraceFile trace(e->trace_file, e->trace_level, 2);
    Queue(asks);
    if (timedOut) {
      EXPECT_EQ(Send(4), CM_ZOR_TIMEOUT_RETRY);
      EXPECT_EQ(e->interrupted_func, CM_ZOR_SYNC);
    }
    Queue(Answer(CM_CANCEL_REQUEST, 0));
    EXPECT_EQ(Send(4), CM_CANCEL_REQUEST);
    const std::string text = trace.Text();
    EXPECT_EQ(text.find("STSEND: ok\n"), std::string::npos) << text;
    EXPECT_EQ(text.size() - text.rfind("STSYNC: ok\n"), strlen("STSYNC: ok\n")) << text;
    EXPECT_EQ(ZOR_CMCANCELED(id(), nullptr), CM_OK);
  }
}

// The trace lines of a send, as far as they follow the data: the way it
// goes out comes before the copy (also of no bytes), and with SNC the data
// after it are named once they went out, also when there are none.
TEST_F(Verb, SendTraceLinesInTheirOrder) {
  struct Case {
    const char *what;
    bool snc;
    bool combined;
    int length;
    std::vector<std::string> lines;  // in this order
    std::vector<std::string> absent = {};
    int writeNi = 0;
  } cases[] = {
      {"send, SNC, no data",
       true,
       false,
       0,
       {"STSEND: send asynchronously\n", "data after snc\n", "STSEND: ok\n"}},
      {"combined, SNC, no data",
       true,
       true,
       0,
       {"STISEND: send asynchronously\n", "STISEND GW_TOTAL_ZORSEND_HDR_LEN: 88\n",
        "data after SNC\n", "STISEND: ok\n"}},
      {"combined, copied",
       false,
       true,
       10,
       {"STISEND: send asynchronously\n", "STISEND: memcpy needed for 10 bytes\n",
        "STISEND GW_TOTAL_ZORSEND_HDR_LEN: 88\n", "STISEND: ok\n"}},
      {"combined, nothing copied",
       false,
       true,
       0,
       {"STISEND: send asynchronously\n", "STISEND: memcpy needed for 0 bytes\n",
        "STISEND GW_TOTAL_ZORSEND_HDR_LEN: 88\n", "STISEND: ok\n"}},
      // Last: the failed write releases the conversation.
      {"combined, SNC, write fails",
       true,
       true,
       0,
       {"STISEND GW_TOTAL_ZORSEND_HDR_LEN: 88\n"},
       {"data after SNC\n"},
       NIECONN_BROKEN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    e->buffer_state = CPIC_BUFFER_DISABLED;
    e->send_count = 0;
    e->snc_state = c.snc ? CPIC_SNC_ON : CPIC_SNC_OFF;
    script.write_ni = c.writeNi;
    ScopedTraceFile trace(e->trace_file, e->trace_level, 2);
    std::vector<unsigned char> buf(16, 1);
    int length = c.length, requested = 0, dr, rl, sr, rts;
    const int expected = c.writeNi == 0 ? CM_OK : CM_PRODUCT_SPECIFIC_ERROR;
    if (c.combined)
      EXPECT_EQ(ZOR_CMVSEND(id(), buf.data(), &length, &requested, &dr, &rl, &sr, &rts, nullptr, 0),
                expected);
    else
      EXPECT_EQ(Send(c.length), expected);
    const std::string text = trace.Text();
    for (const std::string &line : c.absent)
      EXPECT_EQ(text.find(line), std::string::npos) << line << ":\n" << text;
    size_t at = 0;
    for (const std::string &line : c.lines) {
      const size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " after offset " << at << ":\n" << text;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  e->snc_state = CPIC_SNC_OFF;
}

TEST_F(Verb, ACancelRequestRefusesSendsUntilConfirmed) {
  e->buffer_state = CPIC_BUFFER_DISABLED;
  Queue(Answer(CM_CANCEL_REQUEST, 0));
  EXPECT_EQ(Receive(10), CM_CANCEL_REQUEST);
  EXPECT_EQ(received, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Send(1), CM_PROGRAM_STATE_CHECK);
    EXPECT_NE(ErrText().find("cancel request received"), std::string::npos) << ErrText();
  }
  EXPECT_EQ(ZOR_CMCANCELED(id(), nullptr), CM_OK);
  EXPECT_EQ(Send(1), CM_OK);
}

TEST_F(Verb, APollSendsTheRequestFirstAndReadsInTheRepeat) {
  e->timeout = 0;
  EXPECT_EQ(Receive(50), CM_ZOR_TIMEOUT_RETRY);
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(script.written[0][1], F_RECEIVE);
  EXPECT_EQ(At32(script.written[0], 48), 50u);
  EXPECT_EQ(script.reads, 0);
  EXPECT_EQ(e->call_interrupted, 1);
  EXPECT_EQ(e->interrupted_func, CMRCV);
  // A send may follow an interrupted receive.
  e->buffer_state = CPIC_BUFFER_DISABLED;
  EXPECT_EQ(Send(1), CM_OK);
  Queue(Answer(CM_OK, 3));
  script.written.clear();
  EXPECT_EQ(Receive(50), CM_OK);
  EXPECT_TRUE(script.written.empty());
  EXPECT_EQ(received, 3);
  EXPECT_EQ(script.read_timeouts.back(), 0);
}

// The first call of a poll reads nothing and says so: the receive and the
// combined send each in their own words, in the trace.
TEST_F(Verb, APollsFirstCallSaysSoInTheVerbsOwnWords) {
  const auto poll = [&](const std::function<int()> &call) {
    FILE *trace = tmpfile();
    e->trace_level = 2;
    e->trace_file = trace;
    e->timeout = 0;
    EXPECT_EQ(call(), CM_ZOR_TIMEOUT_RETRY);
    e->trace_file = nullptr;
    const std::string text = TraceFileText(trace);
    fclose(trace);
    return text;
  };
  const std::string receive = poll([&] { return Receive(50); });
  TearDown();
  SetUp();
  const std::string combined = poll([&] {
    std::vector<unsigned char> buf(16, 1);
    int length = 4, requested = 16, dr, rl, sr, rts;
    return ZOR_CMVSEND(id(), buf.data(), &length, &requested, &dr, &rl, &sr, &rts, nullptr,
                       CPIC_VSEND_RECEIVE);
  });
  EXPECT_NE(receive.find("STIRCV:  don't return data in CMRCV's first call with timeout == 0\n"),
            std::string::npos)
      << receive;
  EXPECT_NE(combined.find("STISEND:  don't return data in first call with timeout == 0\n"),
            std::string::npos)
      << combined;
  EXPECT_EQ(combined.find("CMRCV's"), std::string::npos) << combined;
}

TEST_F(Verb, AnswersClaimingMoreThanArrivedAreProtocolErrors) {
  struct Case {
    int data;
    long long claimed;
    int requested;
    int result;
  } cases[] = {{10, 10, 10, CM_OK},
               {10, 4, 10, CM_OK},
               {10, 11, 100, CM_PRODUCT_SPECIFIC_ERROR},
               {0, 0xFFFFFFFF, 100, CM_PRODUCT_SPECIFIC_ERROR},
               {20, 20, 10, CM_PRODUCT_SPECIFIC_ERROR}};  // longer than the buffer
  for (const Case &c : cases) {
    SCOPED_TRACE(c.claimed);
    if (Gone()) {
      e = TakeConv(conv);
      ASSERT_NE(e, nullptr);
      AttachScript(e, &script);
      e->close_fn = [](NI_HDL, int) { return 0; };
    }
    Queue(Answer(CM_OK, c.data, 2, 0, c.claimed));
    EXPECT_EQ(Receive(c.requested), c.result);
    EXPECT_EQ(Gone(), c.result != CM_OK);
    if (c.result == CM_OK) EXPECT_EQ(received, c.claimed);
    if (c.result != CM_OK) EXPECT_EQ(received, 0);
  }
}

TEST_F(Verb, CodesOfTheAnswer) {
  struct Case {
    int appc;
    int result;
    bool gone;
    int delivered;
  } cases[] = {{CM_DEALLOCATED_NORMAL, CM_DEALLOCATED_NORMAL, true, 6},
               {CM_DEALLOCATED_ABEND, CM_DEALLOCATED_ABEND, true, 0},
               {CM_RESOURCE_FAILURE_RETRY, CM_RESOURCE_FAILURE_RETRY, true, 0},
               {CM_TP_NOT_AVAILABLE_RETRY, CM_TP_NOT_AVAILABLE_RETRY, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.appc);
    if (Gone()) {
      e = TakeConv(conv);
      ASSERT_NE(e, nullptr);
      AttachScript(e, &script);
      e->close_fn = [](NI_HDL, int) { return 0; };
    }
    Queue(Answer(c.appc, 6));
    std::vector<unsigned char> got;
    EXPECT_EQ(Receive(100, &got), c.result);
    EXPECT_EQ(received, c.delivered);
    EXPECT_EQ(Gone(), c.gone);
  }
}

TEST_F(Verb, APingInTheSelectSetEndsTheReceive) {
  e->in_selset = 1;
  script.steps.push_back({NIEPING, {}, -1});
  EXPECT_EQ(Receive(10), CM_ZOR_PING_RECEIVED);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_LISTEN);
  EXPECT_EQ(e->call_interrupted, 0);
  // The next receive reads the answer without a new request.
  Queue(Answer(CM_OK, 2));
  EXPECT_EQ(Receive(10), CM_OK);
  EXPECT_EQ(script.written.size(), 1u);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_EMPTY);
}

TEST_F(Verb, ListenWithoutTheSelectSet) {
  EXPECT_EQ(ZOR_CMLISTEN3(id(), nullptr, nullptr), CM_UNSUCCESSFUL);
  int big = 32001;
  EXPECT_EQ(ZOR_CMLISTEN3(id(), &big, nullptr), CM_PARAMETER_ERROR);
  EXPECT_TRUE(script.written.empty());
}

TEST_F(Verb, ListenSendsTheReceiveRequestAndWaitsInTheSet) {
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  struct Case {
    int state;
    unsigned char request;
    size_t size;
    size_t askAt;
  } cases[] = {{CPIC_BUFFER_EMPTY, F_RECEIVE, 80, 48},
               {CPIC_BUFFER_DISABLED, F_RECEIVE, 80, 48},
               {CPIC_BUFFER_DATA, F_ZOR_SEND, 80 + 6 + 8, 90}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    script.written.clear();
    e->buffer_state = c.state;
    e->buf_len = 6;
    STIGetSendBuf(e);
    EXPECT_EQ(ZOR_CMLISTEN3(id(), nullptr, nullptr), CM_OK);
    ASSERT_EQ(script.written.size(), 1u);
    EXPECT_EQ(script.written[0][1], c.request);
    EXPECT_EQ(script.written[0].size(), c.size);
    EXPECT_EQ(At32(script.written[0], c.askAt), 32000u);
    EXPECT_EQ(script.reads, 0);
    EXPECT_EQ(e->buffer_state, CPIC_BUFFER_LISTEN);
    EXPECT_EQ(e->in_selset, 1);
    e->in_selset = 0;
  }
  // A request that does not go out is reported by the listen itself.
  script.write_ni = NIECONN_BROKEN;
  e->buffer_state = CPIC_BUFFER_EMPTY;
  EXPECT_EQ(ZOR_CMLISTEN3(id(), nullptr, nullptr), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_TRUE(Gone());
}

// The answer to a listen is as long as the listen asked: receives of less
// take it in pieces, the rest without a request; a conversation whose
// buffering was off keeps it off afterwards.
TEST_F(Verb, AListensAnswerIsTakenInPiecesAndBufferingStaysAsItWas) {
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  struct Case {
    int state;
    size_t writtenBySend;  // requests a send of 10 bytes writes afterwards
  } cases[] = {{CPIC_BUFFER_EMPTY, 0}, {CPIC_BUFFER_DISABLED, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    script = GwScript{};
    e->buffer_state = c.state;
    int asked = 28000;
    ASSERT_EQ(ZOR_CMLISTEN3(id(), &asked, nullptr), CM_OK);
    ASSERT_EQ(script.written.size(), 1u);
    EXPECT_EQ(At32(script.written[0], 48), 28000u);
    Queue(Answer(CM_OK, 200, 2, 1));
    std::vector<unsigned char> first, second;
    EXPECT_EQ(Receive(100, &first), CM_OK);
    EXPECT_EQ(received, 100);
    EXPECT_EQ(data_received, 3);  // CM_INCOMPLETE_DATA_RECEIVED
    EXPECT_EQ(status_received, 0);
    EXPECT_EQ(Receive(100, &second), CM_OK);
    EXPECT_EQ(received, 100);
    EXPECT_EQ(data_received, 2);
    EXPECT_EQ(status_received, 1);
    ASSERT_EQ(first.size(), 100u);
    ASSERT_EQ(second.size(), 100u);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(second[0], 101);
    EXPECT_EQ(second[99], 200);
    EXPECT_EQ(script.written.size(), 1u);
    ASSERT_FALSE(Gone());
    EXPECT_EQ(e->buffer_state, c.state);
    EXPECT_EQ(Send(10), CM_OK);
    EXPECT_EQ(script.written.size(), 1u + c.writtenBySend);
    e->in_selset = 0;
    e->buffer_state = CPIC_BUFFER_EMPTY;
  }
}

// SNC data held in memory: the listen asks the gateway for nothing, and
// the set reports the conversation at once.
TEST_F(Verb, AListenOnHeldDataIsReportedByTheSet) {
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  int value = 0;
  e->sel_data = &value;
  e->snc_state = CPIC_SNC_ON;
  ZOR_RAW *buf = STIGetSendBuf(e);
  ASSERT_NE(buf, nullptr);
  memset(buf + CPIC_SEND_DATA_OFF, 0x5A, 3000);
  e->snc_data_ptr = buf + CPIC_SEND_DATA_OFF;
  e->snc_avail = 3000;
  e->snc_saved_status[0] = 2;
  ASSERT_EQ(ZOR_CMLISTEN3(id(), nullptr, nullptr), CM_OK);
  EXPECT_TRUE(script.written.empty());
  EXPECT_EQ(ZOR_CMLISTEN(2000, nullptr), CM_OK);
  NI_HDL h = -1;
  void *got = nullptr;
  ASSERT_EQ(ZOR_CMGETNEXTHDL(&h, &got, nullptr), CM_OK);
  EXPECT_EQ(h, e->read_hdl);
  EXPECT_EQ(got, &value);
  EXPECT_EQ(ZOR_CMLISTEN(0, nullptr), CM_ZOR_TIMEOUT_RETRY);
  std::vector<unsigned char> data;
  EXPECT_EQ(Receive(3000, &data), CM_OK);
  EXPECT_EQ(data.size(), 3000u);
  EXPECT_EQ(data_received, 2);
  EXPECT_TRUE(script.written.empty());
  EXPECT_EQ(script.reads, 0);
}

// Between the pieces of a listen's answer the rest lies in the send
// buffer's data area: a send of any kind is refused there and sends
// nothing, and the next receive gets the rest as it came.
TEST_F(Verb, ASendBetweenThePiecesOfAListensAnswerLeavesTheRest) {
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  std::vector<unsigned char> other(50, 0x77);
  const struct Case {
    const char *what;
    int (*send)(const char *id, unsigned char *data);
  } cases[] = {
      {"send",
       [](const char *id, unsigned char *data) {
         int length = 50, rts = -1;
         return STSEND(id, data, &length, &rts, nullptr);
       }},
      {"combined send with data",
       [](const char *id, unsigned char *data) {
         int length = 50, requested = 50, dr = -1, rl = -1, sr = -1, rts = -1;
         return ZOR_CMVSEND(id, data, &length, &requested, &dr, &rl, &sr, &rts, nullptr,
                            CPIC_VSEND_RECEIVE);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    script = GwScript{};
    int asked = 28000;
    ASSERT_EQ(ZOR_CMLISTEN3(id(), &asked, nullptr), CM_OK);
    Queue(Answer(CM_OK, 200, 2, 1));
    std::vector<unsigned char> first, rest;
    ASSERT_EQ(Receive(100, &first), CM_OK);
    EXPECT_EQ(data_received, 3);  // CM_INCOMPLETE_DATA_RECEIVED
    EXPECT_NE(c.send(id(), other.data()), CM_OK);
    EXPECT_EQ(script.written.size(), 1u);
    ASSERT_FALSE(Gone());
    EXPECT_EQ(Receive(100, &rest), CM_OK);
    ASSERT_EQ(rest.size(), 100u);
    for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], (101 + i) & 0xFF) << i;
    EXPECT_EQ(data_received, 2);
    EXPECT_EQ(status_received, 1);
    e->in_selset = 0;
    e->buffer_state = CPIC_BUFFER_EMPTY;
  }
}

// The set reports held data to a listen that still waits: not after a
// receive took part of them without asking the set (the rest is that
// receive's caller's, not an answer to report).
TEST_F(Verb, HeldDataAreReportedOnlyToTheListenThatWaits) {
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  e->snc_state = CPIC_SNC_ON;
  ZOR_RAW *buf = STIGetSendBuf(e);
  ASSERT_NE(buf, nullptr);
  memset(buf + CPIC_SEND_DATA_OFF, 0x5A, 3000);
  e->snc_data_ptr = buf + CPIC_SEND_DATA_OFF;
  e->snc_avail = 3000;
  e->snc_saved_status[0] = 2;
  NI_HDL h = -1;
  ASSERT_EQ(ZOR_CMLISTEN3(id(), nullptr, nullptr), CM_OK);
  std::vector<unsigned char> data;
  ASSERT_EQ(Receive(1000, &data), CM_OK);
  EXPECT_EQ(data_received, 3);                    // CM_INCOMPLETE_DATA_RECEIVED
  EXPECT_EQ(ZOR_CMLISTEN(2000, nullptr), CM_OK);  // the listen's wake-up
  ASSERT_EQ(ZOR_CMGETNEXTHDL(&h, nullptr, nullptr), CM_OK);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(ZOR_CMLISTEN(0, nullptr), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(Receive(3000, &data), CM_OK);
  EXPECT_EQ(data.size(), 2000u);
  EXPECT_TRUE(script.written.empty());
}

TEST_F(Verb, CombinedSendAndReceiveInOneRequest) {
  std::vector<unsigned char> buf(32000, 0x33);
  int length = 100, requested = 32000, dr = -1, rl = -1, sr = -1, rts = -1;
  Queue(Answer(CM_OK, 12));
  EXPECT_EQ(ZOR_CMVSEND(id(), buf.data(), &length, &requested, &dr, &rl, &sr, &rts, nullptr,
                        CPIC_VSEND_RECEIVE),
            CM_OK);
  ASSERT_EQ(script.written.size(), 1u);
  const std::vector<unsigned char> &m = script.written[0];
  ASSERT_EQ(m.size(), 188u);
  EXPECT_EQ(m[1], F_ZOR_SEND);
  EXPECT_EQ(m[31], F_V_SEND_DATA | F_V_RECEIVE);
  EXPECT_EQ(At32(m, 180), 100u);
  EXPECT_EQ(At32(m, 184), 32000u);
  EXPECT_EQ(rl, 12);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[11], 12);
  EXPECT_EQ(buf[12], 0x33);
}

TEST_F(Verb, CombinedSendFlags) {
  struct Case {
    int flags;
    int length;
    int result;
    int request;
    unsigned char vector;
    size_t size;
  } cases[] = {
      {0x01, 4, CM_PARAMETER_ERROR, -1, 0, 0},
      {0x20, 4, CM_PARAMETER_ERROR, -1, 0, 0},
      {0x02, 4, CM_OK, F_AZOR_SEND, F_V_SEND_DATA | F_V_FLUSH, 92},
      {0x0A, 4, CM_OK, F_ZOR_SEND, F_V_SEND_DATA | F_V_RECEIVE, 92},
      {0x08, 0, CM_OK, F_ZOR_SEND, F_V_RECEIVE, 88},
      {0x04, 4, CM_OK, F_AZOR_SEND, F_V_SEND_DATA, 92},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    script.written.clear();
    e->send_count = 0;
    if (c.flags & CPIC_VSEND_RECEIVE) Queue(Answer(CM_OK, 0));
    std::vector<unsigned char> buf(16, 1);
    int length = c.length, requested = 16, dr, rl, sr, rts;
    EXPECT_EQ(
        ZOR_CMVSEND(id(), buf.data(), &length, &requested, &dr, &rl, &sr, &rts, nullptr, c.flags),
        c.result);
    if (c.result != CM_OK) {
      char hex[8];
      snprintf(hex, sizeof hex, "%x", c.flags);
      EXPECT_NE(ErrText().find("parameter=opcode / value=" + std::string(hex)), std::string::npos);
      EXPECT_TRUE(script.written.empty());
      continue;
    }
    ASSERT_EQ(script.written.size(), 1u);
    EXPECT_EQ(script.written[0].size(), c.size);
    EXPECT_EQ(script.written[0][1], c.request);
    EXPECT_EQ(script.written[0][31], c.vector);
  }
  // Flags 0: five AZOR_SEND, the sixth ZOR_SEND waits.
  script.written.clear();
  e->send_count = 0;
  for (int i = 1; i <= 6; ++i) {
    if (i == 6) Queue(Answer(CM_OK, 0));
    std::vector<unsigned char> buf(4, 1);
    int length = 4, requested = 0, dr, rl, sr, rts;
    const int reads = script.reads;
    EXPECT_EQ(ZOR_CMVSEND(id(), buf.data(), &length, &requested, &dr, &rl, &sr, &rts, nullptr, 0),
              CM_OK);
    EXPECT_EQ(script.written.back()[1], i == 6 ? F_ZOR_SEND : F_AZOR_SEND);
    EXPECT_EQ(script.reads - reads, i == 6 ? 1 : 0);
  }
}

// Several bad values at once: the flags are named first, then the send
// length, and the length asked for only after both.
TEST_F(Verb, CombinedSendNamesItsFirstBadValue) {
  struct Case {
    int flags, length, requested;
    const char *named;
  } cases[] = {
      {0x01 | CPIC_VSEND_RECEIVE, 40000, 40000, "parameter=opcode / value=9"},
      {CPIC_VSEND_RECEIVE, 40000, 40000, "parameter=send_length / value=40000"},
      {CPIC_VSEND_RECEIVE, -1, -1, "parameter=send_length / value=-1"},
      {CPIC_VSEND_RECEIVE, 4, 40000, "parameter=requested_length / value=40000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<unsigned char> buf(16, 1);
    int length = c.length, requested = c.requested, dr, rl, sr, rts;
    EXPECT_EQ(
        ZOR_CMVSEND(id(), buf.data(), &length, &requested, &dr, &rl, &sr, &rts, nullptr, c.flags),
        CM_PARAMETER_ERROR);
    EXPECT_NE(ErrText().find(c.named), std::string::npos) << ErrText();
    EXPECT_TRUE(script.written.empty());
  }
}

TEST_F(Verb, DeallocateWritesHeldDataThenTheRequestAndFreesTheEntry) {
  int rc = -1;
  EXPECT_EQ(STDEAL(Id("NOSUCHID").b, &rc), CM_OK);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(LastZorRc(), 0);
  EXPECT_EQ(Send(5), CM_OK);
  EXPECT_EQ(STDEAL(id(), &rc), CM_OK);
  ASSERT_EQ(script.written.size(), 2u);
  EXPECT_EQ(script.written[0][1], F_ASEND_DATA);
  EXPECT_EQ(script.written[0].size(), 85u);
  EXPECT_EQ(script.written[1][1], F_DEALLOCATE);
  EXPECT_EQ(script.written[1].size(), 80u);
  EXPECT_TRUE(Gone());
}

TEST_F(Verb, DeallocateWorksWhileAReceiveIsInterrupted) {
  e->timeout = 0;
  EXPECT_EQ(Receive(5), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(STDEAL(id(), nullptr), CM_OK);
  EXPECT_EQ(script.written.back()[1], F_DEALLOCATE);
  EXPECT_TRUE(Gone());
}

TEST_F(Verb, FlushSendsHeldEmptyDataBeforeTheFlush) {
  EXPECT_EQ(Send(0), CM_OK);
  EXPECT_EQ(STFLUS(id(), nullptr), CM_OK);
  ASSERT_EQ(script.written.size(), 2u);
  EXPECT_EQ(script.written[0].size(), 80u);
  EXPECT_EQ(script.written[0][1], F_ASEND_DATA);
  EXPECT_EQ(script.written[1][1], F_FLUSH);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_EMPTY);
}

TEST_F(Verb, AllocateTakesTheCodePageAndContinuesAfterATimeOut) {
  e->timeout = 100;
  EXPECT_EQ(STALLC(id(), nullptr), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(e->interrupted_func, CMALLC);
  std::vector<unsigned char> a = Answer(CM_OK, 0);
  a[16] = GW_WITH_CODE_PAGE;
  memcpy(a.data() + 69, "1100", 4);
  Queue(a);
  EXPECT_EQ(STALLC(id(), nullptr), CM_OK);
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(script.written[0][1], F_ALLOCATE);
  EXPECT_EQ(std::string(e->rem_codepage, 4), "1100");
  Queue(Answer(CM_TP_NOT_AVAILABLE_RETRY, 0));
  EXPECT_EQ(STALLC(id(), nullptr), CM_TP_NOT_AVAILABLE_RETRY);
  EXPECT_TRUE(Gone());
}

// The conversation's own time-out, or else the process time-out, bounds
// the allocation's answer, however much longer than the connect time-out:
// its end is a 10001 to repeat. Only a caller that set neither is held to
// the connect time-out.
TEST_F(Verb, AllocateWaitsTheCallersOwnOrTheProcessTimeOut) {
  struct Case {
    const char *what;
    int own, process;
  } const cases[] = {{"own time-out", 100000, ZOR_CMBLOCK},
                     {"process time-out (ZOR_CMTIMEOUT)", ZOR_CMBLOCK, 100000}};
  struct Restore {
    int saved;
    ~Restore() { cpic_timeout = saved; }
  } const restore{cpic_timeout};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cpic_timeout = c.process;
    e->timeout = c.own == ZOR_CMBLOCK ? 0 : c.own;
    e->timeout_set = c.own == ZOR_CMBLOCK ? 0 : 1;
    e->connect_timeout = 60000;
    script.read_timeouts.clear();
    EXPECT_EQ(STALLC(id(), nullptr), CM_ZOR_TIMEOUT_RETRY);
    ASSERT_FALSE(script.read_timeouts.empty());
    EXPECT_EQ(script.read_timeouts[0], 100000);
    EXPECT_FALSE(Gone());
    EXPECT_EQ(e->interrupted_func, CMALLC);
    Queue(Answer(CM_OK, 0));
    EXPECT_EQ(STALLC(id(), nullptr), CM_OK);
  }
}

TEST_F(Verb, AllocateOfACallerWithoutATimeOutEndsAtTheConnectTimeOut) {
  e->timeout = 100000;
  e->timeout_set = 0;
  e->connect_timeout = 60000;
  EXPECT_EQ(STALLC(id(), nullptr), CM_PRODUCT_SPECIFIC_ERROR);
  ASSERT_FALSE(script.read_timeouts.empty());
  EXPECT_LE(script.read_timeouts[0], 60000);
  EXPECT_GT(script.read_timeouts[0], 59000);
  EXPECT_TRUE(Gone());
}

TEST_F(Verb, AFailedWriteReleasesAndListenReportsIt) {
  script.write_ni = NIECONN_BROKEN;
  e->buffer_state = CPIC_BUFFER_DISABLED;
  EXPECT_EQ(Send(1), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_TRUE(Gone());
  e = TakeConv(conv);
  AttachScript(e, &script);
  e->close_fn = [](NI_HDL, int) { return 0; };
  EXPECT_EQ(Receive(1), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_TRUE(Gone());
}

TEST_F(Verb, DumpsMaskLogonDataAndLeaveTheCallersBytes) {
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  e->trace_level = 3;
  e->trace_file = trace;
  e->gw_protocol = GW_PROTO_CPIC;
  e->buffer_state = CPIC_BUFFER_DISABLED;
  std::vector<unsigned char> data(40, 0x40);
  const unsigned char conn[] = {0xC3, 0xD6, 0xD5, 0xD5};  // EBCDIC "CONN"
  memcpy(data.data(), conn, 4);
  const unsigned char secret[8] = {0xE2, 0xC5, 0xC3, 0xD9, 0xC5, 0xE3, 0xF1, 0xF2};
  memcpy(data.data() + 27, secret, 8);
  const std::vector<unsigned char> before = data;
  EXPECT_EQ(Send(40, data.data()), CM_OK);
  EXPECT_EQ(data, before);
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(0, memcmp(script.written[0].data() + 80 + 27, secret, 8));
  e->trace_file = nullptr;
  const std::string text = TraceFileText(trace);
  fclose(trace);
  EXPECT_NE(text.find("send raw data to gateway (user data)"), std::string::npos);
  EXPECT_EQ(text.find("SECRET12"), std::string::npos);
  EXPECT_EQ(text.find("e2c5c3d9"), std::string::npos);
  EXPECT_EQ(text.find("E2C5C3D9"), std::string::npos);
  EXPECT_NE(text.find("c3d6d5d5"), std::string::npos);
  EXPECT_NE(text.find("e7e7e7e7"), std::string::npos);  // the masked bytes
}

TEST_F(Verb, MissingArgumentsAreNamed) {
  int length = 1, rts = 0, requested = 1, dr, rl, sr;
  unsigned char b[1];
  const char *v = id();
  struct Case {
    std::function<int()> call;
    const char *parameter;
  } cases[] = {
      {[&] { return STSEND(nullptr, b, &length, &rts, nullptr); }, "convid"},
      {[&] { return STSEND(v, nullptr, &length, &rts, nullptr); }, "buffer"},
      {[&] { return STSEND(v, b, &length, nullptr, nullptr); }, "rts"},
      {[&] { return STRCV(v, nullptr, &requested, &dr, &rl, &sr, &rts, nullptr); }, "buffer"},
      {[&] { return STRCV(v, b, &requested, nullptr, &rl, &sr, &rts, nullptr); }, "data"},
      {[&] { return STRCV(v, b, &requested, &dr, &rl, nullptr, &rts, nullptr); }, "status"},
      {[&] { return STRCV(v, b, &requested, &dr, &rl, &sr, nullptr, nullptr); }, "rts"},
      {[&] { return STDEAL(nullptr, nullptr); }, "convid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parameter);
    EXPECT_EQ(c.call(), CM_PARAMETER_ERROR);
    EXPECT_NE(ErrText().find("parameter=" + std::string(c.parameter) + " / value=<NULL>"),
              std::string::npos)
        << ErrText();
  }
  EXPECT_TRUE(script.written.empty());
}

// A verb refusing a missing argument has already written its opening lines
// (the distributed-trace line), not yet its banner.
TEST_F(Verb, ArgumentsAreCheckedBetweenOpeningAndBanner) {
  int length = 1, rts = 0, requested = 40000, dr, rl, sr;
  unsigned char b[1];
  const char *v = id();
  ASSERT_NE(e->dt, nullptr);
  const struct {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"STSEND", [&] { return STSEND(v, nullptr, &length, &rts, nullptr); }},
      {"STIRCV", [&] { return STRCV(v, nullptr, &requested, &dr, &rl, &sr, &rts, nullptr); }},
      {"STISEND",
       [&] { return ZOR_CMVSEND(v, b, nullptr, &requested, &dr, &rl, &sr, &rts, nullptr, 0); }},
      {"STSCT", [&] { return STSCT(v, nullptr, nullptr); }},
      {"ZOR_CMLISTEN3", [&] { return ZOR_CMLISTEN3(v, &requested, nullptr); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FILE *trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    e->trace_level = 2;
    e->trace_file = trace;
    EXPECT_EQ(c.call(), CM_PARAMETER_ERROR);
    e->trace_file = nullptr;
    e->trace_level = 0;
    const std::string text = TraceFileText(trace);
    fclose(trace);
    EXPECT_NE(text.find(std::string(c.name) + ":START: {root-id="), std::string::npos) << text;
    EXPECT_EQ(text.find("***************"), std::string::npos) << text;
  }
  EXPECT_TRUE(script.written.empty());
}

// A call from outside holds its conversation; as the hold ends, an idle
// conversation gives its send buffer back and one holding a block keeps it.
// While it holds nothing there, the caller may put a send's data into the
// buffer and take a receive's data from where they land: the bytes on the
// wire and those received are the same as through the caller's own buffer.
TEST_F(Verb, HeldCallsUseTheSendBufferInPlaceAndGiveItBackWhenIdle) {
  const unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  {
    const CpicConvHold hold(id(), cU("test"));
    ZOR_RAW *area = STISendArea(hold.Entry());
    ASSERT_NE(area, nullptr);
    memcpy(area, data, sizeof data);
    int length = 10, rts = -1;
    EXPECT_EQ(STSEND(id(), area, &length, &rts, nullptr), CM_OK);
    EXPECT_EQ(e->buffer_state, CPIC_BUFFER_DATA);
    // A held block: its data are in the buffer, and the answer to the
    // request that carries it may come with a synchronisation.
    EXPECT_EQ(STISendArea(hold.Entry()), nullptr);
    EXPECT_EQ(STIReceiveArea(hold.Entry()), nullptr);
  }
  EXPECT_NE(e->send_buf, nullptr);
  {
    const CpicConvHold hold(id(), cU("test"));
    Queue(Answer(CM_OK, 5));
    std::vector<unsigned char> got;
    EXPECT_EQ(Receive(100, &got), CM_OK);
    EXPECT_EQ(got, (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  }
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(0, memcmp(script.written[0].data() + 80, data, sizeof data));
  EXPECT_EQ(e->send_buf, nullptr);
  e->buffer_state = CPIC_BUFFER_DISABLED;
  {
    const CpicConvHold hold(id(), cU("test"));
    Queue(Answer(CM_OK, 7));
    ZOR_RAW *in = STIReceiveArea(hold.Entry());
    ASSERT_NE(in, nullptr);
    int requested = 100, dr = -1, rl = -1, sr = -1, rts = -1;
    EXPECT_EQ(STRCV(id(), in, &requested, &dr, &rl, &sr, &rts, nullptr), CM_OK);
    ASSERT_EQ(rl, 7);
    EXPECT_EQ(std::vector<unsigned char>(in, in + rl),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7}));
  }
  EXPECT_EQ(e->send_buf, nullptr);
  // A receive that timed out is to be repeated: the buffer stays.
  {
    const CpicConvHold hold(id(), cU("test"));
    e->timeout = 0;
    e->call_interrupted = 1;
    e->interrupted_func = CMRCV;
    EXPECT_NE(STIGetSendBuf(e), nullptr);
    EXPECT_EQ(STIReceiveArea(hold.Entry()), nullptr);
  }
  EXPECT_NE(e->send_buf, nullptr);
}

// An answer that ends the conversation may carry data: a receive that takes
// them from the send buffer still finds them there after the entry (and
// with it the buffer) was freed, until the receive has taken them; under
// the address sanitiser a freed buffer read here is reported.
TEST_F(Verb, DataTakenInPlaceOutliveTheConversationThatTheirAnswerEnds) {
  e->buffer_state = CPIC_BUFFER_DISABLED;
  const CpicConvHold hold(id(), cU("test"));
  Queue(Answer(CM_DEALLOCATED_NORMAL, 6));
  {
    const CpicReceiveArea in(hold.Entry());
    ASSERT_NE(in.Data(), nullptr);
    int requested = 100, dr = -1, rl = -1, sr = -1, rts = -1;
    EXPECT_EQ(STRCV(id(), in.Data(), &requested, &dr, &rl, &sr, &rts, nullptr),
              CM_DEALLOCATED_NORMAL);
    EXPECT_TRUE(Gone());
    ASSERT_EQ(rl, 6);
    // Another buffer taken meanwhile is not the one the data lie in.
    CONV_PROTO *other = TakeConv(conv);
    ASSERT_NE(other, nullptr);
    ZOR_RAW *fresh = STIGetSendBuf(other);
    ASSERT_NE(fresh, nullptr);
    memset(fresh, 0xEE, CPIC_SEND_BUF_SIZE);
    EXPECT_EQ(std::vector<unsigned char>(in.Data(), in.Data() + rl),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
  }
  // Given back once taken: the next buffer may be that one.
  const CpicReceiveArea again(nullptr);
  EXPECT_EQ(again.Data(), nullptr);
}

}  // namespace

namespace {

// The partner-name call on a scripted connection (the fake gateway's table
// in the client tests sweeps every reading call): it reads its answer
// behind a held block, never over it; it is refused while a receive's
// answer is to come; its own time-out is its own, so a receive meanwhile
// does not read the name as data.
TEST_F(Verb, ThePartnerNameTakesOnlyItsOwnAnswerAndLeavesHeldDataAlone) {
  std::vector<unsigned char> name = Answer(CM_OK, 7);
  std::copy_n("PARTNER", 7, name.begin() + 80);
  GwPut32(name.data() + 48, 7);
  auto etpn = [&](std::string *got) {
    ZOR_UC n[CPIC_TP_NAME_MAX];
    int length = 0;
    const int result = STETPN(id(), n, &length, nullptr);
    *got = Narrow(n, static_cast<size_t>(length));
    return result;
  };
  std::string got;
  // A held block stays as it was given.
  const unsigned char held[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(Send(10, held), CM_OK);
  Queue(name);
  EXPECT_EQ(etpn(&got), CM_OK);
  EXPECT_EQ(got, "PARTNER");
  Queue(Answer(CM_OK, 3));
  EXPECT_EQ(Receive(100), CM_OK);
  ASSERT_EQ(script.written.size(), 2u);
  EXPECT_EQ(script.written[0][1], F_EXTRACT_TP_NAME);
  EXPECT_EQ(script.written[1][1], F_ZOR_SEND);
  EXPECT_EQ(0, memcmp(script.written[1].data() + 80, held, 10));
  // While a receive's answer is to come: refused, nothing written.
  e->timeout = 100;
  EXPECT_EQ(Receive(100), CM_ZOR_TIMEOUT_RETRY);
  ASSERT_EQ(script.written.size(), 3u);
  EXPECT_EQ(etpn(&got), CM_PROGRAM_STATE_CHECK);
  EXPECT_NE(ErrText().find("interrupted=CMRCV"), std::string::npos) << ErrText();
  EXPECT_EQ(script.written.size(), 3u);
  Queue(Answer(CM_OK, 4));
  EXPECT_EQ(Receive(100), CM_OK);
  EXPECT_EQ(received, 4);
  // Its own time-out: a receive is refused, its repetition reads the name.
  EXPECT_EQ(etpn(&got), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(e->interrupted_func, CMETPN);
  EXPECT_EQ(Receive(100), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(script.written.size(), 4u);
  Queue(name);
  EXPECT_EQ(etpn(&got), CM_OK);
  EXPECT_EQ(got, "PARTNER");
  EXPECT_EQ(script.written.size(), 4u);
}

}  // namespace
