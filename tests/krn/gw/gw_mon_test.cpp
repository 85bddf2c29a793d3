// The gateway monitor client against the fake gateway in monitor role
// (tests/peers/fake_gateway.py): command requests byte for byte, answers,
// the retry, older-monitor and disabled-monitor paths, "CONT" requests,
// parameters, the registration one-shots, and the time-outs from the
// profile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwmon.h"
#include "tests/krn/gw/gw_testutil.h"
#include "tests/lib/sized_text.h"
#include "zoruc.h"

using namespace gwtest;

namespace {

class FakeGateway {
 public:
  FakeGateway() : peer_({"serve", "4"}, nitest::PeerScript("fake_gateway.py")) {
    port = peer_.Value("PORT");
  }
  void Do(const std::string &cmd) { peer_.Send(cmd); }
  std::string Line() { return peer_.Line(); }
  // The hex of the next "MSG n HEX" line.
  std::string Msg() {
    const std::string l = Line();
    return l.rfind("MSG ", 0) == 0 ? l.substr(l.rfind(' ') + 1) : "not a message: " + l;
  }
  // Prepares one command: accept (when asked), receive it, answer.
  void Serve(bool accept, const std::string &answer = "-") {
    if (accept) Do("accept");
    Do("recv");
    if (answer != "-") Do("send " + answer);
  }
  void Expect(const std::string &prefix) {
    const std::string l = Line();
    EXPECT_EQ(l.rfind(prefix, 0), 0u) << l;
  }
  std::string port;

 private:
  nitest::Peer peer_;
};

// A profile file with the given lines becomes the store's.
void Profile(const std::vector<std::string> &lines) {
  char path[] = "/tmp/gw_mon_pfXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  PfIResetForTest(nullptr);
  PfSetStartupWarnings(0);
  std::string prog = "gw_mon_test", pf = std::string("pf=") + path;
  char *argv[] = {prog.data(), pf.data(), nullptr};
  zorargv(2, argv);
  zorgparam(cU("gw/timeout"));
  unlink(path);
}

class GwMon : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    GwMonIReset();
  }
  void TearDown() override {
    GwMonIReset();
    PfIResetForTest(nullptr);
    PfSetStartupWarnings(0);
    NiFixture::TearDown();
  }
  // The monitor pointed at gw with a read/write time-out of ms.
  void Point(FakeGateway &gw, int ms = 10000) {
    ASSERT_EQ(GwMonSetTimeout(ms), 0);
    ASSERT_EQ(GwMonSetConnectTimeout(5000), 0);
    ASSERT_EQ(GwMonSetGwhost(cU("127.0.0.1"), Widen(gw.port).c_str()), 0);
  }
  Ref ref;
};

// Commands without answer on one kept connection, byte for byte.
TEST_F(GwMon, CommandRequestsOnOneConnection) {
  FakeGateway gw;
  Point(gw);
  struct Case {
    const char *what;
    int (*call)();
    const char *ref;
  } cases[] = {
      {"DELETE_CONN 258", [] { return GwMonDeleteConnection(258); }, "cmd=2 num=258"},
      {"FlushLogfile", [] { return GwMonFlushLogfile(); }, "cmd=35 action=1006 dest=4"},
      {"reset all error counts", [] { return GwMonResetErrorCount(-1); }, "cmd=5"},
      {"reset one error count", [] { return GwMonResetErrorCount(5); }, "cmd=4 num=5"},
      {"suicide now", [] { return GwMonSuicide(1); }, "cmd=32 num=1"},
      {"suicide when idle", [] { return GwMonSuicide(0); }, "cmd=32"},
      {"NI trace of a system", [] { return GwMonSetSysNiTrace(7, 1); }, "cmd=44 num=7 sys=1 on=1"},
      {"keep-alive of a gateway", [] { return GwMonSetGwSOkeepalive(3, 0); },
       "cmd=50 num=3 sys=0 on=0"},
      {"increase trace", [] { return GwMonIncreaseTrace(); }, "cmd=6"},
  };
  bool first = true;
  for (const Case &c : cases) {
    gw.Serve(first);
    EXPECT_EQ(c.call(), 0) << c.what;
    if (first) gw.Expect("ACCEPTED");
    first = false;
    const std::string got = gw.Msg();
    EXPECT_EQ(got, ref.Get(std::string("moncmd ") + c.ref)) << c.what;
  }
  EXPECT_EQ(ref.Get("moncmd cmd=2 num=258").substr(0, 10), "0309020102");
  EXPECT_EQ(ref.Get("moncmd cmd=35 action=1006 dest=4").substr(4, 12), "23ffff03ee04");
}

// Tables come with counts from their length; answers with codes are read
// only as far as they reach.
TEST_F(GwMon, AnswersAndCounts) {
  FakeGateway gw;
  Point(gw);
  std::string table(1200, 'a');
  const std::string conn600 = table.substr(0, 1200);  // 600 bytes of hex
  gw.Serve(true, conn600);
  const unsigned char *a = nullptr;
  int count = -1;
  EXPECT_EQ(GwMonDispConnTbl(&a, &count), 0);
  gw.Expect("ACCEPTED");
  EXPECT_EQ(count, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[599], 0xaa);
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=11"));
  gw.Line();

  // Codes at bytes 3-4: five bytes are enough, four are not.
  gw.Serve(false, "00000002ee");
  EXPECT_EQ(GwMonDeleteClient(9), static_cast<int16_t>(0x02ee));
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=39 num=9"));
  gw.Line();
  gw.Serve(false, "00000002");
  EXPECT_EQ(GwMonReloadAcl(), GW_MON_FAILED);
  gw.Msg();
  gw.Line();

  // Information answers: 17 bytes carry the fields, 16 do not.
  gw.Serve(false, ref.Get("infoans rc=0 nitrc=3 state=-2 frag=1 conv=12 keep=1 reg=2"));
  int nitrc = 0, state = 0, conv = 0, reg = 0;
  unsigned char frag = 0, keep = 0;
  EXPECT_EQ(GwMonGetCliInfo(4, &nitrc, &state, &frag, &conv, &keep, &reg), 0);
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=45 num=4"));
  gw.Line();
  EXPECT_EQ(nitrc, 3);
  EXPECT_EQ(state, -2);
  EXPECT_EQ(frag, 1);
  EXPECT_EQ(conv, 12);
  EXPECT_EQ(keep, 1);
  EXPECT_EQ(reg, 2);
  gw.Serve(false, ref.Get("infoans rc=5").substr(0, 32));
  EXPECT_EQ(GwMonGetCvInfo(4, &nitrc, &state, &frag), GW_MON_FAILED);
  gw.Msg();
  gw.Line();

  // CONVID_INFO: host and service within their fields however long the
  // gateway says they are; a short answer is refused; a code is returned.
  const std::string host = Hex(std::string("gwhost.example"));
  gw.Serve(false,
           ref.Get("convidans local=1 host=" + host + " serv=" + Hex(std::string("zorgw00 x"))));
  int local = -1;
  ZOR_UC h[300], s[40];
  EXPECT_EQ(GwMonGetConvidInfo("CONV0001", &local, h, 300, s, 40), 0);
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=47 local=1 conv=" + Hex(std::string("CONV0001"))));
  gw.Line();
  EXPECT_EQ(local, 1);
  EXPECT_EQ(Narrow(h), "gwhost.example");
  EXPECT_EQ(Narrow(s), "zorgw00");
  gw.Serve(false, ref.Get("convidans hostlen=65535 servlen=65535 host=" +
                          Hex(std::string(256, 'h')) + " serv=" + Hex(std::string(32, 's'))));
  EXPECT_EQ(GwMonGetConvidInfo("CONV0001", &local, h, 300, s, 40), 0);
  EXPECT_EQ(Narrow(h), std::string(256, 'h'));
  EXPECT_EQ(Narrow(s), std::string(32, 's'));
  gw.Msg();
  gw.Line();
  gw.Serve(false, ref.Get("convidans").substr(0, 2 * 297));
  EXPECT_EQ(GwMonGetConvidInfo("CONV0001", &local, h, 300, s, 40), GW_MON_FAILED);
  gw.Msg();
  gw.Line();
  gw.Serve(false, ref.Get("convidans rc=728"));
  EXPECT_EQ(GwMonGetConvidInfo("CONV0001", &local, h, 300, s, 40), 728);
  gw.Msg();
  gw.Line();
}

// Every table and answer command: its request bytes, its count or length.
TEST_F(GwMon, TableCommandsAndTheirCounts) {
  FakeGateway gw;
  Point(gw);
  struct Case {
    const char *what;
    int (*call)(int *out);
    const char *ref;
    int answerBytes;
    int want;
  } cases[] = {
      {"security",
       [](int *o) {
         const unsigned char *a;
         return GwMonDispSecInfo(&a, o);
       },
       "cmd=8", 272, 2},
      {"gateway systems",
       [](int *o) {
         const unsigned char *a;
         return GwMonDispGwSysTbl(&a, o, 3);
       },
       "cmd=10 num=3", 480, 2},
      {"gateway systems 2",
       [](int *o) {
         const unsigned char *a;
         return GwMonDispGwSysTbl2(&a, o, -1);
       },
       "cmd=36", 77, 2},
      {"processes",
       [](int *o) {
         const unsigned char *a;
         return GwMonDispProcTbl(&a, o);
       },
       "cmd=12", 144, 3},
      {"memory",
       [](int *o) {
         const unsigned char *a;
         return GwMonMemoryUsage(&a, o);
       },
       "cmd=14", 17, 2},
      {"request blocks",
       [](int *o) {
         const unsigned char *a;
         return GwMonRequestBlock(&a, o, 258);
       },
       "cmd=15 num=258", 160, 2},
      {"parameters",
       [](int *o) {
         const unsigned char *a;
         return GwMonDispParameter(&a, o);
       },
       "cmd=20", 240, 3},
      {"statistics",
       [](int *o) {
         const unsigned char *a;
         return GwMonIDispStatistic(&a, o);
       },
       "cmd=18", 33, 33},
      {"connections 2",
       [](int *o) {
         const unsigned char *a;
         return GwMonDispConnTbl2(&a, o);
       },
       "cmd=51", 50, 50},
      {"gateway systems 3",
       [](int *o) {
         const unsigned char *a;
         return GwMonDispGwSysTbl3(&a, o, 1);
       },
       "cmd=52 num=1", 9, 9},
      {"dump",
       [](int *o) {
         const unsigned char *a;
         return GwMonDumpInfo(&a, o, 2, DUMP_STATISTICS, 1);
       },
       "cmd=35 num=2 action=10 dest=1", 70, 70},
      {"partner",
       [](int *o) {
         const unsigned char *a;
         return GwMonConnPartner(&a, "ABCDEFGH", o);
       },
       "cmd=38 num=0 conv=4142434445464748", 12, 12},
      {"heap copy of a dump",
       [](int *o) {
         unsigned char *c = nullptr;
         const int rc = GwMonDumpInfoUc(&c, o, -1, DUMP_SECINFO, 0);
         if (c == nullptr || c[0] != 0x5a) *o = -99;
         free(c);
         return rc;
       },
       "cmd=35 action=15 dest=0", 5, 5},
  };
  bool first = true;
  for (const Case &c : cases) {
    gw.Serve(first, std::string(static_cast<size_t>(c.answerBytes) * 2, '5').replace(0, 2, "5a"));
    int out = -1;
    EXPECT_EQ(c.call(&out), 0) << c.what;
    EXPECT_EQ(out, c.want) << c.what;
    if (first) gw.Expect("ACCEPTED");
    first = false;
    EXPECT_EQ(gw.Msg(), ref.Get(std::string("moncmd ") + c.ref)) << c.what;
    gw.Expect("SENT");
  }
}

// The lines a trace reader sees: the copy of a dump reports under its own
// name, a refused service shows whole, a refused parameter name names the
// limit of 48 (names of 48 are refused as well: cut to the field's 47 they
// would ask for another parameter).
TEST_F(GwMon, RefusalsAndTheDumpCopyTraceTheirOwnValues) {
  FakeGateway gw;
  Point(gw);
  ScopedTraceFile trace(tf, ct_level, 2);
  ASSERT_TRUE(trace.Ok());
  gw.Serve(true, "5a5555");
  unsigned char *c = nullptr;
  int len = -1;
  EXPECT_EQ(GwMonDumpInfoUc(&c, &len, -1, DUMP_SECINFO, 0), 0);
  free(c);
  gw.Expect("ACCEPTED");
  gw.Msg();
  gw.Expect("SENT");
  ZOR_UC v[64];
  const std::string name48(48, 'p'), service30(30, 's');
  EXPECT_EQ(GwMonReadParameter(Widen(name48).c_str(), v, 64), GW_MON_FAILED);
  EXPECT_EQ(GwMonSetGwhost(cU("h"), Widen(service30).c_str()), GW_MON_BAD_TARGET);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("GwMonDumpInfoUc: received 3 bytes\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("GwMonDumpInfo: received"), std::string::npos) << text;
  EXPECT_NE(text.find("GwMonReadParameter: parameter name " + name48 + " too long (max=48)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("GwMonSetGwhost: service (" + service30 + ") too long (21)"),
            std::string::npos)
      << text;
}

// Three receive time-outs end the command with NIETIMEOUT and close the
// connection; the next command connects again.
TEST_F(GwMon, ReceiveTimeoutsCloseTheConnection) {
  FakeGateway gw;
  Point(gw, 30);
  gw.Serve(true);
  const unsigned char *a = nullptr;
  int count = 0;
  EXPECT_EQ(GwMonDispProcTbl(&a, &count), NIETIMEOUT);
  gw.Expect("ACCEPTED");
  gw.Msg();
  ASSERT_EQ(GwMonSetTimeout(10000), 0);
  gw.Serve(true, std::string(96 * 2, '0'));
  EXPECT_EQ(GwMonDispProcTbl(&a, &count), 0);
  EXPECT_EQ(count, 2);
  gw.Expect("ACCEPTED");
  gw.Msg();
}

// A write on a connection the gateway reset goes out again on a new one;
// a gateway that drops the connection instead of answering (an older
// monitor) gets the request again on a new connection.
TEST_F(GwMon, WriteRetryAndOlderMonitor) {
  FakeGateway gw;
  Point(gw);
  gw.Serve(true);
  EXPECT_EQ(GwMonIncreaseTrace(), 0);
  gw.Expect("ACCEPTED");
  gw.Msg();
  gw.Do("reset");
  gw.Expect("RESET");
  gw.Serve(true);
  EXPECT_EQ(GwMonDecreaseTrace(), 0);
  gw.Expect("ACCEPTED");
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=7"));

  gw.Do("recv");
  gw.Do("close");
  gw.Serve(true, "0102030405060708");
  const unsigned char *a = nullptr;
  int count = 0;
  EXPECT_EQ(GwMonMemoryUsage(&a, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=14"));
  gw.Expect("CLOSED");
  gw.Expect("ACCEPTED");
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=14"));
}

// An empty answer: the statistics decide. Empty as well: the monitor is
// off (735); statistics there: 0 with no data.
TEST_F(GwMon, EmptyAnswerAndDisabledMonitor) {
  FakeGateway gw;
  Point(gw);
  for (bool disabled : {true, false}) {
    gw.Serve(true, "");
    gw.Serve(true, disabled ? "" : "00112233");
    const unsigned char *a = reinterpret_cast<const unsigned char *>("x");
    int count = -1;
    EXPECT_EQ(GwMonDispSecInfo(&a, &count), disabled ? GW_MONITOR_DISABLED : 0);
    gw.Expect("ACCEPTED");
    EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=8"));
    gw.Expect("SENT");
    gw.Expect("ACCEPTED");
    EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=18"));
    gw.Line();
    if (!disabled) EXPECT_EQ(count, 0);
  }
}

// "CONT" requests: parameter changes of both lengths, trusted addresses,
// answers that are not exactly 12 bytes.
TEST_F(GwMon, ContinuationRequests) {
  FakeGateway gw;
  Point(gw);
  const std::string name(10, 'n'), value(100, 'v');
  gw.Serve(true, ref.Get("contanswer 0"));
  EXPECT_EQ(GwMonChangeParameter(Widen(name).c_str(), Widen(value).c_str()), 0);
  gw.Expect("ACCEPTED");
  std::string msg = gw.Msg();
  EXPECT_EQ(msg.size(), 660u);
  EXPECT_EQ(msg, ref.Get("contparam " + Hex(name) + " " + Hex(value)));
  EXPECT_EQ(msg.substr(8, 4), "0003");
  gw.Line();

  gw.Serve(true, ref.Get("contanswer 12"));
  EXPECT_EQ(GwMonChangeParameter(cU("gw/trace"), cU("2")), 12);
  gw.Expect("ACCEPTED");
  EXPECT_EQ(gw.Msg(), ref.Get("contparam " + Hex(std::string("gw/trace")) + " 32"));
  gw.Line();

  EXPECT_EQ(GwMonChangeParameter(Widen(name).c_str(), Widen(std::string(300, 'v')).c_str()),
            GW_MON_TOO_LONG);
  EXPECT_EQ(GwMonChangeParameter(Widen(std::string(64, 'n')).c_str(), cU("1")), GW_MON_TOO_LONG);

  NI_NODEADDR addrs[2];
  std::memset(addrs, 0x11, sizeof addrs);
  addrs[1].addr[15] = 0x22;
  gw.Serve(true, ref.Get("contanswer 0"));
  EXPECT_EQ(GwMonTrustedIpAddr(7, 2, addrs), 0);
  gw.Expect("ACCEPTED");
  msg = gw.Msg();
  EXPECT_EQ(msg.size(), 96u);
  EXPECT_EQ(msg, ref.Get("conttrusted 7 " + Hex(&addrs[0], 16) + " " + Hex(&addrs[1], 16)));
  gw.Line();
  EXPECT_EQ(GwMonTrustedIpAddr(7, 0, addrs), INTERNAL_ERROR);
  EXPECT_EQ(GwMonTrustedIpAddr(7, GW_MON_TRUSTED_MAX + 1, addrs), INTERNAL_ERROR);

  for (const std::string &bad :
       {ref.Get("contanswer 3").substr(0, 22), ref.Get("contanswer 3") + "00",
        std::string("434f4e540002000000000003")}) {
    gw.Serve(true, bad);
    EXPECT_EQ(GwMonChangeParameter(cU("a"), cU("b")), GW_MON_FAILED) << bad;
    gw.Expect("ACCEPTED");
    gw.Msg();
    gw.Line();
  }
}

// Values of secret parameters never reach the trace.
TEST_F(GwMon, SecretValuesAreNotTraced) {
  FakeGateway gw;
  Point(gw);
  gw.Serve(true, ref.Get("contanswer 0"));
  gw.Serve(true, ref.Get("contanswer 0"));
  const std::string t = Traced(2, [] {
    EXPECT_EQ(GwMonChangeParameter(cU("gw/proxy_password"), cU("TopSecret1")), 0);
    EXPECT_EQ(GwMonChangeParameter(cU("gw/trace"), cU("VisibleValue")), 0);
  });
  EXPECT_EQ(t.find("TopSecret1"), std::string::npos) << t;
  EXPECT_NE(t.find("gw/proxy_password / ***"), std::string::npos) << t;
  EXPECT_NE(t.find("VisibleValue"), std::string::npos) << t;
}

// ReadParameter: names above 47 characters are refused (the field holds 47
// and a NUL), "not found" gives 749, a value is copied within its buffer.
TEST_F(GwMon, ReadParameter) {
  FakeGateway gw;
  Point(gw);
  ZOR_UC v[64];
  EXPECT_EQ(GwMonReadParameter(Widen(std::string(49, 'p')).c_str(), v, 64), GW_MON_FAILED);
  EXPECT_EQ(GwMonReadParameter(Widen(std::string(48, 'p')).c_str(), v, 64), GW_MON_FAILED);
  EXPECT_EQ(GwMonReadParameter(nullptr, v, 64), GW_MON_FAILED);
  EXPECT_EQ(GwMonReadParameter(cU("x"), v, 0), GW_MON_FAILED);
  const std::string name47(47, 'q');
  gw.Serve(true, Hex(std::string("not found")));
  EXPECT_EQ(GwMonReadParameter(Widen(name47).c_str(), v, 64), GW_PARAM_NOT_FOUND);
  gw.Expect("ACCEPTED");
  EXPECT_EQ(gw.Msg(), ref.Get("moncmd cmd=35 action=1005 dest=2 name=" + Hex(name47)));
  gw.Expect("SENT");
  gw.Serve(false, Hex(std::string("1200\0junk", 9)));
  EXPECT_EQ(GwMonReadParameter(cU("gw/max_conn"), v, 64), 0);
  EXPECT_EQ(Narrow(v), "1200");
  gw.Msg();
  gw.Expect("SENT");
  // A value is given whole or refused: cut, it would pass for the
  // gateway's value.
  struct Case {
    size_t length;
    int room, rc;
  } cases[] = {{7, 8, 0}, {8, 8, GW_MON_TOO_LONG}, {255, 512, 0}, {256, 512, GW_MON_TOO_LONG}};
  for (const Case &c : cases) {
    gw.Serve(false, Hex(std::string(c.length, 'L')));
    ZOR_UC big[512];
    EXPECT_EQ(GwMonReadParameter(cU("gw/long"), big, c.room), c.rc) << c.length;
    EXPECT_EQ(Narrow(big), c.rc == 0 ? std::string(c.length, 'L') : "") << c.length;
    gw.Msg();
    gw.Expect("SENT");
  }
}

// The registration one-shots: the first 8 bytes of the reply; a reply
// that cannot be read is 223 with zero bytes, not success.
TEST_F(GwMon, RegistrationOneShots) {
  FakeGateway gw;
  Point(gw);
  unsigned char r8[8];
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer");
  gw.Do("recv");
  gw.Do("send 000000030000000099");
  EXPECT_EQ(GwMonGetNoRegPrgm(cU("MYPROG"), r8), 0);
  EXPECT_EQ(Hex(r8, 8), "0000000300000000");
  gw.Expect("ACCEPTED");
  EXPECT_EQ(gw.Msg().substr(0, 4), "020e");  // GET_NO_REGISTER_TP
  gw.Expect("SENT");
  EXPECT_EQ(gw.Msg().size(), 1024u);  // the registration block
  gw.Expect("SENT");
  for (const char *reply : {"close", "send 01020304"}) {
    std::memset(r8, 0x55, 8);
    gw.Do("accept");
    gw.Do("recv");
    gw.Do("answer");
    gw.Do("recv");
    gw.Do(reply);
    EXPECT_EQ(GwMonCancelRegPrgm(cU("MYPROG"), r8), NI_READ_FAILED) << reply;
    EXPECT_EQ(Hex(r8, 8), "0000000000000000");
    gw.Expect("ACCEPTED");
    EXPECT_EQ(gw.Msg().substr(0, 4), "0210");  // CANCEL_REGISTER_TP
    gw.Expect("SENT");
    gw.Msg();
    gw.Line();
  }
}

// The gateway's host and service at every size of the caller's buffers:
// a terminated text.
TEST_F(GwMon, GatewayHostSweptOverTheBufferSize) {
  Profile({"gw/timeout = 0"});
  GwMonIReset();
  GwMonReadProfile();
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"GwMonGetGwhost, host",
       [](ZOR_UC *b, size_t n) { return GwMonGetGwhost(b, static_cast<int>(n), nullptr, 0) == 0; }},
      {"GwMonGetGwhost, service",
       [](ZOR_UC *b, size_t n) { return GwMonGetGwhost(nullptr, 0, b, static_cast<int>(n)) == 0; }},
  };
  sizedtext::Sweep(rows);
}

// Target and time-outs from the profile.
TEST_F(GwMon, SettingsFromTheProfile) {
  // By default the gateway is the local host's.
  Profile({"gw/timeout = 0"});
  EXPECT_EQ(GwMonReadProfile(), 0);
  char me[256] = {};
  ASSERT_EQ(gethostname(me, sizeof me - 1), 0);
  ZOR_UC mine[300];
  EXPECT_EQ(GwMonGetGwhost(mine, 300, nullptr, 0), 0);
  EXPECT_EQ(Narrow(mine), me);
  // No gateway host: every command fails with 6 and sends nothing.
  GwMonIReset();
  Profile({"ZORLOCALHOSTFULL ="});
  EXPECT_EQ(GwMonReadProfile(), GW_MON_BAD_TARGET);
  // None known: the caller's buffers stay as they came, and the call answers 0.
  ZOR_UC keptHost[8] = cU("keep"), keptServ[8] = cU("keep");
  EXPECT_EQ(GwMonGetGwhost(keptHost, 8, keptServ, 8), 0);
  EXPECT_EQ(Narrow(keptHost), "keep");
  EXPECT_EQ(Narrow(keptServ), "keep");
  EXPECT_EQ(GwMonIncreaseTrace(), GW_MON_BAD_TARGET);
  const unsigned char *a = nullptr;
  int count = 0;
  EXPECT_EQ(GwMonDispConnTbl(&a, &count), GW_MON_BAD_TARGET);

  struct Case {
    const char *timeout;
    int want;
  } cases[] = {{"0", 1000}, {"250", 1000}, {"5000", 5000}, {nullptr, 1000}};
  for (const Case &c : cases) {
    GwMonIReset();
    std::vector<std::string> lines = {"ZORLOCALHOSTFULL = gwhost.example",
                                      "gw/connect_timeout = 20000"};
    if (c.timeout != nullptr) lines.push_back(std::string("gw/timeout = ") + c.timeout);
    Profile(lines);
    EXPECT_EQ(GwMonReadProfile(), 0);
    EXPECT_EQ(GwMonGetTimeout(), c.want) << (c.timeout ? c.timeout : "unset");
    EXPECT_EQ(GwMonGetConnectTimeout(), 20000);
    ZOR_UC host[300], serv[32];
    EXPECT_EQ(GwMonGetGwhost(host, 300, serv, 32), 0);
    EXPECT_EQ(Narrow(host), "gwhost.example");
    EXPECT_EQ(Narrow(serv).substr(0, 5), "zorgw");
    EXPECT_EQ(Narrow(serv).size(), 7u);
  }
  Profile({"ZORLOCALHOSTFULL = " + std::string(256, 'h')});
  GwMonIReset();
  EXPECT_EQ(GwMonReadProfile(), GW_MON_BAD_TARGET);

  // Setters.
  EXPECT_EQ(GwMonSetTimeout(-1), C_ILLEGAL_PARAMETER);
  EXPECT_EQ(GwMonSetTimeout(0), 0);
  EXPECT_EQ(GwMonGetTimeout(), 1000);
  EXPECT_EQ(GwMonSetTimeout(-5), C_ILLEGAL_PARAMETER);
  EXPECT_EQ(GwMonGetTimeout(), 1000);
  EXPECT_EQ(GwMonSetConnectTimeout(0), 0);
  EXPECT_EQ(GwMonGetConnectTimeout(), 10000);
  EXPECT_EQ(GwMonSetGwhost(Widen(std::string(256, 'h')).c_str(), cU("x")), GW_MON_BAD_TARGET);
  EXPECT_EQ(GwMonSetGwhost(cU("h"), Widen(std::string(21, 's')).c_str()), GW_MON_BAD_TARGET);
  ZOR_UC text[32];
  EXPECT_EQ(Narrow(GwMonDumpText(1006, text)), "FLUSH_LOGFILE");
  EXPECT_EQ(Narrow(GwMonDumpText(99, text)), "99");
  EXPECT_EQ(Narrow(GwMonGetChangeParamError(-3)), "-3");
}

}  // namespace
