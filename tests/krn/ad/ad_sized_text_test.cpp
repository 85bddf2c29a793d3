// The admin layer's opcode name written into a caller's sized buffer, swept
// over the sizes where a cut shows: a terminated text, nothing behind the
// size (a size of 0 wrote its NUL in front of the buffer's end).
#include <gtest/gtest.h>

#include "krn/ad/adint.h"
#include "tests/lib/sized_text.h"

namespace {

TEST(AdSizedText, OpcodeNameAtEverySize) {
  const std::vector<sizedtext::Row<char>> rows = {
      {"AdOpNameA7, known", [](char *b, size_t n) { return AdOpNameA7(21, b, n) == b; }},
      {"AdOpNameA7, unknown", [](char *b, size_t n) { return AdOpNameA7(250, b, n) == b; }},
  };
  sizedtext::Sweep(rows);
}

}  // namespace
