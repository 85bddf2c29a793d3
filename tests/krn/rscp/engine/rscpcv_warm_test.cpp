// The short roads (the flat tables of the cache: the pair rows of
// double-byte pages and the flat codes of output tables; the unit table a
// thread keeps for single-byte pages into UTF-16, the byte table and runs
// out of UTF-16) give what the careful walk of a
// thread that meets the tables for the first time, without the flat
// tables, gives: the same bytes, code, consumed input and substitution
// count, at every output size, for good characters, gaps, bad second
// bytes, a lead cut by the end, unmapped units, surrogates and control
// codes. The flat tables belong to the block they flatten.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/engine/rscpcv.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"

using namespace rscptest;

namespace {

struct Outcome {
  Result r;
  uint32_t subst = 0;
  bool operator==(const Outcome &o) const {
    return r.rc == o.r.rc && r.out == o.r.out && r.consumed == o.r.consumed && subst == o.subst;
  }
};

Outcome Once(rscpCObj_t o, const std::string &in, int room) {
  o.noof_subst = 0;
  Outcome x;
  x.r = Convert(o, in, room);
  x.subst = o.noof_subst;
  return x;
}

// The same calls in a thread of their own without the flat tables, each
// after a call of other tables (another input and another output page), so
// that each meets its tables as if for the first time: a first short call
// walks every character that has no fixed single-byte output.
std::vector<Outcome> Cold(const rscpCObj_t &o, const std::string &in,
                          const std::vector<int> &rooms) {
  std::vector<Outcome> x;
  rscpcvFlatUse(false);
  std::thread([&] {
    rscpCObj_t other = Activated("1160", "4103");
    rscpCObj_t otherOut = Activated("4103", "1160");
    for (int room : rooms) {
      Once(other, "a", 4);
      Once(otherOut, std::string("a\0", 2), 4);
      x.push_back(Once(o, in, room));
    }
  }).join();
  rscpcvFlatUse(true);
  return x;
}

struct Mode {
  const char *name;
  int subst, broken, ctrl, own;  // ctrl, own -1: the object's defaults
};
const Mode kModes[] = {
    {"substitute (as Java's)", 1, rscpbroken_like_miss, rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore},
    {"stop", 0, rscpbroken_stop_finally, -1, -1},
    {"copy", 3, rscpbroken_stop_restartable, rscpCtrlCodeCv_try, -1},
};
// Control codes refused and substituted: UTF-16 input then takes the units
// below U+0100 through the byte table only in groups without a control.
const Mode kNoControls = {"substitute, controls refused", 1, rscpbroken_like_miss,
                          rscpCtrlCodeCv_illegal, -1};

rscpCObj_t Pair(const char *in, const char *out, const Mode &m) {
  rscpCObj_t o = Activated(in, out, m.subst, m.broken);
  if (m.ctrl >= 0) rscpCSetCtrlCodeCv(&o, m.ctrl);
  if (m.own >= 0) rscpCSetZOROwnChCv(&o, m.own);
  EXPECT_EQ(rscpCActivate(&o), 0);
  return o;
}

std::string Utf16le(const std::vector<uint16_t> &units) {
  std::string s;
  for (uint16_t u : units) s += static_cast<char>(u & 0xFF), s += static_cast<char>(u >> 8);
  return s;
}

// Every text (below the length at which a first call starts the short
// roads itself, unless longer ones are asked for) converted cold and then
// warm at every output size.
void ExpectWarmAsCold(const char *in, const char *out, const std::vector<std::string> &texts,
                      const std::string &warmUp, size_t longest = 63,
                      const std::vector<Mode> &modes = {std::begin(kModes), std::end(kModes)}) {
  for (const Mode &m : modes) {
    const rscpCObj_t o = Pair(in, out, m);
    Once(o, warmUp, Roomy(warmUp));
    for (const std::string &t : texts) {
      ASSERT_LE(t.size(), longest);
      std::vector<int> rooms;
      for (int room = 0; room <= 2 * static_cast<int>(t.size()) + 8; ++room) rooms.push_back(room);
      rooms.push_back(Roomy(t));
      const std::vector<Outcome> cold = Cold(o, t, rooms);
      for (size_t i = 0; i < rooms.size(); ++i) {
        const Outcome warm = Once(o, t, rooms[i]);
        ASSERT_TRUE(warm == cold[i])
            << in << "->" << out << " " << m.name << " room " << rooms[i] << " rc " << warm.r.rc
            << "/" << cold[i].r.rc << " consumed " << warm.r.consumed << "/" << cold[i].r.consumed
            << " subst " << warm.subst << "/" << cold[i].subst;
      }
    }
  }
}

class WarmRoads : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
};

// First bytes across the lead ranges of every double-byte page, each with
// second bytes below, inside and above the usual ranges (ASCII letters,
// DEL, 0x80, 0xA1, 0xFF): pairs, gaps and bad second bytes; ASCII and
// half-width runs between them; a lead as the last byte.
std::vector<std::string> PairTexts() {
  std::vector<std::string> texts;
  const unsigned char trails[] = {0x30, 0x41, 0x7F, 0x80, 0xA1, 0xC8, 0xFE, 0xFF};
  std::string t = "ASCII text ";
  for (unsigned lead = 0x81; lead <= 0xFE; lead += 7) {
    for (unsigned char trail : trails) {
      t += static_cast<char>(lead), t += static_cast<char>(trail);
      if (t.size() >= 48) {
        texts.push_back(t + "\xB1z");
        t = "0123456789abcdef!";
      }
    }
  }
  texts.push_back(t);
  texts.push_back("abc\x88\xA1\x88");  // the lead of a pair cut by the end
  return texts;
}

TEST_F(WarmRoads, DoubleBytePagesIntoUtf16) {
  std::string warmUp;
  for (const std::string &t : PairTexts()) warmUp += t.substr(0, t.size() - 1);
  for (const char *page : {"8000", "8400", "8402", "8300", "8500"}) {
    SCOPED_TRACE(page);
    ExpectWarmAsCold(page, "4103", PairTexts(), warmUp);
  }
}

// Texts long enough for the blocks of 64 bytes that double-byte text is
// taken in: the pair texts one after the other (gaps, bad second bytes, runs
// of lead bytes and a lead cut by the end fall on every place of a block),
// from an odd byte on, and bytes of every value in a fixed random order.
TEST_F(WarmRoads, LongDoubleByteTextsIntoUtf16) {
  std::string pairs;
  for (const std::string &t : PairTexts()) pairs += t;
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 16);
  }
  // Han, kana and Hangul between ASCII letters as the page writes them:
  // whole blocks of good characters, pairs across their ends.
  std::vector<uint16_t> units;
  for (int i = 0; i < 160; ++i) {
    x = x * 1103515245u + 12345u;
    const uint16_t wide[] = {static_cast<uint16_t>(0x4E00 + i * 37),
                             static_cast<uint16_t>(0x3041 + i % 80),
                             static_cast<uint16_t>(0xAC00 + i * 61)};
    units.push_back((x >> 16) % 3 == 0 ? static_cast<uint16_t>('a' + i % 26) : wide[(x >> 20) % 3]);
  }
  for (const char *page : {"8000", "8400", "8402", "8300", "8500"}) {
    SCOPED_TRACE(page);
    rscpCObj_t toPage = Activated("4103", page);
    const std::string text = Convert(toPage, Utf16le(units), 1024).out;
    const std::vector<std::string> texts = {pairs,      pairs.substr(1, 201),      noise, text,
                                            "x" + text, "xy" + text.substr(0, 150)};
    ExpectWarmAsCold(page, "4103", texts, pairs, 1024);
  }
}

TEST_F(WarmRoads, Utf16IntoDoubleBytePages) {
  // ASCII, kana, Han from blocks far apart, Hangul, half-width katakana,
  // units no page maps (private use, U+FFFF), controls, a lone high and a
  // lone low surrogate, a pair, and a high surrogate cut by the end.
  const std::vector<std::vector<uint16_t>> units = {
      {'A', 'b', ' ', 0x3042, 0x30AB, 0x4E00, 0x65E5, 0x672C, 0x8A9E, 0x9F8D, 0xAC00, 0xD55C, 'z'},
      {0xFF71, 0xFF9F, 0x00A5, 0x203E, 0xE000, 0xF8FF, 0xFFFF, 0x0001, 0x0085, 0x4E2D, 0x6587},
      {'x', 0xD800, 'y', 0xDC00, 0xD840, 0xDC0B, 0x5B57, 0x9AD4, 0x7E41, 0xD83D},
  };
  std::vector<std::string> texts;
  std::string warmUp;
  for (const auto &u : units) texts.push_back(Utf16le(u)), warmUp += Utf16le(u).substr(0, 18);
  for (const char *page : {"8000", "8400", "8402", "8300", "8500"}) {
    SCOPED_TRACE(page);
    ExpectWarmAsCold("4103", page, texts, warmUp + warmUp + warmUp);
  }
}

TEST_F(WarmRoads, EbcdicIntoUtf16) {
  // Every byte once, in pieces: letters, controls and the bytes without a
  // two-byte output (runs of sixteen and more, and bytes that end them).
  std::vector<std::string> texts;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (size_t at = 0; at < all.size(); at += 40) texts.push_back(all.substr(at, 40));
  texts.push_back(std::string(20, '\xC1') + '\x05' + std::string(20, '\x81'));
  ExpectWarmAsCold("0120", "4103", texts, all);
}

// UTF-16 into single-byte pages: runs of units that are their own byte
// (Latin-1, cp1252), the byte table of the units below U+0100 in groups of
// eight (EBCDIC, with and without the control codes), and the flat codes
// of the units above: a short text taken whole by groups, groups broken by a
// control code, a unit above U+00FF or an odd end, and longer texts.
TEST_F(WarmRoads, Utf16IntoSingleBytePages) {
  const std::vector<uint16_t> latin = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 'a', 'u',
                                       's', ' ', 'K',  0xF6, 'l', 'n', ',', ' '};
  const std::vector<uint16_t> odd = {'a',    0x01,   'b',    0x85,   0xA0,   0xFF,   0x7F,
                                     'c',    0x20AC, 0x0410, 0x03A9, 0x2013, 0x0152, 0xFB01,
                                     0xE000, 0xFFFF, 'd',    0xD800, 'e',    0xDC00, 0xD840,
                                     0xDC0B, 0x00E9, 0x20,   0x09};
  std::vector<std::string> texts = {Utf16le(latin), Utf16le(odd)};
  std::string longer;
  for (int i = 0; i < 6; ++i) longer += Utf16le(latin) + Utf16le({'x', 0x20AC, 'y'});
  texts.push_back(longer + Utf16le(odd));
  texts.push_back(Utf16le(latin) + Utf16le({'a', 'b', 'c', 0x0A, 'd'}));  // a control, an odd end
  std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
  modes.push_back(kNoControls);
  for (const char *page : {"0120", "0700", "1100", "1160"}) {
    SCOPED_TRACE(page);
    ExpectWarmAsCold("4103", page, texts, longer + longer, 400, modes);
  }
}

// Built when a converter is activated, once per block and tables, shared
// by the converters of the same tables, rebuilt with the block and freed
// with it.
TEST_F(WarmRoads, FlatTablesLiveWithTheirBlock) {
  ASSERT_EQ(rscpcvFlatCount(), 0);
  rscpCObj_t in = Activated("8000", "4103");
  rscpCObj_t out = Activated("4103", "8400");
  EXPECT_EQ(rscpcvFlatCount(), 2) << "pair rows and flat codes";
  Activated("8000", "4103");
  Activated("4103", "8400");
  Activated("0120", "4103");  // a single-byte page has no pair rows
  EXPECT_EQ(rscpcvFlatCount(), 2);
  Activated("4103", "0120");  // and flat codes of its own
  EXPECT_EQ(rscpcvFlatCount(), 3);
  const std::string sjis = "ABC\x93\xFA\x96\x7B\x8C\xEA", gbk = Utf16le({'A', 0x4E2D, 0x6587});
  const Result a = Convert(in, sjis, Roomy(sjis)), b = Convert(out, gbk, Roomy(gbk));
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.out, "A\xD6\xD0\xCE\xC4");

  const UcString why = Widen("flat");
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, why.c_str(),
                                               static_cast<int>(why.size()), -1),
            0);
  ASSERT_EQ(rscpnr__need_reorg(0, -1), 0);
  rscprc__reclaim_blocks();
  EXPECT_EQ(rscpcvFlatCount(), 0) << "freed with the old block";
  // The objects are looked up again in the new block, whose tables are
  // built by the first call that reads them.
  const Result a2 = Convert(in, sjis, Roomy(sjis)), b2 = Convert(out, gbk, Roomy(gbk));
  EXPECT_EQ(a2.out, a.out);
  EXPECT_EQ(b2.out, b.out);
  EXPECT_EQ(rscpcvFlatCount(), 2) << "the converters called since";
  rscpf_finish(-1);
  EXPECT_EQ(rscpcvFlatCount(), 0) << "freed with the cache";
}

}  // namespace
