// Messages of the profile-parameter store on stderr.
#include "flat/pfint.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// 1 until the host silences the start-up warnings; read by the store's build,
// which may run on any thread.
std::atomic<int> g_messages_enabled{1};
}  // namespace

void zorpardem(void) { g_messages_enabled.store(0); }

void PfSetStartupWarnings(int enabled) { g_messages_enabled.store(enabled ? 1 : 0); }

bool PfIMessagesEnabled() { return g_messages_enabled.load() != 0; }

void PfIMsg(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}
