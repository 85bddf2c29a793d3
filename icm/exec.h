// Process start: programs as child processes, with or without pipes to
// their standard streams, shell commands with a stream, waits with a
// time-out, signals, liveness and reaping.
//
// Every start passes an argument vector to execve (no shell; only
// ExecPopen, whose job it is, runs "/bin/sh -c"). Program names, arguments
// and environment strings are system text, converted to 7-bit ASCII for the
// system ("#" for every character that does not fit). Without an argument
// vector the child gets one argument, the program's base name; without an
// environment it gets the process's own.
//
// Children: between fork and exec the child runs only async-signal-safe
// calls (its signal mask is cleared, descriptors are moved, the callback
// runs, execve); a failed execve is reported to the parent through a
// close-on-exec pipe, traced there, and the child ends with 127. Every pipe
// is made close-on-exec, so a child started by another thread at the same
// moment never inherits it. A child started here stays a child of the
// process until ExecWaitForProcess, ExecPclose, ExecDetachProcess or
// ExecCleanupZombies collects it; ExecCleanupZombies collects only children
// started here. Process ids 0 and below are refused wherever they would
// reach other processes (waitpid and kill give them group meanings).
//
// All functions may run on any thread. Trace lines go to tf (errors at
// level 1, system-call failures at 2, progress at 3).
#pragma once

#include <cstdio>

#include "zortypes.h"

enum : int {
  EXEC_OK = 0,
  EXEC_ETOOMANY = -1,      // ExecRunPrg2: more than EXEC_MAX_ARGS arguments
  EXEC_EINVAL = -2,        // a missing or invalid argument; a failed fclose in ExecPclose
  EXEC_ENOMEM = -3,        // out of memory
  EXEC_ETIMEOUT = -5,      // the child is still running
  EXEC_ENOTSUPP = -6,      // not supported on this platform
  EXEC_ESYSCALL = -14,     // a system call failed (errno kept where stated)
  EXEC_ESIGNAL = -15,      // the child was ended by a signal
  EXEC_PID_INVALID = 254,  // ExecProcessAlive of an invalid process id
};

enum { EXEC_MAX_ARGS = 256 };

// Kill types of ExecKillProcess and the Linux signals they send.
enum : int {
  EXEC_KILL_INT = 1,    // SIGINT (2)
  EXEC_KILL_ABORT = 2,  // SIGABRT (6)
  EXEC_KILL_KILL = 3,   // SIGKILL (9)
  EXEC_KILL_TERM = 4,   // SIGTERM (15)
  EXEC_KILL_USR1 = 5,   // SIGUSR1 (10)
  EXEC_KILL_USR2 = 6,   // SIGUSR2 (12)
};

typedef int EXEC_PID;
// Runs in the child before the program starts (so it must itself be
// async-signal-safe); a non-zero result ends the child with that exit code.
typedef int (*EXEC_CALLBACK)(void);

// Start a program (no PATH search) without pipes. *pid = -1 first, the
// child's id on success. EXEC_OK; EXEC_EINVAL (program or pid null),
// EXEC_ENOMEM, EXEC_ESYSCALL (errno kept).
int ExecRunPrg(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
               EXEC_PID *pid);
int ExecRunPrgWithCallback(const ZOR_UC *program, const ZOR_UC *const argv[],
                           const ZOR_UC *const envp[], EXEC_CALLBACK callback, EXEC_PID *pid);
// The same with the argument vector (its first element included) as a list
// of const ZOR_UC * ended by a null pointer: at most EXEC_MAX_ARGS, else
// EXEC_ETOOMANY.
int ExecRunPrg2(const ZOR_UC *program, const ZOR_UC *const envp[], EXEC_PID *pid, ...);
int ExecRunPrg2WithCallback(const ZOR_UC *program, const ZOR_UC *const envp[],
                            EXEC_CALLBACK callback, EXEC_PID *pid, ...);
// Start a program with a new pipe for each standard stream whose pointer is
// not null; the parent's ends (stdin's write end, the read ends of stdout
// and stderr, all close-on-exec) are handed back. Codes as ExecRunPrg.
int ExecSpawnPrg(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
                 EXEC_CALLBACK callback, int *stdin_w, int *stdout_r, int *stderr_r, EXEC_PID *pid);
// Start a program on given descriptors (-1 inherits) with a search along
// PATH when the name has no '/' and PATH is set: each element from the left,
// an empty one meaning the current folder. Without PATH the name is tried
// once. EXEC_EINVAL for a null or empty program or a null pid.
int ExecSpawnPrg2(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
                  EXEC_CALLBACK callback, int stdin_fd, int stdout_fd, int stderr_fd,
                  EXEC_PID *pid);
// Runs command through "/bin/sh -c" with a stream (close-on-exec) to its
// standard output (mode "r") or standard input (any other mode: "w").
// EXEC_OK also when the stream could not be made: *stream stays null, *pid
// is 0 and the child is killed and collected. EXEC_EINVAL for a null
// argument, EXEC_ENOMEM, EXEC_ESYSCALL.
int ExecPopen(const ZOR_UC *command, const ZOR_UC *mode, FILE **stream, EXEC_PID *pid);
// Closes the stream and waits as ExecWaitForProcess. EXEC_EINVAL when
// stream or status is null or fclose fails.
[[nodiscard]] int ExecPclose(EXEC_PID pid, FILE *stream, int timeout_ms, int *status);
// Waits for a child up to timeout_ms (-1: without limit, 0: one look) in
// steps of 50 to 1000 ms. EXEC_OK with *status its exit code; EXEC_ETIMEOUT
// still running; EXEC_ESIGNAL ended by a signal; EXEC_ESYSCALL; EXEC_EINVAL
// for a pid of 0 or below or a null status.
int ExecWaitForProcess(EXEC_PID pid, int timeout_ms, int *status);
// Collects the child when it has ended; EXEC_OK, EXEC_ESYSCALL, EXEC_EINVAL
// for a pid of 0 or below.
int ExecDetachProcess(EXEC_PID pid);
// Collects every ended child started through these functions; EXEC_OK.
int ExecCleanupZombies(void);
// Sends the kill type's signal: EXEC_OK; EXEC_EINVAL for a pid of 0 or
// below; EXEC_ESYSCALL for an unknown type (nothing sent) or a failed kill.
int ExecKillProcess(EXEC_PID pid, int type);
// 1 alive (or not ours to signal), 0 gone, EXEC_PID_INVALID for 0 or below.
int ExecProcessAlive(EXEC_PID pid);
// Sends SIGABRT to the own process; EXEC_ESYSCALL when that fails.
int ExecSuicide(void);
EXEC_PID ExecGetOwnPid(void);
// EXEC_EINVAL for an invalid pid or null info, else EXEC_ENOTSUPP.
int ExecGetProcessInfo(EXEC_PID pid, void *info);

// Heap copies of system text in 7-bit ASCII ("#" for what does not fit) and
// in UTF-8; null when memory is short or text is null. free() them.
char *ExecStrdupUcsToA7s(const ZOR_UC *text);
char *ExecStrdupUcsToUtf8s(const ZOR_UC *text);
