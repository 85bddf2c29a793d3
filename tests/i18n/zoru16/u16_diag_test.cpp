// Diagnostics of the UTF-16 library: framed messages, levels, dumps and
// reports, compared line for line with golden texts (process id and time
// masked by the capture).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16.h"
#include "tests/i18n/zoru16/u16_capture.h"

namespace {

using Lines = std::vector<std::string>;

// Carries no newline of its own: the capture keeps each call as one string, and the framed texts
// stop right after this line.
const std::string kEnd = "--- Unicode interface ------ End of message ------";

// Builds the header as it looks after the capture has masked process id and time, with the newline
// that separates it from the message.
std::string Head(const std::string &file, int line) {
  return "--- Unicode interface [" + file + " line " + std::to_string(line) +
         "] pid = P time = T:\n";
}

TEST(U16Diag, CommandLineShownOnceAfterStoring) {
  u16test::Captured cap;
  char a0[] = "prog", a1[] = "-x\xC3\xA9";
  char *argv[] = {a0, a1};
  nlsui_store_cmdline(2, argv);
  // The first message after storing carries the command line, the second no longer does. The two
  // bytes of é show as ##, one mark for each byte.
  u16_traceMsg("one", "f.cpp", 1, 1);
  u16_traceMsg("two", "f.cpp", 2, 1);
  // Setting a command line makes it pending again, even an empty one, so the next message shows an
  // empty Cmdline entry.
  u16_set_cmdline("");
  // With 0 as the last argument the message gets neither its closing newline nor the end line,
  // unlike the two calls above.
  u16_traceMsg("three", "f.cpp", 3, 0);
  EXPECT_EQ(cap.lines(), (Lines{
                             Head("f.cpp", 1) + "Cmdline : prog -x##\n\none\n" + kEnd,
                             Head("f.cpp", 2) + "two\n" + kEnd,
                             Head("f.cpp", 3) + "Cmdline : \n\nthree",
                         }));
}

TEST(U16Diag, CommandLineCutAt256Bytes) {
  u16test::Captured cap;
  std::string longArg(300, 'a');
  char a0[] = "p";
  char *argv[] = {a0, longArg.data()};
  nlsui_store_cmdline(2, argv);
  u16_traceMsg("", "f", 1, 0);
  ASSERT_EQ(cap.lines().size(), 1u);
  // The program name and the blank take two bytes, which leaves 254 of the 256 for the 300
  // letters.
  EXPECT_EQ(cap.lines()[0], Head("f", 1) + "Cmdline : p " + std::string(254, 'a') + "\n\n");
}

TEST(U16Diag, LevelChangesReported) {
  u16test::Captured cap;
  struct Case {
    int from, to;
    const char *text;  // nullptr: nothing written
  } cases[] = {
      {4, 0, nullptr}, {1, 0, nullptr}, {16, 0, "none"},  {5, 0, "none"},
      {4, 16, "high"}, {0, 1, "low"},   {0, 4, "medium"}, {4, 7, ""},
  };
  for (const auto &c : cases) {
    // Stores the level directly, because u16_set_trace could itself write a message about the
    // change.
    u16_trace_level.store(c.from);
    cap.lines().clear();
    // The null function leaves the capture installed, so the message about the level still arrives
    // in cap. Going to 0 is reported from 5 and 16, but not from 1 or 4.
    u16_set_trace(nullptr, c.to);
    EXPECT_EQ(u16_trace_level.load(), c.to);
    if (!c.text) {
      EXPECT_TRUE(cap.lines().empty()) << c.from << "->" << c.to;
    } else {
      // File name and line in this header are literal text compared as it stands. Level 7 has no
      // name, so its message ends after "set to ".
      EXPECT_EQ(cap.lines(),
                Lines{Head("u16_aux_mt", 113) + "U16 trace level set to " + c.text + "\n" + kEnd})
          << c.from << "->" << c.to;
    }
  }
  // A null function keeps the installed one (the capture saw the messages).
  u16_set_trace_func(nullptr);
  EXPECT_EQ(u16_trace_func.load(), &u16test::Capture);
}

TEST(U16Diag, LongFileNameAndLongTextAreCut) {
  u16test::Captured cap;
  std::string file = std::string(13, 'd') + "/" + std::string(56, 'f');  // 70 characters
  u16_traceMsg("t", file.c_str(), 5, 1);
  // Of the 70 characters the last 57, from the slash on, are kept. With the three dots in front
  // the name is 60 long.
  EXPECT_EQ(cap.lines()[0], Head("..." + file.substr(13), 5) + "t\n" + kEnd);

  cap.lines().clear();
  std::string text(3000, 'x');
  u16_traceMsg(text.c_str(), "f", 6, 1);
  ASSERT_EQ(cap.lines().size(), 1u);
  const std::string &m = cap.lines()[0];
  // Bounds instead of an exact length: the text is cut so that header, text and end line together
  // stay below 1024 bytes.
  EXPECT_LT(m.size(), 1024u);
  EXPECT_GT(m.size(), 900u);
  // The cut must fall in the text and not in the frame: the last x is still followed by a newline
  // and the whole end line.
  EXPECT_EQ(m.substr(m.size() - kEnd.size() - 2), "x\n" + kEnd);
}

TEST(U16Diag, Dumps) {
  u16test::Captured cap;
  const unsigned char bytes[] = "Hello World!\x00\x7F\xFFxy";
  // Seventeen bytes are one more than a row holds, so the second row shows the padding. The zero
  // byte is dumped like any other and does not end the dump.
  u16_rawDump(bytes, 17);
  const ZOR_UTF16 units[] = {u'A', u'B', 0xE9, 0x20, 0x7F, 0x80, 0xD800, u'c', u'd'};
  // A row holds eight units. The text column passes 0x7F through, where the byte dump prints a
  // dot, and shows 0xE9, 0x80 and the surrogate as dots.
  u16_charDump(units, 9);
  u16_rawDump(bytes, 0);
  u16_charDump(units, 0);
  EXPECT_EQ(cap.lines(), (Lines{
                             " 48 65 6c 6c 6f 20 57 6f 72 6c 64 21 00 7f ff 78 |Hello.World!...x|",
                             " 79                                              |y               |",
                             " 0041 0042 00e9 0020 007f 0080 d800 0063  |AB. \x7F..c|",
                             " 0064                                     |d       |",
                         }));

  // Record bytes, then the last 80 of 100 units.
  cap.lines().clear();
  // The leading 2 limits the dump to the first two of the four bytes, so the zeros do not appear.
  U16_INVALID_SEQ seq{2, {0xC3, 0x28, 0, 0}};
  std::vector<ZOR_UTF16> many(100, u'q');
  // Unit 20 is the first of the last 80, so the Z must open the first row; a cut one unit off
  // would move or lose it.
  many[20] = u'Z';
  u16_rawAndCharDump(&seq, many.data(), many.data() + many.size());
  // One row for the record, one heading, and ten rows of eight units for the 80 units.
  ASSERT_EQ(cap.lines().size(), 1u + 1u + 10u);
  EXPECT_EQ(cap.lines()[0], " c3 28                                           |.(              |");
  EXPECT_EQ(cap.lines()[1], "Characters previously read:");
  EXPECT_EQ(cap.lines()[2], " 005a 0071 0071 0071 0071 0071 0071 0071  |Zqqqqqqq|");
}

TEST(U16Diag, FileDumpOnlyWhenAsked) {
  u16test::Captured cap;
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::rewind(f);
  unsetenv("NLSUI_FILE_TRACE");
  u16_rawFileDumpOpt(f);
  setenv("NLSUI_FILE_TRACE", "0", 1);
  u16_rawFileDumpOpt(f);
  EXPECT_TRUE(cap.lines().empty());
  // The position is still 0, so neither the unset variable nor the value 0 let the dump read from
  // the file.
  EXPECT_EQ(std::ftell(f), 0);
  setenv("NLSUI_FILE_TRACE", "1", 1);
  u16_rawFileDumpOpt(f);
  // The environment belongs to the whole process, so the variable is removed before later tests
  // can see it.
  unsetenv("NLSUI_FILE_TRACE");
  EXPECT_EQ(cap.lines(),
            Lines{" 61 62 63                                        |abc             |"});
  EXPECT_EQ(std::fgetc(f), EOF);  // the dumped bytes were consumed
  std::fclose(f);
}

TEST(U16Diag, Reports) {
  u16test::Captured cap;
  u16_array_short("BUF_LN", "Fn", "buf", "a.cpp", 1);
  u16_internalErrorMsg("a.cpp", 2);
  u16_unknownFormatStr(u"%5Qd and more", u'Q', "a.cpp", 3);
  // The function name is cut to ten characters, fopenU16xy, and the file number is printed in hex.
  u16_traceFopen("/tmp/a.txt", 5, "fopenU16xyz", "a.cpp", 4);
  std::string longPath(100, 'p');
  // The slash lies outside the last 80 characters, so it would show up in the output if the cut
  // kept more.
  longPath[0] = '/';
  u16_traceFopen(longPath.c_str(), 255, "open", "a.cpp", 5);
  std::u16string widePath(100, u'w');  // only the last 80 units are shown
  widePath[0] = u'/';
  widePath[1] = 0x0100;
  // Unlike the byte form above, this one puts no dots before a shortened path.
  nlsui_traceFopen(widePath.c_str(), 6, "fopenU16", "a.cpp", 6);
  EXPECT_EQ(
      cap.lines(),
      (Lines{
          Head("a.cpp", 1) + "Function Fn :\nArray buf length BUF_LN is too small.\n" + kEnd,
          Head("a.cpp", 2) + "Internal error\n" + kEnd,
          Head("a.cpp", 3) + "Error in format string at or near 'Q':\n%5Qd and more\n" + kEnd,
          Head("a.cpp", 4) + "fopenU16xy \"/tmp/a.txt\" (fileno 0x5)\n" + kEnd,
          Head("a.cpp", 5) + "open \"..." + std::string(80, 'p') + "\" (fileno 0xff)\n" + kEnd,
          Head("a.cpp", 6) + "fopenU16 \"" + std::string(80, 'w') + "\" (fileno 0x6)\n" + kEnd,
      }));
}

TEST(U16Diag, LevelsSilenceReports) {
  u16test::Captured cap;
  u16_trace_level.store(3);
  u16_unknownFormatStr(u"%Q", u'Q', "a.cpp", 1);  // needs a level above 3
  u16_trace_level.store(0);
  u16_array_short("N", "F", "a", "a.cpp", 2);
  u16_internalErrorMsg("a.cpp", 3);
  u16_utf8conv_error(nullptr, "\xFF", 1, "a.cpp", 4, "F");
  // Cleared first, so that ENOMEM can only come from the call below.
  errno = 0;
  u16_malloc_error("Thing", "a.cpp", 5);
  EXPECT_EQ(errno, ENOMEM);  // set at every level
  EXPECT_TRUE(cap.lines().empty());

  u16_trace_level.store(1);
  errno = 0;
  // The name is cut to 64 of its 100 characters.
  u16_malloc_error(std::string(100, 'n').c_str(), "a.cpp", 6);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(cap.lines(),
            Lines{Head("a.cpp", 6) + std::string(64, 'n') + " : malloc : Out of memory.\n" + kEnd});
}

TEST(U16Diag, InvalidUtf8Report) {
  u16test::Captured cap;
  ZOR_UTF16 w[10];
  // 0xC3 announces a two-byte sequence, but 0x28 is no continuation byte, so these two are shown
  // as the invalid sequence. The valid characters before it are left in w. The 10 is the room in
  // w, not the text length: the last dump shows the five bytes before the terminator.
  u16_utf8conv_error(w, "ab\xC3(z", 10, "c.cpp", 9, "Fn");
  EXPECT_EQ(w[0], u'a');
  EXPECT_EQ(w[1], u'b');
  // One report reaches the trace function in seven calls, so header and end line are separate
  // strings here.
  EXPECT_EQ(cap.lines(), (Lines{
                             Head("c.cpp", 9) + "Fn encountered invalid UTF-8",
                             " c3 28                                           |.(              |",
                             "Characters previously read:",
                             " 0061 0062                                |ab      |",
                             "All bytes to process",
                             " 61 62 c3 28 7a                                  |ab.(z           |",
                             kEnd,
                         }));
  // The report's decoding knows one- to three-byte sequences only: a
  // four-byte lead is the invalid sequence it shows.
  cap.lines().clear();
  // A null destination is accepted, and the characters before the bad byte are still listed.
  u16_utf8conv_error(nullptr, "a\xF0\x9F\x98\x80z", 6, "c.cpp", 10, "Fn");
  EXPECT_EQ(cap.lines(), (Lines{
                             Head("c.cpp", 10) + "Fn encountered invalid UTF-8",
                             " f0                                              |.               |",
                             "Characters previously read:",
                             " 0061                                     |a       |",
                             "All bytes to process",
                             " 61 f0 9f 98 80 7a                               |a....z          |",
                             kEnd,
                         }));
  // Nothing invalid within n units: the report says so.
  cap.lines().clear();
  u16_utf8conv_error(nullptr, "ab", 5, "c.cpp", 11, "Fn");
  // Only the first three strings are compared, so the test leaves open what follows them.
  ASSERT_GE(cap.lines().size(), 3u);
  EXPECT_EQ(cap.lines()[0], Head("c.cpp", 11) + "Fn encountered invalid UTF-8 (but where?)");
  EXPECT_EQ(cap.lines()[1], "Characters previously read:");
  EXPECT_EQ(cap.lines()[2], " 0061 0062                                |ab      |");
}

TEST(U16Diag, UnalignedPointers) {
  u16test::Captured cap;
  // The alignment makes buf + 1 certainly odd and buf + 2 certainly even; a plain char array could
  // start at either kind of address.
  alignas(8) char buf[] = "xhello world";
  const ZOR_UTF16 *odd = reinterpret_cast<const ZOR_UTF16 *>(buf + 1);
  const ZOR_UTF16 *even = reinterpret_cast<const ZOR_UTF16 *>(buf + 2);
  EXPECT_EQ(dbgAlignCheckStringU16(even), even);
  EXPECT_TRUE(cap.lines().empty());
  // The check only reports: the odd pointer comes back unchanged, just as the even one does.
  EXPECT_EQ(dbgAlignCheckStringU16(odd), odd);
  EXPECT_EQ(cap.lines(),
            Lines{Head("<unknown>", 0) +
                  "dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\n"
                  "hello world\n" +
                  kEnd});

  // An odd cast used to stop the process; now it is reported and refused.
  cap.lines().clear();
  // Removed first, so that a value from the surrounding environment cannot switch the check off.
  unsetenv("ZORCASTRAW2UCCHK");
  EXPECT_EQ(nlsui_cast_raw2uc(buf + 2, u"src.cpp", 11), buf + 2);
  EXPECT_TRUE(cap.lines().empty());
  // The report goes to stderr itself, unframed, at every trace level.
  for (int level : {U16_TRACE_MEDIUM, U16_TRACE_NONE}) {
    u16_trace_level.store(level);
    errno = 0;
    // The capture installed for trace messages does not see this report, so stderr itself is
    // recorded.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nlsui_cast_raw2uc(buf + 1, u"src.cpp", 12), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Casting an odd adress to ZOR_UTF16* in file src.cpp, line 12\n")
        << level;
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(cap.lines().empty());
  }
  u16_trace_level.store(U16_TRACE_MEDIUM);
  // The value 0 turns the check off, and the odd pointer is returned instead of null.
  setenv("ZORCASTRAW2UCCHK", "0", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nlsui_cast_raw2uc(buf + 1, u"src.cpp", 13), buf + 1);
  // Ends the recording and drops the text, so whether anything was printed in this case is not
  // tested.
  testing::internal::GetCapturedStderr();
  unsetenv("ZORCASTRAW2UCCHK");
}

TEST(U16Diag, StartUpEntryPoints) {
  ZorWith7bitUnicode.store(0);  // an earlier run in this process set it
  nlsui_initialize();
  // The result of adding this path is not checked; the call just has to return.
  nlsui_addIcuSearchPath(cU("/nowhere"));
  EXPECT_EQ(useFallBackCtype(), 0);
  // Start-up must leave the flag at 0: nlsui_set7bitUnicode is what sets it, as the next two lines
  // show.
  EXPECT_EQ(ZorWith7bitUnicode.load(), 0);
  nlsui_set7bitUnicode();
  EXPECT_EQ(ZorWith7bitUnicode.load(), 1);
  EXPECT_NE(std::strstr(nlsmchk_id(), "nlsui.cpp"), nullptr);
}

}  // namespace
