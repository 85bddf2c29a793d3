// Every text of NI written into a caller's sized buffer, swept over the
// sizes where a cut shows: a terminated text or a refusal, nothing behind
// the size.
#include <cstring>

#include <gtest/gtest.h>

#include "krn/ni/ni.h"
#include "krn/ni/niint.h"
#include "tests/lib/sized_text.h"

namespace {

NI_NODEADDR V4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  const unsigned char q[4] = {a, b, c, d};
  uint32_t v4;
  memcpy(&v4, q, 4);
  return NiTransIPv4ToNode(v4);
}

TEST(NiSizedText, AddressesNamesAndRoutesAtEverySize) {
  static const NI_NODEADDR lo = V4(127, 0, 0, 1), wide = V4(192, 168, 100, 200);
  static NI_NODEADDR v6{};
  v6.addr[0] = 0x20;
  v6.addr[1] = 0x01;
  v6.addr[2] = 0x0d;
  v6.addr[3] = 0xb8;
  v6.addr[15] = 0x42;
  static const NI_NODEADDR mask = V4(255, 255, 255, 0);
  using Row = sizedtext::Row<ZOR_UC>;
  const std::vector<Row> rows = {
      // The address forms ask for the room of the longest address of the
      // family, whatever this one needs.
      {"NiAddrToStr, IPv4",
       [](ZOR_UC *b, size_t n) { return NiAddrToStr(&wide, b, static_cast<unsigned>(n), 1) == 0; },
       true, NI_IPv4ADDR_STR_LEN},
      {"NiAddrToStr, IPv6",
       [](ZOR_UC *b, size_t n) { return NiAddrToStr(&v6, b, static_cast<unsigned>(n), 1) == 0; },
       true, NI_NODEADDR_STR_LEN},
      {"NiAddrToStr2",
       [](ZOR_UC *b, size_t n) { return NiAddrToStr2(&wide, b, static_cast<unsigned>(n), 1) == b; },
       true, NI_IPv4ADDR_STR_LEN},
      {"NiAddrMaskToStr",
       [](ZOR_UC *b, size_t n) {
         return NiAddrMaskToStr(&wide, &mask, b, static_cast<unsigned>(n)) == 0;
       },
       true, NI_ADDRMASK_STR_LEN},
      {"NiServToStr",
       [](ZOR_UC *b, size_t n) { return NiServToStr(3300, b, static_cast<unsigned>(n)) == 0; },
       true, NI_SERVNO_STR_LEN},
      {"NiServToStr2",
       [](ZOR_UC *b, size_t n) { return NiServToStr2(3300, b, static_cast<unsigned>(n)) == b; },
       true, NI_SERVNO_STR_LEN},
      {"NiAddrToHost2",
       [](ZOR_UC *b, size_t n) { return NiAddrToHost2(&lo, b, static_cast<unsigned>(n)) == 0; }},
      {"NiAddrToHostCanon2",
       [](ZOR_UC *b, size_t n) {
         return NiAddrToHostCanon2(&lo, b, static_cast<unsigned>(n)) == 0;
       }},
      // A port without a service name comes back as its number.
      {"NiNoToServ2",
       [](ZOR_UC *b, size_t n) {
         const int rc = NiNoToServ2(65001, b, static_cast<unsigned>(n));
         return rc == 0 || rc == NIESERV_UNKNOWN;
       },
       true, NI_SERVNO_STR_LEN},
      {"NiMyHostName",
       [](ZOR_UC *b, size_t n) { return NiMyHostName(b, static_cast<int>(n)) == 0; }},
      // The cache listing: what fits, whole lines, and the size used.
      {"NiHBufPrintBuf",
       [](ZOR_UC *b, size_t n) {
         int len = static_cast<int>(n);
         ZOR_UC done = 0;
         return NiHBufPrintBuf(b, &len, &done) == 0;
       }},
      {"NiIGetLocalName",
       [](ZOR_UC *b, size_t n) { return NiIGetLocalName(b, static_cast<unsigned>(n)) == 0; }},
      {"NiSecStr2",
       [](ZOR_UC *b, size_t n) {
         return NiSecStr2(cU("/H/gw/P/secret/H/app"), b, static_cast<int>(n)) == 0;
       },
       true, 21},
      {"NiIOptName",
       [](ZOR_UC *b, size_t n) { return NiIOptName(1, 2, b, static_cast<unsigned>(n)) == b; }},
      {"NiIUdsPath",
       [](ZOR_UC *b, size_t n) {
         return NiIUdsPath(NiNetServno(3300), b, static_cast<unsigned>(n)) == 0;
       }},
  };
  sizedtext::Sweep(rows);
}

}  // namespace
