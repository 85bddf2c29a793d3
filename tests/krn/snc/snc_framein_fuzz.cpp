// The session state machine fed with any sequence of frames, over the
// scripted adapter. Every call must make progress (a frame read consumes at
// least its header) and leave a state between NONE and ERROR; nothing may
// leak. With bit 4 of byte 0 the frames come as blocks through the public
// input call, which takes a frame behind one that needs an answer: its
// outputs must point into the block, the held data or the session's frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snc_scripted_gss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (SncScriptedSetup(), true);
  (void)ready;
  static FILE *sink = fopen("/dev/null", "w");
  ntf = sink;
  ct_level = 0;
  if (size < 3) return 0;
  // Byte 0: role and QOP; byte 1: context lifetime in tens of seconds.
  SNC_HDL hdl = nullptr;
  if (SncPSessionInit(&hdl, SNC_TRANSPORT_APP) != SNCERR_OK) return 0;
  const bool initiator = data[0] & 1;
  hdl->qop_min = 1 + (data[0] >> 1) % 3;
  hdl->qop_use = hdl->qop_max = 3;
  hdl->auth_type = (data[0] >> 3) & 1;
  g_ctx_marker = data[1] * 10;
  if (initiator) {
    static const unsigned char key[] = {0x00, 0x02, 0x04, 0x01, 0x00, 0x0b, 0x06, 0x09,
                                        0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02,
                                        0x02, 0x00, 0x00, 0x00, 0x03, 's',  'r',  'v'};
    SncPSetName(SNC_NT_EXPORTED, 0, reinterpret_cast<const char *>(key + 2), sizeof key - 2,
                &hdl->peer);
    if (SncPSessionStart(hdl, 0, SNC_INITIATE, GSS_C_INITIATE) == SNCERR_OK)
      hdl->state = SNC_STATE_DO_INITIATE;
  } else if (SncPSessionStart(hdl, 0, SNC_ACCEPT, GSS_C_ACCEPT) == SNCERR_OK) {
    hdl->state = SNC_STATE_DO_ACCEPT;
  }
  size_t at = 2;
  unsigned char user[64] = "user data";
  // Blocks: byte at gives the length of the next block (0: all the rest).
  while ((data[0] & 0x10) && at < size) {
    snc_initialized = snc_sec_avail = 1;
    const size_t rest = size - at - 1, n = data[at] == 0 || data[at] > rest ? rest : data[at];
    const unsigned char *block = data + at + 1;
    const void *out = nullptr, *back = nullptr;
    int olen = 0, blen = 0;
    SncProcessInput(hdl, block, static_cast<int>(n), &out, &olen, &back, &blen);
    if (hdl->state < SNC_STATE_NONE || hdl->state > SNC_STATE_ERROR) __builtin_trap();
    if (olen < 0 || blen < 0) __builtin_trap();
    if (olen > 0) {
      const auto *o = static_cast<const unsigned char *>(out);
      const bool in_block = o >= block && o + olen <= block + n;
      const bool held =
          out == hdl->unwrapped.value && static_cast<size_t>(olen) <= hdl->unwrapped.length;
      if (!in_block && !held) __builtin_trap();
    }
    if (blen > 0 &&
        (back != hdl->out_buf.data ||
         (hdl->out_buf.capacity != 0 && static_cast<size_t>(blen) > hdl->out_buf.capacity)))
      __builtin_trap();
    at += 1 + n;
    unsigned char idone = 0;
    const void *obuf = nullptr;
    int oused = 0;
    SncProcessOutput(hdl, user, static_cast<int>(data[at - 1] % 16), &idone, &obuf, &oused);
  }
  while (at < size) {
    SNC_BUFFER in{const_cast<unsigned char *>(data + at), 0, 0, size - at};
    const void *out = nullptr;
    size_t len = 0, consumed = 0, taken = 0;
    int flags = 0;
    SncPFrameIn(hdl, &in, &hdl->out_buf, &out, &len, &consumed, &flags);
    if (hdl->state < SNC_STATE_NONE || hdl->state > SNC_STATE_ERROR) __builtin_trap();
    if (out != nullptr && len > 0) {
      const auto *o = static_cast<const unsigned char *>(out);
      const bool in_input = o >= data + at && o + len <= data + size;
      const bool held = out == hdl->unwrapped.value && len <= hdl->unwrapped.length;
      if (!in_input && !held) __builtin_trap();
    }
    if (consumed == 0) break;  // nothing readable is left
    if (consumed < SNC_FRAME_HEADER || consumed > size - at) __builtin_trap();
    at += consumed;
    SNC_BUFFER ud{user, 0, 0, static_cast<size_t>(data[at - 1] % 16)};
    SncPFrameOut(hdl, &ud, &hdl->out_buf, &taken, &flags);
    if (taken != 0 && taken != ud.used) __builtin_trap();
  }
  if (hdl->idx < static_cast<uint32_t>(snc_ads_count))
    SncPDeleteContext(snc_ads[hdl->idx], "fuzz", __LINE__, true, &hdl->gss_ctx, hdl);
  SncPSessionCleanup(hdl, true, true);
  SncPFreeName(&hdl->me);
  SncPFreeName(&hdl->peer);
  SncPXFree(&hdl);
  return 0;
}
