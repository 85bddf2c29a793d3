// Group records as the message server's storage hands them out: a 60-byte
// entry of any bytes with any value length through the record parser, as
// the cache reader and the list builders take it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "krn/lg/lgint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 61) return 0;
  ZOR_UC rec[LG_ENTRY_LEN] = {};
  memcpy(rec, data + 1, size - 1);
  const int value_len = static_cast<int8_t>(data[0]);
  LG_LIST_ENTRY e;
  LG_CLLIST cl;
  const int rc = LgIParseGroup(rec, value_len, &e, &cl);
  if (rc == 1) {
    // Every field ends within its width, and load balancing follows its rule.
    if (strnlen(cl.cname, 21) > 20 || strnlen(cl.hadrstr, 46) > 45 || strnlen(cl.snrstr, 12) > 11 ||
        strnlen(cl.release, 5) > 3 || strnlen(e.cname, 21) > 20)
      __builtin_trap();
    if (e.lb != (e.group_id >= 1 && e.timeout >= 1 && e.logon_count >= 1)) __builtin_trap();
  }
  return 0;
}
