// Access modes of keyed IPC objects: a per-key octal setting, else a
// default, plus group write for the keys that asked for it.
#pragma once

#include "zortypes.h"

class IpcWriteTable {
 public:
  // Adds (write != 0) or drops group write for a key; 10 keys at most, more
  // are refused with the error line "<who>: Key=%d table overflow", located
  // in the caller's module.
  void Set(int key, char write, const ZOR_UC *who, const ZOR_UC *module);
  bool Writes(int key) const;

 private:
  struct Row {
    int key;
    char write;
  };
  Row rows_[10] = {};
};

// "ipc/<kind>_permission_%02d" (keys below 1000) or "_%04d" read as octal
// (permission bits only), else `default_mode`; plus group write 020 from the
// table. `who` names the caller in the level-2 lines.
unsigned IpcIKeyMode(const ZOR_UC *kind, int key, unsigned default_mode,
                     const IpcWriteTable &writes, const ZOR_UC *who);
