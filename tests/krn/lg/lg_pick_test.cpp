// Which server a lookup answers with, through the whole road against the
// fake message server, beside clients that must not or need not win: a
// process that lists no message type (it only talks to the message server)
// and an inactive server. The expected servers are worked out by hand from
// the choice's rules (highest quality wins, the earlier one among equals,
// then lowered by its delta), never taken from a run.
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "krn/rfc/lgjni.h"
#include "tests/krn/lg/lg_testutil.h"

using lgtest::LgTest;

namespace {

constexpr int kGroup1 = INT_MIN;  // mask bit of group id 1
constexpr int kGroup2 = 1 << 30;  // mask bit of group id 2

// How a lookup is asked.
enum class Road { kGroup, kSnc, kAny };

class LgPickTest : public LgTest {
 protected:
  // The servers of every case, in the order the message server lists them.
  // "proc" lists no message type and would win every choice it entered:
  // quality 900, the most dialog processes, an SNC name, in both groups.
  // "down" is inactive; the client list keeps it, and so does the choice.
  // "b" carries an address override in its stored text.
  void Servers(int qa, int qdown, int qb, int wa, int wdown, int wb) {
    Server("proc", "10.1.0.9", 3309, 0, 1, 900, kGroup1 | kGroup2, 100);
    Server("a", "10.1.0.1", 3301, 1, 1, qa, kGroup1 | kGroup2, wa);
    Server("down", "10.1.0.2", 3302, 1, MS_STATE_INACTIVE, qdown, kGroup1, wdown);
    Server("b", "10.1.0.3", 3303, 3, 1, qb, kGroup1, wb);
    Ok("text b x,IP=192.0.2.7,rest");
    Ok("snc 10.1.0.9 3309 p:CN=proc");
    Ok("snc 10.1.0.2 3302 p:CN=down");
    Ok("snc 10.1.0.3 3303 p:CN=b");
  }
  void Server(const std::string &name, const std::string &ip, int port, int types, int state,
              int quality, int mask, int wp) {
    Ok("server " + name + " h" + name + " z" + name + " " + ip + " " + std::to_string(port) + " " +
       std::to_string(types) + " 00000000 " + std::to_string(state));
    Ok("ints " + name + " 0 0 0 0 0 " + std::to_string(quality) + " 0 0 " + std::to_string(mask) +
       " " + std::to_string(wp));
  }
  // The address a lookup gives for a server: its own, or b's override.
  static std::string AddrOf(const std::string &name) {
    static const std::map<std::string, std::string> kAddr = {
        {"proc", "10.1.0.9"}, {"a", "10.1.0.1"}, {"down", "10.1.0.2"}, {"b", "192.0.2.7"}};
    auto it = kAddr.find(name);
    return it == kAddr.end() ? "?" : it->second;
  }
  // The server a lookup chose, by its address (the road through "ANY"
  // gives no name), checked against the name and SNC name where given.
  std::string Pick(const std::string &group, Road road, int *rc) {
    if (road == Road::kAny) {
      LgJniAnswer j;
      *rc = LgJniGetMs(cU("ANY"), cU("127.0.0.1"), ms_.Service(), 0, &j);
      for (const char *n : {"proc", "a", "down", "b"})
        if (AddrOf(n) == j.addr) return n;
      return std::string("addr ") + j.addr;
    }
    Answer a = Resolve(group, road == Road::kSnc);
    *rc = a.rc;
    if (AddrOf(a.instance) != a.addr) return a.instance + " at " + a.addr;
    if (road == Road::kSnc && a.snc != "p:CN=" + a.instance) return a.instance + " snc " + a.snc;
    return a.instance;
  }
};

TEST_F(LgPickTest, EveryFavouriteTypeChoosesByTheRules) {
  const std::string name20(20, 'G');
  struct Case {
    const char *what;
    std::string group;
    int fav;
    Road road;
    int parts;
    int q[3];   // stored quality of a, down, b
    int wp[3];  // dialog processes of a, down, b
    // The choices in order; for the round robins one round, which then
    // repeats in the same order.
    std::vector<std::string> picks;
    bool round;
  } cases[] = {
      // Best quality: a 100, down 95, b 90, deltas a tenth of the first
      // choice's quality: a 100>90>80>70, down 95>86>77>68, b 90>81>72;
      // a before b at 90 (the earlier in the sorted list).
      {"best quality",
       "BEST",
       50,
       Road::kGroup,
       1,
       {100, 95, 90},
       {0, 0, 0},
       {"a", "down", "a", "b", "down", "b", "a", "down", "b"},
       false},
      {"random chooses as best quality",
       "RAND",
       150,
       Road::kGroup,
       1,
       {100, 95, 90},
       {0, 0, 0},
       {"a", "down", "a", "b", "down", "b", "a", "down", "b"},
       false},
      {"name of 20 characters",
       name20,
       0,
       Road::kGroup,
       1,
       {100, 95, 90},
       {0, 0, 0},
       {"a", "down", "a", "b", "down", "b", "a", "down", "b"},
       false},
      {"list in two parts",
       "PARTS",
       100,
       Road::kGroup,
       2,
       {100, 95, 90},
       {0, 0, 0},
       {"a", "down", "a", "b", "down", "b", "a", "down", "b"},
       false},
      {"\"ANY\" takes the first group",
       "ANY1",
       50,
       Road::kAny,
       1,
       {100, 95, 90},
       {0, 0, 0},
       {"a", "down", "a", "b", "down", "b", "a", "down", "b"},
       false},
      // With SNC, a (no SNC name) is passed over: down 95>86>77, b 90>81>72.
      {"SNC passes over a server without a name",
       "SNC",
       50,
       Road::kSnc,
       1,
       {100, 95, 90},
       {0, 0, 0},
       {"down", "b", "down", "b", "down", "b"},
       false},
      // Round robin: all at 1000, delta -1, so each in turn.
      {"round robin",
       "RR",
       201,
       Road::kGroup,
       1,
       {100, 95, 90},
       {0, 0, 0},
       {"a", "b", "down"},
       true},
      {"round robin above 202",
       "RR255",
       255,
       Road::kGroup,
       1,
       {1, 2, 3},
       {0, 0, 0},
       {"a", "b", "down"},
       true},
      // Weighted: 4, 1 and 2 dialog processes lower by 2500, 10000 and 5000
      // from 10000000: in seven choices a four times, b twice, down once,
      // all back level.
      {"weighted round robin",
       "WRR",
       202,
       Road::kGroup,
       1,
       {0, 0, 0},
       {4, 1, 2},
       {"a", "a", "a", "a", "b", "b", "down"},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Ok("clear");
    LgGroupReread();
    Servers(c.q[0], c.q[1], c.q[2], c.wp[0], c.wp[1], c.wp[2]);
    Ok("listparts " + std::to_string(c.parts));
    // "ANY" resolves the first group listed: this one.
    Ok("group " + (c.road == Road::kAny ? std::string("FIRST") : c.group) +
       " 2 10.0.0.1 3200 753 1 " + std::to_string(c.fav) + " 3600 1000");
    Ok("group ZLAST 2 10.0.0.5 3205 753 1 50 3600 1000");
    const size_t n = c.round ? 2 * c.picks.size() : c.picks.size();
    std::vector<std::string> got;
    for (size_t i = 0; i < n; ++i) {
      int rc = -999;
      got.push_back(Pick(c.group, c.road, &rc));
      EXPECT_EQ(rc, 0) << i;
    }
    if (!c.round) {
      EXPECT_EQ(got, c.picks);
      continue;
    }
    // The order within a round follows the random tie values; each server
    // comes as often as the rules say, and the second round repeats the first.
    const size_t k = c.picks.size();
    std::map<std::string, int> want, first;
    for (const std::string &p : c.picks) ++want[p];
    for (size_t i = 0; i < k; ++i) ++first[got[i]];
    EXPECT_EQ(first, want);
    for (size_t i = k; i < n; ++i) EXPECT_EQ(got[i], got[i - k]) << i;
  }
}

// A group none of whose servers has an SNC name answers an SNC lookup with
// its own address and "no server with SNC found" (the process without
// message types, which has a name, is no server of it).
TEST_F(LgPickTest, SncLookupWithoutAnyNamedServerFails) {
  Servers(100, 95, 90, 0, 0, 0);
  Ok("group NOSNC 2 10.0.0.2 3202 753 2 50 3600 1000");
  Answer a = Resolve("NOSNC", true);
  EXPECT_EQ(a.rc, LGENOSNCACTIVEG);
  EXPECT_EQ(a.snc, "");
  EXPECT_EQ(a.addr, "10.0.0.2");
  EXPECT_EQ(a.port, 3202);
  EXPECT_EQ(a.lb, 0);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "no server with SNC found for group NOSNC");
  // Without SNC the group's one server answers.
  a = Resolve("NOSNC");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.instance, "a");
}

}  // namespace
