// dlopen beneath the loader.

#include <dlfcn.h>

#include "krn/dl/dl.h"

void *DlPOpen(const ZOR_UC *path, int flags) {
  int mode = 0;
  if (flags & DL_NOW) mode |= RTLD_NOW;
  else if (flags & (DL_LAZY | DL_LAZY2)) mode |= RTLD_LAZY;
  else mode |= RTLD_LAZY;
  if (flags & DL_GLOBAL) mode |= RTLD_GLOBAL;
  if (flags & DL_LOCAL) mode |= RTLD_LOCAL;
  if (flags & DL_NOLOAD) mode |= RTLD_NOLOAD;
  if (flags & DL_NODELETE) mode |= RTLD_NODELETE;
  dlerror();  // clear a stale text so that the next one is ours
  return dlopen(path, mode);
}

void *DlPSym(void *lib, const char *name) {
  dlerror();
  return dlsym(lib, name);
}

int DlPClose(void *lib) { return dlclose(lib); }

const char *DlPError(void) { return dlerror(); }
