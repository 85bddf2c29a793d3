// NI's Windows functions under wine: the own host name, host and service
// look-ups with their NI codes, a connection through NI over WinSock, and
// the Windows version rules (keep-alive at the first write, a fresh socket
// after a port in use, IPv6 sockets that take IPv4 peers).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/ni/ni.h"
#include "krn/ni/niint.h"
#include "krn/ni/nisel.h"
#include "krn/ntport/ntutil.h"
#include "tests/krn/ni/ni_testutil.h"

namespace {

using nitest::TraceCapture;

class Env : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(NiInit(), 0); }
  void TearDown() override { NiExit(); }
};
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

TEST(NiWin, OwnHostName) {
  ZOR_UC name[64];
  ASSERT_EQ(NiPMyHostName(name, 64), 0);
  char narrow[256];
  ASSERT_EQ(gethostname(narrow, sizeof narrow), 0);
  std::u16string want(narrow, narrow + std::strlen(narrow));
  EXPECT_EQ(std::u16string(name), want);
  // A room one short is refused rather than given a cut name.
  const unsigned len = static_cast<unsigned>(want.size());
  EXPECT_EQ(NiPMyHostName(name, len), NIEINTERN);
  EXPECT_EQ(NiPMyHostName(name, len + 1), 0);
  EXPECT_EQ(std::u16string(name), want);
}

// The NiWinNames cases run inside the hosts-file-only fixture of the Linux
// side (ni_hosts_run): its hosts file alone answers, so an unknown name asks
// nobody outside. The name only that file knows shows the fixture is there.
TEST(NiWinNames, AnsweredByTheFixturesHostsFile) {
  NI_NODEADDR a[2];
  unsigned n = 2;
  ASSERT_EQ(NiPGetHostByName(cU("zor-fixture-host"), 0, 0, a, &n, nullptr, 0, nullptr), 0)
      << "not inside the hosts-file fixture";
  NI_NODEADDR want;
  ASSERT_EQ(NiStrToAddr(&want, cU("192.0.2.7")), 0);
  EXPECT_EQ(std::memcmp(&a[0], &want, sizeof want), 0);
  EXPECT_EQ(NtIsLocalHost(L"no-such-host.invalid"), 0);
}

TEST(NiWinNames, HostLookUps) {
  NI_NODEADDR addrs[8];
  unsigned count = 8;
  ZOR_UC canon[64];
  ASSERT_EQ(NiPGetHostByName(cU("localhost"), 1, 0, addrs, &count, canon, 64, nullptr), 0);
  ASSERT_GE(count, 1u);
  NI_NODEADDR lo;
  ASSERT_EQ(NiStrToAddr(&lo, cU("127.0.0.1")), 0);
  EXPECT_EQ(std::memcmp(&addrs[0], &lo, sizeof lo), 0);
  // An IPv4 host with two addresses and room for one: the first stored, the
  // full count, NIETOO_SMALL.
  unsigned all = 8;
  ASSERT_EQ(NiPGetHostByName(cU("localhost"), 0, 0, addrs, &all, nullptr, 0, nullptr), 0);
  if (all >= 2) {
    unsigned one = 1;
    EXPECT_EQ(NiPGetHostByName(cU("localhost"), 0, 0, addrs, &one, nullptr, 0, nullptr),
              NIETOO_SMALL);
    EXPECT_EQ(one, all);
  }
  unsigned none = 8;
  EXPECT_EQ(NiPGetHostByName(cU("no-such-host.invalid"), 1, 0, addrs, &none, nullptr, 0, nullptr),
            NIEHOST_UNKNOWN);
  ZOR_UC text[64];
  ASSERT_EQ(NiPGetHostByAddr(&lo, 1, text, 64, nullptr), 0);
  EXPECT_EQ(std::u16string(text), u"127.0.0.1");
}

TEST(NiWinNames, ServiceLookUps) {
  uint16_t port = 0;
  ASSERT_EQ(NiPGetServByName(cU("http"), &port, nullptr), 0);
  EXPECT_EQ(ntohs(port), 80);
  EXPECT_EQ(NiPGetServByName(cU("no-such-service"), &port, nullptr), NIESERV_UNKNOWN);
  ZOR_UC name[32];
  ASSERT_EQ(NiPGetServByPort(htons(80), name, 32, nullptr), 0);
  EXPECT_EQ(std::u16string(name), u"http");
  EXPECT_EQ(NiPGetServByPort(htons(48611), name, 32, nullptr), NIESERV_UNKNOWN)
      << "a port without a service";
}

// The address and service look-ups' failures: "no data" (11004) is an
// unknown host or service like "not found", and so is "type not found"
// (10109) for a service, any other error an internal one; every record
// names the module ninti, and its detail the function and the name.
TEST(NiWin, ResolverFailureRecords) {
  struct {
    int wsa, host, serv;
  } cases[] = {
      {WSAHOST_NOT_FOUND, NIEHOST_UNKNOWN, NIESERV_UNKNOWN},
      {WSANO_DATA, NIEHOST_UNKNOWN, NIESERV_UNKNOWN},
      {WSATYPE_NOT_FOUND, NIEINTERN, NIESERV_UNKNOWN},
      {WSATRY_AGAIN, NIEINTERN, NIEINTERN},
      {WSANO_RECOVERY, NIEINTERN, NIEINTERN},
  };
  NI_NODEADDR lo;
  ASSERT_EQ(NiStrToAddr(&lo, cU("127.0.0.1")), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.wsa);
    NiPFailResolverForTest(c.wsa);
    ZOR_UC text[64];
    EXPECT_EQ(NiPGetHostByAddr(&lo, 0, text, 64, nullptr), c.host);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR),
              c.host == NIEHOST_UNKNOWN ? "hostname '127.0.0.1' unknown" : "internal error");
    EXPECT_EQ(nitest::Detail(), "NiPGetHostByAddr: '127.0.0.1' not found");
    EXPECT_EQ(nitest::Rc(), c.host);
    EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "ninti");
    EXPECT_EQ(nitest::Fld(ERR_FLD_SYSCALL), "getnameinfo");
    EXPECT_EQ(NiPGetHostByAddr(&lo, 1, text, 64, nullptr), c.host);
    EXPECT_EQ(nitest::Detail(), "NiPGetHostByAddr: '?\?\?' not found");
    const bool unknown = c.serv == NIESERV_UNKNOWN;
    uint16_t port = 0;
    EXPECT_EQ(NiPGetServByName(cU("http"), &port, nullptr), c.serv);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), unknown ? "service 'http' unknown" : "internal error");
    EXPECT_EQ(nitest::Detail(), "NiPGetServByName: 'http' not found");
    EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "ninti");
    EXPECT_EQ(nitest::Fld(ERR_FLD_SYSCALL), "getaddrinfo");
    ZOR_UC name[32];
    EXPECT_EQ(NiPGetServByPort(htons(80), name, 32, nullptr), c.serv);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), unknown ? "service '80' unknown" : "internal error");
    EXPECT_EQ(nitest::Detail(), "NiPGetServByPort: '80' not found");
    EXPECT_EQ(nitest::Rc(), c.serv);
    EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "ninti");
    EXPECT_EQ(nitest::Fld(ERR_FLD_SYSCALL), "getnameinfo");
  }
  NiPFailResolverForTest(0);
}

// At level 3 the node list names each adapter and each address it enters.
TEST(NiWin, NodeListTracesAdaptersAndAddresses) {
  NI_NODEADDR list[64];
  unsigned found = 0;
  std::string text;
  ASSERT_EQ(NiPGetNodeAddrList(list, nullptr, 64, 0, &found), 0);  // binds the IP helper
  {
    TraceCapture trc(3);
    ASSERT_EQ(NiPGetNodeAddrList03(list, nullptr, 64, 0, &found), 0);
    text = trc.Text();
  }
  EXPECT_NE(text.find("NiPGetNodeAddrList03: adapter: '"), std::string::npos) << text;
  EXPECT_NE(text.find("NiPInsertSockAddr: got address '127.0.0.1' (unicast)"), std::string::npos)
      << text;
}

TEST(NiWin, NodeListHasLoopbackAndNoLinkLocal) {
  NI_NODEADDR list[64];
  unsigned found = 0;
  ASSERT_EQ(NiGetNodeAddrList(list, nullptr, 64, &found), 0);
  ASSERT_GE(found, 1u);
  NI_NODEADDR lo;
  NiStrToAddr(&lo, cU("127.0.0.1"));
  bool loopback = false;
  for (unsigned i = 0; i < found && i < 64; i++) {
    loopback |= std::memcmp(&list[i], &lo, sizeof lo) == 0;
    EXPECT_FALSE(list[i].addr[0] == 0xfe && list[i].addr[1] == 0x80) << "link-local left out";
  }
  EXPECT_TRUE(loopback);
  unsigned one = 0;
  ASSERT_EQ(NiGetNodeAddrList(list, nullptr, 1, &one), 0);
  EXPECT_EQ(one, found) << "the full count with a short array";
}

TEST(NiWin, ConnectionThroughNi) {
  NI_HDL listen = NI_INVALID_HDL;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &listen), 0);
  ZOR_UC portText[16];
  snprintfUc(portText, 16, cU("%d"), static_cast<int>(port));
  NI_HDL client = NI_INVALID_HDL, server = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), portText, 5000, &client), 0);
  ASSERT_EQ(NiAcceptEx(listen, 5000, &server, nullptr, nullptr), 0);
  const char msg[] = "over NI";
  unsigned written = 0, got = 0;
  ASSERT_EQ(NiWrite(client, msg, sizeof msg, 5000, &written), 0);
  EXPECT_EQ(written, sizeof msg);
  ZOR_RAW buf[32] = {};
  ASSERT_EQ(NiRead(server, buf, sizeof buf, 5000, &got), 0);
  EXPECT_EQ(got, sizeof msg);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), msg);
  EXPECT_EQ(NiCloseHandle(client), 0);
  EXPECT_EQ(NiCloseHandle(server), 0);
  EXPECT_EQ(NiCloseHandle(listen), 0);
}

// A wake-up message or datagram longer than the room is taken and reported
// with NIETOO_SMALL, as on Linux, and the one behind it comes with the same
// room (WinSock fails such a receive, and the layer once reported that as a
// failed system call; later it left the datagram, which blocked the rest).
TEST(NiWin, DatagramLongerThanTheRoomIsTakenAndReported) {
  NI_WAKEUP_SERVER *srv = nullptr;
  NI_WAKEUP_CLIENT *cl = nullptr;
  ASSERT_EQ(NiWakeupOpen(&srv), 0);
  ASSERT_EQ(NiWakeupAttach(srv, &cl), 0);
  unsigned char msg[32];
  for (int i = 0; i < 32; ++i) msg[i] = static_cast<unsigned char>(0x40 + i);
  ASSERT_EQ(NiWakeupExec2(cl, msg, sizeof msg), 0);
  ASSERT_EQ(NiWakeupExec2(cl, msg, 8), 0);
  ASSERT_EQ(NiPeek(NiWakeupGetNiHdl(srv), 5000), 0);
  unsigned char got[33] = {};
  unsigned len = 777;
  EXPECT_EQ(NiWakeupCollect2(srv, got, 16, &len), NIETOO_SMALL);
  EXPECT_EQ(len, 777u);
  ASSERT_EQ(NiPeek(NiWakeupGetNiHdl(srv), 5000), 0);
  EXPECT_EQ(NiWakeupCollect2(srv, got, 16, &len), 0);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(memcmp(got, msg, 8), 0);

  NI_HDL a = NI_INVALID_HDL, b = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&a), 0);
  ASSERT_EQ(NiDgHdlCreate(&b), 0);
  NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
  uint16_t pa = 0, pb = 0;
  ASSERT_EQ(NiDgHdlBind3(a, &lo, &pa), 0);
  ASSERT_EQ(NiDgHdlBind3(b, &lo, &pb), 0);
  unsigned sent = 0;
  ASSERT_EQ(NiDgHdlSendTo(b, &lo, pa, msg, sizeof msg, &sent), 0);
  ASSERT_EQ(NiDgHdlSendTo(b, &lo, pa, msg, 8, &sent), 0);
  ASSERT_EQ(NiPeek(a, 5000), 0);
  len = 777;
  EXPECT_EQ(NiDgHdlRecvFrom(a, nullptr, nullptr, got, 16, &len), NIETOO_SMALL);
  EXPECT_EQ(len, 777u);
  ASSERT_EQ(NiPeek(a, 5000), 0);
  EXPECT_EQ(NiDgHdlRecvFrom(a, nullptr, nullptr, got, 16, &len), 0);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(memcmp(got, msg, 8), 0);
  (void)NiDgHdlClose(a);  // cleanup: the checks are done
  (void)NiDgHdlClose(b);  // cleanup: the checks are done
  NiWakeupDetach(&cl);
  (void)NiWakeupClose(&srv);  // cleanup: the checks are done
}

// A read without a time-out, its handle closed by another thread: the
// close wakes the read, which fails as a read with the closed handle does.
TEST(NiWin, CloseWakesABlockingRead) {
  NI_HDL listen = NI_INVALID_HDL;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &listen), 0);
  ZOR_UC portText[16];
  snprintfUc(portText, 16, cU("%d"), static_cast<int>(port));
  NI_HDL client = NI_INVALID_HDL, server = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), portText, 5000, &client), 0);
  ASSERT_EQ(NiAcceptEx(listen, 5000, &server, nullptr, nullptr), 0);
  std::atomic<bool> done{false};
  int rc = 0;
  std::thread reader([&] {
    ZOR_RAW buf[32];
    unsigned got = 0;
    rc = NiRead(server, buf, sizeof buf, -1, &got);
    done = true;
  });
  // The read has passed its handle check once it holds the handle; the
  // close finds it waiting or about to.
  using Clock = std::chrono::steady_clock;
  const NITAB &entry = nitab[NiISlotOf(server)];
  auto until = Clock::now() + std::chrono::seconds(10);
  while (((entry.mLife.load() >> 32) & 0x7FFFFFFFu) == 0 && Clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(NiCloseHandle(server), 0);
  until = Clock::now() + std::chrono::seconds(10);
  while (!done.load() && Clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(done.load()) << "the close leaves the read waiting";
  if (!done.load()) {  // ends the read from the peer's side
    EXPECT_EQ(NiCloseHandle(client), 0);
  }
  reader.join();
  EXPECT_EQ(rc, NIEINVAL);
  EXPECT_EQ(NiCloseHandle(client), 0);
  EXPECT_EQ(NiCloseHandle(listen), 0);
}

// Runs a call of a blocking handle on a thread of its own and waits for
// its return for a bound far above the call's time-out: the result, or
// `stuck` when it did not return (then closing the peer's handle ends the
// wait inside the send, so that the thread can be joined).
constexpr int kStuck = 1;
int ReturnsWithin(std::chrono::seconds bound, NI_HDL *peer, const std::function<int()> &call) {
  std::mutex lock;
  std::condition_variable returned;
  bool done = false;
  int rc = 0;
  std::thread t([&] {
    const int r = call();
    std::lock_guard<std::mutex> hold(lock);
    rc = r;
    done = true;
    returned.notify_all();
  });
  bool inTime;
  {
    std::unique_lock<std::mutex> hold(lock);
    inTime = returned.wait_for(hold, bound, [&] { return done; });
  }
  if (!inTime) {
    EXPECT_EQ(NiCloseHandle(*peer), 0);
    *peer = NI_INVALID_HDL;
  }
  t.join();
  return inTime ? rc : kStuck;
}

SOCKET SocketOf(NI_HDL h) {
  return static_cast<SOCKET>(static_cast<unsigned>(nitab[NiISlotOf(h)].con.mSocket.socketNo));
}

// A blocking handle whose peer reads nothing: no send of the layer waits
// inside WinSock past the call's time-out. A write of time-out 10 whose
// message the socket cannot take whole returns with part of it written;
// with an answer of the layer's own owed and the socket full, a read of
// time-out 0 and a write of time-out 10 return as well.
TEST(NiWin, BlockingHandleSendsNeverWaitPastTheTimeOut) {
  using namespace std::chrono_literals;
  unsigned n = 0;
  {
    nitest::NiPair pair;
    ASSERT_NE(pair.server, NI_INVALID_HDL);
    ASSERT_EQ(NiHdlSetBlockmode(pair.server, 1), 0);
    std::vector<ZOR_RAW> big(8 << 20, 'x');
    EXPECT_EQ(
        ReturnsWithin(
            20s, &pair.client,
            [&] { return NiWrite(pair.server, big.data(), static_cast<int>(big.size()), 10, &n); }),
        NIETIMEOUT);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
  }
  nitest::NiPair pair;
  ASSERT_NE(pair.server, NI_INVALID_HDL);
  const NITAB &entry = nitab[NiISlotOf(pair.server)];
  // The server's socket full of bytes the client never reads: sent until
  // the socket takes nothing and stays so for a while.
  SOCKET s = SocketOf(pair.server);
  const int small = 8192;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&small), sizeof small);
  setsockopt(SocketOf(pair.client), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&small),
             sizeof small);
  u_long nonBlocking = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &nonBlocking), 0);
  const std::vector<char> chunk(4096, 'F');
  for (int settled = 0; settled < 3;) {
    bool took = false;
    for (int size : {4096, 64, 1})
      while (send(s, chunk.data(), size, 0) > 0) took = true;
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    timeval tv{0, 100000};
    settled = took || select(0, nullptr, &w, nullptr, &tv) != 0 ? 0 : settled + 1;
  }
  ASSERT_EQ(NiHdlSetBlockmode(pair.server, 1), 0);
  // The client's ping: its answer finds no room and is owed.
  ASSERT_EQ(NiCheckEx(pair.client, 5000, 1, nullptr), 0);
  ZOR_RAW buf[64];
  EXPECT_EQ(ReturnsWithin(20s, &pair.client,
                          [&] { return NiRead(pair.server, buf, sizeof buf, 5000, &n); }),
            NIEPING);
  ASSERT_NE(entry.con.mOwnMsg, nullptr);
  EXPECT_EQ(
      ReturnsWithin(20s, &pair.client, [&] { return NiRead(pair.server, buf, sizeof buf, 0, &n); }),
      NIETIMEOUT);
  EXPECT_EQ(
      ReturnsWithin(20s, &pair.client, [&] { return NiWrite(pair.server, "abc", 3, 10, &n); }),
      NIETIMEOUT);
  EXPECT_NE(entry.con.mOwnMsg, nullptr);
}

void SendDatagram(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  closesocket(s);
}

// The other waits without a time-out whose handle another thread closes:
// an accept, a datagram receive and a select over the closed member each
// end within about a slice of the Windows wait, as the closed handle's
// call (the select: nothing ready, the place gone).
TEST(NiWin, CloseEndsTheOtherWaits) {
  NI_NODEADDR lo;
  ASSERT_EQ(NiStrToAddr(&lo, cU("127.0.0.1")), 0);
  NI_HDL listen = NI_INVALID_HDL;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &listen), 0);
  ZOR_UC portText[16];
  snprintfUc(portText, 16, cU("%d"), static_cast<int>(port));
  NI_HDL client = NI_INVALID_HDL, server = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), portText, 5000, &client), 0);
  ASSERT_EQ(NiAcceptEx(listen, 5000, &server, nullptr, nullptr), 0);
  NI_HDL dg = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&dg), 0);
  uint16_t dgPort = NI_FINDSERV_OS;
  ASSERT_EQ(NiDgHdlBind3(dg, &lo, &dgPort), 0);
  NISEL_IMPL *set = nullptr;
  ASSERT_EQ(NiSelNewSet(&set), 0);
  ASSERT_EQ(NiSelSet(set, server, NI_READ, nullptr), 0);
  // A second member that only the escape of a wait left waiting wakes.
  NI_HDL wake = NI_INVALID_HDL;
  ASSERT_EQ(NiDgHdlCreate(&wake), 0);
  uint16_t wakePort = NI_FINDSERV_OS;
  ASSERT_EQ(NiDgHdlBind3(wake, &lo, &wakePort), 0);
  ASSERT_EQ(NiSelSet(set, wake, NI_READ, nullptr), 0);
  const NI_HDL serverNo = server;
  struct Case {
    const char *name;
    NI_HDL closed;
    std::function<int()> call;
    std::function<void()> release;  // ends a wait the close left waiting
    int rc;
  } cases[] = {
      {"accept", listen,
       [&] {
         NI_HDL got = NI_INVALID_HDL;
         return NiAcceptEx(listen, -1, &got, nullptr, nullptr);
       },
       [&] {
         NI_HDL late = NI_INVALID_HDL;
         if (NiHandle(cU("127.0.0.1"), portText, 5000, &late) == 0)
           EXPECT_EQ(NiCloseHandle(late), 0);
       },
       NIEINVAL},
      {"datagram receive", dg,
       [&] {
         ZOR_RAW buf[16];
         unsigned got = 0;
         return NiDgHdlRecvFrom(dg, nullptr, nullptr, buf, sizeof buf, &got);
       },
       [&] { SendDatagram(dgPort); }, NIEINVAL},
      {"select", server, [&] { return NiSelSelect(set, -1); }, [&] { SendDatagram(wakePort); },
       NIETIMEOUT},
  };
  using Clock = std::chrono::steady_clock;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> done{false};
    int rc = 0;
    Clock::time_point ended;
    std::thread waiter([&] {
      rc = c.call();
      ended = Clock::now();
      done = true;
    });
    // The call holds its handle (the select its member) once it waits or
    // is about to.
    const NITAB &entry = nitab[NiISlotOf(c.closed)];
    auto until = Clock::now() + std::chrono::seconds(10);
    while (((entry.mLife.load() >> 32) & 0x7FFFFFFFu) == 0 && Clock::now() < until)
      std::this_thread::yield();
    const auto closedAt = Clock::now();
    EXPECT_EQ(c.closed == dg ? NiDgHdlClose(dg) : NiCloseHandle(c.closed), 0);
    until = Clock::now() + std::chrono::seconds(10);
    while (!done.load() && Clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(done.load()) << "the close leaves the call waiting";
    if (!done.load()) c.release();
    waiter.join();
    EXPECT_EQ(rc, c.rc);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - closedAt).count(),
              1000);
  }
  for (unsigned pos = 0; pos < set->maxEntries(); ++pos)
    EXPECT_NE(set->entries()[pos].hdl, serverNo) << "the closed member keeps its place";
  EXPECT_EQ(NiSelDestroySet(&set), 0);
  (void)NiDgHdlClose(wake);  // cleanup: the checks are done
  EXPECT_EQ(NiCloseHandle(client), 0);
}

TEST(NiWin, WindowsVersion) {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(NiPGetOSVersionInfo(), 0);
  unsigned minor = 99, build = 0;
  EXPECT_EQ(NiPWindowsMajor(&minor, &build), v.dwMajorVersion);
  EXPECT_EQ(minor, v.dwMinorVersion);
  EXPECT_EQ(build, v.dwBuildNumber);
  EXPECT_GT(v.dwMajorVersion, 5u);  // what wine reports: the postponing rules apply
}

using nitest::NiPair;

// The socket's own answer (WinSock's SiGetSockOpt leaves keep-alive out).
int KeepAlive(NI_HDL h) {
  const NiIHdlRef held = NiIGetHdl(h, cU("test"));
  NITAB *p = held.get();
  DWORD on = 2;
  int len = sizeof on;
  if (p == nullptr ||
      getsockopt(static_cast<SOCKET>(static_cast<unsigned>(p->con.mSocket.socketNo)), SOL_SOCKET,
                 SO_KEEPALIVE, reinterpret_cast<char *>(&on), &len) != 0)
    return -1;
  return static_cast<int>(on);
}

TEST(NiWin, KeepAliveOfAHandleNotYetConnectedWaitsForTheFirstWrite) {
  NiPair pair;
  ASSERT_NE(pair.server, NI_INVALID_HDL);
  const NiIHdlRef held = NiIGetHdl(pair.client, cU("test"));
  NITAB *p = held.get();
  ASSERT_NE(p, nullptr);
  const NI_STAT connected = p->mType;
  ZOR_RAW buf[8];
  unsigned n = 0;
  // The handle as it is while its connect is on the way.
  for (int asked : {1, 0}) {
    p->mType = NI_CONN_WAIT;
    TraceCapture trc(2);
    ASSERT_EQ(NiSetSO_KeepAlive(pair.client, 1), 0);
    EXPECT_TRUE(trc.Has("NiISetSockOpt: Windows Version ")) << trc.Text();
    EXPECT_TRUE(trc.Has(", SO_KEEPALIVE postponed\n")) << trc.Text();
    EXPECT_EQ(p->con.mKeepAliveAtWrite, 1);
    if (asked == 0) {  // switched off again before the connection stands: stays off
      ASSERT_EQ(NiSetSO_KeepAlive(pair.client, 0), 0);
      EXPECT_EQ(p->con.mKeepAliveAtWrite, 0);
    }
    p->mType = connected;
    EXPECT_EQ(KeepAlive(pair.client), 0) << "not set before the first write";
    ASSERT_EQ(NiWrite(pair.client, "x", 1, 5000, &n), 0);
    EXPECT_EQ(KeepAlive(pair.client), asked);
    EXPECT_EQ(p->con.mKeepAliveAtWrite, 0);
    ASSERT_EQ(NiRead(pair.server, buf, sizeof buf, 5000, &n), 0);
    ASSERT_EQ(NiSetSO_KeepAlive(pair.client, 0), 0);
  }
  // Connected and accepted handles get it at once.
  for (NI_HDL h : {pair.client, pair.server}) {
    TraceCapture trc(2);
    ASSERT_EQ(NiSetSO_KeepAlive(h, 1), 0);
    EXPECT_EQ(KeepAlive(h), 1);
    EXPECT_FALSE(trc.Has("postponed")) << trc.Text();
  }
}

TEST(NiWin, IPv6SocketsTakeIPv4Peers) {
  NiPair pair;
  ASSERT_NE(pair.client, NI_INVALID_HDL);
  const NiIHdlRef held = NiIGetHdl(pair.client, cU("test"));
  NITAB *p = held.get();
  ASSERT_NE(p, nullptr);
  SI_SOCK s{NI_INVALID_SOCK, SI_AF_INET6, SI_SOCK_STREAM, 0};
  ASSERT_EQ(NiIInitSocket(p, &s), 0);
  const SOCKET h = static_cast<SOCKET>(static_cast<unsigned>(s.socketNo));
  DWORD only = 1;
  int len = sizeof only;
  ASSERT_EQ(getsockopt(h, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char *>(&only), &len), 0);
  EXPECT_EQ(only, 0u);
  // Listening on the IPv6 any address, it accepts a connect to 127.0.0.1.
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  len = sizeof a6;
  ASSERT_EQ(bind(h, reinterpret_cast<sockaddr *>(&a6), sizeof a6), 0);
  ASSERT_EQ(listen(h, 1), 0);
  ASSERT_EQ(getsockname(h, reinterpret_cast<sockaddr *>(&a6), &len), 0);
  SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = a6.sin6_port;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a4), sizeof a4), 0) << WSAGetLastError();
  closesocket(c);
  NiICloseSock(&s);
}

// A port of the range that is in use: the next candidate gets a fresh
// socket and the listen ends on it.
TEST(NiWin, RangeWalkTakesAFreshSocketAfterAPortInUse) {
  SOCKET busy = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  int len = sizeof a;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  const int lower = ntohs(a.sin_port);
  auto set = [](uint8_t param, uint8_t type, unsigned v) {
    NI_PARAM_DATA d{};
    d.param = param;
    d.datatype = type;
    if (type == NI_DT_BOOL)
      d.value.bool_val = static_cast<unsigned char>(v);
    else
      d.value.ushort_val = static_cast<uint16_t>(v);
    return NiSetParamEx(&d);
  };
  ASSERT_EQ(set(NIP_INC_SERV_NO, NI_DT_BOOL, 1), 0);
  ASSERT_EQ(set(NIP_CONT_IN_RANDE, NI_DT_BOOL, 0), 0);
  ASSERT_EQ(NiSetParam(NIP_MAXPORT, lower + 20), 0);
  ASSERT_EQ(NiSetParam(NIP_MINPORT, lower), 0);
  ASSERT_EQ(NiSetParam(NIP_PORTRANGE, 1), 0);
  uint16_t port = NI_FINDSERV_RANGE;
  NI_HDL h = NI_INVALID_HDL;
  int rc;
  std::string text;
  {
    TraceCapture trc(3);
    rc = NiServerHandleForPort(&port, &h);
    text = trc.Text();
  }
  NiSetParam(NIP_PORTRANGE, 0);
  closesocket(busy);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_GT(port, lower);
  EXPECT_LE(port, lower + 20);
  EXPECT_NE(text.find("Closing socket and creating new socket.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("port " + std::to_string(lower) + " already used"), std::string::npos)
      << text;
  // The fresh socket listens: a connect reaches it.
  ZOR_UC portText[16];
  snprintfUc(portText, 16, cU("%d"), static_cast<int>(port));
  NI_HDL c = NI_INVALID_HDL, s = NI_INVALID_HDL;
  ASSERT_EQ(NiHandle(cU("127.0.0.1"), portText, 5000, &c), 0);
  EXPECT_EQ(NiAcceptEx(h, 5000, &s, nullptr, nullptr), 0);
  for (NI_HDL x : {c, s, h})
    if (x != NI_INVALID_HDL) {
      EXPECT_EQ(NiCloseHandle(x), 0);
    }
}

// The IPv4 node list from GetAdaptersInfo is the other list's IPv4 part
// (without the loopback adapter, which GetAdaptersInfo does not list), with
// the full count behind a short array.
std::string AddrText(const NI_NODEADDR &a) {
  ZOR_UC t[NI_NODEADDR_STR_LEN];
  NiAddrToStr(&a, t, NI_NODEADDR_STR_LEN, 1);
  return Narrow(t);
}

bool Mapped(const NI_NODEADDR &a) {
  static constexpr ZOR_RAW kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(a.addr, kPrefix, 12) == 0;
}

TEST(NiWin, NodeListOfBothVariantsAgree) {
  NI_NODEADDR a03[64], a00[64];
  unsigned n03 = 0, n00 = 0;
  ASSERT_EQ(NiPGetNodeAddrList03(a03, nullptr, 64, 0, &n03), 0);
  ASSERT_EQ(NiPGetNodeAddrList00(a00, nullptr, 64, 0, &n00), 0);
  std::vector<std::string> v4, got;
  for (unsigned i = 0; i < n03 && i < 64; ++i)
    if (Mapped(a03[i]) && a03[i].addr[12] != 127) v4.push_back(AddrText(a03[i]));
  for (unsigned i = 0; i < n00 && i < 64; ++i) got.push_back(AddrText(a00[i]));
  EXPECT_EQ(got, v4);
  NI_NODEADDR one[1];
  unsigned n = 0;
  ASSERT_EQ(NiPGetNodeAddrList00(one, nullptr, 1, 0, &n), 0);
  EXPECT_EQ(n, n00);
}

// A trace without the thread prefix of its lines.
std::string Unprefixed(const std::string &text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    size_t from = at;
    if (text.compare(at, 5, "[Thr ") == 0) {
      const size_t close = text.find("] ", at);
      if (close != std::string::npos && close < end) from = close + 2;
    }
    out.append(text, from, end - from);
    at = end;
  }
  return out;
}

// Every address an adapter lists is entered with flag 1, whatever the
// adapter's state; past the capacity it is only counted.
TEST(NiWin, InsertSockAddrFlagsEachStoredAddress) {
  auto v4 = [](const char *text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
  };
  auto v6 = [](const char *text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
  };
  sockaddr_in a1 = v4("192.0.2.1"), a4 = v4("192.0.2.4");
  sockaddr_in6 ll = v6("fe80::1"), a2 = v6("2001:db8::2");
  sockaddr other{};
  other.sa_family = AF_APPLETALK;
  SOCKET_ADDRESS s1{reinterpret_cast<SOCKADDR *>(&a1), sizeof a1},
      s4{reinterpret_cast<SOCKADDR *>(&a4), sizeof a4},
      sll{reinterpret_cast<SOCKADDR *>(&ll), sizeof ll},
      s2{reinterpret_cast<SOCKADDR *>(&a2), sizeof a2}, so{&other, sizeof other};
  NI_NODEADDR list[3] = {};
  unsigned char flags[3] = {0xAA, 0xAA, 0xAA};
  unsigned count = 0;
  std::string text;
  {
    TraceCapture trc(2);
    NiPInsertSockAddr(&s1, list, flags, 2, 0, &count);
    NiPInsertSockAddr(&sll, list, flags, 2, 0, &count);  // link-local: left out
    NiPInsertSockAddr(&so, list, flags, 2, 0, &count);   // no address family of IP
    NiPInsertSockAddr(&s2, list, flags, 2, 0, &count);
    NiPInsertSockAddr(&s4, list, flags, 2, 0, &count);  // beyond the capacity: counted
    text = trc.Text();
  }
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(AddrText(list[0]), "192.0.2.1");
  EXPECT_EQ(AddrText(list[1]), "2001:db8::2");
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[2], 0xAA) << "nothing stored past the capacity";
  EXPECT_NE(text.find("NiPInsertSockAddr: invalid address family " + std::to_string(AF_APPLETALK) +
                      " (len=" + std::to_string(sizeof other) + ")\n"),
            std::string::npos)
      << text;
  count = 0;
  NiPInsertSockAddr(&sll, list, flags, 2, 1, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(AddrText(list[0]), "fe80::1");
}

// Both lists flag each stored address 1 and, with flags or without, list
// the same addresses.
TEST(NiWin, NodeListFlagsEveryStoredAddress) {
  NI_NODEADDR plain[64], flagged[64];
  unsigned char flags[64];
  unsigned found = 0;
  ASSERT_EQ(NiPGetNodeAddrList(plain, nullptr, 64, 0, &found), 0);  // binds the IP helper
  for (auto get : {NiPGetNodeAddrList03, NiPGetNodeAddrList00}) {
    unsigned n = 0, m = 0;
    std::memset(flags, 0xAA, sizeof flags);
    ASSERT_EQ(get(plain, nullptr, 64, 0, &n), 0);
    ASSERT_EQ(get(flagged, flags, 64, 0, &m), 0);
    ASSERT_EQ(m, n);
    for (unsigned i = 0; i < m && i < 64; ++i) {
      EXPECT_EQ(flags[i], 1) << i;
      EXPECT_EQ(AddrText(flagged[i]), AddrText(plain[i])) << i;
    }
  }
}

// A failed adapter query is an internal error of ninti that names the call
// and its result; an error line, no log line. The sixth overflow in a row
// is such a failure.
TEST(NiWin, NodeListFailedAdapterQuery) {
  NI_NODEADDR list[4];
  unsigned found = 0;
  ASSERT_EQ(NiPGetNodeAddrList(list, nullptr, 4, 0, &found), 0);  // binds the IP helper
  struct {
    const char *fn, *call;
    int (*get)(NI_NODEADDR *, unsigned char *, unsigned, unsigned char, unsigned *);
    unsigned long error;
  } cases[] = {
      {"NiPGetNodeAddrList03", "GetAdaptersAddresses", NiPGetNodeAddrList03, ERROR_NOT_SUPPORTED},
      {"NiPGetNodeAddrList03", "GetAdaptersAddresses", NiPGetNodeAddrList03, ERROR_BUFFER_OVERFLOW},
      {"NiPGetNodeAddrList00", "GetAdaptersInfo", NiPGetNodeAddrList00, ERROR_NO_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.error));
    ErrClear();
    std::string text;
    NiPFailAdapterQueryForTest(c.error);
    {
      TraceCapture trc(1);
      EXPECT_EQ(c.get(list, nullptr, 4, 0, &found), NIEINTERN);
      text = Unprefixed(trc.Text());
    }
    NiPFailAdapterQueryForTest(0);
    const std::string code = std::to_string(c.error);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), "internal error");
    EXPECT_EQ(nitest::Rc(), NIEINTERN);
    EXPECT_EQ(nitest::Fld(ERR_FLD_COMPONENT), "NI (network interface)");
    EXPECT_EQ(nitest::Fld(ERR_FLD_VERSION), "40");
    EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "ninti");
    EXPECT_EQ(nitest::Fld(ERR_FLD_SYSCALL), c.call);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERRNO), code);
    EXPECT_NE(
        text.find(std::string("*** ERROR => ") + c.fn + ": " + c.call + " failed (" + code + ")"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("***LOG"), std::string::npos) << text;
  }
}

// At level 3 each variant's list ends with the count the system has and
// then one line per entry it stored, in the order NI receives them.
TEST(NiWin, NodeListTracesTheCountThenTheStoredEntries) {
  NI_NODEADDR list[64];
  unsigned found = 0;
  ASSERT_EQ(NiPGetNodeAddrList(list, nullptr, 64, 0, &found), 0);  // binds the IP helper
  struct {
    const char *fn;
    int (*get)(NI_NODEADDR *, unsigned char *, unsigned, unsigned char, unsigned *);
  } variants[] = {{"NiPGetNodeAddrList03", NiPGetNodeAddrList03},
                  {"NiPGetNodeAddrList00", NiPGetNodeAddrList00}};
  for (const auto &v : variants) {
    for (unsigned room : {64u, 1u}) {
      SCOPED_TRACE(std::string(v.fn) + " " + std::to_string(room));
      unsigned count = 0;
      std::string text;
      {
        TraceCapture trc(3);
        ASSERT_EQ(v.get(list, nullptr, room, 0, &count), 0);
        text = Unprefixed(trc.Text());
      }
      ASSERT_GE(count, 1u);
      std::string want = std::string(v.fn) + ": got " + std::to_string(count) +
                         " interface(s) from operating system\n";
      if (count > room) want += "returning only the first " + std::to_string(room) + "\n";
      for (unsigned i = 0; i < count && i < room; ++i)
        want += "\t\t[" + std::to_string(i) + "] IP-Address: " + AddrText(list[i]) + "\n";
      const size_t at = text.find(want);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find("IP-Address"), text.find("IP-Address", at))
          << "no entry before the count";
    }
  }
}

// With NI_USE_ADDRINFOW the host look-up asks GetAddrInfoW with the UTF-16
// name; answers, codes and the failed call's name are those of the narrow
// path.
TEST(NiWinNames, HostLookUpThroughGetAddrInfoW) {
  _wputenv(L"NI_USE_ADDRINFOW=1");
  NiPUseAddrInfoWForTest(-1);
  NI_NODEADDR a[4];
  unsigned n = 4;
  ZOR_UC canon[64] = {};
  int rc, unknown;
  std::string text;
  {
    TraceCapture trc(3);
    rc = NiPGetHostByName(cU("localhost"), 1, 0, a, &n, canon, 64, nullptr);
    text = trc.Text();
    unsigned m = 4;
    unknown = NiPGetHostByName(cU("no-such-host.invalid"), 0, 0, a + 1, &m, nullptr, 0, nullptr);
  }
  _wputenv(L"NI_USE_ADDRINFOW=");
  NiPUseAddrInfoWForTest(-1);
  ASSERT_EQ(rc, 0);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(AddrText(a[0]), "127.0.0.1");
  EXPECT_NE(canon[0], 0);
  // The wide answer traced entry by entry, its canonical name as it came.
  std::string canonText(canon, canon + std::char_traits<char16_t>::length(canon));
  EXPECT_NE(text.find("addrinfo of 'localhost':"), std::string::npos) << text;
  EXPECT_NE(text.find("0: 127.0.0.1:0 '" + canonText + "' RAW ("), std::string::npos) << text;
  EXPECT_EQ(unknown, NIEHOST_UNKNOWN);
  EXPECT_EQ(std::u16string(ErrGetFld(ERR_FLD_SYSCALL)), u"getaddrinfo") << "the wide look-up too";
  // Switched off again: the narrow look-up.
  n = 4;
  ASSERT_EQ(NiPGetHostByName(cU("localhost"), 1, 0, a, &n, nullptr, 0, nullptr), 0);
  unsigned m = 4;
  EXPECT_EQ(NiPGetHostByName(cU("no-such-host.invalid"), 0, 0, a, &m, nullptr, 0, nullptr),
            NIEHOST_UNKNOWN);
  EXPECT_EQ(std::u16string(ErrGetFld(ERR_FLD_SYSCALL)), u"getaddrinfo");
}

// A failed look-up gives the name once more to the older resolver, which
// answers with the first address and the address's text as canonical name;
// a name it does not know either keeps the look-up's code.
TEST(NiWinNames, FailedLookUpsTryTheOlderResolver) {
  for (int wide : {0, 1}) {
    SCOPED_TRACE(wide);
    NiPUseAddrInfoWForTest(wide);
    NI_NODEADDR a[4];
    ZOR_UC canon[64] = {};
    NiPFailHostLookupForTest(WSAHOST_NOT_FOUND);
    unsigned n = 4;
    EXPECT_EQ(NiPGetHostByName(cU("localhost"), 1, 0, a, &n, canon, 64, nullptr), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(AddrText(a[0]), "127.0.0.1");
    EXPECT_EQ(std::u16string(canon), u"127.0.0.1");
    // No room: the count says one, the code says too small.
    unsigned none = 0;
    EXPECT_EQ(NiPGetHostByName(cU("localhost"), 1, 0, a, &none, nullptr, 0, nullptr), NIETOO_SMALL);
    EXPECT_EQ(none, 1u);
    // Unknown to both: "not found" and "no data" are unknown hosts, other
    // errors internal ones with the error kept.
    struct {
      int wsa;
      int rc;
      const char *text;
    } cases[] = {{WSAHOST_NOT_FOUND, NIEHOST_UNKNOWN, "hostname 'no-such-host.invalid' unknown"},
                 {WSANO_DATA, NIEHOST_UNKNOWN, "hostname 'no-such-host.invalid' unknown"},
                 {WSATRY_AGAIN, NIEINTERN, "internal error"}};
    for (const auto &c : cases) {
      NiPFailHostLookupForTest(c.wsa);
      unsigned m = 4;
      canon[0] = u'x';
      EXPECT_EQ(NiPGetHostByName(cU("no-such-host.invalid"), 0, 0, a, &m, canon, 64, nullptr), c.rc)
          << c.wsa;
      EXPECT_EQ(m, 0u);
      EXPECT_EQ(canon[0], 0);
      EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), c.text);
      EXPECT_EQ(nitest::Detail(), "NiPGetHostByName: 'no-such-host.invalid' not found");
      EXPECT_EQ(nitest::Rc(), c.rc);
      EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "ninti");
    }
    // A numeric-only question asks no name service, not even the older one.
    NiPFailHostLookupForTest(WSAHOST_NOT_FOUND);
    unsigned k = 4;
    EXPECT_EQ(NiPGetHostByName(cU("localhost"), 1, 1, a, &k, nullptr, 0, nullptr), NIEHOST_UNKNOWN);
    NiPFailHostLookupForTest(0);
  }
  NiPUseAddrInfoWForTest(-1);
}

}  // namespace
