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

// Threads each read pipes of their own in pieces from a room of one unit,
// all at once, on streams that take back only what their fill holds (a
// hook of the library): a character that does not fit stays in its own
// stream, so each thread reads its own units only.
TEST(U16FmtConcurrency, ThreadsReadingInPiecesReadTheirOwnUnits) {
  u16ISetPushBackRefused(true);
  constexpr int kThreads = 8, kPipes = 40;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      // U+1F600 + t between letters of the thread's own.
      const char bytes[] = {static_cast<char>('a' + t),  '\xF0', '\x9F', '\x98',
                            static_cast<char>(0x80 + t), 'z'};
      const std::u16string want = {static_cast<char16_t>(u'a' + t), 0xD83D,
                                   static_cast<char16_t>(0xDE00 + t), u'z'};
      for (int i = 0; i < kPipes; ++i) {
        int fds[2];
        if (pipe(fds) != 0) {
          ++bad;
          return;
        }
        const bool written = write(fds[1], bytes, sizeof bytes) == sizeof bytes;
        close(fds[1]);
        FILE *f = fdopen(fds[0], "rb");
        if (!f) {
          close(fds[0]);
          ++bad;
          return;
        }
        std::u16string got;
        char16_t b[8];
        for (int room = 1; room < 8 && fgetsU16(b, room + 1, f);)
          if (b[0] == 0)
            room *= 2;
          else
            got += b;
        std::fclose(f);
        if (!written || got != want) ++bad;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  u16ISetPushBackRefused(false);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
