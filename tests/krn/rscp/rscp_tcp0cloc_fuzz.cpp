// Generated "TCP0C.DAT" contents (long fields, missing separators, "#"
// lines, any bytes) through the locale look-up: every answer is 0 with a
// code page of at most four and a locale of at most 255 characters, or
// RSCPENOOBJ with "1100" and "C".
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/rscp/core/rscph.h"
#include "krn/rscp/names/rscploc.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
const std::string &Dir() {
  static const std::string dir = "/tmp/fuzz_rscp_tcp0cloc." + std::to_string(getpid());
  return dir;
}
// The look-up reads "TCP0C.DAT" from the working directory: one directory
// of the process's own, gone when the process ends.
bool InOwnDirectory() {
  static const bool ok = [] {
    if ((mkdir(Dir().c_str(), 0700) != 0 && errno != EEXIST) || chdir(Dir().c_str()) != 0)
      return false;
    std::atexit([] { rmdir(Dir().c_str()); });
    rscpSetHook_rslgw1param([](const char *, int) {});
    return true;
  }();
  return ok;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || !InOwnDirectory()) return 0;
  // The first byte is the language of the key, the second the mode.
  const char lang[1] = {static_cast<char>(data[0])};
  const int mode = data[1] % 3;
  FILE *f = fopen("TCP0C.DAT", "wb");
  if (f == nullptr) return 0;
  fwrite(data + 2, 1, size - 2, f);
  fclose(f);
  char cp[5], locale[256];
  std::memset(cp, '?', sizeof cp);
  std::memset(locale, '?', sizeof locale);
  const int rc = rscpclg__codepage_and_locale_get(lang, mode, cp, locale, -1, 0);
  Require(std::memchr(cp, 0, sizeof cp) != nullptr &&
          std::memchr(locale, 0, sizeof locale) != nullptr);
  // An answer is a whole row's: never an empty code page or locale.
  if (rc == 0) Require(cp[0] != 0 && locale[0] != 0);
  if (rc != 0) {
    Require(rc == RSCPENOOBJ && std::strcmp(cp, "1100") == 0 && std::strcmp(locale, "C") == 0);
  }
  rscpTCP0C_t row;
  std::memset(&row, ' ', sizeof row);
  std::memcpy(row.platform, "Linux", 5);
  row.language[0] = lang[0];
  const int r = rscps0c__select_from_TCP0C(&row, -1);
  Require(r == 0 || r == RSCPENOOBJ);
  Require(row.language[0] == lang[0] || r == 0);
  unlink("TCP0C.DAT");
  return 0;
}
