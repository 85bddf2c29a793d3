// Real look-ups through the system's resolver against a hosts file and a
// services file the test writes, in private namespaces, with Python's
// socket module asking the same resolver as the oracle.
#include <netdb.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ni/nihs.h"
#include "ni_hostsfile.h"
#include "ni_hsfake.h"
#include "ni_testutil.h"

namespace {

// Mismatches found in the child, one line each; empty when all agree.
struct Report {
  std::ostringstream out;
  template <typename A, typename B>
  void Eq(const A &got, const B &want, const std::string &what) {
    if (!(got == want)) out << what << ": got '" << got << "' want '" << want << "'\n";
  }
  std::string str() const { return out.str(); }
};

std::string Py(const std::string &code) { return nitest::Run("python3 -c \"" + code + "\" 2>&1"); }

std::string Join(const NI_NODEADDR *a, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += nitest::Text(a[i]) + "\n";
  return s;
}

std::string Hosts() {
  std::string h =
      "127.0.0.1 localhost\n"
      "::1 localhost ip6-localhost\n"
      "192.0.2.10 zorhost.example.test zorhost\n"
      "192.0.2.30 shortname\n"
      "192.0.2.21 multi.test\n"
      "2001:db8::23 multi.test\n"
      "192.0.2.22 multi.test\n";
  for (int i = 0; i < 300; ++i)
    h += "198.51." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250) +
         " big.test\n";
  return h;
}

const char *kServices = "zorgw 3300/tcp\nzormsg 3900/tcp zormsgalias\n";

TEST(NiResolve, HostsFileAgainstPython) {
  nitest::HostsSetup setup{Hosts(), kServices, "zorhost", "ip addr add 192.0.2.10/32 dev lo"};
  RUN_WITH_HOSTS(r, setup, [](const std::string &) {
    Report rep;
    NiIHSBufRelease();
    NI_NODEADDR list[400];
    unsigned n = 400;
    // Several addresses in the resolver's order.
    rep.Eq(NiPGetHostByName(cU("multi.test"), 0, 0, list, &n, nullptr, 0, nullptr), 0, "multi rc");
    rep.Eq(Join(list, n),
           Py("import socket\n"
              "for e in socket.getaddrinfo('multi.test', None, 0, socket.SOCK_RAW):\n"
              "  a = e[4][0]\n"
              "  print(a)"),
           "multi order");
    // 300 addresses cut to 256 by the list look-up.
    NI_NODEADDR *all = nullptr;
    unsigned count = 0;
    rep.Eq(NiHostToAddr3(cU("big.test"), NI_PROTO_FAM_IPv4, &all, &count), 0, "big rc");
    rep.Eq(count, 256u, "big count");
    rep.Eq(Join(all, count),
           Py("import socket\n"
              "l = socket.getaddrinfo('big.test', None, socket.AF_INET, socket.SOCK_RAW)\n"
              "for e in l[:256]: print(e[4][0])"),
           "big order");
    free(all);
    n = 8;
    rep.Eq(NiPGetHostByName(cU("big.test"), 1, 0, list, &n, nullptr, 0, nullptr), NIETOO_SMALL,
           "big in 8");
    rep.Eq(n, 300u, "big total");
    // Unknown names and addresses.
    NI_NODEADDR a;
    rep.Eq(NiHostToAddr(cU("nosuch.test"), &a), NIEHOST_UNKNOWN, "unknown name");
    rep.Eq(Narrow(ErrGetFld(ERR_FLD_DETAIL)), "NiPGetHostByName: 'nosuch.test' not found",
           "unknown name detail");
    rep.Eq(Py("import socket\ntry:\n  socket.getaddrinfo('nosuch.test', None)\n"
              "except socket.gaierror as e: print(e.errno == socket.EAI_NONAME)"),
           "True\n", "python agrees it is unknown");
    ZOR_UC name[64];
    NI_NODEADDR unknown = nitest::Addr("192.0.2.99");
    rep.Eq(NiPGetHostByAddr(&unknown, 0, name, std::size(name), nullptr), NIEHOST_UNKNOWN,
           "unknown address");
    rep.Eq(NiAddrToHost2(&unknown, name, std::size(name)), NIEHOST_UNKNOWN, "unknown address 2");
    rep.Eq(Narrow(name), "192.0.2.99", "numeric text stands in");
    // Addresses to names.
    NI_NODEADDR z = nitest::Addr("192.0.2.10");
    rep.Eq(NiAddrToHost2(&z, name, std::size(name)), 0, "zorhost by address");
    rep.Eq(Narrow(name) + "\n",
           Py("import socket\nprint(socket.getnameinfo(('192.0.2.10', 0), socket.NI_NAMEREQD)[0])"),
           "zorhost name");
    NI_NODEADDR six = nitest::Addr("::1");
    rep.Eq(NiPGetHostByAddr(&six, 0, name, std::size(name), nullptr), 0, "::1 by address");
    rep.Eq(Narrow(name) + "\n",
           Py("import socket\nprint(socket.getnameinfo(('::1', 0), socket.NI_NAMEREQD)[0])"),
           "::1 name");
    rep.Eq(NiPGetHostByAddr(&z, 0, name, 5, nullptr), NIETOO_SMALL, "name longer than the room");
    rep.Eq(NiHostToAddr(cU("localhost"), &a), 0, "localhost");
    rep.Eq(nitest::Text(a), std::string("127.0.0.1"), "localhost address");
    // Services.
    uint16_t port = 0;
    rep.Eq(NiServToNo(cU("zorgw"), &port), 0, "zorgw");
    rep.Eq(std::to_string(port) + "\n", Py("import socket\nprint(socket.getservbyname('zorgw'))"),
           "zorgw port");
    rep.Eq(NiServToNo(cU("zormsgalias"), &port), 0, "alias");
    rep.Eq(port, 3900, "alias port");
    ZOR_UC serv[32];
    rep.Eq(NiNoToServ2(3300, serv, std::size(serv)), 0, "3300 to name");
    rep.Eq(Narrow(serv), std::string("zorgw"), "3300 name");
    rep.Eq(NiNoToServ2(4444, serv, std::size(serv)), NIESERV_UNKNOWN, "4444 has no name");
    rep.Eq(Narrow(serv), std::string("4444"), "4444 text");
    rep.Eq(NiServToNo(cU("nosuchsvc"), &port), NIESERV_UNKNOWN, "unknown service");
    // The own host name and its fully qualified form.
    NiILHRelease();
    ZOR_UC own[64];
    rep.Eq(NiMyHostName(own, std::size(own)), 0, "own name");
    rep.Eq(Narrow(own) + "\n", Py("import socket\nprint(socket.gethostname())"), "own name text");
    rep.Eq(NiMyHostName(own, 8), 0, "exact room");
    rep.Eq(NiMyHostName(own, 7), NIETOO_SMALL, "one short");
    rep.Eq(Narrow(own), std::string("zorhos"), "cut name");
    rep.Eq(NiMyHostName(own, -1), NIEINVAL, "negative length");
    ZOR_UC *domain = nullptr;
    rep.Eq(NiGetOwnFQDN(own, std::size(own), &domain), 0, "fqdn");
    rep.Eq(Narrow(own) + "\n", Py("import socket\nprint(socket.getfqdn())"), "fqdn text");
    rep.Eq((domain != nullptr ? Narrow(domain) : std::string("(none)")),
           std::string("example.test"), "domain");
    // The own host name on an address of this namespace verifies; a name
    // on the loopback does not.
    rep.Eq(NiMyAddrVerify(cU("localhost"), 2000, &a), NIEMYHOST_VERIFY, "localhost verify");
    NI_NODEADDR mine;
    rep.Eq(NiMyAddrVerify(nullptr, 5000, &mine), 0, "own name verify");
    rep.Eq(nitest::Text(mine), std::string("192.0.2.10"), "verified address");
    rep.Eq(NiMyAddrCheck(cU("zorhost"), &mine), 0, "own name check");
    rep.Eq(NiGuessDistance(cU("zorhost"), cU("zorhost.example.test")), 128, "same address");
    rep.Eq(NiGuessDistance(cU("zorhost"), cU("shortname")), 123, "192.0.2.10 vs .30");
    rep.Eq(NiGuessDistance(cU("zorhost"), cU("nosuch.test")), -1, "unknown");
    // The namespace's own addresses: the loopback and 192.0.2.10.
    NI_NODEADDR local[8];
    unsigned found = 0;
    rep.Eq(NiGetNodeAddrList(local, nullptr, 8, &found), 0, "address list");
    std::string listed = Join(local, found < 8 ? found : 8);
    rep.Eq(listed.find("127.0.0.1\n") != std::string::npos &&
               listed.find("192.0.2.10\n") != std::string::npos,
           true, "address list holds " + listed);
    rep.Eq(NiGetNodeAddrList(local, nullptr, 1, &found), 0, "list of one");
    rep.Eq(found >= 2, true, "every address counted");
    return rep.str();
  });
  EXPECT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report, "");
}

TEST(NiResolve, OwnNameWithoutDot) {
  nitest::HostsSetup setup{Hosts(), kServices, "shortname", ""};
  RUN_WITH_HOSTS(r, setup, [](const std::string &) {
    Report rep;
    NiIHSBufRelease();
    NiILHRelease();
    ZOR_UC own[64];
    ZOR_UC *domain = own;
    rep.Eq(NiGetOwnFQDN(own, std::size(own), &domain), 0, "fqdn");
    rep.Eq(Narrow(own), std::string("shortname"), "fqdn text");
    rep.Eq(domain == nullptr, true, "no domain");
    rep.Eq(NiGetOwnFQDN(own, 9, nullptr), NIETOO_SMALL, "too small");
    return rep.str();
  });
  EXPECT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report, "");
}

// A canonical name longer than a short host name (a valid DNS name of 79
// characters) comes back whole, or the call fails: never cut with success.
TEST(NiResolve, LongCanonicalOwnNameWholeOrRefused) {
  const std::string label(66, 'c');
  const std::string fqdn = label + ".example.test";
  nitest::HostsSetup setup{"127.0.0.1 localhost\n192.0.2.10 " + fqdn + " zorhost\n", kServices,
                           "zorhost", ""};
  RUN_WITH_HOSTS(r, setup, [&](const std::string &) {
    Report rep;
    NiIHSBufRelease();
    NiILHRelease();
    ZOR_UC own[128];
    ZOR_UC *domain = nullptr;
    rep.Eq(NiGetOwnFQDN(own, std::size(own), &domain), 0, "room for the whole name");
    rep.Eq(Narrow(own), fqdn, "whole name");
    rep.Eq((domain != nullptr ? Narrow(domain) : std::string("(none)")),
           std::string("example.test"), "domain");
    rep.Eq(NiGetOwnFQDN(own, static_cast<int>(fqdn.size()), nullptr), NIETOO_SMALL, "one short");
    return rep.str();
  });
  EXPECT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report, "");
}

// A host name of 64 characters does not fit the local-host area: each own-
// name function reports the failed set-up once, under its own name.
std::string OwnNameFailures() {
  Report rep;
  // NI starts under a name that fits, which then grows.
  rep.Eq(NiInit(), 0, "NiInit");
  const std::string longName(64, 'h');
  rep.Eq(sethostname(longName.data(), longName.size()), 0, "sethostname");
  ZOR_UC own[128];
  struct {
    const char *fn;
    int (*call)(ZOR_UC *, int);
  } rows[] = {
      {"NiMyHostName", [](ZOR_UC *b, int n) { return NiMyHostName(b, n); }},
      {"NiGetOwnFQDN", [](ZOR_UC *b, int n) { return NiGetOwnFQDN(b, n, nullptr); }},
  };
  for (const auto &row : rows) {
    NiILHRelease();
    nitest::TraceCapture trace(1);
    rep.Eq(row.call(own, static_cast<int>(std::size(own))), NIEINTERN, row.fn);
    const std::string text = trace.Text();
    const std::string line = std::string(row.fn) + ": NiILHInit failed (rc=-1)";
    size_t count = 0;
    for (size_t at = text.find("NiILHInit failed"); at != std::string::npos;
         at = text.find("NiILHInit failed", at + 1))
      ++count;
    rep.Eq(count, 1u, std::string(row.fn) + " lines in\n" + text);
    rep.Eq(text.find(line) != std::string::npos, true, line);
  }
  NiExit();
  return rep.str();
}

TEST(NiResolve, OwnNameThatDoesNotFit) {
  nitest::HostsSetup setup{Hosts(), kServices, "zorhost", ""};
  RUN_WITH_HOSTS(r, setup, [](const std::string &) { return OwnNameFailures(); });
  EXPECT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report, "");
}

// "localhost" that does not resolve leaves the loopback address as it was
// (never the any address) and is asked again later.
TEST(NiResolve, LoopbackKeptWhenLocalhostFails) {
  nitest::HostsSetup setup{"192.0.2.10 zorhost\n", "", "zorhost", ""};
  RUN_WITH_HOSTS(r, setup, [](const std::string &dir) {
    Report rep;
    NiIHSBufRelease();
    NI_NODEADDR a;
    rep.Eq(NiGetLoopbackAddr(&a), 0, "first call");
    rep.Eq(nitest::Text(a), std::string("127.0.0.1"), "initial loopback kept");
    nitest::WriteFile(dir + "/hosts", "127.0.0.2 localhost\n");
    NiIHSBufFlush();  // the failure was cached as an unknown name
    rep.Eq(NiGetLoopbackAddr(&a), 0, "second call");
    rep.Eq(nitest::Text(a), std::string("127.0.0.2"), "resolved on the next call");
    rep.Eq(NiGetLoopbackAddr(nullptr), NIEINVAL, "null");
    return rep.str();
  });
  EXPECT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report, "");
}

// The platform layer records its failures under its module.
TEST(NiResolve, OwnNameFailureNamesThePlatformModule) {
  ZOR_UC one[1];
  ErrFree();
  EXPECT_EQ(NiPMyHostName(one, 1), NIEINTERN);
  EXPECT_EQ(nitest::Fld(ERR_FLD_MODULE), "niuxi");
  EXPECT_EQ(nitest::Fld(ERR_FLD_SYSCALL), "gethostname");
}

// An entry of a family without an address text still shows the separator
// and port 0.
TEST(NiResolve, AddressInfoOfAnotherFamily) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  addrinfo ai{};
  ai.ai_family = AF_UNIX;
  ai.ai_socktype = SOCK_RAW;
  ai.ai_addr = reinterpret_cast<sockaddr *>(&un);
  ai.ai_addrlen = sizeof un;
  nitest::TraceCapture trace(1);
  NiPTraceAddressInfo(&ai, cU("local"), nullptr, 1);
  EXPECT_TRUE(trace.Has("addrinfo of 'local':\n")) << trace.Text();
  EXPECT_TRUE(
      trace.Has("0: <unknown family 1>:0 RAW (0-1-3-0-" + std::to_string(sizeof un) + ")\n"))
      << trace.Text();
}

// The system's resolver reads an all-digit service modulo 65536 ("70000"
// is its port 4464): such a number is an unknown service, refused before
// any look-up, never cached, and no handle listens or connects on the port
// it would wrap to. A name the system knows still resolves.
class NiServiceNumber : public nitest::NiFixture {};

TEST_F(NiServiceNumber, AboveThePortRangeIsAnUnknownService) {
  ASSERT_EQ(NiISetResolver(nullptr), NiIResolver());  // the system's own
  ASSERT_EQ(NiIHSBufFlush(), 0);
  for (const char *text : {"65536", "70000", "131071", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    const ZOR_UC *serv = W(text);
    uint16_t port = 77;
    EXPECT_EQ(NiServToNo(serv, &port), NIESERV_UNKNOWN);
    EXPECT_EQ(nitest::Detail(), std::string("NiIGetServNo: port number ") + text + " out of range");
    EXPECT_EQ(NiServToNo(serv, &port), NIESERV_UNKNOWN);  // also from a warm cache
    NI_HDL hdl = NI_INVALID_HDL;
    EXPECT_EQ(NiServerHandle(serv, &hdl), NIESERV_UNKNOWN);
    EXPECT_EQ(hdl, NI_INVALID_HDL);
    EXPECT_EQ(NiHandle(cU("127.0.0.1"), serv, 2000, &hdl), NIESERV_UNKNOWN);
    EXPECT_EQ(hdl, NI_INVALID_HDL);
  }
  ZOR_UC *rows = nullptr;
  int rowsLen = 0;
  ASSERT_EQ(NiHSBufGetAll(&rows, &rowsLen), 0);  // nothing cached for them
  EXPECT_EQ(Narrow(rows).find("70000"), std::string::npos) << Narrow(rows);
  free(rows);
  uint16_t port = 0;
  EXPECT_EQ(NiServToNo(cU("65535"), &port), 0);
  EXPECT_EQ(port, 65535);
  if (getservbyname("echo", "tcp") != nullptr) {
    EXPECT_EQ(NiServToNo(cU("echo"), &port), 0);
    EXPECT_EQ(port, 7);
  }
}

TEST(NiResolve, MacAddressesAreNotListedHere) {
  NI_MACADDR list[4];
  unsigned found = 9;
  nitest::TraceCapture trace(1);
  EXPECT_EQ(NiGetMacAddrList(list, 4, &found), 0);
  EXPECT_EQ(found, 0u);
  EXPECT_TRUE(trace.Has("NiPGetMacAddrList: no implementation on this platform (Linux x86_64)"));
  EXPECT_EQ(NiGetMacAddrList(nullptr, 4, &found), NIEINVAL);
}

}  // namespace
