// Character primitives: A7, E8, U2 and fast UTF-8 conversions, the scratch
// ring and the blank-padded copies. glibc's iconv is the oracle for the
// EBCDIC and ASCII tables.
#include <iconv.h>
#include <sys/mman.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/chrprim.h"
#include "tests/include/uctest.h"
#include "tests/lib/malloc_fail.h"

namespace {

// One byte through iconv; -1 when iconv has no counterpart.
int IconvByte(const char *to, const char *from, unsigned char in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char ib[1] = {static_cast<char>(in)};
  char ob[8];
  char *ip = ib, *op = ob;
  size_t il = 1, ol = sizeof ob;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || op - ob != 1) return -1;
  return static_cast<unsigned char>(ob[0]);
}

// The ISO 8859-1 values that have no EBCDIC counterpart in the tables.
bool Unmapped(int u) { return (u >= 0x1D && u <= 0x1F) || (u >= 0x80 && u <= 0x9F) || u == 0xAD; }

TEST(ChrTables, EbcdicAgreesWithIconvCp500) {
  ASSERT_NE(IconvByte("ISO-8859-1", "CP500", 0xC1), -2) << "iconv lacks CP500";
  std::set<int> blanked;
  for (int e = 0; e < 256; ++e) {
    int u = IconvByte("ISO-8859-1", "CP500", static_cast<unsigned char>(e));
    ASSERT_GE(u, 0) << "byte " << e;
    if (Unmapped(u)) {
      EXPECT_EQ(rscpuc2_E2U[e], 0x20) << "EBCDIC " << e;
      blanked.insert(e);
    } else {
      EXPECT_EQ(rscpuc2_E2U[e], u) << "EBCDIC " << e;
    }
  }
  const std::set<int> listed = {0x04, 0x06, 0x08, 0x09, 0x0A, 0x14, 0x15, 0x17, 0x1A,
                                0x1B, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24,
                                0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x30, 0x31, 0x33, 0x34,
                                0x35, 0x36, 0x38, 0x39, 0x3A, 0x3B, 0x3E, 0xCA, 0xFF};
  EXPECT_EQ(blanked, listed);
  for (int u = 0; u < 256; ++u) {
    int e = IconvByte("CP500", "ISO-8859-1", static_cast<unsigned char>(u));
    ASSERT_GE(e, 0) << "char " << u;
    EXPECT_EQ(rscpuc2_U2E[u], Unmapped(u) ? 0x40 : e) << "char " << u;
    if (!Unmapped(u)) {
      EXPECT_EQ(rscpuc2_E2U[rscpuc2_U2E[u]], u) << "round trip " << u;
    }
  }
}

TEST(ChrTables, AsciiAgreesWithIconv) {
  for (int c = 0; c < 256; ++c) {
    int a = IconvByte("ASCII", "ISO-8859-1", static_cast<unsigned char>(c));
    int want = a >= 0 ? a : '#';
    EXPECT_EQ(UcToA7(c), want) << c;
    EXPECT_EQ(B8ToA7(c), want) << c;
    if (c < 0x80) {
      int e = IconvByte("CP500", "ASCII", static_cast<unsigned char>(c));
      EXPECT_EQ(A7ToE8(c), Unmapped(c) ? 0x40 : e) << c;
    } else {
      EXPECT_EQ(A7ToE8(c), 0x7B) << c;
    }
    int u = IconvByte("ISO-8859-1", "CP500", static_cast<unsigned char>(c));
    int ea = IconvByte("ASCII", "CP500", static_cast<unsigned char>(c));
    if (!Unmapped(u)) {
      EXPECT_EQ(E8ToA7(c), ea >= 0 ? ea : '#') << "EBCDIC " << c;
    }
  }
}

// What differs by the width of the system character: a negative int is a
// signed 8-bit character (0xE4) in the 8-bit width, and no character in the
// 16-bit one; the fast UTF-8 forms read 7-bit text in the 8-bit width and
// UTF-8 in the 16-bit one (their tests below are per width).
#if ZOR_UC_WIDTH == 8
constexpr int kSignedE4ToE8 = 0x43;
#else
constexpr int kSignedE4ToE8 = 0x7B;
#endif

TEST(ChrSingle, Table) {
  struct {
    int (*fn)(int);
    int in, out;
    const char *name;
  } cases[] = {
      {A7ToE8, 0x41, 0xC1, "A7ToE8"},
      {A7ToE8, 0xE4, 0x7B, "A7ToE8"},
      {E8ToUc, 0x4F, 0x21, "E8ToUc"},
      {E8ToUc, 0x7B, 0x23, "E8ToUc"},
      {E8ToUc, 0x25, 0x0A, "E8ToUc"},
      {E8ToUc, 0x15, 0x20, "E8ToUc"},
      {E8ToUc, 0x40, 0x20, "E8ToUc"},
      {UcToE8, 0x85, 0x40, "UcToE8"},
      {UcToE8, 0x00, 0x00, "UcToE8"},
      {E8ToA7, 0x43, '#', "E8ToA7"},
      {E8ToB8, 0x43, 0xE4, "E8ToB8"},
      {B8ToE8, 0xE4, 0x43, "B8ToE8"},
      {UcToE8, -28, kSignedE4ToE8, "UcToE8 signed char"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.name << " " << c.in;
}

TEST(ChrA7, CheckSubstAndCounter) {
  char dst[16];
  std::memset(dst, 'z', sizeof dst);
  EXPECT_EQ(UcsToA7sCheck(dst, cU("ab\xE4"
                                  "cd")),
            1);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(UcsToA7sCheck(dst, cU("abc")), 0);
  EXPECT_STREQ(dst, "abc");

  std::memset(dst, 'z', sizeof dst);
  EXPECT_EQ(UcnToA7nCheck(dst, cU("ab\xE4"), 3), 1);
  EXPECT_EQ(std::memcmp(dst, "abz", 3), 0);
  EXPECT_EQ(UcnToA7nCheck(dst, cU("x"), 0), 0);
  EXPECT_EQ(UcnToA7nCheck(dst, cU("x"), -5), 0);

  UcsToA7sSubst(dst,
                cU("a\xE4"
                   "b"),
                0x3F);
  EXPECT_STREQ(dst, "a?b");
  UcsToA7sSubst(dst,
                cU("a\xE4"
                   "b"),
                0xA4);
  EXPECT_STREQ(dst, "a#b");
  std::memset(dst, 'z', sizeof dst);
  UcnToA7nSubst(dst,
                cU("\xFF"
                   "c"),
                2, '*');
  EXPECT_EQ(std::memcmp(dst, "*cz", 3), 0);

  UcsToA7s_ErrReset();
  UcnToA7n(dst,
           cU("\xE4\xF6"
              "a"),
           3);  // not counted
  EXPECT_EQ(std::memcmp(dst, "##a", 3), 0);
  EXPECT_EQ(UcsToA7s_ErrCnt(), 0u);
  EXPECT_EQ(UcToA7(0xE4), '#');
  EXPECT_EQ(B8ToA7(0x80), '#');
  EXPECT_EQ(UcToA7('a'), 'a');
  EXPECT_EQ(UcsToA7s_ErrCnt(), 2u);
  UcsToA7s_ErrReset();
  EXPECT_EQ(UcsToA7s_ErrCnt(), 0u);
  EXPECT_EQ(UcsToE8s_ErrCnt(), 0u);
}

TEST(ChrE8, StringForms) {
  ZOR_RAW e[16];
  ZOR_UC u[16];
  EXPECT_EQ(UcsToE8sCheck(e, cU("Hi#\x85")), 0);
  EXPECT_EQ(std::memcmp(e, "\xC8\x89\x7B\x40", 5), 0);
  EXPECT_EQ(E8sToUcs(u, e), 0);
  EXPECT_EQ(Narrow(u), "Hi# ");
  EXPECT_EQ(UcsToE8sSubst(e, cU("A")), 0);
  EXPECT_EQ(e[0], 0xC1);
  EXPECT_EQ(e[1], 0);

  char buf[] = "AB\xE4";
  A7nToE8nInPlace(buf, 3);
  EXPECT_EQ(std::memcmp(buf, "\xC1\xC2\x7B", 3), 0);
  E8nToA7nInPlace(buf, 3);
  EXPECT_STREQ(buf, "AB#");
  ZOR_RAW ebc[] = {0x43, 0xC1};  // a-diaeresis and A
  char a7[2];
  std::memcpy(a7, ebc, 2);
  E8nToA7nInPlace(a7, 2);
  EXPECT_EQ(std::memcmp(a7, "#A", 2), 0);
  E8nToUcn(u, ebc, 2);
  EXPECT_EQ(Narrow(u, 2),
            "\xE4"
            "A");
}

TEST(ChrU2, WidensUnsigned) {
  ZOR_UTF16 w[8];
  EXPECT_EQ(UcsToU2s(w, cU("a\xE4")), 0);
  EXPECT_EQ(w[0], u'a');
  EXPECT_EQ(w[1], 0x00E4);
  EXPECT_EQ(w[2], 0);
  w[0] = 7;
  UcnToU2n(w, cU("x"), 0);
  EXPECT_EQ(w[0], 7);
}

TEST(ChrCursor, MultibyteCopies) {
  struct {
    int out_room, in_len, rc, moved;
  } cases[] = {{10, 4, 0, 4}, {3, 4, 32, 3}, {0, 4, 32, 0}, {4, 0, 0, 0}, {4, 4, 0, 4}};
  for (const auto &c : cases) {
    ZOR_UC out[16] = {};
    const char in[] = "wxyz";
    ZOR_UC *o = out;
    const char *i = in;
    EXPECT_EQ(UcmbnToUcn(&o, out + c.out_room, &i, in + c.in_len), c.rc);
    EXPECT_EQ(o - out, c.moved);
    EXPECT_EQ(i - in, c.moved);
    char bytes[16] = {};
    char *b = bytes;
    const ZOR_UC uin[] = cU("wxyz");
    const ZOR_UC *ui = uin;
    EXPECT_EQ(UcnToUcmbn(&b, bytes + c.out_room, &ui, uin + c.in_len), c.rc);
    EXPECT_EQ(b - bytes, c.moved);
    EXPECT_EQ(ui - uin, c.moved);
  }
  char same[] = "abc";
  UcnToNeutralUcn(same, same, 3);
  NeutralUcnToUcn(same + 1, same, 2);
  EXPECT_STREQ(same, "aab");
  EXPECT_EQ(SwapUnicodeBuffer(same, 3), 0);
}

#if ZOR_UC_WIDTH == 8
TEST(ChrUtf8, FastStringTable) {
  struct {
    const char *src;
    unsigned size;
    const char *out;
    unsigned written;
    int rc;
  } cases[] = {
      {"\xC3\xA4", 10, "##", 2, 0},  // a two-byte sequence: one "#" per byte
      {"abcde", 3, "ab", 2, 32},
      {"abc", 4, "abc", 3, 0},
      {"abc", 1, "", 0, 32},
      {"", 1, "", 0, 0},
      {"\xFF"
       "a\x80",
       8, "#a#", 3, 0},  // malformed bytes get no special handling
  };
  for (const auto &c : cases) {
    char dst[16];
    std::memset(dst, 'z', sizeof dst);
    unsigned w = 99;
    EXPECT_EQ(Utf8sToUcsFast(dst, c.size, &w, c.src), c.rc) << c.src;
    EXPECT_STREQ(dst, c.out);
    EXPECT_EQ(w, c.written);
    EXPECT_EQ(dst[c.size], 'z');
    std::memset(dst, 'z', sizeof dst);
    EXPECT_EQ(UcsToUtf8sFast(dst, c.size, nullptr, c.src), c.rc);
    EXPECT_STREQ(dst, c.out);
  }
  char z = 'z';
  unsigned w = 5;
  EXPECT_EQ(Utf8sToUcsFast(&z, 0, &w, "a"), 32);
  EXPECT_EQ(z, 'z');
  EXPECT_EQ(w, 0u);
}

TEST(ChrUtf8, CursorFormAndCounter) {
  const char in[] = "a\xC3\xA4z";
  char out[3];
  char *o = out;
  const char *i = in;
  UcsToA7s_ErrReset();
  EXPECT_EQ(Utf8nToUcnCPFast(0, &o, out + 3, &i, in + 4), 32);
  EXPECT_EQ(o, out + 3);
  EXPECT_EQ(i, in + 3);
  EXPECT_EQ(std::memcmp(out, "a##", 3), 0);
  EXPECT_EQ(UcsToA7s_ErrCnt(), 0u);  // the UTF-8 reader does not count
  o = out;
  const ZOR_UC *ui = in;
  EXPECT_EQ(UcnToUtf8nCPFast(0, &o, out + 3, &ui, in + 3), 0);
  EXPECT_EQ(UcsToA7s_ErrCnt(), 2u);  // the writer goes through UcToA7
  UcsToA7s_ErrReset();
}

TEST(ChrUtf8, OverlapForms) {
  // Counted, destination behind the source inside the same buffer.
  char buf[] =
      "ab\xE4"
      "cdef";
  int w = 0;
  EXPECT_EQ(Utf8nToUcnFastOverlap_2(buf + 2, 5, &w, buf, 5), 0);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(std::memcmp(buf, "abab#cd", 7), 0);
  char buf2[] =
      "ab\xE4"
      "cdef";
  EXPECT_EQ(Utf8nToUcnFastOverlap_2(buf2, 3, &w, buf2 + 2, 5), 32);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(std::memcmp(buf2, "#cd", 3), 0);
  EXPECT_EQ(UcnToUtf8nFastOverlap_2(buf2, -1, &w, "x", 1), 32);
  EXPECT_EQ(w, 0);

  // String forms: in place and shifted, through a scratch buffer.
  char s[16] = "x\xE4yz";
  unsigned sw = 0;
  EXPECT_EQ(Utf8sToUcsFastOverlap(s + 1, 10, &sw, s), 0);
  EXPECT_STREQ(s, "xx#yz");
  EXPECT_EQ(sw, 4u);
  char t[16] = "abcdef";
  EXPECT_EQ(UcsToUtf8sFastOverlap(t, 4, &sw, t + 1), 32);
  EXPECT_STREQ(t, "bcd");
  EXPECT_EQ(sw, 3u);
}

#else
TEST(ChrUtf8, FastStringTable) {
  struct {
    const char *src;
    unsigned size;
    const char16_t *out;
    unsigned written;  // units
    int rc;
  } cases[] = {
      {"\xC3\xA4", 10, u"\u00E4", 1, 0},
      {"abcde", 3, u"ab", 2, 32},
      {"abc", 4, u"abc", 3, 0},
      {"abc", 1, u"", 0, 32},
      {"", 1, u"", 0, 0},
      {"\xFF"
       "a\x80",
       8, u"#a#", 3, 0},  // a malformed byte is one "#"
      {"\xE2\x82\xAC", 8, u"\u20AC", 1, 0},
      {"\xF0\x9F\x98\x80", 8, u"\xD83D\xDE00", 2, 0},  // a pair
      {"a\xF0\x9F\x98\x80", 3, u"a", 1, 32},           // never half a pair
      {"\xE2\x82", 8, u"##", 2, 0},                    // cut sequence
      {"\xED\xA0\x80", 8, u"###", 3, 0},               // encoded surrogate
  };
  for (const auto &c : cases) {
    ZOR_UC dst[16];
    std::fill(std::begin(dst), std::end(dst), u'z');
    unsigned w = 99;
    EXPECT_EQ(Utf8sToUcsFast(dst, c.size, &w, c.src), c.rc) << c.src;
    EXPECT_EQ(UcString(dst), UcString(c.out)) << c.src;
    EXPECT_EQ(w, c.written) << c.src;
    EXPECT_EQ(dst[c.size], u'z');
  }
  struct {
    const char16_t *src;
    unsigned size;
    const char *out;
    int rc;
  } back[] = {
      {u"a\u00E4", 10, "a\xC3\xA4", 0},
      {u"\u20AC", 3, "", 32},  // three bytes do not fit in two
      {u"\xD83D\xDE00", 8, "\xF0\x9F\x98\x80", 0},
      {u"\xD83D"
       "x",
       8, "#x", 0},  // unpaired surrogate
  };
  for (const auto &c : back) {
    char dst[16];
    std::memset(dst, 'z', sizeof dst);
    unsigned w = 99;
    EXPECT_EQ(UcsToUtf8sFast(dst, c.size, &w, c.src), c.rc);
    EXPECT_STREQ(dst, c.out);
    EXPECT_EQ(w, std::strlen(c.out));
  }
}

TEST(ChrUtf8, OverlapForms) {
  ZOR_UC u[16];
  int w = 0;
  EXPECT_EQ(Utf8nToUcnFastOverlap_2(u, 2, &w, "a\xC3\xA4z", 4), 32);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(Narrow(u, 2), "a\xE4");
  char b[16];
  EXPECT_EQ(UcnToUtf8nFastOverlap_2(b, 3, &w, u, 2), 0);
  EXPECT_EQ(std::string(b, w), "a\xC3\xA4");
  // The string forms through scratch: the output may be the input's buffer.
  char s[16] = "x\xC3\xA4y";
  unsigned sw = 0;
  EXPECT_EQ(Utf8sToUcsFastOverlap(reinterpret_cast<ZOR_UC *>(s), 8, &sw, s), 0);
  EXPECT_EQ(sw, 3u);
  EXPECT_EQ(Narrow(reinterpret_cast<ZOR_UC *>(s)), "x\xE4y");
}
#endif

TEST(ChrRing, FortyFirstRequestReturnsTheFirstBuffer) {
  void *first = rscpuc_next_buff(16);
  std::set<void *> seen{first};
  for (int i = 1; i < 40; ++i) seen.insert(rscpuc_next_buff(16));
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(rscpuc_next_buff(8), first);
  // A larger request grows the slot; the slot's turn comes again after 40.
  for (int i = 1; i < 40; ++i) rscpuc_next_buff(1);
  char *big = static_cast<char *>(rscpuc_next_buff(100000));
  std::memset(big, 1, 100000);
  EXPECT_NE(rscpuc_next_buff(0), nullptr);  // a size of 0 or less still gets a buffer
  EXPECT_NE(rscpuc_next_buff(-5), nullptr);
  EXPECT_EQ(rscpuce_thread_error_count.load(), 0u);
}

// Without memory for a scratch buffer the process stops with its reason:
// a buffer smaller than asked (a cut result answered as the whole one), a
// null one or an area other threads share would each be used as if whole.
TEST(ChrRing, NoMemoryForAScratchBufferStopsTheProcess) {
#ifdef ZOR_MALLOC_FAIL_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator is not replaced";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<ZOR_UC> src(10000, cU('a'));
  auto cut = [&](int fail, auto call) {
    zortest::g_mallocFailSize = static_cast<size_t>(fail);
    call();
    zortest::g_mallocFailSize = 0;
  };
  EXPECT_DEATH(
      cut(10001, [&] { std::printf("%zu\n", std::strlen(UcnToA7nVola(src.data(), 10000))); }),
      "no memory for a scratch buffer of 10001 bytes");
  EXPECT_DEATH(cut(8192, [] { std::printf("%p\n", rscpuc_next_buff(8192)); }),
               "no memory for a scratch buffer of 8192 bytes");
#endif
}

// The overlap forms take a scratch buffer of the caller's size; for areas
// apart (a Java string marshalled into its own allocation) they need none,
// so a size no allocation can give does not stop the process. The room
// lies in a reservation of its whole size, of which only the start is
// usable, so that it cannot meet the source.
TEST(ChrRing, OverlapFormsOfAreasApartNeedNoScratchBuffer) {
  constexpr size_t kRoomUnits = size_t{1} << 31;  // above INT_MAX bytes in every width
  constexpr size_t kUsable = 1 << 16;
  const size_t reserved = kRoomUnits * sizeof(ZOR_UC) + kUsable;
  void *area =
      mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area, kUsable, PROT_READ | PROT_WRITE), 0);
  auto *dst = static_cast<ZOR_UC *>(area);
  const std::string src = "marshalled";
  const int n = static_cast<int>(src.size());
  unsigned wide = 0, narrow = 0;
  int counted = 0;
  EXPECT_EQ(Utf8sToUcsFastOverlap(dst, static_cast<unsigned>(kRoomUnits), &wide, src.c_str()), 0);
  EXPECT_EQ(wide, src.size());
  EXPECT_EQ(Utf8nToUcnFastOverlap_2(dst, INT_MAX, &counted, src.c_str(), n), 0);
  EXPECT_EQ(counted, n);
  const std::vector<ZOR_UC> text(dst, dst + n + 1);
  auto *bytes = static_cast<char *>(area);
  EXPECT_EQ(UcsToUtf8sFastOverlap(bytes, static_cast<unsigned>(kRoomUnits), &narrow, text.data()),
            0);
  EXPECT_EQ(std::string(bytes), src);
  EXPECT_EQ(UcnToUtf8nFastOverlap_2(bytes, INT_MAX, &counted, text.data(), n), 0);
  EXPECT_EQ(counted, n);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), src);
  munmap(area, reserved);
}

TEST(ChrRing, VolaResultsSurviveThirtyNineFurtherCalls) {
  char *keep = UcsToA7sVola(cU("k\xE4p"));
  std::vector<char *> others;
  for (int i = 0; i < 39; ++i) others.push_back(UcsToA7sVola(cU("other text, longer than keep")));
  EXPECT_STREQ(keep, "k#p");
  for (char *o : others) EXPECT_NE(o, keep);
}

TEST(ChrRing, VolaTable) {
  EXPECT_STREQ(UcnToA7nVola(cU("ab\xE4zz"), 3), "ab#");
  EXPECT_STREQ(UcsToA7sVola(cU("")), "");
  EXPECT_EQ(Narrow(A7nToUcnVola("abcdef", 2)), "ab");
  EXPECT_EQ(Narrow(A7sToUcsVola("hello")), "hello");
  EXPECT_STREQ(UcsToB7sVola(cU("b7")), "b7");
  EXPECT_STREQ(reinterpret_cast<char *>(A7sToE8sVola("A")), "\xC1");
  EXPECT_STREQ(reinterpret_cast<char *>(A7nToE8nVola("AB\xE4", 3)), "\xC1\xC2\x7B");
  EXPECT_STREQ(E8sToA7sVola(reinterpret_cast<const ZOR_RAW *>("\xC1\x43")), "A#");
  EXPECT_STREQ(E8nToA7nVola(reinterpret_cast<const ZOR_RAW *>("\xC1\x43"), 1), "A");
  EXPECT_STREQ(reinterpret_cast<char *>(UcsToE8sVola(cU("\xE4"))), "\x43");
  EXPECT_STREQ(reinterpret_cast<char *>(UcnToE8nVola(cU("ab"), 1)), "\x81");
  EXPECT_EQ(Narrow(E8sToUcsVola(reinterpret_cast<const ZOR_RAW *>("\x43\x15"))), "\xE4 ");
  EXPECT_EQ(Narrow(E8nToUcnVola(reinterpret_cast<const ZOR_RAW *>("\x43\x15"), 1)), "\xE4");
  EXPECT_STREQ(UcnToA7nVola(cU("x"), -3), "");
}

// Every thread has a ring of its own: buffers of concurrent threads never
// coincide, and each ring is freed when its thread ends (the leak checker of
// the sanitizer build would report otherwise).
TEST(ChrRing, ThreadsHaveTheirOwnRings) {
  constexpr int kThreads = 8;
  std::vector<std::vector<void *>> got(kThreads);
  std::vector<std::thread> threads;
  std::latch all_taken(kThreads);  // no ring may be freed before all were compared
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got, &all_taken] {
      for (int i = 0; i < 40; ++i) got[t].push_back(rscpuc_next_buff(64 + i));
      for (int round = 0; round < 200; ++round) {
        char text[32];
        std::snprintf(text, sizeof text, "t%d r%d \xE4", t, round);
        char *v = UcsToA7sVola(Widen(text).c_str());
        std::string want(text);
        want.back() = '#';
        if (want != v) got[t].clear();  // seen as a failure below
      }
      all_taken.arrive_and_wait();
    });
  }
  for (auto &th : threads) th.join();
  std::set<void *> all;
  for (auto &g : got) {
    ASSERT_EQ(g.size(), 40u);
    all.insert(g.begin(), g.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * 40));
}

TEST(ChrFixed, BlankPaddedCopies) {
  struct {
    const char *src;
    int len;
    const char *want;  // len characters
  } cases[] = {{"ab", 5, "ab   "}, {"abcdefg", 5, "abcde"}, {nullptr, 3, "   "}, {"", 2, "  "}};
  for (const auto &c : cases) {
    char f[8];
    std::memset(f, 'z', sizeof f);
    rscpuc_strfcpy(f, c.src, c.len);
    EXPECT_EQ(std::string(f, c.len), c.want);
    EXPECT_EQ(f[c.len], 'z');
  }
  char f[8];
  std::memset(f, 'z', sizeof f);
  rscpuc_strfcpy(f, "abc", 0);
  EXPECT_EQ(f[0], 'z');
  rscpuc_strffcpy(f, 4, "abcdef", 6);
  EXPECT_EQ(std::string(f, 5), "abcdz");
  rscpuc_strffcpy(f, 4, "ab", 2);
  EXPECT_EQ(std::string(f, 5), "ab  z");
  std::memset(f, 'z', sizeof f);
  rscpuc_strffcpy(f, 4, nullptr, 0);
  EXPECT_EQ(std::string(f, 4), "zzzz");
  rscpuc_strffcpy(f, 4, nullptr, 3);
  EXPECT_EQ(std::string(f, 5), "    z");
}

}  // namespace
