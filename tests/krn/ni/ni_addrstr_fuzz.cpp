// Address patterns from outside: NiStrToAddrMask, NiStrToAddr and
// NiStrToAddrAndPort on any bytes, and back through the text form where a
// text parses: the printed form must read back as the same address and mask.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/niint.h"
#include "ni_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  NiFuzzNoOutsideNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ct_level = 0;
  std::string text(reinterpret_cast<const char *>(data), size < 256 ? size : 256);
  text = text.c_str();  // up to the first NUL, as a C caller would pass it

  NI_NODEADDR a, m;
  unsigned char subnet = 0;
  if (NiStrToAddrMask(text.c_str(), &a, &m, &subnet) == 0) {
    ZOR_UC out[NI_ADDRMASK_STR_LEN];
    if (NiAddrMaskToStr(&a, &m, out, sizeof out) != 0) abort();
    // Contiguous masks print as a prefix, which reads back; an IPv4 address
    // under a prefix shorter than the mapped part prints ambiguously.
    int p = 0;
    while (p < 128 && (m.addr[p / 8] & (0x80 >> (p % 8)))) ++p;
    bool contiguous = true;
    for (int b = p; b < 128; ++b)
      if (m.addr[b / 8] & (0x80 >> (b % 8))) contiguous = false;
    if (contiguous && (!NI_IS_ADDR_IPv4(&a) || p >= 96)) {
      NI_NODEADDR a2, m2;
      if (NiStrToAddrMask(out, &a2, &m2, nullptr) != 0) abort();
      if (!NI_ADDR_EQUAL(&a, &a2) || !NI_ADDR_EQUAL(&m, &m2)) abort();
    }
  }
  if (NiStrToAddr(&a, text.c_str()) == 0) {
    ZOR_UC out[NI_NODEADDR_STR_LEN];
    if (NiAddrToStr(&a, out, sizeof out, 1) != 0) abort();
    NI_NODEADDR b;
    if (NiStrToAddr(&b, out) != 0 || !NI_ADDR_EQUAL(&a, &b)) abort();
  }
  uint16_t port;
  NiStrToAddrAndPort(text.c_str(), &a, &m, &port);
  // An address with its port reads back from "[address]:port".
  if (NiStrToAddrAndPort(text.c_str(), &a, nullptr, &port) == 0) {
    ZOR_UC host[NI_NODEADDR_STR_LEN], back[NI_NODEADDR_STR_LEN + 16];
    if (NiAddrToStr(&a, host, sizeof host, 1) != 0) abort();
    snprintf(back, sizeof back, "[%s]:%u", host, static_cast<unsigned>(port));
    NI_NODEADDR b;
    uint16_t port2 = 0;
    if (NiStrToAddrAndPort(back, &b, nullptr, &port2) != 0) abort();
    if (!NI_ADDR_EQUAL(&a, &b) || port2 != port) abort();
  }
  return 0;
}
