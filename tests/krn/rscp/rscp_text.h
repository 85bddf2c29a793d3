// Text for the Unicode tests: random code points drawn from ASCII, the
// alphabets below U+0800, CJK, the rest of the BMP, the supplementary
// planes and the emoji blocks; UTF-8 of one code point; glibc's iconv as
// the oracle.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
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

// UTF-8 of one code point (surrogate code points too, as their three bytes).
inline std::string Utf8Of(uint32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | u >> 6);
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    s += static_cast<char>(0xE0 | u >> 12);
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | u >> 18);
    s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

// glibc's iconv of a whole buffer; false when it refuses any of it.
inline bool Iconv(const char *to, const char *from, const std::string &in, std::string *out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(in.size() * 8 + 64, '\0');
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  char *dst = &(*out)[0];
  size_t dstLeft = out->size();
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  out->resize(out->size() - dstLeft);
  iconv_close(cd);
  return ok;
}

}  // namespace rscptest
