// The UTF-16 formatting engines driven through their records: strict mode
// and the argument check of the output engine, the sign of -0.0 and NaN and
// a full buffer meeting a single unit, the input engine's vvfscanf_sU16
// without sizes, the "(nil)" reader and the growth of a number's text; and
// the stream readers in pieces across the C library's buffer refills on
// every kind of stream. Needs no C-library oracle, so the Windows tree
// runs it too.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "i18n/zoru16/u16printf.h"
#include "i18n/zoru16/u16printfrec.h"
#include "i18n/zoru16/u16scanf.h"
#include "i18n/zoru16/u16scanfrec.h"
#include "i18n/zoru16/u16stdio.h"
#include "i18n/zoru16/u16stdioint.h"
#include "u16_capture.h"

namespace {

// ASCII units of a text, for a failure's message.
std::string Ascii(const char16_t *t) {
  std::string r;
  for (; *t; ++t) r += *t < 0x80 ? static_cast<char>(*t) : '?';
  return r;
}

// One call through the records into buf of size units.
int Records(int strict, char16_t *buf, size_t size, const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormattedOutput fo;
  FormattedOutputCtor(&fo, nullptr, buf, size, fmt, strict, ap);
  int r = FormattedOutput_parse(&fo);
  FormattedOutputXtor(&fo);
  va_end(ap);
  return r;
}

TEST(U16Records, StrictModeRefusesWhatDoesNotFit) {
  struct Case {
    size_t size;
    const char16_t *fmt;
    int strict, ordinary;  // results
    const char16_t *strictText, *ordinaryText;
  };
  // Arguments of every case: 42, u"xy", 'c'.
  const Case cases[] = {
      {8, u"abc", 3, 3, u"abc", u"abc"},
      {4, u"abc", 3, 3, u"abc", u"abc"},
      // The text fills the buffer: the terminator takes its last unit and
      // strict mode counts one unit less.
      {3, u"abc", 2, 3, u"ab", u"ab"},
      {3, u"abcd", -1, 3, u"", u"ab"},
      {6, u"%5d", 5, 5, u"   42", u"   42"},
      {5, u"%5d", 4, 5, u"   4", u"   4"},
      {4, u"%5d", -1, 4, u"", u"   "},       // the digits do not fit
      {4, u"%-4d|", -1, 4, u"", u"42 "},     // padding must leave the last unit
      {4, u"ab%2$c", -1, -1, u"ab", u"ab"},  // an unknown conversion
      {4, u"%d%s%c", 3, 4, u"42x", u"42x"},  // full after %s: %c is not looked at
      {6, u"%d%s%c", 5, 5, u"42xyc", u"42xyc"},
      {5, u"%d%s%c", -1, 5, u"", u"42xy"},
  };
  for (const Case &c : cases) {
    for (int strict : {1, 0}) {
      char16_t buf[16];
      std::fill(std::begin(buf), std::end(buf), u'#');
      int r = Records(strict, buf, c.size, c.fmt, 42, u"xy", 'c');
      EXPECT_EQ(r, strict ? c.strict : c.ordinary)
          << "size " << c.size << " case " << (&c - cases) << " strict " << strict;
      EXPECT_EQ(std::u16string(buf), strict ? c.strictText : c.ordinaryText)
          << "size " << c.size << " case " << (&c - cases) << " strict " << strict;
      EXPECT_EQ(buf[c.size], u'#') << "written behind the size";
    }
  }
}

TEST(U16Records, OnlyValuesBelowZeroAreNegative) {
  char16_t buf[64];
  EXPECT_EQ(Records(1, buf, 64, u"%f|%+f", -0.0, -0.0), 18);
  EXPECT_EQ(std::u16string(buf), u"0.000000|+0.000000");
  EXPECT_EQ(snprintfU16(buf, 64, u"%f|% e|%+G", -std::nan(""), -std::nan(""), std::nan("")), 13);
  EXPECT_EQ(std::u16string(buf), u"nan| nan|+NAN");
  EXPECT_EQ(snprintfU16(buf, 64, u"%.1f|%f", -0.01, -HUGE_VAL), 9);
  EXPECT_EQ(std::u16string(buf), u"-0.0|-inf");
}

TEST(U16Records, SingleUnitMeetingAFullBufferFailsTheCall) {
  char16_t buf[8];
  EXPECT_EQ(snprintfU16(buf, 3, u"abc%c", 'x'), -1);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(snprintfU16(buf, 4, u"abc%#x", 0x12), -1);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // Text and digits are cut instead.
  EXPECT_EQ(snprintfU16(buf, 3, u"abc%s", u"x"), 3);
  EXPECT_EQ(snprintfU16(buf, 4, u"abc%x", 0x12), 4);
}

TEST(U16Records, ArgumentCheck) {
  char16_t buf[4];
  const struct {
    FILE *file;
    char16_t *buf;
    const char16_t *fmt;
    size_t size;
    int rc, err;
  } cases[] = {
      {nullptr, buf, u"x", 4, 1, 0},
      {stderr, nullptr, u"x", 0, 1, 0},
      {nullptr, buf, u"x", 0, 0, 0},
      {nullptr, nullptr, u"x", 0, 0, 0},
      {nullptr, nullptr, u"x", 4, -1, EBADF},
      {nullptr, buf, nullptr, 4, -1, EINVAL},
      {stderr, nullptr, nullptr, 0, -1, EINVAL},
  };
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(checkArgs(c.file, c.buf, c.fmt, c.size), c.rc) << (&c - cases);
    EXPECT_EQ(errno, c.err) << (&c - cases);
  }
}

// One conversion a step at a time.
long Convert(OutputConversion *conv, OutputStream *st, int strict, const char16_t *spec, ...) {
  va_list ap;
  va_start(ap, spec);
  long r = OutputConversion_parse(conv, spec, &ap);
  if (r >= 0) {
    OutputConversion_toString(conv, &ap);
    r = OutputConversion_output(conv, st, strict);
  }
  va_end(ap);
  return r;
}

TEST(U16Records, ConversionAndStreamOperations) {
  char16_t buf[16] = {};
  OutputStream st{nullptr, buf, 0, 16};
  OutputConversion conv;
  OutputConversionCtor(&conv);
  EXPECT_EQ(Convert(&conv, &st, 0, u"-+ #08.3lxZ", 0xabcUL), 8);
  EXPECT_EQ(conv.flags.leftJustified + conv.flags.signConversion + conv.flags.space +
                conv.flags.alternativeForm + conv.flags.zero,
            5);
  EXPECT_EQ(conv.width.value, 8);
  EXPECT_EQ(conv.precision.value, 3);
  EXPECT_TRUE(LengthModifier_isLongValue(&conv.length));
  EXPECT_FALSE(LengthModifier_isLongLongValue(&conv.length));
  EXPECT_EQ(OutputConversionSpec_getSymbol(&conv.spec), u'x');
  EXPECT_TRUE(OutputConversionSpec_isValid(&conv.spec));
  EXPECT_FALSE(OutputConversionSpec_isNumber(&conv.spec));
  EXPECT_EQ(std::u16string(OutputConversionSpec_getConvertedValue(&conv.spec),
                           OutputConversionSpec_getConvertedValueSize(&conv.spec)),
            u"abc");
  EXPECT_EQ(OutputStream_getWrittenChars(&st), 8u);
  OutputStream_writeNullTermination(&st);
  EXPECT_EQ(std::u16string(buf), u"0xabc   ");
  OutputConversionXtor(&conv);

  st.written = 0;
  OutputConversionCtor(&conv);
  EXPECT_EQ(Convert(&conv, &st, 0, u"e", -0.0), 12);
  EXPECT_FALSE(OutputConversionSpec_isNegative(&conv.spec));
  EXPECT_TRUE(OutputConversionSpec_isNumber(&conv.spec));
  OutputConversionXtor(&conv);
  int count = -1;
  OutputConversionCtor(&conv);
  EXPECT_EQ(Convert(&conv, &st, 0, u"n", &count), 0);
  EXPECT_EQ(OutputConversionSpec_getWriteCountPointer(&conv.spec), &count);
  EXPECT_EQ(count, 12);
  OutputConversionXtor(&conv);

  // Stream operations on a buffer with four units left.
  st.written = 12;
  EXPECT_FALSE(OutputStream_isFileOutputStream(&st));
  EXPECT_EQ(OutputStream_getMaxLength(&st), 16u);
  EXPECT_EQ(OutputStream_writeMultipleChar(&st, u'-', 4, 1), -1);  // strict: the last unit
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(OutputStream_writeMultipleChar(&st, u'-', 3, 0), 3);
  EXPECT_EQ(OutputStream_writeSingleChar(&st, u'!', 1), -1);
  EXPECT_EQ(OutputStream_writeSingleChar(&st, u'!', 0), 1);
  EXPECT_EQ(OutputStream_writeSingleChar(&st, u'?', 0), -1);
  EXPECT_EQ(OutputStream_writeString(&st, u"ab", 2, 0), 0);
  EXPECT_EQ(OutputStream_writeString(&st, u"ab", 2, 1), -1);
  OutputStream_writeNullTermination(&st);
  EXPECT_EQ(buf[14], u'-');
  EXPECT_EQ(buf[15], 0);

  OutputFlags f;
  OutputFlags_switchOnLeftJustifiedFlag(&f);
  OutputFlags_switchOnSignConversionFlag(&f);
  OutputFlags_switchOnSpaceFlag(&f);
  OutputFlags_switchOnAlternativeFormFlag(&f);
  OutputFlags_switchOnZeroFlag(&f);
  EXPECT_EQ(f.leftJustified + f.signConversion + f.space + f.alternativeForm + f.zero, 5);
  FieldWidth w;
  FieldWidth_setArgumentPosition(&w, 2);
  FieldWidth_setArgumentValue(&w, 7);
  EXPECT_EQ(FieldWidth_isStatic(&w), 0);
  EXPECT_EQ(w.value, -1);  // only the value formats, and it stays unset
  const struct {
    const char16_t *text;
    int used, kind;
  } lengths[] = {{u"hhd", 2, 2}, {u"hd", 1, 4},   {u"ld", 1, 8},   {u"lld", 2, 16}, {u"jd", 1, 32},
                 {u"zd", 1, 64}, {u"td", 1, 128}, {u"Lf", 1, 256}, {u"d", 0, 0}};
  for (const auto &l : lengths) {
    LengthModifier m;
    EXPECT_EQ(LengthModifier_parse(&m, l.text), l.used);
    EXPECT_EQ(m.kind, l.kind);
    int queries = LengthModifier_isCharValue(&m) * 2 + LengthModifier_isShortValue(&m) * 4 +
                  LengthModifier_isLongValue(&m) * 8 + LengthModifier_isLongLong(&m) * 16 +
                  LengthModifier_isIntMaxValue(&m) * 32 + LengthModifier_isSizeValue(&m) * 64 +
                  LengthModifier_isPrtDiffValue(&m) * 128 +
                  LengthModifier_isLongDoubleValue(&m) * 256 +
                  LengthModifier_isLongLongI64Value(&m) * 512;
    EXPECT_EQ(queries, l.kind);
  }
}

int ScanS(const char16_t *in, const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vvfscanf_sU16(in, nullptr, fmt, 0, ap);
  va_end(ap);
  return r;
}

int ScanF(FILE *f, const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vvfscanf_sU16(nullptr, f, fmt, 0, ap);
  va_end(ap);
  return r;
}

TEST(U16Records, ScanWithoutSizesInTheArguments) {
  char16_t a[8] = {}, b[8] = {}, c[4] = {};
  int n = 0, m = 0;
  EXPECT_EQ(ScanS(u"ab cde 42", u"%s %s %d", a, b, &n), 3);
  EXPECT_EQ(std::u16string(a), u"ab");
  EXPECT_EQ(std::u16string(b), u"cde");
  EXPECT_EQ(n, 42);
  EXPECT_EQ(ScanS(u"xy|pq 7", u"%2c|%[pq]%d", c, a, &m), 3);
  EXPECT_EQ(std::u16string(c, 2), u"xy");
  EXPECT_EQ(std::u16string(a), u"pq");
  EXPECT_EQ(m, 7);
  // The file form too: a size after a pointer would be taken for the next
  // pointer.
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("word 9", f);
  std::rewind(f);
  n = 0;
  EXPECT_EQ(ScanF(f, u"%s%d", a, &n), 2);
  EXPECT_EQ(std::u16string(a), u"word");
  EXPECT_EQ(n, 9);
  std::fclose(f);
}

TEST(U16Records, NilReader) {
  const struct {
    const char16_t *in;
    int rc;
    int readAfter;  // units read once it returned
  } cases[] = {
      {u"(nil)", 3, 5}, {u"(NiL) x", 3, 5}, {u"(nix)", -2, 3},
      {u"nil", -2, 0},  {u"(ni", -1, 3},    {u"", -1, 0},
  };
  for (const auto &c : cases) {
    InputStream s;
    InputStreamCtor(&s, nullptr, c.in);
    EXPECT_EQ(testForNIL(&s), c.rc) << (&c - cases);
    EXPECT_EQ(InputStream_successfullyRead(&s), c.readAfter) << (&c - cases);
    EXPECT_EQ(InputStream_EOF(&s), c.rc == -1) << (&c - cases);
    InputStreamXtor(&s);
  }
  // A mismatch gives the differing unit back.
  InputStream s;
  InputStreamCtor(&s, nullptr, u"(nix)");
  ASSERT_EQ(testForNIL(&s), -2);
  int u = 0;
  ASSERT_EQ(InputStream_readSingleChar(&s, &u), 0);
  EXPECT_EQ(u, u'x');
}

TEST(U16Records, NumberTextGrowth) {
  char fixed[4] = {'1', '2', '3', 0};
  char *text = fixed;
  size_t size = sizeof fixed;
  int state = 0;
  ASSERT_EQ(u16_enlar_nuspace(&text, &size, &state), 0);
  EXPECT_NE(text, fixed);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(state, 2);
  EXPECT_STREQ(text, "123");
  ASSERT_EQ(u16_enlar_nuspace(&text, &size, &state), 0);
  EXPECT_EQ(size, 16u);
  EXPECT_STREQ(text, "123");
  // A size that cannot double fails and keeps the buffer.
  char *kept = text;
  size_t huge = SIZE_MAX / 2 + 1;
  EXPECT_EQ(u16_enlar_nuspace(&text, &huge, &state), -1);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(text, kept);
  EXPECT_EQ(u16_enlar_nuspace(&text, &size, &state), -1);  // no growth after a failure
  std::free(text);
  char *fixedText = fixed;
  state = 0;
  EXPECT_EQ(u16_enlar_nuspace(&fixedText, &huge, &state), -1);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(fixedText, fixed);
  // The number readers grow their texts through it: a 202-unit number
  // needs two doublings of its 64 bytes, to 256, and then reads whole, as
  // the C library converts its text; where the growth may not reach 256
  // bytes, the conversion fails and says why.
  const std::string narrow = std::string(200, '7') + ".5";
  const std::u16string wide = std::u16string(narrow.begin(), narrow.end()) + u" x";
  const struct {
    size_t limit;  // 0: none
    bool reads;
  } growths[] = {{0, true}, {256, true}, {255, false}, {128, false}};
  for (const auto &g : growths) {
    u16ISetGrowthLimit(g.limit);
    u16test::Captured diag;
    long double v = 0;
    int n = -1;
    EXPECT_EQ(ScanS(wide.c_str(), u"%Lf%n", &v, &n), g.reads ? 1 : 0) << g.limit;
    if (g.reads) {
      EXPECT_EQ(v, std::strtold(narrow.c_str(), nullptr)) << g.limit;
      EXPECT_EQ(n, 202) << g.limit;
      EXPECT_EQ(diag.all(), "") << g.limit;
    } else {
      EXPECT_NE(diag.all().find("vvfscanfU16 : malloc : Out of memory."), std::string::npos)
          << g.limit << ": " << diag.all();
    }
  }
  u16ISetGrowthLimit(0);
}

// ------------------------------------------------ the input engine's records

int ParseInput(InputConversion *c, const char16_t *spec, ...) {
  va_list ap;
  va_start(ap, spec);
  int r = InputConversion_parse(c, spec, &ap);
  va_end(ap);
  return r;
}

TEST(U16Records, InputConversionParse) {
  const struct {
    const char16_t *format;  // from the "%"
    int used;                // after the "%"; -1: refused
    int suppress, width, kind;
    char16_t symbol;
    const char16_t *set;  // %[: the set's units
    int negated;
  } cases[] = {
      {u"%d42x", 1, 0, -1, 0, u'd', nullptr, 0},
      {u"%*5hhx", 5, 1, 5, 2, u'x', nullptr, 0},
      {u"%**lld", 5, 1, 7, 16, u'd', nullptr, 0},  // the width from the arguments
      {u"%012Lf", 5, 0, 12, 256, u'f', nullptr, 0},
      {u"%0s", 2, 0, -1, 0, u's', nullptr, 0},  // a width of 0 is none
      {u"%zn", 2, 0, -1, 64, u'n', nullptr, 0},
      {u"%[^]a-]x", 6, 0, -1, 0, u'[', u"]a-", 1},
      {u"%3[-a]", 5, 0, 3, 0, u'[', u"-a", 0},
      {u"%[abc", -1, 0, -1, 0, u'[', nullptr, 0},  // no "]"
      {u"%y", -1, 0, -1, 0, 0, nullptr, 0},
      {u"%S", -1, 0, -1, 0, 0, nullptr, 0},
      {u"%0*d", -1, 0, -1, 0, 0, nullptr, 0},  // a "*" after digits is no width
      {u"%5", -1, 0, 5, 0, 0, nullptr, 0},
  };
  u16test::Captured diag;
  for (const auto &c : cases) {
    InputConversion conv;
    InputConversionCtor(&conv);
    EXPECT_EQ(ParseInput(&conv, c.format + 1, 7), c.used) << (&c - cases);
    EXPECT_EQ(conv.suppress, c.suppress) << (&c - cases);
    EXPECT_EQ(conv.width.value, c.width) << (&c - cases);
    EXPECT_EQ(conv.length.kind, c.kind) << (&c - cases);
    EXPECT_EQ(InputConversionSpec_getSymbol(&conv.spec), c.symbol) << (&c - cases);
    if (c.set) {
      EXPECT_EQ(std::u16string(conv.spec.setBegin, conv.spec.setEnd), c.set) << (&c - cases);
      EXPECT_EQ(conv.spec.negated, c.negated) << (&c - cases);
    }
    InputConversionXtor(&conv);
  }
  // An unknown conversion character is reported, quoted from its "%".
  EXPECT_NE(diag.all().find("[u16_InCon_mt line 104]"), std::string::npos) << diag.all();
  EXPECT_NE(diag.all().find("at or near 'y':\n%y"), std::string::npos) << diag.all();

  // The conversion character alone.
  InputConversionSpec spec;
  InputConversionSpecCtor(&spec);
  EXPECT_EQ(InputConversionSpec_getSymbol(&spec), 0);
  for (char16_t u : std::u16string(u"AEFGX[acdefginopsux")) {
    EXPECT_EQ(InputConversionSpec_setSymbol(&spec, u), 0) << static_cast<char>(u);
    EXPECT_EQ(InputConversionSpec_getSymbol(&spec), u);
  }
  for (char16_t u : std::u16string(u"%SCbqy*\u0164")) {
    EXPECT_EQ(InputConversionSpec_setSymbol(&spec, u), -1) << static_cast<int>(u);
    EXPECT_EQ(InputConversionSpec_getSymbol(&spec), u'x');  // kept
  }
  InputConversionSpecXtor(&spec);
}

TEST(U16Records, InputStreamOperations) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("a\xC3\xA9", f);  // a, U+00E9
  std::rewind(f);
  const std::u16string text = u"a\u00e9";
  for (FILE *file : {static_cast<FILE *>(nullptr), f}) {
    InputStream s;
    InputStreamCtor(&s, file, text.c_str());
    int u = 0;
    ASSERT_EQ(InputStream_readSingleChar(&s, &u), 0);
    EXPECT_EQ(u, u'a');
    ASSERT_EQ(InputStream_readSingleChar(&s, &u), 0);
    EXPECT_EQ(u, 0xE9);
    EXPECT_EQ(InputStream_successfullyRead(&s), 2);
    InputStream_unreadSingleChar(&s, &u);  // a unit beyond ASCII goes back too
    EXPECT_EQ(InputStream_successfullyRead(&s), 1);
    u = 0;
    ASSERT_EQ(InputStream_readSingleChar(&s, &u), 0);
    EXPECT_EQ(u, 0xE9);
    EXPECT_EQ(InputStream_EOF(&s), 0);
    EXPECT_EQ(InputStream_readSingleChar(&s, &u), -1);
    EXPECT_EQ(InputStream_EOF(&s), 1);
    InputStream_unreadSingleChar(&s, &u);  // nothing once the input ended
    EXPECT_EQ(InputStream_successfullyRead(&s), 2);
    EXPECT_EQ(InputStream_readSingleChar(&s, &u), -1);
    InputStreamXtor(&s);
  }
  std::fclose(f);
  InputStream none;
  InputStreamCtor(&none, nullptr, nullptr);
  int u = 0;
  EXPECT_EQ(InputStream_readSingleChar(&none, &u), -1);
  EXPECT_EQ(InputStream_EOF(&none), 1);
  InputStreamXtor(&none);
}

TEST(U16Records, GetNumber) {
  constexpr long long kUnset = 0x5A5A5A5A5A5A5A5ALL;  // the target before the call
  const struct {
    const char16_t *spec;  // after the "%"
    const char16_t *in;
    int isSigned, base;
    int rc;
    long long value;  // stored, or kUnset
    int read;         // units read when it returned
    char16_t next;    // the next unit then (0: the end)
  } cases[] = {
      {u"lld", u"42x", 1, 10, 0, 42, 2, u'x'},
      {u"lld", u"-17 5", 1, 10, 0, -17, 3, u' '},
      {u"lli", u"0x1Ag", 1, 0, 0, 26, 4, u'g'},
      {u"lli", u"0179", 1, 0, 0, 15, 3, u'9'},
      {u"llx", u"fF", 0, 16, 0, 255, 2, 0},
      {u"llo", u"78", 0, 8, 0, 7, 1, u'8'},
      {u"3lld", u"12345", 1, 10, 0, 123, 3, u'4'},
      {u"p", u"0x10", 0, 16, 0, 16, 4, 0},
      {u"p", u"(NiL)!", 0, 16, 0, 0, 5, u'!'},   // all of the pointer, wider than a long on Windows
      {u"*lld", u"42", 1, 10, 0, kUnset, 2, 0},  // suppressed: nothing stored
      // 64 bits wide on every platform, beyond what a 32-bit long holds.
      {u"p", u"0x123456789abc", 0, 16, 0, 0x123456789abcLL, 14, 0},
      {u"lld", u"123456789012", 1, 10, 0, 123456789012LL, 12, 0},
      {u"lld", u"-123456789012", 1, 10, 0, -123456789012LL, 13, 0},
      {u"llu", u"18446744073709551615", 0, 10, 0, -1, 20, 0},
      {u"llx", u"FEDCBA9876543210", 0, 16, 0, static_cast<long long>(0xFEDCBA9876543210ULL), 16, 0},
      {u"zx", u"123456789ab", 0, 16, 0, 0x123456789abLL, 11, 0},
      {u"lld", u"9223372036854775808", 1, 10, 0, LLONG_MAX, 19, 0},  // clamped
      // No digits: the unit after the number is consumed with it.
      {u"lld", u"x1", 1, 10, -1, kUnset, 1, u'1'},
      {u"lld", u"-", 1, 10, -1, kUnset, 1, 0},
      {u"lld", u"+x9", 1, 10, -1, kUnset, 2, u'9'},
      {u"llx", u"-g7", 0, 16, -1, kUnset, 2, u'7'},
      {u"1lld", u"+5", 1, 10, -1, kUnset, 2, 0},   // the width ends the number at its sign
      {u"p", u"+x9", 0, 16, -1, kUnset, 2, u'9'},  // "(nil)" comes without a sign
      // %p: a unit that does not go on to "(nil)" is given back.
      {u"p", u"x1", 0, 16, -1, kUnset, 0, u'x'},
      {u"p", u"(nix)", 0, 16, -1, kUnset, 3, u'x'},
      {u"p", u"(ni", 0, 16, -1, kUnset, 3, 0},
      {u"p", u"0xg", 0, 16, -1, kUnset, 2, u'g'},
  };
  for (const auto &c : cases) {
    InputConversion conv;
    InputConversionCtor(&conv);
    ASSERT_GT(ParseInput(&conv, c.spec), 0) << (&c - cases);
    InputStream s;
    InputStreamCtor(&s, nullptr, c.in);
    int first = 0;
    ASSERT_EQ(InputStream_readSingleChar(&s, &first), 0);
    union {
      long long ll;
      void *p;
    } target;
    target.ll = kUnset;
    EXPECT_EQ(getNumber(&s, &conv, &target, first, c.isSigned, c.base), c.rc) << (&c - cases);
    if (conv.spec.symbol == 'p' && c.value != kUnset)
      EXPECT_EQ(reinterpret_cast<uintptr_t>(target.p), static_cast<uintptr_t>(c.value))
          << (&c - cases);
    else
      EXPECT_EQ(target.ll, c.value) << (&c - cases);
    EXPECT_EQ(InputStream_successfullyRead(&s), c.read) << (&c - cases);
    int next = 0;
    if (InputStream_readSingleChar(&s, &next) < 0) next = 0;
    EXPECT_EQ(next, c.next) << (&c - cases);
    InputStreamXtor(&s);
    InputConversionXtor(&conv);
  }
  // A pointer above 4 GB printed by the output engine comes back whole.
  void *const far = reinterpret_cast<void *>(static_cast<uintptr_t>(0x7ffe12345678ULL));
  char16_t text[40];
  ASSERT_GT(snprintfU16(text, 40, u"%p", far), 0);
  void *back = nullptr;
  EXPECT_EQ(sscanfU16(text, u"%p", &back), 1) << Ascii(text);
  EXPECT_EQ(back, far) << Ascii(text);
}

TEST(U16Records, NanAndInfinity) {
  const struct {
    const char16_t *in;  // its first unit is read before the call
    int budget;          // units the width still allows
    int rc;
    int kind;       // of the value when found: 1 NaN, 2 infinity
    char16_t next;  // the next unit then (0: the end)
  } cases[] = {
      {u"nan1", 9, 1, 1, u'1'}, {u"NaN", 9, 1, 1, 0},          {u"inf", 9, 1, 2, 0},
      {u"infx", 9, 1, 2, u'x'}, {u"InFiNiTy!", 9, 1, 2, u'!'}, {u"infinity", 2, 1, 2, u'i'},
      {u"5", 9, 0, 0, u'5'},  // nothing read: the first unit is the caller's
      {u"infi", 9, -1, 0, 0},   {u"infinitx", 9, -1, 0, u'x'}, {u"nax", 9, -1, 0, u'x'},
      {u"inf", 1, -1, 0, u'f'},
  };
  for (const auto &c : cases) {
    InputStream s;
    InputStreamCtor(&s, nullptr, c.in);
    int first = 0;
    ASSERT_EQ(InputStream_readSingleChar(&s, &first), 0);
    long double v = 0;
    int next = 0;
    EXPECT_EQ(testForNANandINF(&s, first, &v, c.budget), c.rc) << (&c - cases);
    if (c.kind == 1) EXPECT_TRUE(std::isnan(v)) << (&c - cases);
    if (c.kind == 2) EXPECT_TRUE(std::isinf(v) && v > 0) << (&c - cases);
    if (c.rc == 0) EXPECT_EQ(v, 0) << (&c - cases);
    if (c.rc == 0)
      next = first;
    else if (InputStream_readSingleChar(&s, &next) < 0)
      next = 0;
    EXPECT_EQ(next, c.next) << (&c - cases);
    InputStreamXtor(&s);
  }
}

int InputRecords(FILE *file, const char16_t *string, const char16_t *format, int flag, ...) {
  va_list ap;
  va_start(ap, flag);
  FormattedInput fi;
  FormattedInputCtor(&fi, file, string, format, flag, ap);
  int r = FormattedInput_input(&fi);
  FormattedInputXtor(&fi);
  va_end(ap);
  return r;
}

// The file when one is given, else the string: the two hold different
// texts, so an engine that reads the wrong one gets other values.
TEST(U16Records, FormattedInputCall) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs(" 12 abc,7", f);
  const char16_t *string = u" 98 cab,5";
  for (FILE *file : {static_cast<FILE *>(nullptr), f}) {
    const int first = file ? 12 : 98, last = file ? 7 : 5;
    const std::u16string word1 = file ? u"abc,7" : u"cab,5", word2 = file ? u"abc" : u"cab";
    for (int flag : {0, 1}) {  // the flag changes nothing
      if (file) std::rewind(file);
      int n = 0, m = 0;
      char16_t word[8] = {};
      EXPECT_EQ(InputRecords(file, string, u"%d%s", flag, &n, word), 2);
      EXPECT_EQ(n, first);
      EXPECT_EQ(std::u16string(word), word1);
      if (file) std::rewind(file);
      EXPECT_EQ(InputRecords(file, string, u"%d %[a-c],%d", flag, &n, word, &m), 3);
      EXPECT_EQ(std::u16string(word), word2);
      EXPECT_EQ(m, last);
    }
  }
  std::fclose(f);
  int n = -1;
  EXPECT_EQ(InputRecords(nullptr, u"", u"%d", 0, &n), -1);  // the input ended first
  EXPECT_EQ(InputRecords(nullptr, u"x", u"%d", 0, &n), 0);  // the first item failed
  EXPECT_EQ(InputRecords(nullptr, nullptr, u"%d", 0, &n), -1);
  EXPECT_EQ(n, -1);
  errno = 0;
  EXPECT_EQ(InputRecords(nullptr, u"1", nullptr, 0, &n), -1);
  EXPECT_EQ(errno, EINVAL);
}

// One call through the records; *next gets the next unit of the input
// after it (0: the end).
int InputLeaves(FILE *file, const char16_t *string, const char16_t *format, int *next, ...) {
  va_list ap;
  va_start(ap, next);
  FormattedInput fi;
  FormattedInputCtor(&fi, file, string, format, 0, ap);
  int r = FormattedInput_input(&fi);
  if (InputStream_readSingleChar(&fi.stream, next) < 0) *next = 0;
  FormattedInputXtor(&fi);
  va_end(ap);
  return r;
}

// What a call leaves of its input: a number without digits fails with the
// unit after it consumed, in a file as in a string; a %p whose unit does not
// go on to "(nil)" gives that unit back.
TEST(U16Records, FailedNumberConsumesItsNextUnit) {
  const struct {
    const char16_t *format;
    const char *in;
    int rc;
    char rest;  // the next unit of the input after the call (0: the end)
  } cases[] = {
      {u"%d", "x1", 0, '1'},    {u"%d", "+x9", 0, '9'},    {u"%d", " -x9", 0, '9'},
      {u"%x", "g7", 0, '7'},    {u"7%d", "7-.5", 0, '5'},  {u"%p", "x1", 0, 'x'},
      {u"%p", "(nix)", 0, 'x'}, {u"%p", "(NIL)z", 1, 'z'}, {u"%p", "+(nil)", 0, 'n'},
      {u"%d", "-", -1, 0},      {u"%d", "12x", 1, 'x'},
  };
  for (const auto &c : cases) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(c.in, f);
    std::u16string string;
    for (const char *p = c.in; *p; ++p) string += static_cast<char16_t>(*p);
    for (FILE *file : {static_cast<FILE *>(nullptr), f}) {
      std::rewind(f);
      SCOPED_TRACE(std::string(c.in) + (file ? " (file)" : " (string)"));
      union {
        long long n;
        void *p;
      } v{};
      int next = -1;
      EXPECT_EQ(InputLeaves(file, file ? u"9" : string.c_str(), c.format, &next, &v), c.rc);
      EXPECT_EQ(next, c.rest);
    }
    // The stream itself stands there too once the call has ended.
    std::rewind(f);
    union {
      long long n;
      void *p;
    } v{};
    fscanfU16(f, c.format, &v);
    EXPECT_EQ(std::fgetc(f), c.rest ? c.rest : EOF) << c.in;
    std::fclose(f);
  }
}

// The kinds of stream a reader meets: a file that can seek, a pipe that
// cannot (its bytes, once read, come only once), and where the C library
// has one a memory stream. Each reads through a buffer of its own of
// kFill bytes, so that a text can put a character across a refill at a
// chosen offset.
enum class Kind { kFile, kPipe, kMemory };
constexpr size_t kFill = 64;

struct Stream {
  FILE *f = nullptr;
  std::string bytes;  // a memory stream reads them in place
  std::vector<char> buffer = std::vector<char>(kFill);
  ~Stream() {
    if (f) std::fclose(f);
  }
};

const char *KindName(Kind k) {
  return k == Kind::kFile ? "file" : k == Kind::kPipe ? "pipe" : "memory";
}

std::vector<Kind> Kinds() {
#ifdef _WIN32
  return {Kind::kFile, Kind::kPipe};
#else
  return {Kind::kFile, Kind::kPipe, Kind::kMemory};
#endif
}

// A stream of the kind, positioned at the start of bytes.
std::unique_ptr<Stream> Open(Kind kind, const std::string &bytes) {
  auto s = std::make_unique<Stream>();
  s->bytes = bytes;
  if (kind == Kind::kFile) {
    s->f = std::tmpfile();
    if (!s->f || std::setvbuf(s->f, s->buffer.data(), _IOFBF, kFill) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), s->f) != bytes.size())
      return nullptr;
    std::rewind(s->f);
    return s;
  }
  if (kind == Kind::kMemory) {
#ifndef _WIN32
    s->f = fmemopen(s->bytes.data(), s->bytes.size(), "rb");
    if (!s->f || std::setvbuf(s->f, s->buffer.data(), _IOFBF, kFill) != 0) return nullptr;
#endif
    return s;
  }
  // The pipe holds the whole text before the first read (it is well below
  // the pipe's capacity), and its writing end is closed, so every fill
  // takes a whole buffer and the text ends with the end of the pipe.
  int fds[2];
#ifdef _WIN32
  if (_pipe(fds, 65536, _O_BINARY) != 0) return nullptr;
  bool written = _write(fds[1], bytes.data(), static_cast<unsigned>(bytes.size())) ==
                 static_cast<int>(bytes.size());
  _close(fds[1]);
  s->f = _fdopen(fds[0], "rb");
#else
  if (pipe(fds) != 0) return nullptr;
  bool written = write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fds[1]);
  s->f = fdopen(fds[0], "rb");
#endif
  if (!written || !s->f || std::setvbuf(s->f, s->buffer.data(), _IOFBF, kFill) != 0) return nullptr;
  return s;
}

// The readers of the table: 0 fgetsU16, 1 freadU16 (items of one unit),
// 2 fget_lineU16, 3 fget_strU16, 4 gets_sU16, 5 freadU16 (items of two
// units; its room counts items).
const char *const kReaderNames[] = {"fgetsU16",    "freadU16",  "fget_lineU16",
                                    "fget_strU16", "gets_sU16", "freadU16 by 2"};
#ifdef _WIN32
const int kReaderList[] = {0, 1, 2, 3, 5};  // stdin is no variable there
#else
const int kReaderList[] = {0, 1, 2, 3, 4, 5};
#endif

// One call of a reader with room for `room` units (items for reader 5):
// false at the end of the input (or on an error); got receives the units
// stored.
bool ReadPiece(int reader, FILE *f, size_t room, std::u16string *got) {
  std::vector<char16_t> b(2 * room + 1, 0x5A5A);
  const int n = static_cast<int>(room) + 1;
  switch (reader) {
    case 0:
      if (!fgetsU16(b.data(), n, f)) return false;
      *got = b.data();
      return true;
#ifndef _WIN32
    case 4: {  // the stream as stdin
      FILE *saved = stdin;
      stdin = f;
      errno = 0;
      const bool line = gets_sU16(b.data(), room + 1) != nullptr;
      // A first character wider than the room: nothing stored, nothing taken.
      const bool more = line || errno == ERANGE;
      stdin = saved;
      if (more) *got = line ? b.data() : u"";
      return more;
    }
#endif
    case 1:
    case 5: {
      const size_t size = reader == 1 ? 1 : 2;
      size_t items = freadU16(b.data(), size, room, f);
      got->assign(b.data(), items * size);
      return items > 0 || !(std::feof(f) || std::ferror(f));
    }
    default: {
      int rc = reader == 2 ? fget_lineU16(b.data(), n, f, u'?') : fget_strU16(b.data(), n, f, u'?');
      if (rc == -1) return false;
      *got = b.data();
      return true;
    }
  }
}

// Reads f to its end as a plain caller does: it starts with `first` units
// of room (items for reader 5), keeps what each call stored, goes on, and
// doubles its room only after a call that stored nothing and took nothing
// (a stream that cannot tell where it stands: stored nothing).
std::u16string ReadInPieces(int reader, FILE *f, size_t first) {
  std::u16string all, piece;
  size_t room = first;
  for (int calls = 0; calls < 100000; ++calls) {
    const long at = std::ftell(f);
    piece.clear();
    if (!ReadPiece(reader, f, room, &piece)) break;
    all += piece;
    if (piece.empty() && (at < 0 || std::ftell(f) == at)) room *= 2;
  }
  return all;
}

// A text whose character above U+FFFF and whose 4-byte invalid sequence
// cross the first refill at every offset (the pair from a prefix of
// kFill - 3 to kFill - 1, the invalid sequence from kFill - 8 to
// kFill - 6; kFill - 4 ends the pair at the refill, kFill starts it
// there). The line and word readers store an invalid sequence one unit a
// byte, the others as one "#" that takes the breaking byte along; items of
// two units drop a last unit at the end.
std::string CrossingText(size_t prefix) {
  return std::string(prefix, 'x') + "\xF0\x9F\x98\x80z\xF0\x9F\x98" + "Ay";
}
std::u16string CrossingUnits(size_t prefix, int reader) {
  const bool perByte = reader == 2 || reader == 3;
  std::u16string all =
      std::u16string(prefix, u'x') + u"\U0001F600z" + (perByte ? u"???A" : u"#") + u"y";
  return reader == 5 ? all.substr(0, all.size() / 2 * 2) : all;
}

// The widest unit a reader's room must hold, in its room's measure: a pair
// (two units, one item of two), or an invalid sequence of four bytes in the
// line and word readers.
size_t Widest(int reader) { return reader == 2 || reader == 3 ? 4 : reader == 5 ? 1 : 2; }

// Streams whose C library takes back only what its current fill holds and
// cannot step back (a hook of the library) stand for the Windows run-time
// on every platform.
struct PushBackRefused {
  explicit PushBackRefused(bool on) { u16ISetPushBackRefused(on); }
  ~PushBackRefused() { u16ISetPushBackRefused(false); }
};

// The table: every stream kind, every refill offset of the pair and the
// invalid sequence, every reader and every first room from 1 to the widest
// unit plus one. The units read in pieces are those of one call with room
// enough and those the bytes stand for, with no error on the stream. The
// one exception: a stream that takes back only its fill and cannot step
// back, where the item of two units that a pair would end began in the
// fill before: freadU16 cannot give it back, and says so by an error on
// the stream.
TEST(U16StreamRecords, EveryStreamRefillOffsetReaderAndFirstRoomGivesTheUnitsOfOneCall) {
  u16test::Captured quiet;
  for (bool refused : {false, true})
    for (Kind kind : Kinds())
      for (size_t prefix :
           {kFill - 8, kFill - 7, kFill - 6, kFill - 4, kFill - 3, kFill - 2, kFill - 1, kFill})
        for (int reader : kReaderList) {
          PushBackRefused hook(refused);
          std::unique_ptr<Stream> one = Open(kind, CrossingText(prefix));
          ASSERT_TRUE(one);
          const std::u16string oneCall = ReadInPieces(reader, one->f, 4096);
          const std::u16string want = CrossingUnits(prefix, reader);
          EXPECT_TRUE(oneCall == want) << KindName(kind) << " " << kReaderNames[reader];
          for (size_t first = 1; first <= Widest(reader) + 1; ++first) {
            SCOPED_TRACE(testing::Message()
                         << KindName(kind) << (refused ? " bound to its fill" : "") << " prefix "
                         << prefix << " " << kReaderNames[reader] << " first room " << first);
            std::unique_ptr<Stream> s = Open(kind, CrossingText(prefix));
            ASSERT_TRUE(s);
            const std::u16string all = ReadInPieces(reader, s->f, first);
#ifdef _WIN32
            const bool bound = kind == Kind::kPipe || refused;
#else
            const bool bound = refused;
#endif
            if (bound && reader == 5 && std::ferror(s->f)) {
              EXPECT_EQ(prefix % 2, 0u) << "only an item begun in the fill before fails";
              continue;
            }
            EXPECT_FALSE(std::ferror(s->f));
            EXPECT_TRUE(std::feof(s->f));
            EXPECT_TRUE(all == want) << all.size() << " units";
          }
        }
}

// Nine streams and more read in turns on one thread, each from a room of
// one unit, and a stream begun on one thread and read on by another: each
// gives its own units.
TEST(U16StreamRecords, StreamsInTurnsAndAStreamGoneOnByAnotherThreadGiveTheirOwnUnits) {
  u16test::Captured quiet;
  for (Kind kind : Kinds())
    for (int reader : kReaderList) {
      SCOPED_TRACE(testing::Message() << KindName(kind) << " " << kReaderNames[reader]);
      std::vector<std::unique_ptr<Stream>> streams;
      std::vector<std::u16string> got(12);
      std::vector<size_t> rooms(12, 1);
      for (size_t i = 0; i < got.size(); ++i) {
        streams.push_back(Open(kind, CrossingText(kFill - 2 + i % 3)));
        ASSERT_TRUE(streams.back());
      }
      std::vector<bool> ended(got.size(), false);
      for (bool any = true; any;) {
        any = false;
        for (size_t i = 0; i < got.size(); ++i) {
          if (ended[i]) continue;
          std::u16string piece;
          if (!ReadPiece(reader, streams[i]->f, rooms[i], &piece)) {
            ended[i] = true;
            continue;
          }
          any = true;
          got[i] += piece;
          if (piece.empty()) rooms[i] *= 2;
        }
      }
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == CrossingUnits(kFill - 2 + i % 3, reader)) << "stream " << i;

      std::unique_ptr<Stream> s = Open(kind, CrossingText(kFill - 1));
      ASSERT_TRUE(s);
      std::u16string all, piece;
      size_t room = 1;
      while (all.size() < kFill - 2 && ReadPiece(reader, s->f, room, &piece) && !piece.empty())
        all += piece;
      std::thread other([&] { all += ReadInPieces(reader, s->f, room); });
      other.join();
      EXPECT_TRUE(all == CrossingUnits(kFill - 1, reader)) << all.size() << " units";
    }
}

// After a reader stopped before a character above U+FFFF for want of room,
// every other reader of the stream sees the file's own bytes: fgetc,
// fread, fflush before them, and fseek to ftell's answer (where the stream
// can seek); then closing the stream and opening a new one (which may get
// the same FILE and file number) reads the new text.
TEST(U16StreamRecords, AfterAStopEveryOtherReaderSeesTheFilesBytes) {
  u16test::Captured quiet;
  const std::string text = "a\xF0\x9F\x98\x80z";
  enum { kFgetc, kFread, kFflush, kSeek };
  for (bool refused : {false, true})
    for (Kind kind : Kinds())
      for (int reader : kReaderList)
        for (int other : {kFgetc, kFread, kFflush, kSeek}) {
          if (other == kSeek && kind == Kind::kPipe) continue;
#ifdef _WIN32
          // The Windows run-time's fflush of an input stream drops what its
          // buffer holds, whoever read before.
          if (other == kFflush) continue;
#endif
          SCOPED_TRACE(testing::Message() << KindName(kind) << (refused ? " bound to its fill" : "")
                                          << " " << kReaderNames[reader] << " then " << other);
          PushBackRefused hook(refused);
          std::unique_ptr<Stream> s = Open(kind, text);
          ASSERT_TRUE(s);
          std::u16string piece;
          ASSERT_TRUE(ReadPiece(reader, s->f, reader == 5 ? 1 : 2, &piece));
          if (reader == 5) {
            EXPECT_TRUE(piece.empty()) << "the item of a and the high unit stays";
          } else {
            ASSERT_TRUE(piece == u"a");
            ASSERT_TRUE(ReadPiece(reader, s->f, 1, &piece));
            EXPECT_TRUE(piece.empty()) << "the character is no unit of a room of one";
          }
          const std::string rest = reader == 5 ? text : text.substr(1);
          std::string bytes;
          if (other == kFgetc) {
            for (int c; (c = std::fgetc(s->f)) != EOF;) bytes += static_cast<char>(c);
          } else {
            if (other == kFflush) EXPECT_EQ(std::fflush(s->f), 0);
            if (other == kSeek) {
              const long at = std::ftell(s->f);
              EXPECT_EQ(at, static_cast<long>(text.size() - rest.size()));
              ASSERT_EQ(std::fseek(s->f, at, SEEK_SET), 0);
            }
            char b[16];
            bytes.assign(b, std::fread(b, 1, sizeof b, s->f));
          }
          EXPECT_EQ(bytes, rest);
          EXPECT_FALSE(std::ferror(s->f));
          // The character stays in the stream, not beside it: a new stream
          // reads its own text.
          if (other == kFgetc) {
            s.reset();
            std::unique_ptr<Stream> next = Open(kind, "abc\n");
            ASSERT_TRUE(next);
            const std::u16string all = ReadInPieces(reader, next->f, 1);
            const bool noNewline = reader == 3 || reader == 4;
            EXPECT_TRUE(all == (noNewline ? u"abc" : u"abc\n")) << all.size() << " units";
          }
        }
}

// The same when the bytes a line or word reader gives back (an invalid
// sequence whose units do not fit its room) cross the stream's refill at
// every offset, so that they cannot all go back into the current fill.
TEST(U16StreamRecords, AfterAStopAcrossARefillEveryOtherReaderSeesTheFilesBytes) {
  u16test::Captured quiet;
  const std::string tail =
      "\xF0\x9F\x98"
      "Ay\nz";
  enum { kFgetc, kFflush, kSeek, kOwnUngetc, kRewind };
  for (Kind kind : Kinds())
    for (size_t prefix : {kFill - 3, kFill - 2, kFill - 1})
      for (int reader : {2, 3})
        for (int other : {kFgetc, kFflush, kSeek, kOwnUngetc, kRewind}) {
          if ((other == kSeek || other == kRewind) && kind == Kind::kPipe) continue;
#ifdef _WIN32
          if (other == kFflush) continue;  // drops the buffer there (see above)
#endif
          SCOPED_TRACE(testing::Message() << KindName(kind) << " prefix " << prefix << " "
                                          << kReaderNames[reader] << " then " << other);
          const std::string text = std::string(prefix, 'x') + tail;
          std::unique_ptr<Stream> s = Open(kind, text);
          ASSERT_TRUE(s);
          std::u16string piece;
          ASSERT_TRUE(ReadPiece(reader, s->f, prefix, &piece));
          ASSERT_EQ(piece.size(), prefix);
          ASSERT_TRUE(ReadPiece(reader, s->f, 2, &piece));
          ASSERT_TRUE(piece.empty()) << "four units of the invalid sequence in a room of two";
          std::string want = tail, bytes;
          if (other == kFgetc) {
            for (int c; (c = std::fgetc(s->f)) != EOF;) bytes += static_cast<char>(c);
          } else {
            if (other == kFflush) EXPECT_EQ(std::fflush(s->f), 0);
            if (other == kSeek) {
              const long at = std::ftell(s->f);
              EXPECT_EQ(at, static_cast<long>(prefix));
              ASSERT_EQ(std::fseek(s->f, at, SEEK_SET), 0);
            }
            if (other == kOwnUngetc) {
              ASSERT_EQ(std::ungetc('q', s->f), 'q');
              want = "q" + tail;
            }
            if (other == kRewind) {
              std::rewind(s->f);
              want = text;
            }
            char b[128];
            bytes.assign(b, std::fread(b, 1, sizeof b, s->f));
          }
          EXPECT_EQ(bytes, want);
          EXPECT_FALSE(std::ferror(s->f));
        }
}

// The formatted input gives a unit it read back as the file's bytes.
TEST(U16StreamRecords, FormattedInputLeavesTheUnitItDidNotTakeInTheStream) {
  u16test::Captured quiet;
  for (Kind kind : Kinds()) {
    SCOPED_TRACE(KindName(kind));
    std::unique_ptr<Stream> s = Open(kind, "12\xF0\x9F\x98\x80z");
    ASSERT_TRUE(s);
    int n = 0;
    ASSERT_EQ(fscanfU16(s->f, u"%d", &n), 1);
    EXPECT_EQ(n, 12);
    char16_t b[4];
    ASSERT_EQ(fgetsU16(b, 4, s->f), b);
    EXPECT_TRUE(std::u16string(b) == u"\U0001F600z");
  }
}

// The unit after a number crosses the stream's refill, so that a stream
// bound to its fill cannot take its bytes back: the call keeps it aside
// for itself, and when the call ends with it there the stream says so by
// an error rather than lose the unit unsaid.
TEST(U16StreamRecords, FormattedInputThatCannotGiveAUnitBackReportsItOnTheStream) {
  u16test::Captured quiet;
  for (bool refused : {false, true})
    for (Kind kind : Kinds()) {
      SCOPED_TRACE(testing::Message() << KindName(kind) << (refused ? " bound to its fill" : ""));
      PushBackRefused hook(refused);
      // "\xE6\x97\xA5" (U+65E5) from the last byte of the first fill on.
      std::unique_ptr<Stream> s = Open(kind, std::string(kFill - 3, ' ') + "12\xE6\x97\xA5z");
      ASSERT_TRUE(s);
      int n = 0;
      ASSERT_EQ(fscanfU16(s->f, u"%d", &n), 1);
      EXPECT_EQ(n, 12);
      char16_t b[4] = {};
      const bool more = fgetsU16(b, 4, s->f) != nullptr;
      if (std::ferror(s->f)) {
        EXPECT_TRUE(refused || kind == Kind::kPipe) << "only where the bytes cannot go back";
        continue;
      }
      ASSERT_TRUE(more);
      EXPECT_TRUE(std::u16string(b) == u"\u65E5z") << std::u16string(b).size() << " units";
    }
}

}  // namespace
