// The UTF-16 formatting, scanning, stream and environment functions from
// many threads at once: the process-wide pieces (the invalid-input counter
// of fgetcU16, the environment tables) stay consistent, and the results of
// each thread are its own.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/nlsui_clib.h"
#include "i18n/zoru16/u16printf.h"
#include "i18n/zoru16/u16scanf.h"
#include "i18n/zoru16/u16stdio.h"
#include "i18n/zoru16/u16stdioint.h"

namespace {

void Quiet(const char *, size_t) {}

TEST(U16FmtConcurrency, ThreadsShareNothingButTheCounters) {
  U16_TRACE_FUNC oldFunc = u16_trace_func.load();
  u16_trace_func.store(Quiet);
  u16IFgetcErrorsReset();
  u16_set_fgetcU_error_parameters(1 << 30, -1);
  setenv("ZOR_U16_SHARED", "shared \xE2\x82\xAC", 1);
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < kRounds; ++i) {
        char16_t out[64];
        snprintfU16(out, 64, u"%d-%s-%5.2f", t * 1000 + i, u"x", 1.5);
        int a = -1;
        char16_t word[8];
        if (sscanfU16(out, u"%d-%7[a-z]", &a, word) != 2 || a != t * 1000 + i) ++bad;
        const ZOR_UTF16 *v = getenvU16(u"ZOR_U16_SHARED");
        if (!v || std::u16string(v) != u"shared \u20ac") ++bad;
        FILE *f = std::tmpfile();
        std::fputs(
            "\xFF"
            "a",
            f);
        std::rewind(f);
        if (fgetcU16(f) != '#' || fgetcU16(f) != 'a') ++bad;
        std::fclose(f);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(u16IFgetcErrorsCount(), kThreads * kRounds);
  u16_set_fgetcU_error_parameters(100, -1);
  u16IFgetcErrorsReset();
  u16_trace_func.store(oldFunc);
  unsetenv("ZOR_U16_SHARED");
}

// Streams that take no byte back (a hook of the library) keep what a
// reader leaves waiting beside them, in one table for the process: each
// thread, opening, splitting and closing streams of its own, reads its own
// units only, and a stream's waiting unit goes with it.
TEST(U16FmtConcurrency, UnitsWaitingBesideTheirStreamsStayTheirs) {
  u16ISetPushBackRefused(true);
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      // U+1F600 + t between letters of the thread's own.
      const unsigned char last = static_cast<unsigned char>(0x80 + t);
      std::string bytes;
      std::u16string want;
      for (int i = 0; i < 6; ++i) {
        bytes += static_cast<char>('a' + t);
        bytes += "\xF0\x9F\x98";
        bytes += static_cast<char>(last);
        want += static_cast<char16_t>(u'a' + t);
        want += u"\xD83D";
        want += static_cast<char16_t>(0xDE00 + t);
      }
      for (int i = 0; i < kRounds; ++i) {
        FILE *f = std::tmpfile();
        if (!f) {
          ++bad;
          return;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
        std::u16string got;
        char16_t b[2];
        // Every other round closes the stream with the low unit waiting.
        const size_t stop = i % 2 ? 2 : want.size();
        while (got.size() < stop && fgetsU16(b, 2, f)) got += b;
        std::fclose(f);
        if (got != want.substr(0, stop)) ++bad;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  u16ISetPushBackRefused(false);
  EXPECT_EQ(bad.load(), 0);
}

// Pipes that take no byte back, more of them with a unit waiting at once
// than one block of the table holds, read by threads at the same time:
// every stream keeps its own unit while others are set aside beside theirs.
TEST(U16FmtConcurrency, ManyPipesWithUnitsWaitingAtOnceKeepTheirOwn) {
  u16ISetPushBackRefused(true);
  constexpr int kThreads = 8, kPipes = 40;
  std::atomic<int> bad{0}, ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad, &ready] {
      std::vector<FILE *> pipes;
      for (int i = 0; i < kPipes; ++i) {
        // U+1F600 + t after a letter; the pipe's buffer ends inside it.
        const char bytes[] = {'a', '\xF0', '\x9F', '\x98', static_cast<char>(0x80 + t), 'z'};
        int fds[2];
        if (pipe(fds) != 0) break;
        const bool written = write(fds[1], bytes, sizeof bytes) == sizeof bytes;
        close(fds[1]);
        FILE *f = fdopen(fds[0], "rb");
        if (!f) {
          close(fds[0]);
          break;
        }
        pipes.push_back(f);
        char16_t b[2];
        if (!written || !fgetsU16(b, 2, f) || b[0] != u'a' || !fgetsU16(b, 2, f) || b[0] != 0xD83D)
          ++bad;
      }
      if (pipes.size() != kPipes) ++bad;
      // Every thread's units wait before any is read.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (FILE *f : pipes) {
        char16_t b[2];
        if (!fgetsU16(b, 2, f) || b[0] != 0xDE00 + t) ++bad;
        std::fclose(f);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  u16ISetPushBackRefused(false);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
