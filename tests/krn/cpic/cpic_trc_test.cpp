// The CPI-C trace file: first use from CPIC_TRACE, the switches of level and
// file, and their refusals. Each case starts from the state of library load
// and leaves it so: the cases run in any order in one process.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cpic_trc_testutil.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictrc.h"
#include "krn/snc/sncint.h"

namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The trace as at library load: no file, level 0, uninitialised,
// CPIC_TRACE read anew, no argument vector (a case's vector lives on its
// stack) and no library or SNC trace file left on a case's file.
class CpicTrc : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    CpicTrcReset();
    StSetArgv(nullptr);
    unsetenv("CPIC_TRACE");
    unsetenv("CPIC_TRACE_DIR");
    // A caller's stderr may stay the library's and SNC's handle.
    tf = nullptr;
    SncSetTraceFile(nullptr);
    ct_level = 0;
  }
};

TEST_F(CpicTrc, EnvironmentLevelOpensTheProcessFile) {
  TrcDir dir;
  setenv("CPIC_TRACE", "2", 1);
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  int level = -1;
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(level, 0);
  CpicTrcInit(true, false, 0, false, cU("STINIT"));
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(ct_level, 2);
  FILE *file = nullptr;
  EXPECT_EQ(ZOR_CMGETTRACEPTR(&file), CM_OK);
  ASSERT_NE(file, nullptr);
  // The library trace and the SNC trace write into the same file.
  EXPECT_EQ(static_cast<FILE *>(tf), file);
  EXPECT_EQ(static_cast<FILE *>(ntf), file);
  DPTRC(2, tf, cU("library line\n"));
  ZOR_CMCLOSETRACEFILE(cU("test"));
  EXPECT_EQ(cpic_tf, nullptr);
  EXPECT_EQ(static_cast<FILE *>(tf), nullptr);  // never left on the closed file
  EXPECT_EQ(static_cast<FILE *>(ntf), nullptr);
  const std::string text = ReadText(dir.File("CPICTRC" + std::to_string(getpid())));
  EXPECT_NE(text.find("trc file: "), std::string::npos);
  EXPECT_NE(text.find("opened by STINIT (version=721.2017.11.22)"), std::string::npos);
  EXPECT_NE(text.find("library line"), std::string::npos);
  EXPECT_NE(text.find("ZOR_CMCLOSETRACEFILE: Trace File closed by test"), std::string::npos);
}

TEST_F(CpicTrc, ProgramStartOpensTheFileOnlyForALevelSetBefore) {
  TrcDir dir;
  unsetenv("CPIC_TRACE");
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  char prog[] = "/usr/bin/prog";
  char *argv[] = {prog, nullptr};
  const std::string file = dir.File("CPICTRC" + std::to_string(getpid()));
  int level = -1;
  // Without a level the trace stays uninitialised and no file appears.
  EXPECT_EQ(ZOR_CMACCP(argv), CM_OK);
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_FALSE(Exists(file));
  // A level raised before any file opens the process file and ends the
  // uninitialised state.
  CpicTrcInit(false, false, 2, false, cU("test"));
  EXPECT_EQ(cpic_tf, nullptr);
  EXPECT_EQ(ZOR_CMACCP(argv), CM_OK);
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 2);
  ZOR_CMCLOSETRACEFILE(cU("test"));
  const std::string text = ReadText(file);
  EXPECT_NE(text.find("opened by ZOR_CMACCP"), std::string::npos);
  EXPECT_NE(text.find("ZOR_CMACCP(..)"), std::string::npos);
}

TEST_F(CpicTrc, EnvironmentLevelZeroInitialisesWithoutFile) {
  TrcDir dir;
  setenv("CPIC_TRACE", "0", 1);
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  CpicTrcInit(true, false, 0, false, cU("STINIT"));
  int level = -1;
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(cpic_tf, nullptr);
  EXPECT_FALSE(Exists(dir.File("CPICTRC" + std::to_string(getpid()))));
}

// The environment's level and the caller's level are taken as they are,
// also above 3.
TEST_F(CpicTrc, LevelsAboveThreeAreTakenAsGiven) {
  TrcDir dir;
  setenv("CPIC_TRACE", "5", 1);
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  CpicTrcInit(true, false, 0, false, cU("STINIT"));
  int level = -1;
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(ct_level, 5);
  CpicTrcInit(false, true, 7, false, cU("STINIT"));
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 7);
  ZOR_CMCLOSETRACEFILE(cU("test"));
  Reset();
  // The file goes to the case's directory again: nothing left in the
  // working directory.
  setenv("CPIC_TRACE_DIR", dir.path().c_str(), 1);
  CpicTrcInit(true, true, 6, false, cU("STINIT"));
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 6);
  ZOR_CMCLOSETRACEFILE(cU("test"));
  EXPECT_TRUE(Exists(dir.File("CPICTRC" + std::to_string(getpid()))));
}

TEST_F(CpicTrc, UnsetStaysUninitialisedUntilFinished) {
  unsetenv("CPIC_TRACE");
  int level = -1;
  CpicTrcInit(true, false, 0, false, cU("STINIT"));
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_PRODUCT_SPECIFIC_ERROR);
  CpicTrcInit(true, false, 0, true, cU("STINIT"));
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(cpic_tf, nullptr);
}

TEST_F(CpicTrc, ChangingToTheSameNameKeepsTheOldText) {
  TrcDir dir;
  unsetenv("CPIC_TRACE_DIR");
  const std::string name = dir.File("trace.trc");
  ASSERT_EQ(ZOR_CMTRACE(2, W(name)), CM_OK);
  DPTRC(2, cpic_tf, cU("first file\n"));
  ASSERT_EQ(ZOR_CMCHANGETRACEFILE(W(name)), CM_OK);
  DPTRC(2, cpic_tf, cU("second file\n"));
  ASSERT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);
  const std::string old = ReadText(name + ".old");
  const std::string now = ReadText(name);
  EXPECT_NE(old.find("first file"), std::string::npos);
  EXPECT_NE(old.find("switch trace file"), std::string::npos);
  EXPECT_EQ(old.find("second file"), std::string::npos);
  EXPECT_NE(now.find("second file"), std::string::npos);
  EXPECT_EQ(now.find("first file"), std::string::npos);
  EXPECT_EQ(static_cast<FILE *>(tf), nullptr);
  EXPECT_EQ(static_cast<FILE *>(ntf), nullptr);
}

// A caller's name is the file opened, however long, and so is a name
// joined to CPIC_TRACE_DIR (it was cut at 99 characters: another file, or a
// file in another directory). A change to the same long name keeps the old
// text under that name + ".old" (the name kept for the compare was cut at
// 255 characters, so the same name was taken for another).
TEST_F(CpicTrc, ACallersLongNameIsTheFileOpened) {
  TrcDir dir;
  const std::string name = dir.File(std::string(150 - dir.path().size(), 'n'));
  ASSERT_EQ(ZOR_CMTRACE(1, W(name)), CM_OK);
  EXPECT_TRUE(Exists(name)) << name;
  ASSERT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);
  unlink(name.c_str());

  const std::string deep = dir.File(std::string(120, 'd'));
  ASSERT_TRUE(std::filesystem::create_directory(deep)) << deep;
  setenv("CPIC_TRACE_DIR", deep.c_str(), 1);
  ASSERT_EQ(ZOR_CMTRACE(1, cU("joined.trc")), CM_OK);
  EXPECT_TRUE(Exists(deep + "/joined.trc"));
  ASSERT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);
  unsetenv("CPIC_TRACE_DIR");

#ifdef _WIN32
  // The system's paths end at 260 characters: a name past them is not
  // opened there, whole or cut.
  return;
#endif
  const std::string longName = deep + "/" + std::string(200, 'L');
  ASSERT_EQ(ZOR_CMTRACE(2, W(longName)), CM_OK);
  DPTRC(2, cpic_tf, cU("first file\n"));
  ASSERT_EQ(ZOR_CMCHANGETRACEFILE(W(longName)), CM_OK);
  DPTRC(2, cpic_tf, cU("second file\n"));
  ASSERT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);
  EXPECT_NE(ReadText(longName + ".old").find("first file"), std::string::npos);
  EXPECT_EQ(ReadText(longName).find("first file"), std::string::npos);
}

TEST_F(CpicTrc, RefusedCallsChangeNothing) {
  TrcDir dir;
  int level = -1;
  EXPECT_EQ(ZOR_CMCHANGETRACELEVEL(4), CM_PRODUCT_SPECIFIC_ERROR);  // no file yet
  EXPECT_EQ(ZOR_CMCHANGETRACEFILE(cU("x")), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(ZOR_CMTRACE(4, W(dir.File("a"))), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(ZOR_CMTRACE(-1, W(dir.File("a"))), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_FALSE(Exists(dir.File("a")));
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_PRODUCT_SPECIFIC_ERROR);

  ASSERT_EQ(ZOR_CMTRACE(1, W(dir.File("b"))), CM_OK);
  EXPECT_EQ(ZOR_CMCHANGETRACELEVEL(4), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMCHANGETRACEFILE(nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(ZOR_CMTRACE(3, nullptr), CM_OK);  // the level alone
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(ZOR_CMGETTRACE(nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMGETTRACEPTR(nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMCLOSETRACEFILE(nullptr), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMCHANGETRACELEVEL(0), CM_OK);  // level 0 closes the file
  EXPECT_EQ(cpic_tf, nullptr);
  EXPECT_EQ(ZOR_CMTRACE(0, nullptr), CM_OK);
}

TEST_F(CpicTrc, CallersFileWithLevelHeldInRange) {
  TrcDir dir;
  ASSERT_EQ(ZOR_CMTRACE(2, W(dir.File("own"))), CM_OK);
  FILE *mine = fopen(dir.File("mine").c_str(), "wb");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ZOR_CMSETTRACEPTR(nullptr, cU("x"), 2), CM_PARAMETER_ERROR);
  int level = -1;
  EXPECT_EQ(ZOR_CMSETTRACEPTR(mine, cU("mine"), 7), CM_OK);
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(cpic_tf, mine);
  EXPECT_EQ(static_cast<FILE *>(tf), mine);  // not left on the closed file
  EXPECT_EQ(ZOR_CMSETTRACEPTR(mine, nullptr, -1), CM_OK);
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(cpic_tf, mine);  // the caller's file is the caller's to close
  // Once the trace has left it, the caller may close it: no handle of the
  // library or SNC trace may stay on it.
  ZOR_CMSETTRACEPTR(stderr, nullptr, 0);
  EXPECT_NE(static_cast<FILE *>(tf), mine);
  EXPECT_NE(static_cast<FILE *>(ntf), mine);
  fclose(mine);
  EXPECT_NE(ReadText(dir.File("mine")).find("ZOR_CMSETTRACEPTR: set trace level to 3"),
            std::string::npos);
}

TEST_F(CpicTrc, LevelFromArguments) {
  EXPECT_EQ(CpicGetTraceLevel(), 0);
  char a0[] = "prog", a1[] = "TRACE=1", a2[] = "CPIC_TRACE=3";
  char *argv[] = {a0, a1, a2, nullptr};
  ZOR_CMACCP(argv);
  EXPECT_EQ(CpicGetTraceLevel(), 3);
  char *other[] = {a0, a1, nullptr};
  ZOR_CMACCP(other);
  EXPECT_EQ(CpicGetTraceLevel(), 1);
  EXPECT_EQ(CMDontInitTrace(), 0);
  int level = -1;
  EXPECT_EQ(ZOR_CMGETTRACE(&level), CM_OK);
}

}  // namespace
