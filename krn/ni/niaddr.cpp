// Node addresses: the process's IP families, conversions between address
// forms and port byte orders, masks, and socket-interface addresses.
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>

#include "i18n/zoru16/strrfb.h"
#include "krn/ni/niint.h"

// Keeps node addresses as 16 bytes, with an IPv4 address in the last four, and converts raw
// addresses, sockaddr structures and ports to and from that form. NiConvSiAddr and NiConvSiAddr2
// both end in Solve, the second after unpacking its sockaddr. Separately it holds the process-wide
// choice of IP families in NI_USE_IP_PROTO: NiISetIPProtoUsage makes it from the environment, and
// it stands until NiIForgetIPProtoUsage or NiIUseIPv4Only changes it.
NI_NODEADDR NI_ADDR_ANY_INIT = NI_ADDR_ANY_I4_INIT;
NI_NODEADDR NI_ADDR_LOCAL_INIT = NI_ADDR_LOCAL_I4_INIT;
// Bits of NI_PROTO_FAM_*; 0 means not yet decided, the only state in which NiISetIPProtoUsage
// chooses.
int NI_USE_IP_PROTO = 0;

namespace {
// The decision may be asked for by the start-up and by the cache set-up.
std::mutex g_protoMutex;
}  // namespace

NI_NODEADDR NiTransIPv4ToNode(uint32_t ipv4) {
  NI_NODEADDR n = NI_ADDR_ANY_I4_INIT;
  memcpy(&n.addr[12], &ipv4, 4);
  return n;
}

// Does not check the family: for an IPv6 address the result is just its last four bytes.
uint32_t NiTransNodeToIPv4(NI_NODEADDR nodeAddr) {
  uint32_t v;
  memcpy(&v, &nodeAddr.addr[12], 4);
  return v;
}

NI_NODEADDR NiTransRawToNode(const ZOR_RAW raw[16]) {
  NI_NODEADDR n;
  memcpy(n.addr, raw, 16);
  return n;
}

void NiTransNodeToRaw(NI_NODEADDR nodeAddr, ZOR_RAW raw[16]) { memcpy(raw, nodeAddr.addr, 16); }

uint32_t NiTransRawToIPv4(const ZOR_RAW raw[4]) {
  uint32_t v;
  memcpy(&v, raw, 4);
  return v;
}

void NiTransIPv4ToRaw(uint32_t ipv4, ZOR_RAW raw[4]) { memcpy(raw, &ipv4, 4); }

// Port 3200 is 0x0C80; on a little-endian host its network-order form reads as 0x800C.
int NiHostServno(uint16_t netPort) { return SiNtoHs(netPort); }

uint16_t NiNetServno(uint16_t hostPort) { return SiHtoNs(hostPort); }

// The index is a set of family bits, 1 for UDS, 2 for IPv4 and 4 for IPv6, so 6 gives "IPv4,IPv6".
const ZOR_UC *NiGetProtoName(int protocol) {
  static constexpr const ZOR_UC *kNames[] = {cU("unspec."),   cU("UDS"),          cU("IPv4"),
                                             cU("UDS,IPv4"),  cU("IPv6"),         cU("UDS,IPv6"),
                                             cU("IPv4,IPv6"), cU("UDS,IPv4,IPv6")};
  if (protocol < 0 || protocol > 7) return cU("unknown");
  return kNames[protocol];
}

int NiIsIPv6Activated(void) {
  return (std::atomic_ref<int>(NI_USE_IP_PROTO).load() & NI_PROTO_FAM_IPv6) ? 1 : 0;
}

namespace {
// The choice is read by look-ups outside the layer at any time, while a
// start-up or the final exit changes it.
std::atomic_ref<int> Proto() { return std::atomic_ref<int>(NI_USE_IP_PROTO); }
}  // namespace

void NiIForgetIPProtoUsage(void) { Proto().store(0); }

void NiISetIPProtoUsage(void) {
  std::lock_guard<std::mutex> lock(g_protoMutex);
  // Check and store happen under one lock, so of two concurrent callers the second finds the first
  // one's choice and keeps it.
  if (Proto().load() != 0) return;
  int use = NI_PROTO_FAM_IPv4;
  // ZOR_IPv6_ACTIVE wins whenever it is set: with 0 or an invalid number the result is IPv4 only
  // and NI_USEIPv6 is not looked at. NI_USEIPv6 counts by being set; its value is not read.
  if (const ZOR_UC *v = getenvUc(cU("ZOR_IPv6_ACTIVE"))) {
    switch (atoiUc(v)) {
      case 0: break;
      case 1: use = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6; break;
      default:
        NI_TRC_ERR(nullptr, cU("%s: invalid value '%s' for ZOR_IPv6_ACTIVE [0,1]\n"),
                   cU("NiISetIPProtoUsage"), v);
        break;
    }
  } else if (getenvUc(cU("NI_USEIPv6"))) {
    use = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
  }
  Proto().store(use);
}

// Overwrites any earlier choice, and being non-zero it also keeps a later NiISetIPProtoUsage from
// choosing again.
void NiIUseIPv4Only(void) { Proto().store(NI_PROTO_FAM_IPv4); }

int NiAddrMatch(const NI_NODEADDR *pNodeAddrA, const NI_NODEADDR *pNodeAddrB,
                const NI_NODEADDR *pNodeAddrMask) {
  static const ZOR_UC *fn = cU("NiAddrMatch");
  // A refused argument never matches: callers test the result as a flag.
  if (pNodeAddrA == NULL)
    return NiIParamInvalid(fn, cU("pNodeAddrA == NULL"), cU(__FILE__), __LINE__), 0;
  if (pNodeAddrB == NULL)
    return NiIParamInvalid(fn, cU("pNodeAddrB == NULL"), cU(__FILE__), __LINE__), 0;
  if (pNodeAddrMask == NULL)
    return NiIParamInvalid(fn, cU("pNodeAddrMask == NULL"), cU(__FILE__), __LINE__), 0;
  // Copying into 64-bit words avoids any alignment demand on the addresses; byte order does not
  // matter, as the words are only masked and compared.
  uint64_t a[2], b[2], m[2];
  memcpy(a, pNodeAddrA->addr, 16);
  memcpy(b, pNodeAddrB->addr, 16);
  memcpy(m, pNodeAddrMask->addr, 16);
  return ((a[0] & m[0]) == (b[0] & m[0]) && (a[1] & m[1]) == (b[1] & m[1])) ? 1 : 0;
}

namespace {
// Step 3 of both conversions: raw SI address to node address, port and path.
int Solve(const ZOR_UC *fn, const SI_SOCK *pSocket, const void *pAddr, unsigned addrLen,
          uint16_t netPort, NI_NODEADDR *pNodeAddr, uint16_t *pHostPort, ZOR_UC *pUDSPath,
          unsigned udsPathLen) {
  NI_NODEADDR node;
  uint16_t port = netPort;
  switch (pSocket->family) {
    case SI_AF_INET:
      NI_CHECK_PARAM(fn, addrLen < SI_INADDR_LEN);
      node = NI_ADDR_ANY_I4_INIT;
      memcpy(&node.addr[12], pAddr, 4);
      if (pUDSPath) pUDSPath[0] = 0;
      break;
    case SI_AF_INET6:
      NI_CHECK_PARAM(fn, addrLen < SI_IN6ADDR_LEN);
      memcpy(node.addr, pAddr, 16);
      if (pUDSPath) pUDSPath[0] = 0;
      break;
    case SI_AF_UNIX:
      NI_CHECK_PARAM(fn, addrLen < SI_UDS_PATH_LEN);
      // A UNIX socket has no IP address or port, so it is reported as the local address with port
      // 0, whatever netPort was passed.
      node = NI_ADDR_LOCAL_INIT;
      port = 0;
      if (pUDSPath) {
        // The path (the platform's bytes) may fill its 108 bytes without a
        // terminator.
        const char *raw = static_cast<const char *>(pAddr);
        const std::string bytes(raw, strnlenRFB(raw, SI_UDS_PATH_LEN));
        const SysToUc path(bytes.c_str());
        size_t n = strlenUc(path.c_str());
        // A path too long is cut to leave room for the terminator. The callers have refused a
        // buffer shorter than NI_UDS_PATH_LEN, so udsPathLen - 1 cannot wrap.
        if (n >= udsPathLen) n = udsPathLen - 1;
        memcpyUc(pUDSPath, path.c_str(), n);
        pUDSPath[n] = 0;
      }
      break;
    default: return NI_ERR_SET(NIEINVAL, cU("%s: invalid family %d"), fn, pSocket->family);
  }
  // Reached only for a known family of sufficient length, so a refused call leaves the caller's
  // outputs unchanged.
  if (pNodeAddr) *pNodeAddr = node;
  if (pHostPort) *pHostPort = static_cast<uint16_t>(NiHostServno(port));
  return 0;
}
}  // namespace

int NiConvSiAddr(const SI_SOCK *pSocket, const void *pAddr, unsigned addrLen,
                 const uint16_t *pNetPort, NI_NODEADDR *pNodeAddr, uint16_t *pHostPort,
                 ZOR_UC *pUDSPath, unsigned udsPathLen) {
  static const ZOR_UC *fn = cU("NiConvSiAddr");
  NI_CHECK_PARAM(fn, pSocket == NULL);
  NI_CHECK_PARAM(fn, pAddr == NULL);
  NI_CHECK_PARAM(fn, pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN);
  return Solve(fn, pSocket, pAddr, addrLen, pNetPort ? *pNetPort : 0, pNodeAddr, pHostPort,
               pUDSPath, udsPathLen);
}

namespace {
const ZOR_UC *FamText(int f) {
  return f == SI_AF_UNIX    ? cU("UD")
         : f == SI_AF_INET  ? cU("I4")
         : f == SI_AF_INET6 ? cU("I6")
                            : cU("??");
}
const ZOR_UC *TypeText(int t) {
  return t == SI_SOCK_STREAM ? cU("ST") : t == SI_SOCK_DGRAM ? cU("DG") : cU("??");
}
}  // namespace

int NiConvSiAddr2(const SI_SOCK *pSocket, const struct sockaddr *pSockAddr, unsigned saLen,
                  NI_NODEADDR *pNodeAddr, uint16_t *pHostPort, ZOR_UC *pUDSPath,
                  unsigned udsPathLen) {
  static const ZOR_UC *fn = cU("NiConvSiAddr");
  NI_CHECK_PARAM(fn, pSocket == NULL);
  NI_CHECK_PARAM(fn, pSockAddr == NULL);
  NI_CHECK_PARAM(fn, pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN);
  ZOR_RAW raw[SI_UDS_PATH_BUF] = {};
  uint16_t port = 0;
  unsigned rawLen = pSocket->family == SI_AF_INET    ? SI_INADDR_LEN
                    : pSocket->family == SI_AF_INET6 ? SI_IN6ADDR_LEN
                                                     : SI_UDS_PATH_BUF;
  // Works on a copy: the caller's socket is const, and lastError for the trace below is read from
  // the copy.
  SI_SOCK s = *pSocket;
  int sirc = SiConvSockAddr(&s, pSockAddr, saLen, raw, rawLen, &port);
  if (sirc != SI_OK) {
    NI_ERR_SET(NIEINVAL, cU("%s: SiConvSockAddr failed"), fn);
    ZOR_UC et[128];
    NI_TRC_ERR(nullptr, cU("%s: SiConvSockAddr failed (sirc=%d; %s; %s; errno=%d: %s)\n"), fn, sirc,
               FamText(s.family), TypeText(s.type), s.lastError,
               SiGetErrorText(s.lastError, et, std::size(et)));
    return NIEINVAL;
  }
  return Solve(fn, pSocket, raw, rawLen, port, pNodeAddr, pHostPort, pUDSPath, udsPathLen);
}
