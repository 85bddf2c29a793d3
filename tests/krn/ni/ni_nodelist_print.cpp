// Prints NI's node-address list, one address a line, for the comparison with
// the interfaces Linux reports (ni_nodelist_check.py). The first line says
// whether NI works with IPv6.
#include <cstdio>

#include "krn/ni/ni.h"

int main() {
  if (NiInit() != 0) return 2;
  NI_NODEADDR list[256];
  unsigned found = 0;
  if (NiGetNodeAddrList(list, nullptr, 256, &found) != 0) return 3;
  std::printf("ipv6 %d\n", NiIsIPv6Activated());
  for (unsigned i = 0; i < found && i < 256; i++) {
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    NiAddrToStr(&list[i], text, NI_NODEADDR_STR_LEN, 1);
    for (const ZOR_UC *p = text; *p; p++) std::putchar(static_cast<char>(*p));
    std::putchar('\n');
  }
  NiExit();
  return 0;
}
