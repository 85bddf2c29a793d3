// The process-wide SNC state. Zero at load; SNC's initialisation fills it
// and its end empties it again.
#include <mutex>

#include "krn/snc/sncint.h"

std::atomic<uint8_t> snc_initialized{0};
std::atomic<uint8_t> snc_sec_avail{0};
int snc_init_rc = 0;
int snc_prg = 0;
THR_MTX snc_global_mtx;
std::atomic<THR_MTX *> snc_global_mtx_addr{nullptr};
std::atomic<uint8_t> snc_threads_available{0};
// Teardown raises this number, which makes the session records of the earlier load stale without
// touching them.
std::atomic<uint32_t> snc_load_gen{0};
int sncqop_min = 0, sncqop_max = 0, sncqop_use = 0, sncqop_maxavail = 0;
int snc_refresh_watermark = 0;
int snc_req_lifetime = 0;
unsigned snc_max_wrap_overhead = 0;
SNC_ADAPTER *snc_ads[SNC_MAX_ADAPTERS] = {};
int snc_ads_count = 0;
// -1 marks an empty slot, since 0 counts as a valid handle. The list needs one -1 for each slot:
// further elements would start as 0 and look loaded.
DL_HDL snc_dl_hdl[SNC_MAX_ADAPTERS] = {-1, -1, -1, -1};
char *snc_libname[SNC_MAX_ADAPTERS] = {};
int snc_libsrc[SNC_MAX_ADAPTERS] = {};
const char *snc_trcbegin[SNC_MAX_ADAPTERS] = {};
// The letters stand in configured names, so they hold before SncInit too.
char snc_nametype_prefix[10] = {0, 'n', 'u', 0, 's', 'c', 'p', 'x', 'y', 'z'};
SNC_BUFFER snc_export_buf = {};
DPTRC_HDL_VAR ntf{nullptr};

const char *const SNC_COMPONENT = "SNC (Secure Network Communication)";

namespace {
std::once_flag snc_mtx_once;
}  // namespace

THR_MTX *SncPGlobalMutex() {
  // Creation is tried once for the process. The address is published only on success, so after a
  // failure each call returns null.
  std::call_once(snc_mtx_once, [] {
    if (ThrMtxInit(&snc_global_mtx, "SNC_GLOBAL_MTX") == THR_ERR_OK)
      snc_global_mtx_addr = &snc_global_mtx;
  });
  return snc_global_mtx_addr.load();
}

bool SncPValidHdl(const SNC_HDL_DESC *hdl) {
  return hdl != nullptr && hdl->eyecatcher == SNC_EYECATCHER &&
         hdl->load_gen == snc_load_gen.load(std::memory_order_relaxed);
}

bool SncPStaleHdl(const SNC_HDL_DESC *hdl) {
  return hdl != nullptr && hdl->eyecatcher == SNC_EYECATCHER &&
         hdl->load_gen != snc_load_gen.load(std::memory_order_relaxed);
}

void SncPClearStatus(SNC_HDL_DESC *hdl) {
  if (!SncPValidHdl(hdl)) return;
  hdl->err_count = 0;
  hdl->last_maj_stat = hdl->last_min_stat = 0;
}

SNC_ADAPTER *SncPAdapterOf(const SNC_HDL_DESC *hdl) {
  // Unlike AdapterOf in the frame code, this gives null for an index out of range instead of the
  // first adapter.
  if (!SncPValidHdl(hdl) || hdl->idx >= static_cast<uint32_t>(snc_ads_count)) return nullptr;
  return snc_ads[hdl->idx];
}
