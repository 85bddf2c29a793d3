// A folder of a test's own below the temporary directory, removed with what
// it holds when the test ends: two runs on one machine, or a run repeated in
// one process, never meet each other's files, and none stay behind.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <stdlib.h>
#endif

namespace zortest {

class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    std::string t = (std::filesystem::temp_directory_path(ec) / "zortestXXXXXX").string();
#ifdef _WIN32
    const bool made = _mktemp_s(t.data(), t.size() + 1) == 0 && _mkdir(t.c_str()) == 0;
#else
    const bool made = mkdtemp(t.data()) != nullptr;
#endif
    if (made) path_ = t;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  // Empty when the folder could not be made.
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zortest
