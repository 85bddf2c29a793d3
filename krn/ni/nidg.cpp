// Datagram handles: UDP sockets in the handle table, bound, optionally
// connected to one peer, sending and receiving single datagrams, joining
// multicast groups.
#include <vector>

#include "krn/ni/niint.h"
#include "zoruc.h"

namespace {

int ActiveFamily() { return NiIsIPv6Activated() ? SI_AF_INET6 : SI_AF_INET; }

int Invalid(const ZOR_UC *fn, const ZOR_UC *cond) {
  return NiIParamInvalid(fn, cond, cU(__FILE__), __LINE__);
}

// Conditions 2 and 3: a datagram socket of the family in use.
int CheckDgSocket(const NITAB *pHdl, const ZOR_UC *fn) {
  if (pHdl->con.mSocket.family != ActiveFamily())
    return Invalid(fn, cU("pHdl->con.mSocket.family != SI_AF_INET_X"));
  if (pHdl->con.mSocket.type != SI_SOCK_DGRAM)
    return Invalid(fn, cU("pHdl->con.mSocket.type != SI_SOCK_DGRAM"));
  return 0;
}

// All three datagram conditions.
int CheckDg(const NITAB *pHdl, const ZOR_UC *fn) {
  const NI_STAT st = NiIStatOf(pHdl);
  if (st != NI_DG_UNCONNECTED && st != NI_DG_CONNECTED)
    return Invalid(fn, cU("pHdl->mType != NI_DG_UNCONNECTED && pHdl->mType != NI_DG_CONNECTED"));
  return CheckDgSocket(pHdl, fn);
}

// Level of a data line: 1 with the handle's switch on, else 2.
int DataLevel(const NITAB *pHdl) { return NiIHdlLevel(pHdl, 2, 1); }

// Another thread's close of a held handle shuts its socket down: the calls
// here hand a failure to the hold (Result), which reports it as the close's
// (NIEINVAL) rather than the network's.
int SendFailure(NITAB *pHdl, int sirc, int siFunc, const ZOR_UC *fn) {
  SI_SOCK *s = &pHdl->con.mSocket;
  return NiISystemError({sirc, siFunc, pHdl, s, s->lastError}, NI_HERE(fn), 1);
}

int Membership(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr, unsigned char join, const ZOR_UC *fn) {
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  const NI_STAT st = NiIStatOf(p);
  if (st == NI_LISTEN) return Invalid(fn, cU("pHdl->mType == NI_LISTEN"));
  if (st == NI_RI_LISTEN) return Invalid(fn, cU("pHdl->mType == NI_RI_LISTEN"));
  if (int rc = CheckDgSocket(p, fn); rc != 0) return rc;
  if (pMcNodeAddr == nullptr) return Invalid(fn, cU("pMcNodeAddr == NULL"));
  if (!NI_IS_ADDR_MULTICAST(pMcNodeAddr))
    return Invalid(fn, cU("NI_IS_ADDR_MULTICAST( *pMcNodeAddr ) == FALSE"));
  const int rc = NiIDgHdlGroupAdm(p, pMcNodeAddr, nullptr, join);
  return rc == 0 ? 0 : p.Result(rc);
}

}  // namespace

int NiDgHdlCreate(NI_HDL *pHandle) {
  static const ZOR_UC *fn = cU("NiDgHdlCreate");
  NI_CHECK_PARAM(fn, pHandle == NULL);
  *pHandle = NI_INVALID_HDL;
  NITAB *p = nullptr;
  int rc = NiICreateHandle(&p, NI_INITIAL_CON, nullptr, true);
  if (rc != 0) return rc;
  p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, ActiveFamily(), SI_SOCK_DGRAM, 0};
  rc = NiIInitSocket(p, &p->con.mSocket);
  if (rc != 0) {
    (void)NiICloseHandle(p, 0);  // no socket was made: there is nothing to lose
    return rc;
  }
  NiISetStat(p, NI_DG_UNCONNECTED, fn);
  *pHandle = p->mHdl;
  NiIEndCreating(p);
  return 0;
}

int NiDgHdlBind3(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t *pServNo) {
  static const ZOR_UC *fn = cU("NiDgHdlBind3");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pServNo == NULL);
  if (int rc = CheckDg(p, fn); rc != 0) return rc;
  uint16_t netPort = *pServNo == NI_FINDSERV_RANGE ? NI_FINDSERV_RANGE : NiNetServno(*pServNo);
  int rc = NiIBind(p, pNodeAddr != nullptr ? pNodeAddr : &NI_ADDR_ANY_INIT, &netPort, 0);
  if (rc == 0) *pServNo = static_cast<uint16_t>(NiHostServno(netPort));
  return rc == 0 ? 0 : p.Result(rc);
}

int NiDgHdlBindName(NI_HDL hdl, const ZOR_UC *pHostName, const ZOR_UC *pServName) {
  static const ZOR_UC *fn = cU("NiDgHdlBindName");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pServName == NULL);
  if (strnlenUc(pServName, NI_MAX_SERVNAME_LEN) >= NI_MAX_SERVNAME_LEN)
    return Invalid(fn, cU("strlenU(pServName) >= NI_MAX_SERVNAME_LEN"));
  if (int rc = CheckDg(p, fn); rc != 0) return rc;
  NI_NODEADDR addr = NI_ADDR_ANY_INIT;
  if (pHostName != nullptr && pHostName[0] != 0) {
    if (strnlenUc(pHostName, NI_MAX_HOSTNAME_LEN) >= NI_MAX_HOSTNAME_LEN)
      return Invalid(fn, cU("strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN"));
    const int protocol =
        p->con.mSocket.family == SI_AF_INET ? NI_PROTO_FAM_IPv4 : NI_PROTO_FAM_UNSPEC;
    int rc = NiIGetNodeAddr(pHostName, protocol, &addr, 0, p->mTraceFile);
    if (rc != 0) {
      // A route text may carry passwords: the line shows them masked.
      ZOR_UC shown[NI_MAX_HOSTNAME_LEN];
      NiIMaskRoute(pHostName, shown, NI_MAX_HOSTNAME_LEN);
      // The look-up's own error information tells what failed; only the
      // code says that the argument was bad.
      NI_TRC_ERR(p->mTraceFile, cU("%s: invalid hostname '%s' (rc=%d;hdl %d)\n"), fn, shown, rc,
                 p->mHdl);
      return NIEINVAL;
    }
  }
  uint16_t netPort = 0;
  int rc = NiIGetServNo(pServName, &netPort, 0, p->mTraceFile);
  if (rc != 0) {
    NI_TRC_ERR(p->mTraceFile, cU("%s: invalid service '%s' (rc=%d;hdl %d)\n"), fn, pServName, rc,
               p->mHdl);
    return NIEINVAL;
  }
  // The looked-up port as it is: a service on 65535 asks for no free port
  // of the range, which is what NiIBind would make of it.
  rc = netPort == NI_FINDSERV_RANGE ? NiIBindSocket(p, &p->con.mSocket, &addr, &netPort, 1)
                                    : NiIBind(p, &addr, &netPort, 0);
  return rc == 0 ? 0 : p.Result(rc);
}

int NiDgHdlConnect(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo) {
  static const ZOR_UC *fn = cU("NiDgHdlConnect");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  if (int rc = CheckDg(p, fn); rc != 0) return rc;
  int rc = NiIConnectSocket(p, pNodeAddr, NiNetServno(servNo), -1, 1);
  if (rc != 0) return p.Result(rc);
  NiISetStat(p, NI_DG_CONNECTED, fn);
  p->con.mPeerAddr = *pNodeAddr;
  p->con.mPeerPort = NiNetServno(servNo);
  return 0;
}

int NiDgHdlSend(NI_HDL hdl, const void *pData, unsigned length, unsigned *pSent) {
  static const ZOR_UC *fn = cU("NiDgHdlSend");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pData == NULL);
  if (int rc = CheckDg(p, fn); rc != 0) return rc;
  if (NiIStatOf(p) != NI_DG_CONNECTED) return Invalid(fn, cU("pHdl->mType != NI_DG_CONNECTED"));
  SI_SOCK *s = &p->con.mSocket;
  unsigned sent = 0;
  int sirc;
  do {
    sirc = SiSend(s, pData, length, 0, &sent);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK) return p.Result(SendFailure(p, sirc, SI_ID_SiSend, fn));
  if (pSent) *pSent = sent;
  NiITraceNodeAddr(&p->con.mPeerAddr, &p->con.mPeerPort, 0, p->mTraceFile, DataLevel(p),
                   cU("%s: hdl %d sent %d of %d bytes to %%s\n"), fn, p->mHdl,
                   static_cast<int>(sent), static_cast<int>(length));
  return 0;
}

int NiDgHdlSendTo(NI_HDL hdl, const NI_NODEADDR *pNodeAddr, uint16_t servNo, const void *pData,
                  unsigned length, unsigned *pSent) {
  static const ZOR_UC *fn = cU("NiDgHdlSendTo");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  NI_CHECK_PARAM(fn, pData == NULL);
  if (int rc = CheckDg(p, fn); rc != 0) return rc;
  SI_SOCK *s = &p->con.mSocket;
  const uint16_t netPort = NiNetServno(servNo);
  ZOR_RAW raw[SI_UDS_PATH_BUF];
  unsigned len = 0;
  if (int rc = NiIMakeSockAddr(p, s, pNodeAddr, netPort, raw, &len); rc != 0) {
    NI_TRC_ERR(p->mTraceFile, cU("%s: NiIMakeSockAddr failed (rc=%d)\n"), fn, rc);
    return NIEINTERN;
  }
  unsigned sent = 0;
  int sirc;
  do {
    sirc = SiSendTo(s, pData, length, 0, raw, len, &netPort, &sent);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK) return p.Result(SendFailure(p, sirc, SI_ID_SiSendTo, fn));
  if (pSent) *pSent = sent;
  NiITraceNodeAddr(pNodeAddr, &netPort, 0, p->mTraceFile, DataLevel(p),
                   cU("%s: hdl %d sent %d of %d bytes to %%s\n"), fn, p->mHdl,
                   static_cast<int>(sent), static_cast<int>(length));
  return 0;
}

namespace {
int RecvFrom(NITAB *p, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, void *pBuffer, unsigned bufferLen,
             unsigned *pRecvd);
}  // namespace

int NiIRecvDgram(SI_SOCK *s, void *buffer, unsigned size, int flags, void *from, unsigned fromLen,
                 uint16_t *pPort, unsigned *pLen, bool *pTooLong) {
  *pTooLong = false;
  *pLen = 0;
  int sirc;
  // WinSock tells neither the length nor surely the sender when it takes a
  // datagram longer than the room: a look tells whether it fits, and a look
  // with room for any IP datagram tells both.
  unsigned whole = 0;
  if constexpr (SI_MSG_TRUNC == 0) {
    unsigned n = 0;
    do {
      sirc = SiRecvFrom(s, buffer, size, flags | SI_MSG_PEEK, from, fromLen, pPort, &n);
    } while (sirc == SI_EINTR);
    if (SiDgramTooLong(s, sirc)) {
      std::vector<ZOR_RAW> all(65536);
      do {
        sirc = SiRecvFrom(s, all.data(), static_cast<unsigned>(all.size()), flags | SI_MSG_PEEK,
                          from, fromLen, pPort, &n);
      } while (sirc == SI_EINTR);
      if (sirc == SI_OK && n > size) whole = n;
    } else if (sirc != SI_OK) {
      return sirc;
    }
  }
  // The datagram is taken whatever its length: one left in the socket would
  // block every one behind it from a receiver whose room does not grow.
  unsigned n = 0;
  do {
    sirc = SiRecvFrom(s, buffer, size, flags | SI_MSG_TRUNC, from, fromLen, pPort, &n);
  } while (sirc == SI_EINTR);
  if (SiDgramTooLong(s, sirc)) {
    *pTooLong = true;
    *pLen = whole;
    return SI_OK;
  }
  if (sirc != SI_OK) return sirc;
  *pTooLong = n > size;
  *pLen = n;
  return SI_OK;
}

int NiDgHdlRecvFrom(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, void *pBuffer,
                    unsigned bufferLen, unsigned *pRecvd) {
  static const ZOR_UC *fn = cU("NiDgHdlRecvFrom");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pBuffer == NULL);
  if (int rc = CheckDg(p, fn); rc != 0) return rc;
  return p.Result(RecvFrom(p, pNodeAddr, pServNo, pBuffer, bufferLen, pRecvd));
}

namespace {
// The peer as the system connected the socket: a handle connected to an
// any address (0.0.0.0) has its answers from the address the system chose.
struct SystemPeer {
  NI_NODEADDR addr;
  uint16_t netPort;
  bool Sent(const NI_NODEADDR &sender, uint16_t senderNetPort) const {
    return NI_ADDR_EQUAL(&sender, &addr) && senderNetPort == netPort;
  }
};

SystemPeer PeerOf(NITAB *p) {
  SystemPeer peer{p->con.mPeerAddr, p->con.mPeerPort};
  NI_NODEADDR addr;
  uint16_t netPort = 0;
  // A socket the system connected always names its peer; the address the
  // caller gave stays the answer where it does not.
  if (NiIGetPeerName(p, &p->con.mSocket, &addr, &netPort, nullptr, 0) == 0)
    peer = SystemPeer{addr, netPort};
  return peer;
}

int RecvFrom(NITAB *p, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, void *pBuffer, unsigned bufferLen,
             unsigned *pRecvd) {
  static const ZOR_UC *fn = cU("NiDgHdlRecvFrom");
  SI_SOCK *s = &p->con.mSocket;
  const bool connected = NiIStatOf(p) == NI_DG_CONNECTED;
  const SystemPeer peer = connected ? PeerOf(p) : SystemPeer{};
  const unsigned fromLen = s->family == SI_AF_INET6 ? 16 : 4;
  // Datagrams of others that waited in the socket before the connect are
  // dropped; a flood of them must not hold the caller here.
  constexpr unsigned kMaxDropped = 256;
  for (unsigned dropped = 0;;) {
    ZOR_RAW from[16] = {};
    uint16_t netPort = 0;
    unsigned got = 0;
    bool tooLong = false;
    int sirc = SI_OK;
    // A blocking receive is the wait itself; a slice of a Windows wait looks
    // first, so that the receive never sleeps through a close.
    const bool ended = NiIWaitClosable(
        p->mBlockMode ? -1 : 0,
        [&](int ms) {
          if (ms > 0 && SiPeek(s, SI_PEEK_RD, ms) == SI_ETIMEOUT) return false;
          sirc = NiIRecvDgram(s, pBuffer, bufferLen, 0, from, fromLen, &netPort, &got, &tooLong);
          return true;
        },
        [p] { return NiIMarkedClosed(p); });
    if (!ended) return NIETIMEOUT;  // closed: the public call fails as on the closed handle
    if (sirc == SI_ETIMEOUT) {
      NI_HDL_TRC(p, 2, 1, cU("%s: receive for hdl %d timed out\n"), fn, p->mHdl);
      return NIETIMEOUT;
    }
    if (sirc != SI_OK)
      return NiISystemError({sirc, SI_ID_SiRecvFrom, p, s, s->lastError}, NI_HERE(fn), 1);
    const bool traced = ct_level >= DataLevel(p);
    NI_NODEADDR sender = NI_ADDR_ANY_INIT;
    uint16_t senderNetPort = 0;
    if (connected || pNodeAddr != nullptr || pServNo != nullptr || traced) {
      if (NiISolveSockAddr(p, s, from, netPort, 0, 0, &sender, &senderNetPort, nullptr, 0) != 0) {
        // A sender that cannot be told is no answer the caller can check.
        NI_TRC_ERR(p->mTraceFile, cU("%s: sender of hdl %d unknown\n"), fn, p->mHdl);
        return NI_ERR_SET(NIEINTERN, cU("%s: sender of hdl %d unknown"), fn, p->mHdl);
      }
    }
    if (connected && !peer.Sent(sender, senderNetPort)) {
      NiITraceNodeAddr(&sender, &senderNetPort, 0, p->mTraceFile, 1,
                       cU("%s: hdl %d dropped %d bytes from %%s (not its peer)\n"), fn, p->mHdl,
                       static_cast<int>(got));
      if (++dropped >= kMaxDropped) return NIETIMEOUT;
      continue;
    }
    if (tooLong) {
      // Taken, and never answered as if whole: its length tells the caller
      // the room for the next one (0 where the system did not tell it).
      NI_TRC_ERR(p->mTraceFile, cU("%s: hdl %d buffer too small for a datagram of %u bytes (%d)\n"),
                 fn, p->mHdl, got, static_cast<int>(bufferLen));
      return NI_ERR_SET(NIETOO_SMALL,
                        cU("%s: hdl %d buffer too small for a datagram of %u bytes (%d)"), fn,
                        p->mHdl, got, static_cast<int>(bufferLen));
    }
    if (pRecvd) *pRecvd = got;
    if (pNodeAddr) *pNodeAddr = sender;
    if (pServNo) *pServNo = static_cast<uint16_t>(NiHostServno(senderNetPort));
    if (traced)
      NiITraceNodeAddr(&sender, &senderNetPort, 0, p->mTraceFile, DataLevel(p),
                       cU("%s: hdl %d received %d bytes from %%s\n"), fn, p->mHdl,
                       static_cast<int>(got));
    return 0;
  }
}
}  // namespace

int NiDgHdlJoinGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr) {
  return Membership(hdl, pMcNodeAddr, 1, cU("NiDgHdlJoinGroup"));
}

int NiDgHdlLeaveGroup(NI_HDL hdl, const NI_NODEADDR *pMcNodeAddr) {
  return Membership(hdl, pMcNodeAddr, 0, cU("NiDgHdlLeaveGroup"));
}

int NiDgHdlClose(NI_HDL hdl) {
  static const ZOR_UC *fn = cU("NiDgHdlClose");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  if (int rc = CheckDg(p, fn); rc != 0) return rc;
  return p.Close(0);
}
