// Golden output of the trace writer: time-stamp lines, thread ids, error,
// warning and system-error lines, cutting, components, patterns and hooks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/krn/dptrc/dptrc_fixture.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif
#include "zoruc.h"

using namespace dptrc_test;

namespace {

// Compares what the trace writer puts into a scratch stream, character for character, with
// expected text. The TraceTest fixture puts the writer into its load state with a fake clock and
// thread id, which makes stamps and prefixes predictable; a test then writes inside a DpTrcEntry
// and reads the stream back. Component tests write to the same stream through two handles and cut
// off the text that was there before. Pattern and hook tests also collect the calls they receive
// in globals, which they clear before use.
const std::string kDate = "Tue Nov 14 22:13:20 2023\n";
// Stamps of writers with thread id carry it too.
const std::string kTDate = "[Thr 42] " + kDate;

struct GoldenCase {
  const char *name;
  int level;
  // 0 writes no stamps and 1 at most one per second; a larger value allows that many per second
  // and adds milliseconds to the stamp.
  int time_res;
  std::function<void(FILE *)> write;
  // The whole content of the stream, so an extra stamp or a missing newline fails the case too.
  std::string expected;
};

class WriterGolden : public TraceTest {};

TEST_F(WriterGolden, LinesOnAStream) {
  const std::vector<GoldenCase> cases = {
      {"stamp then line", 2, 1, [](FILE *f) { DpTrc(f, cU("hello %d\n"), 5); },
       kTDate + "[Thr 42] hello 5\n"},
      {"one stamp per second", 2, 1,
       [](FILE *f) {
         DpTrc(f, cU("a\n"));
         DpTrc(f, cU("b\n"));
       },
       kTDate + "[Thr 42] a\n[Thr 42] b\n"},
      {"level 1 stamps begin with an empty line", 1, 1, [](FILE *f) { DpTrc(f, cU("a\n")); },
       "\n" + kTDate + "[Thr 42] a\n"},
      {"no stamps at resolution 0", 2, 0, [](FILE *f) { DpTrc(f, cU("a\n")); }, "[Thr 42] a\n"},
      {"doubled percent is formatted", 2, 1,
       [](FILE *f) { DpTrcNoTiNoThr(f, cU("50%% of %s\n"), cU("x")); }, "50% of x\n"},
      {"format without percent is literal", 2, 1,
       [](FILE *f) { DpTrcNoTiNoThr(f, cU("plain text\n")); }, "plain text\n"},
      {"every line of a text gets the thread id", 2, 1,
       [](FILE *f) { DpTrcNoTi(f, cU("one\ntwo\n")); }, "[Thr 42] one\n[Thr 42] two\n"},
      {"NoThr writes the text unchanged", 2, 1, [](FILE *f) { DpTrcNoThr(f, cU("one\ntwo\n")); },
       kDate + "one\ntwo\n"},
      {"7-bit forms", 2, 1, [](FILE *f) { DpTrcNoTiA7(f, "%s=%d\n", "n", 7); }, "[Thr 42] n=7\n"},
      {"stamp alone", 2, 1, [](FILE *f) { DpTrcTime(f); }, "[Thr 42] " + kDate},
      {"stamp alone without thread", 2, 1, [](FILE *f) { DpTrcTimeNoThr(f); }, kDate},
  };
  for (const GoldenCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the last stamp: the fake clock does not move, so without the reset a later case
    // would depend on the stamps of an earlier one.
    DpIResetForTest();
    DpISetClock(FakeNow, FakeLocal);
    DpISetThreadIdFunc(FakeThr);
    ct_level = c.level;
    ct_time_res = c.time_res;
    FILE *f = tmpfile();
    {
      DpTrcEntry entry;
      c.write(f);
    }
    EXPECT_EQ(Contents(f), c.expected);
    fclose(f);
  }
}

TEST_F(WriterGolden, NoThreadShowsQuestionMarks) {
  // This value means that there is no thread id, and the prefix shows question marks instead of a
  // number.
  g_thr = 0xFFFFFFFFUL;
  {
    DpTrcEntry entry;
    DpTrcNoTi(fp, cU("x\n"));
  }
  EXPECT_EQ(Out(), "[Thr ???] x\n");
}

TEST_F(WriterGolden, ErrorWarningAndSystemErrorLines) {
  {
    DpTrcEntry entry;
    // One saved location serves all four lines below; writing a line does not use it up. The
    // directory part is dropped.
    CTrcSaveLocation(cU("/src/krn/ni/nixxio.cpp"), 1234);
    // The newline at the end of the format is taken off before the location is added; the next
    // call has none and still ends its line.
    DpTrcErr(fp, cU("connect to %s failed\n"), cU("gw01"));
    DpTrcWarnNoThr(fp, cU("slow peer"));
    // Set directly before the call, because DpSysErr takes the number and its text from errno.
    errno = ENOENT;
    DpSysErr(fp, cU("open %s"), cU("/tmp/x"));
    // A number without a system text still yields a complete line, marked as illegal errno.
    errno = 99999;
    DpSysErrNoThr(fp, cU("odd"));
  }
  EXPECT_EQ(
      Out(),
      kTDate +
          "[Thr 42] *** ERROR => connect to gw01 failed [nixxio.cpp   1234]\n"
          "*** WARNING => slow peer [nixxio.cpp   1234]\n"
          "[Thr 42] *** ERROR => open /tmp/x (2: No such file or directory) [nixxio.cpp   1234]\n"
          "*** ERROR => odd (99999: illegal errno) [nixxio.cpp   1234]\n");
}

// The location is a name of 12 characters, one blank and at most 5 digits. A longer name loses its
// end, 123456 becomes 12345, and a shorter name is filled with blanks: "x.c" gets 9, then the
// separating one. A backslash does not count as a directory separator here, so "dir\nopath.c"
// stays whole with its 12 characters.
TEST_F(WriterGolden, SavedLocationIsCutAndPadded) {
  struct {
    const char *file;
    int line;
    const char *suffix;
  } cases[] = {
      {"/a/b/averyverylongname.cpp", 123456, " [averyveryl\x6fn 12345]\n"},
      {"x.c", 7, " [x.c          7]\n"},
      {"dir\\nopath.c", 12, " [dir\\nopath.c 12]\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    FILE *f = tmpfile();
    {
      DpTrcEntry entry;
      CTrcSaveLocation(Widen(c.file).c_str(), c.line);
      DpTrcErrNoThr(f, cU("e"));
    }
    std::string s = Contents(f);
    // Without this check a line shorter than the suffix would make the subtraction below wrap
    // around.
    ASSERT_GE(s.size(), strlen(c.suffix));
    // Compares the end alone, since a line may have a stamp in front of it.
    EXPECT_EQ(s.substr(s.size() - strlen(c.suffix)), c.suffix);
    fclose(f);
  }
}

TEST_F(WriterGolden, NoLocationSinceLoadGivesBlanks) {
  ct_time_res = 0;
  {
    DpTrcEntry entry;
    DpTrcErrNoThr(fp, cU("e"));
  }
  // The 13 blanks are the empty name field of 12 and the separator; no line number is shown.
  EXPECT_EQ(Out(), "*** ERROR => e [             ]\n");
}

TEST_F(WriterGolden, MillisecondStamps) {
  // Traced through the steps: the stamp at 100000 blocks the one at 349999, which is 249999
  // microseconds later, and 350000 is exactly 250 ms later and gets one. The new second gets its
  // own stamp, and 1 ms after that none is due.
  ct_time_res = 4;  // at most every 250 ms within a second
  struct {
    long sec, usec;
    bool stamp;
  } steps[] = {{1700000000, 100000, true}, {1700000000, 200000, false}, {1700000000, 349999, false},
               {1700000000, 350000, true}, {1700000001, 0, true},       {1700000001, 1000, false}};
  std::string expected;
  DpTrcEntry entry;
  for (auto &s : steps) {
    g_now = {s.sec, s.usec};
    DpTrcNoThr(fp, cU("x\n"));
    if (s.stamp) {
      char line[64];
      // Builds the expected stamp from the step: second 1700000001 gives 21, and 350000
      // microseconds give 350.
      snprintf(line, sizeof line, "Tue Nov 14 22:13:%02ld:%03ld 2023\n", 20 + (s.sec - 1700000000),
               s.usec / 1000);
      expected += line;
    }
    expected += "x\n";
  }
  EXPECT_EQ(Out(), expected);
}

TEST_F(WriterGolden, SingleDigitDayHasBlankTens) {
  ct_time_res = 10;
  // 5000 microseconds must show as 005, with leading zeros.
  g_now = {1699142400 + 3600, 5000};  // Sun Nov  5 01:00:00 2023 UTC
  {
    DpTrcEntry entry;
    DpTrcNoThr(fp, cU("x\n"));
  }
  EXPECT_EQ(Out(), "Sun Nov  5 01:00:00:005 2023\nx\n");
}

TEST_F(WriterGolden, TextFillingTheRoomIsCut) {
  // Without prefix the room is 8191 characters; a text that needs all of
  // them loses one and gets the note.
  std::string text(8191, 'a');
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(fp, cU("%s"), Widen(text).c_str());
  }
  std::string out = Out();
  // 8191 characters come out as 8190, then a newline to end the cut line, then the note.
  EXPECT_EQ(out, std::string(8190, 'a') + "\n*** WARNING => data was truncated\n");
  // The terminator of the cut buffer must not be written to the file.
  EXPECT_EQ(out.find('\0'), std::string::npos);

  FILE *f = tmpfile();
  {
    DpTrcEntry entry;
    // One character less is written whole, with no note and no added newline.
    DpTrcNoTiNoThr(f, cU("%s"), Widen(std::string(8190, 'b')).c_str());  // fits exactly
  }
  EXPECT_EQ(Contents(f), std::string(8190, 'b'));
  fclose(f);
}

TEST_F(WriterGolden, LongErrorTextKeepsItsNoteAndLocation) {
  // One character over the limit of 1024 for an error format: the note comes first as a line of
  // its own, then the cut text, which still gets its location.
  std::string fmt(1025, 'f');
  {
    DpTrcEntry entry;
    CTrcSaveLocation(cU("a.c"), 1);
    ZOR_DATA_FORMAT_BEGIN
    DpTrcErrNoThr(fp, Widen(fmt).c_str());
    ZOR_DATA_FORMAT_END
  }
  EXPECT_EQ(Out(), kDate + "*** ERROR => Dptrc fmt string truncated\n*** ERROR => " +
                       std::string(1024, 'f') + " [a.c          1]\n");
}

TEST_F(WriterGolden, CutFormatNeverEndsInAHalfConversion) {
  // 1022 + 3 = 1025 characters, so the cut at 1024 falls inside the conversion. The writer drops
  // the rest of it as well and ends at 1022; the argument 5 is not printed.
  std::string fmt(1022, 'f');
  fmt += "%ld";  // the cut leaves "%l" at the end
  ct_time_res = 0;
  {
    DpTrcEntry entry;
    ZOR_DATA_FORMAT_BEGIN
    DpTrcErrNoThr(fp, Widen(fmt).c_str(), 5L);
    ZOR_DATA_FORMAT_END
  }
  EXPECT_EQ(Out(), "*** ERROR => Dptrc fmt string truncated\n*** ERROR => " +
                       std::string(1022, 'f') + " [             ]\n");
}

// Outside text reaches the writer only as an argument: a peer name full of
// conversions is printed as it is.
TEST_F(WriterGolden, OutsideTextAsArgumentIsNotInterpreted) {
  // As an argument even the doubled percent stays double, while in a format "50%%" prints one.
  const ZOR_UC *peer = cU("%s%n%x%%");
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(fp, cU("peer %s\n"), peer);
  }
  EXPECT_EQ(Out(), "peer %s%n%x%%\n");
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

class WriterComp : public TraceTest {
 protected:
  // Handles from CTrcNewComp, typed as FILE * but pointing at component rows. They are for the
  // trace functions, not for stdio, and are not closed; their lines go to fp.
  FILE *n = nullptr, *m = nullptr;
  void SetUp() override {
    TraceTest::SetUp();
    ct_time_res = 0;
    // Although the default level is 3, n starts at level 1 and m at 3. A test that wants ordinary
    // lines from n must raise its level or lower EntLev.
    CTrcSetFp(fp, 3);
    ASSERT_EQ(CTrcNewComp('n', &n, nullptr), DPTRC_OK);
    ASSERT_EQ(CTrcNewComp('m', &m, nullptr), DPTRC_OK);
  }
};

TEST_F(WriterComp, OpenLinesContinueAndOtherComponentsCloseThem) {
  int three = 3;
  ASSERT_EQ(CTrcSetParam(n, CTP_TRACELEVEL, &three), DPTRC_OK);
  // Two steps are four blanks, so a line starts with "N", two blanks and four more.
  CTrcSetHdlIndent(n, 2);
  std::string start = Out();  // the level switch lines
  {
    DpTrcEntry entry;
    // No newline, so the line stays open. The next call continues it without a new component
    // prefix, but with the thread id again.
    DpTrcNoTi(n, cU("abc"));
    DpTrcNoTi(n, cU("def\n"));
    DpTrcNoTiNoThr(n, cU("ghi"));
    // n has left "ghi" open in the shared stream; the writer ends that line before m's prefix, or
    // the two texts would run together.
    DpTrcNoTiNoThr(m, cU("x\n"));
    DpTrcNoTi(n, cU("l1\nl2\n"));
  }
  EXPECT_EQ(Out().substr(start.size()),
            "N      [Thr 42] abc[Thr 42] def\n"
            "N      ghi\n"
            "M  x\n"
            "N      [Thr 42] l1\nN      [Thr 42] l2\n");
}

TEST_F(WriterComp, LevelsOfComponents) {
  std::string start = Out();
  int zero = 0;
  FILE *z = nullptr;
  ASSERT_EQ(CTrcNewComp('z', &z, nullptr), DPTRC_OK);
  ASSERT_EQ(CTrcSetParam(z, CTP_TRACELEVEL, &zero), DPTRC_OK);
  // Read again because setting a component's level writes to the trace itself.
  start = Out();
  {
    DpTrcEntry entry;
    CTrcSaveLocation(cU("c.c"), 9);
    DpTrcNoTiNoThr(z, cU("never\n"));
    // Level 0 silences even error lines.
    DpTrcErrNoThr(z, cU("never"));
    DpTrcNoTiNoThr(n, cU("n at level 1, EntLev 2: dropped\n"));
    // A line passes when EntLev is not above the component's level: 2 against n's 1 was dropped, 1
    // against 1 is written.
    EntLev = 1;
    DpTrcNoTiNoThr(n, cU("n shown\n"));
    // EntLev keeps its value until someone changes it, so it is put back. The error line below
    // shows that errors pass at level 1 whatever EntLev says.
    EntLev = 2;
    DpTrcErrNoThr(n, cU("n error"));
  }
  EXPECT_EQ(Out().substr(start.size()), "N  n shown\nN  *** ERROR => n error [c.c          9]\n");
  EXPECT_EQ(CTrcCompLev(n), 1);
  EXPECT_EQ(CTrcCompLev(m), 3);
  // A plain stream answers with the level given to CTrcSetFp.
  EXPECT_EQ(CTrcCompLev(fp), 3);
  EXPECT_EQ(CTrcFp(n), fp);
  EXPECT_EQ(CTrcFp(nullptr), stderr);
}

// An entry with a level lets a level-1 component write ordinary lines; an
// entry nested in it hands the outer level back when it ends.
TEST_F(WriterComp, EntryLevelsNestAndComeBack) {
  std::string start = Out();
  {
    DpTrcEntry outer(DPTRC_ERR);
    DpTrcNoTiNoThr(n, cU("outer\n"));
    {
      DpTrcEntry inner(DPTRC_FLOW);
      DpTrcNoTiNoThr(n, cU("inner: dropped\n"));
    }
    DpTrcNoTiNoThr(n, cU("outer again\n"));
  }
  // Stays open for the checks below: a count of 1 shows that both earlier entries gave back their
  // lock.
  DpTrcEntry after;
  DpTrcNoTiNoThr(n, cU("after: dropped\n"));
  EXPECT_EQ(int(EntLev), DPTRC_FLOW);
  EXPECT_EQ(DpTrcGetRecursionCount(), 1);
  EXPECT_EQ(Out().substr(start.size()), "N  outer\nN  outer again\n");
}

TEST_F(WriterComp, StampLinesOfComponents) {
  ct_time_res = 1;
  std::string start = Out();
  // At level 1 a stamp is preceded by an empty line, which carries the component prefix too. The
  // stamp line itself has one blank behind the letter, not two.
  ct_level = 1;  // an empty component line first
  {
    DpTrcEntry entry;
    DpTrcTime(n);
  }
  ct_level = 2;
  g_now.tv_sec++;
  {
    DpTrcEntry entry;
    DpTrcTimeNoThr(m);
  }
  EXPECT_EQ(Out().substr(start.size()),
            "N  \nN [Thr 42] Tue Nov 14 22:13:20 2023\n"
            "M Tue Nov 14 22:13:21 2023\n");
}

TEST_F(WriterComp, FreeRowsAreReportedAndDropped) {
  std::string start = Out();
  // Points into the component table at a row not yet handed out, so the address looks like a
  // handle without being a component.
  FILE *bogus = (FILE *)&ctrcadm[next_free_comp + 3];
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(bogus, cU("dropped\n"));
    DpTrcNoTiNoThr((FILE *)&ctrcadm[0], cU("row 0 dropped\n"));
  }
  std::string out = Out().substr(start.size());
  EXPECT_NE(out.find("ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n"), std::string::npos);
  // Both texts contain this word, so neither row may have let its line through.
  EXPECT_EQ(out.find("dropped"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Patterns
// ---------------------------------------------------------------------------

TEST(DptrcPattern, MatcherTable) {
  // With prefix set, the text may go on after the pattern ends: "abcd" matches "abc", and "ab"
  // matches "*a". A backslash makes the next character literal, and one at the very end matches
  // nothing. upcase lets the pattern "abc" match the text "ABC".
  struct {
    const char *text, *pattern;
    int prefix, upcase, expected;
  } cases[] = {
      {"abc", "abc", 0, 0, 1},   {"abcd", "abc", 0, 0, 0},      {"abcd", "abc", 1, 0, 1},
      {"abc", "a?c", 0, 0, 1},   {"ac", "a?c", 0, 0, 0},        {"abc", "a*", 0, 0, 1},
      {"a", "a*", 0, 0, 1},      {"axxbxxc", "a*b*c", 0, 0, 1}, {"axxbxx", "a*b*c", 0, 0, 0},
      {"a*c", "a\\*c", 0, 0, 1}, {"abc", "a\\*c", 0, 0, 0},     {"abc", "ab\\", 1, 0, 0},
      {"ABC", "abc", 0, 1, 1},   {"ABC", "abc", 0, 0, 0},       {"", "*", 0, 0, 1},
      {"ab", "*b", 0, 0, 1},     {"ab", "*a", 0, 0, 0},         {"ab", "*a", 1, 0, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    EXPECT_EQ(
        DpTrcPatternMatch(Widen(c.text).c_str(), Widen(c.pattern).c_str(), c.prefix, c.upcase),
        c.expected);
  }
  // The search finds a pattern anywhere in the text, unless it begins with '?': that one is tried
  // at the start alone, so "?Thr" finds "[Thr 42]" but not "x[Thr". An empty pattern finds
  // nothing.
  struct {
    const char *text, *pattern;
    int expected;
  } search[] = {
      {"[Thr 42] hello", "hello", 1},
      {"[Thr 42] hello", "?Thr", 1},
      {"x[Thr", "?Thr", 0},
      {"anything", "*", 1},
      {"abc", "", 0},
      {"ab", "abc", 0},
      {"xxERRORyy", "ERR*yy", 1},
      {"a", "a**", 1},
  };
  for (auto &c : search) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    EXPECT_EQ(DpTrcStringMatch(Widen(c.text).c_str(), Widen(c.pattern).c_str()), c.expected);
  }
  // Backtracking stays linear: this would take ages with naive recursion.
  std::string text(8000, 'a');
  EXPECT_EQ(DpTrcStringMatch(Widen(text).c_str(), cU("a*a*a*a*a*a*a*a*b")), 0);
}

class WriterPattern : public TraceTest {};

std::vector<std::string> g_hits;
void RecordHit(FILE *, const ZOR_UC *p) { g_hits.push_back(Narrow(p)); }
// A hook that traces: the writer must drop that line, not deadlock or
// garble the line being written.
void TracingHit(FILE *h, const ZOR_UC *p) {
  g_hits.push_back(Narrow(p));
  DpTrcNoTiNoThr(h, cU("from hook\n"));
}

TEST_F(WriterPattern, TableAddRemoveAndMatchNotes) {
  // Fills the table: it takes 32 patterns, and the next one is refused with an error instead of
  // replacing a row.
  for (int i = 0; i < 32; i++)
    ASSERT_EQ(DpTrcAddPattern(Widen("p" + std::to_string(i)).c_str(), nullptr), DPTRC_OK);
  EXPECT_EQ(DpTrcAddPattern(cU("one too many"), nullptr), DPTRC_EFAIL);
  DpTrcRmAllPattern();
  // With no array and size 0 the call just returns the number of patterns.
  EXPECT_EQ(DpTrcGetPatterns(nullptr, 0), 0);

  ASSERT_EQ(DpTrcAddPattern(cU("dup"), nullptr), DPTRC_OK);
  // The same text may be stored twice; it fills two rows, and a removal takes out one of them.
  ASSERT_EQ(DpTrcAddPattern(cU("dup"), nullptr), DPTRC_OK);
  ASSERT_EQ(DpTrcAddPattern(cU("other"), nullptr), DPTRC_OK);
  DpTrcRmPattern(cU("dup"));  // the second one moves into place and stays
  const ZOR_UC *pats[4];
  ASSERT_EQ(DpTrcGetPatterns(pats, 4), 2);
  EXPECT_EQ(Narrow(pats[0]), "dup");
  EXPECT_EQ(Narrow(pats[1]), "other");
  DpTrcRmAllPattern();

  g_hits.clear();
  ct_time_res = 0;
  DpTrcAddPattern(cU("?Thr"), RecordHit);
  DpTrcAddPattern(cU("wor*d"), TracingHit);
  {
    DpTrcEntry entry;
    DpTrc(fp, cU("hello world\n"));
    // Written without a thread id, so "?Thr" has nothing to find, and no note may follow.
    DpTrcNoThr(fp, cU("no thread\n"));
  }
  // The notes follow the line that matched, in table order. The second note itself contains text
  // that fits "wor*d", but the two hits below show that notes are not searched again. The hook's
  // own line is missing because it was dropped.
  EXPECT_EQ(Out(),
            "[Thr 42] hello world\n"
            "\nDpTrc: found match for pattern >?Thr< in output\n"
            "\nDpTrc: found match for pattern >wor*d< in output\n"
            "no thread\n");
  EXPECT_EQ(g_hits, (std::vector<std::string>{"?Thr", "wor*d"}));
}

// A caller keeps the texts it was given: neither a change of the table nor
// the end of the thread that asked makes them read another pattern.
TEST_F(WriterPattern, TextsHandedOutOutliveTableChangesAndTheirThread) {
  ASSERT_EQ(DpTrcAddPattern(cU("alpha-pattern"), nullptr), DPTRC_OK);
  const ZOR_UC *mine[1] = {nullptr};
  ASSERT_EQ(DpTrcGetPatterns(mine, 1), 1);
  const ZOR_UC *theirs[1] = {nullptr};
  int theirs_n = 0;
  // Joined at once, so the asking thread is gone before its texts are read below.
  std::thread([&] { theirs_n = DpTrcGetPatterns(theirs, 1); }).join();
  ASSERT_EQ(theirs_n, 1);
  ASSERT_EQ(DpTrcRmPattern(cU("alpha-pattern")), DPTRC_OK);
  // Adding after the removal gives the table a chance to reuse the freed row, which would show in
  // the old pointers if they pointed into it.
  ASSERT_EQ(DpTrcAddPattern(cU("omega-pattern"), nullptr), DPTRC_OK);
  EXPECT_EQ(Narrow(mine[0]), "alpha-pattern");
  EXPECT_EQ(Narrow(theirs[0]), "alpha-pattern");
  const ZOR_UC *now[1] = {nullptr};
  ASSERT_EQ(DpTrcGetPatterns(now, 1), 1);
  EXPECT_EQ(Narrow(now[0]), "omega-pattern");
  DpTrcRmAllPattern();
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

class WriterHooks : public TraceTest {};

std::string g_piece_log;
// Uses len rather than a terminator to find the end of the piece. info is the counter that the
// test registered along with the function.
void Collect(const ZOR_UC *text, int len, void *info) {
  g_piece_log.append(Narrow(text, (size_t)len));
  ++*(int *)info;
}

TEST_F(WriterHooks, OutputMethodGetsEveryPiece) {
  g_piece_log.clear();
  int pieces = 0;
  CTrcSetOutputMethod(Collect, &pieces);
  EXPECT_EQ(CTrcGetOutputFunc(), &Collect);
  {
    DpTrcEntry entry;
    DpTrc(fp, cU("to the method\n"));
  }
  // Takes the method out before the test returns, because its info pointer refers to the local
  // variable pieces.
  CTrcSetOutputMethod(nullptr, nullptr);
  EXPECT_EQ(g_piece_log, kTDate + "[Thr 42] to the method\n");
  // The stamp line and the text line arrive as separate pieces.
  EXPECT_EQ(pieces, 2);
  // An output method replaces the stream: nothing goes to the file as well.
  EXPECT_EQ(Out(), "");
}

std::vector<std::string> g_cs_log;
void CsBegin(const char *name) { g_cs_log.push_back(std::string("begin ") + name); }
void CsEnd(void) { g_cs_log.push_back("end"); }

TEST_F(WriterHooks, LockHooksAndRecursionCount) {
  g_cs_log.clear();
  DpTrcSetCriticalSectionHook(CsBegin, CsEnd);
  EXPECT_EQ(DpTrcGetRecursionCount(), 0);
  DpLock();
  // The count is the nesting depth of the trace lock for the caller: 0 outside, 1 after one
  // DpLock.
  EXPECT_EQ(DpTrcGetRecursionCount(), 1);
  DpUnlock();
  // Removed before the log is compared, so that no later lock call reaches these functions.
  DpTrcSetCriticalSectionHook(nullptr, nullptr);
  EXPECT_EQ(DpTrcGetRecursionCount(), 0);
  EXPECT_EQ(g_cs_log, (std::vector<std::string>{"begin DpTrcLock", "end"}));
}

int g_ctx_rc = 0;
// The area has room for 512 characters, and *len offers 511 so that the terminator fits. On
// success the hook returns 0 and sets *len to the length without the terminator, 10 for
// "user=ALICE"; another result is reported in the trace as a failure.
int Context(int option, ZOR_UC *area, int *len) {
  EXPECT_EQ(option, 1);
  EXPECT_EQ(*len, 511);
  if (g_ctx_rc) return g_ctx_rc;
  // A hook that traces is dropped, never re-enters the line buffer.
  DpTrcNoTiNoThr(nullptr, cU("from context hook\n"));
  strcpy_sUc(area, 512, cU("user=ALICE"));
  *len = 10;
  return 0;
}

TEST_F(WriterHooks, ContextTextFollowsErrorLines) {
  ct_time_res = 0;
  // An option other than 0 is refused at registration; the 1 that the hook checks for is passed by
  // the writer.
  EXPECT_EQ(CTrcSetContextInfoHook(Context, nullptr, 1), DPTRC_EOPTION);
  EXPECT_EQ(CTrcSetContextInfoHook(Context, nullptr, 0), DPTRC_OK);
  {
    DpTrcEntry entry;
    CTrcSaveLocation(cU("k.c"), 3);
    DpTrcErr(fp, cU("boom"));
    // A failing hook must not cost the warning itself: the note with the 7 comes first, then the
    // complete line without context text.
    g_ctx_rc = 7;
    DpTrcWarn(fp, cU("again"));
    g_ctx_rc = 0;
  }
  EXPECT_EQ(Out(),
            "[Thr 42] *** ERROR => boom [k.c          3]\n"
            "[Thr 42] user=ALICE\n"
            "\n*** WARNING =>  contextinfo_hook_func failed 7\n"
            "[Thr 42] *** WARNING => again [k.c          3]\n");
}

std::vector<long> g_sizes;
void SizeHook(FILE *, long size) { g_sizes.push_back(size); }

long g_steady = 0;
long FakeSteady() { return g_steady; }

TEST_F(WriterHooks, FileSizeWatch) {
  ct_time_res = 0;
  g_steady = 5000;
  DpISetSteadyClock(FakeSteady);
  // A negative limit is accepted and the size reads 0, as opposed to -1 once the watch is removed.
  DpTrcSetFileSizeHook(-5, SizeHook);
  EXPECT_EQ(DpTrcGetFileSize(), 0);
  DpTrcSetFileSizeHook(10, SizeHook);
  g_sizes.clear();
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(fp, cU("0123456789ab\n"));  // 13 bytes, first check: note
    DpTrcNoTiNoThr(fp, cU("x\n"));             // within 10 s: no check
    // 11 seconds pass while the wall clock is set back an hour: the watch
    // measures its interval on the steady clock.
    g_now.tv_sec -= 3600;
    // 11 seconds are more than the interval of 10, so the next line is checked.
    g_steady += 11;
    DpTrcNoTiNoThr(fp, cU("y\n"));  // checked again
  }
  DpTrcRmFileSizeHook();
  EXPECT_EQ(DpTrcGetFileSize(), -1);
  // The second size counts the first note too: 13 characters, 38 of the note with its leading
  // newline and two-digit size, and 2 each for "x" and "y" with their newlines, 55 in all.
  // kTraceUnitBytes turns characters into file bytes.
  const long first = 13 * kTraceUnitBytes, second = 55 * kTraceUnitBytes;
  EXPECT_EQ(Out(), "0123456789ab\n\nDpTrc: maximum file size reached: " + std::to_string(first) +
                       "\nx\ny\n\nDpTrc: maximum file size reached: " + std::to_string(second) +
                       "\n");
  EXPECT_EQ(g_sizes, (std::vector<long>{first, second}));
}

TEST_F(WriterHooks, PerrnoAndErrnoKept) {
  {
    DpTrcEntry entry;
    // perrno prints errno without prefix, stamp or newline, which is why the two texts and the
    // following stamp share a line in the expected output.
    errno = EACCES;
    perrno(fp);
    errno = 123456;
    perrno(fp);
    // Tracing must not disturb the caller's errno, neither in the call nor when the entry ends, so
    // it is checked at both places.
    errno = EINTR;
    DpTrc(fp, cU("x\n"));
    EXPECT_EQ(errno, EINTR);
  }
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(Out(), " (13: Permission denied) (123456) - illegal errno" + kTDate + "[Thr 42] x\n");
}

}  // namespace

// A trace file holds system characters: bytes in the 8-bit width, UTF-16
// units (little-endian on this machine) in the 16-bit width, as the Windows
// build writes them.
TEST_F(WriterGolden, FileHoldsSystemCharacters) {
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(fp, cU("a\xE4\n"));
  }
#if ZOR_UC_WIDTH == 16
  // The length 6 is needed because half of the expected bytes are NUL.
  EXPECT_EQ(RawContents(fp), std::string("a\0\xE4\0\n\0", 6));
  {
    DpTrcEntry entry;
    DpTrcNoTiNoThr(fp, cU("%s\n"), u"\u20AC");
  }
  // Skips the 6 bytes of the first line. U+20AC is stored low byte first, as AC 20.
  EXPECT_EQ(RawContents(fp).substr(6), std::string("\xAC\x20\n\0", 4));
#else
  EXPECT_EQ(RawContents(fp), "a\xE4\n");
#endif
}

#ifdef _WIN32
// A child process (the GUI launcher's) must not inherit the trace file, nor
// stderr when it stands in for a file that could not be opened.
TEST(CtrcOpenWin, StreamsAreNotInherited) {
  // Asks the system for the handle behind the stream and tells whether a child process would
  // inherit it.
  auto inherited = [](FILE *f) {
    DWORD flags = 0;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    EXPECT_TRUE(GetHandleInformation(h, &flags));
    return (flags & HANDLE_FLAG_INHERIT) != 0;
  };
  // The process id keeps test runs that share a directory from using the same file.
  std::string name = "dptrc_noinherit_" + std::to_string(GetCurrentProcessId()) + ".trc";
  FILE *f = CTrcOpen(Widen(name.c_str()).c_str(), cU("w"));
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f, stderr);
  EXPECT_FALSE(inherited(f));
  fclose(f);
  std::remove(name.c_str());
  // The directory does not exist, so the open fails and stderr is returned instead of a null
  // pointer; its handle must not be inheritable either.
  EXPECT_EQ(CTrcOpen(cU("no_such_dir_dptrc\\x.trc"), cU("w")), stderr);
  EXPECT_FALSE(inherited(stderr));
}
#endif
