#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/sem.h>
#include <unistd.h>

#include "ipc/semp.h"

// Linux leaves the argument union to the caller.
union IpcSemArg {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

int IpcPSemGet(int os_key, int count, int flags) { return semget(static_cast<key_t>(os_key), count, flags); }

int IpcPSemOp(int id, int number, int op, int flags) {
  struct sembuf b;
  b.sem_num = static_cast<unsigned short>(number);
  b.sem_op = static_cast<short>(op);
  b.sem_flg = static_cast<short>(flags);
  return semop(id, &b, 1);
}

int IpcPSemSetVal(int id, int number, int value) {
  IpcSemArg a;
  a.val = value;
  return semctl(id, number, SETVAL, a);
}

int IpcPSemGetVal(int id, int number) { return semctl(id, number, GETVAL); }

int IpcPSemGetPid(int id, int number) { return semctl(id, number, GETPID); }

int IpcPSemOpTime(int id, time_t *stamp) {
  struct semid_ds ds {};
  IpcSemArg a;
  a.buf = &ds;
  int rc = semctl(id, 0, IPC_STAT, a);
  if (rc == 0) *stamp = ds.sem_otime;
  return rc;
}

int IpcPSemRemove(int id) { return semctl(id, 0, IPC_RMID); }

int IpcPGetPid() { return static_cast<int>(getpid()); }

int IpcPMicroSleep(long micros) {
  struct timeval tv;
  tv.tv_sec = micros / 1000000;
  tv.tv_usec = micros % 1000000;
  return select(0, nullptr, nullptr, nullptr, &tv);
}
