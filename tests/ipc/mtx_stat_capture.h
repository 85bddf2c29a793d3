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
  MtxStatCapture() { MtxSetStatisticOptions(1); }
  ~MtxStatCapture() { MtxSetStatisticOptions(0); }
  MtxStatCapture(const MtxStatCapture &) = delete;
  MtxStatCapture &operator=(const MtxStatCapture &) = delete;

  // Ends the capture (statistics off, trace file and level back) and gives
  // what came.
  std::string Text() {
    MtxSetStatisticOptions(0);
    return trace_.Text();
  }

 private:
  ScopedTraceFile<FILE *, DpRelaxed<int>> trace_{mtxTrc, ct_level, 1};
};
