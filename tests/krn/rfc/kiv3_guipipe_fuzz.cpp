// The GUI program's answer line: any bytes up to the first newline (at most
// 2046), as the launcher hands them on. The result text must stay
// terminated within its buffer, and a success never carries a connect
// string longer than its field.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "krn/rfc/zorgui.h"
#include "zoruc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string line(reinterpret_cast<const char *>(data),
                   size < ZORGUI_LINE_LEN ? size : ZORGUI_LINE_LEN);
  line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
  ZOR_UC text[ZORGUI_RESULT_LEN + 1];
  text[ZORGUI_RESULT_LEN] = 0x5a;
  int rc = scanGuiPipe(text, SysToUc(line.c_str()).c_str());
  if (text[ZORGUI_RESULT_LEN] != 0x5a) std::abort();
  size_t n = strnlenUc(text, ZORGUI_RESULT_LEN);
  if (n >= static_cast<size_t>(ZORGUI_RESULT_LEN)) std::abort();
  if (rc == 0 && n >= static_cast<size_t>(ZORGUI_CONNECT_LEN)) std::abort();
  if (rc == 1 && n >= static_cast<size_t>(ZORGUI_ERROR_LEN) && line.rfind("RFC_ERROR=", 0) == 0)
    std::abort();
  if (rc != 0 && rc != 1) std::abort();
  return 0;
}
