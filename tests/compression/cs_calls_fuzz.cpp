// Fuzz target: any sequence of stream calls on a handle, as a caller (Java)
// may make them: starts of either direction with any option or header,
// pieces of any size in and out, calls of the other direction halfway,
// closes and new handles. Every buffer is a heap block of exactly the size
// passed, so any access outside it is caught.
//
// A twin handle gets the same calls, except those the first handle refused
// (a start that failed, a call of the other direction): a refused call must
// leave the running stream exactly as it was, so both handles must go on
// alike, byte for byte. (The debug mask keeps LZH streams free of random
// filler bits, so that the twins' output can be compared.)
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compression/cs.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  unsigned Byte() { return n ? (n--, *p++) : 0u; }
  std::vector<ZOR_RAW> Take(size_t k) {
    k = k < n ? k : n;
    std::vector<ZOR_RAW> v(p, p + k);
    p += k;
    n -= k;
    return v;
  }
};

// One call on a handle: its result, counts and output.
struct Outcome {
  int rc = 0, rd = 0, wr = 0;
  std::vector<ZOR_RAW> out;
};

// The calls one operation makes; run on a handle with its own output room.
struct Call {
  int kind = 0;  // 0 compress, 1 decompress
  int sumlen = 0, option = 0;
  std::vector<ZOR_RAW> in;
  size_t room = 0;

  Outcome Run(int h) const {
    Outcome o;
    o.out.resize(room);
    if (kind == 0)
      o.rc = CsRCompress(h, sumlen, in.data(), static_cast<int>(in.size()), o.out.data(),
                         static_cast<int>(room), option, &o.rd, &o.wr);
    else
      o.rc = CsRDecompress(h, in.data(), static_cast<int>(in.size()), o.out.data(),
                           static_cast<int>(room), option, &o.rd, &o.wr);
    if (o.rd < 0 || o.wr < 0 || static_cast<size_t>(o.wr) > room) __builtin_trap();
    return o;
  }
  // A start refused for its arguments or header, or a failed call of the
  // other direction than the running stream's (dir: the direction of the
  // last start that went through). A start that began its stream and then
  // failed on the data of the same call has replaced the running stream:
  // the twin must follow it.
  bool Refused(int rc, int dir) const {
    if (rc >= 0) return false;
    if (!(option & 1)) return kind != dir;
    switch (rc) {
      case CS_E_OUT_BUFFER_LEN:
      case CS_E_IN_BUFFER_LEN:
      case CS_E_INVALID_SUMLEN:
      case CS_E_IN_EQU_OUT:
      case CS_E_INVALID_ADDR:
      case CS_E_UNKNOWN_ALG:
      case CS_E_FILENOTCOMPRESSED:
      case CS_E_MAXBITS_TOO_BIG_HDR:
      case CS_E_NO_MEMORY: return true;
      default: return false;
    }
  }
};

// The trace output of the debug lines: each is formatted (so that a line
// whose arguments do not match its format shows) and dropped.
void Sink(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
}

bool Same(const Outcome &a, const Outcome &b) {
  return a.rc == b.rc && a.rd == b.rd && a.wr == b.wr &&
         (a.wr == 0 || std::memcmp(a.out.data(), b.out.data(), static_cast<size_t>(a.wr)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input's length picks the trace lines (1) and dumps (4) as well.
  g_cs_debug = 2 | (size & 1 ? 1 : 0) | (size & 2 ? 4 : 0);
  pCsTrc = Sink;
  Reader r{data, size};
  int h = CsSearchNewHandle();
  int twin = CsSearchNewHandle();
  if (h < 0 || twin < 0) return 0;
  int dir = -1;
  for (int ops = 0; r.n && ops < 64; ops++) {
    unsigned op = r.Byte();
    // Rooms of 0..255 bytes, or (top bit of the length byte) 1024 + 32 * k.
    unsigned lb = r.Byte();
    Call c;
    c.room = (lb & 0x80) ? 1024 + 32 * (lb & 0x7F) : lb;
    switch (op % 6) {
      case 0: {  // a compressing start
        c.option = static_cast<int>(r.Byte()) | 1;
        unsigned lo = r.Byte();
        c.sumlen = static_cast<int>(lo | r.Byte() << 8);
        c.in = r.Take(r.Byte());
        break;
      }
      case 1:
      case 2:  // a compressing or decompressing piece, without start
        c.kind = op % 6 == 1 ? 0 : 1;
        c.sumlen = 60000;
        c.in = r.Take(r.Byte() * (op % 6 == 1 ? 1u : 4u));
        break;
      case 3: {  // a decompressing start from a header of the input
        c.kind = 1;
        c.option = 1;
        c.in = r.Take(8 + r.Byte());
        if (c.in.size() >= 6) {
          c.in[5] = 0x1F;
          if (c.in.size() > 6) c.in[6] = 0x9D;
        }
        if (c.in.size() > 2) c.in[2] &= 0x0F;
        if (c.in.size() > 3) c.in[3] = 0;
        break;
      }
      case 4:  // new handles; the old ones may stay open
        if (op & 0x80) {
          // Either may be gone (a start refused, a close above): a refusal
          // of a handle not in use changes nothing.
          (void)CsRCloseHandle(h);
          (void)CsRCloseHandle(twin);
        }
        h = CsSearchNewHandle();
        twin = CsSearchNewHandle();
        if (h < 0 || twin < 0) return 0;
        dir = -1;
        continue;
      default:  // a compressing call with any option
        c.sumlen = 60000;
        c.in = r.Take(r.Byte());
        c.option = static_cast<int>(r.Byte());
        break;
    }
    Outcome a = c.Run(h);
    if (c.Refused(a.rc, dir)) continue;
    if (!Same(a, c.Run(twin))) __builtin_trap();
    if (c.option & 1) dir = c.kind;
  }
  (void)CsRCloseAllHandles();  // a fuzz run: any answer is one
  return 0;
}
