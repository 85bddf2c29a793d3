// ZOR_STINFO against the fake gateway (tests/peers/fake_gateway.py) on
// loopback: the two counts of its answer, a gateway that closes, refused
// arguments, and a route whose password never reaches the error text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicstate.h"
#include "tests/include/uctest.h"
#include "tests/krn/gw/gw_testutil.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

// The layer keeps its state in globals such as cpic_initialized, so each test starts from a fresh
// layer and shuts it down again.
class CpicInfo : public ::testing::Test {
 protected:
  void SetUp() override { FreshCpicLayer(); }
  void TearDown() override { CpicProExit(); }
};

TEST_F(CpicInfo, CountsOfTheGateway) {
  // The counts are unsigned 16-bit big-endian values at offsets 2 and 4 of the answer: 0005 and
  // 0002 give 5 and 2, ffff and 0100 give 65535 and 256. Swapped bytes or a signed read would show
  // in the second case.
  struct Case {
    std::string answer;
    int result;
    unsigned tcp, sna;
  } cases[] = {
      {"send 0000000500020000" + std::string(112, '0'), CM_OK, 5, 2},
      {"send 0000ffff01000000" + std::string(256, '0'), CM_OK, 65535, 256},
      {"close", CM_PRODUCT_SPECIFIC_ERROR, 9, 9},
  };
  for (const Case &c : cases) {
    nitest::Peer gw({"serve", "4"}, nitest::PeerScript("fake_gateway.py"));
    const UcString port = Widen(gw.Value("PORT"));
    // The commands are queued before the call because ZOR_STINFO blocks this thread until the
    // gateway has answered or closed.
    gw.Send("accept");
    gw.Send("recv");
    gw.Send(c.answer);
    // Preset to 9 so that the "close" case can show that a failed call leaves the caller's counts
    // untouched.
    unsigned counts[2] = {9, 9};
    int rc = -1;
    const gwtest::PatientConnect connect;
    EXPECT_EQ(ZOR_STINFO(cU("127.0.0.1"), port.c_str(), counts, &rc), c.result) << c.answer;
    EXPECT_EQ(connect.Asked(), 10);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(counts[0], c.tcp);
    EXPECT_EQ(counts[1], c.sna);
    if (c.result != CM_OK) EXPECT_EQ(LastZorRc(), GW_CONNECT_FAILED);
    // The set-up ran with the first call.
    EXPECT_TRUE(cpic_initialized);
  }
}

// Both refusals come before the set-up, hence cpic_initialized is still false at the end. The
// error text names the argument that was refused.
TEST_F(CpicInfo, Refusals) {
  unsigned counts[2];
  int rc = -1;
  EXPECT_EQ(ZOR_STINFO(nullptr, cU("3300"), counts, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);
  EXPECT_NE(Narrow(ZOR_CMPERR()).find("parameter=gwhost"), std::string::npos);
  EXPECT_EQ(ZOR_STINFO(cU("127.0.0.1"), cU("3300"), nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_NE(Narrow(ZOR_CMPERR()).find("parameter=gwinfo"), std::string::npos);
  EXPECT_FALSE(cpic_initialized);
}

// The connection through the route fails, which puts the route into the error text. The second
// search matters as much as the first: without it the test would also pass if the route were
// missing from the text altogether.
TEST_F(CpicInfo, RoutePasswordsAreMasked) {
  unsigned counts[2];
  int rc = -1;
  EXPECT_EQ(ZOR_STINFO(cU("/H/127.0.0.1/S/1/P/secret/H/gw"), cU("3300"), counts, &rc),
            CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), GW_CONNECT_FAILED);
  const std::string info = Narrow(ZOR_CMPERR());
  EXPECT_EQ(info.find("secret"), std::string::npos) << info;
  EXPECT_NE(info.find("/P/***"), std::string::npos) << info;
}

// The handle and socket of a conversation connected to the fake gateway;
// getpeername(2) on the socket names the gateway's port.
TEST_F(CpicInfo, HandleAndSocketOfAConversation) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  nitest::Peer gw({"serve", "4"}, nitest::PeerScript("fake_gateway.py"));
  const std::string port = gw.Value("PORT");
  gw.Send("accept");
  NI_HDL hdl = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), Widen(port).c_str(), 5000, &hdl), 0);
  CONV_PROTO *entry = TakeConv(Id("CONNECTD"));
  ASSERT_NE(entry, nullptr);
  // One NI handle serves both directions, as the entry is filled by hand here instead of by an
  // initialisation call.
  entry->write_hdl = hdl;
  entry->read_hdl = hdl;
  NI_HDL got = NI_INVALID_HDL;
  EXPECT_EQ(ZOR_CMNIHANDLE(Id("CONNECTD").b, &got, &rc), CM_OK);
  EXPECT_EQ(got, hdl);
  int sock = -1;
  ASSERT_EQ(ZOR_CMHANDLE(Id("CONNECTD").b, &sock, &rc), CM_OK);
  sockaddr_storage peer{};
  // getpeername reads len as the room available and overwrites it with the address size, so it
  // must be set beforehand.
  socklen_t len = sizeof peer;
  ASSERT_EQ(getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &len), 0);
  EXPECT_EQ(std::to_string(ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port)), port);
  // The deletion closes the conversation's handle.
  EXPECT_EQ(ZOR_CMDELETE(Id("CONNECTD").b, &rc), CM_OK);
  // NIEINVAL shows that the handle is gone, which is why the test does not close it itself.
  EXPECT_EQ(NiHdlToSock(hdl, &sock), NIEINVAL);
}

}  // namespace
