// Loader table, function look-up, interfaces and their trace lines.

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

#include "krn/dl/dl.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "i18n/zoru16/strrfb.h"
#include "zoruc.h"

namespace {

// One loaded library. A DL_HDL is the index of its slot in dlTab; lib and path mean something only
// while state is 2.
struct DlSlot {
  unsigned char state;  // 0 never used, 1 free, 2 loaded
  ZOR_UC path[DL_MAX_PATH + 1];
  void *lib;
};

// One library shared by the users of an interface, found by its path. It owns the loader handle:
// the library is unloaded when the last user leaves, not before.
struct DlInterface {
  int count;  // users; 0: the slot is free
  DL_HDL handle;
  ZOR_UC path[128];
};

DlSlot dlTab[DL_MAX_LIBS];
DlInterface dlIfTab[DL_MAX_INTERFACES];
// Set by the first load, under dlMtx.
bool dlTabReady;
// Guards both tables. Recursive: the interface functions call the loader.
std::recursive_mutex dlMtx;

const ZOR_UC kComponent[] = cU("DL (Dynamic Loader)");
// The module of the loader's error records: the Windows loader's own name,
// else this file's (the build makes __FILE__ its bare name).
#ifdef _WIN32
const ZOR_UC kModule[] = cU("dlnt");
#else
const ZOR_UC kModule[] = cU(__FILE__);
#endif

// Details (function look-up, unloading): at level 3 and written with the
// entry level 3, so that a trace of level 2 leaves them out wherever it goes.
#define DL_TRC3(...) DPTRC_LEV_IF(ct_level >= DPTRC_DETAIL, DPTRC_DETAIL, tf, __VA_ARGS__)

// The range is tested before the index is used, so -1 and other numbers outside the table are
// refused without touching dlTab. The caller holds dlMtx.
bool Loaded(DL_HDL h) { return h >= 0 && h < DL_MAX_LIBS && dlTab[h].state == 2; }

}  // namespace

int DlLoadLib(const ZOR_UC *path, DL_HDL *handle) { return DlLoadLib2(path, handle, DL_LAZY); }

// Takes the first slot that is not loaded, opens the library and returns the slot's index through
// handle. There is no search for the path: loading the same path twice gives two handles, each to
// be unloaded on its own. On every failure after the null check *handle stays -1 and no slot is
// taken.
int DlLoadLib2(const ZOR_UC *path, DL_HDL *handle, int flags) {
  if (handle) *handle = -1;
  if (!path || !handle) return DLEINVAL;
  // Held until the function returns, so that no other thread can take the chosen slot while the
  // library is being opened.
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  if (!dlTabReady) {
    // Moves every slot from never used to free. The search below only asks whether a state is 2,
    // so both count as available.
    for (auto &s : dlTab) s.state = 1;
    dlTabReady = true;
  }
  int slot = 0;
  while (slot < DL_MAX_LIBS && dlTab[slot].state == 2) slot++;
  if (slot == DL_MAX_LIBS) {
    DPTRCERR(tf, cU("%s: no free handle (max %d)"), cU("DlLoadLib"), DL_MAX_LIBS);
    return DLENOSLOT;
  }
  // A path of exactly DL_MAX_PATH characters still fits, as the slot has one more place for the
  // terminator; the trace names the size with that place included.
  if (strlenUc(path) > DL_MAX_PATH) {
    DPTRCERR(tf, cU("%s: path too long (max %d)"), cU("DlLoadLib"), DL_MAX_PATH + 1);
    return DLEINVAL;
  }
  // Cleared first, so that a non-zero value after a failed open was set during it and not left
  // over from an earlier call.
  errno = 0;
  void *lib = DlPOpen(path, flags);
  if (lib) {
    DlSlot &s = dlTab[slot];
    s.lib = lib;
    s.state = 2;
    // Kept for the trace lines and for DlKeepLoaded, which opens the library again by this path.
    strcpy_sUc(s.path, std::size(s.path), path);
    *handle = slot;
#ifdef _WIN32
    DPTRC(2, tf, cU("%s success: %s(\"%.256s\"), hdl %d, addr %p\n"), cU("DlLoadLib"),
          cU("LoadLibrary"), path, slot, lib);
    ZOR_UC file[255];
    if (DlPFileName(lib, file, std::size(file)) > 0) DPTRC(2, tf, cU("    using \"%s\"\n"), file);
#else
    DPTRC(2, tf, cU("%s() success: %s(\"%.256s\"), hdl %d\n"), cU("DlLoadLib"), cU("dlopen"), path,
          slot);
#endif
    return DL_OK;
  }

  ZOR_UC failure[600];
#ifdef _WIN32
  const ZOR_UC *sysText = DlPError();
  snprintf_sUc(failure, std::size(failure), cU("%.32s(\"%.128s\")\n  Error %lu = \"%.256s\""),
               cU("LoadLibrary"), path, DlPLastCode(), sysText ? sysText : cU(""));
#else
  // Saved before anything else runs, as the calls that fetch and format the text may change errno.
  const int e = errno;
  const ZOR_UC *loaderText = DlPError();
  ZOR_UC third[200];
  // The loader's own text comes first, with errno added behind it when set. Without such a text
  // errno stands alone, and with neither the message says the error is unknown.
  if (loaderText) {
    ZOR_UC fourth[160] = {0};
    if (e != 0) snprintf_sUc(fourth, std::size(fourth), cU(" (errno=%d,%.120s)"), e, ErrPrErrno(e));
    snprintf_sUc(failure, std::size(failure), cU("%.30s(\"%.120s\") FAILED\n  \"%.200s\" %.80s"),
                 cU("dlopen"), path, loaderText, fourth);
  } else {
    if (e != 0)
      snprintf_sUc(third, std::size(third), cU("errno=%d, %.120s"), e, ErrPrErrno(e));
    else
      strcpy_sUc(third, std::size(third), cU("<unknown error>"));
    snprintf_sUc(failure, std::size(failure), cU("%.30s(\"%.120s\") FAILED\n  \"%.200s\" %.80s"),
                 cU("dlopen"), path, third, cU(""));
  }
#endif
#ifdef _WIN32
  // The trace shows the text as the detail's format carries it: every '%'
  // doubled, 511 characters at most, never half a pair. The error
  // information holds what that format gives, the text as far as it went.
  ZOR_UC doubled[512];
  ErrSafeAsFmtString(failure, doubled, std::size(doubled));
  size_t kept = 0;
  // Turns each doubled pair back into one sign: "50%%" is read as '5', '0' and a pair, and becomes
  // "50%". The result is never longer than doubled, so it fits into failure.
  for (const ZOR_UC *p = doubled; *p != '\0'; p += *p == '%' ? 2 : 1) failure[kept++] = *p;
  failure[kept] = '\0';
  DPTRCERR(tf, cU("%s - %s\n"), cU("DlLoadLib()==DLENOACCESS"), doubled);
#else
  DPTRCERR(tf, cU("%s - %s\n"), cU("DlLoadLib()==DLENOACCESS"), failure);
#endif
  // The loader's text carries the path, which may hold '%': it goes in as an
  // argument, never as the format.
  ErrSet(kComponent, 4, kModule, __LINE__, cU("DlLoadLib()==DLENOACCESS"), DLENOACCESS,
         cU("%.512s"), failure);
  return DLENOACCESS;
}

// Looks name up in the library behind handle. func may be null, which only tests whether the
// symbol exists; on failure *func is left as it was. The third parameter is ignored.
int DlLoadFunc(DL_HDL handle, const char *name, int, DL_FUNC *func) {
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  if (!Loaded(handle) || !name) {
    DPTRCERR(tf, cU("DlLoadFunc: invalid handle (%d)"), handle);
    return DLEINVAL;
  }
  void *sym = DlPSym(dlTab[handle].lib, name);
  if (!sym) {
    const ZOR_UC *text = DlPError();
#ifdef _WIN32
    DPTRC(3, tf, cU("%s failed GetProcAddress(\"%.256s\") from \"%.256s\"\n"), cU("DlLoadFunc"),
          A7sToUcsVola(name), dlTab[handle].path);
    DPTRC(3, tf, cU("        with error %lu = \"%.256s\"\n"), DlPLastCode(), text ? text : cU(""));
#else
    DL_TRC3(cU("DlLoadFunc: dlsym(%.128s)= %.512s -> DLENOACCESS\n"), A7sToUcsVola(name),
            text ? text : cU(""));
#endif
    return DLENOACCESS;
  }
  if (func) *func = reinterpret_cast<DL_FUNC>(sym);
#ifdef _WIN32
  DPTRC(3, tf, cU("%s successful GetProcAddress(\"%.256s\") from \"%.256s\"\n"), cU("DlLoadFunc"),
        A7sToUcsVola(name), dlTab[handle].path);
#else
  DL_TRC3(cU("DlLoadFunc (%s) from %s\n"), A7sToUcsVola(name), dlTab[handle].path);
#endif
  return DL_OK;
}

// The slot and its handle stay as they are, so the caller still unloads the handle as usual.
int DlKeepLoaded(DL_HDL handle) {
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  if (!Loaded(handle)) return DLEINVAL;
  // A second reference that asks for the library to stay, dropped again:
  // the request outlives it.
  void *again = DlPOpen(dlTab[handle].path, DL_LAZY | DL_NOLOAD | DL_NODELETE);
  if (again == nullptr) return DLENOACCESS;
  (void)DlPClose(again);
  return DL_OK;
}

int DlUnloadLib(DL_HDL *handle) {
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  // A null pointer is treated like the handle -1 and refused by the same check.
  DL_HDL h = handle ? *handle : -1;
  if (!Loaded(h)) {
    DPTRCERR(tf, cU("DlUnloadLib: invalid handle (%d)"), h);
    return DLEINVAL;
  }
  DlSlot &s = dlTab[h];
  // When closing fails the slot stays loaded and the caller's handle stays valid.
  if (DlPClose(s.lib) != 0) {
    const ZOR_UC *text = DlPError();
#ifdef _WIN32
    DPTRCERR(tf, cU("DlUnloadLib FAILED FreeLibrary(\"%.256s\") -> Error %lu = \"%.256s\"\n"),
             s.path, DlPLastCode(), text ? text : cU(""));
#else
    DPTRCERR(tf, cU("DlUnloadLib: dlclose(\"%.256s\"), hdl %d failed:\n    %.512s\n"), s.path, h,
             text ? text : cU(""));
#endif
    return DLEUNLOAD;
  }
#ifdef _WIN32
  DPTRC(2, tf, cU("DlUnloadLib successful FreeLibrary(\"%.256s\") hdl %d\n"), s.path, h);
#else
  DL_TRC3(cU("DlUnloadLib shared library (\"%.256s\"), hdl %d\n"), s.path, h);
#endif
  // The index is free again and the next load may hand it out, so copies of the old handle must
  // not be used after this.
  s.state = 1;
  s.path[0] = '\0';
  s.lib = nullptr;
  *handle = -1;
  return DL_OK;
}

// Finds or loads the library of path, calls its function funcName without arguments and returns
// the pointer that gives. The function is called on each request, also when the library is already
// loaded, and runs with dlMtx held. Each successful call needs one DlUnloadInterface with the same
// path.
void *DlLoadInterface(const char *funcName, const ZOR_UC *path) {
  if (!funcName || !path) return nullptr;
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  DlInterface *slot = nullptr;
  bool fresh = false;
  for (auto &i : dlIfTab)
    if (i.count > 0 && strcmpUc(i.path, path) == 0) slot = &i;
  if (!slot) {
    for (auto &i : dlIfTab)
      if (i.count == 0) {
        slot = &i;
        break;
      }
    if (!slot) {
      DPTRCERR(tf, cU("DlLoadLib: no free handle (max %d)"), DL_MAX_INTERFACES);
      return nullptr;
    }
    // The terminator needs a place too: 127 characters fit, 128 are refused.
    if (strlenUc(path) >= std::size(slot->path)) {
      DPTRCERR(tf, cU("DlLoadLib: path too long (max %d)"),
               static_cast<int>(std::size(slot->path)));
      return nullptr;
    }
    // count is still 0 here, so after a failed load the entry remains free.
    if (DlLoadLib(path, &slot->handle) != DL_OK) return nullptr;
    strcpy_sUc(slot->path, std::size(slot->path), path);
    fresh = true;
  }
  DL_FUNC f = nullptr;
  void *iface = nullptr;
  if (DlLoadFunc(slot->handle, funcName, 0, &f) == DL_OK && f)
    iface = reinterpret_cast<void *(*)(void)>(f)();
  // Only a library that this call loaded is unloaded again; one that was already there belongs to
  // its other users.
  if (fresh && !iface) {
    // The missing interface is what the caller learns (null).
    (void)DlUnloadLib(&slot->handle);
    *slot = DlInterface{};
    return nullptr;
  }
  // The look-up failed in a library already in use: the caller gets null and is not counted as a
  // user.
  if (!f) return nullptr;
  slot->count++;
  return iface;
}

// Gives up one use of path. With two users the first call lowers count to 1 and returns DL_OK; the
// second reaches 0 and returns the result of the unload. An unknown path gives DLEUNLOAD.
int DlUnloadInterface(const ZOR_UC *path) {
  if (!path) return DLEUNLOAD;
  std::lock_guard<std::recursive_mutex> g(dlMtx);
  for (auto &i : dlIfTab) {
    if (i.count > 0 && strcmpUc(i.path, path) == 0) {
      if (--i.count > 0) return DL_OK;
      // Must come before the reset, which wipes the handle needed here.
      int rc = DlUnloadLib(&i.handle);
      i = DlInterface{};
      return rc;
    }
  }
  return DLEUNLOAD;
}

// Accepts parameter 0 and stores nothing.
int DlSetParam(int parameter) { return parameter == 0 ? DL_OK : DLEPARAM; }

void CTrcStack2(FILE *handle, int) {
  {
    // Lives only to the closing brace, so this trace entry ends before the next one begins.
    DpTrcEntry entry(DPTRC_FLOW);
    DpTrcNoTi(handle, cU("------------------ C-STACK ----------------------\n"));
  }
  DpTrcEntry entry(DPTRC_FLOW);
  DpTrcNoTi(handle, cU("-------------------------------------------------\n"));
}

void CTrcStack(FILE *handle) { CTrcStack2(handle, 0); }
