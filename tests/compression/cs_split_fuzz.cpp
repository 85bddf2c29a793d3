// Fuzz target: how input and output are cut never changes what a stream
// holds. The decoders' fast paths run only while enough input and window
// room remain, so the same stream decoded whole, in 1-byte pieces (careful
// path only) and in 13-byte pieces must end alike with the same bytes; and
// the compressors must write the same bytes whole and in pieces.
//
// Input: byte 0 chooses the codec (LZC, LZH level 1..9) and the pieces,
// the rest is plain data to compress and, behind a fixed header, a stream
// to decode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/cs.h"

namespace {

using Bytes = std::vector<ZOR_RAW>;

struct Outcome {
  int rc = 0;
  Bytes out;
};

Outcome Decode(const Bytes &s, size_t in_piece, size_t out_room) {
  Outcome o;
  int h = CsSearchNewHandle();
  if (h < 0) __builtin_trap();
  Bytes buf(out_room);
  int rd = 0, wr = 0;
  o.rc = CsRInitDecompress(h, s.data());
  size_t pos = CS_HEAD_SIZE;
  int idle = 0;
  for (int calls = 0; o.rc >= 0 && o.rc != CS_END_OF_STREAM && calls < 4000000; calls++) {
    int n = static_cast<int>(std::min(in_piece, s.size() - pos));
    o.rc = CsRDecompress(h, s.data() + pos, n, buf.data(), static_cast<int>(out_room), 0, &rd, &wr);
    if (o.rc < 0) break;
    o.out.insert(o.out.end(), buf.begin(), buf.begin() + wr);
    pos += static_cast<size_t>(rd);
    idle = (rd == 0 && wr == 0) ? idle + 1 : 0;
    if (idle > 3) break;
  }
  (void)CsRCloseHandle(h);  // the target judges the stream; the close only frees its state
  return o;
}

Outcome Encode(const Bytes &plain, int option, size_t in_piece, size_t out_room) {
  Outcome o;
  int h = CsSearchNewHandle();
  if (h < 0) __builtin_trap();
  Bytes buf(std::max<size_t>(out_room, CS_HEAD_SIZE));
  int rd = 0, wr = 0;
  int sumlen = static_cast<int>(plain.size());
  o.rc = CsRInitCompress(h, buf.data(), sumlen, option);
  if (o.rc == CS_OK) o.out.insert(o.out.end(), buf.begin(), buf.begin() + CS_HEAD_SIZE);
  size_t pos = 0;
  for (int calls = 0; o.rc >= 0 && o.rc != CS_END_OF_STREAM && calls < 4000000; calls++) {
    int n = static_cast<int>(std::min(in_piece, plain.size() - pos));
    o.rc = CsRCompress(h, sumlen, plain.data() + pos, n, buf.data(), static_cast<int>(out_room), 0,
                       &rd, &wr);
    if (o.rc < 0) break;
    o.out.insert(o.out.end(), buf.begin(), buf.begin() + wr);
    pos += static_cast<size_t>(rd);
  }
  (void)CsRCloseHandle(h);  // the target judges the stream; the close only frees its state
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 + CS_HEAD_SIZE) return 0;
  // Filler bits fixed, so that two compressions of one input compare.
  g_cs_debug = 0x100;
  int level = data[0] % 10;  // 0: LZC
  int option = level == 0 ? 0 : 2 | (level << 4);
  static const size_t kIn[] = {1, 13, 4128};
  static const size_t kOut[] = {7, 100, 2080};
  size_t in_piece = kIn[(data[0] / 10) % 3], out_room = kOut[(data[0] / 30) % 3];
  // An LZC room holds a whole group: owed bytes go out whole or not at all.
  if (level == 0) out_room = std::max<size_t>(out_room, 13);
  Bytes payload(data + 1, data + size);

  Outcome packed = Encode(payload, option, payload.size() + 1, 4 * payload.size() + 4096);
  Outcome cut = Encode(payload, option, in_piece, out_room);
  if (packed.rc != CS_END_OF_STREAM || cut.rc != packed.rc || cut.out != packed.out)
    __builtin_trap();
  // What was written decodes to the payload however it is cut.
  for (size_t piece : {packed.out.size(), size_t{1}, size_t{13}, size_t{2080}}) {
    Outcome back = Decode(packed.out, piece, piece == 1 ? 4128 : size_t{1} << 20);
    if (back.rc != CS_END_OF_STREAM || back.out != payload) __builtin_trap();
  }

  // The payload as a stream of the chosen codec, plain length below 1 MB:
  // the same end however it is cut, and the same bytes when it ends well
  // (a failing call's bytes are not counted).
  Bytes s = payload;
  s[2] &= 0x0F;
  s[3] = 0;
  s[4] = level == 0 ? 0x11 : 0x12;
  s[5] = 0x1F;
  s[6] = 0x9D;
  if (level == 0) s[7] = 0x8D;
  Outcome whole = Decode(s, s.size(), size_t{1} << 20);
  for (size_t piece : {size_t{1}, size_t{13}}) {
    Outcome part = Decode(s, piece, size_t{1} << 20);
    if (part.rc != whole.rc || (whole.rc >= 0 && part.out != whole.out)) __builtin_trap();
  }
  g_cs_debug = 0;
  return 0;
}
