// Platform calls of the mutex guard.
#pragma once

#include <cstdint>

// Waits while *word equals `expected`, at most `timeout_us` microseconds
// (process-shared futex). 0, or -1 with errno (EAGAIN: the word changed).
int IpcPFutexWait(uint32_t *word, uint32_t expected, long timeout_us);
// Wakes every waiter on *word.
void IpcPFutexWakeAll(uint32_t *word);
// This process's id, kept across calls and renewed in a forked child.
uint32_t IpcPOwnPid();
// False when no process `pid` exists (or pid cannot be a process id).
bool IpcPProcessAlive(uint32_t pid);
// Milliseconds of a monotonic clock.
long long IpcPNowMs();
