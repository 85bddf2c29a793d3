// What the SNC tests share: the SNC trace captured in memory at a chosen
// level, and a Python result for a reference written apart from the code.
#pragma once

#include <string>

#include "krn/snc/sncint.h"

struct SncTraceCapture {
  explicit SncTraceCapture(int level);
  ~SncTraceCapture();
  // The trace so far, without thread prefixes.
  std::string Text();

  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = nullptr;
  FILE *saved_ntf;
  int saved_level;
  int saved_res;
};

// Standard output of python3 -c script.
std::string RunPython(const std::string &script);
