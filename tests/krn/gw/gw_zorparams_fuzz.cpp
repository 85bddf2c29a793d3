// A received request of any bytes and length: the widening of its
// zor_params block stays inside the message and its promised room.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/gw/gwhdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  // Exactly the room the contract promises, so ASan sees any write beyond.
  std::vector<unsigned char> buf(data, data + size);
  buf.resize(size + GW_ZOR_PARAMS_LEN);
  int length = static_cast<int>(size);
  int params = -1;
  const int rc = GwCheckReceivedZorParams(buf.data(), &length, &params);
  if (rc == GW_HDR_EREFUSED) {
    if (params != 0 || length != static_cast<int>(size) || memcmp(buf.data(), data, size) != 0)
      __builtin_trap();
  } else if (rc != GW_HDR_OK || length < static_cast<int>(size) || params < 0 ||
             params > GW_ZOR_PARAMS_LEN || length > static_cast<int>(size) + GW_ZOR_PARAMS_LEN) {
    __builtin_trap();
  }
  return 0;
}
