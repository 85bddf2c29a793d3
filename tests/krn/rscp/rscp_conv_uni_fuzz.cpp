// The Unicode-form methods (UTF-8 to and from UCS-2, UTF-16 and UCS-4, the
// swaps, 7-bit ASCII to UTF-16) on arbitrary text, room, modes and object
// bytes; see rscp_conv_fuzz.h.
#include "rscp_conv_fuzz.h"

namespace {
constexpr int kTry = rscpCtrlCodeCv_try, kIllegal = rscpCtrlCodeCv_illegal;
constexpr int kIgnore = rscpZOROwnChCv_ignore;
const rscpfuzz::Pair kPairs[] = {
    {"4110", "4103", kTry, kIgnore},     {"4110", "4102", kIllegal, kIgnore},
    {"4110", "4105", kTry, kIgnore},     {"4110", "4104", kIllegal, kIgnore},
    {"4110", "4101", kIllegal, kIgnore}, {"4110", "4100", kTry, kIgnore},
    {"4103", "4110", kIllegal, kIgnore}, {"4102", "4110", kTry, kIgnore},
    {"4105", "4110", kIllegal, kIgnore}, {"4104", "4110", kTry, kIgnore},
    {"4101", "4110", kTry, kIgnore},     {"4100", "4110", kIllegal, kIgnore},
    {"4102", "4103", kTry, kIgnore},     {"4105", "4104", kTry, kIgnore},
    {"1101", "4103", kTry, kIgnore},     {"1101", "4102", kTry, kIgnore},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return rscpfuzz::Drive(kPairs, sizeof kPairs / sizeof kPairs[0], data, size);
}
