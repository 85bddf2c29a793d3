// The scripted gateway connection of the CPI-C fuzz targets: steps taken
// from the fuzzer's bytes (a kind byte: 0 message, 1 NI ping, 2 time-out
// after the bytes, 3 broken connection; a 2-byte length; the bytes), handed
// out by a read function the way NI does (NIETOO_SMALL with the rest kept,
// NIETIMEOUT once the script is empty), and a conversation entry that
// reads through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "krn/cpic/cpictab.h"
#include "krn/gw/gwhdr.h"
#include "krn/ni/ni.h"
#include "zortypes.h"

namespace cpicfuzz {

struct Step {
  int ni;
  std::vector<unsigned char> bytes;
};
inline std::vector<Step> steps;
inline size_t next_step = 0;
inline std::vector<unsigned char> rest;
inline time_t now = 0;

inline time_t Clock() { return now++; }

// Parses the steps from data[0..size).
inline void Load(const uint8_t *data, size_t size) {
  steps.clear();
  rest.clear();
  next_step = 0;
  static const int kNi[] = {0, NIEPING, NIETIMEOUT, NIECONN_BROKEN};
  for (size_t at = 0; at + 3 <= size;) {
    const int kind = data[at] & 3;
    size_t n = (size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    n = std::min(n, size - at);
    steps.push_back({kNi[kind], std::vector<unsigned char>(data + at, data + at + n)});
    at += n;
  }
}

inline bool Pending() { return next_step < steps.size() || !rest.empty(); }

inline int Read(NI_HDL, ZOR_RAW *buffer, int length, int, int *got, int) {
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

inline int Write(NI_HDL, const ZOR_RAW *, int length, int, int *written, int) {
  *written = length;
  return 0;
}

inline int Close(NI_HDL, int) { return 0; }

// A taken entry with the id, on handle 1 of the scripted connection (writes
// vanish, closing does nothing); null when no slot is free.
inline CONV_PROTO *Entry(const char *id) {
  int slot = -1;
  if (STIGetNewConv(cU("fuzz"), &slot) != 0) return nullptr;
  CONV_PROTO *e = STIConvAt(slot);
  e->ext_conv_id.Store(id);
  e->gw_conv_id.Store(id);
  e->read_fn = Read;
  e->write_fn = Write;
  e->close_fn = Close;
  e->read_hdl = e->write_hdl = 1;
  e->hdr_version = APPC_HDR_VERSION;
  e->hdr_len = APPC_HDR_LEN;
  return e;
}

}  // namespace cpicfuzz
