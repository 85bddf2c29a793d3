// Address utilities and address traces: the address-port separator, the
// translation of socket-interface addresses, and trace lines that end with
// an address.
#include <cstring>
#include <string>

#include "i18n/zoru16/strrfb.h"
#include "krn/ni/niint.h"

char NiIGetAddrPortSep(const ZOR_UC* text) {
  // A numeric IPv6 address and its port are joined by a dot.
  return (strchr(text, '.') == nullptr && strchr(text, ':') != nullptr) ? '.' : ':';
}

void NiIAddAddrPortSep(ZOR_UC* text, unsigned size) {
  size_t n = strnlenRFB(text, size);
  if (n + 1 < size) {
    text[n] = NiIGetAddrPortSep(text);
    text[n + 1] = 0;
  }
}

int NiISolveSockAddr(const NITAB* pHdl, SI_SOCK* pSock, const void* pAddr, uint16_t netPort,
                     unsigned char ask, unsigned char ownSide, NI_NODEADDR* pNodeAddr,
                     uint16_t* pNetPort, ZOR_UC* pPath, unsigned pathLen) {
  static const char* fn = "NiISolveSockAddr";
  NI_CHECK_PARAM(fn, pSock == NULL);
  NI_CHECK_PARAM(fn, pAddr == NULL);
  switch (pSock->family) {
    case SI_AF_INET: {
      NI_NODEADDR n = NI_ADDR_ANY_I4_INIT;
      memcpy(&n.addr[12], pAddr, 4);
      if (pNodeAddr) *pNodeAddr = n;
      if (pNetPort) *pNetPort = netPort;
      if (pPath && pathLen) pPath[0] = 0;
      return 0;
    }
    case SI_AF_INET6:
      if (pNodeAddr) memcpy(pNodeAddr->addr, pAddr, 16);
      if (pNetPort) *pNetPort = netPort;
      if (pPath && pathLen) pPath[0] = 0;
      return 0;
    case SI_AF_UNIX: {
      if (pNodeAddr) *pNodeAddr = NI_ADDR_LOCAL_INIT;
      if (pNetPort) *pNetPort = 0;
      if (pPath == nullptr || pathLen == 0) return 0;
      const char* path = static_cast<const char*>(pAddr);
      size_t n = strnlenRFB(path, SI_UDS_PATH_BUF);
      if (n >= pathLen) n = pathLen - 1;
      memcpy(pPath, path, n);
      pPath[n] = 0;
      if (n == 0 && ask) {
        char raw[SI_UDS_PATH_BUF] = {};
        int sirc;
        do {
          sirc = ownSide ? SiGetSockName(pSock, raw, sizeof raw, nullptr)
                         : SiGetPeerName(pSock, raw, sizeof raw, nullptr);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK)
          return NiISystemError({sirc, ownSide ? SI_ID_SiGetSockName : SI_ID_SiGetPeerName, pHdl,
                                 pSock, pSock->lastError},
                                NI_HERE(fn), 1);
        return NiISolveSockAddr(pHdl, pSock, raw, 0, 0, 0, pNodeAddr, pNetPort, pPath, pathLen);
      }
      return 0;
    }
    default:
      NI_ERR_SET(NIEINVAL, "%s: invalid family %d", fn, pSock->family);
      NI_TRC_ERR(pHdl ? pHdl->mTraceFile : nullptr, "%s: invalid family %d for hdl %d/sock %d\n", fn,
                 pSock->family, pHdl ? pHdl->mHdl : -1, pSock->socketNo);
      return NIEINVAL;
  }
}

void NiIFormatWithAddr(ZOR_UC* out, unsigned size, const ZOR_UC* text, const char* fmt, va_list ap) {
  // The caller's line is formatted once, at most 256 characters. Where its
  // "%%s" landed is found by formatting the part of the format before it:
  // the address text (a host name, a path: outside text) is then put in
  // literally and never read as a format.
  const char* mark = strstr(fmt, "%%s");
  char line[257];
  if (mark == nullptr) {
    vsnprintf(line, sizeof line, fmt, ap);
    strcpy_sRFB(out, size, line);
    return;
  }
  std::string head(fmt, static_cast<size_t>(mark - fmt));
  va_list ap2;
  va_copy(ap2, ap);
  ZOR_DATA_FORMAT_BEGIN
  int at = vsnprintf(nullptr, 0, head.c_str(), ap2);
  ZOR_DATA_FORMAT_END
  va_end(ap2);
  vsnprintf(line, sizeof line, fmt, ap);
  size_t len = strlen(line);
  if (at < 0 || static_cast<size_t>(at) + 2 > len || line[at] != '%' || line[at + 1] != 's') {
    strcpy_sRFB(out, size, line);  // the mark was cut off: no room for the address
    return;
  }
  std::string r(line, static_cast<size_t>(at));
  r += text;
  r += line + at + 2;
  strncpy_sRFB(out, size, r.c_str(), r.size());
}

namespace {
std::string AddrPort(const NI_NODEADDR* a, const uint16_t* pNetPort, unsigned char names) {
  ZOR_UC addr[256] = "", port[64] = "";
  if (a) {
    if (!names || NiIGetHostName(a, addr, sizeof addr, 0, 0, nullptr) != 0)
      NiAddrToStr(a, addr, sizeof addr, 1);
  }
  if (pNetPort) {
    if (!names || NiIGetServName(*pNetPort, port, sizeof port, 0, nullptr) != 0)
      snprintf_sRFB(port, sizeof port, "%d", NiHostServno(*pNetPort));
  }
  std::string s = addr;
  if (a && pNetPort) s += NiIGetAddrPortSep(addr);
  s += port;
  return s;
}

__attribute__((format(printf, 4, 0))) void WriteLine(DPTRC_HDL_VAR* ppTrc, int level,
                                                     const std::string& text, const char* fmt,
                                                     va_list ap) {
  ZOR_UC out[1024];
  NiIFormatWithAddr(out, sizeof out, text.c_str(), fmt, ap);
  NI_TRC(ppTrc, level, "%s", out);
}
}  // namespace

int NiITraceNodeAddr(const NI_NODEADDR* pNodeAddr, const uint16_t* pNetPort, unsigned char names,
                     DPTRC_HDL_VAR* ppTrc, int level, const char* fmt, ...) {
  if (ct_level < level) return 0;
  std::string text = AddrPort(pNodeAddr, pNetPort, names);
  va_list ap;
  va_start(ap, fmt);
  WriteLine(ppTrc, level, text, fmt, ap);
  va_end(ap);
  return 0;
}

int NiITraceSockAddr(const NITAB* pHdl, SI_SOCK* pSock, const void* pAddr, uint16_t netPort,
                     unsigned char ask, unsigned char ownSide, unsigned char names, int level,
                     const char* fmt, ...) {
  if (ct_level < level) return 0;
  DPTRC_HDL_VAR* trc = pHdl ? pHdl->mTraceFile : nullptr;
  NI_NODEADDR n;
  uint16_t port = 0;
  ZOR_UC path[NI_UDS_PATH_LEN] = {};
  int rc = NiISolveSockAddr(pHdl, pSock, pAddr, netPort, ask, ownSide, &n, &port, path, sizeof path);
  if (rc != 0) {
    NI_TRC_ERR(trc, "%s: NiISolveSockAddr failed (rc=%d)\n", "NiITraceSockAddr", rc);
    return 0;
  }
  std::string text = pSock->family == SI_AF_UNIX ? std::string(path) : AddrPort(&n, &port, names);
  va_list ap;
  va_start(ap, fmt);
  WriteLine(trc, level, text, fmt, ap);
  va_end(ap);
  return 0;
}

int NiITracePeerAddr(NITAB* pHdl, unsigned char ask, unsigned char ownSide, unsigned char names,
                     int level, const char* fmt, ...) {
  if (ct_level < level) return 0;
  std::string text;
  SI_SOCK* s = &pHdl->con.mSocket;
  if (s->family == SI_AF_UNIX) {
    if (ask) {
      char raw[SI_UDS_PATH_BUF] = {};
      int sirc;
      do {
        sirc = ownSide ? SiGetSockName(s, raw, sizeof raw, nullptr)
                       : SiGetPeerName(s, raw, sizeof raw, nullptr);
      } while (sirc == SI_EINTR);
      if (sirc != SI_OK) {
        NiISystemError({sirc, ownSide ? SI_ID_SiGetSockName : SI_ID_SiGetPeerName, pHdl, s,
                        s->lastError},
                       NI_HERE("NiITracePeerAddr"), 1);
        text = NI_ERROR_STR;
      } else {
        text.assign(raw, strnlenRFB(raw, sizeof raw));
      }
    } else {
      char t[32];
      snprintf(t, sizeof t, "UDS addr (%d)", NiHostServno(pHdl->con.mPeerPort));
      text = t;
    }
  } else {
    text = AddrPort(&pHdl->con.mPeerAddr, &pHdl->con.mPeerPort, names);
  }
  va_list ap;
  va_start(ap, fmt);
  WriteLine(pHdl->mTraceFile, level, text, fmt, ap);
  va_end(ap);
  return 0;
}
