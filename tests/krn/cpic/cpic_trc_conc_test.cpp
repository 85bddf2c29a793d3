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

#include "cpic_tab_testutil.h"
#include "cpic_trc_testutil.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwio.h"
#include "krn/ni/ni.h"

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

// A conversation's reads trace their call and their result at the detail
// level, around a wait on the connection; the trace file switched in that
// wait is closed, and the result line goes into the file of the moment, not
// into the closed one (the sanitizers watch the streams).
TEST(CpicTrcConcurrency, ReadLinesWhileTheFileSwitches) {
  TrcDir dir;
  unsetenv("CPIC_TRACE_DIR");
  FreshCpicLayer();
  ASSERT_EQ(NiInit(), 0);
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  const std::string names[] = {dir.File("a.trc"), dir.File("b.trc")};
  ASSERT_EQ(ZOR_CMTRACE(DPTRC_DETAIL, W(names[0])), CM_OK);
  uint16_t port = 0;
  NI_HDL listen = -1, client = -1, server = -1;
  ASSERT_EQ(NiServerHandleForPort(&port, &listen), 0);
  const std::string service = std::to_string(port);
  ASSERT_EQ(GwConnect(cU("127.0.0.1"), UcString(service.begin(), service.end()).c_str(), 5000,
                      &client, 0),
            0);
  NI_NODEADDR peer{};
  ASSERT_EQ(GwAccept(listen, 5000, &server, &peer), 0);
  CONV_PROTO *e = TakeConv(Id("TRCNIO01"));
  ASSERT_NE(e, nullptr);
  {
    DpTrcEntry lock;
    e->trace_level = DPTRC_DETAIL;
    e->trace_file = static_cast<FILE *>(cpic_tf);
  }
  std::atomic<bool> done{false}, started{false};
  std::atomic<int> calls{0};
  std::thread reader([&] {
    ZOR_RAW buf[16];
    while (!done.load()) {
      int got = 0;
      e->read_fn(client, buf, sizeof buf, 2, &got, e->conv_idx);
      ++calls;
      started = true;
    }
  });
  while (!started.load()) std::this_thread::yield();
  const ZOR_UC *const wideNames[] = {W(names[0]), W(names[1])};
  for (int round = 0; round < 200; ++round) {
    if (round % 2 == 0)
      ZOR_CMCHANGETRACEFILE(wideNames[round / 2 % 2]);
    else
      ZOR_CMTRACE(DPTRC_DETAIL, wideNames[round / 2 % 2]);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  done = true;
  reader.join();
  ASSERT_EQ(ZOR_CMCLOSETRACEFILE(cU("test")), CM_OK);
  // A switch moves the file it leaves aside, so earlier lines may be gone;
  // those that are there are whole.
  const std::regex whole(R"(.*STINiRead(\(-?[0-9]+,0x[0-9a-f]+,16,2\)| \(NIETIMEOUT\)))");
  for (const std::string &base : names)
    for (const std::string &path : {base, base + ".old"}) {
      std::istringstream text(ReadText(path));
      for (std::string line; std::getline(text, line);)
        if (line.find("STINiRead") != std::string::npos)
          EXPECT_TRUE(std::regex_match(line, whole)) << path << ": " << line;
    }
  EXPECT_GT(calls.load(), 0);
  GwClose(client);
  GwClose(server);
  GwClose(listen);
  CpicProExit();
  NiExit();
}

}  // namespace
