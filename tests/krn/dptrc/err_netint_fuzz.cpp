// Error information received from a peer: the UTF-8 form, and (first byte
// odd) the same bytes behind the EBCDIC eyecatcher. An accepted block is
// read, printed, traced and edited like a thread's own record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  if (size == 0) return 0;
  std::vector<uint8_t> block;
  if (data[0] & 1) {
    static const uint8_t kEbcdicEye[] = {0x5C, 0xC5, 0xD9, 0xD9, 0x5C};
    block.assign(kEbcdicEye, kEbcdicEye + sizeof kEbcdicEye);
  }
  block.insert(block.end(), data + 1, data + size);

  ErrSet("FUZZ", 1, "f.cpp", 1, "own %s", 1, "detail %d", "text", 2);
  ct_level = 1;
  tf = sink;
  int rc = ErrCpNetToInt(block.data(), static_cast<unsigned>(block.size()));
  if (rc == ERR_OK) {
    for (int i = -1; i <= 21; ++i) (void)strlen(ErrGetFld(i));
    (void)strlen(ErrPr());
    (void)strlen(ErrPrL('E'));
    ErrTrace(sink);
    char net[1200];
    unsigned len = 0;
    ErrCpIntToNet(net, &len, sizeof net);
    ErrReplace(ERR_FLD_ERROR, "(AB123)replaced %s", "x");
    ErrReplace(ERR_FLD_MODULE, "m.cpp");
    ErrCpTo(net, len);
  }
  ct_level = 0;
  ErrClear();
  return 0;
}
