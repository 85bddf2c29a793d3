// The text forms of double-byte characters (written by mbconv_tab, read by
// mbget_tab) and the 16-bit character numbers of mbs16_tab. The repository
// has no tables of these kinds: the objects are posed on real pairs.
#include "rscp_convmb_fuzz.h"

namespace {
const rscpfuzz::Pair kPairs[] = {
    {"8000", "1100", rscpm_mbconv_tab, NLS_shiftJIS, NLS_GOF_A},
    {"8000", "1100", rscpm_mbconv_tab, NLS_EUC, NLS_GOF_E},
    {"8000", "1100", rscpm_mbconv_tab, NLS_simplCh_sJIS_L1, NLS_GOF_A},
    {"1100", "4110", rscpm_mbget_tab, NLS_GOF_A, NLS_UTF_8},
    {"1100", "8000", rscpm_mbget_tab, NLS_GOF_E, NLS_shiftJIS},
    {"4102", "8000", rscpm_mbget_tab, NLS_UTF_16h, NLS_shiftJIS},
    {"8000", "4110", rscpm_mbget_tab, NLS_shiftJIS, NLS_UTF_8},
    {"1100", "4110", rscpm_mbs16_tab, NLS_ZOR16, NLS_UTF_8},
    {"8000", "8400", rscpm_mbconv_tab, NLS_AsianUni, NLS_GOF_A},
    {"8000", "8200", rscpm_mbconv_tab, NLS_EUC, NLS_JIS},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return rscpfuzz::Run(kPairs, sizeof kPairs / sizeof kPairs[0], data, size);
}
