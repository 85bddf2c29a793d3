// The first-character length functions on arbitrary bytes in an exact-size
// heap block: nothing is read beyond the length passed, and no result
// passes six bytes (the UTF-16 icon form; the kinds' longest characters do
// not count it) or, for a JIS run, the length.
//
// Input: byte 0 picks the NLS major kind, the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/characters/nlsjcnv.h"
#include "krn/rscp/characters/rscplen.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int kind = data[0] % 42, n = static_cast<int>(size - 1);
  unsigned char *text = static_cast<unsigned char *>(std::malloc(n ? n : 1));
  if (n != 0) std::memcpy(text, data + 1, n);
  int euc = nls_euc_lg(text, n), jis = nls_jis_lg(text, n);
  Require(euc >= 0 && euc <= 2 && euc <= n);
  Require(jis >= 0 && jis <= n);
  int len = rscpFastLengthOf1stChar(text, n, kind);
  Require(len >= 0 && len <= (kind == 2 ? n : 6));
  Require(NLS_max_length_of_char(kind) != 0 || len == 0);  // an unlisted kind measures nothing
  std::free(text);
  return 0;
}
