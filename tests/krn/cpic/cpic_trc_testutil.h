// A temporary folder for trace files and reading them back; W() gives a
// test's text as system text.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_testutil.h"

class TrcDir {
 public:
  TrcDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cpic_trcXXXXXX").string();
    const char *dir = mkdtemp(pattern.data());
    made_ = dir != nullptr;
    path_ = made_ ? dir : std::filesystem::temp_directory_path().string();
  }
  ~TrcDir() {
    std::error_code ec;
    if (made_) std::filesystem::remove_all(path_, ec);
  }
  TrcDir(const TrcDir &) = delete;
  TrcDir &operator=(const TrcDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool made_ = false;  // only a folder of its own is removed
};

// A trace file's text (its UTF-16 units read back in the 16-bit width).
inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return TraceText(text.str());
}
