// The substitution engine: a made-up table of "name=value" lines is built
// into a store; every build must end and keep every value within its limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "flat/pfint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PfISetQuiet(true);
  zorpardem();
  std::deque<std::string> texts;
  std::vector<PfDefaultRow> rows;
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  while (at < in.size() && rows.size() < 64) {
    size_t nl = in.find('\n', at);
    std::string line = in.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? in.size() : nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = line.substr(0, eq);
    if (name.find('\0') != std::string::npos) continue;
    texts.push_back(name);
    const char *n = texts.back().c_str();
    texts.push_back(line.substr(eq + 1));
    rows.push_back({n, texts.back().c_str()});
  }
  rows.push_back({nullptr, nullptr});
  PfIResetForTest(rows.data());
  for (size_t i = 0; rows[i].name; ++i) {
    const char *v = zorgparam(rows[i].name);
    if (!v || std::strlen(v) > PF_POOL_CHUNK) __builtin_trap();
    const char *d = zorgdefparam(rows[i].name);
    if (!d || std::strlen(d) > PF_POOL_CHUNK) __builtin_trap();
  }
  PfIResetForTest(nullptr);  // the next input must not see this table
  return 0;
}
