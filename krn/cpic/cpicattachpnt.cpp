// Platform layer of the CPI-C attach, Windows build: the argument vector of
// the process's command line, and the thread keys' destructors at a
// thread's end (the DLL runs them itself, from its thread detach).
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "krn/cpic/cpicattachp.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/ntport/ntutil.h"
#include "krn/thr/thr.h"

namespace {

// The command line's arguments as UTF-8 copies for the CPI-C settings,
// null-terminated. Written by the attach on the thread that initialises
// the library and freed at the process's end, as the argument vector it
// stems from.
char **narrow_argv = nullptr;
int narrow_argc = 0;

void FreeNarrow() {
  if (narrow_argv == nullptr) return;
  for (int i = 0; i < narrow_argc; i++) std::free(narrow_argv[i]);
  std::free(narrow_argv);
  narrow_argv = nullptr;
  narrow_argc = 0;
}

// A UTF-8 copy of text; null when it cannot be converted or allocated.
char *Utf8Copy(const wchar_t *text) {
  const int need = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return nullptr;
  char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(need)));
  if (copy != nullptr &&
      WideCharToMultiByte(CP_UTF8, 0, text, -1, copy, need, nullptr, nullptr) != need) {
    std::free(copy);
    copy = nullptr;
  }
  return copy;
}

}  // namespace

char **CpicPProgramArgv() {
  if (narrow_argv != nullptr) return narrow_argv;
  int count = 0;
  wchar_t **wide = NtGetCommandLineArgs(&count);
  if (wide == nullptr || count <= 0) return nullptr;
  narrow_argv = static_cast<char **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
  if (narrow_argv == nullptr) return nullptr;
  narrow_argc = count;
  for (int i = 0; i < count; i++) {
    narrow_argv[i] = Utf8Copy(wide[i]);
    if (narrow_argv[i] == nullptr) {
      // A vector with a hole would end early at it: none rather than part.
      FreeNarrow();
      return nullptr;
    }
  }
  return narrow_argv;
}

char **CpicPKeptArgv() { return narrow_argv; }

void CpicPForgetArgv() {
  // The settings must not go on reading a freed vector.
  if (narrow_argv != nullptr && StGetArgv() == narrow_argv) StSetArgv(nullptr);
  FreeNarrow();
  NtFreeCommandLineArgs();
}

void CpicPProcessEnd() { CpicPForgetArgv(); }

void CpicPThreadEnd() { ThrCleanupKeyMem(); }
