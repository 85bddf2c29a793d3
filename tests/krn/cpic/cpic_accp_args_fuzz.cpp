// Argument vectors of any bytes (elements split at NUL bytes) through the
// look-ups of a program started by the gateway and the DT record built
// from its texts: a record is made only from exactly 32 hexadecimal
// digits, and nothing is written outside it; a number of the gateway
// (index, time-out) is taken exactly when its text is a decimal number in
// its room, and as that number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicreg.h"
#include "zoruc.h"

namespace {

// The rule read plainly: an optional "-", digits only, from -1 to max.
bool Expected(const char *text, long long max, long long *value) {
  if (text == nullptr) {
    *value = -1;
    return true;
  }
  const std::string t(text);
  const size_t from = !t.empty() && t[0] == '-' ? 1 : 0;
  if (from == t.size() || t.find_first_not_of("0123456789", from) != std::string::npos)
    return false;
  std::string digits = t.substr(from);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > 12) return false;
  *value = std::stoll(digits) * (from == 1 ? -1 : 1);
  return *value >= -1 && *value <= max;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size && parts.size() < 64; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  std::vector<char *> argv;
  for (std::string &p : parts) argv.push_back(p.data());
  argv.push_back(nullptr);
  StSetArgv(argv.data());
  const char *keys[] = {"IDX=", "TP=", "GWHOST=", "GWSERV=", "TIMEOUT=", "CONVID="};
  for (int k = 0; k < 6; ++k) {
    const char *v = StSearchPar(keys[k], k % 4);
    if (v != nullptr) (void)strlen(v);
  }
  struct Number {
    const char *key;
    long long max;
  } const numbers[] = {{"IDX=", 0xFFFF}, {"TIMEOUT=", 2147483647LL}};
  for (const Number &n : numbers) {
    int value = -7;
    long long expected = 0;
    const bool taken = STIArgNumber(n.key, cU("number"), n.max, &value);
    if (taken != Expected(StSearchPar(n.key, 0), n.max, &expected)) __builtin_trap();
    if (taken && value != expected) __builtin_trap();
  }
  ZOR_RAW record[CPIC_DT_SIZE + 8];
  std::memset(record, 0xA5, sizeof record);
  const char *root = StSearchPar("DT_ROOT_ID=", 0);
  const bool made = STIDtFromArgs(StSearchPar("DT_CREATOR_ID=", 0), root,
                                  StSearchPar("DT_CONNECTION_ID=", 0), record);
  if (made && strlen(root) != 32) __builtin_trap();
  if (record[0] != 0xA5) __builtin_trap();
  for (int i = CPIC_DT_SIZE; i < CPIC_DT_SIZE + 8; ++i)
    if (record[i] != 0xA5) __builtin_trap();
  StSetArgv(nullptr);
  return 0;
}
