// Platform layer (POSIX): the system's name service for NI. Host names to
// addresses and back, service names to ports and back, the process id and
// the (absent) list of hardware addresses. Names cross this layer in UTF-8.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"
#include "krn/ni/niint.h"
#if defined(_WIN32)
#include "krn/ntport/ntutil.h"
#include "krn/uxport/port.h"
#endif

namespace {
constexpr const ZOR_UC *kModule = cU("niuxi");
constexpr unsigned kHostUtf8 = 64;  // bytes of a host name handed to the system
constexpr unsigned kServUtf8 = 32;  // bytes of a service name
// Bits of niTraceMask: whether a failed look-up of each kind is logged.
constexpr int kLogHostName = 0;
constexpr int kLogAddr = 10;
constexpr int kLogServName = 20;
constexpr int kLogServPort = 30;

unsigned char LogFlag(int bit) { return NiIMaskBit(niTraceMask, bit) ? 1 : 0; }

// The resolver's three functions: on Windows those bound once for the
// process (ws2_32's, else wship6's, else the library's IPv4 emulation).
#if defined(_WIN32)
int SysGetAddrInfo(const char *node, const char *service, const struct addrinfo *hints,
                   struct addrinfo **list) {
  auto fn = reinterpret_cast<NT_GETADDRINFO_FN>(NtLoadAddrInfoFuncs(NT_GETADDRINFO));
  return fn != nullptr ? fn(node, service, hints, list) : WSANO_RECOVERY;
}
int SysGetNameInfo(const struct sockaddr *sa, socklen_t len, char *host, unsigned hostLen,
                   char *serv, unsigned servLen, int flags) {
  auto fn = reinterpret_cast<NT_GETNAMEINFO_FN>(NtLoadAddrInfoFuncs(NT_GETNAMEINFO));
  return fn != nullptr ? fn(sa, len, host, hostLen, serv, servLen, flags) : WSANO_RECOVERY;
}
void SysFreeAddrInfo(struct addrinfo *list) { NtFreeAddrInfo(list); }
#else
int SysGetAddrInfo(const char *node, const char *service, const struct addrinfo *hints,
                   struct addrinfo **list) {
  return getaddrinfo(node, service, hints, list);
}
int SysGetNameInfo(const struct sockaddr *sa, socklen_t len, char *host, unsigned hostLen,
                   char *serv, unsigned servLen, int flags) {
  return getnameinfo(sa, len, host, hostLen, serv, servLen, flags);
}
void SysFreeAddrInfo(struct addrinfo *list) { freeaddrinfo(list); }
#endif

// A name in UTF-8 for the system; false when it does not fit whole. A cut
// name would be a question about another host, so it is never asked.
bool ToUtf8(const ZOR_UC *name, char *out, unsigned size) {
  return UcsToUtf8sFast(out, size, nullptr, name) == 0;
}

// The failure record of a look-up that the system refused.
int LookupFailed(int bit, int rc, const ZOR_UC *textFmt, const ZOR_UC *key, const ZOR_UC *fn,
                 const ZOR_UC *syscall, int sysErr, int line) {
  ZOR_DATA_FORMAT_BEGIN
  ErrSetSys(NI_COMPNAME_STR, NI_VERSION, kModule, line, LogFlag(bit), textFmt, rc,
            cU("%s: '%s' not found"), syscall, sysErr, key, fn, key);
  ZOR_DATA_FORMAT_END
  return rc;
}

int TooLongName(int rc, const ZOR_UC *textFmt, const ZOR_UC *key, const ZOR_UC *fn, unsigned max,
                int line) {
  ZOR_DATA_FORMAT_BEGIN
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, line, textFmt, rc,
         cU("%s: name longer than %d bytes"), key, fn, static_cast<int>(max - 1));
  ZOR_DATA_FORMAT_END
  return rc;
}

// The node address of one system address; false for another family or a
// length that does not hold one.
bool NodeOf(const struct sockaddr *sa, unsigned saLen, NI_NODEADDR *pOut) {
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET && saLen >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    memcpy(&in, sa, sizeof in);
    *pOut = NiTransIPv4ToNode(in.sin_addr.s_addr);
    return true;
  }
  if (sa->sa_family == AF_INET6 && saLen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    memcpy(&in6, sa, sizeof in6);
    memcpy(pOut->addr, &in6.sin6_addr, 16);
    return true;
  }
  return false;
}

uint16_t PortOf(const struct sockaddr *sa, unsigned saLen) {
  if (sa == nullptr) return 0;
  if (sa->sa_family == AF_INET && saLen >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    memcpy(&in, sa, sizeof in);
    return in.sin_port;
  }
  if (sa->sa_family == AF_INET6 && saLen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    memcpy(&in6, sa, sizeof in6);
    return in6.sin6_port;
  }
  return 0;
}

// The system address of a node address: IPv4-mapped as sockaddr_in.
socklen_t SockAddrOf(const NI_NODEADDR *a, uint16_t netPort, sockaddr_storage *ss) {
  memset(ss, 0, sizeof *ss);
  if (NI_IS_ADDR_IPv4(a)) {
    auto *in = reinterpret_cast<sockaddr_in *>(ss);
    in->sin_family = AF_INET;
    in->sin_port = netPort;
    in->sin_addr.s_addr = NiTransNodeToIPv4(*a);
    return sizeof(sockaddr_in);
  }
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(ss);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = netPort;
  memcpy(&in6->sin6_addr, a->addr, 16);
  return sizeof(sockaddr_in6);
}
}  // namespace

/* ---------------------------------------------------- answers of the system */

namespace {
// The addresses of an answer in its order, of either kind of answer list.
template <typename Info>
int HostList(const Info *list, NI_NODEADDR *addrs, unsigned *pCount, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetHostByName");
  const unsigned room = *pCount;
  unsigned total = 0;
  for (const Info *e = list; e != nullptr; e = e->ai_next, ++total) {
    if (total >= room) continue;
    NI_NODEADDR a;
    if (!NodeOf(e->ai_addr, static_cast<unsigned>(e->ai_addrlen), &a)) {
      *pCount = total;
      ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
             cU("%s: invalid family %d"), fn, e->ai_family);
      NI_TRC_ERR(ppTrc, cU("%s: invalid family %d\n"), fn, e->ai_family);
      return NIEINTERN;
    }
    addrs[total] = a;
  }
  *pCount = total;
  return total > room ? NIETOO_SMALL : 0;
}
}  // namespace

int NiPHostListFromAddrInfo(const struct addrinfo *list, NI_NODEADDR *addrs, unsigned *pCount,
                            ZOR_UC *canonical, unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc) {
  if (canonical != nullptr && canonicalLen > 0) {
    canonical[0] = 0;
    if (list != nullptr && list->ai_canonname != nullptr)
      Utf8sToUcsFast(canonical, canonicalLen, nullptr, list->ai_canonname);
  }
  return HostList(list, addrs, pCount, ppTrc);
}

#ifdef _WIN32
namespace {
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
// older resolver had its try.
int HostLookupFailed(int gai, const char *host, unsigned char numericOnly, const ZOR_UC *name,
                     NI_NODEADDR *addrs, unsigned room, unsigned *pCount, ZOR_UC *canonical,
                     unsigned canonicalLen, const ZOR_UC *syscall, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetHostByName");
  int rc = 0;
  // A numeric-only question stays one: no name service behind it.
  if (numericOnly != 1 &&
      HostByOldResolver(host, addrs, room, pCount, canonical, canonicalLen, ppTrc, &rc))
    return rc;
  *pCount = 0;
  if (canonical != nullptr && canonicalLen > 0) canonical[0] = 0;
  if (gai == WSAHOST_NOT_FOUND || gai == WSANO_DATA)
    return LookupFailed(kLogHostName, NIEHOST_UNKNOWN, NI_EHOST_UNKNOWN_STR, name, fn, syscall, 0,
                        __LINE__);
  return LookupFailed(kLogHostName, NIEINTERN, NI_EHOST_UNKNOWN_STR, name, fn, syscall, gai,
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
                            canonicalLen, cU("GetAddrInfoW"), ppTrc);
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
#endif

int NiPNameFromSystem(const char *utf8, const ZOR_UC *fn, ZOR_UC *buffer, unsigned size,
                      DPTRC_HDL_VAR *ppTrc) {
  const unsigned len = static_cast<unsigned>(strlen(utf8));
  if (len >= size) {
    // Only 7-bit characters of the system's text reach the trace.
    ZOR_UC shown[80];
    unsigned n = 0;
    for (const char *c = utf8; *c != 0 && n + 1 < std::size(shown); ++c)
      shown[n++] = (static_cast<unsigned char>(*c) < 0x80) ? static_cast<ZOR_UC>(*c) : '?';
    shown[n] = 0;
    NI_TRC_ERR(ppTrc, cU("%s: name '%s' too long (%d>=%d)\n"), fn, shown, static_cast<int>(len),
               static_cast<int>(size));
    return NIETOO_SMALL;
  }
  return Utf8sToUcsFast(buffer, size, nullptr, utf8) == 0 ? 0 : NIETOO_SMALL;
}

/* ------------------------------------------------------------- look-ups */

int NiPGetHostByName(const ZOR_UC *name, unsigned char ipv4Only, unsigned char numericOnly,
                     NI_NODEADDR *addrs, unsigned *pCount, ZOR_UC *canonical, unsigned canonicalLen,
                     DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetHostByName");
  char host[kHostUtf8];
  if (!ToUtf8(name, host, sizeof host)) {
    *pCount = 0;
    return TooLongName(NIEHOST_UNKNOWN, NI_EHOST_UNKNOWN_STR, name, fn, kHostUtf8, __LINE__);
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = ipv4Only == 1 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_RAW;  // one entry per address
  hints.ai_flags =
      (numericOnly == 1 ? AI_NUMERICHOST : 0) | (canonical != nullptr ? AI_CANONNAME : 0);
#ifdef _WIN32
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
                            canonicalLen, cU("getaddrinfo"), ppTrc);
#else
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
#endif
  NiPTraceAddressInfo(list, name, ppTrc, 3);
  const int rc = NiPHostListFromAddrInfo(list, addrs, pCount, canonical, canonicalLen, ppTrc);
  SysFreeAddrInfo(list);
  return rc;
}

int NiPGetHostByAddr(const NI_NODEADDR *pAddr, unsigned char numeric, ZOR_UC *buffer, unsigned size,
                     DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetHostByAddr");
  sockaddr_storage ss;
  const socklen_t ssLen = SockAddrOf(pAddr, 0, &ss);
  char host[kHostUtf8];
  const int gai = SysGetNameInfo(reinterpret_cast<sockaddr *>(&ss), ssLen, host, sizeof host,
                                 nullptr, 0, numeric == 1 ? NI_NUMERICHOST : NI_NAMEREQD);
  if (gai != 0) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    if (numeric == 1)
      strcpy_sUc(text, std::size(text), cU("???"));
    else
      NiAddrToStr(pAddr, text, std::size(text), 1);
    if (gai == EAI_NONAME)
      return LookupFailed(kLogAddr, NIEHOST_UNKNOWN, NI_EHOST_UNKNOWN_STR, text, fn,
                          cU("getnameinfo"), 0, __LINE__);
    return LookupFailed(kLogAddr, NIEINTERN, NI_EHOST_UNKNOWN_STR, text, fn, cU("getnameinfo"), gai,
                        __LINE__);
  }
  const int rc = NiPNameFromSystem(host, fn, buffer, size, ppTrc);
  if (rc == 0 && numeric == 0) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(pAddr, text, std::size(text), 1);
    NI_TRC(ppTrc, 3, cU("%s: addrname of %s is '%s'\n"), fn, text, buffer);
  }
  return rc;
}

int NiPGetServByName(const ZOR_UC *name, uint16_t *pNetPort, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetServByName");
  char serv[kServUtf8];
  if (!ToUtf8(name, serv, sizeof serv))
    return TooLongName(NIESERV_UNKNOWN, NI_ESERV_UNKNOWN_STR, name, fn, kServUtf8, __LINE__);
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *list = nullptr;
  // The system reads an empty service as "no service" and answers port 0.
  const int gai = serv[0] == 0 ? EAI_NONAME : SysGetAddrInfo(nullptr, serv, &hints, &list);
  if (gai != 0) {
    if (gai == EAI_NONAME || gai == EAI_SERVICE)
      return LookupFailed(kLogServName, NIESERV_UNKNOWN, NI_ESERV_UNKNOWN_STR, name, fn,
                          cU("getaddrinfo"), 0, __LINE__);
    return LookupFailed(kLogServName, NIEINTERN, NI_ESERV_UNKNOWN_STR, name, fn, cU("getaddrinfo"),
                        gai, __LINE__);
  }
  NiPTraceAddressInfo(list, name, ppTrc, 3);
  int rc = 0;
  if (list == nullptr) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: result for '%s' is NULL"), fn, name);
    NI_TRC_ERR(ppTrc, cU("%s: result for '%s' is NULL\n"), fn, name);
    rc = NIEINTERN;
  } else if (list->ai_family == AF_INET || list->ai_family == AF_INET6) {
    *pNetPort = PortOf(list->ai_addr, static_cast<unsigned>(list->ai_addrlen));
  } else {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: invalid family %d"), fn, list->ai_family);
    NI_TRC_ERR(ppTrc, cU("%s: invalid family %d\n"), fn, list->ai_family);
    rc = NIEINTERN;
  }
  SysFreeAddrInfo(list);
  return rc;
}

int NiPGetServByPort(uint16_t netPort, ZOR_UC *buffer, unsigned size, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiPGetServByPort");
  ZOR_UC portText[NI_SERVNO_STR_LEN];
  snprintf_sUc(portText, std::size(portText), cU("%d"), NiHostServno(netPort));
  sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = netPort;
  char serv[kServUtf8];
  const int gai = SysGetNameInfo(reinterpret_cast<sockaddr *>(&in), sizeof in, nullptr, 0, serv,
                                 sizeof serv, NI_NAMEREQD);
  bool numericAnswer = false;
  if (gai == 0) {
    char *end = nullptr;
    const long v = strtol(serv, &end, 10);
    numericAnswer = serv[0] >= '0' && serv[0] <= '9' && *end == 0 && v >= 0 && v <= 65535;
  }
  if (gai == EAI_NONAME || numericAnswer)
    return LookupFailed(kLogServPort, NIESERV_UNKNOWN, NI_ESERV_UNKNOWN_STR, portText, fn,
                        cU("getnameinfo"), 0, __LINE__);
  if (gai != 0)
    return LookupFailed(kLogServPort, NIEINTERN, NI_ESERV_UNKNOWN_STR, portText, fn,
                        cU("getnameinfo"), gai, __LINE__);
  const int rc = NiPNameFromSystem(serv, fn, buffer, size, ppTrc);
  if (rc == 0) NI_TRC(ppTrc, 3, cU("%s: servname of %s is '%s'\n"), fn, portText, buffer);
  return rc;
}

int NiPGetMacAddrList(NI_MACADDR * /*list*/, unsigned /*max*/, unsigned *pCount) {
#if defined(_WIN32)
  NI_TRC_ERR(nullptr, cU("%s: no implementation on this platform (%s)\n"), cU("NiPGetMacAddrList"),
             cU("Windows NT x86_64"));
#else
  NI_TRC_ERR(nullptr, cU("%s: no implementation on this platform (%s)\n"), cU("NiPGetMacAddrList"),
             cU("Linux x86_64"));
#endif
  *pCount = 0;
  return 0;
}

int NiPGetPid(unsigned *pPid) {
#if defined(_WIN32)
  *pPid = static_cast<unsigned>(GetCurrentProcessId());
#else
  *pPid = static_cast<unsigned>(getpid());
#endif
  return 0;
}

namespace {
// A canonical name of an answer for the trace: UTF-8 from the narrow
// look-up, UTF-16 as it is from the wide one.
void CanonText(const char *canon, ZOR_UC *name, size_t size) {
  Utf8sToUcsFast(name, static_cast<unsigned>(size), nullptr, canon);
}
#ifdef _WIN32
void CanonText(const wchar_t *canon, ZOR_UC *name, size_t size) {
  strncpy_sUc(name, size, reinterpret_cast<const ZOR_UC *>(canon), size - 1);
}
#endif

template <typename Info>
void TraceInfo(const Info *list, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc, int level) {
  if (ct_level < level) return;
  NI_TRC(ppTrc, level, cU("addrinfo of '%s':\n"), what);
  int pos = 0;
  for (const Info *e = list; e != nullptr; e = e->ai_next, ++pos) {
    NI_NODEADDR a;
    ZOR_UC addr[80];
    int port = 0;
    if (NodeOf(e->ai_addr, static_cast<unsigned>(e->ai_addrlen), &a)) {
      ZOR_UC text[NI_NODEADDR_STR_LEN];
      NiAddrToStr(&a, text, std::size(text), 1);
      snprintfUc(addr, std::size(addr), cU("%s%c"), text, NiIGetAddrPortSep(text));
      port = NiHostServno(PortOf(e->ai_addr, static_cast<unsigned>(e->ai_addrlen)));
    } else {
      snprintfUc(addr, std::size(addr), cU("<unknown family %d>"), e->ai_family);
    }
    ZOR_UC canon[NI_NODEADDR_STR_LEN + 24] = cU("");
    if (e->ai_canonname != nullptr) {
      ZOR_UC name[65];
      CanonText(e->ai_canonname, name, std::size(name));
      snprintfUc(canon, std::size(canon), cU("'%.64s' "), name);
    }
    ZOR_UC type[48];
    switch (e->ai_socktype) {
      case SOCK_STREAM: strcpy_sUc(type, std::size(type), cU("STREAM ")); break;
      case SOCK_DGRAM: strcpy_sUc(type, std::size(type), cU("DGRAM ")); break;
      case SOCK_RAW: strcpy_sUc(type, std::size(type), cU("RAW ")); break;
      default: snprintfUc(type, std::size(type), cU("<unknown socket type %d> "), e->ai_socktype);
    }
    NI_TRC(ppTrc, level, cU("%d: %s%d %s%s(%d-%d-%d-%d-%d)\n"), pos, addr, port, canon, type,
           e->ai_flags, e->ai_family, e->ai_socktype, e->ai_protocol,
           static_cast<int>(e->ai_addrlen));
  }
}
}  // namespace

void NiPTraceAddressInfo(const struct addrinfo *list, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc,
                         int level) {
  TraceInfo(list, what, ppTrc, level);
}

#ifdef _WIN32
void NiPTraceAddressInfoW(const ADDRINFOW *list, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc,
                          int level) {
  TraceInfo(list, what, ppTrc, level);
}
#endif

// The service entry is the system's own record, so its trace lives here.
void NISIMPL::traceServ(const struct servent *entry, int level) {
  if (entry == nullptr || ct_level < level) return;
  auto sys = [](const char *text) {
    return text != nullptr ? UcString(SysToUc(text).c_str()) : UcString(cU("(null)"));
  };
  auto num = [](unsigned long v) {
    ZOR_UC digits[24];
    snprintfUc(digits, std::size(digits), cU("%lu"), v);
    return UcString(digits);
  };
  UcString line = cU("SN='");
  line += sys(entry->s_name);
  line += cU("'");
  if (entry->s_aliases == nullptr) {
    line += cU("; Ali=(null)");
  } else {
    for (unsigned i = 0; entry->s_aliases[i] != nullptr; ++i)
      line += cU("; Ali[") + num(i) + cU("]='") + sys(entry->s_aliases[i]) + cU("'");
  }
  line += cU("; Port=") + num(ntohs(static_cast<uint16_t>(entry->s_port)));
  line += cU("; PC=");
  line += sys(entry->s_proto);
  NI_TRC(nullptr, level, cU("%s\n"), line.c_str());
}
