// Rule texts through the rule application on a block of its own: any rule
// id, load kind, mode and pair of attribute texts ends with 0 or one
// converter code and leaves the table areas apart.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/cache/rscpdl.h"
#include "krn/rscp/cache/rscpml.h"
#include "tests/krn/rscp/rscp_block.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
// The rules that read their attributes (the Unicode forms read none).
const int kRules[] = {2, 40, 41, 42, 43, 44, 58, 68, 72, 73, 99};
const int kKinds[] = {5, 6, 9, 10, 21, 22, 25, 26};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  TestBlock block(300000, 4096);
  // A small code space keeps wide ranges quick: entering stops at its end.
  block->max_enhanced_uchar = 0x30000;
  rscpsst__save_state_of_tabs();
  const int rule = kRules[data[0] % (sizeof kRules / sizeof kRules[0])];
  const int kind = kKinds[data[1] & 7];
  const int mode = (data[1] >> 3) & 3;
  const int selector = (data[1] >> 5) & 3 ? ((data[1] >> 5) & 3) << 2 | 1 : 5;
  rscpLookupRow_t row{};
  memcpy(row.codepage, "9999", 4);
  row.iso2022 = data[2] & 1 ? 1 : 0;
  const uint32_t t2 = rscpc2__create_t2();
  const uint16_t t1 = rscpc1__create_t1();
  Require(t2 != 0 && t1 != 0);
  // Attribute 1 up to the first NUL, attribute 2 after it.
  const char *text = reinterpret_cast<const char *>(data + 3);
  const size_t n = size - 3;
  const char *nul = static_cast<const char *>(memchr(text, 0, n));
  const int len1 = static_cast<int>(nul != nullptr ? nul - text : n);
  const int len2 = nul != nullptr ? static_cast<int>(n - len1 - 1) : 0;
  const int rc = ApplyRuleF5(rule, kind, &row, "FUZZ ", rscpT1(t1), rscpT2(t2), selector, mode,
                             mode, 9, 0, text, len1 > 20 ? 20 : len1, nul != nullptr ? nul + 1 : "",
                             len2 > 20 ? 20 : len2);
  Require(rc >= 0 && (rc & (rc - 1)) == 0);
  Require(block->end_t1 <= block->first_t2 && block->first_t7 >= block->end_t2);
  Require(block->ruleInfo_count >= 0 && block->ruleInfo_count <= 30);
  Require(block->noof_iso2022_p <= 10);
  return 0;
}
