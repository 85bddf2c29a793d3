// The East Asian multi-byte and ISO-2022 methods of the engine: the
// double-byte rewrites of mbconv_tab by input and output kind, the text
// forms, the character-number methods, the ISO-2022 shift state, and the
// JIS X 0208 cells of the Shift-JIS and ISO-2022 pages against glibc's iconv.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/engine/rscpcvm.h"
#include "krn/rscp/core/rscpnm.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_conv.h"
#include "tests/krn/rscp/rscpcv_harness.h"

using namespace rscptest;

namespace {

class Mb : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
  // An object of a kind the repository has no tables for: a real pair
  // gives the tables of the walk, the fields name the kinds and method.
  static rscpCObj_t Posed(const char *in, const char *out, int method, int inMajor, int outMajor,
                          int mode = 1) {
    rscpCObj_t o = Activated(in, out, mode);
    o.method = method;
    o.in_major = inMajor;
    o.active_major = inMajor;
    o.langu_dep_in_major = inMajor;
    o.out_major = outMajor;
    return o;
  }
};

std::string Hex(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 0xF];
  }
  return h;
}

// What the engine writes into UTF-8 for a ZOR character number: its
// Unicode value, or one substitute for the system's own characters above
// U+10FFFF.
std::string ZorUtf8(uint16_t n) {
  uint32_t u = 0;
  EXPECT_EQ(rscpIdToU4FromZor(&u, n), 0) << n;
  return u > 0x10FFFF ? "#" : Utf8Of(u);
}

// ------------------------------------------------------ mbconv_tab

TEST_F(Mb, DoubleBytesByInputAndOutputKind) {
  // Kinds the repository cannot load are posed on a real pair whose tables
  // serve the characters that go through the walk (Shift-JIS to Latin-1).
  struct Case {
    const char *what;
    int inMajor, outMajor;
    int mode;  // 1 substitute, 3 copy
    std::string in, out;
    uint32_t substs;
  } cases[] = {
      {"Shift-JIS to the ASCII text form", NLS_shiftJIS, NLS_GOF_A, 1,
       "\x88\x9F"
       "A",
       "^J889FA", 0},
      {"Shift-JIS to the EBCDIC text form", NLS_shiftJIS, NLS_GOF_E, 1, "\x88\x9F",
       "\x5F\xD1\xF8\xF8\xF9\xC6", 0},
      {"EUC to the ASCII text form", NLS_EUC, NLS_GOF_A, 1, "\xB0\xA1", "^EB0A1", 0},
      {"EUC to the EBCDIC text form", NLS_EUC, NLS_GOF_E, 1, "\xB0\xA1", "\x5F\xC5\xC2\xF0\xC1\xF1",
       0},
      {"GBK to GB 2312 copies a pair of the common area", NLS_GBK_Ch, NLS_2312_80_Ch, 1, "\xB0\xA1",
       "\xB0\xA1", 0},
      {"GBK to GB 2312: 81 40 lead copy", NLS_GBK_Ch, NLS_2312_80_Ch, 3, "\x81\x40", "\x81@", 0},
      {"GBK to GB 2312: 81 40 walked, one substitute (no Latin-1 code)", NLS_GBK_Ch, NLS_2312_80_Ch,
       1, "\x81\x40", "#", 1},
      {"GB 2312 copies to GBK", NLS_2312_80_Ch, NLS_GBK_Ch, 1, "\xB0\xA1", "\xB0\xA1", 0},
      {"Big5 to the text form", NLS_tradiCh, NLS_GOF_A, 1, "\xA4\x40", "^MA440", 0},
      {"Big5 copies to the blended kind from A0 on", NLS_tradiCh, NLS_tradiCh_sJIS_L1, 1,
       "\xA4\x40", "\xA4\x40", 0},
      {"Korean to the text form", NLS_corea, NLS_GOF_A, 1, "\xB0\xA1", "^KB0A1", 0},
      {"Hong Kong copies to Big5", NLS_HK_PUA_Ch, NLS_tradiCh, 1, "\x87\x40", "\x87\x40", 0},
      {"Hong Kong to the text form", NLS_HK_U31_Ch, NLS_GOF_A, 1, "\x87\x40", "^H8740", 0},
      {"Shift-JIS copies a level-1 pair to level 1", NLS_shiftJIS, NLS_shiftJIS_L1, 1, "\x88\x9F",
       "\x88\x9F", 0},
      {"Shift-JIS pair copy to level 1 above the level", NLS_shiftJIS, NLS_shiftJIS_L1, 3,
       "\xE0\x40", "\xE0\x40", 0},
      {"level 1 copies to Shift-JIS", NLS_shiftJIS_L1, NLS_shiftJIS, 1, "\x88\x9F", "\x88\x9F", 0},
      {"level-1 part of a blended kind to the text form", NLS_simplCh_sJIS_L1, NLS_GOF_A, 1,
       "\x88\x9F", "^J889F", 0},
      {"Chinese part of a blended kind to the text form", NLS_simplCh_sJIS_L1, NLS_GOF_A, 1,
       "\xB0\xA1", "^CB0A1", 0},
      {"Chinese part copies to its own language", NLS_tradiCh_sJIS_L1, NLS_tradiCh, 1, "\xA4\x40",
       "\xA4\x40", 0},
      {"Korean lead in the half-width range to Shift-JIS: one byte substituted", NLS_corea_sJIS_L1,
       NLS_shiftJIS, 1, "\xB0\x41", "#A", 1},
      {"the same copied", NLS_corea_sJIS_L1, NLS_shiftJIS, 3, "\xB0\x41", "\xB0\x41", 1},
      {"EUC to level 1 rewrites the pair", NLS_EUC, NLS_shiftJIS_L1, 1, "\xB0\xA1", "\x88\x9F", 0},
      {"EUC to Shift-JIS through the converter", NLS_EUC, NLS_shiftJIS, 1, "\xB0\xA1\x8E\xB1",
       "\x88\x9F\xB1", 0},
      {"Shift-JIS to EUC through the converter", NLS_shiftJIS, NLS_EUC, 1, "\x88\x9F\x88\x9F",
       "\xB0\xA1\xB0\xA1", 0},
      {"level 1 to EUC", NLS_shiftJIS_L1, NLS_EUC, 1, "\x88\x9F", "\xB0\xA1", 0},
      {"EUC copies to EUC", NLS_EUC, NLS_EUC, 1, "\xB0\xA1", "\xB0\xA1", 0},
      {"text form copies to its own kind", NLS_GOF_A, NLS_GOF_A, 1, "^J889F", "^J889F", 0},
      {"single bytes go through the walk", NLS_shiftJIS, NLS_GOF_A, 1, "A!", "A!", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rscpCObj_t o = Posed("8000", "1100", rscpm_mbconv_tab, c.inMajor, c.outMajor, c.mode);
    const Result r = Convert(o, c.in);
    EXPECT_EQ(r.rc, 0) << LastText();
    EXPECT_EQ(r.consumed, static_cast<int>(c.in.size()));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(o.noof_subst, c.substs);
  }
}

TEST_F(Mb, ShiftJisToJisAndBack) {
  rscpCObj_t sj = Activated("8000", "8200");
  ASSERT_EQ(sj.method, rscpm_mbconv_tab);
  struct Case {
    std::string in, out;
  } toJis[] = {
      {"\x88\x9F\x88\xA0", "\x1B$B\x30\x21\x30\x22\x1B(J"},
      {"A\x88\x9F"
       "B",
       "A\x1B$B\x30\x21\x1B(JB"},
  };
  for (const Case &c : toJis) {
    const Result r = Convert(sj, c.in);
    EXPECT_EQ(r.rc, 0) << LastText();
    EXPECT_EQ(r.out, c.out);
  }
  // A run that does not fit whole gives the characters of it that fit, in a
  // run of their own closed by its shift-back; one whose first character
  // does not fit with its escape and shift-back is a run the converter could
  // not finish: 32 with "char code too long" (F42) at the run's start.
  struct Stop {
    int room;
    const char *key;
    int consumed;
    std::string out;
  } stops[] = {
      {8, "F42", 1, "A"},
      {9, "F39", 3, "A\x1B$B\x30\x21\x1B(J"},
      {10, "F39", 3, "A\x1B$B\x30\x21\x1B(J"},
  };
  for (const Stop &s : stops) {
    Result r = Convert(sj, "A\x88\x9F\x88\xA0", s.room);
    EXPECT_EQ(r.rc, RSCPETOOLONG) << s.room;
    EXPECT_EQ(LastKey(), s.key) << s.room;
    EXPECT_EQ(r.consumed, s.consumed) << s.room;
    EXPECT_EQ(r.out, s.out) << s.room;
  }
  Result r = Convert(sj, "A\x88\x9F\x88\xA0", 11);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "A\x1B$B\x30\x21\x30\x22\x1B(J");
  // A last byte that leads a double byte is an incomplete character.
  r = Convert(sj, "A\x88");
  EXPECT_EQ(r.rc, RSCPEUNIQ);
  EXPECT_EQ(r.consumed, 1);

  rscpCObj_t js = Activated("8200", "8000");
  ASSERT_EQ(js.method, rscpm_mbconv_2022tab);
  r = Convert(js, "A\x1B$B\x30\x21\x30\x22\x1B(BB");
  EXPECT_EQ(r.rc, 0) << LastText();
  EXPECT_EQ(r.out,
            "A\x88\x9F\x88\xA0"
            "B");
}

// ------------------------------------------------------ mbget_tab, mbs16_tab

TEST_F(Mb, CharacterNumbersAndTextForms) {
  struct Case {
    const char *what;
    int kind;
    int mode;
    std::string in;
    int rc;
    int consumed;
    std::string out;
  } cases[] = {
      {"number sign and three digits", NLS_GOF_A, 1, "#123", 0, 4, ZorUtf8(123)},
      {"at sign and four digits (16 bits)", NLS_GOF_A, 1, "@0012", 0, 5, ZorUtf8(12)},
      {"EBCDIC number sign", NLS_GOF_E, 1, "\x7B\xF1\xF2\xF3", 0, 4, ZorUtf8(123)},
      {"a single byte through the walk", NLS_GOF_A, 1, "A", 0, 1, "A"},
      {"another encoding's text form substituted", NLS_GOF_A, 1, "^J889F", 0, 6, "#"},
      {"another encoding's text form copied", NLS_GOF_A, 3, "^J889F", 0, 6, "^J"},
      {"another encoding's text form refused", NLS_GOF_A, 0, "^J889F", RSCPENOCONV, 0, ""},
      {"cut text form", NLS_GOF_A, 1, "A^J88", RSCPEUNIQ, 1, "A"},
      {"object and tables disagree", NLS_EUC, 1, "A\x88\x9F", RSCPEBADO, 1, "A"},
      {"a high surrogate measured as two bytes by another kind", NLS_UTF_16h, 1, "\xD8\x41", 0, 2,
       "##"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rscpCObj_t o = Posed("1100", "4110", rscpm_mbget_tab, c.kind, NLS_UTF_8, c.mode);
    // Objects whose input kind and language kind disagree.
    if (c.kind == NLS_EUC) o.in_major = NLS_shiftJIS;
    if (c.kind == NLS_UTF_16h) o.in_major = NLS_GBK_Ch;
    const Result r = Convert(o, c.in);
    EXPECT_EQ(r.rc, c.rc) << LastText();
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Mb, SixteenBitNumbers) {
  rscpCObj_t o = Posed("1100", "4110", rscpm_mbs16_tab, NLS_ZOR16, NLS_UTF_8);
  o.in_space = {{0, ' '}, 2};
  const std::string two = std::string("\x00\x7B\x00\x0C", 4);
  Result r = Convert(o, two + "\x01");
  EXPECT_EQ(r.rc, RSCPEUNIQ);
  EXPECT_EQ(r.consumed, 4);
  EXPECT_EQ(r.out, ZorUtf8(123) + ZorUtf8(12));
  // Numbers above the map are refused where they stand.
  r = Convert(o, two + "\xFF\xFF");
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(LastKey(), "F40");
  EXPECT_EQ(r.consumed, 4);
}

// ------------------------------------------------------ ISO-2022

TEST_F(Mb, ShiftStateAcrossCalls) {
  for (int broken : {0, 1, 2}) {
    SCOPED_TRACE(broken);
    rscpCObj_t o = Activated("8200", "4110", 1, broken);
    ASSERT_EQ(o.method, rscpm_2022_tab);
    Result r = Convert(o, "A\x1B$B");
    EXPECT_EQ(r.rc, 0) << LastText();
    EXPECT_EQ(r.out, "A");
    if (broken != 2) {
      EXPECT_EQ(rscpIn2022Last(&o), 0u);
      continue;
    }
    EXPECT_NE(rscpIn2022Last(&o), 0u);
    r = Convert(o, "\x24\x22\x1B(BA");
    EXPECT_EQ(r.rc, 0) << LastText();
    EXPECT_EQ(r.out,
              "\xE3\x81\x82"
              "A");
  }
}

TEST_F(Mb, Iso2022Refusals) {
  rscpCObj_t o = Activated("8200", "4110");
  Result r = Convert(o, "A\x1B$");
  EXPECT_EQ(r.rc, RSCPEUNIQ) << "an escape sequence cut by the end";
  EXPECT_EQ(r.consumed, 1);
  EXPECT_EQ(r.out, "A");
  // A stored group whose slot holds no table: nothing is converted. The
  // object holds its input group only in the restartable mode; in the
  // others every call starts in group 0, whatever the object holds.
  o.broken = rscpbroken_stop_restartable;
  o.iso2022 = (o.iso2022 & ~(0xFu << 10)) | (7u << 10);
  r = Convert(o, "A");
  EXPECT_EQ(r.rc, RSCPEINTERN);
  EXPECT_EQ(LastText(), "T1 not prepared for ISO-2022 status");
  EXPECT_EQ(r.consumed, 0);
  // Groups above 11 would name byte slots of the root.
  o.iso2022 = (o.iso2022 & ~(0xFu << 10)) | (13u << 10);
  r = Convert(o, "A");
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.consumed, 0);
  o.broken = rscpbroken_stop_finally;
  r = Convert(o, "A");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "A");
}

// ------------------------------------------------------ split anywhere

// Cutting the input at every point with "r=stop_restartable" where the
// output side opens and closes ISO-2022 shifts around each run: a cut gives
// other shifts, so the outputs are compared after decoding them.
void ExpectSplitInputDecoded(rscpCObj_t base, const std::string &text, const char *charset) {
  base.broken = rscpbroken_stop_restartable;
  rscpCObj_t o = base;
  const Result whole = Convert(o, text);
  ASSERT_EQ(whole.rc, 0);
  std::string want;
  ASSERT_TRUE(Iconv("UTF-8", charset, whole.out, &want));
  for (size_t p = 0; p <= text.size(); ++p) {
    o = base;
    const Result a = Convert(o, text.substr(0, p));
    ASSERT_TRUE(a.rc == 0 || a.rc == RSCPEUNIQ) << "cut " << p << ": " << a.rc;
    const Result b = Convert(o, text.substr(static_cast<size_t>(a.consumed)));
    ASSERT_EQ(b.rc, 0) << "cut " << p;
    std::string got;
    ASSERT_TRUE(Iconv("UTF-8", charset, a.out + b.out, &got)) << "cut " << p;
    ASSERT_EQ(got, want) << "cut " << p;
  }
}

void ExpectSplitAnywhere(const rscpCObj_t &o, const std::string &text, const std::string &what) {
  ExpectSplitOutput(o, text, what);
  ExpectSplitInput(o, text, what);
}

// A random text of the pieces.
std::string Random(std::mt19937 &rng, const std::vector<std::string> &pieces, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
  return s;
}

TEST_F(Mb, SplitAnywhere) {
  std::mt19937 rng(7);
  const std::vector<std::string> sjis = {"A",        "1",    " ",        "\x88\x9F", "\x82\xA0",
                                         "\x83\x41", "\xB1", "\x81\x40", "\xEA\xA4"};
  const std::vector<std::string> jis = {
      "A", "\x1B$B\x30\x21\x24\x22\x1B(B", "\x1B$B\x30\x21", "\x1B(J", "\x24\x22", "b"};
  const std::vector<std::string> gof = {"#123", "@0012", "A", "#065"};
  const std::vector<std::string> zor = {std::string("\x00\x7B", 2), std::string("\x00\x41", 2),
                                        std::string("\x00\x0C", 2)};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string> pieces = {"A", "\x88\x9F", "\x82\xA0", "1"};
    ExpectSplitAnywhere(Posed("8000", "1100", rscpm_mbconv_tab, NLS_shiftJIS, NLS_EUC),
                        Random(rng, pieces, 30), "Shift-JIS to EUC (posed)");
    ExpectSplitAnywhere(Posed("8000", "1100", rscpm_mbconv_tab, NLS_shiftJIS, NLS_GOF_A),
                        Random(rng, pieces, 30), "Shift-JIS to the text form (posed)");
    const std::string toJis = Random(rng, sjis, 30);
    // A stop inside a shifted run of the output closes it; the next call
    // opens it again.
    ExpectPieces(Activated("8000", "8200"), toJis, "8000 -> 8200", Roomy(toJis), "ISO-2022-JP");
    ExpectSplitInputDecoded(Activated("8000", "8200"), toJis, "ISO-2022-JP");
    // A shift of the input holds across calls only in the restartable mode.
    ExpectSplitAnywhere(Activated("8200", "8000", 1, rscpbroken_stop_restartable),
                        Random(rng, jis, 12) + "\x1B(B", "8200 -> 8000");
    ExpectSplitAnywhere(Activated("8200", "4110", 1, rscpbroken_stop_restartable),
                        Random(rng, jis, 12) + "\x1B(B", "8200 -> 4110");
    ExpectSplitAnywhere(Posed("1100", "4110", rscpm_mbget_tab, NLS_GOF_A, NLS_UTF_8),
                        Random(rng, gof, 20), "text forms (posed)");
    rscpCObj_t o = Posed("1100", "4110", rscpm_mbs16_tab, NLS_ZOR16, NLS_UTF_8);
    o.in_space = {{0, ' '}, 2};
    ExpectSplitAnywhere(o, Random(rng, zor, 20), "16-bit numbers (posed)");
  }
}

// ------------------------------------------------------ JIS X 0208 cells

// Every cell that glibc's ISO-2022-JP decodes, with its CP932 bytes.
struct Cell {
  std::string jis;  // the two 7-bit bytes
  std::string sjis;
  std::string utf8;
};

std::vector<Cell> JisCells() {
  std::vector<Cell> cells;
  for (int j1 = 0x21; j1 <= 0x7E; ++j1)
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      Cell c;
      c.jis = {static_cast<char>(j1), static_cast<char>(j2)};
      const std::string text = "\x1B$B" + c.jis + "\x1B(B";
      if (!Iconv("UTF-8", "ISO-2022-JP", text, &c.utf8) || c.utf8.empty()) continue;
      if (!Iconv("CP932", "ISO-2022-JP", text, &c.sjis)) continue;
      cells.push_back(c);
    }
  return cells;
}

TEST_F(Mb, JisCellsBetweenShiftJisAndIso2022) {
  const std::vector<Cell> cells = JisCells();
  ASSERT_EQ(cells.size(), 6879u) << "JIS X 0208's assigned cells";
  std::string sjis, jis;
  for (const Cell &c : cells) {
    ASSERT_EQ(c.sjis.size(), 2u);
    sjis += c.sjis;
    jis += c.jis;
  }
  rscpCObj_t sj = Activated("8000", "8200", 0), js = Activated("8200", "8000", 0);
  Result r = Convert(sj, sjis);
  ASSERT_EQ(r.rc, 0) << LastText();
  EXPECT_TRUE(r.out == "\x1B$B" + jis + "\x1B(J") << "8000 -> 8200";
  r = Convert(js, "\x1B$B" + jis + "\x1B(B");
  ASSERT_EQ(r.rc, 0) << LastText();
  EXPECT_TRUE(r.out == sjis) << "8200 -> 8000";
  // One cell at a time, so that a difference names its cell.
  if (HasFailure())
    for (const Cell &c : cells) {
      EXPECT_EQ(Convert(sj, c.sjis).out, "\x1B$B" + c.jis + "\x1B(J");
      EXPECT_EQ(Convert(js, "\x1B$B" + c.jis).out, c.sjis);
    }
}

TEST_F(Mb, JisCellsOfTheIso2022PageAgainstUnicode) {
  // The page's double bytes are Shift-JIS's (8000) shifted: six cells read
  // as CP932 reads them where glibc's ISO-2022-JP has the JIS standard's
  // code points.
  const std::map<std::string, uint32_t> cp932 = {{"\x21\x41", 0xFF5E}, {"\x21\x42", 0x2225},
                                                 {"\x21\x5D", 0xFF0D}, {"\x21\x71", 0xFFE0},
                                                 {"\x21\x72", 0xFFE1}, {"\x22\x4C", 0xFFE2}};
  const std::vector<Cell> cells = JisCells();
  rscpCObj_t in = Activated("8200", "4110", 0), out = Activated("4110", "8200", 0);
  int wrong = 0;
  for (const Cell &c : cells) {
    const auto listed = cp932.find(c.jis);
    const std::string want = listed != cp932.end() ? Utf8Of(listed->second) : c.utf8;
    const Result r = Convert(in, "\x1B$B" + c.jis + "\x1B(B");
    if (r.rc != 0 || r.out != want) {
      if (++wrong <= 10) ADD_FAILURE() << "8200 -> 4110 of " << Hex(c.jis);
      continue;
    }
    // The engine's escape sequences, read back by iconv, give the text.
    const Result back = Convert(out, c.utf8);
    std::string again;
    if (listed == cp932.end() &&
        (back.rc != 0 || !Iconv("UTF-8", "ISO-2022-JP", back.out, &again) || again != c.utf8))
      if (++wrong <= 10) ADD_FAILURE() << "4110 -> 8200 of " << Hex(c.jis);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
