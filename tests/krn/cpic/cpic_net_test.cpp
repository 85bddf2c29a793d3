// Copies between net bytes and system characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "krn/cpic/cpicnet.h"
#include "tests/include/uctest.h"

namespace {

// Net bytes above 0x7F: "#" for each byte in the 8-bit width; the 16-bit
// width reads them as UTF-8.
#if ZOR_UC_WIDTH == 16
constexpr const char *kUtf8Read = "A\xE4Z";
constexpr int kUtf8ReadLength = 3;
#else
constexpr const char *kUtf8Read = "A##Z";
constexpr int kUtf8ReadLength = 4;
#endif

TEST(CpicNet, NetToSystemCharacters) {
  struct Case {
    const char *src;
    int srcLength, capacity;
    bool terminate, stopAtBlank;
    int rc;
    const char *out;
    int outLength;
  };
  const Case cases[] = {
      {"ABCDEFGH", 8, 8, true, false, CPIC_NET_CUT, "ABCDEFG", 7},
      {"ABCDEFGH", 8, 9, true, false, 0, "ABCDEFGH", 8},
      {"ABCDEFGH", 8, 8, false, false, 0, "ABCDEFGH", 8},
      {"ABC\0EF", 6, 8, true, false, 0, "ABC", 3},
      {"AB CD", 5, 8, false, true, 0, "AB", 2},
      {"AB CD", 5, 8, true, false, 0, "AB CD", 5},
      {"A\xC3\xA4Z", 4, 8, true, false, 0, kUtf8Read, kUtf8ReadLength},
      {"ABC", 3, 0, true, false, CPIC_NET_CUT, "", 0},
      {"", 0, 1, true, false, 0, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.src);
    ZOR_UC out[16];
    std::fill(std::begin(out), std::end(out), '~');
    int outLength = -1;
    EXPECT_EQ(
        StCpyNetToUc(out, &outLength, c.capacity, c.src, c.srcLength, c.terminate, c.stopAtBlank),
        c.rc);
    EXPECT_EQ(outLength, c.outLength);
    EXPECT_EQ(Narrow(out, static_cast<size_t>(outLength)), c.out);
    if (c.terminate && c.capacity > 0) EXPECT_EQ(out[outLength], '\0');
    EXPECT_EQ(out[c.capacity], '~');  // nothing past the capacity
  }
  // Without terminate a trailing NUL is not counted.
  ZOR_UC out[8];
  int outLength = -1;
  EXPECT_EQ(StCpyNetToUc(out, &outLength, 8, "AB\0", 3, false, false), 0);
  EXPECT_EQ(outLength, 2);
}

TEST(CpicNet, SystemCharactersToNet) {
  char out[8];
  memset(out, '~', sizeof out);
  int outLength = -1;
  EXPECT_EQ(StCpyUcToNet(out, &outLength, 4, cU("ABCDEF"), 6, true, false), 0);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(outLength, 4);  // the NUL counts
  EXPECT_EQ(out[4], '~');
  EXPECT_EQ(StCpyUcToNet(out, &outLength, 4, cU("ABCDEF"), 6, false, false), 0);
  EXPECT_EQ(outLength, 4);
  EXPECT_EQ(std::string(out, 4), "ABCD");
  EXPECT_EQ(StCpyUcToNet(out, &outLength, 8, cU("AB CD"), 5, false, true), 0);
  EXPECT_EQ(outLength, 2);
  EXPECT_EQ(StCpyUcToNet(out, &outLength, 0, cU("AB"), 2, true, false), 0);
  EXPECT_EQ(outLength, 0);
  // Latin-1 characters keep their byte; in the 16-bit width a character
  // beyond it is no byte (its low byte would be another character).
  const ZOR_UC latin[] = {'A', static_cast<ZOR_UC>(0xE4),
                          static_cast<ZOR_UC>(ZOR_UC_WIDTH == 16 ? 0x141 : '#'), 0};
  EXPECT_EQ(StCpyUcToNet(out, &outLength, 8, latin, 3, true, false), 0);
  EXPECT_EQ(std::string(out), "A\xE4#");
}

TEST(CpicNet, RotatingBuffersPerThread) {
  std::set<const ZOR_UC *> seen;
  const ZOR_UC *first = StConvNetToUc("first", 5, true, false);
  EXPECT_EQ(Narrow(first), "first");
  seen.insert(first);
  for (int i = 1; i < 10; ++i) seen.insert(StConvNetToUc("xy", 2, false, false));
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(Narrow(first), "first");  // still intact after nine more calls
  // Another thread's calls leave this thread's buffers alone.
  std::thread t([] {
    for (int i = 0; i < 20; ++i) StConvNetToUc("other", 5, true, false);
  });
  t.join();
  EXPECT_EQ(Narrow(first), "first");
  EXPECT_EQ(Narrow(StConvNetToUc("A\x80", 2, true, false)), "A#");
  EXPECT_EQ(Narrow(StConvNetToUc("x", -1, true, false)), "");
  std::string big(5000, 'b');
  EXPECT_EQ(Narrow(StConvNetToUc(big.c_str(), 5000, true, false)), big);
}

TEST(CpicNet, StrCopyStopsAtBlankOrLength) {
  char out[8];
  StrCopy(out, "AB CD", 5);
  EXPECT_STREQ(out, "AB");
  StrCopy(out, "ABCDEFGH", 5);
  EXPECT_STREQ(out, "ABCDE");
  StrCopy(out, nullptr, 5);
  EXPECT_STREQ(out, "");
}

}  // namespace
