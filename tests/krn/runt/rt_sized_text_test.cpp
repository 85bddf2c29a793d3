// The system names written into a caller's sized buffers, swept over the
// sizes where a cut shows: a terminated text, nothing behind the size.
#include <gtest/gtest.h>

#include "krn/runt/rtint.h"
#include "tests/lib/sized_text.h"

TEST(RtSizedText, SystemNamesAtEverySize) {
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"RtPSystemNames, node",
       [](ZOR_UC *b, size_t n) {
         ZOR_UC system[64];
         RtPSystemNames(b, n, system, 64);
         return true;
       }},
      {"RtPSystemNames, system",
       [](ZOR_UC *b, size_t n) {
         ZOR_UC node[256];
         RtPSystemNames(node, 256, b, n);
         return true;
       }},
  };
  sizedtext::Sweep(rows);
}
