// The socket interface's own trace entries: a socket's last error and the
// platform information block.
#include "krn/dptrc/dptrc.h"
#include "krn/si/siint.h"

int SiTraceLastError(const SI_SOCK *pSock) {
  if (pSock == nullptr || ct_level < 1) return 0;
  ZOR_UC text[256];
  SiGetErrorText(pSock->lastError, text, sizeof text / sizeof text[0]);
  DpTrcEntry entry;
  CTrcSaveLocation(cU("sixx"), __LINE__);
  DpSysErr(tf, cU("Error: sock %d; error %d (%s)\n"), pSock->socketNo, pSock->lastError, text);
  return 0;
}

int SiTracePlatformInfo(void) {
  DpTrcEntry entry;
  SiPrintPlatformInfo(CTrcFp(tf));
  return 0;
}
