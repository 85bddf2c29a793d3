// Platform part of the runtime entry points (Windows): the machine's DNS
// host name and the system's name.
#include <windows.h>

#include "krn/runt/rtint.h"

namespace {

void Copy(ZOR_UC *out, size_t size, const wchar_t *text, size_t len) {
  if (size == 0) return;  // no room even for the NUL
  size_t n = 0;
  for (; n + 1 < size && n < len; ++n) out[n] = static_cast<ZOR_UC>(text[n]);
  out[n] = 0;
}

}  // namespace

void RtPSystemNames(ZOR_UC *node, size_t nodeSize, ZOR_UC *system, size_t systemSize) {
  wchar_t name[256];
  DWORD len = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &len)) len = 0;
  Copy(node, nodeSize, name, len);
  Copy(system, systemSize, L"Windows NT", 10);
}
