// The share-path pieces of the Windows defaults: UNC splitting and appending
// over any text, and the registry's share value over any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krn/ntport/ntpfdef.h"

namespace {

int LocalIfShort(const char *host) { return strlen(host) < 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  size_t shareSize = data[0] % 40, restSize = data[1] % 40, outSize = data[2] % 300;
  data += 3;
  size -= 3;
  // The text as a UNC path, with a computer name from its end.
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string computer = text.substr(text.size() / 2 + text.size() / 4);
  std::vector<char> share(shareSize + 1, 'S'), rest(restSize + 1, 'R');
  int rc = NtSplitUncPath(text.c_str(), share.data(), shareSize, rest.data(), restSize,
                          computer.c_str(), (size & 1) ? LocalIfShort : nullptr);
  if (rc == 1) {
    size_t s = strnlen(share.data(), shareSize), r = strnlen(rest.data(), restSize);
    if (s == 0 || s == shareSize || r == restSize || rest[0] != '\\') abort();
    std::vector<char> path(shareSize + restSize + 1);
    memcpy(path.data(), share.data(), s + 1);
    if (NtAppendPath(path.data(), path.size(), rest.data()) != 0) abort();
  }
  // The bytes as a registry value.
  std::vector<uint16_t> units(size / 2);
  memcpy(units.data(), data, units.size() * 2);
  std::vector<uint16_t> out(outSize + 1, 0xAAAA);
  if (NtSharePathFromMultiSz(units.data(), units.size(), out.data(), outSize) == 0) {
    size_t n = 0;
    while (n < outSize && out[n]) ++n;
    if (n == 0 || n == outSize || n > 255) abort();
  }
  return 0;
}
