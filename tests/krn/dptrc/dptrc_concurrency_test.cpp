// Eight threads tracing at once, to streams and component handles, with
// ordinary, multi-line and error lines: the file holds whole lines only.
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/krn/dptrc/dptrc_fixture.h"

using namespace dptrc_test;

namespace {

constexpr int kThreads = 8;
constexpr int kLines = 1500;
const UcString kPayload(60, cU('x'));

// Runs first in this program: the trace lock and the thread key are made on
// first use, here by eight threads at once.
TEST(ConcurrencyFirstUse, LockAndKeyMadeOnceUnderRace) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  ct_level = 2;
  ct_time_res = 0;
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; k++)
    threads.emplace_back([f, k] {
      {
        DpTrcEntry entry;
        DpTrcNoTiNoThr(f, cU("first %d\n"), k);
      }
      CTrcSetFp(f, 2);  // makes the thread's admin under the thread key
    });
  for (auto &t : threads) t.join();
  std::string out = Contents(f);
  for (int k = 0; k < kThreads; k++)
    EXPECT_NE(out.find("first " + std::to_string(k) + "\n"), std::string::npos);
  DpIResetForTest();
  fclose(f);
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override { DpIResetForTest(); }
  void TearDown() override {
    FILE *def = ctrc_fp;
    DpIResetForTest();
    if (def) fclose(def);
  }
};

void Writer(int k) {
  FILE *hdl = ctrc_fp;
  if (k % 2 == 1) {
    // Odd threads write through a component of their own.
    ASSERT_EQ(CTrcNewComp((ZOR_UC)('A' + k), &hdl, nullptr), DPTRC_OK);
    int three = 3;
    ASSERT_EQ(CTrcSetParam(hdl, CTP_TRACELEVEL, &three), DPTRC_OK);
  }
  for (int i = 0; i < kLines; i++) {
    if (ct_level >= 2) {
      DpTrcEntry entry;
      if (i % 10 == 0) {
        CTrcSaveLocation(cU(__FILE__), 1000 + k);
        DpTrcErr(hdl, cU("T%d E%d"), k, i);
      } else if (i % 10 == 1) {
        DpTrc(hdl, cU("T%d L%d %s\nT%d L%d+ %s\n"), k, i, kPayload.c_str(), k, i, kPayload.c_str());
      } else {
        DpTrc(hdl, cU("T%d L%d %s\n"), k, i, kPayload.c_str());
      }
    }
  }
}

TEST_F(Concurrency, EightThreadsWriteWholeLines) {
  char path[] = "/tmp/dptrc_concXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  FILE *f = CTrcInit(Widen(path).c_str(), 1, 3);
  ASSERT_NE(f, stderr);
  tf = f;
  ct_time_res = 1000;  // millisecond stamps: the stamp memories are busy too

  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; k++) threads.emplace_back(Writer, k);
  for (auto &t : threads) t.join();
  fflush(f);

  std::string all;
  {
    FILE *r = fopen(path, "r");
    ASSERT_NE(r, nullptr);
    all = Contents(r);
    fclose(r);
  }
  unlink(path);
  std::istringstream in(all);
  std::string line;
  const std::regex header(
      R"(^(|-{51}|trc file: .*|[A-H]  \[Thr +\d+\] \*( SWITCH TRC-LEVEL to 3)?)$)");
  const std::regex stamp(
      R"(^([A-H] )?\[Thr +\d+\] \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d:\d{3} \d{4}$)");
  const std::regex text(
      R"(^([A-H]  )?\[Thr +(\d+)\] (?:T(\d) L\d+\+? x{60}|\*\*\* ERROR => T(\d) E\d+ \[dptrc_concur 10\d\d\])$)");
  std::map<int, std::string> thread_of;  // T number -> thread id seen
  std::vector<int> count(kThreads, 0);
  int bad = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, text)) {
      int k = std::stoi(m[3].matched ? m[3].str() : m[4].str());
      auto it = thread_of.find(k);
      if (it == thread_of.end())
        thread_of[k] = m[2];
      else if (it->second != m[2])
        bad++;
      if (!m[1].str().empty() && m[1].str()[0] != 'A' + k) bad++;
      count[k]++;
    } else if (!std::regex_match(line, stamp) && !std::regex_match(line, header)) {
      if (bad++ < 5) ADD_FAILURE() << "torn line: " << line;
    }
  }
  EXPECT_EQ(bad, 0);
  for (int k = 0; k < kThreads; k++) EXPECT_EQ(count[k], kLines + kLines / 10) << "thread " << k;
}

// A trace switch (level and default file) while other threads trace through
// the macros: the level and the file are read without the lock, so they
// must be race-free, and every line lands whole in one of the two files.
TEST_F(Concurrency, TraceSwitchWhileThreadsTrace) {
  FILE *a = tmpfile();
  FILE *b = tmpfile();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ct_time_res = 0;
  CTrcSetFpTf(a);
  CTrcSetTraceLevelFct(2);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; k++)
    threads.emplace_back([k, &running] {
      for (int i = 0; i < kLines; i++) DPTRC(2, tf, cU("T%d L%d %s\n"), k, i, kPayload.c_str());
      running.fetch_sub(1);
    });
  int switches = 0;
  while (running.load() > 0) {
    CTrcSetFpTf(switches % 2 ? a : b);
    CTrcSetTraceLevelFct(switches % 3 ? 2 : 1);  // level 1 drops the lines for a while
    switches++;
  }
  for (auto &t : threads) t.join();
  CTrcSetFpTf(nullptr);
  const std::regex whole(R"(^\[Thr +\d+\] T\d L\d+ x{60}$)");
  int bad = 0;
  for (FILE *f : {a, b}) {
    std::istringstream in(Contents(f));
    std::string line;
    while (std::getline(in, line))
      if (!std::regex_match(line, whole) && bad++ < 5) ADD_FAILURE() << "torn line: " << line;
    fclose(f);
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(switches, 0);
}

}  // namespace
