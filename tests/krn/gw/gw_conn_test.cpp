// The connect handshake and the one-shot exchanges against the fake
// gateway (tests/peers/fake_gateway.py) on loopback through NI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwconnint.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwname.h"
#include "tests/krn/gw/gw_testutil.h"
#include "tests/krn/ni/ni_hsfake.h"
#include "tests/krn/si/si_testutil.h"
#include "zoruc.h"

using namespace gwtest;

namespace {

// NI reads its address families once, at its first use: the program sets
// the IPv6 switch before any test runs, so a run outside CTest (which also
// sets it) takes the IPv6 cases as well, instead of failing them with 666.
[[maybe_unused]] const int kIPv6Active = setenv("ZOR_IPv6_ACTIVE", "1", 0);

// The fake gateway serving on 127.0.0.1 (or ::1).
class FakeGateway {
 public:
  explicit FakeGateway(int family = 4)
      : peer_({"serve", std::to_string(family)}, nitest::PeerScript("fake_gateway.py")) {
    port = peer_.Value("PORT");
  }
  void Do(const std::string &cmd) { peer_.Send(cmd); }
  std::string Line() { return peer_.Line(); }
  // The hex of a "MSG n HEX" / "SENT n HEX" / "DGRAM n HEX" line.
  std::string HexOf(const std::string &line) {
    size_t sp = line.rfind(' ');
    return sp == std::string::npos ? line : line.substr(sp + 1);
  }
  std::string port;

 private:
  nitest::Peer peer_;
};

// The network form of an error record as a gateway sends it.
std::string NetErrInfo(const char *text, int rc) {
  ErrSet(cU("GATEWAY"), 2, cU("gwr3cpic"), 1234, Widen(text).c_str(), rc, nullptr);
  unsigned char buf[600];
  unsigned len = 0;
  EXPECT_EQ(ErrCpIntToNet(buf, &len, sizeof buf), 0);
  ErrClear();
  return Hex(buf, len);
}

struct Outcome {
  int rc = -99;
  NI_HDL rd = -2, wr = -2;
  unsigned char version = 0, accept = 0, snc = 9;
  unsigned ping = 12345;
  ZOR_UC cp[4] = {'x', 'x', 'x', 'x'};
};

class GwConn : public nitest::NiFixture {
 protected:
  void TearDown() override {
    gwtest::ResetGwIo();
    NiFixture::TearDown();
  }
  Outcome Connect(const std::string &host, const std::string &port,
                  unsigned char type = GW_NORMAL_CLIENT, const char *tp = "TPNAME",
                  int compatibility = 0, const char *convId = nullptr, int connIdx = -1,
                  int timeout = 5000, const char *myHost = "myhost") {
    Outcome o;
    o.rc =
        GwIConnect(type, Widen(host).c_str(), nullptr, Widen(port).c_str(), Widen(myHost).c_str(),
                   nullptr, Widen(tp).c_str(), convId, &o.rd, &o.wr, 0, &o.version, &o.ping,
                   &o.accept, timeout, compatibility, &o.snc, connIdx, nullptr, o.cp, 3);
    return o;
  }
};

std::string LocalAddrHex(NI_HDL h) {
  NI_NODEADDR a{};
  uint16_t p = 0;
  EXPECT_EQ(NiHdlGetName(h, &a, &p, nullptr), 0);
  return Hex(&a, 16);
}

// IPv4: a 64-byte version-2 buffer, byte for byte as the tables say,
// the TP name cut to 9 characters and a NUL, and to 8.
TEST_F(GwConn, Version2BufferOverIPv4) {
  FakeGateway gw;
  Ref ref;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer rc=0 appc=6 accept=0xCB");
  Outcome o = Connect("127.0.0.1", gw.port, GW_NORMAL_CLIENT, "ABCDEFGHIJKL", 0, "CONV0001", 7);
  ASSERT_EQ(o.rc, 0);
  EXPECT_GE(o.rd, 0);
  EXPECT_EQ(o.rd, o.wr);
  EXPECT_EQ(o.version, 6);
  EXPECT_EQ(o.accept, 0xCB);
  EXPECT_EQ(o.snc, 0);
  EXPECT_EQ(Narrow(o.cp, 4), std::string(4, '\0'));
  EXPECT_EQ(gw.Line().rfind("ACCEPTED", 0), 0u);
  std::string msg = gw.Line();
  ASSERT_EQ(msg.rfind("MSG 64 ", 0), 0u) << msg;
  Bytes b = Unhex(gw.HexOf(msg));
  EXPECT_EQ(std::string(b.begin() + 10, b.begin() + 20), std::string("ABCDEFGHI\0", 10));
  EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 46), "ABCDEFGH");
  EXPECT_EQ(gw.HexOf(msg),
            ref.Get("connbuf ver=2 type=3 tp=" + Hex(std::string("ABCDEFGHIJKL")) +
                    " host=" + Hex(std::string("myhost")) +
                    " conv=" + Hex(std::string("CONV0001")) + " idx=7 addr=" + LocalAddrHex(o.rd)));
  (void)GwClose(o.rd);  // cleanup: the checks are done
}

// IPv6: a 136-byte version-3 buffer with the address at 58; a registration
// sends exactly the buffer and the 512-byte block.
TEST_F(GwConn, Version3BufferAndRegistrationOverIPv6) {
  if (!nitest::HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  FakeGateway gw(6);
  Ref ref;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer rc=0 appc=6 accept=0x04");
  gw.Do("recv");
  Outcome o = Connect("::1", gw.port, GW_REGISTER_TP, "REGISTERED_SERVER");
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.snc, 1);
  gw.Line();
  std::string msg = gw.Line();
  ASSERT_EQ(msg.rfind("MSG 136 ", 0), 0u) << msg;
  EXPECT_EQ(LocalAddrHex(o.rd), std::string(30, '0') + "01");
  EXPECT_EQ(gw.HexOf(msg),
            ref.Get("connbuf ver=3 type=11 tp=" + Hex(std::string("REGISTERED_SERVER")) +
                    " host=" + Hex(std::string("myhost")) + " addr=" + LocalAddrHex(o.rd)));
  gw.Line();
  std::string reg = gw.Line();
  ASSERT_EQ(reg.rfind("MSG 512 ", 0), 0u) << reg;
  EXPECT_EQ(gw.HexOf(reg), ref.Get("regblock " + Hex(std::string("myhost")) + " " +
                                   Hex(std::string("REGISTERED_SERVER"))));
  (void)GwClose(o.rd);  // cleanup: the checks are done
  gw.Do("wait");
  gw.Do("record");
  EXPECT_EQ(gw.Line(), "EOF 0");
  EXPECT_EQ(gw.Line().rfind("RECORD 656 ", 0), 0u);  // two frames: 4 + 136 and 4 + 512
}

// Bytes 2-5 carry the own IPv4 address; an own address of another family
// leaves them 0 (never the tail of an IPv6 address), version 3 carries it
// whole at 58.
TEST_F(GwConn, OwnIPv4AddressOnlyInBytesTwoToFive) {
  struct Case {
    const char *addr;
    int version;
    unsigned char ipv4[4];
  } cases[] = {{"2001:db8::c0a8:101", 3, {0, 0, 0, 0}},
               {"::1", 3, {0, 0, 0, 0}},
               {"192.168.1.1", 2, {0xc0, 0xa8, 0x01, 0x01}},
               {"192.168.1.1", 3, {0xc0, 0xa8, 0x01, 0x01}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.addr) + " v" + std::to_string(c.version));
    const NI_NODEADDR own = nitest::Addr(c.addr);
    unsigned char buf[GW_CONN_V3_LEN];
    int len = 0;
    if (c.version == 3)
      GwIGenConnBuffer(buf, &len, GW_NORMAL_CLIENT, cU("me"), &own, cU("TP"), nullptr, -1, nullptr);
    else
      GwIGenConnBuffer2(buf, &len, GW_NORMAL_CLIENT, cU("me"), &own, cU("TP"), nullptr, -1,
                        nullptr);
    EXPECT_EQ(Hex(buf + 2, 4), Hex(c.ipv4, 4));
    if (c.version == 3) EXPECT_EQ(memcmp(buf + 58, &own, 16), 0);
  }
}

// The answers a gateway may give, each against a fresh connection.
TEST_F(GwConn, AnswerCases) {
  const std::string err = NetErrInfo("partner not reached", 236);
  struct Case {
    const char *what;
    std::string answer;
    int rc;
    unsigned char version;
    const char *cp;
  } cases[] = {
      {"63 bytes to 64", "answer cut=63", INVALID_LEN, 0, nullptr},
      {"empty answer", "send ", INVALID_LEN, 0, nullptr},
      {"version 5, no code page", "answer appc=5 accept=0", 0, 5, "\0\0\0\0"},
      {"code page", "answer appc=6 accept=0x10 cp=4103", 0, 6, "4103"},
      {"header version 0", "answer appc=0", WRONG_APPCHDR_VERSION, 0, nullptr},
      {"header version 7", "answer appc=7", WRONG_APPCHDR_VERSION, 0, nullptr},
      {"trickled", "answer appc=6 trickle=1", 0, 6, nullptr},
      {"error code with error information", "answer rc=236 err=" + err, GW_CONNECT_FAILED, 0,
       nullptr},
      {"error code, 700 bytes behind", "answer rc=748 err=" + std::string(1400, 'a'),
       NI_READ_FAILED, 0, nullptr},
      {"oversized frame", "oversize 100000", NI_READ_FAILED, 0, nullptr},
      {"closed instead", "close", NI_READ_FAILED, 0, nullptr},
      {"gateway ping instead (its byte 54 reads version 0)", "gwping", WRONG_APPCHDR_VERSION, 0,
       nullptr},
  };
  for (auto &c : cases) {
    FakeGateway gw;
    gw.Do("accept");
    gw.Do("recv");
    gw.Do(c.answer);
    ErrClear();
    const int before = nitest::HandleCount();
    Outcome o = Connect("127.0.0.1", gw.port);
    EXPECT_EQ(o.rc, c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(o.rd, -1) << c.what;
      EXPECT_EQ(o.wr, -1) << c.what;
      EXPECT_EQ(nitest::HandleCount(), before) << c.what;
    } else {
      EXPECT_EQ(o.version, c.version) << c.what;
      if (c.cp) EXPECT_EQ(Narrow(o.cp, 4), std::string(c.cp, 4)) << c.what;
      (void)GwClose(o.rd);  // cleanup: the checks are done
    }
    if (c.rc == GW_CONNECT_FAILED) {
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "GATEWAY");
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "236");
    }
    if (std::string(c.what) == "closed instead") {
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_SYSCALL)), "GwRead");
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "gwxx_mt");
      EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_LINE)), "646");
    }
  }
}

// The answer is one NI frame: a gateway that trickles it is read whole
// (the "trickled" case above) under one time-out for the whole frame, so a
// trickle slower than the time-out ends the start instead of holding it.
TEST_F(GwConn, ATrickleSlowerThanTheTimeoutEndsTheStart) {
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer appc=6 trickle=20");  // 68 bytes, about 1.4 s
  const auto start = std::chrono::steady_clock::now();
  Outcome o = Connect("127.0.0.1", gw.port, GW_NORMAL_CLIENT, "TPNAME", 0, nullptr, -1, 200);
  EXPECT_EQ(o.rc, NI_READ_FAILED);
  EXPECT_EQ(o.rd, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// Error information behind an answer goes to the thread's record whole: a
// block above the record's 500 bytes is refused as too large, not cut into
// a damaged one.
TEST_F(GwConn, ErrorInformationBehindAnAnswerIsHandedOverUncut) {
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  std::string err = NetErrInfo("access denied", 748);
  err.append(2 * 560 - err.size(), '0');
  gw.Do("answer rc=748 err=" + err);
  ScopedTraceFile trace(tf, ct_level, 1);
  ASSERT_TRUE(trace.Ok());
  Outcome o = Connect("127.0.0.1", gw.port);
  const std::string text = trace.Text();
  EXPECT_EQ(o.rc, 748);
  EXPECT_NE(text.find("ErrCpNetToInt2: internal area too small (500<560)"), std::string::npos)
      << text;
}

TEST_F(GwConn, EchoIsWrittenBackUnchanged) {
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer appc=6 echo=1 accept=0x22");
  gw.Do("recv");
  Outcome o = Connect("127.0.0.1", gw.port);
  ASSERT_EQ(o.rc, 0);
  gw.Line();
  gw.Line();
  std::string sent = gw.HexOf(gw.Line());
  std::string echoed = gw.Line();
  EXPECT_EQ(gw.HexOf(echoed), sent);
  EXPECT_EQ(echoed.rfind("MSG 64 ", 0), 0u);
  (void)GwClose(o.rd);  // cleanup: the checks are done
}

TEST_F(GwConn, ConnectFailuresAndHostRules) {
  NI_HDL rd = 5, wr = 5;
  EXPECT_EQ(
      GwIConnect(GW_NORMAL_CLIENT, nullptr, nullptr, cU("3300"), nullptr, nullptr, nullptr, nullptr,
                 &rd, &wr, 0, nullptr, nullptr, nullptr, 1000, 0, nullptr, -1, nullptr, nullptr, 0),
      GW_HOST_UNKNOWN);
  EXPECT_EQ(rd, -1);
  uint16_t port = 0xFFFF;
  NI_HDL l = -1;
  ASSERT_EQ(NiServerHandleForPort(&port, &l), 0);
  EXPECT_EQ(NiCloseHandle(l), 0);
  EXPECT_EQ(Connect("127.0.0.1", std::to_string(port)).rc, GW_CONNECT_FAILED);
  EXPECT_EQ(Connect("127.0.0.1", "no-such-service-here").rc, GW_SERVICE_UNKNOWN);
  // The gateway named by its address alone.
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer appc=6");
  NI_NODEADDR a = nitest::Addr("127.0.0.1");
  EXPECT_EQ(GwIConnect(GW_NORMAL_CLIENT, cU(""), &a, Widen(gw.port).c_str(), nullptr, nullptr,
                       nullptr, nullptr, &rd, &wr, 0, nullptr, nullptr, nullptr, 5000, 0, nullptr,
                       -1, nullptr, nullptr, 0),
            0);
  (void)GwClose(rd);  // cleanup: the checks are done
}

// With physical addresses resolved, a gateway named by its address alone
// whose reverse look-up fails is reached by the numeric text NI left,
// which the address-to-host call hands back.
TEST_F(GwConn, AGatewayByAnAddressWithoutANameIsReachedByItsText) {
  nitest::FakeCaches caches(NI_PROTO_FAM_IPv4);
  ASSERT_EQ(caches.rc(), 0);
  nitest::Fake().Clear();
  nitest::Fake().hosts["127.0.0.1"] = {nitest::Addr("127.0.0.1")};
  GwNiSetResolvePhysAddr(1);
  NI_NODEADDR a = nitest::Addr("127.0.0.1");
  ZOR_UC text[64] = {'o', 'l', 'd', 0};
  EXPECT_EQ(Narrow(GwAddrToHost(&a, text, 64)), "127.0.0.1");
  EXPECT_EQ(nitest::Fake().byAddr, 1);
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer appc=6");
  NI_HDL rd = -1, wr = -1;
  EXPECT_EQ(GwIConnect(GW_NORMAL_CLIENT, cU(""), &a, Widen(gw.port).c_str(), nullptr, nullptr,
                       nullptr, nullptr, &rd, &wr, 0, nullptr, nullptr, nullptr, 5000, 0, nullptr,
                       -1, nullptr, nullptr, 0),
            0);
  (void)GwClose(rd);  // cleanup: the checks are done
  GwNiSetResolvePhysAddr(0);
}

// The older datagram handshake: a gateway that drops the connection is
// told two ports by datagram and connects back to both; a connection
// from another address is closed and the wait goes on.
TEST_F(GwConn, DatagramFallBack) {
  FakeGateway gw;
  Ref ref;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("close");
  gw.Do("dgram");
  gw.Do("stray 127.0.0.2");
  gw.Do("connectback 127.0.0.1");
  Outcome o = Connect("127.0.0.1", gw.port, GW_NORMAL_CLIENT, "OLDTP", 1, "CONV0002", -1, 10000,
                      "127.0.0.1");
  ASSERT_EQ(o.rc, 0);
  EXPECT_NE(o.rd, o.wr);
  EXPECT_EQ(o.version, 6);
  EXPECT_EQ(o.accept, 0);
  EXPECT_EQ(o.ping, 0u);
  for (NI_HDL h : {o.rd, o.wr}) {
    NI_NODEADDR peer{};
    uint16_t p = 0;
    ASSERT_EQ(NiHdlGetPeer(h, &peer, &p, nullptr), 0);
    EXPECT_EQ(nitest::Text(peer), "127.0.0.1");
  }
  gw.Line();
  gw.Line();
  gw.Line();
  std::string dg = gw.Line();
  ASSERT_EQ(dg.rfind("DGRAM 100 ", 0), 0u) << dg;
  Bytes d = Unhex(gw.HexOf(dg));
  const unsigned rport = d[6] << 8 | d[7], wport = d[31] << 8 | d[32];
  NI_NODEADDR own{};
  uint16_t lp = 0;
  NiHdlGetName(o.rd, &own, &lp, nullptr);
  EXPECT_EQ(lp, rport);
  EXPECT_EQ(gw.HexOf(dg), ref.Get("dgram ip=7f000001 rport=" + std::to_string(rport) + " wport=" +
                                  std::to_string(wport) + " lu=" + Hex(std::string("127.0.0.1")) +
                                  " tp=" + Hex(std::string("OLDTP")) +
                                  " conv=" + Hex(std::string("CONV0002")) + " myip=7f000001"));
  EXPECT_EQ(gw.Line(), "STRAY");
  EXPECT_EQ(gw.Line(), "CONNECTED");
  (void)GwClose(o.rd);  // cleanup: the checks are done
  (void)GwClose(o.wr);  // cleanup: the checks are done
}

TEST_F(GwConn, NoDatagramThroughARouteOfTwoHops) {
  FakeGateway gw;
  nitest::Peer router({}, nitest::PeerScript("ni_router_peer.py"));
  router.Send("listen");
  std::string rport = router.Value("PORT");
  router.Send("serve pong");
  router.Send("close");
  const std::string route = "/H/127.0.0.1/S/" + rport + "/P/secret/H/127.0.0.1/S/" + gw.port;
  sitest::TraceCapture trace(2);
  Outcome o = Connect(route, gw.port, GW_NORMAL_CLIENT, "TP", 1);
  EXPECT_EQ(o.rc, GW_ROUTE_CONNECT_DIS);
  EXPECT_EQ(o.rd, -1);
  gw.Do("dgram 300");
  EXPECT_EQ(gw.Line(), "NODGRAM");
  EXPECT_EQ(trace.Text().find("secret"), std::string::npos);
  EXPECT_NE(trace.Text().find("no old connect with route /H/127.0.0.1/S/" + rport + "/P/***"),
            std::string::npos);
}

std::vector<std::string> g_log;
void LogLine(int, const ZOR_UC *format, ...) {
  va_list ap;
  va_start(ap, format);
  ZOR_UC line[700];
  vsnprintf_sUc(line, 700, format, ap);
  va_end(ap);
  g_log.push_back(Narrow(line));
}

TEST_F(GwConn, LogLinesAndCounters) {
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer appc=6");
  g_log.clear();
  GwLogDefCallback(LogLine, GW_LOG_NI);
  GW_STAT st{};
  st.active = 1;
  GwSetStat(&st);
  Outcome o = Connect("127.0.0.1", gw.port);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0],
            "NiConnect(127.0.0.1," + gw.port + ",5000) ok (hdl=" + std::to_string(o.rd) + ")\n");
  EXPECT_EQ(st.write.calls.rest, 1u);
  EXPECT_EQ(st.write.bytes.rest, 64u);
  EXPECT_EQ(st.read.calls.rest, 1u);
  EXPECT_EQ(st.read.bytes.rest, 64u);
  (void)GwClose(o.rd);  // cleanup: the checks are done
}

// A host program's own transport in place of NI: an answer from memory.
struct Scripted {
  static inline std::vector<unsigned char> written;
  static inline std::vector<int> slots;
  static int Connect(const ZOR_UC *, const ZOR_UC *, int, NI_HDL *hdl, int, int slot) {
    slots.push_back(slot);
    *hdl = 4242;
    return 0;
  }
  static int Write(NI_HDL, const void *b, int n, int, unsigned *w, int slot) {
    slots.push_back(slot);
    written.insert(written.end(), static_cast<const unsigned char *>(b),
                   static_cast<const unsigned char *>(b) + n);
    *w = static_cast<unsigned>(n);
    return 0;
  }
  static int Read(NI_HDL, void *b, int size, int, unsigned *got, int slot) {
    slots.push_back(slot);
    std::vector<unsigned char> a(written.begin(), written.begin() + 64);
    a[54] = 4;
    a[55] = 0x10;
    std::memcpy(&a[20], "0120", 4);
    std::memcpy(b, a.data(),
                a.size() < static_cast<size_t>(size) ? a.size() : static_cast<size_t>(size));
    *got = 64;
    return 0;
  }
  static int Close(NI_HDL, int slot) {
    slots.push_back(slot);
    return 0;
  }
  static int Refuse(const ZOR_UC *, const ZOR_UC *, int, NI_HDL *, int, int) {
    ErrSet(cU("TRANSPORT"), 1, nullptr, 0, cU("no way through"), 7, nullptr);
    return NIECONN_REFUSED;
  }
};

TEST_F(GwConn, ReplacedIoTable) {
  Scripted::written.clear();
  Scripted::slots.clear();
  GwSetFptr(Scripted::Connect, cU("HostConnect"), nullptr, nullptr, Scripted::Write,
            cU("HostWrite"), Scripted::Read, cU("HostRead"), Scripted::Close, cU("HostClose"));
  NI_NODEADDR mine = nitest::Addr("10.1.2.3");
  NI_HDL rd = -1, wr = -1;
  unsigned char version = 0;
  ZOR_UC cp[4];
  ASSERT_EQ(GwIConnect(GW_NORMAL_CLIENT, cU("gw.example"), nullptr, cU("3300"), cU("me"), &mine,
                       cU("TP"), nullptr, &rd, &wr, 0, &version, nullptr, nullptr, 1000, 1, nullptr,
                       -1, nullptr, cp, 31),
            0);
  EXPECT_EQ(rd, 4242);
  EXPECT_EQ(version, 4);
  EXPECT_EQ(Narrow(cp, 4), "0120");
  ASSERT_EQ(Scripted::written.size(), 64u);  // the caller's IPv4 address chose version 2
  EXPECT_EQ(Hex(&Scripted::written[2], 4), "0a010203");
  EXPECT_EQ(Scripted::slots, (std::vector<int>{31, 31, 31}));
  // A refusal of the host's transport: its error information stays.
  GwSetFptr(Scripted::Refuse, cU("HostRefuse"), nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr);
  sitest::TraceCapture trace(2);
  EXPECT_EQ(GwIConnect(GW_NORMAL_CLIENT, cU("gw.example"), nullptr, cU("3300"), nullptr, nullptr,
                       nullptr, nullptr, &rd, &wr, 0, nullptr, nullptr, nullptr, 1000, 1, nullptr,
                       -1, nullptr, nullptr, 0),
            GW_CONNECT_FAILED);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "TRANSPORT");
  EXPECT_NE(trace.Text().find("GwIConnect: HostRefuse to gw.example / 3300 failed\n"),
            std::string::npos)
      << trace.Text();
}

TEST_F(GwConn, AsynchronousStart) {
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  gw.Do("answer appc=6 accept=0x80");
  NI_HDL buf = -1, h = -1;
  ASSERT_EQ(GwIAsyncConn(cU("127.0.0.1"), nullptr, Widen(gw.port).c_str(), &buf, &h, 0),
            GW_CONNECT_TIMEOUT);
  ASSERT_GE(h, 0);
  EXPECT_EQ(NiWriteOK(h, 5000), 0);
  unsigned char req[GW_CONN_V3_LEN];
  NI_NODEADDR mine = nitest::Addr("127.0.0.1");
  GwGenConnBuffer(GW_NORMAL_CLIENT, 2, cU("me"), &mine, cU("TP"), nullptr, req);
  unsigned n = 0;
  ASSERT_EQ(GwWrite(h, req, GW_CONN_V2_LEN, 5000, &n), 0);
  unsigned char ans[GW_CONN_ANSWER_MAX];
  ASSERT_EQ(GwRead(h, ans, sizeof ans, 5000, &n), 0);
  unsigned char version = 0, accept = 0;
  EXPECT_EQ(
      GwIAsyncCheckAnsw(ans, static_cast<int>(n), 2, &version, &accept, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(accept, 0x80);
  (void)GwClose(h);  // cleanup: the checks are done
}

TEST_F(GwConn, CheckAndInfo) {
  {
    FakeGateway gw;
    gw.Do("accept");
    gw.Do("recv");
    EXPECT_EQ(GwCheck2(cU("127.0.0.1"), Widen(gw.port).c_str(), 5000), 0);
    gw.Line();
    std::string m = gw.Line();
    EXPECT_EQ(m, "MSG 136 0301" + std::string(268, '0'));
  }
  struct Case {
    std::string answer;
    int rc;
  } cases[] = {
      {"send 0000000500020000" + std::string(112, '0'), 0},
      {"send 0000000500020000" + std::string(256, '0'), 0},
      {"send 00000005" + std::string(192, '0'), GW_WRONG_SERVER},
      {"close", NI_READ_FAILED},
  };
  for (auto &c : cases) {
    FakeGateway gw;
    gw.Do("accept");
    gw.Do("recv");
    gw.Do(c.answer);
    unsigned char out[4] = {9, 9, 9, 9};
    const int before = nitest::HandleCount();
    const PatientConnect connect;
    EXPECT_EQ(GwInfo(cU("127.0.0.1"), Widen(gw.port).c_str(), out), c.rc) << c.answer;
    EXPECT_EQ(connect.Asked(), 10);
    EXPECT_EQ(nitest::HandleCount(), before);
    if (c.rc == 0) EXPECT_EQ(Hex(out, 4), "00050002");
    gw.Line();
    EXPECT_EQ(gw.Line().rfind("MSG 136 0308", 0), 0u);
  }
}

// A gateway that never answers does not hold GwInfo for ever.
TEST_F(GwConn, InfoWaitsBounded) {
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  unsigned char out[4];
  const int saved = gwIInfoAnswerTimeout;
  gwIInfoAnswerTimeout = 200;
  const PatientConnect connect;
  EXPECT_EQ(GwInfo(cU("127.0.0.1"), Widen(gw.port).c_str(), out), NI_READ_FAILED);
  gwIInfoAnswerTimeout = saved;
}

// Nor does it hold the work-process client's attach: the handle it made is
// closed and given back as -1.
TEST_F(GwConn, WorkProcessClientWaitsBounded) {
  FakeGateway gw;
  gw.Do("accept");
  gw.Do("recv");
  const int saved = gwIZorWpTimeout;
  gwIZorWpTimeout = 200;
  const int before = nitest::HandleCount();
  NI_HDL h = -2;
  int pid = 7;
  EXPECT_EQ(GwConnectZorWp(1, cU("127.0.0.1"), Widen(gw.port).c_str(), &h, 2, &pid),
            NI_READ_FAILED);
  gwIZorWpTimeout = saved;
  EXPECT_EQ(h, -1);
  EXPECT_EQ(pid, 7);
  EXPECT_EQ(nitest::HandleCount(), before);
}

// The one-shot exchanges hold host and service in buffers of 128 and 20:
// a name that does not fit is refused before any connect, not cut into
// another name. Here 19 characters name the gateway's port and a 20th
// makes another service, which the cut would have turned into the first.
TEST_F(GwConn, OneShotsRefuseANameTheyWouldCut) {
  FakeGateway gw;
  const std::string fits = std::string(19 - gw.port.size(), '0') + gw.port;
  const std::string service = fits + "9", host(128, 'h');
  gw.Do("accept");
  gw.Do("recv");
  ASSERT_EQ(GwCheck2(cU("127.0.0.1"), Widen(fits).c_str(), 5000), 0);
  gw.Line();
  gw.Line();
  const int before = nitest::HandleCount();
  unsigned char out[4] = {9, 9, 9, 9};
  NI_HDL hdl = 7;
  struct Case {
    const char *what;
    std::function<int(const ZOR_UC *, const ZOR_UC *)> call;
  } cases[] = {
      {"GwCheck2", [](const ZOR_UC *h, const ZOR_UC *s) { return GwCheck2(h, s, 5000); }},
      {"GwInfo", [&](const ZOR_UC *h, const ZOR_UC *s) { return GwInfo(h, s, out); }},
      {"GwConnectZorWp",
       [&](const ZOR_UC *h, const ZOR_UC *s) { return GwConnectZorWp(1, h, s, &hdl, 2, nullptr); }},
  };
  for (const Case &c : cases) {
    const PatientConnect connect;
    EXPECT_EQ(c.call(cU("127.0.0.1"), Widen(service).c_str()), GW_SERVICE_UNKNOWN) << c.what;
    EXPECT_EQ(c.call(Widen(host).c_str(), Widen(fits).c_str()), GW_HOST_UNKNOWN) << c.what;
    EXPECT_EQ(connect.Asked(), -1) << c.what;
    EXPECT_EQ(nitest::HandleCount(), before) << c.what;
  }
  EXPECT_EQ(Hex(out, 4), "09090909");
  EXPECT_EQ(hdl, -1);
}

TEST_F(GwConn, WorkProcessClient) {
  Ref ref;
  std::string err = NetErrInfo("access denied", 748);
  struct Case {
    std::string answer;
    int rc;
    bool open;
  } cases[] = {
      {"send 00000000"
       "00001234" +
           std::string(256, '0'),
       0, true},
      {"send " + std::string(200, '0'), INVALID_LEN, false},
      {"send " + std::string(260, '0') +
           "000002ec"
           "0000" +
           err,
       748, true},
      {"close", NI_READ_FAILED, false},
  };
  for (auto &c : cases) {
    FakeGateway gw;
    gw.Do("accept");
    gw.Do("recv");
    gw.Do(c.answer);
    NI_HDL h = -2;
    int pid = 0;
    ErrClear();
    const int before = nitest::HandleCount();
    EXPECT_EQ(GwConnectZorWp(0x0102, cU("127.0.0.1"), Widen(gw.port).c_str(), &h, 0x03040506, &pid),
              c.rc)
        << c.answer;
    EXPECT_EQ(h >= 0, c.open);
    EXPECT_EQ(nitest::HandleCount(), before + (c.open ? 1 : 0));
    if (c.rc == 0) EXPECT_EQ(pid, 0x1234);
    if (c.rc == 748) EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "access denied");
    gw.Line();
    EXPECT_EQ(gw.HexOf(gw.Line()), ref.Get("wprq 0x0102 0x03040506"));
    if (h >= 0) (void)GwClose(h);  // cleanup: the checks are done
  }
  NI_HDL h = 3;
  EXPECT_EQ(GwConnectZorWp(1, nullptr, cU("1"), &h, 1, nullptr), GW_HOST_UNKNOWN);
  EXPECT_EQ(GwConnectZorWp(1, cU("x"), nullptr, &h, 1, nullptr), GW_SERVICE_UNKNOWN);
}

TEST_F(GwConn, WorkProcessRequestTrace) {
  sitest::TraceCapture trace(2);
  GW_ZOR_WP_RQ r{5, 6, 7, 8, 9, 1, 2, 3};
  EXPECT_EQ(GwTraceZorWpRq(cU("=>"), &r), 0);
  const std::string t = trace.Text();
  EXPECT_NE(t.find("=> tid         8             uid  9            mode  1\n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("=> appc_ca_blk 6             len  7            rq_id 2\n"), std::string::npos);
  EXPECT_NE(t.find("=> wait_f_answ 3             cmd  5         \n"), std::string::npos);
}

}  // namespace

namespace {

// The local dispatcher's service "33NN": NN is chosen so that the port is
// free here, and becomes the system number before anything reads it.
TEST_F(GwConn, ServiceNameAndLocalDispatcher) {
  NI_HDL l = -1;
  std::string nn;
  for (int i = 10; i < 100 && nn.empty(); ++i)
    if (NiServerHandle(Widen("33" + std::to_string(i)).c_str(), &l) == 0) nn = std::to_string(i);
  if (nn.empty()) GTEST_SKIP() << "no free port 3310..3399";
  setenv("ZORSYSTEM", nn.c_str(), 1);
  ZOR_UC svc[16];
  EXPECT_EQ(GwGetService(1, svc, 6), GW_SERVICE_UNKNOWN);
  EXPECT_EQ(GwGetService(0, svc, 6), 0);
  EXPECT_EQ(Narrow(svc), "33" + nn);
  EXPECT_EQ(GwGetService(1, svc, 8), 0);
  EXPECT_EQ(Narrow(svc), "zorgw" + nn);
  EXPECT_EQ(GwGetService(0, svc, 4), GW_SERVICE_UNKNOWN);
  NI_HDL h = -1;
  ASSERT_EQ(GwDpNiConnect2(0, &h), 0);
  NI_HDL s = -1;
  NI_NODEADDR peer{};
  ASSERT_EQ(GwAccept(l, 5000, &s, &peer), 0);
  unsigned char req[200];
  unsigned n = 0;
  ASSERT_EQ(GwRead(s, req, sizeof req, 5000, &n), 0);
  ASSERT_EQ(n, 136u);
  EXPECT_EQ(req[0], 3);
  EXPECT_EQ(req[1], GW_CONNECT_DISP);
  for (unsigned i = 2; i < n; ++i) ASSERT_EQ(req[i], 0) << i;
  (void)GwClose(s);  // cleanup: the checks are done
  (void)GwClose(h);  // cleanup: the checks are done
  (void)GwClose(l);  // cleanup: the checks are done
}

}  // namespace

namespace {

std::vector<std::string> g_params, g_records;
std::vector<long> g_values;
long Param1(const ZOR_UC *text, long value) {
  g_params.push_back(Narrow(text));
  g_values.push_back(value);
  return 0;
}
void Record(int, const ZOR_UC *id, const ZOR_UC *record) {
  g_records.push_back(Narrow(id) + " " + Narrow(record));
}
void FieldCopy(ZOR_UC *field, const ZOR_UC *text, int width) {
  int i = 0;
  for (; i < width && text[i]; ++i) field[i] = text[i];
  for (; i < width; ++i) field[i] = ' ';
}

// A failed asynchronous start writes its three log entries to the trace
// and the system log; the gateway host shows its route password masked.
TEST_F(GwConn, LogEntriesOfAFailedStart) {
  g_params.clear();
  g_values.clear();
  g_records.clear();
  CTrcHookRslg(Param1, Record, FieldCopy);
  sitest::TraceCapture trace(1);
  NI_HDL buf = -1, h = -1;
  const int rc = GwIAsyncConn(cU("/H/127.0.0.1/S/no-such-service-here/P/secret"), nullptr,
                              cU("3300"), &buf, &h, 0);
  CTrcHookRslg(nullptr, nullptr, nullptr);
  EXPECT_EQ(rc, GW_SERVICE_UNKNOWN);
  EXPECT_EQ(h, -1);
  const std::string t = trace.Text();
  EXPECT_NE(t.find("***LOG S0T=> GwIAsyncConn, GwBufConnect (-0003)"), std::string::npos) << t;
  EXPECT_NE(t.find("***LOG S0R=> GwIAsyncConn, GwBufConnect ()"), std::string::npos) << t;
  EXPECT_NE(t.find("***LOG S0S=> GwIAsyncConn, GwBufConnect (3300)"), std::string::npos) << t;
  EXPECT_EQ(t.find("secret"), std::string::npos) << t;
  ASSERT_EQ(g_params.size(), 1u);
  EXPECT_EQ(g_params[0], "/H/127.0.0.1/S/no-such-service-here/P/***");
  // The one-parameter hook hears the gateway host and -1.
  EXPECT_EQ(g_values, std::vector<long>{-1});
  int ours = 0;
  for (auto &r : g_records) {
    ours += r.rfind("S0", 0) == 0;
    EXPECT_EQ(r.find("secret"), std::string::npos) << r;
  }
  EXPECT_EQ(ours, 3);
}

}  // namespace
