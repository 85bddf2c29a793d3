// A temporary folder for trace files and reading them back; W() gives a
// test's text as system text.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_testutil.h"

class TrcDir {
 public:
  TrcDir() {
    char pattern[] = "/tmp/cpic_trcXXXXXX";
    const char *dir = mkdtemp(pattern);
    path_ = dir != nullptr ? dir : "/tmp";
  }
  ~TrcDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TrcDir(const TrcDir &) = delete;
  TrcDir &operator=(const TrcDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A trace file's text (its UTF-16 units read back in the 16-bit width).
inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return TraceText(text.str());
}
