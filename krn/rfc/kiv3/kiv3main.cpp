// Library load and unload.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "i18n/zoru16/chrprim.h"
#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/dptrc.h"
#include "krn/rfc/kiv3/kiv3.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "krn/rfc/jnigate.h"
#include "krn/thr/thr.h"
#include "zorresult.h"
#include "zoruc.h"

// Kept in the binary even though nothing reads it at run time: a scan of
// the shared object for "@(#)" shows which build is installed.
__attribute__((used)) const char kiv3_what[] =
    "@(#) libzorkiv3 - native library of the Java connector, POSIX x86_64 build  "
    "Version: 721 Patch level: 0 Patch number: 1014 thread-safe build 64 bit";

FILE *kiv3_load_trace = nullptr;

namespace {

constexpr size_t kNameSize = 32;    // "KIVNATIVE_<pid>.trc"
constexpr size_t kPathSize = 1024;  // directory and name

// The trace level of KIVNATIVE_TRACE read like atoi (leading blanks, sign,
// digits, anything after ignored), but saturating instead of overflowing.
int ParseLevel(const char *text) {
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void Attach() {
  JniGateOpen();
  Kiv3IQuietParams();
  ThrSharedLibraryAware();

  const ZOR_UC *levelText = getenvUc(KIV3_ENV_TRACE);
  if (!levelText) return;
  int level = ParseLevel(UcToSys(levelText).c_str());
  if (level <= 0) return;

  char name[kNameSize];
  if (Kiv3PTraceFileName(name, sizeof name) != 0) return;
  ZOR_UC path[kPathSize];
  const ZOR_UC *dir = getenvUc(KIV3_ENV_TRACE_DIR);
  // An empty directory, joined with "/", would put the file at the
  // file-system root: an empty value counts as no value, and the file stays
  // in the working directory.
  if (dir && *dir) {
    // A cut path names some other file: refuse it rather than open that.
    if (sprintf_sUc(path, kPathSize, cU("%s/%s"), dir, SysToUc(name).c_str()) < 0) {
      // stderr is read by people: the platform's text, not a trace file's
      // system characters.
      fprintf(stderr, "*** ERROR => %s too long, no trace file opened\n",
              UcToSys(KIV3_ENV_TRACE_DIR).c_str());
      return;
    }
  } else {
    strcpy_sUc(path, kPathSize, SysToUc(name).c_str());
  }
  tf = CTrcInit(path, 1, level);
  kiv3_load_trace = tf;
}

void Detach() {
  // The process ends under a thread that still waits inside (a listen
  // without time-out, a blocking receive, a look-up): it goes on using the
  // layers, their tables, locks, trace and thread keys for as long as the
  // process lives, so they are left to the process end.
  if (!JniGateClose()) return;
  Kiv3IDetachCpic();
  Kiv3IFinishCodePages();
  Kiv3IFreeCompression();
  // The trace file closes before the trace administration and the thread
  // library end: closing reaches the calling thread's trace admin and
  // scratch ring, which would otherwise be made anew under keys that
  // outlive the unload.
  // tf is stderr when the load trace file could not be opened; the process
  // keeps its stderr (CTrcFileClose never closes it). CTrcFileClose also
  // lets go of the trace administration's default file, which is this one
  // when the load opened it, stderr included: a default left behind would
  // keep a later load from setting its trace level.
  if (tf) {
    CTrcFileClose(tf);
    tf = nullptr;
  }
  kiv3_load_trace = nullptr;
  CTrcProcExit();
  rscpuc_ring_exit();
  ThrCleanup();
  // It deletes every thread key still listed, so that no destructor of
  // this library is left with the platform once it is unmapped.
  ThrProcExit();
  // Last, after every step that may still hand out a text: the result
  // stores' thread key goes the same way, and their slots (the results of
  // every thread, the unloading one's too) with the library.
  ZorResultStoresRelease();
}

}  // namespace

// Both run inside the loader (the JVM's library load, the process end, a
// DLL entry), where an exception that leaves them ends the process. One
// that comes (memory refused for a text) ends the step: a load goes on
// without its trace file, an unload leaves the rest to the process end.
void Kiv3ProcessAttach() {
  try {
    Attach();
  } catch (...) {
  }
}

void Kiv3ProcessDetach() {
  try {
    Detach();
  } catch (...) {
  }
}

void Kiv3MainInit() { Kiv3ProcessAttach(); }

void Kiv3MainFini() { Kiv3ProcessDetach(); }

const char *Kiv3GetVersion() { return kiv3_what; }
