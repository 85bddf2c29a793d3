// Shared-memory segments: key space, tables, create or attach, protection,
// detach and removal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/ipcperm.h"
#include "ipc/semint.h"
#include "ipc/shmint.h"
#include "ipc/shmp.h"
#include "zoruc.h"

constexpr const ZOR_UC *kIpcModule = cU("shmux0_mt");

ShmLocSlot shm_loc[SHM_SLOTS];
ShmAdmTable *ShmAdm = nullptr;
int shm_system_nr = 0;
long shm_malloc_reserve = 0;
bool shm_first_attach_done = false;

namespace {

constexpr int kPoolSize = 1048576;
constexpr int kModeRows = SHM_KEY_MAX + 5;  // keys 1 .. 89 and 1001 .. 1005
constexpr int kGlobalOffset = 8900;

struct ShmGlobal {
  ShmAdmTable table;
  int modes[kModeRows];
  bool modes_set = false;
  int os_bottom = 10000;
  int protect = -1;  // -1 not read; 0 disabled; 1 enabled
  SHM_NOTIFY_FN notify = nullptr;
  IpcWriteTable writes;
};
ShmGlobal g;

bool IsGlobal(int key) { return key >= SHM_GL_KEY_LOW && key <= SHM_GL_KEY_MAX; }

void BuiltInModes() {
  if (g.modes_set) return;
  for (int &m : g.modes) m = 0;
  for (int pool : {10, 40, 50}) g.modes[pool - 1] = kPoolSize;
  for (int k = 11; k <= 17; ++k) g.modes[k - 1] = -10;
  for (int k = 42; k <= 49; ++k) g.modes[k - 1] = -40;
  g.modes_set = true;
}

// Which keys are pools is fixed by the built-in rows; settings size pools
// and move keys into or out of them.
void ReadPoolSetting(int key) {
  ZOR_UC name[32];
  snprintfUc(name, sizeof name / sizeof name[0],
             key < 1000 ? cU("ipc/shm_psize_%02d") : cU("ipc/shm_psize_%04d"), key);
  long v = 0;
  int *row = ShmIModeRow(key);
  if (!row || !SemIParamInt(name, 10, &v)) return;
  if (*row <= 0 && v > 0) {
    IPC_TRCERR(ipc_tf, cU("Shared Memory: Key %d is not a shared memory pool"), key);
    IPC_TRCERR(ipc_tf, cU("Shared Memory: %s > 0 not allowed"), name);
    return;
  }
  if (*row > 0 && v <= 0) {
    IPC_TRCERR(ipc_tf, cU("Shared Memory: Key %d is a shared memory pool"), key);
    IPC_TRCERR(ipc_tf, cU("Shared Memory: %s <= 0 not allowed"), name);
    return;
  }
  *row = v > 0x7fffffffL ? 0x7fffffff : v < -0x7fffffffL ? 0 : static_cast<int>(v);
}

bool ProtectionOn() {
  if (g.protect < 0) {
    const ZOR_UC *v = zorgparam(cU("ipc/shm_protect_disabled"));
    g.protect = v && (!strcmpUc(v, cU("TRUE")) || !strcmpUc(v, cU("true"))) ? 0 : 1;
  }
  return g.protect == 1;
}

int OsKey(int key) { return ShmIOsKey(key, shm_system_nr); }

bool Creates(int flag) { return (flag & SHM_CREATE) != 0; }
bool Attaches(int flag) { return (flag & SHM_ATTACH) != 0; }

// shmget for an own segment. Create-or-attach tries the exclusive create
// first, so that the call knows whether the segment is its own: only then
// may an id of 0 be removed. The id, or -1 with *rc set.
int GetSegment(int key, int os_key, unsigned long size, int flag, bool *created, int *rc) {
  int mode = static_cast<int>(ShmKeyPermission(key));
  *created = false;
  int id = -1;
  if (Creates(flag)) {
    for (int tries = 0; tries < 2; ++tries) {
      id = IpcPShmGet(os_key, size, mode | IpcPShmExclusive());
      if (id != 0) break;
      // Callers of the old interfaces read id 0 as "none".
      IpcPShmRemove(id);
      id = -1;
      errno = 0;
      if (tries == 1) {
        IPC_TRCERR(ipc_tf, cU("ShmCreate: shmget(%d,%lu,%d); Handle 0 rejected."), os_key, size,
                   mode);
        *rc = SHM_ERROR;
        return -1;
      }
    }
    if (id >= 0) {
      *created = true;
      return id;
    }
    if (errno != EEXIST || !Attaches(flag)) {
      int e = errno;
      if (e == EEXIST) {
        if (flag & SHM_VERBOSE)
          IPC_TRCERR(ipc_tf, cU("ShmCreate: Seg already exist. Key=%d Flag=%d"), key, flag);
        *rc = SHM_EXISTS;
      } else {
        IPC_SYSERR(ipc_tf, cU("shmget(%d,%lu,%d)"), os_key, size, mode | IpcPShmExclusive());
        *rc = SHM_ERROR;
      }
      return -1;
    }
  }
  id = IpcPShmGet(os_key, size, mode);
  if (id >= 0) return id;
  if (errno == ENOENT) {
    if (flag & SHM_VERBOSE)
      IPC_TRCERR(ipc_tf, cU("ShmCreate: Seg not exist. Key=%d Flag=%d"), key, flag);
    *rc = SHM_NOT_EXIST;
  } else {
    IPC_SYSERR(ipc_tf, cU("shmget(%d,%lu,%d)"), os_key, size, mode);
    *rc = SHM_ERROR;
  }
  return -1;
}

// shmat with the heap reserve of the first attach.
void *Attach(int id, void *wish) {
  void *reserve = nullptr;
  if (!shm_first_attach_done && shm_malloc_reserve > 0)
    reserve = std::malloc(static_cast<size_t>(shm_malloc_reserve));
  void *p = IpcPShmAt(id, wish, false);
  int e = errno;
  std::free(reserve);
  shm_first_attach_done = true;
  errno = e;
  return p;
}

void ReportAttachFailure(int id, void *wish) {
  int e = errno;
  IPC_SYSERR(ipc_tf, cU("shmat(%d,0x%p,SHM_RND)"), id, wish);
  if (e == EMFILE) {
    IPC_TRCERR(ipc_tf, cU("The number of shared memories exceeds the system imposed limit\n"));
    DPTRC(
        1, ipc_tf,
        cU("Solution: Put more shared memories into pool with: ipc/shm_psize_<nn> =-<poolkey>\n"));
    DPTRC(1, ipc_tf, cU("Increase the pool size with: ipc/shm_psize_<poolkey> =<poolsize>\n"));
  }
}

int OwnSegment(int key, unsigned long size, int flag, void **addr, void *wish) {
  if (!ShmIOwnSegment(key)) {
    IPC_TRCERR(ipc_tf, cU("ShmCreate: Inv. Key=%d, Size=%lu, Flag=%d Ptr=%p"), key, size, flag,
               wish);
    return SHM_INVALID;
  }
  ShmAdmSlot &adm = ShmIAdm(key);
  if (size == 0)
    size = adm.used ? adm.size : 0;
  else if (adm.used && adm.size != size) {
    IPC_TRCERR(ipc_tf, cU("ShmCreate: Invalid size. Key=%d Size=%lu"), key, size);
    return SHM_INVALID;
  }
  int os_key = OsKey(key), rc = SHM_OK;
  bool created = false;
  int id = GetSegment(key, os_key, size, flag, &created, &rc);
  if (id < 0) return rc;
  void *p = Attach(id, wish);
  if (p == IPC_P_SHM_FAILED) {
    ReportAttachFailure(id, wish);
    // Only a segment this call made: another process may be about to
    // attach a segment of its own.
    unsigned long seg_size = 0, att = 1;
    if (created && IpcPShmStat(id, &seg_size, &att) == 0 && att == 0 && IpcPShmRemove(id) != 0)
      IPC_SYSERR(ipc_tf, cU("shmctl(%d,IPC_RMID,0) 0x%p)"), id, wish);
    return SHM_ERROR;
  }
  unsigned long seg_size = size, att = 0;
  IpcPShmStat(id, &seg_size, &att);
  adm = ShmAdmSlot{os_key, id, seg_size, true};
  // A member placed outside its pool is an own segment here.
  ShmILoc(key) = ShmLocSlot{p, SHM_PROT_RW, ShmIMode(key) < 0 ? 0 : ShmIMode(key)};
  if (Creates(flag) && att == 1) ShmNotify(key);
  *addr = p;
  return SHM_OK;
}

int PrivateSegment(unsigned long size, void **addr, void *wish) {
  int id = IpcPShmGet(IPC_P_SHM_PRIVATE, size, static_cast<int>(ShmKeyPermission(0)));
  if (id < 0) {
    IPC_SYSERR(ipc_tf, cU("shmget(0,%lu,0)"), size);
    return SHM_ERROR;
  }
  void *p = Attach(id, wish);
  if (p == IPC_P_SHM_FAILED) {
    ReportAttachFailure(id, wish);
    IpcPShmRemove(id);
    return SHM_ERROR;
  }
  // The system destroys it at its last detach.
  IpcPShmRemove(id);
  *addr = p;
  return SHM_OK;
}

// Detaches the key's local attachment; a failure is reported and the
// caller goes on.
void Detach(int key, const ZOR_UC *who) {
  ShmLocSlot &loc = ShmILoc(key);
  if (loc.ptr && IpcPShmDt(loc.ptr) != 0)
    IPC_SYSERR(ipc_tf, cU("%s(%d): shmdt(%p)"), who, key, loc.ptr);
  loc = ShmLocSlot{};
}

bool OtherMemberAttached(int pool, int key) {
  for (int k = 1; k; k = ShmINextKey(k))
    if (k != key && ShmILoc(k).mode == -pool && ShmILoc(k).ptr) return true;
  return false;
}

void ClearMembersOf(int pool) {
  for (int k = 1; k; k = ShmINextKey(k))
    if (ShmIMode(k) == -pool) ShmIAdm(k) = ShmAdmSlot{};
}

// A member's address lies inside its pool's attachment: once this process
// detaches the pool, the address maps nothing, even while another process
// keeps the pool (and so the members' admin slots) alive. The next attach
// of a member then finds the pool again.
void ForgetLocalMembersOf(int pool) {
  for (int k = 1; k; k = ShmINextKey(k))
    if (ShmILoc(k).mode == -pool) ShmILoc(k) = ShmLocSlot{};
}

// The checks every detach and removal starts with.
int Attached(unsigned key, const ZOR_UC *who) {
  if (!ShmIsValid(key)) {
    IPC_TRCERR(ipc_tf, cU("%s: Invalid Key=%d."), who, static_cast<int>(key));
    return SHM_INVALID;
  }
  if (!ShmAdm) {
    IPC_TRCERR(ipc_tf, cU("%s(%d): ShmAdm not present."), who, static_cast<int>(key));
    return SHM_ERROR;
  }
  if (!ShmIAttached(static_cast<int>(key))) {
    IPC_TRCERR(ipc_tf, cU("%s: Inv. Key=%d "), who, static_cast<int>(key));
    return SHM_INVALID;
  }
  return SHM_OK;
}

}  // namespace

int ShmIOsKey(int key, int system_nr) {
  long long k =
      static_cast<long long>(g.os_bottom) + ShmGetKeyModifier(static_cast<unsigned>(key)) + key;
  k += IsGlobal(key) ? kGlobalOffset : 100LL * system_nr;
  return IpcIWrapKey(k);
}

namespace {

// A key's place in its system's hundred of OS keys: offset + key.
long long Place(int key) {
  return static_cast<long long>(ShmGetKeyModifier(static_cast<unsigned>(key))) + key;
}

}  // namespace

// The host-wide keys lie just above the last system's keys (system 99's
// keys 1 to 10 would be theirs), and offsets can move a key onto another
// one, of its own system or of another. A segment is never shared by two
// keys: the other key's users would read and remove it. The host-wide keys
// come first; a key of one system that meets one of them is refused.
// Another system reads offsets of its own, which this process does not
// know: a key moved out of its system's hundred (a place outside 1 .. 99)
// could meet any key of the system there, and is refused. Within its
// hundred a key meets only keys of its own system, whose offsets are known.
bool ShmIOwnSegment(int key) {
  int os_key = OsKey(key);
  // Key 0 makes a new private segment at every call: an attach would
  // "find" a segment nobody made, and no other process would reach it.
  if (os_key == 0) return false;
  for (int other = SHM_GL_KEY_LOW; other <= SHM_GL_KEY_MAX; ++other)
    if (other != key && ShmIOsKey(other, 0) == os_key) return false;
  if (IsGlobal(key)) return true;
  const long long place = Place(key);
  if (place < 1 || place > 99) return false;
  for (int other = 1; other <= SHM_KEY_MAX; ++other)
    if (other != key && Place(other) == place) return false;
  return true;
}

int ShmISlot(int key) {
  if (key >= 1 && key <= SHM_KEY_MAX) return key - 1;
  if (IsGlobal(key)) return key - 912;
  return -1;
}

int *ShmIModeRow(int key) {
  BuiltInModes();
  if (key >= 1 && key <= SHM_KEY_MAX) return &g.modes[key - 1];
  if (key >= SHM_GL_KEY_LOW && key <= SHM_GL_KEY_LOW + 4)
    return &g.modes[SHM_KEY_MAX + key - SHM_GL_KEY_LOW];
  return nullptr;
}

ShmLocSlot &ShmILoc(int key) {
  int i = ShmISlot(key);
  return shm_loc[i < 0 ? SHM_SLOTS - 1 : i];
}

ShmAdmSlot &ShmIAdm(int key) {
  int i = ShmISlot(key);
  return g.table.slot[i < 0 ? SHM_SLOTS - 1 : i];
}

bool ShmIAttached(int key) { return ShmISlot(key) >= 0 && ShmILoc(key).ptr && ShmIAdm(key).used; }

void ShmIClear(int key) {
  ShmILoc(key) = ShmLocSlot{};
  ShmIAdm(key) = ShmAdmSlot{};
}

int ShmINextKey(int key) {
  if (key < SHM_KEY_MAX) return key + 1;
  if (key == SHM_KEY_MAX) return SHM_GL_KEY_LOW;
  if (key >= SHM_GL_KEY_LOW && key < SHM_GL_KEY_MAX) return key + 1;
  return 0;
}

int ShmIsValid(unsigned key) {
  return (key >= 1 && key <= SHM_KEY_MAX) || (key >= SHM_GL_KEY_LOW && key <= SHM_GL_KEY_MAX);
}

ShmAdmTable *GetShmAdm() {
  if (ShmAdm) return ShmAdm;
  long v = 0;
  shm_system_nr =
      SemIParamInt(cU("ZORSYSTEM"), 10, &v) && v >= 0 && v <= 99 ? static_cast<int>(v) : 0;
  if (SemIParamInt(cU("ipc/shm_malloc_reserve"), 10, &v)) shm_malloc_reserve = v;
  g.os_bottom = SemIParamInt(cU("ipc/shm_os_key_bottom"), 10, &v) ? IpcIWrapKey(v) : 10000;
  BuiltInModes();
  for (int k = 1; k; k = ShmINextKey(k)) ReadPoolSetting(k);
  ShmAdm = &g.table;
  return ShmAdm;
}

int ShmCreate2(int key, unsigned long size, int flag, void **addr, int use_pool) {
  DPTRC(3, ipc_tf, cU("ShmCreate( %d, %lu, %d, 0x%p )\n"), key, size, flag, *addr);
  void *wish = *addr;
  *addr = IPC_P_SHM_FAILED;
  if (flag & SHM_IS_ATT) {
    if (ShmISlot(key) < 0) {
      IPC_TRCERR(ipc_tf, cU("Illegal ShmAdm Slot. Key=%d."), key);
      DPTRC(2, ipc_tf, cU("ShmCreate: no slot, return SHM_ERROR\n"));
      return SHM_ERROR;
    }
    if (!ShmIAttached(key)) {
      DPTRC(2, ipc_tf, cU("ShmCreate: no address, return SHM_NOT_EXIST\n"));
      return SHM_NOT_EXIST;
    }
    if (ShmProtect(static_cast<unsigned>(key), SHM_PROT_RW) != SHM_OK) {
      IPC_TRCERR(ipc_tf, cU("ShmCreate: ShmProtect( %d, %d) failed"), key, SHM_PROT_RW);
      return SHM_ERROR;
    }
    *addr = ShmILoc(key).ptr;
    return SHM_OK;
  }
  if (key == 0) return PrivateSegment(size, addr, wish);
  if (!ShmIsValid(static_cast<unsigned>(key)) || !(flag & (SHM_CREATE | SHM_ATTACH))) {
    IPC_TRCERR(ipc_tf, cU("ShmCreate: Inv. Key=%d, Size=%lu, Flag=%d Ptr=%p"), key, size, flag,
               wish);
    return SHM_INVALID;
  }
  GetShmAdm();
  if (Attaches(flag) && ShmIAttached(key) && (size == 0 || size == ShmIAdm(key).size)) {
    ShmProtect(static_cast<unsigned>(key), SHM_PROT_RW);
    *addr = ShmILoc(key).ptr;
    DPTRC(2, ipc_tf, cU("ShmCreate( %d, %lu, %d, -> 0x%p )\n"), key, size, flag, *addr);
    return SHM_OK;
  }
  int mode = ShmIMode(key);
  int rc;
  if (!use_pool) {
    DPTRC(2, ipc_tf, cU("ignore ipc/shm_psize_%d ,locate outside pool\n"), key);
    rc = OwnSegment(key, size, flag, addr, wish);
  } else if (mode < 0) {
    return ShmIPoolGet(-mode, key, size, flag, addr);
  } else {
    rc = OwnSegment(key, size, flag, addr, wish);
  }
  if (rc != SHM_OK) return rc;
  if (ShmProtect(static_cast<unsigned>(key), SHM_PROT_RW) != SHM_OK) {
    IPC_TRCERR(ipc_tf, cU("ShmCreate: ShmProtect( %d, %d) failed"), key, SHM_PROT_RW);
    *addr = IPC_P_SHM_FAILED;
    return SHM_ERROR;
  }
  DPTRC(2, ipc_tf, cU("ShmCreate( %d, %lu, %d, -> 0x%p )\n"), key, size, flag, *addr);
  return SHM_OK;
}

int ShmCreate(int key, unsigned long size, int flag, void **addr) {
  *addr = nullptr;
  return ShmCreate2(key, size, flag, addr, 1);
}

int ShmCreateNoPool(int key, unsigned long size, int flag, void **addr) {
  *addr = nullptr;
  return ShmCreate2(key, size, flag, addr, 0);
}

int ShmProtect(unsigned key, unsigned prot) {
  if (!ProtectionOn()) return SHM_OK;
  DPTRC(2, ipc_tf, cU("ShmProtect( %d, %d )\n"), static_cast<int>(key), static_cast<int>(prot));
  if (!ShmIsValid(key)) {
    IPC_TRCERR(ipc_tf, cU("ShmProtect: Invalid Key=%d."), static_cast<int>(key));
    return SHM_INVALID;
  }
  if (!ShmAdm) {
    IPC_TRCERR(ipc_tf, cU("ShmProtect: ShmAdm not present."));
    return SHM_ERROR;
  }
  int k = static_cast<int>(key);
  if (!ShmIAttached(k)) {
    DPTRC(2, ipc_tf, cU("ShmProtect: Key=%d not attached\n"), k);
    return SHM_INVALID;
  }
  ShmLocSlot &loc = ShmILoc(k);
  int want = prot == SHM_PROT_RW ? SHM_PROT_RW : SHM_PROT_RO;
  if (loc.mode > 0) return SHM_OK;  // a pool: its members carry the state
  // A member's protection is a recorded state; so is asking for the state
  // an own segment already has (attaching it again would change nothing).
  if (loc.mode < 0 || loc.prot == want) {
    loc.prot = want;
    return SHM_OK;
  }
  loc.prot = want;
  void *at = loc.ptr;
  if (IpcPShmDt(at) != 0)
    IPC_SYSERR(ipc_tf, cU("ShmProtect(%d,%d) shmdt(0x%p) failed"), k, want, at);
  int id = ShmIAdm(k).handle;
  void *p = IpcPShmAt(id, at, want == SHM_PROT_RO);
  if (p == IPC_P_SHM_FAILED || p != at) {
    IPC_SYSERR(ipc_tf, cU("ShmProtect(%d,%d) shmat(%d,0x%p,(SHM_RND | %d))"), k, want, id, at,
               want == SHM_PROT_RO ? 010000 : 0);
    if (p != IPC_P_SHM_FAILED) IpcPShmDt(p);
    ShmIClear(k);
    return SHM_ERROR;
  }
  DPTRC(2, ipc_tf, cU("ShmProtect: shmat key %d prot %d/%d done\n"), k, want, want);
  return SHM_OK;
}

int ShmDelete2(unsigned key, char remove) {
  DPTRC(2, ipc_tf, cU("%s( %d )\n"), cU("ShmDelete2"), static_cast<int>(key));
  int rc = Attached(key, cU("ShmDelete2"));
  if (rc != SHM_OK) return rc;
  int k = static_cast<int>(key), mode = ShmILoc(k).mode;
  if (mode < 0) {
    ShmIClear(k);
    if (OtherMemberAttached(-mode, k)) return SHM_OK;
    return ShmDelete2(static_cast<unsigned>(-mode), remove);
  }
  ShmAdmSlot &adm = ShmIAdm(k);
  unsigned long size = 0, att = 0;
  if (mode > 0 && IpcPShmStat(adm.handle, &size, &att) == 0 && att < 2) ClearMembersOf(k);
  if (mode > 0) ForgetLocalMembersOf(k);
  Detach(k, cU("ShmDelete2"));
  if (remove && IpcPShmStat(adm.handle, &size, &att) == 0 && att == 0 &&
      IpcPShmRemove(adm.handle) != 0) {
    IPC_SYSERR(ipc_tf, cU("%s(%d): shmctl(%d,IPC_RMID,0)"), cU("ShmDelete2"), k, adm.handle);
    return SHM_ERROR;
  }
  adm = ShmAdmSlot{};
  return SHM_OK;
}

int ShmDelete(unsigned key) { return ShmDelete2(key, 1); }

int ShmCleanup(unsigned key) {
  DPTRC(2, ipc_tf, cU("%s( %d )\n"), cU("ShmCleanup"), static_cast<int>(key));
  if (!ShmIsValid(key)) {
    IPC_TRCERR(ipc_tf, cU("%s: Invalid Key=%d."), cU("ShmCleanup"), static_cast<int>(key));
    return SHM_INVALID;
  }
  int k = static_cast<int>(key);
  void *addr = nullptr;
  int rc = ShmCreate2(k, 0, SHM_ATTACH, &addr, 1);
  if (rc == SHM_NOT_EXIST) return rc;
  if (rc != SHM_OK) {
    IPC_TRCERR(ipc_tf, cU("%s: ShmCreate(%d,0,SHM_ATTACH,...) failed. rtc=%d"), cU("ShmCleanup"), k,
               rc);
    if (rc != SHM_ERROR) return rc;
  }
  if ((rc = Attached(key, cU("ShmCleanup"))) != SHM_OK) return rc;
  int mode = ShmILoc(k).mode;
  if (mode < 0) {
    ShmIClear(k);
    if (OtherMemberAttached(-mode, k)) return SHM_OK;
    return ShmDelete2(static_cast<unsigned>(-mode), 1);
  }
  if (mode > 0) {
    ClearMembersOf(k);
    ForgetLocalMembersOf(k);
  }
  ShmAdmSlot &adm = ShmIAdm(k);
  ShmLocSlot &loc = ShmILoc(k);
  if (IpcPShmDt(loc.ptr) != 0) {
    // unlike the detach's, this line carries no system error
    IPC_TRCERR(ipc_tf, cU("%s(%d): shmdt(%p)"), cU("ShmCleanup"), k, loc.ptr);
    return SHM_ERROR;
  }
  loc = ShmLocSlot{};
  if (IpcPShmRemove(adm.handle) != 0) {
    IPC_SYSERR(ipc_tf, cU("%s(%d): shmctl(%d,IPC_RMID) returns %d"), cU("ShmCleanup"), k,
               adm.handle, -1);
    return SHM_ERROR;
  }
  adm = ShmAdmSlot{};
  return SHM_OK;
}

unsigned ShmKeyPermission(int key) {
  // The host-wide keys are reached by every system of the host, but no
  // world access: their users share the group.
  unsigned mode = key >= SHM_GL_KEY_LOW && key <= SHM_GL_KEY_LOW + 4 ? 0770u : 0740u;
  return IpcIKeyMode(cU("shm"), key, mode, g.writes, cU("ShmKeyPermission"));
}

int ShmSetPermissionWrite(unsigned key, char write) {
  if (!ShmIsValid(key)) {
    IPC_TRCERR(ipc_tf, cU("ShmSetPermissionWrite: Invalid Key=%d."), static_cast<int>(key));
    return SHM_INVALID;
  }
  g.writes.Set(static_cast<int>(key), write, cU("ShmSetPermissionWrite"), kIpcModule);
  return SHM_OK;
}

int ShmGetKeyModifier(unsigned key) {
  if (!ShmIsValid(key)) {
    // the key modifier is the other source of the shared-memory module
    DPTRCERR_IN(cU("shmxx_mt"), ipc_tf, cU("%s: Invalid Key=%d."), cU("ShmGetKeyModifier"),
                static_cast<int>(key));
    return 0;
  }
  ZOR_UC name[32];
  snprintfUc(name, sizeof name / sizeof name[0], cU("ipc/shm_offset_%02d"), static_cast<int>(key));
  long v = 0;
  return SemIParamInt(name, 10, &v) ? IpcIWrapKey(v) : 0;
}

int ShmSetDefaultPool(int key, int mode) {
  int *row = ShmIModeRow(key);
  if (!row) return SHM_ERROR;
  *row = mode;
  return SHM_OK;
}

void ShmRegisterNotification(SHM_NOTIFY_FN fn) { g.notify = fn; }

void ShmNotify(int key) {
  if (g.notify) g.notify(key);
}

void ShmIForget() {
  for (ShmLocSlot &loc : shm_loc)
    if (loc.ptr) IpcPShmDt(loc.ptr);
  for (ShmLocSlot &loc : shm_loc) loc = ShmLocSlot{};
  for (ShmAdmSlot &adm : g.table.slot) adm = ShmAdmSlot{};
  ShmAdm = nullptr;
  g.modes_set = false;
  g.protect = -1;
  g.notify = nullptr;
  g.writes = IpcWriteTable{};
  shm_system_nr = 0;
  shm_malloc_reserve = 0;
  shm_first_attach_done = false;
  ShmIForgetPool();
  ShmIForgetEstimates();
}
