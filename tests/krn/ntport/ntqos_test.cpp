// The QoS policy object: its byte layout for the default texts, the limits of
// the two texts (127 characters pass, 128 are refused, never cut), and the
// parse-back of texts of every length up to the limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krn/ntport/ntqos.h"

namespace {

// Builds policy blocks with NtQosBuildPolicy and reads them back at fixed byte offsets. Policy
// holds one block and frees it at the end of its scope, while Attr decodes one attribute and
// returns its padded length, which leads to the next. Header fields are read in the machine's byte
// order, attribute lengths as big-endian.
uint32_t U32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t U16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
unsigned Be16(const unsigned char *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

struct Policy {
  unsigned char *p = nullptr;
  uint32_t len = 0;
  // Assigned in the body on purpose: len is declared after p, so in an initialiser list its "= 0"
  // would run after the build and wipe the length.
  Policy(const char *app, const char *loc) { p = NtQosBuildPolicy(app, loc, &len); }
  ~Policy() { NtQosFreePolicy(p); }
};

// Reads an attribute back; its padded length.
size_t Attr(const unsigned char *a, unsigned char type, std::string *text) {
  unsigned len = Be16(a);
  EXPECT_EQ(a[2], type);
  EXPECT_EQ(a[3], 1);
  *text = std::string(reinterpret_cast<const char *>(a + 4));
  // The length counts four header bytes, the text and its terminating zero, but not the padding.
  EXPECT_EQ(len, text->size() + 5);
  // Rounds up to a multiple of four: 38 becomes 40, 12 stays 12.
  size_t padded = (len + 3) & ~3u;
  for (size_t i = len; i < padded; i++) EXPECT_EQ(a[i], 0) << "padding byte " << i;
  return padded;
}

TEST(NtQos, LayoutOfTheDefaultTexts) {
  const char *app = "ZOR Daq";
  const char *loc = "APP=ZOR-DAQ,VER=721,ZORP=java.exe";
  Policy pol(app, loc);
  ASSERT_NE(pol.p, nullptr);
  const unsigned char *b = pol.p;
  // Attributes: locator 33+5=38 -> 40, name 7+5=12 -> 12.
  const uint32_t attrs = 40 + 12;
  // 40 header bytes, 16 of policy information and 52 of attributes make 108.
  EXPECT_EQ(pol.len, 40 + 16 + attrs);
  EXPECT_EQ(U32(b), 1001u);
  EXPECT_EQ(U32(b + 4), pol.len);
  EXPECT_EQ(U32(b + 8), 2u);
  EXPECT_EQ(U32(b + 12), 0u);
  const unsigned char *info;
  std::memcpy(&info, b + 16, sizeof info);
  EXPECT_EQ(info, b + 40) << "the reserve information points to the policy information";
  EXPECT_EQ(U32(b + 24), 0u);
  const unsigned char *flows;
  std::memcpy(&flows, b + 32, sizeof flows);
  EXPECT_EQ(flows, nullptr);
  EXPECT_EQ(U32(info), 1003u);
  EXPECT_EQ(U32(info + 4), 16 + attrs);
  EXPECT_EQ(U32(info + 8), 1u);
  // Counts from this field on, so 4 + 52 = 56.
  EXPECT_EQ(U16(info + 12), attrs + 4);
  EXPECT_EQ(U16(info + 14), 3u);
  std::string t1, t2;
  size_t a1 = Attr(info + 16, 1, &t1);
  Attr(info + 16 + a1, 2, &t2);
  EXPECT_EQ(t1, loc);
  EXPECT_EQ(t2, app);
}

TEST(NtQos, TextLimitsAndEveryLength) {
  for (size_t n = 0; n < 128; n++) {
    // The lengths add up to 127, so each text takes every length from 0 to 127, including empty.
    std::string app(n, 'a'), loc(127 - n, 'l');
    Policy pol(app.c_str(), loc.c_str());
    ASSERT_NE(pol.p, nullptr) << n;
    EXPECT_EQ(pol.len % 4, 0u);
    std::string t1, t2;
    size_t a1 = Attr(pol.p + 56, 1, &t1);
    size_t a2 = Attr(pol.p + 56 + a1, 2, &t2);
    ASSERT_EQ(t1, loc);
    ASSERT_EQ(t2, app);
    EXPECT_EQ(pol.len, 56 + a1 + a2);
  }
  std::string ok(127, 'x'), tooLong(128, 'x'), huge(100000, 'y');
  for (const std::string *bad : {&tooLong, &huge}) {
    // Starts non-zero to show that a refusal resets it.
    uint32_t len = 77;
    EXPECT_EQ(NtQosBuildPolicy(bad->c_str(), "loc", &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(NtQosBuildPolicy("app", bad->c_str(), &len), nullptr);
  }
  uint32_t len = 5;
  EXPECT_EQ(NtQosBuildPolicy(nullptr, "loc", &len), nullptr);
  EXPECT_EQ(NtQosBuildPolicy("app", nullptr, &len), nullptr);
  EXPECT_EQ(NtQosBuildPolicy("app", "loc", nullptr), nullptr);
  Policy both(ok.c_str(), ok.c_str());
  EXPECT_NE(both.p, nullptr);
}

}  // namespace
