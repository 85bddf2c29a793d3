// Where one NI handle is: its own and its peer's address, its protocol
// family, its socket, and the handle of a socket descriptor.
#include "krn/ni/niint.h"

#include <cstring>

namespace {

// The family bits of an IPv6 address: IPv4 for a mapped address, both for
// the any address, else IPv6.
int FamOfIPv6Addr(const NI_NODEADDR *a) {
  if (NI_IS_ADDR_IPv4(a)) return NI_PROTO_FAM_IPv4;
  if (NI_ADDR_EQUAL(a, &NI_ADDR_ANY_I6_INIT)) return NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
  return NI_PROTO_FAM_IPv6;
}

struct HdlSection {
  HdlSection() { ThrRecMtxLock(&hdl_section); }
  ~HdlSection() { ThrRecMtxUnlock(&hdl_section); }
  HdlSection(const HdlSection &) = delete;
  HdlSection &operator=(const HdlSection &) = delete;
};

bool HasSocket(const SI_SOCK &s) { return s.socketNo != NI_INVALID_SOCK; }

// A listen handle's own address: the path of its local stream socket when
// asked for, then the address and port of its IP socket when asked for.
int ListenName(NITAB *p, NI_NODEADDR *pNodeAddr, uint16_t *pNetPort, ZOR_UC *pPath) {
  if (pPath != nullptr && HasSocket(p->lis.mUDSocket)) {
    int rc = NiIGetSockName(p, &p->lis.mUDSocket, nullptr, pNetPort, pPath, 1);
    if (rc != 0) return rc;
  }
  if (pNodeAddr == nullptr || !HasSocket(p->lis.mIPSocket)) return 0;
  return NiIGetSockName(p, &p->lis.mIPSocket, pNodeAddr, pNetPort, nullptr, 1);
}

}  // namespace

int NiHdlGetName(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, ZOR_UC *pPath) {
  static const ZOR_UC *fn = cU("NiHdlGetName");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pServNo == NULL);
  *pServNo = 0;
  if (pPath != nullptr) pPath[0] = 0;
  uint16_t netPort = 0;
  int rc = 0;
  if (p->mType == NI_LISTEN) {
    rc = ListenName(p, pNodeAddr, &netPort, pPath);
  } else if (p->mType == NI_RI_LISTEN) {
    if (pNodeAddr != nullptr) *pNodeAddr = p->ril.mAddr1;
    netPort = p->ril.mPort;
  } else {
    rc = NiIGetSockName(p, &p->con.mSocket, pNodeAddr, &netPort, pPath, 1);
  }
  *pServNo = static_cast<uint16_t>(NiHostServno(netPort));
  return rc;
}

int NiHdlGetPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo, ZOR_UC *pPath) {
  static const ZOR_UC *fn = cU("NiHdlGetPeer");
  NiIHdlRef p = NiIConTarget(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pServNo == NULL);
  *pServNo = 0;
  uint16_t netPort = 0;
  int rc = NiIGetPeerName(p, &p->con.mSocket, pNodeAddr, &netPort, pPath, 1);
  *pServNo = static_cast<uint16_t>(NiHostServno(netPort));
  return rc;
}

int NiHdlGetSavedPeer(NI_HDL hdl, NI_NODEADDR *pNodeAddr, uint16_t *pServNo) {
  static const ZOR_UC *fn = cU("NiHdlGetSavedPeer");
  NiIHdlRef p = NiIConTarget(hdl, fn);
  if (p == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  NI_CHECK_PARAM(fn, pServNo == NULL);
  *pNodeAddr = p->con.mPeerAddr;
  *pServNo = static_cast<uint16_t>(NiHostServno(p->con.mPeerPort));
  return 0;
}

int NiGetSiSocket(NI_HDL hdl, SI_SOCK *pSocket) {
  static const ZOR_UC *fn = cU("NiGetSiSocket");
  NiIHdlRef pHdl = NiIConTarget(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_CONN_WAIT);
  NI_CHECK_PARAM(fn, pHdl->con.mSocket.socketNo == NI_INVALID_SOCK);
  NI_CHECK_PARAM(fn, pSocket == NULL);
  const int rc = pHdl.Result(NiISockHandOut(pHdl, fn));
  if (rc != 0) return rc;
  *pSocket = pHdl->con.mSocket;
  return 0;
}

int NiGetHdlProto(NI_HDL hdl) {
  static const ZOR_UC *fn = cU("NiGetHdlProto");
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  if (p == nullptr) return 0;
  if (p->mType == NI_RI_LISTEN) return FamOfIPv6Addr(&p->ril.mAddr1);
  if (p->mType != NI_LISTEN) {
    switch (p->con.mSocket.family) {
      case SI_AF_UNIX: return NI_PROTO_FAM_LOCAL;
      case SI_AF_INET: return NI_PROTO_FAM_IPv4;
      default: return NI_IS_ADDR_IPv4(&p->con.mPeerAddr) ? NI_PROTO_FAM_IPv4 : NI_PROTO_FAM_IPv6;
    }
  }
  int fam = HasSocket(p->lis.mUDSocket) ? NI_PROTO_FAM_LOCAL : 0;
  if (!HasSocket(p->lis.mIPSocket)) return fam;
  if (p->lis.mIPSocket.family == SI_AF_INET) return fam | NI_PROTO_FAM_IPv4;
  NI_NODEADDR bound;
  int rc = NiIGetSockName(p, &p->lis.mIPSocket, &bound, nullptr, nullptr, 1);
  if (rc != 0) {
    NI_TRC_ERR(p->mTraceFile, cU("%s: NiIGetSockName for hdl %d failed (rc=%d)\n"), fn, p->mHdl,
               rc);
    return 0;
  }
  return fam | FamOfIPv6Addr(&bound);
}

int NiSockToHdl(int socketNo, NI_HDL *pHandle) {
  static const ZOR_UC *fn = cU("NiSockToHdl");
  NI_CHECK_PARAM(fn, socketNo < 0);
  NI_CHECK_PARAM(fn, pHandle == NULL);
  *pHandle = NI_INVALID_HDL;
  // Not while the layer is released: the table and its lock go.
  const NiITableEntry way;
  if (!way.ok()) {
    NI_TRC_ERR(nullptr, cU("%s: sock %d not found\n"), fn, socketNo);
    return NI_ERR_SET(NIEINVAL, cU("%s: sock %d not found"), fn, socketNo);
  }
  // The walk reads other threads' entries; the lock keeps a slot from
  // changing state under it.
  HdlSection lock;
  for (int i = 0; i < ni_max_hdls; ++i) {
    // Held while its sockets are read: the release of a handle closed by
    // another thread clears them outside the lock.
    const NiIHdlRef held = NiIHoldEntry(&nitab[i], fn);
    if (!held) continue;
    const NITAB &e = *held.get();
    // An entry its creator still fills is not handed out yet: its sockets
    // are the creator's to set.
    if (NiICreating(&e)) continue;
    const NI_STAT st = NiIStatOf(&e);
    if (st < NI_STAT_USABLE || st == NI_RI_LISTEN) continue;
    const bool match = st == NI_LISTEN ? (e.lis.mIPSocket.socketNo == socketNo ||
                                          e.lis.mUDSocket.socketNo == socketNo)
                                       : e.con.mSocket.socketNo == socketNo;
    if (match) {
      *pHandle = e.mHdl;
      return 0;
    }
  }
  NI_TRC_ERR(nullptr, cU("%s: sock %d not found\n"), fn, socketNo);
  return NI_ERR_SET(NIEINVAL, cU("%s: sock %d not found"), fn, socketNo);
}
