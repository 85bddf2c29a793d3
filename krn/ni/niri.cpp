// The router interface ("reverse invoke"): inactive in this system. Its
// operations fail so that nothing half-works.
#include "krn/ni/niint.h"

namespace {
int Inactive(const char* fn) {
  NI_ERR_SET(NIEINTERN, "%s: reverse invoke (RI) inactive", fn);
  NI_TRC_ERR(nullptr, "%s: reverse invoke (RI) inactive\n", fn);
  return NIEINTERN;
}
}  // namespace

int NiRiClose(void) { return 0; }

int NiIRiSrvCloseHandle(NITAB* /*pHdl*/) { return Inactive("NiIRiSrvCloseHandle"); }
