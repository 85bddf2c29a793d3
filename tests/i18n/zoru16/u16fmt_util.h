// Helpers of the UTF-16 formatting and stream tests: widening, UTF-8 views
// and temporary files with given bytes.
#pragma once

#include <cstdio>
#include <string>

#include "zortypes.h"

namespace u16t {

// Widen an ASCII/Latin-1 text byte by byte.
inline std::u16string W(const std::string &s) {
  std::u16string r;
  for (unsigned char c : s) r.push_back(static_cast<char16_t>(c));
  return r;
}

// Narrow a UTF-16 text whose units are all below 0x100 (others become '?').
inline std::string N(const std::u16string &s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return r;
}

// A temporary stream holding bytes, positioned at the start.
inline FILE *StreamOf(const std::string &bytes) {
  FILE *f = std::tmpfile();
  if (!f) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Everything written to f so far, f left at its end.
inline std::string Contents(FILE *f) {
  std::fflush(f);
  long end = std::ftell(f);
  std::rewind(f);
  std::string r(static_cast<size_t>(end < 0 ? 0 : end), '\0');
  size_t n = std::fread(r.data(), 1, r.size(), f);
  r.resize(n);
  std::fseek(f, 0, SEEK_END);
  return r;
}

// The rest of f from its current position (consumed).
inline std::string Rest(FILE *f) {
  std::string r;
  int c;
  while ((c = std::fgetc(f)) != EOF) r.push_back(static_cast<char>(c));
  return r;
}

}  // namespace u16t
