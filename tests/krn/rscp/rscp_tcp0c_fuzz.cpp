// "TCP0C.DAT" contents through the reader: every search ends, each returned
// field is a non-empty text without the separator, and the count at the end
// is the number of matches returned.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "krn/rscp/cache/rscpf2.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
const std::string &Path() {
  static const std::string p = "/tmp/fuzz_rscp_tcp0c." + std::to_string(getpid());
  return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the keys that are compared.
  const int keys = data[0];
  FILE *f = fopen(Path().c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);
  const int rc =
      rscpf21_InitTCP0C(Path().c_str(), keys & 1 ? "Linux" : nullptr, keys & 2 ? "DE" : nullptr,
                        keys & 4 ? "US" : nullptr, keys & 8 ? "@euro" : nullptr, nullptr);
  // Gone from /tmp at once: the reader keeps the file it opened.
  unlink(Path().c_str());
  if (rc != 0) {
    Require(rc == 2);
    Require(rscpf2r_ReadTCP0C(nullptr, nullptr, nullptr, nullptr, nullptr) == -1);
    return 0;
  }
  const char sep = static_cast<char>(data[1]);
  int found = 0, r;
  char *field[5];
  while ((r = rscpf2r_ReadTCP0C(&field[0], &field[1], &field[2], &field[3], &field[4])) == 0) {
    ++found;
    Require(found < 100000);
    for (char *p : field)
      if (p != nullptr) Require(p[0] != 0 && strchr(p, sep) == nullptr);
  }
  Require(r == (found > 0 ? found : -1));
  rscpf29_FinishTCP0C();
  return 0;
}
