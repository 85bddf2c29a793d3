// Answers of any bytes through the conversation verbs that read them:
// receive, combined send and receive, the sixth send, synchronisation,
// allocate and deallocate, over read and write functions that hand the
// bytes out the way NI does. What a verb reports received must lie in the
// caller's buffer and nothing may be written behind it.
// First byte: the verb (bits 0-2), the requested length (bits 3-5), the
// select set (bit 6), a time-out of 0 (bit 7). Then steps of a kind byte
// (0 message, 1 NI ping, 2 time-out after the bytes, 3 broken connection),
// a 2-byte length and the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpic_script_fuzz.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicverb.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwhdr.h"
#include "krn/thr/thr.h"

namespace {

constexpr char kId[] = "FUZZ0001";
constexpr int kGuard = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    ThrProcInit();
    int rc = 0;
    return STInitGlobals(&rc, 0, nullptr, 0) == 0;
  }();
  if (size == 0 || !ready) return 0;
  CpicIoSetClock(cpicfuzz::Clock);
  const uint8_t mode = data[0];
  cpicfuzz::Load(data + 1, size - 1);
  CONV_PROTO *e = cpicfuzz::Entry(kId);
  if (e == nullptr) return 0;
  e->in_selset = (mode & 64) ? 1 : 0;
  e->timeout_set = 1;
  e->timeout = (mode & 128) ? 0 : 5000;
  e->buffer_state = CPIC_BUFFER_DISABLED;
  static const int kRequested[] = {0, 1, 16, 80, 200, 1000, 4096, CPIC_MAX_DATA};
  int requested = kRequested[(mode >> 3) & 7];
  std::vector<ZOR_RAW> buffer(static_cast<size_t>(requested + kGuard), 0xA5);
  int dr = 0, rl = 0, sr = 0, rts = 0, length = 0;
  for (int call = 0; call < 4 && STISearchConv(kId, 0, 0) == e; ++call) {
    rl = 0;
    switch (mode & 7) {
      case 0: STRCV(kId, buffer.data(), &requested, &dr, &rl, &sr, &rts, nullptr); break;
      case 1:
        length = std::min(requested, 8);
        ZOR_CMVSEND(kId, buffer.data(), &length, &requested, &dr, &rl, &sr, &rts, nullptr,
                    CPIC_VSEND_RECEIVE);
        break;
      case 2:
        e->send_count = 5;
        length = 4;
        STSEND(kId, buffer.data(), &length, &rts, nullptr);
        break;
      case 3: STSYNC(kId, nullptr); break;
      case 4: STALLC(kId, nullptr); break;
      case 5:
        e->buffer_state = CPIC_BUFFER_DATA;
        e->buf_len = 3;
        STRCV(kId, buffer.data(), &requested, &dr, &rl, &sr, &rts, nullptr);
        break;
      case 6:
        e->buffer_state = CPIC_BUFFER_LISTEN;
        STRCV2(kId, buffer.data(), &requested, &dr, &rl, &sr, &rts, 1, nullptr);
        break;
      default: STDEAL(kId, nullptr); break;
    }
    if (rl < 0 || rl > requested) __builtin_trap();
    for (int i = 0; i < kGuard; ++i)
      if (buffer[static_cast<size_t>(requested + i)] != 0xA5) __builtin_trap();
  }
  if (STISearchConv(kId, 0, 0) == e) STIInitConvProto(e, 1);
  ErrClear();
  CpicIoSetClock(nullptr);
  return 0;
}
