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

// Nothing switches the router interface on, so only its own handles could
// reach these, and none are ever made.
int NiIRiSrvProcEvent(NISEL_IMPL* /*pSet*/, unsigned /*pos*/, const void* /*pData*/) {
  NI_TRC_ERR(nullptr, "%s: reverse invoke (RI) inactive\n", "NiIRiSrvProcEvent");
  return 0;
}

NITAB* NiIRiCliGetHdl(void) {
  NI_TRC_ERR(nullptr, "%s: reverse invoke (RI) inactive\n", "NiIRiCliGetHdl");
  return nullptr;
}

int NiIRiSrvAccept(NITAB* /*pHdl*/, int /*timeout*/, DPTRC_HDL_VAR* /*ppTrc*/, unsigned char /*flag*/,
                   NITAB** /*ppNewHdl*/) {
  return Inactive("NiIRiSrvAccept");
}

int NiIRiCliConnect(const NI_NODEADDR* /*pNodeAddr*/, uint16_t /*netPort*/, int /*timeout*/, NITAB* /*pHdl*/,
                    int* pSocketNo) {
  NI_TRC_ERR(nullptr, "%s: reverse invoke (RI) inactive\n", "NiIRiCliConnect");
  if (pSocketNo != nullptr) *pSocketNo = NI_INVALID_SOCK;
  return 1;
}

int NiIRiCliAccept(void) { return Inactive("NiIRiCliAccept"); }

int NiIRiSrvPeek(NITAB* /*pHdl*/, int /*timeout*/) { return Inactive("NiIRiSrvPeek"); }
