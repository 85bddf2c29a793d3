// Converter objects from outside bytes: any pair of 4-byte code pages, any
// modes and settings through rscpCInit, the setters and rscpCActivate on a
// small cache. Every result is 0 or one converter code.
#include <cstdint>
#include <cstring>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/cache/rscpmi.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
bool OneCode(int rc) { return rc >= 0 && (rc & (rc - 1)) == 0; }
const char *Param(const char *name) {
  return strcmp(name, "rsts/ccc/cachesize") == 0 ? "600000" : nullptr;
}
// Digits of pages the directory holds, so that most inputs reach the loader
// (the large Chinese pages left out: a run over the corpus stays short).
const char kPages[][5] = {"1100", "1101", "1160", "0120", "4102", "4103", "4110", "4105",
                          "8000", "8200", "1401", "1500", "1600", "8500", "6100", "6200"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    rscpSetHook_zorgparam(Param);
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    return rscpi_init(-1) == 0;
  }();
  Require(started);
  if (size < 12) return 0;
  char in[4], out[4];
  // A high bit picks a known page, else the bytes stand as they are.
  if (data[0] & 0x80)
    memcpy(in, kPages[data[0] & 15], 4);
  else
    memcpy(in, data, 4);
  if (data[4] & 0x80)
    memcpy(out, kPages[data[4] & 15], 4);
  else
    memcpy(out, data + 4, 4);
  rscpCObj_t o;
  const int rc0 = rscpCInit(&o, in, out, data[8] & 7, data[9] & 3, data[10] & 3);
  Require(OneCode(rc0));
  const uint8_t s = data[11];
  rscpCSetFilter(&o, s & 1);
  rscpCSetUseF1(&o, (s >> 1) & 7);
  rscpCSetCtrlCodeCv(&o, (s >> 4) & 1);
  rscpCSetZOROwnChCv(&o, (s >> 5) & 1);
  rscpCSetDrop(&o, (s >> 6) & 3);
  if (size > 12) {
    const char lang = static_cast<char>(data[12]);
    rscpCSwitchLangu(&o, &lang);
  }
  const int rc = rscpCActivate(&o);
  Require(OneCode(rc));
  Require(rc != 0 || (o.method >= 2 && o.method < RSCP_NOOF_METHODS));
  Require(rc != 0 || o.method == rscpm_direct || o.method == rscpm_1B_to_1B ||
          (o.in_no != 0 && o.out_no != 0));
  return 0;
}
