// Exported contexts from outside: random bytes, and real exports of a
// session over the scripted adapter with bytes flipped where the input
// says. An import either fails leaving nothing allocated, or gives a
// session whose state, role and QOP are in range and that ends cleanly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "snc_scripted_gss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (SncScriptedSetup(), true);
  (void)ready;
  static FILE *sink = fopen("/dev/null", "w");
  ntf = sink;
  ct_level = 0;
  snc_initialized = 1;
  snc_sec_avail = 1;
  std::vector<unsigned char> bytes;
  if (size > 0 && (data[0] & 1)) {
    // A real export first, then the input's flips.
    SNC_HDL s = nullptr;
    if (SncPSessionInit(&s, SNC_TRANSPORT_APP) != SNCERR_OK) return 0;
    s->state = SNC_STATE_ESTABLISHED;
    s->role = SNC_ACCEPT;
    s->qop_use = s->qop_max = s->qop_maxavail = SNC_QOP_PRIVACY;
    s->qop_min = SNC_QOP_INTEGRITY;
    s->ctx_movable = 1;
    s->gss_ctx = reinterpret_cast<gss_ctx_id_t>(new int(4));
    SncPSetName(SNC_NT_EXPORTED, 0, "me", 2, &s->me);
    SncPSetName(SNC_NT_EXPORTED, 0, "peer-name", 9, &s->peer);
    snprintf(s->peer.printable, sizeof s->peer.printable, "p:peer-name");
    s->peer.nt = 6;
    std::vector<unsigned char> buf(28000);
    size_t len = 0;
    unsigned char fix = 0;
    if (SncExportContext_r(&s, buf.data(), buf.size(), &len, &fix) != SNCERR_OK) {
      SncSessionDone(&s);
      return 0;
    }
    buf.resize(len);
    for (size_t i = 1; i + 2 < size; i += 3) {
      const size_t at = ((size_t{data[i]} << 8) | data[i + 1]) % len;
      buf[at] ^= data[i + 2];
    }
    if (size % 3 == 2 && !buf.empty()) buf.pop_back();
    bytes = std::move(buf);
  } else {
    bytes.assign(data, data + size);
  }
  SNC_HDL h = nullptr;
  const int rc = SncImportContext(bytes.data(), static_cast<int>(bytes.size()), &h);
  if (rc == SNCERR_OK) {
    if (h == nullptr || h->state < SNC_STATE_NONE || h->state > SNC_STATE_ERROR || h->role < 0 ||
        h->role > 3 || h->qop_use < 0 || h->qop_use > 3 || h->out_buf.data != nullptr ||
        h->last_error != nullptr || h->gss_cred != nullptr || h->gss_name != nullptr)
      __builtin_trap();
    if (SncSessionDone(&h) != SNCERR_OK && h != nullptr) __builtin_trap();
  } else if (h != nullptr) {
    __builtin_trap();
  }
  return 0;
}
