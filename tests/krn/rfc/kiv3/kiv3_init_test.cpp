// Start-up behind CpicDriver.INIT: it runs once per process even when
// threads race for it. A program of its own, since the start-up never
// runs twice in one process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/kiv3/kiv3.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The start-up runs once in a process, so one test covers the race of the
// first calls and the later calls.
TEST(Kiv3Init, ConcurrentFirstCallsRunTheStartUpOnce) {
  fs::path path = fs::temp_directory_path() / ("kiv3init." + std::to_string(getpid()) + ".trc");
  FILE *saved = tf;
  tf = std::fopen(path.c_str(), "w");
  ASSERT_NE(tf, nullptr);
  ct_level = 2;
  // A repeated run in the process meets the start-up of the first: every
  // call of it only says so.
  static bool ranBefore = false;
  const bool first = !ranBefore;
  ranBefore = true;
  ASSERT_EQ(plox_init, first ? 0 : 1);

  constexpr int kThreads = 8;
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&results, i] { results[i] = ploxInit(); });
  for (auto &t : threads) t.join();
  EXPECT_EQ(ploxInit(), 0);
  EXPECT_EQ(plox_init, 1);

  std::fclose(tf);
  tf = saved;
  ct_level = 0;
  for (int r : results) EXPECT_EQ(r, 0);
  std::string text = Slurp(path);
  fs::remove(path);
  const int startUps = first ? 1 : 0;
  EXPECT_EQ(Count(text, "PLOX> Initialize the Thread library\n"), startUps) << text;
  EXPECT_EQ(Count(text, "PLOX> Initialize the RSCP library\n"), startUps) << text;
  EXPECT_EQ(Count(text, "PLOX> Initialize the CPIC library\n"), startUps) << text;
  EXPECT_EQ(Count(text, "PLOX> Initialize the critical section ["), startUps) << text;
  EXPECT_EQ(Count(text, "PLOX> Initialization completed successfully\n"), startUps) << text;
  EXPECT_EQ(Count(text, "PLOX> Initialization has already been done\n"), kThreads + 1 - startUps)
      << text;
  if (first)
    EXPECT_LT(text.find("Initialize the Thread library"), text.find("Initialization completed"));
}

}  // namespace
