// UCS-4 input into single-byte output through the tables: any 32-bit value
// reaches the output step, which must never index a T2 past its end; with
// arbitrary room, modes and object bytes; see rscp_conv_fuzz.h.
#include "rscp_conv_fuzz.h"

namespace {
const rscpfuzz::Pair kPairs[] = {
    {"4104", "1100", rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore},
    {"4105", "1100", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_ignore},
    {"4105", "0120", rscpCtrlCodeCv_try, rscpZOROwnChCv_try},
    {"4104", "1160", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return rscpfuzz::Drive(kPairs, sizeof kPairs / sizeof kPairs[0], data, size);
}
