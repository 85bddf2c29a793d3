// Loader table, function look-up, interfaces and their trace lines.

#include <cerrno>
#include <cstring>
#include <mutex>

#include "krn/dl/dl.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "i18n/zoru16/strrfb.h"

namespace {

struct DlSlot {
  unsigned char state;  // 0 never used, 1 free, 2 loaded
  char path[DL_MAX_PATH + 1];
  void *lib;
};

struct DlInterface {
  int count;  // users; 0: the slot is free
  DL_HDL handle;
  char path[128];
};

DlSlot dlTab[DL_MAX_LIBS];
DlInterface dlIfTab[DL_MAX_INTERFACES];
bool dlTabReady;
// Guards both tables. Recursive: the interface functions call the loader.
std::recursive_mutex dlMtx;

const char kComponent[] = "DL (Dynamic Loader)";

bool Loaded(DL_HDL h) { return h >= 0 && h < DL_MAX_LIBS && dlTab[h].state == 2; }

}  // namespace

int DlLoadLib(const ZOR_UC *path, DL_HDL *handle) { return DlLoadLib2(path, handle, DL_LAZY); }

int DlLoadLib2(const ZOR_UC *path, DL_HDL *handle, int flags) {
  if (handle) *handle = -1;
  if (!path || !handle) return DLEINVAL;
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  if (!dlTabReady) {
    for (auto &s : dlTab) s.state = 1;
    dlTabReady = true;
  }
  int slot = 0;
  while (slot < DL_MAX_LIBS && dlTab[slot].state == 2) slot++;
  if (slot == DL_MAX_LIBS) {
    DPTRCERR(tf, "%s: no free handle (max %d)", "DlLoadLib", DL_MAX_LIBS);
    return DLENOSLOT;
  }
  if (strlen(path) > DL_MAX_PATH) {
    DPTRCERR(tf, "%s: path too long (max %d)", "DlLoadLib", DL_MAX_PATH + 1);
    return DLEINVAL;
  }
  errno = 0;
  void *lib = DlPOpen(path, flags);
  if (lib) {
    DlSlot &s = dlTab[slot];
    s.lib = lib;
    s.state = 2;
    strcpy_sRFB(s.path, sizeof s.path, path);
    *handle = slot;
    DPTRC(2, tf, "%s() success: %s(\"%.256s\"), hdl %d\n", "DlLoadLib", "dlopen", path, slot);
    return DL_OK;
  }

  const int e = errno;
  const char *loaderText = DlPError();
  char failure[600], third[200];
  if (loaderText) {
    char fourth[160] = "";
    if (e != 0) snprintf_sRFB(fourth, sizeof fourth, " (errno=%d,%.120s)", e, strerror(e));
    snprintf_sRFB(failure, sizeof failure, "%.30s(\"%.120s\") FAILED\n  \"%.200s\" %.80s", "dlopen", path,
                  loaderText, fourth);
  } else {
    if (e != 0) snprintf_sRFB(third, sizeof third, "errno=%d, %.120s", e, strerror(e));
    else strcpy_sRFB(third, sizeof third, "<unknown error>");
    snprintf_sRFB(failure, sizeof failure, "%.30s(\"%.120s\") FAILED\n  \"%.200s\" %.80s", "dlopen", path,
                  third, "");
  }
  DPTRCERR(tf, "%s - %s\n", "DlLoadLib()==DLENOACCESS", failure);
  // The loader's text carries the path, which may hold '%': it goes in as an
  // argument, never as the format.
  ErrSet(kComponent, 4, __FILE__, __LINE__, "DlLoadLib()==DLENOACCESS", DLENOACCESS, "%.512s", failure);
  return DLENOACCESS;
}

int DlLoadFunc(DL_HDL handle, const char *name, int, DL_FUNC *func) {
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  if (!Loaded(handle) || !name) {
    DPTRCERR(tf, "DlLoadFunc: invalid handle (%d)", handle);
    return DLEINVAL;
  }
  void *sym = DlPSym(dlTab[handle].lib, name);
  if (!sym) {
    const char *text = DlPError();
    DPTRC(3, tf, "DlLoadFunc: dlsym(%.128s)= %.512s -> DLENOACCESS\n", name, text ? text : "");
    return DLENOACCESS;
  }
  if (func) *func = reinterpret_cast<DL_FUNC>(sym);
  DPTRC(3, tf, "DlLoadFunc (%s) from %s\n", name, dlTab[handle].path);
  return DL_OK;
}

int DlUnloadLib(DL_HDL *handle) {
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  DL_HDL h = handle ? *handle : -1;
  if (!Loaded(h)) {
    DPTRCERR(tf, "DlUnloadLib: invalid handle (%d)", h);
    return DLEINVAL;
  }
  DlSlot &s = dlTab[h];
  if (DlPClose(s.lib) != 0) {
    const char *text = DlPError();
    DPTRCERR(tf, "DlUnloadLib: dlclose(\"%.256s\"), hdl %d failed:\n    %.512s\n", s.path, h, text ? text : "");
    return DLEUNLOAD;
  }
  DPTRC(3, tf, "DlUnloadLib shared library (\"%.256s\"), hdl %d\n", s.path, h);
  s.state = 1;
  s.path[0] = '\0';
  s.lib = nullptr;
  *handle = -1;
  return DL_OK;
}

void *DlLoadInterface(const char *funcName, const ZOR_UC *path) {
  if (!funcName || !path) return nullptr;
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  DlInterface *slot = nullptr;
  bool fresh = false;
  for (auto &i : dlIfTab)
    if (i.count > 0 && strcmp(i.path, path) == 0) slot = &i;
  if (!slot) {
    for (auto &i : dlIfTab)
      if (i.count == 0) {
        slot = &i;
        break;
      }
    if (!slot) {
      DPTRCERR(tf, "DlLoadLib: no free handle (max %d)", DL_MAX_INTERFACES);
      return nullptr;
    }
    if (strlen(path) >= sizeof slot->path) {
      DPTRCERR(tf, "DlLoadLib: path too long (max %d)", static_cast<int>(sizeof slot->path));
      return nullptr;
    }
    if (DlLoadLib(path, &slot->handle) != DL_OK) return nullptr;
    strcpy_sRFB(slot->path, sizeof slot->path, path);
    fresh = true;
  }
  DL_FUNC f = nullptr;
  void *iface = nullptr;
  if (DlLoadFunc(slot->handle, funcName, 0, &f) == DL_OK && f)
    iface = reinterpret_cast<void *(*)(void)>(f)();
  if (fresh && !iface) {
    DlUnloadLib(&slot->handle);
    *slot = DlInterface{};
    return nullptr;
  }
  if (!f) return nullptr;
  slot->count++;
  return iface;
}

int DlUnloadInterface(const ZOR_UC *path) {
  if (!path) return DLEUNLOAD;
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  for (auto &i : dlIfTab) {
    if (i.count > 0 && strcmp(i.path, path) == 0) {
      if (--i.count > 0) return DL_OK;
      int rc = DlUnloadLib(&i.handle);
      i = DlInterface{};
      return rc;
    }
  }
  return DLEUNLOAD;
}

int DlSetParam(int parameter) { return parameter == 0 ? DL_OK : DLEPARAM; }

void CTrcStack2(FILE *handle, int) {
  {
    DpTrcEntry entry(DPTRC_FLOW);
    DpTrcNoTi(handle, "------------------ C-STACK ----------------------\n");
  }
  DpTrcEntry entry(DPTRC_FLOW);
  DpTrcNoTi(handle, "-------------------------------------------------\n");
}

void CTrcStack(FILE *handle) { CTrcStack2(handle, 0); }
