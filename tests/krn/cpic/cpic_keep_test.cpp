// A conversation's input, output, keep-alive checks and time-outs over an
// NI connection on loopback whose other end plays the gateway.
#include <gtest/gtest.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cpic_gwio_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwname.h"
#include "krn/ni/ni.h"
#include "tests/include/uctest.h"
#include "tests/krn/gw/gw_testutil.h"

namespace {

class Keep : public ::testing::Test {
 protected:
  void SetUp() override {
    e = FreshLayerWithConv("KEEP0001");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(NiInit(), 0);
    uint16_t port = 0;
    ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
    ASSERT_EQ(NiHandle(cU("127.0.0.1"), Widen(std::to_string(port)).c_str(), 5000, &client), 0);
    ASSERT_EQ(NiAcceptEx(lis, 5000, &gw, nullptr, nullptr), 0);
    e->read_hdl = client;
    e->write_hdl = client;
    e->gw_caps = GW_ACCEPT_NIPING;
  }
  void TearDown() override {
    for (NI_HDL h : {client, gw, lis})
      if (h != NI_INVALID_HDL) {
        EXPECT_EQ(NiCloseHandle(h), 0);
      }
    CpicProExit();
    NiExit();
  }
  int Check() { return ZOR_CMKEEPALIVE(Id("KEEP0001").b, 1000, nullptr); }

  CONV_PROTO *e = nullptr;
  NI_HDL lis = NI_INVALID_HDL, client = NI_INVALID_HDL, gw = NI_INVALID_HDL;
};

TEST_F(Keep, UnansweredChecksReachTheLimitAndAGatewayPingStartsAgain) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Check(), CM_OK) << i;
  EXPECT_EQ(Check(), CM_UNSUCCESSFUL);
  EXPECT_EQ(e->check_count, 5u);

  // The gateway pings; the receive answers and counts again from 0.
  ASSERT_EQ(NiCheckEx(gw, 1000, 1, nullptr), 0);
  std::vector<unsigned char> answer = Response();
  unsigned w = 0;
  ASSERT_EQ(NiWrite(gw, answer.data(), static_cast<int>(answer.size()), 1000, &w), 0);
  ZOR_RAW buf[APPC_HDR_LEN + 16];
  int size = 0, pings = 0, appcRc = -1;
  ASSERT_EQ(STIAsRcvFromGw(e, buf, nullptr, 16, &size, 5000, &pings, &appcRc), CPIC_RCV_OK)
      << Narrow(ZOR_CMPERR());
  EXPECT_EQ(pings, 1);
  EXPECT_EQ(e->check_count, 0u);
  EXPECT_EQ(Check(), CM_OK);
}

TEST_F(Keep, NothingIsSentWhereACheckDoesNotBelong) {
  struct Case {
    const char *what;
    unsigned char caps;
    NI_HDL write;
    int interrupted;
    int result;
  } cases[] = {
      {"gateway without NI pings", 0, 0, 0, CM_OK},
      {"not connected", GW_ACCEPT_NIPING, -1, 0, CM_OK},
      {"a send interrupted", GW_ACCEPT_NIPING, 0, F_SEND_DATA, CM_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    e->gw_caps = c.caps;
    e->write_hdl = c.write == -1 ? -1 : client;
    e->call_interrupted = c.interrupted != 0;
    e->interrupted_func = static_cast<unsigned char>(c.interrupted);
    EXPECT_EQ(Check(), c.result);
    EXPECT_EQ(e->check_count, 0u);
  }
  // An interrupted receive still gets its check.
  e->gw_caps = GW_ACCEPT_NIPING;
  e->write_hdl = client;
  e->interrupted_func = F_RECEIVE;
  EXPECT_EQ(Check(), CM_OK);
  EXPECT_EQ(e->check_count, 1u);

  int rc = -1;
  EXPECT_EQ(ZOR_CMKEEPALIVE(nullptr, 10, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(rc, CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMKEEPALIVE(Id("NOSUCH01").b, 10, nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);
}

// The id is checked before anything is traced, its line names it as the
// other calls do, and an earlier, longer text of the thread's scratch
// buffers never reaches the error text behind an unknown id.
TEST_F(Keep, UnknownIdIsRefusedBeforeTheBannerWithItsOwnTextOnly) {
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  cpic_tl = 2;
  cpic_tf = trace;
  e->trace_level = 2;
  e->trace_file = trace;
  const std::string secret = "USER=alice PASSWD=hunter2 LU=host01";
  for (int i = 0; i < 10; ++i) GwConvNetToUc(secret.data(), static_cast<int>(secret.size()), 1, 0);
  EXPECT_EQ(ZOR_CMKEEPALIVE("ABCDEFGH", 10, nullptr), CM_PARAMETER_ERROR);
  const std::string err = Narrow(ZOR_CMPERR());
  EXPECT_NE(err.find("parameter=conversation_ID / value=ABCDEFGH )"), std::string::npos) << err;
  EXPECT_EQ(err.find("PASSWD"), std::string::npos) << err;
  const std::string refused = TraceFileText(trace);
  EXPECT_EQ(refused.find("*************** ZOR_CMKEEPALIVE"), std::string::npos) << refused;
  EXPECT_EQ(Check(), CM_OK);
  cpic_tl = 0;
  cpic_tf = nullptr;
  e->trace_file = nullptr;
  const std::string text = TraceFileText(trace);
  fclose(trace);
  const size_t banner = text.find("*************** ZOR_CMKEEPALIVE ***************");
  const size_t id = text.find("ZOR_CMKEEPALIVE: conversation_ID: KEEP0001\n");
  ASSERT_NE(banner, std::string::npos) << text;
  ASSERT_NE(id, std::string::npos) << text;
  EXPECT_LT(banner, id);
}

struct WaitCall {
  int socket, timeout, mode;
};
std::vector<WaitCall> wait_calls;
void RecordWait(int socket, int timeout, int mode) {
  wait_calls.push_back({socket, timeout, mode});
}

// A host program that waits on the sockets itself hears of the check's
// write, once, and of nothing where no check goes out.
TEST_F(Keep, TheSocketWaitHookSeesTheCheckWrite) {
  wait_calls.clear();
  ASSERT_EQ(ZOR_CPIC_SET_SOCK_WAITER(&RecordWait), 0);
  int sock = -1;
  ASSERT_EQ(NiHdlToSock(client, &sock), 0);
  EXPECT_EQ(Check(), CM_OK);
  ASSERT_EQ(wait_calls.size(), 1u);
  EXPECT_EQ(wait_calls[0].socket, sock);
  EXPECT_EQ(wait_calls[0].timeout, -1);
  EXPECT_EQ(wait_calls[0].mode, 4);
  wait_calls.clear();
  e->check_count = 5;  // the limit: refused before anything is written
  EXPECT_EQ(Check(), CM_UNSUCCESSFUL);
  e->gw_caps = 0;
  EXPECT_EQ(Check(), CM_OK);
  EXPECT_TRUE(wait_calls.empty());
  ZOR_CPIC_SET_SOCK_WAITER(nullptr);
}

// An answer the gateway sent together with the one before stays in the
// socket after the first receive: the hook waits on the socket with the
// receive's own time-out and finds it there.
TEST_F(Keep, TheSocketWaitHookFindsAnAnswerSentWithTheOneBefore) {
  const std::vector<unsigned char> one = Response(0, 0, 0, 4);
  std::vector<unsigned char> both;
  for (int i = 0; i < 2; ++i) {
    const uint32_t n = static_cast<uint32_t>(one.size());
    both.insert(both.end(),
                {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    both.insert(both.end(), one.begin(), one.end());
  }
  unsigned w = 0;
  ASSERT_EQ(NiRawWrite(gw, both.data(), static_cast<int>(both.size()), 1000, &w), 0);
  ZOR_RAW buf[APPC_HDR_LEN + 256];
  int size = 0, pings = 0, appcRc = -1;
  ASSERT_EQ(STIAsRcvFromGw(e, buf, nullptr, 256, &size, 5000, &pings, &appcRc), CPIC_RCV_OK)
      << Narrow(ZOR_CMPERR());
  const int first = size;
  wait_calls.clear();
  ASSERT_EQ(ZOR_CPIC_SET_SOCK_WAITER(&RecordWait), 0);
  int sock = -1;
  ASSERT_EQ(NiHdlToSock(client, &sock), 0);
  pollfd pfd{sock, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 0), 1);  // the first receive took its own answer only
  EXPECT_EQ(STIAsRcvFromGw(e, buf, nullptr, 256, &size, 5000, &pings, &appcRc), CPIC_RCV_OK)
      << Narrow(ZOR_CMPERR());
  ZOR_CPIC_SET_SOCK_WAITER(nullptr);
  ASSERT_EQ(wait_calls.size(), 1u);
  EXPECT_EQ(wait_calls[0].mode, 3);
  EXPECT_EQ(wait_calls[0].timeout, 5000);
  EXPECT_EQ(size, first);
}

TEST_F(Keep, TimeOutSetters) {
  int rc = -1;
  EXPECT_EQ(ZOR_CMTIMEOUT2(Id("KEEP0001").b, ZOR_CMBLOCK, &rc), CM_OK);
  EXPECT_EQ(e->timeout, ZOR_CMBLOCK);
  EXPECT_EQ(e->timeout_set, 1);
  EXPECT_EQ(ZOR_CMTIMEOUT2(Id("KEEP0001").b, 2500, &rc), CM_OK);
  EXPECT_EQ(e->timeout, 2500);
  EXPECT_EQ(ZOR_CMTIMEOUT2(Id("KEEP0001").b, -2, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(e->timeout, 2500);
  EXPECT_EQ(ZOR_CMTIMEOUT2(Id("NOSUCH01").b, 10, &rc), CM_PARAMETER_ERROR);

  EXPECT_EQ(ZOR_CMTIMEOUT(ZOR_CMBLOCK, &rc), CM_OK);
  EXPECT_EQ(cpic_timeout, ZOR_CMBLOCK);
  EXPECT_EQ(ZOR_CMTIMEOUT(700, &rc), CM_OK);
  EXPECT_EQ(ZOR_CMTIMEOUT(-5, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(cpic_timeout, 700);
  EXPECT_EQ(ZOR_CMCONNECTTIMEOUT(1234, &rc), CM_OK);
  EXPECT_EQ(cpic_connect_timeout, 1234);
  EXPECT_EQ(ZOR_CMCONNECTTIMEOUT(-7, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(cpic_connect_timeout, 1234);
}

// Sends on a connected TCP socket until no byte can move before the other
// side reads; the bytes sent. A refused send alone does not show it: the
// acknowledgements of segments still in flight free room, and on a busy
// machine the kernel may handle them only after the refusal. Nothing can
// move once the other side's window is closed and nothing is in flight.
size_t FillUntilTheWindowCloses(int sock) {
  const std::string fill(4096, 'x');
  size_t filled = 0;
  for (;;) {
    const ssize_t n = send(sock, fill.data(), fill.size(), MSG_DONTWAIT);
    if (n > 0) {
      filled += static_cast<size_t>(n);
      continue;
    }
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) {
      ADD_FAILURE() << "TCP_INFO: " << errno;
      return filled;
    }
    if (ti.tcpi_unacked == 0 && ti.tcpi_snd_wnd == 0) return filled;
    // Until room comes back, or the next acknowledgement is handled.
    pollfd room{sock, POLLOUT, 0};
    poll(&room, 1, 10);
  }
}

// A check whose write times out is finished by the next send before the
// request's bytes, against the fake gateway: the gateway stops reading
// until the client's socket is full.
TEST(KeepWire, ACheckCutByItsTimeOutIsFinishedByTheNextSend) {
  FreshCpicLayer();
  ASSERT_EQ(NiInit(), 0);
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  nitest::Peer gw({"serve", "4"}, nitest::PeerScript("fake_gateway.py"));
  const std::string port = gw.Value("PORT");
  gw.Send("accept");
  NI_HDL h = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), Widen(port).c_str(), 5000, &h), 0);
  ASSERT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
  CONV_PROTO *e = TakeConv(Id("KEEPWIRE"));
  ASSERT_NE(e, nullptr);
  e->read_hdl = e->write_hdl = h;
  e->gw_caps = GW_ACCEPT_NIPING;
  e->hdr_len = APPC_HDR_LEN;
  int sock = -1;
  ASSERT_EQ(NiHdlToSock(h, &sock), 0);
  const int small = 4096;
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // A closed window can open again without a read (the gateway's kernel
  // packs what it holds and answers the next probe with room): a check that
  // then went through whole is counted, and the socket filled once more.
  size_t filled = 0;
  unsigned through = 0;
  for (;;) {
    filled += FillUntilTheWindowCloses(sock);
    const int result = ZOR_CMKEEPALIVE(Id("KEEPWIRE").b, 0, &rc);
    if (result != CM_OK) {
      ASSERT_EQ(result, CM_ZOR_TIMEOUT_RETRY);
      break;
    }
    ASSERT_LT(++through, 4u) << "the socket never stayed full";
  }
  EXPECT_EQ(e->check_count, through);
  EXPECT_EQ(e->check_pending, 1);

  gw.Send("wait");  // the gateway reads again, until the client closes
  ASSERT_EQ(STISendToGw(F_DEALLOCATE, e), CM_OK) << Narrow(ZOR_CMPERR());
  EXPECT_EQ(e->check_pending, 0);
  EXPECT_EQ(e->check_count, through + 1);
  EXPECT_EQ(NiCloseHandle(h), 0);
  e->read_hdl = e->write_hdl = -1;
  const std::string eof = gw.Line();
  ASSERT_EQ(eof, "EOF " + std::to_string(filled + 12 * (through + 1) + 4 + APPC_HDR_LEN));
  gw.Send("record");
  const std::string record = gw.Line();
  const std::string hex = record.substr(record.rfind(' ') + 1);
  // The whole check (frame and "NI_PING"), then the request's frame.
  const std::string tail = hex.substr(hex.size() - 2 * (12 + 4 + APPC_HDR_LEN));
  EXPECT_EQ(tail.substr(0, 24), "00000008" + gwtest::Hex("NI_PING", 8));
  EXPECT_EQ(tail.substr(24, 8), "00000050");
  EXPECT_EQ(tail.substr(34, 2), gwtest::Hex("\x0b", 1));  // DEALLOCATE
  CpicProExit();
  NiExit();
}

// The receive and the send over real NI framing, the fake gateway at the
// other end: what NI makes of pings, a message cut by the time-out and a
// connection the gateway closed must agree with what the conversation
// layer expects of its read and write functions.
class GwWire : public ::testing::Test {
 protected:
  void SetUp() override {
    e = FreshLayerWithConv("12345678");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(NiInit(), 0);
    gw.Send("accept");
    ASSERT_EQ(NiHandle(cU("127.0.0.1"), Widen(gw.Value("PORT")).c_str(), 5000, &h), 0);
    ASSERT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
    e->read_hdl = e->write_hdl = h;
    e->gw_caps = GW_ACCEPT_NIPING;
    e->hdr_len = APPC_HDR_LEN;
    e->hdr_version = APPC_HDR_VERSION;
  }
  void TearDown() override {
    if (h != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(h), 0);
    }
    CpicProExit();
    NiExit();
  }
  void Gw(const std::string &command, const std::string &answer) {
    gw.Send(command);
    EXPECT_EQ(gw.Line().rfind(answer, 0), 0u) << command;
  }
  int Receive(int timeout) {
    return STIAsRcvFromGw(e, buf, data, sizeof data, &size, timeout, &pings, &appcRc);
  }

  nitest::Peer gw{{"serve", "4"}, nitest::PeerScript("fake_gateway.py")};
  NI_HDL h = NI_INVALID_HDL;
  CONV_PROTO *e = nullptr;
  ZOR_RAW buf[APPC_HDR_LEN] = {}, data[200] = {};
  int size = -1, pings = -1, appcRc = -1;
};

TEST_F(GwWire, PingsPartialMessagesVersionsAndCancel) {
  Gw("gwping", "SENT");
  Gw("niping", "SENT");
  Gw("send " + gwtest::Hex(Response(0, 0, 0, 40)), "SENT");
  ASSERT_EQ(Receive(5000), CPIC_RCV_OK);
  EXPECT_EQ(pings, 2);
  EXPECT_EQ(size, APPC_HDR_LEN + 40);
  EXPECT_EQ(data[39], 40);

  // 50 of 120 bytes arrive before the time-out; the rest completes the
  // message on the next call.
  const std::vector<unsigned char> whole = Response(0, 0, 0, 40);
  const std::string frame = "00000078" + gwtest::Hex(whole);
  Gw("raw " + frame.substr(0, 2 * (4 + 50)), "SENT");
  EXPECT_EQ(Receive(100), CPIC_RCV_TIMEOUT);
  Gw("raw " + frame.substr(2 * (4 + 50)), "SENT");
  ASSERT_EQ(Receive(5000), CPIC_RCV_OK);
  EXPECT_EQ(size, 120);
  EXPECT_EQ(0, memcmp(data, whole.data() + APPC_HDR_LEN, 40));

  std::vector<unsigned char> v5 = Response();
  v5[0] = 5;
  Gw("send " + gwtest::Hex(v5), "SENT");
  EXPECT_EQ(Receive(5000), CPIC_RCV_VERSION);
  EXPECT_EQ(LastZorRc(), WRONG_APPCHDR_VERSION);

  Gw("send " + gwtest::Hex(Response(CM_CANCEL_REQUEST, 0)), "SENT");
  ASSERT_EQ(Receive(5000), CPIC_RCV_OK);
  EXPECT_EQ(e->cancel_req, 1);
}

TEST_F(GwWire, OneFramePerSendAndABrokenConnectionStaysBroken) {
  ASSERT_EQ(STISendToGw(F_ZOR_ACCPTP, e), CM_OK);
  gw.Send("recv");
  const std::string msg = gw.Line();
  ASSERT_EQ(msg.rfind("MSG 80 ", 0), 0u) << msg;
  const unsigned char head[] = {APPC_HDR_VERSION, F_ZOR_ACCPTP};
  EXPECT_EQ(msg.substr(7, 4), gwtest::Hex(head, sizeof head));
  EXPECT_EQ(msg.substr(7 + 2 * 40, 16), gwtest::Hex("12345678", 8));

  Gw("close", "CLOSED");
  // The first write after the close may still be taken by the kernel;
  // within a few the broken connection shows, and then every send fails.
  int rc = CM_OK;
  for (int i = 0; i < 50 && rc == CM_OK; ++i) rc = STISendToGw(F_ZOR_ACCPTP, e);
  EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(e->write_hdl, -1);
  EXPECT_EQ(STISendToGw(F_ZOR_ACCPTP, e), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), GW_DISCONNECTED);
}

}  // namespace
