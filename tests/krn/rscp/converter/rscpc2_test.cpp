// Converter pairs between the system character set and UTF-16 (glibc iconv
// as oracle), the diagnostic wrappers and their dump layouts.
#include "krn/rscp/converter/rscpc2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "tests/krn/rscp/rscp_text.h"
#include "tests/krn/rscp/rscpcv_harness.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

// The procedure types that Proc and Dump serve carry no user argument, so the collecting vector is
// reached through this global. It is null whenever no Lines object is alive, and Proc does not
// check for that.
std::vector<std::string> *g_lines = nullptr;

// Lines of the procedures under test, in order.
struct Lines {
  std::vector<std::string> v;
  // One Lines may be alive at a time: a second would take over the pointer, and its end would
  // leave null for the first. Hence the inner blocks of the tests below, which close one before
  // the next opens.
  Lines() { g_lines = &v; }
  ~Lines() { g_lines = nullptr; }
  static void Proc(const ZOR_UC *l, int n) {
    g_lines->push_back(Narrow(l, static_cast<size_t>(n)));
  }
  static int Dump(const ZOR_UC *l, int n) {
    Proc(l, n);
    return 0;
  }
  // Gets its vector through the user argument instead of g_lines, so it works without a Lines
  // object.
  static void Func(const ZOR_UC *l, int n, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(Narrow(l, static_cast<size_t>(n)));
  }
  std::string Joined() const {
    std::string s;
    for (const std::string &l : v) s += l + "\n";
    return s;
  }
};

// Hook that itself succeeds but names a page unknown to the cache, so the failure has to come from
// the activation. It writes four characters and no terminator.
int UnknownPage(ZOR_UC *cp) {
  memcpyUc(cp, cU("9999"), 4);
  return 0;
}

// One conversion of text with an object of the pair.
std::string Through(rscpCObj_t &o, const std::string &in) {
  const Result r = Convert(o, in, Roomy(in));
  EXPECT_EQ(r.rc, 0);
  return r.out;
}

TEST(ConverterPair, SetsUpBothDirectionsAsIconv) {
  rscpCPair_t pair{};
  ASSERT_EQ(rscpCPairInitActivate(&pair, 1), 0);
  EXPECT_EQ(pair.state, 1);
  std::string latin1, utf16;
  // Starts at 1, so the text is the 255 bytes 01 to FF and its UTF-16 form is 510 bytes.
  for (int c = 1; c < 256; ++c) latin1 += static_cast<char>(c);
  ASSERT_TRUE(Iconv("UTF-16LE", "ISO-8859-1", latin1, &utf16));
  EXPECT_EQ(Through(pair.from_uc, latin1), utf16);
  EXPECT_EQ(Through(pair.to_uc, utf16), latin1);
  // Without substitution a character beyond the code page stops the
  // conversion.
  const Result r = Convert(pair.to_uc, std::string("a\0\x01\x01", 4), 8);
  // The four bytes are two little-endian units, 61 00 for "a" and 01 01 for U+0101, which Latin-1
  // lacks. What was converted before the stop stays in the output.
  EXPECT_EQ(r.rc, RSCPENOCONV);
  EXPECT_EQ(r.out, "a");

  // Set up already: left alone whatever is asked.
  const rscpCPair_t before = pair;
  // A fresh pair refuses the argument 2, as the next test shows, so the 0 here means that state 1
  // is looked at before the argument.
  EXPECT_EQ(rscpCPairInitActivate(&pair, 2), 0);
  EXPECT_EQ(std::memcmp(&before, &pair, sizeof pair), 0);

  EXPECT_EQ(rscpCPairFinish(&pair), 0);
  EXPECT_EQ(pair.state, 0);
  EXPECT_EQ(pair.to_uc.method, rscpm_deactivated);
  EXPECT_EQ(pair.from_uc.method, rscpm_deactivated);
}

TEST(ConverterPair, RefusalsLeaveItNotSetUp) {
  rscpCPair_t pair{};
  EXPECT_EQ(rscpCPairInitActivate(&pair, 2), RSCPEINVAL);
  EXPECT_EQ(pair.state, 0);
  // Read directly after the refused call, since the record is that of the last error.
  const rscpErrEntry_t &e = rscple_last_error()->entry[0];
  EXPECT_EQ(Narrow(e.key, 3), "CP9");
  EXPECT_EQ(Narrow(e.module, 8), "rscpcusr");
  EXPECT_EQ(Narrow(e.p1, e.p1Len), "rscpCPairInitActivate");

  // Another state is finished and set up again.
  pair.state = 7;
  EXPECT_EQ(rscpCPairInitActivate(&pair, 1), 0);
  EXPECT_EQ(pair.state, 1);

  // A user code page the cache does not know: the failing activation's
  // code, state 0, the first object finished again.
  rscpCPair_t other{};
  // The hook is set around this one activation and taken back before the checks, so that later
  // activations in the process do not get page 9999.
  rscpSetHook_GetUserUsingCodePage(UnknownPage);
  const int rc = rscpCPairInitActivate(&other, 1);
  rscpSetHook_GetUserUsingCodePage(nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(other.state, 0);
  EXPECT_EQ(rscpCPairInitActivate(nullptr, 1), RSCPEINVAL);
}

TEST(ConverterPair, DumpFramesBothObjects) {
  rscpCPair_t pair{};
  ASSERT_EQ(rscpCPairInitActivate(&pair, 1), 0);
  // A value that set-up would not leave there, so that the dump line must come from the field.
  pair.private2 = 42;
  Lines l;
  rscpCPairDumpObj(&pair, Lines::Dump, 0);
  EXPECT_EQ(l.Joined(),
            "--------- pair of converters between ZOR_UC and UTF-16 ---\n"
            "private1    1\n"
            "private2    42\n"
            "from UC to UTF-16\n"
            "---------------------\n"
            "| The contents of a rscpCObj_t is privat.\n"
            "---------------------\n"
            "to UC from UTF-16\n"
            "---------------------\n"
            "| The contents of a rscpCObj_t is privat.\n"
            "---------------------\n"
            "--------- end of pair of conver. bw. ZOR_UC and UTF-16 ---\n");
}

// -------------------------------------------------------------- hex dumps

TEST(BufferDiag, KeepsBytesInTheirColumns) {
  unsigned char b[20];
  for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>('A' + i);
  // Index 3 (the "D") and index 19 (the "T") become unprintable, one in each output line; both
  // must appear as dots in the text column.
  b[3] = 0x01;
  b[19] = 0xFF;
  Lines l;
  // The start offset 8 is also the start column: eight empty slots, then 8 bytes up to 0f. The
  // remaining 12 bytes begin the next line at 0x10 with the second prefix.
  rscpBufferDiag(b, 20, cU("first "), cU("next  "), 8, 8, Lines::Proc);
  EXPECT_EQ(l.Joined(),
            "first 00000008                         41 42 43 01 45 46 47 48 |        ABC.EFGH|\n"
            "next  00000010 49 4a 4b 4c 4d 4e 4f 50 51 52 53 ff             |IJKLMNOPQRS.    |\n");
}

// Blank space of n empty byte columns; each takes three characters, a blank and two hex digits.
std::string Slots(int n) { return std::string(static_cast<size_t>(n) * 3, ' '); }

TEST(BufferDiag, OffsetWidthsPrefixesAndRefusals) {
  const unsigned char b[3] = {'x', 'y', 'z'};
  struct Case {
    int digits;
    long offset;
    std::string want;
  } cases[] = {
      {16, 0x1234567890L,
       "p0000001234567890 78 79 7a" + Slots(13) + " |xyz" + std::string(13, ' ') + "|"},
      {8, 0x123456789AL,
       "p3456789a" + Slots(10) + " 78 79 7a" + Slots(3) + " |" + std::string(10, ' ') + "xyz   |"},
      {0, 0, "p 78 79 7a" + Slots(13) + " |xyz" + std::string(13, ' ') + "|"},
  };
  // In the second case 8 digits keep the low part 3456789a of the offset. Its last digit a puts
  // the bytes in columns 10 to 12, so 10 slots are empty before them and 3 after. With 0 digits no
  // offset is printed.
  for (const Case &c : cases) {
    Lines l;
    rscpBufferDiag(b, 3, cU("p"), nullptr, c.offset, c.digits, Lines::Proc);
    ASSERT_EQ(l.v.size(), 1u) << c.digits;
    EXPECT_EQ(l.v[0], c.want) << c.digits;
  }
  {
    Lines l;
    rscpBufferDiag(nullptr, 5, cU("p"), nullptr, 0, 8, Lines::Proc);
    rscpBufferDiag(b, 0, cU("q"), nullptr, 0, 8, Lines::Proc);
    ASSERT_EQ(l.v.size(), 2u);
    // Compared by its beginning, as the address that follows differs from run to run.
    EXPECT_EQ(l.v[0].rfind("p ? ?  addr=", 0), 0u) << l.v[0];
    EXPECT_NE(l.v[0].find(" , len=5"), std::string::npos);
    EXPECT_NE(l.v[1].find(" , len=0"), std::string::npos);
  }
  // A prefix longer than the line leaves room for the dump and is cut.
  const UcString longPrefix(500, cU('P'));
  Lines l;
  rscpBufferDiag(b, 3, longPrefix.c_str(), longPrefix.c_str(), 0, 16, Lines::Proc);
  ASSERT_EQ(l.v.size(), 1u);
  EXPECT_LE(l.v[0].size(), 208u);
  // The last 18 characters are the two bars and the 16 text columns, so the dump is whole although
  // the prefix was cut.
  EXPECT_EQ(l.v[0].substr(l.v[0].size() - 18), "|xyz             |");
}

TEST(InputBufferDiag, UsedAndUnusedParts) {
  std::string in;
  // Each byte is the last decimal digit of its own offset, so the text column shows where a line
  // starts.
  for (int i = 0; i < 100; ++i) in += static_cast<char>('0' + i % 10);
  const auto *s = reinterpret_cast<const unsigned char *>(in.data());
  {
    // 50 used with at most 20 shown: two whole lines dropped (18 left);
    // 16 unused shown and cut back to the line end at 64. Bytes the C
    // locale cannot print are dots.
    Lines l;
    rscpInputBufferDiag(s, s + 50, s + 100, 20, 16, Lines::Proc);
    ASSERT_EQ(l.v.size(), 3u) << l.Joined();
    // Dropping 32 of the 50 bytes makes the first shown offset 0x20. The second line, at 0x30,
    // holds the last two used bytes, and its prefix carries the full used count.
    EXPECT_EQ(l.v[0].substr(0, 14), "used  00000020");
    EXPECT_EQ(l.v[1].substr(0, 26), "(50)              00000030");
    EXPECT_EQ(l.v[2].substr(0, 14), "unused00000032");
    // Offset 50 is column 2 of its row, hence two blanks and then the 14 bytes 50 to 63.
    EXPECT_NE(l.v[2].find("|  01234567890123|"), std::string::npos) << l.v[2];
  }
  {
    Lines l;
    rscpInputBufferDiag(s, s + 5, s + 10, 0, 0, Lines::Proc);
    // With both limits 0 the five unused bytes get no line either.
    EXPECT_EQ(l.Joined(), "  nothing used.\n");
  }
  {
    // Pointers out of order: named, and nothing read.
    Lines l;
    rscpInputBufferDiag(s + 10, s + 5, s + 20, 32, 32, Lines::Proc);
    ASSERT_EQ(l.v.size(), 4u);
    EXPECT_EQ(l.v[0], "? stange buffer");
    EXPECT_EQ(l.v[1].rfind("start ", 0), 0u);
    EXPECT_EQ(l.v[2].rfind("cur t ", 0), 0u);
    EXPECT_EQ(l.v[3].rfind("end   ", 0), 0u);
  }
}

// --------------------------------------------------------------- wrappers

TEST(ConvertWithDiag, OutputOverflowInFiveLinesAndADump) {
  rscpCObj_t o = Activated("1100", "4110", 1);
  const std::string in = "abcdefgh\xE9\xE9\xE9\xE9ijkl";
  char out[10];
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(out);
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  Lines l;
  EXPECT_EQ(
      rscpCConvertWithDiag(&o, &op, op + 10, &ip, ip + in.size(), cU("caller says"), Lines::Proc),
      RSCPETOOLONG);
  // Eight letters take 8 bytes of UTF-8 and the first E9 takes 2, which fills the 10 bytes of
  // output. So 9 input bytes are consumed and 7 remain for the unused line.
  EXPECT_EQ(reinterpret_cast<const char *>(ip) - in.data(), 9);
  EXPECT_EQ(l.Joined(),
            "caller says\n"
            "RSCPETOOLONG: The output buffer was too short.\n"
            "  Size of output buffer was       10 bytes\n"
            "  Size of input buffer was        16 bytes\n"
            "  But only 9 bytes could be consumed\n"
            "used  00000000 61 62 63 64 65 66 67 68 e9" +
                std::string(7 * 3, ' ') +
                " |abcdefgh.       |\n"
                "unused00000009" +
                std::string(9 * 3, ' ') + " e9 e9 e9 69 6a 6b 6c |" + std::string(9, ' ') +
                "...ijkl|\n");
}

TEST(ConvertWithDiag, ConversionErrorShowsRecordAndInput) {
  // The last argument 0 turns substitution off, so the euro sign, which page 1100 lacks, stops the
  // conversion after "ab". The object made with 1 further down converts the same text.
  rscpCObj_t o = Activated("4110", "1100", 0);
  const std::string in =
      "ab\xE2\x82\xAC"
      "cd";
  char out[16];
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(out);
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  Lines l;
  EXPECT_EQ(rscpCConvertWithDiag(&o, &op, op + 16, &ip, ip + in.size(), cU("who"), Lines::Proc),
            RSCPENOCONV);
  ASSERT_GE(l.v.size(), 5u);
  EXPECT_EQ(l.v[0], "who");
  EXPECT_EQ(l.v[1], "RSCPENOCONV: Conversion error");
  // Counted from the end, because the number of lines the error record takes in between is not
  // fixed here.
  const size_t data = l.v.size() - 3;
  EXPECT_EQ(l.v[data], "Input data:");
  EXPECT_EQ(l.v[data + 1].substr(0, 20), "used  00000000 61 62");
  EXPECT_EQ(l.v[data + 2].substr(0, 23), "unused00000002       e2");

  // Success prints nothing and a missing procedure changes nothing.
  rscpCObj_t ok = Activated("4110", "1100", 1);
  // The failed call moved both pointers; without the reset the second conversion would begin in
  // the middle of the text and of the output.
  ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  op = reinterpret_cast<ZOR_RAW *>(out);
  Lines none;
  EXPECT_EQ(rscpCConvertWithDiag(&ok, &op, op + 16, &ip, ip + in.size(), cU("x"), Lines::Proc), 0);
  EXPECT_TRUE(none.v.empty());
  // The null argument is the address of the output pointer. The input range is empty, so the
  // refusal cannot come from the data.
  EXPECT_EQ(rscpCConvertWithDiag(&ok, nullptr, op, &ip, ip, cU("x"), Lines::Proc), RSCPEINVAL);
}

TEST(ConvertWithDiag, NeutralFormsReportTheirOwnRefusals) {
  rscpCObj_t o = Activated("4103", "1100", 1);
  // The explicit length keeps the zero byte inside the string; three bytes are one and a half
  // UTF-16 units.
  const std::string in("a\0b", 3);  // odd length of UTF-16
  char out[8];
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(out);
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  // Both forms share op and ip without a reset, so the second call relies on the first refusal
  // having left them in place.
  for (auto fn : {rscpCConvertNeutralWithDiag, rscpCConvertNeutralAWithDiag}) {
    Lines l;
    EXPECT_EQ(fn(&o, &op, op + 8, &ip, ip + 3, cU("neutral"), Lines::Proc), RSCPEINVAL);
    ASSERT_GE(l.v.size(), 3u);
    EXPECT_EQ(l.v[0], "neutral");
    EXPECT_NE(l.Joined().find("Unicode and odd bytes"), std::string::npos) << l.Joined();
    // Nothing was consumed, so the used part has length 0 and is printed in the address form
    // instead of as hex.
    EXPECT_NE(l.Joined().find("Input data:\nused   ? ?  addr="), std::string::npos);
  }
}

TEST(SetupWithDiag, FailingStepNamedWithTheRecord) {
  rscpCObj_t o;
  std::vector<std::string> lines;
  ASSERT_EQ(rscpCInit11WithDiag(&o, cU("4110"), cU("1100"), 1, 0, 0, '?', 0, 1, 1, 1, 1, cU("init"),
                                Lines::Func, &lines),
            0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(o.subst_code_U4, static_cast<uint32_t>('?'));
  EXPECT_EQ(o.ctrlcodes, 1);
  EXPECT_EQ(rscpCActivateWithDiag(&o, cU("act"), Lines::Func, &lines), 0);
  EXPECT_TRUE(lines.empty());

  // Initialisation accepts the unknown page 9999 with 0; the activation is the step that fails and
  // is named in the lines.
  ASSERT_EQ(rscpCInit(&o, cU("9999"), cU("1100"), 1, 0, 0), 0);
  const int rc = rscpCActivateWithDiag(&o, cU("act"), Lines::Func, &lines);
  EXPECT_NE(rc, 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "act");
  EXPECT_EQ(lines[1], "rscpCActivate.");

  // Emptied so that the lines checked next come from the initialisation alone and not from the
  // failed activation.
  lines.clear();
  EXPECT_EQ(rscpCInit11WithDiag(nullptr, cU("4110"), cU("1100"), 1, 0, 0, 0, 0, 1, 1, 1, 1,
                                cU("init"), Lines::Func, &lines),
            RSCPEINVAL);
  ASSERT_GE(lines.size(), 3u);
  // The form with eleven settings reports its step under the plain name rscpCInit.
  EXPECT_EQ(lines[1], "rscpCInit.");
}

}  // namespace
