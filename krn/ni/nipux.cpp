// Platform layer (POSIX): the local stream socket's path and the facts about
// it that decide whether it may be used, and the host name.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

// Peers on this machine find a listener's local stream socket here; the
// pattern is fixed between both sides, so it stays as it is.
const ZOR_UC *NiPDefaultUdsPath(void) { return cU("/tmp/.zorstream%d"); }

int NiPUdsPathStat(const ZOR_UC *path, NI_UDS_PATH_STAT *pStat) {
  *pStat = NI_UDS_PATH_STAT{};
  struct stat st;
  if (lstat(UcToSys(path).c_str(), &st) != 0) return errno;
  pStat->exists = 1;
  pStat->isSocket = S_ISSOCK(st.st_mode) ? 1 : 0;
  pStat->ownerUid = static_cast<unsigned>(st.st_uid);
  pStat->device = static_cast<uint64_t>(st.st_dev);
  pStat->inode = static_cast<uint64_t>(st.st_ino);
  pStat->changeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return 0;
}

int NiPPeerUid(int socketNo, unsigned *pUid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(socketNo, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errno;
  if (len != sizeof cred) return EPROTO;
  *pUid = static_cast<unsigned>(cred.uid);
  return 0;
}

unsigned NiPOwnUid(void) { return static_cast<unsigned>(geteuid()); }

int NiPMyHostName(ZOR_UC *buffer, unsigned size) {
  static const ZOR_UC *fn = cU("NiPMyHostName");
  char name[256] = {};
  int got = gethostname(name, sizeof name);
  name[sizeof name - 1] = 0;
  const SysToUc text(name);
  // A name that does not fit whole fails, as the system's call does.
  if (got == 0 && strlenUc(text.c_str()) >= size) {
    got = -1;
    errno = ENAMETOOLONG;
  }
  if (got != 0) {
    int e = errno;
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, cU("niuxi"), __LINE__, 1, NI_EINTERN_STR, NIEINTERN,
              cU("%s: gethostname failed"), cU("gethostname"), e, fn);
    NI_TRC_SYS(nullptr, cU("%s: gethostnameU failed\n"), fn);
    return NIEINTERN;
  }
  strcpy_sUc(buffer, size, text.c_str());
  return 0;
}

int NiPSockIsListening(int socketNo) {
  int on = 0;
  socklen_t len = sizeof on;
  if (getsockopt(socketNo, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) != 0) return -1;
  return on ? 1 : 0;
}

int NiPSockIsConnected(int socketNo) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (getpeername(socketNo, reinterpret_cast<sockaddr *>(&sa), &len) == 0) return 1;
  return errno == ENOTCONN ? 0 : -1;
}
