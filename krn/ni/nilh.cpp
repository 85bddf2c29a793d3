// The local host: its name, read once and kept, and whether an address
// belongs to this machine.
#include <cstring>
#include <mutex>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
// One mutex guards the cached name state, which is filled by an explicit init or by the first
// request for the name, copied out to callers, and cleared by the release, after which it can be
// filled again. The address check uses none of that state: it answers from the address itself or
// from a trial bind on a short-lived socket.
constexpr const ZOR_UC *kModule = cU("nixxlh");
constexpr unsigned kNameSize = 64;

// The name is read by any thread that needs it first and forgotten by the
// layer's exit; the mutex keeps a reader from seeing half of it.
std::mutex g_lhMutex;
bool msInitialized = false;
unsigned msHostNameLen = 0;
ZOR_UC msHostName[kNameSize];

// The caller must hold g_lhMutex; it is not recursive, so locking here would deadlock. A second
// call without a release in between returns NIECALL and leaves the stored name intact.
int InitLocked() {
  static const ZOR_UC *fn = cU("NiILHInit");
  if (msInitialized) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NiIErrorText(NIECALL, nullptr), NIECALL,
           cU("%s: already initialized"), fn);
    NI_TRC_ERR(nullptr, cU("%s: already initialized\n"), fn);
    return NIECALL;
  }
  msHostName[0] = 0;
  int rc = NiPMyHostName(msHostName, kNameSize);
  if (rc != 0) {
    msHostName[0] = 0;
    NI_TRC_ERR(nullptr, cU("%s: NiPMyHostName failed (rc=%d)\n"), fn, rc);
    return rc;
  }
  msHostNameLen = static_cast<unsigned>(strnlenUc(msHostName, kNameSize));
  // Set only after name and length are in place, so a failed read leaves the next request to try
  // again.
  msInitialized = true;
  return 0;
}

}  // namespace

int NiILHInit(void) {
  std::lock_guard<std::mutex> lock(g_lhMutex);
  return InitLocked();
}

int NiILHRelease(void) {
  std::lock_guard<std::mutex> lock(g_lhMutex);
  msInitialized = false;
  msHostNameLen = 0;
  msHostName[0] = 0;
  return 0;
}

int NiIGetLocalName(ZOR_UC *buffer, unsigned size, const ZOR_UC *fn) {
  std::lock_guard<std::mutex> lock(g_lhMutex);
  if (!msInitialized) {
    int rc = InitLocked();
    if (rc != 0) {
      NI_TRC_ERR(nullptr, cU("%s: NiILHInit failed (rc=%d)\n"), fn, rc);
      return rc;
    }
  }
  if (size > 0) {
    // Room for the terminator is included. With size 5, a name of 4 fits whole; a name of 8 is cut
    // to 4 characters plus the terminator, and the check below then returns NIETOO_SMALL. Size 0
    // leaves the buffer untouched and fails too.
    unsigned n = msHostNameLen + 1 < size ? msHostNameLen + 1 : size;
    memcpyUc(buffer, msHostName, n - 1);
    buffer[n - 1] = 0;
  }
  if (msHostNameLen >= size) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIETOO_SMALL,
           cU("%s: %d<=%d"), fn, static_cast<int>(size), static_cast<int>(msHostNameLen));
    NI_TRC_ERR(nullptr, cU("%s: buffer too small (%d<=%d)\n"), fn, static_cast<int>(size),
               static_cast<int>(msHostNameLen));
    return NIETOO_SMALL;
  }
  return 0;
}

// Returns 1 for a local address; 0 also covers a null pointer and a socket that could not be
// created.
unsigned char NiILocalCheck(const NI_NODEADDR *pNodeAddr, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiILocalCheck");
  if (pNodeAddr == nullptr) {
    NiIParamInvalid(fn, cU("pNodeAddr == NULL"), cU(__FILE__), __LINE__);
    return 0;
  }
  const bool v4 = NI_IS_ADDR_IPv4(pNodeAddr);
  if (NiIIsLoopback(pNodeAddr)) {
    if (ct_level >= 3) {
      ZOR_UC text[NI_NODEADDR_STR_LEN];
      NiAddrToStr(pNodeAddr, text, std::size(text), 1);
      NI_TRC(ppTrc, 3, cU("%s: local loopback address: %s\n"), fn, text);
    }
    return 1;
  }
  // The wildcard addresses must be ruled out before the bind, which would accept them although
  // they name no particular host.
  if (NI_ADDR_EQUAL(pNodeAddr, &NI_ADDR_ANY_I4_INIT) ||
      NI_ADDR_EQUAL(pNodeAddr, &NI_ADDR_ANY_I6_INIT))
    return 0;
  // Any other address is this machine's exactly when a socket can be bound
  // to it.
  SI_SOCK s;
  int sirc = v4 ? SiSocketIPv4(SI_SOCK_DGRAM, &s) : SiSocketIPv6(SI_SOCK_DGRAM, &s);
  if (sirc != SI_OK) {
    ZOR_UC text[128];
    SiGetErrorText(s.lastError, text, std::size(text));
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: SiSocket failed (sirc=%d)"), fn, sirc);
    NI_TRC_ERR(ppTrc, cU("%s: SiSocket failed (sirc=%d;%d-%s)\n"), fn, sirc, s.lastError, text);
    return 0;
  }
  // An IPv4 address sits in the last 4 of the 16 bytes, addr[12] to addr[15].
  const void *raw = v4 ? static_cast<const void *>(&pNodeAddr->addr[12]) : pNodeAddr->addr;
  // Port 0 lets the system pick a free port, so a port in use can't make a local address look
  // foreign.
  const uint16_t port = 0;
  do {
    sirc = SiBind(&s, raw, v4 ? 4 : 16, &port);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK && ct_level >= 3) {
    ZOR_UC text[128], addr[NI_NODEADDR_STR_LEN];
    SiGetErrorText(s.lastError, text, std::size(text));
    NiAddrToStr(pNodeAddr, addr, std::size(addr), 1);
    NI_TRC(ppTrc, 3, cU("%s: SiBind failed (sirc=%d;%d-%s %s)\n"), fn, sirc, s.lastError, text,
           addr);
  }
  NiICloseSock(&s);
  return sirc == SI_OK ? 1 : 0;
}
