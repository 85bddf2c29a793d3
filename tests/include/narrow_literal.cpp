// Built only by the check in this folder's CMakeLists.txt: a narrow literal
// where a system text is expected must not compile in the 16-bit width,
// while the same call through cU must.
#include "zortypes.h"

static int TakesSystemText(const ZOR_UC *text) { return text[0]; }

int NarrowLiteralProbe() {
#ifdef ZOR_PROBE_NARROW
  return TakesSystemText("narrow");
#else
  return TakesSystemText(cU("system"));
#endif
}
