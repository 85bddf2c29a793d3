// Process and thread attach of the CPI-C layer.
#include "krn/cpic/cpicattach.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char **environ;

#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/dptrc/err.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

// The attach runs on the thread that initialises the library, once; the
// Java side serialises INIT, so these need no lock.
bool attach_done = false;
char ps_line[CPIC_PS_LINE_SIZE];
char *ps_argv[2] = {nullptr, nullptr};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A "ps" that does not answer must not hold the start-up: it gets this
// long, then it is ended and the program stays without a name.
constexpr int kPsWaitMs = 2000;

int MsLeft(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The program name of this process as "ps" shows it (the command column of
// its second line). Only the "ps" child started here is waited for, and
// only within the bound.
void FindProgramName() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  char pid[16], ps[] = "/bin/ps", p[] = "-p";
  snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  char *const argv[] = {ps, p, pid, nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, ps, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPsWaitMs);
  char out[2 * CPIC_PS_LINE_SIZE];
  size_t got = 0;
  while (got < sizeof out - 1) {
    pollfd in = {fds[0], POLLIN, 0};
    const int ready = poll(&in, 1, MsLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(fds[0], out + got, sizeof out - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (MsLeft(end) == 0) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    poll(nullptr, 0, 5);
  }
  out[got] = '\0';
  const char *second = std::strchr(out, '\n');
  if (second != nullptr && CpicPsName(second + 1, ps_line, sizeof ps_line))
    ps_argv[0] = ps_line;
}

}  // namespace

bool CpicPsName(const char *line, char *name, size_t size) {
  if (line == nullptr || name == nullptr || size == 0) return false;
  const char *p = line;
  for (int field = 0; field < 3; ++field) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0' || *p == '\r' || *p == '\n') return false;
    while (*p != '\0' && !IsBlank(*p) && *p != '\r' && *p != '\n') ++p;
  }
  while (IsBlank(*p)) ++p;
  if (*p == '\0' || *p == '\r' || *p == '\n') return false;
  // The command column runs to the line end: a name may hold blanks.
  size_t n = strcspn(p, "\r\n");
  if (n >= size) n = size - 1;
  std::memcpy(name, p, n);
  name[n] = '\0';
  return true;
}

int ZOR_CPIC_PROCESS_ATTACH(char **argv) {
  if (attach_done) return 1;
  attach_done = true;
  if (argv == nullptr && ps_argv[0] == nullptr) FindProgramName();
  if (argv == nullptr && ps_argv[0] != nullptr) argv = ps_argv;
  if (ThrProcInit() != 0) return 0;
  if (argv != nullptr && ZOR_CMACCP(argv) != 0) return 0;
  return ZOR_STINIT(argv, nullptr, nullptr, ' ') == 0 ? 1 : 0;
}

int ZOR_CPIC_THREAD_ATTACH() { return 1; }

int ZOR_CPIC_THREAD_DETACH() {
  CpicFreeGlob(nullptr);
  CpicTrcFree(nullptr);
  NiThrExit(nullptr);
  ErrClear();
  ErrFree();
  return 1;
}

int ZOR_CPIC_PROCESS_DETACH() {
  ZOR_CPIC_THREAD_DETACH();
  // The table goes before NI: its entries still hold NI handles.
  CpicProExit();
  CpicTrcProcExit();
  NiExit();
  ErrProExit();
  return 1;
}

void CpicAttachReset() {
  attach_done = false;
  ps_argv[0] = nullptr;
  ps_line[0] = '\0';
}

char **CpicAttachArgv() { return ps_argv[0] != nullptr ? ps_argv : nullptr; }
