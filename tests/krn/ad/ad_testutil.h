// Helpers of the admin layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "tests/include/uctest.h"

namespace adtest {

// Runs fn with the trace going to a temporary file at the given level and
// returns what was written.
template <typename F>
std::string Traced(int level, F fn) {
  FILE *file = tmpfile();
  EXPECT_NE(file, nullptr);
  FILE *saved = tf;
  const int saved_level = ct_level;
  tf = file;
  ct_level = level;
  fn();
  tf = saved;
  ct_level = saved_level;
  std::string bytes;
  rewind(file);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
  fclose(file);
  return TraceText(bytes);
}

}  // namespace adtest
