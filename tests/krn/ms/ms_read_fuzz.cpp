// Fuzz target: what a message server sends. The input's bytes go once
// through the in-place conversions (as one message in a buffer of the
// message buffer's size) and once, as frames over a socket pair, through
// the reading and receiving of an attached context with the checks of
// names, types and codes. Whatever the bytes, nothing is read or written
// outside the buffers and the received data lie inside the message.
#include <cstring>
#include <vector>

#include "ms_fuzz.h"

namespace {

void Conversions(const uint8_t *data, size_t size, bool foreign) {
  if (size > static_cast<size_t>(MS_BUFFER_LN)) return;
  const int len = static_cast<int>(size);
  std::vector<ZOR_RAW> buf(data, data + size);
  buf.resize(MS_BUFFER_LN);
  msBufForeignCodePage = foreign ? 1 : 0;
  const int ebcdic = MsBufConvertFromNet(buf.data(), len);
  if (ebcdic != (size >= 12 && memcmp(data, MS_EYECATCHER_EBCDIC, 12) == 0)) abort();
  msBufForeignCodePage = 0;
  if (len <= 12) return;
  const int version = buf[12];
  int out = 0;
  const int rc = MsIConvertHeaderIn(buf.data(), len, &out, MS_VERSION, version);
  if (rc == MSEMSGDESTROYED) {
    if (version != 3 || len - MS_V3_HDR_LEN <= MS_OLD_MAX_DATA || out != len) abort();
    return;
  }
  if (rc != 0) abort();
  if (version >= MS_VERSION || version > 3) {
    if (out != len) abort();
  } else if (version == 3) {
    if (out != (len < MS_V3_HDR_LEN ? -1 : len + 40)) abort();
  } else if (out != (len < MS_V2_HDR_LEN ? -1 : len - 118)) {
    abort();
  }
  if (out > MS_BUFFER_LN) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 3 || size > 65536) return 0;
  const uint8_t ctl = data[0];
  const uint8_t mytype = data[1];
  data += 2;
  size -= 2;
  Conversions(data, size, ctl & 0x40);

  MS_CONN conn;
  int fds[2];
  if (!MsFuzzAttach(&conn, fds)) return 0;
  static const ZOR_UC *const kNames[4] = {cU("-"), cU("client"), cU(" "),
                                          cU("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn")};
  const ZOR_UC *name = kNames[ctl & 3];
  const size_t n = strlenUc(name);
  for (size_t i = 0; i < MS_NAME_LEN; ++i) conn.own_name[i] = i < n ? name[i] : ' ';
  conn.mytype = mytype;
  conn.msg_server_version = static_cast<unsigned char>(2 + ((ctl >> 2) & 3));
  conn.old_login = (ctl >> 4) & 1;
  conn.ms_timeS = 0;
  msBufForeignCodePage = (ctl >> 7) & 1;
  const bool sent = MsFuzzSendFrames(fds[1], data, size);
  if (sent && (ctl & 0x20)) shutdown(fds[1], SHUT_WR);
  for (int i = 0; i < 256 && conn.attached; ++i) {
    ZOR_RAW *p = nullptr;
    int len = -1, flag = -1;
    ZOR_RAW key[8];
    ZOR_UC from[MS_NAME_LEN];
    const int rc = MsIReceive(&conn, &p, &len, key, &flag, from, 0);
    if (p != nullptr) {
      const NIBUFFER *b = conn.nibuf;
      if (b == nullptr || p != b->mpSpace + MS_HDR_LEN || len < 0 ||
          static_cast<unsigned>(len) + MS_HDR_LEN > b->mDataLen || b->mDataLen > b->mSpaceLen)
        abort();
    }
    // A receive ends after a bounded run of wake-ups; what follows them is
    // read by the next one, until nothing is pending.
    if (rc == MSENOMSG) break;
  }
  msBufForeignCodePage = 0;
  MsIReset(&conn);
  close(fds[1]);
  return 0;
}
