// Library load, unload and start-up, called directly (the shared library
// runs the same functions from its static initialiser and destructor; the
// Java tests cover that road).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/kiv3/kiv3.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "tests/include/uctest.h"

namespace fs = std::filesystem;

namespace {

// A trace file's text (its system characters, see TraceText).
std::string Slurp(const fs::path &p) {
  // Binary mode hands TraceText the bytes just as the trace wrote them.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return TraceText(s.str());
}

// A fresh directory for trace files and the environment of one load.
class Kiv3Load : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("kiv3test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    unsetenv("KIVNATIVE_TRACE");
    unsetenv("KIVNATIVE_TRACE_DIR");
    // ct_level and tf are globals shared by the whole program, so a level left by an earlier test
    // would falsify the checks here.
    ct_level = 0;
  }
  void TearDown() override {
    // Detaches first, so that a test which stopped at a failed ASSERT does not leave its trace
    // file open while the directory is removed.
    Kiv3ProcessDetach();
    unsetenv("KIVNATIVE_TRACE");
    unsetenv("KIVNATIVE_TRACE_DIR");
    ct_level = 0;
    fs::remove_all(dir_);
  }
  fs::path TraceFile() const { return dir_ / ("KIVNATIVE_" + std::to_string(getpid()) + ".trc"); }
  bool DirEmpty() const { return fs::is_empty(dir_); }

  fs::path dir_;
};

TEST_F(Kiv3Load, NoTraceFileUnlessLevelAboveZero) {
  // None of these may count as a level above zero: "  0x5" has to stop at the x and give 0, and
  // the last value is negative and too large for an int.
  const char *values[] = {nullptr, "0", "-1", "abc", "", "  0x5", "-99999999999"};
  for (const char *v : values) {
    if (v)
      setenv("KIVNATIVE_TRACE", v, 1);
    else
      unsetenv("KIVNATIVE_TRACE");
    // Points to the empty directory in each round, so that a file opened by mistake shows up in
    // DirEmpty.
    setenv("KIVNATIVE_TRACE_DIR", dir_.c_str(), 1);
    Kiv3ProcessAttach();
    EXPECT_EQ(tf, nullptr) << (v ? v : "(unset)");
    EXPECT_EQ(ct_level, 0) << (v ? v : "(unset)");
    EXPECT_TRUE(DirEmpty()) << (v ? v : "(unset)");
    Kiv3ProcessDetach();
  }
}

TEST_F(Kiv3Load, LevelOpensTheFileWithHeaderAndOverwritesAnOlderOne) {
  struct Case {
    const char *value;
    // The level is the leading number: "3abc" gives 3, blanks before it are skipped, and
    // 99999999999 is held at the largest int, 2147483647.
    int level;
  } cases[] = {{"2", 2}, {"3abc", 3}, {" 1", 1}, {"99999999999", 2147483647}};
  for (const Case &c : cases) {
    {
      std::ofstream old(TraceFile());
      old << "old content of an earlier process\n";
    }
    setenv("KIVNATIVE_TRACE", c.value, 1);
    setenv("KIVNATIVE_TRACE_DIR", dir_.c_str(), 1);
    Kiv3ProcessAttach();
    ASSERT_NE(tf, nullptr) << c.value;
    // A failed open falls back to stderr, which is not null either, so the null check alone would
    // not prove that the file was opened.
    EXPECT_NE(tf, stderr) << c.value;
    EXPECT_EQ(tf, kiv3_load_trace);
    EXPECT_EQ(ct_level, c.level) << c.value;
    Kiv3ProcessDetach();
    EXPECT_EQ(tf, nullptr);
    // Read only after the detach, when the stream is closed and its buffered text has reached the
    // file.
    std::string text = Slurp(TraceFile());
    std::string header = "trc file: \"" + TraceFile().filename().string() +
                         "\", trc level: " + std::to_string(c.level) + ", release: \"721\"";
    EXPECT_NE(text.find(header), std::string::npos) << text;
    EXPECT_EQ(text.find("old content"), std::string::npos) << text;
    ct_level = 0;
  }
}

TEST_F(Kiv3Load, WithoutDirectoryTheFileGoesToTheWorkingDirectory) {
  // The working directory belongs to the whole process; it is put back before the check, and
  // before TearDown removes dir_.
  fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  setenv("KIVNATIVE_TRACE", "1", 1);
  setenv("KIVNATIVE_TRACE_DIR", "", 1);  // empty: not the file-system root
  Kiv3ProcessAttach();
  Kiv3ProcessDetach();
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(TraceFile()));
}

TEST_F(Kiv3Load, DirectoryTooLongForThePathOpensNothing) {
  // The 1100 letters alone make the path too long, and the load must say so on stderr instead of
  // opening a file under a shortened name.
  std::string longDir = dir_.string() + "/" + std::string(1100, 'd');
  setenv("KIVNATIVE_TRACE", "2", 1);
  setenv("KIVNATIVE_TRACE_DIR", longDir.c_str(), 1);
  testing::internal::CaptureStderr();
  Kiv3ProcessAttach();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tf, nullptr);
  EXPECT_NE(err.find("KIVNATIVE_TRACE_DIR too long"), std::string::npos) << err;
  EXPECT_TRUE(DirEmpty());
}

TEST_F(Kiv3Load, UnopenableFileTracesToStderrAndUnloadKeepsStderr) {
  setenv("KIVNATIVE_TRACE", "1", 1);
  // This subdirectory is never created, so opening the trace file in it fails.
  setenv("KIVNATIVE_TRACE_DIR", (dir_ / "missing").c_str(), 1);
  testing::internal::CaptureStderr();
  Kiv3ProcessAttach();
  EXPECT_EQ(tf, stderr);
  Kiv3ProcessDetach();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tf, nullptr);
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1) << "unload closed the process's stderr";
}

TEST_F(Kiv3Load, UnloadWithNothingOpen) {
  // With the detach in TearDown this makes three unloads in a row, none of which finds a file to
  // close.
  Kiv3ProcessDetach();
  Kiv3MainFini();
  EXPECT_EQ(tf, nullptr);
}

TEST(Kiv3Version, BannerNamesLibraryAndRelease) {
  std::string v = Kiv3GetVersion();
  EXPECT_EQ(v.c_str(), std::string(kiv3_what));
  // Searching backwards from position 0 can match only at the very start, so this is a "begins
  // with" test.
  EXPECT_EQ(v.rfind("@(#)", 0), 0u) << v;
  EXPECT_NE(v.find("libzorkiv3"), std::string::npos) << v;
  std::string tail = "Version: 721 Patch level: 0 Patch number: 1014 thread-safe build 64 bit";
  // Without this check a banner shorter than tail would make the unsigned subtraction below wrap
  // round, and substr would throw.
  ASSERT_GE(v.size(), tail.size());
  EXPECT_EQ(v.substr(v.size() - tail.size()), tail);
}

}  // namespace
