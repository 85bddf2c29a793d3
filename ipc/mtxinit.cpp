// Mutex module: choice of implementation, settings, the OLD and SEMA forms,
// recovery and statistics.
#include <cerrno>
#include <cstring>

#include "ipc/ipc.h"
#include "ipc/mtxint.h"
#include "ipc/mtxp.h"
#include "ipc/semp.h"

// Record operations go through function pointers that refuse until MtxInit points them at one
// implementation's table and registers the caller id. In the OLD form, lock and trylock both go
// through OldTake, which changes owner and count as a pair under the record's guard; unlock and
// force change the same pair under the same guard. The eyecatcher, re-entry and statistics helpers
// serve callers outside this form too. MtxRecover calls back through the MtxForce pointer, so it
// follows whichever table is set.
constexpr const ZOR_UC *kIpcModule = cU("mtxxx_mt");

int MtxMyCid = MTX_ANONYMOUS;
int mtxSpinCount = 100, mtxIntSpinCount = 30, mtxYieldCount = 30, mtxWaitWarnTimeMs = 900000,
    mtxRecursive = 1, mtxStatistics = 0;
FILE *mtxTrc = nullptr;

namespace {

int mtxInitDone = 0, mtxImplSetDone = 0;

// The tracking slots point here until MtxSetCriticalSectionTrackPtr gives other addresses, so
// MtxITrackLock and MtxITrackUnlock can dereference a slot without testing for null.
int mtxCSTrackDefault = 1000000000, mtxCSTrackRwExclDefault = 1000000000,
    mtxCSTrackRwShrdDefault = 1000000000;
const char *mtxCSTrackTagDefault = nullptr;

// Before MtxInit every pointer answers "not available" instead of jumping
// through null.
int RefuseOpen(MTX_REC *, const ZOR_UC *) { return MTX_ENOTAVAIL; }
int RefuseClose(MTX_REC *, int) { return MTX_ENOTAVAIL; }
int RefuseLock(MTX_REC *, int) { return MTX_ENOTAVAIL; }
int RefuseRec(MTX_REC *) { return MTX_ENOTAVAIL; }
int RefuseForce(MTX_REC *, int, int) { return MTX_ENOTAVAIL; }
int RefuseInfo(MTX_REC *, int *, int *) { return MTX_ENOTAVAIL; }
int RefuseAttr(MTX_REC *, int) { return MTX_ENOTAVAIL; }
int RefuseStartup() { return MTX_ENOTAVAIL; }
void NoSync() {}

}  // namespace

MtxITrackSlots mtxCSTrack[3] = {{&mtxCSTrackDefault, &mtxCSTrackTagDefault},
                                {&mtxCSTrackRwExclDefault, &mtxCSTrackTagDefault},
                                {&mtxCSTrackRwShrdDefault, &mtxCSTrackTagDefault}};

MTX_OPEN_FN MtxOpen = RefuseOpen;
MTX_CLOSE_FN MtxClose = RefuseClose;
MTX_LOCK_FN MtxLock = RefuseLock;
MTX_REC_FN MtxTrylock = RefuseRec;
MTX_REC_FN MtxUnlock = RefuseRec;
MTX_FORCE_FN MtxForce = RefuseForce;
MTX_INFO_FN MtxGetInfo = RefuseInfo;
MTX_ATTR_FN MtxSetAttr = RefuseAttr;
MTX_SYNC_FN MtxMemsync = NoSync;

// Startup refuses as well, so MtxInit with this table returns MTX_ENOTAVAIL although it has by
// then set the pointers and the caller id.
const MtxImpl mtx_sema = {RefuseStartup, RefuseOpen, RefuseClose, RefuseLock,
                          RefuseRec,     RefuseRec,  RefuseForce, RefuseInfo};

void MtxIForgetImpl() {
  MtxOpen = RefuseOpen;
  MtxClose = RefuseClose;
  MtxLock = RefuseLock;
  MtxTrylock = RefuseRec;
  MtxUnlock = RefuseRec;
  MtxForce = RefuseForce;
  MtxGetInfo = RefuseInfo;
  MtxSetAttr = RefuseAttr;
  MtxMemsync = NoSync;
  mtxImplSetDone = 0;
  mtxInitDone = 0;
  MtxMyCid = MTX_ANONYMOUS;
}

// Works in stages, and a refusal keeps what earlier stages did: a code out of range or
// MTX_IMPL_NONE leaves pointers and caller id alone but has already replaced both flag settings.
// Flags 1 give statistics 1 and recursion default 1; flags 2 give 0 and 0.
int MtxInit(int cid, int code, int flags) {
  DPTRC_IF(ct_level >= DPTRC_ERR, ipc_tf, cU("MtxInit: %d %d %x\n"), cid, code,
           static_cast<unsigned>(flags));
  // A holder of id -1 would leave the record reading free: every other
  // process would take it too. A refused id changes nothing.
  if (cid == MTX_FREE_OWNER) {
    IPC_TRCERR(ipc_tf, cU("caller id %d is the free marker"), cid);
    return MTX_EINVAL;
  }
  mtxStatistics = flags & MTX_FLAG_STATISTICS ? 1 : 0;
  mtxRecursive = flags & MTX_FLAG_NOT_RECURSIVE ? 0 : 1;
  if (code > MTX_IMPL_OLD || code < 0) {
    IPC_TRCERR(ipc_tf, cU("unexpected implementation code %d"), code);
    return MTX_EINVAL;
  }
  if (code == MTX_IMPL_NONE) return MTX_ENOTAVAIL;
  const MtxImpl &impl = code == MTX_IMPL_SEMA  ? mtx_sema
                        : code == MTX_IMPL_OLD ? mtx_old
                                               : mtx_spin;
  MtxOpen = impl.open;
  MtxClose = impl.close;
  MtxLock = impl.lock;
  MtxTrylock = impl.trylock;
  MtxUnlock = impl.unlock;
  MtxForce = impl.force;
  MtxGetInfo = impl.info;
  MtxSetAttr = MtxSpinSetAttr;
  MtxMemsync = NoSync;
  mtxImplSetDone = 1;
  MtxMyCid = cid;
  int rc = impl.startup();
  if (rc == MTX_OK) mtxInitDone = 1;
  return rc;
}

// For a positive n the internal count is a third of it, but at least 1: 100 gives 33, 2 gives 1.
// The floor on mtxSpinCount makes MtxIWaiter::Until look at least once per round.
void MtxSetSpinCount(int n) {
  mtxSpinCount = n <= 0 ? 1 : n;
  mtxIntSpinCount = n / 3 == 0 ? 1 : n / 3;
  DPTRC(2, mtxTrc, cU("MTX set spin count: %d, internal spin count: %d\n"), n, mtxIntSpinCount);
}

void MtxSetYieldCount(int n) {
  mtxYieldCount = n;
  DPTRC(2, mtxTrc, cU("MTX set yield count: %d\n"), n);
}

int MtxSetWaitWarningTimeout(int seconds) {
  mtxWaitWarnTimeMs = seconds * 1000;
  DPTRC(2, mtxTrc, cU("MTX set wait warning timeout: %d sec\n"), seconds);
  return MTX_OK;
}

void MtxSetStatisticOptions(int options) {
  mtxStatistics = options != 0;
  DPTRC(2, mtxTrc, cU("MTX set statistics options: %d\n"), options);
}

int MtxSetTraceFile(FILE *handle) {
  mtxTrc = handle;
  return MTX_OK;
}

namespace {
void SetTrackSlots(MtxITrackSlots &slots, int *count, const char **tag) {
  if (count) slots.count.store(count, std::memory_order_relaxed);
  if (tag) slots.tag.store(tag, std::memory_order_relaxed);
}
}  // namespace

int MtxSetCriticalSectionTrackPtr(int *count, const char **tag, int *rw_excl_count,
                                  const char **rw_excl_tag, int *rw_shrd_count,
                                  const char **rw_shrd_tag) {
  SetTrackSlots(mtxCSTrack[MTX_TRACK_PLAIN], count, tag);
  SetTrackSlots(mtxCSTrack[MTX_TRACK_RW_EXCL], rw_excl_count, rw_excl_tag);
  SetTrackSlots(mtxCSTrack[MTX_TRACK_RW_SHRD], rw_shrd_count, rw_shrd_tag);
  return MTX_OK;
}

// An interrupted sleep counts as success: OldLock tries the record again after each pause, so
// waking early costs it only another round.
int MtxMicrosleep(long micros) {
  if (IpcPMicroSleep(micros) == 0 || errno == EINTR) return MTX_OK;
  int e = errno;
  IPC_TRCERR(ipc_tf, cU("select( 0, NULL, NULL, NULL, %p ) failed, errno=%d\n"),
             static_cast<void *>(&micros), e);
  return MTX_ESYSCALL;
}

int MtxYield() { return MtxMicrosleep(100); }

int MtxICheckEye(uint32_t *eye_field, void *rec) {
  if (MtxILoad(*eye_field) == MTX_EYE) return MTX_OK;
  MtxYield();
  uint32_t eye = MtxILoad(*eye_field);
  if (eye != MTX_EYE) {
    IPC_TRCERR(ipc_tf, cU("invalid eyecatcher %lx for mtx=%p"), static_cast<unsigned long>(eye),
               rec);
    return MTX_EINVAL;
  }
  DPTRC(1, mtxTrc, cU("WARNING: re-check of eyecatcher consistency.\n"));
  return MTX_OK;
}

// The anonymous id is ruled out first because unrelated callers may share it, so equal ids prove
// nothing there. Then the record's own attribute decides, and the process default counts only when
// that is negative: attribute 0 refuses even with mtxRecursive 1.
bool MtxIMayReenter(MTX_REC *m) {
  if (MtxMyCid == MTX_ANONYMOUS || MtxILoad(m->owner) != MtxMyCid) return false;
  int32_t attr = MtxILoad(m->recursive);
  return attr > 0 || (attr < 0 && mtxRecursive == 1);
}

// Each counter is loaded on its own, so the three may come from slightly different moments while
// other callers are locking.
int MtxICopyStatistics(const char *name, uint32_t &requests, uint32_t &collisions, uint32_t &waits,
                       MTX_STATISTICS *s) {
  std::memcpy(s->name, name, 8);
  s->name[8] = 0;
  s->requests = MtxILoad(requests);
  s->collisions = MtxILoad(collisions);
  s->waits = MtxILoad(waits);
  return MTX_OK;
}

int MtxGetStatistics(MTX_REC *m, MTX_STATISTICS *s) {
  return MtxICopyStatistics(m->name, m->requests, m->collisions, m->waits, s);
}

// Compares caller ids, not threads, so a record taken by another thread under the same id counts
// as held by us. In the OLD form a record at depth 3 goes straight to owner -1, count 0.
int MtxRecover(MTX_REC *m) {
  if (MtxMyCid == MTX_ANONYMOUS || MtxILoad(m->owner) != MtxMyCid) return 0;
  if (MtxForce(m, MTX_UNLOCKED, MTX_ANONYMOUS) != MTX_OK) return 1;
  if (ct_level >= DPTRC_ERR) {
    ZOR_UC name[9];
    MtxINameText(m->name, name);
    IPC_TRCWARN(mtxTrc, cU("MtxRecover: Mutex %s recovered\n"), name);
  }
  return MTX_RECOVERED;
}

// ------------------------------------------------------------------ OLD

namespace {

bool OldMine(MTX_REC *m) { return MtxILoad(m->owner) == MtxMyCid; }

// Under the guard: one more level for the holder, or the record for us when free.
// The holder re-enters by the recursion rule, as in the SPIN form: the
// threads of one process share a caller id, so a record its user made never
// recursive (the memory pipes' mutexes) would otherwise let a second thread
// in beside the first, and an anonymous caller would enter every other
// anonymous caller's record.
int OldTake(MTX_REC *m, bool *taken) {
  // On failure *taken keeps the false its callers set, so the return code has to be tested as
  // well.
  int rc = MtxIGuardTake(&m->guard);
  if (rc != MTX_OK) return rc;
  int32_t owner, count;
  // The guard does not stop a guard-less swap of the pair, so after a failed swap the loop reads
  // and decides again instead of overwriting. With caller id 7, a free (-1, 0) becomes (7, 1), and
  // an allowed re-entry makes it (7, 2).
  do {
    MtxIReadHold(m, &owner, &count);
    *taken = owner == MTX_FREE_OWNER || (owner == MtxMyCid && MtxIMayReenter(m));
  } while (*taken && !MtxISwapHold(m, owner, count, static_cast<int32_t>(MtxMyCid), count + 1));
  return MtxIGuardRelease(&m->guard);
}

int OldClose(MTX_REC *m, int force) {
  if (!force && MtxILoad(m->eye) != MTX_EYE) return MTX_EINVAL;
  MtxIStore(m->eye, 0u);
  MtxIStore(m->guard, 0u);
  return MTX_OK;
}

bool OldCheck(MTX_REC *m) {
  if (MtxILoad(m->eye) == MTX_EYE) return true;
  IPC_TRCERR(ipc_tf, cU("invalid eyecatcher %lx for mtx=%p"),
             static_cast<unsigned long>(MtxILoad(m->eye)), static_cast<void *>(m));
  return false;
}

int OldLock(MTX_REC *m, int timeout_ms) {
  if (!OldCheck(m)) return MTX_EINVAL;
  MtxIBump(m->requests);
  bool taken = false;
  int rc = OldTake(m, &taken);
  if (rc != MTX_OK || taken) return rc;
  MtxIBump(m->collisions);
  if (timeout_ms == 0) return MTX_ETIMEOUT;
  // Here -1 means no deadline. A time-out of 250 at clock 1000 gives 1250, counted in elapsed
  // time.
  long long deadline = timeout_ms < 0 ? -1 : IpcPNowMs() + timeout_ms;
  for (;;) {
    if ((rc = MtxYield()) != MTX_OK) return rc;
    if ((rc = OldTake(m, &taken)) != MTX_OK || taken) return rc;
    // Tested after the take, so the record gets one more try even when the last pause ran past the
    // deadline.
    if (deadline >= 0 && IpcPNowMs() >= deadline) return MTX_ETIMEOUT;
  }
}

int OldTrylock(MTX_REC *m) {
  if (!OldCheck(m)) return MTX_EINVAL;
  MtxIBump(m->requests);
  bool taken = false;
  int rc = OldTake(m, &taken);
  if (rc != MTX_OK) return rc;
  return taken ? MTX_OK : MTX_EBUSY;
}

int OldUnlock(MTX_REC *m) {
  if (!OldCheck(m)) return MTX_EINVAL;
  if (!OldMine(m)) return MTX_ENOTOWNER;
  int rc = MtxIGuardTake(&m->guard);
  if (rc != MTX_OK) return rc;
  int32_t owner, count;
  // Only the last level frees the record: (7, 3) becomes (7, 2), while (7, 1) becomes (-1, 0).
  do MtxIReadHold(m, &owner, &count);
  while (!MtxISwapHold(m, owner, count, count > 1 ? owner : MTX_FREE_OWNER,
                       count > 1 ? count - 1 : 0));
  return MtxIGuardRelease(&m->guard);
}

// Accepts MTX_UNLOCKED alone and does not use the owner argument. All levels drop at once, whoever
// holds the record.
int OldForce(MTX_REC *m, int state, int owner) {
  if (!OldCheck(m)) return MTX_EINVAL;
  if (state != MTX_UNLOCKED) {
    IPC_TRCERR(ipc_tf, cU("MtxForce() invalid state %d."), state);
    return MTX_EINVAL;
  }
  int rc = MtxIGuardTake(&m->guard);
  if (rc != MTX_OK) return rc;
  MtxISetHold(m, MTX_FREE_OWNER, 0);
  return MtxIGuardRelease(&m->guard);
}

// The locked flag is derived from a single load of the owner, so the two results agree, though
// without the guard they may soon be out of date.
int OldInfo(MTX_REC *m, int *locked, int *owner) {
  if (!OldCheck(m)) return MTX_EINVAL;
  *owner = MtxILoad(m->owner);
  *locked = *owner != MTX_FREE_OWNER;
  return MTX_OK;
}

int OldStartup() { return MTX_OK; }

}  // namespace

const MtxImpl mtx_old = {OldStartup, MtxIOpen,  OldClose, OldLock,
                         OldTrylock, OldUnlock, OldForce, OldInfo};
