// The bounded field copy written into a caller's sized buffer, swept over
// the sizes where a cut shows: a terminated text, nothing behind the size.
#include <gtest/gtest.h>

#include "flat/strf.h"
#include "tests/lib/sized_text.h"

TEST(StrfSizedText, BoundedFieldCopyAtEverySize) {
  const std::vector<sizedtext::Row<char>> rows = {
      {"strz3cpy",
       [](char *b, size_t n) {
         // A cut text is still written and terminated; the result says the cut.
         EXPECT_EQ(strz3cpy(b, static_cast<int>(n), "GATEWAY   ", 10, nullptr), n > 7 ? 1 : 0)
             << "size " << n;
         return true;
       }},
  };
  sizedtext::Sweep(rows);
}
