// ICM tools: bounded copies, the matchers against glibc's fnmatch, names,
// UUID text against Python's uuid module, time and the log suppression.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <string>

#include "icm/icmtab.h"
#include "icm/icmtool.h"
#include "krn/uxport/contloct.h"
#include "tests/icm/icm_fnmatch.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

// Tests the ICM helpers for strings, patterns, paths, UUIDs, time and log suppression, mostly with
// short literal cases. The pattern matchers are checked in three ways: fixed cases in narrow and
// wide form, random input compared with oracle functions, and long input with many stars. The UUID
// text is compared with what a python3 child process prints. Strings returned by the duplicating
// helpers and by IcmDirname are on the heap, and the caller frees them. Only the log suppression
// test depends on state that outlives it within the process.
TEST(IcmTools, BoundedCopies) {
  char buf[8] = "xxxxxxx";
  // The size counts the terminator, so 4 leaves room for three characters and 1 for none.
  EXPECT_STREQ(Icmstrncpy(buf, "abcdef", 4), "abc");
  EXPECT_STREQ(Icmstrncpy(buf, "abcdef", 1), "");
  std::strcpy(buf, "keep");
  // Size 0 must write nothing, not even a terminator.
  Icmstrncpy(buf, "abcdef", 0);
  EXPECT_STREQ(buf, "keep");
  ZOR_UC ubuf[8];
  EXPECT_EQ(Narrow(IcmstrncpyU(ubuf, cU("abcdefghijk"), 8)), "abcdefg");
  EXPECT_EQ(Narrow(IcmstrncpyU(ubuf, cU("ab"), 8)), "ab");
}

TEST(IcmTools, CaseInsensitiveSearchAndLexicalOrder) {
  const ZOR_UC *hay = cU("Content-Type: Text");
  // The result points into the searched string: "Content-" is 8 characters long.
  EXPECT_EQ(IcmstristrU(hay, cU("type")), hay + 8);
  EXPECT_EQ(IcmstristrU(hay, cU("")), hay);
  EXPECT_EQ(IcmstristrU(hay, cU("texts")), nullptr);
  // Length decides before content: "b" sorts below "aa" because it is shorter. Only strings of
  // equal length are compared byte by byte.
  EXPECT_EQ(strcmplexA7("b", "aa"), -1);
  EXPECT_EQ(strcmplexA7("ab", "aa"), 1);
  EXPECT_EQ(strcmplexA7("ab", "ab"), 0);
  EXPECT_EQ(strcmplexA7("\xff", "a"), 1);  // unsigned bytes
}

TEST(IcmTools, SevenBitCopies) {
  ZOR_UC *u = strdupA7sToUcs("abc");
  EXPECT_EQ(Narrow(u), "abc");
  std::free(u);
  // A character beyond 7 bits becomes one '#', so the length stays the same.
  UcString text = Widen("a\xe9z");
  char *a = strdupUcsToA7s(text.c_str());
  EXPECT_STREQ(a, "a#z");
  std::free(a);
}

// With prefix set, the pattern only has to match the start of the string: "a?" takes "ab" from
// "abc" and ignores the "c". A lone '[' is an ordinary character, and a backslash at the end of
// the pattern matches nothing here.
TEST(IcmMatch, NamedCases) {
  struct Case {
    const char *s, *p;
    int prefix, ignore_case, want;
  } cases[] = {
      {"abc", "a*", 0, 0, 1},  {"abc", "a?", 0, 0, 0},    {"abc", "a?", 1, 0, 1},
      {"ABC", "a*c", 0, 1, 1}, {"a*c", "a\\*c", 0, 0, 1}, {"abc", "ab\\", 0, 0, 0},
      {"", "*", 0, 0, 1},      {"a[b", "a[b", 0, 0, 1},   {"abc", "", 1, 0, 1},
      {"", "", 0, 0, 1},       {"abc", "", 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IcmPatternMatch(c.s, c.p, c.prefix, c.ignore_case), c.want) << c.s << " " << c.p;
    EXPECT_EQ(IcmPatternMatchU(Widen(c.s).c_str(), Widen(c.p).c_str(), c.prefix, c.ignore_case),
              c.want);
  }
  // This is not a plain substring search: "xxabcyy" contains "xabc", yet "?abc" must give 0. An
  // empty pattern gives 0 too, while "*" matches even the empty string.
  struct SCase {
    const char *s, *p;
    int want;
  } subs[] = {
      {"xxabcyy", "abc", 1}, {"xxabcyy", "?abc", 0}, {"xabc", "?abc", 1}, {"xxabcyy", "*bc", 1},
      {"ab", "abc", 0},      {"abc", "", 0},         {"", "a", 0},        {"xx*yy", "\\*y", 1},
      {"", "*", 1},          {"xab", "a*b", 1},
  };
  for (const SCase &c : subs) {
    EXPECT_EQ(IcmStringMatch(c.s, c.p), c.want) << c.s << " " << c.p;
    EXPECT_EQ(IcmStringMatchU(Widen(c.s).c_str(), Widen(c.p).c_str()), c.want);
  }
}

TEST(IcmMatch, AgreesWithFnmatch) {
  // The fixed seed makes each run draw the same cases, so a mismatch can be repeated. Adding or
  // reordering draws changes all the cases after it.
  std::mt19937 rng(61);
  const char pattern_chars[] = "ab*?\\[A";
  const char string_chars[] = "abAB*?\\[";
  auto make = [&](const char *alphabet, size_t n, int max_len) {
    std::string s;
    int len = static_cast<int>(rng() % (max_len + 1));
    for (int i = 0; i < len; i++) s += alphabet[rng() % n];
    return s;
  };
  for (int i = 0; i < 100000; i++) {
    // 7 and 8 are the alphabet lengths without the terminator and must follow changes to the
    // arrays. The last argument is the greatest length, and 0 is drawn too.
    std::string p = make(pattern_chars, 7, 7), s = make(string_chars, 8, 9);
    int prefix = rng() % 2, ignore_case = rng() % 2;
    ASSERT_EQ(IcmPatternMatch(s.c_str(), p.c_str(), prefix, ignore_case),
              icmtest::OraclePatternMatch(s, p, prefix, ignore_case))
        << "'" << s << "' '" << p << "' prefix " << prefix << " case " << ignore_case;
    ASSERT_EQ(IcmStringMatch(s.c_str(), p.c_str()), icmtest::OracleStringMatch(s, p))
        << "'" << s << "' '" << p << "'";
  }
}

TEST(IcmMatch, NoExponentialBacktracking) {
  // The string has no 'b', so every pattern below must fail, but only after its stars have had
  // 10000 characters to divide among themselves.
  std::string s(10000, 'a');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IcmPatternMatch(s.c_str(), "*a*a*a*a*a*a*b", 0, 0), 0);
  EXPECT_EQ(IcmStringMatch(s.c_str(), "*a*a*a*a*a*a*b"), 0);
  EXPECT_EQ(IcmStringMatch(s.c_str(), "a*a*a*a*a*a*b"), 0);
  EXPECT_EQ(IcmPatternMatchU(Widen(s).c_str(), cU("*a*a*a*a*a*a*b"), 1, 1), 0);
  // A guard against exponential work, not a speed test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(IcmTools, Names) {
  EXPECT_EQ(Narrow(IcmBasename(cU("dir/sub/file"))), "file");
  EXPECT_EQ(Narrow(IcmBasename(cU("file"))), "file");
  // The directory keeps its last separator, which may be a slash or a backslash, whichever comes
  // later. A path without one gives ".".
  struct Case {
    const ZOR_UC *path;
    const char *dir;
  } cases[] = {{cU("dir/sub/file"), "dir/sub/"},
               {cU("file"), "."},
               {cU("c:\\x\\f"), "c:\\x\\"},
               {cU("/f"), "/"},
               {cU("a\\b/c"), "a\\b/"}};
  for (const Case &c : cases) {
    ZOR_UC *d = IcmDirname(c.path);
    EXPECT_EQ(Narrow(d), c.dir);
    std::free(d);
  }
  EXPECT_EQ(Narrow(IcmMpiGetErrorText(10)), "buffer not ready - timeout");
  EXPECT_EQ(Narrow(IcmMpiGetErrorText(17)), "MPI version conflict");
  EXPECT_EQ(Narrow(IcmMpiGetErrorText(18)), "unknown MPI error");
  EXPECT_EQ(Narrow(IcmMpiGetErrorText(-1)), "unknown MPI error");
}

// Python's uuid module reads the same 16 bytes as little-endian fields.
TEST(IcmTools, PrintableUuidAgreesWithPython) {
  std::mt19937 rng(7);
  for (int round = 0; round < 8; round++) {
    unsigned char u[16];
    std::string hex;
    for (unsigned char &b : u) {
      b = static_cast<unsigned char>(rng());
      char h[3];
      std::snprintf(h, 3, "%02x", b);
      hex += h;
    }
    std::string cmd = "python3 -c \"import uuid; print(str(uuid.UUID(bytes_le=bytes.fromhex('" +
                      hex + "'))).upper())\"";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    // popen succeeds as soon as the shell starts, so a missing python3 shows up here as no output.
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    std::string want(line);
    want.erase(want.find_last_not_of('\n') + 1);
    ZOR_UC buf[48];
    EXPECT_EQ(Narrow(IcmGetPrintableUUID(u, buf, 48)), want);
  }
  unsigned char u[16] = {};
  // The text needs only 37 characters with its terminator, but the function refuses 47 and accepts
  // 48.
  ZOR_UC small[47];
  EXPECT_EQ(Narrow(IcmGetPrintableUUID(u, small, 47)), "?");
}

TEST(IcmTools, TimeZoneOffsetAndPid) {
  struct tm tm {};
  int minutes = IcmGetTZOffset(&tm);
  time_t now = time(nullptr);
  // The two functions differ in unit and sign: an offset of -3600 seconds corresponds to 60
  // minutes.
  EXPECT_EQ(minutes, static_cast<int>(-ContLoctGetTimeZoneOffset(now) / 60));
  // tm_year counts from 1900, so 124 is 2024. The zeroed struct passes only if the call filled it
  // in.
  EXPECT_GE(tm.tm_year, 124);
  EXPECT_EQ(IcmGetPid(), static_cast<int>(getpid()));
}

// Slots keep their time for the process: a run starts from slot 3 just
// written, and shows that slots are separate on a slot no earlier run in
// the process used, while one is left.
TEST(IcmTools, SysLogSuppression) {
  // Static, so that repeated runs in one process move on to a fresh slot each time. It starts
  // after slot 3, which every run uses.
  static int unused = 4;
  // The negative interval makes this return 1 whatever time the slot holds, and the call stores a
  // new time for the next check.
  EXPECT_EQ(IcmCheckSysLogCondition(3, -3600), 1);  // the interval has passed
  EXPECT_EQ(IcmCheckSysLogCondition(3, 60), 0);
  if (unused < ICM_SYSLOG_CONDITIONS) EXPECT_EQ(IcmCheckSysLogCondition(unused++, 60), 1);
  EXPECT_EQ(IcmCheckSysLogCondition(3, 60), 0);
  // An index outside the slots is never suppressed, so the second call returns 1 as well.
  for (int bad : {-1, 12, 1 << 30}) {
    EXPECT_EQ(IcmCheckSysLogCondition(bad, 60), 1);
    EXPECT_EQ(IcmCheckSysLogCondition(bad, 60), 1);  // nothing stored
  }
}

}  // namespace
