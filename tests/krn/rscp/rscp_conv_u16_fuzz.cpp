// UTF-16 input through the output tables (nu16le_get_tab and its kin) on
// arbitrary text, room, modes and object bytes; see rscp_conv_fuzz.h.
#include "rscp_conv_fuzz.h"

namespace {
const rscpfuzz::Pair kPairs[] = {
    {"4103", "1100", rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore},      // nu16le_get_tab
    {"4102", "8000", rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore},      // nu16be_get_tab
    {"4103", "1100", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_ignore},  // ncu16get_tab
    {"4102", "8000", rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try},     // su16get_tab
    {"4103", "8000", rscpCtrlCodeCv_try, rscpZOROwnChCv_try},         // su16get_tab
    {"4103", "4104", rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore},      // into UCS-4
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return rscpfuzz::Drive(kPairs, sizeof kPairs / sizeof kPairs[0], data, size);
}
