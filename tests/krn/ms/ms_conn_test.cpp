// A connection to the fake message server over NI's buffered handles: the
// attach with its version agreement, retries and the old login, the
// asynchronous attach, reading with its checks, receiving, detach.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"
#include "tests/krn/ni/ni_testutil.h"

using mstest::FakeMs;
using mstest::Msg;
using mstest::ParseMsg;

namespace {

class MsConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MsInit(), 0);
    ASSERT_FALSE(ms_.Port().empty());
    MsIReset(MsGetMyConn());
  }
  void TearDown() override { MsIReset(MsGetMyConn()); }

  // An anonymous attach that the fake answers with these fields; the
  // login as the fake saw it.
  Msg Attach(const std::string &answer = "version=4", int expectRc = 0,
             const ZOR_UC *name = cU("-")) {
    ms_.Start("accept");
    ms_.Start("recv");
    ms_.Start("answer " + answer);
    EXPECT_EQ(MsAttach(name, cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str()), expectRc);
    EXPECT_EQ(ms_.Result(), "ACCEPTED");
    Msg login = ParseMsg(ms_.Result());
    EXPECT_EQ(ms_.Result(), "SENT");
    return login;
  }
  MS_CONN *conn() { return MsGetMyConn(); }

  FakeMs ms_;
};

TEST_F(MsConnTest, AnonymousAttachAgreesOnLowerVersion) {
  Msg login = Attach("version=5");
  EXPECT_EQ(login.len, MS_HDR_LEN);
  EXPECT_EQ(login.version, 4);
  EXPECT_EQ(login.msiflag, MS_LOGIN_2);
  EXPECT_EQ(login.msflag, 0);
  EXPECT_EQ(login.fromname, "-");
  EXPECT_EQ(login.toname, "-");
  EXPECT_EQ(login.fromserv, "0");
  EXPECT_TRUE(MsIsAttached());
  EXPECT_EQ(conn()->msg_server_version, 4);
  // Every message carries service 0.
  ms_.Start("recv");
  const ZOR_RAW key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(MsSndAdmin("abc", 3, key), 0);
  Msg admin = ParseMsg(ms_.Result());
  EXPECT_EQ(admin.fromserv, "0");
  EXPECT_EQ(admin.msflag, MS_ADMIN);
  EXPECT_EQ(admin.msiflag, MS_ADM_OPCODES);
  EXPECT_EQ(admin.key, "0102030405060708");
  EXPECT_EQ(admin.data, "616263");
  // Detach logs out.
  ms_.Start("recv");
  EXPECT_EQ(MsDetach(), 0);
  Msg logout = ParseMsg(ms_.Result());
  EXPECT_EQ(logout.msiflag, MS_LOGOUT);
  EXPECT_EQ(logout.len, MS_HDR_LEN);
  EXPECT_EQ(ms_.Do("eof"), "EOF");
  EXPECT_EQ(conn()->hdl, NI_INVALID_HDL);
  EXPECT_EQ(MsDetach(), 0);  // not attached: nothing sent
}

// After an attach every field but the table's is set; a reset gives back a
// fresh connection's values.
TEST_F(MsConnTest, AResetConnectionEqualsAFreshOne) {
  Attach();
  MS_CONN *c = conn();
  ASSERT_NE(c->nibuf, nullptr);
  const int slot = c->slot_index;
  MsIReset(c);
  const MS_CONN fresh;
  EXPECT_TRUE(static_cast<const MS_CONN_FIELDS &>(*c) ==
              static_cast<const MS_CONN_FIELDS &>(fresh));
  EXPECT_EQ(c->slot_index, slot);
}

TEST_F(MsConnTest, NamedLoginCarriesNameServiceAndTypes) {
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer version=4 data=0a0b");
  EXPECT_EQ(MsAttach(cU("app_01 rest"), cU("3600"), MS_DIA | MS_ICM, cU("127.0.0.1"),
                     ms_.Service().c_str()),
            0);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  Msg login = ParseMsg(ms_.Result());
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_EQ(login.fromname, "app_01_rest");  // the own name as given, blanks shown as _
  EXPECT_EQ(login.fromserv, "3600");
  EXPECT_EQ(login.msgtype, 0x81);
  EXPECT_EQ(Narrow(conn()->myname), "app_01");
}

TEST_F(MsConnTest, WrongVersionTwiceEndsWithVersionThree) {
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer mserrno=-12");
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer mserrno=-12");
  EXPECT_EQ(MsAttach(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str()), MSEWRONGVERSION);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  EXPECT_EQ(ParseMsg(ms_.Result()).version, 4);
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  EXPECT_EQ(ParseMsg(ms_.Result()).version, 3);
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_FALSE(MsIsAttached());
  EXPECT_EQ(conn()->hdl, NI_INVALID_HDL);
}

TEST_F(MsConnTest, RefusedLoginRecordsItsCode) {
  Attach("mserrno=-20", MSEACCESSDENIED);
  EXPECT_FALSE(MsIsAttached());
  EXPECT_EQ(nitest::Rc(), MSELOGINREFUSED);
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), "mserrno received (MSEACCESSDENIED)");
  EXPECT_EQ(nitest::Fld(ERR_FLD_COMPONENT), "MS (message handling interface, multithreaded)");
}

TEST_F(MsConnTest, BrokenAfterLoginGivesOldLogin) {
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("close");
  ms_.Start("accept");
  ms_.Start("recv");
  EXPECT_EQ(MsAttach(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str()), 0);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  EXPECT_EQ(ParseMsg(ms_.Result()).msiflag, MS_LOGIN_2);
  EXPECT_EQ(ms_.Result(), "CLOSED");
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  Msg old = ParseMsg(ms_.Result());
  EXPECT_EQ(old.len, MS_V3_HDR_LEN);
  EXPECT_EQ(old.version, 3);
  EXPECT_EQ(old.msiflag, MS_LOGIN);
  EXPECT_EQ(conn()->old_login, 1);
  EXPECT_EQ(conn()->max_data, MS_OLD_MAX_DATA);
  EXPECT_EQ(conn()->msg_server_version, 3);
  EXPECT_EQ(conn()->attach_state, 0);
  // Messages go out in the old layout; the limit is 10000 data bytes.
  std::string big(MS_OLD_MAX_DATA + 1, 'x');
  EXPECT_EQ(MsSndType(big.data(), MS_OLD_MAX_DATA + 1, MS_DIA), MSEINVAL);
  ms_.Start("recv");
  EXPECT_EQ(MsSndType(big.data(), MS_OLD_MAX_DATA, MS_DIA), 0);
  Msg m = ParseMsg(ms_.Result());
  EXPECT_EQ(m.len, MS_V3_HDR_LEN + MS_OLD_MAX_DATA);
  // A server that closes an old-login connection: -35 before any data,
  // its error information and a dump of what the read left in the trace.
  nitest::TraceCapture trace(2);
  ms_.Do("close");
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 5000), MSECONNFAILED);
  EXPECT_FALSE(MsIsAttached());
  EXPECT_EQ(MsLastNiRc(), 0);
  const std::string text = trace.Text();
  const size_t info = text.find("connection to the specified message server");
  EXPECT_NE(info, std::string::npos) << text;
  EXPECT_NE(text.find("| Offset | Data (0 bytes)\n", info), std::string::npos) << text;
}

TEST_F(MsConnTest, AnswerMustComeFromMessageServer) {
  Attach("fromname=MSG_SERVERx");
  EXPECT_TRUE(MsIsAttached());
  MsIReset(conn());

  nitest::TraceCapture trace(2);
  MsSetParam(MSP_TIMEOUT_SHORT, 100);
  MsSetParam(MSP_TIMEOUT_LONG, 2000);
  MsSetParam(MSP_TIMEOUT_RETRY, 7);
  Attach("fromname=OTHER", MSEWRONGSERVER);
  EXPECT_FALSE(MsIsAttached());
  EXPECT_EQ(nitest::Rc(), MSEWRONGSERVER);
  EXPECT_NE(nitest::Fld(ERR_FLD_ERROR).find("(127.0.0.1 / " + ms_.Port() + ")"), std::string::npos);
  EXPECT_TRUE(trace.Has("answer not from MSG_SERVER (OTHER"));
  // The failed attach left the defaults.
  int v = 0;
  EXPECT_EQ(MsGetParam(MSP_TIMEOUT_SHORT, &v), 0);
  EXPECT_EQ(v, 3000);
  EXPECT_EQ(MsGetParam(MSP_TIMEOUT_LONG, &v), 0);
  EXPECT_EQ(v, 5000);
  EXPECT_EQ(MsGetParam(MSP_TIMEOUT_RETRY, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(MsConnTest, ShortAnswerAndForeignBytes) {
  struct Case {
    std::string cmd;
    int rc;
    unsigned char foreign;
  } cases[] = {
      {"raw 2a2a4d4553534147452a2a0004", MSEHEADERINCOMPLETE, 0},  // 13 bytes, version 4
      {"raw 48454c4c4f20574f524c4421", MSEWRONGSERVER, 0},         // no eyecatcher
      {"answer layout=3 version=3 fromname=MSG_SERVER", 0, 0},     // 70 bytes widened
      {"answer ebcdic=1", 0, 1},               // EBCDIC names for an EBCDIC client
      {"answer ebcdic=1", MSEWRONGSERVER, 0},  // not for an ASCII one
  };
  for (const Case &c : cases) {
    msBufForeignCodePage = c.foreign;
    ms_.Start("accept");
    ms_.Start("recv");
    ms_.Start(c.cmd);
    EXPECT_EQ(MsAttach(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str()), c.rc) << c.cmd;
    EXPECT_EQ(ms_.Result(), "ACCEPTED");
    ms_.Result();
    EXPECT_EQ(ms_.Result(), "SENT");
    EXPECT_EQ(MsIsAttached(), c.rc == 0) << c.cmd;
    msBufForeignCodePage = 0;
    MsIReset(conn());
  }
}

TEST_F(MsConnTest, DomainOutOfRangeOpensNothing) {
  const int handles = nitest::HandleCount();
  EXPECT_EQ(MsAttach2(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 3), MSEINVAL);
  EXPECT_EQ(nitest::HandleCount(), handles);
  EXPECT_EQ(MsAttachJ2EE2(cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 4, nullptr, 0,
                          nullptr, nullptr, 0),
            MSEINTERN);
  EXPECT_EQ(nitest::HandleCount(), handles);
}

TEST_F(MsConnTest, AsynchronousAttach) {
  MS_CONN *c = nullptr;
  ms_.Start("accept");
  int rc = MsAttachAsync(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, &c);
  EXPECT_EQ(c, conn());
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  // The connect with time-out 0 is still under way when the call returns.
  ASSERT_EQ(rc, MSENISELWRITE);
  EXPECT_EQ(c->attach_state, 1);
  EXPECT_EQ(c->ms_timeL, 0);
  NI_HDL h = -1;
  EXPECT_EQ(MsPrvGetHdl(&h), MSEINVAL);
  EXPECT_EQ(MsPrvGetHdl2(&h, nullptr), 0);  // usable while the connect is pending
  ASSERT_EQ(NiWriteOK(h, 5000), 0);
  rc = MsAttachAsync(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, &c);
  EXPECT_EQ(rc, MSENISELREAD);
  EXPECT_EQ(c->attach_state, 2);
  EXPECT_EQ(ParseMsg(ms_.Do("recv")).msiflag, MS_LOGIN_2);
  EXPECT_EQ(MsAttachAsync(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, &c),
            MSENILAYER)
      << "no answer yet: the read with time-out 0 fails and detaches";
  EXPECT_FALSE(MsIsAttached());
  EXPECT_EQ(c->hdl, NI_INVALID_HDL);
}

TEST_F(MsConnTest, AsynchronousAttachCompletes) {
  MS_CONN *c = nullptr;
  ms_.Start("accept");
  int rc = MsAttachAsync(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, &c);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  NI_HDL h = -1;
  if (rc == MSENISELWRITE) {
    MsPrvGetHdl2(&h, nullptr);
    ASSERT_EQ(NiWriteOK(h, 5000), 0);
    rc = MsAttachAsync(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, &c);
  }
  ASSERT_EQ(rc, MSENISELREAD);
  ms_.Do("recv");
  ms_.Do("answer version=4");
  ASSERT_EQ(MsPrvGetHdl(&h), 0);
  ASSERT_EQ(NiPeek(h, 5000), 0);
  EXPECT_EQ(MsAttachAsync(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, &c), 0);
  EXPECT_TRUE(MsIsAttached());
  EXPECT_EQ(c->attach_state, 0);
}

TEST_F(MsConnTest, ReceiveWaitsAndWakeUps) {
  Attach();
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 0), MSENOMSG);
  // 100 bytes: a wake-up
  ms_.Do("raw 2a2a4d4553534147452a2a0004" + std::string(2 * 87, 'a'));
  NI_HDL h = -1;
  ASSERT_EQ(MsPrvGetHdl(&h), 0);
  ASSERT_EQ(NiPeek(h, 5000), 0);
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 0), MSEWAKEUP);
  EXPECT_TRUE(MsIsAttached());
  // A 12-byte message is a wake-up too and is never read beyond its end.
  ms_.Do("raw 2a2a4d4553534147452a2a00");
  ASSERT_EQ(NiPeek(h, 5000), 0);
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 0), MSEWAKEUP);
  // A keep-alive answer counts as a wake-up.
  NI_PARAM_DATA pending{};
  pending.param = NIHP_PING_PENDING;
  pending.datatype = NI_DT_BOOL;
  pending.value.bool_val = 1;
  ASSERT_EQ(NiSetHdlParamEx(h, &pending), 0);
  ms_.Do("pong");
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 5000), MSEWAKEUP);
  EXPECT_TRUE(MsIsAttached());
}

size_t WakeUpsTraced(const std::string &text) {
  size_t n = 0;
  for (size_t at = text.find("WAKEUP MSG received"); at != std::string::npos;
       at = text.find("WAKEUP MSG received", at + 1))
    ++n;
  return n;
}

// Wake-ups ahead of a message are drained within one receive, which then
// returns the message.
TEST_F(MsConnTest, ReceiveDrainsWakeUpsBeforeAMessage) {
  Attach();
  NI_HDL h = -1;
  ASSERT_EQ(MsPrvGetHdl(&h), 0);
  for (int wait : {0, 100, -1}) {
    SCOPED_TRACE(wait);
    for (int i = 0; i < 3; ++i) ms_.Do("raw 2a2a4d4553534147452a2a00");
    ms_.Do("answer toname=_ data=0102");
    ASSERT_EQ(NiPeek(h, 5000), 0);
    ZOR_RAW *data = nullptr;
    int len = 0, rc = -1;
    const std::string traced =
        mstest::Traced(2, [&] { rc = MsReceive(&data, &len, nullptr, nullptr, nullptr, wait); });
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(mstest::Hex(data, 2), "0102");
    EXPECT_EQ(WakeUpsTraced(traced), 3u);
  }
}

// A server that sends wake-ups without end holds no receive: it returns
// MSEWAKEUP once the caller's wait has run out or, for any wait, after a
// bounded number of them, and the connection stays.
TEST_F(MsConnTest, WakeUpFloodEndsTheReceive) {
  struct Case {
    int wait;
    bool bounded;  // ended by the count rather than the wait
  } cases[] = {{-1, true},
               {0, true},
               {20000, true},
               // reading the first wake-ups already takes longer than this
               {1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wait);
    Attach();
    ASSERT_EQ(ms_.Do("wakeflood"), "FLOODING");
    int rc = -1;
    const std::string traced = mstest::Traced(
        2, [&] { rc = MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, c.wait); });
    EXPECT_EQ(rc, MSEWAKEUP);
    EXPECT_TRUE(MsIsAttached());
    const size_t n = WakeUpsTraced(traced);
    if (c.bounded) {
      EXPECT_EQ(n, static_cast<size_t>(MS_MAX_WAKEUPS));
    } else {
      EXPECT_GT(n, 0u);
      EXPECT_LT(n, static_cast<size_t>(MS_MAX_WAKEUPS));
    }
    MsIReset(conn());
    EXPECT_EQ(ms_.Result(), "DONE");
  }
}

TEST_F(MsConnTest, ReceiveChecksNameAndType) {
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer");
  ASSERT_EQ(MsAttach(cU("me"), cU("-"), MS_UPD, cU("127.0.0.1"), ms_.Service().c_str()), 0);
  for (int i = 0; i < 3; ++i) ms_.Result();
  struct Case {
    std::string fields;
    int rc;
    std::string data;
    std::string from = "MSG_SERVER";
  } cases[] = {
      {"toname=me msiflag=1 data=01020304", 0, "01020304"},
      {"toname=_blank_first msiflag=1", 0, ""},  // a receiver beginning with a blank
      // Names end at their NUL: the bytes behind it are not compared or given.
      {"toname=me%00zzzzzz msiflag=1", 0, ""},
      {"toname=me fromname=PEER%00xyzxyz msiflag=1", 0, "", "PEER"},
      {"toname=you msiflag=1", MSEWRONGNAME, ""},
      {"toname=me msiflag=2 msgtype=1", MSEWRONGTYPE, ""},
      {"toname=me msiflag=2 msgtype=3", 0, ""},
      {"toname=me mserrno=-14 msiflag=1", MSESHUTDOWN, ""},
      {"toname=you mserrno=-12 msiflag=1", MSEWRONGVERSION, ""},
      {"toname=me layout=3 version=3 msiflag=1 data=ff", 0, "ff"},
      {"toname=me layout=0 version=0 msiflag=1 fromserv=3600 data=ee", 0, "ee"},
  };
  for (const Case &c : cases) {
    ms_.Do("answer key=1122334455667788 msflag=1 " + c.fields);
    ZOR_RAW *data = nullptr;
    int len = -1, flag = -1;
    ZOR_RAW key[8] = {0};
    ZOR_UC from[MS_NAME_LEN];
    EXPECT_EQ(MsReceive(&data, &len, key, &flag, from, 5000), c.rc) << c.fields;
    EXPECT_TRUE(MsIsAttached()) << c.fields;
    if (c.rc != 0) continue;
    EXPECT_EQ(mstest::Hex(data, static_cast<size_t>(len)), c.data) << c.fields;
    EXPECT_EQ(mstest::Hex(key, 8), "1122334455667788");
    EXPECT_EQ(flag, MS_ONE_WAY);
    EXPECT_EQ(Narrow(from, MS_NAME_LEN), c.from + std::string(40 - c.from.size(), ' ')) << c.fields;
  }
}

// Bytes that are no message of this protocol (no eyecatcher, a header cut
// short, a login answer from another sender) leave their error information
// in the trace beside their dump, from trace level 2 on; the error line of
// the answer's sender is written from level 1.
TEST_F(MsConnTest, ErrorInformationOfForeignBytesIsTracedFromLevelTwo) {
  const std::string noEye = "raw 48454c4c4f20574f524c4421";
  const std::string cut = "raw 2a2a4d4553534147452a2a0004";
  struct Case {
    bool login;  // the bytes answer the login, else a receive
    std::string cmd;
    int rc;
    const char *text;
  } const cases[] = {
      {true, noEye, MSEWRONGSERVER, "isn't from a message server"},
      {true, cut, MSEHEADERINCOMPLETE, "received buffer too small (13 bytes)"},
      {true, "answer fromname=OTHER", MSEWRONGSERVER, "isn't from a message server"},
      {false, noEye, MSEWRONGSERVER, "isn't from a message server"},
      // A version-4 message shorter than its header is a wake-up; one of
      // version 3 is cut short.
      {false, "raw 2a2a4d4553534147452a2a0003", MSEHEADERINCOMPLETE,
       "received buffer too small (13 bytes)"},
  };
  for (const Case &c : cases) {
    for (int level : {1, 2}) {
      nitest::TraceCapture trace(level);
      int rc = 0;
      if (c.login) {
        ms_.Start("accept");
        ms_.Start("recv");
        ms_.Start(c.cmd);
        rc = MsAttach(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str());
        for (int i = 0; i < 3; ++i) ms_.Result();
      } else {
        Attach();
        ms_.Do(c.cmd);
        rc = MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 5000);
      }
      EXPECT_EQ(rc, c.rc) << c.cmd;
      EXPECT_EQ(trace.Has(c.text), level >= 2) << c.cmd << " at level " << level;
      if (c.cmd == "answer fromname=OTHER")
        EXPECT_TRUE(trace.Has("answer not from MSG_SERVER (OTHER")) << level;
      MsIReset(conn());
    }
  }
}

// The dump of bytes without the eyecatcher is written with the level
// raised to 2 for it: also with the trace off or at level 1, and without a
// trace file to stderr (where levels 0 and 1 wrote nothing).
TEST_F(MsConnTest, BytesWithoutEyecatcherAreDumpedAtEveryLevel) {
  for (bool toStderr : {false, true}) {
    for (bool login : {true, false}) {
      for (int level : {0, 1}) {
        SCOPED_TRACE(std::string(toStderr ? "stderr, " : "trace file, ") +
                     (login ? "login" : "receive") + " at level " + std::to_string(level));
        if (!login) Attach();
        nitest::TraceCapture trace(level);
        if (toStderr) {
          tf = nullptr;
          testing::internal::CaptureStderr();
        }
        int rc = 0;
        if (login) {
          ms_.Start("accept");
          ms_.Start("recv");
          ms_.Start("raw 48454c4c4f20574f524c4421");
          rc = MsAttach(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str());
          for (int i = 0; i < 3; ++i) ms_.Result();
        } else {
          ms_.Do("raw 48454c4c4f20574f524c4421");
          rc = MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 5000);
        }
        const std::string text = toStderr ? testing::internal::GetCapturedStderr() : trace.Text();
        EXPECT_EQ(rc, MSEWRONGSERVER);
        EXPECT_NE(text.find("| Offset | Data (12 bytes)\n"), std::string::npos) << text;
        EXPECT_NE(text.find("48454c4c 4f20574f 524c4421"), std::string::npos) << text;
        MsIReset(conn());
      }
    }
  }
}

TEST_F(MsConnTest, OversizedAndDestroyedMessagesEndTheConnection) {
  struct Case {
    std::string cmd;
    int rc;
  } cases[] = {
      // More than the message buffer: refused by the allocation function.
      {"answer data=" + std::string(2 * (MS_MAX_DATA + 1), '0'), MSEWRONGSERVER},
      // An old header with more than 10000 data bytes.
      {"answer layout=3 version=3 data=" + std::string(2 * (MS_OLD_MAX_DATA + 1), '0'),
       MSEMSGDESTROYED},
  };
  for (const Case &c : cases) {
    Attach();
    ms_.Do(c.cmd);
    EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 5000), c.rc);
    EXPECT_FALSE(MsIsAttached());
    EXPECT_EQ(nitest::Rc(), c.rc);
    MsIReset(conn());
  }
  const std::string text = nitest::Fld(ERR_FLD_ERROR);
  EXPECT_NE(text.find("received 10071 bytes"), std::string::npos) << text;
}

TEST_F(MsConnTest, BrokenConnectionWhileReceiving) {
  Attach();
  ms_.Do("close");
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 5000), MSEREADFAILED);
  EXPECT_FALSE(MsIsAttached());
  EXPECT_EQ(nitest::Rc(), MSEREADFAILED);
}

NI_HDL g_exitHdl = -2;
void RecordExit(int hdl) { g_exitHdl = hdl; }

TEST_F(MsConnTest, DetachWithNiCodeSendsNoLogout) {
  Attach();
  NI_HDL h = -1;
  ASSERT_EQ(MsPrvGetHdl2(&h, RecordExit), 0);
  conn()->ni_rc = NIETIMEOUT;
  EXPECT_EQ(MsDetach(), 0);
  EXPECT_EQ(g_exitHdl, h);          // the exit function sees the handle before its close
  EXPECT_EQ(ms_.Do("eof"), "EOF");  // closed without a logout message
  EXPECT_EQ(conn()->hdl, NI_INVALID_HDL);
}

TEST_F(MsConnTest, ErrSetOfNiLayerRecordsNiCode) {
  ErrClear();
  conn()->ni_rc = NIECONN_REFUSED;
  MsErrSet(MSENILAYER);
  EXPECT_EQ(nitest::Rc(), NIECONN_REFUSED);
  EXPECT_EQ(nitest::Fld(ERR_FLD_COMPONENT), "NI (network interface)");
  ErrClear();
  MsErrSet(MSEWRONGSERVER);
  EXPECT_EQ(nitest::Rc(), MSEWRONGSERVER);
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR).substr(0, 20), "The message received");
  EXPECT_NE(nitest::Fld(ERR_FLD_ERROR).find("(? / ?)"), std::string::npos);
  // The same code again keeps the record.
  MsErrSet(MSEWRONGSERVER);
  EXPECT_EQ(nitest::Rc(), MSEWRONGSERVER);
}

TEST_F(MsConnTest, RouteHostPasswordsNeverShown) {
  nitest::TraceCapture trace(2);
  ErrClear();
  const ZOR_UC *route = cU("/H/127.0.0.1/S/1/P/secret1/H/127.0.0.2/W/secret2");
  EXPECT_EQ(MsAttach(cU("-"), cU("-"), 0, route, cU("1")), MSENILAYER);
  conn()->ni_rc = 0;
  MsIErrSetServer(conn(), MSECONNFAILED, __LINE__);
  EXPECT_EQ(nitest::Rc(), MSECONNFAILED);
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR).substr(0, 47),
            "The connection to the specified message server\n");
  MsIErrSetServer(conn(), MSEWRONGSERVER, __LINE__);
  EXPECT_EQ(nitest::Rc(), MSEWRONGSERVER);
  const std::string text = trace.Text() + Narrow(ErrPr());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("/P/***"), std::string::npos) << text;
  EXPECT_NE(text.find("connect to /H/127.0.0.1"), std::string::npos) << text;
}

TEST_F(MsConnTest, ReleaseInformationDuringLogin) {
  // The release request goes first, then the login.
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer toname=- data=4300000000");
  ms_.Start("recv");
  ms_.Start("answer");
  EXPECT_EQ(
      MsAttach3(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, cU("721"), 1, 2, 3),
      0);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  Msg rel = ParseMsg(ms_.Result());
  EXPECT_EQ(rel.msflag, MS_REQUEST);
  EXPECT_EQ(rel.msiflag, MS_SEND_NAME);
  EXPECT_EQ(rel.toname, "MSG_SERVER");
  EXPECT_EQ(rel.data, "43000100" + std::string(80, '0') + "00000007" + "373231" +
                          std::string(14, '0') + "000000010000000200000003");
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_EQ(ParseMsg(ms_.Result()).msiflag, MS_LOGIN_2);
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_TRUE(MsIsAttached());
  EXPECT_EQ(conn()->rel_checked, 1);
  MsIReset(conn());

  // A refused release ends the attach; an answer that never comes ends it
  // after the long time-out.
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer toname=- data=431d");
  EXPECT_EQ(MsAttach3(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0,
                      cU("12345678901"), 0, 0, 0),
            MSEINCOMPATIBLEKERNEL);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  Msg refused = ParseMsg(ms_.Result());
  EXPECT_EQ(refused.data.substr(96, 20), std::string(20, '0'));  // a text over 10 goes empty
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_FALSE(MsIsAttached());
  ms_.Start("accept");
  ms_.Start("recv");
  MsSetParam(MSP_TIMEOUT_LONG, 200);
  EXPECT_EQ(
      MsAttach3(cU("-"), cU("-"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 0, cU("721"), 0, 0, 0),
      MSEINCOMPATIBLEKERNEL);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  EXPECT_EQ(ParseMsg(ms_.Result()).msflag, MS_REQUEST);
}

TEST_F(MsConnTest, J2EELoginCarriesDataAndTakesAnswer) {
  struct Case {
    int type;
    int iflag;
  } cases[] = {{1, MS_J2EE_LOGIN_2}, {2, MS_J2EE_LOGIN}, {3, MS_J2EE_LOGIN_3}};
  for (const Case &c : cases) {
    ms_.Start("accept");
    ms_.Start("recv");
    ms_.Start("answer data=00112233445566778899");
    ZOR_RAW answer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int answerLen = 3;  // what the buffer holds: the rest of the answer is not copied
    EXPECT_EQ(MsAttachJ2EE2(cU("node1"), 0, cU("127.0.0.1"), ms_.Service().c_str(), c.type, "LOGIN",
                            5, answer, &answerLen, 0),
              0);
    EXPECT_EQ(ms_.Result(), "ACCEPTED");
    Msg login = ParseMsg(ms_.Result());
    EXPECT_EQ(ms_.Result(), "SENT");
    EXPECT_EQ(login.msiflag, c.iflag);
    EXPECT_EQ(login.domain, MS_J2EE);
    EXPECT_EQ(login.data, "4c4f47494e");
    EXPECT_EQ(answerLen, 10);
    EXPECT_EQ(mstest::Hex(answer, 4), "001122ee");
    MsIReset(conn());
  }
  // Login data that cannot fit the message are refused before anything.
  std::string big(MS_MAX_DATA + 1, 'x');
  EXPECT_EQ(MsAttachJ2EE(cU("node1"), 0, cU("127.0.0.1"), ms_.Service().c_str(), 1, big.data(),
                         MS_MAX_DATA + 1, nullptr, nullptr, 0),
            MSEINVAL);
}

// An asynchronous J2EE login called again with the same arguments until it
// ends, each call after the handle is ready as a caller's select finds it.
int DriveJ2EE(const std::string &port, ZOR_RAW *answer, int *answerLen) {
  const UcString service = Widen(port);
  auto call = [&] {
    return MsAttachJ2EE2(cU("node1"), 0, cU("127.0.0.1"), service.c_str(), 1, "LOGIN", 5, answer,
                         answerLen, 1);
  };
  int rc = call();
  for (int i = 0; i < 8 && (rc == MSENISELWRITE || rc == MSENISELREAD); ++i) {
    NI_HDL h = -1;
    if (MsPrvGetHdl2(&h, nullptr) != 0) break;
    if ((rc == MSENISELWRITE ? NiWriteOK(h, 5000) : NiPeek(h, 5000)) != 0) break;
    rc = call();
  }
  return rc;
}

// The answer length is 0 after the first call: the room it told still
// bounds the copy that the last call makes.
TEST_F(MsConnTest, AsynchronousJ2EELoginFillsTheAnswerBuffer) {
  struct Case {
    int room;
    const char *buffer;
  } cases[] = {{12, "00112233445566778899eeee"}, {3, "001122eeeeeeeeeeeeeeeeee"}};
  for (const Case &c : cases) {
    ms_.Start("accept");
    ms_.Start("recv");
    ms_.Start("answer data=00112233445566778899");
    ZOR_RAW answer[12];
    memset(answer, 0xEE, sizeof answer);
    int answerLen = c.room;
    EXPECT_EQ(DriveJ2EE(ms_.Port(), answer, &answerLen), 0) << c.room;
    EXPECT_EQ(ms_.Result(), "ACCEPTED");
    EXPECT_EQ(ParseMsg(ms_.Result()).data, "4c4f47494e");
    EXPECT_EQ(ms_.Result(), "SENT");
    EXPECT_EQ(answerLen, 10) << c.room;
    EXPECT_EQ(mstest::Hex(answer, sizeof answer), c.buffer) << c.room;
    MsIReset(conn());
  }
}

// The login of version 3 after a refused version goes without login data
// and sets no answer, also when the calls that continue it pass them.
TEST_F(MsConnTest, AsynchronousVersionRetryCarriesNoLoginData) {
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer mserrno=-12");
  ms_.Start("accept");
  ms_.Start("recv");
  ms_.Start("answer data=0011");
  ZOR_RAW answer[4];
  memset(answer, 0xEE, sizeof answer);
  int answerLen = 4;
  EXPECT_EQ(DriveJ2EE(ms_.Port(), answer, &answerLen), 0);
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  Msg first = ParseMsg(ms_.Result());
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_EQ(ms_.Result(), "ACCEPTED");
  Msg retry = ParseMsg(ms_.Result());
  EXPECT_EQ(ms_.Result(), "SENT");
  EXPECT_EQ(first.version, 4);
  EXPECT_EQ(first.data, "4c4f47494e");
  EXPECT_EQ(retry.version, 3);
  EXPECT_EQ(retry.len, MS_HDR_LEN);
  EXPECT_EQ(answerLen, 0);
  EXPECT_EQ(mstest::Hex(answer, sizeof answer), "eeeeeeee");
}

TEST_F(MsConnTest, Parameters) {
  struct Case {
    int mode, param, value, rc, result;
  } cases[] = {
      {MS_PARAM_GET, MSP_BUFFER_LN, 0, 0, MS_BUFFER_LN},
      {MS_PARAM_SET, MSP_BUFFER_LN, 5, MSEINVAL, 5},
      {MS_PARAM_SET, MSP_TIMEOUT_SHORT, 11, 0, 11},
      {MS_PARAM_GET, 0x100 | MSP_TIMEOUT_SHORT, 0, 0, 11},
      {MS_PARAM_SET, MSP_TIMEOUT_RETRY, -1, 0, -1},
      {MS_PARAM_GET, 5, 0, MSEINVAL, 0},
      {MS_PARAM_SET, 0, 0, MSEINVAL, 0},
  };
  for (const Case &c : cases) {
    int v = c.value;
    EXPECT_EQ(MsIParam(conn(), c.mode, c.param, &v), c.rc) << c.param;
    EXPECT_EQ(v, c.result) << c.param;
  }
  EXPECT_EQ(MsGetParam(MSP_TIMEOUT_SHORT, nullptr), MSEINVAL);
}

}  // namespace
