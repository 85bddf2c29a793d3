// Process and thread attach of the Windows build: the argument vector comes
// from the command line and goes at the process's end; a thread's detach
// ends with every thread key's destructor for the thread.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <thread>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicattach.h"
#include "krn/cpic/cpiclogon.h"
#include "krn/ntport/ntutil.h"
#include "tests/include/uctest.h"

namespace {

class AttachWin : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    CpicAttachReset();
  }
  void TearDown() override {
    CpicAttachReset();
    StSetArgv(nullptr);
  }
};

std::string Utf8(const wchar_t *text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  return s;
}

TEST_F(AttachWin, TheCommandLineIsTheArgumentVectorAndTheTpNameFollowsIt) {
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(nullptr), 1);
  char **argv = CpicAttachArgv();
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(StGetArgv(), argv);
  int count = 0;
  wchar_t **wide = NtGetCommandLineArgs(&count);
  ASSERT_NE(wide, nullptr);
  ASSERT_GE(count, 1);
  // Every argument as UTF-8 (argv[0] was cut to the program's name by the
  // start-up: extension gone, in place).
  for (int i = 1; i < count; i++) EXPECT_EQ(std::string(argv[i]), Utf8(wide[i])) << i;
  EXPECT_EQ(argv[count], nullptr);
  EXPECT_EQ(std::string(argv[0]).find(".exe"), std::string::npos);
  ZOR_UC own[CPIC_OWN_NAME_SIZE];
  int length = CPIC_OWN_NAME_SIZE;
  ASSERT_EQ(ZOR_CMGETOWNNAME(own, &length, nullptr), CM_OK);
  EXPECT_EQ(Narrow(UcString(own)), "test_cpic_win");
  // Once per process.
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(nullptr), 1);
  EXPECT_EQ(CpicAttachArgv(), argv);
}

TEST_F(AttachWin, AGivenVectorIsUsedAndTheCommandLineIsNotBuilt) {
  static char prog[] = "C:\\tools\\zorprog.exe";
  static char *argv[] = {prog, nullptr};
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(argv), 1);
  EXPECT_EQ(CpicAttachArgv(), nullptr);
  EXPECT_EQ(StGetArgv(), argv);
}

TEST_F(AttachWin, TheProcessDetachFreesTheVectorAndTheSettingsForgetIt) {
  ASSERT_EQ(ZOR_CPIC_PROCESS_ATTACH(nullptr), 1);
  ASSERT_NE(CpicAttachArgv(), nullptr);
  EXPECT_EQ(ZOR_CPIC_PROCESS_DETACH(), 1);
  EXPECT_EQ(CpicAttachArgv(), nullptr);
  // No reader is left with the freed vector.
  EXPECT_EQ(StGetArgv(), nullptr);
  EXPECT_EQ(StSearchPar("TP=", 1), nullptr);
  // The command line can be split again afterwards.
  int count = 0;
  EXPECT_NE(NtGetCommandLineArgs(&count), nullptr);
  EXPECT_GE(count, 1);
}

THR_KEY probe_key = THR_KEY_NONE;
int probe_calls = 0;
void *probe_value = nullptr;
void Probe(void *value) {
  if (value == nullptr) return;
  ++probe_calls;
  probe_value = value;
}

TEST_F(AttachWin, AThreadDetachEndsWithTheKeyDestructors) {
  ASSERT_EQ(ThrKeyGet(&probe_key, Probe), 0);
  int mark = 0;
  int calls_at_detach = -1;
  CPIC_GLOB *glob_again = nullptr;
  std::thread t([&] {
    ASSERT_NE(STIGetGlob(), nullptr);
    ASSERT_EQ(ThrKeyVarSet(&probe_key, &mark), 0);
    EXPECT_EQ(ZOR_CPIC_THREAD_DETACH(), 1);
    calls_at_detach = probe_calls;
    EXPECT_EQ(ThrKeyVarGet(&probe_key), nullptr);
    // What a later call on the thread needs is made anew.
    glob_again = STIGetGlob();
    ZOR_CPIC_THREAD_DETACH();
  });
  t.join();
  EXPECT_EQ(calls_at_detach, 1);
  EXPECT_EQ(probe_value, &mark);
  // The thread's end found nothing left to destroy.
  EXPECT_EQ(probe_calls, 1);
  EXPECT_NE(glob_again, nullptr);
  // A later run in the same process makes its own key.
  EXPECT_EQ(ThrKeyDel(&probe_key), 0u);
  probe_calls = 0;
  probe_value = nullptr;
}

}  // namespace
