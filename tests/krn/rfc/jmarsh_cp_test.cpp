// The stand-in conversion between Java's modified UTF-8 and the process
// code page, checked against glibc's iconv for every code point it maps.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "krn/rfc/jmarshint.h"

namespace {

// UTF-8 of one code point (standard form).
std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// iconv's answer, or "" when it cannot convert.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string src = in;
  char out[64];
  char* ip = src.data();
  size_t il = src.size();
  char* op = out;
  size_t ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return r == static_cast<size_t>(-1) ? std::string() : std::string(out, op - out);
}

std::string ToUcs(const std::string& utf8, int capacity, int* rc) {
  std::string dst(capacity > 0 ? capacity : 1, '\x7F');
  int len = -1;
  *rc = JmIUtf8sToUcs(dst.data(), capacity, &len, utf8.c_str());
  if (capacity < 1) return "";
  EXPECT_EQ(static_cast<size_t>(len), std::strlen(dst.c_str()));
  return dst.c_str();
}

TEST(JmarshCp, EveryCodePointAgreesWithIconv) {
  for (char32_t cp = 1; cp < 0x800; ++cp) {
    std::string latin1 = Iconv("ISO-8859-1", "UTF-8", Utf8(cp));
    int rc;
    std::string got = ToUcs(Utf8(cp), 8, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, latin1.empty() ? "#" : latin1) << "code point " << static_cast<unsigned>(cp);
  }
}

TEST(JmarshCp, EveryByteBackToUtf8AgreesWithIconv) {
  for (int b = 1; b < 256; ++b) {
    char text[2] = {static_cast<char>(b), 0};
    char out[8];
    unsigned len = 0;
    ASSERT_EQ(JmIUcsToUtf8s(out, sizeof out, &len, text), JMARSH_OK);
    EXPECT_EQ(std::string(out, len), Iconv("UTF-8", "ISO-8859-1", text)) << "byte " << b;
  }
}

TEST(JmarshCp, ModifiedUtf8AndMalformedInput) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"latin-1", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"encoded NUL does not cut the text", std::string("a\xC0\x80z"), "a#z"},
      {"surrogate pair is one character", "x\xED\xA0\xBD\xED\xB8\x80y", "x#y"},
      {"lone surrogate", "\xED\xB8\x80", "#"},
      {"4-byte form", "\xF0\x9F\x98\x80", "#"},
      {"cut sequence at the end", "ab\xC3", "ab#"},
      {"cut 3-byte sequence", "\xE2\x82", "##"},
      {"overlong slash", "\xC0\xAF", "#"},
      {"stray continuation", "\x80" "a", "#a"},
      {"invalid lead", "\xFF\xFE", "##"},
  };
  for (const Case& c : cases) {
    int rc;
    EXPECT_EQ(ToUcs(c.in, 64, &rc), c.out) << c.name;
    EXPECT_EQ(rc, 0) << c.name;
  }
}

TEST(JmarshCp, CapacityBounds) {
  struct Case {
    std::string in;
    int capacity;
    int rc;
    std::string out;
  } cases[] = {
      {std::string(32, 'a'), 33, JMARSH_OK, std::string(32, 'a')},
      {std::string(33, 'a'), 33, JMARSH_TOOLONG, std::string(32, 'a')},
      {"x", 1, JMARSH_TOOLONG, ""},
      {"", 1, JMARSH_OK, ""},
      {"\xC3\xA9\xC3\xA9", 2, JMARSH_TOOLONG, "\xE9"},
      {"x", 0, JMARSH_CONV_INVAL, ""},
      {"x", -5, JMARSH_CONV_INVAL, ""},
  };
  for (const Case& c : cases) {
    int rc;
    EXPECT_EQ(ToUcs(c.in, c.capacity, &rc), c.out) << c.in << " cap " << c.capacity;
    EXPECT_EQ(rc, c.rc) << c.in << " cap " << c.capacity;
  }
}

TEST(JmarshCp, Utf8OutputNeverSplitsACharacter) {
  struct Case {
    const char* in;
    unsigned size;
    int rc;
    const char* out;
  } cases[] = {
      {"a\xE9", 4, JMARSH_OK, "a\xC3\xA9"},
      {"a\xE9", 3, JMARSH_TOOLONG, "a"},
      {"abc", 4, JMARSH_OK, "abc"},
      {"abc", 3, JMARSH_TOOLONG, "ab"},
      {"abc", 0, JMARSH_CONV_INVAL, nullptr},
  };
  for (const Case& c : cases) {
    char out[8];
    std::memset(out, 0x7F, sizeof out);
    unsigned len = 99;
    EXPECT_EQ(JmIUcsToUtf8s(out, c.size, &len, c.in), c.rc) << c.in << " size " << c.size;
    if (c.out) {
      EXPECT_STREQ(out, c.out);
      EXPECT_EQ(len, std::strlen(c.out));
    } else {
      EXPECT_EQ(out[0], '\x7F'); // nothing written into a zero-sized buffer
    }
  }
}

} // namespace
