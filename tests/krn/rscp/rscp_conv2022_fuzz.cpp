// ISO-2022 input through the engine: its groups and shifts (2022_tab) and
// the Japanese converters of mbconv_2022tab.
#include "rscp_convmb_fuzz.h"

namespace {
const rscpfuzz::Pair kPairs[] = {
    {"8200", "4110", -1, 0, 0},
    {"8200", "4103", -1, 0, 0},
    {"8200", "8000", -1, 0, 0},
    {"4110", "8200", -1, 0, 0},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return rscpfuzz::Run(kPairs, sizeof kPairs / sizeof kPairs[0], data, size);
}
