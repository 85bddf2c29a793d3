// The local interface list and the IPv6 decision of the start-up, in
// network namespaces the test makes for itself (loopback only, with and
// without IPv6 addresses).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "krn/thr/thr.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using nitest::InNamespace;
using nitest::NsResult;

std::string Text(const NI_NODEADDR &a) {
  ZOR_UC t[NI_NODEADDR_STR_LEN];
  NiAddrToStr(&a, t, std::size(t), 1);
  return Narrow(t);
}

std::string ListAddrs(bool withUp, unsigned char linkLocal) {
  NI_NODEADDR a[64];
  unsigned char up[64];
  unsigned count = 0;
  if (NiPGetNodeAddrList(a, withUp ? up : nullptr, 64, linkLocal, &count) != 0) return "error";
  std::set<std::string> s;
  for (unsigned i = 0; i < count && i < 64; ++i)
    s.insert(Text(a[i]) + (withUp ? (up[i] ? "+" : "-") : ""));
  std::string out;
  for (const auto &x : s) out += x + " ";
  return out;
}

// The listing of the trace: the count first, then each stored address.
TEST(NiIfAddr, ListingTraceCountComesFirst) {
  nitest::TraceCapture trace(3);
  NI_NODEADDR a[64];
  unsigned char up[64];
  unsigned count = 0;
  ASSERT_EQ(NiPGetNodeAddrList(a, up, 64, 1, &count), 0);
  ASSERT_GT(count, 0u) << "the loopback at least";
  const std::string text = trace.Text();
  const size_t head = text.find("NiPGetNodeAddrList: got " + std::to_string(count) +
                                " interface(s) from operating system");
  const size_t first = text.find("\t\t[ 0-");
  ASSERT_NE(head, std::string::npos) << text;
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_LT(head, first) << text;
  EXPECT_NE(text.find("-Address: 127.0.0.1 UP"), std::string::npos) << text;
}

TEST(NiIfAddr, ListFollowsTheInterfaces) {
  NEED_NAMESPACE();
  struct {
    const char *setup;
    int proto;  // NI_USE_IP_PROTO while listing
    bool withUp;
    unsigned char linkLocal;
    const char *want;
  } cases[] = {
      // A new namespace's lo is down and has no address; taken down again,
      // it keeps its IPv4 ones: listed as down only when flags are asked for.
      {"true", 6, true, 0, ""},
      {"ip link set lo up && ip link set lo down", 6, true, 0, "127.0.0.1- "},
      {"ip link set lo up && ip link set lo down", 6, false, 0, ""},
      {"ip link set lo up", 6, false, 0, "127.0.0.1 ::1 "},
      {"ip link set lo up", 2, false, 0, "127.0.0.1 "},  // IPv6 not in use: IPv4 only
      {"ip link set lo up && ip addr add fd00::5/64 dev lo && ip addr add fe80::7/64 dev lo", 6,
       false, 0, "127.0.0.1 ::1 fd00::5 "},
      {"ip link set lo up && ip addr add fd00::5/64 dev lo && ip addr add fe80::7/64 dev lo", 6,
       false, 1, "127.0.0.1 ::1 fd00::5 fe80::7 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setup);
    NsResult r = InNamespace(std::string(c.setup) + " >/dev/null 2>&1", [&] {
      NI_USE_IP_PROTO = c.proto;
      return ListAddrs(c.withUp, c.linkLocal);
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.report, c.want);
  }
}

TEST(NiIfAddr, StartUpKeepsIPv6OnlyWithAnAddressAndLoopback) {
  NEED_NAMESPACE();
  struct {
    const char *setup;
    const char *want;
  } cases[] = {
      {"ip link set lo up", "2 0.0.0.0 127.0.0.1 no IPv6 address configured"},
      {"ip link set lo up && ip addr add fd00::5/64 dev lo", "6 :: ::1 "},
      {"ip link set lo up && ip addr add fd00::5/64 dev lo && ip addr del ::1/128 dev lo",
       "2 0.0.0.0 127.0.0.1 no IPv6 localhost address '::1' configured"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setup);
    NsResult r = InNamespace(std::string(c.setup) + " >/dev/null 2>&1", [&] {
      setenv("ZOR_IPv6_ACTIVE", "1", 1);
      ThrProcInit();
      nitest::TraceCapture trc(1);
      int rc = NiInit();
      std::string t = trc.Text();
      std::string out = std::to_string(NI_USE_IP_PROTO) + " " + Text(NI_ADDR_ANY_INIT) + " " +
                        Text(NI_ADDR_LOCAL_INIT) + " ";
      for (const char *line :
           {"no IPv6 address configured", "no IPv6 localhost address '::1' configured"})
        if (t.find(line) != std::string::npos) out += line;
      if (rc != 0) out += "rc=" + std::to_string(rc);
      NiExit();
      return out;
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.report, c.want);
  }
}

// On the host itself: the list holds the IPv4 loopback and every address
// the C library's own interface walk reports.
TEST(NiIfAddr, HostListHasTheLoopback) {
  NI_USE_IP_PROTO = 2;
  std::string s = ListAddrs(false, 0);
  NI_USE_IP_PROTO = 0;
  EXPECT_NE(s.find("127.0.0.1"), std::string::npos) << s;
}

}  // namespace
