// The command line a child gets, from outside text: line 1 the program,
// line 2 the PATH (a line "-" for unset), then up to 40 arguments and
// environment strings (those holding '='). Every vector is null-ended and
// 7-bit, and the candidates follow the PATH elements.
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "icm_fuzz.h"
#include "icm/execint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> lines = FuzzLines(data, size, 42);
  lines.resize(std::max<size_t>(lines.size(), 2));
  std::vector<const char *> args, envs;
  for (size_t i = 2; i < lines.size(); i++)
    (lines[i].find('=') != std::string::npos ? envs : args).push_back(lines[i].c_str());
  args.push_back(nullptr);
  envs.push_back(nullptr);
  const char *path = lines[1] == "-" ? nullptr : lines[1].c_str();
  ExecICmd cmd;
  if (ExecIBuild(lines[0].c_str(), args.size() > 1 ? args.data() : nullptr, envs.data(), true, path,
                 &cmd) != EXEC_OK)
    return 0;
  auto seven_bit = [](const char *s) {
    for (; *s; s++)
      if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
  };
  if (cmd.argv.empty() || cmd.argv.back() != nullptr || cmd.envp.back() != nullptr) std::abort();
  if (cmd.argv.size() != (args.size() > 1 ? args.size() : 2)) std::abort();
  for (size_t i = 0; i + 1 < cmd.argv.size(); i++)
    if (!seven_bit(cmd.argv[i]) ||
        std::strlen(cmd.argv[i]) != std::strlen(args.size() > 1 ? args[i] : cmd.argv[i]))
      std::abort();
  for (size_t i = 0; i + 1 < cmd.envp.size(); i++)
    if (!seven_bit(cmd.envp[i])) std::abort();
  if (!seven_bit(cmd.path.c_str()) || cmd.path.size() != lines[0].size()) std::abort();
  size_t elements = 1;
  if (path != nullptr)
    for (const char *c = path; *c; c++) elements += *c == ':';
  bool searched = path != nullptr && cmd.path.find('/') == std::string::npos;
  if (cmd.candidates.size() != (searched ? elements : 1)) std::abort();
  for (const std::string &c : cmd.candidates) {
    if (c.size() < cmd.path.size() ||
        c.compare(c.size() - cmd.path.size(), std::string::npos, cmd.path) != 0)
      std::abort();
  }
  return 0;
}
