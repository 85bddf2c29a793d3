// Connect, listen, bind and accept against Python peers on loopback, the
// range walk and the restrictions in namespaces of their own, and no
// descriptor or handle left behind by any failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "krn/si/sipuxsys.h"
#include "krn/thr/thr.h"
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

// Closes a handle the test may have lost already (taken by a close-all or an
// exit it races, or never made): whatever the close answers judges nothing.
void CloseMaybeGone(NI_HDL h) { (void)NiCloseHandle(h); }

class NiConn : public nitest::NiFixture {
 protected:
  void SetUp() override {
    NiFixture::SetUp();
    // Local stream paths of this process only: parallel tests never meet.
    dir_ = testing::TempDir() + "/ni_conn_" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0700);
    SetUdsPattern(dir_ + "/s%d");
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    NiFixture::TearDown();
  }
  static void SetUdsPattern(const std::string &pattern) {
    NI_PARAM_DATA d{};
    d.param = NIP_UDS_PATH;
    d.datatype = NI_DT_UCPTR;
    UcString copy = Widen(pattern);
    d.value.ucptr_val = copy.data();
    ASSERT_EQ(NiSetParamEx(&d), 0);
  }
  static NITAB *Entry(NI_HDL h) { return &nitab[NiISlotOf(h)]; }
  static std::string Local(NI_HDL h) {
    NI_NODEADDR a;
    uint16_t port = 0;
    NITAB *p = Entry(h);
    EXPECT_EQ(NiIGetSockName(p, &p->con.mSocket, &a, &port, nullptr, 1), 0);
    return Text(a) + " " + std::to_string(ntohs(port));
  }
  std::string dir_;
};

struct ConnectForm {
  const char *name;
  std::function<int(const std::string &host, uint16_t port, NI_HDL *)> call;
};

// Every unbuffered public form reaches a Python listener by address and by
// numeric service, over IPv4 and, where the host has it, over ::1; the
// peer Python saw is the handle's own address.
TEST_F(NiConn, PublicFormsReachAPythonListener) {
  const ConnectForm forms[] = {
      {"NiHandle", [](const std::string &h, uint16_t p,
                      NI_HDL *o) { return NiHandle(W(h), W(std::to_string(p)), 5000, o); }},
      {"NiRawHandle", [](const std::string &h, uint16_t p,
                         NI_HDL *o) { return NiRawHandle(W(h), W(std::to_string(p)), 5000, o); }},
      {"NiHandleForProto",
       [](const std::string &h, uint16_t p, NI_HDL *o) {
         return NiHandleForProto(W(h), W(std::to_string(p)), NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6,
                                 5000, o);
       }},
      {"NiRawHandleForProto",
       [](const std::string &h, uint16_t p, NI_HDL *o) {
         return NiRawHandleForProto(W(h), W(std::to_string(p)), 0, 0, o);
       }},
      {"NiHandleEx",
       [](const std::string &h, uint16_t p, NI_HDL *o) {
         return NiHandleEx(W(h), W(std::to_string(p)), 0, 1, 0, 5000, &tf, o);
       }},
      {"NiHandleForAddr",
       [](const std::string &h, uint16_t p, NI_HDL *o) {
         NI_NODEADDR a = Addr(h.c_str());
         return NiHandleForAddr(&a, p, 5000, o);
       }},
      {"NiRawHandleForAddr",
       [](const std::string &h, uint16_t p, NI_HDL *o) {
         NI_NODEADDR a = Addr(h.c_str());
         return NiRawHandleForAddr(&a, p, 0, o);
       }},
      {"NiHandleForAddrEx",
       [](const std::string &h, uint16_t p, NI_HDL *o) {
         NI_NODEADDR a = Addr(h.c_str());
         return NiHandleForAddrEx(&a, p, 0, 0, 0, -1, nullptr, o);
       }},
  };
  std::vector<std::pair<std::string, std::string>> families = {{"4", "127.0.0.1"}};
  if (nitest::HaveIPv6Loopback()) families.push_back({"6", "::1"});
  for (const auto &[fam, host] : families) {
    // An IPv6 target needs an IPv6 socket, which the IPv4-only default of
    // the process would not make.
    NI_USE_IP_PROTO = fam == "6" ? 6 : 2;
    for (const ConnectForm &f : forms) {
      SCOPED_TRACE(std::string(f.name) + " " + host);
      Peer peer({"listen", fam});
      int port = atoi(peer.Value("PORT").c_str());
      ASSERT_GT(port, 0);
      NI_HDL h = NI_INVALID_HDL;
      ASSERT_EQ(f.call(host, static_cast<uint16_t>(port), &h), 0);
      EXPECT_EQ(Entry(h)->mType, NI_CONNECTED);
      EXPECT_EQ(Entry(h)->con.mSocket.family, fam == "6" ? SI_AF_INET6 : SI_AF_INET);
      std::string seen = peer.Value("PEER");
      std::string own = Local(h);
      EXPECT_EQ(seen, own);
      // The socket is the layer's: non-blocking, close-on-exec, no delay.
      int fd = Entry(h)->con.mSocket.socketNo;
      EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      int v = 0;
      socklen_t len = sizeof v;
      ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
      EXPECT_EQ(v, 1);
      EXPECT_EQ(NiCloseHandle(h), 0);
    }
  }
  NI_USE_IP_PROTO = 2;
}

// A Python client is accepted with the address and port Python sees; a
// listen with port 0 (the system) and -1 (the range) tells the port that
// Python then reaches.
TEST_F(NiConn, AcceptsAPythonClientOnTheReturnedPort) {
  for (uint16_t asked : {NI_FINDSERV_OS, NI_FINDSERV_RANGE}) {
    SCOPED_TRACE(asked);
    uint16_t port = asked;
    NI_HDL lis = NI_INVALID_HDL;
    ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
    ASSERT_NE(port, asked);
    if (asked == NI_FINDSERV_RANGE) {
      EXPECT_GE(port, 10000);
      EXPECT_LE(port, 65000);
    }
    Peer peer({"connect", "127.0.0.1", std::to_string(port)});
    std::string local = peer.Value("LOCAL");
    NI_HDL acc = NI_INVALID_HDL;
    NI_NODEADDR from;
    uint16_t fromPort = 0;
    ASSERT_EQ(NiAcceptEx(lis, 10000, &acc, &from, &fromPort), 0);
    EXPECT_EQ(Text(from) + " " + std::to_string(fromPort), local);
    EXPECT_EQ(Entry(acc)->mType, NI_ACCEPTED);
    EXPECT_TRUE(fcntl(Entry(acc)->con.mSocket.socketNo, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(NiCloseHandle(acc), 0);
    EXPECT_EQ(NiCloseHandle(lis), 0);
  }
}

// A peer that never answers is a listener whose accept queue is full.
TEST_F(NiConn, SilentPeerRefusesAfterTheTimeOutOrStaysPending) {
  Peer peer({"fullqueue"});
  uint16_t port = static_cast<uint16_t>(atoi(peer.Value("PORT").c_str()));
  ASSERT_GT(port, 0);
  // The caches know the partner once a caller asked for its name: the
  // failure names it from them, without a resolver of its own.
  NI_NODEADDR target = NI_ADDR_LOCAL_I4_INIT;
  ZOR_UC host[64], serv[32];
  NiAddrToHost2(&target, host, std::size(host));
  NiNoToServ2(port, serv, std::size(serv));
  const int fds = FdCount(), hdls = HandleCount();
  NI_HDL h = 12345;
  EXPECT_EQ(NiHandle(cU("127.0.0.1"), W(std::to_string(port)), 1000, &h), NIECONN_REFUSED);
  EXPECT_EQ(h, NI_INVALID_HDL);
  EXPECT_NE(nitest::Detail().find("connection pending after 1000ms"), std::string::npos);
  // The record names the partner as the caches know it and the socket's
  // error of the connect that did not complete.
  const std::string text = nitest::Fld(ERR_FLD_ERROR);
  EXPECT_EQ(nitest::Fld(ERR_FLD_SYSCALL), "connect");
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERRNO), std::to_string(EINPROGRESS));
  EXPECT_EQ(text, "partner '" + Narrow(host) + ":" + Narrow(serv) + "' not reached");
  EXPECT_EQ(FdCount(), fds);
  EXPECT_EQ(HandleCount(), hdls);

  // The connect step with time-out 0 leaves the handle waiting.
  NITAB *p = nullptr;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiIConnect(&lo, htons(port), NI_PROTO_FAM_IPv4, 0, &tf, &p), NIECONN_PENDING);
  EXPECT_EQ(p->mType, NI_CONN_WAIT);
  EXPECT_EQ(NiICheckPendConnection(p, 0, 1), NIETIMEOUT);
  EXPECT_EQ(p->mType, NI_CONN_WAIT);
  EXPECT_EQ(NiICloseHandle(p, 0), 0);
}

TEST_F(NiConn, PendingConnectCompletesTowardsAListener) {
  uint16_t port = NI_FINDSERV_OS;
  NI_HDL lis = NI_INVALID_HDL;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  NITAB *p = nullptr;
  int rc = NiIConnect(&lo, htons(port), NI_PROTO_FAM_IPv4, 0, &tf, &p);
  ASSERT_TRUE(rc == 0 || rc == NIECONN_PENDING) << rc;
  if (rc == NIECONN_PENDING) {
    EXPECT_EQ(p->mType, NI_CONN_WAIT);
    EXPECT_EQ(NiICheckPendConnection(p, 10000, 1), 0);
  }
  EXPECT_EQ(p->mType, NI_CONNECTED);
  NI_HDL acc = NI_INVALID_HDL;
  EXPECT_EQ(NiAcceptEx(lis, 10000, &acc, nullptr, nullptr), 0);
  EXPECT_EQ(NiCloseHandle(acc), 0);
  EXPECT_EQ(NiICloseHandle(p, 0), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// A connect gets its socket close-on-exec and non-blocking as the socket is
// made: no mode call, no option read but the socket's own two buffer sizes,
// no second look at a completed connect; the handle records the mode and the
// socket has it.
TEST_F(NiConn, ConnectMakesItsSocketInOneStep) {
  uint16_t port = NI_FINDSERV_OS;
  NI_HDL lis = NI_INVALID_HDL;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  for (int round = 0; round < 2; ++round) {
    NITAB *p = nullptr;
    SiPCountStart();
    const int rc = NiIConnect(&lo, htons(port), NI_PROTO_FAM_IPv4, 10000, &tf, &p);
    const unsigned long modes = SiPCount(SI_P_FCNTL), reads = SiPCount(SI_P_GETSOCKOPT);
    SiPCountStop();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(modes, 0u);
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(p->mBlockMode, 0);
    unsigned char blocking = 9, cloexec = 9;
    ASSERT_EQ(SiGetBlockMode(&p->con.mSocket, &blocking), SI_OK);
    ASSERT_EQ(SiGetCloseExec(&p->con.mSocket, &cloexec), SI_OK);
    EXPECT_EQ(blocking, 0);
    EXPECT_EQ(cloexec, 1);
    NI_HDL acc = NI_INVALID_HDL;
    EXPECT_EQ(NiAcceptEx(lis, 10000, &acc, nullptr, nullptr), 0);
    EXPECT_EQ(NiCloseHandle(acc), 0);
    EXPECT_EQ(NiICloseHandle(p, 0), 0);
  }
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// The local port collides: the connect is repeated at once, 20 calls in
// all; fewer collisions cost nothing.
TEST_F(NiConn, PortCollisionsAtConnect) {
  uint16_t port = NI_FINDSERV_OS;
  NI_HDL lis = NI_INVALID_HDL;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  TraceCapture trc(1);
  const int fds = FdCount(), hdls = HandleCount();
  NI_HDL h = NI_INVALID_HDL;
  SiPInjectErrno(SI_P_CONNECT, EADDRINUSE, 20);
  EXPECT_EQ(NiHandleForAddr(&lo, port, 5000, &h), NIESERV_USED);
  EXPECT_TRUE(trc.Has("NiIConnectSocket: port still in use after 20 tries")) << trc.Text();
  EXPECT_EQ(FdCount(), fds);
  EXPECT_EQ(HandleCount(), hdls);
  SiPInjectErrno(SI_P_CONNECT, EADDRINUSE, 19);
  EXPECT_EQ(NiHandleForAddr(&lo, port, 5000, &h), 0);
  NI_HDL acc = NI_INVALID_HDL;
  EXPECT_EQ(NiAcceptEx(lis, 10000, &acc, nullptr, nullptr), 0);
  EXPECT_EQ(NiCloseHandle(acc), 0);
  EXPECT_EQ(NiCloseHandle(h), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// Listening on every address with local stream sockets on: the default
// path of the port is made and removed with the handle.
TEST_F(NiConn, ListenMakesAndRemovesTheDefaultLocalPath) {
  NEED_NAMESPACE();  // port 3300 must be free: the namespace's ports are the test's own
  NsResult r = InNamespace("ip link set lo up", [] {
    NiExit();
    NiInit();
    std::string out;
    const char *path = "/tmp/.zorstream3300";
    struct stat st;
    if (lstat(path, &st) == 0) return std::string("occupied");
    uint16_t port = 3300;
    NI_HDL h = NI_INVALID_HDL;
    int rc = NiServerHandleForPort(&port, &h);
    out += "rc=" + std::to_string(rc);
    NITAB *p = &nitab[NiISlotOf(h)];
    out += lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) ? " made" : " missing";
    out += p->lis.mIPSocket.socketNo >= 0 && p->lis.mUDSocket.socketNo >= 0 ? " both" : " one";
    EXPECT_EQ(NiCloseHandle(h), 0);
    out += lstat(path, &st) == 0 ? " kept" : " removed";
    return out;
  });
  if (r.report == "occupied") GTEST_SKIP() << "/tmp/.zorstream3300 belongs to something else here";
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.report, "rc=0 made both removed");
}

// The range walk, in a namespace whose ports are all free. The lower bound
// as the process loaded it is 0, which no setter stores: the walk still
// starts at port 1 (it once bound port 0, that is any port the system
// chose, and so never found a range full).
TEST_F(NiConn, RangeWalkCyclesThroughTheRange) {
  NEED_NAMESPACE();
  constexpr int kAtLoad = -1;
  const std::string full = "rc=" + std::to_string(NIENOFREEPORT) + " ";
  struct {
    const char *name;
    bool portRange, up;
    int min, max;
    int held;  // a port another socket holds first (0: none)
    std::string want;
  } cases[] = {
      {"3300-3302 upwards", true, true, 3300, 3302, 0, "3300 3301 3302 3300 "},
      {"default range downwards", false, false, 0, 0, 0, "65000 64999 64998 64997 "},
      {"minimum at load, up to 2, upwards", true, true, kAtLoad, 2, 0, "1 2 1 2 "},
      {"minimum at load, up to 2, downwards", true, false, kAtLoad, 2, 0, "2 1 2 1 "},
      {"minimum at load, its one port held", true, true, kAtLoad, 1, 1, full + full + full + full},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NsResult r = InNamespace("ip link set lo up", [&] {
      auto set = [](uint8_t param, uint8_t type, uint32_t v) {
        NI_PARAM_DATA d{};
        d.param = param;
        d.datatype = type;
        if (type == NI_DT_BOOL)
          d.value.bool_val = static_cast<unsigned char>(v);
        else
          d.value.ushort_val = static_cast<uint16_t>(v);
        NiSetParamEx(&d);
      };
      set(NIP_PORTRANGE, NI_DT_BOOL, c.portRange);
      set(NIP_INC_SERV_NO, NI_DT_BOOL, c.up);
      if (c.portRange) {
        set(NIP_MAXPORT, NI_DT_USHORT, c.max);
        if (c.min == kAtLoad)
          nip_minport = 0;
        else
          set(NIP_MINPORT, NI_DT_USHORT, c.min);
      }
      NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
      NI_HDL holder = NI_INVALID_HDL;
      if (c.held != 0) {
        uint16_t held = static_cast<uint16_t>(c.held);
        if (NiServerHandleForAddr(&lo, &held, &holder) != 0) return std::string("no holder");
      }
      std::string out;
      for (int i = 0; i < 4; ++i) {
        // The first walk starts at the range's end; the others go on.
        set(NIP_CONT_IN_RANDE, NI_DT_BOOL, i > 0);
        uint16_t port = NI_FINDSERV_RANGE;
        NI_HDL h = NI_INVALID_HDL;
        int rc = NiServerHandleForAddr(&lo, &port, &h);
        out += rc == 0 ? std::to_string(port) + " " : "rc=" + std::to_string(rc) + " ";
        CloseMaybeGone(h);
      }
      CloseMaybeGone(holder);
      return out;
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.report, c.want);
  }
}

TEST_F(NiConn, RangeWithoutAFreePort) {
  NI_PARAM_DATA d{};
  auto set = [&](uint8_t param, uint8_t type, uint16_t v) {
    d.param = param;
    d.datatype = type;
    if (type == NI_DT_BOOL)
      d.value.bool_val = static_cast<unsigned char>(v);
    else
      d.value.ushort_val = v;
    ASSERT_EQ(NiSetParamEx(&d), 0);
  };
  uint16_t held = NI_FINDSERV_OS;
  NI_HDL first = NI_INVALID_HDL;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &held, &first), 0);
  set(NIP_PORTRANGE, NI_DT_BOOL, 1);
  set(NIP_MAXPORT, NI_DT_USHORT, held);
  set(NIP_MINPORT, NI_DT_USHORT, held);
  const int fds = FdCount(), hdls = HandleCount();
  uint16_t port = NI_FINDSERV_RANGE;
  NI_HDL h = NI_INVALID_HDL;
  EXPECT_EQ(NiServerHandleForAddr(&lo, &port, &h), NIENOFREEPORT);
  EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), "no free connect port found within range");
  EXPECT_EQ(FdCount(), fds);
  EXPECT_EQ(HandleCount(), hdls);
  set(NIP_PORTRANGE, NI_DT_BOOL, 0);
  EXPECT_EQ(NiCloseHandle(first), 0);
}

// Restrictions towards addresses of other machines, in a namespace where
// 192.0.2.10 is this machine's and 198.51.100.7 is not; nothing is sent.
TEST_F(NiConn, RestrictionsTowardsOtherMachines) {
  NEED_NAMESPACE();
  NsResult r = InNamespace(nitest::kNsWithLink, [] {
    std::string out;
    NiExit();
    setenv("ZOR_CONNECT_RESTRICTION", "LOCAL", 1);
    NiInit();
    TraceCapture trc(1);
    const int fds = FdCount();
    NI_NODEADDR remote = Addr("198.51.100.7");
    NI_HDL h = 777;
    out += "restricted=" + std::to_string(NiHandleForAddr(&remote, 3300, 1000, &h));
    out += trc.Has("NiIConnect: blocked connection to 198.51.100.7 (ZOR_CONNECT_RESTRICTION)")
               ? " warned"
               : " silent";
    out += " h=" + std::to_string(h);
    // A local target passes the restriction.
    uint16_t port = NI_FINDSERV_OS;
    NI_HDL lis = NI_INVALID_HDL, c = NI_INVALID_HDL;
    NI_NODEADDR own = Addr("192.0.2.10");
    NiServerHandleForAddr(&own, &port, &lis);
    out += " local=" + std::to_string(NiHandleForAddr(&own, port, 1000, &c));
    EXPECT_EQ(NiCloseHandle(c), 0);
    EXPECT_EQ(NiCloseHandle(lis), 0);
    NiExit();
    unsetenv("ZOR_CONNECT_RESTRICTION");
    NiInit();
    // The restriction holds through a start without the variable.
    out += " kept=" + std::to_string(NiHandleForAddr(&remote, 3300, 1000, &h));
    NiISetConnectAcl(0);
    // The local stream socket alone cannot reach another machine.
    out += " udsOnly=" + std::to_string(NiHandleForAddrEx(&remote, 3300, NI_PROTO_FAM_LOCAL, 0, 0,
                                                          1000, nullptr, &h));
    out += " detail=" + nitest::Detail();
    out += FdCount() == fds ? " fds-kept" : " fds-leaked";
    out += " hdls=" + std::to_string(HandleCount());
    return out;
  });
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(
      r.report,
      "restricted=-8 warned h=-1 local=0 kept=-8 udsOnly=-10 detail=NiIConnect: UDS connect only "
      "fds-kept hdls=0");
}

// The argument checks of the public functions, each with its condition.
TEST_F(NiConn, ArgumentChecks) {
  NI_HDL h = 4711;
  uint16_t port = 0;
  NI_NODEADDR a = NI_ADDR_LOCAL_I4_INIT;
  const std::string name32(32, 'x'), name31(31, 'x');
  uint16_t port0 = NI_FINDSERV_OS;
  NI_HDL conn = NI_INVALID_HDL;
  {
    NITAB *p = nullptr;
    ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
    NiISetStat(p, NI_CONNECTED, cU("test"));
    conn = p->mHdl;
  }
  // A router-interface listen handle: that interface is inactive here.
  NITAB *ri = nullptr;
  ASSERT_EQ(NiICreateHandle(&ri, NI_INITIAL_RIL, &tf), 0);
  NiISetStat(ri, NI_RI_LISTEN, cU("test"));
  struct {
    const char *detail;
    std::function<int()> call;
    int rc;
    NI_HDL after = 4711;  // the pointer checks leave the handle untouched
  } cases[] = {
      {"NiHandle: parameter invalid (pHostName == NULL)",
       [&] { return NiHandle(nullptr, cU("1"), 0, &h); }, NIEINVAL},
      {"NiHandle: parameter invalid (pServName == NULL)",
       [&] { return NiHandle(cU("h"), nullptr, 0, &h); }, NIEINVAL},
      {"NiBufHandle: parameter invalid (pHandle == NULL)",
       [&] { return NiBufHandle(cU("h"), cU("1"), 0, nullptr); }, NIEINVAL},
      {"NiHandleForAddr: parameter invalid (pNodeAddr == NULL)",
       [&] { return NiHandleForAddr(nullptr, 1, 0, &h); }, NIEINVAL},
      {"NiBufIConnect: parameter invalid ((protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)",
       [&] { return NiHandleForProto(cU("127.0.0.1"), cU("1"), 8, 0, &h); }, NIEINVAL,
       NI_INVALID_HDL},
      {"NiServerHandle: parameter invalid (pServName == NULL)",
       [&] { return NiServerHandle(nullptr, &h); }, NIEINVAL},
      {"NiServerHandle: parameter invalid (strlenU(pServName) >= NI_MAX_SERVNAME_LEN)",
       [&] { return NiServerHandle(W(name32), &h); }, NIEINVAL},
      {"NiServerHandle: parameter invalid (pHandle == NULL)",
       [&] { return NiServerHandle(cU("1"), nullptr); }, NIEINVAL},
      {"NiServerHandleForPort: parameter invalid (pServNo == NULL)",
       [&] { return NiServerHandleForPort(nullptr, &h); }, NIEINVAL},
      {"NiServerHandleEx: parameter invalid ((protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)",
       [&] { return NiServerHandleEx(&a, &port, 9, 0, &h); }, NIEINVAL},
      {"NiServerHandleEx: parameter invalid (protocol == NI_PROTO_FAM_LOCAL)",
       [&] { return NiServerHandleEx(&a, &port, NI_PROTO_FAM_LOCAL, 0, &h); }, NIEINVAL},
      {"NiServerHandleEx: parameter invalid ((protocol & NI_PROTO_FAM_LOCAL) != 0 && *pServNo == NI_FINDSERV_OS)",
       [&] {
         return NiServerHandleEx(nullptr, &port0, NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4, 0, &h);
       },
       NIEINVAL},
      {"NiAcceptEx2: parameter invalid (pOutHandle == NULL)",
       [&] { return NiAcceptEx(conn, 0, nullptr, nullptr, nullptr); }, NIEINVAL},
      {"NiAcceptEx2: parameter invalid (pListenHdl->mType != NI_LISTEN && pListenHdl->mType != NI_RI_LISTEN)",
       [&] { return NiAcceptEx(conn, 0, &h, nullptr, nullptr); }, NIEINVAL, NI_INVALID_HDL},
      {"NiIRiSrvAccept: reverse invoke (RI) inactive",
       [&] { return NiAcceptEx(ri->mHdl, 0, &h, nullptr, nullptr); }, NIEINTERN, NI_INVALID_HDL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.detail);
    h = 4711;
    ErrFree();
    EXPECT_EQ(c.call(), c.rc);
    EXPECT_EQ(nitest::Detail(), c.detail);
    EXPECT_EQ(h, c.after);
  }
  // 31 characters pass the check and reach the look-up.
  EXPECT_EQ(NiServerHandle(W(name31), &h), NIESERV_UNKNOWN);
  EXPECT_EQ(h, NI_INVALID_HDL);
  EXPECT_EQ(NiCloseHandle(conn), 0);
  NiISetStat(ri, NI_INITIAL_RIL, cU("test"));
  // A router entry never set up has nothing to close: only its slot goes.
  (void)NiICloseHandle(ri, 0);
}

// Every failure of connect, listen and accept leaves no descriptor and no
// handle behind.
TEST_F(NiConn, FailuresLeaveNothingOpen) {
  uint16_t lport = NI_FINDSERV_OS;
  NI_HDL lis = NI_INVALID_HDL;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &lport, &lis), 0);
  // A port nobody listens on: taken and given back by the system.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t slen = sizeof sa;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &slen), 0);
  const uint16_t closedPort = ntohs(sa.sin_port);
  close(probe);
  const std::string closed = std::to_string(closedPort);
  NI_HDL h = NI_INVALID_HDL;
  struct {
    const char *name;
    std::function<int()> call;
    int rc;
  } cases[] = {
      {"connect refused", [&] { return NiHandle(cU("127.0.0.1"), W(closed), 5000, &h); },
       NIECONN_REFUSED},
      {"unknown host", [&] { return NiHandle(cU("no.such.host.invalid"), cU("1"), 0, &h); },
       NIEHOST_UNKNOWN},
      {"unknown service", [&] { return NiHandle(cU("127.0.0.1"), cU("nosuchservice"), 0, &h); },
       NIESERV_UNKNOWN},
      {"route too long",
       [&] { return NiBufHandle(W("/H/" + std::string(10001, 'r')), cU("1"), 5000, &h); },
       NIETOO_SMALL},
      {"socket refused",
       [&] {
         SiPInjectErrno(SI_P_SOCKET, EMFILE);
         return NiHandle(cU("127.0.0.1"), W(closed), 0, &h);
       },
       NIEINTERN},
      {"connect fails",
       [&] {
         SiPInjectErrno(SI_P_CONNECT, ENETUNREACH);
         return NiHandle(cU("127.0.0.1"), W(closed), 0, &h);
       },
       NIECONN_REFUSED},
      {"port in use",
       [&] {
         uint16_t p = lport;
         return NiServerHandleForAddr(&lo, &p, &h);
       },
       NIESERV_USED},
      {"listen socket refused",
       [&] {
         SiPInjectErrno(SI_P_SOCKET, EMFILE);
         uint16_t p = 0;
         return NiServerHandleForPort(&p, &h);
       },
       NIEINTERN},
      {"bind fails",
       [&] {
         SiPInjectErrno(SI_P_BIND, EACCES);
         uint16_t p = 0;
         return NiServerHandleForAddr(&lo, &p, &h);
       },
       NIEMYHOST_VERIFY},
      {"listen fails",
       [&] {
         SiPInjectErrno(SI_P_LISTEN, EOPNOTSUPP);
         uint16_t p = 0;
         return NiServerHandleForPort(&p, &h);
       },
       NIEINTERN},
      {"accept times out", [&] { return NiAcceptEx(lis, 0, &h, nullptr, nullptr); }, NIETIMEOUT},
      {"accept fails",
       [&] {
         SiPInjectErrno(SI_P_ACCEPT, EMFILE);
         return NiAcceptEx(lis, 0, &h, nullptr, nullptr);
       },
       NIEINVAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int fds = FdCount(), hdls = HandleCount();
    h = 4711;
    EXPECT_EQ(c.call(), c.rc);
    SiPInjectClear();
    EXPECT_EQ(h, NI_INVALID_HDL);
    EXPECT_EQ(FdCount(), fds);
    EXPECT_EQ(HandleCount(), hdls);
  }
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// An accept that would block is retried after a wait; from the second such
// result in a row each is traced, and the twelfth gives NIETIMEOUT.
TEST_F(NiConn, AcceptRetriesAfterAnnouncedConnectionsVanish) {
  uint16_t port = NI_FINDSERV_OS;
  NI_HDL lis = NI_INVALID_HDL;
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  ASSERT_EQ(NiServerHandleForAddr(&lo, &port, &lis), 0);
  Peer peer({"connect", "127.0.0.1", std::to_string(port)});
  ASSERT_NE(peer.Value("LOCAL"), "");
  for (int taken : {12, 11}) {
    SCOPED_TRACE(taken);
    TraceCapture trc(1);
    const int fds = FdCount(), hdls = HandleCount();
    SiPInjectErrno(SI_P_ACCEPT, EAGAIN, taken);
    NI_HDL acc = NI_INVALID_HDL;
    int rc = NiAcceptEx(lis, 5000, &acc, nullptr, nullptr);
    SiPInjectClear();
    std::string t = trc.Text();
    size_t lines = 0;
    for (size_t at = 0;
         (at = t.find("got EAGAIN after select socket successfully", at)) != std::string::npos;
         ++at)
      ++lines;
    if (taken == 12) {
      EXPECT_EQ(rc, NIETIMEOUT);
      EXPECT_EQ(lines, 11u);
      EXPECT_EQ(FdCount(), fds);
      EXPECT_EQ(HandleCount(), hdls);
    } else {
      EXPECT_EQ(rc, 0);  // the twelfth call reaches the waiting connection
      EXPECT_EQ(lines, 10u);
      EXPECT_EQ(NiCloseHandle(acc), 0);
    }
  }
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// Refusals of the socket set-up leave no socket behind.
TEST_F(NiConn, SocketSetUpRefusals) {
  NITAB *p = nullptr;
  ASSERT_EQ(NiICreateHandle(&p, NI_INITIAL_CON, &tf), 0);
  const int fds = FdCount();
  p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_UNIX, SOCK_SEQPACKET, 0};
  ErrFree();
  EXPECT_EQ(NiIInitSocket(p, &p->con.mSocket), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiIInitSocket: invalid socket type (5)");
  EXPECT_EQ(p->con.mSocket.socketNo, NI_INVALID_SOCK);
  EXPECT_EQ(FdCount(), fds);
  // An IPv6 target cannot be reached over an IPv4 socket.
  p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, SI_AF_INET, SI_SOCK_STREAM, 0};
  ASSERT_EQ(NiIInitSocket(p, &p->con.mSocket), 0);
  NI_NODEADDR v6 = NI_ADDR_LOCAL_I6_INIT;
  ErrFree();
  EXPECT_EQ(NiIConnectSocket(p, &v6, htons(1), 0, 1), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiIMakeSockAddr: socket does not support IPv6");
  EXPECT_EQ(NiICloseHandle(p, 0), 0);
  EXPECT_EQ(FdCount(), fds);
}

TEST(NiPassword, ComparisonTable) {
  const std::string a112(112, 'p'), a113(113, 'p');
  std::string b112 = a112;
  b112.back() = 'q';
  struct {
    const char *name;
    const char *ref;
    const char *user;
    int rc;
  } cases[] = {
      {"equal 112", a112.c_str(), a112.c_str(), 0},
      {"equal 113", a113.c_str(), a113.c_str(), -1},
      {"last differs", a112.c_str(), b112.c_str(), -1},
      {"user shorter", "secret", "secre", -1},
      {"user longer", "secre", "secret", -1},
      {"both empty", "", "", 0},
      {"empty user", "x", "", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NiITimeConstPasswordCheck(W(c.ref), W(c.user)), c.rc);
  }
  // Wide characters are compared whole: one that differs from another only
  // in its high byte is another character, and one whose low byte is 0 does
  // not end the text.
  if constexpr (sizeof(ZOR_UC) > 1) {
    const ZOR_UC lx[] = {static_cast<ZOR_UC>(0x0141), static_cast<ZOR_UC>('x'), 0};
    const ZOR_UC ax[] = {static_cast<ZOR_UC>('A'), static_cast<ZOR_UC>('x'), 0};
    const ZOR_UC high[] = {static_cast<ZOR_UC>(0x0100), static_cast<ZOR_UC>('y'), 0};
    EXPECT_EQ(NiITimeConstPasswordCheck(lx, ax), -1);
    EXPECT_EQ(NiITimeConstPasswordCheck(ax, lx), -1);
    EXPECT_EQ(NiITimeConstPasswordCheck(high, high), 0);
  }
  ErrFree();
  EXPECT_EQ(NiITimeConstPasswordCheck(nullptr, cU("x")), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiITimeConstPasswordCheck: parameter invalid (pRefPw == NULL)");
  EXPECT_EQ(NiITimeConstPasswordCheck(cU("x"), nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiITimeConstPasswordCheck: parameter invalid (pUserPw == NULL)");
}

}  // namespace
