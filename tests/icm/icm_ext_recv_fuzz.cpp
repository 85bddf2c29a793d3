// The four receivers of the external link over one received message of 0
// to 2000 bytes (first byte: which receiver), handed in through the seam
// beneath the NI receive. Every result leaves the buffer with the caller.
// With bit 2 of the first byte, two requests await their acknowledges and
// the rest is a sequence of messages (a length byte, then its bytes; an
// acknowledge's number counts from the first request's) that two reads
// take apart: each takes an awaited request's, never one twice, or none.
#include <cstdlib>
#include <cstring>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"

namespace {
const uint8_t *g_data;
size_t g_size;
int Recv(NI_HDL, NIBUFFER **buf, int) {
  if (NiBufAlloc(buf, static_cast<int>(g_size), "fuzz") != 0) return NIEINTERN;
  if (g_size > 0) std::memcpy((*buf)->mpData, g_data, g_size);
  (*buf)->mDataLen = static_cast<uint32_t>(g_size);
  return 0;
}

uint32_t g_first;  // number of the first request sent
int g_sends;
int DropSend(NI_HDL, NIBUFFER **buf, int) {
  const ZOR_RAW *p = (*buf)->mpData;
  if (g_sends++ == 0)
    g_first = static_cast<uint32_t>(p[14]) << 24 | static_cast<uint32_t>(p[15]) << 16 |
              static_cast<uint32_t>(p[16]) << 8 | p[17];
  NiBufFree(buf);
  return 0;
}

// The next message of the sequence; a time-out once it is used up.
int RecvNext(NI_HDL, NIBUFFER **buf, int) {
  if (g_size == 0) return NIETIMEOUT;
  size_t n = g_data[0];
  if (n > g_size - 1) n = g_size - 1;
  if (NiBufAlloc(buf, static_cast<int>(n), "fuzz") != 0) return NIEINTERN;
  if (n > 0) std::memcpy((*buf)->mpData, g_data + 1, n);
  (*buf)->mDataLen = static_cast<uint32_t>(n);
  if (n >= 68) {
    const uint32_t acked = g_first + g_data[1 + 67] % 4;
    for (int i = 0; i < 4; ++i)
      (*buf)->mpData[64 + i] = static_cast<ZOR_RAW>(acked >> (24 - 8 * i));
  }
  g_data += 1 + n;
  g_size -= 1 + n;
  return 0;
}

void TwoRequests(const uint8_t *data, size_t size) {
  g_sends = 0;
  IcmISetNiFuncs(RecvNext, DropSend);
  if (IcmExecuteOp(0, 130, 0, 0, 0, 0) != ICM_OK || IcmExecuteOp(0, 131, 0, 0, 0, 0) != ICM_OK)
    std::abort();
  g_data = data;
  g_size = size;
  bool answered[2] = {false, false};
  for (int read = 0; read < 2; ++read) {
    NIBUFFER *b = nullptr;
    int niRc = 0, code = 0;
    const int rc = IcmReadAck(0, &b, 0, &code, &niRc);
    if (rc == ICM_OK) {
      if (b == nullptr || b->mDataLen != ICM_ACK_LEN) std::abort();
      const ZOR_RAW *p = b->mpData;
      const uint32_t acked = static_cast<uint32_t>(p[64]) << 24 |
                             static_cast<uint32_t>(p[65]) << 16 |
                             static_cast<uint32_t>(p[66]) << 8 | p[67];
      // One of the two requests' acknowledges, and none taken twice (a read
      // after one that gave its request back reads for that request again).
      const uint32_t which = acked - g_first;
      if (which > 1 || answered[which]) std::abort();
      answered[which] = true;
    } else if (code != 0) {
      std::abort();
    }
    if (b != nullptr) NiBufFree(&b);
  }
  // Acknowledges kept for a read that never came are freed here.
  IcmISetNiFuncs(nullptr, nullptr);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2001) return 0;
  if (data[0] & 4) {
    TwoRequests(data + 1, size - 1);
    return 0;
  }
  IcmISetNiFuncs(Recv, nullptr);
  g_data = data + 1;
  g_size = size - 1;
  NIBUFFER *b = nullptr;
  int niRc = 0, code = 0;
  int rc = 0;
  switch (data[0] & 3) {
    case 0: rc = IcmRecMsg(0, &b, 0, &niRc); break;
    case 1: rc = IcmRecWakeupMsg(0, &b, 0, &niRc); break;
    case 2: rc = IcmRecProxyIcmMsg(0, &b, 0, &niRc); break;
    default:
      rc = IcmReadAck(0, &b, 0, &code, &niRc);
      if (rc != ICM_OK && code != 0) std::abort();
      break;
  }
  if (b == nullptr || niRc != 0) std::abort();
  if (rc == ICM_OK && (data[0] & 3) == 0 && b->mDataLen < ICM_COM_MIN_LEN) std::abort();
  NiBufFree(&b);
  return 0;
}
