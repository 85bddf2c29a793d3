// The stored values of a group's servers (extreme integers, group ids up to
// 255, any favourite type and stored text) through the preparation, a run
// of choices and the "IP=" reader.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "krn/lg/lgint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  LG_LIST_ENTRY e;
  memset(&e, 0, sizeof e);
  e.fav_type = data[0];
  e.group_id = data[1];
  const int n = data[2] % 17;
  const int rounds = data[3];
  data += 4;
  size -= 4;
  LG_ASLIST_LB servers[16];
  memset(servers, 0, sizeof servers);
  for (int i = 0; i < n; ++i) {
    LG_ASLIST_LB &s = servers[i];
    if (size >= sizeof s.intg) {
      memcpy(s.intg, data, sizeof s.intg);
      data += sizeof s.intg;
      size -= sizeof s.intg;
    }
    if (size >= 1) {
      const size_t t = data[0] % 41;
      data += 1;
      size -= 1;
      const size_t take = t < size ? t : size;
      memcpy(s.text, data, take);
      s.text[take] = 0;
      s.text_flag = 1;
      data += take;
      size -= take;
    }
    snprintf(s.as.hadrstr, sizeof s.as.hadrstr, "10.0.0.%d", i);
    snprintf(s.as.snrstr, sizeof s.as.snrstr, "%d", 3200 + i);
    s.snc_state = LG_SNC_UNREAD;
    (void)LgIInGroup(s.intg[LG_MASK], e.group_id);
  }
  e.servers = servers;
  e.server_count = n;
  LgIPrepare(&e, rounds * 7919u);
  for (int i = 1; i < n; ++i)
    if (aslist_comp(&servers[i - 1], &servers[i]) > 0) __builtin_trap();
  for (int r = 0; r < rounds; ++r) {
    ZOR_UC addr[46];
    int rc = 0;
    LG_ASLIST_LB *s = LgIChoose(&e, nullptr, nullptr, 0, 0, -1, 0, addr, r % 2 ? 46 : 5, &rc);
    if ((s == nullptr) != (n == 0)) {
      // Only a server whose quality is the smallest int can never be chosen.
      bool all_min = true;
      for (int i = 0; i < n; ++i) all_min = all_min && servers[i].intg[LG_QUALITY] == INT32_MIN;
      if (!all_min) __builtin_trap();
    }
    if (s != nullptr && strnlen(addr, 46) > 45) __builtin_trap();
  }
  return 0;
}
