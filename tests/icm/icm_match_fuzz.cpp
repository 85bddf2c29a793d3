// Both wildcard matchers against glibc's fnmatch: the first byte holds the
// prefix and case flags, the rest is "string\npattern".
#include <cstdlib>
#include <string>

#include "icm/icmtool.h"
#include "tests/icm/icm_fnmatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int prefix = data[0] & 1, ignore_case = (data[0] >> 1) & 1;
  std::string s, p;
  bool second = false;
  for (size_t i = 1; i < size; i++) {
    char c = static_cast<char>(data[i]);
    if (c == 0) continue;
    if (c == '\n' && !second)
      second = true;
    else
      (second ? p : s) += c;
  }
  // Case folding agrees with fnmatch's on 7-bit letters; bytes above are
  // compared exactly by both in the C locale.
  if (IcmPatternMatch(s.c_str(), p.c_str(), prefix, ignore_case) !=
      icmtest::OraclePatternMatch(s, p, prefix, ignore_case))
    std::abort();
  if (IcmStringMatch(s.c_str(), p.c_str()) != icmtest::OracleStringMatch(s, p)) std::abort();
  return 0;
}
