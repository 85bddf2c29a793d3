// Platform calls of the mutex guard.
#pragma once

#include <atomic>
#include <cstdint>

// Waits while *word equals `expected`, at most `timeout_us` microseconds
// (process-shared futex). 0, or -1 with errno (EAGAIN: the word changed).
int IpcPFutexWait(uint32_t *word, uint32_t expected, long timeout_us);
// Wakes every waiter on *word.
void IpcPFutexWakeAll(uint32_t *word);
// This process's id, kept across calls and renewed in a forked child.
extern std::atomic<uint32_t> ipc_own_pid;
uint32_t IpcPOwnPidSlow();
inline uint32_t IpcPOwnPid() {
  uint32_t pid = ipc_own_pid.load(std::memory_order_relaxed);
  return pid ? pid : IpcPOwnPidSlow();
}
// False when no process `pid` exists (or pid cannot be a process id).
bool IpcPProcessAlive(uint32_t pid);
// Milliseconds of a monotonic clock.
long long IpcPNowMs();
