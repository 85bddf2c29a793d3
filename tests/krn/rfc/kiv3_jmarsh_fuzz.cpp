// Java strings reach the library as modified UTF-8 from any Java caller:
// the decoder must stay inside both buffers, always terminate, and give a
// result that converts back within the bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krn/rfc/jmarshint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int capacity = data[0] % 40;  // small capacities hit the bound often
  std::vector<char> text(data + 1, data + size);
  text.push_back(0);
  std::vector<char> dst(capacity > 0 ? capacity : 1);
  int len = -1;
  int rc = JmIUtf8sToUcs(dst.data(), capacity, &len, text.data());
  if (capacity < 1) {
    if (rc != JMARSH_CONV_INVAL) abort();
    return 0;
  }
  if (rc != JMARSH_OK && rc != JMARSH_TOOLONG) abort();
  if (len < 0 || len >= capacity || dst[len] != 0 ||
      std::strlen(dst.data()) != static_cast<size_t>(len))
    abort();
  std::vector<char> back(2 * static_cast<size_t>(len) + 1);
  unsigned blen = 0;
  if (JmIUcsToUtf8s(back.data(), back.size(), &blen, dst.data()) != JMARSH_OK) abort();
  return 0;
}
