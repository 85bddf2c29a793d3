// UTF-8 to UTF-16 conversion at the end of the caller's room, read as a
// caller that trusts a result other than 0, and the report of invalid input.
#include <cerrno>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16.h"
#include "tests/i18n/zoru16/u16_capture.h"

namespace {

// A character above U+FFFF takes two units. When the room holds only the
// first and the input ends with that character, the conversion may not
// answer with success and a text whose last character is half there: a
// count-and-convert caller then stores a lone high surrogate as if it were
// the whole text.
TEST(U16Utf8Room, PairThatDoesNotFitIsNotAnsweredWithSuccess) {
  const char in[] = "a\xF0\x9F\x98\x80";                      // a, U+1F600
  EXPECT_EQ(Utf8snToU2n(nullptr, 0, in, 5, nullptr, 0), 3u);  // what it needs
  ZOR_UTF16 dst[3] = {0x5A5A, 0x5A5A, 0x5A5A};
  errno = 0;
  size_t got = Utf8snToU2n(dst, 2, in, 5, nullptr, 0);
  EXPECT_EQ(got, 0u) << "units " << std::hex << unsigned{dst[0]} << " " << unsigned{dst[1]};
  EXPECT_EQ(errno, ERANGE);
}

}  // namespace

namespace {

// The report's second decoding knows sequences of one to three bytes: a
// four-byte lead is where it sees the invalid input, and that is what the
// report shows a reader.
TEST(U16Utf8Report, FourByteLeadIsWhereTheReportSeesTheInvalidSequence) {
  u16test::Captured cap;
  u16_utf8conv_error(nullptr, "\xF0\x9F\x98\x80z", 5, "c.cpp", 10, "Fn");
  ASSERT_GE(cap.lines().size(), 2u);
  EXPECT_EQ(cap.lines()[0].substr(cap.lines()[0].find('\n') + 1), "Fn encountered invalid UTF-8");
  EXPECT_EQ(cap.lines()[1].substr(0, 4), " f0 ");
}

}  // namespace
