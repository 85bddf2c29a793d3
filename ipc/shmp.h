// The System V shared-memory calls of the inter-process services, one thin
// function each; each returns what the system call returns (-1 or
// IPC_P_SHM_FAILED with errno set on failure). Every call is counted, so
// that tests can show a path makes none.
#pragma once

#include <cstddef>
#include <cstdio>

// Key of a private segment.
constexpr int IPC_P_SHM_PRIVATE = 0;
// What IpcPShmAt returns on failure.
inline void *const IPC_P_SHM_FAILED = reinterpret_cast<void *>(-1);

// shmget(key, size, flags); key IPC_P_SHM_PRIVATE makes a private segment.
int IpcPShmGet(int os_key, unsigned long size, int flags);
// shmat with SHM_RND, read-only when asked.
void *IpcPShmAt(int id, void *wish, bool read_only);
int IpcPShmDt(const void *addr);
// IPC_STAT: the size and the number of attachments.
int IpcPShmStat(int id, unsigned long *size, unsigned long *attachments);
int IpcPShmRemove(int id);
long IpcPShmCallCount();
// The system's page size.
long IpcPPageSize();
// Creation flags for IpcPShmGet.
int IpcPShmCreate();     // IPC_CREAT
int IpcPShmExclusive();  // IPC_CREAT | IPC_EXCL
// Creates (or truncates) a file for writing with mode 0600, refusing to
// follow a symbolic link at the name. Null with errno on failure.
std::FILE *IpcPCreatePrivateFile(const char *path);
// The value of an environment variable, or null.
const char *IpcPGetEnv(const char *name);
