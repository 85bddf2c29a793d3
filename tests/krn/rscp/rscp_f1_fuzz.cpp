// The F1 filter's ask on any two 4-byte code pages, with and without
// unification, and the code-page question on any four bytes: answers are
// among the filter's codes and a map comes exactly with a table answer.
//
// Input: byte 0 picks unify and the functions, then 4 + 4 bytes.
#include <cstdint>
#include <cstring>

#include "flat/rscpf1.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
bool Known(int a) {
  switch (a) {
    case 0:
    case 11:
    case 16:
    case 17:
    case 19:
    case 32:
    case 49:
    case 64:
    case 81: return true;
    default: return a > 0 && a < 16 && (a & ~15) == 0 && (a & 3) != 3 && (a & 12) != 12;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  char src[4], dst[4];
  std::memcpy(src, data + 1, 4);
  std::memcpy(dst, data + 5, 4);
  const unsigned char *map = nullptr;
  const char *text = nullptr;
  const int a = rscpfacc2_ask_codeconv(src, dst, &map, &text, data[0] & 1);
  Require(Known(a));
  Require((map != nullptr) == (a == 17 || a == 49 || a == 81));
  Require((text != nullptr) == (map != nullptr));
  if (map != nullptr) Require(map[255] != 0 || map[0] == 0);  // expanded at start-up
  const int b = rscpfacc_ask_codeconv(src, dst, nullptr, nullptr);
  Require((b & (32 | 64)) == 0);
  const rscpCpInfo *row = nullptr;
  const int p = rscpfac_ask_codepage(src, &row);
  Require(p >= 0 && p <= 2 && row != nullptr && std::memcmp(row->cp, src, 4) == 0);
  rscpCpInfo copy;
  Require(rscpAskCPButMergeAlikes(dst, &copy) == rscpfac_ask_codepage(dst, nullptr));
  Require(copy.manufacturer != 13 && copy.manufacturer != 14);
  return 0;
}
