// Platform layer (Windows): the system's name service for NI, as its POSIX
// form, with the resolver functions bound for the process, the wide look-up
// (NI_USE_ADDRINFOW) and the older resolver's try after a failed look-up.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "krn/ni/nipres.h"
#include "krn/ntport/ntutil.h"
#include "krn/uxport/port.h"

namespace {
// Tests: the error the address and service look-ups answer (0: they ask).
std::atomic<int> g_resolverFailForTest{0};

// The resolver's three functions: those bound once for the process
// (ws2_32's, else wship6's, else the library's IPv4 emulation).
int SysGetAddrInfo(const char *node, const char *service, const struct addrinfo *hints,
                   struct addrinfo **list) {
  if (int e = g_resolverFailForTest.load(); e != 0) return e;
  auto fn = reinterpret_cast<NT_GETADDRINFO_FN>(NtLoadAddrInfoFuncs(NT_GETADDRINFO));
  return fn != nullptr ? fn(node, service, hints, list) : WSANO_RECOVERY;
}
int SysGetNameInfo(const struct sockaddr *sa, socklen_t len, char *host, unsigned hostLen,
                   char *serv, unsigned servLen, int flags) {
  if (int e = g_resolverFailForTest.load(); e != 0) return e;
  auto fn = reinterpret_cast<NT_GETNAMEINFO_FN>(NtLoadAddrInfoFuncs(NT_GETNAMEINFO));
  return fn != nullptr ? fn(sa, len, host, hostLen, serv, servLen, flags) : WSANO_RECOVERY;
}
void SysFreeAddrInfo(struct addrinfo *list) { NtFreeAddrInfo(list); }

// NI_USE_ADDRINFOW: -1 until read, then 1 when the variable exists.
std::atomic<int> g_useAddrInfoW{-1};
// Tests: the error the host look-up answers without asking (0: it asks).
std::atomic<int> g_lookupFailForTest{0};

// After a failed look-up the older resolver gets the name once more (it
// may know hosts the other does not): its first address. False when it does
// not know the name either; else *rc holds the result.
bool HostByOldResolver(const char *host, NI_NODEADDR *addrs, unsigned room, unsigned *pCount,
                       ZOR_UC *canonical, unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc, int *rc) {
  static const ZOR_UC *fn = cU("NiPGetHostByName");
  struct hostent entry;
  alignas(void *) char buffer[2048];
  int herr = 0;
  if (UxGethostbyname_r(host, &entry, buffer, sizeof buffer, &herr) == nullptr ||
      entry.h_addr_list == nullptr || entry.h_addr_list[0] == nullptr)
    return false;
  NI_NODEADDR a{};
  if (entry.h_addrtype == AF_INET && entry.h_length == 4) {
    uint32_t v;
    memcpy(&v, entry.h_addr_list[0], 4);
    a = NiTransIPv4ToNode(v);
  } else if (entry.h_addrtype == AF_INET6 && entry.h_length == 16) {
    memcpy(a.addr, entry.h_addr_list[0], 16);
  } else {
    *pCount = 0;
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: invalid address type (%d)"), fn, static_cast<int>(entry.h_addrtype));
    NI_TRC_ERR(ppTrc, cU("%s: invalid address type (%d)\n"), fn,
               static_cast<int>(entry.h_addrtype));
    *rc = NIEINTERN;
    return true;
  }
  // The older resolver names no canonical host: the address stands for it.
  if (canonical != nullptr && canonicalLen > 0) NiAddrToStr(&a, canonical, canonicalLen, 1);
  if (room >= 1) addrs[0] = a;
  *pCount = 1;
  *rc = room >= 1 ? 0 : NIETOO_SMALL;
  return true;
}

// The result of a look-up that failed with the WinSock error gai, after the
// older resolver had its try; the wide look-up's failure too is recorded
// under the call's common name, getaddrinfo.
int HostLookupFailed(int gai, const char *host, unsigned char numericOnly, const ZOR_UC *name,
                     NI_NODEADDR *addrs, unsigned room, unsigned *pCount, ZOR_UC *canonical,
                     unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetHostByName");
  int rc = 0;
  // A numeric-only question stays one: no name service behind it.
  if (numericOnly != 1 &&
      HostByOldResolver(host, addrs, room, pCount, canonical, canonicalLen, ppTrc, &rc))
    return rc;
  *pCount = 0;
  if (canonical != nullptr && canonicalLen > 0) canonical[0] = 0;
  if (gai == WSAHOST_NOT_FOUND || gai == WSANO_DATA)
    return LookupFailed(kLogHostName, NIEHOST_UNKNOWN, NI_EHOST_UNKNOWN_STR, name, fn,
                        cU("getaddrinfo"), 0, __LINE__);
  return LookupFailed(kLogHostName, NIEINTERN, NI_EINTERN_STR, name, fn, cU("getaddrinfo"), gai,
                      __LINE__);
}

bool UseAddrInfoW() {
  int v = g_useAddrInfoW.load();
  if (v < 0) {
    v = _wgetenv(L"NI_USE_ADDRINFOW") != nullptr ? 1 : 0;
    g_useAddrInfoW.store(v);
  }
  return v == 1;
}

// The look-up with the UTF-16 name; the canonical name is taken as it is.
int HostByNameW(const ZOR_UC *name, const char *host, unsigned char numericOnly,
                const ADDRINFOW &hints, NI_NODEADDR *addrs, unsigned *pCount, ZOR_UC *canonical,
                unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc) {
  const unsigned room = *pCount;
  ADDRINFOW *list = nullptr;
  const int failWith = g_lookupFailForTest.load();
  const int gai =
      failWith != 0 ? failWith
                    : GetAddrInfoW(reinterpret_cast<const wchar_t *>(name), nullptr, &hints, &list);
  if (canonical != nullptr && canonicalLen > 0) canonical[0] = 0;
  if (gai != 0)
    return HostLookupFailed(gai, host, numericOnly, name, addrs, room, pCount, canonical,
                            canonicalLen, ppTrc);
  NiPTraceAddressInfoW(list, name, ppTrc, 3);
  if (canonical != nullptr && canonicalLen > 0 && list != nullptr && list->ai_canonname != nullptr)
    strncpy_sUc(canonical, canonicalLen, reinterpret_cast<const ZOR_UC *>(list->ai_canonname),
                canonicalLen - 1);
  const int rc = HostList(list, addrs, pCount, ppTrc);
  FreeAddrInfoW(list);
  return rc;
}
}  // namespace

void NiPUseAddrInfoWForTest(int on) { g_useAddrInfoW.store(on); }

void NiPFailHostLookupForTest(int wsaError) { g_lookupFailForTest.store(wsaError); }

void NiPFailResolverForTest(int wsaError) { g_resolverFailForTest.store(wsaError); }

int NiPGetHostByName(const ZOR_UC *name, unsigned char ipv4Only, unsigned char numericOnly,
                     NI_NODEADDR *addrs, unsigned *pCount, ZOR_UC *canonical, unsigned canonicalLen,
                     DPTRC_HDL_VAR *ppTrc) {
  char host[kHostUtf8];
  struct addrinfo hints;
  int rc = 0;
  if (!HostQuestion(name, ipv4Only, numericOnly, canonical != nullptr, host, &hints, pCount, &rc))
    return rc;
  if (UseAddrInfoW()) {
    ADDRINFOW wide{};
    wide.ai_family = hints.ai_family;
    wide.ai_socktype = hints.ai_socktype;
    wide.ai_flags = hints.ai_flags;
    return HostByNameW(name, host, numericOnly, wide, addrs, pCount, canonical, canonicalLen,
                       ppTrc);
  }
  const int failWith = g_lookupFailForTest.load();
  const unsigned room = *pCount;
  struct addrinfo *list = nullptr;
  const int gai = failWith != 0 ? failWith : SysGetAddrInfo(host, nullptr, &hints, &list);
  if (gai != 0)
    return HostLookupFailed(gai, host, numericOnly, name, addrs, room, pCount, canonical,
                            canonicalLen, ppTrc);
  return HostAnswer(list, name, addrs, pCount, canonical, canonicalLen, ppTrc);
}

int NiPGetMacAddrList(NI_MACADDR * /*list*/, unsigned /*max*/, unsigned *pCount) {
  NI_TRC_ERR(nullptr, cU("%s: no implementation on this platform (%s)\n"), cU("NiPGetMacAddrList"),
             cU("Windows NT x86_64"));
  *pCount = 0;
  return 0;
}

int NiPGetPid(unsigned *pPid) {
  *pPid = static_cast<unsigned>(GetCurrentProcessId());
  return 0;
}

void NiPTraceAddressInfoW(const ADDRINFOW *list, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc,
                          int level) {
  TraceInfo(list, what, ppTrc, level);
}
