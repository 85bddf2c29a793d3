// Stand-in for the local-host structures: the mark of being set up.
// The local-host layer replaces this file.
#include <atomic>

#include "krn/ni/niint.h"

namespace {
std::atomic<bool> g_lhInit{false};
}

int NiILHInit(void) {
  if (g_lhInit.exchange(true)) return NI_ERR_SET(NIECALL, "%s: already initialized", "NiILHInit");
  return 0;
}

int NiILHRelease(void) {
  g_lhInit = false;
  return 0;
}
