// 7-bit and EBCDIC fallbacks and UTF-7: the vectors of the encoders and
// decoders, cursors and overflow at every destination size, and random text
// against glibc's iconv "UTF-7" and Python's codec in both directions.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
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

// ------------------------------------------------ going on from the cursors

// Calls the encoder from the cursors until it ends, the first call with
// `first` bytes of room and the others with `room`; false when a call with
// room took and wrote nothing, or after a bounded number of calls.
bool EncodeInPieces(const U16 &t, size_t first, size_t room, int optional, int verbose,
                    std::string *out, int *rc) {
  const uint16_t *src = reinterpret_cast<const uint16_t *>(t.data());
  const uint16_t *const end = src + t.size();
  out->clear();
  size_t r = first;
  for (size_t calls = 0; calls < 8 * t.size() + 16; ++calls, r = room) {
    std::vector<char> buf(r);
    const uint16_t *const before = src;
    char *dst = buf.data();
    *rc = U2nToUtf7n(&src, end, &dst, buf.data() + r, optional, verbose);
    out->append(buf.data(), dst);
    if (*rc != RSCPETOOLONG) return src == end;
    if (dst == buf.data() && src == before) return false;
  }
  return false;
}

// The same for the decoder.
bool DecodeInPieces(const std::string &in, size_t first, size_t room, U16 *out, int *rc) {
  const char *src = in.data();
  const char *const end = src + in.size();
  out->clear();
  size_t r = first;
  for (size_t calls = 0; calls < 2 * in.size() + 16; ++calls, r = room) {
    std::vector<uint16_t> buf(r);
    const char *const before = src;
    uint16_t *dst = buf.data();
    *rc = Utf7nToU2n(&src, end, &dst, buf.data() + r);
    out->append(buf.begin(), buf.begin() + (dst - buf.data()));
    if (*rc != RSCPETOOLONG) return src == end;
    if (dst == buf.data() && src == before) return false;
  }
  return false;
}

// Text with sequences of every bit phase, a supplementary character, "+"
// and "-" inside and after sequences, base64 and other direct characters
// right after them, and sequences longer than any small room.
const U16 kPieceTexts[] = {
    u"\u00A31",
    u"x\u00A3y",
    u"ab\u00A3\u00A3-c+d\u65E5\u672C!x",
    u"a\U0001F600b\u00A3.",
    u"\u00A3+-+\u20AC\u20AC\u20AC-",
    u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059",
    u"!\"#~\\ \u00E9A",
};

// A fixed room of every size from 1 (the room never grows) and a first
// call of every room followed by roomy ones: every call moves on and the
// pieces are the bytes of one call, whatever each call's room.
TEST(Utf7, EncoderGoesOnFromTheCursorsAtEveryFixedRoomAndEveryFirstRoom) {
  for (const U16 &t : kPieceTexts)
    for (int optional = 0; optional < 2; ++optional)
      for (int verbose = 0; verbose < 2; ++verbose) {
        const std::string whole = Encode(t, optional, verbose);
        for (size_t room = 1; room <= whole.size() + 1; ++room)
          for (size_t first : {room, size_t{64}}) {
            std::string pieces;
            int rc = -1;
            ASSERT_TRUE(EncodeInPieces(t, first == 64 ? room : first, first, optional, verbose,
                                       &pieces, &rc))
                << whole << " stalls in pieces of " << room;
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(pieces, whole) << "pieces of " << room;
          }
      }
  // "£1" in rooms of 1: "+", "A", "K", "M", "-", "1".
  std::string out;
  int rc = -1;
  ASSERT_TRUE(EncodeInPieces(u"\u00A31", 1, 1, 0, 0, &out, &rc));
  EXPECT_EQ(out, "+AKM-1");
  // The 32-bit encoder fills its room and goes on the same way.
  const int32_t in[] = {0xA3, '1'};
  char buf[8];
  const int32_t *s = in;
  char *d = buf;
  EXPECT_EQ(U4nToUtf7n(&s, in + 2, &d, buf + 3, 0, 0), RSCPETOOLONG);
  EXPECT_EQ(std::string(buf, d), "+AK");
  EXPECT_EQ(U4nToUtf7n(&s, in + 2, &d, buf + 8, 0, 0), 0);
  EXPECT_EQ(std::string(buf, d), "+AKM-1");
  EXPECT_EQ(s, in + 2);
}

// The same for the decoder, whose sequences may be far longer than the
// room: forty ideographs into 32 units, and every fixed room from 1.
TEST(Utf7, DecoderGoesOnFromTheCursorsAtEveryFixedRoomAndEveryFirstRoom) {
  U16 cjk;
  for (int i = 0; i < 40; ++i) cjk += static_cast<char16_t>(0x4E00 + 37 * i);
  std::vector<U16> texts(std::begin(kPieceTexts), std::end(kPieceTexts));
  texts.push_back(cjk);
  for (const U16 &t : texts)
    for (int verbose = 0; verbose < 2; ++verbose) {
      const std::string in = Encode(t, 0, verbose);
      for (size_t room = 1; room <= t.size() + 1; ++room)
        for (size_t first : {room, size_t{64}}) {
          U16 out;
          int rc = -1;
          ASSERT_TRUE(DecodeInPieces(in, first == 64 ? room : first, first, &out, &rc))
              << in << " stalls in pieces of " << room;
          EXPECT_EQ(out, t) << in << " in pieces of " << room;
          EXPECT_EQ(rc, 0);
        }
    }
  const std::string in = Encode(cjk, 0, 0);
  const char *s = in.data();
  uint16_t out[32];
  uint16_t *d = out;
  ASSERT_EQ(Utf7nToU2n(&s, in.data() + in.size(), &d, out + 32), RSCPETOOLONG);
  EXPECT_EQ(FinalText(), "dest buffer overflow");
  EXPECT_EQ(U16(out, d), cjk.substr(0, 32));
  d = out;
  ASSERT_EQ(Utf7nToU2n(&s, in.data() + in.size(), &d, out + 32), 0);
  EXPECT_EQ(U16(out, d), cjk.substr(32));
  // "+-" stands for "+": without room for it the next call gives it.
  const std::string plus = "a+-b";
  s = plus.data();
  d = out;
  ASSERT_EQ(Utf7nToU2n(&s, plus.data() + plus.size(), &d, out + 1), RSCPETOOLONG);
  ASSERT_EQ(Utf7nToU2n(&s, plus.data() + plus.size(), &d, out + 8), 0);
  EXPECT_EQ(U16(out, d), u"a+b");
}

// Errors of the text met by calls of every fixed room: the last call
// returns 16 and leaves the record one call leaves, after the units of one
// call; the 32-bit encoder's refusal likewise.
TEST(Utf7, ErrorsMetInPiecesOfEveryFixedRoomAreReportedAsInOneCall) {
  const std::string inputs[] = {
      "a\xC3"
      "bcdefgh",
      "+A-xyz+AKM-",
      "+AKN-abcdef",
      "\xC3+AKMAow-",
      "+AKM\xC3\xC3",
      "+",
  };
  for (const std::string &in : inputs) {
    rscpce_clear_error();
    int oneRc = -1;
    const U16 one = Decode(in, &oneRc);
    ASSERT_EQ(oneRc, RSCPEINVAL) << in;
    const std::string oneText = FinalText();
    for (size_t room = 1; room <= one.size() + 1; ++room) {
      rscpce_clear_error();
      U16 out;
      int rc = -1;
      ASSERT_TRUE(DecodeInPieces(in, room, room, &out, &rc)) << in << " room " << room;
      EXPECT_EQ(out, one) << in << " room " << room;
      EXPECT_EQ(rc, RSCPEINVAL) << in << " room " << room;
      EXPECT_EQ(FinalText(), oneText) << in << " room " << room;
    }
  }
  const int32_t refused[] = {0x65E5, 0x672C, 0xFFFD, 'x'};
  for (size_t room = 1; room <= 8; ++room) {
    const int32_t *s = refused;
    std::string got;
    int rc = RSCPETOOLONG;
    for (int calls = 0; rc == RSCPETOOLONG && calls < 16; ++calls) {
      char buf[8];
      char *d = buf;
      rc = U4nToUtf7n(&s, refused + 4, &d, buf + room, 0, 1);
      got.append(buf, d);
    }
    EXPECT_EQ(rc, RSCPEINVAL) << room;
    EXPECT_EQ(FinalText(), "Cannot convert 32 Bit to UTF-7") << room;
    EXPECT_EQ(got, "+ZeVnLA-") << room;
    EXPECT_EQ(s, refused + 3) << room;
  }
}

// After each kind of stop of a first text (the destination full at every
// room, an error, the end), a second text, in a buffer of its own or in the
// first one's, gives its one-call result: nothing held for the first text
// reaches it.
TEST(Utf7, SecondTextAfterFullErrorAndEndStopsAtEveryRoomGivesItsOneCallResult) {
  const std::string second = "AKM-x";  // read in a held sequence, a character
  const U16 firstTexts[] = {u"\u65E5\u672C\u8A9E\u306E", u"a\u00A3", u"\u00A3+"};
  for (const U16 &t : firstTexts)
    for (int verbose = 0; verbose < 2; ++verbose) {
      const std::string in = Encode(t, 0, verbose) + (verbose ? "\xC3" : "");
      std::vector<char> shared(in.begin(), in.end());
      for (size_t room = 1; room <= t.size() + 2; ++room) {
        // Decoder: stop, then the second text elsewhere and in place.
        for (int where = 0; where < 2; ++where) {
          const char *s = shared.data();
          uint16_t buf[8];
          uint16_t *d = buf;
          std::copy(in.begin(), in.end(), shared.begin());
          Utf7nToU2n(&s, shared.data() + shared.size(), &d, buf + room);
          std::string there = second;
          const char *s2 = where == 0 ? there.data() : shared.data();
          if (where == 1) std::copy(second.begin(), second.end(), shared.begin());
          const char *const e2 = s2 + second.size();
          uint16_t out[16];
          uint16_t *d2 = out;
          EXPECT_EQ(Utf7nToU2n(&s2, e2, &d2, out + 16), 0) << in << " room " << room;
          EXPECT_EQ(U16(out, d2), u"AKM-x") << in << " room " << room << " where " << where;
        }
        // Encoder: stop, then a second text of direct characters.
        const uint16_t *s = reinterpret_cast<const uint16_t *>(t.data());
        char buf[16];
        char *d = buf;
        U2nToUtf7n(&s, s + t.size(), &d, buf + room, 0, verbose);
        const U16 two = u"ab";
        const uint16_t *s2 = reinterpret_cast<const uint16_t *>(two.data());
        char out[16];
        char *d2 = out;
        EXPECT_EQ(U2nToUtf7n(&s2, s2 + 2, &d2, out + 16, 0, verbose), 0);
        EXPECT_EQ(std::string(out, d2), "ab") << Encode(t, 0, verbose) << " room " << room;
      }
    }
}

// Two texts converted in turns on one thread, each in pieces of a fixed
// room (a thread serving two streams): each stop waits for its own text's
// next call, whatever the other text did in between.
TEST(Utf7, TwoTextsInTurnsOnOneThreadEachGiveTheirOneCallResult) {
  const U16 texts[2] = {u"\u65E5\u672C\u8A9E\u306E\u30C6", u"a\u00A3\u20AC\u20ACb"};
  for (size_t room = 1; room <= 4; ++room) {
    // Decoders: both functions, two texts each.
    std::string in[2];
    const char *s[2];
    U16 got[2];
    std::u32string got4[2];
    const char *s4[2];
    int rc[2] = {RSCPETOOLONG, RSCPETOOLONG}, rc4[2] = {RSCPETOOLONG, RSCPETOOLONG};
    for (int i = 0; i < 2; ++i) {
      in[i] = Encode(texts[i], 0, 0);
      s[i] = s4[i] = in[i].data();
    }
    for (int calls = 0; calls < 64; ++calls)
      for (int i = 0; i < 2; ++i) {
        const char *const e = in[i].data() + in[i].size();
        if (rc[i] == RSCPETOOLONG) {
          uint16_t buf[4];
          uint16_t *d = buf;
          rc[i] = Utf7nToU2n(&s[i], e, &d, buf + room);
          got[i].append(buf, d);
        }
        if (rc4[i] == RSCPETOOLONG) {
          int32_t buf[4];
          int32_t *d = buf;
          rc4[i] = Utf7aToU4a(&s4[i], e, &d, buf + room);
          for (int32_t *p = buf; p < d; ++p) got4[i] += static_cast<char32_t>(*p);
        }
      }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(rc[i], 0) << i << " room " << room;
      EXPECT_EQ(got[i], texts[i]) << i << " room " << room;
      EXPECT_EQ(rc4[i], 0) << i << " room " << room;
      EXPECT_EQ(got4[i], std::u32string(texts[i].begin(), texts[i].end())) << i << " room " << room;
    }
    // Encoders: the bytes of characters taken that did not fit.
    const uint16_t *e[2];
    std::string out[2];
    int erc[2] = {RSCPETOOLONG, RSCPETOOLONG};
    for (int i = 0; i < 2; ++i) e[i] = reinterpret_cast<const uint16_t *>(texts[i].data());
    for (int calls = 0; calls < 64; ++calls)
      for (int i = 0; i < 2; ++i)
        if (erc[i] == RSCPETOOLONG) {
          char buf[4];
          char *d = buf;
          const uint16_t *const end =
              reinterpret_cast<const uint16_t *>(texts[i].data()) + texts[i].size();
          erc[i] = U2nToUtf7n(&e[i], end, &d, buf + room, 0, 0);
          out[i].append(buf, d);
        }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(erc[i], 0) << i << " room " << room;
      EXPECT_EQ(out[i], Encode(texts[i], 0, 0)) << i << " room " << room;
    }
  }
}

// A text given up at a stop, its buffer then filled with a new text of the
// same end and converted in pieces that pass the old stop's cursor: the old
// stop is gone with its buffer and never taken for the new text.
TEST(Utf7, TextGivenUpAtAStopLeavesNothingForANewTextInItsBuffer) {
  const std::string first = "+ZeVnLIqe-";
  const std::string second = "abcdefghij";
  std::vector<char> buf(first.begin(), first.end());
  const char *s = buf.data();
  uint16_t out[1];
  uint16_t *d = out;
  ASSERT_EQ(Utf7nToU2n(&s, buf.data() + buf.size(), &d, out + 1), RSCPETOOLONG);
  std::copy(second.begin(), second.end(), buf.begin());
  U16 got;
  int rc = -1;
  s = buf.data();
  rc = RSCPETOOLONG;
  for (int calls = 0; calls < 16 && rc == RSCPETOOLONG; ++calls) {
    d = out;
    rc = Utf7nToU2n(&s, buf.data() + buf.size(), &d, out + 1);
    got.append(out, d);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, u"abcdefghij");
  // The encoder likewise.
  const U16 wide = u"日本語", narrow = u"abc";
  std::vector<uint16_t> units(wide.begin(), wide.end());
  const uint16_t *es = units.data();
  char small[1];
  char *ed = small;
  ASSERT_EQ(U2nToUtf7n(&es, units.data() + 3, &ed, small + 1, 0, 0), RSCPETOOLONG);
  std::copy(narrow.begin(), narrow.end(), units.begin());
  es = units.data();
  std::string enc;
  rc = RSCPETOOLONG;
  for (int calls = 0; calls < 16 && rc == RSCPETOOLONG; ++calls) {
    ed = small;
    rc = U2nToUtf7n(&es, units.data() + 3, &ed, small + 1, 0, 0);
    enc.append(small, ed);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(enc, "abc");
}

// The bytes a call has taken are the caller's again when it returns (a
// stream reader refills them): the text's last call reports its error with
// the text one call would, not with what the buffer holds by then.
TEST(Utf7, ErrorOfATextInPiecesKeepsItsInputWhenTakenBytesAreReused) {
  const std::string in = "\xC3+ZeVnLA-";
  rscpce_clear_error();
  Decode(in);
  ZOR_UC one[80], two[80], p2[8];
  int l1 = 0, l2 = 0;
  rscpeFinalErrorParams(rscple_last_error(), one, &l1, 80, p2, &l2, 8);
  std::vector<char> buf(in.begin(), in.end());
  const char *s = buf.data();
  uint16_t out[1];
  int rc = RSCPETOOLONG;
  for (int calls = 0; rc == RSCPETOOLONG && calls < 16; ++calls) {
    uint16_t *d = out;
    const char *const before = s;
    rc = Utf7nToU2n(&s, buf.data() + buf.size(), &d, out + 1);
    std::fill(buf.data() + (before - buf.data()), const_cast<char *>(s), 'Z');
  }
  EXPECT_EQ(rc, RSCPEINVAL);
  int m1 = 0, m2 = 0;
  rscpeFinalErrorParams(rscple_last_error(), two, &m1, 80, p2, &m2, 8);
  EXPECT_EQ(std::basic_string<ZOR_UC>(two, m1), std::basic_string<ZOR_UC>(one, l1));
}

}  // namespace
