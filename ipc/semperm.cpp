// Access modes of the semaphore keys.
#include <cstdio>

#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/semint.h"

namespace {

// Keys that asked for group write.
struct WriteRow {
  int key;
  char write;
};
constexpr int kWriteRows = 10;
WriteRow write_rows[kWriteRows];

constexpr unsigned kGroupWrite = 020;
// The host-wide set is reached by every system of the host, but no world
// access: its users share the group.
constexpr unsigned kGlobalMode = 0770;
constexpr unsigned kOwnMode = 0740;

unsigned DefaultMode(int key) {
  return key >= SEM_GL_KEY_LOW && key <= SEM_GL_KEY_MAX ? kGlobalMode : kOwnMode;
}

}  // namespace

unsigned SemKeyPermission(int key) {
  ZOR_UC name[40];
  if (key < 1000)
    snprintf(name, sizeof name / sizeof name[0], cU("ipc/sem_permission_%02d"), key);
  else
    snprintf(name, sizeof name / sizeof name[0], cU("ipc/sem_permission_%04d"), key);
  unsigned mode = DefaultMode(key);
  long value = 0;
  if (SemIParamInt(name, 8, &value)) {
    mode = static_cast<unsigned>(value) & 0777u;
    DPTRC(2, ipc_tf, cU("%s = 0%o (octal)\n"), name, mode);
  }
  for (const WriteRow &r : write_rows)
    if (r.key == key && r.write) mode |= kGroupWrite;
  DPTRC(2, ipc_tf, cU("SemKeyPermission( %d ) = 0%o (octal)\n"), key, mode);
  return mode;
}

int SemSetPermissionWrite(int key, char write) {
  if (SemISlot(key) < 0) {
    DPTRCERR(ipc_tf, cU("SemSetPermissionWrite: Invalid Key=%d."), key);
    return SEM_INVALID;
  }
  WriteRow *row = nullptr;
  for (WriteRow &r : write_rows)
    if (r.key == key) { row = &r; break; }
  if (!row)
    for (WriteRow &r : write_rows)
      if (r.key == 0) { row = &r; break; }
  if (!row) {
    DPTRCERR(ipc_tf, cU("SemSetPermissionWrite: Key=%d table overflow"), key);
    return SEM_OK;
  }
  row->key = key;
  row->write = write ? 1 : 0;
  DPTRC(2, ipc_tf, cU("SemSetPermissionWrite: Key=%d Write=%d )\n"), key, row->write);
  return SEM_OK;
}
