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

#include "krn/cpic/cpicgwio.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwhdr.h"

namespace {

struct Step {
  int ni;
  std::vector<unsigned char> bytes;
};
std::vector<Step> steps;
size_t next_step = 0;
std::vector<unsigned char> rest;
time_t now = 0;

time_t Clock() { return now++; }

int Read(NI_HDL, ZOR_RAW *buffer, int length, int, int *got, int) {
  *got = 0;
  if (rest.empty()) {
    if (next_step == steps.size()) return NIETIMEOUT;
    const Step &s = steps[next_step++];
    if (s.ni != 0) {
      const int n = std::min<int>(length, static_cast<int>(s.bytes.size()));
      if (n > 0) memcpy(buffer, s.bytes.data(), static_cast<size_t>(n));
      *got = n;
      return s.ni;
    }
    rest = s.bytes;
    if (rest.empty()) return 0;
  }
  const int n = std::min<int>(length, static_cast<int>(rest.size()));
  memcpy(buffer, rest.data(), static_cast<size_t>(n));
  rest.erase(rest.begin(), rest.begin() + n);
  *got = n;
  return rest.empty() ? 0 : NIETOO_SMALL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  if (size == 0 || sink == nullptr) return 0;
  CpicIoSetClock(Clock);
  const uint8_t mode = data[0];
  steps.clear();
  rest.clear();
  next_step = 0;
  static const int kNi[] = {0, NIEPING, NIETIMEOUT, NIECONN_BROKEN};
  for (size_t at = 1; at + 3 <= size;) {
    const int kind = data[at] & 3;
    size_t n = (size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    n = std::min(n, size - at);
    steps.push_back({kNi[kind], std::vector<unsigned char>(data + at, data + at + n)});
    at += n;
  }
  static const int kCapacity[] = {0, 16, 120, 600};
  const int capacity = kCapacity[mode & 3];
  CONV_PROTO entry{};
  entry.trace_level = 3;
  entry.trace_file = sink;
  entry.trace_raw = 1;
  entry.read_fn = Read;
  entry.read_hdl = 1;
  entry.write_hdl = 1;
  entry.in_selset = (mode & 4) ? 1 : 0;
  entry.hdr_version = (mode & 16) ? 5 : APPC_HDR_VERSION;
  entry.hdr_len = GwHdrLen2(entry.hdr_version);
  entry.conv_idx = -1;
  std::vector<ZOR_RAW> buffer(static_cast<size_t>(APPC_HDR_LEN + capacity));
  std::vector<ZOR_RAW> separate(static_cast<size_t>(capacity) + 1);
  ZOR_RAW *target = (mode & 32) ? separate.data() : nullptr;
  for (int call = 0; call < 8 && (next_step < steps.size() || !rest.empty()); ++call) {
    int got = 0, pings = 0, appcRc = 0;
    STIAsRcvFromGw(&entry, buffer.data(), target, capacity, &got, (mode & 8) ? 5000 : -1,
                   &pings, &appcRc);
  }
  STIReadPendingData(&entry);
  ErrClear();
  CpicIoSetClock(nullptr);
  return 0;
}
