// Process and thread attach of the CPI-C layer.
#include "krn/cpic/cpicattach.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/dptrc/err.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"
#include "krn/uxport/spawn.h"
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
