// The public face of name resolution: host names to addresses and back,
// services to ports and back, the host cache's lifetimes, checks that a
// name denotes this machine, the local address lists, the loopback address
// and the own host name.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include "zoruc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

namespace {
// Names the module in the error that NiHostToAddr3 sets when no address of the wanted family is
// left.
constexpr const ZOR_UC *kModule = cU("nixxname");
// Capacity of the array that NiHostToAddr3 allocates. A host with more addresses than this yields
// the first 256 and a trace entry, not an error.
constexpr unsigned kMaxListAddrs = 256;
constexpr const ZOR_UC *kRoutePrefix = cU("/H/");

// Tests the prefix alone, not the rest of the route's syntax. Null counts as no route, which
// NiHostToAddr3 needs because it asks before it replaces a null name.
bool IsRoute(const ZOR_UC *host) {
  return host != nullptr && strncmpUc(host, kRoutePrefix, strlenUc(kRoutePrefix)) == 0;
}

// A route string is never looked up; its passwords never reach the trace.
int RouteUnknown(const ZOR_UC *fn, const ZOR_UC *host) {
  // A longer route is cut to this room for the trace. The caller gets just the return code, as no
  // error information is set here.
  ZOR_UC shown[NI_MAX_HOSTNAME_LEN];
  NiIMaskRoute(host, shown, std::size(shown));
  NI_TRC(nullptr, 2, cU("%s: hostname  '%s' unknown\n"), fn, shown);
  return NIEHOST_UNKNOWN;
}

// The loopback address of the process. It starts as ::ffff:127.0.0.1 and
// becomes what "localhost" resolves to once that look-up succeeds; a failed
// look-up leaves it and is tried again by the next call.
std::mutex g_loopMutex;
// Set once, after g_loopAddr has its final value, and not reset. From then on the address no
// longer changes, so readers that see true may copy it without the mutex.
std::atomic<bool> g_loopResolved{false};
NI_NODEADDR g_loopAddr = NI_ADDR_LOCAL_I4_INIT;

// Copies name into a buffer of len characters, terminator included. A name that does not fit still
// leaves a terminated prefix beside NIETOO_SMALL: "host1" (n=5) with len 4 gives take=3 and "hos".
// With len 5 it is cut too, as the terminator needs the sixth place.
int CopyCut(const ZOR_UC *fn, const ZOR_UC *name, ZOR_UC *buf, int len) {
  const int n = static_cast<int>(strlenUc(name));
  // Without room even for the terminator, buf stays untouched.
  if (len <= 0) {
    NI_ERR_SET(NIETOO_SMALL, cU("%s: %d<=%d"), fn, len, n);
    NI_TRC_ERR(nullptr, cU("%s: buffer too small (%d<=%d)\n"), fn, len, n);
    return NIETOO_SMALL;
  }
  const int take = n < len ? n : len - 1;
  memcpy(buf, name, static_cast<size_t>(take) * sizeof(ZOR_UC));
  buf[take] = 0;
  if (n >= len) {
    NI_ERR_SET(NIETOO_SMALL, cU("%s: %d<=%d"), fn, len, n);
    NI_TRC_ERR(nullptr, cU("%s: buffer too small (%d<=%d)\n"), fn, len, n);
    return NIETOO_SMALL;
  }
  return 0;
}

// The start-up traces its own failure; the caller only hands its code on.
int EnsureNi() {
  // A positive state skips the start-up call, so functions that need the running layer can call
  // this on each entry.
  if (niIsInitialized.load() > 0) return 0;
  return NiIEnsureInit();
}
}  // namespace

void NiIMaskRoute(const ZOR_UC *route, ZOR_UC *out, unsigned size) {
  // Has to come first: with size 0 the write to out[0] would be out of bounds, and the unsigned
  // size - 1 below would wrap to a huge count.
  if (size == 0) return;
  out[0] = 0;
  if (route == nullptr) return;
  if (!IsRoute(route)) {
    strncpy_sUc(out, size, route, size - 1);
    return;
  }
  // The routes' own masking, on the whole text, then cut to the room: a cut
  // may shorten a mask, never uncover a password.
  const size_t n = strlenUc(route) + 1;
  std::unique_ptr<ZOR_UC[]> masked(new (std::nothrow) ZOR_UC[n]);
  // If memory or the masking fails, a fixed text stands in for the route. Falling back to the
  // route itself would put its passwords into the output.
  if (!masked || NiSecStr2(route, masked.get(), static_cast<int>(n)) != 0) {
    strncpy_sUc(out, size, cU("/H/..."), size - 1);
    return;
  }
  strncpy_sUc(out, size, masked.get(), size - 1);
}

/* ------------------------------------------------------ host to address */

int NiHostToAddr2(const ZOR_UC *pHostName, int protocol, NI_NODEADDR *pNodeAddr) {
  static const ZOR_UC *fn = cU("NiHostToAddr2");
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  // Refuses a bit outside the three family flags; combinations of them pass.
  if ((protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)
    return NiIParamInvalid(
        fn, cU("(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0"),
        cU(__FILE__), __LINE__);
  // The limit includes the terminator, so the longest accepted name has NI_MAX_HOSTNAME_LEN - 1
  // characters. The check precedes the route test, so an overlong route is reported as an invalid
  // parameter, not as an unknown host.
  if (pHostName != NULL && strlenUc(pHostName) >= NI_MAX_HOSTNAME_LEN)
    return NiIParamInvalid(fn, cU("pHostName != NULL && strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN"),
                           cU(__FILE__), __LINE__);
  // As NiHostToAddr: no name is the process's loopback, whatever family
  // the protocol bits name.
  if (pHostName == nullptr) return NiGetLoopbackAddr(pNodeAddr);
  if (IsRoute(pHostName)) return RouteUnknown(fn, pHostName);
  return NiIGetNodeAddr(pHostName, protocol, pNodeAddr, NI_HS_MODE_BUF, nullptr);
}

// Same path as NiHostToAddr2 with the family left open.
int NiHostToAddr(const ZOR_UC *pHostName, NI_NODEADDR *pNodeAddr) {
  static const ZOR_UC *fn = cU("NiHostToAddr");
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  if (pHostName != NULL && strlenUc(pHostName) >= NI_MAX_HOSTNAME_LEN)
    return NiIParamInvalid(fn, cU("pHostName != NULL && strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN"),
                           cU(__FILE__), __LINE__);
  if (pHostName == nullptr) return NiGetLoopbackAddr(pNodeAddr);
  if (IsRoute(pHostName)) return RouteUnknown(fn, pHostName);
  return NiIGetNodeAddr(pHostName, NI_PROTO_FAM_UNSPEC, pNodeAddr, NI_HS_MODE_BUF, nullptr);
}

// Hands out an array from malloc that belongs to the caller once it is stored in *ppNodeAddrList;
// *pListSize counts its valid entries, not its capacity of 256.
int NiHostToAddr3(const ZOR_UC *pHostName, int protocol, NI_NODEADDR **ppNodeAddrList,
                  unsigned *pListSize) {
  static const ZOR_UC *fn = cU("NiHostToAddr3");
  if (pHostName != NULL && strlenUc(pHostName) >= NI_MAX_HOSTNAME_LEN)
    return NiIParamInvalid(fn, cU("pHostName != NULL && strlenU(pHostName) >= NI_MAX_HOSTNAME_LEN"),
                           cU(__FILE__), __LINE__);
  if ((protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)
    return NiIParamInvalid(
        fn, cU("(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0"),
        cU(__FILE__), __LINE__);
  NI_CHECK_PARAM(fn, ppNodeAddrList == NULL);
  // The caller must pass in a null list pointer, since a list it still held would be overwritten
  // and lost. The check above has to run first because this one dereferences ppNodeAddrList.
  NI_CHECK_PARAM(fn, *ppNodeAddrList != NULL);
  NI_CHECK_PARAM(fn, pListSize == NULL);
  if (IsRoute(pHostName)) return RouteUnknown(fn, pHostName);
  *pListSize = 0;
  // Here a null name is looked up as localhost to get its whole list; the single address kept by
  // NiGetLoopbackAddr is not used.
  const ZOR_UC *host = pHostName != nullptr ? pHostName : NI_LOCALHOST_STR;
  // An open family narrows to IPv4 while IPv6 is not activated. There is no matching switch for
  // IPv6 alone, so that request fetches both families and the loop below drops the IPv4 entries.
  const unsigned char ipv4Only =
      (protocol == NI_PROTO_FAM_IPv4 || (protocol == NI_PROTO_FAM_UNSPEC && !NiIsIPv6Activated()))
          ? 1
          : 0;
  NI_NODEADDR *found = static_cast<NI_NODEADDR *>(malloc(kMaxListAddrs * sizeof(NI_NODEADDR)));
  const int bytes = static_cast<int>(kMaxListAddrs * sizeof(NI_NODEADDR));
  if (found == nullptr) {
    NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, bytes);
    NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes (%d)\n"), fn, bytes, ENOMEM);
    return NIEINTERN;
  }
  // Goes in as the capacity of found and comes back as the resolver's count, which can exceed the
  // capacity when the list is incomplete.
  unsigned count = kMaxListAddrs;
  int rc = NiIResolver()->getHostByName(host, ipv4Only, 0, found, &count, nullptr, 0, nullptr);
  // An incomplete list is still usable: the trace shows the full count, then count returns to the
  // number of entries the array can hold.
  if (rc == NIETOO_SMALL) {
    NI_TRC(nullptr, 1, cU("%s: list for '%s' incomplete (%d<%d)\n"), fn, host,
           static_cast<int>(kMaxListAddrs), static_cast<int>(count));
    count = kMaxListAddrs;
  } else if (rc != 0) {
    free(found);
    return rc;
  }
  // Keeps the loop inside the array whatever count came back.
  if (count > kMaxListAddrs) count = kMaxListAddrs;
  *ppNodeAddrList = found;
  unsigned kept = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (protocol == NI_PROTO_FAM_IPv6 && NI_IS_ADDR_IPv4(&found[i])) continue;
    // Compacts in place. kept never runs ahead of i, so no unread entry is overwritten: for IPv4,
    // IPv6, IPv4, IPv6 the entries 1 and 3 move to 0 and 1, and kept ends at 2.
    found[kept++] = found[i];
  }
  *pListSize = kept;
  if (kept == 0)
    return NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, host, cU("%s: no address of the family"),
                       fn);
  return 0;
}

/* ------------------------------------------------------ address to host */

const ZOR_UC *NiAddrToHost(const NI_NODEADDR *pNodeAddr) {
  // The result points into this thread's block, so the thread's next call overwrites it; copy it
  // to keep it. Failures yield NI_ERROR_STR, never null, so a caller can print the result
  // unchecked.
  static const ZOR_UC *fn = cU("NiAddrToHost");
  // Takes its size from the thread block's field, so the copy below fits.
  ZOR_UC name[std::size(NI_THR_GLOB{}.hostName)];
  const int rc = NiIGetHostName(pNodeAddr, name, std::size(name), 0, NI_HS_MODE_BUF, nullptr);
  // The block stands while the name is written into it (an exit frees it);
  // the look-up, which may wait for the resolver, keeps no exit waiting.
  const NiILayerEntry way(fn);
  NI_THR_GLOB *g = way.rc() == 0 ? NiIGetThrGlob() : nullptr;
  if (g == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: NiIGetThrGlob failed\n"), fn);
    return NI_ERROR_STR;
  }
  // An unknown host is no failure here: the text that the look-up left in name is returned. Other
  // errors give NI_ERROR_STR.
  strcpy_sUc(g->hostName, std::size(g->hostName),
             rc != 0 && rc != NIEHOST_UNKNOWN ? NI_ERROR_STR : name);
  return g->hostName;
}

int NiAddrToHost2(const NI_NODEADDR *pNodeAddr, ZOR_UC *pHostName, unsigned bufferLen) {
  NI_CHECK_PARAM(cU("NiAddrToHost2"), pHostName == NULL);
  return NiIGetHostName(pNodeAddr, pHostName, bufferLen, 0, NI_HS_MODE_BUF, nullptr);
}

// Differs from NiAddrToHost2 only in the fourth argument, 1 instead of 0.
int NiAddrToHostCanon2(const NI_NODEADDR *pNodeAddr, ZOR_UC *pHostName, unsigned bufferLen) {
  NI_CHECK_PARAM(cU("NiAddrToHostCanon2"), pHostName == NULL);
  return NiIGetHostName(pNodeAddr, pHostName, bufferLen, 1, NI_HS_MODE_BUF, nullptr);
}

/* ------------------------------------------------------------- services */

int NiServToNo(const ZOR_UC *pServName, uint16_t *pServNo) {
  // Delivers the port in host byte order, and 0 when the look-up fails.
  static const ZOR_UC *fn = cU("NiServToNo");
  NI_CHECK_PARAM(fn, pServName == NULL);
  if (strlenUc(pServName) >= NI_MAX_SERVNAME_LEN)
    return NiIParamInvalid(fn, cU("strlenU(pServName) >= NI_MAX_SERVNAME_LEN"), cU(__FILE__),
                           __LINE__);
  NI_CHECK_PARAM(fn, pServNo == NULL);
  *pServNo = 0;
  uint16_t netPort = 0;
  // The look-up works in network byte order, hence the separate variable and the conversion before
  // the caller sees the port.
  const int rc = NiIGetServNo(pServName, &netPort, NI_HS_MODE_BUF, nullptr);
  if (rc == 0) *pServNo = static_cast<uint16_t>(NiHostServno(netPort));
  return rc;
}

// Takes the port in host byte order, the form NiServToNo delivers, and converts it for the
// look-up.
int NiNoToServ2(uint16_t servNo, ZOR_UC *pServName, unsigned bufferLen) {
  NI_CHECK_PARAM(cU("NiNoToServ2"), pServName == NULL);
  return NiIGetServName(NiNetServno(servNo), pServName, bufferLen, NI_HS_MODE_BUF, nullptr);
}

/* ----------------------------------------------------------- lifetimes */

int NiGetHostBufTimeout(unsigned *pSeconds) { return NiIGetHBufTimeout(pSeconds, 1); }
int NiGetHostBufTimeoutInvalid(unsigned *pSeconds) { return NiIGetHBufTimeout(pSeconds, 2); }
// Negative values are refused before the cast, which would turn -1 into 4294967295 seconds. This
// refusal sets no error information and writes no trace.
int NiSetHostBufTimeout(int seconds) {
  return seconds < 0 ? NIEINVAL : NiISetHBufTimeout(static_cast<unsigned>(seconds), 1);
}
int NiSetHostBufTimeoutInvalid(int seconds) {
  return seconds < 0 ? NIEINVAL : NiISetHBufTimeout(static_cast<unsigned>(seconds), 6);
}

// The first two arguments are ignored.
int NiHSBufInit(int /*unused1*/, int /*unused2*/, int entries, int hostValid, int hostUnknownName,
                int hostUnknownAddr, int servValid, int servUnknownName, int servUnknownNo) {
  static const ZOR_UC *fn = cU("NiHSBufInit");
  // A negative count would become a huge unsigned one in the cast below.
  NI_CHECK_PARAM(fn, entries < 0);
  const int rc =
      NiIHSBufInit(static_cast<unsigned>(entries), static_cast<unsigned>(hostValid),
                   static_cast<unsigned>(hostUnknownName), static_cast<unsigned>(hostUnknownAddr),
                   static_cast<unsigned>(servValid), static_cast<unsigned>(servUnknownName),
                   static_cast<unsigned>(servUnknownNo));
  if (rc != 0) NI_TRC_ERR(nullptr, cU("%s: HS Buffer init failed (rc=%d)\n"), fn, rc);
  return rc;
}

/* -------------------------------------------------- own addresses and host */

int NiMyAddrCheck(const ZOR_UC *pMyHostName, NI_NODEADDR *pNodeAddr) {
  // Shares NiIMyAddrVerify with NiMyAddrVerify but passes no timeout and 0 as the last argument.
  // The name is checked before EnsureNi, so a bad parameter does not start the layer.
  if (pMyHostName != NULL && strlenUc(pMyHostName) >= NI_MAX_HOSTNAME_LEN)
    return NiIParamInvalid(cU("NiMyAddrCheck"),
                           cU("pMyHostName != NULL && strlenU(pMyHostName) >= NI_MAX_HOSTNAME_LEN"),
                           cU(__FILE__), __LINE__);
  const int rc = EnsureNi();
  if (rc != 0) return rc;
  return NiIMyAddrVerify(pMyHostName, 0, pNodeAddr, 0);
}

int NiMyAddrVerify(const ZOR_UC *pMyHostName, int timeout, NI_NODEADDR *pNodeAddr) {
  if (pMyHostName != NULL && strlenUc(pMyHostName) >= NI_MAX_HOSTNAME_LEN)
    return NiIParamInvalid(cU("NiMyAddrVerify"),
                           cU("pMyHostName != NULL && strlenU(pMyHostName) >= NI_MAX_HOSTNAME_LEN"),
                           cU(__FILE__), __LINE__);
  const int rc = EnsureNi();
  if (rc != 0) return rc;
  return NiIMyAddrVerify(pMyHostName, timeout, pNodeAddr, 1);
}

// Returns the number of leading bits the two addresses share, so a larger value means closer: 128
// for equal addresses, -1 if either name cannot be resolved. A null name stands for the loopback
// address. Two addresses of the form ::ffff:a.b.c.d share at least 96 bits.
int NiGuessDistance(const ZOR_UC *pHostA, const ZOR_UC *pHostB) {
  static const ZOR_UC *fn = cU("NiGuessDistance");
  NI_NODEADDR a, b;
  int rc = NiHostToAddr(pHostA, &a);
  if (rc == 0) rc = NiHostToAddr(pHostB, &b);
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiHostToAddr failed (rc=%d)\n"), fn, rc);
    return -1;
  }
  int bits = 0;
  for (int i = 0; i < 16; ++i) {
    const unsigned diff = a.addr[i] ^ b.addr[i];
    if (diff == 0) {
      bits += 8;
      continue;
    }
    // Counts the equal high bits of the first differing byte; diff is not 0 here, so the loop
    // ends. If only the last bytes differ, 1 against 3, then 15 equal bytes give 120, diff is 2
    // with six zero bits above it, and the result is 126.
    for (unsigned m = 0x80; (diff & m) == 0; m >>= 1) ++bits;
    break;
  }
  ZOR_UC ta[NI_NODEADDR_STR_LEN], tb[NI_NODEADDR_STR_LEN];
  NiAddrToStr(&a, ta, std::size(ta), 1);
  NiAddrToStr(&b, tb, std::size(tb), 1);
  NI_TRC(nullptr, 2, cU("%s: distance of %s and %s is %d\n"), fn, ta, tb, bits);
  return bits;
}

// The second parameter is ignored; null is passed on in its place.
int NiGetNodeAddrList(NI_NODEADDR *pNodeAddrList, void * /*unused*/, unsigned listLen,
                      unsigned *pFound) {
  static const ZOR_UC *fn = cU("NiGetNodeAddrList");
  NI_CHECK_PARAM(fn, pNodeAddrList == NULL);
  NI_CHECK_PARAM(fn, pFound == NULL);
  return NiPGetNodeAddrList(pNodeAddrList, nullptr, listLen, 0, pFound);
}

int NiGetMacAddrList(NI_MACADDR *pMacAddrList, unsigned listLen, unsigned *pFound) {
  static const ZOR_UC *fn = cU("NiGetMacAddrList");
  NI_CHECK_PARAM(fn, pMacAddrList == NULL);
  NI_CHECK_PARAM(fn, pFound == NULL);
  return NiPGetMacAddrList(pMacAddrList, listLen, pFound);
}

// Returns 0 even when the look-up fails, because g_loopAddr holds a usable address from the start.
// Only a null pNodeAddr is an error.
int NiGetLoopbackAddr(NI_NODEADDR *pNodeAddr) {
  static const ZOR_UC *fn = cU("NiGetLoopbackAddr");
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  // The acquire pairs with the release store below: a thread that sees true also sees the complete
  // address.
  if (g_loopResolved.load(std::memory_order_acquire)) {
    *pNodeAddr = g_loopAddr;
  } else {
    // Held during the look-up, so other callers wait for its outcome instead of starting their
    // own.
    std::lock_guard<std::mutex> lock(g_loopMutex);
    // Asked again under the lock, as another thread may have resolved the address while this one
    // waited.
    if (!g_loopResolved.load()) {
      // The look-up fills a local, so a failed one cannot damage g_loopAddr. It passes a real name
      // straight to NiIGetNodeAddr; going through NiHostToAddr with null would come back here and
      // lock the mutex twice.
      NI_NODEADDR a;
      const int rc =
          NiIGetNodeAddr(NI_LOCALHOST_STR, NI_PROTO_FAM_UNSPEC, &a, NI_HS_MODE_BUF, nullptr);
      // The any address is never the loopback: a failure keeps the one
      // the process started with and asks again next time.
      if (rc == 0) {
        // The address must be written before the flag, or a reader without the lock could copy a
        // half-written one.
        g_loopAddr = a;
        g_loopResolved.store(true, std::memory_order_release);
      } else {
        NI_TRC_ERR(nullptr, cU("%s: NiIGetNodeAddr failed (rc=%d)\n"), fn, rc);
      }
    }
    *pNodeAddr = g_loopAddr;
  }
  if (ct_level >= 3)
    NiITraceNodeAddr(pNodeAddr, nullptr, 0, nullptr, 3, cU("%s: return %%s\n"), fn);
  return 0;
}

int NiMyHostName(ZOR_UC *pHostName, int bufferLen) {
  static const ZOR_UC *fn = cU("NiMyHostName");
  NI_CHECK_PARAM(fn, pHostName == NULL);
  // A length of 0 passes this check and ends in CopyCut as NIETOO_SMALL.
  NI_CHECK_PARAM(fn, bufferLen < 0);
  int rc = EnsureNi();
  if (rc != 0) return rc;
  // Full-size local, so a short caller buffer is dealt with in CopyCut, which leaves the caller a
  // cut name beside the error.
  ZOR_UC own[NI_MAX_HOSTNAME_LEN];
  rc = NiIGetLocalName(own, std::size(own), fn);
  if (rc != 0) return rc;
  rc = CopyCut(fn, own, pHostName, bufferLen);
  if (rc == 0) NI_TRC(nullptr, 2, cU("%s: hostname = '%s'\n"), fn, pHostName);
  return rc;
}

// On success *ppDomain points into pHostName behind its first dot, so it lives only as long as
// that buffer and must not be freed: "host.example.com" gives "example.com". A name without a dot
// is still a success, with *ppDomain null.
int NiGetOwnFQDN(ZOR_UC *pHostName, int bufferLen, ZOR_UC **ppDomain) {
  static const ZOR_UC *fn = cU("NiGetOwnFQDN");
  NI_CHECK_PARAM(fn, pHostName == NULL);
  // Cleared before anything else can fail, so the later error returns leave no stale pointer.
  if (ppDomain != nullptr) *ppDomain = nullptr;
  int rc = EnsureNi();
  if (rc != 0) return rc;
  ZOR_UC own[NI_MAX_HOSTNAME_LEN];
  rc = NiIGetLocalName(own, std::size(own), fn);
  if (rc != 0) return rc;
  // Room for any name of the domain system (253 characters) and more: the
  // resolver fills it up to its end, so a name that reaches the end may
  // have been cut and is refused rather than answered with success.
  ZOR_UC canonical[1025];
  // Keeps the length check below valid even if the resolver writes no name.
  canonical[0] = 0;
  NI_NODEADDR none;
  unsigned count = 0;
  // Only the canonical name is wanted, so count offers room for 0 addresses. The expected answer
  // is therefore NIETOO_SMALL, and the checks below treat it as the good case.
  rc = NiIResolver()->getHostByName(own, NiIsIPv6Activated() ? 0 : 1, 0, &none, &count, canonical,
                                    std::size(canonical), nullptr);
  // Success would mean a host without a single address, which contradicts the look-up, so it
  // becomes an internal error.
  if (rc == 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiPGetHostByName returned 0\n"), fn);
    return NIEINTERN;
  }
  if (rc != NIETOO_SMALL) return rc;
  // Refuses names of 1024 characters or more, the most that fits beside the terminator; 1023 still
  // pass.
  if (strlenUc(canonical) + 1 >= std::size(canonical)) {
    NI_ERR_SET(NIETOO_SMALL, cU("%s: canonical name too long"), fn);
    NI_TRC_ERR(nullptr, cU("%s: canonical name too long\n"), fn);
    return NIETOO_SMALL;
  }
  rc = CopyCut(fn, canonical, pHostName, bufferLen);
  if (rc != 0) return rc;
  const ZOR_UC *found = strchrUc(pHostName, '.');
  // Rebuilds the position from the caller's writable pointer, as found is const.
  ZOR_UC *dot = found != nullptr ? pHostName + (found - pHostName) : nullptr;
  if (ppDomain == nullptr) {
    NI_TRC(nullptr, 2, cU("%s: own FQDN = '%s'\n"), fn, pHostName);
  } else if (dot != nullptr) {
    *ppDomain = dot + 1;
    NI_TRC(nullptr, 2, cU("%s: own FQDN = '%s'; domain = '%s'\n"), fn, pHostName, *ppDomain);
  } else {
    NI_TRC(nullptr, 2, cU("%s: own FQDN = '%s'; domain part missing\n"), fn, pHostName);
  }
  return 0;
}
