// The CPIC_* environment through the lazy set-up: each input line names a
// variable by its first byte and gives its value; the first byte of the
// input may call the ping and local-socket setters first. Whatever the
// values, the set-up ends with a code and every setting within its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"
#include "tests/krn/cpic/cpic_env_names.h"

namespace {

constexpr size_t kCount = sizeof kCpicEnv / sizeof kCpicEnv[0];

bool Within(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One reference of NI held for the whole run: each set-up takes one more
  // and gives it back below, so NI is built once and not at every input.
  static const bool started = [] {
    ThrProcInit();
    NiInit2(CPIC_NI_HANDLES);
    return true;
  }();
  (void)started;
  if (size == 0) return 0;
  CpicProExit();
  CpicResetSettings();
  for (const char *name : kCpicEnv) unsetenv(name);
  const uint8_t setters = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) {
      const char *name = kCpicEnv[static_cast<uint8_t>(text[at]) % kCount];
      std::string value = text.substr(at + 1, end - at - 1);
      value = value.substr(0, value.find('\0'));
      // Tables beyond a few thousand entries only cost memory here.
      if (std::string(name) == "CPIC_MAX_CONV" && atoll(value.c_str()) > 4096) value = "4096";
      setenv(name, value.c_str(), 1);
    }
    at = end + 1;
  }
  int rc = -1;
  if (setters & 1) ZOR_CMSETPING(setters & 2, setters & 4, 5 + (setters >> 3), 10, &rc);
  if (setters & 0x80) ZOR_CMUSEUDS(0);
  const int result = STInitGlobals(&rc, 0, nullptr, 0);
  if (cpic_ni_started) NiExit();
  if (result != rc) __builtin_trap();
  if (result != CM_OK) {
    if (result != CM_RESOURCE_FAILURE_NO_RETRY || cpic_initialized) __builtin_trap();
    return 0;
  }
  const bool ok =
      cpic_initialized && Within(cpic_max_conv, 1, 4096) &&
      Within(cpic_select_check_period, 10, 86400) && Within(cpic_select_check_timeout, 1, 86400) &&
      Within(cpic_ping_period, (setters & 1) ? 5 : 10, 86400) && cpic_trace_len >= 0 &&
      Within(cpic_buffering, 0, 1) && Within(cpic_use_uds, 0, 1) && Within(cpic_ping, 0, 255) &&
      Within(gw_compatibility, 0, 1) && Within(cpic_with_lu_addr, 0, 1) &&
      Within(cpic_accept_remote_trace, 0, 1) && (!(setters & 0x80) || cpic_use_uds == 0);
  if (!ok) __builtin_trap();
  // A conversation can be taken with what the environment gave.
  int slot = -1;
  if (STIGetNewConv(cU("fuzz"), &slot) != CM_OK) __builtin_trap();
  STIInitConvProto(STIConvAt(slot), 1);
  return 0;
}
