// Profile settings from fuzz input: one value per line, in the order of the
// names given, set on a fresh profile store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"

inline void FuzzSetParams(const uint8_t *data, size_t size, const char *const *names,
                          size_t count) {
  std::vector<std::string> values(1);
  for (size_t i = 0; i < size && values.size() <= count; ++i) {
    if (data[i] == '\n')
      values.emplace_back();
    else if (data[i] != 0)
      values.back() += static_cast<char>(data[i]);
  }
  PfIResetForTest(nullptr);
  zorpardem();
  std::vector<ZORPARAM_PAIR> pairs;
  for (size_t i = 0; i < values.size() && i < count; ++i)
    pairs.push_back({names[i], values[i].c_str()});
  pairs.push_back({nullptr, nullptr});
  zorsetparam(pairs.data(), 0);
}
