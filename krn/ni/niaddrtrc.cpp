// Address utilities and address traces: the address-port separator, the
// translation of socket-interface addresses, and trace lines that end with
// an address.
#include <cstring>
#include <string>

#include "i18n/zoru16/strrfb.h"
#include "krn/ni/niint.h"

// Turns node and socket addresses into text and writes trace lines with that text placed at a mark
// in the caller's format. The trace functions first compare the level, then obtain the address
// from their arguments, the socket or the handle. Raw socket bytes go through NiISolveSockAddr,
// which yields a node address and port or a Unix path, and AddrPort renders the former. WriteLine
// hands the text to NiIFormatWithAddr and traces the result. The trace functions return 0 even
// when an address cannot be obtained.
ZOR_UC NiIGetAddrPortSep(const ZOR_UC *text) {
  // A numeric IPv6 address and its port are joined by a dot.
  return (strchrUc(text, '.') == nullptr && strchrUc(text, ':') != nullptr) ? '.' : ':';
}

// size is the whole buffer, terminator included. With size 8 a text of 6 characters gets its
// separator, while one of 7 is left unchanged. An unterminated text is also left alone, since n
// then equals size.
void NiIAddAddrPortSep(ZOR_UC *text, unsigned size) {
  size_t n = strnlenUc(text, size);
  if (n + 1 < size) {
    text[n] = NiIGetAddrPortSep(text);
    text[n + 1] = 0;
  }
}

// Output pointers may be null and are then skipped. The port stays in network order, and IP
// families set the path to empty.
int NiISolveSockAddr(const NITAB *pHdl, SI_SOCK *pSock, const void *pAddr, uint16_t netPort,
                     unsigned char ask, unsigned char ownSide, NI_NODEADDR *pNodeAddr,
                     uint16_t *pNetPort, ZOR_UC *pPath, unsigned pathLen) {
  static const ZOR_UC *fn = cU("NiISolveSockAddr");
  NI_CHECK_PARAM(fn, pSock == NULL);
  NI_CHECK_PARAM(fn, pAddr == NULL);
  switch (pSock->family) {
    case SI_AF_INET: {
      NI_NODEADDR n = NI_ADDR_ANY_I4_INIT;
      // The four IPv4 bytes become bytes 12 to 15 of the 16-byte node address; the first twelve
      // keep the initializer's values.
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
      // The socket interface holds the platform's path bytes.
      const char *raw = static_cast<const char *>(pAddr);
      // The path may fill its buffer without a terminator, so the length is bounded and the copy
      // supplies the terminator that c_str() needs.
      const std::string bytes(raw, strnlenRFB(raw, SI_UDS_PATH_BUF));
      const SysToUc path(bytes.c_str());
      size_t n = strlenUc(path.c_str());
      // A long path is cut to leave room for the terminator. pathLen is at least 1 here, so the
      // subtraction cannot wrap.
      if (n >= pathLen) n = pathLen - 1;
      memcpyUc(pPath, path.c_str(), n);
      pPath[n] = 0;
      // An empty path says nothing about the socket, so the socket itself is asked for its own or
      // its peer's name, if the caller allows it.
      if (n == 0 && ask) {
        char asked[SI_UDS_PATH_BUF] = {};
        int sirc;
        do {
          sirc = ownSide ? SiGetSockName(pSock, asked, sizeof asked, nullptr)
                         : SiGetPeerName(pSock, asked, sizeof asked, nullptr);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK)
          return NiISystemError({sirc, ownSide ? SI_ID_SiGetSockName : SI_ID_SiGetPeerName, pHdl,
                                 pSock, pSock->lastError},
                                NI_HERE(fn), 1);
        // ask is 0 in this call, so the recursion ends after one level and a path that is still
        // empty is returned as empty.
        return NiISolveSockAddr(pHdl, pSock, asked, 0, 0, 0, pNodeAddr, pNetPort, pPath, pathLen);
      }
      return 0;
    }
    default:
      NI_ERR_SET(NIEINVAL, cU("%s: invalid family %d"), fn, pSock->family);
      NI_TRC_ERR(pHdl ? pHdl->mTraceFile : nullptr,
                 cU("%s: invalid family %d for hdl %d/sock %d\n"), fn, pSock->family,
                 pHdl ? pHdl->mHdl : -1, pSock->socketNo);
      return NIEINVAL;
  }
}

// For example, "hdl %d: %%s" with 5 gives the line "hdl 5: %s". The head "hdl %d: " formats to 7
// characters, so the mark is at index 7 and the address replaces indexes 7 and 8. Only the first
// mark is replaced.
void NiIFormatWithAddr(ZOR_UC *out, unsigned size, const ZOR_UC *text, const ZOR_UC *fmt,
                       va_list ap) {
  // The caller's line is formatted once, at most 256 characters. Where its
  // "%%s" landed is found by formatting the part of the format before it:
  // the address text (a host name, a path: outside text) is then put in
  // literally and never read as a format.
  const ZOR_UC *mark = strstrUc(fmt, cU("%%s"));
  ZOR_UC line[257];
  // Without a mark the address text is not used and the line is written as formatted.
  if (mark == nullptr) {
    vsnprintfUc(line, std::size(line), fmt, ap);
    strcpy_sUc(out, size, line);
    return;
  }
  UcString head(fmt, static_cast<size_t>(mark - fmt));
  va_list ap2;
  // Formatting the head consumes one argument list, and the full line below still needs ap from
  // its start.
  va_copy(ap2, ap);
  // Counted in a buffer of the line's size: the formatting engine of the
  // 16-bit width counts nothing without one.
  ZOR_UC before[std::size(line)];
  ZOR_DATA_FORMAT_BEGIN
  int at = vsnprintfUc(before, std::size(before), head.c_str(), ap2);
  ZOR_DATA_FORMAT_END
  va_end(ap2);
  vsnprintfUc(line, std::size(line), fmt, ap);
  size_t len = strlenUc(line);
  // The length test comes first, so the mark is looked for only within the formatted text.
  if (at < 0 || static_cast<size_t>(at) + 2 > len || line[at] != '%' || line[at + 1] != 's') {
    strcpy_sUc(out, size, line);  // the mark was cut off: no room for the address
    return;
  }
  UcString r(line, static_cast<size_t>(at));
  r += text;
  r += line + at + 2;
  strncpy_sUc(out, size, r.c_str(), r.size());
}

namespace {
// A null address or port is left out, and the separator appears only when both are given. With
// names set, a failed lookup falls back to the numeric form.
UcString AddrPort(const NI_NODEADDR *a, const uint16_t *pNetPort, unsigned char names) {
  ZOR_UC addr[256] = cU(""), port[64] = cU("");
  if (a) {
    if (!names || NiIGetHostName(a, addr, std::size(addr), 0, 0, nullptr) != 0)
      NiAddrToStr(a, addr, std::size(addr), 1);
  }
  if (pNetPort) {
    if (!names || NiIGetServName(*pNetPort, port, std::size(port), 0, nullptr) != 0)
      snprintf_sUc(port, std::size(port), cU("%d"), NiHostServno(*pNetPort));
  }
  UcString s = addr;
  // The separator follows the rendered text: "::1" and port 3200 give "::1.3200", while a host
  // name without a colon gets ':'.
  if (a && pNetPort) s += NiIGetAddrPortSep(addr);
  s += port;
  return s;
}

ZOR_UC_PRINTF(4, 0)
void WriteLine(DPTRC_HDL_VAR *ppTrc, int level, const UcString &text, const ZOR_UC *fmt,
               va_list ap) {
  ZOR_UC out[1024];
  NiIFormatWithAddr(out, std::size(out), text.c_str(), fmt, ap);
  // The finished line may contain percent signs from the address, so it is passed as an argument
  // and not as the format.
  NI_TRC(ppTrc, level, cU("%s"), out);
}
}  // namespace

int NiITraceNodeAddr(const NI_NODEADDR *pNodeAddr, const uint16_t *pNetPort, unsigned char names,
                     DPTRC_HDL_VAR *ppTrc, int level, const ZOR_UC *fmt, ...) {
  // Leaving here also spares the name lookups in AddrPort.
  if (ct_level < level) return 0;
  UcString text = AddrPort(pNodeAddr, pNetPort, names);
  va_list ap;
  va_start(ap, fmt);
  WriteLine(ppTrc, level, text, fmt, ap);
  va_end(ap);
  return 0;
}

int NiITraceSockAddr(const NITAB *pHdl, SI_SOCK *pSock, const void *pAddr, uint16_t netPort,
                     unsigned char ask, unsigned char ownSide, unsigned char names, int level,
                     const ZOR_UC *fmt, ...) {
  if (ct_level < level) return 0;
  DPTRC_HDL_VAR *trc = pHdl ? pHdl->mTraceFile : nullptr;
  NI_NODEADDR n;
  uint16_t port = 0;
  ZOR_UC path[NI_UDS_PATH_LEN] = {};
  int rc =
      NiISolveSockAddr(pHdl, pSock, pAddr, netPort, ask, ownSide, &n, &port, path, std::size(path));
  // n is filled only on success, so it must not be read after a failure.
  if (rc != 0) {
    NI_TRC_ERR(trc, cU("%s: NiISolveSockAddr failed (rc=%d)\n"), cU("NiITraceSockAddr"), rc);
    return 0;
  }
  UcString text = pSock->family == SI_AF_UNIX ? UcString(path) : AddrPort(&n, &port, names);
  va_list ap;
  va_start(ap, fmt);
  WriteLine(trc, level, text, fmt, ap);
  va_end(ap);
  return 0;
}

int NiITraceOwnAddr(const NITAB *pHdl, SI_SOCK *pSock, const ZOR_UC *fn, int level,
                    const ZOR_UC *fmt, ...) {
  if (ct_level < level) return 0;
  DPTRC_HDL_VAR *trc = pHdl ? pHdl->mTraceFile : nullptr;
  // The buffer receives either IP address bytes or a Unix path, depending on the socket's family.
  char raw[SI_UDS_PATH_BUF] = {};
  uint16_t netPort = 0;
  int sirc;
  do {
    sirc = SiGetSockName(pSock, raw, sizeof raw, &netPort);
  } while (sirc == SI_EINTR);
  // The caller's line is dropped here; a note under the caller's function name replaces it at the
  // same level.
  if (sirc != SI_OK) {
    NI_TRC(trc, level, cU("%s: SiGetSockName failed (sirc=%d)\n"), fn, sirc);
    return 0;
  }
  NI_NODEADDR n;
  uint16_t port = 0;
  ZOR_UC path[NI_UDS_PATH_LEN] = {};
  // ask is 0 because the socket has just been queried; an empty path then stays empty in the
  // trace.
  if (NiISolveSockAddr(pHdl, pSock, raw, netPort, 0, 1, &n, &port, path, std::size(path)) != 0)
    return 0;
  UcString text = pSock->family == SI_AF_UNIX ? UcString(path) : AddrPort(&n, &port, 0);
  va_list ap;
  va_start(ap, fmt);
  WriteLine(trc, level, text, fmt, ap);
  va_end(ap);
  return 0;
}

// The handle supplies socket, address and trace file, so pHdl must not be null here. ask and
// ownSide matter only for Unix sockets.
int NiITracePeerAddr(NITAB *pHdl, unsigned char ask, unsigned char ownSide, unsigned char names,
                     int level, const ZOR_UC *fmt, ...) {
  if (ct_level < level) return 0;
  UcString text;
  SI_SOCK *s = &pHdl->con.mSocket;
  if (s->family == SI_AF_UNIX) {
    if (ask) {
      char raw[SI_UDS_PATH_BUF] = {};
      int sirc;
      do {
        sirc = ownSide ? SiGetSockName(s, raw, sizeof raw, nullptr)
                       : SiGetPeerName(s, raw, sizeof raw, nullptr);
      } while (sirc == SI_EINTR);
      if (sirc != SI_OK) {
        NiISystemError(
            {sirc, ownSide ? SI_ID_SiGetSockName : SI_ID_SiGetPeerName, pHdl, s, s->lastError},
            NI_HERE(cU("NiITracePeerAddr")), 1);
        // The caller's line is still written, with the error text in place of the address.
        text = NI_ERROR_STR;
      } else {
        const std::string bytes(raw, strnlenRFB(raw, sizeof raw));
        text = SysToUc(bytes.c_str()).c_str();
      }
    } else {
      // The longest text, "UDS addr (65535)", has 16 characters and fits with its terminator.
      ZOR_UC t[32];
      snprintfUc(t, std::size(t), cU("UDS addr (%d)"), NiHostServno(pHdl->con.mPeerPort));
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
