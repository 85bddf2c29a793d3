// Conversions in pieces against one call, for the Unicode forms, single-
// byte and EBCDIC pages, the East Asian double-byte pages and ISO-2022 on
// either side: every output room from 1 up with each call going on from
// the cursors of the one before, and the input in chunks of every size.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/engine/rscpcv.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"

using namespace rscptest;

namespace {

class Pieces : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
};

// Latin, a supplementary character, CJK ideographs, kana of both widths,
// a line end: every page of a row gets what it holds and substitutes for
// the rest.
const std::string kLatin = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z\r\n";
const std::string kJapanese =
    "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E b\xEF\xBD\xB1\xEF\xBD\xB2 \xE3\x81\x82"
    "c\xE4\xB8\x80\xF0\x9F\x98\x80"
    "1";
const std::string kChinese = "x\xE4\xB8\xAD\xE6\x96\x87y\xE4\xB8\x80\xC3\xA4";
const std::string kKorean = "k\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4-\xE4\xB8\x80";

struct Row {
  const char *in;
  const char *out;
  const std::string *text;  // UTF-8, turned into the input page by one call
  int maxChar;              // the most bytes one character writes
  const char *charset;      // an output whose shifts follow the calls
  int broken = rscpbroken_stop_restartable;
};

TEST_F(Pieces, EveryRoomAndEveryInputChunkGiveTheOneCallResult) {
  const Row rows[] = {
      // Unicode forms both ways and between each other.
      {"4110", "4102", &kJapanese, 4, nullptr},
      {"4110", "4103", &kLatin, 4, nullptr},
      {"4110", "4104", &kJapanese, 4, nullptr},
      {"4110", "4105", &kLatin, 4, nullptr},
      {"4102", "4110", &kJapanese, 4, nullptr},
      {"4103", "4110", &kLatin, 4, nullptr},
      // (A UCS-4 value above U+10FFFF goes out in the six-byte form.)
      {"4104", "4110", &kJapanese, 6, nullptr},
      {"4105", "4110", &kLatin, 6, nullptr},
      {"4102", "4103", &kJapanese, 4, nullptr},
      {"4103", "4105", &kJapanese, 4, nullptr},
      {"4105", "4102", &kLatin, 4, nullptr},
      // Single-byte and EBCDIC pages.
      {"1100", "4110", &kLatin, 4, nullptr},
      {"4110", "1100", &kLatin, 4, nullptr},
      {"0100", "4103", &kLatin, 4, nullptr},
      {"4103", "0100", &kLatin, 4, nullptr},
      // Double-byte pages through the tables and between each other.
      {"8000", "4110", &kJapanese, 4, nullptr},
      {"4110", "8000", &kJapanese, 4, nullptr},
      {"8000", "4103", &kJapanese, 4, nullptr},
      {"4103", "8000", &kJapanese, 4, nullptr},
      {"8402", "4110", &kJapanese, 4, nullptr},
      {"4110", "8402", &kJapanese, 4, nullptr},
      {"8300", "4110", &kChinese, 4, nullptr},
      {"4110", "8300", &kChinese, 4, nullptr},
      {"8400", "4110", &kChinese, 4, nullptr},
      {"4110", "8400", &kChinese, 4, nullptr},
      {"8500", "4110", &kKorean, 4, nullptr},
      {"4110", "8500", &kKorean, 4, nullptr},
      // ISO-2022 input (its shift holds across calls in the restartable
      // mode) and output (each call opens and closes its own shifts).
      {"8200", "4110", &kJapanese, 4, nullptr},
      {"8200", "8000", &kJapanese, 4, nullptr},
      // A stop at a full output keeps the input's shift in every mode.
      {"8200", "4110", &kJapanese, 4, nullptr, rscpbroken_stop_finally},
      {"8200", "8000", &kJapanese, 4, nullptr, rscpbroken_stop_finally},
      {"8200", "4103", &kJapanese, 4, nullptr, rscpbroken_like_miss},
      {"8000", "8200", &kJapanese, 9, "ISO-2022-JP"},
      {"4110", "8200", &kJapanese, 9, "ISO-2022-JP"},
  };
  for (const Row &r : rows) {
    const std::string what =
        std::string(r.in) + "->" + r.out + " broken " + std::to_string(r.broken);
    SCOPED_TRACE(what);
    std::string in = *r.text;
    if (std::string(r.in) != "4110") {
      rscpCObj_t to = Activated("4110", r.in);
      const Result made = Convert(to, in, Roomy(in));
      ASSERT_EQ(made.rc, 0);
      in = made.out;
    }
    ExpectPieces(Activated(r.in, r.out, 1, r.broken), in, what, r.maxChar, r.charset);
  }
}

// The same object used for a second text after each kind of stop of a
// first one: every output room's full stop, an invalid or cut character, and
// the end, also inside an ISO-2022 shift. The second text gives what a fresh
// object gives, in every mode but the restartable one, whose shift is meant
// to hold into the next call. The ISO-2022 first texts shift to JIS X 0208
// and stop there, so a held shift would read "AB" as one kanji.
TEST_F(Pieces, SecondTextAfterEveryRoomsFullInvalidAndEndStopPerPairAndMode) {
  struct Pair {
    const char *in;
    const char *out;
    const std::string *text;
  } pairs[] = {
      {"8200", "4110", &kJapanese}, {"8200", "8000", &kJapanese}, {"8200", "4103", &kJapanese},
      {"8000", "4110", &kJapanese}, {"4110", "8200", &kJapanese}, {"4110", "1100", &kLatin},
      {"8500", "4110", &kKorean},
  };
  const std::string kShifted = "a\x1B$B0!0\"", kCut = kShifted + "0";
  const std::string second = "AB\x1B$B0!\x1B(Bz";
  for (const Pair &p : pairs)
    for (int broken : {rscpbroken_stop_finally, rscpbroken_like_miss})
      for (int mode : {1, 0}) {
        const std::string what = std::string(p.in) + "->" + p.out + " broken " +
                                 std::to_string(broken) + " mode " + std::to_string(mode);
        SCOPED_TRACE(what);
        const bool jis = std::string(p.in) == "8200";
        std::string in = *p.text;
        if (std::string(p.in) != "4110") {
          rscpCObj_t to = Activated("4110", p.in);
          const Result made = Convert(to, in, Roomy(in));
          ASSERT_EQ(made.rc, 0);
          in = made.out;
        }
        const std::string two = jis ? second : in;
        const rscpCObj_t proto = Activated(p.in, p.out, mode, broken);
        rscpCObj_t fresh = proto;
        const Result want = Convert(fresh, two, Roomy(two));
        // First texts: the row's, and for ISO-2022 one ending shifted and
        // one cut inside its shift.
        std::vector<std::string> firsts{in};
        if (jis) firsts.insert(firsts.end(), {kShifted, kCut});
        for (const std::string &first : firsts) {
          rscpCObj_t one = proto;
          const Result whole = Convert(one, first, Roomy(first));
          for (int room = 0; room <= static_cast<int>(whole.out.size()); ++room) {
            rscpCObj_t o = proto;
            const Result a = Convert(o, first, room == 0 ? Roomy(first) : room);
            if (room > 0 && a.rc != RSCPETOOLONG) continue;
            const Result b = Convert(o, two, Roomy(two));
            ASSERT_EQ(b.rc, want.rc) << "after rc " << a.rc << " room " << room;
            ASSERT_EQ(b.out, want.out) << "after rc " << a.rc << " room " << room;
            ASSERT_EQ(b.consumed, want.consumed) << "after rc " << a.rc << " room " << room;
          }
        }
      }
  // A stop with the output full inside the shift still goes on from the
  // cursors: "0!" and "0"" are U+4E9C and U+5516.
  rscpCObj_t o = Activated("8200", "4110", 1, rscpbroken_stop_finally);
  const Result a = Convert(o, kShifted + "\x1B(Bb", 4);
  ASSERT_EQ(a.rc, RSCPETOOLONG);
  ASSERT_EQ(a.out, "a\xE4\xBA\x9C");
  const Result b = Convert(o, (kShifted + "\x1B(Bb").substr(static_cast<size_t>(a.consumed)), 64);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.out,
            "\xE5\x94\x96"
            "b");
}

// A room that never grows, from one byte up to past the widest character
// of the pair, for every kind of pair: each call of such a room moves on
// (takes input or writes output) until the text ends or meets an error, the
// pieces give what one call gives (its result, input taken and bytes; an
// output whose shifts follow the calls compared as text), and after every
// stop the object used for a second text gives what a fresh object gives.
// Rows without substitution or with a cut last character stop at an error
// that the pieces must report as the one call does.
TEST_F(Pieces, EveryFixedRoomUpToTheWidestCharacterPerPairKindMovesOnToOneCallsResult) {
  struct Room {
    const char *in;
    const char *out;
    std::string text;  // UTF-8, turned into the input page by one call
    int widest;        // the most bytes one character writes
    int mode;          // substitution
    int broken;
    const char *charset;  // an output whose shifts follow the calls
    std::string tail;     // input bytes behind the text (a cut character)
  };
  const std::string emoji =
      "ab\xF0\x9F\x98\x80"
      "c";
  const Room rows[] = {
      // Single-byte and EBCDIC pages.
      {"4110", "1100", kLatin, 1, 1, rscpbroken_stop_finally, nullptr, ""},
      {"1100", "4110", "a\xC3\xA4\xC3\xBF", 2, 1, rscpbroken_stop_finally, nullptr, ""},
      {"0100", "4103", "A\xC3\xA4z", 2, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4103", "0100", kLatin, 1, 1, rscpbroken_stop_finally, nullptr, ""},
      // Double-byte pages both ways.
      {"8000", "4110", kJapanese, 3, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4110", "8000", kJapanese, 2, 1, rscpbroken_stop_finally, nullptr, ""},
      {"8000", "4103", kJapanese, 2, 1, rscpbroken_like_miss, nullptr, ""},
      {"4110", "8300", kChinese, 2, 1, rscpbroken_stop_finally, nullptr, ""},
      {"8400", "4110", kChinese, 3, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4110", "8500", kKorean, 2, 1, rscpbroken_stop_finally, nullptr, ""},
      // UTF-8, UTF-16 and UTF-32 between each other.
      {"4102", "4110", kJapanese, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4110", "4102", kJapanese, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4110", "4105", kLatin, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4104", "4110", kJapanese, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4102", "4103", kJapanese, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4103", "4105", kJapanese, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      {"4105", "4102", kLatin, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      // The restartable mode, whose rest goes into the object's next call.
      {"4110", "4102", kJapanese, 4, 1, rscpbroken_stop_restartable, nullptr, ""},
      {"8000", "4110", kJapanese, 3, 1, rscpbroken_stop_restartable, nullptr, ""},
      // ISO-2022 input (its shift held across the stops) and output (each
      // call opens and closes its own shifts).
      {"8200", "4110", kJapanese, 4, 1, rscpbroken_stop_finally, nullptr, ""},
      {"8200", "8000", kJapanese, 2, 1, rscpbroken_like_miss, nullptr, ""},
      {"4110", "8200", kJapanese, 9, 1, rscpbroken_stop_finally, "ISO-2022-JP", ""},
      {"8000", "8200", kJapanese, 9, 1, rscpbroken_stop_finally, "ISO-2022-JP", ""},
      // Errors met in pieces: a character without a code and no
      // substitution, a cut last character.
      {"4110", "8000", emoji, 2, 0, rscpbroken_stop_finally, nullptr, ""},
      {"4110", "1100", "a\xE2\x82\xAC", 1, 0, rscpbroken_stop_finally, nullptr, ""},
      {"4110", "4102", "a\xC3\xA4", 2, 1, rscpbroken_stop_finally, nullptr, "\xE6\x97"},
      {"8000", "4110", kJapanese, 3, 1, rscpbroken_stop_finally, nullptr, "\x88"},
      {"4102", "4110", "\xC3\xA4\xE6\x97\xA5", 3, 1, rscpbroken_stop_finally, nullptr, "\xD8\x3D"},
  };
  for (const Room &r : rows) {
    const std::string what = std::string(r.in) + "->" + r.out + " mode " + std::to_string(r.mode) +
                             " broken " + std::to_string(r.broken) + " tail " +
                             std::to_string(r.tail.size());
    SCOPED_TRACE(what);
    std::string in = r.text;
    if (std::string(r.in) != "4110") {
      rscpCObj_t to = Activated("4110", r.in);
      const Result made = Convert(to, in, Roomy(in));
      ASSERT_EQ(made.rc, 0);
      in = made.out;
    }
    in += r.tail;
    const rscpCObj_t proto = Activated(r.in, r.out, r.mode, r.broken);
    rscpCObj_t one = proto;
    const Result whole = Convert(one, in, Roomy(in));
    // A second text: the row's own, whole, on a fresh object.
    rscpCObj_t fresh = proto;
    const Result second = Convert(fresh, in, Roomy(in));
    auto same = [&](const std::string &got) {
      if (r.charset == nullptr) return got == whole.out;
      std::string a, b;
      return Iconv("UTF-8", r.charset, got, &a) && Iconv("UTF-8", r.charset, whole.out, &b) &&
             a == b;
    };
    for (int room = 1; room <= r.widest + 1; ++room) {
      // The pieces of the room, given up after `stops` calls that ended
      // full (-1: none given up); the number of such calls.
      auto pieces = [&](int stops, rscpCObj_t &o) {
        std::string got;
        size_t at = 0;
        int full = 0, rc = 0;
        for (;;) {
          EXPECT_LT(full, 4 * static_cast<int>(in.size()) + 16) << "room " << room;
          if (full >= 4 * static_cast<int>(in.size()) + 16 || full == stops) return full;
          const Result p = Convert(o, in.substr(at), room);
          got += p.out;
          at += static_cast<size_t>(p.consumed);
          rc = p.rc;
          if (rc != RSCPETOOLONG) break;
          ++full;
          EXPECT_TRUE(p.consumed > 0 || !p.out.empty())
              << "room " << room << " took nothing at input byte " << at;
          if (p.consumed == 0 && p.out.empty()) return -1;
        }
        if (stops < 0) {
          EXPECT_EQ(rc, whole.rc) << "room " << room;
          EXPECT_EQ(at, static_cast<size_t>(whole.consumed)) << "room " << room;
          EXPECT_TRUE(same(got)) << "room " << room;
        }
        return full;
      };
      rscpCObj_t o = proto;
      const int full = pieces(-1, o);
      ASSERT_GE(full, 0) << "room " << room;
      ASSERT_FALSE(HasFailure()) << "room " << room;
      if (r.broken == rscpbroken_stop_restartable) continue;
      // After every stop, the last included, the object takes a second
      // text as a fresh one does.
      for (int stop = 1; stop <= full + 1; ++stop) {
        rscpCObj_t reused = proto;
        pieces(stop == full + 1 ? -1 : stop, reused);
        const Result b = Convert(reused, in, Roomy(in));
        ASSERT_EQ(b.rc, second.rc) << "room " << room << " after stop " << stop;
        ASSERT_EQ(b.out, second.out) << "room " << room << " after stop " << stop;
      }
    }
  }
}

// The rest of a character waits with the thread that stopped: a call that
// goes on from the cursors on another thread is refused (the caller learns
// that bytes are missing) instead of leaving them out; the same text from
// its start there gives what one call gives.
TEST_F(Pieces, GoingOnWithoutTheKeptRestIsRefusedNotLost) {
  const rscpCObj_t proto = Activated("4110", "4102");
  const std::string in = "a\xE6\x97\xA5z";
  rscpCObj_t one = proto;
  const Result whole = Convert(one, in, Roomy(in));
  ASSERT_EQ(whole.out, std::string("\x00"
                                   "a\x65\xE5\x00z",
                                   6));
  rscpCObj_t o = proto;
  const Result a = Convert(o, in.substr(1), 1);
  ASSERT_EQ(a.rc, RSCPETOOLONG);
  ASSERT_EQ(a.out, "\x65");
  ASSERT_EQ(a.consumed, 3);
  Result elsewhere;
  std::thread([&] { elsewhere = Convert(o, in.substr(4), 8); }).join();
  EXPECT_EQ(elsewhere.rc, RSCPEINVAL);
  EXPECT_EQ(elsewhere.consumed, 0);
  EXPECT_EQ(elsewhere.out, "");
  // Back on its own thread the text goes on.
  const Result b = Convert(o, in.substr(4), 8);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.out, std::string("\xE5\x00z", 3));
  // Stopped again, and started afresh on another thread.
  ASSERT_EQ(Convert(o, in.substr(1), 1).rc, RSCPETOOLONG);
  Result again;
  std::thread([&] { again = Convert(o, in, Roomy(in)); }).join();
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.out, whole.out);
}

// A call that goes on and is refused before it converts (the cache not
// usable for a moment) leaves the rest waiting: the next call, with the
// cache back, gives it and the text's end.
TEST_F(Pieces, ARefusedGoingOnCallLeavesTheRestForTheNext) {
  const std::string in = "\xE6\x97\xA5z";
  rscpCObj_t o = Activated("4110", "8000");
  const Result a = Convert(o, in, 1);
  ASSERT_EQ(a.rc, RSCPETOOLONG);
  ASSERT_EQ(a.out, "\x93");
  rscpss__set_h_ccc_state(CCC_not_good);
  const Result refused = Convert(o, in.substr(3), 8);
  rscpss__set_h_ccc_state(CCC_initialized);
  EXPECT_EQ(refused.rc, RSCPENOCONV);
  EXPECT_EQ(refused.consumed, 0);
  const Result b = Convert(o, in.substr(3), 8);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.out, "\xFAz");
}

}  // namespace
