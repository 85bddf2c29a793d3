/*
 * Linux calls behind the guard's waits: sleeping and waking on its word, a cached own process id,
 * a test whether a holder still exists, and a clock for deadlines.
 */
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>

#include "ipc/mtxp.h"

// The kernel compares the word as it puts the caller to sleep, so a release just before is not
// missed.
int IpcPFutexWait(uint32_t *word, uint32_t expected, long timeout_us) {
  struct timespec ts;
  ts.tv_sec = timeout_us / 1000000;
  ts.tv_nsec = (timeout_us % 1000000) * 1000;
  // Not FUTEX_PRIVATE: the word lives in memory shared between processes.
  return static_cast<int>(syscall(SYS_futex, word, FUTEX_WAIT, expected, &ts, nullptr, 0));
}

void IpcPFutexWakeAll(uint32_t *word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

std::atomic<uint32_t> ipc_own_pid{0};

namespace {
std::once_flag atfork_once;
// Without this a forked child would write its parent's id into guards.
void ForgetPid() { ipc_own_pid.store(0, std::memory_order_relaxed); }
}  // namespace

uint32_t IpcPOwnPidSlow() {
  std::call_once(atfork_once, [] { pthread_atfork(nullptr, nullptr, ForgetPid); });
  uint32_t pid = static_cast<uint32_t>(getpid());
  ipc_own_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

bool IpcPProcessAlive(uint32_t pid) {
  // 0 and values beyond any pid would name process groups or nothing.
  if (pid == 0 || pid > 4194304) return false;
  // Signal 0 only probes; EPERM means the process exists but may not be signalled.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long long IpcPNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
