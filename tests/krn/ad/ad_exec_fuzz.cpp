// Received admin blocks through the executor with the storage handlers
// registered: byte 0 chooses conv (bit 0), the security class (bits 1-2)
// and whether the rest is a whole block or a run of 100-byte storage
// requests wrapped into a valid block (bit 3), so that read-all frames,
// long-text pieces and any name_len reach the store. Every input starts on
// a fresh area with a small long-text table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "krn/adtl/adtl.h"
#include "krn/dptrc/dptrc.h"

namespace {

std::vector<char> Wrap(const uint8_t *data, size_t size) {
  const size_t n = size / AD_DATA_LEN < 40 ? size / AD_DATA_LEN : 40;
  std::vector<char> block(AD_HEAD_SIZE + AD_REC_SIZE * n, ' ');
  auto *h = reinterpret_cast<AD_BLK_HEAD *>(block.data());
  std::memcpy(h->eyecatcher, "AD-EYECATCH", 12);
  h->version = 1;
  h->type = AD_REQUEST;
  AdNumToUtf8(AD_REC_SIZE, h->rec_size, 11);
  AdNumToUtf8(static_cast<int>(n), h->rec_count, 11);
  for (size_t i = 0; i < n; ++i) {
    auto *r = reinterpret_cast<AD_REC_EXT *>(block.data() + AD_HEAD_SIZE + AD_REC_SIZE * i);
    r->opcode = AD_RZL_STRG;
    r->serial = r->executed = r->errnum = 0;
    std::memcpy(r->data, data + AD_DATA_LEN * i, AD_DATA_LEN);
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool registered = [] {
    AdDefOpcode(AD_RZL_STRG, AdXStrg);
    AdDefOpcodeSec(AD_RZL_STRG, AdXStrgSec);
    // A dump request writes whatever the level.
    tf = fopen("/dev/null", "w");
    return true;
  }();
  (void)registered;
  if (size < 1 || size > 40000) return 0;
  const char conv = static_cast<char>(data[0] & 1);
  const int sec = 1 + ((data[0] >> 1) & 3);
  AdtlFree();
  AdtlInit(4, 0, 4);
  std::vector<char> block =
      (data[0] & 8) != 0 ? Wrap(data + 1, size - 1) : std::vector<char>(data + 1, data + size);
  AD_BLK_HEAD *reply = nullptr;
  int reply_length = 0;
  if (AdIExecBlkConv(reinterpret_cast<const AD_BLK_HEAD *>(block.data()),
                     static_cast<int>(block.size()), &reply, &reply_length, conv, sec) == AD_O_K) {
    // The reply fed back in is executed from a copy.
    AdIExecBlkConv(reply, reply_length, &reply, &reply_length, conv, sec);
  }
  return 0;
}
