// String functions on UTF-16 units: the bounded twins against the narrow
// bounded family they mirror, and the unit-level edge cases.
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/strrfb.h"
#include "i18n/zoru16/u16.h"

namespace {

constexpr ZOR_UTF16 kCanary16 = 0x5A5A;
constexpr char kCanary8 = 0x5A;

// Narrow and wide copies of one scenario: a destination of size characters
// (with canaries on both sides), its initial text, and a source.
struct Twin {
  std::vector<char> n8;
  std::vector<ZOR_UTF16> n16;
  size_t size;
  Twin(size_t sz, const std::string *init)
      : n8(sz + 16, kCanary8), n16(sz + 16, kCanary16), size(sz) {
    if (init) {
      std::memcpy(n8.data() + 8, init->c_str(), init->size() + 1);
      for (size_t i = 0; i <= init->size(); ++i)
        n16[8 + i] = static_cast<unsigned char>((*init)[i]);
    }
  }
  char *d8() { return n8.data() + 8; }
  ZOR_UTF16 *d16() { return n16.data() + 8; }
  // Same content unit for unit: narrow byte b stands for unit b (and the
  // narrow canary for the wide one).
  bool Same() const {
    for (size_t i = 0; i < n8.size(); ++i) {
      ZOR_UTF16 want = n8[i] == kCanary8 ? kCanary16 : static_cast<unsigned char>(n8[i]);
      if (n16[i] != want) return false;
    }
    return true;
  }
};

std::u16string Widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Every bounded twin decides exactly like its narrow counterpart on random
// sizes, destination texts (some without terminator), sources and counts.
TEST(U16Bounded, DecideLikeTheNarrowFamily) {
  std::mt19937 rng(1512);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
  for (int round = 0; round < 20000; ++round) {
    size_t size = below(12);
    std::string src(below(14), 'x');
    for (auto &ch : src) ch = static_cast<char>('a' + below(25));
    std::string init(below(size + 2), 'y');
    bool unterminated = init.size() >= size;
    if (unterminated) init.resize(size);  // fill every slot: no terminator within size
    size_t n = below(16);
    std::u16string wsrc = Widen(src);
    int op = static_cast<int>(round % 6);
    Twin t(size, nullptr);
    if (!unterminated) {
      t = Twin(size, &init);
    } else {
      std::fill(t.d8(), t.d8() + size, 'y');
      for (size_t i = 0; i < size; ++i) t.d16()[i] = u'y';
    }
    int r8 = 0, r16 = 0;
    const char *s8 = src.c_str();
    const ZOR_UTF16 *s16 = wsrc.c_str();
    size_t m = std::min(n, src.size());  // the memory functions read m units of src
    switch (op) {
      case 0:
        r8 = strcpy_sRFB(t.d8(), size, s8);
        r16 = strcpy_sU16(t.d16(), size, s16);
        break;
      case 1:
        r8 = strcat_sRFB(t.d8(), size, s8);
        r16 = strcat_sU16(t.d16(), size, s16);
        break;
      case 2:
        r8 = strncat_sRFB(t.d8(), size, s8, n);
        r16 = strncat_sU16(t.d16(), size, s16, n);
        break;
      case 3:
        r8 = strncpy_sRFB(t.d8(), size, s8, n);
        r16 = strncpy_sU16(t.d16(), size, s16, n);
        break;
      case 4:
        r8 = memcpy_sRFB(t.d8(), size, s8, m);
        r16 = memcpy_sU16(t.d16(), size, s16, m);
        break;
      case 5:
        r8 = memmove_sRFB(t.d8(), size, s8, m);
        r16 = memmove_sU16(t.d16(), size, s16, m);
        break;
    }
    ASSERT_EQ(r16, r8) << "op " << op << " size " << size << " init '" << init << "' src '" << src
                       << "' n " << n;
    ASSERT_TRUE(t.Same()) << "op " << op << " size " << size << " init '" << init << "' src '"
                          << src << "' n " << n;
  }
}

TEST(U16Bounded, EdgeCases) {
  auto run = [](const char *what, size_t size, const std::u16string &before, auto op) {
    std::vector<ZOR_UTF16> buf(size + 4, kCanary16);
    std::copy(before.begin(), before.end(), buf.begin());
    if (before.size() < size) buf[before.size()] = 0;
    int rc = op(buf.data(), size);
    EXPECT_EQ(buf[size], kCanary16) << what;
    return std::make_pair(
        rc, std::u16string(buf.data(), std::find(buf.begin(), buf.end(), 0) - buf.begin()));
  };
  const ZOR_UTF16 abcd[] = u"abcd";
  auto r = run("strcpy 4 into 4", 4, u"",
               [&](ZOR_UTF16 *d, size_t s) { return strcpy_sU16(d, s, abcd); });
  EXPECT_EQ(r.first, 34);
  EXPECT_EQ(r.second, u"");
  r = run("strcpy 4 into 5", 5, u"",
          [&](ZOR_UTF16 *d, size_t s) { return strcpy_sU16(d, s, abcd); });
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, u"abcd");
  r = run("strcat size 0", 0, u"", [&](ZOR_UTF16 *d, size_t s) { return strcat_sU16(d, s, abcd); });
  EXPECT_EQ(r.first, 34);

  // memcpy_sU16 past the size zeroes every unit of the destination.
  ZOR_UTF16 dst[6] = {1, 2, 3, 4, 9, 9};
  EXPECT_EQ(memcpy_sU16(dst, 4, abcd, 5), 34);
  EXPECT_EQ(std::u16string(dst, dst + 6), (std::u16string{0, 0, 0, 0, 9, 9}));
  EXPECT_EQ(memmove_sU16(dst + 1, 5, dst, 4), 0);
}

TEST(U16Strings, UnitEdgeCases) {
  // strncpyU16 pads with zero units up to n.
  ZOR_UTF16 d[8];
  std::fill(d, d + 8, kCanary16);
  strncpyU16(d, u"ab", 5);
  EXPECT_EQ(std::u16string(d, d + 6), (std::u16string{u'a', u'b', 0, 0, 0, kCanary16}));
  // Units compare unsigned.
  EXPECT_GT(strcmpU16(u"\xFF00", u"A"), 0);
  EXPECT_EQ(strcmpU16(u"\xFF00", u"A"), 0xFF00 - 0x41);
  EXPECT_LT(strncmpU16(u"ab\x8000", u"ab\xFFFF", 3), 0);
  EXPECT_EQ(strncmpU16(u"ab\x8000", u"ab\xFFFF", 2), 0);
  EXPECT_EQ(memcmpU16(u"\x0001", u"\xFFFF", 1), 1 - 0xFFFF);

  ZOR_UTF16 s[] = u"x\xD800y";
  EXPECT_EQ(memsetU16(s, 0xD800, 1), s);
  EXPECT_EQ(strrchrU16(s, 0xD800), s + 1);
  ZOR_UTF16 *dup = strdupU16(s);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(strcmpU16(dup, s), 0);
  std::free(dup);

  // strtokU16 keeps one process-wide position; after the last token a
  // continuation finds nothing and sets errno 22.
  ZOR_UTF16 text[] = u",a,,b,";
  EXPECT_EQ(std::u16string(strtokU16(text, u",")), u"a");
  EXPECT_EQ(std::u16string(strtokU16(nullptr, u",")), u"b");
  EXPECT_EQ(strtokU16(nullptr, u","), nullptr);
  errno = 0;
  EXPECT_EQ(strtokU16(nullptr, u","), nullptr);
  EXPECT_EQ(errno, 22);
}

// The word-at-a-time length stops at the bound even when every unit of the
// bound is non-zero and the next word would hold the terminator.
TEST(U16Strings, BoundedLengthReadsOnlyInsideItsBound) {
  alignas(8) ZOR_UTF16 buf[16];
  for (size_t off = 0; off < 4; ++off) {
    for (size_t max = 0; max < 10; ++max) {
      std::fill(buf, buf + 16, u'z');
      buf[off + max + 1] = 0;
      EXPECT_EQ(strnlenU16(buf + off, max), max);
      EXPECT_EQ(strlenU16(buf + off), max + 1);
    }
  }
}

}  // namespace
