// Internals of the event flags, for their tests and fuzz target.
#pragma once

#include "ipc/evt.h"

// The current settings (as EvtInMgt last read them).
struct EvtSettings {
  int os_bottom;
  int pr_set_count;
  unsigned access;  // permission bits only
  int system_nr;
};
EvtSettings EvtISettings();

// Tests: the settings as a fresh process starts with them (a parameter
// without a built-in row, once read, otherwise stays for the process).
// Only while the management is down (after EvtRmMgt).
void EvtIForgetSettings();

// Where a valid key's flag lives: the OS key of its set, its semaphore
// number and the first and last key of its set. False for an invalid key
// or a predefined key while the set count is below 1.
bool EvtIPlace(int key, int *os_key, int *sem_no, int *first, int *last);

// False for a key whose set lies where another range's sets lie (the
// host-wide set, the variable flags, another system's keys): such a key is
// refused. Also false for an invalid key or a predefined key while the set
// count is below 1.
bool EvtIOwnSet(int key);
