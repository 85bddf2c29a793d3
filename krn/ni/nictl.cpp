// Socket controls of a handle: block mode, the status probe, shutdown,
// options, multicast groups, and the public local-address check.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxctl.cpp");

// Router-interface handles have no socket these controls could touch.
int RefuseRi(const NITAB *pHdl, const ZOR_UC *fn) {
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIEINVAL,
         cU("%s: not supported for RI hdl %d"), fn, pHdl->mHdl);
  NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: not supported for RI hdl %d\n"), fn, pHdl->mHdl);
  return NIEINVAL;
}

// The socket the option functions act on.
SI_SOCK *OptionSocket(NITAB *pHdl) {
  if (!NI_IS_LISTEN_KIND(pHdl->mType)) return &pHdl->con.mSocket;
  return pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK ? &pHdl->lis.mIPSocket
                                                         : &pHdl->lis.mUDSocket;
}

const ZOR_UC *LevelName(int level) {
  return level == SI_SOL_SOCKET     ? cU("SOL_SOCKET")
         : level == SI_IPPROTO_IP   ? cU("IPPROTO_IP")
         : level == SI_IPPROTO_IPV6 ? cU("IPPROTO_IPV6")
         : level == SI_IPPROTO_TCP  ? cU("SI_IPPROTO_TCP")
                                    : cU("?");
}

const ZOR_UC *OptionName(int option) {
  // The names trace readers know; an option of another kind reads "?".
  // Compared by number in this order: where levels share a value (the IPv4
  // and IPv6 multicast options of WinSock) the first name wins.
  static constexpr struct {
    int option;
    const ZOR_UC *name;
  } kNames[] = {{SI_SO_SNDBUF, cU("SO_SNDBUF")},
                {SI_SO_RCVBUF, cU("SO_RCVBUF")},
                {SI_SO_ERROR, cU("SO_ERROR")},
                {SI_SO_REUSEADDR, cU("SO_REUSEADDR")},
                {SI_SO_REUSEPORT, cU("SO_REUSEPORT")},
                {SI_SO_KEEPALIVE, cU("SO_KEEPALIVE")},
                {SI_SO_LINGER, cU("SO_LINGER")},
                {SI_IP_MULTICAST_IF, cU("IP_MULTICAST_IF")},
                {SI_IP_MULTICAST_TTL, cU("IP_MULTICAST_TTL")},
                {SI_IP_MULTICAST_LOOP, cU("IP_MULTICAST_LOOP")},
                {SI_IP_ADD_MEMBERSHIP, cU("IP_ADD_MEMBERSHIP")},
                {SI_IP_DROP_MEMBERSHIP, cU("IP_DROP_MEMBERSHIP")},
                {SI_IPV6_MULTICAST_IF, cU("IPV6_MULTICAST_IF")},
                {SI_IPV6_MULTICAST_HOPS, cU("IPV6_MULTICAST_HOPS")},
                {SI_IPV6_MULTICAST_LOOP, cU("IPV6_MULTICAST_LOOP")},
                {SI_IPV6_ADD_MEMBERSHIP, cU("IPV6_JOIN_GROUP")},
                {SI_IPV6_DROP_MEMBERSHIP, cU("IPV6_LEAVE_GROUP")},
                {SI_TCP_NODELAY, cU("TCP_NODELAY")}};
  for (const auto &n : kNames)
    if (n.option == option) return n.name;
  return cU("?");
}

int SetBlock(NITAB *pHdl, SI_SOCK *s, unsigned char blocking, const ZOR_UC *fn) {
  int sirc;
  do {
    sirc = SiSetBlockMode(s, blocking);
  } while (sirc == SI_EINTR);
  if (sirc == SI_OK) return 0;
  return NiISystemError({sirc, SI_ID_SiSetBlockMode, pHdl, s, s->lastError}, NI_HERE(fn), 1);
}
}  // namespace

const ZOR_UC *NiIOptName(int level, int option, ZOR_UC *buffer, unsigned size) {
  snprintfUc(buffer, size, cU("%s-%s"), LevelName(level), OptionName(option));
  return buffer;
}

int NiIBlockMode(NITAB *pHdl, unsigned char blocking, unsigned char onlyIfChanged, bool madeSo) {
  static const ZOR_UC *fn = cU("NiIBlockMode");
  if (NI_IS_RI_KIND(pHdl->mType)) return RefuseRi(pHdl, fn);
  const ZOR_UC *text = blocking ? cU("TRUE") : cU("FALSE");
  // The flag unchanged, the descriptors are set all the same: one switched
  // for a read's wait, or by whoever it was handed out to, gets the
  // handle's mode back (a caller's receive without a wait flag would
  // otherwise block for ever).
  const bool unchanged = onlyIfChanged && pHdl->mBlockMode == blocking;
  SI_SOCK *socks[2] = {nullptr, nullptr};
  if (NI_IS_LISTEN_KIND(pHdl->mType)) {
    socks[0] = &pHdl->lis.mIPSocket;
    socks[1] = &pHdl->lis.mUDSocket;
  } else {
    socks[0] = &pHdl->con.mSocket;
  }
  // A listening socket blocks only once its descriptor is out: an accept
  // with a time-out could not be told not to wait.
  const unsigned char sockMode =
      NI_IS_LISTEN_KIND(pHdl->mType) &&
              std::atomic_ref<unsigned char>(pHdl->lis.mSockShown).load() == 0
          ? 0
          : blocking;
  for (SI_SOCK *s : socks) {
    if (madeSo || s == nullptr || s->socketNo == NI_INVALID_SOCK) continue;
    int rc = SetBlock(pHdl, s, sockMode, fn);
    if (rc != 0) return rc;
  }
  // The descriptor now has the handle's mode (set above or when it was made).
  if (!NI_IS_LISTEN_KIND(pHdl->mType))
    std::atomic_ref<unsigned char>(pHdl->con.mRecvWaits).store(0);
  if (unchanged) {
    NI_HDL_TRC(pHdl, 3, 2, cU("%s: leave blockmode for hdl %d %s\n"), fn, pHdl->mHdl, text);
    return 0;
  }
  // Read by other threads too (a passing describes the handle).
  std::atomic_ref<unsigned char>(pHdl->mBlockMode).store(blocking ? 1 : 0);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: set blockmode for hdl %d %s\n"), fn, pHdl->mHdl, text);
  return 0;
}

int NiIHdlGetStatus(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiIHdlGetStatus");
  if (NI_IS_RI_KIND(pHdl->mType)) return RefuseRi(pHdl, fn);
  if (!SI_MSG_PEEK) {
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: MSG_PEEK not supported. Can't get socket status\n"), fn);
    return NIEINTERN;
  }
  // The call may come from another thread than the owner's: it neither
  // switches the handle's mode (the owner's reads and writes would meet a
  // descriptor in the wrong mode, and the owner may switch it meanwhile) nor
  // writes the socket's last error (the owner's calls read theirs from it).
  // The peek says itself that it must not wait; where the system has no
  // such flag, a look that does not wait comes first.
  const SI_SOCK *own = OptionSocket(pHdl);
  SI_SOCK s{std::atomic_ref<int>(const_cast<int &>(own->socketNo)).load(), own->family, own->type,
            0};
  // A caller that only asks for the status still gets the layer's own
  // answers out while the socket takes them.
  if (pHdl->mXHdl == nullptr && NI_IS_CON_KIND(pHdl->mType)) NiIOwnMsgPush(pHdl);
  unsigned char byte = 0;
  unsigned got = 0;
  int sirc = SI_OK;
  if constexpr (SI_MSG_DONTWAIT == 0) sirc = SiPeek(&s, SI_PEEK_RD, 0);
  if (sirc == SI_OK) {
    do {
      sirc = SiRecv(&s, &byte, 1, SI_MSG_PEEK | SI_MSG_DONTWAIT, &got);
    } while (sirc == SI_EINTR);
  }
  int rc;
  ZOR_UC text[128];
  switch (sirc) {
    case SI_ECONN_BROKEN:
      SiGetErrorText(s.lastError, text, std::size(text));
      NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 3, 2),
                       cU("%s: hdl %d/sock %d connection %%s has been closed (%d: %s)\n"), fn,
                       pHdl->mHdl, s.socketNo, s.lastError, text);
      rc = NIECONN_BROKEN;
      break;
    case SI_ETIMEOUT:
      NI_HDL_TRC(pHdl, 3, 2, cU("%s: hdl %d/sock %d ok, no data pending\n"), fn, pHdl->mHdl,
                 s.socketNo);
      rc = NIETIMEOUT;
      break;
    case SI_OK:
      if (got > 0) {
        NI_HDL_TRC(pHdl, 3, 2, cU("%s: hdl %d/sock %d ok, data pending (len=%d)\n"), fn, pHdl->mHdl,
                   s.socketNo, static_cast<int>(got));
        rc = 0;
      } else {
        NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 3, 2),
                         cU("%s: hdl %d/sock %d connection has been closed by remote peer %%s\n"),
                         fn, pHdl->mHdl, s.socketNo);
        rc = NIECONN_BROKEN;
      }
      break;
    default:
      SiGetErrorText(s.lastError, text, std::size(text));
      NiITracePeerAddr(pHdl, 0, 0, 0, NiIHdlLevel(pHdl, 3, 2),
                       cU("%s: hdl %d/sock %d connection %%s has pending error (%d: %s)\n"), fn,
                       pHdl->mHdl, s.socketNo, s.lastError, text);
      rc = NIEINVAL;
      break;
  }
  return rc;
}

int NiIShutdownHandle(NITAB *pHdl, int howTo) {
  static const ZOR_UC *fn = cU("NiIShutdownHandle");
  if (NI_IS_RI_KIND(pHdl->mType)) return RefuseRi(pHdl, fn);
  if (pHdl->mType == NI_CONN_WAIT)
    NI_HDL_TRC(pHdl, 2, 1, cU("%s: called while waiting for connection for hdl %d\n"), fn,
               pHdl->mHdl);
  if (howTo != NI_SHUT_RD && howTo != NI_SHUT_WR && howTo != NI_SHUT_RDWR) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIEINVAL,
           cU("%s: invalid howTo %d"), fn, howTo);
    NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: invalid howTo %d for hdl %d\n"), fn, howTo, pHdl->mHdl);
    return NIEINVAL;
  }
  SI_SOCK *s = OptionSocket(pHdl);
  int sirc;
  do {
    sirc = SiShutdown(s, howTo);
  } while (sirc == SI_EINTR);
  if (sirc == SI_EINVAL) {
    // The peer is gone already: nothing is left to shut down.
    NI_HDL_TRC(pHdl, 2, 1,
               cU("%s: hdl %d not connected anymore (socket %d; howTo=%d; sirc=%d; errno=%d)\n"),
               fn, pHdl->mHdl, s->socketNo, howTo, sirc, s->lastError);
    return 0;
  }
  if (sirc != SI_OK)
    return NiISystemError({sirc, SI_ID_SiShutdown, pHdl, s, s->lastError}, NI_HERE(fn), 1);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: shutdown %c%c of hdl %d\n"), fn, howTo == NI_SHUT_WR ? '-' : 'r',
             howTo == NI_SHUT_RD ? '-' : 'w', pHdl->mHdl);
  return 0;
}

int NiISetSockOpt(NITAB *pHdl, int level, int option, const SI_OPT_VAL *pValue,
                  const ZOR_UC *valueText) {
  static const ZOR_UC *fn = cU("NiISetSockOpt");
  if (NI_IS_RI_KIND(pHdl->mType)) return RefuseRi(pHdl, fn);
  SI_SOCK *s = OptionSocket(pHdl);
#ifdef _WIN32
  // Newer Windows forgets keep-alive set before the connection stands: it
  // is switched on at the first write of the connected or accepted handle.
  if (level == SI_SOL_SOCKET && option == SI_SO_KEEPALIVE && pHdl->mType != NI_CONNECTED &&
      pHdl->mType != NI_ACCEPTED) {
    const bool on = pValue != nullptr && pValue->pValue != nullptr &&
                    *static_cast<const unsigned char *>(pValue->pValue) != 0;
    // Only connection kinds carry the mark (a listen handle never writes).
    const bool con = !NI_IS_LISTEN_KIND(pHdl->mType);
    if (con) pHdl->con.mKeepAliveAtWrite = 0;  // a later "off" wins over an earlier "on"
    unsigned minor = 0;
    const unsigned major = on ? NiPWindowsMajor(&minor) : 0;
    if (on && major == 0) {
      NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: can not determine Windows version\n"), fn);
    } else if (major > 5) {
      NI_HDL_TRC(pHdl, 2, 1, cU("%s: Windows Version %d.%d, SO_KEEPALIVE postponed\n"), fn,
                 static_cast<int>(major), static_cast<int>(minor));
      if (con) pHdl->con.mKeepAliveAtWrite = 1;
      return 0;
    }
  }
#endif
  ZOR_UC name[64];
  NiIOptName(level, option, name, std::size(name));
  int sirc;
  do {
    sirc = SiSetSockOpt(s, level, option, pValue);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK)
    return NiISystemError({sirc, SI_ID_SiSetSockOpt, pHdl, s, s->lastError, name}, NI_HERE(fn), 1);
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: set option %s of hdl %d to %s\n"), fn, name, pHdl->mHdl,
             valueText ? valueText : cU("?"));
  return 0;
}

int NiIGetSockOpt(NITAB *pHdl, int level, int option, SI_OPT_VAL *pValue) {
  static const ZOR_UC *fn = cU("NiIGetSockOpt");
  if (NI_IS_RI_KIND(pHdl->mType)) return RefuseRi(pHdl, fn);
  SI_SOCK *s = OptionSocket(pHdl);
  int sirc;
  do {
    sirc = SiGetSockOpt(s, level, option, pValue);
  } while (sirc == SI_EINTR);
  if (sirc == SI_OK) return 0;
  ZOR_UC name[64];
  NiIOptName(level, option, name, std::size(name));
  return NiISystemError({sirc, SI_ID_SiGetSockOpt, pHdl, s, s->lastError, name}, NI_HERE(fn), 1);
}

int NiIDgHdlGroupAdm(NITAB *pHdl, const NI_NODEADDR *pGroup, const NI_NODEADDR *pIface,
                     unsigned char join) {
  static const ZOR_UC *fn = cU("NiIDgHdlGroupAdm");
  SI_SOCK *s = &pHdl->con.mSocket;
  ZOR_RAW group[SI_UDS_PATH_BUF];
  unsigned groupLen = 0;
  int rc = NiIMakeSockAddr(pHdl, s, pGroup, 0, group, &groupLen);
  if (rc != 0) {
    NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: NiIMakeSockAddr failed (rc=%d)\n"), fn, rc);
    return rc;
  }
  const ZOR_UC *what = join == 1 ? cU("join") : cU("leave");
  ZOR_UC groupText[NI_NODEADDR_STR_LEN], ifaceText[NI_NODEADDR_STR_LEN];
  NiAddrToStr(pGroup, groupText, std::size(groupText), 1);
  NiAddrToStr(pIface ? pIface : &NI_ADDR_ANY_I4_INIT, ifaceText, std::size(ifaceText), 1);
  SI_OPT_VAL v{};
  v.pValue = group;
  v.valueLen = groupLen;
  ZOR_RAW iface[SI_UDS_PATH_BUF];
  int ifIndex = 0;
  if (s->family == SI_AF_INET) {
    unsigned ifaceLen = 0;
    rc = NiIMakeSockAddr(pHdl, s, pIface ? pIface : &NI_ADDR_ANY_I4_INIT, 0, iface, &ifaceLen);
    if (rc != 0) {
      NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: NiIMakeSockAddr failed (rc=%d)\n"), fn, rc);
      return rc;
    }
    v.pValue2 = iface;
    v.value2Len = ifaceLen;
    rc = NiISetSockOpt(pHdl, SI_IPPROTO_IP,
                       join == 1 ? SI_IP_ADD_MEMBERSHIP : SI_IP_DROP_MEMBERSHIP, &v, nullptr);
  } else {
    v.pValue2 = &ifIndex;
    v.value2Len = sizeof ifIndex;
    rc = NiISetSockOpt(pHdl, SI_IPPROTO_IPV6,
                       join == 1 ? SI_IPV6_ADD_MEMBERSHIP : SI_IPV6_DROP_MEMBERSHIP, &v, nullptr);
  }
  if (rc != 0) {
    NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: failed to %s %s on interface %s\n"), fn, what, groupText,
               ifaceText);
    return rc;
  }
  NI_HDL_TRC(pHdl, 2, 1, cU("%s: %s %s on interface %s\n"), fn, what, groupText, ifaceText);
  return 0;
}

unsigned char NiLocalCheck(const NI_NODEADDR *pNodeAddr) {
  static const ZOR_UC *fn = cU("NiLocalCheck");
  if (pNodeAddr == nullptr) {
    NiIParamInvalid(fn, cU("pNodeAddr == NULL"), cU(__FILE__), __LINE__);
    return 0;
  }
  // A caller trusts a local peer more than a remote one: when NI cannot
  // start, nothing is local.
  if (NiIEnsureInit() != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NI not initialized; address taken as not local\n"), fn);
    return 0;
  }
  unsigned char local = NiILocalCheck(pNodeAddr, nullptr);
  if (ct_level >= 2) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    NI_TRC(nullptr, 2, cU("%s: address %s is %slocal\n"), fn, text, local ? cU("") : cU("not "));
  }
  return local;
}
