// Start-up and exit of the layer by reference count, and the per-thread
// blocks.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "zorlasting.h"

namespace {
// Serialises the count and the whole start-up and release: any thread may
// be the first user of the layer, and the count only becomes visible once
// everything it stands for is built. (The thread library's own mutexes do
// nothing before its start-up, so a standard mutex guards this.)
std::mutex g_initMutex;

constexpr const ZOR_UC *kModule = cU("nixxi");
// Every thread's block. A block is its thread's until the thread ends or
// calls NiThrExit, whatever lives of the layer pass meanwhile: a text that
// NiAddrToStrStatic or NiAddrToHost handed out is read after the call, and
// a final exit of another thread must not free it under the reader. So the
// key, whose destructor frees each block at its thread's end, outlives the
// exit (the exit does not delete it), and a thread keeps its
// block into the next start. The list keeps the blocks of live threads
// reachable, and tells a block freed already from one still held. Never
// destroyed: a thread that is inside NI while the process exits still takes
// and ends its block; its storage goes when the last block goes.
std::mutex g_blocksMutex;
constinit ZorLasting<std::vector<void *>> g_blocksKept;
constinit std::vector<void *> &g_blocks = g_blocksKept.value;
// Lives of the layer so far, and the life in which the calling thread's
// block last took the layer's local address: a block kept from an earlier
// life takes the new life's default, as a new block would.
std::atomic<unsigned> g_life{0};
thread_local unsigned t_blockLife = 0;

bool KeepBlock(void *block) {
  std::lock_guard<std::mutex> lock(g_blocksMutex);
  try {
    g_blocks.push_back(block);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// The locks and the thread key outlive a failed start-up; the next start-up
// must not build them a second time over the first (each holds a copy of
// its name). Under g_initMutex, like NiIInit and NiIExit themselves.
bool g_locksBuilt = false;

void FreeTables() {
  free(nitab_free_hdl);
  nitab_free_hdl = nullptr;
  ::operator delete (nitab, std::align_val_t{alignof(NITAB)});
  nitab = nullptr;
  ni_max_hdls = 0;
}

int InitLocked(int maxHandles);
int ExitLocked();

// The start-up lock for a call on the way into the table (a traffic
// callback's): an exit that holds it waits for that call, so the call stops
// asking once the exit has shut the way. Not owned then.
std::unique_lock<std::mutex> LockOnTheWay() {
  std::unique_lock<std::mutex> lock(g_initMutex, std::defer_lock);
  while (!lock.try_lock() && NiIWayOpen()) std::this_thread::yield();
  return lock;
}
}  // namespace

namespace {
// The layer's any, loopback and local addresses are read by look-ups
// outside it at any time: each is written only when a start-up finds it
// changed (an exit leaves them for the next start-up to decide).
void SetAddr(NI_NODEADDR &var, const NI_NODEADDR &v) {
  if (!NI_ADDR_EQUAL(&var, &v)) var = v;
}
void UseAddrs(bool v6) {
  SetAddr(NI_ADDR_ANY_INIT, v6 ? NI_ADDR_ANY_I6_INIT : NI_ADDR_ANY_I4_INIT);
  SetAddr(nip_local_addr, v6 ? NI_ADDR_ANY_I6_INIT : NI_ADDR_ANY_I4_INIT);
  SetAddr(NI_ADDR_LOCAL_INIT, v6 ? NI_ADDR_LOCAL_I6_INIT : NI_ADDR_LOCAL_I4_INIT);
}
}  // namespace

int NiICheckIPv6Addrs(unsigned max) {
  static const ZOR_UC *fn = cU("NiIInit");
  NI_NODEADDR *addrs = static_cast<NI_NODEADDR *>(calloc(max, sizeof(NI_NODEADDR)));
  unsigned char *up = static_cast<unsigned char *>(calloc(max, 1));
  if (addrs == nullptr || up == nullptr) {
    free(addrs);
    free(up);
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                      static_cast<int>(max * (sizeof(NI_NODEADDR) + 1)));
  }
  unsigned count = 0;
  int rc = NiPGetNodeAddrList(addrs, up, max, 0, &count);
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: failed to read local adresses (rc=%d)\n"), fn, rc);
    free(addrs);
    free(up);
    return rc;
  }
  if (count > max) {
    NI_TRC_WARN(nullptr, cU("%s: found more than %d (%d) local address\n"), fn,
                static_cast<int>(max), static_cast<int>(count));
    count = max;
  }
  bool haveV6 = false, haveLo = false;
  for (unsigned i = 0; i < count; ++i) {
    if (!up[i]) continue;
    if (NI_ADDR_EQUAL(&addrs[i], &NI_ADDR_LOCAL_I6_INIT))
      haveLo = true;
    else if (!NI_IS_ADDR_IPv4(&addrs[i]))
      haveV6 = true;
  }
  free(addrs);
  free(up);
  if (haveV6 && haveLo) {
    UseAddrs(true);
    return 0;
  }
  if (!haveV6)
    NI_TRC_ERR(nullptr, cU("%s: no IPv6 address configured, IPv6 will not be initialized\n"), fn);
  else
    NI_TRC_ERR(nullptr,
               cU("%s: no IPv6 localhost address '::1' configured, IPv6 will not be initialized\n"),
               fn);
  NiIUseIPv4Only();
  UseAddrs(false);
  return 0;
}

namespace {
// A start-up that fails at any step leaves nothing behind: this guard
// undoes, in reverse order, whatever the steps before the failure built.
class StartupGuard {
 public:
  StartupGuard() = default;
  StartupGuard(const StartupGuard &) = delete;
  StartupGuard &operator=(const StartupGuard &) = delete;
  ~StartupGuard() {
    if (complete_) return;
    if (ownCaches_) NiIHSBufRelease();
    FreeTables();
    if (siStarted_) SiExit();
  }
  void SiStarted() { siStarted_ = true; }
  void OwnCaches() { ownCaches_ = true; }
  int Complete() {
    complete_ = true;
    return 0;
  }

 private:
  bool siStarted_ = false;
  bool ownCaches_ = false;
  bool complete_ = false;
};

// The handle table's line also names how many handles were asked for.
int MallocFailed(const ZOR_UC *fn, size_t bytes, int line, int handles = -1) {
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, line, NI_EINTERN_STR, NIEINTERN,
         cU("%s: malloc failed for %d bytes"), fn, static_cast<int>(bytes));
  if (handles >= 0)
    NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes (%d)\n"), fn, static_cast<int>(bytes),
               handles);
  else
    NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes\n"), fn, static_cast<int>(bytes));
  return NIEINTERN;
}

void BuildLocksOnce() {
  if (g_locksBuilt) return;
  ThrRecMtxInit(&hdl_section, "NI hdl section");
  ThrRecMtxInit(&tcListMutex, "NI traffic control mutex");
  ThrMtxInit(&param_section, "NI param section");
  ThrMtxInit(&wakeupMutex, "NI wakeup mutex");
  ThrMtxInit(&trcPeerMutex, "NI trc-peer mutex");
  ThrMtxInit(&accListMutex, "NI accept-list mutex");
  // Built by the first start-up only (a later one finds it).
  if (nithr_key == static_cast<THR_KEY>(-1)) ThrKeyGet(&nithr_key, NiIThrExit);
  g_locksBuilt = true;
}

// The handle table and its free table "NITAB_FREE".
int BuildTables(unsigned maxHandles) {
  static const ZOR_UC *fn = cU("NiIInit");
  // Each entry on lines of its own: the calls of threads on neighbouring
  // handles change their entries without meeting on a shared line.
  const size_t bytes = static_cast<size_t>(maxHandles) * sizeof(NITAB);
  nitab =
      static_cast<NITAB *>(::operator new (bytes, std::align_val_t{alignof(NITAB)}, std::nothrow));
  if (nitab != nullptr) memset(static_cast<void *>(nitab), 0, bytes);  // every entry NI_FREE
  if (nitab == nullptr)
    return MallocFailed(fn, static_cast<size_t>(maxHandles) * sizeof(NITAB), __LINE__,
                        static_cast<int>(maxHandles));
  ni_max_hdls = static_cast<int>(maxHandles);
  NI_TRC(nullptr, 2, cU("%s: allocated nitab (%d at %p)\n"), fn, ni_max_hdls,
         static_cast<void *>(nitab));

  long ftBytes = FtGetAdmSize("NITAB_FREE", ni_max_hdls, 4);
  // Zeroed: a block that still held an old table's name would be taken as
  // that table and left as it was.
  void *block = calloc(1, static_cast<size_t>(ftBytes));
  if (block == nullptr) return MallocFailed(fn, static_cast<size_t>(ftBytes), __LINE__);
  int ftrc = FtInit(block, "NITAB_FREE", 0, ni_max_hdls, 4, &nitab_free_hdl);
  if (ftrc != FI_OK) {
    nitab_free_hdl = static_cast<FT_TABLE *>(block);  // freed with the tables
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: FtInit failed (rc=%d)"), fn, ftrc);
    NI_TRC_ERR(nullptr, cU("%s: FtInit failed (rc=%d)\n"), fn, ftrc);
    return NIEINTERN;
  }
  g_pActiveHdlList = nullptr;
  return 0;
}

// Only "LOCAL" changes the restriction: a restriction set before the start
// (NiISetConnectAcl) holds through every start of the layer.
void ReadConnectRestriction() {
  static const ZOR_UC *fn = cU("NiIInit");
  const ZOR_UC *v = getenvUc(cU("ZOR_CONNECT_RESTRICTION"));
  if (v == nullptr) return;
  if (strcmpUc(v, cU("LOCAL")) == 0) {
    g_connectAcl = 1;
    NI_TRC(nullptr, 2, cU("%s: restrict connect to local addresses\n"), fn);
  } else {
    NI_TRC_ERR(nullptr, cU("%s: invalid value '%s' for ZOR_CONNECT_RESTRICTION\n"), fn, v);
  }
}
}  // namespace

int NiIInit(unsigned maxHandles) {
  static const ZOR_UC *fn = cU("NiIInit");
  if (nitab != nullptr) {
    NI_TRC_WARN(nullptr, cU("%s: NI already initialized (%p)\n"), fn, static_cast<void *>(nitab));
    ThrRecMtxLock(&hdl_section);
    for (NITAB *p = g_pActiveHdlList; p; p = p->mNext) NiIHdlDump(p, nullptr, 0);
    ThrRecMtxUnlock(&hdl_section);
  }
  BuildLocksOnce();

  StartupGuard guard;
  int sysErr = 0;
  int sirc = SiInit(&sysErr);
  if (sirc != SI_OK)
    return NiISystemError({sirc, SI_ID_SiInit, nullptr, nullptr, sysErr}, NI_HERE(cU("SiInit")), 1);
  guard.SiStarted();

  int rc = BuildTables(maxHandles);
  if (rc != 0) return rc;
  ReadConnectRestriction();

  NiISetIPProtoUsage();
  if (NiIsIPv6Activated()) {
    rc = NiICheckIPv6Addrs(200);
    if (rc != 0) return rc;
  } else {
    UseAddrs(false);
  }

  rc = NiIHSBufInit(100, 0, 600, 600, 0, 600, 600);
  if (rc == NIECALL) {
    NI_TRC(nullptr, 2, cU("%s: host/serv bufs already initialized\n"), fn);
  } else if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: failed to create host/serv bufs (rc=%d)\n"), fn, rc);
    return rc;
  } else {
    guard.OwnCaches();
  }
  rc = NiILHInit();
  if (rc == NIECALL) {
    NI_TRC_WARN(nullptr, cU("%s: localhost structures already initialized\n"), fn);
  } else if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiLHInit failed (rc=%d)\n"), fn, rc);
    return rc;
  }
  if (maxHandles > static_cast<unsigned>(SI_FD_SETSIZE))
    NI_TRC_WARN(nullptr, cU("%s: FD_SETSIZE (%d) < NI_FD_SETSIZE (%d)\n"), fn, SI_FD_SETSIZE,
                static_cast<int>(maxHandles));
  ThrMtxLock(&param_section);
  strcpy_sUc(nip_uds_path, std::size(nip_uds_path), NiPDefaultUdsPath());
  ThrMtxUnlock(&param_section);
  return guard.Complete();
}

int NiIExit(void) {
  static const ZOR_UC *fn = cU("NiIExit");
  NiRiClose();
  if (nitab != nullptr) {
    // Every handle still open is closed here, whatever the count says:
    // the release must not leave sockets behind. It goes on whatever a
    // socket's close answers: the slot is freed in every case.
    ThrRecMtxLock(&hdl_section);
    for (int i = 0; i < ni_max_hdls; ++i)
      if (nitab[i].mType != NI_FREE) (void)NiICloseHandle(&nitab[i], 1);
    ThrRecMtxUnlock(&hdl_section);
  }
  NiIHSBufRelease();
  ThrRecMtxDelete(&hdl_section);
  ThrMtxDelete(&param_section);
  ThrMtxDelete(&wakeupMutex);
  ThrMtxDelete(&trcPeerMutex);
  ThrMtxDelete(&accListMutex);
  ThrRecMtxDelete(&tcListMutex);
  g_locksBuilt = false;
  // The thread key and the blocks stay: each block goes with its thread.
  int rc = 0;
  int sirc = SiExit();
  if (sirc != SI_OK) rc = NiISystemError({sirc, SI_ID_SiExit, nullptr, nullptr, 0}, NI_HERE(fn), 1);
  NiILHRelease();
  if (nitab) NI_TRC(nullptr, 2, cU("%s: free nitab %p\n"), fn, static_cast<void *>(nitab));
  FreeTables();
  free(niAcceptList);
  niAcceptList = nullptr;
  niAcceptListSize = 0;
  g_pActiveHdlList = nullptr;
  g_pTcHdlList = nullptr;
  NiIForgetIPProtoUsage();
  return rc;
}

namespace {
int InitLocked(int maxHandles) {
  static const ZOR_UC *fn = cU("NiInit3");
  int16_t count = niIsInitialized.load();
  if (count > 0) {
    // The count is 16 bits wide: one more would wrap it negative, and the
    // next start-up would build a second table under the handles in use.
    if (count == INT16_MAX) {
      NI_TRC_ERR(nullptr, cU("%s: NI initialized too often (init=%d)\n"), fn, count);
      return NI_ERR_SET(NIEINTERN, cU("%s: NI initialized too often (init=%d)"), fn, count);
    }
    if (maxHandles == NI_DEFAULT_HDLS)
      NI_TRC(nullptr, 2, cU("%s: NI already initializes (init=%d;cur=%d)\n"), fn, count,
             ni_max_hdls);
    else
      NI_TRC(nullptr, 1,
             cU("%s: NI already initialized; param 'maxHandles' ignored (init=%d;par=%d;cur=%d)\n"),
             fn, count, maxHandles, ni_max_hdls);
    niIsInitialized.store(static_cast<int16_t>(count + 1));
    return 0;
  }
  if (count < 0) NI_TRC_WARN(nullptr, cU("%s: NI initialization negative (%d)\n"), fn, count);
  niIsInitialized.store(0);
  int rc = NiIInit(static_cast<unsigned>(maxHandles));
  if (rc != 0) return rc;
  rc = NiBufIInit();
  if (rc == 0) rc = NiIAclInit();
  if (rc != 0) {
    NiIExit();
    return rc;
  }
  g_life.fetch_add(1, std::memory_order_relaxed);
  // The way opens before the count is published: a call that got in
  // between finds the count 0, and must not wait for this start-up while
  // counted on the way (NiIEnsureInit answers it without the lock).
  NiITableUp();
  niIsInitialized.store(1);
  return 0;
}

int ExitLocked() {
  static const ZOR_UC *fn = cU("NiExit");
  int16_t old = niIsInitialized.load();
  if (old == 1) {
    // Calls of other threads still inside keep the table: the exit is
    // refused, and the layer stays up, rather than free what they use.
    constexpr int kHoldersWaitMs = 5000;
    // No call reaches the table from here on (each gets the error of an
    // invalid handle, a creation NIECALL); those on the way have their holds.
    NiITableShut();
    if (!NiIAwaitHolders(kHoldersWaitMs)) {
      NiITableUp();
      NI_TRC_WARN(nullptr, cU("%s: handles still in use by other threads; NI not released\n"), fn);
      return NI_ERR_SET(NIEINVAL, cU("%s: handles still in use by other threads"), fn);
    }
    // The count stays up while the release runs, so that no other thread
    // starts a new layer under it (they wait on the start-up lock).
    NiBufIExit();
    NiIAclExit();
    int rc = NiIExit();
    niIsInitialized.store(0);
    return rc;
  }
  // Exits beyond the lowest count are not counted: a count that wrapped
  // would read as a layer that is up without a table.
  if (old > INT16_MIN) niIsInitialized.store(static_cast<int16_t>(old - 1));
  if (old >= 2)
    NI_TRC(nullptr, 2, cU("%s: NI library still in use (%d)\n"), fn, old - 1);
  else
    NI_TRC(nullptr, 2, cU("%s: NI library already released (%d)\n"), fn, old - 1);
  return 0;
}
}  // namespace

int NiInit(void) { return NiInit3(NI_DEFAULT_HDLS); }

int NiInit2(int maxHandles) {
  NI_CHECK_PARAM(cU("NiInit2"), maxHandles <= 0);
  return NiInit3(maxHandles);
}

int NiInit3(int maxHandles) {
  if (static_cast<unsigned>(maxHandles) > static_cast<unsigned>(NI_MAX_HDLS))
    return NiIParamInvalid(cU("NiInit3"), cU("maxHandles > NI_MAX_HDLS"), cU(__FILE__), __LINE__);
  if (NiIOnTheWay()) {
    std::unique_lock<std::mutex> lock = LockOnTheWay();
    if (lock.owns_lock()) return InitLocked(maxHandles);
    NI_TRC_ERR(nullptr, cU("%s: called inside a call of the NI library\n"), cU("NiInit3"));
    return NI_ERR_SET(NIECALL, cU("%s: called inside a call of the NI library"), cU("NiInit3"));
  }
  std::lock_guard<std::mutex> lock(g_initMutex);
  return InitLocked(maxHandles);
}

// The layer's own start-up on first use: one implicit reference, however
// many threads arrive at once.
int NiIEnsureInit(void) {
  if (niIsInitialized.load() > 0) return 0;
  // A call counted on the way must not wait for the start-up lock: its
  // next owner may be an exit that waits for this very call. An open way
  // is a layer up (its count may not be published yet); a shut one is
  // being released.
  if (NiIOnTheWay()) {
    if (NiIWayOpen()) return 0;
    NI_TRC_WARN(nullptr, cU("%s: NI library being released\n"), cU("NiInit"));
    return NI_ERR_SET(NIECALL, cU("%s: NI library being released"), cU("NiInit"));
  }
  std::lock_guard<std::mutex> lock(g_initMutex);
  if (niIsInitialized.load() > 0) return 0;
  return InitLocked(NI_DEFAULT_HDLS);
}

int NiExit(void) {
  static const ZOR_UC *fn = cU("NiExit");
  // Called by a traffic callback, the release would wait for the very call
  // that runs it: refused while it would release, counted down otherwise.
  if (NiIOnTheWay()) {
    std::unique_lock<std::mutex> lock = LockOnTheWay();
    if (lock.owns_lock() && niIsInitialized.load() != 1) return ExitLocked();
    NI_TRC_ERR(nullptr, cU("%s: called inside a call of the NI library\n"), fn);
    return NI_ERR_SET(NIECALL, cU("%s: called inside a call of the NI library"), fn);
  }
  std::lock_guard<std::mutex> lock(g_initMutex);
  return ExitLocked();
}

namespace {
// The calling thread's block as this life of the layer gives it out.
NI_THR_GLOB *Refreshed(void *block) {
  auto *g = static_cast<NI_THR_GLOB *>(block);
  const unsigned life = g_life.load(std::memory_order_relaxed);
  if (t_blockLife != life) {
    g->localAddr = nip_local_addr;
    t_blockLife = life;
  }
  return g;
}
}  // namespace

int NiIThrInit(void) {
  if (void *own = ThrKeyVarGet(&nithr_key)) {
    Refreshed(own);
    return 0;
  }
  auto *g = static_cast<NI_THR_GLOB *>(calloc(1, sizeof(NI_THR_GLOB)));
  if (g != nullptr && !KeepBlock(g)) {
    free(g);
    g = nullptr;
  }
  if (g == nullptr || ThrKeyVarSet(&nithr_key, g) != THR_ERR_OK) {
    if (g != nullptr) NiIThrExit(g);
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINTERN_STR, NIEINTERN,
           cU("%s: calloc failed for %d bytes"), cU("NiIThrInit"),
           static_cast<int>(sizeof(NI_THR_GLOB)));
    NI_TRC_SYS(nullptr, cU("%s: calloc failed for %d bytes\n"), cU("NiIThrInit"),
               static_cast<int>(sizeof(NI_THR_GLOB)));
    return NIEINTERN;
  }
  g->localAddr = nip_local_addr;
  t_blockLife = g_life.load(std::memory_order_relaxed);
  return 0;
}

void NiIThrExit(void *pThrGlob) {
  if (pThrGlob == nullptr) return;
  std::lock_guard<std::mutex> lock(g_blocksMutex);
  // A block the exit of the layer freed already is no longer listed.
  auto it = std::find(g_blocks.begin(), g_blocks.end(), pThrGlob);
  if (it == g_blocks.end()) return;
  *it = g_blocks.back();
  g_blocks.pop_back();
  if (g_blocks.empty()) std::vector<void *>().swap(g_blocks);
  free(pThrGlob);
}

int NiThrInit(void) {
  static const ZOR_UC *fn = cU("NiThrInit");
  NI_TRC(nullptr, 2, cU("%s enter\n"), fn);
  // Not while an exit releases the layer: the key and the blocks go.
  const NiITableEntry way;
  if (way.ok()) return NiIThrInit();
  int16_t count = niIsInitialized.load();
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, cU("Unexpected function call"), NIECALL,
         cU("%s: NI library not initialized (%d)"), fn, static_cast<int>(count));
  NI_TRC_ERR(nullptr, cU("%s: NI library not initialized (%d)\n"), fn, static_cast<int>(count));
  return NIECALL;
}

void NiThrExit(void *pThrGlob) {
  const NiITableEntry way;
  if (!way.ok() || nithr_key == static_cast<THR_KEY>(-1)) return;
  void *own = ThrKeyVarGet(&nithr_key);
  // Another thread's block stays its thread's: freed here, it would be
  // written by that thread's next call and its texts freed under it.
  if (pThrGlob != nullptr && pThrGlob != own) {
    NI_TRC_WARN(nullptr, cU("%s: block %p is not this thread's; left\n"), cU("NiThrExit"),
                pThrGlob);
    return;
  }
  NiIThrExit(own);
  ThrKeyVarSet(&nithr_key, nullptr);
}

NI_THR_GLOB *NiIGetThrGlob(void) {
  static const ZOR_UC *fn = cU("NiIGetThrGlob");
  if (niIsInitialized.load() <= 0) {
    int rc = NiIEnsureInit();
    if (rc != 0) {
      NI_TRC_ERR(nullptr, cU("%s: NiInit failed (rc=%d)\n"), fn, rc);
      return nullptr;
    }
  }
  if (void *g = ThrKeyVarGet(&nithr_key)) return Refreshed(g);
  int rc = NiThrInit();
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiThrInit failed (rc=%d)\n"), fn, rc);
    return nullptr;
  }
  return static_cast<NI_THR_GLOB *>(ThrKeyVarGet(&nithr_key));
}

const ZOR_UC *NiAddrToStrStatic(const NI_NODEADDR *pNodeAddr, unsigned char form) {
  // The block stands while the text is written (an exit frees it).
  const NiILayerEntry way(cU("NiAddrToStrStatic"));
  NI_THR_GLOB *g = way.rc() == 0 ? NiIGetThrGlob() : nullptr;
  if (g == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: NiIGetThrGlob failed\n"), cU("NiAddrToStrStatic"));
    return NI_ERROR_STR;
  }
  if (NiAddrToStr(pNodeAddr, g->addrStr, std::size(g->addrStr), form) != 0) return NI_ERROR_STR;
  return g->addrStr;
}
