// The four flat-table exports on activated objects whose bytes are mutated
// afterwards (the object comes from Java and is trusted nowhere), now and
// then after the cache's tables were invalidated. Every result is 0 or one
// converter code; a success gives tables whose counts and block and row
// numbers stay inside their buffers (exact-size heap buffers: AddressSanitizer
// sees any write past them).
#include <cstdint>
#include <cstring>
#include <vector>

#include "rscp_conv_check.h"
#include "rscp_objs_fuzz.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/converter/rscpctab.h"
#include "krn/rscp/cache/rscpmr.h"

namespace {
using rscpfuzz::Require;

const rscpfuzz::ObjSpec kPairs[] = {
    {"4103", "1100"}, {"4103", "0120"}, {"1160", "4103"}, {"1101", "4103"}, {"8000", "4103"},
    {"8300", "4103"}, {"4103", "8000"}, {"4103", "8340"}, {"0120", "4102"}, {"1100", "4110"},
};
constexpr size_t kN = sizeof kPairs / sizeof kPairs[0];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const rscpCObj_t *objs = rscpfuzz::Activated(kPairs);
  if (size < 2) return 0;
  rscpCObj_t o = objs[data[0] % kN];
  const uint8_t what = data[1];
  data += 2;
  size -= 2;
  rscpfuzz::Mutate(&o, data, size / 2 < 16 ? size / 2 : 16);
  if ((what & 0xF0) == 0xF0)
    rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, RSCP_EXPECT_ALL);

  int rc = 0;
  switch (what & 3) {
    case 0: {
      std::vector<unsigned char> tab(RSCP_TAB_UNITS);
      int length = 0;
      rc = rscpCGetUnicode2SingleByteTab(&o, tab.data(), &length);
      Require(length >= 0 && length <= RSCP_TAB_UNITS);
      break;
    }
    case 1: {
      std::vector<unsigned char> tab(2 * RSCP_TAB_ROW);
      rc = rscpCGetSingleByte2UnicodeTab(&o, tab.data());
      break;
    }
    case 2: {
      std::vector<unsigned short> first(RSCP_TAB_UNITS);
      std::vector<unsigned short> second(static_cast<size_t>(RSCP_TAB_MAX_BLOCKS) * RSCP_TAB_BLOCK);
      int blocks = 0;
      rc = rscpCGetUnicode2DoubleByteTab(&o, first.data(), second.data(), &blocks);
      Require(blocks >= 0 && blocks <= RSCP_TAB_MAX_BLOCKS);
      if (rc == 0)
        for (int h = 0xD800; h < 0xDC00; ++h) Require(first[h] < RSCP_TAB_MAX_BLOCKS);
      break;
    }
    default: {
      std::vector<unsigned char> len(RSCP_TAB_ROW), value(2 * RSCP_TAB_ROW),
          broken(2 * RSCP_TAB_ROW);
      std::vector<int> values(RSCP_TAB_UNITS);
      int rows = 0;
      rc = rscpCGetDoubleByte2UnicodeTab(&o, len.data(), value.data(), values.data(), &rows,
                                         broken.data());
      Require(rows >= 0 && rows <= RSCP_TAB_ROW);
      if (rc == 0)
        for (int b = 0; b < 256; ++b) {
          Require(len[b] == 1 || len[b] == 2);
          uint16_t row = 0;
          std::memcpy(&row, value.data() + 2 * b, 2);
          Require(len[b] == 1 || row < rows * RSCP_TAB_ROW);
        }
      break;
    }
  }
  Require(rscpfuzz::OneCode(rc));
  return 0;
}
