// The trace of continuous local time, caught by a registered trace function
// from the building of the time table on: a program of its own, since the
// table is built once per process.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "krn/uxport/contloct.h"

namespace {

std::vector<std::string> g_lines;

int Catch(FILE *, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_lines.emplace_back(buf);
  return n;
}

size_t Count(const std::string &prefix) {
  size_t n = 0;
  for (const std::string &l : g_lines)
    if (l.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

bool Has(const std::string &line) {
  for (const std::string &l : g_lines)
    if (l == line) return true;
  return false;
}

constexpr time_t kAutumn = 1729990800;  // 2024-10-27 01:00:00 UTC, Europe/Berlin

TEST(ContLoctTrace, TableLookUpConversionAndInverseAreTraced) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Only the first run in the process builds the table; a repeated run
  // finds it built by that one and checks the lines of the conversions.
  static bool builtBefore = false;
  const bool builds = !builtBefore;
  builtBefore = true;
  if (builds) ASSERT_EQ(cltZoneMapTop, 0) << "the table must be built under the trace";
  g_lines.clear();
  ContLoctRegisterTrace(Catch, stderr);
  ContLoctSetTraceLevel(3);
  time_t t = kAutumn;
  struct tm tm;
  ASSERT_NE(localtime_cont_r(&t, &tm), nullptr);
  const int rows = cltZoneMapTop;
  ASSERT_GT(rows, 100);
  if (builds) {
    // Both ends of each row at level 3; a switch per row but the last at
    // level 1.
    EXPECT_EQ(Count("UTF "), 2u * static_cast<size_t>(rows));
    EXPECT_EQ(Count("ContLoctGetNextSwitch: next switch: "), static_cast<size_t>(rows - 1));
    EXPECT_TRUE(
        Has("UTF 27.10.2024  00:59:59 non dst - local 27.10.2024  02:59:59 dst, "
            "time offset -7200\n"));
    EXPECT_TRUE(
        Has("UTF 27.10.2024  01:00:00 non dst - local 27.10.2024  02:00:00 non dst, "
            "time offset -3600\n"));
    bool autumnSwitch = false;
    for (const std::string &l : g_lines)
      if (l.rfind("ContLoctGetNextSwitch: next switch: 27.10.2024  02:00:00 non dst, isDst=1, "
                  "offset=-7200, time table index ",
                  0) == 0)
        autumnSwitch = true;
    EXPECT_TRUE(autumnSwitch);
  } else {
    EXPECT_EQ(Count("UTF "), 0u);
  }
  EXPECT_TRUE(Has("ContLoctGetTimezoneIndex: Got Index " +
                  std::to_string(ContLoctGetTimezoneIndex(t)) +
                  ": start 1729990800 end 1743296399   non dst\n"));
  EXPECT_TRUE(
      Has("Time: 1729990800, UTC 27.10.2024  01:00:00 non dst - local continous "
          "27.10.2024  02:30:00 non dst - local native 27.10.2024  02:00:00 non dst\n"));

  g_lines.clear();
  t = kAutumn - 1800;
  ASSERT_NE(localtime_cont_r(&t, &tm), nullptr);
  EXPECT_EQ(mktime_cont(&tm), t);
  EXPECT_TRUE(
      Has("mktime: 1729989000,  input 27.10.2024  02:15:00 dst - reverse check "
          "27.10.2024  02:15:00 dst\n"));

  // Level 1 keeps only the lines of errors and switches.
  g_lines.clear();
  ContLoctSetTraceLevel(1);
  localtime_cont_r(&t, &tm);
  mktime_cont(&tm);
  EXPECT_TRUE(g_lines.empty());
  ContLoctRegisterTrace(nullptr, nullptr);
}

}  // namespace
