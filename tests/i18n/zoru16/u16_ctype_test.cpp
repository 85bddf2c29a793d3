// Character classes, simple case mapping and the case functions on UTF-16
// strings: the fixed lists and the documented vectors (the whole tables are
// compared with ICU in u16_icu_test.cpp).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16.h"

namespace {

using Units = std::u16string;

TEST(U16Ctype, ClassVectors) {
  struct Case {
    const char *what;
    int (*fn)(int);
    std::vector<int> yes, no;
  } cases[] = {
      {"isspace",
       isspaceU16,
       {0x09, 0x0D, 0x1C, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200B, 0x2028, 0x2029, 0x202F, 0x3000},
       {0x08, 0x0E, 0x1B, 0x21, 0x180E, 0x200C, 0x205F, 0xFEFF, -1, 0x10020}},
      {"iscntrl",
       iscntrlU16,
       {0x00, 0x1F, 0x7F, 0x9F, 0x070F, 0x180B, 0x180E, 0x200C, 0x200F, 0x2028, 0x202E, 0x206A,
        0x206F, 0xFEFF, 0xFFF9, 0xFFFB},
       {0x20, 0xA0, 0xAD, 0x2010, 0x2030, 0xFFFC, -1, 0x10000}},
      {"isxdigit", isxdigitU16, {'0', '9', 'a', 'f', 'A', 'F'}, {'g', 'G', 0xFF10, 0xFF21, -1}},
      // Classes as Unicode 3.1 gives them, where later versions moved the
      // character: U+00AD (Pd) and U+200B (Zs) print, U+1885 and U+1886
      // (Lo) are letters, U+00AA, U+00BA, U+0294 and U+207F (Ll) lower,
      // Georgian (Lo) and Cherokee (Lo), U+2132 (So), U+2183 (Nl) not cased.
      {"isprint",
       isprintU16,
       {0x20, 0xA0, 0x2028, 0x2029, 0x0300, 0x3042, 0x00AD, 0x200B},
       {0x7F, 0x200C, 0xD800, 0xE000, 0xFFFF, 0x0220, -1, 0x10041}},
      {"isgraph", isgraphU16, {0xA0, 'A'}, {0x20, 0x7F}},
      {"ispunct", ispunctU16, {0xA0, 0x0300, '!', 0x2028}, {0x20, 'A', '1', 0xB2}},
      {"isalpha",
       isalphaU16,
       {0x03F4, 0x3042, 0x01C5, 0x02B0, 0x1885, 0x1886, 0x10D0, 0x13A0},
       {0x0220, 0x0500, '1', 0x10400}},
      {"isalnum", isalnumU16, {0xB2, 0x2160, '7', 'z'}, {0x20, '_', 0x0760}},
      {"isupper",
       isupperU16,
       {'A', 0x0130, 0x03F4, 0xFF21},
       {'a', 0x01C5, 0x2160, 0x13A0, 0x13C8, 0x13F4, 0x2132, 0x2183}},
      {"islower",
       islowerU16,
       {'a', 0x00DF, 0x0131, 0xFF41, 0x00AA, 0x00BA, 0x0294, 0x207F},
       {'A', 0x01C5, 0x10D0, 0x10E5, 0x10F6}},
  };
  // The values outside 16 bits catch a function that cuts its argument: 0x10020 would become the
  // space 0x20, 0x10041 the letter A, and 0x10000 the control character 0. -1 must belong to no
  // class either.
  for (const auto &c : cases) {
    // The result must be exactly 1, not just nonzero, so a function that returns a mask bit fails
    // here.
    for (int v : c.yes) EXPECT_EQ(c.fn(v), 1) << c.what << " U+" << std::hex << v;
    for (int v : c.no) EXPECT_EQ(c.fn(v), 0) << c.what << " U+" << std::hex << v;
  }
}

TEST(U16Ctype, CaseVectors) {
  struct Case {
    int c, lower, upper;
  } cases[] = {
      {'A', 'a', 'A'},
      {'z', 'z', 'Z'},
      {0x0130, 0x0069, 0x0130},
      {0x03F4, 0x03B8, 0x03F4},
      {0x212A, 0x006B, 0x212A},
      {0x2126, 0x03C9, 0x2126},
      {0x212B, 0x00E5, 0x212B},
      {0x2160, 0x2170, 0x2160},
      {0x24B6, 0x24D0, 0x24B6},
      {0xFF21, 0xFF41, 0xFF21},
      {0xFF3A, 0xFF5A, 0xFF3A},
      {0x0220, 0x0220, 0x0220},
      {0x10A0, 0x10A0, 0x10A0},
      {0x1E9E, 0x1E9E, 0x1E9E},
      {0x00B5, 0x00B5, 0x039C},
      {0x0131, 0x0131, 0x0049},
      {0x017F, 0x017F, 0x0053},
      {0x01C5, 0x01C6, 0x01C4},
      {0x03C2, 0x03C2, 0x03A3},
      {0x03F2, 0x03F2, 0x03A3},
      {0x1E9B, 0x1E9B, 0x1E60},
      {0x1F80, 0x1F80, 0x1F88},
      {0xFF5A, 0xFF5A, 0xFF3A},
      {0x00DF, 0x00DF, 0x00DF},
      {0x0180, 0x0180, 0x0180},
      {0x0250, 0x0250, 0x0250},
      {0x00FF, 0x00FF, 0x0178},
      {0x10000, 0x10000, 0x10000},
      {-1, -1, -1},
      {0xD800, 0xD800, 0xD800},
      {0x13A0, 0x13A0, 0x13A0},
      {0x10D0, 0x10D0, 0x10D0},
  };
  // Both mappings start from the same character and need not undo each other: U+212A lowers to k,
  // yet is its own upper case. A character without a simple mapping comes back unchanged, as do
  // -1, a lone surrogate and values above 0xFFFF.
  for (const auto &c : cases) {
    EXPECT_EQ(tolowerU16(c.c), c.lower) << std::hex << c.c;
    EXPECT_EQ(toupperU16(c.c), c.upper) << std::hex << c.c;
  }
}

TEST(U16Case, StringFunctions) {
  // The literal is split after \xDF because a hex escape takes every hex digit that follows, and
  // the e would become part of it.
  ZOR_UTF16 s[] =
      u"Stra\xDF"
      u"e \x0130\x03A3 \xFF21z";
  EXPECT_EQ(Units(strtoupperU16(s)),
            u"STRA\xDF"
            u"E \x0130\x03A3 \xFF21Z");
  // The original text and its upper-case form both lower to this result, so the check does not
  // depend on what the call above left in s.
  EXPECT_EQ(Units(strtolowerU16(s)),
            u"stra\xDF"
            u"e i\x03C3 \xFF41z");
  ZOR_UTF16 t[] = u"abcdef";
  EXPECT_EQ(Units(strntoupperU16(t, 3)), u"ABCdef");
  // The count of 100 goes far beyond the six letters of t, so the mapping has to end at the
  // terminator.
  EXPECT_EQ(Units(strntolowerU16(t, 100)), u"abcdef");
  ZOR_UTF16 d[16];
  EXPECT_EQ(Units(strcpytoupperU16(d, u"\x00E9t\x00E9")), u"\x00C9T\x00C9");
  EXPECT_EQ(Units(strcpytolowerU16(d, u"\x212A")), u"k");

  struct Cmp {
    Units a, b;
    size_t n;  // 0: strcasecmpU16
    int sign;
  } cmps[] = {
      {u"Stra\xDF"
       u"e",
       u"STRASSE", 0, 1},  // no full case folding: ß stays ß
      {u"\x00C9t\x00C9", u"\x00E9T\x00E9", 0, 0},
      {u"abc", u"ABD", 0, -1},
      {u"abc", u"ABD", 2, 0},
      {u"ab", u"ABC", 0, -1},
      {u"\xFF21", u"\xFF41", 0, 0},
      {u"\x212A", u"K", 0, 0},
      {u"\xFF00", u"a", 0, 1},  // mapped units compare unsigned
  };
  // ß against STRASSE is decided at the fifth unit, where 0xDF meets an S and is greater in either
  // case. U+FF00 against a is positive only in an unsigned comparison: as a signed 16-bit value it
  // would be -256.
  for (const auto &c : cmps) {
    // A zero in the table selects the function without a count, so strncasecmpU16 is never called
    // here with a count of zero.
    int r = c.n ? strncasecmpU16(c.a.c_str(), c.b.c_str(), c.n)
                : strcasecmpU16(c.a.c_str(), c.b.c_str());
    // Reduces the result to -1, 0 or 1, because the table fixes only the sign. The conversion to
    // char serves the failure message alone.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::string(c.a.begin(), c.a.end());
  }
  // Here the value itself counts: the difference of the first two mapped units that differ, -1 for
  // c and d.
  EXPECT_EQ(strcasecmpU16(u"abc", u"abd"), 'c' - 'd');
  EXPECT_EQ(strcasecmpU16(s, s), 0);
}

}  // namespace
