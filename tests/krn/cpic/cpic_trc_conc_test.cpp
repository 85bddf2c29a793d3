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

// A trace file that counts the bytes written to it while it is out of use
// (a switch has moved every handle off it).
struct Sink {
  std::atomic<bool> retired{true};
  std::atomic<long> stale{0}, written{0};
  FILE *file = nullptr;
  Sink() {
    cookie_io_functions_t io{};
    io.write = [](void *c, const char *, size_t n) -> ssize_t {
      Sink *s = static_cast<Sink *>(c);
      (s->retired.load() ? s->stale : s->written) += static_cast<long>(n);
      return static_cast<ssize_t>(n);
    };
    file = fopencookie(this, "w", io);
    if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  }
  ~Sink() {
    if (file != nullptr) fclose(file);
  }
};

// A conversation's reads trace their call and their result at the detail
// level around a wait on the connection; a trace switch in that wait moves
// the conversation to another file (and closes the old one): the result
// line goes into the file of the moment, never into the one left.
TEST(CpicTrcConcurrency, ReadLinesWhileTheFileSwitches) {
  FreshCpicLayer();
  ASSERT_EQ(NiInit(), 0);
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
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
  Sink sinks[2];
  ASSERT_NE(sinks[0].file, nullptr);
  ASSERT_NE(sinks[1].file, nullptr);
  sinks[0].retired = false;
  {
    DpTrcEntry lock;
    e->trace_level = DPTRC_DETAIL;
    e->trace_file = sinks[0].file;
  }
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread reader([&] {
    ZOR_RAW buf[16];
    while (!done.load()) {
      int got = 0;
      e->read_fn(client, buf, sizeof buf, 2, &got, e->conv_idx);
      ++calls;
    }
  });
  // A switch as the trace's own: every handle moved under the trace lock.
  for (int round = 1; round <= 400; ++round) {
    Sink &next = sinks[round % 2], &left = sinks[(round + 1) % 2];
    while (calls.load() < round / 4) std::this_thread::yield();
    next.retired = false;
    {
      DpTrcEntry lock;
      e->trace_file = next.file;
    }
    left.retired = true;
  }
  done = true;
  reader.join();
  EXPECT_EQ(sinks[0].stale.load() + sinks[1].stale.load(), 0);
  EXPECT_GT(sinks[0].written.load() + sinks[1].written.load(), 0);
  {
    DpTrcEntry lock;
    e->trace_file = nullptr;
  }
  (void)GwClose(client);  // cleanup: the checks are done
  (void)GwClose(server);  // cleanup: the checks are done
  (void)GwClose(listen);  // cleanup: the checks are done
  CpicProExit();
  NiExit();
}

// The set-up traces its lines into the CPI-C trace; a switch during the
// set-up moves the trace to another file: no line of the set-up goes into
// the file it left.
TEST(CpicTrcConcurrency, SetUpLinesWhileTheFileSwitches) {
  Sink sinks[2];
  ASSERT_NE(sinks[0].file, nullptr);
  ASSERT_NE(sinks[1].file, nullptr);
  sinks[0].retired = false;
  ASSERT_EQ(ZOR_CMSETTRACEPTR(sinks[0].file, nullptr, DPTRC_DETAIL), CM_OK);
  std::atomic<bool> done{false};
  std::atomic<int> setUps{0};
  std::thread setter([&] {
    while (!done.load()) {
      CpicProExit();
      int rc = -1;
      STInitGlobals(&rc, 0, nullptr, 0);
      ++setUps;
    }
  });
  for (int round = 1; round <= 1000; ++round) {
    Sink &next = sinks[round % 2], &left = sinks[(round + 1) % 2];
    while (setUps.load() < round / 2) std::this_thread::yield();
    next.retired = false;
    ZOR_CMSETTRACEPTR(next.file, nullptr, DPTRC_DETAIL);
    left.retired = true;
  }
  done = true;
  setter.join();
  EXPECT_EQ(sinks[0].stale.load() + sinks[1].stale.load(), 0);
  EXPECT_GT(setUps.load(), 0);
  ZOR_CMCLOSETRACEFILE(cU("test"));
  CpicProExit();
}

}  // namespace
