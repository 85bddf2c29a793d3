// Portability functions: the parts that need no platform call (see port.h).
#include <cerrno>
#include <cstring>

#include "krn/uxport/port.h"
#include "krn/uxport/portp.h"

namespace {

constexpr int kXCount = 6;

// The six characters before the suffix must be "XXXXXX"; anything else is
// refused before a file is touched.
bool TemplateOk(const char *tmpl, int suffix_len) {
  if (tmpl == nullptr || suffix_len < 0) return false;
  size_t len = std::strlen(tmpl);
  size_t suffix = static_cast<size_t>(suffix_len);
  if (len < suffix + kXCount) return false;
  const unsigned char *x = reinterpret_cast<const unsigned char *>(tmpl) + len - suffix - kXCount;
  for (int i = 0; i < kXCount; ++i)
    if (x[i] != 'X') return false;
  return true;
}

int MakeTemp(char *tmpl, int suffix_len) {
  if (!TemplateOk(tmpl, suffix_len)) {
    errno = EINVAL;
    return -1;
  }
  int fd = UxPMkstemps(tmpl, suffix_len);
  if (fd < 0 && errno == EEXIST) tmpl[0] = 0;
  return fd;
}

}  // namespace

int ZOR_mkstemps(char *tmpl, int suffix_len) { return MakeTemp(tmpl, suffix_len); }

int ZOR_mkstempsR(char *tmpl, int suffix_len) { return MakeTemp(tmpl, suffix_len); }

int UxPoll(UX_POLL_FD *entries, unsigned long count, int timeout_ms) {
  return UxPPoll(entries, count, timeout_ms);
}

void UxportDummy() {}
