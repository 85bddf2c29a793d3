// The answers of the information and work-process exchanges, of any bytes
// and length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwconn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::vector<unsigned char> answer(data, data + size);
  unsigned char out[4];
  const int n = static_cast<int>(answer.size());
  const int info = GwIInfoAnsw(answer.data(), n, out);
  // Success and the lengths 64 and 136 must go together, both ways.
  if ((info == 0) != (n == 64 || n == 136)) __builtin_trap();
  // Cleared first, so that error text found below comes from this input's call.
  ErrClear();
  int pid = 0;
  const int wp = GwIZorWpAnsw(answer.data(), n, &pid);
  if (n < 136 && wp != INVALID_LEN) __builtin_trap();
  if (ErrIsAInfo()) {
    // Volatile keeps the compiler from dropping the walk to the text's NUL.
    volatile size_t k = 0;
    for (const ZOR_UC *p = ErrPr(); *p; ++p) k = k + 1;
  }
  return 0;
}
