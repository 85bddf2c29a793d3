// One entry of the message server's client list, of any bytes, through the
// filler of the server lists (names, address and port texts, message types
// and system services).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "krn/lg/lgint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > sizeof(MSXXLIST) + 1) return 0;
  MSXXLIST cl;
  memset(&cl, 0, sizeof cl);
  memcpy(&cl, data + 1, size - 1);
  int j2ee = data[0] & 1;
  LG_ASLIST as;
  LgIFillAsList(&as, &cl, &j2ee);
  if (strnlen(as.asname, 41) > 40 || strnlen(as.hname, 33) > 32 || strnlen(as.hadrstr, 46) > 45 ||
      strnlen(as.sname, 21) > 20 || strnlen(as.snrstr, 12) > 11 || strnlen(as.zorserv, 41) > 40)
    __builtin_trap();
  return 0;
}
