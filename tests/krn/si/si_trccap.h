// The library trace captured into a temporary file, for the socket-interface
// tests of every tree (the Windows one under wine among them).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "tests/include/uctest.h"

namespace sitest {

// A temporary file that goes when it is closed. Windows' tmpfile wants the
// drive's root directory, which need not be writable: there it lies in the
// user's temporary directory instead. Null when none can be made.
inline FILE *TempTraceFile() {
#if defined(_WIN32)
  wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"trc", 0, path) == 0)
    return nullptr;
  return _wfopen(path, L"w+bD");
#else
  return std::tmpfile();
#endif
}

// Sends the library trace to a temporary file at `level` for the lifetime
// of the object and lets a test read what was written.
class TraceCapture {
 public:
  explicit TraceCapture(int level) : fp_(TempTraceFile()), saved_fp_(tf), saved_level_(ct_level) {
    tf = fp_;
    ct_level = level;
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;
  ~TraceCapture() {
    tf = saved_fp_;
    ct_level = saved_level_;
    if (fp_ != nullptr) std::fclose(fp_);
  }
  std::string Text() { return Read(fp_); }
  // All that a trace file holds so far, as text (see TraceText); later
  // lines go on at its end.
  static std::string Read(FILE *fp) { return TraceFileText(fp); }

 private:
  FILE *fp_;
  FILE *saved_fp_;
  int saved_level_;
};

}  // namespace sitest
