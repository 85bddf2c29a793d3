// Windows forms of the UTF-16 library's platform functions (see nlsuip.h).
#include <process.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdio>

#include "i18n/zoru16/nlsuip.h"

void NlsuiPWriteErr(const char *text, size_t len) {
  _lock_file(stderr);
  std::fwrite(text, 1, len, stderr);
  std::fputc('\n', stderr);
  _unlock_file(stderr);
}

int NlsuiPGetPid() { return static_cast<int>(GetCurrentProcessId()); }

char **NlsuiPEnviron() { return _environ; }
