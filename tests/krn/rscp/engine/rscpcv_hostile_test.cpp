// The conversion engine as a hostile caller and peer use it: input that the
// tables do not map in the middle of a shifted ISO-2022 run, against
// Python's codecs (the expected bytes are copied from them); an object
// reused for a new text after a conversion that finds its first bad
// character.
#include <gtest/gtest.h>

#include <string>

#include "krn/rscp/converter/rscpcone.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"

using namespace rscptest;

namespace {

class Hostile : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
};

// A double-byte set holds two bytes per character: a pair the set does not
// map is one character, substituted once, and the next pair is read as a
// pair. Python: b'\x1b$B"/0!\x1b(B'.decode('iso2022_jp', 'replace') is
// U+FFFD U+4E9C; with '#' as the substitute, "#" and U+4E9C.
TEST_F(Hostile, UnmappedPairInAShiftedRunIsOneCharacter) {
  struct Case {
    const char *what;
    std::string in;
  };
  const Case cases[] = {
      {"unassigned cell of an assigned row", std::string("\x1B$B\x22\x2F\x30\x21\x1B(B")},
      {"unassigned row", std::string("\x1B$B\x29\x21\x30\x21\x1B(B")},
      {"unassigned cell, then a pair, unshifted at the end", std::string("\x1B$B\x22\x2F\x30\x21")},
  };
  for (const Case &k : cases) {
    rscpCObj_t o = Activated("8200", "4102");
    const Result r = Convert(o, k.in, 64);
    EXPECT_EQ(r.rc, 0) << k.what;
    EXPECT_EQ(r.consumed, static_cast<int>(k.in.size())) << k.what;
    EXPECT_EQ(r.out, std::string("\x00\x23\x4E\x9C", 4)) << k.what;
    EXPECT_EQ(o.noof_subst, 1u) << k.what;
  }
}

// The same texts in pieces: rooms of every size from one call to the next,
// and the input handed on in chunks of every size in the restartable mode
// (a chunk may end between the two bytes of an unmapped pair), give the
// bytes of one call. A lead the set lacks is cut like a mapped one at the
// end of the input (Python: b'\x1b$B)'.decode('iso2022_jp', 'replace') is
// U+FFFD), and a lead before an escape is a character of its own, the
// escape still read (iconv -c from ISO-2022-JP: "\x1b$B\"\x1b(BA" is "A").
TEST_F(Hostile, UnmappedPairsInPiecesAndAtTheEdgesOfARun) {
  const std::string texts[] = {
      std::string("A\x1B$B\x22\x2F\x30\x21\x29\x21\x1B(BZ"),
      std::string("\x1B$B\x29\x21\x22\x2F\x1B(J\x1B$B\x30\x21\x1B(B"),
  };
  for (const std::string &in : texts) ExpectPieces(Activated("8200", "4102"), in, "8200", 64);

  struct Case {
    const char *what;
    int broken;
    std::string in;
    int rc;
    std::string out;
  };
  const Case cases[] = {
      {"a lead the set lacks, last, like a miss", rscpbroken_like_miss, "\x1B$B\x29", 0,
       std::string("\x00\x23", 2)},
      {"a mapped lead, last, like a miss", rscpbroken_like_miss, "\x1B$B\x30", 0,
       std::string("\x00\x23", 2)},
      {"a lead the set lacks, last, stopping", rscpbroken_stop_finally, "\x1B$B\x29", RSCPEUNIQ,
       ""},
      {"a lead before the escape back", rscpbroken_stop_finally, "\x1B$B\x22\x1B(BA", 0,
       std::string("\x00\x23\x00\x41", 4)},
      {"a lead the set lacks before the escape back", rscpbroken_stop_finally, "\x1B$B\x29\x1B(BA",
       0, std::string("\x00\x23\x00\x41", 4)},
  };
  for (const Case &k : cases) {
    rscpCObj_t o = Activated("8200", "4102", 1, k.broken);
    const Result r = Convert(o, k.in, 64);
    EXPECT_EQ(r.rc, k.rc) << k.what;
    EXPECT_EQ(r.out, k.out) << k.what;
  }
}

// A conversion that finds the first unconvertible character switches the
// object to the restartable mode for its two rounds. A text that ends inside
// a shifted ISO-2022 run then leaves its shift in the object, and the next,
// unrelated text on the same object, converted in the mode the caller chose
// (stop_finally), is read as double-byte: "AB" would come out as a kanji.
TEST_F(Hostile, ObjectReusedAfterFirstBadCharacterSearchStartsUnshifted) {
  rscpCObj_t o = Activated("8200", "4102", 1, rscpbroken_stop_finally);
  const std::string first = "\x1B$B0!";  // ends shifted, without ESC ( B
  std::string buf(16, '\0');
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(first.data());
  EXPECT_EQ(rscpCConvertInfoSubst(&o, &op, op + 16, &ip, ip + first.size(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
            0);
  const Result next = Convert(o, "AB", 8);
  EXPECT_EQ(next.rc, 0);
  EXPECT_EQ(next.out, std::string("\0A\0B", 4));
  EXPECT_EQ(o.broken, rscpbroken_stop_finally);
}

// The same after a text whose shifted run holds a character the set does
// not map (the search stops there, the second round substitutes), and in
// pieces: a room too small for the shifted run takes nothing of it, as the
// caller's mode asks, so that a caller who grows the room gets one call's
// bytes. Python: b'A\x1b$B0!"/0!\x1b(BZ' is A U+4E9C U+FFFD U+4E9C Z.
TEST_F(Hostile, FirstBadCharacterSearchKeepsTheCallersMode) {
  {
    rscpCObj_t o = Activated("8200", "4102", 1, rscpbroken_stop_finally);
    const std::string first = "\x1B$B\x22\x2F\x30\x21";  // ends shifted
    std::string buf(16, '\0');
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(first.data());
    int added = 0, inDone = -1, outDone = -1;
    EXPECT_EQ(rscpCConvertInfoSubst(&o, &op, op + 16, &ip, ip + first.size(), &added, &inDone,
                                    &outDone, nullptr, nullptr),
              0);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(inDone, 3);
    EXPECT_EQ(o.broken, rscpbroken_stop_finally);
    EXPECT_EQ(Convert(o, "AB", 8).out, std::string("\0A\0B", 4));
  }
  const std::string in = "A\x1B$B\x30\x21\x22\x2F\x30\x21\x1B(BZ";
  const std::string want("\x00\x41\x4E\x9C\x00\x23\x4E\x9C\x00\x5A", 10);
  rscpCObj_t o = Activated("8200", "4102", 1, rscpbroken_stop_finally);
  const Result r = Grow(
      [&](size_t at, int room) {
        std::string buf(static_cast<size_t>(room), '\0');
        ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
        const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data()) + at;
        Piece p;
        p.rc = rscpCConvertInfoSubst(&o, &op, op + room, &ip,
                                     reinterpret_cast<const ZOR_RAW *>(in.data()) + in.size(),
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
        p.out.assign(buf.data(), reinterpret_cast<char *>(op) - buf.data());
        p.consumed = static_cast<int>(ip - reinterpret_cast<const ZOR_RAW *>(in.data()) -
                                      static_cast<long>(at));
        return p;
      },
      1, in.size());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(o.broken, rscpbroken_stop_finally);
}

// Outside the restartable mode every call starts in group 0, whatever the
// object holds: an object that kept a shift in the restartable mode and is
// then switched to another mode (as the Java side may write the field of
// its copy, or rscpCSwitchSubst does) reads its next text unshifted.
TEST_F(Hostile, NonRestartableCallStartsUnshiftedWhateverTheObjectHolds) {
  rscpCObj_t o = Activated("8200", "4102", 1, rscpbroken_stop_restartable);
  const Result first = Convert(o, "\x1B$B0!", 8);  // ends shifted
  EXPECT_EQ(first.rc, 0);
  EXPECT_EQ(first.out, "\x4E\x9C");
  ASSERT_NE(rscpIn2022Last(&o), 0u);  // the restartable mode keeps the shift
  for (int broken : {rscpbroken_stop_finally, rscpbroken_like_miss}) {
    rscpCObj_t p = o;
    EXPECT_EQ(rscpCSwitchSubst(&p, 1, broken), 0);
    const Result next = Convert(p, "AB", 8);
    EXPECT_EQ(next.rc, 0) << broken;
    EXPECT_EQ(next.out, std::string("\0A\0B", 4)) << broken;
  }
}

// A text converted in pieces in the restartable mode holds its input shift
// in the object between the pieces. Another thread's activation that
// overflows the cache invalidates every table (here called directly): the
// object is looked up again before the next piece, and that lookup must not
// end the text: the rest of the shifted run converts as in one call.
TEST_F(Hostile, ShiftedTextGoesOnAfterAnotherThreadsInvalidation) {
  rscpCObj_t o = Activated("8200", "4102", 1, rscpbroken_stop_restartable);
  const Result first = Convert(o, "\x1B$B0!", 8);
  EXPECT_EQ(first.rc, 0);
  ASSERT_NE(rscpIn2022Last(&o), 0u);
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, -1), 0);
  ASSERT_NE(o.timestamp, rscpReorgVersion(rscpmpGet()));
  const Result rest = Convert(o, "0!\x1B(BA", 8);
  EXPECT_EQ(rest.rc, 0);
  EXPECT_EQ(rest.out, std::string("\x4E\x9C\0A", 4));
}

}  // namespace
