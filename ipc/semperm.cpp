// Access modes of the semaphore keys.
#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/ipcperm.h"
#include "ipc/semint.h"

constexpr const ZOR_UC *kIpcModule = cU("semux0_mt");

namespace {

IpcWriteTable write_rows;

// The host-wide set is reached by every system of the host, but no world
// access: its users share the group.
constexpr unsigned kGlobalMode = 0770;
constexpr unsigned kOwnMode = 0740;

}  // namespace

unsigned SemKeyPermission(int key) {
  unsigned mode = key >= SEM_GL_KEY_LOW && key <= SEM_GL_KEY_MAX ? kGlobalMode : kOwnMode;
  return IpcIKeyMode(cU("sem"), key, mode, write_rows, cU("SemKeyPermission"));
}

int SemSetPermissionWrite(int key, char write) {
  if (SemISlot(key) < 0) {
    IPC_TRCERR(ipc_tf, cU("SemSetPermissionWrite: Invalid Key=%d."), key);
    return SEM_INVALID;
  }
  write_rows.Set(key, write, cU("SemSetPermissionWrite"), kIpcModule);
  return SEM_OK;
}
