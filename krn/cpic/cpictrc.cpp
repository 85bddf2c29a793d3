// The CPI-C trace file and its level.
#include "krn/cpic/cpictrc.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/dptrc/ctrc.h"
#include "krn/snc/snc.h"
#include "zorlasting.h"
#include "zoruc.h"

DpRelaxed<int> cpic_tl(0);
DPTRC_HDL_VAR cpic_tf(nullptr);

namespace {

constexpr size_t kNameSize = 256;

// Name of the current file, under the trace lock: whole, since a later
// change compares a caller's name with it and keeps the file's text under
// that name + ".old" (a cut name would name another file).
ZorLasting<UcString> cpic_trace_name;
// Whether cpic_tf is a file this layer opened (and so closes), under the
// trace lock; a caller's file of ZOR_CMSETTRACEPTR stays the caller's.
bool cpic_tf_owned = false;
// Set while the trace has not been initialised.
std::atomic<bool> init_trace{true};
// Makes each change of the file or level one unit for the other changers:
// a change that leaves the file before it opens the next (a file renamed
// only once closed) is not seen half done. Taken before the SNC and the
// trace lock, by callers that hold neither.
std::mutex change_mtx;

// CPIC_TRACE, read once (kNotRead until then): -1 when not set.
constexpr int kNotRead = -2;
std::atomic<int> env_level{kNotRead};
int EnvironmentLevel() {
  static std::mutex read_mtx;
  std::lock_guard<std::mutex> lock(read_mtx);
  if (env_level.load() == kNotRead) {
    const ZOR_UC *value = STIGetenv(cU("CPIC_TRACE"));
    env_level = value != nullptr ? atoiUc(value) : -1;
  }
  return env_level.load();
}

void SetLevels(int level) {
  cpic_tl = level;
  ct_level = level;
}

// Opens name for a new trace; with the trace lock held.
FILE *OpenLocked(const ZOR_UC *name, const ZOR_UC *caller) {
  // A name joined to the directory is opened whole, as a name alone is: a
  // path cut to a fixed room would open another file, or one in another
  // directory.
  const ZOR_UC *dir = STIGetenv(cU("CPIC_TRACE_DIR"));
  UcString path;
  if (dir != nullptr) path = UcString(dir) + cU("/") + name;
  FILE *file = CTrcInit(dir != nullptr ? path.c_str() : name, 1, cpic_tl);
  if (file == nullptr) {
    fprintf(stderr, "*** ERROR => %s: fopen %s\n", "CpicTrcOpen",
            UcToSys(dir != nullptr ? path.c_str() : name).c_str());
    file = stderr;
  }
  if (cpic_tl >= DPTRC_ERR)
    DpTrc(file, cU("opened by %s (version=%s.%s)\n"), caller, CTRC_RELEASE, CPIC_BUILD_DATE);
  return file;
}

// A file the CPI-C trace has left: the library and SNC handles still on it
// must leave it too (a caller's file may be closed by its caller at once),
// and it is closed when this layer opened it.
struct Retired {
  FILE *file = nullptr;  // null: none, or stderr
  bool owned = false;
};

// Takes the current file out of use, with the trace lock held; returns it
// for RetireFile once no handle points at it any more.
Retired DetachLocked(const ZOR_UC *newName, const ZOR_UC *caller) {
  FILE *file = cpic_tf;
  if (file == nullptr) return {};
  if (cpic_tl >= DPTRC_ERR) {
    DpTrc(file, cU("%s (caller): switch trace file %s "),
          caller != nullptr ? caller : cU("unknown"), cpic_trace_name.value.c_str());
    if (newName != nullptr) DpTrcNoThr(file, cU(" to %s"), newName);
    DpTrcNoThr(file, cU("\n"));
  }
  cpic_tf = nullptr;
  const bool owned = cpic_tf_owned;
  cpic_tf_owned = false;
  if (file == stderr) return {};
  return {file, owned};
}

// Retires a detached file. The SNC handle has been moved off it first (SNC
// takes its own lock before the trace lock, so that is done outside); the
// library handle still on it follows the CPI-C handle. Closed under the
// trace lock, when no writer is inside a line on it.
void RetireFile(const Retired &old) {
  if (old.file == nullptr) return;
  DpTrcEntry entry;
  if (tf == old.file) tf = static_cast<FILE *>(cpic_tf);
  if (old.owned) fclose(old.file);
}

// Leaves the trace without a file, with the trace lock held; returns the
// file for RetireFile.
Retired DropFileLocked() {
  FILE *file = cpic_tf;
  cpic_tf = nullptr;
  const Retired old = file == stderr || file == nullptr ? Retired{} : Retired{file, cpic_tf_owned};
  cpic_tf_owned = false;
  STIChangeTraceFileAll();
  return old;
}

void SetName(const ZOR_UC *name) { cpic_trace_name.value = name; }

// Opens CPICTRC<pid> when nothing else is open; with the trace lock held.
FILE *OpenDefaultLocked(const ZOR_UC *caller) {
  ZOR_UC name[kNameSize];
  snprintfUc(name, std::size(name), cU("CPICTRC%d"), static_cast<int>(getpid()));
  SetName(name);
  FILE *file = cpic_tf != nullptr ? static_cast<FILE *>(cpic_tf) : OpenLocked(name, caller);
  cpic_tf_owned = cpic_tf_owned || cpic_tf == nullptr;
  cpic_tf = file;
  tf = file;
  init_trace = false;
  return file;
}

}  // namespace

void CpicTrcInit(bool useEnvironment, bool useLevel, int level, bool finish, const ZOR_UC *caller) {
  if (!init_trace && level <= cpic_tl) return;
  FILE *opened = nullptr;
  {
    DpTrcEntry entry;
    if (init_trace) {
      if (cpic_tl > 0) {
        opened = OpenDefaultLocked(caller);
      } else {
        const int env = useEnvironment ? EnvironmentLevel() : -1;
        if (env >= 0) {
          SetLevels(env);
          if (env != 0) opened = OpenDefaultLocked(caller);
          init_trace = false;
        }
        if (useLevel && init_trace && level > 0) {
          SetLevels(level);
          opened = OpenDefaultLocked(caller);
        }
      }
    }
    if (finish) init_trace = false;
    if (level > cpic_tl) SetLevels(level);
  }
  if (opened != nullptr) SncSetTraceFile(opened);
}

bool CpicTrcInitialised() { return !init_trace.load(); }

FILE *CpicTrcOpen(const ZOR_UC *name, const ZOR_UC *caller) {
  const std::lock_guard<std::mutex> change(change_mtx);
  FILE *file = nullptr;
  {
    DpTrcEntry entry;
    if (cpic_tf != nullptr) {
      if (cpic_tl == 0) return stderr;
      if (cpic_tl >= DPTRC_FLOW)
        DpTrc(cpic_tf, cU("%s: trace already initialized\n"), cU("CpicTrcOpen"));
      return cpic_tf;
    }
    if (cpic_tl == 0 || name == nullptr) return stderr;
    file = OpenLocked(name, caller);
    cpic_tf_owned = true;
    cpic_tf = file;
  }
  SncSetTraceFile(file);
  return file;
}

void CpicTrcClose(const ZOR_UC *newName, const ZOR_UC *caller) {
  const std::lock_guard<std::mutex> change(change_mtx);
  Retired old;
  {
    DpTrcEntry entry;
    old = DetachLocked(newName, caller);
    if (old.file != nullptr) STILeaveTraceFileAll(old.file);
  }
  if (old.file != nullptr) SncSetTraceFile(nullptr);
  RetireFile(old);
}

int ZOR_CMTRACE(int level, const ZOR_UC *name) {
  if (static_cast<unsigned>(level) > CPIC_TRACE_MAX_LEVEL) return CM_PRODUCT_SPECIFIC_ERROR;
  if (level == 0) return ZOR_CMCLOSETRACEFILE(cU("ZOR_CMTRACE_LEVEL0"));
  if (name == nullptr) return ZOR_CMCHANGETRACELEVEL(level);
  const std::lock_guard<std::mutex> change(change_mtx);
  Retired old;
  FILE *file;
  {
    DpTrcEntry entry;
    old = DetachLocked(name, cU("ZOR_CMTRACE"));
    SetLevels(level);
    file = OpenLocked(name, cU("ZOR_CMTRACE"));
    cpic_tf_owned = true;
    cpic_tf = file;
    tf = file;
    init_trace = false;
    SetName(name);
    STIChangeTraceAll();
  }
  SncSetTraceFile(file);
  RetireFile(old);
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: set global filename to %s\n"), cU("ZOR_CMTRACE"),
           name);
  return CM_OK;
}

int ZOR_CMCHANGETRACELEVEL(int level) {
  const std::lock_guard<std::mutex> change(change_mtx);
  if (cpic_tf == nullptr) return CM_PRODUCT_SPECIFIC_ERROR;
  if (static_cast<unsigned>(level) > CPIC_TRACE_MAX_LEVEL) return CM_PARAMETER_ERROR;
  Retired old;
  {
    DpTrcEntry entry;
    if (cpic_tl >= DPTRC_ERR) {
      if (level != 0)
        DpTrc(cpic_tf, cU("%s: change trace level from %d to %d \n"), cU("ZOR_CMCHANGETRACELEVEL"),
              static_cast<int>(cpic_tl), level);
      else
        DpTrc(cpic_tf, cU("%s: change trace level from %d to 0 and close file\n"),
              cU("ZOR_CMCHANGETRACELEVEL"), static_cast<int>(cpic_tl));
    }
    if (level != cpic_tl) {
      SetLevels(level);
      STIChangeTraceLevelAll();
      if (level == 0) {
        old = DropFileLocked();
      }
    }
  }
  if (old.file != nullptr) SncSetTraceFile(nullptr);
  RetireFile(old);
  return CM_OK;
}

namespace {

// Keeps the current file's text under name + ".old" before a new file of
// the same name starts; failures only reach stderr.
void KeepOld(const ZOR_UC *name) {
  const UcString oldName = UcString(name) + cU(".old");
  const UcToSys from(name), old(oldName.c_str());
  if (unlink(old.c_str()) != 0 && errno != ENOENT)
    fprintf(stderr, "unlink(%s) failed: errno = %d\n", old.c_str(), errno);
  if (rename(from.c_str(), old.c_str()) != 0 && errno != ENOENT)
    fprintf(stderr, "rename (%s -> %s) failed: errno = %d\n", from.c_str(), old.c_str(), errno);
}

}  // namespace

int ZOR_CMCHANGETRACEFILE(const ZOR_UC *name) {
  const std::lock_guard<std::mutex> change(change_mtx);
  if (cpic_tf == nullptr) return CM_PRODUCT_SPECIFIC_ERROR;
  DPTRC_IF(cpic_tl >= DPTRC_ERR, cpic_tf, cU("%s: Close current trace file.\n"),
           cU("ZOR_CMCHANGETRACEFILE"));
  DPTRC_IF(cpic_tl >= DPTRC_ERR, cpic_tf, cU("%s: New trace file name  %.80s\n"),
           cU("ZOR_CMCHANGETRACEFILE"), name != nullptr ? name : cU(""));
  if (name == nullptr) return CM_PARAMETER_ERROR;
  Retired old;
  FILE *file;
  bool same;
  {
    DpTrcEntry entry;
    same = cpic_trace_name.value == name;
    old = DetachLocked(name, cU("ZOR_CMCHANGETRACEFILE"));
    // Until the next file is open the trace is set up, not to be opened
    // afresh by a conversation's first call.
    init_trace = false;
    // The file is renamed below only once closed (Windows renames no open
    // file): until then the conversations leave it too.
    if (same) STIChangeTraceFileAll();
  }
  if (same) {
    if (old.file != nullptr) SncSetTraceFile(nullptr);
    RetireFile(old);
    old = Retired{};
  }
  {
    DpTrcEntry entry;
    if (same) KeepOld(name);
    file = OpenLocked(name, cU("ZOR_CMCHANGETRACEFILE"));
    cpic_tf_owned = true;
    cpic_tf = file;
    tf = file;
    init_trace = false;
    SetName(name);
    STIChangeTraceFileAll();
  }
  SncSetTraceFile(file);
  RetireFile(old);
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: set global filename to  %.80s\n"),
           cU("ZOR_CMCHANGETRACEFILE"), name);
  return CM_OK;
}

int ZOR_CMCLOSETRACEFILE(const ZOR_UC *caller) {
  if (caller == nullptr) return CM_PARAMETER_ERROR;
  const std::lock_guard<std::mutex> change(change_mtx);
  Retired old;
  {
    DpTrcEntry entry;
    if (cpic_tf != nullptr && cpic_tl >= DPTRC_ERR) {
      DpTrc(cpic_tf, cU("%s: Trace Level set to 0 \n"), cU("ZOR_CMCLOSETRACEFILE"));
      DpTrc(cpic_tf, cU("%s: Trace File closed by %.80s \n"), cU("ZOR_CMCLOSETRACEFILE"), caller);
    }
    SetLevels(0);
    STIChangeTraceLevelAll();
    old = DropFileLocked();
  }
  if (old.file != nullptr) SncSetTraceFile(nullptr);
  RetireFile(old);
  return CM_OK;
}

int ZOR_CMSETTRACEPTR(FILE *file, const ZOR_UC *name, int level) {
  if (file == nullptr) {
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: trace file pointer = <NULL>\n"),
             cU("ZOR_CMSETTRACEPTR"));
    return CM_PARAMETER_ERROR;
  }
  const std::lock_guard<std::mutex> change(change_mtx);
  Retired old;
  {
    DpTrcEntry entry;
    if (!init_trace) old = DetachLocked(name, cU("ZOR_CMSETTRACEPTR"));
    cpic_tl = level < 0 ? 0 : level > CPIC_TRACE_MAX_LEVEL ? CPIC_TRACE_MAX_LEVEL : level;
    cpic_tf = file;
    cpic_tf_owned = false;
    init_trace = false;
    // The conversations keep their files, except the one left here: the
    // layer closes its own, and a caller's may be closed by its caller.
    if (old.file != nullptr && old.file != file) STILeaveTraceFileAll(old.file);
    if (cpic_tl >= DPTRC_FLOW) {
      if (name != nullptr)
        DpTrc(file, cU("%s: write trace to %s\n"), cU("ZOR_CMSETTRACEPTR"), name);
      DpTrc(file, cU("%s: set trace level to %d\n"), cU("ZOR_CMSETTRACEPTR"),
            static_cast<int>(cpic_tl));
    }
  }
  SncSetTraceFile(file);
  if (old.file != file) RetireFile(old);
  return CM_OK;
}

int ZOR_CMGETTRACE(int *level) {
  if (level == nullptr) return CM_PARAMETER_ERROR;
  if (init_trace) {
    *level = 0;
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  *level = cpic_tl;
  return CM_OK;
}

int ZOR_CMGETTRACEPTR(FILE **file) {
  if (file == nullptr) return CM_PARAMETER_ERROR;
  *file = cpic_tf;
  return CM_OK;
}

int CMDontInitTrace() {
  init_trace = false;
  return 0;
}

int CpicGetTraceLevel() {
  const char *value = StSearchPar("CPIC_TRACE=", 0);
  if (value == nullptr) value = StSearchPar("TRACE=", 0);
  return value != nullptr ? atoi(value) : 0;
}

void CpicTrcReset() {
  ZOR_CMCLOSETRACEFILE(cU("CpicTrcReset"));
  {
    DpTrcEntry entry;
    cpic_trace_name.value.clear();
    init_trace = true;
    env_level = kNotRead;
  }
}
