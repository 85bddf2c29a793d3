// Group resolution against the self-answering fake message server: the
// cache's logon count and time, the stale fallback, the replacement order
// of the 32 slots, the choices by favourite type, the "IP=" override, group
// ids beyond 32, "_A_N_Y_", SNC names and the errors a lookup records.
#include <chrono>
#include <climits>
#include <map>
#include <set>

#include "tests/krn/lg/lg_testutil.h"
#include "tests/krn/ms/ms_testutil.h"

using lgtest::LgTest;

namespace {

// Storage integers of a server: quality, delta, group mask, dia_wp.
std::string Ints(const std::string &name, int quality, int delta, int mask, int wp) {
  return "ints " + name + " 0 0 0 0 0 " + std::to_string(quality) + " 0 " + std::to_string(delta) +
         " " + std::to_string(mask) + " " + std::to_string(wp);
}
constexpr int kGroup1 = INT_MIN;  // the most significant bit: group id 1

class LgGroupTest : public LgTest {
 protected:
  // A group of id 1 with favourite type fav, its own server at 10.0.0.1.
  void Group(const std::string &name, int fav, int timeout, int count, int gid = 1,
             int version = 2) {
    Ok("group " + name + " " + std::to_string(version) +
       (version >= 3 ? " ::ffff:10.0.0.1" : " 10.0.0.1") + " 3200 753 " + std::to_string(gid) +
       " " + std::to_string(fav) + " " + std::to_string(timeout) + " " + std::to_string(count));
  }
  // Server i: name s<i>, address 10.1.0.<i>, port 3300 + i.
  void Server(int i, int quality, int delta, int mask = kGroup1, int wp = 0) {
    const std::string n = "s" + std::to_string(i);
    Ok("server " + n + " host" + std::to_string(i) + " zor" + std::to_string(i) + " 10.1.0." +
       std::to_string(i) + " " + std::to_string(3300 + i));
    Ok(Ints(n, quality, delta, mask, wp));
  }
  // One more lookup of a group, which hands out its cache entry.
  LG_LIST_ENTRY *Details(const char *group) {
    LG_LIST_ENTRY *e = nullptr;
    ZOR_UC addr[46], rel[16], inst[41];
    uint16_t port;
    unsigned char lb;
    UcString g = Widen(group);
    EXPECT_EQ(LgGroupDetailsSec(cU("127.0.0.1"), ms_.Service(), g.c_str(), addr, 46, &port, rel, 16,
                                nullptr, 0, &lb, inst, 41, &e),
              0);
    return e;
  }
  std::vector<std::string> Instances(const std::string &group, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      Answer a = Resolve(group);
      EXPECT_EQ(a.rc, 0) << i;
      EXPECT_EQ(a.lb, 1) << i;
      out.push_back(a.instance);
    }
    return out;
  }
};

TEST_F(LgGroupTest, RoundRobinRunsInTheOrderOfTheSort) {
  Group("RR", 201, 3600, 100);
  for (int i = 1; i <= 3; ++i) Server(i, 7, 0);
  std::vector<std::string> seen = Instances("RR", 6);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.begin() + 3).size(), 3u);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(seen[i], seen[i - 3]) << i;
  // One read served all six.
  EXPECT_EQ(ms_.Count().conn, 1);
  Answer a = Resolve("RR");
  EXPECT_EQ(a.release, "753");
  EXPECT_EQ(a.addr, "10.1.0." + a.instance.substr(1));
  EXPECT_EQ(a.port, 3300 + std::stoi(a.instance.substr(1)));
}

TEST_F(LgGroupTest, LogonCountThreeReadsAgainOnTheFourth) {
  Group("L3", 201, 3600, 3);
  Server(1, 0, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Resolve("L3").rc, 0);
  EXPECT_EQ(ms_.Count().conn, 1);
  EXPECT_EQ(Resolve("L3").rc, 0);
  EXPECT_EQ(ms_.Count().conn, 2);
}

TEST_F(LgGroupTest, WeightedRoundRobinFollowsDialogProcesses) {
  Group("W", 202, 3600, 1000);
  Server(1, 0, 0, kGroup1, 4);
  Server(2, 0, 0, kGroup1, 2);
  Server(3, 0, 0, kGroup1, 0);  // quality 1: below the others for thousands of choices
  std::map<std::string, int> n;
  for (const std::string &s : Instances("W", 30)) ++n[s];
  EXPECT_EQ(n["s1"], 20);
  EXPECT_EQ(n["s2"], 10);
  EXPECT_EQ(n["s3"], 0);
  LG_LIST_ENTRY *e = Details("W");
  ASSERT_NE(e, nullptr);
  std::map<std::string, int> delta;
  for (int i = 0; i < e->server_count; ++i)
    delta[Narrow(e->servers[i].as.asname)] = e->servers[i].intg[LG_DELTA];
  EXPECT_EQ(delta["s1"], -2500);
  EXPECT_EQ(delta["s2"], -5000);
  EXPECT_EQ(delta["s3"], -1);
}

TEST_F(LgGroupTest, BestQualityLowersByATenth) {
  Group("B", 50, 3600, 100);
  Server(1, 100, 0);
  Server(2, 90, 0);
  EXPECT_EQ(Instances("B", 3), (std::vector<std::string>{"s1", "s1", "s2"}));
  LG_LIST_ENTRY *e = Details("B");  // the fourth choice
  ASSERT_NE(e, nullptr);
  // The fourth choice took s2 at 81 over s1 at 80.
  std::map<std::string, int> q;
  for (int i = 0; i < e->server_count; ++i)
    q[Narrow(e->servers[i].as.asname)] = e->servers[i].intg[LG_QUALITY];
  EXPECT_EQ(q["s1"], 80);
  EXPECT_EQ(q["s2"], 72);
}

TEST_F(LgGroupTest, StoredTextWithIpOverridesTheAddress) {
  Group("IP", 50, 3600, 100);
  Server(1, 10, 0);
  Ok("text s1 x,IP=192.168.7.7,rest");
  EXPECT_EQ(Resolve("IP").addr, "192.168.7.7");
  Ok("group IP2 2 10.0.0.1 3200 753 2 50 3600 100");
  Ok("server s9 h9 zor9 10.1.0.9 3309");
  Ok(Ints("s9", 10, 0, 1 << 30, 0));
  Ok("text s9 no%20address%20here");
  EXPECT_EQ(Resolve("IP2").addr, "10.1.0.9");
}

TEST_F(LgGroupTest, GroupIdsSelectTheirBitAndNoneBeyond32) {
  struct Case {
    int gid;
    int mask;
    int lb;
  } cases[] = {{1, kGroup1, 1},  {32, 1, 1},  {31, 2, 1},
               {32, kGroup1, 0}, {33, -1, 0}, {255, -1, 0}};
  for (const Case &c : cases) {
    Ok("clear");
    LgGroupReread();
    Group("ID", 50, 3600, 100, c.gid);
    Server(1, 10, 0, c.mask);
    Answer a = Resolve("ID");
    EXPECT_EQ(a.rc, 0) << c.gid;
    EXPECT_EQ(a.lb, c.lb) << c.gid;
    // Without a member the group's own server answers.
    EXPECT_EQ(a.addr, c.lb ? "10.1.0.1" : "10.0.0.1") << c.gid;
  }
}

TEST_F(LgGroupTest, StaleEntryAnswersUntilTheCacheTimeout) {
  lgtest::g_now = 5000000;
  lg_clock = lgtest::TestClock;
  lg_lb_cache_timeout = 30000;
  Group("ST", 50, 10, 100);
  Server(1, 10, 0);
  EXPECT_EQ(Resolve("ST").instance, "s1");
  Ok("down 1");
  lgtest::g_now += 11;  // outdated
  Answer a = Resolve("ST");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.instance, "s1");
  lgtest::g_now += 30;  // stale for exactly the cache time-out: still answers
  EXPECT_EQ(Resolve("ST").rc, 0);
  lgtest::g_now += 1;
  EXPECT_EQ(Resolve("ST").rc, LGEMSLAYER);
  // Nothing is left to fall back on.
  EXPECT_EQ(Resolve("ST").rc, LGEMSLAYER);
}

TEST_F(LgGroupTest, FullCacheReplacesExpiredThenLongestUnused) {
  lgtest::g_now = 7000000;
  lg_clock = lgtest::TestClock;
  Server(1, 10, 0, -1);
  for (int i = 0; i < 33; ++i) Group("G" + std::to_string(i), 50, 30000, 10000);
  // Slots 0..31 read one second apart.
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(Resolve("G" + std::to_string(i)).rc, 0);
    ++lgtest::g_now;
  }
  LG_LIST_ENTRY *c = LgICache();
  ASSERT_EQ(Resolve("G1").rc, 0);  // slot 1 is used now
  ASSERT_EQ(Resolve("G32").rc, 0);
  EXPECT_EQ(Narrow(c[0].cname), "G32");  // the earliest last read
  ASSERT_EQ(Resolve("G0").rc, 0);
  EXPECT_EQ(Narrow(c[2].cname), "G0");  // slot 1 was read later than slot 2
  // A group without load balancing always counts as over.
  Group("NL", 50, 0, 0, 0);
  Group("X", 50, 30000, 10000);
  LgGroupFree(nullptr, nullptr, cU("G17"));
  ASSERT_EQ(Resolve("NL").rc, 0);
  EXPECT_EQ(Narrow(c[17].cname), "NL");
  // The cache decisions are told at level 2.
  const std::string text = mstest::Traced(2, [&] { ASSERT_EQ(Resolve("X").rc, 0); });
  for (const char *line :
       {"LgIGroupX: return index 17 (prev=127.0.0.1/", "/NL) (expired)\n",
        "LgIGroupFree: freeing index 17 (127.0.0.1/", "LgIGroupX: #logon_reread = "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(Narrow(c[17].cname), "X");
  // Equal last reads: the highest slot goes.
  LgGroupReread();
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Resolve("G" + std::to_string(i)).rc, 0);
  ASSERT_EQ(Resolve("G32").rc, 0);
  EXPECT_EQ(Narrow(c[31].cname), "G32");
}

// A full cache whose only outdated slot is the group's own: the fresh read
// goes back into it, and every other group stays cached.
TEST_F(LgGroupTest, FullCacheRereadTakesTheGroupsOwnOutdatedSlot) {
  lgtest::g_now = 8000000;
  lg_clock = lgtest::TestClock;
  Server(1, 10, 0, -1);
  for (int i = 0; i < 32; ++i) Group("G" + std::to_string(i), 50, i == 5 ? 10 : 30000, 10000);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Resolve("G" + std::to_string(i)).rc, 0);
  lgtest::g_now += 11;  // G5 is outdated
  ASSERT_EQ(Resolve("G5").rc, 0);
  LG_LIST_ENTRY *c = LgICache();
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(c[i].used) << i;
    EXPECT_EQ(Narrow(c[i].cname), "G" + std::to_string(i)) << i;
  }
  EXPECT_EQ(c[5].first_read, lgtest::g_now);
  // Read once more: served from the cache.
  const int conn = ms_.Count().conn;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Resolve("G" + std::to_string(i)).rc, 0);
  EXPECT_EQ(ms_.Count().conn, conn);
}

TEST_F(LgGroupTest, GroupWithoutLoadBalancingReadsEveryTime) {
  Group("V3", 0, 0, 0, 0, 3);
  Ok("name 10.0.0.1 3200 inst%C9");
  Answer a = Resolve("V3");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.lb, 0);
  EXPECT_EQ(a.addr, "10.0.0.1");
  EXPECT_EQ(a.port, 3200);
  EXPECT_EQ(a.instance, "inst\xC9");
  EXPECT_EQ(Resolve("V3").rc, 0);
  EXPECT_EQ(ms_.Count().conn, 2);
}

TEST_F(LgGroupTest, AnyGroupAsksForTheNextLogon) {
  Ok("next 10.9.9.9 3333");
  Ok("param ZOR_RELEASE 789");
  Answer a = Resolve("_A_N_Y_");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.addr, "10.9.9.9");
  EXPECT_EQ(a.port, 3333);
  EXPECT_EQ(a.release, "789");
  EXPECT_EQ(a.lb, 0);
  struct Case {
    int result;
    int rc;
    const char *text;
  } cases[] = {{19, LGENOSERVER, "no server found"},
               {1, LGEGRPNOTFOUND, "Group _A_N_Y_ not found"},
               {4, LGEGRPNOTFOUND, "Group _A_N_Y_ not found"},
               {5, LGEMSLAYER, "error in MS-layer"}};
  for (const Case &c : cases) {
    Ok("op 44 " + std::to_string(c.result));
    EXPECT_EQ(Resolve("_A_N_Y_").rc, c.rc) << c.result;
    EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), c.text) << c.result;
  }
}

TEST_F(LgGroupTest, NamesLongerThanTwentyAreRefusedAtOnce) {
  Answer a = Resolve(std::string(21, 'N'));
  EXPECT_EQ(a.rc, LGEGRPNOTFOUND);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_RC)), "-6");
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_ERROR)).find("group name too large"), std::string::npos);
  EXPECT_EQ(ms_.Count().conn, 0);
  Group(std::string(20, 'N'), 50, 0, 0, 0);
  EXPECT_EQ(Resolve(std::string(20, 'N')).rc, 0);
  EXPECT_EQ(Resolve("NOPE").rc, LGEGRPNOTFOUND);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "Group NOPE not found");
}

// Milliseconds that f takes.
template <class F>
long long MsOf(F &&f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST_F(LgGroupTest, EachAnswerHasTheTimeOutNotTheWholeLookup) {
  // Each answer comes a sixth of the time-out late, which leaves room for
  // a loaded machine to be later still.
  lg_timeout = 600;
  Group("PUBLIC", 50, 3600, 100);
  Server(1, 100, 0);
  Server(2, 300, 0);
  Server(3, 200, 0);
  Ok("delay 100");
  // Group record, client list and two storage reads per server: eight
  // answers, each well in time, more than one time-out together.
  Answer a;
  EXPECT_GT(MsOf([&] { a = Resolve("PUBLIC"); }), 8 * 100);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.instance, "s2");
  EXPECT_EQ(a.lb, 1);
  // The SNC name of a group's own server: an opcode exchange whose answer
  // comes after the first of its empty waits is still taken.
  Group("SN0", 50, 0, 0, 0);
  Ok("snc 10.0.0.1 3200 p:CN=own");
  a = Resolve("SN0", true);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.snc, "p:CN=own");
}

// The reads that ran out while a call waited for answers, as the trace at
// level 3 shows them: per question sent ("MsISnd2: send msg"), the
// milliseconds of each read that timed out before its answer.
template <typename F>
std::vector<std::vector<int>> WaitsPerQuestion(F &&f, std::string *trace) {
  *trace = mstest::Traced(3, f);
  std::vector<std::vector<int>> questions;
  size_t at = 0;
  for (size_t end; at < trace->size(); at = end + 1) {
    end = trace->find('\n', at);
    if (end == std::string::npos) end = trace->size();
    const std::string line = trace->substr(at, end - at);
    if (line.find("MsISnd2: send msg") != std::string::npos) questions.emplace_back();
    const size_t out = line.find("NiIRead: read for hdl ");
    const size_t ms = line.rfind("ms)");
    if (out == std::string::npos || line.find(" timed out (", out) == std::string::npos ||
        ms == std::string::npos || questions.empty())
      continue;
    const size_t open = line.rfind('(', ms);
    questions.back().push_back(atoi(line.substr(open + 1, ms - open - 1).c_str()));
  }
  return questions;
}

// Ordered by what the lookup waited for, not by the clock: each question
// to a silent server waits one time-out in all, and none is asked again.
TEST_F(LgGroupTest, SilentServerEndsTheLookupAfterOneTimeOut) {
  lg_timeout = 250;
  Group("LB", 50, 3600, 100);
  Server(1, 100, 0);
  Group("SN0", 50, 0, 0, 0);
  Ok("snc 10.0.0.1 3200 p:CN=own");
  Ok("silent all");
  // The group read reports every failure of its exchange as the message
  // server's; the time-out's text and the client's code stay behind it.
  Answer a;
  std::string trace;
  const int admin = ms_.Count().admin;
  std::vector<std::vector<int>> waits = WaitsPerQuestion([&] { a = Resolve("LB"); }, &trace);
  EXPECT_EQ(a.rc, LGEMSLAYER);
  EXPECT_EQ(waits, std::vector<std::vector<int>>{{250}}) << trace;
  EXPECT_EQ(ms_.Count().admin, admin + 1);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)),
            "timeout (250 msecs) while waiting for info from message server");
  EXPECT_TRUE(LgLastMsRc() == MSENOMSG || LgLastMsRc() == MSEWAKEUP) << LgLastMsRc();
  // A storage read reports it as a time-out of its own.
  ZOR_UC text[64];
  EXPECT_EQ(LgGetShortTextSec(cU("127.0.0.1"), ms_.Service(), cU("K"), text, 64), LGETIMEOUT);
  int values[10];
  EXPECT_EQ(LgGetInteger(cU("127.0.0.1"), ms_.Service(), cU("K"), values), LGETIMEOUT);
  // Silent on opcodes only: the SNC question's empty waits together take
  // one time-out, not one each (and so do those of the name question
  // after it).
  Ok("silent op");
  waits = WaitsPerQuestion([&] { a = Resolve("SN0", true); }, &trace);
  EXPECT_EQ(a.rc, LGENOSNCACTIVEG);
  EXPECT_EQ(a.addr, "10.0.0.1");
  int unanswered = 0;
  for (const std::vector<int> &q : waits) {
    int sum = 0;
    for (int w : q) sum += w;
    EXPECT_LE(sum, 250) << trace;
    if (!q.empty()) ++unanswered;
  }
  EXPECT_GE(unanswered, 1) << trace;
}

// An answer that trickles in a byte at a time is read within the
// connection's time-out once its first byte came: it cannot hold the
// lookup a wait per byte.
TEST_F(LgGroupTest, TrickledAnswerEndsWithinTwoTimeOuts) {
  lg_timeout = 250;
  Group("LB", 50, 3600, 100);
  Server(1, 100, 0);
  Ok("trickle 60");
  Answer a;
  const long long ms = MsOf([&] { a = Resolve("LB"); });
  EXPECT_EQ(a.rc, LGEMSLAYER);
  EXPECT_LT(ms, 2 * 250 + 200);
}

TEST_F(LgGroupTest, SncNamesOfTheChosenServerAndOfTheGroup) {
  Group("SN", 50, 3600, 100);
  Server(1, 10, 0);
  Server(2, 5, 0);
  Ok("snc 10.1.0.2 3302 p:CN=two");
  // s1 has no SNC name: the choice passes it over.
  Answer a = Resolve("SN", true);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.instance, "s2");
  EXPECT_EQ(a.snc, "p:CN=two");
  Group("SN0", 50, 0, 0, 0);
  a = Resolve("SN0", true);
  EXPECT_EQ(a.rc, LGENOSNCACTIVEG);
  EXPECT_EQ(a.addr, "10.0.0.1");
  EXPECT_EQ(a.snc, "");
  Ok("snc 10.0.0.1 3200 p:CN=own");
  a = Resolve("SN0", true);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.snc, "p:CN=own");
}

// The answer to an SNC-name question that comes after its question gave up
// is never taken for the next server's: the look-up hands out an address with
// that server's own name (or none), and so does the next look-up, from the
// cache.
TEST_F(LgGroupTest, ALateSncAnswerIsNotTakenForTheNextServer) {
  lg_timeout = 300;
  Group("LATE", 50, 3600, 100);
  Server(1, 10, 0);
  Server(2, 5, 0);
  Ok("snc 10.1.0.1 3301 p:CN=one");
  Ok("snc 10.1.0.2 3302 p:CN=two");
  Ok("late snc 10.1.0.1:3301 450");
  const std::map<std::string, std::string> own = {{"10.1.0.1", "p:CN=one"},
                                                  {"10.1.0.2", "p:CN=two"}};
  for (int i = 0; i < 2; ++i) {
    const Answer a = Resolve("LATE", true);
    ASSERT_EQ(a.rc, 0) << i;
    ASSERT_EQ(own.count(a.addr), 1u) << a.addr;
    EXPECT_TRUE(a.snc.empty() || a.snc == own.at(a.addr)) << i << ": " << a.addr << " " << a.snc;
  }
}

// A group read and kept without SNC names reads them when an SNC look-up
// answers from the cache: the look-up attaches for them itself.
TEST_F(LgGroupTest, ACachedGroupReadsItsSncNamesWhenAsked) {
  Group("SC", 50, 3600, 100);
  Server(1, 10, 0);
  Server(2, 5, 0);
  Ok("snc 10.1.0.2 3302 p:CN=two");
  EXPECT_EQ(Resolve("SC").rc, 0);
  const Answer a = Resolve("SC", true);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.instance, "s2");
  EXPECT_EQ(a.snc, "p:CN=two");
}

// Trace lines that name what they decided on: an outdated group with the
// times of its read and of now, each server whose SNC name is read at the
// choice, and the registered connection asked for by its own copies.
TEST_F(LgGroupTest, TraceLinesNameWhatTheyDecidedOn) {
  Group("TL", 50, 5, 100);
  Server(1, 10, 0);
  Server(2, 5, 0);
  Ok("snc 10.1.0.2 3302 p:CN=two");
  lgtest::g_now = 5000000;
  lg_clock = lgtest::TestClock;
  auto ctext = [](time_t t) {
    char c[64] = "";
    ctime_r(&t, c);
    c[31] = 0;
    return std::string(c, strcspn(c, "\n"));
  };
  std::string text = mstest::Traced(3, [&] {
    EXPECT_EQ(Resolve("TL").rc, 0);
    lgtest::g_now += 10;
    EXPECT_EQ(Resolve("TL").rc, 0);
  });
  EXPECT_NE(text.find("LgIGroupX: timeout (5 secs) expired, force reread (first=" + ctext(5000000) +
                      " / now=" + ctext(5000010) + ")\n"),
            std::string::npos)
      << text;
  text = mstest::Traced(3, [&] { EXPECT_EQ(Resolve("TL", true).instance, "s2"); });
  for (const char *line : {"LgIChoose: s1 no sncname\n", "LgIChoose: s2 sncname=p:CN=two\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  ASSERT_EQ(LgAttach(cU("127.0.0.1"), ms_.Service()), 0);
  text = mstest::Traced(3, [&] { EXPECT_EQ(LgIAttach(LgIMsHost(), LgIMsServ()), 0); });
  EXPECT_NE(text.find("LgIAttach: already attached (identical) to (127.0.0.1/"), std::string::npos)
      << text;
  EXPECT_EQ(LgDetach(), 0);
}

// The end of a lookup: the answer's line, then the server of a
// load-balanced choice, then the SNC name.
TEST_F(LgGroupTest, EndLinesNameTheChosenServerAfterTheAnswer) {
  Group("LB", 50, 3600, 100);
  Server(1, 10, 0);
  Ok("snc 10.1.0.1 3301 p:CN=one");
  const std::string text = mstest::Traced(2, [&] { EXPECT_EQ(Resolve("LB", true).rc, 0); });
  const size_t answer = text.find("LgIGroupX: group=LB: addr=10.1.0.1 serv=3301 release=753\n");
  const size_t chosen = text.find("LgIGroupX: lb=ACTIVE name=s1\n");
  const size_t snc = text.find("LgIGroupX: sncname=p:CN=one\n");
  ASSERT_NE(answer, std::string::npos) << text;
  ASSERT_NE(chosen, std::string::npos) << text;
  ASSERT_NE(snc, std::string::npos) << text;
  EXPECT_LT(answer, chosen) << text;
  EXPECT_LT(chosen, snc) << text;
}

TEST_F(LgGroupTest, ReportShowsTheCacheEntry) {
  Group("REP", 202, 3600, 100);
  Server(1, 0, 0, kGroup1, 4);
  Server(2, 0, 0, kGroup1, 0);
  ZOR_UC buf[4096];
  int len = -1;
  ASSERT_EQ(LgGroupDetails2Str(cU("127.0.0.1"), ms_.Service(), cU("REP"), 0, buf, 4096, &len), 0);
  const std::string r = Narrow(buf);
  EXPECT_EQ(static_cast<size_t>(len), r.size());
  EXPECT_NE(r.find("detailed informations for logon group REP\n"), std::string::npos) << r;
  EXPECT_NE(r.find(" extended load balance active\n"), std::string::npos) << r;
  EXPECT_NE(r.find("  fav type = WEIGHTED_ROUND_ROBIN\n"), std::string::npos) << r;
  EXPECT_NE(r.find(",random,diawp])"), std::string::npos) << r;
  EXPECT_NE(r.find("    s1 [9997500,-2500,"), std::string::npos) << r;
  EXPECT_NE(r.find(",4]\n"), std::string::npos) << r;
  EXPECT_NE(r.find("    s2 [1,-1,"), std::string::npos) << r;
  EXPECT_NE(r.find(",10000]\n"), std::string::npos) << r;
  // A failed lookup writes nothing.
  len = -1;
  EXPECT_EQ(LgGroupDetails2Str(cU("127.0.0.1"), ms_.Service(), cU("NONE"), 0, buf, 4096, &len),
            LGEGRPNOTFOUND);
  EXPECT_EQ(len, 0);
}

TEST_F(LgGroupTest, ArgumentChecksKeepTheLastFailingOne) {
  uint16_t port;
  ZOR_UC addr[46];
  EXPECT_EQ(
      LgGroupSec(cU("h"), cU("1"), nullptr, nullptr, 46, nullptr, nullptr, 0, nullptr, nullptr, 0),
      LGEINVAL);
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_ERROR)).find(", port = NULL"), std::string::npos);
  EXPECT_EQ(LgGroupSec(nullptr, nullptr, cU("G"), addr, 46, &port, nullptr, 0, nullptr, nullptr, 0),
            LGEINVAL);
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_ERROR)).find(", mshost = NULL"), std::string::npos);
  // A service that names no port.
  EXPECT_EQ(LgGroupSec(cU("127.0.0.1"), cU("no-such-service-x"), cU("G"), addr, 46, &port, nullptr,
                       0, nullptr, nullptr, 0),
            LGENILAYER);
}

}  // namespace
