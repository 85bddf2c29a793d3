// Shared set-up of the message-server fuzz targets: a context attached to
// a buffered NI handle over one end of a socket pair, whose other end
// carries the input's frames.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "include/zoruc.h"
#include "krn/ms/msint.h"
#include "ni_fuzz.h"

// The context takes the handle as an attach leaves it: buffered, with the
// message buffer's allocation function. False when no pair can be made.
inline bool MsFuzzAttach(MS_CONN* conn, int fds[2]) {
  NITAB* h = NiFuzzPairHandle(fds, 0);
  if (h == nullptr) return false;
  NiIBlockMode(h, 0, 0);
  if (NiBufIHdlInit(h) != 0) abort();
  conn->hdl = h->mHdl;
  NI_PARAM_DATA p{};
  p.param = NIHP_ALLOC_FUNC;
  p.datatype = NI_DT_ALLOCFUNC;
  p.value.allocfunc_val = MsIBufAlloc;
  if (NiSetHdlParamEx(conn->hdl, &p) != 0) abort();
  conn->attached = 1;
  return true;
}

// The input as frames: each a two-byte big-endian length (taken modulo
// what is left) and that many bytes, sent with NI's four-byte prefix.
// Returns false when the socket did not take them.
inline bool MsFuzzSendFrames(int fd, const uint8_t* data, size_t size) {
  std::vector<uint8_t> wire;
  for (size_t at = 0; at + 2 <= size;) {
    size_t n = (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % (size - at - 1);
    at += 2;
    if (n > size - at) n = size - at;
    const uint32_t len = static_cast<uint32_t>(n);
    const uint8_t prefix[4] = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    wire.insert(wire.end(), prefix, prefix + 4);
    wire.insert(wire.end(), data + at, data + at + n);
    at += n;
  }
  size_t sent = 0;
  while (sent < wire.size()) {
    ssize_t w = send(fd, wire.data() + sent, wire.size() - sent, MSG_DONTWAIT);
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}
