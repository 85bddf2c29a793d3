// Internals of the semaphore module shared by its files.
#pragma once

#include <cstdlib>

#include "ipc/sem.h"
#include "zoruc.h"

// The current key ranges (set by SemInMgt).
struct SemRanges {
  int pr_high = SEM_PR_KEY_MAX;  // private keys 1 .. pr_high
  int vr_high = SEM_VR_KEY_MAX;  // variable keys 80 .. vr_high
  int gl_high = SEM_GL_KEY_MAX;  // global keys 1001 .. gl_high
};
extern SemRanges sem_ranges;

// Tests: forgets what callers chose for the process (implicit re-creation,
// single-threaded mode, monitoring, callbacks), as in a fresh process. Only
// while the management is down (after SemRmMgt).
void SemIForgetChoices();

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

// Semaphores and event flags share the system's semaphore-set keys. Over
// every system of the host, the semaphores take bottom + 1 .. bottom + 9999
// ("ipc/sem_os_key_bottom", 20000) and the event flags bottom .. bottom +
// 999999 ("ipc/evt_os_key_bottom", 3000000). With a bottom moved, the two
// ranges may meet: a key of one kind whose set lies in the other kind's
// range is refused, so that no set ever serves both (an event flag set
// would take a semaphore's unit, a semaphore's release would set a flag).
// Each reads the other kind's bottom as this process's settings give it.
bool SemIInEventRange(int os_key);
bool SemIInSemaphoreRange(int os_key);
