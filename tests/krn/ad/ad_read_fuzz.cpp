// A received admin block through the reader: every record of every opcode
// (opcode 21 with any group version) through its converter, and the number
// readers over the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krn/ad/ad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 40000) return 0;
  std::vector<char> block(data, data + size);
  char state = 1;
  AD_REC *rec = nullptr;
  int guard = 0;
  while (AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(block.data()),
                   static_cast<int>(block.size()), &state, &rec) == AD_O_K &&
         state == 2 && ++guard < 400) {
  }
  if (size >= 1) {
    int w = static_cast<int>(data[0] % 16) - 2;
    if (w <= static_cast<int>(size) - 1) AdUtf8ToNum(reinterpret_cast<const char *>(data + 1), w);
  }
  // One record of the given opcode, both ways.
  if (size >= sizeof(AD_REC_EXT)) {
    AD_REC_EXT ext;
    __builtin_memcpy(&ext, data, sizeof ext);
    AD_REC in;
    AdInitRec(&in);
    AdCvtRecToInt(&ext, &in);
    AdCvtRecToExt(&in, &ext);
  }
  return 0;
}
