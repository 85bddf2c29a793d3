// Registered server programs against the fake gateway on loopback
// (tests/peers/fake_gateway.py): registering, the server loop over the
// select set, accepting with its start data, cancelled registrations, and
// the count and cancel queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cpic_gwio_testutil.h"
#include "cpic_gwpeer_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "cpic_trc_testutil.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicreg.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicstate.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwname.h"
#include "krn/ni/niint.h"
#include "tests/include/uctest.h"
#include "tests/krn/gw/gw_testutil.h"

namespace {

using gwtest::Bytes;
using gwtest::Hex;
using gwtest::Unhex;

// The gateway's ZOR_REGTP for conversation id with Info2/Info3 and data.
Bytes Announce(const char *id, unsigned char info2 = 0, unsigned char info3 = 0, int data = 0) {
  Bytes m = Response(0, 0, 0, data, F_ZOR_REGTP);
  std::memcpy(m.data() + 40, id, 8);
  m[10] = info2;
  m[16] = info3;
  GwPut16(m.data() + 78, 7);
  return m;
}

std::string Err() { return Narrow(UcString(ZOR_CMPERR())); }

std::string HexText(const std::string &text) { return Hex(Bytes(text.begin(), text.end())); }

// The first step of a conversation this side accepted under SNC, against
// the gateway's python3-gssapi initiator in the throw-away realm: the
// receive's request goes out, the partner's first token comes in, this
// side's answer token goes out and the partner's first data come back
// protected; this side's reply travels protected with its next receive and
// comes back as the partner's echo. The peer is known by its name.
void TalkAsAcceptor(nitest::Peer &gw, const char *id) {
  gw.Send("snc initiate 3 zorsrv/host1@ZOR.TEST");
  ASSERT_EQ(gw.Line(), "SNC");
  const std::string first = "the partner's first data";
  gw.Send("recv");
  gw.Send("sncinit");
  gw.Send("sncstep dr=2 data=" + HexText(first));
  std::vector<ZOR_RAW> buf(100);
  int requested = 100, dr = -1, rl = -1, sr = -1, rts = -1;
  ASSERT_EQ(STRCV(id, buf.data(), &requested, &dr, &rl, &sr, &rts, nullptr), CM_OK) << Err();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + std::max(rl, 0)), first);
  EXPECT_EQ(dr, 2);
  const std::string request = gw.Line();
  EXPECT_EQ(request.rfind("MSG 80 ", 0), 0u);
  if (request.size() > 11) EXPECT_EQ(Unhex(request.substr(7))[1], F_RECEIVE);
  EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
  // The answer token as a ZOR_SEND; the data wrapped at QOP 3.
  const std::string step = gw.Line();
  EXPECT_EQ(step.rfind("STEP 203 8 ", 0), 0u) << step;
  EXPECT_EQ(step.substr(step.size() - 4), " 4 9") << step;

  const std::string reply = "the server's reply";
  int length = static_cast<int>(reply.size());
  ASSERT_EQ(STSEND(id, reinterpret_cast<const ZOR_RAW *>(reply.data()), &length, &rts, nullptr),
            CM_OK);
  gw.Send("sncecho dr=2");
  requested = 100;
  ASSERT_EQ(STRCV(id, buf.data(), &requested, &dr, &rl, &sr, &rts, nullptr), CM_OK) << Err();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + std::max(rl, 0)), reply);
  EXPECT_EQ(gw.Line(), "ECHO 9 " + std::to_string(reply.size()) + " " + HexText(reply));

  ZOR_UC name[64];
  int rc = -1;
  ASSERT_EQ(ZOR_CMSNCNAME(id, name, 64, &rc), CM_OK) << Err();
  EXPECT_EQ(Narrow(name), "p:alice@ZOR.TEST");
}

// What the caller's socket-wait hook was told: socket, time-out, mode.
std::vector<std::vector<int>> waits;
void RecordWait(int socket, int timeout, int mode) { waits.push_back({socket, timeout, mode}); }

class Reg : public FakeGatewaySuite {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    ASSERT_EQ(NiInit(), 0);
    ASSERT_FALSE(port.empty());
  }
  void TearDown() override {
    STIExitSelSet();
    CpicProExit();
    NiExit();
  }
  // The gateway side of a handshake of connType: connect buffer, answer,
  // registration block. The block's program id.
  std::string Handshake(int connType) {
    EXPECT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
    const Bytes conn = Received();
    EXPECT_EQ(conn.size(), 64u);
    if (conn.size() > 1) EXPECT_EQ(conn[1], connType);
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    const Bytes block = Received();
    EXPECT_EQ(block.size(), static_cast<size_t>(GW_REG_BLOCK_LEN));
    return block.size() == GW_REG_BLOCK_LEN ? std::string(block.begin() + 128, block.begin() + 192)
                                            : "";
  }
  void QueueHandshake() {
    gw.Send("accept");
    gw.Send("recv");
    gw.Send("answer");
    gw.Send("recv");
  }
  // Registers tp in the select-set form (or by socket).
  int Register(bool selectSet, const char *tp = "SERVER1") {
    QueueHandshake();
    int h = -1, rc = -1;
    const std::string p = port;
    const int result =
        selectSet
            ? ZOR_CMREGTP3(Widen(tp).c_str(), cU("127.0.0.1"), Widen(p).c_str(), &h, nullptr, &rc)
            : ZOR_CMREGTP(Widen(tp).c_str(), cU("127.0.0.1"), Widen(p).c_str(), &h, &rc);
    EXPECT_EQ(result, CM_OK) << Err();
    EXPECT_EQ(rc, result);
    // The block holds the id terminated in its 64 bytes.
    const std::string want(tp, std::min<size_t>(strlen(tp), 63));
    EXPECT_EQ(Handshake(GW_REGISTER_TP).substr(0, want.size()), want);
    return h;
  }
  Bytes Received() {
    const std::string msg = gw.Line();
    const size_t sp = msg.find(' ', 4);
    return msg.rfind("MSG ", 0) == 0 && sp != std::string::npos ? Unhex(msg.substr(sp + 1))
                                                                : Bytes{};
  }
  // The request code of the next header-only request the gateway gets.
  int Request() {
    gw.Send("recv");
    const Bytes m = Received();
    return m.size() == APPC_HDR_LEN ? m[1] : -1;
  }
  void GatewaySends(const Bytes &m) {
    gw.Send("send " + Hex(m));
    EXPECT_EQ(gw.Line(), "SENT " + std::to_string(m.size()));
  }
  CONV_PROTO *Registration(NI_HDL ni, bool selectSet) {
    char id[CPIC_CONV_ID_LEN];
    if (!STIPseudoConvId(ni, selectSet, id)) return nullptr;
    return STISearchConv(id, 0, 0);
  }
  // A registration waiting after an accept with timeout -2.
  int Waiting(void *value = nullptr) {
    const int h = Register(true);
    char id[CPIC_CONV_ID_LEN];
    EXPECT_EQ(ZOR_CMACCPTP3(h, CPIC_ACCEPT_IMMEDIATE, id, value, nullptr), CM_OK) << Err();
    EXPECT_EQ(std::string(id, 8), "        ");
    EXPECT_EQ(Request(), F_ZOR_ACCPTP);
    return h;
  }

  // The gateway announces m to the waiting registration h, which accepts
  // it (select-set form): the accepted conversation's entry, its id in id.
  CONV_PROTO *Accept(int h, const Bytes &m, char *id) {
    gw.Send("recv");
    gw.Send("send " + Hex(m));
    EXPECT_EQ(ZOR_CMACCPTP3(h, 5, id, nullptr, nullptr), CM_OK) << Err();
    EXPECT_EQ(Received()[1], F_ZOR_ACCPTP);
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    return STISearchConv(id, 0, 0);
  }
  // The accepted conversation ends: DEALLOCATE, then the registration
  // tells the gateway it no longer waits.
  void EndAccepted(const char *id) {
    gw.Send("recv");
    gw.Send("recv");
    EXPECT_EQ(STDEAL(id, nullptr), CM_OK);
    EXPECT_EQ(Received()[1], F_DEALLOCATE);
    EXPECT_EQ(Received()[1], F_ZOR_UNACCPTP);
    EXPECT_EQ(STISearchConv(id, 0, 0), nullptr);
  }
};

TEST_F(Reg, TheServerLoopOverTheSelectSet) {
  int value = 42;
  const int h = Waiting(&value);
  CONV_PROTO *r = Registration(h, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reg_state, REG_WAITING);
  EXPECT_EQ(r->gw_protocol, GW_PROTO_REG);
  EXPECT_EQ(r->accept_state, CPIC_ACCEPT_NOT_ACCEPTED);

  GatewaySends(Announce("CONV0001"));
  // The first wake-up may be the request that adds the handle.
  NI_HDL ready = -1;
  void *got = nullptr;
  for (int round = 0; round < 3 && ready == -1; ++round) {
    EXPECT_EQ(ZOR_CMLISTEN(5000, nullptr), CM_OK);
    EXPECT_EQ(ZOR_CMGETNEXTHDL(&ready, &got, nullptr), CM_OK);
  }
  EXPECT_EQ(ready, h);
  EXPECT_EQ(got, &value);
  char id[CPIC_CONV_ID_LEN];
  int rc = -1;
  ASSERT_EQ(ZOR_CMACCPTP3(h, 5, id, &value, &rc), CM_OK) << Err();
  EXPECT_EQ(std::string(id, 8), "CONV0001");
  EXPECT_EQ(r->reg_state, REG_RUNNING);
  CONV_PROTO *c = STISearchConv(id, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->read_hdl, h);
  EXPECT_EQ(c->conn_idx, 7);
  EXPECT_EQ(c->accept_state, CPIC_ACCEPT_NEW);

  // Only a receive may come first.
  int length = 1, rts = 0;
  const ZOR_RAW byte = 'x';
  EXPECT_EQ(STSEND(id, &byte, &length, &rts, nullptr), CM_PROGRAM_STATE_CHECK);
  EXPECT_NE(Err().find("RECEIVE"), std::string::npos);

  // The end of the conversation hands the connection back.
  EndAccepted(id);
  EXPECT_EQ(r->reg_state, REG_INIT);
  EXPECT_EQ(r->read_hdl, h);

  // Accepting again tells the gateway once more; a poll finds nothing.
  EXPECT_EQ(ZOR_CMACCPTP3(h, 0, id, &value, nullptr), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(Request(), F_ZOR_ACCPTP);
  EXPECT_EQ(r->call_interrupted, 1);
  // A second poll sends nothing: the next request seen is the deregistration.
  EXPECT_EQ(ZOR_CMACCPTP3(h, 0, id, &value, nullptr), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
}

TEST_F(Reg, StartDataLengthsAndSnc) {
  struct Case {
    const char *name;
    unsigned char info2, info3;
    int data;
    unsigned char localMode;
    int result;
    int error;
  } cases[] = {
      {"plain", 0, 0, 0, 0, CM_OK, 0},
      {"dt 124", 0, GW_DIST_TRACE, 44, 0, CM_DEALLOCATED_ABEND, 0},
      {"dt 125", 0, GW_DIST_TRACE, 45, 0, CM_OK, 0},
      {"snc+dt 900", SNC_INIT_PHASE, GW_DIST_TRACE, 820, 0, CM_DEALLOCATED_ABEND, 0},
      {"snc+dt 901, snc off here", SNC_INIT_PHASE, GW_DIST_TRACE, 821, 0, CM_DEALLOCATED_ABEND,
       C_SNC_DISABLED},
      {"no snc from the partner, on here", 0, 0, 0, 1, CM_DEALLOCATED_ABEND, C_SNC_MODE_ON},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const int h = Register(false);
    CONV_PROTO *r = Registration(
        [&] {
          NI_HDL ni = -1;
          NiSockToHdl(h, &ni);
          return ni;
        }(),
        false);
    ASSERT_NE(r, nullptr);
    r->snc_data->mode = k.localMode;
    Bytes m = Announce("CONV0002", k.info2, k.info3, k.data);
    const int dtAt = APPC_HDR_LEN + ((k.info2 & SNC_INIT_PHASE) ? CPIC_START_SNC_LEN : 0);
    if (k.info3 != 0 && static_cast<int>(m.size()) >= dtAt + CPIC_DT_SIZE)
      for (int i = 0; i < CPIC_DT_SIZE; ++i) m[dtAt + i] = static_cast<unsigned char>(0xA0 + i);
    gw.Send("recv");
    gw.Send("send " + Hex(m));
    if (k.error != 0) gw.Send("recv");
    char id[CPIC_CONV_ID_LEN];
    EXPECT_EQ(ZOR_CMACCPTP(h, 5, id, nullptr), k.result) << Err();
    EXPECT_EQ(Received()[1], F_ZOR_ACCPTP);
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    if (k.error != 0) {
      EXPECT_EQ(LastZorRc(), k.error) << Err();
      // The partner learns why: a deallocation with the error information.
      const Bytes d = Received();
      ASSERT_GE(d.size(), 80u);
      EXPECT_EQ(d[1], F_DEALLOCATE);
      EXPECT_EQ(GwGet32(d.data() + 36), static_cast<uint32_t>(C_SNC_ERROR));
    }
    CONV_PROTO *c = STISearchConv("CONV0002", 0, 0);
    if (k.result == CM_OK) {
      ASSERT_NE(c, nullptr);
      if (k.info3 != 0) EXPECT_EQ(c->dt[0], 0xA0);
      STIInitConvProto(c, 1);
    } else {
      EXPECT_EQ(c, nullptr);
    }
    // A too short start ends the registration; a refused SNC only the
    // conversation.
    const bool regLeft = Registration(r->write_hdl, false) == r && r->in_use.load();
    EXPECT_EQ(regLeft, k.result == CM_OK || k.error != 0);
    if (regLeft) {
      // Ending the refused conversation gave the connection back.
      if (k.error != 0) EXPECT_EQ(Request(), F_ZOR_UNACCPTP);
      EXPECT_EQ(r->reg_state, k.error != 0 ? REG_INIT : REG_RUNNING);
      r->reg_state = REG_INIT;
      ZOR_CMUNREGTP(h, nullptr);
      EXPECT_EQ(Request(), F_ZOR_UNREGTP);
    }
    gw.Send("close");
    EXPECT_EQ(gw.Line(), "CLOSED");
  }
}

// A partner's trace level is taken only when the process allows it, and the
// registration gives it up with the conversation.
TEST_F(Reg, APartnersTraceLevel) {
  // The trace a partner's level opened keeps that level for the process:
  // an earlier run of this test would hand it to the new registration.
  CpicTrcReset();
  TrcDir dir;
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  for (const int allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    ZOR_CMACCEPT_REMOTE_TRACE(allowed);
    const int h = Register(true);
    CONV_PROTO *r = Registration(h, true);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->trace_level, 0);
    Bytes m = Announce("CONVTRC1");
    m[11] = 3;
    char id[CPIC_CONV_ID_LEN];
    CONV_PROTO *c = Accept(h, m, id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->trace_level, allowed ? 3 : 0);
    EXPECT_EQ(r->trace_level, allowed ? 3 : 0);
    EXPECT_EQ(r->trace_inherited, allowed);
    EXPECT_EQ(r->trace_file != nullptr, allowed == 1);
    EndAccepted(id);
    EXPECT_EQ(r->trace_level, 0);
    EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
    EXPECT_EQ(Request(), F_ZOR_UNREGTP);
  }
  ZOR_CMACCEPT_REMOTE_TRACE(0);
  CpicProExit();
  std::system(("cat " + dir.path() + "/* > " + dir.File("all") + " 2>/dev/null").c_str());
  EXPECT_NE(ReadText(dir.File("all")).find("ZOR_CMACCPTP3: partner send trace level 3"),
            std::string::npos);
  unsetenv("CPIC_TRACE_DIR");
}

// A conversation announced with the partner's SNC block starts SNC as its
// acceptor and speaks protected. The block may name the partner, but never
// the library or this side's own name.
using RegSnc = WithSncRealm<Reg>;
TEST_F(RegSnc, AnAnnouncedConversationRunsSncAsAcceptor) {
  const int h = Register(true);
  CONV_PROTO *r = Registration(h, true);
  ASSERT_NE(r, nullptr);
  r->snc_data->mode = 1;
  SetName(r->snc_data->myname, "p:zorsrv/host1@ZOR.TEST");
  Bytes m = Announce("GWCONV01", SNC_INIT_PHASE, 0, CPIC_START_SNC_LEN);
  ZOR_RAW *block = m.data() + APPC_HDR_LEN;
  std::fill(block, block + CPIC_START_SNC_LEN, 0);
  const std::string partner = "p:alice@ZOR.TEST", mine = "p:mallory@ZOR.TEST",
                    lib = "/tmp/not-the-library.so";
  std::memcpy(block + 2, partner.data(), partner.size());
  std::memcpy(block + 259, mine.data(), mine.size());
  std::memcpy(block + 516, lib.data(), lib.size());
  block[773] = 1;
  block[774] = 3;
  block[775] = 2;
  char id[CPIC_CONV_ID_LEN];
  CONV_PROTO *c = Accept(h, m, id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->snc_state, CPIC_SNC_ON);
  EXPECT_EQ(Narrow(c->snc_data->partnername), partner);
  EXPECT_EQ(Narrow(c->snc_data->myname), "p:zorsrv/host1@ZOR.TEST");
  EXPECT_EQ(Narrow(c->snc_data->lib), "");
  EXPECT_EQ(c->snc_data->qop, 3);

  TalkAsAcceptor(gw, id);

  EndAccepted(id);
  EXPECT_EQ(r->reg_state, REG_INIT);
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
}

TEST_F(Reg, CancelledRegistrationsAndUnknownHandles) {
  for (const unsigned zor : {731u, 5u}) {
    SCOPED_TRACE(zor);
    const int h = Waiting();
    GatewaySends(Response(0, zor, 0, 0, F_ZOR_CANCTP));
    char id[CPIC_CONV_ID_LEN];
    EXPECT_EQ(ZOR_CMACCPTP3(h, 5, id, nullptr, nullptr), CM_DEALLOCATED_NORMAL);
    EXPECT_EQ(LastZorRc(), zor == 731u ? GW_SHUTDOWN : C_MANUAL_CANCELD);
    // The registration is gone: its handle finds nothing.
    EXPECT_EQ(ZOR_CMACCPTP3(h, 5, id, nullptr, nullptr), CM_PARAMETER_ERROR);
    EXPECT_EQ(LastZorRc(), C_NO_CONV);
    gw.Send("close");
    EXPECT_EQ(gw.Line(), "CLOSED");
  }
  // A socket number from the plain form names no select-set registration.
  const int s = Register(false);
  NI_HDL ni = -1;
  ASSERT_EQ(NiSockToHdl(s, &ni), 0);
  char id[CPIC_CONV_ID_LEN];
  EXPECT_EQ(ZOR_CMACCPTP3(ni, 5, id, nullptr, nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
  EXPECT_NE(Err().find("N" + std::to_string(ni)), std::string::npos) << Err();
  EXPECT_EQ(ZOR_CMUNREGTP(s, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
}

// While one thread's accept waits on a registration, the registration is
// that call's: a second accept would read its handle into the same send
// buffer (and end the registration when its read failed). It is refused
// with the state check and changes nothing: the waiting accept then takes
// the conversation the gateway announces.
TEST_F(Reg, AnAcceptWaitingOnARegistrationHoldsIt) {
  const int h = Waiting();
  CONV_PROTO *r = Registration(h, true);
  ASSERT_NE(r, nullptr);
  std::atomic<int> firstRc{-1};
  char id[CPIC_CONV_ID_LEN];
  std::thread first([&] { firstRc = ZOR_CMACCPTP3(h, 10, id, nullptr, nullptr); });
  // The accept clears the pending select request just before its read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
      if (r->sel_status == CPIC_SEL_NONE) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::yield();
  }
  char other[CPIC_CONV_ID_LEN];
  EXPECT_EQ(ZOR_CMACCPTP3(h, 0, other, nullptr, nullptr), CM_PROGRAM_STATE_CHECK);
  EXPECT_EQ(LastZorRc(), C_STATE_CHECK);
  EXPECT_TRUE(r->in_use.load() != 0 && r->is_registration != 0 && r->reg_state == REG_WAITING);
  GatewaySends(Announce("CONV0001"));
  first.join();
  ASSERT_EQ(firstRc, CM_OK) << Err();
  EXPECT_EQ(std::string(id, 8), "CONV0001");
  EndAccepted(id);
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
}

// The plain way to shut a server down: another thread unregisters (or
// takes back the accept) while the accept waits without limit. The accept
// ends as for a cancelled registration; the registration is then ended
// once, with its deregistration sent, and its handle finds nothing. A
// second accept meanwhile is still refused.
TEST_F(Reg, AnUnregisterEndsAnAcceptWaitingWithoutLimit) {
  const struct {
    const char *call;
    int (*end)(NI_HDL, int *);
    int result;
  } cases[] = {{"unregister", ZOR_CMUNREGTP3, CM_OK},
               {"unaccept", ZOR_CMUNACCPTP3, CM_PRODUCT_SPECIFIC_ERROR}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    const int h = Waiting();
    CONV_PROTO *r = Registration(h, true);
    ASSERT_NE(r, nullptr);
    std::atomic<int> acceptRc{-1}, acceptErr{-1};
    char id[CPIC_CONV_ID_LEN];
    std::thread server([&] {
      acceptRc = ZOR_CMACCPTP3(h, -1, id, nullptr, nullptr);
      acceptErr = LastZorRc();
    });
    // The accept marks its read under the table lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool reading = false; !reading && std::chrono::steady_clock::now() < deadline;) {
      {
        std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
        reading = r->accept_reading != 0;
      }
      if (!reading) std::this_thread::yield();
    }
    char other[CPIC_CONV_ID_LEN];
    EXPECT_EQ(ZOR_CMACCPTP3(h, 0, other, nullptr, nullptr), CM_PROGRAM_STATE_CHECK);
    const int ended = c.end(h, nullptr);
    EXPECT_EQ(ended, c.result) << Err();
    // Refused, the accept would wait on: the gateway's close ends it.
    if (ended == CM_PROGRAM_STATE_CHECK) {
      gw.Send("close");
      EXPECT_EQ(gw.Line(), "CLOSED");
      server.join();
      continue;
    }
    server.join();
    EXPECT_EQ(acceptRc, CM_DEALLOCATED_NORMAL);
    EXPECT_EQ(acceptErr, C_MANUAL_CANCELD);
    EXPECT_EQ(Request(), F_ZOR_UNREGTP);
    EXPECT_EQ(Registration(h, true), nullptr);
    EXPECT_EQ(ZOR_CMACCPTP3(h, 0, other, nullptr, nullptr), CM_PARAMETER_ERROR);
    gw.Send("close");
    EXPECT_EQ(gw.Line(), "CLOSED");
  }
}

// An unregister that comes while the waiting accept holds the
// registration but has not begun its read (held up here on the settings
// lock) stops it all the same: the read never begins, and the unregister
// is not refused as though another call held the registration.
TEST_F(Reg, AnUnregisterStopsAnAcceptBeforeItsReadBegins) {
  const int h = Waiting();
  CONV_PROTO *r = Registration(h, true);
  ASSERT_NE(r, nullptr);
  const auto flagSet = [r](unsigned char CONV_PROTO::*flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
        if (r->*flag != 0) return true;
      }
      std::this_thread::yield();
    }
    return false;
  };
  std::atomic<int> acceptRc{-1}, acceptErr{-1}, unregRc{-1};
  std::unique_lock<std::mutex> settings(settings_mtx);
  std::thread server([&] {
    char id[CPIC_CONV_ID_LEN];
    acceptRc = ZOR_CMACCPTP3(h, -1, id, nullptr, nullptr);
    acceptErr = LastZorRc();
  });
  EXPECT_TRUE(flagSet(&CONV_PROTO::accept_pending));
  std::thread stopper([&] { unregRc = ZOR_CMUNREGTP3(h, nullptr); });
  const bool asked = flagSet(&CONV_PROTO::accept_stop);
  settings.unlock();
  stopper.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(unregRc, CM_OK) << Err();
  // Refused, the accept would read on: the gateway's close ends it.
  if (unregRc != CM_OK) gw.Send("close");
  server.join();
  if (unregRc != CM_OK) return;
  EXPECT_EQ(acceptRc, CM_DEALLOCATED_NORMAL);
  EXPECT_EQ(acceptErr, C_MANUAL_CANCELD);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
  EXPECT_EQ(Registration(h, true), nullptr);
}

// A registration's NI ping whose write timed out part-way goes on in the
// conversation the accept hands the connection to: NI takes only the rest
// of it. Started again from its first byte, it would be refused as another
// message, and the accept would end the registration.
TEST_F(Reg, APingCutPartWayIsFinishedByTheAcceptedConversation) {
  const int h = Waiting();
  CONV_PROTO *r = Registration(h, true);
  ASSERT_NE(r, nullptr);
  r->ping_on = 1;
  r->gw_caps |= GW_ACCEPT_NIPING;
  r->ping_timeout = 50;
  // NI's fragmentation test cuts writes into pieces or times them out, at
  // random: pings until one stops with part of its data written.
  int whole = 0;
  nip_fragtest = 3;
  for (int i = 0; i < 1000 && !(r->ping_pending != 0 && r->ping_written > 0); ++i)
    if (STISendConvNiping(r) == 0) ++whole;
  nip_fragtest = 0;
  ASSERT_TRUE(r->ping_pending != 0 && r->ping_written > 0);
  GatewaySends(Announce("CONV0001"));
  char id[CPIC_CONV_ID_LEN];
  ASSERT_EQ(ZOR_CMACCPTP3(h, 5, id, nullptr, nullptr), CM_OK) << Err();
  CONV_PROTO *c = STISearchConv(id, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ping_pending, 0);
  // The gateway reads each ping whole, the one the accept finished last.
  for (int i = 0; i <= whole; ++i) {
    gw.Send("recv");
    EXPECT_EQ(gw.Line().rfind("MSG 8 ", 0), 0u) << i;
  }
  EndAccepted(id);
  // The registration's next ping is a whole one, not the rest again.
  EXPECT_EQ(STISendConvNiping(r), 0);
  gw.Send("recv");
  EXPECT_EQ(gw.Line().rfind("MSG 8 ", 0), 0u);
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
}

// While a registration is set up its entry is in use with eight blanks as
// ids: a deallocate or delete of the blank id from another thread names no
// conversation (the unknown id's answers) and leaves the set-up alone.
TEST_F(Reg, TheBlankIdNamesNoEntryBeingSetUp) {
  const std::string p = port;
  gw.Send("accept");
  std::atomic<int> result{-1};
  int h = -1;
  std::thread setUp([&] {
    result = ZOR_CMREGTP3(cU("SERVER1"), cU("127.0.0.1"), Widen(p).c_str(), &h, nullptr, nullptr);
  });
  // The entry is taken before the connection the gateway accepts.
  EXPECT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
  const char *const blank = "        ";
  EXPECT_EQ(STDEAL(blank, nullptr), CM_OK);
  int rc = -1;
  EXPECT_EQ(ZOR_CMDELETE(blank, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
  EXPECT_EQ(STISearchConv(blank, 0, 1), nullptr);
  gw.Send("recv");
  gw.Send("answer");
  gw.Send("recv");
  setUp.join();
  ASSERT_EQ(result, CM_OK) << Err();
  EXPECT_EQ(Received().size(), 64u);
  EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
  EXPECT_EQ(Received().size(), static_cast<size_t>(GW_REG_BLOCK_LEN));
  EXPECT_NE(Registration(h, true), nullptr);
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
}

// A conversation announced with eight blanks, eight zero bytes, or an id of
// the form of a registration's pseudo id (here the id a registration of the
// next NI handle would take), gets an id of its own: blanks would find no
// entry; zeros are what a caller holds that was given no id (a fresh Java
// array), whose calls then reached this conversation; and a pseudo id's
// form would meet that registration, so that its deallocate ended the
// registration. The gateway's id stays the one in the headers.
TEST_F(Reg, AnnouncedBlankZeroOrPseudoIdsAreReplaced) {
  const int h = Waiting();
  std::string next = "N" + std::to_string(h + 1);
  next.resize(CPIC_CONV_ID_LEN, ' ');
  const std::string zeros(CPIC_CONV_ID_LEN, '\0');
  const std::string announced[] = {"        ", zeros, next, "H7      "};
  for (const std::string &gwId : announced) {
    SCOPED_TRACE(gwId);
    char id[CPIC_CONV_ID_LEN];
    CONV_PROTO *c = nullptr;
    if (&gwId == &announced[0]) {
      GatewaySends(Announce(gwId.c_str()));
      ASSERT_EQ(ZOR_CMACCPTP3(h, 5, id, nullptr, nullptr), CM_OK) << Err();
      c = STISearchConv(id, 0, 0);
    } else {
      c = Accept(h, Announce(gwId.c_str()), id);
    }
    EXPECT_NE(std::string(id, 8), "        ");
    EXPECT_NE(std::string(id, 8), zeros);
    EXPECT_FALSE(STIIsPseudoConvId(id)) << std::string(id, 8);
    ASSERT_NE(c, nullptr);
    // A caller that holds no id reaches no conversation, this one included
    // (the verbs' own lookup: a receive by zeros waited on this one).
    ErrClear();
    EXPECT_EQ(STISearchUserConv(zeros.data(), 1), nullptr);
    EXPECT_EQ(LastZorRc(), C_NO_CONV);
    EXPECT_EQ(STISearchConv(zeros.data(), 0, 1), nullptr);
    char inHeaders[CPIC_CONV_ID_LEN];
    c->gw_conv_id.Load(inHeaders);
    EXPECT_EQ(std::string(inHeaders, 8), gwId);
    EndAccepted(id);
  }
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
}

// A registration's pseudo id names the registration to the calls on a
// registration only. Given to a call on a conversation (another thread's
// guess of "N<handle>"), it names no conversation: the call is refused as
// for an unknown id (a deallocate answers 0), sends nothing on the
// registration's connection and leaves the registration to its own
// accept, which then takes the conversation the gateway announces.
TEST_F(Reg, ConversationCallsWithAPseudoIdLeaveTheRegistration) {
  const int h = Register(true);
  CONV_PROTO *r = Registration(h, true);
  ASSERT_NE(r, nullptr);
  char pid[CPIC_CONV_ID_LEN];
  ASSERT_TRUE(STIPseudoConvId(h, true, pid));
  ZOR_RAW buf[16] = {'d', 'a', 't', 'a'};
  int length = 4, rts = 0, dr = 0, sr = 0, rl = 0, requested = 16;
  const int type = 1;
  NI_HDL ni = -1;
  const struct {
    const char *call;
    int want;
    std::function<int()> run;
  } calls[] = {
      {"send", CM_PARAMETER_ERROR, [&] { return STSEND(pid, buf, &length, &rts, nullptr); }},
      {"receive", CM_PARAMETER_ERROR,
       [&] { return STRCV(pid, buf, &requested, &dr, &rl, &sr, &rts, nullptr); }},
      {"flush", CM_PARAMETER_ERROR, [&] { return STFLUS(pid, nullptr); }},
      {"allocate", CM_PARAMETER_ERROR, [&] { return STALLC(pid, nullptr); }},
      {"listen", CM_PARAMETER_ERROR, [&] { return ZOR_CMLISTEN3(pid, &requested, nullptr); }},
      {"cancel", CM_PARAMETER_ERROR, [&] { return ZOR_CMCANCEL(pid, &type, nullptr); }},
      {"keep-alive", CM_PARAMETER_ERROR, [&] { return ZOR_CMKEEPALIVE(pid, 1, nullptr); }},
      {"handle", CM_PARAMETER_ERROR, [&] { return ZOR_CMNIHANDLE(pid, &ni, nullptr); }},
      {"error information", CM_PARAMETER_ERROR,
       [&] { return ZOR_CMSENDERRINFO(pid, 0, 0, nullptr); }},
      {"delete", CM_PARAMETER_ERROR, [&] { return ZOR_CMDELETE(pid, nullptr); }},
      {"deallocate", CM_OK, [&] { return STDEAL(pid, nullptr); }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), c.want) << Err();
    ASSERT_EQ(Registration(h, true), r);
    EXPECT_EQ(r->reg_state, REG_INIT);
    EXPECT_EQ(r->read_hdl, h);
  }
  EXPECT_EQ(ni, -1);
  // The hold of a call from Java names no entry either: the registration's
  // own accept is not refused under it.
  const CpicConvHold hold(pid, cU("test"));
  EXPECT_FALSE(hold.Refused());
  EXPECT_EQ(hold.Entry(), nullptr);
  // The first request the gateway sees is the accept's.
  char id[CPIC_CONV_ID_LEN];
  CONV_PROTO *c = Accept(h, Announce("CONV0001"), id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(id, 8), "CONV0001");
  EndAccepted(id);
  EXPECT_EQ(ZOR_CMUNREGTP3(h, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
}

TEST_F(Reg, ProgramIdsAndPseudoIds) {
  char id[CPIC_CONV_ID_LEN];
  ASSERT_TRUE(STIPseudoConvId(1234, true, id));
  EXPECT_EQ(std::string(id, 8), "N1234   ");
  ASSERT_TRUE(STIPseudoConvId(9999999, false, id));
  EXPECT_EQ(std::string(id, 8), "H9999999");
  EXPECT_FALSE(STIPseudoConvId(10000000, true, id));
  ASSERT_TRUE(STIPseudoConvId(-1, true, id));  // an id that no registration has
  EXPECT_EQ(std::string(id, 8), "N-1     ");

  const std::string p = port;
  int h = -1;
  const std::string tp65(65, 'T');
  EXPECT_EQ(ZOR_CMREGTP(Widen(tp65).c_str(), cU("127.0.0.1"), Widen(p).c_str(), &h, nullptr),
            CM_PARAMETER_ERROR);
  EXPECT_NE(Err().find("parameter=tp_name_length"), std::string::npos) << Err();
  EXPECT_NE(Err().find("65 (max: 64)"), std::string::npos) << Err();
  EXPECT_EQ(ZOR_CMREGTP(cU("A*B"), cU("127.0.0.1"), Widen(p).c_str(), &h, nullptr),
            CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMREGTP(cU("A"), cU("127.0.0.1"), cU(""), &h, nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMREGTP(cU("A"), nullptr, cU("1"), &h, nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(cpic_curr_conv, 0);

  const int s = Register(false, std::string(64, 'T').c_str());
  CONV_PROTO *r = nullptr;
  NI_HDL ni = -1;
  ASSERT_EQ(NiSockToHdl(s, &ni), 0);
  r = Registration(ni, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reg_state, REG_INIT);
  EXPECT_EQ(ZOR_CMUNREGTP(s, nullptr), CM_OK);
  EXPECT_EQ(Request(), F_ZOR_UNREGTP);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
}

TEST_F(Reg, CountAndCancelQueries) {
  const std::string p = port;
  QueueHandshake();
  gw.Send("send 00058000FFFF0001");
  int total = -1, init = -1, waiting = -1, running = -1, rc = -1;
  // The caller's hook hears of the wait for the answer, on its socket.
  waits.clear();
  ZOR_CPIC_SET_SOCK_WAITER(&RecordWait);
  const int result = ZOR_CMNOREGTP(cU("SERVER1"), cU("127.0.0.1"), Widen(p).c_str(), &total, &init,
                                   &waiting, &running, &rc);
  ZOR_CPIC_SET_SOCK_WAITER(nullptr);
  ASSERT_EQ(result, CM_OK) << Err();
  // (The end of the entry drains the connection: a second, short wait.)
  ASSERT_GE(waits.size(), 1u);
  EXPECT_GE(waits[0][0], 0);
  // The answer is awaited within what is left of the connect time-out.
  EXPECT_GT(waits[0][1], 0);
  EXPECT_LE(waits[0][1], static_cast<int>(cpic_connect_timeout));
  EXPECT_EQ(waits[0][2], 3);
  EXPECT_EQ(Handshake(GW_GET_NO_REGISTER_TP).substr(0, 7), "SERVER1");
  EXPECT_EQ(gw.Line(), "SENT 8");
  EXPECT_EQ(total, 5);
  EXPECT_EQ(init, -32768);
  EXPECT_EQ(waiting, -1);
  EXPECT_EQ(running, 1);

  QueueHandshake();
  gw.Send("send 00030002FFFFFFFF");
  int cancelled = -1;
  ASSERT_EQ(ZOR_CMCANCREGTP(cU("SERVER1"), cU("127.0.0.1"), Widen(p).c_str(), &total, &cancelled,
                            nullptr),
            CM_OK)
      << Err();
  EXPECT_EQ(Handshake(GW_CANCEL_REGISTER_TP).substr(0, 7), "SERVER1");
  EXPECT_EQ(gw.Line(), "SENT 8");
  EXPECT_EQ(total, 3);
  EXPECT_EQ(cancelled, 2);

  // An answer of another length.
  QueueHandshake();
  gw.Send("send 0001");
  EXPECT_EQ(ZOR_CMCANCREGTP(cU("SERVER1"), cU("127.0.0.1"), Widen(p).c_str(), &total, &cancelled,
                            nullptr),
            CM_PRODUCT_SPECIFIC_ERROR);
  Handshake(GW_CANCEL_REGISTER_TP);
  EXPECT_EQ(gw.Line(), "SENT 2");
  EXPECT_EQ(cpic_curr_conv, 0);
  EXPECT_EQ(ZOR_CMNOREGTP(cU("S"), cU("h"), cU("1"), &total, nullptr, &waiting, &running, nullptr),
            CM_PARAMETER_ERROR);
  EXPECT_NE(Err().find("reg_init"), std::string::npos);
}

// What the outputs of a query held at each wait on its connection: the
// answer's, then the drain of the entry's end.
const int *g_queryOuts[4];
std::vector<std::vector<int>> g_outsAtWait;
void RecordOuts(int, int, int) {
  std::vector<int> now;
  for (const int *p : g_queryOuts)
    if (p != nullptr) now.push_back(*p);
  g_outsAtWait.push_back(now);
}

// The two queries keep the caller's outputs until an entry is taken: with
// the table full (C_MAX_CONV) they are as the caller left them. A query
// that is answered stores and traces the answer in its entry before the
// entry ends: the drain of that end sees the outputs set, and the result
// line stands in the entry's trace.
TEST_F(Reg, QueriesSetTheirOutputsBetweenTheEntrysStartAndEnd) {
  TrcDir dir;
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  setenv("CPIC_TRACE", "2", 1);
  CpicTrcReset();
  const std::string p = port;
  int outs[4];
  struct Row {
    const char *name;
    int connType;
    const char *answer;
    std::vector<int> want;
    const char *line;
  } const rows[] = {
      {"ZOR_CMNOREGTP",
       GW_GET_NO_REGISTER_TP,
       "00058000FFFF0001",
       {5, -32768, -1, 1},
       "ZOR_CMNOREGTP: SERVER1 ( 5 / -32768 / -1 / 1 )\n"},
      {"ZOR_CMCANCREGTP",
       GW_CANCEL_REGISTER_TP,
       "00030002FFFFFFFF",
       {3, 2},
       "ZOR_CMCANCREGTP: SERVER1 (total=3 canceled=2)\n"},
  };
  auto query = [&](const Row &r, int *rc) {
    return r.connType == GW_GET_NO_REGISTER_TP
               ? ZOR_CMNOREGTP(cU("SERVER1"), cU("127.0.0.1"), Widen(p).c_str(), &outs[0], &outs[1],
                               &outs[2], &outs[3], rc)
               : ZOR_CMCANCREGTP(cU("SERVER1"), cU("127.0.0.1"), Widen(p).c_str(), &outs[0],
                                 &outs[1], rc);
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    for (size_t i = 0; i < 4; ++i) g_queryOuts[i] = i < r.want.size() ? &outs[i] : nullptr;
    QueueHandshake();
    gw.Send(std::string("send ") + r.answer);
    std::fill(std::begin(outs), std::end(outs), 77);
    g_outsAtWait.clear();
    ZOR_CPIC_SET_SOCK_WAITER(&RecordOuts);
    int rc = -1;
    const int result = query(r, &rc);
    ZOR_CPIC_SET_SOCK_WAITER(nullptr);
    ASSERT_EQ(result, CM_OK) << Err();
    Handshake(r.connType);
    EXPECT_EQ(gw.Line(), "SENT 8");
    ASSERT_EQ(g_outsAtWait.size(), 2u);
    EXPECT_EQ(g_outsAtWait[0], std::vector<int>(r.want.size(), 0));  // awaiting the answer
    EXPECT_EQ(g_outsAtWait[1], r.want);                              // the entry's end
    EXPECT_EQ(std::vector<int>(outs, outs + r.want.size()), r.want);
  }
  // A full table: refused before an entry is taken, the outputs untouched.
  for (int i = 0; i < CPIC_DEFAULT_MAX_CONV; ++i) ASSERT_NE(TakeConv(Id(i)), nullptr) << i;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::fill(std::begin(outs), std::end(outs), 77);
    ErrClear();
    int rc = -1;
    EXPECT_EQ(query(r, &rc), CM_PRODUCT_SPECIFIC_ERROR);
    EXPECT_EQ(rc, CM_PRODUCT_SPECIFIC_ERROR);
    EXPECT_EQ(LastZorRc(), C_MAX_CONV);
    EXPECT_EQ(std::vector<int>(outs, outs + 4), std::vector<int>(4, 77));
  }
  CpicProExit();
  const std::string text = ReadText(dir.File("CPICTRC" + std::to_string(getpid())));
  for (const Row &r : rows) EXPECT_NE(text.find(r.line), std::string::npos) << text;
  unsetenv("CPIC_TRACE");
  unsetenv("CPIC_TRACE_DIR");
  CpicTrcReset();
}

// Two seconds later at every look.
time_t JumpingClock() {
  static time_t now = 1000000;
  return now += 2;
}

// A program started by the gateway, its arguments as a vector.
class Started : public Reg {
 protected:
  void TearDown() override {
    StSetArgv(nullptr);
    Reg::TearDown();
  }
  int Run(std::vector<std::string> args, char *id) {
    args_ = std::move(args);
    argv_.clear();
    for (std::string &a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    StSetArgv(argv_.data());
    int rc = -1;
    const int result = STACCP(id, &rc);
    EXPECT_EQ(rc, result);
    return result;
  }
  // The gateway's side of the client handshake; the connect buffer.
  Bytes ClientHandshake() {
    EXPECT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
    const Bytes conn = Received();
    EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
    return conn;
  }
  void QueueClient() {
    gw.Send("accept");
    gw.Send("recv");
    gw.Send("answer");
  }
  std::vector<std::string> args_;
  std::vector<char *> argv_;
};

TEST_F(Started, PositionalAndKeyedConversationIds) {
  char id[CPIC_CONV_ID_LEN];
  QueueClient();
  ASSERT_EQ(Run({"prog", "127.0.0.1", port, "CONV1234"}, id), CM_OK) << Err();
  EXPECT_EQ(std::string(id, 8), "CONV1234");
  Bytes conn = ClientHandshake();
  ASSERT_EQ(conn.size(), 64u);
  EXPECT_EQ(conn[1], 3);
  EXPECT_EQ(std::string(conn.begin() + GW_CONN_CONV_ID, conn.begin() + GW_CONN_CONV_ID + 8),
            "CONV1234");
  CONV_PROTO *e = STISearchConv(id, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->gw_protocol, GW_PROTO_EXT);
  // Only a receive may come first.
  int length = 1, rts = 0;
  const ZOR_RAW byte = 'x';
  EXPECT_EQ(STSEND(id, &byte, &length, &rts, nullptr), CM_PROGRAM_STATE_CHECK);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");

  // A short id is blank padded; a second conversation with the same id
  // gets another external id and keeps the gateway's.
  QueueClient();
  char same[CPIC_CONV_ID_LEN];
  ASSERT_EQ(Run({"prog", "GWHOST=127.0.0.1", "GWSERV=" + port, "CONVID=CONV1234", "IDX=9"}, same),
            CM_OK)
      << Err();
  ClientHandshake();
  EXPECT_NE(std::string(same, 8), "CONV1234");
  CONV_PROTO *d = STISearchConv(same, 0, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(IdOf(d->gw_conv_id), "CONV1234");
  EXPECT_EQ(d->conn_idx, 9);
  QueueClient();
  ASSERT_EQ(Run({"prog", "GWHOST=127.0.0.1", "GWSERV=" + port, "CONVID=abc"}, id), CM_OK);
  EXPECT_EQ(std::string(id, 8), "abc     ");
  ClientHandshake();
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
}

TEST_F(Started, DistributedTraceIdsFromTheArguments) {
  const std::string hex32 = "0123456789abcdefABCDEF0123456789";
  struct Case {
    std::string root;
    bool copied;
  } cases[] = {{hex32, true}, {hex32.substr(1), false}, {"G" + hex32.substr(1), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    QueueClient();
    char id[CPIC_CONV_ID_LEN];
    ASSERT_EQ(Run({"prog", "127.0.0.1", port, "DTCONV01", "DT_ROOT_ID=" + c.root,
                   "DT_CONNECTION_ID=" + hex32, "DT_CREATOR_ID=JAVA"},
                  id),
              CM_OK)
        << Err();
    ClientHandshake();
    CONV_PROTO *e = STISearchConv(id, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(e->dt) + 1, 4), c.copied ? "JAVA" : "CPIC");
    if (c.copied) {
      EXPECT_EQ(e->dt[9], 0x01);
      EXPECT_EQ(e->dt[16], 0xEF);
      EXPECT_EQ(e->dt[17], 0xAB);
      EXPECT_EQ(GwGet32(e->dt + 41), 1u);
    }
    STIInitConvProto(e, 1);
    gw.Send("close");
    EXPECT_EQ(gw.Line(), "CLOSED");
  }
}

TEST_F(Started, MissingArguments) {
  char id[CPIC_CONV_ID_LEN];
  int rc = -1;
  StSetArgv(nullptr);
  EXPECT_EQ(STACCP(id, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_ZOR_CMACCP);
  struct Case {
    std::vector<std::string> args;
    int result, error;
  } cases[] = {
      {{"prog", "host2", "GWSERV=1", "TP=SERVER1"}, CM_PRODUCT_SPECIFIC_ERROR, C_NO_HOST_ARG},
      {{"prog", "GWHOST=h", "TP=SERVER1"}, CM_PRODUCT_SPECIFIC_ERROR, C_NO_SERV_ARG},
      {{"prog", "h", "1"}, CM_PRODUCT_SPECIFIC_ERROR, C_NO_CONVID_ARG},
      {{"prog", "GWHOST=" + std::string(2049, 'h'), "1", "ID"},
       CM_PARAMETER_ERROR,
       C_ILLEGAL_PARAMETER2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run(c.args, id), c.result);
    EXPECT_EQ(LastZorRc(), c.error) << Err();
  }
  EXPECT_EQ(cpic_curr_conv, 0);
}

// The gateway's index and time-out are whole decimal numbers in their room:
// cut by atoi, 65545 became index 9 and 4294967294 the time-out -2 (return
// at once, no conversation). Refused with 769 before anything is sent or
// registered.
TEST_F(Started, NumbersOutsideTheirRoomAreRefused) {
  char id[CPIC_CONV_ID_LEN];
  const std::vector<std::string> started = {"prog", "h", "1", "ID"};
  const std::vector<std::string> registered = {"prog", "TP=SERVER1", "GWHOST=h", "GWSERV=1"};
  struct Case {
    const std::vector<std::string> &form;
    std::string arg;
  } const cases[] = {
      {started, "IDX=65536"},
      {started, "IDX=65545"},
      {started, "IDX=-2"},
      {started, "IDX=9x"},
      {started, "IDX="},
      {started, "IDX=99999999999999"},
      {registered, "IDX= 9"},
      {registered, "TIMEOUT=-2"},
      {registered, "TIMEOUT=4294967294"},
      {registered, "TIMEOUT=5s"},
      {registered, "TIMEOUT=2147483648"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    std::vector<std::string> args = c.form;
    args.push_back(c.arg);
    EXPECT_EQ(Run(args, id), CM_PARAMETER_ERROR);
    EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2) << Err();
    EXPECT_EQ(cpic_curr_conv, 0);
  }
}

// A started program whose gateway offers SNC takes its conversation as the
// SNC acceptor (mode from its arguments, own name from the environment);
// with SNC on and no offer it never runs.
using StartedSnc = WithSncRealm<Started>;
TEST_F(StartedSnc, TheConversationRunsSncWhenTheGatewayOffersIt) {
  SncEnv myName("SNC_MYNAME", "p:zorsrv/host1@ZOR.TEST");
  char id[CPIC_CONV_ID_LEN];
  const std::vector<std::string> args = {"prog", "127.0.0.1", port, "GWCONV01", "SNC_MODE=1"};
  gw.Send("accept");
  gw.Send("recv");
  gw.Send("answer accept=" + std::to_string(GW_ACCEPT_SNC));
  ASSERT_EQ(Run(args, id), CM_OK) << Err();
  ClientHandshake();
  EXPECT_EQ(std::string(id, 8), "GWCONV01");
  CONV_PROTO *c = STISearchConv(id, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->snc_state, CPIC_SNC_ON);

  TalkAsAcceptor(gw, id);

  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, nullptr), CM_OK);
  EXPECT_EQ(Received()[1], F_DEALLOCATE);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");

  // No offer: refused with 767 and the partner told.
  QueueClient();
  gw.Send("recv");
  EXPECT_EQ(Run(args, id), CM_DEALLOCATED_ABEND);
  EXPECT_EQ(LastZorRc(), C_SNC_MODE_ON) << Err();
  ClientHandshake();
  const Bytes d = Received();
  ASSERT_GE(d.size(), 80u);
  EXPECT_EQ(d[1], F_DEALLOCATE);
  EXPECT_EQ(GwGet32(d.data() + 36), static_cast<uint32_t>(C_SNC_ERROR));
  EXPECT_EQ(cpic_curr_conv, 0);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
}

// With SNC_MODE 0 and no role the program is still the acceptor of the SNC
// that its gateway offers: only an initiator goes without.
TEST_F(StartedSnc, ModeZeroWithoutRoleAcceptsTheOfferedSnc) {
  char id[CPIC_CONV_ID_LEN];
  gw.Send("accept");
  gw.Send("recv");
  gw.Send("answer accept=" + std::to_string(GW_ACCEPT_SNC));
  ASSERT_EQ(Run({"prog", "127.0.0.1", port, "GWCONV02", "SNC_MODE=0"}, id), CM_OK) << Err();
  ClientHandshake();
  CONV_PROTO *c = STISearchConv(id, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->snc_state, CPIC_SNC_ON);
  EXPECT_NE(c->snc_hdl, nullptr);
  EXPECT_EQ(STIDEAL(c), CM_OK);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
}

// The id line prints the argument's value with "%8.8s": a short id stands
// on the right, while the id handed out is padded on the right.
TEST_F(Started, TheIdLineShowsTheArgumentAsPrintedInEightPlaces) {
  TrcDir dir;
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  CpicTrcReset();
  char id[CPIC_CONV_ID_LEN];
  QueueClient();
  ASSERT_EQ(Run({"prog", "GWHOST=127.0.0.1", "GWSERV=" + port, "CONVID=abc", "CPIC_TRACE=2"}, id),
            CM_OK)
      << Err();
  ClientHandshake();
  EXPECT_EQ(std::string(id, 8), "abc     ");
  CONV_PROTO *c = STISearchConv(id, 0, 0);
  ASSERT_NE(c, nullptr);
  STIInitConvProto(c, 1);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
  CpicProExit();
  std::system(("cat " + dir.path() + "/* > " + dir.File("all") + " 2>/dev/null").c_str());
  const std::string text = ReadText(dir.File("all"));
  EXPECT_NE(text.find("] STACCP: conversation_ID: >     abc<\n"), std::string::npos) << text;
  unsetenv("CPIC_TRACE_DIR");
  CpicTrcReset();
}

TEST_F(Started, RegisteredProgramAcceptsOneConversation) {
  char id[CPIC_CONV_ID_LEN];
  const std::vector<std::string> args = {"prog", "TP=SERVER2", "GWHOST=127.0.0.1", "GWSERV=" + port,
                                         "TIMEOUT=1"};
  // Nothing announced within the second: the registration is withdrawn. A
  // gateway ping wakes the wait, and the clock then says the second is gone
  // (no real second is waited for).
  CpicIoSetClock(&JumpingClock);
  QueueHandshake();
  gw.Send("recv");
  gw.Send("gwping");
  gw.Send("recv");
  EXPECT_EQ(Run(args, id), CM_ZOR_TIMEOUT_RETRY);
  CpicIoSetClock(nullptr);
  EXPECT_EQ(Handshake(GW_REGISTER_TP).substr(0, 7), "SERVER2");
  EXPECT_EQ(Received()[1], F_ZOR_ACCPTP);
  EXPECT_EQ(gw.Line(), "SENT 80");
  EXPECT_EQ(Received()[1], F_ZOR_UNREGTP);
  EXPECT_EQ(cpic_curr_conv, 0);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");

  // A conversation arrives; its end ends the registration.
  QueueHandshake();
  gw.Send("recv");
  gw.Send("send " + Hex(Announce("CONVREG1")));
  std::vector<std::string> waiting = args;
  waiting.back() = "TIMEOUT=5";
  ASSERT_EQ(Run(waiting, id), CM_OK) << Err();
  Handshake(GW_REGISTER_TP);
  EXPECT_EQ(Received()[1], F_ZOR_ACCPTP);
  EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
  EXPECT_EQ(std::string(id, 8), "CONVREG1");
  gw.Send("recv");
  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, nullptr), CM_OK);
  EXPECT_EQ(Received()[1], F_DEALLOCATE);
  EXPECT_EQ(Received()[1], F_ZOR_UNREGTP);
  EXPECT_EQ(cpic_curr_conv, 0);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
}

// The trace of both forms: every line its own entry (so each carries the
// thread's prefix), and the distributed-trace line behind the record.
// The trace of both forms: their lines, the distributed-trace line behind
// the record taken from the arguments, and the mapping of an accepted
// conversation whose id was taken.
TEST_F(Started, TraceLinesOfBothForms) {
  TrcDir dir;
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  CpicTrcReset();
  const std::string hex32 = "0123456789ABCDEF0123456789ABCDEF";
  char started[CPIC_CONV_ID_LEN];
  QueueClient();
  ASSERT_EQ(Run({"prog", "127.0.0.1", port, "DTCONV02", "DT_ROOT_ID=" + hex32,
                 "DT_CONNECTION_ID=" + hex32, "DT_CREATOR_ID=JAVA", "CPIC_TRACE=2"},
                started),
            CM_OK)
      << Err();
  ClientHandshake();
  CONV_PROTO *e = STISearchConv(started, 0, 0);
  ASSERT_NE(e, nullptr);

  char id[CPIC_CONV_ID_LEN];
  QueueHandshake();
  gw.Send("recv");
  gw.Send("send " + Hex(Announce("DTCONV02")));
  ASSERT_EQ(
      Run({"prog", "TP=SERVER2", "GWHOST=127.0.0.1", "GWSERV=" + port, "TIMEOUT=5", "CPIC_TRACE=2"},
          id),
      CM_OK)
      << Err();
  Handshake(GW_REGISTER_TP);
  EXPECT_EQ(Received()[1], F_ZOR_ACCPTP);
  EXPECT_EQ(gw.Line().rfind("SENT", 0), 0u);
  EXPECT_NE(std::string(id, 8), "DTCONV02");
  gw.Send("recv");
  gw.Send("recv");
  EXPECT_EQ(STDEAL(id, nullptr), CM_OK);
  Received();
  Received();
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");
  STIInitConvProto(e, 1);
  gw.Send("close");
  EXPECT_EQ(gw.Line(), "CLOSED");

  CpicProExit();
  std::system(("cat " + dir.path() + "/* > " + dir.File("all") + " 2>/dev/null").c_str());
  const std::string text = ReadText(dir.File("all"));
  for (const std::string &line : std::vector<std::string>{
           "] STACCP: run as registered program\n", "] STACCP: TP=SERVER2\n",
           "] STACCP: GWHOST=127.0.0.1\n",
           "] STACCP: GWSERV=", "] ZOR_CMACCPTP: reg_hook  = ", "] ZOR_CMACCPTP: handle    = ",
           "] ZOR_CMACCPTP: NI handle = ", "] ZOR_CMACCPTP: timeout   = 5\n",
           "] ZOR_CMACCPTP: convid    = ", "] STACCP: gw_hostname: >127.0.0.1<\n",
           "] STACCP: my_hostname: >",
           "] STACCP: map ext to gw " + std::string(id, 8) + " ==> DTCONV02\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  const size_t copied = text.find("STACCP: dt structure copied from command line\n");
  const size_t start = text.find("STACCP:START: {root-id=" + hex32 + "}_{conn-id=" + hex32 + "}_");
  ASSERT_NE(copied, std::string::npos) << text;
  EXPECT_NE(start, std::string::npos) << text;
  EXPECT_LT(copied, start);
  EXPECT_LT(start, text.find("STACCP: argv[0]: >prog<", copied));
  unsetenv("CPIC_TRACE_DIR");
  CpicTrcReset();
}

}  // namespace
