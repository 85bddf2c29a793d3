// 7-bit and EBCDIC fallbacks and UTF-7: the vectors of the encoders and
// decoders, cursors and overflow at every destination size, and random text
// against glibc's iconv "UTF-7" and Python's codec in both directions.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/core/rscp.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/nocache/rscputf7.h"
#include "tests/lib/test_source.h"

namespace {

using U16 = std::u16string;

std::string Encode(const U16 &s, int optional, int verbose, int *rc = nullptr) {
  std::vector<char> out(s.size() * 4 + 8);
  const uint16_t *src = reinterpret_cast<const uint16_t *>(s.data());
  char *dst = out.data();
  const int r = U2nToUtf7n(&src, src + s.size(), &dst, out.data() + out.size(), optional, verbose);
  if (rc != nullptr) *rc = r;
  return std::string(out.data(), dst);
}

U16 Decode(const std::string &s, int *rc = nullptr) {
  std::vector<uint16_t> out(s.size() + 2);
  const char *src = s.data();
  uint16_t *dst = out.data();
  const int r = Utf7nToU2n(&src, src + s.size(), &dst, out.data() + out.size());
  if (rc != nullptr) *rc = r;
  return U16(out.begin(), out.begin() + (dst - out.data()));
}

std::string FinalText() {
  char buf[128];
  const int n = rscpeFinalErrorTextU8(rscple_last_error(), buf, sizeof buf);
  return std::string(buf, n);
}

TEST(Fallbacks, SevenBitAndEbcdic) {
  const uint64_t before = h_ToA7_err_cnt.load();
  EXPECT_EQ(U2ToA7('A'), 'A');
  EXPECT_EQ(U2ToA7(0x7F), 0x7F);
  EXPECT_EQ(U2ToA7(0x80), '#');
  EXPECT_EQ(U2ToA7(0x20AC), '#');
  EXPECT_EQ(Utf8ToA7(0xC3), '#');
  EXPECT_EQ(Utf8ToA7('z'), 'z');
  EXPECT_EQ(h_ToA7_err_cnt.load() - before, 3u);
  EXPECT_EQ(U2ToE8(0x100), 0x7B);
  EXPECT_EQ(U2ToE8(0xFFFF), 0x7B);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(E8ToU2(static_cast<uint8_t>(b)), rscpuc2_E2U[b]);
    EXPECT_EQ(U2ToE8(static_cast<uint16_t>(b)), rscpuc2_U2E[b]);
  }
  EXPECT_EQ(E8ToU2(0xC1), 'A');
  EXPECT_EQ(U2ToE8('A'), 0xC1);
}

TEST(Utf7, EncoderVectors) {
  struct Case {
    U16 in;
    int optional, verbose;
    std::string out;
  } cases[] = {
      {u"A+B", 0, 0, "A+-B"},
      {u"\u00A31", 0, 0, "+AKM-1"},
      {u"\u00A3.", 0, 0, "+AKM."},
      {u"\u00A3-", 0, 0, "+AKM--"},
      {u"\u00A3", 1, 1, "+AKM-"},
      {u"\u00A3", 0, 0, "+AKM"},
      {u"!", 0, 0, "+ACE"},
      {u"!", 1, 0, "!"},
      {u"a\r\nb \t", 0, 0, "a\r\nb \t"},
      {u"\u00A3\u00A3", 0, 0, "+AKMAow"},
      {u"\u00A3+", 0, 0, "+AKMAKw"},
      {u"~\\", 1, 0, "+AH4AXA"},
      {u"\xD800", 0, 0, "+2AA"},
      {u"", 0, 1, ""},
  };
  for (const Case &c : cases) {
    int rc = -1;
    EXPECT_EQ(Encode(c.in, c.optional, c.verbose, &rc), c.out) << c.out;
    EXPECT_EQ(rc, 0);
  }
  // The 32-bit form refuses values above 0xFFFC after what came before.
  const int32_t in[] = {'a', 0xA3, 0xFFFD, 'b'};
  char out[32];
  const int32_t *s = in;
  char *d = out;
  EXPECT_EQ(U4nToUtf7n(&s, in + 4, &d, out + sizeof out, 0, 1), RSCPEINVAL);
  EXPECT_EQ(std::string(out, d), "a+AKM-");
  EXPECT_EQ(s, in + 3);
  EXPECT_EQ(FinalText(), "Cannot convert 32 Bit to UTF-7");
  const int32_t negative[] = {-1};
  s = negative;
  d = out;
  EXPECT_EQ(U4nToUtf7n(&s, negative + 1, &d, out + sizeof out, 0, 0), RSCPEINVAL);
  EXPECT_EQ(d, out);
}

// A destination one byte short of each prefix stops before the character
// that does not fit, with 32, and what was written is a prefix of the whole.
TEST(Utf7, EncoderAtEveryDestinationSize) {
  const U16 text = u"ab\u00A3\u00A3-c+d\u65E5\u672C!x";
  const std::string whole = Encode(text, 0, 1);
  for (size_t room = 0; room < whole.size(); ++room) {
    std::vector<char> out(room);
    const uint16_t *src = reinterpret_cast<const uint16_t *>(text.data());
    char *dst = out.data();
    ASSERT_EQ(U2nToUtf7n(&src, src + text.size(), &dst, out.data() + room, 0, 1), RSCPETOOLONG)
        << room;
    EXPECT_EQ(whole.compare(0, dst - out.data(), out.data(), dst - out.data()), 0) << room;
    EXPECT_LE(src - reinterpret_cast<const uint16_t *>(text.data()),
              static_cast<long>(text.size()));
  }
}

TEST(Utf7, DecoderVectors) {
  struct Case {
    std::string in;
    U16 out;
    int rc;
    const char *text;
  } cases[] = {
      {"+AKM-1", u"\u00A31", 0, nullptr},
      {"+-", u"+", 0, nullptr},
      {"+-+-", u"++", 0, nullptr},
      {"+A-", u"", RSCPEINVAL, "no 16-B character after '+'"},
      {"+", u"", RSCPEINVAL, "no 16-B character after '+'"},
      {"+AKN-", u"\u00A3", RSCPEINVAL, "UTF-7 source: non-zero pad bits"},
      {"a\xC3"
       "b",
       u"a\u00C3b", RSCPEINVAL, "UTF-7 source: non-ASCII character"},
      {"+AKM.x", u"\u00A3.x", 0, nullptr},
      {"+AKMAow", u"\u00A3\u00A3", 0, nullptr},
      {"+2AA-", u"\xD800", 0, nullptr},
      {"!~", u"!~", 0, nullptr},
  };
  for (const Case &c : cases) {
    rscpce_clear_error();
    int rc = -1;
    EXPECT_EQ(Decode(c.in, &rc), c.out) << c.in;
    EXPECT_EQ(rc, c.rc) << c.in;
    if (c.text != nullptr) EXPECT_EQ(FinalText(), c.text) << c.in;
  }
  // 32-bit results, surrogates unpaired.
  const std::string in = "+2D3eAA-";
  int32_t out[4];
  const char *s = in.data();
  int32_t *d = out;
  ASSERT_EQ(Utf7aToU4a(&s, in.data() + in.size(), &d, out + 4), 0);
  ASSERT_EQ(d - out, 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
}

TEST(Utf7, DecoderOverflowReturnsAtOnce) {
  const std::string in = "ab+AKMAow-cd";
  for (int room = 0; room < 6; ++room) {
    std::vector<uint16_t> out(room);
    const char *s = in.data();
    uint16_t *d = out.data();
    ASSERT_EQ(Utf7nToU2n(&s, in.data() + in.size(), &d, out.data() + room), RSCPETOOLONG) << room;
    EXPECT_EQ(d - out.data(), room);
    EXPECT_EQ(FinalText(), "dest buffer overflow");
  }
}

// ----------------------------------------------- random text against peers

U16 RandomText(std::mt19937 &rng) {
  static const char16_t kPool[] =
      u"AZaz09'(),-./:? \t\r\n!\"#$%&*;<=>@[]^_`{|}+~\\\u00A3\u00E9\u20AC\u65E5\uFFFD";
  U16 s;
  const int n = static_cast<int>(rng() % 24);
  for (int i = 0; i < n; ++i) {
    const unsigned pick = rng() % 10;
    if (pick < 6)
      s += kPool[rng() % (sizeof kPool / 2 - 1)];
    else if (pick < 8)
      s += static_cast<char16_t>(0x100 + rng() % 0xD700);
    else if (pick < 9) {
      const uint32_t cp = 0x10000 + rng() % 0x100000;
      s += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      s += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else
      s += static_cast<char16_t>(0xE000 + rng() % 0x1FFE);
  }
  return s;
}

bool Iconv(const char *to, const char *from, const std::string &in, std::string *out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buf(in.size() * 4 + 16);
  char *ip = const_cast<char *>(in.data()), *op = buf.data();
  size_t il = in.size(), ol = buf.size();
  bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  out->assign(buf.data(), op);
  return ok;
}

std::string Bytes(const U16 &s) {
  return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}
U16 Units(const std::string &b) {
  return U16(reinterpret_cast<const char16_t *>(b.data()), b.size() / 2);
}

std::string Hex(const std::string &b) {
  std::string h;
  char x[3];
  for (unsigned char c : b) {
    std::snprintf(x, sizeof x, "%02x", c);
    h += x;
  }
  return h;
}

std::string Unhex(const std::string &h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

// Asks Python's codec about every line at once.
std::vector<std::string> Python(const std::vector<std::string> &lines) {
  char path[] = "/tmp/utf7_peer_XXXXXX";
  const int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  for (const std::string &l : lines) std::fprintf(f, "%s\n", l.c_str());
  std::fclose(f);
  const std::string cmd =
      "python3 '" + zortest::SourceDir() + "/tests/krn/rscp/nocache/utf7_peer.py' < " + path;
  std::vector<std::string> answers;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string a(line);
      while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
      answers.push_back(a);
    }
    pclose(p);
  }
  std::remove(path);
  return answers;
}

TEST(Utf7, RandomTextAgainstIconvAndPython) {
  std::mt19937 rng(20261212);
  std::vector<U16> texts;
  for (int i = 0; i < 10000; ++i) texts.push_back(RandomText(rng));
  std::vector<std::string> ask;
  int matchedIconv = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const U16 &t = texts[i];
    const int optional = static_cast<int>(i % 2), verbose = static_cast<int>((i / 2) % 2);
    const std::string ours = Encode(t, optional, verbose);
    std::string back, theirs;
    ASSERT_TRUE(Iconv("UTF-16LE", "UTF-7", ours, &back)) << Hex(ours);
    EXPECT_EQ(Units(back), t) << "iconv decodes " << ours;
    ASSERT_TRUE(Iconv("UTF-7", "UTF-16LE", Bytes(t), &theirs));
    int rc = -1;
    EXPECT_EQ(Decode(theirs, &rc), t) << "ours decodes iconv's " << theirs;
    EXPECT_EQ(rc, 0);
    // iconv closes a sequence at the very end with "-"; elsewhere the plain
    // encoder writes what iconv writes.
    const std::string plain = Encode(t, 0, 0);
    if (theirs == plain || theirs == plain + "-") {
      EXPECT_TRUE(theirs == plain || plain.back() != '-');
      ++matchedIconv;
    } else {
      ADD_FAILURE() << "optional 0 differs from iconv: " << plain << " vs " << theirs;
    }
    ask.push_back("D " + Hex(ours));
    ask.push_back("E " + Hex(Bytes(t)));
  }
  EXPECT_EQ(matchedIconv, 10000);
  const std::vector<std::string> answers = Python(ask);
  ASSERT_EQ(answers.size(), ask.size()) << "python3 peer";
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Units(Unhex(answers[2 * i])), texts[i]) << "Python decodes " << ask[2 * i];
    int rc = -1;
    EXPECT_EQ(Decode(Unhex(answers[2 * i + 1]), &rc), texts[i])
        << "ours decodes Python's " << answers[2 * i + 1];
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace
