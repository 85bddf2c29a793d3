// The printable UUID written into a caller's sized buffer, swept over the
// sizes where a cut shows: a terminated text or a refusal, nothing behind
// the size.
#include <gtest/gtest.h>

#include "krn/perf/pfuuid.h"
#include "tests/lib/sized_text.h"

TEST(PfSizedText, PrintableUuidAtEverySize) {
  const std::vector<sizedtext::Row<char>> rows = {
      {"pfuuid_print",
       [](char *b, size_t n) {
         static const unsigned char uuid[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2,  3,  4,
                                                5,    6,    7,    8,    9, 10, 11, 12};
         unsigned len = static_cast<unsigned>(n);
         return pfuuid_print(uuid, b, &len) == PF_UUID_OK;
       }},
  };
  sizedtext::Sweep(rows);
}
