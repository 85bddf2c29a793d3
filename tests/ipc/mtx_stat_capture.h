// Mutex statistics switched on, with their lines going to a temporary file
// at trace level 1, for a scope.
#pragma once

#include <cstdio>
#include <string>

#include "ipc/mtx.h"
#include "krn/dptrc/dptrc.h"
#include "tests/include/uctest.h"

class MtxStatCapture {
 public:
  MtxStatCapture() : fp_(std::tmpfile()), saved_(ct_level) {
    MtxSetTraceFile(fp_);
    MtxSetStatisticOptions(1);
    ct_level = 1;
  }
  ~MtxStatCapture() {
    End();
    if (fp_ != nullptr) std::fclose(fp_);
  }
  MtxStatCapture(const MtxStatCapture &) = delete;
  MtxStatCapture &operator=(const MtxStatCapture &) = delete;

  // Ends the capture (statistics off, level back) and gives what came.
  std::string Text() {
    End();
    return TraceFileText(fp_);
  }

 private:
  void End() {
    if (ended_) return;
    ended_ = true;
    ct_level = saved_;
    MtxSetTraceFile(nullptr);
    MtxSetStatisticOptions(0);
  }

  std::FILE *fp_;
  int saved_;
  bool ended_ = false;
};
