// Helpers of the profile-parameter store tests: small tables, temp dirs and
// captured stderr.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flat/pfint.h"
#include "tests/include/uctest.h"

// A narrow test text as system text; the copy lives until the process ends.
// Not for threads: the test's own thread only.
inline const ZOR_UC *W(const std::string &s) {
  static std::deque<UcString> kept;
  kept.push_back(Widen(s));
  return kept.back().c_str();
}
inline const ZOR_UC *W(const char *s) { return s ? W(std::string(s)) : nullptr; }

// A built-in table made up by a test; it outlives the store built from it.
class ProfTable {
 public:
  ProfTable(std::initializer_list<std::pair<std::string, std::string>> rows) {
    for (auto &r : rows) add(r.first, r.second);
  }
  ProfTable &add(const std::string &name, const std::string &value) {
    texts_.push_back(Widen(name));
    texts_.push_back(Widen(value));
    return *this;
  }
  // The rows, ended by a null row; valid while this table lives unchanged.
  const PfDefaultRow *rows() {
    sealed_.clear();
    for (size_t i = 0; i + 1 < texts_.size(); i += 2)
      sealed_.push_back({texts_[i].c_str(), texts_[i + 1].c_str()});
    sealed_.push_back({nullptr, nullptr});
    return sealed_.data();
  }

 private:
  std::deque<UcString> texts_;
  std::vector<PfDefaultRow> sealed_;
};

// Runs fn with stderr captured and returns what was written.
inline std::string ProfStderr(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// A fresh directory under the system's temp directory, removed at the end.
class ProfTempDir {
 public:
  ProfTempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "prof_XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~ProfTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }
  std::string write(const std::string &name, const std::string &text) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  std::string path_;
};

// Sets or clears an environment variable for one test.
class ProfEnv {
 public:
  ProfEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ProfEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Every test starts from a store that was never built, with the start-up
// warnings off unless it turns them on.
class ProfTest : public testing::Test {
 protected:
  void SetUp() override {
    PfIResetForTest(nullptr);
    PfSetStartupWarnings(0);
  }
  void TearDown() override {
    PfIResetForTest(nullptr);
    PfSetStartupWarnings(1);
  }
  // zorargv with a list of arguments (program name first).
  static void Argv(std::vector<std::string> args) {
    std::vector<char *> v;
    for (auto &a : args) v.push_back(a.data());
    v.push_back(nullptr);
    zorargv(static_cast<int>(args.size()), v.data());
  }
  static std::string Val(const std::string &name) {
    const ZOR_UC *v = zorgparam(W(name));
    return v ? Narrow(v) : "<null>";
  }
};
