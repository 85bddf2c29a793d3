// The GUI's answer mapping: any 2048 bytes. The result text stays
// terminated within its buffer, a connect string within its field, an error
// text within 512 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/rfc/zorgui.h"
#include "zoruc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The mapping exactly, so that a read beyond it is caught.
  uint8_t *view = static_cast<uint8_t *>(malloc(ZORGUI_SHM_SIZE));
  memset(view, 0, ZORGUI_SHM_SIZE);
  memcpy(view, data, size < ZORGUI_SHM_SIZE ? size : ZORGUI_SHM_SIZE);
  ZOR_UC text[ZORGUI_RESULT_LEN + 1];
  text[ZORGUI_RESULT_LEN] = 0x5a;
  int rc = scanGuiShm(text, view);
  free(view);
  if (text[ZORGUI_RESULT_LEN] != 0x5a) std::abort();
  size_t n = strnlenUc(text, ZORGUI_RESULT_LEN);
  if (n >= static_cast<size_t>(ZORGUI_RESULT_LEN)) std::abort();
  if (rc == 0 && n > static_cast<size_t>(ZORGUI_CONNECT_LEN)) std::abort();
  if (rc == 1 && n > static_cast<size_t>(ZORGUI_ERROR_LEN)) std::abort();
  if (rc != 0 && rc != 1) std::abort();
  return 0;
}
