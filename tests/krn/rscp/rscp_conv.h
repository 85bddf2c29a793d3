// Test helpers for conversions through the engine: one call of
// rscpCConvert with room for all, and glibc's iconv of a whole buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "rscp_text.h"
#include "rscpcv_harness.h"

namespace rscptest {

// One call with room for any output of the input.
inline Result Convert(rscpCObj_t &o, const std::string &in) { return Convert(o, in, Roomy(in)); }

}  // namespace rscptest
