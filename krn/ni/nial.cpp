// The accept list (how many connections each remote peer may hold open, by
// the class of the peer) and the trace-for-peer list (peers whose accepted
// connections are traced).
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "zoruc.h"

namespace {
// The local check answers 1 for "this machine".
constexpr unsigned char TRUE = 1;
// Limits per class; guarded by accListMutex with the list.
uint16_t niAlMaxUnkConns = 0;
uint16_t niAlMaxFriConns = 0;
uint16_t niAlMaxSusConns = 0;
// The list in force, counted from 1 at each NiAlInit (0 never names one);
// handles carry it as their mark. Guarded by accListMutex.
uint32_t niAlGeneration = 0;
// The last tenancy given to an entry. Guarded by accListMutex.
uint32_t niAlTenancy = 0;

// Under accListMutex: entry e goes to a new address.
void NewTenancy(NI_AL_ENTRY &e) {
  if (++niAlTenancy == 0) niAlTenancy = 1;
  e.tenancy = niAlTenancy;
}

struct AlLock {
  AlLock() { ThrMtxLock(&accListMutex); }
  ~AlLock() { ThrMtxUnlock(&accListMutex); }
  AlLock(const AlLock &) = delete;
  AlLock &operator=(const AlLock &) = delete;
};
struct PeerLock {
  PeerLock() { ThrMtxLock(&trcPeerMutex); }
  ~PeerLock() { ThrMtxUnlock(&trcPeerMutex); }
  PeerLock(const PeerLock &) = delete;
  PeerLock &operator=(const PeerLock &) = delete;
};

int NotInitialized(const ZOR_UC *fn) {
  NI_ERR_SET(NIECALL, cU("%s: accept list not initialized"), fn);
  NI_TRC_ERR(nullptr, cU("%s: accept list not initialized\n"), fn);
  return NIECALL;
}

NI_NODEADDR Masked(const NI_NODEADDR *a, const NI_NODEADDR *m) {
  NI_NODEADDR r;
  for (int i = 0; i < 16; ++i) r.addr[i] = static_cast<ZOR_RAW>(a->addr[i] & m->addr[i]);
  return r;
}

// Under accListMutex: gives the count of a handle counted by the list in
// force back to its peer's entry (the entry's index, else -1) and clears
// the mark. The mark is tested under the lock, so a close and a change of
// type of the same handle give its count back once between them.
int GiveBackLocked(NITAB *pHdl) {
  const bool counted = pHdl->con.mInAcceptList != 0 && niAcceptList != nullptr &&
                       pHdl->con.mInAcceptList == niAlGeneration;
  pHdl->con.mInAcceptList = 0;
  if (!counted) return -1;
  // Only to the entry that counted it, while it is still its peer's: an
  // entry given to another address since, or the peer's entry made anew,
  // counts other connections.
  const int slot = pHdl->con.mAlSlot;
  if (slot >= 0 && slot < niAcceptListSize) {
    NI_AL_ENTRY &e = niAcceptList[slot];
    if (e.tenancy == pHdl->con.mAlTenancy && e.count > 0) --e.count;
  }
  return NiIAlFindEntry(&pHdl->con.mPeerAddr, 0, nullptr);
}

const NI_NODEADDR kAllBits = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
}  // namespace

/* ----------------------------------------------------------- accept list */

int NiAlInit(unsigned addrListSize, uint16_t maxUnknownConns, uint16_t maxFriendlyConns,
             uint16_t maxSuspiciousConns) {
  static const ZOR_UC *fn = cU("NiAlInit");
  // The layer stands, with the list's lock, until the call returns.
  const NiILayerEntry way(fn);
  if (way.rc() != 0) return way.rc();
  AlLock lock;
  if (niAcceptList != nullptr) {
    NI_ERR_SET(NIECALL, cU("%s: accept list already initialized"), fn);
    NI_TRC_ERR(nullptr, cU("%s: accept list already initialized\n"), fn);
    return NIECALL;
  }
  NI_CHECK_PARAM(fn, addrListSize < 10);
  NI_CHECK_PARAM(fn, maxUnknownConns < 1);
  NI_CHECK_PARAM(fn, maxFriendlyConns < 1);
  NI_CHECK_PARAM(fn, maxSuspiciousConns < 1);
  NI_CHECK_PARAM(fn, maxSuspiciousConns > maxUnknownConns);
  NI_CHECK_PARAM(fn, maxUnknownConns > maxFriendlyConns);
  // The list's size is held as an int and its bytes are reported as one: a
  // list whose bytes an int cannot count is refused as a bad argument
  // rather than asked of the heap under a count that wrapped.
  if (addrListSize > INT_MAX / sizeof(NI_AL_ENTRY))
    return NiIParamInvalid(fn, cU("addrListSize * sizeof(NI_AL_ENTRY) > INT_MAX"), cU(__FILE__),
                           __LINE__);
  const size_t bytes = size_t{addrListSize} * sizeof(NI_AL_ENTRY);
  auto *list = static_cast<NI_AL_ENTRY *>(calloc(addrListSize, sizeof(NI_AL_ENTRY)));
  if (list == nullptr) {
    NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, static_cast<int>(bytes));
    return NIEINTERN;
  }
  niAcceptList = list;
  if (++niAlGeneration == 0) niAlGeneration = 1;
  niAcceptListSize = static_cast<int>(addrListSize);
  niAlNextSlot = 0;
  niAlMaxUnkConns = maxUnknownConns;
  niAlMaxFriConns = maxFriendlyConns;
  niAlMaxSusConns = maxSuspiciousConns;
  NI_TRC(nullptr, 1, cU("%s: accept list initialized (size=%d; max conns: %d/%d/%d)\n"), fn,
         static_cast<int>(addrListSize), maxUnknownConns, maxFriendlyConns, maxSuspiciousConns);
  return 0;
}

int NiAlRelease(void) {
  const NiITableEntry way;
  if (!way.ok()) return NotInitialized(cU("NiAlRelease"));
  AlLock lock;
  if (niAcceptList == nullptr) return NotInitialized(cU("NiAlRelease"));
  free(niAcceptList);
  niAcceptList = nullptr;
  niAcceptListSize = 0;
  niAlMaxUnkConns = niAlMaxFriConns = niAlMaxSusConns = 0;
  return 0;
}

int NiAlGetList(NI_NODEADDR **ppPeerAddrList, unsigned char **ppEntryTypeList,
                uint16_t **ppConnCountList, int *pListSize) {
  static const ZOR_UC *fn = cU("NiAlGetList");
  NI_CHECK_PARAM(fn, ppPeerAddrList == NULL);
  NI_CHECK_PARAM(fn, ppEntryTypeList == NULL);
  NI_CHECK_PARAM(fn, pListSize == NULL);
  const NiITableEntry way;
  if (!way.ok()) return NotInitialized(fn);
  AlLock lock;
  if (niAcceptList == nullptr) return NotInitialized(fn);
  const size_t n = static_cast<size_t>(niAcceptListSize);
  *ppPeerAddrList = static_cast<NI_NODEADDR *>(malloc(n * sizeof(NI_NODEADDR)));
  *ppEntryTypeList = static_cast<unsigned char *>(malloc(n));
  if (ppConnCountList != nullptr)
    *ppConnCountList = static_cast<uint16_t *>(malloc(n * sizeof(uint16_t)));
  if (*ppPeerAddrList == nullptr || *ppEntryTypeList == nullptr ||
      (ppConnCountList != nullptr && *ppConnCountList == nullptr)) {
    free(*ppPeerAddrList);
    free(*ppEntryTypeList);
    *ppPeerAddrList = nullptr;
    *ppEntryTypeList = nullptr;
    if (ppConnCountList != nullptr) {
      free(*ppConnCountList);
      *ppConnCountList = nullptr;
    }
    NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, static_cast<int>(n * 19));
    return NIEINTERN;
  }
  int used = 0;
  for (; used < niAcceptListSize && niAcceptList[used].type != NI_AL_TYPE_FREE; ++used) {
    (*ppPeerAddrList)[used] = niAcceptList[used].addr;
    (*ppEntryTypeList)[used] = niAcceptList[used].type;
    if (ppConnCountList != nullptr) (*ppConnCountList)[used] = niAcceptList[used].count;
  }
  *pListSize = used;
  return 0;
}

int NiAlChangeType2(const NI_NODEADDR *pPeerAddr, unsigned char newEntryType,
                    unsigned char create) {
  static const ZOR_UC *fn = cU("NiAlChangeType");
  NI_CHECK_PARAM(fn, pPeerAddr == NULL);
  NI_CHECK_PARAM(fn, NiILocalCheck(pPeerAddr, &tf) == TRUE);
  NI_CHECK_PARAM(fn, newEntryType != NI_AL_TYPE_FRIENDLY && newEntryType != NI_AL_TYPE_SUSPICIOUS &&
                         newEntryType != NI_AL_TYPE_INVADER);
  const NiITableEntry way;
  if (!way.ok()) return NotInitialized(fn);
  AlLock lock;
  if (niAcceptList == nullptr) return NotInitialized(fn);
  unsigned char isNew = 0;
  const int i = NiIAlFindEntry(pPeerAddr, create, &isNew);
  if (i < 0) return 0;
  NI_AL_ENTRY &e = niAcceptList[i];
  if (isNew) {
    e.addr = *pPeerAddr;
    e.count = 0;
    NewTenancy(e);
  }
  e.type = newEntryType;
  return 0;
}

int NiAlChangeType(NI_HDL hdl, unsigned char newEntryType) {
  static const ZOR_UC *fn = cU("NiAlChangeType");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pHdl->mType == NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->mType == NI_RI_LISTEN);
  NI_CHECK_PARAM(fn, newEntryType != NI_AL_TYPE_FRIENDLY && newEntryType != NI_AL_TYPE_SUSPICIOUS &&
                         newEntryType != NI_AL_TYPE_INVADER);
  AlLock lock;
  if (!pHdl->con.mInAcceptList) return 0;
  if (niAcceptList == nullptr) return NotInitialized(fn);
  const int i = GiveBackLocked(pHdl);
  if (i >= 0) niAcceptList[i].type = newEntryType;
  return 0;
}

void NiIAlGiveBack(NITAB *pHdl) {
  AlLock lock;
  GiveBackLocked(pHdl);
}

int NiIAlCheckAccept(NITAB *pHdl, const NI_NODEADDR *pPeer) {
  static const ZOR_UC *fn = cU("NiIAlCheckAccept");
  {
    AlLock lock;
    if (niAcceptList == nullptr) return 0;
  }
  // Peers on this machine are never counted; a check that fails says "not
  // local", so they are.
  if (NiILocalCheck(pPeer, NiIHdlTf(pHdl)) == 1) return 0;
  AlLock lock;
  if (niAcceptList == nullptr) return 0;
  unsigned char isNew = 0;
  const int i = NiIAlFindEntry(pPeer, 1, &isNew);
  if (i < 0) return 0;  // no room to count: accepted uncounted
  NI_AL_ENTRY &e = niAcceptList[i];
  ZOR_UC peer[NI_NODEADDR_STR_LEN];
  NiAddrToStr(pPeer, peer, std::size(peer), 1);
  if (isNew) {
    e.addr = *pPeer;
    e.type = NI_AL_TYPE_UNKNOWN;
    e.count = 1;
    NewTenancy(e);
  } else {
    switch (e.type) {
      case NI_AL_TYPE_INVADER:
        NI_TRC(nullptr, 2, cU("%s: connection rejected (invader peer %s)\n"), fn, peer);
        return NIETIMEOUT;
      case NI_AL_TYPE_UNKNOWN:
        if (e.count < niAlMaxUnkConns) break;
        NI_TRC(nullptr, 2, cU("%s: connection rejected (unknown peer %s; max=%d)\n"), fn, peer,
               niAlMaxUnkConns);
        return NIETIMEOUT;
      case NI_AL_TYPE_FRIENDLY:
        if (e.count < niAlMaxFriConns) break;
        NI_TRC(nullptr, 2, cU("%s: connection rejected (friendly peer %s; max=%d)\n"), fn, peer,
               niAlMaxFriConns);
        return NIETIMEOUT;
      case NI_AL_TYPE_SUSPICIOUS:
        if (e.count < niAlMaxSusConns) break;
        NI_TRC(nullptr, 2, cU("%s: connection rejected (suspicious peer %s; max=%d)\n"), fn, peer,
               niAlMaxSusConns);
        return NIETIMEOUT;
      default:
        NI_TRC_ERR(nullptr, cU("%s: unknown type of slot %d (type=%d)\n"), fn, i, e.type);
        return 0;
    }
    ++e.count;
  }
  pHdl->con.mInAcceptList = niAlGeneration;
  pHdl->con.mAlSlot = i;
  pHdl->con.mAlTenancy = e.tenancy;
  return 0;
}

/* ------------------------------------------------------ trace for peer */

int NiSetTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *mask) {
  static const ZOR_UC *fn = cU("NiSetTraceForPeer");
  NI_CHECK_PARAM(fn, pPeerAddr == NULL);
  const NiILayerEntry way(fn);
  if (way.rc() != 0) return way.rc();
  const NI_NODEADDR *m = mask != nullptr ? mask : &kAllBits;
  ZOR_UC text[NI_ADDRMASK_STR_LEN];
  {
    PeerLock lock;
    if (niTrcPeerNo >= NI_MAX_TRC_PEERS) {
      ErrSet(NI_COMPNAME_STR, NI_VERSION, cU("nixxi"), __LINE__,
             cU("internal error\n(this retcode should be handled by caller of NI-layer)"),
             NIETOO_SMALL, cU("%s: no more free slots (%d)"), fn, niTrcPeerNo);
      return NIETOO_SMALL;
    }
    NI_TRC_PEER &e = niTrcPeerList[niTrcPeerNo++];
    e.addr = Masked(pPeerAddr, m);
    e.mask = *m;
    NiAddrMaskToStr(&e.addr, &e.mask, text, std::size(text));
  }
  NI_TRC(nullptr, 2, cU("%s: new address %s\n"), fn, text);
  return 0;
}

int NiClearTraceForPeer(const NI_NODEADDR *pPeerAddr, const NI_NODEADDR *mask) {
  static const ZOR_UC *fn = cU("NiClearTraceForPeer");
  NI_CHECK_PARAM(fn, pPeerAddr == NULL);
  const NiILayerEntry way(fn);
  if (way.rc() != 0) return way.rc();
  const NI_NODEADDR *m = mask != nullptr ? mask : &kAllBits;
  PeerLock lock;
  if (niTrcPeerNo == 0) {
    NI_ERR_SET(NIEINVAL, cU("%s: no occupied slots"), fn);
    return NIEINVAL;
  }
  ZOR_UC text[NI_ADDRMASK_STR_LEN];
  const NI_NODEADDR key = Masked(pPeerAddr, m);
  NiAddrMaskToStr(&key, m, text, std::size(text));
  NI_TRC(nullptr, 2, cU("%s: remove address(es) %s\n"), fn, text);
  for (int i = 0; i < niTrcPeerNo;) {
    const NI_TRC_PEER &e = niTrcPeerList[i];
    bool covers = true;  // the entry's mask has every bit of the given one
    for (int b = 0; b < 16 && covers; ++b) covers = (e.mask.addr[b] & m->addr[b]) == m->addr[b];
    const NI_NODEADDR onBits = Masked(&e.addr, m);
    if (!covers || !NI_ADDR_EQUAL(&onBits, &key)) {
      ++i;
      continue;
    }
    NiAddrMaskToStr(&e.addr, &e.mask, text, std::size(text));
    NI_TRC(nullptr, 2, cU("    %s removed\n"), text);
    for (int k = i + 1; k < niTrcPeerNo; ++k) niTrcPeerList[k - 1] = niTrcPeerList[k];
    --niTrcPeerNo;
  }
  return 0;
}

int NiGetTraceForPeerList(NI_NODEADDR *pPeerAddrList, NI_NODEADDR *pPeerAddrMaskList,
                          unsigned listLen, int *pFound) {
  static const ZOR_UC *fn = cU("NiGetTraceForPeerList");
  NI_CHECK_PARAM(fn, pPeerAddrList == NULL);
  NI_CHECK_PARAM(fn, pPeerAddrMaskList == NULL);
  NI_CHECK_PARAM(fn, pFound == NULL);
  const NiILayerEntry way(fn);
  if (way.rc() != 0) return way.rc();
  PeerLock lock;
  for (int i = 0; i < niTrcPeerNo && static_cast<unsigned>(i) < listLen; ++i) {
    pPeerAddrList[i] = niTrcPeerList[i].addr;
    pPeerAddrMaskList[i] = niTrcPeerList[i].mask;
  }
  *pFound = niTrcPeerNo;
  return 0;
}
