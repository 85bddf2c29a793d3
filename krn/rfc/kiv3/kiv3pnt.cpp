// Platform layer of library load, Windows build: the DLL's entry point and
// the load trace file's name.
#include <windows.h>

#include "i18n/zoru16/strrfb.h"
#include "krn/rfc/kiv3/kiv3.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "krn/thr/thrpnt.h"

int Kiv3PTraceFileName(char *name, size_t size) {
  return sprintf_sRFB(name, size, "KIVNATIVE_%.6d.trc", static_cast<int>(GetCurrentProcessId())) < 0
             ? -1
             : 0;
}

// The loader calls this for the process and for every thread that ends,
// under its own lock: nothing here waits for another thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // The key destructors of ending threads run from the thread detach
      // below, not a second time from the thread library's TLS callback.
      ThrPNoTlsCallback();
      Kiv3ProcessAttach();
      break;
    case DLL_PROCESS_DETACH: Kiv3ProcessDetach(); break;
    case DLL_THREAD_DETACH: Kiv3IThreadDetach(); break;
    default: break;
  }
  return TRUE;
}
