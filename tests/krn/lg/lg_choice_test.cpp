// The arithmetic of the choice, without a message server: the quality step
// with its saturation, the "IP=" text, the group bits, the preparation by
// favourite type and the sort.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "krn/lg/lgint.h"
#include "tests/include/uctest.h"

namespace {

TEST(LgChoice, QualityStep) {
  struct Case {
    int q, d, q2, d2;
  } cases[] = {
      {100, 0, 90, -10},
      {90, 0, 81, -9},
      {5, 0, 3, -2},
      {1, 0, 0, -1},
      {0, 0, -1, -1},
      {100, 7, 93, -7},
      {100, -7, 93, -7},
      {-5, 0, -7, -2},
      {INT_MIN, -1, INT_MIN, -1},
      {INT_MIN + 1, INT_MIN, INT_MIN, INT_MIN},
      {INT_MAX, INT_MIN, -1, INT_MIN},
      {10, INT_MIN, INT_MIN + 10, INT_MIN},
      {INT_MIN, 0, INT_MIN, INT_MIN / 10},
  };
  for (const Case &c : cases) {
    int q = c.q, d = c.d;
    LgIStep(&q, &d);
    EXPECT_EQ(q, c.q2) << c.q << " " << c.d;
    EXPECT_EQ(d, c.d2) << c.q << " " << c.d;
  }
}

TEST(LgChoice, IpOverride) {
  struct Case {
    const char *text;
    int found;
    const char *addr;
  } cases[] = {{"IP=10.1.2.3", 1, "10.1.2.3"},
               {"x IP=fe80::1,more", 1, "fe80::1"},
               {"IP=", 1, ""},
               {"ip=10.1.2.3", 0, ""},
               {"no address", 0, ""},
               {"IP=1.2.3.4,IP=5.6.7.8", 1, "1.2.3.4"}};
  for (const Case &c : cases) {
    ZOR_UC out[46] = {0};
    UcString t = Widen(c.text);
    EXPECT_EQ(LgIIpOverride(t.c_str(), out, 46), c.found) << c.text;
    EXPECT_EQ(Narrow(out), c.addr) << c.text;
  }
  ZOR_UC small[4];
  EXPECT_EQ(LgIIpOverride(cU("IP=10.1.2.3"), small, 4), 1);
  EXPECT_EQ(Narrow(small), "10.");
}

TEST(LgChoice, GroupBits) {
  EXPECT_EQ(LgIInGroup(INT_MIN, 1), 1);
  EXPECT_EQ(LgIInGroup(1, 32), 1);
  EXPECT_EQ(LgIInGroup(1, 31), 0);
  EXPECT_EQ(LgIInGroup(-1, 0), 0);
  EXPECT_EQ(LgIInGroup(-1, 33), 0);
  EXPECT_EQ(LgIInGroup(-1, 255), 0);
  EXPECT_EQ(LgIInGroup(-1, -1), 0);
}

TEST(LgChoice, PreparationByFavouriteType) {
  LG_ASLIST_LB s[3] = {};
  LG_LIST_ENTRY e{};
  e.servers = s;
  e.server_count = 1;
  s[0].intg[LG_QUALITY] = 77;
  e.fav_type = 150;
  LgIPrepare(&e, 1);
  EXPECT_EQ(s[0].random, 0);  // one server: no tie value
  EXPECT_EQ(s[0].intg[LG_QUALITY], 77);
  e.server_count = 3;
  e.fav_type = 230;
  LgIPrepare(&e, 12345);
  for (const LG_ASLIST_LB &x : s) {
    EXPECT_EQ(x.intg[LG_QUALITY], 1000);
    EXPECT_EQ(x.intg[LG_DELTA], -1);
    EXPECT_GE(x.random, 1);
    EXPECT_LE(x.random, 1000);
  }
  EXPECT_GE(s[0].random, s[1].random);
  EXPECT_GE(s[1].random, s[2].random);
  s[0].intg[LG_DIAWP] = 3;
  s[1].intg[LG_DIAWP] = -4;
  s[2].intg[LG_DIAWP] = 1;
  e.fav_type = 202;
  LgIPrepare(&e, 99);
  int q1 = 0, q10m = 0;
  for (const LG_ASLIST_LB &x : s) {
    if (x.intg[LG_QUALITY] == 1) {
      ++q1;
      EXPECT_EQ(x.intg[LG_DELTA], -1);
    } else {
      ++q10m;
      EXPECT_EQ(x.intg[LG_QUALITY], 10000000);
      EXPECT_EQ(x.intg[LG_DELTA], -10000 / x.intg[LG_DIAWP]);
    }
  }
  EXPECT_EQ(q1, 1);
  EXPECT_EQ(q10m, 2);
  EXPECT_EQ(s[2].intg[LG_QUALITY], 1);  // sorted last
}

// The choices of a lookup after another, as a group's favourite type makes
// them: best quality from stored qualities 100 and 90 (deltas 0), and round
// robin over three servers sorted A, B, C.
TEST(LgChoice, SequencesOfChoices) {
  struct Choice {
    const char *name;
    int quality;  // of the chosen server after the choice
  };
  auto Run = [](LG_LIST_ENTRY *e, int n) {
    std::vector<Choice> out;
    for (int i = 0; i < n; ++i) {
      ZOR_UC addr[46];
      int rc = -1;
      LG_ASLIST_LB *s = LgIChoose(e, nullptr, nullptr, 0, 0, -1, 0, addr, 46, &rc);
      EXPECT_EQ(rc, 0);
      if (s == nullptr) {
        ADD_FAILURE() << "no choice " << i;
        break;
      }
      out.push_back({s->as.asname[0] == 'A'   ? "A"
                     : s->as.asname[0] == 'B' ? "B"
                                              : "C",
                     s->intg[LG_QUALITY]});
    }
    return out;
  };
  auto Server = [](LG_ASLIST_LB *s, const ZOR_UC *name, int quality) {
    *s = {};
    LgICpy(s->as.asname, 41, name);
    LgICpy(s->as.hadrstr, LG_ADDR_LEN, cU("10.0.0.1"));
    s->intg[LG_QUALITY] = quality;
  };

  LG_ASLIST_LB best[2];
  Server(&best[0], cU("A"), 100);
  Server(&best[1], cU("B"), 90);
  LG_LIST_ENTRY e{};
  e.lb = 1;
  e.fav_type = 0;
  e.servers = best;
  e.server_count = 2;
  LgIPrepare(&e, 4711);
  const std::vector<Choice> b = Run(&e, 3);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_STREQ(b[0].name, "A");
  EXPECT_EQ(b[0].quality, 90);
  EXPECT_STREQ(b[1].name, "A");
  EXPECT_EQ(b[1].quality, 80);
  EXPECT_STREQ(b[2].name, "B");
  EXPECT_EQ(b[2].quality, 81);

  // Round robin: the preparation sets every quality to 1000 and sorts by
  // the tie values; the sorted order is A, B, C.
  for (const unsigned seed : {1u, 77u, 123456u}) {
    LG_ASLIST_LB rr[3];
    Server(&rr[0], cU("x"), 5);
    Server(&rr[1], cU("y"), 500);
    Server(&rr[2], cU("z"), 50);
    e.fav_type = 230;
    e.servers = rr;
    e.server_count = 3;
    LgIPrepare(&e, seed);
    rr[0].as.asname[0] = 'A';
    rr[1].as.asname[0] = 'B';
    rr[2].as.asname[0] = 'C';
    const std::vector<Choice> r = Run(&e, 6);
    ASSERT_EQ(r.size(), 6u) << seed;
    const char *const want[] = {"A", "B", "C", "A", "B", "C"};
    const int quality[] = {999, 999, 999, 998, 998, 998};
    for (int i = 0; i < 6; ++i) {
      EXPECT_STREQ(r[i].name, want[i]) << seed << " " << i;
      EXPECT_EQ(r[i].quality, quality[i]) << seed << " " << i;
    }
  }
}

}  // namespace

namespace {

// An error of the logon groups names their component, version and source,
// the Windows build's source without "_mt".
TEST(LgErrors, RecordNamesComponentVersionAndSource) {
  ErrClear();
  EXPECT_EQ(LgSetParam(99, 1), LGEINVAL);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_COMPONENT)), "LG");
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_VERSION)), "5");
#ifdef _WIN32
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "lgxx");
#else
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_MODULE)), "lgxx_mt");
#endif
  ErrClear();
}

}  // namespace
