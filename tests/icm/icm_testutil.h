// Helpers of the ICM tests: a fresh temporary folder, a trace capture, and
// file contents.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "tests/include/uctest.h"

namespace icmtest {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "icmtestXXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends the default trace to a temporary file at `level` while it lives.
class TraceCapture {
 public:
  explicit TraceCapture(int level) : saved_fp_(tf), saved_level_(ct_level) {
    fp_ = std::tmpfile();
    tf = fp_;
    ct_level = level;
  }
  ~TraceCapture() {
    tf = saved_fp_;
    ct_level = saved_level_;
    std::fclose(fp_);
  }
  std::string Text() {
    std::fflush(fp_);
    std::string out;
    std::rewind(fp_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp_)) > 0) out.append(buf, n);
    std::fseek(fp_, 0, SEEK_END);
    return TraceText(out);
  }

 private:
  FILE *fp_;
  FILE *saved_fp_;
  int saved_level_;
};

}  // namespace icmtest
