// The runtime's platform part in the Windows build, under wine: the
// system-information record names the machine by its DNS host name (wine
// answers the Linux host's, given by the build as ZOR_HOST_NAME) and the
// system as "Windows NT".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "krn/runt/rtint.h"
#include "krn/runt/runt.h"
#include "tests/include/uctest.h"

namespace {

std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

TEST(RuntWindows, SystemInformationNamesTheHostAndWindows) {
  const char *host = std::getenv("ZOR_HOST_NAME");
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(zf_svers(1), 0);
  const std::string rec = Narrow(zf_rfcsi());
  auto at = [&](int from, int to) { return rec.substr(from - 1, to - from + 1); };
  EXPECT_EQ(at(8, 10), "LIT");
  EXPECT_EQ(at(46, 53), Pad(host, 8));
  EXPECT_EQ(at(157, 188), Pad(host, 32));
  EXPECT_EQ(at(121, 130), Pad("Windows NT", 10));
  // Cut to the caller's room, always terminated.
  ZOR_UC node[4], system[5];
  RtPSystemNames(node, 4, system, 5);
  EXPECT_EQ(Narrow(node), std::string(host).substr(0, 3));
  EXPECT_EQ(Narrow(system), "Wind");
}

}  // namespace
