// Fixed-field functions and raw-byte case functions. The locale-dependent
// cases run in real glibc locales (ISO 8859-1 and the two-byte GBK) that the
// test builds with localedef into a temporary directory.
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "flat/strf.h"

// glibc keeps the LOCPATH search list of newlocale for good; the leak
// checker of the sanitizer build must not take it for ours.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
  return "leak:argz_add_sep\n";  // __argz_add_sep or argz_add_sep, as the symbolizer names it
}

namespace {

// Fields carry no terminator, so the string is built from exactly len bytes, padding included; len
// must stay within the buffer passed in.
std::string F(const char *s, int len) { return std::string(s, static_cast<size_t>(len)); }

TEST(StrfFields, LengthsAndTests) {
  EXPECT_EQ(strflen("abc     ", 8), 3);
  EXPECT_EQ(strflen("        ", 8), 0);
  // Only trailing blanks are dropped: two leading blanks and the letter make 3.
  EXPECT_EQ(strflen("  a  ", 5), 3);  // leading blanks count
  EXPECT_EQ(strflen(nullptr, 5), 0);
  EXPECT_EQ(strflen("abc", 0), 0);
  EXPECT_EQ(strflen("abc", -1), 0);

  EXPECT_EQ(strfempty("   ", 3), 1);
  EXPECT_EQ(strfempty(" a ", 3), 0);
  // A field of no bytes holds nothing that is not blank, so it counts as empty; strfall below
  // answers 1 for a negative length in the same way.
  EXPECT_EQ(strfempty("x", 0), 1);
  EXPECT_EQ(strfall("***", '*', 3), 1);
  EXPECT_EQ(strfall("**-", '*', 3), 0);
  EXPECT_EQ(strfall("x", '*', -2), 1);
  // 0xE4 is negative where char is signed, while the fill argument is the int 228. The plain char
  // call below matches only if both sides are brought to the same byte type first.
  const unsigned char raw[] = {0xE4, 0xE4};
  EXPECT_EQ(strfallR(raw, 0xE4, 2), 1);
  EXPECT_EQ(strfall(reinterpret_cast<const char *>(raw), 0xE4, 2), 1);

  const char field[] = "ab,cd";
  EXPECT_EQ(strfchr(field, ',', 5), field + 2);
  // Length 2 covers "ab" alone; the comma at offset 2 is the first byte outside and must not be
  // found.
  EXPECT_EQ(strfchr(field, ',', 2), nullptr);
  EXPECT_EQ(strfchr(field, 'x', 5), nullptr);
}

TEST(StrfFields, Searches) {
  // "ab" starts at offsets 0, 4 and 8 and "XY" at 2 and 6, so the first and last hits differ for
  // both needles.
  const char hay[] = "abXYabXYab";
  struct {
    const char *needle;
    int hay_len, needle_len;
    int first, last;  // offsets, -1 for null
  } cases[] = {
      {"XY", 10, 2, 2, 6},   {"ab", 10, 2, 0, 8},
      {"zz", 10, 2, -1, -1}, {"abXYabXYabc", 10, 11, -1, -1},  // needle longer than hay
      {"", 10, 0, 0, 10},                                      // empty needle
      {"ab", 1, 2, -1, -1},
  };
  for (const auto &c : cases) {
    const void *f = MemFindMem(hay, c.hay_len, c.needle, c.needle_len);
    // The backward search finds an empty needle at offset 10, one past the last byte, while the
    // forward search finds it at 0.
    const void *l = MemFindRevMem(hay, c.hay_len, c.needle, c.needle_len);
    EXPECT_EQ(f, c.first < 0 ? nullptr : hay + c.first) << c.needle;
    EXPECT_EQ(l, c.last < 0 ? nullptr : hay + c.last) << c.needle;
    EXPECT_EQ(UcaFindUca(hay, c.hay_len, c.needle, c.needle_len), f);
  }
  const char s[] = "a.b.c";
  EXPECT_EQ(UcsFindRevUcs(s, "."), s + 3);
  // As with MemFindRevMem, an empty needle is found at the end, here on the terminator.
  EXPECT_EQ(UcsFindRevUcs(s, ""), s + 5);
  EXPECT_EQ(UcsFindRevUcs(s, "x"), nullptr);
  EXPECT_EQ(UcsFindRevUcs(s, "a.b.c.d"), nullptr);
}

TEST(StrfFields, CopiesIntoFields) {
  struct {
    const char *src;
    int len;
    const char *want;
  } cases[] = {
      {"abc", 8, "abc     "}, {"abcdefghij", 8, "abcdefgh"}, {nullptr, 3, "   "}, {"", 2, "  "}};
  for (const auto &c : cases) {
    char f[12];
    // The filler makes a write past the field visible: the byte at index len must still be 'z',
    // which also shows that no terminator is added.
    std::memset(f, 'z', sizeof f);
    strfcpy(f, c.src, c.len);
    EXPECT_EQ(F(f, c.len), c.want);
    EXPECT_EQ(f[c.len], 'z');
  }
  char f[12];
  std::memset(f, 'z', sizeof f);
  // Neither a zero length nor a null target may write anything; the second call passes by
  // returning at all.
  strfcpy(f, "abc", 0);
  strfcpy(nullptr, "abc", 4);
  EXPECT_EQ(f[0], 'z');

  struct {
    const char *src;
    int src_len, field_len;
    const char *want;  // field_len + 1 characters: the field and the byte behind
  } ff[] = {{"abcdef", 6, 4, "abcdz"},
            {"ab", 2, 4, "ab  z"},
            {"abc", -3, 3, "   z"},
            {nullptr, 3, 4, "    z"},
            {nullptr, 0, 4, "zzzzz"}};
  // A source length of -3 counts as no text and blanks the field. A null source does so too when
  // its length is 3, but with length 0 the field is left as it was.
  for (const auto &c : ff) {
    std::memset(f, 'z', sizeof f);
    strffcpy(f, c.field_len, c.src, c.src_len);
    EXPECT_EQ(F(f, c.field_len + 1), c.want);
  }
}

TEST(StrfFields, CopiesIntoStrings) {
  char d[16];
  strzcpy(d, "ab  ", 4);
  EXPECT_STREQ(d, "ab");
  strzcpy(d, "    ", 4);
  EXPECT_STREQ(d, "");
  // Leading and inner blanks are text; only the run at the end is cut.
  strzcpy(d, " a b ", 5);
  EXPECT_STREQ(d, " a b");
  strzcpy(d, "xyz", 0);
  EXPECT_STREQ(d, "");

  struct {
    const char *field;
    int len, dst_len;
    const char *want;
    int fits;
  } z3[] = {{"abcde   ", 8, 4, "abc", 0},
            {"abc  ", 5, 4, "abc", 1},
            {"abcd", 4, 4, "abc", 0},
            {"abc", 3, 1, "", 0},
            {"   ", 3, 1, "", 1}};
  // Whether a text fits is decided after the trailing blanks are dropped. With room for 4, "abc  "
  // fits as three characters and a terminator, while "abcd" is cut to "abc". Room for 1 holds just
  // the terminator, so only the blank field fits.
  for (const auto &c : z3) {
    std::memset(d, 'z', sizeof d);
    // Starting from -1, which is no valid answer, shows a call that leaves the flag unset.
    int fits = -1;
    EXPECT_EQ(strz3cpy(d, c.dst_len, c.field, c.len, &fits), c.fits) << c.field;
    EXPECT_STREQ(d, c.want) << c.field;
    EXPECT_EQ(fits, c.fits) << c.field;
  }
  std::memset(d, 'z', sizeof d);
  int fits = -1;
  // With no room even a terminator may not be written, yet the flag is still set.
  EXPECT_EQ(strz3cpy(d, 0, "abc", 3, &fits), 0);
  EXPECT_EQ(d[0], 'z');
  EXPECT_EQ(fits, 0);
  // Without the flag the result alone tells the cut.
  EXPECT_EQ(strz3cpy(d, 4, "ab", 2, nullptr), 1);
  EXPECT_STREQ(d, "ab");
  EXPECT_EQ(strz3cpy(d, 4, "abcd", 4, nullptr), 0);
  EXPECT_STREQ(d, "abc");

  struct {
    const char *src;
    int n, copied;
    const char *want;
  } z2[] = {{"ab cd", 10, 2, "ab"}, {"abcd", 3, 3, "abc"}, {"abc", 10, 3, "abc"},
            {"abc", 0, 0, ""},      {"abc", -1, 0, ""},    {" ab", 5, 0, ""}};
  // The copy ends at the first blank, at the terminator or after n characters, whichever comes
  // first. The terminator is not counted in n: "abcd" with n 3 gives 3 characters and writes 4
  // bytes.
  for (const auto &c : z2) {
    std::memset(d, 'z', sizeof d);
    EXPECT_EQ(strz2cpy(d, c.src, c.n), c.copied) << c.src;
    EXPECT_STREQ(d, c.want);
    unsigned char r[16];
    EXPECT_EQ(strz2cpyR(r, reinterpret_cast<const unsigned char *>(c.src), c.n), c.copied);
    EXPECT_STREQ(reinterpret_cast<char *>(r), c.want);
  }
}

TEST(StrfFields, Equality) {
  struct {
    const char *a;
    int a_len;
    const char *b;
    int b_len;
    int eq;
  } cases[] = {
      {"abc  ", 5, "abc", 3, 1},   {"abc", 3, "abc  ", 5, 1}, {"abc", 3, "abd", 3, 0},
      {"abc x", 5, "abc", 3, 0},   {" abc", 4, "abc", 3, 0},  {"  ", 2, "", 0, 1},
      {nullptr, 0, nullptr, 3, 1}, {"a", 1, nullptr, 1, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(strffeql(c.a, c.a_len, c.b, c.b_len), c.eq) << (c.a ? c.a : "(null)");

  EXPECT_EQ(strfeql("ab   ", "ab", 5), 1);
  // Blanks are ignored in the field only: it ends after "ab", while the blank in the C string
  // counts as a third character.
  EXPECT_EQ(strfeql("ab   ", "ab ", 5), 0);
  EXPECT_EQ(strfeql("ab   ", "abc", 5), 0);
  EXPECT_EQ(strfeql("     ", "", 5), 1);
  EXPECT_EQ(strfeql(nullptr, nullptr, 5), 1);
  EXPECT_EQ(strfeql("a", nullptr, 1), 0);
}

TEST(StrfFields, Ordering) {
  struct {
    const char *field;
    int len;
    const char *str;
    int sign;  // expected sign when exact is false
    bool exact;
    int value;  // expected result when exact
  } cases[] = {
      {"ab  ", 4, "ab", 0, true, 0},     {"ab  ", 4, "abc", 0, true, -'c'},
      {"abc ", 4, "ab", 0, true, 'c'},   {"abd", 3, "abc", 1, false, 0},
      {"abb", 3, "abc", -1, false, 0},   {"x", 1, nullptr, 0, true, 'x'},
      {nullptr, 3, "y", 0, true, -'y'},  {"x", 0, "y", 0, true, -'y'},
      {nullptr, 0, nullptr, 0, true, 0}, {"    ", 4, "", 0, true, 0},
  };
  // When one text ends first, the result is the other's next byte, negated if the string is the
  // longer: "ab" against "abc" gives -'c', or -99. When two bytes differ, only the sign is
  // checked.
  for (const auto &c : cases) {
    int r = strfcmp(c.field, c.str, c.len);
    if (c.exact) {
      EXPECT_EQ(r, c.value) << (c.field ? c.field : "(null)");
    } else {
      EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.field;
    }
  }
  EXPECT_EQ(strffcmp("ab  ", 4, "ab ", 3), 0);
  EXPECT_EQ(strffcmp("ab  ", 4, "abc", 3), -'c');
  EXPECT_EQ(strffcmp("abc", 3, "ab      ", 8), 'c');
  EXPECT_EQ(strffcmp("x", 1, nullptr, 0), 'x');
  EXPECT_EQ(strffcmp(nullptr, 0, "y", 1), -'y');
  // The length decides, not the pointer: with length 0 the blank is not part of the field, which
  // compares as empty.
  EXPECT_EQ(strffcmp(" ", 0, "y", 1), -'y');
  EXPECT_EQ(strffcmp(nullptr, 0, "y", -4), 0);  // no byte of a negative-length field is read
  EXPECT_EQ(strffcmp(nullptr, 0, nullptr, 0), 0);
}

TEST(StrfTables, TranslateAndUnderscores) {
  // The table moves 'a' to 'z' down by 32 ('a' 97 becomes 65) and maps every other byte, 0xE4
  // included, to itself.
  unsigned char up[256];
  for (int i = 0; i < 256; ++i)
    up[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
  char src[] = "abc-\xE4";
  char dst[8] = {};
  EXPECT_EQ(memctr(dst, src, 5, up), dst);
  // Five bytes are translated; the terminator comes from the zeroed array.
  EXPECT_STREQ(dst, "ABC-\xE4");
  char buf[] = "xyz";
  EXPECT_EQ(memtr(buf, 2, up), buf);
  EXPECT_STREQ(buf, "XYz");

  char u1[] = "a_b__";
  EXPECT_STREQ(strca_(u1), "a b  ");
  char u2[] = "a_b__";
  // strca_ above turns each underscore into a blank, strct_ only those at the end, so the one
  // between a and b stays.
  EXPECT_STREQ(strct_(u2), "a_b  ");
  char u3[] = "___";
  EXPECT_STREQ(strct_(u3), "   ");
  char u4[] = "";
  EXPECT_STREQ(strct_(u4), "");
}

TEST(StrfCase, AsciiRulesInTheCLocale) {
  char s[] = "MiXeD 123 \xE9";
  // These calls change the text in place, hence the arrays. The next call starts from the lowered
  // text, and 0xE9 is no letter in the C locale.
  EXPECT_STREQ(strtolowerR(s), "mixed 123 \xE9");
  EXPECT_STREQ(strtoupperR(s), "MIXED 123 \xE9");
  char n[] = "abcdef";
  EXPECT_STREQ(strntoupperR(n, 3), "ABCdef");
  // The count is an upper limit: the conversion stops at the terminator long before 100.
  EXPECT_STREQ(strntolowerR(n, 100), "abcdef");
  char d[16];
  EXPECT_STREQ(strcpytoupperR(d, "q-r"), "Q-R");
  EXPECT_STREQ(strcpytolowerR(d, "Q-R"), "q-r");

  struct {
    const char *a, *b;
    size_t n;  // 0: strcasecmpR
    int want;
  } cmp[] = {
      {"Hello", "hELLO", 0, 0}, {"abc", "abd", 0, 'c' - 'd'},
      {"ab", "abc", 0, -'c'},   {"abc", "ab", 0, 'c'},
      {"abX", "ABy", 2, 0},     {"abX", "ABy", 3, 'x' - 'y'},
      {"", "", 0, 0},           {"\xE9", "\xC9", 0, 0xE9 - 0xC9},
  };
  for (const auto &c : cmp) {
    // The result is the difference of the lowered bytes taken as unsigned: "abX" against "ABy"
    // gives 'x' - 'y', -1, where the raw bytes would give 88 - 121. For 0xE9 and 0xC9 it is 233 -
    // 201, 32.
    int r = c.n ? strncasecmpR(c.a, c.b, c.n) : strcasecmpR(c.a, c.b);
    EXPECT_EQ(r, c.want) << c.a << " " << c.b;
  }
  // Checked apart from the table, where n 0 selects the unbounded function.
  EXPECT_EQ(strncasecmpR("a", "b", 0), 0);
  const char *p = "x";
  EXPECT_EQ(strcasecmpR(p, p), 0);
}

// A locale built with localedef for this process, used by the calling
// thread only.
class LocaleScope {
 public:
  // Each step that fails returns early and leaves loc_ null, so ok() is false and the test skips
  // itself.
  LocaleScope(const char *source, const char *charmap, const char *name) {
    char tmpl[] = "/tmp/zorlocXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::string cmd = std::string("localedef -i ") + source + " -f " + charmap + " '" + dir_ + "/" +
                      name + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    // newlocale looks up LOCPATH when called, so the variable is set just before and removed
    // straight after; it belongs to the whole process.
    setenv("LOCPATH", dir_.c_str(), 1);
    loc_ = newlocale(LC_ALL_MASK, name, nullptr);
    unsetenv("LOCPATH");
    if (loc_) old_ = uselocale(loc_);
  }
  ~LocaleScope() {
    if (loc_) {
      // The thread must leave the locale before it is freed; freeing one still in use is
      // undefined.
      uselocale(old_);
      freelocale(loc_);
    }
    // Not tied to loc_: the directory exists even when localedef or newlocale failed.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ok() const { return loc_ != nullptr; }

 private:
  std::string dir_;
  locale_t loc_ = nullptr;
  // Holds the thread's earlier locale, and means something only while loc_ is set.
  locale_t old_ = nullptr;
};

TEST(StrfCase, SingleByteLatin1Locale) {
  LocaleScope l("en_US", "ISO-8859-1", "en_US.ISO-8859-1");
  if (!l.ok()) GTEST_SKIP() << "localedef could not build an ISO 8859-1 locale";
  ASSERT_EQ(MB_CUR_MAX, 1u);
  char s[] = "\xE9t\xE9-Zz\xFF";
  // 0xFF is a small letter whose capital is not in ISO 8859-1, so it stays as it is.
  EXPECT_STREQ(strtoupperR(s), "\xC9T\xC9-ZZ\xFF");
  EXPECT_STREQ(strtolowerR(s), "\xE9t\xE9-zz\xFF");
  EXPECT_EQ(strcasecmpR("\xE9t\xE9", "\xC9T\xC9"), 0);
  EXPECT_EQ(strncasecmpR("\xC4x", "\xE4y", 1), 0);
  // No pair of bytes is left alone in a single-byte locale.
  char g[] =
      "\x81"
      "a";
  // The literal is split after \x81 because a hex escape would take the following "a" as one more
  // digit.
  EXPECT_STREQ(strtoupperR(g),
               "\x81"
               "A");
}

TEST(StrfCase, TwoByteGbkLocale) {
  LocaleScope l("zh_CN", "GBK", "zh_CN.GBK");
  if (!l.ok()) GTEST_SKIP() << "localedef could not build a GBK locale";
  ASSERT_GT(MB_CUR_MAX, 1u);
  // 0x81 0x61 is one GBK character whose second byte looks like "a".
  char s[] =
      "x\x81"
      "a"
      "y";
  // x and y stand alone and are raised; the 0x61 between them belongs to the pair and must keep
  // its value.
  EXPECT_STREQ(strtoupperR(s),
               "X\x81"
               "a"
               "Y");
  char d[8];
  EXPECT_STREQ(strcpytoupperR(d,
                              "\x81"
                              "az"),
               "\x81"
               "aZ");
  // The lead byte whose second byte lies beyond n is taken alone.
  char n[] =
      "\x81"
      "a";
  EXPECT_STREQ(strntoupperR(n, 1),
               "\x81"
               "a");
  // Compared as single bytes, 0x61 and 0x41 would be the same letter and the result 0; as halves
  // of pairs they are different characters.
  EXPECT_NE(strcasecmpR("\x81"
                        "a",
                        "\x81"
                        "A"),
            0);  // second bytes compared as they are
  EXPECT_EQ(strcasecmpR("Q\x81"
                        "a",
                        "q\x81"
                        "a"),
            0);
  // With n 1 only the equal lead bytes are compared; the differing second bytes lie beyond the
  // limit.
  EXPECT_EQ(strncasecmpR("\x81"
                         "a",
                         "\x81"
                         "A",
                         1),
            0);

  unsigned char up[256];
  for (int i = 0; i < 256; ++i)
    up[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
  char t[] =
      "a\x81"
      "ab";
  // The table would turn all three letters into capitals, but memtr steps over a whole pair: the
  // first a and the b change, the a behind 0x81 does not.
  memtr(t, 4, up);
  EXPECT_STREQ(t,
               "A\x81"
               "aB");
  char last[] = "b\x81";  // a lead byte without room for its second byte
  memtr(last, 2, up);
  EXPECT_STREQ(last, "B\x81");
}

}  // namespace
