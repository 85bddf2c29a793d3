// The GUI launcher below the JVM: the answer line's forms, the bounded wait
// for a program that never answers, refusals that must start nothing, and a
// launch while another thread holds the trace lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/zorgui.h"
#include "tests/include/uctest.h"

namespace {

struct ScanCase {
  const char *line;
  int rc;
  std::string text;
};

TEST(ZorGuiScan, AnswerForms) {
  const std::string big(1023, 'c');
  const std::string err(600, 'e');
  const ScanCase cases[] = {
      {"RFC_OK;ASHOST=h SYSNR=00", 0, "ASHOST=h SYSNR=00"},
      {"RFC_OK", 0, ""},
      {"RFC_OKx", 0, ""},
      {"RFC_ERROR=no logon", 1, "no logon"},
      {"RFC_ERROR=", 1, ""},
      {"RFC_ERROR", 1, ""},
      {"rfc_ok;x", 1, ""},
      {"", 1, ""},
      {nullptr, 0, big},  // the widest connect string that fits its field
      {nullptr, 1, "ZORGUI connect string too long"},
      {nullptr, 1, err.substr(0, 511)},
  };
  const std::string lines[] = {"RFC_OK;" + big, "RFC_OK;" + big + "c", "RFC_ERROR=" + err};
  int extra = 0;
  for (const ScanCase &k : cases) {
    std::string line = k.line != nullptr ? k.line : lines[extra++];
    ZOR_UC text[ZORGUI_RESULT_LEN];
    EXPECT_EQ(k.rc, scanGuiPipe(text, Widen(line).c_str())) << line.substr(0, 40);
    EXPECT_EQ(k.text, Narrow(text)) << line.substr(0, 40);
  }
}

class ZorGuiLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorguiXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    unsetenv("ZORGUI");
    ZorGuiSetAnswerWait(180000);
    std::remove((dir_ + "/gui").c_str());
    std::remove((dir_ + "/pid").c_str());
    rmdir(dir_.c_str());
  }
  // Makes the fake program and points ZORGUI at it.
  void Gui(const std::string &body) {
    std::string path = dir_ + "/gui";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    setenv("ZORGUI", path.c_str(), 1);
  }
  int Launch(const char *conn, const char *sid, std::string *text) {
    ZOR_UC out[ZORGUI_RESULT_LEN];
    int rc = launchGui(Widen(conn).c_str(), cU("R1"), Widen(sid).c_str(), 0, out);
    *text = Narrow(out);
    return rc;
  }
  std::string dir_;
};

TEST_F(ZorGuiLaunch, ProgramThatNeverAnswersIsBounded) {
  // Holds its output open without writing; the launch must give up.
  Gui("echo $$ > " + dir_ + "/pid; exec sleep 30 2>/dev/null");
  ZorGuiSetAnswerWait(100);
  std::string text;
  EXPECT_EQ(1, Launch("x", "ABC", &text));
  EXPECT_EQ("Can't start ZORGUI for Java", text);
  int pid = 0;
  std::ifstream(dir_ + "/pid") >> pid;
  // A shell slower than the wait has not written it yet; it ends by itself.
  if (pid > 0) kill(pid, SIGKILL);
}

TEST_F(ZorGuiLaunch, RefusalsStartNothing) {
  std::string text;
  // ZORGUI too long for the path: no program of a cut path, and the
  // launcher's own failure text.
  setenv("ZORGUI", std::string(1024, 'p').c_str(), 1);
  ZOR_UC path[ZORGUI_PATH_LEN] = {'x', 0};
  EXPECT_EQ(2, queryGUIPath(path));
  EXPECT_EQ(0, path[0]);
  EXPECT_EQ(1, Launch("x", "ABC", &text));
  EXPECT_EQ("Can't start ZORGUI for Java", text);
  // A path that fits, with a command line that does not: refused, not
  // cut; Java reads the launcher's failure text, the trace the reason.
  for (size_t length : {1015u, 1023u}) {
    SCOPED_TRACE(length);
    setenv("ZORGUI", ("/" + std::string(length - 1, 'p')).c_str(), 1);
    FILE *trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    FILE *const savedTf = tf;
    const int savedLevel = ct_level;
    tf = trace;
    ct_level = 1;
    EXPECT_EQ(1, Launch("x", "ABC", &text));
    tf = savedTf;
    ct_level = savedLevel;
    EXPECT_EQ("Can't start ZORGUI for Java", text);
    const std::string lines = TraceFileText(trace);
    fclose(trace);
    EXPECT_NE(lines.find("*** ERROR => ZORGUI command line too long"), std::string::npos) << lines;
  }

  // A command without the option words is not split.
  ZOR_UC out[ZORGUI_RESULT_LEN];
  EXPECT_EQ(1, launchJavaGui(cU("/bin/true -x"), out));
  EXPECT_EQ("Can't start ZORGUI for Java", Narrow(out));
}

TEST_F(ZorGuiLaunch, StartsWhileAnotherThreadHoldsTheTraceLock) {
  Gui("echo 'RFC_OK;held'");
  const int level = ct_level;
  ct_level = 1;
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  std::thread holder([&] {
    DpLock();
    {
      std::unique_lock<std::mutex> lk(m);
      held = true;
      cv.notify_all();
      cv.wait(lk, [&] { return done; });
    }
    DpUnlock();
  });
  {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return held; });
  }
  std::string text;
  EXPECT_EQ(0, Launch("x", "ABC", &text));
  EXPECT_EQ("held", text);
  {
    std::lock_guard<std::mutex> lk(m);
    done = true;
  }
  cv.notify_all();
  holder.join();
  ct_level = level;
}

}  // namespace
