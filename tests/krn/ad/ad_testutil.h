// Helpers of the admin layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "tests/include/traced.h"
#include "tests/include/uctest.h"

namespace adtest {

// What fn writes to the default trace at the given level (TracedTo).
template <typename F>
std::string Traced(int level, F fn) {
  return TracedTo(tf, ct_level, level, fn);
}

}  // namespace adtest
