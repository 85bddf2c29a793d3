// Platform functions of the UTF-16 library (internal). The POSIX forms live
// in nlsuipux.cpp; the Windows build brings its own.
#pragma once

#include <cstddef>

// The process id shown in the header of every diagnostic message.
int NlsuiPGetPid();

// Writes text and a newline to stderr in one piece (threads do not mix
// their lines).
void NlsuiPWriteErr(const char *text, size_t len);

// The process environment as the C library keeps it (null-terminated array
// of "NAME=value" strings), or null when the process has none. Read only.
char **NlsuiPEnviron();
