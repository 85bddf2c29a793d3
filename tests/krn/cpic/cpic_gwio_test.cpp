// A conversation's requests and responses over a scripted gateway
// connection: pings, time-outs, partial and oversized messages, versions,
// error information, cancel, sends in older header versions, and the drain
// before a conversation ends.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "cpic_gwio_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

constexpr int kCap = 200;

class GwIo : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock = 1000;
    CpicIoSetClock(ScriptClock);
    e = FreshLayerWithConv("12345678");
    ASSERT_NE(e, nullptr);
    AttachScript(e, &script);
  }
  void TearDown() override {
    CpicIoSetClock(nullptr);
    g_script = nullptr;
    CpicProExit();
  }
  int Receive(int timeout, int capacity = kCap, ZOR_RAW *data = nullptr) {
    return STIAsRcvFromGw(e, buf, data, capacity, &size, timeout, &pings, &appcRc);
  }
  void Queue(std::vector<unsigned char> m, int ni = 0, time_t clock = -1) {
    script.steps.push_back({ni, std::move(m), clock});
  }

  GwScript script;
  CONV_PROTO *e = nullptr;
  ZOR_RAW buf[APPC_HDR_LEN + kCap] = {};
  int size = -1, pings = -1, appcRc = -1;
};

// The time-out of a set-up is shown in whole seconds, rounded up without
// wrapping, also for the longest time-out.
TEST(GwIoSetUp, TimedOutNamesTheTimeOutInSeconds) {
  struct Row {
    int ms;
    const char *text;
  } rows[] = {{1, "after 1 sec"}, {60000, "after 60 sec"}, {INT_MAX, "after 2147484 sec"}};
  for (const Row &r : rows) {
    ErrClear();
    EXPECT_EQ(STISetUpTimedOut(cU("lu"), cU("tp"), r.ms), CM_PRODUCT_SPECIFIC_ERROR);
    const std::string text = Narrow(ErrGetFld(ERR_FLD_ERROR));
    EXPECT_NE(text.find(r.text), std::string::npos) << text;
  }
}

TEST_F(GwIo, PingsAreSkippedAndTheResponseFollows) {
  e->check_count = 4;
  Queue(GwPing());
  Queue({}, NIEPING);
  Queue(Response(0, 0, 0, 40));
  ZOR_RAW data[kCap] = {};
  ASSERT_EQ(Receive(-1, kCap, data), CPIC_RCV_OK);
  EXPECT_EQ(pings, 2);
  EXPECT_EQ(e->check_count, 0u);
  EXPECT_EQ(size, APPC_HDR_LEN + 40);
  EXPECT_EQ(appcRc, CM_OK);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[39], 40);
}

TEST_F(GwIo, PingsShortenTheTimeOutByWholeClockSeconds) {
  struct Case {
    time_t ping_clock;
    int next_timeout;
  } cases[] = {{1000, 5000}, {1002, 3000}, {1009, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ping_clock);
    g_clock = 1000;
    script = GwScript{};
    Queue(GwPing(), 0, c.ping_clock);
    Queue(Response());
    ASSERT_EQ(Receive(5000), CPIC_RCV_OK);
    ASSERT_EQ(script.read_timeouts.size(), 2u);
    EXPECT_EQ(script.read_timeouts[1], c.next_timeout);
  }
}

TEST_F(GwIo, AMessageInterruptedByTheTimeOutIsResumed) {
  std::vector<unsigned char> whole = Response(0, 0, 0, 40);
  Queue(std::vector<unsigned char>(whole.begin(), whole.begin() + 50), NIETIMEOUT);
  Queue(std::vector<unsigned char>(whole.begin() + 50, whole.end()));
  EXPECT_EQ(Receive(100), CPIC_RCV_TIMEOUT);
  EXPECT_EQ(e->rcv_partial, 50);
  ASSERT_EQ(Receive(100), CPIC_RCV_OK);
  EXPECT_EQ(size, 120);
  EXPECT_EQ(e->rcv_partial, 0);
  EXPECT_EQ(0, memcmp(buf + 1, whole.data() + 1, whole.size() - 1));
}

TEST_F(GwIo, ErrorsOfTheReceive) {
  std::vector<unsigned char> v5 = Response();
  v5[0] = 5;
  struct Case {
    const char *what;
    std::vector<unsigned char> msg;
    int ni;
    int timeout;
    int result;
    int zorRc;
  } cases[] = {
      {"older header", v5, 0, -1, CPIC_RCV_VERSION, WRONG_APPCHDR_VERSION},
      {"short message", std::vector<unsigned char>(30, 1), 0, -1, CPIC_RCV_ERROR,
       READ_FROM_GW_FAILED},
      {"time-out while blocking", {}, NIETIMEOUT, -1, CPIC_RCV_ERROR, C_TIMEOUT_BLOCK},
      {"longer than the room", Response(0, 0, 0, kCap + 500), 0, -1, CPIC_RCV_ERROR, INVALID_LEN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ErrClear();
    script = GwScript{};
    Queue(c.msg, c.ni);
    Queue(Response(0, 0, 0, 3));  // the next message
    EXPECT_EQ(Receive(c.timeout), c.result);
    EXPECT_EQ(LastZorRc(), c.zorRc);
    if (c.ni == 0) {
      // The stream is still at a message boundary.
      ASSERT_EQ(Receive(-1), CPIC_RCV_OK);
      EXPECT_EQ(size, APPC_HDR_LEN + 3);
    }
  }
  e->read_hdl = -1;
  EXPECT_EQ(Receive(-1), CPIC_RCV_ERROR);
  EXPECT_EQ(LastZorRc(), GW_DISCONNECTED);
}

TEST_F(GwIo, ErrorInformationReplacesTheThreadsAndCodesZeroMeanData) {
  ErrSet(cU("PEER"), 1, cU("peer.c"), 7, cU("peer failed"), C_TP_START, cU(""));
  unsigned char record[1000];
  unsigned length = 0;
  ASSERT_EQ(ErrCpIntToNet(record, &length, sizeof record), ERR_OK);
  ASSERT_GT(length, 0u);
  ErrClear();
  ErrSet(cU("OWN"), 1, cU("own.c"), 1, cU("own"), C_NO_MEM, cU(""));

  std::vector<unsigned char> m = Response(CM_DEALLOCATED_ABEND, C_TP_START, WITH_ERR_INFO);
  m.reserve(m.size() + length);  // keeps GCC's bounds check off the grow path of an 80-byte vector
  m.insert(m.end(), record, record + length);
  Queue(m);
  ZOR_RAW data[kCap];
  memset(data, 0xEE, sizeof data);
  // A data space too small for the record: the rest is read on.
  ASSERT_EQ(Receive(-1, 16, data), CPIC_RCV_OK);
  EXPECT_EQ(LastZorRc(), C_TP_START);
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_EQ(script.rest.size(), 0u);

  Queue(Response(CM_OK, 0, WITH_ERR_INFO, 5));
  ASSERT_EQ(Receive(-1, kCap, data), CPIC_RCV_OK);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[4], 5);
}

// A gateway that announces more than it sends and then says nothing: each
// read of the rest of the answer waits only for what is left of the
// receive's time-out, and the receive ends as after a failed read.
TEST_F(GwIo, TheRestOfAnAnswerIsReadWithinTheReceivesTimeOut) {
  struct Case {
    const char *what;
    std::vector<unsigned char> msg;
    int capacity;
    int errRc;  // the error information's code
  } cases[] = {
      // info read on into its room, then the rest dropped
      {"long error information",
       Response(CM_RESOURCE_FAILURE_RETRY, GW_WP_DIED, WITH_ERR_INFO, 1000), kCap, NIETIMEOUT},
      // the read of the short rest of the information itself waits
      {"short error information",
       Response(CM_RESOURCE_FAILURE_RETRY, GW_WP_DIED, WITH_ERR_INFO, 16), 16, NIETIMEOUT},
      // too long in any case, which the error information says
      {"data longer than the room", Response(CM_OK, 0, 0, kCap + 100), kCap, INVALID_LEN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int timeout : {2000, 0}) {
      SCOPED_TRACE(timeout);
      ErrClear();
      script = GwScript{};
      script.steps.push_back({0, c.msg, -1, true});
      EXPECT_EQ(Receive(timeout, c.capacity), CPIC_RCV_ERROR);
      EXPECT_EQ(atoiUc(ErrGetFld(ERR_FLD_RC)), c.errRc);
      ASSERT_GE(script.read_timeouts.size(), 2u);
      for (int waited : script.read_timeouts) {
        EXPECT_GE(waited, 0);
        EXPECT_LE(waited, timeout);
      }
    }
  }
}

// A failed read of the rest of the error information names the function
// and the read function only; the NI error goes to the error information.
TEST_F(GwIo, AFailedReadOfTheErrorInformationIsTracedWithTheReadFunction) {
  e->read_fn_name = cU("STINiRead");
  ScopedTraceFile trace(e->trace_file, e->trace_level, 1);
  ASSERT_TRUE(trace.Ok());
  script.steps.push_back(
      {0, Response(CM_RESOURCE_FAILURE_RETRY, GW_WP_DIED, WITH_ERR_INFO, 16), -1, true});
  EXPECT_EQ(Receive(-1, 16), CPIC_RCV_ERROR);
  EXPECT_EQ(atoiUc(ErrGetFld(ERR_FLD_RC)), NIETIMEOUT);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("*** ERROR => STIAsRcvFromGw: STINiRead failed ["), std::string::npos)
      << text;
}

TEST_F(GwIo, CancelRequestOtherCodesAndTheSelectSet) {
  Queue(Response(CM_CANCEL_REQUEST, 0));
  ASSERT_EQ(Receive(-1), CPIC_RCV_OK);
  EXPECT_EQ(appcRc, CM_CANCEL_REQUEST);
  EXPECT_EQ(e->cancel_req, 1);

  ErrClear();
  Queue(Response(CM_DEALLOCATED_NORMAL, 0));
  ASSERT_EQ(Receive(-1), CPIC_RCV_OK);
  EXPECT_EQ(ErrIsAInfo(), 0);

  e->gw_host = strdupUc(cU("/H/gate/P/secret/H/host"));
  e->gw_serv = strdupUc(cU("sapgw00"));
  Queue(Response(CM_DEALLOCATED_ABEND, GW_WP_DIED));
  ASSERT_EQ(Receive(-1), CPIC_RCV_OK);
  EXPECT_EQ(LastZorRc(), C_RETURN_CODES);
  const UcString location = ErrGetFld(ERR_FLD_LOCATION);
  EXPECT_NE(location.find(cU("ZOR-Gateway on host")), UcString::npos);
  EXPECT_EQ(location.find(cU("secret")), UcString::npos);

  e->in_selset = 1;
  Queue(GwPing());
  EXPECT_EQ(Receive(5000), CPIC_RCV_TIMEOUT);
  Queue({}, NIEPING);
  EXPECT_EQ(Receive(5000), CPIC_RCV_TIMEOUT);
}

TEST_F(GwIo, SendWritesHeaderAndDataOnceInTheGatewaysVersion) {
  ZOR_RAW out[CPIC_SEND_BUF_SIZE] = {};
  ZOR_RAW *header = out + APPC_HDR_LEN;
  STIBuildReqHdr(e, header, F_ZOR_SEND, GW_PROTO_CPIC, "12345678");
  memcpy(header + APPC_HDR_LEN, "payload", 7);
  ASSERT_EQ(STIAsSendToGw(e, header, nullptr, APPC_HDR_VERSION, APPC_HDR_LEN, 87), CM_OK);
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(script.written[0].size(), 87u);
  EXPECT_EQ(0, memcmp(script.written[0].data() + 80, "payload", 7));
  EXPECT_EQ(e->last_ping, g_clock);

  STIBuildReqHdr(e, header, F_ZOR_SEND, GW_PROTO_CPIC, "12345678");
  ASSERT_EQ(STIAsSendToGw(e, header, nullptr, 2, GwHdrLen2(2), 87), CM_OK);
  ASSERT_EQ(script.written.size(), 2u);
  EXPECT_EQ(script.written[1].size(), 87u + (GwHdrLen2(2) - APPC_HDR_LEN));
  EXPECT_EQ(script.written[1][0], 2);
  EXPECT_EQ(0, memcmp(script.written[1].data() + GwHdrLen2(2), "payload", 7));

  script.write_ni = NIECONN_BROKEN;
  EXPECT_EQ(STISendToGw(F_ZOR_UNREGTP, e), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(e->write_hdl, -1);
  script.write_ni = 0;
  EXPECT_EQ(STISendToGw(F_ZOR_UNREGTP, e), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), GW_DISCONNECTED);
  EXPECT_EQ(script.written.size(), 2u);
}

TEST_F(GwIo, HeaderOnlyRequestBytes) {
  e->conn_idx = 0x0102;
  e->dt_counter = 0x0A0B0C0D;
  e->gw_protocol = GW_PROTO_REG;
  ScopedTraceFile trace(e->trace_file, e->trace_level, 2);
  ASSERT_TRUE(trace.Ok());
  ASSERT_EQ(STISendToGw(F_ZOR_ACCPTP, e), CM_OK);
  // The request by the gateway's name, not the CPI-C function's number.
  EXPECT_NE(trace.Text().find("] STISendToGw: send request ZOR_ACCPTP to gateway\n"),
            std::string::npos)
      << trace.Text();
  ASSERT_EQ(script.written.size(), 1u);
  const std::vector<unsigned char> &h = script.written[0];
  ASSERT_EQ(h.size(), 80u);
  const unsigned char expect_head[] = {6, F_ZOR_ACCPTP, GW_PROTO_REG, 0, 0xFF, 0xFF};
  EXPECT_EQ(0, memcmp(h.data(), expect_head, sizeof expect_head));
  EXPECT_EQ(h[22], 0x0A);
  EXPECT_EQ(h[25], 0x0D);
  EXPECT_EQ(h[30], SYNC_CPIC_FUNCTION);
  EXPECT_EQ(0, memcmp(h.data() + 40, "12345678", 8));
  EXPECT_EQ(h[51], 80);
  EXPECT_EQ(h[76], 0xFF);
  EXPECT_EQ(h[78], 0x01);
  EXPECT_EQ(h[79], 0x02);
}

TEST_F(GwIo, PendingDataGivesTheGatewaysEndAndIsBounded) {
  struct Case {
    unsigned zorRc;
    int result;
  } cases[] = {{GW_SHUTDOWN, CM_DEALLOCATED_NORMAL},
               {C_MANUAL_CANCELD, CM_DEALLOCATED_ABEND},
               {GW_WP_DIED, CM_OK}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zorRc);
    script = GwScript{};
    Queue(GwPing());
    Queue({}, NIEPING);
    Queue(Response(CM_DEALLOCATED_ABEND, c.zorRc));
    EXPECT_EQ(STIReadPendingData(e), c.result);
    EXPECT_EQ(script.steps.size(), 0u);
  }

  // A gateway that never stops sending: at most so many messages.
  script = GwScript{};
  script.endless = true;
  EXPECT_EQ(STIReadPendingData(e), CM_OK);
  EXPECT_EQ(script.reads, CPIC_PENDING_MAX_MSGS);

  // ... and at most so long.
  script = GwScript{};
  script.endless = true;
  Queue(GwPing(), 0, g_clock + CPIC_PENDING_MAX_SECS);
  EXPECT_EQ(STIReadPendingData(e), CM_OK);
  EXPECT_EQ(script.reads, 1);
}

// The drain reads 80 bytes at a time: the rest of a longer message comes
// with the next reads and is never taken for a response header, whatever
// its bytes; a header after it still is.
TEST_F(GwIo, PendingDataTakesNoMessageTailForAHeader) {
  struct Case {
    unsigned tailZorRc;  // what bytes 36-39 of the data's last 80 bytes hold
    bool headerAfter;    // a response header with GW_SHUTDOWN follows
    int result;
  } cases[] = {{C_MANUAL_CANCELD, false, CM_OK},
               {GW_SHUTDOWN, false, CM_OK},
               {GW_WP_DIED, false, CM_OK},
               {C_MANUAL_CANCELD, true, CM_DEALLOCATED_NORMAL}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tailZorRc << " " << c.headerAfter);
    script = GwScript{};
    std::vector<unsigned char> data = Response(0, 0, 0, 2 * APPC_HDR_LEN, F_SEND_DATA);
    GwPut32(data.data() + 2 * APPC_HDR_LEN + 36, c.tailZorRc);
    Queue(data);
    if (c.headerAfter) Queue(Response(CM_DEALLOCATED_ABEND, GW_SHUTDOWN));
    ErrClear();
    ErrSet(cU("test"), 1, cU("test"), 1, cU("kept"), 1, cU("kept"));
    EXPECT_EQ(STIReadPendingData(e), c.result);
    EXPECT_EQ(script.steps.size(), 0u);
    if (!c.headerAfter) EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "kept");
  }
}

}  // namespace
