// The cache report compared with a golden file: a fresh process at a fixed
// time, the block's address and the process ids masked. ZOR_UPDATE_GOLDEN
// set writes the file instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/rscph.h"
#include "krn/rscp/rscpmq.h"
#include "tests/include/uctest.h"

namespace rscptest {

// Stamps of the time the golden files were taken; no syslog lines.
inline void FixedTime() {
  rscpSetHook_rslgtstamp([](ZOR_UC *stamp) { memcpyUc(stamp, cU("2026121300301500"), 16); });
  rscpSetHook_rslgwri2([](int, const ZOR_UC *, const ZOR_UC *) {});
}

inline std::vector<std::string> *&GoldenLines() {
  static std::vector<std::string> *lines = nullptr;
  return lines;
}

// The sections chosen by what against tests/krn/rscp/golden/<file>.
inline void ExpectReportAsGolden(int what, const char *file) {
  std::vector<std::string> lines;
  GoldenLines() = &lines;
  EXPECT_EQ(rscpcs_cache_status(
                what, [](const ZOR_UC *l, int n) { GoldenLines()->push_back(Narrow(l, n)); }),
            0);
  GoldenLines() = nullptr;
  std::ostringstream text;
  for (std::string l : lines) {
    l = std::regex_replace(l, std::regex("0x[0-9a-f]{8,}"), "0x<address>");
    l = std::regex_replace(l, std::regex("by +[0-9]+ \\(parent PId [0-9]+\\)"), "by <pid> (parent PId <pid>)");
    text << l << "\n";
  }
  const std::string path = std::string(getenv("ZOR_SRC")) + "/tests/krn/rscp/golden/" + file;
  if (getenv("ZOR_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << text.str();
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text.str(), want.str()) << path;
}

}  // namespace rscptest
