// UTF-16 reading and writing of UTF-8 streams: output bytes and decoded
// units against iconv, the readers' bounds and results, and the reports of
// invalid input.
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16scanf.h"
#include "i18n/zoru16/u16stdio.h"
#include "i18n/zoru16/u16stdioint.h"
#include "u16fmt_util.h"

// The C library's wall clock of this program, which a test sets back:
// time() answers the real time less g_wallBack seconds.
namespace {
std::atomic<long> g_wallBack{0};
}
extern "C" time_t time(time_t *t) noexcept {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t v = ts.tv_sec - g_wallBack.load();
  if (t != nullptr) *t = v;
  return v;
}

using u16t::Contents;
using u16t::StreamOf;

namespace {

// glibc's iconv between UTF-8 and UTF-16LE (the oracle for valid text).
std::string Iconv(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 16, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

std::u16string FromLE(const std::string &b) {
  std::u16string r;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    r.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                      (static_cast<unsigned char>(b[i + 1]) << 8)));
  return r;
}

std::string ToLE(const std::u16string &s) {
  std::string r;
  for (char16_t c : s) {
    r.push_back(static_cast<char>(c & 0xFF));
    r.push_back(static_cast<char>(c >> 8));
  }
  return r;
}

// Captures what the library's diagnostics write.
std::vector<std::string> g_trace;
void Capture(const char *text, size_t len) { g_trace.emplace_back(text, len); }
int Count(const char *needle) {
  int n = 0;
  for (const std::string &s : g_trace)
    if (s.find(needle) != std::string::npos) ++n;
  return n;
}

struct U16StdioTrace : ::testing::Test {
  int oldLevel = 0;
  U16_TRACE_FUNC oldFunc = nullptr;
  void SetUp() override {
    oldLevel = u16_trace_level.load();
    oldFunc = u16_trace_func.load();
    u16_trace_func.store(Capture);
    u16_trace_level.store(4);
    g_trace.clear();
    u16IFgetcErrorsReset();
  }
  void TearDown() override {
    u16_trace_func.store(oldFunc);
    u16_trace_level.store(oldLevel);
    u16_set_fgetcU_error_parameters(100, 3600);
    u16ISetFgetcClock(nullptr);
    unsetenv("NLSUI_FILE_TRACE");
    u16IFgetcErrorsReset();
  }
};

TEST(U16StdioOut, UnitsAsUtf8) {
  struct Case {
    int unit;
    const char *bytes;
  } cases[] = {{0x41, "\x41"},           {0xE9, "\xC3\xA9"},  {0x20AC, "\xE2\x82\xAC"},
               {0xD83D, "\xED\xA0\xBD"}, {0x7FF, "\xDF\xBF"}, {0xFFFF, "\xEF\xBF\xBF"}};
  for (const Case &c : cases) {
    FILE *f = std::tmpfile();
    EXPECT_EQ(fputcU16(c.unit, f), c.unit);
    EXPECT_EQ(Contents(f), c.bytes) << std::hex << c.unit;
    std::fclose(f);
  }
}

TEST(U16StdioOut, RandomTextLikeIconv) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::u16string s;
    size_t len = rng() % 700;
    for (size_t i = 0; i < len; ++i) {
      char16_t u;
      do u = static_cast<char16_t>(rng() % (round % 2 ? 0x800 : 0x10000));
      while (u == 0 || (u >= 0xD800 && u <= 0xDFFF));
      s.push_back(u);
    }
    FILE *f = std::tmpfile();
    size_t bytes = 0;
    EXPECT_EQ(u16_fwriteU16(s.data(), 1, s.size(), f, &bytes), static_cast<long>(s.size()));
    std::string want = Iconv("UTF-8", "UTF-16LE", ToLE(s));
    EXPECT_EQ(Contents(f), want);
    EXPECT_EQ(bytes, want.size());
    std::fclose(f);
    f = std::tmpfile();
    std::u16string z = s + u'\0';
    EXPECT_EQ(fputsU16(z.c_str(), f), static_cast<int>(want.size()));
    EXPECT_EQ(Contents(f), want);
    std::fclose(f);
  }
}

TEST(U16StdioOut, FailedWrites) {
  const std::u16string s(300, u'\u20AC');  // 900 bytes: two chunks
  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  size_t bytes = 99;
  EXPECT_EQ(fwrite_unlockedU16(s.data(), 1, s.size(), full, &bytes, 1), -1);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(fwrite_unlockedU16(s.data(), 1, s.size(), full, &bytes, 0), 0);
  EXPECT_EQ(fputsU16(s.c_str(), full), -1);
  EXPECT_EQ(fputcU16(0x20AC, full), -1);
  std::fclose(full);
  EXPECT_EQ(fwriteU16(s.data(), 0, 5, stdout), 0);
}

TEST(U16StdioIn, DecodedUnitsLikeIconv) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::u32string cps;
    for (size_t i = rng() % 400; i > 0; --i) {
      char32_t c;
      do c = static_cast<char32_t>(rng() % (i % 5 ? 0x10000 : 0x110000));
      while (c == 0 || (c >= 0xD800 && c <= 0xDFFF));
      cps.push_back(c);
    }
    std::string utf32(reinterpret_cast<const char *>(cps.data()), cps.size() * 4);
    std::string utf8 = Iconv("UTF-8", "UTF-32LE", utf32);
    std::u16string want = FromLE(Iconv("UTF-16LE", "UTF-32LE", utf32));
    FILE *f = StreamOf(utf8);
    std::vector<char16_t> buf(want.size() + 8, u'\xAAAA');
    EXPECT_EQ(freadU16(buf.data(), 1, buf.size(), f), want.size());
    EXPECT_EQ(std::u16string(buf.data(), want.size()), want);
    std::fclose(f);
  }
}

// The stream reader takes overlong and surrogate forms as they decode: the
// writer puts each UTF-16 unit out by itself, a surrogate as three bytes,
// and the library's UTF-8 converters read overlong forms the same way.
// Every other invalid form is "#" with the bytes it consumed. Each row is
// read once through the default buffer and once through a 2-byte one, so
// that every sequence of two or more bytes spans a refill.
TEST(U16StdioIn, DecoderResults) {
  struct Case {
    std::string bytes;
    std::vector<int> codes;  // getc_unlockedU16_errno results until -1
    int lastInvalidCount;    // bytes in the record of the last invalid one
  } cases[] = {
      {"A\xC3\xA9", {0x41, 0xE9, -1}, 0},
      {"\xF0\x9F\x98\x80", {0x1F600, -1}, 0},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, -1}, 0},
      {"\xC3\x41", {'#', -1}, 2},  // the breaking byte is consumed
      {"\x80z", {'#', 'z', -1}, 1},
      {"\xE2\x82", {'#', -1}, 2},                // end inside a sequence
      {"\xF0\x9F\x98", {'#', -1}, 3},            // end inside a 4-byte one
      {"\xF4\x90\x80\x80", {'#', -1}, 4},        // above U+10FFFF
      {"\xF7\xBF\xBF\xBFz", {'#', 'z', -1}, 4},  // a lead above F4 reads its bytes
      {"\xF8\x88", {'#', '#', -1}, 1},           // no 5-byte forms
      {"\xFF", {'#', -1}, 1},
      {std::string("\xC0\x80", 2), {0, -1}, 0},  // overlong 2-byte forms
      {"\xC1\xBF", {0x7F, -1}, 0},
      {"\xE0\x80\xAF", {'/', -1}, 0},                         // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", {0xFFFF, -1}, 0},                  // overlong 4-byte
      {"\xED\xA0\xBD\xED\xB8\x80", {0xD83D, 0xDE00, -1}, 0},  // the writer's U+1F600
      {"\xED\xB0\x80", {0xDC00, -1}, 0},                      // a lone surrogate
  };
  for (bool small : {false, true}) {
    for (const Case &c : cases) {
      FILE *file = StreamOf(c.bytes);
      ASSERT_NE(file, nullptr);
      // A stream of its own, so that the buffer is set before the first read.
      FILE *f = fdopen(dup(fileno(file)), "r");
      std::fclose(file);
      ASSERT_NE(f, nullptr);
      char buffer[2];
      if (small) ASSERT_EQ(std::setvbuf(f, buffer, _IOFBF, sizeof buffer), 0);
      U16_INVALID_SEQ seq{};
      for (int want : c.codes) {
        int err = 0;
        int got = getc_unlockedU16_errno(f, &seq, &err);
        EXPECT_EQ(got, want) << testing::PrintToString(c.bytes) << (small ? " (small buffer)" : "");
        EXPECT_EQ(err, want == '#' ? EILSEQ : 0) << testing::PrintToString(c.bytes);
      }
      if (c.lastInvalidCount) {
        EXPECT_EQ(seq.count, c.lastInvalidCount) << testing::PrintToString(c.bytes);
      }
      std::fclose(f);
    }
  }
}

TEST_F(U16StdioTrace, FgetcReplacesAndCounts) {
  FILE *f = StreamOf(
      "\xF0\x9F\x98\x80\xC3\x41"
      "b");
  EXPECT_EQ(fgetcU16(f), 0xFFFD);
  EXPECT_EQ(u16IFgetcErrorsCount(), 1);
  EXPECT_EQ(fgetcU16(f), '#');
  EXPECT_EQ(fgetcU16(f), 'b');  // the "A" went with the broken sequence
  EXPECT_EQ(fgetcU16(f), -1);
  EXPECT_EQ(u16IFgetcErrorsCount(), 2);
  EXPECT_EQ(Count("Invalid UTF-8 encountered by fgetcU16 (fileno"), 2);
  std::fclose(f);
  // At level 0 nothing is counted or written.
  u16_trace_level.store(0);
  g_trace.clear();
  f = StreamOf("\xFF\xFF");
  EXPECT_EQ(fgetcU16(f), '#');
  EXPECT_EQ(u16IFgetcErrorsCount(), 2);
  EXPECT_TRUE(g_trace.empty());
  std::fclose(f);
}

long g_now = 1000;
long FakeClock() { return g_now; }

TEST_F(U16StdioTrace, FgetcReportsAreRateLimited) {
  u16_set_fgetcU_error_parameters(3, 10);
  u16_set_fgetcU_error_parameters(-1, -1);  // keeps both
  u16ISetFgetcClock(FakeClock);
  g_now = 1000;
  FILE *f = StreamOf(std::string(20, '\xFF'));
  auto event = [&] { EXPECT_EQ(fgetcU16(f), '#'); };
  event();
  event();
  EXPECT_EQ(Count("Invalid UTF-8 encountered by fgetcU16"), 2);
  event();  // the third reaches the maximum
  EXPECT_EQ(Count("no more error message will be written for 10 seconds"), 1);
  g_now += 10;
  event();  // silent
  g_now += 1;
  EXPECT_EQ(Count("Invalid UTF-8 encountered by fgetcU16"), 2);
  event();  // after the interval: the reset, itself not reported
  EXPECT_EQ(Count("fgetcU16 error counter reset"), 1);
  EXPECT_EQ(Count("Invalid UTF-8 encountered by fgetcU16"), 2);
  event();
  EXPECT_EQ(Count("Invalid UTF-8 encountered by fgetcU16"), 3);
  std::fclose(f);
}

// The silence after the maximum is an interval: a wall clock set back a
// day while it runs must not stretch it by that day.
TEST_F(U16StdioTrace, FgetcSilenceEndsWhenTheWallClockIsSetBack) {
  u16_set_fgetcU_error_parameters(1, 0);
  FILE *f = StreamOf(std::string(4000, '\xFF'));
  EXPECT_EQ(fgetcU16(f), '#');  // the first reaches the maximum
  EXPECT_EQ(Count("no more error message will be written for 0 seconds"), 1);
  g_wallBack.store(86400);
  // A silence of 0 seconds ends within a second; the bound is far beyond.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Count("fgetcU16 error counter reset") == 0 && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(fgetcU16(f), '#');
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_wallBack.store(0);
  EXPECT_EQ(Count("fgetcU16 error counter reset"), 1);
  std::fclose(f);
}

// The look-ahead dump of NLSUI_FILE_TRACE leaves the bytes to the reader, on
// a seekable file and on a pipe.
TEST_F(U16StdioTrace, FileTraceDumpConsumesNothing) {
  setenv("NLSUI_FILE_TRACE", "1", 1);
  const std::string tail = "after the bad byte: \xC3\xA9 and more text that is long enough";
  FILE *f = StreamOf("\xFF" + tail);
  EXPECT_EQ(fgetcU16(f), '#');
  EXPECT_EQ(Count("not consumed"), 1);
  EXPECT_EQ(u16t::Rest(f), tail);
  std::fclose(f);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string data = "\x80" + tail;
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  FILE *p = fdopen(fds[0], "r");
  EXPECT_EQ(fgetcU16(p), '#');
  EXPECT_EQ(u16t::Rest(p), tail);
  std::fclose(p);
}

TEST_F(U16StdioTrace, LineReaders) {
  ZOR_UTF16 buf[16];
  FILE *f = StreamOf("abcdef\nxy");
  EXPECT_EQ(fgetsU16(buf, 4, f), buf);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(fgetsU16(buf, 16, f), buf);
  EXPECT_EQ(std::u16string(buf), u"def\n");
  EXPECT_EQ(fgetsU16(buf, 1, f), buf);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(fgetsU16(buf, 16, f), buf);
  EXPECT_EQ(std::u16string(buf), u"xy");
  EXPECT_EQ(fgetsU16(buf, 16, f), nullptr);
  std::fclose(f);

  // A pair needs two units; a room of one leaves it in the stream and
  // stores nothing, so that a call with more room takes it whole.
  f = StreamOf("\xF0\x9F\x98\x80z");
  EXPECT_EQ(fgetsU16(buf, 2, f), buf);
  EXPECT_EQ(std::u16string(buf), u"");
  EXPECT_EQ(fgetsU16(buf, 4, f), buf);
  EXPECT_EQ(std::u16string(buf), u"\U0001F600z");
  std::fclose(f);
  // Likewise on a stream that cannot seek: the bytes are pushed back.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "b\xF0\x9F\x98\x80z", 6), 6);
  close(fds[1]);
  f = fdopen(fds[0], "r");
  EXPECT_EQ(fgetsU16(buf, 3, f), buf);
  EXPECT_EQ(std::u16string(buf), u"b");
  EXPECT_EQ(fgetsU16(buf, 16, f), buf);
  EXPECT_EQ(std::u16string(buf), u"\xD83D\xDE00z");
  std::fclose(f);

  // Invalid input: "#" and one report per call.
  f = StreamOf(
      "a\xFF"
      "b\xFE\n");
  EXPECT_EQ(fgetsU16(buf, 16, f), buf);
  EXPECT_EQ(std::u16string(buf), u"a#b#\n");
  EXPECT_EQ(Count("Invalid UTF-8 encountered by fgetsU16"), 1);
  std::fclose(f);

  f = StreamOf(std::string("a\xE4"
                           "A\n",
                           4) +
               "next");
  EXPECT_EQ(fget_lineU16(buf, 16, f, u'?'), -2);
  EXPECT_EQ(std::u16string(buf), u"a?A\n");
  EXPECT_EQ(fget_lineU16(buf, 16, f, u'?'), 4);
  EXPECT_EQ(std::u16string(buf), u"next");
  EXPECT_EQ(fget_lineU16(buf, 16, f, u'?'), -1);
  std::fclose(f);
  // A newline byte inside a broken sequence ends the line.
  f = StreamOf("x\xC3\nrest");
  EXPECT_EQ(fget_lineU16(buf, 16, f, u'?'), -2);
  EXPECT_EQ(std::u16string(buf), u"x?\n");
  std::fclose(f);

  char nb[8];
  f = StreamOf("line one\nb");
  EXPECT_EQ(fget_lineR(nb, 8, f), 7);
  EXPECT_STREQ(nb, "line on");
  EXPECT_EQ(fget_lineR(nb, 8, f), 2);
  EXPECT_EQ(fget_lineR(nb, 8, f), 1);
  EXPECT_EQ(fget_lineR(nb, 8, f), -1);
  std::fclose(f);
}

TEST_F(U16StdioTrace, WordReaders) {
  ZOR_UTF16 buf[8];
  FILE *f = StreamOf(" \t hello\u00a0x  w\xC3 longwordhere");
  buf[1] = u'Z';
  EXPECT_EQ(fget_strU16(buf, 1, f, u'?'), 0);  // room for the terminator only
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], u'Z');
  EXPECT_EQ(fget_strU16(buf, 8, f, u'?'), 5);
  EXPECT_EQ(std::u16string(buf), u"hello");
  EXPECT_EQ(fget_strU16(buf, 8, f, u'?'), 1);  // U+00A0 was white space
  EXPECT_EQ(std::u16string(buf), u"x");
  EXPECT_EQ(fget_strU16(buf, 8, f, u'?'), -2);  // C3 and the blank: word ends
  EXPECT_EQ(std::u16string(buf), u"w?");
  EXPECT_EQ(fget_strU16(buf, 8, f, u'?'), 7);
  EXPECT_EQ(std::u16string(buf), u"longwor");
  EXPECT_EQ(fget_strU16(buf, 8, f, u'?'), 5);
  EXPECT_EQ(fget_strU16(buf, 8, f, u'?'), -1);
  std::fclose(f);
  char nb[8];
  f = StreamOf("  ab\tcdefghijk");
  EXPECT_EQ(fget_strR(nb, 8, f), 2);
  EXPECT_STREQ(nb, "ab");
  EXPECT_EQ(fget_strR(nb, 8, f), 7);
  EXPECT_STREQ(nb, "cdefghi");
  std::fclose(f);
}

TEST(U16StdioIn, NumberReaders) {
  struct Case {
    const char *input;
    int rc;
    long value;
    int err;
    const char *rest;
  } cases[] = {
      {"  42 tail", 0, 42, 0, " tail"},
      {"+7", 0, 7, 0, ""},
      {"\n-2147483648x", 0, INT_MIN, 0, "x"},
      {"99999999999", 1, INT_MAX, ERANGE, ""},
      {"-99999999999", 1, INT_MIN, ERANGE, ""},
      {"x", -2, 'x', 0, ""},
      {"-y", -2, 'y', 0, ""},
      {"", -1, 0, 0, ""},
      {"   ", -1, 0, 0, ""},
      {"-", -1, 0, 0, ""},
      {"000000000000000000000000000000000000000000000000012", 0, 12, 0, ""},
  };
  for (const Case &c : cases) {
    for (bool wide : {true, false}) {
      FILE *f = StreamOf(c.input);
      int v = 0;
      int rc = wide ? fget_intU16(&v, f) : fget_intR(&v, f);
      EXPECT_EQ(rc, c.rc) << c.input;
      if (rc != -1) {
        EXPECT_EQ(v, c.value) << c.input;
      }
      if (c.err) {
        EXPECT_EQ(errno, c.err) << c.input;
      }
      EXPECT_EQ(u16t::Rest(f), c.rest) << c.input;
      std::fclose(f);
    }
  }
  FILE *f = StreamOf("99999999999999999999 -5");
  long lv = 0;
  EXPECT_EQ(fget_longU16(&lv, f), 1);
  EXPECT_EQ(lv, LONG_MAX);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(fget_longR(&lv, f), 0);
  EXPECT_EQ(lv, -5);
  std::fclose(f);
  // A multi-byte first unit is decoded by the U16 form.
  f = StreamOf("\xE2\x82\xAC");
  int v = 0;
  EXPECT_EQ(fget_intU16(&v, f), -2);
  EXPECT_EQ(v, 0x20AC);
  std::fclose(f);
  // So is the unit after a sign, and the reader after it goes on behind it.
  f = StreamOf("-\xE2\x82\xACx");
  EXPECT_EQ(fget_intU16(&v, f), -2);
  EXPECT_EQ(v, 0x20AC);
  EXPECT_EQ(fgetcU16(f), u'x');
  std::fclose(f);
}

// Runs body with stdin reading the given bytes.
template <typename F>
void WithStdin(const std::string &bytes, F body) {
  FILE *saved = stdin;
  FILE *f = StreamOf(bytes);
  stdin = f;
  body();
  stdin = saved;
  std::fclose(f);
}

TEST_F(U16StdioTrace, StdinLineReadersNeverPassTheirBuffers) {
  WithStdin("abcdefgh\nsecond\n\xFFz\n", [] {
    ZOR_UTF16 area[12];
    std::fill(std::begin(area), std::end(area), u'\x5A5A');
    EXPECT_EQ(gets_sU16(area + 1, 4), area + 1);
    EXPECT_EQ(std::u16string(area + 1), u"abc");
    EXPECT_EQ(area[5], u'\x5A5A');
    EXPECT_EQ(gets_sU16(area + 1, 10), area + 1);
    EXPECT_EQ(std::u16string(area + 1), u"defgh");
    ZOR_UTF16 line[4];
    EXPECT_EQ(getsU16(line), line);  // the array's size is the bound
    EXPECT_EQ(std::u16string(line), u"sec");
    EXPECT_EQ(gets_sU16(area, 1), area);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(gets_sU16(area, 0), nullptr);
    EXPECT_EQ(gets_sU16(area, 12), area);
    EXPECT_EQ(std::u16string(area), u"ond");
    EXPECT_EQ(gets_sU16(area, 12), area);
    EXPECT_EQ(std::u16string(area), u"#z");
    EXPECT_EQ(Count("Invalid UTF-8 encountered by getsU16"), 1);
    EXPECT_EQ(gets_sU16(area, 12), nullptr);
  });
  // A line whose first character is wider than the room (a pair in one
  // unit) is no empty line: null with ERANGE, an empty buffer, and the
  // character left in the stream, where a call with room reads it.
  WithStdin("\xF0\x9F\x98\x80\nb\n", [] {
    ZOR_UTF16 area[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
    errno = 0;
    EXPECT_EQ(gets_sU16(area, 2), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(std::ftell(stdin), 0);
    EXPECT_EQ(gets_sU16(area, 4), area);
    EXPECT_EQ(std::u16string(area), u"\U0001F600");
    EXPECT_EQ(gets_sU16(area, 3), area);
    EXPECT_EQ(std::u16string(area), u"b");
  });
  WithStdin("narrow line\nx", [] {
    char b[8];
    std::memset(b, 'Z', sizeof b);
    EXPECT_EQ(gets_sRFB(b, 5), b);
    EXPECT_STREQ(b, "narr");
    EXPECT_EQ(b[5], 'Z');
    EXPECT_EQ(gets_sRFB(b, 8), b);
    EXPECT_STREQ(b, "ow line");
    EXPECT_EQ(gets_sRFB(b, 8), b);  // the newline
    EXPECT_STREQ(b, "");
    EXPECT_EQ(gets_sRFB(b, 8), b);
    EXPECT_STREQ(b, "x");
    EXPECT_EQ(gets_sRFB(b, 8), nullptr);
  });
}

// Each line and block reader names its own place in the report of
// invalid input: getsU16 is not gets_sU16.
TEST_F(U16StdioTrace, EachReaderReportsItsOwnPlace) {
  ZOR_UTF16 buf[8];
  WithStdin("\xFF\n\xFF\n", [&] {
    EXPECT_EQ(getsU16(buf), buf);
    EXPECT_EQ(gets_sU16(buf, 8), buf);
  });
  FILE *f = StreamOf("\xFF\n\xFF");
  EXPECT_EQ(fgetsU16(buf, 8, f), buf);
  EXPECT_EQ(freadU16(buf, 1, 8, f), 1u);
  std::fclose(f);
  for (const char *place : {"[u16_get_mt line 362]", "[u16_get_mt line 434]",
                            "[u16_get_mt line 305]", "[u16_get_mt line 542]"})
    EXPECT_EQ(Count(place), 1) << place;
}

// One call of a reader with room for `room` units, appending what it
// stored: -1 at the end of the input, 1 when the call reported invalid
// input (-2 from the line and word readers, a report from the others),
// else 0.
using Reader = int (*)(FILE *, size_t, std::u16string *);
struct ReaderCase {
  const char *name;
  Reader read;
  bool substitutes;     // stores "?" per invalid byte, else "#" per sequence
  const char *dropped;  // units of the text the reader never stores
};

int Reports() { return Count("Invalid UTF-8 encountered by"); }

const ReaderCase kReaders[] = {
    {"fgetsU16",
     [](FILE *f, size_t room, std::u16string *got) {
       std::vector<ZOR_UTF16> b(room + 1, 0x5A5A);
       int before = Reports();
       if (!fgetsU16(b.data(), static_cast<int>(room + 1), f)) return -1;
       got->append(b.data());
       return Reports() > before ? 1 : 0;
     },
     false, ""},
    {"freadU16",
     [](FILE *f, size_t room, std::u16string *got) {
       std::vector<ZOR_UTF16> b(room, 0x5A5A);
       int before = Reports();
       size_t n = freadU16(b.data(), 1, room, f);
       got->append(b.data(), n);
       if (n == 0 && feof(f)) return -1;
       return Reports() > before ? 1 : 0;
     },
     false, ""},
    {"fget_lineU16",
     [](FILE *f, size_t room, std::u16string *got) {
       std::vector<ZOR_UTF16> b(room + 1, 0x5A5A);
       int rc = fget_lineU16(b.data(), static_cast<int>(room + 1), f, u'?');
       if (rc == -1) return -1;
       got->append(b.data());
       return rc == -2 ? 1 : 0;
     },
     true, ""},
    {"fget_strU16",
     [](FILE *f, size_t room, std::u16string *got) {
       std::vector<ZOR_UTF16> b(room + 1, 0x5A5A);
       int rc = fget_strU16(b.data(), static_cast<int>(room + 1), f, u'?');
       if (rc == -1) return -1;
       got->append(b.data());
       return rc == -2 ? 1 : 0;
     },
     true, " \n"},
    {"gets_sU16",
     [](FILE *f, size_t room, std::u16string *got) {
       FILE *saved = stdin;
       stdin = f;
       std::vector<ZOR_UTF16> b(room + 1, 0x5A5A);
       int before = Reports();
       errno = 0;
       ZOR_UTF16 *r = gets_sU16(b.data(), room + 1);
       stdin = saved;
       if (!r) return errno == ERANGE ? 0 : -1;  // a first character wider than the room
       got->append(b.data());
       return Reports() > before ? 1 : 0;
     },
     false, "\n"},
};

std::u16string Without(const std::u16string &s, const char *drop) {
  std::u16string r;
  for (char16_t u : s)
    if (u > 0x7F || !std::strchr(drop, static_cast<char>(u))) r.push_back(u);
  return r;
}

// Calls c.read to the end of f as a plain caller does, starting with
// `room` units, and returns what they stored: it keeps what each call
// stored, goes on, and doubles its room only after a call that stored
// nothing and took nothing. Each call reports invalid input exactly when it
// stored a unit that stands for it.
std::u16string ReadToEnd(const ReaderCase &c, FILE *f, size_t room, size_t bound) {
  std::u16string got;
  const char16_t mark = c.substitutes ? u'?' : u'#';
  const size_t first = room;
  for (size_t calls = 0;; ++calls) {
    EXPECT_LT(calls, bound) << c.name << " room " << first << ": no end";
    if (calls >= bound) break;
    size_t before = got.size();
    long pos = std::ftell(f);
    int rc = c.read(f, room, &got);
    if (rc < 0) break;
    std::u16string piece = got.substr(before);
    if (piece.empty() && std::ftell(f) == pos) room *= 2;
    EXPECT_EQ(rc == 1, piece.find(mark) != std::u16string::npos)
        << c.name << " room " << first << " piece " << u16t::N(piece);
  }
  return got;
}

// Every reader that fills the caller's room and can be called again, with
// every first room from one unit up: calls reach the end of the input with
// the units of one call with room enough, and each call that stored units
// of invalid input reports it. A character above U+FFFF meets a room of one
// unit, and an invalid sequence of up to four bytes (one unit each in the
// line and word readers) meets rooms of one to three: each stays in the
// stream until the room takes it whole.
TEST_F(U16StdioTrace, EveryFirstRoomReachesTheEndWithTheUnitsOfOneCall) {
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "bc\n"
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x81 w\n"
      "x\xE4"
      "A\n"
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xC3 z\n"
      "y\xF0\x9F\x98"
      "B\xF4\x90\x80\x80\xE4\xC3\xA9\xF0\x9F\nk\xF0\x9F\x98 m\xE4\x80\x1Cq";
  // Units of the whole text, copied from the bytes above: the readers that
  // store "#" for an invalid sequence (the byte that broke it is gone), and
  // those that store subst ("?") for each of its bytes at or above 0x80 and
  // the byte itself below.
  const std::u16string hashed =
      u"a\U0001F600bc\n\u00e9\u20ac\U0001F601 w\nx#\n\U0001F600\U0001F600#z\n"
      u"y#####k#m#q";
  const std::u16string substituted =
      u"a\U0001F600bc\n\u00e9\u20ac\U0001F601 w\nx?A\n\U0001F600\U0001F600? z\n"
      u"y???B?????????\nk??? m??\x1Cq";
  for (const ReaderCase &c : kReaders) {
    const std::u16string all = Without(c.substitutes ? substituted : hashed, c.dropped);
    for (size_t room = 1; room <= all.size() + 1; ++room) {
      FILE *f = StreamOf(text);
      EXPECT_EQ(ReadToEnd(c, f, room, 2 * text.size() + 4), all) << c.name << " room " << room;
      std::fclose(f);
    }
  }
}

// After every kind of stop in a first text (a character left for want of
// room, an invalid sequence left so, the end), a stream set back to its start
// by rewind, fseek or freopen gives the units of one call from there:
// nothing the stop left waiting is read into the text that follows.
TEST_F(U16StdioTrace, EveryStopThenEveryRepositionGivesTheNextTextWhole) {
  // The second text first, the first text behind it.
  const std::string second = "b\xF0\x9F\x98\x82z";
  const std::string first =
      "\xF0\x9F\x98\x80\xF0\x9F\x98"
      "C";
  char path[] = "/tmp/u16stdio_reposXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes = second + first;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  enum { kRewind, kSeek, kReopen };
  for (const ReaderCase &c : kReaders) {
    const std::u16string want =
        c.substitutes ? u"b\U0001F602z\U0001F600???C" : u"b\U0001F602z\U0001F600#";
    for (size_t room = 1; room <= 4; ++room) {
      for (int stops = 1; stops <= 8; ++stops) {
        for (int how : {kRewind, kSeek, kReopen}) {
          FILE *f = std::fopen(path, "r");
          ASSERT_NE(f, nullptr);
          ASSERT_EQ(std::fseek(f, static_cast<long>(second.size()), SEEK_SET), 0);
          std::u16string ignored;
          for (int i = 0; i < stops && c.read(f, room, &ignored) >= 0; ++i) {
          }
          if (how == kRewind) std::rewind(f);
          if (how == kSeek) ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
          if (how == kReopen) ASSERT_EQ(std::freopen(path, "r", f), f);
          EXPECT_EQ(ReadToEnd(c, f, room, 32), want)
              << c.name << " room " << room << " after " << stops << " calls, " << how;
          std::fclose(f);
        }
      }
    }
  }
  unlink(path);
}

// A character left in the stream for want of room is the next character
// of every reader, whole; a byte the caller pushes back comes before it;
// and ftell names its start.
TEST_F(U16StdioTrace, ACharacterLeftInTheStreamIsEveryReadersNext) {
  ZOR_UTF16 buf[8];
  FILE *f = StreamOf("\xF0\x9F\x98\x80z\xF0\x9F\x98\x81");
  ASSERT_EQ(fgetsU16(buf, 2, f), buf);
  EXPECT_EQ(std::u16string(buf), u"");
  EXPECT_EQ(std::ftell(f), 0);
  EXPECT_EQ(fgetcU16(f), 0xFFFD);  // fgetcU16's one unit for it
  EXPECT_EQ(fgetcU16(f), u'z');
  ASSERT_EQ(freadU16(buf, 1, 1, f), 0u);
  EXPECT_FALSE(std::feof(f));
  ASSERT_EQ(std::ungetc('q', f), 'q');
  EXPECT_EQ(fgetcU16(f), u'q');
  int v = 0;
  EXPECT_EQ(fget_intU16(&v, f), -2);  // not a digit: its value
  EXPECT_EQ(v, 0x1F601);
  EXPECT_EQ(fgetcU16(f), -1);
  std::fclose(f);

  f = StreamOf("a\xF0\x9F\x98\x80");
  ASSERT_EQ(fgetcU16(f), u'a');
  long start = std::ftell(f);
  ASSERT_EQ(fget_strU16(buf, 2, f, u'?'), 0);
  EXPECT_EQ(std::ftell(f), start);
  ASSERT_EQ(fgetsU16(buf, 8, f), buf);
  EXPECT_EQ(std::u16string(buf), u"\U0001F600");
  std::fclose(f);

  // The formatted input reads it as fgetcU16 does.
  f = StreamOf("\xF0\x9F\x98\x80 7");
  ASSERT_EQ(fget_lineU16(buf, 2, f, u'?'), 0);
  ZOR_UTF16 s[4] = {};
  int n = 0;
  EXPECT_EQ(fscanfU16(f, u"%3s%d", s, &n), 2);
  EXPECT_EQ(s[0], 0xFFFD);
  EXPECT_EQ(n, 7);
  std::fclose(f);
}

TEST(U16StdioIn, BlockReader) {
  FILE *f = StreamOf("abcdefg");
  ZOR_UTF16 buf[8] = {};
  EXPECT_EQ(freadU16(buf, 2, 3, f), 3u);
  EXPECT_EQ(std::u16string(buf, 6), u"abcdef");
  EXPECT_EQ(freadU16(buf, 2, 3, f), 0u);  // one unit is less than one item
  EXPECT_EQ(freadU16(buf, 0, 3, f), 0u);
  std::fclose(f);
}

// Items of several units read in pieces of every item size and first count
// give the items of one call and reach the end: when a character above
// U+FFFF meets the last unit of the room, the units of the item it would
// have ended stay unread with it instead of being consumed unseen (with
// items of 2 units and room for 3, "abcde" then U+1F600 gave "abcd" and
// lost the "e"); when that item is the call's only one, the call returns
// 0 before the end and the caller gives a larger count.
TEST(U16StdioIn, EveryItemSizeAndFirstCountGivesTheItemsOfOneCall) {
  const std::string text =
      "abcde\xF0\x9F\x98\x80"
      "f\xF0\x9F\x98\x81\xF0\x9F\x98\x82gh\xFF"
      "ij";
  const std::u16string all = u"abcde\U0001F600f\U0001F601\U0001F602gh#ij";
  for (size_t size = 1; size <= 4; ++size) {
    // One call: every whole item; the units of a last partial item are
    // dropped at the end of the input, as the C library's fread drops them.
    const std::u16string want = all.substr(0, all.size() / size * size);
    for (size_t count = 1; count <= 4; ++count) {
      FILE *f = StreamOf(text);
      std::u16string got;
      int calls = 0;
      for (size_t room = count; calls < 40; ++calls) {
        std::vector<ZOR_UTF16> b(size * room, 0x5A5A);
        size_t n = freadU16(b.data(), size, room, f);
        got.append(b.data(), n * size);
        if (n == 0 && feof(f)) break;
        if (n == 0) room *= 2;
      }
      EXPECT_TRUE(feof(f)) << "size " << size << " count " << count;
      EXPECT_FALSE(ferror(f)) << "size " << size << " count " << count;
      EXPECT_LT(calls, 40);
      EXPECT_EQ(got, want) << "size " << size << " count " << count;
      std::fclose(f);
    }
  }
}

}  // namespace
