// Socket controls of a handle against getsockopt(2) and a Python peer;
// multicast groups in a namespace of the test's own; the local host name
// and the local-address check; the verification of the own host name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "krn/fi/fi.h"
#include "krn/si/sipuxsys.h"
#include "krn/thr/thr.h"
#include "ni_allocfail.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::Addr;
using nitest::FdCount;
using nitest::HandleCount;
using nitest::InNamespace;
using nitest::NsResult;
using nitest::Peer;
using nitest::Text;
using nitest::TraceCapture;

namespace {

class NiCtl : public nitest::NiFixture {
 protected:
  // A listen handle on 127.0.0.1 and a connection accepted on it from a
  // Python peer started with `mode`.
  struct Pair {
    NI_HDL lis = NI_INVALID_HDL;
    NI_HDL acc = NI_INVALID_HDL;
    std::unique_ptr<Peer> peer;
    NITAB *p() const { return &nitab[NiISlotOf(acc)]; }
    ~Pair() {
      if (acc != NI_INVALID_HDL) {
        EXPECT_EQ(NiCloseHandle(acc), 0);
      }
      if (lis != NI_INVALID_HDL) {
        EXPECT_EQ(NiCloseHandle(lis), 0);
      }
    }
  };
  static void Accept(Pair &pr, std::vector<std::string> peerArgs) {
    uint16_t port = NI_FINDSERV_OS;
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &pr.lis), 0);
    peerArgs.insert(peerArgs.begin() + 1, {"127.0.0.1", std::to_string(port)});
    pr.peer.reset(new Peer(peerArgs));
    ASSERT_EQ(NiAcceptEx(pr.lis, 10000, &pr.acc, nullptr, nullptr), 0);
  }
  static int SysOpt(int fd, int level, int option) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(getsockopt(fd, level, option, &v, &len), 0);
    return v;
  }
};

// The probe leaves the byte in the socket and the handle in its mode.
TEST_F(NiCtl, StatusProbe) {
  Pair pr;
  Accept(pr, {"send", "x"});
  ASSERT_EQ(pr.peer->Line(), "SENT");
  NITAB *p = pr.p();
  ASSERT_EQ(NiIBlockMode(p, 1, 0), 0);
  EXPECT_EQ(NiIHdlGetStatus(p), 0);
  EXPECT_EQ(NiIHdlGetStatus(p), 0);  // still there
  EXPECT_EQ(p->mBlockMode, 1);
  EXPECT_FALSE(fcntl(p->con.mSocket.socketNo, F_GETFL) & O_NONBLOCK);
  char c = 0;
  EXPECT_EQ(recv(p->con.mSocket.socketNo, &c, 1, 0), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(NiIHdlGetStatus(p), NIETIMEOUT);  // alive, nothing pending
  EXPECT_EQ(p->mBlockMode, 1);
  pr.peer->Stop();  // the peer closes
  EXPECT_EQ(NiIPeek(p, SI_PEEK_RD, 10000), 0);
  EXPECT_EQ(NiIHdlGetStatus(p), NIECONN_BROKEN);
}

// Shutdown after the peer reset the connection still succeeds.
TEST_F(NiCtl, ShutdownAfterPeerReset) {
  Pair pr;
  Accept(pr, {"connect", "rst"});
  ASSERT_NE(pr.peer->Value("LOCAL"), "");
  pr.peer->Send("go");
  ASSERT_EQ(pr.peer->Line(), "RESET");
  NITAB *p = pr.p();
  ASSERT_EQ(NiIPeek(p, SI_PEEK_RD, 10000), 0);
  EXPECT_EQ(NiIShutdownHandle(p, NI_SHUT_RDWR), 0);
  ErrFree();
  EXPECT_EQ(NiIShutdownHandle(p, 3), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiIShutdownHandle: invalid howTo 3");
}

TEST_F(NiCtl, ShutdownDirections) {
  struct {
    int how;
    const char *line;
  } cases[] = {{NI_SHUT_RD, "shutdown r- of hdl"},
               {NI_SHUT_WR, "shutdown -w of hdl"},
               {NI_SHUT_RDWR, "shutdown rw of hdl"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Pair pr;
    Accept(pr, {"connect"});
    TraceCapture trc(2);
    EXPECT_EQ(NiIShutdownHandle(pr.p(), c.how), 0);
    EXPECT_TRUE(trc.Has(c.line)) << trc.Text();
  }
}

TEST_F(NiCtl, BlockModeLeavesAnUnchangedMode) {
  Pair pr;
  Accept(pr, {"connect"});
  NITAB *p = pr.p();
  ASSERT_EQ(p->mBlockMode, 0);
  TraceCapture trc(3);
  EXPECT_EQ(NiIBlockMode(p, 0, 1), 0);
  EXPECT_TRUE(trc.Has("NiIBlockMode: leave blockmode for hdl")) << trc.Text();
  EXPECT_FALSE(trc.Has("set blockmode"));
  EXPECT_EQ(NiIBlockMode(p, 1, 1), 0);
  EXPECT_TRUE(trc.Has("set blockmode for hdl"));
  EXPECT_FALSE(fcntl(p->con.mSocket.socketNo, F_GETFL) & O_NONBLOCK);
  // A traced handle shows the detail line from level 2, not from 1.
  p->mTrace = 1;
  for (int level : {1, 2}) {
    TraceCapture traced(level);
    EXPECT_EQ(NiIBlockMode(p, 1, 1), 0);
    EXPECT_EQ(traced.Has("leave blockmode for hdl"), level == 2) << level << traced.Text();
  }
  p->mTrace = 0;
}

// Options set through the handle are what getsockopt(2) reads, and what
// the getter reads back.
TEST_F(NiCtl, OptionsAgainstGetsockopt) {
  Pair pr;
  Accept(pr, {"connect"});
  NITAB *p = pr.p();
  const int fd = p->con.mSocket.socketNo;
  struct {
    int level, option, sysLevel, sysOption;
    unsigned char on;
  } flags[] = {{SI_IPPROTO_TCP, SI_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, 0},
               {SI_SOL_SOCKET, SI_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, 1},
               {SI_SOL_SOCKET, SI_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, 0}};
  for (const auto &f : flags) {
    SCOPED_TRACE(f.option);
    unsigned char v = f.on;
    SI_OPT_VAL val{};
    val.pValue = &v;
    val.valueLen = 1;
    TraceCapture trc(2);
    ASSERT_EQ(NiISetSockOpt(p, f.level, f.option, &val, f.on ? cU("TRUE") : cU("FALSE")), 0);
    EXPECT_EQ(SysOpt(fd, f.sysLevel, f.sysOption) != 0, f.on != 0);
    unsigned char back = 7;
    val.pValue = &back;
    ASSERT_EQ(NiIGetSockOpt(p, f.level, f.option, &val), 0);
    EXPECT_EQ(back, f.on);
    EXPECT_TRUE(trc.Has(f.on ? " to TRUE" : " to FALSE")) << trc.Text();
  }
  int size = 65536;
  SI_OPT_VAL val{};
  val.pValue = &size;
  val.valueLen = sizeof size;
  ASSERT_EQ(NiISetSockOpt(p, SI_SOL_SOCKET, SI_SO_RCVBUF, &val, nullptr), 0);
  EXPECT_EQ(SysOpt(fd, SOL_SOCKET, SO_RCVBUF), 2 * 65536);  // the kernel doubles it
  // A failing option names level and option.
  ErrFree();
  SiPInjectErrno(SI_P_SETSOCKOPT, ENOPROTOOPT);
  EXPECT_EQ(NiISetSockOpt(p, SI_SOL_SOCKET, SI_SO_RCVBUF, &val, nullptr), NIEINVAL);
  ZOR_UC name[64];
  EXPECT_EQ(Narrow(NiIOptName(SI_SOL_SOCKET, SI_SO_RCVBUF, name, std::size(name))),
            "SOL_SOCKET-SO_RCVBUF");
  const struct {
    int level, option;
    const char *name;
  } names[] = {
      {SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_IF, "IPPROTO_IPV6-IPV6_MULTICAST_IF"},
      {SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_HOPS, "IPPROTO_IPV6-IPV6_MULTICAST_HOPS"},
      {SI_IPPROTO_IPV6, SI_IPV6_MULTICAST_LOOP, "IPPROTO_IPV6-IPV6_MULTICAST_LOOP"},
      {SI_IPPROTO_IPV6, SI_IPV6_ADD_MEMBERSHIP, "IPPROTO_IPV6-IPV6_JOIN_GROUP"},
      {SI_IPPROTO_IPV6, SI_IPV6_DROP_MEMBERSHIP, "IPPROTO_IPV6-IPV6_LEAVE_GROUP"},
      {SI_IPPROTO_IP, SI_IP_ADD_MEMBERSHIP, "IPPROTO_IP-IP_ADD_MEMBERSHIP"},
      {SI_IPPROTO_TCP, SI_TCP_NODELAY, "SI_IPPROTO_TCP-TCP_NODELAY"},
      {99, 98, "?-?"},
  };
  for (const auto &n : names)
    EXPECT_EQ(Narrow(NiIOptName(n.level, n.option, name, std::size(name))), n.name);
}

// A listen handle with only its local stream socket: options land there;
// a router-interface handle is refused.
TEST_F(NiCtl, OptionsOnListenAndRouterHandles) {
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_LIS, &tf), 0);
  p->lis.mUDSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  ASSERT_EQ(NiIInitSocket(p, &p->lis.mUDSocket), 0);
  int size = 100000;
  SI_OPT_VAL val{};
  val.pValue = &size;
  val.valueLen = sizeof size;
  ASSERT_EQ(NiISetSockOpt(p, SI_SOL_SOCKET, SI_SO_SNDBUF, &val, nullptr), 0);
  EXPECT_EQ(SysOpt(p->lis.mUDSocket.socketNo, SOL_SOCKET, SO_SNDBUF), 200000);
  EXPECT_EQ(NiICloseHandle(p, 0), 0);

  NITAB *ri = nullptr;
  ASSERT_EQ(NiICreateHandle(&ri, NI_INITIAL_RIL, &tf), 0);
  ErrFree();
  EXPECT_EQ(NiISetSockOpt(ri, SI_SOL_SOCKET, SI_SO_SNDBUF, &val, nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(),
            "NiISetSockOpt: not supported for RI hdl " + std::to_string(ri->mHdl));
  EXPECT_EQ(NiIBlockMode(ri, 0, 0), NIEINVAL);
  EXPECT_EQ(NiIShutdownHandle(ri, NI_SHUT_RD), NIEINVAL);
  // A router entry never set up has nothing to close: only its slot goes.
  (void)NiICloseHandle(ri, 0);
}

// Joining and leaving groups on datagram entries, in a namespace whose
// link routes multicast.
TEST_F(NiCtl, MulticastGroups) {
  NEED_NAMESPACE();
  NsResult r = InNamespace(nitest::kNsWithLink, [] {
    std::string out;
    NiExit();
    setenv("ZOR_IPv6_ACTIVE", "1", 1);
    NiInit();
    for (const char *g : {"239.1.1.1", "ff02::1"}) {
      NI_NODEADDR group = Addr(g);
      NITAB *p = nullptr;
      NiICreateHandle(&p, NI_INITIAL_CON, &tf);
      const bool v4 = NI_IS_ADDR_IPv4(&group);
      p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, v4 ? SI_AF_INET : SI_AF_INET6, SI_SOCK_DGRAM, 0};
      NiIInitSocket(p, &p->con.mSocket);
      NiISetStat(p, NI_DG_UNCONNECTED, cU("test"));
      const int join = NiIDgHdlGroupAdm(p, &group, nullptr, 1);
      const int again = NiIDgHdlGroupAdm(p, &group, nullptr, 1);  // already a member
      const int leave = NiIDgHdlGroupAdm(p, &group, nullptr, 0);
      const int leaveAgain = NiIDgHdlGroupAdm(p, &group, nullptr, 0);  // not a member
      char line[64];
      snprintf(line, sizeof line, "%s:%d,%d,%d,%d ", g, join, again, leave, leaveAgain);
      out += line;
      EXPECT_EQ(NiICloseHandle(p, 0), 0);
    }
    return out;
  });
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.report, "239.1.1.1:0,-1,0,-10 ff02::1:0,-1,0,-10 ");
}

TEST_F(NiCtl, LocalCheck) {
  struct {
    const char *addr;
    unsigned char local;
  } cases[] = {{"127.0.0.1", 1}, {"127.1.2.3", 1}, {"::1", 1}, {"0.0.0.0", 0}, {"::", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.addr);
    NI_NODEADDR a = Addr(c.addr);
    EXPECT_EQ(NiLocalCheck(&a), c.local);
  }
  // Loopback and the any addresses are answered without a socket.
  SiPInjectErrno(SI_P_SOCKET, EMFILE, 5);
  NI_NODEADDR lo = Addr("127.1.2.3"), any = Addr("0.0.0.0");
  EXPECT_EQ(NiLocalCheck(&lo), 1);
  EXPECT_EQ(NiLocalCheck(&any), 0);
  // A probe that cannot be made answers "not local".
  ErrFree();
  NI_NODEADDR other = Addr("192.0.2.77");
  EXPECT_EQ(NiLocalCheck(&other), 0);
  EXPECT_EQ(nitest::Rc(), NIEINTERN);
  SiPInjectClear();
  ErrFree();
  EXPECT_EQ(NiLocalCheck(nullptr), 0);
  EXPECT_EQ(nitest::Detail(), "NiLocalCheck: parameter invalid (pNodeAddr == NULL)");
}

TEST_F(NiCtl, LocalCheckInANamespace) {
  NEED_NAMESPACE();
  NsResult r = InNamespace(nitest::kNsWithLink, [] {
    NI_NODEADDR own = Addr("192.0.2.10"), other = Addr("198.51.100.7");
    return std::to_string(NiLocalCheck(&own)) + std::to_string(NiLocalCheck(&other));
  });
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.report, "10");
}

TEST_F(NiCtl, LocalName) {
  char sys[256] = {};
  ASSERT_EQ(gethostname(sys, sizeof sys), 0);
  const std::string name = sys;
  ZOR_UC buf[65];
  ASSERT_EQ(NiIGetLocalName(buf, std::size(buf)), 0);
  EXPECT_EQ(Narrow(buf), name.substr(0, 63));
  if (name.size() < 64 && !name.empty()) {
    // A buffer as long as the name holds all but its last character.
    std::vector<ZOR_UC> exact(name.size());
    ErrFree();
    EXPECT_EQ(NiIGetLocalName(exact.data(), static_cast<unsigned>(exact.size())), NIETOO_SMALL);
    EXPECT_EQ(Narrow(exact.data()), name.substr(0, name.size() - 1));
    EXPECT_EQ(nitest::Detail(), "NiIGetLocalName: " + std::to_string(name.size()) +
                                    "<=" + std::to_string(name.size()));
  }
  EXPECT_EQ(NiILHInit(), NIECALL);  // read by the start-up already
  EXPECT_EQ(NiILHRelease(), 0);
  EXPECT_EQ(NiIGetLocalName(buf, std::size(buf)), 0);  // read again on demand
  EXPECT_EQ(Narrow(buf), name.substr(0, 63));
}

// A lazy start-up that fails is traced by the start-up itself; the name
// calls hand its code on and write no line of their own (each once wrote
// "NiInit failed" after it).
TEST_F(NiCtl, NameCallsHandOnAFailedStartUp) {
  struct {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"NiMyHostName",
       [] {
         ZOR_UC b[NI_MAX_HOSTNAME_LEN];
         return NiMyHostName(b, NI_MAX_HOSTNAME_LEN);
       }},
      {"NiGetOwnFQDN",
       [] {
         ZOR_UC b[NI_MAX_HOSTNAME_LEN];
         return NiGetOwnFQDN(b, NI_MAX_HOSTNAME_LEN, nullptr);
       }},
      {"NiMyAddrCheck", [] { return NiMyAddrCheck(nullptr, nullptr); }},
      {"NiMyAddrVerify", [] { return NiMyAddrVerify(nullptr, 1000, nullptr); }},
  };
  // The free table of the start-up's handle table finds no memory.
  const size_t freeTable = static_cast<size_t>(FtGetAdmSize("NITAB_FREE", NI_DEFAULT_HDLS, 4));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    while (niIsInitialized.load() > 0) ASSERT_EQ(NiExit(), 0);
    TraceCapture trc(2);
    nitest::FailNextAlloc(freeTable);
    EXPECT_EQ(c.call(), NIEINTERN);
    EXPECT_FALSE(nitest::AllocFailPending());
    EXPECT_EQ(niIsInitialized.load(), 0);
    const std::string text = trc.Text();
    EXPECT_NE(text.find("malloc failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("NiInit failed"), std::string::npos) << text;
  }
}

// The own host name's check: loopback is refused at once with the connect
// check, without opening anything.
TEST_F(NiCtl, VerifyRefusesLoopback) {
  const int fds = FdCount(), hdls = HandleCount();
  SiPInjectErrno(SI_P_SOCKET, EMFILE, 5);
  ErrFree();
  NI_NODEADDR out = NI_ADDR_ANY_I4_INIT;
  EXPECT_EQ(NiIMyAddrVerify(cU("127.0.0.1"), 1000, &out, 1), NIEMYHOST_VERIFY);
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), "verify own hostname '127.0.0.1' failed");
  EXPECT_TRUE(NI_ADDR_EQUAL(&out, &NI_ADDR_ANY_I4_INIT));
  SiPInjectClear();
  EXPECT_EQ(FdCount(), fds);
  EXPECT_EQ(HandleCount(), hdls);
  // Without the connect check a loopback name passes (a listen is possible).
  EXPECT_EQ(NiIMyAddrVerify(cU("127.0.0.1"), 1000, &out, 0), 0);
  EXPECT_EQ(Text(out), "127.0.0.1");
  EXPECT_EQ(FdCount(), fds);
  EXPECT_EQ(HandleCount(), hdls);
}

// Somebody else's connection that arrives first is not taken for the own
// client: it is closed and the own one accepted.
TEST_F(NiCtl, AcceptOwnClientSkipsOthers) {
  uint16_t port = NI_FINDSERV_OS;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  NITAB *lis = nullptr;
  ASSERT_EQ(NiIListen(&lo, &port, NI_PROTO_FAM_IPv4, 0, 0, &lis), 0);
  Peer intruder({"connect", "127.0.0.1", std::to_string(ntohs(port))});
  ASSERT_NE(intruder.Value("LOCAL"), "");
  NITAB *cli = nullptr;
  int rc = NiIConnect(&lo, port, NI_PROTO_FAM_IPv4, 5000, &tf, &cli);
  ASSERT_EQ(rc, 0);
  TraceCapture trc(1);
  NITAB *srv = nullptr;
  ASSERT_EQ(NiIAcceptOwnClient(lis, cli, 5000, &srv), 0);
  NI_NODEADDR own;
  uint16_t ownPort = 0;
  ASSERT_EQ(NiIGetSockName(cli, &cli->con.mSocket, &own, &ownPort, nullptr, 1), 0);
  EXPECT_EQ(srv->con.mPeerPort, ownPort);
  EXPECT_TRUE(trc.Has("is not the own client; closed")) << trc.Text();
  // Nobody else waits: the next accept times out.
  NITAB *none = nullptr;
  EXPECT_EQ(NiIAccept(lis, 0, &tf, &none), NIETIMEOUT);
  EXPECT_EQ(NiICloseHandle(srv, 0), 0);
  EXPECT_EQ(NiICloseHandle(cli, 0), 0);
  EXPECT_EQ(NiICloseHandle(lis, 1), 0);
}

// An address of a namespace's link is verified there, also while a Python
// client keeps connecting to whatever listens (whether a stranger comes
// first depends on timing; AcceptOwnClientSkipsOthers makes it certain) (the namespace offers a
// hundred ephemeral ports, so the verification's listen port is one of them).
// sysctl where the system keeps it: on PATH, or in /usr/sbin or /sbin,
// which an ordinary user's PATH often leaves out. Empty when it is nowhere.
std::string Sysctl() {
  std::string dirs = getenv("PATH") != nullptr ? getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string path = dirs.substr(at, end - at) + "/sysctl";
    if (end > at && access(path.c_str(), X_OK) == 0) return path;
    at = end + 1;
  }
  return "";
}

TEST_F(NiCtl, VerifyAnAddressOfTheMachine) {
  NEED_NAMESPACE();
  const std::string sysctl = Sysctl();
  if (sysctl.empty())
    GTEST_SKIP() << "no sysctl on PATH nor in /usr/sbin or /sbin (procps): this case narrows the "
                    "namespace's ephemeral ports with it";
  NsResult r = InNamespace(
      std::string(nitest::kNsWithLink) + " && " + sysctl +
          " -qw net.ipv4.ip_local_port_range='40000 40099'",
      [] {
        std::string out;
        NI_NODEADDR got = NI_ADDR_ANY_I4_INIT;
        int rc = NiIMyAddrVerify(cU("192.0.2.10"), 5000, &got, 1);
        out += std::to_string(rc) + " " + Text(got);
        {
          std::vector<std::string> args = {"hammer", "192.0.2.10"};
          for (int port = 40000; port <= 40099; ++port) args.push_back(std::to_string(port));
          Peer hammer(args);
          if (hammer.Line() != "READY") return std::string("no hammer");
          int bad = 0;
          for (int i = 0; i < 20; ++i) {
            rc = NiIMyAddrVerify(cU("192.0.2.10"), 5000, nullptr, 1);
            if (rc != 0) {
              ++bad;
              out += " [" + std::to_string(rc) + " " + nitest::Detail() + "]";
            }
          }
          out += " under load: " + std::to_string(bad) + " failed";
        }
        out += " handles " + std::to_string(HandleCount());
        NI_NODEADDR notOwn{};
        out += " other " + std::to_string(NiIMyAddrVerify(cU("198.51.100.7"), 1000, &notOwn, 0));
        return out;
      });
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.report, "0 192.0.2.10 under load: 0 failed handles 0 other -16");
}

// The public shutdown and descriptor functions check before they act.
TEST_F(NiCtl, PublicShutdownAndDescriptor) {
  Pair pr;
  Accept(pr, {"connect"});
  NITAB *lis = &nitab[NiISlotOf(pr.lis)];
  struct {
    const char *detail;
    int rc;
    NI_HDL hdl;
    int howto;
  } cases[] = {
      {"NiShutdownHandle: parameter invalid (howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR)",
       NIEINVAL, pr.acc, 3},
      {"NiShutdownHandle: parameter invalid (pHdl->mType == NI_LISTEN)", NIEINVAL, pr.lis,
       NI_SHUT_RD},
      {"", 0, pr.acc, NI_SHUT_WR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.detail);
    ErrFree();
    EXPECT_EQ(NiShutdownHandle(c.hdl, c.howto), c.rc);
    if (c.rc != 0) EXPECT_EQ(nitest::Detail(), c.detail);
  }
  int fd = 12345;
  EXPECT_EQ(NiHdlToSock(pr.acc, &fd), 0);
  EXPECT_EQ(fd, pr.p()->con.mSocket.socketNo);
  EXPECT_EQ(NiGetRawSocket(pr.lis, &fd), 0);
  EXPECT_EQ(fd, lis->lis.mIPSocket.socketNo);
  EXPECT_EQ(NiHdlToSock(pr.acc, nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiHdlToSock: parameter invalid (pSocketNo == NULL)");

  // A listen handle with only its local stream socket hands out that one.
  NITAB *uds = nullptr;
  ASSERT_EQ(NiICreateHandle(&uds, NI_INITIAL_LIS, &tf), 0);
  uds->lis.mUDSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  ASSERT_EQ(NiIInitSocket(uds, &uds->lis.mUDSocket), 0);
  NiISetStat(uds, NI_LISTEN, cU("test"));
  EXPECT_EQ(NiHdlToSock(uds->mHdl, &fd), 0);
  EXPECT_EQ(fd, uds->lis.mUDSocket.socketNo);
  EXPECT_EQ(NiICloseHandle(uds, 0), 0);

  // A pending connect is completed first.
  uint16_t port = 0;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  NI_HDL lis2 = NI_INVALID_HDL;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis2), 0);
  NITAB *c = nullptr;
  int rc = NiIConnect(&lo, htons(port), NI_PROTO_FAM_IPv4, 0, &tf, &c);
  ASSERT_TRUE(rc == 0 || rc == NIECONN_PENDING);
  EXPECT_EQ(NiHdlToSock(c->mHdl, &fd), 0);
  EXPECT_EQ(c->mType, NI_CONNECTED);
  EXPECT_EQ(fd, c->con.mSocket.socketNo);
  EXPECT_EQ(NiICloseHandle(c, 0), 0);
  EXPECT_EQ(NiCloseHandle(lis2), 0);
}

}  // namespace
