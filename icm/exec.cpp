// Process start, portable layer: argument checks and the conversion of
// program, arguments and environment to the 7-bit vectors the child gets.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "icm/execint.h"
#include "krn/dptrc/dptrc.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("execxx_mt");

namespace {

// One byte per unit of text: the string is sized before the conversion, which writes straight into
// its buffer and is given "#" as the substitute. The allocation may throw, so callers turn
// std::bad_alloc into EXEC_ENOMEM.
std::string ToA7(const ZOR_UC *text) {
  std::string out(strlenUc(text), '\0');
  UcsToA7sSubst(out.data(), text, '#');
  return out;
}

// The pointers aim into the strings' own buffers, so they hold only while strings is neither
// changed nor destroyed. Call this after the last push_back, since a growing vector moves its
// strings. The closing null is the end mark that an argv or envp vector needs.
void PointInto(std::vector<std::string> &strings, std::vector<char *> *vec) {
  vec->clear();
  for (std::string &s : strings) vec->push_back(s.data());
  vec->push_back(nullptr);
}

// PATH is fetched only for a search; without one the program is taken as given.
int Spawn(const char *name, const ZOR_UC *program, const ZOR_UC *const argv[],
          const ZOR_UC *const envp[], bool search, EXEC_CALLBACK callback, const ExecIStdio &io,
          EXEC_PID *pid) {
  ExecICmd cmd;
  int rc = ExecIBuild(program, argv, envp, search, search ? ExecPGetPath() : nullptr, &cmd);
  if (rc != EXEC_OK) {
    // ExecPStart is not reached on this path, so the child's pipe ends have to be closed here, or
    // they would stay open in the parent.
    for (int fd : io.close_in_parent)
      if (fd >= 0) ExecPClose(fd);
    return rc;
  }
  return ExecPStart(name, cmd, io, callback, pid);
}

// Collects a null-ended list of arguments into a vector.
int CollectArgs(va_list ap, std::vector<const ZOR_UC *> *args) {
  for (;;) {
    const ZOR_UC *arg = va_arg(ap, const ZOR_UC *);
    if (arg == nullptr) break;
    // Tested only once a further non-null argument has been read, so exactly EXEC_MAX_ARGS
    // arguments still pass.
    if (args->size() == EXEC_MAX_ARGS) {
      DPTRCERR_IN(kIcmModule, tf, cU("maximum number of parameters exceeded"));
      return EXEC_ETOOMANY;
    }
    args->push_back(arg);
  }
  args->push_back(nullptr);
  return EXEC_OK;
}

}  // namespace

// Fills cmd with converted copies, so the caller's texts are not needed afterwards. When memory
// runs out, the handlers of the function's try block return EXEC_ENOMEM and cmd may be left half
// filled.
int ExecIBuild(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
               bool search, const char *path_env, ExecICmd *cmd) try {
  cmd->path = ToA7(program);
  cmd->args.clear();
  if (argv != nullptr) {
    for (size_t i = 0; argv[i] != nullptr; i++) cmd->args.push_back(ToA7(argv[i]));
  } else {
    // Without an argv the child gets one argument, the last part of the path: "/usr/bin/env" gives
    // "env", and a name without a slash is used whole.
    size_t slash = cmd->path.rfind('/');
    cmd->args.push_back(slash == std::string::npos ? cmd->path : cmd->path.substr(slash + 1));
  }
  PointInto(cmd->args, &cmd->argv);
  cmd->envs.clear();
  // A null envp and an empty one both leave just the closing null in cmd->envp; own_env keeps the
  // two cases apart.
  cmd->own_env = envp != nullptr;
  if (envp != nullptr)
    for (size_t i = 0; envp[i] != nullptr; i++) cmd->envs.push_back(ToA7(envp[i]));
  PointInto(cmd->envs, &cmd->envp);
  cmd->candidates.clear();
  // A program containing a slash is never searched for. For "ls" and the path "/bin::/opt" the
  // candidates are "/bin/ls", "ls" and "/opt/ls", in that order: an empty element stands for the
  // current directory.
  if (search && path_env != nullptr && cmd->path.find('/') == std::string::npos) {
    const char *element = path_env;
    for (;;) {
      const char *end = std::strchr(element, ':');
      size_t len = end != nullptr ? static_cast<size_t>(end - element) : std::strlen(element);
      if (len == 0)
        cmd->candidates.push_back(cmd->path);
      else
        cmd->candidates.push_back(std::string(element, len) + "/" + cmd->path);
      if (end == nullptr) break;
      element = end + 1;
    }
  } else {
    cmd->candidates.push_back(cmd->path);
  }
  return EXEC_OK;
} catch (const std::bad_alloc &) {
  return EXEC_ENOMEM;
} catch (const std::length_error &) {
  return EXEC_ENOMEM;
}

int ExecRunPrg(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
               EXEC_PID *pid) {
  return ExecSpawnPrg(program, argv, envp, nullptr, nullptr, nullptr, nullptr, pid);
}

int ExecRunPrgWithCallback(const ZOR_UC *program, const ZOR_UC *const argv[],
                           const ZOR_UC *const envp[], EXEC_CALLBACK callback, EXEC_PID *pid) {
  return ExecSpawnPrg(program, argv, envp, callback, nullptr, nullptr, nullptr, pid);
}

namespace {

// The collected vector is never null, so the default argument of ExecIBuild does not apply here:
// the caller's list has to begin with the program's own name as argument 0.
int RunPrg2(const ZOR_UC *program, const ZOR_UC *const envp[], EXEC_CALLBACK callback,
            EXEC_PID *pid, va_list ap) {
  if (program == nullptr || pid == nullptr) return EXEC_EINVAL;
  std::vector<const ZOR_UC *> args;
  int rc = CollectArgs(ap, &args);
  if (rc != EXEC_OK) return rc;
  return ExecRunPrgWithCallback(program, args.data(), envp, callback, pid);
}

}  // namespace

// The variable arguments must be const ZOR_UC pointers closed by a null pointer of that type, as
// CollectArgs reads on until it meets one.
int ExecRunPrg2(const ZOR_UC *program, const ZOR_UC *const envp[], EXEC_PID *pid, ...) {
  va_list ap;
  va_start(ap, pid);
  int rc = RunPrg2(program, envp, nullptr, pid, ap);
  va_end(ap);
  return rc;
}

int ExecRunPrg2WithCallback(const ZOR_UC *program, const ZOR_UC *const envp[],
                            EXEC_CALLBACK callback, EXEC_PID *pid, ...) {
  va_list ap;
  va_start(ap, pid);
  int rc = RunPrg2(program, envp, callback, pid, ap);
  va_end(ap);
  return rc;
}

// For each non-null stdin_w, stdout_r or stderr_r a pipe is made and the parent's end is handed
// back, which the caller then has to close. On failure these three are not written and *pid is -1,
// unless the arguments themselves were refused.
int ExecSpawnPrg(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
                 EXEC_CALLBACK callback, int *stdin_w, int *stdout_r, int *stderr_r,
                 EXEC_PID *pid) {
  if (program == nullptr || pid == nullptr) return EXEC_EINVAL;
  *pid = -1;
  int *parent_end[3] = {stdin_w, stdout_r, stderr_r};
  static const char *const which[3] = {"in", "out", "err"};
  ExecIStdio io;
  // -1 marks an end not yet made, so close_made can run after a failure at any of the three pipes.
  int made[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  auto close_made = [&]() {
    for (auto &p : made)
      for (int fd : p)
        if (fd >= 0) ExecPClose(fd);
  };
  for (int i = 0; i < 3; i++) {
    if (parent_end[i] == nullptr) continue;
    if (ExecPPipe(made[i]) != 0) {
      // Tracing and closing may change errno, so the pipe's error is kept and put back for the
      // caller.
      int err = errno;
      DPTRC(2, tf, cU("%s: pipe(%s) system call failed: %d: %s\n"), cU("ExecIRunPrg"),
            A7sToUcsVola(which[i]), err, A7sToUcsVola(std::strerror(err)));
      close_made();
      errno = err;
      return EXEC_ESYSCALL;
    }
    // stdin: the child reads [0], the parent writes [1]; stdout and stderr
    // the other way round.
    int child = i == 0 ? made[i][0] : made[i][1];
    io.fd[i] = child;
    io.close_in_parent[i] = child;
  }
  // Spawn closes the child's ends in every case; the parent's ends stay
  // ours until they are handed back.
  int rc = Spawn("ExecIRunPrg", program, argv, envp, false, callback, io, pid);
  // Only the parent's ends are closed here; closing the child's ends again could hit a descriptor
  // that another thread has just been given.
  if (rc != EXEC_OK) {
    int err = errno;
    for (int i = 0; i < 3; i++)
      if (parent_end[i] != nullptr) ExecPClose(i == 0 ? made[i][1] : made[i][0]);
    errno = err;
    return rc;
  }
  for (int i = 0; i < 3; i++)
    if (parent_end[i] != nullptr) *parent_end[i] = i == 0 ? made[i][1] : made[i][0];
  return EXEC_OK;
}

// Uses the caller's descriptors instead of pipes and searches PATH. A negative descriptor means
// none is given for that stream. None is entered in close_in_parent, so they stay the caller's to
// close.
int ExecSpawnPrg2(const ZOR_UC *program, const ZOR_UC *const argv[], const ZOR_UC *const envp[],
                  EXEC_CALLBACK callback, int stdin_fd, int stdout_fd, int stderr_fd,
                  EXEC_PID *pid) {
  if (program == nullptr || *program == 0 || pid == nullptr) return EXEC_EINVAL;
  *pid = -1;
  ExecIStdio io;
  int given[3] = {stdin_fd, stdout_fd, stderr_fd};
  for (int i = 0; i < 3; i++) {
    io.fd[i] = given[i] >= 0 ? given[i] : -1;
    // Descriptors 0 to 2 are left out because they are the child's standard streams: with stdin_fd
    // 5 and stdout_fd 1, only 5 is listed for closing.
    io.close_in_child[i] = given[i] >= 3 ? given[i] : -1;
  }
  return Spawn("ExecIRunPrg2", program, argv, envp, true, callback, io, pid);
}

int ExecPopen(const ZOR_UC *command, const ZOR_UC *mode, FILE **stream, EXEC_PID *pid) {
  if (command == nullptr || mode == nullptr || stream == nullptr || pid == nullptr)
    return EXEC_EINVAL;
  *stream = nullptr;
  std::string cmd;
  try {
    cmd = ToA7(command);
  } catch (const std::bad_alloc &) {
    return EXEC_ENOMEM;
  }
  // Only the first unit of mode counts: "r" asks for reading, anything else for writing.
  return ExecPPopen(cmd, mode[0] == 'r', stream, pid);
}

int ExecPclose(EXEC_PID pid, FILE *stream, int timeout_ms, int *status) {
  if (stream == nullptr || status == nullptr) return EXEC_EINVAL;
  // Closed before the wait, so that a child reading from the stream meets its end and can finish.
  // The stream must not be used afterwards, even when fclose reports an error.
  if (std::fclose(stream) != 0) return EXEC_EINVAL;
  return ExecWaitForProcess(pid, timeout_ms, status);
}

int ExecWaitForProcess(EXEC_PID pid, int timeout_ms, int *status) {
  // POSIX process calls take 0 and negative ids as process groups or any child, so these are
  // refused here and in the functions below.
  if (pid <= 0 || status == nullptr) return EXEC_EINVAL;
  return ExecPWaitForProcess(pid, timeout_ms, status);
}

int ExecDetachProcess(EXEC_PID pid) {
  if (pid <= 0) return EXEC_EINVAL;
  return ExecPDetachProcess(pid);
}

int ExecCleanupZombies(void) { return ExecPCleanupZombies(); }

int ExecKillProcess(EXEC_PID pid, int type) {
  if (pid <= 0) return EXEC_EINVAL;
  return ExecPKillProcess(pid, type);
}

int ExecProcessAlive(EXEC_PID pid) {
  if (pid <= 0) return EXEC_PID_INVALID;
  return ExecPProcessAlive(pid);
}

int ExecSuicide(void) { return ExecPSuicide(); }

EXEC_PID ExecGetOwnPid(void) { return ExecPGetOwnPid(); }

// Checks its arguments but has no information to give: info stays unwritten.
int ExecGetProcessInfo(EXEC_PID pid, void *info) {
  if (pid <= 0 || info == nullptr) return EXEC_EINVAL;
  return EXEC_ENOTSUPP;
}

// The result comes from malloc and is the caller's to free; null means a null text or no memory.
char *ExecStrdupUcsToA7s(const ZOR_UC *text) {
  if (text == nullptr) return nullptr;
  auto *out = static_cast<char *>(std::malloc(strlenUc(text) + 1));
  if (out != nullptr) UcsToA7sSubst(out, text, '#');
  return out;
}

char *ExecStrdupUcsToUtf8s(const ZOR_UC *text) {
  if (text == nullptr) return nullptr;
  // Five bytes per unit and five spare, so 3 units get 20 bytes; a 16-bit unit needs at most 3 in
  // UTF-8.
  size_t size = strlenUc(text) * 5 + 5;
  auto *out = static_cast<char *>(std::malloc(size));
  if (out == nullptr) return nullptr;
  unsigned written = 0;
  UcsToUtf8sFast(out, static_cast<unsigned>(size), &written, text);
  return out;
}
