// Fuzz target: any sequence of stream calls on a handle, as a caller (Java)
// may make them: starts of either direction with any option or header,
// pieces of any size in and out, calls of the other direction halfway,
// closes and new handles. Every buffer is a heap block of exactly the size
// passed, so any access outside it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/cs.h"

namespace {

struct Reader {
  const uint8_t* p;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  int h = CsSearchNewHandle();
  if (h < 0) return 0;
  for (int ops = 0; r.n && ops < 64; ops++) {
    unsigned op = r.Byte();
    int rd = 0, wr = 0;
    // Rooms of 0..255 bytes, or (top bit of the length byte) 1024 + 32 * k.
    unsigned lb = r.Byte();
    size_t room = (lb & 0x80) ? 1024 + 32 * (lb & 0x7F) : lb;
    std::vector<ZOR_RAW> out(room);
    switch (op % 6) {
      case 0: {  // a compressing start
        int option = static_cast<int>(r.Byte()) | 1;
        unsigned lo = r.Byte();
        int sumlen = static_cast<int>(lo | r.Byte() << 8);
        std::vector<ZOR_RAW> in = r.Take(r.Byte());
        CsRCompress(h, sumlen, in.data(), static_cast<int>(in.size()), out.data(),
                    static_cast<int>(room), option, &rd, &wr);
        break;
      }
      case 1:
      case 2: {  // a compressing or decompressing piece, without start
        std::vector<ZOR_RAW> in = r.Take(r.Byte() * (op % 6 == 1 ? 1u : 4u));
        if (op % 6 == 1)
          CsRCompress(h, 60000, in.data(), static_cast<int>(in.size()), out.data(),
                      static_cast<int>(room), 0, &rd, &wr);
        else
          CsRDecompress(h, in.data(), static_cast<int>(in.size()), out.data(),
                        static_cast<int>(room), 0, &rd, &wr);
        break;
      }
      case 3: {  // a decompressing start from a header of the input
        std::vector<ZOR_RAW> in = r.Take(8 + r.Byte());
        if (in.size() >= 6) {
          in[5] = 0x1F;
          if (in.size() > 6) in[6] = 0x9D;
        }
        if (in.size() > 2) in[2] &= 0x0F;
        if (in.size() > 3) in[3] = 0;
        CsRDecompress(h, in.data(), static_cast<int>(in.size()), out.data(),
                      static_cast<int>(room), 1, &rd, &wr);
        break;
      }
      case 4:  // a new handle; the old one may stay open
        if (op & 0x80) CsRCloseHandle(h);
        h = CsSearchNewHandle();
        if (h < 0) return 0;
        break;
      default: {  // a compressing call with any option
        std::vector<ZOR_RAW> in = r.Take(r.Byte());
        CsRCompress(h, 60000, in.data(), static_cast<int>(in.size()), out.data(),
                    static_cast<int>(room), static_cast<int>(r.Byte()), &rd, &wr);
        break;
      }
    }
    if (rd < 0 || wr < 0 || static_cast<size_t>(wr) > room) __builtin_trap();
  }
  CsRCloseAllHandles();
  return 0;
}
