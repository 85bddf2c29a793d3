// Event flags on System V semaphore sets.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "flat/pf.h"
#include "ipc/evtint.h"
#include "ipc/ipc.h"
#include "ipc/semint.h"
#include "ipc/semp.h"
#include "zoruc.h"

constexpr const ZOR_UC *kIpcModule = cU("evtux0_mt");

namespace {

// One flag of this process.
struct EvtEntry {
  int os_key;
  short sem_no;
  int set_id;  // any value, 0 included, once `open`
  bool open;   // set ids start at 0, so the id cannot say
};

constexpr int kSlots = EVT_HANDLE_MAX + 1;  // slot 0 unused
constexpr int kVariableTopOffset = 9999;    // variable keys end at base + this
// ... and begin at base + this: predefined sets stay below it
constexpr int kVariableLowOffset = kVariableTopOffset - (EVT_VR_KEY_MAX - EVT_VR_KEY_LOW);
constexpr int kTopOffset = 999999;  // the host-wide set: bottom + this
constexpr int kMinSetCount = 10;
constexpr int kSetValue = 0, kResetValue = 1;

// Settings before any parameter was read.
constexpr int kOsBottom = 3000000;
constexpr unsigned kAccess = 0740;  // read and alter for the owner, read for the group

struct EvtGlobal {
  EvtEntry table[kSlots];
  bool set_up = false;
  int os_bottom = kOsBottom;
  int pr_set_count = EVT_PR_SET_COUNT_MAX;
  unsigned access = kAccess;
  int system_nr = 0;
};
EvtGlobal g;

bool IsPredefined(int key) { return key >= 1 && key <= EVT_PR_KEY_MAX; }
bool IsVariable(int key) { return key >= EVT_VR_KEY_LOW && key <= EVT_VR_KEY_MAX; }
bool IsGlobal(int key) { return key >= EVT_GL_KEY_LOW && key <= EVT_GL_KEY_MAX; }
bool ValidKey(int key) { return IsPredefined(key) || IsVariable(key) || IsGlobal(key); }

int SlotOf(int key) {
  if (IsPredefined(key) || IsVariable(key)) return key;
  if (IsGlobal(key)) return key - EVT_GL_HANDLE_OFFSET;
  IPC_TRCERR(ipc_tf, cU("Illegal Event Slot-Index. Key=%d"), key);
  return -1;
}

int Base() { return IpcIWrapKey(static_cast<long long>(g.os_bottom) + 10000LL * g.system_nr); }
int OsTop() { return IpcIWrapKey(static_cast<long long>(g.os_bottom) + kTopOffset); }

void ReadSettings() {
  long v = 0;
  if (SemIParamInt(cU("ipc/evt_os_key_bottom"), 10, &v)) g.os_bottom = IpcIWrapKey(v);
  if (SemIParamInt(cU("ipc/evt_pr_set_count"), 10, &v))
    g.pr_set_count = v > EVT_PR_SET_COUNT_MAX ? EVT_PR_SET_COUNT_MAX
                     : v < INT_MIN            ? INT_MIN
                                              : static_cast<int>(v);
  // Only permission bits: anything above would add creation flags to the
  // system calls.
  if (SemIParamInt(cU("ipc/evt_access_code"), 8, &v)) g.access = static_cast<unsigned>(v) & 0777u;
}

void Fill(int key, int os_key, int sem_no, int set_id) {
  EvtEntry &e = g.table[SlotOf(key)];
  e.os_key = os_key;
  e.sem_no = static_cast<short>(sem_no);
  e.set_id = set_id;
  e.open = true;
}

// The set of a predefined or global key: its entries not open yet, at once.
int OpenSet(int key) {
  int os_key, sem_no, first, last, id;
  if (!EvtIPlace(key, &os_key, &sem_no, &first, &last)) {
    IPC_TRCERR(ipc_tf,
               cU("EvtOpen: parameter ipc/evt_pr_set_count=%d, no predefined Event Keys. Key=%d"),
               g.pr_set_count, key);
    return EVT_ERROR;
  }
  if (first > last || !EvtIOwnSet(key)) {
    IPC_TRCERR(ipc_tf, cU("EvtOpen: Illegal Event Key. Key=%d"), key);
    return EVT_INVALID;
  }
  if (GetOsEvtSet(os_key, last - first + 1, &id) != EVT_OK) return EVT_ERROR;
  // Entries of the set that are open already stay as they are: other
  // threads read them without a lock (the pipes' event flags once their
  // handle is known), and their values are those of the same set.
  for (int k = first; k <= last; ++k)
    if (!g.table[SlotOf(k)].open) Fill(k, os_key, k - first, id);
  return EVT_OK;
}

// A variable flag exists only once some process made it.
int OpenVariable(int key) {
  int os_key, sem_no, first, last;
  EvtIPlace(key, &os_key, &sem_no, &first, &last);
  if (!EvtIOwnSet(key)) {
    IPC_TRCERR(ipc_tf, cU("EvtOpen: Illegal Event Key. Key=%d"), key);
    return EVT_INVALID;
  }
  int id = IpcPSemGet(os_key, 1, static_cast<int>(g.access));
  if (id < 0) {
    int e = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semget(%d,1,%d)"), e, os_key, static_cast<int>(g.access));
    return EVT_INVALID;
  }
  // A variable flag is a set of one. A larger set at its key is another
  // range's (a bottom moved while that set was open): closing the flag
  // would remove it for every user.
  if (IpcPSemGet(os_key, 2, 0) >= 0) {
    IPC_TRCERR(ipc_tf, cU("EvtOpen: Illegal Event Key. Key=%d"), key);
    return EVT_INVALID;
  }
  Fill(key, os_key, 0, id);
  return EVT_OK;
}

// `range_text` names the call for a handle out of range. The handle
// operations work on entries this process opened only; anything
// else would reach the semaphores of whatever set id the slot held.
const EvtEntry *Opened(int handle, const ZOR_UC *range_text) {
  if (handle < 1 || handle > EVT_HANDLE_MAX) {
    IPC_TRCERR(ipc_tf, cU("%s = %d"), range_text, handle);
    return nullptr;
  }
  if (!g.set_up || !g.table[handle].open) {
    IPC_TRCERR(ipc_tf, cU("Event Handle %d not open in this process"), handle);
    return nullptr;
  }
  return &g.table[handle];
}

int SetValue(int handle, int value, const ZOR_UC *range_text) {
  const EvtEntry *e = Opened(handle, range_text);
  if (!e) return EVT_INVALID;
  if (IpcPSemSetVal(e->set_id, e->sem_no, value) != 0) {
    int err = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semctl(%d,%d,SETVAL,..)"), err, e->set_id,
               static_cast<int>(e->sem_no));
    return EVT_ERROR;
  }
  return EVT_OK;
}

// The waiting semop of the three waits: one operation, or two applied
// atomically.
int WaitOps(const EvtEntry &e, const IpcSemOp *ops, int count, int mode) {
  for (;;) {
    errno = 0;
    if (IpcPSemOps(e.set_id, ops, count) == 0) return EVT_OK;
    int err = errno;
    if (err == EINTR) {
      if (mode == EVT_NO_WAIT || mode == EVT_WAIT) continue;
      return EVT_INTERRUPTED;
    }
    if (err == EAGAIN) return EVT_NOT_SET;
    if (count == 1)
      IPC_SYSERR(ipc_tf, cU("e=%d semop(%d,(%d,%d,%d),1)"), err, e.set_id, ops[0].number, ops[0].op,
                 ops[0].flags);
    else
      IPC_SYSERR(ipc_tf, cU("e=%d semop(%d,(%d,%d,%d),(%d,%d,%d),2)"), err, e.set_id, ops[0].number,
                 ops[0].op, ops[0].flags, ops[1].number, ops[1].op, ops[1].flags);
    return EVT_ERROR;
  }
}

int WaitFlags(int mode) { return mode == EVT_NO_WAIT ? IPC_NOWAIT : 0; }

void RemoveSet(int id) {
  if (IpcPSemRemove(id) != 0) {
    int e = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semctl(%d,0,IPC_RMID,0)"), e, id);
  }
}

bool EnsureMgt(const ZOR_UC *text) {
  if (!g.set_up) EvtInMgt();
  if (!g.set_up) IPC_TRCERR(ipc_tf, cU("%s"), text);
  return g.set_up;
}

}  // namespace

EvtSettings EvtISettings() { return {g.os_bottom, g.pr_set_count, g.access, g.system_nr}; }

void EvtIForgetSettings() {
  if (g.set_up) return;
  g.os_bottom = kOsBottom;
  g.pr_set_count = EVT_PR_SET_COUNT_MAX;
  g.access = kAccess;
  g.system_nr = 0;
}

bool EvtIPlace(int key, int *os_key, int *sem_no, int *first, int *last) {
  if (IsPredefined(key)) {
    // The set arithmetic divides by the count.
    if (g.pr_set_count < 1) return false;
    int count = g.pr_set_count, s = (key - 1) / count;
    *os_key = IpcIWrapKey(static_cast<long long>(Base()) + s);
    *sem_no = (key - 1) % count;
    *first = s * count + 1;
    *last = s * count + count < EVT_PR_KEY_MAX ? s * count + count : EVT_PR_KEY_MAX;
    return true;
  }
  if (IsVariable(key)) {
    *os_key =
        IpcIWrapKey(static_cast<long long>(Base()) + kVariableTopOffset - (EVT_VR_KEY_MAX - key));
    *sem_no = 0;
    *first = *last = key;
    return true;
  }
  if (IsGlobal(key)) {
    *os_key = OsTop();
    *sem_no = (key - 1) % EVT_GL_SET_SIZE;
    *first = (key - 1) / EVT_GL_SET_SIZE * EVT_GL_SET_SIZE + 1;
    *last = *first + EVT_GL_SET_SIZE - 1 < EVT_GL_KEY_MAX ? *first + EVT_GL_SET_SIZE - 1
                                                          : EVT_GL_KEY_MAX;
    return true;
  }
  return false;
}

// The host-wide set lies at the top of the last system's keys, and a small
// set count spreads the predefined sets over the variable keys and the
// next systems' keys. A key whose set another range uses is refused rather
// than shared: opening it would attach to that set, and closing a variable
// flag would remove it for every user.
// Operating-system key 0 is no key at all: every semget there makes a new
// private set, so an open would "find" a flag nobody made and no other
// process would ever reach it.
bool EvtIOwnSet(int key) {
  int os_key, sem_no, first, last;
  if (!EvtIPlace(key, &os_key, &sem_no, &first, &last) || os_key == 0) return false;
  // A moved bottom of either kind: the semaphores' sets are theirs.
  if (SemIInSemaphoreRange(os_key)) return false;
  if (IsPredefined(key)) return (key - 1) / g.pr_set_count < kVariableLowOffset;
  if (IsVariable(key)) return os_key != OsTop();
  return true;
}

int EvtInMgt() {
  ReadSettings();
  if (!g.set_up) {
    long nr = 0;
    g.system_nr =
        SemIParamInt(cU("ZORSYSTEM"), 10, &nr) && nr >= 0 && nr <= 99 ? static_cast<int>(nr) : 0;
    for (EvtEntry &e : g.table) e = EvtEntry{};
    g.set_up = true;
  }
  if (g.pr_set_count < kMinSetCount) {
    IPC_TRCERR(ipc_tf, cU("EvtInMgt: parameter ipc/evt_pr_set_count=%d, must be at least 10"),
               g.pr_set_count);
    return EVT_ERROR;
  }
  return EVT_OK;
}

int GetOsEvtSet(int os_key, int count, int *set_id) {
  int id = SemICreateExclusive(os_key, count, g.access);
  if (id >= 0) {
    for (int n = 0; n < count; ++n) IpcPSemSetVal(id, n, kResetValue);
    *set_id = id;
    return EVT_OK;
  }
  int flags = static_cast<int>(g.access) | IPC_CREAT;
  if (errno == EEXIST && (id = IpcPSemGet(os_key, count, flags)) >= 0) {
    *set_id = id;
    return EVT_OK;
  }
  int e = errno;
  IPC_SYSERR(ipc_tf, cU("e=%d semget(%d,%d,%d)"), e, os_key, count, flags);
  return EVT_ERROR;
}

int EvtOpen(int key, int *handle) {
  if (!ValidKey(key)) {
    IPC_TRCERR(ipc_tf, cU("EvtOpen: Invalid Event Key %d"), key);
    return EVT_INVALID;
  }
  if (!EnsureMgt(cU("EvtOpen: Bad Event Mgt Table"))) return EVT_ERROR;
  *handle = 0;
  int slot = SlotOf(key);
  if (!g.table[slot].open) {
    int rc = IsVariable(key) ? OpenVariable(key) : OpenSet(key);
    if (rc != EVT_OK) return rc;
  }
  *handle = slot;
  return EVT_OK;
}

int EvtCreate(int *key) {
  if (!EnsureMgt(cU("EvtCreate: Bad Event Mgt Table"))) return EVT_ERROR;
  for (int k = EVT_VR_KEY_MAX; k >= EVT_VR_KEY_LOW; --k) {
    if (g.table[k].open || !EvtIOwnSet(k)) continue;
    int os_key, sem_no, first, last;
    EvtIPlace(k, &os_key, &sem_no, &first, &last);
    int id = SemICreateExclusive(os_key, 1, g.access);
    if (id < 0) {
      if (errno == EEXIST) continue;  // another process's flag
      int e = errno;
      IPC_SYSERR(ipc_tf, cU("e=%d semget(%d,1,%d)"), e, os_key,
                 static_cast<int>(g.access | IPC_CREAT | IPC_EXCL));
      return EVT_ERROR;
    }
    IpcPSemSetVal(id, 0, kResetValue);
    Fill(k, os_key, 0, id);
    *key = k;
    return EVT_OK;
  }
  IPC_TRCERR(ipc_tf, cU("EvtCreate: Variable Event Keys exhausted"));
  return EVT_ERROR;
}

int EvtSet(int handle) { return SetValue(handle, kSetValue, cU("EvtSet: Ill. Event Handle")); }
int EvtRst(int handle) { return SetValue(handle, kResetValue, cU("EvtRst: Inv. Event Handle")); }

int EvtWait(int handle, int mode) {
  const EvtEntry *e = Opened(handle, cU("EvtWait: Inv. Event Handle"));
  if (!e) return EVT_INVALID;
  const IpcSemOp op[] = {{e->sem_no, 0, WaitFlags(mode)}};
  return WaitOps(*e, op, 1, mode);
}

int EvtWtRst(int handle, int mode) {
  const EvtEntry *e = Opened(handle, cU("EvtWtRst: Inv. Event Handle"));
  if (!e) return EVT_INVALID;
  const IpcSemOp ops[] = {{e->sem_no, 0, WaitFlags(mode)}, {e->sem_no, 1, 0}};
  return WaitOps(*e, ops, 2, mode);
}

int EvtRstWt(int handle, int mode) {
  const EvtEntry *e = Opened(handle, cU("EvtRstWt: Inv. Event Handle"));
  if (!e) return EVT_INVALID;
  if (IpcPSemOp(e->set_id, e->sem_no, 1, 0) != 0) {
    int err = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semop(%d,(%d,%d,%d),1)"), err, e->set_id,
               static_cast<int>(e->sem_no), 1, 0);
    return EVT_ERROR;
  }
  const IpcSemOp op[] = {{e->sem_no, 0, WaitFlags(mode)}};
  return WaitOps(*e, op, 1, mode);
}

int EvtClose(int handle) {
  if (!g.set_up) {
    IPC_TRCERR(ipc_tf, cU("EvtClose: Event Mgt not initialized"));
    return EVT_ERROR;
  }
  if (handle < 1 || handle > EVT_HANDLE_MAX) {
    IPC_TRCERR(ipc_tf, cU("EvtClose: Invalid Event Handle"));
    return EVT_INVALID;
  }
  EvtEntry &e = g.table[handle];
  if (handle > EVT_VR_KEY_MAX) return EVT_OK;  // the host-wide set stays open
  if (handle < EVT_VR_KEY_LOW) {
    // A predefined set is shared: giving the key up only empties its entry.
    e = EvtEntry{};
    return EVT_OK;
  }
  if (!e.open) {
    // An empty slot names no set: removing "its" set would remove set 0,
    // some other process's.
    IPC_TRCERR(ipc_tf, cU("Event Handle %d not open in this process"), handle);
    return EVT_INVALID;
  }
  int id = e.set_id;
  e = EvtEntry{};
  if (IpcPSemRemove(id) != 0) {
    int err = errno;
    IPC_SYSERR(ipc_tf, cU("e=%d semctl(%d,0,IPC_RMID,0)"), err, id);
    return EVT_ERROR;
  }
  return EVT_OK;
}

int EvtRmMgt() {
  if (!g.set_up) return EVT_OK;
  bool have_last = false;
  int last = 0;
  // Slots in key order: predefined, variable, global; keys of one set lie
  // side by side, so each set is removed once.
  for (int i = 1; i < kSlots; ++i) {
    EvtEntry &e = g.table[i];
    if (!e.open) continue;
    if (!(have_last && last == e.set_id)) RemoveSet(e.set_id);
    have_last = true;
    last = e.set_id;
    e = EvtEntry{};
  }
  g.set_up = false;
  return EVT_OK;
}

int EvtInfo(int key, int *found_key, ZOR_UC *key_text, int *set_id, int *sem_no, int *is_set,
            int *last_pid, time_t *stamp) {
  if (!EnsureMgt(cU("EvtInfo: Event Mgt Table not init'd."))) return EVT_ERROR;
  int found = 0;
  for (int k = key < 1 ? 1 : key; k <= EVT_GL_KEY_MAX; ++k) {
    if (k > EVT_VR_KEY_MAX && k < EVT_GL_KEY_LOW) k = EVT_GL_KEY_LOW;
    if (g.table[SlotOf(k)].open) {
      found = k;
      break;
    }
  }
  *found_key = found;
  if (!found) return EVT_INVALID;
  const EvtEntry &e = g.table[SlotOf(found)];
  IpcIKeyText(key_text, e.os_key);
  *set_id = e.set_id;
  *sem_no = e.sem_no;
  *is_set = IpcPSemGetVal(e.set_id, e.sem_no) == kSetValue ? 1 : 0;
  if (stamp) IpcPSemChangeTime(e.set_id, stamp);
  *last_pid = IpcPSemGetPid(e.set_id, 0);
  return EVT_OK;
}
