// Datagram handles against Python UDP peers on loopback; multicast inside
// a network namespace the test makes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::Peer;
using nitest::TraceCapture;

namespace {

std::string UdpPeer() { return nitest::PeerScript("ni_udp_peer.py"); }

int Fd(NI_HDL h) { return nitab[NiISlotOf(h)].con.mSocket.socketNo; }

uint16_t BoundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}

// A bound datagram handle on the IPv4 loopback.
NI_HDL BoundHandle(uint16_t *pPort) {
  NI_HDL h = NI_INVALID_HDL;
  EXPECT_EQ(NiDgHdlCreate(&h), 0);
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  *pPort = 0;
  EXPECT_EQ(NiDgHdlBind3(h, &lo, pPort), 0);
  return h;
}

std::string Recv(NI_HDL h, NI_NODEADDR *pFrom = nullptr, uint16_t *pPort = nullptr,
                 int *pRc = nullptr) {
  char buf[256];
  unsigned got = 0;
  int rc = NiDgHdlRecvFrom(h, pFrom, pPort, buf, sizeof buf, &got);
  if (pRc) *pRc = rc;
  return rc == 0 ? std::string(buf, got) : std::string();
}

using NiDg = nitest::NiFixture;

// A datagram longer than the caller's room is taken and reported: NIETOO_SMALL
// with its length in the error information, never cut to the room with 0,
// and never left in the socket, where it blocked every datagram behind it
// from a caller whose room stays the same.
TEST_F(NiDg, DatagramLongerThanTheRoomIsTakenAndReported) {
  uint16_t port = 0, from = 0;
  NI_HDL h = BoundHandle(&port);
  NI_HDL s = BoundHandle(&from);
  ASSERT_EQ(NiHdlSetBlockmode(h, 0), 0);
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  const std::string msg = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes
  for (const unsigned room : {0u, 1u, 16u, 31u}) {
    SCOPED_TRACE("room " + std::to_string(room));
    const std::string behind = msg.substr(0, room / 2);
    unsigned sent = 0;
    ASSERT_EQ(NiDgHdlSendTo(s, &lo, port, msg.data(), 32, &sent), 0);
    ASSERT_EQ(
        NiDgHdlSendTo(s, &lo, port, behind.data(), static_cast<unsigned>(behind.size()), &sent), 0);
    ASSERT_EQ(NiPeek(h, 10000), 0);
    char buf[32];
    unsigned got = 777;
    ErrFree();
    EXPECT_EQ(NiDgHdlRecvFrom(h, nullptr, nullptr, buf, room, &got), NIETOO_SMALL);
    EXPECT_EQ(got, 777u);
    EXPECT_EQ(nitest::Rc(), NIETOO_SMALL);
    EXPECT_EQ(nitest::Detail(), "NiDgHdlRecvFrom: hdl " + std::to_string(h) +
                                    " buffer too small for a datagram of 32 bytes (" +
                                    std::to_string(room) + ")");
    // The one behind it, with the same room.
    ASSERT_EQ(NiPeek(h, 10000), 0);
    got = 0;
    const int rc = NiDgHdlRecvFrom(h, nullptr, nullptr, buf, room, &got);
    EXPECT_EQ(rc, 0);
    if (rc == 0) EXPECT_EQ(std::string(buf, got), behind);
  }
  int rc = 0;
  Recv(h, nullptr, nullptr, &rc);
  EXPECT_EQ(rc, NIETIMEOUT) << "nothing left behind";
  EXPECT_EQ(NiDgHdlClose(s), 0);
  EXPECT_EQ(NiDgHdlClose(h), 0);
}

// A local datagram may be longer than any IP one: a room of 64 KiB or more
// takes one longer still with its whole length told (such a room once took
// it cut to the room, with success, and its rest was lost).
TEST(NiDgRecv, ALocalDatagramLongerThanALargeRoomIsTakenWithItsLength) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
  const int big = 70000;
  ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big), 0);
  std::string msg(70000, '\0');
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>('a' + i % 26);
  SI_SOCK s{sv[1], SI_AF_UNIX, SI_SOCK_DGRAM, 0};
  std::string buf(msg.size(), '\0');
  for (const unsigned room : {65535u, 65536u, 69999u, 70000u}) {
    SCOPED_TRACE("room " + std::to_string(room));
    // Without waiting: one left in the socket fills its queue.
    ASSERT_EQ(send(sv[0], msg.data(), msg.size(), MSG_DONTWAIT), static_cast<ssize_t>(msg.size()));
    unsigned len = 0;
    bool tooLong = room >= msg.size();  // the opposite of what is due
    buf.assign(msg.size(), '\0');
    EXPECT_EQ(
        NiIRecvDgram(&s, buf.data(), room, SI_MSG_DONTWAIT, nullptr, 0, nullptr, &len, &tooLong),
        SI_OK);
    EXPECT_EQ(tooLong, room < msg.size());
    EXPECT_EQ(len, 70000u);
    EXPECT_EQ(buf.compare(0, room, msg, 0, room), 0) << "its first bytes";
  }
  unsigned len = 0;
  bool tooLong = true;
  EXPECT_EQ(
      NiIRecvDgram(&s, buf.data(), 70000, SI_MSG_DONTWAIT, nullptr, 0, nullptr, &len, &tooLong),
      SI_ETIMEOUT)
      << "each was taken";
  close(sv[0]);
  close(sv[1]);
}

// Bind, send to an address, receive with and without the sender, connect,
// send to the peer, and send elsewhere while connected.
TEST_F(NiDg, SendAndReceiveOnLoopback) {
  uint16_t port = 0;
  NI_HDL h = BoundHandle(&port);
  EXPECT_NE(port, 0);
  EXPECT_EQ(port, BoundPort(Fd(h)));
  EXPECT_EQ(NiHdlGetConStat(h), NI_DG_UNCONNECTED);
  EXPECT_EQ(NiGetHdlProto(h), NI_PROTO_FAM_IPv4);
  uint16_t named = 0;
  EXPECT_EQ(NiHdlGetName(h, nullptr, &named, nullptr), 0);
  EXPECT_EQ(named, port);
  Peer a({"127.0.0.1"}, UdpPeer()), b({"127.0.0.1"}, UdpPeer());
  const uint16_t pa = static_cast<uint16_t>(atoi(a.Value("PORT").c_str()));
  const uint16_t pb = static_cast<uint16_t>(atoi(b.Value("PORT").c_str()));
  ASSERT_NE(pa, 0);
  ASSERT_NE(pb, 0);
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;

  unsigned sent = 0;
  {
    TraceCapture trc(2);
    ASSERT_EQ(NiDgHdlSendTo(h, &lo, pa, "one", 3, &sent), 0);
    EXPECT_TRUE(trc.Has("NiDgHdlSendTo: hdl " + std::to_string(h) +
                        " sent 3 of 3 bytes to 127.0.0.1:" + std::to_string(pa)))
        << trc.Text();
  }
  EXPECT_EQ(sent, 3u);
  a.Send("recv");
  EXPECT_EQ(a.Line(), "GOT 127.0.0.1 " + std::to_string(port) + " one");

  // The sender when asked, and nothing of it when not.
  a.Send("send 127.0.0.1 " + std::to_string(port) + " two");
  ASSERT_EQ(a.Line(), "SENT");
  NI_NODEADDR from = NI_ADDR_ANY_I6_INIT;
  uint16_t fromPort = 0;
  EXPECT_EQ(Recv(h, &from, &fromPort), "two");
  EXPECT_EQ(nitest::Text(from), "127.0.0.1");
  EXPECT_EQ(fromPort, pa);
  a.Send("send 127.0.0.1 " + std::to_string(port) + " three");
  ASSERT_EQ(a.Line(), "SENT");
  EXPECT_EQ(Recv(h), "three");
  fromPort = 0;
  b.Send("send 127.0.0.1 " + std::to_string(port) + " four");
  ASSERT_EQ(b.Line(), "SENT");
  EXPECT_EQ(Recv(h, nullptr, &fromPort), "four");
  EXPECT_EQ(fromPort, pb);

  // Nothing waiting on a non-blocking handle.
  ASSERT_EQ(NiHdlSetBlockmode(h, 0), 0);
  int rc = 0;
  Recv(h, &from, &fromPort, &rc);
  EXPECT_EQ(rc, NIETIMEOUT);

  ErrFree();
  EXPECT_EQ(NiDgHdlSend(h, "x", 1, nullptr), NIEINVAL);
  EXPECT_NE(nitest::Detail().find("parameter invalid (pHdl->mType != NI_DG_CONNECTED)"),
            std::string::npos);

  ASSERT_EQ(NiDgHdlConnect(h, &lo, pa), 0);
  EXPECT_EQ(NiHdlGetConStat(h), NI_DG_CONNECTED);
  ASSERT_EQ(NiDgHdlSend(h, "five", 4, &sent), 0);
  EXPECT_EQ(sent, 4u);
  a.Send("recv");
  EXPECT_EQ(a.Line(), "GOT 127.0.0.1 " + std::to_string(port) + " five");
  // Send-to while connected reaches the address given, not the peer.
  ASSERT_EQ(NiDgHdlSendTo(h, &lo, pb, "six", 3, nullptr), 0);
  b.Send("recv");
  EXPECT_EQ(b.Line(), "GOT 127.0.0.1 " + std::to_string(port) + " six");
  EXPECT_EQ(NiDgHdlClose(h), 0);
  EXPECT_EQ(NiHdlGetConStat(h), 0);  // freed: the handle is invalid now
}

// A connected handle gives only its peer's datagrams: one of another
// sender that waited from before the connect and one sent after it are
// both passed over.
TEST_F(NiDg, ConnectedHandleTakesOnlyItsPeersDatagrams) {
  uint16_t port = 0;
  NI_HDL h = BoundHandle(&port);
  Peer peer({"127.0.0.1"}, UdpPeer()), other({"127.0.0.1"}, UdpPeer());
  const uint16_t pp = static_cast<uint16_t>(atoi(peer.Value("PORT").c_str()));
  ASSERT_NE(other.Line(), "");
  const std::string to = " 127.0.0.1 " + std::to_string(port);
  other.Send("send" + to + " early");
  ASSERT_EQ(other.Line(), "SENT");
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiDgHdlConnect(h, &lo, pp), 0);
  other.Send("send" + to + " late");
  ASSERT_EQ(other.Line(), "SENT");
  peer.Send("send" + to + " mine");
  ASSERT_EQ(peer.Line(), "SENT");
  NI_NODEADDR from;
  uint16_t fromPort = 0;
  {
    TraceCapture trc(1);
    EXPECT_EQ(Recv(h, &from, &fromPort), "mine");
    EXPECT_TRUE(trc.Has("dropped 5 bytes from 127.0.0.1:")) << trc.Text();
  }
  EXPECT_EQ(fromPort, pp);
  ASSERT_EQ(NiHdlSetBlockmode(h, 0), 0);
  int rc = 0;
  Recv(h, nullptr, nullptr, &rc);
  EXPECT_EQ(rc, NIETIMEOUT);
  EXPECT_EQ(NiDgHdlClose(h), 0);
}

// A handle connected to the any address (0.0.0.0) takes its peer's
// answers: the system connected the socket to this host's loopback, and the
// senders are compared with the address it connected to (every answer was
// once dropped as "not its peer").
TEST_F(NiDg, HandleConnectedToTheAnyAddressTakesItsPeersAnswers) {
  uint16_t port = 0;
  NI_HDL h = BoundHandle(&port);
  Peer peer({"127.0.0.1"}, UdpPeer());
  const uint16_t pp = static_cast<uint16_t>(atoi(peer.Value("PORT").c_str()));
  NI_NODEADDR any = NI_ADDR_ANY_I4_INIT;
  ASSERT_EQ(NiDgHdlConnect(h, &any, pp), 0);
  peer.Send("send 127.0.0.1 " + std::to_string(port) + " answer");
  ASSERT_EQ(peer.Line(), "SENT");
  ASSERT_EQ(NiHdlSetBlockmode(h, 0), 0);
  ASSERT_EQ(NiPeek(h, 10000), 0);
  NI_NODEADDR from;
  uint16_t fromPort = 0;
  int rc = -1;
  EXPECT_EQ(Recv(h, &from, &fromPort, &rc), "answer");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(nitest::Text(from), "127.0.0.1");
  EXPECT_EQ(fromPort, pp);
  EXPECT_EQ(NiDgHdlClose(h), 0);
}

void SetUShort(uint8_t param, uint16_t v) {
  NI_PARAM_DATA d{};
  d.param = param;
  d.datatype = NI_DT_USHORT;
  d.value.ushort_val = v;
  ASSERT_EQ(NiSetParamEx(&d), 0);
}

void SetBool(uint8_t param, unsigned char v) {
  NI_PARAM_DATA d{};
  d.param = param;
  d.datatype = NI_DT_BOOL;
  d.value.bool_val = v;
  ASSERT_EQ(NiSetParamEx(&d), 0);
}

// Port 0 lets the system choose; NI_FINDSERV_RANGE walks the configured
// range and fails when a holder has every port of it.
TEST_F(NiDg, BindToAFreePortOfTheRange) {
  Peer holder({"127.0.0.1"}, UdpPeer());
  ASSERT_NE(holder.Line(), "");
  int low = 0;
  for (int attempt = 0; attempt < 20 && low == 0; ++attempt) {
    int base = 20000 + (getpid() * 7 + attempt * 101) % 20000;
    holder.Send("hold " + std::to_string(base) + " " + std::to_string(base + 3));
    if (holder.Line() == "HELD 4") low = base;
  }
  ASSERT_NE(low, 0) << "no four free ports in a row";
  SetBool(NIP_PORTRANGE, 1);
  SetUShort(NIP_MINPORT, static_cast<uint16_t>(low));
  SetUShort(NIP_MAXPORT, static_cast<uint16_t>(low + 3));
  NI_HDL h = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&h), 0);
  uint16_t port = NI_FINDSERV_RANGE;
  ErrFree();
  EXPECT_EQ(NiDgHdlBind3(h, nullptr, &port), NIENOFREEPORT);
  EXPECT_EQ(nitest::Rc(), NIENOFREEPORT);
  EXPECT_EQ(port, NI_FINDSERV_RANGE);
  // One more port in the range, free: the walk finds it.
  SetUShort(NIP_MAXPORT, static_cast<uint16_t>(low + 4));
  port = NI_FINDSERV_RANGE;
  int rc = NiDgHdlBind3(h, nullptr, &port);
  if (rc == 0) {
    EXPECT_EQ(port, low + 4);
    EXPECT_EQ(BoundPort(Fd(h)), low + 4);
  } else {
    EXPECT_EQ(rc, NIENOFREEPORT) << "port " << low + 4 << " was taken by someone else";
  }
  EXPECT_EQ(NiDgHdlClose(h), 0);
  SetBool(NIP_PORTRANGE, 0);
  SetUShort(NIP_MINPORT, 0);
  SetUShort(NIP_MAXPORT, 1023);
}

// Binding by name: a decimal service binds that port; an unknown service
// or host is NIEINVAL with the look-up's own error information, and a route
// text shows its passwords masked.
TEST_F(NiDg, BindByName) {
  NI_HDL h = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&h), 0);
  ErrFree();
  {
    TraceCapture trc(1);
    EXPECT_EQ(NiDgHdlBindName(h, nullptr, cU("zor-no-such-service")), NIEINVAL);
    EXPECT_TRUE(trc.Has("NiDgHdlBindName: invalid service 'zor-no-such-service' (rc=-3;hdl "))
        << trc.Text();
  }
  EXPECT_EQ(nitest::Rc(), NIESERV_UNKNOWN);
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), "service 'zor-no-such-service' unknown");
  {
    TraceCapture trc(1);
    ErrFree();
    EXPECT_EQ(NiDgHdlBindName(h, cU("/H/gw.example/S/3299/P/secret7/H/127.0.0.1"), cU("0")),
              NIEINVAL);
    EXPECT_EQ(nitest::Rc(), NIEHOST_UNKNOWN);
    EXPECT_TRUE(trc.Has("NiDgHdlBindName: invalid hostname '")) << trc.Text();
    EXPECT_EQ(trc.Text().find("secret7"), std::string::npos) << trc.Text();
    EXPECT_EQ(nitest::Detail().find("secret7"), std::string::npos) << nitest::Detail();
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR).find("secret7"), std::string::npos);
    EXPECT_NE(nitest::Fld(ERR_FLD_ERROR).find("***"), std::string::npos)
        << nitest::Fld(ERR_FLD_ERROR);
  }
  ASSERT_EQ(NiDgHdlBindName(h, cU("127.0.0.1"), cU("0")), 0);
  const uint16_t port = BoundPort(Fd(h));
  EXPECT_NE(port, 0);
  NI_HDL h2 = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&h2), 0);
  Peer p({"127.0.0.1"}, UdpPeer());
  const std::string free = p.Value("PORT");
  p.Stop();  // its port is free again
  ASSERT_EQ(NiDgHdlBindName(h2, cU(""), W(free)), 0);
  EXPECT_EQ(std::to_string(BoundPort(Fd(h2))), free);
  EXPECT_EQ(NiDgHdlClose(h2), 0);
  EXPECT_EQ(NiDgHdlClose(h), 0);
}

// The checks in their order, each with its reason.
TEST_F(NiDg, Refusals) {
  uint16_t port = 0;
  NI_HDL dg = BoundHandle(&port);
  NI_HDL lis = NI_INVALID_HDL, cli = NI_INVALID_HDL;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t lport = 0;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &lport, &lis), 0);
  ASSERT_EQ(NiHandleForAddr(&lo, lport, 10000, &cli), 0);
  NI_NODEADDR unicast = nitest::Addr("10.0.0.1");
  char buf[8];
  auto row = [](const char *what, int rc, const std::string &detail) {
    EXPECT_TRUE(nitest::RefusedWith(rc, detail)) << what;
  };
  ErrFree();
  row("close of a stream handle", NiDgHdlClose(cli),
      "NiDgHdlClose: parameter invalid (pHdl->mType != NI_DG_UNCONNECTED && pHdl->mType != NI_DG_CONNECTED)");
  row("general close of a datagram handle", NiCloseHandle(dg), "NI_DG_UNCONNECTED");
  row("create without output", NiDgHdlCreate(nullptr), "parameter invalid (pHandle == NULL)");
  row("bind without port", NiDgHdlBind3(dg, nullptr, nullptr),
      "parameter invalid (pServNo == NULL)");
  row("service too long", NiDgHdlBindName(dg, nullptr, cU("0123456789012345678901234567890123")),
      "strlenU(pServName) >= NI_MAX_SERVNAME_LEN");
  row("connect without address", NiDgHdlConnect(dg, nullptr, 1),
      "parameter invalid (pNodeAddr == NULL)");
  row("send without data", NiDgHdlSendTo(dg, &lo, 1, nullptr, 1, nullptr),
      "parameter invalid (pData == NULL)");
  row("receive without buffer", NiDgHdlRecvFrom(dg, nullptr, nullptr, nullptr, 8, nullptr),
      "parameter invalid (pBuffer == NULL)");
  row("receive on a stream handle", NiDgHdlRecvFrom(cli, nullptr, nullptr, buf, 8, nullptr),
      "pHdl->mType != NI_DG_UNCONNECTED");
  row("join a unicast address", NiDgHdlJoinGroup(dg, &unicast),
      "NiDgHdlJoinGroup: parameter invalid (NI_IS_ADDR_MULTICAST( *pMcNodeAddr ) == FALSE)");
  row("join without group", NiDgHdlLeaveGroup(dg, nullptr),
      "parameter invalid (pMcNodeAddr == NULL)");
  row("join on a listen handle", NiDgHdlJoinGroup(lis, &unicast),
      "parameter invalid (pHdl->mType == NI_LISTEN)");
  row("join on a stream handle", NiDgHdlJoinGroup(cli, &unicast),
      "parameter invalid (pHdl->con.mSocket.type != SI_SOCK_DGRAM)");
  // The family in use changed since the handle was made.
  const int saved = NI_USE_IP_PROTO;
  NI_USE_IP_PROTO = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
  row("socket of another family", NiDgHdlSendTo(dg, &lo, 1, "x", 1, nullptr),
      "parameter invalid (pHdl->con.mSocket.family != SI_AF_INET_X)");
  NI_USE_IP_PROTO = saved;
  EXPECT_EQ(NiDgHdlClose(dg), 0);
  row("closed handle", NiDgHdlClose(dg), "invalid hdl");
  EXPECT_EQ(NiCloseHandle(cli), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// Join, delivery and leave of 239.1.1.1 and ff02::1 in a namespace of the
// test's own. After leaving the IPv4 group a group datagram no longer
// arrives: a unicast one sent after it is the next one received.
TEST_F(NiDg, MulticastGroups) {
  NEED_NAMESPACE();
  const std::string setup =
      std::string(nitest::kNsWithLink) + " && ip -6 addr add fd00:77::10/64 dev v0 nodad";
  const std::string script = UdpPeer();
  nitest::NsResult r = nitest::InNamespace(setup, [&]() -> std::string {
    std::string out;
    auto step = [&](const std::string &what, bool ok) {
      out += (ok ? "ok " : "FAIL ") + what + "\n";
    };
    struct Case {
      const char *group;
      int proto;
      const char *peerHost;
      const char *mcif;
      const char *unicast;
    } cases[] = {
        {"239.1.1.1", NI_PROTO_FAM_IPv4, "192.0.2.10", "192.0.2.10", "192.0.2.10"},
        {"ff02::1", NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6, "fd00:77::10", "v0", "fd00:77::10"}};
    for (const Case &c : cases) {
      while (niIsInitialized.load() > 0) NiExit();
      NI_USE_IP_PROTO = c.proto;
      if (NiInit() != 0) {
        step(std::string(c.group) + " start-up", false);
        continue;
      }
      NI_HDL h = NI_INVALID_HDL;
      uint16_t port = 0;
      step(std::string(c.group) + " create", NiDgHdlCreate(&h) == 0);
      step(std::string(c.group) + " bind", NiDgHdlBind3(h, nullptr, &port) == 0);
      NI_NODEADDR g = nitest::Addr(c.group);
      step(std::string(c.group) + " join", NiDgHdlJoinGroup(h, &g) == 0);
      Peer p({c.peerHost}, script);
      p.Line();
      p.Send(std::string("mcif ") + c.mcif);
      p.Line();
      p.Send("send " + std::string(c.group) + " " + std::to_string(port) + " group");
      p.Line();
      step(std::string(c.group) + " delivery", Recv(h) == "group");
      step(std::string(c.group) + " leave", NiDgHdlLeaveGroup(h, &g) == 0);
      if (c.proto == NI_PROTO_FAM_IPv4) {
        // Every node is in ff02::1, so only the IPv4 group shows the leave.
        p.Send("send " + std::string(c.group) + " " + std::to_string(port) + " gone");
        p.Line();
        p.Send("send " + std::string(c.unicast) + " " + std::to_string(port) + " direct");
        p.Line();
        step(std::string(c.group) + " no delivery after leave", Recv(h) == "direct");
      }
      (void)NiDgHdlClose(h);  // cleanup: the checks are done
    }
    return out;
  });
  ASSERT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report.find("FAIL"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("ok ff02::1 delivery"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("ok 239.1.1.1 no delivery after leave"), std::string::npos) << r.report;
}

}  // namespace
