// A gateway's answer to a connect buffer, of any bytes and length, with
// error information of any form behind it: the check reads only what came.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/gw/gwconn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int version = (data[0] & 1) ? 3 : 2;
  const bool async = (data[0] & 2) != 0;
  // Exactly the bytes received, so ASan sees any read beyond.
  std::vector<unsigned char> answer(data + 1, data + size);
  unsigned char hdrVersion = 0xEE, accept = 0xEE, echo = 0xEE, snc = 0;
  ZOR_UC cp[4] = {};
  ErrClear();
  const int rc = (async ? GwIAsyncCheckAnsw : GwIConnCheckAnsw)(
      answer.data(), static_cast<int>(answer.size()), version, &hdrVersion, &accept, &echo, &snc,
      cp);
  if (rc == 0 && (hdrVersion < 1 || hdrVersion > 6 || echo > 1 || answer.size() < 64))
    __builtin_trap();
  if (ErrIsAInfo()) {
    volatile size_t n = 0;
    for (const ZOR_UC *p = ErrPr(); *p; ++p) n = n + 1;
  }
  return 0;
}
