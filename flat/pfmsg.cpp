// Messages of the profile-parameter store on stderr, and the conversions of
// the bytes that reach the store from files and the command line.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flat/pfint.h"
#include "zoruc.h"

namespace {
// 1 until the host silences the start-up warnings; read by the store's build,
// which may run on any thread.
std::atomic<int> g_messages_enabled{1};
// Set only by the fuzz targets, whose inputs make the store talk a lot.
std::atomic<bool> g_quiet{false};

bool ends_with(const PfStr &s, const PfStr &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

PfStr PfIFromBytes(std::string_view bytes) {
#if ZOR_UC_WIDTH == 16
  // UTF-8 gives at most one unit per byte.
  PfStr out(bytes.size(), cU('\0'));
  int written = 0;
  Utf8nToUcnFastOverlap_2(out.data(), static_cast<int>(out.size()), &written, bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
#else
  return PfStr(bytes);
#endif
}

std::string PfIToBytes(PfView text) {
#if ZOR_UC_WIDTH == 16
  // UTF-8 needs at most 3 bytes per UTF-16 unit.
  std::string out(3 * text.size(), '\0');
  int written = 0;
  UcnToUtf8nFastOverlap_2(out.data(), static_cast<int>(out.size()), &written, text.data(),
                          static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(written));
  return out;
#else
  return std::string(text);
#endif
}

void zorpardem(void) { g_messages_enabled.store(0); }

void PfSetStartupWarnings(int enabled) { g_messages_enabled.store(enabled ? 1 : 0); }

bool PfIMessagesEnabled() { return g_messages_enabled.load() != 0; }

void PfISetQuiet(bool quiet) { g_quiet.store(quiet); }

void PfIMsg(const ZOR_UC *fmt, ...) {
  if (g_quiet.load()) return;
  // A message holds a line or a value of at most PF_POOL_CHUNK characters
  // beside a few names.
  PfStr buf(3 * PF_POOL_CHUNK, cU('\0'));
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintfUc(buf.data(), buf.size(), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  std::string bytes = PfIToBytes(PfView(buf.data(), strnlenUc(buf.data(), buf.size())));
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void PfIPerror(const PfStr &text) {
  int e = errno;
  if (g_quiet.load()) return;
  std::fprintf(stderr, "%s: %s\n", PfIToBytes(text).c_str(), std::strerror(e));
}

// The built-in table carries a password default ("dta/ftp/pass"); values of
// such parameters are settings, but they never go into a message in clear.
bool PfIIsSecretName(const ZOR_UC *name) {
  if (!name) return false;
  const ZOR_UC *last = strrchrUc(name, '/');
  PfStr leaf(last ? last + 1 : name);
  for (auto &c : leaf) c = tolowerUc(c);
  for (const ZOR_UC *w : {cU("pass"), cU("passwd"), cU("password"), cU("pwd"), cU("secret")}) {
    if (leaf == w) return true;
    if (ends_with(leaf, PfStr(cU("_")) + w)) return true;
  }
  return false;
}

const ZOR_UC *PfIShown(const ZOR_UC *name, const ZOR_UC *value) {
  if (PfIIsSecretName(name)) return cU("***");
  return value ? value : cU("");
}
