// Shared set-up of the message-server fuzz targets: a context attached to
// a buffered NI handle over one end of a socket pair, whose other end
// carries the input's frames.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/zoruc.h"
#include "krn/ms/msint.h"
#include "tests/krn/ni/ni_fuzz.h"

// The context takes the handle as an attach leaves it: buffered, with the
// message buffer's allocation function. False when no pair can be made.
inline bool MsFuzzAttach(MS_CONN *conn, int fds[2]) {
  NITAB *h = NiFuzzPairHandle(fds, 0);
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

// Bytes into the socket without waiting; false when it does not take them.
inline bool MsFuzzSendAll(int fd, const std::vector<uint8_t> &wire) {
  size_t sent = 0;
  while (sent < wire.size()) {
    ssize_t w = send(fd, wire.data() + sent, wire.size() - sent, MSG_DONTWAIT);
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}

// The input as frames: each a two-byte big-endian length (taken modulo
// what is left) and that many bytes, sent with NI's four-byte prefix.
// Returns false when the socket did not take them.
inline bool MsFuzzSendFrames(int fd, const uint8_t *data, size_t size) {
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
  return MsFuzzSendAll(fd, wire);
}

// The input as replies of the message server for the opcode readers.
// Each message: one control byte (mserrno: 0, -28, -9 or -3; bit 2 another
// sender), a two-byte length (modulo what is left) and the data.
inline std::vector<uint8_t> MsFuzzReplies(const uint8_t *data, size_t size) {
  static const signed char kErr[4] = {0, MSEMOREDATA, MSEPARTNERUNKNOWN, MSEINVAL};
  std::vector<uint8_t> wire;
  for (size_t at = 0; at + 3 <= size;) {
    const uint8_t c = data[at];
    size_t n = (static_cast<size_t>(data[at + 1]) << 8 | data[at + 2]) % (size - at - 2);
    at += 3;
    if (n > size - at) n = size - at;
    if (n > static_cast<size_t>(MS_MAX_DATA)) n = MS_MAX_DATA;
    MSBUFFER h;
    memset(&h, ' ', sizeof h);
    memcpy(h.eyecatcher, MS_EYECATCHER, 12);
    h.version = MS_VERSION;
    h.mserrno = kErr[c & 3];
    memcpy(h.fromname, (c & 4) ? "other" : "MSG_SERVER", (c & 4) ? 5 : 10);
    h.msgtype = h.reserved1 = h.domain = h.reserved2 = 0;
    memset(h.key, 0, 8);
    h.msflag = MS_REPLY;
    h.msiflag = MS_SEND_NAME;
    h.fromserv[0] = h.fromserv[1] = 0;
    const uint32_t len = static_cast<uint32_t>(MS_HDR_LEN + n);
    const uint8_t prefix[4] = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    wire.insert(wire.end(), prefix, prefix + 4);
    const uint8_t *hp = reinterpret_cast<const uint8_t *>(&h);
    wire.insert(wire.end(), hp, hp + MS_HDR_LEN);
    wire.insert(wire.end(), data + at, data + at + n);
    at += n;
  }
  return wire;
}

// A context attached to a pair whose other side carries the replies of
// data and is then closed for writing, so that the end of the input ends
// every wait. run(conn) is called when the socket took all the replies.
template <typename Run>
void MsFuzzWithReplies(const uint8_t *data, size_t size, Run run) {
  const std::vector<uint8_t> wire = MsFuzzReplies(data, size);
  MS_CONN conn;
  int fds[2];
  if (!MsFuzzAttach(&conn, fds)) return;
  conn.ms_timeS = 0;
  const bool sent = MsFuzzSendAll(fds[1], wire);
  shutdown(fds[1], SHUT_WR);
  if (sent) run(&conn);
  MsIReset(&conn);
  close(fds[1]);
}
