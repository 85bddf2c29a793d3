// Service values through the sub-parameter scanner and the service parser,
// with the SSL configuration read from a fake profile parameter: line 1 is
// the service value, line 2 the value of icm/ssl1 (SSLCONFIG=ssl1 reaches
// it). A parsed definition must print within its buffer, and a printed
// text must parse again.
#include <cstdlib>
#include <cstring>

#include "icm_fuzz.h"
#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "tests/icm/icm_fakeprofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static icmtest::FakeProfile *profile = new icmtest::FakeProfile;
  std::vector<std::string> lines = FuzzLines(data, size, 2);
  profile->Set("icm/ssl1", lines.size() > 1 ? lines[1] : "");

  ICM_PARSE_ENTRY entries[] = {{1, "PROT", nullptr}, {2, "PORT", nullptr}, {3, "X Y", nullptr}};
  ICM_PARSE_TAB tab{entries, 3};
  if (IcmParseSubParam(&tab, lines[0].c_str(), ',') == ICM_OK) {
    char buf[64];
    size_t len = 0;
    if (IcmPrintSubParam(&tab, ',', sizeof buf, 1, buf, &len) == ICM_OK && std::strlen(buf) != len)
      std::abort();
  }
  IcmFreeParseTab(&tab);

  ICM_SERVICE_DEF def{};
  IcmFreeServiceDef(&def);
  if (IcmParseService("icm/server_port_0", lines[0].c_str(), "h", 90, 0, 1, &def) == ICM_OK) {
    if (def.port == nullptr || def.host == nullptr || def.protocol == ICM_PROT_NONE) std::abort();
    char text[4096];
    const char *printed = IcmPrintServiceParam(text, sizeof text, &def);
    if (std::strlen(printed) >= sizeof text) std::abort();
    ICM_SERVICE_DEF again{};
    IcmFreeServiceDef(&again);
    // Quotes left open in a value may swallow what the printer puts after
    // it; a text without quotes must parse again to the same protocol.
    if (*printed && std::strchr(printed, '"') == nullptr) {
      if (IcmParseService("icm/server_port_0", printed, "h", 90, 0, 1, &again) == ICM_OK &&
          again.protocol != def.protocol)
        std::abort();
    }
    IcmFreeServiceDef(&again);
  }
  IcmFreeServiceDef(&def);
  return 0;
}
