// Every text the gateway layer writes into a caller's sized buffer, swept
// over the sizes where a cut shows: a terminated text or a refusal, nothing
// behind the size.
#include <gtest/gtest.h>

#include "krn/gw/gwconn.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwmon.h"
#include "krn/ni/ni.h"
#include "tests/lib/sized_text.h"

namespace {

using Row = sizedtext::Row<ZOR_UC>;

NI_NODEADDR Loopback() {
  const unsigned char a[4] = {127, 0, 0, 1};
  uint32_t v4;
  memcpy(&v4, a, 4);
  return NiTransIPv4ToNode(v4);
}

TEST(GwSizedText, NamesAndAnswersAtEverySize) {
  static const NI_NODEADDR lo = Loopback();
  static const unsigned char answer[] = "rdisp/max_gateways=2000";
  const std::vector<Row> rows = {
      {"GwNoToServ",
       [](ZOR_UC *b, size_t n) { return GwNoToServ(3300, b, static_cast<int>(n)) != nullptr; }},
      // The numeric form asks for the room of any IPv4 address.
      {"GwAddrToHost",
       [](ZOR_UC *b, size_t n) { return GwAddrToHost(&lo, b, static_cast<int>(n)) != nullptr; },
       true, NI_IPv4ADDR_STR_LEN},
      {"GwAddrToHost2",
       [](ZOR_UC *b, size_t n) { return GwAddrToHost2(&lo, b, static_cast<int>(n)) != nullptr; },
       true, NI_IPv4ADDR_STR_LEN},
      {"GwAddrToHostCanon",
       [](ZOR_UC *b, size_t n) {
         return GwAddrToHostCanon(&lo, b, static_cast<int>(n)) != nullptr;
       }},
      {"GwGetService",
       [](ZOR_UC *b, size_t n) { return GwGetService(1, b, static_cast<int>(n)) == 0; }},
      {"GwMonIParamAnsw",
       [](ZOR_UC *b, size_t n) {
         return GwMonIParamAnsw(answer, sizeof answer - 1, b, static_cast<int>(n)) == 0;
       }},
  };
  sizedtext::Sweep(rows);
}

}  // namespace
