// Template expansion against strftime (in UTC, where continuous local time
// and the C library agree): %y %m %d %h %t %s and %% mapped to their
// strftime codes, any other "%x" dropped, a final '%' dropped. The first 4
// input bytes are the time, the rest the template.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "icm/icmtab.h"
#include "icm/icmtool.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t raw;
  std::memcpy(&raw, data, 4);
  time_t t = static_cast<time_t>(raw);
  std::string templ;
  for (size_t i = 4; i < size; i++)
    if (data[i] != 0) templ += static_cast<char>(data[i]);
  std::string want;
  struct tm tm;
  gmtime_r(&t, &tm);
  for (size_t i = 0; i < templ.size(); i++) {
    if (templ[i] != '%') {
      want += templ[i];
      continue;
    }
    if (++i == templ.size()) break;
    const char *code = nullptr;
    switch (templ[i]) {
      case 'y': code = "%Y"; break;
      case 'm': code = "%m"; break;
      case 'd': code = "%d"; break;
      case 'h': code = "%H"; break;
      case 't': code = "%M"; break;
      case 's': code = "%S"; break;
      case '%': code = "%%"; break;
      default: break;
    }
    if (code == nullptr) continue;
    char piece[16];
    strftime(piece, sizeof piece, code, &tm);
    want += piece;
  }
  for (size_t path_size : {templ.size() + 1, size_t{512}}) {
    std::vector<char> buf(path_size);
    char *path = buf.data();
    int rc = IcmExpandTemplate(templ.c_str(), t, path, path_size);
    if (templ.size() >= path_size) {
      if (rc != ICM_EINVAL) std::abort();
    } else if (want.size() >= path_size) {
      if (rc != ICM_ENOMEM) std::abort();
    } else if (rc != ICM_OK || want != path) {
      std::abort();
    }
  }
  return 0;
}
