// Internal: the command line a child gets, built completely in the parent
// (the child may not allocate), and the platform functions of process start.
#pragma once

#include <string>
#include <vector>

#include "icm/exec.h"

struct ExecICmd {
  std::string path;                     // the converted program name
  std::vector<std::string> args, envs;  // converted arguments and environment
  std::vector<std::string> candidates;  // names to try with execve, in order
  std::vector<char *> argv, envp;       // null-terminated vectors into args, envs
  bool own_env = false;                 // true: envp, false: the process's environment
};

// Builds cmd from system texts. search: try the PATH elements of path_env
// (null: PATH unset) for a name without '/'. EXEC_OK or EXEC_ENOMEM.
int ExecIBuild(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
               bool search, const char *path_env, ExecICmd *cmd);

// Where the child's standard streams come from.
struct ExecIStdio {
  int fd[3] = {-1, -1, -1};               // descriptor for 0, 1, 2 in the child; -1 inherits
  int close_in_parent[3] = {-1, -1, -1};  // the child's ends, closed by the parent after fork
  int close_in_child[3] = {-1, -1, -1};   // given descriptors the child closes after moving them
};

// Forks and starts cmd; the parent traces under name. EXEC_OK with *pid,
// or EXEC_ESYSCALL (errno kept, *pid -1).
int ExecPStart(const char *name, const ExecICmd &cmd, const ExecIStdio &io, EXEC_CALLBACK callback,
               EXEC_PID *pid);
// Creates a close-on-exec pipe; 0, or -1 (errno kept).
int ExecPPipe(int fds[2]);
void ExecPClose(int fd);
// The PATH of the process, null when unset.
const char *ExecPGetPath(void);

// Platform forms of the public functions (arguments already checked).
int ExecPPopen(const std::string &command, bool read, FILE **stream, EXEC_PID *pid);
int ExecPWaitForProcess(EXEC_PID pid, int timeout_ms, int *status);
int ExecPDetachProcess(EXEC_PID pid);
int ExecPCleanupZombies(void);
int ExecPKillProcess(EXEC_PID pid, int type);
int ExecPProcessAlive(EXEC_PID pid);
int ExecPSuicide(void);
EXEC_PID ExecPGetOwnPid(void);
