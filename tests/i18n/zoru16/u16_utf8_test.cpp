// UTF-16 <-> UTF-8 conversion: random texts against Python's codecs
// (u16_utf8_oracle.py), malformed and cut inputs as tables, the checked
// conversions and the converted command line and environment.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16.h"
#include "tests/i18n/zoru16/u16_capture.h"
#include "tests/lib/test_source.h"

namespace {

using Units = std::u16string;
using Bytes = std::string;

// As a source length this asks the counted converters to read up to the NUL and to include it in
// the result: "ab" gives 3.
constexpr size_t kToNul = static_cast<size_t>(-1);

// The loop variable is unsigned, so a byte such as 0xE4 prints as "e4" and is not sign-extended.
// The four characters of x hold two digits and the NUL.
std::string Hex(const Bytes &b) {
  std::string s;
  char x[4];
  for (unsigned char c : b) std::snprintf(x, sizeof x, "%02x", c), s += x;
  return s;
}

// "-" stands for an empty text. The answers are read as words separated by blanks, so an empty
// field would otherwise vanish and shift all later pairs.
Bytes FromHex(const std::string &h) {
  Bytes b;
  if (h == "-") return b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

// Four digits make one unit, high byte first: "d83dde00" gives 0xD83D and 0xDE00.
Units UnitsFromHex(const std::string &h) {
  Units u;
  if (h == "-") return u;
  for (size_t i = 0; i + 3 < h.size(); i += 4)
    u += static_cast<char16_t>(std::stoi(h.substr(i, 4), nullptr, 16));
  return u;
}

// What the oracle says of one text: its bytes as the library should write them, and its units as
// the library should read them.
struct OracleAnswer {
  Bytes utf8;
  Units utf16;
};

// Runs the Python oracle over lines of code points.
std::vector<OracleAnswer> AskPython(const std::vector<std::vector<char32_t>> &texts) {
  // CTest runs the tests of one program side by side: one pair of files
  // per process.
  std::string stem = testing::TempDir() + "u16_oracle_" + std::to_string(getpid());
  std::string in = stem + ".in", out = stem + ".out";
  {
    // The stream lives in its own block, so the file is flushed and closed before the command
    // below reads it.
    std::ofstream f(in);
    for (const auto &t : texts) {
      // An empty text still writes its line end, which keeps the answers in step with the texts.
      for (char32_t cp : t) f << std::hex << static_cast<unsigned long>(cp) << ' ';
      f << '\n';
    }
  }
  std::string cmd = "python3 '" + zortest::SourceDir() +
                    "/tests/i18n/zoru16/u16_utf8_oracle.py' < '" + in + "' > '" + out + "'";
  std::vector<OracleAnswer> answers;
  // On failure the result is empty, and the size check in the calling test reports it.
  if (std::system(cmd.c_str()) != 0) return answers;
  std::ifstream f(out);
  // Each answer is two words, the UTF-8 bytes and then the UTF-16 units, both in hex.
  std::string a, b;
  while (f >> a >> b) answers.push_back({FromHex(a), UnitsFromHex(b)});
  std::remove(in.c_str());
  std::remove(out.c_str());
  return answers;
}

// Random texts: ASCII, two- and three-byte characters, lone surrogates,
// proper pairs (as one code point) and the extremes of each range.
std::vector<std::vector<char32_t>> RandomTexts(int count, bool supplementary) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(8);
  auto in = [&](char32_t lo, char32_t hi) {
    return std::uniform_int_distribution<char32_t>(lo, hi)(rng);
  };
  const char32_t edges[] = {0x01,   0x7F,   0x80,   0x7FF,  0x800,  0xD7FF,
                            0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::vector<std::vector<char32_t>> texts;
  for (int i = 0; i < count; ++i) {
    // Lengths run from 0 to 30. No branch below can produce code point 0, which matters because
    // several conversions under test stop at the first NUL.
    std::vector<char32_t> t(in(0, 30));
    for (auto &cp : t) {
      switch (in(0, 5)) {
        case 0: cp = in(1, 0x7F); break;
        case 1: cp = in(0x80, 0x7FF); break;
        case 2: cp = in(0x800, 0xFFFF); break;
        case 3: cp = in(0xD800, 0xDFFF); break;
        // Without supplementary every code point stays at or below 0xFFFF and is therefore exactly
        // one unit, as AsUnits requires.
        case 4: cp = supplementary ? in(0x10000, 0x10FFFF) : in(0x800, 0xFFFF); break;
        default: cp = edges[in(0, 11)]; break;
      }
    }
    texts.push_back(t);
  }
  return texts;
}

// Use only on texts made without supplementary characters: the cast keeps the low 16 bits, so
// U+1F600 would turn into 0xF600.
Units AsUnits(const std::vector<char32_t> &t) {
  Units u;
  for (char32_t cp : t) u += static_cast<char16_t>(cp);
  return u;
}

// Byte length of each unit as this library writes it.
size_t Utf8LenOf(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// Compares the three encoders with the oracle, first with enough room and then with every smaller
// size. The texts hold no supplementary code points, since the library writes each surrogate as
// its own three-byte sequence.
TEST(U16Utf8, EncodingAgreesWithPython) {
  auto texts = RandomTexts(400, false);
  auto answers = AskPython(texts);
  ASSERT_EQ(answers.size(), texts.size()) << "python3 oracle failed";
  for (size_t i = 0; i < texts.size(); ++i) {
    Units u = AsUnits(texts[i]);
    const Bytes &want = answers[i].utf8;
    SCOPED_TRACE(Hex(want));
    // The eight spare bytes take the NUL and leave canaries behind the text.
    std::vector<char> dst(want.size() + 8, '\x5A');
    EXPECT_EQ(U2sToUtf8s(nullptr, u.c_str(), 0), want.size());
    EXPECT_EQ(U2sToUtf8s(dst.data(), u.c_str(), dst.size()), want.size());
    EXPECT_EQ(Bytes(dst.data()), want);
    std::fill(dst.begin(), dst.end(), '\x5A');
    // U2nToUtf8 is given no destination size, so the buffer must already have room for the whole
    // result.
    EXPECT_EQ(U2nToUtf8(dst.data(), u.data(), u.size()), static_cast<ptrdiff_t>(want.size()));
    EXPECT_EQ(Bytes(dst.data(), want.size()), want);
    std::fill(dst.begin(), dst.end(), '\x5A');
    // With an explicit unit count no NUL is written, so exactly want.size() bytes are enough and
    // the canary after them must survive.
    EXPECT_EQ(U2snToUtf8n(dst.data(), want.size(), u.data(), u.size()), want.size());
    EXPECT_EQ(Bytes(dst.data(), want.size() + 1), want + '\x5A');
    EXPECT_EQ(U2snToUtf8n(nullptr, 0, u.c_str(), kToNul), want.size() + 1);
    EXPECT_EQ(U2snToUtf8n(dst.data(), want.size() + 1, u.c_str(), kToNul), want.size() + 1);
    EXPECT_EQ(dst[want.size()], 0);

    // Every smaller buffer gets whole characters only: a NUL after the last
    // one that fits, or no NUL when the bytes fill the buffer exactly.
    for (size_t size = 1; size < want.size(); ++size) {
      std::fill(dst.begin(), dst.end(), '\x5A');
      size_t r = U2sToUtf8s(dst.data(), u.c_str(), size);
      // Works out the expected cut separately. For "a" followed by U+0800, size 3 holds only the
      // "a" and a NUL after it, while size 1 is filled exactly and gets no NUL.
      size_t whole = 0;
      for (size_t k = 0; k < u.size() && whole + Utf8LenOf(u[k]) <= size; ++k)
        whole += Utf8LenOf(u[k]);
      ASSERT_EQ(r, whole == size ? size : whole) << "size " << size;
      ASSERT_EQ(Bytes(dst.data(), whole), want.substr(0, whole));
      ASSERT_EQ(dst[whole], whole == size ? '\x5A' : '\0');
      errno = 0;
      // The counted form does not hand back a shortened text as a result: in the same room it
      // answers 0 with ERANGE.
      ASSERT_EQ(U2snToUtf8n(dst.data(), size, u.data(), u.size()), 0u);
      ASSERT_EQ(errno, ERANGE);
    }
  }
}

// Here supplementary characters are included: the input has four bytes for each and the expected
// text has a surrogate pair, so want counts two units for it.
TEST(U16Utf8, DecodingAgreesWithPython) {
  auto texts = RandomTexts(400, true);
  auto answers = AskPython(texts);
  ASSERT_EQ(answers.size(), texts.size()) << "python3 oracle failed";
  for (const auto &a : answers) {
    SCOPED_TRACE(Hex(a.utf8));
    const Units &want = a.utf16;
    std::vector<ZOR_UTF16> dst(want.size() + 8, 0x5A5A);
    EXPECT_EQ(Utf8sToU2s(nullptr, a.utf8.c_str(), 0), static_cast<ptrdiff_t>(want.size()));
    EXPECT_EQ(Utf8sToU2s(dst.data(), a.utf8.c_str(), dst.size()),
              static_cast<ptrdiff_t>(want.size()));
    EXPECT_EQ(Units(dst.data()), want);
    std::fill(dst.begin(), dst.end(), 0x5A5A);
    // Starting from 99 shows that the call itself sets the counter to 0 for valid input.
    size_t errs = 99;
    EXPECT_EQ(Utf8snToU2n(dst.data(), want.size(), a.utf8.data(), a.utf8.size(), &errs, u'?'),
              want.size());
    EXPECT_EQ(errs, 0u);
    EXPECT_EQ(Units(dst.data(), want.size() + 1), want + u'\x5A5A');
    EXPECT_EQ(Utf8snToU2n(nullptr, 0, a.utf8.c_str(), kToNul, nullptr, 0), want.size() + 1);
    // One unit short: ERANGE, nothing beyond the destination, also when the
    // last character is a pair with room for its high unit only.
    if (want.size() >= 2) {
      // Texts of one unit are left out, because one less would be length 0, which the counting
      // calls use.
      std::fill(dst.begin(), dst.end(), 0x5A5A);
      errno = 0;
      EXPECT_EQ(Utf8snToU2n(dst.data(), want.size() - 1, a.utf8.data(), a.utf8.size(), nullptr, 0),
                0u);
      EXPECT_EQ(errno, ERANGE);
      EXPECT_EQ(dst[want.size() - 1], 0x5A5A);
    }
  }
}

// One row for Utf8snToU2n. The comparison covers out.size() units, so a NUL that should be in the
// destination has to be part of out. The errors field is compared only when counter is set.
struct DecodeCase {
  const char *what;
  Bytes in;
  size_t srcLen;     // Utf8snToU2n: kToNul or a count; 0 means in.size()
  bool counter;      // Utf8snToU2n with an error counter and subst '?'
  Units out;         // units expected
  ptrdiff_t result;  // result expected
  int err;           // errno expected (0: not checked)
  size_t errors;     // counter expected
};

// With a counter, a bad byte becomes one '?' and decoding goes on at the next byte. E4 41 gives
// "?A" with one error, and F4 90 80 80 gives four, one for each byte. Without a counter the same
// E4 41 ends the call with 0 and EILSEQ. Overlong forms and encoded surrogates are accepted: C1 81
// decodes to 'A'.
TEST(U16Utf8, MalformedAndCutInputToUtf8snToU2n) {
  const DecodeCase cases[] = {
      {"cut 3-byte with counter", "\xE4\x41", 0, true, u"?A", 2, 0, 1},
      {"cut 3-byte without counter", "\xE4\x41", 0, false, Units(1, 0), 0, EILSEQ, 0},
      {"stray continuation", "a\x80z", 0, true, u"a?z", 3, 0, 1},
      {"lead F8", "\xF8", 0, true, u"?", 1, 0, 1},
      {"above 10FFFF", "\xF4\x90\x80\x80", 0, true, u"????", 4, 0, 4},
      {"cut by srcLen", "\xE4\xB8\xAD", 2, true, u"??", 2, 0, 2},
      {"to the NUL, counted", Bytes("ab\0cd", 5), kToNul, false, Units(u"ab\0", 3), 3, 0, 0},
      {"NUL inside sequence", Bytes("\xC3\0x", 3), kToNul, true, Units(u"?\0", 2), 2, 0, 1},
      {"4-byte to pair", "\xF0\x9F\x98\x80", 0, false, u"\xD83D\xDE00", 2, 0, 0},
      {"overlong and surrogate", "\xC1\x81\xED\xA0\x80", 0, false, u"A\xD800", 2, 0, 0},
  };
  for (const auto &c : cases) {
    // The call is told of 6 units only, so the array is larger than the room it may use.
    ZOR_UTF16 dst[8];
    std::fill(dst, dst + 8, 0x5A5A);
    size_t errs = 99;
    errno = 0;
    size_t len = c.srcLen ? c.srcLen : c.in.size();
    size_t r = Utf8snToU2n(dst, 6, c.in.data(), len, c.counter ? &errs : nullptr, u'?');
    EXPECT_EQ(static_cast<ptrdiff_t>(r), c.result) << c.what;
    EXPECT_EQ(Units(dst, c.out.size()), c.out) << c.what;
    if (c.err) {
      EXPECT_EQ(errno, c.err) << c.what;
    }
    if (c.counter) {
      EXPECT_EQ(errs, c.errors) << c.what;
    }
  }
  // Output full while input remains.
  ZOR_UTF16 two[3] = {0x5A5A, 0x5A5A, 0x5A5A};
  errno = 0;
  EXPECT_EQ(Utf8snToU2n(two, 2, "abc", 3, nullptr, 0), 0u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(two[2], 0x5A5A);
  // An empty source also answers 0, so the result alone does not tell it from a failure; errno
  // does that.
  EXPECT_EQ(Utf8snToU2n(two, 2, "abc", 0, nullptr, 0), 0u);
  // A pair with room for its high unit only is not taken, even as the last
  // character: answering 2 left the caller a lone high surrogate as if it
  // were the whole text.
  EXPECT_EQ(Utf8snToU2n(nullptr, 0, "a\xF0\x9F\x98\x80", 5, nullptr, 0), 3u);
  // The canary in room[1] shows that the high unit is not even written when its partner does not
  // fit.
  ZOR_UTF16 room[3] = {0x5A5A, 0x5A5A, 0x5A5A};
  errno = 0;
  EXPECT_EQ(Utf8snToU2n(room, 2, "a\xF0\x9F\x98\x80", 5, nullptr, 0), 0u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(Units(room, 3), u"a\x5A5A\x5A5A");
  EXPECT_EQ(Utf8snToU2n(room, 3, "a\xF0\x9F\x98\x80", 5, nullptr, 0), 3u);
  EXPECT_EQ(Units(room, 3), u"a\xD83D\xDE00");
}

// This form has no counter, so malformed input gives -1 with EILSEQ, and the units decoded before
// it stay in dst without a NUL. A result equal to dstLen means that no NUL was written and the
// text may be cut: with room for 2, "a" and a pair leave "a" and the high unit.
TEST(U16Utf8, MalformedAndCutInputToUtf8sToU2s) {
  struct Case {
    const char *what;
    Bytes in;
    size_t dstLen;
    ptrdiff_t result;
    Units out;  // units in dst (without canaries)
  } cases[] = {
      {"pair", "\xF0\x9F\x98\x80", 4, 2, Units(u"\xD83D\xDE00\0", 3)},
      {"invalid second byte", "\xC3\x41", 4, -1, u""},
      {"overlong NUL ends the text", "\xC0\x80z", 4, 0, Units(1, 0)},
      {"3-byte surrogate", "\xED\xA0\x80", 4, 1, Units(u"\xD800\0", 2)},
      {"NUL inside a sequence", "a\xE4\xB8", 4, -1, u"a"},
      {"exactly full: no NUL", "abc", 3, 3, u"abc"},
      {"pair with one unit left", "a\xF0\x9F\x98\x80", 2, 2, u"a\xD83D"},
      {"size 0", "abc", 0, 0, u""},
  };
  for (const auto &c : cases) {
    ZOR_UTF16 dst[6];
    std::fill(dst, dst + 6, 0x5A5A);
    errno = 0;
    EXPECT_EQ(Utf8sToU2s(dst, c.in.c_str(), c.dstLen), c.result) << c.what;
    EXPECT_EQ(Units(dst, c.out.size()), c.out) << c.what;
    // The first unit after the expected ones must still be the canary, which also proves the
    // missing NUL in the rows that expect none.
    EXPECT_EQ(dst[c.out.size()], 0x5A5A) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(errno, EILSEQ) << c.what;
    }
  }
}

TEST(U16Utf8, EncodingVectors) {
  char d[8];
  std::memset(d, 0x5A, sizeof d);
  // The last character needs two bytes. With size 3 only one is left after "ab", so the NUL goes
  // there and the result is 2; with size 4 the text fills the buffer and no NUL follows.
  EXPECT_EQ(U2sToUtf8s(d, u"ab\xE9", 3), 2u);
  EXPECT_EQ(Bytes(d, 3), Bytes("ab\0", 3));
  std::memset(d, 0x5A, sizeof d);
  EXPECT_EQ(U2sToUtf8s(d, u"ab\xE9", 4), 4u);
  EXPECT_EQ(Bytes(d, 5), "ab\xC3\xA9\x5A");
  EXPECT_EQ(U2sToUtf8s(d, u"\xD83D\xDE00", 8), 6u);
  EXPECT_EQ(Bytes(d), "\xED\xA0\xBD\xED\xB8\x80");
  // Size 0 with a real destination answers 0; the needed size is returned when the destination is
  // null.
  EXPECT_EQ(U2sToUtf8s(d, u"abc", 0), 0u);
  // U2nToUtf8 has no counting mode: a null destination is an error.
  EXPECT_EQ(U2nToUtf8(nullptr, u"a", 1), -1);
  // The unit count decides the end here, so a NUL inside the text is copied like any other unit.
  EXPECT_EQ(U2nToUtf8(d, Units(u"a\0b", 3).data(), 3), 3);
  EXPECT_EQ(Bytes(d, 3), Bytes("a\0b", 3));
  EXPECT_EQ(U2snToUtf8n(d, 8, u"abc", 0), 0u);
  errno = 0;
  EXPECT_EQ(U2snToUtf8n(d, 2, u"ab", kToNul), 0u);  // the NUL needs a byte too
  EXPECT_EQ(errno, ERANGE);

  // The twin names behave alike.
  EXPECT_EQ(U16s_To_Utf8s_U16(d, u"ab\xE9", 4), 4u);
  EXPECT_EQ(Utf8s_To_U16(nullptr, "\xF0\x9F\x98\x80", 0), 2);
  size_t errs = 0;
  // Substitutions are counted even when there is no destination: one for the cut sequence, then
  // 'A' as a normal character.
  EXPECT_EQ(Utf8n_To_U16(nullptr, 0, "\xE4\x41", 2, &errs, u'?'), 2u);
  EXPECT_EQ(errs, 1u);

  ZOR_UTF16 w[4] = {9, 9, 9, 9};
  // Two units and a NUL are written, and w[3] keeps its 9. The next call shows that a longer text
  // stops at the room given.
  EXPECT_EQ(ascii7bitToU16(w, "ab", 4), 2u);
  EXPECT_EQ(Units(w, 4), Units(u"ab\0\x0009", 4));
  EXPECT_EQ(ascii7bitToU16(w, "abcdef", 3), 3u);
}

// The checked forms return what the plain ones do, and report when the result leaves no room for a
// NUL, that is, when it reaches the array length. "abcd" in 4 is reported, "ab" in 4 is not.
TEST(U16Utf8, CheckedConversionsReport) {
  u16test::Captured cap;
  char d[4];
  errno = 0;
  EXPECT_EQ(nlsui_U2sToUtf8s_checked(d, u"abcd", 4, "f.cpp", 7, "Fn", "arr", "ARR_LN"), 4u);
  EXPECT_EQ(errno, ENAMETOOLONG);
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0],
            "--- Unicode interface [f.cpp line 7] pid = P time = T:\n"
            "Function Fn :\nArray arr length ARR_LN is too small.\n"
            "--- Unicode interface ------ End of message ------");
  // Without a destination the needed size is returned and checked alike.
  EXPECT_EQ(nlsui_U2sToUtf8s_checked(nullptr, u"\xE9", 2, "f.cpp", 8, "Fn", "arr", "ARR_LN"), 2u);
  EXPECT_EQ(cap.lines().size(), 2u);
  EXPECT_EQ(nlsui_U2sToUtf8s_checked(d, u"ab", 4, "f.cpp", 9, "Fn", "arr", "ARR_LN"), 2u);
  EXPECT_EQ(cap.lines().size(), 2u);

  ZOR_UTF16 w[4];
  errno = 0;
  EXPECT_EQ(nlsui_Utf8sToU2s_checked(w, "abcd", 4, "f.cpp", 10, "Fn", "w", "W_LN"), 4);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(cap.lines().size(), 3u);
  errno = 0;
  // errno must still be EILSEQ after the report has been made, so the caller can tell this from a
  // short array.
  EXPECT_EQ(nlsui_Utf8sToU2s_checked(w, "a\xC3(", 4, "f.cpp", 11, "Fn", "w", "W_LN"), -1);
  EXPECT_EQ(errno, EILSEQ);
  ASSERT_GT(cap.lines().size(), 3u);
  EXPECT_NE(cap.lines()[3].find("Fn encountered invalid UTF-8"), std::string::npos);
}

// An entry that cannot be converted is reported and left out, and the later ones move up: the
// entry for C lands in env[1], and the null follows after three entries instead of four.
TEST(U16Utf8, EnvironmentKeepsConvertibleEntries) {
  u16test::Captured cap;
  char e1[] = "A=1", e2[] = "B=\xC3(", e3[] = "C=\xE2\x82\xAC", e4[] = "D=\xF0\x9F\x98\x80";
  char *envp[] = {e1, e2, e3, e4, nullptr};
  ZOR_UTF16 **env = nlsui_alloc_env(envp);
  ASSERT_NE(env, nullptr);
  ASSERT_NE(env[0], nullptr);
  EXPECT_EQ(Units(env[0]), u"A=1");
  ASSERT_NE(env[1], nullptr);
  EXPECT_EQ(Units(env[1]), u"C=\x20AC");
  ASSERT_NE(env[2], nullptr);
  EXPECT_EQ(Units(env[2]), u"D=\xD83D\xDE00");
  EXPECT_EQ(env[3], nullptr);
  EXPECT_EQ(nlsui_freeenvironU(env), 1);
  EXPECT_NE(cap.all().find("Environment Conversion encountered invalid UTF-8"), std::string::npos);
  // A null environment gives a null array, and freeing null answers 1 just as freeing a real array
  // does.
  EXPECT_EQ(nlsui_alloc_env(nullptr), nullptr);
  EXPECT_EQ(nlsui_freeenvironU(nullptr), 1);
}

// A bad argument used to end the process; now the caller gets null.
TEST(U16Utf8, CommandLineWithInvalidUtf8IsRefused) {
  u16test::Captured cap;
  char a0[] = "prog", a1[] = "-x", a2[] = "\xFF";
  char *argv[] = {a0, a1, a2, nullptr};
  // With a count of 2 the invalid third argument is not converted, and the array ends with a null
  // pointer. With 3 the whole call is refused, unlike the environment, where only the bad entry is
  // dropped.
  ZOR_UTF16 **args = nlsui_alloc_wcsar(2, argv);
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(Units(args[0]), u"prog");
  EXPECT_EQ(Units(args[1]), u"-x");
  EXPECT_EQ(args[2], nullptr);
  // Command line arrays are released by the same function as environment arrays.
  nlsui_freeenvironU(args);
  errno = 0;
  EXPECT_EQ(nlsui_alloc_wcsar(3, argv), nullptr);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_NE(cap.all().find("Command Line Conversion encountered invalid UTF-8"), std::string::npos);
  errno = 0;
  EXPECT_EQ(nlsui_alloc_wcsar(-1, argv), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// Out of memory used to end the process with -1 in both modes; now the
// report goes out and the caller gets null with ENOMEM. The heap is made
// short in a child with an address-space limit just above what it uses.
TEST(U16Utf8, ArraysOutOfMemoryReportAndReturnNull) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator does not honour an address-space limit";
#else
  // The 128 MiB are far above the 32 MiB that shortHeap leaves free, so this conversion cannot get
  // its memory.
  std::string big(64u << 20, 'a');  // its copy needs 128 MiB
  char small[] = "A=1";
  // The same null-terminated list serves as the argument vector and as the environment in the
  // child.
  char *argv[] = {small, big.data(), nullptr};
  auto shortHeap = [] {
    std::ifstream st("/proc/self/status");
    std::string key;
    long kb = 0;
    // Reads word by word up to the VmSize label; the number after it is the address space in use,
    // in units of 1024 bytes.
    while (st >> key && key != "VmSize:") {
    }
    st >> kb;
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    // Only the soft limit is changed; the hard limit keeps the value just read.
    lim.rlim_cur = static_cast<rlim_t>(kb + (32 << 10)) * 1024;
    return setrlimit(RLIMIT_AS, &lim) == 0;
  };
  // The statement runs in a child process, so the lowered limit does not reach the other tests.
  // _Exit passes the verdict on without running destructors or exit handlers. The pattern expects
  // both reports on stderr, command line first.
  EXPECT_EXIT(
      {
        bool ok = shortHeap();
        errno = 0;
        ok = ok && nlsui_alloc_wcsar(2, argv) == nullptr && errno == ENOMEM;
        errno = 0;
        ok = ok && nlsui_alloc_env(argv) == nullptr && errno == ENOMEM;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "Command Line Conversion : malloc : Out of memory.*Environment Conversion : malloc : Out of memory");
#endif
}

TEST(U16Utf8, ProcessEnvironmentConverted) {
  // The value is "gr" followed by two two-byte characters, which must arrive as the single units
  // 0xFC and 0xDF.
  ASSERT_EQ(setenv("ZOR_U16_TEST_VAR", "gr\xC3\xBC\xC3\x9F", 1), 0);
  ZOR_UTF16 **env = nlsui_getenvironU();
  ASSERT_NE(env, nullptr);
  bool found = false;
  // The rest of the environment depends on where the test runs, so the loop looks for this one
  // entry at any position.
  for (ZOR_UTF16 **p = env; *p; ++p) found |= Units(*p) == u"ZOR_U16_TEST_VAR=gr\xFC\xDF";
  EXPECT_TRUE(found);
  nlsui_freeenvironU(env);
  unsetenv("ZOR_U16_TEST_VAR");
}

}  // namespace
