// Platform layer (Windows): the host name, the listening test, and the local
// stream socket's facts, which WinSock here does not have (its sockets are
// never made: the socket layer refuses the family).
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "i18n/zoru16/nlsui1.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

const ZOR_UC *NiPDefaultUdsPath(void) { return cU("/tmp/.zorstream%d"); }

int NiPUdsPathStat(const ZOR_UC *, NI_UDS_PATH_STAT *pStat) {
  *pStat = NI_UDS_PATH_STAT{};
  return ENOENT;
}

int NiPPeerUid(int, unsigned *) { return ENOSYS; }

unsigned NiPOwnUid(void) { return 0; }

int NiPMyHostName(ZOR_UC *buffer, unsigned size) {
  static const ZOR_UC *fn = cU("NiPMyHostName");
  char name[256] = {};
  ZOR_UC text[256];
  int got = gethostname(name, sizeof name);
  int e = got != 0 ? WSAGetLastError() : 0;
  if (got == 0) {
    name[sizeof name - 1] = 0;
    // A name that does not fit whole fails, as the system's call does: a
    // cut name would name another host.
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, reinterpret_cast<wchar_t *>(text),
                            static_cast<int>(std::size(text))) == 0) {
      got = -1;
      e = static_cast<int>(GetLastError());
    } else if (strlenUc(text) >= size) {
      got = -1;
      e = WSAEFAULT;
    }
  }
  if (got != 0) {
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, cU("ninti"), __LINE__, 1, NI_EINTERN_STR, NIEINTERN,
              cU("%s: gethostname failed"), cU("gethostname"), e, fn);
    NI_TRC_SYS(nullptr, cU("%s: gethostnameU failed\n"), fn);
    return NIEINTERN;
  }
  strcpy_sUc(buffer, size, text);
  return 0;
}

namespace {
// The version, stored whole by whichever thread asks first.
std::atomic<unsigned long long> g_version{0};  // major << 48 | minor << 32 | build
}  // namespace

int NiPGetOSVersionInfo(void) {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExW(&v)) {
    NI_TRC_ERR(nullptr, cU("%s: can not determine Windows version.\n"), cU("NiPGetOSVersionInfo"));
    return -1;
  }
  g_version.store(static_cast<unsigned long long>(v.dwMajorVersion & 0xFFFF) << 48 |
                  static_cast<unsigned long long>(v.dwMinorVersion & 0xFFFF) << 32 |
                  v.dwBuildNumber);
  return 0;
}

unsigned NiPWindowsMajor(unsigned *pMinor, unsigned *pBuild) {
  unsigned long long v = g_version.load();
  if (v == 0 && NiPGetOSVersionInfo() == 0) v = g_version.load();
  if (pMinor) *pMinor = static_cast<unsigned>(v >> 32 & 0xFFFF);
  if (pBuild) *pBuild = static_cast<unsigned>(v & 0xFFFFFFFF);
  return static_cast<unsigned>(v >> 48);
}

int NiPSockIsListening(int socketNo) {
  BOOL on = FALSE;
  int len = sizeof on;
  if (getsockopt(static_cast<SOCKET>(static_cast<unsigned>(socketNo)), SOL_SOCKET, SO_ACCEPTCONN,
                 reinterpret_cast<char *>(&on), &len) != 0)
    return -1;
  return on ? 1 : 0;
}

int NiPSockIsConnected(int socketNo) {
  sockaddr_storage sa{};
  int len = sizeof sa;
  if (getpeername(static_cast<SOCKET>(static_cast<unsigned>(socketNo)),
                  reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    return 1;
  return WSAGetLastError() == WSAENOTCONN ? 0 : -1;
}
