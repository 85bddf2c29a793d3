// Log-switch texts: whatever is read back must be written and read again
// to the same switch and size.
#include <cstdlib>
#include <string>

#include "icm/icmpara.h"
#include "icm/icmtab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; i++)
    if (data[i] != 0) text += static_cast<char>(data[i]);
  unsigned char on = 0;
  int value = 0;
  int rc = IcmTrcParseLogPara(text.c_str(), &on, &value);
  if (rc != ICM_OK) {
    if (on != 0 || value != 0) std::abort();
    return 0;
  }
  char built[ICM_LOGPARA_SIZE];
  IcmTrcBuildLogPara(built, on, value);
  unsigned char on2 = 0;
  int value2 = 0;
  if (IcmTrcParseLogPara(built, &on2, &value2) != ICM_OK || on2 != on || (on && value2 != value))
    std::abort();
  return 0;
}
