// Conversion questions without an object (see rscpcusr.h).
#include "krn/rscp/names/rscpcusr.h"

#include <cstring>

#include "flat/rscpf1.h"

namespace {
// The F1 filter reads four ASCII digits.
void Narrow(char out[4], const ZOR_UC cp[4]) {
  for (int i = 0; i < 4; ++i) {
    const unsigned u = static_cast<unsigned>(cp[i]);
    // A character from 0x80 up becomes '#', which keeps one byte per digit place.
    out[i] = u < 0x80 ? static_cast<char>(u) : '#';
  }
}
}  // namespace

int rscpWouldRfcConvert(const ZOR_UC cp1[4], const ZOR_UC cp2[4]) {
  // Tested before the lookups, so two equal code pages answer 0 even when the filter does not know
  // them.
  if (std::memcmp(cp1, cp2, 4 * sizeof(ZOR_UC)) == 0) return 0;
  char a[4], b[4];
  Narrow(a, cp1);
  Narrow(b, cp2);
  const rscpCpInfo *ra = nullptr, *rb = nullptr;
  if (rscpfac_ask_codepage(a, &ra) != 0) return 2;
  const int family = ra->charset;
  if (rscpfac_ask_codepage(b, &rb) != 0) return 2;
  if (family == rb->charset) return 0;
  // The two flag bits are taken out first, because the comparisons below need the bare answer
  // code.
  const int answer =
      rscpfacc2_ask_codeconv(a, b, nullptr, nullptr, 1) & ~(RSCPF1_SIMILAR | RSCPF1_UNIFIED);
  return answer == RSCPF1_NO_TRANSLATION || answer == RSCPF1_INCOMPATIBLE ||
                 answer == RSCPF1_MULTIBYTE
             ? 0
             : 1;
}
