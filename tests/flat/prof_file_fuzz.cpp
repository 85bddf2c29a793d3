// Profile-file readers: instance-profile and DEFAULT.PFL text from outside.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "flat/pfint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PfISetQuiet(true);
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
  auto check = [](const std::string &name, const std::string &value) {
    // An entry never spans lines, never is empty-named, never passes the
    // entry limit.
    if (name.empty() || name.find('\n') != std::string::npos ||
        value.find('\n') != std::string::npos || name.size() + value.size() > PF_ENTRY_MAX)
      __builtin_trap();
  };
  if (data[0] & 1)
    PfIParseInstanceProfile(text, "fuzz.pfl", check);
  else
    PfIParseDefaultPfl(text, [](const std::string &name, const std::string &value) {
      if (name.empty() || name.find_first_of(" \t=\n") != std::string::npos ||
          value.find('\n') != std::string::npos)
        __builtin_trap();
    });
  return 0;
}
