// The monitor's answers of any bytes and length: codes, information,
// conversation information, "CONT" answers and parameter values, each
// read into buffers of exactly the sizes the callers give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/gw/gwmon.h"
#include "zoruc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  // A copy of exactly the received length, so that any read beyond it is seen.
  std::vector<unsigned char> a(data, data + size);
  const int n = static_cast<int>(a.size());
  const unsigned char *p = a.empty() ? nullptr : a.data();
  const int code = GwMonIAnswerCode(p, n);
  if (n < 5 && code != GW_MON_FAILED) __builtin_trap();
  int nitrc, state, conv, reg;
  unsigned char frag, keep;
  const int info = GwMonIInfoAnsw(p, n, &nitrc, &state, &frag, &conv, &keep, &reg);
  if (n < GW_MON_INFO_ANSWER_LEN && info != GW_MON_FAILED) __builtin_trap();
  int local = 0;
  const int hostSize = n % 300 + 1, servSize = n % 40 + 1;
  std::vector<ZOR_UC> host(static_cast<size_t>(hostSize)), serv(static_cast<size_t>(servSize));
  if (GwMonIConvidAnsw(p, n, &local, host.data(), hostSize, serv.data(), servSize) == 0) {
    if (strlenUc(host.data()) >= static_cast<size_t>(hostSize) || strlenUc(serv.data()) > 32)
      __builtin_trap();
  }
  const int cont = GwMonIContAnsw(p, n);
  if (n != GW_MON_CONT_ANSWER_LEN && cont != GW_MON_FAILED) __builtin_trap();
  const int valueSize = n % 64 + 1;
  std::vector<ZOR_UC> value(static_cast<size_t>(valueSize));
  if (GwMonIParamAnsw(p, n, value.data(), valueSize) == 0 &&
      strlenUc(value.data()) >= static_cast<size_t>(valueSize))
    __builtin_trap();
  return 0;
}
