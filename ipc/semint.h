// Internals of the semaphore module shared by its files.
#pragma once

#include <cstdlib>

#include "ipc/sem.h"
#include "zortypes.h"
#if ZOR_UC_WIDTH == 16
#include "i18n/zoru16/u16num.h"
#endif

// strtol, strtoul and strtod on system text (parameter values): the C
// library's in the 8-bit width, the UTF-16 library's in the 16-bit width.
inline long IpcIStrtol(const ZOR_UC *s, ZOR_UC **end, int base) {
#if ZOR_UC_WIDTH == 16
  return strtolU16(s, end, base);
#else
  return std::strtol(s, end, base);
#endif
}
inline unsigned long IpcIStrtoul(const ZOR_UC *s, ZOR_UC **end, int base) {
#if ZOR_UC_WIDTH == 16
  return strtoulU16(s, end, base);
#else
  return std::strtoul(s, end, base);
#endif
}
inline double IpcIStrtod(const ZOR_UC *s, ZOR_UC **end) {
#if ZOR_UC_WIDTH == 16
  return strtodU16(s, end);
#else
  return std::strtod(s, end);
#endif
}

// The current key ranges (set by SemInMgt).
struct SemRanges {
  int pr_high = SEM_PR_KEY_MAX;      // private keys 1 .. pr_high
  int vr_high = SEM_VR_KEY_MAX;      // variable keys 80 .. vr_high
  int gl_high = SEM_GL_KEY_MAX;      // global keys 1001 .. gl_high
};
extern SemRanges sem_ranges;

// Slot index of a valid key, -1 for an invalid one.
int SemISlot(int key);

// The OS key of a valid key: the global set's for a global key.
int SemIOsKey(int key);

// Reads an integer setting; false when the parameter does not exist.
bool SemIParamInt(const ZOR_UC *name, int base, long *value);

// Creates a set exclusively. A fresh set that got id 0 is removed and made
// again: callers of the old interfaces read id 0 as "none". Only a set made
// by this very call is ever removed. The id, or -1 with errno.
int SemICreateExclusive(int os_key, int count, unsigned mode);
