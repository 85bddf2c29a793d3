// SNC frames from a peer: the reader steps through a buffer of any bytes
// frame by frame. Every success must consume at least the fixed header and
// stay inside the used length; token, data and extension fields must lie
// inside the frame. The buffer is an exact heap copy, so a read past the
// used length is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/snc/sncint.h"

namespace {

bool Inside(const void *p, size_t n, const unsigned char *lo, const unsigned char *hi) {
  if (n == 0) return p == nullptr;
  const auto *b = static_cast<const unsigned char *>(p);
  return b >= lo && b + n <= hi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static FILE *sink = fopen("/dev/null", "w");
  ntf = sink;
  ct_level = data[0] & 3;
  std::vector<unsigned char> copy(data + 1, data + size);
  size_t at = 0;
  while (at < copy.size()) {
    SNC_BUFFER in{copy.data() + at, 0, 0, copy.size() - at};
    SNC_FRAME_INFO fi{};
    if (SncPUnFrame(nullptr, &in, &fi) != SNCERR_OK) break;
    const unsigned char *lo = in.data, *hi = in.data + fi.total_len;
    if (fi.total_len < SNC_FRAME_HEADER || fi.total_len > in.used) __builtin_trap();
    if (!Inside(fi.token.value, fi.token.length, lo, hi) ||
        !Inside(fi.data.value, fi.data.length, lo, hi))
      __builtin_trap();
    for (const SNC_FRAME_FIELD &f : fi.ext)
      if (!Inside(f.value, f.length, lo, lo + fi.header_len)) __builtin_trap();
    if (fi.qop_min != 0 && !(fi.qop_min <= fi.qop_use && fi.qop_use <= fi.qop_max))
      __builtin_trap();
    at += fi.total_len;
  }
  return 0;
}
