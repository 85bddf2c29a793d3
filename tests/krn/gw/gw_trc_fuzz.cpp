// The gateway trace formatters fed received bytes: a request block of any
// header, block length and lengths (its bytes only as long as the input),
// the header text alone, the connect datagram and the hex dump, into rows
// and text buffers of the callers' sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwtrc.h"
#include "zoruc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 17 || size > 8192) return 0;
  int32_t blkLen, len;
  std::memcpy(&blkLen, data, 4);
  std::memcpy(&len, data + 4, 4);
  const unsigned char type = data[8] % 3;
  const int maxRows = data[9] % 40;
  data += 16;
  size -= 16;
  // The block record and the request bytes from its header on: the header
  // (zero-filled when the input is shorter) and the rest of the input.
  const size_t reqBytes = size < APPC_HDR_LEN ? APPC_HDR_LEN : size;
  std::vector<unsigned char> mem(offsetof(GW_REQBLK, hdr) + reqBytes, 0);
  GW_REQBLK *blk = reinterpret_cast<GW_REQBLK *>(mem.data());
  std::memcpy(mem.data() + offsetof(GW_REQBLK, hdr), data, size);
  blk->type = type;
  blk->blk_len = blkLen;
  // The request spans what the input gave; its split between len and
  // data_len is the input's.
  const int total = static_cast<int>(reqBytes);
  blk->len = len < 0 ? 0 : len % (total + 1);
  blk->data_len = total - blk->len;
  std::vector<char> rows(static_cast<size_t>(maxRows > 0 ? maxRows : 1) * GW_TRACE_ROW_LEN);
  int count = -1;
  GwReqTraceToTab(blk, nullptr, reinterpret_cast<char(*)[GW_TRACE_ROW_LEN]>(rows.data()), &count,
                  maxRows, nullptr);
  if (count < 0 || count > maxRows) __builtin_trap();
  ZOR_UC text[GW_HDR_TEXT];
  int textSize = static_cast<int>(size % GW_HDR_TEXT) + 1;
  GwITrcAppcHdr(text, &textSize, &blk->hdr, total, nullptr, blk, nullptr);
  if (textSize < 0 || textSize >= GW_HDR_TEXT) __builtin_trap();
  std::vector<ZOR_UC> dump(static_cast<size_t>(size % 4096) + 1);
  int dumpSize = static_cast<int>(dump.size());
  PrintBinary(dump.data(), &dumpSize, data, static_cast<int>(size), data[0] % 4);
  if (dumpSize < 0 || dumpSize >= static_cast<int>(dump.size()) + 1) __builtin_trap();
  if (size >= GW_DGRAM_LEN) {
    // The trace writers read their input only at their levels.
    const int saved = ct_level;
    FILE *devnull = fopen("/dev/null", "w");
    FILE *savedTf = tf;
    tf = devnull;
    ct_level = 3;
    GwDgTrace(data, 1);
    GwReqTrace(blk, nullptr);
    tf = savedTf;
    ct_level = saved;
    fclose(devnull);
  }
  return 0;
}
