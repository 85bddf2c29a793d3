// POSIX forms of the UTF-16 library's platform functions (see nlsuip.h).
#include <unistd.h>

#include <cstdio>

#include "i18n/zoru16/nlsuip.h"

extern char **environ;

void NlsuiPWriteErr(const char *text, size_t len) {
  flockfile(stderr);
  std::fwrite(text, 1, len, stderr);
  std::fputc('\n', stderr);
  funlockfile(stderr);
}

int NlsuiPGetPid() { return static_cast<int>(getpid()); }

char **NlsuiPEnviron() { return environ; }
