// Shared driver of the compression fuzz targets: the input's first byte
// chooses input and output piece sizes, the rest is a compressed stream
// whose header bytes 4 to 6 the target fixes, so that every run reaches the
// codec. Output is capped through the header's plain length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/cs.h"

inline void CsFuzzStream(const uint8_t *data, size_t size, ZOR_RAW algorithm) {
  if (size < 1 + CS_HEAD_SIZE) return;
  static const int kIn[] = {1, 3, 8, 64, 1024, 1 << 20};
  static const int kOut[] = {1, 7, 100, 4128, 16384, 1 << 20};
  int in_piece = kIn[data[0] % 6];
  int out_piece = kOut[(data[0] / 6) % 6];
  std::vector<ZOR_RAW> s(data + 1, data + size);
  s[2] &= 0x0F;  // plain length below 1 MB
  s[3] = 0;
  s[4] = algorithm;
  s[5] = 0x1F;
  s[6] = 0x9D;
  int h = CsSearchNewHandle();
  if (h < 0) return;
  std::vector<ZOR_RAW> out(static_cast<size_t>(out_piece));
  int rd = 0, wr = 0;
  int rc = CsRInitDecompress(h, s.data());
  size_t pos = CS_HEAD_SIZE;
  int idle = 0;
  for (int calls = 0; rc >= 0 && rc != CS_END_OF_STREAM && calls < 4000000; calls++) {
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(in_piece), s.size() - pos));
    rc = CsRDecompress(h, s.data() + pos, n, out.data(), out_piece, 0, &rd, &wr);
    if (rd < 0 || rd > n || wr < 0 || wr > out_piece) __builtin_trap();
    pos += static_cast<size_t>(rd);
    idle = (rd == 0 && wr == 0) ? idle + 1 : 0;
    if (idle > 3) break;
  }
  (void)CsRCloseHandle(h);  // the target judges the stream; the close only frees its state
}
