// Opcode requests: their bytes against the struct reference of the Python
// peer, and the exchange with the fake message server (which reply is
// taken, how long it waits, what the readers take from a reply).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"
#include "tests/lib/sized_text.h"
#include "tests/krn/ni/ni_testutil.h"

using mstest::FakeMs;
using mstest::Hex;
using mstest::ParseMsg;
using mstest::Ref;

namespace {

// A pipe whose read end a test reads while another thread traces into it.
int OpenPipe(int fds[2]) {
#ifdef _WIN32
  return _pipe(fds, 1 << 16, _O_BINARY);
#else
  return pipe(fds);
#endif
}

TEST(MsOpBytes, RequestsMatchTheReference) {
  Ref ref;
  ZOR_RAW buf[MS_SHUTDOWN_REQ_MAX];
  int len = 0, req = 0;
  ASSERT_EQ(MsOpcodeBuf(33, 1, &req, &len), 0);
  EXPECT_EQ(Hex(&req, static_cast<size_t>(len)), ref.Ask("req opcode 33 1"));
  ASSERT_EQ(MsClientListBuf(&req, &len), 0);
  EXPECT_EQ(Hex(&req, static_cast<size_t>(len)), ref.Ask("req list"));
  ASSERT_EQ(MsGetSecurityKeyByNameBuf(cU("app_1"), buf, &len), 0);
  EXPECT_EQ(len, 300);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req seckey app_1"));
  ASSERT_EQ(MsShutdownClientBuf(cU("app_1"), 1, cU("abc"), buf, &len), 0);
  EXPECT_EQ(len, 170);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req shutdown 1 app_1 abc"));
  ASSERT_EQ(MsShutdownClientBuf(cU("app_1"), 2, nullptr, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req shutdown 2 app_1"));
  ASSERT_EQ(MsDump2Buf(cU("app_1"), 5, 21, 3, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req dump 3 5 21 app_1"));
  ASSERT_EQ(MsDump2Buf(nullptr, 5, 27, 1, buf, &len), 0);
  EXPECT_EQ(Hex(buf, static_cast<size_t>(len)), ref.Ask("req dump 1 5 27 -"));
}

TEST(MsOpBytes, RefusedArgumentsWriteNothing) {
  ZOR_RAW buf[MS_SHUTDOWN_REQ_MAX];
  UcString longText(MS_SHUTDOWN_TEXT_LEN + 1, 'x');
  int req = 0;
  struct Case {
    const char *what;
    std::function<int(int *)> call;
  } cases[] = {
      {"opcode 0", [&](int *l) { return MsOpcodeBuf(0, 1, &req, l); }},
      {"opcode 77", [&](int *l) { return MsOpcodeBuf(77, 1, &req, l); }},
      {"shutdown type 3", [&](int *l) { return MsShutdownClientBuf(cU("a"), 3, nullptr, buf, l); }},
      {"shutdown text too long",
       [&](int *l) { return MsShutdownClientBuf(cU("a"), 0, longText.c_str(), buf, l); }},
  };
  for (const Case &c : cases) {
    int len = -1;
    EXPECT_EQ(c.call(&len), MSOP_EINVAL) << c.what;
    EXPECT_EQ(len, -1) << c.what;
  }
}

// Every request-bytes form without its destination or its length: refused
// with nothing written and nothing sent (the context forms they share
// would send on the connection they are not given).
TEST(MsOpBytes, EveryRequestBytesFormNeedsItsDestination) {
  const NI_NODEADDR a = mstest::Mapped(10, 1, 2, 3);
  const int v4 = 0x0100007f;
  static ZOR_UC id[8] = {'c', 0}, value[8];
  static int valueLen = 8;
  using Form = std::function<int(void *, int *)>;
  auto i = [](int (*f)(int *, int *)) {
    return Form([f](void *d, int *l) { return f(static_cast<int *>(d), l); });
  };
  auto r = [](auto f) {
    return Form([f](void *d, int *l) { return f(static_cast<ZOR_RAW *>(d), l); });
  };
  struct Case {
    const char *what;
    Form form;
  } cases[] = {
      {"MsOpcodeBuf", [](void *d, int *l) { return MsOpcodeBuf(33, 1, static_cast<int *>(d), l); }},
      {"MsLstOpenRequestsBuf", i(MsLstOpenRequestsBuf)},
      {"MsReloadFileBuf", [](void *d, int *l) { return MsReloadFileBuf(1, d, l); }},
      {"MsGetStatistikBuf", i(MsGetStatistikBuf)},
      {"MsGetSecurityKeyByNameBuf",
       [](void *d, int *l) { return MsGetSecurityKeyByNameBuf(cU("a"), d, l); }},
      {"MsGetSecurityKeyByIpAdrBuf",
       r([&](ZOR_RAW *d, int *l) { return MsGetSecurityKeyByIpAdrBuf(&a, 1, d, l); })},
      {"MsGetSecurityKeyByIpAdr2Buf",
       r([&](ZOR_RAW *d, int *l) { return MsGetSecurityKeyByIpAdr2Buf(&a, &v4, 1, d, l); })},
      {"MsGetSecurityKeyByIpAdrV4Buf",
       r([&](ZOR_RAW *d, int *l) { return MsGetSecurityKeyByIpAdrV4Buf(&v4, 1, d, l); })},
      {"MsDiscClientBuf", [](void *d, int *l) { return MsDiscClientBuf(cU("a"), d, l); }},
      {"MsShutdownClientBuf",
       [](void *d, int *l) { return MsShutdownClientBuf(cU("a"), 0, cU("t"), d, l); }},
      {"MsSetNiTraceBuf", [](void *d, int *l) { return MsSetNiTraceBuf(cU("a"), 1, d, l); }},
      {"MsGetNiTraceBuf", [](void *d, int *l) { return MsGetNiTraceBuf(cU("a"), d, l); }},
      {"MsDumpBuf", [](void *d, int *l) { return MsDumpBuf(cU("a"), 0, 1, d, l); }},
      {"MsDump2Buf", [](void *d, int *l) { return MsDump2Buf(cU("a"), 0, 1, 2, d, l); }},
      {"MsGetLogonBuf", [](void *d, int *l) { return MsGetLogonBuf(cU("a"), 2, d, l); }},
      {"MsSetLogonBuf",
       [&](void *d, int *l) { return MsSetLogonBuf(2, nullptr, cU("h"), &a, 1, nullptr, d, l); }},
      {"MsSetLogon2Buf",
       [&](void *d, int *l) {
         return MsSetLogon2Buf(2, nullptr, cU("h"), &a, &v4, 1, nullptr, d, l);
       }},
      {"MsSetLogonV4Buf",
       [&](void *d, int *l) {
         return MsSetLogonV4Buf(2, nullptr, cU("h"), &v4, 1, nullptr, d, l);
       }},
      {"MsDelLogonBuf", [](void *d, int *l) { return MsDelLogonBuf(2, d, l); }},
      {"MsSetVirtHostBuf",
       [&](void *d, int *l) { return MsSetVirtHostBuf(cU("a"), 1, 2, cU("h"), &a, 1, d, l); }},
      {"MsSetVirtHostBuf2",
       [&](void *d, int *l) {
         return MsSetVirtHostBuf2(cU("a"), 1, 2, cU("h"), &a, &v4, 1, d, l);
       }},
      {"MsSetVirtHostBufV4",
       [&](void *d, int *l) { return MsSetVirtHostBufV4(cU("a"), 1, 2, cU("h"), &v4, 1, d, l); }},
      {"MsGetVirtHostBuf", [](void *d, int *l) { return MsGetVirtHostBuf(cU("a"), 1, 2, d, l); }},
      {"MsDelVirtHostBuf", [](void *d, int *l) { return MsDelVirtHostBuf(cU("a"), 1, 2, d, l); }},
      {"MsSetRelInfoForClientBuf", r([](ZOR_RAW *d, int *l) {
         return MsSetRelInfoForClientBuf(nullptr, cU("721"), 1, 2, 3, d, l);
       })},
      {"MsSetTextForClientBuf",
       r([](ZOR_RAW *d, int *l) { return MsSetTextForClientBuf(nullptr, cU("t"), d, l); })},
      {"MsGetAltIpadrBuf", r([](ZOR_RAW *d, int *l) { return MsGetAltIpadrBuf(nullptr, d, l); })},
      {"MsSetAltIpadrBuf",
       r([&](ZOR_RAW *d, int *l) { return MsSetAltIpadrBuf(nullptr, &a, d, l); })},
      {"MsSetAltIpadr2Buf",
       r([&](ZOR_RAW *d, int *l) { return MsSetAltIpadr2Buf(nullptr, &a, &v4, d, l); })},
      {"MsGetNameByIpAdrBuf",
       r([&](ZOR_RAW *d, int *l) { return MsGetNameByIpAdrBuf(&a, 1, d, l); })},
      {"MsGetServiceBuf", [](void *d, int *l) { return MsGetServiceBuf(nullptr, d, l); }},
      {"MsSetServiceBuf", [](void *d, int *l) { return MsSetServiceBuf(nullptr, 2, d, l); }},
      {"MsDelServiceBuf", [](void *d, int *l) { return MsDelServiceBuf(nullptr, 2, d, l); }},
      {"MsDelAllAltIpadrBuf", [](void *d, int *l) { return MsDelAllAltIpadrBuf(nullptr, d, l); }},
      {"MsDelAltIpadrBuf", [&](void *d, int *l) { return MsDelAltIpadrBuf(nullptr, &a, d, l); }},
      {"MsDelAltIpadr2Buf",
       [&](void *d, int *l) { return MsDelAltIpadr2Buf(nullptr, &a, &v4, d, l); }},
      {"MsDelAltIpadrV4Buf",
       [&](void *d, int *l) { return MsDelAltIpadrV4Buf(nullptr, &v4, d, l); }},
      {"MsGetTextFromClientBuf",
       [](void *d, int *l) { return MsGetTextFromClientBuf(nullptr, d, l); }},
      {"MsDelTextFromClientBuf",
       [](void *d, int *l) { return MsDelTextFromClientBuf(nullptr, d, l); }},
      {"MsGetRelInfoFromClientBuf",
       [](void *d, int *l) { return MsGetRelInfoFromClientBuf(nullptr, d, l); }},
      {"MsGetProfileValueBuf",
       [](void *d, int *l) { return MsGetProfileValueBuf(cU("p"), value, &valueLen, d, l); }},
      {"MsSetProfileValueBuf",
       [](void *d, int *l) { return MsSetProfileValueBuf(cU("p"), cU("v"), d, l); }},
      {"MsCreateCounterBuf", [](void *d, int *l) { return MsCreateCounterBuf(id, 1, 0, d, l); }},
      {"MsDeleteCounterBuf", [](void *d, int *l) { return MsDeleteCounterBuf(id, d, l); }},
      {"MsIncrementCounterBuf", [](void *d, int *l) { return MsIncrementCounterBuf(id, 1, d, l); }},
      {"MsDecrementCounterBuf", [](void *d, int *l) { return MsDecrementCounterBuf(id, 1, d, l); }},
      {"MsRegisterCounterBuf", [](void *d, int *l) { return MsRegisterCounterBuf(id, 1, d, l); }},
      {"MsGetCounterBuf", [](void *d, int *l) { return MsGetCounterBuf(id, d, l); }},
      {"MsLstCounterBuf", i(MsLstCounterBuf)},
  };
  alignas(int) ZOR_RAW buf[MS_LOGON_REQ_MAX + 48];
  for (const Case &c : cases) {
    int len = -1;
    EXPECT_EQ(c.form(nullptr, &len), MSOP_EINVAL) << c.what;
    EXPECT_EQ(len, -1) << c.what;
    buf[0] = 0xEE;
    EXPECT_EQ(c.form(buf, nullptr), MSOP_EINVAL) << c.what;
    EXPECT_EQ(buf[0], 0xEE) << c.what;
    // With both given the same form builds its request.
    EXPECT_EQ(c.form(buf, &len), 0) << c.what;
    EXPECT_GE(len, 4) << c.what;
  }
}

class MsOpTest : public mstest::AttachedClient {
 public:
};

TEST_F(MsOpTest, ReplyCodesPassOn) {
  struct Case {
    const char *reply;
    int rc;
  } cases[] = {{"21000101", MSOP_OK},
               {"21040101", MSOP_UNKNOWN_CLIENT},
               {"21130101", MSOP_NOTSET},
               {"2100", MSEHEADERINCOMPLETE}};
  for (const Case &c : cases) {
    ms_.Start("recv");
    ms_.Start(std::string("answer toname=client_a data=") + c.reply);
    const std::string traced =
        mstest::Traced(2, [&] { EXPECT_EQ(MsOpcode(33, 1, 1, 5000), c.rc) << c.reply; });
    // A refusal's line names the opcode that was refused.
    ZOR_UC op[32], code[32];
    const std::string failed = "MsOpcode : " + Narrow(MsIOpcodeText(33, op)) + " failed " +
                               Narrow(MsIErrorText(c.rc, code)) + " (" + std::to_string(c.rc) + ")";
    EXPECT_EQ(traced.find(failed) != std::string::npos, c.rc != 0) << traced;
    mstest::Msg m = ParseMsg(ms_.Result());
    EXPECT_EQ(m.data, "21000101");
    EXPECT_EQ(m.toname, "MSG_SERVER");
    EXPECT_EQ(m.msflag, MS_REQUEST);
    EXPECT_EQ(ms_.Result(), "SENT");
  }
}

// The messages an exchange meets that are not its answer (another
// client's, a notice of the server) are the caller's: its next receives
// hand them out, in the order they came, before the line is read again,
// even after a second exchange.
TEST_F(MsOpTest, OnlyTheServersReplyToTheOpcodeCountsTheOthersAreKept) {
  ms_.Start("recv");
  ms_.Start("answer toname=client_a fromname=other key=0102030405060708 msflag=1 data=abcdef");
  ms_.Start("answer toname=client_a data=0c000101");  // another opcode
  ms_.Start("raw 00");                                // a wake-up
  ms_.Start("answer toname=client_a data=21040101");
  EXPECT_EQ(MsOpcode(33, 1, 1, 5000), MSOP_UNKNOWN_CLIENT);
  for (int i = 0; i < 5; ++i) ms_.Result();
  ms_.Start("recv");
  ms_.Start("answer toname=client_a fromname=third data=99");
  ms_.Start("answer toname=client_a data=21000101");
  EXPECT_EQ(MsOpcode(33, 1, 1, 5000), MSOP_OK);
  for (int i = 0; i < 3; ++i) ms_.Result();
  struct Kept {
    const char *from, *data, *key;
    int flag;
  } const kept[] = {{"other", "abcdef", "0102030405060708", 1},
                    {"MSG_SERVER", "0c000101", "0000000000000000", 3},
                    {"third", "99", "0000000000000000", 3}};
  for (const Kept &k : kept) {
    ZOR_RAW *data = nullptr;
    ZOR_RAW key[8];
    ZOR_UC sender[MS_NAME_LEN + 1] = {0};
    int len = -1, flag = 0;
    // A wait of 0: what was kept does not wait for the line.
    ASSERT_EQ(MsReceive(&data, &len, key, &flag, sender, 0), 0) << k.from;
    EXPECT_EQ(Hex(data, len), k.data);
    EXPECT_EQ(Hex(key, 8), k.key);
    EXPECT_EQ(flag, k.flag);
    std::string from = Narrow(sender);
    from.erase(from.find_last_not_of(' ') + 1);
    EXPECT_EQ(from, k.from);
  }
  EXPECT_EQ(MsReceive(nullptr, nullptr, nullptr, nullptr, nullptr, 100), MSENOMSG);
  EXPECT_EQ(MsIsAttached(), 1);
}

// Messages that would take the kept ones beyond their bound end the
// exchange with MSENOMEM; its answer is still on its way, so the line goes
// and what it kept with it.
TEST_F(MsOpTest, MoreThanTheKeptMessagesHoldEndsTheExchange) {
  const int saved = msIHeldMax;
  // Two messages of 1000 data bytes fit, with what each entry adds; a
  // third does not.
  msIHeldMax = 2 * (MS_HDR_LEN + 1000) + 500;
  const std::string big(2 * 1000, 'a');
  ms_.Start("recv");
  for (int i = 0; i < 3; ++i) ms_.Start("answer toname=client_a fromname=other data=" + big);
  ms_.Start("answer toname=client_a data=21000101");
  const std::string traced =
      mstest::Traced(2, [] { EXPECT_EQ(MsOpcode(33, 1, 1, 5000), MSENOMEM); });
  EXPECT_NE(traced.find("2 kept messages dropped"), std::string::npos) << traced;
  msIHeldMax = saved;
  for (int i = 0; i < 5; ++i) ms_.Result();
  EXPECT_EQ(MsIsAttached(), 0);
}

// An exchange that ends on a message for another client, on a shutdown
// notice or on an answer that announces more parts leaves its answer (or
// its rest) on the way: the connection goes with it, and
// the next question does not take that answer.
TEST_F(MsOpTest, AnAnswerLeftBehindIsNotTakenForTheNextQuestion) {
  struct Case {
    const char *met;
    int rc;
  } const cases[] = {{"toname=client_b data=21000101", MSEWRONGNAME},
                     // an answer that announces parts no opcode request reads
                     {"toname=client_a mserrno=-28 data=21000101", MSEMOREDATA},
                     {"toname=client_a mserrno=-25", MSESOFTSHUTDOWN},
                     {"toname=client_a mserrno=-14", MSESHUTDOWN}};
  for (const Case &c : cases) {
    AttachAgain();
    ms_.Start("recv");
    ms_.Start(std::string("answer ") + c.met);
    ms_.Start("answer toname=client_a data=21040101");
    EXPECT_EQ(MsOpcode(33, 1, 1, 5000), c.rc) << c.met;
    for (int i = 0; i < 3; ++i) ms_.Result();
    EXPECT_EQ(MsIsAttached(), 0) << c.met;
    EXPECT_NE(MsOpcode(33, 1, 1, 300), MSOP_UNKNOWN_CLIENT) << c.met;
  }
}

TEST_F(MsOpTest, OtherMessagesThenSilenceEndTheExchange) {
  // Messages that are not the reply arrive, then nothing: the exchange
  // ends with no message instead of waiting on.
  ms_.Start("recv");
  ms_.Start("answer toname=client_a fromname=other data=21000101");
  ms_.Start("raw 00");
  EXPECT_EQ(MsOpcode(33, 1, 1, 100), MSENOMSG);
  for (int i = 0; i < 3; ++i) ms_.Result();
}

// A reply that comes after two empty waits is taken by the third; a third
// empty wait ends the exchange. The server answers only once the client's
// trace has told of the second empty wait.
TEST_F(MsOpTest, TheThirdEmptyWaitEndsTheExchange) {
  constexpr int kWaitMs = 1000;
  struct Case {
    bool answer;
    int rc, empty;
  } cases[] = {{true, MSOP_OK, 2}, {false, MSENOMSG, 3}};
  for (const Case &c : cases) {
    int fds[2];
    ASSERT_EQ(OpenPipe(fds), 0);
    FILE *w = fdopen(fds[1], "w");
    ASSERT_NE(w, nullptr);
    FILE *saved = tf;
    const int savedLevel = ct_level;
    tf = w;
    ct_level = 2;
    ms_.Start("recv");
    int rc = -999;
    std::thread op([&] {
      rc = MsOpcode(33, 1, 1, kWaitMs);
      tf = saved;
      fclose(w);  // the reader sees the end
    });
    EXPECT_EQ(ParseMsg(ms_.Result()).data, "21000101");
    std::string bytes;
    bool answered = false;
    auto empties = [&] {
      const std::string text = TraceText(bytes);
      int n = 0;
      for (size_t at = text.find("no message arrived"); at != std::string::npos;
           at = text.find("no message arrived", at + 1))
        ++n;
      return n;
    };
    char buf[4096];
    for (int got; (got = static_cast<int>(read(fds[0], buf, sizeof buf))) > 0;) {
      bytes.append(buf, static_cast<size_t>(got));
      if (c.answer && !answered && empties() == 2) {
        ms_.Start("answer toname=client_a data=21000101");
        answered = true;
      }
    }
    op.join();
    close(fds[0]);
    ct_level = savedLevel;
    EXPECT_EQ(rc, c.rc) << c.answer;
    EXPECT_EQ(empties(), c.empty) << c.answer;
    if (answered) EXPECT_EQ(ms_.Result(), "SENT");
  }
}

TEST_F(MsOpTest, NoWaitSendsAndReturns) {
  struct Case {
    int waitMs, flag;
  } cases[] = {{-2, MS_ONE_WAY}, {0, MS_REQUEST}};
  for (const Case &c : cases) {
    EXPECT_EQ(MsOpcode(33, 1, 0, c.waitMs), 0);
    mstest::Msg m = ParseMsg(ms_.Do("recv 2000"));
    EXPECT_EQ(m.msflag, c.flag) << c.waitMs;
  }
  EXPECT_EQ(MsOpcode(77, 1, 1, 100), MSOP_EINVAL);
  EXPECT_EQ(ms_.Do("recv 200"), "TIMEOUT");
}

// A keep-alive that does not wait ends with the send's result and no line
// of its own; one that waits names its failure.
TEST_F(MsOpTest, OnlyAWaitingKeepaliveTracesItsFailure) {
  MsIReset(MsGetMyConn());
  nitest::TraceCapture trace(2);
  EXPECT_EQ(MsSendKeepalive(0, -2, MS_ONE_WAY), MSEINVAL);
  EXPECT_FALSE(trace.Has("MsISendKeepalive : failed")) << trace.Text();
  EXPECT_EQ(MsSendKeepalive(1, 100, MS_REQUEST), MSEINVAL);
  EXPECT_TRUE(trace.Has("MsISendKeepalive : failed MSEINVAL (-3)\n")) << trace.Text();
}

TEST_F(MsOpTest, SncNameByNameReadsWhereTheReplyPutsIt) {
  const std::string name = Hex("CN=app", 6);
  struct Case {
    const char *what;
    std::string data;
    const char *expect;
  } cases[] = {
      {"version 1 charset 11: at 24", "0800010b" + std::string(40, '0') + name, "CN=app"},
      {"charset 0: at 44", "08000100" + std::string(80, '0') + name, "CN=app"},
      {"cut at the reply's end", "08000100" + std::string(80, '0') + name.substr(0, 4), "CN"},
      {"reply ends before the name", "08000100", ""},
  };
  for (const Case &c : cases) {
    ms_.Start("recv");
    ms_.Start("answer toname=client_a data=" + c.data);
    const ZOR_UC *sec = nullptr;
    ASSERT_EQ(MsGetSecurityKeyByName(cU("app_1"), &sec, 1, 5000), 0) << c.what;
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(Narrow(sec), c.expect) << c.what;
    ms_.Result();
    ms_.Result();
  }
}

TEST_F(MsOpTest, ShutdownSendsTheText) {
  ms_.Start("recv");
  ms_.Start("answer toname=client_a data=30000400");
  EXPECT_EQ(MsShutdownClient(cU("app_1"), 1, cU("abc"), 1, 5000), 0);
  Ref ref;
  mstest::Msg m = ParseMsg(ms_.Result());
  EXPECT_EQ(m.data, ref.Ask("req shutdown 1 app_1 abc"));
  ms_.Result();
}

// The readers of the general operations take only what the reply holds.
TEST_F(MsOpTest, GeneralReadersStayInsideTheReply) {
  static ZOR_UC *text = nullptr;
  static ZOR_RAW *data = nullptr;
  static int n = -1;
  static const ZOR_UC *dump = nullptr;
  const std::string acl46 = Hex(std::string(46, 'r').data(), 46);
  auto stat = [](int version, int bytes) {
    std::string d =
        "11000301"
        "01" +
        Hex(std::string(1, static_cast<char>(version)).data(), 1);
    return d + std::string(static_cast<size_t>(bytes - 2) * 2, '0');
  };
  struct Case {
    const char *what;
    std::string answer;  // empty: nothing is sent
    std::function<int()> call;
    int rc;
    std::function<bool()> check;
  } cases[] = {
      {"allowed",
       "47000100"
       "0000",
       [] { return MsIsAllowed(&text, 1, 5000); }, 0, [] { return text == nullptr; }},
      {"denied with its text",
       "47000100"
       "0005" +
           acl46,
       [] { return MsIsAllowed(&text, 1, 5000); }, MSOP_ACCESS_DENIED,
       [] { return text != nullptr && Narrow(text) == std::string(46, 'r'); }},
      {"denied, text cut short",
       "47000100"
       "0005" +
           acl46.substr(0, 20),
       [] {
         free(text);
         return MsIsAllowed(&text, 1, 5000);
       },
       MSOP_ACCESS_DENIED, [] { return text != nullptr && Narrow(text) == "rrrrrrrrrr"; }},
      {"status cut off",
       "47000100"
       "00",
       [] {
         free(text);
         return MsIsAllowed(&text, 1, 5000);
       },
       MSEHEADERINCOMPLETE, [] { return text == nullptr; }},
      // The answer's own result refuses the request: no status is read and
      // no reason handed out (one was, and a caller following the code
      // never freed it).
      {"refused as a request: no reason to free",
       "47050100"
       "0005" +
           acl46,
       [] { return MsIsAllowed(&text, 1, 5000); }, MSOP_ACCESS_DENIED,
       [] { return text == nullptr; }},
      {"statistics version 3 one short", stat(3, 1275),
       [] {
         data = nullptr;
         return MsGetStatistik(&data, 1, 5000);
       },
       MSEHEADERINCOMPLETE, [] { return data == nullptr; }},
      {"statistics version 3", stat(3, 1276), [] { return MsGetStatistik(&data, 1, 5000); }, 0,
       [] { return data != nullptr && data[1] == 3; }},
      {"statistics version 2 one short", stat(2, 1211),
       [] {
         data = nullptr;
         return MsGetStatistik(&data, 1, 5000);
       },
       MSEHEADERINCOMPLETE, [] { return data == nullptr; }},
      {"statistics version 2", stat(2, 1212), [] { return MsGetStatistik(&data, 1, 5000); }, 0,
       [] { return data != nullptr; }},
      {"NI trace state cut off", "3f000100" + std::string(84, '0'),
       [] {
         n = -1;
         return MsGetNiTrace(cU("app"), &n, 1, 5000);
       },
       MSEHEADERINCOMPLETE, [] { return n == -1; }},
      {"NI trace state", "3f000100" + std::string(84, '0') + "0001",
       [] { return MsGetNiTrace(cU("app"), &n, 1, 5000); }, 0, [] { return n == 1; }},
      {"open requests, whole entries", "14000101" + std::string(2 * 88 * 2 + 20, '6'),
       [] { return MsLstOpenRequests(&n, &data, 1, 5000); }, 0, [] { return n == 2; }},
      {"dump, empty", "1e000101", [] { return MsDump(nullptr, 0, 1, &dump, &n, 1, 5000); }, 0,
       [] { return n == 0 && dump != nullptr && dump[0] == 0; }},
      {"dump, ten characters", "1e000101" + Hex("0123456789", 10),
       [] { return MsDump(nullptr, 0, 1, &dump, &n, 1, 5000); }, 0,
       [] { return n == 10 && Narrow(dump) == "0123456789"; }},
      {"dump, name of 41", "",
       [] { return MsDump(UcString(41, 'n').c_str(), 0, 1, &dump, &n, 1, 5000); }, MSOP_EINVAL,
       [] { return true; }},
      {"dump, action 28", "", [] { return MsDump(nullptr, 0, 28, &dump, &n, 1, 5000); },
       MSOP_UNKNOWN_DUMP_REQ, [] { return true; }},
      {"cluster statistics, size 0", "",
       [] {
         ZOR_UC b[1];
         return MsGetJ2EEClusterStatistics(b, 0);
       },
       MSEINVAL, [] { return true; }},
  };
  for (const Case &c : cases) {
    if (!c.answer.empty()) {
      ms_.Start("recv");
      ms_.Start("answer toname=_ data=" + c.answer);
    }
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_TRUE(c.check()) << c.what;
    if (c.answer.empty()) {
      EXPECT_EQ(ms_.Do("recv 100"), "TIMEOUT") << c.what;
    } else {
      ms_.Result();
      ms_.Result();
    }
  }
  free(text);
}

// The cluster statistics come into the caller's buffer as a string at every
// size: they were copied without a terminator, so a caller with a larger
// buffer could not tell where they end, and one with a smaller buffer got
// no string at all.
// The statistics are given whole or refused with MSEREPLYTOOLARGE, never
// cut and answered with 0.
TEST_F(MsOpTest, ClusterStatisticsSweptOverTheBufferSize) {
  static mstest::FakeMs *ms = &ms_;
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"MsGetJ2EEClusterStatistics",
       [](ZOR_UC *b, size_t n) {
         ms->Start("recv");
         ms->Start("answer toname=_ data=1e000101" + Hex("0123456789", 10));
         const int rc = MsGetJ2EEClusterStatistics(b, static_cast<int>(n));
         ms->Result();
         ms->Result();
         EXPECT_EQ(rc, n > 10 ? 0 : MSEREPLYTOOLARGE) << n;
         if (rc == 0) EXPECT_EQ(Narrow(b), "0123456789") << n;
         return rc == 0;
       },
       false},
  };
  sizedtext::Sweep(rows);
}

}  // namespace
