// Japanese double-byte arithmetic over all JIS X 0208 cells against glibc
// iconv (SHIFT_JIS, EUC-JP, ISO-2022-JP), and the string converters and
// printer streams on their vectors.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "krn/rscp/characters/nlsjcnv.h"

namespace {

// An empty string doubles as Iconv's refusal, which stays unambiguous because the cell loop never
// passes it an empty text.
typedef std::vector<nlsByte> Bytes;

// glibc's answer for one text, empty when it refuses it.
Bytes Iconv(const char *to, const char *from, const Bytes &in) {
  // A failing iconv_open also ends in the empty answer, so a platform without one of these
  // encodings looks like a run of undefined cells. The count at the end of the cell test is what
  // catches that.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  Bytes out(64);
  char *ip = reinterpret_cast<char *>(const_cast<nlsByte *>(in.data()));
  char *op = reinterpret_cast<char *>(out.data());
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  // The call without input writes out whatever closing sequence a stateful target encoding still
  // needs. It must come before iconv_close, and only after a successful conversion, or the error
  // in r would be overwritten.
  if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);
  iconv_close(cd);
  // Input left over counts as a refusal too, so a half-converted text never serves as reference.
  if (r == static_cast<size_t>(-1) || il != 0) return {};
  // iconv lowers ol by each byte it writes, so 64 - ol is the written length: with ol at 62, two
  // bytes remain.
  out.resize(out.size() - ol);
  return out;
}

// Each of the 94 x 94 cells goes through UTF-8 to get its Shift-JIS and EUC forms from glibc. All
// six pair functions and three of the string converters must then agree with them in both
// directions.
TEST(NlsJapanese, EveryJisX0208CellAgainstIconv) {
  int compared = 0;
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      // The cell is wrapped in ESC $ B and ESC ( B because ISO-2022-JP reads bare bytes as ASCII.
      // The same eight bytes are the input of nls_str_jis_euc further down.
      Bytes jis = {0x1B, '$', 'B', static_cast<nlsByte>(j1), static_cast<nlsByte>(j2),
                   0x1B, '(', 'B'};
      Bytes u8 = Iconv("UTF-8", "ISO-2022-JP", jis);
      if (u8.empty()) continue;  // not a character of JIS X 0208
      Bytes sjis = Iconv("SHIFT_JIS", "UTF-8", u8), euc = Iconv("EUC-JP", "UTF-8", u8);
      ASSERT_EQ(sjis.size(), 2u) << j1 << " " << j2;
      ASSERT_EQ(euc.size(), 2u);
      SCOPED_TRACE(std::to_string(j1) + "/" + std::to_string(j2));
      // The pair functions overwrite both bytes in place. Taking the input by value gives each
      // call its own copy, so pair, sjis and euc stay intact for the next check.
      auto check = [](void (*fn)(nlsByte *, nlsByte *), Bytes in, const Bytes &want) {
        fn(&in[0], &in[1]);
        EXPECT_EQ(in, want);
      };
      Bytes pair = {static_cast<nlsByte>(j1), static_cast<nlsByte>(j2)};
      check(nls_jis_sjis, pair, sjis);
      check(nls_sjis_jis, sjis, pair);
      check(nls_jis_euc, pair, euc);
      check(nls_euc_jis, euc, pair);
      check(nls_sjis_euc, sjis, euc);
      check(nls_euc_sjis, euc, sjis);
      // Only the lower lead range is shared by both Shift-JIS variants. Above it they part: cell
      // 5F 21 is E0 40 in the full form but A0 40 from nls_jis_sjisl1, so glibc is no reference
      // for the L1 functions there.
      if (sjis[0] <= 0x9F) {  // the level-1 lead bytes
        check(nls_jis_sjisl1, pair, sjis);
        check(nls_sjisl1_jis, sjis, pair);
        check(nls_sjisl1_euc, sjis, euc);
        check(nls_euc_sjisl1, euc, sjis);
      }
      // The string converters agree on the single character too.
      Bytes out(16);
      // cap is the room on entry and the written length on return, so it is set to 16 again before
      // each call. n serves two calls and must still be 2 after the first, which holds for a
      // double-byte character.
      int cap = 16, n = 2;
      ASSERT_EQ(nls_str_sjis_euc(out.data(), &cap, sjis.data(), &n), 0);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + cap), euc);
      cap = 16;
      ASSERT_EQ(nls_str_euc_sjis(out.data(), &cap, euc.data(), &n), 0);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + cap), sjis);
      cap = 16;
      int jn = static_cast<int>(jis.size());
      ASSERT_EQ(nls_str_jis_euc(out.data(), &cap, jis.data(), &jn), 0);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + cap), euc);
      ++compared;
    }
  }
  // Without this lower bound the test would pass with nothing compared, since every cell that
  // glibc refuses is skipped.
  EXPECT_GT(compared, 6800);  // the defined characters of JIS X 0208
}

// 30 21 to 88 9F by hand: the row offset 30 - 21 is 15, half of it is 7, and 81 + 7 gives 88; the
// even row takes the upper trail half, 21 + 7E = 9F. Row 5F reaches A0 the same way, and the full
// form adds 40 to skip the single-byte katakana. The last row shows that nls_jis_euc flips the
// high bits, so it also undoes itself.
TEST(NlsJapanese, SingleCharacterVectors) {
  struct Row {
    void (*fn)(nlsByte *, nlsByte *);
    Bytes in, out;
  } rows[] = {
      {nls_sjis_jis, {0x88, 0x9F}, {0x30, 0x21}},   {nls_sjis_jis, {0xE0, 0x40}, {0x5F, 0x21}},
      {nls_jis_sjis, {0x30, 0x21}, {0x88, 0x9F}},   {nls_jis_sjis, {0x5F, 0x21}, {0xE0, 0x40}},
      {nls_jis_sjisl1, {0x5F, 0x21}, {0xA0, 0x40}}, {nls_jis_euc, {0x30, 0x21}, {0xB0, 0xA1}},
      {nls_euc_jis, {0xB0, 0xA1}, {0x30, 0x21}},    {nls_jis_euc, {0xB0, 0xA1}, {0x30, 0x21}},
  };
  for (Row &r : rows) {
    r.fn(&r.in[0], &r.in[1]);
    EXPECT_EQ(r.in, r.out);
  }
}

// nls_euc_lg measures one character: 0 for a lead byte with nothing after it, 1 when the second
// byte does not fit. nls_jis_lg measures a whole shifted stretch: ESC $ B, one character and ESC (
// J make 3 + 2 + 3 = 8. A repeated ESC $ B adds 3 more, giving 11, and the x after the closing
// escape is left out.
TEST(NlsJapanese, LengthFunctions) {
  struct Row {
    int (*fn)(const nlsByte *, int);
    Bytes in;
    int len;  // -1: all of in
    int want;
  } rows[] = {
      {nls_euc_lg, {0xB0, 0xA1}, -1, 2},
      {nls_euc_lg, {0x41}, -1, 1},
      {nls_euc_lg, {0xB0, 0x41}, -1, 1},
      {nls_euc_lg, {0x8E, 0xB1}, -1, 2},
      {nls_euc_lg, {0xB0}, -1, 0},
      {nls_euc_lg, {0x8F, 0xA1, 0xA1}, -1, 1},
      {nls_euc_lg, {0x41}, 0, 0},
      {nls_euc_lg, {0xA0, 0xA1}, -1, 1},
      {nls_jis_lg, {'A'}, -1, 1},
      {nls_jis_lg, {0x1B, '(', 'J'}, -1, 3},
      {nls_jis_lg, {0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'J'}, -1, 8},
      {nls_jis_lg, {0x1B, '(', 'B'}, -1, 0},
      {nls_jis_lg, {0x1B, '$', 'B', 0x30, 0x21, 0x30}, -1, 6},
      {nls_jis_lg, {0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'J'}, 5, 5},
      {nls_jis_lg, {0x1B, '$'}, -1, 0},
      {nls_jis_lg, {0x0A}, -1, 0},
      {nls_jis_lg, {0x1B, '$', 'B', 0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'J', 'x'}, -1, 11},
  };
  for (const Row &r : rows) {
    // An exact-size heap copy: a read past len is an AddressSanitizer error.
    int n = r.len < 0 ? static_cast<int>(r.in.size()) : r.len;
    // With len 0 this vector is empty and data() may be null, so that row also checks that the
    // length is tested before the first byte is read.
    std::vector<nlsByte> copy(r.in.begin(), r.in.begin() + n);
    EXPECT_EQ(r.fn(copy.data(), n), r.want) << n;
  }
}

// The common shape of the converters: target, its room on entry and written length on return,
// source, source length. Functions with another signature need one of the adapters below to get
// into the table.
typedef int (*StrFn)(nlsByte *, int *, const nlsByte *, const int *);

// nls_str_sjis_euc writes the number of source bytes used back through its last argument, so it
// cannot take the const pointer of StrFn. The local copy receives that number and drops it.
int SjisEuc(nlsByte *d, int *dl, const nlsByte *s, const int *sl) {
  int n = *sl;
  return nls_str_sjis_euc(d, dl, s, &n);
}

// The code page picks the output form: 8210 gives the same bytes for kMixed as nls_str_sjis_escp.
int SomeJis8210(nlsByte *d, int *dl, const nlsByte *s, const int *sl) {
  return nls_str_sjis_some_jis(cU("8210"), d, dl, s, sl);
}
int SomeJis8211(nlsByte *d, int *dl, const nlsByte *s, const int *sl) {
  return nls_str_sjis_some_jis(cU("8211"), d, dl, s, sl);
}
// This adapter goes through the L1 function, unlike the two above. Code page 8000 gives two-byte
// output, 00 41 for 41, as the NEC converters do.
int SomeJisOther(nlsByte *d, int *dl, const nlsByte *s, const int *sl) {
  return nls_str_sjisl1_some_jis(cU("8000"), d, dl, s, sl);
}

struct StrRow {
  const char *name;
  StrFn fn;
  Bytes in;
  // Room for the target. sjis_jis with 6 fails for one double-byte character because 3 + 2 bytes
  // fit but the closing escape needs 3 more. With 4 it returns 0 for 41 42, having written the
  // opening escape and 41 and left 42 out.
  int cap;
  int rc;
  Bytes out;  // written (compared also when rc is RSCPETOOLONG and the length is set)
  // Matters only for RSCPETOOLONG. True means the length holds what was written: sjis_NEC with
  // room 5 stops at 4, as the next pair needs two bytes. False means the length must still be the
  // room passed in.
  bool lenSetOnTooLong;
};

// Single, double, single, so a converter has to shift both ways. These two constants must stand
// before kStrRows, which copies them during initialization in order of definition.
const Bytes kMixed = {0x41, 0x88, 0x9F, 0x42};
const Bytes kJisOfMixed = {0x1B, '(', 'J', 0x41, 0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'J', 0x42};

// clang-format off
const StrRow kStrRows[] = {
    {"sjis_jis", nls_str_sjis_jis, kMixed, 64, 0, kJisOfMixed, false},
    {"sjis_jis dbl last", nls_str_sjis_jis, {0x88, 0x9F}, 64, 0,
     {0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'J'}, false},
    {"sjis_jis no room to close", nls_str_sjis_jis, {0x88, 0x9F}, 6, RSCPETOOLONG, {}, false},
    {"sjis_jis full between", nls_str_sjis_jis, {0x41, 0x42}, 4, 0, {0x1B, '(', 'J', 0x41}, false},
    {"sjis_jis cap 0", nls_str_sjis_jis, {0x41}, 0, RSCPETOOLONG, {}, false},
    {"sjisl1_jis", nls_str_sjisl1_jis, {0x88, 0x9F, 0xE0, 0x40}, 64, 0,
     {0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'J', 0xE0, 0x40}, false},
    {"sjis_escp", nls_str_sjis_escp, kMixed, 64, 0, {0x41, 0x1C, '&', 0x30, 0x21, 0x1C, '.', 0x42},
     false},
    {"sjisl1_escp", nls_str_sjisl1_escp, {0x88, 0x9F}, 64, 0, {0x1C, '&', 0x30, 0x21, 0x1C, '.'},
     false},
    {"sjis_escp_macro", nls_str_sjis_escp_macro, kMixed, 64, 0,
     {0x41, 0x1D, '1', ';', '1', 's', 'm', 'M', 0x30, 0x21, 0x1D, '0', ';', '1', 's', 'm', 'M',
      0x42},
     false},
    {"sjisl1_escp_macro", nls_str_sjisl1_escp_macro, {0x41}, 64, 0, {0x41}, false},
    {"sjis_NEC", nls_str_sjis_NEC, kMixed, 64, 0, {0x00, 0x41, 0x30, 0x21, 0x00, 0x42}, false},
    {"sjis_NEC lead by value", nls_str_sjis_NEC, {0x80, 0x41}, 64, 0, {0x1F, 0x22}, false},
    {"sjis_NEC no room", nls_str_sjis_NEC, kMixed, 5, RSCPETOOLONG, {0x00, 0x41, 0x30, 0x21}, true},
    {"sjisl1_NEC", nls_str_sjisl1_NEC, {0xE0, 0x40}, 64, 0, {0x00, 0xE0, 0x00, 0x40}, false},
    {"some_jis 8210", SomeJis8210, kMixed, 64, 0,
     {0x41, 0x1C, '&', 0x30, 0x21, 0x1C, '.', 0x42}, false},
    {"some_jis 8211", SomeJis8211, {0x41}, 64, 0, {0x41}, false},
    {"some_jis other", SomeJisOther, {0x41}, 64, 0, {0x00, 0x41}, false},
    {"euc_jis single", nls_str_euc_jis, {0x41}, 64, 0, {0x1B, '(', 'J', 0x41}, false},
    {"euc_jis double", nls_str_euc_jis, {0xB0, 0xA1}, 64, 0,
     {0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'J'}, false},
    {"euc_jis kana", nls_str_euc_jis, {0x8E, 0xB1}, 64, 0, {0x1B, '(', 'J', 0xB1}, false},
    {"euc_jis full between", nls_str_euc_jis, {0x41, 0x42}, 4, 0, {0x1B, '(', 'J', 0x41}, false},
    {"euc_jis no room to close", nls_str_euc_jis, {0xB0, 0xA1}, 7, RSCPETOOLONG, {}, false},
    {"jis_euc", nls_str_jis_euc,
     {0x1B, '$', 'B', 0x30, 0x21, 0x1B, '(', 'B', 0xB1}, 64, 0, {0xB0, 0xA1, 0x8E, 0xB1}, false},
    {"jis_euc other escape", nls_str_jis_euc, {0x1B, 'x', 0x0A}, 64, 0, {0x1B, 'x', 0x0A}, false},
    {"jis_euc full", nls_str_jis_euc, {0x41, 0x42, 0x43}, 2, RSCPETOOLONG, {0x41, 0x42}, true},
    {"jis_euc cap 0", nls_str_jis_euc, {0x41}, 0, RSCPETOOLONG, {}, true},
    {"jis_sjis", nls_str_jis_sjis, {0x1B, '$', 'B', 0x5F, 0x21, 0x1B, '(', 'J', 0xB1}, 64, 0,
     {0xE0, 0x40, 0xB1}, false},
    {"jis_sjisl1", nls_str_jis_sjisl1, {0x1B, '$', 'B', 0x30, 0x21}, 64, 0, {0x88, 0x9F}, false},
    {"euc_sjis", nls_str_euc_sjis, {0xB0, 0xA1, 0x8E, 0xB1, 0x41}, 64, 0, {0x88, 0x9F, 0xB1, 0x41},
     false},
    {"euc_sjisl1", nls_str_euc_sjisl1, {0x8E, 0xB1}, 64, 0, {0x23}, false},
    {"euc_sjis one byte left", nls_str_euc_sjis, {0x41, 0xB0, 0xA1}, 2, RSCPETOOLONG, {}, false},
    {"euc_sjis full after char", nls_str_euc_sjis, {0x41, 0x42}, 1, 0, {0x41}, false},
    {"sjis_euc", SjisEuc, {0x88, 0x9F, 0xB1, 0x41}, 64, 0, {0xB0, 0xA1, 0x8E, 0xB1, 0x41}, false},
    {"sjis_euc cap 0", SjisEuc, {0x41}, 0, RSCPETOOLONG, {}, false},
    {"o_sjisl1_euc", nls_str_o_sjisl1_euc, {0x88, 0x9F, 0x41}, 64, RSCPENOCONV, {0xB0, 0xA1},
     true},
    {"o_sjisl1_euc first bad", nls_str_o_sjisl1_euc, {0xE0, 0x40}, 64, RSCPENOCONV, {}, true},
    {"o_sjisl1_euc empty", nls_str_o_sjisl1_euc, {}, 64, 0, {}, false},
    {"o_sjisl1_euc one byte left", nls_str_o_sjisl1_euc, {0x88, 0x9F, 0x88, 0x9F}, 3,
     RSCPETOOLONG, {}, false},
};
// clang-format on

TEST(NlsJapanese, StringConvertersAndPrinterStreams) {
  for (const StrRow &r : kStrRows) {
    SCOPED_TRACE(r.name);
    // Exact-size heap blocks: a byte beyond either is an AddressSanitizer error.
    std::vector<nlsByte> dst(r.cap + 1, 0xEE), src(r.in);
    // dst is one byte longer than the room passed in. That byte keeps its EE unless the converter
    // writes past cap, and it keeps the block non-empty when cap is 0.
    int cap = r.cap, n = static_cast<int>(src.size());
    int rc = r.fn(dst.data(), &cap, src.data(), &n);
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(dst[r.cap], 0xEE);
    // On success and on RSCPENOCONV the returned length is trusted and the bytes are compared;
    // o_sjisl1_euc, for instance, reports the B0 A1 it wrote before the 41 it cannot convert.
    if (rc == 0 || r.lenSetOnTooLong || rc == RSCPENOCONV)
      EXPECT_EQ(Bytes(dst.begin(), dst.begin() + cap), r.out);
    else
      EXPECT_EQ(cap, r.cap) << "written length left alone";
  }
}

TEST(NlsJapanese, ShiftJisToEucInPlaceKeepsTheWholeSource) {
  // Longer than the old 256-byte copy: every character converted, the
  // source length left as it was.
  Bytes text;
  // Each group grows from 3 to 4 bytes because B1 becomes 8E B1, so 600 source bytes turn into
  // 800. In one shared buffer the output overtakes the unread source unless the converter saves it
  // first.
  for (int i = 0; i < 200; ++i) text.insert(text.end(), {0x88, 0x9F, 0xB1});
  Bytes want;
  for (int i = 0; i < 200; ++i) want.insert(want.end(), {0xB0, 0xA1, 0x8E, 0xB1});
  Bytes buf(want.size());
  std::copy(text.begin(), text.end(), buf.begin());
  // cap is exactly the 800 bytes needed, so the last character must still be accepted when it
  // fills the buffer to the end.
  int cap = static_cast<int>(buf.size()), n = static_cast<int>(text.size());
  ASSERT_EQ(nls_str_sjis_euc(buf.data(), &cap, buf.data(), &n), 0);
  EXPECT_EQ(cap, static_cast<int>(want.size()));
  EXPECT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(buf, want);
  // A single katakana byte with the engine's length 2 reports one byte used.
  Bytes kana = {0xB1, 0x41}, out(4);
  cap = 4;
  n = 2;
  ASSERT_EQ(nls_str_sjis_euc(out.data(), &cap, kana.data(), &n), 0);
  EXPECT_EQ(n, 1);
}

}  // namespace
