// Platform functions of the UTF-16 library (internal). The POSIX forms live
// in nlsuipux.cpp; the Windows build brings its own.
#pragma once

// The process id shown in the header of every diagnostic message.
int NlsuiPGetPid();

// The process environment as the C library keeps it (null-terminated array
// of "NAME=value" strings), or null when the process has none. Read only.
char **NlsuiPEnviron();
