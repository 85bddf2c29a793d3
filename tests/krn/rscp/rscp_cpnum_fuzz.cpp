// The code-page number of any 8 bytes: four characters, each one of the
// input's bytes or the system character of an EBCDIC digit, first lowest.
#include <cstdint>
#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/nocache/zorlcp.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  unsigned char raw[8];
  std::memcpy(raw, data, 8);
  const uint32_t v = rscpUnderstandCodePageNumber(raw);
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (v >> (8 * i)) & 0xFF;
    bool from = false;
    for (int j = 0; j < 8; ++j)
      from = from || c == raw[j] || c == static_cast<unsigned>(E8ToUc(raw[j]) & 0xFF);
    Require(from);
  }
  bool digits = true;
  for (int i = 0; i < 4; ++i) digits = digits && raw[i] >= '0' && raw[i] <= '9';
  if (digits) Require(std::memcmp(&v, raw, 4) == 0);
  return 0;
}
