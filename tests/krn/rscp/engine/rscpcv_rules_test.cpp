// The engine's shared rules on real pairs (output full, fill, broken input,
// substitution, copy and stop, drop modes, thread counters, direct,
// 1B_to_1B) and the table walk and output step on a small hand-built pair of
// tables (length bits, long codes, rules, damaged entries).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"
#include "tests/include/uctest.h"

using namespace rscptest;

extern std::atomic<int32_t> h_mbc_copy;

namespace {

class Rules : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
  static std::string Hex(const std::string &s) {
    std::string h;
    char b[4];
    for (unsigned char c : s) snprintf(b, sizeof b, "%02X ", c), h += b;
    return h;
  }
};

TEST_F(Rules, OutputFullAndTrailingBlanks) {
  // 1100 -> 0120: twelve single bytes into ten.
  struct Row {
    const char *name;
    int fill;
    std::string in;
    int rc, consumed, written;
  } rows[] = {
      {"full", rscpfill_never, "ABCDEFGHIJKL", RSCPETOOLONG, 10, 10},
      {"blanks dropped", rscpfill_and_trunc_spaces, "ABCDEFGHIJ  ", 0, 12, 10},
      {"not only blanks", rscpfill_and_trunc_spaces, "ABCDEFGHIJ K", RSCPETOOLONG, 10, 10},
      {"spaces mode keeps them", rscpfill_spaces, "ABCDEFGHIJ  ", RSCPETOOLONG, 10, 10},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Activated("1100", "0120", 1, rscpbroken_stop_finally, r.fill);
    const Result res = Convert(o, r.in, 10);
    EXPECT_EQ(res.rc, r.rc) << r.name;
    EXPECT_EQ(res.consumed, r.consumed) << r.name;
    EXPECT_EQ(static_cast<int>(res.out.size()), r.written) << r.name;
    if (r.rc == RSCPETOOLONG) EXPECT_EQ(LastText(), "convert output buffer overflow") << r.name;
  }
}

TEST_F(Rules, FillModes) {
  struct Row {
    const char *name, *out;
    int fill, room, rc;
    std::string want;
  } rows[] = {
      {"never", "0120", rscpfill_never, 6, 0, "\xC1\xC2"},
      {"nulls", "0120", rscpfill_nulls, 6, 0, std::string("\xC1\xC2\0\0\0\0", 6)},
      {"spaces, one-byte blank", "0120", rscpfill_spaces, 5, 0, "\xC1\xC2\x40\x40\x40"},
      {"trunc, one-byte blank", "0120", rscpfill_and_trunc_spaces, 4, 0, "\xC1\xC2\x40\x40"},
      {"spaces, two-byte blank", "4103", rscpfill_spaces, 8, 0, std::string("A\0B\0 \0 \0", 8)},
      {"spaces, two-byte blank, odd room", "4103", rscpfill_spaces, 7, RSCPEUNIQ,
       std::string("A\0B\0", 4)},
      {"big-endian blank", "4102", rscpfill_spaces, 6, 0, std::string("\0A\0B\0 ", 6)},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Activated("1100", r.out, 1, rscpbroken_stop_finally, r.fill);
    const Result res = Convert(o, "AB", r.room);
    EXPECT_EQ(res.rc, r.rc) << r.name;
    EXPECT_EQ(Hex(res.out), Hex(r.want)) << r.name;
    EXPECT_EQ(res.consumed, 2) << r.name;
    if (r.rc == RSCPEUNIQ) EXPECT_EQ(LastText(), "spaces don't fit into rest") << r.name;
  }
}

TEST_F(Rules, InputEndsInsideACharacter) {
  // Shift-JIS: "A" and the lead byte of a double-byte character.
  const std::string in = "A\x82";
  for (int broken : {rscpbroken_stop_finally, rscpbroken_stop_restartable}) {
    rscpCObj_t o = Activated("8000", "4110", 1, broken);
    const Result r = Convert(o, in, 16);
    EXPECT_EQ(r.rc, RSCPEUNIQ) << broken;
    EXPECT_EQ(r.consumed, 1) << broken;
    EXPECT_EQ(r.out, "A") << broken;
    EXPECT_EQ(LastText(), "input character broken");
  }
  rscpCObj_t o = Activated("8000", "4110", 0, rscpbroken_like_miss);
  const uint32_t before = o.noof_subst;
  const Result r = Convert(o, in, 16);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 2);
  EXPECT_EQ(r.out, "A#") << "the substitute, whatever use_c_subst says";
  EXPECT_EQ(o.noof_subst, before + 1);
}

TEST_F(Rules, SubstituteCopyOrStop) {
  // 1160's euro sign (0x80) has no place in 1100.
  struct Row {
    const char *name;
    int mode;  // rscpCInit: 0 none, 1 substitute, 3 copy
    int rc, consumed;
    std::string out;
    uint32_t counted;
  } rows[] = {
      {"stop", 0, RSCPENOCONV, 1, "a", 0},
      {"substitute", 1, 0, 3, "a#b", 1},
      {"copy", 3, 0, 3,
       "a\x80"
       "b",
       1},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Activated("1160", "1100", r.mode);
    const Result res = Convert(o,
                               "a\x80"
                               "b",
                               16);
    EXPECT_EQ(res.rc, r.rc) << r.name;
    EXPECT_EQ(res.consumed, r.consumed) << r.name;
    EXPECT_EQ(res.out, r.out) << r.name;
    EXPECT_EQ(o.noof_subst, r.counted) << r.name;
    if (r.rc != 0) EXPECT_EQ(LastText(), "character not convertable") << r.name;
  }
  // A substitute that does not fit is output full at the character.
  rscpCObj_t o = Activated("1160", "1100", 1);
  const Result res = Convert(o,
                             "a\x80"
                             "b",
                             1);
  EXPECT_EQ(res.rc, RSCPETOOLONG);
  EXPECT_EQ(res.consumed, 1);
  EXPECT_EQ(o.noof_subst, 0u);
}

// A character that the input page reads but the output page has no code
// for is one character of the output: one substitute, whatever its input
// bytes, and one per input byte only with h_mbc_copy 3.
TEST_F(Rules, CharacterWithoutOutputCodeGetsOneSubstitute) {
  struct Row {
    const char *in;
    std::string text;
    int mbcCopy;
    std::string out;
  } rows[] = {
      {"4110",
       "a\xE4\xB8\x80"
       "b",
       2, "a#b"},
      {"8000",
       "a\x82\xA0"
       "b",
       2, "a#b"},
      {"4110",
       "a\xE4\xB8\x80"
       "b",
       3, "a###b"},
      {"8000",
       "a\x82\xA0"
       "b",
       3, "a##b"},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Activated(r.in, "1100", 1);
    const int32_t before = h_mbc_copy.load();
    h_mbc_copy.store(r.mbcCopy);
    const Result res = Convert(o, r.text, 16);
    h_mbc_copy.store(before);
    EXPECT_EQ(res.rc, 0) << r.in << " " << r.mbcCopy;
    EXPECT_EQ(res.out, r.out) << r.in << " " << r.mbcCopy;
    EXPECT_EQ(o.noof_subst, 1u) << r.in << " " << r.mbcCopy;
  }
  // Ten ideographs, ten substitutes.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\xE4\xB8\x80";
  rscpCObj_t o = Activated("4110", "1100", 1);
  EXPECT_EQ(Convert(o, ten, 64).out, std::string(10, '#'));
}

TEST_F(Rules, DirectionMarksFollowThePagesDropRange) {
  // 1800 drops U+200E and U+200F (like a miss by default: the substitute,
  // counted); 1810 writes them as 0xFD and 0xFE.
  const std::string in =
      "a\xE2\x80\x8E\xE2\x80\x8F"
      "b";
  struct Row {
    const char *cp;
    int drop;
    std::string out;
    uint32_t counted;
  } rows[] = {
      {"1800", drop_like_miss, "a##b", 2},
      {"1800", drop_remove, "ab", 0},
      {"1810", drop_like_miss,
       "a\xFD\xFE"
       "b",
       0},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Activated("4110", r.cp, 1);
    rscpCSetDrop(&o, r.drop);
    const Result res = Convert(o, in, 16);
    EXPECT_EQ(res.rc, 0) << r.cp;
    EXPECT_EQ(Hex(res.out), Hex(r.out)) << r.cp << " " << r.drop;
    EXPECT_EQ(o.noof_subst, r.counted) << r.cp << " " << r.drop;
  }
}

// A broken UTF-8 sequence through the table walk misses only its valid
// start (lead and the continuation bytes that fit it); what follows is read
// again, so no character after it is lost.
TEST_F(Rules, BrokenUtf8MissesOnlyItsValidStart) {
  struct Row {
    const char *name;
    int mode;  // 0 stop, 1 substitute, 3 copy
    std::string in;
    int rc, consumed;
    std::string out;
  } rows[] = {
      {"lead alone", 1,
       "\xE4"
       "AA",
       0, 3, "#AA"},
      {"lead and one continuation", 1,
       "\xE4\xB8"
       "A",
       0, 3, "##A"},
      {"four-byte lead and one", 1,
       "\xF0\x9F"
       "AA",
       0, 4, "##AA"},
      {"four-byte lead and two", 1,
       "\xF0\x9F\x98"
       "A",
       0, 4, "###A"},
      {"second byte outside the lead's range", 1,
       "\xE0\x80"
       "A",
       0, 3, "##A"},
      {"invalid byte before the end of the input", 1,
       "a\xE4"
       "A",
       0, 3, "a#A"},
      {"valid start cut by the end", 1, "a\xE4\xB8", RSCPEUNIQ, 1, "a"},
      {"stop", 0,
       "a\xE4"
       "AA",
       RSCPENOCONV, 1, "a"},
      {"copy", 3,
       "\xE4"
       "AA",
       0, 3,
       "\xE4"
       "AA"},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Activated("4110", "1100", r.mode);
    const Result res = Convert(o, r.in, 16);
    EXPECT_EQ(res.rc, r.rc) << r.name;
    EXPECT_EQ(res.consumed, r.consumed) << r.name;
    EXPECT_EQ(Hex(res.out), Hex(r.out)) << r.name;
  }
  // Random texts of Latin-1 letters, ASCII and broken sequences: the same
  // as the UTF family's reader, one substitute per byte it skips.
  std::mt19937 rng(39);
  rscpCObj_t walk = Activated("4110", "1100");
  rscpCObj_t family = Activated("4110", "4103");
  ASSERT_EQ(family.method, rscpm_U8_to_U6);
  const char *broken[] = {"\xE4",     "\xE4\xB8", "\xF0\x9F", "\xF0\x9F\x98",
                          "\xE0\x80", "\xED",     "\xF4\x90", "\xC3",
                          "\x80",     "\xBF\xBF", "\xFE",     "\xF5\x80"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) {
      switch (rng() % 3) {
        case 0:  // the letter after it keeps pieces from forming a character
          text += broken[rng() % (sizeof broken / sizeof *broken)];
          text += static_cast<char>('a' + rng() % 26);
          break;
        case 1: text += static_cast<char>(0x20 + rng() % 0x5F); break;
        default: {
          const unsigned u = 0xA0 + rng() % 0x60;
          text += static_cast<char>(0xC0 | (u >> 6)), text += static_cast<char>(0x80 | (u & 0x3F));
        }
      }
    }
    text += "zz";  // the family's reader measures a cut character by its lead alone
    const Result w = Convert(walk, text, Roomy(text));
    const Result f = Convert(family, text, Roomy(text));
    ASSERT_EQ(w.rc, 0) << Hex(text);
    ASSERT_EQ(f.rc, 0) << Hex(text);
    std::string narrow;
    for (size_t i = 0; i + 1 < f.out.size(); i += 2) narrow += f.out[i];
    EXPECT_EQ(Hex(w.out), Hex(narrow)) << Hex(text);
  }
}

// A GB 18030 four-byte code whose third byte has no entry (the C1 controls
// U+0080-U+009F, which the default "i=illegal" leaves out of the tables) is
// one unconvertible character of four bytes, not a miss followed by a cut
// character.
TEST_F(Rules, Gb18030CodeWithoutEntryIsOneCharacter) {
  struct Row {
    const char *name;
    int mode, broken;
    bool tryControls;
    std::string in;
    int rc, consumed;
    std::string out;
    uint32_t counted;
  } rows[] = {
      {"substitute", 1, 0, false,
       "a\x81\x30\x81\x30"
       "b",
       0, 6, "a#b", 1},
      {"substitute, last C1 control", 1, 0, false,
       "a\x81\x30\x84\x31"
       "b",
       0, 6, "a#b", 1},
      {"stop", 0, 0, false,
       "a\x81\x30\x81\x30"
       "b",
       RSCPENOCONV, 1, "a", 0},
      {"copy", 3, 0, false,
       "a\x81\x30\x81\x30"
       "b",
       0, 6,
       "a\x81\x30\x81\x30"
       "b",
       1},
      {"cut, stop", 1, 0, false, "a\x81\x30\x81", RSCPEUNIQ, 1, "a", 0},
      {"cut, like miss", 1, 1, false, "a\x81\x30\x81", 0, 4, "a#", 1},
      {"controls tried", 0, 0, true,
       "a\x81\x30\x81\x30"
       "b",
       0, 6,
       "a\xC2\x80"
       "b",
       0},
  };
  for (const Row &r : rows) {
    rscpCObj_t o;
    ASSERT_EQ(rscpCInit(&o, "8402", "4110", r.mode, r.broken, rscpfill_never), 0);
    if (r.tryControls) ASSERT_EQ(rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try), 0);
    ASSERT_EQ(rscpCActivate(&o), 0);
    const Result res = Convert(o, r.in, 16);
    EXPECT_EQ(res.rc, r.rc) << r.name;
    EXPECT_EQ(res.consumed, r.consumed) << r.name;
    EXPECT_EQ(Hex(res.out), Hex(r.out)) << r.name;
    EXPECT_EQ(o.noof_subst, r.counted) << r.name;
  }
}

// Long texts take runs of bytes or units sixteen at a time where the page
// and UTF-16 or UTF-8 agree, and two-byte UTF-8 characters inside the run:
// the same output as one character per call (which never takes those
// roads), both ways, both byte orders. After a few calls of the same tables
// short texts take those runs too: the text cut in pieces of 1 to 48
// characters gives the same.
TEST_F(Rules, LongRunsAsCharacterByCharacter) {
  std::string text;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) {
      const int c = round == 1 ? (b * 7) % 256 : b;
      if (c != 0x1B) text += static_cast<char>(c);  // ESC alone is a cut sequence
    }
  for (const char *page : {"1100", "1160", "0120"}) {
    for (const char *uni : {"4103", "4102", "4110"}) {
      for (int back = 0; back < 4; ++back) {  // bit 0: back, bit 1: controls tried
        rscpCObj_t o = Activated(back & 1 ? uni : page, back & 1 ? page : uni, 1);
        rscpCObj_t there = Activated(page, uni, 1);
        if (back & 2) {
          for (rscpCObj_t *x : {&o, &there}) {
            ASSERT_EQ(rscpCSetCtrlCodeCv(x, rscpCtrlCodeCv_try), 0);
            ASSERT_EQ(rscpCActivate(x), 0);
          }
        }
        const std::string in = back & 1 ? Convert(there, text, Roomy(text)).out : text;
        const bool utf8 = std::string(uni) == "4110";
        std::string one, pieces, piece;
        static const size_t kPiece[] = {8, 16, 3, 24, 17, 32, 9, 48, 1, 40, 16, 16};
        size_t chars = 0, next = 0;
        for (size_t i = 0, unit = 1; i < in.size(); i += unit) {
          const auto lead = static_cast<unsigned char>(in[i]);
          unit = !(back & 1) ? 1 : !utf8 ? 2 : lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : 3;
          one += Convert(o, in.substr(i, unit), 16).out;
          piece += in.substr(i, unit);
          if (++chars == kPiece[next % std::size(kPiece)] || i + unit >= in.size()) {
            const Result r = Convert(o, piece, Roomy(piece));
            EXPECT_EQ(r.rc, 0) << page << uni << back;
            pieces += r.out;
            piece.clear();
            chars = 0;
            ++next;
          }
        }
        const Result whole = Convert(o, in, Roomy(in));
        EXPECT_EQ(whole.rc, 0) << page << uni << back;
        EXPECT_EQ(Hex(whole.out), Hex(one)) << page << " " << uni << " back " << back;
        EXPECT_EQ(Hex(pieces), Hex(one)) << page << " " << uni << " back " << back << " pieces";
      }
    }
  }
}

TEST_F(Rules, ThreadCounters) {
  rscpThrMem_t *tm = rscpgtm__get_thread_mem();
  struct Row {
    const char *name, *in, *out;
    int mode, room;
    std::string text;
    uint64_t bytesIn, bytesOut;
  } rows[] = {
      {"success", "1100", "4110", 1, 16, "a\xE4", 2, 3},
      {"output full", "1100", "4110", 1, 2, "a\xE4", 1, 1},
      {"not convertable", "1160", "1100", 0, 16, "ab\x80", 2, 2},
      {"broken", "8000", "4110", 0, 16, "ab\x82", 2, 2},
      {"direct, success: not counted", "1100", "1100", 0, 16, "abc", 0, 0},
      {"direct, full", "1100", "1100", 0, 2, "abc", 2, 2},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Activated(r.in, r.out, r.mode);
    const uint64_t in0 = tm->pendingBytesIn, out0 = tm->pendingBytesOut;
    Convert(o, r.text, r.room);
    EXPECT_EQ(tm->pendingBytesIn - in0, r.bytesIn) << r.name;
    EXPECT_EQ(tm->pendingBytesOut - out0, r.bytesOut) << r.name;
  }
  // Refusals count nothing.
  rscpCObj_t o = Activated("1100", "4110");
  o.in_no = 0;
  const uint64_t in0 = tm->pendingBytesIn;
  EXPECT_EQ(Convert(o, "abc", 16).rc, RSCPENOCONV);
  EXPECT_EQ(tm->pendingBytesIn, in0);
}

TEST_F(Rules, DirectAndOneByteTable) {
  rscpCObj_t d = Activated("1100", "1100");
  ASSERT_EQ(d.method, rscpm_direct);
  Result r = Convert(d, "abcdef", 4);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.consumed, 4);
  EXPECT_EQ(r.out, "abcd");

  rscpCObj_t f;
  ASSERT_EQ(rscpCInit(&f, cU("1100"), cU("0120"), 1, 0, 0), 0);
  rscpCSetUseF1(&f, useF1_enforce);
  ASSERT_EQ(rscpCActivate(&f), 0);
  ASSERT_EQ(f.method, rscpm_1B_to_1B);
  r = Convert(f, "AB", 2);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "\xC1\xC2");
  r = Convert(f, "ABCDE", 3);
  EXPECT_EQ(r.rc, RSCPEINVAL);
  EXPECT_EQ(LastText(), "F1 requires equal sizes");
  EXPECT_EQ(r.consumed, 3);
  EXPECT_EQ(r.out, "\xC1\xC2\xC3");
}

TEST_F(Rules, StaleObjectIsLookedUpFirst) {
  rscpCObj_t o = Activated("1100", "4110");
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, -1), 0);
  EXPECT_NE(o.timestamp, rscpReorgVersion(rscpmpGet()));
  const Result r = Convert(o, "\xE4", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "\xC3\xA4");
  EXPECT_EQ(o.timestamp, rscpReorgVersion(rscpmpGet()));
}

TEST_F(Rules, SplitAnywhere) {
  std::string latin;
  for (int i = 0; i < 120; ++i) latin += static_cast<char>(0x20 + (i * 37) % 224);
  rscpCObj_t a = Activated("1100", "4110");
  ExpectSplitOutput(a, latin, "1100->4110");
  ExpectSplitInput(a, latin, "1100->4110");
  const Result u8 = Convert(a, latin, Roomy(latin));
  rscpCObj_t b = Activated("4110", "1100");
  ExpectSplitOutput(b, u8.out, "4110->1100");
  ExpectSplitInput(b, u8.out, "4110->1100");
  // Runs of sixteen bytes or eight units into an output that ends inside
  // them: Latin-1 and EBCDIC into UTF-16, UTF-16 into both, ASCII into a
  // single-byte page through its shortcut.
  std::string runs = "The quick brown fox jumps over the lazy dog, \xE4\xF6\xFC 0123456789";
  runs += runs;
  for (const auto &[from, to] : {std::pair{"1100", "4103"}, {"0120", "4103"}, {"1160", "1101"}}) {
    rscpCObj_t there = Activated(from, to, 1);
    const std::string text = std::string(to) == "1101" ? runs.substr(0, 45) : runs;
    ExpectSplitOutput(there, text, std::string(from) + "->" + to);
    if (std::string(to) != "4103") continue;
    const Result u16 = Convert(there, text, Roomy(text));
    ExpectSplitOutput(Activated(to, from, 1), u16.out, std::string(to) + "->" + from);
  }
  // Shift-JIS with one- and two-byte characters.
  const std::string sj =
      "a\x82\xA0"
      "b\x88\x9F\x93\xFA"
      "c\x83\x41";
  rscpCObj_t s = Activated("8000", "4110");
  ExpectSplitOutput(s, sj, "8000->4110");
  ExpectSplitInput(s, sj, "8000->4110");
}

// ------------------------------------------- a hand-built pair of tables

class Built : public Rules {
 protected:
  void SetUp() override {
    Rules::SetUp();
    base_ = Activated("1100", "4110");  // the cache started, an object to copy
    ASSERT_EQ(rscpRequestSemaAndWritePermission(1), 0);
    root_ = rscpc1__create_t1();
    deep_ = rscpc1__create_t1();
    t2_ = rscpc2__create_t2();
    ASSERT_NE(root_, 0);
    ASSERT_NE(deep_, 0);
    ASSERT_NE(t2_, 0u);
    uint16_t *t2 = rscpT2(t2_);
    uint32_t *r = rscpT1(root_);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // Output: 'A' one byte, U+00E4 as C3 A4, U+0100 five bytes, U+1000
    // block a UTF-8 three-byte rule, U+0101 an output rule no writer
    // produces.
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 'A', 1, 'A', 0, 0, 0, 1, 0), 0);
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 0xE4, 2, 0xC3, 0xA4, 0, 0, 1, 0), 0);
    EXPECT_EQ(rscpeo6__enter_out_126code(t2, cU("T"), 0x100, 5, five, 1, 0), 0);
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 0x1F600, 4, 0xF0, 0x9F, 0x98, 0x80, 1, 0), 0);
    t2[0x1000 >> 7] = RSCPCCT2E_KIND_RULE + rscpr_U8_3;
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), 0x101, 1, 'x', 0, 0, 0, 1, 0), 0);
    uint32_t *t3 = rscpT3(static_cast<uint16_t>(t2[0x101 >> 7] & 0x7FFF));
    t3[0x101 & 0x7F] = RSCPCCT3E_KIND_RULE + 99;
    EXPECT_EQ(rscpeor__enter_out_rule(t2, cU("T"), 0x102, rscpr_ZRange, 0, 1, 0), 0);
    EXPECT_EQ(rscpeo4__enter_out_4code(t2, cU("T"), ' ', 1, ' ', 0, 0, 0, 1, 0), 0);
    // Input.
    r['A'] = RSCPCCT1E_CHAR + 'A';
    r['e'] = RSCPCCT1E_CHAR + 0xE4;
    r['f'] = RSCPCCT1E_CHAR + 0x100;
    r['g'] = RSCPCCT1E_CHAR + 0x1001;
    r['h'] = RSCPCCT1E_CHAR + 0x101;
    r['d'] = RSCPCCT1E_CHAR + 0x102;
    r['1'] = 0x80000000u + 'A';                  // shortcut, no length bits
    r['2'] = 0x81000000u + 'A';                  // shortcut, length 1
    r['3'] = 0x82000000u + 'A';                  // shortcut, length 2
    r['4'] = 0xA0000000u + ('A' << 8) + 'A';     // two-byte shortcut
    r['m'] = RSCPCCT1E_CHAR + 0x10FFFF;          // no output mapping
    r['M'] = RSCPCCT1E_CHAR + 0xFFFFFF;          // above the highest code point
    r['N'] = RSCPCCT1E_NEXT + 0xFFFF;            // a T1 outside the table area
    r['L'] = RSCPCCT1E_CHAR + (3u << 24) + 'A';  // length bits past a short input
    r[0xD8] = RSCPCCT1E_RULE + (4u << 24) + rscpr_U22h;
    r[0xE1] = RSCPCCT1E_RULE + (3u << 24) + rscpr_U8_3;
    r['S'] = RSCPCCT1E_NEXT + root_;  // a shift byte: back to the root
    r['D'] = RSCPCCT1E_NEXT + deep_;
    uint32_t *d = rscpT1(deep_);
    d['e'] = RSCPCCT1E_CHAR + 0xE4;
    d[RSCP_T1_END_SLOT] = RSCPCCT1E_CHAR + 'A';
    rscpReleaseWritePermissionAndSema(1);
  }
  rscpCObj_t Obj(int mode = 0, int broken = rscpbroken_stop_finally) {
    rscpCObj_t o = base_;
    rscpCSwitchSubst(&o, mode, broken);
    o.subst_code_U4 = 'A';
    o.method = rscpm_tab;
    o.in_no = root_;
    o.out_no = t2_;
    return o;
  }
  rscpCObj_t base_;
  uint16_t root_ = 0, deep_ = 0;
  uint32_t t2_ = 0;
};

TEST_F(Built, WalkAndOutputStep) {
  struct Row {
    const char *name;
    std::string in;
    int mode, broken, rc;
    std::string out;
    int consumed;
  } rows[] = {
      {"one byte", "A", 0, 0, 0, "A", 1},
      {"inline two bytes", "e", 0, 0, 0, "\xC3\xA4", 1},
      {"five bytes from cache07", "f", 0, 0, 0, "\x01\x02\x03\x04\x05", 1},
      {"T2 rule", "g", 0, 0, 0, "\xE1\x80\x81", 1},
      {"shortcut without length bits", "1e", 0, 0, 0, "A\xC3\xA4", 2},
      {"shortcut of length 1", "2e", 0, 0, 0, "A\xC3\xA4", 2},
      {"shortcut of length 2 takes the next byte", "3eA", 0, 0, 0, "AA", 3},
      {"two-byte shortcut", "4", 0, 0, 0, "AA", 1},
      {"surrogate pair rule", std::string("\xD8\x3D\xDE\x00", 4), 0, 0, 0, "\xF0\x9F\x98\x80", 4},
      {"surrogate pair rule, no low surrogate", std::string("\xD8\x3D\x00\x41", 4), 0, 0,
       RSCPENOCONV, "", 0},
      {"UTF-8 rule", "\xE1\x80\x81", 0, 0, 0, "\xE1\x80\x81", 3},
      {"UTF-8 rule, bad continuation", "\xE1\x80\x41", 0, 0, RSCPENOCONV, "", 0},
      {"UTF-8 rule cut", "A\xE1\x80", 0, 0, RSCPEUNIQ, "A", 1},
      {"no output code, stop", "AmA", 0, 0, RSCPENOCONV, "A", 1},
      {"no output code, substitute", "AmA", 1, 0, 0, "AAA", 3},
      {"above the highest code point", "M", 1, 0, 0, "A", 1},
      {"T1 outside the tables", "N", 1, 0, 0, "A", 1},
      {"length bits past the input", "L", 1, 0, RSCPEUNIQ, "", 0},
      {"shift byte consumed without output", "ASA", 0, 0, 0, "AA", 3},
      {"second level", "De", 0, 0, 0, "\xC3\xA4", 2},
      {"cut at the second level, stop", "AD", 0, 0, RSCPEUNIQ, "A", 1},
      {"cut at the second level, like miss", "AD", 0, 1, 0, "AA", 2},
      {"no input character", "AzA", 0, 0, RSCPENOCONV, "A", 1},
      {"no input character, copy", "AzA", 3, 0, 0, "AzA", 3},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Obj(r.mode, r.broken);
    const Result res = Convert(o, r.in, 16);
    EXPECT_EQ(res.rc, r.rc) << r.name;
    EXPECT_EQ(Hex(res.out), Hex(r.out)) << r.name;
    EXPECT_EQ(res.consumed, r.consumed) << r.name;
  }
}

TEST_F(Built, DropModes) {
  // U+0102 carries the drop rule in its T3 entry.
  struct Row {
    const char *name;
    int drop, rc;
    std::string out;
    uint32_t counted;
  } rows[] = {
      {"stop", drop_stop, RSCPENOCONV, "A", 0},  {"like miss", drop_like_miss, 0, "AAA", 1},
      {"remove", drop_remove, 0, "AA", 0},       {"space", drop_space, 0, "A A", 1},
      {"unknown value", 9, RSCPENOCONV, "A", 0},
  };
  for (const Row &r : rows) {
    rscpCObj_t o = Obj(0);
    rscpCSetDrop(&o, r.drop);
    const Result res = Convert(o, "AdA", 16);
    EXPECT_EQ(res.rc, r.rc) << r.name;
    EXPECT_EQ(res.out, r.out) << r.name;
    EXPECT_EQ(o.noof_subst, r.counted) << r.name;
  }
}

TEST_F(Built, Iso2022SetsShareTheirEscape) {
  // A designation pair of the block and T3 rules of its one-byte (73 + d)
  // and two-byte (58 + d) sets for 'p' and 'q'.
  const ZOR_RAW strt[] = {0x1B, 0x28, 0x49}, back[] = {0x1B, 0x28, 0x42};
  ASSERT_EQ(add2022(3, strt, 3, back), 0);
  const int d = get2022IxBy2022(3, strt, 3, back);
  ASSERT_GE(d, 0);
  ASSERT_EQ(rscpRequestSemaAndWritePermission(1), 0);
  uint16_t *t2 = rscpT2(t2_);
  EXPECT_EQ(rscpeor__enter_out_rule(t2, cU("T"), 0x3041, 73 + d, 0x31, 1, 0), 0);
  EXPECT_EQ(rscpeor__enter_out_rule(t2, cU("T"), 0x3042, 58 + d, 0x2422, 1, 0), 0);
  uint32_t *r = rscpT1(root_);
  r['p'] = RSCPCCT1E_CHAR + 0x3041;
  r['q'] = RSCPCCT1E_CHAR + 0x3042;
  rscpReleaseWritePermissionAndSema(1);
  struct Row {
    const char *name, *in;
    std::string out;
  } rows[] = {
      {"one character", "p", "\x1B(I1\x1B(B"},
      {"two of one set: one escape, one shift-back", "pp", "\x1B(I11\x1B(B"},
      {"one- and two-byte of the same designation", "pqA", "\x1B(I1$\"\x1B(BA"},
  };
  for (const Row &row : rows) {
    rscpCObj_t o = Obj(0);
    o.iso2022 = 0;
    const Result res = Convert(o, row.in, 32);
    EXPECT_EQ(res.rc, 0) << row.name;
    EXPECT_EQ(Hex(res.out), Hex(row.out)) << row.name;
    // The run is shifted back: no set stays in force after the call (one
    // kept would refuse the object's next lookup).
    EXPECT_EQ(rscpOut2022Last(&o), 0u) << row.name;
  }
  rscpCObj_t o = Obj(0);
  o.iso2022 = 0;
  // A room for the run's first character alone: the stop comes at the
  // second, with the run closed by its shift-back; the call that goes on
  // opens a run of its own.
  const Result full = Convert(o, "pp", 7);
  EXPECT_EQ(full.rc, RSCPETOOLONG);
  EXPECT_EQ(full.consumed, 1);
  EXPECT_EQ(Hex(full.out), Hex("\x1B(I1\x1B(B"));
  EXPECT_EQ(rscpOut2022Last(&o), 0u);
  const Result rest = Convert(o, "p", 7);
  EXPECT_EQ(rest.rc, 0);
  EXPECT_EQ(Hex(rest.out), Hex("\x1B(I1\x1B(B"));
  const Result fits = Convert(o, "pp", 8);
  EXPECT_EQ(fits.rc, 0);
  EXPECT_EQ(Hex(fits.out), Hex("\x1B(I11\x1B(B"));
  // The restartable mode's object holds the run open instead, and the call
  // that goes on goes on in it: the two pieces are one call's bytes.
  rscpCObj_t ro = Obj(0);
  ro.iso2022 = 0;
  ro.broken = rscpbroken_stop_restartable;
  const Result open = Convert(ro, "pp", 7);
  EXPECT_EQ(open.rc, RSCPETOOLONG);
  EXPECT_EQ(open.consumed, 1);
  EXPECT_EQ(Hex(open.out), Hex("\x1B(I1"));
  EXPECT_EQ(rscpOut2022Last(&ro), static_cast<uint32_t>(d + 1)) << "the run held open";
  const Result on = Convert(ro, "p", 7);
  EXPECT_EQ(on.rc, 0);
  EXPECT_EQ(Hex(on.out), Hex("1\x1B(B"));
  EXPECT_EQ(rscpOut2022Last(&ro), 0u);
  // A text that goes on with another character first closes the open run.
  const Result again = Convert(ro, "pp", 7);
  ASSERT_EQ(again.rc, RSCPETOOLONG);
  const Result other = Convert(ro, "A", 7);
  EXPECT_EQ(other.rc, 0);
  EXPECT_EQ(Hex(other.out), Hex("\x1B(BA"));
  EXPECT_EQ(rscpOut2022Last(&ro), 0u);
}

TEST_F(Built, UnknownOutputRuleIsAnInternalError) {
  rscpCObj_t o = Obj(1);
  const Result r = Convert(o, "Ah", 16);
  EXPECT_EQ(r.rc, RSCPEINTERN);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.consumed, 1);
}

TEST_F(Rules, EncoderVectors) {
  rscpCObj_t u8 = Activated("1100", "4110");
  ZOR_RAW buf[16];
  ZOR_RAW *p = buf;
  ASSERT_EQ(rscpCEncodeU4(&u8, &p, buf + 16, 0xE4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), p - buf), "\xC3\xA4");
  rscpCObj_t u16 = Activated("1100", "4102");
  p = buf;
  ASSERT_EQ(rscpCEncodeU4(&u16, &p, buf + 16, 0x1F600), 0);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(buf), p - buf)), "D8 3D DE 00 ");
  p = buf;
  EXPECT_EQ(rscpCEncodeU4(&u16, &p, buf + 3, 0x1F600), RSCPETOOLONG);
  EXPECT_EQ(p, buf);

  rscpCObj_t sb = Activated("4110", "1100", 1);  // substitute '#'
  p = buf;
  ASSERT_EQ(rscpCEncodeU4(&sb, &p, buf + 16, 0x4E00), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), p - buf), "#");
  EXPECT_EQ(sb.noof_subst, 1u);
  rscpCObj_t none = Activated("4110", "1100", 0);
  p = buf;
  EXPECT_EQ(rscpCEncodeU4(&none, &p, buf + 16, 0x4E00), RSCPENOCONV);
  EXPECT_EQ(LastText(), "character not possible");
  sb.subst_code_U4 = 0x4E01;  // a substitute without mapping is not tried again
  p = buf;
  EXPECT_EQ(rscpCEncodeU4(&sb, &p, buf + 16, 0x4E01), RSCPENOCONV);
  // A substitute without mapping standing in for another character: the
  // error names the substitute.
  p = buf;
  EXPECT_EQ(rscpCEncodeU4(&sb, &p, buf + 16, 0x4E00), RSCPENOCONV);
  EXPECT_EQ(LastParam(2), "&00004e01&");
  // Too little room for a code entry: the bytes it needs, and the room.
  rscpCObj_t sjis = Activated("4110", "8000");
  p = buf;
  EXPECT_EQ(rscpCEncodeU4(&sjis, &p, buf + 1, 0x3042), RSCPETOOLONG);
  EXPECT_EQ(LastText(), "char code longer than output buffer");
  EXPECT_EQ(LastParam(1), "want&2&must&1&");
  EXPECT_EQ(p, buf);
  EXPECT_EQ(rscpCEncodeU4(nullptr, &p, buf + 16, 0x41), RSCPEINVAL);

  uint16_t n = 0;
  EXPECT_EQ(rscpIdToZorFromU4(&n, 0), 0);
  EXPECT_EQ(n, 2404);
  // A ZOR number there and back; one above the map refused.
  uint32_t u = 0;
  ASSERT_EQ(rscpIdToU4FromZor(&u, 100), 0);
  ASSERT_EQ(rscpIdToZorFromU4(&n, u), 0);
  EXPECT_EQ(n, 100);
  p = buf;
  EXPECT_EQ(rscpCEncodeZor(&u8, &p, buf + 16, 65535), RSCPENOCONV);
  EXPECT_EQ(LastText(), "character number out of range");
  EXPECT_EQ(rscpIdToU4FromZor(&u, 65535), RSCPENOCONV);
}

TEST(RangeRule, BytesAndValues) {
  rscpRuleInfo_t r{};
  r.seqLen = 2;
  r.uidFirst = 0x1000;
  r.uniFirst = 0x1000;
  r.uniLast = 0x1000 + 10 * 20 - 1;
  r.bytes[0] = {0, 0x81, 0x8A, 0, 10, 20};
  r.bytes[1] = {0, 0x30, 0x43, 0, 20, 1};
  ZOR_RAW out[4];
  int written = 0;
  ASSERT_EQ(XMLRuleOut(&r, 0x1000 + 20, out, &written, 4), 0);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 0x30);
  EXPECT_EQ(XMLRuleOut(&r, 0x0FFF, out, &written, 4), 2);
  EXPECT_EQ(XMLRuleOut(&r, 0x1000 + 200, out, &written, 4), 3);
  EXPECT_EQ(XMLRuleOut(&r, 0x1000, out, &written, 1), 1);
  uint32_t u = 0;
  const ZOR_RAW in[2] = {0x82, 0x31};
  ASSERT_EQ(XMLRuleIn(&r, &u, in, 2), 0);
  EXPECT_EQ(u, 0x1000u + 21);
  EXPECT_EQ(XMLRuleIn(&r, &u, in, 1), 1);
  const ZOR_RAW bad[2] = {0x80, 0x31};
  EXPECT_EQ(XMLRuleIn(&r, &u, bad, 2), 1);
  r.seqLen = 5;
  EXPECT_EQ(XMLRuleIn(&r, &u, in, 2), 5);
}

}  // namespace
