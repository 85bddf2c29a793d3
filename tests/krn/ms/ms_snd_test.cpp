// The send operations on an attached connection to the fake message
// server: what each puts into the header, what each refuses and sends
// nothing for, and the waits for the server's answers.
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"
#include "tests/krn/ni/ni_testutil.h"

using mstest::FakeMs;
using mstest::Msg;
using mstest::ParseMsg;

namespace {

const ZOR_RAW kZero[8] = {0};
const ZOR_RAW kKey[8] = {0, 0, 0, 0, 0, 0, 0, 1};

class MsSndTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(MsInit(), 0);
    MsIReset(MsGetMyConn());
  }
  void TearDown() override { MsIReset(MsGetMyConn()); }

  void Attach(const ZOR_UC *name) {
    ms_.Start("accept");
    ms_.Start("recv");
    ms_.Start("answer");
    ASSERT_EQ(MsAttach(name, cU("-"), MS_DIA, cU("127.0.0.1"), ms_.Service().c_str()), 0);
    for (int i = 0; i < 3; ++i) ms_.Result();
  }
  // What a send put on the wire, or "" when nothing came.
  Msg Sent() {
    std::string l = ms_.Do("recv 300");
    return ParseMsg(l);
  }

  FakeMs ms_;
};

struct SendCase {
  const char *what;
  std::function<int()> send;
  int rc;
  // Expected header when sent (len -1: nothing sent).
  int msgtype, msflag, msiflag, mserrno, dataLen;
  const char *toname;
};

// A refusal is not waited for on its own (each wait would run its whole
// time-out): whatever it sent would arrive in place of a later case's
// message, or be left over for the wait at the end.
void Check(MsSndTest *t, const std::vector<SendCase> &cases, Msg (MsSndTest::*sent)()) {
  for (const SendCase &c : cases) {
    EXPECT_EQ(c.send(), c.rc) << c.what;
    if (c.dataLen < 0) continue;
    Msg m = (t->*sent)();
    EXPECT_EQ(m.len, MS_HDR_LEN + c.dataLen) << c.what << " (or a refusal before it sent)";
    EXPECT_EQ(m.msgtype, c.msgtype) << c.what;
    EXPECT_EQ(m.msflag, c.msflag) << c.what;
    EXPECT_EQ(m.msiflag, c.msiflag) << c.what;
    EXPECT_EQ(m.mserrno, c.mserrno) << c.what;
    EXPECT_EQ(m.toname, c.toname) << c.what;
  }
  EXPECT_EQ((t->*sent)().len, -1) << "a refusal sent something";
}

TEST_F(MsSndTest, AnonymousConnection) {
  Attach(cU("-"));
  std::vector<SendCase> cases = {
      {"request to the server",
       [] { return MsSndName("ab", 2, cU("MSG_SERVER"), kZero, MS_REQUEST); }, 0, 0, MS_REQUEST,
       MS_SEND_NAME, 0, 2, "MSG_SERVER"},
      {"request to a client", [] { return MsSndName("ab", 2, cU("other"), kKey, MS_REQUEST); },
       MSEINVAL, 0, 0, 0, 0, -1, ""},
      {"reply", [] { return MsSndName("ab", 2, cU("MSG_SERVER"), kKey, MS_REPLY); }, MSEINVAL, 0, 0,
       0, 0, -1, ""},
      {"one-way to a client", [] { return MsSndName("ab", 2, cU("other"), kZero, MS_ONE_WAY); }, 0,
       0, MS_ONE_WAY, MS_SEND_NAME, 0, 2, "other"},
      {"admin", [] { return MsSndAdmin("abc", 3, kKey); }, 0, 0, MS_ADMIN, MS_ADM_OPCODES, 0, 3,
       "-"},
  };
  Check(this, cases, &MsSndTest::Sent);
}

TEST_F(MsSndTest, NamedConnection) {
  Attach(cU("client_a"));
  static std::string big(MS_MAX_DATA + 1, 'd');
  std::vector<SendCase> cases = {
      {"minus name", [] { return MsSndName("x", 1, cU("-x"), kKey, MS_ONE_WAY); }, MSEWRONGNAME, 0,
       0, 0, 0, -1, ""},
      {"null name", [] { return MsSndName("x", 1, nullptr, kKey, MS_ONE_WAY); }, MSEWRONGNAME, 0, 0,
       0, 0, -1, ""},
      {"request, zero key", [] { return MsSndName("x", 1, cU("other"), kZero, MS_REQUEST); },
       MSEINVAL, 0, 0, 0, 0, -1, ""},
      {"one-way, zero key", [] { return MsSndName("x", 1, cU("other"), kZero, MS_ONE_WAY); }, 0, 0,
       MS_ONE_WAY, MS_SEND_NAME, 0, 1, "other"},
      {"request to server, zero key",
       [] { return MsSndName("x", 1, cU("MSG_SERVER"), kZero, MS_REQUEST); }, 0, 0, MS_REQUEST,
       MS_SEND_NAME, 0, 1, "MSG_SERVER"},
      {"reply to server", [] { return MsSndName("x", 1, cU("MSG_SERVER"), kKey, MS_REPLY); },
       MSEINVAL, 0, 0, 0, 0, -1, ""},
      {"reply one byte too long",
       [] { return MsSnd2Name(big.data(), MS_MAX_DATA, "y", 1, cU("other"), kKey, MS_REPLY); }, 0,
       0, MS_REPLY, MS_SEND_NAME, MSEREPLYTOOLARGE, 0, "other"},
      {"request one byte too long",
       [] { return MsSnd2Name(big.data(), MS_MAX_DATA, "y", 1, cU("other"), kKey, MS_REQUEST); },
       MSEINVAL, 0, 0, 0, 0, -1, ""},
      {"two pieces", [] { return MsSnd2Name("ab", 2, "cde", 3, cU("other"), kKey, MS_REQUEST); }, 0,
       0, MS_REQUEST, MS_SEND_NAME, 0, 5, "other"},
      {"negative length", [] { return MsSndName("ab", -1, cU("other"), kKey, MS_ONE_WAY); },
       MSEINVAL, 0, 0, 0, 0, -1, ""},
      {"broadcast reply, zero key", [] { return MsSndBroadcast("x", 1, kZero, MS_REPLY); },
       MSEINVAL, 0, 0, 0, 0, -1, ""},
      {"broadcast one-way", [] { return MsSndBroadcast("x", 1, kZero, MS_ONE_WAY); }, 0, 0,
       MS_ONE_WAY, MS_J2EE_SEND_BROADCAST, 0, 1, "-"},
      {"cluster id", [] { return MsSndToClusterId("x", 1, cU("c1"), kKey, MS_REQUEST); }, 0, 0,
       MS_REQUEST, MS_J2EE_SEND_TO_CLUSTERID, 0, 1, "c1"},
      {"type 0", [] { return MsSndType("x", 1, 0); }, MSEWRONGTYPE, 0, 0, 0, 0, -1, ""},
      {"two-piece type 0", [] { return MsSnd2Type("x", 1, "y", 1, 0); }, MSEINVAL, 0, 0, 0, 0, -1,
       ""},
      {"type 1", [] { return MsSndType("x", 1, 1); }, 0, 1, MS_ONE_WAY, MS_SEND_TYPE, 0, 1, "-"},
      {"two-piece type 1", [] { return MsSnd2Type("x", 1, "y", 1, 1); }, 0, 1, MS_ONE_WAY,
       MS_SEND_TYPE, 0, 2, "-"},
      {"type-once type 0", [] { return MsSndTypeOnce("x", 1, 0, MS_ONE_WAY, nullptr); },
       MSEWRONGTYPE, 0, 0, 0, 0, -1, ""},
      {"type-once reply", [] { return MsSndTypeOnce("x", 1, 4, MS_REPLY, nullptr); }, MSEINVAL, 0,
       0, 0, 0, -1, ""},
      {"type-once one-way", [] { return MsSndTypeOnce("x", 1, 4, MS_ONE_WAY, nullptr); }, 0, 4,
       MS_ONE_WAY, MS_SEND_TYPE_ONCE, 0, 1, "-"},
      {"service", [] { return MsSndService("x", 1, 8); }, 0, 8, MS_ONE_WAY, MS_SEND_SERVICE, 0, 1,
       "-"},
      {"soft shutdown to all", [] { return MsSndShutdown(nullptr, 4, 1); }, 0, 4, MS_ONE_WAY,
       MS_SEND_TYPE, MSESOFTSHUTDOWN, 0, "-"},
      {"shutdown to a name", [] { return MsSndShutdown(cU("app1"), 0, 0); }, 0, 0, MS_ONE_WAY,
       MS_SEND_NAME, MSESHUTDOWN, 0, "app1"},
      {"reconnect end", [] { return MsFinishRecoJ2EE("x", 1, kKey); }, 0, 0, MS_REQUEST,
       MS_J2EE_LOGIN_4, 0, 1, "MSG_SERVER"},
      {"state", [] { return MsModState(MS_STATE_ACTIVE); }, 0, MS_STATE_ACTIVE, 0, MS_MOD_STATE, 0,
       0, "-"},
      {"types", [] { return MsModTypes(MS_UPD); }, 0, MS_UPD, 0, MS_MOD_MSGTYPES, 0, 0, "-"},
  };
  Check(this, cases, &MsSndTest::Sent);
  EXPECT_EQ(MsGetMyConn()->mytype, MS_UPD);
  EXPECT_TRUE(MsIsAttached());
}

TEST_F(MsSndTest, WaitsForAnswersAreBounded) {
  Attach(cU("client_b"));
  MsGetMyConn()->ms_timeL = 300;
  // No answer: the acknowledged send and the request end with the wait, and
  // the connection with them (an answer that came later would pass for the
  // next one's); each is asked on a connection of its own.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(MsSndTypeAck("x", 1, 1), MSENOMSG);
  EXPECT_EQ(Sent().msiflag, MS_SEND_TYPE_ACK);
  EXPECT_FALSE(MsIsAttached());
  Attach(cU("client_b"));
  MsGetMyConn()->ms_timeL = 300;
  EXPECT_EQ(MsSndTypeOnce("x", 1, 1, MS_REQUEST, nullptr), MSENOMSG);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(Sent().msiflag, MS_SEND_TYPE_ONCE);
  EXPECT_FALSE(MsIsAttached());
  // With answers.
  Attach(cU("client_b"));
  ms_.Start("recv");
  ms_.Start("answer toname=client_b fromname=MSG_SERVER mserrno=-27");
  EXPECT_EQ(MsSndTypeAck("x", 1, 1), MSESNDTYPEFAILED);
  ms_.Result();
  ms_.Result();
  ms_.Start("recv");
  // The sender's name ends at its NUL.
  ms_.Start("answer toname=client_b fromname=app_server_7%00junk");
  ZOR_UC server[MS_NAME_LEN];
  EXPECT_EQ(MsSndTypeOnce("x", 1, 1, MS_REQUEST, server), 0);
  ms_.Result();
  ms_.Result();
  EXPECT_EQ(Narrow(server, MS_NAME_LEN), "app_server_7" + std::string(28, ' '));
}

// The answer to an acknowledged send or a request to one client of a type
// that comes after its wait gave up is not taken for the next one's: the
// connection went with the wait, and the next one is asked on a new one.
TEST_F(MsSndTest, ALateAnswerIsNotTakenForTheNextOne) {
  static ZOR_UC server[MS_NAME_LEN];
  struct Case {
    const char *what;
    std::function<int()> ask;
    const char *late, *answer;
    int rc;
    const char *server;
  } const cases[] = {
      {"acknowledged send", [] { return MsSndTypeAck("x", 1, 1); }, "mserrno=-27", "", 0, ""},
      {"two-piece acknowledged send", [] { return MsSnd2TypeAck("x", 1, "y", 1, 1); },
       "mserrno=-27", "", 0, ""},
      {"request to one client", [] { return MsSndTypeOnce("x", 1, 1, MS_REQUEST, server); },
       "fromname=app_server_1", "fromname=app_server_2", 0, "app_server_2"},
  };
  for (const Case &c : cases) {
    Attach(cU("client_b"));
    MsGetMyConn()->ms_timeL = 300;
    ms_.Start("recv");
    EXPECT_EQ(c.ask(), MSENOMSG) << c.what;
    ms_.Result();
    ms_.Do(std::string("answer toname=client_b ") + c.late);
    EXPECT_FALSE(MsIsAttached()) << c.what;
    if (!MsIsAttached()) Attach(cU("client_b"));
    MsGetMyConn()->ms_timeL = 5000;
    memset(server, 0, sizeof server);
    ms_.Start("recv");
    ms_.Start(std::string("answer toname=client_b ") + c.answer);
    EXPECT_EQ(c.ask(), c.rc) << c.what;
    ms_.Result();
    ms_.Result();
    if (*c.server != 0) EXPECT_EQ(Narrow(server, 12), c.server) << c.what;
    MsIReset(MsGetMyConn());
  }
}

TEST_F(MsSndTest, OldestPartnerGetsWhatFits) {
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer version=2 layout=2");
  ASSERT_EQ(MsAttach(cU("client_v2"), cU("-"), MS_DIA, cU("127.0.0.1"), ms_.Service().c_str()), 0);
  for (int i = 0; i < 3; ++i) ms_.Result();
  ASSERT_EQ(MsGetMyConn()->msg_server_version, 2);
  // The 228-byte header must still fit the message buffer.
  static std::string big(MS_V2_MAX_DATA + 1, 'v');
  EXPECT_EQ(MsSndType(big.data(), MS_V2_MAX_DATA + 1, MS_DIA), MSEINVAL);
  EXPECT_EQ(Sent().msiflag, MS_LOGOUT);  // the refusal ends the connection
  EXPECT_FALSE(MsIsAttached());
  MsIReset(MsGetMyConn());
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer version=2 layout=2");
  ASSERT_EQ(MsAttach(cU("client_v2"), cU("-"), MS_DIA, cU("127.0.0.1"), ms_.Service().c_str()), 0);
  for (int i = 0; i < 3; ++i) ms_.Result();
  EXPECT_EQ(MsSndType(big.data(), MS_V2_MAX_DATA, MS_DIA), 0);
  Msg m = Sent();
  EXPECT_EQ(m.len, MS_BUFFER_LN);
  EXPECT_EQ(m.version, 2);
  EXPECT_EQ(m.fromserv, "-");  // the service text of the oldest layout: none
  EXPECT_EQ(m.toname, "-");
}

// A server that reads nothing: NI queues (MSENIQUEUE, a success), then the
// queue is full, the second attempt with the retry time-out fails too and
// the connection ends.
TEST_F(MsSndTest, FullQueueRetriesThenEnds) {
  Attach(cU("client_q"));
  MS_CONN *c = MsGetMyConn();
  c->ms_timeS = 50;
  c->ms_timeR = 100;
  NI_HDL h = -1;
  ASSERT_EQ(MsPrvGetHdl(&h), 0);
  NI_PARAM_DATA p{};
  p.datatype = NI_DT_UINT;
  p.param = NIHP_MAX_QUEUE;
  p.value.uint_val = 4;
  ASSERT_EQ(NiSetHdlParamEx(h, &p), 0);
  p.param = NIHP_WARN_QUEUE;
  p.value.uint_val = 2;
  ASSERT_EQ(NiSetHdlParamEx(h, &p), 0);
  nitest::TraceCapture trace(1);
  static std::string data(MS_MAX_DATA, 'q');
  int rc = 0;
  bool queued = false;
  for (int i = 0; i < 4000 && (rc == 0 || rc == MSENIQUEUE); ++i) {
    rc = MsSndType(data.data(), MS_MAX_DATA, MS_DIA);
    queued = queued || rc == MSENIQUEUE;
  }
  EXPECT_TRUE(queued);
  EXPECT_EQ(rc, MSENILAYER);
  EXPECT_FALSE(MsIsAttached());
  EXPECT_TRUE(trace.Has("retrying for 100 ms after timeout")) << trace.Text();
}

TEST_F(MsSndTest, NotAttached) {
  EXPECT_EQ(MsSndName("x", 1, cU("MSG_SERVER"), kKey, MS_ONE_WAY), MSEINVAL);
  EXPECT_EQ(MsSndTypeOnce("x", 1, 1, MS_ONE_WAY, nullptr), MSEINVAL);
  EXPECT_EQ(MsModState(1), MSEINVAL);
  EXPECT_EQ(MsModTypes(1), MSEINVAL);
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 0), MSEINVAL);
}

TEST_F(MsSndTest, WriteFailureDetaches) {
  Attach(cU("client_c"));
  ms_.Do("close");
  // The peer's close shows on a write only after the socket said so.
  int rc = 0;
  for (int i = 0; i < 50 && rc == 0; ++i) rc = MsSndType("x", 1, 1);
  EXPECT_EQ(rc, MSENILAYER);
  EXPECT_FALSE(MsIsAttached());
}

}  // namespace
