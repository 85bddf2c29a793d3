// Icons both ways, symbols, range iterators and character lengths.
#include "krn/rscp/characters/rscpicon.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/characters/rscpiter.h"
#include "krn/rscp/characters/rscplen.h"
#include "krn/rscp/core/rscpnm.h"
#include "tests/include/uctest.h"

namespace {

// The iterator varies the second character through 0-9, A-Z and a-z, so 0A comes 11th and 0a 37th.
// Code points do not follow that order: 0Z is the base + 35, but 0a is the base + 2232. That is
// why the test ticks off code points instead of expecting them to rise by one.
TEST(RscpIcons, EveryIdBothWaysInIteratorOrder) {
  rscpIterIcon st = rscp__IterIconStart(0);
  int cp = 0, n = 0;
  ZOR_UC id[2];
  std::vector<bool> seen(rscpIconCount);
  while (rscp__IterIconNext(&st, &cp, id)) {
    ++n;
    if (n == 11) EXPECT_EQ(Narrow(id, 2), "0A");
    if (n == 37) EXPECT_EQ(Narrow(id, 2), "0a");
    ASSERT_EQ(cp, rscp__GetIcon_AA_i(id[0], id[1]));
    // Both bounds are ASSERTs because cp - hIconBaseI indexes seen right below; a value outside
    // the range must end the test before that access.
    ASSERT_GE(cp, hIconBaseI);
    ASSERT_LT(cp, hIconBaseI + rscpIconCount);
    EXPECT_FALSE(seen[cp - hIconBaseI]) << "one code point per id";
    seen[cp - hIconBaseI] = true;
    // The record holds F8 FD and then the two id characters as 16-bit units, high byte first, so
    // the characters themselves sit at 3 and 5.
    const rscpIconBytes *b = rscp__GetIcon_i_bbbbbb(cp);
    ASSERT_EQ(b->len, 6);
    EXPECT_EQ(b->b[0], 0xF8);
    EXPECT_EQ(b->b[1], 0xFD);
    EXPECT_EQ(b->b[3], static_cast<unsigned char>(id[0]));
    EXPECT_EQ(b->b[5], static_cast<unsigned char>(id[1]));
    char hex[8];
    snprintf(hex, sizeof hex, "%06X", cp);
    EXPECT_EQ(Narrow(rscp__GetIcon(id), 6), hex);
  }
  EXPECT_EQ(n, rscpIconCount);
  EXPECT_EQ(st.count, rscpIconCount);
  // A finished iterator must keep returning 0 when it is asked again.
  EXPECT_EQ(rscp__IterIconNext(&st, &cp, id), 0);
  // The system characters of the repository start above the last icon.
  EXPECT_GT(rscpTcp01Base, hIconBaseI + rscpIconCount - 1);
}

// Ids whose second character is a digit or capital come first, 36 to each first character: zZ is
// 61 * 36 + 35 = 2231. Those with a small second letter follow, 26 to each: 0a is 2232 and zz is
// 2232 + 61 * 26 + 25 = 3843. Any other character gives 0.
TEST(RscpIcons, Vectors) {
  struct Row {
    char c1, c2;
    int32_t cp;
  } rows[] = {{'0', '0', 0x110100}, {'0', 'Z', 0x110100 + 35},   {'z', 'Z', 0x110100 + 2231},
              {'0', 'a', 0x1109B8}, {'z', 'z', 0x110100 + 3843}, {'0', '-', 0},
              {'\xC4', '0', 0}};
  for (const Row &r : rows) EXPECT_EQ(rscp__GetIcon_AA_i(r.c1, r.c2), r.cp) << r.c1 << r.c2;
  const unsigned char want[6] = {0xF8, 0xFD, 0x00, 0x30, 0x00, 0x61};
  EXPECT_EQ(0, memcmp(rscp__GetIcon_i_bbbbbb(0x1109B8)->b, want, 6));
  // One past the last icon, one before the first, and two values far outside. All fall back to the
  // record of id 00 rather than to a null pointer.
  for (int32_t cp : {0x110100 + 3844, 0x1100FF, 0, -1}) {
    const rscpIconBytes *b = rscp__GetIcon_i_bbbbbb(cp);
    EXPECT_EQ(b->b[3], '0');
    EXPECT_EQ(b->b[5], '0');
  }
  // Cut to 24 bits first.
  EXPECT_EQ(rscp__GetIcon_i_bbbbbb(0x7F110101)->b[5], '1');
  // 1 is the second first character, so 10 is the base + 36, or hex 24. The invalid id below
  // yields the text of the base, whereas rscp__GetIcon_AA_i returns 0 for such an id.
  EXPECT_EQ(Narrow(rscp__GetIcon(cU("10")), 6), "110124");
  EXPECT_EQ(Narrow(rscp__GetIcon(cU("1-")), 6), "110100");
  EXPECT_EQ(Narrow(rscp__GetIconBase(), 6), "110100");
  EXPECT_EQ(Narrow(rscp__GetSymbIntro(), 12), "10FF02110000");
  EXPECT_EQ(Narrow(rscp__GetSymbBase(), 6), "110000");
  EXPECT_EQ(Narrow(rscp__GetPrtCntrl(), 6), "00F8FF");
}

// Both functions return pointers to storage that a later call reuses. The second thread asks for
// other icons and is joined before the pointers are read, so shared storage would reliably show up
// as a changed 1 or 110101.
TEST(RscpIcons, RecordsArePerThread) {
  const rscpIconBytes *mine = rscp__GetIcon_i_bbbbbb(0x110101);
  const ZOR_UC *myText = rscp__GetIcon(cU("01"));
  std::thread([] {
    rscp__GetIcon_i_bbbbbb(0x1109B8);
    rscp__GetIcon(cU("zz"));
  }).join();
  EXPECT_EQ(mine->b[5], '1');
  EXPECT_EQ(Narrow(myText, 6), "110101");
}

TEST(RscpSymbols, Lookups) {
  const rscpSymbInfo *c = rscp__GetSymb(cU("C"));
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->hex, "10FF10");
  // DB FF DF 02 is the surrogate pair of U+10FF02, the first half of the text from
  // rscp__GetSymbIntro. The symbol's own character follows as one unit; the code point 10FF10 from
  // the table does not appear in this form.
  const unsigned char want[6] = {0xDB, 0xFF, 0xDF, 0x02, 0x00, 'C'};
  EXPECT_EQ(0, memcmp(rscp__GetSymbAsUtf16(cU("C")), want, 6));
  EXPECT_EQ(rscp__GetSymb(cU("E")), nullptr);
  EXPECT_EQ(rscp__GetSymb(cU("\xC4")), nullptr);  // becomes "#"
  EXPECT_EQ(rscp__GetSymbAsUtf16(cU("E")), nullptr);
  EXPECT_STREQ(rscp__GetSymbI(' ')->hex, "10FF03");
  EXPECT_STREQ(rscp__GetSymbI('V')->hex, "10FF1F");
  EXPECT_STREQ(rscp__GetSymbI('W')->hex, "10FF20");
  int rows = 0;
  // The table has no separate count and ends at the row with len 0. Its 30 rows equal the number
  // of values from 10FF03 to 10FF20.
  for (const rscpSymbInfo *r = symb_info; r->len != 0; ++r) ++rows;
  EXPECT_EQ(rows, 30);
}

// Collects an iterator's elements as code points.
template <class Next>
std::vector<int> Collect(Next next) {
  // Next returns 0 at the end, and cp is read only after a nonzero return, so it needs no starting
  // value.
  std::vector<int> v;
  int cp;
  while (next(&cp)) v.push_back(cp);
  return v;
}

// All ranges leave out the control characters 00-1F and 7F-9F. The UCS-2 list runs from A0 to FFFD
// without a gap, while the UTF-16 list also skips the surrogates and FDD0-FDEF. The UTF-32 list
// equals the UTF-16 one followed by the 100000 (hex) code points from 10000 on.
TEST(RscpIterators, UnicodeRanges) {
  int ucs2 = rscp__IterUCS2Start();
  auto a = Collect([&](int *cp) { return rscp__IterUCS2Next(&ucs2, cp); });
  EXPECT_EQ(a.front(), 0x20);
  EXPECT_EQ(a.back(), 0xFFFD);
  EXPECT_EQ(a.size(), 0x5Fu + (0xFFFD - 0xA0 + 1));
  // 20 to 7E are 5F (hex) characters, so index 5E is the last of them and index 5F must jump
  // straight to A0.
  EXPECT_EQ(a[0x5E], 0x7E);
  EXPECT_EQ(a[0x5F], 0xA0);

  rscpIterCp s32;
  rscp__IterUTF32bStart(&s32);
  auto b = Collect([&](int *cp) { return rscp__IterUTF32bNext(&s32, cp); });
  rscpIterCp s16;
  rscp__IterUTF16_2bStart(&s16);
  auto c = Collect([&](int *cp) { return rscp__IterUTF16_2bNext(&s16, cp); });
  EXPECT_EQ(c.size(), 0x5Fu + (0xD7FF - 0xA0 + 1) + (0xFDCF - 0xE000 + 1) + (0xFFFD - 0xFDF0 + 1));
  EXPECT_EQ(b.size(), c.size() + 0x100000);
  EXPECT_TRUE(std::equal(c.begin(), c.end(), b.begin()));
  EXPECT_EQ(b[c.size() - 1], 0xFFFD);
  EXPECT_EQ(b[c.size()], 0x10000);

  // The UTF-8 iterators cover the same characters and give their bytes.
  std::vector<int> u8;
  rscpIterByte x1, x2, x3, x4;
  // An ASSERT in this lambda leaves only the lambda, not the test. The character is then missing
  // from u8, so the comparison at the end fails as well.
  auto check = [&](int cp, std::initializer_list<rscpIterByte> bytes) {
    ZOR_UC utf8[8];
    std::u32string one(1, static_cast<char32_t>(cp));
    size_t n = 0;
    // Reference bytes by the six-byte scheme's rules written out longhand.
    if (cp < 0x80)
      utf8[n++] = static_cast<ZOR_UC>(cp);
    else if (cp < 0x800) {
      utf8[n++] = static_cast<ZOR_UC>(0xC0 | cp >> 6);
      utf8[n++] = static_cast<ZOR_UC>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // For example FFFD gives EF BF BD: the top 4 bits, then 6 and 6, each under its marker bits.
      utf8[n++] = static_cast<ZOR_UC>(0xE0 | cp >> 12);
      utf8[n++] = static_cast<ZOR_UC>(0x80 | (cp >> 6 & 0x3F));
      utf8[n++] = static_cast<ZOR_UC>(0x80 | (cp & 0x3F));
    } else {
      utf8[n++] = static_cast<ZOR_UC>(0xF0 | cp >> 18);
      utf8[n++] = static_cast<ZOR_UC>(0x80 | (cp >> 12 & 0x3F));
      utf8[n++] = static_cast<ZOR_UC>(0x80 | (cp >> 6 & 0x3F));
      utf8[n++] = static_cast<ZOR_UC>(0x80 | (cp & 0x3F));
    }
    ASSERT_EQ(n, bytes.size());
    size_t i = 0;
    for (rscpIterByte byte : bytes) ASSERT_EQ(byte, static_cast<rscpIterByte>(utf8[i++])) << cp;
    u8.push_back(cp);
  };
  // The four iterators run in order of byte length, which is also code point order, so u8 can be
  // compared with the UTF-32 list without sorting.
  rscpIterUtf8 s1 = rscp__IterUTF8_1Start(), s2 = rscp__IterUTF8_2Start(),
               s3 = rscp__IterUTF8_3Start(), s4;
  rscp__IterUTF8_4Start(&s4);
  int cp;
  while (rscp__IterUTF8_1Next(&s1, &cp, &x1)) check(cp, {x1});
  while (rscp__IterUTF8_2Next(&s2, &cp, &x1, &x2)) check(cp, {x1, x2});
  while (rscp__IterUTF8_3Next(&s3, &cp, &x1, &x2, &x3)) check(cp, {x1, x2, x3});
  while (rscp__IterUTF8_4Next(&s4, &cp, &x1, &x2, &x3, &x4)) check(cp, {x1, x2, x3, x4});
  std::vector<int> want(b);
  // The UTF-8 iterators take U+0800-U+07FF apart from the UTF-32 list only
  // by their start at U+00A0 for two bytes: same elements in the same order.
  EXPECT_EQ(u8, want);

  int s4b = rscp__IterUTF16_4bStart(), n4 = 0;
  while (rscp__IterUTF16_4bNext(&s4b, &cp, &x1, &x2, &x3, &x4)) {
    // 10000 (hex) is taken off first, then the upper ten bits go to the high surrogate and the
    // lower ten to the low one: 1F600 gives D83D DE00. The iterator delivers each unit high byte
    // first.
    int hi = 0xD800 + ((cp - 0x10000) >> 10), lo = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    ASSERT_EQ((x1 << 8 | x2), hi);
    ASSERT_EQ((x3 << 8 | x4), lo);
    ++n4;
  }
  EXPECT_EQ(n4, 0x100000);
}

// The last byte counts up to its limit in high, then returns to its value in low while the byte
// before it moves on: after C2 BF (U+00BF) comes C3 80 (U+00C0). With two bytes per character b3
// and b4 carry nothing to check.
TEST(RscpIterators, XmlRangeLikeAnOdometer) {
  const rscpIterByte start[] = {0xC2, 0xA0}, low[] = {0xC2, 0x80}, high[] = {0xDF, 0xBF};
  rscpIterXML st;
  rscp__IterXMLRangeStart(&st, 0xA0, 0x7FF, 2, start, low, high);
  int cp, n = 0;
  rscpIterByte b1, b2, b3 = 0, b4 = 0;
  while (rscp__IterXMLRangeNext(&st, &cp, &b1, &b2, &b3, &b4)) {
    ASSERT_EQ(cp, 0xA0 + n);
    ASSERT_EQ(b1, 0xC0 | cp >> 6);
    ASSERT_EQ(b2, 0x80 | (cp & 0x3F));
    ++n;
  }
  EXPECT_EQ(n, 0x7FF - 0xA0 + 1);
}

TEST(RscpIterators, IconFormsWithPrefixAndSuffix) {
  rscpIterIconAttr st;
  // Prefix and suffix are hex text and their lengths count digits, not bytes. Form 42 therefore
  // needs 1 + 4 + 2 = 7 bytes, and a buffer of 6 is refused with the needed size in len.
  rscp__IterIconAttrStart(&st, 0, 42, cU("1B"), 2, cU("0D0A"), 4);
  rscpIterByte buf[32];
  int cp, len;
  ASSERT_EQ(rscp__IterIconAttrNext(&st, &cp, buf, 6, &len), 0);  // too small, not advanced
  EXPECT_EQ(len, 7);
  ASSERT_EQ(rscp__IterIconAttrNext(&st, &cp, buf, sizeof buf, &len), 1);
  EXPECT_EQ(cp, 0x110100);
  EXPECT_EQ(std::vector<rscpIterByte>(buf, buf + len),
            (std::vector<rscpIterByte>{0x1B, 0x00, 0x30, 0x00, 0x30, 0x0D, 0x0A}));
  // In the first row the prefix digit 1 waits until after the id and pairs with the suffix digit 2
  // to make 12; the 3 is dropped. Characters that are no hex digits are skipped, as in x-FF. Forms
  // 40 and 41 write the id in ASCII and EBCDIC, 43 as 16-bit units with the low byte first, and 7
  // writes no id at all.
  struct Row {
    int form;
    const ZOR_UC *prefix, *suffix;
    std::vector<rscpIterByte> want;
  } rows[] = {
      // An odd prefix lends its digit; a digit left without a partner is dropped.
      {40, cU("1"), cU("23"), {'0', '0', 0x12}},
      {41, cU(""), cU("x-FF"), {0xF0, 0xF0, 0xFF}},
      {43, cU("ab"), cU(""), {0xAB, '0', 0, '0', 0}},
      {7, cU("01"), cU("02"), {0x01, 0x02}},
  };
  for (const Row &r : rows) {
    rscp__IterIconAttrStart(&st, 0, r.form, r.prefix, static_cast<int>(strlenUc(r.prefix)),
                            r.suffix, static_cast<int>(strlenUc(r.suffix)));
    ASSERT_EQ(rscp__IterIconAttrNext(&st, &cp, buf, sizeof buf, &len), 1);
    EXPECT_EQ(std::vector<rscpIterByte>(buf, buf + len), r.want) << r.form;
  }
  rscpIterIcon u = rscp__IterIconUtf8Start(0);
  rscpIterByte u1, u2, u3;
  ZOR_UC c1, c2;
  ASSERT_EQ(rscp__IterIconUtf8Next(&u, &cp, &u1, &u2, &u3, &c1, &c2), 1);
  // EF A3 BD is F8FD, the unit that opens an icon, in UTF-8. The id characters come back
  // separately in c1 and c2.
  EXPECT_EQ((std::vector<int>{u1, u2, u3}), (std::vector<int>{0xEF, 0xA3, 0xBD}));
  // A state started with 9 has nothing to deliver, so the first call already returns 0.
  rscpIterIcon done = rscp__IterIconStart(9);
  EXPECT_EQ(rscp__IterIconUtf8Next(&done, &cp, &u1, &u2, &u3, &c1, &c2), 0);
}

// ------------------------------------------------------------- lengths

TEST(RscpLengths, FirstCharacterByKind) {
  // want may exceed the input: a lone F4 gives 4, the length its lead byte announces. 0 marks
  // bytes that start no character, such as 80 in UTF-8 or a low surrogate first, and also an
  // unknown kind. In UTF-16 the unit F8FD makes a 6-byte icon only when both id units are present;
  // cut short, it counts as 2.
  struct Row {
    int kind;
    std::vector<unsigned char> in;
    int want;
  } rows[] = {
      {NLS_UTF_8, {0xC3, 0xA4}, 2},
      {NLS_UTF_8, {0x80}, 0},
      {NLS_UTF_8, {0xF4}, 4},
      {NLS_UTF_8, {0xFC}, 6},
      {NLS_UTF_8, {0xFE}, 0},
      {NLS_UTF_8, {0x41}, 1},
      {NLS_UTF_16h, {0xD8, 0x3D, 0xDE, 0x00}, 4},
      {NLS_UTF_16h, {0xDE, 0x00}, 0},
      {NLS_UTF_16h, {0xF8, 0xFD, 0x00, 0x41, 0x00, 0x42}, 6},
      {NLS_UTF_16h, {0xF8, 0xFD, 0x00, 0x41}, 2},
      {NLS_UTF_16h, {0xF8, 0xFC, 0x25, 0x00}, 4},
      {NLS_UTF_16h, {0x00, 0x41}, 2},
      {NLS_UTF_16l, {0x3D, 0xD8, 0x00, 0xDE}, 4},
      {NLS_UTF_16l, {0x00, 0xDE}, 0},
      {NLS_UTF_16l, {0xFD, 0xF8, 0x41, 0x00, 0x42, 0x00}, 6},
      {NLS_UTF_16l, {0xFC, 0xF8, 0x00, 0x26}, 4},
      {NLS_18030_Ch, {0x81, 0x30, 0x81, 0x30}, 4},
      {NLS_18030_Ch, {0x81, 0x40}, 2},
      {NLS_18030_Ch, {0x41}, 1},
      {NLS_18030_Ch, {0x81, 0x30, 0x41, 0x30}, 1},
      {NLS_18030_Ch, {0x81}, 2},
      {NLS_EUC, {0xB0, 0xA1}, 2},
      {NLS_EUC, {0xB0}, 0},
      {NLS_JIS, {0x1B, '(', 'J'}, 3},
      {NLS_shiftJIS, {0x88}, 2},
      {NLS_shiftJIS, {0x88, 0x9F}, 2},
      {NLS_shiftJIS, {0x88, 0x20}, 1},
      {NLS_shiftJIS, {0xA1, 0x40}, 1},
      {NLS_shiftJIS, {0xF0, 0x80}, 2},
      {NLS_tradiCh, {0x81}, 2},
      {NLS_tradiCh, {0x80, 0x40}, 1},
      {NLS_tradiCh, {0xA4, 0x3F}, 1},
      {NLS_AsianUni, {0xA4, 0x40}, 2},
      {NLS_HK_U31_Ch, {0xA4, 0x40}, 0},
      {NLS_corea, {0xA0}, 2},
      {NLS_corea, {0x9F}, 1},
      {NLS_corea, {0x9F, 0x41}, 2},
      {NLS_UCS_2h, {0x00}, 2},
      {NLS_ZOR16, {0x00, 0x41}, 2},
      {NLS_UCS_4l, {0x41}, 4},
      {NLS_GOF_A, {'#'}, 4},
      {NLS_GOF_A, {'@'}, 5},
      {NLS_GOF_A, {'^'}, 6},
      {NLS_GOF_A, {'A'}, 1},
      {NLS_GOF_E, {0x7B}, 4},
      {NLS_GOF_E, {0xB5}, 5},
      {NLS_GOF_E, {0x5F}, 6},
      {NLS_2312_80_Ch, {0xB0, 0xA1}, 2},
      {NLS_2312_80_Ch, {0xB0, 0x41}, 1},
      {NLS_2312_80_Ch, {0xA1}, 2},
      {NLS_shiftJIS_L1, {0x88}, 2},
      {NLS_shiftJIS_L1, {0xE0, 0x40}, 1},
      {NLS_shiftJIS_L1, {0x88, 0xFD}, 1},
      {NLS_tradiCh_sJIS_L1, {0xA4, 0x40}, 2},
      {NLS_tradiCh_sJIS_L1, {0x88, 0x9F}, 2},
      {NLS_tradiCh_sJIS_L1, {0x88, 0x20}, 1},
      {NLS_simplCh_sJIS_L1, {0x88}, 2},
      {NLS_simplCh_sJIS_L1, {0xA0}, 1},
      {NLS_simplCh_sJIS_L1, {0xB0, 0xA1}, 2},
      {NLS_simplCh_sJIS_L1, {0x88, 0x40}, 2},
      {NLS_corea_sJIS_L1, {0x81, 0x40}, 2},
      {NLS_corea_sJIS_L1, {0x81, 0x30}, 1},
      {NLS_not, {0x41}, 0},
      {99, {0x41}, 0},
  };
  for (const Row &r : rows) {
    // Exact-size heap input: a read beyond n is an AddressSanitizer error.
    std::vector<unsigned char> in(r.in);
    EXPECT_EQ(rscpFastLengthOf1stChar(in.data(), static_cast<int>(in.size()), r.kind), r.want)
        << r.kind << " " << static_cast<int>(r.in[0]);
  }
  // With length 0 the null pointer must not be read.
  EXPECT_EQ(rscpFastLengthOf1stChar(nullptr, 0, NLS_UTF_8), 0);
}

TEST(RscpLengths, LongestCharacterAndLengthObject) {
  std::pair<int, int> rows[] = {{1, 3},  {2, 8},  {3, 2},  {7, 2},  {8, 0},
                                {10, 2}, {11, 4}, {12, 6}, {13, 4}, {19, 2},
                                {20, 6}, {29, 4}, {36, 2}, {39, 2}, {40, 0}};
  // 0 is the answer for a kind without a known length, here 8 and 40.
  for (auto [kind, len] : rows) EXPECT_EQ(NLS_max_length_of_char(kind), len) << kind;
  rscpL_t obj{};
  unsigned char a = 0x41;
  // Without the repository's directory no code page is known; the object
  // still answers with at least one byte.
  if (rscpLCreate(&obj, cU("4110")) == RSCPENOCONV) {
    EXPECT_EQ(rscpLLen(&obj, &a, 1), 1);
    EXPECT_EQ(rscpLMaxLen(&obj), 1);
  } else {
    // 4110 is UTF-8, and 6 matches the FC lead byte in the table above, not the four bytes that
    // Unicode itself needs.
    EXPECT_EQ(rscpLMaxLen(&obj), 6);
  }
  // The four digits are packed as characters, first digit highest: 4110 is 34 31 31 30. This is
  // checked outside the branches because the object keeps the number even when rscpLCreate did not
  // know the code page.
  EXPECT_EQ(rscpLGetCpUnsafe(&obj), 0x34313130u);
  rscpLFinish(&obj);
  // Finishing resets the number to the characters 0000, not to binary zero, and the object can
  // still be asked for it.
  EXPECT_EQ(rscpLGetCpUnsafe(&obj), 0x30303030u);
}

}  // namespace
