// Platform part of the runtime entry points (POSIX): the machine's and the
// system's names from uname.
#include <sys/utsname.h>

#include "krn/runt/rtint.h"

namespace {

// The system's own text (UTF-8 here) as system text, cut to fit.
void Copy(ZOR_UC *out, size_t size, const char *text) {
  if (size == 0) return;  // no room even for the NUL
  SysToUc t(text);
  const ZOR_UC *s = t.c_str();
  size_t n = 0;
  for (; n + 1 < size && s[n] != 0; ++n) out[n] = s[n];
  out[n] = 0;
}

}  // namespace

void RtPSystemNames(ZOR_UC *node, size_t nodeSize, ZOR_UC *system, size_t systemSize) {
  struct utsname names {};
  uname(&names);
  Copy(node, nodeSize, names.nodename);
  Copy(system, systemSize, names.sysname);
}
