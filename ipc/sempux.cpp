/*
 * Hands each semaphore request to semget, semop or semctl and returns the result with errno
 * untouched, so callers can judge failures themselves. The wrappers keep no record of sets or
 * units held; their one shared state is a process-wide call counter, raised before the system call
 * so that failed calls count too.
 */
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>

#include "ipc/semp.h"

// Linux leaves the argument union to the caller.
union IpcSemArg {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

namespace {
std::atomic<long> sem_calls{0};
void Count() { sem_calls.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

long IpcPSemCallCount() { return sem_calls.load(std::memory_order_relaxed); }

int IpcPSemGet(int os_key, int count, int flags) {
  Count();
  return semget(static_cast<key_t>(os_key), count, flags);
}

int IpcPSemOp(int id, int number, int op, int flags) {
  Count();
  struct sembuf b;
  b.sem_num = static_cast<unsigned short>(number);
  // The value must fit a short: 32768 would wrap to -32768 and turn a release into a request.
  b.sem_op = static_cast<short>(op);
  b.sem_flg = static_cast<short>(flags);
  return semop(id, &b, 1);
}

int IpcPSemSetVal(int id, int number, int value) {
  Count();
  IpcSemArg a;
  a.val = value;
  return semctl(id, number, SETVAL, a);
}

int IpcPSemGetVal(int id, int number) {
  Count();
  return semctl(id, number, GETVAL);
}

int IpcPSemGetPid(int id, int number) {
  Count();
  return semctl(id, number, GETPID);
}

namespace {
int Stat(int id, struct semid_ds *ds) {
  Count();
  IpcSemArg a;
  a.buf = ds;
  return semctl(id, 0, IPC_STAT, a);
}
}  // namespace

int IpcPSemOpTime(int id, time_t *stamp) {
  struct semid_ds ds {};
  int rc = Stat(id, &ds);
  // On failure *stamp keeps the caller's old value.
  if (rc == 0) *stamp = ds.sem_otime;
  return rc;
}

int IpcPSemChangeTime(int id, time_t *stamp) {
  struct semid_ds ds {};
  int rc = Stat(id, &ds);
  if (rc == 0) *stamp = ds.sem_ctime;
  return rc;
}

int IpcPSemOps(int id, const IpcSemOp *ops, int count) {
  Count();
  struct sembuf b[4];
  // Checked before the copy because b holds four entries; errno is set so that a refusal reads
  // like a failed semop.
  if (count < 1 || count > 4) {
    errno = EINVAL;
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    b[i].sem_num = static_cast<unsigned short>(ops[i].number);
    b[i].sem_op = static_cast<short>(ops[i].op);
    b[i].sem_flg = static_cast<short>(ops[i].flags);
  }
  return semop(id, b, static_cast<size_t>(count));
}

int IpcPSemRemove(int id) {
  Count();
  return semctl(id, 0, IPC_RMID);
}

int IpcPGetPid() { return static_cast<int>(getpid()); }

int IpcPMicroSleep(long micros) {
  struct timeval tv;
  // 1500000 splits into 1 s and 500000 us, as tv_usec must stay below one million.
  tv.tv_sec = micros / 1000000;
  tv.tv_usec = micros % 1000000;
  return select(0, nullptr, nullptr, nullptr, &tv);
}
