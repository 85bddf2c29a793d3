// Shift-JIS, GBK, Big5 and GB 18030 through the engine, both ways and
// between each other and the ISO-2022 page.
#include "rscp_convmb_fuzz.h"

namespace {
const rscpfuzz::Pair kPairs[] = {
    {"8000", "4103", -1, 0, 0},
    {"4103", "8000", -1, 0, 0},
    {"8000", "8200", -1, 0, 0},
    {"8400", "4110", -1, 0, 0},
    {"4110", "8400", -1, 0, 0},
    {"8300", "4103", -1, 0, 0},
    {"4110", "8300", -1, 0, 0},
    {"8402", "4103", -1, 0, 0},
    {"4103", "8402", -1, 0, 0},
    {"8300", "8340", -1, 0, 0},
    {"8000", "8300", rscpm_mbconv_tab, NLS_shiftJIS, NLS_tradiCh},
    {"8400", "8000", rscpm_mbconv_tab, NLS_GBK_Ch, NLS_shiftJIS},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return rscpfuzz::Run(kPairs, sizeof kPairs / sizeof kPairs[0], data, size);
}
