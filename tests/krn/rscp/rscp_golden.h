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
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmq.h"
#include "tests/include/uctest.h"
#include "tests/krn/rscp/rscp_width.h"
#include "tests/lib/test_source.h"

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

// What the width changes in reports and dumps (rscp_width.h): every T1
// number and the T1 area's offsets move by kT1Shift tables and the free
// room behind the area shrinks by as much; the default database code page
// is kProcessCp. The golden files hold the 8-bit form; a report is brought
// back to it here, line by line, so that everything else in it is still
// compared as it stands.

// A number field of line (at, n characters, right-aligned) less by.
inline void ShiftField(std::string &l, size_t at, size_t n, long by) {
  const long v = std::stol(l.substr(at, n));
  if (v == 0) return;  // no table
  std::string f = std::to_string(v - by);
  l.replace(at, n, std::string(n > f.size() ? n - f.size() : 0, ' ') + f);
}

inline std::string InEightBitLayout(const std::string &text) {
  if (kT1Shift == 0) return text;
  const long bytes = kT1Shift * RSCP_T1_SIZE;
  std::istringstream in(text);
  std::ostringstream out;
  bool codePages = false, freeBehindT1 = false;
  const std::regex row("^\\| [0-9]{4}.{4}[ 0-9]{4}[ 0-9]{8} "), inNo("^\\|in_no +[0-9]+$");
  for (std::string l; std::getline(in, l); out << l << "\n") {
    if (l == "| Char code cache") codePages = true;
    if (l == "-----------------") codePages = false;
    if (codePages && std::regex_search(l, row)) {
      ShiftField(l, 10, 4, kT1Shift);
    } else if (std::regex_match(l, inNo)) {
      const size_t at = l.find_last_of(' ') + 1;
      ShiftField(l, at, l.size() - at, kT1Shift);
    } else if (l.rfind("| start of CCCT1 ", 0) == 0 || l.rfind("| end   of CCCT1 ", 0) == 0) {
      ShiftField(l, 18, 8, bytes);
      freeBehindT1 = l[2] == 'e';
    } else if (freeBehindT1 && l.rfind("| free ", 0) == 0) {
      ShiftField(l, 28, 8, -bytes);
      freeBehindT1 = false;
    } else if (l == std::string("|      0:          ") + kProcessCp) {
      l = "|      0:          1100";
    }
  }
  return out.str();
}

// text (in the 8-bit layout) against tests/krn/rscp/golden/<file>;
// ZOR_UPDATE_GOLDEN set writes the file instead.
inline void ExpectGolden(const std::string &file, const std::string &text) {
  const std::string path = zortest::SourceDir() + "/tests/krn/rscp/golden/" + file;
  const std::string got = InEightBitLayout(text);
  if (getenv("ZOR_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << got;
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << path;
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
    l = std::regex_replace(l, std::regex("by +[0-9]+ \\(parent PId [0-9]+\\)"),
                           "by <pid> (parent PId <pid>)");
    text << l << "\n";
  }
  ExpectGolden(file, text.str());
}

}  // namespace rscptest
