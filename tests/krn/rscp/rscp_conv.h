// Test helpers for conversions through the engine: one call of
// rscpCConvert with room for all, and glibc's iconv of a whole buffer.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "krn/rscp/rscpc.h"
#include "krn/rscp/rscpcv.h"
#include "rscpcv_harness.h"

namespace rscptest {

// One call with room for any output of the input.
inline Result Convert(rscpCObj_t &o, const std::string &in) { return Convert(o, in, Roomy(in)); }

// glibc's iconv of a whole buffer; false when it refuses any of it.
inline bool Iconv(const char *to, const char *from, const std::string &in, std::string *out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(in.size() * 8 + 64, '\0');
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  char *dst = &(*out)[0];
  size_t dstLeft = out->size();
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  out->resize(out->size() - dstLeft);
  iconv_close(cd);
  return ok;
}

}  // namespace rscptest
