// SI's error text written into a caller's sized buffer, swept over the sizes
// where a cut shows: a terminated text, nothing behind the size.
#include <cerrno>

#include <gtest/gtest.h>

#include "krn/si/si.h"
#include "tests/lib/sized_text.h"

TEST(SiSizedText, ErrorTextsAtEverySize) {
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"SiGetErrorText, own code",
       [](ZOR_UC *b, size_t n) {
         return SiGetErrorText(SI_ERR_OPTION, b, static_cast<unsigned>(n)) == b;
       }},
      {"SiGetErrorText, system code",
       [](ZOR_UC *b, size_t n) {
         return SiGetErrorText(ECONNREFUSED, b, static_cast<unsigned>(n)) == b;
       }},
  };
  sizedtext::Sweep(rows);
}
