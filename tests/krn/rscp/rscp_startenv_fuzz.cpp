// The environment the cache's start reads: the input's lines are the values
// of RSCP_ON_ERROR, RSCPTRACE, RSCP_CATCH_INIT, SNC_LEGACY_ZOR_CP and
// ZOR_CODEPAGE (in this order; a missing line leaves the variable unset).
// The start either builds a sound block or is caught, never anything else;
// the finish returns to "fresh"; zf_svers takes the code page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/runt/runt.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
const char *SmallCache(const char *name) {
  return strcmp(name, "rsts/ccc/cachesize") == 0 ? "170000" : nullptr;
}
void Quiet(const char *, int) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const kNames[] = {"RSCP_ON_ERROR", "RSCPTRACE", "RSCP_CATCH_INIT",
                                       "SNC_LEGACY_ZOR_CP", "ZOR_CODEPAGE"};
  rscpSetHook_zorgparam(SmallCache);
  rscpst_set_trace(Quiet, 1);
  const std::string text(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  for (const char *name : kNames) {
    if (at > text.size()) {
      unsetenv(name);
      continue;
    }
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    setenv(name, text.substr(at, end - at).c_str(), 1);
    at = end + 1;
  }
  const char *katch = getenv("RSCP_CATCH_INIT");
  bool caught = katch != nullptr && (katch[0] == 'a' || katch[0] == 'A');
  if (katch != nullptr && !caught) {
    // The catch file of the working directory, while the variable is set.
    if (FILE *f = fopen("RSCP_CATCH_INIT", "r")) {
      fclose(f);
      caught = true;
    }
  }
  const int rc = rscpi_init_just_in_case("fuzz");
  if (caught) {
    Require(rc == RSCPEINTERN && h_ccc_state.load() == CCC_fresh);
  } else {
    if (rc != 0 || h_ccc_state.load() != CCC_initialized)
      fprintf(stderr, "start: rc %d state %d\n", rc, h_ccc_state.load());
    Require(rc == 0 && h_ccc_state.load() == CCC_initialized);
    long errors = -1, warnings = -1;
    Require(rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &errors, &warnings) == 0);
    Require(errors == 0);
    const char *legacy = getenv("SNC_LEGACY_ZOR_CP");
    if (legacy != nullptr && strlen(legacy) >= 4)
      Require(memcmp(rscpmpGet()->legacy_codepage, legacy, 4) == 0);
  }
  zf_svers(0);
  rscpf_finish(-1);
  Require(h_ccc_state.load() == CCC_fresh && rscpmpGet() == nullptr);
  for (const char *name : kNames) unsetenv(name);
  return 0;
}
