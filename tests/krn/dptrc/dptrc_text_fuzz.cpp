// Texts that reach the trace machinery from outside: logging
// specifications, and trace lines (which carry peer names and paths) run
// through the pattern watch. The first byte chooses the target.
#include <cstddef>
#include <cstdint>
#include <string>

#include "krn/dptrc/dptrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    CTRC_LOGGING_INFO info;
    CTrcGetLoggingInfo(rest.c_str(), &info);
    CTrcGetLoggingInfo(rest.c_str(), nullptr);
  } else {
    // "pattern\0text": split at the first NUL, else at the middle.
    size_t cut = rest.find('\0');
    if (cut == std::string::npos) cut = rest.size() / 2;
    std::string pattern = rest.substr(0, cut);
    std::string text = cut < rest.size() ? rest.substr(cut + 1) : std::string();
    DpTrcStringMatch(text.c_str(), pattern.c_str());
    DpTrcPatternMatch(text.c_str(), pattern.c_str(), (int)(size & 1), (int)(size & 2));
  }
  return 0;
}
