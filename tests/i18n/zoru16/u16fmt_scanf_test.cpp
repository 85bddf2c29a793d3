// Formatted input on UTF-16: differential against the C library's sscanf,
// the engine's own rules, file input that gives units back whole, the
// bounded form and the version check.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16scanf.h"
#include "u16fmt_util.h"

using u16t::N;
using u16t::W;

namespace {

// One conversion storing a T, through glibc and the engine.
template <typename T>
::testing::AssertionResult NumLikeGlibc(const std::string &fmt, const std::string &in) {
  T cv{}, wv{};
  ZOR_DATA_FORMAT_BEGIN
  int cr = std::sscanf(in.c_str(), fmt.c_str(), &cv);
  ZOR_DATA_FORMAT_END
  int wr = sscanfU16(W(in).c_str(), W(fmt).c_str(), &wv);
  bool same =
      cr == wr &&
      (cr != 1 ||
       (cv == wv &&
        std::signbit(static_cast<long double>(cv)) == std::signbit(static_cast<long double>(wv))) ||
       (std::isnan(static_cast<long double>(cv)) && std::isnan(static_cast<long double>(wv))));
  // A sign that ends the input is the end of input (-1) here, a mismatch (0)
  // in the C library.
  size_t first = in.find_first_not_of(" \t");
  if (!same && first != std::string::npos && first + 1 == in.size() &&
      (in[first] == '+' || in[first] == '-') && cr == 0 && wr == -1)
    same = true;
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << fmt << "\" on \"" << in << "\": glibc " << cr
                                       << " (" << cv << "), engine " << wr << " (" << wv << ")";
}

std::vector<std::string> RandomInputs(const char *alphabet, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> r;
  size_t n = std::strlen(alphabet);
  for (int i = 0; i < count; ++i) {
    std::string s;
    for (size_t k = rng() % 10; k > 0; --k) s.push_back(alphabet[rng() % n]);
    r.push_back(s);
  }
  return r;
}

TEST(U16Scanf, IntegersLikeGlibc) {
  std::vector<std::string> inputs = RandomInputs("0123456789abcdefxX+- \t", 3000, 1);
  for (const char *e : {"12",
                        " -42",
                        "+7x",
                        "0x1A",
                        "0X1f",
                        "017",
                        "09",
                        "0x",
                        "-0x10",
                        "x",
                        "",
                        "   ",
                        "2147483647",
                        "2147483648",
                        "-2147483649",
                        "99999999999999999999",
                        "4294967295",
                        "-1",
                        "0",
                        "00",
                        "-",
                        "+",
                        "0xg",
                        "1 2"})
    inputs.push_back(e);
  for (const std::string &in : inputs) {
    for (const char *f : {"%d", "%i", "%o", "%u", "%x", "%X", "%3d", "%2i", "%1x", "%4x"})
      EXPECT_TRUE(NumLikeGlibc<int>(f, in));
    for (const char *f : {"%ld", "%li", "%lld", "%lx", "%5lu"})
      EXPECT_TRUE(NumLikeGlibc<long>(f, in));
    EXPECT_TRUE(NumLikeGlibc<short>("%hd", in));
    EXPECT_TRUE(NumLikeGlibc<signed char>("%hhi", in));
  }
}

TEST(U16Scanf, FloatsLikeGlibc) {
  std::vector<std::string> inputs = RandomInputs("0123456789.-+ ", 3000, 2);
  std::mt19937 rng(9);
  for (int i = 0; i < 2000; ++i) {
    char b[64];
    double d = std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100);
    std::snprintf(b, sizeof b, i % 3 == 0 ? "%.17g" : i % 3 == 1 ? "%.3e" : "-%f", d);
    inputs.push_back(b);
  }
  for (const char *e : {"-1.5e3", "1e5x", "1.5E-3", ".5", "-.5e+2", "inf", "-INF", "Infinity",
                        "infx", "nan", "NAN", "1e400", "1e-400", "  3.25 rest"})
    inputs.push_back(e);
  for (const std::string &in : inputs) {
    EXPECT_TRUE(NumLikeGlibc<float>("%f", in));
    EXPECT_TRUE(NumLikeGlibc<double>("%lf", in));
    EXPECT_TRUE(NumLikeGlibc<long double>("%Lg", in));
    EXPECT_TRUE(NumLikeGlibc<double>("%4le", in));
  }
}

// A text conversion through glibc (char) and the engine (char16_t).
::testing::AssertionResult TextLikeGlibc(const std::string &fmt, const std::string &in) {
  char cb[64];
  char16_t wb[64];
  std::memset(cb, 'Z', sizeof cb);
  std::fill(std::begin(wb), std::end(wb), u'Z');
  ZOR_DATA_FORMAT_BEGIN
  int cr = std::sscanf(in.c_str(), fmt.c_str(), cb);
  ZOR_DATA_FORMAT_END
  int wr = sscanfU16(W(in).c_str(), W(fmt).c_str(), wb);
  bool same = cr == wr;
  for (size_t i = 0; same && i < sizeof cb; ++i) same = static_cast<unsigned char>(cb[i]) == wb[i];
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\"" << fmt << "\" on \"" << in << "\": glibc " << cr << " \"" << std::string(cb, 12)
         << "\", engine " << wr << " \"" << N(std::u16string(wb, 12)) << "\"";
}

TEST(U16Scanf, TextLikeGlibc) {
  std::vector<std::string> inputs = RandomInputs("abcxyz]-^ 09", 3000, 3);
  for (const char *e : {"abc]def", "", " ", "  lead", "]]a", "-a-", "abcd"}) inputs.push_back(e);
  for (const std::string &in : inputs)
    for (const char *f : {"%s", "%3s", "%c", "%4c", "%[a-c]", "%[^]x]", "%2[0-9]", "%[]a]", "%[a-]",
                          " %c", "%[-z]", "%[^a-c ]"})
      EXPECT_TRUE(TextLikeGlibc(f, in));
}

// Formats of up to three items (conversions, suppressed conversions and
// literals) on random inputs: results and every stored value as glibc's.
// Where the input ends, the engine keeps its own rules (u16scanf.h): a
// matched literal and a literal passed over after the end count as a
// match (0 where glibc gives -1), and a sign that ends the input is the end
// of input (-1, not 0). "%%" is a literal that skips no white space: its
// rule is in EngineRules.
bool KnownEndOfInputDifference(const std::string &fmt, const std::string &in, int glibc,
                               int engine) {
  if (glibc == 0 && engine == -1) {
    size_t last = in.find_last_not_of(" \t");
    return last != std::string::npos && (in[last] == '+' || in[last] == '-');
  }
  if (glibc != -1 || engine != 0) return false;
  if (fmt.find("%*") != std::string::npos) return true;
  return fmt.find_first_of(",x") != std::string::npos;
}

TEST(U16Scanf, ConversionSequencesLikeGlibc) {
  enum Kind { kNone, kInt, kFloat, kText };
  struct Item {
    const char *text;
    Kind kind;
  };
  const Item items[] = {{"%d", kInt},   {"%i", kInt},   {"%x", kInt},      {"%2d", kInt},
                        {"%n", kInt},   {"%f", kFloat}, {"%s", kText},     {"%3s", kText},
                        {"%c", kText},  {"%2c", kText}, {"%[a-c]", kText}, {"%[^,]", kText},
                        {"%*d", kNone}, {"%*s", kNone}, {",", kNone},      {" ", kNone},
                        {"x", kNone}};
  std::mt19937 rng(17);
  const char alphabet[] = "0123456789abcx,% -+.\t";
  int stored = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string fmt;
    std::vector<Kind> kinds;
    std::vector<bool> counts;  // the item is a %n
    for (size_t n = 1 + rng() % 3; n > 0; --n) {
      const Item &it = items[rng() % (sizeof items / sizeof items[0])];
      fmt += it.text;
      if (it.kind == kNone) continue;
      kinds.push_back(it.kind);
      counts.push_back(it.text[1] == 'n');
    }
    std::string in;
    for (size_t n = rng() % 10; n > 0; --n) in.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    // Hexadecimal floating point is not read (u16scanf.h).
    if (fmt.find("%f") != std::string::npos && in.find("0x") != std::string::npos) continue;
    alignas(8) char cb[3][32];
    alignas(8) char16_t wb[3][32];
    std::memset(cb, 'Z', sizeof cb);  // the same bytes under numbers, the same units under text
    for (size_t k = 0; k < 3; ++k)
      std::fill(std::begin(wb[k]), std::end(wb[k]),
                k < kinds.size() && kinds[k] == kText ? u'Z' : u'\x5A5A');
    ZOR_DATA_FORMAT_BEGIN
    int cr = std::sscanf(in.c_str(), fmt.c_str(), cb[0], cb[1], cb[2]);
    ZOR_DATA_FORMAT_END
    int wr = sscanfU16(W(in).c_str(), W(fmt).c_str(), wb[0], wb[1], wb[2]);
    std::string where = "\"" + fmt + "\" on \"" + in + "\"";
    if (cr != wr) {
      EXPECT_TRUE(KnownEndOfInputDifference(fmt, in, cr, wr))
          << where << ": glibc " << cr << ", engine " << wr;
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (kinds[k] == kText) {
        for (size_t i = 0; i < 32; ++i)
          ASSERT_EQ(static_cast<unsigned char>(cb[k][i]), wb[k][i]) << where << " item " << k;
      } else {
        size_t bytes = kinds[k] == kInt ? sizeof(int) : sizeof(float);
        int engineCount = 0;
        std::memcpy(&engineCount, wb[k], sizeof engineCount);
        // A %n behind a literal passed over at the end: the engine gets
        // there with the whole input read, glibc stops before.
        if (counts[k] && std::memcmp(cb[k], "ZZZZ", 4) == 0 &&
            engineCount == static_cast<int>(in.size()))
          continue;
        ASSERT_EQ(std::memcmp(cb[k], wb[k], bytes), 0) << where << " item " << k;
      }
    }
    stored += cr > 0;
  }
  EXPECT_GT(stored, 5000);
}

TEST(U16Scanf, EngineRules) {
  int a = 0, b = 0;
  char16_t s[16] = {};
  EXPECT_EQ(sscanfU16(u"12 abc", u"%d%s", &a, s), 2);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(std::u16string(s), u"abc");
  EXPECT_EQ(sscanfU16(u"", u"%d", &a), -1);
  EXPECT_EQ(sscanfU16(u"x", u"%d", &a), 0);
  struct IntCase {
    const char16_t *in, *fmt;
    int value;
  } ints[] = {{u"0x1A", u"%i", 26}, {u"017", u"%i", 15}, {u"0x1A", u"%x", 26}};
  for (const IntCase &c : ints) {
    EXPECT_EQ(sscanfU16(c.in, c.fmt, &a), 1) << N(c.in);
    EXPECT_EQ(a, c.value) << N(c.in);
  }
  void *p = &a;
  EXPECT_EQ(sscanfU16(u"(NiL)", u"%p", &p), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(sscanfU16(u"0x10", u"%p", &p), 1);
  EXPECT_EQ(p, reinterpret_cast<void *>(16));
  EXPECT_EQ(sscanfU16(u"(nix)", u"%p", &p), 0);
  float f = 0;
  double d = 0;
  EXPECT_EQ(sscanfU16(u"-1.5e3", u"%f", &f), 1);
  EXPECT_EQ(f, -1500.0f);
  EXPECT_EQ(sscanfU16(u"-1.5e3", u"%lf", &d), 1);
  EXPECT_EQ(d, -1500.0);
  EXPECT_EQ(sscanfU16(u"0x1p3", u"%lf%s", &d, s), 2);  // no hexadecimal forms
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(std::u16string(s), u"x1p3");
  EXPECT_EQ(sscanfU16(u"inf", u"%lf", &d), 1);
  EXPECT_TRUE(std::isinf(d));
  EXPECT_EQ(sscanfU16(u"infx", u"%lf%s", &d, s), 2);
  EXPECT_TRUE(std::isinf(d));
  EXPECT_EQ(std::u16string(s), u"x");
  EXPECT_EQ(sscanfU16(u"infinite", u"%lf", &d), 0);
  EXPECT_EQ(sscanfU16(u"abc]def", u"%[a-c]", s), 1);
  EXPECT_EQ(std::u16string(s), u"abc");
  EXPECT_EQ(sscanfU16(u"bac-", u"%[c-a]", s), 1);  // a range in either order
  EXPECT_EQ(std::u16string(s), u"bac");
  EXPECT_EQ(sscanfU16(u"abc]def", u"%[^]]", s), 1);
  EXPECT_EQ(std::u16string(s), u"abc");
  std::fill(std::begin(s), std::end(s), u'Z');
  EXPECT_EQ(sscanfU16(u"abcd", u"%3c", s), 1);
  EXPECT_EQ(std::u16string(s, 4), u"abcZ");
  EXPECT_EQ(sscanfU16(u"1 2", u"%*d %d", &a), 1);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(sscanfU16(u"12345", u"%*2d%n%d", &a, &b), 1);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 345);
  EXPECT_EQ(sscanfU16(u"\u00e9t\u00e9 \u20ac5", u"%s %c%d", s, s + 8, &a), 3);
  EXPECT_EQ(std::u16string(s), u"\u00e9t\u00e9");
  EXPECT_EQ(s[8], u'\u20ac');
  EXPECT_EQ(sscanfU16(u"\u3000\u00a042", u"%d", &a), 1);  // Unicode white space
  EXPECT_EQ(a, 42);
  // At the end of input: a literal counts as a match, "%%" skips no white
  // space, a lone sign is the end (glibc: -1, -1, 0).
  EXPECT_EQ(sscanfU16(u"a", u"a%d", &a), 0);
  EXPECT_EQ(sscanfU16(u" ", u"%%"), 0);
  EXPECT_EQ(sscanfU16(u"1 %2", u"%d%%%d", &a, &b), 1);  // glibc: 2
  EXPECT_EQ(sscanfU16(u"-", u"%d", &a), -1);
  EXPECT_EQ(sscanfU16(u"1", u"%*3d%k", &a), 0);  // a bad conversion ends the call
  EXPECT_EQ(sscanfU16(u"12", u"%[abc", s), 0);   // as does an unterminated set
  EXPECT_EQ(sscanfU16(nullptr, u"%d", &a), -1);
  EXPECT_EQ(sscanfU16(u"1", nullptr), -1);
  EXPECT_EQ(fscanfU16(nullptr, u"%d", &a), -1);
  EXPECT_EQ(errno, EBADF);
}

// Storage width by length modifier: "j" and "t" store an int, "z" a 64-bit
// long, for numbers and for %n alike; the neighbour of the target stays.
TEST(U16Scanf, SizeModifiersStoreTheirWidth) {
  for (const char16_t *fmt : {u"%jd", u"%td", u"%ji", u"%jx", u"%tu", u"%*d%jn", u"%*d%tn"}) {
    struct {
      int value;
      int after;
    } target = {0, 0x5a5a5a5a};
    EXPECT_EQ(sscanfU16(u"-3", fmt, &target.value), fmt[1] == u'*' ? 0 : 1) << N(fmt);
    EXPECT_EQ(target.value, fmt[1] == u'*' ? 2 : -3) << N(fmt);
    EXPECT_EQ(target.after, 0x5a5a5a5a) << N(fmt);
  }
  int64_t wide = 0;
  EXPECT_EQ(sscanfU16(u"-5000000000", u"%zd", &wide), 1);
  EXPECT_EQ(wide, -5000000000LL);
}

// File input: a unit that ends a conversion stays in the stream, also when
// it is not ASCII or came from a broken sequence; one that a number without
// digits consumed leaves no byte of it behind.
TEST(U16Scanf, FileInputLeavesTheStopperInTheStream) {
  struct Case {
    const char *bytes;
    const char16_t *fmt;
    const char *rest;
  } cases[] = {
      {"42\xE2\x82\xACtail", u"%d", "\xE2\x82\xACtail"},
      {"abc\xC3\xA9x", u"%[a-c]", "\xC3\xA9x"},
      {"7\xF0\x9F\x98\x80!", u"%d", "\xF0\x9F\x98\x80!"},
      {"7\xC3"
       "A",
       u"%d",
       "\xC3"
       "A"},
      {"word\xE3\x80\x80next", u"%s", "\xE3\x80\x80next"},  // U+3000 is white space
      // a number without digits consumes the unit after it, all its bytes
      {"x\xE2\x82\xAC"
       "5",
       u"x%d", "5"},
  };
  for (const Case &c : cases) {
    FILE *f = u16t::StreamOf(c.bytes);
    char16_t s[16];
    int v = 0;
    bool text = c.fmt[1] == '[' || c.fmt[1] == 's';
    EXPECT_EQ(text ? fscanfU16(f, c.fmt, s) : fscanfU16(f, c.fmt, &v),
              text ? 1 : (c.fmt[0] == 'x' ? 0 : 1))
        << c.bytes;
    EXPECT_EQ(u16t::Rest(f), c.rest) << c.bytes;
    std::fclose(f);
  }
  // A pipe cannot seek: the bytes go back by push-back.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char data[] =
      "15\xE2\x82\xAC"
      "9";
  ASSERT_EQ(write(fds[1], data, sizeof data - 1), static_cast<ssize_t>(sizeof data - 1));
  close(fds[1]);
  FILE *p = fdopen(fds[0], "r");
  int a = 0, b = 0;
  char16_t euro = 0;
  EXPECT_EQ(fscanfU16(p, u"%d", &a), 1);
  EXPECT_EQ(fscanfU16(p, u"%c%d", &euro, &b), 2);
  EXPECT_EQ(a, 15);
  EXPECT_EQ(euro, u'\u20ac');
  EXPECT_EQ(b, 9);
  std::fclose(p);
}

int ScanS(const char16_t *in, const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vvfscanf_sizedU16(in, nullptr, fmt, ap);
  va_end(ap);
  return r;
}

TEST(U16Scanf, BoundedFormHonoursSizes) {
  struct Area {
    char16_t a[16];
    Area() { std::fill(std::begin(a), std::end(a), u'Z'); }
    char16_t *p() { return a + 4; }
    bool fenced(size_t size) const {
      for (size_t i = 0; i < 4; ++i)
        if (a[i] != u'Z') return false;
      for (size_t i = 4 + size; i < 16; ++i)
        if (a[i] != u'Z') return false;
      return true;
    }
  };
  struct Case {
    const char16_t *in, *fmt;
    size_t size;
    int rc;
    const char16_t *stored;  // null: only the fence is checked
  } cases[] = {
      {u"abc", u"%s", 4, 1, u"abc"},      {u"abcd", u"%s", 4, 0, u""},
      {u"abcdefgh", u"%s", 1, 0, u""},    {u"abcd", u"%3s", 4, 1, u"abc"},
      {u"abc]", u"%[a-c]", 3, 0, u""},    {u"abc]", u"%[a-c]", 4, 1, u"abc"},
      {u"abcdef", u"%6c", 5, 0, nullptr}, {u"abcdef", u"%5c", 5, 1, nullptr},
      {u"abc", u"%s", 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    Area area;
    EXPECT_EQ(ScanS(c.in, c.fmt, area.p(), c.size), c.rc) << N(c.fmt) << " " << c.size;
    EXPECT_TRUE(area.fenced(c.size)) << N(c.fmt) << " " << c.size;
    if (c.stored) {
      EXPECT_EQ(std::u16string(area.p()), c.stored) << N(c.fmt);
    }
  }
  // Sizes follow their pointers; other conversions take none.
  int n = 0;
  char16_t w1[4], w2[8];
  EXPECT_EQ(ScanS(u"ab 12 cdef", u"%s%d%s", w1, size_t{4}, &n, w2, size_t{8}), 3);
  EXPECT_EQ(std::u16string(w1), u"ab");
  EXPECT_EQ(n, 12);
  EXPECT_EQ(std::u16string(w2), u"cdef");
  EXPECT_EQ(ScanS(u"xy", u"%*s%n", &n), 0);
  EXPECT_EQ(n, 2);
}

std::vector<std::string> g_lines;
void Capture(const char *text, size_t len) { g_lines.emplace_back(text, len); }

TEST(U16Scanf, VersionCheck) {
  const std::string own = u16VersionText();
  ASSERT_EQ(own.compare(0, 25, "@(#) libzoru16.0001.0025 "), 0);
  U16_TRACE_FUNC oldFunc = u16_trace_func.load();
  int oldLevel = u16_trace_level.load();
  u16_trace_func.store(Capture);
  struct Case {
    std::string text;
    int level, verbose, rc;
    int lines;
  } cases[] = {
      {own, 4, 0, 0, 0},
      {"@(#) libzoru16.0001.0024  Jan  1 2000 00:00:00", 4, 0, 0, 0},
      {"@(#) libzoru16.0001.0026  Jan  1 2000 00:00:00", 4, 0, 4, 2},
      {"@(#) libzoru16.0001.0026", 0, 0, 4, 0},
      {"@(#) libzoru16.0002.0001", 1, 0, 4, 2},
      {"garbage", 4, 0, 4, 2},
      {own, 5, 0, 0, 1},
      {own, 0, 1, 0, 1},
  };
  for (const Case &c : cases) {
    g_lines.clear();
    u16_trace_level.store(c.level);
    EXPECT_EQ(checkVersionLibu16U16(c.text.c_str(), c.verbose), c.rc) << c.text;
    EXPECT_EQ(static_cast<int>(g_lines.size()), c.lines) << c.text;
    if (c.lines == 2) {
      EXPECT_EQ(g_lines[0], "libzoru16[..]: Wrong version.");
    }
    if (c.lines) {
      EXPECT_EQ(g_lines.back().rfind("libzoru16[..] version: @(#) libzoru16.0001.0025", 0), 0u);
    }
  }
  u16_trace_level.store(4);
  EXPECT_EQ(checkVersionLibu16U16(nullptr, 0), 4);
  u16_trace_func.store(oldFunc);
  u16_trace_level.store(oldLevel);

  char16_t v[64];
  EXPECT_EQ(getVersionLibu16U16(v, 64), own.size() - 15 - 3);
  EXPECT_EQ(N(v), own.substr(18));
  EXPECT_EQ(N(v).rfind("1.0025  ", 0), 0u);
  std::fill(std::begin(v), std::end(v), u'Z');
  EXPECT_EQ(getVersionLibu16U16(v, 4), 4u);
  EXPECT_EQ(std::u16string(v, 5), u"1.00Z");
}

}  // namespace
