// dlopen beneath the loader.

#include <dlfcn.h>

#include <new>

#include "krn/dl/dl.h"
#include "zorresult.h"
#include "zoruc.h"

void *DlPOpen(const ZOR_UC *path, int flags) {
  // Flags that ask for no binding at all give dlopen a mode without one: it
  // refuses them with its own text, as callers of the loader expect.
  int mode = 0;
  if (flags & DL_NOW)
    mode |= RTLD_NOW;
  else if (flags & (DL_LAZY | DL_LAZY2))
    mode |= RTLD_LAZY;
  if (flags & DL_GLOBAL) mode |= RTLD_GLOBAL;
  if (flags & DL_LOCAL) mode |= RTLD_LOCAL;
  if (flags & DL_NOLOAD) mode |= RTLD_NOLOAD;
  if (flags & DL_NODELETE) mode |= RTLD_NODELETE;
  dlerror();  // clear a stale text so that the next one is ours
  return dlopen(UcToSys(path).c_str(), mode);
}

void *DlPSym(void *lib, const char *name) {
  dlerror();
  return dlsym(lib, name);
}

int DlPClose(void *lib) { return dlclose(lib); }

#if ZOR_UC_WIDTH == 16
namespace {
// The loader's text in system characters: the calling thread's, as dlerror
// keeps it, and readable after the thread ended until a later thread takes
// its slot.
ZorLasting<ZorResultStore<std::basic_string<ZOR_UC>>> gErrorCopy;
}  // namespace
#endif

const ZOR_UC *DlPError(void) {
  const char *text = dlerror();
  if (text == nullptr) return nullptr;
#if ZOR_UC_WIDTH == 16
  // Without room for the copy there is still a failure to name: "?".
  std::basic_string<ZOR_UC> *copy = gErrorCopy.value.MineOrNull();
  if (copy == nullptr) return cU("?");
  try {
    *copy = SysToUc(text).c_str();
  } catch (const std::bad_alloc &) {
    return cU("?");
  }
  return copy->c_str();
#else
  return text;
#endif
}
