// Formatted output on UTF-16: differential against the C library's snprintf,
// the engine's own rules where it differs on purpose, bounded buffers and
// file output as UTF-8.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "i18n/zoru16/u16printf.h"
#include "u16_capture.h"
#include "u16fmt_util.h"

using u16t::N;
using u16t::W;

namespace {

// Keeps UTF-16 copies of narrow %s arguments alive for one call.
struct Wide {
  std::deque<std::u16string> keep;  // grows without moving what it holds
  template <typename T>
  T operator()(T v) {
    return v;
  }
  const char16_t *operator()(const char *s) {
    if (!s) return nullptr;
    keep.push_back(W(s));
    return keep.back().c_str();
  }
};

// Formats with glibc and with the engine (format and %s widened) and
// returns both texts; the results must agree too.
template <typename... A>
::testing::AssertionResult LikeGlibc(const std::string &fmt, A... args) {
  char ref[1024];
  ZOR_DATA_FORMAT_BEGIN
  int rn = std::snprintf(ref, sizeof ref, fmt.c_str(), args...);
  ZOR_DATA_FORMAT_END
  Wide w;
  std::u16string wf = W(fmt);
  char16_t out[1024];
  int n = snprintfU16(out, 1024, wf.c_str(), w(args)...);
  std::string got = N(out);
  if (rn == n && got == ref) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "format \"" << fmt << "\": glibc \"" << ref << "\" ("
                                       << rn << "), engine \"" << got << "\" (" << n << ")";
}

// The engine's text of v against glibc's of ref: where the engine departs
// from the C library in the value's sign alone.
::testing::AssertionResult LikeGlibcOf(const std::string &fmt, double v, double ref) {
  char want[1024];
  ZOR_DATA_FORMAT_BEGIN
  int rn = std::snprintf(want, sizeof want, fmt.c_str(), ref);
  ZOR_DATA_FORMAT_END
  char16_t out[1024];
  int n = snprintfU16(out, 1024, W(fmt).c_str(), v);
  std::string got = N(out);
  if (rn == n && got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "format \"" << fmt << "\": glibc \"" << want << "\" ("
                                       << rn << "), engine \"" << got << "\" (" << n << ")";
}

std::vector<std::string> Specs(const char *convs, const std::vector<const char *> &lengths,
                               bool withPrecision = true) {
  static const char *flags[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#", "+ #0"};
  static const char *widths[] = {"", "1", "8", "25"};
  static const char *precs[] = {"", ".0", ".3", ".12"};
  std::vector<std::string> r;
  for (const char *c = convs; *c; ++c)
    for (const char *fl : flags)
      for (const char *wd : widths)
        for (const char *pr : precs) {
          if (!withPrecision && *pr) continue;
          for (const char *len : lengths)
            r.push_back(std::string("[%") + fl + wd + pr + len + *c + "]");
        }
  return r;
}

bool Has(const std::string &s, char c) { return s.find(c) != std::string::npos; }

// Where the engine differs from the C library on purpose (see u16printf.h),
// the combination is left to the rule tests below.
bool IntegerDiffers(const std::string &spec, long long value) {
  char conv = spec[spec.size() - 2];
  std::string flags = spec.substr(2, spec.find_first_not_of("-+ #0", 2) - 2);
  if (conv == 'o' && (Has(flags, '+') || Has(flags, ' '))) return true;  // sign on %o
  size_t dot = spec.find('.');
  int prec = dot == std::string::npos ? -1 : std::atoi(spec.c_str() + dot + 1);
  if ((conv == 'x' || conv == 'X') && Has(flags, '#') && value == 0 && prec >= 2)
    return true;  // "0x" in front of the zeros of a zero value
  if (conv == 'o' && !Has(flags, '#') && prec >= 2) return true;  // no precision zeros
  return false;
}

TEST(U16Printf, IntegersLikeGlibc) {
  const long long values[] = {0, 1, -1, 8, 42, -42, 255, 4096, INT_MAX, INT_MIN, 123456789};
  int checked = 0;
  for (const std::string &spec : Specs("diuoxX", {""}))
    for (long long v : values) {
      if (IntegerDiffers(spec, v)) continue;
      EXPECT_TRUE(LikeGlibc(spec, static_cast<int>(v)));
      ++checked;
    }
  for (const std::string &spec : Specs("diuoxX", {"l", "ll"}))
    for (long long v : {0LL, -1LL, 1LL << 40, LLONG_MAX, LLONG_MIN, -1234567890123LL}) {
      if (IntegerDiffers(spec, v)) continue;
      EXPECT_TRUE(LikeGlibc(spec, v));
    }
  EXPECT_GT(checked, 1000);
}

// "hh", "h", "j", "z" and "t" change nothing: each takes an int (unsigned
// for u, o, x, X), and %n with any of them stores an int. The argument after
// each shows that no more than an int was taken.
TEST(U16Printf, SizeModifiersTakeAnInt) {
  struct Case {
    const char16_t *fmt;
    const char *want;
  } cases[] = {
      {u"%jd|%d", "-5|7"}, {u"%zd|%d", "-5|7"},  {u"%td|%d", "-5|7"},
      {u"%ji|%d", "-5|7"}, {u"%hhd|%d", "-5|7"}, {u"%hd|%d", "-5|7"},
  };
  for (const Case &c : cases) {
    char16_t out[64];
    EXPECT_EQ(snprintfU16(out, 64, c.fmt, -5, 7), static_cast<int>(std::strlen(c.want)));
    EXPECT_EQ(N(out), c.want) << N(c.fmt);
  }
  for (const char16_t *fmt : {u"%ju|%zx|%tX|%zo|%d", u"%hu|%hhx|%jX|%to|%d"}) {
    char16_t out[64];
    snprintfU16(out, 64, fmt, 4000000000u, 0xabcdu, 0xabcdu, 8u, 7);
    EXPECT_EQ(N(out), "4000000000|abcd|ABCD|10|7") << N(fmt);
  }
  for (const char16_t *fmt : {u"abc%jn", u"abc%zn", u"abc%tn"}) {
    struct {
      int count;
      int after;
    } target = {-1, 0x5a5a5a5a};
    char16_t out[16];
    EXPECT_EQ(snprintfU16(out, 16, fmt, &target.count), 3);
    EXPECT_EQ(target.count, 3) << N(fmt);
    EXPECT_EQ(target.after, 0x5a5a5a5a) << N(fmt);
  }
}

TEST(U16Printf, FloatsLikeGlibc) {
  const double values[] = {0.0,     -0.0,   1.5,  -1.5,     0.1,       123456.789,   1e300,
                           -1e-300, 5e-324, 1e22, HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan("")};
  for (const std::string &spec : Specs("eEfFgGaA", {""})) {
    char conv = spec[spec.size() - 2];
    bool precision = Has(spec, '.');
    if ((conv == 'a' || conv == 'A') && !precision) continue;  // the engine's default is 6
    size_t dot = spec.find('.');
    std::string flags = spec.substr(2, spec.find_first_not_of("-+ #0", 2) - 2);
    int width = std::atoi(spec.c_str() + 2 + flags.size());
    int prec = precision ? std::atoi(spec.c_str() + dot + 1) : -1;
    if (Has(flags, '0') && precision && prec < width) continue;  // no zero padding then
    // -0.0 and a negative NaN are not below zero: the engine prints them
    // as glibc prints 0.0 and NaN.
    for (double v : values)
      EXPECT_TRUE(std::signbit(v) && !(v < 0) ? LikeGlibcOf(spec, v, std::fabs(v))
                                              : LikeGlibc(spec, v));
  }
  for (const char *spec : {"%Lf", "%.20Le", "%+12.3Lg", "%.3LA"})
    EXPECT_TRUE(LikeGlibc(spec, 3.14159265358979323846264338327950288L));
}

TEST(U16Printf, LongFloatsAreWhole) {
  EXPECT_TRUE(LikeGlibc("%.300f", 1e300));
  EXPECT_TRUE(LikeGlibc("%.400e", 1.0 / 3));
  EXPECT_TRUE(LikeGlibc("%f", 1.7976931348623157e308));
}

TEST(U16Printf, StringsCharsAndStarLikeGlibc) {
  for (const char *spec : {"%s", "%10s", "%-10s|", "%.3s", "%10.2s", "%-8.0s|", "%.10s"})
    for (const char *s : {"hello", "", "a"}) EXPECT_TRUE(LikeGlibc(spec, s));
  for (const char *spec : {"%c", "%5c", "%-5c|"}) EXPECT_TRUE(LikeGlibc(spec, 'A'));
  EXPECT_TRUE(LikeGlibc("%*d|%-*d|%.*d", 6, 42, 6, 42, 4, 7));
  EXPECT_TRUE(LikeGlibc("%*.*f", 12, 2, 3.14159));
  EXPECT_TRUE(LikeGlibc("%.*f", -3, 2.5));
  EXPECT_TRUE(LikeGlibc("100%% of %d%%", 7));
  EXPECT_TRUE(LikeGlibc("plain text without conversions"));
}

// Where the engine pads text on purpose (see u16printf.h): "0" pads %s and
// %c with zeros, a width pads %%, and a precision cuts "(null)" as well.
bool TextDiffers(const std::string &spec, const char *s) {
  char conv = spec[spec.size() - 2];
  std::string flags = spec.substr(2, spec.find_first_not_of("-+ #0", 2) - 2);
  int width = std::atoi(spec.c_str() + 2 + flags.size());
  size_t dot = spec.find('.');
  int prec = dot == std::string::npos ? -1 : std::atoi(spec.c_str() + dot + 1);
  if (conv == '%') return width > 1;
  if (Has(flags, '0') && !Has(flags, '-') && width > 0 && !(prec >= 0 && prec < width)) return true;
  return conv == 's' && !s && prec >= 0 && prec < 6;
}

TEST(U16Printf, TextConversionsWithFlagsLikeGlibc) {
  int checked = 0;
  for (const std::string &spec : Specs("cs%", {""})) {
    char conv = spec[spec.size() - 2];
    if (conv == 'c') {
      for (int c : {'A', ' '}) {
        if (TextDiffers(spec, "")) continue;
        EXPECT_TRUE(LikeGlibc(spec, c));
        ++checked;
      }
      continue;
    }
    for (const char *s :
         {"hello", "", "a", "a longer text than every width", static_cast<const char *>(nullptr)}) {
      if (TextDiffers(spec, s)) continue;
      EXPECT_TRUE(LikeGlibc(spec, s));
      ++checked;
    }
  }
  EXPECT_GT(checked, 900);
  EXPECT_TRUE(LikeGlibc("[%*s|%-*s|%.*s|%.*s|%*c]", 6, "ab", 4, "cd", 2, "efgh", -1, "ij", 3, 'k'));
  EXPECT_TRUE(LikeGlibc("[%-*.*s]", 7, 3, "abcdef"));
}

// %p is the C library's %lx of the address (no "0x"); null is "(nil)".
TEST(U16Printf, PointersAsHexLikeGlibc) {
  int local = 0;
  const void *ptrs[] = {&local, reinterpret_cast<void *>(0x1), reinterpret_cast<void *>(~0UL),
                        reinterpret_cast<void *>(0xdeadbeef)};
  for (const void *p : ptrs) {
    for (const char *spec : {"%p", "%20p|", "%-20p|", "%.16p", "%3p"}) {
      std::string ref(spec);
      ref.replace(ref.find('p'), 1, "lx");
      char want[64];
      ZOR_DATA_FORMAT_BEGIN
      std::snprintf(want, sizeof want, ref.c_str(), reinterpret_cast<unsigned long>(p));
      ZOR_DATA_FORMAT_END
      char16_t out[64];
      snprintfU16(out, 64, W(spec).c_str(), p);
      EXPECT_EQ(N(out), want) << spec;
    }
  }
  for (const char *spec : {"%p", "%8p|", "%-8p|"}) EXPECT_TRUE(LikeGlibc(spec, nullptr));
}

// The engine's own rules, where they are not the C library's.
std::u16string Fmt(int *rc, const char16_t *fmt, ...) {
  char16_t out[256];
  va_list ap;
  va_start(ap, fmt);
  *rc = vsnprintfU16(out, 256, fmt, ap);
  va_end(ap);
  return *rc < 0 ? u"<fail>" : out;
}

TEST(U16Printf, EngineRules) {
  int rc;
  EXPECT_EQ(Fmt(&rc, u"%5d", -42), u"  -42");
  EXPECT_EQ(Fmt(&rc, u"%-5d|", -42), u"-42  |");
  EXPECT_EQ(Fmt(&rc, u"%05d", -42), u"-0042");
  EXPECT_EQ(Fmt(&rc, u"%08.3d", 5), u"     005");
  EXPECT_EQ(Fmt(&rc, u"%08.3f", 1.5), u"   1.500");  // glibc: 0001.500
  EXPECT_EQ(Fmt(&rc, u"%#x", 255), u"0xff");
  EXPECT_EQ(Fmt(&rc, u"%#x", 0), u"0");
  EXPECT_EQ(Fmt(&rc, u"%#o", 8), u"010");
  EXPECT_EQ(Fmt(&rc, u"%.5o", 8), u"10");  // glibc: 00010
  EXPECT_EQ(Fmt(&rc, u"%#.5o", 8), u"00010");
  EXPECT_EQ(Fmt(&rc, u"%#.3x", 0), u"0x000");  // glibc: 000
  EXPECT_EQ(Fmt(&rc, u"%+o", 8), u"+10");      // glibc: 10
  EXPECT_EQ(Fmt(&rc, u"%+u", 8), u"8");
  EXPECT_EQ(Fmt(&rc, u"%p", nullptr), u"(nil)");
  EXPECT_EQ(Fmt(&rc, u"%p", reinterpret_cast<void *>(0x1234)), u"1234");  // glibc: 0x1234
  EXPECT_EQ(Fmt(&rc, u"%8p|", reinterpret_cast<void *>(0xbeef)), u"    beef|");
  EXPECT_EQ(Fmt(&rc, u"[%.0d]", 0), u"[]");
  EXPECT_EQ(Fmt(&rc, u"%.3s", u"abcde"), u"abc");
  EXPECT_EQ(Fmt(&rc, u"%s", static_cast<char16_t *>(nullptr)), u"(null)");
  EXPECT_EQ(Fmt(&rc, u"%-+ #0d|", 7), u"+7|");
  EXPECT_EQ(Fmt(&rc, u"%lo", 1LL << 40), u"20000000000000");
  EXPECT_EQ(Fmt(&rc, u"%hhd %hd", 300, 70000), u"300 70000");  // no cut to char/short
  EXPECT_EQ(Fmt(&rc, u"[%*d]", -5, 42), u"[42]");              // glibc: [42   ]
  EXPECT_EQ(Fmt(&rc, u"%a", 1.0), u"0x1.000000p+0");           // glibc: 0x1p+0
  EXPECT_EQ(Fmt(&rc, u"%s|%c", u"\u00e9\u20ac\U0001F600", 0x20AC),
            u"\u00e9\u20ac\U0001F600|\u20ac");
  EXPECT_EQ(Fmt(&rc, u"%c", 0x1F600), u"\xF600");  // the low 16 bits
  // Only a value below zero is negative: not -0.0, nor a NaN with its sign
  // bit set (glibc: -0.000000|-0.000000, -nan).
  EXPECT_EQ(Fmt(&rc, u"%010f|%-+6f", HUGE_VAL, -std::nan("")), u"       inf|+nan  ");
  EXPECT_EQ(Fmt(&rc, u"%f|%+f", -0.0, -0.0), u"0.000000|+0.000000");
  EXPECT_EQ(Fmt(&rc, u"%e|% g|%LF", -std::nan(""), -0.0, -0.0L), u"nan| 0|0.000000");
  EXPECT_EQ(Fmt(&rc, u"%+.1f|%Lg", -0.04, -1.5L), u"-0.0|-1.5");
  EXPECT_EQ(Fmt(&rc, u"[%5%|%-3%]"), u"[    %|%  ]");                          // glibc: [%|%]
  EXPECT_EQ(Fmt(&rc, u"[%05s|%03c]", u"ab", 'x'), u"[000ab|00x]");             // glibc: blanks
  EXPECT_EQ(Fmt(&rc, u"[%.3s]", static_cast<char16_t *>(nullptr)), u"[(nu]");  // glibc: []
  int pos = -1;
  EXPECT_EQ(Fmt(&rc, u"ab%ncd", &pos), u"abcd");
  EXPECT_EQ(pos, 2);
  // %n stores with its length's width, as the C library does: nothing
  // beyond a char for "hh" or a short for "h".
  struct {
    signed char c[2];
    short h[2];
    long long ll;
  } cnt, ref;
  std::memset(&cnt, 0x55, sizeof cnt);
  std::memset(&ref, 0x55, sizeof ref);
  std::snprintf(nullptr, 0, "abc%hhnde%hnf%lln", &ref.c[0], &ref.h[0], &ref.ll);
  EXPECT_EQ(Fmt(&rc, u"abc%hhnde%hnf%lln", &cnt.c[0], &cnt.h[0], &cnt.ll), u"abcdef");
  EXPECT_EQ(std::memcmp(&cnt, &ref, sizeof cnt), 0);
  EXPECT_EQ(cnt.c[1], 0x55);
  EXPECT_EQ(cnt.ll, 6);
  // Unknown conversions fail; the text before stays written.
  for (const char16_t *bad : {u"%S", u"%C", u"x%", u"%5k", u"%++d"}) {
    char16_t out[16];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(snprintfU16(out, 16, bad, 1), -1) << N(bad);
    EXPECT_EQ(out[std::char_traits<char16_t>::length(out)], 0);
  }
  char16_t out[16];
  EXPECT_EQ(snprintfU16(out, 16, u"ab%S"), -1);
  EXPECT_EQ(std::u16string(out), u"ab");
}

// A destination inside canaries, so that a write behind size is seen.
struct Fence {
  std::vector<char16_t> area;
  size_t size;
  explicit Fence(size_t sz) : area(sz + 16, u'\x5A5A'), size(sz) {}
  char16_t *p() { return area.data() + 8; }
  bool intact() const {
    for (size_t i = 0; i < 8; ++i)
      if (area[i] != u'\x5A5A') return false;
    for (size_t i = 8 + size; i < area.size(); ++i)
      if (area[i] != u'\x5A5A') return false;
    return true;
  }
};

template <typename... A>
int CallForm(int form, char16_t *p, size_t size, const char16_t *fmt, A... a) {
  return form == 0   ? snprintfU16(p, size, fmt, a...)
         : form == 1 ? snprintf_sU16(p, size, fmt, a...)
                     : sprintf_sU16(p, size, fmt, a...);
}

TEST(U16Printf, BoundedBuffers) {
  enum Args { kChars, kInt, kStrN, kHex };
  struct Case {
    size_t size;
    const char16_t *fmt;
    Args args;
    int sn, sn_s, sp_s;  // snprintfU16, snprintf_sU16, sprintf_sU16
    const char16_t *text;
  };
  const Case cases[] = {
      {4, u"abcdef", kChars, 4, 4, -1, u"abc"},
      {4, u"abc", kChars, 3, 3, 3, u"abc"},
      {4, u"abcd", kChars, 4, 4, -1, u"abc"},
      {1, u"abc", kChars, 1, 1, -1, u""},
      {4, u"ab%c%c", kChars, 4, 4, -1, u"abx"},
      // A %c value or a unit of the "0x" prefix that meets a full buffer
      // fails the call; the buffer keeps the cut text.
      {3, u"abc%c", kChars, -1, -1, -1, u"ab"},
      {4, u"abc%c", kChars, 4, 4, -1, u"abc"},  // the last unit is free: no failure
      {4, u"abc%#x", kHex, -1, -1, -1, u"abc"},
      {5, u"abc%#x", kHex, 5, 5, -1, u"abc0"},
      {6, u"abc%#x", kHex, 6, 6, -1, u"abc0x"},
      {3, u"abc%#o", kHex, -1, -1, -1, u"ab"},
      {4, u"abc%d", kInt, 4, 4, -1, u"abc"},  // digits are cut, not refused
      {5, u"%#x", kHex, 5, 5, -1, u"0x12"},
      {6, u"%10d", kInt, 6, 6, -1, u"     "},
      {6, u"%-10d|", kInt, 6, 6, -1, u"42   "},
      {8, u"%.20d", kInt, 8, 8, -1, u"0000000"},
      {8, u"%s%n", kStrN, 8, 8, -1, u"abcdefg"},
  };
  for (const Case &c : cases) {
    int n = -7;
    for (int form = 0; form < 3; ++form) {
      Fence f(c.size);
      int r = c.args == kChars ? CallForm(form, f.p(), c.size, c.fmt, 'x', 'y')
              : c.args == kInt ? CallForm(form, f.p(), c.size, c.fmt, 42)
              : c.args == kHex ? CallForm(form, f.p(), c.size, c.fmt, 0x1234)
                               : CallForm(form, f.p(), c.size, c.fmt, u"abcdefghij", &n);
      int want = form == 0 ? c.sn : form == 1 ? c.sn_s : c.sp_s;
      EXPECT_EQ(r, want) << N(c.fmt) << " size " << c.size << " form " << form;
      EXPECT_EQ(std::u16string(f.p()), c.text) << N(c.fmt) << " form " << form;
      EXPECT_TRUE(f.intact()) << N(c.fmt) << " form " << form;
    }
    EXPECT_EQ(n, -7) << "%n behind a cut must not run";
  }
  // Size 0 writes nothing.
  Fence z(0);
  EXPECT_EQ(snprintfU16(z.p(), 0, u"abc"), 0);
  EXPECT_EQ(snprintf_sU16(z.p(), 0, u"abc"), 0);
  EXPECT_EQ(sprintf_sU16(z.p(), 0, u"abc"), -1);
  EXPECT_TRUE(z.intact());
}

TEST(U16Printf, EverySizeStaysInside) {
  const char16_t *fmt = u"%-6s|%+8.2f|%#10x|%c%c|%.*d|%e";
  for (size_t size = 1; size < 80; ++size) {
    Fence f(size);
    int r = snprintfU16(f.p(), size, fmt, u"abc", -3.25, 0xbeefu, 'q', 0x263A, 5, 42, 6.02e23);
    char ref[128];
    int rn = std::snprintf(ref, sizeof ref, "%-6s|%+8.2f|%#10x|%c%c|%.*d|%e", "abc", -3.25, 0xbeefu,
                           'q', '?', 5, 42, 6.02e23);
    ASSERT_TRUE(f.intact()) << size;
    // The "0x" of %#10x (units 20 and 21, after the padding from 16 on)
    // and the %c at 27 fail the call when they meet the full buffer.
    const bool unitMeetsFull = (size >= 16 && size <= 21) || size == 27;
    EXPECT_EQ(r, unitMeetsFull                    ? -1
                 : static_cast<size_t>(rn) < size ? rn
                                                  : static_cast<int>(size))
        << size;
    std::string got = N(f.p());
    EXPECT_EQ(got, std::string(ref).substr(0, size - 1)) << size;
  }
}

int SizedForm(int form, char16_t *p, size_t size, const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = 0;
  switch (form) {
    case 0: r = vsnprintfU16(p, size, fmt, ap); break;
    case 1: r = vsnprintf_sU16(p, size, fmt, ap); break;
    case 2: r = vsprintf_sU16(p, size, fmt, ap); break;
    default: r = vvfprintfU16(nullptr, p, &size, fmt, ap);
  }
  va_end(ap);
  return r;
}

// Every engine with a size, at every size from 1 up, over text with
// characters above U+FFFF and of two and three UTF-8 bytes in the literal
// and the arguments: the buffer holds the first size - 1 units of the whole
// text and the NUL, nothing is written behind it, and the result is the
// length when the text fits, else the size (-1 for sprintf_sU16). A pair
// that meets the end is cut like any other unit: the call cannot be
// resumed, the text is cut where the room ends.
TEST(U16Printf, EverySizeHoldsTheStartOfTheWholeText) {
  const char16_t *fmt = u"\U0001F600\u00e9%s|%-4s|%5d\u20ac%s\U0001D11E";
  const char16_t *a = u"x\U0001F601\U0001F602", *b = u"\u00df", *c = u"\U00010400z";
  const std::u16string whole =
      u"\U0001F600\u00e9x\U0001F601\U0001F602|\u00df   |   -7\u20ac\U00010400z\U0001D11E";
  for (int form = 0; form < 4; ++form) {
    for (size_t size = 1; size <= whole.size() + 2; ++size) {
      Fence f(size);
      int r = SizedForm(form, f.p(), size, fmt, a, b, -7, c);
      const bool fits = whole.size() < size;
      int want = fits ? static_cast<int>(whole.size()) : form == 2 ? -1 : static_cast<int>(size);
      EXPECT_EQ(r, want) << "form " << form << " size " << size;
      EXPECT_EQ(std::u16string(f.p()), whole.substr(0, size - 1))
          << "form " << form << " size " << size;
      EXPECT_TRUE(f.intact()) << "form " << form << " size " << size;
    }
  }
}

// Every engine with a size, at every size from 1 up, over formats with an
// unknown conversion behind literal text, behind a conversion and at the
// end of the format: -1 at every size, as one call with room gives, with the
// text before the bad conversion cut to the size and terminated. A cut
// that hid the bad conversion would give the size, a cut text's result.
TEST(U16Printf, EverySizeRefusesABadFormatAsOneCallDoes) {
  struct Case {
    const char16_t *fmt;
    std::u16string before;
  } cases[] = {
      {u"\U0001F600ab%s|%y tail %d", u"\U0001F600abx\U0001F601|"},
      {u"%s%5d%", u"x\U0001F601   42"},
      {u"lit%s%-3d%hhS%d", u"litx\U0001F60142 "},
  };
  for (const Case &c : cases) {
    for (int form = 0; form < 4; ++form) {
      for (size_t size = 1; size <= c.before.size() + 2; ++size) {
        Fence f(size);
        int r = SizedForm(form, f.p(), size, c.fmt, u"x\U0001F601", 42);
        EXPECT_EQ(r, -1) << "form " << form << " size " << size;
        EXPECT_EQ(std::u16string(f.p()), c.before.substr(0, size - 1))
            << "form " << form << " size " << size;
        EXPECT_TRUE(f.intact()) << "form " << form << " size " << size;
      }
    }
  }
}

TEST(U16Printf, EntryPointArguments) {
  char16_t buf[8];
  size_t size = 8;
  errno = 0;
  EXPECT_EQ(vvfprintfU16(nullptr, nullptr, &size, u"x", nullptr), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(vvfprintfU16(nullptr, buf, &size, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  size = 0;
  EXPECT_EQ(vvfprintfU16(nullptr, buf, &size, u"x", nullptr), 0);
  char16_t big[64];
  EXPECT_EQ(sprintfU16(big, u"%d-%s", 12, u"ab"), 5);
  EXPECT_EQ(std::u16string(big), u"12-ab");
}

TEST(U16Printf, FileOutputIsUtf8AndCountsUnits) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fprintfU16(f, u"%s=%5d|%c%c", u"\u00e9\u20ac\U0001F600", -12, 0, 0x41), 12);
  // U+1F600 as a pair: two 3-byte sequences; a NUL character writes nothing.
  EXPECT_EQ(u16t::Contents(f), "\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80=  -12|A");
  std::fclose(f);
  // A stream opened for reading only refuses the write.
  FILE *ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(fprintfU16(ro, u"abc"), -1);
  std::fclose(ro);
  EXPECT_EQ(fprintfU16(nullptr, u"abc"), -1);
}

#ifndef _WIN32
// Virtual memory of this process in bytes, 0 when unknown.
unsigned long long VmSize() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024;
}

// A float that the C library cannot format (it finds no room for its own
// work) is left out with the report of an allocation failure: the line of
// the fixed-point conversions or the others'.
TEST(U16Printf, AFloatTheCLibraryCannotFormatIsReported) {
  const unsigned long long vm = VmSize();
  if (vm == 0 || vm > (1ULL << 36)) GTEST_SKIP() << "no address-space limit to be had here";
  struct Case {
    const char16_t *fmt;
    int line;
  } const cases[] = {{u"<%.*f>", 682}, {u"<%.*e>", 693}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{vm + (256ULL << 20), vm + (256ULL << 20)};
      setrlimit(RLIMIT_AS, &limit);
      u16test::Captured cap;
      char16_t out[64];
      const int n = snprintfU16(out, 64, c.fmt, 200000000, 1.5);
      const std::string want = "--- Unicode interface [u16_OutCS_mt line " +
                               std::to_string(c.line) +
                               "] pid = P time = T:\nvvfprintfU16 : malloc : Out of memory.";
      const bool reported = cap.all().find(want) != std::string::npos;
      if (!reported) std::fprintf(stderr, "%s", cap.all().c_str());
      _exit(reported ? (n == 2 && N(out) == "<>" ? 0 : 2) : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no report, 2: a value written";
  }
}
#endif

}  // namespace
