// Printable SNC names from configuration and callers: any text parsed
// against an adapter record of a Kerberos-like mechanism (prefix "krb5",
// id 2) and one of the single-sign-on id. A parsed name must be stored
// terminated within its 255 characters with a known type; a refused one
// leaves the record empty.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "krn/snc/sncint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  static SNC_ADAPTER ads[2];
  static bool ready = [] {
    for (int i = 0; i < 2; ++i) {
      ads[i].pub.mech_id = i == 0 ? 2 : 3;
      snprintf(ads[i].short_name, sizeof ads[i].short_name, "%s", i == 0 ? "krb5" : "zorsso");
      ads[i].std_nametypes[2] = &snc_gss_oids[0];
      ads[i].std_nametypes[3] = &snc_gss_oids[6];
      ads[i].std_nametypes[4] = &snc_gss_oids[1];
      ads[i].mech_nametypes[0] = ads[i].mech_nametypes[1] = &pluvak_nt_krb5_principal_name;
      snc_ads[i] = &ads[i];
    }
    snc_ads_count = 2;
    return true;
  }();
  (void)ready;
  ntf = sink;
  ct_level = 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  SNC_NAME_ID rec{};
  const int rc = SncPImportPrName(nullptr, "fuzz", text.c_str(), size, &rec);
  if (rc == SNCERR_OK) {
    const size_t n = strnlen(rec.printable, sizeof rec.printable);
    if (n > SNC_PRNAME_MAX || rec.nt == 0 || rec.nt == SNC_NT_EXPORTED ||
        rec.nt > SNC_NT_PRIVATE4 || rec.pr_offset >= n || rec.idx >= 2)
      __builtin_trap();
  } else if (rec.nt != 0 || rec.printable[0] != '\0' || rec.xp_name != nullptr) {
    __builtin_trap();
  }
  SncPFreeName(&rec);
  const char *start = nullptr;
  SncPStripQuotesTrBlanks(text.c_str(), size, &start);
  if (size > 0 && (start < text.c_str() || start > text.c_str() + size)) __builtin_trap();
  return 0;
}
