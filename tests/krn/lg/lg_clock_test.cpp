// The group cache under a wall clock that an administrator steps (both
// clocks interposed and frozen, tests/include/clockstep.h): an entry, and
// an outdated entry that answers while the message server is down, live
// their own seconds, whatever the clock of the day does meanwhile.
#include "tests/include/clockstep.h"
#include "tests/krn/lg/lg_testutil.h"

using lgtest::LgTest;

namespace {

class LgClockTest : public LgTest {
 protected:
  void SetUp() override {
    clockstep::Freeze();
    LgTest::SetUp();
  }
  void TearDown() override {
    clockstep::wallStepSec -= wallLeft_;
    LgTest::TearDown();
  }
  void StepWall(int64_t s) {
    clockstep::StepWall(s);
    wallLeft_ += s;
  }
  // A load-balanced group with its own lifetime and one member.
  void Group(const std::string &name, int timeout) {
    Ok("group " + name + " 2 10.0.0.1 3200 753 1 50 " + std::to_string(timeout) + " 100");
    Ok("server s1 host1 zor1 10.1.0.1 3301");
    Ok("ints s1 0 0 0 0 0 10 0 0 " + std::to_string(INT_MIN) + " 0");
  }
  // Whether a lookup of group answered, and read it afresh from the
  // message server.
  bool ReadAfresh(const std::string &group, int want = 0) {
    const int before = ms_.Count().conn;
    EXPECT_EQ(Resolve(group).rc, want) << group;
    return ms_.Count().conn != before;
  }
  int64_t wallLeft_ = 0;
};

// An entry of N seconds answers from the cache across a step of the wall
// clock an hour forward and back, still at N seconds, and is read afresh
// one second later, with the wall clock an hour back.
TEST_F(LgClockTest, EntriesLiveTheirOwnSecondsAcrossWallClockSteps) {
  for (const int seconds : {1, 60}) {
    const std::string name = "G" + std::to_string(seconds);
    Group(name, seconds);
    ASSERT_TRUE(ReadAfresh(name));
    StepWall(3600);
    EXPECT_FALSE(ReadAfresh(name)) << seconds << ": ended by a step forward";
    StepWall(-7200);
    EXPECT_FALSE(ReadAfresh(name)) << seconds << ": ended by a step back";
    StepWall(3600);
    clockstep::Pass(seconds);
    EXPECT_FALSE(ReadAfresh(name)) << seconds << ": shorter than its seconds";
    StepWall(-3600);
    clockstep::Pass(1);
    EXPECT_TRUE(ReadAfresh(name)) << seconds << ": longer than its seconds";
    StepWall(3600);
  }
}

// While the message server is down an outdated entry answers for the cache
// time-out, measured from its first failed read.
TEST_F(LgClockTest, AnOutdatedEntryAnswersForTheCacheTimeoutAcrossWallClockSteps) {
  lg_lb_cache_timeout = 30000;
  Group("ST", 10);
  ASSERT_EQ(Resolve("ST").instance, "s1");
  Ok("down 1");
  clockstep::Pass(11);  // outdated: the failed read falls back on it
  EXPECT_EQ(Resolve("ST").instance, "s1");
  StepWall(3600);
  EXPECT_EQ(Resolve("ST").rc, 0) << "ended by a step forward";
  StepWall(-7200);
  EXPECT_EQ(Resolve("ST").rc, 0) << "ended by a step back";
  StepWall(3600);
  clockstep::Pass(30);
  EXPECT_EQ(Resolve("ST").rc, 0) << "shorter than the cache time-out";
  StepWall(-3600);
  clockstep::Pass(1);
  EXPECT_EQ(Resolve("ST").rc, LGEMSLAYER) << "longer than the cache time-out";
  StepWall(3600);
}

}  // namespace
