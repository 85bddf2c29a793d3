// Platform layer: the resolver code that its POSIX form (nipuxres.cpp) and
// its Windows form (nintres.cpp) share. It names the system's address
// records, so only those two files include it, after their system's socket
// headers: each build compiles it once, inside its own platform's file.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"
#include "krn/ni/niint.h"

namespace {
#ifdef _WIN32
constexpr const ZOR_UC *kModule = cU("ninti");
#else
constexpr const ZOR_UC *kModule = cU("niuxi");
#endif
constexpr unsigned kHostUtf8 = 64;  // bytes of a host name handed to the system
constexpr unsigned kServUtf8 = 32;  // bytes of a service name
// Bits of niTraceMask: whether a failed look-up of each kind is logged.
constexpr int kLogHostName = 0;
constexpr int kLogAddr = 10;
constexpr int kLogServName = 20;
constexpr int kLogServPort = 30;

unsigned char LogFlag(int bit) { return NiIMaskBit(niTraceMask, bit) ? 1 : 0; }

// A look-up answer that means "no such name". WinSock also answers "no data"
// (WSANO_DATA) for a name it knows without an entry of the asked kind.
bool NotFound(int gai) {
#ifdef _WIN32
  return gai == EAI_NONAME || gai == WSANO_DATA;
#else
  return gai == EAI_NONAME;
#endif
}

// A port that the system knows no service of. WinSock answers "type not
// found" (WSATYPE_NOT_FOUND) for it as its name look-up does for a name.
bool PortNotFound(int gai) {
#ifdef _WIN32
  return NotFound(gai) || gai == WSATYPE_NOT_FOUND;
#else
  return NotFound(gai);
#endif
}

// The error text of any other failure of a look-up: in the Windows build an
// internal error, in the POSIX build the look-up's own text.
const ZOR_UC *OtherFailure(const ZOR_UC *lookupText) {
#ifdef _WIN32
  (void)lookupText;
  return NI_EINTERN_STR;
#else
  return lookupText;
#endif
}

// The resolver's three functions; each platform file defines them.
int SysGetAddrInfo(const char *node, const char *service, const struct addrinfo *hints,
                   struct addrinfo **list);
int SysGetNameInfo(const struct sockaddr *sa, socklen_t len, char *host, unsigned hostLen,
                   char *serv, unsigned servLen, int flags);
void SysFreeAddrInfo(struct addrinfo *list);

// A name in UTF-8 for the system; false when it does not fit whole. A cut
// name would be a question about another host, so it is never asked.
bool ToUtf8(const ZOR_UC *name, char *out, unsigned size) {
  return UcsToUtf8sFast(out, size, nullptr, name) == 0;
}

// The failure record of a look-up that the system refused. Both formats
// read one argument list: an "unknown" text takes the name first, the
// internal error's text takes nothing, so the detail's own pair leads.
int LookupFailed(int bit, int rc, const ZOR_UC *textFmt, const ZOR_UC *key, const ZOR_UC *fn,
                 const ZOR_UC *syscall, int sysErr, int line) {
  static const ZOR_UC *const detail = cU("%s: '%s' not found");
  ZOR_DATA_FORMAT_BEGIN
  if (textFmt == NI_EINTERN_STR)
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, kModule, line, LogFlag(bit), textFmt, rc, detail,
              syscall, sysErr, fn, key);
  else
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, kModule, line, LogFlag(bit), textFmt, rc, detail,
              syscall, sysErr, key, fn, key);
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

/* ---------------------------------------------------- answers of the system */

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

// The question of a host look-up: the name in UTF-8 and the hints; false,
// with the result in *rc, when the name does not fit.
bool HostQuestion(const ZOR_UC *name, unsigned char ipv4Only, unsigned char numericOnly,
                  bool canonical, char (&host)[kHostUtf8], struct addrinfo *hints, unsigned *pCount,
                  int *rc) {
  if (!ToUtf8(name, host, sizeof host)) {
    *pCount = 0;
    *rc = TooLongName(NIEHOST_UNKNOWN, NI_EHOST_UNKNOWN_STR, name, cU("NiPGetHostByName"),
                      kHostUtf8, __LINE__);
    return false;
  }
  memset(hints, 0, sizeof *hints);
  hints->ai_family = ipv4Only == 1 ? AF_INET : AF_UNSPEC;
  hints->ai_socktype = SOCK_RAW;  // one entry per address
  hints->ai_flags = (numericOnly == 1 ? AI_NUMERICHOST : 0) | (canonical ? AI_CANONNAME : 0);
  return true;
}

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
      // Another family has no address to show, but keeps the separator.
      snprintfUc(addr, std::size(addr), cU("<unknown family %d>:"), e->ai_family);
    }
    ZOR_UC canon[NI_NODEADDR_STR_LEN + 24] = cU("");
    if (e->ai_canonname != nullptr) {
      ZOR_UC name[65];
      // UTF-8 from the narrow look-up, UTF-16 as it is from the wide one.
      if constexpr (sizeof *e->ai_canonname == 1)
        Utf8sToUcsFast(name, static_cast<unsigned>(std::size(name)), nullptr, e->ai_canonname);
      else
        strncpy_sUc(name, std::size(name), reinterpret_cast<const ZOR_UC *>(e->ai_canonname),
                    std::size(name) - 1);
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
// The addresses of a host look-up's answer, which it frees.
int HostAnswer(struct addrinfo *list, const ZOR_UC *name, NI_NODEADDR *addrs, unsigned *pCount,
               ZOR_UC *canonical, unsigned canonicalLen, DPTRC_HDL_VAR *ppTrc) {
  NiPTraceAddressInfo(list, name, ppTrc, 3);
  const int rc = NiPHostListFromAddrInfo(list, addrs, pCount, canonical, canonicalLen, ppTrc);
  SysFreeAddrInfo(list);
  return rc;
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
    if (NotFound(gai))
      return LookupFailed(kLogAddr, NIEHOST_UNKNOWN, NI_EHOST_UNKNOWN_STR, text, fn,
                          cU("getnameinfo"), 0, __LINE__);
    return LookupFailed(kLogAddr, NIEINTERN, OtherFailure(NI_EHOST_UNKNOWN_STR), text, fn,
                        cU("getnameinfo"), gai, __LINE__);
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
    if (NotFound(gai) || gai == EAI_SERVICE)
      return LookupFailed(kLogServName, NIESERV_UNKNOWN, NI_ESERV_UNKNOWN_STR, name, fn,
                          cU("getaddrinfo"), 0, __LINE__);
    return LookupFailed(kLogServName, NIEINTERN, OtherFailure(NI_ESERV_UNKNOWN_STR), name, fn,
                        cU("getaddrinfo"), gai, __LINE__);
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
  if (PortNotFound(gai) || numericAnswer)
    return LookupFailed(kLogServPort, NIESERV_UNKNOWN, NI_ESERV_UNKNOWN_STR, portText, fn,
                        cU("getnameinfo"), 0, __LINE__);
  if (gai != 0)
    return LookupFailed(kLogServPort, NIEINTERN, OtherFailure(NI_ESERV_UNKNOWN_STR), portText, fn,
                        cU("getnameinfo"), gai, __LINE__);
  const int rc = NiPNameFromSystem(serv, fn, buffer, size, ppTrc);
  if (rc == 0) NI_TRC(ppTrc, 3, cU("%s: servname of %s is '%s'\n"), fn, portText, buffer);
  return rc;
}

void NiPTraceAddressInfo(const struct addrinfo *list, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc,
                         int level) {
  TraceInfo(list, what, ppTrc, level);
}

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
