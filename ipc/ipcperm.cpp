// Access modes of keyed IPC objects.
#include "ipc/ipcperm.h"

#include <cstdio>

#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/semint.h"
#include "zoruc.h"

namespace {
constexpr unsigned kGroupWrite = 020;
}  // namespace

// Key 0 marks a free row. Rows are never given back: dropping write only clears the flag, so the
// key still counts towards the ten.
void IpcWriteTable::Set(int key, char write, const ZOR_UC *who, const ZOR_UC *module) {
  Row *row = nullptr;
  // Searching for the key's own row first keeps it unique; a second row could leave Writes true
  // after a drop.
  for (Row &r : rows_)
    if (r.key == key) {
      row = &r;
      break;
    }
  if (!row)
    for (Row &r : rows_)
      if (r.key == 0) {
        row = &r;
        break;
      }
  if (!row) {
    DPTRCERR_IN(module, ipc_tf, cU("%s: Key=%d table overflow"), who, key);
    return;
  }
  row->key = key;
  row->write = write ? 1 : 0;
  DPTRC(2, ipc_tf, cU("%s: Key=%d Write=%d )\n"), who, key, row->write);
}

bool IpcWriteTable::Writes(int key) const {
  for (const Row &r : rows_)
    if (r.key == key && r.write) return true;
  return false;
}

// The setting or default is settled first and group write is added last, so a setting cannot
// withhold it: 740 for a key in the table gives 0760.
unsigned IpcIKeyMode(const ZOR_UC *kind, int key, unsigned default_mode,
                     const IpcWriteTable &writes, const ZOR_UC *who) {
  ZOR_UC name[48];
  if (key < 1000)
    snprintfUc(name, sizeof name / sizeof name[0], cU("ipc/%s_permission_%02d"), kind, key);
  else
    snprintfUc(name, sizeof name / sizeof name[0], cU("ipc/%s_permission_%04d"), kind, key);
  unsigned mode = default_mode;
  long value = 0;
  if (SemIParamInt(name, 8, &value)) {
    // Bits above the nine permission bits are cut from the setting; default_mode is used as
    // passed.
    mode = static_cast<unsigned>(value) & 0777u;
    DPTRC(2, ipc_tf, cU("%s = 0%o (octal)\n"), name, mode);
  }
  if (writes.Writes(key)) mode |= kGroupWrite;
  DPTRC(2, ipc_tf, cU("%s( %d ) = 0%o (octal)\n"), who, key, mode);
  return mode;
}
