// What the SNC tests share: the SNC trace captured in memory at a chosen
// level, and a Python result for a reference written apart from the code.
#pragma once

#include <string>
#include <vector>

#include "krn/snc/sncint.h"
#include "tests/include/uctest.h"

struct SncTraceCapture {
  explicit SncTraceCapture(int level);
  ~SncTraceCapture();
  // The trace so far as text (TraceText), without thread prefixes.
  std::string Text();

  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = nullptr;
  FILE *saved_ntf;
  int saved_level;
  int saved_res;
};

// Standard output of python3 -c script.
std::string RunPython(const std::string &script);

// The throw-away Kerberos realm of tests/peers/krb5_realm.py, its
// environment set while it lives (ZOR_TEST_PYTHON among it, so that the
// peers run on an interpreter with the gssapi module). skip holds the
// reason when it could not be made (the test then skips), no interpreter
// with that module among the reasons.
class SncRealm {
 public:
  SncRealm();
  ~SncRealm();
  SncRealm(const SncRealm &) = delete;
  SncRealm &operator=(const SncRealm &) = delete;
  std::string skip;
  std::string realm;

 private:
  int pid_ = -1;
  int to_child_ = -1;
  std::vector<std::string> set_;
};

// Sets an environment variable for a scope (null value: unset), then puts
// the old value back.
class SncEnv {
 public:
  SncEnv(const char *name, const char *value);
  ~SncEnv();
  SncEnv(const SncEnv &) = delete;
  SncEnv &operator=(const SncEnv &) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The Python 3 the SNC tests run: the first one with the gssapi module
// (tests/include/pypeer.h), else the one every peer runs on.
std::string PythonPath();
// The source tree's root.
std::string SourceRoot();

// Forgets SNC's configuration: SNC down, library names dropped, the profile
// store rebuilt from the built-in table.
void SncForget();
// Profile parameters ("snc/enable=1") from an instance profile of their own,
// in a store rebuilt for them.
void SncProfile(const std::vector<std::string> &lines);
// Lower-case hex of n bytes.
std::string SncHex(const unsigned char *p, size_t n);
// The exported name python3-gssapi gives for a canonical Kerberos
// principal, as lower-case hex.
std::string SncPythonExportHex(const std::string &principal);
