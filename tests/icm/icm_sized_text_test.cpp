// Every text of the external link's tools written into a caller's sized
// buffer, swept over the sizes where a cut shows: a terminated text or a
// refusal, nothing behind the size.
#include <gtest/gtest.h>

#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "icm/icmtool.h"
#include "tests/lib/sized_text.h"

namespace {

TEST(IcmSizedText, NamesUuidsAndServicesAtEverySize) {
  static ICM_SERVICE_DEF def{};
  ASSERT_EQ(IcmParseService(cU("icm/server_port_0"), cU("PROT=HTTP,PORT=8000,TIMEOUT=30"),
                            cU("defhost"), 90, 0, 0, &def),
            ICM_OK);
  static const unsigned char uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<sizedtext::Row<ZOR_UC>> rows = {
      {"IcmThrIdxToString, known",
       [](ZOR_UC *b, size_t n) { return IcmThrIdxToString(-7, b, n) == b; }},
      {"IcmThrIdxToString, a number",
       [](ZOR_UC *b, size_t n) { return IcmThrIdxToString(123456, b, n) == b; }},
      // The printable form asks for 48 characters of room.
      {"IcmGetPrintableUUID",
       [](ZOR_UC *b, size_t n) { return IcmGetPrintableUUID(uuid, b, n) == b; }, true, 48},
      {"IcmPrintServiceParam",
       [](ZOR_UC *b, size_t n) { return IcmPrintServiceParam(b, n, &def) == b; }},
  };
  sizedtext::Sweep(rows);
  const std::vector<sizedtext::Row<char>> narrow = {
      {"IcmThrIdxToStringA7, known",
       [](char *b, size_t n) { return IcmThrIdxToStringA7(-7, b, n) == b; }},
      {"IcmThrIdxToStringA7, a number",
       [](char *b, size_t n) { return IcmThrIdxToStringA7(123456, b, n) == b; }},
  };
  sizedtext::Sweep(narrow);
  IcmFreeServiceDef(&def);
}

}  // namespace
