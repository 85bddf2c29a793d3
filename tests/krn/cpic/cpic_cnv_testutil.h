// Table files for the tests of the ASCII/EBCDIC tables.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

// A file of the given text in the test's temporary folder, removed at the
// end of the scope.
class CnvTempFile {
 public:
  explicit CnvTempFile(const std::string &text) {
    char pattern[] = "/tmp/cpic_convXXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    if (fd >= 0) {
      FILE *f = fdopen(fd, "w");
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  }
  ~CnvTempFile() { unlink(path_.c_str()); }
  CnvTempFile(const CnvTempFile &) = delete;
  CnvTempFile &operator=(const CnvTempFile &) = delete;
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The hex digits of two tables, 1024 characters.
inline std::string CnvHex(const unsigned char *a2e, const unsigned char *e2a) {
  std::string hex;
  char two[3];
  for (int i = 0; i < 256; ++i) snprintf(two, sizeof two, "%02X", a2e[i]), hex += two;
  for (int i = 0; i < 256; ++i) snprintf(two, sizeof two, "%02x", e2a[i]), hex += two;
  return hex;
}

// The digits in lines of `per_line` characters, each line with a comment.
inline std::string CnvLines(const std::string &hex, size_t per_line) {
  std::string text;
  for (size_t i = 0; i < hex.size(); i += per_line) text += hex.substr(i, per_line) + " * line\n";
  return text;
}
