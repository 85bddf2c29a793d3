// UTF-8 string conversion of the library against glibc iconv (UTF-8 and
// ISO-8859-1, the process code page), its limits and the prepared forms.
#include "krn/rscp/converter/rscpllow.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "tests/krn/rscp/rscp_text.h"
#include "tests/include/uctest.h"

namespace {

using rscptest::Iconv;
using rscptest::Utf8Of;

// One string-form call into a destination of size characters with a guard
// character behind it.
template <typename D, typename S>
std::basic_string<D> StringForm(unsigned (*fn)(D *, int, int *, const S *),
                                const std::basic_string<S> &in, int size, unsigned *rc) {
  // The buffer is one element longer than the size the function is told, and every element starts
  // as 0x5A. A function that writes its terminator at index size instead of size - 1 therefore
  // changes the guard and fails the test.
  std::basic_string<D> buf(static_cast<size_t>(size) + 1, static_cast<D>(0x5A));
  // A length of -1 can't be the size of a text, so a call that forgets to store its length fails
  // the comparison below instead of passing by luck.
  int len = -1;
  *rc = fn(buf.data(), size, &len, in.c_str());
  EXPECT_EQ(buf[static_cast<size_t>(size)], static_cast<D>(0x5A)) << "written past the destination";
  // The text is read up to its first terminator. Comparing its size with len checks two rules at
  // once: the result is terminated within the destination, and the length excludes the terminator.
  std::basic_string<D> text = buf.c_str();
  EXPECT_EQ(static_cast<int>(text.size()), len);
  return text;
}

// Adds the shared counter of a slot to the calling thread's own pending one, so the sum is right
// whichever of the two holds a new clone. Either part counts as 0 while its memory does not exist.
// Tests should compare differences, since earlier tests in the process may have added to both.
uint32_t Clones(int slot) {
  const rscpCCC_t *ccc = rscpmpGet();
  const rscpThrMem_t *mem = rscpPeekThreadMem();
  return (ccc != nullptr ? ccc->clone_counts[slot] : 0) +
         (mem != nullptr ? mem->pendingClones[slot] : 0);
}

// ------------------------------------------------- the string forms by width
#if ZOR_UC_WIDTH == 8
// 8-bit system characters: the process code page ISO-8859-1 through a
// converter object.

struct Str {
  unsigned rc;
  std::string text;
  int len;
};
Str ToUcs(const std::string &utf8, int size) {
  Str r{};
  r.text = StringForm(Utf8sToUcs, utf8, size, &r.rc);
  r.len = static_cast<int>(r.text.size());
  return r;
}
Str ToUtf8(const std::string &ucs, int size) {
  Str r{};
  r.text = StringForm(UcsToUtf8s, ucs, size, &r.rc);
  r.len = static_cast<int>(r.text.size());
  return r;
}

TEST(Utf8String, EveryLatin1CharacterBothWaysAsIconv) {
  // Starts at 1 because the string forms end at a zero character, so U+0000 can't be passed
  // through them.
  for (uint32_t c = 1; c < 256; ++c) {
    const std::string utf8 = Utf8Of(c);
    std::string latin1;
    ASSERT_TRUE(Iconv("ISO-8859-1", "UTF-8", utf8, &latin1));
    const Str a = ToUcs(utf8, 8);
    EXPECT_EQ(a.rc, 0u) << c;
    EXPECT_EQ(a.text, latin1) << c;
    std::string back;
    ASSERT_TRUE(Iconv("UTF-8", "ISO-8859-1", latin1, &back));
    const Str b = ToUtf8(latin1, 8);
    EXPECT_EQ(b.rc, 0u) << c;
    EXPECT_EQ(b.text, back) << c;
  }
}

// Random texts of characters from the whole Unicode range: each character
// iconv can put into ISO-8859-1 comes out as iconv's byte, each other one as
// one "#", whatever its UTF-8 length; back to UTF-8 the result equals
// iconv's.
TEST(Utf8String, RandomTextsAsIconvWithHashForTheRest) {
  // The fixed seed makes each run use the same texts, so a round number printed by a failed
  // assertion can be reproduced.
  std::mt19937 rng(40);
  std::uniform_int_distribution<int> kind(0, 3), len(0, 40);
  for (int round = 0; round < 300; ++round) {
    std::string utf8, expect;
    for (int n = len(rng); n > 0; --n) {
      uint32_t c;
      switch (kind(rng)) {
        case 0: c = 1 + rng() % 0x7F; break;
        case 1: c = 0x80 + rng() % 0x80; break;
        // The ranges leave out the surrogates, which have no valid UTF-8 form: this case ends at
        // 0x100 + 0xD6FF = 0xD7FF, and the default case runs from 0x10000 to 0x10FFFF, the last
        // Unicode character.
        case 2: c = 0x100 + rng() % 0xD700; break;
        default: c = 0x10000 + rng() % 0x100000; break;
      }
      const std::string one = Utf8Of(c);
      std::string latin1;
      // iconv is asked for one character at a time. On a whole text it would stop at the first
      // character without an ISO-8859-1 byte, and the place and number of the "#" could not be
      // told.
      expect += Iconv("ISO-8859-1", "UTF-8", one, &latin1) ? latin1 : std::string("#");
      utf8 += one;
    }
    // A character takes at least one UTF-8 byte and gives exactly one byte here, so the source
    // length plus the terminator is room enough for any mixture.
    const Str a = ToUcs(utf8, static_cast<int>(utf8.size()) + 1);
    ASSERT_EQ(a.rc, 0u) << round;
    ASSERT_EQ(a.text, expect) << round;
    std::string back;
    // The way back starts from the expected ISO-8859-1 text, not from the first UTF-8 text,
    // because characters replaced by "#" are lost. Its destination is an exact fit: the length of
    // iconv's result plus one for the terminator.
    ASSERT_TRUE(Iconv("UTF-8", "ISO-8859-1", expect, &back));
    const Str b = ToUtf8(expect, static_cast<int>(back.size()) + 1);
    ASSERT_EQ(b.rc, 0u) << round;
    ASSERT_EQ(b.text, back) << round;
  }
}

TEST(Utf8String, DestinationLimits) {
  // Size 1: room for the terminator only.
  Str r = ToUcs("a", 1);
  EXPECT_EQ(r.rc, static_cast<unsigned>(RSCPETOOLONG));
  EXPECT_EQ(r.text, "");
  r = ToUtf8("\xE9", 2);  // two UTF-8 bytes do not fit into one
  EXPECT_EQ(r.rc, static_cast<unsigned>(RSCPETOOLONG));
  EXPECT_EQ(r.text, "");
  // Exact fit.
  r = ToUcs("ab\xC3\xA9", 4);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.text, "ab\xE9");
  r = ToUtf8("ab\xE9", 5);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.text, "ab\xC3\xA9");
  // One short: what fits stays.
  r = ToUtf8("ab\xE9", 4);
  // Size 4 leaves three bytes for text. "ab" takes two, and the two bytes of U+00E9 do not fit
  // into the one left, so the character is dropped whole and no half sequence is written.
  EXPECT_EQ(r.rc, static_cast<unsigned>(RSCPETOOLONG));
  EXPECT_EQ(r.text, "ab");
  // Empty source.
  r = ToUcs("", 1);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.len, 0);
  // Below 1: refused before anything is written.
  for (int size : {0, -1, -1000}) {
    // The calls get buf + 2, which leaves bytes to watch on both sides. A terminator written at
    // size - 1 without a check would land in buf[1] for size 0 and in buf[0] for size -1.
    char buf[4] = {'\x5A', '\x5A', '\x5A', '\x5A'};
    int len = 77;
    EXPECT_EQ(Utf8sToUcs(buf + 2, size, &len, "a"), static_cast<unsigned>(RSCPEINVAL));
    EXPECT_EQ(UcsToUtf8s(buf + 2, size, &len, cU("a")), static_cast<unsigned>(RSCPEINVAL));
    EXPECT_EQ(Utf8sToUcsOverlap(buf + 2, size, &len, "a"), static_cast<unsigned>(RSCPEINVAL));
    EXPECT_EQ(UcsToUtf8sOverlap(buf + 2, size, &len, cU("a")), static_cast<unsigned>(RSCPEINVAL));
    EXPECT_EQ(std::string(buf, 4), "\x5A\x5A\x5A\x5A");
    EXPECT_EQ(len, 77);
  }
  int len = 0;
  char one[2];
  EXPECT_EQ(Utf8sToUcs(one, 2, &len, nullptr), static_cast<unsigned>(RSCPEINVAL));
  // The counted forms refuse a negative destination size and, in the next call, a negative source
  // length.
  EXPECT_EQ(Utf8nToUcnOverlap_2(one, -1, &len, "a", 1), static_cast<unsigned>(RSCPEINVAL));
  EXPECT_EQ(UcnToUtf8nOverlap_2(one, 2, &len, cU("a"), -1), static_cast<unsigned>(RSCPEINVAL));
  // out_len may be null.
  EXPECT_EQ(Utf8sToUcs(one, 2, nullptr, "a"), 0u);
}

TEST(Utf8String, InPlaceUpTo512Bytes) {
  for (size_t n : {size_t{1}, size_t{256}, size_t{512}, size_t{513}, size_t{2000}}) {
    std::string text;
    while (text.size() + 2 <= n) text += "\xC3\xA9";
    // Brings the text to exactly n bytes: 512 is 256 two-byte characters, and 513 is the same with
    // an "x" behind them, just over the limit.
    if (text.size() < n) text += "x";
    std::string buf = text;
    buf.push_back('\0');
    int len = -1;
    // Source and destination are the same address. The size includes the terminator appended
    // above, so the destination is never the reason for a refusal here.
    const unsigned rc = Utf8sToUcs(buf.data(), static_cast<int>(buf.size()), &len, buf.data());
    if (n <= 512) {
      EXPECT_EQ(rc, 0u) << n;
      std::string expect;
      ASSERT_TRUE(Iconv("ISO-8859-1", "UTF-8", text, &expect));
      EXPECT_EQ(std::string(buf.c_str()), expect) << n;
      EXPECT_EQ(len, static_cast<int>(expect.size()));
    } else {
      // Over the limit the call fails but still empties the destination. In place that is also the
      // source, so the caller's text is gone after this error, unlike after the refusal of a size
      // below 1, which writes nothing.
      EXPECT_EQ(rc, static_cast<unsigned>(RSCPEINVAL)) << n;
      EXPECT_EQ(buf[0], '\0') << n;
      EXPECT_EQ(len, 0);
    }
  }
  // The counted form in place, and the overlap forms where the text grows.
  char field[8] = {'a', '\xC3', '\xA9', 'b'};
  int len = -1;
  // The source is given by its count of 4 bytes, and the result of 3 characters is read by the
  // returned length, so the check doesn't depend on a terminator.
  EXPECT_EQ(Utf8nToUcnOverlap_2(field, 8, &len, field, 4), 0u);
  EXPECT_EQ(std::string(field, static_cast<size_t>(len)),
            "a\xE9"
            "b");
  char grow[16] = "\xE9\xE9\xE9";
  // The destination starts one byte behind the source and the text doubles from 3 to 6 bytes.
  // Converting straight from front to back would overwrite the second character with the first
  // one's output before it was read.
  EXPECT_EQ(UcsToUtf8sOverlap(grow + 1, 15, &len, grow), 0u);
  EXPECT_EQ(std::string(grow + 1), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(len, 6);
  char shrink[16] = "x\xC3\xA9\xC3\xA9";
  EXPECT_EQ(Utf8sToUcsOverlap(shrink + 1, 15, &len, shrink), 0u);
  EXPECT_EQ(std::string(shrink + 1), "x\xE9\xE9");
}

#else
// 16-bit system characters: the system text is UTF-16 and the string forms
// are the repository's UTF-8/UTF-16 converters; iconv (UTF-8, UTF-16LE) is
// the oracle.

UcString Utf16Of(const std::string &utf8) {
  std::string le;
  EXPECT_TRUE(Iconv("UTF-16LE", "UTF-8", utf8, &le));
  UcString u(le.size() / 2, 0);
  // The bytes are copied as they are into 16-bit units, which gives the right values on a
  // little-endian machine only. Naming UTF-16LE instead of UTF-16 also keeps iconv from putting a
  // byte order mark in front.
  std::memcpy(u.data(), le.data(), u.size() * 2);
  return u;
}

UcString ToUcs(const std::string &utf8, int size, unsigned *rc) {
  return StringForm(Utf8sToUcs, utf8, size, rc);
}
std::string ToUtf8(const UcString &ucs, int size, unsigned *rc) {
  return StringForm(UcsToUtf8s, ucs, size, rc);
}

TEST(Utf8String, WideTextsBothWaysAsIconv) {
  // Every BMP character but the surrogates and NUL, then random texts with
  // supplementary characters (surrogate pairs on the UTF-16 side).
  std::string all;
  for (uint32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) all += Utf8Of(c);
  std::vector<std::string> texts{all};
  std::mt19937 rng(40);
  for (int round = 0; round < 200; ++round) {
    std::string t;
    for (uint32_t c : rscptest::RandomText(rng, rng() % 40, false, false, false)) t += Utf8Of(c);
    texts.push_back(t);
  }
  for (const std::string &utf8 : texts) {
    const UcString expect = Utf16Of(utf8);
    unsigned rc = 99;
    // Both directions get an exact fit, the expected length plus the terminator, so a converter
    // that asks for spare room fails here too.
    ASSERT_EQ(ToUcs(utf8, static_cast<int>(expect.size()) + 1, &rc), expect);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(ToUtf8(expect, static_cast<int>(utf8.size()) + 1, &rc), utf8);
    ASSERT_EQ(rc, 0u);
  }
}

TEST(Utf8String, WideInvalidInputAndLimits) {
  unsigned rc = 99;
  // Invalid UTF-8 becomes U+FFFD, uncounted, and the call succeeds.
  EXPECT_EQ(ToUcs("a\x80z", 8, &rc), UcString(u"a\uFFFDz"));
  EXPECT_EQ(rc, 0u);
  // A sequence cut off by the end of the source: 512, the source cursor
  // before its two bytes.
  EXPECT_EQ(ToUcs("ab\xE2\x82", 8, &rc), UcString(u"ab"));
  EXPECT_EQ(rc, static_cast<unsigned>(RSCPEUNIQ));
  ZOR_UC field[8];
  int len = -1;
  // The counted form reports the same stop. Its length covers the two characters converted before
  // the cut-off sequence.
  EXPECT_EQ(Utf8nToUcnOverlap_2(field, 8, &len, "ab\xE2\x82", 4), static_cast<unsigned>(RSCPEUNIQ));
  EXPECT_EQ(len, 2);
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(ToUtf8(UcString(u"a") + static_cast<ZOR_UC>(0xD800) + u"b", 8, &rc), "a");
  EXPECT_EQ(rc, static_cast<unsigned>(RSCPENOCONV));
  // Size 1: the terminator only; a pair never split; exact fit; one short.
  EXPECT_EQ(ToUcs("a", 1, &rc), UcString());
  EXPECT_EQ(rc, static_cast<unsigned>(RSCPETOOLONG));
  // Size 3 leaves two units beside the terminator. "a" takes one, and the pair for U+1F600 needs
  // two, so the second unit stays unused. With size 4 the pair fits.
  EXPECT_EQ(ToUcs("a\xF0\x9F\x98\x80", 3, &rc), UcString(u"a"));
  EXPECT_EQ(rc, static_cast<unsigned>(RSCPETOOLONG));
  EXPECT_EQ(ToUcs("a\xF0\x9F\x98\x80", 4, &rc), UcString(u"a\U0001F600"));
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(ToUtf8(UcString(u"ab\u00E9"), 5, &rc), "ab\xC3\xA9");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(ToUtf8(UcString(u"ab\u00E9"), 4, &rc), "ab");
  EXPECT_EQ(rc, static_cast<unsigned>(RSCPETOOLONG));
  EXPECT_EQ(ToUcs("", 1, &rc), UcString());
  EXPECT_EQ(rc, 0u);
  // Below 1: refused before anything is written.
  for (int size : {0, -1}) {
    // The calls write to the second element, so a terminator put at size - 1 for size 0 would
    // change the first one, which is checked below.
    ZOR_UC buf[2] = {0x5A, 0x5A};
    char bytes[2] = {'\x5A', '\x5A'};
    len = 77;
    EXPECT_EQ(Utf8sToUcs(buf + 1, size, &len, "a"), static_cast<unsigned>(RSCPEINVAL));
    EXPECT_EQ(UcsToUtf8s(bytes + 1, size, &len, cU("a")), static_cast<unsigned>(RSCPEINVAL));
    EXPECT_EQ(Utf8sToUcsOverlap(buf + 1, size, &len, "a"), static_cast<unsigned>(RSCPEINVAL));
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(bytes[0], '\x5A');
    EXPECT_EQ(len, 77);
  }
  EXPECT_EQ(Utf8sToUcs(field, 2, nullptr, "a"), 0u);
}

// Source and destination may share their bytes in any way: the text is
// converted from a copy.
TEST(Utf8String, WideInPlaceAndOverlap) {
  for (size_t n : {size_t{3}, size_t{513}, size_t{2000}}) {
    std::string text;
    while (text.size() + 2 <= n) text += "\xC3\xA9";
    const UcString expect = Utf16Of(text);
    // One unit for each UTF-8 byte plus one is more than the result needs, and the UTF-8 text
    // fills only the first half of the buffer's bytes. For n = 513 the text has 512 bytes, as it
    // is built from two-byte characters alone.
    UcString buf(text.size() + 1, 0);
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    int len = -1;
    EXPECT_EQ(Utf8sToUcs(buf.data(), static_cast<int>(buf.size()), &len,
                         reinterpret_cast<const char *>(buf.data())),
              0u)
        << n;
    // No 512-byte limit applies with 16-bit characters: the text of 2000 bytes is converted in
    // place as well.
    EXPECT_EQ(UcString(buf.c_str()), expect) << n;
    EXPECT_EQ(len, static_cast<int>(expect.size()));
  }
  ZOR_UC grow[16] = {0xE9, 0xE9, 0xE9, 0};
  char *bytes = reinterpret_cast<char *>(grow);
  int len = -1;
  // The size is 31 because the destination starts one byte into an array of 32 bytes. The output
  // overwrites units of the source, so the result is right only if the source is saved first.
  EXPECT_EQ(UcsToUtf8sOverlap(bytes + 1, 31, &len, grow), 0u);
  EXPECT_EQ(std::string(bytes + 1), "\xC3\xA9\xC3\xA9\xC3\xA9");
  const ZOR_UC two[2] = {0xE9, 0xE9};
  std::memcpy(grow, two, sizeof two);
  EXPECT_EQ(UcnToUtf8nOverlap_2(bytes, 32, &len, grow, 2), 0u);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(len)), "\xC3\xA9\xC3\xA9");
}
#endif

// The _4 forms stop where the others write "#".
TEST(Utf8String, StrictFormsFailInsteadOfSubstituting) {
  // strict is the return code expected from the _4 form and plain the one from the other two.
  // strictConsumed is the number of source bytes before the character at which the _4 form stops,
  // and is compared only when it stops.
  struct Case {
    std::string in;
    bool toUcs;
    unsigned strict, plain;
    std::string plainOut;
    int strictConsumed;
  };
  const Case cases[] = {
      {"a\xC4\x80z", true, RSCPENOCONV, 0, "a#z", 1},  // U+0100 has no byte
      {"ab\xE2\x82", true, RSCPEUNIQ, 0, "ab#", 2},    // cut-off character
      {"a\xE9", false, 0, 0, "a\xC3\xA9", 2},          // every byte has a character
  };
  for (const Case &c : cases) {
    std::string buf(16, '\0');
    // The functions move both cursors through the pointers passed to them. The output length and
    // the number of source bytes consumed are thus the distances of the cursors from their starts,
    // and each run needs fresh cursors.
    auto run = [&](auto fn, std::string *out) {
      ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(buf.data());
      const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(c.in.data());
      const unsigned rc = fn(nullptr, &o, o + buf.size(), &i, i + c.in.size());
      out->assign(buf.data(), reinterpret_cast<char *>(o) - buf.data());
      return std::make_pair(rc,
                            static_cast<int>(i - reinterpret_cast<const ZOR_RAW *>(c.in.data())));
    };
    std::string out;
    auto s = c.toUcs ? run(Utf8nToUcnCP_4, &out) : run(UcnToUtf8nCP_4, &out);
    EXPECT_EQ(s.first, c.strict) << c.in;
    if (c.strict != 0) EXPECT_EQ(s.second, c.strictConsumed) << c.in;
    // The form without a number and the _5 form must agree: both replace what they can't convert,
    // report success and go on to the end of the source.
    for (auto fn :
         {c.toUcs ? Utf8nToUcnCP : UcnToUtf8nCP, c.toUcs ? Utf8nToUcnCP_5 : UcnToUtf8nCP_5}) {
      auto p = run(fn, &out);
      EXPECT_EQ(p.first, c.plain) << c.in;
      EXPECT_EQ(out, c.plainOut) << c.in;
    }
  }
}

TEST(Utf8String, Utf16FormsAsIconv) {
  // This test is compiled for both character widths and passes plain bytes, so these forms take
  // ISO-8859-1 bytes on the system side even in a build with 16-bit characters.
  const std::string latin1 = "A\xE9\xFF z";
  std::string u16;
  ASSERT_TRUE(Iconv("UTF-16LE", "ISO-8859-1", latin1, &u16));
  std::string out(32, '\0');
  for (auto fn : {UcnToUtf16nCP, UcnToUtf16nCPGD}) {
    ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(out.data());
    const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(latin1.data());
    EXPECT_EQ(fn(nullptr, &o, o + out.size(), &i, i + latin1.size()), 0u);
    EXPECT_EQ(std::string(out.data(), reinterpret_cast<char *>(o) - out.data()), u16);
  }
  // The length 4 is needed because the third byte is zero and would end the literal early.
  const std::string withPair = u16 + std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600
  for (auto fn : {Utf16nToUcnCP, Utf16nToUcnCPGD}) {
    ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(out.data());
    const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(withPair.data());
    EXPECT_EQ(fn(cU("1100"), &o, o + out.size(), &i, i + withPair.size()), 0u);
    // The surrogate pair is two units but one character, so it becomes a single "#".
    EXPECT_EQ(std::string(out.data(), reinterpret_cast<char *>(o) - out.data()), latin1 + "#");
  }
}

TEST(Utf8String, PreparedFormsPadAndCountClones) {
  ASSERT_EQ(Utf8nToUcn_3prep(), 0u);
  // The count is read after a first prepare call, so whatever that one adds is left out. The
  // second call must then add exactly one clone, even though the form is already prepared.
  const uint32_t before = Clones(5);
  ASSERT_EQ(Utf8nToUcn_3prep(), 0u);
  EXPECT_EQ(Clones(5), before + 1);

  const std::string in = "\xC3\xA9t\xC3\xA9";
  char out[8];
  ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(out);
  const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(in.data());
  EXPECT_EQ(Utf8nToUcn_3(&o, o + 8, &i, i + in.size()), 0u);
  EXPECT_EQ(std::string(out, reinterpret_cast<char *>(o) - out), "\xE9t\xE9");

  // _2: blanks to the end after success and after a stop.
  ASSERT_EQ(UcnToUtf8n_2prep(), 0u);
  const std::string ucs = "\xE9\xE9\xE9";
  struct Case {
    int room;
    unsigned rc;
    std::string out;
  };
  // With room 8 the six bytes of text are followed by two blanks. With room 5 two characters take
  // four bytes, the third needs two and does not fit, and the byte left over becomes a blank.
  for (const Case &c :
       {Case{8, 0, "\xC3\xA9\xC3\xA9\xC3\xA9  "}, Case{5, RSCPETOOLONG, "\xC3\xA9\xC3\xA9 "}}) {
    o = reinterpret_cast<ZOR_RAW *>(out);
    i = reinterpret_cast<const ZOR_RAW *>(ucs.data());
    EXPECT_EQ(UcnToUtf8n_2(&o, o + c.room, &i, i + ucs.size()), c.rc) << c.room;
    // The destination cursor ends at the end of the field even after a stop, so a caller can't
    // learn the length of the text from it.
    EXPECT_EQ(reinterpret_cast<char *>(o), out + c.room);
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.room)), c.out) << c.room;
  }
}

TEST(Utf8String, Utilities) {
  EXPECT_EQ(UcsLen(cU("")), 0);
  EXPECT_EQ(UcsLen(cU("abc")), 3);
  uint16_t u2[3] = {7, 7, 7};
  const uint16_t empty2[1] = {0};
  // The copy returns its destination and ends with the terminator: the 7 behind it must survive.
  EXPECT_EQ(U2sCpy(u2, empty2), u2);
  EXPECT_EQ(u2[0], 0);
  EXPECT_EQ(u2[1], 7);
  const uint16_t two[3] = {0x41, 0xD83D, 0};
  // Both functions count units, not characters, and don't check pairing, so the lone surrogate
  // 0xD83D counts as one.
  EXPECT_EQ(U2sLen(two), 2);
  EXPECT_EQ(Utf16sLen(two), 2);
  uint32_t u4[3];
  const uint32_t four[3] = {0x1F600, 1, 0};
  EXPECT_EQ(U4sCpy(u4, four), u4);
  EXPECT_EQ(U4sLen(u4), 2);
  char b8[4];
  // No size is passed, so the caller must provide enough room. Here two characters and the
  // terminator go into four elements.
  UcsToB8sNolim(b8, cU("\xE9z"));
  EXPECT_EQ(std::string(b8), "\xE9z");
  ZOR_UC uc[4];
  EXPECT_EQ(B8sToUcsNolim(uc, "\xE9z"), 2);
  EXPECT_EQ(uc[2], 0);
  // The text for 0 is the text for 1 with ten characters in front of it.
  EXPECT_EQ(Narrow(rscpllowId(0)).substr(10), Narrow(rscpllowId(1)));
}

}  // namespace
