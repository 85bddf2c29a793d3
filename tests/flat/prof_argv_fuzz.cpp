// The command-line splitter: arguments separated by NUL bytes in the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flat/pfint.h"

// Cuts the input at NUL bytes into arguments behind a fixed program name, tries PfISplitArg on
// each, then passes them to zorargv and traps if the remaining vector or the argument buffer
// breaks its bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PfISetQuiet(true);
  std::vector<std::string> args{"fuzzprog"};
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(cur);
  for (auto &a : args) {
    std::string k, v;
    if (PfISplitArg(a, k, v) && (k.empty() || v.empty())) __builtin_trap();
  }
  PfIResetForTest(nullptr);
  std::vector<char *> argv;
  // The pointers refer into args, which must stay unchanged until the checks below are done.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  zorargv(static_cast<int>(args.size()), argv.data());
  int n = 0;
  char **rem = nullptr;
  zorargrem(&n, &rem);
  if (n < 1 || n > static_cast<int>(args.size()) || rem[n] != nullptr) __builtin_trap();
  if (std::strlen(PfIG().argv_buf) > PF_ARGV_FILL_MAX) __builtin_trap();
  return 0;
}
