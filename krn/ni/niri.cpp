// The router interface ("reverse invoke"): inactive in this system. Its
// operations fail so that nothing half-works.
#include "krn/ni/niint.h"

namespace {
int Inactive(const ZOR_UC *fn) {
  NI_ERR_SET(NIEINTERN, cU("%s: reverse invoke (RI) inactive"), fn);
  NI_TRC_ERR(nullptr, cU("%s: reverse invoke (RI) inactive\n"), fn);
  return NIEINTERN;
}
}  // namespace

int NiRiClose(void) { return 0; }

int NiIRiSrvCloseHandle(NITAB * /*pHdl*/) { return Inactive(cU("NiIRiSrvCloseHandle")); }

// Nothing switches the router interface on, so only its own handles could
// reach these, and none are ever made.
int NiIRiSrvProcEvent(NISEL_IMPL * /*pSet*/, unsigned /*pos*/, const void * /*pData*/) {
  NI_TRC_ERR(nullptr, cU("%s: reverse invoke (RI) inactive\n"), cU("NiIRiSrvProcEvent"));
  return 0;
}

NITAB *NiIRiCliGetHdl(void) {
  NI_TRC_ERR(nullptr, cU("%s: reverse invoke (RI) inactive\n"), cU("NiIRiCliGetHdl"));
  return nullptr;
}

int NiIRiSrvAccept(NITAB * /*pHdl*/, int /*timeout*/, DPTRC_HDL_VAR * /*ppTrc*/,
                   unsigned char /*flag*/, NITAB ** /*ppNewHdl*/) {
  return Inactive(cU("NiIRiSrvAccept"));
}

int NiIRiCliConnect(const NI_NODEADDR * /*pNodeAddr*/, uint16_t /*netPort*/, int /*timeout*/,
                    NITAB * /*pHdl*/, int *pSocketNo) {
  NI_TRC_ERR(nullptr, cU("%s: reverse invoke (RI) inactive\n"), cU("NiIRiCliConnect"));
  if (pSocketNo != nullptr) *pSocketNo = NI_INVALID_SOCK;
  return 1;
}

int NiIRiCliAccept(void) { return Inactive(cU("NiIRiCliAccept")); }

int NiIRiSrvPeek(NITAB * /*pHdl*/, int /*timeout*/) { return Inactive(cU("NiIRiSrvPeek")); }
