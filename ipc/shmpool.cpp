// Shared-memory pools: members carved out of one segment, the pool lock,
// alignment and the pool check.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/mtxp.h"
#include "ipc/semint.h"
#include "ipc/shmint.h"
#include "ipc/shmp.h"
#include "zoruc.h"

constexpr const ZOR_UC *kIpcModule = cU("shmux0_mt");

namespace {

constexpr char kEyeText[] = "SHM_EYE_CATCHER";
constexpr int32_t kChallenged = 1;
constexpr long kHolderPollMs = 1;  // a live holder carves for microseconds
constexpr long kChallengeMs = 1000;

void RealSleep(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}
SHM_SLEEP_FN sleep_fn = RealSleep;
SHM_CLOCK_FN clock_fn = IpcPNowMs;
SHM_CARVE_FN carve_hook = nullptr;
long granularity = 0;

// The lock word names a process, so every thread of the holder would pass
// it: each pool also has a holder thread here, and another thread of the
// process waits for it before it looks at the word. The process id tells
// a hold inherited by a forked child, whose holder thread does not exist.
struct PoolHolder {
  uint32_t pid = 0;
  std::thread::id who;
};
std::mutex holder_mutex;
PoolHolder holders[SHM_KEY_MAX + 1];

void TakeThreadHold(int key) {
  const uint32_t pid = IpcPOwnPid();
  const std::thread::id me = std::this_thread::get_id();
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(holder_mutex);
      PoolHolder &h = holders[key];
      if (h.pid != pid || h.who == std::thread::id() || h.who == me) {
        h = PoolHolder{pid, me};
        return;
      }
    }
    sleep_fn(kHolderPollMs);
  }
}

// True when another thread of this process holds the pool.
bool HeldByAnotherThread(int key) {
  std::lock_guard<std::mutex> hold(holder_mutex);
  const PoolHolder &h = holders[key];
  return h.pid == IpcPOwnPid() && h.who != std::thread::id() && h.who != std::this_thread::get_id();
}

void DropThreadHold(int key) {
  std::lock_guard<std::mutex> hold(holder_mutex);
  PoolHolder &h = holders[key];
  if (h.pid == IpcPOwnPid() && h.who == std::this_thread::get_id()) h = PoolHolder{};
}

int32_t Get(const char *base, long off) {
  int32_t v;
  std::memcpy(&v, base + off, sizeof v);
  return v;
}
void Put(char *base, long off, int32_t v) { std::memcpy(base + off, &v, sizeof v); }

long Align(long long v) {
  long gran = ShmIGranularity();
  long long r = (v + gran - 1) / gran * gran;
  return r > 0x7fffffffLL ? 0x7fffffffL : static_cast<long>(r);
}

void WriteEye(char *base, long off, int key, int data_offset, int size) {
  std::memset(base + off, 0, SHM_EYE_SIZE);
  std::memcpy(base + off + SHM_EYE_TEXT, kEyeText, sizeof kEyeText);
  Put(base, off + SHM_EYE_KEY, key);
  Put(base, off + SHM_EYE_OFFSET, data_offset);
  Put(base, off + SHM_EYE_LENGTH, size);
}

// The frame of a block: zero words and the text.
bool EyeFrameOk(const char *base, long off) {
  static const char zeros[8] = {};
  return !std::memcmp(base + off, zeros, 8) &&
         !std::memcmp(base + off + SHM_EYE_TEXT, kEyeText, sizeof kEyeText) &&
         !std::memcmp(base + off + 24, zeros, 8) && !std::memcmp(base + off + 44, zeros, 8);
}

bool AllZero(const char *p, long n) {
  for (long i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

ShmDirEntry Entry(const char *base, int slot) {
  long off = ShmIDirOffset(slot);
  return {Get(base, off), Get(base, off + 4), Get(base, off + 8), Get(base, off + 12)};
}

void PutEntry(char *base, int slot, const ShmDirEntry &e) {
  long off = ShmIDirOffset(slot);
  Put(base, off, e.data_offset);
  Put(base, off + 4, e.size);
  Put(base, off + 8, e.lead_offset);
  Put(base, off + 12, e.trail_offset);
}

bool Used(const ShmDirEntry &e) { return e.data_offset || e.size || e.lead_offset; }

// A range inside the segment; the image may hold anything.
bool Inside(long long off, long long len, unsigned long seg) {
  return off >= 0 && len >= 0 && static_cast<unsigned long long>(off + len) <= seg;
}

// A diagnostic asked for through the environment: for the larger of its
// value and 10 seconds, take the pool lock and watch its word for another
// writer.
void LockTest(int pool, const char *seconds) {
  DPTRC(1, ipc_tf, cU("ShmGet: check lock for %s sec\n"), SysToUc(seconds).c_str());
  long secs = std::strtol(seconds, nullptr, 10);
  if (secs < 10) secs = 10;
  if (secs > 86400) secs = 86400;
  std::atomic_ref<int32_t> word(*static_cast<int32_t *>(ShmILoc(pool).ptr));
  const int32_t me = static_cast<int32_t>(IpcPOwnPid());
  long long end = clock_fn() + secs * 1000LL;
  while (clock_fn() < end) {
    ShmPoolLock(static_cast<unsigned>(pool));
    for (int i = 0; i < 1000 && clock_fn() < end; ++i) {
      int32_t w = word.load(std::memory_order_relaxed);
      if (w == kChallenged)
        DPTRC(1, ipc_tf, cU("ShmGet: lock challange detected. Pool=%d, Lock=%d\n"), pool,
              static_cast<int>(w));
      else if (w != me)
        DPTRC(1, ipc_tf, cU("ShmGet: lock violation detected. Pool=%d, Lock=%d\n"), pool,
              static_cast<int>(w));
    }
    ShmPoolUnlock(static_cast<unsigned>(pool));
  }
}

int Unlocked(int pool, int rc) {
  ShmPoolUnlock(static_cast<unsigned>(pool));
  return rc;
}

// A configured pool size below its built-in default or below what its
// members are estimated to need is raised (for the rest of the process)
// unless "<setting>_ignore_default" exists.
unsigned long CheckedPoolSize(int pool, unsigned long psize, int *row) {
  ZOR_UC name[40], ignore[64];
  snprintfUc(name, sizeof name / sizeof name[0], cU("ipc/shm_psize_%02d"), pool);
  const ZOR_UC *def = zorgdefparam(name);
  if (!def) return psize;
  unsigned long dflt = strtoulUc(def, nullptr, 10), min = 0, est = 0;
  ShmPsizeRow r = ShmIPsizeRow(pool);
  if (r.setting > 0 && r.members > 0 && r.estimate > r.sum) {
    min = r.sum;
    est = r.estimate;
  }
  bool below_default = dflt && psize < dflt, below_min = min && psize < min;
  if (!below_default && !below_min) return psize;
  const ZOR_UC *text = zorgparam(name);
  DPTRC(2, ipc_tf, cU("Profile configuration warning detected, use temporary corrected setup\n"));
  DPTRC(2, ipc_tf, cU("Shared Pool %d: %s = %s (too small)\n"), pool, name, text ? text : cU(""));
  if (below_default)
    DPTRC(2, ipc_tf, cU("Shared Pool %d: (%s %lu)\n"), pool, cU("smaller than default"), dflt);
  if (below_min)
    DPTRC(2, ipc_tf, cU("Shared Pool %d: (%s %lu)\n"), pool, cU("smaller than min requirement"),
          min);
  snprintfUc(ignore, sizeof ignore / sizeof ignore[0], cU("%s_ignore_default"), name);
  if (zorgparam(ignore)) return psize;
  if (est > dflt) {
    psize = est;
    DPTRC(2, ipc_tf, cU("Shared Pool %d: (%s %lu)\n"), pool, cU("estimated size assumed"), psize);
  } else {
    psize = dflt;
    DPTRC(2, ipc_tf, cU("Shared Pool %d: (%s %lu)\n"), pool, cU("default size assumed"), psize);
  }
  if (psize <= 0x7fffffffUL) *row = static_cast<int>(psize);
  return psize;
}

// Attaches (or creates) the pool segment. *may_init when this call took the
// creating path, so that a fresh pool gets its header.
int AttachPool(int pool, int key, int flag, bool *may_init) {
  *may_init = false;
  unsigned long psize = ShmIAdm(pool).size;
  if (psize == 0) {
    int *row = ShmIModeRow(pool);
    if (!row) {
      IPC_TRCERR(ipc_tf, cU("Shm Pool Config. Error. PoolKey=%d, Key=%d."), pool, key);
      return SHM_ERROR;
    }
    psize = *row > 0 ? static_cast<unsigned long>(*row) : 0;
    if (psize) psize = CheckedPoolSize(pool, psize, row);
  }
  if (psize == 0) {
    IPC_TRCERR(ipc_tf, cU("Shm Pool Config. Error. PoolKey=%d, Key=%d."), pool, key);
    return SHM_ERROR;
  }
  void *p = nullptr;
  int both = SHM_CREATE | SHM_ATTACH, rc;
  if ((flag & both) == SHM_ATTACH) {
    rc = ShmCreate2(pool, 0, SHM_ATTACH, &p, 1);
  } else {
    p = nullptr;
    rc = ShmCreate2(pool, psize, (flag & both) ^ SHM_ATTACH, &p, 1);
    if (rc == SHM_OK)
      *may_init = true;
    else {
      p = nullptr;
      rc = ShmCreate2(pool, psize, both, &p, 1);
    }
  }
  if (rc == SHM_NOT_EXIST) {
    if (flag & SHM_VERBOSE)
      IPC_TRCERR(ipc_tf, cU("ShmGet: Pool not exist. Key=%d Flag=%d"), key, flag);
    return rc;
  }
  if (rc != SHM_OK) {
    IPC_TRCERR(ipc_tf, cU("Shm Pool Create Error. PoolKey=%d, Key=%d."), pool, key);
    return SHM_ERROR;
  }
  return SHM_OK;
}

// Carves the member of `slot` under the lock. SHM_OK with *data_offset.
// A writer that ignored the lock leaves nothing of this carve behind: the
// bytes under the leading block are put back and no directory entry names
// memory that another member may now hold.
int Carve(char *base, unsigned long seg, int pool, int key, int slot, unsigned long size,
          long *data_offset) {
  int32_t n = Get(base, SHM_POOL_NEXT_FREE), limit = Get(base, SHM_POOL_LIMIT);
  if (carve_hook) carve_hook(base);
  if (n < SHM_POOL_DIR_END || limit < SHM_POOL_DIR_END || static_cast<unsigned long>(limit) > seg) {
    IPC_TRCERR(ipc_tf, cU("Shared Pool disturbed. Pool=%d Key=%d"), pool, key);
    return SHM_ERROR;
  }
  long e1 = Align(n), d = Align(static_cast<long long>(e1) + SHM_EYE_SIZE);
  long f = Align(static_cast<long long>(d) + static_cast<long long>(size));
  if (f >= limit) {
    IPC_TRCERR(ipc_tf, cU("ShmGet: Shared Pool Space exhausted. PoolKey=%d"), pool);
    return SHM_ERROR;
  }
  char under[SHM_EYE_SIZE];
  std::memcpy(under, base + e1, SHM_EYE_SIZE);
  WriteEye(base, e1, key, static_cast<int>(d), static_cast<int>(size));
  ShmDirEntry e = {static_cast<int>(d), static_cast<int>(size), static_cast<int>(e1), 0};
  if (Get(base, SHM_POOL_NEXT_FREE) != n) {
    std::memcpy(base + e1, under, SHM_EYE_SIZE);
    IPC_TRCERR(ipc_tf, cU("Shared Pool disturbed. Pool=%d Key=%d"), pool, key);
    return SHM_ERROR;
  }
  long t = f;
  Put(base, SHM_POOL_NEXT_FREE, static_cast<int32_t>(t));
  // The next member's leading block will stand over this trailing one.
  if (Align(static_cast<long long>(t) + SHM_EYE_SIZE) <= limit) {
    e.trail_offset = static_cast<int>(t);
    WriteEye(base, t, 0, 0, 0);
  }
  PutEntry(base, slot, e);
  DPTRC(3, ipc_tf, cU("Ofs 0x%x, Ec1 0x%x, Ec2 0x%x, Nf 0x%x\n"), static_cast<unsigned>(d),
        static_cast<unsigned>(e1), static_cast<unsigned>(e.trail_offset), static_cast<unsigned>(t));
  *data_offset = d;
  return SHM_OK;
}

// The violations of one member; true when any.
bool CheckMember(const char *base, unsigned long seg, int pool, int key) {
  ShmDirEntry e = Entry(base, ShmISlot(key));
  bool bad = false;
  if (!Inside(e.lead_offset, SHM_EYE_SIZE, seg) || !EyeFrameOk(base, e.lead_offset) ||
      Get(base, e.lead_offset + SHM_EYE_KEY) != key ||
      Get(base, e.lead_offset + SHM_EYE_OFFSET) != e.data_offset ||
      Get(base, e.lead_offset + SHM_EYE_LENGTH) != e.size) {
    IPC_TRCERR(ipc_tf, cU("Shared Pool=%d Key=%d EyeBefore Violation"), pool, key);
    bad = true;
  }
  long gap = static_cast<long>(e.data_offset) - (e.lead_offset + SHM_EYE_SIZE);
  if (!Inside(e.lead_offset + SHM_EYE_SIZE, gap, seg) ||
      !AllZero(base + e.lead_offset + SHM_EYE_SIZE, gap)) {
    IPC_TRCERR(ipc_tf, cU("Shared Pool=%d Key=%d %s"), pool, key,
               cU("Preceeding Reserved Space Violation"));
    bad = true;
  }
  if (e.trail_offset && ShmILoc(key).ptr) {
    long long end = static_cast<long long>(e.data_offset) + e.size;
    if (!Inside(end, e.trail_offset - end, seg) ||
        !AllZero(base + end, static_cast<long>(e.trail_offset - end))) {
      IPC_TRCERR(ipc_tf, cU("Shared Pool=%d Key=%d %s"), pool, key,
                 cU("Following Reserved Space Violation"));
      bad = true;
    }
    if (!Inside(e.trail_offset, SHM_EYE_SIZE, seg) || !EyeFrameOk(base, e.trail_offset)) {
      IPC_TRCERR(ipc_tf, cU("Shared Pool=%d Key=%d EyeAfter Violation"), pool, key);
      bad = true;
    }
  }
  return bad;
}

}  // namespace

long ShmIGranularity() {
  if (granularity) return granularity;
  long v = 0;
  if (SemIParamInt(cU("ipc/shm_pool_alignment"), 10, &v)) {
    v = v / 16 * 16;
    granularity = v < 16 ? 16 : v > (1L << 30) ? (1L << 30) : v;
  } else {
    granularity = IpcPPageSize();
  }
  return granularity;
}

void ShmISetSleep(SHM_SLEEP_FN fn) { sleep_fn = fn ? fn : RealSleep; }

void ShmISetClock(SHM_CLOCK_FN fn) { clock_fn = fn ? fn : IpcPNowMs; }

void ShmISetCarveHook(SHM_CARVE_FN fn) { carve_hook = fn; }

void ShmIForgetPool() {
  granularity = 0;
  sleep_fn = RealSleep;
  clock_fn = IpcPNowMs;
  carve_hook = nullptr;
  std::lock_guard<std::mutex> hold(holder_mutex);
  for (PoolHolder &h : holders) h = PoolHolder{};
}

void *AddAndAlign(int *offset, int add, void *base) {
  long v = Align(static_cast<long long>(*offset) + add);
  *offset = static_cast<int>(v);
  return static_cast<char *>(base) + v;
}

int ShmPoolLock(unsigned pool) {
  if (pool == 0) return SHM_OK;
  if (!ShmIsValid(pool)) {
    IPC_TRCERR(ipc_tf, cU("Illegal ShmAdm Slot. Key=%d."), static_cast<int>(pool));
    return SHM_OK;
  }
  int key = static_cast<int>(pool);
  if (!ShmIAttached(key)) return SHM_OK;
  TakeThreadHold(key);
  std::atomic_ref<int32_t> word(*static_cast<int32_t *>(ShmILoc(key).ptr));
  const int32_t me = static_cast<int32_t>(IpcPOwnPid());
  for (;;) {
    int32_t cur = 0;
    if (word.compare_exchange_strong(cur, me, std::memory_order_acquire) || cur == me)
      return SHM_OK;
    if (cur == kChallenged) {
      sleep_fn(kChallengeMs);
      int32_t one = kChallenged;
      if (word.compare_exchange_strong(one, 0, std::memory_order_relaxed))
        DPTRC(1, ipc_tf, cU("Shared Pool self healing. Force lock state to free. Pool=%d\n"), key);
      continue;
    }
    // A holder is taken over only once its process is gone: a slow but
    // live holder keeps the lock however long it takes.
    if (!IpcPProcessAlive(static_cast<uint32_t>(cur))) {
      if (word.compare_exchange_strong(cur, me, std::memory_order_acquire)) {
        DPTRC(1, ipc_tf,
              cU("Shared Pool self healing. Lock of ended process %d taken over. Pool=%d\n"),
              static_cast<int>(cur), key);
        return SHM_OK;
      }
      continue;
    }
    sleep_fn(kHolderPollMs);
  }
}

int ShmPoolUnlock(unsigned pool) {
  int key = static_cast<int>(pool);
  if (pool == 0 || !ShmIsValid(pool)) return SHM_OK;
  // A pool detached while this thread held it: the hold ends all the same,
  // or the next thread to lock it once it is attached again would wait for
  // ever.
  if (!ShmIAttached(key)) {
    DropThreadHold(key);
    return SHM_OK;
  }
  std::atomic_ref<int32_t> word(*static_cast<int32_t *>(ShmILoc(key).ptr));
  const int32_t me = static_cast<int32_t>(IpcPOwnPid());
  // The word says this process, but the hold is another thread's.
  if (HeldByAnotherThread(key)) {
    IPC_TRCERR(ipc_tf, cU("Shared Pool lock violation detected. Pool=%d Lock=%d"), key,
               static_cast<int>(word.load(std::memory_order_relaxed)));
    return SHM_ERROR;
  }
  int32_t cur = me;
  int rc = SHM_OK;
  if (!word.compare_exchange_strong(cur, 0, std::memory_order_release)) {
    if (cur == kChallenged) {
      DPTRC(2, ipc_tf, cU("Shared Pool forced unlock detected. Pool=%d\n"), key);
    } else {
      IPC_TRCERR(ipc_tf, cU("Shared Pool lock violation detected. Pool=%d Lock=%d"), key,
                 static_cast<int>(cur));
      rc = SHM_ERROR;
    }
  }
  // Only once the word is free may the next thread of the process take it.
  DropThreadHold(key);
  return rc;
}

int ShmIPoolGet(int pool, int key, unsigned long size, int flag, void **addr) {
  DPTRC(3, ipc_tf, cU("ShmGet( %d, %d, %d, %d, 0x%p )\n"), pool, key, static_cast<int>(size), flag,
        static_cast<void *>(addr));
  if (!ShmIsValid(static_cast<unsigned>(key)) || !ShmIsValid(static_cast<unsigned>(pool))) {
    IPC_TRCERR(ipc_tf, cU("ShmGet: Inv PoolKey=%d, Key=%d, Flag=%d, Ptr=%p."), pool, key, flag,
               static_cast<void *>(addr));
    return SHM_INVALID;
  }
  if (size > 0x7fffffffUL) {
    IPC_TRCERR(ipc_tf, cU("ShmGet: Ill. Size Key=%d, Size=%lu"), key, size);
    return SHM_INVALID;
  }
  if (!ShmIEstimatesDone()) ComputeShmPsizes();
  bool may_init = false;
  if (!ShmIAttached(pool)) {
    int rc = AttachPool(pool, key, flag, &may_init);
    if (rc != SHM_OK) return rc;
  }
  char *base = static_cast<char *>(ShmILoc(pool).ptr);
  unsigned long seg = ShmIAdm(pool).size;
  if (seg < SHM_POOL_DIR_END) {
    IPC_TRCERR(ipc_tf, cU("Shm Pool Config. Error. PoolKey=%d, Key=%d."), pool, key);
    return SHM_ERROR;
  }
  if (const char *test = IpcPGetEnv("ShmGet_LockTest")) LockTest(pool, test);
  ShmPoolLock(static_cast<unsigned>(pool));
  // The header of a fresh pool is written under the lock by whichever
  // creating request comes first, so that a process attaching at the same
  // moment can neither reset what another carved nor carve before it.
  if ((may_init || (flag & SHM_CREATE)) && Get(base, SHM_POOL_NEXT_FREE) < SHM_POOL_DIR_END) {
    Put(base, SHM_POOL_NEXT_FREE, SHM_POOL_DIR_END);
    Put(base, SHM_POOL_LIMIT, static_cast<int32_t>(seg > 0x7fffffffUL ? 0x7fffffffUL : seg));
  }
  int slot = ShmISlot(key);
  ShmDirEntry e = Entry(base, slot);
  long data = 0;
  if (e.data_offset != 0) {
    if (!(flag & SHM_ATTACH)) {
      if (flag & SHM_VERBOSE)
        IPC_TRCERR(ipc_tf, cU("ShmGet: Seg already exist. Key=%d Flag=%d"), key, flag);
      return Unlocked(pool, SHM_EXISTS);
    }
    if (size == 0) size = static_cast<unsigned long>(e.size);
    if (static_cast<long long>(size) != e.size || e.data_offset < SHM_POOL_DIR_END ||
        !Inside(e.data_offset, e.size, seg)) {
      IPC_TRCERR(ipc_tf, cU("ShmGet: Ill. Size Key=%d, Size=%lu"), key, size);
      return Unlocked(pool, SHM_INVALID);
    }
    data = e.data_offset;
  } else {
    if ((flag & (SHM_CREATE | SHM_ATTACH)) == SHM_ATTACH) {
      if (flag & SHM_VERBOSE)
        IPC_TRCERR(ipc_tf, cU("ShmGet: Seg not exist. Key=%d Flag=%d"), key, flag);
      return Unlocked(pool, SHM_NOT_EXIST);
    }
    int rc = Carve(base, seg, pool, key, slot, size, &data);
    if (rc != SHM_OK) return Unlocked(pool, rc);
  }
  void *p = base + data;
  DPTRC(2, ipc_tf, cU("ShmGet( %d, %d, %d, %d, -> 0x%p )\n"), pool, key, static_cast<int>(size),
        flag, p);
  ShmIMemberSizeCheck(pool, key, size);
  ShmPoolUnlock(static_cast<unsigned>(pool));
  ShmIAdm(key) = ShmAdmSlot{pool, pool, size, true};
  ShmILoc(key) = ShmLocSlot{p, SHM_PROT_RW, -pool};
  *addr = p;
  DPTRC(2, ipc_tf, cU("ShmCreate( %d, %lu, %d, -> 0x%p )\n"), key, size, flag, p);
  return SHM_OK;
}

int ShmCheck() {
  if (!ShmAdm) {
    IPC_TRCERR(ipc_tf, cU("ShmCheck: Nonexistent ShmAdm Table"));
    return SHM_ERROR;
  }
  bool bad = false;
  // A pool this process has not attached is passed over, not the end of the
  // check: the pools behind it are checked too, so damage there is found.
  for (int pool = 1; pool; pool = ShmINextKey(pool)) {
    if (ShmIMode(pool) <= 0 || !ShmIAttached(pool) || ShmILoc(pool).mode <= 0) continue;
    const char *base = static_cast<const char *>(ShmILoc(pool).ptr);
    unsigned long seg = ShmIAdm(pool).size;
    if (seg < SHM_POOL_DIR_END) continue;
    for (int key = 1; key <= SHM_KEY_MAX; ++key)
      if (Used(Entry(base, ShmISlot(key))) && CheckMember(base, seg, pool, key)) bad = true;
  }
  return bad ? SHM_ERROR : SHM_OK;
}
