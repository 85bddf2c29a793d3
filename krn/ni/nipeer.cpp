// Peer trace masks, the accept-list search, a socket's own and peer
// address, and two one-line flags.
#include <cstring>

#include "krn/ni/niint.h"

// Matches a peer's address against the trace masks, finds or picks a slot in the accept list, and
// resolves a socket's own or peer address. The mask walk holds trcPeerMutex from start to end. The
// accept-list search hands back only an index and leaves the entry itself unchanged, so filling a
// new or reused slot is up to the caller. Both address queries run through one helper and differ
// in the system call and in one flag to the resolver.
NI_TRC_PEER niTrcPeerList[NI_MAX_TRC_PEERS];
int niTrcPeerNo = 0;
NI_AL_ENTRY *niAcceptList = nullptr;
int niAcceptListSize = 0;
int niAlNextSlot = 0;

void NiICheckPeerAddr(NITAB *pHdl, const NI_NODEADDR *pPeer) {
  ThrMtxLock(&trcPeerMutex);
  uint64_t p[2];
  memcpy(p, pPeer->addr, 16);
  for (int i = 0; i < niTrcPeerNo; ++i) {
    uint64_t a[2], m[2];
    memcpy(a, niTrcPeerList[i].addr.addr, 16);
    memcpy(m, niTrcPeerList[i].mask.addr, 16);
    // Only the peer is masked, so an entry whose address has bits outside its own mask matches
    // nothing. Byte order is irrelevant, as all three values are loaded the same way.
    if ((p[0] & m[0]) == a[0] && (p[1] & m[1]) == a[1]) {
      ZOR_UC text[NI_ADDRMASK_STR_LEN];
      NiAddrMaskToStr(&niTrcPeerList[i].addr, &niTrcPeerList[i].mask, text, std::size(text));
      NI_TRC(pHdl->mTraceFile, 1, cU("%s: peer of hdl %d matches trace mask %s\n"),
             cU("NiICheckPeerAddr"), pHdl->mHdl, text);
      pHdl->mTrace = 1;
      break;
    }
  }
  ThrMtxUnlock(&trcPeerMutex);
}

int NiIAlFindEntry(const NI_NODEADDR *pPeer, unsigned char create, unsigned char *pIsNew) {
  static const ZOR_UC *fn = cU("NiIAlFindEntry");
  if (pIsNew) *pIsNew = 0;
  if (niAcceptList == nullptr || niAcceptListSize <= 0) return -1;
  for (int i = 0; i < niAcceptListSize; ++i) {
    NI_AL_ENTRY &e = niAcceptList[i];
    // The first free entry ends the search, so used entries must stay packed at the front: one
    // behind a gap would not be found.
    if (e.type == NI_AL_TYPE_FREE) {
      if (!create) return -1;
      if (pIsNew) *pIsNew = 1;
      if (i == niAcceptListSize - 1)
        NI_TRC_WARN(nullptr, cU("%s: last free accept list entry in use (%d)\n"), fn,
                    niAcceptListSize);
      return i;
    }
    if (NI_ADDR_EQUAL(&e.addr, pPeer)) return i;
  }
  if (!create) return -1;
  // Full: reuse a friendly entry, one without connections first, walking on
  // from the one reused last.
  int firstFriendly = -1;
  // With 4 entries and niAlNextSlot at 1, the order is 2, 3, 0, 1, so the slot reused last is
  // tried last.
  for (int k = 1; k <= niAcceptListSize; ++k) {
    int i = (niAlNextSlot + k) % niAcceptListSize;
    if (niAcceptList[i].type != NI_AL_TYPE_FRIENDLY) continue;
    if (niAcceptList[i].count == 0) {
      niAlNextSlot = i;
      if (pIsNew) *pIsNew = 1;
      return i;
    }
    if (firstFriendly < 0) firstFriendly = i;
  }
  // The slot returned here still carries its old address and a non-zero count; *pIsNew tells the
  // caller that it now stands for another peer.
  if (firstFriendly >= 0) {
    NI_TRC(nullptr, 2, cU("%s: return used friendly slot %d\n"), fn, firstFriendly);
    niAlNextSlot = firstFriendly;
    if (pIsNew) *pIsNew = 1;
    return firstFriendly;
  }
  NI_TRC(nullptr, 2, cU("%s: no free slot found (max=%d)\n"), fn, niAcceptListSize);
  return -1;
}

int NiISendHdlPossible(const NITAB *pHdl) { return pHdl->con.mSocket.family == SI_AF_UNIX ? 1 : 0; }

int NiISetConnectAcl(unsigned char flag) {
  g_connectAcl = flag;
  return 0;
}

namespace {
int GetName(bool peer, NITAB *pHdl, SI_SOCK *pSock, NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
            ZOR_UC *pPath, unsigned char errFlag) {
  const ZOR_UC *fn = peer ? cU("NiIGetPeerName") : cU("NiIGetSockName");
  ZOR_RAW raw[SI_UDS_PATH_BUF] = {};
  uint16_t port = 0;
  int sirc;
  do {
    sirc = peer ? SiGetPeerName(pSock, raw, sizeof raw, &port)
                : SiGetSockName(pSock, raw, sizeof raw, &port);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK) {
    // Without errFlag the failure goes back as a bare NIEINTERN, with no system error raised.
    if (!errFlag) return NIEINTERN;
    // A socket without a peer is a broken connection, expected on this path.
    bool expected = sirc == SI_EINVAL || sirc == SI_ECONN_BROKEN;
    return NiISystemError(
        {sirc == SI_EINVAL ? SI_ECONN_BROKEN : sirc,
         peer ? SI_ID_SiGetPeerName : SI_ID_SiGetSockName, pHdl, pSock, pSock->lastError},
        NI_HERE(fn), expected ? 0 : 1);
  }
  // A non-null pPath must have room for NI_UDS_PATH_LEN characters.
  int rc = NiISolveSockAddr(pHdl, pSock, raw, port, 0, peer ? 0 : 1, pNodeAddr, pNetPort, pPath,
                            pPath ? NI_UDS_PATH_LEN : 0);
  if (rc != 0) {
    NI_TRC_ERR(pHdl ? pHdl->mTraceFile : nullptr, cU("%s: NiISolveSockAddr failed (rc=%d)\n"), fn,
               rc);
    // The resolver's own code survives only in the trace.
    return NIEINTERN;
  }
  return 0;
}
}  // namespace

int NiIGetPeerName(NITAB *pHdl, SI_SOCK *pSock, NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
                   ZOR_UC *pPath, unsigned char errFlag) {
  return GetName(true, pHdl, pSock, pNodeAddr, pNetPort, pPath, errFlag);
}

int NiIGetSockName(NITAB *pHdl, SI_SOCK *pSock, NI_NODEADDR *pNodeAddr, uint16_t *pNetPort,
                   ZOR_UC *pPath, unsigned char errFlag) {
  return GetName(false, pHdl, pSock, pNodeAddr, pNetPort, pPath, errFlag);
}
