// The QoS policy object over application names and locators of any length
// (and any bytes): refused when a text has 128 characters or more, otherwise
// a block whose lengths and attributes read back to the two texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/ntport/ntqos.h"

namespace {
unsigned Be16(const unsigned char *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }
void Check(bool ok) {
  if (!ok) std::abort();
}
// Reads one attribute at a within the block's end; its padded length.
size_t Attr(const unsigned char *a, const unsigned char *end, const std::string &want) {
  Check(end - a >= 4);
  unsigned len = Be16(a);
  Check(len == want.size() + 5 && a + len <= end);
  Check(std::memcmp(a + 4, want.c_str(), want.size() + 1) == 0);
  return (len + 3) & ~3u;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The first two bytes give the split between the two texts; NUL bytes in
  // the input end a text early, as they would in the environment.
  size_t split = size >= 2 ? (static_cast<size_t>(data[0]) << 8 | data[1]) : 0;
  const uint8_t *body = data + (size >= 2 ? 2 : size);
  size_t bodyLen = size >= 2 ? size - 2 : 0;
  if (split > bodyLen) split = bodyLen;
  std::string app(reinterpret_cast<const char *>(body), split);
  std::string loc(reinterpret_cast<const char *>(body + split), bodyLen - split);
  app = app.c_str();
  loc = loc.c_str();
  uint32_t len = 1;
  unsigned char *p = NtQosBuildPolicy(app.c_str(), loc.c_str(), &len);
  if (app.size() >= NT_QOS_TEXT_MAX || loc.size() >= NT_QOS_TEXT_MAX) {
    Check(p == nullptr && len == 0);
    return 0;
  }
  Check(p != nullptr && len % 4 == 0);
  const unsigned char *end = p + len;
  uint32_t total, policyLen;
  std::memcpy(&total, p + 4, 4);
  std::memcpy(&policyLen, p + 40 + 4, 4);
  Check(total == len && policyLen == len - 40);
  size_t a1 = Attr(p + 56, end, loc);
  size_t a2 = Attr(p + 56 + a1, end, app);
  Check(56 + a1 + a2 == len);
  NtQosFreePolicy(p);
  return 0;
}
