// The marshalling's conversion between Java's modified UTF-8 and the system
// character set (the process code page through the code-page converter, or
// UTF-16 with 16-bit system characters), checked against glibc's iconv for
// every code point it maps: one '#' for each character it cannot.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>

#include "krn/rfc/jmarshint.h"
#include "krn/rscp/core/rscph.h"
#include "tests/include/uctest.h"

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
std::string Iconv(const char *to, const char *from, const std::string &in) {
  // One converter per direction for the whole run: the loops below ask
  // tens of thousands of times.
  struct Open : std::map<std::pair<std::string, std::string>, iconv_t> {
    ~Open() {
      for (auto &[dir, cd] : *this)
        if (cd != nullptr && cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  static Open open;
  iconv_t &cd = open[{to, from}];
  if (cd == nullptr) cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string src = in;
  char out[64];
  char *ip = src.data();
  size_t il = src.size();
  char *op = out;
  size_t ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  return r == static_cast<size_t>(-1) ? std::string() : std::string(out, op - out);
}

// The system character set as iconv names it (UTF-16 in the machine's
// order, little-endian here).
#if ZOR_UC_WIDTH == 16
constexpr const char *kUcCharset = "UTF-16LE";
constexpr unsigned kLastUnit = 0xFFFF;
#else
constexpr const char *kUcCharset = "ISO-8859-1";
constexpr unsigned kLastUnit = 0xFF;
#endif

// iconv's system text as characters (bytes in the machine's order).
UcString AsUc(const std::string &bytes) {
  UcString out(bytes.size() / sizeof(ZOR_UC), 0);
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(ZOR_UC));
  return out;
}

// The conversion's result, shown through Narrow.
std::string ToUcs(const std::string &utf8, int capacity, int *rc) {
  UcString dst(capacity > 0 ? capacity : 1, 0x7F);
  int len = -1;
  *rc = JmIUtf8sToUcs(dst.data(), capacity, &len, utf8.c_str());
  if (capacity < 1) return "";
  EXPECT_EQ(static_cast<size_t>(len), std::char_traits<ZOR_UC>::length(dst.c_str()));
  return Narrow(dst.c_str());
}

TEST(JmarshCp, EveryCodePointAgreesWithIconv) {
  for (char32_t cp = 1; cp < 0x10400; cp = cp == 0x800 ? 0xFF00 : cp + 1) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string want = Iconv(kUcCharset, "UTF-8", Utf8(cp));
    int rc;
    std::string got = ToUcs(Utf8(cp), 8, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, want.empty() ? "#" : Narrow(AsUc(want)))
        << "code point " << static_cast<unsigned>(cp);
  }
}

TEST(JmarshCp, EveryCharacterBackToUtf8AgreesWithIconv) {
  for (unsigned c = 1; c <= kLastUnit; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // iconv refuses a lone surrogate
    ZOR_UC text[2] = {static_cast<ZOR_UC>(c), 0};
    char out[8];
    unsigned len = 0;
    ASSERT_EQ(JmIUcsToUtf8s(out, sizeof out, &len, text), JMARSH_OK);
    std::string bytes(reinterpret_cast<const char *>(text), sizeof(ZOR_UC));
    EXPECT_EQ(std::string(out, len), Iconv("UTF-8", kUcCharset, bytes)) << "character " << c;
  }
}

#if ZOR_UC_WIDTH == 16
// Modified UTF-8 writes each half of a pair by itself, three bytes each.
TEST(JmarshCp, SurrogatesEncodeOneByOne) {
  const ZOR_UC text[] = {0xD83D, 0xDE00, 0xDC00, 0};
  char out[16];
  unsigned len = 0;
  ASSERT_EQ(JmIUcsToUtf8s(out, sizeof out, &len, text), JMARSH_OK);
  EXPECT_EQ(std::string(out, len), "\xED\xA0\xBD\xED\xB8\x80\xED\xB0\x80");
  // and back: the pair is one character again, the lone half stays.
  int rc;
  EXPECT_EQ(ToUcs(std::string(out, len), 8, &rc), "\\u{d83d}\\u{de00}\\u{dc00}");
  EXPECT_EQ(rc, JMARSH_OK);
}
#endif

TEST(JmarshCp, ModifiedUtf8AndMalformedInput) {
  // Beyond the code page: '#' with 8-bit system characters, UTF-16 with 16.
  const bool wide = ZOR_UC_WIDTH == 16;
  struct Case {
    const char *name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"latin-1", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"encoded NUL does not cut the text", std::string("a\xC0\x80z"), "a#z"},
      {"surrogate pair is one character", "x\xED\xA0\xBD\xED\xB8\x80y",
       wide ? "x\\u{d83d}\\u{de00}y" : "x#y"},
      {"lone surrogate", "\xED\xB8\x80", wide ? "\\u{de00}" : "#"},
      {"lone high surrogate before text",
       "\xED\xA0\xBD"
       "ab",
       wide ? "\\u{d83d}ab" : "#ab"},
      {"two characters beyond, one each", "\xE4\xB8\xAD\xE6\x96\x87",
       wide ? "\\u{4e2d}\\u{6587}" : "##"},
      {"4-byte form", "\xF0\x9F\x98\x80", wide ? "\\u{d83d}\\u{de00}" : "#"},
      {"euro sign", "\xE2\x82\xAC", wide ? "\\u{20ac}" : "#"},
      {"cut sequence at the end", "ab\xC3", "ab#"},
      {"cut 3-byte sequence", "\xE2\x82", "##"},
      {"overlong slash", "\xC0\xAF", "#"},
      {"longer overlong forms",
       "a\xE0\x80\xAF"
       "b\xE0\x80\x80"
       "c\xF0\x80\x80\x80"
       "d\xE0\x81\x81",
       "a#b#c#d#"},
      {"stray continuation",
       "\x80"
       "a",
       "#a"},
      {"invalid lead", "\xFF\xFE", "##"},
  };
  for (const Case &c : cases) {
    int rc;
    EXPECT_EQ(ToUcs(c.in, 64, &rc), c.out) << c.name;
    EXPECT_EQ(rc, 0) << c.name;
  }
}

#if ZOR_UC_WIDTH == 8
// ASCII text is copied only while the process code page keeps ASCII: under
// an EBCDIC page the same text goes through the converter, and back under
// the default page it is copied again.
int Ebcdic(ZOR_UC *page) {
  std::memcpy(page, "0100", 4);
  return 0;
}

TEST(JmarshCp, AsciiFollowsTheProcessCodePage) {
  struct Case {
    bool ebcdic;
    std::string out;
  } cases[] = {{false, "AB1"}, {true, "\xC1\xC2\xF1"}, {false, "AB1"}};
  for (const Case &c : cases) {
    rscpSetHook_GetUserUsingCodePage(c.ebcdic ? Ebcdic : nullptr);
    int rc = -1;
    const std::string got = ToUcs("AB1", 8, &rc);
    rscpSetHook_GetUserUsingCodePage(nullptr);
    EXPECT_EQ(rc, JMARSH_OK);
    EXPECT_EQ(got, c.out) << (c.ebcdic ? "EBCDIC" : "default");
  }
}
#endif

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
#if ZOR_UC_WIDTH == 16
    // A pair is never split: it goes whole or not at all.
    {"a\xF0\x9F\x98\x80", 3, JMARSH_TOOLONG, "a"},
    {"a\xF0\x9F\x98\x80", 4, JMARSH_OK, "a\\u{d83d}\\u{de00}"},
#endif
  };
  for (const Case &c : cases) {
    int rc;
    EXPECT_EQ(ToUcs(c.in, c.capacity, &rc), c.out) << c.in << " cap " << c.capacity;
    EXPECT_EQ(rc, c.rc) << c.in << " cap " << c.capacity;
  }
}

TEST(JmarshCp, Utf8OutputNeverSplitsACharacter) {
  struct Case {
    std::string in;
    unsigned size;
    int rc;
    const char *out;
  } cases[] = {
    {"a\xE9", 4, JMARSH_OK, "a\xC3\xA9"},
    {"a\xE9", 3, JMARSH_TOOLONG, "a"},
    {"abc", 4, JMARSH_OK, "abc"},
    {"abc", 3, JMARSH_TOOLONG, "ab"},
    {"abc", 0, JMARSH_CONV_INVAL, nullptr},
#if ZOR_UC_WIDTH == 16
    {"a\\", 5, JMARSH_OK, "a\xE2\x82\xAC"},
    {"a\\", 4, JMARSH_TOOLONG, "a"},
#endif
  };
  for (const Case &c : cases) {
    char out[8];
    std::memset(out, 0x7F, sizeof out);
    unsigned len = 99;
    UcString in = Widen(c.in);
#if ZOR_UC_WIDTH == 16
    for (ZOR_UC &u : in)
      if (u == '\\') u = 0x20AC;  // the one wider character of the table
#endif
    EXPECT_EQ(JmIUcsToUtf8s(out, c.size, &len, in.c_str()), c.rc) << c.in << " size " << c.size;
    if (c.out) {
      EXPECT_STREQ(out, c.out);
      EXPECT_EQ(len, std::strlen(c.out));
    } else {
      EXPECT_EQ(out[0], '\x7F');  // nothing written into a zero-sized buffer
    }
  }
}

}  // namespace
