// Random text for the Unicode tests: code points drawn from ASCII, the
// alphabets below U+0800, CJK, the rest of the BMP, the supplementary
// planes and the emoji blocks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace rscptest {

// n code points; bmpOnly folds the planes into the BMP; surrogate code
// points (lone, never read as pairs by UCS-2) only with loneSurrogates;
// control codes (0x00-0x1F, 0x7F-0x9F) only with controls.
inline std::vector<uint32_t> RandomText(std::mt19937 &rng, size_t n, bool bmpOnly,
                                        bool loneSurrogates, bool controls) {
  std::vector<uint32_t> t;
  while (t.size() < n) {
    uint32_t c;
    switch (rng() % 6) {
      case 0: c = rng() % 0x80; break;
      case 1: c = 0x80 + rng() % 0x780; break;
      case 2: c = 0x4E00 + rng() % 0x5200; break;
      case 3: c = 0x800 + rng() % 0xF800; break;
      case 4: c = 0x10000 + rng() % 0x100000; break;
      default: c = 0x1F300 + rng() % 0x300; break;
    }
    if (bmpOnly && c > 0xFFFF) c &= 0xFFFF;
    if (!loneSurrogates && c >= 0xD800 && c <= 0xDFFF) continue;
    if (!controls && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) continue;
    t.push_back(c);
  }
  return t;
}

}  // namespace rscptest
