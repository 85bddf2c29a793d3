// The group cache under a wall clock that an administrator steps (the
// program wraps time()): an entry lives its own seconds, whatever the clock
// of the day does meanwhile.
#include <thread>

#include "include/zorclock.h"
#include "tests/include/wallstep.h"
#include "tests/krn/lg/lg_testutil.h"

using lgtest::LgTest;

namespace {

class LgClockTest : public LgTest {
 protected:
  void TearDown() override {
    g_wallStep = 0;
    LgTest::TearDown();
  }
  // A load-balanced group with its own lifetime and one member.
  void Group(const std::string &name, int timeout) {
    Ok("group " + name + " 2 10.0.0.1 3200 753 1 50 " + std::to_string(timeout) + " 100");
    Ok("server s1 host1 zor1 10.1.0.1 3301");
    Ok("ints s1 0 0 0 0 0 10 0 0 " + std::to_string(INT_MIN) + " 0");
  }
  // Whether a lookup of group read it afresh from the message server.
  bool ReadAfresh(const std::string &group) {
    const int before = ms_.Count().conn;
    EXPECT_EQ(Resolve(group).rc, 0) << group;
    return ms_.Count().conn != before;
  }
};

// Stepped forward by an hour, an entry of a minute still answers; stepped
// back by an hour, an entry of one second is read afresh once its second
// is over, not an hour later.
TEST_F(LgClockTest, EntriesLiveTheirOwnSecondsAcrossWallClockSteps) {
  Group("MIN", 60);
  ASSERT_TRUE(ReadAfresh("MIN"));
  g_wallStep = 3600;
  EXPECT_FALSE(ReadAfresh("MIN"));
  g_wallStep = -3600;
  EXPECT_FALSE(ReadAfresh("MIN"));

  g_wallStep = 0;
  Group("SEC", 1);
  ASSERT_TRUE(ReadAfresh("SEC"));
  // The read was stamped at this second or before; an entry of timeout 1 is
  // over once the second two after its stamp has begun.
  const int64_t over_at = (ZorSteadyMs() / 1000 + 2) * 1000;
  g_wallStep = -3600;
  while (ZorSteadyMs() < over_at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ReadAfresh("SEC"));
}

}  // namespace
