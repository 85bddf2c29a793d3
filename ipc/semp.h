// The System V semaphore calls of the inter-process services, one thin
// function each. Each returns what the system call returns (-1 with errno
// set on failure) so that callers can tell EEXIST, EAGAIN and EINTR apart.
#pragma once

#include <sys/types.h>
#include <ctime>

// semget(key, count, flags).
int IpcPSemGet(int os_key, int count, int flags);
// One semop of {number, op, flags} on set `id`.
int IpcPSemOp(int id, int number, int op, int flags);
// semctl SETVAL, GETVAL and GETPID of semaphore `number`.
int IpcPSemSetVal(int id, int number, int value);
int IpcPSemGetVal(int id, int number);
int IpcPSemGetPid(int id, int number);
// The set's time of its last semop (IPC_STAT's sem_otime) into *stamp.
int IpcPSemOpTime(int id, time_t *stamp);
// One semop of several operations applied as one atomic step.
struct IpcSemOp {
  int number, op, flags;
};
int IpcPSemOps(int id, const IpcSemOp *ops, int count);
// The set's time of its last change (IPC_STAT's sem_ctime) into *stamp.
int IpcPSemChangeTime(int id, time_t *stamp);
// semctl IPC_RMID.
int IpcPSemRemove(int id);
// getpid().
int IpcPGetPid();
// An empty select waiting `micros` microseconds; 0 or -1.
int IpcPMicroSleep(long micros);
// Semaphore system calls made by this process so far (every function
// above but IpcPGetPid and IpcPMicroSleep): tests show that a call reached
// the system or did not.
long IpcPSemCallCount();
