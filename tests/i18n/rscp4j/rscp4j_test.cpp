// The native bodies of the ConverterJNI exports that a JVM cannot reach in
// every width: the code page of a Java char[4] as the system character reads
// it.
#include "i18n/rscp4j/rscp4j.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscpe.h"
#include "tests/include/uctest.h"

namespace {

// rc of a converter from cp to UTF-16 in the platform's order, activated.
int Activate(const ZOR_UC cp[4]) {
  rscpCObj_t obj{};
  int rc = rscpCInit(&obj, cp, cU("4103"), 1, rscpbroken_like_miss, 0);
  if (rc == 0) rc = rscpCActivate(&obj);
  rscpCFinish(&obj);
  return rc;
}

TEST(Rscp4jCodePage, CharsAsSystemCharacters) {
  struct Case {
    uint16_t chars[4];
    const char *cp;  // what the system character reads
    bool known;
  } cases[] = {
    {{'1', '1', '0', '0'}, "1100", true},
    {{'0', '0', '0', '0'}, "4103", true},  // Java's own UTF-16
#if ZOR_UC_WIDTH == 16
    // U+0131 has the low byte of "1": a 16-bit system character keeps the
    // char whole, so no digit and no page.
    {{'1', 0x131, '0', '0'}, "1\\u{131}00", false},
    {{'0', '0', '0', 0x130}, "000\\u{130}", false},
#else
    {{'1', 0x131, '0', '0'}, "1100", true},
    {{'0', '0', '0', 0x130}, "4103", true},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cp);
    ZOR_UC cp[4];
    ASSERT_EQ(Rscp4jGetCodePage("inCp", c.chars, 4, cp), 0);
    EXPECT_EQ(Narrow(cp, 4), c.cp);
    EXPECT_EQ(Activate(cp) == 0, c.known);
  }
}

TEST(Rscp4jCodePage, WrongLengthLeavesTheLastError) {
  rscpce_clear_error();
  ZOR_UC cp[4] = {cU('9'), cU('9'), cU('9'), cU('9')};
  EXPECT_NE(Activate(cp), 0);
  const rscpErr_t before = *rscple_last_error();
  ASSERT_GT(before.count, 0);
  const uint16_t chars[5] = {'1', '1', '0', '0', '0'};
  for (long n : {3L, 5L, 0L, -1L}) {
    EXPECT_EQ(Rscp4jGetCodePage("inCp", n < 0 ? nullptr : chars, n, cp), RSCPEINVAL) << n;
    EXPECT_EQ(std::memcmp(rscple_last_error(), &before, sizeof before), 0) << n;
  }
}

// The exports record their failures under their own source; a failed input
// copy names the line of its form.
TEST(Rscp4jErrors, RangeInputCopyFailuresCarryTheirSourceAndLine) {
  struct Case {
    bool byteInput, withRc;
    int msgNo, line;
  } cases[] = {
      {true, false, 4, 320}, {true, true, 4, 388}, {false, false, 7, 524}, {false, true, 7, 589}};
  for (const Case &c : cases) {
    rscpce_clear_error();
    EXPECT_EQ(Rscp4jSetRangeCopyError(c.byteInput, c.withRc), 1);
    const rscpErr_t *e = rscple_last_error();
    ASSERT_EQ(e->count, 1);
    EXPECT_EQ(e->entry[0].source, cU('J'));
    EXPECT_EQ(e->entry[0].location, c.msgNo);
    EXPECT_EQ(e->entry[0].line, c.line);
    EXPECT_EQ(Narrow(e->entry[0].text, 13), "Out of memory");
  }
}

// The report reaches Java with each byte widened as it stands: a byte
// above 0x7F is that character, not one with its sign spread.
TEST(Rscp4jErrors, LastErrorWidensItsBytesUnsigned) {
  rscpce_clear_error();
  // A converter record, whose text the report shows.
  ZOR_UC text[8];
  for (int i = 0; i < 5; ++i)
    text[i] = static_cast<ZOR_UC>(static_cast<unsigned char>("caf\xE9!"[i]));
  text[5] = 0;
  rscpe__error(RSCPEINVAL, cU('C'), RSCP_EXPECT_ALL, cU("test"), 1, 1, text, cU("CP9"), nullptr, 0,
               nullptr, 0);
  uint16_t out[1024];
  const int n = Rscp4jLastError(out, 1024);
  ASSERT_GT(n, 0);
  const std::u16string report(out, out + n);
  EXPECT_NE(report.find(u"caf\u00E9!"), std::u16string::npos);
  for (int i = 0; i < n; ++i) EXPECT_LT(out[i], 0x100) << i;
}

// The size of a Java array bounds the output, not the input: an input
// longer than a third of it whose first character cannot be converted
// ends with the engine's code, having converted nothing.
TEST(Rscp4jConvert, OnlyAnOutputPastAJavaArrayIsRefused) {
  const size_t length = RSCP4J_MAX_OUTPUT / 3 + 1;
  // Pages of the input that are never read are never touched either.
  auto *input = static_cast<uint8_t *>(std::malloc(length));
  if (input == nullptr) GTEST_SKIP() << "no room for the input";
  std::memcpy(input, "\xE2\x82\xAC", 3);  // the euro sign, which Latin-1 lacks
  rscpCObj_t obj{};
  ASSERT_EQ(rscpCInit(&obj, cU("4110"), cU("1100"), 0, rscpbroken_like_miss, 0), 0);
  ASSERT_EQ(rscpCActivate(&obj), 0);
  Rscp4jCnvBufCls buf;
  size_t consumed = 7, produced = 7;
  const int rc = Rscp4jConvert(&obj, input, length, &buf, &consumed, &produced);
  std::free(input);
  rscpCFinish(&obj);
  EXPECT_EQ(rc, RSCPENOCONV);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(produced, 0u);
}

}  // namespace
