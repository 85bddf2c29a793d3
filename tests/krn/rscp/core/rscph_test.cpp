// Host hooks: defaults, setters and getters, and what the defaults write.
#include "krn/rscp/core/rscph.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/runt/runt.h"
#include "krn/uxport/contloct.h"
#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_capture.h"

namespace {

// Each hook slot is driven through its setter, its getter or its rscpHook_ call, first with a
// substitute and then with the default that null brings back. The remaining tests call the
// defaults directly and check return codes, filled output buffers and the lines caught from stderr
// or from a TraceCapture. The slots are shared by the whole process, so a test that installs a
// substitute sets null again before it ends. The semaphore test also needs its calls in order,
// because each result depends on which thread holds the lock.
void OtherWri2(int, const ZOR_UC *, const ZOR_UC *) {}
void OtherW1(const ZOR_UC *, int) {}
// Writes exactly 16 characters and no terminator. The fixed value makes the trace lines of the
// wait test below predictable.
void OtherStamp(ZOR_UC *s) { memcpyUc(s, cU("1999123123595900"), 16); }
void OtherW2usr(int, const ZOR_UC *, int, const ZOR_UC *, int) {}
void OtherCf(const ZOR_UC *, int, const void *, int, ZOR_UC *) {}
void OtherRf(int, const void *, int, ZOR_UC *) {}
ZOR_UC *OtherLocale(int, const ZOR_UC *) { return nullptr; }

TEST(RscpHooks, NullRestoresTheDefaultAndTheReturnTraceStaysBuiltIn) {
  rscpSetHook_rslgwri2(OtherWri2);
  rscpSetHook_rslgw1param(OtherW1);
  rscpSetHook_rslgtstamp(OtherStamp);
  rscpSetHook_rstrw2usrU(OtherW2usr);
  rscpSetHook_rstrwcf__(OtherCf);
  rscpSetHook_rstr_setlocale(OtherLocale);
  EXPECT_EQ(rscpGetHook_rslgwri2(), OtherWri2);
  EXPECT_EQ(rscpGetHook_rslgw1param(), OtherW1);
  EXPECT_EQ(rscpGetHook_rslgtstamp(), OtherStamp);
  EXPECT_EQ(rscpGetHook_rstrw2usrU(), OtherW2usr);
  EXPECT_EQ(rscpGetHook_rstrwcf__(), OtherCf);
  EXPECT_EQ(rscpGetHook_rstr_setlocale(), OtherLocale);
  // Null does not leave a slot empty: the getter then answers the built-in function, so a caller
  // can call through the slot without testing it.
  rscpSetHook_rslgwri2(nullptr);
  rscpSetHook_rslgw1param(nullptr);
  rscpSetHook_rslgtstamp(nullptr);
  rscpSetHook_rstrw2usrU(nullptr);
  rscpSetHook_rstrwcf__(nullptr);
  rscpSetHook_rstr_setlocale(nullptr);
  EXPECT_EQ(rscpGetHook_rslgwri2(), dummy_rslgwri2);
  EXPECT_EQ(rscpGetHook_rslgw1param(), dummy_rslgw1param);
  EXPECT_EQ(rscpGetHook_rslgtstamp(), rscph_rslgtstamp);
  EXPECT_EQ(rscpGetHook_rstrw2usrU(), dummy_rstrw2usru);
  EXPECT_EQ(rscpGetHook_rstrwcf__(), dummy_rstrwcf__called_c_func);
  EXPECT_EQ(rscpGetHook_rstr_setlocale(), dummy_rstr_setlocale);

  // The exception among the setters: the getter still answers the built-in function after a
  // substitute was passed in, so nothing has to be restored here.
  rscpSetHook_rstrwrf__(OtherRf);
  EXPECT_EQ(rscpGetHook_rstrwrf__(), dummy_rstrwrf__return_from_c);
}

int answer = 0;
const ZOR_UC *OtherParam(const ZOR_UC *) { return cU("7"); }
int OtherLang(ZOR_UC *l) {
  *l = 'D';
  // The running count shows that the hook call reached this function once: the test sets answer to
  // 0 and expects 1 back.
  return ++answer;
}

TEST(RscpHooks, SetterInstallsAndNullRestoresForCallOnlySlots) {
  EXPECT_EQ(rscpHook_zorgparam(cU("rsts/ccc/cachesize")), nullptr);
  rscpSetHook_zorgparam(OtherParam);
  EXPECT_EQ(Narrow(rscpHook_zorgparam(cU("x"))), "7");
  rscpSetHook_zorgparam(nullptr);
  EXPECT_EQ(rscpHook_zorgparam(cU("x")), nullptr);

  ZOR_UC lang = 0;
  answer = 0;
  rscpSetHook_GetUserUsingLang(OtherLang);
  EXPECT_EQ(rscpHook_GetUserUsingLang(&lang), 1);
  EXPECT_EQ(lang, 'D');
  rscpSetHook_GetUserUsingLang(nullptr);
  // The default reports an error code and still fills the output: the 'D' left by the substitute
  // becomes 'E'. A caller that ignores the code therefore has a usable language.
  EXPECT_EQ(rscpHook_GetUserUsingLang(&lang), RSCPENOOBJ);
  EXPECT_EQ(lang, 'E');
}

TEST(RscpHooks, UserContextDefaults) {
  // Four digits and a terminator. The same buffer serves both calls, so "0000" also shows that the
  // second default overwrites the "1100" of the first.
  ZOR_UC cp[5] = {};
  EXPECT_EQ(rscpHook_GetUserUsingCodePage(cp), RSCPENOOBJ);
  EXPECT_EQ(Narrow(cp), "1100");
  EXPECT_EQ(rscpHook_GetUserFrontCodePage(cp), RSCPENOOBJ);
  EXPECT_EQ(Narrow(cp), "0000");

  // All outputs start with values other than the expected ones, so the checks below prove that the
  // default cleared them and did not merely leave them alone.
  const ZOR_UC *value = cU("x"), *builtin = cU("x");
  int flags = 9;
  rscpParamSources s{};
  s.builtin = &builtin;
  s.flags = &flags;
  EXPECT_EQ(rscpHook_zorgfparam(cU("rdisp/TRACE"), &value, &s), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(builtin, nullptr);
  EXPECT_EQ(flags, 0);
}

TEST(RscpHooks, StorageDefaultFillsAndFreesOnlyWithMark254) {
  for (int fill : {0, 1, 0x41}) {
    auto *p = static_cast<unsigned char *>(rscpHook_rstg_get(2, 0, cU("RSCPCCC "), 64, fill, -1));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], fill);
    // Any caller of the free hook must look at the mark: with 253 the default answers -1 and keeps
    // the block, with 254 it frees it and answers 0.
    EXPECT_EQ(rscpHook_rstg_free(2, p, 253, -1), -1);
    p[0] = 5;  // still ours: ASan would object to a write after free
    EXPECT_EQ(rscpHook_rstg_free(2, p, 254, -1), 0);
  }
}

TEST(RscpHooks, SyslogWriterLinesGoToTraceFunctionOneOrTwo) {
  std::string block(64, '.');
  // Replaces five dots by five letters, so the text keeps its length of 64.
  block.replace(0, 5, "param");
  const UcString text = Widen(block);
  testing::internal::CaptureStderr();
  rscpHook_rslgwri2('k', cU("F33"), text.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Syslog: k F33 : " + block + "\n");
  // 16 characters of prefix, 64 of text and the newline make 81.
  EXPECT_EQ(err.size(), 81u);

  // From here on trace function 2 is captured. The CPT and E10 lines arrive there without a
  // newline, and stderr stays empty.
  TraceCapture two(2);
  testing::internal::CaptureStderr();
  rscpHook_rslgwri2('k', cU("CPT"), text.c_str());
  rscpHook_rslgwri2('i', cU("E10"), text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.lines[0], "Syslog: k CPT : " + block);
  EXPECT_EQ(two.lines[1].substr(0, 16), "Syslog: i E10 : ");
}

TEST(RscpHooks, SyslogParameterLinesAreCut) {
  TraceCapture one(1);
  // Longer than a trace line may be, so that both ways of writing a parameter have to cut it.
  const UcString long_text(300, cU('x'));
  rscpHook_rslgw1param(long_text.c_str(), 300);
  rscpSlogParam params[2] = {{3, cU("abc")}, {300, long_text.c_str()}};
  rscpHook_rslgwparams(2, params);
  ASSERT_EQ(one.lines.size(), 3u);
  // The limit covers the whole line, prefix included: 8 + 192 = 200 here and 12 + 188 = 200 for
  // the p2 line below. The short p1 line is not padded.
  EXPECT_EQ(one.lines[0], "Syslog: " + std::string(192, 'x'));
  EXPECT_EQ(one.lines[1], "Syslog: p1: abc");
  EXPECT_EQ(one.lines[2], "Syslog: p2: " + std::string(188, 'x'));
}

TEST(RscpHooks, StampOfAFixedLocalTime) {
  // The test runs with TZ set to Central European time (see the build file).
  time_t t = 1796937099;  // 2026-12-10 21:11:39 UTC = 22:11:39 CET
  struct tm tm {};
  ASSERT_NE(localtime_cont_r(&t, &tm), nullptr);
  // 16 characters plus a terminator, which stays zero from the initialisation even if only the 16
  // are written.
  ZOR_UC stamp[17] = {};
  rscph_format_stamp(&tm, stamp);
  // Year, month, day, hour, minute and second take 14 digits; the last two are 00. A null time
  // gives 16 zeros instead of a failure.
  EXPECT_EQ(Narrow(stamp), "2026121022113900");
  rscph_format_stamp(nullptr, stamp);
  EXPECT_EQ(Narrow(stamp), "0000000000000000");

  rscpHook_rslgtstamp(stamp);
  EXPECT_EQ(rslgtch(stamp), 1) << Narrow(stamp);
}

TEST(RscpHooks, WaitBeforeClearingFramesTheSleep) {
  // Static, because a lambda that captures nothing can still reach it, and only such a lambda
  // converts to a plain function pointer.
  static unsigned slept = 99;
  rscpSetHook_rstr_sleep([](unsigned s) {
    slept = s;
    return 0u;
  });
  rscpSetHook_rslgtstamp(OtherStamp);
  TraceCapture one(1);
  EXPECT_EQ(rscpHook_WaitBefClearCCCC(2), 0u);
  // Both slots are restored before the checks: a failing ASSERT leaves the test at once and would
  // otherwise leave the substitutes to later tests.
  rscpSetHook_rstr_sleep(nullptr);
  rscpSetHook_rslgtstamp(nullptr);
  EXPECT_EQ(slept, 2u);
  ASSERT_EQ(one.lines.size(), 2u);
  EXPECT_EQ(one.lines[0], "1999123123595900 WaitBeforeClearing...");
  EXPECT_EQ(one.lines[1], "1999123123595900 ...Clearing CCCC now.");
}

TEST(RscpHooks, CacheAllocationDefault) {
  void *block = reinterpret_cast<void *>(1);
  int flag = 7, attached = 7, destroyed = 0;
  const ZOR_UC *alloc = nullptr;
  ASSERT_EQ(rscpHook_AllocateCCCC(&block, &flag, &attached, &alloc, 6368, 64, 24, 12), 0);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(attached, 0);
  EXPECT_EQ(Narrow(alloc), "malloc");
  EXPECT_EQ(rscpHook_ReleaseCCCC(block, 65, &destroyed), 0);
  EXPECT_EQ(destroyed, 1);

  // Out of memory: recorded as F33, reported through the syslog line.
  testing::internal::CaptureStderr();
  // No allocator can serve half the address space. The variable block still holds the released
  // address, so finding null afterwards shows that the failing call overwrites it.
  EXPECT_EQ(rscpHook_AllocateCCCC(&block, &flag, &attached, &alloc, SIZE_MAX / 2, 64, 24, 12),
            RSCPEINTERN);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(block, nullptr);
  EXPECT_NE(err.find("Syslog: k F33 : "), std::string::npos) << err;
  ZOR_UC text[80];
  int n = rscpeFinalErrorText(rscple_last_error(), text, sizeof text);
  EXPECT_EQ(Narrow(text, n), "cannot malloc for char code convert cache");
}

TEST(RscpHooks, SemaphoreLocksBeforeTheThreadLibraryAndRefusesBadUse) {
  // The thread library is not initialised in this test program: a mutex of
  // it would idle, the cache semaphore must not.
  ASSERT_EQ(rscpHook_GetSemaphore(1, 0), 0);
  // Ownership is tied to the thread, so the refusal needs a second one. Its error record must be
  // read inside the lambda, since the main thread would see its own record.
  std::thread([] {
    EXPECT_EQ(rscpHook_RelSemaphore(2, 0), RSCPEINTERN);  // not the holder
    ZOR_UC key[3];
    memcpyUc(key, rscple_last_error()->entry[0].key, 3);
    EXPECT_EQ(Narrow(key, 3), "F29");
  }).join();
  // The main thread still holds the semaphore from the first call. A second request is answered
  // with an error instead of waiting for itself.
  EXPECT_EQ(rscpHook_GetSemaphore(3, 0), RSCPEINTERN);  // would deadlock
  EXPECT_EQ(rscpHook_RelSemaphore(4, 0), 0);
  EXPECT_EQ(rscpHook_Init1Semaphore(25, 0), 0);
  EXPECT_EQ(rscpHook_Init2Semaphore(26, 0), 0);
  EXPECT_EQ(rscpHook_GetWritePermission(1, 0), 0);
  EXPECT_EQ(rscpHook_RelWritePermission(1, 0), 0);
}

TEST(RscpHooks, SemaphoreDescription) {
  // Four combinations of a known or null caller with a zero or nonzero location; each part is left
  // out of the first line when it is missing.
  struct Form {
    const ZOR_UC *caller;
    int location, level;
    std::vector<std::string> lines;
  } forms[] = {
      {cU("rscpi_init"),
       25,
       1,
       {"ThrMtx'CCC' by rscpi_init at 25", "Thread library is *not* initialized."}},
      {nullptr, 7, 1, {"ThrMtx'CCC' caller at 7", "Thread library is *not* initialized."}},
      {cU("x"), 0, 1, {"ThrMtx'CCC' by x", "Thread library is *not* initialized."}},
      {nullptr,
       0,
       1,
       {"ThrMtx'CCC': rscph_DescrSemaphore was called", "Thread library is *not* initialized."}},
  };
  for (const Form &f : forms) {
    std::vector<std::string> got;
    int idle = 0;
    EXPECT_EQ(rscpHook_DescrSemaphore(f.caller, f.location, CollectLine, &got, f.level, &idle), 0);
    EXPECT_EQ(got, f.lines);
    EXPECT_EQ(idle, 1);
  }
  std::vector<std::string> got;
  // Level 3 adds a line about the calling thread, and the idle output may be null.
  rscpHook_DescrSemaphore(cU("x"), 1, CollectLine, &got, 3, nullptr);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].rfind("This is thread '", 0), 0u);
}

TEST(RscpHooks, MessageExitDefaultReturns) {
  rscpHook_zor_dext(10, cU("TS"), 5, 0, 2, cU("a"), 1, cU("b"), 1);
  SUCCEED() << "the process goes on";
}

TEST(RscpHooks, TraceSwitchArray) {
  EXPECT_FALSE(rscph_function_trace_on());
  // Only entry 1 is nonzero, and that is enough to make the function trace count as switched on.
  static unsigned char on[32] = {0, 1};
  rscpSetHook_rstrswbptr(on);
  EXPECT_TRUE(rscph_function_trace_on());
  rscpSetHook_rstrswbptr(nullptr);
  EXPECT_EQ(rscpHook_rstrswbptr(), dummy_rstrswb);
}

// The hook numbers its categories 1 LC_COLLATE, 2 LC_CTYPE, 4 LC_NUMERIC;
// other numbers are refused rather than passed to the C library.
TEST(RscpHooks, SetlocaleDefaultAnswersTheQueryInItsOwnCategories) {
  const std::pair<int, int> categories[] = {{1, LC_COLLATE}, {2, LC_CTYPE}, {4, LC_NUMERIC}};
  for (auto [hook, c] : categories) {
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string want = setlocale(c, nullptr);
    EXPECT_EQ(Narrow(rscpHook_rstr_setlocale(hook, nullptr)), Narrow(want.c_str())) << hook;
  }
  EXPECT_EQ(rscpHook_rstr_setlocale(LC_ALL, nullptr), nullptr);
  EXPECT_EQ(rscpHook_rstr_setlocale(3, nullptr), nullptr);
}

}  // namespace
