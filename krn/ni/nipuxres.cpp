// Platform layer (POSIX): the system's name service for NI. Host names to
// addresses and back, service names to ports and back, the process id and
// the (absent) list of hardware addresses. Names cross this layer in UTF-8.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "krn/ni/nipres.h"

namespace {
int SysGetAddrInfo(const char *node, const char *service, const struct addrinfo *hints,
                   struct addrinfo **list) {
  return getaddrinfo(node, service, hints, list);
}
int SysGetNameInfo(const struct sockaddr *sa, socklen_t len, char *host, unsigned hostLen,
                   char *serv, unsigned servLen, int flags) {
  return getnameinfo(sa, len, host, hostLen, serv, servLen, flags);
}
void SysFreeAddrInfo(struct addrinfo *list) { freeaddrinfo(list); }
}  // namespace

int NiPGetHostByName(const ZOR_UC *name, unsigned char ipv4Only, unsigned char numericOnly,
                     NI_NODEADDR *addrs, unsigned *pCount, ZOR_UC *canonical, unsigned canonicalLen,
                     DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetHostByName");
  char host[kHostUtf8];
  struct addrinfo hints;
  int rc = 0;
  if (!HostQuestion(name, ipv4Only, numericOnly, canonical != nullptr, host, &hints, pCount, &rc))
    return rc;
  struct addrinfo *list = nullptr;
  const int gai = SysGetAddrInfo(host, nullptr, &hints, &list);
  if (gai != 0) {
    *pCount = 0;
    if (canonical != nullptr && canonicalLen > 0) canonical[0] = 0;
    if (gai == EAI_NONAME)
      return LookupFailed(kLogHostName, NIEHOST_UNKNOWN, NI_EHOST_UNKNOWN_STR, name, fn,
                          cU("getaddrinfo"), 0, __LINE__);
    return LookupFailed(kLogHostName, NIEINTERN, NI_EHOST_UNKNOWN_STR, name, fn, cU("getaddrinfo"),
                        gai, __LINE__);
  }
  return HostAnswer(list, name, addrs, pCount, canonical, canonicalLen, ppTrc);
}

int NiPGetMacAddrList(NI_MACADDR * /*list*/, unsigned /*max*/, unsigned *pCount) {
  NI_TRC_ERR(nullptr, cU("%s: no implementation on this platform (%s)\n"), cU("NiPGetMacAddrList"),
             cU("Linux x86_64"));
  *pCount = 0;
  return 0;
}

int NiPGetPid(unsigned *pPid) {
  *pPid = static_cast<unsigned>(getpid());
  return 0;
}
