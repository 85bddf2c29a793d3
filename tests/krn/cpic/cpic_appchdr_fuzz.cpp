// The header trace over any header and parameter bytes: the first byte
// picks the direction and whether a parameter block follows; the header
// and the block are the next 80 and 340 bytes (zeros where the input ends).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "krn/cpic/cpicstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  if (size == 0 || sink == nullptr) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  ZOR_RAW header[CPIC_APPC_HDR_SIZE] = {};
  ZOR_RAW params[CPIC_ZOR_PARAMS_SIZE] = {};
  const size_t h = size < sizeof header ? size : sizeof header;
  memcpy(header, data, h);
  const size_t p = size - h < sizeof params ? size - h : sizeof params;
  memcpy(params, data + h, p);
  static CONV_PROTO entry{};
  entry.trace_level = 2;
  entry.trace_file = sink;
  STIAnalyzeAppcHdr(&entry, header, (mode & 2) ? params : nullptr,
                    (mode & 1) ? CPIC_HDR_REQUEST : CPIC_HDR_RESPONSE);
  return 0;
}
