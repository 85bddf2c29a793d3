// The four receivers of the external link over one received message of 0
// to 2000 bytes (first byte: which receiver), handed in through the seam
// beneath the NI receive. Every result leaves the buffer with the caller.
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2001) return 0;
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
