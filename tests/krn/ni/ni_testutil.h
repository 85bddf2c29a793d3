// Helpers of the NI tests: the thread's error information as fields, and a
// trace file the test reads back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace nitest {

inline std::string Fld(int f) { return ErrGetFld(f); }
inline std::string Detail() { return Fld(ERR_FLD_DETAIL); }
inline int Rc() { return atoi(ErrGetFld(ERR_FLD_RC)); }

// A call refused with NIEINVAL whose error information holds `detail`;
// the record is cleared for the next call.
inline ::testing::AssertionResult RefusedWith(int rc, const std::string& detail) {
  std::string got = Detail();
  int recorded = Rc();
  ErrFree();
  if (rc == NIEINVAL && recorded == NIEINVAL && got.find(detail) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rc " << rc << ", recorded " << recorded << ", detail '" << got
                                       << "', wanted '" << detail << "'";
}

// Points the global trace file at a temporary file for the test's life.
class TraceCapture {
 public:
  explicit TraceCapture(int level = 3) : saved_(tf), savedLevel_(ct_level) {
    fp_ = tmpfile();
    tf = fp_;
    ct_level = level;
  }
  ~TraceCapture() {
    tf = saved_;
    ct_level = savedLevel_;
    fclose(fp_);
  }
  std::string Text() {
    DpLock();
    fflush(fp_);
    DpUnlock();
    std::string s;
    rewind(fp_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp_)) > 0) s.append(buf, n);
    return s;
  }
  bool Has(const std::string& needle) { return Text().find(needle) != std::string::npos; }
  void Clear() {
    DpLock();
    fflush(fp_);
    fp_ = freopen(nullptr, "w+", fp_);
    tf = fp_;
    DpUnlock();
  }
  FILE* fp() { return fp_; }

 private:
  FILE* fp_;
  FILE* saved_;
  int savedLevel_;
};

}  // namespace nitest
