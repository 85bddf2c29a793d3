// System V semaphores: the key table, opening, request and release.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/semint.h"
#include "ipc/semp.h"
#include "zoruc.h"

constexpr const ZOR_UC *kIpcModule = cU("semux0_mt");

SemRanges sem_ranges;

namespace {

// One key of the table. Threads of one process share its units held: a
// request claims them from 0 and a release gives back only what it took
// from the count, each in one step.
struct SemSlot {
  int os_key;              // operating-system key
  int handle;              // set id; any value, 0 included, once `open`
  int initial;             // value last set
  std::atomic<int> state;  // units this process holds
  bool open;               // the slot refers to a set (ids start at 0, so the id cannot say)
};

struct SemGlobal {
  SemSlot table[SEM_TABLE_SLOTS];
  bool set_up = false;
  bool removed = false;
  int os_bottom = 20000;
  int system_nr = 0;
  int mon_records = 100;
  bool monitoring_off = false;
  bool single_threaded = false;
  std::atomic<int> own_pid{0};
  std::atomic<int> last_result{0};  // of the last request's semop: 0 or 1
  int reinit = -1;                  // -1: not decided; 0 forbidden; 1 allowed
  SEM_CB callbacks[4] = {};
};
SemGlobal g;

constexpr int kPrivateSlotBase = -1;   // slot = key - 1
constexpr int kVariableSlotBase = -2;  // slot = key - 2
constexpr int kGlobalSlotBase = -904;  // slot = key - 904
constexpr int kMaxUnits = 32767;       // sem_op is a short

int OsTop() { return IpcIWrapKey(static_cast<long long>(g.os_bottom) + SEM_TOP_OFFSET); }

bool IsGlobal(int key) { return key >= SEM_GL_KEY_LOW && key <= sem_ranges.gl_high; }
bool IsVariable(int key) { return key >= SEM_VR_KEY_LOW && key <= sem_ranges.vr_high; }

int SemNumber(int key) { return IsGlobal(key) ? key - SEM_GL_KEY_LOW : 0; }

// Callers pass checked keys only; the clamp keeps the compiler's bounds
// analysis (and a slip) inside the table.
SemSlot &Slot(int key) {
  int i = SemISlot(key);
  return g.table[i < 0 ? 0 : i];
}

// A count setting; too many falls back to the most the table holds.
void ReadCount(const ZOR_UC *name, int limit, int *out) {
  long v = 0;
  if (!SemIParamInt(name, 10, &v)) return;
  if (v > limit) v = limit;
  if (v < 0) v = 0;
  *out = static_cast<int>(v);
}

void ReadSettings() {
  long v = 0;
  if (SemIParamInt(cU("ipc/sem_os_key_bottom"), 10, &v)) g.os_bottom = static_cast<int>(v);
  if (SemIParamInt(cU("ipc/sem_mon_rec"), 10, &v)) g.mon_records = static_cast<int>(v);
  int pr = sem_ranges.pr_high, vr = sem_ranges.vr_high - (SEM_VR_KEY_LOW - 1),
      gl = sem_ranges.gl_high - (SEM_GL_KEY_LOW - 1);
  ReadCount(cU("ipc/sem_pr_count"), SEM_PR_KEY_MAX, &pr);
  ReadCount(cU("ipc/sem_vr_count"), SEM_VR_KEY_MAX - SEM_VR_KEY_LOW + 1, &vr);
  ReadCount(cU("ipc/sem_gl_count"), SEM_GL_SET_SIZE, &gl);
  sem_ranges.pr_high = pr;
  sem_ranges.vr_high = SEM_VR_KEY_LOW - 1 + vr;
  sem_ranges.gl_high = SEM_GL_KEY_LOW - 1 + gl;
}

// The implicit set-up also reads the counts, so that the first call of a
// process checks its key against the configured ranges.
bool EnsureTable() {
  if (!g.set_up) SemInMgt();
  return g.set_up;
}

// Opens the set of `os_key`, creating it with every value 1 when missing.
// A set that exists is used as it is, whatever its id. -1 on failure.
int OpenSet(int os_key, int count, unsigned mode) {
  // Key 0 makes a new private set at every call: a lock there would
  // exclude nobody.
  if (os_key == 0) {
    IPC_TRCERR(ipc_tf, cU("semget(%d,%d,%d): no private set for a key"), os_key, count,
               static_cast<int>(mode));
    return -1;
  }
  if (SemIInEventRange(os_key)) {
    IPC_TRCERR(ipc_tf, cU("semget(%d,%d,%d): key of the event flags"), os_key, count,
               static_cast<int>(mode));
    return -1;
  }
  int id = SemICreateExclusive(os_key, count, mode);
  if (id >= 0) {
    for (int n = 0; n < count; ++n) IpcPSemSetVal(id, n, 1);
    return id;
  }
  if (errno == EEXIST) id = IpcPSemGet(os_key, count, static_cast<int>(mode));
  if (id < 0) {
    int e = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semget(%d,%d,%d)"), e, os_key, count, static_cast<int>(mode));
  }
  return id;
}

void FillSlot(SemSlot &s, int os_key, int id) {
  s.os_key = os_key;
  s.handle = id;
  s.initial = 1;
  s.open = true;
}

void ClearSlot(SemSlot &s) {
  s.os_key = 0;
  s.handle = 0;
  s.initial = 0;
  s.open = false;
}

int OpenKey(int key) {
  if (!IsGlobal(key)) {
    int os_key = SemIOsKey(key);
    int id = OpenSet(os_key, 1, SemKeyPermission(key));
    if (id < 0) return SEM_ERROR;
    FillSlot(Slot(key), os_key, id);
    Slot(key).state = 0;
    return SEM_OK;
  }
  int id = OpenSet(OsTop(), SEM_GL_SET_SIZE, SemKeyPermission(key));
  if (id < 0) return SEM_ERROR;
  // The other global keys that are open already keep their slots: they may
  // hold units of this very set.
  for (int k = SEM_GL_KEY_LOW; k <= SEM_GL_KEY_MAX; ++k) {
    SemSlot &s = g.table[k + kGlobalSlotBase];
    if (s.open && k != key) continue;
    FillSlot(s, OsTop(), id);
    s.state = 0;
  }
  return SEM_OK;
}

// The first steps of the calls that set the table up implicitly: the key,
// then the table.
int CheckedEntry(int key, const ZOR_UC *who, const ZOR_UC *key_word) {
  bool table = EnsureTable();
  if (SemISlot(key) < 0) {
    IPC_TRCERR(ipc_tf, cU("%s: Ill. %sKey %d"), who, key_word, key);
    return SEM_INVALID;
  }
  if (!table) {
    IPC_TRCERR(ipc_tf, cU("%s: Sema Mgt Table not init'd. Key = %d"), who, key);
    return SEM_ERROR;
  }
  return SEM_OK;
}

// Opens the key's semaphore when its slot is empty.
int ImplicitOpen(int key, const ZOR_UC *who) {
  if (Slot(key).open) return SEM_OK;
  if (SemInit(key, static_cast<unsigned>(-1)) != SEM_OK) {
    IPC_TRCERR(ipc_tf, cU("%s: Implicit SemInit failed. Key=%d"), who, key);
    return SEM_ERROR;
  }
  if (!Slot(key).open) {
    IPC_TRCERR(ipc_tf, cU("%s: Ill. internal Handle. Key=%d"), who, key);
    return SEM_ERROR;
  }
  return SEM_OK;
}

bool ReinitAllowed() {
  if (g.reinit < 0) {
    const ZOR_UC *v = zorgparam(cU("ipc/sem_allow_implicit_reinit"));
    g.reinit = 0;
    if (v && (!strcmpUc(v, cU("true")) || !strcmpUc(v, cU("TRUE")) || !strcmpUc(v, cU("1")))) {
      g.reinit = 1;
      DPTRC(2, tf, cU("ipc/sem_allow_implicit_reinit = %s )\n"), v);
    }
  }
  return g.reinit == 1;
}

// The request's semop; SEM_OK, SEM_BUSY, or SEM_ERROR when the caller should
// try re-opening.
int TakeUnits(int key, int units, int wait) {
  SemSlot &s = Slot(key);
  int number = SemNumber(key);
  g.last_result = 1;
  if (!g.own_pid.load()) g.own_pid = IpcPGetPid();
  int flags = IPC_NOWAIT | SEM_UNDO;
  int rc = IpcPSemOp(s.handle, number, -units, flags);
  if (rc == 0) {
    g.last_result = 0;
    return SEM_OK;
  }
  if (errno == EAGAIN || errno == EINTR) {
    if (!wait) return SEM_BUSY;
    if (g.single_threaded && IpcPSemGetVal(s.handle, number) == 0 &&
        IpcPSemGetPid(s.handle, number) == g.own_pid) {
      IPC_SYSERR(ipc_tf, cU("RqOsSem: Semaphore %d already locked by this process\n"), key);
      return SEM_ERROR;
    }
    flags = SEM_UNDO;
    do rc = IpcPSemOp(s.handle, number, -units, flags);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      g.last_result = 0;
      return SEM_OK;
    }
    if (errno == EAGAIN) return SEM_BUSY;
  }
  int e = errno;
  IPC_SYSERR(ipc_tf, cU("e=%d semop(%d,(%d,%d,%d),1)"), e, s.handle, number, -units, flags);
  return SEM_ERROR;
}

}  // namespace

int SemISlot(int key) {
  if (key >= 1 && key <= sem_ranges.pr_high) return key + kPrivateSlotBase;
  if (IsVariable(key)) return key + kVariableSlotBase;
  if (IsGlobal(key)) return key + kGlobalSlotBase;
  return -1;
}

int SemIOsKey(int key) {
  if (IsGlobal(key)) return OsTop();
  return IpcIWrapKey(static_cast<long long>(g.os_bottom) + key + 100LL * g.system_nr);
}

bool SemIParamInt(const ZOR_UC *name, int base, long *value) {
  const ZOR_UC *text = zorgparam(name);
  if (!text || !*text) return false;
  *value = strtolUc(text, nullptr, base);
  return true;
}

namespace {

long long Bottom(const ZOR_UC *name, long long built_in) {
  long v = 0;
  return SemIParamInt(name, 10, &v) ? IpcIWrapKey(v) : built_in;
}

// os_key in bottom .. bottom + span - 1 on the wrapping line of 32-bit keys.
bool InRange(int os_key, long long bottom, uint32_t span) {
  return static_cast<uint32_t>(os_key) - static_cast<uint32_t>(IpcIWrapKey(bottom)) < span;
}

}  // namespace

bool SemIInEventRange(int os_key) {
  return InRange(os_key, Bottom(cU("ipc/evt_os_key_bottom"), 3000000), 1000000);
}

bool SemIInSemaphoreRange(int os_key) {
  return InRange(os_key, Bottom(cU("ipc/sem_os_key_bottom"), 20000) + 1, SEM_TOP_OFFSET);
}

int SemICreateExclusive(int os_key, int count, unsigned mode) {
  for (;;) {
    int id = IpcPSemGet(os_key, count, static_cast<int>(mode) | IPC_CREAT | IPC_EXCL);
    if (id != 0) return id;
    IpcPSemRemove(id);
  }
}

int SemInMgt() {
  ReadSettings();
  if (!g.set_up) {
    long nr = 0;
    g.system_nr =
        SemIParamInt(cU("ZORSYSTEM"), 10, &nr) && nr >= 0 && nr <= 99 ? static_cast<int>(nr) : 0;
    for (SemSlot &s : g.table) {
      ClearSlot(s);
      s.state = 0;
    }
    g.set_up = true;
    g.removed = false;
  }
  return SEM_OK;
}

int SemInit(int key, unsigned value) {
  int rc = CheckedEntry(key, cU("SemInit"), cU(""));
  if (rc != SEM_OK) return rc;
  SemSlot &s = Slot(key);
  if (!s.open && OpenKey(key) != SEM_OK) return SEM_ERROR;
  if (static_cast<int>(value) < 0) return SEM_OK;
  if (IpcPSemSetVal(s.handle, SemNumber(key), static_cast<int>(value)) != 0) {
    int e = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semctl(%d,%d,SETVAL,(%d..))"), e, s.handle, SemNumber(key),
               static_cast<int>(value));
    return SEM_ERROR;
  }
  s.initial = static_cast<int>(value);
  return SEM_OK;
}

int SemCreate(int *key) {
  if (!EnsureTable()) {
    IPC_TRCERR(ipc_tf, cU("SemCreate: Sema Mgt Table not init'd."));
    return SEM_ERROR;
  }
  for (int k = sem_ranges.vr_high; k >= SEM_VR_KEY_LOW; --k) {
    SemSlot &s = Slot(k);
    if (s.open) continue;
    int os_key = SemIOsKey(k);
    if (os_key == 0) continue;  // no key: a private set nobody else reaches
    if (SemIInEventRange(os_key)) continue;
    int id = SemICreateExclusive(os_key, 1, SemKeyPermission(k));
    if (id < 0) continue;
    IpcPSemSetVal(id, 0, 1);
    FillSlot(s, os_key, id);
    s.state = 0;
    *key = k;
    return SEM_OK;
  }
  IPC_TRCERR(ipc_tf, cU("SemCreate: Variable Semaphore Keys exhausted"));
  return SEM_ERROR;
}

int SemRq(int key, int units, int wait) {
  DPTRC(3, tf, cU("SemRq( %d, %d, %d) enter\n"), key, units, wait);
  int rc = CheckedEntry(key, cU("SemRq"), cU("Sema "));
  if (rc != SEM_OK) return rc;
  // Zero would wait for the value 0 and a negative count would add units
  // that the table then cannot account for: refuse both before the semop.
  if (units < 1 || units > kMaxUnits) {
    IPC_TRCERR(ipc_tf, cU("SemRq: Ill. Units %d. Key=%d"), units, key);
    return SEM_INVALID;
  }
  bool reopened = false;
  for (;;) {
    if ((rc = ImplicitOpen(key, cU("SemRq"))) != SEM_OK) return rc;
    SemSlot &s = Slot(key);
    if (s.state != 0) {
      IPC_TRCERR(ipc_tf, cU("SemRq: Inv. State detected. Units %d. Key=%d"), s.state.load(), key);
      return SEM_ERROR;
    }
    rc = TakeUnits(key, units, wait);
    if (rc == SEM_BUSY) return SEM_BUSY;
    if (rc == SEM_OK) {
      // Another thread of the process may have taken units of the key since
      // the check: requests do not nest, so this one gives its units back.
      int none = 0;
      if (!s.state.compare_exchange_strong(none, units)) {
        IpcPSemOp(s.handle, SemNumber(key), units, SEM_UNDO);
        IPC_TRCERR(ipc_tf, cU("SemRq: Inv. State detected. Units %d. Key=%d"), none, key);
        return SEM_ERROR;
      }
      DPTRC(3, tf, cU("SemRq( %d, %d, %d) exit rtc=%d, %luus\n"), key, units, wait, 0, 0ul);
      return SEM_OK;
    }
    if (reopened || !ReinitAllowed()) return SEM_ERROR;
    reopened = true;
    (void)SemClose(key);  // the reopen that follows reports what fails
  }
}

int SemRel(int key, unsigned units) {
  DPTRC(3, tf, cU("SemRel( %d, %d ) enter\n"), key, static_cast<int>(units));
  if (SemISlot(key) < 0) {
    IPC_TRCERR(ipc_tf, cU("SemRel: Ill. Sema Key %d"), key);
    return SEM_INVALID;
  }
  if (!g.set_up) {
    IPC_TRCERR(ipc_tf, cU("SemRel: Sema Mgt Table not init'd. Key = %d"), key);
    return SEM_ERROR;
  }
  SemSlot &s = Slot(key);
  if (!s.open) {
    IPC_TRCERR(ipc_tf, cU("SemRel: Ill. internal Handle. Key=%d"), key);
    return SEM_ERROR;
  }
  // Two threads releasing at once give the units back once.
  for (int held = s.state.load();;) {
    if (held == 0) {
      IPC_TRCERR(ipc_tf, cU("SemRel: Inv. Operation. Units %d. Key=%d"), static_cast<int>(units),
                 key);
      return SEM_ERROR;
    }
    if (static_cast<int>(units) != held) {
      IPC_TRCERR(ipc_tf, cU("SemRel: Inv. Units Parameter. Units %d. Key=%d"),
                 static_cast<int>(units), key);
      return SEM_INVALID;
    }
    if (s.state.compare_exchange_strong(held, 0)) break;
  }
  int rc = SEM_OK;
  if (IpcPSemOp(s.handle, SemNumber(key), static_cast<int>(units), SEM_UNDO) != 0) {
    int e = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semop(%d,(%d,%d,%d),1)"), e, s.handle, SemNumber(key),
               static_cast<int>(units), SEM_UNDO);
    rc = SEM_ERROR;
  }
  DPTRC(3, tf, cU("SemRel( %d, %d ) exit rtc=%d, %luus\n"), key, static_cast<int>(units), rc, 0ul);
  return rc;
}

int SemClose(int key) {
  if (!g.set_up) {
    IPC_TRCERR(ipc_tf, cU("SemClose: Sema Mgt Table not init'd. Key = %d"), key);
    return SEM_ERROR;
  }
  if (SemISlot(key) < 0 || !Slot(key).open) return SEM_OK;
  SemSlot &s = Slot(key);
  if (IsVariable(key) && IpcPSemRemove(s.handle) != 0) {
    int e = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semctl(%d,0,IPC_RMID,..)"), e, s.handle);
    return SEM_ERROR;
  }
  ClearSlot(s);
  return SEM_OK;
}

void SemCheckAndRecoverAll() {
  if (!g.set_up) return;
  struct Range {
    int low, high;
    const ZOR_UC *kind;
  } const ranges[] = {{1, sem_ranges.pr_high, cU("private")},
                      {SEM_VR_KEY_LOW, sem_ranges.vr_high, cU("variable")},
                      {SEM_GL_KEY_LOW, sem_ranges.gl_high, cU("global")}};
  for (const Range &r : ranges)
    for (int k = r.low; k <= r.high; ++k) {
      SemSlot &s = Slot(k);
      const int held = s.state.load();
      if (!s.open || held <= 0) continue;
      IPC_TRCWARN(tf, cU("SemCheckAndRecoverAll: found locked %s Semaphore %d -> unlock it"),
                  r.kind, k);
      SemRel(k, static_cast<unsigned>(held));
    }
}

namespace {

int EndManagement(bool remove, const ZOR_UC *name) {
  if (!g.set_up) {
    if (g.removed) return SEM_OK;
    IPC_TRCERR(ipc_tf, cU("%s: Sema Mgt Table not init'd"), name);
    return SEM_ERROR;
  }
  const int starts[] = {0, SEM_VR_KEY_LOW + kVariableSlotBase, SEM_GL_KEY_LOW + kGlobalSlotBase};
  const int ends[] = {starts[1], starts[2], SEM_TABLE_SLOTS};
  for (int r = 0; r < 3; ++r) {
    bool have_last = false;
    int last = 0;
    for (int i = starts[r]; i < ends[r]; ++i) {
      SemSlot &s = g.table[i];
      if (!s.open) continue;
      if (remove && !(have_last && last == s.handle) && IpcPSemRemove(s.handle) != 0) {
        int e = errno;
        IPC_SYSERR(ipc_tf, cU("e=%d semctl(%d,0,IPC_RMID,..)"), e, s.handle);
      }
      have_last = true;
      last = s.handle;
      ClearSlot(s);
    }
  }
  g.set_up = false;
  g.removed = true;
  return SEM_OK;
}

}  // namespace

int SemRmMgt() { return EndManagement(true, cU("SemRmMgt")); }

void SemIForgetChoices() {
  if (g.set_up) return;
  g.monitoring_off = false;
  g.single_threaded = false;
  g.own_pid = 0;
  g.reinit = -1;
  for (SEM_CB &cb : g.callbacks) cb = nullptr;
}
int SemRmLocalMgt() { return EndManagement(false, cU("SemRmLocalMgt")); }

int SemInfo(int key, int *found_key, ZOR_UC *os_key_text, int *handle, int *number, int *initial,
            int *value, int *state, unsigned long *pid, time_t *stamp) {
  if (!EnsureTable()) {
    IPC_TRCERR(ipc_tf, cU("SemInfo: Sema Mgt Table not init'd. Key = %d"), key);
    return SEM_ERROR;
  }
  if (key < 1) key = 1;
  int found = 0;
  for (int k = key; k <= SEM_GL_KEY_MAX && !found; ++k) {
    if (k > sem_ranges.pr_high && k < SEM_VR_KEY_LOW) k = SEM_VR_KEY_LOW;
    if (k > sem_ranges.vr_high && k < SEM_GL_KEY_LOW) k = SEM_GL_KEY_LOW;
    if (SemISlot(k) >= 0 && Slot(k).open) found = k;
  }
  *found_key = found;
  if (!found) return SEM_INVALID;
  SemSlot &s = Slot(found);
  *state = s.state;
  IpcIKeyText(os_key_text, s.os_key);
  *handle = s.handle;
  *number = SemNumber(found);
  *initial = s.initial;
  if (value) *value = IpcPSemGetVal(s.handle, *number);
  if (stamp) IpcPSemOpTime(s.handle, stamp);
  *pid = static_cast<unsigned long>(IpcPSemGetPid(s.handle, *number));
  return SEM_OK;
}

int SemStat2(int key, int *state, int *failed, int *pid, time_t *stamp, int *value) {
  int rc = CheckedEntry(key, cU("SemStat"), cU("Sema "));
  if (rc == SEM_OK) rc = ImplicitOpen(key, cU("SemStat"));
  if (rc != SEM_OK) return rc;
  SemSlot &s = Slot(key);
  *state = s.state;
  if (failed) *failed = g.last_result.load() != 0;
  if (pid && stamp && value) {
    *value = IpcPSemGetVal(s.handle, SemNumber(key));
    IpcPSemOpTime(s.handle, stamp);
    *pid = IpcPSemGetPid(s.handle, SemNumber(key));
  }
  return SEM_OK;
}

int SemStat(int key, int *state) {
  return SemStat2(key, state, nullptr, nullptr, nullptr, nullptr);
}

int SemSetSingleThreaded(int on) {
  g.single_threaded = on != 0;
  const int pid = IpcPGetPid();
  g.own_pid = pid;
  return pid;
}

void SemImplReInit(int mode) {
  if (mode == 0 || mode == 1)
    g.reinit = mode;
  else if (g.reinit < 0)
    g.reinit = 0;
}

void SemSetCb(SEM_CB try_lock, SEM_CB locked, SEM_CB released, SEM_CB try_error) {
  g.callbacks[0] = try_lock;
  g.callbacks[1] = locked;
  g.callbacks[2] = released;
  g.callbacks[3] = try_error;
  DPTRC(2, tf,
        cU("SemSetCb: set callbacks (tryLockCb/lockedCb/releasedCb/tryErrorCb=%p/%p/%p/%p)\n"),
        reinterpret_cast<void *>(try_lock), reinterpret_cast<void *>(locked),
        reinterpret_cast<void *>(released), reinterpret_cast<void *>(try_error));
}

int SemDisableMonitoring() {
  g.monitoring_off = true;
  return SEM_OK;
}
