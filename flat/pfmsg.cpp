// Messages of the profile-parameter store on stderr.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flat/pfint.h"

namespace {
// 1 until the host silences the start-up warnings; read by the store's build,
// which may run on any thread.
std::atomic<int> g_messages_enabled{1};
// Set only by the fuzz targets, whose inputs make the store talk a lot.
std::atomic<bool> g_quiet{false};

bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}
}  // namespace

void zorpardem(void) { g_messages_enabled.store(0); }

void PfSetStartupWarnings(int enabled) { g_messages_enabled.store(enabled ? 1 : 0); }

bool PfIMessagesEnabled() { return g_messages_enabled.load() != 0; }

void PfISetQuiet(bool quiet) { g_quiet.store(quiet); }

void PfIMsg(const char *fmt, ...) {
  if (g_quiet.load()) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void PfIPerror(const std::string &text) {
  int e = errno;
  if (g_quiet.load()) return;
  std::fprintf(stderr, "%s: %s\n", text.c_str(), std::strerror(e));
}

// The built-in table carries a password default ("dta/ftp/pass"); values of
// such parameters are settings, but they never go into a message in clear.
bool PfIIsSecretName(const char *name) {
  if (!name) return false;
  const char *last = std::strrchr(name, '/');
  std::string leaf(last ? last + 1 : name);
  for (auto &c : leaf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char *w : {"pass", "passwd", "password", "pwd", "secret"}) {
    if (leaf == w) return true;
    std::string tail = std::string("_") + w;
    if (ends_with(leaf, tail.c_str())) return true;
  }
  return false;
}

const char *PfIShown(const char *name, const char *value) {
  if (PfIIsSecretName(name)) return "***";
  return value ? value : "";
}
