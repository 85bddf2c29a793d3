// Platform layer of the CPI-C attach, POSIX build: the program name as
// "/bin/ps" shows it.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "krn/cpic/cpicattach.h"
#include "krn/cpic/cpicattachp.h"
#include "krn/uxport/spawn.h"

namespace {

// Written by the attach on the thread that initialises the library, once;
// the Java side serialises INIT, so these need no lock.
char ps_line[CPIC_PS_LINE_SIZE];
char *ps_argv[2] = {nullptr, nullptr};

// A "ps" that does not answer must not hold the start-up: it gets this
// long, then it is ended and the program stays without a name.
constexpr int kPsWaitMs = 2000;

// The program name of this process as "ps" shows it (the command column of
// its second line). Only the "ps" child started here is waited for, and
// only within the bound.
void FindProgramName() {
  char pid[16], ps[] = "/bin/ps", p[] = "-p";
  snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  char *const argv[] = {ps, p, pid, nullptr};
  pid_t child = -1;
  int fd = -1;
  if (UxSpawnReader(argv, true, &child, &fd) != 0) return;
  const long long end = UxNowMs() + kPsWaitMs;
  char out[2 * CPIC_PS_LINE_SIZE];
  size_t got = 0;
  UxReadWithin(fd, out, sizeof out - 1, false, end, &got);
  close(fd);
  UxReapWithin(child, end);
  out[got] = '\0';
  const char *second = std::strchr(out, '\n');
  if (second != nullptr && CpicPsName(second + 1, ps_line, sizeof ps_line)) ps_argv[0] = ps_line;
}

}  // namespace

char **CpicPProgramArgv() {
  if (ps_argv[0] == nullptr) FindProgramName();
  return CpicPKeptArgv();
}

char **CpicPKeptArgv() { return ps_argv[0] != nullptr ? ps_argv : nullptr; }

void CpicPForgetArgv() {
  ps_argv[0] = nullptr;
  ps_line[0] = '\0';
}

// The name lives in static storage: nothing to free at the end.
void CpicPProcessEnd() {}

void CpicPThreadEnd() {}
