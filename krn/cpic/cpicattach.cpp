// Process and thread attach of the CPI-C layer.
#include "krn/cpic/cpicattach.h"

#include <cstring>
#include <mutex>

#include "krn/cpic/cpicattachp.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/dptrc/err.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

namespace {

// The attach runs once per process. Callers that come at once wait for the
// first one's attach, so that none is told the layer is attached while it
// is still being set up. Not call_once: a test's reset starts it afresh.
std::mutex attach_mtx;
bool attach_done = false;  // under attach_mtx

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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
  std::lock_guard<std::mutex> guard(attach_mtx);
  if (attach_done) return 1;
  attach_done = true;
  if (argv == nullptr) argv = CpicPProgramArgv();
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
  CpicPThreadEnd();
  return 1;
}

int ZOR_CPIC_PROCESS_DETACH() {
  ZOR_CPIC_THREAD_DETACH();
  // The registrations' select set and wake-up channel are NI objects: NI
  // releases them only while it runs. The table itself holds no NI object
  // of its own (NiExit closes its handles), so it goes after NI.
  STIExitSelSet();
  NiExit();
  ErrProExit();
  CpicProExit();
  CpicTrcProcExit();
  CpicPProcessEnd();
  return 1;
}

void CpicAttachReset() {
  std::lock_guard<std::mutex> guard(attach_mtx);
  attach_done = false;
  CpicPForgetArgv();
}

char **CpicAttachArgv() { return CpicPKeptArgv(); }
