// Eight threads trace while another switches the level and the file: every
// line lands whole in one file, and nothing is written into a closed file
// (AddressSanitizer and ThreadSanitizer watch the streams).
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpic_trc_testutil.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictrc.h"

namespace {

TEST(CpicTrcConcurrency, WholeLinesWhileLevelAndFileSwitch) {
  TrcDir dir;
  unsetenv("CPIC_TRACE_DIR");
  const std::string names[] = {dir.File("a.trc"), dir.File("b.trc")};
  ASSERT_EQ(ZOR_CMTRACE(2, W(names[0])), CM_OK);
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      ++started;
      for (int i = 0; !done.load(); ++i)
        DPTRC_IF(cpic_tl >= DPTRC_ERR, cpic_tf, cU("worker %d line %d end\n"), w, i);
    });
  while (started.load() < 8) std::this_thread::yield();
  const ZOR_UC *const wideNames[] = {W(names[0]), W(names[1])};
  for (int round = 0; round < 300; ++round) {
    const ZOR_UC *name = wideNames[round % 2];
    switch (round % 5) {
      case 0: ZOR_CMCHANGETRACEFILE(name); break;
      case 1: ZOR_CMCHANGETRACELEVEL(1 + round % 3); break;
      case 2: ZOR_CMTRACE(2, name); break;
      case 3:
        ZOR_CMCLOSETRACEFILE(cU("switcher"));
        ZOR_CMTRACE(1, name);
        break;
      default: ZOR_CMCHANGETRACEFILE(name); break;
    }
  }
  done = true;
  for (std::thread &t : writers) t.join();
  ASSERT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);

  const std::regex whole(R"(.*worker [0-7] line [0-9]+ end)");
  int lines = 0;
  for (const std::string &base : names)
    for (const std::string &path : {base, base + ".old"}) {
      std::istringstream text(ReadText(path));
      std::string line;
      while (std::getline(text, line)) {
        if (line.find("worker") == std::string::npos) continue;
        ++lines;
        EXPECT_TRUE(std::regex_match(line, whole)) << path << ": " << line;
      }
    }
  EXPECT_GT(lines, 0);
}

}  // namespace
