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
#include <thread>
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
  // Without "-" asked for, a caller that goes on from the cursor past the
  // refused value must still find the sequence closed before the "b" it
  // writes next (Python decodes "a+AKM-b" to "a\u00A3b"; "a+AKMb" is a
  // partial character).
  s = in;
  d = out;
  EXPECT_EQ(U4nToUtf7n(&s, in + 4, &d, out + sizeof out, 0, 0), RSCPEINVAL);
  ASSERT_EQ(s, in + 3);
  EXPECT_EQ(U4nToUtf7n(&s, in + 4, &d, out + sizeof out, 0, 0), 0);
  EXPECT_EQ(std::string(out, d), "a+AKM-b");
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

// Calls the encoder from the cursors until the text is used up, the first
// call with `first` bytes of room and the others with `room`; false when a
// call of `room` returned 32 without writing anything.
bool EncodeInPieces(const U16 &t, size_t first, size_t room, int optional, int verbose,
                    std::string *out) {
  const uint16_t *src = reinterpret_cast<const uint16_t *>(t.data());
  const uint16_t *const end = src + t.size();
  out->clear();
  for (size_t r = first;; r = room) {
    std::vector<char> buf(r);
    char *dst = buf.data();
    const int rc = U2nToUtf7n(&src, end, &dst, buf.data() + r, optional, verbose);
    out->append(buf.data(), dst);
    if (rc == 0 && src == end) return true;
    if (rc != RSCPETOOLONG || (dst == buf.data() && r == room)) return false;
  }
}

// The same for the decoder; *rc is the last call's result.
bool DecodeInPieces(const std::string &in, size_t first, size_t room, U16 *out, int *rc) {
  const char *src = in.data();
  const char *const end = src + in.size();
  out->clear();
  for (size_t r = first;; r = room) {
    std::vector<uint16_t> buf(r);
    uint16_t *dst = buf.data();
    *rc = Utf7nToU2n(&src, end, &dst, buf.data() + r);
    out->append(buf.begin(), buf.begin() + (dst - buf.data()));
    if (*rc != RSCPETOOLONG) return src == end;
    if (dst == buf.data() && r == room) return false;
  }
}

// Text with sequences of every bit phase, a supplementary character, "+"
// and "-" inside and after sequences, base64 and other direct characters
// right after them, and a sequence longer than any small room.
const U16 kPieceTexts[] = {
    u"\u00A31",
    u"x\u00A3y",
    u"ab\u00A3\u00A3-c+d\u65E5\u672C!x",
    u"a\U0001F600b\u00A3.",
    u"\u00A3+-+\u20AC\u20AC\u20AC-",
    u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059",
    u"!\"#~\\ \u00E9A",
};

// The room that always takes the next character: "+", its sextets and what
// closes them; 5 bytes, 8 for a surrogate pair (which goes whole).
size_t Widest(const U16 &t) {
  for (char16_t u : t)
    if (u >= 0xD800 && u <= 0xDBFF) return 8;
  return 5;
}

// A stop closes an open sequence and never parts a surrogate pair, so every
// piece is whole UTF-7 and glibc reads the pieces together as the text, at
// every room size and whatever room the first call had. A stop before a
// direct character writes exactly what one call writes.
TEST(Utf7, EncoderGoesOnFromTheCursors) {
  for (const U16 &t : kPieceTexts)
    for (int optional = 0; optional < 2; ++optional)
      for (int verbose = 0; verbose < 2; ++verbose) {
        const std::string whole = Encode(t, optional, verbose);
        for (size_t room = 1; room <= whole.size() + 1; ++room)
          for (size_t first : {room, whole.size() + 8}) {
            std::string pieces, back;
            if (!EncodeInPieces(t, room, first, optional, verbose, &pieces)) {
              EXPECT_LT(room, Widest(t)) << whole;
              continue;
            }
            ASSERT_TRUE(Iconv("UTF-16LE", "UTF-7", pieces, &back)) << pieces;
            EXPECT_EQ(Units(back), t) << whole << " in pieces of " << room << ": " << pieces;
          }
      }
  // "£1": one call writes "+AKM-1"; the room of "+AK" alone takes nothing.
  std::string out;
  for (size_t first = 1; first <= 6; ++first) {
    ASSERT_TRUE(EncodeInPieces(u"\u00A31", first, 16, 0, 0, &out));
    EXPECT_EQ(out, "+AKM-1") << first;
  }
  // A stop inside a sequence closes it with "-" before the next "+".
  ASSERT_TRUE(EncodeInPieces(u"\u00A3\u00A3", 5, 5, 0, 0, &out));
  EXPECT_EQ(out, "+AKM-+AKM");
  // The 32-bit encoder stops the same way.
  const int32_t in[] = {0xA3, '1'};
  char buf[4];
  const int32_t *s = in;
  char *d = buf;
  EXPECT_EQ(U4nToUtf7n(&s, in + 2, &d, buf + 4, 0, 0), RSCPETOOLONG);
  EXPECT_EQ(s, in);
  EXPECT_EQ(d, buf);
}

// A full destination inside a sequence stands at its "+", so the text of
// pieces is the text of one call at every room that holds the longest
// sequence's characters; a smaller room takes nothing at that "+".
TEST(Utf7, DecoderGoesOnFromTheCursors) {
  for (const U16 &t : kPieceTexts)
    for (int verbose = 0; verbose < 2; ++verbose) {
      const std::string in = Encode(t, 0, verbose);
      size_t longest = 0, run = 0;  // the most characters of one sequence
      for (char16_t u : t) {
        run = u >= 0x80 || (u != ' ' && !std::isalnum(u) && !std::strchr("'(),-./:?", u)) ? run + 1
                                                                                          : 0;
        longest = std::max(longest, run);
      }
      for (size_t room = 1; room <= t.size() + 1; ++room)
        for (size_t first : {room, t.size() + 8}) {
          U16 out;
          int rc = -1;
          if (!DecodeInPieces(in, room, first, &out, &rc)) {
            EXPECT_LT(room, longest) << in;
            continue;
          }
          EXPECT_EQ(out, t) << in << " in pieces of " << room;
          EXPECT_EQ(rc, 0);
        }
    }
  // "x+AKM-y": one unit of room stops at the "+", the second call goes on.
  const std::string in = "x+AKM-y";
  const char *s = in.data();
  uint16_t out[8];
  uint16_t *d = out;
  ASSERT_EQ(Utf7nToU2n(&s, in.data() + in.size(), &d, out + 1), RSCPETOOLONG);
  EXPECT_EQ(FinalText(), "dest buffer overflow");
  EXPECT_EQ(s - in.data(), 1);
  EXPECT_EQ(d - out, 1);
  ASSERT_EQ(Utf7nToU2n(&s, in.data() + in.size(), &d, out + 8), 0);
  EXPECT_EQ(U16(out, d), u"x\u00A3y");
  // "+-" stands for "+": without room for it the cursor stays at the "+".
  const std::string plus = "a+-b";
  s = plus.data();
  d = out;
  ASSERT_EQ(Utf7nToU2n(&s, plus.data() + plus.size(), &d, out + 1), RSCPETOOLONG);
  EXPECT_EQ(s - plus.data(), 1);
  ASSERT_EQ(Utf7nToU2n(&s, plus.data() + plus.size(), &d, out + 8), 0);
  EXPECT_EQ(U16(out, d), u"a+b");
}

// ------------------------------------------------- the table of callers

// One of the four functions on one text, driven by a caller that keeps what
// each call wrote, goes on from the cursors and doubles its room only after
// a call that took nothing and wrote nothing. The input lies in a buffer of
// its own with spare room behind it, where a test may lay a new text.
enum Fn { kEnc16, kEnc32, kDec16, kDec32 };

struct Piecewise {
  Fn fn;
  int optional = 0, verbose = 0;
  std::vector<uint16_t> in16;
  std::vector<int32_t> in32;
  std::string in8;
  size_t pos = 0, end = 0;
  size_t room = 1;
  std::vector<uint32_t> out;  // bytes or units written, in order
  int lastRc = -1;
  bool invalid = false;  // a call returned 16, or stopped with 16 first in its record
  bool done = false;

  // The text's input units: UTF-16 for the encoders (the 32-bit one takes
  // them as values), bytes for the decoders.
  Piecewise(Fn f, const std::vector<uint32_t> &units, size_t firstRoom, int opt = 0, int verb = 0)
      : fn(f), optional(opt), verbose(verb), room(firstRoom) {
    Lay(units, 0);
  }

  // Lays units at `at` of the same buffer and makes them the whole input
  // from there: a new text where the old one was given up.
  void Lay(const std::vector<uint32_t> &units, size_t at) {
    const size_t size = at + units.size() + 16;
    in16.resize(size);
    in32.resize(size);
    in8.resize(size);
    for (size_t i = 0; i < units.size(); ++i) {
      in16[at + i] = static_cast<uint16_t>(units[i]);
      in32[at + i] = static_cast<int32_t>(units[i]);
      in8[at + i] = static_cast<char>(units[i]);
    }
    pos = at;
    end = at + units.size();
    out.clear();
    lastRc = -1;
    invalid = done = false;
  }

  // One call; false once the text has ended.
  bool Step() {
    if (done) return false;
    size_t took = 0, wrote = 0;
    if (fn == kEnc16 || fn == kEnc32) {
      std::vector<char> buf(room);
      char *d = buf.data();
      if (fn == kEnc16) {
        const uint16_t *s = in16.data() + pos;
        lastRc = U2nToUtf7n(&s, in16.data() + end, &d, buf.data() + room, optional, verbose);
        took = static_cast<size_t>(s - (in16.data() + pos));
      } else {
        const int32_t *s = in32.data() + pos;
        lastRc = U4nToUtf7n(&s, in32.data() + end, &d, buf.data() + room, optional, verbose);
        took = static_cast<size_t>(s - (in32.data() + pos));
      }
      wrote = static_cast<size_t>(d - buf.data());
      for (size_t i = 0; i < wrote; ++i) out.push_back(static_cast<unsigned char>(buf[i]));
    } else {
      const char *s = in8.data() + pos;
      if (fn == kDec16) {
        std::vector<uint16_t> buf(room);
        uint16_t *d = buf.data();
        lastRc = Utf7nToU2n(&s, in8.data() + end, &d, buf.data() + room);
        wrote = static_cast<size_t>(d - buf.data());
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(wrote));
      } else {
        std::vector<int32_t> buf(room);
        int32_t *d = buf.data();
        lastRc = Utf7aToU4a(&s, in8.data() + end, &d, buf.data() + room);
        wrote = static_cast<size_t>(d - buf.data());
        for (size_t i = 0; i < wrote; ++i) out.push_back(static_cast<uint32_t>(buf[i]));
      }
      took = static_cast<size_t>(s - (in8.data() + pos));
    }
    pos += took;
    if (lastRc == RSCPEINVAL ||
        (lastRc == RSCPETOOLONG && rscpeStartingErrorCode(rscple_last_error()) == RSCPEINVAL))
      invalid = true;
    if (lastRc != RSCPETOOLONG)
      done = true;
    else if (took == 0 && wrote == 0)
      room *= 2;
    return !done;
  }

  void Finish() {
    for (int calls = 0; Step(); ++calls) ASSERT_LT(calls, 10000);
  }

  int FinalCode() const { return invalid ? RSCPEINVAL : lastRc; }
};

std::vector<uint32_t> UnitsOf(const U16 &t) { return std::vector<uint32_t>(t.begin(), t.end()); }
std::vector<uint32_t> UnitsOf(const std::string &b) {
  std::vector<uint32_t> v;
  for (unsigned char c : b) v.push_back(c);
  return v;
}
std::string BytesOf(const std::vector<uint32_t> &v) { return std::string(v.begin(), v.end()); }

struct Row {
  Fn fn;
  std::vector<uint32_t> in;
  int optional, verbose;
};

// Texts of every bit phase, a supplementary character, "+" and "-" inside
// and after sequences, base64 right after them, long sequences, the
// 32-bit encoder's refused value, and decoder input with each error.
std::vector<Row> TableRows() {
  const U16 texts[] = {
      u"\u00A31",
      u"x\u00A3y",
      u"ab\u00A3\u00A3-c+d\u65E5\u672C!x",
      u"a\U0001F600b\u00A3.",
      u"\u00A3+-+\u20AC\u20AC\u20AC-",
      u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059",
      u"!\"#~\\ \u00E9A\U0001F600\U0001F600",
      u"\u65E5\u672C",
  };
  std::vector<Row> rows;
  for (const U16 &t : texts)
    for (int optional = 0; optional < 2; ++optional)
      for (int verbose = 0; verbose < 2; ++verbose) {
        rows.push_back({kEnc16, UnitsOf(t), optional, verbose});
        rows.push_back({kEnc32, UnitsOf(t), optional, verbose});
        const std::string enc = Encode(t, optional, verbose);
        rows.push_back({kDec16, UnitsOf(enc), 0, 0});
        rows.push_back({kDec32, UnitsOf(enc), 0, 0});
      }
  rows.push_back({kEnc32, {0x65E5, 0x672C, 0xFFFD, 'x'}, 0, 1});
  for (const std::string bad :
       {"+ZeVnLA-",
        "a\xC3"
        "bcdefgh",
        "+A-xyz+AKM-", "+AKN-abcdef", "\xC3+AKMAow-", "+AKM\xC3\xC3", "+", "+-+-", "x+AKMAow-+-"}) {
    rows.push_back({kDec16, UnitsOf(bad), 0, 0});
    rows.push_back({kDec32, UnitsOf(bad), 0, 0});
  }
  return rows;
}

bool IsEncoder(Fn fn) { return fn == kEnc16 || fn == kEnc32; }

// A caller that starts at every room from 1 to the widest unit plus one
// ends with the one call's result and code, and with what Python's codec
// says: an encoder's pieces, which may close and reopen a sequence, by the
// units they decode to; a decoder's by its units. After every stop a new
// text laid at the stop's cursor in the same buffer, on the same thread,
// gives its fresh result: nothing of the given-up text reaches it.
TEST(Utf7, EveryRoomGivesTheOneCallResultAndPythonsAndAFreshTextAfterEveryStop) {
  const std::vector<Row> rows = TableRows();
  const std::vector<uint32_t> fresh = UnitsOf(std::string("+ZeVnLA-"));
  std::vector<std::string> ask;
  std::vector<std::vector<uint32_t>> expectDecoded;  // per question
  std::vector<std::string> what;
  for (const Row &row : rows) {
    rscpce_clear_error();
    Piecewise one(row.fn, row.in, 4096, row.optional, row.verbose);
    one.Finish();
    ASSERT_TRUE(one.done);
    const std::string name = std::to_string(row.fn) + " " + Hex(BytesOf(row.in));
    // The widest unit: 8 bytes for an encoder, the whole output for a
    // decoder (a sequence is a unit); one more.
    const size_t widest = IsEncoder(row.fn) ? 9 : one.out.size() + 1;
    for (size_t first = 1; first <= widest; ++first) {
      rscpce_clear_error();
      Piecewise p(row.fn, row.in, first, row.optional, row.verbose);
      p.Finish();
      EXPECT_EQ(p.FinalCode(), one.FinalCode()) << name << " room " << first;
      EXPECT_EQ(p.pos, one.pos) << name << " room " << first;
      if (IsEncoder(row.fn)) {
        // Judged by the units the pieces decode to, here and in Python.
        U16 units;
        int rc = -1;
        units = Decode(BytesOf(p.out), &rc);
        U16 oneUnits = Decode(BytesOf(one.out), &rc);
        EXPECT_EQ(units, oneUnits) << name << " room " << first << ": " << BytesOf(p.out);
        if (first == 1 || first == widest) {
          ask.push_back("D " + Hex(BytesOf(p.out)));
          std::vector<uint32_t> encoded;  // the 32-bit encoder's refused value is not
          for (size_t i = 0; i < p.pos; ++i)
            if (row.fn == kEnc16 || row.in[i] <= 0xFFFC) encoded.push_back(row.in[i]);
          expectDecoded.push_back(encoded);
          what.push_back(name + " room " + std::to_string(first));
        }
      } else {
        EXPECT_EQ(p.out, one.out) << name << " room " << first;
      }
      // A new text at every stop of this caller, in the given-up buffer.
      for (size_t stops = 1;; ++stops) {
        Piecewise q(row.fn, row.in, first, row.optional, row.verbose);
        size_t made = 0;
        while (made < stops && q.Step())
          if (q.lastRc == RSCPETOOLONG) ++made;
        if (q.done) break;
        const bool enc = IsEncoder(row.fn);
        const std::vector<uint32_t> next = enc ? UnitsOf(U16(u"\u65E5\u672C")) : fresh;
        q.Lay(next, q.pos);
        q.room = first;
        q.Finish();
        Piecewise alone(row.fn, next, 4096, row.optional, row.verbose);
        alone.Finish();
        if (enc)
          EXPECT_EQ(Decode(BytesOf(q.out)), Decode(BytesOf(alone.out)))
              << name << " stop " << stops;
        else
          EXPECT_EQ(q.out, alone.out) << name << " stop " << stops;
        EXPECT_EQ(q.FinalCode(), alone.FinalCode()) << name << " stop " << stops;
      }
    }
    if (!IsEncoder(row.fn) && one.FinalCode() == 0) {
      ask.push_back("D " + Hex(BytesOf(row.in)));
      expectDecoded.push_back(one.out);
      what.push_back(name);
    }
  }
  const std::vector<std::string> answers = Python(ask);
  ASSERT_EQ(answers.size(), ask.size()) << "python3 peer";
  for (size_t i = 0; i < ask.size(); ++i) {
    const U16 theirs = Units(Unhex(answers[i]));
    U16 ours;
    for (uint32_t u : expectDecoded[i]) ours += static_cast<char16_t>(u);
    EXPECT_EQ(theirs, ours) << what[i] << ": " << ask[i];
  }
}

// Nine texts converted in turns on one thread, each from a room of one,
// and a text begun on one thread and continued on another: each gives its
// own one-call result.
TEST(Utf7, NineTextsInTurnsAndATextContinuedOnAnotherThreadGiveTheirOwnResults) {
  const std::vector<uint32_t> dec = UnitsOf(std::string("+ZeVnLA-"));
  const std::vector<uint32_t> enc = UnitsOf(U16(u"+\u65E5\u672C"));
  for (Fn fn : {kEnc16, kEnc32, kDec16, kDec32}) {
    const std::vector<uint32_t> &in = IsEncoder(fn) ? enc : dec;
    Piecewise one(fn, in, 4096);
    one.Finish();
    std::vector<Piecewise> turns;
    for (int i = 0; i < 12; ++i) turns.emplace_back(fn, in, 1);
    for (bool any = true; any;) {
      any = false;
      for (Piecewise &p : turns) any = p.Step() || any;
    }
    for (const Piecewise &p : turns) {
      EXPECT_EQ(p.FinalCode(), one.FinalCode()) << fn;
      if (IsEncoder(fn))
        EXPECT_EQ(Decode(BytesOf(p.out)), Decode(BytesOf(one.out))) << fn << " " << BytesOf(p.out);
      else
        EXPECT_EQ(p.out, one.out) << fn;
    }
    for (size_t first = 1; first <= 9; ++first) {
      Piecewise p(fn, in, first);
      while (p.Step() && p.out.empty()) {
      }
      std::thread other([&p] { p.Finish(); });
      other.join();
      EXPECT_EQ(p.FinalCode(), one.FinalCode()) << fn << " room " << first;
      if (IsEncoder(fn))
        EXPECT_EQ(Decode(BytesOf(p.out)), Decode(BytesOf(one.out))) << fn << " room " << first;
      else
        EXPECT_EQ(p.out, one.out) << fn << " room " << first;
    }
  }
}

// A decoder that met an error of the text and then stopped with its
// output full returns 32 with the error first in its record, so a caller
// in pieces learns of it although the call that ends the text returns 0.
TEST(Utf7, ErrorMetBeforeAStopStaysFirstInTheStopsRecord) {
  const std::string in = "\xC3+ZeVnLA-x";
  const char *s = in.data();
  uint16_t out[2];
  uint16_t *d = out;
  rscpce_clear_error();
  ASSERT_EQ(Utf7nToU2n(&s, in.data() + in.size(), &d, out + 2), RSCPETOOLONG);
  EXPECT_EQ(s - in.data(), 1);
  EXPECT_EQ(d - out, 1);
  EXPECT_EQ(rscpeStartingErrorCode(rscple_last_error()), RSCPEINVAL);
  EXPECT_EQ(rscpeFinalErrorCode(rscple_last_error()), RSCPETOOLONG);
  EXPECT_EQ(FinalText(), "dest buffer overflow");
  // A stop without an error of the text leaves the overflow alone.
  s = in.data() + 1;
  d = out;
  ASSERT_EQ(Utf7nToU2n(&s, in.data() + in.size(), &d, out + 1), RSCPETOOLONG);
  EXPECT_EQ(rscpeStartingErrorCode(rscple_last_error()), RSCPETOOLONG);
}

}  // namespace
