// The host and service caches as the layer sees them: the root of the cache
// classes, the two process-wide caches with their life cycle and settings,
// and the four look-ups through which NI reaches them.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "zoruc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxhs");
constexpr unsigned kDefaultRows = 100;
// EnsureCaches passes this for failed look-ups. For valid entries it passes 0, which
// LifetimeOrDefault turns into MAX_EXPIRE_TIME, so failures are forgotten by their own, separate
// lifetime.
constexpr unsigned kDefaultTtlUnknown = 600;

// The platform resolver, unless a test put a table of its own in its place.
const NI_RESOLVER kPlatformResolver = {NiPGetHostByName, NiPGetHostByAddr, NiPGetServByName,
                                       NiPGetServByPort};
// Holds a plain pointer to a table that someone else owns. A table set through NiISetResolver has
// to stay alive while look-ups may still use it.
std::atomic<const NI_RESOLVER *> g_resolver{&kPlatformResolver};

// The caches are created once, by NI's start-up or by whichever look-up
// comes first; g_lifeMutex makes racing first look-ups create them once.
// A call takes its own share of a cache under g_refMutex (held only for
// the copy), so that the release, which lets go of NI's share, never
// deletes a cache under a look-up.
std::mutex g_lifeMutex;
// Where both mutexes are needed, g_lifeMutex is taken first and this one inside the CacheSlot
// call. Taking them the other way round could deadlock.
std::mutex g_refMutex;
// Never destroyed: a call still inside NI when the process ends (a JVM
// exits under a waiting look-up or receive) takes its share after the
// library's static objects are gone. The release empties both, so an
// unloaded library leaves nothing behind.
alignas(std::shared_ptr<NIHIMPL>) unsigned char g_hostCacheRoom[sizeof(std::shared_ptr<NIHIMPL>)];
alignas(std::shared_ptr<NISIMPL>) unsigned char g_servCacheRoom[sizeof(std::shared_ptr<NISIMPL>)];
// Placement new builds an empty shared_ptr in the raw bytes, which is why the arrays carry its
// alignment. No destructor is registered for an object made this way.
std::shared_ptr<NIHIMPL> &g_hostCache = *new (g_hostCacheRoom) std::shared_ptr<NIHIMPL>;
std::shared_ptr<NISIMPL> &g_servCache = *new (g_servCacheRoom) std::shared_ptr<NISIMPL>;

// The atomic-like forms the life cycle uses.
struct CacheSlot {
  // Returns a copy, so the use count is raised while the lock is held. The caller's cache then
  // stays alive even if NiIHSBufRelease runs right after.
  static std::shared_ptr<NIHIMPL> Host() {
    std::lock_guard<std::mutex> lock(g_refMutex);
    return g_hostCache;
  }
  static std::shared_ptr<NISIMPL> Serv() {
    std::lock_guard<std::mutex> lock(g_refMutex);
    return g_servCache;
  }
  // The look-ups ask for both caches, while the initialisers refuse as soon as one exists. That is
  // why this test and Any are separate.
  static bool Both() {
    std::lock_guard<std::mutex> lock(g_refMutex);
    return g_hostCache != nullptr && g_servCache != nullptr;
  }
  static bool Any() {
    std::lock_guard<std::mutex> lock(g_refMutex);
    return g_hostCache != nullptr || g_servCache != nullptr;
  }
  // Owns both pointers from the call on, also when it fails, so callers must not delete them
  // afterwards. The control blocks are allocated before g_refMutex is taken, which keeps the lock
  // to two moves.
  static bool Set(NIHIMPL *host, NISIMPL *serv) {
    std::shared_ptr<NIHIMPL> h;
    std::shared_ptr<NISIMPL> sv;
    try {
      // When reset cannot allocate its control block, it deletes the pointer it was given. host is
      // then gone already, and serv, not yet owned by anyone, has to be deleted by hand.
      h.reset(host);
    } catch (const std::bad_alloc &) {
      delete serv;
      return false;
    }
    try {
      sv.reset(serv);
    } catch (const std::bad_alloc &) {
      // Here reset has deleted serv, and h deletes host on the way out.
      return false;
    }
    std::lock_guard<std::mutex> lock(g_refMutex);
    g_hostCache = std::move(h);
    g_servCache = std::move(sv);
    return true;
  }
  // NI's shares, handed to the caller (who lets go of them outside the lock).
  static void Take(std::shared_ptr<NIHIMPL> *host, std::shared_ptr<NISIMPL> *serv) {
    // The moves leave the slots empty, so a later look-up builds new caches. The caches themselves
    // are not destroyed here, as that could mean waiting for their own locks under g_refMutex.
    std::lock_guard<std::mutex> lock(g_refMutex);
    *host = std::move(g_hostCache);
    *serv = std::move(g_servCache);
    g_hostCache = nullptr;
    g_servCache = nullptr;
  }
};

// Values from 1 to MAX_EXPIRE_TIME pass unchanged; 0 and larger ones become the maximum.
// setHostBufTimeout is stricter and looser at once: it refuses a larger value and stores 0 as it
// is.
unsigned LifetimeOrDefault(unsigned v) {
  return (v == 0 || v > NIHSIMPL::MAX_EXPIRE_TIME) ? NIHSIMPL::MAX_EXPIRE_TIME : v;
}

// Just the number 1 disables the caches: "1" and "01" do, while "0", "2" or "yes" do not.
bool CachesDisabledByEnv() {
  const ZOR_UC *v = getenvUc(cU("ZOR_NI_CACHE_DISABLED"));
  return v != nullptr && atoiUc(v) == 1;
}

// Records the error and the trace, then hands back NIECALL so that callers can return it in one
// statement.
int NotInitialized(const ZOR_UC *fn) {
  NI_ERR_SET(NIECALL, cU("%s: not initialized"), fn);
  NI_TRC_ERR(nullptr, cU("%s: not initialized\n"), fn);
  return NIECALL;
}

// The caller holds g_lifeMutex, so the check for existing caches and the final Set cannot be split
// by another initialiser. Both objects stay private until everything has succeeded.
int InitLocked(unsigned indexSize, unsigned hostTtlValid, unsigned hostTtlUnknownName,
               unsigned hostTtlUnknownAddr, unsigned servTtlValid, unsigned servTtlUnknownName,
               unsigned servTtlUnknownPort) {
  static const ZOR_UC *fn = cU("NiIHSBufInit");
  if (CacheSlot::Any()) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NiIErrorText(NIECALL, nullptr), NIECALL,
           cU("%s: already initialized"), fn);
    return NIECALL;
  }
  NiISetIPProtoUsage();
  // The class is chosen once. A later change of the IPv6 setting does not swap the cache; that
  // takes a release and a new initialisation.
  const bool v6 = NiIsIPv6Activated() != 0;
  if (v6)
    NI_TRC(nullptr, 2, cU("%s: initialize hostname buffer (IPv4/IPv6)\n"), fn);
  else
    NI_TRC(nullptr, 2, cU("%s: initialize hostname buffer (IPv4)\n"), fn);
  NIHIMPL *host = v6 ? static_cast<NIHIMPL *>(new (std::nothrow) NIHIMPL_LINEAR6)
                     : static_cast<NIHIMPL *>(new (std::nothrow) NIHIMPL_LINEAR);
  if (host == nullptr) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: malloc failed for %s buffer implementation"), fn, v6 ? cU("IPv6") : cU("IPv4"));
    NI_TRC_SYS(nullptr, cU("%s: malloc failed for %s buffer implementation\n"), fn,
               v6 ? cU("IPv6") : cU("IPv4"));
    return NIEINTERN;
  }
  NISIMPL *serv = new (std::nothrow) NISIMPL_LINEAR;
  if (serv == nullptr) {
    // Nothing owns host yet, so each early return from here on has to delete what was created
    // before it.
    delete host;
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: malloc failed for service buffer implementation"), fn);
    return NIEINTERN;
  }
  // The cache objects are still created, with no rows. Look-ups keep their usual path through
  // them, and the callers need no case of their own for disabled caches.
  if (CachesDisabledByEnv()) {
    indexSize = 0;
    NI_TRC(nullptr, 1, cU("%s: ZOR_NI_CACHE_DISABLED=1\n"), fn);
  }
  int rc = host->init(indexSize, LifetimeOrDefault(hostTtlValid),
                      LifetimeOrDefault(hostTtlUnknownName), LifetimeOrDefault(hostTtlUnknownAddr));
  if (rc == 0)
    rc = serv->init(indexSize, LifetimeOrDefault(servTtlValid),
                    LifetimeOrDefault(servTtlUnknownName), LifetimeOrDefault(servTtlUnknownPort));
  // SiInit runs once both caches are ready, and its failure is turned into an NI code that joins
  // the common clean-up below.
  if (rc == 0) {
    int sysErr = 0;
    int sirc = SiInit(&sysErr);
    if (sirc != 0) {
      NI_SI_FAILURE f{sirc, SI_ID_SiInit, nullptr, nullptr, sysErr};
      rc = NiISystemError(f, NI_HERE(fn), 1);
    }
  }
  if (rc != 0) {
    // Plain deletes are right here because neither pointer has been handed to a shared_ptr.
    delete host;
    delete serv;
    return rc;
  }
  // Published only complete: a look-up that sees a pointer sees a cache.
  if (!CacheSlot::Set(host, serv)) {
    // No delete on this path: Set has disposed of both objects already.
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: malloc failed for %s buffer implementation"), fn, v6 ? cU("IPv6") : cU("IPv4"));
    return NIEINTERN;
  }
  return 0;
}

// The caches, created with the defaults when nobody did; 0 or NIEINTERN.
int EnsureCaches(const ZOR_UC *fn) {
  // The first test spares later look-ups g_lifeMutex. The second, under the lock, catches the case
  // where two threads both found nothing: the one that waited sees the caches of the other and
  // returns 0 instead of failing with "already initialized".
  if (CacheSlot::Both()) return 0;
  int rc;
  {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    if (CacheSlot::Both()) return 0;
    rc = InitLocked(kDefaultRows, 0, kDefaultTtlUnknown, kDefaultTtlUnknown, 0, kDefaultTtlUnknown,
                    kDefaultTtlUnknown);
  }
  if (rc == 0) return 0;
  // Whatever the initialisation returned, the look-up reports NIEINTERN; the original code appears
  // in this trace.
  NI_TRC(nullptr, 1, cU("%s: NiIHSBufInit failed (rc=%d)\n"), fn, rc);
  return NIEINTERN;
}

void CopyLocalText(const ZOR_UC *fn, const ZOR_UC *text, ZOR_UC *buf, unsigned len, int *pRc,
                   const ZOR_UC *suffix, const ZOR_UC *what, DPTRC_HDL_VAR *ppTrc) {
  const unsigned need = static_cast<unsigned>(strlenUc(text)) + 1;
  if (need > len) {
    NI_ERR_SET(NIETOO_SMALL, cU("%s: buffer too small (%d<%d)"), fn, static_cast<int>(len),
               static_cast<int>(need));
    NI_TRC_ERR(ppTrc, cU("%s: buffer too small for '%s' (%d<%d)\n"), fn, text,
               static_cast<int>(len), static_cast<int>(need));
    *pRc = NIETOO_SMALL;
    return;
  }
  strcpy_sUc(buf, len, text);
  NI_TRC(ppTrc, 2, cU("%s: addr %s = hostname '%s'%s\n"), fn, what, text, suffix);
  *pRc = 0;
}
}  // namespace

/* ------------------------------------------------------------- the root */

const ZOR_UC *const NIHIMPL::ENTRY_TYPE_STR[9] = {cU("SLOT_FREE"),
                                                  cU("UNKNOWN_ADDR"),
                                                  cU("UNKNOWN_NAME"),
                                                  cU(""),
                                                  cU("VALID_ADDR"),
                                                  cU(""),
                                                  cU(""),
                                                  cU(""),
                                                  cU("VALID_NAME")};

NIHSIMPL::NIHSIMPL() : mLastFlush(ZorWallSec()) {}
NIHSIMPL::~NIHSIMPL() = default;

int NIHSIMPL::setTimeFunc(void *fn) {
  mTimeFunc.store(fn, std::memory_order_release);
  return 0;
}

unsigned NIHSIMPL::iClock() {
  void *f = getTimeFunc();
  // Without a function of its own the cache counts on the steady clock.
  if (f == nullptr) return static_cast<unsigned>(ZorSteadySec() % 65536) * 1000u;
  return reinterpret_cast<NI_HS_TIME_FUNC>(f)() / 1000u;
}

// The valid bits are tested first, so a row with both of them uses the valid lifetime. A state
// with neither a valid bit nor the unknown-name bit gets the unknown-address one. Relaxed loads
// suffice, as each lifetime is a number of its own that orders no other data.
unsigned NIHIMPL::TtlOf(unsigned char state) const {
  if (state & (STAT_VALID_ADDR | STAT_VALID_NAME)) return mTtlValid.load(std::memory_order_relaxed);
  if (state & STAT_UNKNOWN_NAME) return mTtlUnknownName.load(std::memory_order_relaxed);
  return mTtlUnknownAddr.load(std::memory_order_relaxed);
}

namespace {
struct TtlSlot {
  unsigned bit;
  const ZOR_UC *text;
};
// The order must match the slots arrays in getHostBufTimeout and setHostBufTimeout, which are
// walked with the same index. The three bits add up to 7, the highest flags value both accept.
constexpr TtlSlot kTtlSlots[3] = {
    {1, cU("valid entry")}, {2, cU("unknown name")}, {4, cU("unknown address")}};
}  // namespace

// One output serves up to three flags, so the last selected lifetime wins: flags 3 yields the
// unknown-name value. With flags 0 nothing is written and the result is still 0.
int NIHIMPL::getHostBufTimeout(unsigned *pTtl, unsigned flags) {
  if (pTtl == nullptr || flags > 7) return NIEINVAL;
  std::atomic<unsigned> *slots[3] = {&mTtlValid, &mTtlUnknownName, &mTtlUnknownAddr};
  for (int i = 0; i < 3; ++i) {
    if (!(flags & kTtlSlots[i].bit)) continue;
    *pTtl = slots[i]->load(std::memory_order_relaxed);
    NI_TRC(nullptr, 3, cU("%s: get timeout (%s) = '%d'\n"), cU("NiHgetHostBufTimeout"),
           kTtlSlots[i].text, static_cast<int>(*pTtl));
  }
  return 0;
}

// Stores the same ttl in each selected slot: flags 6 changes both unknown lifetimes and leaves the
// valid one. A ttl of 0 is accepted. Rows are not touched, since expiry looks the lifetime up
// through the row's state.
int NIHIMPL::setHostBufTimeout(unsigned ttl, unsigned flags) {
  if (ttl > MAX_EXPIRE_TIME || flags > 7) return NIEINVAL;
  std::atomic<unsigned> *slots[3] = {&mTtlValid, &mTtlUnknownName, &mTtlUnknownAddr};
  for (int i = 0; i < 3; ++i) {
    if (!(flags & kTtlSlots[i].bit)) continue;
    const unsigned prev = slots[i]->exchange(ttl, std::memory_order_relaxed);
    NI_TRC(nullptr, 3, cU("%s: set timeout (%s) = '%d' (prev = '%d')\n"),
           cU("NiHsetHostBufTimeout"), kTtlSlots[i].text, static_cast<int>(ttl),
           static_cast<int>(prev));
  }
  return 0;
}

// Checks all three inputs before setHostEntry takes its lock, so a refused entry changes no row.
// Null texts pass, as they mean that the field is to stay; pAddr is then left as the caller set
// it.
int NIHIMPL::CheckEntry(const ZOR_UC *op, const ZOR_UC *name, const ZOR_UC *addrText,
                        unsigned entryType, NI_NODEADDR *pAddr) {
  if (name != nullptr && strlenUc(name) >= NI_HS_HOST_LEN) {
    NI_TRC_WARN(nullptr, cU("%s: hostname '%s' too long for buffer (%d>=%d)\n"), op, name,
                static_cast<int>(strlenUc(name)), static_cast<int>(NI_HS_HOST_LEN));
    return NIEINVAL;
  }
  if (addrText != nullptr && (strlenUc(addrText) < 7 || NiStrToAddr(pAddr, addrText) != 0)) {
    ErrClear();
    NI_TRC_WARN(nullptr, cU("%s: address invalid '%s'\n"), op, addrText);
    return NIEINVAL;
  }
  // 0 keeps the state of the row, 1, 2, 4 and 8 are the single states named in ENTRY_TYPE_STR, and
  // 12 joins the two valid ones (4 + 8). Mixed forms such as 3 or 5 are refused.
  if (entryType != 0 && entryType != 1 && entryType != 2 && entryType != 4 && entryType != 8 &&
      entryType != 12) {
    NI_TRC_WARN(nullptr, cU("%s: Entrytype invalid '%d'\n"), op, static_cast<int>(entryType));
    return NIEINVAL;
  }
  return 0;
}

/* ---------------------------------------------------------- shared help */

const NI_RESOLVER *NiIResolver(void) { return g_resolver.load(std::memory_order_acquire); }

// Null brings the platform table back, so the pointer that look-ups load is not null. The previous
// table is returned, which lets a caller restore it later. A look-up that has already loaded the
// old table goes on using it.
const NI_RESOLVER *NiISetResolver(const NI_RESOLVER *pResolver) {
  return g_resolver.exchange(pResolver != nullptr ? pResolver : &kPlatformResolver);
}

int NiIHSErrSet(int rc, const ZOR_UC *module, int line, const ZOR_UC *key, const ZOR_UC *fmt, ...) {
  ZOR_UC detail[400];
  va_list ap;
  va_start(ap, fmt);
  // The caller's format fills the detail text first. The error text for rc then serves as a format
  // itself, with key as its argument, so the two are built in separate steps.
  vsnprintfUc(detail, std::size(detail), fmt, ap);
  va_end(ap);
  ZOR_UC text[300];
  ZOR_DATA_FORMAT_BEGIN
  snprintfUc(text, std::size(text), NiIErrorText(rc, nullptr), key != nullptr ? key : cU("?"));
  ZOR_DATA_FORMAT_END
  ErrISetSys(NI_COMPNAME_STR, NI_VERSION, module, line, 0, text, rc, detail, nullptr, 0, nullptr,
             nullptr, nullptr, nullptr);
  // Handing rc back lets callers record the error and return in one statement.
  return rc;
}

int NiIHSCopyName(const ZOR_UC *op, const ZOR_UC *module, const ZOR_UC *src, ZOR_UC *buf,
                  unsigned len, DPTRC_HDL_VAR *ppTrc) {
  const unsigned n = static_cast<unsigned>(strlenUc(src));
  // The strict test leaves room for the terminator: "localhost" with 9 characters fits a len of 10
  // but not of 9. The copy of n + 1 units includes that terminator. A buffer that is too small
  // stays untouched.
  if (n < len) {
    memcpy(buf, src, (n + 1) * sizeof(ZOR_UC));
    return 0;
  }
  ErrSet(NI_COMPNAME_STR, NI_VERSION, module, __LINE__, NI_EINVAL_STR, NIETOO_SMALL,
         cU("%s: buffer too small (%d<=%d)"), op, static_cast<int>(len), static_cast<int>(n));
  NI_TRC(ppTrc, 1, cU("%s: buffer too small (%d<=%d)\n"), op, static_cast<int>(len),
         static_cast<int>(n));
  return NIETOO_SMALL;
}

int NiIHSAlreadyInit(const ZOR_UC *fn, const ZOR_UC *module) {
  ErrSet(NI_COMPNAME_STR, NI_VERSION, module, __LINE__, NiIErrorText(NIECALL, nullptr), NIECALL,
         cU("%s: already initialized"), fn);
  NI_TRC(nullptr, 1, cU("%s: already initialized)\n"), fn);
  return NIECALL;
}

// Records the failure and returns nothing; the caller picks its own return code. ENOMEM is a
// constant for the trace and is not read from errno.
void NiIHSAllocFailed(const ZOR_UC *fn, const ZOR_UC *module, int bytes) {
  ErrSet(NI_COMPNAME_STR, NI_VERSION, module, __LINE__, NI_EINTERN_STR, NIEINTERN,
         cU("%s: malloc failed for %d bytes"), fn, bytes);
  NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes (%d)\n"), fn, bytes, ENOMEM);
}

int NiIHSPutLine(const ZOR_UC *line, ZOR_UC *buf, unsigned size, unsigned *pCursor,
                 unsigned char *done, const ZOR_UC *op, const ZOR_UC *module) {
  const unsigned n = static_cast<unsigned>(strlenUc(line));
  // Cursor and done are written after a successful copy alone. A caller told NIETOO_SMALL can
  // therefore repeat the call with more room and receive the same line.
  if (n >= size) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, module, __LINE__, NI_EINVAL_STR, NIETOO_SMALL,
           cU("%s: buffer too small"), op);
    NI_TRC(nullptr, 1, cU("%s: buffer too small (%d<%d;%d)\n"), op, static_cast<int>(size),
           static_cast<int>(n), static_cast<int>(*pCursor));
    return NIETOO_SMALL;
  }
  memcpy(buf, line, (n + 1) * sizeof(ZOR_UC));
  ++*pCursor;
  *done = 0;
  return 0;
}

/* ------------------------------------------------------------ life cycle */

std::shared_ptr<NIHIMPL> NiIHostCache(void) { return CacheSlot::Host(); }
std::shared_ptr<NISIMPL> NiIServCache(void) { return CacheSlot::Serv(); }

int NiIHSBufInit(unsigned indexSize, unsigned hostTtlValid, unsigned hostTtlUnknownName,
                 unsigned hostTtlUnknownAddr, unsigned servTtlValid, unsigned servTtlUnknownName,
                 unsigned servTtlUnknownPort) {
  // Held for the whole initialisation: a first look-up that arrives meanwhile waits in
  // EnsureCaches and then finds these caches, not a set with the defaults.
  std::lock_guard<std::mutex> lock(g_lifeMutex);
  return InitLocked(indexSize, hostTtlValid, hostTtlUnknownName, hostTtlUnknownAddr, servTtlValid,
                    servTtlUnknownName, servTtlUnknownPort);
}

// Installs caches that the caller has built and set up. On the two early returns, already
// initialised or SiInit failed, the objects still belong to the caller; once Set is called they do
// not, even if it fails.
int NiIHSBufInit2(NIHIMPL *pHost, NISIMPL *pServ) {
  static const ZOR_UC *fn = cU("NiIHSBufInit2");
  std::lock_guard<std::mutex> lock(g_lifeMutex);
  if (CacheSlot::Any()) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NiIErrorText(NIECALL, nullptr), NIECALL,
           cU("%s: already initialized"), fn);
    return NIECALL;
  }
  int sysErr = 0;
  int sirc = SiInit(&sysErr);
  if (sirc != 0) {
    NI_SI_FAILURE f{sirc, SI_ID_SiInit, nullptr, nullptr, sysErr};
    return NiISystemError(f, NI_HERE(fn), 1);
  }
  if (!CacheSlot::Set(pHost, pServ)) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: malloc failed for the caches' shares"), fn);
    return NIEINTERN;
  }
  return 0;
}

int NiIHSBufRelease(void) {
  // Declared outside the locked block on purpose: the shares are dropped at the return, after
  // g_lifeMutex is free, so destroying a cache does not hold up other life-cycle calls.
  std::shared_ptr<NIHIMPL> host;
  std::shared_ptr<NISIMPL> serv;
  {
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    CacheSlot::Take(&host, &serv);
  }
  return 0;  // each cache goes here, or with the last look-up still in it
}

/* -------------------------------------------------------------- settings */

int NiIHSBufFlush(void) {
  const auto h = NiIHostCache();
  const auto s = NiIServCache();
  // The two shares are taken one after the other, so a release in between can leave one of them
  // null. Both have to be checked.
  if (h == nullptr || s == nullptr) return NotInitialized(cU("NiIHSBufFlush"));
  // Both caches are flushed even if the first reports an error; the service cache's code takes
  // precedence in the result.
  const int hrc = h->flush();
  const int src = s->flush();
  return src != 0 ? src : hrc;
}

int NiISetHSBufTimeFunc(void *fn) {
  const auto h = NiIHostCache();
  const auto s = NiIServCache();
  if (h == nullptr || s == nullptr) return NotInitialized(cU("NiISetHSBufTimeFunc"));
  return h->setTimeFunc(fn) & s->setTimeFunc(fn);
}

void *NiIGetHSBufTimeFunc(void) {
  const auto h = NiIHostCache();
  if (h == nullptr || NiIServCache() == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: not initialized\n"), cU("NiIGetHSBufTimeFunc"));
    return nullptr;
  }
  // NiISetHSBufTimeFunc gives both caches the same function, so the host cache can answer for the
  // pair.
  return h->getTimeFunc();
}

int NiISetHSBufTraceLimit(unsigned ms) {
  const auto h = NiIHostCache();
  if (h == nullptr) return NotInitialized(cU("NiISetHSBufTraceLimit"));
  // The limit goes to the host cache alone, so a missing service cache is no obstacle here.
  h->setTraceLimit(ms);
  return 0;
}

unsigned NiIGetHSBufTraceLimit(void) {
  const auto h = NiIHostCache();
  if (h == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: not initialized\n"), cU("NiIGetHSBufTraceLimit"));
    return 0;
  }
  return h->getTraceLimit();
}

int NiISetHSBufIndexSize(unsigned n) {
  const auto h = NiIHostCache();
  const auto s = NiIServCache();
  if (h == nullptr || s == nullptr) return NotInitialized(cU("NiISetHSBufIndexSize"));
  return h->setIndexSize(n) & s->setIndexSize(n);
}

unsigned NiIGetHSBufIndexSize(void) {
  const auto h = NiIHostCache();
  if (h == nullptr || NiIServCache() == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: not initialized\n"), cU("NiIGetHSBufIndexSize"));
    return 0;
  }
  return h->getIndexSize();
}

int NiIGetHBufTimeout(unsigned *pSeconds, unsigned flags) {
  const auto h = NiIHostCache();
  if (h == nullptr) {
    NotInitialized(cU("NiIGetHBufTimeout"));
    return 0;
  }
  return h->getHostBufTimeout(pSeconds, flags);
}

int NiISetHBufTimeout(unsigned seconds, unsigned flags) {
  const auto h = NiIHostCache();
  if (h == nullptr) return NotInitialized(cU("NiISetHBufTimeout"));
  return h->setHostBufTimeout(seconds, flags);
}

int NiISetHostInvalid(const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc) {
  const auto h = NiIHostCache();
  if (h == nullptr) return NotInitialized(cU("NiISetHostInvalid"));
  return h->setHostInvalid(name, ppTrc);
}

int NiISetHBufEntry(int cache, const ZOR_UC *name, const ZOR_UC *addrText, unsigned entryType,
                    unsigned timestamp) {
  const auto h = NiIHostCache();
  if (h == nullptr) return NotInitialized(cU("NiISetHBufEntry"));
  // Tested after the cache itself, so without a host cache the result is NIECALL whatever number
  // is passed.
  if (cache != 2) return NIEINVAL;
  return h->setHostEntry(name, addrText, entryType, timestamp);
}

/* --------------------------------------------------------------- look-ups */

int NiIGetNodeAddr(const ZOR_UC *host, int protocol, NI_NODEADDR *pNodeAddr, unsigned mode,
                   DPTRC_HDL_VAR *ppTrc) {
  // Goes from cheap to costly: a null host gives the loopback address, a route is refused, an
  // address in text form is parsed, and what is left goes to the cache and the resolver. Even the
  // first cases need EnsureCaches to succeed.
  static const ZOR_UC *fn = cU("NiIGetNodeAddr");
  *pNodeAddr = NI_ADDR_ANY_INIT;
  int rc = EnsureCaches(fn);
  if (rc != 0) return rc;
  ZOR_UC text[NI_NODEADDR_STR_LEN];
  if (host == nullptr) {
    NiGetLoopbackAddr(pNodeAddr);
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    // The loopback address follows the platform's preference, so it may be of the wrong family. It
    // is then replaced by the fixed one of the family asked for; the first text serves the
    // warning, the second shows the final address.
    if (protocol == NI_PROTO_FAM_IPv4 && !NI_IS_ADDR_IPv4(pNodeAddr)) {
      NI_TRC_WARN(ppTrc, cU("%s: default loopback address is IPv6 (%s)\n"), fn, text);
      *pNodeAddr = NI_ADDR_LOCAL_I4_INIT;
    } else if (protocol == NI_PROTO_FAM_IPv6 && NI_IS_ADDR_IPv4(pNodeAddr)) {
      NI_TRC_WARN(ppTrc, cU("%s: default loopback address is IPv4 (%s)\n"), fn, text);
      *pNodeAddr = NI_ADDR_LOCAL_I6_INIT;
    }
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    NI_TRC(ppTrc, 2, cU("%s: hostname 'NULL' = addr %s\n"), fn, text);
    return 0;
  }
  if (strncmpUc(host, cU("/H/"), 3) == 0) {
    // A route is no host name; it may carry passwords, so only its first
    // hop reaches error information and traces.
    ZOR_UC shown[NI_HS_HOST_LEN];
    NiIMaskRoute(host, shown, std::size(shown));
    NiIHSErrSet(NIEHOST_UNKNOWN, kModule, __LINE__, shown, cU("%s: route string is no host name"),
                fn);
    NI_TRC(ppTrc, 2, cU("%s: hostname  '%s' unknown\n"), fn, shown);
    return NIEHOST_UNKNOWN;
  }
  // Just a hint that the text may be an address. A host name such as 4you.example starts with a
  // digit too; it fails to parse, its error is cleared, and it goes on to the cache as a name.
  if (isdigitUc(host[0]) || strchrUc(host, ':') != nullptr) {
    NI_NODEADDR parsed;
    if (NiStrToAddr(&parsed, host) == 0) {
      const bool v4 = NI_IS_ADDR_IPv4(&parsed);
      const ZOR_UC *bad = nullptr;
      // A parsed address is not converted between families: one that does not fit the protocol is
      // refused with NIEINVAL, and so is an IPv6 address while IPv6 is not active. Other protocol
      // values, such as both families, skip the first two tests.
      if (protocol == NI_PROTO_FAM_IPv4 && !v4)
        bad = cU("%s: invalid IPv4 address passed (%s)");
      else if (protocol == NI_PROTO_FAM_IPv6 && v4)
        bad = cU("%s: invalid IPv6 address passed (%s)");
      else if (!v4 && !NiIsIPv6Activated())
        bad = cU("%s: invalid address passed (%s) IPv6 not active");
      if (bad != nullptr) {
        ZOR_DATA_FORMAT_BEGIN
        NI_ERR_SET(NIEINVAL, bad, fn, host);
        // Reads the detail back from the error just set, so trace and error information carry the
        // same text.
        NI_TRC_ERR(ppTrc, cU("%s\n"), ErrGetFld(ERR_FLD_DETAIL));
        ZOR_DATA_FORMAT_END
        return NIEINVAL;
      }
      *pNodeAddr = parsed;
      return 0;
    }
    ErrClear();
  }
  const auto cache = NiIHostCache();
  // EnsureCaches holds nothing for this call; a release since then can have emptied the slot, so
  // the share has to be tested again.
  if (cache == nullptr) return NotInitialized(fn);
  rc = cache->getNodeAddr(host, pNodeAddr, mode, protocol, ppTrc);
  if (rc != 0) return rc;
  const bool v4 = NI_IS_ADDR_IPv4(pNodeAddr);
  // A last check on the family, whichever cache class answered. The result is an error although a
  // name was found, and pNodeAddr keeps the address of the other family.
  if ((protocol == NI_PROTO_FAM_IPv6 && v4) || (protocol == NI_PROTO_FAM_IPv4 && !v4)) {
    NiIHSErrSet(
        NIEHOST_UNKNOWN, kModule, __LINE__, host,
        v4 ? cU("%s: only IPv4 addresses available") : cU("%s: only IPv6 addresses available"), fn);
    return NIEHOST_UNKNOWN;
  }
  // Tests the level beforehand to spare the conversion to text when the trace line would not be
  // written.
  if (ct_level >= 2) {
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    NI_TRC(ppTrc, 2, cU("%s: hostname '%s' = addr %s\n"), fn, host, text);
  }
  return 0;
}

int NiIGetHostName(const NI_NODEADDR *pNodeAddr, ZOR_UC *buffer, unsigned size, unsigned char fqdn,
                   unsigned mode, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiIGetHostName");
  if (size > 0) buffer[0] = 0;
  int rc = EnsureCaches(fn);
  if (rc != 0) return rc;
  const ZOR_UC *suffix = fqdn == 1 ? cU(" (fq)") : cU("");
  ZOR_UC text[NI_NODEADDR_STR_LEN];
  if (pNodeAddr == nullptr) {
    CopyLocalText(fn, NI_LOCALHOST_STR, buffer, size, &rc, suffix, cU("NULL"), ppTrc);
    return rc;
  }
  // The any addresses stand for no single host, so they are answered with their own text and reach
  // neither cache nor resolver.
  if (NI_ADDR_EQUAL(pNodeAddr, &NI_ADDR_ANY_I6_INIT) ||
      NI_ADDR_EQUAL(pNodeAddr, &NI_ADDR_ANY_I4_INIT)) {
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    CopyLocalText(fn, text, buffer, size, &rc, suffix, text, ppTrc);
    return rc;
  }
  const auto cache = NiIHostCache();
  rc = cache != nullptr ? cache->getHostName(pNodeAddr, buffer, size, fqdn, mode, ppTrc)
                        : NotInitialized(fn);
  if (rc != 0) {
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    // On failure the caller still gets something to show, the address as text, along with the
    // error code. If it does not fit with its terminator, the buffer is left alone; with size 0
    // the test fails and nothing is written.
    if (strlenUc(text) < size) strcpy_sUc(buffer, size, text);
    return rc;
  }
  if (ct_level >= 2) {
    NiAddrToStr(pNodeAddr, text, std::size(text), 1);
    NI_TRC(ppTrc, 2, cU("%s: addr %s = hostname '%s'%s\n"), fn, text, buffer, suffix);
  }
  return 0;
}

int NiIGetServNo(const ZOR_UC *service, uint16_t *pNetPort, unsigned mode, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiIGetServNo");
  *pNetPort = 0;
  int rc = EnsureCaches(fn);
  if (rc != 0) return rc;
  if (isdigitUc(service[0])) {
    ZOR_UC *end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    const long v = strtolUc(service, &end, 10);
    // "3200" ends here as port 3200 in network order. "70000" is all digits but out of range and
    // is refused below, while a name such as "9pfs" leaves a rest after the digits and goes to the
    // service cache.
    if (*end == 0 && errno == 0 && v >= 0 && v <= 65535) {
      *pNetPort = NiNetServno(static_cast<uint16_t>(v));
      return 0;
    }
    // The system resolver would take such a number modulo 65536 and name
    // another port: it is no service of this host, asked of no one.
    const ZOR_UC *p = service;
    while (isdigitUc(*p)) ++p;
    if (*p == 0)
      return NiIHSErrSet(NIESERV_UNKNOWN, kModule, __LINE__, service,
                         cU("%s: port number %s out of range"), fn, service);
  }
  const auto cache = NiIServCache();
  if (cache == nullptr) return NotInitialized(fn);
  rc = cache->getServNo(service, pNetPort, mode, ppTrc);
  if (rc != 0) return rc;
  NI_TRC(ppTrc, 2, cU("%s: servicename '%s' = port %d\n"), fn, service, NiHostServno(*pNetPort));
  return 0;
}

int NiIGetServName(uint16_t netPort, ZOR_UC *buffer, unsigned size, unsigned mode,
                   DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiIGetServName");
  if (size > 0) buffer[0] = 0;
  int rc = EnsureCaches(fn);
  if (rc != 0) return rc;
  const auto cache = NiIServCache();
  rc = cache != nullptr ? cache->getServName(netPort, buffer, size, mode, ppTrc)
                        : NotInitialized(fn);
  if (rc != 0) {
    // As with host names, a failed look-up still leaves a usable text: the port in host order, so
    // an unknown port 3200 yields "3200" together with the error code.
    if (size > 0) snprintf_sUc(buffer, size, cU("%d"), NiHostServno(netPort));
    return rc;
  }
  NI_TRC(ppTrc, 2, cU("%s: port %d = servicename '%s'\n"), fn, NiHostServno(netPort), buffer);
  return 0;
}
