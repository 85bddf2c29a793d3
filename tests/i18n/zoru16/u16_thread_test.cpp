// The UTF-16 library on several threads at once: messages stay whole while
// another thread stores command lines and changes the level, and the
// converters and case functions keep no state.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/u16.h"

namespace {

// Check runs on the worker threads and on the setter thread at once, so both counts are atomic.
std::atomic<int> g_messages{0}, g_torn{0};

// A message is whole when it has the opening and closing frame and its command line is empty or
// one of the two stored texts. A mixture such as "first" followed by z's counts as torn.
void Check(const char *text, size_t len) {
  std::string s(text, len);
  static const std::string end = "--- Unicode interface ------ End of message ------";
  bool whole = s.rfind("--- Unicode interface [", 0) == 0 && s.size() >= end.size() &&
               s.compare(s.size() - end.size(), end.size(), end) == 0;
  size_t cmd = s.find("Cmdline : ");
  if (cmd != std::string::npos) {
    // "Cmdline : " is 10 characters long, so the value starts at cmd + 10 and runs to the line
    // end.
    std::string line = s.substr(cmd + 10, s.find('\n', cmd) - cmd - 10);
    whole = whole && (line.empty() || line == "first" || line == std::string(200, 'z'));
  }
  if (!whole) g_torn.fetch_add(1);
  g_messages.fetch_add(1);
}

TEST(U16Threads, MessagesStayWholeWhileSettingsChange) {
  u16_set_trace(Check, U16_TRACE_MEDIUM);
  // Reset after Check is installed, so that a message from that call stays out of the final sum.
  g_messages = 0;
  constexpr int kThreads = 4, kRounds = 500;
  std::atomic<bool> stop{false};
  std::atomic<int> levelMessages{0};
  std::thread setter([&] {
    std::string longCmd(200, 'z');
    for (int i = 0; !stop.load(); ++i) {
      u16_set_cmdline(i % 2 ? "first" : longCmd.c_str());
      // The final sum expects one message through Check for each of these calls, although the
      // function passed is null.
      u16_set_trace(nullptr, i % 2 ? U16_TRACE_HIGH : U16_TRACE_MEDIUM);  // both are reported
      levelMessages.fetch_add(1);
    }
  });
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        u16_traceMsg("worker", "thread.cpp", i, 1);
        char utf8[16];
        ZOR_UTF16 back[8];
        // Nine bytes are 2 for U+00C4, 1 for x and 3 for each surrogate; they read back as four
        // units.
        if (U2sToUtf8s(utf8, u"\x00C4x\xD83D\xDE00", sizeof utf8) != 9 ||
            Utf8sToU2s(back, utf8, 8) != 4 || back[3] != 0xDE00 || tolowerU16(0x00C4) != 0x00E4)
          wrong.fetch_add(1);
      }
    });
  }
  for (auto &w : workers) w.join();
  // The setter stops only after the workers are done, so settings change during their whole run.
  stop = true;
  setter.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(g_torn.load(), 0);
  EXPECT_EQ(g_messages.load(), kThreads * kRounds + levelMessages.load());
  u16_trace_level.store(U16_TRACE_MEDIUM);
  u16_trace_func.store(u16_trace_to_stderr);
}

}  // namespace
