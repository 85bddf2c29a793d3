// Helpers of the ICM fuzz targets: the input's lines as narrow texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Splits the input at '\n' into at most `max` lines (the last keeps the
// rest); NUL bytes are dropped, since every text is NUL-terminated.
inline std::vector<std::string> FuzzLines(const uint8_t *data, size_t size, size_t max) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\n' && lines.size() < max)
      lines.emplace_back();
    else if (data[i] != 0)
      lines.back() += static_cast<char>(data[i]);
  }
  return lines;
}
