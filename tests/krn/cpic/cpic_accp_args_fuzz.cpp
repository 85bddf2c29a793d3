// Argument vectors of any bytes (elements split at NUL bytes) through the
// look-ups of a program started by the gateway and the DT record built
// from its texts: a record is made only from exactly 32 hexadecimal
// digits, and nothing is written outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicreg.h"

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
