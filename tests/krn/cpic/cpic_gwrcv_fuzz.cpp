// Responses of any bytes through the receive and the drain of a
// conversation, over a read function that hands them out the way NI does.
// First byte: capacity (bits 0-1), select set (2), a time-out (3), a
// version-5 entry (4), a separate data buffer (5). Then steps of a kind
// byte (0 message, 1 NI ping, 2 time-out after the bytes, 3 broken
// connection), a 2-byte length and the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpic_script_fuzz.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwhdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  if (size == 0 || sink == nullptr) return 0;
  CpicIoSetClock(cpicfuzz::Clock);
  const uint8_t mode = data[0];
  cpicfuzz::Load(data + 1, size - 1);
  static const int kCapacity[] = {0, 16, 120, 600};
  const int capacity = kCapacity[mode & 3];
  CONV_PROTO entry{};
  entry.trace_level = 3;
  entry.trace_file = sink;
  entry.trace_raw = 1;
  entry.read_fn = cpicfuzz::Read;
  entry.read_hdl = 1;
  entry.write_hdl = 1;
  entry.in_selset = (mode & 4) ? 1 : 0;
  entry.hdr_version = (mode & 16) ? 5 : APPC_HDR_VERSION;
  entry.hdr_len = GwHdrLen2(entry.hdr_version);
  entry.conv_idx = -1;
  std::vector<ZOR_RAW> buffer(static_cast<size_t>(APPC_HDR_LEN + capacity));
  std::vector<ZOR_RAW> separate(static_cast<size_t>(capacity) + 1);
  ZOR_RAW *target = (mode & 32) ? separate.data() : nullptr;
  for (int call = 0; call < 8 && cpicfuzz::Pending(); ++call) {
    int got = 0, pings = 0, appcRc = 0;
    STIAsRcvFromGw(&entry, buffer.data(), target, capacity, &got, (mode & 8) ? 5000 : -1, &pings,
                   &appcRc);
  }
  STIReadPendingData(&entry);
  ErrClear();
  CpicIoSetClock(nullptr);
  return 0;
}
