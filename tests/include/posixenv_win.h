// The few POSIX calls that portable suites use for their fixtures, in the
// Windows build's C run time: environment changes and a fresh directory.
// Force-included into Windows test programs built from those suites.
#pragma once

#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

inline int setenv(const char *name, const char *value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable in this run time.
inline int unsetenv(const char *name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// The pattern's trailing "XXXXXX" made unique and the directory created.
inline char *mkdtemp(char *pattern) {
  if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0) return nullptr;
  return _mkdir(pattern) == 0 ? pattern : nullptr;
}
