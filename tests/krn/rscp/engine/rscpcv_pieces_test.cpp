// Conversions in pieces against one call and glibc's iconv: a caller starts
// at every output room from 1 up to past the widest unit of the text, keeps
// what each call wrote, goes on from the cursors and doubles its room only
// after a call that took nothing and wrote nothing (as an iconv caller does
// on E2BIG). Its bytes, input taken and last code must be those of one call
// and of iconv, for the Unicode forms, single-byte and EBCDIC pages, the East
// Asian double-byte pages, ISO-2022 input and output in every mode, and the
// same page on both sides (the CPI-C text forms: rscpcpic_test.cpp). Every
// piece holds whole characters: iconv takes it alone. The same table holds
// the rows of state: after every stop a new text on the same object,
// objects of identical bytes in turns, nine texts in turns, a text
// continued on another thread.
#include <gtest/gtest.h>

#include <functional>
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

// Latin, a supplementary character, CJK ideographs, kana of both widths:
// each row's text holds only what its pages hold, so that iconv takes it.
const std::string kLatin = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z\r\n";
const std::string kLatin1 = "A\xC3\xA4\xC3\xBF z\xC2\xA7!";
const std::string kJapanese =
    "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E b\xEF\xBD\xB1\xEF\xBD\xB2 \xE3\x81\x82"
    "c\xE4\xB8\x80"
    "1";
// JIS X 0208 only (no half-width kana, which ISO-2022-JP has not).
const std::string kJis =
    "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E b\xE3\x81\x82\xE3\x81\x84 \xE4\xBA\x9C"
    "c\xE4\xB8\x80"
    "1";
const std::string kChinese = "x\xE4\xB8\xAD\xE6\x96\x87y\xE4\xB8\x80\xE5\x9C\x8B";
const std::string kKorean = "k\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4-\xE4\xB8\x80";

struct Row {
  const char *in, *out;      // code pages
  const char *inCs, *outCs;  // their iconv names
  const std::string *text;   // UTF-8, made into the input page by iconv
  int broken;                // the object's broken mode
  int mode = 1;              // substitution
  std::string tail = "";     // input bytes behind the text (a cut character)
};

// The input of a row, from iconv.
std::string InputOf(const Row &r) {
  std::string in;
  EXPECT_TRUE(Iconv(r.inCs, "UTF-8", *r.text, &in)) << r.in;
  return in + r.tail;
}

// The second text, on the same object after a stop: a shift held into it
// would read "AB" as one kanji.
std::string SecondOf(const Row &r) {
  std::string in;
  EXPECT_TRUE(Iconv(r.inCs, "UTF-8", "AB" + *r.text, &in)) << r.in;
  return in;
}

const Row kRows[] = {
    // Unicode forms both ways and between each other.
    {"4110", "4102", "UTF-8", "UTF-16BE", &kJapanese, rscpbroken_stop_finally},
    {"4110", "4103", "UTF-8", "UTF-16LE", &kLatin, rscpbroken_stop_finally},
    {"4110", "4104", "UTF-8", "UTF-32BE", &kJapanese, rscpbroken_stop_finally},
    {"4110", "4105", "UTF-8", "UTF-32LE", &kLatin, rscpbroken_like_miss},
    {"4102", "4110", "UTF-16BE", "UTF-8", &kLatin, rscpbroken_stop_finally},
    {"4103", "4110", "UTF-16LE", "UTF-8", &kJapanese, rscpbroken_stop_restartable},
    {"4104", "4110", "UTF-32BE", "UTF-8", &kLatin, rscpbroken_stop_finally},
    {"4105", "4110", "UTF-32LE", "UTF-8", &kJapanese, rscpbroken_stop_finally},
    {"4102", "4103", "UTF-16BE", "UTF-16LE", &kLatin, rscpbroken_stop_finally},
    {"4103", "4105", "UTF-16LE", "UTF-32LE", &kLatin, rscpbroken_stop_finally},
    {"4105", "4102", "UTF-32LE", "UTF-16BE", &kLatin, rscpbroken_stop_finally},
    // Single-byte and EBCDIC pages.
    {"1100", "4110", "ISO-8859-1", "UTF-8", &kLatin1, rscpbroken_stop_finally},
    {"4110", "1100", "UTF-8", "ISO-8859-1", &kLatin1, rscpbroken_stop_finally},
    {"0100", "4103", "IBM273", "UTF-16LE", &kLatin1, rscpbroken_stop_finally},
    {"4103", "0100", "UTF-16LE", "IBM273", &kLatin1, rscpbroken_stop_finally},
    // Double-byte pages both ways.
    {"8000", "4110", "CP932", "UTF-8", &kJapanese, rscpbroken_stop_finally},
    {"4110", "8000", "UTF-8", "CP932", &kJapanese, rscpbroken_stop_finally},
    {"8000", "4102", "CP932", "UTF-16BE", &kJapanese, rscpbroken_stop_restartable},
    {"4103", "8000", "UTF-16LE", "CP932", &kJapanese, rscpbroken_like_miss},
    {"8300", "4110", "CP950", "UTF-8", &kChinese, rscpbroken_stop_finally},
    {"4110", "8300", "UTF-8", "CP950", &kChinese, rscpbroken_stop_finally},
    {"8400", "4110", "GBK", "UTF-8", &kChinese, rscpbroken_stop_finally},
    {"4110", "8400", "UTF-8", "GBK", &kChinese, rscpbroken_stop_finally},
    {"8500", "4110", "CP949", "UTF-8", &kKorean, rscpbroken_stop_finally},
    {"4110", "8500", "UTF-8", "CP949", &kKorean, rscpbroken_stop_finally},
    // ISO-2022 input in every mode (a stop inside a shifted run goes back to
    // its escape, but in the restartable mode, whose object holds the
    // shift), into UTF and Shift-JIS (the string converters' method).
    {"8200", "4110", "ISO-2022-JP", "UTF-8", &kJis, rscpbroken_stop_finally},
    {"8200", "4102", "ISO-2022-JP", "UTF-16BE", &kJis, rscpbroken_like_miss},
    {"8200", "4103", "ISO-2022-JP", "UTF-16LE", &kJis, rscpbroken_stop_restartable},
    {"8200", "8000", "ISO-2022-JP", "CP932", &kJis, rscpbroken_stop_finally},
    {"8200", "8000", "ISO-2022-JP", "CP932", &kJis, rscpbroken_stop_restartable},
    // ISO-2022 output: a stop inside a shifted run closes it (the next call
    // opens it again), but in the restartable mode, whose object holds it
    // open for the call that goes on.
    {"4110", "8200", "UTF-8", "ISO-2022-JP", &kJis, rscpbroken_stop_finally},
    {"4103", "8200", "UTF-16LE", "ISO-2022-JP", &kJis, rscpbroken_stop_restartable},
    {"8000", "8200", "CP932", "ISO-2022-JP", &kJis, rscpbroken_stop_finally},
    // The same page on both sides (a copy): whole characters of the page,
    // a UTF-16 unit or pair, a UTF-32 unit, a UTF-8 sequence, a double-byte
    // character.
    {"4103", "4103", "UTF-16LE", "UTF-16LE", &kLatin, rscpbroken_stop_finally},
    {"4102", "4102", "UTF-16BE", "UTF-16BE", &kJapanese, rscpbroken_stop_restartable},
    {"4105", "4105", "UTF-32LE", "UTF-32LE", &kLatin, rscpbroken_stop_finally},
    {"4110", "4110", "UTF-8", "UTF-8", &kJapanese, rscpbroken_stop_finally},
    {"8000", "8000", "CP932", "CP932", &kJapanese, rscpbroken_stop_finally},
    {"8500", "8500", "CP949", "CP949", &kKorean, rscpbroken_stop_finally},
    // Errors met in pieces: a character without a code and no substitution
    // (2048 at it), a cut last character (512 before it, or its substitute),
    // also inside an ISO-2022 shift.
    {"4110", "1100", "UTF-8", "ISO-8859-1", &kLatin1, rscpbroken_stop_finally, 0, "\xE2\x82\xAC"},
    {"4110", "4102", "UTF-8", "UTF-16BE", &kLatin, rscpbroken_stop_finally, 1, "\xE6\x97"},
    {"4110", "4103", "UTF-8", "UTF-16LE", &kLatin, rscpbroken_like_miss, 1, "\xE2\x82"},
    {"8000", "4110", "CP932", "UTF-8", &kJapanese, rscpbroken_stop_finally, 1, "\x88"},
    {"4102", "4110", "UTF-16BE", "UTF-8", &kLatin, rscpbroken_stop_finally, 1, "\xD8\x3D"},
    {"8200", "4110", "ISO-2022-JP", "UTF-8", &kJis, rscpbroken_stop_finally, 1, "\x1B$B0"},
    {"8200", "4110", "ISO-2022-JP", "UTF-8", &kJis, rscpbroken_stop_restartable, 1, "\x1B$B0"},
    {"4110", "4110", "UTF-8", "UTF-8", &kLatin, rscpbroken_stop_finally, 1, "\xF0\x9F\x98"},
    {"4103", "4103", "UTF-16LE", "UTF-16LE", &kLatin, rscpbroken_stop_finally, 1, "\x3D\xD8"},
    {"8000", "8000", "CP932", "CP932", &kJapanese, rscpbroken_like_miss, 1, "\x88"},
};

std::string Name(const Row &r) {
  return std::string(r.in) + "->" + r.out + " broken " + std::to_string(r.broken) + " mode " +
         std::to_string(r.mode) + " tail " + std::to_string(r.tail.size());
}

// An object of the pair that converts control codes, as iconv does.
rscpCObj_t Pair(const char *in, const char *out, int mode, int broken) {
  rscpCObj_t o;
  EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), mode, broken, rscpfill_never), 0);
  EXPECT_EQ(rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try), 0);
  EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out;
  return o;
}

// The page's ISO-2022-JP shifts back to JIS-Roman (ESC ( J), iconv to
// ASCII (ESC ( B): the texts hold neither of the two letters they differ in.
std::string AsIconvShifts(const Row &r, std::string s) {
  if (std::string(r.outCs) != "ISO-2022-JP") return s;
  for (size_t at = 0; (at = s.find("\x1B(J", at)) != std::string::npos; at += 3) s[at + 2] = 'B';
  return s;
}

// The oracle: the input the call took, through iconv, is what it wrote
// (no row substitutes but the cut tails of the like-miss mode).
void ExpectOracle(const Row &r, const std::string &in, const Result &whole) {
  std::string want;
  if (r.broken == rscpbroken_like_miss && !r.tail.empty()) {
    // The cut tail's substitute follows the text's own bytes.
    ASSERT_TRUE(Iconv(r.outCs, r.inCs, in.substr(0, in.size() - r.tail.size()), &want));
    ASSERT_EQ(AsIconvShifts(r, whole.out).compare(0, want.size(), want), 0) << "iconv";
    ASSERT_GT(whole.out.size(), want.size());
    return;
  }
  ASSERT_TRUE(Iconv(r.outCs, r.inCs, in.substr(0, static_cast<size_t>(whole.consumed)), &want));
  ASSERT_EQ(AsIconvShifts(r, whole.out), want) << "iconv";
}

TEST_F(Pieces, EveryStartingRoomGrowsToOneCallsAndIconvsResult) {
  for (const Row &r : kRows) {
    const std::string what = Name(r);
    SCOPED_TRACE(what);
    const std::string in = InputOf(r), second = SecondOf(r);
    const rscpCObj_t proto = Pair(r.in, r.out, r.mode, r.broken);
    rscpCObj_t one = proto;
    const Result whole = Convert(one, in, Roomy(in));
    ASSERT_NE(whole.rc, RSCPETOOLONG);
    ExpectOracle(r, in, whole);
    rscpCObj_t fresh = proto;
    const Result freshSecond = Convert(fresh, second, Roomy(second));
    ASSERT_EQ(freshSecond.rc, 0);
    const bool shifts = std::string(r.outCs) == "ISO-2022-JP";
    const bool carriesShift = shifts && r.broken == rscpbroken_stop_restartable;
    const bool closesRuns = shifts && !carriesShift;
    for (int room = 1; room <= static_cast<int>(whole.out.size()) + 1; ++room) {
      rscpCObj_t o = proto;
      int stops = 0;
      const Result got = Grow(
          [&](size_t at, int n) {
            const Piece p = Convert(o, in.substr(at), n);
            // Each piece holds whole characters, closed shifts included
            // (but in the restartable mode, whose object holds the
            // output's shift for the piece that goes on).
            std::string alone;
            if (!carriesShift && !Iconv("UTF-8", r.outCs, p.out, &alone))
              ADD_FAILURE() << "room " << room << ": a piece ends inside a character at " << at;
            return p;
          },
          room, in.size(),
          [&] {
            ++stops;
            // A new text on the object after this stop: what a fresh object
            // gives, but in the restartable mode, whose object holds the
            // input's shift for the call that goes on.
            if (r.broken == rscpbroken_stop_restartable && rscpIn2022Last(&o) != 0) return;
            rscpCObj_t reused = o;
            const Result b = Convert(reused, second, Roomy(second));
            EXPECT_EQ(b.rc, freshSecond.rc) << "room " << room << " stop " << stops;
            EXPECT_EQ(b.out, freshSecond.out) << "room " << room << " stop " << stops;
          });
      ASSERT_EQ(got.rc, whole.rc) << "room " << room;
      ASSERT_EQ(got.consumed, whole.consumed) << "room " << room;
      if (closesRuns) {
        // Each piece closes the run it stops in, and the next opens it
        // again: the same text, shifted once a piece.
        std::string a, b;
        ASSERT_TRUE(Iconv("UTF-8", r.outCs, got.out, &a)) << "room " << room;
        ASSERT_TRUE(Iconv("UTF-8", r.outCs, whole.out, &b));
        ASSERT_EQ(a, b) << "room " << room;
      } else {
        ASSERT_EQ(got.out, whole.out) << "room " << room;
      }
      ASSERT_FALSE(HasFailure()) << "room " << room;
    }
  }
}

// Objects of identical bytes, each with a text of its own, called in turns
// at the smallest room (each growing its own), nine and more of them, and
// every third call of each on a thread of its own: each gets its own text's
// result.
TEST_F(Pieces, ObjectsOfIdenticalBytesNineTextsInTurnsAndOtherThreadsEachGetTheirOwn) {
  struct Pair {
    const char *in, *out, *inCs, *outCs;
  } pairs[] = {{"4110", "4102", "UTF-8", "UTF-16BE"},
               {"8200", "4103", "ISO-2022-JP", "UTF-16LE"},
               {"4110", "8200", "UTF-8", "ISO-2022-JP"},
               {"4110", "8000", "UTF-8", "CP932"}};
  const char *words[] = {"\xE6\x97\xA5",
                         "\xE6\x9C\xAC",
                         "\xE8\xAA\x9E",
                         "x\xE4\xBA\x9Cy",
                         "\xE3\x81\x82\xE3\x81\x84",
                         "ab",
                         "\xE4\xB8\x80\xE4\xBA\x8C",
                         "\xE5\xB1\xB1z",
                         "q\xE5\xB7\x9D",
                         "\xE7\x94\xB0\xE4\xB8\xAD\xE5\xA4\xAA"};
  constexpr int kTexts = sizeof words / sizeof words[0];
  for (const Pair &p : pairs) {
    SCOPED_TRACE(std::string(p.in) + "->" + p.out);
    const rscpCObj_t proto = Activated(p.in, p.out, 1, rscpbroken_stop_finally);
    std::string in[kTexts], want[kTexts], got[kTexts];
    rscpCObj_t objs[kTexts];
    size_t at[kTexts] = {};
    int room[kTexts], rc[kTexts] = {};
    for (int t = 0; t < kTexts; ++t) {
      ASSERT_TRUE(Iconv(p.inCs, "UTF-8", words[t], &in[t]));
      ASSERT_TRUE(Iconv(p.outCs, p.inCs, in[t], &want[t]));
      objs[t] = proto;
      room[t] = 1;
      rc[t] = RSCPETOOLONG;
    }
    for (int round = 0, left = kTexts; left > 0; ++round) {
      ASSERT_LT(round, 200);
      for (int t = 0; t < kTexts; ++t) {
        if (rc[t] != RSCPETOOLONG) continue;
        Result piece;
        auto call = [&] { piece = Convert(objs[t], in[t].substr(at[t]), room[t]); };
        if (round % 3 == 2)
          std::thread(call).join();
        else
          call();
        got[t] += piece.out;
        at[t] += static_cast<size_t>(piece.consumed);
        rc[t] = piece.rc;
        if (piece.rc == RSCPETOOLONG && piece.consumed == 0 && piece.out.empty()) room[t] *= 2;
        if (rc[t] != RSCPETOOLONG) --left;
      }
    }
    for (int t = 0; t < kTexts; ++t) {
      EXPECT_EQ(rc[t], 0) << "text " << t;
      EXPECT_EQ(at[t], in[t].size()) << "text " << t;
      std::string jis = got[t];
      for (size_t k = 0; (k = jis.find("\x1B(J", k)) != std::string::npos; k += 3) jis[k + 2] = 'B';
      if (std::string(p.outCs) == "ISO-2022-JP") {
        // A stop inside a shifted run closes it, and the next piece opens
        // it again: the same text, shifted once a piece.
        std::string mine, theirs;
        EXPECT_TRUE(Iconv("UTF-8", p.outCs, jis, &mine)) << "text " << t;
        EXPECT_TRUE(Iconv("UTF-8", p.outCs, want[t], &theirs));
        EXPECT_EQ(mine, theirs) << "text " << t;
      } else {
        EXPECT_EQ(jis, want[t]) << "text " << t;
      }
    }
  }
}

// The probes, each against the bytes iconv gives.
TEST_F(Pieces, ARoomBelowOneCharacterTakesNothingAndLeavesNoStateBehind) {
  // Two objects of one pair at room 1: the first character given up after
  // its stop, the second on the other object.
  const rscpCObj_t proto = Activated("4110", "4102");
  rscpCObj_t a = proto, b = proto;
  const Result stop = Convert(a, "\xE6\x97\xA5", 1);
  EXPECT_EQ(stop.rc, RSCPETOOLONG);
  EXPECT_EQ(stop.consumed, 0);
  EXPECT_EQ(stop.out, "");
  const std::string moto = "\xE6\x9C\xAC";
  const Result hon =
      Grow([&](size_t at, int n) { return Convert(b, moto.substr(at), n); }, 1, moto.size());
  EXPECT_EQ(hon.rc, 0);
  EXPECT_EQ(hon.out, "\x67\x2C");
  // One object: "日xy" stops at room 1, another text goes whole, the first
  // goes on from its cursors.
  rscpCObj_t o = proto;
  const std::string first = "\xE6\x97\xA5xy";
  const Result cut = Convert(o, first, 1);
  EXPECT_EQ(cut.rc, RSCPETOOLONG);
  EXPECT_EQ(cut.consumed, 0);
  EXPECT_EQ(Convert(o, "AB", 8).out, std::string("\0A\0B", 4));
  const Result rest = Convert(o, first.substr(static_cast<size_t>(cut.consumed)), 8);
  EXPECT_EQ(rest.rc, 0);
  EXPECT_EQ(cut.out + rest.out, std::string("\x65\xE5\0x\0y", 6));
  // ISO-2022-JP input in the default mode: a stop inside the shifted run
  // leaves the cursors at its escape, and a new text starts unshifted.
  rscpCObj_t j = Activated("8200", "4102");
  const std::string shifted = "\x1B$B0!AB";
  const Result jcut = Convert(j, shifted, 2);
  EXPECT_EQ(jcut.rc, RSCPETOOLONG);
  EXPECT_EQ(jcut.consumed, 0);
  EXPECT_EQ(jcut.out, "");
  EXPECT_EQ(Convert(j, "AB", 8).out, std::string("\0A\0B", 4));
  const Result j1 = Convert(j, shifted, 2), j2 = Convert(j, "xyz", 6), j3 = Convert(j, shifted, 4);
  EXPECT_EQ(j1.consumed, 0);
  EXPECT_EQ(j2.out, std::string("\0x\0y\0z", 6));
  EXPECT_EQ(j3.rc, 0);
  EXPECT_EQ(j3.out, "\x4E\x9C\x75\x8E");
  // The last character split by the end of the text: a caller that loops
  // while input remains and grows its room loses nothing.
  rscpCObj_t e = Activated("4110", "4102");
  const std::string euro = "ab\xE2\x82\xAC";
  const Result all =
      Grow([&](size_t at, int n) { return Convert(e, euro.substr(at), n); }, 1, euro.size());
  EXPECT_EQ(all.rc, 0);
  EXPECT_EQ(all.out, std::string("\0a\0b\x20\xAC", 6));
}

}  // namespace

namespace {

// An object that wrote JIS is looked up again (a reorganised cache, a
// language change: its timestamp no longer matches) and converts: its output
// ended shifted back, so nothing of it is shifted.
TEST_F(Pieces, AnObjectThatWroteJisIsLookedUpAgain) {
  rscpCObj_t o = Activated("4110", "8200");
  const std::string nichi = "\xE6\x97\xA5";
  const Result a = Convert(o, nichi, 16);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.out, "\x1B$BF|\x1B(J");
  o.timestamp = 0;
  const Result b = Convert(o, "x" + nichi, 16);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.out, "x\x1B$BF|\x1B(J");
}

}  // namespace

// ISO-2022 output at a fixed room, each call going on from the cursors of
// the one before: from the room of an escape, the widest character and a
// shift-back upward, every call moves on and the pieces decode to the text
// through iconv; the restartable mode's pieces are one call's bytes (its
// object holds the open run between them). A run longer than the room
// (40 kanji) gets stops inside it.
TEST_F(Pieces, Iso2022OutputAtEveryFixedRoomMovesOn) {
  std::string kanji;
  for (int i = 0; i < 20; ++i) kanji += "\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string text = kJis + kanji + " z" + kanji;
  const struct {
    const char *in, *inCs;
    int broken;
  } rows[] = {
      {"4110", "UTF-8", rscpbroken_stop_finally}, {"4110", "UTF-8", rscpbroken_stop_restartable},
      {"4103", "UTF-16LE", rscpbroken_like_miss}, {"4103", "UTF-16LE", rscpbroken_stop_restartable},
      {"8000", "CP932", rscpbroken_stop_finally}, {"8000", "CP932", rscpbroken_stop_restartable},
  };
  const int kNarrowest = 3 + 2 + 3;  // ESC $ B, a kanji, ESC ( J
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.in) + "->8200 broken " + std::to_string(r.broken));
    std::string in;
    ASSERT_TRUE(Iconv(r.inCs, "UTF-8", text, &in));
    const rscpCObj_t proto = Pair(r.in, "8200", 1, r.broken);
    rscpCObj_t one = proto;
    const Result whole = Convert(one, in, Roomy(in));
    ASSERT_EQ(whole.rc, 0);
    for (int room = kNarrowest; room <= static_cast<int>(whole.out.size()) + 1; ++room) {
      rscpCObj_t o = proto;
      std::string joined;
      size_t at = 0;
      int rc = RSCPETOOLONG;
      while (rc == RSCPETOOLONG) {
        const Result p = Convert(o, in.substr(at), room);
        ASSERT_TRUE(p.consumed > 0 || !p.out.empty())
            << "room " << room << ": no move at input " << at << " (rc " << p.rc << ")";
        joined += p.out;
        at += static_cast<size_t>(p.consumed);
        rc = p.rc;
      }
      ASSERT_EQ(rc, 0) << "room " << room;
      ASSERT_EQ(at, in.size()) << "room " << room;
      std::string back;
      ASSERT_TRUE(Iconv("UTF-8", "ISO-2022-JP", joined, &back)) << "room " << room;
      ASSERT_EQ(back, text) << "room " << room;
      if (r.broken == rscpbroken_stop_restartable) ASSERT_EQ(joined, whole.out) << "room " << room;
      EXPECT_EQ(rscpOut2022Last(&o), 0u) << "room " << room << ": the output left shifted";
    }
  }
}
