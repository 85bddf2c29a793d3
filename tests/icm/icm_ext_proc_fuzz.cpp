// The manager's receive step over a sequence of messages for one slot: the
// input is a list of records (2-byte big-endian length, then the message),
// each handed to IcmMsgProcess through the seam beneath the NI receive;
// acknowledges go to a send seam that frees them. Short messages of every
// length, SEND_ERR without a NUL and long RECV_HDL fields are reached by
// the mutations; the first message may be made a valid LOGIN.
#include <cstdlib>
#include <cstring>

#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmtab.h"

namespace {
const uint8_t *g_msg;
size_t g_len;
int Recv(NI_HDL, NIBUFFER **buf, int) {
  if (NiBufAlloc(buf, static_cast<int>(g_len), "fuzz") != 0) return NIEINTERN;
  if (g_len > 0) std::memcpy((*buf)->mpData, g_msg, g_len);
  (*buf)->mDataLen = static_cast<uint32_t>(g_len);
  return 0;
}
int Send(NI_HDL, NIBUFFER **buf, int) {
  NiBufFree(buf);
  return 0;
}
int Callback(NI_HDL, ICM_EXT_LOGON_SLOT *, intptr_t v) {
  if (v != ICM_EXT_CB_CONN_FAILED && reinterpret_cast<NIBUFFER *>(v)->mDataLen < ICM_COM_MIN_LEN)
    std::abort();
  return -1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool inited = IcmExtLogonInit() == ICM_OK;
  if (!inited) std::abort();
  IcmISetNiFuncs(Recv, Send);
  // A taken slot of the table: the step refuses any other.
  ICM_EXT_LOGON_SLOT &slot = *IcmIExtLogonTakeSlot(1);
  size_t at = 0;
  for (int steps = 0; at + 2 <= size && steps < 16; ++steps) {
    size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    g_msg = data + at;
    g_len = n;
    at += n;
    const unsigned char before = slot.state;
    if (before == ICM_EXT_STATE_ACCEPTING && (steps & 1)) slot.state = ICM_EXT_STATE_LOGGED_ON;
    IcmMsgProcess(1, 0, &slot, Callback);
    if (slot.state > ICM_EXT_STATE_DOWN) std::abort();
  }
  if (IcmExtLogonRelease(&slot) != ICM_OK) std::abort();
  IcmISetNiFuncs(nullptr, nullptr);
  return 0;
}
