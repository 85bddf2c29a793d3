// The accept list (connections per remote peer by its class) with a remote
// Python client in a network namespace of its own behind a veth pair, and
// the trace-for-peer list.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "ni_allocfail.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

namespace {

using nitest::Addr;

class NiAl : public nitest::NiFixture {
 protected:
  void TearDown() override {
    NiAlRelease();
    NI_NODEADDR any = NI_ADDR_ANY_I6_INIT;
    NiClearTraceForPeer(&any, &any);  // a mask without bits: every entry
    nitest::NiFixture::TearDown();
  }
};

TEST_F(NiAl, InitChecks) {
  struct Row {
    unsigned size;
    uint16_t unk, fri, sus;
    int rc;
    const char *detail;
  } rows[] = {
      {9, 2, 3, 1, NIEINVAL, "NiAlInit: parameter invalid (addrListSize < 10)"},
      {10, 0, 3, 1, NIEINVAL, "NiAlInit: parameter invalid (maxUnknownConns < 1)"},
      {10, 2, 0, 1, NIEINVAL, "NiAlInit: parameter invalid (maxFriendlyConns < 1)"},
      {10, 2, 3, 0, NIEINVAL, "NiAlInit: parameter invalid (maxSuspiciousConns < 1)"},
      {10, 2, 3, 3, NIEINVAL, "NiAlInit: parameter invalid (maxSuspiciousConns > maxUnknownConns)"},
      {10, 3, 2, 1, NIEINVAL, "NiAlInit: parameter invalid (maxUnknownConns > maxFriendlyConns)"},
      {10, 2, 3, 1, 0, nullptr},
      {10, 2, 3, 1, NIECALL, "NiAlInit: accept list already initialized"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(NiAlInit(r.size, r.unk, r.fri, r.sus), r.rc);
    if (r.detail != nullptr) EXPECT_EQ(nitest::Detail(), r.detail);
  }
  NI_NODEADDR local = Addr("127.0.0.1"), remote = Addr("198.51.100.7");
  EXPECT_EQ(NiAlChangeType2(&local, NI_AL_TYPE_INVADER, 1), NIEINVAL);
  EXPECT_EQ(NiAlChangeType2(&remote, NI_AL_TYPE_UNKNOWN, 1), NIEINVAL);
  EXPECT_EQ(NiAlChangeType2(&remote, NI_AL_TYPE_SUSPICIOUS, 1), 0);
  NI_NODEADDR *addrs = nullptr;
  unsigned char *types = nullptr;
  uint16_t *counts = nullptr;
  int n = 0;
  ASSERT_EQ(NiAlGetList(&addrs, &types, &counts, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(nitest::Text(addrs[0]), "198.51.100.7");
  EXPECT_EQ(types[0], NI_AL_TYPE_SUSPICIOUS);
  EXPECT_EQ(counts[0], 0);
  free(addrs);
  free(types);
  free(counts);
  EXPECT_EQ(NiAlRelease(), 0);
  EXPECT_EQ(NiAlRelease(), NIECALL);
  EXPECT_EQ(NiAlChangeType2(&remote, NI_AL_TYPE_FRIENDLY, 1), NIECALL);
}

// A list is allocated at the size asked for; a failed allocation names the
// bytes it asked for. Named: a size whose bytes an int cannot count is a
// bad argument.
TEST_F(NiAl, ListSizes) {
  {
    nitest::TraceCapture trc(1);
    ASSERT_EQ(NiAlInit(1048577, 2, 3, 1), 0);
    EXPECT_TRUE(trc.Has("NiAlInit: accept list initialized (size=1048577; max conns: 2/3/1)\n"))
        << trc.Text();
  }
  ASSERT_EQ(NiAlRelease(), 0);
  const size_t bytes = size_t{2000000} * sizeof(NI_AL_ENTRY);
  nitest::FailNextAlloc(bytes);
  EXPECT_EQ(NiAlInit(2000000, 2, 3, 1), NIEINTERN);
  EXPECT_FALSE(nitest::AllocFailPending());
  EXPECT_EQ(nitest::Detail(), "NiAlInit: malloc failed for " + std::to_string(bytes) + " bytes");
  EXPECT_EQ(NiAlRelease(), NIECALL);
  EXPECT_EQ(NiAlInit(UINT_MAX, 2, 3, 1), NIEINVAL);
  EXPECT_EQ(nitest::Detail(),
            "NiAlInit: parameter invalid (addrListSize * sizeof(NI_AL_ENTRY) > INT_MAX)");
  EXPECT_EQ(NiAlRelease(), NIECALL);
}

// A connection handle of the remote peer, counted as an accept counts it.
NI_HDL Counted(const NI_NODEADDR &peer) {
  NITAB *p = nullptr;
  if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) return NI_INVALID_HDL;
  p->con.mPeerAddr = peer;
  NiISetStat(p, NI_CONNECTED, cU("test"));
  const NI_HDL h = p->mHdl;
  if (NiIAlCheckAccept(p, &peer) != 0) {
    EXPECT_EQ(NiCloseHandle(h), 0);
    return NI_INVALID_HDL;
  }
  return h;
}

// The type and count of the list's first entry.
std::pair<int, int> FirstEntry() {
  NI_NODEADDR *addrs = nullptr;
  unsigned char *types = nullptr;
  uint16_t *counts = nullptr;
  int n = 0;
  if (NiAlGetList(&addrs, &types, &counts, &n) != 0) return {-1, -1};
  const std::pair<int, int> r =
      n > 0 ? std::pair<int, int>{types[0], counts[0]} : std::pair<int, int>{-1, -1};
  free(addrs);
  free(types);
  free(counts);
  return r;
}

// A handle counted by a released list gives nothing back to the next list,
// which knows its peer by address only: neither its close nor a change of
// its type lowers the count of the connections the new list counted.
TEST_F(NiAl, HandleOfAReleasedListCountsNothingInTheNext) {
  const NI_NODEADDR peer = Addr("198.51.100.7");
  ASSERT_EQ(NiAlInit(10, 2, 3, 1), 0);
  const NI_HDL old = Counted(peer);
  ASSERT_NE(old, NI_INVALID_HDL);
  ASSERT_EQ(NiAlRelease(), 0);
  ASSERT_EQ(NiAlInit(10, 2, 3, 1), 0);
  const NI_HDL fresh = Counted(peer);
  ASSERT_NE(fresh, NI_INVALID_HDL);
  EXPECT_EQ(FirstEntry(), std::make_pair(int{NI_AL_TYPE_UNKNOWN}, 1));
  EXPECT_EQ(NiAlChangeType(old, NI_AL_TYPE_FRIENDLY), 0);
  EXPECT_EQ(FirstEntry(), std::make_pair(int{NI_AL_TYPE_UNKNOWN}, 1));
  EXPECT_EQ(NiCloseHandle(old), 0);
  EXPECT_EQ(FirstEntry(), std::make_pair(int{NI_AL_TYPE_UNKNOWN}, 1));
  // The handle the list counted gives its count back.
  EXPECT_EQ(NiAlChangeType(fresh, NI_AL_TYPE_FRIENDLY), 0);
  EXPECT_EQ(FirstEntry(), std::make_pair(int{NI_AL_TYPE_FRIENDLY}, 0));
  EXPECT_EQ(NiCloseHandle(fresh), 0);
}

// A full list gives a friendly entry that still counts connections to
// another peer. The connections it counted for the first peer give nothing
// back to that peer's later entry (found by address they would lower its
// count below its open connections, and the peer could open more than its
// limit).
TEST_F(NiAl, ConnectionsOfAReusedEntryGiveNothingToTheirPeersNextEntry) {
  const NI_NODEADDR a = Addr("198.51.100.7"), b = Addr("198.51.100.8");
  ASSERT_EQ(NiAlInit(10, 2, 3, 1), 0);
  // Nine entries that are never given away; the tenth is the one in play.
  for (int i = 0; i < 9; ++i) {
    const NI_NODEADDR other = Addr(("203.0.113." + std::to_string(i + 1)).c_str());
    ASSERT_EQ(NiAlChangeType2(&other, NI_AL_TYPE_SUSPICIOUS, 1), 0);
  }
  auto last = [] {
    NI_NODEADDR *addrs = nullptr;
    unsigned char *types = nullptr;
    uint16_t *counts = nullptr;
    int n = 0;
    std::pair<int, int> r{-1, -1};
    if (NiAlGetList(&addrs, &types, &counts, &n) == 0 && n == 10) r = {types[9], counts[9]};
    free(addrs);
    free(types);
    free(counts);
    return r;
  };
  const NI_HDL a1 = Counted(a), a2 = Counted(a);
  ASSERT_NE(a2, NI_INVALID_HDL);
  ASSERT_EQ(NiAlChangeType2(&a, NI_AL_TYPE_FRIENDLY, 0), 0);
  const NI_HDL b1 = Counted(b);  // takes the friendly entry over
  ASSERT_NE(b1, NI_INVALID_HDL);
  EXPECT_EQ(last(), std::make_pair(int{NI_AL_TYPE_UNKNOWN}, 1));
  ASSERT_EQ(NiAlChangeType2(&b, NI_AL_TYPE_FRIENDLY, 0), 0);
  const NI_HDL a3 = Counted(a);  // a's entry anew
  ASSERT_NE(a3, NI_INVALID_HDL);
  EXPECT_EQ(last(), std::make_pair(int{NI_AL_TYPE_UNKNOWN}, 1));
  for (NI_HDL h : {a1, a2, b1}) EXPECT_EQ(NiCloseHandle(h), 0);
  EXPECT_EQ(last(), std::make_pair(int{NI_AL_TYPE_UNKNOWN}, 1));
  EXPECT_EQ(NiCloseHandle(a3), 0);
  EXPECT_EQ(last(), std::make_pair(int{NI_AL_TYPE_UNKNOWN}, 0));
}

// Two threads change the type of one counted handle at once: its count is
// given back once. Rounds by NI_AL_ROUNDS (default 100).
TEST_F(NiAl, ConcurrentChangesOfOneHandleGiveItsCountBackOnce) {
  const NI_NODEADDR peer = Addr("198.51.100.7");
  ASSERT_EQ(NiAlInit(10, 100, 100, 100), 0);
  const NI_HDL other = Counted(peer);
  ASSERT_NE(other, NI_INVALID_HDL);
  const char *env = getenv("NI_AL_ROUNDS");
  const int rounds = env != nullptr ? atoi(env) : 100;
  for (int r = 0; r < rounds; ++r) {
    const NI_HDL h = Counted(peer);
    ASSERT_NE(h, NI_INVALID_HDL);
    ASSERT_EQ(FirstEntry().second, 2);
    std::atomic<int> ready{0};
    auto change = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      NiAlChangeType(h, NI_AL_TYPE_SUSPICIOUS);
    };
    std::thread a(change), b(change);
    a.join();
    b.join();
    ASSERT_EQ(FirstEntry().second, 1) << "round " << r;
    EXPECT_EQ(NiCloseHandle(h), 0);
    ASSERT_EQ(FirstEntry().second, 1) << "round " << r;
  }
  EXPECT_EQ(NiCloseHandle(other), 0);
  EXPECT_EQ(FirstEntry().second, 0);
}

TEST_F(NiAl, TraceForPeer) {
  const NI_NODEADDR m8 = Addr("255.0.0.0"), m16 = Addr("255.255.0.0");
  NI_NODEADDR list[5], masks[5];
  int found = 0;
  // Clearing 10.0.0.0/8 removes 10.1.0.0/16; the reverse leaves it.
  NI_NODEADDR a = Addr("10.1.0.0"), b = Addr("10.0.0.0");
  ASSERT_EQ(NiSetTraceForPeer(&a, &m16), 0);
  ASSERT_EQ(NiClearTraceForPeer(&b, &m8), 0);
  ASSERT_EQ(NiGetTraceForPeerList(list, masks, 5, &found), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(NiSetTraceForPeer(&b, &m8), 0);
  ASSERT_EQ(NiClearTraceForPeer(&a, &m16), 0);
  ASSERT_EQ(NiGetTraceForPeerList(list, masks, 5, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(nitest::Text(list[0]), "10.0.0.0");
  // Three entries into a list of two: two copied, three reported.
  NI_NODEADDR c = Addr("192.0.2.99");
  ASSERT_EQ(NiSetTraceForPeer(&c, nullptr), 0);
  NI_NODEADDR d = Addr("127.0.0.1");
  ASSERT_EQ(NiSetTraceForPeer(&d, nullptr), 0);
  NI_NODEADDR two[2] = {}, twoMasks[2] = {};
  ASSERT_EQ(NiGetTraceForPeerList(two, twoMasks, 2, &found), 0);
  EXPECT_EQ(found, 3);
  EXPECT_EQ(nitest::Text(two[1]), "192.0.2.99");
  EXPECT_EQ(nitest::Text(twoMasks[1]), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  ASSERT_EQ(NiSetTraceForPeer(&c, nullptr), 0);
  ASSERT_EQ(NiSetTraceForPeer(&c, nullptr), 0);
  EXPECT_EQ(NiSetTraceForPeer(&c, nullptr), NIETOO_SMALL) << "the sixth";
  EXPECT_EQ(nitest::Detail(), "NiSetTraceForPeer: no more free slots (5)");
  // A connection accepted from a matching peer traces.
  NI_HDL lis;
  uint16_t port = 0;
  ASSERT_EQ(NiServerHandleForPort(&port, &lis), 0);
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  NI_HDL h;
  ASSERT_EQ(NiAcceptEx(lis, 20000, &h, nullptr, nullptr), 0);
  {
    NiIHdlRef p = NiIGetHdl(h, cU("test"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mTrace, 1);
  }
  close(s);
  EXPECT_EQ(NiCloseHandle(h), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
}

// Mismatches found in the namespace, one line each.
struct Report {
  std::ostringstream out;
  void Eq(long got, long want, const std::string &what) {
    if (got != want) out << what << ": got " << got << " want " << want << "\n";
  }
};

TEST(NiAlRemote, LimitsAndInvaders) {
  NEED_NAMESPACE();
  const std::string ns = "zoral" + std::to_string(getpid());
  const std::string setup =
      "ip link set lo up && ip netns add " + ns +
      " && ip link add v0 type veth peer name v1 netns " + ns +
      " && ip addr add 192.0.2.10/24 dev v0 && ip link set v0 up && ip netns exec " + ns +
      " ip addr add 192.0.2.20/24 dev v1 && ip netns exec " + ns + " ip link set v1 up";
  nitest::NsResult r = nitest::InNamespace(setup, [&] {
    Report rep;
    rep.Eq(NiInit(), 0, "init");
    rep.Eq(NiAlInit(10, 2, 3, 1), 0, "accept list");
    NI_HDL lis;
    uint16_t port = 0;
    rep.Eq(NiServerHandleForPort(&port, &lis), 0, "listen");
    // Peers on this machine are never counted.
    int local[3];
    for (int i = 0; i < 3; ++i) {
      local[i] = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      inet_pton(AF_INET, i == 0 ? "127.0.0.1" : "192.0.2.10", &to.sin_addr);
      connect(local[i], reinterpret_cast<sockaddr *>(&to), sizeof to);
      NI_HDL h;
      rep.Eq(NiAcceptEx(lis, 20000, &h, nullptr, nullptr), 0, "local peer " + std::to_string(i));
      EXPECT_EQ(NiCloseHandle(h), 0);
      close(local[i]);
    }
    const std::string client = "ip netns exec " + ns +
                               " python3 -c \"import socket\n"
                               "def conn(): return socket.create_connection(('192.0.2.10', " +
                               std::to_string(port) +
                               "), timeout=30)\n"
                               "a = conn(); b = conn(); c = conn()\n"
                               "a.recv(1)\n"
                               "d = conn()\n"
                               "b.recv(1)\n"
                               "e = conn(); e.recv(1)\n"
                               "f = conn(); f.recv(1)\n"
                               "print('done', flush=True)\" 2>&1";
    FILE *peer = popen(client.c_str(), "r");
    NI_HDL h1 = NI_INVALID_HDL, h2 = NI_INVALID_HDL, h4 = NI_INVALID_HDL, x = NI_INVALID_HDL;
    NI_NODEADDR from;
    rep.Eq(NiAcceptEx(lis, 20000, &h1, &from, nullptr), 0, "first remote");
    rep.Eq(nitest::Text(from) == "192.0.2.20", 1, "remote address");
    rep.Eq(NiAcceptEx(lis, 20000, &h2, nullptr, nullptr), 0, "second remote");
    rep.Eq(NiAcceptEx(lis, 20000, &x, nullptr, nullptr), NIETIMEOUT, "third of an unknown peer");
    NI_NODEADDR *addrs = nullptr;
    unsigned char *types = nullptr;
    uint16_t *counts = nullptr;
    int n = 0;
    rep.Eq(NiAlGetList(&addrs, &types, &counts, &n), 0, "list");
    rep.Eq(n, 1, "entries");
    if (n == 1) {
      rep.Eq(types[0], NI_AL_TYPE_UNKNOWN, "type");
      rep.Eq(counts[0], 2, "count");
    }
    free(addrs);
    free(types);
    free(counts);
    EXPECT_EQ(NiCloseHandle(h1), 0);  // gives one back
    rep.Eq(NiAcceptEx(lis, 20000, &h4, nullptr, nullptr), 0, "after a close");
    rep.Eq(NiAlChangeType2(&from, NI_AL_TYPE_INVADER, 1), 0, "invader");
    EXPECT_EQ(NiCloseHandle(h2), 0);
    rep.Eq(NiAcceptEx(lis, 20000, &x, nullptr, nullptr), NIETIMEOUT, "invader refused");
    rep.Eq(NiAcceptEx(lis, 20000, &x, nullptr, nullptr), NIETIMEOUT, "invader refused again");
    char line[64] = "";
    if (peer != nullptr && fgets(line, sizeof line, peer) == nullptr) line[0] = 0;
    rep.Eq(std::string(line) == "done\n", 1, std::string("client said ") + line);
    if (peer != nullptr) pclose(peer);
    EXPECT_EQ(NiCloseHandle(h4), 0);
    EXPECT_EQ(NiCloseHandle(lis), 0);
    NiAlRelease();
    NiExit();
    system(("ip netns del " + ns).c_str());
    return rep.out.str();
  });
  if (!r.ran && r.report.empty()) system(("ip netns del " + ns + " 2>/dev/null").c_str());
  EXPECT_TRUE(r.ran) << r.report;
  EXPECT_EQ(r.report, "");
}

}  // namespace
