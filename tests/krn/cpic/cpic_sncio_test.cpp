// The SNC handshake of conversations over a real NI connection to the fake
// gateway, whose SNC partner mode is python3-gssapi against the throw-away
// Kerberos realm: a client entry against a Python acceptor, a server entry
// against a Python initiator, and the cases where nothing may leave in the
// clear (the gateway records every byte it receives); and two of our own
// entries over the scripted test-double adapter, the gateway relaying.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../snc/snc_testutil.h"
#include "tests/krn/snc/snc_scripted_gss.h"
#include "cpic_gwio_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/ni/ni.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

constexpr const char *kService = "p:zorsrv/host1@ZOR.TEST";
// Stands for user data in the failure tests, which look for its hex form in the gateway's record.
// One call passes its length as the literal 21, so a change of this text has to change that number
// too.
constexpr const char *kMarker = "PLAINTEXT-MARKER-4711";

// Two lower-case digits per byte, so 0x4A becomes "4a". The result is compared as text with what
// the gateway prints, so the digit case has to agree on both sides, or the search for the marker
// would miss it.
std::string Hex(const void *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<const unsigned char *>(p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Reads digit pairs, and an odd last digit is dropped: "0a1" gives the one byte 0x0a. A pair that
// does not start with a hex digit makes std::stoi throw.
std::vector<unsigned char> Unhex(const std::string &h) {
  std::vector<unsigned char> b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Splits at each single blank: "a  b" gives "a", "" and "b", while one blank at the end adds no
// word. An empty line gives an empty vector, which is why tests check the count before they index.
std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> w;
  size_t at = 0;
  while (at < line.size()) {
    const size_t sp = line.find(' ', at);
    w.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  return w;
}

// The messages of a RECORD line: NI frames split at their lengths.
std::vector<std::vector<unsigned char>> Messages(const std::string &recordLine) {
  const std::vector<std::string> w = Words(recordLine);
  std::vector<std::vector<unsigned char>> out;
  // The bytes are the third word; a line without it gives an empty list, which the callers' size
  // checks then report.
  if (w.size() < 3) return out;
  const std::vector<unsigned char> all = Unhex(w[2]);
  // Each frame is a 4-byte length, which does not count itself, and then that many bytes. 00000002
  // 4142 00000001 43 gives the messages 4142 and 43. A frame that claims more bytes than are left
  // ends the split and is not returned.
  for (size_t at = 0; at + 4 <= all.size();) {
    const size_t n = GwGet32(all.data() + at);
    if (at + 4 + n > all.size()) break;
    out.emplace_back(all.begin() + static_cast<long>(at) + 4,
                     all.begin() + static_cast<long>(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

// One conversation entry on an NI connection to its own fake gateway.
struct GwConv {
  // Declared first and so destroyed last: the gateway process is still there while the
  // destructor's body ends the session and closes the connection.
  nitest::Peer gw{{"serve", "4"}, nitest::PeerScript("fake_gateway.py")};
  NI_HDL h = NI_INVALID_HDL;
  CONV_PROTO *e = nullptr;
  std::vector<ZOR_RAW> buf = std::vector<ZOR_RAW>(CPIC_SEND_BUF_SIZE, 0);
  // The request header starts one header length into the buffer, and the body follows at header()
  // + APPC_HDR_LEN. Handshake, SendData and Receive all share this area, so a block that must
  // outlive the next call has to be copied out first.
  ZOR_RAW *header() { return buf.data() + APPC_HDR_LEN; }

  // The connection is opened before the gateway is told to accept it, and the ACCEPTED line shows
  // that it took it. The entry is taken first, so the destructor gives it back even when a later
  // step fails.
  bool Connect(const char *id) {
    e = TakeConv(Id(id));
    const std::string port = gw.Value("PORT");
    if (e == nullptr || port.empty()) return false;
    if (NiHandle(cU("127.0.0.1"), Widen(port).c_str(), 5000, &h) != 0) return false;
    gw.Send("accept");
    if (gw.Line().rfind("ACCEPTED", 0) != 0) return false;
    // One NI handle serves both directions. The struct keeps it in h as well, because the
    // destructor closes the connection through h and not through the entry.
    e->read_hdl = e->write_hdl = h;
    e->hdr_len = APPC_HDR_LEN;
    return true;
  }
  std::string Cmd(const std::string &c) {
    gw.Send(c);
    return gw.Line();
  }
  // Protected data out as a data request.
  int SendData(const ZOR_RAW *data, int len) {
    ZOR_RAW *hdr = header();
    char id[CPIC_CONV_ID_LEN];
    e->gw_conv_id.Load(id);
    // The header is written before the data are moved behind it, so data must not lie in the
    // header's own bytes. Overlap with the body area is allowed, hence memmove. The length handed
    // on counts header and data.
    STIBuildReqHdr(e, hdr, F_SEND_DATA, e->gw_protocol, id);
    memmove(hdr + APPC_HDR_LEN, data, static_cast<size_t>(len));
    return STIAsSendToGw(e, hdr, nullptr, e->hdr_version, e->hdr_len, APPC_HDR_LEN + len);
  }
  // One response; its data length, or -1.
  int Receive() {
    int size = 0, appcRc = -1;
    if (STIAsRcvFromGw(e, header(), nullptr, CPIC_SNC_RECEIVE_MAX, &size, 10000, nullptr,
                       &appcRc) != CPIC_RCV_OK)
      return -1;
    // The received size includes the header, so an answer of a header alone gives 0 and a failed
    // read gives -1. Tests that need data therefore ask for more than 0.
    return size - APPC_HDR_LEN;
  }
  ~GwConv() {
    // A conversation that ended during the test has already given its slot back and is left alone
    // here. Otherwise the session is ended first, through the handle in the entry, and then the
    // entry is reset.
    if (e != nullptr && e->in_use) {
      if (e->snc_hdl != nullptr) SncSessionDone(&e->snc_hdl);
      STIInitConvProto(e, 1);
    }
    // A test whose conversation closed the connection itself must set h to NI_INVALID_HDL, or this
    // would close the handle a second time.
    if (h != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(h), 0);
    }
  }
};

class CpicSncIo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { realm_ = new SncRealm(); }
  static void TearDownTestSuite() {
    // SNC is dropped while the realm it worked with still exists; the realm goes last.
    SncForget();
    delete realm_;
    realm_ = nullptr;
  }
  void SetUp() override {
    // A skip here leaves out the test body but not TearDown, which then runs without NI or the
    // layer having been started by this test.
    if (!realm_->skip.empty()) GTEST_SKIP() << realm_->skip;
    FreshCpicLayer();
    ASSERT_EQ(NiInit(), 0);
    int rc = 0;
    ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  }
  void TearDown() override {
    // Runs after the test's local GwConv objects are gone, so their sessions, entries and handles
    // are released while the layer and NI are still up.
    CpicProExit();
    NiExit();
  }
  static SncRealm *realm_;
};
SncRealm *CpicSncIo::realm_ = nullptr;

// The client's handshake with a Python acceptor, then data both ways at
// every QOP.
TEST_F(CpicSncIo, ClientHandshakeWithAPythonAcceptorThenDataAtEachQop) {
  for (int qop : {1, 2, 3}) {
    SCOPED_TRACE(qop);
    // A new gateway and entry per round. The destructor frees the slot at the end of the round, so
    // the same conversation id can be taken again.
    GwConv c;
    ASSERT_TRUE(c.Connect("SNCCLI01"));
    ASSERT_EQ(c.Cmd("snc accept " + std::to_string(qop)), "SNC");
    SetName(c.e->snc_data->partnername, kService);
    c.e->snc_data->qop = static_cast<unsigned char>(qop);
    ASSERT_EQ(STISncInit(c.e, 1), CM_OK);

    // The caller's set-up header and block; the gateway's id not known yet.
    std::vector<ZOR_RAW> params(CPIC_SNC_INIT_PARAMS, 0xAB);
    STIBuildReqHdr(c.e, c.header(), 0, c.e->gw_protocol, "        ");
    char convId[CPIC_CONV_ID_LEN] = {};
    const std::string text = "conversation data at qop " + std::to_string(qop);
    // The data lie where the handshake writes, as the verbs place them.
    memcpy(c.header() + APPC_HDR_LEN, text.data(), text.size());
    // The command is sent ahead because STISncOut blocks until the gateway has answered its token,
    // and this thread could not send it then. The gateway's report is read after the call returns.
    c.gw.Send("sncstep");
    const ZOR_RAW *out = nullptr;
    // The results start with values the call must not leave (-1, true), so the checks below show
    // that it wrote them.
    int outLen = 0, rc = -1;
    bool ended = true;
    ASSERT_EQ(STISncOut(convId, c.e, c.header(), c.header() + APPC_HDR_LEN,
                        static_cast<int>(text.size()), &out, &outLen, params.data(), &rc, &ended),
              CM_OK)
        << Narrow(ZOR_CMPERR());
    EXPECT_EQ(rc, CM_OK);
    EXPECT_FALSE(ended);
    EXPECT_EQ(std::string(convId, CPIC_CONV_ID_LEN), "GWCONV01");
    const std::vector<std::string> step = Words(c.gw.Line());
    // The words after STEP are the request type, the length of the parameter block, the token
    // length, the frame type of our token and that of the gateway's answer.
    ASSERT_EQ(step.size(), 6u);
    EXPECT_EQ(step[0], "STEP");
    EXPECT_EQ(step[1], "202");  // ZOR_INIT
    EXPECT_EQ(step[2], "340");
    EXPECT_EQ(step[4], "2");  // FR_INIT
    EXPECT_EQ(step[5], "4");  // FR_ACCEPT
    const int tokenLen = std::stoi(step[3]);

    // The data go out protected at the QOP and come back unchanged.
    c.gw.Send("sncecho");
    // Copied because out may point into the header buffer, where SendData builds its request.
    std::vector<ZOR_RAW> protectedData(out, out + outLen);
    ASSERT_EQ(c.SendData(protectedData.data(), outLen), CM_OK);
    const int got = c.Receive();
    ASSERT_GT(got, 0) << Narrow(ZOR_CMPERR());
    const std::vector<std::string> echo = Words(c.gw.Line());
    ASSERT_EQ(echo.size(), 4u);
    // The frame type follows the QOP: 1 gives 7, 2 gives 8 and 3 gives 9.
    EXPECT_EQ(echo[1], std::to_string(6 + qop));  // FR_DATA_OPEN, _MIC, _WRAP
    EXPECT_EQ(echo[3], Hex(text.data(), text.size()));
    ASSERT_EQ(STISncIn(convId, c.e, c.header(), c.header() + APPC_HDR_LEN, got, &out, &outLen, &rc),
              CM_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(outLen)), text);

    // The set-up frame byte for byte as the gateway received it.
    const auto msgs = Messages(c.Cmd("record"));
    ASSERT_GE(msgs.size(), 1u);
    const std::vector<unsigned char> &m = msgs[0];
    // 420 is the 80-byte header plus the 340-byte block, with the token between them: a token of
    // 50 bytes makes a message of 470 and puts the block at offset 130.
    ASSERT_EQ(m.size(), static_cast<size_t>(tokenLen + 420));
    EXPECT_EQ(m[1], 202);
    EXPECT_EQ(m[10], 0x28);
    EXPECT_EQ(GwGet16(m.data() + 26), 340u);
    EXPECT_EQ(m[30], 0x05);
    EXPECT_EQ(m[31], 12);
    EXPECT_EQ(GwGet32(m.data() + 48), 34048u);
    EXPECT_EQ(m[73], 1);
    const unsigned char *block = m.data() + 80 + tokenLen;
    // The caller's filler is still at the start of the block; the token length and the number
    // after it are written from offset 260 on.
    EXPECT_EQ(block[0], 0xAB);
    EXPECT_EQ(GwGet32(block + 260), static_cast<uint32_t>(tokenLen));
    EXPECT_EQ(GwGet32(block + 264), 34048u);
    EXPECT_EQ(Hex(m.data() + 80, 8), Hex("SNCFRAME", 8));
  }
}

// A server entry answers a Python initiator with ZOR_SEND frames and then
// reports its client.
TEST_F(CpicSncIo, ServerAnswersAPythonInitiatorAndReportsTheClient) {
  GwConv c;
  ASSERT_TRUE(c.Connect("SNCSRV01"));
  ASSERT_EQ(c.Cmd("snc initiate 3 zorsrv/host1@ZOR.TEST"), "SNC");
  SetName(c.e->snc_data->myname, kService);
  ASSERT_EQ(STISncInit(c.e, 2), CM_OK);
  // The gateway sends its first token as if it were received data. The server entry reads it with
  // a plain Receive and hands it to STISncIn, which answers it and waits for the next message.
  ASSERT_EQ(c.Cmd("sncinit").rfind("SENT", 0), 0u);
  const int got = c.Receive();
  ASSERT_GT(got, 0) << Narrow(ZOR_CMPERR());
  const std::string text = "the client's first data";
  c.gw.Send("sncstep data=" + Hex(text.data(), text.size()));
  const ZOR_RAW *out = nullptr;
  int outLen = 0, rc = -1;
  ASSERT_EQ(STISncIn(Id("SNCSRV01").b, c.e, c.header(), c.header() + APPC_HDR_LEN, got, &out,
                     &outLen, &rc),
            CM_OK)
      << Narrow(ZOR_CMPERR());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(outLen)), text);
  const std::vector<std::string> step = Words(c.gw.Line());
  ASSERT_EQ(step.size(), 6u);
  EXPECT_EQ(step[1], "203");  // ZOR_SEND
  EXPECT_EQ(step[2], "8");
  EXPECT_EQ(step[4], "4");  // FR_ACCEPT
  EXPECT_EQ(step[5], "9");  // the client's data, wrapped
  const int tokenLen = std::stoi(step[3]);
  const auto msgs = Messages(c.Cmd("record"));
  // Just one message: the server's single token completes this handshake, and the data that come
  // back need no further answer.
  ASSERT_EQ(msgs.size(), 1u);
  const std::vector<unsigned char> &m = msgs[0];
  // Without a set-up block the frame has 80 bytes of header, the token and 8 bytes: the token
  // length and the second number.
  ASSERT_EQ(m.size(), static_cast<size_t>(tokenLen + 88));
  EXPECT_EQ(m[1], 203);
  EXPECT_EQ(m[10], 0x28);
  EXPECT_EQ(GwGet16(m.data() + 26), 8u);
  EXPECT_EQ(m[30], 0x05);
  EXPECT_EQ(m[31], 12);
  EXPECT_EQ(GwGet32(m.data() + 48), 34048u);
  EXPECT_EQ(m[73], 0);
  EXPECT_EQ(Hex(m.data() + 40, 8), Hex("SNCSRV01", 8));
  EXPECT_EQ(GwGet32(m.data() + 80 + tokenLen), static_cast<uint32_t>(tokenLen));
  EXPECT_EQ(GwGet32(m.data() + 84 + tokenLen), 34048u);

  const std::string principal = "p:alice@ZOR.TEST";
  const int len = static_cast<int>(principal.size());
  ZOR_UC name[64];
  // The principal has 16 characters and needs a 17th place for the terminator, so an area of 16 is
  // refused and one of 17 is enough.
  EXPECT_EQ(ZOR_CMSNCNAME(Id("SNCSRV01").b, name, len, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_AREA_TOO_SMALL);
  ASSERT_EQ(ZOR_CMSNCNAME(Id("SNCSRV01").b, name, len + 1, &rc), CM_OK);
  EXPECT_EQ(Narrow(name), principal);
  unsigned char key[512];
  int keyLen = 0;
  ASSERT_EQ(ZOR_CMACLKEY(Id("SNCSRV01").b, key, sizeof key, &keyLen, &rc), CM_OK);
  EXPECT_EQ(SncHex(key, static_cast<size_t>(keyLen)),
            "0002" + SncPythonExportHex("alice@ZOR.TEST"));
}

// An answer of a header alone to a handshake token carries no SNC data.
TEST_F(CpicSncIo, AnswerWithoutDataToAServerToken) {
  GwConv c;
  ASSERT_TRUE(c.Connect("SNCSRV02"));
  ASSERT_EQ(c.Cmd("snc initiate 3 zorsrv/host1@ZOR.TEST"), "SNC");
  ASSERT_EQ(STISncInit(c.e, 2), CM_OK);
  ASSERT_EQ(c.Cmd("sncinit").rfind("SENT", 0), 0u);
  const int got = c.Receive();
  ASSERT_GT(got, 0);
  c.gw.Send("recv");
  c.gw.Send("send " + Hex(Response().data(), APPC_HDR_LEN));
  // Starts non-null, with a length of 5, so the checks show that the failed call clears both and
  // leaves the caller no stale data.
  const ZOR_RAW *out = c.header();
  int outLen = 5, rc = -1;
  EXPECT_EQ(STISncIn(Id("SNCSRV02").b, c.e, c.header(), c.header() + APPC_HDR_LEN, got, &out,
                     &outLen, &rc),
            CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outLen, 0);
  EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
}

// A gateway answer with a non-zero AppcRc or a broken connection during the
// handshake ends the conversation.
TEST_F(CpicSncIo, GatewayFailureDuringTheHandshakeEndsTheConversation) {
  struct Case {
    const char *what;
    std::vector<std::string> gateway;
    // A non-zero AppcRc comes back as the result itself, here 17; a lost connection has no such
    // code and gives CM_PRODUCT_SPECIFIC_ERROR.
    int result;
  } cases[] = {
      {"AppcRc 17", {"recv", "send " + Hex(Response(17).data(), APPC_HDR_LEN)}, 17},
      {"connection closed", {"recv", "close"}, CM_PRODUCT_SPECIFIC_ERROR},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    GwConv c;
    ASSERT_TRUE(c.Connect("SNCEND01"));
    SetName(c.e->snc_data->partnername, kService);
    ASSERT_EQ(STISncInit(c.e, 1), CM_OK);
    for (const std::string &cmd : k.gateway) c.gw.Send(cmd);
    char convId[CPIC_CONV_ID_LEN];
    memcpy(convId, "SNCEND01", 8);
    const ZOR_RAW *out = nullptr;
    int outLen = 0, rc = -1;
    bool ended = false;
    EXPECT_EQ(STISncOut(convId, c.e, c.header(), reinterpret_cast<const ZOR_RAW *>(kMarker), 21,
                        &out, &outLen, nullptr, &rc, &ended),
              k.result);
    EXPECT_EQ(rc, k.result);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(c.e->in_use);
    // The slot is free again, so a search for the id finds nothing.
    EXPECT_EQ(STISearchConv(Id("SNCEND01").b, 0, 0), nullptr);
    c.h = NI_INVALID_HDL;  // closed with the conversation
  }
}

// Nothing leaves in the clear: whatever fails, the marker never reaches the
// gateway, and every failure gives 20.
TEST_F(CpicSncIo, NoPlaintextReachesTheGatewayWhenSncFails) {
  struct Case {
    const char *what;
    const char *lib;
    const char *partner;
    const char *forge;  // the gateway's answer to the first request
    // A positive value must be the recorded code exactly; -1 means that STISncInit must fail with
    // a code left open. With 0 the failure comes later, from the gateway's forged answer.
    int zorRc;          // recorded by STISncInit, 0: it succeeds
  } cases[] = {
      {"library cannot load", "/nonexistent/libgss.so", kService, nullptr, -1},
      {"library declines", SNC_DECLINE_LIB, kService, nullptr, C_SNC_NOT_AVAILABLE},
      {"invalid partner name", "", "q:nobody", nullptr, -1},
      {"forged WRONG_TARGET", "", kService, "wrongtarget", 0},
      {"garbage token", "", kService, "garbage", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Each round starts SNC anew. If SNC were still up from the round before, the library named by
    // this row would not be tried.
    SncForget();
    STISncReset();
    GwConv c;
    ASSERT_TRUE(c.Connect("SNCBAD01"));
    SetName(c.e->snc_data->lib, k.lib);
    SetName(c.e->snc_data->partnername, k.partner);
    c.e->snc_data->qop = 3;
    const int init = STISncInit(c.e, 1);
    if (k.zorRc != 0) {
      EXPECT_EQ(init, CM_PRODUCT_SPECIFIC_ERROR);
      if (k.zorRc > 0) EXPECT_EQ(LastZorRc(), k.zorRc);
      EXPECT_EQ(c.e->snc_state, CPIC_SNC_OFF);
    } else {
      ASSERT_EQ(init, CM_OK);
      c.gw.Send("recv");
      c.gw.Send(std::string("sncforge ") + k.forge);
    }
    char convId[CPIC_CONV_ID_LEN];
    memcpy(convId, "SNCBAD01", 8);
    std::vector<ZOR_RAW> data(kMarker, kMarker + strlen(kMarker));
    const ZOR_RAW *out = nullptr;
    int outLen = 0, rc = -1;
    // Called even when STISncInit has failed: an entry that is off and has no session must refuse
    // the data here instead of passing them through.
    EXPECT_EQ(STISncOut(convId, c.e, c.header(), data.data(), static_cast<int>(data.size()), &out,
                        &outLen, nullptr, &rc),
              CM_PRODUCT_SPECIFIC_ERROR);
    EXPECT_EQ(out, nullptr);
    if (k.forge != nullptr) {
      // Both replies, to recv and to sncforge, are read before the record is asked for; otherwise
      // Cmd would take one of them for the record.
      EXPECT_EQ(c.gw.Line().rfind("MSG", 0), 0u);
      EXPECT_EQ(c.gw.Line().rfind("SENT", 0), 0u);
    }
    const std::string record = c.Cmd("record");
    // Makes sure a record really came back, since the marker would also be absent from an empty
    // line.
    ASSERT_EQ(record.rfind("RECORD", 0), 0u);
    EXPECT_EQ(record.find(Hex(kMarker, strlen(kMarker))), std::string::npos);
  }
  SncForget();
  STISncReset();
}

// A partner whose answer is weaker than our minimum of 3 has its data
// refused, while ours still travel wrapped.
TEST_F(CpicSncIo, WeakerAnswerThanTheMinimumIsRefused) {
  GwConv c;
  ASSERT_TRUE(c.Connect("SNCQOP01"));
  ASSERT_EQ(c.Cmd("snc accept 3"), "SNC");
  SetName(c.e->snc_data->partnername, kService);
  c.e->snc_data->qop = 3;
  ASSERT_EQ(STISncInit(c.e, 1), CM_OK);
  char convId[CPIC_CONV_ID_LEN];
  memcpy(convId, "SNCQOP01", 8);
  c.gw.Send("sncstep");
  const std::string text = "ours at three";
  const ZOR_RAW *out = nullptr;
  int outLen = 0, rc = -1;
  ASSERT_EQ(STISncOut(convId, c.e, c.header(), reinterpret_cast<const ZOR_RAW *>(text.data()),
                      static_cast<int>(text.size()), &out, &outLen, nullptr, &rc),
            CM_OK);
  ASSERT_EQ(c.gw.Line().rfind("STEP 203", 0), 0u);  // no set-up block: ZOR_SEND
  // Makes the gateway answer with frame type 8, which belongs to QOP 2 and so lies below the 3 set
  // for this entry.
  c.gw.Send("sncecho type=8");
  std::vector<ZOR_RAW> protectedData(out, out + outLen);
  ASSERT_EQ(c.SendData(protectedData.data(), outLen), CM_OK);
  const int got = c.Receive();
  ASSERT_GT(got, 0);
  EXPECT_EQ(Words(c.gw.Line())[1], "9");  // ours wrapped
  out = c.header();
  EXPECT_EQ(STISncIn(convId, c.e, c.header(), c.header() + APPC_HDR_LEN, got, &out, &outLen, &rc),
            CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outLen, 0);
}

// ------------------------------------------- two entries, tokens relayed

// Three initiator tokens, each answered but the last: I1 -> A1, I2 -> A2,
// I3 -> (the acceptor is done, FR_ACCEPT_ACK).
std::string Tok(const gss_buffer_t b) {
  // A missing or empty buffer gives "", which is how ThreeInit recognises the first call, made
  // before the partner has answered.
  return b == nullptr || b->length == 0
             ? std::string()
             : std::string(static_cast<const char *>(b->value), b->length);
}
// Returns 0 so that a caller can fill flags and lifetime and clear its minor status in one
// statement. Either pointer may be null.
OM_uint32 Flags(OM_uint32 *flags, OM_uint32 *life) {
  if (flags != nullptr)
    *flags = GSS_C_INTEG_FLAG | GSS_C_CONF_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_MUTUAL_FLAG;
  if (life != nullptr) *life = 3600;
  return 0;
}
OM_uint32 ThreeInit(OM_uint32 *minor, gss_cred_id_t, gss_ctx_id_t *ctx, gss_name_t, gss_OID,
                    OM_uint32, OM_uint32, gss_channel_bindings_t, gss_buffer_t in, gss_OID *,
                    gss_buffer_t out, OM_uint32 *flags, OM_uint32 *life) {
  *minor = Flags(flags, life);
  if (*ctx == nullptr) *ctx = reinterpret_cast<gss_ctx_id_t>(new int(2));
  const std::string t = Tok(in);
  // The step follows from the token received and not from the context: nothing gives I1, A1 gives
  // I2, A2 gives I3, and anything else is a defective token.
  const char *next = t.empty() ? "I1" : t == "A1" ? "I2" : t == "A2" ? "I3" : nullptr;
  if (next == nullptr) return GSS_S_DEFECTIVE_TOKEN;
  Give(out, next, 2);
  // I3 is handed out together with GSS_S_COMPLETE: the initiator is finished, but this last token
  // must still reach the acceptor.
  return next[1] == '3' ? GSS_S_COMPLETE : GSS_S_CONTINUE_NEEDED;
}
OM_uint32 ThreeAccept(OM_uint32 *minor, gss_ctx_id_t *ctx, gss_cred_id_t, gss_buffer_t in,
                      gss_channel_bindings_t, gss_name_t *source, gss_OID *, gss_buffer_t out,
                      OM_uint32 *flags, OM_uint32 *life, gss_cred_id_t *) {
  *minor = Flags(flags, life);
  if (*ctx == nullptr) *ctx = reinterpret_cast<gss_ctx_id_t>(new int(2));
  const std::string t = Tok(in);
  if (t == "I1" || t == "I2") {
    Give(out, t == "I1" ? "A1" : "A2", 2);
    return GSS_S_CONTINUE_NEEDED;
  }
  if (t != "I3") return GSS_S_DEFECTIVE_TOKEN;
  // The client's name is given out with the last token, and just when the caller asks for it and
  // holds none yet. No output token goes with it.
  if (source != nullptr && *source == nullptr) *source = NewName("alice");
  return GSS_S_COMPLETE;
}

// Sets up by hand the state of a started SNC: adapter table, QOP limits, global mutex and the two
// flags. TearDown has to take the same pieces back, or a later test in this process would find the
// scripted adapter in place of a real library.
class CpicSncRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    SncForget();
    STISncReset();
    ASSERT_EQ(NiInit(), 0);
    int rc = 0;
    ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
    SncScriptedSetup();
    // These two replace entries of the table that SncScriptedSetup prepared, so they come after
    // it.
    g_ad.fn[SNC_FN_INIT_SEC_CONTEXT] = Fn(&ThreeInit);
    g_ad.fn[SNC_FN_ACCEPT_SEC_CONTEXT] = Fn(&ThreeAccept);
    g_ctx_marker = 3600;
    sncqop_min = 2;
    sncqop_max = sncqop_use = sncqop_maxavail = 3;
    ASSERT_EQ(ThrMtxInit(&snc_global_mtx, "SNC_GLOBAL_MTX"), THR_ERR_OK);
    snc_global_mtx_addr = &snc_global_mtx;
    snc_sec_avail = 1;
    snc_initialized = 1;
  }
  void TearDown() override {
    CpicProExit();
    NiExit();
    snc_initialized = 0;
    snc_sec_avail = 0;
    snc_ads[0] = nullptr;
    snc_ads_count = 0;
    // The address is taken out before the mutex is deleted, so it is deleted once, and not at all
    // when no address was set.
    if (snc_global_mtx_addr.exchange(nullptr) != nullptr) ThrMtxDelete(&snc_global_mtx);
    STISncReset();
  }
};

TEST_F(CpicSncRelay, ThreeTokensGiveOneInitAndTwoSendFramesThenTheData) {
  // Both connections must end at one gateway for it to relay between them, so Connect, which uses
  // each GwConv's own peer, is not called here. Declared before client and server, this peer also
  // outlives their connections.
  nitest::Peer gw({"serve", "4"}, nitest::PeerScript("fake_gateway.py"));
  GwConv client, server;
  const std::string port = gw.Value("PORT");
  ASSERT_FALSE(port.empty());
  for (GwConv *c : {&client, &server}) {
    c->e = TakeConv(Id(c == &client ? "RELAYCLI" : "RELAYSRV"));
    ASSERT_NE(c->e, nullptr);
    ASSERT_EQ(NiHandle(cU("127.0.0.1"), Widen(port).c_str(), 5000, &c->h), 0);
    // The gateway keeps the two connections apart: the client's becomes side A of its report and
    // the server's side B.
    gw.Send(c == &client ? "accept" : "accept2");
    ASSERT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
    c->e->read_hdl = c->e->write_hdl = c->h;
    c->e->hdr_len = APPC_HDR_LEN;
  }
  SetName(client.e->snc_data->partnername, "p:srv");
  client.e->snc_data->qop = 3;
  ASSERT_EQ(STISncInit(client.e, 1), CM_OK) << Narrow(ZOR_CMPERR());
  ASSERT_EQ(STISncInit(server.e, 2), CM_OK) << Narrow(ZOR_CMPERR());
  // Seven messages: three from the client and three from the server for the handshake, then one
  // with the client's data. Sent before the threads start, because both sides wait for relayed
  // messages.
  gw.Send("relay 7");

  const std::string text = "protected data";
  int clientRc = -1, sent = -1, serverRc = -1;
  std::string got;
  // Each side blocks until the other's token arrives, so they need a thread each. The threads
  // write separate variables, which are checked after both joins.
  std::thread cli([&] {
    char convId[CPIC_CONV_ID_LEN];
    memcpy(convId, "RELAYCLI", 8);
    const ZOR_RAW *out = nullptr;
    int outLen = 0, rc = 0;
    const std::vector<ZOR_RAW> params(CPIC_SNC_INIT_PARAMS, 0);
    STIBuildReqHdr(client.e, client.header(), 0, client.e->gw_protocol, convId);
    clientRc =
        STISncOut(convId, client.e, client.header(), reinterpret_cast<const ZOR_RAW *>(text.data()),
                  static_cast<int>(text.size()), &out, &outLen, params.data(), &rc);
    if (clientRc == CM_OK) {
      const std::vector<ZOR_RAW> block(out, out + outLen);
      sent = client.SendData(block.data(), outLen);
    }
  });
  std::thread srv([&] {
    const int len = server.Receive();
    const ZOR_RAW *out = nullptr;
    int outLen = 0, rc = 0;
    // When nothing was received, serverRc keeps its -1 and the check after the join fails.
    // Otherwise STISncIn answers all three client tokens and returns with the data that follow
    // them.
    if (len > 0)
      serverRc = STISncIn(Id("RELAYSRV").b, server.e, server.header(),
                          server.header() + APPC_HDR_LEN, len, &out, &outLen, &rc);
    if (serverRc == CM_OK)
      got.assign(reinterpret_cast<const char *>(out), static_cast<size_t>(outLen));
  });
  cli.join();
  srv.join();
  EXPECT_EQ(clientRc, CM_OK);
  EXPECT_EQ(sent, CM_OK);
  EXPECT_EQ(serverRc, CM_OK);
  EXPECT_EQ(got, text);
  // The client's side: ZOR_INIT, ZOR_SEND, ZOR_SEND, then its data; the
  // server answers each of the first two and acknowledges the third.
  const std::vector<std::string> w = Words(gw.Line());
  ASSERT_EQ(w.size(), 8u);
  std::string requests;
  // Cuts the last field of each word, which the test does not fix: A:202:x becomes A:202. The
  // first word is the reply's name and is skipped.
  for (size_t i = 1; i < w.size(); ++i) requests += w[i].substr(0, w[i].rfind(':')) + " ";
  EXPECT_EQ(requests, "A:202 B:203 A:203 B:203 A:203 B:203 A:7 ");
}

}  // namespace
