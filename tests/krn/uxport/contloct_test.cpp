// Continuous local time in Europe/Berlin (CET/CEST): the autumn switch of
// 2024 at 01:00:00 UTC turns the clocks back from 03:00 to 02:00.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

#include "krn/uxport/contloct.h"

namespace {

constexpr time_t kAutumn = 1729990800;  // 2024-10-27 01:00:00 UTC
constexpr time_t kSpring = 1711846800;  // 2024-03-31 01:00:00 UTC

struct Hms {
  int h, m, s, dst;
};

Hms Local(time_t t) {
  struct tm tm;
  EXPECT_NE(localtime_cont_r(&t, &tm), nullptr);
  return {tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_isdst};
}

// Local seconds of the day, for ordering checks.
long DaySeconds(time_t t) {
  Hms h = Local(t);
  return h.h * 3600L + h.m * 60L + h.s;
}

// The zone must be in place before the first conversion builds the table.
const bool kZoneSet = [] {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return true;
}();

// The platform's zone for one scope; Europe/Berlin again at its end.
struct ZoneFor {
  explicit ZoneFor(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneFor() {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  ZoneFor(const ZoneFor &) = delete;
  ZoneFor &operator=(const ZoneFor &) = delete;
};

class ContLoct : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kZoneSet); }
};

TEST_F(ContLoct, AutumnSwitchRunsAtHalfSpeed) {
  const struct {
    time_t t;
    Hms want;
  } cases[] = {
      {kAutumn - 3601, {1, 59, 59, 1}}, {kAutumn - 3600, {2, 0, 0, 1}},
      {kAutumn - 1800, {2, 15, 0, 1}},  {kAutumn - 1, {2, 29, 59, 1}},
      {kAutumn, {2, 30, 0, 0}},         {kAutumn + 3599, {2, 59, 59, 0}},
      {kAutumn + 3600, {3, 0, 0, 0}},   {kAutumn + 7200, {4, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    Hms got = Local(c.t);
    EXPECT_EQ(got.h, c.want.h) << c.t - kAutumn;
    EXPECT_EQ(got.m, c.want.m) << c.t - kAutumn;
    EXPECT_EQ(got.s, c.want.s) << c.t - kAutumn;
    EXPECT_EQ(got.dst, c.want.dst) << c.t - kAutumn;
  }
}

TEST_F(ContLoct, AutumnWindowNeverRepeatsASecond) {
  long prev = DaySeconds(kAutumn - 3601);
  for (time_t t = kAutumn - 3600; t <= kAutumn + 3600; ++t) {
    long cur = DaySeconds(t);
    ASSERT_GE(cur, prev) << "clock ran backwards at " << t - kAutumn;
    ASSERT_LE(cur - prev, 1) << t - kAutumn;
    if ((t - (kAutumn - 3600)) % 2 == 0 && t > kAutumn - 3600) {
      ASSERT_EQ(DaySeconds(t) - DaySeconds(t - 2), 1) << t - kAutumn;
    }
    prev = cur;
  }
}

TEST_F(ContLoct, SpringSwitchJumpsLikeThePlatform) {
  Hms before = Local(kSpring - 1), after = Local(kSpring);
  EXPECT_EQ(before.h, 1);
  EXPECT_EQ(before.m, 59);
  EXPECT_EQ(before.s, 59);
  EXPECT_EQ(before.dst, 0);
  EXPECT_EQ(after.h, 3);
  EXPECT_EQ(after.m, 0);
  EXPECT_EQ(after.s, 0);
  EXPECT_EQ(after.dst, 1);
}

TEST_F(ContLoct, MktimeInvertsInsideTheWindow) {
  for (time_t t : {kAutumn - 1800, kAutumn - 3000, kAutumn + 1234, kAutumn + 7200, kSpring + 60,
                   kSpring - 60}) {
    struct tm tm;
    ASSERT_NE(localtime_cont_r(&t, &tm), nullptr);
    // Each local second inside the window stands for two real seconds, so
    // the inverse may give the even partner.
    time_t back = mktime_cont(&tm);
    EXPECT_LE(std::labs(static_cast<long>(back - t)), 1) << t - kAutumn;
  }
  time_t t = kAutumn - 1800;
  struct tm tm;
  localtime_cont_r(&t, &tm);
  EXPECT_EQ(mktime_cont(&tm), t);
}

TEST_F(ContLoct, TimeZeroIsUtcEpoch) {
  time_t zero = 0;
  struct tm tm;
  ASSERT_NE(localtime_cont_r(&zero, &tm), nullptr);
  EXPECT_EQ(tm.tm_year, 70);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(tm.tm_isdst, 0);
  EXPECT_EQ(localtime_cont_r(&zero, nullptr), nullptr);
  EXPECT_EQ(localtime_cont_r(nullptr, &tm), &tm);
  EXPECT_EQ(tm.tm_year, 0);
}

// The ends of time_t have no local form (the first and last rows reach
// them): no answer, as the platform gives none for such a year.
TEST_F(ContLoct, EndsOfTimeHaveNoLocalForm) {
  for (time_t t : {std::numeric_limits<time_t>::max(), std::numeric_limits<time_t>::min()}) {
    SCOPED_TRACE(t);
    struct tm tm;
    errno = 0;
    EXPECT_EQ(ContLoctLocaltimeCont_R(&t, &tm), nullptr);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(localtime_cont_r(&t, &tm), nullptr);
  }
}

// Oracle: outside the two hours around each backward switch every hourly
// conversion of a year equals the platform's.
TEST_F(ContLoct, YearOfHoursAgreesWithPlatform) {
  const time_t from = 1672531200;  // 2023-01-01 00:00:00 UTC
  const time_t backward[] = {1698541200 /* 2023-10-29 01:00 UTC */};
  int compared = 0;
  for (time_t t = from + 1234; t < from + 365L * 86400; t += 3600) {
    bool inWindow = false;
    for (time_t b : backward)
      if (t >= b - 3600 && t < b + 3600) inWindow = true;
    if (inWindow) continue;
    struct tm want, got;
    ASSERT_NE(localtime_r(&t, &want), nullptr);
    ASSERT_NE(localtime_cont_r(&t, &got), nullptr);
    ASSERT_EQ(mktime(&want), t);
    EXPECT_EQ(got.tm_year, want.tm_year) << t;
    EXPECT_EQ(got.tm_yday, want.tm_yday) << t;
    EXPECT_EQ(got.tm_hour, want.tm_hour) << t;
    EXPECT_EQ(got.tm_min, want.tm_min) << t;
    EXPECT_EQ(got.tm_sec, want.tm_sec) << t;
    EXPECT_EQ(got.tm_isdst, want.tm_isdst) << t;
    ++compared;
  }
  EXPECT_GT(compared, 8000);
}

TEST_F(ContLoct, TableIsAdjacentAndCoversAllTime) {
  time_t now = time(nullptr);
  ASSERT_GE(ContLoctGetTimezoneIndex(now), 0);
  ASSERT_GT(cltZoneMapTop, 100);  // two switches a year for decades
  EXPECT_EQ(cltZoneMap[0].start, ContLoctLowTime);
  EXPECT_EQ(cltZoneMap[cltZoneMapTop - 1].end, ContLoctHighTime);
  for (int i = 1; i < cltZoneMapTop; ++i)
    ASSERT_EQ(cltZoneMap[i].start, cltZoneMap[i - 1].end + 1) << i;
  EXPECT_EQ(ContLoctGetTimeZoneOffset(kAutumn - 1), -7200);
  EXPECT_EQ(ContLoctGetTimeZoneOffset(kAutumn), -3600);
}

TEST_F(ContLoct, TextForms) {
  char buf[64];
  EXPECT_STREQ(ContLoctGetAscTime(nullptr, buf), "NULL");
  EXPECT_EQ(ContLoctGetAscTime(nullptr, nullptr), nullptr);
  time_t t = kAutumn;
  struct tm tm;
  localtime_cont_r(&t, &tm);
  EXPECT_STREQ(ContLoctGetAscTime(&tm, buf), "27.10.2024  02:30:00 non dst");
  EXPECT_STREQ(ctime_cont_r(&t, buf), "Sun Oct 27 02:30:00 2024\n");
  struct tm a = {}, b = {};
  a.tm_year = 124;
  b.tm_year = 123;
  EXPECT_EQ(ContLoctTmDiff(&a, &b), 365L * 86400);  // 2023 is no leap year
}

TEST_F(ContLoct, ModeTexts) {
  EXPECT_STREQ(abGet_contloctime(), "on");
  EXPECT_EQ(abSet_contloctime(nullptr, "xyz"), 1);
  EXPECT_STREQ(abGet_contloctime(), "utc");
  time_t t = kAutumn;
  struct tm tm;
  localtime_cont_r(&t, &tm);
  EXPECT_EQ(tm.tm_hour, 1);  // UTC
  EXPECT_EQ(abSet_contloctime(nullptr, "off"), 0);
  localtime_cont_r(&t, &tm);
  EXPECT_EQ(tm.tm_hour, 2);  // the platform's second 02:00
  EXPECT_EQ(abSet_contloctime(nullptr, "on"), 0);
  EXPECT_STREQ(abGet_contloctime(), "on");
}

TEST_F(ContLoct, OldMethodHalvesTheDoubledHours) {
  time_t s = 0, e = 0;
  EXPECT_EQ(IsDoubleInterval_GetInterval(kAutumn - 600, &s, &e), 1);
  EXPECT_EQ(s, kAutumn - 3600);
  EXPECT_EQ(e, kAutumn + 3600);
  EXPECT_EQ(IsDoubleInterval(kAutumn + 4000), 0);
  EXPECT_EQ(IsDoubleInterval(kSpring), 0);
  // Mode 2 through localtime_cont: the second call inside the interval
  // comes from the interval kept by the first; mktime_cont inverts it.
  ASSERT_EQ(abSet_contloctime(nullptr, "old"), 0);
  const struct {
    time_t t;
    Hms want;
  } cases[] = {
      {kAutumn - 600, {2, 25, 0, 1}},
      {kAutumn + 3000, {2, 55, 0, 1}},
      {kAutumn + 4000, {3, 6, 40, 0}},
      {kAutumn - 4000, {1, 53, 20, 1}},
  };
  for (const auto &c : cases) {
    struct tm *tm = localtime_cont(&c.t);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_hour, c.want.h) << c.t - kAutumn;
    EXPECT_EQ(tm->tm_min, c.want.m) << c.t - kAutumn;
    EXPECT_EQ(tm->tm_sec, c.want.s) << c.t - kAutumn;
    EXPECT_EQ(tm->tm_isdst, c.want.dst) << c.t - kAutumn;
  }
  time_t inside = kAutumn + 3000;
  struct tm copy = *localtime_cont(&inside);
  EXPECT_EQ(mktime_cont(&copy), inside);
  // A zone without summer time shows where each answer comes from: inside
  // the kept interval it still halves (the platform's time of
  // kAutumn - 300, one hour east), outside it the search finds no switch and
  // the platform answers; once another interval is found, it is the one
  // kept, and the first is searched again.
  const time_t autumn2023 = 1698541200;  // 2023-10-29 01:00:00 UTC
  const struct {
    const char *zone;
    time_t t;
    Hms want;
  } kept[] = {
      {"XST-1", kAutumn + 3000, {1, 55, 0, 0}},
      {"XST-1", kAutumn + 4000, {3, 6, 40, 0}},
      {"Europe/Berlin", autumn2023 - 600, {2, 25, 0, 1}},
      {"XST-1", kAutumn + 3000, {2, 50, 0, 0}},
  };
  for (const auto &c : kept) {
    ZoneFor zone(c.zone);
    struct tm *tm = localtime_cont(&c.t);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_hour, c.want.h) << c.zone << " " << c.t - kAutumn;
    EXPECT_EQ(tm->tm_min, c.want.m) << c.zone << " " << c.t - kAutumn;
    EXPECT_EQ(tm->tm_sec, c.want.s) << c.zone << " " << c.t - kAutumn;
    EXPECT_EQ(tm->tm_isdst, c.want.dst) << c.zone << " " << c.t - kAutumn;
  }
  ASSERT_EQ(abSet_contloctime(nullptr, "on"), 0);
}

// First conversions from many threads at once build the table once.
TEST_F(ContLoct, ConcurrentFirstCallsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> hours(8, -1);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&hours, i] {
      time_t t = kAutumn;
      struct tm tm;
      if (localtime_cont_r(&t, &tm) != nullptr) hours[i] = tm.tm_hour * 100 + tm.tm_min;
    });
  for (auto &th : threads) th.join();
  for (int h : hours) EXPECT_EQ(h, 230);
}

}  // namespace
