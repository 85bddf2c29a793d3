// ACL keys from callers and peers: any bytes set as a name through the
// system's Kerberos GSS-API library (import of the exported name, then
// canonical export and display). A key taken must come back as a record
// whose exported form begins with the mechanism id; a refused one leaves
// the record as it was. Skips every input when the library is missing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/snc/sncint.h"

namespace {
SNC_HDL g_hdl = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static FILE *sink = fopen("/dev/null", "w");
  ntf = sink;
  ct_level = 0;
  setenv("KRB5_CONFIG", "/dev/null", 1);
  if (SncPDLInit(0, "libgssapi_krb5.so.2", false) == SNCERR_OK && snc_ads_count == 1)
    SncPSessionInit(&g_hdl, SNC_TRANSPORT_APP);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_hdl == nullptr) return 0;
  SNC_NAME_ID rec{};
  snprintf(rec.printable, sizeof rec.printable, "p:before");
  rec.nt = 6;
  const int rc = SncPSetNewName(g_hdl, &rec, data, size, true);
  if (rc == SNCERR_OK) {
    if (rec.xp_name == nullptr || rec.xp_len < 2 || rec.xp_name[0] != 0 || rec.xp_name[1] != 2 ||
        rec.xp_name[rec.xp_len] != 0)
      __builtin_trap();
  } else if (strcmp(rec.printable, "p:before") != 0 || rec.xp_name != nullptr) {
    __builtin_trap();
  }
  SncPFreeName(&rec);
  g_hdl->err_count = 0;
  SncPXFree(&g_hdl->last_error);
  return 0;
}
