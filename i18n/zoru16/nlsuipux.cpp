// POSIX forms of the UTF-16 library's platform functions (see nlsuip.h).
#include <unistd.h>

#include "i18n/zoru16/nlsuip.h"

extern char **environ;

int NlsuiPGetPid() { return static_cast<int>(getpid()); }

char **NlsuiPEnviron() { return environ; }
