/*
 * Thin wrappers over the System V shared-memory calls, plus a page-size query, an owner-only file
 * opener and an environment lookup. Each shared-memory wrapper bumps one process-wide counter
 * before its system call, then hands back the call's result with errno untouched.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "ipc/shmp.h"

namespace {
std::atomic<long> shm_calls{0};
void Count() { shm_calls.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

int IpcPShmGet(int os_key, unsigned long size, int flags) {
  Count();
  return shmget(os_key == IPC_P_SHM_PRIVATE ? IPC_PRIVATE : static_cast<key_t>(os_key), size,
                flags);
}

void *IpcPShmAt(int id, void *wish, bool read_only) {
  Count();
  return shmat(id, wish, SHM_RND | (read_only ? SHM_RDONLY : 0));
}

int IpcPShmDt(const void *addr) {
  Count();
  return shmdt(addr);
}

int IpcPShmStat(int id, unsigned long *size, unsigned long *attachments) {
  Count();
  struct shmid_ds ds {};
  int rc = shmctl(id, IPC_STAT, &ds);
  // Outputs are written only on success, so a caller's preset values survive a failed query.
  if (rc == 0) {
    *size = ds.shm_segsz;
    *attachments = ds.shm_nattch;
  }
  return rc;
}

int IpcPShmRemove(int id) {
  Count();
  return shmctl(id, IPC_RMID, nullptr);
}

long IpcPShmCallCount() { return shm_calls.load(std::memory_order_relaxed); }

long IpcPPageSize() { return sysconf(_SC_PAGESIZE); }

int IpcPShmCreate() { return IPC_CREAT; }
int IpcPShmExclusive() { return IPC_CREAT | IPC_EXCL; }

#include <fcntl.h>

std::FILE *IpcPCreatePrivateFile(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE *f = fdopen(fd, "wb");
  // A failed fdopen leaves the descriptor with us; after success fclose closes it.
  if (!f) close(fd);
  return f;
}

const char *IpcPGetEnv(const char *name) { return std::getenv(name); }
