// Where a handle is and how it is set, on real loopback handles: a listen
// handle on the IPv6 any address with a local stream socket, a TCP and a
// local stream connection to it. The descriptors' own getsockname and
// getpeername are the oracle.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "ni_allocfail.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::TraceCapture;

namespace {

int Fd(NI_HDL h) { return nitab[NiISlotOf(h)].con.mSocket.socketNo; }
const NI_LIS_PART &Lis(NI_HDL h) { return nitab[NiISlotOf(h)].lis; }

// The address and host-order port of a sockaddr as NI shows them.
void FromSockaddr(const sockaddr_storage &ss, NI_NODEADDR *a, uint16_t *port, std::string *path) {
  *a = NI_ADDR_ANY_I6_INIT;
  *port = 0;
  path->clear();
  if (ss.ss_family == AF_INET) {
    const auto *s4 = reinterpret_cast<const sockaddr_in *>(&ss);
    *a = NI_ADDR_ANY_I4_INIT;
    memcpy(&a->addr[12], &s4->sin_addr, 4);
    *port = ntohs(s4->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
    memcpy(a->addr, &s6->sin6_addr, 16);
    *port = ntohs(s6->sin6_port);
  } else {
    *a = NI_ADDR_LOCAL_INIT;
    *path = reinterpret_cast<const sockaddr_un *>(&ss)->sun_path;
  }
}

// A port that was free a moment ago (a local stream socket needs a port
// chosen before the listen).
uint16_t FreePort() {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  socklen_t len = sizeof sa;
  bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
  close(s);
  return ntohs(sa.sin6_port);
}

class NiHdlQuery : public nitest::NiFixture {
 protected:
  void SetUp() override {
    if (!nitest::HaveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    // IPv6 chosen before the start-up: listens go to the IPv6 any address.
    savedProto_ = NI_USE_IP_PROTO;
    NI_USE_IP_PROTO = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
    NiFixture::SetUp();
    ASSERT_TRUE(NiIsIPv6Activated());
    dir_ = nitest::UseUdsDir("ni_hdlquery");
    ASSERT_FALSE(dir_.empty());
    port_ = FreePort();
    ASSERT_EQ(NiServerHandleForPort(&port_, &lis_), 0) << nitest::Detail();
    ASSERT_NE(Lis(lis_).mUDSocket.socketNo, NI_INVALID_SOCK);
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    ASSERT_EQ(NiHandleForAddrEx(&lo, port_, NI_PROTO_FAM_IPv4, 0, 0, 10000, nullptr, &tcp_), 0);
    ASSERT_EQ(NiAcceptEx(lis_, 10000, &tcpAcc_, nullptr, nullptr), 0);
    ASSERT_EQ(NiHandleForAddrEx(&lo, port_, NI_PROTO_FAM_LOCAL, 0, 0, 10000, nullptr, &uds_), 0);
    ASSERT_EQ(NiAcceptEx(lis_, 10000, &udsAcc_, nullptr, nullptr), 0);
    ASSERT_EQ(nitab[NiISlotOf(uds_)].con.mSocket.family, SI_AF_UNIX);
    ErrFree();
  }
  void TearDown() override {
    for (NI_HDL h : {udsAcc_, uds_, tcpAcc_, tcp_, lis_})
      if (h != NI_INVALID_HDL) {
        EXPECT_EQ(NiCloseHandle(h), 0);
      }
    if (!dir_.empty()) EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    NiFixture::TearDown();
    if (savedProto_ >= 0) NI_USE_IP_PROTO = savedProto_;
  }
  std::string dir_;
  int savedProto_ = -1;
  uint16_t port_ = 0;
  NI_HDL lis_ = -1, tcp_ = -1, tcpAcc_ = -1, uds_ = -1, udsAcc_ = -1;
};

// Own and peer address of every connection equal what its descriptor
// reports; the family bits and the reverse look-up of the descriptor agree.
TEST_F(NiHdlQuery, ConnectionsShowTheirSocketsAddresses) {
  struct Row {
    const char *what;
    NI_HDL hdl;
    int proto;
  } rows[] = {
      {"TCP client (IPv4 socket)", tcp_, NI_PROTO_FAM_IPv4},
      {"TCP accepted (IPv6 socket, mapped peer)", tcpAcc_, NI_PROTO_FAM_IPv4},
      {"local stream client", uds_, NI_PROTO_FAM_LOCAL},
      {"local stream accepted", udsAcc_, NI_PROTO_FAM_LOCAL},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    for (bool peer : {false, true}) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ASSERT_EQ(peer ? getpeername(Fd(r.hdl), reinterpret_cast<sockaddr *>(&ss), &len)
                     : getsockname(Fd(r.hdl), reinterpret_cast<sockaddr *>(&ss), &len),
                0);
      NI_NODEADDR want;
      uint16_t wantPort;
      std::string wantPath;
      FromSockaddr(ss, &want, &wantPort, &wantPath);
      NI_NODEADDR got = NI_ADDR_ANY_I6_INIT;
      uint16_t gotPort = 4711;
      ZOR_UC path[NI_UDS_PATH_LEN] = cU("stale");
      int rc = peer ? NiHdlGetPeer(r.hdl, &got, &gotPort, path)
                    : NiHdlGetName(r.hdl, &got, &gotPort, path);
      ASSERT_EQ(rc, 0) << (peer ? "peer" : "own");
      EXPECT_TRUE(NI_ADDR_EQUAL(&got, &want)) << nitest::Text(got) << " vs " << nitest::Text(want);
      EXPECT_EQ(gotPort, wantPort);
      EXPECT_EQ(Narrow(path), wantPath);
    }
    EXPECT_EQ(NiGetHdlProto(r.hdl), r.proto);
    NI_HDL found = 0;
    EXPECT_EQ(NiSockToHdl(Fd(r.hdl), &found), 0);
    EXPECT_EQ(found, r.hdl);
    SI_SOCK s{};
    EXPECT_EQ(NiGetSiSocket(r.hdl, &s), 0);
    EXPECT_EQ(s.socketNo, Fd(r.hdl));
  }
  // The peer saved at the accept is the client's own address.
  NI_NODEADDR saved, own;
  uint16_t savedPort = 0, ownPort = 0;
  ASSERT_EQ(NiHdlGetSavedPeer(tcpAcc_, &saved, &savedPort), 0);
  ASSERT_EQ(NiHdlGetName(tcp_, &own, &ownPort, nullptr), 0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&saved, &own));
  EXPECT_EQ(savedPort, ownPort);
}

// A listen handle: the port only when the address is asked for, the path
// of its local stream socket, the family bits of both sockets, and either
// descriptor leads back to it.
TEST_F(NiHdlQuery, ListenHandleNameProtoAndSockets) {
  uint16_t port = 4711;
  EXPECT_EQ(NiHdlGetName(lis_, nullptr, &port, nullptr), 0);
  EXPECT_EQ(port, 0);
  NI_NODEADDR a = NI_ADDR_LOCAL_I4_INIT;
  ZOR_UC path[NI_UDS_PATH_LEN] = cU("");
  ASSERT_EQ(NiHdlGetName(lis_, &a, &port, path), 0);
  EXPECT_EQ(port, port_);
  EXPECT_TRUE(NI_ADDR_EQUAL(&a, &NI_ADDR_ANY_I6_INIT)) << nitest::Text(a);
  EXPECT_EQ(Narrow(path), dir_ + "/s" + std::to_string(port_));
  EXPECT_EQ(NiGetHdlProto(lis_), 7);
  for (int fd : {Lis(lis_).mIPSocket.socketNo, Lis(lis_).mUDSocket.socketNo}) {
    NI_HDL found = NI_INVALID_HDL;
    EXPECT_EQ(NiSockToHdl(fd, &found), 0) << fd;
    EXPECT_EQ(found, lis_) << fd;
  }
  // Bound to the IPv4 loopback through an IPv6 socket: IPv4 only.
  NI_HDL lis4 = NI_INVALID_HDL;
  uint16_t p4 = 0;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &p4, &lis4), 0);
  EXPECT_EQ(NiGetHdlProto(lis4), NI_PROTO_FAM_IPv4);
  EXPECT_EQ(NiCloseHandle(lis4), 0);
}

// Every refusal: its failure value, NIEINVAL and the reason, the outputs
// as the contract says.
TEST_F(NiHdlQuery, RefusalsRecordTheReason) {
  const int unknownFd = dup(0);
  NI_NODEADDR a;
  uint16_t port = 4711;
  NI_HDL found = 0;
  SI_SOCK s{};
  // Each call runs inside the row so that its error information is read next.
  auto row = [&](const char *what, auto call, int want, const char *detail) {
    SCOPED_TRACE(what);
    ErrFree();
    EXPECT_EQ(call(), want);
    EXPECT_EQ(nitest::Rc(), NIEINVAL);
    EXPECT_NE(nitest::Detail().find(detail), std::string::npos) << nitest::Detail();
  };
  row(
      "peer of a listen handle", [&] { return NiHdlGetPeer(lis_, &a, &port, nullptr); }, NIEINVAL,
      "NiHdlGetPeer: parameter invalid (pHdl->mType == NI_LISTEN)");
  EXPECT_EQ(port, 4711);  // a refused call writes nothing
  row(
      "no port output", [&] { return NiHdlGetName(tcp_, &a, nullptr, nullptr); }, NIEINVAL,
      "parameter invalid (pServNo == NULL)");
  row(
      "no address output", [&] { return NiHdlGetSavedPeer(tcp_, nullptr, &port); }, NIEINVAL,
      "parameter invalid (pNodeAddr == NULL)");
  row(
      "socket of a listen handle", [&] { return NiGetSiSocket(lis_, &s); }, NIEINVAL,
      "pHdl->mType == NI_LISTEN");
  row(
      "no socket output", [&] { return NiGetSiSocket(tcp_, nullptr); }, NIEINVAL,
      "parameter invalid (pSocket == NULL)");
  row(
      "proto of no handle", [&] { return NiGetHdlProto(-1); }, 0, "invalid hdl");
  row(
      "negative descriptor", [&] { return NiSockToHdl(-1, &found); }, NIEINVAL,
      "NiSockToHdl: parameter invalid (socketNo < 0)");
  row(
      "no handle output", [&] { return NiSockToHdl(3, nullptr); }, NIEINVAL,
      "parameter invalid (pHandle == NULL)");
  row(
      "descriptor of no handle", [&] { return NiSockToHdl(unknownFd, &found); }, NIEINVAL,
      ("NiSockToHdl: sock " + std::to_string(unknownFd) + " not found").c_str());
  EXPECT_EQ(found, NI_INVALID_HDL);
  row(
      "status of a listen handle", [&] { return NiHdlGetStatus(lis_); }, NIEINVAL,
      "pHdl->mType == NI_LISTEN");
  close(unknownFd);
}

// The block mode switches the descriptor; the status peeks without taking
// anything and sees the peer's close.
TEST_F(NiHdlQuery, BlockModeAndStatus) {
  EXPECT_EQ(NiHdlGetBlockmode(tcpAcc_), 0);  // an accepted handle starts non-blocking
  ASSERT_EQ(NiHdlSetBlockmode(tcpAcc_, 1), 0);
  EXPECT_EQ(NiHdlGetBlockmode(tcpAcc_), 1);
  EXPECT_EQ(fcntl(Fd(tcpAcc_), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(NiHdlGetStatus(tcpAcc_), NIETIMEOUT);
  EXPECT_EQ(NiHdlGetBlockmode(tcpAcc_), 1);  // the peek restores the mode
  unsigned written = 0, got = 0;
  ASSERT_EQ(NiWrite(tcp_, "abc", 3, 10000, &written), 0);
  ZOR_RAW buf[8];
  // Data may still be on its way: wait for it as a reader would.
  ASSERT_EQ(NiPeek(tcpAcc_, 10000), 0);
  EXPECT_EQ(NiHdlGetStatus(tcpAcc_), 0);
  ASSERT_EQ(NiRead(tcpAcc_, buf, sizeof buf, 10000, &got), 0);
  EXPECT_EQ(got, 3u);
  ASSERT_EQ(NiHdlSetBlockmode(tcpAcc_, 0), 0);
  EXPECT_NE(fcntl(Fd(tcpAcc_), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(NiCloseHandle(tcp_), 0);
  tcp_ = NI_INVALID_HDL;
  ASSERT_EQ(NiPeek(tcpAcc_, 10000), 0);
  EXPECT_EQ(NiHdlGetStatus(tcpAcc_), NIECONN_BROKEN);
}

std::atomic<int> allocCalls{0};
int CountingAlloc(NIBUFFER **pp, unsigned size, const ZOR_UC *name) {
  ++allocCalls;
  return NiBufIAllocDefault(pp, size, name);
}

// Parameters: 50 only through the long form; 60 read by the buffered layer
// but refused by the short getter; 61 makes a plain handle buffered, whose
// allocation function (63) then serves every received message.
TEST_F(NiHdlQuery, HandleParameters) {
  NI_PARAM_DATA d{};
  d.param = NIHP_SINGLE_READ;
  d.datatype = NI_DT_BOOL;
  d.value.bool_val = 1;
  {
    TraceCapture trc(2);
    ASSERT_EQ(NiSetHdlParamEx(tcp_, &d), 0);
    EXPECT_TRUE(trc.Has("NiSetSingleRead: switch on SINGLE READ MODE for hdl " +
                        std::to_string(tcp_) + "/sock " + std::to_string(Fd(tcp_))))
        << trc.Text();
  }
  EXPECT_EQ(NiGetSingleRead(tcp_), 1);
  int v = -1;
  ASSERT_EQ(NiGetHdlParam(tcp_, NIHP_SINGLE_READ, &v), 0);
  EXPECT_EQ(v, 1);
  unsigned char zero = 0;
  ErrFree();
  EXPECT_EQ(NiSetHdlParam(tcp_, NIHP_SINGLE_READ, &zero), NIEINVAL);
  EXPECT_NE(
      nitest::Detail().find("NiSetHdlParam: invalid param 50 for hdl " + std::to_string(tcp_)),
      std::string::npos)
      << nitest::Detail();
  EXPECT_EQ(NiGetSingleRead(tcp_), 1);
  {
    // A traced handle writes the line from level 1, as its other flow lines.
    TraceCapture trc(1);
    nitab[NiISlotOf(tcp_)].mTrace = 1;
    EXPECT_EQ(NiSetSingleRead(tcp_, 0x100), 0);  // low byte only
    nitab[NiISlotOf(tcp_)].mTrace = 0;
    EXPECT_TRUE(trc.Has("NiSetSingleRead: switch off SINGLE READ MODE for hdl " +
                        std::to_string(tcp_) + "/sock " + std::to_string(Fd(tcp_))))
        << trc.Text();
  }
  EXPECT_EQ(NiGetSingleRead(tcp_), 0);

  // 51: the keep-alive answer is awaited.
  d.param = NIHP_PING_PENDING;
  ASSERT_EQ(NiSetHdlParamEx(tcp_, &d), 0);
  EXPECT_EQ(nitab[NiISlotOf(tcp_)].con.mCheckState, 1);

  // 61 turns the accepted handle into a buffered one.
  unsigned char on = NI_BUFSTAT_ON;
  {
    TraceCapture trc(2);
    ASSERT_EQ(NiSetHdlParam(tcpAcc_, NIHP_BUFSTAT, &on), 0);
    EXPECT_TRUE(
        trc.Has("call may cause problems with select sets (hdl " + std::to_string(tcpAcc_) + ")"))
        << trc.Text();
  }
  ASSERT_NE(nitab[NiISlotOf(tcpAcc_)].mXHdl, nullptr);
  d = NI_PARAM_DATA{};
  d.param = NIHP_TALKMODE;
  ASSERT_EQ(NiGetHdlParamEx(tcpAcc_, &d), 0);
  EXPECT_EQ(d.datatype, NI_DT_RAW);
  EXPECT_EQ(d.value.raw_val, NI_MESG_IO);
  ErrFree();
  EXPECT_EQ(NiGetHdlParam(tcpAcc_, NIHP_TALKMODE, &v), NIEINVAL);
  EXPECT_NE(nitest::Detail().find("NiGetHdlParam: invalid param 60"), std::string::npos)
      << nitest::Detail();
  // Queue limits through the short forms.
  int limit = 7;
  ASSERT_EQ(NiSetHdlParam(tcpAcc_, NIHP_MAX_QUEUE, &limit), 0);
  ASSERT_EQ(NiGetHdlParam(tcpAcc_, NIHP_MAX_QUEUE, &v), 0);
  EXPECT_EQ(v, 7);
  // The single-read switch of a buffered handle is still this layer's.
  ASSERT_EQ(NiGetHdlParam(tcpAcc_, NIHP_SINGLE_READ, &v), 0);
  EXPECT_EQ(v, 0);

  allocCalls = 0;
  ASSERT_EQ(NiSetHdlParam(tcpAcc_, NIHP_ALLOC_FUNC, reinterpret_cast<const void *>(&CountingAlloc)),
            0);
  d = NI_PARAM_DATA{};
  d.param = NIHP_ALLOC_FUNC;
  ASSERT_EQ(NiGetHdlParamEx(tcpAcc_, &d), 0);
  EXPECT_EQ(d.value.allocfunc_val, &CountingAlloc);
  for (int i = 0; i < 2; ++i) {
    unsigned written = 0;
    ASSERT_EQ(NiWrite(tcp_, "hello", 5, 10000, &written), 0);
    NIBUFFER *b = nullptr;
    ASSERT_EQ(NiBufReceive(tcpAcc_, &b, 10000), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->mpData), b->mDataLen), "hello");
    NiBufFree(&b);
  }
  EXPECT_GE(allocCalls.load(), 2);
}

// Parameter refusals leave the handle as it was.
TEST_F(NiHdlQuery, ParameterRefusals) {
  NI_PARAM_DATA d{};
  int v = 0;
  unsigned char byte = NI_BUFSTAT_OFF;
  auto row = [](const char *what, int rc, const std::string &detail) {
    EXPECT_TRUE(nitest::RefusedWith(rc, detail)) << what;
  };
  d.param = 99;
  row("unknown number (set)", NiSetHdlParamEx(tcp_, &d),
      ("NiSetHdlParam: invalid param 99 for hdl " + std::to_string(tcp_)).c_str());
  row("unknown number (get)", NiGetHdlParamEx(tcp_, &d),
      ("NiGetHdlParamEx: invalid param 99 for hdl " + std::to_string(tcp_)).c_str());
  row("unknown number (short get)", NiGetHdlParam(tcp_, 1000, &v), "invalid param 1000");
  d.param = NIHP_SINGLE_READ;
  d.datatype = NI_DT_RAW;
  row("single read as raw", NiSetHdlParamEx(tcp_, &d), "pParamData->datatype != NI_DT_BOOL");
  row("buffering off on a plain handle", NiSetHdlParam(tcp_, NIHP_BUFSTAT, &byte),
      "pParamData->value.raw_val != NI_BUFSTAT_ON");
  EXPECT_EQ(nitab[NiISlotOf(tcp_)].mXHdl, nullptr);
  row("null value", NiSetHdlParam(tcp_, NIHP_MAX_QUEUE, nullptr),
      "parameter invalid (pValue == NULL)");
  row("null output", NiGetHdlParam(tcp_, NIHP_SINGLE_READ, nullptr),
      "parameter invalid (pValue == NULL)");
  row("null record", NiSetHdlParamEx(tcp_, nullptr), "parameter invalid (pParamData == NULL)");
  // A listen handle has neither switch: its sockets share those bytes.
  const NI_LIS_PART before = Lis(lis_);
  d.datatype = NI_DT_BOOL;
  d.value.bool_val = 1;
  row("single read of a listen handle", NiSetHdlParamEx(lis_, &d), "pHdl->mType == NI_LISTEN");
  row("single read of a listen handle (get)", NiGetHdlParamEx(lis_, &d),
      "pHdl->mType == NI_LISTEN");
  d.param = NIHP_PING_PENDING;
  row("ping pending on a listen handle", NiSetHdlParamEx(lis_, &d), "pHdl->mType == NI_LISTEN");
  byte = NI_BUFSTAT_ON;
  row("buffering on for a listen handle", NiSetHdlParam(lis_, NIHP_BUFSTAT, &byte),
      "pHdl->mType == NI_LISTEN");
  EXPECT_EQ(nitab[NiISlotOf(lis_)].mXHdl, nullptr);
  EXPECT_EQ(memcmp(&before, &Lis(lis_), sizeof before), 0);
  row("stale handle", NiSetHdlParamEx(tcp_ ^ 1, &d), "invalid hdl");
}

// Buffering switched on without memory for the buffered layer: the call
// fails, and the handle stays a plain one that reads and writes as before.
using NiHdlParamBuffered = nitest::NiFixture;

TEST_F(NiHdlParamBuffered, SwitchThatFoundNoMemoryIsNoSuccess) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NITAB *p = nitest::ConnectedHandle(sv[0], SI_AF_UNIX);
  ASSERT_NE(p, nullptr);
  const unsigned char on = NI_BUFSTAT_ON;
  nitest::FailNextAlloc(sizeof(NI_XHDL));
  EXPECT_EQ(NiSetHdlParam(p->mHdl, NIHP_BUFSTAT, &on), NIEINTERN);
  EXPECT_FALSE(nitest::AllocFailPending());
  EXPECT_EQ(p->mXHdl, nullptr);
  EXPECT_EQ(NiSetHdlParam(p->mHdl, NIHP_BUFSTAT, &on), 0);
  EXPECT_NE(p->mXHdl, nullptr);
  EXPECT_EQ(NiCloseHandle(p->mHdl), 0);
  close(sv[1]);
}

}  // namespace
