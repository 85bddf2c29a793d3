// Client conversations end to end against the fake gateway on loopback
// (tests/peers/fake_gateway.py): set-up from side information and from the
// caller, the bytes of the initialisation request, allocate, buffered and
// combined sends, receives of trickled, oversized and malformed answers,
// deallocate; and the route given as LU.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <string>

#include "cpic_gwio_testutil.h"
#include "cpic_gwpeer_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "cpic_trc_testutil.h"
#include "krn/cpic/cpicchar.h"
#include "krn/cpic/cpicclnt.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicside.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"
#include "tests/krn/gw/gw_testutil.h"

namespace {

using gwtest::Bytes;
using gwtest::Hex;
using gwtest::Unhex;

std::string Text(const Bytes &m, size_t at, size_t n) {
  return at + n <= m.size() ? std::string(m.begin() + at, m.begin() + at + n) : "";
}

// An answer header of request 9 (conv id "GWCONV01") with data bytes.
Bytes GwAnswer(unsigned appc, const Bytes &data = {}, unsigned char accept = 0) {
  Bytes m = Response(appc, 0, 0, static_cast<int>(data.size()), F_RECEIVE);
  memcpy(m.data() + 40, "GWCONV01", 8);
  GwPut32(m.data() + 52, data.empty() ? 0 : 2);
  GwPut32(m.data() + 56, static_cast<uint32_t>(data.size()));
  GwPut16(m.data() + 78, 42);
  m[16] = accept;
  std::copy(data.begin(), data.end(), m.begin() + APPC_HDR_LEN);
  return m;
}

class Client : public FakeGatewaySuite {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    STISideInfoExit();
    ASSERT_EQ(NiInit(), 0);
    ASSERT_FALSE(port.empty());
    side = "/tmp/cpic_client_side." + std::to_string(getpid());
    WriteSide("DEST=DEST1\nGWHOST=127.0.0.1\nGWSERV=" + port +
              "\nPROTOCOL=I\nLU=partner\nTP=sometp\n");
    setenv("SIDE_INFO", side.c_str(), 1);
    setenv("USER", "tester", 1);
  }
  void TearDown() override {
    CpicProExit();
    STISideInfoExit();
    NiExit();
    unsetenv("SIDE_INFO");
    unlink(side.c_str());
  }
  void WriteSide(const std::string &text) {
    FILE *f = fopen(side.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    STISideInfoExit();
  }
  // Queues the gateway's part of a set-up: accept, the connect buffer and
  // its answer, the initialisation request and the answer carrying id.
  void QueueSetUp(const char *gwId = "GWCONV01", unsigned char accept = 0, unsigned appc = CM_OK) {
    gw.Send("accept");
    gw.Send("recv");
    gw.Send("answer accept=" + std::to_string(accept));
    gw.Send("recv");
    Bytes a = GwAnswer(appc);
    memcpy(a.data() + 40, gwId, 8);
    gw.Send("send " + Hex(a));
  }
  // The initialisation request the gateway received (after QueueSetUp and
  // the call).
  Bytes SetUpSeen() {
    EXPECT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
    EXPECT_EQ(gw.Line().rfind("MSG ", 0), 0u);
    EXPECT_EQ(gw.Line().rfind("SENT ", 0), 0u);
    const std::string msg = gw.Line();
    EXPECT_EQ(gw.Line().rfind("SENT ", 0), 0u);
    const size_t sp = msg.find(' ', 4);
    return msg.rfind("MSG ", 0) == 0 && sp != std::string::npos ? Unhex(msg.substr(sp + 1))
                                                                : Bytes{};
  }
  // The next request the gateway receives, whole.
  Bytes Received() {
    const std::string msg = gw.Line();
    const size_t sp = msg.find(' ', 4);
    return msg.rfind("MSG ", 0) == 0 && sp != std::string::npos ? Unhex(msg.substr(sp + 1))
                                                                : Bytes{};
  }
  std::string Cmd(const std::string &command) {
    gw.Send(command);
    return gw.Line();
  }
  int Receive(const char *id, int requested, Bytes *into) {
    into->assign(static_cast<size_t>(std::max(requested, 1)), 0);
    int dr = 0, rl = 0, sr = 0, rts = 0;
    const int result = STRCV(id, into->data(), &requested, &dr, &rl, &sr, &rts, nullptr);
    into->resize(static_cast<size_t>(rl));
    return result;
  }

  std::string side;
};

TEST_F(Client, AConversationFromSideInformationEndToEnd) {
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  int rc = -1;
  ASSERT_EQ(STINIT(id, cU("DEST1"), &rc), CM_OK) << Narrow(UcString(ZOR_CMPERR()));
  EXPECT_EQ(std::string(id, 8), "GWCONV01");
  const Bytes init = SetUpSeen();
  ASSERT_EQ(init.size(), 420u);
  EXPECT_EQ(init[0], 6);
  EXPECT_EQ(init[1], F_INITIALIZE_CONVERSATION);
  EXPECT_EQ(init[2], GW_PROTO_INT);
  EXPECT_EQ(init[30], WITH_GW_ZOR_PARAMS_HDR | SYNC_CPIC_FUNCTION);
  EXPECT_EQ(GwGet16(init.data() + 26), 340u);
  EXPECT_EQ(Text(init, 40, 8), "        ");
  EXPECT_EQ(Text(init, 48, 8), "DEST1   ");
  EXPECT_EQ(Text(init, 56, 8), "partner ");
  EXPECT_EQ(Text(init, 64, 8), "sometp  ");
  EXPECT_EQ(init[72], 'I');
  EXPECT_EQ(init[73], GW_EXTERNAL_CLIENT);
  EXPECT_EQ(GwGet16(init.data() + 78), 0xFFFFu);
  EXPECT_EQ(init[10] & WITH_LONG_LU_NAME, WITH_LONG_LU_NAME);
  EXPECT_EQ(Text(init, 80 + 72, 8), std::string("partner\0", 8));
  EXPECT_EQ(Text(init, 80 + 216, 12), "tester      ");
  EXPECT_EQ(Text(init, 80 + 276, 7), std::string("sometp\0", 7));
  // Without the gateway's DIST_TRACE offer: no record, counter 0.
  EXPECT_EQ(init[16] & GW_DIST_TRACE, 0);
  EXPECT_EQ(GwGet32(init.data() + 22), 0u);

  // Allocate.
  gw.Send("recv");
  gw.Send("send " + Hex(GwAnswer(CM_OK)));
  EXPECT_EQ(STALLC(id, &rc), CM_OK);
  Bytes m = Received();
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m[1], F_ALLOCATE);
  EXPECT_EQ(Text(m, 40, 8), "GWCONV01");
  EXPECT_EQ(GwGet16(m.data() + 78), 42u);  // the connection index of the set-up answer
  EXPECT_EQ(gw.Line(), "SENT 80");

  // A buffered send travels with the receive: one ZOR_SEND of 98 bytes.
  int length = 10, rts = -1;
  const unsigned char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(STSEND(id, data, &length, &rts, &rc), CM_OK);
  gw.Send("recv");
  gw.Send("send " + Hex(GwAnswer(CM_OK, {'a', 'b', 'c'})));
  Bytes got;
  EXPECT_EQ(Receive(id, 500, &got), CM_OK);
  m = Received();
  ASSERT_EQ(m.size(), 98u);
  EXPECT_EQ(m[1], F_ZOR_SEND);
  EXPECT_EQ(Text(m, 80, 10), "0123456789");
  EXPECT_EQ(GwGet32(m.data() + 90), 10u);
  EXPECT_EQ(GwGet32(m.data() + 94), 500u);
  EXPECT_EQ(got, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);

  // Deallocate: the header alone, and the id is gone.
  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, &rc), CM_OK);
  m = Received();
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m[1], F_DEALLOCATE);
  EXPECT_EQ(STISearchConv(id, 0, 0), nullptr);
}

TEST_F(Client, ACallerThatGivesEverythingNeverReadsSideInformation) {
  // Read, this file would switch buffering off.
  WriteSide("DEST=DEST1\nBUFFERING=0\n");
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  const std::string p = port;
  ASSERT_EQ(ZOR_STINIT3(id, cU("DEST1"), cU("lu1"), cU("tp1"), cU("127.0.0.1"), Widen(p).c_str(),
                        'I', 0, nullptr, nullptr),
            CM_OK);
  const Bytes init = SetUpSeen();
  ASSERT_EQ(init.size(), 420u);
  EXPECT_EQ(Text(init, 56, 8), "lu1     ");
  CONV_PROTO *e = STISearchConv(id, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_EMPTY);
}

// A registered server's conversation (protocol R) counts its LU as given
// and sends none, whatever the side information holds.
TEST_F(Client, ProtocolRSendsNoLuOfTheSideInformation) {
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  const std::string p = port;
  ASSERT_EQ(ZOR_STINIT2(id, cU("DEST1"), cU(""), cU("tp1"), cU("127.0.0.1"), Widen(p).c_str(), 'R',
                        -1, nullptr),
            CM_OK)
      << Narrow(UcString(ZOR_CMPERR()));
  const Bytes init = SetUpSeen();
  ASSERT_EQ(init.size(), 420u);
  EXPECT_EQ(Text(init, 56, 8), "        ");
  EXPECT_EQ(init[APPC_HDR_LEN + 72], 0) << "no long LU name";
}

// A CPIC_TRACE row of the side information counts only while the process
// has not set its trace: after CPIC_TRACE=0 a caller's -1 keeps the
// conversation untraced (not at the file's level on stderr).
TEST_F(Client, ASideInformationTraceLevelAfterTheProcessSetItsOwnChangesNothing) {
  WriteSide("DEST=DEST1\nGWHOST=127.0.0.1\nGWSERV=" + port + "\nPROTOCOL=I\nCPIC_TRACE=2\n");
  CpicTrcReset();
  setenv("CPIC_TRACE", "0", 1);
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK) << Narrow(UcString(ZOR_CMPERR()));
  SetUpSeen();
  const CONV_PROTO *e = STISearchConv(id, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->trace_level, 0);
  EXPECT_EQ(cpic_tl, 0);
  unsetenv("CPIC_TRACE");
  CpicTrcReset();
}

// BUFFERING, TRACE_RAW and TRACE_APPCHDR of the side information apply
// unless the environment made the process setting.
TEST_F(Client, AnEnvironmentSettingWinsOverTheSideInformation) {
  struct Case {
    bool environment;
    int buffer_state, trace_raw, trace_appchdr;
  } cases[] = {
      {false, CPIC_BUFFER_DISABLED, 1, 1},
      {true, CPIC_BUFFER_EMPTY, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.environment);
    FreshCpicLayer();
    WriteSide("DEST=DEST1\nGWHOST=127.0.0.1\nGWSERV=" + port +
              "\nPROTOCOL=I\nBUFFERING=0\nTRACE_RAW=1\nTRACE_APPCHDR=1\n");
    setenv("SIDE_INFO", side.c_str(), 1);
    if (c.environment) {
      setenv("CPIC_BUFFERING", "1", 1);
      setenv("CPIC_TRACE_RAW", "0", 1);
      setenv("CPIC_TRACE_APPCHDR", "0", 1);
    }
    QueueSetUp();
    char id[CPIC_CONV_ID_LEN];
    ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK) << Narrow(UcString(ZOR_CMPERR()));
    SetUpSeen();
    const CONV_PROTO *e = STISearchConv(id, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->buffer_state, c.buffer_state);
    EXPECT_EQ(e->trace_raw, c.trace_raw);
    EXPECT_EQ(e->trace_appchdr, c.trace_appchdr);
  }
}

TEST_F(Client, ExtendedOptionsTravelInTheParameterBlock) {
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  CPIC_INIT_OPT opt{{-2, 5, 1, 2, 9}, nullptr, 0};
  ASSERT_EQ(ZOR_STINIT4(id, cU("DEST1"), nullptr, nullptr, nullptr, nullptr, ' ', -1, nullptr, &opt,
                        nullptr),
            CM_OK);
  EXPECT_EQ(opt.wire.net_protocol, 0);
  const Bytes init = SetUpSeen();
  ASSERT_EQ(init.size(), 420u);
  EXPECT_EQ(init[16] & GW_EXTENDED_INIT_OPTIONS, GW_EXTENDED_INIT_OPTIONS);
  EXPECT_EQ(GwGet32(init.data() + 80 + 45), 0xFFFFFFFEu);
  EXPECT_EQ(GwGet32(init.data() + 80 + 49), 5u);
  EXPECT_EQ(init[80 + 53], 1);
  EXPECT_EQ(init[80 + 54], 2);
  EXPECT_EQ(init[80 + 55], 0);
}

// The set-up's trace tells what it made of its arguments: the extended
// options one by one, the server id of a registered server's conversation,
// and which shape a route given as LU missed.
TEST_F(Client, TheSetUpTracesWhatItMadeOfItsArguments) {
  TrcDir dir;
  unsetenv("CPIC_TRACE_DIR");
  const std::string file = dir.File("setup.trc");
  ASSERT_EQ(ZOR_CMTRACE(2, W(file)), CM_OK);
  const std::string p = port;
  char id[CPIC_CONV_ID_LEN];
  QueueSetUp();
  CPIC_INIT_OPT opt{{-2, 5, 1, 2, 9}, nullptr, 0};
  ASSERT_EQ(ZOR_STINIT4(id, cU("DEST1"), nullptr, nullptr, nullptr, nullptr, ' ', -1, nullptr, &opt,
                        nullptr),
            CM_OK);
  SetUpSeen();
  const struct {
    const char *lu, *tp;
  } routes[] = {{"/H/r1/W/pw/S/zordp01", "tp1"}, {"/H/gwhost", "short"}, {"/H/gwhost/P/pw", "tp1"}};
  for (const auto &r : routes) {
    SCOPED_TRACE(r.lu);
    QueueSetUp();
    ASSERT_EQ(ZOR_STINIT3(id, cU("DEST1"), W(r.lu), W(r.tp), cU("127.0.0.1"), W(p), 'I', -1,
                          nullptr, nullptr),
              CM_OK);
    SetUpSeen();
  }
  QueueSetUp();
  ASSERT_EQ(ZOR_STINIT3(id, cU("DEST1"), nullptr, cU("SERVER7"), cU("127.0.0.1"), W(p), 'R', -1,
                        nullptr, nullptr),
            CM_OK);
  SetUpSeen();
  // The trace as at load again: later cases start it themselves.
  CpicTrcReset();
  const std::string text = ReadText(file);
  for (const char *line : {
           "] ZOR_STINIT4: extended init options\n",
           "]     cpic_timeout = -2\n",
           "]     keepalive_timeout = 5\n",
           "]     export_trace = 1\n",
           "]     start_type = 2\n",
           "]     net_protocol = 9 => 0\n",
           "] ZOR_STINIT3: no host in route(2)\n",
           "] ZOR_STINIT3: no service found\n",
           "] ZOR_STINIT3: no host in route(1)\n",
           "] ZOR_STINIT3: PROTOCOL=R\n",
           "] ZOR_STINIT3: SERVERID=SERVER7\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("SERVERID=tp1"), std::string::npos);
}

// A refused call records the CPI-C layer's own component, version and
// module, and the partner receives that record when it is sent.
TEST_F(Client, TheErrorRecordNamesTheCpicModuleForJavaAndThePartner) {
  char id[CPIC_CONV_ID_LEN];
  EXPECT_EQ(STINIT(id, cU(""), nullptr), C_NO_SYMDEST);
  EXPECT_EQ(UcString(ErrGetFld(ERR_FLD_COMPONENT)), UcString(cU("CPIC (TCP/IP)")));
  EXPECT_EQ(UcString(ErrGetFld(ERR_FLD_VERSION)), UcString(cU("3")));
  EXPECT_EQ(UcString(ErrGetFld(ERR_FLD_MODULE)), UcString(cU("daqcpic_mt")));
  QueueSetUp();
  ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
  SetUpSeen();
  Bytes got;
  EXPECT_EQ(Receive(id, 40000, &got), CM_PARAMETER_ERROR);
  EXPECT_EQ(UcString(ErrGetFld(ERR_FLD_MODULE)), UcString(cU("daqcpic_mt")));
  gw.Send("recv");
  EXPECT_EQ(ZOR_CMSENDERRINFO(id, C_TP_START, CM_DEALLOCATED_ABEND, nullptr), CM_OK);
  const Bytes m = Received();
  ASSERT_GT(m.size(), 80u);
  EXPECT_EQ(m[1], F_DEALLOCATE);
  const std::string record(m.begin() + 80, m.end());
  EXPECT_EQ(record.rfind("*ERR*", 0), 0u) << record;
  EXPECT_NE(record.find("CPIC (TCP/IP)"), std::string::npos) << record;
  EXPECT_NE(record.find("daqcpic_mt"), std::string::npos) << record;
}

TEST_F(Client, TheDistributedTraceRecordGoesToAGatewayThatOffersIt) {
  QueueSetUp("GWCONV01", GW_ACCEPT_DIST_TRACE);
  char id[CPIC_CONV_ID_LEN];
  ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
  const Bytes init = SetUpSeen();
  ASSERT_EQ(init.size(), 420u);
  EXPECT_EQ(init[16] & GW_DIST_TRACE, GW_DIST_TRACE);
  EXPECT_EQ(Text(init, 81, 4), "CPIC");
  EXPECT_EQ(GwGet32(init.data() + 80 + 41), 1u);
}

TEST_F(Client, TwoConversationsWithOneGatewayIdGetTwoIds) {
  QueueSetUp("SAMEID01");
  char a[CPIC_CONV_ID_LEN], b[CPIC_CONV_ID_LEN];
  ASSERT_EQ(STINIT(a, cU("DEST1"), nullptr), CM_OK);
  SetUpSeen();
  QueueSetUp("SAMEID01");
  ASSERT_EQ(STINIT(b, cU("DEST1"), nullptr), CM_OK);
  SetUpSeen();
  EXPECT_EQ(std::string(a, 8), "SAMEID01");
  EXPECT_NE(std::string(b, 8), std::string(a, 8));
  CONV_PROTO *e = STISearchConv(b, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(IdOf(e->gw_conv_id), "SAMEID01");
}

TEST_F(Client, RefusalsAndFailedSetUps) {
  char id[CPIC_CONV_ID_LEN];
  struct Case {
    const char *side;
    int protocol;
    int result;
    const char *error;
  } cases[] = {
      {"DEST=DEST1\nGWHOST=h\nGWSERV=1\nPROTOCOL=X\n", ' ', CM_PARAMETER_ERROR, "value=0x58"},
      {"DEST=DEST1\nGWSERV=1\nPROTOCOL=I\n", ' ', CM_PRODUCT_SPECIFIC_ERROR, "GWHOST"},
      {"DEST=OTHER\nGWHOST=h\n", ' ', CM_PRODUCT_SPECIFIC_ERROR, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.side);
    WriteSide(c.side);
    int rc = -1;
    EXPECT_EQ(STINIT(id, cU("DEST1"), &rc), c.result);
    EXPECT_EQ(rc, c.result);
    EXPECT_NE(Narrow(UcString(ZOR_CMPERR())).find(c.error), std::string::npos)
        << Narrow(UcString(ZOR_CMPERR()));
    int current = -1;
    ZOR_CMGETCONVINFO(&current, nullptr, nullptr);
    EXPECT_EQ(current, 0);
  }
  // A gateway that is not there, and one that refuses the conversation.
  WriteSide("DEST=DEST1\nGWHOST=127.0.0.1\nGWSERV=1\nPROTOCOL=I\n");
  EXPECT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_PRODUCT_SPECIFIC_ERROR);
  WriteSide("DEST=DEST1\nGWHOST=127.0.0.1\nGWSERV=" + port + "\nPROTOCOL=I\n");
  QueueSetUp("GWCONV01", 0, CM_TP_NOT_AVAILABLE_NO_RETRY);
  EXPECT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_TP_NOT_AVAILABLE_NO_RETRY);
  EXPECT_EQ(SetUpSeen().size(), 420u);
  int current = -1;
  ZOR_CMGETCONVINFO(&current, nullptr, nullptr);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(STINIT(id, cU(""), nullptr), C_NO_SYMDEST);
  ZOR_CMUSESIDEINFO(0, nullptr);
  EXPECT_EQ(STINIT(id, cU("DEST1"), nullptr), C_SIDEINFO_DISABLED);
  ZOR_CMUSESIDEINFO(1, nullptr);
  CPIC_INIT_OPT opt{{0, 0, 0, 0, 0}, nullptr, 0};
  EXPECT_EQ(ZOR_STINIT4(id, cU("DEST1"), nullptr, nullptr, nullptr, nullptr, ' ', -1, nullptr, &opt,
                        nullptr),
            CM_PARAMETER_ERROR);
  EXPECT_NE(Narrow(UcString(ZOR_CMPERR())).find("init_opt->cpic_timeout"), std::string::npos);
  EXPECT_EQ(STINIT(nullptr, cU("DEST1"), nullptr), CM_PARAMETER_ERROR);
}

// An LU, TP or gateway service past its room is refused with 769 and 19
// and takes no entry, never cut: a cut name reached another partner,
// program or gateway. The long names on the wire have one character less
// room than a caller may pass (LU 128, TP 64), and the side information
// cuts its LU at 128; those fill the wire field and are refused too. An LU
// and a TP that fill their wire fields reach the gateway whole.
TEST_F(Client, NamesPastTheirRoomAreRefusedNotCut) {
  const std::string p = port;
  const std::string lu127(127, 'L'), tp63(63, 'T');
  struct Case {
    std::string side;  // empty: the fixture's entry
    std::string lu, tp, service;
    const char *error;
  } cases[] = {
      {"", std::string(129, 'L'), "tp1", p, "parameter=lu_length / value=129 (max: 128) )"},
      {"", std::string(128, 'L'), "tp1", p, "parameter=lu_length / value=128 (max: 127) )"},
      {"", "lu1", std::string(65, 'T'), p, "parameter=tp_length / value=65 (max: 64) )"},
      {"", "lu1", std::string(64, 'T'), p, "parameter=tp_length / value=64 (max: 63) )"},
      {"", "lu1", "tp1", std::string(20, '3'), "parameter=gwserv_length / value=20 (max: 19) )"},
      {"DEST=DEST1\nGWHOST=127.0.0.1\nGWSERV=" + p + "\nPROTOCOL=I\nLU=" + std::string(130, 'L') +
           "\n",
       "", "tp1", p, "parameter=lu_length / value=128 (max: 127) )"},
  };
  char id[CPIC_CONV_ID_LEN];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    if (!c.side.empty()) WriteSide(c.side);
    int rc = -1;
    EXPECT_EQ(
        ZOR_STINIT3(id, cU("DEST1"), W(c.lu), W(c.tp), c.side.empty() ? cU("127.0.0.1") : cU(""),
                    W(c.service), c.side.empty() ? 'I' : ' ', -1, nullptr, &rc),
        CM_PARAMETER_ERROR);
    EXPECT_EQ(rc, CM_PARAMETER_ERROR);
    EXPECT_EQ(Narrow(UcString(ErrGetFld(ERR_FLD_RC))), "769");
    EXPECT_NE(Narrow(UcString(ZOR_CMPERR())).find(c.error), std::string::npos)
        << Narrow(UcString(ZOR_CMPERR()));
    int current = -1;
    ZOR_CMGETCONVINFO(&current, nullptr, nullptr);
    EXPECT_EQ(current, 0);
  }
  // No refused call reached the gateway: the first connection it accepts
  // is this one's.
  QueueSetUp();
  ASSERT_EQ(ZOR_STINIT3(id, cU("DEST1"), W(lu127), W(tp63), cU("127.0.0.1"), W(p), 'I', -1, nullptr,
                        nullptr),
            CM_OK)
      << Narrow(UcString(ZOR_CMPERR()));
  const Bytes init = SetUpSeen();
  ASSERT_EQ(init.size(), 420u);
  EXPECT_EQ(Text(init, APPC_HDR_LEN + 72, 128), lu127 + '\0');
  EXPECT_EQ(Text(init, APPC_HDR_LEN + 276, 64), tp63 + '\0');
}

// The gateway's SNC partner (python3-gssapi) accepts in the throw-away realm.
using ClientSnc = WithSncRealm<Client>;

// A protected conversation through the verbs: the set-up announces SNC, the
// first combined send runs the handshake and carries the data protected,
// and an answer that unwraps to 5000 bytes read with length 2000 comes as
// 2000, 2000 (incomplete) and 1000 with the answer's own indicators.
TEST_F(ClientSnc, AProtectedConversationThroughTheVerbs) {
  struct snc_data snc = {};
  snc.version = 1;
  snc.mode = 1;
  snc.role = 1;
  snc.qop = 3;
  SetName(snc.partnername, "p:zorsrv/host1@ZOR.TEST");
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  int rc = -1;
  const std::string p = port;
  ASSERT_EQ(ZOR_STINIT3(id, cU("DEST1"), cU("lu1"), cU("tp1"), cU("127.0.0.1"), Widen(p).c_str(),
                        'I', 0, &snc, &rc),
            CM_OK)
      << Narrow(UcString(ZOR_CMPERR()));
  const Bytes init = SetUpSeen();
  ASSERT_EQ(init.size(), 420u);
  EXPECT_EQ(init[10] & SNC_INIT_PHASE, SNC_INIT_PHASE);
  CONV_PROTO *e = STISearchConv(id, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->snc_state, CPIC_SNC_ON);

  // 5000 bytes held, then sent protected with the receive.
  std::string plain;
  while (plain.size() < 5000) plain += "PLAINTEXT-MARKER-4711 " + std::to_string(plain.size());
  plain.resize(5000);
  int length = 5000, rts = -1;
  ASSERT_EQ(STSEND(id, reinterpret_cast<const ZOR_RAW *>(plain.data()), &length, &rts, &rc), CM_OK);
  EXPECT_EQ(Cmd("snc accept 3"), "SNC");
  gw.Send("sncstep");
  gw.Send("sncecho dr=2 sr=1");
  struct Piece {
    int length, dataReceived, status;
  } pieces[] = {{2000, 3, 0}, {2000, 3, 0}, {1000, 2, 1}};
  std::string back;
  for (const Piece &k : pieces) {
    Bytes buf(2000);
    int requested = 2000, dr = -1, rl = -1, sr = -1;
    ASSERT_EQ(STRCV(id, buf.data(), &requested, &dr, &rl, &sr, &rts, &rc), CM_OK)
        << Narrow(UcString(ZOR_CMPERR()));
    EXPECT_EQ(rl, k.length);
    EXPECT_EQ(dr, k.dataReceived);
    EXPECT_EQ(sr, k.status);
    back.append(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(std::max(rl, 0)));
  }
  EXPECT_EQ(back, plain);
  // The handshake went as a ZOR_SEND, the data as the ZOR_SEND of the
  // receive, which asked for the most a protected answer may carry.
  std::istringstream step(gw.Line());
  std::string word, request;
  step >> word >> request;
  EXPECT_EQ(word, "STEP");
  EXPECT_EQ(request, std::to_string(F_ZOR_SEND));
  EXPECT_EQ(gw.Line().rfind("ECHO 9 5000 ", 0), 0u);  // wrapped at QOP 3

  // Nothing of the data crossed in the clear.
  const std::string seen = Cmd("record");
  EXPECT_EQ(seen.find(Hex(Bytes(plain.begin(), plain.begin() + 21))), std::string::npos);

  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, &rc), CM_OK);
  EXPECT_EQ(Received()[1], F_DEALLOCATE);
  EXPECT_EQ(STISearchConv(id, 0, 0), nullptr);
}

TEST_F(Client, ReceivesOfTrickledOversizedAndMalformedAnswers) {
  struct Case {
    std::string command;
    int requested;
    int result;
    size_t length;
  } cases[] = {
      {"trickle 1 " + Hex(GwAnswer(CM_OK, Bytes(40, 'x'))), 100, CM_OK, 40},
      {"send " + Hex(GwAnswer(CM_OK, Bytes(32000, 'y'))), 32000, CM_OK, 32000},
      {"oversize 40000", 32000, CM_PRODUCT_SPECIFIC_ERROR, 0},
      {"send " + Hex(Bytes(20, 6)), 100, CM_PRODUCT_SPECIFIC_ERROR, 0},
      {"send " + Hex(GwAnswer(CM_OK, Bytes(40, 'z'))), 30, CM_PRODUCT_SPECIFIC_ERROR, 0},
      {"send " + Hex(GwAnswer(CM_DEALLOCATED_NORMAL, Bytes(5, 'q'))), 100, CM_DEALLOCATED_NORMAL,
       5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command.substr(0, 24));
    QueueSetUp();
    char id[CPIC_CONV_ID_LEN];
    ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
    SetUpSeen();
    CONV_PROTO *e = STISearchConv(id, 0, 0);
    ASSERT_NE(e, nullptr);
    e->buffer_state = CPIC_BUFFER_DISABLED;
    gw.Send("recvhdr");
    gw.Send(c.command);
    // The end of the connection bounds a read that waits for announced bytes.
    gw.Send("close");
    Bytes got;
    EXPECT_EQ(Receive(id, c.requested, &got), c.result);
    EXPECT_EQ(got.size(), c.length);
    EXPECT_EQ(gw.Line().rfind("MSGH 80 ", 0), 0u);
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    EXPECT_EQ(gw.Line(), "CLOSED");
    EXPECT_EQ(STISearchConv(id, 0, 0) != nullptr, c.result == CM_OK);
    STDEAL(id, nullptr);
  }
}

// A gateway that announces an answer longer than it sends and then stays
// silent with the connection open: the receive's time-out bounds the reads
// of the answer's rest as well, whether it carries error information or
// data. The rest is still on its way, so the stream is out of step: the
// conversation ends as after a failed read (20).
TEST_F(Client, ATimedReceiveOfACutAnswerEndsAtItsTimeOut) {
  constexpr int kTimeoutMs = 400;
  Bytes info = GwAnswer(CM_RESOURCE_FAILURE_RETRY);
  info[30] = WITH_ERR_INFO;
  GwPut32(info.data() + 36, 700);
  struct Case {
    const char *what;
    std::string command;
    int requested;
    int errRc;  // the error information's code
  } cases[] = {
      {"cut error information", "cut 40000 33000 " + Hex(info), 4096, NIETIMEOUT},
      {"cut short error information", "cut 2000 230 " + Hex(info), 100, NIETIMEOUT},
      // longer than the room in any case, which the error information says
      {"cut data", "cut 40000 33000 " + Hex(GwAnswer(CM_OK)), 4096, INVALID_LEN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QueueSetUp();
    char id[CPIC_CONV_ID_LEN];
    ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
    SetUpSeen();
    STISearchConv(id, 0, 0)->buffer_state = CPIC_BUFFER_DISABLED;
    int rc = -1;
    ZOR_CMTIMEOUT2(id, kTimeoutMs, &rc);
    ASSERT_EQ(rc, CM_OK);
    gw.Send("recvhdr");
    gw.Send(c.command);
    int errRc = 0;
    const auto start = std::chrono::steady_clock::now();
    // On a thread of its own, so that a receive that waits on can be freed
    // by closing the connection.
    auto receive = std::async(std::launch::async, [&] {
      Bytes got;
      const int result = Receive(id, c.requested, &got);
      errRc = atoiUc(ErrGetFld(ERR_FLD_RC));
      return result;
    });
    const bool ended =
        receive.wait_for(std::chrono::milliseconds(kTimeoutMs + 5000)) == std::future_status::ready;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    gw.Send("close");
    EXPECT_TRUE(ended);
    EXPECT_EQ(receive.get(), CM_PRODUCT_SPECIFIC_ERROR);
    EXPECT_LE(ms, kTimeoutMs + 1000);
    EXPECT_EQ(errRc, c.errRc);
    EXPECT_EQ(STISearchConv(id, 0, 0), nullptr);
    EXPECT_EQ(gw.Line().rfind("MSGH 80 ", 0), 0u);
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    EXPECT_EQ(gw.Line(), "CLOSED");
  }
}

TEST(RouteAsLu, Shapes) {
  struct Case {
    const char *route, *tp;
    CpicRouteShape shape;
    const char *host, *service, *lu, *tpOut;
  } cases[] = {
      {"/H/gwhost/S/zordp01", "", CPIC_ROUTE_OK, "/H/gwhost", "zorgw01", "gwhost", "zordp01"},
      {"/H/r1/S/3299/H/gwhost/S/zordp07", "", CPIC_ROUTE_OK, "/H/r1/S/3299/H/gwhost", "zorgw07",
       "gwhost", "zordp07"},
      {"/H/gwhost/S/3300", "", CPIC_ROUTE_OK, "/H/gwhost", "3300", "gwhost", "3300"},
      {"/H/gwhost", "zordp42", CPIC_ROUTE_OK, "/H/gwhost", "zorgw42", "gwhost", "zordp42"},
      {"/H/gwhost", "short", CPIC_ROUTE_NO_SERVICE, "", "", "", ""},
      // A service of 19 characters fills its field; a longer one was cut
      // into another service's name and taken.
      {"/H/gwhost/S/zordp0123456789abcd", "", CPIC_ROUTE_OK, "/H/gwhost", "zorgw0123456789abcd",
       "gwhost", "zordp0123456789abcd"},
      {"/H/gwhost/S/zordp0123456789abcde", "", CPIC_ROUTE_NO_SERVICE, "", "", "", ""},
      {"/H/gwhost/S/33000000000000000000001", "", CPIC_ROUTE_NO_SERVICE, "", "", "", ""},
      {"/H/gwhost", "zordp0123456789abcde", CPIC_ROUTE_NO_SERVICE, "", "", "", ""},
      {"/S/only", "", CPIC_ROUTE_NO_HOST_S, "", "", "", ""},
      {"/H/", "zordp42", CPIC_ROUTE_NO_HOST, "", "", "", ""},
      {"/H/gwhost/P/secret", "zordp42", CPIC_ROUTE_NO_HOST, "", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.route);
    ZOR_UC host[CPIC_INIT_HOST_MAX + 1] = {0}, service[CPIC_INIT_HOST_MAX + 1] = {0},
                                     lu[CPIC_INIT_HOST_MAX + 1] = {0},
                                     tp[CPIC_INIT_HOST_MAX + 1] = {0};
    EXPECT_EQ(STIRouteAsLu(Widen(c.route).c_str(), Widen(c.tp).c_str(), host, service, lu, tp),
              c.shape);
    EXPECT_EQ(Narrow(UcString(host)), c.host);
    EXPECT_EQ(Narrow(UcString(service)), c.service);
    EXPECT_EQ(Narrow(UcString(lu)), c.lu);
    EXPECT_EQ(Narrow(UcString(tp)), c.tpOut);
  }
}

}  // namespace

// Characteristics and the one-call start, on a conversation of the same
// gateway.
class Characteristics : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    QueueSetUp();
    ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
    SetUpSeen();
  }
  // Runs a setter that writes one request and returns that request.
  template <class F>
  Bytes Sent(F setter, int expected = CM_OK) {
    gw.Send("recv");
    EXPECT_EQ(setter(), expected) << Narrow(UcString(ZOR_CMPERR()));
    return Received();
  }
  std::string Error() { return Narrow(UcString(ZOR_CMPERR())); }
  char id[CPIC_CONV_ID_LEN];
};

TEST_F(Characteristics, EachSetterWritesItsRequest) {
  const int one = 1, two = 2, ab = 2, pw = 6, lu = 20, tp = 64;
  const std::string tp70(70, 't');
  const std::string lu20 = "ABCDEFGHIJKLMNOPQRST";
  Bytes m = Sent([&] { return STSCT(id, &one, nullptr); });
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m[1], F_SET_CONVERSATION_TYPE);
  EXPECT_EQ(Hex(Bytes(m.begin() + 48, m.begin() + 52)), "00000001");
  EXPECT_EQ(m[30], 0);

  m = Sent([&] { return STSCST(id, &two, nullptr); });
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m[1], F_SET_SECURITY_TYPE);
  EXPECT_EQ(GwGet32(m.data() + 48), 2u);

  m = Sent([&] { return STSCSU(id, cU("abXX"), &ab, nullptr); });
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m[1], F_SET_SECURITY_USER_ID);
  EXPECT_EQ(Text(m, 48, 12), "ab          ");
  EXPECT_EQ(GwGet32(m.data() + 60), 2u);

  m = Sent([&] { return STSCSP(id, cU("secret"), &pw, nullptr); });
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m[1], F_SET_SECURITY_PASSWORD);
  EXPECT_EQ(Text(m, 48, 8), "secret  ");
  EXPECT_EQ(GwGet32(m.data() + 56), 6u);

  m = Sent([&] { return STSPLN(id, Widen(lu20).c_str(), &lu, nullptr); });
  ASSERT_EQ(m.size(), 224u);
  EXPECT_EQ(m[1], F_SET_PARTNER_LU_NAME);
  EXPECT_EQ(Text(m, 48, 8), "ABCDEFGH");
  EXPECT_EQ(GwGet32(m.data() + 56), 20u);
  EXPECT_EQ(m[30], WITH_GW_ZOR_PARAMS_HDR);
  EXPECT_EQ(m[10], WITH_LONG_LU_NAME);
  EXPECT_EQ(GwGet16(m.data() + 26), 144u);
  EXPECT_EQ(Text(m, 80, 128), lu20 + std::string(108, ' '));
  EXPECT_EQ(Bytes(m.begin() + 208, m.end()), Bytes(16, 0));

  m = Sent([&] { return STSTPN(id, Widen(tp70).c_str(), &tp, nullptr); });
  ASSERT_EQ(m.size(), 144u);
  EXPECT_EQ(m[1], F_SET_TP_NAME);
  EXPECT_EQ(Text(m, 48, 8), "tttttttt");
  EXPECT_EQ(GwGet32(m.data() + 56), 64u);
  EXPECT_EQ(GwGet16(m.data() + 26), 64u);
  EXPECT_EQ(Text(m, 80, 64), std::string(64, 't'));

  // A terminated name shorter than its length field: only its characters.
  const int ten = 10;
  m = Sent([&] { return STSTPN(id, cU("abc"), &ten, nullptr); });
  ASSERT_EQ(m.size(), 144u);
  EXPECT_EQ(GwGet32(m.data() + 56), 10u);
  EXPECT_EQ(Text(m, 80, 64), "abc" + std::string(61, ' '));
}

TEST_F(Characteristics, RefusedValuesSendNothingAndKeepTheConversation) {
  const int two = 2, minus = -1, thirteen = 13, nine = 9, big = 129, seventy = 70;
  int out = 0;
  const std::string tp70(70, 't');
  struct Case {
    std::function<int()> call;
    const char *error;
  } cases[] = {
      {[&] { return STSCT(id, &two, nullptr); }, "parameter=conversation_type / value=2 "},
      {[&] { return STSCST(id, &minus, nullptr); }, "parameter=security_type / value=-1 "},
      {[&] { return STSCSU(id, cU("1234567890123"), &thirteen, nullptr); }, "value=13 (max: 12)"},
      {[&] { return STSCSU(id, cU("a"), &minus, nullptr); }, "value=-1 (max: 12)"},
      {[&] { return STSCSP(id, cU("123456789"), &nine, nullptr); }, "value=9 (max: 8)"},
      {[&] { return STSCSP(id, cU("a"), &minus, nullptr); }, "value=-1 (max: 8)"},
      {[&] { return STSPLN(id, cU("x"), &big, nullptr); }, "value=129 (max: 128)"},
      {[&] { return STSPLN(id, cU("x"), &minus, nullptr); }, "value=-1 (max: 128)"},
      {[&] { return STSTPN(id, Widen(tp70).c_str(), &seventy, nullptr); }, "value=70 (max: 64)"},
      {[&] { return STSTPN(id, cU("x"), &minus, nullptr); }, "value=-1 (max: 64)"},
      {[&] { return STSCT(id, nullptr, nullptr); }, "parameter=conv_type"},
      {[&] { return STSCSU(id, cU("a"), nullptr, nullptr); }, "parameter=userlen"},
      {[&] { return STSCSP(id, nullptr, &nine, nullptr); }, "parameter=password"},
      {[&] { return STSPLN(nullptr, cU("x"), &nine, nullptr); }, "parameter=convid"},
      {[&] { return STETPN(id, nullptr, &out, nullptr); }, "parameter=tpname"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.call(), CM_PARAMETER_ERROR);
    EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
  }
  EXPECT_NE(STISearchConv(id, 0, 0), nullptr);
  // Nothing reached the gateway: the next request is the first it sees.
  const int one = 1;
  const Bytes m = Sent([&] { return STSCT(id, &one, nullptr); });
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m[1], F_SET_CONVERSATION_TYPE);
}

// A text setter writes its line before the length check, so a refused
// value still shows; a negative length is refused before it (as a width and
// precision it would print a counted text to its end).
TEST_F(Characteristics, TextLinesComeBeforeTheLengthCheck) {
  CONV_PROTO *e = STISearchConv(id, 0, 0);
  ASSERT_NE(e, nullptr);
  ScopedTraceFile trace(e->trace_file, e->trace_level, 2);
  ASSERT_TRUE(trace.Ok());
  const int thirteen = 13, seventy = 70, big = 129, minus = -1;
  const std::string tp70(70, 't');
  EXPECT_EQ(STSCSU(id, cU("1234567890123"), &thirteen, nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(STSTPN(id, Widen(tp70).c_str(), &seventy, nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(STSPLN(id, cU("x"), &big, nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(STSCSU(id, cU("a"), &minus, nullptr), CM_PARAMETER_ERROR);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("STSCSU: userid: 1234567890123\n"), std::string::npos) << text;
  EXPECT_NE(text.find("STSTPN: tpname: " + tp70 + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("STSPLN: partner luname: " + std::string(128, ' ') + "x\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("STSCSU: userid: 1234567890123\n"), text.rfind("STSCSU: userid: "));
}

TEST_F(Characteristics, SettersLeaveHeldDataAndTheCounterAlone) {
  int length = 10, rts = 0;
  const unsigned char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(STSEND(id, data, &length, &rts, nullptr), CM_OK);
  CONV_PROTO *e = STISearchConv(id, 0, 0);
  ASSERT_NE(e, nullptr);
  const int count = e->send_count;
  const int lu = 128;
  const std::string name(128, 'L');
  const Bytes m = Sent([&] { return STSPLN(id, Widen(name).c_str(), &lu, nullptr); });
  EXPECT_EQ(m.size(), 224u);
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_DATA);
  EXPECT_EQ(e->buf_len, 10);
  EXPECT_EQ(e->send_count, count);
  // The held data still travel with the receive.
  gw.Send("recv");
  gw.Send("send " + Hex(GwAnswer(CM_OK, {'x'})));
  Bytes got;
  EXPECT_EQ(Receive(id, 100, &got), CM_OK);
  const Bytes z = Received();
  ASSERT_EQ(z.size(), 98u);
  EXPECT_EQ(Text(z, 80, 10), "0123456789");
  EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
}

TEST_F(Characteristics, ThePartnerProgramName) {
  Bytes named = GwAnswer(CM_OK, Bytes{'P', 'A', 'R', 'T', 'N', 'E', 'R'});
  GwPut32(named.data() + 48, 7);
  Bytes overclaimed = GwAnswer(CM_OK, Bytes(70, 'Q'));
  GwPut32(overclaimed.data() + 48, 5000);
  Bytes refused = GwAnswer(CM_PRODUCT_SPECIFIC_ERROR, Bytes{'A', 'B'});
  GwPut32(refused.data() + 48, 2);
  struct Case {
    const char *name;
    Bytes answer;
    int result;
    std::string got;
  } cases[] = {
      {"named", named, CM_OK, "PARTNER"},
      {"no data", GwAnswer(CM_OK), CM_OK, ""},
      {"over-claimed", overclaimed, CM_OK, std::string(64, 'Q')},
      {"refused", refused, CM_PRODUCT_SPECIFIC_ERROR, "AB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gw.Send("recv");
    gw.Send("send " + Hex(c.answer));
    ZOR_UC name[CPIC_TP_NAME_MAX + 1];
    std::fill(std::begin(name), std::end(name), ZOR_UC('#'));
    int length = -1, rc = -1;
    EXPECT_EQ(STETPN(id, name, &length, &rc), c.result);
    EXPECT_EQ(rc, c.result);
    const Bytes m = Received();
    ASSERT_EQ(m.size(), 80u);
    EXPECT_EQ(m[1], F_EXTRACT_TP_NAME);
    EXPECT_EQ(m[30], SYNC_CPIC_FUNCTION);
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    ASSERT_EQ(length, static_cast<int>(c.got.size()));
    EXPECT_EQ(Narrow(name, c.got.size()), c.got);  // no terminator is written
    EXPECT_EQ(name[length], ZOR_UC('#'));
  }
  // A code that ends the conversation releases it.
  gw.Send("recv");
  gw.Send("send " + Hex(GwAnswer(CM_DEALLOCATED_ABEND)));
  ZOR_UC name[CPIC_TP_NAME_MAX];
  int length = 0;
  EXPECT_EQ(STETPN(id, name, &length, nullptr), CM_DEALLOCATED_ABEND);
  Received();
  gw.Line();
  EXPECT_EQ(STISearchConv(id, 0, 0), nullptr);
}

// Every call that reads an answer on a conversation, against every way
// another call's answer can be outstanding there (a receive that timed out,
// a poll whose request went out without waiting, an interrupted partner-name
// call) or another call's data held (a buffered send): a call either reads
// its own answer or is refused with nothing sent, the owner's repetition
// then gets its own answer, and held data reach the gateway as they were
// given. The gateway's tape shows every request the cell wrote.
TEST_F(Client, ReadingCallsByOutstandingAnswersAndHeldSendsTakeOnlyTheirOwn) {
  Bytes name = GwAnswer(CM_OK, Bytes{'P', 'A', 'R', 'T', 'N', 'E', 'R'});
  GwPut32(name.data() + 48, 7);
  const Bytes data = GwAnswer(CM_OK, Bytes{'R', 'C', 'V', 'D', 'A', 'T', 'A'});
  const Bytes plain = GwAnswer(CM_OK, Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'});
  const Bytes vsend = GwAnswer(CM_OK, Bytes{'V', 'S', 'E', 'N', 'D', 'A', 'N', 'S'});
  const std::string held = "0123456789";
  using Run = std::function<int(const char *, std::string *)>;
  struct Call {
    const char *name;
    unsigned char request;  // what it writes when it runs
    Bytes answer;           // what the gateway answers it
    std::string got;        // its output from that answer
    Run run;
  };
  const Call calls[] = {
      {"STETPN", F_EXTRACT_TP_NAME, name, "PARTNER",
       [](const char *id, std::string *out) {
         ZOR_UC n[CPIC_TP_NAME_MAX];
         int length = 0;
         const int result = STETPN(id, n, &length, nullptr);
         *out = Narrow(n, static_cast<size_t>(length));
         return result;
       }},
      {"STSYNC", F_ZOR_SYNC, plain, "",
       [](const char *id, std::string *) { return STSYNC(id, nullptr); }},
      {"STALLC", F_ALLOCATE, plain, "",
       [](const char *id, std::string *) { return STALLC(id, nullptr); }},
      {"sixth STSEND", F_SEND_DATA, plain, "",
       [](const char *id, std::string *) {
         STISearchConv(id, 0, 0)->send_count = 5;
         int length = 2, rts = 0;
         const unsigned char six[2] = {'S', '6'};
         return STSEND(id, six, &length, &rts, nullptr);
       }},
      {"ZOR_CMVSEND with receive", F_ZOR_SEND, vsend, "VSENDANS",
       [](const char *id, std::string *out) {
         unsigned char buf[100] = {'V', 'S'};
         int length = 2, requested = 100, dr = 0, rl = 0, sr = 0, rts = 0;
         const int result = ZOR_CMVSEND(id, buf, &length, &requested, &dr, &rl, &sr, &rts, nullptr,
                                        CPIC_VSEND_RECEIVE);
         out->assign(reinterpret_cast<char *>(buf), static_cast<size_t>(std::max(rl, 0)));
         return result;
       }},
      {"STRCV", F_RECEIVE, data, "RCVDATA",
       [this](const char *id, std::string *out) {
         Bytes got;
         const int result = Receive(id, 100, &got);
         out->assign(got.begin(), got.end());
         return result;
       }},
  };
  enum Outstanding { kTimedReceive, kPolledReceive, kInterruptedName, kHeldSend };
  const char *const kinds[] = {"a receive that timed out", "a poll sent without waiting",
                               "an interrupted partner-name call", "a held send"};
  // The requests the client wrote since the last tape, by their types, and
  // the data of each.
  auto written = [&] {
    gw.Send("tape");
    std::istringstream words(gw.Line());
    std::string word, out;
    while (words >> word) {
      const size_t way = word.find('>');
      if (way != std::string::npos) out += word.substr(way + 1);
    }
    const Bytes bytes = Unhex(out);
    std::vector<Bytes> messages;
    for (size_t at = 0; at + 4 <= bytes.size();) {
      const size_t n = GwGet32(bytes.data() + at);
      if (at + 4 + n > bytes.size()) break;
      messages.emplace_back(bytes.begin() + static_cast<long>(at) + 4,
                            bytes.begin() + static_cast<long>(at + 4 + n));
      at += 4 + n;
    }
    return messages;
  };
  for (int kind = kTimedReceive; kind <= kHeldSend; ++kind) {
    for (const Call &call : calls) {
      SCOPED_TRACE(std::string(call.name) + " after " + kinds[kind]);
      QueueSetUp();
      char id[CPIC_CONV_ID_LEN];
      ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
      SetUpSeen();
      int rc = -1;
      ZOR_CMTIMEOUT2(id, kind == kPolledReceive ? 0 : 50, &rc);
      // The owner of the outstanding answer, and that answer.
      const Call &owner = kind == kInterruptedName ? calls[0] : calls[5];
      std::string out;
      if (kind == kHeldSend) {
        int length = static_cast<int>(held.size()), rts = 0;
        ASSERT_EQ(STSEND(id, reinterpret_cast<const unsigned char *>(held.data()), &length, &rts,
                         nullptr),
                  CM_OK);
      } else {
        gw.Send("recv");
        ASSERT_EQ(owner.run(id, &out), CM_ZOR_TIMEOUT_RETRY);
        ASSERT_EQ(Received().at(1), owner.request);
        gw.Send("send " + Hex(owner.answer));
        gw.Line();
      }
      // A bound for the reads that follow, which a sound call never meets.
      ZOR_CMTIMEOUT2(id, 5000, &rc);
      written();
      std::vector<unsigned char> expected;  // the requests' types
      if (kind == kHeldSend) {
        // Every call runs and reads its own answer; the held block goes out
        // before a send of the caller's, or with the receive, or else with
        // the deallocation.
        gw.Send("send " + Hex(call.answer));
        gw.Line();
        EXPECT_EQ(call.run(id, &out), CM_OK) << Narrow(UcString(ZOR_CMPERR()));
        EXPECT_EQ(out, call.got);
        if (call.request == F_SEND_DATA || call.request == F_ZOR_SEND)
          expected = {F_ASEND_DATA, call.request, F_DEALLOCATE};
        else if (call.request == F_RECEIVE)
          expected = {F_ZOR_SEND, F_DEALLOCATE};
        else
          expected = {call.request, F_ASEND_DATA, F_DEALLOCATE};
      } else if (&call == &owner) {
        // The owner's repetition sends nothing and reads its own answer.
        EXPECT_EQ(call.run(id, &out), CM_OK) << Narrow(UcString(ZOR_CMPERR()));
        EXPECT_EQ(out, owner.got);
        expected = {F_DEALLOCATE};
      } else {
        // Refused with nothing sent: a call in the wrong state while a
        // receive's answer is to come (25); a call while another call is
        // interrupted and must be repeated first (20).
        const int refusal =
            kind == kInterruptedName ? CM_PRODUCT_SPECIFIC_ERROR : CM_PROGRAM_STATE_CHECK;
        EXPECT_EQ(call.run(id, &out), refusal);
        if (refusal == CM_PROGRAM_STATE_CHECK) {
          EXPECT_NE(Narrow(UcString(ZOR_CMPERR())).find("interrupted=CMRCV"), std::string::npos)
              << Narrow(UcString(ZOR_CMPERR()));
        }
        out.clear();
        EXPECT_EQ(owner.run(id, &out), CM_OK) << Narrow(UcString(ZOR_CMPERR()));
        EXPECT_EQ(out, owner.got);
        expected = {F_DEALLOCATE};
      }
      ASSERT_NE(STISearchConv(id, 0, 0), nullptr);
      STDEAL(id, nullptr);
      gw.Send("wait");
      gw.Line();
      const std::vector<Bytes> messages = written();
      std::vector<unsigned char> types;
      for (const Bytes &m : messages) {
        types.push_back(m.size() > 1 ? m[1] : 0);
        // The held block, wherever it travels, as it was given.
        if (kind == kHeldSend && m.size() > 1 && (m[1] == F_ASEND_DATA || m[1] == F_ZOR_SEND) &&
            Text(m, 80, 2) != "S6" && Text(m, 80, 2) != "VS")
          EXPECT_EQ(Text(m, 80, held.size()), held);
      }
      EXPECT_EQ(types, expected);
    }
  }
}

// A send after a receive that timed out is not held: the receive's
// repetition sends no request that could carry it, so held it was lost.
// It goes out at once, and the repetition reads the receive's answer.
TEST_F(Client, ASendAfterATimedOutReceiveGoesOutInsteadOfBeingHeldAndLost) {
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
  SetUpSeen();
  int rc = -1;
  ZOR_CMTIMEOUT2(id, 50, &rc);
  gw.Send("recv");
  Bytes got;
  ASSERT_EQ(Receive(id, 100, &got), CM_ZOR_TIMEOUT_RETRY);
  ASSERT_EQ(Received().at(1), F_RECEIVE);
  gw.Send("recv");
  int length = 5, rts = 0;
  const unsigned char data[5] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(STSEND(id, data, &length, &rts, nullptr), CM_OK);
  const Bytes m = Received();
  ASSERT_EQ(m.size(), 85u);
  EXPECT_EQ(m[1], F_ASEND_DATA);
  EXPECT_EQ(Text(m, 80, 5), "hello");
  gw.Send("send " + Hex(GwAnswer(CM_OK, Bytes{'a', 'n', 's'})));
  gw.Line();
  ZOR_CMTIMEOUT2(id, 5000, &rc);
  EXPECT_EQ(Receive(id, 100, &got), CM_OK);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ans");
  gw.Send("recv");
  STDEAL(id, nullptr);
  EXPECT_EQ(Received().at(1), F_DEALLOCATE);
}

TEST_F(Client, NoTraceHoldsThePassword) {
  TrcDir dir;
  // CPIC_TRACE is read once per process: the level is given directly.
  setenv("CPIC_TRACE_RAW", "1", 1);
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  CpicTrcInit(false, true, 3, true, cU("STINIT"));
  QueueSetUp();
  char id[CPIC_CONV_ID_LEN];
  ASSERT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
  SetUpSeen();
  const int pw = 8, user = 5;
  gw.Send("recv");
  EXPECT_EQ(STSCSU(id, cU("alice"), &user, nullptr), CM_OK);
  Received();
  gw.Send("recv");
  EXPECT_EQ(STSCSP(id, cU("Pw7zQx9k"), &pw, nullptr), CM_OK);
  EXPECT_EQ(Text(Received(), 48, 8), "Pw7zQx9k");
  CpicProExit();
  // Every file the traces wrote.
  std::system(
      ("cat " + dir.path() + "/* > /tmp/cpic_pw_trace." + std::to_string(getpid()) + " 2>/dev/null")
          .c_str());
  const std::string all = ReadText("/tmp/cpic_pw_trace." + std::to_string(getpid()));
  unlink(("/tmp/cpic_pw_trace." + std::to_string(getpid())).c_str());
  EXPECT_NE(all.find("STSCSU: userid: alice"), std::string::npos);
  EXPECT_NE(all.find("STSCSP"), std::string::npos);
  EXPECT_EQ(all.find("Pw7zQx9k"), std::string::npos);
  unsetenv("CPIC_TRACE_RAW");
  unsetenv("CPIC_TRACE_DIR");
}

// The dumps of a trace text in order: the title after "Adresse   Offset  "
// and the bytes of its lines; formed is false when a dump lacks its dash
// lines or a line's offset is not 16 times its index.
struct Dump {
  std::string title;
  Bytes bytes;
  bool formed = true;
};
std::vector<Dump> Dumps(const std::string &text) {
  static const std::string kTitle = "Adresse   Offset  ";
  const std::string dashes(72, '-');
  std::vector<Dump> dumps;
  std::istringstream in(text);
  std::string line;
  // Lines of a thread's trace begin with "[Thr <id>] ".
  const auto next = [&in, &line] {
    if (!std::getline(in, line)) return false;
    if (line.rfind("[Thr ", 0) == 0 && line.find("] ") != std::string::npos)
      line.erase(0, line.find("] ") + 2);
    return true;
  };
  while (next()) {
    if (line.rfind(kTitle, 0) != 0) continue;
    Dump d{line.substr(kTitle.size()), {}};
    d.formed = next() && line == dashes;
    while (next() && line != dashes) {
      // "<address>  <offset>  <hex in groups of 4 bytes>|<text>|"
      const size_t off = line.find("  ") + 2, hex = off + 8, bar = line.find('|');
      if (off < 2 || bar == std::string::npos || bar < hex ||
          line.substr(off, 6) != std::to_string(1000000 + d.bytes.size()).substr(1)) {
        d.formed = false;
        break;
      }
      std::string h = line.substr(hex, bar - hex);
      h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
      for (size_t i = 0; i + 1 < h.size(); i += 2)
        d.bytes.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    d.formed = d.formed && line == dashes;
    dumps.push_back(d);
  }
  return dumps;
}

// A conversation at trace level 3 with CPIC_TRACE_RAW set to raw: set-up,
// a buffered send that travels with a receive, and a deallocate. The
// messages each way as they crossed the connection, and the trace text.
struct TracedRun {
  std::vector<Bytes> sent, received;
  std::string text;
};

TEST_F(Client, TheRawTraceShowsEveryMessageWholeAndOtherwiseTheVerbsShowTheData) {
  TracedRun r;
  const auto run = [this, &r](const char *raw) {
    r = TracedRun{};
    // The layer reads its environment once per start.
    TearDown();
    SetUp();
    TrcDir dir;
    setenv("CPIC_TRACE_RAW", raw, 1);
    setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(ZOR_CMTRACE(3, cU("raw.trc")), CM_OK);
    QueueSetUp();
    Bytes setUpAnswer = GwAnswer(CM_OK);
    char id[CPIC_CONV_ID_LEN];
    EXPECT_EQ(STINIT(id, cU("DEST1"), nullptr), CM_OK);
    r.sent.push_back(SetUpSeen());
    r.received.push_back(setUpAnswer);
    int length = 10, rts = -1, rc = -1;
    const unsigned char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(STSEND(id, data, &length, &rts, &rc), CM_OK);
    gw.Send("recv");
    r.received.push_back(GwAnswer(CM_OK, {'a', 'b', 'c'}));
    gw.Send("send " + Hex(r.received.back()));
    Bytes got;
    EXPECT_EQ(Receive(id, 500, &got), CM_OK);
    r.sent.push_back(Received());
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    gw.Send("recv");
    EXPECT_EQ(STDEAL(id, &rc), CM_OK);
    r.sent.push_back(Received());
    EXPECT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);
    r.text = ReadText(dir.File("raw.trc"));
    unsetenv("CPIC_TRACE_RAW");
    unsetenv("CPIC_TRACE_DIR");
  };
  const auto titled = [](const std::vector<Dump> &dumps, const std::string &title) {
    std::vector<Dump> out;
    for (const Dump &d : dumps) {
      EXPECT_TRUE(d.formed) << d.title;
      if (d.title == title) out.push_back(d);
    }
    return out;
  };

  // Raw: every message each way, its header and its data in two dumps.
  run("1");
  ASSERT_EQ(r.sent.size(), 3u);
  ASSERT_EQ(r.sent[0].size(), 420u);
  std::vector<Dump> dumps = Dumps(r.text);
  for (const bool request : {true, false}) {
    const std::string way = request ? "send raw data to gateway" : "received raw data from gateway";
    const std::vector<Bytes> &wire = request ? r.sent : r.received;
    const std::vector<Dump> headers = titled(dumps, way + " (appc header)");
    const std::vector<Dump> data = titled(dumps, way + " (user data)");
    ASSERT_EQ(headers.size(), wire.size()) << r.text;
    std::vector<Bytes> withData;
    for (size_t i = 0; i < wire.size(); ++i) {
      EXPECT_EQ(headers[i].bytes, Bytes(wire[i].begin(), wire[i].begin() + 80)) << way << i;
      if (wire[i].size() > 80) withData.emplace_back(wire[i].begin() + 80, wire[i].end());
    }
    ASSERT_EQ(data.size(), withData.size()) << r.text;
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i].bytes, withData[i]) << way << i;
  }

  // Not raw: no header dumps; the verbs show the data the caller gave and got.
  run("0");
  dumps = Dumps(r.text);
  EXPECT_TRUE(titled(dumps, "send raw data to gateway (appc header)").empty());
  EXPECT_TRUE(titled(dumps, "received raw data from gateway (appc header)").empty());
  const std::vector<Dump> sentData = titled(dumps, "send raw data to gateway (user data)");
  const std::vector<Dump> gotData = titled(dumps, "received raw data from gateway (user data)");
  ASSERT_EQ(sentData.size(), 1u) << r.text;
  EXPECT_EQ(sentData[0].bytes, (Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  ASSERT_EQ(gotData.size(), 1u) << r.text;
  EXPECT_EQ(gotData[0].bytes, (Bytes{'a', 'b', 'c'}));
}

// The one-call start writes its "ok" line whatever the send gave, also
// when the partner's answer ended the conversation.
TEST_F(Client, TheOneCallStartWritesItsOkLineInEveryCase) {
  TearDown();
  SetUp();
  TrcDir dir;
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  ASSERT_EQ(ZOR_CMTRACE(2, cU("vinit.trc")), CM_OK);
  const struct {
    unsigned answer;
    int result;
  } cases[] = {{CM_OK, CM_OK}, {CM_DEALLOCATED_ABEND, CM_DEALLOCATED_ABEND}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    QueueSetUp();
    gw.Send("recv");
    gw.Send("send " + Hex(GwAnswer(CM_OK)));
    gw.Send("recv");
    gw.Send("send " + Hex(GwAnswer(c.answer)));
    char id[CPIC_CONV_ID_LEN];
    const int none = 0;
    ZOR_RAW buffer[100] = {'h', 'i'};
    int sendLength = 2, requested = 100, dr = -1, rl = -1, sr = -1, rts = -1, rc = -1;
    EXPECT_EQ(ZOR_CMVINIT(id, cU("DEST1"), nullptr, nullptr, nullptr, nullptr, &none, buffer,
                          &sendLength, &requested, &dr, &rl, &sr, &rts, &rc, CPIC_VSEND_RECEIVE),
              c.result)
        << Narrow(UcString(ZOR_CMPERR()));
    SetUpSeen();
    for (const int request : {F_ALLOCATE, F_ZOR_SEND}) {
      const Bytes m = Received();
      ASSERT_GE(m.size(), 80u);
      EXPECT_EQ(m[1], request);
      EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    }
    STDEAL(id, nullptr);
  }
  EXPECT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);
  const std::string text = ReadText(dir.File("vinit.trc"));
  size_t lines = 0;
  for (size_t at = text.find("ZOR_CMVINIT: ok\n"); at != std::string::npos;
       at = text.find("ZOR_CMVINIT: ok\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, std::size(cases)) << text;
  unsetenv("CPIC_TRACE_DIR");
}

TEST_F(Client, TheOneCallStart) {
  for (const int security : {1, 0}) {
    SCOPED_TRACE(security);
    QueueSetUp();
    gw.Send("recv");
    if (security == 1) {
      gw.Send("recv");
      gw.Send("recv");
      gw.Send("recv");
    }
    gw.Send("send " + Hex(GwAnswer(CM_OK)));
    gw.Send("recv");
    gw.Send("send " + Hex(GwAnswer(CM_OK, {'o', 'k'})));
    char id[CPIC_CONV_ID_LEN];
    const int user = 4, pw = 3;
    ZOR_RAW buffer[100] = {'h', 'e', 'l', 'l', 'o'};
    int sendLength = 5, requested = 100, dr = -1, rl = -1, sr = -1, rts = -1, rc = -1;
    EXPECT_EQ(ZOR_CMVINIT(id, cU("DEST1"), cU("pwd"), &pw, cU("user"), &user, &security, buffer,
                          &sendLength, &requested, &dr, &rl, &sr, &rts, &rc, CPIC_VSEND_RECEIVE),
              CM_OK)
        << Narrow(UcString(ZOR_CMPERR()));
    EXPECT_EQ(rc, CM_OK);
    SetUpSeen();
    std::vector<int> requests;
    const size_t count = security == 1 ? 5 : 2;
    while (requests.size() < count) {
      const std::string line = gw.Line();
      ASSERT_FALSE(line.empty());
      if (line.rfind("MSG ", 0) != 0) continue;
      const Bytes m = Unhex(line.substr(line.find(' ', 4) + 1));
      ASSERT_GE(m.size(), 80u);
      requests.push_back(m[1]);
      if (m[1] == F_SET_SECURITY_USER_ID) EXPECT_EQ(Text(m, 48, 12), "user        ");
      if (m[1] == F_SET_SECURITY_PASSWORD) EXPECT_EQ(Text(m, 48, 8), "pwd     ");
      if (m[1] == F_ZOR_SEND) EXPECT_EQ(Text(m, 80, 5), "hello");
    }
    const std::vector<int> want =
        security == 1 ? std::vector<int>{F_SET_SECURITY_USER_ID, F_SET_SECURITY_PASSWORD,
                                         F_SET_SECURITY_TYPE, F_ALLOCATE, F_ZOR_SEND}
                      : std::vector<int>{F_ALLOCATE, F_ZOR_SEND};
    EXPECT_EQ(requests, want);
    EXPECT_EQ(rl, 2);
    EXPECT_EQ(Text(Bytes(buffer, buffer + 2), 0, 2), "ok");
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    STDEAL(id, nullptr);
  }
}
