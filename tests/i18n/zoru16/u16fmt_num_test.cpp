// Number parsing on UTF-16 text against the C library's strtol, strtoul and
// strtod on the same (widened) text.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16num.h"
#include "u16fmt_util.h"

using u16t::W;

namespace {

// One input through both; value, errno and end offset must agree.
::testing::AssertionResult IntLikeGlibc(const std::string &text, int base) {
  std::u16string w = W(text);
  char *cend = nullptr;
  ZOR_UTF16 *wend = nullptr;
  // strtol sets errno on failure but never clears it on success, so it is zeroed before each of
  // the four calls; otherwise an ERANGE from one would pass for the result of the next.
  errno = 0;
  long cv = std::strtol(text.c_str(), &cend, base);
  int cerr = errno;
  errno = 0;
  long wv = strtolU16(w.c_str(), &wend, base);
  int werr = errno;
  errno = 0;
  unsigned long cu = std::strtoul(text.c_str(), &cend, base);
  int cuerr = errno;
  errno = 0;
  unsigned long wu = strtoulU16(w.c_str(), &wend, base);
  int wuerr = errno;
  // The inputs are plain ASCII, one char to one UTF-16 unit, so the two offsets can be compared
  // directly although the pointers walk different types.
  long coff = cend - text.c_str(), woff = wend - w.c_str();
  if (cv == wv && cerr == werr && cu == wu && cuerr == wuerr && coff == woff)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\"" << text << "\" base " << base << ": glibc " << cv << "/" << cu << " errno " << cerr
         << "/" << cuerr << " end " << coff << "; ours " << wv << "/" << wu << " errno " << werr
         << "/" << wuerr << " end " << woff;
}

TEST(U16Num, IntegersLikeGlibc) {
  // Several entries sit on a limit. With a 64-bit long, 9223372036854775808 is one too many for
  // strtol, which clamps and sets ERANGE, while strtoul still takes it. For
  // "-18446744073709551615" strtoul negates the value and returns 1 without an error. "0xg" in
  // base 16 reads only the "0" and ends at offset 1.
  const char *edges[] = {"0",
                         "-0",
                         "+0",
                         "  42",
                         "\t-42xyz",
                         "0x",
                         "0X1f",
                         "0xg",
                         "-0x10",
                         "017",
                         "019",
                         "08",
                         "z",
                         "Zz",
                         "",
                         "   ",
                         "-",
                         "+",
                         "0x0x1",
                         "9223372036854775807",
                         "9223372036854775808",
                         "-9223372036854775808",
                         "-9223372036854775809",
                         "18446744073709551615",
                         "18446744073709551616",
                         "-18446744073709551615",
                         "99999999999999999999999999999999999",
                         "1111111111111111111111111111111111111111111111111111111111111111",
                         "11111111111111111111111111111111111111111111111111111111111111111"};
  for (const char *e : edges)
    for (int base : {0, 2, 8, 10, 16, 36}) EXPECT_TRUE(IntLikeGlibc(e, base));
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  const char alphabet[] = "0123456789abcdefxyzXYZ +-";
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // The length runs from 0 to 23, so empty texts occur too. The "- 1" keeps the terminating NUL
    // of the alphabet out of the draw.
    for (size_t n = rng() % 24; n > 0; --n) s.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    // The draw gives 0 to 36; 1 is not a legal base and becomes 0, since refused bases are checked
    // in IllegalBases.
    int base = static_cast<int>(rng() % 37);
    if (base == 1) base = 0;
    EXPECT_TRUE(IntLikeGlibc(s, base));
  }
}

TEST(U16Num, IllegalBases) {
  const ZOR_UTF16 *s = u"123";
  for (int base : {-1, 1, 37, 100}) {
    ZOR_UTF16 *end = nullptr;
    errno = 0;
    EXPECT_EQ(strtolU16(s, &end, base), 0);
    EXPECT_EQ(errno, EINVAL);
    // end started as null, so this shows that a refused base still stores the start of the text.
    EXPECT_EQ(end, s);
    EXPECT_EQ(strtoulU16(s, nullptr, base), 0u);
  }
  // Unicode white space counts; other units end the number.
  ZOR_UTF16 *end = nullptr;
  // U+3000, U+00A0 and the blank are skipped as white space. U+0661 is a digit in Unicode but not
  // one of the parser's, so the number is 12 and end stays on that unit.
  EXPECT_EQ(strtolU16(u"\u3000\u00a0 12\u0661", &end, 10), 12);
  EXPECT_EQ(*end, u'\u0661');
}

::testing::AssertionResult DoubleLikeGlibc(const std::string &text) {
  std::u16string w = W(text);
  char *cend = nullptr;
  ZOR_UTF16 *wend = nullptr;
  errno = 0;
  double cv = std::strtod(text.c_str(), &cend);
  int cerr = errno;
  errno = 0;
  double wv = strtodU16(w.c_str(), &wend);
  int werr = errno;
  long coff = cend - text.c_str(), woff = wend - w.c_str();
  // Comparing the bytes tells -0.0 from 0.0, which == would not. Two NaNs agree whatever their
  // sign and payload bits.
  bool same = (std::isnan(cv) && std::isnan(wv)) || (std::memcmp(&cv, &wv, sizeof cv) == 0);
  if (same && coff == woff && cerr == werr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\"" << text << "\": glibc " << cv << " errno " << cerr << " end " << coff << "; ours "
         << wv << " errno " << werr << " end " << woff;
}

TEST(U16Num, DoublesLikeGlibc) {
  // "1.5e+" must end at offset 3, as an exponent without digits is not part of the number.
  // "2.4e-324" is less than half the smallest subnormal and becomes 0, and 9007199254740993 is
  // 2^53 + 1, a tie that goes to the even neighbour 9007199254740992. The last two exponents do
  // not fit a 32-bit int.
  const char *edges[] = {
      "0", "-0", "0.0", "-0.0", ".5", "-.5", ".", "-.", "5.", "1.5e", "1.5e+", "1.5e-3x",
      "0.000123", "  3.25", "+2", "1e308", "1.8e308", "-1e999999", "1e-999999", "4.9e-324",
      "2.4e-324", "1e-400", "0e999999", "00000000000000000000001.5",
      "0.0000000000000000000000000000000000000000000000123456789012345678901234567890",
      "123456789012345678901234567890123456789012345678901234567890e-40",
      "1.00000000000000011102230246251565404236316680908203125",
      // Just above the halfway point of 1 and the next double: rounds up, as
      // it would not with the mantissa cut at 24 significant digits.
      "1.000000000000000111022302462515654042363166809082031250000000000001", "9007199254740993",
      "inf", "-inf", "INF", "Infinity", "INFINITY", "infinity", "nan", "-NAN", "NaN",
      "1e0000000000000000000000002", "e5", "-e", "x", "", "  ", "1e-2147483649", "1e2147483648"};
  for (const char *e : edges) EXPECT_TRUE(DoubleLikeGlibc(e));
  std::mt19937 rng(5);
  // With "e" as the only letter, no hexadecimal, infinity or NaN text can arise; some of those
  // forms are read differently on purpose, see the last test.
  const char alphabet[] = "0123456789.e-+ ";
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (size_t n = rng() % 30; n > 0; --n) s.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    EXPECT_TRUE(DoubleLikeGlibc(s));
  }
  // Texts printed from random doubles read back the same.
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 5000; ++i) {
    // Random bit patterns spread over all exponents, subnormals included, where random decimal
    // values would bunch up. Infinities and NaNs are skipped below.
    uint64_t b = bits(rng);
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    char text[64];
    // 17 significant digits are enough to identify any double; the other format gives 26, so that
    // longer mantissas are read as well.
    std::snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.25e", d);
    EXPECT_TRUE(DoubleLikeGlibc(text));
  }
}

TEST(U16Num, DoublesTheCLibraryReadsOtherwise) {
  // Hexadecimal forms, mixed-case infinity and NaN payloads are not taken;
  // after "n" or "N" only "aN", "AN" or "an" make a NaN.
  struct Case {
    const char16_t *text;
    double value;
    // Units taken from the start of the text. 0 means no number was found, and then leading blanks
    // and the sign are not consumed either, as in " -nAn"; "0x1p3" gives 1 because only its "0" is
    // read.
    size_t end;
  } cases[] = {{u"0x1p3", 0, 1}, {u"iNf", 0, 0},   {u"nan(12)", NAN, 3}, {u"-Inf", -HUGE_VAL, 4},
               {u"nAn", 0, 0},   {u"NAn", 0, 0},   {u" -nAn", 0, 0},     {u"nAN", NAN, 3},
               {u"naN", NAN, 3}, {u"Nan", NAN, 3}, {u"NaN", NAN, 3},     {u"NAN", NAN, 3},
               {u"nan", NAN, 3}, {u"-NAN", NAN, 4}};
  for (const Case &c : cases) {
    ZOR_UTF16 *end = nullptr;
    // A NaN is unequal even to itself, so an expected NaN is checked with isnan and not by value.
    double v = strtodU16(c.text, &end);
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_EQ(v, c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
  }
}

}  // namespace
