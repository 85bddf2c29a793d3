// Converter error records: recording, chains, the err-from entries, the
// getters, the fatal path that no longer ends the process, and golden
// reports in both styles.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/krn/rscp/rscp_golden.h"

namespace {

// The tests derive their expected module "rscpc" from this string, so changing the file name in it
// changes expected fields, syslog lines and golden reports.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zor/100_REL/src/krn/rscp/rscpc.c#4 $ ZOR");

// Reads a record field by its width. The fields are padded with blanks, so the expected texts must
// carry the blanks as well.
std::string F(const ZOR_UC *field, int width) { return Narrow(field, width); }

// Runs body on a new thread, whose converter memory starts fresh.
void OnFreshThread(const std::function<void()> &body) { std::thread(body).join(); }

// Regular start seen: no "Impromptu" line unless a test asks for it.
struct RegularStart {
  // The flag belongs to the whole process, not to a thread, so the object must outlive the thread
  // whose reports depend on it. The destructor resets it even when an ASSERT leaves the test
  // early.
  RegularStart() { h_ccc_init_nice.store(1); }
  ~RegularStart() { h_ccc_init_nice.store(0); }
};

TEST(RscpErrors, RecordingStoresTheEntry) {
  RegularStart regular;
  OnFreshThread([] {
    // errno exists once per thread, so it has to be cleared inside the new thread. The record's
    // sysErrno is expected to be 0 below.
    errno = 0;
    TraceCapture one(1);
    // A length of -1 takes the parameter up to its terminator, while the 4 takes only "8000" of
    // "8000xyz". The call returns the code it was given, so callers can record and return in one
    // statement.
    EXPECT_EQ(rscpe__error(RSCPENOCONV, 'C', RSCP_EXPECT_ALL, kWhat, 17, 1234, cU("no conversion"),
                           cU("CP1"), cU("1100"), -1, cU("8000xyz"), 4),
              RSCPENOCONV);
    EXPECT_TRUE(one.lines.empty()) << "2048 is no syslog code and nothing prints by default";
    const rscpErr_t *rec = rscple_last_error();
    const rscpErrEntry_t &e = rec->entry[0];
    EXPECT_EQ(rec->count, 1);
    EXPECT_EQ(e.source, 'C');
    EXPECT_EQ(F(e.module, 8), "rscpc   ");
    EXPECT_EQ(e.location, 17);
    EXPECT_EQ(e.line, 1234);
    EXPECT_EQ(F(e.msgArea, 20), "TS" + std::string(18, ' '));
    EXPECT_EQ(F(e.msgNo, 3), "012");
    EXPECT_EQ(F(e.key, 3), "CP1");
    EXPECT_EQ(e.p1Len, 4);
    EXPECT_EQ(F(e.p1, 4), "1100");
    EXPECT_EQ(e.p2Len, 4);
    // Reading one character past the length shows a blank and not the "x": the rest of the field
    // is padded and nothing beyond the given length is copied.
    EXPECT_EQ(F(e.p2, 5), "8000 ");
    EXPECT_EQ(F(e.text, 13), "no conversion");
    EXPECT_EQ(e.text[13], ' ');
    // The entry carries the value the process-wide call counter has after this call. Golden tests
    // therefore have to replace it with fixed numbers.
    EXPECT_EQ(e.seqNo, rscpe_callcnt.load());
    EXPECT_EQ(rec->sysErrno, 0);
  });
}

TEST(RscpErrors, MessageNumbersAndSyslogByCode) {
  struct Case {
    // Three blanks in msgno mean that the code has no message number. syslog tells whether
    // recording the code prints a line even though the caller expects every code.
    int rc;
    const char *msgno;
    bool syslog;
  } cases[] = {
      {RSCPEINTERN, "001", true},  {RSCPEIO, "004", true},
      {RSCPEINVAL, "005", true},   {RSCPETOOLONG, "006", false},
      {RSCPECALL, "007", true},    {RSCPENOOBJ, "008", false},
      {RSCPEBUSY, "009", false},   {RSCPEUNIQ, "010", false},
      {RSCPENOCONV, "012", false}, {RSCPEBADO, "013", true},
      {RSCPEODATA, "014", false},  {RSCPEROLLBACK, "015", true},
      {6, "   ", false},           {2, "   ", false},
      {1024, "   ", false},
  };
  for (const Case &c : cases) {
    TraceCapture one(1);
    rscpe__error(c.rc, 'C', RSCP_EXPECT_ALL, kWhat, 1, 2, cU("t"), cU("F33"), cU("p"), -1, nullptr,
                 0);
    EXPECT_EQ(F(rscple_last_error()->entry[0].msgNo, 3), c.msgno) << c.rc;
    ASSERT_EQ(one.lines.size(), c.syslog ? 1u : 0u) << c.rc;
    if (c.syslog) {
      // The line has a fixed layout: 16 characters of prefix with the key, 53 for the parameters,
      // 8 for the module and 3 for the location, 80 in all.
      EXPECT_EQ(one.lines[0].size(), 80u);
      EXPECT_EQ(one.lines[0].substr(0, 16), "Syslog: k F33 : ");
      EXPECT_EQ(one.lines[0].substr(16 + 53), "rscpc     1");
    }
  }
}

TEST(RscpErrors, NullTextsAndLongParameters) {
  // Longer than a parameter field, so that the cut to 64 characters shows. Nothing reports the
  // cut; the stored length is simply 64.
  UcString seventy(70, cU('q'));
  rscpe__error(RSCPEINVAL, 'I', RSCP_EXPECT_ALL, nullptr, 0, 0, nullptr, cU("K1"), seventy.c_str(),
               -1, nullptr, 5);
  const rscpErrEntry_t &e = rscple_last_error()->entry[0];
  // Null texts are replaced by visible marks padded like real values, so a report can be printed
  // from such an entry without a special case.
  EXPECT_EQ(F(e.module, 8), "?modul? ");
  EXPECT_EQ(F(e.text, 7), "?text? ");
  EXPECT_EQ(e.p1Len, 64);
  EXPECT_EQ(F(e.p1, 64), std::string(64, 'q'));
  // A null parameter has length 0 even though the caller passed 5: the pointer is checked before
  // the length is believed.
  EXPECT_EQ(e.p2Len, 0);
  EXPECT_EQ(F(e.key, 3), "K1 ");
}

TEST(RscpErrors, ChainsOfThreeAndSeven) {
  OnFreshThread([] {
    for (int i = 1; i <= 7; ++i) {
      // The append request holds for one recording only, so it is repeated before each one.
      // Without it every turn would start a new chain and count would stay 1.
      if (i > 1) rscpeas__append_source();
      // The last turn records twice the value of RSCPEINVAL, which is RSCPETOOLONG. That makes the
      // final code differ from the starting one, so the two getters can be told apart.
      rscpe__error(RSCPEINVAL * (i == 7 ? 2 : 1), 'C', RSCP_EXPECT_ALL, kWhat, i, 100 + i,
                   Widen("error " + std::to_string(i)).c_str(), cU("CP1"), nullptr, 0, nullptr, 0);
      if (i == 3) {
        const rscpErr_t *rec = rscple_last_error();
        EXPECT_EQ(rec->count, 3);
        EXPECT_EQ(rec->entry[2].line, 103);
      }
    }
    const rscpErr_t *rec = rscple_last_error();
    EXPECT_EQ(rec->count, 7);
    // count goes on to 7, but the seventh error is found in entry[4]. In a long chain count - 1 is
    // therefore no index of the latest entry; the getters for the final error find it.
    EXPECT_EQ(rec->entry[4].line, 107);
    EXPECT_EQ(rscpeFinalErrorCode(rec), RSCPETOOLONG);
    EXPECT_EQ(rscpeStartingErrorCode(rec), RSCPEINVAL);
    ZOR_UC text[80];
    EXPECT_EQ(Narrow(text, rscpeFinalErrorText(rec, text, 80)), "error 7");
    // A small buffer cuts the text and the returned length is the cut one, 3 here. The result is
    // read by that length, so no terminator is relied on.
    EXPECT_EQ(Narrow(text, rscpeFinalErrorText(rec, text, 3)), "err");
    int location = 0;
    // The module comes back without the blanks that pad it in the entry, and the location through
    // the last pointer.
    EXPECT_EQ(Narrow(text, rscpeFinalErrorProc(rec, text, 80, &location)), "rscpc");
    EXPECT_EQ(location, 7);
    // Without an append the next recording starts a new chain.
    rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, kWhat, 0, 0, cU("new"), cU("X"), nullptr, 0,
                 nullptr, 0);
    EXPECT_EQ(rscple_last_error()->count, 1);
  });
}

TEST(RscpErrors, GettersOfNullAndEmptyRecords) {
  // A missing record counts as a wrong argument and gives RSCPEINVAL, while a record without
  // entries gives 0, as the last check shows. Callers must not take the two for the same.
  EXPECT_EQ(rscpeStartingErrorCode(nullptr), RSCPEINVAL);
  EXPECT_EQ(rscpeFinalErrorCode(nullptr), RSCPEINVAL);
  ZOR_UC b1[8], b2[8];
  // The outputs start at 9 so that the checks prove they are set to 0, not just left alone.
  int l1 = 9, l2 = 9, location = 9;
  EXPECT_EQ(rscpeFinalErrorText(nullptr, b1, 8), 0);
  EXPECT_EQ(rscpeFinalErrorParams(nullptr, b1, &l1, 8, b2, &l2, 8), 0);
  EXPECT_EQ(l1 + l2, 0);
  EXPECT_EQ(rscpeFinalErrorProc(nullptr, b1, 8, &location), 0);
  EXPECT_EQ(location, 0);
  OnFreshThread([] { EXPECT_EQ(rscpeFinalErrorCode(rscple_last_error()), 0); });
}

TEST(RscpErrors, FinalParamsAndAsciiText) {
  rscpe__error(RSCPEINVAL, 'C', RSCP_EXPECT_ALL, kWhat, 0, 0, cU("caf\xe9 bar"), cU("K"), cU("abc"),
               -1, cU("defgh"), -1);
  ZOR_UC b1[8], b2[3];
  int l1 = 0, l2 = 0;
  // Returns the sum of both stored lengths after cutting: "abc" gives 3, and "defgh" is cut to the
  // 3 characters of its buffer, so 6.
  EXPECT_EQ(rscpeFinalErrorParams(rscple_last_error(), b1, &l1, 8, b2, &l2, 3), 6);
  EXPECT_EQ(Narrow(b1, l1), "abc");
  EXPECT_EQ(Narrow(b2, l2), "def");
  char a7[20];
  int n = rscpeFinalErrorTextU8(rscple_last_error(), a7, 20);
  // The character outside ASCII comes out as one "#", so the text keeps its length of 8.
  EXPECT_EQ(std::string(a7, n), "caf# bar");
}

TEST(RscpErrors, LowerLayerEntriesLeadTheChain) {
  OnFreshThread([] {
    // An entry from a lower layer opens the chain by itself. The next rscpe__error joins it
    // without a call of rscpeas__append_source, which gives the count of 2 below.
    rscpeff__err_from_filesystem(ENOENT, cU("TCPDB.DAT"), -1);
    rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, kWhat, 3, 4, cU("cannot read"), cU("CPF"), nullptr,
                 0, nullptr, 0);
    // The pointer is fetched once and used to the end of the test: later recordings and the
    // clearing change the record in place. Whoever needs an older state must copy the record.
    const rscpErr_t *rec = rscple_last_error();
    EXPECT_EQ(rec->count, 2);
    EXPECT_EQ(rec->entry[0].source, 'F');
    EXPECT_EQ(rec->entry[1].source, 'C');
    EXPECT_EQ(rec->sysErrno, ENOENT);
    EXPECT_EQ(F(rec->fsText, 10), "TCPDB.DAT ");

    rscpefq__err_from_sql(-904, cU("line\tone\nline\rtwo"), -1);
    // Tab, line feed and carriage return each become one blank, so a database message can't break
    // the lines of a report.
    EXPECT_EQ(F(rec->sqlMsg, 18), "line one line two ");
    EXPECT_EQ(rscpeFinalSqlCode(rec), -904);
    rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, kWhat, 0, 0, cU("t"), cU("K"), nullptr, 0, nullptr,
                 0);
    EXPECT_EQ(rec->sqlCode, -904) << "kept while a Q entry is in the record";
    rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, kWhat, 0, 0, cU("t"), cU("K"), nullptr, 0, nullptr,
                 0);
    EXPECT_EQ(rec->sqlCode, 0) << "a new chain overwrote the Q entry";

    rscpce_clear_error();
    EXPECT_EQ(rec->count, 0);
    EXPECT_EQ(rec->sysErrno, 0);
    EXPECT_EQ(rec->sqlCode, 0);
    EXPECT_EQ(F(rec->fsText, 72), std::string(72, ' '));
  });
}

TEST(RscpErrors, RememberOldErrorRestoresARecord) {
  rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, kWhat, 0, 0, cU("old"), cU("K"), nullptr, 0, nullptr,
               0);
  // A copy of the whole record, not a pointer, because the next recording overwrites the thread's
  // record.
  rscpErr_t saved = *rscple_last_error();
  rscpe__error(RSCPEINVAL, 'C', RSCP_EXPECT_ALL, kWhat, 0, 0, cU("new"), cU("K"), nullptr, 0,
               nullptr, 0);
  rscproe__remember_old_error(&saved);
  EXPECT_EQ(rscpeFinalErrorCode(rscple_last_error()), RSCPEIO);
}

// The hook is a plain function pointer and can't carry state, so what it receives goes into
// globals that the test reads after each call.
int dextKind, dextMsgno, dextCalls;
std::string dextArea, dextP1;
void CountingDext(int kind, const ZOR_UC *area, int msgno, int, int count, const ZOR_UC *p1, int l1,
                  const ZOR_UC *, int) {
  ++dextCalls;
  dextKind = kind;
  dextArea = Narrow(area);
  dextMsgno = msgno;
  dextP1 = Narrow(p1, l1);
  // The number of parameters is 2 even though the test below passes a null second one.
  EXPECT_EQ(count, 2);
}

TEST(RscpErrors, UnexpectedCodesReportAndReturn) {
  RegularStart regular;
  // The hook is set for the process and taken out at the end of the test. Left in place, it would
  // also be called for fatal errors in later tests.
  rscpSetHook_zor_dext(CountingDext);
  // The report on stderr is readable text: UTF-8 in either width.
  struct Case {
    // mask holds the codes the caller is prepared for. A code outside it takes the fatal path:
    // RSCPEINVAL is fatal with a mask of RSCPETOOLONG, and a mask of 0 makes each code fatal.
    int rc, mask, kind, msgno;
    const ZOR_UC *text;
    const char *shown;
    const ZOR_UC *key;
  } cases[] = {
      {RSCPEINVAL, RSCPETOOLONG, 10, 5, cU("bad argument \u00e4\u20ac"),
       "bad argument \u00e4\u20ac", cU("CP7")},
      {RSCPEROLLBACK, 0, 10, 15, cU("Tryed to ignore a rollback"), "Tryed to ignore a rollback",
       cU("F26")},
      {RSCPEINTERN, 0, 10, 1, cU("assertion failed"), "assertion failed", cU("F6S")},
      {RSCPEBUSY, 0, 8, 9, cU("busy"), "busy", cU("CPB")},
  };
  // The report is printed for the first nineteen fatal errors of a process.
  rscpe_abortcnt.store(0);
  for (const Case &c : cases) {
    int64_t aborts = rscpe_abortcnt.load();
    int calls = dextCalls;
    testing::internal::CaptureStderr();
    // Even on the fatal path the call comes back with its code, so callers have to handle the
    // error themselves.
    EXPECT_EQ(rscpe__error(c.rc, 'C', c.mask, kWhat, 1, 2, c.text, c.key, cU("p1"), -1, nullptr, 0),
              c.rc);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rscpe_abortcnt.load(), aborts + 1);
    EXPECT_EQ(dextCalls, calls + 1);
    EXPECT_EQ(dextKind, c.kind);
    EXPECT_EQ(dextArea, "TS");
    EXPECT_EQ(dextMsgno, c.msgno);
    EXPECT_EQ(dextP1, "p1");
    EXPECT_NE(err.find("RSCP - Error"), std::string::npos) << err;
    EXPECT_NE(err.find(c.shown), std::string::npos) << err;
  }
  // From the twentieth fatal error on the report is no longer printed.
  rscpe_abortcnt.store(19);
  testing::internal::CaptureStderr();
  rscpe__error(RSCPENOCONV, 'C', 0, kWhat, 1, 2, cU("quiet"), cU("K"), nullptr, 0, nullptr, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("RSCP - Error"), std::string::npos) << err;
  // With RSCP_EXPECT_ALL the code RSCPENOCONV prints no syslog line. On the fatal path it prints
  // one, and suppressing the long report doesn't suppress that line.
  EXPECT_EQ(err.rfind("Syslog: k K   : ", 0), 0u) << "the syslog print still runs";
  // The counter goes on although nothing was printed, so the report stays off until the counter is
  // set back.
  EXPECT_EQ(rscpe_abortcnt.load(), 20);
  rscpSetHook_zor_dext(nullptr);
}

TEST(RscpErrors, TracingOptionsWriteTheReport) {
  RegularStart regular;
  rscpsrts_rstr_to_stderr(1);
  testing::internal::CaptureStderr();
  rscpe__error(RSCPENOCONV, 'C', RSCP_EXPECT_ALL, kWhat, 1, 2, cU("t"), cU("K"), nullptr, 0,
               nullptr, 0);
  std::string err = testing::internal::GetCapturedStderr();
  rscpsrts_rstr_to_stderr(0);
  // Searching backwards from position 0 can match only at the start of the text, so this checks
  // that the report begins this way, with nothing printed before it.
  EXPECT_EQ(err.rfind("rscpe__error tracing:\n \n.---", 0), 0u) << err;

  // The setter returns the value it replaces, which lets a caller restore it. The 2 comes back
  // below when the trace is switched off.
  EXPECT_EQ(rscpsv__set_err_trace(2), 0);
  static int stacks = 0;
  // The static variable is initialised once per process, so it is set again here in case the test
  // runs repeatedly.
  stacks = 0;
  rscpsst_set_stack_trace([](FILE *f) {
    ++stacks;
    EXPECT_EQ(f, stderr);
  });
  {
    TraceCapture one(1);
    rscpe__error(RSCPENOCONV, 'C', RSCP_EXPECT_ALL, kWhat, 1, 2, cU("t"), cU("K"), nullptr, 0,
                 nullptr, 0);
    ASSERT_FALSE(one.lines.empty());
    EXPECT_EQ(one.lines[1],
              "|                              RSCP - Error                            |");
  }
  EXPECT_EQ(stacks, 1);
  EXPECT_EQ(rscpsv__set_err_trace(0), 2);
  rscpsst_set_stack_trace(nullptr);
  // Leaves no trace file set. OptionSetters depends on that: its first call must be answered with
  // stderr.
  rscpstf_set_trace_file(nullptr);
}

TEST(RscpErrors, UserTraceLine) {
  static std::string line;
  static int flushes = 0;
  // The line for the user trace is written only through these hooks. They are lambdas without
  // captures, as a plain function pointer is wanted, and that is why line and flushes are static.
  rscpSetHook_rstrcusr([] { return 1; });
  rscpSetHook_rstrw2usrU([](int, const ZOR_UC *, int l, const ZOR_UC *t, int) {
    EXPECT_EQ(l, 2356);
    line = Narrow(t);
  });
  rscpSetHook_rstrfn_flush_next([] { ++flushes; });
  rscpe__error(RSCPENOCONV, 'C', RSCP_EXPECT_ALL, kWhat, 3, 44, cU("no pair"), cU("K"), cU("ab"),
               -1, cU("cd"), -1);
  // The numbers in brackets are location and line, 3 and 44, followed by the text and both
  // parameters. The module keeps the blanks of its field of 8.
  EXPECT_EQ(line, "rscpe__error 2048 at rscpc   (3;44) \"no pair\" (ab,cd)");
  // The flush hook is set just to prove that recording an error does not call it.
  EXPECT_EQ(flushes, 0);
  rscpSetHook_rstrcusr(nullptr);
  rscpSetHook_rstrw2usrU(nullptr);
  rscpSetHook_rstrfn_flush_next(nullptr);
}

TEST(RscpErrors, OptionSetters) {
  // A value out of range is not refused but replaced by a default: the style falls back to boxed,
  // the numbers to 0 and the headings to 1.
  rscpsps__set_pri_style(7);
  EXPECT_EQ(rscpgps__get_pri_style(), RSCPE_STYLE_BOXED);
  rscpsps__set_pri_style(2);
  EXPECT_EQ(rscpgps__get_pri_style(), RSCPE_STYLE_SHORT);
  rscpsps__set_pri_style(1);
  rscpspwn__set_pri_w_no(2);
  EXPECT_EQ(rscpgpwn__get_pri_w_no(), 0);
  rscpspwm__set_pri_w_me(5);
  EXPECT_EQ(rscpgpwm__get_pri_w_me(), 1);
  EXPECT_EQ(rscpsv__set_verbose(1), 0);
  EXPECT_EQ(rscpsv__set_verbose(-3), 1);
  // The 0 returned here is what the call with -3 stored, so a negative level counts as 0.
  EXPECT_EQ(rscpsv__set_verbose(0), 0);
  EXPECT_EQ(rscpstf_set_trace_file(nullptr), stderr) << "none set: stderr";
  // The setter answers with stderr when no file is set, but the getter gives null. Code that
  // prints to the getter's result has to handle null itself.
  EXPECT_EQ(rscpgtf_get_trace_file(), nullptr);
  rscpTraceFunc old = rscpst_set_trace(rscpwen__write_err_nowhere, 7);
  EXPECT_EQ(rscpgt_get_trace(3), rscpwen__write_err_nowhere);
  EXPECT_EQ(old, rscpwen__write_err_nowhere);
  // Setting a function with 7 leaves the one for level 1 alone, which still writes to stderr.
  EXPECT_EQ(rscpgt_get_trace(1), rscpwes__write_err_stderr);
}

TEST(RscpErrors, WhatStrings) {
  struct Case {
    const ZOR_UC *what, *module, *version, *rest;
  } cases[] = {
      {kWhat, cU("rscpc   "), cU("4"), cU("//zor/100_REL/src/krn/rscp/rscpc.c#4 $ ZOR")},
      {cU(" $Id: //a/b/rscpmc5.c#12$ x"), cU("rscpmc5 "), cU("0"), cU("//a/b/rscpmc5.c#12$ x")},
      {cU("@(#) $Id: //a/b/c.c#1 $ x # y/z"), cU("c       "), cU("1"), cU("//a/b/c.c#1 $ x # y/z")},
      {cU("@(#) abcglob.c\t20.60"), cU("abcglob "), cU("0"), cU("abcglob.c\t20.60")},
      {cU("@x(#)"), cU("@x(     "), cU("0"), cU("@x(#)")},
      {cU(""), cU("        "), cU("0"), cU("")},
  };
  for (const Case &c : cases) {
    // The module is the file name after the last slash of the path, without its extension and
    // padded to 8. Slashes behind the path don't count: "//a/b/c.c#1 $ x # y/z" gives "c", not
    // "z".
    EXPECT_EQ(Narrow(myModulnameFromWhatstring(c.what)), Narrow(c.module)) << Narrow(c.what);
    // The version is the number after "#" and counts only with a blank behind it: "#4 $" gives
    // "4", while "#12$" gives "0", the answer for no version.
    EXPECT_EQ(Narrow(rscpvfp__version_from_perforce(c.what)), Narrow(c.version)) << Narrow(c.what);
    EXPECT_EQ(Narrow(rscpwfp__what_from_perforce(c.what)), Narrow(c.rest)) << Narrow(c.what);
  }
  const ZOR_UC *long_name = cU("@(#) $Id: //x/averylongmodule.c#2 $");
  // A name longer than 8 characters is not copied or padded. The result points behind the 14
  // characters "@(#) $Id: //x/" and so runs on to the end of the string, which a caller must cut
  // itself.
  EXPECT_EQ(myModulnameFromWhatstring(long_name), long_name + 14) << "a pointer into the string";
  EXPECT_EQ(Narrow(rscpvfp__version_from_perforce(cU("a#b#12345678901 "))), "0") << "11 characters";
}

TEST(RscpErrors, CodeTexts) {
  const ZOR_UC *text = nullptr;
  int len = 0;
  EXPECT_EQ(rscpr2s__returncode_to_string(16, &text, &len), 5);
  // The number is aligned to the right in five characters, so 16 gets three blanks in front and
  // the length is 5 for it.
  EXPECT_EQ(Narrow(text), "   16");
  OnFreshThread([] {
    rscpeft__err_from_rtab(4, 'X', 'Y', cU("TCP00"), cU("KEY"));
    const ZOR_UC *t = nullptr;
    int n = rscprti__rtab_info(4, cU("sel"), &t, nullptr);
    // The first character code is shown as a number, 'X' as 88, then comes the return code 4 and
    // the table name padded with blanks. The text is compared inside the thread that recorded the
    // error.
    EXPECT_EQ(Narrow(t, n), "sel&88&4&TCP00                         &");
  });
}

// ---------------------------------------------------------------- goldens

// The report of the calling thread's record in every combination of
// style, numbers and source headings, as one text.
std::string AllReports() {
  std::ostringstream all;
  // The order of the three loops fixes the order of the eight blocks in the golden files, so
  // changing it means writing those files anew.
  for (int style : {RSCPE_STYLE_BOXED, RSCPE_STYLE_SHORT})
    for (int w_no : {0, 1})
      for (int w_me : {1, 0}) {
        rscpsps__set_pri_style(style);
        rscpspwn__set_pri_w_no(w_no);
        rscpspwm__set_pri_w_me(w_me);
        all << "== style " << style << " numbers " << w_no << " headings " << w_me << "\n";
        std::vector<std::string> lines;
        // Prints the same record once per combination. Unlike rscpep3_err_print3, which prints an
        // entry a single time, this printer can be repeated on a record.
        rscpep4_err_print4(rscple_last_error(), CollectLine, &lines);
        for (const std::string &l : lines) all << l << "\n";
        all << "-- short list\n";
        lines.clear();
        rscpep4s_err_print4_short(rscple_last_error(), CollectLine, &lines);
        for (const std::string &l : lines) all << l << "\n";
      }
  // The options are shared by the process. They go back to boxed, no numbers and with headings, so
  // the next report starts from the same state.
  rscpsps__set_pri_style(RSCPE_STYLE_BOXED);
  rscpspwn__set_pri_w_no(0);
  rscpspwm__set_pri_w_me(1);
  return all.str();
}

using rscptest::ExpectGolden;

// Fixed sequence numbers: the call counter depends on what ran before.
void Number(std::initializer_list<int64_t> numbers) {
  // Fills the entries from the first one on. The list must not be longer than the record's entry
  // array, and the call has to run on the thread that recorded the errors.
  int i = 0;
  for (int64_t n : numbers) rscple_last_error()->entry[i++].seqNo = n;
}

TEST(RscpErrorReports, ChainOfOne) {
  RegularStart regular;
  OnFreshThread([] {
    errno = 0;
    TraceCapture quiet(1);
    rscpe__error(RSCPENOCONV, 'C', RSCP_EXPECT_ALL, kWhat, 17, 1234,
                 cU("character not convertable"), cU("CP1"), cU("1100"), -1, cU("8000"), -1);
    Number({4711});
    ExpectGolden("chain1.txt", AllReports());
  });
}

TEST(RscpErrorReports, ChainOfThree) {
  RegularStart regular;
  OnFreshThread([] {
    errno = 0;
    // RSCPEIO and RSCPEINVAL print a syslog line as soon as they are recorded. Those lines are not
    // part of the golden text, which is collected separately.
    TraceCapture quiet(1);
    rscpeff__err_from_filesystem(ENOENT, cU("open TCPDB.DAT for reading"), -1);
    rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, kWhat, 3, 200, cU("cannot read code pages"),
                 cU("CPF"), cU("TCPDB.DAT"), -1, nullptr, 0);
    rscpeas__append_source();
    // Longer than the 64 characters a parameter can hold, so the golden report shows the cut
    // value.
    UcString seventy(70, cU('x'));
    rscpe__error(RSCPEINVAL, 'I', RSCP_EXPECT_ALL, cU("@(#) $Id: //a/nlsui0.c#7 $"), 9, 77,
                 cU("language not installed"), cU("LNG"), seventy.c_str(), -1, cU("E"), -1);
    Number({1, 2, 123456789});
    ExpectGolden("chain3.txt", AllReports());
  });
}

TEST(RscpErrorReports, ChainOfSevenWithImpromptuStart) {
  OnFreshThread([] {
    errno = 0;
    TraceCapture quiet(1);
    // The four entries from lower layers form one chain without any append call, and the first
    // rscpe__error joins them as the fifth. Only the sixth and seventh errors need
    // rscpeas__append_source. No RegularStart is set here, so the reports carry the "Impromptu"
    // line.
    rscpefq__err_from_sql(-904, cU("ORA-01654: unable to extend"), -1);
    rscpefs__err_from_rsql(12);
    rscpefn__err_from_ntab(-3);
    rscpeft__err_from_rtab(4, 'K', 'L', cU("TCP00"), cU("1100"));
    rscpe__error(RSCPEBADO, 'P', RSCP_EXPECT_ALL, kWhat, 5, 55, cU("fifth"), cU("CP5"),
                 UcString(50, cU('a')).c_str(), -1, cU("b"), -1);
    rscpeas__append_source();
    rscpe__error(RSCPECALL, 'O', RSCP_EXPECT_ALL, kWhat, 6, 66, cU("sixth"), cU("CP6"), nullptr, 0,
                 nullptr, 0);
    rscpeas__append_source();
    rscpe__error(RSCPEROLLBACK, 'J', RSCP_EXPECT_ALL, kWhat, 7, 77, cU("seventh"), cU("CP7"),
                 nullptr, 0, nullptr, 0);
    EXPECT_EQ(rscple_last_error()->count, 7);
    // Five numbers for seven errors: count is 7, but the latest error is in the fifth entry. The
    // nine-digit number tries the width of its column.
    Number({10, 20, 30, 40, 100000000});
    // The reports are kept as text now, because the next recording reuses the record and the chain
    // of seven is lost.
    std::string seven = AllReports();

    // A recording without an append starts a new chain in the same record.
    rscpe__error(RSCPEINTERN, 'C', RSCP_EXPECT_ALL, kWhat, 8, 88, cU("eighth starts anew"),
                 cU("CP8"), cU("x"), -1, nullptr, 0);
    rscpeas__append_source();
    rscpe__error(RSCPEIO, 'E', RSCP_EXPECT_ALL, kWhat, 9, 99, cU("ninth"), cU("CP9"),
                 UcString(30, cU('c')).c_str(), -1, UcString(30, cU('d')).c_str(), -1);
    EXPECT_EQ(rscple_last_error()->count, 2);
    Number({5, 6});
    ExpectGolden("chain7.txt", seven + "== a new chain of two\n" + AllReports());
  });
}

TEST(RscpErrorReports, SyslogPrintByEntrySource) {
  OnFreshThread([] {
    TraceCapture one(1);
    rscpeft__err_from_rtab(4, 1, 2, cU("TCP00"), cU("KEY1"));
    rscpeff__err_from_filesystem(2, cU("TCP0C.DAT  "), -1);
    rscpe__error(RSCPEIO, 'C', RSCP_EXPECT_ALL, kWhat, 1234, 5, cU("io"), cU("F01"), cU("first"),
                 -1, cU("second"), -1);
    ASSERT_EQ(one.lines.size(), 3u);
    EXPECT_EQ(one.lines[0], "Syslog: p1: KEY1");
    // The two blanks at the end of the file system text are cut off in the syslog line.
    EXPECT_EQ(one.lines[1], "Syslog: TCP0C.DAT");
    // "firstsecond" has 11 characters and 42 blanks fill the parameter part to 53. The location
    // 1234 has only three places and shows as 123.
    EXPECT_EQ(one.lines[2], "Syslog: k F01 : firstsecond" + std::string(42, ' ') + "rscpc   123");
    one.lines.clear();
    // Recording has already printed the three entries, and each one remembers it, so printing the
    // record again adds nothing.
    rscpep3_err_print3(rscple_last_error());
    EXPECT_TRUE(one.lines.empty()) << "every entry is printed once";
  });
}

TEST(RscpErrorReports, PrintOneWritesTheFileAndRemembersIt) {
  RegularStart regular;
  rscpe__error(RSCPENOCONV, 'C', RSCP_EXPECT_ALL, kWhat, 1, 2, cU("t"), cU("K"), nullptr, 0,
               nullptr, 0);
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  rscpep1_err_print1(rscple_last_error(), f);
  // No file is passed: the text goes to the one rscpep1_err_print1 was given. So that file has to
  // stay open until this call is done.
  write_err_prot(cU("tail"), 4);
  // A report file is a trace file: UTF-16 units with 16-bit characters.
  std::string text = TraceFileText(f);
  fclose(f);
  EXPECT_EQ(text.rfind(" \n.------", 0), 0u);
  // The writer ends each text with a line feed of its own, as "tail" was passed without one.
  EXPECT_EQ(text.substr(text.size() - 5), "tail\n");
  std::vector<std::string> lines;
  // Both printers hand their lines to the given function, which drops them, so the test only
  // requires that the calls return.
  rscpep2_err_print2(rscple_last_error(), [](const ZOR_UC *, int) {});
  rscpep2s_err_print2_short(rscple_last_error(), [](const ZOR_UC *, int) {});
}

}  // namespace
