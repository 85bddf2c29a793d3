// The trace idiom of the socket interface in one place: test the level, take
// the trace lock, save the location of an error line, write, release.
#include <cerrno>
#include <cstdarg>

#include "krn/si/siint.h"

#include "krn/dptrc/dptrc.h"

int SiITrcLevel() { return ct_level; }

void SiITrcErr(int level, const char* file, int line, const char* fmt, ...) {
  if (ct_level < level) return;
  va_list ap;
  va_start(ap, fmt);
  DpLock();
  CTrcSaveLocation(file, line);
  DpTrcErrVar(tf, fmt, ap);
  DpUnlock();
  va_end(ap);
}

void SiITrc(int level, const char* fmt, ...) {
  if (ct_level < level) return;
  va_list ap;
  va_start(ap, fmt);
  DpLock();
  DpTrcVar(tf, fmt, ap);
  DpUnlock();
  va_end(ap);
}


int SiTraceLastError(const SI_SOCK* pSock) {
  if (pSock == nullptr || ct_level < 1) return 0;
  char text[256];
  SiGetErrorText(pSock->lastError, text, sizeof text);
  DpLock();
  CTrcSaveLocation("sixx", __LINE__);
  // The system-error writer reports errno: let it report the socket's error.
  errno = pSock->lastError;
  DpSysErr(tf, "Error: sock %d; error %d (%s)\n", pSock->socketNo, pSock->lastError, text);
  DpUnlock();
  return 0;
}

int SiTracePlatformInfo(void) {
  DpLock();
  SiPrintPlatformInfo(CTrcFp(tf));
  DpUnlock();
  return 0;
}
