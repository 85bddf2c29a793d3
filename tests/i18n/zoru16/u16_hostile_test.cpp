// UTF-8 to UTF-16 conversion at the end of the caller's room, read as a
// caller that trusts a result other than 0.
#include <cerrno>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16.h"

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
