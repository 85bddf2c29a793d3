// Shared fixture of the trace tests: a clock, local time and thread id set
// by the test, a scratch stream and the writer back in its load state.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "krn/dptrc/dptrcint.h"
#include "tests/include/uctest.h"

namespace dptrc_test {

inline struct timeval g_now = {1700000000, 0};  // Tue Nov 14 22:13:20 2023 UTC
inline unsigned long g_thr = 42;

inline int FakeNow(struct timeval *tv) {
  *tv = g_now;
  return 0;
}
inline struct tm *FakeLocal(const time_t *t, struct tm *tm) { return gmtime_r(t, tm); }
inline unsigned long FakeThr(void) { return g_thr; }

// Everything a stream received so far, in bytes.
inline std::string RawContents(FILE *fp) {
  fflush(fp);
  long pos = ftell(fp);
  rewind(fp);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  fseek(fp, pos, SEEK_SET);
  return s;
}

// Everything a stream received so far, as text (see TraceText).
inline std::string Contents(FILE *fp) { return TraceText(RawContents(fp)); }

// The default trace file and level for one scope: a scratch stream becomes
// tf at the given level; both come back, and the stream is closed, when the
// scope ends (also when an assertion leaves the test early).
class TraceTo {
 public:
  explicit TraceTo(int level) : saved_tf_(tf), saved_level_(ct_level), fp_(tmpfile()) {
    tf = fp_;
    ct_level = level;
  }
  ~TraceTo() {
    tf = saved_tf_;
    ct_level = saved_level_;
    if (fp_) fclose(fp_);
  }
  TraceTo(const TraceTo &) = delete;
  TraceTo &operator=(const TraceTo &) = delete;

  FILE *fp() const { return fp_; }
  std::string Out() const { return Contents(fp_); }

 private:
  FILE *saved_tf_;
  int saved_level_;
  FILE *fp_;
};

class TraceTest : public ::testing::Test {
 protected:
  FILE *fp = nullptr;

  void SetUp() override {
    DpIResetForTest();
    g_now = {1700000000, 0};
    g_thr = 42;
    DpISetClock(FakeNow, FakeLocal);
    DpISetThreadIdFunc(FakeThr);
    ct_level = 2;
    fp = tmpfile();
    ASSERT_NE(fp, nullptr);
  }

  void TearDown() override {
    DpIResetForTest();
    if (fp) fclose(fp);
  }

  std::string Out() { return Contents(fp); }
};

}  // namespace dptrc_test
