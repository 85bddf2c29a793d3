// Process start on Linux: fork and execve, close-on-exec pipes, waits,
// signals, and the list of children started here.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "icm/execint.h"
#include "krn/dptrc/dptrc.h"
#include "krn/ni/ni.h"
#include "zoruc.h"
#include "zorlasting.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("execxx_mt");

extern char **environ;

namespace {

// The children started here: ExecCleanupZombies collects these and no
// other, so the statuses of children that the JVM or other layers started
// stay theirs. A started child keeps the read end of its report pipe here
// until it is collected: the start returns before the child's callback and
// execve, and the collection reports a failed execve.
struct ExecChild {
  pid_t pid;
  int report;        // read end of the report pipe (non-blocking), or -1
  std::string path;  // the program, for the report
};
// Never destroyed: a start or a collection may still run while the process
// exits. Its storage goes once every child is collected.
std::mutex exec_children_mtx;
constinit ZorLasting<std::vector<ExecChild>> exec_children_kept;
constinit std::vector<ExecChild> &exec_children = exec_children_kept.value;

void Remember(pid_t pid, int report = -1, const std::string &path = {}) {
  std::lock_guard<std::mutex> lock(exec_children_mtx);
  exec_children.push_back({pid, report, path});
}

// The child's record, taken out of the list (pid -1 when it was not there).
ExecChild Forget(pid_t pid) {
  std::lock_guard<std::mutex> lock(exec_children_mtx);
  ExecChild found{-1, -1, {}};
  auto gone = std::remove_if(exec_children.begin(), exec_children.end(), [&](ExecChild &c) {
    if (c.pid != pid) return false;
    if (c.report >= 0) found = std::move(c);
    return true;
  });
  exec_children.erase(gone, exec_children.end());
  if (exec_children.empty()) std::vector<ExecChild>().swap(exec_children);
  return found;
}

const ZOR_UC *ErrText(int err) { return A7sToUcsVola(std::strerror(err)); }

// ---- the child: async-signal-safe calls only from here to execve ----

[[noreturn]] void ChildFail(int report_fd, int err) {
  ssize_t ignored = write(report_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// Puts io's descriptors on 0, 1 and 2. A descriptor that already sits
// below 3 in another place is first moved out of the way, so that no dup2
// overwrites a descriptor a later one still needs.
void ChildStdio(const ExecIStdio &io, int report_fd) {
  int fd[3];
  for (int i = 0; i < 3; i++) {
    fd[i] = io.fd[i];
    if (fd[i] >= 0 && fd[i] < 3 && fd[i] != i) {
      fd[i] = fcntl(fd[i], F_DUPFD_CLOEXEC, 3);
      if (fd[i] < 0) ChildFail(report_fd, errno);
    }
  }
  for (int i = 0; i < 3; i++) {
    if (fd[i] < 0) continue;
    if (fd[i] == i) {
      if (fcntl(i, F_SETFD, 0) != 0) ChildFail(report_fd, errno);
    } else if (dup2(fd[i], i) < 0) {
      ChildFail(report_fd, errno);
    }
  }
  for (int i = 0; i < 3; i++)
    if (io.close_in_child[i] >= 3) close(io.close_in_child[i]);
}

[[noreturn]] void Child(const ExecICmd &cmd, const ExecIStdio &io, EXEC_CALLBACK callback,
                        int report_fd) {
  // The caller's thread may block signals that the program expects.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ChildStdio(io, report_fd);
  if (callback != nullptr) {
    int rc = callback();
    if (rc != 0) _exit(rc);
  }
  char *const *envp = cmd.own_env ? cmd.envp.data() : environ;
  int err = ENOENT;
  for (const std::string &name : cmd.candidates) {
    execve(name.c_str(), cmd.argv.data(), envp);
    err = errno;
  }
  ChildFail(report_fd, err);
}

// ---- the parent ----

// Reads the child's report: end of file when its execve succeeded (the
// pipe closes on exec) or it ended otherwise, an errno when execve failed.
// On a blocking descriptor this waits for the child's execve.
void ReportExecFailure(int report_fd, const std::string &path) {
  int err = 0;
  ssize_t n;
  do {
    n = read(report_fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  // a failed system call, as pipe and fork: a plain line from level 2
  if (n == static_cast<ssize_t>(sizeof err))
    DPTRC(2, tf, cU("%s: execve \"%s\" failed (%d: %s)\n"), cU("ExecIChild"),
          A7sToUcsVola(path.c_str()), err, ErrText(err));
}

// Forks; the child runs body and never returns. The parent gets the pid or
// -1 (errno kept) and the read end of the child's report pipe.
template <class Body>
pid_t Fork(const char *name, int *report_r, Body body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    DPTRC(2, tf, cU("%s: pipe() system call failed: %d: %s\n"), A7sToUcsVola(name), err,
          ErrText(err));
    errno = err;
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    body(report[1]);
  }
  int err = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    DPTRC(2, tf, cU("%s: fork() system call failed: %d: %s\n"), A7sToUcsVola(name), err,
          ErrText(err));
    errno = err;
    return -1;
  }
  *report_r = report[0];
  return pid;
}

// A collected child's report is complete: the child wrote it (one atomic
// write) before it ended.
int Reap(pid_t pid, int options, int *wstatus) {
  pid_t got;
  do {
    got = waitpid(pid, wstatus, options);
  } while (got < 0 && errno == EINTR);
  if (got > 0 || (got < 0 && errno == ECHILD)) {
    int err = errno;
    ExecChild c = Forget(pid);
    if (c.report >= 0) {
      ReportExecFailure(c.report, c.path);
      close(c.report);
    }
    errno = err;
  }
  return got;
}

}  // namespace

int ExecPPipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0 ? 0 : -1; }

void ExecPClose(int fd) { close(fd); }

const char *ExecPGetPath(void) { return getenv("PATH"); }

int ExecPStart(const char *name, const ExecICmd &cmd, const ExecIStdio &io, EXEC_CALLBACK callback,
               EXEC_PID *pid) {
  int report_r = -1;
  pid_t child = Fork(name, &report_r, [&](int report_w) { Child(cmd, io, callback, report_w); });
  int err = errno;
  for (int fd : io.close_in_parent)
    if (fd >= 0) close(fd);
  *pid = child;
  if (child < 0) {
    errno = err;
    return EXEC_ESYSCALL;
  }
  // The child runs the caller's callback before its execve, and the
  // callback may wait for this caller: the report is read once the child
  // is collected, never waited for here.
  fcntl(report_r, F_SETFL, O_NONBLOCK);
  Remember(child, report_r, cmd.path);
  DPTRC(2, tf, cU("%s: fork %s (pid %d)\n"), A7sToUcsVola(name), A7sToUcsVola(cmd.path.c_str()),
        static_cast<int>(child));
  return EXEC_OK;
}

int ExecPPopen(const std::string &command, bool read_mode, FILE **stream, EXEC_PID *pid) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int err = errno;
    DPTRC(2, tf, cU("%s: pipe() system call failed: %d: %s\n"), cU("ExecPopen"), err, ErrText(err));
    errno = err;
    return EXEC_ESYSCALL;
  }
  int keep = read_mode ? fds[0] : fds[1];
  int give = read_mode ? fds[1] : fds[0];
  ExecIStdio io;
  io.fd[read_mode ? 1 : 0] = give;
  const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
  int report_r = -1;
  pid_t child = Fork("ExecPopen", &report_r, [&](int report_w) {
    ChildStdio(io, report_w);
    execve("/bin/sh", const_cast<char *const *>(argv), environ);
    ChildFail(report_w, errno);
  });
  int err = errno;
  close(give);
  if (child < 0) {
    close(keep);
    errno = err;
    return EXEC_ESYSCALL;
  }
  // No callback runs here: the shell's execve follows the fork at once.
  ReportExecFailure(report_r, "/bin/sh");
  close(report_r);
  Remember(child);
  *pid = child;
  *stream = fdopen(keep, read_mode ? "r" : "w");
  if (*stream == nullptr) {
    // The caller gets no stream and no pid to collect: end and collect the
    // child here rather than leave a zombie.
    err = errno;
    kill(child, SIGKILL);
    Reap(child, 0, nullptr);
    close(keep);
    *pid = 0;
    errno = err;
  }
  DPTRC(2, tf, cU("%s: popen: %s (pid %d)\n"), cU("ExecPopen"), A7sToUcsVola(command.c_str()),
        static_cast<int>(child));
  return EXEC_OK;
}

int ExecPWaitForProcess(EXEC_PID pid, int timeout_ms, int *status) {
  *status = 0;
  int remaining = timeout_ms;
  for (;;) {
    int wstatus = 0;
    pid_t got = Reap(pid, timeout_ms == -1 ? 0 : WNOHANG, &wstatus);
    if (got < 0) {
      int err = errno;
      DPTRC(2, tf, cU("%s: waitpid(%d) failed: errno %d (%s)\n"), cU("ExecPWaitForProcess"), pid,
            err, ErrText(err));
      errno = err;
      return EXEC_ESYSCALL;
    }
    if (got == 0) {
      if (remaining <= 0) return EXEC_ETIMEOUT;
      DPTRC(3, tf, cU("%s: pid %d timeout: %d\n"), cU("ExecPWaitForProcess"), pid, remaining);
      int step = remaining > 10000 ? 1000 : remaining > 5000 ? 500 : remaining > 1000 ? 100 : 50;
      NiWait(step);
      remaining -= step;
      continue;
    }
    if (WIFEXITED(wstatus)) {
      *status = WEXITSTATUS(wstatus);
      return EXEC_OK;
    }
    if (WIFSIGNALED(wstatus)) {
      DPTRC(2, tf, cU("%s: process %d caught signal %d\n"), cU("ExecPWaitForProcess"), pid,
            WTERMSIG(wstatus));
      return EXEC_ESIGNAL;
    }
  }
}

int ExecPDetachProcess(EXEC_PID pid) {
  if (Reap(pid, WNOHANG, nullptr) < 0) {
    int err = errno;
    DPTRC(2, tf, cU("%s: waitpid(%d) failed: errno %d (%s)\n"), cU("ExecPWaitForProcess"), pid, err,
          ErrText(err));
    errno = err;
    return EXEC_ESYSCALL;
  }
  return EXEC_OK;
}

int ExecPCleanupZombies(void) {
  std::vector<pid_t> ours;
  {
    std::lock_guard<std::mutex> lock(exec_children_mtx);
    for (const ExecChild &c : exec_children) ours.push_back(c.pid);
  }
  for (pid_t pid : ours)
    if (Reap(pid, WNOHANG, nullptr) > 0) DPTRC(3, tf, cU("child zombie with pid %d died\n"), pid);
  return EXEC_OK;
}

int ExecPKillProcess(EXEC_PID pid, int type) {
  static const int signals[] = {SIGINT, SIGABRT, SIGKILL, SIGTERM, SIGUSR1, SIGUSR2};
  if (type < 1 || type > 6) {
    DPTRC(2, tf, cU("ExecPKillProcess: illegal type: %d\n"), type);
    return EXEC_ESYSCALL;
  }
  int sig = signals[type - 1];
  if (kill(pid, sig) != 0) {
    DPTRC(2, tf, cU("ExecPKillProcess(%d,%d) failed\n"), pid, sig);
    return EXEC_ESYSCALL;
  }
  return EXEC_OK;
}

int ExecPProcessAlive(EXEC_PID pid) { return kill(pid, 0) == 0 || errno != ESRCH ? 1 : 0; }

int ExecPSuicide(void) {
  if (kill(getpid(), SIGABRT) != 0) {
    DPTRC(2, tf, cU("ExecPSuicide failed: %d\n"), errno);
    return EXEC_ESYSCALL;
  }
  return EXEC_OK;
}

EXEC_PID ExecPGetOwnPid(void) { return getpid(); }
