// Process and thread attach: the program name as the real "/bin/ps" shows
// it, the data lines of "ps" output, children that others started keeping
// their exit status, and per-thread data made anew after a thread detach.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicattach.h"
#include "krn/cpic/cpiclogon.h"
#include "tests/include/uctest.h"

namespace {

class Attach : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    CpicAttachReset();
  }
  void TearDown() override { CpicAttachReset(); }
};

TEST(PsName, DataLines) {
  struct Case {
    const char *line;
    const char *name;  // null: no name
  } cases[] = {
      {" 4711 pts/0    00:00:01 java\n", "java"},
      {"4711\t?\t00:00:00\tmy prog\r\n", "my prog"},
      {"  1 ? 00:00:00 /usr/bin/x", "/usr/bin/x"},
      {" 4711 pts/0 00:00:01\n", nullptr},
      {" 4711 pts/0 00:00:01   \n", nullptr},
      {"", nullptr},
      {"\n", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    char name[CPIC_PS_LINE_SIZE] = "unchanged";
    EXPECT_EQ(CpicPsName(c.line, name, sizeof name), c.name != nullptr);
    EXPECT_STREQ(name, c.name != nullptr ? c.name : "unchanged");
  }
  char small[4];
  ASSERT_TRUE(CpicPsName("1 ? 0 longname", small, sizeof small));
  EXPECT_STREQ(small, "lon");
  EXPECT_FALSE(CpicPsName("1 ? 0 x", small, 0));
}

TEST_F(Attach, TheProgramNameIsWhatPsShowsAndTheTpNameFollowsIt) {
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  ASSERT_FALSE(comm.empty());
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(nullptr), 1);
  char **argv = CpicAttachArgv();
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(std::string(argv[0]), comm);
  EXPECT_EQ(argv[1], nullptr);
  EXPECT_EQ(StGetArgv(), argv);
  ZOR_UC own[CPIC_OWN_NAME_SIZE];
  int length = CPIC_OWN_NAME_SIZE;
  ASSERT_EQ(ZOR_CMGETOWNNAME(own, &length, nullptr), CM_OK);
  EXPECT_EQ(Narrow(UcString(own)), comm);  // no "/" or "." in the test's name
  // The second attach finds everything done.
  CpicAttachReset();
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(nullptr), 1);
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(nullptr), 1);
}

TEST_F(Attach, AChildThatEndedBeforeTheAttachKeepsItsExitStatus) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(7);
  // Ended but not reaped: the status waits for its owner.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(nullptr), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(Attach, AGivenArgumentVectorIsUsedWithoutPs) {
  static char prog[] = "/opt/tools/zorprog";
  static char *argv[] = {prog, nullptr};
  EXPECT_EQ(ZOR_CPIC_PROCESS_ATTACH(argv), 1);
  EXPECT_EQ(CpicAttachArgv(), nullptr);
  EXPECT_EQ(StGetArgv(), argv);
}

TEST_F(Attach, AThreadDetachFreesWhatANewCallMakesAgain) {
  EXPECT_EQ(ZOR_CPIC_THREAD_ATTACH(), 1);
  CPIC_GLOB *first = STIGetGlob();
  ASSERT_NE(first, nullptr);
  first->last_slot = 5;
  EXPECT_EQ(ZOR_CPIC_THREAD_DETACH(), 1);
  CPIC_GLOB *again = STIGetGlob();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->last_slot, -1);
  // And the process detach leaves a layer the next call sets up again.
  EXPECT_EQ(ZOR_CPIC_PROCESS_DETACH(), 1);
  EXPECT_FALSE(cpic_initialized.load());
  int rc = -1;
  EXPECT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  CpicProExit();
}

}  // namespace
