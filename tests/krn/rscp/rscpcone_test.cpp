// Single-character and unit-wise conversion on converter objects.
#include "krn/rscp/rscpcone.h"

#include <gtest/gtest.h>

#include <string>

#include "rscpcv_harness.h"

using namespace rscptest;

namespace {

// Checks what calls on a converter object return besides the bytes: how far both cursors moved,
// what they report about a bad character and which mode they leave behind. Call runs the two
// members that share the plain cursor signature and folds the result into an Outcome. The tests of
// the other two set up cursors or lengths themselves, as those take different arguments. Activated
// supplies the objects, ready for conversion.
struct Outcome {
  int rc;
  std::string out;
  int consumed;
};

template <typename F>
Outcome Call(F fn, rscpCObj_t &o, const std::string &in, int room) {
  std::string buf(static_cast<size_t>(room) + 1, '\x5A');
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  // The call must run first, as it moves op and ip; the output and the consumed count below are
  // read from where it left them.
  Outcome r{fn(&o, &op, op + room, &ip, ip + in.size()), "", 0};
  r.out.assign(buf.data(), reinterpret_cast<char *>(op) - buf.data());
  r.consumed = static_cast<int>(reinterpret_cast<const char *>(ip) - in.data());
  EXPECT_EQ(buf[static_cast<size_t>(room)], '\x5A') << "written past the output end";
  return r;
}

TEST(ConvInfoSubst, FindsTheFirstBadCharacterThenSubstitutes) {
  rscpCObj_t o = Activated("4110", "1100", 0);
  const std::string in = "ab\xC4\x80" "cd";
  std::string buf(16, '\0');
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  int added = 5, inDone = -1, outDone = -1;
  char bad[8] = {};
  // badLen goes in as the capacity and comes back as the length filled: the bad character's two
  // bytes and the c behind them.
  unsigned badLen = 3;
  EXPECT_EQ(rscpCConvertInfoSubst(&o, &op, op + 16, &ip, ip + in.size(), &added, &inDone,
                                  &outDone, bad, &badLen),
            0);
  EXPECT_EQ(inDone, 2);
  EXPECT_EQ(outDone, 2);
  EXPECT_EQ(badLen, 3u);
  EXPECT_EQ(std::string(bad, 3), "\xC4\x80" "c");
  // From 5 to 6: the call adds to the caller's count instead of setting it, and counts one for the
  // pair C4 80 though it writes two hashes.
  EXPECT_EQ(added, 6);
  EXPECT_EQ(std::string(buf.data(), reinterpret_cast<char *>(op) - buf.data()), "ab##cd");
  EXPECT_EQ(reinterpret_cast<const char *>(ip), in.data() + in.size());

  // A convertible input and a full output stand as the first call gave them.
  rscpCObj_t p = Activated("4110", "1100", 0);
  badLen = 3;
  op = reinterpret_cast<ZOR_RAW *>(buf.data());
  ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  EXPECT_EQ(rscpCConvertInfoSubst(&p, &op, op + 1, &ip, ip + in.size(), nullptr, nullptr,
                                  nullptr, bad, &badLen),
            RSCPETOOLONG);
  EXPECT_EQ(badLen, 0u);
}

TEST(ConvOneChar, WindowsGrowToOneWholeCharacter) {
  struct Case {
    const char *from, *to;
    std::string in;
    int room;
    int rc;
    std::string out;
    int consumed;
  };
  const Case cases[] = {
      {"1100", "4110", "\xE9x", 8, 0, "\xC3\xA9", 1},      // output window grows to 2
      {"8000", "4110", "\x82\xA0x", 8, 0, "\xE3\x81\x82", 2},  // input widened once
      {"1100", "4110", "x", 8, 0, "x", 1},
      {"1100", "4110", "\xE9", 1, RSCPETOOLONG, "", 0},    // no window holds it
      {"8000", "4110", "\x82", 8, RSCPEUNIQ, "", 0},       // half a character
      {"1100", "4110", "", 8, RSCPEUNIQ, "", 0},
  };
  for (const Case &c : cases) {
    // The broken mode differs from Activated's default so that the last check sees a real restore.
    // A half character still answers RSCPEUNIQ, although the object's own mode is
    // rscpbroken_like_miss.
    rscpCObj_t o = Activated(c.from, c.to, 1, rscpbroken_like_miss);
    const Outcome r = Call(rscpCConvOneChar, o, c.in, c.room);
    EXPECT_EQ(r.rc, c.rc) << c.from << " " << c.in;
    EXPECT_EQ(r.out, c.out) << c.from << " " << c.in;
    EXPECT_EQ(r.consumed, c.consumed) << c.from << " " << c.in;
    EXPECT_EQ(o.broken, rscpbroken_like_miss) << "broken mode restored";
  }
  rscpCObj_t t = Activated("1100", "4110", 1, rscpbroken_stop_finally, rscpfill_and_trunc_spaces);
  EXPECT_EQ(Call(rscpCConvOneChar, t, "x", 8).rc, RSCPECALL);
}

TEST(ConvBaseChars, BadUnitsBecomeHash) {
  // U+00E6 has no place in ISO-8859-2.
  rscpCObj_t o = Activated("1100", "1401", 0);
  Outcome r = Call(rscpCConvBaseChars, o, "a\xE6z", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "a#z");
  EXPECT_EQ(r.consumed, 3);
  r = Call(rscpCConvBaseChars, o, "abc", 2);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.out, "ab");
  // UTF-16 units: an odd rest is half a unit.
  rscpCObj_t u = Activated("4103", "1100", 0);
  // The explicit length keeps the embedded zeros: five bytes make two units and a half.
  r = Call(rscpCConvBaseChars, u, std::string("a\0b\0c", 5), 8);
  EXPECT_EQ(r.rc, RSCPEUNIQ);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(Call(rscpCConvBaseChars, u, "a", 8).rc, RSCPEUNIQ);
}

TEST(ConvLengths, BothLengthsBecomeWhatWasDone) {
  rscpCObj_t o = Activated("1100", "4110", 1);
  char out[3];
  int outLen = 3, inLen = 3;
  // The text would need 1 + 2 + 2 = 5 bytes; a and the first E9 fill the 3 given, so one input
  // byte is left.
  EXPECT_EQ(rscpc_convert(out, &outLen, "a\xE9\xE9", &inLen, &o), RSCPETOOLONG);
  EXPECT_EQ(outLen, 3);
  EXPECT_EQ(inLen, 2);
  EXPECT_EQ(std::string(out, 3), "a\xC3\xA9");
  outLen = -1;
  EXPECT_EQ(rscpc_convert(out, &outLen, "a", &inLen, &o), RSCPEINVAL);
}

}  // namespace
